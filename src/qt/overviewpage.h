// The "&Dashboard" page: the wallet's balances (spendable, stake, unconfirmed, immature
// and their total) in the display unit, the six most recent transaction rows drawn by
// the page's own delegate, the node's warnings in a banner, and the out-of-sync markers
// the main window switches. A click on a recent row emits the row's index in the
// transaction table.
//
// GUI thread only; takes no lock. The models are not owned.
#ifndef QUARNEL_QT_OVERVIEWPAGE_H
#define QUARNEL_QT_OVERVIEWPAGE_H

#include <QAbstractItemDelegate>
#include <QWidget>

namespace Ui {
class OverviewPage;
}

class ClientModel;
class TransactionFilterProxy;
class WalletModel;
class QModelIndex;

// Draws one recent transaction in 64 x 64: the icon, then date and amount on the upper
// half and the address on the lower half.
class TxViewDelegate : public QAbstractItemDelegate
{
    Q_OBJECT

public:
    explicit TxViewDelegate(QObject* parent = nullptr) : QAbstractItemDelegate(parent), unit(0) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    int unit;
};

class OverviewPage : public QWidget
{
    Q_OBJECT

public:
    explicit OverviewPage(QWidget* parent = nullptr);
    ~OverviewPage();

    void setClientModel(ClientModel* clientModel);
    void setWalletModel(WalletModel* walletModel);
    void showOutOfSyncWarning(bool fShow);

public Q_SLOTS:
    void setBalance(qint64 balance, qint64 stake, qint64 unconfirmedBalance, qint64 immatureBalance);

Q_SIGNALS:
    // An index of the transaction table, not of the page's filter.
    void transactionClicked(const QModelIndex& index);

private:
    Ui::OverviewPage* ui;
    ClientModel* clientModel;
    WalletModel* walletModel;
    qint64 currentBalance;     // -1: nothing shown yet
    qint64 currentStake;
    qint64 currentUnconfirmedBalance;
    qint64 currentImmatureBalance;

    TxViewDelegate* txdelegate;
    TransactionFilterProxy* filter;

private Q_SLOTS:
    void updateDisplayUnit();
    void handleTransactionClicked(const QModelIndex& index);
    void updateAlerts(const QString& warnings);
};

#endif
