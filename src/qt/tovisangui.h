// The main window of the desktop program: a page stack switched by a vertical tab tool
// bar, a menu bar, a tray icon with its menu, four status icons (encryption, staking,
// connections, synchronisation) with a progress label and bar, and the slots through
// which the node and the models reach the user (boxes and notifications, the fee
// question, new-transaction notices, payment links).
//
// Built (hidden) before node start-up; the entry attaches the client and wallet models
// after a successful start-up and detaches them (null) after the event loop. The window
// does not own the models. Only the dashboard and the send page are built with the window;
// every other page is built, and handed the models attached so far, the first time it is
// shown or needed, or else after the window's first paint (buildHiddenPagesInTurn). The
// debug window is built when first opened. The pages with an export (transactions, report, both address books) each
// have an exportClicked slot that the window's export action drives.
//
// GUI thread only; the node's threads reach message and askFee through the entry's
// uiInterface handlers (queued or blocking queued calls). The staking estimate and the
// models' polls only try-lock cs_main and cs_wallet, so a busy node never stalls it.
#ifndef QUARNEL_QT_TOVISANGUI_H
#define QUARNEL_QT_TOVISANGUI_H

#include <QMainWindow>
#include <QModelIndex>
#include <QSystemTrayIcon>

#include <cstdint>

class AddressBookPage;
class BlockBrowser;
class ClientModel;
class Notificator;
class OverviewPage;
class RPCConsole;
class SendCoinsDialog;
class SignVerifyMessageDialog;
class StatisticsPage;
class TrafficGraphWidget;
class TransactionReport;
class TransactionView;
class QAction;
class QActionGroup;
class QCloseEvent;
class QLabel;
class QMenu;
class QMenuBar;
class QMovie;
class QProgressBar;
class QStackedWidget;
class QTimer;
class QToolBar;
class WalletModel;

class TovisanGUI : public QMainWindow
{
    Q_OBJECT

public:
    explicit TovisanGUI(QWidget* parent = nullptr);
    ~TovisanGUI() override;

    // Null detaches. The client model gives the title's network mark, the connection and
    // block indicators and the node's alerts; the wallet model the encryption indicator,
    // new-transaction notices and the wallet actions.
    void setClientModel(ClientModel* clientModel);
    void setWalletModel(WalletModel* walletModel);

    // Builds the first page not built yet and does the same for the next one on the next
    // turn of the event loop, until every page is built; while a dialog runs a loop of its
    // own it waits for the dialog to close. The entry starts it once the window has painted
    // itself, so the pages' minimum sizes and their first figures are there shortly after
    // start, as when they were built with the window.
    void buildHiddenPagesInTurn();

    // The title shown on the box of a message style; see message.
    static QString messageTitle(const QString& title, unsigned int style);
    // "%n hour(s)" … "%1 and %2" for a time behind the network, in seconds.
    static QString timeBehindText(int64_t secs);
    // The staking tool tip while staking: the weights in whole coins and the expected time
    // to a reward (spacing × network weight / weight, in seconds).
    static QString stakingToolTip(uint64_t nWeight, uint64_t nNetworkWeight, bool fLongSpacing);

    // For tests and the entry's tests: the parts the window is made of.
    QStackedWidget* pageStack() const { return centralStackedWidget; }
    QToolBar* tabToolBar() const { return toolbar; }
    QMenuBar* mainMenuBar() const { return appMenuBar; }
    QSystemTrayIcon* trayIconWidget() const { return trayIcon; }
    QMenu* trayMenu() const { return trayIconMenu; }
    Notificator* notificatorObject() const { return notificator; }
    // The debug window and these three pages are built, if they were not yet, when asked for.
    RPCConsole* rpcConsoleWindow();
    StatisticsPage* statisticsPageWidget();
    BlockBrowser* blockBrowserPage();
    TransactionReport* transactionReportWidget();
    QMovie* syncAnimation() const { return syncIconMovie; }
    uint64_t stakeWeight() const { return nWeight; }

public Q_SLOTS:
    void setNumConnections(int count);
    void setNumBlocks(int count);
    void setEncryptionStatus(int status);

    // A node message: with modal, a box with the style's icon and buttons that waits for
    // the user; otherwise a desktop notification of the matching class.
    void message(const QString& title, const QString& message, bool modal, unsigned int style);
    // The node's fee question, Yes by default. Without a client model (or its options
    // model) *payFee is left as it is, so the fee is refused.
    void askFee(qint64 nFeeRequired, bool* payFee);
    void handleURI(const QString& strURI);

private Q_SLOTS:
    void gotoOverviewPage();
    void gotoStatisticsPage();
    void gotoTransactionsReportPage();
    void gotoBlockBrowser();
    void gotoHistoryPage();
    void gotoAddressBookPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(const QString& addr = QString());
    void gotoSignMessageTab(const QString& addr = QString());
    void gotoVerifyMessageTab(const QString& addr = QString());
    void importWallet(const QString& privateKey);
    void optionsClicked();
    void aboutClicked();
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void incomingTransaction(const QModelIndex& parent, int start, int end);
    void encryptWallet();
    void backupWallet();
    void changePassphrase();
    void unlockWallet();
    void lockWallet();
    void showNormalIfMinimized(bool fToggleHidden = false);
    void toggleHidden();
    void updateWeight();
    void updateStakingIcon();

public Q_SLOTS:
    // Polled by the entry: queues the application's quit once the node asked to shut down.
    void detectShutdown();

private Q_SLOTS:
    void printPaperWallets();
    void broadcastClicked();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* e) override;

