// The output of a VRP solve on rows of the real host: routes whose stops are put into the engine directly,
// then the unrouted orders' values and the schedule written back into Orders, DepotVisits, Breaks,
// RouteRenewals, Routes and RouteSeedPoints, checked against times worked out by hand from the matrix.

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "platform/hxcore/variant.h"
#include "platform/os/memory.h"
#include "platform/os/registry.h"

#include "solver/SolverSettingsLookup.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/ThreadError.h"
#include "tests/support/vrp/VRPCostTables.h"
#include "tests/support/vrp/VRPSolutionChecker.h"
#include "tests/vrp/solver/VRPLoaderFixture.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"

namespace meridane::testing {
namespace {

using HxCore::Variant;
using platform::registry::ScopedValue;
using platform::testing::QueryAs;

// Dates are counted in days with the time of day as the fraction, so a minute is 1/1440 and 08:00
// on this day is 44927 + 480/1440 = 44927.3333.
constexpr double kDay = 44927.0;  // 2023-01-01
constexpr double kMinute = 1.0 / 1440.0;
// Every leg between two different matrix nodes.
constexpr double kLegMinutes = 10.0;
constexpr double kLegMeters = 1000.0;
// In days, so about 0.09 ms. Doubles near 44927 lie some 7e-12 apart, which leaves room for the
// rounding of summed times but not for a wrong second.
constexpr double kDateTolerance = 1e-9;

// A time of day with no date in it: Clock(9, 30) is 570/1440 = 0.3958. The rows take their time
// windows in this form, while the expected results use At, which adds the day that SetUp gives the
// solver as DefaultDate.
Variant Clock(int hours, int minutes) {
    return Variant::Date((hours * 60.0 + minutes) * kMinute);
}

double At(int hours, int minutes) {
    return kDay + (hours * 60.0 + minutes) * kMinute;
}

// Every row of a table, field by field, as text: what one output run wrote.
std::string ClassText(ITable* table) {
    // The checks here are EXPECT and not ASSERT because the function returns a value, and a fatal
    // gtest assertion can only stand in a function returning void.
    std::string text;
    ComPtr<ICursor> cursor;
    EXPECT_EQ(table->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
    ComPtr<IFields> fields;
    LONG count = 0;
    EXPECT_EQ(table->get_Fields(fields.GetAddressOf()), S_OK);
    EXPECT_EQ(fields->get_FieldCount(&count), S_OK);
    ComPtr<IRow> row;
    while (cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row) {
        for (LONG f = 0; f < count; ++f) {
            Variant value;
            EXPECT_EQ(row->get_Value(f, &value), S_OK);
            // Large enough for a number of any type handled below. Strings do not go through it,
            // since their length has no such bound.
            char cell[64] = "?";
            switch (value.vt) {
                case VT_EMPTY:
                case VT_NULL:
                    std::snprintf(cell, sizeof cell, "null");
                    break;
                case VT_I4:
                    std::snprintf(cell, sizeof cell, "%d", int(value.lVal));
                    break;
                case VT_I2:
                    std::snprintf(cell, sizeof cell, "%d", int(value.iVal));
                    break;
                case VT_R8:
                case VT_DATE:
                    // Seventeen significant digits tell any two different doubles apart, so two
                    // texts agree only if the numbers agree to the last bit.
                    std::snprintf(cell, sizeof cell, "%.17g", value.dblVal);
                    break;
                case VT_BSTR:
                    // Appended straight to the text, each UTF-16 unit narrowed to a char. The cell
                    // is then emptied so that the append after the switch does not add the "?" it
                    // started with.
                    text += std::string(value.bstrVal,
                                        value.bstrVal + platform::com::BstrView(value.bstrVal).size());
                    cell[0] = 0;
                    break;
                default:
                    // A type not handled above still leaves its number in the text, so a field
                    // that changes its type between two runs shows up as a difference.
                    std::snprintf(cell, sizeof cell, "vt%d", int(value.vt));
            }
            text += cell;
            // The separator keeps neighbouring fields apart: without it the values 1 and 23 would
            // read the same as 12 and 3.
            text += '|';
        }
        ComPtr<IFeature> feature;
        // A row without IFeature gets no shape text. A null shape is named, a point gives its
        // coordinates, and any other geometry adds nothing, so the comparison does not cover the
        // course of a line.
        if (SUCCEEDED(row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf())))) {
            ComPtr<IGeometry> shape;
            EXPECT_EQ(feature->get_Shape(shape.GetAddressOf()), S_OK);
            ComPtr<IPoint> point;
            double x = 0.0;
            double y = 0.0;
            if (!shape) {
                text += "no shape";
            } else if (SUCCEEDED(shape->QueryInterface(IID_PPV_ARGS(point.GetAddressOf()))) &&
                       SUCCEEDED(point->QueryCoords(&x, &y))) {
                // A double printed with %.17g takes at most 24 characters, so the pair with its
                // brackets and space fits.
                char cell[80];
                std::snprintf(cell, sizeof cell, "(%.17g %.17g)", x, y);
                text += cell;
            }
        }
        text += '\n';
    }
    return text;
}

// Fixture for tests that write a known solution instead of searching for one. A test inserts input
// rows, calls Load to build the engine from them, puts the stops on with LoadStops, calls
// WriteOutput and reads the rows back by ObjectID. Rows must be inserted before Load; a row
// changed with Update afterwards alters the table without going through the loading again, and
// some tests use that to plant stale values.
class VRPOutputTest : public VRPClassLoadersTest {
protected:
    // The base fixture goes first because the solver and context used below come from it. The
    // settings are then validated before the matrix is attached.
    void SetUp() override {
        VRPClassLoadersTest::SetUp();
        ITQVRPSolver* settings = Settings();
        ASSERT_EQ(settings->put_DefaultDate(kDay), S_OK);
        ASSERT_EQ(settings->put_OutputLines(zantTQOutputLineStraight), S_OK);
        ASSERT_EQ(solver_->TQSolver::put_AccumulateAttributeNames(StringArray({u"Meters"}).Get()), S_OK);
        VARIANT_BOOL valid = VARIANT_FALSE;
        // The return code only says that the validation ran; the verdict comes back in the flag,
        // so both are checked.
        ASSERT_EQ(solver_->ValidateVRPSettings(context_.Get(), &valid), S_OK);
        ASSERT_EQ(valid, VARIANT_TRUE);
        ASSERT_EQ(solver_->ReleaseInternalContexts(context_.Get()), S_OK);
        // Node n sits on edge n + 1.
        std::vector<std::vector<double>> minutes(kNodes, std::vector<double>(kNodes, kLegMinutes));
        std::vector<std::vector<double>> meters(kNodes, std::vector<double>(kNodes, kLegMeters));
        // Staying at a node costs nothing. All other legs are alike, so the expected times depend
        // on the number of legs and not on which nodes they join.
        for (size_t n = 0; n < kNodes; ++n) {
            minutes[n][n] = meters[n][n] = 0.0;
        }
        // The names and the value tables are matched by position: Minutes goes with the first
        // table and Meters with the second.
        matrix_ = MakeMatrix(context_.Get(), {u"Minutes", u"Meters"}, {minutes, meters});
        ASSERT_EQ(settings->putref_ExternalODCostMatrix(matrix_.Get()), S_OK);
    }

