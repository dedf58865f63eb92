/*
 * Runs the debug window's console, traffic display and peer details. A typed line is shown and
 * remembered in filtered form, then sent whole by signal to the executor on its own thread, whose
 * reply comes back as an event of the GUI thread. What the output shows is also kept in
 * shownMessages, from which it can be rebuilt without secrets. The peer details follow a node id,
 * not a row, because each refresh of the peer table may renumber the rows. The model arrives after
 * construction through setClientModel, so code that needs it checks for null first.
 */
#include "rpcconsole.h"
#include "ui_rpcconsole.h"

#include "clientmodel.h"
#include "guiutil.h"
#include "optionsmodel.h"
#include "peertablemodel.h"
#include "rpcexecutor.h"
#include "scicon.h"
#include "trafficgraphwidget.h"

#include "util.h"
#include "utiltime.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QThread>
#include <QTime>
#include <QUrl>

#include <openssl/crypto.h>

namespace {

// on_lineEdit_returnPressed drops the oldest entries beyond this number.
const int CONSOLE_HISTORY = 50;
const int GRAPH_RANGE_STEP_MINS = 5; // a step of the range slider
const QSize ICON_SIZE(24, 24);

// The url is the class name that categoryClass returns, because formatMessage uses that name as
// the image source too. A new category needs its entry in both places. The null entry ends the
// loop in resetOutput.
const struct {
    const char* url;
    const char* source;
} ICON_MAPPING[] = {
    {"cmd-request", ":/icons/tx_input"},
    {"cmd-reply", ":/icons/tx_output"},
    {"cmd-error", ":/icons/tx_output"},
    {"misc", ":/icons/tx_inout"},
    {nullptr, nullptr},
};

// Values other than the three command categories share the "misc" class and icon.
QString categoryClass(int category)
{
    switch (category) {
    case CommandRequest: return "cmd-request";
    case CommandReply: return "cmd-reply";
    case CommandError: return "cmd-error";
    default: return "misc";
    }
}

} // namespace

// setupUi comes first, as it creates the widgets used below and connects the slots named
// on_<widget>_<signal>. The closing call of clear prints the welcome text. Figures from the node
// stay unset until setClientModel.
RPCConsole::RPCConsole(QWidget* parent, TrafficGraphWidget* graph) : QDialog(parent), ui(new Ui::RPCConsole)
{
    ui->setupUi(this);
    if (graph) {
        // The form's graph gives way to the one that has recorded since start-up.
        delete ui->trafficGraph->parentWidget()->layout()->replaceWidget(ui->trafficGraph, graph);
        delete ui->trafficGraph;
        ui->trafficGraph = graph;
        graph->setObjectName("trafficGraph");
        graph->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        graph->show();
    }
    // The theme's buttons are dark green: their icons are drawn white there, which the
    // icons' own green and grey would not stand out from.
    auto buttonIcon = [](const char* file) {
        return fUseBlackTheme ? SingleColorIcon(QString(file), Qt::white) : QIcon(file);
    };
    ui->openDebugLogfileButton->setIcon(buttonIcon(":/icons/export"));
    ui->showCLOptionsButton->setIcon(buttonIcon(":/icons/options"));
    ui->clearButton->setIcon(buttonIcon(":/icons/remove"));
    // The traffic legend: lines in the graph's own colours, drawn as filled bars, which
    // the theme's "QFrame { border: none; }" cannot take away.
    for (const auto& legend : {std::make_pair(ui->line, QColor(Qt::green)), std::make_pair(ui->line_2, QColor(Qt::red))}) {
        legend.first->setFrameShape(QFrame::NoFrame);
        legend.first->setFixedHeight(3);
        legend.first->setStyleSheet(QString("QFrame { background: %1; border: none; }").arg(legend.second.name()));
    }

    // Typing into the output goes to the command line; Up/Down browse the history.
    ui->lineEdit->installEventFilter(this);
    ui->messagesWidget->installEventFilter(this);

    connect(ui->clearButton, &QPushButton::clicked, this, &RPCConsole::clear);

    ui->openSSLVersion->setText(OpenSSL_version(OPENSSL_VERSION));

    startExecutor();
    // A graph handed in keeps its own range, and only the slider and label are adjusted to it. The
    // blocker stops the slider from writing its rounded value back: a range of 32 minutes puts the
    // slider at 32 / 5 = 6, which would otherwise set the graph to 30.
    if (graph) {
        const int mins = graph->getGraphRangeMins();
        const QSignalBlocker blocker(ui->sldGraphRange);
        ui->sldGraphRange->setValue(mins / GRAPH_RANGE_STEP_MINS);
        showTrafficGraphRange(mins);
    } else {
        setTrafficGraphRange(DEFAULT_GRAPH_RANGE_MINS);
    }

    ui->detailWidget->hide();
    ui->peerHeading->setText(tr("Select a peer to view detailed information."));

    clear();
}

