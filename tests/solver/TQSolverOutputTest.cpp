/*
 * Exercises TQSolverOutput through a StampingWriter, largely on a small line network, and checks
 * the junction, edge and turn rows it leaves in a traversal result. The fixture supplies a
 * network, a context, a settings solver and a forward star; a test adjusts the solver, binds a
 * writer, opens the result's classes and cursors, appends a path and reads the rows back. Solver
 * settings go in before the bind that collects the output attributes from them. A cumulative
 * vector with one entry per output attribute carries the running totals from append to append, and
 * the row number returned by one append is handed to the next to link the rows. Expected costs are
 * hand sums, in two tests also compared with a separate graph search.
 */
#include "solver/TQSolverOutput.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/agents.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/result.h"
#include "host/interfaces/schema.h"
#include "host/solve/TraversalResult.h"
#include "platform/com/bstr.h"
#include "platform/os/registry.h"

#include "tests/solver/OutputWriterFixture.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/ThreadError.h"
#include "tests/support/TimeDependentDijkstra.h"

namespace meridane {
namespace {

using testing::EdgeLocation;
using testing::JunctionLocation;
using testing::OutputSettingsSolver;
using testing::ReadRows;
using testing::StampingWriter;
using Rows = std::vector<std::vector<double>>;

// The literal rows in the tests follow the order of these lists, and so do the column numbers
// given to Sum: Attr_Minutes is column 3 here, 7 in the edge list and 5 in the turn list.
// Inserting a column means changing all of them together.
const std::vector<std::u16string> kJunctionColumns = {u"SourceID",     u"SourceOID",     u"EID",
                                                      u"Attr_Minutes", u"Cumul_Minutes", u"RouteID"};
// FromJunctionID and ToJunctionID hold row numbers of the junction class, counted from 1, not
// network element ids. Written backward, e3 has 2 and 1 here because J3 and J4 were the second and
// first junction rows written.
const std::vector<std::u16string> kEdgeColumns = {
    u"SourceID",       u"SourceOID",    u"EID",          u"FromPosition",  u"ToPosition",
    u"FromJunctionID", u"ToJunctionID", u"Attr_Minutes", u"Cumul_Minutes", u"RouteID"};
// FromEdgeID and ToEdgeID are likewise row numbers, here of the edge class.
const std::vector<std::u16string> kTurnColumns = {u"SourceID",      u"SourceOID", u"EID",
                                                  u"FromEdgeID",    u"ToEdgeID",  u"Attr_Minutes",
                                                  u"Cumul_Minutes", u"RouteID"};

// Source ids of the line network, which are the class ids of its "ND_" classes.
constexpr double kStreets = 1;
constexpr double kTurns = 2;
constexpr double kSystemJunctions = 3;

// The size checks are fatal because the loops index both tables by the expected sizes. The values
// are compared without stopping, so one run reports each cell that differs; rows are reported from
// 1, like the row numbers that link the tables.
void ExpectRows(const Rows& actual, const Rows& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t r = 0; r < expected.size(); ++r) {
        ASSERT_EQ(actual[r].size(), expected[r].size());
        for (size_t c = 0; c < expected[r].size(); ++c) {
            EXPECT_NEAR(actual[r][c], expected[r][c], 1e-12) << "row " << r + 1 << ", column " << c;
        }
    }
}

// Makes the graph searches weigh by the same attribute that the Attr_Minutes and Cumul_Minutes
// columns report, which is what makes their costs comparable with the rows.
host::oracle::OracleOptions MinutesOracle() {
    host::oracle::OracleOptions options;
    options.costAttribute = "Minutes";
    return options;
}

// Rows must be at least column + 1 wide; an empty table sums to 0.
double Sum(const Rows& rows, size_t column) {
    double sum = 0.0;
    for (const std::vector<double>& row : rows) {
        sum += row[column];
    }
    return sum;
}

class TQSolverOutputTest : public ::testing::Test {
protected:
    // A fatal assertion inside a helper returns from that helper alone. The wrapper makes the
    // failure end the caller too, so a test does not go on with a half-built fixture; the tests
    // wrap their own calls of SetUp, MakeContext and Open for the same reason.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(MakeContext(testing::BuildLineNetwork())); }

    // Replaces the network, context, solver and forward star together, so it can be called again
    // within a test for a fresh start. Settings made on the earlier solver_ do not carry over and
    // have to be set after this call.
    void MakeContext(const host::NetworkResult& built) {
        ASSERT_TRUE(built.ok()) << built.error.message;
        network_ = built.network;
        ASSERT_EQ(host::testing::ContextFixture::Create(network_, u"Route", u"Line", &fixture_), S_OK);
        solver_ = OutputSettingsSolver::Make(&solverObject_);
        ASSERT_EQ(fixture_->Context()->putref_Solver(solver_->InnerUnknown()), S_OK);
        ASSERT_EQ(fixture_->CreateForwardStar(forwardStar_.ReleaseAndGetAddressOf()), S_OK);
    }

    // Binds the writer, creates the traversal result with a "Stops" class and opens the row cursors.
    void Open(StampingWriter& writer, uint8_t edgeIntervals = 0, uint8_t softRestrictions = 0) {
        // The steps run in a fixed order: the bind supplies the attributes, the result has to
        // exist before a class can be added to it, and the fields are added and looked up before
        // the cursors are opened for writing.
        ASSERT_EQ(writer.Bind(fixture_->Context(), forwardStar_.Get(), edgeIntervals, softRestrictions),
                  S_OK);
        // The argument asks for scratch storage; 0 leaves the result out of it.
        ASSERT_EQ(writer.CreateTraversalResult(0), S_OK);
        ASSERT_EQ(writer.CreateTraversalResultClass(u"Stops", nullptr, &stopsClass_), S_OK);
        ASSERT_EQ(writer.AddTraversalAttributeFields(StampingWriter::OwnFields().Get()), S_OK);
        writer.FindIdFields();
        ASSERT_EQ(writer.OpenTraversalRowCursors(), S_OK);
    }

    // FindAttribute gives a position within the network, while the host interfaces use ids that
    // start at the network's base, so the two are added.
    LONG AttributeId(const char* name) const {
        return network_->FindAttribute(name) + network_->AttributeIdBase();
    }

