// Memory and scratch workspaces through their factories: classes by name, feature classes, domains,
// transactions and isolation levels, name parsing.

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using testing::Create;
using testing::MakeFields;

// Drives in-memory and scratch workspaces through their COM interfaces and checks results, out
// pointers and state after refused calls. The fixture gives each test its own workspace named
// "Solve", held through two interface pointers, and the tests query it for its domain,
// transaction, isolation and name-parsing interfaces. Classes and domains are added first, then
// looked up by name, so later steps in a test depend on what earlier steps left in the workspace.
// Two tests repeat a call under failing allocations and require either the proper answer or
// E_OUTOFMEMORY.
class MemoryWorkspaceTest : public testing::HostTest {
protected:
    // The checks here are EXPECT because gtest's ASSERT macros return from the enclosing function,
    // which a constructor does not permit.
    MemoryWorkspaceTest() {
        ComPtr<IWorkspaceFactory> factory = Create<IWorkspaceFactory>(CLSID_MemoryWorkspaceFactoryA);
        EXPECT_EQ(factory->Create(HxCore::BString(u"Solve"), workspace_.ReleaseAndGetAddressOf()), S_OK);
        // A second reference to the same workspace object, so the workspace lives until both this
        // and workspace_ are released.
        features_ = QueryAs<IFeatureWorkspace>(workspace_.Get());
        // These fields suit a plain table. Having no geometry field, they also serve as the bad
        // input for CreateFeatureClass.
        tableFields_ = MakeFields({{u"ObjectID", FieldType::kOID}, {u"Name", FieldType::kString}});
    }

    ComPtr<IWorkspace> workspace_;
    ComPtr<IFeatureWorkspace> features_;
    ComPtr<IFields> tableFields_;
};

// Each factory's class id is read twice, once from the factory itself and once from the factory
// that the new workspace's name object hands back, and both must match the id it was created by.
TEST_F(MemoryWorkspaceTest, FactoriesAnswerTheirIdentityAndMakeWorkspaces) {
    const struct {
        const char* label;
        CLSID clsid;
        bool scratch;
    } kCases[] = {
        {"memory A", CLSID_MemoryWorkspaceFactoryA, false},
        {"memory B", CLSID_MemoryWorkspaceFactoryB, false},
        {"scratch", CLSID_ScratchWorkspaceFactory, true},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ComPtr<IWorkspaceFactory> factory = Create<IWorkspaceFactory>(c.clsid);
        CLSID clsid = GUID_NULL;
        ASSERT_EQ(QueryAs<IPersist>(factory.Get())->GetClassID(&clsid), S_OK);
        EXPECT_EQ(clsid, c.clsid);
        ComPtr<IWorkspace> workspace;
        ASSERT_EQ(factory->Create(HxCore::BString(u"W"), workspace.ReleaseAndGetAddressOf()), S_OK);
        VARIANT_BOOL flag = VARIANT_TRUE;
        ASSERT_EQ(workspace->get_IsScratch(&flag), S_OK);
        // VARIANT_TRUE is -1, so the flag is compared with VARIANT_FALSE to get a plain bool that
        // can be matched with the table's.
        EXPECT_EQ(flag != VARIANT_FALSE, c.scratch);
        ASSERT_EQ(workspace->get_IsFolderLike(&flag), S_OK);
        EXPECT_EQ(flag, VARIANT_FALSE);
        // The workspace's name answers the factory that made it.
        ComPtr<IWorkspaceName> name;
        ASSERT_EQ(workspace->get_WorkspaceName(name.GetAddressOf()), S_OK);
        ComPtr<IWorkspaceFactory> maker;
        ASSERT_EQ(name->get_Factory(maker.GetAddressOf()), S_OK);
        // Cleared again because the first check left the expected id here, and a GetClassID that
        // wrote nothing would otherwise pass.
        clsid = GUID_NULL;
        ASSERT_EQ(QueryAs<IPersist>(maker.Get())->GetClassID(&clsid), S_OK);
        EXPECT_EQ(clsid, c.clsid);
        HxCore::BString namePath;
        ASSERT_EQ(name->get_PathName(&namePath), S_OK);
        EXPECT_EQ(namePath.View(), u"W");
        // Set back to true, since the previous check left it false and the expected answer is
        // false again.
        flag = VARIANT_TRUE;
        ASSERT_EQ(name->get_IsFolderLike(&flag), S_OK);
        EXPECT_EQ(flag, VARIANT_FALSE);
        // The address is taken by releasing the workspace first, so the null check below shows
        // that the refused call put nothing in its place.
        EXPECT_EQ(factory->OpenFromFile(HxCore::BString(u"/tmp"), workspace.ReleaseAndGetAddressOf()),
                  E_NOTIMPL);
        EXPECT_FALSE(workspace);
    }
    // The scratch factory has a second creation interface. A workspace made through it reports the
    // given name unchanged as its path.
    ComPtr<IScratchWorkspaceFactory> scratch =
        Create<IScratchWorkspaceFactory>(CLSID_ScratchWorkspaceFactory);
    ComPtr<IWorkspace> workspace;
    ASSERT_EQ(
        scratch->CreateScratchWorkspace(HxCore::BString(u"TQScratch"), workspace.ReleaseAndGetAddressOf()),
        S_OK);
    HxCore::BString path;
    ASSERT_EQ(workspace->get_PathName(&path), S_OK);
    EXPECT_EQ(path.View(), u"TQScratch");
}

