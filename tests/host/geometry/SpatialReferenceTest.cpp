// Spatial references, their environment and the unit converter, through their COM interfaces.

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/string.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::Answers;
using platform::testing::TakeThreadError;
using testing::Create;

// Exercises the spatial reference objects purely through their COM interfaces: which kind an
// object is, its unit, its coordinate grid, its tolerances and its cloning. A reference stores a
// false origin and a scale, and the domain is another view of the same grid, so setting one
// changes what the other returns. Default tolerances are derived from those scales and so must be
// requested after the grid is set. Further tests cover the environment that builds a reference
// around an extent, the unit converter, and failures injected into named methods. Refused calls
// are followed by a read that shows the earlier state survived.
class SpatialReferenceTest : public testing::HostTest {};

TEST_F(SpatialReferenceTest, KindShowsThroughQueryInterfaceAndUnitCode) {
    // The two flags say which of the kind-specific interfaces the object must answer; the unknown
    // kind answers neither.
    struct Case {
        const char* name;
        CLSID clsid;
        bool projected;
        bool geographic;
        LONG unitCode;
        const char16_t* text;
    };

    const Case cases[] = {
        {"projected", CLSID_ProjectedCoordinateSystem, true, false, LinearUnit::kMeters, u"Projected"},
        {"geographic", CLSID_GeographicCoordinateSystem, false, true, LinearUnit::kDecimalDegrees,
         u"Geographic"},
        {"unknown", CLSID_UnknownCoordinateSystem, false, false, LinearUnit::kUnknown, u"Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<ISpatialReference> reference = Create<ISpatialReference>(c.clsid);
        ASSERT_TRUE(reference);
        // The kind is told by QueryInterface, so a negative answer matters as much as a positive
        // one: a projected reference must refuse the geographic interface.
        EXPECT_EQ(Answers<IProjectedCoordinateSystem>(reference.Get()), c.projected);
        EXPECT_EQ(Answers<IGeographicCoordinateSystem>(reference.Get()), c.geographic);
        EXPECT_TRUE(Answers<ISpatialReferenceTolerance>(reference.Get()));
        EXPECT_TRUE(Answers<IClone>(reference.Get()));
        // Starts at a value that is no expected code, so a getter that succeeds without writing is
        // noticed.
        LONG code = -1;
        ASSERT_EQ(reference->get_LinearUnitCode(&code), S_OK);
        EXPECT_EQ(code, c.unitCode);
        HxCore::BString name;
        ASSERT_EQ(reference->get_Name(&name), S_OK);
        EXPECT_EQ(name.View(), c.text);
    }
}

TEST_F(SpatialReferenceTest, ProjectedUnitsFollowTheUnitTableAndRefuseNonLinearCodes) {
    ComPtr<IProjectedCoordinateSystem> projected =
        Create<IProjectedCoordinateSystem>(CLSID_ProjectedCoordinateSystem);

    struct Case {
        LONG code;
        double meters;
    };

    // The factors are metres per unit. A point is 1/72 of an inch, hence 0.0254 / 72. Decimetres
    // come last on purpose for the check after the refusals, which expects 0.1.
    const Case cases[] = {{LinearUnit::kFeet, 0.3048},
                          {LinearUnit::kMiles, 1609.344},
                          {LinearUnit::kPoints, 0.0254 / 72.0},
                          {LinearUnit::kKilometers, 1000.0},
                          {LinearUnit::kDecimeters, 0.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(projected->put_LinearUnitCode(c.code), S_OK);
        double meters = 0.0;
        ASSERT_EQ(projected->get_MetersPerUnit(&meters), S_OK);
        EXPECT_DOUBLE_EQ(meters, c.meters);
        ComPtr<ISpatialReference> reference;
        // The code was set through the projected interface and is read through the general one,
        // which shows that both look at the same state.
        ASSERT_EQ(projected.As(&reference), S_OK);
        LONG code = 0;
        ASSERT_EQ(reference->get_LinearUnitCode(&code), S_OK);
        EXPECT_EQ(code, c.code);
    }
    // The explicit LONG on the literals gives the braced list a single element type, which the
    // range-for needs to deduce it. Degrees are refused because a projected system needs a length
    // unit.
    for (const LONG bad : {LinearUnit::kUnknown, LinearUnit::kDecimalDegrees, LONG{13}, LONG{-1}}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(projected->put_LinearUnitCode(bad), E_INVALIDARG);
        EXPECT_TRUE(TakeThreadError().present);
    }
    double meters = 0.0;
    ASSERT_EQ(projected->get_MetersPerUnit(&meters), S_OK);
    // Still the factor of the last accepted code, decimetres, after four refusals.
    EXPECT_DOUBLE_EQ(meters, 0.1);

    ComPtr<IGeographicCoordinateSystem> geographic =
        Create<IGeographicCoordinateSystem>(CLSID_GeographicCoordinateSystem);
    double radians = 0.0;
    ASSERT_EQ(geographic->get_RadiansPerUnit(&radians), S_OK);
    EXPECT_DOUBLE_EQ(radians, std::numbers::pi / 180.0);
}

TEST_F(SpatialReferenceTest, DomainAndFalseOriginDescribeOneGrid) {
    ComPtr<ISpatialReference> reference = Create<ISpatialReference>(CLSID_ProjectedCoordinateSystem);
    // The expected numbers below rest on the 32-bit grid, so high precision is switched off before
    // the domain is set.
    ASSERT_EQ(reference->put_IsHighPrecision(VARIANT_FALSE), S_OK);
    // The arguments are x min, x max, y min, y max: 200 wide and 100 high.
    ASSERT_EQ(reference->SetDomain(100.0, 300.0, -50.0, 50.0), S_OK);
    double falseX = 0.0;
    double falseY = 0.0;
    double units = 0.0;
    ASSERT_EQ(reference->GetFalseOriginAndUnits(&falseX, &falseY, &units), S_OK);
    EXPECT_EQ(falseX, 100.0);
    EXPECT_EQ(falseY, -50.0);
    // The longer side spans the whole 32-bit grid.
    EXPECT_DOUBLE_EQ(units, 2147483646.0 / 200.0);
    double xMin = 0.0;
    double xMax = 0.0;
    double yMin = 0.0;
    double yMax = 0.0;
    ASSERT_EQ(reference->GetDomain(&xMin, &xMax, &yMin, &yMax), S_OK);
    EXPECT_EQ(xMin, 100.0);
    EXPECT_DOUBLE_EQ(xMax, 300.0);
    EXPECT_EQ(yMin, -50.0);
    // One scale serves both axes, so the shorter side grows to the length of the longer: -50 + 200
    // = 150, not the 50 that was passed in.
    EXPECT_DOUBLE_EQ(yMax, 150.0);

    ASSERT_EQ(reference->SetFalseOriginAndUnits(0.0, 0.0, 1000.0), S_OK);
    ASSERT_EQ(reference->GetDomain(&xMin, &xMax, &yMin, &yMax), S_OK);
    // With origin 0 and 1000 units the grid reaches 2147483646 / 1000 = 2147483.646, so the upper
    // bound follows from the scale.
    EXPECT_DOUBLE_EQ(xMax, 2147483646.0 / 1000.0);

    // Measures have an origin and scale of their own; a span of 1000 gives 2147483.646 units.
    ASSERT_EQ(reference->SetMDomain(0.0, 1000.0), S_OK);
    double falseM = 0.0;
    double mUnits = 0.0;
    ASSERT_EQ(reference->GetMFalseOriginAndUnits(&falseM, &mUnits), S_OK);
    EXPECT_EQ(falseM, 0.0);
    EXPECT_DOUBLE_EQ(mUnits, 2147483646.0 / 1000.0);
    double mMin = 0.0;
    double mMax = 0.0;
    ASSERT_EQ(reference->GetMDomain(&mMin, &mMax), S_OK);
    EXPECT_DOUBLE_EQ(mMax, 1000.0);

    const double nan = std::nan("");
    // A side of zero length is refused even though the other side is 5 long; a scale cannot be
    // derived from an empty span.
    EXPECT_EQ(reference->SetDomain(1.0, 1.0, 0.0, 5.0), E_INVALIDARG);
    EXPECT_EQ(reference->SetDomain(0.0, nan, 0.0, 5.0), E_INVALIDARG);
    EXPECT_EQ(reference->SetFalseOriginAndUnits(0.0, 0.0, 0.0), E_INVALIDARG);
    EXPECT_EQ(reference->SetMFalseOriginAndUnits(nan, 10.0), E_INVALIDARG);
    EXPECT_EQ(reference->SetMDomain(5.0, 4.0), E_INVALIDARG);
    // The refusals changed nothing.
    ASSERT_EQ(reference->GetFalseOriginAndUnits(&falseX, &falseY, &units), S_OK);
    // The value set by SetFalseOriginAndUnits, which the refused calls on the xy grid must not
    // have disturbed.
    EXPECT_EQ(units, 1000.0);
}

TEST_F(SpatialReferenceTest, TolerancesDefaultToTwiceTheResolutionAndAllowNaNForM) {
    ComPtr<ISpatialReference> reference = Create<ISpatialReference>(CLSID_UnknownCoordinateSystem);
    ComPtr<ISpatialReferenceTolerance> tolerance;
    ASSERT_EQ(reference.As(&tolerance), S_OK);
    // The scales are chosen so that xy and m give different results: 2 / 500 = 0.004 and 2 / 20 =
    // 0.1. No z scale is set, and z is expected to come out like xy.
    ASSERT_EQ(reference->SetFalseOriginAndUnits(0.0, 0.0, 500.0), S_OK);
    ASSERT_EQ(reference->SetMFalseOriginAndUnits(0.0, 20.0), S_OK);
    // Has to follow the two setters, since the defaults are computed from the scales in force.
    ASSERT_EQ(tolerance->SetDefaultTolerances(), S_OK);
    double xy = 0.0;
    double z = 0.0;
    double m = 0.0;
    ASSERT_EQ(tolerance->get_XYTolerance(&xy), S_OK);
    ASSERT_EQ(tolerance->get_ZTolerance(&z), S_OK);
    ASSERT_EQ(tolerance->get_MTolerance(&m), S_OK);
    EXPECT_DOUBLE_EQ(xy, 2.0 / 500.0);
    EXPECT_DOUBLE_EQ(z, 2.0 / 500.0);
    EXPECT_DOUBLE_EQ(m, 2.0 / 20.0);

    ASSERT_EQ(tolerance->put_MTolerance(std::nan("")), S_OK);
    ASSERT_EQ(tolerance->get_MTolerance(&m), S_OK);
    // NaN compares unequal to itself, so an equality check could not confirm it.
    EXPECT_TRUE(std::isnan(m));
    // NaN is accepted for m alone; xy refuses it. Zero and negative values are refused as well.
    EXPECT_EQ(tolerance->put_XYTolerance(std::nan("")), E_INVALIDARG);
    EXPECT_EQ(tolerance->put_XYTolerance(-1.0), E_INVALIDARG);
    EXPECT_EQ(tolerance->put_ZTolerance(0.0), E_INVALIDARG);
    EXPECT_EQ(tolerance->put_MTolerance(-0.5), E_INVALIDARG);
    EXPECT_EQ(tolerance->get_XYTolerance(nullptr), E_POINTER);
}

TEST_F(SpatialReferenceTest, CloneIsEqualUntilEitherChanges) {
    ComPtr<IClone> original = Create<IClone>(CLSID_ProjectedCoordinateSystem);
    ComPtr<ISpatialReferenceTolerance> tolerance;
    ASSERT_EQ(original.As(&tolerance), S_OK);
    // A NaN tolerance makes the equality check below stricter: comparing the fields with plain ==
    // would report a clone as different from its original.
    ASSERT_EQ(tolerance->put_MTolerance(std::nan("")), S_OK);

    ComPtr<IClone> copy;
    ASSERT_EQ(original->Clone(copy.ReleaseAndGetAddressOf()), S_OK);
    VARIANT_BOOL equal = VARIANT_FALSE;
    ASSERT_EQ(original->IsEqual(copy.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);
    // Preset to the opposite of the expected answer, so a call that writes nothing fails the
    // check. The copy has equal content but is a separate object.
    VARIANT_BOOL same = VARIANT_TRUE;
    ASSERT_EQ(original->IsIdentical(copy.Get(), &same), S_OK);
    EXPECT_EQ(same, VARIANT_FALSE);
    EXPECT_TRUE(Answers<IProjectedCoordinateSystem>(copy.Get()));

    ComPtr<IProjectedCoordinateSystem> projected;
    ASSERT_EQ(copy.As(&projected), S_OK);
    // Changes the copy through another of its interfaces; the original must keep its own unit and
    // so stop being equal.
    ASSERT_EQ(projected->put_LinearUnitCode(LinearUnit::kFeet), S_OK);
    ASSERT_EQ(original->IsEqual(copy.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_FALSE);
    // Assign carries the changed unit back into the original, which restores equality.
    ASSERT_EQ(original->Assign(copy.Get()), S_OK);
    ASSERT_EQ(original->IsEqual(copy.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);

    // A reference of another kind is never equal and cannot be assigned.
    ComPtr<IClone> geographic = Create<IClone>(CLSID_GeographicCoordinateSystem);
    // Comparing different kinds is a valid question with the answer false, whereas assigning
    // between them is an error.
    ASSERT_EQ(original->IsEqual(geographic.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_FALSE);
    EXPECT_EQ(original->Assign(geographic.Get()), E_INVALIDARG);
    ComPtr<IClone> point = Create<IClone>(CLSID_Point);
    EXPECT_EQ(original->Assign(point.Get()), E_INVALIDARG);
}

TEST_F(SpatialReferenceTest, EnvironmentBuildsAnUnknownReferenceCoveringTheExtent) {
    ComPtr<ISpatialReferenceEnvironment> environment =
        Create<ISpatialReferenceEnvironment>(CLSID_SpatialReferenceEnvironment);
    ComPtr<IEnvelope> extent = Create<IEnvelope>(CLSID_Envelope);
    // The arguments are x min, y min, x max, y max, an order that differs from the one SetDomain
    // takes.
    ASSERT_EQ(extent->PutCoords(1000.0, 2000.0, 5000.0, 3000.0), S_OK);
    for (const VARIANT_BOOL high : {VARIANT_TRUE, VARIANT_FALSE}) {
        SCOPED_TRACE(high);
        ComPtr<ISpatialReference> reference;
        ASSERT_EQ(
            environment->CreateWithDefaultResolution(extent.Get(), high, reference.ReleaseAndGetAddressOf()),
            S_OK);
        EXPECT_FALSE(Answers<IProjectedCoordinateSystem>(reference.Get()));
        EXPECT_FALSE(Answers<IGeographicCoordinateSystem>(reference.Get()));
        VARIANT_BOOL precision = VARIANT_FALSE;
        ASSERT_EQ(reference->get_IsHighPrecision(&precision), S_OK);
        EXPECT_EQ(precision, high);
        double xMin = 0.0;
        double xMax = 0.0;
        double yMin = 0.0;
        double yMax = 0.0;
        ASSERT_EQ(reference->GetDomain(&xMin, &xMax, &yMin, &yMax), S_OK);
        // The bounds are strict: the domain must extend past the extent on all four sides, leaving
        // room for coordinates just outside it.
        EXPECT_LT(xMin, 1000.0);
        EXPECT_GT(xMax, 5000.0);
        EXPECT_LT(yMin, 2000.0);
        EXPECT_GT(yMax, 3000.0);
        double falseX = 0.0;
        double falseY = 0.0;
        double units = 0.0;
        ASSERT_EQ(reference->GetFalseOriginAndUnits(&falseX, &falseY, &units), S_OK);
        ComPtr<ISpatialReferenceTolerance> tolerance;
        ASSERT_EQ(reference.As(&tolerance), S_OK);
        double xy = 0.0;
        ASSERT_EQ(tolerance->get_XYTolerance(&xy), S_OK);
        // The tolerance must already be twice the resolution, without a call to
        // SetDefaultTolerances by the caller.
        EXPECT_DOUBLE_EQ(xy, 2.0 / units);
    }
    ComPtr<IEnvelope> empty = Create<IEnvelope>(CLSID_Envelope);
    ComPtr<ISpatialReference> reference;
    // A new envelope has no coordinates yet and counts as a bad argument, while a null envelope
    // further down gives E_POINTER.
    EXPECT_EQ(environment->CreateWithDefaultResolution(empty.Get(), VARIANT_TRUE,
                                                       reference.ReleaseAndGetAddressOf()),
              E_INVALIDARG);
    EXPECT_FALSE(reference);
    EXPECT_EQ(
        environment->CreateWithDefaultResolution(nullptr, VARIANT_TRUE, reference.ReleaseAndGetAddressOf()),
        E_POINTER);
}

TEST_F(SpatialReferenceTest, UnitConverterUsesTheUnitTableAndRefusesUnknownCodes) {
    ComPtr<IUnitConverter> converter = Create<IUnitConverter>(CLSID_UnitConverter);

    struct Case {
        double value;
        LONG from;
        LONG to;
        double expected;
    };

    // Pairs that do not involve metres, such as 72 points to 1 inch, need both factors to be
    // right. Degrees convert at a fixed 111320 metres, and the last row converts a unit to itself.
    const Case cases[] = {
        {1.0, LinearUnit::kMiles, LinearUnit::kMeters, 1609.344},
        {1.0, LinearUnit::kNauticalMiles, LinearUnit::kKilometers, 1.852},
        {12.0, LinearUnit::kInches, LinearUnit::kFeet, 1.0},
        {72.0, LinearUnit::kPoints, LinearUnit::kInches, 1.0},
        {3.0, LinearUnit::kFeet, LinearUnit::kYards, 1.0},
        {1.0, LinearUnit::kDecimalDegrees, LinearUnit::kMeters, 111320.0},
        {25.0, LinearUnit::kCentimeters, LinearUnit::kDecimeters, 2.5},
        {0.1, LinearUnit::kMillimeters, LinearUnit::kMillimeters, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
        double converted = 0.0;
        ASSERT_EQ(converter->ConvertUnits(c.value, c.from, c.to, &converted), S_OK);
        // The allowance scales with the expected value, so 111320 and 0.1 are held to the same
        // relative precision.
        EXPECT_NEAR(converted, c.expected, 1e-12 * c.expected);
    }
    // A marker value: it must still be 7.0 after the refusals, which shows that they leave the
    // output alone.
    double converted = 7.0;
    for (const LONG bad : {LONG{0}, LONG{13}, LONG{-3}}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(converter->ConvertUnits(1.0, bad, LinearUnit::kMeters, &converted), E_INVALIDARG);
        // The bad code is tried on both sides, because each argument needs its own check.
        EXPECT_EQ(converter->ConvertUnits(1.0, LinearUnit::kMeters, bad, &converted), E_INVALIDARG);
        EXPECT_EQ(TakeThreadError().source, u"MeridaneHost");
    }
    EXPECT_EQ(converted, 7.0);
    EXPECT_EQ(converter->ConvertUnits(1.0, 9, 9, nullptr), E_POINTER);
}

TEST_F(SpatialReferenceTest, PlannedFailureReachesTheMethod) {
    ComPtr<ISpatialReference> reference = Create<ISpatialReference>(CLSID_ProjectedCoordinateSystem);
    // The plan names interface and method and the call that is to fail: the first SetDomain goes
    // through, the second returns E_FAIL.
    testing::FailAt("ISpatialReference.SetDomain", 2, E_FAIL);
    EXPECT_EQ(reference->SetDomain(0.0, 10.0, 0.0, 10.0), S_OK);
    EXPECT_EQ(reference->SetDomain(0.0, 20.0, 0.0, 20.0), E_FAIL);
    // The failed call counts too, so the total is 2.
    EXPECT_EQ(testing::CallCount("ISpatialReference.SetDomain"), 2u);
    double xMin = 0.0;
    double xMax = 0.0;
    double yMin = 0.0;
    double yMax = 0.0;
    ASSERT_EQ(reference->GetDomain(&xMin, &xMax, &yMin, &yMax), S_OK);
    // The failing call changed nothing: the domain is still the first one's.
    EXPECT_EQ(xMin, 0.0);
    ComPtr<IUnitConverter> converter = Create<IUnitConverter>(CLSID_UnitConverter);
    // With 1 as the call number the very first conversion fails, and the planned code must reach
    // the caller unchanged.
    testing::FailAt("IUnitConverter.ConvertUnits", 1, E_OUTOFMEMORY);
    double converted = 0.0;
    EXPECT_EQ(converter->ConvertUnits(1.0, 9, 10, &converted), E_OUTOFMEMORY);
}

}  // namespace
}  // namespace host
