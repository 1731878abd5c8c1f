// The VRP solver class: its interfaces and names, its settings with their checks, defaults and reset, the
// definition overrides, the agent look-ups, the time-cost check of context building, the error formatters
// and the engine's cancellation poll.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/messages/CancelTracker.h"
#include "host/solve/ContextReference.h"
#include "platform/hxcore/string.h"
#include "platform/json/json.h"

#include "tests/support/ThreadError.h"
#include "tests/vrp/solver/VRPSolverTesting.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

// COM gives one object a single IUnknown pointer, whatever interface it is asked through, so two
// results can be compared to tell whether two interface pointers belong to one object. The result
// is borrowed: the local ComPtr releases its reference on return, so the pointer serves for
// comparison only, while the caller still holds the object. A null object and a failed query both
// give nullptr and would compare equal.
const IUnknown* IdentityOf(IUnknown* object) {
    ComPtr<IUnknown> identity;
    return object && SUCCEEDED(object->QueryInterface(IID_PPV_ARGS(identity.GetAddressOf()))) ? identity.Get()
                                                                                              : nullptr;
}

// ---- The setters: one row per accepted or refused value.

struct SetterCase {
    // Becomes the suffix of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* name;
    // Carries the value to set inside it, so the test calls every setter in the same way whatever
    // its argument type.
    std::function<HRESULT(ITQVRPSolver*)> put;
    std::function<double(ITQVRPSolver*)> get;
    HRESULT expected;
    // The value the getter answers afterwards (the default when refused).
    double stored;
    // Whether a success marks the settings as changed.
    bool marksChanged;
    // The refusal's message; empty for none checked.
    std::u16string message;
};

// GoogleTest prints a failing parameter through this operator, found because it stands in the
// namespace of SetterCase. Without it the report would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const SetterCase& c) {
    return out << c.name;
}

// Brings getters of LONG, DATE, double and VARIANT_BOOL to one signature, so a row can hold its
// expected value as a double. Those integer types fit a double exactly, so nothing is lost. T is
// named at the call because it cannot be deduced from the member pointer type Get.
template <typename T, typename Get>
std::function<double(ITQVRPSolver*)> Getter(Get get) {
    return [get](ITQVRPSolver* solver) {
        T value{};
        // An ASSERT cannot stand here because it returns void and this lambda returns a value.
        // After a failed call the zero set above is answered if the getter wrote nothing.
        EXPECT_EQ((solver->*get)(&value), S_OK);
        return static_cast<double>(value);
    };
}

// These objects are initialised at run time, in the order they are written. The case table copies
// them, so they must stay above it.
const auto kTimeUnits = Getter<LONG>(&ITQVRPSolver::get_TimeFieldUnits);
const auto kDistanceUnits = Getter<LONG>(&ITQVRPSolver::get_DistanceFieldUnits);
const auto kDefaultDate = Getter<DATE>(&ITQVRPSolver::get_DefaultDate);
const auto kCapacityCount = Getter<LONG>(&ITQVRPSolver::get_CapacityCount);
const auto kTimeWindowPenalty = Getter<double>(&ITQVRPSolver::get_TimeWindowViolationPenaltyFactor);
const auto kTransitPenalty = Getter<double>(&ITQVRPSolver::get_ExcessTransitTimePenaltyFactor);
const auto kOutputLines = Getter<LONG>(&ITQVRPSolver::get_OutputLines);
const auto kMatrixType = Getter<LONG>(&ITQVRPSolver::get_InternalODCostMatrixType);
// VARIANT_BOOL is a 16-bit integer and not a bool, which lets a stored 5 come back as 5.
const auto kRouteContext = Getter<VARIANT_BOOL>(&ITQVRPSolver::get_GenerateInternalRouteContext);

// T is deduced from both the setter's parameter and the value, and the two must agree exactly.
// This is why the rows write LONG{22}: a plain 22 is an int, and the deduction would fail.
template <typename T>
std::function<HRESULT(ITQVRPSolver*)> Put(HRESULT (ITQVRPSolver::*put)(T), T value) {
    return [put, value](ITQVRPSolver* solver) {
        return (solver->*put)(value);
    };
}

// Codes such as 0x800450C9 exceed the largest signed 32-bit value, so they need an explicit cast
// to become an HRESULT.
constexpr HRESULT H(uint32_t code) {
    return static_cast<HRESULT>(code);
}

const std::u16string kBefore1970 = u"DefaultDate value is before Jan. 1, 1970.";
const std::u16string kAfter9999 = u"DefaultDate value is after Dec. 31, 9999.";
const std::u16string kInvalidArgument = u"Invalid argument.";

