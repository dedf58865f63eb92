/*
 * Filters a wallet's transaction table and sums the confirmed rows that pass into three small
 * tables: per address text, per type text and overall. Each filter slot writes its value into the
 * proxy and calls showTotal, which reads the proxy row by row, refills the three summary models
 * and ends by aligning their columns. Changes in the wallet's table come in through the proxy's
 * signals and a short timer instead. The slots do nothing until setTransactionModel has made the
 * proxy, which happens once per page. The CSV export writes the address summary as the last
 * rebuild left it.
 */
#include "transactionreport.h"

#include "csvmodelwriter.h"
#include "guiutil.h"
#include "optionsmodel.h"
#include "tovisanunits.h"
#include "transactionfilterproxy.h"
#include "transactionrecord.h"
#include "transactiontablemodel.h"
#include "walletmodel.h"

#include "ui_interface.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleValidator>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The three summaries share this column count: label, date choice, type choice, amount, number of
// payments. The loops over it use item() without a null check, so fillSummary has to set an item
// in each of these columns.
const int COLUMNS = 5;

// Runs once per table. Later rebuilds clear and refill the same model instead of setting a new
// one, so the selection model that setModel creates here, and the connection made to it, stay in
// place.
void SetUpSummaryView(QTableView* view, QStandardItemModel* model)
{
    view->setModel(model);
    view->setAlternatingRowColors(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    view->setShowGrid(false);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // An address is cut at its end, where a wider window shows the rest.
    view->setTextElideMode(Qt::ElideRight);
}

// The groups of one summary in the order of their first row; the index only speeds up
// finding a text's group (exact, case-sensitive).
struct Groups {
    // Position i in keys, sums and counts belongs to the same group, and index maps a text to that
    // i. Adding ("A", 5), ("B", 2), ("A", -3) gives keys A, B, sums 2, 2 and counts 2, 1.
    QList<QString> keys;
    QVector<qint64> sums;
    QVector<double> counts;
    QHash<QString, int> index;

    void add(const QString& key, qint64 amount)
    {
        QHash<QString, int>::const_iterator it = index.constFind(key);
        if (it == index.constEnd()) {
            // The size before the append is the position the new key is about to take, so this
            // line has to come before keys.append.
            index.insert(key, keys.size());
            keys.append(key);
            sums.append(amount);
            counts.append(1);
        } else {
            sums[it.value()] += amount;
            counts[it.value()] += 1;
        }
    }
};

} // namespace

