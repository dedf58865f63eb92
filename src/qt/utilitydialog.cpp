/*
 * Takes a typed private key into the node's wallet, and shows and prints key pairs on a paper
 * template. The import works under cs_main and cs_wallet, leaves its outcome in a string and opens
 * a box only once both are free. The constructor of the paper dialog draws no key: setModel draws
 * the first, or setPrintData supplies one. Both go through showKey, which fills the fields and has
 * fitFonts size the texts. Printing renders those same widgets, so what stands on the screen is
 * what reaches the paper, and showKey runs again between two wallets.
 */
#include "utilitydialog.h"
#include "ui_impprivkeydialog.h"
#include "ui_paperwalletdialog.h"

#include "base58.h"
#include "chain.h"
#include "key.h"
#include "net.h"
#include "random.h"
#include "sync.h"
#include "util.h"
#include "utilstrencodings.h"
#include "wallet.h"

#include <QFontMetrics>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

// Private key import.

ImpPrivKeyDialog::ImpPrivKeyDialog(QWidget* parent) : QDialog(parent), ui(new Ui::ImpPrivKeyDialog)
{
    ui->setupUi(this);
}

ImpPrivKeyDialog::~ImpPrivKeyDialog()
{
    delete ui;
}

void ImpPrivKeyDialog::on_exitButton_clicked()
{
    close();
}

void ImpPrivKeyDialog::on_importButton_clicked()
{
    // Every answer is shown after the locks are gone: a box waits for the user, and the
    // node must not wait with it.
    QString answer;
    int nUnreadBlocks = 0;
    // A lambda, so that a return at any step ends the import, releases whatever locks are held and
    // still leads to the box below.
    [&]() {
        CTovisanSecret vchSecret;
        if (!vchSecret.SetString(ui->addrEdit->text().toUtf8().toStdString())) {
            answer = tr("Invalid private key");
            return;
        }
        // A text of the right form whose 32 bytes are no secp256k1 secret has no public
        // key: refused before anything is locked or written.
        const CKey key = vchSecret.GetKey();
        if (!key.IsValid()) {
            answer = tr("Invalid private key");
            return;
        }
        if (fWalletUnlockStakingOnly) {
            answer = tr("Wallet is unlocked for staking only");
            return;
        }
        // The answer stays empty here, and an empty answer means that no box is shown.
        if (!pwalletMain)
            return;
        const CPubKey pubkey = key.GetPubKey();
        const CKeyID vchAddress = pubkey.GetID();

        // cs_main comes before cs_wallet, the order walletmodel.cpp uses too; another order could
        // deadlock. Both stay held until the lambda ends, so no block is connected between adding
        // the key and scanning for it.
        LOCK2(cs_main, pwalletMain->cs_wallet);
        // The label comes first: importing a key the wallet holds empties its label.
        pwalletMain->MarkDirty();
        pwalletMain->SetAddressBookName(vchAddress, "");
        if (pwalletMain->HaveKey(vchAddress)) {
            answer = tr("This key has already existed");
            return;
        }
        // Of unknown age: older than every block, so the rescan reads them all.
        pwalletMain->mapMetadata[vchAddress].nCreationTime = 1;
        if (!pwalletMain->AddKeyPubKey(key, pubkey)) {
            answer = tr("Error adding key to wallet");
            return;
        }
        // The book's entry was announced before the key was the wallet's: announce it
        // again, so that the window lists the address among the receiving ones.
        pwalletMain->NotifyAddressBookChanged(pwalletMain, vchAddress, "", true, CT_UPDATED);
        // Lowered together with the key's own creation time, and before the scan starts.
        pwalletMain->nFirstKeyTime = 1;
        pwalletMain->ScanForWalletTransactions(pindexGenesisBlock, /*fUpdate=*/true, nUnreadBlocks);
        pwalletMain->ReacceptWalletTransactions();
        answer = tr("The import has completed");
    }();

    if (answer.isEmpty())
        return;
    if (nUnreadBlocks > 0)
        answer += "\n" + tr("%n block(s) could not be read while rescanning; transactions in them may be missing.",
                            "", nUnreadBlocks);
    QMessageBox::warning(this, windowTitle(), answer, QMessageBox::Ok, QMessageBox::Ok);
}

// Paper wallets.

PaperWalletDialog::PrintLayout::PrintLayout(double pageHeight, double walletHeightIn)
    : scale(0.9 * pageHeight * 0.25 / walletHeightIn), walletHeight(walletHeightIn)
{
    // With a page of 4000 and a template of 300, scale is 0.9 * 4000 * 0.25 / 300 = 3 and gap is
    // 200 / 3 / 3, about 22.2. Four wallets then take 3600 device pixels (90 %) and the three gaps
    // 200 (5 %). The gap is divided by scale because the painter multiplies it again; slot 1
    // starts at int(322.2 + 25) = 347.
    gap = pageHeight * 0.05 / 3 / scale;
}

PaperWalletDialog::PaperWalletDialog(QWidget* parent) : QDialog(parent), ui(new Ui::PaperWalletDialog)
{
    ui->setupUi(this);
    ui->buttonBox->addButton(tr("Close"), QDialogButtonBox::RejectRole);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    QFont font("Monospace");
    font.setWeight(75);
    font.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    // The smallest size, as fitFonts works upwards from the font the label has.
    font.setPixelSize(1);
    for (QLabel* label : {static_cast<QLabel*>(ui->addressText), static_cast<QLabel*>(ui->privateKeyText)}) {
        label->setFont(font);
        label->setAlignment(Qt::AlignJustify);
        label->setStyleSheet("background:transparent");
    }

    bool fPeers;
    {
        // Held only for the look at the list: the box below waits for the user, and the network
        // threads must not wait with it.
        LOCK(cs_vNodes);
        fPeers = !vNodes.empty();
    }
    if (fPeers)
        QMessageBox::critical(
            this, tr("Warning: Network Activity Detected"),
            tr("It is recommended to disconnect from the internet before printing paper wallets. Even though paper "
               "wallets are generated on your local computer, it is still possible to unknowingly have malware that "
               "transmits your screen to a remote location. It is also recommended to print to a local printer vs a "
               "network printer since that network traffic can be monitored. Some advanced printers also store copies "
               "of each printed document. Proceed with caution relative to the amount of value you plan to store on "
               "each address."),
            QMessageBox::Ok, QMessageBox::Ok);
}

