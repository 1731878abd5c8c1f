// A location-allocation solve up to its matrix, on a generated grid and on the Monaco road network: the
// messages each refused row or input gives with its code and type, the refusal of stored settings no setter
// accepts and of a context without its classes, the internal OD matrix against the Boost.Graph oracle in
// both travel directions with every valid row's index, the rows the inner solve cannot locate, the OD part
// of the log, cancellation and allocation failures.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/traversal.h"
#include "host/messages/CancelTracker.h"
#include "host/model/GridGenerator.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/memory.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"
#include "platform/xml/serialize.h"

#include "com/clsids.h"
#include "odmatrix/TQODCostMatrixResult.h"
#include "odmatrix/TQODCostMatrixSolver.h"
#include "solver/TQNavigator.h"
#include "solver/TQSolverConfiguration.h"
#include "solver/TransactionInSnapshotIsolationMode.h"
#include "tests/locationallocation/LocationAllocationSolveFixture.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/LocationOracle.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using host::testing::MessageRecord;
using platform::testing::TakeThreadError;

const std::u16string kNotBuilt = u"The location-allocation output is not available in this build.";

// Adds nothing to the solve fixture but a suite name of its own. The solver, context and network
// members and the helpers that open a grid, place rows, solve and read messages are inherited, so
// a change to them reaches every test below.
class LocationAllocationInputsTest : public LocationAllocationSolveTest {};

// Rows get object ids from 1 in list order, so the second spot is the row with id 2, named F2. A
// spot that starts with false lies on an edge, and its third number is the position along that
// edge. Tests below refer to rows by these ids, so reordering the list changes which row they
// edit.
const std::vector<Spot> kFacilities = {{true, 1}, {false, 10, 0.5}, {true, 22}, {true, 36}};
// Five demand points against four facilities: the unequal sizes let the origin count show which
// side the matrix was computed from. The second spot is on an edge, which the closed-edge test
// depends on.
const std::vector<Spot> kDemand = {{true, 7}, {false, 3, 0.75}, {true, 30}, {false, 40, 0.4}, {true, 15}};

