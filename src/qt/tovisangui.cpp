#include "tovisangui.h"

#include "aboutdialog.h"
#include "addressbookpage.h"
#include "addresstablemodel.h"
#include "askpassphrasedialog.h"
#include "blockbrowser.h"
#include "clientmodel.h"
#include "guiutil.h"
#include "notificator.h"
#include "optionsdialog.h"
#include "optionsmodel.h"
#include "overviewpage.h"
#include "rpcconsole.h"
#include "sendcoinsdialog.h"
#include "sendrawdialog.h"
#include "signverifymessagedialog.h"
#include "statisticspage.h"
#include "tovisanunits.h"
#include "trafficgraphwidget.h"
#include "transactionreport.h"
#include "transactiontablemodel.h"
#include "transactionview.h"
#include "utilitydialog.h"
#include "walletmodel.h"

#include "chain.h"
#include "chainparams.h"
#include "checkpoints.h"
#include "net.h"
#include "rpcserver.h"
#include "staker.h"
#include "sync.h"
#include "util.h"
#include "utiltime.h"
#include "wallet.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMovie>
#include <QPixmap>
#include <QProgressBar>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The buttons a style asks for; the rest of its bits are icons and flags.
const unsigned int MSGBOX_BUTTON_MASK = 0x07FD4400U;
// A style packs an icon (1 warning, 2 error), buttons (0x400 is Qt's OK) and flags (0x10000000 is
// modal) into one number. These three are whole combinations: 0x10000402 is modal, OK and error.
// messageTitle compares them for equality, so a style with other buttons matches none of them.
const unsigned int STYLE_WARNING = 0x10000401U;
const unsigned int STYLE_ERROR = 0x10000402U;
const unsigned int STYLE_INFORMATION = 0x400U;
const unsigned int STYLE_MODAL = 0x10000000U;

const int STATUSBAR_ICONSIZE = 20;
const int STAKING_ICON_PERIOD_MS = 30000;
// Behind by less than this, the chain counts as up to date.
const int64_t SYNC_UP_TO_DATE_SECS = 90 * 60;
const int64_t SECS_PER_YEAR = 31556952; // 365.2425 days
// How often the building of the hidden pages looks again whether the dialog it waits on closed.
const int HIDDEN_PAGE_RETRY_MS = 100;

// The pages' places in the stack, in the order of the tabs' table.
enum PageIndex {
    // The values are used as stack indexes, so they must stay consecutive from 0. Their order is
    // not that of the tool bar, where receive and send come second and third.
    PAGE_OVERVIEW,
    PAGE_TRANSACTIONS,
    PAGE_REPORT,
    PAGE_ADDRESS_BOOK,
    PAGE_RECEIVE,
    PAGE_SEND,
    PAGE_STATISTICS,
    PAGE_BLOCK_BROWSER,
    PAGE_COUNT
};

// The art is compiled in under names without a suffix, from which a QIcon made from the
// file name works out the file's type through the MIME database, at a cost of
// milliseconds an icon at start. The pictures are PNG, which a pixmap reads straight.
QIcon ArtIcon(const QString& file)
{
    QIcon icon;
    icon.addPixmap(QPixmap(file));
    return icon;
}

QIcon TabIcon(const QString& plain, const QString& variant)
{
    QIcon icon = ArtIcon(plain);
    const QPixmap picked(variant);
    // The variant shows while the pointer is on the tab (Active) and while the tab is checked
    // (On); otherwise the plain picture is used.
    icon.addPixmap(picked, QIcon::Active, QIcon::Off);
    icon.addPixmap(picked, QIcon::Normal, QIcon::On);
    return icon;
}

} // namespace

// The order of the steps counts. The actions come first because the menus, the tool bar and the
// tray menu add them, and the tool bar must exist before createStatusIndicators puts its frame
// into it. No model is set yet, so the pages made here start without one.
TovisanGUI::TovisanGUI(QWidget* parent) : QMainWindow(parent)
{
    resize(945, 600);
    setWindowTitle(tr("Quarnel") + " - " + tr("Wallet"));
    QApplication::setWindowIcon(ArtIcon(":icons/tovisan"));
    setWindowIcon(ArtIcon(":icons/tovisan"));
    setAcceptDrops(true);

    createActions();
    createMenuBar();
    createToolBars();
    createTrayIcon();

    // The stack sits in the central widget that the window already holds, and each page
    // is built right in its place: under the application's style sheet a widget that
    // moves to another parent is styled again with everything inside it. The dashboard,
    // the page shown at start, and the send page are built here; every other page is
    // built and handed the models the first time it is shown or asked for (a signing
    // request), or else after the window's first paint, and an empty stand-in keeps its
    // place in the stack until then.
    QWidget* centralWidget = new QWidget(this);
    setCentralWidget(centralWidget);
    QVBoxLayout* centralLayout = new QVBoxLayout(centralWidget);
    centralLayout->addWidget(appMenuBar);
    centralStackedWidget = new QStackedWidget(centralWidget);
    centralLayout->addWidget(centralStackedWidget);

    overviewPage = new OverviewPage(centralStackedWidget);
    overviewPage->setObjectName("overviewPage");
    centralStackedWidget->addWidget(overviewPage);
    for (int index = PAGE_OVERVIEW + 1; index < PAGE_COUNT; ++index)
        centralStackedWidget->addWidget(new QWidget(centralStackedWidget));
    // Building its first entry runs the event loop, so the send page is built before the
    // window takes any input: built later, in the key's event that switches to it, it
    // would take the keys typed next while it was not shown yet; built between the turns
    // of a dialog's own loop, it would run that dialog's queued work before the dialog
    // returns.
    sendCoinsPage = new SendCoinsDialog(this);
    sendCoinsPage->setObjectName("sendCoinsPage");
    placePage(PAGE_SEND, sendCoinsPage);
    connect(sendCoinsPage, &SendCoinsDialog::sendCoins, this, &TovisanGUI::gotoSendCoinsPage);

    createStatusIndicators();

    // The movie is not started: setNumBlocks moves it on by one frame when the height has changed,
    // so the icon turns only while blocks arrive.
    syncIconMovie = new QMovie(fUseBlackTheme ? ":/movies/update_spinner_black" : ":/movies/update_spinner", "mng", this);

    // The debug window is built when first opened and then lives as long as the main
    // window; quitting hides it too. Its traffic graph records from the start, hidden here
    // until the debug window takes it in.
    trafficGraph = new TrafficGraphWidget(this);
    trafficGraph->hide();
    trafficGraph->setGraphRangeMins(RPCConsole::DEFAULT_GRAPH_RANGE_MINS);
    connect(openRPCConsoleAction, &QAction::triggered, this, [this]() {
        RPCConsole* console = rpcConsoleWindow();
        console->show();
        console->raise();
        console->activateWindow();
    });
    connect(quitAction, &QAction::triggered, this, [this]() {
        // Tests the pointer instead of calling rpcConsoleWindow(), which would build the debug
        // window only to hide it.
        if (rpcConsole)
            rpcConsole->hide();
    });

    // The stack already shows the dashboard, but its tab is not checked and the export action not
    // yet disabled until this call.
    gotoOverviewPage();
}

TovisanGUI::~TovisanGUI()
{
    if (trayIcon)
        trayIcon->hide();
}

