// A transaction as it arrives in a "tx" message or a raw-transaction command: decoded
// from its network form, checked without context, classified, hashed and printed. A
// transaction that decodes must encode back to the very bytes it was read from.
#include "test/fuzz/fuzz.h"

#include "core.h"
#include "interpreter.h"
#include "main.h"
#include "serialize.h"
#include "txvalidation.h"
#include "utiltime.h"
#include "version.h"

#include <ios>
#include <stdexcept>

namespace {

void Init()
{
    SetMockTime(1700000000);
}

} // namespace

FUZZ_TARGET_INIT(transaction, Init)
{
    CDataStream ss(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size, STREAM_NETWORK,
                   PROTOCOL_VERSION);
    CTransaction tx;
    try {
        ss >> tx;
    } catch (const std::ios_base::failure&) {
        return;
    }
    const size_t nRead = size - ss.size();
    CDataStream ssOut(STREAM_NETWORK, PROTOCOL_VERSION);
    ssOut << tx;
    FUZZ_CHECK(ssOut.size() == nRead && memcmp(&ssOut[0], data, nRead) == 0);
    FUZZ_CHECK(::GetSerializeSize(tx, STREAM_NETWORK, PROTOCOL_VERSION) == nRead);
    FUZZ_CHECK(::GetSerializeSize(tx, STREAM_DISK, CLIENT_VERSION) == nRead);

    (void)tx.GetHash();
    (void)tx.IsCoinBase();
    (void)tx.IsCoinStake();
    (void)tx.ToString();
    try {
        (void)tx.GetValueOut();
    } catch (const std::runtime_error&) {
    }
    const bool fValid = CheckTransaction(tx);
    FUZZ_CHECK(fValid || tx.nDoSScore >= 0);
    std::string strReason;
    {
        LOCK(cs_main);
        (void)IsStandardTx(tx, strReason);
        (void)IsFinalTx(tx, 1000, 1700000000);
        (void)IsFinalTx(tx, 0, 0);
    }
    (void)GetLegacySigOpCount(tx);
    for (unsigned int nIn = 0; nIn < tx.vin.size() && nIn < 4; nIn++) {
        (void)tx.vin[nIn].ToString();
        for (int nHashType : {1, 2, 3, 0x81, 0x83})
            (void)SignatureHash(tx.vin[nIn].scriptSig, tx, nIn, nHashType);
    }
    for (const CTxOut& txout : tx.vout)
        (void)txout.ToString();
}
