// A data-widget mapper that also reports every edit of a mapped widget (through the
// widget's user property's notify signal), so that a dialog can light its Apply button.
#ifndef QUARNEL_QT_MONITOREDDATAMAPPER_H
#define QUARNEL_QT_MONITOREDDATAMAPPER_H

#include <QDataWidgetMapper>

class QByteArray;
class QWidget;

class MonitoredDataMapper : public QDataWidgetMapper
{
    Q_OBJECT

public:
    explicit MonitoredDataMapper(QObject* parent = nullptr);

    // The base class mapping, then the widget's edits are forwarded as viewModified. A
    // widget whose user property has no notify signal is mapped but not monitored.
    void addMapping(QWidget* widget, int section);
    void addMapping(QWidget* widget, int section, const QByteArray& propertyName);

private:
    void addChangeMonitor(QWidget* widget);

Q_SIGNALS:
    void viewModified();
};

#endif