    // J1 -> J4 along e1, e2, e3, written forward from J1 or backward from J4.
    HRESULT WriteLinePath(StampingWriter& writer, bool forward, std::vector<double>* cumulative) {
        const solver::SearchLocation first = JunctionLocation(1, 1);
        const solver::SearchLocation last = JunctionLocation(2, 4);
        // Totals start at zero with one entry per output attribute, so the caller's vector may
        // arrive empty or hold an earlier path's values. With Meters accumulated beside Minutes it
        // gets two entries.
        cumulative->assign(static_cast<size_t>(writer.AttributeCount()), 0.0);
        const std::vector<double> added(cumulative->size(), 0.0);
        // Forward the chain runs J1 -> J4 and each edge is left at its far end; backward it runs J4 -> J1,
        // and the turn of an edge is the one from the edge written before it.
        const std::vector<PathEdge> chain =
            forward ? std::vector<PathEdge>{{1, 2, 0, 1}, {2, 3, 1, 1}, {3, 4, -1, 1}}
                    : std::vector<PathEdge>{{3, 3, 0, 1}, {2, 2, -1, 1}, {1, 1, 1, 1}};
        // The start is where writing begins, not where the route does: backward it is J4, the
        // second stop.
        const solver::SearchLocation& start = forward ? first : last;
        const solver::SearchLocation& end = forward ? last : first;
        // The start junction gets its row first, because the first edge row has to name it. From
        // then on this variable holds the junction row at which the next edge begins.
        LONG row = -1;
        HRESULT hr = writer.AppendTraversedJunction(start, stopsClass_, nullptr, added, *cumulative, &row);
        // Both values are passed by address to each append and kept across the loop, so that they
        // carry over from one edge to the next; a turn row has to name the rows of the two edges
        // it joins.
        LONG lastEdgeRow = -1;
        LONG lastTurnEdgeRow = -1;
        // Stops at the first failing append and returns its HRESULT, leaving the rows already
        // inserted in place. The failure tests count on this.
        for (size_t i = 0; i < chain.size() && SUCCEEDED(hr); ++i) {
            const bool isFirst = i == 0;
            const bool isLast = i + 1 == chain.size();
            LONG endRow = -1;
            // Only the first edge gets a start location and only the last an end location with the
            // stops class. The 0 passed in between puts the junction into the network's own class,
            // which is why J2 and J3 come back under kSystemJunctions. Backward, the positions run
            // from 1 to 0. The first edge has no previous edge and so yields no turn row: three
            // edges give two turns.
            hr = writer.AppendPathEdgeTraversal(isFirst ? &start : nullptr, isLast ? stopsClass_ : 0, nullptr,
                                                isLast ? &end : nullptr, added, forward ? 0.0 : 1.0, row,
                                                forward ? 1.0 : 0.0, &endRow, chain[i],
                                                isFirst ? nullptr : &chain[i - 1], &lastEdgeRow,
                                                &lastTurnEdgeRow, *cumulative, forward, true);
            // The junction that ended this edge starts the next one, so neighbouring edges share
            // one junction row and the path has four junction rows, not six.
            row = endRow;
        }
        return hr;
    }

