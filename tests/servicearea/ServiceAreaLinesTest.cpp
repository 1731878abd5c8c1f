// The lines solve end to end: facilities located on a grid, the solve run on the real host, and the SALines
// features read back and compared with the node-graph oracle's reach of each edge, split at the breaks,
// measured, from and toward the facilities; with its warnings, cancellation and write failures.

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/messages/CancelTracker.h"

#include "servicearea/tin/AllocationPolygonGenerator.h"
#include "tests/servicearea/LineTraversalFixture.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/SolveSweep.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;

// One SALines feature, its positions as digitised fractions of its edge.
struct LineRow {
    // Stays 0 when no network edge matches the row. Edge ids start at 1, so the oracle comparison
    // can reject such a row by testing for a positive id.
    int32_t eid = 0;
    LONG facility = 0;
    // Low and high are ordered by size, whichever way the line runs; the direction is held apart
    // in along.
    double low = 0.0;
    double high = 0.0;
    // True when the line runs in the digitised direction of its edge. A piece of no length counts
    // as along.
    bool along = true;
    // The checks expect fromCumul at the end nearer the facility in both travel directions. Toward
    // the facility it therefore belongs to the line's last vertex, not its first.
    double fromCumul = 0.0;
    double toCumul = 0.0;
    // False when SourceOID reads as NaN; then eid, low and high keep their defaults.
    bool hasSource = true;
    // Measures at the first and last vertex (NaN when none).
    double firstM = std::nan("");
    double lastM = std::nan("");
};

