// Sample wallet transactions for the tests and benchmarks of the wallet file. Includes no
// test framework, so that the benchmarks can use it too.
#ifndef QUARNEL_TEST_WALLETTX_TEST_UTIL_H
#define QUARNEL_TEST_WALLETTX_TEST_UTIL_H

#include "core.h"
#include "script.h"
#include "uint256.h"
#include "wallettx.h"

#include <cstdint>
#include <string>
#include <vector>

// Wallet transaction number n, about 250 bytes stored: a payment to a key hash with a
// comment, an order position and one spent flag, told apart from the others by n.
inline CWalletTx NumberedTx(uint32_t n)
{
    CTransaction tx;
    tx.nTime = 1546400000 + n;
    tx.vin.push_back(CTxIn(uint256((uint64_t)n + 1), n % 4));
    tx.vout.push_back(CTxOut(100000000 + n, CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, (unsigned char)n)
                                                      << OP_EQUALVERIFY << OP_CHECKSIG));
    CWalletTx wtx(nullptr, tx);
    wtx.mapExtraValues["comment"] = std::string(60, 'c');
    wtx.nReceivedTime = 1546400000 + n;
    wtx.nOrderIndex = n;
    wtx.vSpentFlags = {0};
    return wtx;
}

#endif // QUARNEL_TEST_WALLETTX_TEST_UTIL_H
