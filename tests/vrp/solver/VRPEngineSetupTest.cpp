// The engine set-up after loading, on rows of the real host: the improvement steps registered on the route
// set, the objective and algorithm settings from the routes, the solver's factors and the registry's
// tuning, the uniform-problem flag, and the time-window algorithm each route's windows need.

#include <cfloat>
#include <climits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/hxcore/variant.h"
#include "platform/os/memory.h"
#include "platform/os/registry.h"

#include "solver/SolverSettingsLookup.h"
#include "tests/support/ThreadError.h"
#include "tests/vrp/solver/VRPLoaderFixture.h"
#include "vrp/engine/model/HardTwAlgo.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/SoftTwAlgo.h"
#include "vrp/engine/model/TwoTwAlgo.h"
#include "vrp/engine/search/Neighborhood.h"
#include "vrp/engine/search/SearchHeuristic.h"

namespace meridane::testing {
namespace {

using HxCore::Variant;
using platform::registry::ScopedValue;
using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

// An automation date counts days from 30 December 1899, so a whole number is midnight at the start
// of that day.
constexpr double kDay = 44927.0;  // 2023-01-01

// Gives a time of day as the fraction of a day, with no date: Clock(12, 0) is 720 / 1440 = 0.5.
// The 60.0 keeps the arithmetic in floating point; with integers every time before midnight would
// divide to 0.
Variant Clock(int hours, int minutes) {
    return Variant::Date((hours * 60.0 + minutes) / 1440.0);
}

std::u16string Description() {
    return TakeThreadError().description;
}

// A test inserts its rows, calls Load to turn them into engine objects in folder_, then runs one
// set-up method of solver_ and reads the result from folder_. Rows inserted after Load are not in
// the folder until the next Load.
class VRPEngineSetupTest : public VRPClassLoadersTest {
protected:
    // The base set-up comes first because it supplies solverObject_, which the next line queries.
    // The matrix size of 4 matches the tables that UseDistance builds.
    void SetUp() override {
        VRPClassLoadersTest::SetUp();
        ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_DefaultDate(kDay), S_OK);
        UseExternalMatrix(4);
    }

    // Meters as the accumulate attribute, on a matrix that holds it, with the settings validated again.
    void UseDistance() {
        // Validated on the internal matrix, as the fixture's settings were.
        ASSERT_EQ(Settings()->putref_ExternalODCostMatrix(nullptr), S_OK);
        // The qualified name calls the TQSolver implementation itself, with no virtual dispatch to
        // an override.
        ASSERT_EQ(solver_->TQSolver::put_AccumulateAttributeNames(StringArray({u"Meters"}).Get()), S_OK);
        // Starts as false so that the check below passes only if the validation really reported
        // valid settings; S_OK alone does not say so.
        VARIANT_BOOL valid = VARIANT_FALSE;
        ASSERT_EQ(solver_->ValidateVRPSettings(context_.Get(), &valid), S_OK);
        ASSERT_EQ(valid, VARIANT_TRUE) << Texts();
        // One 4 by 4 table serves both attributes. Zeros are enough because the tests that use it
        // compare rates and settings, not travel costs.
        const std::vector<std::vector<double>> zero(4, std::vector<double>(4, 0.0));
        // The tables pair with the names by position, so a further attribute needs both a name and
        // a table. The matrix is kept in a member so that it outlives this helper.
        matrix_ = MakeMatrix(context_.Get(), {u"Minutes", u"Meters"}, {zero, zero});
        ASSERT_EQ(Settings()->putref_ExternalODCostMatrix(matrix_.Get()), S_OK);
    }

    // Joins the messages one to a line for failure output. Each UTF-16 unit is narrowed to one
    // char, so only ASCII text comes through unchanged.
    std::string Texts() const {
        std::string texts;
        for (const std::u16string& text : MessageTexts()) {
            texts += std::string(text.begin(), text.end()) + "\n";
        }
        return texts;
    }

