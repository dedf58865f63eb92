// Private keys in and out of the wallet as text: one key by address, one key added, and
// the whole wallet written to or read from the wallet dump file.
//
// The dump file is read by people and by other wallets, so its lines are fixed: three
// header lines of "#", one line per key ("<secret> <birth time> <flag> # addr=<address>",
// the flag being label=<escaped label>, reserve=1 or change=1) sorted by birth time,
// then "# End of dump". Times are UTC in the form 2019-02-08T17:18:27Z.
#include "rpcserver.h"

#include "base58.h"
#include "chain.h"
#include "checkqueue.h"
#include "key.h"
#include "main.h"
#include "sync.h"
#include "txvalidation.h"
#include "util.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "version.h"
#include "wallet.h"
#include "walletdb.h"

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <istream>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace json;

namespace {

// One of the accepted time stamp forms: %Y four digits, %m %d %H %M %S two digits each,
// every other character itself.
const char* const pszDumpTimeFormats[] = {
    "%Y-%m-%dT%H:%M:%SZ",
    "%Y-%m-%d %H:%M:%S",
    "%Y/%m/%d %H:%M:%S",
    "%d.%m.%Y %H:%M:%S",
    "%Y-%m-%d",
};

bool IsLeapYear(int nYear)
{
    return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
}

int DaysInMonth(int nYear, int nMonth)
{
    static const int nDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return nMonth == 2 && IsLeapYear(nYear) ? 29 : nDays[nMonth - 1];
}

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The whole text in the form, as seconds since 1970 (UTC); false when the text is not
// exactly of the form or names no real date and time.
bool ParseDumpTime(const std::string& str, const char* pszFormat, int64_t& nTimeRet)
{
    int nYear = 1970, nMonth = 1, nDay = 1, nHour = 0, nMinute = 0, nSecond = 0;
    size_t pos = 0;
    for (const char* p = pszFormat; *p; p++) {
        if (*p != '%') {
            if (pos >= str.size() || str[pos] != *p)
                return false;
            pos++;
            continue;
        }
        p++;
        int* pField = nullptr;
        size_t nDigits = 2;
        switch (*p) {
        case 'Y': pField = &nYear; nDigits = 4; break;
        case 'm': pField = &nMonth; break;
        case 'd': pField = &nDay; break;
        case 'H': pField = &nHour; break;
        case 'M': pField = &nMinute; break;
        case 'S': pField = &nSecond; break;
        default: return false;
        }
        if (str.size() - pos < nDigits)
            return false;
        int n = 0;
        for (size_t i = 0; i < nDigits; i++) {
            const char c = str[pos + i];
            if (c < '0' || c > '9')
                return false;
            n = n * 10 + (c - '0');
        }
        *pField = n;
        pos += nDigits;
    }
    if (pos != str.size())
        return false;
    if (nYear < 1400 || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > DaysInMonth(nYear, nMonth) || nHour > 23 ||
        nMinute > 59 || nSecond > 59)
        return false;
    nTimeRet = DaysFromCivil(nYear, nMonth, nDay) * 86400 + nHour * 3600 + nMinute * 60 + nSecond;
    return true;
}

// The key of a secret text, the way both import commands read it; false for a text that
// is no secret of this network or whose 32 bytes are no usable secret (zero, or not
// below the curve's order).
bool KeyFromSecretText(const std::string& strSecret, CKey& keyRet)
{
    CTovisanSecret vchSecret;
    if (!vchSecret.SetString(strSecret))
        return false;
    keyRet = vchSecret.GetKey();
    return keyRet.IsValid();
}

// A key line of the dump file, read: the key with its public key, the time, and the
// label with whether the key gets an address-book entry.
struct CDumpKeyLine {
    // The key is built in place: a copy would lock and unlock a page of its own.
    explicit CDumpKeyLine(const CTovisanSecret& secret) : key(secret.GetKey()) {}