// A test sets up the network and the solver first, then places facilities, changes their fields if
// needed, solves, and reads the lines back. The set-up replaces the message list, and LineRows and
// the oracle comparison read the grid model, so all of them depend on that order.
class ServiceAreaLinesTest : public LineTraversalTest {
protected:
    // A fixed seed keeps the grid the same from run to run, so the junction numbers used by the
    // tests keep their meaning. The oneWays value is handed on to the grid options.
    void SetUpLines(double oneWays, bool fromFacility, const std::vector<double>& breaks) {
        // A fatal assertion leaves only the function it stands in, so each nested set-up is
        // wrapped to stop the caller as well.
        ASSERT_NO_FATAL_FAILURE(
            SetUpGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 7}, PlainGrid(oneWays)));
        ASSERT_NO_FATAL_FAILURE(SetUpSolve(fromFacility, breaks));
    }

    // The lines solve's settings on the network set up.
    void SetUpSolve(bool fromFacility, const std::vector<double>& breaks) {
        // Must agree with the direction given to the solver: ExpectLinesEqualTheOracle uses it to
        // decide which end of an edge a line belongs to.
        fromFacility_ = fromFacility;
        ASSERT_EQ(solver_->put_TravelDirection(fromFacility ? zantTQTravelDirectionFromFacility
                                                            : zantTQTravelDirectionToFacility),
                  S_OK);
        ASSERT_EQ(solver_->put_DefaultBreaks(Doubles(breaks).Get()), S_OK);
        // Polygons are turned off so that these tests exercise the lines output alone.
        ASSERT_EQ(solver_->put_OutputPolygons(zantTQOutputPolygonNone), S_OK);
        ASSERT_EQ(solver_->put_OutputLines(zantTQOutputLineTrueShape), S_OK);
        // A new list for each set-up, so in tests that loop over cases the message counts hold the
        // present case's messages and none from the case before.
        messages_ = host::testing::NewMessageList();
    }

    // Facilities at the junctions, named by the names given, located; their ObjectIDs.
    std::vector<LONG> PlaceFacilities(const std::vector<int32_t>& junctions,
                                      const std::vector<std::u16string>& names = {}) {
        // The points hold views of the names.
        std::vector<std::u16string> named;
        // Junctions beyond the given names are called F0, F1 and so on by position. An empty name
        // that is given explicitly is kept, which is how a test gets an unnamed facility.
        for (size_t i = 0; i < junctions.size(); ++i) {
            named.push_back(i < names.size() ? names[i] : u"F" + platform::text::FromUtf8(std::to_string(i)));
        }
        // The points are built in a second loop because the first may still reallocate the vector
        // of names. Moving a short string moves its characters too, and views taken earlier would
        // dangle.
        std::vector<host::testing::NamedPoint> points;
        for (size_t i = 0; i < junctions.size(); ++i) {
            const auto& j = grid_->Model()->JunctionAt(junctions[i]);
            points.push_back({named[i], j.x, j.y});
        }
        const ComPtr<ITable> table = Class(u"Facilities");
        std::vector<LONG> oids;
        // Non-fatal checks are used here because the fatal ones return without a value and do not
        // compile in a function that returns one.
        EXPECT_EQ(host::testing::ContextFixture::InsertPoints(table.Get(), points, &oids), S_OK);
        EXPECT_EQ(grid_->LocateRows(table.Get(), nullptr), S_OK);
        return oids;
    }

    // Edits one field of a facility that is already inserted, so it has to run after
    // PlaceFacilities and before Solve.
    void SetFacilityValue(LONG oid, std::u16string_view field, const HxCore::Variant& value) {
        const ComPtr<ITable> table = Class(u"Facilities");
        LONG index = -1;
        ASSERT_EQ(table->FindField(HxCore::BString(field), &index), S_OK);
        // Checked apart from the HRESULT, so that a lookup which succeeds without finding the
        // field fails here and not at the write below.
        ASSERT_GE(index, 0);
        ComPtr<IRow> row;
        ASSERT_EQ(table->GetRow(oid, row.GetAddressOf()), S_OK);
        ASSERT_EQ(row->put_Value(index, value), S_OK);
        ASSERT_EQ(row->Store(), S_OK);
    }

    // Calls SolveBody on the solver object behind the COM interface and hands its HRESULT back
    // unchecked, because several tests expect a failure.
    HRESULT Solve(VARIANT_BOOL* partial = nullptr, ITrackCancel* cancel = nullptr) {
        // Stands in for the partial flag when the caller does not ask for it, so SolveBody gets a
        // valid pointer either way.
        VARIANT_BOOL ignored = VARIANT_FALSE;
        return TQServiceAreaSolver::From(QueryAs<ITQSolver>(solver_.Get()).Get())
            ->SolveBody(context_.Get(), messages_.Get(), cancel, partial ? partial : &ignored);
    }

    // Reads SALines back and ties each row to a network edge through its source feature and
    // positions, turning feature positions into fractions of that edge. This is what lets rows be
    // compared with an oracle that works per edge.
    std::vector<LineRow> LineRows() const {
        std::vector<LineRow> rows;
        const ComPtr<ITable> lines = Class(u"SALines");
        const std::vector<LONG> f =
            Fields(lines.Get(), {u"FacilityID", u"FromCumul_Minutes", u"ToCumul_Minutes", u"SourceOID",
                                 u"FromPosition", u"ToPosition"});
        const host::NetworkModel& model = *grid_->Model();
        ForEachRow(lines.Get(), [&](IRow* row) {
            LineRow r;
            r.facility = static_cast<LONG>(AsDouble(row, f[0]));
            r.fromCumul = AsDouble(row, f[1]);
            r.toCumul = AsDouble(row, f[2]);
            const double oid = AsDouble(row, f[3]);
            const double p0 = AsDouble(row, f[4]);
            const double p1 = AsDouble(row, f[5]);
            r.hasSource = !std::isnan(oid);
            const double lowPosition = std::min(p0, p1);
            const double highPosition = std::max(p0, p1);
            // A source feature may carry several edges, so the object id alone is not enough and
            // the position range decides. With edges at 0 to 0.5 and 0.5 to 1, a piece from 0.6 to
            // 0.8 fits the second one. The first fit ends the search.
            for (int32_t eid = 1; r.hasSource && eid <= model.EdgeCount(); ++eid) {
                const host::Edge& edge = model.EdgeAt(eid);
                // An edge may run against the positions of its feature, so the bounds are ordered
                // before the containment test.
                const double a = std::min(edge.fromPosition, edge.toPosition);
                const double b = std::max(edge.fromPosition, edge.toPosition);
                if (edge.featureOid == static_cast<int32_t>(oid) && lowPosition >= a - 1e-9 &&
                    highPosition <= b + 1e-9) {
                    r.eid = eid;
                    // Dividing by the signed length makes this work for both orientations. For
                    // position 0.6, an edge from 0.5 to 1 gives 0.1 / 0.5 = 0.2, and an edge from
                    // 1 to 0.5 gives -0.4 / -0.5 = 0.8.
                    const auto fraction = [&](double p) {
                        return (p - edge.fromPosition) / (edge.toPosition - edge.fromPosition);
                    };
                    // The direction is taken from the unsorted positions, since the minimum and
                    // maximum below lose it.
                    r.along = fraction(p0) <= fraction(p1);
                    r.low = std::min(fraction(p0), fraction(p1));
                    r.high = std::max(fraction(p0), fraction(p1));
                    break;
                }
            }
            ComPtr<IGeometry> shape;
            EXPECT_EQ(QueryAs<IFeature>(row)->get_ShapeCopy(shape.GetAddressOf()), S_OK);
            const ComPtr<IPolyline> line = QueryAs<IPolyline>(shape.Get());
            ComPtr<IPoint> first;
            ComPtr<IPoint> last;
            // A row whose shape is no polyline, or has no end points, keeps the NaN measures. The
            // tests run left to right, so the line is not used when it is null.
            if (line && SUCCEEDED(line->get_FromPoint(first.GetAddressOf())) &&
                SUCCEEDED(line->get_ToPoint(last.GetAddressOf())) && first && last) {
                (void)first->get_M(&r.firstM);
                (void)last->get_M(&r.lastM);
            }
            rows.push_back(r);
        });
        return rows;
    }

    // Per edge arm (arm A from the from-junction away from the facility, or into it toward the facility):
    // the pieces join into the oracle's reach, each within one break range, their cumulative values running
    // from the arm's anchor cost.
    void ExpectLinesEqualTheOracle(const std::vector<LineRow>& rows,
                                   int32_t junction,
                                   double cutoff,
                                   const std::vector<double>& breaks,
                                   bool split) {
        host::oracle::NodeGraph graph(*grid_->Model(), Oracle());
        // The cost at each junction for this one facility, indexed by junction number less one.
        const std::vector<double> g = JunctionCosts(graph, junction, 0.0);
        // Keyed by edge and arm, because one edge can be entered from both ends and then carries
        // two separate sets of pieces.
        std::map<std::pair<int32_t, bool>, std::vector<LineRow>> byArm;
        for (const LineRow& r : rows) {
            // A row without an edge would otherwise be filed under edge 0, which the loop below
            // does not visit, and go unnoticed.
            ASSERT_GT(r.eid, 0);
            // Arm A starts at the from-junction. Away from the facility its lines run along the
            // edge; toward the facility they run back to the from-junction, against the digitised
            // direction, so the flag is inverted.
            byArm[{r.eid, fromFacility_ ? r.along : !r.along}].push_back(r);
        }
        int32_t reached = 0;
        for (int32_t eid = 1; eid <= grid_->Model()->EdgeCount(); ++eid) {
            // The expected reach is a fraction of the edge per arm, index 0 for arm A and 1 for
            // arm B.
            const Expected e = ExpectedReach(graph, g, eid, cutoff);
            const host::Edge& edge = grid_->Model()->EdgeAt(eid);
            for (const bool armA : {true, false}) {
                const double expected = e.reach[armA ? 0 : 1];
                const auto found = byArm.find({eid, armA});
                if (found == byArm.end()) {
                    // An arm without lines is right only where the oracle reaches nothing, so a
                    // missing line shows up here.
                    EXPECT_NEAR(expected, 0.0, 1e-6) << "edge " << eid << (armA ? " arm A" : " arm B");
                    continue;
                }
                ++reached;
                std::vector<LineRow> pieces = found->second;
                // Ordered outward from the facility, so that neighbours in the list can be checked
                // to join end to end.
                std::sort(pieces.begin(), pieces.end(),
                          [](const LineRow& a, const LineRow& b) { return a.fromCumul < b.fromCumul; });
                // The cost at the junction where the arm begins; the cumulative values of its
                // pieces are measured from there.
                const double anchor =
                    g[static_cast<size_t>((armA ? edge.fromJunction : edge.toJunction) - 1)];
                // The edge is travelled in its digitised direction on arm A away from the facility
                // and on arm B toward it, which is when armA equals fromFacility_. The result is
                // the cost of the whole edge, scaled by fractions below.
                const double c = ArmCost(graph, eid, armA == fromFacility_, anchor);
                double covered = 0.0;
                for (size_t i = 0; i < pieces.size(); ++i) {
                    const LineRow& p = pieces[i];
                    covered += p.high - p.low;
                    // The distance along the arm matches the cumulative values.
                    const double nearEnd = armA ? p.low : 1.0 - p.high;
                    // Arm B is measured from the to-junction, so its fractions are mirrored. A
                    // piece from low 0.7 to high 1.0 has near end 0 and far end 0.3; with anchor
                    // 0.2 and edge cost 0.1 its values must be 0.2 and 0.23.
                    const double farEnd = armA ? p.high : 1.0 - p.low;
                    EXPECT_NEAR(p.fromCumul, anchor + nearEnd * c, 1e-6) << "edge " << eid;
                    EXPECT_NEAR(p.toCumul, anchor + farEnd * c, 1e-6) << "edge " << eid;
                    EXPECT_EQ(p.facility, pieces.front().facility);
                    if (i > 0) {
                        // Neither a gap nor an overlap is allowed between successive pieces of an
                        // arm.
                        EXPECT_NEAR(p.fromCumul, pieces[i - 1].toCumul, 1e-9) << "edge " << eid;
                    }
                    // No break strictly inside a piece when split; unsplit, one piece per arm.
                    for (const double b : breaks) {
                        if (split) {
                            // A break may coincide with either end of a piece. The tolerance of
                            // 1e-4 keeps rounding at a cut from counting as a crossing.
                            EXPECT_FALSE(p.fromCumul < b - 1e-4 && b + 1e-4 < p.toCumul)
                                << "edge " << eid << " crosses break " << b;
                        }
                    }
                    if (split && i + 1 < pieces.size()) {
                        // Every piece but the outermost has to end on a break. The outermost is
                        // left out because it may also end at the far junction, where no break
                        // need lie.
                        EXPECT_TRUE(std::any_of(breaks.begin(), breaks.end(),
                                                [&](double b) { return std::fabs(b - p.toCumul) < 1e-9; }))
                            << "edge " << eid << " cut at " << p.toCumul;
                    }
                }
                if (!split) {
                    EXPECT_EQ(pieces.size(), 1u) << "edge " << eid;
                }
                // The summed lengths must equal the oracle's reach. Together with the joined ends
                // above, this shows that the whole reach is covered once.
                EXPECT_NEAR(covered, expected, 1e-6) << "edge " << eid << (armA ? " arm A" : " arm B");
            }
        }
        // Keeps the comparison from passing on an almost empty result: more than six arms must
        // carry lines.
        EXPECT_GT(reached, 6);
    }

    std::vector<host::testing::MessageRecord> Messages() const {
        return host::testing::ReadMessages(messages_.Get());
    }

    // Matches the start of the text, so callers can leave out what follows, and counts only
    // messages of type 50. Messages of other types are left to the checks on the total.
    size_t CountMessages(std::u16string_view prefix) const {
        const auto messages = Messages();
        return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [&](const auto& m) {
            return m.text.starts_with(prefix) && m.type == 50;
        }));
    }

    ComPtr<IGPMessages> messages_;
};

