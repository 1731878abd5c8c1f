/*
 * Runs the snapshot transaction object through Begin, End and release on a hand-built network, and
 * checks the workspace's transaction state, its isolation level and the cache statistics. The
 * fixture gives each test a new dataset and reads the workspace through interfaces of its own, so
 * the effects are seen from outside the object. The statistics are read through a static method
 * and outlive single transactions, so the expected totals depend on the order of the solves within
 * a test. Host failures, registry values, sleeps and log entries are set or observed through
 * scoped helpers and hooks.
 */
#include "solver/TransactionInSnapshotIsolationMode.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/network/NetworkHandle.h"
#include "platform/hxcore/serverlog.h"
#include "platform/hxcore/string.h"
#include "platform/libs/ravel.h"
#include "platform/os/clock.h"
#include "platform/os/paths.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"

#include "com/ClassFactory.h"
#include "com/clsids.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/QueryAs.h"

namespace meridane {

// GoogleTest finds this by argument-dependent lookup, so it stands in the meridane namespace and
// not in the unnamed one below. The order printed is that of the braced values in the tests:
// solves, used, fetched, dropped, reloaded.
void PrintTo(const CacheStatistics& s, std::ostream* out) {
    *out << "{" << s.solves << ", " << s.pagesUsed << ", " << s.pagesFetched << ", " << s.pagesDropped << ", "
         << s.pagesReloaded << "}";
}

namespace {

using host::testing::ContextFixture;
using platform::registry::ScopedValue;
using platform::testing::QueryAs;

constexpr const char16_t* kKey = u"Software\\ZANT\\Meridane";

ComPtr<ITransactionInSnapshotIsolationModeImpl> MakeTransaction() {
    // The factory is made once and shared by all calls; each call still gives a new transaction
    // object. If creation fails, the test is marked failed and the returned pointer is what
    // CreateInstance left.
    static IClassFactory* const factory = ClassFactory<TransactionInSnapshotIsolationMode>::Create();
    ComPtr<ITransactionInSnapshotIsolationModeImpl> made;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(made.GetAddressOf())), S_OK);
    return made;
}

// A context bound to a new dataset of the hand network, in the dataset's own memory workspace. A new dataset
// flushes its caches at the first update, so the first Begin on it starts the statistics from 0.
class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(
            ContextFixture::Create(host::testing::BuildHandNetwork().network, u"Route", u"Hand", &fixture_),
            S_OK);
        ASSERT_EQ(QueryAs<IDatasetView>(fixture_->Dataset())->get_Workspace(workspace_.GetAddressOf()), S_OK);
        // Both interfaces come from the dataset's own workspace, the one a transaction on this
        // context works in, so Level and InTransaction see what Begin and End did to it.
        isolation_ = QueryAs<IWorkspaceIsolation>(workspace_.Get());
        transactions_ = QueryAs<IWorkspaceTransactions>(workspace_.Get());
        ASSERT_TRUE(isolation_ && transactions_);
    }

    bool InTransaction() const {
        // Starts as false, so a failed call reads as no open transaction in addition to the
        // failure it records.
        VARIANT_BOOL open = VARIANT_FALSE;
        EXPECT_EQ(transactions_->IsInTransaction(&open), S_OK);
        return open != VARIANT_FALSE;
    }

    LONG Level() const {
        LONG level = 0;
        EXPECT_EQ(isolation_->get_Level(&level), S_OK);
        return level;
    }

    // The counters the engine reports at the next query.
    void SetEngineStatistics(const RV::BlobStatistics& statistics) const {
        // Walks from the dataset to its engine and on to the topology that holds the counters. A
        // failed ASSERT in a helper returns from the helper alone; the calling test goes on.
        ComPtr<INetworkEngine> engine;
        ASSERT_EQ(QueryAs<IInternalNetwork>(fixture_->Dataset())->get_Engine(engine.GetAddressOf()), S_OK);
        RV::Topology* topology = nullptr;
        ASSERT_EQ(engine->get_EngineData(&topology), S_OK);
        topology->SetBlobStatistics(statistics);
    }

    // One solve's transaction with the engine reporting these counters.
    void Solve(const RV::BlobStatistics& statistics) const {
        ComPtr<ITransactionInSnapshotIsolationModeImpl> transaction = MakeTransaction();
        ASSERT_EQ(transaction->Begin(fixture_->Context()), S_OK);
        // Set between Begin and End because End is what adds the engine's counters to the
        // statistics. If an ASSERT returns early, releasing the local pointer ends the
        // transaction.
        SetEngineStatistics(statistics);
        ASSERT_EQ(transaction->End(), S_OK);
    }

    // Declared first and so destroyed last: the hooks are still in place while the interfaces and
    // the fixture are released.
    host::testing::ScopedHooks hooks_;
    std::unique_ptr<ContextFixture> fixture_;
    ComPtr<IWorkspace> workspace_;
    ComPtr<IWorkspaceIsolation> isolation_;
    ComPtr<IWorkspaceTransactions> transactions_;
};

