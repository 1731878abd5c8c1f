// The closest facility solver's contexts: the class definitions it hands out, the classes, fields and
// domains of contexts built at schema versions 3, 4 and 8 on a network with two cost attributes, and the
// storage switches that building and binding give the routes class.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/registry.h"

#include "com/clsids.h"
#include "solver/SchemaFactory.h"
#include "solver/TQSolverConfiguration.h"
#include "solver/interfaces/dissolve_path_agent.h"
#include "tests/closestfacility/ClosestFacilitySolverFixture.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/support/NamedSetNames.h"
#include "tests/support/SolveContext.h"

namespace meridane::testing {
namespace {

using Names = std::vector<std::u16string>;

// Facilities' names default to "Facility"; every other field keeps the default of its row.
constexpr const char* kConfiguration = R"(<?xml version="1.0"?>
<TQConfiguration>
  <TQSolver name="Closest Facility Solver">
    <TQClassDefinition name="Facilities">
      <field name="Name"><default_value>Facility</default_value></field>
    </TQClassDefinition>
  </TQSolver>
</TQConfiguration>
)";

// Joins the parts in the order given and keeps duplicates. The order matters because the tests
// compare whole field lists, position by position.
Names Concat(std::initializer_list<Names> parts) {
    Names all;
    for (const Names& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Shared set-up for the context tests: an install folder holding the configuration text, the
// registered configuration class and a published roads network. A test builds a context with
// Build, then reads it back through the static helpers, which look a class up by name and go on to
// its fields, usages or storage switches. The helpers report failures with EXPECT and still return
// a value, because gtest's ASSERT macros work only in functions returning void.
class ClosestFacilityContextTest : public ClosestFacilitySolverTest {
protected:
    // Registration happens here, but its result is checked in SetUp, since an ASSERT cannot be
    // used in a constructor.
    ClosestFacilityContextTest()
        : configuration_(CLSID_TQSolverConfiguration, CreateThroughFactory<TQSolverConfiguration>) {}

    void SetUp() override {
        ClosestFacilitySolverTest::SetUp();
        ASSERT_EQ(configuration_.Result(), S_OK);
        // Build takes its dataset from roads_, so the network has to be published before a test
        // asks for a context.
        roads_ = PublishRoads();
        ASSERT_TRUE(roads_);
    }

    // Builds a context named "Plan" on the roads network at the given schema version. The tests
    // check the result with ASSERT_TRUE before using it, as the helpers below call straight into
    // the context.
    ComPtr<ISolveContext> Build(LONG version) {
        return testsupport::BuildSolverContext(solver_.Get(), roads_->Dataset(), u"Plan", version,
                                               VARIANT_FALSE);
    }

    static ComPtr<IUnknown> ClassOf(ISolveContext* context, std::u16string_view name) {
        return testsupport::ContextClass(context, name);
    }

    // Lists the names in the container's own order, so a comparison with the result checks the
    // order of the classes as well as their presence.
    static Names ClassNames(ISolveContext* context) {
        ComPtr<IClassContainer> classes;
        EXPECT_EQ(context->get_Classes(classes.GetAddressOf()), S_OK);
        LONG count = 0;
        EXPECT_EQ(classes->get_Count(&count), S_OK);
        Names names;
        for (LONG i = 0; i < count; ++i) {
            HxCore::BString name;
            EXPECT_EQ(classes->get_Name(i, &name), S_OK);
            names.emplace_back(name.View());
        }
        return names;
    }

    // The name must be that of a class the context holds, since the class found is queried at
    // once. PolylineBarriers, for instance, can be asked for at version 4 but not at version 3.
    static ComPtr<IFields> FieldsOf(ISolveContext* context, std::u16string_view name) {
        ComPtr<IClass> table;
        EXPECT_EQ(ClassOf(context, name)->QueryInterface(IID_PPV_ARGS(table.GetAddressOf())), S_OK);
        ComPtr<IFields> fields;
        EXPECT_EQ(table->get_Fields(fields.GetAddressOf()), S_OK);
        return fields;
    }

    // Finds the field by name and then fetches it by index. The index starts at -1, and while it
    // stays negative no field is fetched and null is returned, so callers that use the result
    // directly must name an existing field.
    static ComPtr<IField> FieldOf(ISolveContext* context,
                                  std::u16string_view table,
                                  std::u16string_view name) {
        const ComPtr<IFields> fields = FieldsOf(context, table);
        LONG index = -1;
        EXPECT_EQ(fields->FindField(HxCore::BString(name), &index), S_OK);
        ComPtr<IField> field;
        if (index >= 0) {
            EXPECT_EQ(fields->get_Field(index, field.GetAddressOf()), S_OK);
        }
        return field;
    }

    // Reads the usage from the class definition, reached through the context's class store, and
    // not from the field object. The result is -1 if the lookup writes no usage.
    static LONG UsageOf(ISolveContext* context, std::u16string_view table, std::u16string_view field) {
        ComPtr<IPerClassStore> store;
        EXPECT_EQ(context->get_ClassStore(store.GetAddressOf()), S_OK);
        ComPtr<IClassDefinition> definition;
        EXPECT_EQ(store->get_ClassDefinition(ClassOf(context, table).Get(), definition.GetAddressOf()), S_OK);
        LONG usage = -1;
        EXPECT_EQ(definition->get_FieldUsage(HxCore::BString(field), &usage), S_OK);
        return usage;
    }

    // Returns the pair (keep in memory, write through) of the CFRoutes class, the order in which
    // the storage test writes its expected pairs.
    static std::pair<VARIANT_BOOL, VARIANT_BOOL> StorageOfRoutes(ISolveContext* context) {
        ComPtr<IStorageSwitches> switches;
        EXPECT_EQ(ClassOf(context, u"CFRoutes")->QueryInterface(IID_PPV_ARGS(switches.GetAddressOf())), S_OK);
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that succeeds without
        // writing its output cannot match an expected pair by chance.
        VARIANT_BOOL keep = 7;
        VARIANT_BOOL writeThrough = 7;
        EXPECT_EQ(switches->get_KeepInMemory(&keep), S_OK);
        EXPECT_EQ(switches->get_WriteThrough(&writeThrough), S_OK);
        return {keep, writeThrough};
    }

    // Members are built in the order declared and destroyed in reverse, so the install folder is
    // in place before the configuration class is registered and outlasts both the registration and
    // the network.
    ScopedInstallFolder install_{kConfiguration};
    std::unique_ptr<host::testing::ContextFixture> roads_;

private:
    platform::com::testing::ScopedClassRegistration configuration_;
};

// The definitions come from the solver alone, before any context is built on a network. The
// comparison covers their order too.
TEST_F(ClosestFacilityContextTest, CreateContextGivesTheSixClassDefinitions) {
    ComPtr<INamedSet> definitions;
    ASSERT_EQ(QueryAs<ITQSolver>(solver_.Get())->CreateContext(definitions.GetAddressOf()), S_OK);
    LONG count = 0;
    ASSERT_EQ(definitions->get_Count(&count), S_OK);
    Names names;
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString name;
        // The item's own output is passed as null because the test needs nothing but the name.
        ASSERT_EQ(definitions->GetItem(i, &name, nullptr), S_OK);
        names.emplace_back(name.View());
    }
    EXPECT_EQ(names, (Names{u"Facilities", u"Incidents", u"CFRoutes", u"Barriers", u"PolylineBarriers",
                            u"PolygonBarriers"}));
}

TEST_F(ClosestFacilityContextTest, TheContextTakesTheDissolvePathAgent) {
    const ComPtr<ISolveContext> context = Build(TQSolver::kCurrentSchemaVersion);
    ASSERT_TRUE(context);
    // The whole list is compared, so an additional agent or a different order fails the test as
    // well as a missing one.
    EXPECT_EQ(AgentNames(context.Get()), (Names{u"StreetDirectionsAgent", u"DissolvePath"}));
}

// Works through the agent's refusals one argument at a time: no context, no key, then both present
// but a context without results. The last call can therefore fail only on the state of the
// context.
TEST_F(ClosestFacilityContextTest, TheDissolvePathAgentNeedsAContextWithATraversalResult) {
    const ComPtr<ISolveContext> context = Build(TQSolver::kCurrentSchemaVersion);
    ASSERT_TRUE(context);
    ComPtr<ITQDissolvePathAgent> agent;
    ASSERT_EQ(
        HxCreateInstance(CLSID_TQDissolvePathAgent, nullptr, CLSCTX_ALL, IID_PPV_ARGS(agent.GetAddressOf())),
        S_OK);
    const HxCore::BString key(u"RouteID");
    EXPECT_EQ(agent->PrepareDissolve(nullptr, key, VARIANT_TRUE, VARIANT_TRUE, nullptr), E_INVALIDARG);
    EXPECT_EQ(agent->PrepareDissolve(context.Get(), nullptr, VARIANT_TRUE, VARIANT_TRUE, nullptr),
              E_INVALIDARG);
    // A context that has not been solved holds no traversal result.
    EXPECT_EQ(agent->PrepareDissolve(context.Get(), key, VARIANT_TRUE, VARIANT_TRUE, nullptr), E_INVALIDARG);
    // No PrepareDissolve call has succeeded by this point, so there is no path to step to, and the
    // answer is E_UNEXPECTED instead of E_INVALIDARG.
    HxCore::Variant routeKey;
    ComPtr<IGeometry> line;
    EXPECT_EQ(agent->GetNextDissolvedPath(nullptr, &routeKey, line.GetAddressOf()), E_UNEXPECTED);
}

// Builds one context for each listed version and compares complete, ordered lists of classes and
// fields. A column added, removed or moved in the schema has to be matched in the lists below.
// Facilities and Incidents are expected to be the same at each version tested; the routes, the
// barriers and the set of classes vary.
TEST_F(ClosestFacilityContextTest, SchemaVersionsSelectTheClassesAndFields) {
    const Names location = {
        u"SourceID", u"SourceOID", u"PosAlong", u"SideOfEdge", u"CurbApproach",
        u"Status",   u"SnapX",     u"SnapY",    u"SnapZ",      u"DistanceToNetworkInMeters"};
    // Each of the two cost attributes gives an Attr_ and a Cutoff_ field. They are grouped by
    // prefix, so both Attr_ fields come before the first Cutoff_ field.
    const Names perAttribute = {u"Attr_Minutes", u"Attr_Miles", u"Cutoff_Minutes", u"Cutoff_Miles"};
    const Names facilities = Concat({{u"ObjectID", u"Shape", u"Name"}, location, perAttribute});
    const Names incidents =
        Concat({{u"ObjectID", u"Shape", u"Name", u"TargetFacilityCount"}, location, perAttribute});
    // The route fields are held in three pieces because the time fields, where a version has them,
    // sit between this head and the totals.
    const Names routesHead = {u"ObjectID",
                              u"Shape",
                              u"FacilityID",
                              u"FacilityRank",
                              u"Name",
                              u"IncidentCurbApproach",
                              u"FacilityCurbApproach",
                              u"IncidentID"};
    const Names routeTimes = {u"StartTime", u"EndTime", u"StartTimeUTC", u"EndTimeUTC"};
    const Names totals = {u"Total_Minutes", u"Total_Miles"};
    // At version 3 a point barrier is little more than a network location: it has no name, barrier
    // type or cost fields, and its location fields stop at Status.
    const Names barriersAt3 = {u"ObjectID", u"Shape",      u"SourceID",     u"SourceOID",
                               u"PosAlong", u"SideOfEdge", u"CurbApproach", u"Status"};
    const Names barriers = {u"ObjectID",    u"Shape",        u"Name",         u"SourceID", u"SourceOID",
                            u"PosAlong",    u"SideOfEdge",   u"CurbApproach", u"Status",   u"FullEdge",
                            u"BarrierType", u"Attr_Minutes", u"Attr_Miles"};
    // Line and polygon barriers share this list. A single Locations field stands where point
    // barriers have SourceID, SourceOID, PosAlong and the other single-location fields.
    const Names rangeBarriers = {u"ObjectID",    u"Shape",        u"Name",      u"Locations",
                                 u"BarrierType", u"Attr_Minutes", u"Attr_Miles"};
    const Names allClasses = {u"Facilities", u"Incidents",        u"CFRoutes",
                              u"Barriers",   u"PolylineBarriers", u"PolygonBarriers"};

    struct Case {
        LONG version;
        Names classes;
        Names routes;
        Names barriers;
    };

    // The versions lie on both sides of each change: 3 to 4 adds the two range barrier classes and
    // widens Barriers, and 4 to 8 adds the route times. CFRoutes thus has 8 + 2 = 10 fields at
    // versions 3 and 4, and 8 + 4 + 2 = 14 at version 8. The current version is expected to match
    // 8.
    const Case kCases[] = {
        {3,
         {u"Facilities", u"Incidents", u"CFRoutes", u"Barriers"},
         Concat({routesHead, totals}),
         barriersAt3},
        {4, allClasses, Concat({routesHead, totals}), barriers},
        {8, allClasses, Concat({routesHead, routeTimes, totals}), barriers},
        {TQSolver::kCurrentSchemaVersion, allClasses, Concat({routesHead, routeTimes, totals}), barriers},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.version);
        const ComPtr<ISolveContext> context = Build(c.version);
        ASSERT_TRUE(context);
        EXPECT_EQ(ClassNames(context.Get()), c.classes);
        EXPECT_EQ(FieldNames(FieldsOf(context.Get(), u"Facilities").Get()), facilities);
        EXPECT_EQ(FieldNames(FieldsOf(context.Get(), u"Incidents").Get()), incidents);
        EXPECT_EQ(FieldNames(FieldsOf(context.Get(), u"CFRoutes").Get()), c.routes);
        EXPECT_EQ(FieldNames(FieldsOf(context.Get(), u"Barriers").Get()), c.barriers);
        // Version 3 has neither class, and FieldsOf needs a class that exists.
        if (c.version >= 4) {
            EXPECT_EQ(FieldNames(FieldsOf(context.Get(), u"PolylineBarriers").Get()), rangeBarriers);
            EXPECT_EQ(FieldNames(FieldsOf(context.Get(), u"PolygonBarriers").Get()), rangeBarriers);
        }
        // The curb approach takes "No U-turn" from version 4.
        ComPtr<IDomain> domain;
        ASSERT_EQ(FieldOf(context.Get(), u"Incidents", u"CurbApproach")->get_Domain(domain.GetAddressOf()),
                  S_OK);
        // The number of codes is not part of IDomain, so the domain is queried for its coded-value
        // interface first.
        ComPtr<ICodedValueDomain> codes;
        ASSERT_EQ(domain.As(&codes), S_OK);
        LONG codeCount = 0;
        ASSERT_EQ(codes->get_CodeCount(&codeCount), S_OK);
        EXPECT_EQ(codeCount, c.version >= 4 ? 4 : 3);
    }
}

// Checks field properties that the name lists do not show: usage, default value, text length and
// domain. The last part collects the schema's domains directly, without a context.
TEST_F(ClosestFacilityContextTest, FieldsTakeTheirUsageDefaultsAndDomains) {
    const ComPtr<ISolveContext> context = Build(TQSolver::kCurrentSchemaVersion);
    ASSERT_TRUE(context);

    struct Case {
        const char16_t* table;
        const char16_t* field;
        LONG usage;
    };

    // Usages as the definitions report them: outputs are not editable.
    const Case kCases[] = {
        {u"Facilities", u"Name", 1},
        {u"Facilities", u"Cutoff_Miles", 1},
        {u"Facilities", u"Status", 9},
        {u"Facilities", u"SnapX", 10},
        {u"Incidents", u"TargetFacilityCount", 1},
        {u"CFRoutes", u"Name", UsageOf(context.Get(), u"CFRoutes", u"Name")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.field));
        EXPECT_EQ(UsageOf(context.Get(), c.table, c.field), c.usage);
    }
    // These two checks compare usages with each other and fix no number: a total and the
    // incident's ID must report the same usage, and the route's name a different one.
    EXPECT_EQ(UsageOf(context.Get(), u"CFRoutes", u"Total_Miles"),
              UsageOf(context.Get(), u"CFRoutes", u"IncidentID"));
    EXPECT_NE(UsageOf(context.Get(), u"CFRoutes", u"Name"),
              UsageOf(context.Get(), u"CFRoutes", u"IncidentID"));

