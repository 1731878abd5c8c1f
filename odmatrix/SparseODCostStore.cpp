/*
 * Keeps a sparse cost matrix of origins by destinations and stores only the costs that differ from
 * a default. A hash table maps each origin to a row, whose costs are either a dense span or a hash
 * table of their own, and a second table counts stored costs per destination. Row writes build the
 * new costs aside, raise the counts and only then swap them in, while changes to a single cost
 * first turn a dense row into hash form. Reads fall back from the stored cost to the row's
 * default, then to the store's. The counts and the highest destination index are shared by all
 * rows, so code that adds or drops costs has to keep them in step.
 */
#include "odmatrix/SparseODCostStore.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>

#include "platform/com/boundary.h"
#include "platform/os/memory.h"

namespace meridane {

namespace {

// The start value for a running minimum, since no signed 32-bit index is larger. BeginRowScan
// leaves it as the lowest index of a row without stored costs, with -1 as the highest; CursorCost
// then finds each destination out of range and returns the row default.
constexpr int32_t kNoIndex = 0x7FFFFFFF;

// NaN differs from everything, itself included.
bool Differs(double value, double reference) noexcept {
    // The comparison is exact, with no tolerance. A NaN cost counts as stored even when the
    // default is NaN, while -0.0 equals a default of 0.0 and is not stored.
    return !(value == reference);
}

// Gives a block back to the allocator that AllocateBlock took it from; the standard array delete
// would not match it.
struct FreeBlock {
    void operator()(void* block) const noexcept { platform::mem::Free(block); }
};

template <typename T>
using Block = std::unique_ptr<T[], FreeBlock>;

template <typename T>
Block<T> AllocateBlock(uint64_t count) noexcept {
    // Dividing the limit avoids a product that wraps round and yields a block too small for its
    // count. With 8-byte elements and a 32-bit size_t, the largest count let through is 536870911.
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) {
        return Block<T>();
    }
    return Block<T>(static_cast<T*>(platform::mem::Allocate(static_cast<size_t>(count) * sizeof(T))));
}

// A cost table made without throwing; null when it cannot be allocated.
SparseODCostStore::CostTable* NewCostTable(int32_t sizeHint, double loadFactor) noexcept {
    // The callers are noexcept, so a bad_alloc leaving this function would end the program. They
    // test for null and return E_OUTOFMEMORY instead.
    try {
        return platform::mem::New<SparseODCostStore::CostTable>(sizeHint, loadFactor);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Lets the methods that fill a caller's array start from empty, so a result is never added to an
// earlier one.
template <typename T>
void EmptyArray(HeapArray<T>& array) noexcept {
    array.remove(array.count(), 0);
}

template <typename T>
bool Append(HeapArray<T>& array, const T& value) {
    return array.append(value);
}

// Walks every node of a table without moving its iteration cursor, so const readers can walk it. The
// visitor may change node values, never the chains.
template <typename Table, typename Visit>
void ForEachNode(const Table& table, Visit&& visit) {
    for (int32_t b = 0; b < table.bucket_count(); ++b) {
        // The next pointer is read after the visit, so a visitor must not remove the node it is
        // given. RemoveDestination drops rows while it walks and therefore has its own loop.
        for (auto* node = table.bucket_head(static_cast<uint32_t>(b)); node; node = node->next) {
            visit(*node);
        }
    }
}

// The same for a writer of node values: the table hands out its bucket heads read-only, while the store
// owns the nodes and their values.
template <typename Table, typename Visit>
void ForEachMutableNode(Table& table, Visit&& visit) {
    ForEachNode(table,
                [&](const typename Table::Node& node) { visit(const_cast<typename Table::Node&>(node)); });
}

}  // namespace

SparseODCostStore::SparseODCostStore(int32_t rowHint, int32_t destinationHint)
    : rows_(rowHint, kDefaultHashTableLoadFactor),
      destination_counts_(destinationHint, kDefaultHashTableLoadFactor) {}

// Rows hold their costs through raw pointers, so these have to be freed before the row table goes.
SparseODCostStore::~SparseODCostStore() {
    Clear();
}

// The result pointer is cleared first and set only when the store is complete, so a caller sees
// null after a failure. A store made here goes back through Delete, which uses the same allocator
// family.
HRESULT SparseODCostStore::Create(double defaultCost,
                                  SparseODCostStore** store,
                                  int32_t rowHint,
                                  int32_t destinationHint) noexcept {
    *store = nullptr;
    SparseODCostStore* made = nullptr;
    const HRESULT hr = platform::com::CallAtBoundary([&] {
        made = platform::mem::New<SparseODCostStore>(rowHint, destinationHint);
        return made ? S_OK : E_OUTOFMEMORY;
    });
    if (FAILED(hr)) {
        return hr;
    }
    // No rows exist yet, so this only sets the value; later calls also have dense rows to rewrite.
    made->SetDefaultCost(defaultCost);
    *store = made;
    return S_OK;
}

void SparseODCostStore::Delete(SparseODCostStore* store) noexcept {
    platform::mem::Delete(store);
}

// A plain look-up that drops the insert position locate also reports. GetOrAddRow and RaiseCounts
// use that position to link a new node without searching again.
SparseODCostStore::RowTable::Node* SparseODCostStore::FindRowNode(uint32_t origin) const noexcept {
    uint32_t bucket;
    RowTable::Node* predecessor;
    RowTable::Node* successor;
    return rows_.locate(origin, &bucket, &predecessor, &successor);
}

// Null means the origin has no record, and readers then use the store's default. The pointer is
// good only until the row is removed.
const SparseODCostStore::RowRecord* SparseODCostStore::FindRow(uint32_t origin) const noexcept {
    const RowTable::Node* node = FindRowNode(origin);
    return node ? &node->value : nullptr;
}

// True means that an entry exists, not that a row still holds the destination: SetCost can leave
// an entry with a count of 0.
bool SparseODCostStore::DestinationCount(uint32_t destination, uint32_t* count) const noexcept {
    return destination_counts_.find(destination, count);
}

// Releases the costs in either form and leaves the row's origin and own default alone. It reads
// nothing but the row, so counts must be lowered beforehand, while the costs can still be walked.
void SparseODCostStore::FreeCosts(RowRecord* row) noexcept {
    platform::mem::Free(row->denseCosts);
    row->denseCosts = nullptr;
    CostTable::Delete(row->costTable);
    row->costTable = nullptr;
    row->denseCount = 0;
    row->firstIndex = 0;
}

// A hash row knows its count; a dense row has to be scanned, because its span also has cells that
// merely hold the default. With a default of 0, the cells 7, 0, 9 count as 2.
int32_t SparseODCostStore::StoredCount(const RowRecord& row) const noexcept {
    if (row.costTable) {
        return row.costTable->count();
    }
    const double reference = EffectiveDefault(row);
    int32_t stored = 0;
    for (int32_t j = 0; j < row.denseCount; ++j) {
        stored += Differs(row.denseCosts[j], reference) ? 1 : 0;
    }
    return stored;
}

// Adds one to the count of each destination listed, or changes no count that lasts: a failure part
// way takes back the ones already raised. WriteRow and SetCost rely on this and do no undo of
// their own when it fails.
HRESULT SparseODCostStore::RaiseCounts(const uint32_t* destinations, int32_t count) noexcept {
    for (int32_t k = 0; k < count; ++k) {
        uint32_t bucket;
        CountTable::Node* predecessor;
        CountTable::Node* successor;
        CountTable::Node* node =
            destination_counts_.locate(destinations[k], &bucket, &predecessor, &successor);
        if (node) {
            ++node->value;
            continue;
        }
        HRESULT hr = E_OUTOFMEMORY;
        // The new node goes in at the place locate has just found, so the table must not change
        // between the two calls.
        node = CountTable::allocate_node(destinations[k], 1);
        if (node) {
            hr = destination_counts_.LinkNode(bucket, predecessor, successor, node);
            if (FAILED(hr)) {
                CountTable::free_node(node);
            }
        }
        if (FAILED(hr)) {
            // Entry k was not raised, so the undo stops before it: a failure at k = 2 lowers
            // destinations[0] and destinations[1]. An entry created by this call has count 1 and
            // is removed again.
            for (int32_t undo = 0; undo < k; ++undo) {
                LowerCount(destinations[undo]);
            }
            return hr;
        }
    }
    return S_OK;
}

// Takes one off a count and drops the entry when it would reach 0. E_UNEXPECTED means the
// destination has no entry, so the counts and the rows no longer agree.
HRESULT SparseODCostStore::LowerCount(uint32_t destination) noexcept {
    uint32_t bucket;
    CountTable::Node* predecessor;
    CountTable::Node* successor;
    CountTable::Node* node = destination_counts_.locate(destination, &bucket, &predecessor, &successor);
    if (!node) {
        return E_UNEXPECTED;
    }
    // The test is <= 1 rather than == 1 because SetCost can leave an entry at 0; subtracting from
    // that would wrap the unsigned count.
    if (node->value <= 1) {
        destination_counts_.remove(destination);
    } else {
        --node->value;
    }
    return S_OK;
}

// Lowers the count of each destination the row stores, reading them from its costs, so it has to
// run before FreeCosts. It stops at the first failure and does not raise again what it has
// lowered.
HRESULT SparseODCostStore::LowerRowCounts(const RowRecord& row) noexcept {
    if (row.costTable) {
        HRESULT hr = S_OK;
        // The walk cannot be left early, so after a failure the remaining entries are passed over.
        ForEachNode(*row.costTable, [&](const CostTable::Node& entry) {
            if (SUCCEEDED(hr)) {
                hr = LowerCount(entry.key);
            }
        });
        return hr;
    }
    const double reference = EffectiveDefault(row);
    for (int32_t j = 0; j < row.denseCount; ++j) {
        if (Differs(row.denseCosts[j], reference)) {
            const HRESULT hr = LowerCount(static_cast<uint32_t>(row.firstIndex + j));
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

// A dense span fills its gaps with the default, so cells equal to the old default take the new
// one; otherwise they would read as stored costs. Hash rows have no gaps and need no rewriting.
void SparseODCostStore::SetDefaultCost(const double& value) noexcept {
    const double old = default_cost_;
    // The argument is a reference and could name a double this method writes, so its value is
    // fixed first.
    const double replacement = value;
    ForEachMutableNode(rows_, [&](RowTable::Node& node) {
        RowRecord& row = node.value;
        for (int32_t j = 0; j < row.denseCount; ++j) {
            if (row.denseCosts[j] == old) {
                row.denseCosts[j] = replacement;
            }
        }
    });
    default_cost_ = replacement;
}

// The same rewrite for one row: with old value 0 and new value 3, the cells 5, 0, 7 become 5, 3,
// 7. A missing row or one without a dense span is left alone.
void SparseODCostStore::ReplaceInDenseRow(int32_t origin, double oldValue, double newValue) noexcept {
    RowTable::Node* node = FindRowNode(static_cast<uint32_t>(origin));
    if (!node || !node->value.denseCosts) {
        return;
    }
    RowRecord& row = node->value;
    for (int32_t j = 0; j < row.denseCount; ++j) {
        if (row.denseCosts[j] == oldValue) {
            row.denseCosts[j] = newValue;
        }
    }
}

// Returns the row as it is, or links a new one that has only its origin set. Null means memory ran
// out; a node that could not be linked is freed here, since the table does not own it yet.
SparseODCostStore::RowRecord* SparseODCostStore::GetOrAddRow(uint32_t origin) noexcept {
    uint32_t bucket;
    RowTable::Node* predecessor;
    RowTable::Node* successor;
    RowTable::Node* node = rows_.locate(origin, &bucket, &predecessor, &successor);
    if (node) {
        return &node->value;
    }
    RowRecord fresh;
    fresh.origin = origin;
    node = RowTable::allocate_node(origin, fresh);
    if (!node) {
        return nullptr;
    }
    if (FAILED(rows_.LinkNode(bucket, predecessor, successor, node))) {
        RowTable::free_node(node);
        return nullptr;
    }
    return &node->value;
}

HRESULT SparseODCostStore::SetRowDefaultCost(int32_t origin, const double& value) noexcept {
    const uint32_t id = static_cast<uint32_t>(origin);
    const double newDefault = value;
    RowTable::Node* node = FindRowNode(id);
    // A row that would only repeat the store's default is not created.
    if (!node && newDefault == default_cost_) {
        return S_OK;
    }
    RowRecord* row = node ? &node->value : GetOrAddRow(id);
    if (!row) {
        return E_OUTOFMEMORY;
    }
    // The gaps must be rewritten before rowDefault changes, because EffectiveDefault still has to
    // give the value they were filled with.
    if (node) {
        ReplaceInDenseRow(origin, EffectiveDefault(*row), newDefault);
    }
    row->rowDefault = newDefault;
    // The flag keeps a row alive without costs: ResetRow, RemovePair and RemoveDestination drop an
    // emptied row only when it is not set.
    row->hasRowDefault = Differs(newDefault, default_cost_) ? 1 : 0;
    // An empty table and no default of its own leave the row nothing to say, so it goes. SetCost
    // can leave such a table, as it takes out the entry but not the row.
    if (!row->hasRowDefault && row->costTable && row->costTable->count() == 0) {
        FreeCosts(row);
        rows_.remove(id);
    }
    return S_OK;
}

// Makes one pass to count the differing costs and find their lowest and highest index, picks a
// form, then makes a second pass to fill it. Only built and stored are written, so a failure
// leaves the matrix as it was. S_FALSE means every cost equals the default and built is untouched.
// Indices must fit a signed 32-bit value, which WriteRow checks.
HRESULT SparseODCostStore::BuildRowCosts(double effectiveDefault,
                                         bool keepHashForm,
                                         int32_t count,
                                         const uint32_t* indices,
                                         const double* costs,
                                         RowRecord* built,
                                         HeapArray<uint32_t>* stored) noexcept {
    int32_t differing = 0;
    int32_t lo = kNoIndex;
    int32_t hi = 0;
    for (int32_t k = 0; k < count; ++k) {
        if (Differs(costs[k], effectiveDefault)) {
            const auto index = static_cast<int32_t>(indices[k]);
            ++differing;
            lo = index < lo ? index : lo;
            hi = index > hi ? index : hi;
        }
    }
    if (differing == 0 || lo > hi) {
        return S_FALSE;
    }
    if (!stored->reset(differing)) {
        return E_OUTOFMEMORY;
    }
    // A hash table costs about 2m / 1.667 bucket words and three words per entry; the dense span hi - lo.
    const int64_t m = differing;
    // For 100 costs and a load factor of 1.667 this gives trunc(200 / 1.667) + 300 = 419 words, so
    // the hash form is taken once hi - lo reaches 419; a narrower span stays dense.
    const int64_t hashWords =
        static_cast<int64_t>(std::trunc(2.0 * static_cast<double>(m) / row_hash_load_factor_)) + 3 * m;
    const bool hashForm = keepHashForm || (row_hash_load_factor_ != 0.0 && hi >= 0 && lo >= 0 &&
                                           hashWords * 8 <= (static_cast<int64_t>(hi) - lo) * 8);
    if (hashForm) {
        built->costTable = NewCostTable(differing, row_hash_load_factor_);
        if (!built->costTable) {
            return E_OUTOFMEMORY;
        }
    } else {
        // The span includes both ends: lo = 4 and hi = 9 make 6 cells, and index 7 lands in cell
        // 3.
        const int64_t cells = static_cast<int64_t>(hi) - lo + 1;
        Block<double> dense = AllocateBlock<double>(static_cast<uint64_t>(cells));
        if (!dense) {
            return E_OUTOFMEMORY;
        }
        // Indices inside the span that were not given, or were given the default, must read back
        // as not stored.
        for (int64_t j = 0; j < cells; ++j) {
            dense[j] = effectiveDefault;
        }
        // The row record takes the array over here, and from now on FreeCosts is what releases it.
        built->denseCosts = dense.release();
        built->denseCount = static_cast<int32_t>(cells);
        built->firstIndex = lo;
    }
    for (int32_t k = 0; k < count; ++k) {
        if (!Differs(costs[k], effectiveDefault)) {
            continue;
        }
        // The stored list is sized for every differing pair, so these appends never allocate.
        (void)stored->append(indices[k]);
        if (built->costTable) {
            HRESULT hr = S_OK;
            built->costTable->set(indices[k], costs[k], &hr);
            if (FAILED(hr)) {
                // The caller frees nothing when this method fails, so the half-filled table has to
                // go here.
                FreeCosts(built);
                return hr;
            }
        } else {
            built->denseCosts[static_cast<int32_t>(indices[k]) - lo] = costs[k];
        }
    }
    return S_OK;
}

// The common body of SetRow and ReplaceRow. Arguments are checked before any change, then the
// costs are built aside, the counts raised, the row found or made, and the new costs swapped in.
// When at least one cost is stored, both modes put the new set in place of the old one; nothing is
// merged.
HRESULT SparseODCostStore::WriteRow(
    int32_t origin, int32_t count, const uint32_t* indices, const double* costs, bool replace) noexcept {
    if (origin < 0 || count < 0 || (count > 0 && (!indices || !costs))) {
        return E_INVALIDARG;
    }
    // Indices are kept as signed values from here on, and a larger one would turn negative in the
    // cast.
    for (int32_t k = 0; k < count; ++k) {
        if (indices[k] > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
            return E_INVALIDARG;
        }
    }
    const auto id = static_cast<uint32_t>(origin);
    RowTable::Node* node = FindRowNode(id);
    RowRecord* existing = node ? &node->value : nullptr;
    const double effectiveDefault = existing ? EffectiveDefault(*existing) : default_cost_;
    int32_t highest = highest_destination_;
    for (int32_t k = 0; k < count; ++k) {
        const auto index = static_cast<int32_t>(indices[k]);
        highest = index > highest ? index : highest;
    }
    // The highest index rises with every write that succeeds, also one that stores nothing.
    const HRESULT written = platform::com::CallAtBoundary([&]() -> HRESULT {
        RowRecord built;
        built.origin = id;
        HeapArray<uint32_t> stored;
        // A replaced row takes the hash form only by the estimate; a row written over keeps a table it has.
        const bool keepHashForm = !replace && existing && existing->costTable;
        HRESULT hr = BuildRowCosts(effectiveDefault, keepHashForm, count, indices, costs, &built, &stored);
        if (FAILED(hr)) {
            return hr;
        }
        if (hr == S_FALSE) {
            // Nothing differs from the default: a replaced row is emptied, any other keeps its costs.
            const HRESULT reset = replace && existing ? ResetRow(origin) : S_OK;
            return FAILED(reset) ? reset : S_OK;
        }
        // Done while the row still has its old costs. A failure here, or in making the row below,
        // can then be undone without touching an existing row.
        hr = RaiseCounts(stored.data(), stored.count());
        if (FAILED(hr)) {
            FreeCosts(&built);
            return hr;
        }
        RowRecord* row = existing ? existing : GetOrAddRow(id);
        if (!row) {
            for (uint32_t destination : stored) {
                LowerCount(destination);
            }
            FreeCosts(&built);
            return E_OUTOFMEMORY;
        }
        // The new counts are already up, so a destination in both the old and the new costs goes
        // from 1 to 2 and back to 1, and its entry is never dropped in between.
        if (replace) {
            hr = LowerRowCounts(*row);
        }
        FreeCosts(row);
        // Ownership of the costs passes to the row. built still has the same pointers and must not
        // go to FreeCosts after this.
        row->costTable = built.costTable;
        row->denseCosts = built.denseCosts;
        row->denseCount = built.denseCount;
        row->firstIndex = built.firstIndex;
        return hr;
    });
    if (SUCCEEDED(written)) {
        highest_destination_ = highest;
    }
    return written;
}

// When no given cost differs from the default, the row keeps the costs it has.
HRESULT SparseODCostStore::SetRow(int32_t origin,
                                  int32_t count,
                                  const uint32_t* indices,
                                  const double* costs) noexcept {
    return WriteRow(origin, count, indices, costs, false);
}

// When no given cost differs from the default, the row is emptied through ResetRow. A count of 0,
// with null arrays allowed, does the same.
HRESULT SparseODCostStore::ReplaceRow(int32_t origin,
                                      int32_t count,
                                      const uint32_t* indices,
                                      const double* costs) noexcept {
    return WriteRow(origin, count, indices, costs, true);
}

// Copies the stored cells of a dense row into a hash table and leaves the gaps out. The same costs
// stay stored, so the destination counts need no change. The table is filled before the span is
// freed, so a failure leaves the row dense and whole. S_FALSE means there is no such row.
HRESULT SparseODCostStore::ConvertRowToSparse(uint32_t origin) noexcept {
    RowTable::Node* node = FindRowNode(origin);
    if (!node) {
        return S_FALSE;
    }
    RowRecord& row = node->value;
    if (row.costTable || !row.denseCosts) {
        return S_OK;
    }
    const int32_t cells = row.denseCount;
    // The size hint leaves a little room for entries to come: 10 cells ask for 11 and 640 cells
    // for 650.
    CostTable* table = NewCostTable(cells > 64 ? cells / 64 + cells : cells + 1, row_hash_load_factor_);
    if (!table) {
        return E_OUTOFMEMORY;
    }
    const double reference = EffectiveDefault(row);
    for (int32_t j = 0; j < cells; ++j) {
        if (!Differs(row.denseCosts[j], reference)) {
            continue;
        }
        HRESULT hr = S_OK;
        table->set(static_cast<uint32_t>(row.firstIndex + j), row.denseCosts[j], &hr);
        if (FAILED(hr)) {
            CostTable::Delete(table);
            return hr;
        }
    }
    FreeCosts(&row);
    row.costTable = table;
    return S_OK;
}

// Sets a single cost, where a cost equal to the effective default means removing the entry. A
// dense row is converted first, so a destination outside its span needs no special handling; that
// S_FALSE for a missing row is not a failure here.
HRESULT SparseODCostStore::SetCost(uint32_t origin, int32_t destination, const double& cost) noexcept {
    if (destination < 0) {
        return E_INVALIDARG;
    }
    // The reference may name a cell of the dense span that the conversion below frees.
    const double value = cost;
    HRESULT hr = ConvertRowToSparse(origin);
    if (FAILED(hr)) {
        return hr;
    }
    RowTable::Node* node = FindRowNode(origin);
    const bool newRow = !node;
    RowRecord* row = node ? &node->value : nullptr;
    const double reference = row ? EffectiveDefault(*row) : default_cost_;
    const auto d = static_cast<uint32_t>(destination);
    if (!Differs(value, reference)) {
        highest_destination_ = destination > highest_destination_ ? destination : highest_destination_;
        // If no entry was removed, no row stopped holding the destination, and its count stays.
        if (!row || !row->costTable || !row->costTable->remove(d)) {
            return S_OK;
        }
        uint32_t bucket;
        CountTable::Node* predecessor;
        CountTable::Node* successor;
        CountTable::Node* count = destination_counts_.locate(d, &bucket, &predecessor, &successor);
        if (count) {
            // The entry stays even at 0.
            --count->value;
        } else {
            destination_counts_.set(d, std::numeric_limits<uint32_t>::max(), &hr);
        }
        return S_OK;
    }
    if (row && row->costTable) {
        uint32_t bucket;
        CostTable::Node* predecessor;
        CostTable::Node* successor;
        if (CostTable::Node* entry = row->costTable->locate(d, &bucket, &predecessor, &successor)) {
            // The row already held this destination, so only the value changes and the count must
            // not rise again.
            entry->value = value;
            highest_destination_ = destination > highest_destination_ ? destination : highest_destination_;
            return S_OK;
        }
    }
    // A new entry: the table, the entry and its count, each undone when a later one cannot be made.
    const bool newTable = !row || !row->costTable;
    CostTable* table = newTable ? NewCostTable(0, kDefaultHashTableLoadFactor) : row->costTable;
    if (!table) {
        return E_OUTOFMEMORY;
    }
    HRESULT added = S_OK;
    table->set(d, value, &added);
    if (SUCCEEDED(added)) {
        added = RaiseCounts(&d, 1);
        if (FAILED(added)) {
            table->remove(d);
        }
    }
    // The row is made last, so a failed step never leaves a new row without costs behind. A new
    // row always comes with a new table, which is deleted below together with its entry; only the
    // count has to be lowered here.
    if (SUCCEEDED(added) && newRow) {
        row = GetOrAddRow(origin);
        if (!row) {
            LowerCount(d);
            added = E_OUTOFMEMORY;
        }
    }
    if (FAILED(added)) {
        // A new table is not attached to the row yet and has no other owner. One the row already
        // had stays, with the entry taken out again.
        if (newTable) {
            CostTable::Delete(table);
        }
        return added;
    }
    // The row takes the table over only after every step that can fail.
    if (newTable) {
        row->costTable = table;
    }
    highest_destination_ = destination > highest_destination_ ? destination : highest_destination_;
    return S_OK;
}

// Drops the costs of a row but keeps a default of its own, so its destinations then read as that
// default. S_FALSE means there was no row. If lowering the counts fails, the costs stay in place.
HRESULT SparseODCostStore::ResetRow(int32_t origin) noexcept {
    if (origin < 0) {
        return E_INVALIDARG;
    }
    const auto id = static_cast<uint32_t>(origin);
    RowTable::Node* node = FindRowNode(id);
    if (!node) {
        return S_FALSE;
    }
    RowRecord& row = node->value;
    const HRESULT hr = LowerRowCounts(row);
    if (FAILED(hr)) {
        return hr;
    }
    FreeCosts(&row);
    if (!row.hasRowDefault) {
        rows_.remove(id);
    }
    return S_OK;
}

// Frees the costs through the rows before the nodes that point to them. The default cost is kept.
// With the highest index back at 0, a full GetRowCosts on the empty store yields the single index
// 0.
void SparseODCostStore::Clear() noexcept {
    ForEachMutableNode(rows_, [](RowTable::Node& node) { FreeCosts(&node.value); });
    rows_.clear();
    destination_counts_.clear();
    highest_destination_ = 0;
}

// Converts only the dense rows that store a cost for the destination; a gap in the span does not
// count. Rows converted before a failure stay in hash form with the same costs. The walk allows
// this because it changes a row's costs, not the chain of rows.
HRESULT SparseODCostStore::ConvertRowsHolding(int32_t destination) noexcept {
    if (destination < 0) {
        return E_INVALIDARG;
    }
    HRESULT hr = S_OK;
    ForEachNode(rows_, [&](const RowTable::Node& node) {
        const RowRecord& row = node.value;
        // With firstIndex 4, destination 7 is cell 3 and destination 2 is cell -1, outside the
        // span.
        const int32_t cell = destination - row.firstIndex;
        if (SUCCEEDED(hr) && row.denseCosts && cell >= 0 && cell < row.denseCount &&
            Differs(row.denseCosts[cell], EffectiveDefault(row))) {
            hr = ConvertRowToSparse(node.key);
        }
    });
    return hr;
}

// Takes a destination out of every row. The conversions come first because they need memory: if
// one fails, no cost has been removed yet. After them each stored cost for the destination sits in
// a hash table, where removing it is a single call. The highest destination index is not lowered.
HRESULT SparseODCostStore::RemoveDestination(int32_t destination) noexcept {
    if (destination < 0) {
        return E_INVALIDARG;
    }
    const auto d = static_cast<uint32_t>(destination);
    if (!destination_counts_.find(d, nullptr)) {
        return S_FALSE;
    }
    const HRESULT hr = ConvertRowsHolding(destination);
    if (FAILED(hr)) {
        return hr;
    }
    for (int32_t b = 0; b < rows_.bucket_count(); ++b) {
        const RowTable::Node* node = rows_.bucket_head(static_cast<uint32_t>(b));
        while (node) {
            // Read before the row can be removed, since the node is gone after that.
            const RowTable::Node* next = node->next;
            CostTable* table = node->value.costTable;
            // The order of the tests matters: the entry is removed from each table that has it,
            // and only then is the row checked for being empty and without its own default.
            if (table && table->remove(d) && table->count() == 0 && !node->value.hasRowDefault) {
                CostTable::Delete(table);
                rows_.remove(node->key);
            }
            node = next;
        }
    }
    // No row holds the destination any more, so the whole entry goes at once instead of being
    // lowered row by row.
    destination_counts_.remove(d);
    return S_OK;
}

// Removes one stored cost and lowers its count. S_FALSE means the pair was not stored, though a
// dense row has been turned into hash form by then.
HRESULT SparseODCostStore::RemovePair(int32_t origin, int32_t destination) noexcept {
    if (origin < 0 || destination < 0) {
        return E_INVALIDARG;
    }
    const auto id = static_cast<uint32_t>(origin);
    const auto d = static_cast<uint32_t>(destination);
    HRESULT hr = ConvertRowToSparse(id);
    if (FAILED(hr)) {
        return hr;
    }
    RowTable::Node* node = FindRowNode(id);
    if (!node || !node->value.costTable || !node->value.costTable->remove(d)) {
        return S_FALSE;
    }
    RowRecord& row = node->value;
    // An emptied row stays only when it has a default of its own, as in ResetRow.
    if (row.costTable->count() == 0 && !row.hasRowDefault) {
        FreeCosts(&row);
        rows_.remove(id);
    }
    return LowerCount(d);
}

// Starts from the store's default, moves to the row's if there is a row, and takes the stored cost
// last. A dense cell that equals the default is reported as not stored, like an index outside the
// span. Either output pointer may be null.
HRESULT SparseODCostStore::GetCost(uint32_t origin,
                                   int32_t destination,
                                   double* cost,
                                   uint8_t* isDefault) const noexcept {
    if (destination < 0) {
        return E_INVALIDARG;
    }
    uint8_t notStored = 1;
    double value = default_cost_;
    if (const RowRecord* row = FindRow(origin)) {
        const double reference = EffectiveDefault(*row);
        value = reference;
        const int32_t cell = destination - row->firstIndex;
        if (row->denseCosts) {
            if (cell >= 0 && cell < row->denseCount) {
                value = row->denseCosts[cell];
                notStored = Differs(value, reference) ? 0 : 1;
            }
        } else if (FindInSubTable(row->costTable, destination, &value)) {
            notStored = 0;
        }
    }
    if (cost) {
        *cost = value;
    }
    if (isDefault) {
        *isDefault = notStored;
    }
    return S_OK;
}

// A row with only a default of its own has no table; null then counts as not found.
int32_t SparseODCostStore::FindInSubTable(const CostTable* table,
                                          int32_t destination,
                                          double* cost) noexcept {
    return table && destination >= 0 && table->find(static_cast<uint32_t>(destination), cost) ? 1 : 0;
}

// Lists a row in one of two ways. With highest index 3, default 0 and only a cost of 7 stored for
// destination 2, full mode gives the indices 0, 1, 2, 3 with the costs 0, 0, 7, 0, and the short
// mode gives just 2 and 7. A dense row comes in index order, a hash row in table order. S_FALSE
// means no such row, and in full mode the defaults are filled in even then.
HRESULT SparseODCostStore::GetRowCosts(uint32_t origin,
                                       HeapArray<uint32_t>& indices,
                                       HeapArray<double>& costs,
                                       int16_t full) const {
    EmptyArray(indices);
    EmptyArray(costs);
    const RowRecord* row = FindRow(origin);
    const double reference = row ? EffectiveDefault(*row) : default_cost_;
    if (full) {
        for (int32_t k = 0; k <= highest_destination_; ++k) {
            if (!Append(indices, static_cast<uint32_t>(k)) || !Append(costs, reference)) {
                return E_OUTOFMEMORY;
            }
        }
    }
    if (!row) {
        return S_FALSE;
    }
    // Full mode writes over the default of each stored index; indices beyond the full range cannot occur,
    // since every stored index raised the highest one.
    auto emit = [&](uint32_t destination, double value) {
        if (!full) {
            return Append(indices, destination) && Append(costs, value);
        }
        if (destination < static_cast<uint32_t>(costs.count())) {
            costs[static_cast<int32_t>(destination)] = value;
        }
        return true;
    };
    if (row->costTable) {
        bool appended = true;
        // The flag makes the rest of the walk do nothing once an append has failed.
        ForEachNode(*row->costTable, [&](const CostTable::Node& entry) {
            appended = appended && emit(entry.key, entry.value);
        });
        return appended ? S_OK : E_OUTOFMEMORY;
    }
    for (int32_t j = 0; j < row->denseCount; ++j) {
        if (Differs(row->denseCosts[j], reference) &&
            !emit(static_cast<uint32_t>(row->firstIndex + j), row->denseCosts[j])) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// Prepares a cursor so that CursorCost can answer most look-ups without searching for the row. An
// origin without a row is accepted and gives a cursor with no stored costs and the store's
// default.
HRESULT SparseODCostStore::BeginRowScan(DemandRowCursor& cursor, int32_t origin) const noexcept {
    if (origin < 0) {
        return E_INVALIDARG;
    }
    // A cursor that still has a dense pointer counts as in use and is refused.
    if (cursor.denseCosts) {
        return E_UNEXPECTED;
    }
    const RowRecord* row = FindRow(static_cast<uint32_t>(origin));
    return platform::com::CallAtBoundary([&] {
        HeapArray<uint32_t> indices;
        HeapArray<double> costs;
        const HRESULT hr = GetRowCosts(static_cast<uint32_t>(origin), indices, costs, 0);
        if (FAILED(hr)) {
            return hr;
        }
        cursor.origin = origin;
        cursor.store = this;
        cursor.rowDefault = row ? EffectiveDefault(*row) : default_cost_;
        cursor.storedCount = indices.count();
        cursor.lowestIndex = kNoIndex;
        cursor.highestIndex = -1;
        for (uint32_t index : indices) {
            const auto i = static_cast<int32_t>(index);
            cursor.lowestIndex = i < cursor.lowestIndex ? i : cursor.lowestIndex;
            cursor.highestIndex = i > cursor.highestIndex ? i : cursor.highestIndex;
        }
        cursor.denseCosts = nullptr;
        cursor.denseFirstIndex = 0;
        // The cursor borrows the row's own array and does not copy it. Any call that frees or
        // replaces the row's costs, a conversion to hash form included, leaves this pointer
        // dangling, so the row must not change during the scan.
        if (cursor.storedCount > 0 && row && row->denseCosts) {
            cursor.denseCosts = row->denseCosts;
            cursor.denseFirstIndex = row->firstIndex;
        }
        return S_OK;
    });
}

// Looks the row up again by origin and lists only its stored costs, so it does not use the
// borrowed dense pointer.
HRESULT SparseODCostStore::ReadCursorRow(const DemandRowCursor& cursor,
                                         HeapArray<uint32_t>& indices,
                                         HeapArray<double>& costs) const {
    if (cursor.origin < 0) {
        return E_INVALIDARG;
    }
    return GetRowCosts(static_cast<uint32_t>(cursor.origin), indices, costs, 0);
}

// The range test comes first and answers for everything outside the stored indices. Those indices
// lie inside the dense span, so the direct access needs no further check: with denseFirstIndex 4,
// destination 7 is element 3. Hash rows go through GetCost, which cannot refuse the destination
// here because it is not negative.
double SparseODCostStore::CursorCost(const DemandRowCursor& cursor, int32_t destination) const noexcept {
    if (destination < cursor.lowestIndex || destination > cursor.highestIndex) {
        return cursor.rowDefault;
    }
    if (cursor.denseCosts) {
        return cursor.denseCosts[destination - cursor.denseFirstIndex];
    }
    double cost = cursor.rowDefault;
    GetCost(static_cast<uint32_t>(cursor.origin), destination, &cost, nullptr);
    return cost;
}

// Keeps the two cheapest chosen destinations of one origin up to date when one is swapped for
// another. The short way compares only the added one; otherwise both are found anew from chosen
// and chosenSet, which must agree and already include the swap. The scratch arrays are overwritten
// when the row is read.
HRESULT SparseODCostStore::UpdateBestTwo(DemandRowCursor& cursor,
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
                                         HeapArray<double>& scratchCosts) const {
    if (!changed || !bestIndex || !bestCost || !secondIndex || !secondCost) {
        return E_POINTER;
    }
    *changed = 0;
    // The short way works only if the removed destination is neither of the two: if it were, its
    // successor would be unknown. A missing removed or added destination, passed as -1, also leads
    // to the full search.
    if (added != -1 && removed != -1 && removed != *bestIndex && removed != *secondIndex) {
        const double c = CursorCost(cursor, added);
        // With best 4 and second 9, an added cost of 3 gives 3 and 4, a cost of 6 gives 4 and 6,
        // and a cost of 12 changes nothing. On a tie the added one wins, so a cost of 4 becomes
        // the best.
        if (*bestCost >= c && *secondCost >= c) {
            *secondIndex = *bestIndex;
            *secondCost = *bestCost;
            *bestIndex = added;
            *bestCost = c;
            *changed = 1;
            return S_OK;
        }
        if (c >= *bestCost) {
            if (*secondCost >= c) {
                *secondIndex = added;
                *secondCost = c;
                *changed = 1;
                return S_OK;
            }
            // A NaN cost fails every comparison up to here and goes on to the full search.
            if (c >= *secondCost) {
                return S_OK;
            }
        }
    }
    *bestIndex = -1;
    *bestCost = DBL_MAX;
    *secondIndex = -1;
    *secondCost = DBL_MAX;
    *changed = 1;
    // Moves a candidate into first or second place, with the later one winning a tie. The costs 5,
    // 3, 5 in turn end with best 3 and second 5, the second index being that of the last.
    auto consider = [&](int32_t d, double c) {
        if (*bestCost >= c) {
            *secondIndex = *bestIndex;
            *secondCost = *bestCost;
            *bestIndex = d;
            *bestCost = c;
        } else if (*secondCost >= c) {
            *secondIndex = d;
            *secondCost = c;
        }
    };
    // Picks the cheaper search. With 100 stored costs the limit is 75: 76 chosen destinations lead
    // to one pass over the row with a set test for each, while 75 are looked up one by one.
    if (static_cast<int32_t>(std::trunc(cursor.storedCount * 0.75)) < chosen.count()) {
        const HRESULT hr = ReadCursorRow(cursor, scratchIndices, scratchCosts);
        if (FAILED(hr)) {
            return hr;
        }
        for (int32_t k = 0; k < scratchIndices.count(); ++k) {
            if (chosenSet.Test(scratchIndices[k])) {
                consider(static_cast<int32_t>(scratchIndices[k]), scratchCosts[k]);
            }
        }
    } else {
        for (uint32_t d : chosen) {
            consider(static_cast<int32_t>(d), CursorCost(cursor, static_cast<int32_t>(d)));
        }
    }
    // A place still at its start value found no candidate and is reported as index -1 with the
    // row's default cost.
    if (*secondCost == DBL_MAX) {
        *secondIndex = -1;
        *secondCost = cursor.rowDefault;
    }
    if (*bestCost == DBL_MAX) {
        *bestIndex = -1;
        *bestCost = cursor.rowDefault;
    }
    return S_OK;
}

// Counted anew on each call, with a scan of every dense cell. The sum is 64 bits wide because many
// rows together can exceed a 32-bit count.
int64_t SparseODCostStore::CountEntries() const noexcept {
    int64_t entries = 0;
    ForEachNode(rows_, [&](const RowTable::Node& node) { entries += StoredCount(node.value); });
    return entries;
}

// Lists the keys in table order, not sorted, and includes entries whose count SetCost has lowered
// to 0. After E_OUTOFMEMORY the array holds only part of the list.
HRESULT SparseODCostStore::ListDestinations(HeapArray<uint32_t>& destinations) const {
    EmptyArray(destinations);
    bool appended = true;
    ForEachNode(destination_counts_,
                [&](const CountTable::Node& node) { appended = appended && Append(destinations, node.key); });
    return appended ? S_OK : E_OUTOFMEMORY;
}

// Also lists rows that have just a default of their own and no costs. The order is that of the
// table, and a failure leaves part of the list.
HRESULT SparseODCostStore::ListOrigins(HeapArray<uint32_t>& origins) const {
    EmptyArray(origins);
    bool appended = true;
    ForEachNode(rows_, [&](const RowTable::Node& node) { appended = appended && Append(origins, node.key); });
    return appended ? S_OK : E_OUTOFMEMORY;
}

}  // namespace meridane