// Follows one object through a normal run, a second inside a transaction of the caller, and a
// third that is released without End. Level 1 is the workspace's level before each run and must be
// back after it; 3 is the level while the object's transaction is open.
TEST_F(TransactionTest, OpensASnapshotTransactionOnlyWhenNoneIsOpenAndRestoresTheLevel) {
    ComPtr<ITransactionInSnapshotIsolationModeImpl> transaction = MakeTransaction();
    ASSERT_EQ(Level(), 1);
    ASSERT_EQ(transaction->Begin(fixture_->Context()), S_OK);
    EXPECT_TRUE(InTransaction());
    EXPECT_EQ(Level(), 3);
    EXPECT_EQ(TransactionInSnapshotIsolationMode::Statistics(), (CacheStatistics{}));
    // The fifth counter, 99, has no place in CacheStatistics; the expected {1, 5, 6, 7, 8} shows
    // that it is not mixed into the others.
    SetEngineStatistics({5, 6, 7, 8, 99});
    ASSERT_EQ(transaction->End(), S_OK);
    EXPECT_FALSE(InTransaction());
    EXPECT_EQ(Level(), 1);
    EXPECT_EQ(TransactionInSnapshotIsolationMode::Statistics(), (CacheStatistics{1, 5, 6, 7, 8}));
    // A second End does nothing.
    ASSERT_EQ(transaction->End(), S_OK);
    EXPECT_EQ(TransactionInSnapshotIsolationMode::Statistics(), (CacheStatistics{1, 5, 6, 7, 8}));

    // A transaction the caller opened is left alone, and so are the statistics.
    ASSERT_EQ(transactions_->StartTransaction(), S_OK);
    // Begin and End succeed here without taking part: the level stays 1 and the caller's
    // transaction stays open.
    ComPtr<ITransactionInSnapshotIsolationModeImpl> nested = MakeTransaction();
    ASSERT_EQ(nested->Begin(fixture_->Context()), S_OK);
    EXPECT_EQ(Level(), 1);
    ASSERT_EQ(nested->End(), S_OK);
    // Released before the check, so that the release too is shown to leave the caller's
    // transaction open.
    nested.Reset();
    EXPECT_TRUE(InTransaction());
    EXPECT_EQ(TransactionInSnapshotIsolationMode::Statistics(), (CacheStatistics{1, 5, 6, 7, 8}));
    ASSERT_EQ(transactions_->CommitTransaction(), S_OK);

    // Released after Begin without End: the release ends the transaction and counts the solve.
    ComPtr<ITransactionInSnapshotIsolationModeImpl> released = MakeTransaction();
    ASSERT_EQ(released->Begin(fixture_->Context()), S_OK);
    SetEngineStatistics({1, 1, 1, 1, 0});
    released.Reset();
    EXPECT_FALSE(InTransaction());
    EXPECT_EQ(Level(), 1);
    // The totals add up over the solves: 1 + 1 solves, then 5 + 1, 6 + 1, 7 + 1 and 8 + 1 pages.
    EXPECT_EQ(TransactionInSnapshotIsolationMode::Statistics(), (CacheStatistics{2, 6, 7, 8, 9}));

    // The class answers its CLSID and raises no error information of its own.
    CLSID clsid{};
    EXPECT_EQ(QueryAs<IClassID>(transaction.Get())->GetCLSID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TransactionInSnapshotIsolationMode);
    ComPtr<ISupportErrorInfo> errors;
    EXPECT_EQ(transaction->QueryInterface(IID_PPV_ARGS(errors.GetAddressOf())), E_NOINTERFACE);
}

