// The solve context: what it keeps and hands back, its workspace and classes, clearing rows, the location
// class lists, notifications, the network side, and failures.

#include "host/solve/SolveContext.h"

#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "host/interfaces/schema.h"
#include "host/interfaces/traversal.h"
#include "host/solve/ContextReference.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/os/memory.h"

#include "tests/host/HostTestSupport.h"
#include "tests/host/solve/SolveFakes.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::IdentityOf;
using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using platform::testing::ThreadError;
using testing::Create;
using testing::FakeDataset;
using testing::FakeResult;
using testing::FakeTraversalResult;
using testing::MakeField;
using testing::MakeFields;
using testing::MakeUid;

// The context is held through three interfaces of one object, so it lives until all three pointers
// are reset. The container pointer does not keep it alive, as the test of the locator's lifetime
// shows.
class SolveContextTest : public testing::HostTest {
protected:
    // A constructor cannot use ASSERT_EQ, so failures are only recorded here. The call to
    // get_Classes also counts as a call on the context, which matters to tests that read call
    // counts.
    SolveContextTest() {
        context_ = Create<ISolveContext>(CLSID_SolveContext);
        setup_ = QueryAs<ISolveContextSetup>(context_.Get());
        edit_ = QueryAs<ISolveContextEdit>(context_.Get());
        EXPECT_EQ(context_->get_Classes(classes_.GetAddressOf()), S_OK);
    }

    // A class in the context's own workspace: a table for CLSID_Row, else a point feature class whose
    // rows are of that class.
    ComPtr<ITable> MakeClass(const char16_t* name, REFCLSID rowClass) {
        ComPtr<IWorkspace> workspace;
        EXPECT_EQ(context_->get_Workspace(workspace.GetAddressOf()), S_OK);
        ComPtr<IFeatureWorkspace> features = QueryAs<IFeatureWorkspace>(workspace.Get());
        // Shape is appended later for feature classes, so Name stays at index 1 in both kinds of
        // class: ObjectID, Name, and then Shape where there is one.
        ComPtr<IFields> fields = MakeFields({{u"ObjectID", FieldType::kOID}, {u"Name", FieldType::kString}});
        ComPtr<ITable> table;
        if (rowClass == CLSID_Row) {
            EXPECT_EQ(features->CreateTable(HxCore::BString(name), fields.Get(), table.GetAddressOf()), S_OK);
            return table;
        }
        EXPECT_EQ(fields->AddField(MakeField({u"Shape", FieldType::kGeometry, ShapeType::kPoint}).Get()),
                  S_OK);
        ComPtr<IUID> uid = MakeUid(rowClass);
        ComPtr<IFeatureClass> featureClass;
        EXPECT_EQ(features->CreateFeatureClass(HxCore::BString(name), fields.Get(), uid.Get(), nullptr,
                                               FeatureType::kSimple, HxCore::BString(u"Shape"),
                                               HxCore::BString(u""), featureClass.GetAddressOf()),
                  S_OK);
        // The expectation above does not stop the function, so this check keeps a failed creation
        // from being queried. The caller then gets null.
        if (featureClass) {
            table = QueryAs<ITable>(featureClass.Get());
        }
        return table;
    }

    // The returned pointer is the very one put into the container, so tests can compare it
    // directly with what the context's lists hand back.
    ComPtr<ITable> AddClass(const char16_t* name, REFCLSID rowClass) {
        ComPtr<ITable> table = MakeClass(name, rowClass);
        EXPECT_EQ(classes_->Add(HxCore::BString(name), table.Get()), S_OK);
        return table;
    }

    // Stores count new rows; the object id of the last.
    static LONG AddRows(ITable* table, int count) {
        // With a count of 0 this stays 0, which is no object id of a row here, since they start at
        // 1.
        LONG oid = 0;
        for (int i = 0; i < count; ++i) {
            ComPtr<IRow> row;
            EXPECT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
            // The id is read before Store, as CreateRow already assigns it.
            EXPECT_EQ(row->get_OID(&oid), S_OK);
            EXPECT_EQ(row->Store(), S_OK);
        }
        return oid;
    }

