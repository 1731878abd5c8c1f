#pragma once

// SparseODCostStore: one cost attribute of an origin-destination matrix whose rows are mostly empty. Each
// origin that has costs owns a row that holds them either as a dense array over a range of destination
// indices or as a hash table of destination index to cost, whichever the memory estimate of SetRow prefers;
// every other cell reads as the row's own default when the row has one, else as the store's default. Beside
// the rows the store counts, per destination index, the rows that store a cost for it, so that removing a
// destination no row holds returns at once. The OD cost matrix result keeps one store per attribute; the
// location-allocation solver keeps its weighted, attractiveness and coverage costs in stores and reads
// them many times per row through a DemandRowCursor.
//
// Terms: the effective default of a row is its row default when its flag is set, else the store default. A
// dense cell holds a stored cost when it differs from the effective default (NaN differs from everything);
// every entry of a row's cost table is a stored cost.
//
// Tables and arrays come from the allocation hook; an operation that cannot allocate answers E_OUTOFMEMORY
// and leaves the store as it was. One owner, one thread.

#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/hxcore/bitset.h"

#include "containers/ElementIdHashTable.h"
#include "containers/HeapArray.h"

namespace meridane {

class SparseODCostStore;

// A cached view of one row, for a reader that looks up many cells of it (one per demand point in the
// location-allocation search). Valid from BeginRowScan until the row next changes; a user makes it with
// the dense pointer null and resets it between scans.
struct DemandRowCursor {
    // Belongs to the user; the store never touches it.
    double user = 0.0;
    // -1 until BeginRowScan.
    int32_t origin = -1;
    // The stored costs of the row at BeginRowScan.
    int32_t storedCount = 0;
    // The smallest and largest destination index among them (0x7FFFFFFF and -1 for an empty row).
    int32_t lowestIndex = 0x7FFFFFFF;
    int32_t highestIndex = -1;
    // The row's effective default (the store default when the origin has no row).
    double rowDefault = 0.0;
    // Borrowed from a dense row, null otherwise; non-null also marks the cursor busy.
    const double* denseCosts = nullptr;
    // The destination index of denseCosts[0]: a dense row whose first cell later came to equal the
    // default keeps its array start below lowestIndex.
    int32_t denseFirstIndex = 0;
    const SparseODCostStore* store = nullptr;
};

class SparseODCostStore {
public:
    using CostTable = ElementIdHashTable<double>;

    struct RowRecord {
        uint32_t origin = 0;
        // At most one of the two forms is set.
        CostTable* costTable = nullptr;
        double* denseCosts = nullptr;
        double rowDefault = 0.0;
        uint8_t hasRowDefault = 0;
        int32_t denseCount = 0;
        // The destination index of denseCosts[0].
        int32_t firstIndex = 0;
    };

    using RowTable = ElementIdHashTable<RowRecord>;
    using CountTable = ElementIdHashTable<uint32_t>;

    // The load factor of every row cost table, and the divisor of SetRow's dense-or-hash estimate: chains
    // hold more than one entry on average, so the bucket arrays stay small.
    static constexpr double kRowHashLoadFactor = 1.667;
    // The row and destination-count tables start for this many entries (6143 buckets).
    static constexpr int32_t kTableSizeHint = 4096;

    // An empty store with default cost 0.0, its row and destination-count tables made for the given numbers
    // of entries (they grow beyond). Throws std::bad_alloc when the tables cannot be made.
    explicit SparseODCostStore(int32_t rowHint = kTableSizeHint, int32_t destinationHint = kTableSizeHint);
    ~SparseODCostStore();

    SparseODCostStore(const SparseODCostStore&) = delete;
    SparseODCostStore& operator=(const SparseODCostStore&) = delete;

    // A new store (platform::mem) whose default is defaultCost: S_OK or E_OUTOFMEMORY.
    static HRESULT Create(double defaultCost,
                          SparseODCostStore** store,
                          int32_t rowHint = kTableSizeHint,
                          int32_t destinationHint = kTableSizeHint) noexcept;
    // Clears and frees a store made by Create; null is ignored.
    static void Delete(SparseODCostStore* store) noexcept;

    // Writing.

