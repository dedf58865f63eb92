#include "sendcoinsdialog.h"
#include "ui_sendcoinsdialog.h"

#include "addresstablemodel.h"
#include "coincontroldialog.h"
#include "guiutil.h"
#include "optionsmodel.h"
#include "sendcoinsentry.h"
#include "sendrawdialog.h"
#include "tovisanunits.h"
#include "walletmodel.h"

#include "base58.h"
#include "coincontrol.h"
#include "core.h"
#include "key.h"
#include "util.h"
#include "utilstrencodings.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QStringList>
#include <QTextDocumentFragment>

namespace {

// A remark longer than this is cut in the send question.
const int REMARK_SHOWN = 120;

// The send page's one word for each failed status; nothing for success and Aborted.
void ShowSendStatus(QWidget* parent, const WalletModel::SendCoinsReturn& result, int unit)
{
    QString text;
    switch (result.status) {
    case WalletModel::InvalidAmount:
        text = SendCoinsDialog::tr("The amount to pay must be larger than 0.");
        break;
    case WalletModel::InvalidAddress:
        text = SendCoinsDialog::tr("The recipient address is not valid, please recheck.");
        break;
    case WalletModel::AmountExceedsBalance:
        text = SendCoinsDialog::tr("The amount exceeds your balance.");
        break;
    case WalletModel::AmountWithFeeExceedsBalance:
        text = SendCoinsDialog::tr("The total exceeds your balance when the %1 transaction fee is included.")
                   .arg(TovisanUnits::formatWithUnit(unit, result.fee, false));
        break;
    case WalletModel::DuplicateAddress:
        text = SendCoinsDialog::tr("Duplicate address found, can only send to each address once per send operation.");
        break;
    case WalletModel::TransactionCreationFailed:
        text = SendCoinsDialog::tr("Error: Transaction creation failed!");
        break;
    case WalletModel::CommitFailed:
        text = SendCoinsDialog::tr("Error: The transaction was rejected. This might happen if some of the coins in your "
                                   "wallet were already spent, such as if you used a copy of wallet.dat and coins were "
                                   "spent in the copy but not marked as spent here.");
        break;
    default: // SendSucceeded, Aborted
        return;
    }
    QMessageBox::warning(parent, SendCoinsDialog::tr("Send Coins"), text, QMessageBox::Ok);
}

// What a build returned: hex for a built transaction, otherwise the status's word, read
// back into the status (Aborted for a word it does not know).
WalletModel::SendCoinsStatus BuildStatus(const QString& result)
{
    if (!result.isEmpty() && IsHex(result.toStdString()))
        return WalletModel::SendSucceeded;
    const struct {
        const char* word;
        WalletModel::SendCoinsStatus status;
    } words[] = {
        {"InvalidAmount", WalletModel::InvalidAmount},
        {"InvalidAddress", WalletModel::InvalidAddress},
        {"AmountExceedsBalance", WalletModel::AmountExceedsBalance},
        {"AmountWithFeeExceedsBalance", WalletModel::AmountWithFeeExceedsBalance},
        {"DuplicateAddress", WalletModel::DuplicateAddress},
        {"TransactionCreationFailed", WalletModel::TransactionCreationFailed},
    };
    for (const auto& w : words)
        if (result == QLatin1String(w.word))
            return w.status;
    return WalletModel::Aborted;
}

// The figure of a coin control label without its unit.
QString NumberOnly(const QString& text)
{
    return text.left(text.indexOf(" "));
}

void CopyToClipboard(const QString& text)
{
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

// The Send question: the box QMessageBox::question shows (icon, title, Yes and Cancel,
// Cancel the default and the Escape answer), of the same size and place, reached with
// fewer passes over its text. QMessageBox sizes itself on showing by laying its label out
// unwrapped, then wrapped, then for the height, and its label lays the whole text out again
// for every hint it gives: for a question listing ten payments that took longer than the
// payment. This box shows itself with an empty label, then takes the text; a text surely
// wider unwrapped than the box may grow is wrapped at once and laid out for the width and
// the height only, by the same rules; any other text is sized by QMessageBox itself.
class SendQuestionBox : public QMessageBox
{
public:
    SendQuestionBox(const QString& title, const QString& question, QWidget* parent)
        : QMessageBox(QMessageBox::Question, title, QString(), QMessageBox::Yes | QMessageBox::Cancel, parent),
          question(question)
    {
        setDefaultButton(QMessageBox::Cancel);
    }

    // Yes or Cancel (also for a box closed by the window's own button).
    QMessageBox::StandardButton ask()
    {
        if (exec() == -1)
            return QMessageBox::Cancel;
        return standardButton(clickedButton());
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        // QDialog centres the box on its parent when it is shown; here that has to wait
        // for the box's real size.
        const bool fPlace = !event->spontaneous() && !testAttribute(Qt::WA_Moved);
        QMessageBox::showEvent(event);
        takeQuestion();
        // QMessageBox announced itself to assistive tools while its label was still
        // empty: announce it again with the question in it.
        QAccessibleEvent alert(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
        if (fPlace) {
            adjustPosition(parentWidget());
            setAttribute(Qt::WA_Moved, false);
        }
    }

private:
    const QString question;

    void takeQuestion()
    {
        // QMessageBox's limits: the box is at least the soft limit wide once its text
        // wraps, and never wider than the hard limit.
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        const int nScreenWidth = screen ? screen->availableGeometry().width() : 0;
        const int nHardLimit = nScreenWidth <= 1024 ? nScreenWidth : qMin(nScreenWidth - 480, 1000);
        const int nSoftLimit = qMin(nScreenWidth / 2, 500);

        QLabel* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        // Bold text is no narrower than plain text, so a plain text twice the soft limit
        // wide is, laid out unwrapped, surely wider than that limit.
        const QString plain = QTextDocumentFragment::fromHtml(question).toPlainText();
        if (!label || QFontMetrics(label->font()).horizontalAdvance(plain) <= 2 * nSoftLimit) {
            setText(question);
            return;
        }
        label->setText(question);
        label->setWordWrap(true);
        // Not activated first, as QMessageBox does: that would lay the text out once more
        // for the width of the empty box.
        int nWidth = qMax(nSoftLimit, layout()->totalMinimumSize().width());
        if (nWidth > nHardLimit) {
            // QMessageBox then wraps the text anywhere, which only it can set.
            setText(question);
            return;
        }
        const int nTitleWidth =
            qMin(QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(windowTitle()) + 50,
                 nHardLimit);
        nWidth = qMax(nWidth, nTitleWidth);
        const int nHeight = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(nWidth)
                                                          : layout()->totalMinimumSize().height();
        setFixedSize(nWidth, nHeight);
        layout()->activate();
        QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
    }
};

} // namespace

SendCoinsDialog::SendCoinsDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::SendCoinsDialog), model(nullptr), pasteAllowed(false)
{
    ui->setupUi(this);

    ui->lineEditCoinControlChange->setPlaceholderText(
        tr("Enter a Quarnel address (e.g. WmA5nR2kYqZ7tX3vJdL9eHs4BcG8uFpN6w)"));
    ui->sendQRButton->hide();

    addEntry();

    connect(ui->addButton, &QPushButton::clicked, this, &SendCoinsDialog::addEntry);
    connect(ui->clearButton, &QPushButton::clicked, this, &SendCoinsDialog::clear);

    ui->lineEditCoinControlChange->setFont(GUIUtil::tovisanAddressFont());

    connect(ui->pushButtonCoinControl, &QPushButton::clicked, this, &SendCoinsDialog::coinControlButtonClicked);
    connect(ui->checkBoxCoinControlChange, &QCheckBox::stateChanged, this, &SendCoinsDialog::coinControlChangeChecked);
    // Only the user's typing, not a text set by the program, changes the change address.
    connect(ui->lineEditCoinControlChange, &QLineEdit::textEdited, this, &SendCoinsDialog::coinControlChangeEdited);

    const struct {
        const char* text;
        QLabel* label;
        void (SendCoinsDialog::*slot)();
    } copyActions[] = {
        {QT_TR_NOOP("Copy quantity"), ui->labelCoinControlQuantity, &SendCoinsDialog::coinControlClipboardQuantity},
        {QT_TR_NOOP("Copy amount"), ui->labelCoinControlAmount, &SendCoinsDialog::coinControlClipboardAmount},
        {QT_TR_NOOP("Copy fee"), ui->labelCoinControlFee, &SendCoinsDialog::coinControlClipboardFee},
        {QT_TR_NOOP("Copy after fee"), ui->labelCoinControlAfterFee, &SendCoinsDialog::coinControlClipboardAfterFee},
        {QT_TR_NOOP("Copy bytes"), ui->labelCoinControlBytes, &SendCoinsDialog::coinControlClipboardBytes},
        {QT_TR_NOOP("Copy low output"), ui->labelCoinControlLowOutput, &SendCoinsDialog::coinControlClipboardLowOutput},
        {QT_TR_NOOP("Copy change"), ui->labelCoinControlChange, &SendCoinsDialog::coinControlClipboardChange},
    };
    for (const auto& copy : copyActions) {
        QAction* action = new QAction(tr(copy.text), this);
        connect(action, &QAction::triggered, this, copy.slot);
        copy.label->addAction(action);
    }

    pasteAllowed = true;
}

SendCoinsDialog::~SendCoinsDialog()
{
    delete ui;
}

void SendCoinsDialog::setModel(WalletModel* model)
{
    this->model = model;
    if (!model || !model->getOptionsModel())
        return;

    for (int i = 0; i < ui->entries->count(); ++i) {
        if (SendCoinsEntry* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget()))
            entry->setModel(model);
    }

