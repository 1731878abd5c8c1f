// The service area solver's contexts: the class definitions it hands out, the classes, fields and domains
// of contexts built at schema versions 1, 3, 4 and 202, the default breaks the impedance units give, the
// binding's answer and storage switches, the traversal fields, and the travel mode's hierarchy rule.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/registry.h"

#include "com/clsids.h"
#include "solver/SolverSettingsLookup.h"
#include "solver/TQSolverConfiguration.h"
#include "tests/servicearea/ServiceAreaSolverFixture.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/support/NamedSetNames.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;
using Names = std::vector<std::u16string>;

// Facilities' names default to "Facility"; every other field keeps the default of its row.
constexpr const char* kConfiguration = R"(<?xml version="1.0"?>
<TQConfiguration>
  <TQSolver name="Service Area Solver">
    <TQClassDefinition name="Facilities">
      <field name="Name"><default_value>Facility</default_value></field>
    </TQClassDefinition>
  </TQSolver>
</TQConfiguration>
)";

// Joins the lists in the order given and keeps duplicates. The order matters, because the tests
// compare whole name vectors, so a field in the wrong place fails just as a missing one does.
Names Concat(std::initializer_list<Names> parts) {
    Names all;
    for (const Names& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Each test gets its own registered configuration class and its own published network. The static
// helpers turn a context into plain name lists and counts, so a test can compare a whole class
// layout in one line. They record failures with EXPECT and carry on, so a test must make sure it
// has a context before it calls them.
class ServiceAreaContextTest : public ServiceAreaSolverTest {
protected:
    ServiceAreaContextTest()
        : configuration_(CLSID_TQSolverConfiguration, CreateThroughFactory<TQSolverConfiguration>) {}

    // The base fixture is set up first, and the registration is checked before the network is
    // published. A fatal failure here keeps the test body from running, so the tests use roads_
    // without checking it again.
    void SetUp() override {
        ServiceAreaSolverTest::SetUp();
        ASSERT_EQ(configuration_.Result(), S_OK);
        roads_ = PublishRoads();
        ASSERT_TRUE(roads_);
    }

    // Builds on the fixture's one solver, so settings taken up in one building are still there in
    // the next. A failed building is recorded without ending the test and may leave the result
    // null, which is why callers assert on it. The thread's error text is taken only when the
    // expectation fails.
    ComPtr<ISolveContext> Build(LONG version) {
        ComPtr<ISolveContext> context;
        EXPECT_EQ(QueryAs<ITQSolverImpl>(solver_.Get())
                      ->BuildContext(roads_->Dataset(), HxCore::BString(u"Areas"), version, VARIANT_FALSE,
                                     context.GetAddressOf()),
                  S_OK)
            << platform::text::ToUtf8(TakeThreadError().description);
        return context;
    }

    // Hands back the bare IUnknown, since callers want different interfaces of the same class:
    // IClass for fields, IStorageSwitches for storage. The name must be one the context has,
    // because callers query the returned pointer at once.
    static ComPtr<IUnknown> ClassOf(ISolveContext* context, std::u16string_view name) {
        ComPtr<IClassContainer> classes;
        EXPECT_EQ(context->get_Classes(classes.GetAddressOf()), S_OK);
        ComPtr<IUnknown> table;
        EXPECT_EQ(classes->get_ClassByName(HxCore::BString(name), table.GetAddressOf()), S_OK);
        return table;
    }

    // Names come in the container's index order, so comparing the result also checks the order of
    // the classes.
    static Names ClassNames(ISolveContext* context) {
        ComPtr<IClassContainer> classes;
        EXPECT_EQ(context->get_Classes(classes.GetAddressOf()), S_OK);
        LONG count = 0;
        EXPECT_EQ(classes->get_Count(&count), S_OK);
        Names names;
        for (LONG i = 0; i < count; ++i) {
            // Declared inside the loop so that each call writes into a new, empty string.
            HxCore::BString name;
            EXPECT_EQ(classes->get_Name(i, &name), S_OK);
            names.emplace_back(name.View());
        }
        return names;
    }

    // Goes from the class to its IClass interface and from there to its fields. The names keep the
    // field order, which the expected lists rely on.
    static Names FieldsOf(ISolveContext* context, std::u16string_view name) {
        ComPtr<IClass> table;
        EXPECT_EQ(ClassOf(context, name)->QueryInterface(IID_PPV_ARGS(table.GetAddressOf())), S_OK);
        ComPtr<IFields> fields;
        EXPECT_EQ(table->get_Fields(fields.GetAddressOf()), S_OK);
        return FieldNames(fields.Get());
    }

    // Counts the coded values of a field's domain. The answer is -1 when the field has no domain
    // or one of another kind, which keeps that case apart from a coded domain with no codes, whose
    // count is 0.
    static LONG CodeCount(ISolveContext* context, std::u16string_view table, std::u16string_view field) {
        ComPtr<IClass> owner;
        EXPECT_EQ(ClassOf(context, table)->QueryInterface(IID_PPV_ARGS(owner.GetAddressOf())), S_OK);
        ComPtr<IFields> fields;
        EXPECT_EQ(owner->get_Fields(fields.GetAddressOf()), S_OK);
        LONG index = -1;
        EXPECT_EQ(fields->FindField(HxCore::BString(field), &index), S_OK);
        ComPtr<IField> found;
        EXPECT_EQ(fields->get_Field(index, found.GetAddressOf()), S_OK);
        ComPtr<IDomain> domain;
        EXPECT_EQ(found->get_Domain(domain.GetAddressOf()), S_OK);
        ComPtr<ICodedValueDomain> codes;
        // The null test has to come first, since a field without a domain leaves nothing to query.
        if (!domain || FAILED(domain.As(&codes))) {
            return -1;
        }
        LONG count = 0;
        EXPECT_EQ(codes->get_CodeCount(&count), S_OK);
        return count;
    }

    // Members are built in the order declared and destroyed in reverse, so the install folder with
    // the configuration text is there before configuration_ registers its class and outlives that
    // registration.
    ScopedInstallFolder install_{kConfiguration};
    std::unique_ptr<host::testing::ContextFixture> roads_;

private:
    platform::com::testing::ScopedClassRegistration configuration_;
};

// The definitions come from the solver alone, before any context is built, and are compared in
// order.
TEST_F(ServiceAreaContextTest, CreateContextGivesTheSixClassDefinitions) {
    ComPtr<INamedSet> definitions;
    ASSERT_EQ(QueryAs<ITQSolver>(solver_.Get())->CreateContext(definitions.GetAddressOf()), S_OK);
    LONG count = 0;
    ASSERT_EQ(definitions->get_Count(&count), S_OK);
    Names names;
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString name;
        // The item itself is not asked for, hence the null pointer; only the name is compared.
        ASSERT_EQ(definitions->GetItem(i, &name, nullptr), S_OK);
        names.emplace_back(name.View());
    }
    EXPECT_EQ(names, (Names{u"Facilities", u"SAPolygons", u"SALines", u"Barriers", u"PolylineBarriers",
                            u"PolygonBarriers"}));
}

// Builds one context for each schema version on the same solver and compares complete field lists,
// so an added, dropped or moved field fails. The lists are composed from shared parts, and a
// change to one part reaches every list that uses it.
TEST_F(ServiceAreaContextTest, SchemaVersionsSelectTheClassesFieldsAndDomains) {
    const Names location = {
        u"SourceID", u"SourceOID", u"PosAlong", u"SideOfEdge", u"CurbApproach",
        u"Status",   u"SnapX",     u"SnapY",    u"SnapZ",      u"DistanceToNetworkInMeters"};
    // Every cost attribute has a delay and a break list.
    const Names perAttribute = {u"Attr_Minutes", u"Attr_Miles", u"Breaks_Minutes", u"Breaks_Miles"};
    // The same at each tested version: 3 leading fields, 10 location fields and 4 for the two cost
    // attributes, 17 in all.
    const Names facilities = Concat({{u"ObjectID", u"Shape", u"Name"}, location, perAttribute});
    const Names cumulative = {u"FromCumul_Minutes", u"FromCumul_Miles", u"ToCumul_Minutes", u"ToCumul_Miles"};
    // Version 1 lines have no source fields or positions: 3 + 4 = 7 fields, against 7 + 4 = 11
    // from version 3.
    const Names linesAt1 = Concat({{u"ObjectID", u"Shape", u"FacilityID"}, cumulative});
    const Names lines = Concat(
        {{u"ObjectID", u"Shape", u"FacilityID", u"SourceID", u"SourceOID", u"FromPosition", u"ToPosition"},
         cumulative});
    const Names polygons = {u"ObjectID", u"Shape", u"FacilityID", u"Name", u"FromBreak", u"ToBreak"};
    // The early barriers have no name, no type and no cost fields, 8 fields against the 13 of
    // version 4.
    const Names barriersAt3 = {u"ObjectID", u"Shape",      u"SourceID",     u"SourceOID",
                               u"PosAlong", u"SideOfEdge", u"CurbApproach", u"Status"};
    const Names barriers = {u"ObjectID",    u"Shape",        u"Name",         u"SourceID", u"SourceOID",
                            u"PosAlong",    u"SideOfEdge",   u"CurbApproach", u"Status",   u"FullEdge",
                            u"BarrierType", u"Attr_Minutes", u"Attr_Miles"};
    // Line and polygon barriers carry a Locations field where point barriers have the source,
    // position and side fields.
    const Names rangeBarriers = {u"ObjectID",    u"Shape",        u"Name",      u"Locations",
                                 u"BarrierType", u"Attr_Minutes", u"Attr_Miles"};
    const Names fourClasses = {u"Facilities", u"SAPolygons", u"SALines", u"Barriers"};
    const Names allClasses = Concat({fourClasses, {u"PolylineBarriers", u"PolygonBarriers"}});

    // Holds only what differs between versions; the facility and polygon fields are the same for
    // each row and are compared directly in the loop.
    struct Case {
        LONG version;
        Names classes;
        Names lines;
        Names barriers;
        LONG curbApproachCodes;
    };

    // Neighbouring rows show where the schema changes. From 1 to 3 only the lines change; from 3
    // to 4 the two range barrier classes, the longer barrier row and a fourth curb approach code
    // arrive; from 4 to the current version nothing tested here changes.
    const Case kCases[] = {
        {1, fourClasses, linesAt1, barriersAt3, 3},
        {3, fourClasses, lines, barriersAt3, 3},
        {4, allClasses, lines, barriers, 4},
        {TQSolver::kCurrentSchemaVersion, allClasses, lines, barriers, 4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.version);
        const ComPtr<ISolveContext> context = Build(c.version);
        // Ends the test on a null context, which the helpers below would dereference.
        ASSERT_TRUE(context);
        EXPECT_EQ(ClassNames(context.Get()), c.classes);
        EXPECT_EQ(FieldsOf(context.Get(), u"Facilities"), facilities);
        EXPECT_EQ(FieldsOf(context.Get(), u"SAPolygons"), polygons);
        EXPECT_EQ(FieldsOf(context.Get(), u"SALines"), c.lines);
        EXPECT_EQ(FieldsOf(context.Get(), u"Barriers"), c.barriers);
        // Below version 4 these two classes are absent, and Barriers has neither BarrierType nor
        // FullEdge, so the helpers would have nothing to look up.
        if (c.version >= 4) {
            EXPECT_EQ(FieldsOf(context.Get(), u"PolylineBarriers"), rangeBarriers);
            EXPECT_EQ(FieldsOf(context.Get(), u"PolygonBarriers"), rangeBarriers);
            EXPECT_EQ(CodeCount(context.Get(), u"Barriers", u"BarrierType"), 2);
            EXPECT_EQ(CodeCount(context.Get(), u"Barriers", u"FullEdge"), 2);
        }
        // "No U-turn" joins the facilities' curb approach from version 4; barriers never take it.
        EXPECT_EQ(CodeCount(context.Get(), u"Facilities", u"CurbApproach"), c.curbApproachCodes);
        EXPECT_EQ(CodeCount(context.Get(), u"Barriers", u"CurbApproach"), 3);
        EXPECT_EQ(CodeCount(context.Get(), u"Facilities", u"Status"), 8);
    }
}

// The solver's state runs through the steps in order: the first building fills in impedance and
// breaks, the second must leave the replaced breaks alone, and a second solver then shows the
// default again.
TEST_F(ServiceAreaContextTest, TheImpedanceUnitsGiveTheDefaultBreaksOnce) {
    // A fresh solver takes the network's default impedance (minutes) and its breaks.
    ASSERT_TRUE(Build(TQSolver::kCurrentSchemaVersion));
    ServiceAreaSettings s = ReadServiceAreaSettings(solver_.Get());
    EXPECT_EQ(s.impedance, u"Minutes");
    EXPECT_EQ(s.defaultBreaks, (std::vector<double>{5, 10, 15}));

    // Breaks the solver has are kept when another impedance is chosen at building.
    ASSERT_EQ(solver_->put_DefaultBreaks(Doubles({7.0}).Get()), S_OK);
    // With the name emptied the next building has to choose an impedance again, which is the
    // moment the breaks could be overwritten.
    ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())->put_ImpedanceAttributeName(HxCore::BString(u"")),
              S_OK);
    ASSERT_TRUE(Build(TQSolver::kCurrentSchemaVersion));
    EXPECT_EQ(ReadServiceAreaSettings(solver_.Get()).defaultBreaks, std::vector<double>{7.0});

    // The newer building takes the current version and the same rule.
    const ComPtr<ITQServiceAreaSolver2> other = NewServiceAreaSolver();
    ComPtr<ISolveContext> context;
    ASSERT_EQ(QueryAs<ITQSolverImpl>(other.Get())
                  ->BuildContext(roads_->Dataset(), HxCore::BString(u"Areas"), nullptr, nullptr,
                                 context.GetAddressOf()),
              S_OK);
    // Six classes tell the newer schema from versions 1 and 3, which give four.
    EXPECT_EQ(ClassNames(context.Get()).size(), 6u);
    EXPECT_EQ(ReadServiceAreaSettings(other.Get()).defaultBreaks, (std::vector<double>{5, 10, 15}));

    // Arguments the building refuses.
    const auto impl = QueryAs<ITQSolverImpl>(solver_.Get());
    // The other arguments are valid, 202 being the current version, so the refusal can only come
    // from the null dataset. The error text is read right after each call so that it belongs to
    // that call.
    EXPECT_EQ(
        impl->BuildContext(nullptr, HxCore::BString(u"Areas"), 202, VARIANT_FALSE, context.GetAddressOf()),
        E_POINTER);
    EXPECT_EQ(TakeThreadError().description, u"Invalid pointer.");
    EXPECT_EQ(impl->BuildContext(roads_->Dataset(), HxCore::BString(u""), 202, VARIANT_FALSE,
                                 context.ReleaseAndGetAddressOf()),
              E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
}

