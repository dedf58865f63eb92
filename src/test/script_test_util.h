// Helpers shared by the script, interpreter, signature-hash and signature-cache tests:
// scripts from a short text form, fresh keys, signing an input; and the log capture.
#ifndef QUARNEL_TEST_SCRIPT_TEST_UTIL_H
#define QUARNEL_TEST_SCRIPT_TEST_UTIL_H

#include "core.h"
#include "interpreter.h"
#include "key.h"
#include "script.h"
#include "test/log_capture.h"
#include "utilstrencodings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace script_test {

inline CScript ScriptFromHex(const std::string& str)
{
    const valtype vch = ParseHex(str);
    return CScript(vch.begin(), vch.end());
}

// A fresh random key.
inline CKey NewKey(bool fCompressed)
{
    CKey key;
    key.MakeNewKey(fCompressed);
    return key;
}

inline std::string HexOf(const CScript& script)
{
    return HexStr(script.begin(), script.end());
}

// Blank-separated tokens: an opcode name with or without "OP_" ("DUP", "OP_DUP"), a
// decimal number (pushed as push_int64 does), "0x" and raw hex bytes appended as they are,
// or 'text' pushed as its bytes.
inline CScript ParseScript(const std::string& strSource)
{
    CScript script;
    std::istringstream is(strSource);
    std::string strToken;
    while (is >> strToken) {
        if (strToken.size() >= 2 && strToken.front() == '\'' && strToken.back() == '\'') {
            script << valtype(strToken.begin() + 1, strToken.end() - 1);
            continue;
        }
        if (strToken.size() > 2 && strToken.compare(0, 2, "0x") == 0) {
            const valtype vch = ParseHex(strToken.substr(2));
            script.insert(script.end(), vch.begin(), vch.end());
            continue;
        }
        const bool fNumber = strToken.find_first_not_of("-0123456789") == std::string::npos && strToken != "-";
        if (fNumber) {
            script << (int64_t)std::stoll(strToken);
            continue;
        }
        bool fFound = false;
        for (int op = OP_NOP; op <= 0xff; op++) {
            const std::string strName = GetOpName((opcodetype)op);
            if (strName == "OP_UNKNOWN")
                continue;
            if (strName == strToken || strName == "OP_" + strToken) {
                script << (opcodetype)op;
                fFound = true;
                break;
            }
        }
        if (!fFound) {
            if (strToken == "RESERVED" || strToken == "OP_RESERVED")
                script << OP_RESERVED;
            else
                throw std::runtime_error("unknown script token " + strToken);
        }
    }
    return script;
}

// A transaction with one input spending (prevout, 0) and one output, for scripts that
// need a transaction but no signature.
inline CTransaction SpendingTransaction(const uint256& hashPrev = uint256(1), uint32_t nSequence = UINT32_MAX,
                                        uint32_t nLockTime = 0)
{
    CTransaction tx;
    tx.nTime = 1546400000;
    tx.vin.push_back(CTxIn(hashPrev, 0, CScript(), nSequence));
    tx.vout.push_back(CTxOut(COIN, CScript() << OP_1));
    tx.nLockTime = nLockTime;
    return tx;
}

// The signature item of key over input nIn of tx with scriptCode: DER plus hash type.
inline valtype SignItem(const CKey& key, const CScript& scriptCode, const CTransaction& tx, unsigned int nIn,
                        int nHashType)
{
    valtype vchSig;
    const uint256 hash = SignatureHash(scriptCode, tx, nIn, nHashType);
    EXPECT_TRUE(key.Sign(hash, vchSig));
    vchSig.push_back((unsigned char)nHashType);
    return vchSig;
}

inline valtype PubKeyBytes(const CKey& key)
{
    const CPubKey pubkey = key.GetPubKey();
    return valtype(pubkey.begin(), pubkey.end());
}

} // namespace script_test

#endif // QUARNEL_TEST_SCRIPT_TEST_UTIL_H
