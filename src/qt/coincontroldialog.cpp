/*
 * Lets the user pick the coins a payment spends and shows what that choice costs. updateView
 * builds the rows from the wallet's coin list; ticking a coin row reaches viewItemChanged, which
 * records the outpoint in coinControl, and updateLabels then recomputes the figures from
 * coinControl and payAmounts. Both of these are static, so the selection outlives a single dialog,
 * and updateLabels can write the figures into whichever dialog it is given. The tree's enabled
 * state doubles as a switch: while it is off, ticks are still recorded but the figures wait.
 */
#include "coincontroldialog.h"
#include "ui_coincontroldialog.h"

#include "addresstablemodel.h"
#include "optionsmodel.h"
#include "tovisanunits.h"
#include "walletmodel.h"

#include "base58.h"
#include "coincontrol.h"
#include "coinselection.h"
#include "key.h"
#include "main.h"
#include "standard.h"
#include "utiltime.h"
#include "wallet.h"
#include "wallettx.h"

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QCursor>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFlags>
#include <QHeaderView>
#include <QIcon>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <map>
#include <vector>

// The payment's amounts in base units, read here by updateLabels. An entry of 0 adds no output to
// the scratch transaction but still counts in the size estimate.
QList<qint64> CoinControlDialog::payAmounts;
// One selection shared by all instances. The destructor leaves it alone, so chosen coins are still
// chosen when the dialog is opened again.
CCoinControl* CoinControlDialog::coinControl = new CCoinControl();

namespace {

// Outputs below this many base units make a payment or change "low" (they cost a fee).
const qint64 LOW_OUTPUT_LIMIT = 1000000;
// A coin row is known by its 64-digit transaction id in the hidden column.
bool IsCoinRow(const QTreeWidgetItem* item)
{
    // Address rows of the tree mode get no text in this column, so their length is 0.
    return item->text(CoinControlDialog::COLUMN_TXHASH).length() == 64;
}

void SetClipboard(const QString& text)
{
    QApplication::clipboard()->setText(text);
}

// A label's text up to the first space: the number without the unit name.
QString NumberOf(const QString& text)
{
    // Without a space indexOf gives -1, and left(-1) returns the whole text; "1.5 QNL" gives
    // "1.5".
    return text.left(text.indexOf(' '));
}

int DisplayUnit(WalletModel* model)
{
    return model && model->getOptionsModel() ? model->getOptionsModel()->getDisplayUnit() : TovisanUnits::QNL;
}

} // namespace