TEST_F(TransactionTest, StaysInactiveWithoutANetworkOrWithoutSnapshotSupport) {
    // A first complete solve uses up the new dataset's flush, so the statistics hold one solve and
    // a wrongly counted or reset one would show against this snapshot.
    Solve({});
    const CacheStatistics before = TransactionInSnapshotIsolationMode::Statistics();
    ComPtr<ITransactionInSnapshotIsolationModeImpl> transaction = MakeTransaction();
    EXPECT_EQ(transaction->Begin(nullptr), E_POINTER);

    // An unbound context: S_OK, so that the solve reports the missing network itself.
    ComPtr<ISolveContextSetup> unbound;
    ASSERT_EQ(host::testing::CreateObject(CLSID_SolveContext, &unbound), S_OK);
    ASSERT_EQ(unbound->Initialize(HxCore::BString(u"Unbound"), nullptr), S_OK);
    // The same object is used again after the E_POINTER answer: a refused Begin does not spoil the
    // next one.
    EXPECT_EQ(transaction->Begin(QueryAs<ISolveContext>(unbound.Get()).Get()), S_OK);
    EXPECT_EQ(transaction->End(), S_OK);

    // A folder workspace has no isolation levels: no transaction, no cache update.
    ComPtr<IWorkspaceFactory> folders;
    ASSERT_EQ(host::testing::CreateObject(CLSID_FolderWorkspaceFactory, &folders), S_OK);
    ComPtr<IWorkspace> folder;
    ASSERT_EQ(folders->OpenFromFile(HxCore::BString(platform::text::FromUtf8(platform::os::TempFolder())),
                                    folder.GetAddressOf()),
              S_OK);
    ComPtr<INetworkDataset> dataset;
    ASSERT_EQ(host::CreateNetworkDataset(host::testing::BuildHandNetwork().network, folder.Get(), u"Hand",
                                         dataset.GetAddressOf()),
              S_OK);
    ComPtr<ISolveContextSetup> context;
    ASSERT_EQ(host::testing::CreateObject(CLSID_SolveContext, &context), S_OK);
    ASSERT_EQ(context->Initialize(HxCore::BString(u"Route"), dataset.Get()), S_OK);
    // Taken after the setup and the first solve, which make such calls themselves, so the
    // comparison covers the folder workspace's transaction alone.
    const uint64_t updates = host::testing::CallCount("INetworkCache.UpdateCaches");
    ComPtr<ITransactionInSnapshotIsolationModeImpl> onFolderWorkspace = MakeTransaction();
    EXPECT_EQ(onFolderWorkspace->Begin(QueryAs<ISolveContext>(context.Get()).Get()), S_OK);
    EXPECT_EQ(onFolderWorkspace->End(), S_OK);
    // The release comes before the comparison because it can also end a transaction and count a
    // solve.
    onFolderWorkspace.Reset();
    EXPECT_EQ(host::testing::CallCount("INetworkCache.UpdateCaches"), updates);
    EXPECT_EQ(TransactionInSnapshotIsolationMode::Statistics(), before);
}

