// The VRP solver's checks of its settings before a solve: the engine's unit factors from the network
// attributes, every problem reported in one pass with its message and code, the external matrix's fit,
// and the unit factor of the context's coordinates.

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/model/NetworkBuilder.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"

#include "tests/support/MessageRecords.h"
#include "tests/support/StreamBytes.h"
#include "tests/vrp/solver/VRPMatrixTesting.h"
#include "tests/vrp/solver/VRPSolverTesting.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;

// Sets up a solver with chosen attributes, units and matrices, runs its settings check, and
// compares the reported problems as an ordered list of code and text pairs. UseAttributes() and
// Settings() prepare the solver, then Validate() clears the old messages, runs the check and
// returns the new ones. An empty list goes with a valid flag of VARIANT_TRUE. Table-driven tests
// reuse one solver for all their cases, so a case sets what it depends on and can also show that
// values of the case before do not linger. The last test covers the coordinate factor, which has
// its own call.
struct Message {
    uint32_t code;
    std::u16string text;

    bool operator==(const Message&) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup, so it must stay in the namespace of
// Message. It prints the code in hex, as the constants below are written.
std::ostream& operator<<(std::ostream& out, const Message& m) {
    return out << std::hex << m.code << " " << platform::text::ToUtf8(m.text);
}

// The codes have the top bit set and do not fit a positive 32-bit signed value, so they are kept
// unsigned and Validate() casts the recorded code to match.
const Message kNotTime{0x800450CB, u"Impedance attribute is not time-based."};
const Message kTwoAccumulate{0x800450CC, u"The VRP solver supports only one accumulate attribute."};
const Message kNotDistance{0x800450CD, u"Accumulate attribute is not distance-based."};
const Message kBefore1970{0x800450CE, u"DefaultDate value is before Jan. 1, 1970."};
const Message kNoMatrix{0x800450D6, u"No OD cost matrix is specified."};
const Message kBothMatrices{0x800450D7, u"Both internal and external OD cost matrices are specified."};
const Message kTrueShape{
    0x800450D1, u"Only no-line shape or straight-line shape can be used with an external OD cost matrix."};
// Stands in for the two messages below when the matrix has no cost attribute at all: the check
// then does not go on to name the impedance and the accumulate attribute as well.
const Message kNoAttributes{0x80045105, u"The external OD cost matrix does not contain any cost attributes."};
const Message kNoImpedance{0x80045106, u"The external OD cost matrix does not have the impedance attribute."};
const Message kNoAccumulate{0x80045107,
                            u"The external OD cost matrix does not have the accumulate attribute."};

class VRPSettingsValidationTest : public VRPContextTest {
protected:
    // An empty list means no distance attribute. The ASSERTs end this helper only, so a test runs
    // on after a failure here.
    void UseAttributes(std::u16string_view impedance, const std::vector<std::u16string>& accumulate) {
        ComPtr<ITQSolverDefinition> definition = QueryAs<ITQSolverDefinition>(solverObject_.Get());
        ASSERT_EQ(definition->put_ImpedanceAttributeName(HxCore::BString(impedance)), S_OK);
        // The base's setter: the VRP one refuses two names, which a stream or document can still hold.
        ASSERT_EQ(solver_->TQSolver::put_AccumulateAttributeNames(StringArray(accumulate).Get()), S_OK);
    }

    // The temporary ComPtr gives up its reference on return, so the pointer is borrowed: it relies
    // on solverObject_ keeping the object alive, and the caller must not release it.
    ITQVRPSolver* Settings() { return QueryAs<ITQVRPSolver>(solverObject_.Get()).Get(); }

