/*
 * Extends Qt's data-widget mapper so that mapping a widget also connects the notify signal of its
 * user property to the mapper's own viewModified signal.
 */
#include "monitoreddatamapper.h"

#include <QMetaObject>
#include <QMetaProperty>
#include <QWidget>

MonitoredDataMapper::MonitoredDataMapper(QObject* parent) : QDataWidgetMapper(parent)
{
}

void MonitoredDataMapper::addMapping(QWidget* widget, int section)
{
    QDataWidgetMapper::addMapping(widget, section);
    addChangeMonitor(widget);
}

void MonitoredDataMapper::addMapping(QWidget* widget, int section, const QByteArray& propertyName)
{
    QDataWidgetMapper::addMapping(widget, section, propertyName);
    addChangeMonitor(widget);
}

// The user property is watched even when the mapping names another one. viewModified takes no
// arguments, so a notify signal with parameters can still connect to it.
void MonitoredDataMapper::addChangeMonitor(QWidget* widget)
{
    const QMetaProperty prop = widget->metaObject()->userProperty();
    const int signalIndex = metaObject()->indexOfSignal(QMetaObject::normalizedSignature("viewModified()"));
    if (prop.hasNotifySignal() && signalIndex != -1)
        connect(widget, prop.notifySignal(), this, metaObject()->method(signalIndex));
}
