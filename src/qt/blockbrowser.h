// The "Block Explorer" page: the fields of one block of the best chain, chosen by height,
// and the value, fee, inputs, outputs and decoded remark of one transaction, chosen by id.
// It reads the node's block index, memory pool and transaction index only when the user
// asks (no timer, no subscription). The free functions below read the chain for the page;
// each takes cs_main itself (the lock is recursive), none takes a wallet lock.
//
// The page writes amounts in the display unit's form (the free functions below keep their
// whole-coin numbers); the block time is a local date-time. Values are selectable; the page opens on the
// best block. GUI thread only.
#ifndef QUARNEL_QT_BLOCKBROWSER_H
#define QUARNEL_QT_BLOCKBROWSER_H

#include <QWidget>

#include <cstdint>
#include <string>

class CBlockIndex;
class CScript;
class CTransaction;
class ClientModel;

namespace Ui {
class BlockBrowser;
}

// The amount in base units as whole coins.
double convertCoins(int64_t amount);
// The value of the first output of tx whose script is byte for byte script; 0 when none is.
int64_t getInputValue(const CTransaction& tx, const CScript& script);

// Transactions by id (hexadecimal, leading blanks and "0x" skipped, read up to the first
// non-hexadecimal character), looked up in the memory pool and the transaction index.
// Unknown ids give 1000, 51 and "fail" for the texts.
double getTxTotalValue(const std::string& txid);
// Value in minus value out in coins; 0 when a previous transaction is unknown (a
// coin-base's input always is).
double getTxFees(const std::string& txid);
// "<address>: <amount> QNL\n" per output; "Remark" stands for an output whose script
// starts with OP_RETURN, "3QJmnh" for any other output without address.
std::string getOutputs(const std::string& txid);
// "<address>: <amount>QNL\n" per input, from the previous outputs; "fail" when one is unknown.
std::string getInputs(const std::string& txid);
// The text of every output whose script holds exactly one OP_RETURN, decoded from the
// script's text form two characters at a time; writes the "get OP_RETURN ..." log lines.
std::string getOutputOP(const std::string& txid);

// Blocks of the best chain by height. Outside 0..best height the hash is a fixed text
// that names no block, so every lookup by it finds nothing (0, empty text, null).
std::string getBlockHash(int height);
// Null when the entry is missing.
const CBlockIndex* getBlockIndex(int height);
double getBlockHardness(int height);
int getBlockTime(int height);
// Difficulty × 2^32 over the mean spacing since block 1, truncated; 0 when not finite.
int getBlockHashrate(int height);
// The blocks of the last hours counted down from the best one, stopping at the first older one.
int blocksInPastHours(int hours);
std::string getBlockMerkle(int height);
int getBlocknBits(int height);
int getBlockNonce(int height);
std::string getBlockDebug(int height);

class BlockBrowser : public QWidget
{
    Q_OBJECT

public:
    explicit BlockBrowser(QWidget* parent = nullptr);
    ~BlockBrowser() override;

    // Stored only; the page reads the node directly.
    void setModel(ClientModel* model);

public Q_SLOTS:
    void blockClicked();
    void txClicked();
    // true: the block of the height box; false: the transaction of the id box.
    void updateExplorer(bool block);

protected:
    // Until the user has picked a block, showing the page shows the best block.
    void showEvent(QShowEvent* event) override;

private:
    Ui::BlockBrowser* ui;
    bool fUserChoseBlock = false; // the user pressed "Jump to Block" or changed the height
    bool fShowingTip = false;     // showEvent is moving the height box to the tip
    ClientModel* model = nullptr;
};

#endif
