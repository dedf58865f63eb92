// The options dialog: its form, the proxy address check and the restart warnings, the
// language and unit lists, Apply's state, and what OK, Apply and Cancel write to the
// settings store through the options model; opened from the main window's action.
#include "message_boxes.h"
#include "test_util.h"

#include "clientmodel.h"
#include "guiconstants.h"
#include "guiutil.h"
#include "optionsdialog.h"
#include "optionsmodel.h"
#include "qvalidatedlineedit.h"
#include "qvaluecombobox.h"
#include "tovisanamountfield.h"
#include "tovisangui.h"
#include "tovisanunits.h"

#include "chainparams.h"
#include "util.h"
#include "wallet.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QValidator>

using QuarnelQtTest::BoxAnswerer;

namespace {

// Finds a widget by object name at any depth below the dialog, and only if it is a T. A wrong name
// or type ends the whole run through qFatal(), so callers use the result without testing it for
// null.
template <typename T>
T* Child(QObject& dlg, const char* name)
{
    T* w = dlg.findChild<T*>(name);
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

// The field loses the focus as when the user tabs away.
void LeaveField(QWidget* field)
{
    // sendEvent() hands the event straight to the field and returns when it has been handled, so
    // the caller can look at the outcome on its next line. The field needs neither the real focus
    // nor a visible window.
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(field, &focusOut);
}

// Every stored setting, so that a test can tell what a dialog wrote.
QVariantMap Store()
{
    // Opens the store named by the organization and application set in initTestCase(). The map is
    // sorted by key, so two snapshots are equal whenever keys and values agree, whatever the order
    // of writing.
    QSettings settings;
    QVariantMap all;
    for (const QString& key : settings.allKeys())
        all[key] = settings.value(key);
    return all;
}

int UnitOf(TovisanAmountField* field)
{
    return field->findChild<QValueComboBox*>()->value().toInt();
}

} // namespace

// QtTest runs the private slots in the order of declaration, with initTestCase() once at the start
// and init() before each test. The tests share the settings store, mapArgs and some globals of the
// node; init() resets them, so no test may count on what an earlier one left. Other shared state
// that a new test changes has to be reset there too.
class OptionsDialogTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The names decide which store QSettings() opens. init() clears that store, so they must
    // differ from the names the real client uses, or a test run would wipe the user's settings.
    void initTestCase()
    {
        SelectParams(CChainParams::REGTEST_NETWORK);
        QApplication::setOrganizationName("Quarnel");
        QApplication::setApplicationName("Quarnel-Qt-test");
    }

    void init()
    {
        // mapArgs has to be emptied as well, because an option already in it wins over the stored
        // setting when a model is built.
        QSettings().clear();
        mapArgs.clear();
        mapMultiArgs.clear();
        // OK and Apply write the UPnP row again: it must read "off", so that no test
        // ever starts a search for a gateway on the local network.
        mapArgs["-upnp"] = "0";
        nTransactionFee = 0;
        nReserveBalance = 0;
        fUseBlackTheme = false;
    }

