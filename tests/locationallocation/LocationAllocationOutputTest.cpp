// The output of whole location-allocation solves on the in-memory host: LALines, Facilities and DemandPoints
// recomputed from the chosen facilities with the Boost.Graph oracle's costs, the line limit of the registry,
// the summary and warning messages, a solve repeated after another problem type, failing cursors and field
// writes, and the statistics log against its golden file.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/geometry.h"
#include "platform/os/registry.h"

#include "locationallocation/LocationAllocationMetaheuristic.h"
#include "tests/locationallocation/LocationAllocationSolveFixture.h"
#include "tests/support/CapacitatedCoverageMilp.h"
#include "tests/support/CapacitatedCoverageOracle.h"
#include "tests/support/SharedDataFolder.h"
#include "tests/support/TempFolder.h"

namespace meridane::testing {
namespace {

// One row of a class: every field as text ("NULL" for null, numbers with 17 digits) and, for features, the
// shape's end points or "empty".
using RowText = std::map<std::string, std::string>;

// Turns a cell into text so that whole rows can be compared as strings. Seventeen significant
// digits round-trip a double, so two equal texts mean the same value and a digest compares results
// exactly, without a tolerance. A type that is not handled comes out as "vt" and its number, which
// makes a column of an unexpected type show up as a mismatch.
std::string Text(const VARIANT& value) {
    switch (value.vt) {
        case VT_NULL:
        case VT_EMPTY:
            return "NULL";
        case VT_BSTR:
            // The length is taken from the BSTR itself, so a null BSTR reads as an empty text,
            // which stays distinct from "NULL".
            return platform::text::ToUtf8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)));
        case VT_I4:
            return std::to_string(value.lVal);
        case VT_I2:
            return std::to_string(value.iVal);
        case VT_R8: {
            char text[40];
            std::snprintf(text, sizeof text, "%.17g", value.dblVal);
            return text;
        }
        default:
            return "vt" + std::to_string(value.vt);
    }
}

// Reads a number back from a cell's text. Null becomes NaN, and since a comparison with NaN is
// false, a null field fails the near() checks below instead of passing as zero.
double Number(const std::string& text) {
    return text == "NULL" ? std::nan("") : std::strtod(text.c_str(), nullptr);
}

// Six decimals with one space between them. ExpectOutputFollowsTheChosenFacilities formats its
// expected end points the same way and compares the strings, so the two formats must change
// together.
std::string PointText(IPoint* point) {
    double x = 0.0;
    double y = 0.0;
    EXPECT_EQ(point->get_X(&x), S_OK);
    EXPECT_EQ(point->get_Y(&y), S_OK);
    char text[80];
    std::snprintf(text, sizeof text, "%.6f %.6f", x, y);
    return text;
}

// A message's number (%2, or %1 of 1432) read back from its text.
std::optional<double> SummaryNumber(const std::vector<MessageRecord>& messages, const std::string& prefix) {
    // The first message that starts with the prefix decides. The prefix has to reach right up to
    // the number, because strtod starts where it ends and stops at the first character that does
    // not belong to a number.
    for (const MessageRecord& m : messages) {
        const std::string text = platform::text::ToUtf8(m.text);
        if (text.rfind(prefix, 0) == 0) {
            // Summaries are expected with type 0; the warnings are looked up with their own type
            // in WarningsAboutTheSolution.
            EXPECT_EQ(m.type, 0) << text;
            return std::strtod(text.c_str() + prefix.size(), nullptr);
        }
    }
    // No value rather than zero, so that callers can tell a message that was not written from a
    // sum of 0.
    return std::nullopt;
}

// What a test placed, as parallel vectors: weights goes with demand, required with facilities.
// Index i stands for the row with object id i + 1, an assumption the checks below rely on, so the
// spots must be placed in vector order into empty classes. In a Spot, true goes with a junction
// and false with an edge and a position along it. Apply fills required.
struct Layout {
    std::vector<Spot> facilities;
    std::vector<Spot> demand;
    std::vector<double> weights;
    std::vector<bool> required;
};

