// A built context kept in step with the solver and a network: template fields expanded and removed, the
// 2D/3D checks of a rebind, the hierarchy and restriction settings taken from the new network, and the
// classes and fields a rebind repairs.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/schema.h"
#include "platform/hxcore/string.h"

#include "solver/class_definitions.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/support/SolveContext.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

// These tests build solve contexts on published networks, disturb the solver's settings or the
// context itself, and check what an update or a rebind makes of them. Build, Update and Rebind
// cast solver_ to the interface that declares the call under test, while the static helpers read
// classes and fields back through the host interfaces. One solver_ serves a whole test, so names,
// hierarchy settings and restrictions left by one step are the starting point of the next, and the
// order of steps matters. Success codes are compared exactly, because S_FALSE and S_OK are both
// successes and a looser check would not tell them apart.
class ContextRebindingTest : public SolverNetworkTest {
protected:
    void SetUp() override {
        SolverNetworkTest::SetUp();
        roads_ = PublishRoads();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use roads_
        // without checking it again.
        ASSERT_TRUE(roads_);
    }

    // An ASSERT macro needs a void function, so a failed build is only recorded here and the
    // caller must assert that the returned context is set. A low version gives an older layout:
    // version 3 yields three classes.
    ComPtr<ISolveContext> Build(INetworkDataset* network, LONG version = TQSolver::kCurrentSchemaVersion) {
        ComPtr<ISolveContext> context;
        EXPECT_EQ(static_cast<ITQSolverImpl*>(solver_)->BuildContext(
                      network, HxCore::BString(u"Plan"), version, VARIANT_FALSE, context.GetAddressOf()),
                  S_OK);
        return context;
    }

    static ComPtr<IUnknown> ClassOf(ISolveContext* context, std::u16string_view name) {
        return testsupport::ContextClass(context, name);
    }

    // The names come in container order, so comparing the result with a list also checks where
    // added classes were placed.
    static std::vector<std::u16string> ClassNames(ISolveContext* context) {
        ComPtr<IClassContainer> classes;
        EXPECT_EQ(context->get_Classes(classes.GetAddressOf()), S_OK);
        LONG count = 0;
        EXPECT_EQ(classes->get_Count(&count), S_OK);
        std::vector<std::u16string> names;
        for (LONG i = 0; i < count; ++i) {
            HxCore::BString name;
            EXPECT_EQ(classes->get_Name(i, &name), S_OK);
            names.emplace_back(name.View());
        }
        return names;
    }

    // The fields of a class of the context whose names begin with prefix, as the class has them and as its
    // definition in the context's store has them (which must agree).
    static std::vector<std::u16string> PrefixedFields(ISolveContext* context,
                                                      std::u16string_view className,
                                                      std::u16string_view prefix) {
        const ComPtr<IUnknown> table = ClassOf(context, className);
        ComPtr<IClass> schema;
        EXPECT_EQ(table->QueryInterface(IID_PPV_ARGS(schema.GetAddressOf())), S_OK);
        ComPtr<IFields> fields;
        EXPECT_EQ(schema->get_Fields(fields.GetAddressOf()), S_OK);
        const std::vector<std::u16string> own = Prefixed(fields.Get(), prefix);
        ComPtr<IPerClassStore> store;
        EXPECT_EQ(context->get_ClassStore(store.GetAddressOf()), S_OK);
        ComPtr<IClassDefinition> definition;
        EXPECT_EQ(store->get_ClassDefinition(table.Get(), definition.GetAddressOf()), S_OK);
        ComPtr<IFields> defined;
        EXPECT_EQ(definition->get_Fields(defined.GetAddressOf()), S_OK);
        // Vector equality covers order as well as names. A field added to the class but not to its
        // stored definition fails here, whichever test asked, although the caller only gets the
        // class's own list.
        EXPECT_EQ(Prefixed(defined.Get(), prefix), own);
        return own;
    }