    std::shared_ptr<const host::NetworkModel> network_;
    std::unique_ptr<host::testing::ContextFixture> fixture_;
    // Holds the reference to the solver while solver_ gives plain access to its settings;
    // MakeContext sets the two together.
    ComPtr<IUnknown> solverObject_;
    OutputSettingsSolver* solver_ = nullptr;
    ComPtr<IForwardStar> forwardStar_;
    // Class id of "Stops", assigned by Open. It is the SourceID expected in the rows of the path's
    // two ends.
    LONG stopsClass_ = -1;
};

TEST_F(TQSolverOutputTest, BindCollectsTheOutputAttributesOnceEach) {
    // The list has an unknown name and a second spelling of Meters. The unknown name is dropped
    // without an error, and names are matched without regard to case, so two attributes remain of
    // four entries. Minutes comes first although the list names Meters before it.
    solver_->accumulate = {u"Meters", u"Minutes", u"NoSuchAttribute", u"meters"};
    StampingWriter writer;
    ASSERT_EQ(writer.Bind(fixture_->Context(), nullptr, 0, 0), S_OK);
    ASSERT_EQ(writer.AttributeCount(), 2);
    EXPECT_EQ(writer.AttributeName(0), u"Minutes");
    EXPECT_EQ(writer.AttributeName(1), u"Meters");
    EXPECT_EQ(writer.AttributeId(0), AttributeId("Minutes"));
    // The factor turns a value into days, and a day has 1440 minutes. Meters is no time unit and
    // gets -1 as a marker, which must not be used as a multiplier.
    EXPECT_DOUBLE_EQ(writer.DayFactor(0), 1.0 / 1440.0);
    EXPECT_EQ(writer.DayFactor(1), -1.0);
    EXPECT_EQ(writer.SoftRestrictionCount(), 0);
    HxCore::StringArray names;
    // The prefixed names follow the attribute order of the bind, so position i belongs to
    // AttributeName(i).
    ASSERT_EQ(writer.GetPrefixedAttributeNames(u"Total_", &names), S_OK);
    ASSERT_EQ(names.Count(), 2);
    EXPECT_EQ(names[0], u"Total_Minutes");
    EXPECT_EQ(names[1], u"Total_Meters");
}

// With street directions the travel mode's distance and time attributes are reported too, when a travel mode
// was applied.
TEST_F(TQSolverOutputTest, StreetDirectionsAddTheTravelModesAttributes) {
    // The agent is added before either writer is bound. The first bind shows that the agent alone
    // changes nothing: without a travel mode only Minutes is reported.
    ComPtr<INamedSet> agents;
    ASSERT_EQ(fixture_->Context()->get_Agents(agents.GetAddressOf()), S_OK);
    ComPtr<IUnknown> agent;
    ASSERT_EQ(host::testing::CreateObject(CLSID_StreetDirectionsAgent, &agent), S_OK);
    ASSERT_EQ(agents->Add(HxCore::BString(host::kStreetDirectionsAgentName), agent.Get()), S_OK);
    StampingWriter withoutMode;
    ASSERT_EQ(withoutMode.Bind(fixture_->Context(), nullptr, 0, 0), S_OK);
    EXPECT_EQ(withoutMode.AttributeCount(), 1);

    ASSERT_EQ(host::testing::CreateObject(CLSID_TravelMode, &solver_->travelMode), S_OK);
    ASSERT_EQ(solver_->travelMode->put_DistanceAttributeName(HxCore::BString(u"Meters")), S_OK);
    ASSERT_EQ(solver_->travelMode->put_TimeAttributeName(HxCore::BString(u"Minutes")), S_OK);
    // A new writer is bound after the mode is set. Of the mode's two attributes only Meters is
    // new, as Minutes is already in the list, so the count goes from 1 to 2 and not to 3.
    StampingWriter writer;
    ASSERT_EQ(writer.Bind(fixture_->Context(), nullptr, 0, 0), S_OK);
    ASSERT_EQ(writer.AttributeCount(), 2);
    EXPECT_EQ(writer.AttributeName(1), u"Meters");
}

TEST_F(TQSolverOutputTest, BindRefusesAContextWithoutANetwork) {
    StampingWriter writer;
    // A null context and a context without a network are different failures: the first gives
    // E_POINTER, the second a host error code with a description.
    EXPECT_EQ(writer.Bind(nullptr, nullptr, 0, 0), E_POINTER);
    ComPtr<ISolveContext> unbound;
    ComPtr<ISolveContextSetup> setup;
    ASSERT_EQ(host::testing::CreateObject(CLSID_SolveContext, &unbound), S_OK);
    ASSERT_EQ(unbound.As(&setup), S_OK);
    // The context is initialized, but with a null network, so the bind gets past the null check
    // and fails on the missing network.
    ASSERT_EQ(setup->Initialize(HxCore::BString(u"Unbound"), nullptr), S_OK);
    EXPECT_EQ(writer.Bind(unbound.Get(), nullptr, 0, 0), MakeHResult(0x80045021u));
    // The description travels beside the HRESULT as the thread's error, so it is read right after
    // the call that set it.
    EXPECT_EQ(platform::testing::TakeThreadError().description,
              u"Solve context must be bound to a Network Dataset.");
}

TEST_F(TQSolverOutputTest, SoftRestrictionsAreThoseWithAUsageOfZeroOrAboveOtherThanOne) {
    host::NetworkBuilder b("Usages");
    b.AddCostAttribute("Minutes", host::Units::Minutes);
    // The four usages surround the two limits: -1 lies below zero and 1 is neutral, so neither
    // counts, while 0 and 2 do. That gives the expected count of 2.
    for (const auto& [name, usage] : std::vector<std::pair<std::string, double>>{
             {"Prohibited", -1.0}, {"Neutral", 1.0}, {"Free", 0.0}, {"Avoid", 2.0}}) {
        b.AddRestriction(name, usage, false);
    }
    b.AddJunction(0, 0);
    b.AddJunction(100, 0);
    b.AddEdge(1, 2);
    ASSERT_NO_FATAL_FAILURE(MakeContext(b.Build()));
    // Set after MakeContext, which has just put a new solver in place of the one from SetUp.
    solver_->restrictions = {u"Prohibited", u"Neutral", u"Free", u"Avoid"};
    StampingWriter writer;
    ASSERT_EQ(writer.Bind(fixture_->Context(), nullptr, 0, 1), S_OK);
    EXPECT_EQ(writer.SoftRestrictionCount(), 2);
    // The same restrictions bound without the soft restriction flag give none, so the flag and not
    // the solver's list decides whether they are collected.
    StampingWriter withoutFlag;
    ASSERT_EQ(withoutFlag.Bind(fixture_->Context(), nullptr, 0, 0), S_OK);
    EXPECT_EQ(withoutFlag.SoftRestrictionCount(), 0);
}

// The scripted path J1 -> J4 in both orders: its rows, their links, and values whose sums equal the line
// graph's Dijkstra cost (turns included).
TEST_F(TQSolverOutputTest, ScriptedPathWritesItsJunctionEdgeAndTurnRows) {
    host::oracle::LineGraph oracle(*network_, MinutesOracle());
    // The distances are indexed from zero while junction ids start at 1, so entry 3 is J4.
    const double expectedCost = oracle.DistancesFrom(1)[3];
    // Checks the search against a hand sum in travel order: e1 1.0, the stored turn onto e2 0.5,
    // e2 2.0, J3 0.25, the implicit turn onto e3 0.1 and e3 1.5, together 5.35. Should the line
    // network change, this fails before the row comparisons do.
    ASSERT_NEAR(expectedCost, 1.0 + 0.5 + 2.0 + 0.25 + 0.1 + 1.5, 1e-12);

    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        // Each order gets a context of its own, so the second pass does not reopen the result of
        // the first.
        ASSERT_NO_FATAL_FAILURE(SetUp());
        StampingWriter writer;
        ASSERT_NO_FATAL_FAILURE(Open(writer));
        std::vector<double> cumulative;
        ASSERT_EQ(WriteLinePath(writer, forward, &cumulative), S_OK);
        ASSERT_EQ(writer.CloseTraversalResult(), S_OK);
        EXPECT_NEAR(cumulative[0], expectedCost, 1e-12);

        const double stops = stopsClass_;
        // A turn that only costs time and is not stored in the network is written under this class
        // with -1 for its object and element ids; here that is the one from e2 to e3.
        const double implicit = writer.ImplicitTurnsClassId();
        const Rows junctions = ReadRows(writer.JunctionClass(), kJunctionColumns);
        const Rows edges = ReadRows(writer.EdgeClass(), kEdgeColumns);
        const Rows turns = ReadRows(writer.TurnClass(), kTurnColumns);
        if (forward) {
            // A row's cumulative value includes its own. J3 shows 1.0 + 0.5 + 2.0 + 0.25 = 3.75,
            // and the turn after it 3.85.
            ExpectRows(junctions, {{stops, 1, 1, 0, 0, 7},
                                   {kSystemJunctions, 2, 2, 0, 1, 7},
                                   {kSystemJunctions, 3, 3, 0.25, 3.75, 7},
                                   {stops, 2, 4, 0, 5.35, 7}});
            // Edge rows do not include the junction at their end: e2 ends at 3.5, and J3's 0.25
            // appears first in J3's own row.
            ExpectRows(edges, {{kStreets, 1, 1, 0, 1, 1, 2, 1, 1, 7},
                               {kStreets, 2, 2, 0, 1, 2, 3, 2, 3.5, 7},
                               {kStreets, 3, 3, 0, 1, 3, 4, 1.5, 5.35, 7}});
            ExpectRows(turns, {{kTurns, 1, 1, 1, 2, 0.5, 1.5, 7}, {implicit, -1, -1, 2, 3, 0.1, 3.85, 7}});
        } else {
            // Written from J4 back to J1: cumulative values count from the route's end, and each edge row
            // links the junction rows in travel order.
            ExpectRows(junctions, {{stops, 2, 4, 0, 0, 7},
                                   {kSystemJunctions, 3, 3, 0.25, 1.75, 7},
                                   {kSystemJunctions, 2, 2, 0, 3.85, 7},
                                   {stops, 1, 1, 0, 5.35, 7}});
            ExpectRows(edges, {{kStreets, 3, 3, 0, 1, 2, 1, 1.5, 1.5, 7},
                               {kStreets, 2, 2, 0, 1, 3, 2, 2, 3.85, 7},
                               {kStreets, 1, 1, 0, 1, 4, 3, 1, 5.35, 7}});
            // The edge row numbers are swapped as well: the implicit turn goes from row 2 (e2) to
            // row 1 (e3), although e3 was written first, because a turn is described in travel
            // order.
            ExpectRows(turns, {{implicit, -1, -1, 2, 1, 0.1, 1.85, 7}, {kTurns, 1, 1, 3, 2, 0.5, 4.35, 7}});
        }
        // Every row's own values add up to the route's cost.
        EXPECT_NEAR(Sum(junctions, 3) + Sum(edges, 7) + Sum(turns, 5), expectedCost, 1e-12);
        EXPECT_EQ(writer.EdgeRowCount(), 3);
        // J3's own cost is a jump between the edges beside it; the turns too.
        EXPECT_TRUE(writer.HasGaps());
    }
}

