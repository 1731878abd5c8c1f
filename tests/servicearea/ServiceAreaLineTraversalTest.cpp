// The service-area line traversal with its writer on networks of the host: one traversal per facility on a
// context whose writer has begun, with the solver's forward star (its barriers and restrictions), checked
// against the node-graph oracle's reach: an edge side reached from junction u at cost d_u is covered up to
// min(1, (C - d_u) / c), an edge reached from both ends is split where both arrive at equal cost, and every
// row's cumulative value at its end is the cost of that point.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/messages/CancelTracker.h"
#include "host/model/NetworkBuilder.h"

#include "tests/servicearea/LineTraversalFixture.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/SharedData.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

// Junction facilities on random grids, away from and toward the facility, with and without one-way edges
// and delays: the rows equal the oracle's reach.
TEST_F(LineTraversalTest, JunctionFacilityRowsEqualTheOracleReach) {
    struct Case {
        const char* name;
        double oneWays;
        bool fromFacility;
        int32_t junction;
        double delay;
        double cutoff;
    };

    const Case kCases[] = {
        {"away, two-way grid", 0.0, true, 15, 0.0, 0.55},
        {"away, one-ways, delay", 0.25, true, 22, 0.2, 0.8},
        {"toward, two-way grid", 0.0, false, 15, 0.0, 0.55},
        {"toward, one-ways", 0.25, false, 8, 0.0, 0.7},
        {"away, cutoff beyond the grid", 0.1, true, 1, 0.0, 100.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(
            SetUpGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 7}, PlainGrid(c.oneWays)));
        ASSERT_NO_FATAL_FAILURE(BeginWriter(c.fromFacility));
        const solver::SearchLocation facility = AtJunction(c.junction, c.delay);
        uint8_t partial = 1;
        ASSERT_EQ(Traverse(facility, c.cutoff, &partial), S_OK);
        EXPECT_EQ(partial, 0);
        EXPECT_EQ(writer_->RowCount(), 0u);
        host::oracle::NodeGraph graph(*grid_->Model(), Oracle());
        const std::vector<double> g = JunctionCosts(graph, c.junction, c.delay);
        const std::vector<EdgeRow> rows = EdgeRows();
        EXPECT_GT(ExpectReachOfJunction(rows, g, c.cutoff, facility.Index), 4);
        for (const EdgeRow& r : rows) {
            EXPECT_EQ(r.facility, facility.Index) << "edge " << r.eid;
        }
        // The start row carries the delay; every row is the facility's.
        const std::vector<JunctionRow> junctions = JunctionRows();
        ASSERT_FALSE(junctions.empty());
        EXPECT_EQ(junctions.front().classId, writer_->FacilitiesClassId());
        EXPECT_DOUBLE_EQ(junctions.front().cumulative, c.delay);
        for (const JunctionRow& j : junctions) {
            EXPECT_EQ(j.facility, facility.Index);
        }
    }
}

