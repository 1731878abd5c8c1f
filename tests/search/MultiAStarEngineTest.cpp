// The engine object: what Initialize learns from the network, the evaluators' restriction scaling, the
// result accessor, argument errors, cancellation, allocation failures, buffer sizes beyond 32 bits, the
// search order of origins under destination target counts, and rows written into the OD cost matrix result.

#include "search/MultiAStarEngine.h"

#include <cfloat>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/messages/CancelTracker.h"
#include "host/model/GridGenerator.h"
#include "platform/os/registry.h"

#include "tests/odmatrix/ResultFixture.h"
#include "tests/search/EngineNetwork.h"
#include "tests/support/CreateObject.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/Grids.h"
#include "tests/support/ThreadError.h"
#include "tests/support/ThreeLevelNetwork.h"

#if defined(__SANITIZE_ADDRESS__)
// A buffer of tens of gigabytes is refused with a null answer, as the allocator outside the sanitizer does.
extern "C" const char* __asan_default_options() {
    // With this option an oversized request comes back as null and the process goes on, so the
    // test that asks for a 70000 x 70000 full matrix can reach its E_OUTOFMEMORY check under the
    // sanitizer too.
    return "allocator_may_return_null=1";
}
#endif

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;

// The registry test writes its values under this key in HKEY_CURRENT_USER. It has to be the key
// Initialize reads, or the cases that expect something other than the defaults would fail.
constexpr const char16_t* kEngineKey = u"Software\\ZANT\\Meridane\\ODCostMatrix\\MultiAStarAlgo";

// Calls Initialize with the trailing settings fixed, so that a test names only what it varies. The
// default hint of 1 suits a forward star without a hierarchy attribute; with one, Initialize
// refuses a hint below 2, and the caller must pass a higher one.
HRESULT InitializeOn(MultiAStarEngine* engine,
                     IForwardStar* star,
                     std::vector<int32_t> attributes,
                     std::vector<int32_t> restrictions = {},
                     std::vector<double> factors = {},
                     int32_t hint = 1) {
    return engine->Initialize(star, attributes, restrictions, factors, hint, 10.0, 16, 2000, 0.0, 100);
}

// Solves without tables, matrix result, progressor or names, and with input-invariant search off.
// Costs can then be read only through GetResult, and only when the caller has set FullMatrix to 1
// before the call.
HRESULT SolveAll(MultiAStarEngine* engine,
                 const std::vector<solver::SearchLocation>& origins,
                 const std::vector<solver::SearchLocation>& destinations,
                 ITrackCancel* cancel = nullptr) {
    return engine->Solve(origins, nullptr, destinations, nullptr, nullptr, nullptr, 1, 0, cancel, nullptr,
                         nullptr, nullptr, nullptr);
}

// Builds a location on a junction, open on both sides. The index is the key by which Solve looks a
// location up in the tables, so two locations may share an eid and still be told apart by their
// indices.
solver::SearchLocation AtJunction(int32_t eid, int32_t index) {
    solver::SearchLocation location;
    location.ElementType = solver::SearchLocation::kJunction;
    location.ElementEID = eid;
    location.Index = index;
    location.SideAlong = location.SideAgainst = 1;
    return location;
}

// Checks the return code and the thread's error record together, so a failure that returns the
// right code but leaves no description, or another text, is caught as well.
void ExpectError(HRESULT hr, HRESULT expected, const std::u16string& text) {
    EXPECT_EQ(hr, expected);
    const platform::testing::ThreadError error = TakeThreadError();
    EXPECT_TRUE(error.present);
    EXPECT_EQ(error.description, text);
}