    CKey key;
    CPubKey pubkey;
    int64_t nTime = 0;
    std::string strLabel;
    bool fLabel = true;
};

// Appends the key line a line of the dump file gives, all but the public key; nothing
// for a line that gives none (empty, a comment, fewer than two fields, no usable secret).
void AppendDumpKeyLine(const std::string& line, std::vector<CDumpKeyLine>& vLines)
{
    if (line.empty() || line[0] == '#')
        return;

    std::vector<std::string> vstr;
    size_t start = 0;
    while (true) {
        const size_t end = line.find(' ', start);
        vstr.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (vstr.size() < 2)
        return;
    // Read as importprivkey reads its secret (KeyFromSecretText).
    CTovisanSecret secret;
    if (!secret.SetString(vstr[0]))
        return;
    vLines.emplace_back(secret);
    CDumpKeyLine& entry = vLines.back();
    if (!entry.key.IsValid()) {
        vLines.pop_back();
        return;
    }

    entry.nTime = DecodeDumpTime(vstr[1]);
    for (size_t nStr = 2; nStr < vstr.size(); nStr++) {
        if (!vstr[nStr].empty() && vstr[nStr][0] == '#')
            break;
        if (vstr[nStr] == "change=1" || vstr[nStr] == "reserve=1")
            entry.fLabel = false;
        if (vstr[nStr].compare(0, 6, "label=") == 0) {
            entry.strLabel = DecodeDumpString(vstr[nStr].substr(6));
            entry.fLabel = true;
        }
    }
}

// How many key lines importwallet reads ahead of adding them.
const size_t IMPORT_LINES_AHEAD = 1024;
// Fewer keys than this are not worth a thread of their own.
const size_t MIN_KEYS_PER_THREAD = 32;

// Reads the next key lines of the dump file (at most IMPORT_LINES_AHEAD) into vLines,
// skipping the lines that give no key.
void ReadDumpKeyLines(std::istream& file, std::vector<CDumpKeyLine>& vLines)
{
    vLines.clear();
    std::string line;
    while (vLines.size() < IMPORT_LINES_AHEAD && file.good()) {
        std::getline(file, line);
        AppendDumpKeyLine(line, vLines);
    }
}

// The threads that derive public keys: as many as -par gives the script checks (the
// script threads' workers and the calling thread), the rule block connection and
// signrawtransaction follow, so that one option bounds the node's busy threads.
size_t DerivationThreads()
{
    return (size_t)ScriptCheckQueue().Workers() + 1;
}

// Derives the public keys of key lines on threads of their own while the thread that
// made it goes on: a curve multiplication per key is most of what an import costs before
// its rescan, and the keys do not depend on one another. Too few keys to share out are
// derived by Wait on the calling thread; the lines must outlive the derivation.
CParallelFor DerivePubKeys(std::vector<CDumpKeyLine>& vLines)
{
    const size_t nThreads = std::min<size_t>(DerivationThreads(), vLines.size() / MIN_KEYS_PER_THREAD);
    return CParallelFor(vLines.size(), nThreads < 2 ? 0 : nThreads,
                        [&vLines](size_t i) { vLines[i].pubkey = vLines[i].key.GetPubKey(); });
}

void ThrowIfRescanMissedBlocks(int nUnreadBlocks)
{
    if (nUnreadBlocks > 0)
        throw JSONRPCError(RPC_WALLET_ERROR,
                           strprintf("Error: %d blocks could not be read while rescanning the wallet; transactions "
                                     "in them may be missing",
                                     nUnreadBlocks));
}

} // namespace

int64_t DecodeDumpTime(const std::string& str)
{
    for (const char* pszFormat : pszDumpTimeFormats) {
        int64_t nTime;
        if (ParseDumpTime(str, pszFormat, nTime))
            return nTime;
    }
    return DUMP_TIME_NOT_A_DATE;
}

std::string EncodeDumpTime(int64_t nTime)
{
    return DateTimeStrFormat("%Y-%m-%dT%H:%M:%SZ", nTime);
}

std::string EncodeDumpString(const std::string& str)
{
    std::string ret;
    ret.reserve(str.size());
    for (const unsigned char c : str) {
        if (c <= 32 || c >= 128 || c == '%')
            ret += strprintf("%%%02x", c);
        else
            ret += (char)c;
    }
    return ret;
}

std::string DecodeDumpString(const std::string& str)
{
    // A digit's value as the old readers computed it: right for 0-9, a-f and A-F, and
    // some number for anything else, which is taken without complaint. A byte above 0x7f
    // gives a negative number there; the arithmetic is done unsigned, so that shifting it
    // is defined and the decoded byte stays the one those readers produced.
    auto value = [](char ch) -> unsigned int {
        const signed char c = (signed char)ch;
        return (unsigned int)(((c >> 6) * 9) + (c & 15));
    };
    std::string ret;
    ret.reserve(str.size());
    for (size_t pos = 0; pos < str.size(); pos++) {
        const char c = str[pos];
        if (c == '%' && pos + 2 < str.size()) {
            ret += (char)(((value(str[pos + 1]) << 4) | value(str[pos + 2])) & 0xff);
            pos += 2;
        } else {
            ret += c;
        }
    }
    return ret;
}

Value dumpprivkey(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "dumpprivkey <quarneladdress>\n"
            "Reveals the private key corresponding to <quarneladdress>.");

    EnsureWalletIsUnlocked();