TEST_F(TQSolverOutputTest, CloseSetsTheResultProperties) {
    solver_->restrictions = {u"Oneway"};
    StampingWriter writer;
    ASSERT_NO_FATAL_FAILURE(Open(writer, 0, 1));
    // The path below is written forward all the same. The property is expected to report this
    // setting, not the order in which the rows happened to be appended.
    writer.SetForwardOrder(false);
    std::vector<double> cumulative;
    ASSERT_EQ(WriteLinePath(writer, true, &cumulative), S_OK);
    ASSERT_EQ(writer.CloseTraversalResult(), S_OK);
    ComPtr<IPropertySet> properties;
    ASSERT_EQ(writer.TraversalResult()->get_Properties(properties.GetAddressOf()), S_OK);
    // The lambda returns a value, so it has to use EXPECT_EQ: the fatal ASSERT macros need a
    // function that returns void.
    const auto property = [&](const char16_t* name) {
        HxCore::Variant value;
        EXPECT_EQ(properties->GetProperty(HxCore::BString(name), &value), S_OK);
        return value;
    };
    // VARIANT_TRUE is -1, not 1, so the value is compared with the constant.
    EXPECT_EQ(property(u"HasGapsInEdgeCumulativeImpedances").boolVal, VARIANT_TRUE);
    // The property lists the attribute names in quotes, so even a single name comes with them.
    EXPECT_EQ(platform::com::BstrView(property(u"TraversedSoftRestrictionAttributes").bstrVal),
              u"\"Oneway\"");
    EXPECT_EQ(property(u"FeaturesPopulatedInForwardTraversalOrder").boolVal, VARIANT_FALSE);
    // The soft restriction's field on the edge rows: only e3 is one way.
    const Rows edges = ReadRows(writer.EdgeClass(), {u"EID", u"Attr_Oneway"});
    ExpectRows(edges, {{1, 0}, {2, 0}, {3, 1}});
    // Closing and completing are separate steps: closing writes the properties, and the result's
    // state is checked as complete after this call.
    ASSERT_EQ(writer.CompleteTraversalResult(), S_OK);
    VARIANT_BOOL complete = VARIANT_FALSE;
    ASSERT_EQ(writer.TraversalResult()->get_State(&complete), S_OK);
    EXPECT_EQ(complete, VARIANT_TRUE);
}

// One edge (e1, 1 minute) with an added cost of 0.3 at 0.4 on the forward star, whose cost intervals are then
// [0, .4], [.4, .4], [.4, 1]: the portions a path may take of it.
TEST_F(TQSolverOutputTest, CostIntervalsSplitAnEdgeIntoRowsWithSplitPoints) {
    // One portion of e1 with the edge rows it should give, in writing order. The positions in a
    // row always ascend, also in the backward case, where only the order of the rows is reversed.
    struct Case {
        const char* name;
        bool forward;
        double from;
        double to;
        // Whether a portion with equal ends still gets its row and its end junction.
        bool writeEmpty;
        // Edge rows: from and to position, value.
        Rows edges;
        // Junction rows in the midspan class. There is one between each pair of neighbouring edge
        // rows, so three rows need two.
        int32_t splitPoints;
    };

    // clang-format off
    const Case cases[] = {
        // The whole edge: two rows end at split points, the last at J2.
        {"whole forward", true, 0.0, 1.0, true, {{0, 0.4, 0.4}, {0.4, 0.4, 0.3}, {0.4, 1, 0.6}}, 2},
        {"whole backward", false, 1.0, 0.0, true, {{0.4, 1, 0.6}, {0.4, 0.4, 0.3}, {0, 0.4, 0.4}}, 2},
        // Up to the added cost: the point is the last interval.
        {"to the point", true, 0.0, 0.4, true, {{0, 0.4, 0.4}, {0.4, 0.4, 0.3}}, 1},
        // Beyond the point: one row.
        {"after the point", true, 0.5, 1.0, true, {{0.5, 1, 0.5}}, 0},
        // A zero-length portion is written only when asked for.
        {"empty, written", true, 0.2, 0.2, true, {{0.2, 0.2, 0.0}}, 0},
        {"empty, skipped", true, 0.2, 0.2, false, {}, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SetUp());
        // The added value covers no length, from 0.4 to 0.4, so it forms an interval of its own.
        // The whole edge then costs 0.4 + 0.3 + 0.6 = 1.3 minutes and not 1.
        ASSERT_EQ(
            forwardStar_->AddEdgeValue(1, host::EdgeDirection::kAlong, 0.4, 0.4, AttributeId("Minutes"), 0.3),
            S_OK);
        StampingWriter writer;
        // The 1 turns cost intervals on; with 0, the default, this edge would not be split.
        ASSERT_NO_FATAL_FAILURE(Open(writer, 1));
        std::vector<double> cumulative(1, 0.0);
        const std::vector<double> added(1, 0.0);
        const solver::SearchLocation start = EdgeLocation(1, 1, c.from);
        LONG startRow = -1;
        ASSERT_EQ(writer.AppendTraversedJunction(start, stopsClass_, nullptr, added, cumulative, &startRow),
                  S_OK);
        LONG endRow = -1;
        LONG lastEdgeRow = -1;
        LONG lastTurnEdgeRow = -1;
        // The second value is the junction reached in writing order: J2 when going forward, J1
        // when the edge is written from its end.
        const PathEdge edge{1, c.forward ? 2 : 1, 0, 1};
        // Without a start or end location and without a previous edge, no added cost or turn
        // enters the values, so what is checked comes from the edge's intervals alone.
        ASSERT_EQ(writer.AppendPathEdgeTraversal(nullptr, 0, nullptr, nullptr, added, c.from, startRow, c.to,
                                                 &endRow, edge, nullptr, &lastEdgeRow, &lastTurnEdgeRow,
                                                 cumulative, c.forward, c.writeEmpty),
                  S_OK);
        ASSERT_EQ(writer.CloseTraversalResult(), S_OK);

        const Rows edges =
            ReadRows(writer.EdgeClass(), {u"FromPosition", u"ToPosition", u"Attr_Minutes", u"FromJunctionID",
                                          u"ToJunctionID", u"Cumul_Minutes"});
        const Rows junctions = ReadRows(writer.JunctionClass(), {u"SourceID", u"Cumul_Minutes"});
        ASSERT_EQ(edges.size(), c.edges.size());
        double total = 0.0;
        for (size_t r = 0; r < edges.size(); ++r) {
            SCOPED_TRACE(r);
            EXPECT_NEAR(edges[r][0], c.edges[r][0], 1e-12);
            EXPECT_NEAR(edges[r][1], c.edges[r][1], 1e-12);
            EXPECT_NEAR(edges[r][2], c.edges[r][2], 1e-12);
            total += edges[r][2];
            // No junction or turn cost lies between the pieces, so the cumulative column is the
            // plain running sum. For the whole edge forward it reads 0.4, 0.7, 1.3.
            EXPECT_NEAR(edges[r][5], total, 1e-12);
            // Each row starts where the one before ended, in travel order.
            if (r > 0) {
                // Backward, the row written earlier lies later in travel. The new row's end must
                // then be the earlier row's start, so the two columns change places.
                EXPECT_EQ(c.forward ? edges[r][3] : edges[r][4],
                          c.forward ? edges[r - 1][4] : edges[r - 1][3]);
            }
        }
        EXPECT_NEAR(cumulative[0], total, 1e-12);
        int32_t splits = 0;
        for (const std::vector<double>& junction : junctions) {
            splits += junction[0] == writer.MidspanJunctionsClassId() ? 1 : 0;
        }
        EXPECT_EQ(splits, c.splitPoints);
        // A written portion has its start, its end and the split points between them: 2 + 2 = 4
        // rows for the whole edge. The skipped portion leaves only the start row, which was
        // appended separately beforehand.
        EXPECT_EQ(junctions.size(), c.edges.empty() ? 1u : 2u + c.splitPoints);
        // The added cost at 0.4 makes a jump in the cumulative values along the edge. The single
        // row beyond it has none, and the two empty cases make no claim about gaps.
        if (c.splitPoints > 0) {
            EXPECT_TRUE(writer.HasGaps());
        }
        if (std::string(c.name) == "after the point") {
            EXPECT_FALSE(writer.HasGaps());
        }
    }
}

