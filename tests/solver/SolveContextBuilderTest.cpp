// Class definitions and solve contexts built from a solver's schema: the definitions without a network,
// grid sizes, shape fields with Z and M, display names, the context on a host network with its template
// fields, agents and configuration defaults, its owner, and what building leaves behind when it fails.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/schema.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/registry.h"

#include "com/utilities.h"
#include "solver/SchemaFactory.h"
#include "solver/class_definitions.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/NamedSetNames.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using host::testing::CreateObject;

using platform::testing::QueryAs;

// Uses EXPECT rather than ASSERT because googletest's fatal assertions only compile in functions
// returning void. A name the set does not hold therefore records a failure and gives back an empty
// pointer, and the calling test runs on.
ComPtr<IClassDefinition> DefinitionIn(INamedSet* set, std::u16string_view name) {
    ComPtr<IUnknown> object;
    EXPECT_EQ(set->get_ItemByName(HxCore::BString(name), object.GetAddressOf()), S_OK);
    return object ? QueryAs<IClassDefinition>(object.Get()) : ComPtr<IClassDefinition>();
}

ComPtr<IFields> FieldsOf(IClassDefinition* definition) {
    ComPtr<IFields> fields;
    EXPECT_EQ(definition->get_Fields(fields.GetAddressOf()), S_OK);
    return fields;
}

// Reaches the geometry definition through the field named Shape, since HasZ, HasM, the grids and
// the spatial reference are read from that definition and not from the field itself.
ComPtr<IGeometryDef> ShapeOf(IFields* fields) {
    LONG index = -1;
    EXPECT_EQ(fields->FindField(HxCore::BString(u"Shape"), &index), S_OK);
    ComPtr<IField> field;
    ComPtr<IGeometryDef> geometry;
    // The lookup is expected to answer S_OK even for a field that is not there, so the index and
    // not the HRESULT tells whether it was found. A negative index leaves the result empty.
    if (index >= 0) {
        EXPECT_EQ(fields->get_Field(index, field.GetAddressOf()), S_OK);
        EXPECT_EQ(field->get_GeometryDef(geometry.GetAddressOf()), S_OK);
    }
    return geometry;
}

// Starts from -1, which is none of the usage values the tests compare with, so a call that fails
// to write its output cannot pass as a match.
LONG UsageOf(IClassDefinition* definition, std::u16string_view field) {
    LONG usage = -1;
    EXPECT_EQ(definition->get_FieldUsage(HxCore::BString(field), &usage), S_OK);
    return usage;
}

// Makes a new reference on each call, so a test may change its precision or domain without
// touching another test's reference. The unit code decides how lengths are read: the grid size
// cases use 9 where the extent is in meters and 3 where it is in feet.
ComPtr<ISpatialReference> Projected(LONG unit) {
    ComPtr<ISpatialReference> reference;
    EXPECT_EQ(CreateObject(CLSID_ProjectedCoordinateSystem, &reference), S_OK);
    EXPECT_EQ(QueryAs<IProjectedCoordinateSystem>(reference.Get())->put_LinearUnitCode(unit), S_OK);
    return reference;
}

ComPtr<ISpatialReference> ReferenceOf(REFCLSID clsid) {
    ComPtr<ISpatialReference> reference;
    EXPECT_EQ(CreateObject(clsid, &reference), S_OK);
    return reference;
}

// Adds the two ways of starting a build to the network fixture. Tests that need no network or
// installed configuration derive from it directly; those that build contexts successfully use
// BuiltContextTest below.
class SolveContextBuilderTest : public SolverNetworkTest {
protected:
    // The temporary string lives until BuildNamed has returned, so the build may read the name
    // throughout the call.
    HRESULT Build(INetworkDataset* network, ISolveContext** context, std::u16string_view name = u"Plan") {
        return BuildNamed(network, context, HxCore::BString(name));
    }

    // Takes a finished BSTR so that a caller can allocate the name beforehand. The allocation
    // sweep at the end depends on this: with Build, the name's own allocation would be among those
    // made to fail.
    HRESULT BuildNamed(INetworkDataset* network, ISolveContext** context, BSTR name) {
        return static_cast<ITQSolverImpl*>(solver_)->BuildContext(
            network, name, TQSolver::kCurrentSchemaVersion, VARIANT_TRUE, context);
    }
};

