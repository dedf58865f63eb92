// The coin control dialog: the user picks by hand which spendable outputs the next
// payment may spend, in a tree by address or a flat list, and sees what a payment from
// that choice would cost. The choice lives in the program's one CCoinControl
// (coinControl, never freed), which the send page hands to the wallet model; payAmounts
// holds the send page's entry amounts. updateLabels computes the figures and writes them
// into the labels, found by object name, of whichever dialog it is given (this one or the
// send page). GUI thread only, static members included; nothing here holds a lock.
#ifndef QUARNEL_QT_COINCONTROLDIALOG_H
#define QUARNEL_QT_COINCONTROLDIALOG_H

#include <QDialog>
#include <QList>
#include <QString>

class CCoinControl;
class QAbstractButton;
class QAction;
class QMenu;
class QTreeWidgetItem;
class WalletModel;

namespace Ui {
class CoinControlDialog;
}

class CoinControlDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CoinControlDialog(QWidget* parent = nullptr);
    ~CoinControlDialog();

    // Rebuilds the view and the figures when the model has options and address tables.
    void setModel(WalletModel* model);

    // The figures of the chosen coins against payAmounts, written into the dialog's
    // labelCoinControl* labels (labelCoinControlInsuffFunds is optional). Nothing without
    // a model.
    static void updateLabels(WalletModel* model, QDialog* dialog);
    // text with pad prepended until it is at least width characters long.
    static QString strPad(QString text, int width, QString pad);

    static QList<qint64> payAmounts;
    static CCoinControl* coinControl;

    enum Column {
        COLUMN_CHECKBOX = 0,
        COLUMN_AMOUNT = 1,
        COLUMN_LABEL = 2,
        COLUMN_ADDRESS = 3,
        COLUMN_DATE = 4,
        COLUMN_CONFIRMATIONS = 5,
        COLUMN_TXHASH = 6,
        COLUMN_VOUT_INDEX = 7,
        COLUMN_AMOUNT_INT64 = 8,
    };

private:
    Ui::CoinControlDialog* ui;
    WalletModel* model;
    int sortColumn;
    Qt::SortOrder sortOrder;

    QMenu* contextMenu;
    QTreeWidgetItem* contextMenuItem;
    QAction* copyTransactionHashAction;

    void sortView(int column, Qt::SortOrder order);
    void updateView();

private Q_SLOTS:
    void showMenu(const QPoint& point);
    void copyAmount();
    void copyLabel();
    void copyAddress();
    void copyTransactionHash();
    void clipboardQuantity();
    void clipboardAmount();
    void clipboardFee();
    void clipboardAfterFee();
    void clipboardBytes();
    void clipboardLowOutput();
    void clipboardChange();
    void radioTreeMode(bool checked);
    void radioListMode(bool checked);
    void viewItemChanged(QTreeWidgetItem* item, int column);
    void headerSectionClicked(int logicalIndex);
    void buttonBoxClicked(QAbstractButton* button);
    void buttonSelectAllClicked();
};

#endif