    // An empty prefix keeps every name, since each string starts with the empty one; the
    // dimensionality test uses that to compare all fields of Stops.
    static std::vector<std::u16string> Prefixed(IFields* fields, std::u16string_view prefix) {
        std::vector<std::u16string> names = FieldNames(fields);
        std::erase_if(names, [&](const std::u16string& name) { return !name.starts_with(prefix); });
        return names;
    }

    // The network may be null; the cost names set on the solver are still applied to the context
    // then.
    HRESULT Update(ISolveContext* context, INetworkDataset* network) {
        return static_cast<ITQSolverImpl*>(solver_)->UpdateContextSchema(
            context, network, TQSolver::kCurrentSchemaVersion, nullptr);
    }

    HRESULT Rebind(ISolveContext* context, INetworkDataset* network) {
        return static_cast<ITQSolver*>(solver_)->Bind(context, network, nullptr);
    }

    // Members are constructed before SetUp and destroyed after TearDown, so the configuration is
    // in place for the whole test. Being declared before roads_, it also outlives it.
    ScopedInstallFolder install_{kTestSolverConfiguration};
    std::unique_ptr<host::testing::ContextFixture> roads_;
};

using Fields = std::vector<std::u16string>;

// One context goes through a series of name lists, each update starting from the fields the last
// one left. A template field is a prefix plus a cost name: with Minutes listed, Stops and Barriers
// get Attr_Minutes, and Routes gets Total_Minutes and Cumul_Minutes.
TEST_F(ContextRebindingTest, TemplateFieldsFollowTheCostAttributeNames) {
    const ComPtr<ISolveContext> context = Build(roads_->Dataset());
    ASSERT_TRUE(context);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments;
    // lists of one name do without them.
    EXPECT_EQ(PrefixedFields(context.Get(), u"Stops", u"Attr_"), (Fields{u"Attr_Minutes", u"Attr_Miles"}));

    // Another list of names: the fields of names no longer listed go, the new names get theirs.
    solver_->networkCostAttributeNames_ = Names({u"Hours"});
    ASSERT_EQ(Update(context.Get(), nullptr), S_OK);
    EXPECT_EQ(PrefixedFields(context.Get(), u"Stops", u"Attr_"), Fields{u"Attr_Hours"});
    EXPECT_EQ(PrefixedFields(context.Get(), u"Routes", u"Total_"), Fields{u"Total_Hours"});

    solver_->networkCostAttributeNames_ = Names({u"Minutes", u"Miles"});
    ASSERT_EQ(Update(context.Get(), roads_->Dataset()), S_OK);
    EXPECT_EQ(PrefixedFields(context.Get(), u"Stops", u"Attr_"), (Fields{u"Attr_Minutes", u"Attr_Miles"}));
    EXPECT_EQ(PrefixedFields(context.Get(), u"Barriers", u"Attr_"), (Fields{u"Attr_Minutes", u"Attr_Miles"}));
    // A second update changes nothing.
    ASSERT_EQ(Update(context.Get(), roads_->Dataset()), S_OK);
    EXPECT_EQ(PrefixedFields(context.Get(), u"Stops", u"Attr_"), (Fields{u"Attr_Minutes", u"Attr_Miles"}));

    // A name the network lacks gets fields only from templates not limited to the network's attributes.
    solver_->networkCostAttributeNames_ = Names({u"Minutes", u"Ghost"});
    ASSERT_EQ(Update(context.Get(), roads_->Dataset()), S_OK);
    EXPECT_EQ(PrefixedFields(context.Get(), u"Routes", u"Total_"),
              (Fields{u"Total_Minutes", u"Total_Ghost"}));
    // Cumul_ is the limited template: Ghost is listed but is no attribute of the roads network, so
    // Total_ has two fields here and Cumul_ one.
    EXPECT_EQ(PrefixedFields(context.Get(), u"Routes", u"Cumul_"), Fields{u"Cumul_Minutes"});

    // An empty list changes nothing.
    solver_->networkCostAttributeNames_ = Names({});
    ASSERT_EQ(Update(context.Get(), roads_->Dataset()), S_OK);
    // The expected list is that of the step before, Ghost included: an empty list does not mean
    // that all template fields should go.
    EXPECT_EQ(PrefixedFields(context.Get(), u"Routes", u"Total_"),
              (Fields{u"Total_Minutes", u"Total_Ghost"}));
}