    // Dense cells equal to the old store default, in every row, take the new value; then the store default
    // becomes it. Cost tables are not visited: they hold the store default only in rows with their own.
    void SetDefaultCost(const double& value) noexcept;
    // Dense cells equal to the row's effective default take value, which becomes the row default (its flag
    // set when it differs from the store default). Nothing is made for a value equal to the store default on
    // an origin without a row. S_OK or E_OUTOFMEMORY.
    HRESULT SetRowDefaultCost(int32_t origin, const double& value) noexcept;
    // Stores the count given costs that differ from the row's effective default; the others are not stored.
    // When none differs the row, if any, keeps its costs. Raises the highest destination index to every
    // given index. The counts of costs the call replaces are not lowered. S_OK, E_INVALIDARG (a negative
    // origin or count, an index above 0x7FFFFFFF), E_OUTOFMEMORY.
    HRESULT SetRow(int32_t origin, int32_t count, const uint32_t* indices, const double* costs) noexcept;
    // ResetRow then SetRow as one step that either happens whole or leaves the row as it was, so the row is
    // replaced (an all-default row empties it) and the destination counts stay exact.
    HRESULT ReplaceRow(int32_t origin, int32_t count, const uint32_t* indices, const double* costs) noexcept;
    // Stores one cost; the row takes the hash form. A cost equal to the effective default removes the
    // entry. S_OK, E_INVALIDARG (negative destination), E_OUTOFMEMORY.
    HRESULT SetCost(uint32_t origin, int32_t destination, const double& cost) noexcept;
    // Clears the origin's row and lowers the counts of its stored costs. A row with its own default stays
    // without costs; any other row goes. S_OK, S_FALSE (no row), E_INVALIDARG (negative origin),
    // E_UNEXPECTED (a stored destination without a count; the row is then partly reset).
    HRESULT ResetRow(int32_t origin) noexcept;
    // Turns a dense row into the hash form holding the same stored costs. S_OK, S_FALSE (no row),
    // E_OUTOFMEMORY.
    HRESULT ConvertRowToSparse(uint32_t origin) noexcept;
    // Every cell of the origin's dense array equal to oldValue takes newValue.
    void ReplaceInDenseRow(int32_t origin, double oldValue, double newValue) noexcept;
    // The origin's row, or a new empty one (no row default); null when it cannot be made.
    RowRecord* GetOrAddRow(uint32_t origin) noexcept;
    // Frees every row; both tables are emptied and the highest destination index is 0. The default stays.
    void Clear() noexcept;

    // Removing.

    // Turns every dense row that stores a cost for the destination into the hash form, changing no cost:
    // the allocating first step of RemoveDestination, which a caller removing one destination from several
    // stores takes in all of them before the first removal. S_OK, E_INVALIDARG, E_OUTOFMEMORY.
    HRESULT ConvertRowsHolding(int32_t destination) noexcept;
    // Every row loses its stored cost for the destination (dense rows holding it take the hash form first);
    // rows left without costs or a row default go. S_OK, S_FALSE (no row holds it, nothing changed),
    // E_INVALIDARG, E_OUTOFMEMORY (nothing changed).
    HRESULT RemoveDestination(int32_t destination) noexcept;
    // Removes one stored cost. S_OK, S_FALSE (not stored), E_INVALIDARG, E_UNEXPECTED (no count),
    // E_OUTOFMEMORY.
    HRESULT RemovePair(int32_t origin, int32_t destination) noexcept;

    // Reading. Results go into caller-owned arrays; an array wrapping a buffer it does not own throws the
    // container's text when it would have to grow.

