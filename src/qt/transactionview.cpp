/*
 * Shows the wallet's transactions as a filtered, sortable table, with a filter row above it and a
 * total below. Rows come from the wallet model's transaction table through a proxy; each filter
 * control sets one criterion on that proxy, then the total is summed again from the rows left
 * over. Changes in the proxy's rows also lead to a new total, gathered by a short timer. The
 * constructor builds the widgets without data, so the filter slots return early until setModel has
 * created the proxy. Context menu actions read the selected rows through the model's custom roles,
 * which answer alike in every column.
 */
#include "transactionview.h"

#include "addresstablemodel.h"
#include "csvmodelwriter.h"
#include "editaddressdialog.h"
#include "guiutil.h"
#include "optionsmodel.h"
#include "sendrawdialog.h"
#include "tovisanunits.h"
#include "transactiondescdialog.h"
#include "transactionfilterproxy.h"
#include "transactionrecord.h"
#include "transactiontablemodel.h"
#include "walletmodel.h"

#include "utiltime.h"

#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDoubleValidator>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The node's clock as a local date, so that a test's mock time fixes "today".
QDate CurrentDate()
{
    return QDateTime::fromSecsSinceEpoch(GetTime()).date();
}

} // namespace

// Builds the page with no model behind it. The null proxy set here is what the filter slots test
// before they do anything, so input that arrives before setModel is ignored.
TransactionView::TransactionView(QWidget* parent)
    : QWidget(parent),
      model(nullptr),
      transactionProxyModel(nullptr),
      transactionView(nullptr)
{
    setContentsMargins(0, 0, 0, 0);

    QHBoxLayout* hlayout = new QHBoxLayout();
    hlayout->setContentsMargins(0, 0, 0, 0);
    hlayout->setSpacing(0);
    // The fixed widths of the filter row repeat the column widths set in setModel: 23 for the
    // status column, then 120, 120, a stretching field and 100. Change both together or the
    // filters no longer stand above their columns.
    hlayout->addSpacing(23);

    dateWidget = new QComboBox(this);
    dateWidget->setFixedWidth(120);
    // Each entry carries its enum value as item data, and chooseDate switches on that value, so
    // entries can be reordered or translated freely.
    dateWidget->addItem(tr("All"), All);
    dateWidget->addItem(tr("Today"), Today);
    dateWidget->addItem(tr("This week"), ThisWeek);
    dateWidget->addItem(tr("This month"), ThisMonth);
    dateWidget->addItem(tr("Last month"), LastMonth);
    dateWidget->addItem(tr("This year"), ThisYear);
    dateWidget->addItem(tr("Range..."), Range);
    dateWidget->setItemDelegate(new QStyledItemDelegate(dateWidget));
    hlayout->addWidget(dateWidget);

    typeWidget = new QComboBox(this);
    typeWidget->setFixedWidth(120);
    // The item data is a bit mask of record kinds, which chooseType hands to the proxy unchanged.
    // An entry can cover several kinds by joining their bits, as the two receiving kinds do below.
    typeWidget->addItem(tr("All"), TransactionFilterProxy::ALL_KINDS);
    typeWidget->addItem(tr("Received with"),
                        TransactionFilterProxy::kindBit(TransactionRecord::KindReceivedWithAddress) |
                            TransactionFilterProxy::kindBit(TransactionRecord::KindReceivedFromOther));
    typeWidget->addItem(tr("Sent to"), TransactionFilterProxy::kindBit(TransactionRecord::KindSentToAddress) |
                                           TransactionFilterProxy::kindBit(TransactionRecord::KindSentToOther));
    typeWidget->addItem(tr("To yourself"), TransactionFilterProxy::kindBit(TransactionRecord::KindPaymentToSelf));
    typeWidget->addItem(tr("Mined"), TransactionFilterProxy::kindBit(TransactionRecord::KindGenerated));
    typeWidget->addItem(tr("Other"), TransactionFilterProxy::kindBit(TransactionRecord::KindOther));
    typeWidget->setItemDelegate(new QStyledItemDelegate(typeWidget));
    hlayout->addWidget(typeWidget);

    addressWidget = new QLineEdit(this);
    addressWidget->setPlaceholderText(tr("Enter address or label to search"));
    hlayout->addWidget(addressWidget);

    amountWidget = new QLineEdit(this);
    amountWidget->setPlaceholderText(tr("Min amount"));
    amountWidget->setFixedWidth(100);
    // Limits typing to numbers from 0 with at most 8 decimals. A validator still lets unfinished
    // text stand in the field and textChanged reports it, so changedAmount has to cope with text
    // that does not parse.
    amountWidget->setValidator(new QDoubleValidator(0, 1e20, 8, this));
    hlayout->addWidget(amountWidget);

    QVBoxLayout* vlayout = new QVBoxLayout(this);
    vlayout->setContentsMargins(0, 0, 0, 0);
    vlayout->setSpacing(0);

    QTableView* view = new QTableView(this);
    vlayout->addLayout(hlayout);
    // The frame is created without a parent; adding it to this layout makes the page its owner.
    vlayout->addWidget(createDateRangeWidget());
    vlayout->addWidget(view);
    vlayout->setSpacing(0);
    // Lines the filters up with the columns above the scroll bar.
    const int width = view->verticalScrollBar()->sizeHint().width();
    hlayout->addSpacing(width);

    // A permanent scroll bar keeps the columns at one width whatever the number of rows, so the
    // spacing added to the filter row stays right.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab leaves the table for the next widget instead of walking through the cells.
    view->setTabKeyNavigation(false);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    transactionView = view;

    totalLabel = new QLabel(this);
    totalLabel->setObjectName("totalLabel");
    totalLabel->setText(tr("Total:"));
    totalLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    vlayout->addWidget(totalLabel);

    QAction* copyAddressAction = new QAction(tr("Copy address"), this);
    QAction* copyLabelAction = new QAction(tr("Copy label"), this);
    QAction* copyAmountAction = new QAction(tr("Copy amount"), this);
    QAction* copyTxIDAction = new QAction(tr("Copy transaction ID"), this);
    QAction* editLabelAction = new QAction(tr("Edit label"), this);
    QAction* showDetailsAction = new QAction(tr("Show transaction details"), this);
    QAction* showTotalAction = new QAction(tr("Show transaction total"), this);
    QAction* exportAction = new QAction(tr("Export all transactions"), this);
    QAction* broadcastAction = new QAction(tr("Broadcast this transaction"), this);

    contextMenu = new QMenu(this);
    contextMenu->addAction(copyAddressAction);
    contextMenu->addAction(copyLabelAction);
    contextMenu->addAction(copyAmountAction);
    contextMenu->addAction(copyTxIDAction);
    contextMenu->addAction(editLabelAction);
    contextMenu->addAction(showDetailsAction);
    contextMenu->addSeparator();
    contextMenu->addAction(showTotalAction);
    contextMenu->addAction(exportAction);
    contextMenu->addAction(broadcastAction);

    // The activated signal comes only from the user's choice, not from setting the index in code,
    // and it comes even when the same entry is picked again. Picking "Today" again after midnight
    // therefore moves the range to the new day.
    connect(dateWidget, QOverload<int>::of(&QComboBox::activated), this, &TransactionView::chooseDate);
    connect(typeWidget, QOverload<int>::of(&QComboBox::activated), this, &TransactionView::chooseType);
    connect(addressWidget, &QLineEdit::textChanged, this, &TransactionView::changedPrefix);
    connect(amountWidget, &QLineEdit::textChanged, this, &TransactionView::changedAmount);

    // The index passed on here belongs to the proxy, not to the transaction table model; a
    // receiver that needs the source row must map it.
    connect(view, &QTableView::doubleClicked, this, &TransactionView::doubleClicked);
    connect(view, &QWidget::customContextMenuRequested, this, &TransactionView::contextualMenu);

    connect(copyAddressAction, &QAction::triggered, this, &TransactionView::copyAddress);
    connect(copyLabelAction, &QAction::triggered, this, &TransactionView::copyLabel);
    connect(copyAmountAction, &QAction::triggered, this, &TransactionView::copyAmount);
    connect(copyTxIDAction, &QAction::triggered, this, &TransactionView::copyTxID);
    connect(editLabelAction, &QAction::triggered, this, &TransactionView::editLabel);
    connect(showDetailsAction, &QAction::triggered, this, &TransactionView::showDetails);
    connect(showTotalAction, &QAction::triggered, this, &TransactionView::showTotal);
    connect(exportAction, &QAction::triggered, this, &TransactionView::exportClicked);
    connect(broadcastAction, &QAction::triggered, this, &TransactionView::broadcastClicked);
}

