// Spending: the wallet's spendable outputs, coin selection under its confirmation
// policies and the user's coin choice, creating and signing payments with change and a
// fee that covers their size, the quick send that sweeps outputs into one payment,
// committing a payment to the wallet, the memory pool and the peers, and the two
// one-call sends with their texts for the user.
#include "wallet.h"

#include "base58.h"
#include "coincontrol.h"
#include "main.h"
#include "random.h"
#include "sign.h"
#include "txdb-leveldb.h"
#include "ui_interface.h"
#include "util.h"
#include "utilstrencodings.h"

#include <algorithm>
#include <memory>

//
// Spendable outputs and coin selection
//

void CWallet::AvailableCoins(std::vector<COutput>& vCoins, bool fOnlyConfirmed, const CCoinControl* coinControl) const
{
    vCoins.clear();
    LOCK2(cs_main, cs_wallet);
    for (const auto& item : mapWallet) {
        const CWalletTx* pcoin = &item.second;
        if (!IsFinalTx(*pcoin))
            continue;
        // A transaction whose outputs are all spent offers nothing, trusted or not.
        bool fAnyUnspent = false;
        for (unsigned int i = 0; i < pcoin->vout.size() && !fAnyUnspent; i++)
            fAnyUnspent = !pcoin->IsSpent(i);
        if (!fAnyUnspent)
            continue;
        if (fOnlyConfirmed && !pcoin->IsTrusted())
            continue;
        if (pcoin->IsCoinBase() && pcoin->GetBlocksToMaturity() > 0)
            continue;
        if (pcoin->IsCoinStake() && pcoin->GetBlocksToMaturity() > 0)
            continue;
        const int nDepth = pcoin->GetDepthInMainChain();
        if (nDepth < 0)
            continue;
        for (unsigned int i = 0; i < pcoin->vout.size(); i++) {
            const CTxOut& txout = pcoin->vout[i];
            if (pcoin->IsSpent(i) || !::IsMine(*this, txout.scriptPubKey) || txout.nValue < nMinimumInputValue)
                continue;
            if (coinControl && coinControl->HasChosen() && !coinControl->IsChosen(item.first, i))
                continue;
            vCoins.push_back(COutput(pcoin, (int)i, nDepth));
        }
    }
}

bool CWallet::SelectCoinsMinConf(int64_t nTargetValue, unsigned int nSpendTime, int nConfMine, int nConfTheirs,
                                 std::vector<COutput> vCoins, CSelectedCoinSet& setCoinsRet, int64_t& nValueRet) const
{
    AssertLockHeld(cs_main);
    AssertLockHeld(cs_wallet);
    return SelectCoinsFromOutputs(
        nTargetValue, nSpendTime, nConfMine, nConfTheirs, std::move(vCoins),
        [](const CWalletTx& wtx) { return wtx.SpendsFromWallet(); }, setCoinsRet, nValueRet);
}

bool CWallet::SelectCoins(int64_t nTargetValue, unsigned int nSpendTime, CSelectedCoinSet& setCoinsRet,
                          int64_t& nValueRet, const CCoinControl* coinControl) const
{
    // The outputs point into mapWallet: the caller keeps both locks until it is done.
    AssertLockHeld(cs_main);
    AssertLockHeld(cs_wallet);
    std::vector<COutput> vCoins;
    AvailableCoins(vCoins, true, coinControl);

    // The user's choice is spent whole, whatever its age.
    if (coinControl && coinControl->HasChosen()) {
        for (const COutput& out : vCoins) {
            nValueRet += out.ptxWallet->vout[out.nOutIndex].nValue;
            setCoinsRet.insert(CSelectedCoin(out.ptxWallet, (unsigned int)out.nOutIndex));
        }
        return nValueRet >= nTargetValue;
    }

    // Well-confirmed coins first; own change (spending from the wallet) is trusted sooner.
    return SelectCoinsMinConf(nTargetValue, nSpendTime, 1, 10, vCoins, setCoinsRet, nValueRet) ||
           SelectCoinsMinConf(nTargetValue, nSpendTime, 1, 1, vCoins, setCoinsRet, nValueRet) ||
           SelectCoinsMinConf(nTargetValue, nSpendTime, 0, 1, vCoins, setCoinsRet, nValueRet);
}

