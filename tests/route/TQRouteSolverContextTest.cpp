// The route solver's classes as contexts are built from them at the schema versions that change them: the
// classes, their fields (the per-attribute ones included) and the domains each version selects.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "platform/hxcore/string.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"

#include "solver/SchemaFactory.h"
#include "tests/route/RouteSolverTesting.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/support/NamedSetNames.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;

// Holds what ClassesAt reads out of one built context. Both vectors are filled in the same loop
// pass, so they have the same length and order, and the tests compare that order as well as the
// contents.
struct BuiltClasses {
    std::vector<std::u16string> names;
    // Fields by class name.
    std::vector<std::pair<std::u16string, std::vector<std::u16string>>> fields;

    // Searches linearly by class name. A class the context does not have yields the static empty
    // list, so the returned reference is valid either way. A reference to a found list points into
    // this object and must not outlive it.
    const std::vector<std::u16string>& FieldsOf(std::u16string_view name) const {
        static const std::vector<std::u16string> none;
        for (const auto& [className, list] : fields) {
            if (className == name) {
                return list;
            }
        }
        return none;
    }

    // False for a missing class just as for a missing field. The version test relies on this when
    // it asks for PolylineBarriers.Locations at versions below 4, where the class itself is
    // absent.
    bool Has(std::u16string_view className, std::u16string_view field) const {
        const std::vector<std::u16string>& list = FieldsOf(className);
        return std::find(list.begin(), list.end(), field) != list.end();
    }
};

class TQRouteSolverContextTest : public SolverNetworkTest {
protected:
    // A failed ASSERT here keeps googletest from running the test body, so the tests use route_
    // and roads_ without checking them again. Each test has its own fixture object and so its own
    // solver.
    void SetUp() override {
        SolverNetworkTest::SetUp();
        route_ = NewRouteSolver<ITQSolverImpl>();
        ASSERT_TRUE(route_);
        roads_ = PublishRoads();
        ASSERT_TRUE(roads_);
    }

    // Returns the HRESULT unchecked so that each caller decides what it expects.
    // ReleaseAndGetAddressOf drops whatever the caller's pointer held before the new context is
    // written to it.
    HRESULT Build(LONG version, ComPtr<ISolveContext>* context) {
        return route_->BuildContext(roads_->Dataset(), HxCore::BString(u"Route"), version, VARIANT_TRUE,
                                    context->ReleaseAndGetAddressOf());
    }