void TovisanGUI::createActions()
{
    tabGroup = new QActionGroup(this);
    // Checking one tab unchecks the previous one; showPage relies on this and never unchecks a tab
    // itself.
    tabGroup->setExclusive(true);

    auto makeTab = [this](const QString& text, const QString& icon, const QString& variant, const QString& tip,
                          const QKeySequence& shortcut, const char* name) {
        QAction* action = new QAction(TabIcon(icon, variant), text, this);
        action->setObjectName(name);
        action->setToolTip(tip);
        action->setCheckable(true);
        action->setShortcut(shortcut);
        tabGroup->addAction(action);
        // Connected before the tab's own goto slot, and Qt runs slots in the order of connection,
        // so the window is brought back first and then changes its page. This matters for receive
        // and send, which the tray menu also offers while the window may be hidden.
        connect(action, &QAction::triggered, this, [this]() { showNormalIfMinimized(); });
        return action;
    };

    overviewAction = makeTab(tr("&Dashboard"), ":/icons/overview", ":/icons/overview_black",
                             tr("Show general overview of wallet"), QKeySequence(Qt::ALT + Qt::Key_1), "overviewAction");
    connect(overviewAction, &QAction::triggered, this, &TovisanGUI::gotoOverviewPage);
    receiveCoinsAction = makeTab(tr("&Receive"), ":/icons/receiving_addresses", ":/icons/receiving_addresses_black",
                                 tr("Show the list of addresses for receiving payments"),
                                 QKeySequence(Qt::ALT + Qt::Key_2), "receiveCoinsAction");
    connect(receiveCoinsAction, &QAction::triggered, this, &TovisanGUI::gotoReceiveCoinsPage);
    sendCoinsAction = makeTab(tr("&Send"), ":/icons/send", ":/icons/send_black", tr("Send coins to a Quarnel address"),
                              QKeySequence(Qt::ALT + Qt::Key_3), "sendCoinsAction");
    // The lambda calls the slot with its default address; the signal's bool could not be converted
    // to the QString that the slot takes.
    connect(sendCoinsAction, &QAction::triggered, this, [this]() { gotoSendCoinsPage(); });
    historyAction = makeTab(tr("&Transactions"), ":/icons/history", ":/icons/history_black",
                            tr("Browse transaction history"), QKeySequence(Qt::ALT + Qt::Key_4), "historyAction");
    connect(historyAction, &QAction::triggered, this, &TovisanGUI::gotoHistoryPage);
    transactionsReportAction = makeTab(tr("Transactions &Report"), ":/icons/account-report", ":/icons/account_back",
                                       tr("Browse transaction report"), QKeySequence(Qt::ALT + Qt::Key_5),
                                       "transactionsReportAction");
    connect(transactionsReportAction, &QAction::triggered, this, &TovisanGUI::gotoTransactionsReportPage);
    addressBookAction = makeTab(tr("&Address Book"), ":/icons/address-book", ":/icons/address-book_black",
                                tr("Edit the list of stored addresses and labels"), QKeySequence(Qt::ALT + Qt::Key_6),
                                "addressBookAction");
    connect(addressBookAction, &QAction::triggered, this, &TovisanGUI::gotoAddressBookPage);
    statisticsAction = makeTab(tr("&Statistics"), ":/icons/statistics", ":/icons/statistics_black",
                               tr("View statistics"), QKeySequence(Qt::ALT + Qt::Key_7), "statisticsAction");
    connect(statisticsAction, &QAction::triggered, this, &TovisanGUI::gotoStatisticsPage);
    // The eighth tab continues the row of Alt shortcuts.
    blockAction = makeTab(tr("&Block Explorer"), ":/icons/block", ":/icons/block_black", tr("Explore the BlockChain"),
                          QKeySequence(Qt::ALT + Qt::Key_8), "blockAction");
    connect(blockAction, &QAction::triggered, this, &TovisanGUI::gotoBlockBrowser);

    auto makeAction = [this](const QString& text, const QString& tip, const char* name) {
        QAction* action = new QAction(text, this);
        action->setObjectName(name);
        if (!tip.isEmpty())
            action->setToolTip(tip);
        return action;
    };
    quitAction = makeAction(tr("E&xit"), tr("Quit application"), "quitAction");
    quitAction->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Q));
    // The menu roles tell Qt which entries to move into the application menu on macOS.
    quitAction->setMenuRole(QAction::QuitRole);
    aboutAction = makeAction(tr("&About Quarnel"), tr("Show information about Quarnel"), "aboutAction");
    aboutAction->setMenuRole(QAction::AboutRole);
    aboutQtAction = makeAction(tr("About &Qt"), tr("Show information about Qt"), "aboutQtAction");
    aboutQtAction->setMenuRole(QAction::AboutQtRole);
    optionsAction = makeAction(tr("&Options..."), tr("Modify configuration options for Quarnel"), "optionsAction");
    optionsAction->setMenuRole(QAction::PreferencesRole);
    toggleHideAction = makeAction(tr("&Show / Hide"), QString(), "toggleHideAction");
    toggleHideAction->setIcon(ArtIcon(":/icons/tovisan"));
    encryptWalletAction = makeAction(tr("&Encrypt Wallet..."), tr("Encrypt or decrypt wallet"), "encryptWalletAction");
    backupWalletAction = makeAction(tr("&Backup Wallet..."), tr("Backup wallet to another location"), "backupWalletAction");
    changePassphraseAction = makeAction(tr("&Change Passphrase..."),
                                        tr("Change the passphrase used for wallet encryption"), "changePassphraseAction");
    unlockWalletAction = makeAction(tr("&Unlock Wallet..."), tr("Unlock wallet"), "unlockWalletAction");
    lockWalletAction = makeAction(tr("&Lock Wallet"), tr("Lock wallet"), "lockWalletAction");
    signMessageAction = makeAction(tr("Sign &message..."), QString(), "signMessageAction");
    verifyMessageAction = makeAction(tr("&Verify message..."), QString(), "verifyMessageAction");
    printPaperWalletAction = makeAction(tr("&Print paper wallets"), QString(), "printPaperWalletAction");
    printPaperWalletAction->setStatusTip(tr("Print paper wallets"));
    broadcastAction = makeAction(tr("&Broadcast"), QString(), "broadcastAction");
    broadcastAction->setStatusTip(tr("Broadcast Data to Network"));
    exportAction = makeAction(tr("&Export..."), tr("Export the data in the current tab to a file"), "exportAction");
    openRPCConsoleAction = makeAction(tr("&Debug window"), tr("Open debugging and diagnostic console"),
                                      "openRPCConsoleAction");

    // quit() only asks the event loop to end, so slots connected to this action later, such as the
    // one that hides the debug window, still run.
    connect(quitAction, &QAction::triggered, qApp, &QApplication::quit);
    connect(aboutAction, &QAction::triggered, this, &TovisanGUI::aboutClicked);
    connect(aboutQtAction, &QAction::triggered, qApp, &QApplication::aboutQt);
    connect(optionsAction, &QAction::triggered, this, &TovisanGUI::optionsClicked);
    connect(toggleHideAction, &QAction::triggered, this, &TovisanGUI::toggleHidden);
    connect(encryptWalletAction, &QAction::triggered, this, &TovisanGUI::encryptWallet);
    connect(backupWalletAction, &QAction::triggered, this, &TovisanGUI::backupWallet);
    connect(changePassphraseAction, &QAction::triggered, this, &TovisanGUI::changePassphrase);
    connect(unlockWalletAction, &QAction::triggered, this, &TovisanGUI::unlockWallet);
    connect(lockWalletAction, &QAction::triggered, this, &TovisanGUI::lockWallet);
    connect(signMessageAction, &QAction::triggered, this, [this]() { gotoSignMessageTab(); });
    connect(verifyMessageAction, &QAction::triggered, this, [this]() { gotoVerifyMessageTab(); });
    connect(printPaperWalletAction, &QAction::triggered, this, &TovisanGUI::printPaperWallets);
    connect(broadcastAction, &QAction::triggered, this, &TovisanGUI::broadcastClicked);
}

