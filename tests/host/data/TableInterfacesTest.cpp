// The further interfaces of an in-memory table: the stored load mode, storage switches and table options,
// rows written at once, row readers by object id, the recorded references between classes, and the name
// parser of table names.

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/data/InMemoryTable.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/memory.h"
#include "platform/text/utf.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using testing::Create;
using testing::ExpectPlannedFailures;
using testing::OperationCall;

// A table of OID, Name (string), Cost (double) and Sequence (integer, not nullable), or of the given fields.
ComPtr<InMemoryTable> MakeTable(const char16_t* name,
                                std::vector<std::pair<const char16_t*, LONG>> definitions = {
                                    {u"OID", FieldType::kOID},
                                    {u"Name", FieldType::kString},
                                    {u"Cost", FieldType::kDouble},
                                    {u"Sequence", FieldType::kInteger}}) {
    // Fields take their index from their place in the list: by default OID is 0, Name 1, Cost 2
    // and Sequence 3. The tests use these numbers directly, so a reordered default list breaks
    // them. The checks are EXPECT and not ASSERT because ASSERT cannot be used in a function that
    // returns a value.
    ComPtr<IFields> fields = Create<IFields>(CLSID_Fields);
    for (const auto& [fieldName, type] : definitions) {
        ComPtr<IField> field = Create<IField>(CLSID_Field);
        EXPECT_EQ(field->put_Name(HxCore::BString(fieldName)), S_OK);
        EXPECT_EQ(field->put_Type(type), S_OK);
        // The field is picked by name alone, so a Sequence field in any other list becomes
        // non-nullable too. The refusal of an unset buffer in the WriteRow test rests on this.
        if (std::u16string_view(fieldName) == u"Sequence") {
            EXPECT_EQ(field->put_IsNullable(VARIANT_FALSE), S_OK);
        }
        EXPECT_EQ(fields->AddField(field.Get()), S_OK);
    }
    ComPtr<InMemoryTable> table;
    EXPECT_EQ(InMemoryTable::Create(name, fields.Get(), CLSID_Row, &table), S_OK);
    return table;
}

// Takes no reference of its own: the result is valid only while some ComPtr still holds the table.
ITable* AsTable(InMemoryTable* table) {
    return static_cast<ITable*>(table);
}

// Each test runs on its own fixture object and so on a new, empty Stops table. Object ids
// therefore start at 1 in each test, which the literal ids in the tests rely on.
class TableInterfacesTest : public testing::HostTest {
protected:
    // A buffer of the table with Name and Sequence set.
    ComPtr<IRowBuffer> Buffer(const char16_t* name, int32_t sequence) {
        // Indexes 1 and 3 are Name and Sequence of the default field list. Cost, index 2, is left
        // unset so that a test can read it back as null; Sequence has to be set, as a write with
        // it null is refused.
        ComPtr<IRowBuffer> buffer;
        EXPECT_EQ(AsTable(table_.Get())->CreateRowBuffer(buffer.GetAddressOf()), S_OK);
        EXPECT_EQ(buffer->put_Value(1, HxCore::Variant(name)), S_OK);
        EXPECT_EQ(buffer->put_Value(3, HxCore::Variant(sequence)), S_OK);
        return buffer;
    }

    LONG Write(const char16_t* name, int32_t sequence) {
        LONG oid = -1;
        // The temporary buffer and writer live until the end of the whole expression, so the raw
        // pointer from Get() stays valid during the call.
        EXPECT_EQ(QueryAs<IRowWriter>(AsTable(table_.Get()))->WriteRow(Buffer(name, sequence).Get(), &oid),
                  S_OK);
        return oid;
    }

    static std::u16string NameOf(IRow* row) {
        // A value that is not a string comes back as an empty string, so callers cannot tell a
        // null Name from an empty one. The text is copied out because the view points into the
        // local variant.
        HxCore::Variant value;
        EXPECT_EQ(row->get_Value(1, &value), S_OK);
        return value.vt == VT_BSTR ? std::u16string(platform::com::BstrView(value.bstrVal))
                                   : std::u16string();
    }

