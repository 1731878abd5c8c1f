/*
 * Brackets a solve with a snapshot-level transaction on the workspace behind the context's network
 * dataset. Begin finds the workspace, switches its isolation level and starts the transaction,
 * then AfterStart refreshes the network caches and clears the engine's page statistics. End
 * commits, puts the former level back and adds the statistics gathered in between to counters
 * shared by the process. The dataset and the former level are kept in the object between the two
 * calls, so End has to be called on the object that ran Begin. The active_ flag links them: End
 * acts only when Begin started a transaction itself.
 */
#include "solver/TransactionInSnapshotIsolationMode.h"

#include <atomic>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/network.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/serverlog.h"
#include "platform/hxcore/string.h"
#include "platform/libs/ravel.h"
#include "platform/os/clock.h"
#include "platform/os/registry.h"

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "resources/messages.h"
#include "solver/SolverSettingsLookup.h"

namespace meridane {

namespace {

// The server-log entry of the cache statistics.
constexpr int32_t kServerLogLevel = 5;
constexpr const OLECHAR* kServerLogSource = u"TQServer.Solve";
constexpr int32_t kServerLogCode = 13004;

// Shared by every solve of the process; each update is atomic, so that solves on several threads lose no
// count.
struct SharedCounters {
    // Raised in End only, once for a transaction that Begin started and whose topology could be
    // reached. A solve that ran inside a transaction opened elsewhere is therefore not counted.
    std::atomic<uint32_t> solves{0};
    std::atomic<uint32_t> pagesUsed{0};
    std::atomic<uint32_t> pagesFetched{0};
    std::atomic<uint32_t> pagesDropped{0};
    std::atomic<uint32_t> pagesReloaded{0};
};

SharedCounters gCounters;

// The workspace of the dataset, through its dataset view.
HRESULT WorkspaceOf(INetworkDataset* dataset, ComPtr<IWorkspace>* workspace) noexcept {
    ComPtr<IDatasetView> view;
    HRESULT hr = dataset->QueryInterface(IID_PPV_ARGS(view.GetAddressOf()));
    // Success without an object is turned into a failure, here and for the workspace below, so a
    // caller that sees success can use the workspace without a null test.
    if (SUCCEEDED(hr) && !view) {
        hr = E_NOINTERFACE;
    }
    if (FAILED(hr)) {
        return hr;
    }
    hr = view->get_Workspace(workspace->ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr) && !*workspace) {
        hr = E_POINTER;
    }
    return hr;
}

// The network engine's topology behind the dataset.
HRESULT TopologyOf(INetworkDataset* dataset, RV::Topology** topology) noexcept {
    // The topology is handed out as a raw pointer, and the engine reference is dropped on return.
    // Both callers use the pointer at once, while dataset_ still holds the dataset.
    ComPtr<IInternalNetwork> internal;
    HRESULT hr = dataset->QueryInterface(IID_PPV_ARGS(internal.GetAddressOf()));
    ComPtr<INetworkEngine> engine;
    if (SUCCEEDED(hr)) {
        hr = internal->get_Engine(engine.GetAddressOf());
    }
    if (SUCCEEDED(hr) && !engine) {
        hr = E_POINTER;
    }
    if (SUCCEEDED(hr)) {
        hr = engine->get_EngineData(topology);
    }
    if (SUCCEEDED(hr) && !*topology) {
        hr = E_POINTER;
    }
    return hr;
}

// Replaces whatever out held and, like WorkspaceOf, reports a success without an object as
// E_NOINTERFACE.
template <typename I>
HRESULT Query(IUnknown* object, ComPtr<I>* out) noexcept {
    HRESULT hr = object->QueryInterface(IID_PPV_ARGS(out->ReleaseAndGetAddressOf()));
    return SUCCEEDED(hr) && !*out ? E_NOINTERFACE : hr;
}

// The five counters into message 205 on the server log; an entry that cannot be formatted is dropped, as the
// log drops what it cannot write.
void LogCacheStatistics(const CacheStatistics& counters) noexcept {
    HxCore::String text;
    if (text.FormatMessage(LoadMessageText(kMsgCacheStatistics), counters.solves, counters.pagesUsed,
                           counters.pagesFetched, counters.pagesDropped, counters.pagesReloaded)) {
        HxCore::ServerLogger::LogMessage(kServerLogLevel, kServerLogSource, kServerLogCode, 0.0, text.View());
    }
}

}  // namespace