// The order matters: quit ends the thread's event loop, wait returns once the thread has finished,
// and only then can the executor be deleted from this thread.
RPCConsole::~RPCConsole()
{
    // A command still running completes first: it works on the node, which must not be
    // taken apart under it. Both are freed here, as no event loop may run any more (at
    // exit) to take a later deletion.
    Q_EMIT stopExecutor();
    executorThread->wait();
    delete executor;
    delete executorThread;
    delete ui;
}

// Returning true consumes the key, so the widget it was meant for never sees it. Keys are passed
// on as heap copies, because Qt deletes the original itself and postEvent takes ownership of what
// it is given.
bool RPCConsole::eventFilter(QObject* obj, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        QKeyEvent* keyevt = static_cast<QKeyEvent*>(event);
        const int key = keyevt->key();
        const Qt::KeyboardModifiers mod = keyevt->modifiers();
        if (obj == ui->lineEdit) {
            switch (key) {
            case Qt::Key_Up:
                browseHistory(-1);
                return true;
            case Qt::Key_Down:
                browseHistory(1);
                return true;
            // Scrolls the output while the command line keeps the focus. The copy passes this
            // filter again as an event of messagesWidget, but a page key has no text, so it is not
            // sent back and reaches the widget.
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
                QApplication::postEvent(ui->messagesWidget, new QKeyEvent(*keyevt));
                return true;
            default:
                break;
            }
        } else if (obj == ui->messagesWidget) {
            // Typing or pasting while the output has the focus goes into the command line.
            if ((mod == Qt::NoModifier && !keyevt->text().isEmpty() && key != Qt::Key_Tab) ||
                (mod == Qt::ControlModifier && key == Qt::Key_V) ||
                (mod == Qt::ShiftModifier && key == Qt::Key_Insert)) {
                ui->lineEdit->setFocus();
                QApplication::postEvent(ui->lineEdit, new QKeyEvent(*keyevt));
                return true;
            }
        }
    }
    return QDialog::eventFilter(obj, event);
}

// The signals report later changes only, so the current figures are also set by hand here. With
// null, the graph lets go of the model too and nothing is connected.
void RPCConsole::setClientModel(ClientModel* model)
{
    clientModel = model;
    ui->trafficGraph->setClientModel(model);
    if (!model)
        return;

    connect(model, &ClientModel::numConnectionsChanged, this, &RPCConsole::setNumConnections);
    setNumBlocks(model->getNumBlocks());
    connect(model, &ClientModel::numBlocksChanged, this, &RPCConsole::setNumBlocks);
    updateTrafficStats(model->getTotalBytesRecv(), model->getTotalBytesSent());
    connect(model, &ClientModel::bytesChanged, this, &RPCConsole::updateTrafficStats);

    PeerTableModel* peers = model->getPeerTableModel();
    ui->peerWidget->setModel(peers);
    ui->peerWidget->verticalHeader()->hide();
    ui->peerWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->peerWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->peerWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->peerWidget->setColumnWidth(PeerTableModel::Address, 200);
    ui->peerWidget->setColumnWidth(PeerTableModel::Subversion, 100);
    ui->peerWidget->setColumnWidth(PeerTableModel::Ping, 80);
    // Must come after setModel, which gives the view a new selection model; a connection made
    // earlier would stay with the old one.
    connect(ui->peerWidget->selectionModel(), &QItemSelectionModel::selectionChanged, this, &RPCConsole::peerSelected);
    connect(ui->peerWidget, &QTableView::clicked, this, &RPCConsole::peer_clicked);
    connect(peers, &PeerTableModel::layoutChanged, this, &RPCConsole::peerLayoutChanged);

    ui->clientVersion->setText(model->formatFullVersion());
    ui->clientName->setText(model->clientName());
    ui->buildDate->setText(model->formatBuildDate());
    ui->startupTime->setText(model->formatClientStartupTime());

    setNumConnections(model->getNumConnections());
    ui->isTestNet->setChecked(model->isTestNet());
}