TEST_F(SolveContextBuilderTest, CreateContextGivesTheDefinitionsWithoutANetwork) {
    ComPtr<INamedSet> definitions;
    ASSERT_EQ(solver_->CreateContext(definitions.GetAddressOf()), S_OK);
    // The comparison covers order as well as content: the set must list the classes in this
    // sequence, the same one in which a built context lists its tables.
    EXPECT_EQ(NamesIn(definitions.Get()),
              (std::vector<std::u16string>{u"Stops", u"Routes", u"Barriers", u"PolylineBarriers",
                                           u"PolygonBarriers"}));
    // With no network there are no cost attributes to expand, so the expected list ends with
    // DistanceToNetworkInMeters. BuildContextMakesTheClassesOnTheNetwork finds Attr_Minutes and
    // Attr_Miles added at the end of the same class.
    const ComPtr<IClassDefinition> stops = DefinitionIn(definitions.Get(), u"Stops");
    const ComPtr<IFields> fields = FieldsOf(stops.Get());
    const std::vector<std::u16string> expected = {u"ObjectID",   u"Shape",
                                                  u"Name",       u"SourceID",
                                                  u"SourceOID",  u"PosAlong",
                                                  u"SideOfEdge", u"CurbApproach",
                                                  u"Status",     u"Sequence",
                                                  u"SnapX",      u"SnapY",
                                                  u"SnapZ",      u"DistanceToNetworkInMeters"};
    EXPECT_EQ(FieldNames(fields.Get()), expected);
    // Usage flags: ObjectID 9, the shape's own with 12, input rows as given, every other row not editable.
    EXPECT_EQ(UsageOf(stops.Get(), u"ObjectID"), 9);
    // The flags combine as bits: 1 with the shape's 12 gives 13.
    EXPECT_EQ(UsageOf(stops.Get(), u"Shape"), 13);
    EXPECT_EQ(UsageOf(stops.Get(), u"Name"), 1);
    EXPECT_EQ(UsageOf(stops.Get(), u"Status"), 9);
    EXPECT_EQ(UsageOf(stops.Get(), u"SnapX"), 10);
    for (const std::u16string_view name : {u"Stops", u"Routes", u"Barriers", u"PolygonBarriers"}) {
        SCOPED_TRACE(platform::text::ToUtf8(name));
        const ComPtr<IGeometryDef> shape =
            ShapeOf(FieldsOf(DefinitionIn(definitions.Get(), name).Get()).Get());
        ASSERT_TRUE(shape);
        // Both outputs start at values the test would reject, so the getters have to write them.
        // Without a network there is no source for Z and no extent to work out a grid from, hence
        // no Z and a grid count of 0.
        VARIANT_BOOL hasZ = VARIANT_TRUE;
        LONG grids = -1;
        EXPECT_EQ(shape->get_HasZ(&hasZ), S_OK);
        EXPECT_EQ(hasZ, VARIANT_FALSE);
        EXPECT_EQ(shape->get_GridCount(&grids), S_OK);
        EXPECT_EQ(grids, 0);
    }
    // Routes are the polyline class that carries measures, and they do so even when no network is
    // given.
    VARIANT_BOOL hasM = VARIANT_FALSE;
    EXPECT_EQ(ShapeOf(FieldsOf(DefinitionIn(definitions.Get(), u"Routes").Get()).Get())->get_HasM(&hasM),
              S_OK);
    EXPECT_EQ(hasM, VARIANT_TRUE);

    EXPECT_EQ(solver_->CreateContext(nullptr), E_POINTER);
    EXPECT_EQ(platform::testing::TakeThreadError().description, u"Invalid pointer.");
    ComPtr<ISpatialReference> reference = ReferenceOf(CLSID_UnknownCoordinateSystem);
    // Version 0 lies below what the schema accepts. CreateClassDefinitions answers E_UNEXPECTED
    // for it, while BuildContext checks the version as an argument and answers E_INVALIDARG, so
    // the two entry points must not be merged without keeping that difference.
    EXPECT_EQ(solver_->CreateClassDefinitions(TestSolver::Schema(), 0, reference.Get(), nullptr, nullptr,
                                              definitions.ReleaseAndGetAddressOf()),
              E_UNEXPECTED);
    EXPECT_EQ(platform::testing::TakeThreadError().description, u"Unexpected error.");
}

