// The "&Transactions" page: the wallet's transaction rows in a sortable table under a row
// of filters (date, kind, search text, minimum amount), a panel for a custom date range
// and the total of the confirmed rows that pass. Its context menu copies a row's fields,
// labels its address, shows its details, totals, exports the shown rows as CSV and opens
// the raw-transaction dialog on the row's transaction.
//
// GUI thread only; takes no lock itself. "Today" is the node's clock (GetTime), read when
// a date choice is applied and when the page is built, so tests can fix it.
#ifndef QUARNEL_QT_TRANSACTIONVIEW_H
#define QUARNEL_QT_TRANSACTIONVIEW_H

#include <QWidget>

class TransactionFilterProxy;
class WalletModel;

class QComboBox;
class QDateTimeEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QTableView;
class QTimer;

class TransactionView : public QWidget
{
    Q_OBJECT

public:
    explicit TransactionView(QWidget* parent = nullptr);

    void setModel(WalletModel* model);

    // The date choices (item data of the date box).
    enum DateEnum {
        All,
        Today,
        ThisWeek,
        ThisMonth,
        LastMonth,
        ThisYear,
        Range,
    };

private:
    WalletModel* model;
    TransactionFilterProxy* transactionProxyModel;
    QTableView* transactionView;

    QComboBox* dateWidget;
    QComboBox* typeWidget;
    QLineEdit* addressWidget;
    QLineEdit* amountWidget;

    QMenu* contextMenu;

    QFrame* dateRangeWidget;
    QDateTimeEdit* dateFrom;
    QDateTimeEdit* dateTo;

    QLabel* totalLabel;
    // Coalesces the row changes that move the total into one recomputation.
    QTimer* totalTimer = nullptr;

    QWidget* createDateRangeWidget();
    // The first selected row's index in the proxy; invalid when none is selected.
    QModelIndex selectedRow() const;

protected:
    // The total is computed again whenever the page is shown.
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    // Rows came, went or changed their status or amount: the total follows shortly.
    void scheduleTotal();
    void contextualMenu(const QPoint& point);
    void dateRangeChanged();
    void showDetails();
    void copyAddress();
    void editLabel();
    void copyLabel();
    void copyAmount();
    void copyTxID();
    void showTotal();

Q_SIGNALS:
    // From the table's own doubleClicked, with the proxy's index.
    void doubleClicked(const QModelIndex& index);

public Q_SLOTS:
    void chooseDate(int idx);
    void chooseType(int idx);
    void changedPrefix(const QString& prefix);
    void changedAmount(const QString& amount);
    void exportClicked();
    void broadcastClicked();
    // index: of the transaction table; the row is shown, made current and focused.
    void focusTransaction(const QModelIndex& index);
};

#endif