TEST_F(TransactionTest, HostFailuresBeforeTheStartOpenNothingAndAfterItTheReleaseEnds) {
    struct Case {
        const char* operation;
        // Whether the transaction was already open when the operation failed. If so, Begin returns
        // the error but leaves the transaction open at level 3, and the object must be released to
        // close it.
        bool started;
    };

    const Case cases[] = {
        {"ISolveContext.get_NetworkDataset", false},
        {"IDatasetView.get_Workspace", false},
        {"IWorkspaceIsolation.IsLevelSupported", false},
        {"IWorkspaceTransactions.IsInTransaction", false},
        {"IWorkspaceIsolation.get_Level", false},
        {"IWorkspaceIsolation.put_Level", false},
        // The level set for the transaction goes back when the transaction cannot start.
        {"IWorkspaceTransactions.StartTransaction", false},
        {"INetworkCache.UpdateCaches", true},
        {"IInternalNetwork.get_Engine", true},
        {"INetworkEngine.get_EngineData", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        ComPtr<ITransactionInSnapshotIsolationModeImpl> transaction = MakeTransaction();
        // Armed after the object is made, so the failure falls in Begin.
        host::testing::FailAt(c.operation, 1, E_ACCESSDENIED);
        EXPECT_EQ(transaction->Begin(fixture_->Context()), E_ACCESSDENIED);
        // Cleared before the checks, since InTransaction and Level call IsInTransaction and
        // get_Level, which are among the operations made to fail.
        host::testing::Reset();
        EXPECT_EQ(InTransaction(), c.started);
        EXPECT_EQ(Level(), c.started ? 3 : 1);
        // Each case must leave the workspace closed and at level 1, which the next case starts
        // from.
        transaction.Reset();
        EXPECT_FALSE(InTransaction());
        EXPECT_EQ(Level(), 1);
    }
}

TEST_F(TransactionTest, SleepTimePausesEveryBeginInsideTheTransaction) {
    struct Case {
        const char* name;
        int32_t sleepTime;
        // The pauses expected in milliseconds. The value -1 converted to an unsigned 32-bit DWORD
        // is 0xFFFFFFFF.
        std::vector<DWORD> pauses;
    };

    // A negative time is not bounded: it asks for the longest pause there is.
    const Case cases[] = {
        {"no pause", 0, {}},
        {"250 ms", 250, {250}},
        {"unbounded", -1, {0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so each case runs with its own registry value.
        const ScopedValue sleepTime(HKEY_CURRENT_USER, kKey, u"SleepTime", c.sleepTime);
        std::vector<DWORD> pauses;
        std::vector<bool> inTransaction;
        const platform::clock::ScopedSleepObserver observer([&](DWORD ms) {
            pauses.push_back(ms);
            // The state is read at the moment of the pause, because Solve has closed the
            // transaction by the time it returns.
            inTransaction.push_back(InTransaction());
        });
        Solve({});
        EXPECT_EQ(pauses, c.pauses);
        // Expects one true for each pause; without a pause both vectors are empty.
        EXPECT_EQ(inTransaction, std::vector<bool>(c.pauses.size(), true));
    }
}

TEST_F(TransactionTest, AFlushWritesTheStatisticsToTheServerLogWhenAskedAndResetsThem) {
    // Declared before the sink, whose callback refers to it, so it outlives the sink.
    std::vector<platform::ServerLogEntry> entries;
    const platform::ScopedServerLogSink sink(
        [&](const platform::ServerLogEntry& e) { entries.push_back(e); });
    // The new dataset's first update flushes: the counters start from 0, and nothing is logged unasked.
    Solve({1, 2, 3, 4, 0});
    EXPECT_TRUE(entries.empty());
    // Asking for the log is not enough: the next two solves write nothing because no flush happens
    // in them.
    const ScopedValue write(HKEY_LOCAL_MACHINE, kKey, u"WriteCacheStatisticsToServerLog", 1);
    Solve({1, 2, 3, 4, 0});
    Solve({1, 2, 3, 4, 0});
    EXPECT_TRUE(entries.empty());
    // Three solves of {1, 2, 3, 4}: 3 × 1, 3 × 2, 3 × 3 and 3 × 4. The solve made before the
    // registry value was set counts as well.
    EXPECT_EQ(TransactionInSnapshotIsolationMode::Statistics(), (CacheStatistics{3, 3, 6, 9, 12}));

    // A rebuild makes the network flush at the next update.
    const std::shared_ptr<const host::NetworkModel> rebuilt = host::testing::BuildHandNetwork().network;
    ASSERT_EQ(fixture_->Rebuild(rebuilt), S_OK);
    EXPECT_EQ(fixture_->Model()->BuildHash(), rebuilt->BuildHash());
    ComPtr<ITransactionInSnapshotIsolationModeImpl> transaction = MakeTransaction();
    // The flush happens within Begin, so the entry is there before End. It reports the totals
    // gathered up to then, and the counters are back at 0 when Begin returns.
    ASSERT_EQ(transaction->Begin(fixture_->Context()), S_OK);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, 5);
    EXPECT_EQ(entries[0].source, u"TQServer.Solve");
    EXPECT_EQ(entries[0].code, 13004);
    EXPECT_EQ(entries[0].elapsed, 0.0);
    EXPECT_EQ(
        entries[0].text,
        u"Cache statistics: performed 3 solves, used 3 pages, fetched 6 pages, dropped 9 pages, reloaded "
        u"12 pages");
    EXPECT_EQ(TransactionInSnapshotIsolationMode::Statistics(), (CacheStatistics{}));
    ASSERT_EQ(transaction->End(), S_OK);
    Solve({});
    EXPECT_EQ(entries.size(), 1u);
    // The End above and the Solve after it make two. That second Begin finds nothing to flush, so
    // the log still has its one entry.
    EXPECT_EQ(TransactionInSnapshotIsolationMode::Statistics().solves, 2u);
}

}  // namespace
}  // namespace meridane