    // The last error's description and the messages.
    std::string Why() const {
        // Streamed into assertions as << Why(), which gtest evaluates only when the assertion
        // fails, so a passing check does not touch the thread's error.
        const std::u16string error = platform::testing::TakeThreadError().description;
        return std::string(error.begin(), error.end()) + "\n" + Texts();
    }

    // A borrowed pointer: the temporary reference ends with the return, and solverObject_ keeps
    // the object alive. Callers must not release it.
    ITQVRPSolver* Settings() { return QueryAs<ITQVRPSolver>(solverObject_.Get()).Get(); }

    // The rows loaded, the route calculators on the matrix and the engine set up as a solve has it.
    void Load() {
        // The steps depend on this order: the rows are processed first, then the calculators get
        // the matrix, then the folder setup is finished. A failing ASSERT leaves only this helper
        // and not the calling test, which goes on to its next statement.
        ASSERT_EQ(Process(), S_OK) << Texts();
        ASSERT_EQ(solver_->InitializeRouteCalculators(matrix_.Get()), S_OK);
        ASSERT_EQ(solver_->FinishVRPFolderSetup(folder_), S_OK) << Texts();
    }

    std::string Texts() const {
        std::string texts;
        for (const std::u16string& text : MessageTexts()) {
            texts += std::string(text.begin(), text.end()) + "\n";
        }
        return texts;
    }

    // Looked up by the row's ObjectID. The reference is mutable even from a const fixture, which
    // lets tests load stops or set engine fields by hand.
    VRP::Route& EngineRoute(LONG oid) const { return *solver_->RouteRecords().at(oid).route; }

    VRP::Order& EngineOrder(LONG oid) const { return *solver_->OrderRecords().at(oid).order; }

    // Stops put on a route as the pre-assigned loading does: (kind, ObjectID) in sequence order.
    void LoadStops(LONG route, const std::vector<std::pair<uint32_t, LONG>>& stops) {
        // The tests use kind 0 for an order, 2 for a break and 3 for a renewal. Stops are accepted
        // only between begin_load_stops and EndLoadStops, and LoadStop returns 0 when it took the
        // stop. Depots are not listed: the route brings its own start and end.
        VRP::Route& engine = EngineRoute(route);
        ASSERT_TRUE(engine.begin_load_stops());
        for (const auto& [kind, oid] : stops) {
            ASSERT_EQ(engine.LoadStop(kind, uint32_t(oid)), 0u) << kind << " " << oid;
        }
        // The result is dropped on purpose; the tests judge the route by the rows written from it.
        std::ignore = engine.EndLoadStops(true, true);
    }

    double Number(std::u16string_view className, LONG oid, std::u16string_view field) const {
        const Variant value = Value(className, oid, field);
        // Durations and distances arrive as VT_R8 and times as VT_DATE. Both keep their value in
        // the same double of the variant, so one reader serves for both.
        EXPECT_TRUE(value.vt == VT_R8 || value.vt == VT_DATE)
            << std::string(field.begin(), field.end()) << " vt " << value.vt;
        return value.dblVal;
    }

    int32_t Integer(std::u16string_view className, LONG oid, std::u16string_view field) const {
        const Variant value = Value(className, oid, field);
        // The type is checked first so that a null field fails the test instead of passing as
        // whatever number the variant holds. Use IsNull where null is the expected result.
        EXPECT_EQ(value.vt, VT_I4) << std::string(field.begin(), field.end());
        return value.lVal;
    }

    std::u16string Text(std::u16string_view className, LONG oid, std::u16string_view field) const {
        const Variant value = Value(className, oid, field);
        // A field that is null or not a string yields a marker that equals no expected name, so
        // the caller's comparison fails and prints it.
        return value.vt == VT_BSTR ? std::u16string(platform::com::BstrView(value.bstrVal)) : u"<not text>";
    }