// Each expected size starts as width / 89 in the units of the reference. Where the reference
// allows a conversion to meters, a result under 4000 m is raised to 4000 m and expressed again in
// those units.
TEST_F(SolveContextBuilderTest, GridSizeFromTheExtent) {
    struct Case {
        const char* name;
        ComPtr<ISpatialReference> reference;
        double width;
        double height;
        double expected;
    };

    // The feet row: 89000 / 89 = 1000 ft = 304.8 m, so the size is scaled by 4000 / 304.8 to about
    // 13123 ft. The small geographic row: 0.89 / 89 = 0.01 degrees, about 1113 m at 8.98e-6
    // degrees per meter, which becomes about 0.0359 degrees. With no or an unknown coordinate
    // system the minimum does not apply and 1000 stays. A zero width gives 0 rather than the
    // minimum, whatever the height.
    const Case cases[] = {
        // 89000 / 89 = 1000 m is raised to the 4000 m minimum.
        {"a small projected extent", Projected(9), 89000.0, 89000.0, 4000.0},
        {"a large projected extent", Projected(9), 890000.0, 100.0, 10000.0},
        {"feet are turned into meters", Projected(3), 89000.0, 89000.0, 1000.0 * 4000.0 / 304.8},
        {"geographic degrees", ReferenceOf(CLSID_GeographicCoordinateSystem), 8.9, 8.9, 0.1},
        {"a small geographic extent", ReferenceOf(CLSID_GeographicCoordinateSystem), 0.89, 0.5,
         0.01 * 4000.0 / (0.01 / 8.98311174991017e-6)},
        {"no coordinate system", nullptr, 89000.0, 89000.0, 1000.0},
        {"an unknown coordinate system", ReferenceOf(CLSID_UnknownCoordinateSystem), 89000.0, 89000.0,
         1000.0},
        {"no width", Projected(9), 0.0, 89000.0, 0.0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ComPtr<IEnvelope> extent;
        ASSERT_EQ(CreateObject(CLSID_Envelope, &extent), S_OK);
        ASSERT_EQ(extent->PutCoords(100.0, 200.0, 100.0 + row.width, 200.0 + row.height), S_OK);
        ASSERT_EQ(extent->putref_SpatialReference(row.reference.Get()), S_OK);
        // All three entries start at -1, so the function has to write the unused second and third
        // sizes as 0 too.
        GridSizes sizes{-1.0, -1.0, -1.0};
        ASSERT_EQ(ComputeGridSize(extent.Get(), &sizes), S_OK);
        // The tolerance is relative, because the expected sizes run from hundredths of a degree to
        // thousands of feet. For the row without width it becomes 0 and the result must be exactly
        // 0.
        EXPECT_NEAR(sizes[0], row.expected, 1e-9 * row.expected);
        EXPECT_EQ(sizes[1], 0.0);
        EXPECT_EQ(sizes[2], 0.0);
    }
    // An envelope that was never given coordinates is not an error: the call still succeeds and
    // the size is 0, as for an extent without width.
    ComPtr<IEnvelope> empty;
    ASSERT_EQ(CreateObject(CLSID_Envelope, &empty), S_OK);
    GridSizes sizes{-1.0, -1.0, -1.0};
    ASSERT_EQ(ComputeGridSize(empty.Get(), &sizes), S_OK);
    EXPECT_EQ(sizes[0], 0.0);
}

// The measure precision of route polylines is read from the registry; anything but a positive finite
// number gives 10000.
TEST_F(SolveContextBuilderTest, RouteMeasuresTakeTheRegistryPrecision) {
    struct Case {
        const char16_t* text;
        double precision;
    };

    // The number has to take up the whole text, so "5000x" is refused and not read as 5000.
    // "1e999" is too large for a double and falls under the finite rule; zero, a negative number
    // and an empty text also give the default.
    const Case cases[] = {
        {u"5000", 5000.0}, {u"abc", 10000.0},   {u"5000x", 10000.0}, {u"0", 10000.0},
        {u"-5", 10000.0},  {u"1e999", 10000.0}, {u"", 10000.0},
    };
    // With a reference of the 32-bit grid, the measure range is 2^31 units of the precision.
    const ComPtr<ISpatialReference> reference = Projected(9);
    ASSERT_EQ(reference->put_IsHighPrecision(VARIANT_FALSE), S_OK);
    for (const Case& row : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(row.text));
        // Set inside the loop, before the field is made. The first row expects 5000 and the next
        // 10000 within one process, so the precision has to be read anew for each field; a value
        // cached at the first read would fail here.
        const platform::registry::ScopedValue value(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane",
                                                    u"RouteMDomainPrecision", row.text);
        ComPtr<IField> field;
        ASSERT_EQ(CreateShapeField(host::ShapeType::kPolyline, false, true, reference.Get(), {0.0, 0.0, 0.0},
                                   field.GetAddressOf()),
                  S_OK);
        ComPtr<IGeometryDef> geometry;
        ASSERT_EQ(field->get_GeometryDef(geometry.GetAddressOf()), S_OK);
        VARIANT_BOOL hasM = VARIANT_FALSE;
        EXPECT_EQ(geometry->get_HasM(&hasM), S_OK);
        EXPECT_EQ(hasM, VARIANT_TRUE);
        ComPtr<ISpatialReference> copy;
        ASSERT_EQ(geometry->get_SpatialReference(copy.GetAddressOf()), S_OK);
        // The measure settings must go onto a copy of the reference. Written to the caller's
        // object, they would leak into everything else that shares it.
        EXPECT_NE(copy.Get(), reference.Get());
        double origin = -1.0;
        double units = 0.0;
        double mMin = -1.0;
        double mMax = 0.0;
        EXPECT_EQ(copy->GetMFalseOriginAndUnits(&origin, &units), S_OK);
        EXPECT_EQ(copy->GetMDomain(&mMin, &mMax), S_OK);
        // With origin 0 the range starts at 0 and ends at the grid's span divided by the
        // precision: 2147483648 / 5000 is about 429496.7, and 2147483648 / 10000 about 214748.4.
        // The two units the host leaves out are about 1e-9 of the span, which the tolerance of
        // 1e-8 covers.
        EXPECT_EQ(origin, 0.0);
        EXPECT_EQ(units, row.precision);
        EXPECT_EQ(mMin, 0.0);
        // The host's 32-bit grid spans 2^31 - 2 units.
        EXPECT_NEAR(mMax, 2147483648.0 / row.precision, 1e-8 * mMax);
    }
}