// Fixture of the output tests. PlaceGrid opens a seeded grid and places a Layout on it, the test
// sets the solver's properties and solves, and the result is then judged in one of two ways:
// against values recomputed from the oracle (ExpectOutputFollowsTheChosenFacilities), or against
// another solve through the exact text of OutputDigest. Both read the classes through Rows.
class LocationAllocationOutputTest : public LocationAllocationSolveTest {
protected:
    // Every row of the class by object id.
    std::map<LONG, RowText> Rows(std::u16string_view className) const {
        const ComPtr<ITable> table = Class(className);
        ComPtr<IFields> fields;
        EXPECT_EQ(table->get_Fields(fields.GetAddressOf()), S_OK);
        LONG count = 0;
        EXPECT_EQ(fields->get_FieldCount(&count), S_OK);
        // The names are collected once, in field order, so that names[i] belongs to get_Value(i)
        // in the row loop below.
        std::vector<std::string> names;
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IField> field;
            HxCore::BString name;
            EXPECT_EQ(fields->get_Field(i, field.GetAddressOf()), S_OK);
            EXPECT_EQ(field->get_Name(&name), S_OK);
            names.push_back(platform::text::ToUtf8(name.View()));
        }
        std::map<LONG, RowText> rows;
        ComPtr<ICursor> cursor;
        EXPECT_EQ(table->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        ComPtr<IRow> row;
        // ReleaseAndGetAddressOf lets go of the previous row before the next one is stored. The
        // loop ends at the first answer other than S_OK or at a null row.
        while (cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row) {
            LONG oid = 0;
            EXPECT_EQ(row->get_OID(&oid), S_OK);
            RowText text;
            for (LONG i = 0; i < count; ++i) {
                HxCore::Variant value;
                // The shape is not a cell with a text of its own; it is read through IFeature
                // below.
                if (names[i] == "Shape") {
                    continue;
                }
                EXPECT_EQ(row->get_Value(i, &value), S_OK);
                text[names[i]] = Text(value);
            }
            // A row without IFeature, or with a shape that is neither empty nor a polyline, gets
            // no "Shape" entry at all. A polyline is reduced to its two end points, which is what
            // the line checks compare.
            ComPtr<IFeature> feature;
            ComPtr<IGeometry> shape;
            if (SUCCEEDED(row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf()))) &&
                SUCCEEDED(feature->get_Shape(shape.GetAddressOf())) && shape) {
                // Starts as true, so a shape whose emptiness could not be read is recorded as
                // "empty" besides the failed expectation.
                VARIANT_BOOL empty = VARIANT_TRUE;
                EXPECT_EQ(shape->get_IsEmpty(&empty), S_OK);
                ComPtr<IPolyline> line;
                if (empty != VARIANT_FALSE) {
                    text["Shape"] = "empty";
                } else if (SUCCEEDED(shape->QueryInterface(IID_PPV_ARGS(line.GetAddressOf())))) {
                    ComPtr<IPoint> from;
                    ComPtr<IPoint> to;
                    EXPECT_EQ(line->get_FromPoint(from.GetAddressOf()), S_OK);
                    EXPECT_EQ(line->get_ToPoint(to.GetAddressOf()), S_OK);
                    text["Shape"] = PointText(from.Get()) + " -> " + PointText(to.Get());
                }
            }
            rows[oid] = text;
        }
        return rows;
    }

    // The result fields of the three classes, as one comparable text.
    std::string OutputDigest() const {
        std::ostringstream out;
        // Result fields only, so the input columns do not enter the comparison. The names are
        // those of the Minutes impedance; on another impedance the totals would print as "-". The
        // map orders the classes by name, DemandPoints first and LALines last, and Rows orders the
        // rows by object id, which keeps the digest independent of cursor order.
        const std::map<std::u16string_view, std::vector<std::string>> fields = {
            {u"LALines",
             {"Name", "FacilityID", "DemandID", "Weight", "Total_Minutes", "TotalWeighted_Minutes", "Shape"}},
            {u"Facilities",
             {"FacilityType", "DemandCount", "DemandWeight", "Total_Minutes", "TotalWeighted_Minutes"}},
            {u"DemandPoints", {"FacilityID", "AllocatedWeight"}}};
        for (const auto& [name, names] : fields) {
            for (const auto& [oid, row] : Rows(name)) {
                // One text line per row, starting with the class name.
                // MaximumLineCountWritesAllLinesOrNone relies on that start to strip the LALines
                // rows from a digest.
                out << platform::text::ToUtf8(name) << " " << oid;
                for (const std::string& field : names) {
                    const auto at = row.find(field);
                    // A field the row does not have prints "-", apart from "NULL" for a field that
                    // is there without a value.
                    out << " " << (at == row.end() ? "-" : at->second);
                }
                out << "\n";
            }
        }
        return out.str();
    }

    // n facilities on distinct junctions and m demand points along random edges of a seeded grid, weights 1
    // to 5, the first facility required when asked.
    Layout PlaceGrid(uint32_t seed, int32_t n, int32_t m, bool withRequired) {
        host::GridOptions options;
        options.asymmetry = 0.3;
        std::unique_ptr<host::testing::ContextFixture> grid;
        EXPECT_EQ(host::testing::ContextFixture::CreateOnGrid(
                      {.rows = 6, .cols = 6, .spacing = 100.0, .seed = seed}, options, u"Grid", &grid),
                  S_OK);
        Open(std::move(grid), u"Minutes");
        Layout layout;
        // Facilities, then an edge and a weight for each demand point, are drawn from this one
        // generator in a fixed order. The same arguments therefore give the same layout again,
        // which ASolveAfterAnotherProblemTypeEqualsAFreshOne depends on. An extra draw anywhere
        // shifts everything after it.
        std::mt19937 random(seed);
        std::uniform_int_distribution<int32_t> edge(1, Model().EdgeCount());
        std::set<int32_t> junctions;
        // Draws edges until n different start junctions are found; a junction drawn again is
        // dropped. n must not exceed the number of junctions at which an edge starts, or the loop
        // does not end.
        while (static_cast<int32_t>(layout.facilities.size()) < n) {
            const int32_t junction = Model().EdgeAt(edge(random)).fromJunction;
            if (junctions.insert(junction).second) {
                layout.facilities.push_back({true, junction});
            }
        }
        for (int32_t j = 0; j < m; ++j) {
            layout.demand.push_back({false, edge(random), 0.4});
            // Whole weights from 1 to 5: a draw of 13 gives 1 + 13 % 5 = 4. Sums of such weights
            // are exact in a double.
            layout.weights.push_back(1.0 + static_cast<double>(random() % 5));
        }
        Apply(layout, withRequired);
        return layout;
    }

    // Writes the layout into the classes and records in it which facilities are required. The
    // flags are reset first, so the layout describes just this placement. With withRequired the
    // layout needs at least one facility, since the first one is marked.
    void Apply(Layout& layout, bool withRequired) {
        const std::vector<LONG> facilityOids = Place(u"Facilities", layout.facilities);
        const std::vector<LONG> demandOids = Place(u"DemandPoints", layout.demand);
        layout.required.assign(layout.facilities.size(), false);
        if (withRequired) {
            layout.required[0] = true;
            // FacilityType is input and output at once: 1 placed here means required, and the
            // checks expect the solve to leave it at 1 and to write 3 or 0 for the others.
            SetValue(u"Facilities", facilityOids[0], u"FacilityType", HxCore::Variant(1));
        }
        for (size_t j = 0; j < layout.demand.size(); ++j) {
            SetValue(u"DemandPoints", demandOids[j], u"Weight", HxCore::Variant(layout.weights[j]));
        }
    }

    // The facilities and demand points as the three classes must show them, recomputed from the chosen
    // facilities and the oracle's costs.
    void ExpectOutputFollowsTheChosenFacilities(const Layout& layout,
                                                LONG type,
                                                bool toFacility,
                                                double cutoff) {
        // The oracle's matrix is indexed by origin first, so its layout flips with the travel
        // direction: towards the facilities the demand points are the rows. The cost lambda hides
        // this and takes facility, then demand point, in both cases.
        const std::vector<std::vector<double>> costs =
            OracleCosts(layout.facilities, layout.demand, toFacility);
        const auto cost = [&](size_t i, size_t j) {
            return toFacility ? costs[j][i] : costs[i][j];
        };
        const TQLocationAllocationSolver& s = *Solver();
        // The total columns carry the name of the impedance: Total_Minutes on the grids,
        // Total_Weight on the road networks.
        const std::string total = "Total_" + platform::text::ToUtf8(impedance_);
        const std::string weightedTotal = "TotalWeighted_" + platform::text::ToUtf8(impedance_);
        std::set<size_t> chosen;
        // The solver names its choice by positions in its own facility list, not by object id. The
        // object id found at that position, less one, is the index in the layout: object id 5 is
        // layout.facilities[4].
        for (const uint32_t position : s.ChosenFacilities()) {
            chosen.insert(static_cast<size_t>(s.MatrixFacilities()[position].objectId - 1));
        }
        // A fatal failure leaves only this helper, not the test, which is why callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_FALSE(chosen.empty());
        // Keyed by demand point instead of by the line's own object id, so that the loop below can
        // look up the line of each demand point directly.
        const std::map<LONG, RowText> lines = [&] {
            std::map<LONG, RowText> byDemand;
            for (const auto& [oid, row] : Rows(u"LALines")) {
                byDemand[std::stol(row.at("DemandID"))] = row;
            }
            return byDemand;
        }();
        const std::map<LONG, RowText> demandRows = Rows(u"DemandPoints");
        const std::map<LONG, RowText> facilityRows = Rows(u"Facilities");
        std::vector<int32_t> count(layout.facilities.size(), 0);
        std::vector<double> weightOf(layout.facilities.size(), 0.0);
        std::vector<double> totalOf(layout.facilities.size(), 0.0);
        std::vector<double> weightedOf(layout.facilities.size(), 0.0);
        double allocated = 0.0;
        double weighted = 0.0;
        double unallocated = 0.0;
        // Relative to the expected value above 1 and absolute below it: for 500 the tolerance is
        // 5e-7, for 0.2 it is 1e-9. A NaN on either side answers false.
        const auto near = [](double a, double b) {
            return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b));
        };
        for (size_t j = 0; j < layout.demand.size(); ++j) {
            SCOPED_TRACE(::testing::Message() << "demand point " << j + 1);
            // A negative oracle cost means there is no route and is skipped. If no chosen facility
            // reaches the point, nearest stays at DBL_MAX.
            double nearest = DBL_MAX;
            for (const size_t i : chosen) {
                if (cost(i, j) >= 0.0) {
                    nearest = std::min(nearest, cost(i, j));
                }
            }
            // The cutoff itself still counts as served. The tests take it from the oracle's own
            // costs, so a pair lying exactly on it is a case that does occur.
            const bool served = nearest <= cutoff;
            const RowText& row = demandRows.at(static_cast<LONG>(j + 1));
            if (!served) {
                // A point out of reach gives its full weight to the unallocated sum, must have no
                // line and a null FacilityID, and adds nothing to any facility.
                unallocated += layout.weights[j];
                EXPECT_EQ(lines.count(static_cast<LONG>(j + 1)), 0u);
                EXPECT_EQ(row.at("FacilityID"), "NULL");
                continue;
            }
            ASSERT_EQ(lines.count(static_cast<LONG>(j + 1)), 1u);
            const RowText& line = lines.at(static_cast<LONG>(j + 1));
            const size_t i = static_cast<size_t>(std::stol(line.at("FacilityID")) - 1);
            ASSERT_TRUE(chosen.count(i)) << i + 1;
            const double c = cost(i, j);
            // Every type but coverage allocates to the nearest chosen facility.
            if (type == zantTQLAPTMaximizeCoverage || type == zantTQLAPTMaximizeCoverageMinimizeFacilities) {
                // For the two coverage types it is enough that the facility is a chosen one within
                // the cutoff; it need not be the nearest.
                EXPECT_LE(c, cutoff);
            } else {
                EXPECT_TRUE(near(c, nearest)) << c << " vs " << nearest;
            }
            // Attendance loses weight linearly with cost, from the full weight at cost 0 to
            // nothing at the cutoff. With weight 4, cutoff 10 and cost 2.5 the allocated weight is
            // (1 - 0.25) * 4 = 3. A zero cutoff, which would divide by zero, and a missing one
            // leave the weight whole, as for the other types.
            const double w = type == zantTQLAPTMaximizeAttendance && cutoff > 0.0 && cutoff < DBL_MAX
                                 ? (1.0 - c / cutoff) * layout.weights[j]
                                 : layout.weights[j];
            const std::string f = "F" + std::to_string(i + 1);
            const std::string d = "D" + std::to_string(j + 1);
            EXPECT_EQ(line.at("Name"), toFacility ? d + " - " + f : f + " - " + d);
            EXPECT_TRUE(near(Number(line.at("Weight")), w));
            EXPECT_TRUE(near(Number(line.at(total)), c)) << line.at(total) << " " << c;
            // The weighted total uses the weight after the attendance reduction, not the one
            // placed: in the example of cost 2.5 and weight 3 it is 7.5.
            EXPECT_TRUE(near(Number(line.at(weightedTotal)), c * w));
            const auto [fx, fy] = Where(layout.facilities[i]);
            const auto [dx, dy] = Where(layout.demand[j]);
            char ends[200];
            // The line runs in the direction of travel, so its ends swap together with the name.
            // The text must equal what Rows builds from PointText, down to the " -> ".
            std::snprintf(ends, sizeof ends, "%.6f %.6f -> %.6f %.6f", toFacility ? dx : fx,
                          toFacility ? dy : fy, toFacility ? fx : dx, toFacility ? fy : dy);
            EXPECT_EQ(line.at("Shape"), ends);
            EXPECT_EQ(row.at("FacilityID"), std::to_string(i + 1));
            EXPECT_TRUE(near(Number(row.at("AllocatedWeight")), w));
            // The facility's expected sums grow from the recomputed values, not from the line's
            // fields, so the Facilities rows are checked independently of LALines.
            ++count[i];
            weightOf[i] += w;
            totalOf[i] += c;
            weightedOf[i] += c * w;
            allocated += w;
            weighted += c * w;
        }
        int32_t chosenCount = 0;
        for (size_t i = 0; i < layout.facilities.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "facility " << i + 1);
            const RowText& row = facilityRows.at(static_cast<LONG>(i + 1));
            // Required wins over everything: such a facility keeps 1 whether it serves anyone or
            // not. Another facility becomes 3 only if it got demand; one that was chosen but
            // serves nobody is expected as 0.
            const int32_t expectedType = layout.required[i] ? 1 : count[i] > 0 ? 3 : 0;
            // Only facilities of type 3 enter the count that the summary message reports. With one
            // required facility and two others serving, the message must say 2.
            chosenCount += expectedType == 3 ? 1 : 0;
            EXPECT_EQ(row.at("FacilityType"), std::to_string(expectedType));
            EXPECT_EQ(row.at("DemandCount"), std::to_string(count[i]));
            EXPECT_TRUE(near(Number(row.at("DemandWeight")), weightOf[i]));
            EXPECT_TRUE(near(Number(row.at(total)), totalOf[i]));
            EXPECT_TRUE(near(Number(row.at(weightedTotal)), weightedOf[i]));
        }
        const std::vector<MessageRecord> messages = Messages();
        const auto sum = [&](const char* prefix) {
            return SummaryNumber(messages, prefix);
        };
        ASSERT_TRUE(sum("Sum of allocated weight in \"DemandPoints\": "));
        // Both sums are read back from message text and compared to one part in a million; a sum
        // of 60 may be off by 6e-5.
        EXPECT_NEAR(*sum("Sum of allocated weight in \"DemandPoints\": "), allocated, 1e-6 * allocated);
        EXPECT_NEAR(*sum("Sum of allocated weighted impedance in \"DemandPoints\": "), weighted,
                    1e-6 * weighted);
        const auto rest = sum("Sum of valid unallocated weight in \"DemandPoints\": ");
        // Checked in both directions: attendance must not write the unallocated sum, and the other
        // types must.
        EXPECT_EQ(rest.has_value(), type != zantTQLAPTMaximizeAttendance);
        if (rest) {
            EXPECT_NEAR(*rest, unallocated, 1e-9);
        }
        const auto chosenMessage = sum("Number of chosen facilities in solution: ");
        // Likewise, the number of chosen facilities is reported for the one type that determines
        // that number itself, and for no other.
        EXPECT_EQ(chosenMessage.has_value(), type == zantTQLAPTMaximizeCoverageMinimizeFacilities);
        if (chosenMessage) {
            EXPECT_EQ(*chosenMessage, chosenCount);
        }
    }

    // The cost below which the share of the oracle's costs lies.
    double CostPercentile(const Layout& layout, double share) const {
        // Collects the costs of the reachable pairs, measured from facility to demand point
        // whatever direction the test solves in. At least one pair must be reachable, since the
        // index is computed from size() - 1.
        std::vector<double> all;
        for (const auto& row : OracleCosts(layout.facilities, layout.demand, false)) {
            for (const double c : row) {
                if (c >= 0.0) {
                    all.push_back(c);
                }
            }
        }
        std::sort(all.begin(), all.end());
        // The index is cut down to a whole number: 7 facilities and 24 demand points give up to
        // 168 costs, and a share of 0.3 then picks index 50 (0.3 * 167 = 50.1). The result is one
        // of the costs itself, not a value between two of them.
        return all[static_cast<size_t>(share * static_cast<double>(all.size() - 1))];
    }
};