//
// Creating transactions
//

bool CWallet::CreateTransaction(const std::vector<std::pair<CScript, int64_t>>& vecSend, CWalletTx& wtxNew,
                                CReserveKey& reservekey, int64_t& nFeeRet, const CCoinControl* coinControl)
{
    int64_t nValue = 0;
    for (const auto& send : vecSend) {
        // A negative amount would take value from the other outputs; sums beyond all
        // money could not even be added up.
        if (!MoneyRange(send.second) || !MoneyRange(nValue + send.second))
            return false;
        nValue += send.second;
    }
    if (vecSend.empty())
        return false;

    wtxNew.BindToWallet(this);

    LOCK2(cs_main, cs_wallet);

    // A lock time a little below the tip: the payment cannot enter a block earlier, and
    // now and then further back, so that it does not mark this wallet's transactions.
    if (!IsInitialBlockDownload())
        wtxNew.nLockTime = (uint32_t)std::max(0, nBestHeight - 10);
    if (GetRandInt(10) == 0)
        wtxNew.nLockTime = (uint32_t)std::max(0, (int)wtxNew.nLockTime - GetRandInt(100));

    CTxDB txdb("r");
    nFeeRet = nTransactionFee;
    while (true) {
        wtxNew.vin.clear();
        wtxNew.vout.clear();
        wtxNew.fFromThisWallet = true;
        const int64_t nTotalValue = nValue + nFeeRet;

        for (const auto& send : vecSend)
            wtxNew.vout.push_back(CTxOut(send.second, send.first));

        CSelectedCoinSet setCoins;
        int64_t nValueIn = 0;
        if (!SelectCoins(nTotalValue, wtxNew.nTime, setCoins, nValueIn, coinControl))
            return false;

        const int64_t nChange = nValueIn - nValue - nFeeRet;
        if (nChange > 0) {
            CScript scriptChange;
            if (coinControl && !std::holds_alternative<CNoDestination>(coinControl->destCustomChange)) {
                scriptChange.SetDestination(coinControl->destCustomChange);
            } else {
                CPubKey vchPubKey;
                if (!reservekey.GetReservedKey(vchPubKey))
                    return false;
                scriptChange.SetDestination(vchPubKey.GetID());
            }
            // Anywhere among the payments, so that it cannot be told by its place.
            const int nPosition = GetRandInt((int)wtxNew.vout.size() + 1);
            wtxNew.vout.insert(wtxNew.vout.begin() + nPosition, CTxOut(nChange, scriptChange));
        } else {
            reservekey.ReturnKey();
        }

        for (const CSelectedCoin& coin : setCoins)
            wtxNew.vin.push_back(CTxIn(coin.first->GetHash(), coin.second, CScript(), 0xFFFFFFFE));

        unsigned int nIn = 0;
        for (const CSelectedCoin& coin : setCoins)
            if (!SignSignature(*this, *coin.first, wtxNew, nIn++))
                return false;

        const unsigned int nBytes = ::GetSerializeSize(*(const CTransaction*)&wtxNew, STREAM_NETWORK, PROTOCOL_VERSION);
        if (nBytes > MAX_STANDARD_TX_SIZE)
            return false;

        const int64_t nPayFee = nTransactionFee * (1 + (int64_t)nBytes / 1000);
        const int64_t nMinFee = GetMinFee(wtxNew, 1, GMF_SEND, nBytes);
        const int64_t nFeeNeeded = std::max(nPayFee, nMinFee);
        if (nFeeRet < nFeeNeeded) {
            // Another round: more fee may need more or other coins.
            nFeeRet = nFeeNeeded;
            continue;
        }

        wtxNew.AddSupportingTransactions(txdb);
        wtxNew.fReceivedAtTxTime = true;
        return true;
    }
}

