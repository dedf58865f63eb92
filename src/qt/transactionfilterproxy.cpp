/*
 * Decides row by row which transactions the attached views see, and how many. Each setter stores
 * its criterion and, except for the row limit, has the base class run the filter again, which
 * calls back into filterAcceptsRow. A row must pass every test; the search text may match either
 * the address or the label.
 */
#include "transactionfilterproxy.h"

#include "transactionrecord.h"
#include "transactiontablemodel.h"

#include <algorithm>
#include <cstdlib>

const QDateTime TransactionFilterProxy::MIN_DATE = QDateTime::fromTime_t(0);
const QDateTime TransactionFilterProxy::MAX_DATE = QDateTime::fromTime_t(0xFFFFFFFF);

QDateTime StartOf(const QDate& date)
{
    return QDateTime(date, QTime(0, 0));
}

TransactionFilterProxy::TransactionFilterProxy(QObject* parent)
    : QSortFilterProxyModel(parent), fromTime(MIN_DATE), toTime(MAX_DATE), fromMSecs(MIN_DATE.toMSecsSinceEpoch()),
      toMSecs(MAX_DATE.toMSecsSinceEpoch()), kindMask(ALL_KINDS), minimumAmount(0),
      rowLimit(-1), showInactiveRows(true), fullDateRange(true)
{
}

bool TransactionFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    // Reading through the table refreshes a stale status when the core's locks are free.
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);

    // The cheap tests first; the label (an address decoded and looked up in the book) is
    // read only when the address text itself does not match.
    const int status = index.data(TransactionTableModel::StatusCodeRole).toInt();
    if (!showInactiveRows && (status == TransactionRecordStatus::StatusConflicted || status == TransactionRecordStatus::StatusNotAccepted))
        return false;
    // The mask holds one bit per kind: kind 4 tests 1 << 4 = 16, so a mask of 48 shows kinds 4 and
    // 5.
    const int kind = index.data(TransactionTableModel::KindRole).toInt();
    if (!(kindMask & kindBit(kind)))
        return false;
    // Every row's time lies within the full range.
    if (!fullDateRange) {
        const qint64 msecs = index.data(TransactionTableModel::DateSecondsRole).toLongLong() * 1000;
        if (msecs < fromMSecs || msecs > toMSecs)
            return false;
    }
    // Debits are negative: -500 has to pass a minimum of 300 just as 500 does.
    const qint64 amount = std::llabs(index.data(TransactionTableModel::AmountValueRole).toLongLong());
    if (amount < minimumAmount)
        return false;
    if (index.data(TransactionTableModel::AddressTextRole).toString().contains(searchText, Qt::CaseInsensitive))
        return true;
    return index.data(TransactionTableModel::AddressLabelRole).toString().contains(searchText, Qt::CaseInsensitive);
}

void TransactionFilterProxy::setDateRange(const QDateTime& from, const QDateTime& to)
{
    fromTime = from;
    toTime = to;
    fromMSecs = fromTime.toMSecsSinceEpoch();
    toMSecs = toTime.toMSecsSinceEpoch();
    // Must be kept in step with the bounds, as filterAcceptsRow skips the date test when it is
    // set. A from later than to hides every row.
    fullDateRange = fromTime <= MIN_DATE && toTime >= MAX_DATE;
    invalidateFilter();
}

void TransactionFilterProxy::setAddressPrefix(const QString& addrPrefix)
{
    searchText = addrPrefix;
    invalidateFilter();
}

void TransactionFilterProxy::setTypeFilter(quint32 modes)
{
    kindMask = modes;
    invalidateFilter();
}

void TransactionFilterProxy::setMinAmount(qint64 minimum)
{
    minimumAmount = minimum;
    invalidateFilter();
}

void TransactionFilterProxy::setShowInactive(bool showInactive)
{
    showInactiveRows = showInactive;
    invalidateFilter();
}

void TransactionFilterProxy::setLimit(int limit)
{
    rowLimit = limit;
}

int TransactionFilterProxy::rowCount(const QModelIndex& parent) const
{
    // Rows past the limit stay accepted and are merely not counted: 40 accepted rows with a limit
    // of 5 report 5. Only -1 lifts the limit; 0 shows none.
    if (rowLimit != -1)
        return std::min(QSortFilterProxyModel::rowCount(parent), rowLimit);
    return QSortFilterProxyModel::rowCount(parent);
}