// Types 0 to 3 in both directions on seeded grids: every line, facility and demand point as recomputed from
// the chosen facilities with the oracle's costs, and the summaries of the type.
TEST_F(LocationAllocationOutputTest, TheThreeClassesFollowTheChosenFacilitiesAndTheOracle) {
    struct Case {
        LONG type;
        bool toFacility;
        bool withRequired;
        double cutoffShare;  // 0: no cutoff
        uint32_t seed;
    };

    // Each type runs once in either direction, and once with and once without a required facility.
    // The first case alone has no cutoff.
    const std::vector<Case> cases = {
        {zantTQLAPTMinimizeWeightedImpedance, false, true, 0.0, 61},
        {zantTQLAPTMinimizeWeightedImpedance, true, false, 0.3, 62},
        {zantTQLAPTMaximizeCoverage, false, false, 0.25, 63},
        {zantTQLAPTMaximizeCoverage, true, true, 0.2, 64},
        {zantTQLAPTMaximizeCoverageMinimizeFacilities, false, false, 0.3, 65},
        {zantTQLAPTMaximizeCoverageMinimizeFacilities, true, true, 0.15, 66},
        {zantTQLAPTMaximizeAttendance, false, false, 0.4, 67},
        {zantTQLAPTMaximizeAttendance, true, true, 0.3, 68},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << c.type << " towards " << c.toFacility << " seed " << c.seed);
        // A fresh solver for each case, so that a cutoff or problem type set by an earlier case
        // does not carry over; the first case in particular needs the cutoff unset.
        solver_ = NewLocationAllocationSolver();
        const Layout layout = PlaceGrid(c.seed, 7, 24, c.withRequired);
        ASSERT_EQ(solver_->put_ProblemType(c.type), S_OK);
        ASSERT_EQ(solver_->put_TravelDirection(c.toFacility ? 1 : 0), S_OK);
        ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(3), S_OK);
        // DBL_MAX stands for no cutoff in the checks. It is never handed to the solver, whose
        // DefaultCutoff is simply left alone then.
        const double cutoff = c.cutoffShare > 0.0 ? CostPercentile(layout, c.cutoffShare) : DBL_MAX;
        if (cutoff < DBL_MAX) {
            ASSERT_EQ(solver_->put_DefaultCutoff(HxCore::Variant(cutoff)), S_OK);
        }
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        ASSERT_NO_FATAL_FAILURE(ExpectOutputFollowsTheChosenFacilities(layout, c.type, c.toFacility, cutoff));
    }
}