    const std::string strAddress = params[0].get_str();
    CTovisanAddress address;
    if (!address.SetString(strAddress))
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quarnel address");
    CKeyID keyID;
    if (!address.GetKeyID(keyID))
        throw JSONRPCError(RPC_TYPE_ERROR, "Address does not refer to a key");
    CKey vchSecret;
    if (!pwalletMain->GetKey(keyID, vchSecret))
        throw JSONRPCError(RPC_WALLET_ERROR, "Private key for address " + strAddress + " is not known");
    return CTovisanSecret(vchSecret).ToString();
}

Value importprivkey(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 3)
        throw std::runtime_error(
            "importprivkey <quarnelprivkey> [label] [rescan=true]\n"
            "Adds a private key (as returned by dumpprivkey) to your wallet.");

    const std::string strSecret = params[0].get_str();
    const std::string strLabel = params.size() > 1 ? params[1].get_str() : "";
    const bool fRescan = params.size() > 2 ? params[2].get_bool() : true;

    CKey key;
    if (!KeyFromSecretText(strSecret, key))
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key");

    if (fWalletUnlockStakingOnly)
        throw JSONRPCError(RPC_WALLET_UNLOCK_NEEDED, "Wallet is unlocked for staking only.");

    const CPubKey pubkey = key.GetPubKey();
    const CKeyID vchAddress = pubkey.GetID();

    LOCK2(cs_main, pwalletMain->cs_wallet);

    // The label comes first: importing a key the wallet holds relabels its address.
    pwalletMain->MarkDirty();
    std::string strWriteError;
    if (!pwalletMain->SetAddressBookName(vchAddress, strLabel, &strWriteError))
        throw JSONRPCError(RPC_WALLET_ERROR,
                           "Error: the label could not be written to the wallet file (" + strWriteError + ")");

    if (pwalletMain->HaveKey(vchAddress))
        return Value::null;

    // Of unknown age: older than every block, so no scan passes its payments by.
    pwalletMain->mapMetadata[vchAddress].nCreationTime = 1;
    if (!pwalletMain->AddKeyPubKey(key, pubkey))
        throw JSONRPCError(RPC_WALLET_ERROR, "Error adding key to wallet");
    pwalletMain->nFirstKeyTime = 1;

    if (fRescan) {
        int nUnreadBlocks = 0;
        pwalletMain->ScanForWalletTransactions(pindexGenesisBlock, /*fUpdate=*/true, nUnreadBlocks);
        pwalletMain->ReacceptWalletTransactions();
        ThrowIfRescanMissedBlocks(nUnreadBlocks);
    }
    return Value::null;
}

Value dumpwallet(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "dumpwallet <filename>\n"
            "Dumps all wallet keys in a human-readable format.");

    EnsureWalletIsUnlocked();

    // Writing over the wallet's own database (the file, its logs) would destroy it.
    const boost::filesystem::path pathDump(params[0].get_str());
    std::string strWhy;
    if (IsInWalletEnvironment(pathDump, pwalletMain->strFileName, strWhy))
        throw JSONRPCError(RPC_INVALID_PARAMETER,
                           strprintf("Cannot write the wallet dump to %s: %s.", pathDump.string(), strWhy));

    std::map<CKeyID, int64_t> mapKeyBirth;
    std::set<CKeyID> setKeyPool;
    pwalletMain->GetKeyBirthTimes(mapKeyBirth);
    pwalletMain->GetAllReserveKeys(setKeyPool);

    // The dump replaces the destination only once it is whole and on the disk, and is
    // readable by its owner only: it holds every private key.
    CReplacingFile file;
    std::string strError;
    if (!file.Open(pathDump, strError))
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Cannot open wallet dump file: " + strError);
    auto write = [&](const char* pData, size_t nSize) {
        if (!file.Write(pData, nSize, strError))
            throw JSONRPCError(RPC_WALLET_ERROR, strprintf("Error: the wallet dump was not written: %s", strError));
    };

    std::vector<std::pair<int64_t, CKeyID>> vKeyBirth;
    vKeyBirth.reserve(mapKeyBirth.size());
    for (const auto& item : mapKeyBirth)
        vKeyBirth.emplace_back(item.second, item.first);
    mapKeyBirth.clear();
    std::sort(vKeyBirth.begin(), vKeyBirth.end());

    std::string strOut;
    strOut += strprintf("# Wallet dump created by Quarnel %s (%s)\n", CLIENT_BUILD, CLIENT_DATE);
    strOut += strprintf("# * Created on %s\n", EncodeDumpTime(GetTime()));
    strOut += strprintf("# * Best block at time of backup was %i (%s),\n", nBestHeight, hashBestChain.ToString());
    strOut += strprintf("#   mined on %s\n", EncodeDumpTime(pindexBest ? (int64_t)pindexBest->nTime : 0));
    strOut += "\n";
    write(strOut.data(), strOut.size());

    for (const auto& item : vKeyBirth) {
        const CKeyID& keyid = item.second;
        CKey key;
        if (!pwalletMain->GetKey(keyid, key))
            continue;
        const std::string strTime = EncodeDumpTime(item.first);
        const std::string strAddr = CTovisanAddress(keyid).ToString();
        // The line is built in locked memory, wiped afterwards, and written unbuffered.
        SecureString strLine(CTovisanSecret(key).ToString().c_str());
        const auto itLabel = pwalletMain->mapAddressBook.find(keyid);
        std::string strRest;
        if (itLabel != pwalletMain->mapAddressBook.end())
            strRest = strprintf(" %s label=%s # addr=%s\n", strTime, EncodeDumpString(itLabel->second), strAddr);
        else if (setKeyPool.count(keyid))
            strRest = strprintf(" %s reserve=1 # addr=%s\n", strTime, strAddr);
        else
            strRest = strprintf(" %s change=1 # addr=%s\n", strTime, strAddr);
        strLine.append(strRest.data(), strRest.size());
        write(strLine.data(), strLine.size());
    }
    static const char strEnd[] = "\n# End of dump\n";
    write(strEnd, sizeof(strEnd) - 1);
    if (!file.Commit(strError))
        throw JSONRPCError(RPC_WALLET_ERROR, strprintf("Error: the wallet dump was not written: %s", strError));
    return Value::null;
}

