// quarnel-fixture: writes a fixture chain as an external block file, for the functional
// tests and the run command. Each block goes through the node's own acceptance in a
// scratch data directory before it is written, so a file it writes is a valid chain.
//
//   quarnel-fixture -regtest -blocks=<n> -out=<file>   proof-of-work blocks 1..n; from
//                                                      maturity on each block also holds
//                                                      a signed spend of an old coinbase
//   ... -inputs=<m>                                    each coinbase pays m outputs, and
//                                                      the spend of each is m inputs in
//                                                      transactions of ten (benchmarks
//                                                      of signature checking)
//   quarnel-fixture -testnet [-blocks=<n>] -out=<file> the test network's pre-mined
//                                                      blocks 1..n; above 10, proof-of-
//                                                      stake blocks follow, each staking
//                                                      a mature pre-mined output
//   ... -wallet=<file>                                 also a wallet file holding the key,
//                                                      its address labelled "fixture"
//
// The records are the block files' own: network magic, little-endian size, block. Prints
// "height=<n> tip=<hash>" on success. Every block pays the fixtures' known key
// (fixturechain.h), so their coins are worthless outside tests. Signatures take their
// nonces from the key and the signed hash (rfc6979.h), not from the random generator, so
// the same arguments always write the same chain, byte for byte.

#include "bignum.h"
#include "blockaccept.h"
#include "blockload.h"
#include "chain.h"
#include "chainparams.h"
#include "db.h"
#include "fixturechain.h"
#include "interpreter.h"
#include "kernel.h"
#include "keystore.h"
#include "pow.h"
#include "rfc6979.h"
#include "serialize.h"
#include "sync.h"
#include "txdb-leveldb.h"
#include "txvalidation.h"
#include "util.h"
#include "utiltime.h"
#include "wallet.h"
#include "walletdb.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sys/stat.h>
#include <utility>
#include <string>
#include <vector>