// Builds all widgets and connects the filters while there is no model yet; the summary models and
// their connections follow in setTransactionModel.
TransactionReport::TransactionReport(QWidget* parent) : QWidget(parent)
{
    QHBoxLayout* hlayout = new QHBoxLayout();
    hlayout->setContentsMargins(0, 0, 0, 0);
    hlayout->setSpacing(0);
    hlayout->addSpacing(23);

    dateWidget = new QComboBox(this);
    dateWidget->setObjectName("dateWidget");
    dateWidget->setFixedWidth(120);
    // chooseDate reads the item data, not the position or the translated text, so entries can be
    // reordered or reworded without touching dateRange.
    dateWidget->addItem(tr("All"), All);
    dateWidget->addItem(tr("Today"), Today);
    dateWidget->addItem(tr("Yesterday"), Yesterday);
    dateWidget->addItem(tr("This week"), ThisWeek);
    dateWidget->addItem(tr("Last week"), LastWeek);
    dateWidget->addItem(tr("This month"), ThisMonth);
    dateWidget->addItem(tr("Last month"), LastMonth);
    dateWidget->addItem(tr("This year"), ThisYear);
    dateWidget->addItem(tr("Range..."), Range);
    dateWidget->setItemDelegate(new QStyledItemDelegate(dateWidget));
    hlayout->addWidget(dateWidget);

    typeWidget = new QComboBox(this);
    typeWidget->setObjectName("typeWidget");
    typeWidget->setFixedWidth(120);
    // The item data is a bit mask of record kinds that chooseType hands to the proxy. An entry can
    // cover several kinds by joining their bits, as the next two do with the address and the other
    // variant of a direction.
    typeWidget->addItem(tr("All"), TransactionFilterProxy::ALL_KINDS);
    typeWidget->addItem(tr("Received with"), TransactionFilterProxy::kindBit(TransactionRecord::KindReceivedWithAddress) |
                                                 TransactionFilterProxy::kindBit(TransactionRecord::KindReceivedFromOther));
    typeWidget->addItem(tr("Sent to"), TransactionFilterProxy::kindBit(TransactionRecord::KindSentToAddress) |
                                           TransactionFilterProxy::kindBit(TransactionRecord::KindSentToOther));
    typeWidget->addItem(tr("To yourself"), TransactionFilterProxy::kindBit(TransactionRecord::KindPaymentToSelf));
    typeWidget->addItem(tr("Mined"), TransactionFilterProxy::kindBit(TransactionRecord::KindGenerated));
    typeWidget->addItem(tr("Other"), TransactionFilterProxy::kindBit(TransactionRecord::KindOther));
    typeWidget->setItemDelegate(new QStyledItemDelegate(typeWidget));
    hlayout->addWidget(typeWidget);

    addressWidget = new QLineEdit(this);
    addressWidget->setObjectName("addressWidget");
    addressWidget->setPlaceholderText(tr("Enter address or label to search"));
    hlayout->addWidget(addressWidget);

    amountWidget = new QLineEdit(this);
    amountWidget->setObjectName("amountWidget");
    amountWidget->setPlaceholderText(tr("Min amount"));
    amountWidget->setFixedWidth(100);
    // Accepts 0 to 1e20 with up to 8 decimals. A validator still lets unfinished input stand in
    // the field, and textChanged fires for it, so changedAmount must cope with text that is not
    // yet a number.
    amountWidget->setValidator(new QDoubleValidator(0, 1e20, 8, this));
    hlayout->addWidget(amountWidget);

    mainView = new QTableView(this);
    mainView->setObjectName("mainTable");
    typeView = new QTableView(this);
    typeView->setObjectName("typeTable");
    typeView->setFixedHeight(120);
    totalView = new QTableView(this);
    totalView->setObjectName("totalTable");
    // One whole row, in the font of the other tables (made bold).
    QFont totalFont = totalView->font();
    totalFont.setBold(true);
    totalView->setFont(totalFont);
    totalView->verticalHeader()->setDefaultSectionSize(QFontMetrics(totalFont).height() + 10);
    // Exactly one row plus the frame above and below: a font height of 16 gives a row of 26, and
    // with a frame width of 1 the table is 28 high.
    totalView->setFixedHeight(totalView->verticalHeader()->defaultSectionSize() + 2 * totalView->frameWidth());
    totalView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Lines the filters up with the columns of the table below.
    hlayout->addSpacing(mainView->verticalScrollBar()->sizeHint().width());

    // Created on the page itself, so the widgets added below become its children, including the
    // date range frame, which is made without a parent.
    QVBoxLayout* vlayout = new QVBoxLayout(this);
    vlayout->setContentsMargins(0, 0, 0, 0);
    vlayout->setSpacing(0);
    vlayout->addLayout(hlayout);
    vlayout->addWidget(createDateRangeWidget());
    vlayout->addWidget(mainView);
    vlayout->addWidget(typeView);
    // The total table has no scroll bar: a spacing of its width keeps the columns under
    // those of the two tables above.
    QHBoxLayout* totalRow = new QHBoxLayout();
    totalRow->setContentsMargins(0, 0, 0, 0);
    totalRow->setSpacing(0);
    totalRow->addWidget(totalView);
    totalRow->addSpacing(mainView->verticalScrollBar()->sizeHint().width());
    vlayout->addLayout(totalRow);

    // Both bars are permanently visible so that their width does not depend on the number of rows.
    // Were one to appear only when needed, the stretched first column would differ between the
    // tables and the other columns would shift out of line.
    mainView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    typeView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mainView->setTabKeyNavigation(false);

    // activated fires for a choice made by the user, not for an index set by code. Code that
    // changes a box itself has to call the slot as well.
    connect(dateWidget, QOverload<int>::of(&QComboBox::activated), this, &TransactionReport::chooseDate);
    connect(typeWidget, QOverload<int>::of(&QComboBox::activated), this, &TransactionReport::chooseType);
    connect(addressWidget, &QLineEdit::textChanged, this, &TransactionReport::changedPrefix);
    connect(amountWidget, &QLineEdit::textChanged, this, &TransactionReport::changedAmount);
}