    // The pointer is borrowed: callers do not release it, and they use it only while solverObject_
    // holds the solver.
    ITQVRPSolver* Settings() { return QueryAs<ITQVRPSolver>(solverObject_.Get()).Get(); }

    // Inserts a route that starts at D, then writes the further fields as an update, so they can
    // also replace the two set here. D is only a name until Load adds the depot. The returned id
    // is the key that EngineRoute takes.
    LONG Route(std::u16string_view name,
               std::initializer_list<std::pair<std::u16string_view, Variant>> more = {}) {
        const LONG oid = Insert(u"Routes", {{u"Name", Variant(name)}, {u"StartDepotName", Variant(u"D")}});
        Update(u"Routes", oid, more);
        return oid;
    }

    // A depot D, the routes and orders the test added, loaded.
    void Load() {
        // The depot is added on every call, so a test that loads in a loop first truncates Depots;
        // otherwise D would be there twice.
        LocatedDepot(u"D", 1);
        LONG orders = 0;
        ASSERT_EQ(Class(u"Orders")->RowCount(nullptr, &orders), S_OK);
        // The stand-by order is added only to an empty table, so a test that inserts its own
        // orders is measured on exactly those.
        if (orders == 0) {
            LocatedOrder(u"O", 3);
        }
        ASSERT_EQ(Process(), S_OK) << Texts();
    }

    const VRP::Route* EngineRoute(LONG oid) const { return solver_->RouteRecords().at(oid).route; }
};

TEST_F(VRPEngineSetupTest, ImprovementStepsFollowOptimizeForLocalOrders) {
    // The expected form of one improvement step; tabu false means that a local search is expected.
    struct Step {
        uint8_t perRoute;
        bool tabu;
        std::vector<uint32_t> kinds;
        uint8_t balance;
    };

    // The two lists differ only in steps 2, 3 and 5: the local one drops kinds 13 and 15 there and
    // sets balance to 1. Steps 1, 4 and 6 are the same in both.
    const std::vector<Step> standard = {{1, true, {0, 1}, 0}, {0, true, {12, 13}, 0},  {0, true, {14, 15}, 0},
                                        {1, true, {0, 1}, 0}, {0, false, {14, 15}, 0}, {1, false, {0}, 0}};
    const std::vector<Step> local = {{1, true, {0, 1}, 0}, {0, true, {12}, 1},  {0, true, {14}, 1},
                                     {1, true, {0, 1}, 0}, {0, false, {14}, 1}, {1, false, {0}, 0}};

    // A value other than 0 is not enough to select the local list: -2 and 104 give the standard
    // steps just as 0 does, while 1 and 105 give the local ones.
    const struct {
        int32_t optimize;
        const std::vector<Step>* steps;
    } cases[] = {{0, &standard}, {-2, &standard}, {104, &standard}, {1, &local}, {105, &local}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.optimize);
        // The registry value must be alive while SetVRPRoutesHeuristic runs; it goes out of scope
        // with each pass, before the next case sets its own.
        const ScopedValue optimize(HKEY_CURRENT_USER, kVrpSolverSettingsKey, u"OptimizeForLocalOrders",
                                   c.optimize);
        // Each case starts with a new folder, so the count of 6 below is made up of this case's
        // steps alone.
        NewFolder();
        ASSERT_EQ(solver_->SetVRPRoutesHeuristic(folder_), S_OK);
        const VRP::Routes& routes = folder_.routes();
        // Fatal on a mismatch, since the loop below indexes six steps.
        ASSERT_EQ(routes.step_count(), 6);
        for (int32_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(i + 1);
            const Step& expected = (*c.steps)[i];
            const VRP::Improve_step& step = routes.step(i);
            EXPECT_EQ(step.per_route, expected.perRoute);
            EXPECT_EQ(step.balance, expected.balance);
            // Both casts are checked so that a null heuristic, or one of a third type, fails as
            // well: a step that is not a tabu search must positively be a local search.
            const auto* tabu = dynamic_cast<const VRP::Tabu_search*>(step.heuristic.get());
            EXPECT_EQ(tabu != nullptr, expected.tabu);
            EXPECT_EQ(dynamic_cast<const VRP::Local_search*>(step.heuristic.get()) != nullptr,
                      !expected.tabu);
            // The type check above does not stop the test, so this guard keeps a wrong heuristic
            // from being dereferenced.
            if (tabu) {
                EXPECT_EQ(tabu->tenure(), 8);
                EXPECT_EQ(tabu->maximum_non_improving(), 50);
            }
            std::vector<uint32_t> kinds;
            for (int32_t k = 0; k < step.neighborhood->kind_count(); ++k) {
                kinds.push_back(step.neighborhood->kind(k));
            }
            // Vectors compare element by element, so the order of the kinds counts as well as
            // their set.
            EXPECT_EQ(kinds, expected.kinds);
        }
    }
}

