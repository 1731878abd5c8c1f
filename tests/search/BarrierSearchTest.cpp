// The barrier search of the hierarchical mode on the three-level grid: what it marks around each barrier,
// that it hands the forward star back as it was on every way out (success, host failure, cancellation,
// allocation failure), and that solves with partial barriers still give the oracle's costs.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/host_guids.h"
#include "host/messages/CancelTracker.h"
#include "host/model/DimacsParser.h"
#include "host/model/HnetParser.h"
#include "platform/os/registry.h"

#include "search/MultiAStarEngine.h"
#include "tests/search/EngineNetwork.h"
#include "tests/search/EngineSweep.h"
#include "tests/support/CreateObject.h"
#include "tests/support/PartialBarrierOracle.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreeLevelNetwork.h"

namespace meridane::testing {
namespace {

// The log test sets its temporary values under this key, and the engine's logs and dumps follow
// them.
constexpr const char16_t* kEngineKey = u"Software\\ZANT\\Meridane\\ODCostMatrix\\MultiAStarAlgo";

// The grid's dimensions and seed-like arguments are fixed, so tests differ only in oneWays. The
// network carries "Oneway" as its one restriction, which the test of the forward star's state
// relies on.
std::unique_ptr<EngineNetwork> ThreeLevelGrid(double oneWays = 0.1) {
    host::NetworkResult grid = host::testing::ThreeLevelNetwork({12, 12, 100.0, 7}, oneWays);
    EXPECT_TRUE(grid.ok()) << grid.error.message;
    return std::make_unique<EngineNetwork>(grid.network, "Minutes", std::vector<std::string>{"Oneway"});
}

// The network's forward star with its one-way restriction, searching by its hierarchy.
ComPtr<IForwardStar> HierarchicalStar(const EngineNetwork& network) {
    ComPtr<IForwardStar> star = network.ForwardStar();
    EXPECT_EQ(star->putref_HierarchyAttribute(network.Attribute("RoadClass").Get()), S_OK);
    return star;
}

// Returns the result instead of checking it, so each caller decides whether a failure ends its
// test. The 3 is the hint of the level count, and minScanned sets how many records a barrier's
// search pops.
HRESULT InitializeOn(MultiAStarEngine* engine,
                     IForwardStar* star,
                     const EngineNetwork& network,
                     int32_t minScanned) {
    const std::vector<int32_t> attributes = {network.CostId()};
    return engine->Initialize(star, attributes, {}, {}, 3, 10.0, 16, 2000, 0.0, minScanned);
}

// EIDs for the engine's barrier search. They do not close anything on the forward star; a test
// that compares costs must add the same barriers there too.
struct Barriers {
    std::vector<int32_t> junctions;
    std::vector<int32_t> edges;
};

HRESULT SolveWith(MultiAStarEngine* engine,
                  const std::vector<solver::SearchLocation>& origins,
                  const std::vector<solver::SearchLocation>& destinations,
                  const Barriers& barriers,
                  ITrackCancel* cancel = nullptr) {
    // The engine gets pointers to these two lists, which live until Solve returns. The same EID
    // may be appended twice, as when both directions of one edge are barred.
    MultiAStarEngine::EidList junctions;
    MultiAStarEngine::EidList edges;
    for (const int32_t eid : barriers.junctions) {
        EXPECT_TRUE(junctions.append(eid));
    }
    for (const int32_t eid : barriers.edges) {
        EXPECT_TRUE(edges.append(eid));
    }
    // The 1 is the top hierarchy level, fixed here; the test that varies it calls Solve itself.
    return engine->Solve(origins, nullptr, destinations, nullptr, &junctions, &edges, 1, 0, cancel, nullptr,
                         nullptr, nullptr, nullptr);
}

// Reads the level in the Along direction only. Level 1 is the highest of the hierarchy and 3 the
// lowest in the three-level grid.
int32_t LevelOf(const host::NetworkModel& model, int32_t edge) {
    return static_cast<int32_t>(
        model.Value(model.HierarchyAttribute(), host::ElementType::Edge, edge, host::Direction::Along));
}

// The first edge of that level whose both directions (or one, when asked) can be travelled.
int32_t EdgeOfLevel(EngineNetwork& network, int32_t level, bool bothWays = true) {
    const host::NetworkModel& model = network.Model();
    for (int32_t e = 1; e <= model.EdgeCount(); ++e) {
        // An edge has a weight in a direction only when it can be travelled that way, so a one-way
        // edge has just one of the two.
        const bool along = network.Graph().Weight({e, host::Direction::Along}).has_value();
        const bool against = network.Graph().Weight({e, host::Direction::Against}).has_value();
        if (LevelOf(model, e) == level && (bothWays ? along && against : along || against)) {
            return e;
        }
    }
    // The failure is recorded and EID 1 returned, so that the caller still has an edge to go on
    // with.
    ADD_FAILURE() << "no edge of level " << level;
    return 1;
}

// What a solve's barrier searches left: the barrier-only marks (edge, direction), the edges unscaled in
// each direction and the junctions' query levels.
struct Marks {
    // The direction is 1 for Along and 2 for Against, the same numbers that AddEdgeBarrier takes.
    std::set<std::pair<int32_t, int32_t>> barrierOnly;
    std::set<int32_t> unscaled[2];
    // Indexed by junction EID. A level of 0 means that no search has raised the junction.
    std::vector<int32_t> destLevels;
    std::vector<int32_t> originLevels;