    std::vector<Message> Validate(VARIANT_BOOL* valid) {
        (void)messages_->RemoveAll();
        // Bad settings are not a failed call: the result is S_OK and the verdict comes back
        // through valid. A failing HRESULT means that the check itself could not finish, which
        // this helper does not accept.
        EXPECT_EQ(solver_->ValidateVRPSettings(context_.Get(), valid), S_OK);
        std::vector<Message> found;
        for (const host::testing::MessageRecord& record : Messages()) {
            EXPECT_EQ(record.type, 50);
            found.push_back({static_cast<uint32_t>(record.code), record.text});
        }
        return found;
    }
};

TEST_F(VRPSettingsValidationTest, TheEngineUnitsFollowTheAttributes) {
    struct Case {
        const char16_t* impedance;
        LONG timeFieldUnits;
        std::vector<std::u16string> accumulate;
        LONG distanceFieldUnits;
        double perDay;
        double perSecond;
        int32_t k;
        double divisor;
        LONG distanceUnits;
        double distancePerEngineUnit;
        double engineUnitsPerMeter;
    };

    // The time factors are units of the impedance: for Minutes 1440 a day and 1/60 a second, for
    // Days 1 and 1/86400. With distances in Feet and field unit 9, one engine unit is 0.3048 field
    // units and a metre is 3.2808 engine units. Hours has no distance attribute, so its unit is 0
    // and both distance factors are -1. It comes after Feet on purpose of the check: the earlier
    // factors have to be reset.
    const Case kCases[] = {
        {u"Minutes",
         22,
         {u"Miles"},
         5,
         1440.0,
         0.016666666666666666,
         29,
         60.0 / 3600.0,
         5,
         1.0,
         0.0006213711922373339},
        {u"Seconds", 20, {u"Feet"}, 9, 86400.0, 1.0, 23, 1.0, 3, 0.3048, 3.280839895013123},
        {u"Hours", 21, {}, 5, 24.0, 0.0002777777777777778, 35, 60.0, 0, -1.0, -1.0},
        {u"Days", 23, {u"Meters"}, 10, 1.0, 1.1574074074074073e-05, 40, 1.0, 9, 0.001, 1.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.impedance));
        UseAttributes(c.impedance, c.accumulate);
        ASSERT_EQ(Settings()->put_TimeFieldUnits(c.timeFieldUnits), S_OK);
        ASSERT_EQ(Settings()->put_DistanceFieldUnits(c.distanceFieldUnits), S_OK);
        // Starts as the opposite of the expected answer, so the check has to write it.
        VARIANT_BOOL valid = VARIANT_FALSE;
        EXPECT_EQ(Validate(&valid), std::vector<Message>{});
        EXPECT_EQ(valid, VARIANT_TRUE);
        // The factors are compared without a tolerance, so rewriting a formula in another order
        // can fail here through rounding alone.
        EXPECT_EQ(solver_->EngineTimeUnitsPerDay(), c.perDay);
        EXPECT_EQ(solver_->EngineTimeUnitsPerSecond(), c.perSecond);
        EXPECT_EQ(solver_->GridExponent(), c.k);
        EXPECT_EQ(solver_->EngineTimeDivisor(), c.divisor);
        EXPECT_EQ(solver_->DistanceUnits(), c.distanceUnits);
        EXPECT_EQ(solver_->DistanceFieldUnitsPerEngineUnit(), c.distancePerEngineUnit);
        EXPECT_EQ(solver_->EngineDistanceUnitsPerMeter(), c.engineUnitsPerMeter);
        EXPECT_EQ(platform::com::BstrView(solver_->DistanceAttributeName()),
                  c.accumulate.empty() ? u"" : c.accumulate[0]);
        // An empty view could come from a null or an empty string; this line settles that the name
        // is null exactly when no accumulate attribute is set.
        EXPECT_EQ(solver_->DistanceAttributeName() == nullptr, c.accumulate.empty());
    }
}

