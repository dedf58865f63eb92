#include "init.h"

#include "addrdb.h"
#include "addrman.h"
#include "chainparams.h"
#include "db.h"
#include "key.h"
#include "main.h"
#include "msgaddr.h"
#include "msghandler.h"
#include "net.h"
#include "netbase.h"
#include "netlocal.h"
#include "random.h"
#include "rpchttpserver.h"
#include "rpcserver.h"
#include "staker.h"
#include "standard.h"
#include "sync.h"
#include "threading.h"
#include "txdb-leveldb.h"
#include "txvalidation.h"
#include "ui_interface.h"
#include "util.h"
#include "utiltime.h"
#include "version.h"
#include "wallet.h"
#include "walletdb.h"
#include "walletinit.h"

#include <openssl/crypto.h>

#include <boost/filesystem.hpp>
#include <boost/interprocess/sync/file_lock.hpp>
#include <boost/thread/thread.hpp>

#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

void HandleSIGTERM(int)
{
    fRequestShutdown = true;
}

void HandleSIGHUP(int)
{
    fReopenDebugLog = true;
}

namespace {

// What this process has taken on, so that Shutdown undoes only that. Written by
// AppInit2, read by Shutdown, both on the entry's thread.
//
// A process that did not get the data directory's lock shares the directory with a
// running node: it must neither write that node's peers.dat nor delete its pid file.
bool fHaveDataDirLock = false;
// The network started, and with it the periodic peers.dat dump. Before that the address
// manager may not hold the stored peers.dat yet, and writing it would replace the file
// with an empty one.
bool fNetworkStarted = false;
// pwalletMain's file was read (IsWalletLoaded). Shutdown records the best chain only in
// such a wallet: one that did not load may belong to a newer program or be damaged, and
// a "bestblock" for blocks it never saw would make a later start skip them.
bool fWalletLoaded = false;

// The RPC layer's view of the wallet lock (none while no wallet is loaded).
CCriticalSection* WalletLockForRPC()
{
    return pwalletMain ? &pwalletMain->cs_wallet : nullptr;
}

// The help text's line: two blanks, the option form, blanks up to nColumn (at least
// one) and the description.
std::string HelpLine(const std::string& strForm, const std::string& strDescription, size_t nColumn = 25)
{
    std::string strLine = "  " + strForm;
    strLine.append(strLine.size() < nColumn ? nColumn - strLine.size() : 1, ' ');
    return strLine + strDescription + "\n";
}

bool InitSanityCheck()
{
    if (!ECC_InitSanityCheck()) {
        InitError("OpenSSL appears to lack support for elliptic curve cryptography. For more information, visit "
                  "https://www.openssl.org/docs/man3.0/man7/EVP_PKEY-EC.html");
        return false;
    }
    return true;
}

bool Bind(const CService& addr, bool fError)
{
    if (IsLimited(addr))
        return false;
    std::string strError;
    if (!BindListenPort(addr, strError)) {
        if (fError)
            return InitError(strError);
        return false;
    }
    return true;
}

// The boolean option soft-set by an interaction rule, logged only when the rule set it.
void InteractionRule(const char* pszOption, bool fValue, const char* pszWhy)
{
    if (SoftSetBoolArg(pszOption, fValue))
        LogPrintf("AppInit2 : parameter interaction: %s -> setting %s=%d\n", pszWhy, pszOption, fValue ? 1 : 0);
}

// Whether the pid file holds this process's id (the daemon's parent wrote it for us).
bool PidFileNamesThisProcess(const boost::filesystem::path& pathPidFile)
{
    FILE* file = fopen(pathPidFile.string().c_str(), "r");
    if (!file)
        return false;
    int nPid = 0;
    const bool fRead = fscanf(file, "%d", &nPid) == 1;
    fclose(file);
    return fRead && nPid == (int)getpid();
}

} // namespace