// Makes the frame with the two custom dates, preset to the last seven days up to today. It stays
// hidden until chooseDate meets the Range entry.
QWidget* TransactionReport::createDateRangeWidget()
{
    dateRangeWidget = new QFrame();
    dateRangeWidget->setObjectName("dateRangeWidget");
    dateRangeWidget->setFrameStyle(QFrame::Box | QFrame::Raised);
    dateRangeWidget->setContentsMargins(1, 1, 1, 1);
    QHBoxLayout* layout = new QHBoxLayout(dateRangeWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(23);
    layout->addWidget(new QLabel(tr("Range:")));

    dateFrom = new QDateTimeEdit(this);
    dateFrom->setObjectName("dateFrom");
    dateFrom->setDisplayFormat("dd/MM/yy");
    dateFrom->setCalendarPopup(true);
    dateFrom->setMinimumWidth(100);
    dateFrom->setDate(QDate::currentDate().addDays(-7));
    layout->addWidget(dateFrom);
    layout->addWidget(new QLabel(tr("to")));

    dateTo = new QDateTimeEdit(this);
    dateTo->setObjectName("dateTo");
    dateTo->setDisplayFormat("dd/MM/yy");
    dateTo->setCalendarPopup(true);
    dateTo->setMinimumWidth(100);
    dateTo->setDate(QDate::currentDate());
    layout->addWidget(dateTo);
    layout->addStretch();

    dateRangeWidget->setVisible(false);
    // Connected after the preset dates are in, so setting those does not count as a change by the
    // user.
    connect(dateFrom, &QDateTimeEdit::dateChanged, this, &TransactionReport::dateRangeChanged);
    connect(dateTo, &QDateTimeEdit::dateChanged, this, &TransactionReport::dateRangeChanged);
    return dateRangeWidget;
}

void TransactionReport::setModel(WalletModel* model)
{
    if (!model)
        return;
    setTransactionModel(model->getTransactionTableModel(), model->getOptionsModel());
}

// Takes effect once: the proxy doubles as the mark that the page is set up, so a second call, even
// with another table, changes nothing. A null options model is allowed and leaves amounts in the
// fallback unit.
void TransactionReport::setTransactionModel(QAbstractItemModel* transactions, OptionsModel* options)
{
    if (!transactions || transactionProxyModel)
        return;
    transactionModel = transactions;
    optionsModel = options;

    transactionProxyModel = new TransactionFilterProxy(this);
    // The proxy is told to let inactive rows through; showTotal makes its own choice by status and
    // counts confirmed rows alone.
    transactionProxyModel->setShowInactive(true);
    transactionProxyModel->setSourceModel(transactions);
    transactionProxyModel->setDynamicSortFilter(true);
    transactionProxyModel->setSortCaseSensitivity(Qt::CaseInsensitive);
    transactionProxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    transactionProxyModel->setSortRole(Qt::EditRole);

    addressModel = new QStandardItemModel(this);
    addressModel->setSortRole(Qt::EditRole);
    typeModel = new QStandardItemModel(this);
    totalModel = new QStandardItemModel(this);

    SetUpSummaryView(mainView, addressModel);
    mainView->setSortingEnabled(true);
    mainView->sortByColumn(0, Qt::DescendingOrder);
    SetUpSummaryView(typeView, typeModel);
    typeView->horizontalHeader()->hide();
    SetUpSummaryView(totalView, totalModel);
    totalView->horizontalHeader()->hide();

    // Must follow SetUpSummaryView, because a view gets its selection model together with its
    // model.
    connect(mainView->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TransactionReport::showTotal);

    // On a first start the rows arrive after the page got its model, and they confirm
    // block by block.
    totalTimer = new QTimer(this);
    totalTimer->setSingleShot(true);
    totalTimer->setInterval(100);
    connect(totalTimer, &QTimer::timeout, this, &TransactionReport::showTotal);
    // The proxy's signals are used, not the source's, so rows the filters hide cause no rebuild
    // when they change. A new display unit also arrives this way, as the transaction table answers
    // it with dataChanged on its amounts.
    connect(transactionProxyModel, &QAbstractItemModel::rowsInserted, this, &TransactionReport::scheduleTotal);
    connect(transactionProxyModel, &QAbstractItemModel::rowsRemoved, this, &TransactionReport::scheduleTotal);
    connect(transactionProxyModel, &QAbstractItemModel::dataChanged, this, &TransactionReport::scheduleTotal);
    connect(transactionProxyModel, &QAbstractItemModel::modelReset, this, &TransactionReport::scheduleTotal);
    showTotal();
}

void TransactionReport::scheduleTotal()
{
    // A running timer is not restarted. Changes within 100 ms of the first share one rebuild, and
    // a steady stream of them still gets its totals regularly instead of pushing the rebuild ever
    // further back.
    if (totalTimer && !totalTimer->isActive())
        totalTimer->start();
}

void TransactionReport::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    showTotal();
}