// S_FALSE is a success code, so the tests compare with it exactly; a check for success alone would
// not tell it from S_OK.
TEST_F(ServiceAreaContextTest, BindAnswersSFalseAndNeedsTheOutputClasses) {
    const ComPtr<ISolveContext> context = Build(TQSolver::kCurrentSchemaVersion);
    ASSERT_TRUE(context);
    const auto solver = QueryAs<ITQSolver>(solver_.Get());
    EXPECT_EQ(solver->Bind(context.Get(), roads_->Dataset(), nullptr), S_FALSE);
    VARIANT_BOOL has = VARIANT_FALSE;
    ASSERT_EQ(QueryAs<ITQServiceAreaSolverImpl>(solver_.Get())->HasNetworkDataset(&has), S_OK);
    EXPECT_EQ(solver->Bind(nullptr, roads_->Dataset(), nullptr), E_POINTER);
    EXPECT_EQ(TakeThreadError().description, u"Invalid pointer.");

    // With AlwaysUseMemory both output classes stay in memory.
    {
        // The braces bound the life of the registry value, and Bind is called again inside them,
        // since the first binding ran without it.
        const platform::registry::ScopedValue memory(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane",
                                                     u"AlwaysUseMemory", 1);
        EXPECT_EQ(solver->Bind(context.Get(), roads_->Dataset(), nullptr), S_FALSE);
        for (const char16_t* name : {u"SALines", u"SAPolygons"}) {
            ComPtr<IStorageSwitches> switches;
            ASSERT_EQ(ClassOf(context.Get(), name)->QueryInterface(IID_PPV_ARGS(switches.GetAddressOf())),
                      S_OK);
            // Both flags start at the opposite of the expected answer, so a getter that writes
            // nothing fails the comparison.
            VARIANT_BOOL keep = VARIANT_FALSE;
            VARIANT_BOOL writeThrough = VARIANT_TRUE;
            ASSERT_EQ(switches->get_KeepInMemory(&keep), S_OK);
            ASSERT_EQ(switches->get_WriteThrough(&writeThrough), S_OK);
            EXPECT_EQ(keep, VARIANT_TRUE);
            EXPECT_EQ(writeThrough, VARIANT_FALSE);
        }
    }
}

