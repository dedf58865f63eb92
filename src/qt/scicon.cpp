/*
 * Repaints images and icons in one colour while keeping their transparency. The file and icon
 * variants all end in MakeSingleColorImage, which works on pixels in place; the overloads without
 * a colour first ask the palette through SingleColor or TextColor.
 */
#include "scicon.h"

#include <QGuiApplication>
#include <QPalette>
#include <QPixmap>

#include <cstdlib>

namespace {

void MakeSingleColorImage(QImage& img, const QColor& colorbase)
{
    // With 32 bits per pixel setPixel takes a colour, where an indexed image would take a colour
    // table index. A null image has no width, so the loops do nothing.
    img = img.convertToFormat(QImage::Format_ARGB32);
    const QRgb rgb = colorbase.rgb() & 0x00ffffff;
    for (int x = img.width() - 1; x >= 0; --x) {
        for (int y = img.height() - 1; y >= 0; --y) {
            const QRgb pixel = img.pixel(x, y);
            // Half-transparent black 0x80000000 painted with red 0xff0000 becomes 0x80ff0000.
            img.setPixel(x, y, (pixel & 0xff000000) | rgb);
        }
    }
}

} // namespace

QColor TextColor()
{
    return QGuiApplication::palette().color(QPalette::WindowText);
}

QColor SingleColor()
{
    const QPalette palette = QGuiApplication::palette();
    const QColor colorHighlightBg(palette.color(QPalette::Highlight));
    const QColor colorHighlightFg(palette.color(QPalette::HighlightedText));
    const QColor colorText(palette.color(QPalette::WindowText));
    const int colorTextLightness = colorText.lightness();
    // With text lightness 0, a highlight of 100 and highlighted text of 255, the distances are 100
    // and 255, so Highlight wins.
    if (std::abs(colorHighlightBg.lightness() - colorTextLightness) <
        std::abs(colorHighlightFg.lightness() - colorTextLightness))
        return colorHighlightBg;
    return colorHighlightFg;
}

QImage SingleColorImage(const QString& filename, const QColor& colorbase)
{
    QImage img(filename);
    MakeSingleColorImage(img, colorbase);
    return img;
}

QIcon SingleColorIcon(const QIcon& ico, const QColor& colorbase)
{
    QIcon new_ico;
    // An icon that reports no sizes gives an empty icon.
    for (const QSize& sz : ico.availableSizes(QIcon::Normal, QIcon::Off)) {
        QImage img(ico.pixmap(sz, QIcon::Normal, QIcon::Off).toImage());
        MakeSingleColorImage(img, colorbase);
        new_ico.addPixmap(QPixmap::fromImage(img), QIcon::Normal, QIcon::Off);
    }
    return new_ico;
}

QIcon SingleColorIcon(const QString& filename, const QColor& colorbase)
{
    const QImage img = SingleColorImage(filename, colorbase);
    if (img.isNull())
        return QIcon();
    return QIcon(QPixmap::fromImage(img));
}

QIcon SingleColorIcon(const QString& filename)
{
    return SingleColorIcon(filename, SingleColor());
}

QIcon TextColorIcon(const QIcon& ico)
{
    return SingleColorIcon(ico, TextColor());
}

QIcon TextColorIcon(const QString& filename)
{
    return SingleColorIcon(filename, TextColor());
}