    void form()
    {
        OptionsDialog dlg;
        QCOMPARE(dlg.windowTitle(), QString("Options"));
        QCOMPARE(dlg.size(), QSize(540, 380));
        QVERIFY(dlg.isModal());
        QTabWidget* tabs = Child<QTabWidget>(dlg, "tabWidget");
        QCOMPARE(tabs->count(), 4);
        QCOMPARE(tabs->tabPosition(), QTabWidget::North);
        const char* titles[] = {"&Main", "&Network", "&Window", "&Display"};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(tabs->tabText(i), QString(titles[i]));

        // One entry per widget: object name, index of its tab page in the order of the titles
        // above, text, tool tip, and the widget its label leads to. Only labels and check boxes
        // have their text compared below; for the fields and drop-downs it is left empty.
        const struct {
            const char* name;
            int tab;
            const char* text;
            const char* toolTip;
            const char* buddy;
        } widgets[] = {
            {"transactionFeeInfoLabel", 0, "Optional transaction fee per kB that helps make sure your transactions are processed quickly. Most transactions are 1 kB. Fee 0.01 recommended.", "", nullptr},
            {"transactionFeeLabel", 0, "Pay transaction &fee", "", "transactionFee"},
            {"reserveBalanceInfoLabel", 0, "Reserved amount does not participate in staking and is therefore spendable at any time.", "", nullptr},
            {"reserveBalanceLabel", 0, "Reserve", "", "reserveBalance"},
            {"tovisanAtStartup", 0, "&Start Quarnel on system login", "Automatically start Quarnel after logging in to the system.", nullptr},
            {"mapPortUpnp", 1, "Map port using &UPnP", "Automatically open the Quarnel client port on the router. This only works when your router supports UPnP and it is enabled.", nullptr},
            {"connectSocks", 1, "&Connect through SOCKS5 proxy:", "Connect to the Quarnel network through a SOCKS5 proxy (e.g. when connecting through Tor).", nullptr},
            {"proxyIpLabel", 1, "Proxy &IP:", "", "proxyIp"},
            {"proxyIp", 1, "", "IP address of the proxy (e.g. 127.0.0.1)", nullptr},
            {"proxyPortLabel", 1, "&Port:", "", "proxyPort"},
            {"proxyPort", 1, "", "Port of the proxy (e.g. 9050)", nullptr},
            {"minimizeToTray", 2, "&Minimize to the tray instead of the taskbar", "Show only a tray icon after minimizing the window.", nullptr},
            {"minimizeOnClose", 2, "M&inimize on close", "Minimize instead of exit the application when the window is closed. When this option is enabled, the application will be closed only after selecting Quit in the menu.", nullptr},
            {"langLabel", 3, "User Interface &language:", "", "lang"},
            {"lang", 3, "", "The user interface language can be set here. This setting will take effect after restarting Quarnel.", nullptr},
            {"unitLabel", 3, "&Unit to show amounts in:", "", "unit"},
            {"unit", 3, "", "Choose the default subdivision unit to show in the interface and when sending coins.", nullptr},
            {"coinControlFeatures", 3, "Display coin &control features (experts only!)", "Whether to show coin control features or not.", nullptr},
            {"useBlackTheme", 3, "Use quarnel visual theme (requires restart)", "", nullptr},
        };
        for (const auto& w : widgets) {
            QWidget* widget = Child<QWidget>(dlg, w.name);
            QVERIFY2(tabs->widget(w.tab)->isAncestorOf(widget), w.name);
            QCOMPARE(widget->toolTip(), QString(w.toolTip));
            if (QLabel* label = qobject_cast<QLabel*>(widget)) {
                QCOMPARE(label->text(), QString(w.text));
                QCOMPARE(label->buddy(), w.buddy ? Child<QWidget>(dlg, w.buddy) : nullptr);
            } else if (QCheckBox* box = qobject_cast<QCheckBox*>(widget)) {
                QCOMPARE(box->text(), QString(w.text));
            }
        }
        QVERIFY(Child<QLabel>(dlg, "transactionFeeInfoLabel")->wordWrap());
        // The lookup asks for a plain QWidget and the cast tests the class, so a field of the
        // wrong class fails this test only. Asking Child() for the class itself would abort the
        // run.
        QVERIFY(qobject_cast<TovisanAmountField*>(Child<QWidget>(dlg, "transactionFee")));
        QVERIFY(qobject_cast<TovisanAmountField*>(Child<QWidget>(dlg, "reserveBalance")));
        QVERIFY(qobject_cast<QValidatedLineEdit*>(Child<QWidget>(dlg, "proxyIp")));
        QVERIFY(qobject_cast<QValueComboBox*>(Child<QWidget>(dlg, "lang")));
        QVERIFY(qobject_cast<QValueComboBox*>(Child<QWidget>(dlg, "unit")));
        QCOMPARE(Child<QWidget>(dlg, "proxyIp")->maximumWidth(), 140);
        QCOMPARE(Child<QWidget>(dlg, "proxyPort")->maximumWidth(), 55);

        QLabel* status = Child<QLabel>(dlg, "statusLabel");
        QVERIFY(status->text().isEmpty());
        QVERIFY(status->font().bold());
        QVERIFY(status->wordWrap());
        QCOMPARE(status->textFormat(), Qt::PlainText);
        QPushButton* ok = Child<QPushButton>(dlg, "okButton");
        QPushButton* cancel = Child<QPushButton>(dlg, "cancelButton");
        QPushButton* apply = Child<QPushButton>(dlg, "applyButton");
        QCOMPARE(ok->text(), QString("&OK"));
        QCOMPARE(cancel->text(), QString("&Cancel"));
        QCOMPARE(apply->text(), QString("&Apply"));
        // In a QDialog a push button is auto-default unless told otherwise, and then Enter presses
        // it while it has the focus. That must stay off for Cancel and Apply.
        QVERIFY(!cancel->autoDefault());
        QVERIFY(!apply->autoDefault());

        // The proxy's fields follow its check box.
        QVERIFY(!Child<QWidget>(dlg, "proxyIp")->isEnabled());
        QVERIFY(!Child<QWidget>(dlg, "proxyPort")->isEnabled());
    }