// Facilities along edges, either side allowed or only one, away from and toward the facility, on a grid
// with one-way edges: the other edges equal the oracle's reach from the seeds at the edge's ends, and the
// facility's edge is covered once where its points are within the cutoff.
TEST_F(LineTraversalTest, EdgeFacilityRowsEqualTheOracleReach) {
    struct Case {
        const char* name;
        bool fromFacility;
        int32_t edge;
        double position;
        bool along;
        bool against;
        double cutoff;
    };

    const Case kCases[] = {
        {"away, both sides", true, 30, 0.3, true, true, 0.6},
        {"away, along only", true, 30, 0.3, true, false, 0.6},
        {"away, against only", true, 41, 0.8, false, true, 0.9},
        {"away, along only, reached again", true, 12, 0.5, true, false, 2.0},
        {"away, both sides, the facility's end junctions reached back", true, 25, 0.1, true, true, 1.5},
        {"toward, both sides", false, 30, 0.3, true, true, 0.6},
        {"toward, against only, reached again", false, 12, 0.6, false, true, 2.0},
        {"away, a short cutoff within the edge", true, 30, 0.5, true, true, 0.05},
    };
    int32_t checked = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(
            SetUpGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 7}, PlainGrid(0.15)));
        ASSERT_NO_FATAL_FAILURE(BeginWriter(c.fromFacility));
        const solver::SearchLocation facility = OnEdge(c.edge, c.position, c.along, c.against);
        host::oracle::NodeGraph graph(*grid_->Model(), Oracle());
        const bool leaves = (c.along && std::isfinite(EdgeCost(graph, c.edge, c.fromFacility))) ||
                            (c.against && std::isfinite(EdgeCost(graph, c.edge, !c.fromFacility)));
        if (!leaves) {
            continue;
        }
        ++checked;
        uint8_t partial = 1;
        ASSERT_EQ(Traverse(facility, c.cutoff, &partial), S_OK);
        EXPECT_EQ(partial, 0);
        const std::vector<double> g = EdgeFacilityCosts(graph, facility);
        const std::vector<EdgeRow> rows = EdgeRows();
        ExpectReachOfJunction(rows, g, c.cutoff, facility.Index, c.edge);
        ExpectFacilityEdgeReach(rows, graph, g, facility, c.cutoff);
    }
    EXPECT_GE(checked, 5);
}

// With turn costs and restricted turns the cheapest row into every junction within the cutoff arrives at
// the line-graph oracle's cost (the junction's own cost aside), and no row reaches a junction for less: on
// a grid with random turns and on the hand network with its one-way edge, forbidden and costly turns.
TEST_F(LineTraversalTest, TurnsGiveTheLineGraphCosts) {
    struct Case {
        const char* name;
        bool grid;
        std::vector<int32_t> starts;
        double cutoff;
        int32_t compared;
    };

    const Case kCases[] = {
        {"grid", true, {8, 21}, 1.6, 15},
        {"hand network", false, {1, 5, 2}, 6.0, 12},
        {"a forbidden turn of three edges", false, {1}, 10.0, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.starts.size() == 1) {
            ASSERT_NO_FATAL_FAILURE(SetUpNetwork(ThreeEdgeTurnNetwork()));
            oracleOptions_.restrictions.reset();
        } else if (c.grid) {
            host::GridOptions options = PlainGrid(0.1);
            options.turnRestrictionFraction = 0.15;
            options.turnCostFraction = 0.5;
            options.turnCostMax = 0.3;
            ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 5}, options));
            oracleOptions_.restrictions = host::testing::kGridRestrictions;
        } else {
            ASSERT_NO_FATAL_FAILURE(SetUpNetwork(host::testing::BuildHandNetwork()));
            oracleOptions_.restrictions.reset();
        }
        const host::NetworkModel& model = *grid_->Model();
        host::oracle::LineGraph lines(model, Oracle());
        const int32_t minutes = model.FindAttribute("Minutes");
        int32_t compared = 0;
        for (const int32_t start : c.starts) {
            SCOPED_TRACE(start);
            ASSERT_NO_FATAL_FAILURE(BeginWriter(true));
            const solver::SearchLocation facility = AtJunction(start);
            ASSERT_EQ(Traverse(facility, c.cutoff), S_OK);
            const std::vector<double> d = lines.DistancesFrom(start);
            std::vector<double> best(d.size(), kUnreachable);
            for (const EdgeRow& r : EdgeRows()) {
                if (r.facility != facility.Index) {
                    continue;
                }
                const host::Edge& edge = model.EdgeAt(r.eid);
                const bool whole = r.along ? r.high > 1.0 - 1e-12 : r.low < 1e-12;
                if (!whole) {
                    continue;
                }
                const int32_t end = r.along ? edge.toJunction : edge.fromJunction;
                const double arrival = r.cumulative + model.Value(minutes, host::ElementType::Junction, end,
                                                                  host::Direction::None);
                double& b = best[static_cast<size_t>(end - 1)];
                b = std::min(b, arrival);
                EXPECT_GE(arrival, d[static_cast<size_t>(end - 1)] - 1e-9) << "edge " << r.eid;
            }
            for (size_t j = 0; j < d.size(); ++j) {
                if (static_cast<int32_t>(j) + 1 == start || d[j] > c.cutoff) {
                    continue;
                }
                ++compared;
                EXPECT_NEAR(best[j], d[j], 1e-9) << "junction " << j + 1;
            }
        }
        EXPECT_GT(compared, c.compared);
        oracleOptions_ = {};
    }
}

