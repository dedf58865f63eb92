// Reading and writing the JSON the RPC layer handles most: the detailed reply for a
// 1 MB block and a batch of 10,000 small requests, each against nlohmann-json on the
// same text in the same run; and dispatching a trivial command through the table.
//
// Counters: bytes_per_second is the speed over the JSON text; mem/byte is the heap a
// read value holds per byte of its text (glibc's in-use count before and after).
#include "json.h"
#include "rpcserver.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <malloc.h>

#include <cstdint>
#include <random>
#include <string>

using namespace json;

namespace {

// Builds the benchmark inputs from random but repeatable data. All its methods draw from the one
// rng, so the order of calls decides the text: adding, removing or moving a draw changes what is
// generated after it, and figures from before and after such a change no longer cover the same
// bytes.
class Generator
{
public:
    // The seed is fixed and the C++ standard defines this engine's output exactly; taking
    // remainders instead of using a library distribution keeps the draws the same across standard
    // libraries.
    std::mt19937_64 rng{20140311};

    // Returns 2 * nBytes lower-case digits, one draw per byte with the low eight bits kept: 0xa7
    // gives 'a' from n >> 4 and '7' from n & 0xf. Zero bytes give an empty string.
    std::string Hex(size_t nBytes)
    {
        static const char digits[] = "0123456789abcdef";
        std::string str;
        str.reserve(2 * nBytes);
        for (size_t i = 0; i < nBytes; i++) {
            const unsigned n = rng() & 0xff;
            str.push_back(digits[n >> 4]);
            str.push_back(digits[n & 0xf]);
        }
        return str;
    }

    std::string Address()
    {
        static const char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
        std::string str = "Q";
        for (int i = 0; i < 33; i++)
            str.push_back(alphabet[rng() % 58]);
        return str;
    }

    // A pay-to-key-hash output as the raw-transaction forms show it.
    Value Output(int n)
    {
        const std::string strHash = Hex(20);
        Object script;
        script.emplace_back("asm", "OP_DUP OP_HASH160 " + strHash + " OP_EQUALVERIFY OP_CHECKSIG");
        script.emplace_back("hex", "76a914" + strHash + "88ac");
        script.emplace_back("reqSigs", 1);
        script.emplace_back("type", "pubkeyhash");
        script.emplace_back("addresses", Array{Value(Address())});
        Object out;
        // The draw is below 100,000,000,000, so the amount is below 1,000 with up to eight
        // decimals: 12345678901 becomes 123.45678901. This makes the number code handle fractions,
        // not just integers.
        out.emplace_back("value", static_cast<double>(rng() % 100000000000) / 1e8);
        out.emplace_back("n", n);
        out.emplace_back("scriptPubKey", std::move(script));
        return out;
    }

    // One input with a signature and a public key, two outputs: about 226 bytes raw.
    Value Transaction()
    {
        // 72 bytes of signature with the trailing 01 and 33 bytes of key with the leading 02. The
        // prefixes 48 and 21 in the hex form below are these lengths in hexadecimal, so changing
        // either size means changing its prefix.
        const std::string strSig = Hex(71) + "01", strKey = "02" + Hex(32);
        Object scriptSig;
        scriptSig.emplace_back("asm", strSig + " " + strKey);
        scriptSig.emplace_back("hex", "48" + strSig + "21" + strKey);
        Object in;
        in.emplace_back("txid", Hex(32));
        in.emplace_back("vout", static_cast<int>(rng() % 4));
        in.emplace_back("scriptSig", std::move(scriptSig));
        in.emplace_back("sequence", uint64_t{4294967295});
        Object tx;
        tx.emplace_back("txid", Hex(32));
        tx.emplace_back("version", 1);
        tx.emplace_back("time", 1394567890 + static_cast<int64_t>(rng() % 1000));
        tx.emplace_back("locktime", 0);
        tx.emplace_back("vin", Array{Value(std::move(in))});
        tx.emplace_back("vout", Array{Output(0), Output(1)});
        return tx;
    }

