/*
 * Shows the wallet's amounts and latest transactions, and follows the models once they are
 * attached. The constructor builds an empty page marked out of sync; setClientModel then supplies
 * the warnings, and setWalletModel the balances and the filtered list. Amounts pass through
 * setBalance, which remembers them so that updateDisplayUnit can format them again in another
 * unit. The list rows are painted by the delegate, which knows the unit only because
 * updateDisplayUnit copies it there. The theme flag is read once for the balance labels but on
 * each paint for the rows, so it must be loaded before the page is built.
 */
#include "overviewpage.h"
#include "ui_overviewpage.h"

#include "clientmodel.h"
#include "guiutil.h"
#include "optionsmodel.h"
#include "tovisanunits.h"
#include "transactionfilterproxy.h"
#include "transactiontablemodel.h"
#include "walletmodel.h"

#include <QAbstractItemDelegate>
#include <QDateTime>
#include <QIcon>
#include <QPainter>

static const int DECORATION_SIZE = 64;
static const int NUM_ITEMS = 6;

// Lays the row out from its rectangle. For one of 300 by 64 at the origin, the icon takes the left
// 64 pixels and the text starts at x 72 with a width of 228. Each text half is (64 - 12) / 2 = 26
// high, so the amount starts at y 6 and the address at y 32.
void TxViewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The painter is shared with the view's other rows; save and the restore at the end keep the
    // pen set here from leaking into them.
    painter->save();

    const QRect& mainRect = option.rect;
    const QRect decorationRect(mainRect.topLeft(), QSize(DECORATION_SIZE, DECORATION_SIZE));
    const int xspace = DECORATION_SIZE + 8;
    const int ypad = 6;
    const int halfheight = (mainRect.height() - 2 * ypad) / 2;
    const QRect amountRect(mainRect.left() + xspace, mainRect.top() + ypad, mainRect.width() - xspace, halfheight);
    const QRect addressRect(mainRect.left() + xspace, mainRect.top() + ypad + halfheight, mainRect.width() - xspace,
                            halfheight);

    const QVariant decoration = index.data(Qt::DecorationRole);
    // A row without an icon leaves its square blank, and the text does not move.
    if (decoration.canConvert<QIcon>())
        qvariant_cast<QIcon>(decoration).paint(painter, decorationRect);

    const QDateTime date = index.data(TransactionTableModel::DateTimeRole).toDateTime();
    const QString address = index.data(Qt::DisplayRole).toString();
    const qint64 amount = index.data(TransactionTableModel::AmountValueRole).toLongLong();
    const bool confirmed = index.data(TransactionTableModel::CountsTowardBalanceRole).toBool();
    const QVariant value = index.data(Qt::ForegroundRole);
    const QColor textColor = option.palette.color(QPalette::Text);

    // The theme wins over the colour the model supplies. If the model supplies neither a brush nor
    // a colour, the palette's text colour stays.
    QColor foreground = textColor;
    if (fUseBlackTheme)
        foreground = Qt::black;
    else if (value.canConvert<QBrush>())
        foreground = qvariant_cast<QBrush>(value).color();
    else if (value.canConvert<QColor>())
        foreground = qvariant_cast<QColor>(value);
    painter->setPen(foreground);
    painter->drawText(addressRect, Qt::AlignLeft | Qt::AlignVCenter, address);

    // The order decides the colour: an unconfirmed amount of -5 is red, not grey, and only the
    // brackets added below mark it as unconfirmed. Under the black theme the brackets are the sole
    // mark.
    if (fUseBlackTheme)
        foreground = Qt::black;
    else if (amount < 0)
        foreground = QColor(231, 76, 60);
    else if (!confirmed)
        foreground = QColor(128, 128, 128);
    else
        foreground = textColor;
    painter->setPen(foreground);
    QString amountText = TovisanUnits::formatWithUnit(unit, amount, true);
    if (!confirmed)
        amountText = QString("[") + amountText + QString("]");
    painter->drawText(amountRect, Qt::AlignRight | Qt::AlignVCenter, amountText);

    painter->setPen(fUseBlackTheme ? QColor(Qt::black) : textColor);
    // The date shares the amount's rectangle, and the two are kept apart only by left and right
    // alignment.
    painter->drawText(amountRect, Qt::AlignLeft | Qt::AlignVCenter, GUIUtil::dateTimeStr(date));

    painter->restore();
}

QSize TxViewDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The height matches the icon, and paint derives its two text lines from it.
    return QSize(DECORATION_SIZE, DECORATION_SIZE);
}

OverviewPage::OverviewPage(QWidget* parent)
    : QWidget(parent),
      ui(new Ui::OverviewPage),
      clientModel(nullptr),
      walletModel(nullptr),
      currentBalance(-1),
      currentStake(0),
      currentUnconfirmedBalance(-1),
      currentImmatureBalance(-1),
      txdelegate(new TxViewDelegate(this)),
      filter(nullptr)
{
    ui->setupUi(this);

    ui->listTransactions->setItemDelegate(txdelegate);
    ui->listTransactions->setIconSize(QSize(DECORATION_SIZE, DECORATION_SIZE));
    // Room for six rows with 2 pixels to spare for each: 6 * 66 = 396 pixels.
    ui->listTransactions->setMinimumHeight(NUM_ITEMS * (DECORATION_SIZE + 2));
    ui->listTransactions->setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(ui->listTransactions, &QListView::clicked, this, &OverviewPage::handleTransactionClicked);

    const QString outOfSync = "(" + tr("out of sync") + ")";
    ui->labelWalletStatus->setText(outOfSync);
    ui->labelTransactionsStatus->setText(outOfSync);
    // The page starts out marked as out of sync and stays so until showOutOfSyncWarning(false) is
    // called.
    showOutOfSyncWarning(true);

    if (fUseBlackTheme) {
        const QString black = "QLabel { color: black; }";
        ui->labelBalance->setStyleSheet(black);
        ui->labelStake->setStyleSheet(black);
        ui->labelUnconfirmed->setStyleSheet(black);
        ui->labelImmature->setStyleSheet(black);
        ui->labelTotal->setStyleSheet(black);
    }
}