TEST_F(TQSolverOutputTest, SingleEdgePaths) {
    StampingWriter writer;
    ASSERT_NO_FATAL_FAILURE(Open(writer));
    std::vector<double> cumulative(1, 0.0);
    // The start uses zero, so the half minute in added is charged once, at the stop where the
    // traversal ends.
    const std::vector<double> zero = {0.0};
    const std::vector<double> added = {0.5};
    // Along e2 from 0.25 to 0.75: half its two minutes, then the stop's added half minute.
    const solver::SearchLocation from = EdgeLocation(1, 2, 0.25);
    const solver::SearchLocation to = EdgeLocation(2, 2, 0.75);
    LONG startRow = -1;
    LONG endRow = -1;
    ASSERT_EQ(writer.AppendTraversedJunction(from, stopsClass_, nullptr, zero, cumulative, &startRow), S_OK);
    ASSERT_EQ(writer.AppendSingleEdgeTraversal(from, startRow, to, stopsClass_, nullptr, added, &endRow,
                                               {2, 3, 0, 1}, cumulative, true),
              S_OK);
    EXPECT_NEAR(cumulative[0], 1.5, 1e-12);
    // A stop on the junction of the stop before it: a zero-length edge row without an element.
    const solver::SearchLocation onJunction = JunctionLocation(3, 3);
    LONG junctionRow = -1;
    LONG sameRow = -1;
    // This stop begins a new path but keeps the running total: cumulative is not reset, so the row
    // starts at 1.5.
    ASSERT_EQ(
        writer.AppendTraversedJunction(onJunction, stopsClass_, nullptr, zero, cumulative, &junctionRow),
        S_OK);
    // Element 0 in the path edge means that no edge is travelled. The row still links the two
    // stops' junction rows, and the total grows by J3's 0.25 from 1.5 to 1.75.
    ASSERT_EQ(writer.AppendSingleEdgeTraversal(onJunction, junctionRow, onJunction, stopsClass_, nullptr,
                                               zero, &sameRow, {0, 0, 0, 1}, cumulative, true),
              S_OK);
    ASSERT_EQ(writer.CloseTraversalResult(), S_OK);
    // J3's cost is counted once, at the stop on it.
    EXPECT_NEAR(cumulative[0], 1.75, 1e-12);
    const Rows edges = ReadRows(writer.EdgeClass(), kEdgeColumns);
    // The row without an element has -1, 0 and -1 for its source, object and element ids and
    // positions 0 to 0, while its junction links, 3 and 4, are real rows.
    ExpectRows(edges, {{kStreets, 2, 2, 0.25, 0.75, 1, 2, 1.0, 1.0, 7}, {-1, 0, -1, 0, 0, 3, 4, 0, 1.75, 7}});
    const Rows junctions = ReadRows(writer.JunctionClass(), kJunctionColumns);
    // A stop partway along an edge has no junction element and gets -1 as its element id; the two
    // stops on J3 carry 3.
    ExpectRows(junctions, {{double(stopsClass_), 1, -1, 0, 0, 7},
                           {double(stopsClass_), 2, -1, 0.5, 1.5, 7},
                           {double(stopsClass_), 3, 3, 0, 1.5, 7},
                           {double(stopsClass_), 3, 3, 0, 1.75, 7}});
}

TEST_F(TQSolverOutputTest, AccumulationMatchesTheRowsWithoutWritingAny) {
    StampingWriter writer;
    // The writer is only bound. No result, class or cursor exists, which shows that the values
    // come from the forward star and not from rows.
    ASSERT_EQ(writer.Bind(fixture_->Context(), forwardStar_.Get(), 0, 0), S_OK);
    const solver::SearchLocation first = JunctionLocation(1, 1);
    const solver::SearchLocation last = EdgeLocation(2, 3, 0.5);
    const std::vector<double> added = {0.2};
    std::vector<double> cumulative(1, 0.0);
    const PathEdge chain[] = {{1, 2, 0, 1}, {2, 3, 1, 1}, {3, 4, -1, 1}};
    // All three calls get the same added cost, but it counts only where an end location is passed,
    // in the third. The total is 1.0 + 0.5 + 2.0 + 0.25 + 0.1 + 0.75 + 0.2 = 4.8, with half of
    // e3's 1.5 minutes.
    ASSERT_EQ(
        writer.AccumulateEdgeValues(&first, 0.0, 1.0, nullptr, added, chain[0], nullptr, cumulative, true),
        S_OK);
    ASSERT_EQ(
        writer.AccumulateEdgeValues(nullptr, 0.0, 1.0, nullptr, added, chain[1], &chain[0], cumulative, true),
        S_OK);
    ASSERT_EQ(
        writer.AccumulateEdgeValues(nullptr, 0.0, 0.5, &last, added, chain[2], &chain[1], cumulative, true),
        S_OK);
    // The same parts as in the scripted path, cut off halfway along e3 and with the stop's 0.2
    // added.
    EXPECT_NEAR(cumulative[0], 1.0 + 0.5 + 2.0 + 0.25 + 0.1 + 0.75 + 0.2, 1e-12);
    // A forward portion has to run upward; from 0.6 to 0.5 is refused.
    EXPECT_EQ(
        writer.AccumulateEdgeValues(nullptr, 0.6, 0.5, &last, added, chain[2], &chain[1], cumulative, true),
        E_UNEXPECTED);
    // A path on one edge from J3 to a stop on e3, and a junction at both ends counted once.
    std::vector<double> step(1, 0.0);
    // The path edge still names the implicit turn, but a step has no edge before it, so the turn's
    // 0.1 is left out: 0.25 + 0.75 + 0.2 = 1.2.
    ASSERT_EQ(writer.AccumulateStepValues(JunctionLocation(1, 3), last, added, chain[2], step, true), S_OK);
    EXPECT_NEAR(step[0], 0.25 + 0.75 + 0.2, 1e-12);
    std::vector<double> same(1, 0.0);
    const std::vector<double> zero = {0.0};
    ASSERT_EQ(writer.AccumulateStepValues(JunctionLocation(1, 3), JunctionLocation(2, 3), zero, {0, 0, 0, 1},
                                          same, true),
              S_OK);
    EXPECT_NEAR(same[0], 0.25, 1e-12);
}

