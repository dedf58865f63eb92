// Benchmark of the transaction report's recomputation: 20,000 confirmed rows spread over
// 200 address texts and two type texts, from a stand-in table with the transaction
// table's columns and roles (the report reads nothing else), filtered by the real proxy.
#include "transactionrecord.h"
#include "transactionreport.h"
#include "transactiontablemodel.h"

#include <benchmark/benchmark.h>

#include <QAbstractTableModel>
#include <QDateTime>
#include <QLineEdit>

namespace {

class GeneratedRows : public QAbstractTableModel
{
public:
    GeneratedRows(int rows, int addresses) : nRows(rows)
    {
        for (int i = 0; i < addresses; i++)
            texts << QString("Qaddress%1xxxxxxxxxxxxxxxxxxxxxxxx").arg(i, 4, 10, QChar('0'));
    }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : nRows; }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 5; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const int row = index.row();
        switch (role) {
        case TransactionTableModel::StatusCodeRole:
            return int(TransactionRecordStatus::StatusConfirmed);
        case TransactionTableModel::KindRole:
            return row % 2 ? int(TransactionRecord::KindSentToAddress) : int(TransactionRecord::KindReceivedWithAddress);
        case TransactionTableModel::DateTimeRole:
            return date;
        case TransactionTableModel::DateSecondsRole:
            return date.toSecsSinceEpoch();
        case TransactionTableModel::AmountValueRole:
            return qint64(row % 2 ? -(row + 1) : row + 1) * 1000;
        case TransactionTableModel::AddressTextRole:
            return texts[row % texts.size()];
        case TransactionTableModel::AddressLabelRole:
            return QString();
        case Qt::DisplayRole:
            if (index.column() == TransactionTableModel::AddressColumn)
                return texts[row % texts.size()];
            if (index.column() == TransactionTableModel::TypeColumn)
                return row % 2 ? sent : received;
            return QVariant();
        default:
            return QVariant();
        }
    }

private:
    int nRows;
    QStringList texts;
    QString sent = "Sent to", received = "Received with";
    QDateTime date = QDateTime::currentDateTime();
};

} // namespace

// One filter keystroke: the proxy filters again and the three summaries are rebuilt.
static void BM_ReportRecompute20000Rows200Addresses(benchmark::State& state)
{
    GeneratedRows rows(20000, 200);
    TransactionReport page;
    page.setTransactionModel(&rows, nullptr);
    QLineEdit* search = page.findChild<QLineEdit*>("addressWidget");
    bool flip = false;
    for (auto _ : state) {
        // "Q" matches every row: the same report each time, recomputed in full.
        search->setText(flip ? "Q" : "");
        flip = !flip;
    }
}
BENCHMARK(BM_ReportRecompute20000Rows200Addresses)->Unit(benchmark::kMillisecond);