void TovisanGUI::createMenuBar()
{
    // A desktop that shows the application's menus itself takes the window's own bar.
    if (qgetenv("QT_QPA_PLATFORMTHEME") == "appmenu-qt5")
        appMenuBar = menuBar();
    else
        appMenuBar = new QMenuBar();

    QMenu* file = appMenuBar->addMenu(tr("&File"));
    file->addAction(backupWalletAction);
    file->addAction(exportAction);
    file->addAction(signMessageAction);
    file->addAction(verifyMessageAction);
    file->addSeparator();
    file->addAction(quitAction);

    QMenu* settings = appMenuBar->addMenu(tr("&Settings"));
    settings->addAction(encryptWalletAction);
    settings->addAction(changePassphraseAction);
    settings->addAction(unlockWalletAction);
    settings->addAction(lockWalletAction);
    settings->addSeparator();
    settings->addAction(optionsAction);

    QMenu* help = appMenuBar->addMenu(tr("&Help"));
    help->addAction(openRPCConsoleAction);
    help->addAction(broadcastAction);
    help->addSeparator();
    help->addAction(aboutAction);
    help->addAction(aboutQtAction);
}

void TovisanGUI::createToolBars()
{
    toolbar = new QToolBar(tr("Tabs toolbar"));
    toolbar->setObjectName("tabsToolbar");
    addToolBar(Qt::LeftToolBarArea, toolbar);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Prevent, not merely none: the right click is not passed up to the main window, whose
    // standard menu would let the user hide the tabs.
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    toolbar->setIconSize(QSize(50, 25));
    toolbar->setOrientation(Qt::Vertical);
    toolbar->setMovable(false);
    toolbar->setStyleSheet("QWidget {padding-right: 0px;}");

    QWidget* header = new QWidget();
    header->setObjectName("toolbarHeader");
    header->setMinimumSize(180, 70);
    header->setMaximumHeight(80);
    header->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    if (fUseBlackTheme)
        header->setStyleSheet("QWidget { background-color: rgb(237,255,231); background-repeat: no-repeat; "
                              "background-image: url(:/images/header); background-position: center center; }");
    else
        header->setStyleSheet("QWidget { background: none; background-repeat: no-repeat; background-image: "
                              "url(:/images/header); background-position: center center; }");
    toolbar->addWidget(header);

    toolbar->addAction(overviewAction);
    toolbar->addAction(receiveCoinsAction);
    toolbar->addAction(sendCoinsAction);
    toolbar->addAction(historyAction);
    toolbar->addAction(transactionsReportAction);
    toolbar->addAction(addressBookAction);
    toolbar->addAction(statisticsAction);
    toolbar->addAction(blockAction);

    QWidget* spacer = new QWidget();
    spacer->setObjectName("toolbarSpacer");
    // Takes up the free height and so pushes the status icons, which createStatusIndicators adds
    // later, to the bottom of the bar.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    spacer->setStyleSheet(fUseBlackTheme ? "QWidget { background: rgb(237,255,231); }" : "QWidget { background: none; }");
    toolbar->addWidget(spacer);

    // Gives the header, the tab buttons and the spacer one common width. The frame with the status
    // icons is not in the bar yet, so the loop does not reach it.
    for (QAction* action : toolbar->actions()) {
        if (QWidget* widget = toolbar->widgetForAction(action))
            widget->setFixedWidth(220);
    }
}