// Empties shownMessages together with the output, so the two stay in step; the welcome text then
// becomes the first entry of both. The history goes too, and the cursor returns to 0, the only
// valid position in an empty list.
void RPCConsole::clear()
{
    shownMessages.clear();
    pendingSecretReplies.clear();
    commandHistory.clear();
    historyCursor = 0;
    ui->lineEdit->clear();
    ui->lineEdit->setFocus();
    resetOutput();

    message(CommandReply, tr("Welcome to the Quarnel RPC console.") + "<br>" +
                              tr("Use up and down arrows to navigate history, and <b>Ctrl-L</b> to clear screen.") + "<br>" +
                              tr("Type <b>help</b> for an overview of available commands."),
            true);
}

void RPCConsole::resetOutput()
{
    ui->messagesWidget->clear();
    // The category icons, registered under their class names for the messages' images.
    for (int i = 0; ICON_MAPPING[i].url; ++i) {
        // Scaled smoothly to the final size in advance, so the image tags need no size of their
        // own.
        ui->messagesWidget->document()->addResource(
            QTextDocument::ImageResource, QUrl(ICON_MAPPING[i].url),
            QImage(ICON_MAPPING[i].source).scaled(ICON_SIZE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }

    // Has to be set before messages are appended, since a document's default style sheet affects
    // only HTML inserted afterwards.
    ui->messagesWidget->document()->setDefaultStyleSheet(
        "table { }"
        "td.time { color: #808080; padding-top: 3px; } "
        "td.message { font-family: Monospace; font-size: 12px; } "
        "td.cmd-request { color: #00C0C0; } "
        "td.cmd-error { color: red; } "
        "b { color: #00C0C0; } ");
}

void RPCConsole::message(int category, const QString& message, bool html)
{
    appendMessage(category, message, html, false);
}

// Flags and replies are matched by position alone. An error therefore takes its flag off the queue
// as well, though its text is never marked secret; left in place, the flag would fall to the next
// reply.
void RPCConsole::reply(int category, const QString& text)
{
    const bool secret = !pendingSecretReplies.isEmpty() && pendingSecretReplies.takeFirst();
    appendMessage(category, text, false, secret && category == CommandReply);
}

// Replaces the html of each secret entry and then rebuilds the whole output from shownMessages.
// Other messages keep the time they were first shown with, while the note carries the time of the
// replacement. Without a secret entry it returns early, which leaves the output and its scroll
// position untouched.
void RPCConsole::forgetSecretReplies()
{
    bool any = false;
    for (ShownMessage& shown : shownMessages) {
        if (!shown.secret)
            continue;
        shown.html = formatMessage(shown.category, tr("(a private key was shown here; it is not kept)"), false);
        // Cleared so that the next hiding of the window does not replace the note again.
        shown.secret = false;
        any = true;
    }
    if (!any)
        return;
    resetOutput();
    for (const ShownMessage& shown : shownMessages)
        ui->messagesWidget->append(shown.html);
    scrollToEnd();
}

// Everything shown must pass through here: text appended to the widget alone would vanish when
// forgetSecretReplies rebuilds the output.
void RPCConsole::appendMessage(int category, const QString& message, bool html, bool secret)
{
    ShownMessage shown;
    shown.category = category;
    shown.html = formatMessage(category, message, html);
    shown.secret = secret;
    shownMessages.append(shown);
    ui->messagesWidget->append(shown.html);
}

// Builds one table per message with time, icon and text. With html true the message goes in as
// markup, so that is only for text the window composes itself; text from commands or replies has
// to come with false and is escaped.
QString RPCConsole::formatMessage(int category, const QString& message, bool html)
{
    const QTime time = QTime::currentTime();
    const QString timeString = time.toString();
    QString out;
    out += "<table><tr><td class=\"time\" width=\"65\">" + timeString + "</td>";
    out += "<td class=\"icon\" width=\"32\"><img src=\"" + categoryClass(category) + "\"></td>";
    out += "<td class=\"message " + categoryClass(category) + "\" valign=\"middle\">";
    if (html)
        out += message;
    else
        out += GUIUtil::HtmlEscape(message, true);
    out += "</td></tr></table>";
    return out;
}

// The total comes from the caller and the two parts from the model, giving for example "8 (In: 3 /
// Out: 5)".
void RPCConsole::setNumConnections(int count)
{
    if (!clientModel)
        return;
    const QString connections = QString::number(count) + " (" + tr("In:") + " " +
                                QString::number(clientModel->getNumConnections(ClientModel::CONNECTIONS_IN)) + " / " +
                                tr("Out:") + " " +
                                QString::number(clientModel->getNumConnections(ClientModel::CONNECTIONS_OUT)) + ")";
    ui->numberOfConnections->setText(connections);
}

// The height can be shown without a model, but the time of the last block has to be asked from it.
void RPCConsole::setNumBlocks(int count)
{
    ui->numberOfBlocks->setText(QString::number(count));
    if (clientModel)
        ui->lastBlockTime->setText(GUIUtil::dateTimeStr(clientModel->getLastBlockDate()));
}

// Shows the request before sending it, so it stands above its reply. Output and history receive
// the same filtered text, so browsing back never returns a secret that the filter took out.
void RPCConsole::on_lineEdit_returnPressed()
{
    const QString cmd = ui->lineEdit->text();
    // setText, unlike clear, also empties the box's undo history, where a passphrase
    // would otherwise wait for Ctrl+Z.
    ui->lineEdit->setText(QString());
    if (cmd.isEmpty())
        return;
    // A line with a secret is shown and kept without it; the executor gets it whole.
    const QString shown = ConsoleFilteredLine(cmd);
    message(CommandRequest, shown);
    // Parsed here only to foretell whether a reply will come, as each flag must belong to a line
    // that gets one. A line that fails to parse still counts, with a false flag, since its reply
    // is an error.
    std::vector<std::string> words;
    const bool parsed = parseCommandLine(words, cmd.toStdString());
    if (!parsed || !words.empty()) // a line without words gets no reply
        pendingSecretReplies.append(parsed && ConsoleReplyHoldsSecret(cmd));
    Q_EMIT cmdRequest(cmd);
    // A repeated command moves to the end instead of appearing twice: "help", "getinfo" and then
    // "help" again leaves "getinfo", "help".
    commandHistory.removeOne(shown);
    commandHistory.append(shown);
    while (commandHistory.size() > CONSOLE_HISTORY)
        commandHistory.removeFirst();
    // One past the newest entry, so the first Up shows the line just entered.
    historyCursor = commandHistory.size();
    scrollToEnd();
}

// The cursor is kept between 0 and the size of the history, where the size itself stands for an
// empty line. With three entries and the cursor at 3, Up moves to 2 and shows the newest, and Down
// returns to 3 and empties the box. Text typed but not entered is overwritten.
void RPCConsole::browseHistory(int offset)
{
    historyCursor += offset;
    if (historyCursor < 0)
        historyCursor = 0;
    if (historyCursor > commandHistory.size())
        historyCursor = commandHistory.size();
    QString cmd;
    if (historyCursor < commandHistory.size())
        cmd = commandHistory.at(historyCursor);
    ui->lineEdit->setText(cmd);
}

// The executor has no parent, because Qt refuses to move an object with a parent to another
// thread. It is moved before the thread starts, so its slots run on the worker and a long command
// does not freeze the window.
void RPCConsole::startExecutor()
{
    QThread* thread = executorThread = new QThread;
    executor = new RPCExecutor;
    executor->moveToThread(thread);

    connect(thread, &QThread::started, executor, &RPCExecutor::start);
    // Replies reach the window queued; html stays false, so result text is escaped.
    connect(executor, &RPCExecutor::reply, this, &RPCConsole::reply);
    connect(this, &RPCConsole::cmdRequest, executor, &RPCExecutor::request);
    // The QThread object itself belongs to the GUI thread, so the destructor's signal calls quit
    // directly, without waiting for the worker's event loop.
    connect(this, &RPCConsole::stopExecutor, thread, &QThread::quit);

    thread->start(QThread::InheritPriority);
}

void RPCConsole::on_tabWidget_currentChanged(int index)
{
    if (ui->tabWidget->widget(index) == ui->tab_console)
        ui->lineEdit->setFocus();
}

void RPCConsole::on_openDebugLogfileButton_clicked()
{
    GUIUtil::openDebugLogfile();
}

// For use after appending, when the scroll bar's maximum already includes the new text.
void RPCConsole::scrollToEnd()
{
    QScrollBar* scrollbar = ui->messagesWidget->verticalScrollBar();
    scrollbar->setValue(scrollbar->maximum());
}

// A slider value of 6 means 6 * 5 = 30 minutes.
void RPCConsole::on_sldGraphRange_valueChanged(int value)
{
    setTrafficGraphRange(value * GRAPH_RANGE_STEP_MINS);
}

// Integer division drops the remainder, so 1536 bytes read "1 KB" and 1572864 bytes "1 MB". The
// largest limit, 1024 * 1024 * 1024, still fits an int; one more factor of 1024 would need 64-bit
// constants.
QString RPCConsole::FormatBytes(quint64 bytes)
{
    if (bytes < 1024)
        return tr("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return tr("%1 KB").arg(bytes / 1024);
    if (bytes < 1024 * 1024 * 1024)
        return tr("%1 MB").arg(bytes / 1024 / 1024);
    return tr("%1 GB").arg(bytes / 1024 / 1024 / 1024);
}

void RPCConsole::setTrafficGraphRange(int mins)
{
    ui->trafficGraph->setGraphRangeMins(mins);
    showTrafficGraphRange(mins);
}

// Changes only the label, which lets the constructor show the range of a graph that already has
// one. 30 gives "30 m", 120 gives "2 h" and 95 gives "1 h 35 m".
void RPCConsole::showTrafficGraphRange(int mins)
{
    if (mins < 60)
        ui->lblGraphRange->setText(tr("%1 m").arg(mins));
    else if (mins % 60 == 0)
        ui->lblGraphRange->setText(tr("%1 h").arg(mins / 60));
    else
        ui->lblGraphRange->setText(tr("%1 h %2 m").arg(mins / 60).arg(mins % 60));
}

void RPCConsole::updateTrafficStats(quint64 totalBytesIn, quint64 totalBytesOut)
{
    ui->lblBytesIn->setText(FormatBytes(totalBytesIn));
    ui->lblBytesOut->setText(FormatBytes(totalBytesOut));
}

void RPCConsole::on_btnClearTrafficGraph_clicked()
{
    ui->trafficGraph->clear();
}

// Ties the peer table's timer to the window's visibility: hideEvent stops it again, so a hidden
// window does not keep trying for the node's locks.
void RPCConsole::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (clientModel)
        clientModel->getPeerTableModel()->startAutoRefresh();
}

void RPCConsole::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // A private key the user asked for stays on screen while the window is open, no longer.
    forgetSecretReplies();
    if (clientModel)
        clientModel->getPeerTableModel()->stopAutoRefresh();
}

void RPCConsole::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
}

