// Text the node reads from users, files and the command line: Base58 and Base58Check
// (addresses, private keys), hex, Base64 and Base32, amounts, and the label escapes and
// time stamps of the wallet dump file. Every decoder is run on the whole input; what a
// decoder accepts must come back unchanged through its encoder.
#include "test/fuzz/fuzz.h"

#include "base58.h"
#include "key.h"
#include "rpcserver.h"
#include "utilstrencodings.h"

#include <algorithm>
#include <cctype>

namespace {

// Round trips are compared as decoded bytes or as re-encoded text, never against str itself, so
// input spelled differently from the encoder's output can still pass.
void Base58(const std::string& str)
{
    std::vector<unsigned char> vch;
    if (DecodeBase58(str, vch)) {
        std::vector<unsigned char> vchAgain;
        FUZZ_CHECK(DecodeBase58(EncodeBase58(vch), vchAgain) && vchAgain == vch);
    } else {
        // A failed decode has to leave the output vector empty, not holding a partial result.
        FUZZ_CHECK(vch.empty());
    }
    if (DecodeBase58Check(str, vch)) {
        std::vector<unsigned char> vchAgain;
        FUZZ_CHECK(DecodeBase58Check(EncodeBase58Check(vch), vchAgain) && vchAgain == vch);
    }

    CTovisanAddress address;
    if (address.SetString(str)) {
        CTovisanAddress again;
        FUZZ_CHECK(again.SetString(address.ToString()) && again == address);
    }
    if (address.IsValid()) {
        const CTxDestination dest = address.Get();
        FUZZ_CHECK(CTovisanAddress(dest).ToString() == address.ToString());
        CKeyID keyID;
        // Ties the two address kinds together: a valid address yields a key ID exactly when it is
        // not a script address.
        FUZZ_CHECK(address.GetKeyID(keyID) == !address.IsScript());
    }
    CTovisanSecret secret;
    if (secret.SetString(str)) {
        const CKey key = secret.GetKey();
        // An accepted secret may still hold an invalid key, so the public key is derived only
        // after this test.
        if (key.IsValid()) {
            const CPubKey pubkey = key.GetPubKey();
            FUZZ_CHECK(pubkey.IsFullyValid());
            FUZZ_CHECK(CTovisanSecret(key).ToString() == secret.ToString());
        }
    }
}

void Hex(const std::string& str)
{
    const std::vector<unsigned char> vch = ParseHex(str);
    // Bytes 0a ff print as "0aff", or "0a ff" with spacing on; both forms must parse back to the
    // same bytes.
    FUZZ_CHECK(ParseHex(HexStr(vch)) == vch);
    FUZZ_CHECK(ParseHex(HexStr(vch, true)) == vch);
    // Only strict hex can be compared as text, and only in lower case: "0AfF" comes back as
    // "0aff".
    if (IsHex(str)) {
        std::string strLower = str;
        std::transform(strLower.begin(), strLower.end(), strLower.begin(), [](unsigned char c) { return (char)std::tolower(c); });
        FUZZ_CHECK(HexStr(vch) == strLower);
    }
}

void Money(const std::string& str)
{
    // The -1 is a sentinel: success must replace it with a non-negative amount, failure must leave
    // it untouched.
    int64_t n = -1;
    if (ParseMoney(str, n)) {
        FUZZ_CHECK(n >= 0);
        int64_t nAgain = -1;
        FUZZ_CHECK(ParseMoney(FormatMoney(n), nAgain) && nAgain == n);
    } else {
        FUZZ_CHECK(n == -1);
    }
    // Reuses the first eight bytes as a raw integer, which reaches amounts that text input would
    // seldom spell.
    if (str.size() >= 8) {
        int64_t nAny;
        memcpy(&nAny, str.data(), sizeof(nAny));
        const std::string strMoney = FormatMoney(nAny, true);
        int64_t nAgain = -1;
        // Negative values and those from 10^18 up are only formatted. For the rest, a leading plus
        // is cut off before parsing.
        if (nAny >= 0 && nAny < 1000000000000000000LL)
            FUZZ_CHECK(ParseMoney(strMoney.substr(strMoney[0] == '+' ? 1 : 0), nAgain) && nAgain == nAny);
    }
}

void Base64And32(const std::string& str)
{
    bool fInvalid = false;
    // Being a C string, the argument ends at the first NUL byte, even if str goes on.
    const std::vector<unsigned char> vch64 = DecodeBase64(str.c_str(), &fInvalid);
    FUZZ_CHECK(DecodeBase64(EncodeBase64(vch64.data(), vch64.size()).c_str()) == vch64);
    const std::vector<unsigned char> vch32 = DecodeBase32(str.c_str(), &fInvalid);
    FUZZ_CHECK(DecodeBase32(EncodeBase32(vch32.data(), vch32.size()).c_str()) == vch32);
    (void)DecodeBase64(str);
    (void)DecodeBase32(str);
}

void DumpFile(const std::string& str)
{
    (void)DecodeDumpString(str);
    // Here encoding comes first, so the whole input must survive as a label, whatever bytes it
    // holds.
    FUZZ_CHECK(DecodeDumpString(EncodeDumpString(str)) == str);
    (void)DecodeDumpTime(str);
}

} // namespace

FUZZ_TARGET(text)
{
    const std::string str(reinterpret_cast<const char*>(data), size);
    Base58(str);
    Hex(str);
    Money(str);
    Base64And32(str);
    DumpFile(str);
    (void)SanitizeString(str);
    // With an odd length the second half gets the extra byte: 5 splits into 2 and 3.
    const size_t nHalf = str.size() / 2;
    (void)WildcardMatch(str.substr(0, nHalf), str.substr(nHalf));
    (void)atoi64(str);
}