// Runs the solve away from and toward the facility, whole and split, with and without one-way
// streets, and compares the lines and their measures with the oracle.
TEST_F(ServiceAreaLinesTest, LinesEqualTheOracleReachSplitAtBreaksAndMeasured) {
    struct Case {
        const char* name;
        double oneWays;
        bool fromFacility;
        bool split;
        int32_t junction;
    };

    const Case kCases[] = {
        {"away, whole lines", 0.0, true, false, 15},
        {"away, split, one-ways", 0.25, true, true, 22},
        {"toward, split", 0.0, false, true, 15},
        {"toward, split, one-ways", 0.25, false, true, 8},
    };
    const std::vector<double> breaks = {0.2, 0.35, 0.55};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SetUpLines(c.oneWays, c.fromFacility, breaks));
        ASSERT_EQ(solver_->put_SplitLinesAtBreaks(c.split ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        // Replaces the plain shape chosen by SetUpSolve, so it has to follow the set-up.
        ASSERT_EQ(solver_->put_OutputLines(zantTQOutputLineTrueShapeWithMeasure), S_OK);
        const std::vector<LONG> oids = PlaceFacilities({c.junction});
        // Starts as true, so the check for false passes only if the solve itself clears the flag.
        VARIANT_BOOL partial = VARIANT_TRUE;
        ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        EXPECT_EQ(partial, VARIANT_FALSE);
        const std::vector<LineRow> rows = LineRows();
        // The last break is the largest and so serves as the cutoff of the expected reach.
        ASSERT_NO_FATAL_FAILURE(ExpectLinesEqualTheOracle(rows, c.junction, breaks.back(), breaks, c.split));
        for (const LineRow& r : rows) {
            EXPECT_EQ(r.facility, oids[0]);
            // Away from the facility the measures grow along the line; toward it they fall.
            EXPECT_NEAR(r.firstM, c.fromFacility ? r.fromCumul : r.toCumul, 1e-6);
            EXPECT_NEAR(r.lastM, c.fromFacility ? r.toCumul : r.fromCumul, 1e-6);
        }
        // An ordinary solve must not post any message, warnings included.
        EXPECT_EQ(Messages().size(), 0u);
    }
}