void TovisanGUI::createTrayIcon()
{
    trayIcon = new QSystemTrayIcon(this);
    trayIconMenu = new QMenu(this);
    trayIcon->setContextMenu(trayIconMenu);
    trayIcon->setToolTip(tr("Quarnel client"));
    trayIcon->setIcon(ArtIcon(":/icons/toolbar"));
    connect(trayIcon, &QSystemTrayIcon::activated, this, &TovisanGUI::trayIconActivated);
    trayIcon->show();

    trayIconMenu->addAction(toggleHideAction);
    trayIconMenu->addSeparator();
    // These are the tool bar's own tab actions, so choosing one here checks the tab, brings the
    // window back and switches the page just as a click on the tab does.
    trayIconMenu->addAction(receiveCoinsAction);
    trayIconMenu->addAction(sendCoinsAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(signMessageAction);
    trayIconMenu->addAction(verifyMessageAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(optionsAction);
    trayIconMenu->addAction(openRPCConsoleAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(quitAction);

    // The notificator is handed the tray icon, which therefore has to exist by now.
    notificator = new Notificator(QApplication::applicationName(), trayIcon, this);
}

void TovisanGUI::createStatusIndicators()
{
    QWidget* frameBlocks = new QWidget();
    frameBlocks->setObjectName("frameBlocks");
    frameBlocks->setContentsMargins(0, 0, 0, 0);
    frameBlocks->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    frameBlocks->setStyleSheet("QWidget { background: none; margin-bottom: 5px; }");
    QHBoxLayout* frameBlocksLayout = new QHBoxLayout(frameBlocks);
    frameBlocksLayout->setContentsMargins(3, 0, 3, 0);
    frameBlocksLayout->setSpacing(3);
    frameBlocksLayout->setAlignment(Qt::AlignHCenter);
    labelEncryptionIcon = new QLabel();
    labelEncryptionIcon->setObjectName("labelEncryptionIcon");
    labelStakingIcon = new QLabel();
    labelStakingIcon->setObjectName("labelStakingIcon");
    labelConnectionsIcon = new QLabel();
    labelConnectionsIcon->setObjectName("labelConnectionsIcon");
    labelBlocksIcon = new QLabel();
    labelBlocksIcon->setObjectName("labelBlocksIcon");
    frameBlocksLayout->addStretch();
    frameBlocksLayout->addWidget(labelEncryptionIcon);
    frameBlocksLayout->addStretch();
    frameBlocksLayout->addWidget(labelStakingIcon);
    frameBlocksLayout->addStretch();
    frameBlocksLayout->addWidget(labelConnectionsIcon);
    frameBlocksLayout->addStretch();
    frameBlocksLayout->addWidget(labelBlocksIcon);
    frameBlocksLayout->addStretch();
    // The icons go into the tool bar and not the status bar, because setNumBlocks hides the status
    // bar once the chain is up to date.
    toolbar->addWidget(frameBlocks);

    if (GetBoolArg("-staking", true)) {
        // The label owns the timer, so the two end together. The direct call after the start fills
        // the icon at once instead of after the first 30 seconds.
        QTimer* timerStakingIcon = new QTimer(labelStakingIcon);
        timerStakingIcon->setObjectName("timerStakingIcon");
        connect(timerStakingIcon, &QTimer::timeout, this, &TovisanGUI::updateStakingIcon);
        timerStakingIcon->start(STAKING_ICON_PERIOD_MS);
        updateStakingIcon();
    }

    progressBarLabel = new QLabel();
    progressBarLabel->setObjectName("progressBarLabel");
    progressBarLabel->setVisible(false);
    progressBar = new QProgressBar();
    progressBar->setObjectName("progressBar");
    progressBar->setAlignment(Qt::AlignCenter);
    progressBar->setVisible(false);
    const QString styleName = QApplication::style()->metaObject()->className();
    if (!fUseBlackTheme && (styleName == "QWindowsStyle" || styleName == "QWindowsXPStyle")) {
        progressBar->setStyleSheet(
            "QProgressBar { background-color: #e8e8e8; border: 1px solid grey; border-radius: 7px; padding: 1px; "
            "text-align: center; } QProgressBar::chunk { background: QLinearGradient(x1: 0, y1: 0, x2: 1, y2: 0, "
            "stop: 0 #FF8000, stop: 1 orange); border-radius: 7px; margin: 0px; }");
    }
    statusBar()->addWidget(progressBarLabel);
    statusBar()->addWidget(progressBar);
}

void TovisanGUI::setClientModel(ClientModel* model)
{
    clientModel = model;
    // main passes null here when the event loop has ended. The traffic graph and the debug window
    // are told of that too; the set-up after the return is for a real model only.
    trafficGraph->setClientModel(model);
    if (rpcConsole)
        rpcConsole->setClientModel(model);
    if (!clientModel)
        return;

    if (clientModel->isTestNet()) {
        setWindowTitle(windowTitle() + QString(" ") + tr("[testnet]"));
        QApplication::setWindowIcon(ArtIcon(":icons/tovisan_testnet"));
        setWindowIcon(ArtIcon(":icons/tovisan_testnet"));
        if (trayIcon) {
            trayIcon->setToolTip(tr("Quarnel client") + QString(" ") + tr("[testnet]"));
            trayIcon->setIcon(ArtIcon(":/icons/toolbar_testnet"));
            toggleHideAction->setIcon(ArtIcon(":/icons/toolbar_testnet"));
        }
    }

    // Current values are shown first, as the signals report only later changes. The connection
    // count goes before the block count because setNumBlocks reads numConnections and hides the
    // status bar when it is 0 and no import runs.
    setNumConnections(clientModel->getNumConnections(ClientModel::CONNECTIONS_ALL));
    connect(clientModel, &ClientModel::numConnectionsChanged, this, &TovisanGUI::setNumConnections);
    setNumBlocks(clientModel->getNumBlocks());
    connect(clientModel, &ClientModel::numBlocksChanged, this, &TovisanGUI::setNumBlocks);
    connect(clientModel, &ClientModel::message, this, &TovisanGUI::message);
    overviewPage->setClientModel(clientModel);
    for (AddressBookPage* page : {addressBookPage, receiveCoinsPage}) {
        if (page)
            page->setOptionsModel(clientModel->getOptionsModel());
    }
}

void TovisanGUI::setWalletModel(WalletModel* model)
{
    walletModel = model;
    // Pages that exist get the model here, and pages built later fetch it in their builder, so it
    // does not matter which comes first. Null is passed on as well, since main sets it before
    // deleting the wallet model.
    for (AddressBookPage* page : {addressBookPage, receiveCoinsPage}) {
        if (page)
            page->setModel(walletModel ? walletModel->getAddressTableModel() : nullptr);
    }
    if (signVerifyMessageDialog)
        signVerifyMessageDialog->setModel(walletModel);
    if (!walletModel)
        return;

    connect(walletModel, &WalletModel::message, this, &TovisanGUI::message);
    overviewPage->setWalletModel(walletModel);
    // walletToTransactionView also connects a signal, so it should run once for a view: here if
    // the view was there before the model, otherwise in historyView().
    if (transactionView)
        walletToTransactionView();
    // A recent row on the dashboard opens the transaction list on that row.
    connect(overviewPage, &OverviewPage::transactionClicked, this, &TovisanGUI::gotoHistoryPage);
    // Runs after the connection above, so the list is already on screen when the row is focused.
    connect(overviewPage, &OverviewPage::transactionClicked, this,
            [this](const QModelIndex& index) { historyView()->focusTransaction(index); });
    if (transactionReport)
        transactionReport->setModel(walletModel);
    // This page and the statistics page work from the client model but receive it here, which is
    // why setClientModel must come first: they would be handed null otherwise.
    if (blockBrowser)
        blockBrowser->setModel(clientModel);
    if (statisticsPage)
        statisticsPage->setModel(clientModel);
    sendCoinsPage->setModel(walletModel);
    setEncryptionStatus(walletModel->getEncryptionStatus());
    connect(walletModel, &WalletModel::encryptionStatusChanged, this, &TovisanGUI::setEncryptionStatus);
    if (QAbstractItemModel* transactions = walletModel->getTransactionTableModel())
        connect(transactions, &QAbstractItemModel::rowsInserted, this, &TovisanGUI::incomingTransaction);
    // The unlock dialog runs inside the model's request.
    connect(walletModel, &WalletModel::requireUnlock, this, &TovisanGUI::unlockWallet, Qt::DirectConnection);
}

void TovisanGUI::walletToTransactionView()
{
    transactionView->setModel(walletModel);
    // showDetails is the page's private slot.
    connect(transactionView, SIGNAL(doubleClicked(QModelIndex)), transactionView, SLOT(showDetails()));
}

void TovisanGUI::placePage(int index, QWidget* page)
{
    QWidget* standIn = centralStackedWidget->widget(index);
    // Inserted before its stand-in, the page comes hidden and the current page stays.
    centralStackedWidget->insertWidget(index, page);
    centralStackedWidget->removeWidget(standIn);
    // removeWidget takes the widget out of the stack but does not delete it.
    delete standIn;
}

RPCConsole* TovisanGUI::rpcConsoleWindow()
{
    if (!rpcConsole) {
        rpcConsole = new RPCConsole(this, trafficGraph);
        // setClientModel reaches only a debug window that exists, so a new one has to be given the
        // model here.
        rpcConsole->setClientModel(clientModel);
    }
    return rpcConsole;
}

template <typename Inner>
bool TovisanGUI::buildBoxedPage(QWidget*& page, Inner*& inner, const char* pageName, const char* innerName, int index)
{
    if (inner)
        return false;
    page = new QWidget(centralStackedWidget);
    page->setObjectName(pageName);
    QVBoxLayout* vbox = new QVBoxLayout(page);
    inner = new Inner(page);
    inner->setObjectName(innerName);
    vbox->addWidget(inner);
    placePage(index, page);
    return true;
}

TransactionView* TovisanGUI::historyView()
{
    const bool built =
        buildBoxedPage(transactionsPage, transactionView, "transactionsPage", "transactionView", PAGE_TRANSACTIONS);
    if (built && walletModel)
        walletToTransactionView();
    return transactionView;
}

TransactionReport* TovisanGUI::transactionReportWidget()
{
    if (buildBoxedPage(transactionReportPage, transactionReport, "transactionReportPage", "transactionReport",
                       PAGE_REPORT)) {
        // The export's outcome: a box for the failure (modal style), a notification for success.
        connect(transactionReport, &TransactionReport::message, this,
                [this](const QString& title, const QString& text, unsigned int style) {
                    message(title, text, (style & STYLE_MODAL) != 0, style);
                });
        if (walletModel)
            transactionReport->setModel(walletModel);
    }
    return transactionReport;
}

AddressBookPage* TovisanGUI::addressPage(bool fSending)
{
    // A reference to the member pointer, so that the assignment below stores the page in the right
    // one of the two members.
    AddressBookPage*& page = fSending ? addressBookPage : receiveCoinsPage;
    if (!page) {
        // A dialog built with a parent would be a window of its own: the stack takes it
        // in as a page.
        page = new AddressBookPage(AddressBookPage::ManageAddresses, fSending ? AddressBookPage::SendingList
                                                                               : AddressBookPage::ReceivingList);
        page->setObjectName(fSending ? "addressBookPage" : "receiveCoinsPage");
        placePage(fSending ? PAGE_ADDRESS_BOOK : PAGE_RECEIVE, page);
        // The sending list leads to the verify tab and the receiving list to the sign tab, since
        // signing takes a key that this wallet holds.
        if (fSending)
            connect(page, &AddressBookPage::verifyMessage, this, [this](QString addr) { gotoVerifyMessageTab(addr); });
        else
            connect(page, &AddressBookPage::signMessage, this, [this](QString addr) { gotoSignMessageTab(addr); });
        if (clientModel)
            page->setOptionsModel(clientModel->getOptionsModel());
        page->setModel(walletModel ? walletModel->getAddressTableModel() : nullptr);
    }
    return page;
}

template <typename Page>
Page* TovisanGUI::clientModelPage(Page*& page, const char* name, int index)
{
    if (!page) {
        page = new Page(centralStackedWidget);
        page->setObjectName(name);
        placePage(index, page);
        // The client model comes with the wallet model.
        if (walletModel)
            page->setModel(clientModel);
    }
    return page;
}

StatisticsPage* TovisanGUI::statisticsPageWidget()
{
    return clientModelPage(statisticsPage, "statisticsPage", PAGE_STATISTICS);
}

BlockBrowser* TovisanGUI::blockBrowserPage()
{
    return clientModelPage(blockBrowser, "blockBrowser", PAGE_BLOCK_BROWSER);
}

// First called after the window's first paint. Each run builds the first page of the chain that is
// still missing and queues the next run, so pages the user has opened meanwhile are passed over.
// The run that finds none missing ends the series by queueing nothing.
void TovisanGUI::buildHiddenPagesInTurn()
{
    // Not from inside a dialog's own loop (or under a menu): the code that waits on that
    // dialog would see a page's work run in the middle of it. The page waits for the
    // dialog to close, or is built when asked for.
    if (QThread::currentThread()->loopLevel() > 1 || QApplication::activeModalWidget() ||
        QApplication::activePopupWidget()) {
        // The loop level is 1 in the application's own event loop; 2 or more means that a dialog
        // or the like runs a loop on top of it. Nothing has been built at this point, so the retry
        // starts from the same state.
        QTimer::singleShot(HIDDEN_PAGE_RETRY_MS, this, &TovisanGUI::buildHiddenPagesInTurn);
        return;
    }
    if (!transactionView)
        historyView();
    else if (!transactionReport)
        transactionReportWidget();
    else if (!addressBookPage)
        addressPage(true);
    else if (!receiveCoinsPage)
        addressPage(false);
    else if (!statisticsPage)
        statisticsPageWidget();
    else if (!blockBrowser)
        blockBrowserPage();
    else
        return;
    // One page a turn of the event loop: the window answers the user between them.
    QTimer::singleShot(0, this, &TovisanGUI::buildHiddenPagesInTurn);
}

// Keeps the checked tab, the visible page and the export action in step. The page must already be
// in the stack, so callers get it from the building methods first. A null exportPage stands for a
// page with nothing to export and disables the action.
void TovisanGUI::showPage(QAction* tab, QWidget* page, QObject* exportPage)
{
    tab->setChecked(true);
    centralStackedWidget->setCurrentWidget(page);
    exportAction->setEnabled(exportPage != nullptr);
    // Drops all slots of the action, or pages shown earlier would export as well. A connection
    // made to this signal anywhere else would be lost at the next change of page.
    disconnect(exportAction, &QAction::triggered, nullptr, nullptr);
    // Every page with an export has the slot exportClicked().
    if (exportPage)
        connect(exportAction, SIGNAL(triggered()), exportPage, SLOT(exportClicked()));
}

void TovisanGUI::gotoOverviewPage()
{
    showPage(overviewAction, overviewPage, nullptr);
}

void TovisanGUI::gotoHistoryPage()
{
    // Must come before transactionsPage is read, because this call sets it when the page is new.
    // The box goes to the stack, while the view inside it does the exporting.
    TransactionView* view = historyView();
    showPage(historyAction, transactionsPage, view);
}

void TovisanGUI::gotoTransactionsReportPage()
{
    TransactionReport* report = transactionReportWidget();
    showPage(transactionsReportAction, transactionReportPage, report);
}

void TovisanGUI::gotoAddressBookPage()
{
    AddressBookPage* page = addressPage(true);
    showPage(addressBookAction, page, page);
}

void TovisanGUI::gotoReceiveCoinsPage()
{
    AddressBookPage* page = addressPage(false);
    showPage(receiveCoinsAction, page, page);
}

void TovisanGUI::gotoSendCoinsPage(const QString& addr)
{
    showPage(sendCoinsAction, sendCoinsPage, nullptr);
    // A plain tab click and an accepted payment link come without an address; the form is then
    // left as it is.
    if (!addr.isEmpty())
        sendCoinsPage->setAddress(addr);
}

void TovisanGUI::gotoStatisticsPage()
{
    showPage(statisticsAction, statisticsPageWidget(), nullptr);
}

void TovisanGUI::gotoBlockBrowser()
{
    showPage(blockAction, blockBrowserPage(), nullptr);
}

SignVerifyMessageDialog* TovisanGUI::signVerifyDialog()
{
    // Built when first asked for, not with the window: most sessions never sign a message.
    if (!signVerifyMessageDialog) {
        signVerifyMessageDialog = new SignVerifyMessageDialog(this);
        signVerifyMessageDialog->setObjectName("signVerifyMessageDialog");
        signVerifyMessageDialog->setModel(walletModel);
    }
    return signVerifyMessageDialog;
}

void TovisanGUI::gotoSignMessageTab(const QString& addr)
{
    SignVerifyMessageDialog* dialog = signVerifyDialog();
    dialog->showTab_SM(true);
    if (!addr.isEmpty())
        dialog->setAddress_SM(addr);
}

void TovisanGUI::gotoVerifyMessageTab(const QString& addr)
{
    SignVerifyMessageDialog* dialog = signVerifyDialog();
    dialog->showTab_VM(true);
    if (!addr.isEmpty())
        dialog->setAddress_VM(addr);
}

QString TovisanGUI::messageTitle(const QString& title, unsigned int style)
{
    // Only the three exact styles replace the sender's title with a standard word: 0x10000402
    // gives "Quarnel - Error", but an error style with Yes and No buttons keeps the given title
    // after "Quarnel - ".
    QString strTitle = tr("Quarnel") + " - ";
    if (style == STYLE_WARNING)
        strTitle += tr("Warning");
    else if (style == STYLE_ERROR)
        strTitle += tr("Error");
    else if (style == STYLE_INFORMATION)
        strTitle += tr("Information");
    else
        strTitle += title;
    return strTitle;
}

void TovisanGUI::message(const QString& title, const QString& message, bool modal, unsigned int style)
{
    QMessageBox::Icon icon = QMessageBox::Information;
    Notificator::Class cls = Notificator::Information;
    // The error bit is tested first, so a style with both bits counts as an error; with neither
    // bit the information icon stays.
    if (style & 0x2U) {
        icon = QMessageBox::Critical;
        cls = Notificator::Critical;
    } else if (style & 0x1U) {
        icon = QMessageBox::Warning;
        cls = Notificator::Warning;
    }

    if (modal) {
        // Cuts off the icon and flag bits and leaves Qt's button values: 0x10000402 becomes 0x400,
        // the OK button. A style without any button gets OK below.
        QMessageBox::StandardButtons buttons = QMessageBox::StandardButtons(style & MSGBOX_BUTTON_MASK);
        if (buttons == QMessageBox::NoButton)
            buttons = QMessageBox::Ok;
        QMessageBox box(icon, messageTitle(title, style), message, buttons);
        box.exec();
        return;
    }
    notificator->notify(cls, messageTitle(title, style), message, QIcon(), 10000);
}

void TovisanGUI::askFee(qint64 nFeeRequired, bool* payFee)
{
    // Leaves *payFee as the caller set it; ThreadSafeAskFee starts it at false, so the fee is
    // refused.
    if (!clientModel || !clientModel->getOptionsModel())
        return;
    const QString strMessage =
        tr("This transaction is over the size limit. You can still send it for a fee of %1, which goes to the nodes "
           "that process your transaction and helps to support the network. Do you want to pay the fee?")
            .arg(TovisanUnits::formatWithUnit(clientModel->getOptionsModel()->getDisplayUnit(), nFeeRequired));
    const QMessageBox::StandardButton retval = QMessageBox::question(
        this, tr("Confirm transaction fee"), strMessage, QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    *payFee = (retval == QMessageBox::Yes);
}

void TovisanGUI::incomingTransaction(const QModelIndex& parent, int start, int /*end*/)
{
    if (!walletModel || !clientModel)
        return;
    QAbstractItemModel* ttm = walletModel->getTransactionTableModel();
    if (!ttm)
        return;
    // The edit role gives the amount as a number, which the sign test and the formatting in the
    // user's unit need.
    const qint64 amount = ttm->index(start, TransactionTableModel::AmountColumn, parent).data(Qt::EditRole).toLongLong();
    // While the chain catches up, old transactions appear as new rows, and each batch would raise
    // a notification.
    if (clientModel->inInitialBlockDownload())
        return;

    // Columns 1, 2 and 3 are read by number and have to match the table model's order of date,
    // type and address.
    const QString date = ttm->index(start, 1, parent).data().toString();
    const QString type = ttm->index(start, 2, parent).data().toString();
    const QString address = ttm->index(start, 3, parent).data().toString();
    const QIcon icon = qvariant_cast<QIcon>(ttm->index(start, 3, parent).data(Qt::DecorationRole));
    const int unit = walletModel->getOptionsModel() ? walletModel->getOptionsModel()->getDisplayUnit() : 0;

    notificator->notify(Notificator::Information, (amount) < 0 ? tr("Sent transaction") : tr("Incoming transaction"),
                        tr("Date: %1\n"
                           "Amount: %2\n"
                           "Type: %3\n"
                           "Address: %4\n")
                            .arg(date)
                            .arg(TovisanUnits::formatWithUnit(unit, amount, true))
                            .arg(type)
                            .arg(address),
                        icon);
}

bool TovisanGUI::sendPageAcceptsURI(const QString& strURI)
{
    return sendCoinsPage->handleURI(strURI);
}

void TovisanGUI::handleURI(const QString& strURI)
{
    // Only a link that the send page accepts brings the window forward and switches the page; for
    // a refused one the user stays where they are and gets a notification.
    if (sendPageAcceptsURI(strURI)) {
        showNormalIfMinimized();
        gotoSendCoinsPage();
    } else {
        notificator->notify(Notificator::Warning, tr("URI handling"),
                            tr("URI can not be parsed! This can be caused by an invalid Quarnel address or malformed "
                               "URI parameters."));
    }
}

void TovisanGUI::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers the drop to dropEvent only if the drag was accepted here.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TovisanGUI::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        // Every dropped link is offered to the send page, and one accepted link is enough to show
        // that page. Of three links with one bad, the two good ones count and no warning appears;
        // the warning is for a drop in which none was accepted.
        int nValidUrisFound = 0;
        for (const QUrl& uri : event->mimeData()->urls()) {
            if (sendPageAcceptsURI(uri.toString()))
                nValidUrisFound++;
        }
        if (nValidUrisFound)
            gotoSendCoinsPage();
        else
            notificator->notify(Notificator::Warning, tr("URI handling"),
                                tr("URI can not be parsed! This can be caused by an invalid Quarnel address or "
                                   "malformed URI parameters."));
    }
    event->acceptProposedAction();
}

// Brings the window to the user from whatever state it is in, testing in turn whether it is
// hidden, minimised or covered by other windows. fToggleHidden matters only when none of these
// holds: the window is then in plain view, and true, which toggleHidden() passes, hides it.
void TovisanGUI::showNormalIfMinimized(bool fToggleHidden)
{
    if (isHidden()) {
        // A window hidden to the tray from its minimised state comes back whole.
        if (isMinimized())
            showNormal();
        else
            show();
        activateWindow();
    } else if (isMinimized()) {
        showNormal();
        activateWindow();
    } else if (GUIUtil::isObscured(this)) {
        raise();
        activateWindow();
    } else if (fToggleHidden) {
        hide();
    }
}

void TovisanGUI::toggleHidden()
{
    showNormalIfMinimized(true);
}

void TovisanGUI::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Only a plain click toggles the window; other reasons, such as the request for the context
    // menu, are ignored here.
    if (reason == QSystemTrayIcon::Trigger)
        toggleHideAction->trigger();
}

void TovisanGUI::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && clientModel && clientModel->getOptionsModel() &&
        clientModel->getOptionsModel()->getMinimizeToTray()) {
        QWindowStateChangeEvent* wsevt = static_cast<QWindowStateChangeEvent*>(e);
        // Acts only on the step into the minimised state: the old state must lack the flag and the
        // window must have it now. Maximising, for example, passes by.
        if (!(wsevt->oldState() & Qt::WindowMinimized) && isMinimized()) {
            // The hiding waits for a later turn of the event loop, so that Qt has finished with
            // this state change first.
            QTimer::singleShot(0, this, &TovisanGUI::hide);
            e->ignore();
        }
    }
}

