// Classes made from class definitions and the per-class store: the class each row class gives, rows
// written and read back, the definition the class keeps, write-back of a changed definition, clearing, and
// the refusals and failures of creation.

#include "host/solve/PerClassStore.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/schema.h"
#include "host/solve/ClassFromDefinition.h"
#include "platform/com/guid.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/memory.h"
#include "platform/text/utf.h"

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
using testing::FieldNames;
using testing::MakeDefinition;
using testing::MakeField;
using testing::MakeFields;

// The googletest runner builds a new fixture for each test, so the tests can reuse names such as
// "Lines" or "Routes" without meeting each other's classes. The members are set up by their
// initializers, in the order in which they are declared at the end of the class.
class PerClassStoreTest : public testing::HostTest {
protected:
    // It touches no member, so it can run from the initializer of workspace_ while the fixture is
    // still being built. The allocation sweep calls it again for a fresh workspace. A function
    // that returns a value cannot use ASSERT_EQ, so a failure here is recorded and null may come
    // back.
    ComPtr<IWorkspace> NewWorkspace() {
        ComPtr<IWorkspaceFactory> factory = Create<IWorkspaceFactory>(CLSID_MemoryWorkspaceFactoryA);
        ComPtr<IWorkspace> workspace;
        EXPECT_EQ(factory->Create(HxCore::BString(u"Scratch"), workspace.GetAddressOf()), S_OK);
        return workspace;
    }

    // A failed creation is recorded but does not stop the test, and the returned pointer may then
    // be null. A caller that should end there has to check it, as the first test does.
    ComPtr<ITable> MakeClass(IClassDefinition* definition) {
        ComPtr<ITable> table;
        EXPECT_EQ(CreateClassFromDefinition(definition, workspace_.Get(), table.GetAddressOf()), S_OK);
        return table;
    }

    // The definition the class keeps, with its field 3 (Attr_Hours) replaced by Attr_Minutes at the end.
    void TradeHoursForMinutes(ITable* table, ComPtr<IClassDefinition>* definition) {
        // This is the object the class itself keeps, not a copy, so the edits below change the
        // kept definition at once. Only the table still has the old fields until
        // putref_ClassDefinition is called. The out pointer is released first because the sweep
        // passes the same one in every round.
        ASSERT_EQ(store_->get_ClassDefinition(table, definition->ReleaseAndGetAddressOf()), S_OK);
        ComPtr<IFields> fields;
        ASSERT_EQ((*definition)->get_Fields(fields.GetAddressOf()), S_OK);
        ComPtr<IField> hours;
        // Index 3 holds for a feature class definition built with Name and Attr_Hours: ObjectID is
        // 0, Shape 1, Name 2 and Attr_Hours 3. A definition without a shape would have Attr_Hours
        // at 2.
        ASSERT_EQ(fields->get_Field(3, hours.GetAddressOf()), S_OK);
        // The collection is not put back into the definition afterwards. The write-back tests see
        // the new field all the same, so they rely on get_Fields handing out the definition's live
        // collection.
        ASSERT_EQ(fields->DeleteField(hours.Get()), S_OK);
        ASSERT_EQ(fields->AddField(MakeField(u"Attr_Minutes", FieldType::kDouble).Get()), S_OK);
    }

    ComPtr<IWorkspace> workspace_ = NewWorkspace();
    ComPtr<IPerClassStore> store_ = Create<IPerClassStore>(CLSID_PerClassStore);
};

// The row class is read as text and parsed back to a GUID. Text that does not parse gives
// GUID_NULL, which matches none of the expected row classes, so the comparison fails instead of
// the helper.
GUID RowClassOf(ITable* table) {
    ComPtr<IUID> uid;
    EXPECT_EQ(table->get_CLSID(uid.GetAddressOf()), S_OK);
    HxCore::BString text;
    EXPECT_EQ(uid->get_Value(&text), S_OK);
    return platform::com::GuidFromString(text.View()).value_or(GUID_NULL);
}