// The order of steps matters: the table of names needs Orders and Lines present and NoShape
// refused, Delete then removes Lines, and the workspace is released last because every earlier
// step uses it.
TEST_F(MemoryWorkspaceTest, CreatesAndOpensClassesByExactName) {
    ComPtr<ITable> table;
    ASSERT_EQ(features_->CreateTable(HxCore::BString(u"Orders"), tableFields_.Get(),
                                     table.ReleaseAndGetAddressOf()),
              S_OK);
    ComPtr<ITable> again;
    // The name is taken, so the second creation is refused even though its fields are the same as
    // the first one's.
    EXPECT_EQ(features_->CreateTable(HxCore::BString(u"Orders"), tableFields_.Get(),
                                     again.ReleaseAndGetAddressOf()),
              E_INVALIDARG);
    ASSERT_EQ(features_->OpenTable(HxCore::BString(u"Orders"), again.ReleaseAndGetAddressOf()), S_OK);
    // COM guarantees a stable pointer per object only for IUnknown, so both sides are queried for
    // it before comparing. Equality means OpenTable hands out the stored class itself, not a new
    // object over it.
    EXPECT_EQ(QueryAs<IUnknown>(again.Get()).Get(), QueryAs<IUnknown>(table.Get()).Get());
    // Class names are case-sensitive: "orders" does not find "Orders". The failed look-up also
    // leaves error information on the thread, which the next line takes.
    EXPECT_EQ(features_->OpenTable(HxCore::BString(u"orders"), again.ReleaseAndGetAddressOf()), E_FAIL);
    EXPECT_TRUE(TakeThreadError().present);
    ComPtr<IFeatureClass> asFeatures;
    // Orders exists but is a plain table, so opening it as a feature class fails just as a missing
    // name does.
    EXPECT_EQ(features_->OpenFeatureClass(HxCore::BString(u"Orders"), asFeatures.ReleaseAndGetAddressOf()),
              E_FAIL);

    ComPtr<IWorkspace> owner;
    ASSERT_EQ(table->get_Workspace(owner.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(QueryAs<IUnknown>(owner.Get()).Get(), QueryAs<IUnknown>(workspace_.Get()).Get());

    // A feature class: a shape field with its geometry definition.
    ComPtr<IFields> fields =
        MakeFields({{u"ObjectID", FieldType::kOID}, {u"Shape", FieldType::kGeometry, ShapeType::kPolyline}});
    ComPtr<IFeatureClass> lines;
    ASSERT_EQ(features_->CreateFeatureClass(HxCore::BString(u"Lines"), fields.Get(), nullptr, nullptr,
                                            FeatureType::kSimple, HxCore::BString(u"Shape"),
                                            HxCore::BString(u""), lines.ReleaseAndGetAddressOf()),
              S_OK);
    LONG shapeType = 0;
    ASSERT_EQ(lines->get_ShapeType(&shapeType), S_OK);
    EXPECT_EQ(shapeType, ShapeType::kPolyline);
    ComPtr<IUID> rowClass;
    // The creation call passed no class id, yet the class answers CLSID_Feature as the class of
    // its rows.
    ASSERT_EQ(lines->get_CLSID(rowClass.ReleaseAndGetAddressOf()), S_OK);
    HxCore::BString rowClassText;
    ASSERT_EQ(rowClass->get_Value(&rowClassText), S_OK);
    EXPECT_EQ(rowClassText.View(), platform::com::GuidToWideString(CLSID_Feature));

    // Without its shape field there is no feature class.
    ComPtr<IFeatureClass> none;
    // The fields hold ObjectID and Name but no "Shape", so the call is refused. The NoShape entry
    // in the table below then checks that the refused name was not kept as a table.
    EXPECT_EQ(features_->CreateFeatureClass(HxCore::BString(u"NoShape"), tableFields_.Get(), nullptr, nullptr,
                                            FeatureType::kSimple, HxCore::BString(u"Shape"),
                                            HxCore::BString(u""), none.ReleaseAndGetAddressOf()),
              E_INVALIDARG);

    // A name exists only together with its dataset type: Orders is found as a table but not as a
    // feature class, and Lines the other way round.
    const struct {
        LONG type;
        const char16_t* name;
        bool exists;
    } kNames[] = {
        {DatasetType::kTable, u"Orders", true},       {DatasetType::kFeatureClass, u"Orders", false},
        {DatasetType::kFeatureClass, u"Lines", true}, {DatasetType::kTable, u"Lines", false},
        {DatasetType::kTable, u"NoShape", false},     {DatasetType::kNetworkDataset, u"Orders", false},
    };

    for (const auto& c : kNames) {
        VARIANT_BOOL exists = VARIANT_FALSE;
        // A missing name is an ordinary answer, S_OK with a false flag, so the call must succeed
        // for the negative entries too.
        ASSERT_EQ(features_->NameExists(c.type, HxCore::BString(c.name), &exists), S_OK);
        EXPECT_EQ(exists != VARIANT_FALSE, c.exists);
    }

    // A dataset answers its type and leaves the workspace on Delete.
    ComPtr<IDataset> dataset = QueryAs<IDataset>(lines.Get());
    LONG type = 0;
    ASSERT_EQ(dataset->get_Type(&type), S_OK);
    EXPECT_EQ(type, DatasetType::kFeatureClass);
    ASSERT_EQ(QueryAs<IDataset>(table.Get())->get_Type(&type), S_OK);
    EXPECT_EQ(type, DatasetType::kTable);
    // Delete takes the class out of the workspace while this test still holds pointers to it. The
    // object stays valid enough to answer the second Delete with E_FAIL.
    ASSERT_EQ(dataset->Delete(), S_OK);
    EXPECT_EQ(dataset->Delete(), E_FAIL);
    EXPECT_EQ(features_->OpenFeatureClass(HxCore::BString(u"Lines"), lines.ReleaseAndGetAddressOf()), E_FAIL);
    // Deleting freed the name, so a class called Lines can be created again from the same fields
    // object.
    ASSERT_EQ(features_->CreateFeatureClass(HxCore::BString(u"Lines"), fields.Get(), nullptr, nullptr,
                                            FeatureType::kSimple, HxCore::BString(u"Shape"),
                                            HxCore::BString(u""), lines.ReleaseAndGetAddressOf()),
              S_OK);

    // The class outlives its workspace and then has none.
    owner.Reset();
    workspace_.Reset();
    // This drops the test's last reference to the workspace, after owner and workspace_. The table
    // must not keep its workspace alive, and it reports the loss as S_OK with a null pointer
    // rather than as an error.
    features_.Reset();
    ASSERT_EQ(table->get_Workspace(owner.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(owner);
}

TEST_F(MemoryWorkspaceTest, DomainsHaveUniqueNamesAndIdsInOrder) {
    ComPtr<IWorkspaceDomains> domains = QueryAs<IWorkspaceDomains>(workspace_.Get());

    const struct {
        CLSID clsid;
        const char16_t* name;
    } kDomains[] = {{CLSID_CodedValueDomain, u"Kinds"},
                    {CLSID_RangeDomain, u"Minutes"},
                    {CLSID_CodedValueDomain, u"Sides"}};

    // Ids start at 1 and rise by one per added domain whatever its type, so Kinds, Minutes and
    // Sides get 1, 2 and 3.
    LONG expectedId = 1;
    for (const auto& d : kDomains) {
        ComPtr<IDomain> domain = Create<IDomain>(d.clsid);
        ASSERT_EQ(domain->put_Name(HxCore::BString(d.name)), S_OK);
        LONG id = 0;
        ASSERT_EQ(domains->AddDomain(domain.Get(), &id), S_OK);
        // The increment inside the macro is sound because gtest evaluates each argument once.
        EXPECT_EQ(id, expectedId++);
    }
    // Uniqueness spans the domain types: this range domain collides with the coded-value domain
    // Kinds.
    ComPtr<IDomain> duplicate = Create<IDomain>(CLSID_RangeDomain);
    ASSERT_EQ(duplicate->put_Name(HxCore::BString(u"Kinds")), S_OK);
    LONG id = 0;
    EXPECT_EQ(domains->AddDomain(duplicate.Get(), &id), E_INVALIDARG);

    ComPtr<IDomain> found;
    ASSERT_EQ(domains->get_DomainByName(HxCore::BString(u"Sides"), found.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(found->get_DomainID(&id), S_OK);
    EXPECT_EQ(id, 3);
    // Domain names are case-sensitive as well. A miss is S_FALSE, which SUCCEEDED accepts, so a
    // caller has to test the pointer or the exact code.
    EXPECT_EQ(domains->get_DomainByName(HxCore::BString(u"sides"), found.ReleaseAndGetAddressOf()), S_FALSE);
    EXPECT_FALSE(found);

    ComPtr<IObjectArray> coded;
    // Asking for coded-value domains skips Minutes and leaves Kinds and Sides in the order they
    // were added, so the zero-based element 1 is Sides.
    ASSERT_EQ(domains->get_Domains(DomainType::kCodedValue, coded.ReleaseAndGetAddressOf()), S_OK);
    LONG count = 0;
    ASSERT_EQ(coded->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    ComPtr<IUnknown> second;
    ASSERT_EQ(coded->get_Element(1, second.ReleaseAndGetAddressOf()), S_OK);
    HxCore::BString name;
    ASSERT_EQ(QueryAs<IDomain>(second.Get())->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"Sides");
}

// A class name stays taken under any allocation failure: the look-up by name must not answer "none".
TEST_F(MemoryWorkspaceTest, ATakenClassNameStaysTakenUnderAllocationFailures) {
    ComPtr<ITable> table;
    ASSERT_EQ(features_->CreateTable(HxCore::BString(u"Orders"), tableFields_.Get(), table.GetAddressOf()),
              S_OK);
    // Built before the sweep so that the string's own allocation is not among those made to fail.
    const HxCore::BString orders(u"Orders");
    ComPtr<ITable> again;
    HRESULT hr = S_OK;
    // The first callable clears the pointer, since GetAddressOf does not release what it already
    // holds. The second makes the one call under test and the third judges its result.
    testsupport::SweepAllocations(
        [&] { again.Reset(); },
        [&] { hr = features_->CreateTable(orders, tableFields_.Get(), again.GetAddressOf()); },
        [&](bool) {
            // S_OK would mean a second class named Orders had been created, so a duplicate name or
            // lack of memory are the two acceptable answers.
            EXPECT_TRUE(hr == E_INVALIDARG || hr == E_OUTOFMEMORY) << std::hex << hr;
            EXPECT_FALSE(again);
        });
}

// A look-up whose names cannot be read answers the failure, not "none": a caller that took it for none
// would add the domain a second time. A failed add leaves the workspace as it was.
TEST_F(MemoryWorkspaceTest, DomainsSurviveAllocationFailures) {
    ComPtr<IWorkspaceFactory> factory = Create<IWorkspaceFactory>(CLSID_MemoryWorkspaceFactoryA);
    ComPtr<IWorkspaceDomains> domains;
    // A workspace holding the coded-value domains Kinds and Sides.
    const auto fresh = [&] {
        ComPtr<IWorkspace> workspace;
        ASSERT_EQ(factory->Create(HxCore::BString(u"Domains"), workspace.GetAddressOf()), S_OK);
        domains = QueryAs<IWorkspaceDomains>(workspace.Get());
        for (const char16_t* name : {u"Kinds", u"Sides"}) {
            ComPtr<IDomain> domain = Create<IDomain>(CLSID_CodedValueDomain);
            ASSERT_EQ(domain->put_Name(HxCore::BString(name)), S_OK);
            LONG id = 0;
            ASSERT_EQ(domains->AddDomain(domain.Get(), &id), S_OK);
        }
    };
    // Uses EXPECT because ASSERT cannot be used in a lambda that returns a value. Starting from -1
    // keeps an unwritten count from looking like an empty list.
    const auto count = [&] {
        ComPtr<IObjectArray> all;
        EXPECT_EQ(domains->get_Domains(DomainType::kCodedValue, all.GetAddressOf()), S_OK);
        LONG n = -1;
        EXPECT_EQ(all->get_Count(&n), S_OK);
        return n;
    };
    const HxCore::BString sides(u"Sides");
    const HxCore::BString levels(u"Levels");
    ComPtr<IDomain> found;
    ComPtr<IDomain> added;
    HRESULT hr = S_OK;

    EXPECT_GT(testsupport::SweepAllocations(
                  [&] {
                      fresh();
                      found.Reset();
                  },
                  [&] { hr = domains->get_DomainByName(sides, found.GetAddressOf()); },
                  [&](bool) {
                      // Sides is present, so S_FALSE is wrong here even though it is a success
                      // code.
                      EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
                      EXPECT_EQ(!!found, hr == S_OK);
                  }),
              0u);

    EXPECT_GT(testsupport::SweepAllocations(
                  [&] {
                      // A successful add leaves Levels behind, and the next attempt would then be
                      // refused as a duplicate, so each attempt starts from a new workspace and a
                      // new domain object.
                      fresh();
                      added = Create<IDomain>(CLSID_CodedValueDomain);
                      ASSERT_EQ(added->put_Name(levels), S_OK);
                  },
                  [&] {
                      LONG id = 0;
                      hr = domains->AddDomain(added.Get(), &id);
                  },
                  [&](bool) {
                      EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
                      // The two starting domains plus Levels make 3 after success; after a failure
                      // the count must still be 2. The look-up below checks the same outcome by
                      // name, so a half-finished add cannot satisfy both.
                      EXPECT_EQ(count(), hr == S_OK ? 3 : 2);
                      ComPtr<IDomain> stored;
                      EXPECT_EQ(domains->get_DomainByName(levels, stored.GetAddressOf()),
                                hr == S_OK ? S_OK : S_FALSE);
                  }),
              0u);
}

TEST_F(MemoryWorkspaceTest, TransactionsAndIsolationLevels) {
    ComPtr<IWorkspaceTransactions> transactions = QueryAs<IWorkspaceTransactions>(workspace_.Get());
    VARIANT_BOOL flag = VARIANT_TRUE;
    ASSERT_EQ(transactions->IsInTransaction(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    // Transactions do not nest: a second start fails and leaves the first open, and one commit
    // closes it, so a second commit has nothing to end and fails.
    ASSERT_EQ(transactions->StartTransaction(), S_OK);
    EXPECT_EQ(transactions->StartTransaction(), E_FAIL);
    ASSERT_EQ(transactions->IsInTransaction(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    ASSERT_EQ(transactions->CommitTransaction(), S_OK);
    EXPECT_EQ(transactions->CommitTransaction(), E_FAIL);

    ComPtr<IWorkspaceIsolation> isolation = QueryAs<IWorkspaceIsolation>(workspace_.Get());
    LONG level = 0;
    ASSERT_EQ(isolation->get_Level(&level), S_OK);
    EXPECT_EQ(level, IsolationLevel::kDefault);
    // Level 2 is answered as unsupported through the flag while the query itself succeeds. Setting
    // that level below is an error instead.
    for (const auto& [candidate, supported] :
         {std::pair{IsolationLevel::kDefault, true}, std::pair{IsolationLevel::kSnapshot, true},
          std::pair{2, false}}) {
        ASSERT_EQ(isolation->IsLevelSupported(candidate, &flag), S_OK);
        EXPECT_EQ(flag != VARIANT_FALSE, supported);
    }
    ASSERT_EQ(isolation->put_Level(IsolationLevel::kSnapshot), S_OK);
    // The refused level must not disturb the current one, which is why the level is read back as
    // kSnapshot.
    EXPECT_EQ(isolation->put_Level(2), E_INVALIDARG);
    ASSERT_EQ(isolation->get_Level(&level), S_OK);
    EXPECT_EQ(level, IsolationLevel::kSnapshot);

    ComPtr<INameParser> names = QueryAs<INameParser>(workspace_.Get());
    HxCore::BString q1;
    HxCore::BString q2;
    HxCore::BString table;
    // A name without qualifiers comes back whole as the table part, with both qualifier parts
    // empty.
    ASSERT_EQ(names->Split(HxCore::BString(u"Stops"), &q1, &q2, &table), S_OK);
    EXPECT_EQ(q1.View(), u"");
    EXPECT_EQ(q2.View(), u"");
    EXPECT_EQ(table.View(), u"Stops");
    HxCore::BString qualified;
    // The qualifiers "a" and "b" are dropped, so the qualified name is the bare table name, in
    // keeping with what Split answers.
    ASSERT_EQ(
        names->Qualify(HxCore::BString(u"a"), HxCore::BString(u"b"), HxCore::BString(u"Stops"), &qualified),
        S_OK);
    EXPECT_EQ(qualified.View(), u"Stops");
}

}  // namespace
}  // namespace host