// Each refused row or input: the solve fails with E_FAIL after every message, each with its code and type.
TEST_F(LocationAllocationInputsTest, EachRefusedRowAndInputGivesItsMessage) {
    // One field value written into a row that is already placed. The oid is the row's 1-based
    // place in kFacilities or kDemand.
    struct Value {
        std::u16string_view className;
        LONG oid;
        std::u16string_view field;
        HxCore::Variant value;
    };

    // One refused solve: the settings, the edits made to otherwise valid rows, and the complete
    // list of messages expected. An empty values list means that the settings alone cause the
    // refusal.
    struct Case {
        const char* what;
        LONG problemType;
        LONG facilitiesToLocate;
        std::vector<Value> values;
        std::vector<MessageRecord> messages;
    };

    // Every case expects errors with the same code, because the loop below turns off ignoring
    // invalid locations; only the text differs between cases.
    const auto error = [](std::u16string text) {
        return MessageRecord{kError, kInvalidArgumentCode, std::move(text)};
    };
    // Most cases start from problem type 0 with one facility to locate and spoil one thing. NaN
    // has its own cases since a plain "less than zero" comparison is false for it, yet it must be
    // refused like a negative number. Counts are checked against the four facilities: 5 to locate
    // is one too many, and two required rows do not fit into 1 to locate. When all five demand
    // points fail, the message about the empty class comes before the five row messages, which
    // follow in id order.
    const std::vector<Case> cases = {
        {"unlocated facility",
         0,
         1,
         {{u"Facilities", 2, u"Status", HxCore::Variant(1)}},
         {error(u"Location \"F2\" in \"Facilities\" is unlocated.")}},
        {"facility weight 0",
         0,
         1,
         {{u"Facilities", 1, u"Weight", HxCore::Variant(0.0)}},
         {error(u"Facilities (Name = \"F1\") has a weight that is less than or equal to zero.")}},
        {"demand weight 0",
         0,
         1,
         {{u"DemandPoints", 3, u"Weight", HxCore::Variant(0.0)}},
         {error(u"DemandPoints (Name = \"D3\") has a weight that is less than or equal to zero.")}},
        {"negative cutoff",
         0,
         1,
         {{u"DemandPoints", 2, u"Cutoff_Minutes", HxCore::Variant(-1.0)}},
         {error(u"DemandPoints (Name = \"D2\") has a cutoff that is less than zero.")}},
        {"NaN cutoff",
         0,
         1,
         {{u"DemandPoints", 2, u"Cutoff_Minutes", HxCore::Variant(kNaN)}},
         {error(u"DemandPoints (Name = \"D2\") has a cutoff that is less than zero.")}},
        {"competitor",
         0,
         1,
         {{u"Facilities", 4, u"FacilityType", HxCore::Variant(2)}},
         {error(u"Facilities (Name = \"F4\") has a facility type of competitor and was excluded from the "
                u"problem.")}},
        {"transformation 5",
         0,
         1,
         {{u"DemandPoints", 1, u"ImpedanceTransformation", HxCore::Variant(5)}},
         {error(u"DemandPoints (Name = \"D1\") has an invalid impedance transformation type.")}},
        {"parameter 0",
         0,
         1,
         {{u"DemandPoints", 5, u"ImpedanceParameter", HxCore::Variant(0.0)}},
         {error(u"DemandPoints (Name = \"D5\") has an invalid impedance transformation parameter of zero.")}},
        {"capacity 0",
         zantTQLAPTMaximizeCapacitatedCoverage,
         1,
         {{u"Facilities", 3, u"Capacity", HxCore::Variant(0.0)}},
         {error(u"Facilities (Name = \"F3\") has a capacity that is less than or equal to zero.")}},
        {"capacity NaN",
         zantTQLAPTMaximizeCapacitatedCoverage,
         1,
         {{u"Facilities", 3, u"Capacity", HxCore::Variant(kNaN)}},
         {error(u"Facilities (Name = \"F3\") has a capacity that is less than or equal to zero.")}},
        {"too many to locate",
         0,
         5,
         {},
         {error(u"The number of Facilities to locate exceeds the valid Facilities count.")}},
        {"required above the count",
         0,
         1,
         {{u"Facilities", 1, u"FacilityType", HxCore::Variant(1)},
          {u"Facilities", 2, u"FacilityType", HxCore::Variant(1)}},
         {error(u"The number of required Facilities exceeds the number of Facilities to locate.")}},
        {"no cutoff for coverage",
         zantTQLAPTMaximizeCoverage,
         1,
         {},
         {error(u"A default cutoff is required, or a cutoff must be present for every entry in "
                u"\"DemandPoints\".")}},
        {"every demand point invalid",
         0,
         1,
         {{u"DemandPoints", 1, u"Weight", HxCore::Variant(0.0)},
          {u"DemandPoints", 2, u"Weight", HxCore::Variant(0.0)},
          {u"DemandPoints", 3, u"Weight", HxCore::Variant(0.0)},
          {u"DemandPoints", 4, u"Weight", HxCore::Variant(0.0)},
          {u"DemandPoints", 5, u"Weight", HxCore::Variant(0.0)}},
         {error(u"DemandPoints contains no entries."),
          error(u"DemandPoints (Name = \"D1\") has a weight that is less than or equal to zero."),
          error(u"DemandPoints (Name = \"D2\") has a weight that is less than or equal to zero."),
          error(u"DemandPoints (Name = \"D3\") has a weight that is less than or equal to zero."),
          error(u"DemandPoints (Name = \"D4\") has a weight that is less than or equal to zero."),
          error(u"DemandPoints (Name = \"D5\") has a weight that is less than or equal to zero.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new solver and grid for each case, so that no setting, edited row or message of the
        // previous case can affect the next one.
        solver_ = NewLocationAllocationSolver();
        ASSERT_NO_FATAL_FAILURE(OpenGrid());
        // With invalid locations not ignored, a bad row is an error that stops the solve. Left on,
        // the same rows would give warnings and the E_FAIL below would not come.
        ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())->put_IgnoreInvalidLocations(VARIANT_FALSE),
                  S_OK);
        ASSERT_EQ(solver_->put_ProblemType(c.problemType), S_OK);
        ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(c.facilitiesToLocate), S_OK);
        Place(u"Facilities", kFacilities);
        Place(u"DemandPoints", kDemand);
        // The edits come after both Place calls because they address existing rows by object id.
        for (const Value& v : c.values) {
            ASSERT_NO_FATAL_FAILURE(SetValue(v.className, v.oid, v.field, v.value));
        }
        EXPECT_EQ(Solve(), E_FAIL);
        // The thread error holds just the general text for E_FAIL; what was wrong with which row
        // is found in the messages alone.
        EXPECT_EQ(TakeThreadError().description, u"General function failure.");
        // The whole list is compared, so an extra message, a missing one or a different order
        // fails the case as well as a wrong text.
        EXPECT_EQ(Messages(), c.messages);
        // Nothing reached the matrix.
        EXPECT_EQ(Solver()->Matrix(), nullptr);
    }
}