// Puts the filter proxy between the wallet's transaction table and the view, then sets up sorting,
// columns and the automatic total. With a null model, or one without a transaction table, it only
// stores the pointer.
void TransactionView::setModel(WalletModel* model)
{
    this->model = model;
    if (!model || !model->getTransactionTableModel())
        return;

    transactionProxyModel = new TransactionFilterProxy(this);
    transactionProxyModel->setSourceModel(model->getTransactionTableModel());
    // Rows are filtered and sorted again as the source changes, so a transaction that arrives or
    // changes later takes its proper place without a call from here.
    transactionProxyModel->setDynamicSortFilter(true);
    transactionProxyModel->setSortCaseSensitivity(Qt::CaseInsensitive);
    transactionProxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Sorting compares the values of the edit role rather than the displayed texts.
    transactionProxyModel->setSortRole(Qt::EditRole);

    // The view gets its selection model with this call, which is why selectedRow checks for a
    // missing one. The header sections resized below also exist only once a model is set.
    transactionView->setModel(transactionProxyModel);
    transactionView->setSelectionBehavior(QAbstractItemView::SelectRows);
    transactionView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    transactionView->setSortingEnabled(true);
    // Newest transactions come first until the user clicks another header.
    transactionView->sortByColumn(TransactionTableModel::DateColumn, Qt::DescendingOrder);
    transactionView->verticalHeader()->hide();

    // The style's minimum would keep the status column wider than its icon.
    transactionView->horizontalHeader()->setMinimumSectionSize(23);
    transactionView->horizontalHeader()->resizeSection(TransactionTableModel::StatusColumn, 23);
    transactionView->horizontalHeader()->resizeSection(TransactionTableModel::DateColumn, 120);
    transactionView->horizontalHeader()->resizeSection(TransactionTableModel::TypeColumn, 120);
    // The address column takes the width the fixed columns leave, as the address field does in the
    // filter row.
    transactionView->horizontalHeader()->setSectionResizeMode(TransactionTableModel::AddressColumn, QHeaderView::Stretch);
    transactionView->horizontalHeader()->resizeSection(TransactionTableModel::AmountColumn, 100);

    // On a first start the rows arrive after the page got its model, and their status
    // changes with every block: the total follows, once per burst of changes.
    totalTimer = new QTimer(this);
    totalTimer->setSingleShot(true);
    totalTimer->setInterval(100);
    connect(totalTimer, &QTimer::timeout, this, &TransactionView::showTotal);
    connect(transactionProxyModel, &QAbstractItemModel::rowsInserted, this, &TransactionView::scheduleTotal);
    connect(transactionProxyModel, &QAbstractItemModel::rowsRemoved, this, &TransactionView::scheduleTotal);
    // A change of display unit also arrives this way, since the table model then announces its
    // amount column as changed; the total is thus written again in the new unit.
    connect(transactionProxyModel, &QAbstractItemModel::dataChanged, this, &TransactionView::scheduleTotal);
    connect(transactionProxyModel, &QAbstractItemModel::modelReset, this, &TransactionView::scheduleTotal);

    showTotal();
}