// Each refused row expects the default afterwards, for example 21 for time units after 9 was
// refused. A date is cut to its whole day: 7.9 stores 7 and 25569.75 stores 25569. In this date
// format day 25569 is Jan. 1, 1970 and day 2958465 is Dec. 31, 9999, so 25568.9 and 2958466 lie
// just outside. The small values up to day 7 are accepted as weekdays, which makes 8.5 too late
// for a weekday and too early for a real date. The penalty limits are inclusive: 0 and 1e9 pass,
// 1000000000.5 does not.
const SetterCase kSetterCases[] = {
    {"TimeUnitsHours", Put(&ITQVRPSolver::put_TimeFieldUnits, LONG{22}), kTimeUnits, S_OK, 22, true, {}},
    {"TimeUnitsMeters", Put(&ITQVRPSolver::put_TimeFieldUnits, LONG{9}), kTimeUnits, H(0x800450C9), 21, false,
     u"Input attribute units are not time-based."},
    {"DistanceUnitsKilometers",
     Put(&ITQVRPSolver::put_DistanceFieldUnits, LONG{10}),
     kDistanceUnits,
     S_OK,
     10,
     true,
     {}},
    {"DistanceUnitsDecimalDegrees", Put(&ITQVRPSolver::put_DistanceFieldUnits, LONG{11}), kDistanceUnits,
     H(0x800450CA), 5, false, u"Input attribute units are not distance-based."},
    {"DistanceUnitsPoints",
     Put(&ITQVRPSolver::put_DistanceFieldUnits, LONG{2}),
     kDistanceUnits,
     H(0x800450CA),
     5,
     false,
     {}},
    {"DistanceUnitsMinutes",
     Put(&ITQVRPSolver::put_DistanceFieldUnits, LONG{21}),
     kDistanceUnits,
     H(0x800450CA),
     5,
     false,
     {}},
    {"DefaultDateWeekdayFloor", Put(&ITQVRPSolver::put_DefaultDate, 7.9), kDefaultDate, S_OK, 7.0, true, {}},
    {"DefaultDateAfterWeekdays", Put(&ITQVRPSolver::put_DefaultDate, 8.5), kDefaultDate, H(0x800450CE), 0.0,
     false, kBefore1970},
    {"DefaultDateNegative", Put(&ITQVRPSolver::put_DefaultDate, -0.5), kDefaultDate, H(0x800450CE), 0.0,
     false, kBefore1970},
    {"DefaultDateBefore1970", Put(&ITQVRPSolver::put_DefaultDate, 25568.9), kDefaultDate, H(0x800450CE), 0.0,
     false, kBefore1970},
    {"DefaultDateFirstDay",
     Put(&ITQVRPSolver::put_DefaultDate, 25569.75),
     kDefaultDate,
     S_OK,
     25569.0,
     true,
     {}},
    {"DefaultDateLastDay",
     Put(&ITQVRPSolver::put_DefaultDate, 2958465.99999),
     kDefaultDate,
     S_OK,
     2958465.0,
     true,
     {}},
    {"DefaultDateAfter9999", Put(&ITQVRPSolver::put_DefaultDate, 2958466.0), kDefaultDate, H(0x800450CF), 0.0,
     false, kAfter9999},
    // NaN passes no range test: refused, or every time of day of a solve would become NaN.
    {"DefaultDateNaN", Put(&ITQVRPSolver::put_DefaultDate, std::numeric_limits<double>::quiet_NaN()),
     kDefaultDate, H(0x800450CE), 0.0, false, kBefore1970},
    {"DefaultDateInfinity", Put(&ITQVRPSolver::put_DefaultDate, std::numeric_limits<double>::infinity()),
     kDefaultDate, H(0x800450CF), 0.0, false, kAfter9999},
    {"CapacityCountThree", Put(&ITQVRPSolver::put_CapacityCount, LONG{3}), kCapacityCount, S_OK, 3, true, {}},
    {"CapacityCountZero", Put(&ITQVRPSolver::put_CapacityCount, LONG{0}), kCapacityCount, H(0x800450D0), 1,
     false, u"Capacity count must be positive."},
    {"TimeWindowPenaltyBillion",
     Put(&ITQVRPSolver::put_TimeWindowViolationPenaltyFactor, 1e9),
     kTimeWindowPenalty,
     S_OK,
     1e9,
     true,
     {}},
    {"TimeWindowPenaltyZero",
     Put(&ITQVRPSolver::put_TimeWindowViolationPenaltyFactor, 0.0),
     kTimeWindowPenalty,
     S_OK,
     0.0,
     true,
     {}},
    {"TimeWindowPenaltyAboveBillion", Put(&ITQVRPSolver::put_TimeWindowViolationPenaltyFactor, 1000000000.5),
     kTimeWindowPenalty, H(0x800450D9), 1.0, false,
     u"Penalty factor for time window violations cannot be greater than one billion."},
    {"TimeWindowPenaltyNegative", Put(&ITQVRPSolver::put_TimeWindowViolationPenaltyFactor, -0.1),
     kTimeWindowPenalty, H(0x800450D8), 1.0, false,
     u"Penalty factor for time window violations must be zero or positive."},
    {"TransitPenaltyTen",
     Put(&ITQVRPSolver::put_ExcessTransitTimePenaltyFactor, 10.0),
     kTransitPenalty,
     S_OK,
     10.0,
     true,
     {}},
    {"TransitPenaltyAboveBillion", Put(&ITQVRPSolver::put_ExcessTransitTimePenaltyFactor, 2e9),
     kTransitPenalty, H(0x800450DF), 1.0, false,
     u"Penalty factor for excess transit time cannot be greater than one billion."},
    {"TransitPenaltyNegative", Put(&ITQVRPSolver::put_ExcessTransitTimePenaltyFactor, -1.0), kTransitPenalty,
     H(0x800450DE), 1.0, false, u"Penalty factor for excess transit time must be zero or positive."},
    {"OutputLinesNone", Put(&ITQVRPSolver::put_OutputLines, LONG{0}), kOutputLines, S_OK, 0, true, {}},
    {"OutputLinesFour", Put(&ITQVRPSolver::put_OutputLines, LONG{4}), kOutputLines, E_INVALIDARG, 3, false,
     kInvalidArgument},
    {"OutputLinesNegative", Put(&ITQVRPSolver::put_OutputLines, LONG{-1}), kOutputLines, E_INVALIDARG, 3,
     false, kInvalidArgument},
    {"MatrixTypeUpdate",
     Put(&ITQVRPSolver::put_InternalODCostMatrixType, LONG{2}),
     kMatrixType,
     S_OK,
     2,
     false,
     {}},
    {"MatrixTypeThree", Put(&ITQVRPSolver::put_InternalODCostMatrixType, LONG{3}), kMatrixType, E_INVALIDARG,
     1, false, kInvalidArgument},
    {"RouteContextAnyValue",
     Put(&ITQVRPSolver::put_GenerateInternalRouteContext, VARIANT_BOOL{5}),
     kRouteContext,
     S_OK,
     5,
     false,
     {}},
};