// Depends on nothing but its arguments, so any day can be tried. The choices that reach up to now
// end at MAX_DATE rather than at this moment, which also keeps rows dated slightly ahead of the
// local clock.
bool TransactionReport::dateRange(int choice, const QDate& today, QDateTime& from, QDateTime& to)
{
    // dayOfWeek runs from 1 for Monday to 7 for Sunday: on a Wednesday this is today minus 2, on a
    // Monday today itself.
    const QDate monday = today.addDays(1 - today.dayOfWeek());
    const QDate firstOfMonth(today.year(), today.month(), 1);
    switch (choice) {
    case All:
        from = TransactionFilterProxy::MIN_DATE;
        to = TransactionFilterProxy::MAX_DATE;
        return true;
    case Today:
        from = StartOf(today);
        to = TransactionFilterProxy::MAX_DATE;
        return true;
    case Yesterday:
        from = StartOf(today.addDays(-1));
        to = StartOf(today);
        return true;
    case ThisWeek:
        from = StartOf(monday);
        to = TransactionFilterProxy::MAX_DATE;
        return true;
    case LastWeek:
        // The Monday one week before monday: on a Wednesday 3 + 6 = 9 days back, on a Sunday 13.
        from = StartOf(today.addDays(-today.dayOfWeek() - 6));
        to = StartOf(monday);
        return true;
    case ThisMonth:
        from = StartOf(firstOfMonth);
        to = TransactionFilterProxy::MAX_DATE;
        return true;
    case LastMonth:
        // addMonths crosses the year by itself: from 1 January it gives 1 December of the year
        // before.
        from = StartOf(firstOfMonth.addMonths(-1));
        to = StartOf(firstOfMonth);
        return true;
    case ThisYear:
        from = StartOf(QDate(today.year(), 1, 1));
        to = TransactionFilterProxy::MAX_DATE;
        return true;
    default:
        return false;
    }
}

// Hides the custom range first, so each choice other than Range leaves it hidden.
void TransactionReport::chooseDate(int idx)
{
    if (!transactionProxyModel)
        return;
    dateRangeWidget->setVisible(false);
    const int choice = dateWidget->itemData(idx).toInt();
    QDateTime from, to;
    // dateRange returns false for Range, whose dates come from the two editors; an unknown value
    // changes no filter.
    if (dateRange(choice, QDate::currentDate(), from, to)) {
        transactionProxyModel->setDateRange(from, to);
    } else if (choice == Range) {
        dateRangeWidget->setVisible(true);
        dateRangeChanged();
    }
    showTotal();
}

void TransactionReport::chooseType(int idx)
{
    if (!transactionProxyModel)
        return;
    transactionProxyModel->setTypeFilter(typeWidget->itemData(idx).toUInt());
    showTotal();
}

void TransactionReport::changedPrefix(const QString& prefix)
{
    if (!transactionProxyModel)
        return;
    transactionProxyModel->setAddressPrefix(prefix);
    showTotal();
}

