/*
 * Checks a store of origin to destination costs that treats a cost equal to the row's default as
 * not stored and holds the others as a dense array or a hash table. The helpers build a store,
 * write rows from pairs and turn a row or a whole store into plain values that compare with ==.
 * Most tests pin down single operations, two replay long edit and search sequences against a plain
 * model with fixed seeds, and the last makes allocations fail. Two defaults matter: the store's,
 * and a row's own, which takes precedence in its row. A destination's count tells how many rows
 * store a cost for it.
 */
#include "odmatrix/SparseODCostStore.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hxcore/bitset.h"
#include "platform/os/memory.h"

#include "tests/support/FailureSweep.h"

namespace meridane {
namespace {

// Create hands out a raw pointer that goes back through Delete, so the unique_ptr gets this
// deleter in place of plain delete.
struct StoreDeleter {
    void operator()(SparseODCostStore* store) const noexcept { SparseODCostStore::Delete(store); }
};

using StorePtr = std::unique_ptr<SparseODCostStore, StoreDeleter>;

StorePtr NewStore(double defaultCost = 0.0) {
    SparseODCostStore* store = nullptr;
    EXPECT_EQ(SparseODCostStore::Create(defaultCost, &store), S_OK);
    return StorePtr(store);
}

// How a row holds its costs.
std::string Form(const SparseODCostStore& store, uint32_t origin) {
    // An origin with no record at all is "none". A record with neither a table nor an array is
    // "empty"; such a row can remain because it carries a default of its own.
    const SparseODCostStore::RowRecord* row = store.FindRow(origin);
    if (!row) {
        return "none";
    }
    if (row->costTable) {
        return "hash";
    }
    return row->denseCosts ? "dense" : "empty";
}

// The cost starts as NaN, which equals nothing, so a GetCost that returned S_OK without writing
// would still fail the caller's comparison. The flag may be left out, and GetCost then gets null.
double Cost(const SparseODCostStore& store,
            uint32_t origin,
            int32_t destination,
            uint8_t* isDefault = nullptr) {
    double cost = std::nan("");
    EXPECT_EQ(store.GetCost(origin, destination, &cost, isDefault), S_OK);
    return cost;
}

// Splits the pairs into the two parallel arrays the store takes, in the order given and without
// sorting, so tests can also pass indices out of order.
HRESULT SetRow(SparseODCostStore& store,
               int32_t origin,
               const std::vector<std::pair<uint32_t, double>>& pairs) {
    std::vector<uint32_t> indices;
    std::vector<double> costs;
    for (const auto& [index, cost] : pairs) {
        indices.push_back(index);
        costs.push_back(cost);
    }
    return store.SetRow(origin, static_cast<int32_t>(pairs.size()), indices.data(), costs.data());
}

// The stored costs of a row, as GetRowCosts gives them in sparse mode, by destination.
std::map<uint32_t, double> Stored(const SparseODCostStore& store, uint32_t origin) {
    HeapArray<uint32_t> indices;
    HeapArray<double> costs;
    // S_FALSE counts as success here: an origin without a row answers it with empty arrays, which
    // gives an empty map.
    EXPECT_TRUE(SUCCEEDED(store.GetRowCosts(origin, indices, costs, 0)));
    EXPECT_EQ(indices.count(), costs.count());
    std::map<uint32_t, double> stored;
    for (int32_t k = 0; k < indices.count(); ++k) {
        // A map would hide a destination listed twice, so each insertion has to be new.
        EXPECT_TRUE(stored.emplace(indices[k], costs[k]).second) << "index " << indices[k] << " twice";
    }
    return stored;
}

// Every cell of origins x destinations, and the destination counts, for comparing whole stores.
struct Snapshot {
    std::vector<double> cells;
    std::vector<uint8_t> defaults;
    // Holds a key only where the store has a count entry, so an entry at 0 and no entry at all
    // compare as different.
    std::map<uint32_t, uint32_t> counts;
    // Counted over the whole store, so a cost gained or lost outside the sampled cells still
    // shows.
    int64_t entries = 0;
    int32_t highest = 0;

    static Snapshot Of(const SparseODCostStore& store, uint32_t origins, uint32_t destinations) {
        Snapshot snapshot;
        for (uint32_t o = 0; o < origins; ++o) {
            for (uint32_t d = 0; d < destinations; ++d) {
                uint8_t isDefault = 0;
                snapshot.cells.push_back(Cost(store, o, static_cast<int32_t>(d), &isDefault));
                snapshot.defaults.push_back(isDefault);
            }
        }
        for (uint32_t d = 0; d < destinations; ++d) {
            uint32_t count = 0;
            if (store.DestinationCount(d, &count)) {
                snapshot.counts[d] = count;
            }
        }
        snapshot.entries = store.CountEntries();
        snapshot.highest = store.highest_destination();
        return snapshot;
    }

    // Cells compare exactly, and a NaN cell would make a snapshot differ even from itself, so the
    // stores snapshotted below hold no NaN.
    bool operator==(const Snapshot&) const = default;
};

// With m stored costs between lo and hi, the first figure is the hash form's size and the second
// the dense form's. For the three neighbours m is 3: trunc(6 / 1.667) = 3, plus 9 is 12, times 8
// is 96, against (7 - 5) x 8 = 16, so dense wins. In the fourth case the defaults at 0 and 900 are
// left out and 64 stands against 8; counting them would give 128 against 7200, and so a hash row.
TEST(SparseODCostStoreTest, SetRowTakesTheSmallerOfTheDenseAndTheHashForm) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, double>> pairs;
        const char* form;
    };

