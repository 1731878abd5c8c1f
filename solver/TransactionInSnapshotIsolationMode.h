#pragma once

// TransactionInSnapshotIsolationMode: the transaction every solve runs in. Begin opens a transaction of the
// workspace that holds the context's network dataset at isolation level 3 (snapshot), when the workspace
// supports that level and no transaction is open yet; End commits it and puts the former isolation level
// back; releasing the object ends a transaction that is still open. Around the transaction it keeps the
// process-wide statistics of the network engine's page cache, which Begin writes to the server log
// (message 205) when the network flushed its caches and the machine's settings ask for it.
//
// Begin on a context without a network dataset (an unbound context) answers S_OK and stays inactive, so the
// solve goes on to report the missing network itself. The object raises no error information: failures of
// the host pass through unchanged. One thread per object; the statistics are shared by every thread.

#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

#include "com/Unknown.h"

struct INetworkDataset;
struct ISolveContext;

struct ITransactionInSnapshotIsolationModeImpl : IUnknown {
    MERIDANE_INTERFACE(ITransactionInSnapshotIsolationModeImpl, "{041D3D81-1B13-4303-A9C7-F0D712714C82}");
    virtual HRESULT Begin(ISolveContext* context) noexcept = 0;  // slot 3
    // Never fails.
    virtual HRESULT End() noexcept = 0;  // slot 4
};

namespace meridane {

// The counters of the network engine's page cache since the last flush.
struct CacheStatistics {
    uint32_t solves = 0;
    uint32_t pagesUsed = 0;
    uint32_t pagesFetched = 0;
    uint32_t pagesDropped = 0;
    uint32_t pagesReloaded = 0;

    friend bool operator==(const CacheStatistics&, const CacheStatistics&) = default;
};

class TransactionInSnapshotIsolationMode final
    : public Unknown,
      public DelegatingInterface<TransactionInSnapshotIsolationMode,
                                 ITransactionInSnapshotIsolationModeImpl> {
public:
    // The isolation level of snapshot transactions.
    static constexpr LONG kSnapshotIsolationLevel = 3;

    explicit TransactionInSnapshotIsolationMode(IUnknown* outer) noexcept;

    // The process-wide counters as they stand.
    static CacheStatistics Statistics() noexcept;

    // IZANTInternalUnknown
    const OLECHAR* ClassName() const noexcept override { return u"TransactionInSnapshotIsolationMode"; }

    // UnknownErrorBase: raises no error information.
    const OLECHAR* GetErrorSource() const noexcept override { return nullptr; }

    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // ITransactionInSnapshotIsolationModeImpl. A null context is E_POINTER; a dataset without a dataset
    // view is E_NOINTERFACE.
    HRESULT Begin(ISolveContext* context) noexcept override;
    HRESULT End() noexcept override;

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

private:
    // Ends an open transaction.
    ~TransactionInSnapshotIsolationMode() override;

    // The steps of Begin once the transaction is open: the requested pause, the cache update and, after a
    // flush, the server-log entry and the counters' reset; then the engine's statistics reset.
    HRESULT AfterStart() noexcept;

    VARIANT_BOOL snapshotSupported_ = VARIANT_FALSE;
    // Held while a transaction may need ending, so that End never reaches a dataset that has gone.
    ComPtr<INetworkDataset> dataset_;
    bool active_ = false;
    LONG savedIsolationLevel_ = 1;
};

}  // namespace meridane