TransactionInSnapshotIsolationMode::TransactionInSnapshotIsolationMode(IUnknown* outer) noexcept
    : Unknown(outer) {}

// End must run before the dataset is released, because it reaches the workspace and the topology
// through dataset_. After an explicit End the call does nothing, since active_ is already false.
TransactionInSnapshotIsolationMode::~TransactionInSnapshotIsolationMode() {
    (void)End();
    dataset_.Reset();
}

CacheStatistics TransactionInSnapshotIsolationMode::Statistics() noexcept {
    return {gCounters.solves.load(), gCounters.pagesUsed.load(), gCounters.pagesFetched.load(),
            gCounters.pagesDropped.load(), gCounters.pagesReloaded.load()};
}

HRESULT TransactionInSnapshotIsolationMode::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = CLSID_TransactionInSnapshotIsolationMode;
    return S_OK;
}

HRESULT TransactionInSnapshotIsolationMode::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == ITransactionInSnapshotIsolationModeImpl::kIid) {
        return ReturnInterface(static_cast<ITransactionInSnapshotIsolationModeImpl*>(this), object);
    }
    return Unknown::InternalQueryInterface(iid, object);
}

// Answers S_OK without starting a transaction in three cases: no dataset, no snapshot support, or
// a transaction already open. The result does not tell these apart from a real start; only active_
// does.
HRESULT TransactionInSnapshotIsolationMode::Begin(ISolveContext* context) noexcept {
    if (!context) {
        return E_POINTER;
    }
    ComPtr<INetworkDataset> dataset;
    HRESULT hr = context->get_NetworkDataset(dataset.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // An unbound context has no workspace to hold a transaction of: the solve reports the missing network.
    if (!dataset) {
        return S_OK;
    }
    ComPtr<IWorkspace> workspace;
    if (FAILED(hr = WorkspaceOf(dataset.Get(), &workspace))) {
        return hr;
    }
    ComPtr<IWorkspaceIsolation> isolation;
    // A workspace without the isolation interface is no error: on a fresh object
    // snapshotSupported_ keeps its initial VARIANT_FALSE and Begin leaves quietly below. A support
    // query that fails does fail Begin.
    if (SUCCEEDED(workspace->QueryInterface(IID_PPV_ARGS(isolation.GetAddressOf()))) && isolation &&
        FAILED(hr = isolation->IsLevelSupported(kSnapshotIsolationLevel, &snapshotSupported_))) {
        return hr;
    }
    if (snapshotSupported_ == VARIANT_FALSE) {
        return S_OK;
    }
    dataset_ = dataset;
    ComPtr<IWorkspaceTransactions> transactions;
    if (FAILED(hr = Query(workspace.Get(), &transactions))) {
        return hr;
    }
    VARIANT_BOOL open = VARIANT_FALSE;
    if (FAILED(hr = transactions->IsInTransaction(&open))) {
        return hr;
    }
    // The open transaction belongs to someone else. Leaving active_ unset keeps End from
    // committing it or changing its isolation level.
    if (open != VARIANT_FALSE) {
        return S_OK;
    }
    // The current level has to be read before it is overwritten, as End restores it from
    // savedIsolationLevel_.
    if (FAILED(hr = isolation->get_Level(&savedIsolationLevel_)) ||
        FAILED(hr = isolation->put_Level(kSnapshotIsolationLevel))) {
        return hr;
    }
    if (FAILED(hr = transactions->StartTransaction())) {
        // No transaction to end later: the workspace keeps the level it had.
        (void)isolation->put_Level(savedIsolationLevel_);
        return hr;
    }
    // Set before AfterStart, so that if one of its steps fails and Begin returns an error, End or
    // the destructor still closes the transaction.
    active_ = true;
    return AfterStart();
}

HRESULT TransactionInSnapshotIsolationMode::AfterStart() noexcept {
    // Unbounded, as the setting is documented: a negative value asks for the longest pause there is.
    const int32_t sleepTime = GetRegInt(kMeridaneSettingsKey, u"SleepTime", 0, HKEY_CURRENT_USER);
    if (sleepTime != 0) {
        // The pause is in milliseconds and happens with the transaction already open. The cast
        // turns -1 into 4294967295.
        Sleep(static_cast<DWORD>(sleepTime));
    }
    // A missing setting counts as 1, so the build timestamp is used unless the machine's settings
    // say 0.
    const bool useBuildTimestamp =
        GetRegInt(kMeridaneSettingsKey, u"UseNetworkBuildTimestampForFlushing", 1, HKEY_LOCAL_MACHINE) != 0;
    ComPtr<INetworkCache> cache;
    HRESULT hr = Query(dataset_.Get(), &cache);
    VARIANT_BOOL flushed = VARIANT_FALSE;
    if (SUCCEEDED(hr)) {
        hr = cache->UpdateCaches(useBuildTimestamp ? VARIANT_TRUE : VARIANT_FALSE, &flushed);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The totals cover the time between two flushes, so they are logged before they are cleared.
    // If two solves used 10 and 15 pages and the next Begin causes a flush, the entry shows 2
    // solves and 25 pages used, and counting restarts at 0.
    if (flushed != VARIANT_FALSE) {
        if (GetRegInt(kMeridaneSettingsKey, u"WriteCacheStatisticsToServerLog", 0, HKEY_LOCAL_MACHINE) != 0) {
            LogCacheStatistics(Statistics());
        }
        for (std::atomic<uint32_t>* counter :
             {&gCounters.solves, &gCounters.pagesUsed, &gCounters.pagesFetched, &gCounters.pagesDropped,
              &gCounters.pagesReloaded}) {
            counter->store(0);
        }
    }
    RV::Topology* topology = nullptr;
    if (FAILED(hr = TopologyOf(dataset_.Get(), &topology))) {
        return hr;
    }
    // Clearing the engine's figures here, after the cache update, means that End reads only what
    // was counted since this point. Without it, pages of earlier solves would be added to the
    // shared totals again.
    topology->ResetBlobStatistics();
    return S_OK;
}

HRESULT TransactionInSnapshotIsolationMode::End() noexcept {
    if (snapshotSupported_ == VARIANT_FALSE || !dataset_ || !active_) {
        return S_OK;
    }
    // Cleared first, so a second End, such as the one from the destructor, neither commits nor
    // counts again.
    active_ = false;
    ComPtr<IWorkspace> workspace;
    // Failures from here on are dropped, and each step is tried on its own: the level is put back
    // even if the commit fails, and the statistics are gathered even if the workspace cannot be
    // reached.
    if (SUCCEEDED(WorkspaceOf(dataset_.Get(), &workspace))) {
        ComPtr<IWorkspaceTransactions> transactions;
        if (SUCCEEDED(Query(workspace.Get(), &transactions))) {
            (void)transactions->CommitTransaction();
        }
        // Comes after the commit, mirroring Begin, which changes the level before the transaction
        // starts.
        ComPtr<IWorkspaceIsolation> isolation;
        if (SUCCEEDED(Query(workspace.Get(), &isolation))) {
            (void)isolation->put_Level(savedIsolationLevel_);
        }
    }
    RV::Topology* topology = nullptr;
    if (SUCCEEDED(TopologyOf(dataset_.Get(), &topology))) {
        uint32_t used = 0;
        uint32_t fetched = 0;
        uint32_t dropped = 0;
        uint32_t reloaded = 0;
        uint64_t total = 0;
        topology->QueryBlobStatistics(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, &used, &fetched, &dropped, &reloaded, &total);
        // The counters are unsigned 32-bit values and wrap to 0 past 4294967295 instead of
        // failing.
        gCounters.solves.fetch_add(1);
        gCounters.pagesUsed.fetch_add(used);
        gCounters.pagesFetched.fetch_add(fetched);
        gCounters.pagesDropped.fetch_add(dropped);
        gCounters.pagesReloaded.fetch_add(reloaded);
    }
    return S_OK;
}

}  // namespace meridane
