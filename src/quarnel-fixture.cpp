// quarnel-fixture: writes a fixture chain as an external block file, for the functional
// tests and the run command. Each block goes through the node's own acceptance in a
// scratch data directory before it is written, so a file it writes is a valid chain.
//
//   quarnel-fixture -regtest -blocks=<n> -out=<file>   proof-of-work blocks 1..n; from
//                                                      maturity on each block also holds
//                                                      a signed spend of an old coinbase
//   quarnel-fixture -testnet [-blocks=<n>] -out=<file> the test network's pre-mined
//                                                      blocks 1..n (n at most 10)
//
// The records are the block files' own: network magic, little-endian size, block. Prints
// "height=<n> tip=<hash>" on success. Every block pays the fixtures' known key
// (fixturechain.h), so their coins are worthless outside tests.

#include "bignum.h"
#include "blockaccept.h"
#include "blockload.h"
#include "chain.h"
#include "chainparams.h"
#include "fixturechain.h"
#include "keystore.h"
#include "pow.h"
#include "serialize.h"
#include "sign.h"
#include "sync.h"
#include "txdb-leveldb.h"
#include "txvalidation.h"
#include "util.h"
#include "utiltime.h"

#include <boost/filesystem.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// What a fixture transaction pays beyond its outputs: far more than the minimum for its
// size, so that a change of the fee rules does not make the fixtures invalid.
const int64_t FIXTURE_TX_FEE = COIN / 100;

bool MeetsTarget(const CBlock& block)
{
    CBigNum bnTarget;
    bnTarget.SetCompact(block.nBits);
    return !(block.GetPoWHash() > bnTarget.getuint256());
}

CTransaction Coinbase(int nHeight, uint32_t nTime, const std::vector<int64_t>& vValues, const CScript& scriptPubKey)
{
    CTransaction tx;
    tx.nTime = nTime;
    tx.vin.push_back(CTxIn());
    tx.vin[0].scriptSig = CScript() << nHeight << OP_0;
    for (int64_t nValue : vValues)
        tx.vout.push_back(CTxOut(nValue, scriptPubKey));
    return tx;
}

int Usage()
{
    fprintf(stderr, "Usage: quarnel-fixture -regtest -blocks=<n> -out=<file>\n"
                    "       quarnel-fixture -testnet [-blocks=<n, at most %d>] -out=<file>\n",
            fixturechain::kPreminedBlocks);
    return 2;
}