TEST_F(VRPEngineSetupTest, AlgorithmTuningNeedsADistanceAttribute) {
    const VRP::Algo_params defaults;

    // With a distance attribute, 104 gives a count of 60 and 1 gives 30, and only 104 limits the
    // travel factor, to 2.0. A positive registry count replaces the tuned one, as 45 replaces 30
    // in the last row.
    const struct {
        int32_t optimize;
        bool distance;
        int32_t minimumCount;  // written to the registry when not 0
        int32_t expectedCount;
        double travel;
        double intra;
        int32_t frequency;
        int32_t candidates;
        uint8_t localOrders;
    } cases[] = {
        // Without a distance attribute first: the attribute stays once set.
        {104, false, 0, INT32_MAX, FLT_MAX, FLT_MAX, 1, INT32_MAX, 0},
        {1, false, 0, INT32_MAX, FLT_MAX, FLT_MAX, 1, INT32_MAX, 0},
        {0, true, 0, INT32_MAX, FLT_MAX, FLT_MAX, 1, INT32_MAX, 0},
        {104, true, 0, 60, 2.0, 2.5, 5, 40, 0},
        {1, true, 0, 30, FLT_MAX, 2.5, 1, INT32_MAX, 1},
        // A count of 0 or less keeps the record's default, not the tuning's.
        {104, true, -1, INT32_MAX, 2.0, 2.5, 5, 40, 0},
        {1, true, 45, 45, FLT_MAX, 2.5, 1, INT32_MAX, 1},
    };

    // A route has to be loaded first, because SetObjectiveParameters refuses a folder whose route
    // count is 0.
    Route(u"R");
    Load();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.optimize << (c.distance ? " with" : " without") << " distance, " << c.minimumCount);
        if (c.distance && !solver_->DistanceAttributeName()) {
            UseDistance();
        }
        const ScopedValue optimize(HKEY_CURRENT_USER, kVrpSolverSettingsKey, u"OptimizeForLocalOrders",
                                   c.optimize);
        // The optional lets the value be set for some rows only and still live past the if block,
        // up to the call that reads it.
        std::optional<ScopedValue> count;
        if (c.minimumCount != 0) {
            count.emplace(HKEY_CURRENT_USER, kVrpSolverSettingsKey, u"NListMinCount", c.minimumCount);
        }
        ASSERT_EQ(solver_->SetObjectiveParameters(folder_), S_OK);
        // The same folder serves all the rows, so a setting left over from the row before would
        // show: the sixth row expects INT32_MAX right after a row that set 30.
        const VRP::Algo_params& algo = folder_.settings();
        EXPECT_EQ(algo.NListMinCount, c.expectedCount);
        EXPECT_EQ(algo.NListTravTimeFactor, c.travel);
        EXPECT_EQ(algo.NListIntraTravTimeFactor, c.intra);
        EXPECT_EQ(algo.InsertionResequenceFreq, c.frequency);
        EXPECT_EQ(algo.InsertionCandidateCount, c.candidates);
        EXPECT_EQ(algo.local_orders, c.localOrders);
        // The distance is given in meters and scaled to engine units. Exact comparison assumes the
        // same single multiplication on both sides.
        EXPECT_EQ(algo.minimum_boundary_distance,
                  c.localOrders ? 16.09344 * solver_->EngineDistanceUnitsPerMeter() : 0.0);
        EXPECT_EQ(algo.SimpleTSP3OptNeighborListSize, defaults.SimpleTSP3OptNeighborListSize);
        EXPECT_EQ(algo.target_factor, 1.04);
    }
}