std::string HelpMessage()
{
    std::string strUsage = _("Options:") + "\n";
    strUsage += HelpLine("-?", _("This help message"));
    strUsage += HelpLine("-conf=<file>", _("Specify configuration file (default: quarnel.conf)"));
    strUsage += HelpLine("-pid=<file>", _("Specify pid file (default: quarneld.pid)"));
    strUsage += HelpLine("-datadir=<dir>", _("Specify data directory"));
    strUsage += HelpLine("-wallet=<dir>", _("Specify wallet file (within data directory)"));
    strUsage += HelpLine("-dbcache=<n>", _("Set database cache size in megabytes (default: 25)"));
    strUsage += HelpLine("-dblogsize=<n>", _("Set database disk log size in megabytes (default: 100)"));
    strUsage += HelpLine("-timeout=<n>", _("Specify connection timeout in milliseconds (default: 5000)"));
    strUsage += HelpLine("-proxy=<ip:port>", _("Connect through SOCKS5 proxy"));
    strUsage += HelpLine("-tor=<ip:port>", _("Use proxy to reach tor hidden services (default: same as -proxy)"));
    strUsage += HelpLine("-dns", _("Allow DNS lookups for -addnode, -seednode and -connect"));
    strUsage += HelpLine("-port=<port>", _("Listen for connections on <port> (default: 7867 or testnet: 17867)"));
    strUsage += HelpLine("-maxconnections=<n>", _("Maintain at most <n> connections to peers (default: 192)"));
    strUsage += HelpLine("-addnode=<ip>", _("Add a node to connect to and attempt to keep the connection open"));
    strUsage += HelpLine("-connect=<ip>", _("Connect only to the specified node(s)"));
    strUsage += HelpLine("-seednode=<ip>", _("Connect to a node to retrieve peer addresses, and disconnect"));
    strUsage += HelpLine("-externalip=<ip>", _("Specify your own public address"));
    strUsage += HelpLine("-onlynet=<net>", _("Only connect to nodes in network <net> (IPv4, IPv6 or Tor)"));
    strUsage += HelpLine("-discover", _("Discover own IP address (default: 1 when listening and no -externalip)"));
    strUsage += HelpLine("-listen", _("Accept connections from outside (default: 1 if no -proxy or -connect)"));
    strUsage += HelpLine("-bind=<addr>", _("Bind to given address. Use [host]:port notation for IPv6"));
    strUsage += HelpLine("-dnsseed", _("Query for peer addresses via DNS lookup, if low on addresses (default: 1 unless -connect)"));
    strUsage += HelpLine("-forcednsseed", _("Always query for peer addresses via DNS lookup (default: 0)"));
    strUsage += HelpLine("-synctime", _("Sync time with other nodes. Disable if time on your system is precise e.g. syncing with NTP (default: 1)"));
    strUsage += HelpLine("-banscore=<n>", _("Threshold for disconnecting misbehaving peers (default: 100)"));
    strUsage += HelpLine("-bantime=<n>", _("Number of seconds to keep misbehaving peers from reconnecting (default: 86400)"));
    strUsage += HelpLine("-maxreceivebuffer=<n>", _("Maximum per-connection receive buffer, <n>*1000 bytes (default: 5000)"));
    strUsage += HelpLine("-maxsendbuffer=<n>", _("Maximum per-connection send buffer, <n>*1000 bytes (default: 1000)"));
    // Each program states its own default (the desktop program maps the port unless told not to).
    if (fHaveGUI)
        strUsage += HelpLine("-upnp", _("Use UPnP to map the listening port (default: 1 when listening)"));
    else
        strUsage += HelpLine("-upnp", _("Use UPnP to map the listening port (default: 0)"));
    strUsage += HelpLine("-paytxfee=<amt>", _("Fee per KB to add to transactions you send"));
    strUsage += HelpLine("-mininput=<amt>", _("When creating transactions, ignore inputs with value less than this (default: 0)"));
    // Without a window the RPC server always runs, and only then can the program daemonise.
    if (fHaveGUI)
        strUsage += HelpLine("-server", _("Accept command line and JSON-RPC commands"));
    else
        strUsage += HelpLine("-daemon", _("Run in the background as a daemon and accept commands"));
    strUsage += HelpLine("-testnet", _("Use the test network"));
    strUsage += HelpLine("-debug=<category>", _("Output debugging information (default: 0, supplying <category> is optional)"));
    strUsage += _("If <category> is not supplied, output all debugging information.") + "\n";
    strUsage += _("<category> can be:");
    strUsage += " addrman, alert, db, lock, rand, rpc, selectcoins, mempool, net,";
    strUsage += " coinage, coinstake, creation, stakemodifier";
    strUsage += fHaveGUI ? ", qt.\n" : ".\n";
    strUsage += HelpLine("-logtimestamps", _("Prepend debug output with timestamp"));
    strUsage += HelpLine("-shrinkdebugfile", _("Shrink debug.log file on client startup (default: 1 when no -debug)"));
    strUsage += HelpLine("-printtoconsole", _("Send trace/debug info to console instead of debug.log file"));
    strUsage += HelpLine("-regtest", _("Enter regression test mode, which uses a special chain in which blocks can be solved instantly. "
                                       "This is intended for regression testing tools and app development."));
    strUsage += HelpLine("-rpcuser=<user>", _("Username for JSON-RPC connections"));
    strUsage += HelpLine("-rpcpassword=<pw>", _("Password for JSON-RPC connections"));
    strUsage += HelpLine("-rpcport=<port>", _("Listen for JSON-RPC connections on <port> (default: 7866 or testnet: 17866)"));
    strUsage += HelpLine("-rpcallowip=<ip>", _("Allow JSON-RPC connections from specified IP address"));
    // The client options serve quarneld's command-line client mode.
    if (!fHaveGUI) {
        strUsage += HelpLine("-rpcconnect=<ip>", _("Send commands to node running on <ip> (default: 127.0.0.1)"));
        strUsage += HelpLine("-rpcwait", _("Wait for RPC server to start"));
    }
    strUsage += HelpLine("-rpcthreads=<n>", _("Set the number of threads to service RPC calls (default: 4)"));
    strUsage += HelpLine("-blocknotify=<cmd>", _("Execute command when the best block changes (%s in cmd is replaced by block hash)"));
    strUsage += HelpLine("-walletnotify=<cmd>", _("Execute command when a wallet transaction changes (%s in cmd is replaced by TxID)"));
    strUsage += HelpLine("-confchange", _("Require a confirmations for change (default: 0)"));
    strUsage += HelpLine("-alertnotify=<cmd>", _("Execute command when a relevant alert is received (%s in cmd is replaced by message)"));
    strUsage += HelpLine("-upgradewallet", _("Upgrade wallet to latest format"));
    strUsage += HelpLine("-keypool=<n>", _("Set key pool size to <n> (default: 100)"));
    strUsage += HelpLine("-rescan", _("Rescan the block chain for missing wallet transactions"));
    strUsage += HelpLine("-salvagewallet", _("Attempt to recover private keys from a corrupt wallet.dat"));
    strUsage += HelpLine("-checkblocks=<n>", _("How many blocks to check at startup (default: 500, 0 = all)"));
    strUsage += HelpLine("-checklevel=<n>", _("How thorough the block verification is (0-6, default: 1)"));
    strUsage += HelpLine("-par=<n>", strprintf(_("Set the number of script verification threads (1-%d, 0 = one per core, default: 0)"),
                                               MAX_SCRIPTCHECK_THREADS));
    strUsage += HelpLine("-loadblock=<file>", _("Imports blocks from external blk000?.dat file"));
    strUsage += HelpLine("-maxorphanblocksmib=<n>", strprintf(_("Keep at most <n> MiB of unconnectable blocks in memory (default: %u)"),
                                                              (unsigned int)DEFAULT_MAX_ORPHAN_BLOCKS_MIB));
    strUsage += HelpLine("-datacarriersize", strprintf(_("Maximum size of data in data carrier transactions we relay and mine (default: %u)"),
                                                       MAX_OP_RETURN_RELAY));

    strUsage += "\n" + _("Block creation options:") + "\n";
    strUsage += HelpLine("-blockminsize=<n>", _("Set minimum block size in bytes (default: 0)"));
    strUsage += HelpLine("-blockmaxsize=<n>", _("Set maximum block size in bytes (default: 250000)"));

    strUsage += "\n" + _("SSL options: (see the Tovisan Wiki for SSL setup instructions)") + "\n";
    strUsage += HelpLine("-rpcssl", _("Use OpenSSL (https) for JSON-RPC connections"), 43);
    strUsage += HelpLine("-rpcsslcertificatechainfile=<file.cert>", _("Server certificate file (default: server.cert)"), 43);
    strUsage += HelpLine("-rpcsslprivatekeyfile=<file.pem>", _("Server private key (default: server.pem)"), 43);
    strUsage += HelpLine("-rpcsslciphers=<ciphers>",
                         _("Acceptable ciphers (default: TLSv1.2+HIGH:TLSv1+HIGH:!SSLv2:!aNULL:!eNULL:!3DES:@STRENGTH)"), 43);
    return strUsage;
}