    // clang-format off
    const Case cases[] = {
        // (trunc(2m / 1.667) + 3m) x 8 against (hi - lo) x 8.
        {"three neighbours: 96 > 16", {{5, 1.0}, {6, 2.0}, {7, 3.0}}, "dense"},
        {"three far apart: 96 <= 7160", {{5, 1.0}, {500, 2.0}, {900, 3.0}}, "hash"},
        {"one cost: a span of 0", {{40, 1.0}}, "dense"},
        {"defaults do not count", {{0, 0.0}, {5, 1.0}, {6, 2.0}, {900, 0.0}}, "dense"},
        {"NaN is a cost", {{2, std::nan("")}, {3, 1.0}}, "dense"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StorePtr store = NewStore();
        ASSERT_EQ(SetRow(*store, 3, c.pairs), S_OK);
        EXPECT_EQ(Form(*store, 3), c.form);
        for (const auto& [index, cost] : c.pairs) {
            // 9 is neither answer, so a flag left unwritten can't pass.
            uint8_t isDefault = 9;
            const double stored = Cost(*store, 3, static_cast<int32_t>(index), &isDefault);
            // NaN never equals itself, so the NaN case needs its own test.
            EXPECT_TRUE(stored == cost || (std::isnan(stored) && std::isnan(cost))) << index;
            EXPECT_EQ(isDefault, cost == 0.0 ? 1 : 0) << index;
        }
        // A dense array spans exactly the stored costs.
        if (const SparseODCostStore::RowRecord* row = store->FindRow(3); row->denseCosts) {
            // Stored returns a sorted map, so its first and last keys are the lowest and highest
            // stored destinations: 5 and 7 for the neighbours, where 5 + 3 - 1 = 7.
            EXPECT_EQ(row->firstIndex, static_cast<int32_t>(Stored(*store, 3).begin()->first));
            EXPECT_EQ(row->firstIndex + row->denseCount - 1,
                      static_cast<int32_t>(Stored(*store, 3).rbegin()->first));
        }
    }
}

// The second SetRow holds only values equal to the store default: it neither writes nor clears a
// stored cost, yet destination 9 still raises the highest index, which sets how long a full row is
// when read back.
TEST(SparseODCostStoreTest, SetRowOfDefaultsKeepsTheRowAndStillRaisesTheHighestIndex) {
    StorePtr store = NewStore(-1.0);
    ASSERT_EQ(SetRow(*store, 0, {{1, 4.0}, {2, 5.0}}), S_OK);
    EXPECT_EQ(SetRow(*store, 0, {{3, -1.0}, {9, -1.0}}), S_OK);
    EXPECT_EQ(Stored(*store, 0), (std::map<uint32_t, double>{{1, 4.0}, {2, 5.0}}));
    EXPECT_EQ(store->highest_destination(), 9);
    // Only ReplaceRow empties a row with defaults.
    EXPECT_EQ(store->ReplaceRow(0, 0, nullptr, nullptr), S_OK);
    // The row had no default of its own, so no empty record stays behind, and destination 1 loses
    // its count entry along with its last cost.
    EXPECT_EQ(Form(*store, 0), "none");
    uint32_t count = 0;
    EXPECT_FALSE(store->DestinationCount(1, &count));
}

// The row starts dense, since the hash form's 96 exceeds the 16 for a span of 2. Clearing its
// middle cell through SetCost moves it to the hash form rather than leaving the default in an
// array.
TEST(SparseODCostStoreTest, SetCostOfTheDefaultTurnsADenseRowIntoAHashRowWithoutTheEntry) {
    StorePtr store = NewStore(-1.0);
    ASSERT_EQ(SetRow(*store, 2, {{4, 1.0}, {5, 2.0}, {6, 3.0}}), S_OK);
    ASSERT_EQ(Form(*store, 2), "dense");
    EXPECT_EQ(store->SetCost(2, 5, -1.0), S_OK);
    EXPECT_EQ(Form(*store, 2), "hash");
    EXPECT_EQ(Stored(*store, 2), (std::map<uint32_t, double>{{4, 1.0}, {6, 3.0}}));
    uint32_t count = 7;
    // SetCost leaves the count entry of destination 5 in place at 0, whereas ResetRow and
    // RemoveDestination drop an entry that reaches 0. The starting 7 shows that the call wrote the
    // count.
    EXPECT_TRUE(store->DestinationCount(5, &count));
    EXPECT_EQ(count, 0u);
    // A new cost, an overwrite, and a cost on an origin without a row.
    EXPECT_EQ(store->SetCost(2, 9, 8.0), S_OK);
    EXPECT_EQ(store->SetCost(2, 4, 1.5), S_OK);
    EXPECT_EQ(store->SetCost(7, 1, 2.5), S_OK);
    EXPECT_EQ(Stored(*store, 2), (std::map<uint32_t, double>{{4, 1.5}, {6, 3.0}, {9, 8.0}}));
    EXPECT_EQ(Stored(*store, 7), (std::map<uint32_t, double>{{1, 2.5}}));
    EXPECT_EQ(store->highest_destination(), 9);
    EXPECT_EQ(store->CountEntries(), 4);
}

TEST(SparseODCostStoreTest, ResetRowKeepsOnlyARowWithItsOwnDefault) {
    StorePtr store = NewStore(-1.0);
    ASSERT_EQ(SetRow(*store, 0, {{1, 4.0}, {2, 5.0}}), S_OK);
    ASSERT_EQ(store->SetRowDefaultCost(1, 50.0), S_OK);
    // 50.0 equals this row's own default, so it isn't stored. Destination 1 is held by rows 0 and
    // 1, hence its count of 2 below.
    ASSERT_EQ(SetRow(*store, 1, {{1, 6.0}, {2, 50.0}}), S_OK);
    uint32_t count = 0;
    ASSERT_TRUE(store->DestinationCount(1, &count));
    EXPECT_EQ(count, 2u);

    EXPECT_EQ(store->ResetRow(0), S_OK);
    HeapArray<uint32_t> indices;
    HeapArray<double> costs;
    EXPECT_EQ(store->GetRowCosts(0, indices, costs, 0), S_FALSE);
    EXPECT_EQ(store->ResetRow(1), S_OK);
    // Row 1 outlives the reset because it carries the default of 50, while row 0 has disappeared
    // and answers S_FALSE.
    EXPECT_EQ(Form(*store, 1), "empty");
    EXPECT_EQ(Cost(*store, 1, 1), 50.0);
    EXPECT_FALSE(store->DestinationCount(1, &count));
    // An origin without a row is no error; a negative one is.
    EXPECT_EQ(store->ResetRow(5), S_FALSE);
    EXPECT_EQ(store->ResetRow(-1), E_INVALIDARG);
}

// A dense array holds the default in its gaps, so a change of default has to rewrite those cells.
// The match goes by value alone: in row 1 the cost -1.0 was stored as a cost but equals the old
// store default, so it turns into -5.0, while destinations outside the array keep the row default
// of 7.
TEST(SparseODCostStoreTest, DefaultChangesRewriteDenseCellsHoldingTheOldDefault) {
    StorePtr store = NewStore(-1.0);
    ASSERT_EQ(SetRow(*store, 0, {{1, 4.0}, {3, 5.0}}), S_OK);
    ASSERT_EQ(store->SetRowDefaultCost(1, 7.0), S_OK);
    // The row default replaces the store default in its cells; -1.0 there is a stored cost.
    ASSERT_EQ(SetRow(*store, 1, {{1, 8.0}, {2, -1.0}, {3, 9.0}}), S_OK);
    ASSERT_EQ(Form(*store, 1), "dense");

    store->SetDefaultCost(-5.0);
    EXPECT_EQ(Cost(*store, 0, 2), -5.0);
    EXPECT_EQ(Cost(*store, 0, 8), -5.0);
    // Also in a row with its own default: the cell equal to the old store default follows it.
    EXPECT_EQ(Cost(*store, 1, 2), -5.0);
    EXPECT_EQ(Cost(*store, 1, 8), 7.0);

    // A row default equal to the store default on an origin without a row makes nothing.
    EXPECT_EQ(store->SetRowDefaultCost(4, -5.0), S_OK);
    // No record is needed, because the origin already reads as the store default.
    EXPECT_EQ(Form(*store, 4), "none");
    // On a dense row the cells at the old row default take the new one.
    ASSERT_EQ(store->SetRowDefaultCost(0, 2.0), S_OK);
    // Destination 2 is the gap between the stored 1 and 3, and 8 lies outside the array. Both
    // follow the new row default, and the stored 4.0 stays.
    EXPECT_EQ(Cost(*store, 0, 2), 2.0);
    EXPECT_EQ(Cost(*store, 0, 1), 4.0);
    EXPECT_EQ(Cost(*store, 0, 8), 2.0);
}

// The last argument of GetRowCosts picks the mode: 0 lists stored pairs only, 1 lists each
// destination from 0 to the highest index. That index is 4, set by row 1, so row 0 reads back 5
// cells although it stores one cost.
TEST(SparseODCostStoreTest, GetRowCostsGivesStoredPairsOrAFullRow) {
    StorePtr store = NewStore(-1.0);
    ASSERT_EQ(SetRow(*store, 0, {{2, 6.0}}), S_OK);
    ASSERT_EQ(SetRow(*store, 1, {{4, 1.0}, {0, 3.0}}), S_OK);
    ASSERT_EQ(store->highest_destination(), 4);
    HeapArray<uint32_t> indices;
    HeapArray<double> costs;
    ASSERT_EQ(store->GetRowCosts(0, indices, costs, 1), S_OK);
    ASSERT_EQ(indices.count(), 5);
    for (int32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(indices[k], static_cast<uint32_t>(k));
        EXPECT_EQ(costs[k], k == 2 ? 6.0 : -1.0) << k;
    }
    // An origin without a row: S_FALSE with the whole row at the store default.
    EXPECT_EQ(store->GetRowCosts(9, indices, costs, 1), S_FALSE);
    // The same arrays serve each read, so a call has to replace what the previous one left, down
    // to a count of 0.
    EXPECT_EQ(indices.count(), 5);
    EXPECT_EQ(costs[4], -1.0);
    EXPECT_EQ(store->GetRowCosts(9, indices, costs, 0), S_FALSE);
    EXPECT_EQ(indices.count(), 0);

    // Outside a dense row's range the cell is the default, flagged as such.
    uint8_t isDefault = 0;
    // Row 1 is dense from 0 to 4, so destination 3 is a gap inside the array and 40 lies beyond
    // it; both read as the default and are flagged.
    EXPECT_EQ(Cost(*store, 1, 3, &isDefault), -1.0);
    EXPECT_EQ(isDefault, 1);
    EXPECT_EQ(Cost(*store, 1, 40, &isDefault), -1.0);
    EXPECT_EQ(isDefault, 1);
    double cost = 0.0;
    EXPECT_EQ(store->GetCost(1, -1, &cost, &isDefault), E_INVALIDARG);
}

TEST(SparseODCostStoreTest, NegativeArgumentsAreRefusedAndChangeNothing) {
    StorePtr store = NewStore();
    ASSERT_EQ(SetRow(*store, 0, {{1, 4.0}}), S_OK);
    const Snapshot before = Snapshot::Of(*store, 2, 3);
    const uint32_t index = 1;
    // One more than the largest signed 32-bit value, 2147483647.
    const uint32_t tooLarge = 0x80000000u;
    const double cost = 2.0;

    struct Case {
        const char* name;
        HRESULT hr;
    };

    HeapArray<uint32_t> indices;
    HeapArray<double> costs;
    // Never gets a scan: the only BeginRowScan on it is refused, so ReadCursorRow has to refuse it
    // as well.
    DemandRowCursor cursor;
    // The calls run here, in order, while the table is being built; the loop below only checks
    // their results, and the store is compared once after all of them.
    const Case cases[] = {
        {"SetRow origin", store->SetRow(-1, 1, &index, &cost)},
        {"SetRow count", store->SetRow(0, -1, &index, &cost)},
        {"SetRow index beyond 32 bits signed", store->SetRow(0, 1, &tooLarge, &cost)},
        {"SetCost destination", store->SetCost(0, -2, cost)},
        {"ResetRow origin", store->ResetRow(-1)},
        {"RemoveDestination", store->RemoveDestination(-1)},
        {"RemovePair origin", store->RemovePair(-1, 1)},
        {"RemovePair destination", store->RemovePair(0, -1)},
        {"BeginRowScan origin", store->BeginRowScan(cursor, -1)},
        {"ReadCursorRow before a scan", store->ReadCursorRow(cursor, indices, costs)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.hr, E_INVALIDARG);
    }
    EXPECT_EQ(Snapshot::Of(*store, 2, 3), before);
}

// Row 0 is dense, row 1 is a hash row because of its span of 698, and row 2 holds only destination
// 2, so one removal meets both forms and a row that it empties.
TEST(SparseODCostStoreTest, RemovingADestinationOrAPairKeepsEveryOtherCost) {
    StorePtr store = NewStore(-1.0);
    ASSERT_EQ(SetRow(*store, 0, {{1, 4.0}, {2, 5.0}, {3, 6.0}}), S_OK);
    ASSERT_EQ(SetRow(*store, 1, {{2, 7.0}, {700, 8.0}}), S_OK);
    ASSERT_EQ(SetRow(*store, 2, {{2, 9.0}}), S_OK);
    ASSERT_EQ(Form(*store, 1), "hash");
    // A destination no row holds: S_FALSE and nothing changes.
    const Snapshot before = Snapshot::Of(*store, 3, 4);
    // The snapshot includes the count entries, so a removal that finds nothing must not leave a
    // new entry at 0 either.
    EXPECT_EQ(store->RemoveDestination(0), S_FALSE);
    EXPECT_EQ(Snapshot::Of(*store, 3, 4), before);

    EXPECT_EQ(store->RemoveDestination(2), S_OK);
    EXPECT_EQ(Stored(*store, 0), (std::map<uint32_t, double>{{1, 4.0}, {3, 6.0}}));
    EXPECT_EQ(Stored(*store, 1), (std::map<uint32_t, double>{{700, 8.0}}));
    // The row that held nothing else is gone.
    EXPECT_EQ(Form(*store, 2), "none");
    uint32_t count = 0;
    EXPECT_FALSE(store->DestinationCount(2, &count));

    EXPECT_EQ(store->RemovePair(1, 700), S_OK);
    // 700 was the last cost in row 1, so the row goes with it, and a second removal of the same
    // pair finds nothing.
    EXPECT_EQ(Form(*store, 1), "none");
    EXPECT_EQ(store->RemovePair(1, 700), S_FALSE);
    EXPECT_EQ(store->RemovePair(0, 9), S_FALSE);
    // What remains is 4.0 at destination 1 and 6.0 at destination 3, both in row 0.
    EXPECT_EQ(store->CountEntries(), 2);
    HeapArray<uint32_t> listed;
    ASSERT_EQ(store->ListDestinations(listed), S_OK);
    EXPECT_EQ(listed.count(), 2);
    ASSERT_EQ(store->ListOrigins(listed), S_OK);
    ASSERT_EQ(listed.count(), 1);
    EXPECT_EQ(listed[0], 0u);
}

// The OD result's pattern: whole rows replaced, pairs set and cleared, destinations and rows removed, in a
// seeded random order, checked cell by cell against a plain map, with the destination counts exact.
TEST(SparseODCostStoreTest, ServesTheOdResultsEditsWithExactDestinationCounts) {
    constexpr uint32_t kOrigins = 12;
    constexpr uint32_t kDestinations = 40;
    constexpr double kDefault = -1.0;
    StorePtr store = NewStore(kDefault);
    // Holds only costs that differ from the default, so a missing key stands for a cell at the
    // default and the map's size is the number of stored costs.
    std::map<std::pair<uint32_t, uint32_t>, double> model;
    // A fixed seed gives the same edits on each run, so a failing step can be reproduced.
    std::mt19937 random(7);
    auto pick = [&](uint32_t n) {
        return static_cast<uint32_t>(random() % n);
    };
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        const uint32_t o = pick(kOrigins);
        const uint32_t d = pick(kDestinations);
        // Six outcomes for five kinds of edit: whole rows get two of them, so about a third of the
        // steps replace a row.
        switch (pick(6)) {
            case 0:
            case 1: {
                // A whole row, dense or sparse: every destination, most at the default when sparse.
                const bool sparse = pick(2) == 0;
                std::vector<uint32_t> indices;
                std::vector<double> costs;
                for (uint32_t k = 0; k < kDestinations; ++k) {
                    indices.push_back(k);
                    // Drawn costs run from 1 to 50 and can't equal the default of -1. A sparse row
                    // keeps about one cell in eight, so around 5 of 40: its hash form is then (5 +
                    // 15) x 8 = 160 against at most 39 x 8 = 312 for the dense one, and either
                    // form can come out.
                    costs.push_back(sparse && pick(8) != 0 ? kDefault : 1.0 + pick(50));
                }
                ASSERT_EQ(
                    store->ReplaceRow(static_cast<int32_t>(o), kDestinations, indices.data(), costs.data()),
                    S_OK);
                for (uint32_t k = 0; k < kDestinations; ++k) {
                    if (costs[k] == kDefault) {
                        model.erase({o, k});
                    } else {
                        model[{o, k}] = costs[k];
                    }
                }
                break;
            }
            case 2: {
                // About one write in four is the default, which clears the cell; the others run
                // from 100 to 149, above the costs of whole rows.
                const double cost = pick(4) == 0 ? kDefault : 100.0 + pick(50);
                ASSERT_EQ(store->SetCost(o, static_cast<int32_t>(d), cost), S_OK);
                if (cost == kDefault) {
                    model.erase({o, d});
                } else {
                    model[{o, d}] = cost;
                }
                break;
            }
            case 3:
                // erase returns how many keys it removed, so S_OK is expected exactly when the
                // pair was stored.
                ASSERT_EQ(store->RemovePair(static_cast<int32_t>(o), static_cast<int32_t>(d)),
                          model.erase({o, d}) ? S_OK : S_FALSE);
                break;
            case 4: {
                bool held = false;
                for (auto it = model.begin(); it != model.end();) {
                    if (it->first.second == d) {
                        held = true;
                        // erase gives the next iterator; advancing the erased one would be
                        // undefined.
                        it = model.erase(it);
                    } else {
                        ++it;
                    }
                }
                const HRESULT hr = store->RemoveDestination(static_cast<int32_t>(d));
                // A destination whose last cost SetCost removed keeps a count entry at 0.
                EXPECT_TRUE(hr == S_OK || (!held && hr == S_FALSE)) << hr;
                break;
            }
            default: {
                bool held = false;
                for (auto it = model.begin(); it != model.end();) {
                    if (it->first.first == o) {
                        held = true;
                        it = model.erase(it);
                    } else {
                        ++it;
                    }
                }
                const HRESULT hr = store->ResetRow(static_cast<int32_t>(o));
                // S_FALSE passes only if the model held nothing for this origin.
                EXPECT_TRUE(hr == S_OK || (!held && hr == S_FALSE)) << hr;
                break;
            }
        }
        // The full check reads 12 x 40 = 480 cells, so it runs on one step in 50, starting with
        // step 0.
        if (step % 50 != 0) {
            continue;
        }
        std::map<uint32_t, uint32_t> rowsHolding;
        for (uint32_t co = 0; co < kOrigins; ++co) {
            for (uint32_t cd = 0; cd < kDestinations; ++cd) {
                const auto it = model.find({co, cd});
                uint8_t isDefault = 0;
                ASSERT_EQ(Cost(*store, co, static_cast<int32_t>(cd), &isDefault),
                          it == model.end() ? kDefault : it->second);
                ASSERT_EQ(isDefault, it == model.end() ? 1 : 0);
                // Indexing creates the entry at 0, so a destination held by no row is present for
                // the comparison below.
                rowsHolding[cd] += it == model.end() ? 0 : 1;
            }
        }
        for (uint32_t cd = 0; cd < kDestinations; ++cd) {
            uint32_t count = 0;
            const bool present = store->DestinationCount(cd, &count);
            // A missing count entry and one at 0 mean the same here, because SetCost can leave a 0
            // behind.
            ASSERT_EQ(present ? count : 0u, rowsHolding[cd]) << cd;
        }
        ASSERT_EQ(store->CountEntries(), static_cast<int64_t>(model.size()));
    }
}