// VRPSolverTest already brings the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring that base in a second time. The leading colons are needed
// because testing alone would name meridane::testing here.
class VRPSolverSetterTest : public VRPSolverTest, public ::testing::WithParamInterface<SetterCase> {};

// Every row gets a new solver, so the value read after a refusal is the default and not something
// left by another row.
TEST_P(VRPSolverSetterTest, StoresOrRefusesWithItsError) {
    const SetterCase& c = GetParam();
    ComPtr<ITQVRPSolver> solver = NewVRPSolver();
    ASSERT_TRUE(solver);
    ComPtr<IPersistStream> persist = QueryAs<IPersistStream>(solver.Get());
    // IsDirty answers S_OK for changed and S_FALSE for unchanged. Both are success codes, so the
    // test compares the exact value; SUCCEEDED would accept either. This first check proves that a
    // later S_OK comes from the setter.
    ASSERT_EQ(persist->IsDirty(), S_FALSE);
    (void)TakeThreadError();

    // The thread's error was taken just before this call, so a message found afterwards is the
    // setter's own and not one left by creating the solver.
    EXPECT_EQ(c.put(solver.Get()), c.expected);
    // Rows with an empty message check the code alone, such as DistanceUnitsPoints, whose code
    // already has its text checked by DistanceUnitsDecimalDegrees.
    if (FAILED(c.expected) && !c.message.empty()) {
        EXPECT_EQ(TakeThreadError().description, c.message);
    }
    // Read after refusals as well as successes, to show that a setter checks its argument before
    // it stores anything.
    const double stored = c.get(solver.Get());
    // NaN is unequal to itself, so an expected NaN could not be tested with the equality below.
    if (std::isnan(c.stored)) {
        EXPECT_TRUE(std::isnan(stored));
    } else {
        EXPECT_EQ(stored, c.stored);
    }
    // Success alone does not mark the settings: MatrixTypeUpdate returns S_OK with marksChanged
    // false, so S_FALSE is expected. The conditional covers the whole && expression, so a refused
    // row expects S_FALSE too.
    EXPECT_EQ(persist->IsDirty(), SUCCEEDED(c.expected) && c.marksChanged ? S_OK : S_FALSE);
}

// The last argument names each test after its row, so a failure or a filter shows TimeUnitsHours
// where GoogleTest would otherwise use an index.
INSTANTIATE_TEST_SUITE_P(Settings,
                         VRPSolverSetterTest,
                         ::testing::ValuesIn(kSetterCases),
                         [](const ::testing::TestParamInfo<SetterCase>& info) { return info.param.name; });

// ---- The class

using TQVRPSolverTest = VRPSolverTest;

