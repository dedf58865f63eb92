// The seed corpora, made by the project's own code: `fuzz_quarnel --make-corpus DIR`
// writes a handful of well-formed inputs per target into DIR/<target>/ (file names are
// the first 16 hex digits of the content's double SHA-256). The objects come from the
// node's own classes: the fuzz chain's blocks and transactions, keys and signatures of
// the fixture key, wallet records, a serialized address manager, and requests written
// by the RPC client's functions. Signatures draw random nonces, so a new run gives some
// new files; the committed corpus is one such run plus the minimised findings.
#include "test/fuzz/make_corpus.h"

#include "addrman.h"
#include "alert.h"
#include "base58.h"
#include "chain.h"
#include "chainparams.h"
#include "crypter.h"
#include "fixturechain.h"
#include "hash.h"
#include "json.h"
#include "key.h"
#include "keystore.h"
#include "protocol.h"
#include "rpcprotocol.h"
#include "rpcserver.h"
#include "serialize.h"
#include "sign.h"
#include "standard.h"
#include "test/data/testnet_alert_key.h"
#include "test/fuzz/chain_fixture.h"
#include "test/fuzz/fuzz.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "version.h"
#include "walletdb.h"
#include "wallettx.h"

#include <boost/filesystem.hpp>

#include <arpa/inet.h>

#include <fstream>
#include <iostream>

namespace fs = boost::filesystem;
using namespace json;

