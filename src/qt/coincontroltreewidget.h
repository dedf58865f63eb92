// The coin list of the coin control dialog: a tree widget whose Space key flips the
// current row's check box and whose Escape key closes the dialog accepted, as its Ok
// button does. Its parent is the dialog.
#ifndef QUARNEL_QT_COINCONTROLTREEWIDGET_H
#define QUARNEL_QT_COINCONTROLTREEWIDGET_H

#include <QTreeWidget>

class CoinControlTreeWidget : public QTreeWidget
{
    Q_OBJECT

public:
    explicit CoinControlTreeWidget(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

#endif
