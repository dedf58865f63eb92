#include "blockbrowser.h"

#include "ui_blockbrowser.h"

#include "clientmodel.h"
#include "guiutil.h"
#include "optionsmodel.h"
#include "tovisanunits.h"

#include "base58.h"
#include "chain.h"
#include "core.h"
#include "merkletx.h"
#include "rpcserver.h"
#include "script.h"
#include "standard.h"
#include "sync.h"
#include "util.h"
#include "utiltime.h"

#include <QString>

#include <cmath>

namespace {

// Names no block: no block hashes to zero.
const char* const NO_BLOCK_HASH = "0x0000000000000000000000000000000000000000000000000000000000000000";

bool LookUp(const std::string& txid, CTransaction& tx)
{
    uint256 hash;
    hash.SetHex(txid);
    uint256 hashBlock;
    return GetTransaction(hash, tx, hashBlock);
}

// The address of an output's script, or the Base58Check text of an empty payload when the
// script pays no key or script id.
std::string AddressText(const CScript& script)
{
    // A remark output pays nobody: it is named for what it is, not by an empty address.
    if (!script.empty() && script[0] == OP_RETURN)
        return "Remark";
    CTovisanAddress address;
    CTxDestination dest;
    if (ExtractDestination(script, dest))
        address.Set(dest);
    return address.ToString();
}

// Six significant digits, exponent form outside 1e-4..1e6, no trailing zeros; Qt's number
// text is the same in every locale.
std::string CoinText(int64_t amount)
{
    return QString::number(amount / (double)COIN, 'g', 6).toStdString();
}

// The previous output an input spends; false when its transaction is unknown.
bool PreviousOutput(const CTxIn& txin, CTransaction& txPrev, const CTxOut*& out)
{
    uint256 hashBlock;
    if (!GetTransaction(txin.prevout.hash, txPrev, hashBlock))
        return false;
    if (txin.prevout.n >= txPrev.vout.size())
        return false;
    out = &txPrev.vout[txin.prevout.n];
    return true;
}

// The index entry of a hash text; null when the index has none.
const CBlockIndex* EntryOf(const std::string& strHash)
{
    AssertLockHeld(cs_main);
    uint256 hash;
    hash.SetHex(strHash);
    std::map<uint256, CBlockIndex*>::const_iterator it = mapBlockIndex.find(hash);
    return it == mapBlockIndex.end() ? nullptr : it->second;
}

} // namespace

double convertCoins(int64_t amount)
{
    return amount / (double)COIN;
}

int64_t getInputValue(const CTransaction& tx, const CScript& script)
{
    for (const CTxOut& out : tx.vout) {
        if (out.scriptPubKey == script)
            return out.nValue;
    }
    return 0;
}

double getTxTotalValue(const std::string& txid)
{
    CTransaction tx;
    if (!LookUp(txid, tx))
        return 1000;
    double value = 0;
    for (const CTxOut& out : tx.vout)
        value += out.nValue / (double)COIN;
    return value;
}

double getTxFees(const std::string& txid)
{
    CTransaction tx;
    if (!LookUp(txid, tx))
        return 51;
    double valueOut = 0;
    for (const CTxOut& out : tx.vout)
        valueOut += out.nValue / (double)COIN;
    double valueIn = 0;
    for (const CTxIn& txin : tx.vin) {
        CTransaction txPrev;
        const CTxOut* prevOut = nullptr;
        if (!PreviousOutput(txin, txPrev, prevOut))
            return 0;
        valueIn += getInputValue(txPrev, prevOut->scriptPubKey) / (double)COIN;
    }
    return valueIn - valueOut;
}

std::string getOutputs(const std::string& txid)
{
    CTransaction tx;
    if (!LookUp(txid, tx))
        return "fail";
    std::string str;
    for (const CTxOut& out : tx.vout)
        str += AddressText(out.scriptPubKey) + ": " + CoinText(out.nValue) + " QNL\n";
    return str;
}