// Capacitated coverage solves on seeded grids: the allocation read back from LALines, checked from the
// oracle's costs, the capacities and the weights alone (each allocated demand point in one chosen facility
// within its cutoff, no facility over capacity), the Facilities and DemandPoints totals and the summaries
// equal to its sums, and its covered weight and cost never better than the single-source optimum.
TEST_F(LocationAllocationOutputTest, CapacitatedCoverageWritesASoundAllocationNoBetterThanTheOptimum) {
    struct Case {
        bool toFacility;
        bool withRequired;
        int32_t p;
        double cutoffShare;
        uint32_t seed;
    };

    const std::vector<Case> cases = {
        {false, false, 3, 0.4, 81},  // capacities bind
        {true, true, 3, 0.3, 82},    // a required facility, towards the facilities
        {false, false, 1, 0.5, 83},  // one facility: every one tried
        {false, true, 7, 0.3, 84},   // every facility chosen
        {true, false, 4, 0.25, 85},
    };
    constexpr int32_t kFacilities = 7;
    constexpr int32_t kDemand = 24;
    // Marks a pair without a usable route in the instance. Any negative value sets it apart from
    // real costs, which start at 0.
    constexpr double kOutOfReach = -1.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " p " << c.p);
        solver_ = NewLocationAllocationSolver();
        Layout layout = PlaceGrid(c.seed, kFacilities, kDemand, c.withRequired);
        // A generator of its own, started again from the seed, so the capacities do not depend on
        // how many draws PlaceGrid needed for its facilities.
        std::mt19937 random(c.seed);
        std::vector<double> capacities;
        for (int32_t i = 0; i < kFacilities; ++i) {
            // Capacities are whole numbers from 4 to 15: a draw of 26 gives 4 + 26 % 12 = 6. A
            // facility with capacity 4 cannot take a point of weight 5, and three facilities
            // together hold at most 45.
            capacities.push_back(static_cast<double>(4 + random() % 12));
            SetValue(u"Facilities", i + 1, u"Capacity", HxCore::Variant(capacities.back()));
        }
        ASSERT_EQ(solver_->put_ProblemType(zantTQLAPTMaximizeCapacitatedCoverage), S_OK);
        ASSERT_EQ(solver_->put_TravelDirection(c.toFacility ? 1 : 0), S_OK);
        ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(c.p), S_OK);
        const double cutoff = CostPercentile(layout, c.cutoffShare);
        ASSERT_EQ(solver_->put_DefaultCutoff(HxCore::Variant(cutoff)), S_OK);
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);

        // The instance from the oracle's costs: a pair beyond the cutoff is out of reach.
        const std::vector<std::vector<double>> costs =
            OracleCosts(layout.facilities, layout.demand, c.toFacility);
        CapacitatedInstance instance;
        instance.facilities = kFacilities;
        instance.demands = kDemand;
        instance.defaultCost = kOutOfReach;
        instance.weights = layout.weights;
        instance.capacities = capacities;
        // The cells are stored facility by facility: the pair of facility 2 and demand point 5,
        // counted from 0, is cell 2 * 24 + 5 = 53. The inner loop must stay the one over the
        // demand points.
        for (int32_t i = 0; i < kFacilities; ++i) {
            instance.required.push_back(layout.required[i] ? 1 : 0);
            for (int32_t j = 0; j < kDemand; ++j) {
                const double cost = c.toFacility ? costs[j][i] : costs[i][j];
                instance.cells.push_back(cost >= 0.0 && cost <= cutoff ? cost : kOutOfReach);
            }
        }

        // The allocation as written, facility and demand point by object id (1-based, in placing order).
        const TQLocationAllocationSolver& s = *Solver();
        // The state handed to the checker. The chosen flags come from the solver, everything else
        // from the written lines. A cost of -1 and an unset mark stand for a demand point without
        // a line.
        CapacitatedStateView view;
        view.facilities.resize(kFacilities);
        view.allocatedCost.assign(kDemand, -1.0);
        view.marked.assign(kDemand, false);
        for (const uint32_t position : s.ChosenFacilities()) {
            view.facilities[static_cast<size_t>(s.MatrixFacilities()[position].objectId - 1)].chosen = true;
        }
        std::vector<int32_t> facilityOf(kDemand, -1);
        const std::string total = "Total_Minutes";
        const std::string weightedTotal = "TotalWeighted_Minutes";
        const auto near = [](double a, double b) {
            return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b));
        };
        for (const auto& [oid, line] : Rows(u"LALines")) {
            const int32_t i = std::stoi(line.at("FacilityID")) - 1;
            const int32_t j = std::stoi(line.at("DemandID")) - 1;
            // Checked before i and j are used as indices. The next assertion makes sure a demand
            // point has a single line, so its weight is not split between facilities.
            ASSERT_TRUE(i >= 0 && i < kFacilities && j >= 0 && j < kDemand) << oid;
            ASSERT_EQ(facilityOf[static_cast<size_t>(j)], -1) << "demand point " << j + 1 << " twice";
            facilityOf[static_cast<size_t>(j)] = i;
            CapacitatedFacilityView& f = view.facilities[static_cast<size_t>(i)];
            f.allocated.push_back(static_cast<uint32_t>(j));
            // used adds up weights and is what counts against the capacity; cost adds up weighted
            // costs, while allocatedCost below keeps the plain cost of the one pair.
            f.used += Number(line.at("Weight"));
            f.cost += Number(line.at(weightedTotal));
            view.allocatedCost[static_cast<size_t>(j)] = Number(line.at(total));
            view.marked[static_cast<size_t>(j)] = true;
            ++view.allocatedCount;
            // The line must carry the demand point's whole weight, so a partial allocation fails
            // here even if the capacity is kept.
            EXPECT_TRUE(near(Number(line.at("Weight")), layout.weights[static_cast<size_t>(j)]));
            EXPECT_TRUE(near(Number(line.at(weightedTotal)),
                             Number(line.at(total)) * layout.weights[static_cast<size_t>(j)]));
        }
        // The lines arrive in the order of their object ids, which need not be that of the demand
        // points; the checker gets each facility's list in ascending order.
        for (CapacitatedFacilityView& f : view.facilities) {
            std::sort(f.allocated.begin(), f.allocated.end());
        }
        // The line costs are the oracle's to 1e-9; the checker compares them with that tolerance.
        EXPECT_EQ(CheckCapacitatedState(instance, view, c.p, 1e-6), "");

        // Values the written allocation from the instance alone, giving covered weight and cost.
        // The solver's objective for this type is expected to equal the cost, not the covered
        // weight.
        const CoverageOptimum value = AllocationValue(instance, facilityOf);
        EXPECT_NEAR(s.Objective(), value.cost, 1e-6 * std::max(1.0, value.cost));
        CoverageOptimum optimum;
        ASSERT_TRUE(SolveCapacitatedMilp(instance, c.p, &optimum));
        // The exact optimum is only a bound: the solve may cover less, but covering more would
        // mean a broken rule somewhere.
        EXPECT_LE(value.covered, optimum.covered + 1e-9);
        // Coverage comes first and cost second, so costs are compared only at equal coverage.
        // Covering 40 at a lower cost than the optimum's 42 is fine; covering the same 42 at a
        // lower cost is not.
        if (std::abs(value.covered - optimum.covered) <= 1e-9) {
            EXPECT_GE(value.cost, optimum.cost - 1e-6 * std::max(1.0, optimum.cost));
        }
        // An empty allocation would satisfy the bounds above, so some covered weight is demanded.
        EXPECT_GT(value.covered, 0.0);

        // Facilities and DemandPoints carry the same allocation.
        const std::map<LONG, RowText> facilityRows = Rows(u"Facilities");
        for (int32_t i = 0; i < kFacilities; ++i) {
            SCOPED_TRACE(::testing::Message() << "facility " << i + 1);
            const CapacitatedFacilityView& f = view.facilities[static_cast<size_t>(i)];
            const RowText& row = facilityRows.at(i + 1);
            // The same rule as for the other types: required stays 1, serving gives 3, and chosen
            // without demand gives 0.
            const int32_t expectedType = layout.required[static_cast<size_t>(i)] ? 1
                                         : f.allocated.empty()                   ? 0
                                                                                 : 3;
            EXPECT_EQ(row.at("FacilityType"), std::to_string(expectedType));
            EXPECT_EQ(row.at("DemandCount"), std::to_string(f.allocated.size()));
            EXPECT_TRUE(near(Number(row.at("DemandWeight")), f.used));
            EXPECT_TRUE(near(Number(row.at(weightedTotal)), f.cost));
        }
        double unallocated = 0.0;
        const std::map<LONG, RowText> demandRows = Rows(u"DemandPoints");
        for (int32_t j = 0; j < kDemand; ++j) {
            const RowText& row = demandRows.at(j + 1);
            const int32_t i = facilityOf[static_cast<size_t>(j)];
            EXPECT_EQ(row.at("FacilityID"), i < 0 ? "NULL" : std::to_string(i + 1))
                << "demand point " << j + 1;
            // Points beyond the cutoff and points that found no room in a facility count alike:
            // both have a null FacilityID and add their full weight to the unallocated sum.
            unallocated += i < 0 ? layout.weights[static_cast<size_t>(j)] : 0.0;
        }
        const std::vector<MessageRecord> messages = Messages();
        const auto allocated = SummaryNumber(messages, "Sum of allocated weight in \"DemandPoints\": ");
        ASSERT_TRUE(allocated);
        EXPECT_NEAR(*allocated, value.covered, 1e-6 * value.covered);
        const auto rest = SummaryNumber(messages, "Sum of valid unallocated weight in \"DemandPoints\": ");
        ASSERT_TRUE(rest);
        EXPECT_NEAR(*rest, unallocated, 1e-9);
    }
}