    setBalance(model->getBalance(), model->getStake(), model->getUnconfirmedBalance(), model->getImmatureBalance());
    connect(model, &WalletModel::balanceChanged, this, &SendCoinsDialog::setBalance);
    OptionsModel* options = model->getOptionsModel();
    connect(options, &OptionsModel::displayUnitChanged, this, &SendCoinsDialog::updateDisplayUnit);
    connect(options, &OptionsModel::displayUnitChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    connect(options, &OptionsModel::coinControlFeaturesChanged, this, &SendCoinsDialog::coinControlFeatureChanged);
    connect(options, &OptionsModel::transactionFeeChanged, this, &SendCoinsDialog::coinControlUpdateLabels);

    ui->frameCoinControl->setVisible(options->getCoinControlFeatures());
    coinControlUpdateLabels();
}

QWidget* SendCoinsDialog::setupTabChain(QWidget* prev)
{
    for (int i = 0; i < ui->entries->count(); ++i) {
        if (SendCoinsEntry* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget()))
            prev = entry->setupTabChain(prev);
    }
    QWidget::setTabOrder(prev, ui->addButton);
    QWidget::setTabOrder(ui->addButton, ui->sendButton);
    return ui->sendButton;
}

//
// The entries list
//

SendCoinsEntry* SendCoinsDialog::addEntry()
{
    SendCoinsEntry* entry = new SendCoinsEntry(this);
    entry->setModel(model);
    ui->entries->addWidget(entry);
    connect(entry, &SendCoinsEntry::removeEntry, this, &SendCoinsDialog::removeEntry);
    connect(entry, &SendCoinsEntry::payAmountChanged, this, &SendCoinsDialog::coinControlUpdateLabels);

    updateRemoveEnabled();

    entry->clear();
    entry->setFocus();
    ui->scrollAreaWidgetContents->resize(ui->scrollAreaWidgetContents->sizeHint());
    // Let the layout take the new size before scrolling the new entry into view.
    QCoreApplication::processEvents();
    if (QScrollBar* bar = ui->scrollArea->verticalScrollBar())
        bar->setSliderPosition(bar->maximum());
    return entry;
}