void TransactionReport::changedAmount(const QString& amount)
{
    if (!transactionProxyModel)
        return;
    // Text that does not parse, such as a half-typed number, counts as a minimum of 0 instead of
    // keeping the previous one. The text is read in the display unit, the same unit the amounts
    // are shown in.
    qint64 amountParsed = 0;
    const int unit = optionsModel ? optionsModel->getDisplayUnit() : TovisanUnits::QNL;
    if (!TovisanUnits::parse(unit, amount, &amountParsed))
        amountParsed = 0;
    transactionProxyModel->setMinAmount(amountParsed);
    showTotal();
}

// Reads both editors each time, whichever of them changed. With 3 March and 5 March chosen the
// range runs from 3 March 00:00 to 6 March 00:00.
void TransactionReport::dateRangeChanged()
{
    if (!transactionProxyModel)
        return;
    // The whole end day counts.
    transactionProxyModel->setDateRange(StartOf(dateFrom->date()), StartOf(dateTo->date().addDays(1)));
    showTotal();
}

// Replaces the whole content of one summary with a row per key; the three lists must be equally
// long. The date and type cells repeat the current text of the filter boxes, so the rows, and the
// CSV made from them, say which choice they were computed under.
void TransactionReport::fillSummary(QStandardItemModel* model, QTableView* view, const QList<QString>& keys,
                                    const QVector<qint64>& sums, const QVector<double>& counts, int unit)
{
    // clear removes the columns and headers along with the rows, so the labels are set anew on
    // every call. They also create the five columns, which must exist before the resize mode of
    // section 0 is set.
    model->clear();
    model->setRowCount(keys.size());
    model->setSortRole(Qt::EditRole);
    model->setHorizontalHeaderLabels({tr("AddressLabel"), tr("DateRange"), tr("Type"), tr("Payment amount"),
                                      tr("Number of payments")});
    view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    const QString dateCaption = dateWidget->currentText();
    const QString typeCaption = typeWidget->currentText();
    for (int row = 0; row < keys.size(); row++) {
        model->setItem(row, 0, new QStandardItem(keys[row]));
        model->setItem(row, 1, new QStandardItem(dateCaption));
        model->setItem(row, 2, new QStandardItem(typeCaption));
        model->setItem(row, 3, new QStandardItem(TovisanUnits::format(unit, sums[row], false)));
        // As a general-format number of six significant digits: 1000000 shows as 1e+06.
        model->setItem(row, 4, new QStandardItem(QString::number(counts[row], 'g', 6)));
    }
}

// Rebuilds all three summaries from scratch in one walk over the filtered rows. Nothing is carried
// over from the previous run, so it can be called at any time and as often as needed.
void TransactionReport::showTotal()
{
    // Rebuilding the address summary drops its selection, which must not start another
    // round.
    if (!transactionProxyModel || fInShowTotal)
        return;
    fInShowTotal = true;
    const int unit = optionsModel ? optionsModel->getDisplayUnit() : TovisanUnits::QNL;

    Groups addresses, types;
    qint64 nTotal = 0;
    int nCount = 0;
    const int rows = transactionProxyModel->rowCount();
    for (int row = 0; row < rows; row++) {
        // Asking the proxy for a row makes the transaction table build an index, and that is where
        // it refreshes the row's status. The test below therefore sees the status as of the
        // current pass.
        const QModelIndex index = transactionProxyModel->index(row, 0);
        if (index.data(TransactionTableModel::StatusCodeRole).toInt() != TransactionRecordStatus::StatusConfirmed)
            continue;
        // The raw signed amount is summed and the unit applied only in fillSummary. Outgoing rows
        // subtract, so a group's sum is a net amount and can be negative.
        const qint64 amount =
            transactionProxyModel->index(row, TransactionTableModel::AmountColumn).data(TransactionTableModel::AmountValueRole).toLongLong();
        // Groups form by the displayed text, not by the address behind it: two addresses with the
        // same label end up in one row.
        const QString address = transactionProxyModel->index(row, TransactionTableModel::AddressColumn).data(Qt::DisplayRole).toString();
        const QString type = transactionProxyModel->index(row, TransactionTableModel::TypeColumn).data(Qt::DisplayRole).toString();
        nTotal += amount;
        nCount++;
        addresses.add(address, amount);
        types.add(type, amount);
    }

    fillSummary(addressModel, mainView, addresses.keys, addresses.sums, addresses.counts, unit);

    fillSummary(typeModel, typeView, types.keys, types.sums, types.counts, unit);
    for (int row = 0; row < typeModel->rowCount(); row++)
        for (int column = 0; column < COLUMNS; column++)
            typeModel->item(row, column)->setTextAlignment(Qt::AlignCenter);
    typeView->horizontalHeader()->hide();

    // A single group, so the total row is there even when no transaction passes. The count of 0 is
    // a placeholder that the next line overwrites with nCount as a plain integer, avoiding the
    // six-digit format: 1000000 stays 1000000.
    fillSummary(totalModel, totalView, {tr("Total")}, {nTotal}, {0}, unit);
    totalModel->item(0, 4)->setText(QString::number(nCount));
    for (int column = 0; column < COLUMNS; column++)
        totalModel->item(0, column)->setTextAlignment(Qt::AlignCenter);
    totalView->horizontalHeader()->hide();
    // Comes after all three fills, since the widths depend on the texts of every table.
    alignColumns();
    fInShowTotal = false;
}