private:
    SignVerifyMessageDialog* signVerifyDialog();
    void createActions();
    void createMenuBar();
    void createToolBars();
    void createTrayIcon();
    void createStatusIndicators();
    // The pages after the dashboard but the send page: each is built, put in its stand-in's place in the
    // stack and handed the models attached so far the first time it is asked for.
    TransactionView* historyView();
    AddressBookPage* addressPage(bool fSending);
    // The statistics page or the block explorer, which are handed the client model.
    template <typename Page>
    Page* clientModelPage(Page*& page, const char* name, int index);
    // Unless built already: builds the plain page that holds inner alone and puts it in its
    // place; whether it built them.
    template <typename Inner>
    bool buildBoxedPage(QWidget*& page, Inner*& inner, const char* pageName, const char* innerName, int index);
    void placePage(int index, QWidget* page);
    // Hands the wallet model to the transaction list and opens a row's details on a double click.
    void walletToTransactionView();
    // Checks the action, shows the page and points the export action at the exportClicked
    // slot of exportPage (or disables it when the page has none).
    void showPage(QAction* tab, QWidget* page, QObject* exportPage);
    // The status icon name under ":/icons/" or, with the black theme, ":/icons/black/".
    static QString statusIcon(const QString& name);
    void setStatusPixmap(QLabel* label, const QString& name);
    // Whether the send page takes the payment link.
    bool sendPageAcceptsURI(const QString& strURI);

    ClientModel* clientModel = nullptr;
    WalletModel* walletModel = nullptr;

    QToolBar* toolbar = nullptr;
    QStackedWidget* centralStackedWidget = nullptr;

    OverviewPage* overviewPage = nullptr;
    // Null until built (see historyView and the other page getters); the send page is
    // built with the window.
    QWidget* transactionsPage = nullptr;
    QWidget* transactionReportPage = nullptr;
    AddressBookPage* addressBookPage = nullptr;
    AddressBookPage* receiveCoinsPage = nullptr;
    SendCoinsDialog* sendCoinsPage = nullptr;
    StatisticsPage* statisticsPage = nullptr;
    BlockBrowser* blockBrowser = nullptr;
    SignVerifyMessageDialog* signVerifyMessageDialog = nullptr; // built on first use

    QLabel* labelEncryptionIcon = nullptr;
    QLabel* labelStakingIcon = nullptr;
    QLabel* labelConnectionsIcon = nullptr;
    QLabel* labelBlocksIcon = nullptr;
    QLabel* progressBarLabel = nullptr;
    QProgressBar* progressBar = nullptr;

    QMenuBar* appMenuBar = nullptr;
    QActionGroup* tabGroup = nullptr;
    QAction* overviewAction = nullptr;
    QAction* historyAction = nullptr;
    QAction* quitAction = nullptr;
    QAction* sendCoinsAction = nullptr;
    QAction* addressBookAction = nullptr;
    QAction* signMessageAction = nullptr;
    QAction* verifyMessageAction = nullptr;
    QAction* aboutAction = nullptr;
    QAction* receiveCoinsAction = nullptr;
    QAction* optionsAction = nullptr;
    QAction* toggleHideAction = nullptr;
    QAction* exportAction = nullptr;
    QAction* encryptWalletAction = nullptr;
    QAction* backupWalletAction = nullptr;
    QAction* changePassphraseAction = nullptr;
    QAction* unlockWalletAction = nullptr;
    QAction* lockWalletAction = nullptr;
    QAction* aboutQtAction = nullptr;
    QAction* openRPCConsoleAction = nullptr;
    QAction* printPaperWalletAction = nullptr;
    QAction* broadcastAction = nullptr;
    QAction* statisticsAction = nullptr;
    QAction* blockAction = nullptr;
    QAction* transactionsReportAction = nullptr;

    QSystemTrayIcon* trayIcon = nullptr;
    QMenu* trayIconMenu = nullptr;
    Notificator* notificator = nullptr;
    RPCConsole* rpcConsole = nullptr; // the debug window, a child; null until first opened
    TrafficGraphWidget* trafficGraph = nullptr; // records from the start; the debug window's once built
    TransactionView* transactionView = nullptr;
    TransactionReport* transactionReport = nullptr;

    QMovie* syncIconMovie = nullptr;
    int prevBlocks = 0;
    int numConnections = 0; // the count setNumConnections last showed
    uint64_t nWeight = 0;
};

#endif