    // A failed call leaves -1, which cannot be mistaken for an empty table.
    static LONG RowCount(ITable* table) {
        LONG count = -1;
        EXPECT_EQ(table->RowCount(nullptr, &count), S_OK);
        return count;
    }

    // The pointers returned own nothing: each reference is released at the end of its round. They
    // are good for comparing while the list or the test still holds the objects, and must not be
    // kept longer.
    static std::vector<IUnknown*> Elements(IObjectArray* list) {
        std::vector<IUnknown*> elements;
        LONG count = 0;
        EXPECT_EQ(list->get_Count(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IUnknown> element;
            EXPECT_EQ(list->get_Element(i, element.GetAddressOf()), S_OK);
            elements.push_back(element.Get());
        }
        return elements;
    }

    ComPtr<ISolveContext> context_;
    ComPtr<ISolveContextSetup> setup_;
    ComPtr<ISolveContextEdit> edit_;
    ComPtr<IClassContainer> classes_;
};

TEST_F(SolveContextTest, KeepsSolverAndResultsExactlyAsGivenWithoutCallingThem) {
    // A property set has nothing to do with solving. That the context accepts it shows that it
    // asks for no particular interface of its solver.
    ComPtr<IUnknown> solver = Create<IUnknown>(CLSID_PropertySet);
    ASSERT_EQ(context_->putref_Solver(solver.Get()), S_OK);
    ComPtr<IUnknown> solverBack;
    ASSERT_EQ(context_->get_Solver(solverBack.GetAddressOf()), S_OK);
    EXPECT_EQ(solverBack.Get(), solver.Get());

    // The flag lives outside the fake because it is read after the fake is gone. It tells the test
    // when the last reference was released.
    bool resultGone = false;
    ComPtr<FakeResult> result = FakeResult::Make(&resultGone);
    ASSERT_EQ(edit_->putref_Result(result.Get()), S_OK);
    ComPtr<ITQResult> resultBack;
    ASSERT_EQ(context_->get_Result(resultBack.GetAddressOf()), S_OK);
    // The cast gives the fake's address as an ITQResult. An object with several interfaces can
    // have a different address for each, so the two sides must be of the same interface type.
    EXPECT_EQ(resultBack.Get(), static_cast<ITQResult*>(result.Get()));
    // Setting the same result again keeps it; the result's valid flag is never touched.
    ASSERT_EQ(edit_->putref_Result(result.Get()), S_OK);
    EXPECT_EQ(result->calls, 0);

    bool traversalGone = false;
    ComPtr<FakeTraversalResult> traversal = FakeTraversalResult::Make(&traversalGone);
    ASSERT_EQ(edit_->putref_TraversalResult(traversal.Get()), S_OK);
    ComPtr<ITraversalResult> traversalBack;
    ASSERT_EQ(context_->get_TraversalResult(traversalBack.GetAddressOf()), S_OK);
    EXPECT_EQ(traversalBack.Get(), static_cast<ITraversalResult*>(traversal.Get()));

    // Null detaches: the context lets go of each object, so it goes with the test's last reference.
    resultBack.Reset();
    traversalBack.Reset();
    result.Reset();
    traversal.Reset();
    // Still false here, so the context itself holds a reference; true after the next calls shows
    // that it gave it up.
    EXPECT_FALSE(resultGone);
    ASSERT_EQ(edit_->putref_Result(nullptr), S_OK);
    ASSERT_EQ(edit_->putref_TraversalResult(nullptr), S_OK);
    EXPECT_TRUE(resultGone);
    EXPECT_TRUE(traversalGone);
    // Nothing attached is reported as S_OK with a null pointer, so the result code alone does not
    // tell callers whether there is a result.
    ASSERT_EQ(context_->get_Result(resultBack.GetAddressOf()), S_OK);
    EXPECT_FALSE(resultBack);
    ASSERT_EQ(context_->get_TraversalResult(traversalBack.GetAddressOf()), S_OK);
    EXPECT_FALSE(traversalBack);
    ASSERT_EQ(context_->putref_Solver(nullptr), S_OK);
    ASSERT_EQ(context_->get_Solver(solverBack.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(solverBack);
}

TEST_F(SolveContextTest, InitializeSetsTheNameAndMembersAreStable) {
    // The null dataset leaves the context unbound, so the name can be checked without any network.
    ASSERT_EQ(setup_->Initialize(HxCore::BString(u"Internal Route"), nullptr), S_OK);
    HxCore::BString name;
    ASSERT_EQ(context_->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"Internal Route");

    // Agents, classes and settings exist from the start and are the same objects on every call.
    ComPtr<INamedSet> agents;
    ComPtr<INamedSet> agentsAgain;
    ASSERT_EQ(context_->get_Agents(agents.GetAddressOf()), S_OK);
    ASSERT_EQ(context_->get_Agents(agentsAgain.GetAddressOf()), S_OK);
    ASSERT_TRUE(agents);
    EXPECT_EQ(agents.Get(), agentsAgain.Get());
    ComPtr<IClassContainer> classes;
    ASSERT_EQ(context_->get_Classes(classes.GetAddressOf()), S_OK);
    EXPECT_EQ(classes.Get(), classes_.Get());

    ComPtr<ILocationSettings> settings;
    ASSERT_EQ(context_->get_LocationSettings(settings.GetAddressOf()), S_OK);
    // It starts at a value other than the expected default, so the getter must really write 5000.
    double search = 0;
    ASSERT_EQ(settings->get_SearchTolerance(&search), S_OK);
    EXPECT_EQ(search, 5000.0);
    // A clone is a separate object, so comparing pointers afterwards tells the new settings from
    // the original ones.
    ComPtr<IClone> copy;
    ASSERT_EQ(QueryAs<IClone>(settings.Get())->Clone(copy.GetAddressOf()), S_OK);
    ComPtr<ILocationSettings> given = QueryAs<ILocationSettings>(copy.Get());
    ASSERT_EQ(edit_->putref_LocationSettings(given.Get()), S_OK);
    ComPtr<ILocationSettings> now;
    ASSERT_EQ(context_->get_LocationSettings(now.GetAddressOf()), S_OK);
    EXPECT_EQ(now.Get(), given.Get());
    // Null is refused here, while for the solver and the results it detaches. The context thus
    // keeps settings at all times, and the refused call leaves the earlier ones in place.
    EXPECT_EQ(edit_->putref_LocationSettings(nullptr), E_POINTER);
    ASSERT_EQ(context_->get_LocationSettings(now.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(now.Get(), given.Get());
}

TEST_F(SolveContextTest, WorkspaceIsItsOwnUntilAnotherIsSet) {
    ComPtr<IWorkspace> own;
    ComPtr<IWorkspace> again;
    ASSERT_EQ(context_->get_Workspace(own.GetAddressOf()), S_OK);
    ASSERT_EQ(context_->get_Workspace(again.GetAddressOf()), S_OK);
    ASSERT_TRUE(own);
    // Equal pointers show that asking again does not make another workspace, which would lose the
    // classes made in the first.
    EXPECT_EQ(own.Get(), again.Get());

    ComPtr<IWorkspaceFactory> factory = Create<IWorkspaceFactory>(CLSID_MemoryWorkspaceFactoryA);
    ComPtr<IWorkspace> other;
    ASSERT_EQ(factory->Create(HxCore::BString(u"Other"), other.GetAddressOf()), S_OK);
    // This workspace takes the place of the context's own for get_Workspace only while it is set.
    ASSERT_EQ(setup_->putref_Workspace(other.Get()), S_OK);
    ASSERT_EQ(context_->get_Workspace(again.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(again.Get(), other.Get());

    // Null goes back to the context's own workspace, with the classes made in it before.
    ASSERT_EQ(setup_->putref_Workspace(nullptr), S_OK);
    ASSERT_EQ(context_->get_Workspace(again.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(again.Get(), own.Get());
}

TEST_F(SolveContextTest, ClearRowsEmptiesEveryClassAndRestartsObjectIds) {
    // Two different kinds of class are cleared, a feature class and a table of plain rows.
    ComPtr<ITable> orders = AddClass(u"Orders", CLSID_PointLocationFeature);
    ComPtr<ITable> notes = AddClass(u"Notes", CLSID_Row);
    // An object that is no class has no rows and is passed over.
    ComPtr<IUnknown> other = Create<IUnknown>(CLSID_PropertySet);
    ASSERT_EQ(classes_->Add(HxCore::BString(u"Other"), other.Get()), S_OK);
    EXPECT_EQ(AddRows(orders.Get(), 3), 3);
    EXPECT_EQ(AddRows(notes.Get(), 2), 2);

    ASSERT_EQ(edit_->ClearRows(), S_OK);
    EXPECT_EQ(RowCount(orders.Get()), 0);
    EXPECT_EQ(RowCount(notes.Get()), 0);
    // The next ids would be 4 and 3 if the rows had merely been deleted; 1 in both classes shows
    // that each counter was reset.
    EXPECT_EQ(AddRows(orders.Get(), 1), 1);
    EXPECT_EQ(AddRows(notes.Get(), 1), 1);
}

TEST_F(SolveContextTest, ClearRowsStopsAtTheFirstFailure) {
    ComPtr<ITable> first = AddClass(u"First", CLSID_Row);
    ComPtr<ITable> second = AddClass(u"Second", CLSID_Row);
    AddRows(first.Get(), 2);
    AddRows(second.Get(), 2);
    // The classes are cleared in the order in which they were added, one DeleteRows call each.
    // Call 1 empties First, and call 2, for Second, fails.
    testing::FailAt("IRowClearing.DeleteRows", 2, E_FAIL);
    EXPECT_EQ(edit_->ClearRows(), E_FAIL);
    // Nothing is rolled back: First stays empty although the whole call failed, so after a failure
    // callers must expect some classes to be cleared and others not.
    EXPECT_EQ(RowCount(first.Get()), 0);
    EXPECT_EQ(RowCount(second.Get()), 2);
    // The text of the failed inner call reaches the caller unchanged and is still there after the
    // two successful row counts.
    EXPECT_EQ(TakeThreadError().description, u"Injected failure of IRowClearing.DeleteRows.");
}

TEST_F(SolveContextTest, ClearTraversalResultClearsTheAttachedOneOnly) {
    // With nothing attached the call succeeds and does nothing, so callers need not check first.
    ASSERT_EQ(edit_->ClearTraversalResult(), S_OK);
    ComPtr<FakeTraversalResult> traversal = FakeTraversalResult::Make();
    ASSERT_EQ(edit_->putref_TraversalResult(traversal.Get()), S_OK);
    ComPtr<FakeResult> result = FakeResult::Make();
    ASSERT_EQ(edit_->putref_Result(result.Get()), S_OK);
    ASSERT_EQ(edit_->ClearTraversalResult(), S_OK);
    EXPECT_EQ(traversal->clears, 1);
    // From here on the fake refuses to clear, and the context must return that very code instead
    // of one of its own.
    traversal->clearResult = E_ACCESSDENIED;
    EXPECT_EQ(edit_->ClearTraversalResult(), E_ACCESSDENIED);
    // The current result stays and is not called.
    ComPtr<ITQResult> kept;
    ASSERT_EQ(context_->get_Result(kept.GetAddressOf()), S_OK);
    EXPECT_EQ(kept.Get(), static_cast<ITQResult*>(result.Get()));
    EXPECT_EQ(result->calls, 0);
}

// The seven classes and one other object are added with the two groups mixed, so the lists can
// match only if they are filtered in container order. Plain features, plain rows and objects that
// are no class must be in neither list.
TEST_F(SolveContextTest, LocationClassListsFollowNamesAndRowClassesInContainerOrder) {
    ComPtr<ITable> stops = AddClass(u"Stops", CLSID_PointLocationFeature);
    ComPtr<ITable> barriers = AddClass(u"Barriers", CLSID_PointLocationFeature);
    ComPtr<ITable> lines = AddClass(u"Lines", CLSID_Feature);
    ComPtr<ITable> polygonBarriers = AddClass(u"PolygonBarriers", CLSID_LineAndPolygonLocationFeature);
    ComPtr<ITable> notes = AddClass(u"Notes", CLSID_Row);
    ComPtr<ITable> orders = AddClass(u"Orders", CLSID_PointLocationFeature);
    // Names compare exactly: a lower-case "barriers" is an ordinary location class.
    ComPtr<ITable> lowerCase = AddClass(u"barriers", CLSID_PointLocationFeature);
    ComPtr<IUnknown> other = Create<IUnknown>(CLSID_PropertySet);
    ASSERT_EQ(classes_->Add(HxCore::BString(u"Other"), other.Get()), S_OK);

    ComPtr<ILocationClasses> locations = QueryAs<ILocationClasses>(context_.Get());
    ComPtr<IObjectArray> first;
    ComPtr<IObjectArray> second;
    ASSERT_EQ(locations->get_FirstClassList(first.GetAddressOf()), S_OK);
    ASSERT_EQ(locations->get_SecondClassList(second.GetAddressOf()), S_OK);
    // The container hands back the ITable pointers it was given.
    EXPECT_EQ(Elements(first.Get()), (std::vector<IUnknown*>{barriers.Get(), polygonBarriers.Get()}));
    // The lower-case "barriers" comes last because it was added last. Lines and Notes are missing
    // since their rows are not locations.
    EXPECT_EQ(Elements(second.Get()), (std::vector<IUnknown*>{stops.Get(), orders.Get(), lowerCase.Get()}));

    EXPECT_EQ(locations->get_FirstClassList(nullptr), E_POINTER);
}

TEST_F(SolveContextTest, NotificationsAreCountedApart) {
    // The three kinds are sent once, twice and three times. With three different totals, counters
    // that were swapped or shared would give a wrong number in at least one case.
    ASSERT_EQ(edit_->NotifyPostSolve1(), S_OK);
    ASSERT_EQ(edit_->NotifyPostSolve2(), S_OK);
    ASSERT_EQ(edit_->NotifyPostSolve2(), S_OK);
    ASSERT_EQ(edit_->NotifyTraversalResultChanged(), S_OK);
    ASSERT_EQ(edit_->NotifyTraversalResultChanged(), S_OK);
    ASSERT_EQ(edit_->NotifyTraversalResultChanged(), S_OK);

    const struct {
        const char* name;
        LONG notification;
        LONG count;
    } kCases[] = {
        {"traversal result changed", ContextNotification::kTraversalResultChanged, 3},
        {"post solve 1", ContextNotification::kPostSolve1, 1},
        {"post solve 2", ContextNotification::kPostSolve2, 2},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        LONG count = -1;
        ASSERT_EQ(edit_->get_NotificationCount(c.notification, &count), S_OK);
        EXPECT_EQ(count, c.count);
    }
    // Both numbers lie outside the known notifications and must be refused instead of being
    // reported as a count of 0.
    for (LONG unknown : {0, 4}) {
        SCOPED_TRACE(unknown);
        LONG count = -1;
        EXPECT_EQ(edit_->get_NotificationCount(unknown, &count), E_INVALIDARG);
        // The error is taken once and kept, because both its source and its description are
        // checked.
        const ThreadError error = TakeThreadError();
        EXPECT_EQ(error.source, u"MeridaneHost");
        EXPECT_EQ(error.description, u"Unknown notification.");
    }
}

// The fixture's context has never been initialized or bound. Each getter still returns S_OK, so a
// null pointer is how callers recognize an unbound context.
TEST_F(SolveContextTest, NetworkSideIsNullWhileUnbound) {
    ComPtr<INetworkDataset> dataset;
    ComPtr<ISpatialReference> reference;
    ComPtr<IDataElement> element;
    ASSERT_EQ(context_->get_NetworkDataset(dataset.GetAddressOf()), S_OK);
    ASSERT_EQ(context_->get_SpatialReference(reference.GetAddressOf()), S_OK);
    ASSERT_EQ(QueryAs<ISolveContextNetwork>(context_.Get())->get_DataElement(element.GetAddressOf()), S_OK);
    EXPECT_FALSE(dataset);
    EXPECT_FALSE(reference);
    EXPECT_FALSE(element);
}

TEST_F(SolveContextTest, BindingGivesTheDatasetsSpatialReferenceAndDataElement) {
    ComPtr<ISpatialReference> spatialReference = Create<ISpatialReference>(CLSID_ProjectedCoordinateSystem);
    // The new pointer takes its own reference before the temporary returned by Make ends with this
    // statement.
    ComPtr<INetworkDataset> dataset(FakeDataset::Make(spatialReference.Get()).Get());

    ComPtr<IGPMessages> messages = Create<IGPMessages>(CLSID_GPMessages);
    ASSERT_EQ(edit_->Bind(dataset.Get(), messages.Get()), S_OK);
    ComPtr<INetworkDataset> bound;
    ASSERT_EQ(context_->get_NetworkDataset(bound.GetAddressOf()), S_OK);
    EXPECT_EQ(bound.Get(), dataset.Get());

    ComPtr<ISpatialReference> reference;
    ASSERT_EQ(context_->get_SpatialReference(reference.GetAddressOf()), S_OK);
    EXPECT_EQ(reference.Get(), spatialReference.Get());
    ComPtr<IDataElement> element;
    ASSERT_EQ(QueryAs<ISolveContextNetwork>(context_.Get())->get_DataElement(element.GetAddressOf()), S_OK);
    // The two pointers are of different interfaces, so their addresses need not match even for one
    // object. The comparison goes through the identity of the object: the data element is the
    // dataset itself.
    EXPECT_EQ(IdentityOf(element.Get()), IdentityOf(dataset.Get()));

    // A null dataset unbinds; Initialize binds as well.
    ASSERT_EQ(edit_->Bind(nullptr, nullptr), S_OK);
    ASSERT_EQ(context_->get_NetworkDataset(bound.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(bound);
    ASSERT_EQ(context_->get_SpatialReference(reference.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(reference);
    // Initialize takes no message object and still binds the dataset, here after an earlier
    // binding was undone.
    ASSERT_EQ(setup_->Initialize(HxCore::BString(u"Inner"), dataset.Get()), S_OK);
    ASSERT_EQ(context_->get_NetworkDataset(bound.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(bound.Get(), dataset.Get());
}

TEST_F(SolveContextTest, InMemoryClassesAreMadeInTheContextsWorkspace) {
    ComPtr<ITable> table;
    // A null definition gives E_POINTER here, whereas calling CreateClassFromDefinition directly
    // with one gives E_INVALIDARG.
    EXPECT_EQ(setup_->CreateInMemoryClass(nullptr, table.GetAddressOf()), E_POINTER);
    ComPtr<IClassDefinition> definition;
    ASSERT_EQ(HxCreateInstance(CLSID_ClassDefinition, nullptr, CLSCTX_INPROC_SERVER,
                               IID_PPV_ARGS(definition.GetAddressOf())),
              S_OK);
    // Name, row class and fields are what creation asks of a definition; without any one of them
    // it is refused.
    ASSERT_EQ(definition->put_Name(HxCore::BString(u"Notes")), S_OK);
    ASSERT_EQ(definition->putref_ClassID(MakeUid(CLSID_Row).Get()), S_OK);
    ComPtr<IFields> fields = MakeFields({{u"ObjectID", FieldType::kOID}, {u"Name", FieldType::kString}});
    ASSERT_EQ(definition->putref_Fields(fields.Get()), S_OK);
    ASSERT_EQ(setup_->CreateInMemoryClass(definition.Get(), table.GetAddressOf()), S_OK);
    ComPtr<IWorkspace> expected;
    ASSERT_EQ(context_->get_Workspace(expected.GetAddressOf()), S_OK);
    ComPtr<IWorkspace> workspace;
    ASSERT_EQ(table->get_Workspace(workspace.GetAddressOf()), S_OK);
    // The workspaces are compared by object identity, which holds even if the class and the
    // context hand out different interface pointers.
    EXPECT_EQ(IdentityOf(workspace.Get()), IdentityOf(expected.Get()));
    // The class is not added to the container.
    LONG count = -1;
    // Callers that want the new class among the context's classes have to add it themselves,
    // otherwise ClearRows and the location lists do not see it.
    ASSERT_EQ(classes_->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(SolveContextTest, LocatingObjectAndClassStoreAreMadeOnce) {
    ComPtr<ILocator> locator;
    ASSERT_EQ(context_->get_Locating(locator.GetAddressOf()), S_OK);
    ComPtr<ILocator> sameLocator;
    ASSERT_EQ(context_->get_Locating(sameLocator.GetAddressOf()), S_OK);
    EXPECT_EQ(sameLocator.Get(), locator.Get());
    // The returned pointer is dropped, since the query itself is the point: the locator must offer
    // this interface too.
    QueryAs<ILocatingSwitch>(locator.Get());
    ComPtr<IPerClassStore> store;
    ASSERT_EQ(context_->get_ClassStore(store.GetAddressOf()), S_OK);
    ComPtr<IPerClassStore> again;
    ASSERT_EQ(context_->get_ClassStore(again.GetAddressOf()), S_OK);
    EXPECT_EQ(again.Get(), store.Get());
    // The locator does not keep the context alive, and outlives it: the context unbinds it when it goes.
    ComPtr<IContextReference> reference;
    // The reference observes the context without keeping it alive, so it can report afterwards
    // whether the context is really gone.
    ASSERT_EQ(CreateContextReference(context_.Get(), reference.GetAddressOf()), S_OK);
    // All three pointers refer to the same object and each holds a reference, so all must be
    // reset. The locator, the store and the container are still held here, and none of them may
    // keep the context alive.
    context_.Reset();
    setup_.Reset();
    edit_.Reset();
    ComPtr<ISolveContext> gone;
    // S_FALSE means that the context no longer exists. This has to be settled before the locator
    // is tried, or the calls below would prove nothing about outliving it.
    EXPECT_EQ(reference->get_Context(gone.GetAddressOf()), S_FALSE);
    double tolerance = -1;
    EXPECT_EQ(locator->get_SearchTolerance(&tolerance), S_OK);
    // Unbinding a locator whose context is already gone must succeed too.
    EXPECT_EQ(locator->Bind(nullptr), S_OK);
}

TEST_F(SolveContextTest, PlannedFailuresReachTheCallerAndChangeNothing) {
    ComPtr<FakeResult> result = FakeResult::Make();
    ASSERT_EQ(edit_->putref_Result(result.Get()), S_OK);
    ASSERT_EQ(setup_->Initialize(HxCore::BString(u"Kept"), nullptr), S_OK);

    // A null result would normally detach the current one. Since the call fails as planned, the
    // earlier result must still be there.
    testing::FailAt("ISolveContextEdit.putref_Result", 1, E_FAIL);
    EXPECT_EQ(edit_->putref_Result(nullptr), E_FAIL);
    ComPtr<ITQResult> kept;
    ASSERT_EQ(context_->get_Result(kept.GetAddressOf()), S_OK);
    EXPECT_EQ(kept.Get(), static_cast<ITQResult*>(result.Get()));

    testing::FailAt("ISolveContextSetup.Initialize", 1, E_OUTOFMEMORY);
    // The name is checked afterwards: "Kept" must not have been replaced by "Lost", not even in
    // part.
    EXPECT_EQ(setup_->Initialize(HxCore::BString(u"Lost"), nullptr), E_OUTOFMEMORY);
    HxCore::BString name;
    ASSERT_EQ(context_->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"Kept");

    // The fixture's constructor has already called get_Classes, so the test compares with the
    // count so far and not with a fixed number. The planned failure counts afresh: 1 means the
    // next call, whatever came before.
    const uint64_t before = testing::CallCount("ISolveContext.get_Classes");
    testing::FailAt("ISolveContext.get_Classes", 1, E_UNEXPECTED);
    ComPtr<IClassContainer> classes;
    EXPECT_EQ(context_->get_Classes(classes.GetAddressOf()), E_UNEXPECTED);
    EXPECT_FALSE(classes);
    // A call that fails as planned is counted like any other.
    EXPECT_EQ(testing::CallCount("ISolveContext.get_Classes"), before + 1);
    EXPECT_EQ(TakeThreadError().source, u"MeridaneHost");
}

TEST_F(SolveContextTest, CreationAndInitializeSurviveEveryAllocationFailure) {
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        // Each round starts with an empty pointer and a new context, so nothing from the last
        // refusal carries over.
        ComPtr<ISolveContextSetup> setup;
        HRESULT created = S_OK;
        HRESULT initialized = S_OK;
        bool triggered = false;
        {
            // The name is built before the failure is armed, so its own allocation is neither
            // refused nor counted in k.
            HxCore::BString name(u"Internal OD cost matrix context");
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            // Creation and Initialize share one count of allocations, so small values of k hit the
            // first and larger ones the second. If creation made 5 of them, k = 6 would be the
            // first to reach Initialize.
            created = HxCreateInstance(CLSID_SolveContext, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_PPV_ARGS(setup.GetAddressOf()));
            // After a failed creation there is no object to initialize, and initialized keeps its
            // S_OK. The checks below therefore look at created first.
            if (SUCCEEDED(created)) {
                initialized = setup->Initialize(name, nullptr);
            }
            triggered = failure.Triggered();
        }
        if (!triggered) {
            EXPECT_EQ(created, S_OK);
            EXPECT_EQ(initialized, S_OK);
            EXPECT_GT(k, 3u);
            break;
        }
        if (FAILED(created)) {
            EXPECT_EQ(created, E_OUTOFMEMORY);
            EXPECT_FALSE(setup);
        } else {
            // Creation succeeded although an allocation was refused, so the refusal must have
            // struck in Initialize and be reported there. No refused allocation may be swallowed.
            EXPECT_EQ(initialized, E_OUTOFMEMORY);
            HxCore::BString name;
            ASSERT_EQ(QueryAs<ISolveContext>(setup.Get())->get_Name(&name), S_OK);
            // A failed Initialize leaves the name empty, as in a new context, instead of half set.
            EXPECT_EQ(name.View(), u"");
        }
        // This ends the test if some allocation is refused in every round, which would otherwise
        // keep the loop running forever.
        ASSERT_LT(k, 1000u);
    }
}

}  // namespace
}  // namespace host