TEST_F(VRPSettingsValidationTest, EveryProblemIsReportedInOnePass) {
    // One pair of settings gives three problems: Meters is not a time, there are two accumulate
    // names, and the first of them, Degrees, is not a distance.
    UseAttributes(u"Meters", {u"Degrees", u"Miles"});
    // A DefaultDate that only a stream can bring: a NaN where the date was saved.
    ASSERT_EQ(Settings()->put_DefaultDate(45123.0), S_OK);
    std::vector<uint8_t> bytes = testsupport::SavedForm(Settings());
    const double saved = 45123.0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Looks for the eight bytes of the saved double in the stream, which works as long as the date
    // is stored in the machine's own layout. The value must be distinctive enough not to turn up
    // earlier in the stream, since the first match is the one overwritten.
    const auto at = std::search(bytes.begin(), bytes.end(), reinterpret_cast<const uint8_t*>(&saved),
                                reinterpret_cast<const uint8_t*>(&saved) + sizeof(saved));
    ASSERT_NE(at, bytes.end());
    // Copied bytewise because the match may lie at any offset, where writing through a double
    // pointer could be misaligned.
    std::memcpy(&*at, &nan, sizeof(nan));
    ASSERT_EQ(testsupport::LoadForm(Settings(), bytes), S_OK);
    // Set again after the load, so the attributes do not depend on what the stream brought back.
    UseAttributes(u"Meters", {u"Degrees", u"Miles"});
    // Type 0 asks for no internal matrix and no external one is set, which adds the fifth problem.
    ASSERT_EQ(Settings()->put_InternalODCostMatrixType(0), S_OK);

    VARIANT_BOOL valid = VARIANT_TRUE;
    // The order is part of the expectation: attributes first, then the date, then the matrix. NaN
    // compares false with any date, so a plain "earlier than 1970" comparison would let it
    // through, yet it is reported here.
    EXPECT_EQ(Validate(&valid),
              (std::vector<Message>{kNotTime, kTwoAccumulate, kNotDistance, kBefore1970, kNoMatrix}));
    EXPECT_EQ(valid, VARIANT_FALSE);
    // The factors of a failed check keep their earlier values; the first name is still the distance.
    EXPECT_EQ(solver_->GridExponent(), -1);
    // No check has succeeded on this solver before, so the earlier value is still -1.
    EXPECT_EQ(solver_->DistanceFieldUnitsPerEngineUnit(), -1.0);
    EXPECT_EQ(platform::com::BstrView(solver_->DistanceAttributeName()), u"Degrees");
    // Unlike the factors, the name and unit of the distance are updated even though the check
    // failed; 11 is the unit of Degrees.
    EXPECT_EQ(solver_->DistanceUnits(), 11);

    // A weekday passes.
    UseAttributes(u"Minutes", {});
    // As an automation date 5.0 lies far below 25569, the value of Jan. 1, 1970, but it must not
    // be reported as too early.
    ASSERT_EQ(Settings()->put_DefaultDate(5.0), S_OK);
    ASSERT_EQ(Settings()->put_InternalODCostMatrixType(1), S_OK);
    EXPECT_EQ(Validate(&valid), std::vector<Message>{});
    EXPECT_EQ(valid, VARIANT_TRUE);
}

TEST_F(VRPSettingsValidationTest, AMessageThatCannotBeAddedEndsTheStep) {
    // These settings raise two problems, not time-based and then not distance-based, so there is a
    // second message whose adding can fail.
    UseAttributes(u"Meters", {u"Degrees"});
    (void)messages_->RemoveAll();
    host::testing::ScopedHooks hooks;
    host::testing::FailAt("IGPMessages.Add", 2, E_ACCESSDENIED);
    VARIANT_BOOL valid = VARIANT_TRUE;
    // Called directly because Validate() expects S_OK, while here the error of the failed add must
    // come back unchanged.
    EXPECT_EQ(solver_->ValidateVRPSettings(context_.Get(), &valid), E_ACCESSDENIED);
    EXPECT_EQ(valid, VARIANT_FALSE);
    // The message added before the failure stays; nothing is rolled back.
    EXPECT_EQ(MessageTexts(), std::vector<std::u16string>{kNotTime.text});
}