bool CWallet::CreateTransaction(const CScript& scriptPubKey, int64_t nValue, CWalletTx& wtxNew,
                                CReserveKey& reservekey, int64_t& nFeeRet, const CCoinControl* coinControl)
{
    std::vector<std::pair<CScript, int64_t>> vecSend;
    vecSend.push_back(std::make_pair(scriptPubKey, nValue));
    return CreateTransaction(vecSend, wtxNew, reservekey, nFeeRet, coinControl);
}

bool CWallet::CreateQuickTransaction(const std::string& strAddress, int64_t nValue,
                                     const std::vector<std::pair<CScript, int64_t>>& /*vecSend*/, CWalletTx& wtxNew,
                                     CReserveKey& /*reservekey*/, int64_t& nFeeRequired, int64_t& nValueSent,
                                     const CCoinControl* coinControl)
{
    LOCK2(cs_main, cs_wallet);
    CTxDB txdb("r");
    nTransactionFee = 10000;
    nFeeRequired = 10000;

    std::vector<COutput> vCoins;
    AvailableCoins(vCoins, true, coinControl);
    LogPrintf("CreateQuickTransaction,1.1 vCoins.size = %i\n", vCoins.size());

    CSelectedCoinSet setCoins;
    int64_t nValueChosen = 0;
    for (const COutput& out : vCoins) {
        const int64_t n = out.ptxWallet->vout[out.nOutIndex].nValue;
        if (nValueChosen + n > nValue)
            continue;
        nValueChosen += n;
        setCoins.insert(CSelectedCoin(out.ptxWallet, (unsigned int)out.nOutIndex));
    }
    LogPrintf("CreateQuickTransaction,1.2 setCoinsRet:needTX = %i ,nValueRet = %i, nValue = %i\n", setCoins.size(),
              nValueChosen, nValueChosen);
    if (setCoins.empty())
        return false;

    // Inputs up to a size estimate of 8000 bytes: 148 per input, 226 for the rest.
    int64_t nValueIn = 0;
    unsigned int nSizeEstimate = 0;
    std::vector<CSelectedCoin> vSpent;
    for (const CSelectedCoin& coin : setCoins) {
        nSizeEstimate = 148 * (unsigned int)vSpent.size() + 226;
        if (nSizeEstimate > 8000)
            break;
        if (vSpent.empty()) {
            wtxNew.BindToWallet(this);
            wtxNew.nLockTime = LOCKTIME_THRESHOLD;
            wtxNew.vin.clear();
            wtxNew.vout.clear();
            wtxNew.fFromThisWallet = true;
        }
        wtxNew.vin.push_back(CTxIn(coin.first->GetHash(), coin.second, CScript(), 0xFFFFFFFE));
        nValueIn += coin.first->vout[coin.second].nValue;
        vSpent.push_back(coin);
    }

    CTovisanAddress address(strAddress);
    if (!address.IsValid())
        return false;
    CScript scriptPubKey;
    scriptPubKey.SetDestination(address.Get());

    nFeeRequired = (nSizeEstimate / 1000 + 1) * nTransactionFee;
    nValueSent = nValueIn - nFeeRequired;
    if (nValueSent <= 0)
        return false;
    wtxNew.vout.push_back(CTxOut(nValueSent, scriptPubKey));
    LogPrintf("CreateQuickTransaction,1.3 vecSendOut:txVin = %i, txValue = %i, nFeeRet = %i, nTransactionFee = %i, "
              "txSize = %i\n",
              nValueIn, nValueSent, nFeeRequired, nTransactionFee, nSizeEstimate);

    for (unsigned int nIn = 0; nIn < vSpent.size(); nIn++) {
        if (!SignSignature(*this, *vSpent[nIn].first, wtxNew, nIn)) {
            LogPrintf("CreateQuickTransaction,1.4 SignSignature error nSignIn = %i ,iVin = %i\n", nIn + 1,
                      wtxNew.vin.size());
            return false;
        }
    }

    const unsigned int nBytes = ::GetSerializeSize(*(const CTransaction*)&wtxNew, STREAM_NETWORK, PROTOCOL_VERSION);
    if (nBytes > MAX_STANDARD_TX_SIZE) {
        LogPrintf("CreateQuickTransaction,1.5 TX_SIZE error nBytes = %i\n", nBytes);
        return false;
    }
    LogPrintf("CreateQuickTransaction,1.5 TX_SIZE nBytes = %i\n", nBytes);
    wtxNew.AddSupportingTransactions(txdb);
    wtxNew.fReceivedAtTxTime = true;
    return true;
}