// A restriction by time of day holds on the whole stretch being cut: the cut counts it as within the budget
// and moves up until its midpoint no longer moves, where it ends (it used to repeat that step for ever).
TEST_F(LineTraversalTest, RestrictedCutEnds) {
    host::NetworkBuilder b("Line");
    b.AddSource("Streets", host::SourceType::EdgeFeatures);
    b.AddSource("SystemJunctions", host::SourceType::SystemJunctions);
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    const int32_t closure = b.AddRestriction("Closure", host::kDefaultRestrictionUsage, false);
    for (const double x : {0.0, 100.0, 200.0}) {
        b.AddJunction(x, 0.0);
    }
    b.AddEdge(1, 2, {{minutes, 1.0, 1.0}});
    const int32_t closed = b.AddEdge(2, 3, {{minutes, 1.0, 1.0}});
    // Closed from 08:00 to 08:15 every day.
    host::TimeProfile profile;
    profile.elements = {closed};
    profile.factors.assign(96, 0.0);
    profile.factors[32] = 1.0;
    b.AddProfile(closure, profile);
    ASSERT_NO_FATAL_FAILURE(SetUpNetwork(b.Build()));
    ASSERT_NO_FATAL_FAILURE(BeginWriter(true));
    ComPtr<INetworkAttribute> attribute;
    ASSERT_EQ(grid_->Dataset()->get_AttributeByName(HxCore::BString(u"Closure"), attribute.GetAddressOf()),
              S_OK);
    LONG closureId = -1;
    ASSERT_EQ(attribute->get_ID(&closureId), S_OK);
    HeapArray<int32_t> restrictions;
    ASSERT_TRUE(restrictions.append(closureId));
    const auto traversal = std::make_unique<ServiceAreaLineTraversal>();
    // Leaving at 07:59:30: the second edge would be entered at 08:00:30, during the closure.
    const double start = 45000.0 + (7.0 * 60 + 59.5) / 1440.0;
    ASSERT_EQ(Traverse(AtJunction(1), 2.5, nullptr, nullptr, &restrictions, start, traversal.get()), S_OK);
    // The closed edge got no row.
    for (const EdgeRow& r : EdgeRows()) {
        EXPECT_NE(r.eid, closed);
    }
    ComPtr<INetworkEdge> edge;
    ComPtr<INetworkElement> element;
    ComPtr<INetworkQuery> query;
    ASSERT_EQ(
        grid_->Dataset()->QueryInterface(INetworkQuery::kIid, reinterpret_cast<void**>(query.GetAddressOf())),
        S_OK);
    ASSERT_EQ(query->CreateNetworkElement(host::ElementTypeCode::kEdge, element.GetAddressOf()), S_OK);
    ASSERT_EQ(element.As(&edge), S_OK);
    ASSERT_EQ(forwardStar_->QueryEdge(closed, 1, edge.Get()), S_OK);
    // Entered at 08:01:30 with half a minute of the budget left: unrestricted, the cut would lie halfway.
    double position = -1.0;
    ASSERT_EQ(traversal->FindCutoffPositionForward(edge.Get(), 0.0, 2.0, &position), S_OK);
    EXPECT_GT(position, 1.0 - 1e-12);
    ASSERT_EQ(traversal->FindCutoffPositionBackward(edge.Get(), 1.0, 2.0, &position), S_OK);
    EXPECT_LT(position, 1e-12);
}

