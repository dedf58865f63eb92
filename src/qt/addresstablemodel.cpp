#include "addresstablemodel.h"

#include "guiutil.h"
#include "walletmodel.h"

#include "base58.h"
#include "sign.h"
#include "sync.h"
#include "wallet.h"

#include <QDebug>
#include <QFont>

#include <algorithm>
#include <string>
#include <vector>

const QString AddressTableModel::Send = "S";
const QString AddressTableModel::Receive = "R";

struct AddressTableEntry {
    enum Type {
        SendingEntry,
        ReceivingEntry,
    };

    Type type;
    QString label;
    QString address;

    AddressTableEntry() : type(SendingEntry) {}
    AddressTableEntry(Type type, const QString& label, const QString& address)
        : type(type), label(label), address(address)
    {
    }
};

struct AddressTableEntryLessThan {
    bool operator()(const AddressTableEntry& a, const AddressTableEntry& b) const { return a.address < b.address; }
    bool operator()(const AddressTableEntry& a, const QString& b) const { return a.address < b; }
    bool operator()(const QString& a, const AddressTableEntry& b) const { return a < b.address; }
};

// The cached rows, always sorted by address.
class AddressTablePriv
{
public:
    CWallet* wallet;
    QList<AddressTableEntry> cachedTable;
    AddressTableModel* parent;

    AddressTablePriv(CWallet* wallet, AddressTableModel* parent) : wallet(wallet), parent(parent) {}

    // A row of the book as read, and its address's first characters.
    struct Place {
        quint64 prefix;
        int index;
    };

    // Orders the places by prefix with a stable radix sort, a byte a pass, skipping the
    // bytes that all of them share (the first character of an address is its version's).
    // sorted: room for as many places, taken before the rows (see refreshAddressTable).
    static void SortByPrefix(std::vector<Place>& places, std::vector<Place>& sorted)
    {
        sorted.resize(places.size());
        for (int shift = 0; shift < 64 && !places.empty(); shift += 8) {
            int start[257] = {};
            for (const Place& place : places)
                start[((place.prefix >> shift) & 0xff) + 1]++;
            if (start[((places[0].prefix >> shift) & 0xff) + 1] == (int)places.size())
                continue;
            for (int digit = 0; digit < 256; digit++)
                start[digit + 1] += start[digit];
            for (const Place& place : places)
                sorted[start[(place.prefix >> shift) & 0xff]++] = place;
            places.swap(sorted);
        }
    }

    // The first eight bytes of an address, big-endian, zero-padded. On ASCII text their
    // order is the order of QString's UTF-16 units.
    static quint64 AddressPrefix(const std::string& address)
    {
        quint64 prefix = 0;
        for (size_t i = 0; i < 8; i++)
            prefix = (prefix << 8) | (i < address.size() ? (unsigned char)address[i] : 0);
        return prefix;
    }

    // Reads the book once in its own order, making each row while the book's node is fresh
    // in the cache, then orders small keys of the addresses' first characters (ties by the
    // whole text) and moves the rows into that order by swapping the list's pointers to
    // them. Sorting the rows themselves would chase two heap blocks per comparison.
    void refreshAddressTable()
    {
        cachedTable.clear();
        // The sort's room is taken with the rest before the rows: taken after them, it
        // would often come from new pages at the top of the heap, each a page fault.
        std::vector<Place> order, spare;
        {
            LOCK(wallet->cs_wallet);
            cachedTable.reserve(wallet->mapAddressBook.size());
            order.reserve(wallet->mapAddressBook.size());
            spare.reserve(wallet->mapAddressBook.size());
            for (const std::pair<const CTxDestination, std::string>& item : wallet->mapAddressBook) {
                const std::string address = CTovisanAddress(item.first).ToString();
                order.push_back({AddressPrefix(address), cachedTable.size()});
                // Filled in place: QList has no moving append, and a copied entry costs
                // two reference counts up and down.
                cachedTable.append(AddressTableEntry());
                AddressTableEntry& entry = cachedTable.last();
                entry.type = IsMine(*wallet, item.first) ? AddressTableEntry::ReceivingEntry : AddressTableEntry::SendingEntry;
                entry.label = QString::fromStdString(item.second);
                // Base58 text is ASCII.
                entry.address = QString::fromLatin1(address.data(), address.size());
            }
        }
        SortByPrefix(order, spare);
        // Addresses that share their first characters are ordered by the whole text.
        for (std::vector<Place>::iterator run = order.begin(); run != order.end();) {
            std::vector<Place>::iterator end = run + 1;
            while (end != order.end() && end->prefix == run->prefix)
                ++end;
            std::sort(run, end, [this](const Place& a, const Place& b) {
                return AddressTableEntryLessThan()(cachedTable.at(a.index), cachedTable.at(b.index));
            });
            run = end;
        }
        // Row k takes the row that was at order[k].index: each cycle of the permutation is
        // walked once, and every row placed is marked by pointing its place at itself.
        for (int k = 0; k < (int)order.size(); k++) {
            int j = k;
            while (order[j].index != j) {
                const int from = order[j].index;
                order[j].index = j;
                if (from == k)
                    break;
                cachedTable.swapItemsAt(j, from);
                j = from;
            }
        }
    }