// The model is still null here and comes later through setModel, so slots wired below must cope
// with its absence.
CoinControlDialog::CoinControlDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::CoinControlDialog), model(nullptr), sortColumn(COLUMN_AMOUNT_INT64),
      sortOrder(Qt::DescendingOrder), contextMenuItem(nullptr)
{
    ui->setupUi(this);

    // The tree's context menu.
    QAction* copyAddressAction = new QAction(tr("Copy address"), this);
    QAction* copyLabelAction = new QAction(tr("Copy label"), this);
    QAction* copyAmountAction = new QAction(tr("Copy amount"), this);
    copyTransactionHashAction = new QAction(tr("Copy transaction ID"), this);
    contextMenu = new QMenu(this);
    contextMenu->addAction(copyAddressAction);
    contextMenu->addAction(copyLabelAction);
    contextMenu->addAction(copyAmountAction);
    contextMenu->addAction(copyTransactionHashAction);
    connect(ui->treeWidget, &QWidget::customContextMenuRequested, this, &CoinControlDialog::showMenu);
    connect(copyAddressAction, &QAction::triggered, this, &CoinControlDialog::copyAddress);
    connect(copyLabelAction, &QAction::triggered, this, &CoinControlDialog::copyLabel);
    connect(copyAmountAction, &QAction::triggered, this, &CoinControlDialog::copyAmount);
    connect(copyTransactionHashAction, &QAction::triggered, this, &CoinControlDialog::copyTransactionHash);

    // The figures' own menus.
    struct LabelAction {
        QLabel* label;
        const char* text;
        void (CoinControlDialog::*slot)();
    };
    // QT_TR_NOOP just marks the texts for the translation files; the translation itself happens in
    // the loop's tr call.
    const LabelAction labelActions[] = {
        {ui->labelCoinControlQuantity, QT_TR_NOOP("Copy quantity"), &CoinControlDialog::clipboardQuantity},
        {ui->labelCoinControlAmount, QT_TR_NOOP("Copy amount"), &CoinControlDialog::clipboardAmount},
        {ui->labelCoinControlFee, QT_TR_NOOP("Copy fee"), &CoinControlDialog::clipboardFee},
        {ui->labelCoinControlAfterFee, QT_TR_NOOP("Copy after fee"), &CoinControlDialog::clipboardAfterFee},
        {ui->labelCoinControlBytes, QT_TR_NOOP("Copy bytes"), &CoinControlDialog::clipboardBytes},
        {ui->labelCoinControlLowOutput, QT_TR_NOOP("Copy low output"), &CoinControlDialog::clipboardLowOutput},
        {ui->labelCoinControlChange, QT_TR_NOOP("Copy change"), &CoinControlDialog::clipboardChange},
    };
    for (const LabelAction& la : labelActions) {
        QAction* action = new QAction(tr(la.text), this);
        connect(action, &QAction::triggered, this, la.slot);
        la.label->addAction(action);
    }

    connect(ui->radioTreeMode, &QRadioButton::toggled, this, &CoinControlDialog::radioTreeMode);
    connect(ui->radioListMode, &QRadioButton::toggled, this, &CoinControlDialog::radioListMode);
    connect(ui->treeWidget, &QTreeWidget::itemChanged, this, &CoinControlDialog::viewItemChanged);
    ui->treeWidget->header()->setSectionsClickable(true);
    connect(ui->treeWidget->header(), &QHeaderView::sectionClicked, this, &CoinControlDialog::headerSectionClicked);
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &CoinControlDialog::buttonBoxClicked);
    connect(ui->pushButtonSelectAll, &QPushButton::clicked, this, &CoinControlDialog::buttonSelectAllClicked);

    ui->treeWidget->setColumnWidth(COLUMN_CHECKBOX, 84);
    ui->treeWidget->setColumnWidth(COLUMN_AMOUNT, 100);
    ui->treeWidget->setColumnWidth(COLUMN_LABEL, 170);
    ui->treeWidget->setColumnWidth(COLUMN_ADDRESS, 290);
    ui->treeWidget->setColumnWidth(COLUMN_DATE, 110);
    ui->treeWidget->setColumnWidth(COLUMN_CONFIRMATIONS, 100);
    // The hidden columns are the rows' data store: transaction id and output index identify the
    // coin when it is ticked, and the integer amount is the sort key behind the visible amount.
    ui->treeWidget->setColumnHidden(COLUMN_TXHASH, true);
    ui->treeWidget->setColumnHidden(COLUMN_VOUT_INDEX, true);
    ui->treeWidget->setColumnHidden(COLUMN_AMOUNT_INT64, true);

    // Largest coins first.
    sortView(COLUMN_AMOUNT_INT64, Qt::DescendingOrder);
}

CoinControlDialog::~CoinControlDialog()
{
    delete ui;
}

void CoinControlDialog::setModel(WalletModel* model)
{
    this->model = model;
    // updateView uses the address table without a check, so nothing is built until the model can
    // supply it.
    if (model && model->getOptionsModel() && model->getAddressTableModel()) {
        updateView();
        updateLabels(model, this);
    }
}

// Pads on the left so that numbers compare correctly as text: unpadded "900" sorts after "1000",
// but padded with spaces to the same width it sorts before, as a space is less than a digit. Text
// already as long as width comes back unchanged. A longer pad may overshoot the width, and pad
// must not be empty or the loop would not end.
QString CoinControlDialog::strPad(QString text, int width, QString pad)
{
    if (pad.length() == 1)
        return text.rightJustified(width, pad.at(0));
    while (text.length() < width)
        text = pad + text;
    return text;
}

void CoinControlDialog::buttonBoxClicked(QAbstractButton* button)
{
    if (ui->buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole)
        done(QDialog::Accepted);
}