    void opensOnDisplayWithApplyDisabledAndTheStoredValues()
    {
        // The store is filled before the model is built, because the model loads it in its
        // constructor. Amounts are in the smallest unit: 700000000 is 7 whole coins, and 2500000
        // is 25 mQNL, the unit numbered 1.
        QSettings settings;
        settings.setValue("nTransactionFee", qint64(2500000));
        settings.setValue("nReserveBalance", qint64(700000000));
        settings.setValue("nDisplayUnit", 1);
        settings.setValue("fMinimizeOnClose", true);
        settings.setValue("fCoinControlFeatures", true);
        settings.setValue("fUseBlackTheme", false);
        settings.setValue("language", "de");
        OptionsModel model;

        BoxAnswerer boxes;
        OptionsDialog dlg;
        dlg.setModel(&model);
        dlg.show();
        // It opens on its first tab, "&Main".
        QCOMPARE(Child<QTabWidget>(dlg, "tabWidget")->currentIndex(), 0);
        // The Display tab's two drop-downs stand one under the other, in one column.
        Child<QTabWidget>(dlg, "tabWidget")->setCurrentIndex(3);
        // Positions and widths are right only after the layout has run, and the page has just
        // become the current one, so pending events come first. mapTo() turns both corners into
        // the dialog's coordinates, as the two drop-downs need not share a parent.
        QCoreApplication::processEvents();
        QCOMPARE(Child<QValueComboBox>(dlg, "lang")->mapTo(&dlg, QPoint()).x(),
                 Child<QValueComboBox>(dlg, "unit")->mapTo(&dlg, QPoint()).x());
        QCOMPARE(Child<QValueComboBox>(dlg, "lang")->width(), Child<QValueComboBox>(dlg, "unit")->width());
        Child<QTabWidget>(dlg, "tabWidget")->setCurrentIndex(0);
        // Loading the model has just changed the widgets, and that must not count as an edit.
        QVERIFY(!Child<QPushButton>(dlg, "applyButton")->isEnabled());
        QVERIFY(Child<QPushButton>(dlg, "okButton")->isEnabled());

        TovisanAmountField* fee = Child<TovisanAmountField>(dlg, "transactionFee");
        TovisanAmountField* reserve = Child<TovisanAmountField>(dlg, "reserveBalance");
        QCOMPARE(fee->value(), qint64(2500000));
        QCOMPARE(UnitOf(fee), 1); // the display unit
        QCOMPARE(reserve->value(), qint64(700000000));
        QCOMPARE(UnitOf(reserve), 0); // whole coins
        QVERIFY(Child<QCheckBox>(dlg, "minimizeOnClose")->isChecked());
        QVERIFY(!Child<QCheckBox>(dlg, "minimizeToTray")->isChecked());
        QVERIFY(!Child<QCheckBox>(dlg, "mapPortUpnp")->isChecked());
        QVERIFY(Child<QCheckBox>(dlg, "coinControlFeatures")->isChecked());
        QVERIFY(!Child<QCheckBox>(dlg, "useBlackTheme")->isChecked());
        QCOMPARE(Child<QValueComboBox>(dlg, "unit")->value(), QVariant(1));
        QCOMPARE(Child<QValueComboBox>(dlg, "lang")->value(), QVariant("de"));
        QCOMPARE(Child<QLineEdit>(dlg, "proxyIp")->text(), QString("127.0.0.1"));
        QCOMPARE(Child<QLineEdit>(dlg, "proxyPort")->text(), QString("9050"));
        // Loading the stored language is no change of it.
        QTest::qWait(50);
        QVERIFY(boxes.boxes.isEmpty());

        // Any edit of a mapped widget lights Apply.
        Child<QCheckBox>(dlg, "minimizeToTray")->click();
        QVERIFY(Child<QPushButton>(dlg, "applyButton")->isEnabled());
        Child<QPushButton>(dlg, "applyButton")->click();
        QVERIFY(!Child<QPushButton>(dlg, "applyButton")->isEnabled());
        fee->setValue(3000000);
        QVERIFY(Child<QPushButton>(dlg, "applyButton")->isEnabled());
    }

