// Recolouring of monochrome artwork to one colour of the application's palette, so that
// icons follow the desktop theme: every pixel keeps its alpha (shape and anti-aliasing)
// and takes the red, green and blue of the colour. Colours are read from the palette at
// each call, nothing is cached. GUI thread only.
#ifndef QUARNEL_QT_SCICON_H
#define QUARNEL_QT_SCICON_H

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

// The palette's WindowText colour.
QColor TextColor();
// Highlight or HighlightedText, whichever is nearer in lightness to WindowText; a tie
// gives HighlightedText.
QColor SingleColor();

// An image or file that cannot be loaded gives an empty image (and so an empty icon).
QImage SingleColorImage(const QString& filename, const QColor& colorbase);
// Every size of the icon in the normal mode and off state, recoloured; other modes and
// states are not copied.
QIcon SingleColorIcon(const QIcon& icon, const QColor& colorbase);
QIcon SingleColorIcon(const QString& filename, const QColor& colorbase);
QIcon SingleColorIcon(const QString& filename);
QIcon TextColorIcon(const QIcon& icon);
QIcon TextColorIcon(const QString& filename);

#endif