// A low precision reference gets its domain widened by an eighth of its length on every side,
// while a high precision one keeps its domain. Both runs use the same numbers, so only the
// precision flag can account for the difference.
TEST_F(SolveContextBuilderTest, ShapeFieldsOfPolygonsEnlargeALowPrecisionDomain) {
    for (const VARIANT_BOOL high : {VARIANT_FALSE, VARIANT_TRUE}) {
        SCOPED_TRACE(high);
        const ComPtr<ISpatialReference> reference = Projected(9);
        ASSERT_EQ(reference->put_IsHighPrecision(high), S_OK);
        // The order is x minimum, x maximum, y minimum, y maximum, the same as in the arrays
        // below.
        ASSERT_EQ(reference->SetDomain(0.0, 100.0, 20.0, 120.0), S_OK);
        ComPtr<IField> field;
        ASSERT_EQ(CreateShapeField(host::ShapeType::kPolygon, false, true, reference.Get(), {2.0, 0.0, 0.0},
                                   field.GetAddressOf()),
                  S_OK);
        ComPtr<IGeometryDef> geometry;
        ASSERT_EQ(field->get_GeometryDef(geometry.GetAddressOf()), S_OK);
        ComPtr<ISpatialReference> copy;
        ASSERT_EQ(geometry->get_SpatialReference(copy.GetAddressOf()), S_OK);
        double domain[4] = {};
        ASSERT_EQ(copy->GetDomain(&domain[0], &domain[1], &domain[2], &domain[3]), S_OK);
        // Each axis is 100 long, so 12.5 is added at both ends: x goes from 0..100 to
        // -12.5..112.5, and y from 20..120 to 7.5..132.5.
        const double expected[4] = {-12.5, 112.5, 7.5, 132.5};
        const double kept[4] = {0.0, 100.0, 20.0, 120.0};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(domain[i], high == VARIANT_FALSE ? expected[i] : kept[i], 1e-6);
        }
        // Only polylines are measure-aware.
        VARIANT_BOOL hasM = VARIANT_TRUE;
        // Of the sizes 2, 0 and 0 passed in, only the nonzero one becomes a grid, so the count is
        // 1. An entry of 0 means no grid at that level, which is how a class without a network
        // ends up with none.
        LONG grids = 0;
        double first = 0.0;
        EXPECT_EQ(geometry->get_HasM(&hasM), S_OK);
        EXPECT_EQ(hasM, VARIANT_FALSE);
        EXPECT_EQ(geometry->get_GridCount(&grids), S_OK);
        EXPECT_EQ(grids, 1);
        EXPECT_EQ(geometry->get_GridSize(0, &first), S_OK);
        EXPECT_EQ(first, 2.0);
        // The given reference is not changed.
        ASSERT_EQ(reference->GetDomain(&domain[0], &domain[1], &domain[2], &domain[3]), S_OK);
        EXPECT_NEAR(domain[1], 100.0, 1e-6);
    }
}

// Z comes from the network passed in and not from the schema: the same schema gave classes without
// Z in the test that has no network.
TEST_F(SolveContextBuilderTest, ThreeDimensionalNetworksGiveZToPointsAndPolylines) {
    const auto network = PublishRoads({.threeDimensional = true}, u"Hills");
    ASSERT_TRUE(network);
    ComPtr<ISpatialReference> reference = Projected(9);
    ComPtr<INamedSet> definitions;
    ASSERT_EQ(solver_->CreateClassDefinitions(TestSolver::Schema(), TQSolver::kCurrentSchemaVersion,
                                              reference.Get(), network->Dataset(), nullptr,
                                              definitions.GetAddressOf()),
              S_OK);

    struct Case {
        const char16_t* name;
        VARIANT_BOOL hasZ;
    };

    // Z is not handed to every class. The stops, routes and point barriers take it; the line and
    // polygon barriers stay flat even on a three-dimensional network.
    const Case cases[] = {{u"Stops", VARIANT_TRUE},
                          {u"Routes", VARIANT_TRUE},
                          {u"Barriers", VARIANT_TRUE},
                          {u"PolylineBarriers", VARIANT_FALSE},
                          {u"PolygonBarriers", VARIANT_FALSE}};
    for (const Case& row : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(row.name));
        const ComPtr<IGeometryDef> shape =
            ShapeOf(FieldsOf(DefinitionIn(definitions.Get(), row.name).Get()).Get());
        VARIANT_BOOL hasZ = VARIANT_FALSE;
        LONG grids = 0;
        EXPECT_EQ(shape->get_HasZ(&hasZ), S_OK);
        EXPECT_EQ(hasZ, row.hasZ);
        // The network's extent of 1000 m gives one grid of the 4000 m minimum.
        EXPECT_EQ(shape->get_GridCount(&grids), S_OK);
        EXPECT_EQ(grids, 1);
    }
}