    // getblock with transaction details for a block of about 1 MB (4,400 transactions).
    Value BlockReply()
    {
        Object block;
        block.emplace_back("hash", Hex(32));
        block.emplace_back("confirmations", 12);
        // A constant, not computed from the transactions: 4,400 of about 226 bytes come to about
        // 994,400, close to this figure.
        block.emplace_back("size", 999926);
        block.emplace_back("height", 120000);
        block.emplace_back("version", 7);
        block.emplace_back("merkleroot", Hex(32));
        block.emplace_back("mint", 5.0);
        block.emplace_back("time", 1394567890);
        block.emplace_back("nonce", 0);
        block.emplace_back("bits", "1d00ffff");
        block.emplace_back("difficulty", 1234.56789012);
        block.emplace_back("blocktrust", Hex(4));
        block.emplace_back("chaintrust", Hex(12));
        block.emplace_back("previousblockhash", Hex(32));
        block.emplace_back("nextblockhash", Hex(32));
        block.emplace_back("flags", "proof-of-stake");
        block.emplace_back("proofhash", Hex(32));
        block.emplace_back("entropybit", 1);
        block.emplace_back("modifier", Hex(8));
        block.emplace_back("modifierv2", Hex(32));
        Array txs;
        for (int i = 0; i < 4400; i++)
            txs.push_back(Transaction());
        block.emplace_back("tx", std::move(txs));
        block.emplace_back("signature", Hex(71));
        return block;
    }

    // A batch of 10,000 requests as a wallet front end might send.
    Value RequestBatch()
    {
        Array batch;
        for (int i = 0; i < 10000; i++) {
            Array params;
            std::string strMethod;
            // Six request shapes in turn, from no parameters to three of mixed types. 10,000 is 6
            // * 1,666 + 4, so cases 0 to 3 occur 1,667 times and the other two 1,666 times.
            switch (i % 6) {
            case 0: strMethod = "getblockcount"; break;
            case 1: strMethod = "getblockhash"; params.push_back(static_cast<int>(rng() % 200000)); break;
            case 2: strMethod = "getbalance"; params.push_back(""); params.push_back(6); break;
            case 3:
                strMethod = "sendtoaddress";
                params.push_back(Address());
                params.push_back(static_cast<double>(rng() % 10000000000) / 1e8);
                params.push_back("rent, March");
                break;
            case 4: strMethod = "getrawtransaction"; params.push_back(Hex(32)); params.push_back(1); break;
            default: strMethod = "validateaddress"; params.push_back(Address()); break;
            }
            Object request;
            request.emplace_back("jsonrpc", "1.0");
            request.emplace_back("method", strMethod);
            request.emplace_back("params", std::move(params));
            request.emplace_back("id", i);
            batch.push_back(std::move(request));
        }
        return batch;
    }
};

// Generates the text on the first call and keeps it until the program ends, so the returned
// reference stays valid and every benchmark on it sees the same bytes. It is a function so that it
// can be a template argument below.
const std::string& BlockText()
{
    static const std::string str = write_string(Generator().BlockReply());
    return str;
}

// Uses a Generator of its own, starting again from the seed, so the batch is the same whether or
// not the block text was made first.
const std::string& BatchText()
{
    static const std::string str = write_string(Generator().RequestBatch());
    return str;
}

// Heap bytes a value read from the text holds, per byte of text.
template <typename F>
double MemoryPerByte(const std::string& strText, F read)
{
    malloc_trim(0);
    // mallinfo2 has size_t fields, where the older mallinfo has int ones that wrap on large heaps.
    // strText is allocated before this reading and so is not counted.
    const size_t nBefore = mallinfo2().uordblks;
    auto value = read(strText);
    const size_t nAfter = mallinfo2().uordblks;
    // value has to be alive at the second reading, or its memory would already be back with the
    // allocator; this keeps the compiler from dropping it.
    benchmark::DoNotOptimize(value);
    return static_cast<double>(nAfter - nBefore) / static_cast<double>(strText.size());
}

// Turns read_string's success flag into an exception, so a text that fails to parse stops the run
// instead of being timed as a very quick read.
Value ReadOurs(const std::string& strText)
{
    Value value;
    if (!read_string(strText, value))
        throw std::runtime_error("benchmark text does not read");
    return value;
}

template <const std::string& (*Text)()>
void BM_JsonRead(benchmark::State& state)
{
    const std::string& strText = Text();
    // Each pass also destroys the value it read, so the time covers freeing the tree as well as
    // building it.
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadOurs(strText));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(strText.size()));
    state.counters["mem/byte"] = MemoryPerByte(strText, ReadOurs);
}

// Json selects the object type: nlohmann::json sorts keys, ordered_json keeps them in the order of
// the text.
template <const std::string& (*Text)(), typename Json>
void BM_JsonReadNlohmann(benchmark::State& state)
{
    const std::string& strText = Text();
    const auto read = [](const std::string& str) { return Json::parse(str); };
    for (auto _ : state)
        benchmark::DoNotOptimize(read(strText));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(strText.size()));
    state.counters["mem/byte"] = MemoryPerByte(strText, read);
}