// A facility's own Breaks_ text cuts its lines (and sets its cutoff); one without takes the default breaks.
TEST_F(ServiceAreaLinesTest, FacilityBreaksCutTheirOwnLines) {
    const std::vector<double> defaults = {0.2, 0.5};
    ASSERT_NO_FATAL_FAILURE(SetUpLines(0.0, true, defaults));
    ASSERT_EQ(solver_->put_SplitLinesAtBreaks(VARIANT_TRUE), S_OK);
    const std::vector<LONG> oids = PlaceFacilities({8, 29});
    // The breaks are given in descending order on purpose of the check below: it expects a cutoff
    // of 0.4 and a cut at 0.1, so the order in the text must not matter.
    ASSERT_NO_FATAL_FAILURE(
        SetFacilityValue(oids[0], u"Breaks_Minutes", HxCore::Variant(HxCore::BString(u"0.4 0.1"))));
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    // The rows are parted by facility because the oracle comparison takes the costs of a single
    // facility. Both facilities may have lines on the same arm.
    std::vector<LineRow> own;
    std::vector<LineRow> fallback;
    for (const LineRow& r : LineRows()) {
        (r.facility == oids[0] ? own : fallback).push_back(r);
    }
    // The first facility must stop at 0.4, short of the default cutoff of 0.5, and must not be cut
    // at the default break of 0.2.
    ASSERT_NO_FATAL_FAILURE(ExpectLinesEqualTheOracle(own, 8, 0.4, {0.1, 0.4}, true));
    ASSERT_NO_FATAL_FAILURE(ExpectLinesEqualTheOracle(fallback, 29, 0.5, defaults, true));
}

// The seventh facility starts with a delay of 0.5 against a cutoff of 0.3, so nothing is left for
// it to travel. The solve drops it, names it in one warning and still writes the lines of the
// other six.
TEST_F(ServiceAreaLinesTest, ADelayBeyondTheCutoffDropsTheFacilityWithAWarning) {
    ASSERT_NO_FATAL_FAILURE(SetUpLines(0.0, true, {0.3}));
    // The seventh facility, unnamed, waits longer than its cutoff.
    const std::vector<LONG> oids =
        PlaceFacilities({1, 2, 3, 4, 5, 6, 7}, {u"A", u"B", u"C", u"D", u"E", u"F", u""});
    // The expected message contains the object id, so the id is pinned before the text relies on
    // it.
    ASSERT_EQ(oids[6], 7);
    ASSERT_NO_FATAL_FAILURE(SetFacilityValue(7, u"Attr_Minutes", HxCore::Variant(0.5)));
    VARIANT_BOOL partial = VARIANT_TRUE;
    ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const auto messages = Messages();
    EXPECT_EQ(
        CountMessages(u"The delay impedance of \"Unnamed (ObjectID = 7)\" in \"Facilities\" exceeds the "
                      u"cutoff impedance."),
        1u);
    // The total is checked as well as the match: the dropped facility must not also be reported as
    // one without lines.
    EXPECT_EQ(Messages().size(), 1u);
    EXPECT_EQ(partial, VARIANT_FALSE);
    std::set<LONG> withLines;
    for (const LineRow& r : LineRows()) {
        withLines.insert(r.facility);
    }
    EXPECT_EQ(withLines, std::set<LONG>(oids.begin(), oids.begin() + 6));
}