std::string getInputs(const std::string& txid)
{
    CTransaction tx;
    if (!LookUp(txid, tx))
        return "fail";
    std::string str;
    for (const CTxIn& txin : tx.vin) {
        CTransaction txPrev;
        const CTxOut* prevOut = nullptr;
        if (!PreviousOutput(txin, txPrev, prevOut))
            return "fail";
        str += AddressText(prevOut->scriptPubKey) + ": " + CoinText(getInputValue(txPrev, prevOut->scriptPubKey)) + "QNL\n";
    }
    return str;
}

std::string getOutputOP(const std::string& txid)
{
    CTransaction tx;
    if (!LookUp(txid, tx))
        return "fail";
    std::string strRemark;
    for (const CTxOut& out : tx.vout) {
        const std::string strOP = out.scriptPubKey.ToString();
        LogPrintf("get OP_RETURN strOP=%s\n", strOP);
        if (CountOpReturns(out.scriptPubKey) != 1)
            continue;
        // The text after "OP_RETURN ", read as pairs of hexadecimal digits. Pushes of up to
        // four bytes are written as decimal numbers by the text form, so they come out
        // garbled; that is what the remark has always shown.
        const std::string strCode = strOP.size() > 10 ? strOP.substr(10) : std::string();
        LogPrintf("get OP_RETURN strCode=%s\n", strCode);
        for (size_t i = 0; i + 1 < strCode.size(); i += 2) {
            int v = 0;
            for (size_t j = i; j < i + 2; ++j) {
                const int c = (unsigned char)strCode[j];
                v = v * 16 + (c <= '9' ? c - 48 : c - 87);
            }
            const char ch = (char)(v & 0xff);
            LogPrintf("get OP_RETURN itoascii=%s\n", std::string(1, ch));
            strRemark += ch;
        }
    }
    return strRemark;
}

std::string getBlockHash(int height)
{
    LOCK(cs_main);
    if (!pindexBest || height > pindexBest->nHeight || height < 0)
        return NO_BLOCK_HASH;
    if (height > nBestHeight)
        return "";
    std::map<uint256, CBlockIndex*>::const_iterator it = mapBlockIndex.find(hashBestChain);
    if (it == mapBlockIndex.end())
        return "";
    const CBlockIndex* pindex = it->second;
    while (pindex && pindex->nHeight > height)
        pindex = pindex->pprev;
    return pindex ? pindex->GetBlockHash().GetHex() : std::string();
}

const CBlockIndex* getBlockIndex(int height)
{
    LOCK(cs_main);
    return EntryOf(getBlockHash(height));
}

double getBlockHardness(int height)
{
    LOCK(cs_main);
    const CBlockIndex* pindex = getBlockIndex(height);
    // A missing entry (a height off the chain) has no target to read.
    return pindex ? GetDifficulty(pindex) : 0;
}

int getBlockTime(int height)
{
    LOCK(cs_main);
    const CBlockIndex* pindex = EntryOf(getBlockHash(height));
    return pindex ? (int32_t)pindex->nTime : 0;
}

int getBlockHashrate(int height)
{
    LOCK(cs_main);
    // Heights 0 and 1 have no spacing to divide by.
    const int32_t nDiff = (int32_t)((uint32_t)getBlockTime(height) - (uint32_t)getBlockTime(1));
    if (height == 0 || nDiff == 0)
        return 0;
    const double spacing = (double)nDiff / height;
    const double rate = getBlockHardness(height) * 4294967296.0 / spacing;
    if (!std::isfinite(rate) || rate >= 9223372036854775807.0 || rate < -9223372036854775807.0)
        return 0;
    return (int32_t)(uint32_t)(int64_t)rate;
}

int blocksInPastHours(int hours)
{
    LOCK(cs_main);
    const int32_t cutoff = (int32_t)((uint32_t)GetTime() - (uint32_t)hours * 3600U);
    const int best = pindexBest ? pindexBest->nHeight : -1;
    int height = best;
    // Stops at height -1 too, whose time reads 0, even for a cutoff at or before 1970.
    while (height >= 0 && getBlockTime(height) >= cutoff)
        --height;
    return best - height;
}