void CoinControlDialog::buttonSelectAllClicked()
{
    // One button both selects and clears: if a single top-level row is ticked or partly ticked,
    // everything is cleared, otherwise everything is ticked. With one of three rows ticked, the
    // first press clears it and the second ticks all three.
    Qt::CheckState state = Qt::Checked;
    for (int i = 0; i < ui->treeWidget->topLevelItemCount(); i++) {
        if (ui->treeWidget->topLevelItem(i)->checkState(COLUMN_CHECKBOX) != Qt::Unchecked) {
            state = Qt::Unchecked;
            break;
        }
    }
    // Disabled, the tree's changes skip the figures: they are computed once below.
    ui->treeWidget->setEnabled(false);
    // Setting an address row makes Qt pass the state on to its coins, and each changed coin
    // reports itself to viewItemChanged. That is how coinControl follows without being touched
    // here.
    for (int i = 0; i < ui->treeWidget->topLevelItemCount(); i++)
        if (ui->treeWidget->topLevelItem(i)->checkState(COLUMN_CHECKBOX) != state)
            ui->treeWidget->topLevelItem(i)->setCheckState(COLUMN_CHECKBOX, state);
    ui->treeWidget->setEnabled(true);
    updateLabels(model, this);
}

void CoinControlDialog::showMenu(const QPoint& point)
{
    QTreeWidgetItem* item = ui->treeWidget->itemAt(point);
    if (!item)
        return;
    // Remembered for the copy slots, which the menu's actions trigger.
    contextMenuItem = item;
    // An address row stands for several coins and has no transaction id of its own to copy.
    copyTransactionHashAction->setEnabled(IsCoinRow(item));
    contextMenu->exec(QCursor::pos());
}

void CoinControlDialog::copyAmount()
{
    if (contextMenuItem)
        SetClipboard(contextMenuItem->text(COLUMN_AMOUNT));
}

void CoinControlDialog::copyLabel()
{
    if (!contextMenuItem)
        return;
    // updateView leaves a coin's label blank in tree mode when it equals that of the address row
    // above, so the parent's text is copied. A change coin has its own label and is copied
    // directly.
    if (ui->radioTreeMode->isChecked() && contextMenuItem->text(COLUMN_LABEL).isEmpty() && contextMenuItem->parent())
        SetClipboard(contextMenuItem->parent()->text(COLUMN_LABEL));
    else
        SetClipboard(contextMenuItem->text(COLUMN_LABEL));
}

void CoinControlDialog::copyAddress()
{
    if (!contextMenuItem)
        return;
    // Same fallback as for the label: a blank address cell means that the parent row's address
    // applies.
    if (ui->radioTreeMode->isChecked() && contextMenuItem->text(COLUMN_ADDRESS).isEmpty() && contextMenuItem->parent())
        SetClipboard(contextMenuItem->parent()->text(COLUMN_ADDRESS));
    else
        SetClipboard(contextMenuItem->text(COLUMN_ADDRESS));
}

void CoinControlDialog::copyTransactionHash()
{
    if (contextMenuItem)
        SetClipboard(contextMenuItem->text(COLUMN_TXHASH));
}

void CoinControlDialog::clipboardQuantity()
{
    SetClipboard(ui->labelCoinControlQuantity->text());
}

void CoinControlDialog::clipboardAmount()
{
    SetClipboard(NumberOf(ui->labelCoinControlAmount->text()));
}

void CoinControlDialog::clipboardFee()
{
    SetClipboard(NumberOf(ui->labelCoinControlFee->text()));
}

void CoinControlDialog::clipboardAfterFee()
{
    SetClipboard(NumberOf(ui->labelCoinControlAfterFee->text()));
}

void CoinControlDialog::clipboardBytes()
{
    // Copied as displayed, including the "~" that updateLabels puts before a size above 0.
    SetClipboard(ui->labelCoinControlBytes->text());
}

void CoinControlDialog::clipboardLowOutput()
{
    SetClipboard(ui->labelCoinControlLowOutput->text());
}

void CoinControlDialog::clipboardChange()
{
    SetClipboard(NumberOf(ui->labelCoinControlChange->text()));
}

// Sets the order for now and for later: updateView calls it again with the stored column and
// direction after each rebuild.
void CoinControlDialog::sortView(int column, Qt::SortOrder order)
{
    sortColumn = column;
    sortOrder = order;
    ui->treeWidget->sortItems(column, order);
    // The integer column is hidden and cannot show an arrow, so the arrow goes on the visible
    // amount column.
    ui->treeWidget->header()->setSortIndicator(sortColumn == COLUMN_AMOUNT_INT64 ? COLUMN_AMOUNT : sortColumn,
                                               sortOrder);
}