void SendCoinsDialog::removeEntry(SendCoinsEntry* entry)
{
    ui->entries->removeWidget(entry);
    entry->hide();
    // The request comes from the entry's own delete button.
    entry->deleteLater();
    updateRemoveEnabled();
}

void SendCoinsDialog::updateRemoveEnabled()
{
    const bool enabled = ui->entries->count() > 1;
    for (int i = 0; i < ui->entries->count(); ++i) {
        if (SendCoinsEntry* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget()))
            entry->setRemoveEnabled(enabled);
    }
    setupTabChain(nullptr);
    coinControlUpdateLabels();
}

void SendCoinsDialog::clear()
{
    // The first entry is emptied rather than built anew (its form, its icons): a cleared
    // entry is in every field what a new one is.
    while (ui->entries->count() > 1) {
        QLayoutItem* item = ui->entries->takeAt(ui->entries->count() - 1);
        delete item->widget();
        delete item;
    }
    SendCoinsEntry* first =
        ui->entries->count() ? qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(0)->widget()) : nullptr;
    if (first) {
        first->clear();
        first->setFocus();
        // The list only shrank: the scroll bar's range shrinks to the one entry by itself
        // and keeps the position inside it, so there is nothing to wait for (a new entry
        // has to be laid out before the bar can reach it).
        ui->scrollAreaWidgetContents->resize(ui->scrollAreaWidgetContents->sizeHint());
        if (QScrollBar* bar = ui->scrollArea->verticalScrollBar())
            bar->setSliderPosition(bar->maximum());
    } else {
        addEntry();
    }
    updateRemoveEnabled();
    ui->sendButton->setDefault(true);
}