TEST_F(VRPEngineSetupTest, AlgorithmRecordValuesAreChecked) {
    const struct {
        const char16_t* name;
        int32_t value;
        bool accepted;
    } cases[] = {
        {u"SimpleTSP4OptStepSize", 0, false},
        {u"SimpleTSPIterated3OptLoopFactor", 0, true},
        {u"SimpleTSPIterated3OptLoopFactor", -1, false},
        {u"DiagnosticLevel", -1, false},
        // A list size of 0 or less keeps its default.
        {u"SimpleTSP3OptNeighborListSize", 0, true},
    };

    Route(u"R");
    Load();
    // Zero is judged per setting: it is refused as a 4-opt step size, accepted as a loop factor,
    // and ignored as a list size.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) << " "
                     << c.value);
        // Restricted to one pass, so a refused value cannot make the next case fail.
        const ScopedValue value(HKEY_CURRENT_USER, kVrpSolverSettingsKey, c.name, c.value);
        const HRESULT hr = solver_->SetObjectiveParameters(folder_);
        if (c.accepted) {
            EXPECT_EQ(hr, S_OK);
            continue;
        }
        EXPECT_EQ(hr, static_cast<HRESULT>(0x800450D5));
        // Only the start is compared because the text goes on with a source line number, which
        // moves with edits.
        EXPECT_TRUE(Description().starts_with(
            u"SetObjectiveParameters: m_pFolder->SetAlgoParams (TQVRPSolver, line "));
    }
    // The tuning reaches the record as read, with the log folder only at level 3 and above.
    const ScopedValue level(HKEY_CURRENT_USER, kVrpSolverSettingsKey, u"DiagnosticLevel", 3);
    // These values are held together until the end of the test, so that one call reads them all.
    // The level of 3 is the lowest at which the folder is expected in the record.
    const ScopedValue logs(HKEY_CURRENT_USER, kVrpSolverSettingsKey, u"LogFolder", u"/tmp/vrp");
    const ScopedValue firstImproving(HKEY_CURRENT_USER, kVrpSolverSettingsKey,
                                     u"SimpleTSP3OptApplyFirstImproving", 0);
    const ScopedValue step(HKEY_CURRENT_USER, kVrpSolverSettingsKey, u"SimpleTSP4OptStepSize", 3);
    ASSERT_EQ(solver_->SetObjectiveParameters(folder_), S_OK);
    EXPECT_EQ(folder_.settings().DiagnosticLevel, 3);
    EXPECT_EQ(folder_.settings().LogFolder, "/tmp/vrp");
    EXPECT_EQ(folder_.settings().SimpleTSP3OptApplyFirstImproving, 0);
    EXPECT_EQ(folder_.settings().SimpleTSP4OptStepSize, 3);
}