// Facilities that cannot leave their location, and the bounds of the budget: a delay above the cutoff or a
// start that is barred or restricted writes nothing and reports a partial result; a delay equal to the cutoff
// is traversed; a cutoff of 0 writes the start row and no edge.
TEST_F(LineTraversalTest, StartsThatCannotLeave) {
    ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 4, .cols = 4, .spacing = 100.0, .seed = 2}, PlainGrid(0.0)));
    ASSERT_NO_FATAL_FAILURE(BeginWriter(true));
    host::oracle::NodeGraph graph(*grid_->Model(), Oracle());
    ComPtr<IForwardStar> barred;
    ASSERT_EQ(QueryAs<ITQSolverForwardStar>(solver_.Get())
                  ->CreateForwardStar(context_.Get(), VARIANT_TRUE, barred.GetAddressOf()),
              S_OK);
    ASSERT_EQ(barred->AddJunctionBarrier(6), S_OK);
    ASSERT_EQ(barred->AddEdgeBarrier(5, 2, 0.0, 1.0), S_OK);

    struct Case {
        const char* name;
        solver::SearchLocation facility;
        double cutoff;
        bool useBarred;
        uint8_t partial;
        size_t edgeRows;
        size_t junctionRows;
    };

    const solver::SearchLocation edgeAgainstOnly = OnEdge(5, 0.5, false, true);
    const Case kCases[] = {
        {"delay above the cutoff", AtJunction(6, 0.5), 0.4, false, 1, 0, 0},
        {"barred junction", AtJunction(6), 1.0, true, 1, 0, 0},
        {"the only allowed side barred", edgeAgainstOnly, 1.0, true, 1, 0, 0},
        {"cutoff 0 at a junction", AtJunction(6), 0.0, false, 0, 0, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const size_t edgesBefore = EdgeRows().size();
        const size_t junctionsBefore = JunctionRows().size();
        const auto traversal = std::make_unique<ServiceAreaLineTraversal>();
        HeapArray<int32_t> none;
        int32_t expansions = 0;
        uint8_t partial = 9;
        ASSERT_EQ(traversal->Traverse(c.facility, impedanceId_, c.cutoff, none,
                                      c.useBarred ? barred.Get() : forwardStar_.Get(), writer_.get(), nullptr,
                                      &expansions, &partial),
                  S_OK);
        EXPECT_EQ(partial, c.partial);
        EXPECT_EQ(EdgeRows().size() - edgesBefore, c.edgeRows);
        EXPECT_EQ(JunctionRows().size() - junctionsBefore, c.junctionRows);
    }
    // A delay equal to the cutoff: traversed, nothing beyond the facility.
    uint8_t partial = 9;
    ASSERT_EQ(Traverse(AtJunction(6, 0.5), 0.5, &partial), S_OK);
    EXPECT_EQ(partial, 0);
    // The facility row's null "Attr_" value starts it at 0.
    ASSERT_EQ(Traverse(AtJunction(7, -1.0), 0.3, &partial), S_OK);
    std::vector<JunctionRow> starts = JunctionRows();
    std::erase_if(starts, [&](const JunctionRow& j) { return j.classId != writer_->FacilitiesClassId(); });
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.back().cumulative, 0.0);
    // Bad arguments.
    const auto traversal = std::make_unique<ServiceAreaLineTraversal>();
    HeapArray<int32_t> none;
    int32_t expansions = 0;
    EXPECT_EQ(traversal->Traverse(AtJunction(6), impedanceId_, -1.0, none, forwardStar_.Get(), writer_.get(),
                                  nullptr, &expansions, &partial),
              E_INVALIDARG);
    EXPECT_EQ(traversal->Traverse(AtJunction(6), impedanceId_, 1.0, none, nullptr, writer_.get(), nullptr,
                                  &expansions, &partial),
              E_INVALIDARG);
    // A restriction to evaluate by time that has no time profile for any element type.
    ComPtr<INetworkAttribute> oneway;
    ASSERT_EQ(grid_->Dataset()->get_AttributeByName(HxCore::BString(u"Oneway"), oneway.GetAddressOf()), S_OK);
    LONG onewayId = -1;
    ASSERT_EQ(oneway->get_ID(&onewayId), S_OK);
    HeapArray<int32_t> untimed;
    ASSERT_TRUE(untimed.append(onewayId));
    const auto another = std::make_unique<ServiceAreaLineTraversal>();
    EXPECT_EQ(another->Traverse(AtJunction(6), impedanceId_, 1.0, untimed, forwardStar_.Get(), writer_.get(),
                                nullptr, &expansions, &partial),
              E_INVALIDARG);
    EXPECT_EQ(platform::testing::TakeThreadError().description, u"Invalid argument.");
}