    void updateEntry(const QString& address, const QString& label, bool isMine, int status)
    {
        QList<AddressTableEntry>::iterator lower =
            std::lower_bound(cachedTable.begin(), cachedTable.end(), address, AddressTableEntryLessThan());
        QList<AddressTableEntry>::iterator upper =
            std::upper_bound(cachedTable.begin(), cachedTable.end(), address, AddressTableEntryLessThan());
        const int lowerIndex = lower - cachedTable.begin();
        const int upperIndex = upper - cachedTable.begin();
        const bool inModel = lower != upper;
        const AddressTableEntry::Type newEntryType = isMine ? AddressTableEntry::ReceivingEntry : AddressTableEntry::SendingEntry;

        switch (status) {
        case CT_NEW:
            if (inModel) {
                qDebug() << "AddressTablePriv::updateEntry : Warning: Got CT_NEW, but entry is already in model";
                break;
            }
            parent->beginInsertRows(QModelIndex(), lowerIndex, lowerIndex);
            cachedTable.insert(lowerIndex, AddressTableEntry(newEntryType, label, address));
            parent->endInsertRows();
            break;
        case CT_UPDATED:
            if (!inModel) {
                qDebug() << "AddressTablePriv::updateEntry : Warning: Got CT_UPDATED, but entry is not in model";
                break;
            }
            lower->type = newEntryType;
            lower->label = label;
            parent->emitDataChanged(lowerIndex);
            break;
        case CT_DELETED:
            if (!inModel) {
                qDebug() << "AddressTablePriv::updateEntry : Warning: Got CT_DELETED, but entry is not in model";
                break;
            }
            parent->beginRemoveRows(QModelIndex(), lowerIndex, upperIndex - 1);
            cachedTable.erase(lower, upper);
            parent->endRemoveRows();
            break;
        }
    }

    int size() const { return cachedTable.size(); }

    AddressTableEntry* index(int idx)
    {
        if (idx >= 0 && idx < cachedTable.size())
            return &cachedTable[idx];
        return nullptr;
    }
};

AddressTableModel::AddressTableModel(CWallet* wallet, WalletModel* parent)
    : QAbstractTableModel(parent), walletModel(parent), wallet(wallet), priv(nullptr), editResult(EditOk)
{
    columns << tr("Label") << tr("Address");
    priv = new AddressTablePriv(wallet, this);
    priv->refreshAddressTable();
}

AddressTableModel::~AddressTableModel()
{
    delete priv;
}

int AddressTableModel::rowCount(const QModelIndex& /*parent*/) const
{
    return priv->size();
}

int AddressTableModel::columnCount(const QModelIndex& /*parent*/) const
{
    return columns.length();
}

QVariant AddressTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const AddressTableEntry* rec = static_cast<AddressTableEntry*>(index.internalPointer());

    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (index.column()) {
        case LabelColumn:
            if (rec->label.isEmpty() && role == Qt::DisplayRole)
                return tr("(no label)");
            return rec->label;
        case AddressColumn:
            return rec->address;
        }
    } else if (role == Qt::FontRole) {
        if (index.column() == AddressColumn)
            return GUIUtil::tovisanAddressFont();
        return QFont();
    } else if (role == EntryTypeRole) {
        switch (rec->type) {
        case AddressTableEntry::SendingEntry:
            return Send;
        case AddressTableEntry::ReceivingEntry:
            return Receive;
        }
    }
    return QVariant();
}