OverviewPage::~OverviewPage()
{
    // Frees only the generated holder of widget pointers. The widgets, the delegate and the filter
    // are children of the page, and Qt deletes them with it.
    delete ui;
}

void OverviewPage::handleTransactionClicked(const QModelIndex& index)
{
    // The filter sorts and shortens the table, so row 0 here can be any row there; the index is
    // translated before it leaves the page. Before a wallet model is attached there is no filter
    // and nothing is emitted.
    if (filter)
        Q_EMIT transactionClicked(filter->mapToSource(index));
}

void OverviewPage::setBalance(qint64 balance, qint64 stake, qint64 unconfirmedBalance, qint64 immatureBalance)
{
    const int unit = walletModel && walletModel->getOptionsModel() ? walletModel->getOptionsModel()->getDisplayUnit() : 0;
    // Kept in base units, so a change of unit formats the exact amounts again, not rounded text.
    currentBalance = balance;
    currentStake = stake;
    currentUnconfirmedBalance = unconfirmedBalance;
    currentImmatureBalance = immatureBalance;
    ui->labelBalance->setText(TovisanUnits::formatWithUnit(unit, balance));
    ui->labelStake->setText(TovisanUnits::formatWithUnit(unit, stake));
    ui->labelUnconfirmed->setText(TovisanUnits::formatWithUnit(unit, unconfirmedBalance));
    ui->labelImmature->setText(TovisanUnits::formatWithUnit(unit, immatureBalance));
    // The total counts the stake and the immature coins, which are not spendable.
    ui->labelTotal->setText(
        TovisanUnits::formatWithUnit(unit, balance + stake + unconfirmedBalance + immatureBalance));

    // Hiding the line at zero does not affect the total, which would add nothing for it.
    const bool showImmature = immatureBalance != 0;
    ui->labelImmature->setVisible(showImmature);
    ui->labelImmatureText->setVisible(showImmature);
}

void OverviewPage::setClientModel(ClientModel* model)
{
    clientModel = model;
    if (model) {
        connect(model, &ClientModel::alertsChanged, this, &OverviewPage::updateAlerts);
        // The signal reports only later changes, so the warnings already present are fetched once
        // here.
        updateAlerts(model->getStatusBarWarnings());
    }
}

void OverviewPage::setWalletModel(WalletModel* model)
{
    walletModel = model;
    // Without the options or the transaction table the list stays empty and no balance is shown.
    if (model && model->getOptionsModel() && model->getTransactionTableModel()) {
        filter = new TransactionFilterProxy(this);
        filter->setSourceModel(model->getTransactionTableModel());
        filter->setLimit(NUM_ITEMS);
        filter->setDynamicSortFilter(true);
        filter->setSortRole(Qt::EditRole);
        filter->setShowInactive(false);
        // The status column's edit value is the row's sort key: most recent first.
        filter->sort(TransactionTableModel::StatusColumn, Qt::DescendingOrder);

        ui->listTransactions->setModel(filter);
        // A list view shows a single column; this one makes the display text that the delegate
        // draws the address.
        ui->listTransactions->setModelColumn(TransactionTableModel::AddressColumn);

        // Fills the labels at once, since balanceChanged brings only later changes. Its arguments
        // must keep the order of setBalance.
        setBalance(model->getBalance(), model->getStake(), model->getUnconfirmedBalance(), model->getImmatureBalance());
        connect(model, &WalletModel::balanceChanged, this, &OverviewPage::setBalance);
        connect(model->getOptionsModel(), &OptionsModel::displayUnitChanged, this, &OverviewPage::updateDisplayUnit);
    }
    updateDisplayUnit();
}

void OverviewPage::updateDisplayUnit()
{
    if (!walletModel || !walletModel->getOptionsModel())
        return;
    // Skips the labels while no balance has arrived; a real balance of 0 is still formatted again.
    if (currentBalance != -1)
        setBalance(currentBalance, walletModel->getStake(), currentUnconfirmedBalance, currentImmatureBalance);
    txdelegate->unit = walletModel->getOptionsModel()->getDisplayUnit();
    // Changing the delegate's field repaints nothing by itself. Item views draw on their viewport,
    // so that is the widget to refresh.
    ui->listTransactions->viewport()->update();
}

void OverviewPage::updateAlerts(const QString& warnings)
{
    // An empty text hides the banner, so clearing the warnings also removes it from the page.
    ui->labelAlerts->setVisible(!warnings.isEmpty());
    ui->labelAlerts->setText(warnings);
}

void OverviewPage::showOutOfSyncWarning(bool fShow)
{
    ui->labelWalletStatus->setVisible(fShow);
    ui->labelTransactionsStatus->setVisible(fShow);
}