Value importwallet(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "importwallet <filename>\n"
            "Imports keys from a wallet dump file (see dumpwallet).");

    EnsureWalletIsUnlocked();

    std::ifstream file(params[0].get_str().c_str(), std::ios::in | std::ios::binary);
    if (!file.is_open())
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Cannot open wallet dump file");

    int64_t nTimeBegin = pindexBest ? pindexBest->nTime : 0;
    bool fGood = true;

    // One handle for every key and label record of the file. The keys are added in the
    // file's order (a key given twice is added once, and the log reads as it would line
    // by line) while the public keys of the next lines are being derived.
    pwalletMain->WithOneHandle([&]() {
        std::vector<CDumpKeyLine> vLines, vNext;
        vLines.reserve(IMPORT_LINES_AHEAD);
        vNext.reserve(IMPORT_LINES_AHEAD);
        ReadDumpKeyLines(file, vLines);
        DerivePubKeys(vLines).Wait();
        while (!vLines.empty()) {
            ReadDumpKeyLines(file, vNext);
            CParallelFor derivation = DerivePubKeys(vNext);
            for (const CDumpKeyLine& entry : vLines) {
                const CKeyID keyid = entry.pubkey.GetID();
                if (pwalletMain->HaveKey(keyid)) {
                    LogPrintf("Skipping import of %s (key already present)\n", CTovisanAddress(keyid).ToString());
                    continue;
                }
                LogPrintf("Importing %s...\n", CTovisanAddress(keyid).ToString());
                if (!pwalletMain->AddKeyPubKey(entry.key, entry.pubkey)) {
                    fGood = false;
                    continue;
                }
                pwalletMain->mapMetadata[keyid].nCreationTime = entry.nTime;
                if (entry.fLabel && !pwalletMain->SetAddressBookName(keyid, entry.strLabel))
                    fGood = false;
                nTimeBegin = std::min(nTimeBegin, entry.nTime);
            }
            derivation.Wait();
            vLines.swap(vNext);
        }
    });
    file.close();

    CBlockIndex* pindex = pindexBest;
    while (pindex && pindex->pprev && pindex->nTime > nTimeBegin - RESCAN_KEY_TIME_MARGIN)
        pindex = pindex->pprev;

    if (!pwalletMain->nFirstKeyTime || nTimeBegin < pwalletMain->nFirstKeyTime)
        pwalletMain->nFirstKeyTime = nTimeBegin;

    LogPrintf("Rescanning last %i blocks\n", pindex ? pindexBest->nHeight - pindex->nHeight + 1 : 0);
    int nUnreadBlocks = 0;
    pwalletMain->ScanForWalletTransactions(pindex, /*fUpdate=*/false, nUnreadBlocks);
    pwalletMain->ReacceptWalletTransactions();
    pwalletMain->MarkDirty();

    if (!fGood)
        throw JSONRPCError(RPC_WALLET_ERROR, "Error adding some keys to wallet");
    ThrowIfRescanMissedBlocks(nUnreadBlocks);
    return Value::null;
}
