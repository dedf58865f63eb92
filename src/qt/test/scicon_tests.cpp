#include "test_util.h"

#include "scicon.h"

#include <QApplication>
#include <QPalette>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every pixel has the colour's red, green and blue and the alpha of the source pixel.
// A pixmap keeps its pixels premultiplied: there a transparent pixel has no colour left
// and the others may be off by a rounding step.
void CheckRecoloured(const QImage& image, const QImage& source, const QColor& colour)
{
    QCOMPARE(image.size(), source.size());
    const bool exact = image.format() == QImage::Format_ARGB32;
    const QImage out = image.convertToFormat(QImage::Format_ARGB32);
    const QImage src = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            const QRgb px = out.pixel(x, y);
            QCOMPARE(qAlpha(px), qAlpha(src.pixel(x, y)));
            if (exact) {
                QCOMPARE(px & 0x00ffffffu, colour.rgb() & 0x00ffffffu);
            } else if (qAlpha(px) > 0) {
                // One premultiplied step is worth 255 / alpha steps of the plain colour.
                const int tolerance = 1 + 255 / qAlpha(px);
                QVERIFY(qAbs(qRed(px) - colour.red()) <= tolerance && qAbs(qGreen(px) - colour.green()) <= tolerance &&
                        qAbs(qBlue(px) - colour.blue()) <= tolerance);
            }
        }
    }
}

// Opaque, half and fully transparent pixels in several colours.
QImage SampleImage(int size)
{
    QImage img(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            img.setPixel(x, y, qRgba(x * 7 % 256, y * 13 % 256, 90, (x + y) % 3 == 0 ? 0 : (x % 2 ? 255 : 128)));
    return img;
}

} // namespace

class IconTintingTests : public QObject
{
    Q_OBJECT

    QPalette savedPalette;

private Q_SLOTS:
    void initTestCase() { savedPalette = QApplication::palette(); }
    void cleanup() { QApplication::setPalette(savedPalette); }

    void singleColorPicksTheLeastContrastingHighlight_data()
    {
        QTest::addColumn<int>("highlight");
        QTest::addColumn<int>("highlightedText");
        QTest::addColumn<int>("windowText");
        QTest::addColumn<bool>("expectHighlight");
        // Grey levels: a grey's lightness is its level.
        QTest::newRow("highlight nearer") << 60 << 250 << 40 << true;
        QTest::newRow("highlighted text nearer") << 200 << 20 << 40 << false;
        QTest::newRow("tie gives highlighted text") << 100 << 200 << 150 << false;
        QTest::newRow("both equal to text") << 150 << 150 << 150 << false;
    }

    void singleColorPicksTheLeastContrastingHighlight()
    {
        QFETCH(int, highlight);
        QFETCH(int, highlightedText);
        QFETCH(int, windowText);
        QFETCH(bool, expectHighlight);
        QPalette palette = QApplication::palette();
        // Different hues of the same lightness tell which role was taken.
        const QColor hl = QColor::fromHsl(10, 200, highlight);
        const QColor hlt = QColor::fromHsl(200, 200, highlightedText);
        palette.setColor(QPalette::Highlight, hl);
        palette.setColor(QPalette::HighlightedText, hlt);
        palette.setColor(QPalette::WindowText, QColor::fromHsl(120, 0, windowText));
        QApplication::setPalette(palette);
        QCOMPARE(SingleColor(), expectHighlight ? hl : hlt);
        QCOMPARE(TextColor(), QColor::fromHsl(120, 0, windowText));
    }

    void imageKeepsAlphaAndTakesTheColour()
    {
        QTemporaryDir dir;
        const QImage source = SampleImage(9);
        const QString file = dir.filePath("sample.png");
        QVERIFY(source.save(file));
        const QColor colour(0x12, 0x34, 0x56);
        const QImage out = SingleColorImage(file, colour);
        QCOMPARE(out.format(), QImage::Format_ARGB32);
        CheckRecoloured(out, source, colour);
        // Fully transparent pixels stay transparent but carry the colour.
        QCOMPARE(out.pixel(0, 0), qRgba(0x12, 0x34, 0x56, 0));

        // The file form of the icon: one image of the file's size.
        const QIcon icon = SingleColorIcon(file, colour);
        QCOMPARE(icon.availableSizes(), QList<QSize>() << QSize(9, 9));
        CheckRecoloured(icon.pixmap(QSize(9, 9)).toImage(), source, colour);

        // The palette forms take their colours from the palette at the time of the call.
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::WindowText, QColor(1, 2, 3));
        QApplication::setPalette(palette);
        CheckRecoloured(TextColorIcon(file).pixmap(QSize(9, 9)).toImage(), source, QColor(1, 2, 3));
        CheckRecoloured(SingleColorIcon(file).pixmap(QSize(9, 9)).toImage(), source, SingleColor());
    }

    void iconKeepsEverySize()
    {
        QIcon icon;
        const QList<int> sizes{16, 32, 48};
        for (int size : sizes)
            icon.addPixmap(QPixmap::fromImage(SampleImage(size)), QIcon::Normal, QIcon::Off);
        // Other modes and states are not copied.
        icon.addPixmap(QPixmap::fromImage(SampleImage(24)), QIcon::Disabled, QIcon::Off);
        icon.addPixmap(QPixmap::fromImage(SampleImage(20)), QIcon::Normal, QIcon::On);

        const QColor colour(200, 10, 30);
        const QIcon out = SingleColorIcon(icon, colour);
        QCOMPARE(out.availableSizes(QIcon::Normal, QIcon::Off), QList<QSize>() << QSize(16, 16) << QSize(32, 32) << QSize(48, 48));
        QVERIFY(out.availableSizes(QIcon::Disabled, QIcon::Off).isEmpty());
        QVERIFY(out.availableSizes(QIcon::Normal, QIcon::On).isEmpty());
        for (int size : sizes)
            CheckRecoloured(out.pixmap(QSize(size, size)).toImage(), SampleImage(size), colour);
    }

    void missingFileGivesEmptyResults()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath("missing.png");
        QVERIFY(SingleColorImage(missing, Qt::red).isNull());
        QVERIFY(SingleColorIcon(missing, Qt::red).isNull());
        QVERIFY(SingleColorIcon(missing).isNull());
        QVERIFY(TextColorIcon(missing).isNull());
        QVERIFY(SingleColorIcon(QIcon(), Qt::red).isNull());
        QVERIFY(TextColorIcon(QIcon()).isNull());
    }

    void resourceIconIsTinted()
    {
        // The chooser's window icon.
        const QIcon icon = SingleColorIcon(":icons/tovisan", QColor(0, 128, 0));
        QVERIFY(!icon.isNull());
        const QImage img = icon.pixmap(QSize(64, 64)).toImage();
        CheckRecoloured(img, QImage(":icons/tovisan"), QColor(0, 128, 0));
    }
};

QUARNEL_QT_TEST_SUITE(IconTinting, IconTintingTests);
#include "scicon_tests.moc"