TEST_F(PerClassStoreTest, EachRowClassGivesItsKindOfClass) {
    // The flag featureClass decides two expectations: whether Shape stands between ObjectID and
    // Name, and whether the table answers to IFeatureClass.
    struct Case {
        const char* name;
        const GUID* rowClass;
        LONG geometryType;
        bool featureClass;
    };

    static const Case kCases[] = {
        {"plain rows", &CLSID_Row, ShapeType::kNull, false},
        {"plain features", &CLSID_Feature, ShapeType::kPolygon, true},
        {"point locations", &CLSID_PointLocationFeature, ShapeType::kPoint, true},
        {"line and polygon locations", &CLSID_LineAndPolygonLocationFeature, ShapeType::kPolyline, true},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        // Only Name and Size are passed in. The expected lists show what comes before them:
        // ObjectID in each case, and Shape where the geometry type is not kNull.
        ComPtr<IClassDefinition> definition =
            MakeDefinition(u"Things", *row.rowClass, row.geometryType,
                           {{u"Name", FieldType::kString}, {u"Size", FieldType::kDouble}});
        ComPtr<ITable> table = MakeClass(definition.Get());
        // MakeClass only records a failure, so the test has to stop here before it uses a null
        // table.
        ASSERT_TRUE(table);
        ComPtr<IFields> fields;
        ASSERT_EQ(table->get_Fields(fields.GetAddressOf()), S_OK);
        const std::vector<std::u16string> expected =
            row.featureClass ? std::vector<std::u16string>{u"ObjectID", u"Shape", u"Name", u"Size"}
                             : std::vector<std::u16string>{u"ObjectID", u"Name", u"Size"};
        EXPECT_EQ(FieldNames(fields.Get()), expected);
        HxCore::BString oidName;
        ASSERT_EQ(table->get_OIDFieldName(&oidName), S_OK);
        EXPECT_EQ(oidName.View(), u"ObjectID");
        LONG shapeType = -1;
        ASSERT_EQ(table->get_ShapeType(&shapeType), S_OK);
        EXPECT_EQ(shapeType, row.geometryType);
        EXPECT_EQ(RowClassOf(table.Get()), *row.rowClass);
        ComPtr<IFeatureClass> featureClass;
        // The check runs both ways: a table of plain rows must refuse the interface, just as a
        // feature class must offer it.
        EXPECT_EQ(SUCCEEDED(table->QueryInterface(IID_PPV_ARGS(featureClass.GetAddressOf()))),
                  row.featureClass);
        HxCore::BString name;
        ASSERT_EQ(table->get_Name(&name), S_OK);
        EXPECT_EQ(name.View(), u"Things");
        // The class lives in the given workspace; the next one needs another name.
        ASSERT_EQ(QueryAs<IDataset>(table.Get())->Delete(), S_OK);
    }
}