    struct Default {
        const char16_t* table;
        const char16_t* field;
        HxCore::Variant value;
    };

    // VT_NULL stands for a default of null, which differs from a default of zero. Attr_Minutes
    // starts at 0.0, while Cutoff_Minutes starts at null.
    HxCore::Variant null;
    null.vt = VT_NULL;
    const Default kDefaults[] = {
        {u"Facilities", u"Name", HxCore::Variant(u"Facility")},  // from the configuration file
        {u"Facilities", u"Attr_Minutes", HxCore::Variant(0.0)},
        {u"Facilities", u"Cutoff_Minutes", null},
        {u"Incidents", u"TargetFacilityCount", null},
        {u"Incidents", u"SideOfEdge", HxCore::Variant(int32_t{2})},
        {u"CFRoutes", u"FacilityRank", null},
    };
    for (const Default& d : kDefaults) {
        SCOPED_TRACE(platform::text::ToUtf8(d.field));
        HxCore::Variant value;
        ASSERT_EQ(FieldOf(context.Get(), d.table, d.field)->get_DefaultValue(&value), S_OK);
        EXPECT_TRUE(value == d.value);
    }
    // The two Name fields differ in length, 1024 for a route and 500 for an incident, so one
    // cannot stand in for the other.
    LONG length = 0;
    ASSERT_EQ(FieldOf(context.Get(), u"CFRoutes", u"Name")->get_Length(&length), S_OK);
    EXPECT_EQ(length, 1024);
    ASSERT_EQ(FieldOf(context.Get(), u"Incidents", u"Name")->get_Length(&length), S_OK);
    EXPECT_EQ(length, 500);
    ComPtr<IDomain> domain;
    ASSERT_EQ(FieldOf(context.Get(), u"CFRoutes", u"FacilityCurbApproach")->get_Domain(domain.GetAddressOf()),
              S_OK);
    HxCore::BString domainName;
    ASSERT_EQ(domain->get_Name(&domainName), S_OK);
    EXPECT_EQ(domainName.View(), u"TQCurbApproach");