    bool operator==(const Marks&) const = default;
};

// Copies the marks out of the engine, so they can be compared after the engine is gone, as
// SolveAndMark needs. The engine must have solved before.
Marks MarksOf(const MultiAStarEngine& engine) {
    Marks marks;
    for (int32_t e = 1; e <= engine.MaxEdgeEID; ++e) {
        for (int32_t side = 0; side < 2; ++side) {
            if (engine.BarrierUnscaledEdges[side]->test(static_cast<uint32_t>(e))) {
                marks.barrierOnly.insert({e, side + 1});
            }
            if (engine.UnscaledEdges[side]->test(static_cast<uint32_t>(e))) {
                marks.unscaled[side].insert(e);
            }
        }
    }
    // Starts at 0 although junction EIDs start at 1, so that the position in the list is the EID
    // itself.
    for (int32_t j = 0; j <= engine.MaxJunctionEID; ++j) {
        marks.destLevels.push_back(engine.DestJunctionQueryLevel->get(j));
        marks.originLevels.push_back(engine.OriginJunctionQueryLevel->get(j));
    }
    return marks;
}

Marks SolveAndMark(const EngineNetwork& network,
                   const Barriers& barriers,
                   int32_t minScanned,
                   IForwardStar* star) {
    // A new engine for each call keeps the marks of one solve out of the next; the forward star,
    // in contrast, is the caller's and may be shared.
    MultiAStarEngine engine;
    EXPECT_EQ(InitializeOn(&engine, star, network, minScanned), S_OK);
    // The marks belong to the hierarchical mode, so an exact search would make every comparison of
    // them meaningless.
    EXPECT_EQ(engine.ExactSearch, 0);
    // A destination of cutoff 0 expands only its own junction, so its search marks no chain: the marks are
    // the barrier searches' alone.
    solver::SearchLocation destination = JunctionLocation(network.Model().JunctionCount(), 1);
    destination.Cutoff = 0.0;
    EXPECT_EQ(SolveWith(&engine, {JunctionLocation(1, 1)}, {destination}, barriers), S_OK);
    EXPECT_EQ(engine.HierLevelCount, 3);
    return MarksOf(engine);
}

// Expects the full-matrix costs between junctions to be the oracle's (distancesFrom gives the costs from a
// junction to every junction); returns how many pairs the oracle reaches.
template <typename DistancesFrom>
int32_t ExpectOracleCosts(const MultiAStarEngine& engine,
                          const std::vector<solver::SearchLocation>& origins,
                          const std::vector<solver::SearchLocation>& destinations,
                          DistancesFrom distancesFrom) {
    // Callers expect this to be above 0, because a matrix in which the oracle reaches nothing
    // would otherwise pass without comparing a single finite cost.
    int32_t reached = 0;
    for (size_t o = 0; o < origins.size(); ++o) {
        const std::vector<double> expected = distancesFrom(static_cast<int32_t>(origins[o].ElementEID));
        for (size_t d = 0; d < destinations.size(); ++d) {
            uint64_t record = 0;
            double cost = 0.0;
            engine.GetResult(static_cast<int32_t>(o), static_cast<int32_t>(d), &record, &cost);
            // The oracle's list starts at 0 and EIDs at 1, so the cost to junction 5 is
            // expected[4].
            const double want = expected[static_cast<size_t>(destinations[d].ElementEID - 1)];
            // The oracle says infinity for an unreachable junction where the engine says DBL_MAX,
            // so the two cannot be compared as numbers.
            if (std::isinf(want)) {
                EXPECT_EQ(cost, DBL_MAX) << o << " -> " << d;
                continue;
            }
            ++reached;
            // The tolerance is relative above 1 and absolute below: a cost of 50 may differ by
            // 5e-8, a cost of 0.2 by 1e-9. Path sums added in another order differ in their last
            // digits.
            EXPECT_NEAR(cost, want, 1e-9 * std::max(1.0, want)) << o << " -> " << d;
        }
    }
    return reached;
}

TEST(BarrierSearch, MarksTheNeighbourhoodOfEachBarrier) {
    std::unique_ptr<EngineNetwork> network = ThreeLevelGrid();
    ComPtr<IForwardStar> star = HierarchicalStar(*network);
    const int32_t major = EdgeOfLevel(*network, 1);
    const int32_t local = EdgeOfLevel(*network, 3);

    // The lowest level is seen at full detail by every search: nothing to mark.
    const Marks none = SolveAndMark(*network, {{}, {local}}, 100, star.Get());
    EXPECT_TRUE(none.barrierOnly.empty());
    EXPECT_TRUE(none.unscaled[0].empty() && none.unscaled[1].empty());

    // One pop marks one directed edge, unscaled in both directions; the barrier's two end junctions are
    // queried at every level.
    const Marks one = SolveAndMark(*network, {{}, {major}}, 1, star.Get());
    // An ASSERT, because the next line reads the first element, which an empty set does not have.
    ASSERT_EQ(one.barrierOnly.size(), 1u);
    const int32_t marked = one.barrierOnly.begin()->first;
    EXPECT_EQ(one.unscaled[0], std::set<int32_t>{marked});
    EXPECT_EQ(one.unscaled[1], std::set<int32_t>{marked});
    const host::Edge& edge = network->Model().EdgeAt(major);
    // 3 is the number of levels. The two ends are checked on opposite sides, the destination
    // levels at one and the origin levels at the other.
    EXPECT_EQ(one.destLevels[static_cast<size_t>(edge.fromJunction)], 3);
    EXPECT_EQ(one.originLevels[static_cast<size_t>(edge.toJunction)], 3);

    // A hundred pops mark at most a hundred directed edges, each unscaled both ways.
    const Marks many = SolveAndMark(*network, {{}, {major}}, 100, star.Get());
    EXPECT_GT(many.barrierOnly.size(), 10u);
    EXPECT_LE(many.barrierOnly.size(), 100u);
    // Edges are compared here, not directed edges: an edge marked in both directions counts twice
    // in barrierOnly and once in each unscaled set.
    EXPECT_EQ(many.unscaled[0], many.unscaled[1]);
    for (const auto& [e, direction] : many.barrierOnly) {
        EXPECT_TRUE(many.unscaled[0].count(e)) << e;
    }
}

// Each barrier element searches on its own: two neighbouring barriers mark what each marks alone.
TEST(BarrierSearch, NeighbouringBarriersMarkWhatEachMarksAlone) {
    std::unique_ptr<EngineNetwork> network = ThreeLevelGrid();
    ComPtr<IForwardStar> star = HierarchicalStar(*network);
    const int32_t major = EdgeOfLevel(*network, 1);
    // An end of the barred edge, so the two searches start side by side and their neighbourhoods
    // overlap.
    const int32_t junction = network->Model().EdgeAt(major).toJunction;
    // One pop checks the starts alone; thirty let the searches run into each other's marks.
    for (const int32_t minScanned : {1, 30}) {
        SCOPED_TRACE(minScanned);
        const Marks edgeAlone = SolveAndMark(*network, {{}, {major}}, minScanned, star.Get());
        const Marks junctionAlone = SolveAndMark(*network, {{junction}, {}}, minScanned, star.Get());
        const Marks both = SolveAndMark(*network, {{junction}, {major}}, minScanned, star.Get());
        // The expected result is the union of both solves for the marks and the larger value for
        // the levels: a junction at 3 in one solve and 0 in the other must be at 3.
        Marks united = edgeAlone;
        united.barrierOnly.insert(junctionAlone.barrierOnly.begin(), junctionAlone.barrierOnly.end());
        for (int32_t side = 0; side < 2; ++side) {
            united.unscaled[side].insert(junctionAlone.unscaled[side].begin(),
                                         junctionAlone.unscaled[side].end());
        }
        for (size_t j = 0; j < united.destLevels.size(); ++j) {
            united.destLevels[j] = std::max(united.destLevels[j], junctionAlone.destLevels[j]);
            united.originLevels[j] = std::max(united.originLevels[j], junctionAlone.originLevels[j]);
        }
        // Fails if the searches share their pops or if one stops at edges the other has marked.
        // With 30 pops each, the union can hold up to 60 directed edges, while a shared budget
        // would end at 30.
        EXPECT_EQ(both, united);
    }
}

TEST(BarrierSearch, ARestrictedJunctionBesideAnEdgeBarrierIsNotSeeded) {
    std::unique_ptr<EngineNetwork> network = ThreeLevelGrid(0.0);
    const int32_t major = EdgeOfLevel(*network, 1);
    const host::Edge& edge = network->Model().EdgeAt(major);
    ComPtr<IForwardStar> star = HierarchicalStar(*network);
    // The junction is closed on the forward star only and is not in the list given to Solve, so
    // what happens at it comes from the edge barrier's search alone.
    ASSERT_EQ(star->AddJunctionBarrier(edge.fromJunction), S_OK);
    const Marks marks = SolveAndMark(*network, {{}, {major}}, 100, star.Get());
    // The level stays 0 even after a hundred pops, so the search neither starts from the closed
    // end nor reaches it later. The open end is still seeded and gets all 3 levels.
    EXPECT_EQ(marks.destLevels[static_cast<size_t>(edge.fromJunction)], 0);
    EXPECT_EQ(marks.originLevels[static_cast<size_t>(edge.fromJunction)], 0);
    EXPECT_EQ(marks.destLevels[static_cast<size_t>(edge.toJunction)], 3);
}

// The forward star as the solver gave it: its restrictions in order and its U-turn setting.
struct StarState {
    std::vector<LONG> restrictions;
    LONG backtrack = -1;