TEST_F(PerClassStoreTest, RowsInsertedThroughABufferedCursorReadBack) {
    // The definition is a temporary that ends with this statement, so the rest of the test runs
    // without the caller holding it.
    ComPtr<ITable> table = MakeClass(
        MakeDefinition(u"Notes", CLSID_Row, ShapeType::kNull, {{u"Text", FieldType::kString}}).Get());
    ComPtr<ICursor> cursor;
    ASSERT_EQ(table->Insert(VARIANT_TRUE, cursor.GetAddressOf()), S_OK);
    ComPtr<IRowBuffer> buffer;
    ASSERT_EQ(table->CreateRowBuffer(buffer.GetAddressOf()), S_OK);
    const std::vector<std::u16string> texts = {u"first", u"second", u"third"};
    std::vector<LONG> oids;
    for (const std::u16string& text : texts) {
        // Index 1 is Text, since plain rows have only ObjectID before it. One buffer serves all
        // three inserts and is overwritten each time, so the final comparison would show "third"
        // repeated if the stored rows shared its value.
        ASSERT_EQ(buffer->put_Value(1, HxCore::Variant(std::u16string_view(text))), S_OK);
        HxCore::Variant oid;
        ASSERT_EQ(cursor->InsertRow(buffer.Get(), &oid), S_OK);
        oids.push_back(oid.lVal);
    }
    EXPECT_EQ(oids, (std::vector<LONG>{1, 2, 3}));
    // The rows went in through a buffered cursor, while the reads below go through the table.
    // Flushing first makes sure that none are still waiting in the cursor.
    ASSERT_EQ(cursor->Flush(), S_OK);

    ComPtr<IRow> second;
    // Object ids start at 1 and the vector at 0, so id 2 belongs to texts[1], "second".
    ASSERT_EQ(table->GetRow(2, second.GetAddressOf()), S_OK);
    HxCore::Variant value;
    ASSERT_EQ(second->get_Value(1, &value), S_OK);
    EXPECT_EQ(HxCore::BString(value.bstrVal).View(), u"second");

    ComPtr<ICursor> search;
    // With no filter the search runs over the whole table.
    ASSERT_EQ(table->Search(nullptr, VARIANT_FALSE, search.GetAddressOf()), S_OK);
    std::vector<std::u16string> read;
    ComPtr<IRow> row;
    // Any result but S_OK ends the loop, a failure included. A read that breaks off early
    // therefore shows up as a short list in the comparison after the loop. Releasing the row first
    // drops the previous one before the pointer is reused.
    while (search->NextRow(row.ReleaseAndGetAddressOf()) == S_OK) {
        HxCore::Variant text;
        ASSERT_EQ(row->get_Value(1, &text), S_OK);
        // The string is built from the view before the variant goes out of scope at the end of the
        // round and frees its text.
        read.emplace_back(platform::com::BstrView(text.bstrVal));
    }
    EXPECT_EQ(read, texts);
}

TEST_F(PerClassStoreTest, TheClassKeepsACopyOfItsDefinition) {
    ComPtr<IClassDefinition> definition = MakeDefinition(u"Stops", CLSID_PointLocationFeature,
                                                         ShapeType::kPoint, {{u"Name", FieldType::kString}});
    // The usage is set to kInput before creation and to kOutput after it, so the value read back
    // tells which moment the class's copy comes from.
    ASSERT_EQ(definition->put_FieldUsage(HxCore::BString(u"Name"), FieldUsage::kInput), S_OK);
    ComPtr<ITable> table = MakeClass(definition.Get());
    // Later changes to the caller's definition do not reach the class's copy.
    ASSERT_EQ(definition->put_FieldUsage(HxCore::BString(u"Name"), FieldUsage::kOutput), S_OK);

    ComPtr<IClassDefinition> kept;
    ASSERT_EQ(store_->get_ClassDefinition(table.Get(), kept.GetAddressOf()), S_OK);
    ASSERT_TRUE(kept);
    // Different pointers alone would not prove a real copy, so the usage is compared as well. A
    // result of kOutput would mean that the two objects still share their state.
    EXPECT_NE(kept.Get(), definition.Get());
    LONG usage = 0;
    ASSERT_EQ(kept->get_FieldUsage(HxCore::BString(u"Name"), &usage), S_OK);
    EXPECT_EQ(usage, FieldUsage::kInput);

    // Any store answers with the same object, so changes made through it go through.
    ASSERT_EQ(kept->put_FieldUsage(HxCore::BString(u"Name"), FieldUsage::kHidden), S_OK);
    // A second store instance is asked on purpose: the answer must depend on the class and not on
    // which store object gets the question.
    ComPtr<IPerClassStore> another = Create<IPerClassStore>(CLSID_PerClassStore);
    ComPtr<IClassDefinition> again;
    ASSERT_EQ(another->get_ClassDefinition(table.Get(), again.GetAddressOf()), S_OK);
    EXPECT_EQ(again.Get(), kept.Get());

    // A class made directly in the workspace has no definition.
    ComPtr<IFields> fields = MakeFields({{u"ObjectID", FieldType::kOID}});
    ComPtr<ITable> plain;
    ASSERT_EQ(QueryAs<IFeatureWorkspace>(workspace_.Get())
                  ->CreateTable(HxCore::BString(u"Plain"), fields.Get(), plain.GetAddressOf()),
              S_OK);
    // At this point again still holds the definition of the first class, so it is released before
    // the call and must come back null. S_FALSE counts as success for SUCCEEDED, so callers have
    // to look at the pointer or compare the exact code.
    ASSERT_EQ(store_->get_ClassDefinition(plain.Get(), again.ReleaseAndGetAddressOf()), S_FALSE);
    EXPECT_FALSE(again);
    // Neither has an object that is no class.
    ASSERT_EQ(store_->get_ClassDefinition(fields.Get(), again.ReleaseAndGetAddressOf()), S_FALSE);
    EXPECT_FALSE(again);
}