// Starts the timer only when it is not already running. Restarting it on every signal would put
// the total off for as long as changes kept coming; this way signals at 0, 40 and 90 ms give one
// sum at about 100 ms, and a later signal starts the next wait.
void TransactionView::scheduleTotal()
{
    if (totalTimer && !totalTimer->isActive())
        totalTimer->start();
}

// Sums again whenever the page appears. The table model refreshes a stale status only when its
// locks are free, so an earlier total may have been built on old statuses.
void TransactionView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    showTotal();
}

// Turns the chosen entry into a pair of date bounds for the proxy. The bounds are worked out once,
// at the moment of choice, and do not move on by themselves when the day changes.
void TransactionView::chooseDate(int idx)
{
    if (!transactionProxyModel)
        return;
    const QDate current = CurrentDate();
    // Hidden for every choice first; only the Range case shows it again.
    dateRangeWidget->setVisible(false);
    switch (dateWidget->itemData(idx).toInt()) {
    case All:
        transactionProxyModel->setDateRange(TransactionFilterProxy::MIN_DATE, TransactionFilterProxy::MAX_DATE);
        break;
    case Today:
        transactionProxyModel->setDateRange(StartOf(current), TransactionFilterProxy::MAX_DATE);
        break;
    case ThisWeek: {
        // Monday of the current week.
        const QDate startOfWeek = current.addDays(-(current.dayOfWeek() - 1));
        // dayOfWeek runs from 1 for Monday to 7 for Sunday, so a Thursday (4) goes back 3 days, a
        // Sunday 6 and a Monday none.
        transactionProxyModel->setDateRange(StartOf(startOfWeek), TransactionFilterProxy::MAX_DATE);
        break;
    }
    case ThisMonth:
        transactionProxyModel->setDateRange(StartOf(QDate(current.year(), current.month(), 1)),
                                            TransactionFilterProxy::MAX_DATE);
        break;
    case LastMonth:
        // Going back from the first of the month avoids days the previous month lacks, and January
        // leads to December of the year before. On 15 March the bounds are 1 February and 1 March,
        // both at 00:00.
        transactionProxyModel->setDateRange(StartOf(QDate(current.year(), current.month(), 1).addMonths(-1)),
                                            StartOf(QDate(current.year(), current.month(), 1)));
        break;
    case ThisYear:
        transactionProxyModel->setDateRange(StartOf(QDate(current.year(), 1, 1)), TransactionFilterProxy::MAX_DATE);
        break;
    case Range:
        dateRangeWidget->setVisible(true);
        // Applies the dates already in the two editors at once, without waiting for an edit.
        dateRangeChanged();
        break;
    }
    showTotal();
}