void TovisanGUI::closeEvent(QCloseEvent* event)
{
    // main switches off Qt's quitting on the last closed window, so the quit is requested here,
    // unless one of the two options says that closing should keep the program running.
    if (clientModel && clientModel->getOptionsModel() && !clientModel->getOptionsModel()->getMinimizeToTray() &&
        !clientModel->getOptionsModel()->getMinimizeOnClose()) {
        QApplication::quit();
    }
    QMainWindow::closeEvent(event);
}

void TovisanGUI::detectShutdown()
{
    // Called every 200 ms by the timer that RunNode starts, so a shutdown requested outside the
    // GUI ends the event loop soon afterwards. The queued call lets this slot return first.
    if (ShutdownRequested())
        QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
}

void TovisanGUI::optionsClicked()
{
    if (!clientModel || !clientModel->getOptionsModel())
        return;
    OptionsDialog dlg;
    dlg.setModel(clientModel->getOptionsModel());
    dlg.exec();
}

void TovisanGUI::aboutClicked()
{
    AboutDialog dlg;
    dlg.setModel(clientModel);
    dlg.exec();
}

void TovisanGUI::encryptWallet()
{
    if (!walletModel)
        return;
    AskPassphraseDialog dlg(AskPassphraseDialog::Encrypt, this);
    dlg.setModel(walletModel);
    dlg.exec();
    // Read back whatever the dialog's outcome, so the icon and the menu match the wallet after a
    // cancel as well as after an encryption.
    setEncryptionStatus(walletModel->getEncryptionStatus());
}