TEST_F(VRPEngineSetupTest, ObjectiveWeightsComeFromTheRoutesAndTheFactors) {
    UseDistance();
    Route(u"A", {{u"CostPerUnitTime", Variant(2.0)}, {u"CostPerUnitDistance", Variant(0.5)}});
    Route(u"B", {{u"CostPerUnitTime", Variant(4.0)}, {u"CostPerUnitDistance", Variant(1.5)}});
    ASSERT_EQ(Settings()->put_TimeWindowViolationPenaltyFactor(0.75), S_OK);
    ASSERT_EQ(Settings()->put_ExcessTransitTimePenaltyFactor(2.0), S_OK);
    Load();
    const ScopedValue stemTime(HKEY_CURRENT_USER, kVrpSolverSettingsKey, u"UnpaidStemTime", 1);
    ASSERT_EQ(solver_->FinishVRPFolderSetup(folder_), S_OK);

    const VRP::Objective_params& p = folder_.objective().params();
    const VRP::Routes& routes = folder_.routes();
    double time = 0.0;
    double meter = 0.0;
    for (int32_t i = 0; i < routes.count(); ++i) {
        // The rates are read from the engine's routes rather than from the rows, so the expected
        // sums follow whatever units the loader stored.
        const VRP::Route& r = *routes.get_route(i);
        time += r.CostPerUnitTime;
        // A meter also costs the time to cover it, at a minute per 1000 meters, or 0.06 seconds
        // each. If every unit factor were 1, A would give 2 x 0.06 + 0.5 = 0.62 and B 4 x 0.06 +
        // 1.5 = 1.74, an average of 1.18.
        meter += r.CostPerUnitTime * solver_->EngineTimeUnitsPerSecond() * 60.0 / 1000.0 +
                 r.CostPerUnitDistance * solver_->EngineDistanceUnitsPerMeter();
    }
    EXPECT_DOUBLE_EQ(p.time_cost_rate, time / 2);
    EXPECT_DOUBLE_EQ(p.distance_cost_rate, meter / 2);
    // Rules out a match of zero with zero, which would hide a missing distance attribute.
    EXPECT_GT(p.distance_cost_rate, 0.0);
    EXPECT_EQ(p.violation_factor, 0.75);
    // The solver's transit factor is scaled by 0.15 on its way into the objective, so 2.0 arrives
    // as 0.3, while the violation factor arrives unchanged.
    EXPECT_EQ(p.transit_factor, 2.0 * 0.15);
    EXPECT_EQ(p.slack_factor, 0.5);
    EXPECT_EQ(p.spare_weight, 1.0);
    // Without seed points or zones nothing is paid for zones.
    EXPECT_EQ(p.zone_factor, 0.0);
    EXPECT_EQ(p.zone_base, 0.0);
    EXPECT_EQ(p.unpaid_stem_time, 1);
    EXPECT_EQ(p.unpaid_stem_distance, 0);
}

TEST_F(VRPEngineSetupTest, SeedPointsPayTheRegistryFactorAndTheClusterSeparation) {
    const struct {
        int32_t type;
        double factor;  // registry text, negative for the default
        double expectedFactor;
    } cases[] = {{0, 5.5, 5.5}, {1, -1.0, 3.0}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Tables are emptied between cases, since Load adds D again and the rows of the last case
        // would otherwise be loaded too.
        for (const char16_t* name : {u"Depots", u"Routes", u"Orders", u"RouteSeedPoints"}) {
            ASSERT_EQ(Class(name)->Truncate(), S_OK);
        }
        NewFolder();
        Route(u"R");
        LocatedOrder(u"O1", 2);
        LocatedOrder(u"O2", 3);
        Insert(u"RouteSeedPoints", {{u"RouteName", Variant(u"R")},
                                    {u"SeedPointType", Variant(c.type)},
                                    {u"Shape", Point(30.0, 40.0)}});
        Load();
        // The factor is written as text, which can carry a fraction such as 5.5. The negative text
        // is expected to give way to the default of 3.0.
        const std::u16string factor = c.factor < 0.0 ? u"-1" : u"5.5";
        const ScopedValue rsp(HKEY_CURRENT_USER, kVrpSolverSettingsKey, u"RSPPenaltyFactor", factor);
        // A negative separation is not used either: the base below is expected to rest on 0.2, not
        // on -3.
        const ScopedValue separation(HKEY_CURRENT_USER, kVrpSolverSettingsKey, u"ClusterSeparationFactor",
                                     u"-3");
        ASSERT_EQ(solver_->FinishVRPFolderSetup(folder_), S_OK);
        const VRP::Objective_params& p = folder_.objective().params();
        EXPECT_EQ(p.zone_factor, c.expectedFactor);
        // The factor of seed points on the solver does not enter the objective.
        EXPECT_NE(p.zone_factor, TQVRPSolver::kDefaultRouteSeedPointsDistancePenaltyFactor);
        // Width plus height of the folder's bounding box. A box 30 wide and 40 high would give 70
        // and a base of 14. The check that follows keeps an empty box from passing as zero equals
        // zero.
        const double extent = (folder_.xmax - folder_.xmin) + (folder_.ymax - folder_.ymin);
        EXPECT_GT(extent, 0.0);
        EXPECT_DOUBLE_EQ(p.zone_base, 0.2 * extent);
    }
}

