/*
 * Registers the three resource sets by name with Qt's resource system.
 */
#include "qtresources.h"

#include <QtGlobal>

void InitQuarnelResources()
{
    Q_INIT_RESOURCE(quarnel_art);
    Q_INIT_RESOURCE(quarnel_font);
    Q_INIT_RESOURCE(quarnel_translations);
}