PaperWalletDialog::~PaperWalletDialog()
{
    delete ui;
}

void PaperWalletDialog::setModel(WalletModel* model)
{
    RandAddSeed();
    this->model = model;
    showKey("", "", "");
}

// An empty address does not clear the display: showKey then draws a fresh key and ignores the two
// other texts.
void PaperWalletDialog::setPrintData(const QString& address, const QString& pubKey, const QString& privKey)
{
    showKey(address.toUtf8().toStdString(), pubKey.toUtf8().toStdString(), privKey.toUtf8().toStdString());
}

void PaperWalletDialog::on_getNewAddress_clicked()
{
    showKey("", "", "");
}

void PaperWalletDialog::showKey(std::string strAddress, std::string strPubKey, std::string strPrivKey)
{
    if (strAddress.empty()) {
        CKey secret; // locked memory, wiped when it goes
        try {
            secret.MakeNewKey(true);
        } catch (const std::exception& e) {
            LogPrintf("Paper wallet: no key drawn: %s\n", e.what());
            return;
        }
        const CPubKey pubkey = secret.GetPubKey();
        strAddress = CTovisanAddress(pubkey.GetID()).ToString();
        strPrivKey = CTovisanSecret(secret).ToString();
        strPubKey = HexStr(pubkey.begin(), pubkey.end());
    }

    ui->addressText->setText(QString::fromStdString(strAddress));
    ui->privateKeyText->setText(QString::fromStdString(strPrivKey));
    ui->publicKey->setHtml(QString::fromStdString(strPubKey));
    // Must follow the new texts, since it measures what the labels hold.
    fitFonts();
    ui->addressText->setAttribute(Qt::WA_TranslucentBackground, false);
    ui->privateKeyText->setAttribute(Qt::WA_TranslucentBackground, false);
}

// Grows each label's font a pixel at a time, at most 20 steps a call, until the text reaches 94 %
// of the height, then takes one step back if that went past 98 %. With a height of 400 the bounds
// are 376 and 392: a text 370 wide grows, and if the next size makes it 395, it returns to 370.
// The size carries over from the key shown before, so later calls need few steps.
void PaperWalletDialog::fitFonts()
{
    // The texts run along the template's height: as large as fits within 94 to 98 % of it.
    const double H = ui->paperTemplate->height();
    for (QLabel* label : {static_cast<QLabel*>(ui->addressText), static_cast<QLabel*>(ui->privateKeyText)}) {
        QFont font = label->font();
        int w = QFontMetrics(font).boundingRect(label->text()).width();
        for (int i = 0; i < 20 && w < 0.94 * H; i++) {
            font.setPixelSize(font.pixelSize() + 1);
            label->setFont(font);
            w = QFontMetrics(font).boundingRect(label->text()).width();
        }
        if (w > 0.98 * H) {
            font.setPixelSize(font.pixelSize() - 1);
            label->setFont(font);
        }
    }
}

bool PaperWalletDialog::choosePrinter(QPrinter& printer)
{
    QPrintDialog dialog(&printer, this);
    dialog.setPrintRange(QAbstractPrintDialog::AllPages);
    return dialog.exec() == QDialog::Accepted;
}

void PaperWalletDialog::on_printButton_clicked()
{
    QPrinter printer(QPrinter::HighResolution);
    if (!choosePrinter(printer))
        return;
    // Set after the dialog, so portrait A4 replaces the page chosen there; the layout stacks four
    // wallets on such a page.
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageSize(QPageSize(QPageSize::A4));
    // Coordinates now start at the paper's corner instead of the printable area; the offsets 50
    // and 25 of the layout are the margin.
    printer.setFullPage(true);

    QPainter painter;
    if (!painter.begin(&printer)) {
        QMessageBox::critical(this, "Printing Error", tr("failed to open file, is it writable?"), QMessageBox::Ok,
                              QMessageBox::Ok);
        return;
    }

    // The index is one less than the number of wallets, as the loop includes n: index 0 prints
    // one, index 3 prints four. With no choice made it is -1 and nothing is rendered.
    const int n = ui->walletCount->currentIndex();
    const PrintLayout layout(printer.pageRect(QPrinter::DevicePixel).height() - 50, ui->paperTemplate->height());
    // The template's place within the dialog: render draws only this part, without the buttons
    // around it.
    const QRect source = ui->paperTemplate->geometry();
    painter.scale(layout.scale, layout.scale);
    for (int i = 0; i <= n; i++) {
        // Wallet i = 5, for example, is slot 1 of the second page.
        const int slot = i % 4;
        render(&painter, QPoint(50, layout.walletY(slot)), QRegion(source),
               QWidget::DrawWindowBackground | QWidget::DrawChildren);
        if (slot == 3)
            printer.newPage();
        // Comes after the rendering, so the first wallet printed is the key on display when the
        // button was pressed, and the last one printed does not stay on the screen.
        showKey("", "", "");
    }
    painter.end();
}