// The name id is looked up by solver and class together, and 0 means there is no entry.
TEST_F(SolveContextBuilderTest, DisplayNamesDependOnTheSolver) {
    struct Case {
        const char16_t* solver;
        const char16_t* className;
        uint16_t expected;
    };

    // The barrier classes are named alike for all solvers, so even a solver name that is not
    // listed finds 1005. Other classes depend on the solver: Routes is 1004 or 1337 and Facilities
    // 1008 or 1046. A class the solver does not have, such as Facilities for the route solver,
    // gives 0.
    const Case cases[] = {
        {u"Any Solver", u"Barriers", 1005},
        {u"Route Solver", u"PolylineBarriers", 1402},
        {u"Location-Allocation Solver", u"PolygonBarriers", 1403},
        {u"Route Solver", u"Routes", 1004},
        {u"Vehicle Routing Problem Solver", u"Routes", 1337},
        {u"Closest Facility Solver", u"Facilities", 1008},
        {u"Service Area Solver", u"Facilities", 1046},
        {u"OD Cost Matrix Solver", u"ODLines", 1017},
        {u"Route Solver", u"Facilities", 0},
        // Names compare exactly.
        {u"route solver", u"Routes", 0},
        {u"Route Solver", u"barriers", 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(std::u16string(row.solver) + u"/" + row.className));
        EXPECT_EQ(ClassDisplayNameId(row.solver, row.className), row.expected);
    }
    // Both calls pass a null object, so the answer has to be settled from the names alone. A
    // missing class name is an error; a missing solver name gives S_FALSE, which SUCCEEDED counts
    // as success, so callers that care must compare with it explicitly.
    EXPECT_EQ(SetClassDisplayName(nullptr, u"", u"Route Solver"), E_INVALIDARG);
    EXPECT_EQ(SetClassDisplayName(nullptr, u"Routes", u""), S_FALSE);
}

// Gives each test a published network and an installed configuration, both of which a successful
// build needs.
class BuiltContextTest : public SolveContextBuilderTest {
protected:
    // The base fixture is set up before the network is published. If publishing fails, the fatal
    // assertion makes googletest skip the test body, so the tests may use roads_ without checking
    // it.
    void SetUp() override {
        SolveContextBuilderTest::SetUp();
        roads_ = PublishRoads();
        ASSERT_TRUE(roads_);
    }

    // Declared before roads_, so it is in place before SetUp runs and is destroyed after the
    // network, as members go in reverse order of declaration.
    ScopedInstallFolder install_{kTestSolverConfiguration};
    std::unique_ptr<host::testing::ContextFixture> roads_;
};

TEST_F(BuiltContextTest, BuildContextMakesTheClassesOnTheNetwork) {
    ComPtr<ISolveContext> context;
    ASSERT_EQ(Build(roads_->Dataset(), context.GetAddressOf()), S_OK);
    ASSERT_TRUE(context);
    EXPECT_EQ(solver_->ValidateContextOwner(context.Get()), S_OK);

    ComPtr<IClassContainer> classes;
    ASSERT_EQ(context->get_Classes(classes.GetAddressOf()), S_OK);

    struct Expected {
        const char16_t* name;
        const char16_t* alias;
    };

    // The alias is the display name and can differ from the class name, as with Barriers and Point
    // Barriers. Code must therefore look classes up by name and not by alias.
    const Expected expected[] = {{u"Stops", u"Stops"},
                                 {u"Routes", u"Routes"},
                                 {u"Barriers", u"Point Barriers"},
                                 {u"PolylineBarriers", u"Line Barriers"},
                                 {u"PolygonBarriers", u"Polygon Barriers"}};
    LONG count = 0;
    ASSERT_EQ(classes->get_Count(&count), S_OK);
    // Fatal on purpose: the loop indexes the expected array with i, and a larger count would read
    // past its end.
    ASSERT_EQ(count, 5);
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString name;
        ComPtr<IUnknown> table;
        HxCore::BString alias;
        ASSERT_EQ(classes->get_Name(i, &name), S_OK);
        ASSERT_EQ(classes->get_Class(i, table.GetAddressOf()), S_OK);
        ASSERT_EQ(QueryAs<IObjectClass>(table.Get())->get_AliasName(&alias), S_OK);
        EXPECT_EQ(name.View(), expected[i].name);
        EXPECT_EQ(alias.View(), expected[i].alias);
    }

    // The template fields of the network's cost attributes; those of the input template are shown.
    ComPtr<IPerClassStore> store;
    // A table does not carry its own definition. The class store maps the table object to it, so
    // the table is fetched by name first and then used as the key.
    ASSERT_EQ(context->get_ClassStore(store.GetAddressOf()), S_OK);
    ComPtr<IUnknown> stopsClass;
    ASSERT_EQ(classes->get_ClassByName(HxCore::BString(u"Stops"), stopsClass.GetAddressOf()), S_OK);
    ComPtr<IClassDefinition> stops;
    ASSERT_EQ(store->get_ClassDefinition(stopsClass.Get(), stops.GetAddressOf()), S_OK);
    const std::vector<std::u16string> stopFields = FieldNames(FieldsOf(stops.Get()).Get());
    // The template is expanded once per cost attribute, in the network's order, and the results go
    // after the schema's own fields. Only the last two names are compared, because the fixed part
    // is checked in the test without a network.
    EXPECT_EQ(std::vector<std::u16string>(stopFields.end() - 2, stopFields.end()),
              (std::vector<std::u16string>{u"Attr_Minutes", u"Attr_Miles"}));
    EXPECT_EQ(UsageOf(stops.Get(), u"Attr_Minutes"), 1);
    ComPtr<IUnknown> routesClass;
    ASSERT_EQ(classes->get_ClassByName(HxCore::BString(u"Routes"), routesClass.GetAddressOf()), S_OK);
    ComPtr<IClassDefinition> routes;
    ASSERT_EQ(store->get_ClassDefinition(routesClass.Get(), routes.GetAddressOf()), S_OK);
    // With two templates, each is expanded over all attributes before the next begins: Total_ for
    // Minutes and Miles, then Cumul_ for both. Grouping by attribute instead would give another
    // field order and fail here.
    EXPECT_EQ(FieldNames(FieldsOf(routes.Get()).Get()),
              (std::vector<std::u16string>{u"ObjectID", u"Shape", u"Name", u"Total_Minutes", u"Total_Miles",
                                           u"Cumul_Minutes", u"Cumul_Miles"}));
    // Output template fields carry 10, like SnapX among the stops, whereas the input field
    // Attr_Minutes above has 1.
    EXPECT_EQ(UsageOf(routes.Get(), u"Total_Miles"), 10);

    // The configuration file's defaults for this solver.
    const ComPtr<IFields> fields = FieldsOf(stops.Get());
    LONG index = -1;
    ASSERT_EQ(fields->FindField(HxCore::BString(u"Name"), &index), S_OK);
    ComPtr<IField> name;
    ASSERT_EQ(fields->get_Field(index, name.GetAddressOf()), S_OK);
    HxCore::Variant value;
    ASSERT_EQ(name->get_DefaultValue(&value), S_OK);
    EXPECT_TRUE(value == HxCore::Variant(u"Stop"));

    // The agents that apply to the solver.
    ComPtr<INamedSet> agents;
    ASSERT_EQ(context->get_Agents(agents.GetAddressOf()), S_OK);
    ComPtr<IUnknown> directions;
    EXPECT_EQ(agents->get_ItemByName(HxCore::BString(u"StreetDirectionsAgent"), directions.GetAddressOf()),
              S_OK);
    EXPECT_TRUE(directions);
    // The library's dissolve-path agent joins every context, whatever it answers to AppliesTo.
    EXPECT_EQ(AgentNames(context.Get()),
              (std::vector<std::u16string>{u"StreetDirectionsAgent", u"DissolvePath"}));

    // The solver's attribute settings now follow the network.
    EXPECT_EQ(solver_->impedanceAttributeName_.View(), u"Minutes");
    // The build writes these onto the solver itself, not only into the context. A failed argument
    // check must leave them empty, which the next test verifies.
    EXPECT_EQ(NamesOf(solver_->networkCostAttributeNames_.Get()),
              (std::vector<std::u16string>{u"Minutes", u"Miles"}));
    EXPECT_EQ(NamesOf(solver_->restrictionAttributeNames_.Get()), std::vector<std::u16string>{u"Oneway"});
    EXPECT_EQ(solver_->hierarchyAttributeName_.View(), u"RoadClass");
    EXPECT_EQ(solver_->useHierarchy_, VARIANT_TRUE);
}