void RPCConsole::on_showCLOptionsButton_clicked()
{
    GUIUtil::HelpMessageBox help(nullptr);
    help.exec();
}

// Runs for selections made by mouse, by keyboard or by peerLayoutChanged. Rows are selected whole,
// so the first index is enough to find the row. A change that only deselects brings an empty list
// and leaves the details as they are.
void RPCConsole::peerSelected(const QItemSelection& selected, const QItemSelection&)
{
    if (!clientModel || selected.indexes().isEmpty())
        return;
    const CNodeCombinedStats* stats = clientModel->getPeerTableModel()->getNodeStats(selected.indexes().first().row());
    if (stats)
        updateNodeDetail(stats);
}

void RPCConsole::peer_clicked(const QModelIndex& index)
{
    const int row = index.row();
    if (clientModel) {
        // Clicking the row that is already selected raises no selectionChanged, so the details are
        // filled in here as well.
        const CNodeCombinedStats* stats = clientModel->getPeerTableModel()->getNodeStats(row);
        if (stats) {
            updateNodeDetail(stats);
            ui->peerWidget->selectRow(row);
        }
    }
    LogPrintf("peer_clicked curRow = %i\n", row);
    if (clientModel) {
        if (row <= 1)
            clientModel->getPeerTableModel()->startAutoRefresh();
        else
            clientModel->getPeerTableModel()->stopAutoRefresh();
    }
}