void TransactionReport::alignColumns()
{
    const QFontMetrics cellMetrics(mainView->font());
    const QFontMetrics boldMetrics(totalView->font());
    const QFontMetrics headerMetrics(mainView->horizontalHeader()->font());
    // Room for the cell's margins and, in the header, the sort indicator.
    const int cellPadding = 16;
    const int headerPadding = 28;
    for (int column = 1; column < COLUMNS; column++) {
        // Only the main table shows its header, so its labels alone are measured. A label 90 wide
        // asks for 118 and a cell text 110 wide for 126, so that column becomes 126.
        int width = headerMetrics.horizontalAdvance(addressModel->headerData(column, Qt::Horizontal).toString()) +
                    headerPadding;
        for (QStandardItemModel* model : {addressModel, typeModel})
            for (int row = 0; row < model->rowCount(); row++)
                width = std::max(width, cellMetrics.horizontalAdvance(model->item(row, column)->text()) + cellPadding);
        // Measured with the bold metrics because the total row is drawn bold; the plain ones could
        // come out too narrow and cut its text.
        for (int row = 0; row < totalModel->rowCount(); row++)
            width = std::max(width, boldMetrics.horizontalAdvance(totalModel->item(row, column)->text()) + cellPadding);
        // Fixed also keeps the user from dragging a column in one table out of line with the other
        // two.
        for (QTableView* view : {mainView, typeView, totalView}) {
            view->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Fixed);
            view->setColumnWidth(column, width);
        }
    }
    for (QTableView* view : {mainView, typeView, totalView})
        view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
}

void TransactionReport::exportClicked()
{
    // Before setModel there is no summary to write.
    if (!addressModel)
        return;
    const QString filename =
        GUIUtil::getSaveFileName(this, tr("Export Transaction Report"), QString(), tr("Comma separated file (*.csv)"), nullptr);
    // A null name means that the dialog was cancelled, so no file is written and no message sent.
    if (filename.isNull())
        return;
    exportTo(filename);
}

void TransactionReport::exportTo(const QString& filename)
{
    if (!addressModel)
        return;
    // The export reads the summary, not the wallet: it contains the filtered groups with amounts
    // already formatted in the display unit. Display and edit role of a standard item hold the
    // same value, so the mix of roles below makes no difference to the text.
    CSVModelWriter writer(filename);
    writer.setModel(addressModel);
    writer.addColumn(tr("AddressLabel"), 0, Qt::DisplayRole);
    writer.addColumn(tr("DateRange"), 1, Qt::DisplayRole);
    writer.addColumn(tr("Type"), 2, Qt::EditRole);
    writer.addColumn(tr("Payment amount"), 3, Qt::EditRole);
    writer.addColumn(tr("Number of payments"), 4, Qt::EditRole);

    if (!writer.write()) {
        Q_EMIT message(tr("Exporting Failed"), tr("There was an error trying to save the transaction history to %1.").arg(filename),
                       CClientUIInterface::MSGBOX_ERROR);
    } else {
        Q_EMIT message(tr("Exporting Successful"), tr("The transaction history was successfully saved to %1.").arg(filename),
                       CClientUIInterface::MSGBOX_INFORMATION);
    }
}