TEST_F(TQVRPSolverTest, AnswersItsInterfacesWithItsNames) {
    ComPtr<ITQVRPSolver> solver = NewVRPSolver();
    ASSERT_TRUE(solver);
    // Holds no reference. It stays comparable because solver keeps the object alive to the end of
    // the test.
    const IUnknown* identity = IdentityOf(solver.Get());
    // The three generations of the time settings are one sub-object.
    ComPtr<ITQTimeAwareSolverSettings> time1 = QueryAs<ITQTimeAwareSolverSettings>(solver.Get());
    ComPtr<ITQTimeAwareSolverSettings3> time3 = QueryAs<ITQTimeAwareSolverSettings3>(solver.Get());
    // The newer interface is converted to the oldest one before the addresses are compared. Equal
    // addresses show that both queries ended in the same sub-object, which a comparison of
    // identities could not show.
    EXPECT_EQ(static_cast<void*>(time1.Get()),
              static_cast<void*>(static_cast<ITQTimeAwareSolverSettings*>(time3.Get())));
    // COM requires that every interface of an object leads back to the same IUnknown. An interface
    // answered by a separate helper object would pass the query but fail the identity comparison.
    for (const IID& iid : {IID_ITQVRPSolver, IID_ITQTimeAwareSolverSettings2, IID_ITQVRPSolverImpl,
                           IID_ITQSolver, IID_ITQSolverImpl, IID_ITQSolverDefinition, IPersistStream::kIid,
                           IXMLSerialize::kIid, IJSONObjectSerialize::kIid, IDocumentVersionSupport::kIid}) {
        // Declared inside the loop, so each reference is released before the next query writes its
        // pointer.
        ComPtr<IUnknown> answer;
        ASSERT_EQ(solver->QueryInterface(iid, reinterpret_cast<void**>(answer.GetAddressOf())), S_OK);
        EXPECT_EQ(IdentityOf(answer.Get()), identity);
    }
    ComPtr<IUnknown> none;
    // An interface the solver does not support has to be answered with E_NOINTERFACE, so that
    // callers can use the query as a test for the feature.
    EXPECT_EQ(solver->QueryInterface(ITQDateTimeSynchronizeSolverDefinition::kIid,
                                     reinterpret_cast<void**>(none.GetAddressOf())),
              E_NOINTERFACE);

    ComPtr<ITQSolver> base = QueryAs<ITQSolver>(solver.Get());
    HxCore::BString name;
    EXPECT_EQ(base->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"Vehicle Routing Problem Solver");
    EXPECT_EQ(base->get_DisplayName(&name), S_OK);
    EXPECT_EQ(name.View(), u"Vehicle Routing Problem");
    CLSID clsid{};
    EXPECT_EQ(QueryAs<IPersistStream>(solver.Get())->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TQVRPSolver);
    // The quotation marks are part of the returned source text, not of the comparison.
    EXPECT_EQ(std::u16string_view(Of(solver.Get())->GetErrorSource()), u"\"zantMeridane.TQVRPSolver\"");

    // Only the input-date pair of the time settings is the solver's.
    DATE date = 0.0;
    ULONG usage = 0;
    VARIANT_BOOL flag = VARIANT_FALSE;
    // The interface forces these members to exist, so a caller that sees the interface must still
    // expect E_NOTIMPL from the time-of-day members, on reading and on writing alike.
    EXPECT_EQ(time3->get_TimeOfDay(&date), E_NOTIMPL);
    EXPECT_EQ(time3->put_TimeOfDay(0.5), E_NOTIMPL);
    EXPECT_EQ(time3->get_TimeOfDayUsage(&usage), E_NOTIMPL);
    EXPECT_EQ(time3->put_TimeOfDayUsage(1), E_NOTIMPL);
    EXPECT_EQ(time3->get_TimeOfDayIsUTC(&flag), E_NOTIMPL);
    EXPECT_EQ(time3->put_TimeOfDayIsUTC(VARIANT_TRUE), E_NOTIMPL);
    // Unlike the time-of-day members, this pair stores its value, and the IsDirty check below
    // shows that setting it marks the settings as changed.
    EXPECT_EQ(time3->put_InputDateTimeFieldsAreUTC(VARIANT_TRUE), S_OK);
    EXPECT_EQ(time3->get_InputDateTimeFieldsAreUTC(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_EQ(QueryAs<IPersistStream>(solver.Get())->IsDirty(), S_OK);

    // Null out-pointers are "Invalid pointer.".
    EXPECT_EQ(solver->get_OutputLines(nullptr), E_POINTER);
    EXPECT_EQ(TakeThreadError().description, u"Invalid pointer.");
    // Interface-valued getters check their out-pointer in the same way as number-valued ones; only
    // the code is compared here.
    EXPECT_EQ(solver->get_ExternalODCostMatrix(nullptr), E_POINTER);
}

TEST_F(TQVRPSolverTest, DefaultsAndTheResetThatRestoresThem) {
    ComPtr<ITQVRPSolver> solver = NewVRPSolver();
    // Reaches members that are called here on the class itself, such as the unit factors and
    // ResetSettings. It is a plain pointer, valid only while solver holds the object.
    TQVRPSolver* object = Of(solver.Get());
    ComPtr<ITQSolverDefinition> definition = QueryAs<ITQSolverDefinition>(solver.Get());
    // Reads all nine settings in a fixed order. The list of defaults below must keep the same
    // order, because the vectors are compared element by element.
    const auto settings = [&] {
        return std::vector<double>{
            kMatrixType(solver.Get()),        kRouteContext(solver.Get()),   kTimeUnits(solver.Get()),
            kDistanceUnits(solver.Get()),     kDefaultDate(solver.Get()),    kCapacityCount(solver.Get()),
            kTimeWindowPenalty(solver.Get()), kTransitPenalty(solver.Get()), kOutputLines(solver.Get())};
    };
    const std::vector<double> defaults = {1, 0, 21, 5, 0.0, 1, 1.0, 1.0, 3};
    EXPECT_EQ(settings(), defaults);
    // The factors of minutes and miles.
    EXPECT_EQ(object->SecondsPerTimeUnit(), 60.0);
    // The comparison is exact, so the expected values are written as the expressions that yield
    // them. A factor computed by another route could differ in its last bit and fail.
    EXPECT_EQ(object->DaysPerTimeUnit(), 1.0 / 1440.0);
    // 3.15576e7 seconds are 365.25 days of 86400 seconds, so a year is 525960 minutes.
    EXPECT_EQ(object->OneYearInTimeUnits(), 3.15576e7 / 60.0);
    EXPECT_EQ(object->MetersPerDistanceUnit(), 1609.344);
    // A million kilometers are 1e9 meters, which is about 621371 miles.
    EXPECT_EQ(object->MillionKilometersInDistanceUnits(), 1e9 / 1609.344);

    // A new solver checks its locations; put_IgnoreInvalidLocations does not mark the settings changed.
    VARIANT_BOOL ignore = VARIANT_TRUE;
    // The variable starts as VARIANT_TRUE, so the VARIANT_FALSE expected next must have been
    // written by the getter.
    EXPECT_EQ(definition->get_IgnoreInvalidLocations(&ignore), S_OK);
    EXPECT_EQ(ignore, VARIANT_FALSE);
    EXPECT_EQ(definition->put_IgnoreInvalidLocations(VARIANT_TRUE), S_OK);
    EXPECT_EQ(QueryAs<IPersistStream>(solver.Get())->IsDirty(), S_FALSE);
    // Set back to false before the reset, so that the true value read after the reset can only
    // come from the reset.
    EXPECT_EQ(definition->put_IgnoreInvalidLocations(VARIANT_FALSE), S_OK);

    // Change everything, then reset: the VRP defaults come back, IgnoreInvalidLocations with the base's
    // default (true), and the external matrix stays.
    ComPtr<ITQODCostMatrix> matrix;
    ASSERT_EQ(HxCreateInstance(CLSID_TQODCostMatrixResult, nullptr, CLSCTX_ALL,
                               IID_PPV_ARGS(matrix.GetAddressOf())),
              S_OK);
    // The new matrix has neither origins nor destinations. Its two sets are therefore identical
    // and it is accepted, whereas a matrix with only an origin is refused.
    ASSERT_EQ(solver->putref_ExternalODCostMatrix(matrix.Get()), S_OK);
    ASSERT_EQ(solver->put_InternalODCostMatrixType(0), S_OK);
    ASSERT_EQ(solver->put_GenerateInternalRouteContext(VARIANT_TRUE), S_OK);
    // Unit 20 is seconds and unit 9 below is meters, which is why both factors are expected to be
    // 1.0 before the reset.
    ASSERT_EQ(solver->put_TimeFieldUnits(20), S_OK);
    ASSERT_EQ(solver->put_DistanceFieldUnits(9), S_OK);
    ASSERT_EQ(solver->put_DefaultDate(45000.5), S_OK);
    ASSERT_EQ(solver->put_CapacityCount(4), S_OK);
    ASSERT_EQ(solver->put_TimeWindowViolationPenaltyFactor(2.0), S_OK);
    ASSERT_EQ(solver->put_ExcessTransitTimePenaltyFactor(3.0), S_OK);
    ASSERT_EQ(solver->put_OutputLines(1), S_OK);
    EXPECT_EQ(object->SecondsPerTimeUnit(), 1.0);
    EXPECT_EQ(object->MetersPerDistanceUnit(), 1.0);
    // The factors have to follow the units through the reset as they do through the setters. A
    // factor left at 1.0 beside units of minutes would make every converted time wrong by 60.
    object->ResetSettings();
    EXPECT_EQ(settings(), defaults);
    EXPECT_EQ(object->SecondsPerTimeUnit(), 60.0);
    EXPECT_EQ(object->MetersPerDistanceUnit(), 1609.344);
    EXPECT_EQ(definition->get_IgnoreInvalidLocations(&ignore), S_OK);
    // A reset solver differs from a new one here: a new solver answers false, a reset one true.
    // Code that resets a solver cannot count on invalid locations still being checked.
    EXPECT_EQ(ignore, VARIANT_TRUE);
    ComPtr<ITQODCostMatrix> kept;
    EXPECT_EQ(solver->get_ExternalODCostMatrix(kept.GetAddressOf()), S_OK);
    // Identities are compared because two interface pointers to one object need not be equal.
    EXPECT_EQ(IdentityOf(kept.Get()), IdentityOf(matrix.Get()));
}

// This setter breaks the pattern of the others: it returns a failure but keeps the matrix. A
// caller that gets the error must set another matrix, or null, to be rid of the refused one.
TEST_F(TQVRPSolverTest, AnExternalMatrixOfOtherDestinationsIsRefusedButKept) {
    ComPtr<ITQVRPSolver> solver = NewVRPSolver();
    ComPtr<ITQODCostMatrixResult2Impl> matrix;
    ASSERT_EQ(HxCreateInstance(CLSID_TQODCostMatrixResult, nullptr, CLSCTX_ALL,
                               IID_PPV_ARGS(matrix.GetAddressOf())),
              S_OK);
    ComPtr<INetworkLocation> location;
    ASSERT_EQ(host::testing::CreateObject(CLSID_NetworkLocation, &location), S_OK);
    LONG index = -1;
    // One origin and no destination is the smallest matrix whose two sets differ.
    ASSERT_EQ(matrix->AddOrigin(location.Get(), 0, &index), S_OK);

    ComPtr<ITQODCostMatrix> asMatrix = QueryAs<ITQODCostMatrix>(matrix.Get());
    EXPECT_EQ(solver->putref_ExternalODCostMatrix(asMatrix.Get()), static_cast<HRESULT>(0x800450E4));
    EXPECT_EQ(TakeThreadError().description,
              u"The external OD cost matrix does not have identical sets of origins and destinations.");
    ComPtr<ITQODCostMatrix> kept;
    EXPECT_EQ(solver->get_ExternalODCostMatrix(kept.GetAddressOf()), S_OK);
    EXPECT_EQ(IdentityOf(kept.Get()), IdentityOf(matrix.Get()));
    // Although the matrix is now held, the failed call leaves the settings unmarked.
    EXPECT_EQ(QueryAs<IPersistStream>(solver.Get())->IsDirty(), S_FALSE);

    // Null is a valid argument and removes the matrix; there are no sets to compare, so no error
    // arises.
    EXPECT_EQ(solver->putref_ExternalODCostMatrix(nullptr), S_OK);
    // The pointer still holds the refused matrix. ReleaseAndGetAddressOf drops that reference
    // first; plain GetAddressOf would let the getter overwrite it and leak it.
    EXPECT_EQ(solver->get_ExternalODCostMatrix(kept.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(kept);
}

TEST_F(TQVRPSolverTest, TakesOneAccumulateAttributeAtMost) {
    ComPtr<ITQVRPSolver> solver = NewVRPSolver();
    ComPtr<ITQSolverDefinition> definition = QueryAs<ITQSolverDefinition>(solver.Get());
    // Reads the list anew at each use, so the checks see what the solver stores and not an array
    // from before.
    const auto accumulated = [&] {
        ComPtr<IStringArray> names;
        EXPECT_EQ(definition->get_AccumulateAttributeNames(names.GetAddressOf()), S_OK);
        return NamesOf(names.Get());
    };
    // The temporary array lives until the end of the full statement, which covers the call.
    EXPECT_EQ(definition->put_AccumulateAttributeNames(Names({u"Miles"}).Get()), S_OK);
    // The count is checked before the list is replaced, so Miles alone is still there afterwards.
    EXPECT_EQ(definition->put_AccumulateAttributeNames(Names({u"Miles", u"Minutes"}).Get()),
              static_cast<HRESULT>(0x800450CC));
    EXPECT_EQ(TakeThreadError().description, u"The VRP solver supports only one accumulate attribute.");
    EXPECT_EQ(accumulated(), (std::vector<std::u16string>{u"Miles"}));
    // Null stands for an empty list and is not an error. This call and the first one both succeed,
    // yet the settings remain unmarked at the end.
    EXPECT_EQ(definition->put_AccumulateAttributeNames(nullptr), S_OK);
    EXPECT_EQ(accumulated(), std::vector<std::u16string>{});
    EXPECT_EQ(QueryAs<IPersistStream>(solver.Get())->IsDirty(), S_FALSE);
}

TEST_F(TQVRPSolverTest, ATravelModesDistanceAttributeBecomesTheAccumulateAttribute) {
    ComPtr<ITQVRPSolver> solver = NewVRPSolver();
    ComPtr<ITQSolverTravelModeDefinition> modes = QueryAs<ITQSolverTravelModeDefinition>(solver.Get());
    const auto accumulated = [&] {
        ComPtr<IStringArray> names;
        EXPECT_EQ(
            QueryAs<ITQSolverDefinition>(solver.Get())->get_AccumulateAttributeNames(names.GetAddressOf()),
            S_OK);
        return NamesOf(names.Get());
    };
    // Builds the mode from JSON. The distance name is pasted in unescaped, so it must not contain
    // quotation marks or backslashes. An empty name stands for a mode without a distance
    // attribute.
    const auto mode = [](std::u16string_view distance) {
        ComPtr<ITravelMode> made;
        EXPECT_EQ(HxCreateInstance(CLSID_TravelMode, nullptr, CLSCTX_ALL, IID_PPV_ARGS(made.GetAddressOf())),
                  S_OK);
        const std::u16string json =
            u"{\"name\": \"Driving\", \"impedanceAttributeName\": \"Minutes\", "
            u"\"distanceAttributeName\": \"" +
            std::u16string(distance) + u"\"}";
        EXPECT_EQ(made->LoadFromJSON(HxCore::BString(json)), S_OK);
        return made;
    };
    // At least one argument is needed. Either may be null alone: the calls below pass first only a
    // mode and then only a context.
    EXPECT_EQ(modes->ApplyTravelMode(nullptr, nullptr), E_INVALIDARG);
    ASSERT_EQ(modes->ApplyTravelMode(nullptr, mode(u"Miles").Get()), S_OK);
    EXPECT_EQ(accumulated(), (std::vector<std::u16string>{u"Miles"}));
    // A mode without a distance attribute leaves the list as it was.
    ASSERT_EQ(modes->ApplyTravelMode(nullptr, mode(u"").Get()), S_OK);
    EXPECT_EQ(accumulated(), (std::vector<std::u16string>{u"Miles"}));
    // A context alone clears it.
    std::unique_ptr<host::testing::ContextFixture> roads = PublishRoads();
    ASSERT_EQ(modes->ApplyTravelMode(roads->Context(), nullptr), S_OK);
    EXPECT_EQ(accumulated(), std::vector<std::u16string>{});
}

TEST_F(TQVRPSolverTest, DefaultDateWeekdayIsTheGenericDay) {
    ComPtr<ITQVRPSolver> solver = NewVRPSolver();
    ComPtr<ITQVRPSolverImpl> impl = QueryAs<ITQVRPSolverImpl>(solver.Get());
    // Starts at -2 because -1 is a real answer of the getter, meaning that the default date is not
    // a weekday.
    LONG weekday = -2;
    EXPECT_EQ(impl->put_DefaultDateWeekday(3), S_OK);
    // The weekday has no storage of its own: setting 3 makes the default date 3.0, and the weekday
    // getter reads it back from there.
    EXPECT_EQ(kDefaultDate(solver.Get()), 3.0);
    EXPECT_EQ(impl->get_DefaultDateWeekday(&weekday), S_OK);
    EXPECT_EQ(weekday, 3);
    // The nearest values outside the range 0 to 7. A refusal leaves the earlier 3 in place.
    for (const LONG refused : {-1, 8}) {
        EXPECT_EQ(impl->put_DefaultDateWeekday(refused), E_INVALIDARG);
        EXPECT_EQ(kDefaultDate(solver.Get()), 3.0);
    }
    // Stored as day 40000, which is past the weekday range, so the weekday getter succeeds and
    // answers -1.
    ASSERT_EQ(solver->put_DefaultDate(40000.25), S_OK);
    EXPECT_EQ(impl->get_DefaultDateWeekday(&weekday), S_OK);
    EXPECT_EQ(weekday, -1);
    EXPECT_EQ(impl->get_DefaultDateWeekday(nullptr), E_POINTER);
}

// The look-up goes from the context to its result, from there to the internal route context and
// then to that context's agents. If the chain breaks off, the solver's own agent answers, and if
// there is none either, null. The test adds these sources one at a time, weakest first, so each
// step shows the new one taking over.
TEST_F(TQVRPSolverTest, TheStreetDirectionsAgentComesFromTheResultsRouteContextElseTheSolver) {
    ComPtr<ITQVRPSolver> solver = NewVRPSolver();
    ComPtr<ITQVRPSolverImpl> impl = QueryAs<ITQVRPSolverImpl>(solver.Get());
    std::unique_ptr<host::testing::ContextFixture> main = PublishRoads({}, u"Main");
    std::unique_ptr<host::testing::ContextFixture> route = PublishRoads({}, u"Route");
    ComPtr<IStreetDirectionsAgent> agent;
    EXPECT_EQ(impl->GetStreetDirectionsAgent(main->Context(), nullptr), E_POINTER);
    EXPECT_EQ(impl->GetStreetDirectionsAgent(nullptr, agent.GetAddressOf()), E_INVALIDARG);
    // Neither the context nor the solver holds one.
    EXPECT_EQ(impl->GetStreetDirectionsAgent(main->Context(), agent.GetAddressOf()), S_OK);
    // A missing agent is no failure: the call returns S_OK with a null pointer, so callers must
    // test the pointer as well as the code.
    EXPECT_FALSE(agent);

    // The solver's own agent, taken from a document.
    // Set through the JSON form, the only way in before a bind.
    const std::string json =
        R"({"type":"TQVRPSolver","internalRouteTQStreetDirectionsAgent":{"type":"TQStreetDirectionsAgent",)"
        R"("directionsAttributeText":"Own"}})";
    ComPtr<IJSONObjectReader> reader;
    ASSERT_EQ(platform::json::Parse(std::string_view(json), reader.GetAddressOf()), S_OK);
    ASSERT_EQ(QueryAs<IJSONObjectSerialize>(solver.Get())->Deserialize(nullptr, reader.Get()), S_OK);
    const auto textOf = [](IStreetDirectionsAgent* found) {
        HxCore::BString text;
        EXPECT_EQ(found->get_DirectionsAttributeText(&text), S_OK);
        return std::u16string(text.View());
    };
    // The context still has no result at this point, so the answer can come only from the solver.
    ASSERT_EQ(impl->GetStreetDirectionsAgent(main->Context(), agent.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(agent);
    EXPECT_EQ(textOf(agent.Get()), u"Own");

    // A VRP result without an internal route context falls back on the solver's agent; with one, the agent
    // of that context answers.
    ComPtr<ITQResult2> result;
    ASSERT_EQ(HxCreateInstance(CLSID_TQVRPResult, nullptr, CLSCTX_ALL, IID_PPV_ARGS(result.GetAddressOf())),
              S_OK);
    // This result has no internal route context yet, so the look-up gets one step further than
    // before and still has to fall back.
    ASSERT_EQ(QueryAs<ISolveContextEdit>(main->Context())->putref_Result(result.Get()), S_OK);
    ASSERT_EQ(impl->GetStreetDirectionsAgent(main->Context(), agent.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(textOf(agent.Get()), u"Own");

    ComPtr<IStreetDirectionsAgent> inner;
    ASSERT_EQ(host::testing::CreateObject(CLSID_StreetDirectionsAgent, &inner), S_OK);
    ASSERT_EQ(inner->put_DirectionsAttributeText(HxCore::BString(u"Inner")), S_OK);
    ComPtr<INamedSet> agents;
    ASSERT_EQ(route->Context()->get_Agents(agents.GetAddressOf()), S_OK);
    // The look-up finds the agent by this name, so it must be added under the host's constant.
    ASSERT_EQ(agents->Add(HxCore::BString(host::kStreetDirectionsAgentName), inner.Get()), S_OK);
    // Completes the chain. The solver still has its own agent, so the text Inner proves precedence
    // and not merely presence.
    ASSERT_EQ(QueryAs<ITQVRPResultImpl>(result.Get())->putref_InternalRouteContext(route->Context()), S_OK);
    ASSERT_EQ(impl->GetStreetDirectionsAgent(main->Context(), agent.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(textOf(agent.Get()), u"Inner");
}

TEST_F(TQVRPSolverTest, AContextNeedsACostAttributeInTimeUnits) {
    ComPtr<ITQSolverImpl> solver = NewVRPSolver<ITQSolverImpl>();
    host::NetworkBuilder b("Distances");
    b.AddSource("Streets", host::SourceType::EdgeFeatures);
    b.AddCostAttribute("Miles", host::Units::Miles, true);
    // C++ does not fix which of the two junction arguments is evaluated first. The test does not
    // depend on it, since only the attributes of the network matter.
    b.AddEdge(b.AddJunction(0.0, 0.0), b.AddJunction(100.0, 0.0));
    std::unique_ptr<host::testing::ContextFixture> distances = BuildAndPublish(b, u"Distances");
    std::unique_ptr<host::testing::ContextFixture> roads = PublishRoads();

    ComPtr<ISolveContext> context;
    EXPECT_EQ(solver->BuildContext(distances->Dataset(), HxCore::BString(u"VRP"), 202, VARIANT_TRUE,
                                   context.GetAddressOf()),
              static_cast<HRESULT>(0x800450E8));
    EXPECT_EQ(
        TakeThreadError().description,
        u"The VRP solver requires a cost attribute with time units to be present on the network dataset.");
    // The refused call leaves the pointer empty, so passing its address again below leaks nothing.
    EXPECT_FALSE(context);
    // The other form of BuildContext must make the same check, or callers could get a context on a
    // network without time costs through it.
    EXPECT_EQ(solver->BuildContext(distances->Dataset(), HxCore::BString(u"VRP"), nullptr, nullptr,
                                   context.GetAddressOf()),
              static_cast<HRESULT>(0x800450E8));
    EXPECT_EQ(solver->BuildContext(roads->Dataset(), HxCore::BString(u"VRP"), 202, VARIANT_TRUE,
                                   context.GetAddressOf()),
              S_OK);
    EXPECT_TRUE(context);
    // With no dataset there is nothing to judge, so the check passes and leaves a missing dataset
    // to other code.
    EXPECT_EQ(Of(solver.Get())->CheckTimeCostAttribute(nullptr), S_OK);
}

TEST_F(TQVRPSolverTest, TheFormattersRaiseTheirTexts) {
    struct Case {
        // A function and not a stored result, so each error is raised inside the loop and read at
        // once. Raised while the table was being built, the four errors would replace one another.
        std::function<HRESULT()> raise;
        HRESULT expected;
        std::u16string text;
    };

    // FormatVRPError returns the code it was given, while FormatVRPEngineError answers 0x800450D5
    // for both statuses, 4 and 9, and tells them apart only in the text. A null message selects a
    // general text in each.
    const Case kCases[] = {
        {[] {
             return TQVRPSolver::FormatVRPError(E_UNEXPECTED, "ProcessTQClasses: no matrix result object",
                                                12);
         },
         E_UNEXPECTED, u"ProcessTQClasses: no matrix result object (TQVRPSolver, line 12)"},
        {[] { return TQVRPSolver::FormatVRPError(E_FAIL, nullptr, 7); }, E_FAIL,
         u"Error encountered (TQVRPSolver, line 7)"},
        {[] { return TQVRPSolver::FormatVRPEngineError(4, "InsertNonPreAssigned: pRoutes->Insertion", 30); },
         static_cast<HRESULT>(0x800450D5),
         u"InsertNonPreAssigned: pRoutes->Insertion (TQVRPSolver, line 30, error status 4)"},
        {[] { return TQVRPSolver::FormatVRPEngineError(9, nullptr, 1); }, static_cast<HRESULT>(0x800450D5),
         u"VRP engine error encountered (TQVRPSolver, line 1, error status 9)"},
    };
    for (const Case& c : kCases) {
        // Narrows each character to a char, which is correct because these texts are plain ASCII.
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(c.raise(), c.expected);
        EXPECT_EQ(TakeThreadError().description, c.text);
    }
}

TEST_F(TQVRPSolverTest, TheInterruptStopsOnlyOnTheTrackersAnswerAndStaysStopped) {
    // Without a tracker it never stops.
    TQVRPSolver::TrackCancelInterrupt free(nullptr);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(free.poll());
    }

    // The tracker answers TRUE twice, then FALSE once; later polls do not ask it again, so a tracker reset
    // behind the engine's back does not revive a cancelled run.
    ComPtr<ITrackCancel> tracker;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &tracker), S_OK);
    // Declared after the tracker, and so destroyed before it, which keeps the pointer passed here
    // valid for the whole life of the interrupt.
    TQVRPSolver::TrackCancelInterrupt interrupt(tracker.Get());
    host::CancelTracker::StopAfter(2);
    // The two answers have opposite senses: the tracker says TRUE to go on, while poll says true
    // to stop.
    EXPECT_FALSE(interrupt.poll());
    EXPECT_FALSE(interrupt.poll());
    EXPECT_TRUE(interrupt.poll());
    ASSERT_EQ(tracker->Reset(), S_OK);
    // The tracker would now answer TRUE again, so a true from poll shows that the interrupt
    // remembers the stop.
    EXPECT_TRUE(interrupt.poll());
    EXPECT_TRUE(interrupt.poll());
    // The tracker itself runs again.
    VARIANT_BOOL keepGoing = VARIANT_FALSE;
    // Starts from VARIANT_FALSE, so the TRUE checked below is the tracker's own answer.
    EXPECT_EQ(tracker->Continue(&keepGoing), S_OK);
    EXPECT_EQ(keepGoing, VARIANT_TRUE);
}

}  // namespace
}  // namespace meridane::testing
