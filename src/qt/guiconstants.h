// Constants shared by the desktop program's widgets.
#ifndef QUARNEL_QT_GUICONSTANTS_H
#define QUARNEL_QT_GUICONSTANTS_H

// The style of an input the user must correct.
#define STYLE_INVALID "background:#FF8080"

#endif