// Two zones an hour apart: e2 lies in the zone one hour ahead and costs double between 01:00 and 02:00 local
// time. Leaving J1 at 00:40 UTC, the path enters e2 at 00:50 UTC, which is 01:50 there.
TEST_F(TQSolverOutputTest, TimeDependentValuesAreReadAtTheElementsLocalTime) {
    host::NetworkBuilder b("Zones");
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    // An element's zone value counts these rules from 1: value 1 is the zone without an offset and
    // value 2 the one 60 minutes ahead.
    const int32_t zone = b.AddTimeZones("TimeZone", {host::TimeZoneRule{0, {}}, host::TimeZoneRule{60, {}}});
    b.AddJunction(0, 0);
    b.AddJunction(100, 0);
    b.AddJunction(200, 0);
    b.AddEdge(1, 2, {{minutes, 10, 10}, {zone, 1, 1}});
    b.AddEdge(2, 3, {{minutes, 10, 10}, {zone, 2, 2}});
    b.SetJunctionValue(1, zone, 1);
    b.SetJunctionValue(2, zone, 2);
    b.SetJunctionValue(3, zone, 2);
    host::TimeProfile profile;
    profile.elementType = host::ElementType::Edge;
    profile.elements = {2};
    profile.sliceMinutes = 60;
    // One factor for each hour of the day, all neutral but slice 1, which covers 01:00 to 02:00
    // local time.
    profile.factors.assign(24, 1.0);
    profile.factors[1] = 2.0;
    b.AddProfile(minutes, profile);
    ASSERT_NO_FATAL_FAILURE(MakeContext(b.Build()));

    const double departure = 45658.0 + 40.0 / 1440.0;  // 2025-01-01 00:40 UTC
    host::oracle::TimeDependentDijkstra oracle(*network_, MinutesOracle());
    // Entry 2 is J3. The edge e1 takes 10 minutes and e2 takes 20, its factor being the one at
    // entry for the whole edge even though 02:00 passes on the way. Read at UTC, e2 would cost 10
    // and the total would be 20.
    const double expected = oracle.CostsFrom(1, departure)[2];
    ASSERT_NEAR(expected, 30.0, 1e-9);

    // Times are in days, so 0.0 serves as the value for no start time. The factor of 2 is then not
    // applied, and the edges add up to 10 + 10.
    for (const double startTime : {departure, 0.0}) {
        StampingWriter writer;
        ASSERT_NO_FATAL_FAILURE(Open(writer));
        writer.SetStartTime(startTime);
        std::vector<double> cumulative(1, 0.0);
        const std::vector<double> added(1, 0.0);
        LONG row = -1;
        LONG lastEdgeRow = -1;
        LONG lastTurnEdgeRow = -1;
        const solver::SearchLocation first = JunctionLocation(1, 1);
        const solver::SearchLocation last = JunctionLocation(2, 3);
        ASSERT_EQ(writer.AppendTraversedJunction(first, stopsClass_, nullptr, added, cumulative, &row), S_OK);
        const PathEdge chain[] = {{1, 2, 0, 1}, {2, 3, 0, 1}};
        LONG endRow = -1;
        ASSERT_EQ(writer.AppendPathEdgeTraversal(&first, 0, nullptr, nullptr, added, 0.0, row, 1.0, &endRow,
                                                 chain[0], nullptr, &lastEdgeRow, &lastTurnEdgeRow,
                                                 cumulative, true, true),
                  S_OK);
        ASSERT_EQ(writer.AppendPathEdgeTraversal(nullptr, stopsClass_, nullptr, &last, added, 0.0, endRow,
                                                 1.0, &endRow, chain[1], &chain[0], &lastEdgeRow,
                                                 &lastTurnEdgeRow, cumulative, true, true),
                  S_OK);
        // Without a start time every value is read plainly.
        EXPECT_NEAR(cumulative[0], startTime > 0.0 ? expected : 20.0, 1e-9);
        LONG timeZone = -1;
        // The zone comes from the junction's own value and does not depend on the start time, so
        // both passes expect 2.
        ASSERT_EQ(writer.GetLocationTimeZone(last, &timeZone), S_OK);
        EXPECT_EQ(timeZone, 2);
    }
}

TEST_F(TQSolverOutputTest, ReopeningKeepsTheClassesAndReplacesTheFields) {
    solver_->accumulate = {u"Meters"};
    LONG classIds[3] = {-1, -1, -1};
    {
        // The inner scope ends the first writer before the second one opens the same result.
        StampingWriter writer;
        ASSERT_NO_FATAL_FAILURE(Open(writer));
        classIds[0] = stopsClass_;
        classIds[1] = writer.ImplicitTurnsClassId();
        classIds[2] = writer.MidspanJunctionsClassId();
        std::vector<double> cumulative;
        ASSERT_EQ(WriteLinePath(writer, true, &cumulative), S_OK);
        ASSERT_EQ(writer.CloseTraversalResult(), S_OK);
    }
    // Dropping Meters between the two solves gives the second a smaller set of fields, so
    // leftovers of the first can be told apart.
    solver_->accumulate.clear();
    StampingWriter writer;
    ASSERT_NO_FATAL_FAILURE(Open(writer));
    EXPECT_EQ(stopsClass_, classIds[0]);
    EXPECT_EQ(writer.ImplicitTurnsClassId(), classIds[1]);
    EXPECT_EQ(writer.MidspanJunctionsClassId(), classIds[2]);
    for (IFeatureClass* featureClass : {writer.JunctionClass(), writer.EdgeClass(), writer.TurnClass()}) {
        LONG index = -1;
        // A field that does not exist is no error: the call succeeds and reports -1. The index has
        // to be checked as well as the HRESULT.
        ASSERT_EQ(featureClass->FindField(HxCore::BString(u"Attr_Meters"), &index), S_OK);
        EXPECT_EQ(index, -1);
        ASSERT_EQ(featureClass->FindField(HxCore::BString(u"Cumul_Minutes"), &index), S_OK);
        EXPECT_GE(index, 0);
        ASSERT_EQ(featureClass->FindField(HxCore::BString(u"EID"), &index), S_OK);
        EXPECT_GE(index, 0);
        // The earlier solve's rows are gone.
        LONG rows = -1;
        ASSERT_EQ(featureClass->RowCount(nullptr, &rows), S_OK);
        EXPECT_EQ(rows, 0);
    }
    std::vector<double> cumulative;
    ASSERT_EQ(WriteLinePath(writer, true, &cumulative), S_OK);
    ASSERT_EQ(writer.CloseTraversalResult(), S_OK);
    // Three and not six edge rows: the second path replaces the first one's rows instead of
    // following them.
    EXPECT_EQ(ReadRows(writer.EdgeClass(), kEdgeColumns).size(), 3u);
}