//
// Committing and sending
//

namespace {

// Gives the payees the labels that are new or differ from the book, in payment order,
// writing each through pwalletdb when there is one; vChanged receives what was set. False
// when a write failed (the map holds the changes until RestoreLabels). The caller holds
// cs_wallet.
bool SetPaymentLabels(CWallet& wallet, CWalletDB* pwalletdb, const CWallet::PaymentLabels& vLabels,
                      std::vector<CWallet::LabelChange>& vChanged)
{
    for (const auto& label : vLabels) {
        std::map<CTxDestination, std::string>::iterator mi = wallet.mapAddressBook.find(label.first);
        const bool fExisted = mi != wallet.mapAddressBook.end();
        if (fExisted && mi->second == label.second)
            continue;
        vChanged.push_back(CWallet::LabelChange{label.first, label.second, fExisted, fExisted ? mi->second : ""});
        wallet.mapAddressBook[label.first] = label.second;
        if (pwalletdb && !pwalletdb->WriteName(CTovisanAddress(label.first).ToString(), label.second))
            return false;
    }
    return true;
}

// The book in memory as before vChanged, the last change undone first. The caller holds
// cs_wallet.
void RestoreLabels(CWallet& wallet, const std::vector<CWallet::LabelChange>& vChanged)
{
    for (auto it = vChanged.rbegin(); it != vChanged.rend(); ++it) {
        if (it->fExisted)
            wallet.mapAddressBook[it->dest] = it->strBefore;
        else
            wallet.mapAddressBook.erase(it->dest);
    }
}

} // namespace