void CoinControlDialog::headerSectionClicked(int logicalIndex)
{
    if (logicalIndex == COLUMN_CHECKBOX) {
        // The check boxes sort nothing; the header's own click moved the indicator.
        ui->treeWidget->header()->setSortIndicator(sortColumn == COLUMN_AMOUNT_INT64 ? COLUMN_AMOUNT : sortColumn,
                                                   sortOrder);
        return;
    }
    // The displayed amounts would sort as text, putting "9.00" after "10.00"; the padded integers
    // sort by value. The mapping must come before the comparison with sortColumn, or a second
    // click on the amount would not reverse the order.
    if (logicalIndex == COLUMN_AMOUNT)
        logicalIndex = COLUMN_AMOUNT_INT64;
    if (sortColumn == logicalIndex) {
        sortOrder = sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    } else {
        sortColumn = logicalIndex;
        // Date, confirmations and amount: largest first; label and address: A to Z.
        sortOrder = (sortColumn == COLUMN_LABEL || sortColumn == COLUMN_ADDRESS) ? Qt::AscendingOrder
                                                                                 : Qt::DescendingOrder;
    }
    sortView(sortColumn, sortOrder);
}

// Switching modes toggles both radio buttons, one off and one on. Acting on the checked one alone
// rebuilds the view once.
void CoinControlDialog::radioTreeMode(bool checked)
{
    if (checked && model)
        updateView();
}

void CoinControlDialog::radioListMode(bool checked)
{
    if (checked && model)
        updateView();
}

// Receives each cell change of the rows in the tree, whether from a click, from select-all or
// passed down from an address row. Only the check box of a coin row matters: address rows fail the
// IsCoinRow test, and their coins report themselves.
void CoinControlDialog::viewItemChanged(QTreeWidgetItem* item, int column)
{
    if (column != COLUMN_CHECKBOX || !IsCoinRow(item))
        return;
    uint256 hash;
    hash.SetHex(item->text(COLUMN_TXHASH).toStdString());
    // The outpoint is rebuilt from the row's hidden texts, so these must stay exactly as
    // updateView wrote them.
    const COutPoint outpt(hash, item->text(COLUMN_VOUT_INDEX).toUInt());
    if (item->checkState(COLUMN_CHECKBOX) == Qt::Checked)
        coinControl->Choose(outpt);
    else
        coinControl->Unchoose(outpt);
    // A disabled tree is being changed in bulk: the figures follow once at its end.
    if (ui->treeWidget->isEnabled())
        updateLabels(model, this);
}

