// The adjacency cache answers what the forward star answers: on a random walk over a grid with turns, an
// engine with the cache on (and, in one case, a limit that drops the cache again and again) gives the same
// adjacency lists as one that queries the forward star every time, from bare junctions and from arrival
// edges, in both traversal directions.

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "search/MultiAStarEngine.h"
#include "tests/search/EngineNetwork.h"
#include "tests/support/Grids.h"

namespace meridane::testing {
namespace {

// A search record on the stack, with room for one attribute's start and end values.
struct RecordBuffer {
    SearchRecord record{};
    double values[2] = {};
};

void ExpectSameList(const AdjacencyEntry* cached, const AdjacencyEntry* fresh, int32_t n, bool scaled) {
    int32_t position = 0;
    for (; cached && fresh; cached = cached->Next, fresh = fresh->Next, ++position) {
        SCOPED_TRACE("entry " + std::to_string(position));
        EXPECT_EQ(cached->EdgeEID, fresh->EdgeEID);
        EXPECT_EQ(cached->Direction, fresh->Direction);
        EXPECT_EQ(cached->JunctionEID, fresh->JunctionEID);
        EXPECT_EQ(cached->TurnEID, fresh->TurnEID);
        EXPECT_EQ(cached->Position, fresh->Position);
        EXPECT_EQ(cached->Level, fresh->Level);
        EXPECT_EQ(cached->TurnChainKind, fresh->TurnChainKind);
        EXPECT_EQ(cached->ScaledTurnCost(n, scaled), fresh->ScaledTurnCost(n, scaled));
        EXPECT_EQ(cached->ScaledEdgeCost(n, scaled), fresh->ScaledEdgeCost(n, scaled));
        EXPECT_EQ(cached->ScaledJunctionCost(n, scaled), fresh->ScaledJunctionCost(n, scaled));
        for (int32_t j = 0; j < 3 * n; ++j) {
            EXPECT_EQ(cached->TurnValues()[j], fresh->TurnValues()[j]);
        }
    }
    EXPECT_EQ(cached == nullptr, fresh == nullptr) << "lists of different lengths";
}

TEST(AdjacencyCache, CachedListsEqualFreshOnesOverARandomWalk) {
    // A grid with stored turns, and one without, on which arrivals may be ignored.
    std::unique_ptr<EngineNetwork> turns =
        EngineNetwork::OnGrid({80, 80, 100.0, 5}, host::testing::Options(0.15, 0.05, 0, 0.1, 0.4));
    std::unique_ptr<EngineNetwork> turnless =
        EngineNetwork::OnGrid({80, 80, 100.0, 5}, host::testing::Options(0.15, 0.05, 0, 0.0, 0.0));

    struct Case {
        const char* name;
        EngineNetwork* network;
        VARIANT_BOOL forward;
        LONG backtrack;      // 1 on the turnless grid lets bare-junction lists serve every arrival
        int32_t cacheLimit;  // -1: the registry's default
        uint8_t canSkipImplicitTurns;
        int32_t levels;  // queries ask for a random level up to this one
    };

    const Case cases[] = {
        {"forward, bare junctions", turnless.get(), VARIANT_TRUE, 1, -1, 1, 1},
        {"forward, arrival edges and turns", turns.get(), VARIANT_TRUE, 1, -1, 0, 1},
        {"backward, arrival edges and turns without U-turns", turns.get(), VARIANT_FALSE, 0, -1, 0, 1},
        {"forward, turns, dropped at the limit", turns.get(), VARIANT_TRUE, 0, 0, 0, 1},
        {"backward, bare junctions, dropped at the limit", turnless.get(), VARIANT_FALSE, 1, 0, 1, 1},
        // A junction's first list is filed by its EID, a list of another level in the buckets; a lower
        // level reuses a list made for a higher one.
        {"forward, bare junctions at several levels", turnless.get(), VARIANT_TRUE, 1, -1, 1, 3},
        {"backward, bare junctions at several levels, dropped at the limit", turnless.get(), VARIANT_FALSE, 1,
         0, 1, 3},
    };
    constexpr int32_t kSteps = 40000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineNetwork* network = c.network;
        const int32_t cost = network->CostId();
        MultiAStarEngine engines[2];
        FStarStats stats[2];
        for (int32_t e = 0; e < 2; ++e) {
            ComPtr<IForwardStar> star = network->ForwardStar();
            ASSERT_EQ(star->put_Backtrack(c.backtrack), S_OK);
            const int32_t ids[] = {cost};
            ASSERT_EQ(engines[e].Initialize(star.Get(), ids, {}, {}, 1, 10.0, 16, 2000, 0.0, 100), S_OK);
            ASSERT_EQ(engines[e].SetTraversalDirection(c.forward), S_OK);
            engines[e].WholeEdgesOnly = 0;
            engines[e].AdjacencyCacheOn = e == 0 ? 1 : 0;
            stats[e].Reset(c.levels);
        }
        EXPECT_EQ(engines[0].CanSkipImplicitTurns, c.canSkipImplicitTurns);
        if (c.cacheLimit >= 0) {
            engines[0].MaxAdjacenciesCacheSizeInMB = c.cacheLimit;
        }
        std::mt19937 random(7);
        const int32_t junctions = network->Model().JunctionCount();
        RecordBuffer arrival;
        bool fromRecord = false;
        int64_t junction = 1;
        const double base[1] = {0.0};
        for (int32_t step = 0; step < kSteps; ++step) {
            AdjacencyEntry* lists[2] = {};
            uint16_t restricted[2] = {};
            const auto level = static_cast<int32_t>(1 + random() % static_cast<uint32_t>(c.levels));
            for (int32_t e = 0; e < 2; ++e) {
                ASSERT_EQ(engines[e].QueryAdjacencies(fromRecord ? &arrival.record : nullptr, junction, level,
                                                      base, &lists[e], &restricted[e], &stats[e]),
                          S_OK);
            }
            SCOPED_TRACE("step " + std::to_string(step));
            EXPECT_EQ(restricted[0], restricted[1]);
            ExpectSameList(lists[0], lists[1], 1, engines[0].HasScaledRestrictions != 0);
            if (::testing::Test::HasFailure()) {
                return;
            }
            // Walk on along a random entry that reaches a junction, or jump elsewhere.
            std::vector<const AdjacencyEntry*> onward;
            for (const AdjacencyEntry* entry = lists[1]; entry; entry = entry->Next) {
                if (entry->JunctionEID >= 0) {
                    onward.push_back(entry);
                }
            }
            if (onward.empty() || random() % 16 == 0) {
                junction = 1 + static_cast<int64_t>(random() % static_cast<uint32_t>(junctions));
                fromRecord = false;
                continue;
            }
            const AdjacencyEntry* next = onward[random() % onward.size()];
            SearchRecord& r = arrival.record;
            r.EdgeEID = next->EdgeEID;
            r.Direction = next->Direction;
            r.LastExtEdgeEID = next->TurnChainKind == 2 ? next->EdgeEID : -1;
            r.LastExtEdgeDirection = next->TurnChainKind == 2 ? next->Direction : 0;
            r.Position = next->Position;
            r.ToJuncEID = next->JunctionEID;
            junction = next->JunctionEID;
            fromRecord = true;
        }
        EXPECT_EQ(stats[0].Count, kSteps);
        EXPECT_EQ(stats[1].RawCount, kSteps);
        EXPECT_LT(stats[0].RawCount, stats[1].RawCount) << "the cache served some queries";
        if (c.levels > 1) {
            EXPECT_GT(stats[0].ReuseBareJunctionCount, 0) << "lists served lower levels";
        }
        if (c.cacheLimit == 0) {
            EXPECT_GT(stats[0].EjectCacheCount, 0);
        } else {
            EXPECT_EQ(stats[0].EjectCacheCount, 0);
        }
    }
}

}  // namespace
}  // namespace meridane::testing