// The same on the Monaco and porto road networks, the impedance named "Weight": every line's cost is the
// oracle's from its demand point's nearest chosen facility.
TEST_F(LocationAllocationOutputTest, OnRoadNetworksTheLinesFollowTheNearestChosenFacility) {
    // Monaco is the project's sample; porto comes with the shared data.
    for (const std::filesystem::path& roadsFolder :
         {kData / "roads" / "monaco", testsupport::SharedDataFolder() / "roads" / "porto"}) {
        SCOPED_TRACE(roadsFolder.string());
        solver_ = NewLocationAllocationSolver();
        std::unique_ptr<host::testing::ContextFixture> roads;
        // Two copies, because replace_extension changes the path it is called on. From the one
        // base name come the graph file (.gr) and the coordinate file (.co).
        std::filesystem::path graph = roadsFolder;
        std::filesystem::path coordinates = roadsFolder;
        ASSERT_EQ(host::testing::ContextFixture::CreateOnDimacs(
                      graph.replace_extension(".gr"), coordinates.replace_extension(".co"), u"LA", &roads),
                  S_OK);
        ASSERT_NO_FATAL_FAILURE(Open(std::move(roads), u"Weight"));
        ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(2), S_OK);
        Layout layout;
        // The ids are fixed and used for both networks, so each must have at least the junctions
        // and edges named here. The entries marked false lie part of the way along an edge, the
        // rest on junctions.
        layout.facilities = {{true, 1}, {true, 721}, {false, 300, 0.5}, {true, 2164}};
        layout.demand = {{true, 100}, {false, 1200, 0.3}, {true, 1000}, {true, 1500}, {false, 2500, 0.6}};
        layout.weights = {1, 2, 3, 4, 5};
        Apply(layout, false);
        // Neither problem type, direction nor cutoff is set. The check below therefore also pins
        // the defaults: weighted impedance, from facility to demand point, without a cutoff.
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        ASSERT_NO_FATAL_FAILURE(ExpectOutputFollowsTheChosenFacilities(
            layout, zantTQLAPTMinimizeWeightedImpedance, false, DBL_MAX));
    }
}

