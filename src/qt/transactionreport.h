// The "Transactions &Report" page: the filters of the transaction list (nine date
// choices, kinds, search text, minimum amount, a custom range) over the wallet's
// transaction table, and three summaries of the confirmed rows that pass them: sum and
// number of payments per address text (exportable as CSV), per type text, and in total.
// The summaries are rebuilt on every filter change, every selection in the main table, by
// setModel, when the page is shown, and shortly after wallet rows arrive or change.
// The three tables share their columns: the first takes the width the others leave, so at
// the window's default size every column and the whole total row show without a
// horizontal scroll bar.
//
// GUI thread only; takes no lock (the table reads the wallet itself). The wallet model
// is not owned; the proxy and the summaries are children of the page.
#ifndef QUARNEL_QT_TRANSACTIONREPORT_H
#define QUARNEL_QT_TRANSACTIONREPORT_H

#include <QDateTime>
#include <QWidget>

class OptionsModel;
class QAbstractItemModel;
class QComboBox;
class QDateTimeEdit;
class QFrame;
class QLineEdit;
class QStandardItemModel;
class QTableView;
class QTimer;
class TransactionFilterProxy;
class WalletModel;

class TransactionReport : public QWidget
{
    Q_OBJECT

public:
    explicit TransactionReport(QWidget* parent = nullptr);

    // Item data of the date choice box.
    enum DateChoice { All, Today, Yesterday, ThisWeek, LastWeek, ThisMonth, LastMonth, ThisYear, Range };

    // Null stops there. Otherwise builds the proxy over the wallet model's transaction
    // table and the summaries, then shows the totals.
    void setModel(WalletModel* model);
    // setModel's work over any table with the transaction table's columns and roles and
    // the options model that gives the display unit (the tests' stand-in tables).
    void setTransactionModel(QAbstractItemModel* transactions, OptionsModel* options);

    // The range of a date choice (Range and unknown values: false, nothing set) on the
    // local calendar day today, each end at 00:00 local time.
    static bool dateRange(int choice, const QDate& today, QDateTime& from, QDateTime& to);

    // For tests: the summaries (null until setModel) and the tables showing them.
    QStandardItemModel* addressSummary() const { return addressModel; }
    QStandardItemModel* typeSummary() const { return typeModel; }
    QStandardItemModel* totalSummary() const { return totalModel; }
    QTableView* mainTable() const { return mainView; }
    QTableView* typeTable() const { return typeView; }
    QTableView* totalTable() const { return totalView; }

protected:
    void showEvent(QShowEvent* event) override;

public Q_SLOTS:
    void chooseDate(int idx);
    void chooseType(int idx);
    void changedPrefix(const QString& prefix);
    void changedAmount(const QString& amount);
    // Asks for a file and runs exportTo. Nothing before setModel.
    void exportClicked();
    // Writes the address summary as CSV; the outcome goes out as message.
    void exportTo(const QString& filename);

Q_SIGNALS:
    // style: the message-box style bits of the node's user interface.
    void message(const QString& title, const QString& message, unsigned int style);

private Q_SLOTS:
    void dateRangeChanged();
    void showTotal();
    // Rows came, went or changed: the summaries follow, once per burst of changes.
    void scheduleTotal();

private:
    QWidget* createDateRangeWidget();
    void fillSummary(QStandardItemModel* model, QTableView* view, const QList<QString>& keys,
                     const QVector<qint64>& sums, const QVector<double>& counts, int unit);
    // Columns 1 to 4 as wide as their header or widest cell in any of the three tables,
    // the same in all three; column 0 stretches.
    void alignColumns();

    QAbstractItemModel* transactionModel = nullptr;
    OptionsModel* optionsModel = nullptr;
    TransactionFilterProxy* transactionProxyModel = nullptr;
    QStandardItemModel* addressModel = nullptr;
    QStandardItemModel* typeModel = nullptr;
    QStandardItemModel* totalModel = nullptr;

    QComboBox* dateWidget = nullptr;
    QComboBox* typeWidget = nullptr;
    QLineEdit* addressWidget = nullptr;
    QLineEdit* amountWidget = nullptr;
    QFrame* dateRangeWidget = nullptr;
    QDateTimeEdit* dateFrom = nullptr;
    QDateTimeEdit* dateTo = nullptr;
    QTableView* mainView = nullptr;
    QTableView* typeView = nullptr;
    QTableView* totalView = nullptr;
    bool fInShowTotal = false;
    QTimer* totalTimer = nullptr;
};

#endif