// The location-allocation pattern: an unreachable default per demand row, rows written whole against it,
// merged groups written cell by cell, excluded rows reset to a zero default, full rows read back, and the
// two cheapest chosen facilities kept up to date through a cursor, checked against brute force.
TEST(SparseODCostStoreTest, ServesTheLocationAllocationBuildAndSearch) {
    constexpr int32_t kDemand = 20;
    constexpr int32_t kFacilities = 30;
    // A thousandth of DBL_MAX, so a cost at the store default is still below the DBL_MAX that an
    // empty BestTwo starts with.
    const double infinite = DBL_MAX / 1000.0;
    StorePtr store = NewStore();
    store->SetDefaultCost(infinite);
    std::mt19937 random(11);
    std::vector<std::vector<double>> expected(kDemand, std::vector<double>(kFacilities));
    for (int32_t j = 0; j < kDemand; ++j) {
        // Different for each row and far above the reached costs of 1 to 100, so a default read
        // from the wrong row would show.
        const double unreachable = 1e6 * (j + 1);
        ASSERT_EQ(store->SetRowDefaultCost(j, unreachable), S_OK);
        std::vector<uint32_t> facilities;
        std::vector<double> costs;
        for (int32_t i = 0; i < kFacilities; ++i) {
            const bool reached = random() % 3 != 0;
            facilities.push_back(static_cast<uint32_t>(i));
            costs.push_back(reached ? 1.0 + random() % 100 : unreachable);
            expected[j][i] = costs.back();
        }
        // The row default has to be set before this call, or the unreachable costs would be stored
        // as ordinary ones. They are passed all the same: facility 29 raises the highest index in
        // any case, so full rows have 30 cells.
        ASSERT_EQ(store->SetRow(j, kFacilities, facilities.data(), costs.data()), S_OK);
    }
    // A merged group: every member takes the mean cost, cell by cell.
    for (int32_t i = 0; i < kFacilities; ++i) {
        // Taken before either member is overwritten. When both are unreachable the mean is (4e6 +
        // 5e6) / 2 = 4.5e6, which is neither row's default and so becomes a stored cost.
        const double mean = (expected[3][i] + expected[4][i]) / 2.0;
        for (int32_t member : {3, 4}) {
            ASSERT_EQ(store->SetCost(static_cast<uint32_t>(member), i, mean), S_OK);
            expected[member][i] = mean;
        }
    }
    // An excluded demand point: its row reset, its default zero.
    ASSERT_EQ(store->ResetRow(5), S_OK);
    // The reset comes first to drop the reached costs; changing the default alone would leave them
    // in place.
    ASSERT_EQ(store->SetRowDefaultCost(5, 0.0), S_OK);
    expected[5].assign(kFacilities, 0.0);

    HeapArray<uint32_t> indices;
    HeapArray<double> costs;
    for (int32_t j = 0; j < kDemand; ++j) {
        SCOPED_TRACE(j);
        ASSERT_TRUE(SUCCEEDED(store->GetRowCosts(static_cast<uint32_t>(j), indices, costs, 1)));
        ASSERT_EQ(costs.count(), kFacilities);
        for (int32_t i = 0; i < kFacilities; ++i) {
            ASSERT_EQ(costs[i], expected[j][i]) << i;
        }
    }

    // The search: swap one chosen facility at a time and keep each demand point's best two.
    std::vector<int32_t> chosen{0, 1, 2, 3};
    // One cursor per demand point, started once after the last write and used for all 200 rounds;
    // the store isn't changed in between.
    std::vector<DemandRowCursor> cursors(kDemand);

    // An index of -1 means that no facility with a stored cost stands behind the value, either
    // before the first search or because the cost is the row default.
    struct BestTwo {
        int32_t best = -1;
        double bestCost = DBL_MAX;
        int32_t second = -1;
        double secondCost = DBL_MAX;
    };

    std::vector<BestTwo> kept(kDemand);
    for (int32_t j = 0; j < kDemand; ++j) {
        ASSERT_EQ(store->BeginRowScan(cursors[j], j), S_OK);
    }
    HeapArray<uint32_t> scratchIndices;
    HeapArray<double> scratchCosts;
    for (int swap = 0; swap < 200; ++swap) {
        SCOPED_TRACE(swap);
        int32_t removed = -1;
        int32_t added = -1;
        // Round 0 passes -1 for both and so makes the first search; each later round exchanges
        // exactly one facility.
        if (swap > 0) {
            const size_t slot = random() % chosen.size();
            do {
                // The new facility is drawn while the old one is still in the list, so the two
                // always differ.
                added = static_cast<int32_t>(random() % kFacilities);
            } while (std::find(chosen.begin(), chosen.end(), added) != chosen.end());
            removed = chosen[slot];
            chosen[slot] = added;
        }
        HxCore::BitSet set;
        ASSERT_EQ(set.SetSize(kFacilities), S_OK);
        for (int32_t i : chosen) {
            set.Set(i);
        }
        for (int32_t j = 0; j < kDemand; ++j) {
            // Rebuilt for each demand point because it is moved into the call; the bit set names
            // the same facilities and is shared.
            HeapArray<uint32_t> list;
            for (int32_t i : chosen) {
                ASSERT_TRUE(list.append(static_cast<uint32_t>(i)));
            }
            BestTwo& b = kept[j];
            uint8_t changed = 0;
            ASSERT_EQ(
                store->UpdateBestTwo(cursors[j], std::move(list), set, removed, added, &changed, &b.best,
                                     &b.bestCost, &b.second, &b.secondCost, scratchIndices, scratchCosts),
                S_OK);
            // Brute force: the two cheapest chosen facilities' costs.
            std::vector<double> chosenCosts;
            // Costs are compared, not indices, since two facilities with equal costs could rank
            // either way.
            for (int32_t i : chosen) {
                chosenCosts.push_back(expected[j][i]);
            }
            std::sort(chosenCosts.begin(), chosenCosts.end());
            ASSERT_EQ(b.bestCost, chosenCosts[0]) << j;
            ASSERT_EQ(b.secondCost, chosenCosts[1]) << j;
            // Row 5 has no stored costs, so its best is its default of 0 with no facility; an
            // index is looked up only when there is one.
            if (b.best >= 0) {
                ASSERT_EQ(expected[j][b.best], b.bestCost);
            }
        }
    }
}