    bool IsNull(std::u16string_view className, LONG oid, std::u16string_view field) const {
        const Variant value = Value(className, oid, field);
        return value.vt == VT_NULL || value.vt == VT_EMPTY;
    }

    // The DepotVisits rows by Sequence.
    std::map<int32_t, LONG> DepotVisits() const {
        // Keyed by Sequence, so two visits with the same number would collapse into one entry.
        // Checking the size of the map therefore also catches duplicates.
        std::map<int32_t, LONG> visits;
        ComPtr<ICursor> cursor;
        const ComPtr<ITable> table = Class(u"DepotVisits");
        EXPECT_EQ(table->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        ComPtr<IRow> row;
        while (cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row) {
            LONG oid = 0;
            EXPECT_EQ(row->get_OID(&oid), S_OK);
            visits[Integer(u"DepotVisits", oid, u"Sequence")] = oid;
        }
        return visits;
    }

    HRESULT WriteOutput(bool preAssignmentFailed = false) {
        // The two halves of the output in the order they need: InitializeOutput deals with the
        // unrouted orders and clears old results, then CopyVRPOutput writes the schedule. A
        // failure of the first is returned at once and the second does not run. The flags are
        // dropped here; the test of unrouted orders calls InitializeOutput itself to see them.
        bool routed = false;
        bool unrouted = false;
        HRESULT hr = solver_->InitializeOutput(preAssignmentFailed, &routed, &unrouted);
        return FAILED(hr) ? hr : solver_->CopyVRPOutput(context_.Get());
    }

    // ObjectIDs of the inserted rows. A test unpacks this with a structured binding, which goes by
    // position, so the order of the members matters.
    struct HandRoute {
        LONG a, b, c, r, renewal;
    };

    // Route R starts at the virtual depot at 08:00 and ends at D; it serves A (window 09:00-09:30, so it
    // waits an hour), visits renewal depot E, serves B in its second window (the first ended at 08:05),
    // visits E again, serves C and drives home.
    HandRoute LoadHandRoute() {
        // D, A, B, C and E sit on edges 1, 2, 3, 4 and 5, all different, so each leg between them
        // takes 10 minutes. The schedule is A 08:00, waiting until 09:00 and leaving 09:10; E
        // 09:20 to 09:25; B 09:35, waiting until 10:00 and leaving 10:10; E 10:20 to 10:25; C
        // 10:35 to 10:45; D 10:55.
        HandRoute h{};
        LocatedDepot(u"D", 1);
        LocatedDepot(u"E", 5);
        h.a = LocatedOrder(u"A", 2,
                           {{u"ServiceTime", Variant(10.0)},
                            {u"TimeWindowStart1", Clock(9, 0)},
                            {u"TimeWindowEnd1", Clock(9, 30)}});
        h.b = LocatedOrder(u"B", 3,
                           {{u"ServiceTime", Variant(10.0)},
                            {u"TimeWindowStart1", Clock(8, 0)},
                            {u"TimeWindowEnd1", Clock(8, 5)},
                            {u"TimeWindowStart2", Clock(10, 0)},
                            {u"TimeWindowEnd2", Clock(11, 0)}});
        h.c = LocatedOrder(u"C", 4, {{u"ServiceTime", Variant(10.0)}});
        // No StartDepotName is given, which makes the start virtual. The earliest and latest start
        // are equal, so the departure is pinned to 08:00 and cannot be moved later to shorten the
        // wait at A.
        h.r = Insert(u"Routes", {{u"Name", Variant(u"R")},
                                 {u"EndDepotName", Variant(u"D")},
                                 {u"EarliestStartTime", Clock(8, 0)},
                                 {u"LatestStartTime", Clock(8, 0)}});
        h.renewal = Insert(
            u"RouteRenewals",
            {{u"RouteName", Variant(u"R")}, {u"DepotName", Variant(u"E")}, {u"ServiceTime", Variant(5.0)}});
        Load();
        // The one renewal row is used twice, so its ObjectID appears at two places in the
        // sequence.
        LoadStops(h.r, {{0, h.a}, {3, h.renewal}, {0, h.b}, {3, h.renewal}, {0, h.c}});
        return h;
    }

    // What one output run wrote, with DepotVisits emptied first so that each run starts alike.
    std::string OutputText() const {
        std::string text;
        // A fixed order of classes, so that the texts of two runs can be compared as a whole.
        // RouteSeedPoints is left out; the hand route has none.
        for (const char16_t* name : {u"Orders", u"Routes", u"DepotVisits", u"Breaks", u"RouteRenewals"}) {
            text += ClassText(Class(name).Get());
        }
        return text;
    }

    void EmptyDepotVisits() { ASSERT_EQ(Class(u"DepotVisits")->Truncate(), S_OK); }

    // What the independent output checker finds in the rows written, against the input rows taken before
    // the output and the external matrix.
    std::string CheckerFaults(const vrptest::VRPTables& input) const {
        // The checker works from the table values, so it needs the factor between engine distance
        // and field distance, and the day to add to time windows that hold only a time.
        vrptest::VRPCheckUnits units;
        units.tableDistanceToField = solver_->DistanceFieldUnitsPerEngineUnit();
        units.defaultDate = kDay;
        std::string text;
        // One fault per line and an empty string for none, so comparing with "" prints the whole
        // list when a test fails.
        for (const std::string& fault : vrptest::CheckVRPSolution(
                 input, context_.Get(),
                 vrptest::ExternalMatrixCostTable(matrix_.Get(), input, u"Minutes", u"Meters"), units)) {
            text += fault + "\n";
        }
        return text;
    }

    // Edges 1 to 6 have a matrix node. A stop located on a higher edge would need a larger matrix.
    static constexpr size_t kNodes = 6;
};

// The hand route's orders, depot visits, renewal and route totals.
TEST_F(VRPOutputTest, ARouteIsWrittenStopByStop) {
    const auto [a, b, c, r, renewal] = LoadHandRoute();
    ASSERT_EQ(WriteOutput(), S_OK) << Why();

    // The matrix is in meters and the tables hold distances in field units, so expected distances
    // are multiplied by this factor.
    const double mile = solver_->DistanceFieldUnitsPerEngineUnit();

    // Depot visits share the numbering with orders, which is why the orders get 2, 4 and 6.
    // CumulTime runs from the start to the departure, waits included: 70 at A, then 10 + 5 + 10 +
    // 25 + 10 more make 130 at B, and 10 + 5 + 10 + 10 make 165 at C. CumulDistance counts legs
    // driven: none to A, two to B by way of E, four to C.
    const struct {
        LONG order;
        int32_t sequence;
        double arrive;
        double wait;
        double depart;
        double cumulTime;
        double cumulDistance;
    } orders[] = {
        {a, 2, At(8, 0), 60.0, At(9, 10), 70.0, 0.0},
        {b, 4, At(9, 35), 25.0, At(10, 10), 130.0, 2 * kLegMeters * mile},
        {c, 6, At(10, 35), 0.0, At(10, 45), 165.0, 4 * kLegMeters * mile},
    };

    for (const auto& o : orders) {
        SCOPED_TRACE(o.sequence);
        EXPECT_EQ(Text(u"Orders", o.order, u"RouteName"), u"R");
        EXPECT_EQ(Integer(u"Orders", o.order, u"Sequence"), o.sequence);
        EXPECT_EQ(Integer(u"Orders", o.order, u"Status"), 0);
        EXPECT_NEAR(Number(u"Orders", o.order, u"ArriveTime"), o.arrive, kDateTolerance);
        EXPECT_NEAR(Number(u"Orders", o.order, u"ArriveTimeUTC"), o.arrive, kDateTolerance);
        EXPECT_NEAR(Number(u"Orders", o.order, u"DepartTime"), o.depart, kDateTolerance);
        EXPECT_DOUBLE_EQ(Number(u"Orders", o.order, u"WaitTime"), o.wait);
        EXPECT_DOUBLE_EQ(Number(u"Orders", o.order, u"ViolationTime"), 0.0);
        EXPECT_DOUBLE_EQ(Number(u"Orders", o.order, u"CumulTime"), o.cumulTime);
        EXPECT_NEAR(Number(u"Orders", o.order, u"CumulDistance"), o.cumulDistance, 1e-9);
    }
    // The 60 minutes at A plus the 25 at B.
    EXPECT_DOUBLE_EQ(Number(u"Orders", b, u"CumulWaitTime"), 85.0);
    EXPECT_DOUBLE_EQ(Number(u"Orders", b, u"FromPrevTravelTime"), kLegMinutes);
    // The virtual start has no location, so the way from it to the first order takes no time and
    // no distance.
    EXPECT_DOUBLE_EQ(Number(u"Orders", a, u"FromPrevTravelTime"), 0.0);

    // The virtual start depot: a Start visit without name or shape at Sequence 1.
    const std::map<int32_t, LONG> visits = DepotVisits();
    ASSERT_EQ(visits.size(), 4u);

    // VisitType is 1 for the start, 2 for the end and 3 for a renewal. A null depot pointer in
    // this table means that DepotName must be null.
    const struct {
        int32_t sequence;
        int32_t type;
        const char16_t* depot;
        double arrive;
    } expected[] = {{1, 1, nullptr, At(8, 0)},
                    {3, 3, u"E", At(9, 20)},
                    {5, 3, u"E", At(10, 20)},
                    {7, 2, u"D", At(10, 55)}};

    for (const auto& v : expected) {
        SCOPED_TRACE(v.sequence);
        ASSERT_TRUE(visits.count(v.sequence));
        const LONG oid = visits.at(v.sequence);
        EXPECT_EQ(Integer(u"DepotVisits", oid, u"VisitType"), v.type);
        EXPECT_EQ(Text(u"DepotVisits", oid, u"RouteName"), u"R");
        if (v.depot) {
            EXPECT_EQ(Text(u"DepotVisits", oid, u"DepotName"), v.depot);
        } else {
            EXPECT_TRUE(IsNull(u"DepotVisits", oid, u"DepotName"));
        }
        EXPECT_NEAR(Number(u"DepotVisits", oid, u"ArriveTime"), v.arrive, kDateTolerance);
        // Quantities are written as text, with six decimals even for zero; no order of this route
        // has a quantity.
        EXPECT_EQ(Text(u"DepotVisits", oid, u"TotalLoadedQuantities"), u"0.000000");
    }
    EXPECT_DOUBLE_EQ(Number(u"DepotVisits", visits.at(3), u"ServiceTime"), 5.0);

    // Both visits of the renewal, one space apart.
    EXPECT_EQ(Text(u"RouteRenewals", renewal, u"Sequences"), u"3 5");

    // The totals must add up to the length of the route: 50 travelling on five legs, 85 waiting,
    // 30 serving orders and 10 at renewals make 175 minutes, which is 08:00 to 10:55.
    EXPECT_EQ(Integer(u"Routes", r, u"OrderCount"), 3);
    EXPECT_EQ(Integer(u"Routes", r, u"RenewalCount"), 2);
    EXPECT_DOUBLE_EQ(Number(u"Routes", r, u"TotalOrderServiceTime"), 30.0);
    EXPECT_DOUBLE_EQ(Number(u"Routes", r, u"TotalRenewalServiceTime"), 10.0);
    EXPECT_DOUBLE_EQ(Number(u"Routes", r, u"TotalWaitTime"), 85.0);
    EXPECT_DOUBLE_EQ(Number(u"Routes", r, u"TotalTravelTime"), 50.0);
    EXPECT_DOUBLE_EQ(Number(u"Routes", r, u"TotalTime"), 175.0);
    EXPECT_NEAR(Number(u"Routes", r, u"TotalDistance"), 5 * kLegMeters * mile, 1e-9);
    EXPECT_NEAR(Number(u"Routes", r, u"StartTime"), At(8, 0), kDateTolerance);
    EXPECT_NEAR(Number(u"Routes", r, u"EndTimeUTC"), At(10, 55), kDateTolerance);
}

// The independent checker accepts what the writer makes of the hand route, and of a route with a break and
// a dynamic seed point.
TEST_F(VRPOutputTest, TheCheckerAcceptsTheWrittenRoutes) {
    LoadHandRoute();
    // Taken before the output, because the output writes into the same tables the input is read
    // from.
    const vrptest::VRPTables input = vrptest::ReadVRPTables(context_.Get());
    ASSERT_EQ(WriteOutput(), S_OK) << Why();
    EXPECT_EQ(CheckerFaults(input), "");
}

TEST_F(VRPOutputTest, TheCheckerAcceptsABreakAndADynamicSeedPoint) {
    // Here E is an order, unlike in the hand route where it is a depot. The break falls between E
    // and F, so the checker has to follow a stop that has no location.
    LocatedDepot(u"D", 1);
    const LONG e = LocatedOrder(u"E", 2, {{u"ServiceTime", Variant(10.0)}});
    const LONG f = LocatedOrder(u"F", 4, {{u"ServiceTime", Variant(10.0)}});
    const LONG s = Insert(u"Routes", {{u"Name", Variant(u"S")},
                                      {u"StartDepotName", Variant(u"D")},
                                      {u"EndDepotName", Variant(u"D")},
                                      {u"EarliestStartTime", Clock(8, 0)},
                                      {u"LatestStartTime", Clock(8, 0)}});
    Insert(u"RouteSeedPoints", {{u"RouteName", Variant(u"S")},
                                {u"SeedPointType", Variant(int32_t{1})},
                                {u"Shape", Point(500.0, 500.0)}});
    const LONG brk = Insert(u"Breaks", {{u"RouteName", Variant(u"S")},
                                        {u"TimeWindowStart", Clock(8, 0)},
                                        {u"TimeWindowEnd", Clock(12, 0)},
                                        {u"ServiceTime", Variant(15.0)}});
    Load();
    LoadStops(s, {{0, e}, {2, brk}, {0, f}});
    const vrptest::VRPTables input = vrptest::ReadVRPTables(context_.Get());
    ASSERT_EQ(WriteOutput(), S_OK) << Why();
    EXPECT_EQ(CheckerFaults(input), "");
}

// Route S from D to D with a dynamic seed point and a break after E; route M was marked unusable earlier
// in the solve; with DiagnosticLevel 2 CumulViolationTime holds the construction step.
TEST_F(VRPOutputTest, SeedPointsBreaksAndMarkedRoutes) {
    LocatedDepot(u"D", 1);
    const LONG e = LocatedOrder(u"E", 2, {{u"ServiceTime", Variant(10.0)}});
    const LONG f = LocatedOrder(u"F", 4, {{u"ServiceTime", Variant(10.0)}});
    const LONG g = LocatedOrder(u"G", 3);
    const LONG s = Insert(u"Routes", {{u"Name", Variant(u"S")},
                                      {u"StartDepotName", Variant(u"D")},
                                      {u"EndDepotName", Variant(u"D")},
                                      {u"EarliestStartTime", Clock(8, 0)},
                                      {u"LatestStartTime", Clock(8, 0)}});
    const LONG m = Insert(
        u"Routes",
        {{u"Name", Variant(u"M")}, {u"StartDepotName", Variant(u"D")}, {u"EndDepotName", Variant(u"D")}});
    const LONG seed = Insert(u"RouteSeedPoints", {{u"RouteName", Variant(u"S")},
                                                  {u"SeedPointType", Variant(int32_t{1})},
                                                  {u"Shape", Point(500.0, 500.0)}});
    // Every route has a seed point when one has: M's stays where it is, its route being skipped.
    const LONG fixed = Insert(u"RouteSeedPoints", {{u"RouteName", Variant(u"M")},
                                                   {u"SeedPointType", Variant(int32_t{1})},
                                                   {u"Shape", Point(7.0, 8.0)}});
    const LONG brk = Insert(u"Breaks", {{u"RouteName", Variant(u"S")},
                                        {u"TimeWindowStart", Clock(8, 0)},
                                        {u"TimeWindowEnd", Clock(12, 0)},
                                        {u"ServiceTime", Variant(15.0)}});
    Load();
    LoadStops(s, {{0, e}, {2, brk}, {0, f}});
    LoadStops(m, {{0, g}});
    // A number chosen by hand, set on E alone, so that the two CumulViolationTime checks can tell
    // an inserted order from one that was not.
    EngineOrder(e).insertion_rank = 4;
    // M is marked in its row after Load, while its stop G stays loaded in the engine. The output
    // must skip M because of the mark and not because the route is empty.
    Update(u"Routes", m, {{u"ViolatedConstraints", Variant(int32_t{1})}});
    // Kept to compare with afterwards, since the test does not fix what Status holds at this
    // point.
    const Variant statusBefore = Value(u"Orders", g, u"Status");
    // Set after Load and before the output, so it is the output that must read it.
    const ScopedValue diagnostics(HKEY_CURRENT_USER, kVrpSolverSettingsKey, u"DiagnosticLevel", 2);
    ASSERT_EQ(WriteOutput(), S_OK) << Why();

    // The seed point at the mean of its orders' points (x 10 * edge, y 5).
    ComPtr<IRow> row;
    ASSERT_EQ(Class(u"RouteSeedPoints")->GetRow(seed, row.GetAddressOf()), S_OK);
    ComPtr<IGeometry> shape;
    ASSERT_EQ(QueryAs<IFeature>(row.Get())->get_Shape(shape.GetAddressOf()), S_OK);
    ASSERT_TRUE(shape);
    double x = 0.0;
    double y = 0.0;
    ASSERT_EQ(QueryAs<IPoint>(shape.Get())->QueryCoords(&x, &y), S_OK);
    // E on edge 2 has x 20 and F on edge 4 has x 40, so the mean is 30. The point inserted at
    // (500, 500) is replaced, and the break has no point to count.
    EXPECT_DOUBLE_EQ(x, 30.0);
    EXPECT_DOUBLE_EQ(y, 5.0);

    // The break after E: its own sequence, the route's times, no travel of its own.
    EXPECT_EQ(Integer(u"Breaks", brk, u"Sequence"), 3);
    EXPECT_NEAR(Number(u"Breaks", brk, u"ArriveTime"), At(8, 20), kDateTolerance);
    EXPECT_NEAR(Number(u"Breaks", brk, u"DepartTime"), At(8, 35), kDateTolerance);
    EXPECT_EQ(Integer(u"Orders", f, u"Sequence"), 4);
    EXPECT_NEAR(Number(u"Orders", f, u"ArriveTime"), At(8, 45), kDateTolerance);
    EXPECT_DOUBLE_EQ(Number(u"Routes", s, u"TotalBreakServiceTime"), 15.0);
    EXPECT_DOUBLE_EQ(Number(u"Orders", e, u"CumulViolationTime"), 4.0);
    // An order the construction did not insert keeps its sum: the field's domain holds no negative step.
    EXPECT_DOUBLE_EQ(Number(u"Orders", f, u"CumulViolationTime"), 0.0);

    // Straight lines: one path per leg between stops with a shape (the break has none).
    ComPtr<IRow> routeRow;
    ASSERT_EQ(Class(u"Routes")->GetRow(s, routeRow.GetAddressOf()), S_OK);
    ComPtr<IGeometry> line;
    ASSERT_EQ(QueryAs<IFeature>(routeRow.Get())->get_Shape(line.GetAddressOf()), S_OK);
    ASSERT_TRUE(line);
    LONG segments = 0;
    ASSERT_EQ(QueryAs<IPolyline>(line.Get())->get_SegmentCount(&segments), S_OK);
    // D to E, E to F and F back to D.
    EXPECT_EQ(segments, 3);
    double length = 0.0;
    ASSERT_EQ(QueryAs<IPolyline>(line.Get())->get_Length(&length), S_OK);
    // Measured between the shapes' coordinates and not from the matrix: D lies 80 across and 15
    // along y from E, and 60 and 15 from F, while E and F are 20 apart. The sum is about 163.24.
    EXPECT_NEAR(length, std::hypot(80.0, 15.0) + 20.0 + std::hypot(60.0, 15.0), 1e-9);

    // The marked route's rows stay as they were; its order is routed, so no row says it is not.
    const Variant statusAfter = Value(u"Orders", g, u"Status");
    // The type is compared as well as the value, because a null and a number could hold the same
    // bits.
    EXPECT_EQ(statusAfter.vt, statusBefore.vt);
    EXPECT_EQ(statusAfter.lVal, statusBefore.lVal);
    EXPECT_TRUE(IsNull(u"Orders", g, u"Sequence"));
    EXPECT_TRUE(IsNull(u"Routes", m, u"OrderCount"));
    // Both are the start and end of S; M has two named depots too but contributes no visit.
    EXPECT_EQ(DepotVisits().size(), 2u);
    // M's seed point went in at (7, 8) and ends without a shape: dynamic points are cleared, as
    // the next test shows for InitializeOutput alone, and a skipped route gets no mean put back.
    EXPECT_TRUE(IsNull(u"RouteSeedPoints", fixed, u"Shape"));
}

// Orders no route serves: Status 5, no route or sequence, and the reasons of the engine; after failed
// pre-assignments only the Status is stored, and a route whose stops failed keeps its breaks' and renewals'
// sequences.
TEST_F(VRPOutputTest, UnroutedOrdersAndFailedPreAssignments) {
    // K and C are set up alike, each with a break, a renewal and a dynamic seed point. They differ
    // only in the mark put on K further down, so any difference in their rows comes from that
    // mark.
    LocatedDepot(u"D", 1);
    LocatedDepot(u"E", 5);
    const LONG x = LocatedOrder(u"X", 2);
    const LONG p1 = LocatedOrder(u"P1", 3);
    const LONG p2 = LocatedOrder(u"P2", 4);
    const LONG z = LocatedOrder(u"Z", 6);
    Insert(u"OrderPairs", {{u"FirstOrderName", Variant(u"P1")}, {u"SecondOrderName", Variant(u"P2")}});
    const LONG kept = Insert(u"Routes", {{u"Name", Variant(u"K")}, {u"StartDepotName", Variant(u"D")}});
    const LONG cleared = Insert(u"Routes", {{u"Name", Variant(u"C")}, {u"StartDepotName", Variant(u"D")}});
    const LONG keptBreak = Insert(u"Breaks", {{u"RouteName", Variant(u"K")},
                                              {u"TimeWindowStart", Clock(8, 0)},
                                              {u"TimeWindowEnd", Clock(12, 0)},
                                              {u"ServiceTime", Variant(5.0)}});
    const LONG clearedBreak = Insert(u"Breaks", {{u"RouteName", Variant(u"C")},
                                                 {u"TimeWindowStart", Clock(8, 0)},
                                                 {u"TimeWindowEnd", Clock(12, 0)},
                                                 {u"ServiceTime", Variant(5.0)}});
    const LONG keptRenewal =
        Insert(u"RouteRenewals",
               {{u"RouteName", Variant(u"K")}, {u"DepotName", Variant(u"E")}, {u"Sequences", Variant(u"2")}});
    const LONG clearedRenewal =
        Insert(u"RouteRenewals",
               {{u"RouteName", Variant(u"C")}, {u"DepotName", Variant(u"E")}, {u"Sequences", Variant(u"2")}});
    Insert(u"RouteSeedPoints", {{u"RouteName", Variant(u"K")},
                                {u"SeedPointType", Variant(int32_t{1})},
                                {u"Shape", Point(3.0, 4.0)}});
    const LONG dynamicSeed = Insert(u"RouteSeedPoints", {{u"RouteName", Variant(u"C")},
                                                         {u"SeedPointType", Variant(int32_t{1})},
                                                         {u"Shape", Point(1.0, 2.0)}});
    Load();
    // Engine bits, not output bits: 0x8 and 0x1000 become 0x4 and 0x40 in the table, and the 0x4
    // of P1 becomes 0x2. P2 and Z get none.
    EngineOrder(x).violations = 0x8 | 0x1000;
    EngineOrder(p1).violations = 0x4;
    // Written after Load, so the engine does not take these orders as assigned. The stale values
    // show which fields the output clears and which it leaves alone.
    for (const LONG oid : {x, z}) {
        Update(u"Orders", oid, {{u"RouteName", Variant(u"K")}, {u"Sequence", Variant(int32_t{3})}});
    }
    for (const LONG oid : {keptBreak, clearedBreak}) {
        Update(u"Breaks", oid, {{u"Sequence", Variant(int32_t{4})}});
    }
    // The engine run marks a route whose pre-assigned stops failed to load.
    const_cast<VRPRouteRecord&>(solver_->RouteRecords().at(kept)).violatedConstraints = 0x1;

    // Each flag starts as the opposite of what is expected, so the checks also prove that the call
    // sets both. No stops are loaded yet, hence nothing is routed.
    bool routed = true;
    bool unrouted = false;
    ASSERT_EQ(solver_->InitializeOutput(true, &routed, &unrouted), S_OK) << Why();
    EXPECT_FALSE(routed);
    EXPECT_TRUE(unrouted);
    // Failed pre-assignments: the Status is stored, the rest of the row stays.
    EXPECT_EQ(Integer(u"Orders", x, u"Status"), 5);
    EXPECT_EQ(Text(u"Orders", x, u"RouteName"), u"K");
    EXPECT_EQ(Integer(u"Orders", x, u"Sequence"), 3);
    // X has engine violations by now, yet no reason is written in this mode.
    EXPECT_TRUE(IsNull(u"Orders", x, u"ViolatedConstraints"));
    // K is marked and keeps the 4 on its break and the "2" on its renewal; the same values on C
    // are cleared.
    EXPECT_EQ(Integer(u"Breaks", keptBreak, u"Sequence"), 4);
    EXPECT_TRUE(IsNull(u"Breaks", clearedBreak, u"Sequence"));
    EXPECT_EQ(Text(u"RouteRenewals", keptRenewal, u"Sequences"), u"2");
    EXPECT_TRUE(IsNull(u"RouteRenewals", clearedRenewal, u"Sequences"));
    EXPECT_TRUE(IsNull(u"RouteSeedPoints", dynamicSeed, u"Shape"));

    // Routing Z alone makes both flags true in the second call: one order is served while X, P1
    // and P2 are not.
    LoadStops(cleared, {{0, z}});
    ASSERT_EQ(solver_->InitializeOutput(false, &routed, &unrouted), S_OK) << Why();
    EXPECT_TRUE(routed);
    EXPECT_TRUE(unrouted);

    // X and P1 carry their translated engine bits. P2 has none of its own; its 0x200 is a value no
    // engine bit yields in the mapping test below, and its only link to a reason is the pair with
    // P1.
    const struct {
        LONG order;
        int32_t violated;  // 0: none
    } cases[] = {{x, 0x4 | 0x40}, {p1, 0x2}, {p2, 0x200}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        EXPECT_EQ(Integer(u"Orders", c.order, u"Status"), 5);
        EXPECT_EQ(Integer(u"Orders", c.order, u"ViolatedConstraints"), c.violated);
        EXPECT_TRUE(IsNull(u"Orders", c.order, u"RouteName"));
        EXPECT_TRUE(IsNull(u"Orders", c.order, u"Sequence"));
    }
    // A routed order is left to the writer.
    EXPECT_EQ(Text(u"Orders", z, u"RouteName"), u"K");
}

// The mapping is no plain shift: several engine bits may share an output bit, and some have none.
// Shared bits are combined and not added, so 0x18, made of 0x8 and 0x10, gives 0x4 and not 0x8.
// The last case mixes three bits: 0x805 gives 0x10003.
TEST(VRPViolatedConstraintsTest, EngineBitsMapToOutputBits) {
    const struct {
        uint32_t engine;
        int32_t output;
    } cases[] = {
        {0x1, 0x1},
        {0x4, 0x2},
        {0x8, 0x4},
        {0x10, 0x4},
        {0x18, 0x4},
        {0x20, 0x8},
        {0x40, 0x10},
        {0x80, 0x20},
        {0x100, 0x20},
        {0x1000, 0x40},
        {0x2000, 0x80},
        {0x10000, 0x100},
        {0x1000000, 0x400},
        {0x2000000, 0x400},
        {0x4000000, 0x800},
        {0x8000000, 0x1000},
        {0x40000, 0x2000},
        {0x80000, 0x4000},
        {0x200, 0x8000},
        {0x800, 0x10000},
        {0x2, 0},
        {0x400, 0},
        {0x40000000, 0},
        {0x4000 | 0x8000 | 0x20000, 0},
        {0x1 | 0x4 | 0x800, 0x1 | 0x2 | 0x10000},
    };

    for (const auto& c : cases) {
        EXPECT_EQ(TQVRPSolver::ViolatedConstraintsFromEngineBits(c.engine), c.output) << std::hex << c.engine;
    }
}

// Each allocation of the output fails once in turn: a run either fails with E_OUTOFMEMORY or writes what a
// clean run writes, never a part reported as success.
TEST_F(VRPOutputTest, AFailedAllocationIsNeverASuccess) {
    // The route is loaded once and the output run many times from it, so the runs differ only in
    // the allocation that fails.
    LoadHandRoute();
    EmptyDepotVisits();
    ASSERT_EQ(WriteOutput(), S_OK) << Why();
    const std::string reference = OutputText();
    HRESULT hr = S_OK;
    // The three callbacks prepare a run, perform it and judge it; hr carries the result from the
    // second to the third.
    const uint64_t steps =
        testsupport::SweepAllocations([&] { EmptyDepotVisits(); }, [&] { hr = WriteOutput(); },
                                      [&](bool triggered) {
                                          // A failure is accepted only if an allocation was really
                                          // made to fail. In the other cases, including one where
                                          // the failure was absorbed, the run must return S_OK and
                                          // match the reference in full.
                                          if (triggered && FAILED(hr)) {
                                              EXPECT_EQ(hr, E_OUTOFMEMORY) << std::hex << uint32_t(hr);
                                          } else {
                                              EXPECT_EQ(hr, S_OK);
                                              EXPECT_EQ(OutputText(), reference);
                                          }
                                      });
    // Guards against a sweep that made no step and so checked nothing.
    EXPECT_GT(steps, 0u);
}

// Each host call the output makes fails once in turn: the failure comes back as it is.
TEST_F(VRPOutputTest, AFailedHostCallEndsTheOutputWithItsFailure) {
    LoadHandRoute();
    // Different from the E_OUTOFMEMORY of the allocation test, so a failure turned into another
    // code on its way up is noticed.
    constexpr HRESULT kFailure = E_ACCESSDENIED;
    const char* const operations[] = {
        "ITable.GetRow",         "IRowBuffer.get_Value",
        "IRowBuffer.put_Value",  "IRow.Store",
        "ITable.Insert",         "ITable.CreateRowBuffer",
        "ICursor.InsertRow",     "ICursor.Flush",
        "IFeature.putref_Shape", "IFeature.get_ShapeCopy",
        "IShapeBuffer.Import",   "ISolveContext.get_SpatialReference",
    };
    // A clean run first counts how often each operation is called; the counts then set how many
    // failing runs follow. DepotVisits is emptied before the hooks exist so that this work is not
    // counted, and the inner scope ends these hooks before the sweep installs its own.
    std::map<std::string, uint64_t> calls;
    {
        EmptyDepotVisits();
        const host::testing::ScopedHooks hooks;
        ASSERT_EQ(WriteOutput(), S_OK) << Why();
        for (const char* operation : operations) {
            calls[operation] = host::testing::CallCount(operation);
        }
    }
    // An operation with a count of 0 gets no failing run. These checks make sure that the two
    // kinds of writing, storing a row and inserting one, are really exercised.
    EXPECT_GT(calls["IRow.Store"], 0u);
    EXPECT_GT(calls["ICursor.InsertRow"], 0u);
    for (const auto& [operation, count] : calls) {
        // Calls are numbered from 1. With a count of 3 there are three runs, failing at the first,
        // second and third call; this relies on each run making the same calls as the counted one.
        for (uint64_t k = 1; k <= count; ++k) {
            SCOPED_TRACE(operation + " " + std::to_string(k));
            // The run before may have stopped halfway and left some visits behind.
            EmptyDepotVisits();
            const host::testing::ScopedHooks hooks;
            host::testing::FailAt(operation, k, kFailure);
            EXPECT_EQ(WriteOutput(), kFailure);
        }
    }
}
}  // namespace
}  // namespace meridane::testing
