// The filter between the transaction table and the views that list transactions: hides
// rows by date range (inclusive), kind, search text, minimum absolute amount and
// activity, and can cap the rows it reports. Sorting is the base class's.
#ifndef QUARNEL_QT_TRANSACTIONFILTERPROXY_H
#define QUARNEL_QT_TRANSACTIONFILTERPROXY_H

#include <QDateTime>
#include <QSortFilterProxyModel>

class TransactionFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit TransactionFilterProxy(QObject* parent = nullptr);

    static const QDateTime MIN_DATE; // Unix time 0
    static const QDateTime MAX_DATE; // Unix time 0xFFFFFFFF
    static const quint32 ALL_KINDS = 0xFFFFFFFF;

    static quint32 kindBit(int kind) { return 1u << (static_cast<unsigned int>(kind) % 32); }

    void setDateRange(const QDateTime& from, const QDateTime& to);
    // The text is searched anywhere in the address and the label, ignoring case.
    void setAddressPrefix(const QString& addrPrefix);
    void setTypeFilter(quint32 modes);
    // Base units, compared with the amount's absolute value.
    void setMinAmount(qint64 minimum);
    // False hides conflicted and not-accepted rows.
    void setShowInactive(bool showInactive);
    // -1: no limit. Takes effect at the next row count; the filter is not run again.
    void setLimit(int limit);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    QDateTime fromTime;
    QDateTime toTime;
    // The bounds as instants, converted once: a row's local date-time would cost a look at
    // the time-zone rules per row, and comparing instants is what comparing local
    // date-times does (also across a change to or from summer time).
    qint64 fromMSecs;
    qint64 toMSecs;
    QString searchText;
    quint32 kindMask;
    qint64 minimumAmount;
    int rowLimit;
    bool showInactiveRows;
    bool fullDateRange; // the range holds every 32-bit time
};

// Local midnight at the start of date: the bound that puts the whole day on one side of a
// date range.
QDateTime StartOf(const QDate& date);

#endif