void SendCoinsDialog::reject()
{
    clear();
}

void SendCoinsDialog::accept()
{
    clear();
}

void SendCoinsDialog::setBalance(qint64 balance, qint64 stake, qint64 unconfirmedBalance, qint64 immatureBalance)
{
    Q_UNUSED(stake);
    Q_UNUSED(unconfirmedBalance);
    Q_UNUSED(immatureBalance);
    if (model && model->getOptionsModel())
        ui->labelBalance->setText(TovisanUnits::formatWithUnit(model->getOptionsModel()->getDisplayUnit(), balance, false));
}

void SendCoinsDialog::updateDisplayUnit()
{
    setBalance(model->getBalance(), 0, 0, 0);
}

void SendCoinsDialog::onSnapClosed(QString s)
{
    Q_EMIT sendCoins(s);
    LogPrintf("setAddress.2 address=%s\n", s.toStdString());
}

//
// Addresses and payment links from outside
//

SendCoinsEntry* SendCoinsDialog::clearEntryOrNew()
{
    if (ui->entries->count() == 1) {
        SendCoinsEntry* first = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(0)->widget());
        if (first && first->isClear())
            return first;
    }
    return addEntry();
}

void SendCoinsDialog::setAddress(const QString& address)
{
    clearEntryOrNew()->setAddress(address);
    LogPrintf("setAddress.1 address=%s\n", address.toStdString());
}

void SendCoinsDialog::pasteEntry(const SendCoinsRecipient& recipient)
{
    if (!pasteAllowed)
        return;
    clearEntryOrNew()->setValue(recipient);
}

bool SendCoinsDialog::handleURI(const QString& text)
{
    SendCoinsRecipient recipient;
    if (!GUIUtil::parseTovisanURI(text, &recipient))
        return false;
    // A key or script address of this network; anything else never reaches the page.
    if (!CTovisanAddress(recipient.address.toStdString()).IsValid())
        return false;
    pasteEntry(recipient);
    return true;
}

//
// The coin control box
//

void SendCoinsDialog::coinControlFeatureChanged(bool checked)
{
    ui->frameCoinControl->setVisible(checked);
    // The check box and the change address text keep their state.
    if (!checked && model)
        CoinControlDialog::coinControl->SetNull();
    // A box switched on shows the current figures, not those of the form or of the last
    // time it was on.
    if (checked)
        coinControlUpdateLabels();
}