    // The cell's cost; isDefault (may be null) is 1 when it holds no stored cost. S_OK, E_INVALIDARG.
    HRESULT GetCost(uint32_t origin, int32_t destination, double* cost, uint8_t* isDefault) const noexcept;
    // Sparse mode (full 0): the stored costs in pairs, a hash row in table order. Full mode: indices 0 to the
    // highest destination index, each with the effective default, every stored cost written over its own
    // index. S_OK, S_FALSE (no row; full mode still fills), E_OUTOFMEMORY.
    HRESULT GetRowCosts(uint32_t origin,
                        HeapArray<uint32_t>& indices,
                        HeapArray<double>& costs,
                        int16_t full) const;
    // 1 and the cost when the table holds the destination, else 0.
    static int32_t FindInSubTable(const CostTable* table, int32_t destination, double* cost) noexcept;
    // Fills the cursor from the origin's row. S_OK, E_INVALIDARG (negative origin), E_UNEXPECTED (the cursor
    // still borrows a dense array), E_OUTOFMEMORY.
    HRESULT BeginRowScan(DemandRowCursor& cursor, int32_t origin) const noexcept;
    // The stored costs of the cursor's row, in sparse mode; E_INVALIDARG before BeginRowScan.
    HRESULT ReadCursorRow(const DemandRowCursor& cursor,
                          HeapArray<uint32_t>& indices,
                          HeapArray<double>& costs) const;
    // The two cheapest of the chosen destinations of the cursor's row after removed left the set and added
    // joined it (either -1 for none): an incremental update when neither of the best two left, else a full
    // search over the chosen list or, when the row stores fewer costs than four thirds of it, over the row.
    // A place still empty afterwards is (-1, row default); of equal costs the one considered last wins.
    // S_OK, E_POINTER (a null out-pointer), the error of ReadCursorRow.
    HRESULT UpdateBestTwo(DemandRowCursor& cursor,
                          const HeapArray<uint32_t>& chosen,
                          const HxCore::BitSet& chosenSet,
                          int32_t removed,
                          int32_t added,
                          uint8_t* changed,
                          int32_t* bestIndex,
                          double* bestCost,
                          int32_t* secondIndex,
                          double* secondCost,
                          HeapArray<uint32_t>& scratchIndices,
                          HeapArray<double>& scratchCosts) const;
    // The cost of a destination in the cursor's row: its row default outside the stored range, else the
    // borrowed dense cell or the cell's stored cost.
    double CursorCost(const DemandRowCursor& cursor, int32_t destination) const noexcept;
    // The stored costs of all rows, counted in 64 bits.
    int64_t CountEntries() const noexcept;
    // The destination indices of the count table, or the origin ids of the row table, in table order.
    HRESULT ListDestinations(HeapArray<uint32_t>& destinations) const;
    HRESULT ListOrigins(HeapArray<uint32_t>& origins) const;

    double default_cost() const noexcept { return default_cost_; }

    double row_hash_load_factor() const noexcept { return row_hash_load_factor_; }

    int32_t highest_destination() const noexcept { return highest_destination_; }

    int32_t row_count() const noexcept { return rows_.count(); }

    // The origin's row, null when it has none.
    const RowRecord* FindRow(uint32_t origin) const noexcept;

    // The number of rows that store a cost for the destination; false when the count table has no entry.
    bool DestinationCount(uint32_t destination, uint32_t* count) const noexcept;

private:
    double EffectiveDefault(const RowRecord& row) const noexcept {
        return row.hasRowDefault ? row.rowDefault : default_cost_;
    }

    RowTable::Node* FindRowNode(uint32_t origin) const noexcept;
    // Raises the count of each given destination by one; on failure lowers again what it raised.
    HRESULT RaiseCounts(const uint32_t* destinations, int32_t count) noexcept;
    // Lowers the count of one destination; a count of 1 leaves the table. E_UNEXPECTED when it has none.
    HRESULT LowerCount(uint32_t destination) noexcept;
    // Lowers the counts of every stored cost of the row.
    HRESULT LowerRowCounts(const RowRecord& row) noexcept;
    // The stored costs of the row, in sparse mode.
    int32_t StoredCount(const RowRecord& row) const noexcept;
    // Frees the row's array and table.
    static void FreeCosts(RowRecord* row) noexcept;
    // Builds the storage SetRow chooses for the given pairs without touching the store; differing pairs
    // are written to *stored as indices.
    HRESULT BuildRowCosts(double effectiveDefault,
                          bool keepHashForm,
                          int32_t count,
                          const uint32_t* indices,
                          const double* costs,
                          RowRecord* built,
                          HeapArray<uint32_t>* stored) noexcept;
    HRESULT WriteRow(
        int32_t origin, int32_t count, const uint32_t* indices, const double* costs, bool replace) noexcept;

    double default_cost_ = 0.0;
    double row_hash_load_factor_ = kRowHashLoadFactor;
    int32_t highest_destination_ = 0;
    RowTable rows_;
    CountTable destination_counts_;
};

}  // namespace meridane