// Runs Initialize on small generated grids and compares the flags it derives with a table. The
// flags depend on the network, on the forward star's backtrack setting and on the chosen cost
// attribute, so the cases vary these three.
TEST(MultiAStarEngine, InitializeReadsConstantCostsTimeUnitsAndTurns) {
    // The last two arguments are non-zero for this grid alone and give it turns with costs. The
    // other grids in the table leave them at 0 and are turnless.
    host::GridOptions turns = host::testing::Options(0.1, 0.0, 0, 0.1, 0.4);
    host::GridOptions rush = host::testing::Options(0.1, 0.0, 0, 0.0, 0.0);
    rush.rushHour = true;

    struct Case {
        const char* name;
        host::GridOptions options;
        const char* impedance;
        // Given to the forward star before Initialize: 1 always allows U-turns, 2 allows them at
        // dead ends. On the turnless Minutes grid this alone moves canSkipImplicitTurns from 1 to
        // 0.
        LONG backtrack;
        uint8_t noTurnCosts;
        uint8_t edgeTimeDep;
        // Days in one unit of the cost attribute. A day has 1440 minutes, hence 1.0 / 1440.0 for
        // Minutes; Meters is no time unit and gives -1.0.
        double daysPerUnit;
        uint8_t canSkipImplicitTurns;
    };

    const Case cases[] = {
        // A turnless network values no turn and may skip implicit turns when U-turns are always allowed.
        {"turnless, minutes", host::testing::Options(0.1, 0.0, 0, 0.0, 0.0), "Minutes", 1, 1, 0, 1.0 / 1440.0,
         1},
        {"turnless, U-turns at dead ends", host::testing::Options(0.1, 0.0, 0, 0.0, 0.0), "Minutes", 2, 1, 0,
         1.0 / 1440.0, 0},
        {"turnless, meters", host::testing::Options(0.1, 0.0, 0, 0.0, 0.0), "Meters", 1, 1, 0, -1.0, 1},
        // Stored turn costs: turns are valued, and arrivals count, since only they list stored turns.
        {"turn costs", turns, "Minutes", 1, 0, 0, 1.0 / 1440.0, 0},
        {"rush hour profile", rush, "Minutes", 1, 1, 1, 1.0 / 1440.0, 1},
        {"rush hour, meters", rush, "Meters", 1, 1, 0, -1.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<EngineNetwork> network = EngineNetwork::OnGrid({5, 5, 100.0, 3}, c.options);
        ComPtr<IForwardStar> star = network->ForwardStar();
        // Must come before InitializeOn, which reads the setting once to work out
        // CanSkipImplicitTurns.
        ASSERT_EQ(star->put_Backtrack(c.backtrack), S_OK);
        MultiAStarEngine engine;
        // An engine that has not been initialised shows an attribute count of -1, which no
        // initialised engine can have.
        EXPECT_EQ(engine.AttributeCount, -1);
        EXPECT_EQ(engine.FullMatrix, 0);
        ASSERT_EQ(InitializeOn(&engine, star.Get(), {network->AttributeId(c.impedance)}), S_OK);
        EXPECT_EQ(engine.AttributeCount, 1);
        EXPECT_EQ(engine.NoJunctionCosts, 1);
        EXPECT_EQ(engine.NoTurnCosts, c.noTurnCosts);
        // The flag follows the attribute being solved for, not the network: the same rush hour
        // grid gives 1 for Minutes and 0 for Meters.
        EXPECT_EQ(engine.EdgeTimeDep, c.edgeTimeDep);
        EXPECT_EQ(engine.AttrDaysPerUnit[0], c.daysPerUnit);
        EXPECT_EQ(engine.CanSkipImplicitTurns, c.canSkipImplicitTurns);
        // No hierarchy attribute is set on these forward stars, so the search is exact.
        // InitializeRefusesInconsistentArguments shows the flag going to 0 once there is one.
        EXPECT_EQ(engine.ExactSearch, 1);
        EXPECT_EQ(engine.IsProjectedCoordSystem, 1);
        // 256 is what the engine takes when the registry holds no cache size, so this check also
        // relies on the value being absent under kEngineKey.
        EXPECT_EQ(engine.MaxAdjacenciesCacheSizeInMB, 256);
        // Edge ids run from 1 without gaps in these grids, so the highest id equals the number of
        // edges.
        EXPECT_EQ(engine.MaxEdgeEID, network->Model().EdgeCount());
    }
}

// Factors of 1 and 0 have no effect and are dropped from the engine's list, while the others stay.
// For example {1.0, 0.5} leaves {0.5}, so ScaledRestrictionCount is 1 although two restrictions
// were passed.
TEST(MultiAStarEngine, InitializeKeepsOnlyScaledRestrictionsThatScale) {
    std::unique_ptr<EngineNetwork> network =
        EngineNetwork::OnGrid({4, 4, 100.0, 3}, host::testing::Options(0.3, 0.0, 0, 0.0, 0.0));
    const int32_t oneway = network->AttributeId("Oneway");

    struct Case {
        const char* name;
        std::vector<double> factors;
        std::vector<double> kept;
        // 1 only when a kept factor changes a cost. The factor -1.0 is kept because it closes an
        // element, as the evaluator test shows, but it multiplies nothing, so the flag stays 0.
        uint8_t scaled;
    };

    const Case cases[] = {
        {"factors 1 and 0 change nothing", {1.0, 0.0}, {}, 0},
        {"a factor below 1 is kept and scales", {1.0, 0.5}, {0.5}, 1},
        {"a negative factor is kept without scaling", {-1.0}, {-1.0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MultiAStarEngine engine;
        // One restriction id is repeated once per factor. The arrays thus have equal lengths,
        // which Initialize demands, and the cases differ by their factors alone.
        const std::vector<int32_t> ids(c.factors.size(), oneway);
        ASSERT_EQ(InitializeOn(&engine, network->ForwardStar().Get(), {network->CostId()}, ids, c.factors),
                  S_OK);
        EXPECT_EQ(std::vector<double>(engine.ScaledRestrictionFactors.begin(),
                                      engine.ScaledRestrictionFactors.end()),
                  c.kept);
        EXPECT_EQ(engine.ScaledRestrictionCount, static_cast<int32_t>(c.kept.size()));
        EXPECT_EQ(engine.HasScaledRestrictions, c.scaled);
        // Looks at what is left after dropping: two restrictions with the factors 1.0 and 0.0
        // count as no edge restrictions at all.
        EXPECT_EQ(engine.NoEdgeRestrictions, c.kept.empty() ? 1 : 0);
    }
}

// Each case breaks one rule between the arguments: at least one attribute, as many factors as
// restrictions, and a hint of 2 or more once the forward star has a hierarchy attribute.
TEST(MultiAStarEngine, InitializeRefusesInconsistentArguments) {
    std::unique_ptr<EngineNetwork> network =
        EngineNetwork::OnGrid({4, 4, 100.0, 3}, host::testing::Options(0.0, 0.0, 3, 0.0, 0.0));
    ComPtr<IForwardStar> hierarchical = network->ForwardStar();
    ASSERT_EQ(hierarchical->putref_HierarchyAttribute(network->Attribute("RoadClass").Get()), S_OK);

    struct Case {
        const char* name;
        IForwardStar* star;
        std::vector<int32_t> attributes;
        std::vector<int32_t> restrictions;
        std::vector<double> factors;
        int32_t hint;
    };

    const Case cases[] = {
        {"no attributes", network->ForwardStar().Get(), {}, {}, {}, 1},
        {"restriction arrays of two lengths", network->ForwardStar().Get(), {network->CostId()}, {1}, {}, 1},
        {"a hierarchy with a hint below 2", hierarchical.Get(), {network->CostId()}, {}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, so that a refused Initialize cannot influence the next one.
        MultiAStarEngine engine;
        ExpectError(InitializeOn(&engine, c.star, c.attributes, c.restrictions, c.factors, c.hint),
                    E_INVALIDARG, u"Invalid argument.");
    }
    MultiAStarEngine engine;
    // The same hierarchical forward star is accepted with a hint of 3, which shows that the last
    // case above failed because of its hint and not because of the network.
    ASSERT_EQ(InitializeOn(&engine, hierarchical.Get(), {network->CostId()}, {}, {}, 3), S_OK);
    EXPECT_EQ(engine.ExactSearch, 0);
    EXPECT_EQ(engine.HierAttributeID, network->AttributeId("RoadClass"));
}

// The cache size has a default of 256 when absent and a floor of 16 when present: 0 and 15 both
// become 16, and 64 is taken as it is. Logging needs both WriteLogs and a log folder.
TEST(MultiAStarEngine, InitializeReadsItsRegistryValues) {
    std::unique_ptr<EngineNetwork> network = EngineNetwork::OnGrid({3, 3, 100.0, 3}, {});

    struct Case {
        const char* name;
        int32_t cacheSize;  // -1: absent
        const char16_t* logFolder;
        int32_t expectedCache;
        uint8_t writeLogs;
    };

    const Case cases[] = {
        {"absent values", -1, nullptr, 256, 0},
        {"a cache size below 16 is raised", 0, nullptr, 16, 0},
        {"15 is raised too", 15, nullptr, 16, 0},
        {"no log folder, no logs whatever WriteLogs says", 64, u"", 64, 0},
        {"a log folder lets WriteLogs count", 64, u"/tmp/engine/", 64, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Optional, so that a case can leave a value out altogether instead of writing some
        // default. They are declared inside the loop so that no case inherits the objects of the
        // one before.
        std::optional<platform::registry::ScopedValue> cache;
        std::optional<platform::registry::ScopedValue> folder;
        // Set to 1 in every case, which leaves the log folder as the only thing that decides
        // whether the engine's WriteLogs ends up 1.
        platform::registry::ScopedValue writeLogs(HKEY_CURRENT_USER, kEngineKey, u"WriteLogs", 1);
        if (c.cacheSize >= 0) {
            cache.emplace(HKEY_CURRENT_USER, kEngineKey, u"MaxAdjacenciesCacheSizeInMB", c.cacheSize);
        }
        if (c.logFolder) {
            folder.emplace(HKEY_CURRENT_USER, kEngineKey, u"LogFolder", c.logFolder);
        }
        MultiAStarEngine engine;
        ASSERT_EQ(InitializeOn(&engine, network->ForwardStar().Get(), {network->CostId()}), S_OK);
        EXPECT_EQ(engine.MaxAdjacenciesCacheSizeInMB, c.expectedCache);
        EXPECT_EQ(engine.WriteLogs, c.writeLogs);
        // The summary path is filled in exactly when logging is on, so an empty path and WriteLogs
        // equal to 0 go together.
        EXPECT_EQ(engine.SummaryLogPath.empty(), c.writeLogs == 0);
    }
}

// Restriction scaling on a one-way's closed direction and on a free restricted turn.
TEST(MultiAStarEngine, EvaluatorsScaleByRestrictionFactors) {
    std::unique_ptr<EngineNetwork> network =
        EngineNetwork::OnGrid({6, 6, 100.0, 7}, host::testing::Options(0.3, 0.0, 0, 0.2, 0.3));
    const host::NetworkModel& model = network->Model();
    const int32_t onewayIndex = model.FindAttribute("Oneway");
    const int32_t turnIndex = model.FindAttribute("TurnRestriction");
    const int32_t costIndex = model.FindAttribute("Minutes");
    int32_t closedEdge = 0;
    LONG closedDirection = 0;
    // Finds the first edge with a direction in which Oneway is non-zero. Edge ids start at 1, so 0
    // can stand for "not found yet" and also ends the outer loop after the first hit.
    for (int32_t e = 1; e <= model.EdgeCount() && closedEdge == 0; ++e) {
        for (const host::Direction d : {host::Direction::Along, host::Direction::Against}) {
            if (model.Value(onewayIndex, host::ElementType::Edge, e, d) != 0.0) {
                closedEdge = e;
                // QueryEdge takes the direction as a number, 1 along the edge and 2 against it, so
                // the model's enumeration is translated here.
                closedDirection = d == host::Direction::Along ? 1 : 2;
                break;
            }
        }
    }
    // Looks for a turn that is restricted yet costs nothing. Multiplying cannot make such a turn
    // dearer, so it shows what the evaluator charges in that case: 2.0 for a factor of 2 and 0.0
    // for a factor of 0.5.
    int32_t freeTurn = 0;
    for (int32_t t = 1; t <= model.TurnCount() && freeTurn == 0; ++t) {
        if (model.Value(turnIndex, host::ElementType::Turn, t, host::Direction::None) != 0.0 &&
            model.Value(costIndex, host::ElementType::Turn, t, host::Direction::None) == 0.0) {
            freeTurn = t;
        }
    }
    // The grid is drawn at random from its options. Stopping here keeps the test from querying
    // element 0 should another seed or fraction leave no closed direction or no free restricted
    // turn.
    ASSERT_GT(closedEdge, 0);
    ASSERT_GT(freeTurn, 0);

    struct Case {
        const char* name;
        double factor;
        bool untraversable;
        double edgeScale;  // of the edge's value
        double turnCost;
    };

    const Case cases[] = {
        {"avoid: factor 2", 2.0, false, 2.0, 2.0},
        {"prefer: factor 0.5 divides by 1 + 1", 0.5, false, 0.5, 0.0},
        {"prohibit: factor -1", -1.0, true, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the restrictions on the forward star, so that the engine alone applies them.
        ComPtr<INetwork> net;
        ASSERT_EQ(network->Dataset()->QueryInterface(IID_PPV_ARGS(net.GetAddressOf())), S_OK);
        ComPtr<IForwardStar> star;
        ASSERT_EQ(net->CreateForwardStar(star.GetAddressOf()), S_OK);
        MultiAStarEngine engine;
        ASSERT_EQ(InitializeOn(&engine, star.Get(), {network->CostId()},
                               {network->AttributeId("Oneway"), network->AttributeId("TurnRestriction")},
                               {c.factor, c.factor}),
                  S_OK);
        ComPtr<INetworkElement> element;
        ComPtr<INetworkEdge> edge;
        ComPtr<INetworkQuery> query;
        ASSERT_EQ(network->Dataset()->QueryInterface(IID_PPV_ARGS(query.GetAddressOf())), S_OK);
        // The dataset supplies an empty edge object, and the forward star's QueryEdge then fills
        // it in for the wanted edge and direction. The turn further down is obtained in the same
        // way.
        ASSERT_EQ(query->CreateNetworkElement(host::ElementTypeCode::kEdge, element.GetAddressOf()), S_OK);
        ASSERT_EQ(element->QueryInterface(IID_PPV_ARGS(edge.GetAddressOf())), S_OK);
        ASSERT_EQ(star->QueryEdge(closedEdge, closedDirection, edge.Get()), S_OK);
        const double zero[] = {0.0};
        double values[1] = {};
        bool untraversable = false;
        double scaled = 0.0;
        ASSERT_EQ(engine.EvaluateEdge(edge.Get(), 0.0, 1.0, zero, values, &untraversable, &scaled), S_OK);
        EXPECT_EQ(untraversable, c.untraversable);
        if (!c.untraversable) {
            // Compared with the unscaled value from the same call, so the expectation holds
            // whatever the length of the edge that was found: with a factor of 2, an edge of value
            // v must have a scaled cost of 2v.
            EXPECT_DOUBLE_EQ(scaled, c.edgeScale * values[0]);
        } else {
            // An untraversable element reports a scaled cost of -1.0, which no real cost can be
            // mistaken for.
            EXPECT_EQ(scaled, -1.0);
        }
        ComPtr<INetworkElement> turnElement;
        ComPtr<INetworkTurn> turn;
        ASSERT_EQ(query->CreateNetworkElement(host::ElementTypeCode::kTurn, turnElement.GetAddressOf()),
                  S_OK);
        ASSERT_EQ(turnElement->QueryInterface(IID_PPV_ARGS(turn.GetAddressOf())), S_OK);
        ASSERT_EQ(star->QueryTurn(freeTurn, turn.Get()), S_OK);
        ASSERT_EQ(engine.EvaluateTurn(turn.Get(), zero, values, &untraversable, &scaled), S_OK);
        EXPECT_EQ(untraversable, c.untraversable);
        if (!c.untraversable) {
            // The value stays 0 while the scaled cost carries the charge. The restriction factor
            // steers the search and does not leak into the reported attribute values.
            EXPECT_EQ(values[0], 0.0);
            EXPECT_DOUBLE_EQ(scaled, c.turnCost);
        }
    }
}

// With scaled restrictions the adjacency entries store the scaled costs apart from the values: every entry's
// scaled edge cost is what the evaluator gives for its edge, and the one-ways' closed directions cost twice.
TEST(MultiAStarEngine, AdjacencyEntriesCarryTheScaledCosts) {
    std::unique_ptr<EngineNetwork> network =
        EngineNetwork::OnGrid({6, 6, 100.0, 7}, host::testing::Options(0.3, 0.0, 0, 0.0, 0.0));
    ComPtr<INetwork> net;
    ASSERT_EQ(network->Dataset()->QueryInterface(IID_PPV_ARGS(net.GetAddressOf())), S_OK);
    ComPtr<IForwardStar> star;
    // Made straight from the network, without restrictions of its own, so that the closed
    // directions of one-ways are still listed and the engine's factor of 2 can be seen on them.
    ASSERT_EQ(net->CreateForwardStar(star.GetAddressOf()), S_OK);
    MultiAStarEngine engine;
    ASSERT_EQ(InitializeOn(&engine, star.Get(), {network->CostId()}, {network->AttributeId("Oneway")}, {2.0}),
              S_OK);
    ASSERT_EQ(engine.HasScaledRestrictions, 1);
    // QueryAdjacencies is called directly and no Solve runs, so the test has to set the search
    // state itself: the direction, partial edges permitted, and the adjacency cache off.
    ASSERT_EQ(engine.SetTraversalDirection(VARIANT_TRUE), S_OK);
    engine.WholeEdgesOnly = 0;
    engine.AdjacencyCacheOn = 0;
    ComPtr<INetworkQuery> query;
    ASSERT_EQ(network->Dataset()->QueryInterface(IID_PPV_ARGS(query.GetAddressOf())), S_OK);
    ComPtr<INetworkElement> element;
    ComPtr<INetworkEdge> edge;
    ASSERT_EQ(query->CreateNetworkElement(host::ElementTypeCode::kEdge, element.GetAddressOf()), S_OK);
    ASSERT_EQ(element->QueryInterface(IID_PPV_ARGS(edge.GetAddressOf())), S_OK);
    FStarStats stats;
    stats.Reset(1);
    const double zero[] = {0.0};
    int32_t avoided = 0;
    int32_t entries = 0;
    // Visits every junction, with ids from 1, and checks each entry of its list against a fresh
    // evaluation of the same edge in the same direction.
    for (int32_t j = 1; j <= network->Model().JunctionCount(); ++j) {
        AdjacencyEntry* list = nullptr;
        uint16_t restricted = 0;
        ASSERT_EQ(engine.QueryAdjacencies(nullptr, j, 1, zero, &list, &restricted, &stats), S_OK);
        // The entries are linked through Next. A junction without adjacencies leaves the list null
        // and adds nothing to the counts.
        for (const AdjacencyEntry* e = list; e; e = e->Next) {
            ++entries;
            ASSERT_EQ(star->QueryEdge(static_cast<LONG>(e->EdgeEID), e->Direction, edge.Get()), S_OK);
            double values[1] = {};
            // Starts as true so that an evaluator that never wrote its answer would fail the
            // assertion below.
            bool untraversable = true;
            double scaled = 0.0;
            ASSERT_EQ(engine.EvaluateEdge(edge.Get(), 0.0, 1.0, zero, values, &untraversable, &scaled), S_OK);
            ASSERT_FALSE(untraversable);
            EXPECT_EQ(e->EdgeValues(1)[0], values[0]);
            EXPECT_EQ(e->ScaledEdgeCost(1, true), scaled);
            EXPECT_EQ(e->ScaledTurnCost(1, true), 0.0);
            // A negative JunctionEID means that the entry has no junction, and its scaled junction
            // cost is then -1.0. Otherwise the cost equals the plain value, since the only
            // restriction here applies to edges.
            EXPECT_EQ(e->ScaledJunctionCost(1, true), e->JunctionEID >= 0 ? e->JunctionValues(1)[0] : -1.0);
            // Doubling a floating-point number is exact, so the equality needs no tolerance. The
            // second condition leaves out zero costs, for which twice the value is the value
            // itself and would prove nothing.
            if (scaled == 2.0 * values[0] && values[0] > 0.0) {
                ++avoided;
            }
        }
    }
    // Without this the per-entry checks could pass on empty lists.
    EXPECT_GT(entries, 0);
    EXPECT_GT(avoided, 0) << "some one-way directions are avoided at twice their cost";
}

TEST(MultiAStarEngine, GetResultAnswersNothingOutsideAFullMatrix) {
    std::unique_ptr<EngineNetwork> network = EngineNetwork::OnGrid({4, 4, 100.0, 3}, {});
    MultiAStarEngine engine;
    // Starts at a value other than 0, so that the check below shows GetResult overwriting it even
    // on an engine that was never initialised.
    uint64_t record = 7;
    double cost = 0.0;
    engine.GetResult(0, 0, &record, &cost);
    EXPECT_EQ(record, 0u);
    EXPECT_EQ(cost, DBL_MAX);
    ASSERT_EQ(InitializeOn(&engine, network->ForwardStar().Get(), {network->CostId()}), S_OK);
    const std::vector<solver::SearchLocation> origins = {AtJunction(1, 1)};
    // Two destinations at one point: two columns with one value.
    const std::vector<solver::SearchLocation> destinations = {AtJunction(16, 11), AtJunction(16, 12),
                                                              AtJunction(6, 13)};
    // The solve succeeds but keeps no costs for GetResult, because FullMatrix is still 0.
    ASSERT_EQ(SolveAll(&engine, origins, destinations), S_OK);
    engine.GetResult(0, 0, &record, &cost);
    EXPECT_EQ(cost, DBL_MAX) << "FullMatrix was 0";
    // FullMatrix is read by Solve, so it can be switched on between two solves without another
    // Initialize.
    engine.FullMatrix = 1;
    ASSERT_EQ(SolveAll(&engine, origins, destinations), S_OK);
    double first = 0.0;
    double second = 0.0;
    engine.GetResult(0, 0, &record, &first);
    // GetResult takes positions in the lists given to Solve, here 0 and 1, and not the locations'
    // indices 11 and 12.
    engine.GetResult(0, 1, &record, &second);
    EXPECT_LT(first, DBL_MAX);
    EXPECT_EQ(first, second);
    // With one origin and three destinations the valid pairs run from (0, 0) to (0, 2). The four
    // pairs step just outside on each side, and each must give the "no result" answer instead of
    // reading beyond the arrays.
    for (const auto& [o, d] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 3}}) {
        engine.GetResult(o, d, &record, &cost);
        EXPECT_EQ(record, 0u);
        EXPECT_EQ(cost, DBL_MAX);
    }
}

TEST(MultiAStarEngine, SolveRefusesInconsistentArguments) {
    std::unique_ptr<EngineNetwork> network = EngineNetwork::OnGrid({3, 3, 100.0, 3}, {});
    MultiAStarEngine engine;
    ASSERT_EQ(InitializeOn(&engine, network->ForwardStar().Get(), {network->CostId()}), S_OK);
    const std::vector<solver::SearchLocation> origins = {AtJunction(1, 1)};
    ElementIdHashTable<int32_t> table;
    // Tables say where rows go in a matrix result, so they are refused when that result is null.
    // The second call passes only one of the two tables.
    ExpectError(engine.Solve(origins, &table, origins, &table, nullptr, nullptr, 1, 0, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
                E_INVALIDARG, u"Invalid argument.");
    ExpectError(engine.Solve(origins, &table, origins, nullptr, nullptr, nullptr, 1, 0, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
                E_INVALIDARG, u"Invalid argument.");
    // Locations that are neither a junction nor a point on an edge.
    solver::SearchLocation unknownType = AtJunction(1, 2);
    // Neither kJunction nor kEdge.
    unknownType.ElementType = 3;
    solver::SearchLocation beyondTheEdge = AtJunction(1, 3);
    beyondTheEdge.ElementType = solver::SearchLocation::kEdge;
    // A position is a fraction of the edge from 0 to 1, so 1.5 lies past its end. It matters here
    // because the element type was changed to an edge.
    beyondTheEdge.Position = 1.5;
    // Each bad location is tried once as an origin and once as a destination, since both lists
    // have to be checked.
    for (const solver::SearchLocation& bad : {unknownType, beyondTheEdge}) {
        ExpectError(SolveAll(&engine, {bad}, origins), E_INVALIDARG, u"Invalid argument.");
        ExpectError(SolveAll(&engine, origins, {bad}), E_INVALIDARG, u"Invalid argument.");
    }
}

TEST(MultiAStarEngine, CancellationAtPop1024EndsTheSolve) {
    // The grid has 40 x 40 = 1600 junctions and the search goes from the first to the last, which
    // keeps it running long enough to reach the poll at pop 1024.
    std::unique_ptr<EngineNetwork> network = EngineNetwork::OnGrid({40, 40, 100.0, 3}, {});
    MultiAStarEngine engine;
    ASSERT_EQ(InitializeOn(&engine, network->ForwardStar().Get(), {network->CostId()}), S_OK);
    ComPtr<ITrackCancel> cancel;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
    // The poll at pop 0 answers go on, the one at pop 1024 stop.
    host::CancelTracker::StopAfter(1);
    ExpectError(SolveAll(&engine, {AtJunction(1, 1)}, {AtJunction(1600, 2)}, cancel.Get()), E_ABORT,
                u"Solve operation cancelled by user.");
    // Pops are numbered from 0, so the one that stopped the search is the 1025th.
    EXPECT_EQ(engine.PopCounter, 1025);
    // The engine stays fit for another solve.
    ASSERT_EQ(cancel->Reset(), S_OK);
    EXPECT_EQ(SolveAll(&engine, {AtJunction(1, 1)}, {AtJunction(1600, 2)}, cancel.Get()), S_OK);
}

// Repeats Initialize and Solve with allocations made to fail. Each run must succeed or end in an
// error, and some of the errors must be the engine's own, with its text in the thread's error
// record.
TEST(MultiAStarEngine, AllocationFailuresInInitializeAndSolveFailCleanly) {
    std::unique_ptr<EngineNetwork> network =
        EngineNetwork::OnGrid({4, 4, 100.0, 3}, host::testing::Options(0.1, 0.0, 0, 0.0, 0.0));
    // The forward star, the locations and the cost id are prepared before the sweep, so that
    // allocations needed to build them are not among those made to fail.
    ComPtr<IForwardStar> star = network->ForwardStar();
    LocationDraw draw(*network, 3);
    std::vector<solver::SearchLocation> origins;
    std::vector<solver::SearchLocation> destinations;
    for (int32_t i = 0; i < 3; ++i) {
        origins.push_back(ToSearchLocation(draw.Any(), i + 1));
        destinations.push_back(ToSearchLocation(draw.Any(), 100 + i));
    }
    const int32_t cost = network->CostId();
    HRESULT hr = S_OK;
    int32_t engineFailures = 0;
    const uint64_t failures =
        testsupport::SweepAllocations([&] { hr = S_OK; },
                                      [&] {
                                          try {
                                              // Built inside the swept code, so that construction
                                              // and destruction also run under a failing
                                              // allocation.
                                              MultiAStarEngine engine;
                                              engine.FullMatrix = 1;
                                              hr = InitializeOn(&engine, star.Get(), {cost});
                                              if (SUCCEEDED(hr)) {
                                                  hr = SolveAll(&engine, origins, destinations);
                                              }
                                          } catch (const std::bad_alloc&) {
                                              // An allocation outside the engine's own handling,
                                              // such as the attribute vector passed to
                                              // InitializeOn, throws here. It counts as out of
                                              // memory but comes without the engine's error text.
                                              hr = E_OUTOFMEMORY;
                                          }
                                      },
                                      [&](bool triggered) {
                                          // A refused row object is no failure while no matrix result is
                                          // given.
                                          if (!triggered || hr == S_OK) {
                                              // A run in which nothing was refused has to succeed.
                                              // One with a refusal may do so as well.
                                              EXPECT_EQ(hr, S_OK);
                                              return;
                                          }
                                          const platform::testing::ThreadError error = TakeThreadError();
                                          // Counts only failures that carry the engine's
                                          // description, which separates them from exceptions
                                          // caught in the test itself.
                                          if (hr == E_OUTOFMEMORY && error.description == u"Out of memory.") {
                                              ++engineFailures;
                                          }
                                      });
    // Guards against a sweep that barely ran: some allocations must have failed, and at least one
    // of them must have been reported by the engine.
    EXPECT_GT(failures, 10u);
    EXPECT_GT(engineFailures, 0);
}

TEST(MultiAStarEngine, BufferSizesAreComputedIn64Bits) {
    struct Case {
        uint64_t count1;
        uint64_t count2;
        size_t size;
        // Whether the product fits. When it does not, the byte count is not checked.
        bool held;
        uint64_t bytes;
    };

    // clang-format off
    const Case cases[] = {
        {1000, 1000, 8, true, 8000000},
        // 70000 x 70000 x 8 wraps to 605032704 in 32 bits.
        {70000, 70000, 8, true, 39200000000ull},
        {0, 70000, 8, true, 0},
        {uint64_t{1} << 32, uint64_t{1} << 32, 8, false, 0},
        {uint64_t{1} << 62, 2, 8, false, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        size_t bytes = 0;
        // Both multiplications can overflow. 2^32 x 2^32 is already 2^64 and too large, whereas
        // 2^62 x 2 = 2^63 still fits and passes the limit only when multiplied by the size of 8. A
        // count of 0 is valid and gives 0 bytes.
        EXPECT_EQ(BufferBytes(c.count1, c.count2, c.size, &bytes), c.held) << c.count1 << " x " << c.count2;
        if (c.held) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

TEST(MultiAStarEngine, AFullMatrixTooLargeToHoldIsOutOfMemory) {
    std::unique_ptr<EngineNetwork> network = EngineNetwork::OnGrid({2, 2, 100.0, 3}, {});
    MultiAStarEngine engine;
    ASSERT_EQ(InitializeOn(&engine, network->ForwardStar().Get(), {network->CostId()}), S_OK);
    // Only a full matrix makes Solve allocate an array entry for every pair, which is what has to
    // fail here.
    engine.FullMatrix = 1;
    // 70000 x 70000 pairs: tens of gigabytes per array, which a 32-bit product would have made 577 MB.
    const std::vector<solver::SearchLocation> many(70000, AtJunction(1, 1));
    ExpectError(SolveAll(&engine, many, many), E_OUTOFMEMORY, u"Out of memory.");
    uint64_t record = 0;
    double cost = 0.0;
    // Pair (0, 0) is within the lists and FullMatrix is 1, yet the answer must be "no result":
    // after a failed allocation the engine may not read from a matrix it does not hold.
    engine.GetResult(0, 0, &record, &cost);
    EXPECT_EQ(cost, DBL_MAX);
}

// With destination target counts the origins are searched nearest to the destinations first; origins at
// equal distances go in their input order, so two runs give the same rows.
TEST(MultiAStarEngine, EquidistantOriginsAreSearchedInInputOrder) {
    std::unique_ptr<EngineNetwork> network =
        EngineNetwork::OnGrid({5, 5, 100.0, 1}, host::GridOptions::Manhattan());
    MultiAStarEngine engine;
    ASSERT_EQ(InitializeOn(&engine, network->ForwardStar().Get(), {network->CostId()}), S_OK);
    solver::SearchLocation centre = AtJunction(13, 100);
    // A target count on a destination is what switches the engine to ordering the origins, which
    // the DestTargetCounting check below confirms.
    centre.TargetCount = 1;
    ComPtr<IStringArray> names;
    ASSERT_EQ(host::testing::CreateObject(CLSID_StringArray, &names), S_OK);
    // The names follow the order of the origins, so the progressor's first message tells which
    // origin was searched first.
    ASSERT_EQ(names->Add(HxCore::BString(u"east")), S_OK);
    ASSERT_EQ(names->Add(HxCore::BString(u"west")), S_OK);
    // The second run uses the same engine, so state left over from the first would show up as
    // another order.
    for (int32_t run = 0; run < 2; ++run) {
        ComPtr<IStepProgressor> progressor;
        ASSERT_EQ(host::testing::CreateObject(CLSID_StepProgressor, &progressor), S_OK);
        // Junctions 14 and 12 are equally far from the centre, 13. The higher id comes first on
        // purpose: breaking the tie by id would announce "west" first.
        const std::vector<solver::SearchLocation> origins = {AtJunction(14, 1), AtJunction(12, 2)};
        const std::vector<solver::SearchLocation> destinations = {centre};
        ASSERT_EQ(engine.Solve(origins, nullptr, destinations, nullptr, nullptr, nullptr, 1, 0, nullptr,
                               progressor.Get(), names.Get(), nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(engine.DestTargetCounting, 1);
        LONG count = 0;
        ASSERT_EQ(progressor->get_MessageCount(&count), S_OK);
        ASSERT_GE(count, 2);
        BSTR first = nullptr;
        ASSERT_EQ(progressor->GetMessageAt(0, &first), S_OK);
        EXPECT_EQ(std::u16string(first), u"east");
        // The caller owns the string that GetMessageAt hands out.
        SysFreeString(first);
        LONG steps = 0;
        ASSERT_EQ(progressor->get_StepCount(&steps), S_OK);
        // One step for each origin.
        EXPECT_EQ(steps, 2);
    }
}

// With destination target counts and no destination there is nothing to order the origins by.
TEST(MultiAStarEngine, DestinationTargetCountsWithoutDestinationsAreUnexpected) {
    std::unique_ptr<EngineNetwork> network = EngineNetwork::OnGrid({3, 3, 100.0, 3}, {});
    MultiAStarEngine engine;
    ASSERT_EQ(InitializeOn(&engine, network->ForwardStar().Get(), {network->CostId()}), S_OK);
    // No location here sets a target count; the empty destination list alone leads to this error
    // instead of a solve with no columns.
    ExpectError(SolveAll(&engine, {AtJunction(1, 1)}, {}), E_UNEXPECTED, u"Unexpected error.");
}

// Rows written into the OD cost matrix result: every reachable pair's cost lands at the positions the tables
// give, and an index the tables lack is unexpected.
class EngineMatrixResult : public ResultTest {};

TEST_F(EngineMatrixResult, RowsLandAtTheTablesPositions) {
    const auto model = fixture_->Model();
    EngineNetwork network(model, "Minutes", {"Oneway"});
    ComPtr<ITQODCostMatrixResult2Impl> result = NewInitialised({-1.0});
    // Origins and destinations on the grid's edges, their result positions in the tables.
    std::vector<solver::SearchLocation> origins;
    std::vector<solver::SearchLocation> destinations;
    ElementIdHashTable<int32_t> originTable;
    ElementIdHashTable<int32_t> destinationTable;
    // The origins stand on junctions 1, 2 and 3 and the destinations on 4, 3 and 2, so two of the
    // pairs share a junction. The tables map the indices 10 to 12 and 20 to 22 to the positions
    // the result returned.
    for (int32_t k = 0; k < 3; ++k) {
        const LONG o = AddOrigin(result.Get(), {.sourceId = 1, .sourceOid = k + 1, .position = 0.25});
        const LONG d = AddDestination(result.Get(), {.sourceId = 1, .sourceOid = k + 2, .position = 0.75});
        host::oracle::NetworkPoint origin{true, k + 1, 0.0, true, true, 0.0};
        host::oracle::NetworkPoint destination{true, 4 - k, 0.0, true, true, 0.0};
        origins.push_back(ToSearchLocation(origin, 10 + k));
        destinations.push_back(ToSearchLocation(destination, 20 + k));
        ASSERT_GE(originTable.set(static_cast<uint32_t>(10 + k), o), 0);
        ASSERT_GE(destinationTable.set(static_cast<uint32_t>(20 + k), d), 0);
    }
    MultiAStarEngine engine;
    ComPtr<IForwardStar> star = network.ForwardStar();
    ASSERT_EQ(InitializeOn(&engine, star.Get(), {network.CostId()}), S_OK);
    // Keeps the costs in the engine as well, so that each one written into the result can be
    // compared with GetResult for the same pair.
    engine.FullMatrix = 1;
    ASSERT_EQ(engine.Solve(origins, &originTable, destinations, &destinationTable, nullptr, nullptr, 1, 0,
                           nullptr, nullptr, nullptr, nullptr, result.Get()),
              S_OK);
    for (int32_t k = 0; k < 3; ++k) {
        LONG originPosition = 0;
        // The row is looked up through the table and not assumed to be k, since the table is what
        // Solve goes by. The column is found the same way.
        ASSERT_TRUE(originTable.find(static_cast<uint32_t>(10 + k), &originPosition));
        ComPtr<IDoubleArray> row = Doubles({});
        ASSERT_EQ(result->GetRow(originPosition, 0, row.Get()), S_OK);
        const std::vector<double> values = Values(row.Get());
        for (int32_t i = 0; i < 3; ++i) {
            LONG column = 0;
            ASSERT_TRUE(destinationTable.find(static_cast<uint32_t>(20 + i), &column));
            uint64_t record = 0;
            double cost = 0.0;
            engine.GetResult(k, i, &record, &cost);
            ASSERT_LT(static_cast<size_t>(column), values.size());
            // The two sides mark an unreachable pair differently: DBL_MAX in the engine, -1.0 in
            // the matrix result.
            EXPECT_EQ(values[static_cast<size_t>(column)], cost == DBL_MAX ? -1.0 : cost);
        }
    }
    // A destination missing from its table.
    ASSERT_TRUE(destinationTable.remove(21));
    ExpectError(engine.Solve(origins, &originTable, destinations, &destinationTable, nullptr, nullptr, 1, 0,
                             nullptr, nullptr, nullptr, nullptr, result.Get()),
                E_UNEXPECTED, u"Unexpected error.");
}

// The rows of an input-invariant hierarchical solve written into the matrix result, as the OD cost matrix
// solver reads them: the same cost for each pair, bit for bit, whatever the order of the inputs and whichever
// other inputs share the solve.
TEST_F(EngineMatrixResult, InputInvariantHierarchicalRowsIgnoreTheOrderOfTheInputs) {
    host::NetworkResult grid = host::testing::ThreeLevelNetwork({28, 28, 100.0, 13});
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    EngineNetwork network(grid.network, "Minutes", {"Oneway"});
    ComPtr<IForwardStar> star = network.ForwardStar();
    ASSERT_EQ(star->putref_HierarchyAttribute(network.Attribute("RoadClass").Get()), S_OK);
    std::vector<int32_t> originJunctions;
    std::vector<int32_t> destinationJunctions;
    // The junctions are spread over the grid's 28 x 28 = 784: origins from 5 to 644 and
    // destinations from 9 to 612, all within range.
    for (int32_t k = 0; k < 10; ++k) {
        originJunctions.push_back(5 + 71 * k);
        destinationJunctions.push_back(9 + 67 * k);
    }
    // Repeats one origin and one destination, so that coincident inputs are covered too. This
    // makes 11 of each and 121 pairs.
    originJunctions.push_back(originJunctions[2]);
    destinationJunctions.push_back(destinationJunctions[4]);

    // The costs by (origin, destination) in the given lists, solved in the orders given.
    using Costs = std::map<std::pair<size_t, size_t>, double>;
    // Builds a new result, new tables and a new engine for each call, so nothing can carry over
    // between solves. The costs are keyed by positions in the full lists, which makes solves in
    // different orders directly comparable.
    auto solve = [&](const std::vector<size_t>& originOrder, const std::vector<size_t>& destinationOrder) {
        ComPtr<ITQODCostMatrixResult2Impl> result = NewInitialised({-1.0});
        std::vector<solver::SearchLocation> origins;
        std::vector<solver::SearchLocation> destinations;
        ElementIdHashTable<int32_t> originTable;
        ElementIdHashTable<int32_t> destinationTable;
        std::vector<LONG> originPositions;
        std::vector<LONG> destinationPositions;
        for (const size_t o : originOrder) {
            // The id comes from the place in the full list and not from the order of this solve,
            // so a location keeps its identity however the inputs are shuffled. Origins get 1 to
            // 11 and destinations 100 to 110.
            const auto oid = static_cast<LONG>(o) + 1;
            originPositions.push_back(
                AddOrigin(result.Get(), {.sourceId = 1, .sourceOid = oid, .position = 0.0}));
            origins.push_back(JunctionLocation(originJunctions[o], oid));
            EXPECT_GE(originTable.set(static_cast<uint32_t>(oid), originPositions.back()), 0);
        }
        for (const size_t d : destinationOrder) {
            const auto oid = static_cast<LONG>(d) + 100;
            destinationPositions.push_back(
                AddDestination(result.Get(), {.sourceId = 2, .sourceOid = oid, .position = 0.0}));
            destinations.push_back(JunctionLocation(destinationJunctions[d], oid));
            EXPECT_GE(destinationTable.set(static_cast<uint32_t>(oid), destinationPositions.back()), 0);
        }
        MultiAStarEngine engine;
        const std::vector<int32_t> attributes = {network.CostId()};
        // The 2 and 30 replace the 16 and 2000 of InitializeOn, so that the searches climb the
        // hierarchy early, where the order of the inputs could most easily make a difference.
        EXPECT_EQ(engine.Initialize(star.Get(), attributes, {}, {}, 3, 10.0, 2, 30, 0.0, 100), S_OK);
        EXPECT_EQ(engine.Solve(origins, &originTable, destinations, &destinationTable, nullptr, nullptr, 1, 1,
                               nullptr, nullptr, nullptr, nullptr, result.Get()),
                  S_OK);
        EXPECT_EQ(engine.InputInvariant, 1);
        Costs costs;
        for (size_t i = 0; i < originOrder.size(); ++i) {
            const std::vector<double> row = GetRow(result.Get(), originPositions[i], 0);
            for (size_t j = 0; j < destinationOrder.size(); ++j) {
                // Columns are taken from the positions returned by AddDestination, not from the
                // loop counter.
                costs[{originOrder[i], destinationOrder[j]}] =
                    row[static_cast<size_t>(destinationPositions[j])];
            }
        }
        return costs;
    };
    std::vector<size_t> originOrder(originJunctions.size());
    std::vector<size_t> destinationOrder(destinationJunctions.size());
    std::iota(originOrder.begin(), originOrder.end(), 0);
    std::iota(destinationOrder.begin(), destinationOrder.end(), 0);
    const Costs original = solve(originOrder, destinationOrder);
    int32_t reached = 0;
    for (const auto& [pair, cost] : original) {
        // Unreachable pairs hold -1.0, so every cost from 0 up counts as reached.
        reached += cost >= 0.0 ? 1 : 0;
    }
    // More than 100 of the 121 pairs must have a cost. Otherwise the comparisons below might
    // largely match one "unreachable" with another.
    EXPECT_GT(reached, 100);
    std::mt19937 random(43);
    for (int32_t round = 0; round < 2; ++round) {
        std::shuffle(originOrder.begin(), originOrder.end(), random);
        std::shuffle(destinationOrder.begin(), destinationOrder.end(), random);
        // Comparing the maps compares the doubles exactly, without a tolerance.
        EXPECT_EQ(solve(originOrder, destinationOrder), original);
    }
    // Origin 10 is the repeat of origin 2. Solved alone, without its twin, it must still give the
    // cost it had when both shared the solve.
    for (const size_t o : {size_t{1}, size_t{10}}) {
        for (const size_t d : {size_t{0}, size_t{7}}) {
            EXPECT_EQ((solve({o}, {d}).at({o, d})), original.at({o, d})) << o << " -> " << d;
        }
    }
}

}  // namespace
}  // namespace meridane::testing