void TovisanGUI::backupWallet()
{
    if (!walletModel)
        return;
    const QString saveDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString filename = GUIUtil::getSaveFileName(this, tr("Backup Wallet"), saveDir, tr("Wallet Data (*.dat)"), nullptr);
    // An empty name means that the user cancelled the file dialog.
    if (filename.isEmpty())
        return;
    if (!walletModel->backupWallet(filename)) {
        QMessageBox::warning(this, tr("Backup Failed"),
                             tr("There was an error trying to save the wallet data to the new location."));
    }
}

void TovisanGUI::changePassphrase()
{
    if (!walletModel)
        return;
    AskPassphraseDialog dlg(AskPassphraseDialog::ChangePass, this);
    dlg.setModel(walletModel);
    dlg.exec();
}

// Serves the menu entry and the model's requireUnlock signal, told apart by sender(). The signal's
// connection is direct and exec() returns only when the dialog has closed, so the code that asked
// for the unlock resumes with the user's decision already made.
void TovisanGUI::unlockWallet()
{
    if (!walletModel || walletModel->getEncryptionStatus() != WalletModel::Locked)
        return;
    // From the menu the user may unlock for staking only; a task that needs the keys
    // (requireUnlock) asks for a full unlock.
    const AskPassphraseDialog::Mode mode =
        sender() == unlockWalletAction ? AskPassphraseDialog::UnlockStaking : AskPassphraseDialog::Unlock;
    AskPassphraseDialog dlg(mode, this);
    dlg.setModel(walletModel);
    dlg.exec();
    // The staking-only choice is made after the unlock: the icon's tool tip follows it.
    walletModel->updateStatus();
}