namespace fuzz {

namespace {

typedef std::vector<unsigned char> Bytes;

fs::path pathOut;
// Counts calls of Write, not files: two equal inputs for one target share a name and still count
// twice.
int nWritten = 0;

// The name depends on the content alone, so writing the same bytes again for a target replaces the
// file with an identical one instead of adding a second.
void Write(const std::string& strTarget, const Bytes& vch)
{
    const fs::path dir = pathOut / strTarget;
    fs::create_directories(dir);
    const uint256 hash = Hash(vch.begin(), vch.end());
    const std::string strName = HexStr(hash.begin(), hash.begin() + 8);
    std::ofstream file((dir / strName).string(), std::ios::binary);
    file.write((const char*)vch.data(), vch.size());
    nWritten++;
}

void Write(const std::string& strTarget, const std::string& str)
{
    Write(strTarget, Bytes(str.begin(), str.end()));
}

// The defaults give the form sent between peers; the peers file passes STREAM_DISK and
// CLIENT_VERSION instead, since a class may serialize differently by type and version.
template <typename T>
Bytes Serialized(const T& obj, int nType = STREAM_NETWORK, int nVersion = PROTOCOL_VERSION)
{
    CDataStream ss(nType, nVersion);
    ss << obj;
    return Bytes(ss.begin(), ss.end());
}

// The length-prefixed pieces that fuzz::Input::Bytes reads: two bytes of length, most
// significant first, then the bytes.
void Put(Bytes& vch, const Bytes& vchPiece)
{
    // A piece of 300 bytes starts with 0x01 0x2c. Two bytes hold lengths up to 65535, and the
    // reader takes the length modulo its own maximum plus one, so a piece must also fit the limit
    // the target reads it with: 65 bytes read by Bytes(80) give 65 % 81 = 65.
    vch.push_back((unsigned char)(vchPiece.size() >> 8));
    vch.push_back((unsigned char)(vchPiece.size() & 0xff));
    vch.insert(vch.end(), vchPiece.begin(), vchPiece.end());
}
void Put(Bytes& vch, const std::string& str)
{
    Put(vch, Bytes(str.begin(), str.end()));
}

// Both forms hold the same secret and differ in how the public key is encoded, so Key(true) and
// Key(false) have different key hashes and addresses.
CKey Key(bool fCompressed)
{
    CKey key = fixturechain::FixtureKey();
    CKey keyOut;
    keyOut.SetFromSecret(key.begin(), key.end(), fCompressed);
    return keyOut;
}

// A transaction spending the fuzz chain's first coinbase (anyone can spend it) to a
// key, a script address and a data output; and one spending that key's output, signed.
std::vector<CTransaction> Transactions()
{
    // The blocks are in height order from genesis, so index 1 is height 1. StartChain must have
    // run before this.
    const CTransaction& coinbase = ChainBlocks()[1].vtx[0];
    const CKey key = Key(true);
    CBasicKeyStore keystore;
    keystore.AddKey(key);
    const CScript scriptKey = GetScriptForDestination(key.GetPubKey().GetID());
    CScript scriptMulti;
    // One signature is enough here, and the two public keys are the two encodings of one key. The
    // store needs the script itself as well as the key, because the output below shows just the
    // script's hash.
    scriptMulti.SetMultisig(1, {key.GetPubKey(), Key(false).GetPubKey()});
    keystore.AddCScript(scriptMulti);

    CTransaction tx;
    tx.nTime = ChainBlocks().back().nTime;
    tx.vin.push_back(CTxIn(coinbase.GetHash(), 0, CScript()));
    // Two quarters are paid out and the rest is left as fee. With a coinbase of 800 units the
    // outputs are 200, 200 and 0, leaving 400; txSpend then takes in 400, pays 200 / 2 = 100 and
    // leaves 300.
    tx.vout.push_back(CTxOut(coinbase.vout[0].nValue / 4, scriptKey));
    tx.vout.push_back(CTxOut(coinbase.vout[0].nValue / 4, GetScriptForDestination(CScriptID(Hash160(scriptMulti)))));
    tx.vout.push_back(CTxOut(0, CScript() << OP_RETURN << ParseHex("c0ffee")));

    CTransaction txSpend;
    txSpend.nTime = tx.nTime;
    // The inputs refer to tx by its hash, so tx must be complete by now; a later change to it
    // would leave these inputs pointing at nothing.
    txSpend.vin.push_back(CTxIn(tx.GetHash(), 0, CScript()));
    txSpend.vin.push_back(CTxIn(tx.GetHash(), 1, CScript()));
    txSpend.vout.push_back(CTxOut(tx.vout[0].nValue / 2, scriptMulti));
    // A lock time counts only while some input has a sequence below the maximum, which the next
    // line sees to. The script seed that tests OP_CHECKLOCKTIMEVERIFY with 5 is written with this
    // transaction.
    txSpend.nLockTime = 5;
    txSpend.vin[0].nSequence = 1;
    // Signing comes last because the signatures cover the lock time, the outputs and the input's
    // sequence. The hash being signed leaves out the other input's scriptSig, so filling in the
    // second does not spoil the first.
    SignSignature(keystore, tx, txSpend, 0, 1);
    SignSignature(keystore, tx, txSpend, 1, 0x81);
    // Callers pick by position: 0 is the coinbase, 1 its spender, 2 the signed spender of that.
    // The one at index 1 carries no signature, so its hash is the same in each call.
    return {coinbase, tx, txSpend};
}

// Address and key texts carry a prefix that depends on the selected network, so the same key is
// written once per network. The function leaves the main network selected, and MakeCorpus has to
// switch back for the chain seeds.
void Text()
{
    const CKey key = Key(true);
    for (CChainParams::Network network : {CChainParams::MAIN_NETWORK, CChainParams::REGTEST_NETWORK}) {
        SelectParams(network);
        Write("text", CTovisanAddress(key.GetPubKey().GetID()).ToString());
        Write("text", CTovisanAddress(CScriptID(Hash160(CScript() << OP_TRUE))).ToString());
        Write("text", CTovisanSecret(key).ToString());
        Write("text", CTovisanSecret(Key(false)).ToString());
    }
    SelectParams(CChainParams::MAIN_NETWORK);
    // Well-formed texts stand beside near misses: "0.123456789" has nine decimals, "my%20savings%"
    // ends in an escape without digits, and " 1.50 " has spaces around it.
    for (const char* psz : {" 1112 ", "0102ab FF", "0x01", "1.5", " 1.50 ", "9999999999.99999999", "0.123456789",
                            "YWJj", "YQ==", "me======", "my%20savings%", "%4A%4a%%41", "100%25%09%7f%80",
                            "2019-02-08T17:18:27Z", "08.02.2019 17:18:27", "2019-02-08", "127.0.0.*?"})
        Write("text", std::string(psz));
    // This seed is the number's eight raw bytes in the machine's own byte order, not its decimal
    // text.
    const int64_t nAmount = 18200000000000000LL;
    Write("text", Bytes((const unsigned char*)&nAmount, (const unsigned char*)&nAmount + 8));
}

void Json()
{
    Write("json", JSONRPCRequest("getinfo", Array(), Value(1)));
    Array params;
    params.push_back(Value("text with \"quotes\", \\ and \t"));
    // The smallest 64-bit integer has to be computed: the minus sign applies to a positive
    // literal, and 9223372036854775808 does not fit a signed 64-bit type. The next value is the
    // largest unsigned one, which no signed getter can hold.
    params.push_back(Value((int64_t)-9223372036854775807LL - 1));
    params.push_back(Value((uint64_t)18446744073709551615ULL));
    params.push_back(Value(1.5));
    params.push_back(Value(true));
    params.push_back(Value());
    Object obj;
    obj.push_back(Pair("a", Value(1)));
    // The name "a" appears twice with values of different types. An object here is a list of
    // pairs, so both stay in it, and a lookup by name has to cope with the duplicate.
    obj.push_back(Pair("a", Value(Array())));
    obj.push_back(Pair("b", Value(Object())));
    params.push_back(Value(obj));
    Write("json", write_string(Value(params), true));
    Write("json", JSONRPCReply(Value(params), Value(), Value("id")));
    // The doubled backslashes leave the escapes in the text for the JSON reader to resolve, among
    // them a surrogate pair. The last number lies above the signed 64-bit maximum and below the
    // unsigned one.
    Write("json", std::string("[\"\\u00e9\\ud83d\\ude00\", 1e300, -0.00000001, 12345678901234567890]"));
    // Text follows the closing brace on purpose; the target accepts a refusal as well as a
    // successful read, as long as a refusal leaves the value null.
    Write("json", std::string("  {\"x\": [[[[[]]]]], \"y\": \"\\b\\f\\n\\r\\t\\/\"} trailing"));
}

void Blocks()
{
    for (const CBlock& block : ChainBlocks())
        Write("block", Serialized(block));
    // A block with the chain's spends in it (not ground: the checks behind the proof of
    // work are reached with it off).
    CBlock block = ChainBlocks().back();
    // The block already has its own coinbase, so the one that Transactions returns first is left
    // out.
    for (const CTransaction& tx : Transactions())
        if (!tx.IsCoinBase())
            block.vtx.push_back(tx);
    // The root is computed from the transactions in the block, so it must be rebuilt after the
    // last one is added.
    block.hashMerkleRoot = block.BuildMerkleTree();
    Write("block", Serialized(block));
    // The shape of a proof-of-stake block: an empty coinbase output, a coinstake, a
    // signature by the key.
    CBlock blockStake = ChainBlocks().back();
    blockStake.vtx[0].vout[0].SetEmpty();
    CTransaction coinstake = Transactions()[1];
    // The new first output, emptied on the next line, is what marks a coinstake. It moves the
    // outputs of tx up by one, so the former output 0 is now vout[1].
    coinstake.vout.insert(coinstake.vout.begin(), CTxOut(0, CScript()));
    coinstake.vout[0].SetEmpty();
    // The public key itself stands in this output, and it is the key that signs the block below.
    coinstake.vout[1].scriptPubKey = CScript() << Key(true).GetPubKey() << OP_CHECKSIG;
    blockStake.vtx.push_back(coinstake);
    blockStake.hashMerkleRoot = blockStake.BuildMerkleTree();
    // The block hash covers the merkle root, so signing before the root is set would give a
    // signature for another hash.
    Key(true).Sign(blockStake.GetHash(), blockStake.vchBlockSig);
    Write("block", Serialized(blockStake));
}

void TransactionsAndScripts()
{
    const std::vector<CTransaction> vtx = Transactions();
    for (const CTransaction& tx : vtx)
        Write("transaction", Serialized(tx));
    const CTransaction& tx = vtx[1];
    const CTransaction& txSpend = vtx[2];
    // script: flags (4 bytes), hash-type selector, scriptSig, scriptPubKey, spending tx.
    auto script = [](uint32_t nFlags, const CScript& scriptSig, const CScript& scriptPubKey, const CTransaction* ptx) {
        Bytes vch;
        // Most significant byte first, the order in which Input::Integral puts a number together:
        // 0x7a becomes 00 00 00 7a.
        for (int i = 3; i >= 0; i--)
            vch.push_back((unsigned char)(nFlags >> (8 * i)));
        vch.push_back(1); // hash type from the signature
        Put(vch, Bytes(scriptSig.begin(), scriptSig.end()));
        Put(vch, Bytes(scriptPubKey.begin(), scriptPubKey.end()));
        // The transaction is the last part and takes the rest of the input, so it has no length in
        // front; a null pointer leaves it out.
        if (ptx) {
            const Bytes vchTx = Serialized(*ptx);
            vch.insert(vch.end(), vchTx.begin(), vchTx.end());
        }
        Write("script", vch);
    };
    // Each input of txSpend is paired with the output of tx that it spends, 0 with 0 and 1 with 1,
    // so that the signatures belong to the scripts they are run against.
    script(0x7a, txSpend.vin[0].scriptSig, tx.vout[0].scriptPubKey, &txSpend);
    script(0x7e, txSpend.vin[1].scriptSig, tx.vout[1].scriptPubKey, &txSpend);
    script(0, CScript(), CScript() << OP_TRUE, nullptr);
    // The first script pushes 5 and drops it again. The second takes the OP_IF branch, pushes 2,
    // skips the 3, and compares 2 with 2, so it ends on true.
    script(0x44, CScript() << 5 << OP_CHECKLOCKTIMEVERIFY << OP_DROP,
           CScript() << OP_1 << OP_IF << OP_2 << OP_ELSE << OP_3 << OP_ENDIF << OP_2 << OP_EQUAL, &txSpend);
    script(0x7f,
           CScript() << OP_1 << OP_2 << OP_2DUP << OP_ADD << OP_3 << OP_PICK << OP_TOALTSTACK << OP_FROMALTSTACK
                     << OP_SIZE << OP_WITHIN << OP_SHA256 << OP_HASH160 << OP_CODESEPARATOR,
           CScript() << OP_DUP << OP_RIPEMD160 << OP_DROP << OP_NOP1 << OP_DEPTH << OP_1 << OP_ROLL, nullptr);
    // A multisig of no signatures out of no keys: the second script supplies both counts, the
    // opcode takes one extra element from the first script's zeros, and its result lands on top of
    // the other zero.
    script(0x02, CScript() << OP_0 << OP_0, CScript() << OP_0 << OP_0 << OP_CHECKMULTISIG, &txSpend);
}

void Keys()
{
    for (bool fCompressed : {true, false}) {
        const CKey key = Key(fCompressed);
        const CPubKey pubkey = key.GetPubKey();
        const std::string strMessage = "Quarnel fuzz seed";
        const uint256 hashMessage = GetSignedMessageHash(strMessage);
        Bytes vchSig, vchCompact;
        key.Sign(Hash(vchSig.begin(), vchSig.end()), vchSig);
        key.SignCompact(hashMessage, vchCompact);
        const CPrivKey privkey = key.GetPrivKey();
        // The key target reads these as bits. 0 sets none; 7 asks for a compressed key (2) and the
        // signing round trip (4), with 1 going to the signature element check; 12 is the round
        // trip (4) plus the flag handed to Load (8).
        for (uint8_t nFlags : {0, 7, 12}) {
            for (const Bytes& vchAnySig : {vchSig, vchCompact}) {
                Bytes vch;
                // The pieces follow the order of the key target's reads: flags, public key,
                // signature, private key, message. Its limits are 80, 80, 400 and 64 bytes, and a
                // longer piece would be read with a different length.
                vch.push_back(nFlags);
                Put(vch, Bytes(pubkey.begin(), pubkey.end()));
                Put(vch, vchAnySig);
                Put(vch, Bytes(privkey.begin(), privkey.end()));
                Put(vch, strMessage);
                Write("key", vch);
            }
        }
        Bytes vchSecret;
        // Empty public key and signature, then the bare 32-byte secret, which is the length that
        // leads the target to SetFromSecret. The message is left out and reads as empty. Both
        // rounds of the loop produce the same bytes, since the two key forms share one secret, so
        // one file results.
        vchSecret.push_back(2);
        Put(vchSecret, Bytes());
        Put(vchSecret, Bytes());
        Put(vchSecret, Bytes(key.begin(), key.end()));
        Write("key", vchSecret);
    }
}

// message: mode byte, then per message: command index, damage byte, payload.
void Messages()
{
    const std::vector<CBlock>& vBlocks = ChainBlocks();
    const std::vector<CTransaction> vtx = Transactions();
    struct in_addr ip;
    inet_pton(AF_INET, "1.2.3.4", &ip);
    CAddress addrThem(CService(ip, 18444));
    inet_pton(AF_INET, "5.6.7.8", &ip);
    CAddress addrMe(CService(ip, 18444));
    // The fixture's clock stands at the tip's time, so this address is zero seconds old by it.
    addrThem.nTime = vBlocks.back().nTime;

    // The fields are written one after another with nothing between them, so each argument's type
    // decides its width on the wire; that is why numbers are cast, as in (uint64_t)42. The version
    // is a parameter because the handshake uses INIT_PROTO_VERSION.
    auto payload = [](int nVersion, auto&&... args) {
        CDataStream ss(STREAM_NETWORK, nVersion);
        (ss << ... << args);
        return Bytes(ss.begin(), ss.end());
    };
    // The zero is the damage byte. The payload gets a two-byte length, so it may not exceed 65535
    // bytes.
    auto message = [](Bytes& vch, uint8_t nCommand, const Bytes& vchPayload) {
        vch.push_back(nCommand);
        vch.push_back(0);
        Put(vch, vchPayload);
    };
    // The position is the number stored in the seed: VERSION is 0, TX is 7, ALERT is 13. Inserting
    // or moving a name changes the numbers after it, and they must agree with the message target's
    // own order.
    enum { VERSION, VERACK, ADDR, INV, GETDATA, GETBLOCKS, GETHEADERS, TX, BLOCK, GETADDR, MEMPOOL, PING, PONG, ALERT };

    // The receiving address comes before the sending one, and addrMe is the node that gets this
    // message, hence the order. The final 3 is the height the peer claims.
    const Bytes vchVersion = payload(INIT_PROTO_VERSION, PROTOCOL_VERSION, (uint64_t)NODE_NETWORK, (int64_t)vBlocks.back().nTime,
                                     addrMe, addrThem, (uint64_t)0x1122334455667788ULL, std::string("/Fuzz:1.0/"), (int)3);
    // A locator lists hashes from the newest block down, here height 2 and then genesis, so the
    // newest block in common is height 2 while the chain goes on beyond it.
    CBlockLocator locator(std::vector<uint256>{vBlocks[2].GetHash(), vBlocks[0].GetHash()});
    CBlockLocator locatorEmpty;
    const std::vector<CInv> vInv = {CInv(MSG_BLOCK, vBlocks[3].GetHash()), CInv(MSG_TX, vtx[1].GetHash()),
                                    CInv(MSG_BLOCK, uint256(12345))};

    CUnsignedAlert content;
    content.nRelayUntil = 0;
    // One day after the tip's time, so the alert has not run out by the fixture's clock.
    content.nExpiration = vBlocks.back().nTime + 86400;
    content.nID = 1;
    content.nCancel = 0;
    content.nMinVer = 0;
    content.nMaxVer = 999999;
    content.nPriority = 100;
    content.strStatusBar = "Fuzz alert";
    CAlert alert;
    (CUnsignedAlert&)alert = content;
    // The signature is made over these serialized bytes, not over the fields, so they must be set
    // before signing, and a field changed afterwards would not reach the signed message.
    alert.vchMsg = Serialized(content);
    {
        const Bytes vchAlertSecret = ParseHex(pszTestNetAlertSecret);
        CKey keyAlert;
        keyAlert.SetFromSecret(vchAlertSecret.begin(), vchAlertSecret.end(), false);
        keyAlert.Sign(Hash(alert.vchMsg.begin(), alert.vchMsg.end()), alert.vchSig);
    }

    // The handshake, then one of everything, for an inbound and an outbound peer.
    for (uint8_t nMode : {0, 1}) {
        Bytes vch;
        vch.push_back(nMode);
        message(vch, VERSION, vchVersion);
        message(vch, VERACK, Bytes());
        message(vch, PING, payload(PROTOCOL_VERSION, (uint64_t)42));
        message(vch, GETBLOCKS, payload(PROTOCOL_VERSION, locator, uint256()));
        message(vch, GETHEADERS, payload(PROTOCOL_VERSION, locatorEmpty, vBlocks[4].GetHash()));
        message(vch, INV, payload(PROTOCOL_VERSION, vInv));
        message(vch, GETDATA, payload(PROTOCOL_VERSION, vInv));
        message(vch, ADDR, payload(PROTOCOL_VERSION, std::vector<CAddress>{addrThem}));
        message(vch, GETADDR, Bytes());
        message(vch, MEMPOOL, Bytes());
        message(vch, PONG, payload(PROTOCOL_VERSION, (uint64_t)42));
        Write("message", vch);
    }
    // Past the handshake: transactions (the second spends the first), blocks, an alert.
    {
        Bytes vch;
        // The 2 starts the peer after the handshake; the low bit has the same meaning as in the
        // loop above.
        vch.push_back(2 | 1);
        // The spender goes in before the transaction it spends, so its input is unknown when it
        // arrives and it has to wait as an orphan until the next message brings the parent.
        message(vch, TX, Serialized(vtx[2]));
        message(vch, TX, Serialized(vtx[1]));
        message(vch, MEMPOOL, Bytes());
        message(vch, GETDATA, payload(PROTOCOL_VERSION, std::vector<CInv>{CInv(MSG_TX, vtx[1].GetHash())}));
        Write("message", vch);
    }
    {
        Bytes vch;
        vch.push_back(2);
        CBlock blockNext = vBlocks.back();
        message(vch, BLOCK, Serialized(vBlocks.back()));
        // No block of the fixture has this hash, so the second block arrives without a known
        // parent, whereas the first one is the tip the node already has.
        blockNext.hashPrevBlock = uint256(777);
        message(vch, BLOCK, Serialized(blockNext));
        message(vch, ALERT, payload(PROTOCOL_VERSION, alert.vchMsg, alert.vchSig));
        // The same alert with an empty signature, to reach the refusal as well.
        message(vch, ALERT, payload(PROTOCOL_VERSION, alert.vchMsg, Bytes()));
        Write("message", vch);
    }
}

std::string Request(const std::string& strBody, bool fKeepAlive = false)
{
    // HTTP/1.1 keeps a connection open unless told otherwise, so leaving out the Connection header
    // is what keeps it alive. Content-Length is taken from the body, which lets a second request
    // follow directly behind it.
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + EncodeBase64("fuzz:fuzz") + "\r\nContent-Type: application/json\r\n" +
           std::string(fKeepAlive ? "" : "Connection: close\r\n") + strprintf("Content-Length: %u\r\n\r\n", strBody.size()) + strBody;
}

void Rpc()
{
    const std::vector<CBlock>& vBlocks = ChainBlocks();
    const std::vector<CTransaction> vtx = Transactions();
    auto call = [](const std::string& strMethod, const Array& params) { return JSONRPCRequest(strMethod, params, Value(1)); };
    Write("rpc", Request(call("getblockcount", Array())));
    Write("rpc", Request(call("getblock", Array{Value(vBlocks[2].GetHash().GetHex()), Value(true)})));
    Write("rpc", Request(call("getblockbynumber", Array{Value(3), Value(true)})));
    Write("rpc", Request(call("decoderawtransaction", Array{Value(HexStr(Serialized(vtx[2])))})));
    Write("rpc", Request(call("decodescript", Array{Value(HexStr(vtx[2].vin[1].scriptSig))})));
    Write("rpc", Request(call("validateaddress", Array{Value(CTovisanAddress(Key(true).GetPubKey().GetID()).ToString())})));
    Write("rpc", Request(call("createrawtransaction",
                              Array{Value(Array{Value(Object{Pair("txid", vtx[1].GetHash().GetHex()), Pair("vout", 0)})}),
                                    Value(Object{Pair(CTovisanAddress(Key(false).GetPubKey().GetID()).ToString(), 1.5)})})));
    // A batch is a JSON array of requests. The unknown method stands between two known ones, so an
    // error has to be reported without losing the answer after it.
    Write("rpc", Request("[" + call("getbestblockhash", Array()) + "," + call("nosuch", Array()) + "," +
                         call("help", Array{Value("getblock")}) + "]"));
    // The first request keeps the connection open and the second closes it, so both are served
    // from one input.
    Write("rpc", Request(call("getinfo", Array()), true) + Request(call("getdifficulty", Array())));
    Write("rpc", std::string("GET /wallet HTTP/1.0\r\n\r\n"));
    // The scheme name is in lower case, and the body "5" is valid JSON that is neither an object
    // nor an array.
    Write("rpc", std::string("POST / HTTP/1.1\r\nAuthorization: basic Zm9vOmJhcg==\r\nContent-Length: 1\r\n\r\n5"));
}

void WalletRecords()
{
    const CKey key = Key(true);
    const CPubKey pubkey = key.GetPubKey();
    const CPrivKey privkey = key.GetPrivKey();
    const std::vector<CTransaction> vtx = Transactions();
    // The order matters: the loop at the end puts the last two records into the encrypted wallet
    // by position, so a new plain record belongs before "mkey".
    std::vector<std::pair<Bytes, Bytes>> vRecords;
    auto record = [&](const Bytes& vchKey, const Bytes& vchValue) { vRecords.emplace_back(vchKey, vchValue); };
    auto disk = [](auto&&... args) {
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        (ss << ... << args);
        return Bytes(ss.begin(), ss.end());
    };
    // The "name" record holds an address as text, which depends on the network; the
    // regression-test network is selected again once the records are built.
    SelectParams(CChainParams::MAIN_NETWORK);
    record(disk(std::string("name"), CTovisanAddress(pubkey.GetID()).ToString()), disk(std::string("fixture")));
    // The hash stored behind the private key covers the public key followed by the private key, so
    // the two are joined here first.
    Bytes vchPubPriv(pubkey.begin(), pubkey.end());
    vchPubPriv.insert(vchPubPriv.end(), privkey.begin(), privkey.end());
    record(disk(std::string("key"), pubkey), disk(privkey, Hash(vchPubPriv.begin(), vchPubPriv.end())));
    record(disk(std::string("keymeta"), pubkey), disk(CKeyMetadata(1700000000)));
    record(disk(std::string("pool"), (int64_t)1), disk(CKeyPool(Key(false).GetPubKey())));
    record(disk(std::string("defaultkey")), disk(pubkey));
    record(disk(std::string("version")), disk((int)160100));
    record(disk(std::string("minversion")), disk((int)60000));
    record(disk(std::string("orderposnext")), disk((int64_t)3));
    CScript scriptMulti;
    scriptMulti.SetMultisig(1, {pubkey});
    record(disk(std::string("cscript"), (uint160)CScriptID(Hash160(scriptMulti))), disk(scriptMulti));
    CWalletTx wtx(nullptr, vtx[1]);
    // This transaction has position 0, while the next one and the accounting entry carry -1, so
    // records with and without a real position are both present.
    wtx.nOrderIndex = 0;
    record(disk(std::string("tx"), vtx[1].GetHash()), disk(wtx));
    CWalletTx wtxOld(nullptr, vtx[2]);
    wtxOld.nOrderIndex = -1;
    record(disk(std::string("tx"), vtx[2].GetHash()), disk(wtxOld));
    CAccountingEntry entry;
    entry.strAccountName = "";
    entry.nAmountMoved = 100000000;
    entry.nEntryTime = 1700000000;
    entry.nOrderIndex = -1;
    record(disk(std::string("acentry"), std::string(""), (uint64_t)1), disk(entry));
    CMasterKey masterKey;
    masterKey.vchEncryptedKey = Bytes(48, 0x11);
    masterKey.vchKeySalt = Bytes(8, 0x22);
    record(disk(std::string("mkey"), (unsigned int)1), disk(masterKey));
    record(disk(std::string("ckey"), Bytes(pubkey.begin(), pubkey.end())), disk(Bytes(48, 0x33)));
    SelectParams(CChainParams::REGTEST_NETWORK);

    // Each record alone, the plain wallet in loading order, and an encrypted one.
    Bytes vchAll, vchCrypted;
    for (size_t i = 0; i < vRecords.size(); i++) {
        Bytes vch;
        Put(vch, vRecords[i].first);
        Put(vch, vRecords[i].second);
        Write("walletrecords", vch);
        // With 14 records, indexes 0 to 11 go to the plain wallet, and 12 and 13, "mkey" and
        // "ckey", to the encrypted one. Since key and value each carry their length, the records
        // can simply be joined.
        if (i + 2 < vRecords.size())
            vchAll.insert(vchAll.end(), vch.begin(), vch.end());
        else
            vchCrypted.insert(vchCrypted.end(), vch.begin(), vch.end());
    }
    Write("walletrecords", vchAll);
    Write("walletrecords", vchCrypted);
}

void PeersDat()
{
    CAddrMan addrman;
    struct in_addr ipSource;
    inet_pton(AF_INET, "1.2.3.4", &ipSource);
    for (int i = 0; i < 40; i++) {
        struct in_addr ip;
        // The first number takes seven values and the second differs each time, which spreads the
        // addresses over many networks: i = 9 gives 22.9.3.9. Each address is an hour older than
        // the one before it.
        inet_pton(AF_INET, strprintf("%d.%d.3.%d", 20 + i % 7, i, i).c_str(), &ip);
        CAddress addr(CService(ip, 7867));
        addr.nTime = 1700000000 - i * 3600;
        addrman.Add(addr, CNetAddr(ipSource), 0);
        // Of the 40 addresses, the 8 multiples of 5 are marked good and the 14 multiples of 3 get
        // an attempt; 0, 15 and 30 get both, so entries in several states are saved.
        if (i % 5 == 0)
            addrman.Good(addr, 1700000000);
        if (i % 3 == 0)
            addrman.Attempt(addr, 1700000000);
    }
    const Bytes vchBody = Serialized(addrman, STREAM_DISK, CLIENT_VERSION);
    // The leading byte belongs to the seed, not to the address data: 0 comes before the bare body,
    // 1 before a whole file.
    Bytes vch(1, 0);
    vch.insert(vch.end(), vchBody.begin(), vchBody.end());
    Write("peersdat", vch);
    // The whole file of the main network.
    SelectParams(CChainParams::MAIN_NETWORK);
    Bytes vchFile(1, 1);
    vchFile.insert(vchFile.end(), Params().NetMagic(), Params().NetMagic() + 4);
    vchFile.insert(vchFile.end(), vchBody.begin(), vchBody.end());
    // The file is the four magic bytes, the body, and a hash over both. Hashing starts at offset 1
    // because the seed's leading byte is not part of the file.
    const uint256 hash = Hash(vchFile.begin() + 1, vchFile.end());
    vchFile.insert(vchFile.end(), hash.begin(), hash.end());
    Write("peersdat", vchFile);
    // An old layout (version 0): entries placed by their own source.
    Bytes vchOld = vch;
    // Index 0 is the seed's leading byte, so index 1 is the first byte of the body, the layout
    // version.
    vchOld[1] = 0;
    Write("peersdat", vchOld);
    Write("peersdat", Serialized(CAddrMan(), STREAM_DISK, CLIENT_VERSION));
}

void PaymentLinks()
{
    SelectParams(CChainParams::MAIN_NETWORK);
    const std::string strAddress = CTovisanAddress(Key(true).GetPubKey().GetID()).ToString();
    // The variants cover a name marked as required by "req-", nine decimals, a scheme in upper
    // case, an empty amount, a percent-encoded label and a foreign scheme.
    for (const std::string& str : {"quarnel:" + strAddress + "?amount=1.5&label=Shop", "quarnel://" + strAddress + "?req-label=x&message=y",
                                   "quarnel:" + strAddress + "?amount=0.123456789", "QUARNEL:" + strAddress + "?req-message=z",
                                   "quarnel:" + strAddress + "?amount=&label=%C3%A9t%C3%A9", std::string("other:abc")}) {
        Write("paymentlink", str);
        // As the single-instance socket carries it: length, then UTF-16 big-endian.
        Bytes vch;
        // The length counts bytes, two per character: "other:abc" has 9 characters, so 18 is
        // written, as 00 00 00 12.
        const uint32_t nLen = (uint32_t)str.size() * 2;
        for (int i = 3; i >= 0; i--)
            vch.push_back((unsigned char)(nLen >> (8 * i)));
        for (char c : str) {
            // A zero high byte is enough because the links are plain ASCII; the accented letters
            // in the label are percent-encoded.
            vch.push_back(0);
            vch.push_back((unsigned char)c);
        }
        Write("paymentlink", vch);
    }
}

} // namespace

// Expects SetUpProcess to have run. StartChain must come before the steps that read the chain's
// blocks, and the network is global state that the steps change: Text ends on the main network, so
// the regression-test one is selected again before Blocks, while PeersDat and PaymentLinks select
// the main network themselves.
int MakeCorpus(const std::string& strDir)
{
    pathOut = strDir;
    StartChain();
    Text();
    Json();
    SelectParams(CChainParams::REGTEST_NETWORK);
    Blocks();
    TransactionsAndScripts();
    Keys();
    Messages();
    Rpc();
    WalletRecords();
    PeersDat();
    PaymentLinks();
    std::cout << nWritten << " inputs written to " << strDir << std::endl;
    return 0;
}

} // namespace fuzz