namespace {

// What a fixture transaction pays beyond its outputs: far more than the minimum for its
// size, so that a change of the fee rules does not make the fixtures invalid.
const int64_t FIXTURE_TX_FEE = COIN / 100;
// The scratch node's clock stands this far after each new block: its tip is then old
// enough for the initial download, which forces block files to disk only every 500th
// block instead of after each (the scratch directory is thrown away anyway).
const int64_t SCRATCH_CLOCK_LAG = 24 * 60 * 60;
// Each proof-of-stake block stakes a pre-mined output of its own: 40 in all.
const int MAX_TESTNET_BLOCKS = fixturechain::kPreminedBlocks * (1 + fixturechain::kPreminedOutputs);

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

// Signs input nIn of tx, which spends an output of txFrom paid to the key's public key,
// and checks the spend as the node would.
bool SignInput(const CKey& key, const CTransaction& txFrom, CTransaction& tx, unsigned int nIn)
{
    const CScript& scriptPubKey = txFrom.vout[tx.vin[nIn].prevout.n].scriptPubKey;
    std::vector<unsigned char> vchSig;
    if (!SignDeterministic(key, SignatureHash(scriptPubKey, tx, nIn, HASHTYPE_ALL), vchSig))
        return false;
    vchSig.push_back((unsigned char)HASHTYPE_ALL);
    tx.vin[nIn].scriptSig = CScript() << vchSig;
    return VerifyScript(tx.vin[nIn].scriptSig, scriptPubKey, tx, nIn, EVAL_STANDARD_FLAGS, 0);
}

int Usage()
{
    fprintf(stderr, "Usage: quarnel-fixture -regtest -blocks=<n> -out=<file> [-inputs=<m>] [-wallet=<file>]\n"
                    "       quarnel-fixture -testnet [-blocks=<n, at most %d>] -out=<file> [-wallet=<file>]\n",
            MAX_TESTNET_BLOCKS);
    return 2;
}

// A proof-of-stake block on the tip: the first 16-second step after it at which one of
// the key's unspent pre-mined outputs, deep enough to stake, meets the target; its
// coinstake pays the output and the reward back to the key. Null when none is found.
bool NewStakeBlock(const std::vector<CBlock>& vBlocks, const std::set<COutPoint>& setSpent, const CKey& key, CBlock& block)
{
    AssertLockHeld(cs_main);
    const CBlockIndex* pindexPrev = pindexBest;
    const unsigned int nBits = GetNextTargetRequired(pindexPrev, true);
    std::vector<std::pair<COutPoint, const CTransaction*>> vCandidates;
    for (int h = 1; h <= fixturechain::kPreminedBlocks && pindexPrev->nHeight - h + 1 >= nStakeMinConfirmations; h++) {
        const CTransaction& coinbase = vBlocks[h - 1].vtx[0];
        for (unsigned int n = 0; n < coinbase.vout.size(); n++)
            if (!setSpent.count(COutPoint(coinbase.GetHash(), n)))
                vCandidates.push_back(std::make_pair(COutPoint(coinbase.GetHash(), n), &coinbase));
    }
    uint32_t nTime = ((uint32_t)pindexPrev->nTime + STAKE_TIMESTAMP_MASK + 1) & ~STAKE_TIMESTAMP_MASK;
    for (int nTry = 0; nTry < 1000000; nTry++, nTime += STAKE_TIMESTAMP_MASK + 1) {
        for (const std::pair<COutPoint, const CTransaction*>& candidate : vCandidates) {
            if (!CheckKernel(pindexPrev, nBits, nTime, candidate.first))
                continue;
            CTransaction coinbase;
            coinbase.nTime = nTime;
            coinbase.vin.push_back(CTxIn());
            coinbase.vin[0].scriptSig = CScript() << (pindexPrev->nHeight + 1) << OP_0;
            coinbase.vout.push_back(CTxOut());
            coinbase.vout[0].SetEmpty();
            const CTxOut& txoutKernel = candidate.second->vout[candidate.first.n];
            CTransaction coinstake;
            coinstake.nTime = nTime;
            coinstake.vin.push_back(CTxIn(candidate.first));
            coinstake.vout.push_back(CTxOut());
            coinstake.vout[0].SetEmpty();
            coinstake.vout.push_back(
                CTxOut(txoutKernel.nValue + GetProofOfStakeReward(pindexPrev, 0), txoutKernel.scriptPubKey));
            if (!SignInput(key, *candidate.second, coinstake, 0))
                return false;
            block.SetNull();
            block.nVersion = CBlock::CURRENT_VERSION;
            block.hashPrevBlock = pindexPrev->GetBlockHash();
            block.nTime = nTime;
            block.nBits = nBits;
            block.vtx = {coinbase, coinstake};
            block.hashMerkleRoot = block.BuildMerkleTree();
            return SignDeterministic(key, block.GetHash(), block.vchBlockSig);
        }
    }
    return false;
}

// A wallet file holding the key as its only key and default key, written in the scratch
// data directory, detached from the database environment and copied to strWallet.
bool WriteWallet(const CKey& key, const std::string& strWallet)
{
    const std::string strFile = "fixture-wallet.dat";
    {
        CWalletDB walletdb(strFile, "cr+");
    }
    {
        CWallet wallet(strFile);
        LOCK(wallet.cs_wallet);
        // Filed as a receiving address with a label, so that the coins' address shows
        // on the wallet's receiving page.
        if (!wallet.AddKeyPubKey(key, key.GetPubKey()) || !wallet.SetDefaultKey(key.GetPubKey()) ||
            !wallet.SetAddressBookName(key.GetPubKey().GetID(), "fixture"))
            return false;
    }
    bitdb.Flush(true);
    const std::string strTemp = strWallet + ".part";
    boost::system::error_code ec;
    boost::filesystem::copy_file(GetDataDir() / strFile, strTemp, boost::filesystem::copy_options::overwrite_existing, ec);
    if (!ec)
        boost::filesystem::rename(strTemp, strWallet, ec);
    if (ec) {
        fprintf(stderr, "Error: cannot write %s: %s\n", strWallet.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

// Inputs of one spending transaction with -inputs.
const int INPUTS_PER_SPEND = 10;

int Run(int nBlocks, int nInputs, const std::string& strOut)
{
    const bool fTestNet = Params().NetworkID() == CChainParams::TEST_NETWORK;
    const CKey key = fixturechain::FixtureKey();
    const CScript scriptPubKey = CScript() << key.GetPubKey() << OP_CHECKSIG;

    if (!LoadBlockIndex()) {
        fprintf(stderr, "Error: cannot create the scratch block index\n");
        return 1;
    }

    std::vector<CBlock> vBlocks;
    std::set<COutPoint> setSpent;
    const int64_t nPart = POW_BLOCK_REWARD / fixturechain::kPreminedOutputs;
    for (int nHeight = 1; nHeight <= nBlocks; nHeight++) {
        LOCK(cs_main);
        CBlock block;
        if (fTestNet && nHeight > fixturechain::kPreminedBlocks) {
            if (!NewStakeBlock(vBlocks, setSpent, key, block)) {
                fprintf(stderr, "Error: no stake found for block %d\n", nHeight);
                return 1;
            }
            setSpent.insert(block.vtx[1].vin[0].prevout);
            SetMockTime(block.nTime + SCRATCH_CLOCK_LAG);
            if (!ProcessBlock(nullptr, &block) || pindexBest->GetBlockHash() != block.GetHash()) {
                fprintf(stderr, "Error: block %d was not accepted (see %s)\n", nHeight, (GetDataDir() / "debug.log").string().c_str());
                return 1;
            }
            vBlocks.push_back(block);
            continue;
        }
        block.nVersion = CBlock::CURRENT_VERSION;
        block.hashPrevBlock = pindexBest->GetBlockHash();
        block.nTime = fixturechain::FIXTURE_TIME + (uint32_t)(nHeight - 1) * fixturechain::POW_SPACING;
        block.nBits = GetNextTargetRequired(pindexBest, false);
        if (fTestNet) {
            block.vtx.push_back(Coinbase(nHeight, block.nTime, std::vector<int64_t>(fixturechain::kPreminedOutputs, nPart), scriptPubKey));
        } else {
            if (nInputs > 1)
                block.vtx.push_back(Coinbase(nHeight, block.nTime, std::vector<int64_t>(nInputs, POW_BLOCK_REWARD / nInputs), scriptPubKey));
            else
                block.vtx.push_back(Coinbase(nHeight, block.nTime, {POW_BLOCK_REWARD}, scriptPubKey));
            // The coinbase that has just matured is spent, in two outputs back to the key,
            // or with -inputs all its outputs, ten inputs to a transaction.
            const int nFrom = nHeight - nCoinbaseMaturity;
            if (nFrom >= 1 && nInputs > 1) {
                const CTransaction& txFrom = vBlocks[nFrom - 1].vtx[0];
                for (int nFirst = 0; nFirst < nInputs; nFirst += INPUTS_PER_SPEND) {
                    CTransaction tx;
                    tx.nTime = block.nTime;
                    int64_t nValueIn = 0;
                    for (int n = nFirst; n < std::min(nInputs, nFirst + INPUTS_PER_SPEND); n++) {
                        tx.vin.push_back(CTxIn(txFrom.GetHash(), n));
                        nValueIn += txFrom.vout[n].nValue;
                    }
                    tx.vout.push_back(CTxOut(nValueIn - FIXTURE_TX_FEE, scriptPubKey));
                    for (unsigned int i = 0; i < tx.vin.size(); i++) {
                        if (!SignInput(key, txFrom, tx, i)) {
                            fprintf(stderr, "Error: cannot sign the spends in block %d\n", nHeight);
                            return 1;
                        }
                    }
                    block.vtx.push_back(tx);
                }
            } else if (nFrom >= 1) {
                const CTransaction& txFrom = vBlocks[nFrom - 1].vtx[0];
                CTransaction tx;
                tx.nTime = block.nTime;
                tx.vin.push_back(CTxIn(txFrom.GetHash(), 0));
                const int64_t nHalf = (txFrom.vout[0].nValue - FIXTURE_TX_FEE) / 2;
                tx.vout.push_back(CTxOut(nHalf, scriptPubKey));
                tx.vout.push_back(CTxOut(txFrom.vout[0].nValue - FIXTURE_TX_FEE - nHalf, scriptPubKey));
                if (!SignInput(key, txFrom, tx, 0)) {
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

        SetMockTime(block.nTime + SCRATCH_CLOCK_LAG);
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
    if (mapArgs.count("-wallet") && !WriteWallet(key, mapArgs["-wallet"]))
        return 1;
    LOCK(cs_main);
    printf("height=%d tip=%s\n", nBestHeight, hashBestChain.ToString().c_str());
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // The wallet it writes holds a private key: every file it makes is its owner's only.
    umask(077);
    ParseParameters(argc, argv);
    if (!SelectParamsFromCommandLine() || Params().NetworkID() == CChainParams::MAIN_NETWORK || !mapArgs.count("-out"))
        return Usage();
    const bool fTestNet = Params().NetworkID() == CChainParams::TEST_NETWORK;
    const int64_t nBlocks = GetArg("-blocks", fTestNet ? (int64_t)fixturechain::kPreminedBlocks : (int64_t)-1);
    if (nBlocks < 0 || nBlocks > (fTestNet ? MAX_TESTNET_BLOCKS : 1000000))
        return Usage();
    // Only the regression-test chain spends coinbases; a block stays far below its size limit.
    const int64_t nInputs = GetArg("-inputs", 1);
    if (nInputs < 1 || nInputs > 1000 || (fTestNet && nInputs != 1))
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
        nRet = Run((int)nBlocks, (int)nInputs, mapArgs["-out"]);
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