// The line limit is decided once for the whole list: at exactly the count every line is written, one below
// none, and the facilities, demand points and sums do not change.
TEST_F(LocationAllocationOutputTest, MaximumLineCountWritesAllLinesOrNone) {
    const Layout layout = PlaceGrid(71, 6, 15, false);
    ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(2), S_OK);
    ASSERT_EQ(Solve(), S_OK);
    const int32_t count = Solver()->AllocationList().count();
    // Without a cutoff each of the 15 demand points gets a line. The limits tried below are
    // derived from this count.
    ASSERT_EQ(count, 15);
    const std::string full = OutputDigest();
    const auto withoutLines = [](const std::string& digest) {
        std::istringstream in(digest);
        std::string out;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("LALines", 0) != 0) {
                out += line + "\n";
            }
        }
        return out;
    };
    // Taken after the solve without a limit; both limited solves must repeat these messages
    // exactly.
    const std::vector<MessageRecord> messages = Messages();
    for (const int32_t limit : {count, count - 1}) {
        SCOPED_TRACE(limit);
        // Lives for one pass of the loop, so the two limits do not overlap and the registry is
        // restored even when an assertion leaves the test.
        const platform::registry::ScopedValue maximum(HKEY_CURRENT_USER, kLASolverKey, u"MaximumLineCount",
                                                      limit);
        ASSERT_EQ(Solve(), S_OK);
        // A limit of 15 writes 15 lines and a limit of 14 writes none, rather than the first 14.
        EXPECT_EQ(Rows(u"LALines").size(), limit == count ? 15u : 0u);
        // At the limit the whole digest must match. Below it the LALines rows are taken out on
        // both sides, which leaves the facilities and demand points to be compared.
        EXPECT_EQ(limit == count ? OutputDigest() : withoutLines(OutputDigest()),
                  limit == count ? full : withoutLines(full));
        EXPECT_EQ(Messages(), messages);
    }
}