    ComPtr<InMemoryTable> table_ = MakeTable(u"Stops");
};

TEST_F(TableInterfacesTest, SwitchesAndOptionsAreStoredOnly) {
    ITable* table = AsTable(table_.Get());
    ComPtr<ILoadMode> loadMode = QueryAs<ILoadMode>(table);
    ComPtr<IStorageSwitches> switches = QueryAs<IStorageSwitches>(table);
    ComPtr<ITableOptions> options = QueryAs<ITableOptions>(table);
    // The class of the member pointer comes from the type of the first argument, so a getter of
    // another interface does not compile against the object passed.
    auto get = [](auto* object, HRESULT (std::remove_pointer_t<decltype(object)>::*getter)(VARIANT_BOOL*)) {
        // 7 is neither VARIANT_FALSE (0) nor VARIANT_TRUE (-1), so a getter that answers S_OK
        // without writing its result fails the comparison.
        VARIANT_BOOL value = 7;
        EXPECT_EQ((object->*getter)(&value), S_OK);
        return value;
    };
    // Defaults: everything off, so the route writer's flag asks for scratch storage.
    EXPECT_EQ(get(loadMode.Get(), &ILoadMode::get_LoadMode), VARIANT_FALSE);
    EXPECT_EQ(get(switches.Get(), &IStorageSwitches::get_KeepInMemory), VARIANT_FALSE);
    EXPECT_EQ(get(switches.Get(), &IStorageSwitches::get_WriteThrough), VARIANT_FALSE);
    // This flag is the opposite of KeepInMemory and does not follow WriteThrough: it is TRUE here,
    // FALSE once KeepInMemory is on, and TRUE again further down when KeepInMemory is off while
    // WriteThrough is still on.
    EXPECT_EQ(get(switches.Get(), &IStorageSwitches::get_UseScratch), VARIANT_TRUE);
    EXPECT_FALSE(table_->BulkLoad());
    EXPECT_EQ(table_->SecondOption(), 0);

    ASSERT_EQ(loadMode->put_LoadMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(switches->put_WriteThrough(VARIANT_TRUE), S_OK);
    ASSERT_EQ(options->put_BulkLoad(VARIANT_TRUE), S_OK);
    // Two puts in a row show that the last value wins, and that a negative number is stored as
    // given.
    ASSERT_EQ(options->put_SecondOption(0), S_OK);
    ASSERT_EQ(options->put_SecondOption(-3), S_OK);
    // Any non-zero VARIANT_BOOL is TRUE.
    ASSERT_EQ(switches->put_KeepInMemory(1), S_OK);
    EXPECT_EQ(get(loadMode.Get(), &ILoadMode::get_LoadMode), VARIANT_TRUE);
    // The 1 passed in is read back as VARIANT_TRUE, which is -1: the switch stores a truth value
    // and not the number it was given.
    EXPECT_EQ(get(switches.Get(), &IStorageSwitches::get_KeepInMemory), VARIANT_TRUE);
    EXPECT_EQ(get(switches.Get(), &IStorageSwitches::get_WriteThrough), VARIANT_TRUE);
    EXPECT_EQ(get(switches.Get(), &IStorageSwitches::get_UseScratch), VARIANT_FALSE);
    EXPECT_TRUE(table_->BulkLoad());
    EXPECT_EQ(table_->SecondOption(), -3);

    // Nothing else changes: rows are written and read as before.
    EXPECT_EQ(Write(u"a", 1), 1);
    LONG count = 0;
    ASSERT_EQ(table->RowCount(nullptr, &count), S_OK);
    EXPECT_EQ(count, 1);

    // A guard that switched the load mode on restores it.
    ASSERT_EQ(loadMode->put_LoadMode(VARIANT_FALSE), S_OK);
    EXPECT_FALSE(table_->LoadMode());
    ASSERT_EQ(switches->put_KeepInMemory(VARIANT_FALSE), S_OK);
    EXPECT_EQ(get(switches.Get(), &IStorageSwitches::get_UseScratch), VARIANT_TRUE);

    // A null result pointer is an E_POINTER failure, not a call that is quietly skipped, and it
    // leaves its text in the thread's error.
    EXPECT_EQ(loadMode->get_LoadMode(nullptr), E_POINTER);
    EXPECT_EQ(switches->get_UseScratch(nullptr), E_POINTER);
    EXPECT_EQ(TakeThreadError().description, u"Null pointer.");
}

TEST_F(TableInterfacesTest, WriteRowInsertsAtOnceAndAnswersTheObjectId) {
    EXPECT_EQ(Write(u"a", 1), 1);
    EXPECT_EQ(Write(u"b", 2), 2);
    // Writes and insert cursors share one object-id counter.
    ComPtr<ICursor> cursor;
    ASSERT_EQ(AsTable(table_.Get())->Insert(VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
    HxCore::Variant oid;
    ASSERT_EQ(cursor->InsertRow(Buffer(u"c", 3).Get(), &oid), S_OK);
    // The cursor delivers the id in a variant, WriteRow in a LONG. The sequence 1, 2 from writes,
    // 3 from the cursor, 4 from a write shows that neither path keeps its own numbering.
    EXPECT_EQ(oid.lVal, 3);
    EXPECT_EQ(Write(u"d", 4), 4);

    ComPtr<IRow> row;
    ASSERT_EQ(AsTable(table_.Get())->GetRow(2, row.GetAddressOf()), S_OK);
    EXPECT_EQ(NameOf(row.Get()), u"b");
    HxCore::Variant cost;
    ASSERT_EQ(row->get_Value(2, &cost), S_OK);
    // Buffer never sets Cost, so a nullable field left unset is stored as null instead of being
    // refused or turned into 0.
    EXPECT_EQ(cost.vt, VT_NULL);

    // A buffer of fewer fields is refused and takes no object id.
    ComPtr<InMemoryTable> narrow =
        MakeTable(u"Narrow", {{u"OID", FieldType::kOID}, {u"Name", FieldType::kString}});
    ComPtr<IRowBuffer> small;
    // This buffer has 2 fields against the 4 of the table written to, so the field count alone is
    // reason to refuse it.
    ASSERT_EQ(AsTable(narrow.Get())->CreateRowBuffer(small.GetAddressOf()), S_OK);
    ComPtr<IRowWriter> writer = QueryAs<IRowWriter>(AsTable(table_.Get()));
    LONG written = -1;
    EXPECT_EQ(writer->WriteRow(small.Get(), &written), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"The buffer has fewer fields than the table.");
    // The id was -1 before the call, so the 0 proves that a refused write resets its result.
    EXPECT_EQ(written, 0);
    // So is a buffer whose non-nullable field is null.
    ComPtr<IRowBuffer> unset;
    // The buffer comes from the right table, so its field count fits, and the null Sequence is
    // what remains to be refused.
    ASSERT_EQ(AsTable(table_.Get())->CreateRowBuffer(unset.GetAddressOf()), S_OK);
    EXPECT_EQ(writer->WriteRow(unset.Get(), &written), E_INVALIDARG);
    // Rows a to d took ids 1 to 4. Getting 5 here shows that neither of the two refused writes
    // used up a number.
    EXPECT_EQ(Write(u"e", 5), 5);

    EXPECT_EQ(writer->WriteRow(nullptr, &written), E_POINTER);
    // The same buffer gave E_INVALIDARG above. E_POINTER here means the result pointer is checked
    // before the contents of the buffer.
    EXPECT_EQ(writer->WriteRow(unset.Get(), nullptr), E_POINTER);
}

TEST_F(TableInterfacesTest, WriteRowSurvivesEveryAllocationFailure) {
    // The writer and the buffer are made before any failure is set up, so only allocations made
    // inside WriteRow are counted.
    ComPtr<IRowWriter> writer = QueryAs<IRowWriter>(AsTable(table_.Get()));
    ComPtr<IRowBuffer> buffer = Buffer(u"a", 1);
    // Pass k makes the k-th allocation fail. If a write needed 3 allocations, passes 1 to 3 would
    // fail and pass 4 would run through untouched, which ends the loop.
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        LONG oid = -1;
        HRESULT hr = S_OK;
        bool triggered = false;
        {
            // The inner block ends the failure before the checks, which need memory of their own.
            // Triggered() has to be read inside it, while the guard still exists.
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            hr = writer->WriteRow(buffer.Get(), &oid);
            triggered = failure.Triggered();
        }
        LONG count = -1;
        ASSERT_EQ(AsTable(table_.Get())->RowCount(nullptr, &count), S_OK);
        if (!triggered) {
            ASSERT_EQ(hr, S_OK);
            // All passes share one table, so a count of exactly 1 also shows that none of the
            // failed passes left a row behind.
            EXPECT_EQ(count, 1);
            ComPtr<IRow> row;
            // The row is looked up by the id returned and not by a literal 1, so the test does not
            // depend on whether failed writes use up ids.
            ASSERT_EQ(AsTable(table_.Get())->GetRow(oid, row.GetAddressOf()), S_OK);
            EXPECT_EQ(NameOf(row.Get()), u"a");
            break;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        EXPECT_EQ(oid, 0);
        EXPECT_EQ(count, 0) << "a failed write leaves no row";
        // Without a bound, a call that failed on every pass would loop forever; ASSERT leaves the
        // test at k = 100.
        ASSERT_LT(k, 100u);
    }
}

TEST_F(TableInterfacesTest, RowReaderListsAreValidatedAndEveryFieldIsDelivered) {
    ComPtr<IRowReaderFactory> factory = QueryAs<IRowReaderFactory>(AsTable(table_.Get()));

    struct Case {
        const char16_t* fields;
        HRESULT expected;
    };

    // clang-format off
    const Case cases[] = {
        {u"*", S_OK},
        {u"", S_OK},
        {u"Name", S_OK},
        {u"Cost,OID,Sequence", S_OK},
        {u" name , COST ", S_OK},  // blanks trimmed, case ignored
        {u"Missing", E_INVALIDARG},
        {u"Name,Missing", E_INVALIDARG},
        {u"Name,,Cost", E_INVALIDARG},  // an empty name is no field
        {u"Name,", E_INVALIDARG},
    };
    // clang-format on
    for (const Case& row : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(row.fields));
        ComPtr<IRowReader> reader;
        // The field list is checked when the reader is made, not at the first read, so a bad name
        // never yields a reader.
        EXPECT_EQ(factory->CreateRowReader(HxCore::BString(row.fields), reader.GetAddressOf()), row.expected);
        // The result pointer must agree with the code: set on success, null on failure.
        EXPECT_EQ(static_cast<bool>(reader), SUCCEEDED(row.expected));
        if (FAILED(row.expected)) {
            EXPECT_EQ(TakeThreadError().description,
                      u"The field list names a field the table does not have.");
        }
    }
    EXPECT_EQ(factory->CreateRowReader(HxCore::BString(u"*"), nullptr), E_POINTER);

    Write(u"a", 1);
    Write(u"b", 2);
    ComPtr<IRowReader> reader;
    // The list is checked but does not narrow the rows: only Sequence is asked for, yet Name and
    // the object id can be read below.
    ASSERT_EQ(factory->CreateRowReader(HxCore::BString(u"Sequence"), reader.GetAddressOf()), S_OK);
    ComPtr<IRow> row;
    ASSERT_EQ(reader->GetRow(2, row.GetAddressOf()), S_OK);
    EXPECT_EQ(NameOf(row.Get()), u"b") << "a field not in the list is delivered too";
    LONG oid = 0;
    ASSERT_EQ(row->get_OID(&oid), S_OK);
    EXPECT_EQ(oid, 2);
}

TEST_F(TableInterfacesTest, RowReaderReadsTheTableAsItIsAtEachCall) {
    ComPtr<IRowReader> reader;
    // The reader is made while the table is still empty. That it finds the rows written afterwards
    // shows it holds no copy of the rows from its creation.
    ASSERT_EQ(QueryAs<IRowReaderFactory>(AsTable(table_.Get()))
                  ->CreateRowReader(HxCore::BString(u"*"), reader.GetAddressOf()),
              S_OK);
    Write(u"a", 1);
    Write(u"b", 2);
    ComPtr<IRow> first;
    ComPtr<IRow> again;
    ASSERT_EQ(reader->GetRow(1, first.GetAddressOf()), S_OK);
    ASSERT_EQ(reader->GetRow(1, again.GetAddressOf()), S_OK);
    EXPECT_NE(first.Get(), again.Get()) << "each call gives its own row object";

    // Missing ids (never written, deleted, or not positive) answer S_FALSE with null, not a failure.
    ComPtr<IRow> deleted;
    // Row 2 is deleted through a row object obtained from the table, not from the reader, and the
    // reader must still see the change.
    ASSERT_EQ(AsTable(table_.Get())->GetRow(2, deleted.GetAddressOf()), S_OK);
    ASSERT_EQ(deleted->Delete(), S_OK);
    for (const LONG oid : {2, 3, 0, -1}) {
        SCOPED_TRACE(oid);
        ComPtr<IRow> row;
        // S_FALSE counts as success for SUCCEEDED(), so a caller has to test the row pointer or
        // compare with S_OK before using the row.
        EXPECT_EQ(reader->GetRow(oid, row.GetAddressOf()), S_FALSE);
        EXPECT_FALSE(row);
    }
    EXPECT_EQ(reader->GetRow(1, nullptr), E_POINTER);

    // The reader keeps its table alive.
    table_.Reset();
    ComPtr<IRow> row;
    // From the reset on table_ is empty, so Buffer and Write, which go through it, can no longer
    // be used in this test.
    ASSERT_EQ(reader->GetRow(1, row.GetAddressOf()), S_OK);
    EXPECT_EQ(NameOf(row.Get()), u"a");
}

TEST_F(TableInterfacesTest, ReferencesAreRecordedOnBothClassesAndDropped) {
    ComPtr<InMemoryTable> routes =
        MakeTable(u"Routes", {{u"OID", FieldType::kOID}, {u"Name", FieldType::kString}});
    ComPtr<InMemoryTable> orders = MakeTable(u"Orders", {{u"OID", FieldType::kOID},
                                                         {u"RouteName", FieldType::kString},
                                                         {u"Specialties", FieldType::kString}});
    ITable* parent = AsTable(routes.Get());
    ITable* child = AsTable(orders.Get());
    // The registration of one reference on its parent and then on its child.
    for (InMemoryTable* table : {routes.Get(), orders.Get()}) {
        // Registering on one table does not record anything on the other, so the same reference is
        // registered twice, once through each class.
        ComPtr<ITableReferences> references = QueryAs<ITableReferences>(AsTable(table));
        ASSERT_EQ(references->RegisterReference(parent, HxCore::BString(u"Name"), child,
                                                HxCore::BString(u"RouteName"), ReferenceKind::kComposite),
                  S_OK);
    }
    // The field is called Name but given as "name": the lookup ignores case, while the record
    // further down keeps the spelling of the caller.
    ASSERT_EQ(
        QueryAs<ITableReferences>(child)->RegisterReference(
            parent, HxCore::BString(u"name"), child, HxCore::BString(u"Specialties"), ReferenceKind::kSimple),
        S_OK);
    LONG count = 0;
    ASSERT_EQ(QueryAs<ITableReferences>(child)->get_ReferenceCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    // Orders holds two references by now and Routes only one, as the simple reference was
    // registered through the child alone.
    ASSERT_EQ(routes->References().size(), 1u);
    // Records keep the order of registration: index 0 is the composite reference, index 1 the
    // simple one.
    const InMemoryTable::TableReference& recorded = orders->References()[1];
    EXPECT_EQ(View(recorded.parentClass), u"Routes");
    EXPECT_EQ(View(recorded.parentField), u"name");
    EXPECT_EQ(View(recorded.childClass), u"Orders");
    EXPECT_EQ(View(recorded.childField), u"Specialties");
    EXPECT_EQ(recorded.kind, ReferenceKind::kSimple);
    EXPECT_EQ(orders->References()[0].kind, ReferenceKind::kComposite);

    // A class referring to itself keeps no reference to itself (the sanitizer build sees a leak otherwise).
    ASSERT_EQ(QueryAs<ITableReferences>(parent)->RegisterReference(
                  parent, HxCore::BString(u"Name"), parent, HxCore::BString(u"Name"), ReferenceKind::kSimple),
              S_OK);

    ASSERT_EQ(QueryAs<ITableReferences>(child)->DropAllReferences(), S_OK);
    ASSERT_EQ(QueryAs<ITableReferences>(child)->get_ReferenceCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    // The two left on Routes are the composite reference and the one to itself. A reference to
    // itself is thus recorded once, although the table is both parent and child.
    EXPECT_EQ(routes->References().size(), 2u) << "dropping is per class";
}

TEST_F(TableInterfacesTest, BadReferencesAreRefusedAndNotRecorded) {
    ComPtr<InMemoryTable> routes =
        MakeTable(u"Routes", {{u"OID", FieldType::kOID}, {u"Name", FieldType::kString}});
    ComPtr<InMemoryTable> orders =
        MakeTable(u"Orders", {{u"OID", FieldType::kOID}, {u"RouteName", FieldType::kString}});
    ITable* parent = AsTable(routes.Get());
    ITable* child = AsTable(orders.Get());
    // This table has a Name field too, so the last case passes the field check and fails only
    // because Orders, on which the call is made, is neither of the two tables.
    ITable* stranger = AsTable(table_.Get());
    ComPtr<ITableReferences> references = QueryAs<ITableReferences>(child);

    // Each case breaks a single rule and keeps its other arguments valid, so the error text points
    // to the check under test. Keep to this when adding cases, since otherwise the order of the
    // checks decides the result.
    struct Case {
        const char* name;
        ITable* parent;
        const char16_t* parentField;
        ITable* child;
        const char16_t* childField;
        LONG kind;
        HRESULT expected;
        const char16_t* error;
    };

    // clang-format off
    const Case cases[] = {
        {"kind 1", parent, u"Name", child, u"RouteName", 1, E_INVALIDARG, u"The reference kind is unknown."},
        {"kind 4", parent, u"Name", child, u"RouteName", 4, E_INVALIDARG, u"The reference kind is unknown."},
        {"no parent", nullptr, u"Name", child, u"RouteName", 2, E_POINTER, u"Null pointer."},
        {"no child", parent, u"Name", nullptr, u"RouteName", 2, E_POINTER, u"Null pointer."},
        {"parent field missing", parent, u"RouteName", child, u"RouteName", 2, E_INVALIDARG,
         u"A field of the reference is not in its class."},
        {"child field missing", parent, u"Name", child, u"Name", 2, E_INVALIDARG,
         u"A field of the reference is not in its class."},
        {"empty field", parent, u"", child, u"RouteName", 2, E_INVALIDARG,
         u"A field of the reference is not in its class."},
        {"not this class", parent, u"Name", stranger, u"Name", 2, E_INVALIDARG,
         u"The table is neither the parent nor the child."},
    };
    // clang-format on
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(references->RegisterReference(row.parent, HxCore::BString(row.parentField), row.child,
                                                HxCore::BString(row.childField), row.kind),
                  row.expected);
        EXPECT_EQ(TakeThreadError().description, row.error);
    }
    // Checked once after the loop: a single refused reference that was recorded anyway would show
    // here.
    EXPECT_TRUE(orders->References().empty());
    EXPECT_EQ(references->get_ReferenceCount(nullptr), E_POINTER);
}

TEST_F(TableInterfacesTest, NameParserTreatsNamesAsUnqualified) {
    ComPtr<INameParser> parser = Create<INameParser>(CLSID_NameParser);
    ASSERT_TRUE(parser);
    // clang-format off
    const char16_t* const names[] = {u"Streets", u"ND_3_Streets_SAI", u"db.owner.Streets", u" spaced "};
    // clang-format on
    for (const char16_t* name : names) {
        SCOPED_TRACE(platform::text::ToUtf8(name));
        HxCore::BString q1;
        HxCore::BString q2;
        HxCore::BString table;
        // Dots and blanks have no meaning to the parser: "db.owner.Streets" comes back whole as
        // the table part, and " spaced " keeps its blanks.
        ASSERT_EQ(parser->Split(HxCore::BString(name), &q1, &q2, &table), S_OK);
        EXPECT_EQ(q1.View(), u"");
        EXPECT_EQ(q2.View(), u"");
        EXPECT_EQ(table.View(), name) << "an in-memory name is all table part";
        HxCore::BString qualified;
        // Putting the three parts together again must give the name that was split, so callers can
        // split and qualify without changing it.
        ASSERT_EQ(parser->Qualify(q1.Get(), q2.Get(), table.Get(), &qualified), S_OK);
        EXPECT_EQ(qualified.View(), name);
    }
    // Qualifiers given from elsewhere are not part of an in-memory name.
    HxCore::BString qualified;
    ASSERT_EQ(
        parser->Qualify(HxCore::BString(u"db"), HxCore::BString(u"owner"), HxCore::BString(u"T"), &qualified),
        S_OK);
    EXPECT_EQ(qualified.View(), u"T");

    HxCore::BString q1;
    HxCore::BString q2;
    HxCore::BString table;
    EXPECT_EQ(parser->Split(HxCore::BString(u""), &q1, &q2, &table), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"A table name cannot be empty.");
    EXPECT_EQ(table.Get(), nullptr);
    // A null table name counts as bad input and gives E_INVALIDARG, whereas a null result pointer,
    // as in the next two calls, gives E_POINTER.
    EXPECT_EQ(parser->Qualify(nullptr, nullptr, nullptr, &qualified), E_INVALIDARG);
    // One missing result pointer out of three is enough for the whole call to be refused.
    EXPECT_EQ(parser->Split(HxCore::BString(u"T"), &q1, nullptr, &table), E_POINTER);
    EXPECT_EQ(parser->Qualify(nullptr, nullptr, HxCore::BString(u"T"), nullptr), E_POINTER);

    // Split has been called several times by now, yet the 1 hits the very next call: calls are
    // counted from the moment the failure is planned. Each operation is planned under its own
    // name.
    host::testing::FailAt("INameParser.Split", 1, E_UNEXPECTED);
    EXPECT_EQ(parser->Split(HxCore::BString(u"T"), &q1, &q2, &table), E_UNEXPECTED);
    host::testing::FailAt("INameParser.Qualify", 1, E_UNEXPECTED);
    EXPECT_EQ(parser->Qualify(nullptr, nullptr, HxCore::BString(u"T"), &qualified), E_UNEXPECTED);
}

TEST_F(TableInterfacesTest, NameParserSplitSurvivesEveryAllocationFailure) {
    ComPtr<INameParser> parser = Create<INameParser>(CLSID_NameParser);
    // The input string is built once, outside the failure scope, so that its own allocation is not
    // among those made to fail.
    const HxCore::BString name(u"Streets");
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        // The strings are new in each pass, so the null checks below see what this call wrote and
        // not a leftover of the pass before.
        HxCore::BString q1;
        HxCore::BString q2;
        HxCore::BString table;
        HRESULT hr = S_OK;
        bool triggered = false;
        {
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            hr = parser->Split(name.Get(), &q1, &q2, &table);
            triggered = failure.Triggered();
        }
        if (!triggered) {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(table.View(), u"Streets");
            break;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        // All three results must be null, whichever allocation failed: a caller never gets some of
        // the parts without the others.
        EXPECT_EQ(q1.Get(), nullptr);
        EXPECT_EQ(q2.Get(), nullptr);
        EXPECT_EQ(table.Get(), nullptr);
        ASSERT_LT(k, 20u);
    }
}

TEST_F(TableInterfacesTest, FailAtReachesEveryMethod) {
    ITable* table = AsTable(table_.Get());
    ComPtr<ILoadMode> loadMode = QueryAs<ILoadMode>(table);
    ComPtr<IStorageSwitches> switches = QueryAs<IStorageSwitches>(table);
    ComPtr<ITableOptions> options = QueryAs<ITableOptions>(table);
    ComPtr<IRowWriter> writer = QueryAs<IRowWriter>(table);
    ComPtr<IRowReaderFactory> factory = QueryAs<IRowReaderFactory>(table);
    ComPtr<ITableReferences> references = QueryAs<ITableReferences>(table);
    ComPtr<IRowReader> reader;
    // The reader is made before any failure is planned, because the IRowReader.GetRow case needs a
    // working one.
    ASSERT_EQ(factory->CreateRowReader(HxCore::BString(u"*"), reader.GetAddressOf()), S_OK);
    ComPtr<IRowBuffer> buffer = Buffer(u"a", 1);
    // The lambdas below capture these variables by reference and use them as shared result slots,
    // so they must be declared before the table of cases and outlive it.
    VARIANT_BOOL flag = VARIANT_FALSE;
    LONG value = 0;
    ComPtr<IRow> row;
    ComPtr<IRowReader> another;

    // Each name must be exactly the one the method is known by to the planned failures, and its
    // lambda must call that same method. A new method on these interfaces needs an entry here to
    // be covered.
    const OperationCall cases[] = {
        {"ILoadMode.get_LoadMode",
         [&] {
             return loadMode->get_LoadMode(&flag);
         }},
        {"ILoadMode.put_LoadMode",
         [&] {
             return loadMode->put_LoadMode(VARIANT_TRUE);
         }},
        {"IStorageSwitches.put_KeepInMemory",
         [&] {
             return switches->put_KeepInMemory(VARIANT_TRUE);
         }},
        {"IStorageSwitches.get_KeepInMemory",
         [&] {
             return switches->get_KeepInMemory(&flag);
         }},
        {"IStorageSwitches.put_WriteThrough",
         [&] {
             return switches->put_WriteThrough(VARIANT_TRUE);
         }},
        {"IStorageSwitches.get_WriteThrough",
         [&] {
             return switches->get_WriteThrough(&flag);
         }},
        {"IStorageSwitches.get_UseScratch",
         [&] {
             return switches->get_UseScratch(&flag);
         }},
        {"ITableOptions.put_BulkLoad",
         [&] {
             return options->put_BulkLoad(VARIANT_TRUE);
         }},
        {"ITableOptions.put_SecondOption",
         [&] {
             return options->put_SecondOption(1);
         }},
        {"IRowWriter.WriteRow",
         [&] {
             return writer->WriteRow(buffer.Get(), &value);
         }},
        {"IRowReaderFactory.CreateRowReader",
         [&] {
             // The slot is released before it is filled again, so running the lambda more than
             // once does not leak a reader.
             return factory->CreateRowReader(HxCore::BString(u"*"), another.ReleaseAndGetAddressOf());
         }},
        {"IRowReader.GetRow",
         [&] {
             return reader->GetRow(1, row.ReleaseAndGetAddressOf());
         }},
        {"ITableReferences.RegisterReference",
         [&] {
             return references->RegisterReference(table, HxCore::BString(u"Name"), table,
                                                  HxCore::BString(u"Name"), ReferenceKind::kSimple);
         }},
        {"ITableReferences.DropAllReferences",
         [&] {
             return references->DropAllReferences();
         }},
        {"ITableReferences.get_ReferenceCount",
         [&] {
             return references->get_ReferenceCount(&value);
         }},
    };
    ExpectPlannedFailures(cases);
    // No planned failure changed anything.
    LONG count = -1;
    ASSERT_EQ(table->RowCount(nullptr, &count), S_OK);
    EXPECT_EQ(count, 0);
    // The cases tried to switch the load mode on, write a row and register a reference. Finding
    // none of these shows that the methods fail before they touch the table.
    EXPECT_FALSE(table_->LoadMode());
    EXPECT_TRUE(table_->References().empty());
}

}  // namespace
}  // namespace host