TEST_F(PerClassStoreTest, WritingBackAddsAndDeletesTheFieldsTheDefinitionChanged) {
    ComPtr<ITable> table =
        MakeClass(MakeDefinition(u"Routes", CLSID_Feature, ShapeType::kPolyline,
                                 {{u"Name", FieldType::kString}, {u"Attr_Hours", FieldType::kDouble}})
                      .Get());
    // A field added to the class behind the definition's back is left alone.
    ASSERT_EQ(table->AddField(MakeField(u"Extra", FieldType::kInteger).Get()), S_OK);
    ComPtr<ICursor> cursor;
    ASSERT_EQ(table->Insert(VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
    ComPtr<IRowBuffer> buffer;
    ASSERT_EQ(table->CreateRowBuffer(buffer.GetAddressOf()), S_OK);
    // The row is stored before the fields change, so that the write-back has existing data to
    // carry over. Index 2 is Name both before and after it.
    ASSERT_EQ(buffer->put_Value(2, HxCore::Variant(u"kept")), S_OK);
    HxCore::Variant oid;
    ASSERT_EQ(cursor->InsertRow(buffer.Get(), &oid), S_OK);

    ComPtr<IClassDefinition> definition;
    // An ASSERT inside the helper returns only from the helper. This wrapper also ends the test,
    // so a half-edited definition is not written back.
    ASSERT_NO_FATAL_FAILURE(TradeHoursForMinutes(table.Get(), &definition));
    // Attr_Hours at 3 is deleted, Extra moves down from 4 to 3, and Attr_Minutes is appended at 4.
    // The indexes used for the row below follow from this.
    ASSERT_EQ(store_->putref_ClassDefinition(table.Get(), definition.Get()), S_OK);

    ComPtr<IFields> present;
    ASSERT_EQ(table->get_Fields(present.GetAddressOf()), S_OK);
    EXPECT_EQ(FieldNames(present.Get()),
              (std::vector<std::u16string>{u"ObjectID", u"Shape", u"Name", u"Extra", u"Attr_Minutes"}));
    // Existing rows keep their values and get the new field's default.
    ComPtr<IRow> row;
    ASSERT_EQ(table->GetRow(oid.lVal, row.GetAddressOf()), S_OK);
    HxCore::Variant name;
    HxCore::Variant minutes;
    ASSERT_EQ(row->get_Value(2, &name), S_OK);
    ASSERT_EQ(row->get_Value(4, &minutes), S_OK);
    EXPECT_EQ(platform::com::BstrView(name.bstrVal), u"kept");
    // The default of the new double field is null, not 0, so readers have to check the variant's
    // type before they take a number from it.
    EXPECT_EQ(minutes.vt, VT_NULL);

    // A second write-back of the same definition changes nothing.
    ASSERT_EQ(store_->putref_ClassDefinition(table.Get(), definition.Get()), S_OK);
    ASSERT_EQ(table->get_Fields(present.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(FieldNames(present.Get()),
              (std::vector<std::u16string>{u"ObjectID", u"Shape", u"Name", u"Extra", u"Attr_Minutes"}));
    ComPtr<IClassDefinition> kept;
    ASSERT_EQ(store_->get_ClassDefinition(table.Get(), kept.GetAddressOf()), S_OK);
    // The object written back was fetched from the class to begin with, and after two write-backs
    // the class still answers with that same pointer.
    EXPECT_EQ(kept.Get(), definition.Get());
}

// A write-back that runs out of memory reports it; whatever it changed, writing the definition back again
// completes the change, and no field is dropped or added twice on the way.
TEST_F(PerClassStoreTest, WritingBackSurvivesAllocationFailures) {
    ComPtr<ITable> table;
    ComPtr<IClassDefinition> definition;
    // The result lives outside the lambdas because the second one writes it and the third one
    // judges it.
    HRESULT hr = S_OK;
    const uint64_t failures = testsupport::SweepAllocations(
        [&] {
            // A new workspace lets the setup create "Routes" again without meeting the class left
            // in the previous one.
            workspace_ = NewWorkspace();
            table =
                MakeClass(MakeDefinition(u"Routes", CLSID_Feature, ShapeType::kPolyline,
                                         {{u"Name", FieldType::kString}, {u"Attr_Hours", FieldType::kDouble}})
                              .Get());
            ASSERT_NO_FATAL_FAILURE(TradeHoursForMinutes(table.Get(), &definition));
        },
        [&] { hr = store_->putref_ClassDefinition(table.Get(), definition.Get()); },
        [&](bool) {
            // S_OK is accepted in every round because the flag passed to this lambda is ignored.
            // The error text is taken only if the expectation fails.
            EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY)
                << std::hex << hr << " " << platform::text::ToUtf8(TakeThreadError().description);
            // This call starts from whatever the interrupted one left. If Attr_Hours was already
            // gone, only Attr_Minutes is still to be added; if both changes were made, nothing is.
            // Each path must end with the same four fields.
            ASSERT_EQ(store_->putref_ClassDefinition(table.Get(), definition.Get()), S_OK);
            ComPtr<IFields> present;
            ASSERT_EQ(table->get_Fields(present.GetAddressOf()), S_OK);
            EXPECT_EQ(FieldNames(present.Get()),
                      (std::vector<std::u16string>{u"ObjectID", u"Shape", u"Name", u"Attr_Minutes"}));
        });
    // Without this a sweep that never refused an allocation would pass and prove nothing.
    EXPECT_GT(failures, 0u);
}

TEST_F(PerClassStoreTest, ClearClassDeletesEveryRowAndRestartsObjectIds) {
    // With no fields of its own and no shape, the class has only its ObjectID.
    ComPtr<ITable> table = MakeClass(MakeDefinition(u"Lines", CLSID_Row, ShapeType::kNull, {}).Get());
    for (int i = 0; i < 3; ++i) {
        ComPtr<IRow> row;
        ASSERT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
        ASSERT_EQ(row->Store(), S_OK);
    }
    // Three rows have used ids 1 to 3. Deleting them alone could leave the counter at 4, so the id
    // of the next row is checked as well as the row count.
    ASSERT_EQ(store_->ClearClass(table.Get()), S_OK);
    // The count starts at -1 so that a call that writes nothing cannot pass for an empty table.
    LONG count = -1;
    ASSERT_EQ(table->RowCount(nullptr, &count), S_OK);
    EXPECT_EQ(count, 0);
    ComPtr<IRow> row;
    ASSERT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
    LONG oid = 0;
    // The id is already there after CreateRow, before the row is stored.
    ASSERT_EQ(row->get_OID(&oid), S_OK);
    EXPECT_EQ(oid, 1);
}

TEST_F(PerClassStoreTest, RefusesWhatIsNoClassOrNoDefinition) {
    ComPtr<IClassDefinition> definition = MakeDefinition(u"Lines", CLSID_Row, ShapeType::kNull, {});
    ComPtr<ITable> table = MakeClass(definition.Get());
    // A field collection is a genuine object of the host, so the refusals below come from what it
    // is and not from a bad pointer.
    ComPtr<IUnknown> notAClass = Create<IUnknown>(CLSID_Fields);
    ComPtr<IClassDefinition> out;
    const HRESULT nullClass = store_->get_ClassDefinition(nullptr, out.GetAddressOf());
    // The text is taken right after the call, before another call on this thread can replace it.
    const std::u16string nullClassText = TakeThreadError().description;
    EXPECT_EQ(nullClass, E_INVALIDARG);
    EXPECT_EQ(nullClassText, u"No class given.");
    EXPECT_EQ(store_->get_ClassDefinition(table.Get(), nullptr), E_POINTER);
    EXPECT_EQ(store_->ClearClass(notAClass.Get()), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"The object is not a class.");
    // Null is refused here, so this call cannot be used to take a definition away from a class.
    EXPECT_EQ(store_->putref_ClassDefinition(table.Get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"A class and a class definition are needed.");
    // The same object gets a different message here than from ClearClass, so callers must not rely
    // on one shared text.
    EXPECT_EQ(store_->putref_ClassDefinition(notAClass.Get(), definition.Get()), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"The class cannot keep a class definition.");
}

TEST_F(PerClassStoreTest, CreationRefusesDefinitionsThatMakeNoClass) {
    struct Case {
        const char* name;
        ComPtr<IClassDefinition> definition;
        const char16_t* description;
    };

    // Each definition is complete apart from one defect, so each case reaches the check it is
    // meant for. The setters accept null for the class identifier and for the fields; the refusal
    // comes only at creation.
    ComPtr<IClassDefinition> unnamed = MakeDefinition(u"", CLSID_Row, ShapeType::kNull, {});
    ComPtr<IClassDefinition> noClassId = MakeDefinition(u"A", CLSID_Row, ShapeType::kNull, {});
    ASSERT_EQ(noClassId->putref_ClassID(nullptr), S_OK);
    // CLSID_Field is a valid class identifier, but what it names is a field and not a row.
    ComPtr<IClassDefinition> foreignClassId = MakeDefinition(u"B", CLSID_Field, ShapeType::kNull, {});
    ComPtr<IClassDefinition> rowsWithShape = MakeDefinition(u"C", CLSID_Row, ShapeType::kPoint, {});
    ComPtr<IClassDefinition> noFields = MakeDefinition(u"D", CLSID_Row, ShapeType::kNull, {});
    ASSERT_EQ(noFields->putref_Fields(nullptr), S_OK);
    const Case cases[] = {
        {"no name", unnamed, u"The class definition has no name."},
        {"no class identifier", noClassId, u"The class definition has no class identifier."},
        {"not a row class", foreignClassId,
         u"The class identifier of the class definition is not a row class of this host."},
        {"plain rows with a shape", rowsWithShape, u"A class of plain rows cannot have a shape field."},
        {"no fields", noFields, u"The class definition has no fields."},
        {"no definition", nullptr, u"No class definition given."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ComPtr<ITable> table;
        EXPECT_EQ(CreateClassFromDefinition(row.definition.Get(), workspace_.Get(), table.GetAddressOf()),
                  E_INVALIDARG);
        EXPECT_FALSE(table);
        EXPECT_EQ(TakeThreadError().description, row.description);
    }
    // A feature class without its "Shape" is refused by the workspace, and nothing is left behind.
    ComPtr<IClassDefinition> noShape = MakeDefinition(u"E", CLSID_Feature, ShapeType::kNull, {});
    ComPtr<ITable> table;
    EXPECT_EQ(CreateClassFromDefinition(noShape.Get(), workspace_.Get(), table.GetAddressOf()), E_INVALIDARG);
    // It starts as true, so a call that never writes its answer fails the check.
    VARIANT_BOOL exists = VARIANT_TRUE;
    ASSERT_EQ(QueryAs<IFeatureWorkspace>(workspace_.Get())
                  ->NameExists(DatasetType::kTable, HxCore::BString(u"E"), &exists),
              S_OK);
    EXPECT_EQ(exists, VARIANT_FALSE);
    // The definition is the one just refused with E_INVALIDARG. Getting E_POINTER now shows that
    // the out pointer is checked before the workspace is asked.
    EXPECT_EQ(CreateClassFromDefinition(noShape.Get(), workspace_.Get(), nullptr), E_POINTER);
}

TEST_F(PerClassStoreTest, WithoutAWorkspaceTheClassIsMadeInANewOne) {
    ComPtr<ITable> table;
    ASSERT_EQ(CreateClassFromDefinition(MakeDefinition(u"Alone", CLSID_Row, ShapeType::kNull, {}).Get(),
                                        nullptr, table.GetAddressOf()),
              S_OK);
    ComPtr<IRow> row;
    ASSERT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
    // Creating and storing a row must work although the test holds no workspace for the class.
    ASSERT_EQ(row->Store(), S_OK);
    ComPtr<IClassDefinition> kept;
    EXPECT_EQ(store_->get_ClassDefinition(table.Get(), kept.GetAddressOf()), S_OK);
    // Nobody keeps that workspace (it would keep the class in a cycle), so the class ends up in none.
    ComPtr<IWorkspace> workspace;
    // Having no workspace is a successful answer with a null pointer, so callers must test the
    // pointer and not only the result.
    ASSERT_EQ(table->get_Workspace(workspace.GetAddressOf()), S_OK);
    EXPECT_FALSE(workspace);
}

TEST_F(PerClassStoreTest, CreationFailuresLeaveNoClassBehind) {
    ComPtr<IClassDefinition> definition = testing::MakePointLocationDefinition();
    // A failing workspace call is returned as it failed.
    testing::FailAt("IFeatureWorkspace.CreateFeatureClass", 1, E_FAIL);
    ComPtr<ITable> table;
    EXPECT_EQ(CreateClassFromDefinition(definition.Get(), workspace_.Get(), table.GetAddressOf()), E_FAIL);
    EXPECT_FALSE(table);

    ASSERT_EQ(CreateClassFromDefinition(definition.Get(), workspace_.Get(), table.GetAddressOf()), S_OK);
    ASSERT_EQ(QueryAs<IDataset>(table.Get())->Delete(), S_OK);

    // Every refused allocation fails the creation with E_OUTOFMEMORY and leaves the workspace without the
    // class, so the next attempt under the same name succeeds.
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        HRESULT hr = S_OK;
        bool triggered = false;
        {
            // Only the creation runs inside this scope, since the checks below allocate too and
            // must not be starved. Triggered has to be read before the object goes.
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            hr =
                CreateClassFromDefinition(definition.Get(), workspace_.Get(), table.ReleaseAndGetAddressOf());
            triggered = failure.Triggered();
        }
        if (!triggered) {
            ASSERT_EQ(hr, S_OK);
            // The lower bound shows that the loop really went through a series of refusals before
            // it ended.
            EXPECT_GT(k, 10u);
            break;
        }
        if (SUCCEEDED(hr)) {
            // Only a check was starved (see the field collection); the class is whole.
            ComPtr<IFields> fields;
            ASSERT_EQ(table->get_Fields(fields.GetAddressOf()), S_OK);
            EXPECT_EQ(FieldNames(fields.Get()).size(), 11u);
        } else {
            EXPECT_EQ(hr, E_OUTOFMEMORY) << platform::text::ToUtf8(TakeThreadError().description);
            EXPECT_FALSE(table);
        }
        // A class that was made in spite of the refusal is deleted here. Otherwise the name check
        // below would find it and the next round could not reuse the name.
        if (table) {
            ASSERT_EQ(QueryAs<IDataset>(table.Get())->Delete(), S_OK);
        }
        VARIANT_BOOL exists = VARIANT_TRUE;
        ASSERT_EQ(QueryAs<IFeatureWorkspace>(workspace_.Get())
                      ->NameExists(DatasetType::kFeatureClass, HxCore::BString(u"Stops"), &exists),
                  S_OK);
        EXPECT_EQ(exists, VARIANT_FALSE);
    }
}

}  // namespace
}  // namespace host
