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

CScript ScriptFromHex(const std::string& str);

// A fresh random key.
CKey NewKey(bool fCompressed);

std::string HexOf(const CScript& script);

// Blank-separated tokens: an opcode name with or without "OP_" ("DUP", "OP_DUP"), a
// decimal number (pushed as push_int64 does), "0x" and raw hex bytes appended as they are,
// or 'text' pushed as its bytes.
CScript ParseScript(const std::string& strSource);

// A transaction with one input spending (prevout, 0) and one output, for scripts that
// need a transaction but no signature.
CTransaction SpendingTransaction(const uint256& hashPrev = uint256(1), uint32_t nSequence = UINT32_MAX,
                                        uint32_t nLockTime = 0);

// The signature item of key over input nIn of tx with scriptCode: DER plus hash type.
valtype SignItem(const CKey& key, const CScript& scriptCode, const CTransaction& tx, unsigned int nIn,
                        int nHashType);

valtype PubKeyBytes(const CKey& key);

} // namespace script_test

#endif // QUARNEL_TEST_SCRIPT_TEST_UTIL_H