// Runs after every refresh and finds the shown peer again by its node id. If node 7 was selected
// in row 2 and now stands in row 0, row 2 is deselected and row 0 selected, so the highlight stays
// on the same peer.
void RPCConsole::peerLayoutChanged()
{
    if (!clientModel || shownNodeId == -1)
        return;
    PeerTableModel* peers = clientModel->getPeerTableModel();
    QItemSelectionModel* selection = ui->peerWidget->selectionModel();
    const QModelIndexList selected = selection->selectedIndexes();
    const int selectedRow = selected.isEmpty() ? -1 : selected.first().row();
    const int detailNodeRow = peers->getRowByNodeId(shownNodeId);
    if (detailNodeRow < 0) {
        // The shown peer is gone.
        shownNodeId = -1;
        ui->detailWidget->hide();
        ui->peerHeading->setText(tr("Select a peer to view detailed information."));
        if (!selected.isEmpty())
            selection->clearSelection();
        return;
    }
    if (detailNodeRow != selectedRow) {
        // The shown peer moved: the selection follows it.
        if (!selected.isEmpty())
            selection->select(QItemSelection(selected.first(), selected.last()), QItemSelectionModel::Deselect);
        selection->select(peers->index(detailNodeRow, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Needed even when the row did not move, as the figures and the elapsed times may have
    // changed.
    if (const CNodeCombinedStats* stats = peers->getNodeStats(detailNodeRow))
        updateNodeDetail(stats);
}

// Remembers the node id and not the pointer, which is valid only until the next refresh replaces
// the list.
void RPCConsole::updateNodeDetail(const CNodeCombinedStats* stats)
{
    shownNodeId = stats->basicStats.nNodeId;

    QString peerAddrDetails = QString::fromStdString(stats->basicStats.strAddrName);
    if (!stats->basicStats.strAddrLocal.empty())
        peerAddrDetails += "<br />" + tr("via %1").arg(QString::fromStdString(stats->basicStats.strAddrLocal));
    ui->peerHeading->setText(peerAddrDetails);
    ui->peerDirection->setText(stats->basicStats.fInbound ? tr("Inbound") : tr("Outbound"));
    ui->peerVersion->setText(QString::number(stats->basicStats.nVersion));
    ui->peerSubversion->setText(QString::fromStdString(stats->basicStats.strSubVer));
    ui->peerServices->setText(GUIUtil::formatServicesStr(stats->basicStats.nServices));
    ui->peerHeight->setText(QString::number(stats->basicStats.nStartingHeight));
    if (stats->fStateStatsAvailable) {
        // This node keeps no sync height per peer, and the ban score with the peer itself.
        ui->peerSyncHeight->setText(tr("Unknown"));
        ui->peerBanScore->setText(QString::number(stats->basicStats.nMisbehavior));
    } else {
        ui->peerSyncHeight->setText(tr("Fetching..."));
        ui->peerBanScore->setText(tr("Fetching..."));
    }
    // One clock reading serves all three durations, so they agree with each other. A last send or
    // receive time of 0 means none has happened yet and shows "never" instead of a duration
    // counted from the epoch.
    const int64_t now = GetTime();
    ui->peerConnTime->setText(GUIUtil::formatDurationStr(static_cast<int>(now - stats->basicStats.nConnTime)));
    ui->peerLastSend->setText(stats->basicStats.nLastSend
                                  ? GUIUtil::formatDurationStr(static_cast<int>(now - stats->basicStats.nLastSend))
                                  : tr("never"));
    ui->peerLastRecv->setText(stats->basicStats.nLastRecv
                                  ? GUIUtil::formatDurationStr(static_cast<int>(now - stats->basicStats.nLastRecv))
                                  : tr("never"));
    ui->peerBytesSent->setText(FormatBytes(stats->basicStats.nBytesSent));
    ui->peerBytesRecv->setText(FormatBytes(stats->basicStats.nBytesRecv));
    ui->peerPingTime->setText(GUIUtil::formatPingTime(stats->basicStats.dPingTime));
    ui->timeoffset->setText(GUIUtil::formatTimeOffset(stats->basicStats.nPeerTimeOffset));

    ui->detailWidget->show();
}