void TovisanGUI::lockWallet()
{
    if (!walletModel)
        return;
    walletModel->setWalletLocked(true);
}

void TovisanGUI::importWallet(const QString& privateKey)
{
    if (!walletModel)
        return;
    walletModel->importPrivateKey(privateKey);
}

void TovisanGUI::printPaperWallets()
{
    if (!walletModel || walletModel->getEncryptionStatus() != WalletModel::Unlocked)
        return;
    PaperWalletDialog dlg(this);
    dlg.setModel(walletModel);
    dlg.exec();
}

void TovisanGUI::broadcastClicked()
{
    SendRawDialog dlg(QString(), QString(), this);
    dlg.exec();
}

// Status indicators.

QString TovisanGUI::statusIcon(const QString& name)
{
    // The black theme keeps its icons under the same names in a subfolder, so callers pass the
    // bare name: "synced" becomes ":/icons/black/synced" or ":/icons/synced".
    return (fUseBlackTheme ? ":/icons/black/" : ":/icons/") + name;
}

void TovisanGUI::setStatusPixmap(QLabel* label, const QString& name)
{
    label->setPixmap(ArtIcon(statusIcon(name)).pixmap(STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE));
}

void TovisanGUI::setNumConnections(int count)
{
    numConnections = count;
    QString icon;
    // One picture for every three connections: 5 gives connect_2, and 10 or more fall to the
    // default, connect_4.
    switch (count) {
    case 0: icon = "connect_0"; break;
    case 1: case 2: case 3: icon = "connect_1"; break;
    case 4: case 5: case 6: icon = "connect_2"; break;
    case 7: case 8: case 9: icon = "connect_3"; break;
    default: icon = "connect_4"; break;
    }
    setStatusPixmap(labelConnectionsIcon, icon);
    // The count is a separate argument so that the translation can choose the plural form; %n
    // becomes the number.
    labelConnectionsIcon->setToolTip(tr("%n active connection(s) to Quarnel network", "", count));
}

// Picks the unit by size and rounds down: hours below 2 days, days below 14, weeks below a year,
// then years and weeks. So 36 hours stay 36 hours, and 400 days (34560000 s) are 1 year with
// 3003048 s left over, which makes 4 weeks.
QString TovisanGUI::timeBehindText(int64_t secs)
{
    if (secs < 2 * 24 * 60 * 60)
        return tr("%n hour(s)", "", static_cast<int>(secs / (60 * 60)));
    if (secs < 14 * 24 * 60 * 60)
        return tr("%n day(s)", "", static_cast<int>(secs / (24 * 60 * 60)));
    if (secs < SECS_PER_YEAR)
        return tr("%n week(s)", "", static_cast<int>(secs / (7 * 24 * 60 * 60)));
    const int64_t years = secs / SECS_PER_YEAR;
    const int64_t remainder = secs % SECS_PER_YEAR;
    return tr("%1 and %2")
        .arg(tr("%n year(s)", "", static_cast<int>(years)))
        .arg(tr("%n week(s)", "", static_cast<int>(remainder / (7 * 24 * 60 * 60))));
}

// Judges progress by the age of the last block, not by the height: less than 90 minutes counts as
// up to date and hides the status bar. The count only feeds the tool tip and the turning of the
// icon.
void TovisanGUI::setNumBlocks(int count)
{
    // The peer count as the model last announced it: asking the peer list here would wait
    // for cs_vNodes on the GUI thread while the network thread holds it.
    if (!clientModel || (numConnections == 0 && !clientModel->isImporting())) {
        // With neither peers nor an import no progress is to be expected; the block icon and the
        // tool tips keep their last state.
        statusBar()->setVisible(false);
        return;
    }

    QString tooltip = tr("Processed %1 blocks of transaction history.").arg(count);

    const QDateTime lastBlockDate = clientModel->getLastBlockDate();
    const QDateTime currentDate = QDateTime::currentDateTime();
    const int64_t secs = lastBlockDate.secsTo(currentDate);
    // The time from the genesis block to now is the full length of the progress bar, and totalSecs
    // - secs is the part already covered. With 1000 days in all and 100 days behind, the bar
    // stands at 900 of 1000, or 90%.
    const int64_t totalSecs = GetTime() - Params().GenesisBlock().GetBlockTime();

    overviewPage->showOutOfSyncWarning(secs >= SYNC_UP_TO_DATE_SECS);
    if (secs < SYNC_UP_TO_DATE_SECS) {
        tooltip = tr("Up to date") + QString(".<br>") + tooltip;
        setStatusPixmap(labelBlocksIcon, "synced");
        progressBarLabel->setVisible(false);
        progressBar->setVisible(false);
    } else {
        const QString timeBehindText = TovisanGUI::timeBehindText(secs);
        progressBarLabel->setText(clientModel->isImporting() ? tr("Importing blocks...")
                                                              : tr("Synchronizing with network..."));
        progressBarLabel->setVisible(true);
        progressBar->setFormat(tr("%1 behind").arg(timeBehindText));
        progressBar->setMaximum(static_cast<int>(totalSecs));
        progressBar->setValue(static_cast<int>(totalSecs - secs));
        progressBar->setVisible(true);

        tooltip = tr("Catching up...") + QString("<br>") + tooltip;
        labelBlocksIcon->setMovie(syncIconMovie);
        if (count != prevBlocks)
            syncIconMovie->jumpToNextFrame();
        prevBlocks = count;

        tooltip += QString("<br>");
        tooltip += tr("Last received block was generated %1 ago.").arg(timeBehindText);
        tooltip += QString("<br>");
        tooltip += tr("Transactions after this will not yet be visible.");
    }

    // The nobr tag keeps rich text from wrapping, so lines break only at the br tags added above.
    tooltip = QString("<nobr>") + tooltip + QString("</nobr>");
    labelBlocksIcon->setToolTip(tooltip);
    progressBarLabel->setToolTip(tooltip);
    progressBar->setToolTip(tooltip);
    statusBar()->setVisible(secs >= SYNC_UP_TO_DATE_SECS);
}