// The counterpart of the refusals above. IgnoreInvalidLocations is not set here, and the zero
// weight of D4 is expected as a warning while the other rows are solved. The market share type
// also changes what counts as a bad row: a competitor facility is accepted.
TEST_F(LocationAllocationInputsTest, IgnoredRowsAreWarningsAndTheSolveGoesOn) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    ASSERT_EQ(solver_->put_ProblemType(zantTQLAPTMaximizeMarketShare), S_OK);
    ASSERT_EQ(solver_->put_DefaultCutoff(HxCore::Variant(100.0)), S_OK);
    Place(u"Facilities", kFacilities);
    Place(u"DemandPoints", kDemand);
    // Takes D4 out of the problem, which leaves four of the five demand points for the matrix.
    SetValue(u"DemandPoints", 4, u"Weight", HxCore::Variant(0.0));
    // Groups are named by their trimmed text, case kept.
    SetValue(u"DemandPoints", 1, u"GroupName", HxCore::Variant(u" A "));
    SetValue(u"DemandPoints", 2, u"GroupName", HxCore::Variant(u"A"));
    SetValue(u"DemandPoints", 3, u"GroupName", HxCore::Variant(u"a"));
    // Type 2 is a competitor. Under problem type 0 the same value gives an error and excludes the
    // row; in a market share problem the row stays valid and is marked as a competitor.
    SetValue(u"Facilities", 2, u"FacilityType", HxCore::Variant(2));
    EXPECT_EQ(Solve(), S_OK);
    EXPECT_EQ(TakeThreadError().description, u"");
    std::vector<MessageRecord> messages = Messages();
    // Must stop the test when the list is empty, since back() and pop_back() on an empty vector
    // are undefined.
    ASSERT_FALSE(messages.empty());
    // The last message ends in a computed figure, so just its beginning is compared: rfind from
    // position 0 returns 0 exactly when the text starts with the prefix. It is then removed so
    // that the remaining messages can be compared as a whole.
    EXPECT_EQ(messages.back().text.rfind(u"Market share attained: ", 0), 0u);
    messages.pop_back();
    const std::vector<MessageRecord> expected = {
        {kWarning, kInvalidArgumentCode,
         u"DemandPoints (Name = \"D4\") has a weight that is less than or equal to zero."},
        {kWarning, 1,
         u"Demand groups are not used when solving a target marketshare problem or a market share "
         u"maximization "
         u"problem."}};
    EXPECT_EQ(messages, expected);
    // D1 and D2 both become group \"A\" and D3 is group \"a\", which makes two; D5 has no group
    // name set and adds none. The groups are counted even though the warning says that this
    // problem type does not use them.
    EXPECT_EQ(Solver()->DemandGroupCount(), 2);
    FacilityRecord competitor;
    ASSERT_TRUE(Solver()->Facilities().find(2, &competitor));
    EXPECT_TRUE(competitor.valid && competitor.competitor);
    EXPECT_EQ(Solver()->MatrixDemandPoints().count(), 4);
}

