// Helpers for the tests of transaction checks, the memory pool and merkle transactions:
// a chain of real blocks written to the fixture's block files with the transaction index
// records that connecting them would leave, a key to pay to and sign with, and
// transactions that spend what the chain holds.
#ifndef QUARNEL_TEST_TXVALIDATION_TEST_UTIL_H
#define QUARNEL_TEST_TXVALIDATION_TEST_UTIL_H

#include "bignum.h"
#include "blockfile.h"
#include "chain.h"
#include "chainparams.h"
#include "key.h"
#include "keystore.h"
#include "mempoolaccept.h"
#include "pow.h"
#include "script.h"
#include "serialize.h"
#include "sign.h"
#include "standard.h"
#include "test/chain_test_util.h"
#include "timedata.h"
#include "txdb-leveldb.h"
#include "txmempool.h"
#include "txvalidation.h"
#include "utiltime.h"
#include "version.h"
#include "walletinterface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace txtest {

// The clock of every test: after the time switch, so the current rules apply.
static const int64_t TEST_TIME = 1700000000;

// A fresh node with the clock at TEST_TIME and a new key in the key store.
class TxChainSetup : public chain_test::NodeTestingSetup
{
protected:
    explicit TxChainSetup(CChainParams::Network network = CChainParams::REGTEST_NETWORK) : NodeTestingSetup(network) {}

    void SetUp() override;

    // A coinbase for a block at nHeight, timed at the clock, paying each value to the
    // fixture's key.
    using NodeTestingSetup::Coinbase;
    CTransaction Coinbase(int nHeight, const std::vector<int64_t>& vValues = {50 * COIN}) const;

    // Writes a block of vtx (taken as they are, coinbase first) on top of pprev to the
    // block files, files its entry in the block tree and, with fBest, makes its branch
    // the main chain.
    // Adds an index record for each transaction and marks the outputs it spends as spent
    // by it, as connecting the block would; nothing is checked.
    CBlockIndex* AddBlock(const std::vector<CTransaction>& vtx, CBlockIndex* pprev, bool fBest = true);

    // A block on the tip: a fresh coinbase, then vtx.
    CBlockIndex* MineBlock(const std::vector<CTransaction>& vtx = {}, const std::vector<int64_t>& vCoinbaseValues = {50 * COIN});

    // The block's transactions as the block files hold them.
    static CBlock ReadBlock(const CBlockIndex* pindex);

    // A confirmed transaction with nOutputs outputs of nValue each to script (the
    // fixture's key when empty): a block whose coinbase pays for it, then a block holding
    // it. Not a coinbase, so its outputs need no maturity.
    CTransaction Fund(unsigned int nOutputs = 1, int64_t nValue = COIN, const CScript& script = CScript());

    // A signed transaction spending output n of txFrom and paying the rest, less nFee,
    // to the fixture's key.
    CTransaction Spend(const CTransaction& txFrom, unsigned int n, int64_t nFee = MIN_TX_FEE) const;

};

} // namespace txtest

#endif // QUARNEL_TEST_TXVALIDATION_TEST_UTIL_H