// 1388 counts the facilities that serve or are required; 1421 names the demand left
// beyond every cutoff, whose weight counts as unallocated.
TEST_F(LocationAllocationOutputTest, WarningsAboutTheSolution) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())->put_IgnoreInvalidLocations(VARIANT_TRUE), S_OK);
    // Four facilities; both demand points on the first facility's junction.
    Place(u"Facilities", {{true, 1}, {true, 20}, {true, 30}, {true, 36}});
    Place(u"DemandPoints", {{true, 1}, {true, 1}});
    ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(3), S_OK);
    // The message with its number left open; the 3 inside it is the number of facilities to locate
    // set above.
    const std::u16string only =
        u"Only %1 Facilities are present in the solution set.  Locating 3 Facilities will "
        u"not result in a better solution because some Facilities have locations that are "
        u"redundant.";
    // Asks for the messages anew on each call, so it sees those of the latest solve, and compares
    // the whole text, not a prefix.
    const auto find = [&](const std::u16string& text) {
        for (const MessageRecord& m : Messages()) {
            if (m.text == text) {
                return std::optional<MessageRecord>(m);
            }
        }
        return std::optional<MessageRecord>();
    };
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    std::u16string one = only;
    // Both demand points lie on the junction of the first facility, so that one serves them both
    // and the others serve nobody: 1 facility.
    one.replace(one.find(u"%1"), 2, u"1");
    ASSERT_TRUE(find(one)) << ::testing::PrintToString(Messages());
    EXPECT_EQ(find(one)->type, kWarning);
    EXPECT_EQ(find(one)->code, 0);
    // A required facility that serves nobody counts.
    SetValue(u"Facilities", 4, u"FacilityType", HxCore::Variant(1));
    // The fourth facility is now required and still serves nobody. Together with the one that
    // serves, the message must count 2.
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    std::u16string two = only;
    two.replace(two.find(u"%1"), 2, u"2");
    EXPECT_TRUE(find(two)) << ::testing::PrintToString(Messages());

    // Fewest facilities with a demand point beyond every facility's cutoff.
    solver_ = NewLocationAllocationSolver();
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    Place(u"Facilities", {{true, 1}, {true, 2}});
    Place(u"DemandPoints", {{true, 1}, {true, 35}});
    SetValue(u"DemandPoints", 2, u"Weight", HxCore::Variant(4.0));
    ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())->put_IgnoreInvalidLocations(VARIANT_TRUE), S_OK);
    ASSERT_EQ(solver_->put_ProblemType(zantTQLAPTMaximizeCoverageMinimizeFacilities), S_OK);
    // The first demand point shares its junction with a facility and costs nothing to reach, while
    // the second is out of reach of both facilities at this cutoff.
    ASSERT_EQ(solver_->put_DefaultCutoff(HxCore::Variant(0.5)), S_OK);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const auto excluded = find(
        u"Some entries in \"DemandPoints\" were excluded from the problem because no "
        u"entries in \"Facilities\" were within the specified cutoff.");
    ASSERT_TRUE(excluded) << ::testing::PrintToString(Messages());
    EXPECT_EQ(excluded->type, kWarning);
    EXPECT_EQ(excluded->code, 1);
    // The weight of 4 set on the second demand point is exactly what remains unallocated, and one
    // facility is enough for the first.
    EXPECT_EQ(SummaryNumber(Messages(), "Sum of valid unallocated weight in \"DemandPoints\": "), 4.0);
    EXPECT_EQ(SummaryNumber(Messages(), "Number of chosen facilities in solution: "), 1.0);
    EXPECT_EQ(Rows(u"DemandPoints").at(2).at("FacilityID"), "NULL");
}

