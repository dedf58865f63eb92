/*
 * Turns short text into scripts and builds the keys, transactions and signatures that script tests
 * need. ParseScript reads blank-separated tokens and tries each as quoted text, raw hex, a number
 * and finally an opcode name, so the earlier forms win. SignItem hashes the transaction for one
 * input, signs the hash and returns the bytes as they stand in a scriptSig. The functions share no
 * state.
 */
#include "test/script_test_util.h"

namespace script_test {

CScript ScriptFromHex(const std::string& str)
{
    const valtype vch = ParseHex(str);
    return CScript(vch.begin(), vch.end());
}

CKey NewKey(bool fCompressed)
{
    CKey key;
    key.MakeNewKey(fCompressed);
    return key;
}

std::string HexOf(const CScript& script)
{
    return HexStr(script.begin(), script.end());
}

CScript ParseScript(const std::string& strSource)
{
    CScript script;
    std::istringstream is(strSource);
    std::string strToken;
    while (is >> strToken) {
        // Blanks separate tokens, so quoted text cannot contain one; '' pushes an empty item.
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
        // Starts at OP_NOP, above the pushes and small numbers. OP_RESERVED lies below it and is
        // therefore handled after the loop.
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

CTransaction SpendingTransaction(const uint256& hashPrev, uint32_t nSequence, uint32_t nLockTime)
{
    CTransaction tx;
    tx.nTime = 1546400000;
    tx.vin.push_back(CTxIn(hashPrev, 0, CScript(), nSequence));
    tx.vout.push_back(CTxOut(COIN, CScript() << OP_1));
    tx.nLockTime = nLockTime;
    return tx;
}

valtype SignItem(const CKey& key, const CScript& scriptCode, const CTransaction& tx, unsigned int nIn, int nHashType)
{
    valtype vchSig;
    const uint256 hash = SignatureHash(scriptCode, tx, nIn, nHashType);
    EXPECT_TRUE(key.Sign(hash, vchSig));
    // The hash type follows the DER signature as its low byte, although the hash above was made
    // with the full value.
    vchSig.push_back((unsigned char)nHashType);
    return vchSig;
}

valtype PubKeyBytes(const CKey& key)
{
    const CPubKey pubkey = key.GetPubKey();
    return valtype(pubkey.begin(), pubkey.end());
}

} // namespace script_test