// A cursor's cost of each destination is the cell's, for a dense row (also after its first cell came to
// equal the default), a hash row, a row with only its own default and an origin without a row.
TEST(SparseODCostStoreTest, ACursorReadsEveryCellAsGetCostDoes) {
    StorePtr store = NewStore(-1.0);
    ASSERT_EQ(SetRow(*store, 0, {{2, 5.0}, {3, 3.0}, {4, 8.0}}), S_OK);
    ASSERT_EQ(SetRow(*store, 1, {{5, 4.0}, {500, 2.0}, {900, 7.0}}), S_OK);
    ASSERT_EQ(store->SetRowDefaultCost(2, 50.0), S_OK);
    ASSERT_EQ(SetRow(*store, 3, {{1, 6.0}, {2, 9.0}}), S_OK);
    // Brings the first cell of row 3 to the default while the row stays dense, so the array's
    // first cell is no longer a stored cost.
    store->ReplaceInDenseRow(3, 6.0, -1.0);
    for (const int32_t origin : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(origin);
        DemandRowCursor cursor;
        ASSERT_EQ(store->BeginRowScan(cursor, origin), S_OK);
        // Goes one past the highest index, 900 from the hash row, to reach a destination that no
        // row covers.
        for (int32_t d = 0; d <= store->highest_destination() + 1; ++d) {
            double cost = 0.0;
            ASSERT_EQ(store->GetCost(static_cast<uint32_t>(origin), d, &cost, nullptr), S_OK);
            ASSERT_EQ(store->CursorCost(cursor, d), cost) << d;
        }
    }
}