// The records: the solver's own parameter as its absolute value, a row's own as it stands, the default
// cutoff and capacity for NULL, and the default capacity for a context without the Capacity field.
TEST_F(LocationAllocationInputsTest, RecordsTakeTheRowsValuesOrTheDefaults) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    // Negative on purpose: rows without a parameter of their own must show 2.0, while the row
    // value -0.5 set below must keep its sign.
    ASSERT_EQ(solver_->put_TransformationParameter(-2.0), S_OK);
    ASSERT_EQ(solver_->put_ImpedanceTransformation(zantTQITTExponential), S_OK);
    ASSERT_EQ(solver_->put_DefaultCutoff(HxCore::Variant(9.0)), S_OK);
    ASSERT_EQ(solver_->put_DefaultCapacity(3.0), S_OK);
    ASSERT_EQ(solver_->put_ProblemType(zantTQLAPTMaximizeCapacitatedCoverage), S_OK);
    Place(u"Facilities", kFacilities);
    Place(u"DemandPoints", kDemand);
    SetValue(u"DemandPoints", 1, u"ImpedanceParameter", HxCore::Variant(-0.5));
    SetValue(u"DemandPoints", 1, u"ImpedanceTransformation", HxCore::Variant(1));
    // Zero is a valid cutoff and must not be taken for a missing one. D2 therefore keeps 0.0 and
    // does not fall back to the default of 9.0.
    SetValue(u"DemandPoints", 2, u"Cutoff_Minutes", HxCore::Variant(0.0));
    SetValue(u"DemandPoints", 3, u"Cutoff_Minutes", HxCore::Variant(4.5));
    SetValue(u"Facilities", 1, u"Capacity", HxCore::Variant(7.0));
    // Type 1 marks the facility as required. One required row still fits the default of one
    // facility to locate, so the solve is not refused.
    SetValue(u"Facilities", 2, u"FacilityType", HxCore::Variant(1));
    EXPECT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    DemandPointRecord d;
    ASSERT_TRUE(Solver()->DemandPoints().find(1, &d));
    EXPECT_EQ(d.transformation, zantTQITTPower);
    EXPECT_EQ(d.transformationParameter, -0.5);
    EXPECT_EQ(d.cutoff, 9.0);
    ASSERT_TRUE(Solver()->DemandPoints().find(2, &d));
    EXPECT_EQ(d.transformation, zantTQITTExponential);
    EXPECT_EQ(d.transformationParameter, 2.0);
    EXPECT_EQ(d.cutoff, 0.0);
    EXPECT_TRUE(d.valid);
    // The maximum is taken over the cutoffs after defaults are filled in: 9.0 for D1, D4 and D5,
    // 0.0 for D2 and 4.5 for D3. From the rows' own values alone it would be 4.5.
    EXPECT_EQ(Solver()->LargestDemandCutoff(), 9.0);
    FacilityRecord f;
    ASSERT_TRUE(Solver()->Facilities().find(1, &f));
    EXPECT_EQ(f.capacity, 7.0);
    ASSERT_TRUE(Solver()->Facilities().find(2, &f));
    // F2 has no capacity of its own and takes the solver's 3.0, whereas F1 above keeps its 7.0.
    EXPECT_EQ(f.capacity, 3.0);
    EXPECT_TRUE(f.required);

    // A version-4 context has no Capacity field: every facility takes the default.
    solver_ = NewLocationAllocationSolver();
    ASSERT_EQ(solver_->put_ProblemType(zantTQLAPTMaximizeCapacitatedCoverage), S_OK);
    ASSERT_EQ(solver_->put_DefaultCapacity(2.5), S_OK);
    // The context is built directly, since version 4 has to be asked for. It uses the dataset of
    // the network that OpenGrid opened at the start of the test, and the new context replaces the
    // old one in context_, where the Place calls below put their rows.
    ASSERT_EQ(QueryAs<ITQSolverImpl>(solver_.Get())
                  ->BuildContext(network_->Dataset(), HxCore::BString(u"LA4"), 4, VARIANT_FALSE,
                                 context_.ReleaseAndGetAddressOf()),
              S_OK);
    // This solver is new and has not been through OpenGrid, so the impedance attribute has to be
    // named here, with the name kept from the first grid.
    ASSERT_EQ(
        QueryAs<ITQSolverDefinition>(solver_.Get())->put_ImpedanceAttributeName(HxCore::BString(impedance_)),
        S_OK);
    Place(u"Facilities", kFacilities);
    Place(u"DemandPoints", kDemand);
    EXPECT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    ASSERT_TRUE(Solver()->Facilities().find(3, &f));
    EXPECT_TRUE(f.valid);
    EXPECT_EQ(f.capacity, 2.5);
}