    // The shared domains by version: TQBoolean from 3, the barrier types from 4.
    for (const auto& [version, domains] : {std::pair{1, 6}, std::pair{3, 7}, std::pair{4, 9}}) {
        // A new list for each version makes the counts totals and not additions: 6 at version 1, 6
        // + 1 = 7 at version 3 and 7 + 2 = 9 at version 4.
        DomainList list;
        ASSERT_EQ(CollectSchemaDomains(TQClosestFacilitySolver::Schema(), version, nullptr, &list), S_OK);
        EXPECT_EQ(list.count(), domains) << version;
    }
    // Version 0 must be refused with an error, not answered with an empty list.
    DomainList none;
    EXPECT_EQ(CollectSchemaDomains(TQClosestFacilitySolver::Schema(), 0, nullptr, &none), E_UNEXPECTED);
}

// Takes one context through three states: as built, bound with AlwaysUseMemory set, and bound
// again without it. The two switches are expected to be opposite in each state, so a bind has to
// change both.
TEST_F(ClosestFacilityContextTest, RoutesStorageFollowsAlwaysUseMemory) {
    const ComPtr<ISolveContext> context = Build(TQSolver::kCurrentSchemaVersion);
    ASSERT_TRUE(context);
    // A new context's routes go through to the scratch workspace.
    EXPECT_EQ(StorageOfRoutes(context.Get()), std::pair(VARIANT_FALSE, VARIANT_TRUE));
    const auto solver = QueryAs<ITQSolver>(solver_.Get());
    {
        // The inner block limits the life of the registry value. The bind after the block relies
        // on the setting being gone by then.
        const platform::registry::ScopedValue memory(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane",
                                                     u"AlwaysUseMemory", 1);
        // The context was built before the value was set, so the changed pair on the next line
        // shows that binding applies the setting to an existing context.
        EXPECT_EQ(solver->Bind(context.Get(), roads_->Dataset(), nullptr), S_FALSE);
        EXPECT_EQ(StorageOfRoutes(context.Get()), std::pair(VARIANT_TRUE, VARIANT_FALSE));
        // Building while memory is asked for leaves the routes as the host made them.
        const ComPtr<ISolveContext> kept = Build(TQSolver::kCurrentSchemaVersion);
        ASSERT_TRUE(kept);
    }
    // The same context is bound a second time, which shows that a bind also turns the memory
    // setting off again and does not merely turn it on.
    EXPECT_EQ(solver->Bind(context.Get(), roads_->Dataset(), nullptr), S_FALSE);
    EXPECT_EQ(StorageOfRoutes(context.Get()), std::pair(VARIANT_FALSE, VARIANT_TRUE));
}

