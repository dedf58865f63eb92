// The desktop program's own settings: the display unit, the tray behaviour, coin control,
// the theme, and the fee, reserve, UPnP, proxy and language choices that it hands to the
// node. Stored in the platform's settings store under the organisation and application
// names the program's entry sets (every read and write opens the store afresh, so nothing
// needs saving); served to the options dialog as a list model of one row per option.
//
// One instance, created by the program's entry after the configuration file was read and
// before node start-up (so the soft-set options reach start-up), destroyed after
// shutdown. Used on the GUI thread only.
#ifndef QUARNEL_QT_OPTIONSMODEL_H
#define QUARNEL_QT_OPTIONSMODEL_H

#include <QAbstractListModel>
#include <QString>

// The GUI theme switch: false until the options model has loaded the settings; read by
// every window that picks its icons or style sheet. GUI thread only.
extern bool fUseBlackTheme;

class OptionsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit OptionsModel(QObject* parent = nullptr);

    // The rows of the list model; the numbers are the mapping of the options dialog.
    enum OptionRow {
        RowStartOnSystemStartup, // bool: the autostart entry exists (not in the store)
        RowMinimizeToTray,       // bool
        RowUseUPnP,              // bool
        RowMinimizeOnClose,      // bool
        RowUseProxy,             // bool
        RowProxyAddress,         // QString: the IPv4 proxy in force, or "127.0.0.1"
        RowProxyPort,            // int: its port, or 9050
        RowTransactionFee,       // qint64 base units
        RowReserveBalance,       // qint64 base units
        RowDisplayUnit,          // int, a TovisanUnits::Unit
        RowLanguage,             // QString: a translation's code, empty for the system's
        RowCoinControlFeatures,  // bool
        RowUseBlackTheme,        // bool
        OptionRowCount
    };

    // Loads the stored settings into the members and the node's globals and soft-sets
    // -upnp, -proxy and -lang from them (a value given on the command line or in the
    // configuration file wins). Run once, by the constructor.
    void Init();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The row's value for the edit role; an empty QVariant for any other role or row.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Stores the value and applies it where the node allows it at once (UPnP mapping,
    // proxy, fee, reserve). False only when the autostart entry could not be written or
    // the proxy could not be applied (the value is stored all the same). Always emits
    // dataChanged for the index.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    int getDisplayUnit() const { return nDisplayUnit; }
    bool getMinimizeToTray() const { return fMinimizeToTray; }
    bool getMinimizeOnClose() const { return fMinimizeOnClose; }
    bool getCoinControlFeatures() const { return fCoinControlFeatures; }
    qint64 getTransactionFee() const;
    qint64 getReserveBalance() const;

Q_SIGNALS:
    void displayUnitChanged(int unit);
    void transactionFeeChanged(qint64);
    void reserveBalanceChanged(qint64);
    void coinControlFeaturesChanged(bool);

private:
    int nDisplayUnit;
    bool fMinimizeToTray;
    bool fMinimizeOnClose;
    bool fCoinControlFeatures;
    // The stored language as read at start-up; a change applies from the next start.
    QString language;
};

#endif