void SendCoinsDialog::coinControlButtonClicked()
{
    CoinControlDialog dlg;
    dlg.setModel(model);
    dlg.exec();
    coinControlUpdateLabels();
}

void SendCoinsDialog::coinControlChangeChecked(int state)
{
    if (model) {
        if (state == Qt::Checked)
            CoinControlDialog::coinControl->destCustomChange =
                CTovisanAddress(ui->lineEditCoinControlChange->text().toStdString()).Get();
        else
            CoinControlDialog::coinControl->destCustomChange = CNoDestination();
    }
    ui->lineEditCoinControlChange->setEnabled(state == Qt::Checked);
    ui->labelCoinControlChangeLabel->setEnabled(state == Qt::Checked);
}

void SendCoinsDialog::coinControlChangeEdited(const QString& text)
{
    if (!model)
        return;
    const CTovisanAddress address(text.toStdString());
    // Set even when the warning shows: a valid address that is not the wallet's is used
    // as given.
    CoinControlDialog::coinControl->destCustomChange = address.Get();

    QLabel* label = ui->labelCoinControlChangeLabel;
    label->setStyleSheet("QLabel{color:black;}");
    if (text.isEmpty()) {
        label->setText("");
    } else if (!address.IsValid()) {
        label->setStyleSheet("QLabel{color:red;}");
        label->setText(tr("WARNING: Invalid Quarnel address"));
    } else {
        const QString associatedLabel = model->getAddressTableModel()->labelForAddress(text);
        if (!associatedLabel.isEmpty()) {
            label->setText(associatedLabel);
        } else {
            CKeyID keyid; // stays zero for a script address
            address.GetKeyID(keyid);
            CPubKey pubkey;
            if (model->getPubKey(keyid, pubkey)) {
                label->setText(tr("(no label)"));
            } else {
                label->setStyleSheet("QLabel{color:red;}");
                label->setText(tr("WARNING: unknown change address"));
            }
        }
    }
}

void SendCoinsDialog::coinControlUpdateLabels()
{
    if (!model || !model->getOptionsModel() || !model->getOptionsModel()->getCoinControlFeatures())
        return;

    CoinControlDialog::payAmounts.clear();
    for (int i = 0; i < ui->entries->count(); ++i) {
        if (SendCoinsEntry* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget()))
            CoinControlDialog::payAmounts.append(entry->getValue().amount);
    }

    if (CoinControlDialog::coinControl->HasChosen()) {
        CoinControlDialog::updateLabels(model, this);
        ui->labelCoinControlAutomaticallySelected->hide();
        ui->widgetCoinControl->show();
    } else {
        ui->labelCoinControlAutomaticallySelected->show();
        ui->widgetCoinControl->hide();
        ui->labelCoinControlInsuffFunds->hide();
    }
}

void SendCoinsDialog::coinControlClipboardQuantity()
{
    CopyToClipboard(ui->labelCoinControlQuantity->text());
}

void SendCoinsDialog::coinControlClipboardAmount()
{
    CopyToClipboard(NumberOnly(ui->labelCoinControlAmount->text()));
}

void SendCoinsDialog::coinControlClipboardFee()
{
    CopyToClipboard(NumberOnly(ui->labelCoinControlFee->text()));
}

void SendCoinsDialog::coinControlClipboardAfterFee()
{
    CopyToClipboard(NumberOnly(ui->labelCoinControlAfterFee->text()));
}

void SendCoinsDialog::coinControlClipboardBytes()
{
    CopyToClipboard(ui->labelCoinControlBytes->text());
}

void SendCoinsDialog::coinControlClipboardLowOutput()
{
    CopyToClipboard(ui->labelCoinControlLowOutput->text());
}

void SendCoinsDialog::coinControlClipboardChange()
{
    CopyToClipboard(NumberOnly(ui->labelCoinControlChange->text()));
}

//
// Send, Quick Send and build only
//

