// A drop-down box whose value is the data of the chosen item under one role, exposed as
// the widget's user property so that a data-widget mapper can bind it to a model.
#ifndef QUARNEL_QT_QVALUECOMBOBOX_H
#define QUARNEL_QT_QVALUECOMBOBOX_H

#include <QComboBox>
#include <QVariant>

class QValueComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged USER true)

public:
    explicit QValueComboBox(QWidget* parent);

    // The current item's data under the role; invalid when no item is current.
    QVariant value() const;
    // Makes the first item whose data equals value exactly current; none leaves the box
    // with no current item.
    void setValue(const QVariant& value);
    // Qt::UserRole unless changed.
    void setRole(int role);

Q_SIGNALS:
    // On every change of the current item, by the user or by setValue.
    void valueChanged();

private:
    int role;

private Q_SLOTS:
    void handleSelectionChanged(int idx);
};

#endif
