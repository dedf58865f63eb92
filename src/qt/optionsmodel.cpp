/*
 * Keeps the options dialog, the node's globals and arguments, and the settings store in step. Init
 * fills members, globals and arguments from the store, and data then answers a row from whichever
 * of them holds its current value. Edits arrive through setData, which saves the value and updates
 * the matching member or global before it signals. The autostart row bypasses the store and goes
 * to GUIUtil. Proxy edits pass through the helpers at the top, which store the address first and
 * then read it back to apply it.
 */
#include "optionsmodel.h"

#include "guiutil.h"
#include "tovisanunits.h"

#include "netbase.h"
#include "netlocal.h"
#include "upnp.h"
#include "util.h"
#include "wallet.h"

#include <QSettings>

// This initial false lasts only until Init runs, which sets true when the store holds no choice.
bool fUseBlackTheme = false;

namespace {

// data() spells out the same default as a separate host and port, so the three literals have to
// change together.
const char* const DEFAULT_PROXY_ADDRESS = "127.0.0.1:9050";

// The IPv4 proxy in force, or the default one; the base that a changed address or port
// of the options dialog is written into.
CService ProxyInForce()
{
    proxyType proxy;
    if (GetProxy(NETWORK_IPV4, proxy))
        return proxy;
    return CService(DEFAULT_PROXY_ADDRESS);
}

// Applies the stored proxy to IPv4, IPv6 and connections by name when it is switched on
// and valid. A proxy switched off stays in force until the next start: the network layer
// keeps no way to take one back.
bool ApplyProxySettings()
{
    // Both values are read from the store, not passed in, so a caller must write its change before
    // calling. Writes made through another QSettings object in this process are visible here at
    // once.
    QSettings settings;
    const CService addrProxy(settings.value("addrProxy", DEFAULT_PROXY_ADDRESS).toString().toStdString());
    if (!settings.value("fUseProxy", false).toBool())
        return false;
    if (!addrProxy.IsValid())
        return false;
    // A network the node is limited away from gets no proxy entry, while the name proxy below is
    // set whichever networks are in use.
    if (!IsLimited(NETWORK_IPV4))
        SetProxy(NETWORK_IPV4, addrProxy);
    if (!IsLimited(NETWORK_IPV6))
        SetProxy(NETWORK_IPV6, addrProxy);
    SetNameProxy(addrProxy);
    return true;
}

// Stores the proxy in force (or the default) with one part replaced, then applies it.
bool StoreProxy(const CService& addrProxy)
{
    // The result is that of applying, not of storing: with the proxy switched off the address is
    // saved and the return value is still false.
    QSettings settings;
    settings.setValue("addrProxy", QString::fromStdString(addrProxy.ToStringIPPort()));
    return ApplyProxySettings();
}

} // namespace

OptionsModel::OptionsModel(QObject* parent)
    : QAbstractListModel(parent),
      nDisplayUnit(TovisanUnits::QNL),
      fMinimizeToTray(false),
      fMinimizeOnClose(false),
      fCoinControlFeatures(false)
{
    // Replaces the placeholder values of the initialiser list with the stored ones, so the getters
    // are right as soon as the object exists.
    Init();
}

void OptionsModel::Init()
{
    QSettings settings;

    nDisplayUnit = settings.value("nDisplayUnit", TovisanUnits::QNL).toInt();
    fMinimizeToTray = settings.value("fMinimizeToTray", false).toBool();
    fMinimizeOnClose = settings.value("fMinimizeOnClose", false).toBool();
    fCoinControlFeatures = settings.value("fCoinControlFeatures", false).toBool();

    // The stored amounts replace the node's built-in defaults; -paytxfee and
    // -reservebalance, read later by start-up, still win over them.
    nTransactionFee = settings.value("nTransactionFee", 0).toLongLong();
    nReserveBalance = settings.value("nReserveBalance", 0).toLongLong();

    language = settings.value("language", "").toString();
    fUseBlackTheme = settings.value("fUseBlackTheme", true).toBool();

    // Only a choice that was really stored is passed on. Without one the argument stays unset, and
    // data() falls back to true for the row.
    if (settings.contains("fUseUPnP"))
        SoftSetBoolArg("-upnp", settings.value("fUseUPnP").toBool());
    // The address alone is not enough: it stays in the store while the proxy is switched off, so
    // the switch is checked too.
    if (settings.contains("addrProxy") && settings.value("fUseProxy", false).toBool())
        SoftSetArg("-proxy", settings.value("addrProxy").toString().toStdString());
    if (!language.isEmpty())
        SoftSetArg("-lang", language.toStdString());
}

// OptionRowCount follows the last row in the enum, so a row added before it is counted without a
// change here. The 13 rows number 0 to 12.
int OptionsModel::rowCount(const QModelIndex&) const
{
    return OptionRowCount;
}