// A facility that reaches no edge is named in warning 1040, once; only with overlapping lines does it make
// the solve partial.
TEST_F(ServiceAreaLinesTest, AFacilityWithoutLinesIsNamedInAWarning) {
    // Lines divided among the facilities need this class, so it is registered for the length of
    // the test. The overlapping case runs with the same registration.
    const platform::com::testing::ScopedClassRegistration generator(
        CLSID_AllocationPolygonGenerator, CreateThroughFactory<AllocationPolygonGenerator>);
    for (const bool overlap : {true, false}) {
        SCOPED_TRACE(overlap ? "overlapping lines" : "lines divided among the facilities");
        // 1 - 2 - 3 -> 4: B at the end of the one-way street cannot leave.
        host::NetworkBuilder b("Dead end");
        b.AddSource("Streets", host::SourceType::EdgeFeatures);
        b.AddSource("SystemJunctions", host::SourceType::SystemJunctions);
        const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
        const int32_t oneway = b.AddRestriction("Oneway");
        for (const double x : {0.0, 100.0, 200.0, 300.0}) {
            b.AddJunction(x, 0.0);
        }
        b.AddEdge(1, 2, {{minutes, 1.0, 1.0}});
        b.AddEdge(2, 3, {{minutes, 1.0, 1.0}});
        // The restriction is 0 in the digitised direction and 1 against it, so the edge can be
        // travelled from 3 to 4 but not back. That leaves the facility at 4 with no way out.
        b.AddEdge(3, 4, {{minutes, 1.0, 1.0}, {oneway, 0.0, 1.0}});
        ASSERT_NO_FATAL_FAILURE(SetUpNetwork(b.Build()));
        // With a cutoff of 1.5 the facility at 1 covers the first edge and half of the second. It
        // stays clear of the last edge, so B is without lines because of the one-way street and
        // not because A took its edge.
        ASSERT_NO_FATAL_FAILURE(SetUpSolve(true, {1.5}));
        ASSERT_EQ(solver_->put_OverlapLines(overlap ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        const std::vector<LONG> oids = PlaceFacilities({1, 4}, {u"A", u"B"});
        // Starts as false, so the overlapping case has to raise the flag itself.
        VARIANT_BOOL partial = VARIANT_FALSE;
        ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        std::set<LONG> withLines;
        for (const LineRow& r : LineRows()) {
            withLines.insert(r.facility);
        }
        EXPECT_EQ(withLines, std::set<LONG>{oids[0]});
        EXPECT_EQ(CountMessages(u"All network edges were excluded from line/polygon generation for \"B\" in "
                                u"\"Facilities\"."),
                  1u);
        // The shorter prefix would match the warning for any facility, so a count of one shows
        // that A is not named too.
        EXPECT_EQ(CountMessages(u"All network edges were excluded"), 1u);
        EXPECT_EQ(partial, overlap ? VARIANT_TRUE : VARIANT_FALSE);
    }
}

// A delay of 1.0 against a cutoff of 0.3 drops the only facility. The solve must still succeed,
// with an empty SALines and the delay warning.
TEST_F(ServiceAreaLinesTest, NoFacilityLeftSolvesWithoutLines) {
    ASSERT_NO_FATAL_FAILURE(SetUpLines(0.0, true, {0.3}));
    const std::vector<LONG> oids = PlaceFacilities({15});
    ASSERT_NO_FATAL_FAILURE(SetFacilityValue(oids[0], u"Attr_Minutes", HxCore::Variant(1.0)));
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_TRUE(LineRows().empty());
    // F0 is the name PlaceFacilities gives to the first facility when none is passed.
    EXPECT_EQ(CountMessages(u"The delay impedance of \"F0\""), 1u);
}

// The lines reach costs up to 0.55 while the M domain ends at 0.3, so some measures fit and others
// do not. The lines themselves must still be written, with one warning however many lose a
// measure.
TEST_F(ServiceAreaLinesTest, MeasuresOutsideTheMDomainAreDroppedWithOneWarning) {
    ASSERT_NO_FATAL_FAILURE(SetUpLines(0.0, true, {0.55}));
    ASSERT_EQ(solver_->put_OutputLines(zantTQOutputLineTrueShapeWithMeasure), S_OK);
    PlaceFacilities({15});
    const ComPtr<ITable> lines = Class(u"SALines");
    ComPtr<ISpatialReference> reference;
    ASSERT_EQ(lines->get_SpatialReference(reference.GetAddressOf()), S_OK);
    ASSERT_TRUE(reference);
    // Has to come before the solve, which writes its measures under the narrowed domain.
    ASSERT_EQ(reference->SetMDomain(0.0, 0.3), S_OK);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    size_t measured = 0;
    size_t dropped = 0;
    for (const LineRow& r : LineRows()) {
        // Away from the facility the last vertex has the larger cost, so toCumul decides whether
        // its measure fits. A line from 0.25 to 0.35 has no measure at its last vertex, though its
        // first would fit.
        if (r.toCumul <= 0.3) {
            ++measured;
            EXPECT_NEAR(r.lastM, r.toCumul, 1e-6);
        } else {
            ++dropped;
            EXPECT_TRUE(std::isnan(r.lastM));
        }
    }
    // Both kinds of line must occur, or one branch above would have checked nothing.
    EXPECT_GT(measured, 0u);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(CountMessages(u"Some entries in \"SALines\" have no M values"), 1u);
}

// Without one of the four source fields on SALines, none is written.
TEST_F(ServiceAreaLinesTest, SourceFieldsAreWrittenAllOrNone) {
    ASSERT_NO_FATAL_FAILURE(SetUpLines(0.0, true, {0.4}));
    PlaceFacilities({15});
    const ComPtr<ITable> lines = Class(u"SALines");
    LONG index = -1;
    ASSERT_EQ(lines->FindField(HxCore::BString(u"ToPosition"), &index), S_OK);
    ComPtr<IFields> fields;
    ASSERT_EQ(lines->get_Fields(fields.GetAddressOf()), S_OK);
    ComPtr<IField> field;
    ASSERT_EQ(fields->get_Field(index, field.GetAddressOf()), S_OK);
    ASSERT_EQ(lines->DeleteField(field.Get()), S_OK);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    // The three source fields that remain. They are read directly because LineRows also asks for
    // the deleted ToPosition.
    const std::vector<LONG> f = Fields(lines.Get(), {u"SourceID", u"SourceOID", u"FromPosition"});
    // The fields keep the values a new feature has.
    ComPtr<IFeatureBuffer> fresh;
    // An unwritten buffer supplies the initial values, so the test need not assume whether a field
    // starts as null or as a number.
    ASSERT_EQ(lines->CreateFeatureBuffer(fresh.GetAddressOf()), S_OK);
    size_t count = 0;
    ForEachRow(lines.Get(), [&](IRow* row) {
        ++count;
        for (const LONG i : f) {
            HxCore::Variant written;
            HxCore::Variant initial;
            EXPECT_EQ(row->get_Value(i, &written), S_OK);
            EXPECT_EQ(fresh->get_Value(i, &initial), S_OK);
            EXPECT_EQ(written.vt, initial.vt);
            // Values are compared for long integers; for other variant types the match of the type
            // is the whole check.
            if (written.vt == VT_I4 && initial.vt == VT_I4) {
                EXPECT_EQ(written.lVal, initial.lVal);
            }
        }
    });
    // Without at least one row the loop above would prove nothing.
    EXPECT_GT(count, 0u);
}

// A cancelled solve answers E_ABORT; a failed insertion, flush or geometry inference ends the solve with its
// HRESULT instead of losing lines.
TEST_F(ServiceAreaLinesTest, CancellationAndWriteFailuresEndTheSolve) {
    ASSERT_NO_FATAL_FAILURE(SetUpLines(0.0, true, {0.4}));
    PlaceFacilities({15});
    // A clean run first counts the insertions and lines, so that the failing call can be picked by
    // number in the runs below.
    uint64_t inserts = 0;
    size_t lineCount = 0;
    {
        host::testing::ScopedHooks hooks;
        ASSERT_EQ(Solve(), S_OK);
        inserts = host::testing::CallCount("ICursor.InsertRow");
        lineCount = LineRows().size();
    }
    ASSERT_GT(lineCount, 1u);
    // The solve may insert rows besides the lines. The cases below take the lines to be the last
    // insertions.
    ASSERT_GE(inserts, lineCount);

    struct Case {
        const char* name;
        const char* operation;
        // The number of the call that fails, counted from one.
        uint64_t k;
    };

    // With 12 insertions and 10 lines, the first line is call 12 - 10 + 1 = 3 and the last is call
    // 12.
    const Case kCases[] = {
        {"insertion of the first line", "ICursor.InsertRow", inserts - lineCount + 1},
        {"insertion of the last line", "ICursor.InsertRow", inserts},
        {"edge geometry inference", "ITraversalResult.InferGeometry", 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The hooks live for one pass of the loop, so each case arms its own failure.
        host::testing::ScopedHooks hooks;
        host::testing::FailAt(c.operation, c.k, E_FAIL);
        EXPECT_EQ(Solve(), E_FAIL);
        (void)TakeThreadError();
    }
    {
        SCOPED_TRACE("flush");
        host::testing::ScopedHooks hooks;
        ASSERT_EQ(Solve(), S_OK);
        // The count from a clean run picks the last flush as the one to fail.
        const uint64_t flushes = host::testing::CallCount("ICursor.Flush");
        // Clears the calls counted so far; otherwise the number of the failing flush would not be
        // counted from the start of the next solve.
        host::testing::Reset();
        host::testing::FailAt("ICursor.Flush", flushes, E_OUTOFMEMORY);
        EXPECT_EQ(Solve(), E_OUTOFMEMORY);
        (void)TakeThreadError();
    }
    // Zero polls cancels at the first look at the tracker, three once the solve is under way.
    for (const LONG polls : {0, 3}) {
        SCOPED_TRACE(polls);
        ComPtr<ITrackCancel> cancel;
        ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
        host::CancelTracker::StopAfter(polls);
        EXPECT_EQ(Solve(nullptr, cancel.Get()), E_ABORT);
        // The limit is set on the class and not on this tracker, so it is taken back before
        // another solve can meet it.
        host::CancelTracker::StopAfter(-1);
        (void)TakeThreadError();
    }
}

// The progressor: a text and a step per facility (one for all with merged ranges), the geometry
// inference, then a text per facility written and a closing step.
TEST_F(ServiceAreaLinesTest, ProgressTextsAndSteps) {
    struct Case {
        VARIANT_BOOL merge;
        std::vector<std::u16string> messages;
        LONG steps;
    };

    const Case kCases[] = {
        {VARIANT_FALSE,
         {u"Computing service area for \"A\"", u"Computing service area for \"B\"",
          u"Inferring traversed edge geometry", u"Writing \"SALines\" for \"A\"",
          u"Writing \"SALines\" for \"B\""},
         4},
        {VARIANT_TRUE,
         {u"Computing service area", u"Inferring traversed edge geometry", u"Writing \"SALines\""},
         2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.merge);
        ASSERT_NO_FATAL_FAILURE(SetUpLines(0.0, true, {0.3}));
        ASSERT_EQ(solver_->put_MergeSimilarPolygonRanges(c.merge), S_OK);
        PlaceFacilities({8, 29}, {u"A", u"B"});
        ComPtr<ITrackCancel> cancel;
        ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
        ComPtr<IStepProgressor> progressor;
        ASSERT_EQ(host::testing::CreateObject(CLSID_StepProgressor, &progressor), S_OK);
        // The progressor reaches the solve through the cancel tracker, which is the object passed
        // to Solve.
        ASSERT_EQ(cancel->putref_Progressor(progressor.Get()), S_OK);
        ASSERT_EQ(Solve(nullptr, cancel.Get()), S_OK)
            << platform::text::ToUtf8(TakeThreadError().description);
        std::vector<std::u16string> messages;
        LONG count = 0;
        ASSERT_EQ(progressor->get_MessageCount(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            HxCore::BString message;
            ASSERT_EQ(progressor->GetMessageAt(i, &message), S_OK);
            // Blank texts and immediate repeats are skipped, so the test fixes the order of the
            // texts but not how often each is posted.
            if (message.View() != u"" && (messages.empty() || messages.back() != message.View())) {
                messages.emplace_back(message.View());
            }
        }
        EXPECT_EQ(messages, c.messages);
        LONG range = 0;
        ASSERT_EQ(progressor->get_MaxRange(&range), S_OK);
        // The range is 4 in both cases, although the merged solve takes only two steps.
        EXPECT_EQ(range, 4);
        LONG steps = 0;
        ASSERT_EQ(progressor->get_StepCount(&steps), S_OK);
        EXPECT_EQ(steps, c.steps);
    }
}

// Lines that must not overlap: each stretch written once, for the facility nearest to it (the network
// Voronoi of the facilities), with that facility's costs.
TEST_F(ServiceAreaLinesTest, NonOverlappingLinesFollowTheNetworkVoronoi) {
    // Needed because the solve creates the generator by its class id when lines must not overlap.
    const platform::com::testing::ScopedClassRegistration generator(
        CLSID_AllocationPolygonGenerator, CreateThroughFactory<AllocationPolygonGenerator>);
    for (const bool fromFacility : {true, false}) {
        SCOPED_TRACE(fromFacility);
        ASSERT_NO_FATAL_FAILURE(SetUpLines(0.0, fromFacility, {0.6}));
        ASSERT_EQ(solver_->put_OverlapLines(VARIANT_FALSE), S_OK);
        const std::vector<int32_t> junctions = {8, 29};
        PlaceFacilities(junctions);
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        host::oracle::NodeGraph graph(*grid_->Model(), Oracle());
        std::vector<double> g = JunctionCosts(graph, junctions[0], 0.0);
        const std::vector<double> g2 = JunctionCosts(graph, junctions[1], 0.0);
        for (size_t i = 0; i < g.size(); ++i) {
            // The smaller of the two costs at a junction is the cost from its nearest facility:
            // 0.4 and 0.25 give 0.25. Fed to the oracle, these minima describe the divided network
            // as if it had one source.
            g[i] = std::min(g[i], g2[i]);
        }
        std::map<std::pair<int32_t, bool>, std::vector<LineRow>> byArm;
        const std::vector<LineRow> rows = LineRows();
        ASSERT_FALSE(rows.empty());
        for (const LineRow& r : rows) {
            // The same rule for arms as in ExpectLinesEqualTheOracle, which is not used here
            // because it works from the costs of one junction.
            byArm[{r.eid, fromFacility ? r.along : !r.along}].push_back(r);
        }
        for (int32_t eid = 1; eid <= grid_->Model()->EdgeCount(); ++eid) {
            const Expected e = ExpectedReach(graph, g, eid, 0.6);
            const host::Edge& edge = grid_->Model()->EdgeAt(eid);
            for (const bool armA : {true, false}) {
                double covered = 0.0;
                // Indexing creates an empty list for an arm without lines, so its covered length
                // is 0 and is still compared with the oracle.
                for (const LineRow& p : byArm[{eid, armA}]) {
                    covered += p.high - p.low;
                    const double anchor =
                        g[static_cast<size_t>((armA ? edge.fromJunction : edge.toJunction) - 1)];
                    const double c = ArmCost(graph, eid, armA == fromFacility, anchor);
                    EXPECT_NEAR(p.fromCumul, anchor + (armA ? p.low : 1.0 - p.high) * c, 1e-6)
                        << "edge " << eid;
                    EXPECT_NEAR(p.toCumul, anchor + (armA ? p.high : 1.0 - p.low) * c, 1e-6)
                        << "edge " << eid;
                }
                // A stretch written for both facilities would be counted twice and exceed the
                // expected reach.
                EXPECT_NEAR(covered, e.reach[armA ? 0 : 1], 1e-6)
                    << "edge " << eid << (armA ? " arm A" : " arm B");
            }
        }
    }
}

// Without the allocation polygon generator, lines that must not overlap name the missing class.
TEST_F(ServiceAreaLinesTest, NonOverlappingLinesNameTheMissingClass) {
    // The generator is not registered in this test, so creating it fails and the solve must pass
    // on that HRESULT with the class named in the error.
    ASSERT_NO_FATAL_FAILURE(SetUpLines(0.0, true, {0.4}));
    ASSERT_EQ(solver_->put_OverlapLines(VARIANT_FALSE), S_OK);
    PlaceFacilities({8, 29});
    EXPECT_EQ(Solve(), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_NE(TakeThreadError().description.find(u"AllocationPolygonGenerator"), std::u16string::npos);
}

// Each allocation of a whole lines solve, with overlapping and with divided lines, fails in turn: a run
// that fails answers E_OUTOFMEMORY with "Out of memory." (or the edge division's own failure) and leaves
// no lines, one that absorbs the failure writes every line, and the next clean
// solve is whole.
TEST_F(ServiceAreaLinesTest, AFailedAllocationEndsTheSolveWithOutOfMemory) {
    const platform::com::testing::ScopedClassRegistration generator(
        CLSID_AllocationPolygonGenerator, CreateThroughFactory<AllocationPolygonGenerator>);
    for (const bool overlap : {true, false}) {
        SCOPED_TRACE(overlap ? "overlapping lines" : "lines divided among the facilities");
        ASSERT_NO_FATAL_FAILURE(SetUpLines(0.25, true, {0.2, 0.35}));
        ASSERT_EQ(solver_->put_SplitLinesAtBreaks(VARIANT_TRUE), S_OK);
        // Measures and splitting are both switched on so that their allocations are part of the
        // sweep too.
        ASSERT_EQ(solver_->put_OutputLines(zantTQOutputLineTrueShapeWithMeasure), S_OK);
        ASSERT_EQ(solver_->put_OverlapLines(overlap ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        PlaceFacilities({8, 29});
        const auto solve = [&] {
            const HRESULT hr = Solve();
            // Taken right after the solve, before reading the lines back can replace the thread's
            // error.
            const std::u16string description = TakeThreadError().description;
            if (hr == E_OUTOFMEMORY) {
                EXPECT_EQ(description, u"Out of memory.");
            }
            if (FAILED(hr)) {
                EXPECT_FALSE(description.empty());
                // A failure late in the writing must not leave the lines written before it.
                EXPECT_TRUE(LineRows().empty()) << "a failed solve left lines";
            }
            return hr;
        };
        // Turns the lines into one text that can be compared between runs. The rows are sorted so
        // that the order of writing does not matter.
        const auto outputs = [&] {
            std::vector<std::vector<double>> rows;
            for (const LineRow& r : LineRows()) {
                rows.push_back({static_cast<double>(r.eid), static_cast<double>(r.facility), r.low, r.high,
                                r.along ? 1.0 : 0.0, r.fromCumul, r.toCumul, r.firstM, r.lastM});
            }
            std::sort(rows.begin(), rows.end());
            return testsupport::RowsText(rows);
        };
        // The edge division answers its own out-of-memory failure, with its own message.
        const testsupport::SolveSweepResult sweep =
            testsupport::SweepSolveAllocations(solve, outputs, AllocationPolygonGenerator::kOutOfMemory);
        // At least one run must have failed, or the sweep would not have tested any failure.
        EXPECT_GT(sweep.failed, 0u);
    }
}

// A second cost attribute accumulated on the lines: each piece cut at a break carries the accumulated
// values at its ends, shared out along its edge, from and toward the facility.
TEST_F(ServiceAreaLinesTest, AccumulatedValuesAreSplitWithTheLines) {
    for (const bool fromFacility : {true, false}) {
        SCOPED_TRACE(fromFacility);
        host::NetworkBuilder b("Accumulated");
        b.AddSource("Streets", host::SourceType::EdgeFeatures);
        b.AddSource("SystemJunctions", host::SourceType::SystemJunctions);
        const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
        const int32_t meters = b.AddCostAttribute("Meters", host::Units::Meters, false);
        for (const double x : {0.0, 100.0, 200.0}) {
            b.AddJunction(x, 0.0);
        }
        // The two edges have different ratios, 10 meters a minute here and 2 on the next, so the
        // accumulated values cannot come from scaling the minutes by one factor.
        b.AddEdge(1, 2, {{minutes, 3.0, 3.0}, {meters, 30.0, 30.0}});
        b.AddEdge(2, 3, {{minutes, 5.0, 5.0}, {meters, 10.0, 10.0}});
        accumulate_ = {u"Meters"};
        ASSERT_NO_FATAL_FAILURE(SetUpNetwork(b.Build()));
        ASSERT_NO_FATAL_FAILURE(SetUpSolve(fromFacility, {5.0, 8.0}));
        ASSERT_EQ(solver_->put_SplitLinesAtBreaks(VARIANT_TRUE), S_OK);
        PlaceFacilities({1});
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        const ComPtr<ITable> lines = Class(u"SALines");
        const std::vector<LONG> f = Fields(
            lines.Get(), {u"FromCumul_Minutes", u"ToCumul_Minutes", u"FromCumul_Meters", u"ToCumul_Meters"});
        std::vector<std::vector<double>> rows;
        ForEachRow(lines.Get(), [&](IRow* row) {
            rows.push_back(
                {AsDouble(row, f[0]), AsDouble(row, f[1]), AsDouble(row, f[2]), AsDouble(row, f[3])});
        });
        std::sort(rows.begin(), rows.end());
        // The break at 5 lies 2 of 5 minutes into the second edge, so its meters are 30 + 10 * 2 /
        // 5 = 34. The costs are equal both ways, so the same rows hold for both travel directions.
        const std::vector<std::vector<double>> expected = {
            {0.0, 3.0, 0.0, 30.0}, {3.0, 5.0, 30.0, 34.0}, {5.0, 8.0, 34.0, 40.0}};
        // Fatal, because the loop below indexes both lists by the same position.
        ASSERT_EQ(rows.size(), expected.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            for (size_t k = 0; k < 4; ++k) {
                EXPECT_NEAR(rows[i][k], expected[i][k], 1e-6) << "piece " << i << " value " << k;
            }
        }
        accumulate_.clear();
    }
}

// The solve's statistics time the expansion apart: the algorithm time is the traversals', which the
// solve's writing does not hold.
TEST_F(ServiceAreaLinesTest, TheStatisticsTimeTheExpansion) {
    ASSERT_NO_FATAL_FAILURE(SetUpLines(0.0, true, {0.55}));
    PlaceFacilities({8, 29});
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    ULONG count = 0;
    double solve = 0.0, write = 0.0, algorithm = 0.0, other = 0.0;
    ASSERT_EQ(
        QueryAs<ITQSolverImpl>(solver_.Get())->GetSolveStatistics(&count, &solve, &write, &algorithm, &other),
        S_OK);
    // Durations vary from run to run, so the checks ask only that they are above zero.
    EXPECT_GT(count, 0u);
    EXPECT_GT(algorithm, 0.0);
    EXPECT_GT(write, 0.0);
}

}  // namespace
}  // namespace meridane::testing
