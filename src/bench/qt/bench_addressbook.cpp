// The address book page and the signing dialog: the table of 10,000 entries loaded from
// the wallet (against a walk that only formats each address) and kept up by notifications,
// a page of 10,000 sending entries ready after setModel (proxy, sort, first layout and
// paint), its CSV export, and a message signed and verified through the dialog's two buttons.
#include "addressbookpage.h"
#include "addresstablemodel.h"
#include "csvmodelwriter.h"
#include "signverifymessagedialog.h"
#include "walletmodel.h"

#include "bench/bench_util.h"
#include "base58.h"
#include "key.h"
#include "wallet.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace {

// A wallet without a file whose book holds n sending entries of made-up key ids.
std::unique_ptr<CWallet> BookOf(int n)
{
    std::unique_ptr<CWallet> wallet(new CWallet());
    LOCK(wallet->cs_wallet);
    for (int i = 0; i < n; i++) {
        uint160 id;
        *reinterpret_cast<uint32_t*>(id.begin()) = 0x85ebca6bu * (i + 1);
        *reinterpret_cast<uint32_t*>(id.begin() + 4) = i;
        wallet->mapAddressBook[CKeyID(id)] = "entry " + std::to_string(i);
    }
    return wallet;
}

} // namespace

// Loading 10,000 entries into the table against a walk that only formats each address,
// both timed by the wall clock and by the thread's CPU clock. The table is destroyed
// outside the timed scope, as the walk keeps nothing to destroy; the two run in turn
// first, so that neither always finds the book warm in the cache.
static void BM_AddressTableLoad(benchmark::State& state)
{
    std::unique_ptr<CWallet> wallet = BookOf(10000);
    typedef std::chrono::steady_clock Clock;
    double loadSeconds = 0, walkSeconds = 0, loadCpu = 0, walkCpu = 0;
    size_t nSink = 0;
    bool fLoadFirst = true;
    for (auto _ : state) {
        std::unique_ptr<AddressTableModel> table;
        for (int part = 0; part < 2; part++) {
            const bool fLoad = (part == 0) == fLoadFirst;
            const Clock::time_point t0 = Clock::now();
            const double cpu0 = ThreadCpuSeconds();
            if (fLoad) {
                table.reset(new AddressTableModel(wallet.get(), nullptr));
            } else {
                LOCK(wallet->cs_wallet);
                for (const auto& item : wallet->mapAddressBook)
                    nSink += QString::fromStdString(CTovisanAddress(item.first).ToString()).size();
            }
            const double cpu = ThreadCpuSeconds() - cpu0;
            const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
            (fLoad ? loadSeconds : walkSeconds) += wall;
            (fLoad ? loadCpu : walkCpu) += cpu;
        }
        nSink += table->rowCount();
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
        fLoadFirst = !fLoadFirst;
    }
    benchmark::DoNotOptimize(nSink);
    state.counters["load_ms"] = 1000 * loadSeconds / state.iterations();
    state.counters["walk_ms"] = 1000 * walkSeconds / state.iterations();
    state.counters["ratio"] = loadSeconds / walkSeconds;
    state.counters["load_cpu_ms"] = 1000 * loadCpu / state.iterations();
    state.counters["walk_cpu_ms"] = 1000 * walkCpu / state.iterations();
    state.counters["cpu_ratio"] = loadCpu / walkCpu;
}
BENCHMARK(BM_AddressTableLoad)->Unit(benchmark::kMillisecond)->Iterations(20);

// One notification applied to a table of 10,000 rows: a new row, then its deletion
// (the two halves of each iteration).
static void BM_AddressTableUpdate(benchmark::State& state)
{
    std::unique_ptr<CWallet> wallet = BookOf(10000);
    AddressTableModel table(wallet.get(), nullptr);
    CKey key;
    key.MakeNewKey(true);
    const QString address = QString::fromStdString(CTovisanAddress(key.GetPubKey().GetID()).ToString());
    for (auto _ : state) {
        table.updateEntry(address, "new", false, CT_NEW);
        table.updateEntry(address, "", false, CT_DELETED);
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_AddressTableUpdate);

// From setModel to a shown, laid-out and painted page over 10,000 entries.
static void BM_AddressBookPageReady10000(benchmark::State& state)
{
    std::unique_ptr<CWallet> wallet = BookOf(10000);
    AddressTableModel table(wallet.get(), nullptr);
    for (auto _ : state) {
        AddressBookPage page(AddressBookPage::ManageAddresses, AddressBookPage::SendingList);
        page.resize(760, 380);
        page.setModel(&table);
        page.show();
        QApplication::processEvents();
        page.repaint();
        state.PauseTiming();
        page.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddressBookPageReady10000)->Unit(benchmark::kMillisecond)->Iterations(10);

// The export of the shown list of 10,000 entries as the page writes it.
static void BM_AddressBookExport10000(benchmark::State& state)
{
    std::unique_ptr<CWallet> wallet = BookOf(10000);
    AddressTableModel table(wallet.get(), nullptr);
    AddressBookPage page(AddressBookPage::ManageAddresses, AddressBookPage::SendingList);
    page.setModel(&table);
    QSortFilterProxyModel* proxy = page.findChild<QSortFilterProxyModel*>();
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("book.csv");
    for (auto _ : state) {
        CSVModelWriter writer(path);
        writer.setModel(proxy);
        writer.addColumn("Label", AddressTableModel::LabelColumn, Qt::EditRole);
        writer.addColumn("Address", AddressTableModel::AddressColumn, Qt::EditRole);
        if (!writer.write())
            state.SkipWithError("export failed");
    }
    state.SetItemsProcessed(10000 * state.iterations());
}
BENCHMARK(BM_AddressBookExport10000)->Unit(benchmark::kMillisecond)->Iterations(20);

// "&Sign Message" then "&Verify Message" of the dialog with the same address and text.
static void BM_SignVerifyRoundTrip(benchmark::State& state)
{
    std::unique_ptr<CWallet> wallet(new CWallet());
    CKey key;
    key.MakeNewKey(true);
    {
        LOCK(wallet->cs_wallet);
        wallet->AddKeyPubKey(key, key.GetPubKey());
    }
    CWallet* previous = pwalletMain;
    pwalletMain = wallet.get();
    {
        WalletModel model(wallet.get(), nullptr);
        SignVerifyMessageDialog dlg;
        dlg.setModel(&model);
        const QString address = QString::fromStdString(CTovisanAddress(key.GetPubKey().GetID()).ToString());
        dlg.findChild<QLineEdit*>("addressIn_SM")->setText(address);
        dlg.findChild<QPlainTextEdit*>("messageIn_SM")->setPlainText("I owe Bob 5 QNL");
        dlg.findChild<QLineEdit*>("addressIn_VM")->setText(address);
        dlg.findChild<QPlainTextEdit*>("messageIn_VM")->setPlainText("I owe Bob 5 QNL");
        QLineEdit* out = dlg.findChild<QLineEdit*>("signatureOut_SM");
        QLineEdit* in = dlg.findChild<QLineEdit*>("signatureIn_VM");
        QPushButton* sign = dlg.findChild<QPushButton*>("signMessageButton_SM");
        QPushButton* verify = dlg.findChild<QPushButton*>("verifyMessageButton_VM");
        for (auto _ : state) {
            sign->click();
            in->setText(out->text());
            verify->click();
        }
    }
    pwalletMain = previous;
}
BENCHMARK(BM_SignVerifyRoundTrip)->Unit(benchmark::kMicrosecond);