// Works out the payment, the chosen inputs, then size, fee and change, and finally writes the
// labels of the given dialog. Without a model it returns early and leaves the old figures
// standing.
void CoinControlDialog::updateLabels(WalletModel* model, QDialog* dialog)
{
    if (!model)
        return;

    // Payment side: a scratch transaction with one output per amount above 0.
    qint64 nPayAmount = 0;
    bool fLowOutput = false;
    CTransaction txDummy;
    txDummy.nTime = (uint32_t)GetAdjustedTime();
    for (const qint64 amount : CoinControlDialog::payAmounts) {
        nPayAmount += amount;
        if (amount > 0) {
            // The limit itself is not low: 999999 sets the flag, 1000000 does not.
            if (amount < LOW_OUTPUT_LIMIT)
                fLowOutput = true;
            // The recipients' scripts are not known here, so a 24-byte push stands in. With its
            // length byte it makes 25 bytes, as long as a standard pay-to-public-key-hash script.
            txDummy.vout.push_back(CTxOut(amount, CScript() << std::vector<unsigned char>(24, 0)));
        }
    }

    // Input side.
    qint64 nQuantity = 0;
    qint64 nAmount = 0;
    unsigned int nBytesInputs = 0;
    std::vector<COutPoint> vCoinControl;
    std::vector<COutput> vOutputs;
    coinControl->ListChosen(vCoinControl);
    // Quantity and amount are taken from the outputs the model hands back, not from the number of
    // outpoints chosen.
    model->getOutputs(vCoinControl, vOutputs);
    for (const COutput& out : vOutputs) {
        const CTxOut& txout = out.ptxWallet->vout[out.nOutIndex];
        nQuantity++;
        nAmount += txout.nValue;
        // An uncompressed key makes a signature script 32 bytes longer.
        CTxDestination address;
        CPubKey pubkey;
        // Points into address, so it is valid just within this round of the loop. It stays null
        // for scripts that do not pay to a key hash.
        const CKeyID* keyid = nullptr;
        if (ExtractDestination(txout.scriptPubKey, address))
            keyid = std::get_if<CKeyID>(&address);
        // A first byte of 2 or 3 marks a compressed public key. When the key cannot be found, the
        // input is counted at the smaller size.
        if (keyid && model->getPubKey(*keyid, pubkey) && pubkey.size() > 0 && pubkey[0] != 2 && pubkey[0] != 3)
            nBytesInputs += 180;
        else
            nBytesInputs += 148;
    }

    unsigned int nBytes = 0;
    qint64 nPayFee = 0;
    qint64 nAfterFee = 0;
    qint64 nChange = 0;
    if (nQuantity > 0) {
        // At least one recipient is assumed even before a payment is entered, and one more output
        // is added for change. Two compressed-key inputs and one recipient give 2 * 148 + 34 * 2 +
        // 10 = 374 bytes.
        const int nOutputs = std::max(1, CoinControlDialog::payAmounts.size());
        nBytes = nBytesInputs + 34 * (nOutputs + 1) + 10;
        // The user's rate is charged per started thousand bytes: 374 bytes count once, while 1000
        // bytes already count twice. The result is raised to the minimum fee if that is higher.
        nPayFee = std::max<qint64>(nTransactionFee * (1 + (qint64)nBytes / 1000), GetMinFee(txDummy, 1, GMF_SEND, nBytes));
        if (nPayAmount > 0) {
            // Goes negative when the coins do not cover payment and fee, which shows the
            // insufficient-funds label at the end. For example, 5000000 chosen, 10000 fee and
            // 4500000 to pay leave 490000, which is above 0 but under LOW_OUTPUT_LIMIT, so the
            // change turns red.
            nChange = nAmount - nPayFee - nPayAmount;
            // No change output at all.
            if (nChange == 0)
                nBytes -= 34;
        }
        // Unlike the change, this figure stops at 0 when the fee exceeds the chosen coins.
        nAfterFee = std::max<qint64>(nAmount - nPayFee, 0);
    }

    const int nDisplayUnit = DisplayUnit(model);

    // The labels are found by object name, so a dialog passed in must contain all of these names.
    // The pointers are used unchecked, and renaming a label in a form breaks the lookup without a
    // compile error.
    QLabel* l1 = dialog->findChild<QLabel*>("labelCoinControlQuantity");
    QLabel* l2 = dialog->findChild<QLabel*>("labelCoinControlAmount");
    QLabel* l3 = dialog->findChild<QLabel*>("labelCoinControlFee");
    QLabel* l4 = dialog->findChild<QLabel*>("labelCoinControlAfterFee");
    QLabel* l5 = dialog->findChild<QLabel*>("labelCoinControlBytes");
    QLabel* l6 = dialog->findChild<QLabel*>("labelCoinControlLowOutput");
    QLabel* l7 = dialog->findChild<QLabel*>("labelCoinControlChange");
    QLabel* l6Text = dialog->findChild<QLabel*>("labelCoinControlLowOutputText");
    QLabel* l7Text = dialog->findChild<QLabel*>("labelCoinControlChangeText");
    QLabel* l5Text = dialog->findChild<QLabel*>("labelCoinControlBytesText");

    // Low output and change say something only about a payment; without one they are greyed out.
    const bool fPaying = nPayAmount > 0;
    l6Text->setEnabled(fPaying);
    l6->setEnabled(fPaying);
    l7Text->setEnabled(fPaying);
    l7->setEnabled(fPaying);

    l1->setText(QString::number(nQuantity));
    l2->setText(TovisanUnits::formatWithUnit(nDisplayUnit, nAmount));
    l3->setText(TovisanUnits::formatWithUnit(nDisplayUnit, nPayFee));
    l4->setText(TovisanUnits::formatWithUnit(nDisplayUnit, nAfterFee));
    l5->setText(nBytes > 0 ? "~" + QString::number(nBytes) : "0");
    l6->setText(fLowOutput ? tr("yes") : tr("no"));
    l7->setText(TovisanUnits::formatWithUnit(nDisplayUnit, nChange));

    l5->setStyleSheet(nBytes > 10000 ? "color:red;" : "");
    l6->setStyleSheet(fLowOutput ? "color:red;" : "");
    l7->setStyleSheet(nChange > 0 && nChange < LOW_OUTPUT_LIMIT ? "color:red;" : "");

    const QString strLimit = TovisanUnits::formatWithUnit(nDisplayUnit, LOW_OUTPUT_LIMIT);
    const QString toolTip1 = tr("This label turns red, if the transaction size is bigger than 10000 bytes.\n\n This "
                                "means a fee of at least %1 per kb is required.\n\n Can vary +/- 1 Byte per input.")
                                 .arg(strLimit);
    const QString toolTip2 = tr("This label turns red, if any recipient receives an amount smaller than %1.\n\n This "
                                "means a fee of at least %2 is required. \n\n Amounts below 0.546 times the minimum "
                                "relay fee are shown as DUST.")
                                 .arg(strLimit, strLimit);
    const QString toolTip3 =
        tr("This label turns red, if the change is smaller than %1.\n\n This means a fee of at least %2 is required.")
            .arg(strLimit, strLimit);
    l5->setToolTip(toolTip1);
    l6->setToolTip(toolTip2);
    l7->setToolTip(toolTip3);
    l5Text->setToolTip(toolTip1);
    l6Text->setToolTip(toolTip2);
    l7Text->setToolTip(toolTip3);

    // Unlike the labels above, this one is optional: a dialog without it is simply skipped.
    if (QLabel* label = dialog->findChild<QLabel*>("labelCoinControlInsuffFunds"))
        label->setVisible(nChange < 0);
}