void TransactionView::chooseType(int idx)
{
    if (!transactionProxyModel)
        return;
    transactionProxyModel->setTypeFilter(typeWidget->itemData(idx).toUInt());
    showTotal();
}

void TransactionView::changedPrefix(const QString& prefix)
{
    if (!transactionProxyModel)
        return;
    transactionProxyModel->setAddressPrefix(prefix);
    showTotal();
}

// Reads the text in the current display unit and gives the proxy the resulting integer amount.
// Text that does not parse sets the minimum to 0, so a half-typed number does not leave the
// previous limit in force.
void TransactionView::changedAmount(const QString& amount)
{
    if (!transactionProxyModel)
        return;
    qint64 amount_parsed = 0;
    if (TovisanUnits::parse(model->getOptionsModel()->getDisplayUnit(), amount, &amount_parsed))
        transactionProxyModel->setMinAmount(amount_parsed);
    else
        transactionProxyModel->setMinAmount(0);
    showTotal();
}

void TransactionView::exportClicked()
{
    const QString filename = GUIUtil::getSaveFileName(this, tr("Export Transaction Data"), QString(),
                                                      tr("Comma separated file (*.csv)"), nullptr);
    // A null name means no file was chosen, so nothing is written.
    if (filename.isNull())
        return;

    CSVModelWriter writer(filename);
    // The rows the filters show, in the table's current order.
    writer.setModel(transactionProxyModel);
    // Column 0 serves for the custom roles because they give the same value in every column. The
    // type is the exception: its text comes from the edit role, which depends on the column, while
    // the custom role for it is only a number.
    writer.addColumn(tr("Confirmed"), 0, TransactionTableModel::CountsTowardBalanceRole);
    writer.addColumn(tr("Date"), 0, TransactionTableModel::DateTimeRole);
    writer.addColumn(tr("Type"), TransactionTableModel::TypeColumn, Qt::EditRole);
    writer.addColumn(tr("Label"), 0, TransactionTableModel::AddressLabelRole);
    writer.addColumn(tr("Address"), 0, TransactionTableModel::AddressTextRole);
    writer.addColumn(tr("Amount"), 0, TransactionTableModel::AmountTextRole);
    // The transaction's id as the node's commands know it; a row's ordinal is no part of it.
    writer.addColumn(tr("ID"), 0, TransactionTableModel::TxHashRole);

    if (!writer.write())
        QMessageBox::critical(this, tr("Error exporting"), tr("Could not write to file %1.").arg(filename),
                              QMessageBox::Abort, QMessageBox::Abort);
}