// Both directions on the grid: every valid row is in the matrix, whose costs are the oracle's.
TEST_F(LocationAllocationInputsTest, OnAGridTheMatrixEqualsTheOracleInBothDirections) {
    for (const bool toFacility : {false, true}) {
        SCOPED_TRACE(toFacility);
        solver_ = NewLocationAllocationSolver();
        ASSERT_NO_FATAL_FAILURE(OpenGrid());
        ASSERT_EQ(solver_->put_TravelDirection(toFacility ? 1 : 0), S_OK);
        Place(u"Facilities", kFacilities);
        Place(u"DemandPoints", kDemand);
        EXPECT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        EXPECT_TRUE(Notices().empty());
        // All rows are valid in this data, so the lists must be complete before the costs are
        // compared. A dropped row would otherwise be harder to tell from a wrong cost.
        ASSERT_EQ(Solver()->MatrixFacilities().count(), 4);
        ASSERT_EQ(Solver()->MatrixDemandPoints().count(), 5);
        ASSERT_NO_FATAL_FAILURE(ExpectMatrixEqualsOracle(kFacilities, kDemand, toFacility));
        // The origins are the side that travel starts from: the 5 demand points when travelling to
        // the facilities, the 4 facilities otherwise. This shows that the direction swaps the
        // sides of the matrix.
        LONG origins = 0;
        ASSERT_EQ(Solver()->Matrix()->get_OriginCount(&origins), S_OK);
        EXPECT_EQ(origins, toFacility ? 5 : 4);
    }
}

// Repeats the oracle comparison on a real road network read from a DIMACS graph and its coordinate
// file. Both junction and edge spots are used, and the impedance is the attribute Weight instead
// of Minutes.
TEST_F(LocationAllocationInputsTest, OnMonacoTheMatrixEqualsTheOracleInBothDirections) {
    const std::vector<Spot> facilities = {{true, 1}, {true, 721}, {false, 300, 0.5}, {true, 2164}};
    const std::vector<Spot> demand = {
        {true, 100}, {false, 1200, 0.3}, {true, 1000}, {true, 1500}, {false, 2500, 0.6}};
    for (const bool toFacility : {false, true}) {
        SCOPED_TRACE(toFacility);
        solver_ = NewLocationAllocationSolver();
        // Created inside the loop because Open takes ownership of it through the move below; the
        // second direction needs a network of its own.
        std::unique_ptr<host::testing::ContextFixture> monaco;
        ASSERT_EQ(host::testing::ContextFixture::CreateOnDimacs(kData / "roads/monaco.gr",
                                                                kData / "roads/monaco.co", u"LA", &monaco),
                  S_OK);
        ASSERT_NO_FATAL_FAILURE(Open(std::move(monaco), u"Weight"));
        ASSERT_EQ(solver_->put_TravelDirection(toFacility ? 1 : 0), S_OK);
        Place(u"Facilities", facilities);
        Place(u"DemandPoints", demand);
        EXPECT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        EXPECT_TRUE(Notices().empty()) << ::testing::PrintToString(Notices());
        ASSERT_EQ(Solver()->MatrixFacilities().count(), 4);
        ASSERT_EQ(Solver()->MatrixDemandPoints().count(), 5);
        ASSERT_NO_FATAL_FAILURE(ExpectMatrixEqualsOracle(facilities, demand, toFacility));
    }
}

// Rows go into the inner classes by SourceOID: the matrix lists them in that order.
TEST_F(LocationAllocationInputsTest, RowsEnterTheMatrixBySourceOid) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    // Edges far apart first, then nearer ones: object-id order is not source-oid order.
    Place(u"Facilities", {{false, 50, 0.5}, {false, 5, 0.5}, {false, 30, 0.5}});
    Place(u"DemandPoints", kDemand);
    EXPECT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    std::vector<int32_t> order;
    for (const MatrixFacility& f : Solver()->MatrixFacilities()) {
        order.push_back(f.objectId);
    }
    // Ids 1, 2 and 3 were placed on edges 50, 5 and 30. Sorted by source oid the edges are 5, 30,
    // 50, which gives the ids 2, 3, 1; entering the rows by object id would give 1, 2, 3.
    EXPECT_EQ(order, (std::vector<int32_t>{2, 3, 1}));
}