// Costs by time of day away from the facility: every edge is evaluated when it is entered (start plus the
// accumulated cost in days), as the time-dependent oracle does, across the morning ramp of the rush hour.
TEST_F(LineTraversalTest, TimeDependentCostsEqualTheTimeDependentOracle) {
    host::GridOptions options = PlainGrid(0.1);
    options.rushHour = true;
    ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 4}, options));
    const host::oracle::TimeDependentDijkstra oracle(*grid_->Model(), Oracle());
    timeDependent_ = &oracle;
    // A Wednesday, just before a slice of the ramp begins, and in the middle of the rush.
    for (const double minuteOfDay : {6.0 * 60 + 59.5, 8.0 * 60}) {
        SCOPED_TRACE(minuteOfDay);
        startTime_ = 45000.0 + minuteOfDay / 1440.0;
        ASSERT_NO_FATAL_FAILURE(BeginWriter(true));
        const solver::SearchLocation facility = AtJunction(15);
        constexpr double kCutoff = 1.2;
        ASSERT_EQ(Traverse(facility, kCutoff, nullptr, nullptr, nullptr, startTime_), S_OK);
        const std::vector<double> g = oracle.CostsFrom(15, startTime_);
        EXPECT_GT(ExpectReachOfJunction(EdgeRows(), g, kCutoff, facility.Index), 10);
    }
    // Toward the facility, arriving at 08:30: every edge is evaluated at the arrival time less the cost
    // still to go, all within the rush hour's constant slice, where each cost is 1.5 times the plain one.
    startTime_ = 45000.0 + (8.0 * 60 + 30) / 1440.0;
    ASSERT_NO_FATAL_FAILURE(BeginWriter(false));
    const solver::SearchLocation facility = AtJunction(15);
    constexpr double kCutoff = 1.2;
    ASSERT_EQ(Traverse(facility, kCutoff, nullptr, nullptr, nullptr, startTime_), S_OK);
    host::oracle::NodeGraph graph(*grid_->Model(), Oracle());
    std::vector<double> g = JunctionCosts(graph, 15, 0.0);
    for (double& cost : g) {
        cost *= 1.5;
    }
    EXPECT_GT(ExpectReachOfJunction(EdgeRows(), g, kCutoff, facility.Index), 8);
    timeDependent_ = nullptr;
}

// With time zones the start time is UTC and each edge is evaluated at its own local time: at 13:00 UTC the
// rush hour has ended in some zones of the grid and not in others.
TEST_F(LineTraversalTest, TimeZonesEvaluateEachEdgeAtItsLocalTime) {
    host::GridOptions options = PlainGrid(0.0);
    options.rushHour = true;
    options.timeZoneBands = 3;
    ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 4}, options));
    const host::oracle::TimeDependentDijkstra oracle(*grid_->Model(), Oracle());
    timeDependent_ = &oracle;
    hasTimeZones_ = true;
    int32_t reached = 0;
    for (const double minuteOfDay : {12.0 * 60, 13.0 * 60, 14.0 * 60}) {
        SCOPED_TRACE(minuteOfDay);
        startTime_ = 45000.0 + minuteOfDay / 1440.0;
        ASSERT_NO_FATAL_FAILURE(BeginWriter(true));
        const solver::SearchLocation facility = AtJunction(15);
        constexpr double kCutoff = 1.2;
        ASSERT_EQ(Traverse(facility, kCutoff, nullptr, nullptr, nullptr, startTime_), S_OK);
        reached +=
            ExpectReachOfJunction(EdgeRows(), oracle.CostsFrom(15, startTime_), kCutoff, facility.Index);
    }
    EXPECT_GT(reached, 30);
    timeDependent_ = nullptr;
    hasTimeZones_ = false;
}