    void languageList()
    {
        OptionsDialog dlg;
        QValueComboBox* lang = Child<QValueComboBox>(dlg, "lang");
        // The "(default)" row takes index 0 with an empty code, so the translations fill rows 1 to
        // 39. Adding or removing a translation changes this count and the last index checked
        // below.
        QCOMPARE(lang->count(), 40); // the system's language and the 39 translations
        QCOMPARE(lang->itemText(0), QString("(default)"));
        QCOMPARE(lang->itemData(0), QVariant(""));
        QCOMPARE(lang->itemData(1), QVariant("ar"));
        QCOMPARE(lang->itemData(39), QVariant("zh_TW"));
        const struct {
            const char* code;
            const char* text;
        } items[] = {
            {"de", "Deutsch (de)"},
            {"pt_BR", "português - Brasil (pt_BR)"},
            {"fr_CA", "français canadien - Canada (fr_CA)"},
            {"ja", "日本語 (ja)"},
        };
        for (const auto& item : items) {
            const int i = lang->findData(QString(item.code));
            // findData() gives -1 for a code that is not in the list, and 0 would be the
            // "(default)" row, so only a result above 0 is a translation.
            QVERIFY2(i > 0, item.code);
            QCOMPARE(lang->itemText(i), QString::fromUtf8(item.text));
        }
        // Codes by name with case ignored: "pam" between "nl" and "pl".
        QCOMPARE(lang->findData(QString("pam")), lang->findData(QString("nl")) + 1);
        QCOMPARE(lang->findData(QString("pl")), lang->findData(QString("pam")) + 1);

        QValueComboBox* unit = Child<QValueComboBox>(dlg, "unit");
        QCOMPARE(unit->count(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(unit->itemData(i, TovisanUnits::UnitRole), QVariant(i));
        QCOMPARE(unit->itemText(1), QString("mQNL"));
    }

    // The steps build on each other: the proxy box is clicked three times and ends checked, which
    // keeps the address field enabled for the edits, and the count of recorded boxes runs on to
    // the end.
    void proxyAddressCheck()
    {
        OptionsModel model;
        BoxAnswerer boxes;
        OptionsDialog dlg;
        dlg.setModel(&model);
        QCheckBox* socks = Child<QCheckBox>(dlg, "connectSocks");
        QValidatedLineEdit* ip = Child<QValidatedLineEdit>(dlg, "proxyIp");
        QLineEdit* port = Child<QLineEdit>(dlg, "proxyPort");
        QPushButton* ok = Child<QPushButton>(dlg, "okButton");
        QPushButton* apply = Child<QPushButton>(dlg, "applyButton");
        QLabel* status = Child<QLabel>(dlg, "statusLabel");

        socks->click();
        QVERIFY(ip->isEnabled());
        QVERIFY(port->isEnabled());
        // Runs the event loop until the box has come or a time limit is reached, so the test does
        // not depend on when exactly the dialog raises it. A failure leaves the test here, so
        // boxes[0] exists below.
        QTRY_COMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QString("Warning"));
        QCOMPARE(boxes.boxes[0].text, QString("This setting will take effect after restarting Quarnel."));
        QCOMPARE(boxes.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(boxes.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // Once per dialog.
        socks->click();
        QVERIFY(!ip->isEnabled());
        socks->click();
        QTest::qWait(50);
        QCOMPARE(boxes.boxes.size(), 1);

        // The check is made when the field loses the focus, hence LeaveField() after each new
        // text. "localhost" is a usable host name, but only numeric addresses pass. A failed check
        // disables both buttons.
        ip->setText("localhost");
        LeaveField(ip);
        QVERIFY(!ok->isEnabled());
        QVERIFY(!apply->isEnabled());
        QCOMPARE(status->text(), QString("The supplied proxy address is invalid."));
        QCOMPARE(status->styleSheet(), QString("QLabel { color: red; }"));
        QCOMPARE(ip->styleSheet(), QString(STYLE_INVALID));

        // A later edit lights Apply again; OK waits for a valid address.
        Child<QCheckBox>(dlg, "minimizeOnClose")->click();
        QVERIFY(apply->isEnabled());
        QVERIFY(!ok->isEnabled());

        // Each text fails in its own way: nothing at all, a name with a port, a name with a dot,
        // one number too many, and a port that is not a number. Apply is left out because it also
        // depends on later edits.
        for (const char* bad : {"", "localhost:9050", "proxy.example", "1.2.3.4.5", "10.0.0.1:port"}) {
            ip->setText(bad);
            LeaveField(ip);
            QVERIFY2(!ok->isEnabled(), bad);
        }
        ip->setText("127.0.0.1");
        LeaveField(ip);
        QVERIFY(ok->isEnabled());
        QVERIFY(apply->isEnabled());
        QVERIFY(status->text().isEmpty());
        // Only the text goes; the red stays for the next message.
        QCOMPARE(status->styleSheet(), QString("QLabel { color: red; }"));
        // A port is optional. An IPv6 address has colons of its own, so brackets must mark its end
        // before a port can follow, as in the last text.
        for (const char* good : {"::1", "10.1.2.3:9150", "[2001:db8::1]:1080"}) {
            ip->setText(good);
            LeaveField(ip);
            QVERIFY2(ok->isEnabled(), good);
        }
        QCOMPARE(boxes.boxes.size(), 1);
    }

    void portAcceptsOneTo65535()
    {
        OptionsDialog dlg;
        const QValidator* validator = Child<QLineEdit>(dlg, "proxyPort")->validator();
        QVERIFY(validator);
        const struct {
            const char* text;
            bool acceptable;
        } cases[] = {{"1", true}, {"9050", true}, {"65535", true}, {"0", false}, {"65536", false}, {"70000", false},
                     {"123456", false}, {"-1", false}, {"abc", false}, {"", false}};
        for (const auto& c : cases) {
            // validate() takes the text and the cursor position by reference and may change them,
            // so each case gets its own copies. Only "acceptable" is told from the rest; a text
            // such as "0" may count as invalid or as unfinished typing.
            QString text(c.text);
            int pos = 0;
            QCOMPARE(validator->validate(text, pos) == QValidator::Acceptable, c.acceptable);
        }
    }

    void languageChangeWarnsOnce()
    {
        OptionsModel model;
        BoxAnswerer boxes;
        OptionsDialog dlg;
        dlg.setModel(&model);
        QValueComboBox* lang = Child<QValueComboBox>(dlg, "lang");
        // Setting the value from code counts as a change, like a choice by the user. The boxes add
        // up in steps: "de" raises the first, "fr" none, the proxy the second, and the last two
        // changes none.
        lang->setValue(QString("de"));
        QTRY_COMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QString("Warning"));
        QCOMPARE(boxes.boxes[0].text, QString("This setting will take effect after restarting Quarnel."));
        lang->setValue(QString("fr"));
        // The proxy's warning is its own.
        Child<QCheckBox>(dlg, "connectSocks")->click();
        QTRY_COMPARE(boxes.boxes.size(), 2);
        Child<QCheckBox>(dlg, "connectSocks")->click();
        lang->setValue(QString(""));
        QTest::qWait(50);
        QCOMPARE(boxes.boxes.size(), 2);
    }

    void applyOfAnotherUnitMovesTheFeeFieldOnly()
    {
        QSettings().setValue("nTransactionFee", qint64(1000000));
        QSettings().setValue("nReserveBalance", qint64(250000000));
        OptionsModel model;
        QSignalSpy units(&model, &OptionsModel::displayUnitChanged);
        OptionsDialog dlg;
        dlg.setModel(&model);
        TovisanAmountField* fee = Child<TovisanAmountField>(dlg, "transactionFee");
        TovisanAmountField* reserve = Child<TovisanAmountField>(dlg, "reserveBalance");
        QCOMPARE(UnitOf(fee), 0);

        Child<QValueComboBox>(dlg, "unit")->setValue(1);
        QCOMPARE(UnitOf(fee), 0); // not before Apply
        Child<QPushButton>(dlg, "applyButton")->click();
        QCOMPARE(units.size(), 1);
        QCOMPARE(model.getDisplayUnit(), 1);
        QCOMPARE(UnitOf(fee), 1);
        // The amount is the same and only its display differs: 1 mQNL is 100000 of the smallest
        // unit, so 1000000 reads 10.00000.
        QCOMPARE(fee->text(), QString("10.00000"));
        QCOMPARE(fee->value(), qint64(1000000));
        QCOMPARE(UnitOf(reserve), 0);
        QCOMPARE(reserve->value(), qint64(250000000));
        // The fee field has just changed its unit because of Apply itself, and that must not light
        // the button again.
        QVERIFY(!Child<QPushButton>(dlg, "applyButton")->isEnabled());
        QCOMPARE(QSettings().value("nDisplayUnit").toInt(), 1);
    }

    void okWritesEveryRowAndCancelNone()
    {
        OptionsModel model;
        // Taken after the model is built, so anything its constructor stores belongs to the
        // snapshot and is not put down to the dialog.
        const QVariantMap before = Store();

        // Cancel after edits: the store stays as it was.
        {
            BoxAnswerer boxes;
            OptionsDialog dlg;
            dlg.setModel(&model);
            Child<QCheckBox>(dlg, "minimizeToTray")->click();
            Child<QCheckBox>(dlg, "coinControlFeatures")->click();
            Child<TovisanAmountField>(dlg, "transactionFee")->setValue(5000);
            QSignalSpy rows(&model, &QAbstractItemModel::dataChanged);
            QSignalSpy finished(&dlg, &QDialog::finished);
            Child<QPushButton>(dlg, "cancelButton")->click();
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished[0][0].toInt(), int(QDialog::Rejected));
            QVERIFY(rows.isEmpty());
            QCOMPARE(Store(), before);
            QVERIFY(!model.getCoinControlFeatures());
        }

        // OK without an edit writes every row, in the mapping order, and re-runs the
        // autostart row: an entry that exists although the row was loaded as "off" goes.
        {
            OptionsDialog dlg;
            dlg.setModel(&model);
            // The entry is created after setModel() has loaded the row as off. Created earlier, it
            // would be loaded as on, and OK would keep it.
            QVERIFY(GUIUtil::SetStartOnSystemStartup(true));
            QSignalSpy rows(&model, &QAbstractItemModel::dataChanged);
            QSignalSpy finished(&dlg, &QDialog::finished);
            Child<QPushButton>(dlg, "okButton")->click();
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished[0][0].toInt(), int(QDialog::Accepted));
            // The first index of each dataChanged signal gives the row written, so the signals
            // show the order of writing. The list holds each row from 0 to 12 once; a row added to
            // the model or a mapping moved in the dialog changes it.
            QList<int> order;
            for (const QList<QVariant>& args : rows)
                order << args[0].value<QModelIndex>().row();
            QCOMPARE(order, (QList<int>{7, 8, 0, 2, 4, 5, 6, 1, 3, 10, 9, 11, 12}));
            QVERIFY(!GUIUtil::GetStartOnSystemStartup());
        }
        const QVariantMap written = Store();
        // The 13 rows make 11 keys: address and port share addrProxy, and autostart is kept as a
        // system entry outside the store. The black theme is true although init() set the global
        // to false, because the model's default for an empty store replaces it.
        const QVariantMap expected{
            {"nTransactionFee", qint64(0)}, {"nReserveBalance", qint64(0)}, {"fUseUPnP", false},
            {"fUseProxy", false}, {"addrProxy", "127.0.0.1:9050"}, {"fMinimizeToTray", false},
            {"fMinimizeOnClose", false}, {"language", ""}, {"nDisplayUnit", 0},
            {"fCoinControlFeatures", false}, {"fUseBlackTheme", true}};
        QCOMPARE(written.keys(), expected.keys());
        // Values are compared as text, since a settings file may hand back a number or a bool as a
        // string.
        for (const QString& key : expected.keys())
            QVERIFY2(written[key].toString() == expected[key].toString(), qPrintable(key));

        // Edits reach the store through OK.
        {
            OptionsDialog dlg;
            dlg.setModel(&model);
            Child<QCheckBox>(dlg, "minimizeToTray")->click();
            Child<QCheckBox>(dlg, "coinControlFeatures")->click();
            Child<TovisanAmountField>(dlg, "transactionFee")->setValue(5000);
            Child<TovisanAmountField>(dlg, "reserveBalance")->setValue(100000000);
            Child<QValueComboBox>(dlg, "unit")->setValue(2);
            Child<QPushButton>(dlg, "okButton")->click();
        }
        QSettings settings;
        QCOMPARE(settings.value("fMinimizeToTray").toBool(), true);
        QCOMPARE(settings.value("fCoinControlFeatures").toBool(), true);
        QCOMPARE(settings.value("nTransactionFee").toLongLong(), qint64(5000));
        QCOMPARE(settings.value("nReserveBalance").toLongLong(), qint64(100000000));
        QCOMPARE(settings.value("nDisplayUnit").toInt(), 2);
        QVERIFY(model.getCoinControlFeatures());
        QCOMPARE(nTransactionFee, int64_t(5000));
    }