TEST_F(VRPSettingsValidationTest, AnExternalMatrixMustFitTheNetworkAndTheSettings) {
    host::NetworkBuilder b("Other");
    b.AddSource("Streets", host::SourceType::EdgeFeatures);
    b.AddCostAttribute("Minutes", host::Units::Minutes, true);
    std::unique_ptr<host::testing::ContextFixture> other = PublishNetwork(b, u"Other");
    // A separate network whose name differs from the context's in letter case alone. It has to be
    // accepted, so the comparison goes by name and ignores case.
    host::NetworkBuilder upper("FLEET");
    upper.AddSource("Streets", host::SourceType::EdgeFeatures);
    upper.AddCostAttribute("Minutes", host::Units::Minutes, true);
    std::unique_ptr<host::testing::ContextFixture> fleetInCapitals = PublishNetwork(upper, u"FLEET");

    struct Case {
        const char* name;
        // Borrowed from the fixtures above, which must outlive the table.
        INetworkDataset* dataset;
        std::vector<std::u16string> matrixNames;
        std::vector<std::u16string> accumulate;
        LONG internalType;
        LONG outputLines;
        std::vector<Message> expected;
    };

    const Message wrongNetwork{
        0x80045104, u"The external OD cost matrix references the wrong network dataset (\"Other\")."};
    const Case kCases[] = {
        // The defaults: an internal matrix of type 1 and true shapes.
        {"Defaults", fleet_->Dataset(), {u"minutes"}, {}, 1, 3, {kBothMatrices, kTrueShape}},
        {"NamesIgnoringCase", fleetInCapitals->Dataset(), {u"MINUTES", u"miles"}, {u"Miles"}, 0, 1, {}},
        {"WrongNetworkWithoutAttributes",
         other->Dataset(),
         {},
         {u"Miles"},
         0,
         0,
         {wrongNetwork, kNoAttributes}},
        {"NeitherAttribute",
         fleet_->Dataset(),
         {u"Seconds"},
         {u"Miles"},
         0,
         0,
         {kNoImpedance, kNoAccumulate}},
        {"NoAccumulateNoSearch", fleet_->Dataset(), {u"Minutes"}, {}, 0, 2, {kTrueShape}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ForeignMatrix matrix(c.dataset, c.matrixNames);
        UseAttributes(u"Minutes", c.accumulate);
        ASSERT_EQ(Settings()->putref_ExternalODCostMatrix(&matrix), S_OK);
        ASSERT_EQ(Settings()->put_InternalODCostMatrixType(c.internalType), S_OK);
        ASSERT_EQ(Settings()->put_OutputLines(c.outputLines), S_OK);
        VARIANT_BOOL valid = VARIANT_TRUE;
        EXPECT_EQ(Validate(&valid), c.expected);
        EXPECT_EQ(valid, c.expected.empty() ? VARIANT_TRUE : VARIANT_FALSE);
        // The matrix lives on the stack of this pass, so the solver has to let go of it before the
        // pass ends.
        ASSERT_EQ(Settings()->putref_ExternalODCostMatrix(nullptr), S_OK);
    }

    // The result object itself, on the context's network.
    const ComPtr<ITQODCostMatrix> result = MakeMatrix(context_.Get(), {u"Minutes"}, {});
    UseAttributes(u"Minutes", {});
    ASSERT_EQ(Settings()->putref_ExternalODCostMatrix(result.Get()), S_OK);
    // Without this the matrix would be refused as a second one beside the internal matrix.
    ASSERT_EQ(Settings()->put_InternalODCostMatrixType(0), S_OK);
    ASSERT_EQ(Settings()->put_OutputLines(0), S_OK);
    VARIANT_BOOL valid = VARIANT_FALSE;
    EXPECT_EQ(Validate(&valid), std::vector<Message>{});
    EXPECT_EQ(valid, VARIANT_TRUE);
}

TEST_F(VRPSettingsValidationTest, TheSpatialUnitFactorIsMetresOrRadiansPerCoordinateUnit) {
    struct Case {
        host::SpatialReferenceKind kind;
        int32_t unit;
        uint32_t expectedKind;
        double expectedFactor;
    };

    // A foot gives 0.3048 metres, a metre 1.0, and a degree pi/180, about 0.01745 radians.
    // Geographic and unknown systems share kind 0, so the factor tells them apart: -1 means that
    // there is none. The unknown case runs after the degree case on the same solver and would
    // expose a factor left over from it.
    const Case kCases[] = {
        {host::SpatialReferenceKind::Projected, 3, 1, 0.3048},
        {host::SpatialReferenceKind::Projected, 9, 1, 1.0},
        {host::SpatialReferenceKind::Geographic, 11, 0, 0.017453292519943295},
        {host::SpatialReferenceKind::Unknown, 0, 0, -1.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.unit);
        host::NetworkBuilder b("Spatial");
        b.AddSource("Streets", host::SourceType::EdgeFeatures);
        b.AddCostAttribute("Minutes", host::Units::Minutes, true);
        b.SetSpatialReference(
            {c.kind, c.unit, c.kind == host::SpatialReferenceKind::Geographic ? 1e-9 : 0.001});
        // Coordinates are degrees in the geographic case, where 1000 would be no longitude; 0.01
        // degrees at the equator is about 1.1 km.
        const double far = c.kind == host::SpatialReferenceKind::Geographic ? 0.01 : 1000.0;
        // The two AddJunction() calls may run in either order, so nothing here should rely on the
        // junctions' numbering.
        b.AddEdge(b.AddJunction(0.0, 0.0), b.AddJunction(far, 0.0));
        std::unique_ptr<host::testing::ContextFixture> fixture = BuildAndPublish(b, u"Spatial");
        ASSERT_TRUE(fixture);
        // Takes the context of the network just published rather than context_, whose spatial
        // reference stays the same in all cases.
        ASSERT_EQ(solver_->SetSpatialUnitFactor(fixture->Context()), S_OK);
        EXPECT_EQ(solver_->CoordinateSystemKind(), c.expectedKind);
        EXPECT_EQ(solver_->UnitFactor(), c.expectedFactor);
    }
}

}  // namespace
}  // namespace meridane::testing