    // Builds a context at the version, then walks its classes by index and looks up each class's
    // definition in the store to get the field names. The checks are EXPECTs because a function
    // that returns a value cannot use ASSERT.
    BuiltClasses ClassesAt(LONG version) {
        BuiltClasses built;
        ComPtr<ISolveContext> context;
        EXPECT_EQ(Build(version, &context), S_OK);
        // A failed build has already been reported by the EXPECT above. Returning the empty result
        // lets the caller's comparisons fail too, instead of dereferencing a null context.
        if (!context) {
            return built;
        }
        ComPtr<IClassContainer> classes;
        ComPtr<IPerClassStore> store;
        EXPECT_EQ(context->get_Classes(classes.GetAddressOf()), S_OK);
        EXPECT_EQ(context->get_ClassStore(store.GetAddressOf()), S_OK);
        LONG count = 0;
        EXPECT_EQ(classes->get_Count(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            HxCore::BString name;
            ComPtr<IUnknown> table;
            ComPtr<IClassDefinition> definition;
            EXPECT_EQ(classes->get_Name(i, &name), S_OK);
            // The table serves only as the key with which the store finds the definition. It is
            // declared inside the loop, like the definition, so each pass starts with empty
            // pointers.
            EXPECT_EQ(classes->get_Class(i, table.GetAddressOf()), S_OK);
            EXPECT_EQ(store->get_ClassDefinition(table.Get(), definition.GetAddressOf()), S_OK);
            built.names.emplace_back(name.View());
            ComPtr<IFields> fields;
            EXPECT_EQ(definition->get_Fields(fields.GetAddressOf()), S_OK);
            built.fields.emplace_back(name.View(), FieldNames(fields.Get()));
        }
        return built;
    }

    // Asks the schema directly, without building a context, and returns the names in the order in
    // which they were collected. The test of the current version compares that order exactly.
    static std::vector<std::u16string> DomainsAt(LONG version) {
        DomainList domains;
        EXPECT_EQ(CollectSchemaDomains(TQRouteSolver::Schema(), version, nullptr, &domains), S_OK);
        std::vector<std::u16string> names;
        for (int32_t i = 0; i < domains.count(); ++i) {
            HxCore::BString name;
            EXPECT_EQ((*domains.at(i))->get_Name(&name), S_OK);
            names.emplace_back(name.View());
        }
        return names;
    }

    ComPtr<ITQSolverImpl> route_;
    std::unique_ptr<host::testing::ContextFixture> roads_;
};

TEST_F(TQRouteSolverContextTest, TheContextTakesTheDissolvePathAgent) {
    ComPtr<ISolveContext> context;
    ASSERT_EQ(Build(8, &context), S_OK);
    // The whole list is compared, so an additional agent or a changed order fails this as surely
    // as a missing DissolvePath.
    EXPECT_EQ(AgentNames(context.Get()),
              (std::vector<std::u16string>{u"StreetDirectionsAgent", u"DissolvePath"}));
}

TEST_F(TQRouteSolverContextTest, TheCurrentVersionHasEveryClassAndField) {
    const BuiltClasses built = ClassesAt(8);
    EXPECT_EQ(built.names, (std::vector<std::u16string>{u"Stops", u"Routes", u"Barriers", u"PolylineBarriers",
                                                        u"PolygonBarriers"}));
    // The last twelve names are the per-attribute fields: six prefixes from Attr to
    // CumulViolation, each followed by Minutes and then Miles. They stand after all the fixed
    // fields, grouped by prefix and not by attribute.
    EXPECT_EQ(built.FieldsOf(u"Stops"), (std::vector<std::u16string>{u"ObjectID",
                                                                     u"Shape",
                                                                     u"Name",
                                                                     u"RouteName",
                                                                     u"Sequence",
                                                                     u"TimeWindowStart",
                                                                     u"TimeWindowEnd",
                                                                     u"ArriveCurbApproach",
                                                                     u"DepartCurbApproach",
                                                                     u"ArriveTime",
                                                                     u"DepartTime",
                                                                     u"ArriveTimeUTC",
                                                                     u"DepartTimeUTC",
                                                                     u"LocationType",
                                                                     u"SourceID",
                                                                     u"SourceOID",
                                                                     u"PosAlong",
                                                                     u"SideOfEdge",
                                                                     u"CurbApproach",
                                                                     u"Status",
                                                                     u"SnapX",
                                                                     u"SnapY",
                                                                     u"SnapZ",
                                                                     u"DistanceToNetworkInMeters",
                                                                     u"Attr_Minutes",
                                                                     u"Attr_Miles",
                                                                     u"Cumul_Minutes",
                                                                     u"Cumul_Miles",
                                                                     u"Wait_Minutes",
                                                                     u"Wait_Miles",
                                                                     u"CumulWait_Minutes",
                                                                     u"CumulWait_Miles",
                                                                     u"Violation_Minutes",
                                                                     u"Violation_Miles",
                                                                     u"CumulViolation_Minutes",
                                                                     u"CumulViolation_Miles"}));
    // Routes has three per-attribute prefixes, and the plain Total pair comes after the TotalWait
    // and TotalViolation pairs.
    EXPECT_EQ(built.FieldsOf(u"Routes"),
              (std::vector<std::u16string>{
                  u"ObjectID", u"Shape", u"Name", u"FirstStopID", u"LastStopID", u"StopCount", u"StartTime",
                  u"EndTime", u"StartTimeUTC", u"EndTimeUTC", u"TotalWait_Minutes", u"TotalWait_Miles",
                  u"TotalViolation_Minutes", u"TotalViolation_Miles", u"Total_Minutes", u"Total_Miles"}));
    EXPECT_EQ(built.FieldsOf(u"Barriers"),
              (std::vector<std::u16string>{u"ObjectID", u"Shape", u"Name", u"SourceID", u"SourceOID",
                                           u"PosAlong", u"SideOfEdge", u"CurbApproach", u"Status",
                                           u"FullEdge", u"BarrierType", u"Attr_Minutes", u"Attr_Miles"}));
    // The locations of a polygon barrier sit in one Locations field in place of the SourceID,
    // SourceOID, PosAlong and SideOfEdge fields that a point barrier has.
    EXPECT_EQ(built.FieldsOf(u"PolygonBarriers"),
              (std::vector<std::u16string>{u"ObjectID", u"Shape", u"Name", u"Locations", u"BarrierType",
                                           u"Attr_Minutes", u"Attr_Miles"}));
    // Some domains share their name with a field, such as SourceOID, PosAlong and Sequence, so a
    // domain name alone does not tell the two apart.
    EXPECT_EQ(DomainsAt(8),
              (std::vector<std::u16string>{u"TQSideOfEdge", u"TQCurbApproach", u"TQCurbApproachNoUTurn",
                                           u"TQLocationStatus", u"TQBoolean", u"TQLocationBarrierType",
                                           u"TQLocationRangesBarrierType", u"TQLocationType", u"SourceOID",
                                           u"PosAlong", u"Sequence"}));
}

// Each table row gives the version from which an item exists, and the loop checks it in both
// directions. RouteName with 2, for example, must be absent at version 1 and present at 2, 3, 4
// and 8.
TEST_F(TQRouteSolverContextTest, EachSchemaVersionSelectsItsFieldsAndDomains) {
    struct Item {
        const char16_t* className;
        const char16_t* field;
        // The loop starts at version 1, so 0 and 1 give the same expectation here: the field is
        // there at every version that is run.
        LONG firstVersion;
    };

    const Item items[] = {
        {u"Stops", u"Name", 1},
        {u"Stops", u"RouteName", 2},
        {u"Stops", u"Sequence", 0},
        {u"Stops", u"ArriveTimeUTC", 8},
        {u"Stops", u"DepartTimeUTC", 8},
        {u"Stops", u"LocationType", 8},
        {u"Stops", u"Attr_Minutes", 0},
        {u"Routes", u"Name", 1},
        {u"Routes", u"StartTimeUTC", 8},
        {u"Routes", u"EndTimeUTC", 8},
        {u"Routes", u"Total_Miles", 0},
        {u"Barriers", u"Name", 4},
        {u"Barriers", u"FullEdge", 4},
        {u"Barriers", u"BarrierType", 4},
        {u"Barriers", u"Attr_Minutes", 4},
        {u"Barriers", u"CurbApproach", 0},
        {u"PolylineBarriers", u"Locations", 4},
    };

    struct Domain {
        const char16_t* name;
        LONG firstVersion;
    };

    const Domain domains[] = {{u"TQCurbApproach", 0},        {u"TQBoolean", 3},
                              {u"TQLocationBarrierType", 4}, {u"TQLocationRangesBarrierType", 4},
                              {u"TQLocationType", 8},        {u"Sequence", 0}};
    // The thresholds above 1 in the two tables are 2, 3, 4 and 8. Each of them is run itself, and
    // so is a version below it, which makes both sides of every change visible.
    for (const LONG version : {1, 2, 3, 4, 8}) {
        SCOPED_TRACE(version);
        const BuiltClasses built = ClassesAt(version);
        const bool lineBarriers =
            std::find(built.names.begin(), built.names.end(), u"PolylineBarriers") != built.names.end();
        // The line and polygon barrier classes come in together at version 4, the same version at
        // which Barriers gains its Name, FullEdge, BarrierType and Attr_ fields.
        EXPECT_EQ(lineBarriers, version >= 4);
        EXPECT_EQ(std::find(built.names.begin(), built.names.end(), u"PolygonBarriers") != built.names.end(),
                  version >= 4);
        for (const Item& item : items) {
            SCOPED_TRACE(platform::text::ToUtf8(item.field));
            // Comparing two booleans also catches a field that turns up too early, which a plain
            // check for presence would miss.
            EXPECT_EQ(built.Has(item.className, item.field), version >= item.firstVersion);
        }
        const std::vector<std::u16string> selected = DomainsAt(version);
        for (const Domain& domain : domains) {
            SCOPED_TRACE(platform::text::ToUtf8(domain.name));
            EXPECT_EQ(std::find(selected.begin(), selected.end(), domain.name) != selected.end(),
                      version >= domain.firstVersion);
        }
    }
    // Below the descriptor's minimum nothing is made.
    DomainList none;
    // Version 0 lies under the lowest version the loop uses. The thread error this leaves is taken
    // and dropped, so that the description checked further down belongs to the
    // CreateClassDefinitions call.
    EXPECT_EQ(CollectSchemaDomains(TQRouteSolver::Schema(), 0, nullptr, &none), E_UNEXPECTED);
    (void)platform::testing::TakeThreadError();
    ComPtr<INamedSet> definitions;
    // This goes to the solver object itself rather than through BuildContext, with the same
    // version 0. Three arguments are null as well, yet the expected answer is the same
    // E_UNEXPECTED.
    EXPECT_EQ(RouteSolverOf(QueryAs<ITQRouteSolver2>(route_.Get()).Get())
                  ->CreateClassDefinitions(TQRouteSolver::Schema(), 0, nullptr, nullptr, nullptr,
                                           definitions.GetAddressOf()),
              E_UNEXPECTED);
    EXPECT_EQ(platform::testing::TakeThreadError().description, u"Unexpected error.");
    // A refused call must leave the output pointer empty, so a caller never receives a partly
    // filled set.
    EXPECT_FALSE(definitions);
}

TEST_F(TQRouteSolverContextTest, TheSolverOwnsTheContextsItBuilds) {
    ComPtr<ISolveContext> context;
    ASSERT_EQ(Build(TQSolver::kCurrentSchemaVersion, &context), S_OK);
    // Updating a context to the version it was built at must succeed. The two calls after it show
    // the refusals: a null context and one built by a different solver.
    EXPECT_EQ(route_->UpdateContextSchema(context.Get(), roads_->Dataset(), TQSolver::kCurrentSchemaVersion,
                                          nullptr),
              S_OK);
    EXPECT_EQ(route_->UpdateContextSchema(nullptr, roads_->Dataset(), 8, nullptr), E_INVALIDARG);
    EXPECT_EQ(platform::testing::TakeThreadError().description, u"Invalid argument.");
    // The test solver's context is not the route solver's.
    ComPtr<ISolveContext> other;
    // The cast picks the BuildContext of the ITQSolverImpl interface. It runs on the same roads
    // dataset, so the solver that built the context is what sets this case apart from the accepted
    // one.
    ASSERT_EQ(static_cast<ITQSolverImpl*>(solver_)->BuildContext(roads_->Dataset(), HxCore::BString(u"Other"),
                                                                 TQSolver::kCurrentSchemaVersion,
                                                                 VARIANT_TRUE, other.GetAddressOf()),
              S_OK);
    // Only the failure itself is fixed here, not its code.
    EXPECT_TRUE(FAILED(route_->UpdateContextSchema(other.Get(), roads_->Dataset(), 8, nullptr)));
    (void)platform::testing::TakeThreadError();

    // Binding answers S_FALSE and keeps Routes in memory as the registry says.
    ComPtr<IClassContainer> classes;
    ComPtr<IUnknown> routes;
    ASSERT_EQ(context->get_Classes(classes.GetAddressOf()), S_OK);
    ASSERT_EQ(classes->get_ClassByName(HxCore::BString(u"Routes"), routes.GetAddressOf()), S_OK);
    // The switches are taken from the Routes table once, before any binding, so each Bind below
    // has to change the table that already exists in the context.
    const ComPtr<IStorageSwitches> storage = QueryAs<IStorageSwitches>(routes.Get());
    // With 0 and then 1 the second pass expects both switches the other way round, so a Bind that
    // ignored the registry value could not satisfy both passes.
    for (const int32_t alwaysUseMemory : {0, 1}) {
        SCOPED_TRACE(alwaysUseMemory);
        const platform::registry::ScopedValue value(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane",
                                                    u"AlwaysUseMemory", alwaysUseMemory);
        EXPECT_EQ(QueryAs<ITQSolver>(route_.Get())->Bind(context.Get(), roads_->Dataset(), messages_.Get()),
                  S_FALSE);
        // The value 2 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that reports
        // success without writing its result fails the comparison.
        VARIANT_BOOL keep = 2;
        VARIANT_BOOL writeThrough = 2;
        EXPECT_EQ(storage->get_KeepInMemory(&keep), S_OK);
        EXPECT_EQ(storage->get_WriteThrough(&writeThrough), S_OK);
        // The two switches are opposites. A registry value of 1 gives keep -1 and write-through 0,
        // and a value of 0 gives keep 0 and write-through -1.
        EXPECT_EQ(keep, alwaysUseMemory ? VARIANT_TRUE : VARIANT_FALSE);
        EXPECT_EQ(writeThrough, alwaysUseMemory ? VARIANT_FALSE : VARIANT_TRUE);
    }

    // A storage switch that cannot be set fails the binding instead of leaving Routes half switched.
    for (const char* operation : {"IStorageSwitches.put_KeepInMemory", "IStorageSwitches.put_WriteThrough"}) {
        SCOPED_TRACE(operation);
        const host::testing::ScopedHooks hooks;
        // Makes the first call of the named operation fail. Covering both setters shows that Bind
        // checks each of them and passes the code on unchanged.
        host::testing::FailAt(operation, 1, E_ACCESSDENIED);
        // The exact code matters because the usual answer of Bind, S_FALSE, is itself a success
        // code.
        EXPECT_EQ(QueryAs<ITQSolver>(route_.Get())->Bind(context.Get(), roads_->Dataset(), messages_.Get()),
                  E_ACCESSDENIED);
        (void)platform::testing::TakeThreadError();
    }
}

}  // namespace
}  // namespace meridane::testing
