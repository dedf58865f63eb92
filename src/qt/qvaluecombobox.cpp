/*
 * Translates between the current index and the item data under one role, and passes index changes
 * on as valueChanged. Setting the value that is already current leaves the index alone, so it
 * emits nothing.
 */
#include "qvaluecombobox.h"

#include <QStyledItemDelegate>

QValueComboBox::QValueComboBox(QWidget* parent) : QComboBox(parent), role(Qt::UserRole)
{
    // The styled delegate lets the application style sheet reach the list's items.
    setItemDelegate(new QStyledItemDelegate(this));
    connect(this, SIGNAL(currentIndexChanged(int)), this, SLOT(handleSelectionChanged(int)));
}

QVariant QValueComboBox::value() const
{
    return itemData(currentIndex(), role);
}

void QValueComboBox::setValue(const QVariant& value)
{
    setCurrentIndex(findData(value, role, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void QValueComboBox::setRole(int role)
{
    this->role = role;
}

void QValueComboBox::handleSelectionChanged(int idx)
{
    Q_UNUSED(idx);
    Q_EMIT valueChanged();
}