bool AddressTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid())
        return false;
    AddressTableEntry* rec = static_cast<AddressTableEntry*>(index.internalPointer());
    editResult = EditOk;
    if (role != Qt::EditRole)
        return false;

    if (index.column() == LabelColumn) {
        if (rec->label == value.toString()) {
            editResult = EditUnchanged;
            return false;
        }
        // A failed write of the wallet file is no success, whatever the book in memory holds.
        if (!wallet->SetAddressBookName(CTovisanAddress(rec->address.toStdString()).Get(), value.toString().toStdString())) {
            editResult = EditWriteFailed;
            return false;
        }
        return true;
    }
    if (index.column() == AddressColumn) {
        const CTovisanAddress oldAddress(rec->address.toStdString());
        const CTovisanAddress newAddress(value.toString().toStdString());
        if (oldAddress == newAddress) {
            editResult = EditUnchanged;
            return false;
        }
        if (!walletModel->validateAddress(value.toString())) {
            editResult = EditInvalidAddress;
            return false;
        }
        const CTxDestination newDest = newAddress.Get();
        {
            LOCK(wallet->cs_wallet);
            if (wallet->mapAddressBook.count(newDest)) {
                editResult = EditDuplicateAddress;
                return false;
            }
        }
        if (rec->type == AddressTableEntry::SendingEntry) {
            // The label moves with the address as the book holds it now, not as the row
            // caches it: a label written just before (the editor writes label, then
            // address) has not reached the row yet, its notification being queued.
            std::string strLabel = rec->label.toStdString();
            bool fWritten;
            {
                LOCK(wallet->cs_wallet);
                const auto it = wallet->mapAddressBook.find(oldAddress.Get());
                if (it != wallet->mapAddressBook.end())
                    strLabel = it->second;
                fWritten = wallet->DelAddressBookName(oldAddress.Get());
                fWritten = wallet->SetAddressBookName(newDest, strLabel) && fWritten;
            }
            if (!fWritten) {
                editResult = EditWriteFailed;
                return false;
            }
        }
        return true;
    }
    return true;
}

QVariant AddressTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns.size())
        return columns[section];
    return QVariant();
}

Qt::ItemFlags AddressTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const AddressTableEntry* rec = static_cast<AddressTableEntry*>(index.internalPointer());
    Qt::ItemFlags retval = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // The wallet's own addresses keep their address; only their label changes.
    if (rec->type == AddressTableEntry::SendingEntry ||
        (rec->type == AddressTableEntry::ReceivingEntry && index.column() == LabelColumn))
        retval |= Qt::ItemIsEditable;
    return retval;
}

QModelIndex AddressTableModel::index(int row, int column, const QModelIndex& /*parent*/) const
{
    AddressTableEntry* data = priv->index(row);
    if (data)
        return createIndex(row, column, data);
    return QModelIndex();
}

void AddressTableModel::updateEntry(const QString& address, const QString& label, bool isMine, int status)
{
    priv->updateEntry(address, label, isMine, status);
}

QString AddressTableModel::addRow(const QString& type, const QString& label, const QString& address)
{
    const std::string strLabel = label.toStdString();
    std::string strAddress = address.toStdString();

    editResult = EditOk;

    if (type == Send) {
        if (!walletModel->validateAddress(address)) {
            editResult = EditInvalidAddress;
            return QString();
        }
        LOCK(wallet->cs_wallet);
        if (wallet->mapAddressBook.count(CTovisanAddress(strAddress).Get())) {
            editResult = EditDuplicateAddress;
            return QString();
        }
    } else if (type == Receive) {
        CPubKey newKey;
        if (!wallet->GetKeyFromPool(newKey)) {
            WalletModel::UnlockContext ctx(walletModel->requestUnlock());
            if (!ctx.isValid()) {
                editResult = EditUnlockFailed;
                return QString();
            }
            if (!wallet->GetKeyFromPool(newKey)) {
                editResult = EditKeyGenerationFailed;
                return QString();
            }
        }
        strAddress = CTovisanAddress(newKey.GetID()).ToString();
    } else {
        return QString();
    }

    bool fWritten;
    {
        LOCK(wallet->cs_wallet);
        fWritten = wallet->SetAddressBookName(CTovisanAddress(strAddress).Get(), strLabel);
    }
    if (!fWritten) {
        editResult = EditWriteFailed;
        return QString();
    }
    return QString::fromStdString(strAddress);
}

bool AddressTableModel::removeRows(int row, int count, const QModelIndex& /*parent*/)
{
    const AddressTableEntry* rec = priv->index(row);
    if (count != 1 || !rec || rec->type == AddressTableEntry::ReceivingEntry)
        return false;
    LOCK(wallet->cs_wallet);
    return wallet->DelAddressBookName(CTovisanAddress(rec->address.toStdString()).Get());
}

QString AddressTableModel::labelForAddress(const QString& address) const
{
    return labelForDestination(CTovisanAddress(address.toStdString()).Get());
}

QString AddressTableModel::labelForDestination(const CTxDestination& dest) const
{
    LOCK(wallet->cs_wallet);
    std::map<CTxDestination, std::string>::const_iterator mi = wallet->mapAddressBook.find(dest);
    if (mi != wallet->mapAddressBook.end())
        return QString::fromStdString(mi->second);
    return QString();
}

int AddressTableModel::lookupAddress(const QString& address) const
{
    const QModelIndexList lst = match(index(0, AddressColumn, QModelIndex()), Qt::EditRole, address, 1, Qt::MatchExactly);
    if (lst.isEmpty())
        return -1;
    return lst.at(0).row();
}

void AddressTableModel::emitDataChanged(int idx)
{
    Q_EMIT dataChanged(index(idx, 0, QModelIndex()), index(idx, columns.length() - 1, QModelIndex()));
}