    bool operator==(const StarState&) const = default;
};

// Reads the restrictions by index, so that a restriction put back at another place counts as a
// change. IDs are kept instead of attribute objects because they compare by value.
StarState StateOf(IForwardStar* star) {
    StarState state;
    LONG count = 0;
    EXPECT_EQ(star->get_RestrictionAttributeCount(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkAttribute> attribute;
        LONG id = -1;
        EXPECT_EQ(star->get_RestrictionAttribute(i, attribute.GetAddressOf()), S_OK);
        EXPECT_EQ(attribute->get_ID(&id), S_OK);
        state.restrictions.push_back(id);
    }
    EXPECT_EQ(star->get_Backtrack(&state.backtrack), S_OK);
    return state;
}

// Whatever ends a solve, the barrier search hands back the forward star's restrictions and U-turn setting.
TEST(BarrierSearch, PutsTheForwardStarBackOnEveryWayOut) {
    std::unique_ptr<EngineNetwork> network = ThreeLevelGrid();
    ComPtr<IForwardStar> star = HierarchicalStar(*network);
    // Gives the forward star a U-turn setting and, with the next check, exactly one restriction,
    // so that a search which fails to restore either of them shows in the comparison.
    ASSERT_EQ(star->put_Backtrack(2), S_OK);
    const StarState given = StateOf(star.Get());
    ASSERT_EQ(given.restrictions.size(), 1u);
    // One junction and one edge barrier, on different levels, so that both kinds of search run and
    // can fail.
    const Barriers barriers{{network->Model().EdgeAt(EdgeOfLevel(*network, 2)).toJunction},
                            {EdgeOfLevel(*network, 1)}};
    const std::vector<solver::SearchLocation> origins = {JunctionLocation(1, 1)};
    const std::vector<solver::SearchLocation> destinations = {
        JunctionLocation(network->Model().JunctionCount(), 1)};

    // Host failures at every call of the operations the barrier search makes, up to the calls that put the
    // forward star back (a failure there is the solve's answer, and leaves what it could not put back).
    const struct {
        const char* operation;
        uint64_t lastCall;  // 0: every call
    } failing[] = {{"IForwardStar.QueryAdjacencies", 0},
                   {"IForwardStar.IsRestricted", 0},
                   {"IForwardStarAdjacencies.QueryEdge", 0},
                   {"IForwardStar.RemoveRestrictionAttributes", 0},
                   {"IForwardStar.put_Backtrack", 1}};

    for (const auto& [operation, lastCall] : failing) {
        SCOPED_TRACE(operation);
        uint64_t calls = 0;
        {
            const host::testing::ScopedHooks hooks;
            MultiAStarEngine engine;
            // A run without failures counts the calls, which gives the range of k for the loop
            // below.
            ASSERT_EQ(InitializeOn(&engine, star.Get(), *network, 100), S_OK);
            ASSERT_EQ(SolveWith(&engine, origins, destinations, barriers), S_OK);
            calls = host::testing::CallCount(operation);
        }
        // Without this check an operation that is no longer called would leave the loop empty.
        ASSERT_GT(calls, 0u);
        // For put_Backtrack only the first call is made to fail, since a later one may be the call
        // that restores the setting.
        calls = lastCall > 0 ? lastCall : calls;
        int32_t failed = 0;
        for (uint64_t k = 1; k <= calls; ++k) {
            const host::testing::ScopedHooks hooks;
            MultiAStarEngine engine;
            ASSERT_EQ(InitializeOn(&engine, star.Get(), *network, 100), S_OK);
            // Armed after Initialize, so that the failure can only strike during Solve.
            host::testing::FailAt(operation, k, E_FAIL);
            // Only the runs that end in E_FAIL are counted. The state is checked below whatever
            // the run's answer was.
            failed += SolveWith(&engine, origins, destinations, barriers) == E_FAIL ? 1 : 0;
            // All runs share one forward star, so a change left by one would carry over to the
            // next; the ASSERT stops at the call that caused it.
            ASSERT_EQ(StateOf(star.Get()), given) << "call " << k;
        }
        EXPECT_GT(failed, 0);
    }

    // Cancellation at the first poll, which the barrier search makes.
    {
        ComPtr<ITrackCancel> cancel;
        ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
        const host::testing::ScopedHooks hooks;
        host::CancelTracker::StopAfter(0);
        MultiAStarEngine engine;
        ASSERT_EQ(InitializeOn(&engine, star.Get(), *network, 100), S_OK);
        // The failure code for cancellation must come through unchanged, and the pop counter of 1
        // below shows that the solve stopped at its first pop.
        EXPECT_EQ(SolveWith(&engine, origins, destinations, barriers, cancel.Get()), E_ABORT);
        EXPECT_EQ(engine.PopCounter, 1);
        EXPECT_EQ(StateOf(star.Get()), given);
    }

    // Allocation failures anywhere in the solve.
    const std::vector<int32_t> attributes = {network->CostId()};
    int32_t outOfMemory = 0;
    const uint64_t failures = SweepEngineAllocations(
        [&](MultiAStarEngine& engine) {
            // Initialize is part of the swept action, so allocation failures there are covered
            // along with those in Solve.
            const HRESULT hr = engine.Initialize(star.Get(), attributes, {}, {}, 3, 10.0, 16, 2000, 0.0, 100);
            return FAILED(hr) ? hr : SolveWith(&engine, origins, destinations, barriers);
        },
        [&](bool triggered, HRESULT hr) {
            // An allocation failure need not end the solve with E_OUTOFMEMORY, so the count asks
            // only that some do.
            outOfMemory += triggered && hr == E_OUTOFMEMORY ? 1 : 0;
            // An ASSERT in a lambda leaves the lambda and not the test, so the sweep decides
            // whether to go on.
            ASSERT_EQ(StateOf(star.Get()), given);
        });
    EXPECT_GT(failures, 10u);
    EXPECT_GT(outOfMemory, 0);
}

// With barriers on the network and the barrier lists given, the hierarchical mode's solve still costs what
// the oracle of partial barriers says, one-way restrictions included: the barrier search leaves the forward
// star unchanged for the origin searches.
TEST(BarrierSearch, SolvesWithPartialBarriersGiveTheOracleCosts) {
    std::unique_ptr<EngineNetwork> network = ThreeLevelGrid(0.15);
    const host::NetworkModel& model = network->Model();
    const int32_t major = EdgeOfLevel(*network, 1);
    const int32_t middle = EdgeOfLevel(*network, 2);
    const int32_t closedJunction = model.EdgeAt(EdgeOfLevel(*network, 3)).toJunction;

    struct Case {
        const char* name;
        std::vector<host::oracle::EdgeRange> edgeBarriers;
        std::vector<int32_t> junctionBarriers;
    };

    // The cases go from a whole edge to a single point. A range from 0.5 to 0.5 has no length but
    // still bars travel across the middle of the edge, here in the Against direction only.
    const Case cases[] = {
        {"a whole level-1 edge",
         {{{major, host::Direction::Along}, 0.0, 1.0}, {{major, host::Direction::Against}, 0.0, 1.0}},
         {}},
        {"part of a level-1 edge, one direction", {{{major, host::Direction::Along}, 0.3, 0.6}}, {}},
        {"a point on a level-2 edge and a junction",
         {{{middle, host::Direction::Against}, 0.5, 0.5}},
         {closedJunction}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, so that the barriers of one case do not remain for the next.
        ComPtr<IForwardStar> star = HierarchicalStar(*network);
        host::oracle::CostChanges changes;
        Barriers barriers;
        // Every barrier goes to three places that must agree: the forward star closes the range,
        // the oracle gets the same range, and the engine gets the EID, without direction or range.
        // For the whole edge, barred by two ranges, the engine's list therefore holds the same EID
        // twice.
        for (const host::oracle::EdgeRange& range : c.edgeBarriers) {
            ASSERT_EQ(
                star->AddEdgeBarrier(range.edge.eid, range.edge.direction == host::Direction::Along ? 1 : 2,
                                     range.from, range.to),
                S_OK);
            changes.barriers.push_back(range);
            barriers.edges.push_back(range.edge.eid);
        }
        // Junction barriers reach the oracle through its options below, so only the forward star
        // and the engine's list are filled here.
        for (const int32_t j : c.junctionBarriers) {
            ASSERT_EQ(star->AddJunctionBarrier(j), S_OK);
            barriers.junctions.push_back(j);
        }
        host::oracle::OracleOptions options;
        options.costAttribute = "Minutes";
        options.restrictions = std::vector<std::string>{"Oneway"};
        options.junctionBarriers = c.junctionBarriers;
        host::oracle::PartialBarrierGraph oracle(model, options, changes);

        std::vector<solver::SearchLocation> origins;
        std::vector<solver::SearchLocation> destinations;
        // The strides 13 and 11 spread the locations over the grid. The second argument numbers
        // them from 1: junction 1 is origin 1 and junction 14 is origin 2.
        for (int32_t j = 1; j <= model.JunctionCount(); j += 13) {
            origins.push_back(JunctionLocation(j, static_cast<int32_t>(origins.size()) + 1));
        }
        for (int32_t j = 5; j <= model.JunctionCount(); j += 11) {
            destinations.push_back(JunctionLocation(j, static_cast<int32_t>(destinations.size()) + 1));
        }
        MultiAStarEngine engine;
        // The comparison below reads the cost of every origin and destination pair, so the full
        // matrix has to be asked for before the solve.
        engine.FullMatrix = 1;
        ASSERT_EQ(InitializeOn(&engine, star.Get(), *network, 100), S_OK);
        ASSERT_EQ(SolveWith(&engine, origins, destinations, barriers), S_OK);
        // Correct costs alone would not show that the barrier search ran, so its marks are checked
        // as well.
        EXPECT_GT(MarksOf(engine).barrierOnly.size(), 0u);
        EXPECT_GT(ExpectOracleCosts(engine, origins, destinations,
                                    [&](int32_t junction) { return oracle.DistancesFrom(junction); }),
                  0);
    }
}

// With logs and dumps on, the barrier search writes its section and marks, its records as points, and the
// summary counts its marks; every per-level list has the three levels.
TEST(BarrierSearch, LogsItsMarksAndDumpsItsRecords) {
    std::unique_ptr<EngineNetwork> network = ThreeLevelGrid();
    ComPtr<IForwardStar> star = HierarchicalStar(*network);
    host::testing::TempFolder folder;
    // Widens the path char by char, which presumes an ASCII path.
    const std::u16string path = [&] {
        const std::string text = folder.Path().string() + "/";
        return std::u16string(text.begin(), text.end());
    }();
    // These settings are declared before the engine, so they are in place when it is initialised
    // and are withdrawn only after it is destroyed.
    const platform::registry::ScopedValue logFolder(HKEY_CURRENT_USER, kEngineKey, u"LogFolder", path);
    const platform::registry::ScopedValue writeLogs(HKEY_CURRENT_USER, kEngineKey, u"WriteLogs", 1);
    const platform::registry::ScopedValue dumps(HKEY_CURRENT_USER, kEngineKey, u"DumpShapefiles", 1);
    MultiAStarEngine engine;
    // With five pops for the single barrier, the details, the summary and the dump must all show
    // the number 5.
    ASSERT_EQ(InitializeOn(&engine, star.Get(), *network, 5), S_OK);
    ASSERT_EQ(SolveWith(&engine, {JunctionLocation(1, 1)}, {JunctionLocation(7, 1)},
                        {{}, {EdgeOfLevel(*network, 1)}}),
              S_OK);

    const std::string details = host::testing::TempFolder::Read(folder.File("MultiAStarDetails.txt"));
    EXPECT_NE(details.find("  BarrierSearch\n"), std::string::npos);
    size_t marks = 0;
    // Each search resumes one character after the previous hit, so that no mark is counted twice.
    for (size_t at = details.find("Marking barrier edge: EID "); at != std::string::npos;
         at = details.find("Marking barrier edge: EID ", at + 1)) {
        ++marks;
    }
    EXPECT_EQ(marks, 5u);
    const std::string summary = host::testing::TempFolder::Read(folder.File("MultiAStarSummary.txt"));
    EXPECT_NE(summary.find("  UnscaledEdgeCount (barriers only) = 5\n"), std::string::npos);
    EXPECT_NE(summary.find("  HeapInsertCountByHierLevels = "), std::string::npos);
    // Cuts out the one line, from its label up to the newline, so that spaces in other lines are
    // not counted.
    const size_t list = summary.find("  CountByMaxTraversableHierLevels =");
    const std::string line = summary.substr(list, summary.find('\n', list) - list);
    // The label holds three spaces, two of indentation and one before the equals sign, and each
    // level's count adds one: three levels give 6.
    EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 3 + 3) << line;

    // Five popped records (Scanned 1), then those left in the queue; the barrier classes have no EndCost.
    const std::string dump = host::testing::TempFolder::Read(folder.File("BarrierRecords.csv"));
    // Lines end in a carriage return and a newline, so the header is the text before the first
    // carriage return.
    EXPECT_EQ(dump.substr(0, dump.find('\r')),
              "OID,X,Y,FlagID,AllocID,PrevAlocID,HierLevel,EdgeEID,Against,ToJuncEID,Cost,Scanned");
    size_t rows = 0;
    size_t scanned = 0;
    // Begins at the newline that ends the header. A newline with text after it starts a row, so
    // the one that ends the dump is not counted.
    for (size_t at = dump.find('\n'); at != std::string::npos && at + 1 < dump.size();
         at = dump.find('\n', at + 1)) {
        ++rows;
        // The variable at stands on the newline before the row, so the next carriage return is the
        // end of that same row.
        const size_t end = dump.find('\r', at);
        // Scanned is the last column, so a popped record's row ends in ",1". The comma is compared
        // too, to match the whole field and not just a last digit.
        scanned += dump.compare(end - 2, 2, ",1") == 0 ? 1 : 0;
    }
    EXPECT_EQ(scanned, 5u);
    EXPECT_GT(rows, scanned);
}

// The hint of the level count rises to the hierarchy values of the barriers, origins and destinations; the
// level count is the hint, at most 16, and a top level outside 1 .. L is 1.
TEST(BarrierSearch, BarriersAndLocationsRaiseTheLevelHint) {
    // Four junctions in a chain, joined by edges of levels 1, 5 and 20. The last two lie above the
    // three levels the attribute declares, and this is what lets them raise the hint.
    host::NetworkResult levels = host::ParseHnet(
        "network name=Levels\n"
        "source 1 Streets edge\n"
        "attribute Minutes cost units=21\n"
        "attribute RoadClass hierarchy levels=3 max=1,2\n"
        "junction 1 0 0\njunction 2 100 0\njunction 3 200 0\njunction 4 300 0\n"
        "edge 1 1 2 Minutes=1 RoadClass=1\n"
        "edge 2 2 3 Minutes=1 RoadClass=5\n"
        "edge 3 3 4 Minutes=1 RoadClass=20\n");
    ASSERT_TRUE(levels.ok()) << levels.error.message;
    EngineNetwork network(levels.network, "Minutes", {});
    // Built as a location on junction 1 and then turned into one on edge 1, halfway along. That
    // edge has level 1, so the destination itself never raises the hint.
    solver::SearchLocation onFirstEdge = JunctionLocation(1, 1);
    onFirstEdge.ElementType = solver::SearchLocation::kEdge;
    onFirstEdge.Position = 0.5;

    struct Case {
        const char* name;
        Barriers barriers;
        int32_t origin;
        // The top level passed to Solve; the last field is the one the engine ends up with.
        int32_t topLevel;
        int32_t hint;
        int32_t levelCount;
        int32_t top;
    };

    // A junction counts with the levels of the edges that meet there: a barrier at junction 3
    // touches edges of levels 5 and 20 and gives 20, and origin 2 touches levels 1 and 5 and gives
    // 5. Hint 20 is kept as it is while the level count stops at 16. Top level 16 therefore still
    // fits, whereas 17 and 0 become 1.
    const Case cases[] = {
        {"the hint given", {}, 1, 2, 2, 2, 2},
        {"an edge barrier of level 5", {{}, {2}}, 1, 0, 5, 5, 1},
        {"an edge barrier of level 20", {{}, {3}}, 1, 16, 20, 16, 16},
        {"a junction barrier beside level 20", {{3}, {}}, 1, 17, 20, 16, 1},
        {"an origin beside level 5", {}, 2, 3, 5, 5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IForwardStar> star = HierarchicalStar(network);
        MultiAStarEngine engine;
        const std::vector<int32_t> attributes = {network.CostId()};
        // The hint given here is 2, below the levels 5 and 20, so a higher value afterwards can
        // only come from the barriers or locations.
        ASSERT_EQ(engine.Initialize(star.Get(), attributes, {}, {}, 2, 10.0, 16, 2000, 0.0, 100), S_OK);
        // The lists are filled here and not by SolveWith, because that helper fixes the top level
        // at 1.
        MultiAStarEngine::EidList junctions;
        MultiAStarEngine::EidList edges;
        for (const int32_t eid : c.barriers.junctions) {
            ASSERT_TRUE(junctions.append(eid));
        }
        for (const int32_t eid : c.barriers.edges) {
            ASSERT_TRUE(edges.append(eid));
        }
        const std::vector<solver::SearchLocation> origins = {JunctionLocation(c.origin, 1)};
        const std::vector<solver::SearchLocation> destinations = {onFirstEdge};
        ASSERT_EQ(engine.Solve(origins, nullptr, destinations, nullptr, &junctions, &edges, c.topLevel, 0,
                               nullptr, nullptr, nullptr, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(engine.HierMaxAttrValHint, c.hint);
        EXPECT_EQ(engine.HierLevelCount, c.levelCount);
        EXPECT_EQ(engine.TopHierarchyLevel, c.top);
    }
}

// A real road network given levels by the speeds of its roads: a solve of the hierarchical mode with
// barriers costs what the plain oracle with the same barriers says.
TEST(BarrierSearch, RealRoadsWithLevelsAndBarriersKeepTheirCosts) {
    host::NetworkResult monaco = MonacoWithLevels();
    ASSERT_TRUE(monaco.ok()) << monaco.error.message;
    EngineNetwork network(monaco.network, "Minutes", {"Oneway"});
    // Edges open in just one direction are accepted here, unlike in the grid tests.
    const int32_t major = EdgeOfLevel(network, 1, false);
    const int32_t closed = network.Model().EdgeAt(EdgeOfLevel(network, 2, false)).fromJunction;

    ComPtr<IForwardStar> star = HierarchicalStar(network);
    // The edge is closed over its full length in both directions, so the oracle of whole-edge
    // barriers can describe the same network.
    ASSERT_EQ(star->AddEdgeBarrier(major, 1, 0.0, 1.0), S_OK);
    ASSERT_EQ(star->AddEdgeBarrier(major, 2, 0.0, 1.0), S_OK);
    ASSERT_EQ(star->AddJunctionBarrier(closed), S_OK);
    host::oracle::OracleOptions oracleOptions;
    oracleOptions.costAttribute = "Minutes";
    oracleOptions.restrictions = std::vector<std::string>{"Oneway"};
    oracleOptions.junctionBarriers = {closed};
    // Must name the same closures as the forward star above; a barrier missing on one side would
    // show as differing costs.
    oracleOptions.edgeBarriers = {{major, host::Direction::Along}, {major, host::Direction::Against}};
    host::oracle::NodeGraph oracle(network.Model(), oracleOptions);

    std::vector<solver::SearchLocation> origins;
    std::vector<solver::SearchLocation> destinations;
    for (int32_t j = 1; j <= network.Model().JunctionCount(); j += 301) {
        origins.push_back(JunctionLocation(j, static_cast<int32_t>(origins.size()) + 1));
        // Destinations run from the other end of the numbering: the origins at junctions 1 and 302
        // are matched by destinations at the last junction and the one 301 before it.
        destinations.push_back(JunctionLocation(network.Model().JunctionCount() + 1 - j,
                                                static_cast<int32_t>(destinations.size()) + 1));
    }
    MultiAStarEngine engine;
    engine.FullMatrix = 1;
    const std::vector<int32_t> attributes = {network.CostId()};
    ASSERT_EQ(engine.Initialize(star.Get(), attributes, {}, {}, 3, 10.0, 16, 2000, 0.0, 100), S_OK);
    ASSERT_EQ(SolveWith(&engine, origins, destinations, {{closed}, {major}}), S_OK);
    EXPECT_EQ(engine.HierLevelCount, 3);
    // As on the grid, the marks prove that the barrier search took part, and the count of reached
    // pairs below proves that finite costs were compared.
    EXPECT_GT(MarksOf(engine).barrierOnly.size(), 0u);
    EXPECT_GT(ExpectOracleCosts(engine, origins, destinations,
                                [&](int32_t junction) { return oracle.DistancesFrom(junction); }),
              0);
}

}  // namespace
}  // namespace meridane::testing