// The road networks of the shared data, when they are there: junction facilities away from and toward them
// with a cutoff that reaches a few hundred edges.
TEST_F(LineTraversalTest, RoadNetworkRowsEqualTheOracleReach) {
    const std::string base = (testsupport::SharedDataFolder() / "roads" / "monaco").string();
    if (!std::filesystem::exists(base + ".gr")) {
        GTEST_SKIP() << testsupport::MissingSharedData(testsupport::SharedDataFolder() / "roads");
    }
    impedance_ = "Weight";
    ServiceAreaSolverTest::SetUp();
    ASSERT_EQ(host::testing::ContextFixture::CreateOnDimacs(base + ".gr", base + ".co", u"Roads", &grid_),
              S_OK);
    ASSERT_NO_FATAL_FAILURE(BuildSolverContext());
    host::oracle::NodeGraph graph(*grid_->Model(), Oracle());
    const int32_t junctions = grid_->Model()->JunctionCount();
    for (const bool away : {true, false}) {
        SCOPED_TRACE(away ? "away" : "toward");
        ASSERT_NO_FATAL_FAILURE(BeginWriter(away));
        const int32_t start = 1 + 7919 % junctions;
        const solver::SearchLocation facility = AtJunction(start);
        // A cutoff at the 150th nearest junction's cost.
        std::vector<double> g = JunctionCosts(graph, start, 0.0);
        std::vector<double> sorted = g;
        std::sort(sorted.begin(), sorted.end());
        const double cutoff = sorted[std::min<size_t>(150, sorted.size() - 1)];
        ASSERT_TRUE(std::isfinite(cutoff));
        ASSERT_EQ(Traverse(facility, cutoff), S_OK);
        EXPECT_GT(ExpectReachOfJunction(EdgeRows(), g, cutoff, facility.Index), 150);
    }
}

// Point, line and polygon barriers loaded by the solver: a point in the middle of an edge stops both ways
// over it at the point, a line over a whole edge and a polygon around a junction take them out.
TEST_F(LineTraversalTest, BarriersOfTheThreeKinds) {
    ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 7}, PlainGrid(0.0)));
    const host::NetworkModel& model = *grid_->Model();
    // A point barrier halfway along edge 14, by its network location.
    const host::Edge& pointEdge = model.EdgeAt(14);
    const ComPtr<ITable> pointBarriers = Class(u"Barriers");
    ComPtr<IRow> point;
    ASSERT_EQ(pointBarriers->CreateRow(point.GetAddressOf()), S_OK);
    const auto put = [&](const char16_t* name, const HxCore::Variant& value) {
        LONG index = -1;
        ASSERT_EQ(pointBarriers->FindField(HxCore::BString(name), &index), S_OK);
        ASSERT_EQ(point->put_Value(index, value), S_OK);
    };
    put(u"SourceID", HxCore::Variant(int32_t{pointEdge.sourceId}));
    put(u"SourceOID", HxCore::Variant(int32_t{pointEdge.featureOid}));
    put(u"PosAlong", HxCore::Variant((pointEdge.fromPosition + pointEdge.toPosition) / 2));
    put(u"SideOfEdge", HxCore::Variant(int32_t{1}));
    put(u"BarrierType", HxCore::Variant(int32_t{0}));
    ASSERT_EQ(point->Store(), S_OK);
    barrierCaps_[14] = {0.5, 0.5};
    // A line over the whole of edge 20, both ways.
    ComPtr<ILocationRanges> line;
    ASSERT_EQ(host::testing::CreateObject(CLSID_LocationRanges, &line), S_OK);
    ASSERT_EQ(line->AddEdgeRange(20, host::EdgeDirection::kAlong, 0.0, 1.0), S_OK);
    ASSERT_EQ(line->AddEdgeRange(20, host::EdgeDirection::kAgainst, 0.0, 1.0), S_OK);
    ASSERT_NO_FATAL_FAILURE(AddRangeBarrier(u"PolylineBarriers", line.Get()));
    // A polygon around junction 22.
    ComPtr<ILocationRanges> polygon;
    ASSERT_EQ(host::testing::CreateObject(CLSID_LocationRanges, &polygon), S_OK);
    ASSERT_EQ(polygon->AddJunction(22), S_OK);
    ASSERT_NO_FATAL_FAILURE(AddRangeBarrier(u"PolygonBarriers", polygon.Get()));
    oracleOptions_.junctionBarriers = {22};
    oracleOptions_.edgeBarriers = {{14, host::Direction::Along},
                                   {14, host::Direction::Against},
                                   {20, host::Direction::Along},
                                   {20, host::Direction::Against}};
    for (const bool away : {true, false}) {
        SCOPED_TRACE(away ? "away" : "toward");
        ASSERT_NO_FATAL_FAILURE(BeginWriter(away));
        const solver::SearchLocation facility = AtJunction(15);
        constexpr double kCutoff = 1.0;
        ASSERT_EQ(Traverse(facility, kCutoff), S_OK);
        host::oracle::NodeGraph graph(model, Oracle());
        const std::vector<double> g = JunctionCosts(graph, 15, 0.0);
        const std::vector<EdgeRow> rows = EdgeRows();
        EXPECT_GT(ExpectReachOfJunction(rows, g, kCutoff, facility.Index), 10);
        const auto onEdge = [&](LONG eid) {
            return std::count_if(rows.begin(), rows.end(), [&](const EdgeRow& r) {
                return r.eid == eid && r.facility == facility.Index;
            });
        };
        EXPECT_GT(onEdge(14), 0);
        EXPECT_EQ(onEdge(20), 0);
    }
}