// A result attached to the context with only its source classes: reopening it makes "ImplicitTurns" (and
// "MidspanJunctions") again; a result without a source's class is refused.
TEST_F(TQSolverOutputTest, ReopeningMakesMissingClassesOfItsOwn) {
    // Builds a result by hand and attaches it to the context, so that Open finds one already
    // there. Without sources it omits only the class of type 1, the junctions, and still has the
    // street and turn classes.
    const auto attach = [&](bool withSources) {
        ComPtr<ITraversalResult> result;
        ASSERT_EQ(host::testing::CreateObject(CLSID_TraversalResult, &result), S_OK);
        ComPtr<ITraversalStorage> storage;
        ASSERT_EQ(host::testing::CreateObject(CLSID_TraversalStorage, &storage), S_OK);
        ASSERT_EQ(storage->putref_Context(fixture_->Context()), S_OK);
        ASSERT_EQ(result->Initialize(HxCore::BString(u"Route"), storage.Get(), VARIANT_FALSE), S_OK);
        for (const auto& [name, type] : std::vector<std::pair<std::u16string, LONG>>{
                 {u"ND_Streets", 2}, {u"ND_Turns", 3}, {u"ND_SystemJunctions", 1}}) {
            if (!withSources && type == 1) {
                continue;
            }
            ComPtr<ITraversalClass> traversalClass;
            ASSERT_EQ(host::testing::CreateObject(CLSID_TraversalClass, &traversalClass), S_OK);
            ASSERT_EQ(traversalClass->put_Name(HxCore::BString(name)), S_OK);
            ASSERT_EQ(traversalClass->put_ElementType(type), S_OK);
            LONG id = -1;
            ASSERT_EQ(result->AddClass(traversalClass.Get(), &id), S_OK);
        }
        ComPtr<ISolveContextEdit> edit;
        ASSERT_EQ(fixture_->Context()->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())), S_OK);
        ASSERT_EQ(edit->putref_TraversalResult(result.Get()), S_OK);
    };
    ASSERT_NO_FATAL_FAILURE(attach(true));
    StampingWriter writer;
    ASSERT_NO_FATAL_FAILURE(Open(writer));
    EXPECT_GE(writer.ImplicitTurnsClassId(), 0);
    ComPtr<ITraversalClass> implicitTurns;
    ASSERT_EQ(writer.TraversalResult()->ClassByName(HxCore::BString(u"ImplicitTurns"),
                                                    implicitTurns.GetAddressOf()),
              S_OK);
    ASSERT_TRUE(implicitTurns);
    // The class found by name must be the one the writer reports, or turn rows would point to a
    // class that is not in the result.
    LONG implicitId = -1;
    ASSERT_EQ(implicitTurns->get_ClassID(&implicitId), S_OK);
    EXPECT_EQ(implicitId, writer.ImplicitTurnsClassId());
    std::vector<double> cumulative;
    ASSERT_EQ(WriteLinePath(writer, true, &cumulative), S_OK);
    const Rows turns = ReadRows(writer.TurnClass(), {u"SourceID"});
    ASSERT_EQ(turns.size(), 2u);
    // The second turn of the scripted path, from e2 to e3, is the implicit one, so it must carry
    // the id of the class just made.
    EXPECT_EQ(turns[1][0], implicitId);

    ASSERT_NO_FATAL_FAILURE(SetUp());
    ASSERT_NO_FATAL_FAILURE(attach(false));
    StampingWriter refused;
    // Called step by step because Open expects each step to succeed. The bind still does; the
    // missing class is noticed only when the result is reopened.
    ASSERT_EQ(refused.Bind(fixture_->Context(), forwardStar_.Get(), 0, 0), S_OK);
    EXPECT_EQ(refused.CreateTraversalResult(0), E_UNEXPECTED);
    EXPECT_EQ(platform::testing::TakeThreadError().description,
              u"The source name \"ND_SystemJunctions\" is missing from the traversal result.");
}

TEST_F(TQSolverOutputTest, AlwaysUseMemoryKeepsANewResultOutOfScratchStorage) {
    struct Case {
        // An empty optional leaves the setting unwritten, which differs from writing 0, though
        // both are expected to allow scratch storage.
        std::optional<int32_t> setting;
        int16_t useScratch;
        bool expected;
    };

    // Scratch storage is used only when the caller asks for it and the setting is not 1. The
    // setting can turn the request down but never brings scratch storage in by itself, as the last
    // case and the one before it show.
    const Case cases[] = {
        {std::nullopt, 1, true}, {0, 1, true}, {1, 1, false}, {std::nullopt, 0, false}, {1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "setting " << (c.setting ? *c.setting : -1) << ", scratch " << c.useScratch);
        ASSERT_NO_FATAL_FAILURE(SetUp());
        // Declared outside the if so that the value stays in place until the end of this pass,
        // after the writer has been bound and the result made.
        std::optional<platform::registry::ScopedValue> value;
        if (c.setting) {
            value.emplace(HKEY_CURRENT_USER, TQSolverOutput::kSettingsKey, TQSolverOutput::kAlwaysUseMemory,
                          *c.setting);
        }
        StampingWriter writer;
        ASSERT_EQ(writer.Bind(fixture_->Context(), nullptr, 0, 0), S_OK);
        ASSERT_EQ(writer.CreateTraversalResult(c.useScratch), S_OK);
        // UseScratch is reached through the host's own class, so the interface pointer is cast to
        // it.
        EXPECT_EQ(static_cast<host::TraversalResult*>(writer.TraversalResult())->UseScratch(), c.expected);
    }
}

TEST_F(TQSolverOutputTest, ReleasingDetachesTheResultFromTheContext) {
    StampingWriter writer;
    ASSERT_NO_FATAL_FAILURE(Open(writer));
    ASSERT_EQ(writer.ReleaseTraversalResult(), S_OK);
    ComPtr<ITraversalResult> held;
    ASSERT_EQ(fixture_->Context()->get_TraversalResult(held.GetAddressOf()), S_OK);
    // The context no longer holds a result, so a later writer on it would start with a new one.
    EXPECT_FALSE(held);
    // With the result released, completing and closing have nothing left to do and succeed, so a
    // caller can run its usual ending after a release.
    EXPECT_EQ(writer.CompleteTraversalResult(), S_OK);
    EXPECT_EQ(writer.CloseTraversalResult(), S_OK);
}