bool CWallet::RecordPayment(CWalletTx& wtxNew, CReserveKey& reservekey, std::string& strError,
                            const PaymentLabels& vLabels, std::vector<LabelChange>* pvChanged)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(cs_wallet);
    const uint256 hash = wtxNew.GetHash();
    std::vector<LabelChange> vChanged;

    if (!fHasFile) {
        // Nothing to write: the steps alone.
        SetPaymentLabels(*this, nullptr, vLabels, vChanged);
        if (pvChanged)
            pvChanged->swap(vChanged);
        reservekey.KeepKey();
        AddToWallet(wtxNew);
        for (const CTxIn& txin : wtxNew.vin) {
            std::map<uint256, CWalletTx>::iterator mi = mapWallet.find(txin.prevout.hash);
            if (mi == mapWallet.end())
                continue;
            mi->second.BindToWallet(this);
            mi->second.MarkSpent(txin.prevout.n);
            NotifyTransactionChanged(this, mi->first, CT_UPDATED);
        }
        return true;
    }

    // Everything the records below change in memory, to be put back when the file does
    // not take them.
    const bool fExisted = mapWallet.count(hash) != 0;
    const CWalletTx wtxBefore = fExisted ? mapWallet[hash] : CWalletTx();
    std::map<uint256, CWalletTx> mapSpentBefore;
    for (const CTxIn& txin : wtxNew.vin) {
        std::map<uint256, CWalletTx>::const_iterator mi = mapWallet.find(txin.prevout.hash);
        if (mi != mapWallet.end())
            mapSpentBefore.insert(*mi);
    }
    const int64_t nOrderPosBefore = nNextOrderPos;
    const int64_t nChangeIndex = reservekey.GetPoolIndex();

    // Berkeley DB may break a deadlock with another writer by failing this transaction:
    // then it runs again.
    for (int nTry = 1;; nTry++) {
        int nError = 0;
        bool fCommitted = false;
        try {
            CWalletDB walletdb(strFileName);
            BatchScope batch(*this, walletdb);
            bool fOk = batch.Open();
            if (fOk && nChangeIndex != -1)
                fOk = walletdb.ErasePool(nChangeIndex);
            fOk = fOk && AddToWallet(wtxNew);
            for (const CTxIn& txin : wtxNew.vin) {
                if (!fOk)
                    break;
                // Creation took every input from the wallet.
                std::map<uint256, CWalletTx>::iterator mi = mapWallet.find(txin.prevout.hash);
                if (mi == mapWallet.end())
                    continue;
                CWalletTx& coin = mi->second;
                coin.BindToWallet(this);
                // Recording the payment marked (and wrote) most already.
                if (!coin.IsSpent(txin.prevout.n)) {
                    coin.MarkSpent(txin.prevout.n);
                    fOk = coin.WriteToDisk();
                }
                NotifyTxChanged(coin.GetHash(), CT_UPDATED);
            }
            // The payees' labels with the payment: one commit, and a file that holds
            // either both or neither.
            fOk = fOk && SetPaymentLabels(*this, &walletdb, vLabels, vChanged);
            if (fOk && batch.Commit()) {
                fCommitted = true;
                batch.RunDeferred();
            } else {
                nError = walletdb.GetLastError();
                batch.Abort();
            }
        } catch (const std::exception& e) {
            // The file cannot be opened.
            LogPrintf("CommitTransaction() : %s\n", e.what());
            strError = e.what();
        }
        if (fCommitted) {
            if (nChangeIndex != -1) {
                reservekey.KeptInFile();
                LogPrintf("keypool keep %d\n", nChangeIndex);
            }
            if (pvChanged)
                pvChanged->swap(vChanged);
            return true;
        }

        // Nothing of it is in the file: nothing of it stays in memory either.
        RestoreLabels(*this, vChanged);
        vChanged.clear();
        InvalidateTrust();
        if (fExisted)
            mapWallet[hash] = wtxBefore;
        else
            mapWallet.erase(hash);
        for (const auto& item : mapSpentBefore) {
            CWalletTx& coin = mapWallet[item.first];
            coin = item.second;
            coin.BindToWallet(this);
        }
        nNextOrderPos = nOrderPosBefore;
        SyncOrderedTx(true);

        if (nError == DB_LOCK_DEADLOCK && nTry < 5)
            continue;
        if (strError.empty())
            strError = nError ? DbErrorText(nError) : std::string("the database transaction could not begin");
        return false;
    }
}

bool CWallet::CommitTransaction(CWalletTx& wtxNew, CReserveKey& reservekey, std::string* pstrError,
                                const PaymentLabels* pvLabels)
{
    std::vector<LabelChange> vLabelsSet;
    {
        LOCK(cs_main);
        {
            LOCK(cs_wallet);
            LogPrintf("CommitTransaction:%s\n", wtxNew.ToString());
            std::string strError;
            if (!RecordPayment(wtxNew, reservekey, strError, pvLabels ? *pvLabels : PaymentLabels(), &vLabelsSet)) {
                // Not recorded, so not sent: a payment the wallet does not know of would
                // leave its coins free to be spent twice.
                LogPrintf("CommitTransaction() : the payment could not be recorded in %s: %s\n", strFileName, strError);
                if (pstrError)
                    *pstrError = strError;
                return false;
            }
            mapTxRequests[wtxNew.GetHash()] = 0;
        }

        // Not under cs_wallet: the pool hands the payment to every registered wallet,
        // each under its own lock, and two wallets sending would take each other's lock
        // in opposite orders. cs_main keeps the wallet's records and the pool in step.
        LogPrintf("CommitTransaction: Broadcast hash = %s\n", wtxNew.GetHash().ToString());
        if (!wtxNew.AcceptToMemoryPool(true)) {
            // Recorded and spent all the same: the rebroadcast and the repair of spent
            // flags deal with it.
            LogPrintf("CommitTransaction() AcceptToMemoryPool: Error: Transaction not valid\n");
            // A payment that went nowhere files no payees.
            if (!vLabelsSet.empty())
                TakeBackLabels(vLabelsSet);
            return false;
        }
        wtxNew.RelayWalletTransaction();
    }
    // Outside cs_wallet, so receivers may take it.
    for (const LabelChange& change : vLabelsSet)
        NotifyAddressBookChanged(this, change.dest, change.strLabel, ::IsMine(*this, change.dest),
                                 change.fExisted ? CT_UPDATED : CT_NEW);
    return true;
}