// A solve on one object after a solve of another problem type writes what a fresh object writes.
TEST_F(LocationAllocationOutputTest, ASolveAfterAnotherProblemTypeEqualsAFreshOne) {
    const Layout layout = PlaceGrid(81, 6, 18, true);
    // Worked out once and used for both solvers, so the two runs get the identical cutoff.
    const double cutoff = CostPercentile(layout, 0.3);
    ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(3), S_OK);
    ASSERT_EQ(solver_->put_DefaultCutoff(HxCore::Variant(cutoff)), S_OK);
    ASSERT_EQ(solver_->put_ProblemType(zantTQLAPTMaximizeCoverageMinimizeFacilities), S_OK);
    ASSERT_EQ(Solve(), S_OK);
    // Only the type changes. The rows still hold what the first solve wrote, FacilityType 3
    // included, and none of that may influence the second solve.
    ASSERT_EQ(solver_->put_ProblemType(zantTQLAPTMaximizeAttendance), S_OK);
    ASSERT_EQ(Solve(), S_OK);
    // Captured before the solver and the grid are replaced below.
    const std::string repeated = OutputDigest();
    const std::vector<MessageRecord> messages = Messages();
    solver_ = NewLocationAllocationSolver();
    (void)PlaceGrid(81, 6, 18, true);
    // The grid has just been placed again from the same seed, so inputs and settings equal those
    // of the second solve above and the digests can be compared exactly.
    ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(3), S_OK);
    ASSERT_EQ(solver_->put_DefaultCutoff(HxCore::Variant(cutoff)), S_OK);
    ASSERT_EQ(solver_->put_ProblemType(zantTQLAPTMaximizeAttendance), S_OK);
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_EQ(OutputDigest(), repeated);
    EXPECT_EQ(Messages(), messages);
}

// A cursor, a field write or a row store of the output that fails fails the solve: a solve that answers
// S_OK has written every result (no row left with the values of an earlier solve).
TEST_F(LocationAllocationOutputTest, EveryFailingCursorOrWriteFailsTheSolve) {
    const Layout layout = PlaceGrid(91, 4, 6, false);
    ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(2), S_OK);
    ASSERT_EQ(Solve(), S_OK);
    // The output of a solve without failures. Each later solve that answers S_OK must reproduce it
    // exactly.
    const std::string reference = OutputDigest();
    for (const char* operation : {"ICursor.NextRow", "ICursor.UpdateRow", "IRowBuffer.put_Value",
                                  "ICursor.InsertRow", "ICursor.Flush"}) {
        SCOPED_TRACE(operation);
        uint64_t calls = 0;
        {
            // A first run counts how often a solve makes this call; the loop below then fails each
            // of these calls in turn. The block ends the hooks before anything else runs.
            const host::testing::ScopedHooks hooks;
            ASSERT_EQ(Solve(), S_OK);
            calls = host::testing::CallCount(operation);
        }
        // With no calls the loop would not run and nothing would be tested.
        ASSERT_GT(calls, 0u);
        uint64_t failed = 0;
        for (uint64_t k = 1; k <= calls; ++k) {
            SCOPED_TRACE(k);
            HRESULT hr = S_OK;
            {
                // The hooks must be gone before the output is read, because Rows itself goes
                // through a cursor and its calls would be counted and failed as well.
                const host::testing::ScopedHooks hooks;
                host::testing::FailAt(operation, k, E_FAIL);
                hr = Solve();
            }
            (void)TakeThreadError();
            // A solve may get over a failed call, but then its output has to be complete.
            // Otherwise the failure must have reached the caller.
            if (hr == S_OK) {
                EXPECT_EQ(OutputDigest(), reference);
            } else {
                ++failed;
                // A failure inside the inner solve leaves the rows marked unlocated: mark them located again.
                for (const std::u16string_view name : {u"Facilities", u"DemandPoints"}) {
                    for (const auto& [oid, row] : Rows(name)) {
                        SetValue(name, oid, u"Status", HxCore::Variant(0));
                    }
                }
            }
        }
        // At least one of the failures must surface, so the loop cannot pass by way of its S_OK
        // branch alone.
        EXPECT_GT(failed, 0u);
        // After the failures of this operation an undisturbed solve on the same object must give
        // the reference again, so no failed solve leaves state behind that changes a later one.
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description)
                                 << ::testing::PrintToString(Messages());
        EXPECT_EQ(OutputDigest(), reference);
    }
}

// With WriteLog and LogFile the location-allocation lines follow the OD part; times are masked.
TEST_F(LocationAllocationOutputTest, TheStatisticsLogMatchesItsGoldenFile) {
    // Declared before the registry values and so destroyed after them: LogFile no longer points
    // into the folder when the folder goes.
    const host::testing::TempFolder folder;
    const std::filesystem::path log = folder.Path() / "la.log";
    const platform::registry::ScopedValue write(HKEY_CURRENT_USER, kLASolverKey, u"WriteLog", 1);
    const platform::registry::ScopedValue file(HKEY_CURRENT_USER, kLASolverKey, u"LogFile",
                                               platform::text::FromUtf8(log.string()));
    // Fixed here so that the unmasked part of the log does not depend on a value set on the
    // machine.
    const platform::registry::ScopedValue iterations(HKEY_CURRENT_USER, kLASolverKey,
                                                     u"MinimizeWeightedImpedanceIterations", 8);
    const Layout layout = PlaceGrid(101, 6, 12, true);
    ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(3), S_OK);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const std::string written = host::testing::TempFolder::Read(log);
    // Every number of a time line is masked; the search's counts stay.
    static const std::regex time(R"(((?:\(s\)|calculating OD)[^0-9\n]*)[0-9]+\.[0-9]+)");
    // Replaces the first decimal number after each "(s)" or "calculating OD" on the same line: "x
    // (s): 0.125" becomes "x (s): #". Whole numbers without a decimal point are left as they are.
    const std::string masked = std::regex_replace(written, time, "$1#");
    const std::filesystem::path golden = std::filesystem::path(MERIDANE_SOURCE_DIR) / "tests" /
                                         "locationallocation" / "golden" / "statistics.log";
    // With the variable set to a non-empty text the golden file is rewritten from this run. The
    // temporary stream is closed at the end of its statement, so the comparison below already
    // reads the new content and passes.
    if (const char* update = std::getenv("MERIDANE_UPDATE_GOLDEN"); update && *update) {
        std::ofstream(golden, std::ios::binary) << masked;
    }
    EXPECT_EQ(masked, host::testing::TempFolder::Read(golden));
    // The file is closed after the statistics: the next solve appends a second whole log.
    ASSERT_EQ(Solve(), S_OK);
    const std::string twice = std::regex_replace(host::testing::TempFolder::Read(log), time, "$1#");
    // Holds only if the second solve appends to the file and writes the same lines as the first,
    // apart from the masked times.
    EXPECT_EQ(twice, masked + masked);
}

}  // namespace
}  // namespace meridane::testing