TEST_F(VRPEngineSetupTest, UniformProblemNeedsIdenticalRoutesAndPlainDeliveries) {
    const struct {
        const char16_t* field;
        Variant value;
        uint8_t uniform;
    } cases[] = {
        {nullptr, Variant(), 1},
        {u"TimeWindowEnd1", Clock(12, 0), 0},
        {u"PickupQuantities", Variant(u"1"), 0},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.uniform);
        for (const char16_t* name : {u"Depots", u"Routes", u"Orders", u"RouteSeedPoints"}) {
            ASSERT_EQ(Class(name)->Truncate(), S_OK);
        }
        NewFolder();
        // Round trips from one depot, each with a dynamic seed point.
        for (const char16_t* name : {u"A", u"B"}) {
            Route(name, {{u"EndDepotName", Variant(u"D")}});
            Insert(u"RouteSeedPoints",
                   {{u"RouteName", Variant(name)}, {u"SeedPointType", Variant(int32_t{1})}});
        }
        LocatedOrder(u"O1", 2, {{u"DeliveryQuantities", Variant(u"2")}});
        const LONG second = LocatedOrder(u"O2", 3);
        if (c.field) {
            // Only the second order is changed: one order with a window end or a pickup is enough
            // to clear the flag for the whole folder.
            Update(u"Orders", second, {{c.field, c.value}});
        }
        Load();
        ASSERT_EQ(solver_->FinishVRPFolderSetup(folder_), S_OK);
        EXPECT_EQ(folder_.homogeneous, c.uniform);
    }
}