// A row the context cannot locate is unlocated: an error that refuses the solve, or a warning that leaves
// the row out of the matrix.
TEST_F(LocationAllocationInputsTest, UnlocatedRowsAreRefusedOrLeftOutOfTheMatrix) {
    for (const bool ignore : {false, true}) {
        SCOPED_TRACE(ignore);
        solver_ = NewLocationAllocationSolver();
        ASSERT_NO_FATAL_FAILURE(OpenGrid());
        ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())
                      ->put_IgnoreInvalidLocations(ignore ? VARIANT_TRUE : VARIANT_FALSE),
                  S_OK);
        // A copy, because the shared list must stay valid for the other tests. Index 2 is the row
        // with object id 3, hence D3 in the message.
        std::vector<Spot> demand = kDemand;
        demand[2].offNetwork = true;
        Place(u"Facilities", kFacilities);
        Place(u"DemandPoints", demand);
        EXPECT_EQ(Solve(), ignore ? S_OK : E_FAIL);
        (void)TakeThreadError();
        const std::vector<MessageRecord> expected = {{ignore ? kWarning : kError, kInvalidArgumentCode,
                                                      u"Location \"D3\" in \"DemandPoints\" is unlocated."}};
        EXPECT_EQ(Notices(), expected);
        // The refusal happens before the matrix step, so its list is still empty; when the row is
        // ignored, the other four demand points are there.
        EXPECT_EQ(Solver()->MatrixDemandPoints().count(), ignore ? 4 : 0);
        for (const MatrixDemandPoint& d : Solver()->MatrixDemandPoints()) {
            EXPECT_NE(d.objectId, 3);
        }
    }
}

// A demand point on an edge that a barrier closes is located, but the inner solve cannot use it: its status
// comes back from the inner rows after the matrix, and with no demand point left the inner solve's refusal
// names both classes.
TEST_F(LocationAllocationInputsTest, RowsTheInnerSolveCannotUseComeBackAfterTheMatrix) {
    for (const bool ignore : {false, true}) {
        SCOPED_TRACE(ignore);
        solver_ = NewLocationAllocationSolver();
        ASSERT_NO_FATAL_FAILURE(OpenGrid());
        ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())
                      ->put_IgnoreInvalidLocations(ignore ? VARIANT_TRUE : VARIANT_FALSE),
                  S_OK);
        Place(u"Facilities", kFacilities);
        Place(u"DemandPoints", kDemand);
        // Has to follow Place, since the edge to close is found from the placed row. D2 lies on an
        // edge.
        ASSERT_NO_FATAL_FAILURE(CloseEdgeOf(u"DemandPoints", 2));
        EXPECT_EQ(Solve(), ignore ? S_OK : E_FAIL);
        (void)TakeThreadError();
        std::vector<MessageRecord> expected = {
            {ignore ? kWarning : kError, kInvalidArgumentCode,
             u"Location \"D2\" in \"DemandPoints\" is on a non-traversable network element position."}};
        if (ignore) {
            // The row keeps its valid record, so the matrix editing finds it reached by no facility.
            expected.push_back({kWarning, 0,
                                u"Location \"D2\" in \"DemandPoints\" could not be reached by one or more "
                                u"entries in \"Facilities\"."});
        }
        EXPECT_EQ(Notices(), expected);
        // Four in both passes, even when the solve fails: the inner solve has already run when the
        // unusable row is reported. An unlocated row, by contrast, stops the solve earlier and
        // leaves the list empty.
        EXPECT_EQ(Solver()->MatrixDemandPoints().count(), 4);
    }

    // A facility the inner solve cannot use leaves three for the four to locate.
    solver_ = NewLocationAllocationSolver();
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    // Four to locate out of four rows passes the first count check. The shortage shows once the
    // inner solve has dropped F2, and the result is then E_INVALIDARG, not the E_FAIL given when
    // the count is too high from the start.
    ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(4), S_OK);
    Place(u"Facilities", kFacilities);
    Place(u"DemandPoints", kDemand);
    ASSERT_NO_FATAL_FAILURE(CloseEdgeOf(u"Facilities", 2));
    EXPECT_EQ(Solve(), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
    const std::vector<MessageRecord> tooFew = {
        {kError, kInvalidArgumentCode,
         u"The number of Facilities to locate exceeds the valid Facilities count."}};
    EXPECT_EQ(Messages(), tooFew);

    solver_ = NewLocationAllocationSolver();
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    Place(u"Facilities", kFacilities);
    // The single row placed here is the edge spot that was D2, but it now has object id 1, which
    // is the id closed on the next line.
    Place(u"DemandPoints", {kDemand[1]});
    ASSERT_NO_FATAL_FAILURE(CloseEdgeOf(u"DemandPoints", 1));
    // The cast is needed because the literal does not fit a signed 32-bit integer and would
    // otherwise have an unsigned type.
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x8004501D));
    EXPECT_EQ(TakeThreadError().description,
              u"Insufficient number of valid locations in \"Facilities\" or \"DemandPoints\".");
}