void SendCoinsDialog::on_sendButton_clicked()
{
    doCoins(true);
}

void SendCoinsDialog::on_hexButton_clicked()
{
    doCoins(false);
}

void SendCoinsDialog::doCoins(bool fSend)
{
    if (!model || !model->getOptionsModel())
        return;

    // Every entry is checked, so that every bad field shows at once.
    QList<SendCoinsRecipient> recipients;
    bool valid = true;
    for (int i = 0; i < ui->entries->count(); ++i) {
        SendCoinsEntry* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        if (!entry)
            continue;
        if (entry->validate())
            recipients.append(entry->getValue());
        else
            valid = false;
    }
    if (!valid || recipients.isEmpty())
        return;

    // The question shows what leaves the wallet: a remark is an output of its own, worth
    // REMARK_VALUE, destroyed, with its text on the chain for anyone to read.
    const int unit = model->getOptionsModel()->getDisplayUnit();
    QStringList formatted;
    qint64 nLeaving = 0;
    bool fRemark = false;
    for (const SendCoinsRecipient& rcp : recipients) {
        // One arg call, so that a "%1" inside a label or an address stays as typed.
        QString line = tr("<b>%1</b> to %2 (%3)")
                           .arg(TovisanUnits::formatWithUnit(unit, rcp.amount, false), GUIUtil::HtmlEscape(rcp.label),
                                rcp.address);
        nLeaving += rcp.amount;
        if (!rcp.payInfo.isEmpty()) {
            const QString remark = rcp.payInfo.size() > REMARK_SHOWN ? rcp.payInfo.left(REMARK_SHOWN) + QChar(0x2026)
                                                                       : rcp.payInfo;
            line += "<br>" + tr("with the remark \"%1\", which costs %2 more: that amount is destroyed, and the text "
                                "is written on the block chain, public and permanent")
                                 .arg(GUIUtil::HtmlEscape(remark),
                                      TovisanUnits::formatWithUnit(unit, WalletModel::REMARK_VALUE, false));
            nLeaving += WalletModel::REMARK_VALUE;
            fRemark = true;
        }
        formatted.append(line);
    }
    QString question = tr("Are you sure you want to send %1?").arg(formatted.join(tr(" and ")));
    if (fRemark)
        question += "<br><br>" + tr("In all, <b>%1</b> leave your wallet, plus the transaction fee.")
                                     .arg(TovisanUnits::formatWithUnit(unit, nLeaving, false));

    // The question runs a nested event loop: links that arrive meanwhile are ignored.
    pasteAllowed = false;
    const QMessageBox::StandardButton retval = SendQuestionBox(tr("Confirm send coins"), question, this).ask();
    if (retval != QMessageBox::Yes) {
        pasteAllowed = true;
        return;
    }

    // Relocks a wallet that was locked when this operation returns.
    WalletModel::UnlockContext ctx(model->requestUnlock());
    if (!ctx.isValid()) {
        pasteAllowed = true;
        return;
    }

    const CCoinControl* coinControl =
        model->getOptionsModel()->getCoinControlFeatures() ? CoinControlDialog::coinControl : nullptr;
    if (fSend) {
        const WalletModel::SendCoinsReturn sendstatus = model->sendCoins(recipients, coinControl);
        if (sendstatus.status == WalletModel::SendSucceeded) {
            accept();
            CoinControlDialog::coinControl->UnchooseAll();
            coinControlUpdateLabels();
        } else {
            ShowSendStatus(this, sendstatus, model->getOptionsModel()->getDisplayUnit());
        }
    } else {
        const QString hex = model->hashCoins(recipients, coinControl);
        LogPrintf("sendCoins,fSend=%d,txHash=%s\n", 0, hex.toStdString());
        const WalletModel::SendCoinsStatus status = BuildStatus(hex);
        if (status == WalletModel::SendSucceeded) {
            CopyToClipboard(hex);
            QMessageBox::warning(this, tr("Send Coins"),
                                 tr("The hex string of transaction has been saved to the clipboard."), QMessageBox::Ok);
            // Nothing is committed: the user may broadcast it from here, or later.
            SendRawDialog dlg(QString(), hex, this);
            dlg.exec();
        } else if (status == WalletModel::AmountWithFeeExceedsBalance) {
            // The build does not say what the fee came to.
            QMessageBox::warning(this, tr("Send Coins"),
                                 tr("The total exceeds your balance when the transaction fee is included."),
                                 QMessageBox::Ok);
        } else {
            ShowSendStatus(this, WalletModel::SendCoinsReturn(status), model->getOptionsModel()->getDisplayUnit());
        }
    }
    pasteAllowed = true;
}