void CWallet::TakeBackLabels(const std::vector<LabelChange>& vChanged)
{
    LOCK(cs_wallet);
    RestoreLabels(*this, vChanged);
    if (!fHasFile)
        return;
    CWalletDB* pwalletdb = ActiveHandle();
    std::unique_ptr<CWalletDB> pwalletdbOwn;
    if (!pwalletdb) {
        pwalletdbOwn = std::make_unique<CWalletDB>(strFileName);
        pwalletdb = pwalletdbOwn.get();
    }
    for (auto it = vChanged.rbegin(); it != vChanged.rend(); ++it) {
        const std::string strAddress = CTovisanAddress(it->dest).ToString();
        if (!(it->fExisted ? pwalletdb->WriteName(strAddress, it->strBefore) : pwalletdb->EraseName(strAddress)))
            LogPrintf("CommitTransaction() : the label of %s could not be taken back: %s\n", strAddress,
                      pwalletdb->GetLastErrorText());
    }
}

std::string CWallet::SendMoney(const CScript& scriptPubKey, int64_t nValue, CWalletTx& wtxNew, bool fAskFee)
{
    CReserveKey reservekey(this);
    int64_t nFeeRequired = 0;

    if (IsLocked()) {
        const std::string strError = _("Error: Wallet locked, unable to create transaction!");
        LogPrintf("SendMoney() : %s", strError);
        return strError;
    }
    if (fWalletUnlockStakingOnly) {
        const std::string strError = _("Error: Wallet unlocked for staking only, unable to create transaction.");
        LogPrintf("SendMoney() : %s", strError);
        return strError;
    }
    if (!CreateTransaction(scriptPubKey, nValue, wtxNew, reservekey, nFeeRequired)) {
        std::string strError;
        // Written as a difference: nValue may be any number a caller passed.
        if (nValue > GetBalance() - nFeeRequired)
            strError = strprintf(_("Error: This transaction requires a transaction fee of at least %s because of its "
                                   "amount, complexity, or use of recently received funds!"),
                                 FormatMoney(nFeeRequired));
        else
            strError = _("Error: Transaction creation failed!");
        LogPrintf("SendMoney() : %s\n", strError);
        return strError;
    }

    if (fAskFee && !uiInterface.ThreadSafeAskFee(nFeeRequired, _("Sending...")))
        return "ABORTED";

    std::string strRecordError;
    if (!CommitTransaction(wtxNew, reservekey, &strRecordError)) {
        if (!strRecordError.empty())
            return strprintf(_("Error: The transaction could not be written to the wallet file (%s); it was not sent."),
                             strRecordError);
        return _("Error: The transaction was rejected! This might happen if some of the coins in your wallet were "
                 "already spent, such as if you used a copy of wallet.dat and coins were spent in the copy but not "
                 "marked as spent here.");
    }
    return "";
}

std::string CWallet::SendMoneyToDestination(const CTxDestination& address, int64_t nValue, CWalletTx& wtxNew,
                                            bool fAskFee)
{
    if (nValue <= 0)
        return _("Invalid amount");
    if (nValue > GetBalance() - nTransactionFee)
        return _("Insufficient funds");

    CScript scriptPubKey;
    scriptPubKey.SetDestination(address);
    return SendMoney(scriptPubKey, nValue, wtxNew, fAskFee);
}
