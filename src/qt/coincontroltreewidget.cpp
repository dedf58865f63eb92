#include "coincontroltreewidget.h"

#include <QDialog>
#include <QKeyEvent>

CoinControlTreeWidget::CoinControlTreeWidget(QWidget* parent) : QTreeWidget(parent)
{
}

void CoinControlTreeWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        event->ignore();
        QTreeWidgetItem* item = currentItem();
        if (item)
            item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    } else if (event->key() == Qt::Key_Escape) {
        // Closing with Escape keeps the choice, as the Ok button does. The key is taken
        // here: passed on, the dialog's own Escape would turn the result into a reject.
        event->accept();
        if (QDialog* dialog = qobject_cast<QDialog*>(parentWidget()))
            dialog->done(QDialog::Accepted);
    } else {
        QTreeWidget::keyPressEvent(event);
    }
}