std::string getBlockMerkle(int height)
{
    LOCK(cs_main);
    const CBlockIndex* pindex = EntryOf(getBlockHash(height));
    return pindex ? pindex->hashMerkleRoot.GetHex().substr(0, 64) : std::string();
}

int getBlocknBits(int height)
{
    LOCK(cs_main);
    const CBlockIndex* pindex = EntryOf(getBlockHash(height));
    return pindex ? (int32_t)pindex->nBits : 0;
}

int getBlockNonce(int height)
{
    LOCK(cs_main);
    const CBlockIndex* pindex = EntryOf(getBlockHash(height));
    return pindex ? (int32_t)pindex->nNonce : 0;
}

std::string getBlockDebug(int height)
{
    LOCK(cs_main);
    const CBlockIndex* pindex = EntryOf(getBlockHash(height));
    return pindex ? pindex->ToString() : std::string();
}

BlockBrowser::BlockBrowser(QWidget* parent) : QWidget(parent), ui(new Ui::BlockBrowser)
{
    ui->setupUi(this);
    // The page takes the window's room, so a hash shows whole at the default size.
    setMinimumSize(400, 420);
    // The typed id and the texts read from transactions are shown as they are, never as
    // markup.
    for (QLabel* label : {ui->txID, ui->inputBox, ui->outputBox, ui->opInfo})
        label->setTextFormat(Qt::PlainText);
    // Every value can be selected and copied whole, also where a narrow window cuts it;
    // values never widen their column, so the controls keep their place after a jump.
    for (QLabel* value : {ui->heightLabel, ui->hashBox, ui->merkleBox, ui->nonceBox, ui->bitsBox, ui->timeBox,
                          ui->hardBox, ui->pawBox, ui->txID, ui->valueBox, ui->feesBox, ui->inputBox, ui->outputBox,
                          ui->opInfo}) {
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        value->setSizePolicy(QSizePolicy::Ignored, value->sizePolicy().verticalPolicy());
    }
    for (QLabel* lines : {ui->inputBox, ui->outputBox, ui->opInfo})
        lines->setWordWrap(true);
    // The values' column always has the room of a whole hash, whatever is shown.
    const int hashWidth = ui->hashBox->fontMetrics().horizontalAdvance(QString(64, QLatin1Char('0'))) + 8;
    ui->hashBox->setMinimumWidth(hashWidth);
    ui->merkleBox->setMinimumWidth(hashWidth);
    // Nothing was decoded yet.
    ui->txID->clear();
    connect(ui->blockButton, &QToolButton::pressed, this, &BlockBrowser::blockClicked);
    connect(ui->heightBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &BlockBrowser::blockClicked);
    connect(ui->txButton, &QToolButton::pressed, this, &BlockBrowser::txClicked);
}

BlockBrowser::~BlockBrowser()
{
    delete ui;
}

void BlockBrowser::setModel(ClientModel* modelIn)
{
    model = modelIn;
}

void BlockBrowser::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Until the user picks a block, the page shows the tip as it is when shown, rather
    // than the form's placeholders or the tip of an earlier look.
    if (!fUserChoseBlock) {
        int best = 0;
        {
            LOCK(cs_main);
            best = pindexBest ? pindexBest->nHeight : 0;
        }
        fShowingTip = true;
        if (ui->heightBox->value() != best)
            ui->heightBox->setValue(best); // runs the update
        else
            updateExplorer(true);
        fShowingTip = false;
    }
}

void BlockBrowser::blockClicked()
{
    if (!fShowingTip)
        fUserChoseBlock = true;
    updateExplorer(true);
}

void BlockBrowser::txClicked()
{
    updateExplorer(false);
}