int Run(int nBlocks, const std::string& strOut)
{
    const bool fTestNet = Params().NetworkID() == CChainParams::TEST_NETWORK;
    const CKey key = fixturechain::FixtureKey();
    CBasicKeyStore keystore;
    keystore.AddKey(key);
    const CScript scriptPubKey = CScript() << key.GetPubKey() << OP_CHECKSIG;

    if (!LoadBlockIndex()) {
        fprintf(stderr, "Error: cannot create the scratch block index\n");
        return 1;
    }

    std::vector<CBlock> vBlocks;
    const int64_t nPart = POW_BLOCK_REWARD / fixturechain::kPreminedOutputs;
    for (int nHeight = 1; nHeight <= nBlocks; nHeight++) {
        LOCK(cs_main);
        CBlock block;
        block.nVersion = CBlock::CURRENT_VERSION;
        block.hashPrevBlock = pindexBest->GetBlockHash();
        block.nTime = fixturechain::FIXTURE_TIME + (uint32_t)(nHeight - 1) * fixturechain::POW_SPACING;
        block.nBits = GetNextTargetRequired(pindexBest, false);
        if (fTestNet) {
            block.vtx.push_back(Coinbase(nHeight, block.nTime, std::vector<int64_t>(fixturechain::kPreminedOutputs, nPart), scriptPubKey));
        } else {
            block.vtx.push_back(Coinbase(nHeight, block.nTime, {POW_BLOCK_REWARD}, scriptPubKey));
            // The coinbase that has just matured is spent, in two outputs back to the key.
            const int nFrom = nHeight - nCoinbaseMaturity;
            if (nFrom >= 1) {
                const CTransaction& txFrom = vBlocks[nFrom - 1].vtx[0];
                CTransaction tx;
                tx.nTime = block.nTime;
                tx.vin.push_back(CTxIn(txFrom.GetHash(), 0));
                const int64_t nHalf = (txFrom.vout[0].nValue - FIXTURE_TX_FEE) / 2;
                tx.vout.push_back(CTxOut(nHalf, scriptPubKey));
                tx.vout.push_back(CTxOut(txFrom.vout[0].nValue - FIXTURE_TX_FEE - nHalf, scriptPubKey));
                if (!SignSignature(keystore, txFrom, tx, 0)) {
                    fprintf(stderr, "Error: cannot sign the spend in block %d\n", nHeight);
                    return 1;
                }
                block.vtx.push_back(tx);
            }
        }
        block.hashMerkleRoot = block.BuildMerkleTree();
        if (fTestNet)
            block.nNonce = fixturechain::kPreminedTestNetNonces[nHeight - 1];
        while (!MeetsTarget(block))
            block.nNonce++;
        if (fTestNet && block.nNonce != fixturechain::kPreminedTestNetNonces[nHeight - 1])
            fprintf(stderr, "Warning: the pre-mined nonce of block %d is stale; ground %u instead\n", nHeight, block.nNonce);

        SetMockTime(block.nTime);
        if (!ProcessBlock(nullptr, &block) || pindexBest->GetBlockHash() != block.GetHash()) {
            fprintf(stderr, "Error: block %d was not accepted (see %s)\n", nHeight, (GetDataDir() / "debug.log").string().c_str());
            return 1;
        }
        vBlocks.push_back(block);
    }

    const std::string strTemp = strOut + ".part";
    {
        FILE* file = fopen(strTemp.c_str(), "wb");
        if (!file) {
            fprintf(stderr, "Error: cannot write %s\n", strTemp.c_str());
            return 1;
        }
        CAutoFile fileout(file, STREAM_DISK, CLIENT_VERSION);
        const MessageStartChars& pchMessageStart = Params().NetMagic();
        for (const CBlock& block : vBlocks) {
            fileout.write((const char*)pchMessageStart, sizeof(pchMessageStart));
            fileout << block.GetSerializeSize(fileout.GetType(), fileout.GetVersion()) << block;
        }
        if (fflush(fileout.Get()) != 0 || ferror(fileout.Get())) {
            fprintf(stderr, "Error: cannot write %s\n", strTemp.c_str());
            return 1;
        }
    }
    boost::system::error_code ec;
    boost::filesystem::rename(strTemp, strOut, ec);
    if (ec) {
        fprintf(stderr, "Error: cannot rename %s to %s: %s\n", strTemp.c_str(), strOut.c_str(), ec.message().c_str());
        return 1;
    }
    LOCK(cs_main);
    printf("height=%d tip=%s\n", nBestHeight, hashBestChain.ToString().c_str());
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    ParseParameters(argc, argv);
    if (!SelectParamsFromCommandLine() || Params().NetworkID() == CChainParams::MAIN_NETWORK || !mapArgs.count("-out"))
        return Usage();
    const bool fTestNet = Params().NetworkID() == CChainParams::TEST_NETWORK;
    const int64_t nBlocks = GetArg("-blocks", fTestNet ? (int64_t)fixturechain::kPreminedBlocks : (int64_t)-1);
    if (nBlocks < 0 || nBlocks > (fTestNet ? fixturechain::kPreminedBlocks : 1000000))
        return Usage();

    // A scratch node: its data directory goes when the chain is written, and stays for
    // its debug.log when something failed.
    const boost::filesystem::path pathScratch =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("quarnel-fixture-%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(pathScratch);
    mapArgs["-datadir"] = pathScratch.string();
    mapArgs["-checkblocks"] = "1";
    ClearDatadirCache();

    int nRet = 1;
    try {
        nRet = Run((int)nBlocks, mapArgs["-out"]);
    } catch (const std::exception& e) {
        fprintf(stderr, "Error: %s\n", e.what());
    }
    if (nRet == 0) {
        boost::system::error_code ec;
        boost::filesystem::remove_all(pathScratch, ec);
    } else {
        fprintf(stderr, "Scratch data directory kept: %s\n", pathScratch.string().c_str());
    }
    return nRet;
}