// What loading stores as read but no setter accepts is refused before any row is read.
TEST_F(LocationAllocationInputsTest, StoredSettingsOutOfRangeAreRefusedBeforeAnyRow) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    Place(u"Facilities", kFacilities);
    Place(u"DemandPoints", kDemand);
    std::vector<uint8_t> bytes = testsupport::SavedForm(solver_.Get());
    // The problem type is the first field after the base part: 68 bytes before the end of a version 5 stream.
    const size_t at = bytes.size() - 68;
    // One value above the accepted problem types and one below. They are written least significant
    // byte first, so 9 becomes 09 00 00 00 and -1 becomes FF FF FF FF.
    for (const int32_t value : {9, -1}) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
        }
        ASSERT_EQ(testsupport::LoadForm(solver_.Get(), bytes), S_OK);
        LONG type = 0;
        // Reading the type back proves that the patched bytes were the problem type and that
        // loading kept the value unchanged. If the stream layout changes, the test stops here and
        // not at a misleading solve result.
        ASSERT_EQ(solver_->get_ProblemType(&type), S_OK);
        ASSERT_EQ(type, value);
        EXPECT_EQ(Solve(), E_INVALIDARG);
        EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
        EXPECT_TRUE(Messages().empty());
        // The rows placed above are valid, so a count of zero means that the settings were checked
        // before the rows were read.
        EXPECT_EQ(Solver()->Facilities().count(), 0);
    }
    // The XML reader stores numbers as read.
    for (const char* element :
         {"<NumberFacilitiesToLocate>0</NumberFacilitiesToLocate>", "<DefaultCapacity>-1</DefaultCapacity>",
          "<TargetMarketSharePercentage>0</TargetMarketSharePercentage>",
          "<TimeOfDay kind=\"date\">9</TimeOfDay>"}) {
        SCOPED_TRACE(element);
        const std::string text =
            std::string(R"(<?xml version="1.0"?><Solver xmlns="urn:zant:schemas:v11" )") +
            R"(type="TQLocationAllocationSolver"><ImpedanceAttributeName>Minutes)" +
            "</ImpedanceAttributeName>" + element + "</Solver>";
        ASSERT_EQ(platform::xml::DeserializeFromText(text, solver_.Get()), S_OK)
            << platform::text::ToUtf8(TakeThreadError().description);
        EXPECT_EQ(Solve(), E_INVALIDARG);
        EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
        EXPECT_TRUE(Messages().empty());
    }
}

// The class is removed after the context has been built and bound to the solver, so the solve
// itself has to notice that it is gone. It answers with its own error code and text.
TEST_F(LocationAllocationInputsTest, AContextWithoutItsClassesIsRefused) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    ComPtr<IClassContainer> classes;
    ASSERT_EQ(context_->get_Classes(classes.GetAddressOf()), S_OK);
    ASSERT_EQ(classes->Remove(HxCore::BString(u"DemandPoints")), S_OK);
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x80045023));
    EXPECT_EQ(TakeThreadError().description, u"Invalid context.");
}

TEST_F(LocationAllocationInputsTest, CancellingTheInnerSolveGivesEAbortWithoutAMessage) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    Place(u"Facilities", kFacilities);
    Place(u"DemandPoints", kDemand);
    ComPtr<ITrackCancel> cancel;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
    // Cancelled before the solve starts, so the result does not depend on timing.
    ASSERT_EQ(cancel->Cancel(), S_OK);
    EXPECT_EQ(Solve(cancel.Get()), E_ABORT);
    (void)TakeThreadError();
    EXPECT_TRUE(Messages().empty());
}