TEST_F(TQSolverOutputTest, TraversalResultClassesWithoutAResult) {
    solver_->accumulate = {u"Meters"};
    StampingWriter writer;
    ASSERT_EQ(writer.Bind(fixture_->Context(), nullptr, 0, 0), S_OK);
    ComPtr<IFields> junctions;
    ComPtr<IFields> edges;
    ComPtr<IFields> turns;
    // Returns the fields a result would have, without making one. The context is checked for that
    // at the end of the test.
    ASSERT_EQ(writer.GetTraversalResultClasses(StampingWriter::OwnFields().Get(), junctions.GetAddressOf(),
                                               edges.GetAddressOf(), turns.GetAddressOf()),
              S_OK);
    for (IFields* fields : {junctions.Get(), edges.Get(), turns.Get()}) {
        LONG count = 0;
        ASSERT_EQ(fields->get_FieldCount(&count), S_OK);
        std::vector<std::u16string> lastNames;
        // Looks only at the last five fields: the caller's own field, then an Attr_ and Cumul_
        // pair for each attribute in bind order. The fields before them differ between the three
        // kinds and are not compared.
        for (LONG i = count - 5; i < count; ++i) {
            ComPtr<IField> field;
            HxCore::BString name;
            ASSERT_EQ(fields->get_Field(i, field.GetAddressOf()), S_OK);
            ASSERT_EQ(field->get_Name(&name), S_OK);
            lastNames.emplace_back(name.View());
        }
        EXPECT_EQ(lastNames, (std::vector<std::u16string>{u"RouteID", u"Attr_Minutes", u"Cumul_Minutes",
                                                          u"Attr_Meters", u"Cumul_Meters"}));
    }
    ComPtr<ITraversalResult> held;
    ASSERT_EQ(fixture_->Context()->get_TraversalResult(held.GetAddressOf()), S_OK);
    EXPECT_FALSE(held);
}

// A failing host call ends the writing with its HRESULT; the rows inserted before it stay, and a turn row
// prepared but not inserted is dropped.
TEST_F(TQSolverOutputTest, HostFailuresEndTheWritingAndKeepTheRowsBefore) {
    constexpr HRESULT kFailure = MakeHResult(0x80040F01u);

    struct Case {
        const char* operation;
        // Which call of the operation fails, counted from 1.
        uint64_t call;
        // Junction, edge and turn rows left.
        size_t rows[3];
    };

    // The counts follow from the order of writing: the start junction, then for each edge its end
    // junction, the edge and last its turn. The turn comes last because it names the row of the
    // edge it leads to. When filling the first turn fails, J3 and e2 are therefore already
    // written, which leaves 3, 2 and 0.
    const Case cases[] = {
        // The fourth row insert: J1, then e1's end junction and e1 itself.
        {"ICursor.InsertRow", 4, {2, 1, 0}},
        // The stored turn onto e2 is prepared and then cannot be filled.
        {"ITraversalRowBuilder.FillTurn", 1, {3, 2, 0}},
        // The first edge read through the forward star, on e1.
        {"IForwardStar.QueryEdge", 1, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        ASSERT_NO_FATAL_FAILURE(SetUp());
        StampingWriter writer;
        ASSERT_NO_FATAL_FAILURE(Open(writer));
        // The hooks come after Open, so the call numbers count from the first row of the path and
        // not from work done while opening.
        host::testing::ScopedHooks hooks;
        host::testing::FailAt(c.operation, c.call, kFailure);
        std::vector<double> cumulative;
        EXPECT_EQ(WriteLinePath(writer, true, &cumulative), kFailure);
        // Takes the injected failure away before the rows are read back.
        host::testing::Reset();
        EXPECT_EQ(ReadRows(writer.JunctionClass(), kJunctionColumns).size(), c.rows[0]);
        EXPECT_EQ(ReadRows(writer.EdgeClass(), kEdgeColumns).size(), c.rows[1]);
        EXPECT_EQ(ReadRows(writer.TurnClass(), kTurnColumns).size(), c.rows[2]);
    }
    // Closing stops at the first cursor that cannot flush.
    StampingWriter writer;
    ASSERT_NO_FATAL_FAILURE(Open(writer));
    host::testing::ScopedHooks hooks;
    host::testing::FailAt("ICursor.Flush", 1, kFailure);
    EXPECT_EQ(writer.CloseTraversalResult(), kFailure);
}

// Every allocation of writing the scripted path fails once in turn: the failure is reported, nothing leaks,
// and each row inserted before it is whole.
TEST_F(TQSolverOutputTest, RowWritingSurvivesAllocationFailures) {
    // An optional lets setup destroy the old writer and make a new one in place, while the
    // operation and the check use the same variable.
    std::optional<StampingWriter> writer;
    HRESULT hr = S_OK;
    const auto setup = [&] {
        // The old writer goes first, while the context it was bound to still exists; SetUp then
        // replaces that context.
        writer.reset();
        ASSERT_NO_FATAL_FAILURE(SetUp());
        writer.emplace();
        ASSERT_NO_FATAL_FAILURE(Open(*writer));
    };
    const auto operation = [&] {
        std::vector<double> cumulative(1, 0.0);
        hr = WriteLinePath(*writer, true, &cumulative);
    };
    // The sweep runs setup, operation and check again and again, each time failing a different
    // allocation of the operation; the flag tells the check whether one really failed.
    const uint64_t failures = testsupport::SweepAllocations(setup, operation, [&](bool triggered) {
        if (!triggered) {
            // A run in which no allocation failed must succeed. A failed allocation that the code
            // copes with may also end in success, so only a failing HRESULT is examined, and it
            // has to be E_OUTOFMEMORY.
            EXPECT_EQ(hr, S_OK);
        } else if (FAILED(hr)) {
            const std::u16string description = platform::testing::TakeThreadError().description;
            EXPECT_EQ(hr, E_OUTOFMEMORY) << std::string(description.begin(), description.end());
        }
        // Runs after failures and successes alike, because rows inserted before a failure stay in
        // the result and must have a value in each column.
        for (const Rows& rows :
             {ReadRows(writer->JunctionClass(), kJunctionColumns),
              ReadRows(writer->EdgeClass(), kEdgeColumns), ReadRows(writer->TurnClass(), kTurnColumns)}) {
            for (const std::vector<double>& row : rows) {
                for (const double value : row) {
                    EXPECT_FALSE(std::isnan(value));
                }
            }
        }
    });
    // Guards against an empty test: without a single triggered failure the checks above would have
    // shown nothing.
    EXPECT_GT(failures, 0u);
}

}  // namespace
}  // namespace meridane