void SendCoinsDialog::on_quickButton_clicked()
{
    const QMessageBox::StandardButton retval = QMessageBox::question(
        this, tr("Confirm send coins"),
        tr("Quickly sending may need to create several transactions ,so this payment need more time and fee. Are you "
           "sure you want to send ?"),
        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    if (retval == QMessageBox::Yes)
        quickSend();
}

void SendCoinsDialog::quickSend()
{
    if (!model || !model->getOptionsModel())
        return;
    LogPrintf("--------- SendCoinsDialog quickSend --------------\n");
    QString strAddress;
    qint64 dbAmount = 0;

    // Only the first entry is read.
    SendCoinsEntry* first = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(0)->widget());
    if (first && first->validate()) {
        const SendCoinsRecipient rcp = first->getValue();
        strAddress = rcp.address;
        dbAmount = rcp.amount;
    }
    LogPrintf("Quick Payment strAddress=%s, dbAmount=%i\n", strAddress.toStdString(), dbAmount);

    if (dbAmount == 0) {
        QMessageBox::warning(this, tr("Send Coins"), tr("Please fill in the amount of the transaction."), QMessageBox::Ok);
        return;
    }
    if (strAddress.isEmpty()) {
        QMessageBox::warning(this, tr("Send Coins"), tr("Please fill in the address of the transaction."), QMessageBox::Ok);
        return;
    }

    // Lives until every following pass has ended: the wallet stays unlocked across them.
    WalletModel::UnlockContext ctx(model->requestUnlock());
    if (!ctx.isValid()) {
        QMessageBox::warning(this, tr("Send Coins"), tr("Unlock wallet was fail"), QMessageBox::Ok);
        return;
    }
    if (!model->getOptionsModel()->getCoinControlFeatures()) {
        QMessageBox::warning(this, tr("Send Coins"), tr("Please set CoinControl true."), QMessageBox::Ok);
        return;
    }

    const WalletModel::SendCoinsReturn sendstatus =
        model->quickCoins(strAddress.toStdString(), dbAmount, CoinControlDialog::coinControl);
    if (sendstatus.status != WalletModel::SendSucceeded) {
        ShowSendStatus(this, sendstatus, model->getOptionsModel()->getDisplayUnit());
        return;
    }

    // For a quick transaction the result's fee is the amount actually sent.
    const qint64 sent = sendstatus.fee;
    accept();
    CoinControlDialog::coinControl->UnchooseAll();
    coinControlUpdateLabels();
    LogPrintf("quickCoins SendCoinsReturn sendstatus.fee= %i, sendstatus.fee=%d\n", sent, sent / double(COIN));
    LogPrintf("quickCoins SendCoinsReturn dbAmount= %i\n", dbAmount);

    SendCoinsRecipient rest;
    rest.address = strAddress;
    rest.label = "";
    rest.amount = dbAmount - sent;
    if (SendCoinsEntry* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(0)->widget()))
        entry->setValue(rest);

    const QMessageBox::StandardButton retval =
        QMessageBox::question(this, tr("Confirm send coins"),
                              tr("%1 quarnels had been sent,the remaining %2 quarnels continue ?")
                                  .arg(sent / double(COIN))
                                  .arg((dbAmount - sent) / double(COIN)),
                              QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    if (retval == QMessageBox::Yes)
        quickSend();
}