// Runs one solve without and one with a log file in each direction, all into the same path, and
// reads the file once at the end.
TEST_F(LocationAllocationInputsTest, TheOdPartOfTheLogIsAppendedWithWriteLogAndLogFile) {
    const host::testing::TempFolder folder;
    const std::filesystem::path log = folder.Path() / "la.log";
    const std::u16string key = u"Software\\ZANT\\Meridane\\LASolver";
    for (const bool toFacility : {false, true}) {
        solver_ = NewLocationAllocationSolver();
        ASSERT_NO_FATAL_FAILURE(OpenGrid());
        ASSERT_EQ(solver_->put_TravelDirection(toFacility ? 1 : 0), S_OK);
        Place(u"Facilities", kFacilities);
        Place(u"DemandPoints", kDemand);
        {
            // WriteLog without a file writes nothing.
            const platform::registry::ScopedValue write(HKEY_CURRENT_USER, key, u"WriteLog", 1);
            EXPECT_EQ(Solve(), S_OK);
            (void)TakeThreadError();
            // Set after the first solve on purpose: that solve sees WriteLog alone. Both values
            // are scoped to this block, so the second direction also starts without a log file
            // name.
            const platform::registry::ScopedValue file(HKEY_CURRENT_USER, key, u"LogFile",
                                                       platform::text::FromUtf8(log.string()));
            EXPECT_EQ(Solve(), S_OK);
            (void)TakeThreadError();
        }
    }
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string written = text.str();
    const std::string fromFacility =
        "\tTravelling from facility to demand points\n"
        "\tUnique origin count: 4, unique destination count: 5\n";
    const std::string toFacility =
        "\tTravelling from demand points to facilities\n"
        "\tUnique origin count: 5, unique destination count: 4\n";
    // The search for the second text starts where the first was found. This checks that the later
    // solve was appended after the earlier one and did not overwrite it.
    const size_t first = written.find(fromFacility);
    ASSERT_NE(first, std::string::npos) << written;
    EXPECT_NE(written.find(toFacility, first), std::string::npos) << written;
    EXPECT_EQ(written.rfind("\nTime (s) calculating OD ", 0), 0u) << written;
}

// Every allocation of the solve's steps fails once in turn: the solve fails or gets as far as a clean one,
// and a clean solve after it gives the same matrix.
TEST_F(LocationAllocationInputsTest, EveryAllocationOfTheStepsCanFail) {
    // Two rows of each class on a small grid keep the sweep short; every step still runs.
    std::unique_ptr<host::testing::ContextFixture> grid;
    ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid({.rows = 3, .cols = 3, .spacing = 100.0, .seed = 3},
                                                          {}, u"Grid", &grid),
              S_OK);
    ASSERT_NO_FATAL_FAILURE(Open(std::move(grid), u"Minutes"));
    Place(u"Facilities", {{true, 1}, {false, 3, 0.5}});
    Place(u"DemandPoints", {{true, 5}, {false, 6, 0.25}});
    // A text form of the matrix rows with their ids and indices, in matrix order, so that two
    // solves can be compared as strings. Costs are not part of it.
    const auto outputs = [&] {
        std::ostringstream text;
        for (const MatrixFacility& f : Solver()->MatrixFacilities()) {
            text << "f " << f.objectId << ' ' << f.matrixIndex << '\n';
        }
        for (const MatrixDemandPoint& d : Solver()->MatrixDemandPoints()) {
            text << "d " << d.objectId << ' ' << d.matrixIndex << '\n';
        }
        return text.str();
    };
    ASSERT_EQ(Solve(), S_OK);
    (void)TakeThreadError();
    const std::string reference = outputs();
    HRESULT hr = S_OK;
    uint64_t failed = 0;
    uint64_t step = 0;
    // The callbacks give the allocation count, arm a failure at allocation k, run the solve and
    // check its result. The check is told whether the failure was really triggered.
    testsupport::SweepFailures(
        [] { return platform::mem::AllocationCount(); },
        [](uint64_t k) { return platform::mem::ScopedAllocationFailure({.failAt = k}); }, [] {},
        [&] { hr = Solve(); },
        [&](bool triggered) {
            ++step;
            // Taken before the next solve, which could leave a thread error of its own; the text
            // is needed for the failure messages below.
            const std::u16string text = TakeThreadError().description;
            // A triggered failure may still end in S_OK when the solve copes with it. Such a run
            // goes to the other branch and has to give the full reference output, so a silently
            // shortened matrix is caught.
            if (triggered && hr != S_OK) {
                ++failed;
                // The host's table sort answers a lost allocation as a field it cannot find (E_FAIL).
                EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == E_FAIL)
                    << "step " << step << ": " << platform::text::ToUtf8(text);
            } else {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(outputs(), reference);
            }
            // Solves again with the same solver and context. A failed run must leave nothing
            // behind that breaks or changes the next one.
            EXPECT_EQ(Solve(), S_OK) << "after step " << step << " (" << platform::text::ToUtf8(text)
                                     << "): " << platform::text::ToUtf8(TakeThreadError().description)
                                     << ::testing::PrintToString(Messages());
            EXPECT_EQ(outputs(), reference);
        });
    // Without this the test would pass even if no injected failure ever reached the solve.
    EXPECT_GT(failed, 0u);
}

}  // namespace
}  // namespace meridane::testing
