// Records of a wallet file, as loading reads them one by one into the wallet: any
// sequence of (key, value) byte strings goes through the record decoder into a wallet
// that lives in memory only, and the wallet is then asked what it holds. A damaged
// record may be refused, never crash the loader or leave the wallet unusable.
#include "test/fuzz/fuzz.h"

#include "chain.h"
#include "serialize.h"
#include "sync.h"
#include "utiltime.h"
#include "version.h"
#include "wallet.h"
#include "walletload.h"

#include <stdexcept>

namespace {

void Init()
{
    SetMockTime(1700000000);
}

} // namespace

FUZZ_TARGET_INIT(walletrecords, Init)
{
    fuzz::Input in(data, size);
    CWallet wallet;
    CWalletScanState wss;
    {
        LOCK(wallet.cs_wallet);
        for (int nRecord = 0; nRecord < 64 && !in.Empty(); nRecord++) {
            const std::vector<unsigned char> vchKey = in.Bytes(256);
            const std::vector<unsigned char> vchValue = in.Bytes(8192);
            CDataStream ssKey(vchKey, STREAM_DISK, CLIENT_VERSION);
            CDataStream ssValue(vchValue, STREAM_DISK, CLIENT_VERSION);
            std::string strType, strErr;
            (void)ReadKeyValue(&wallet, ssKey, ssValue, wss, strType, strErr);
        }
        for (const auto& entry : wallet.mapWallet)
            FUZZ_CHECK(entry.second.GetHash() == entry.first);
    }

    // What the wallet's users ask of it afterwards.
    LOCK2(cs_main, wallet.cs_wallet);
    try {
        (void)wallet.GetBalance();
        (void)wallet.GetUnconfirmedBalance();
        (void)wallet.GetImmatureBalance();
    } catch (const std::runtime_error&) {
    }
    for (const auto& entry : wallet.mapWallet) {
        const CWalletTx& wtx = entry.second;
        CWalletTx::AmountList listReceived, listSent;
        int64_t nFee = 0;
        std::string strSentAccount;
        try {
            wtx.GetAmounts(listReceived, listSent, nFee, strSentAccount);
            (void)wallet.GetDebit(wtx);
        } catch (const std::runtime_error&) {
        }
    }
    std::set<CKeyID> setKeys;
    wallet.GetKeys(setKeys);
    for (const CKeyID& keyID : setKeys) {
        CPubKey pubkey;
        FUZZ_CHECK(wallet.GetPubKey(keyID, pubkey));
    }
}