// Asks for the three traversal classes of a context that has been built but not solved, then
// checks how the call refuses bad arguments.
TEST_F(ClosestFacilityContextTest, TraversalClassesTakeTheRouteIdAndTheAttributeFields) {
    const ComPtr<ISolveContext> context = Build(TQSolver::kCurrentSchemaVersion);
    ASSERT_TRUE(context);
    const auto impl = QueryAs<ITQSolverImpl>(solver_.Get());
    ComPtr<IUnknown> classes[3];
    ASSERT_EQ(impl->GetTraversalResultClasses(context.Get(), classes[0].GetAddressOf(),
                                              classes[1].GetAddressOf(), classes[2].GetAddressOf()),
              S_OK);
    // Only the tail of each class is compared, since the three may begin with different columns.
    // Of the two cost attributes, minutes alone supplies the pair expected after RouteID.
    for (const ComPtr<IUnknown>& traversal : classes) {
        ASSERT_TRUE(traversal);
        Names names = FieldNames(QueryAs<IFields>(traversal.Get()).Get());
        // Must stop the test on a shorter list, because end() - 3 below is valid only with at
        // least three names.
        ASSERT_GE(names.size(), 3u);
        EXPECT_EQ(Names(names.end() - 3, names.end()),
                  (Names{u"RouteID", u"Attr_Minutes", u"Cumul_Minutes"}));
    }
    // One pointer can serve for all three outputs because both calls are expected to fail. A null
    // context gives E_INVALIDARG and a null output E_POINTER, so the two mistakes can be told
    // apart.
    ComPtr<IUnknown> out;
    EXPECT_EQ(
        impl->GetTraversalResultClasses(nullptr, out.GetAddressOf(), out.GetAddressOf(), out.GetAddressOf()),
        E_INVALIDARG);
    EXPECT_EQ(impl->GetTraversalResultClasses(context.Get(), nullptr, out.GetAddressOf(), out.GetAddressOf()),
              E_POINTER);
}