TEST(SparseODCostStoreTest, UpdateBestTwoCases) {
    StorePtr store = NewStore(-1.0);
    ASSERT_EQ(store->SetRowDefaultCost(0, 100.0), S_OK);
    ASSERT_EQ(SetRow(*store, 0, {{0, 5.0}, {1, 3.0}, {2, 8.0}, {3, 1.0}}), S_OK);
    HxCore::BitSet set;
    // Large enough for facility 900, which the hash row uses further down.
    ASSERT_EQ(set.SetSize(1000), S_OK);
    HeapArray<uint32_t> scratchIndices;
    HeapArray<double> scratchCosts;
    auto update = [&](DemandRowCursor& cursor, std::vector<uint32_t> chosen, int32_t removed, int32_t added,
                      int32_t* best, double* bestCost, int32_t* second, double* secondCost) {
        // The set is shared between calls, so the previous members go first; then the list and the
        // set are filled from the same vector and agree.
        set.Clear();
        HeapArray<uint32_t> list;
        for (uint32_t i : chosen) {
            set.Set(i);
            EXPECT_TRUE(list.append(i));
        }
        // Neither 0 nor 1, so the returned flag must come from the call.
        uint8_t changed = 9;
        EXPECT_EQ(store->UpdateBestTwo(cursor, std::move(list), set, removed, added, &changed, best, bestCost,
                                       second, secondCost, scratchIndices, scratchCosts),
                  S_OK);
        return changed;
    };
    DemandRowCursor cursor;
    ASSERT_EQ(store->BeginRowScan(cursor, 0), S_OK);
    // The stored costs sit at destinations 0 to 3. A dense row exposes its array to the cursor,
    // while a hash row leaves that pointer null.
    EXPECT_EQ(cursor.storedCount, 4);
    EXPECT_EQ(cursor.lowestIndex, 0);
    EXPECT_EQ(cursor.highestIndex, 3);
    EXPECT_NE(cursor.denseCosts, nullptr);
    // A busy cursor is refused until its user resets it.
    EXPECT_EQ(store->BeginRowScan(cursor, 0), E_UNEXPECTED);

    int32_t best = -1;
    int32_t second = -1;
    double bestCost = DBL_MAX;
    double secondCost = DBL_MAX;
    // With no facility removed or added, the whole list is searched: 5.0 at 0 comes before 8.0 at
    // 2.
    EXPECT_EQ(update(cursor, {0, 2}, -1, -1, &best, &bestCost, &second, &secondCost), 1);
    EXPECT_EQ(std::pair(best, bestCost), std::pair(0, 5.0));
    EXPECT_EQ(std::pair(second, secondCost), std::pair(2, 8.0));
    // Added cheaper than both, removed neither of them: the old best becomes second.
    EXPECT_EQ(update(cursor, {0, 2, 3}, 9, 3, &best, &bestCost, &second, &secondCost), 1);
    EXPECT_EQ(std::pair(best, bestCost), std::pair(3, 1.0));
    EXPECT_EQ(std::pair(second, secondCost), std::pair(0, 5.0));
    // Added between the two.
    EXPECT_EQ(update(cursor, {0, 1, 3}, 2, 1, &best, &bestCost, &second, &secondCost), 1);
    // Facility 1 costs 3.0, between 1.0 and 5.0, so only the second place changes.
    EXPECT_EQ(std::pair(second, secondCost), std::pair(1, 3.0));
    // Added above both: nothing changes.
    EXPECT_EQ(update(cursor, {0, 1, 3, 7}, 8, 7, &best, &bestCost, &second, &secondCost), 0);
    // Facility 7 has no stored cost and counts as the row default of 100, and the removed 8 was
    // neither best nor second.
    EXPECT_EQ(std::pair(best, bestCost), std::pair(3, 1.0));
    // Removed the best: a full search.
    EXPECT_EQ(update(cursor, {0, 1, 7}, 3, -1, &best, &bestCost, &second, &secondCost), 1);
    EXPECT_EQ(std::pair(best, bestCost), std::pair(1, 3.0));
    EXPECT_EQ(std::pair(second, secondCost), std::pair(0, 5.0));
    // None of the chosen holds a stored cost, read through the row: both are (-1, row default).
    EXPECT_EQ(update(cursor, {5, 6, 7, 8, 9}, 1, -1, &best, &bestCost, &second, &secondCost), 1);
    // A cost that is only the default names no facility, so both places report -1.
    EXPECT_EQ(std::pair(best, bestCost), std::pair(-1, 100.0));
    EXPECT_EQ(std::pair(second, secondCost), std::pair(-1, 100.0));

    uint8_t changed = 0;
    EXPECT_EQ(store->UpdateBestTwo(cursor, HeapArray<uint32_t>(), set, -1, -1, &changed, nullptr, &bestCost,
                                   &second, &secondCost, scratchIndices, scratchCosts),
              E_POINTER);

    // A hash row reads through GetCost; a dense row whose first cell came to equal the default still reads
    // each cell at its own index.
    DemandRowCursor hashCursor;
    ASSERT_EQ(SetRow(*store, 1, {{0, 2.0}, {900, 1.0}}), S_OK);
    ASSERT_EQ(store->BeginRowScan(hashCursor, 1), S_OK);
    EXPECT_EQ(hashCursor.denseCosts, nullptr);
    EXPECT_EQ(update(hashCursor, {0, 900}, -1, -1, &best, &bestCost, &second, &secondCost), 1);
    EXPECT_EQ(std::pair(best, bestCost), std::pair(900, 1.0));
    store->ReplaceInDenseRow(0, 5.0, 100.0);
    // A fresh cursor is needed, because the first one is still busy and was started before the
    // cell changed.
    DemandRowCursor shifted;
    ASSERT_EQ(store->BeginRowScan(shifted, 0), S_OK);
    // Cell 0 now equals the row default of 100 and no longer counts as stored, so the lowest index
    // moves to 1.
    EXPECT_EQ(shifted.lowestIndex, 1);
    // best still holds 900 at 1.0 from the hash row. With nothing removed or added the list is
    // searched afresh, so that pair doesn't survive.
    EXPECT_EQ(update(shifted, {1, 2}, -1, -1, &best, &bestCost, &second, &secondCost), 1);
    EXPECT_EQ(std::pair(best, bestCost), std::pair(1, 3.0));
    EXPECT_EQ(std::pair(second, secondCost), std::pair(2, 8.0));
}

