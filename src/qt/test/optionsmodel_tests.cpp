/*
 * Checks the options model without a dialog: what it loads from the settings store, what it passes
 * on to the node's globals and command-line options, and what an edit stores, applies and signals.
 * Loading happens in the constructor, so a test prepares the store and mapArgs first and builds
 * the model afterwards. Edits go in through setData() and are compared with the store, with data()
 * and with signal spies. init() resets the store, mapArgs and the globals before each test, but
 * not the network layer's proxy table, which is why the steps that apply a proxy stay together in
 * one test.
 */
#include "test_util.h"

#include "guiutil.h"
#include "optionsmodel.h"

#include "netbase.h"
#include "util.h"
#include "wallet.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <map>
#include <string>

// Lets the enum travel in a QVariant, which addColumn() and QFETCH need for the "row" column. The
// macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(OptionsModel::OptionRow)

namespace {

typedef std::map<std::string, std::string> Args;

// The options that the model soft-set (only the three it may touch).
Args SoftSetOptions()
{
    // count() comes first because reading mapArgs[name] would insert an empty entry for a missing
    // option, and an unset option would then look like one set to nothing.
    Args found;
    for (const char* name : {"-upnp", "-proxy", "-lang"})
        if (mapArgs.count(name))
            found[name] = mapArgs[name];
    return found;
}

// Reads a row in the edit role unless told otherwise, since that is the role under which the model
// hands out its values; the display role gives an empty QVariant.
QVariant Row(const OptionsModel& model, int row, int role = Qt::EditRole)
{
    return model.data(model.index(row), role);
}

} // namespace

class OptionsModelTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("Quarnel");
        QCoreApplication::setApplicationName("Quarnel-Qt-tests");
    }

    void init()
    {
        QSettings().clear();
        mapArgs.clear();
        mapMultiArgs.clear();
        // These values differ from what an empty store gives, so a test can see that the model
        // replaced them: the fee goes from 10000 to 0, the reserve from 12345 to 0, and the theme
        // flag from false to true.
        nTransactionFee = 10000;
        nReserveBalance = 12345;
        fUseBlackTheme = false;
    }

    void emptyStoreGivesTheDefaults()
    {
        OptionsModel model;
        QCOMPARE(model.rowCount(), 13);
        QCOMPARE(model.getDisplayUnit(), 0);
        QVERIFY(!model.getMinimizeToTray());
        QVERIFY(!model.getMinimizeOnClose());
        QVERIFY(!model.getCoinControlFeatures());
        // The store's zero replaces the node's built-in fee and reserve.
        QCOMPARE(model.getTransactionFee(), qint64(0));
        QCOMPARE(nTransactionFee, int64_t(0));
        QCOMPARE(nReserveBalance, int64_t(0));
        QVERIFY(fUseBlackTheme);
        // Defaults are not passed on as options: with nothing stored, mapArgs stays without -upnp,
        // -proxy and -lang, although the rows below do show values for them.
        QVERIFY(SoftSetOptions().empty());

        const struct {
            int row;
            QVariant value;
        } rows[] = {
            {OptionsModel::RowStartOnSystemStartup, false},
            {OptionsModel::RowMinimizeToTray, false},
            {OptionsModel::RowUseUPnP, true}, // nothing stored: the node's -upnp default
            {OptionsModel::RowMinimizeOnClose, false},
            {OptionsModel::RowUseProxy, false},
            {OptionsModel::RowProxyAddress, QString("127.0.0.1")},
            {OptionsModel::RowProxyPort, 9050},
            {OptionsModel::RowTransactionFee, qint64(0)},
            {OptionsModel::RowReserveBalance, qint64(0)},
            {OptionsModel::RowDisplayUnit, 0},
            {OptionsModel::RowLanguage, QString("")},
            {OptionsModel::RowCoinControlFeatures, false},
            {OptionsModel::RowUseBlackTheme, true},
        };
        for (const auto& r : rows) {
            QCOMPARE(Row(model, r.row), r.value);
            QCOMPARE(Row(model, r.row, Qt::DisplayRole), QVariant());
        }
        // The rows run from 0 to 12, so 13 is the first one past the end and must give an empty
        // value.
        QCOMPARE(Row(model, 13), QVariant());
    }

    void storedSettingsAreLoaded()
    {
        {
            QSettings settings;
            settings.setValue("nDisplayUnit", 2);
            settings.setValue("fMinimizeToTray", true);
            settings.setValue("fMinimizeOnClose", true);
            settings.setValue("fCoinControlFeatures", true);
            settings.setValue("nTransactionFee", qint64(250000));
            // Needs more than 32 bits: cut to 32 bits, 9000000000 would come back as 410065408, so
            // this value also checks that the reserve stays 64 bits wide from the store to the
            // global.
            settings.setValue("nReserveBalance", qint64(9000000000LL));
            settings.setValue("fUseBlackTheme", false);
        }
        OptionsModel model;
        QCOMPARE(model.getDisplayUnit(), 2);
        QVERIFY(model.getMinimizeToTray());
        QVERIFY(model.getMinimizeOnClose());
        QVERIFY(model.getCoinControlFeatures());
        QCOMPARE(nTransactionFee, int64_t(250000));
        QCOMPARE(nReserveBalance, int64_t(9000000000LL));
        QVERIFY(!fUseBlackTheme);
    }

    // Each row gives the store's content, the command line and the options expected once the model
    // is built. For each of the three options there is a case where the store is used and one
    // where the command line already has a value, which must stay.
    void softSetsNeverOverrideTheCommandLine_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QStringList>("commandLine");
        QTest::addColumn<QVariantMap>("expected"); // option -> value after Init; absent: unset

        QTest::newRow("upnp stored false") << QVariantMap{{"fUseUPnP", false}} << QStringList{}
                                           << QVariantMap{{"-upnp", "0"}};
        QTest::newRow("upnp stored true") << QVariantMap{{"fUseUPnP", true}} << QStringList{}
                                          << QVariantMap{{"-upnp", "1"}};
        QTest::newRow("upnp: command line wins") << QVariantMap{{"fUseUPnP", false}} << QStringList{"-upnp=1"}
                                                 << QVariantMap{{"-upnp", "1"}};
        QTest::newRow("proxy stored but off") << QVariantMap{{"addrProxy", "10.0.0.1:9150"}} << QStringList{}
                                              << QVariantMap{};
        QTest::newRow("proxy on") << QVariantMap{{"addrProxy", "10.0.0.1:9150"}, {"fUseProxy", true}} << QStringList{}
                                  << QVariantMap{{"-proxy", "10.0.0.1:9150"}};
        QTest::newRow("proxy on without address") << QVariantMap{{"fUseProxy", true}} << QStringList{}
                                                  << QVariantMap{};
        QTest::newRow("proxy: command line wins")
            << QVariantMap{{"addrProxy", "10.0.0.1:9150"}, {"fUseProxy", true}} << QStringList{"-proxy=10.0.0.2:1080"}
            << QVariantMap{{"-proxy", "10.0.0.2:1080"}};
        QTest::newRow("language") << QVariantMap{{"language", "pt_BR"}} << QStringList{}
                                  << QVariantMap{{"-lang", "pt_BR"}};
        QTest::newRow("empty language") << QVariantMap{{"language", ""}} << QStringList{} << QVariantMap{};
        QTest::newRow("language: command line wins") << QVariantMap{{"language", "de"}} << QStringList{"-lang=fr"}
                                                     << QVariantMap{{"-lang", "fr"}};
    }

    void softSetsNeverOverrideTheCommandLine()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QStringList, commandLine);
        QFETCH(QVariantMap, expected);

        {
            QSettings settings;
            for (auto it = stored.begin(); it != stored.end(); ++it)
                settings.setValue(it.key(), it.value());
        }
        // The first argument stands for the program's name, as in a real argv, so the options
        // start at the second.
        std::vector<std::string> args{"quarnel-qt"};
        for (const QString& arg : commandLine)
            args.push_back(arg.toStdString());
        // The pointers refer into the strings of args, so they are collected only once that vector
        // is complete. Adding a string later could move the others and leave the pointers
        // dangling.
        std::vector<const char*> argv;
        for (const std::string& arg : args)
            argv.push_back(arg.c_str());
        ParseParameters(static_cast<int>(argv.size()), argv.data());

        OptionsModel model;
        Args want;
        for (auto it = expected.begin(); it != expected.end(); ++it)
            want[it.key().toStdString()] = it.value().toString().toStdString();
        // Comparing whole maps also catches an option that was set but not expected, which a look
        // at the expected names alone would miss.
        QCOMPARE(SoftSetOptions(), want);
    }

    void upnpRowFollowsTheNodeUntilStored()
    {
        mapArgs["-upnp"] = "0";
        OptionsModel model;
        QCOMPARE(Row(model, OptionsModel::RowUseUPnP), QVariant(false));
        // Switching it off stops a mapping that is not running: no gateway is asked.
        QVERIFY(model.setData(model.index(OptionsModel::RowUseUPnP), false));
        // The node's option now says on, but the edit has stored false, and from then on the row
        // reads the store. Before the edit nothing was stored and the row followed -upnp.
        mapArgs["-upnp"] = "1";
        QCOMPARE(Row(model, OptionsModel::RowUseUPnP), QVariant(false));
        QCOMPARE(QSettings().value("fUseUPnP"), QVariant(false));
    }

    void editsAreStoredAppliedAndSignalled_data()
    {
        QTest::addColumn<OptionsModel::OptionRow>("row");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("signalIndex"); // into the spies below, -1 for none

        QTest::newRow("minimize to tray") << OptionsModel::RowMinimizeToTray << QVariant(true) << "fMinimizeToTray" << -1;
        QTest::newRow("minimize on close") << OptionsModel::RowMinimizeOnClose << QVariant(true) << "fMinimizeOnClose" << -1;
        QTest::newRow("fee") << OptionsModel::RowTransactionFee << QVariant(qint64(1000000)) << "nTransactionFee" << 1;
        QTest::newRow("reserve") << OptionsModel::RowReserveBalance << QVariant(qint64(5000000000LL)) << "nReserveBalance" << 2;
        QTest::newRow("display unit") << OptionsModel::RowDisplayUnit << QVariant(1) << "nDisplayUnit" << 0;
        QTest::newRow("coin control") << OptionsModel::RowCoinControlFeatures << QVariant(true) << "fCoinControlFeatures" << 3;
        QTest::newRow("black theme") << OptionsModel::RowUseBlackTheme << QVariant(false) << "fUseBlackTheme" << -1;
        // Keep this value false. Switching the proxy on can put an address into the network
        // layer's table, which cannot be cleared for the tests that follow; proxyRows() covers
        // that case.
        QTest::newRow("use proxy") << OptionsModel::RowUseProxy << QVariant(false) << "fUseProxy" << -1;
    }

    void editsAreStoredAppliedAndSignalled()
    {
        QFETCH(OptionsModel::OptionRow, row);
        QFETCH(QVariant, value);
        QFETCH(QString, key);
        QFETCH(int, signalIndex);

        OptionsModel model;
        QSignalSpy unitSpy(&model, &OptionsModel::displayUnitChanged);
        QSignalSpy feeSpy(&model, &OptionsModel::transactionFeeChanged);
        QSignalSpy reserveSpy(&model, &OptionsModel::reserveBalanceChanged);
        QSignalSpy coinControlSpy(&model, &OptionsModel::coinControlFeaturesChanged);
        // The order is the meaning of signalIndex in the data table: 0 unit, 1 fee, 2 reserve, 3
        // coin control. A new spy belongs at the end, and the loop bound below has to grow with
        // it.
        QSignalSpy* spies[] = {&unitSpy, &feeSpy, &reserveSpy, &coinControlSpy};
        QSignalSpy changed(&model, &OptionsModel::dataChanged);

        QVERIFY(model.setData(model.index(row), value));
        // Compared as text, because the store may return a number or a bool as a string.
        QCOMPARE(QSettings().value(key).toString(), value.toString());
        QCOMPARE(Row(model, row).toString(), value.toString());
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(spies[i]->count(), i == signalIndex ? 1 : 0);
            if (i == signalIndex)
                QCOMPARE(spies[i]->at(0).at(0).toString(), value.toString());
        }
        // One edit gives one signal, and its first and last index are both the edited row, so
        // views refresh that row alone.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(row));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(row));

        // The next start reads what was stored.
        OptionsModel reloaded;
        QCOMPARE(Row(reloaded, row).toString(), value.toString());
    }

    void otherRolesChangeNothingButStillSignal()
    {
        OptionsModel model;
        QSignalSpy changed(&model, &OptionsModel::dataChanged);
        // setData() returns true and emits dataChanged even where it stores nothing: here for a
        // role other than the edit role, and next for a row past the end. The count of 2 at the
        // end comes from these two calls.
        QVERIFY(model.setData(model.index(OptionsModel::RowDisplayUnit), 2, Qt::DisplayRole));
        QVERIFY(model.setData(model.index(13), 2));
        QCOMPARE(model.getDisplayUnit(), 0);
        QVERIFY(!QSettings().contains("nDisplayUnit"));
        QCOMPARE(changed.count(), 2);
    }

    void languageAppliesFromTheNextStart()
    {
        QSettings().setValue("language", "de");
        OptionsModel model;
        QVERIFY(model.setData(model.index(OptionsModel::RowLanguage), QString("pt_BR")));
        QCOMPARE(QSettings().value("language").toString(), QString("pt_BR"));
        QCOMPARE(Row(model, OptionsModel::RowLanguage).toString(), QString("pt_BR"));
        // The option set at start-up stays for this run.
        QCOMPARE(mapArgs["-lang"], std::string("de"));
    }

    // The row has no key in the settings store; it is read back from the system's autostart entry.
    // The test ends with the row off, so that no entry stays behind on the machine.
    void autostartRowWritesTheEntry()
    {
        OptionsModel model;
        QVERIFY(model.setData(model.index(OptionsModel::RowStartOnSystemStartup), true));
        QVERIFY(GUIUtil::GetStartOnSystemStartup());
        QCOMPARE(Row(model, OptionsModel::RowStartOnSystemStartup), QVariant(true));
        QVERIFY(model.setData(model.index(OptionsModel::RowStartOnSystemStartup), false));
        QVERIFY(!GUIUtil::GetStartOnSystemStartup());
        QCOMPARE(Row(model, OptionsModel::RowStartOnSystemStartup), QVariant(false));
    }

    // One test for the whole proxy story: the network layer's proxy table cannot be
    // cleared, so its steps depend on each other.
    void proxyRows()
    {
        OptionsModel model;
        const QModelIndex address = model.index(OptionsModel::RowProxyAddress);
        const QModelIndex port = model.index(OptionsModel::RowProxyPort);
        const QModelIndex use = model.index(OptionsModel::RowUseProxy);
        proxyType proxy;

        // Off: the value is stored, nothing applied, and the edit reports false.
        QVERIFY(!model.setData(port, 9150));
        // The untouched address is filled in with its default, so the store holds a complete
        // address and port after an edit of the port alone. The row still reads 9050 below,
        // because it shows the proxy in force or the default, not the stored text.
        QCOMPARE(QSettings().value("addrProxy").toString(), QString("127.0.0.1:9150"));
        QVERIFY(!GetProxy(NETWORK_IPV4, proxy));
        QCOMPARE(Row(model, OptionsModel::RowProxyPort), QVariant(9050));

        // This replaces the 9150 stored a moment ago with 9050: the missing half is taken from the
        // proxy in force, not from the store.
        QVERIFY(!model.setData(address, QString("10.1.2.3")));
        // The port of the proxy in force (none: the default) goes with the new address.
        QCOMPARE(QSettings().value("addrProxy").toString(), QString("10.1.2.3:9050"));

        // Switching on applies the stored proxy to IPv4, IPv6 and names.
        QVERIFY(model.setData(use, true));
        // GetProxy() returns false while a network has no proxy and fills its argument when it has
        // one, so each text is compared only after the call has succeeded.
        QVERIFY(GetProxy(NETWORK_IPV4, proxy));
        QCOMPARE(proxy.ToStringIPPort(), std::string("10.1.2.3:9050"));
        QVERIFY(GetProxy(NETWORK_IPV6, proxy));
        QCOMPARE(proxy.ToStringIPPort(), std::string("10.1.2.3:9050"));
        QVERIFY(GetNameProxy(proxy));
        QCOMPARE(proxy.ToStringIPPort(), std::string("10.1.2.3:9050"));
        QCOMPARE(Row(model, OptionsModel::RowProxyAddress), QVariant(QString("10.1.2.3")));
        QCOMPARE(Row(model, OptionsModel::RowProxyPort), QVariant(9050));

        // On: a new port keeps the address in force and is applied at once.
        QVERIFY(model.setData(port, 1080));
        QCOMPARE(QSettings().value("addrProxy").toString(), QString("10.1.2.3:1080"));
        QCOMPARE(Row(model, OptionsModel::RowProxyPort), QVariant(1080));

        // A name is never looked up: it is no address, so nothing is applied.
        QVERIFY(!model.setData(address, QString("localhost")));
        // The refused name leaves the earlier proxy in place, with the port 1080 from the last
        // edit that was applied.
        QVERIFY(GetProxy(NETWORK_IPV4, proxy));
        QCOMPARE(proxy.ToStringIPPort(), std::string("10.1.2.3:1080"));

        // Switching off keeps the proxy in force until the next start.
        QVERIFY(model.setData(use, false));
        QCOMPARE(QSettings().value("fUseProxy"), QVariant(false));
        QVERIFY(GetProxy(NETWORK_IPV4, proxy));
        QCOMPARE(proxy.ToStringIPPort(), std::string("10.1.2.3:1080"));
    }
};

QUARNEL_QT_TEST_SUITE(OptionsModel, OptionsModelTests);

#include "optionsmodel_tests.moc"