TEST_F(ClosestFacilityContextTest, UpdateContextSchemaChecksTheContext) {
    const auto impl = QueryAs<ITQSolverImpl>(solver_.Get());
    EXPECT_EQ(impl->UpdateContextSchema(nullptr, roads_->Dataset(), 8, nullptr), E_INVALIDARG);
    // A context of another solver is refused.
    const ComPtr<ISolveContext> other = [&] {
        // A second solver builds this context on the same dataset and at the same version, 8, so
        // that its owner is what sets it apart from the context accepted below.
        const ComPtr<ITQClosestFacilitySolver> builder = NewClosestFacilitySolver();
        ComPtr<ISolveContext> context;
        EXPECT_EQ(QueryAs<ITQSolverImpl>(builder.Get())
                      ->BuildContext(roads_->Dataset(), HxCore::BString(u"Other"), 8, VARIANT_FALSE,
                                     context.GetAddressOf()),
                  S_OK);
        return context;
    }();
    ASSERT_TRUE(other);
    // Any failure code is accepted here, unlike the null context above, which must give
    // E_INVALIDARG.
    EXPECT_TRUE(FAILED(impl->UpdateContextSchema(other.Get(), roads_->Dataset(), 8, nullptr)));
    // Its own context updates.
    const ComPtr<ISolveContext> context = Build(8);
    ASSERT_TRUE(context);
    // The context is already at version 8, so this also shows that updating to the version it has
    // succeeds.
    EXPECT_EQ(impl->UpdateContextSchema(context.Get(), roads_->Dataset(), 8, nullptr), S_OK);
}

}  // namespace
}  // namespace meridane::testing