// Sets the lock icon and the wallet actions for one of three states. Each case sets the same five
// actions, so nothing is left over from the state before; another action that depends on the lock
// has to be set in all three. An unknown status changes nothing.
void TovisanGUI::setEncryptionStatus(int status)
{
    switch (status) {
    case WalletModel::Unencrypted:
        setStatusPixmap(labelEncryptionIcon, "lock_open");
        labelEncryptionIcon->setToolTip(tr("Wallet is <b>not encrypted</b>"));
        changePassphraseAction->setEnabled(false);
        unlockWalletAction->setVisible(false);
        lockWalletAction->setVisible(false);
        encryptWalletAction->setEnabled(true);
        printPaperWalletAction->setEnabled(true);
        break;
    case WalletModel::Locked:
        setStatusPixmap(labelEncryptionIcon, "lock_closed");
        labelEncryptionIcon->setToolTip(tr("Wallet is <b>encrypted</b> and currently <b>locked</b>"));
        changePassphraseAction->setEnabled(true);
        unlockWalletAction->setVisible(true);
        lockWalletAction->setVisible(false);
        encryptWalletAction->setEnabled(false);
        printPaperWalletAction->setEnabled(false);
        break;
    case WalletModel::Unlocked:
        setStatusPixmap(labelEncryptionIcon, "lock_open");
        // An unlock for staking only has the same status as a full one, so the model is asked;
        // here just the tool tip tells them apart.
        labelEncryptionIcon->setToolTip(walletModel && walletModel->isUnlockedForStakingOnly()
                                            ? tr("Wallet is <b>encrypted</b> and currently <b>unlocked for staking only</b>")
                                            : tr("Wallet is <b>encrypted</b> and currently <b>unlocked</b>"));
        changePassphraseAction->setEnabled(true);
        unlockWalletAction->setVisible(false);
        lockWalletAction->setVisible(true);
        encryptWalletAction->setEnabled(false);
        printPaperWalletAction->setEnabled(true);
        break;
    default:
        break;
    }
}

// Refreshes nWeight for updateStakingIcon() without waiting for a lock: if cs_main or the wallet's
// lock is busy, the old value stays until the next tick. Both locks are held, cs_main taken first,
// while the weight is computed.
void TovisanGUI::updateWeight()
{
    if (!pwalletMain)
        return;
    TRY_LOCK(cs_main, lockMain);
    if (!lockMain)
        return;
    TRY_LOCK(pwalletMain->cs_wallet, lockWallet);
    if (!lockWallet)
        return;
    nWeight = static_cast<uint64_t>(pwalletMain->GetStakeWeight());
}

// Estimates the time to the next reward as block spacing times network weight divided by own
// weight. With a spacing of 64 s, a weight of 2 and a network weight of 900 this is 64 * 900 / 2 =
// 28800 s, shown as 8 hours. A weight of 0 gives 0 seconds instead of a division by zero.
QString TovisanGUI::stakingToolTip(uint64_t nWeight, uint64_t nNetworkWeight, bool fLongSpacing)
{
    const uint64_t nTargetSpacing = fLongSpacing ? 64 : 60;
    // Multiplied before dividing to keep precision: for a network weight of 900 and a weight of
    // 1000, dividing first would give 0 instead of 64 * 900 / 1000 = 57.
    const unsigned int nEstimateTime =
        nWeight ? static_cast<unsigned int>(nTargetSpacing * nNetworkWeight / nWeight) : 0U;

    QString text;
    if (nEstimateTime < 60)
        text = tr("%n second(s)", "", static_cast<int>(nEstimateTime));
    else if (nEstimateTime < 60 * 60)
        text = tr("%n minute(s)", "", static_cast<int>(nEstimateTime / 60));
    else if (nEstimateTime < 24 * 60 * 60)
        text = tr("%n hour(s)", "", static_cast<int>(nEstimateTime / (60 * 60)));
    else
        text = tr("%n day(s)", "", static_cast<int>(nEstimateTime / (60 * 60 * 24)));

    // The weights are divided by 100000000 and rounded down for display, so 250000000 reads as 2.
    return tr("Staking.<br>Your weight is %1<br>Network weight is %2<br>Expected time to earn reward is %3")
        .arg(nWeight / 100000000)
        .arg(nNetworkWeight / 100000000)
        .arg(text);
}

// Decides in two steps. A search interval and a weight that are both non-zero mean that staking is
// on, and the tool tip shows the estimate. Otherwise the icon goes off and the tool tip names the
// first reason that holds, in the order locked, offline, syncing. The locks are only tried, and a
// failed try returns before the label is touched, so icon and text stay a matching pair.
void TovisanGUI::updateStakingIcon()
{
    // Runs first because both branches depend on nWeight; it has released its locks before the
    // ones below are tried.
    updateWeight();

    if (nLastCoinStakeSearchInterval && nWeight) {
        uint64_t nNetworkWeight = 0;
        bool fLongSpacing = TestNet();
        {
            // A busy chain keeps the previous state until the next tick.
            TRY_LOCK(cs_main, lockMain);
            if (!lockMain)
                return;
            nNetworkWeight = static_cast<uint64_t>(GetPoSKernelPS());
            // On the test network the flag is already set; elsewhere the height decides, read
            // while cs_main is held.
            fLongSpacing = fLongSpacing || nBestHeight > 0;
        }
        setStatusPixmap(labelStakingIcon, "staking_on");
        labelStakingIcon->setToolTip(stakingToolTip(nWeight, nNetworkWeight, fLongSpacing));
        return;
    }

    // The reasons below need the chain and the peer list; a busy node keeps the previous
    // state until the next tick rather than stalling the window.
    TRY_LOCK(cs_main, lockMain);
    if (!lockMain)
        return;
    const bool fLocked = pwalletMain && pwalletMain->IsCrypted() && pwalletMain->IsLocked();
    bool fOffline;
    {
        // The inner braces release the peer lock after one look at the list, while cs_main stays
        // held to the end of the method for the chain check below.
        TRY_LOCK(cs_vNodes, lockNodes);
        if (!lockNodes)
            return;
        fOffline = vNodes.empty();
    }
    setStatusPixmap(labelStakingIcon, "staking_off");
    if (fLocked)
        labelStakingIcon->setToolTip(tr("Not staking because wallet is locked"));
    else if (fOffline)
        labelStakingIcon->setToolTip(tr("Not staking because wallet is offline"));
    else if (IsInitialBlockDownload())
        labelStakingIcon->setToolTip(tr("Not staking because wallet is syncing"));
    else if (nWeight)
        labelStakingIcon->setToolTip(tr("Not staking"));
    else
        labelStakingIcon->setToolTip(tr("Not staking because you don't have mature coins"));
}