    void unknownStoredLanguageSelectsNothingAndStoresEmpty()
    {
        QSettings().setValue("language", "xx_YY");
        OptionsModel model;
        // The model copied the stored code into -lang when it was built; the option is taken out
        // again so that the dialog starts without it.
        mapArgs.erase("-lang");
        OptionsDialog dlg;
        dlg.setModel(&model);
        // A code without an entry leaves the drop-down with no current row. OK then writes an
        // empty value, and the unknown code is gone from the store. A missing key would also read
        // as an empty string, so the last check does not tell the two apart.
        QCOMPARE(Child<QValueComboBox>(dlg, "lang")->currentIndex(), -1);
        Child<QPushButton>(dlg, "okButton")->click();
        QCOMPARE(QSettings().value("language").toString(), QString());
    }

    void mainWindowOptionsAction()
    {
        OptionsModel options;
        TovisanGUI window;
        QAction* action = window.findChild<QAction*>("optionsAction");
        QVERIFY(action);
        // Without a client model nothing opens.
        bool opened = false;
        // A dialog would keep trigger() from returning, so the look at the active window is queued
        // first and runs from the event loop. When nothing opens, the 20 ms wait below runs it,
        // while the captured flag is still in scope.
        QTimer::singleShot(0, [&]() { opened = qobject_cast<OptionsDialog*>(QApplication::activeModalWidget()); });
        action->trigger();
        QTest::qWait(20);
        QVERIFY(!opened);

        ClientModel model(&options);
        window.setClientModel(&model);
        OptionsDialog* shown = nullptr;
        bool coinControlShown = false;
        // Runs inside the event loop of the open dialog and closes it with OK; without that click
        // trigger() would not return. A failing QVERIFY in here leaves only the lambda, so the
        // results are carried out in variables and checked afterwards.
        QTimer::singleShot(0, [&]() {
            shown = qobject_cast<OptionsDialog*>(QApplication::activeModalWidget());
            if (!shown)
                return;
            QVERIFY(!shown->parentWidget());
            // True when the box starts unchecked, as the empty store demands; the click then turns
            // the feature on.
            coinControlShown = !shown->findChild<QCheckBox*>("coinControlFeatures")->isChecked();
            shown->findChild<QCheckBox*>("coinControlFeatures")->click();
            shown->findChild<QPushButton*>("okButton")->click();
        });
        action->trigger();
        QVERIFY(shown);
        QVERIFY(coinControlShown);
        QVERIFY(options.getCoinControlFeatures());
        QCOMPARE(QSettings().value("fCoinControlFeatures").toBool(), true);
        // Locals are destroyed in reverse order, so the client model goes before the window.
        // Detaching it first keeps the window from holding a pointer to a destroyed model.
        window.setClientModel(nullptr);
    }
};

QUARNEL_QT_TEST_SUITE(OptionsDialog, OptionsDialogTests);
#include "optionsdialog_tests.moc"