void TransactionView::contextualMenu(const QPoint& point)
{
    const QModelIndex index = transactionView->indexAt(point);
    // A click below the last row hits no index and opens no menu. The menu opens at the cursor
    // because the given point is relative to the table, not to the screen.
    if (index.isValid())
        contextMenu->exec(QCursor::pos());
}

// Gives one selected row as a proxy index, or an invalid index when nothing is selected or no
// model is set. Several rows can be selected at once; the first in the selection's own order is
// taken, which need not be the topmost.
QModelIndex TransactionView::selectedRow() const
{
    if (!transactionView->selectionModel())
        return QModelIndex();
    const QModelIndexList selection = transactionView->selectionModel()->selectedRows();
    return selection.isEmpty() ? QModelIndex() : selection.at(0);
}

void TransactionView::copyAddress()
{
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::AddressTextRole);
}

void TransactionView::copyLabel()
{
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::AddressLabelRole);
}

// Takes the amount text without the brackets the table may show around it.
void TransactionView::copyAmount()
{
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::AmountTextRole);
}

// Uses the plain hash, since the row's id text also carries "-" and a sub-index that are no part
// of the transaction's id.
void TransactionView::copyTxID()
{
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::TxHashRole);
}

// Opens the address dialog for the selected row's address: on the existing entry if the address
// book has one, otherwise as a new sending entry with the address filled in. Rows without an
// address are left alone.
void TransactionView::editLabel()
{
    const QModelIndex row = selectedRow();
    if (!row.isValid() || !model || !model->getAddressTableModel())
        return;
    AddressTableModel* addressBook = model->getAddressTableModel();
    // Copied out before a dialog opens. The dialog runs its own event loop, in which table rows
    // can change, and the row index is not used after that.
    const QString address = row.data(TransactionTableModel::AddressTextRole).toString();
    if (address.isEmpty())
        return;
    const int idx = addressBook->lookupAddress(address);
    if (idx != -1) {
        // The entry's type decides the dialog's mode: a receiving entry is edited as such, and any
        // other type as a sending one.
        const QString type = addressBook->index(idx, 0).data(AddressTableModel::EntryTypeRole).toString();
        EditAddressDialog dlg(type == AddressTableModel::Receive ? EditAddressDialog::EditReceiving
                                                                 : EditAddressDialog::EditSending,
                              this);
        dlg.setModel(addressBook);
        dlg.loadRow(idx);
        dlg.exec();
    } else {
        EditAddressDialog dlg(EditAddressDialog::NewSending, this);
        dlg.setModel(addressBook);
        dlg.setAddress(address);
        dlg.exec();
    }
}

void TransactionView::showDetails()
{
    const QModelIndex row = selectedRow();
    if (!row.isValid())
        return;
    TransactionDescDialog dlg(row);
    dlg.exec();
}

void TransactionView::broadcastClicked()
{
    const QModelIndex row = selectedRow();
    if (!row.isValid())
        return;
    SendRawDialog dlg(row.data(TransactionTableModel::TxIdTextRole).toString(), QString(), this);
    dlg.exec();
}