TEST_F(VRPEngineSetupTest, TimeWindowAlgorithmFollowsTheWindows) {
    // The order matters: the enumerators are compared by number with tw_kind, so they must stay 0
    // to 3 in this sequence.
    enum Algo {
        kNone,
        kSoft,
        kHard,
        kTwo
    };

    // One unlimited window is soft at a penalty of 1.0 but needs the kTwo algorithm at 0.5. A
    // second window does not decide by itself: two hard windows stay kHard, and two unlimited ones
    // need kTwo.
    const struct {
        const char* label;
        double penalty;
        bool window;
        bool violation;  // a MaxViolationTime1 of 0: a hard window
        bool second;
        Algo expected;
    } cases[] = {
        {"no windows", 1.0, false, false, false, kNone},
        {"unlimited windows", 1.0, true, false, false, kSoft},
        {"unlimited windows, small penalty", 0.5, true, false, false, kTwo},
        {"hard windows", 1.0, true, true, false, kHard},
        {"two hard windows", 1.0, true, true, true, kHard},
        {"second window unlimited", 1.0, true, false, true, kTwo},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const char16_t* name : {u"Depots", u"Routes", u"Orders"}) {
            ASSERT_EQ(Class(name)->Truncate(), S_OK);
        }
        NewFolder();
        ASSERT_EQ(Settings()->put_TimeWindowViolationPenaltyFactor(c.penalty), S_OK);
        const LONG route = Route(u"R");
        const LONG order = LocatedOrder(u"O", 2);
        if (c.window) {
            Update(u"Orders", order, {{u"TimeWindowStart1", Clock(8, 0)}, {u"TimeWindowEnd1", Clock(9, 0)}});
        }
        if (c.violation) {
            Update(u"Orders", order, {{u"MaxViolationTime1", Variant(0.0)}});
        }
        if (c.second) {
            Update(u"Orders", order,
                   {{u"TimeWindowStart2", Clock(12, 0)}, {u"TimeWindowEnd2", Clock(13, 0)}});
            // The second window has its own violation limit; left unset it would stay unlimited,
            // and the case would no longer have two hard windows.
            if (c.violation) {
                Update(u"Orders", order, {{u"MaxViolationTime2", Variant(0.0)}});
            }
        }
        Load();
        ASSERT_EQ(solver_->FinishVRPFolderSetup(folder_), S_OK);
        // The choice is checked twice, as the kind kept on the route set and as the object
        // attached to the route's sequence, because scheduling depends on the two agreeing.
        EXPECT_EQ(folder_.routes().tw_kind(), static_cast<uint32_t>(c.expected));
        const VRP::Tw_algo* algo = EngineRoute(route)->sequence()->tw_algo();
        EXPECT_EQ(algo == nullptr, c.expected == kNone);
        // A cast of null gives null, so the case without windows passes these three lines too. A
        // cast also matches derived classes, so they hold only while none of the three types
        // derives from another.
        EXPECT_EQ(dynamic_cast<const VRP::Soft_tw_algo*>(algo) != nullptr, c.expected == kSoft);
        EXPECT_EQ(dynamic_cast<const VRP::Hard_tw_algo*>(algo) != nullptr, c.expected == kHard);
        EXPECT_EQ(dynamic_cast<const VRP::Two_tw_algo*>(algo) != nullptr, c.expected == kTwo);
    }
}

// A route whose new algorithm cannot be made keeps the one it had, and the set-up fails: scheduling it
// without its windows would hand back late visits as on time.
TEST_F(VRPEngineSetupTest, ARouteKeepsItsAlgorithmWhenANewOneCannotBeMade) {
    const LONG route = Route(u"R");
    LocatedOrder(u"O", 2, {{u"TimeWindowStart1", Clock(8, 0)}, {u"TimeWindowEnd1", Clock(9, 0)}});
    Load();
    ASSERT_EQ(solver_->SetTimeWindowAlgorithm(folder_), S_OK);
    ASSERT_NE(dynamic_cast<const VRP::Soft_tw_algo*>(EngineRoute(route)->sequence()->tw_algo()), nullptr);

    // At 0.5 the same window calls for a different algorithm, as the table in the test above
    // shows, so the next call has to make a new one.
    ASSERT_EQ(Settings()->put_TimeWindowViolationPenaltyFactor(0.5), S_OK);
    HRESULT hr = S_OK;
    {
        // The inner block ends the injected failure before the checks run, since reading the
        // description and building strings need memory themselves.
        const platform::mem::ScopedAllocationFailure fail({1, false});
        hr = solver_->SetTimeWindowAlgorithm(folder_);
    }
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_EQ(Description(), u"Out of memory.");
    // The old algorithm must still be attached and of its old type, which requires that it is
    // replaced only once the new one exists.
    EXPECT_NE(dynamic_cast<const VRP::Soft_tw_algo*>(EngineRoute(route)->sequence()->tw_algo()), nullptr);
}

TEST_F(VRPEngineSetupTest, AFolderWithoutRoutesIsRefused) {
    // Load is not called here, so the folder has no routes. The averages over routes would have no
    // count to divide by, and the call must report that instead of succeeding.
    EXPECT_EQ(solver_->SetObjectiveParameters(folder_), E_UNEXPECTED);
    EXPECT_TRUE(Description().starts_with(u"SetObjectiveParameters: routeCount is 0 (TQVRPSolver, line "));
}

}  // namespace
}  // namespace meridane::testing