// The track-cancel object is asked before the first pop and before every 1024th: a stop at either poll
// gives E_ABORT.
TEST_F(LineTraversalTest, CancellationStopsAtThePolls) {
    ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 25, .cols = 25, .spacing = 100.0, .seed = 3}, PlainGrid(0.0)));
    ASSERT_NO_FATAL_FAILURE(BeginWriter(true));
    ComPtr<ITrackCancel> cancel;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
    for (const LONG polls : {0, 1}) {
        SCOPED_TRACE(polls);
        ASSERT_EQ(cancel->Reset(), S_OK);
        host::CancelTracker::StopAfter(polls);
        EXPECT_EQ(Traverse(AtJunction(300), 1000.0, nullptr, cancel.Get()), E_ABORT);
        host::CancelTracker::StopAfter(-1);
    }
    ASSERT_EQ(cancel->Reset(), S_OK);
    EXPECT_EQ(Traverse(AtJunction(300), 1000.0, nullptr, cancel.Get()), S_OK);
}

// Every allocation of a traversal failing in turn: the facility ends with a failure, never a crash, a leak
// or a success that lost rows.
TEST_F(LineTraversalTest, AllocationFailuresEndTheFacilityCleanly) {
    ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 3, .cols = 3, .spacing = 100.0, .seed = 2}, PlainGrid(0.0)));
    ASSERT_NO_FATAL_FAILURE(BeginWriter(true));
    const solver::SearchLocation facility = OnEdge(4, 0.4, true, true);
    HRESULT hr = S_OK;
    std::unique_ptr<ServiceAreaLineTraversal> traversal;
    const uint64_t reached = testsupport::SweepAllocations(
        [&] { traversal = std::make_unique<ServiceAreaLineTraversal>(); },
        [&] { hr = Traverse(facility, 0.7, nullptr, nullptr, nullptr, 0.0, traversal.get()); },
        [&](bool triggered) {
            if (triggered) {
                EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
            } else {
                EXPECT_EQ(hr, S_OK);
            }
        });
    EXPECT_GT(reached, 10u);
}

}  // namespace
}  // namespace meridane::testing