// Rebuilds all rows from the wallet, either grouped under their addresses or as a flat list. The
// ticks are restored from coinControl, so switching modes or reloading keeps the selection. The
// model must be set before the call.
void CoinControlDialog::updateView()
{
    const bool treeMode = ui->radioTreeMode->isChecked();
    contextMenuItem = nullptr; // its row goes with the old view

    ui->treeWidget->clear();
    ui->treeWidget->setEnabled(false);
    ui->treeWidget->setAlternatingRowColors(!treeMode);
    const QFlags<Qt::ItemFlag> flgCheckbox = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    // For address rows: Qt derives their tick from the coins below, giving a partial state when
    // just some are chosen.
    const QFlags<Qt::ItemFlag> flgTristate = flgCheckbox | Qt::ItemIsAutoTristate;

    const int nDisplayUnit = DisplayUnit(model);
    AddressTableModel* addressTable = model->getAddressTableModel();

    std::map<QString, std::vector<COutput>> mapCoins;
    model->listCoins(mapCoins);

    // An address's text once for all its coins, and the date format read once: both cost
    // more than the rest of a row.
    std::map<CTxDestination, QString> mapAddressText;
    const QLocale locale = QLocale::system();
    // With the year first, the date column's text order is also its time order: "23-12-31 23:59"
    // comes before "24-01-01 00:00".
    const QString dateFormat = QStringLiteral("yy-MM-dd hh:mm");

    // The rows are filled before they join the tree: a row in the tree reports every
    // change of every cell, which dominates the time for thousands of coins.
    QList<QTreeWidgetItem*> topLevelItems;
    for (const auto& coins : mapCoins) {
        const QString sWalletAddress = coins.first;
        QString sWalletLabel = addressTable->labelForAddress(sWalletAddress);
        if (sWalletLabel.isEmpty())
            sWalletLabel = tr("(no label)");

        QTreeWidgetItem* itemWalletAddress = nullptr;
        if (treeMode) {
            itemWalletAddress = new QTreeWidgetItem();
            itemWalletAddress->setFlags(flgTristate);
            itemWalletAddress->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
            for (int i = 0; i < ui->treeWidget->columnCount(); i++)
                itemWalletAddress->setBackground(i, QColor(248, 247, 246));
            itemWalletAddress->setText(COLUMN_LABEL, sWalletLabel);
            itemWalletAddress->setText(COLUMN_ADDRESS, sWalletAddress);
            topLevelItems << itemWalletAddress;
        }

        qint64 nSum = 0;
        int nChildren = 0;
        for (const COutput& out : coins.second) {
            const CTxOut& txout = out.ptxWallet->vout[out.nOutIndex];
            nSum += txout.nValue;
            nChildren++;

            // In tree mode the constructor hangs the coin under its address row; in list mode the
            // coin is a top-level row itself.
            QTreeWidgetItem* itemOutput = treeMode ? new QTreeWidgetItem(itemWalletAddress) : new QTreeWidgetItem();
            if (!treeMode)
                topLevelItems << itemOutput;
            itemOutput->setFlags(flgCheckbox);
            itemOutput->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);

            QString sAddress;
            CTxDestination outputAddress;
            if (ExtractDestination(txout.scriptPubKey, outputAddress)) {
                std::map<CTxDestination, QString>::iterator it = mapAddressText.find(outputAddress);
                if (it == mapAddressText.end())
                    it = mapAddressText
                             .emplace(outputAddress, QString::fromStdString(CTovisanAddress(outputAddress).ToString()))
                             .first;
                sAddress = it->second;
            }
            // Left blank in tree mode when it would repeat the address row. copyAddress relies on
            // this blank to fall back to the parent.
            if (!treeMode || sAddress != sWalletAddress)
                itemOutput->setText(COLUMN_ADDRESS, sAddress);

            // The map's key is the address a coin is listed under. A coin whose own script pays
            // elsewhere is shown as change, and its tooltip names the address it is listed under.
            if (sAddress != sWalletAddress) {
                itemOutput->setText(COLUMN_LABEL, tr("(change)"));
                itemOutput->setToolTip(COLUMN_LABEL, tr("change from %1 (%2)").arg(sWalletLabel, sWalletAddress));
            } else if (!treeMode) {
                QString sLabel = addressTable->labelForAddress(sAddress);
                if (sLabel.isEmpty())
                    sLabel = tr("(no label)");
                itemOutput->setText(COLUMN_LABEL, sLabel);
            }

            itemOutput->setText(COLUMN_AMOUNT, TovisanUnits::format(nDisplayUnit, txout.nValue));
            // The sort key: 1000000 becomes eight spaces and seven digits. Text order matches
            // value order for amounts of up to 15 digits.
            itemOutput->setText(COLUMN_AMOUNT_INT64, strPad(QString::number(txout.nValue), 15, " "));
            // What QDateTime::toString(format) does, without looking the locale up per row.
            itemOutput->setText(COLUMN_DATE, locale.toString(QDateTime::fromSecsSinceEpoch(out.ptxWallet->GetTxTime(), Qt::UTC),
                                                             dateFormat));
            itemOutput->setText(COLUMN_CONFIRMATIONS, strPad(QString::number(out.nConfirmDepth), 8, " "));
            const uint256 txhash = out.ptxWallet->GetHash();
            itemOutput->setText(COLUMN_TXHASH, QString::fromStdString(txhash.GetHex()));
            itemOutput->setText(COLUMN_VOUT_INDEX, QString::number(out.nOutIndex));

            // The row is not in the tree yet, so restoring the tick does not reach viewItemChanged
            // and writes nothing back to coinControl.
            if (coinControl->IsChosen(txhash, out.nOutIndex))
                itemOutput->setCheckState(COLUMN_CHECKBOX, Qt::Checked);
        }

        if (treeMode) {
            itemWalletAddress->setText(COLUMN_CHECKBOX, "(" + QString::number(nChildren) + ")");
            // Address rows carry the sum of their coins and are sorted by it among themselves,
            // while the coins are sorted within each address. Date and confirmations stay empty on
            // address rows.
            itemWalletAddress->setText(COLUMN_AMOUNT, TovisanUnits::format(nDisplayUnit, nSum));
            itemWalletAddress->setText(COLUMN_AMOUNT_INT64, strPad(QString::number(nSum), 15, " "));
        }
    }
    // From here the tree owns the rows, and the clear at the next rebuild deletes them.
    ui->treeWidget->addTopLevelItems(topLevelItems);

    if (treeMode) {
        // Opens the addresses of which just some coins are chosen, so a mixed selection is
        // visible; fully chosen and unchosen ones stay closed.
        for (int i = 0; i < ui->treeWidget->topLevelItemCount(); i++)
            if (ui->treeWidget->topLevelItem(i)->checkState(COLUMN_CHECKBOX) == Qt::PartiallyChecked)
                ui->treeWidget->topLevelItem(i)->setExpanded(true);
    }

    // The new rows arrive in the map's order, so the user's last sorting is applied again. The
    // figures are not refreshed here; setModel does that itself after this call.
    sortView(sortColumn, sortOrder);
    ui->treeWidget->setEnabled(true);
}
