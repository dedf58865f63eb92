// A test-network node whose file-backed wallet holds the harness key and follows the
// chain: the fixture for block assembly, the coinstake and the staking thread.
#ifndef QUARNEL_TEST_STAKING_TEST_UTIL_H
#define QUARNEL_TEST_STAKING_TEST_UTIL_H

#include "core.h"
#include "test/blockchain_harness.h"
#include "test/wallet_test_util.h"

#include <cstdint>
#include <memory>

namespace staking_test {

// The fixture: the test network (or another), the harness key in a wallet of
// "wallet.dat" registered for the chain's notifications; TearDown puts the staking
// globals back.
class StakingChainTest : public harness::BlockChainHarness
{
protected:
    explicit StakingChainTest(CChainParams::Network network = CChainParams::TEST_NETWORK) : BlockChainHarness(network) {}

    void SetUp() override;
    void TearDown() override;

    // The pre-mined chain and nPoS harness proof-of-stake blocks on it. With at least
    // one, block 1's outputs are mature for the wallet (depth 11).
    void MineStakeableChain(int nPoS = 1);
    // The coinbase of the main-chain block at nHeight.
    CTransaction CoinbaseAt(int nHeight);
    // Output n of txPrev (the harness key's) spent into one output of the key worth
    // nValue, dated nTime (0: now).
    CTransaction Spend(const CTransaction& txPrev, unsigned int n, int64_t nValue, uint32_t nTime = 0);
    // Straight into the pool container: block assembly does its own checks.
    static void ToPoolUnchecked(const CTransaction& tx);

    std::unique_ptr<wallet_test::TestWallet> wallet;
};

} // namespace staking_test

#endif // QUARNEL_TEST_STAKING_TEST_UTIL_H