// Every write either happens whole or leaves the store as it was, and frees what it took.
TEST(SparseODCostStoreTest, WritesThatRunOutOfMemoryLeaveTheStoreAsItWas) {
    constexpr uint32_t kOrigins = 4;
    constexpr uint32_t kDestinations = 300;
    std::vector<uint32_t> all(kDestinations);
    std::vector<double> dense(kDestinations, -1.0);
    for (uint32_t d = 0; d < kDestinations; ++d) {
        all[d] = d;
        dense[d] = 1.0 + d;
    }
    // Two costs 247 apart: the hash form's 64 is smaller than the dense 247 x 8 = 1976, so this
    // row is a hash row, while the full one above is dense.
    std::vector<double> sparse(kDestinations, -1.0);
    sparse[3] = 4.0;
    sparse[250] = 5.0;
    // Above 299, the highest index the setup leaves, so a failed write that had already raised it
    // would show in the snapshot.
    const uint32_t beyond[] = {350, 400};
    const double beyondCosts[] = {1.0, 2.0};
    // Declared before the writes, which capture it by reference: the setup replaces the store, and
    // the same lambdas then act on the new one.
    StorePtr store;

    struct Write {
        const char* name;
        std::function<HRESULT()> write;
    };

    const Write writes[] = {
        {"SetRow on a new origin",
         [&] {
             return store->SetRow(3, kDestinations, all.data(), dense.data());
         }},
        {"SetRow beyond the highest index",
         [&] {
             return store->SetRow(2, 2, beyond, beyondCosts);
         }},
        {"ReplaceRow dense over hash",
         [&] {
             return store->ReplaceRow(1, kDestinations, all.data(), dense.data());
         }},
        {"ReplaceRow hash over dense",
         [&] {
             return store->ReplaceRow(0, kDestinations, all.data(), sparse.data());
         }},
        {"SetCost into a dense row",
         [&] {
             return store->SetCost(0, 7, 70.0);
         }},
        {"SetCost on a new origin",
         [&] {
             return store->SetCost(3, 420, 70.0);
         }},
        {"SetRowDefaultCost on a new origin",
         [&] {
             return store->SetRowDefaultCost(3, 9.0);
         }},
        {"RemoveDestination held by a dense row",
         [&] {
             // Removals belong in the list because they allocate too; the check on failures at the
             // end would fail for a write that never does.
             return store->RemoveDestination(5);
         }},
        {"RemovePair in a dense row",
         [&] {
             return store->RemovePair(0, 5);
         }},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(w.name);
        Snapshot before;
        HRESULT hr = S_OK;
        // The first lambda builds the store anew, so nothing from an earlier attempt carries over;
        // the second makes the write and the third judges it.
        const uint64_t failures = testsupport::SweepAllocations(
            [&] {
                store = NewStore(-1.0);
                ASSERT_EQ(store->SetRow(0, kDestinations, all.data(), dense.data()), S_OK);
                ASSERT_EQ(store->SetRow(1, kDestinations, all.data(), sparse.data()), S_OK);
                before = Snapshot::Of(*store, kOrigins, kDestinations);
            },
            [&] { hr = w.write(); },
            [&](bool triggered) {
                // A write may succeed although an allocation failed, so the store is compared only
                // when the write itself failed; any other outcome has to be a success.
                if (triggered && FAILED(hr)) {
                    EXPECT_EQ(hr, E_OUTOFMEMORY);
                    EXPECT_EQ(Snapshot::Of(*store, kOrigins, kDestinations), before);
                } else {
                    EXPECT_TRUE(SUCCEEDED(hr)) << hr;
                }
            });
        // Without at least one failed allocation the comparison above would have proved nothing.
        EXPECT_GT(failures, 0u);
    }
}

}  // namespace
}  // namespace meridane