// Asks the same solver twice, with the hierarchy off and then on. Both calls succeed; the
// difference lies in whether classes come back, so the pointers have to be checked as well as the
// result.
TEST_F(ServiceAreaContextTest, TraversalFieldsNameTheFacilityUnlessTheHierarchyMakesTheTin) {
    const ComPtr<ISolveContext> context = Build(TQSolver::kCurrentSchemaVersion);
    ASSERT_TRUE(context);
    const auto impl = QueryAs<ITQSolverImpl>(solver_.Get());
    ComPtr<IUnknown> junctions;
    ComPtr<IUnknown> edges;
    ComPtr<IUnknown> turns;
    ASSERT_EQ(impl->GetTraversalResultClasses(context.Get(), junctions.GetAddressOf(), edges.GetAddressOf(),
                                              turns.GetAddressOf()),
              S_OK)
        << platform::text::ToUtf8(TakeThreadError().description);
    ASSERT_TRUE(edges);
    // The returned edge object is queried for IFields directly: it is a set of fields, not a table
    // with rows.
    const Names edgeFields = FieldNames(QueryAs<IFields>(edges.Get()).Get());
    EXPECT_NE(std::find(edgeFields.begin(), edgeFields.end(), u"FacilityID"), edgeFields.end());

    // Simplified polygons over the hierarchy keep no traversal result.
    ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())->put_UseHierarchy(VARIANT_TRUE), S_OK);
    // The pointers still hold the first call's classes. They are released here so that the null
    // checks below see this call's answer.
    ASSERT_EQ(impl->GetTraversalResultClasses(context.Get(), junctions.ReleaseAndGetAddressOf(),
                                              edges.ReleaseAndGetAddressOf(), turns.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_FALSE(junctions);
    EXPECT_FALSE(edges);
    EXPECT_FALSE(turns);
    // The hierarchy is still on, so this also shows that a missing context is refused even where a
    // valid one would give no classes.
    EXPECT_EQ(impl->GetTraversalResultClasses(nullptr, junctions.GetAddressOf(), edges.GetAddressOf(),
                                              turns.GetAddressOf()),
              E_INVALIDARG);
}

// First a null context and a null mode, then a table of modes. The rule in the table is that the
// hierarchy stays on only if it was on before and the mode uses it too.
TEST_F(ServiceAreaContextTest, ATravelModeKeepsTheHierarchyOnlyWhereItWasOn) {
    const ComPtr<ISolveContext> context = Build(TQSolver::kCurrentSchemaVersion);
    ASSERT_TRUE(context);
    const auto travel = QueryAs<ITQSolverTravelModeDefinition>(solver_.Get());
    const auto definition = QueryAs<ITQSolverDefinition>(solver_.Get());
    EXPECT_EQ(travel->ApplyTravelMode(nullptr, nullptr), E_INVALIDARG);

    // Without a travel mode the hierarchy is off.
    ASSERT_EQ(definition->put_UseHierarchy(VARIANT_TRUE), S_OK);
    ASSERT_EQ(travel->ApplyTravelMode(context.Get(), nullptr), S_OK)
        << platform::text::ToUtf8(TakeThreadError().description);
    // Starts as true so that the false expected below must have been written by the getter.
    VARIANT_BOOL use = VARIANT_TRUE;
    ASSERT_EQ(definition->get_UseHierarchy(&use), S_OK);
    EXPECT_EQ(use, VARIANT_FALSE);

    struct Case {
        const char* what;
        VARIANT_BOOL before;
        bool modeUsesHierarchy;
        LONG polygonsBefore;
        VARIANT_BOOL after;
        LONG polygonsAfter;
    };

    // The polygon type changes in the first row only, where the hierarchy stays on and the
    // polygons were detailed. With no polygons there is nothing to simplify, and where the
    // hierarchy ends up off, detailed polygons stay detailed.
    const Case kCases[] = {
        {"on before and after: detailed polygons become simplified", VARIANT_TRUE, true,
         zantTQOutputPolygonDetailed, VARIANT_TRUE, zantTQOutputPolygonSimplified},
        {"on before and after without polygons", VARIANT_TRUE, true, zantTQOutputPolygonNone, VARIANT_TRUE,
         zantTQOutputPolygonNone},
        {"off before", VARIANT_FALSE, true, zantTQOutputPolygonDetailed, VARIANT_FALSE,
         zantTQOutputPolygonDetailed},
        {"off in the mode", VARIANT_TRUE, false, zantTQOutputPolygonDetailed, VARIANT_FALSE,
         zantTQOutputPolygonDetailed},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ComPtr<ITravelMode> mode;
        ASSERT_EQ(HxCreateInstance(CLSID_TravelMode, nullptr, CLSCTX_ALL, IID_PPV_ARGS(mode.GetAddressOf())),
                  S_OK);
        // The mode names the impedance the network has, and the rows differ only in the
        // useHierarchy flag.
        const std::u16string json =
            std::u16string(uR"({"name": "Drive", "impedanceAttributeName": "Minutes", )") +
            (c.modeUsesHierarchy ? u"\"useHierarchy\": true}" : u"\"useHierarchy\": false}");
        ASSERT_EQ(mode->LoadFromJSON(HxCore::BString(json)), S_OK);
        // Both settings are put back for each row before the mode is applied, because the row
        // before may have changed them: the first leaves simplified polygons behind, the last two
        // leave the hierarchy off.
        ASSERT_EQ(definition->put_UseHierarchy(c.before), S_OK);
        ASSERT_EQ(solver_->put_OutputPolygons(c.polygonsBefore), S_OK);
        ASSERT_EQ(travel->ApplyTravelMode(context.Get(), mode.Get()), S_OK)
            << platform::text::ToUtf8(TakeThreadError().description);
        ASSERT_EQ(definition->get_UseHierarchy(&use), S_OK);
        EXPECT_EQ(use, c.after);
        EXPECT_EQ(ReadServiceAreaSettings(solver_.Get()).outputPolygons, c.polygonsAfter);
    }
}

}  // namespace
}  // namespace meridane::testing