// Rows with a member or global are answered from it, the proxy address and port from the network
// layer, and the remaining ones from the store or the system.
QVariant OptionsModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::EditRole)
        return QVariant();

    QSettings settings;
    switch (index.row()) {
    case RowStartOnSystemStartup:
        return GUIUtil::GetStartOnSystemStartup();
    case RowMinimizeToTray:
        return fMinimizeToTray;
    case RowUseUPnP:
        if (settings.contains("fUseUPnP"))
            return settings.value("fUseUPnP");
        return GetBoolArg("-upnp", true);
    case RowMinimizeOnClose:
        return fMinimizeOnClose;
    case RowUseProxy:
        return settings.value("fUseProxy", false);
    case RowProxyAddress: {
        proxyType proxy;
        // Shows what the node uses now, which can differ from the stored address, for example when
        // -proxy was given on the command line.
        if (GetProxy(NETWORK_IPV4, proxy))
            return QString::fromStdString(proxy.ToStringIP());
        return QString("127.0.0.1");
    }
    case RowProxyPort: {
        proxyType proxy;
        if (GetProxy(NETWORK_IPV4, proxy))
            return static_cast<int>(proxy.GetPort());
        return 9050;
    }
    case RowTransactionFee:
        // Read from the node's global, so a fee set by -paytxfee at start-up appears here instead
        // of the stored one.
        return static_cast<qint64>(nTransactionFee);
    case RowReserveBalance:
        return static_cast<qint64>(nReserveBalance);
    case RowDisplayUnit:
        return nDisplayUnit;
    case RowLanguage:
        return settings.value("language", "");
    case RowCoinControlFeatures:
        return fCoinControlFeatures;
    case RowUseBlackTheme:
        return fUseBlackTheme;
    default:
        return QVariant();
    }
}

bool OptionsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    bool successful = true;
    if (role == Qt::EditRole) {
        QSettings settings;
        switch (index.row()) {
        case RowStartOnSystemStartup:
            successful = GUIUtil::SetStartOnSystemStartup(value.toBool());
            break;
        case RowMinimizeToTray:
            fMinimizeToTray = value.toBool();
            settings.setValue("fMinimizeToTray", fMinimizeToTray);
            break;
        case RowUseUPnP:
            settings.setValue("fUseUPnP", value.toBool());
            MapPort(value.toBool());
            break;
        case RowMinimizeOnClose:
            fMinimizeOnClose = value.toBool();
            settings.setValue("fMinimizeOnClose", fMinimizeOnClose);
            break;
        case RowUseProxy:
            // Has to come before ApplyProxySettings, which reads the switch back from the store.
            // Its result is not passed on, because switching the proxy off also returns false.
            settings.setValue("fUseProxy", value.toBool());
            ApplyProxySettings();
            break;
        case RowProxyAddress: {
            const CService base = ProxyInForce();
            // A literal address only: the text is never sent to a resolver.
            const CNetAddr addr(value.toString().toStdString(), false);
            successful = StoreProxy(CService(addr, base.GetPort()));
            break;
        }
        case RowProxyPort: {
            CService addrProxy = ProxyInForce();
            // The cast keeps the low 16 bits, so ports from 0 to 65535 pass through unchanged.
            addrProxy.SetPort(static_cast<unsigned short>(value.toInt()));
            successful = StoreProxy(addrProxy);
            break;
        }
        case RowTransactionFee:
            nTransactionFee = value.toLongLong();
            settings.setValue("nTransactionFee", static_cast<qint64>(nTransactionFee));
            // Emitted after the global and the store are updated, so a slot that calls
            // getTransactionFee gets the new amount.
            Q_EMIT transactionFeeChanged(nTransactionFee);
            break;
        case RowReserveBalance:
            nReserveBalance = value.toLongLong();
            settings.setValue("nReserveBalance", static_cast<qint64>(nReserveBalance));
            Q_EMIT reserveBalanceChanged(nReserveBalance);
            break;
        case RowDisplayUnit:
            nDisplayUnit = value.toInt();
            settings.setValue("nDisplayUnit", nDisplayUnit);
            Q_EMIT displayUnitChanged(nDisplayUnit);
            break;
        case RowLanguage:
            // The language member is left alone and keeps the value from start-up, while data()
            // reads this new one from the store.
            settings.setValue("language", value);
            break;
        case RowCoinControlFeatures:
            fCoinControlFeatures = value.toBool();
            settings.setValue("fCoinControlFeatures", fCoinControlFeatures);
            Q_EMIT coinControlFeaturesChanged(fCoinControlFeatures);
            break;
        case RowUseBlackTheme:
            fUseBlackTheme = value.toBool();
            settings.setValue("fUseBlackTheme", fUseBlackTheme);
            break;
        default:
            break;
        }
    }
    Q_EMIT dataChanged(index, index);
    return successful;
}

qint64 OptionsModel::getTransactionFee() const
{
    return nTransactionFee;
}

qint64 OptionsModel::getReserveBalance() const
{
    return nReserveBalance;
}