template <const std::string& (*Text)()>
void BM_JsonWrite(benchmark::State& state)
{
    const Value value = ReadOurs(Text());
    // Length of the last text written; the value does not change, so each pass writes the same
    // number. The rate is over output bytes, not over the text that was read.
    size_t nSize = 0;
    for (auto _ : state) {
        const std::string str = write_string(value);
        nSize = str.size();
        benchmark::DoNotOptimize(str.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(nSize));
}

template <const std::string& (*Text)(), typename Json>
void BM_JsonWriteNlohmann(benchmark::State& state)
{
    const Json value = Json::parse(Text());
    size_t nSize = 0;
    for (auto _ : state) {
        const std::string str = value.dump();
        nSize = str.size();
        benchmark::DoNotOptimize(str.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(nSize));
}

BENCHMARK_TEMPLATE(BM_JsonRead, BlockText)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_JsonReadNlohmann, BlockText, nlohmann::json)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_JsonReadNlohmann, BlockText, nlohmann::ordered_json)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_JsonWrite, BlockText)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_JsonWriteNlohmann, BlockText, nlohmann::json)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_JsonWriteNlohmann, BlockText, nlohmann::ordered_json)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_JsonRead, BatchText)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_JsonReadNlohmann, BatchText, nlohmann::json)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_JsonReadNlohmann, BatchText, nlohmann::ordered_json)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_JsonWrite, BatchText)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_JsonWriteNlohmann, BatchText, nlohmann::json)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_JsonWriteNlohmann, BatchText, nlohmann::ordered_json)->Unit(benchmark::kMillisecond);

// A command that does nothing, in a table as large as the node's.
Value Trivial(const Array&, bool fHelp)
{
    if (fHelp)
        throw std::runtime_error("trivial");
    return Value();
}

// Every name is bound to the same function, so the list only gives the lookup a realistic number
// of keys. It has to contain getnettotals, which the benchmark calls.
const char* const pszNames[] = {
    "help", "stop", "getbestblockhash", "getblockcount", "getconnectioncount", "getpeerinfo", "addnode",
    "getaddednodeinfo", "ping", "getnettotals", "getdifficulty", "getinfo", "getnetworkinfo", "getrawmempool",
    "getblock", "getblockbynumber", "getblockhash", "getrawtransaction", "createrawtransaction",
    "decoderawtransaction", "decodescript", "signrawtransaction", "sendrawtransaction", "getcheckpoint",
    "sendalert", "validateaddress", "validatepubkey", "verifymessage", "getmininginfo", "getstakinginfo",
    "getnewaddress", "getnewpubkey", "getaccountaddress", "setaccount", "getaccount", "getaddressesbyaccount",
    "sendtoaddress", "burn", "getreceivedbyaddress", "getreceivedbyaccount", "listreceivedbyaddress",
    "listreceivedbyaccount", "backupwallet", "keypoolrefill", "walletpassphrase", "walletpassphrasechange",
    "walletlock", "encryptwallet", "getbalance", "move", "sendfrom", "sendmany", "addmultisigaddress",
    "addredeemscript", "gettransaction", "listtransactions", "listaddressgroupings", "signmessage", "getwork",
    "getworkex", "listaccounts", "getblocktemplate", "submitblock", "listsinceblock", "dumpprivkey",
    "dumpwallet", "importprivkey", "importwallet", "listunspent", "settxfee", "getsubsidy", "getstakesubsidy",
    "reservebalance", "checkwallet", "repairwallet", "resendtx", "makekeypair", "checkkernel"};

// With a handler that does no work, the time left is what execute itself does: finding the command
// and the steps around the call.
void BM_RPCExecuteTrivial(benchmark::State& state)
{
    const size_t nCommands = sizeof(pszNames) / sizeof(pszNames[0]);
    std::vector<CRPCCommand> vCommands;
    for (size_t i = 0; i < nCommands; i++)
        vCommands.push_back({pszNames[i], &Trivial, true, true, false});
    // vCommands is declared before table and so is destroyed after it; the table is handed a
    // pointer into its storage.
    const CRPCTable table(vCommands.data(), vCommands.size());
    const Array params;
    for (auto _ : state)
        benchmark::DoNotOptimize(table.execute("getnettotals", params));
}
BENCHMARK(BM_RPCExecuteTrivial);

} // namespace