bool AppInit2(boost::thread_group& threadGroup)
{
    // ---- Process set-up and the network

    umask(077);

    struct sigaction sa;
    sa.sa_handler = HandleSIGTERM;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    struct sigaction sa_hup;
    sa_hup.sa_handler = HandleSIGHUP;
    sigemptyset(&sa_hup.sa_mask);
    sa_hup.sa_flags = 0;
    sigaction(SIGHUP, &sa_hup, nullptr);

    nNodeLifespan = GetArg("-addrlifespan", 7);
    fUseFastIndex = GetBoolArg("-fastindex", true);
    nMinerSleep = (unsigned int)GetArg("-minersleep", 500);
    nDerivationMethodIndex = 0;

    if (!SelectParamsFromCommandLine())
        return InitError("Invalid combination of -testnet and -regtest.");

    // ---- Parameter interaction: each rule changes only what the user left unset

    if (mapArgs.count("-bind"))
        InteractionRule("-listen", true, "-bind set");

    if (mapArgs.count("-connect") && mapMultiArgs["-connect"].size() > 0) {
        // Only the named peers: no seeding, and no one connects to us.
        InteractionRule("-dnsseed", false, "-connect set");
        InteractionRule("-listen", false, "-connect set");
    }

    if (mapArgs.count("-proxy")) {
        // A proxy user does not want to be reachable or to give away their address.
        InteractionRule("-listen", false, "-proxy set");
        InteractionRule("-discover", false, "-proxy set");
    }

    if (!GetBoolArg("-listen", true)) {
        InteractionRule("-upnp", false, "-listen=0");
        InteractionRule("-discover", false, "-listen=0");
    }

#ifdef USE_UPNP
    // The desktop program maps its listening port unless told otherwise (a node that does
    // not listen was told above); the headless program only with -upnp.
    if (fHaveGUI)
        SoftSetBoolArg("-upnp", true);
#endif

    if (mapArgs.count("-externalip"))
        InteractionRule("-discover", false, "-externalip set");

    if (GetBoolArg("-salvagewallet", false))
        InteractionRule("-rescan", true, "-salvagewallet=1");

    // ---- Settings read from options

    fDebug = !mapMultiArgs["-debug"].empty();
    {
        const std::vector<std::string>& vDebug = mapMultiArgs["-debug"];
        if (GetBoolArg("-nodebug", false) || std::find(vDebug.begin(), vDebug.end(), std::string("0")) != vDebug.end())
            fDebug = false;
    }

    if (GetBoolArg("-debugnet", false))
        InitWarning(_("Warning: Deprecated argument -debugnet ignored, use -debug=net"));
    if (mapArgs.count("-socks"))
        return InitError(_("Error: Unsupported argument -socks found. Setting SOCKS version isn't possible anymore, only SOCKS5 proxies are supported."));

    if (fDaemon)
        fServer = true;
    else
        fServer = GetBoolArg("-server", false);
    // Without a window the RPC server is the only way to control the node.
    if (!fHaveGUI)
        fServer = true;

    fPrintToConsole = GetBoolArg("-printtoconsole", false);
    fLogTimestamps = GetBoolArg("-logtimestamps", false);
    const bool fDisableWallet = GetBoolArg("-disablewallet", false);

    if (mapArgs.count("-timeout")) {
        const int nNewTimeout = (int)GetArg("-timeout", (int64_t)5000);
        if (nNewTimeout > 0 && nNewTimeout < 600000)
            nConnectTimeout = nNewTimeout;
    }

    if (mapArgs.count("-paytxfee")) {
        if (!ParseMoney(mapArgs["-paytxfee"], nTransactionFee))
            return InitError(strprintf(_("Invalid amount for -paytxfee=<amount>: '%s'"), mapArgs["-paytxfee"]));
        if (nTransactionFee > 0.25 * COIN)
            InitWarning(_("Warning: -paytxfee is set very high! This is the transaction fee you will pay if you send a transaction."));
    }

    fConfChange = GetBoolArg("-confchange", false);
    if (mapArgs.count("-mininput")) {
        if (!ParseMoney(mapArgs["-mininput"], nMinimumInputValue))
            return InitError(strprintf(_("Invalid amount for -mininput=<amount>: '%s'"), mapArgs["-mininput"]));
    }

    nMaxDatacarrierBytes = (unsigned int)GetArg("-datacarriersize", (int64_t)nMaxDatacarrierBytes);
    const int nScriptCheckThreads = ScriptCheckThreadsFromOption(GetArg("-par", 0));

    // ---- Sanity check, the wallet file name and the data directory's lock

    if (!InitSanityCheck())
        return InitError(_("Initialization sanity check failed. Quarnel is shutting down."));

    const std::string strDataDir = GetDataDir().string();
    const std::string strWalletFileName = GetArg("-wallet", "wallet.dat");
    {
        // Only a bare file name: a directory part or a trailing separator would put the
        // wallet outside the data directory.
        const boost::filesystem::path pathWallet(strWalletFileName);
        if (strWalletFileName != pathWallet.filename().stem().string() + pathWallet.filename().extension().string())
            return InitError(strprintf(_("Wallet %s resides outside data directory %s."), strWalletFileName, strDataDir));
    }

    const boost::filesystem::path pathLockFile = GetDataDir() / ".lock";
    FILE* fileLock = fopen(pathLockFile.string().c_str(), "a");
    if (fileLock)
        fclose(fileLock);
    // Kept for the life of the process: closing it would give the lock away.
    static boost::interprocess::file_lock lock(pathLockFile.string().c_str());
    if (!lock.try_lock())
        return InitError(strprintf(_("Cannot obtain a lock on data directory %s. Quarnel is probably already running."), strDataDir));
    fHaveDataDirLock = true;

    if (GetBoolArg("-shrinkdebugfile", !fDebug))
        ShrinkDebugFile();
    LogPrintf("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
    LogPrintf("Quarnel version %s (%s)\n", FormatFullVersion(), CLIENT_DATE);
    LogPrintf("Using OpenSSL version %s\n", OpenSSL_version(OPENSSL_VERSION));
    if (!fLogTimestamps)
        LogPrintf("Startup time: %s\n", DateTimeStrFormat("%x %H:%M:%S", GetTime()));
    LogPrintf("Default data directory %s\n", GetDefaultDataDir().string());
    LogPrintf("Used data directory %s\n", strDataDir);

    if (fDaemon) {
        fprintf(stdout, "Quarnel server starting\n");
        // Standard output of a daemon is often a pipe or a file, where it would otherwise
        // wait in the buffer until the process exits.
        fflush(stdout);
    }

    // It shows its own error.
    if (!fDisableWallet && !VerifyWalletDatabase(strDataDir, strWalletFileName))
        return false;

    // ---- Network settings

    RegisterNodeSignals(GetNodeSignals());

    if (mapArgs.count("-onlynet")) {
        std::set<enum Network> nets;
        for (const std::string& strNet : mapMultiArgs["-onlynet"]) {
            const enum Network net = ParseNetwork(strNet);
            if (net == NETWORK_UNROUTABLE)
                return InitError(strprintf(_("Unknown network specified in -onlynet: '%s'"), strNet));
            nets.insert(net);
        }
        for (int n = 0; n < NET_MAX; n++) {
            const enum Network net = (enum Network)n;
            if (!nets.count(net))
                SetLimited(net);
        }
    }

    CService addrProxy;
    bool fProxy = false;
    if (mapArgs.count("-proxy")) {
        addrProxy = CService(mapArgs["-proxy"], 9050);
        if (!addrProxy.IsValid())
            return InitError(strprintf(_("Invalid -proxy address: '%s'"), mapArgs["-proxy"]));
        if (!IsLimited(NETWORK_IPV4))
            SetProxy(NETWORK_IPV4, addrProxy);
        if (!IsLimited(NETWORK_IPV6))
            SetProxy(NETWORK_IPV6, addrProxy);
        SetNameProxy(addrProxy);
        fProxy = true;
    }

    // -tor can override the onion proxy of -proxy; -tor=0 means no onion proxy at all.
    if (!(mapArgs.count("-tor") && mapArgs["-tor"] == "0") && (fProxy || mapArgs.count("-tor"))) {
        CService addrOnion;
        if (!mapArgs.count("-tor"))
            addrOnion = addrProxy;
        else
            addrOnion = CService(mapArgs["-tor"], 9050);
        if (!addrOnion.IsValid())
            return InitError(strprintf(_("Invalid -tor address: '%s'"), mapArgs["-tor"]));
        SetProxy(NETWORK_TOR, addrOnion);
        SetReachable(NETWORK_TOR);
    }

    fNoListen = !GetBoolArg("-listen", true);
    fDiscover = GetBoolArg("-discover", true);
    fNameLookup = GetBoolArg("-dns", true);

    bool fBound = false;
    if (!fNoListen) {
        if (mapArgs.count("-bind")) {
            for (const std::string& strBind : mapMultiArgs["-bind"]) {
                CService addrBind;
                if (!Lookup(strBind.c_str(), addrBind, GetListenPort(), false))
                    return InitError(strprintf(_("Cannot resolve -bind address: '%s'"), strBind));
                fBound |= Bind(addrBind, true);
            }
        } else {
            struct in_addr inaddr_any;
            inaddr_any.s_addr = INADDR_ANY;
            if (!IsLimited(NETWORK_IPV6))
                fBound |= Bind(CService(in6addr_any, GetListenPort()), false);
            // Reported only when nothing is bound yet: where IPv6 already took the port
            // for both families, the IPv4 attempt fails harmlessly.
            if (!IsLimited(NETWORK_IPV4))
                fBound |= Bind(CService(inaddr_any, GetListenPort()), !fBound);
        }
        if (!fBound)
            return InitError(_("Failed to listen on any port. Use -listen=0 if you want this."));
    }

    if (mapArgs.count("-externalip")) {
        for (const std::string& strAddr : mapMultiArgs["-externalip"]) {
            const CService addrLocal(strAddr, GetListenPort(), fNameLookup);
            if (!addrLocal.IsValid())
                return InitError(strprintf(_("Cannot resolve -externalip address: '%s'"), strAddr));
            AddLocal(addrLocal, ADDR_SCORE_MANUAL);
        }
    }

    if (mapArgs.count("-reservebalance")) {
        if (!ParseMoney(mapArgs["-reservebalance"], nReserveBalance))
            return InitError(_("Invalid amount for -reservebalance=<amount>"));
    }

    for (const std::string& strDest : mapMultiArgs["-seednode"])
        AddOneShot(strDest);

    // ---- The block index

    if (GetBoolArg("-loadblockindextest", false)) {
        LOCK(cs_main);
        CTxDB txdb("r");
        LoadBlockTree(txdb);
        PrintBlockTree();
        return false;
    }

    // Before the first block can be connected: the index's own repair may connect some.
    LogPrintf("Using %d threads for script verification\n", nScriptCheckThreads);
    StartScriptCheckThreads(nScriptCheckThreads);

    uiInterface.InitMessage(_("Loading block index..."));
    int64_t nStart = GetTimeMillis();
    if (!LoadBlockIndex())
        return InitError(_("Error loading block database"));
    // A signal during a long load: stop before anything else starts.
    if (fRequestShutdown) {
        LogPrintf("Shutdown requested. Exiting.\n");
        return false;
    }
    LogPrintf(" block index %15dms\n", GetTimeMillis() - nStart);

    if (GetBoolArg("-printblockindex", false) || GetBoolArg("-printblocktree", false)) {
        PrintBlockTree();
        return false;
    }

    if (mapArgs.count("-printblock")) {
        const std::string strMatch = mapArgs["-printblock"];
        int nFound = 0;
        LOCK(cs_main);
        for (const std::pair<const uint256, CBlockIndex*>& item : mapBlockIndex) {
            const uint256 hash = item.first;
            if (hash.ToString().compare(0, strMatch.size(), strMatch) == 0) {
                CBlockIndex* pindex = item.second;
                CBlock block;
                ReadBlockFromDisk(block, pindex);
                block.BuildMerkleTree();
                LogPrintf("%s\n", block.ToString());
                nFound++;
            }
        }
        if (nFound == 0)
            LogPrintf("No blocks matching %s were found\n", strMatch);
        return false;
    }

    // ---- The wallet

    // Wallet errors collected while loading; shown together after peers.dat and the disk
    // space check.
    std::string strErrors;
    if (fDisableWallet) {
        LogPrintf("Wallet disabled!\n");
    } else {
        const WalletLoadStatus nLoadStatus = LoadWalletAtStartup(strWalletFileName, strErrors);
        if (nLoadStatus == WALLET_LOAD_NEED_REWRITE)
            return false;
        fWalletLoaded = IsWalletLoaded(nLoadStatus);
        SetRPCWalletLock(&WalletLockForRPC);

        // A wallet that did not load is not rescanned: start-up stops on its errors.
        CBlockIndex* pindexRescan = nullptr;
        int nBestHeightNow = 0;
        bool fRescan = false;
        if (fWalletLoaded) {
            LOCK(cs_main);
            pindexRescan = WalletRescanStart(*pwalletMain);
            fRescan = pindexBest && pindexRescan && pindexBest != pindexRescan &&
                      pindexBest->nHeight > pindexRescan->nHeight;
            nBestHeightNow = pindexBest ? pindexBest->nHeight : 0;
        }
        if (fRescan) {
            uiInterface.InitMessage(_("Rescanning..."));
            LogPrintf("Rescanning last %i blocks (from block %i)...\n", nBestHeightNow - pindexRescan->nHeight,
                      pindexRescan->nHeight);
            nStart = GetTimeMillis();
            int nUnreadBlocks = 0;
            pwalletMain->ScanForWalletTransactions(pindexRescan, /*fUpdate=*/true, nUnreadBlocks);
            LogPrintf(" rescan      %15dms\n", GetTimeMillis() - nStart);
            // Never shown as a complete rescan: the user learns that payments may be
            // missing and can rescan again once the block files are repaired.
            if (nUnreadBlocks > 0)
                InitWarning(strprintf(_("Warning: %d blocks could not be read while rescanning the wallet; "
                                        "transactions in them may be missing. Restart with -rescan once the "
                                        "block files are repaired."),
                                      nUnreadBlocks));
            {
                LOCK(cs_main);
                pwalletMain->SetBestChain(CBlockLocator(pindexBest));
            }
            nWalletDBUpdated++;
        }
        // A salvaged file may hold outdated records; the rescan above has put the chain's
        // transactions in, and the chain now says what is spent.
        if (fWalletLoaded && !strWalletSalvageBackup.empty())
            RepairSalvagedWallet(*pwalletMain);
    }

    // ---- Threads and files

    std::vector<boost::filesystem::path> vImportFiles;
    for (const std::string& strFile : mapMultiArgs["-loadblock"])
        vImportFiles.push_back(strFile);
    threadGroup.create_thread([vImportFiles] { ThreadImport(vImportFiles); });

    uiInterface.InitMessage(_("Loading addresses..."));
    nStart = GetTimeMillis();
    {
        CAddrDB adb;
        if (!adb.Read(addrman))
            LogPrintf("Invalid or missing peers.dat; recreating\n");
    }
    LogPrintf("Loaded %i addresses from peers.dat  %dms\n", addrman.size(), GetTimeMillis() - nStart);

    // It shows its own message and requests the shutdown.
    if (!CheckDiskSpace())
        return false;

    if (!strErrors.empty())
        return InitError(strErrors);

    RandAddSeedPerfmon();

    {
        LOCK(cs_main);
        LogPrintf("mapBlockIndex.size() = %u\n", mapBlockIndex.size());
        LogPrintf("nBestHeight = %d\n", nBestHeight);
    }
    {
        size_t nKeyPool = 0, nWallet = 0, nAddressBook = 0;
        if (pwalletMain) {
            LOCK(pwalletMain->cs_wallet);
            nKeyPool = pwalletMain->setKeyPool.size();
            nWallet = pwalletMain->mapWallet.size();
            nAddressBook = pwalletMain->mapAddressBook.size();
        }
        LogPrintf("setKeyPool.size() = %u\n", nKeyPool);
        LogPrintf("mapWallet.size() = %u\n", nWallet);
        LogPrintf("mapAddressBook.size() = %u\n", nAddressBook);
    }

    StartNode(threadGroup);
    fNetworkStarted = true;
    InitRPCMining();
    const bool fRPCFailed = fServer && !StartRPCThreads();

    if (!GetBoolArg("-staking", true)) {
        LogPrintf("Staking disabled\n");
    } else if (pwalletMain) {
        CWallet* pwalletStaking = pwalletMain;
        threadGroup.create_thread([pwalletStaking] { TraceThread("miner", [pwalletStaking] { ThreadStakeMiner(pwalletStaking); }); });
    }

    uiInterface.InitMessage(_("Done loading"));
    if (pwalletMain) {
        pwalletMain->ReacceptWalletTransactions();
        threadGroup.create_thread([strWalletFileName] { ThreadFlushWalletDB(strWalletFileName); });
    }

    // Everything runs now. A stop asked for meanwhile (a signal, the "stop" command, low
    // disk space) is an ordinary stop, which the caller's wait sees at once; only an RPC
    // server that could not start makes start-up fail.
    return !fRPCFailed;
}

void Shutdown()
{
    LogPrintf("Shutdown : In progress...\n");
    static CCriticalSection cs_Shutdown;
    TRY_LOCK(cs_Shutdown, lockShutdown);
    if (!lockShutdown)
        return;

    RenameThread("quarnel-shutoff");
    mempool.AddTransactionsUpdated(1);
    StopRPCThreads();
    ShutdownRPCMining();
    if (pwalletMain)
        bitdb.Flush(false);
    if (fNetworkStarted) {
        StopNode();
        // Stopping the network bumps the pool's change counter as a new transaction would,
        // so that whatever watches it for a fresh template stops waiting. It belongs to
        // the network's stop, but the network layer knows no memory pool.
        mempool.AddTransactionsUpdated(1);
    }
    UnregisterNodeSignals(GetNodeSignals());
    // Nothing connects blocks any more: the import, message and RPC threads have ended.
    StopScriptCheckThreads();
    {
        LOCK(cs_main);
        if (pwalletMain && fWalletLoaded)
            pwalletMain->SetBestChain(CBlockLocator(pindexBest));
    }
    if (pwalletMain)
        bitdb.Flush(true);
    if (fHaveDataDirLock || PidFileNamesThisProcess(GetPidFile())) {
        boost::system::error_code ec;
        boost::filesystem::remove(GetPidFile(), ec);
    }
    UnregisterAllWallets();
    delete pwalletMain;
    pwalletMain = nullptr;
    LogPrintf("Shutdown : done\n");
}