TEST_F(BuiltContextTest, BuildContextChecksItsArgumentsFirst) {
    struct Case {
        const char* name;
        INetworkDataset* network;
        const char16_t* contextName;
        LONG version;
        bool out;
        HRESULT expected;
        const char16_t* description;
    };

    // Each row spoils exactly one argument and keeps the rest usable, so the HRESULT and message
    // can be traced to that argument. The network pointers are borrowed from roads_, which
    // outlives the loop.
    const Case cases[] = {
        {"no network", nullptr, u"Plan", 202, true, E_INVALIDARG, u"Invalid argument."},
        {"a version below the schema's", roads_->Dataset(), u"Plan", 0, true, E_INVALIDARG,
         u"Invalid argument."},
        {"no out-pointer", roads_->Dataset(), u"Plan", 202, false, E_POINTER, u"Invalid pointer."},
        {"an empty name", roads_->Dataset(), u"", 202, true, E_INVALIDARG, u"Invalid argument."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ComPtr<ISolveContext> context;
        // Calls the solver directly instead of through Build, because the version and the
        // out-pointer vary by row.
        EXPECT_EQ(static_cast<ITQSolverImpl*>(solver_)->BuildContext(
                      row.network, HxCore::BString(row.contextName), row.version, VARIANT_TRUE,
                      row.out ? context.GetAddressOf() : nullptr),
                  row.expected);
        EXPECT_EQ(platform::testing::TakeThreadError().description, row.description);
        // The same solver serves all rows, so a setting changed by one rejected call would also
        // show up in the rows after it.
        EXPECT_FALSE(context);
        // Nothing of the solver changed.
        EXPECT_TRUE(solver_->impedanceAttributeName_.View().empty());
        EXPECT_TRUE(NamesOf(solver_->networkCostAttributeNames_.Get()).empty());
    }
}

// A context belongs to the solver instance that built it, not to the kind of solver: a second
// TestSolver with the same schema is still refused.
TEST_F(BuiltContextTest, AContextOfAnotherSolverIsRefused) {
    ComPtr<ISolveContext> context;
    ASSERT_EQ(Build(roads_->Dataset(), context.GetAddressOf()), S_OK);
    const ComPtr<ITQSolver> other = TestSolver::New<ITQSolver>();
    EXPECT_EQ(TestSolver::From(other.Get())->ValidateContextOwner(context.Get()),
              static_cast<HRESULT>(0x80045073));
    EXPECT_EQ(
        platform::testing::TakeThreadError().description,
        u"Unable to perform the requested operation on the solver because the input network context was "
        u"created by a different solver instance.");
    // A null context is a bad argument and gets its own code, apart from the one for a context
    // with the wrong owner.
    EXPECT_EQ(solver_->ValidateContextOwner(nullptr), E_INVALIDARG);
    // A context without an owner is not this solver's either.
    EXPECT_EQ(solver_->ValidateContextOwner(roads_->Context()), static_cast<HRESULT>(0x80045073));
}

// Building over an existing context carries its extra fields, default values and per-field objects over;
// building into a workspace stores the schema's domains there once.
TEST_F(BuiltContextTest, BuildContextOverAnExistingContextAndIntoAWorkspace) {
    ComPtr<ISolveContext> first;
    ASSERT_EQ(Build(roads_->Dataset(), first.GetAddressOf()), S_OK);
    ComPtr<IClassContainer> classes;
    ASSERT_EQ(first->get_Classes(classes.GetAddressOf()), S_OK);
    ComPtr<IUnknown> stops;
    ASSERT_EQ(classes->get_ClassByName(HxCore::BString(u"Stops"), stops.GetAddressOf()), S_OK);
    // What is carried over lives in two places. The extra field and the changed default are put on
    // the table's own fields, while the per-field object is attached to the class definition in
    // the store. A build over an existing context has to read both.
    const ComPtr<IClass> schema = QueryAs<IClass>(stops.Get());
    ComPtr<IField> extra;
    ASSERT_EQ(CreateField(u"Extra", host::FieldType::kInteger, HxCore::Variant(int32_t{4}), 0, nullptr,
                          extra.GetAddressOf()),
              S_OK);
    ASSERT_EQ(schema->AddField(extra.Get()), S_OK);
    ComPtr<IFields> fields;
    ASSERT_EQ(schema->get_Fields(fields.GetAddressOf()), S_OK);
    LONG index = -1;
    ASSERT_EQ(fields->FindField(HxCore::BString(u"Sequence"), &index), S_OK);
    ComPtr<IField> sequence;
    ASSERT_EQ(fields->get_Field(index, sequence.GetAddressOf()), S_OK);
    // Nothing is written back to the table after this, so the test relies on get_Field handing out
    // the live field and not a copy.
    ASSERT_EQ(sequence->put_DefaultValue(HxCore::Variant(int32_t{5})), S_OK);
    ComPtr<IPerClassStore> store;
    ASSERT_EQ(first->get_ClassStore(store.GetAddressOf()), S_OK);
    ComPtr<IClassDefinition> firstStops;
    ASSERT_EQ(store->get_ClassDefinition(stops.Get(), firstStops.GetAddressOf()), S_OK);
    // Any COM object would do as a marker. Its content plays no part, since only its identity is
    // compared at the end.
    const ComPtr<IStringArray> marker = Names({u"marker"});
    ASSERT_EQ(firstStops->putref_FieldObject(HxCore::BString(u"Sequence"), marker.Get()), S_OK);

    ComPtr<IWorkspaceFactory> factory;
    ComPtr<IWorkspace> workspace;
    ASSERT_EQ(CreateObject(CLSID_MemoryWorkspaceFactoryA, &factory), S_OK);
    ASSERT_EQ(factory->Create(HxCore::BString(u"Plans"), workspace.GetAddressOf()), S_OK);
    ComPtr<ISolveContext> second;
    // This overload takes a workspace and an existing context where the other takes a version and
    // a flag. The first context stays alive during the call because its fields are the source.
    ASSERT_EQ(static_cast<ITQSolverImpl*>(solver_)->BuildContext(roads_->Dataset(), HxCore::BString(u"Again"),
                                                                 workspace.Get(), first.Get(),
                                                                 second.GetAddressOf()),
              S_OK);
    ComPtr<IClassContainer> secondClasses;
    ASSERT_EQ(second->get_Classes(secondClasses.GetAddressOf()), S_OK);
    ComPtr<IUnknown> secondStops;
    ASSERT_EQ(secondClasses->get_ClassByName(HxCore::BString(u"Stops"), secondStops.GetAddressOf()), S_OK);
    ComPtr<IClassDefinition> definition;
    // The lookup goes through the store taken from the first context, with a table of the second
    // as the key, so the test counts on that store answering for both.
    ASSERT_EQ(store->get_ClassDefinition(secondStops.Get(), definition.GetAddressOf()), S_OK);
    const ComPtr<IFields> secondFields = FieldsOf(definition.Get());
    ASSERT_EQ(secondFields->FindField(HxCore::BString(u"Extra"), &index), S_OK);
    // The successful call alone proves nothing, since a missing field also answers S_OK; only the
    // index shows that Extra was carried over.
    EXPECT_GE(index, 0);
    ASSERT_EQ(secondFields->FindField(HxCore::BString(u"Sequence"), &index), S_OK);
    // The old field is released first, so the default read below comes from the new definition and
    // not from the field changed earlier.
    ASSERT_EQ(secondFields->get_Field(index, sequence.ReleaseAndGetAddressOf()), S_OK);
    HxCore::Variant value;
    ASSERT_EQ(sequence->get_DefaultValue(&value), S_OK);
    EXPECT_TRUE(value == HxCore::Variant(int32_t{5}));
    ComPtr<IUnknown> object;
    ASSERT_EQ(definition->get_FieldObject(HxCore::BString(u"Sequence"), object.GetAddressOf()), S_OK);
    // The object itself is carried over, not a copy of it, so both definitions share one marker.
    EXPECT_TRUE(IsSameComObject(object.Get(), marker.Get()));

    const ComPtr<IWorkspaceDomains> domains = QueryAs<IWorkspaceDomains>(workspace.Get());
    // Counts only coded value domains, enough to notice a duplicate. It keeps to EXPECT because a
    // lambda that returns a value cannot hold a fatal assertion.
    const auto domainCount = [&] {
        ComPtr<IObjectArray> coded;
        LONG count = 0;
        EXPECT_EQ(domains->get_Domains(host::DomainType::kCodedValue, coded.GetAddressOf()), S_OK);
        EXPECT_EQ(coded->get_Count(&count), S_OK);
        return count;
    };
    ComPtr<IDomain> curbApproach;
    EXPECT_EQ(domains->get_DomainByName(HxCore::BString(u"TQCurbApproach"), curbApproach.GetAddressOf()),
              S_OK);
    const LONG stored = domainCount();
    // Guards the last comparison: if the build had stored nothing, equal counts before and after
    // would prove nothing.
    EXPECT_GT(stored, 0);
    // Storing them again adds none: each has its equal in the workspace.
    DomainList again;
    ASSERT_EQ(CollectSchemaDomains(TestSolver::Schema(), TQSolver::kCurrentSchemaVersion, nullptr, &again),
              S_OK);
    // The list was collected afresh from the schema, so a domain already present has to be
    // recognised by comparison and skipped. Running a build into the same workspace again
    // therefore does not pile up domains.
    EXPECT_EQ(AddDomainsToWorkspace(again, domains.Get(), true), S_OK);
    EXPECT_EQ(domainCount(), stored);
}

TEST_F(SolveContextBuilderTest, BuildContextFailsWithoutTheConfigurationFile) {
    // The test derives from the plain fixture because BuiltContextTest would install a
    // configuration of its own. With a null folder the network can still be published, so the
    // failure comes from the build.
    const ScopedInstallFolder install(nullptr);
    const auto roads = PublishRoads();
    ASSERT_TRUE(roads);
    ComPtr<ISolveContext> context;
    EXPECT_EQ(Build(roads->Dataset(), context.GetAddressOf()), static_cast<HRESULT>(0x80045025));
    EXPECT_FALSE(context);
}

// Every allocation of a build may fail: the build then answers E_OUTOFMEMORY and hands out no context, a
// later run on the tables it left is not refused, and a later build on the same solver succeeds.
TEST_F(BuiltContextTest, AllocationFailuresInBuildContextLeaveNoContext) {
    ComPtr<ISolveContext> context;
    HRESULT hr = S_OK;
    // The name is made outside the failures: a name the caller could not make is the caller's fault.
    const HxCore::BString name(u"Plan");
    // The sweep takes three steps: one that prepares a run, one that builds while an allocation
    // may be made to fail, and one that checks the outcome. The same solver and network are used
    // throughout, so each run starts from whatever the failed one before it left behind.
    const uint64_t reached = testsupport::SweepAllocations(
        [&] {
            // Without this a context from an earlier successful run would still be held, and the
            // check that a failed build hands out nothing would fail wrongly.
            context.Reset();
            // Drops an error left by the previous run, so the description taken below belongs to
            // this one.
            platform::testing::TakeThreadError();
        },
        [&] { hr = BuildNamed(roads_->Dataset(), context.GetAddressOf(), name); },
        [&](bool triggered) {
            // A failed allocation need not fail the build, as code may cope with it. Both outcomes
            // are allowed, but they must be consistent: an error without a context, or success
            // with one.
            if (FAILED(hr)) {
                EXPECT_FALSE(context);
                // Taken before the comparison, so the text can be shown if the code is anything
                // other than E_OUTOFMEMORY.
                const std::u16string description = platform::testing::TakeThreadError().description;
                EXPECT_EQ(hr, E_OUTOFMEMORY) << std::string(description.begin(), description.end());
            } else {
                EXPECT_TRUE(context);
            }
            // When no failure was injected nothing excuses an error, so the run must succeed.
            if (!triggered) {
                EXPECT_EQ(hr, S_OK);
            }
        });
    // Makes sure the sweep met at least one allocation; otherwise the checks above would have
    // tested only a plain build.
    EXPECT_GT(reached, 0u);
    context.Reset();
    ASSERT_EQ(Build(roads_->Dataset(), context.GetAddressOf()), S_OK);
    EXPECT_EQ(solver_->ValidateContextOwner(context.Get()), S_OK);
}

}  // namespace
}  // namespace meridane::testing