TEST_F(ContextRebindingTest, UpdateContextSchemaRefusesWhatItCannotUpdate) {
    const ComPtr<ISolveContext> context = Build(roads_->Dataset());
    ASSERT_TRUE(context);
    EXPECT_EQ(solver_->TQSolver::UpdateContextSchema(nullptr, TestSolver::Schema(), 202, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(platform::testing::TakeThreadError().description, u"Invalid argument.");
    EXPECT_EQ(solver_->TQSolver::UpdateContextSchema(context.Get(), TestSolver::Schema(), 0, nullptr),
              E_UNEXPECTED);
    EXPECT_EQ(platform::testing::TakeThreadError().description, u"Unexpected error.");
    // A class with a template that the context lacks.
    ComPtr<IClassContainer> classes;
    ASSERT_EQ(context->get_Classes(classes.GetAddressOf()), S_OK);
    // Removing Routes damages the context for the rest of the test, so the refusals that need an
    // intact context come before it.
    ASSERT_EQ(classes->Remove(HxCore::BString(u"Routes")), S_OK);
    EXPECT_EQ(Update(context.Get(), roads_->Dataset()), E_INVALIDARG);
    // A context of another solver.
    const ComPtr<ITQSolver> other = TestSolver::New<ITQSolver>();
    // The context still lacks Routes, yet the expected code is the one for a foreign context and
    // not the E_INVALIDARG of the check above.
    EXPECT_EQ(static_cast<ITQSolverImpl*>(TestSolver::From(other.Get()))
                  ->UpdateContextSchema(context.Get(), roads_->Dataset(), 202, nullptr),
              static_cast<HRESULT>(0x80045073));
}

TEST_F(ContextRebindingTest, BindRefusesAnotherDimensionality) {
    const auto hills = PublishRoads({.threeDimensional = true}, u"Hills");
    ASSERT_TRUE(hills);

    struct Case {
        const char* name;
        // The rows hold plain pointers; hills and roads_ own the networks and outlive the table.
        INetworkDataset* builtOn;
        INetworkDataset* boundTo;
        HRESULT expected;
        const char16_t* description;
    };

    const Case cases[] = {
        {"a 3D context on a 2D network", hills->Dataset(), roads_->Dataset(),
         static_cast<HRESULT>(0x80045102),
         u"Cannot bind layer that references a 3D network dataset to a 2D network dataset."},
        {"a 2D context on a 3D network", roads_->Dataset(), hills->Dataset(),
         static_cast<HRESULT>(0x80045103),
         u"Cannot bind layer that references a 2D network dataset to a 3D network dataset."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const ComPtr<ISolveContext> context = Build(row.builtOn);
        ASSERT_TRUE(context);
        // All fields of Stops are recorded, so the comparison after the refused bind shows that it
        // neither added nor removed one.
        const Fields before = PrefixedFields(context.Get(), u"Stops", u"");
        EXPECT_EQ(Rebind(context.Get(), row.boundTo), row.expected);
        EXPECT_EQ(platform::testing::TakeThreadError().description, row.description);
        EXPECT_EQ(PrefixedFields(context.Get(), u"Stops", u""), before);
    }
    bool threeDimensional = true;
    // The two null arguments give different codes: a missing context is an invalid argument, a
    // missing out-pointer an invalid pointer.
    EXPECT_EQ(IsThreeDimensionalContext(nullptr, &threeDimensional), E_INVALIDARG);
    EXPECT_EQ(IsThreeDimensionalContext(roads_->Context(), nullptr), E_POINTER);
}

TEST_F(ContextRebindingTest, BindWithoutANetworkOnlyTakesTheContextsStore) {
    const ComPtr<ISolveContext> context = Build(roads_->Dataset());
    ASSERT_TRUE(context);
    ComPtr<IPerClassStore> store;
    ASSERT_EQ(context->get_ClassStore(store.GetAddressOf()), S_OK);
    // Kept is a marker: a bind that took cost names from elsewhere would overwrite it.
    solver_->networkCostAttributeNames_ = Names({u"Kept"});
    EXPECT_EQ(Rebind(context.Get(), nullptr), S_OK);
    // The pointers are compared, so the solver must hold the context's own store object, not an
    // equal copy.
    EXPECT_EQ(solver_->classStore_.Get(), store.Get());
    EXPECT_EQ(NamesOf(solver_->networkCostAttributeNames_.Get()), Fields{u"Kept"});
    EXPECT_EQ(Rebind(nullptr, nullptr), E_POINTER);
}

TEST_F(ContextRebindingTest, BindTakesTheHierarchyAndRestrictionsOfTheNetwork) {
    struct Case {
        const char* name;
        const char16_t* hierarchyName;
        VARIANT_BOOL resetRanges;
        std::vector<LONG> maxima;
    };

    // The ranges set below are 3 and 7, the network's are 2 and 5. roadclass matches RoadClass
    // apart from case, so 3 and 7 stay unless the reset flag is set; Levels matches nothing, so 2
    // and 5 are read even with the flag off.
    const Case cases[] = {
        {"a name differing in case keeps the ranges", u"roadclass", VARIANT_FALSE, {3, 7}},
        {"unless the ranges are reset on bind", u"roadclass", VARIANT_TRUE, {2, 5}},
        {"another name reads them", u"Levels", VARIANT_FALSE, {2, 5}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The solver is shared by the rows and the call under test changes it, so each row puts
        // every setting again.
        ASSERT_EQ(solver_->put_UseHierarchy(VARIANT_TRUE), S_OK);
        ASSERT_EQ(solver_->put_HierarchyAttributeName(HxCore::BString(row.hierarchyName)), S_OK);
        ASSERT_EQ(solver_->put_HierarchyLevelCount(3), S_OK);
        ASSERT_EQ(solver_->put_HierarchyMaxValue(1, 3), S_OK);
        ASSERT_EQ(solver_->put_HierarchyMaxValue(2, 7), S_OK);
        ASSERT_EQ(solver_->put_ResetHierarchyRangesOnBind(row.resetRanges), S_OK);
        ASSERT_EQ(solver_->put_RestrictionAttributeNames(Names({u"Miles", u"Oneway", u"Ghost"}).Get()), S_OK);
        EXPECT_EQ(solver_->ApplyNetworkHierarchyAndRestrictions(roads_->Dataset()), S_FALSE);
        std::vector<LONG> maxima;
        // The loop stops before the last level: three levels give two maxima.
        for (LONG level = 1; level < solver_->hierarchyLevelCount_; ++level) {
            LONG value = 0;
            EXPECT_EQ(solver_->get_HierarchyMaxValue(level, &value), S_OK);
            maxima.push_back(value);
        }
        EXPECT_EQ(maxima, row.maxima);
        // A first maximum of 2 marks the rows that expect the network's ranges, as the solver's
        // own start at 3.
        const bool rangesRead = row.maxima.front() == 2;
        // Reading the ranges leaves the flag on, even in the Levels row, which had switched it
        // off. The row that keeps its ranges keeps its flag too.
        EXPECT_EQ(solver_->resetHierarchyRangesOnBind_, rangesRead ? VARIANT_TRUE : row.resetRanges);
        if (rangesRead) {
            EXPECT_EQ(solver_->hierarchyAttributeName_.View(), u"RoadClass");
        }
        // A name that is no restriction of the network goes, even when the network has it as a cost.
        EXPECT_EQ(NamesOf(solver_->restrictionAttributeNames_.Get()), Fields{u"Oneway"});
    }

    // A network without a hierarchy switches it off.
    host::NetworkBuilder b("Flat");
    // This network has one cost and neither hierarchy nor restriction. The solver still carries
    // RoadClass and Oneway from the last row, so there is something to clear.
    b.AddSource("Streets", host::SourceType::EdgeFeatures);
    b.AddCostAttribute("Minutes", host::Units::Minutes);
    const auto flat = PublishNetwork(b, u"Flat");
    ASSERT_TRUE(flat);
    EXPECT_EQ(solver_->ApplyNetworkHierarchyAndRestrictions(flat->Dataset()), S_FALSE);
    EXPECT_EQ(solver_->useHierarchy_, VARIANT_FALSE);
    EXPECT_TRUE(solver_->hierarchyAttributeName_.View().empty());
    EXPECT_TRUE(NamesOf(solver_->restrictionAttributeNames_.Get()).empty());
    // Nothing to do: no restrictions and no hierarchy.
    EXPECT_EQ(solver_->ApplyNetworkHierarchyAndRestrictions(flat->Dataset()), S_FALSE);
    EXPECT_EQ(solver_->ApplyNetworkHierarchyAndRestrictions(nullptr), S_FALSE);
}

// A context saved at an older schema version lacks classes and fields: a rebind adds them.
TEST_F(ContextRebindingTest, BindRepairsMissingClassesAndFields) {
    const ComPtr<ISolveContext> context = Build(roads_->Dataset(), 3);
    ASSERT_TRUE(context);
    EXPECT_EQ(ClassNames(context.Get()), (Fields{u"Stops", u"Routes", u"Barriers"}));
    const ComPtr<IUnknown> barriers = ClassOf(context.Get(), u"Barriers");
    ComPtr<ITable> table;
    ASSERT_EQ(barriers->QueryInterface(IID_PPV_ARGS(table.GetAddressOf())), S_OK);
    ComPtr<IRow> row;
    ASSERT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
    // The stored row makes Barriers a class with data before the rebind adds a field to it, which
    // the nullable check at the end depends on.
    ASSERT_EQ(row->Store(), S_OK);
    EXPECT_TRUE(PrefixedFields(context.Get(), u"Barriers", u"FullEdge").empty());
    // Usage flags changed since the build are put back.
    ComPtr<IPerClassStore> store;
    ASSERT_EQ(context->get_ClassStore(store.GetAddressOf()), S_OK);
    const ComPtr<IUnknown> stops = ClassOf(context.Get(), u"Stops");
    ComPtr<IClassDefinition> stopsDefinition;
    ASSERT_EQ(store->get_ClassDefinition(stops.Get(), stopsDefinition.GetAddressOf()), S_OK);
    ASSERT_EQ(stopsDefinition->put_FieldUsage(HxCore::BString(u"SnapX"), 4), S_OK);
    // The altered definition is put back in the store, so the rebind meets usage 4 there and has
    // to restore 10.
    ASSERT_EQ(store->putref_ClassDefinition(stops.Get(), stopsDefinition.Get()), S_OK);

    EXPECT_EQ(Rebind(context.Get(), roads_->Dataset()), S_FALSE);
    // The definition is fetched again because the one held is the test's edited one.
    // ReleaseAndGetAddressOf drops that reference first; plain GetAddressOf would overwrite the
    // pointer and leak it.
    ASSERT_EQ(store->get_ClassDefinition(stops.Get(), stopsDefinition.ReleaseAndGetAddressOf()), S_OK);
    LONG usage = 0;
    EXPECT_EQ(stopsDefinition->get_FieldUsage(HxCore::BString(u"SnapX"), &usage), S_OK);
    EXPECT_EQ(usage, 10);
    EXPECT_EQ(ClassNames(context.Get()),
              (Fields{u"Stops", u"Routes", u"Barriers", u"PolylineBarriers", u"PolygonBarriers"}));
    // The added classes take the network's spatial reference and no display name.
    ComPtr<IObjectClass> polygons;
    ASSERT_EQ(
        ClassOf(context.Get(), u"PolygonBarriers")->QueryInterface(IID_PPV_ARGS(polygons.GetAddressOf())),
        S_OK);
    HxCore::BString alias;
    ASSERT_EQ(polygons->get_AliasName(&alias), S_OK);
    EXPECT_NE(alias.View(), u"Polygon Barriers");
    ComPtr<ISpatialReference> reference;
    ASSERT_EQ(polygons->get_SpatialReference(reference.GetAddressOf()), S_OK);
    EXPECT_TRUE(reference);
    // Fields of the newer version come, nullable in a class with rows, and the template fields with them.
    EXPECT_EQ(PrefixedFields(context.Get(), u"Barriers", u"FullEdge"), Fields{u"FullEdge"});
    EXPECT_EQ(PrefixedFields(context.Get(), u"Barriers", u"Attr_"), (Fields{u"Attr_Minutes", u"Attr_Miles"}));
    ComPtr<IClass> schema;
    // barriers was taken before the rebind, so finding FullEdge through it shows that the class
    // was extended in place and not replaced.
    ASSERT_EQ(barriers->QueryInterface(IID_PPV_ARGS(schema.GetAddressOf())), S_OK);
    LONG index = -1;
    ASSERT_EQ(schema->FindField(HxCore::BString(u"FullEdge"), &index), S_OK);
    ComPtr<IFields> fields;
    ComPtr<IField> fullEdge;
    ASSERT_EQ(schema->get_Fields(fields.GetAddressOf()), S_OK);
    ASSERT_EQ(fields->get_Field(index, fullEdge.GetAddressOf()), S_OK);
    VARIANT_BOOL nullable = VARIANT_FALSE;
    EXPECT_EQ(fullEdge->get_IsNullable(&nullable), S_OK);
    EXPECT_EQ(nullable, VARIANT_TRUE);
    EXPECT_EQ(solver_->ValidateContextOwner(context.Get()), S_OK);
}

// Failures after the classes are repaired all read as a context not bound to the network.
TEST_F(ContextRebindingTest, BindReportsLaterFailuresAsNotBound) {
    const ComPtr<ISolveContext> context = Build(roads_->Dataset());
    ASSERT_TRUE(context);
    // This comes after Build, so that only the rebind runs without the test configuration.
    const ScopedInstallFolder withoutFile(nullptr);
    EXPECT_EQ(Rebind(context.Get(), roads_->Dataset()), static_cast<HRESULT>(0x80045021));
}

// A failing host call while the classes are repaired is returned as it failed; one in the schema update
// after it reads as not bound.
TEST_F(ContextRebindingTest, HostFailuresInBindAreReturnedOrReadAsNotBound) {
    host::NetworkBuilder b("Minutes");
    b.AddSource("Streets", host::SourceType::EdgeFeatures);
    b.AddCostAttribute("Minutes", host::Units::Minutes);
    // A context built here has no Miles fields, so a rebind to the roads network has to add them.
    const auto minutesOnly = PublishNetwork(b, u"MinutesOnly");
    ASSERT_TRUE(minutesOnly);

    struct Case {
        const char* name;
        INetworkDataset* builtOn;
        LONG version;
        const char* operation;
        HRESULT expected;
    };

    // The version 3 rows lack classes and FullEdge, so their first failing call falls in the
    // repair and E_FAIL comes through. The 202 row has nothing to repair; its first AddField
    // belongs to the schema update, so the same host failure reads as not bound.
    const Case cases[] = {
        {"a class the context lacks cannot be made", roads_->Dataset(), 3,
         "ISolveContextSetup.CreateInMemoryClass", E_FAIL},
        {"a field the class lacks cannot be added", roads_->Dataset(), 3, "IClass.AddField", E_FAIL},
        {"a template field cannot be added", minutesOnly->Dataset(), 202, "IClass.AddField",
         static_cast<HRESULT>(0x80045021)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const ComPtr<ISolveContext> context = Build(row.builtOn, row.version);
        ASSERT_TRUE(context);
        // The hooks start after Build, so calls made while building neither trigger the failure
        // nor count.
        const host::testing::ScopedHooks hooks;
        host::testing::FailAt(row.operation, 1, E_FAIL);
        EXPECT_EQ(Rebind(context.Get(), roads_->Dataset()), row.expected);
        // A count of one shows that the bind stops at the first failure: in the first row two
        // classes are missing, but the second is not tried.
        EXPECT_EQ(host::testing::CallCount(row.operation), 1u);
    }
}

}  // namespace
}  // namespace meridane::testing
