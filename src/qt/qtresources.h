// The desktop program's compiled-in resources: icons, images and animations (":/icons",
// ":/images", ":/movies"), the font ":/fonts/ubuntu" and the translations
// ":/translations/<language>". They live in a static library, so a program registers
// them once, first thing, before it loads any of them.
#ifndef QUARNEL_QT_QTRESOURCES_H
#define QUARNEL_QT_QTRESOURCES_H

void InitQuarnelResources();

#endif