void BlockBrowser::updateExplorer(bool block)
{
    if (block) {
        int height = ui->heightBox->value();
        int best = 0;
        {
            LOCK(cs_main);
            best = pindexBest ? pindexBest->nHeight : 0;
        }
        if (height > best) {
            // Runs a nested update for the best block first.
            ui->heightBox->setValue(best);
            height = best;
        }
        const int hashrate = getBlockHashrate(height);
        const std::string hash = getBlockHash(height);
        const std::string merkle = getBlockMerkle(height);
        const int nBits = getBlocknBits(height);
        const int nNonce = getBlockNonce(height);
        const int nTime = getBlockTime(height);
        const double hardness = getBlockHardness(height);

        ui->heightLabel->setText(QString::number(height));
        ui->hashBox->setText(QString::fromStdString(hash));
        ui->hashBox->setToolTip(ui->hashBox->text());
        ui->merkleBox->setText(QString::fromStdString(merkle));
        ui->merkleBox->setToolTip(ui->merkleBox->text());
        ui->bitsBox->setText(QString::number(nBits));
        ui->nonceBox->setText(QString::number(nNonce));
        // A local date-time, as in the transaction list; the raw Unix time in the tool tip.
        ui->timeBox->setText(GUIUtil::dateTimeStr(static_cast<qint64>(static_cast<uint32_t>(nTime))));
        ui->timeBox->setToolTip(QString::number(nTime));
        ui->hardBox->setText(QString::number(hardness, 'f', 6));
        ui->pawBox->setText(QString::number(hashrate / 1000.0 / 1000.0, 'f', 3) + " KH/s");
        return;
    }

    const std::string txid = ui->txBox->text().toUtf8().toStdString();
    ui->txID->setText(QString::fromStdString(txid));
    ui->txID->setToolTip(ui->txID->text());
    // Amounts in the display unit's form, as on every other page.
    const int unit = model && model->getOptionsModel() ? model->getOptionsModel()->getDisplayUnit() : TovisanUnits::QNL;
    CTransaction tx;
    if (!LookUp(txid, tx)) {
        // Nothing is known of it: no figures rather than made-up ones.
        ui->valueBox->clear();
        ui->feesBox->clear();
        for (QLabel* label : {ui->inputBox, ui->outputBox, ui->opInfo}) {
            label->setText("fail");
            label->setToolTip(QString());
        }
        return;
    }
    int64_t nValueOut = 0;
    QString outputs;
    for (const CTxOut& out : tx.vout) {
        nValueOut += out.nValue;
        outputs += QString::fromStdString(AddressText(out.scriptPubKey)) + ": " +
                   TovisanUnits::formatWithUnit(unit, out.nValue) + "\n";
    }
    // A previous transaction that is unknown (a coin-base's input always is) leaves the
    // inputs unknown and the fee 0.
    int64_t nValueIn = 0;
    QString inputs;
    bool fInputsKnown = true;
    for (const CTxIn& txin : tx.vin) {
        CTransaction txPrev;
        const CTxOut* prevOut = nullptr;
        if (!PreviousOutput(txin, txPrev, prevOut)) {
            fInputsKnown = false;
            break;
        }
        const int64_t nValue = getInputValue(txPrev, prevOut->scriptPubKey);
        nValueIn += nValue;
        inputs += QString::fromStdString(AddressText(prevOut->scriptPubKey)) + ": " +
                  TovisanUnits::formatWithUnit(unit, nValue) + "\n";
    }

    ui->valueBox->setText(TovisanUnits::formatWithUnit(unit, nValueOut));
    ui->outputBox->setText(outputs);
    ui->outputBox->setToolTip(outputs);
    ui->inputBox->setText(fInputsKnown ? inputs : QString("fail"));
    ui->inputBox->setToolTip(fInputsKnown ? inputs : QString());
    ui->feesBox->setText(TovisanUnits::formatWithUnit(unit, fInputsKnown ? nValueIn - nValueOut : 0));
    // Read up to the first zero byte, as a C string.
    const std::string remark = getOutputOP(txid);
    ui->opInfo->setText(QString::fromUtf8(remark.c_str()));
}