// Adds up the rows the filters let through, counting only those whose status is exactly confirmed.
// The sum is over signed integer amounts, so confirmed rows of 500 and -200 beside an unconfirmed
// 50 give 300. It visits every visible row on the GUI thread, which is why model signals go
// through the timer instead of calling it directly.
void TransactionView::showTotal()
{
    if (!model || !transactionProxyModel)
        return;
    // Read on each call, so the text follows the current display unit; the sum itself does not
    // depend on it.
    const int unit = model->getOptionsModel()->getDisplayUnit();
    qint64 total = 0;
    const int rows = transactionProxyModel->rowCount();
    for (int i = 0; i < rows; ++i) {
        const QModelIndex cell = transactionProxyModel->index(i, TransactionTableModel::AmountColumn);
        if (cell.data(TransactionTableModel::StatusCodeRole).toInt() != TransactionRecordStatus::StatusConfirmed)
            continue;
        total += cell.data(TransactionTableModel::AmountValueRole).toLongLong();
    }
    totalLabel->setText(tr("Date:") + dateWidget->currentText() + " " + tr("Type:") + typeWidget->currentText() + " " +
                        tr("Total of confirmed rows:") + TovisanUnits::format(unit, total) + " " +
                        TovisanUnits::name(unit));
}

// Builds the frame with the two date editors that the Range entry reveals. It sets the members
// dateRangeWidget, dateFrom and dateTo as well as returning the frame for the caller's layout.
QWidget* TransactionView::createDateRangeWidget()
{
    dateRangeWidget = new QFrame();
    dateRangeWidget->setObjectName("dateRangeWidget");
    dateRangeWidget->setFrameStyle(QFrame::Box | QFrame::Raised);
    dateRangeWidget->setContentsMargins(1, 1, 1, 1);
    QHBoxLayout* layout = new QHBoxLayout(dateRangeWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(23);
    layout->addWidget(new QLabel(tr("Range:")));

    const QDate current = CurrentDate();
    dateFrom = new QDateTimeEdit(this);
    dateFrom->setDisplayFormat("dd/MM/yy");
    dateFrom->setCalendarPopup(true);
    dateFrom->setMinimumWidth(100);
    dateFrom->setDate(current.addDays(-7));
    // Adding the editor to the frame's layout makes the frame its parent, so hiding the frame
    // hides both editors too.
    layout->addWidget(dateFrom);
    layout->addWidget(new QLabel(tr("to")));

    dateTo = new QDateTimeEdit(this);
    dateTo->setDisplayFormat("dd/MM/yy");
    dateTo->setCalendarPopup(true);
    dateTo->setMinimumWidth(100);
    dateTo->setDate(current);
    layout->addWidget(dateTo);
    layout->addStretch();

    // Hidden explicitly, so that it stays hidden when the page itself is shown.
    dateRangeWidget->setVisible(false);

    // Connected after the starting dates are set, so filling in the last seven days does not
    // trigger a filter change.
    connect(dateFrom, &QDateTimeEdit::dateChanged, this, &TransactionView::dateRangeChanged);
    connect(dateTo, &QDateTimeEdit::dateChanged, this, &TransactionView::dateRangeChanged);

    return dateRangeWidget;
}

// Runs on every edit of either date and when Range is chosen. With 3 May to 5 May in the editors,
// the bounds are 3 May 00:00 and 6 May 00:00.
void TransactionView::dateRangeChanged()
{
    if (!transactionProxyModel)
        return;
    // To the day after the end date at 00:00, so that the whole end day counts.
    transactionProxyModel->setDateRange(StartOf(dateFrom->date()), StartOf(dateTo->date().addDays(1)));
    showTotal();
}

// Takes an index of the transaction table model, not of the proxy, then scrolls to that row, makes
// it current and gives the table the keyboard focus.
void TransactionView::focusTransaction(const QModelIndex& idx)
{
    if (!transactionProxyModel)
        return;
    // A row that the filters hide has no counterpart in the proxy and maps to an invalid index, so
    // there is no row to scroll to; the filters are not changed to reveal it.
    const QModelIndex targetIdx = transactionProxyModel->mapFromSource(idx);
    transactionView->scrollTo(targetIdx);
    transactionView->setCurrentIndex(targetIdx);
    transactionView->setFocus();
}
