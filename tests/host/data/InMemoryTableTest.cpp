// In-memory tables through their COM interfaces: schema from fields, inserts through buffered and direct
// cursors, reads by id, in object-id order and through filters, updates and deletes through update cursors,
// and the errors of bad input.

#include "host/data/InMemoryTable.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/HostObject.h"
#include "host/core/testing.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::TakeThreadError;
using platform::testing::ThreadError;
using testing::Create;
using testing::MakeField;
using testing::MakeFields;

// A geometry that only knows how to copy itself, so tests can see whether the host kept or copied it.
class StubGeometry final : public HostObject<StubGeometry, IGeometry, IClone> {
public:
    HRESULT get_GeometryType(LONG* type) noexcept override {
        *type = ShapeType::kPoint;
        return S_OK;
    }

    HRESULT get_IsEmpty(VARIANT_BOOL* empty) noexcept override {
        *empty = VARIANT_FALSE;
        return S_OK;
    }

    HRESULT SetEmpty() noexcept override { return S_OK; }

    HRESULT putref_SpatialReference(ISpatialReference*) noexcept override { return S_OK; }

    HRESULT get_SpatialReference(ISpatialReference** reference) noexcept override {
        *reference = nullptr;
        return S_OK;
    }

    // Clears the out pointer before it reports E_NOTIMPL, so a caller's smart pointer never holds
    // a stale value after the failure.
    HRESULT get_Envelope(IEnvelope** envelope) noexcept override {
        *envelope = nullptr;
        return E_NOTIMPL;
    }

    HRESULT Project(ISpatialReference*) noexcept override { return E_NOTIMPL; }

    // Makes a new object one generation above this one and hands it out with its reference. Detach
    // passes that reference to the caller, who must release it; without it, the local pointer
    // would drop the copy on return.
    HRESULT Clone(IClone** clone) noexcept override {
        ComPtr<StubGeometry> copy = Make();
        copy->generation = generation + 1;
        *clone = static_cast<IClone*>(copy.Detach());
        return S_OK;
    }

    HRESULT Assign(IClone*) noexcept override { return E_NOTIMPL; }

    HRESULT IsEqual(IClone*, VARIANT_BOOL*) noexcept override { return E_NOTIMPL; }

    HRESULT IsIdentical(IClone*, VARIANT_BOOL*) noexcept override { return E_NOTIMPL; }

    // Number of clone steps from an object made directly: 0 for the original, 1 for its clone, 2
    // for a clone of that clone.
    int generation = 0;
};

// A table "Stops" of ObjectID, Name (string), Cost (double, default 1.5) and Sequence (integer, not
// nullable).
class InMemoryTableTest : public testing::HostTest {
protected:
    // Uses EXPECT throughout because the ASSERT macros return from the enclosing function with a
    // value, which a constructor does not allow. The order of the fields matters: the tests
    // address them by position, with ObjectID at 0, Name at 1, Cost at 2 and Sequence at 3.
    InMemoryTableTest() {
        fields_ = MakeFields({{u"ObjectID", FieldType::kOID}, {u"Name", FieldType::kString}});
        ComPtr<IField> cost = MakeField(u"Cost", FieldType::kDouble);
        // The default must be in place before the table is created below, since the table works on
        // its own copy of the fields from then on.
        EXPECT_EQ(cost->put_DefaultValue(HxCore::Variant(1.5)), S_OK);
        EXPECT_EQ(fields_->AddField(cost.Get()), S_OK);
        EXPECT_EQ(fields_->AddField(
                      MakeField({.name = u"Sequence", .type = FieldType::kInteger, .nullable = false}).Get()),
                  S_OK);
        // The concrete pointer lives only for this constructor. The reference that QueryInterface
        // adds for table_ is what keeps the table alive afterwards.
        ComPtr<InMemoryTable> table;
        EXPECT_EQ(InMemoryTable::Create(u"Stops", fields_.Get(), CLSID_Row, &table), S_OK);
        EXPECT_EQ(
            table->QueryInterface(ITable::kIid, reinterpret_cast<void**>(table_.ReleaseAndGetAddressOf())),
            S_OK);
    }

    // Inserts (name, sequence) rows through an insert cursor; returns the object ids it gave.
    std::vector<LONG> InsertRows(const std::vector<std::pair<const char16_t*, int32_t>>& rows,
                                 bool buffered) {
        // One cursor and one row buffer serve all the rows. The buffer keeps its values between
        // inserts, so each round sets both Name and Sequence again, while Cost is left alone and
        // takes its default of 1.5.
        ComPtr<ICursor> cursor;
        EXPECT_EQ(table_->Insert(buffered ? VARIANT_TRUE : VARIANT_FALSE, cursor.ReleaseAndGetAddressOf()),
                  S_OK);
        ComPtr<IRowBuffer> buffer;
        EXPECT_EQ(table_->CreateRowBuffer(buffer.ReleaseAndGetAddressOf()), S_OK);
        std::vector<LONG> oids;
        for (const auto& [name, sequence] : rows) {
            // A null pointer asks for a null Name. It has to be tested first, because a string
            // view cannot be built from a null pointer.
            EXPECT_EQ(buffer->put_Value(
                          1, name ? HxCore::Variant(std::u16string_view(name)) : HxCore::Variant::Null()),
                      S_OK);
            EXPECT_EQ(buffer->put_Value(3, HxCore::Variant(sequence)), S_OK);
            // Declared inside the loop so that each insert gets an empty variant to write to;
            // out-parameters are not cleared by the callee.
            HxCore::Variant oid;
            EXPECT_EQ(cursor->InsertRow(buffer.Get(), &oid), S_OK);
            EXPECT_EQ(oid.vt, VT_I4);
            oids.push_back(oid.lVal);
        }
        // Flushes explicitly even though releasing the cursor would also write the rows: a release
        // returns no status, so a failed write would pass unnoticed. It also makes the rows
        // visible before the helper returns, whichever kind of cursor was asked for.
        EXPECT_EQ(cursor->Flush(), S_OK);
        return oids;
    }

    // Without a clause the filter stays null and the whole table is counted. With sequences 30,
    // 10, 20 and 40, the clause "Sequence IN (10, 40)" gives 2.
    LONG Count(const char16_t* where = nullptr) {
        ComPtr<IQueryFilter> filter;
        if (where) {
            filter = Create<IQueryFilter>(CLSID_QueryFilter);
            EXPECT_EQ(filter->put_WhereClause(HxCore::BString(where)), S_OK);
        }
        // Starts at -1 so that a call that leaves the count untouched cannot be mistaken for an
        // empty table.
        LONG count = -1;
        EXPECT_EQ(table_->RowCount(filter.Get(), &count), S_OK);
        return count;
    }

    // The (object id, Sequence) pairs a cursor delivers, to its end.
    static std::vector<std::pair<LONG, LONG>> Drain(ICursor* cursor) {
        // Copies the id and Sequence out of each row before the next read, so the result holds for
        // recycling cursors too, whose single row object is overwritten by every step.
        std::vector<std::pair<LONG, LONG>> seen;
        while (true) {
            ComPtr<IRow> row;
            const HRESULT hr = cursor->NextRow(row.ReleaseAndGetAddressOf());
            // Anything but S_OK ends the loop, so a failing cursor cannot make it run forever.
            // Only S_FALSE with no row counts as a proper end; a failure code is reported by the
            // expectation.
            if (hr != S_OK) {
                EXPECT_EQ(hr, S_FALSE);
                EXPECT_FALSE(row);
                break;
            }
            LONG oid = 0;
            EXPECT_EQ(row->get_OID(&oid), S_OK);
            HxCore::Variant sequence;
            EXPECT_EQ(row->get_Value(3, &sequence), S_OK);
            seen.emplace_back(oid, sequence.ToLong());
        }
        return seen;
    }

    std::vector<std::pair<LONG, LONG>> SearchAll(const char16_t* where, const char16_t* subFields = nullptr) {
        // Passes a filter even for an empty clause, which selects every row, and uses a
        // non-recycling cursor. The sub-fields are left unset unless the caller gives some.
        ComPtr<IQueryFilter> filter = Create<IQueryFilter>(CLSID_QueryFilter);
        EXPECT_EQ(filter->put_WhereClause(HxCore::BString(where)), S_OK);
        if (subFields) {
            EXPECT_EQ(filter->put_SubFields(HxCore::BString(subFields)), S_OK);
        }
        ComPtr<ICursor> cursor;
        EXPECT_EQ(table_->Search(filter.Get(), VARIANT_FALSE, cursor.ReleaseAndGetAddressOf()), S_OK);
        // A search that gave no cursor has already been reported above; the empty list keeps the
        // helper from dereferencing null.
        return cursor ? Drain(cursor.Get()) : std::vector<std::pair<LONG, LONG>>{};
    }

    // The caller's collection, not the table's. Tests add fields to it after the table exists to
    // show that the two are separate.
    ComPtr<IFields> fields_;
    // The table that the helpers above work on. A test that makes its own table can store it here
    // to use InsertRows and Count with it.
    ComPtr<ITable> table_;
};

TEST_F(InMemoryTableTest, TakesItsSchemaFromTheFields) {
    LONG count = 0;
    ComPtr<IFields> fields;
    ASSERT_EQ(table_->get_Fields(fields.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(fields->get_FieldCount(&count), S_OK);
    EXPECT_EQ(count, 4);
    // Starts at -2, since -1 is the answer for a field that does not exist. A missing name is not
    // an error: FindField returns S_OK and reports it through the index.
    LONG index = -2;
    EXPECT_EQ(table_->FindField(HxCore::BString(u"cost"), &index), S_OK);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(table_->FindField(HxCore::BString(u"Missing"), &index), S_OK);
    EXPECT_EQ(index, -1);
    HxCore::BString name;
    EXPECT_EQ(table_->get_OIDFieldName(&name), S_OK);
    EXPECT_EQ(name.View(), u"ObjectID");
    EXPECT_EQ(table_->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"Stops");
    // Without a geometry field the shape type is kNull, and the object does not offer the feature
    // class interface at all.
    LONG shapeType = -1;
    EXPECT_EQ(table_->get_ShapeType(&shapeType), S_OK);
    EXPECT_EQ(shapeType, ShapeType::kNull);
    ComPtr<IFeatureClass> featureClass;
    EXPECT_EQ(table_->QueryInterface(IFeatureClass::kIid,
                                     reinterpret_cast<void**>(featureClass.ReleaseAndGetAddressOf())),
              E_NOINTERFACE);

    // The table copied the collection: a field added to the caller's collection does not reach it.
    EXPECT_EQ(fields_->AddField(MakeField(u"Later", FieldType::kDouble).Get()), S_OK);
    EXPECT_EQ(table_->FindField(HxCore::BString(u"Later"), &index), S_OK);
    EXPECT_EQ(index, -1);
}

TEST_F(InMemoryTableTest, FindsFieldsIgnoringCaseInAndBeyondAscii) {
    // The names mix plain ASCII, an underscore and letters beyond ASCII, so that the lookup's case
    // folding can be told apart from looser matching.
    ComPtr<IFields> fields = MakeFields({{u"ObjectID", FieldType::kOID},
                                         {u"EID", FieldType::kInteger},
                                         {u"Stra\u00dfeZone", FieldType::kString},
                                         {u"\u00c4rgerNr", FieldType::kInteger},
                                         {u"To_Position", FieldType::kDouble}});
    ComPtr<InMemoryTable> table;
    ASSERT_EQ(InMemoryTable::Create(u"Names", fields.Get(), CLSID_Row, &table), S_OK);

    // Only case may differ. "EI" and "EIDs" miss because the whole name is compared, "Strasse"
    // because a sharp s is not expanded to two letters, and "argernr" because an umlaut is not
    // dropped. The capital and small forms of that umlaut do match, both giving index 3.
    const struct {
        const char16_t* name;
        LONG index;
    } cases[] = {
        {u"eid", 1},
        {u"EId", 1},
        {u"EI", -1},
        {u"EIDs", -1},
        {u"stra\u00dfezone", 2},
        {u"STRA\u00dfEZONE", 2},
        {u"Strasse", -1},
        {u"\u00e4rgernr", 3},
        {u"\u00c4RGERNR", 3},
        {u"argernr", -1},
        {u"to_position", 4},
        {u"To-Position", -1},
        {u"To_Positio\u00f1", -1},
        {u"", -1},
    };

    for (const auto& c : cases) {
        // Set afresh for each case, so an index left over from the case before cannot satisfy the
        // check.
        LONG index = -2;
        EXPECT_EQ(table->FindField(HxCore::BString(c.name), &index), S_OK);
        EXPECT_EQ(index, c.index) << platform::text::ToUtf8(c.name);
    }
}

TEST_F(InMemoryTableTest, RefusesFieldsItCannotStore) {
    // The collection refuses a second field of a name, ignoring case.
    EXPECT_EQ(fields_->AddField(MakeField(u"name", FieldType::kInteger).Get()), E_INVALIDARG);

    // The two fields get different names below, F1 and F2, so the collection accepts both. The
    // refusal then has to come from the table, which takes at most one object id field and one
    // geometry field.
    const struct {
        const char* label;
        LONG first;
        LONG second;
    } kCases[] = {
        {"two object ids", FieldType::kOID, FieldType::kOID},
        {"two shapes", FieldType::kGeometry, FieldType::kGeometry},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ComPtr<IFields> fields = Create<IFields>(CLSID_Fields);
        ASSERT_EQ(fields->AddField(MakeField(u"F1", c.first).Get()), S_OK);
        ASSERT_EQ(fields->AddField(MakeField(u"F2", c.second).Get()), S_OK);
        ComPtr<InMemoryTable> table;
        EXPECT_EQ(InMemoryTable::Create(u"T", fields.Get(), CLSID_Row, &table), E_INVALIDARG);
        // A refused creation leaves the out pointer empty and sets error information on the
        // thread.
        EXPECT_FALSE(table);
        EXPECT_TRUE(TakeThreadError().present);
    }
    // A missing field collection and an empty table name are refused with the same code as an
    // unusable schema.
    ComPtr<InMemoryTable> table;
    EXPECT_EQ(InMemoryTable::Create(u"T", nullptr, CLSID_Row, &table), E_INVALIDARG);
    EXPECT_EQ(InMemoryTable::Create(u"", fields_.Get(), CLSID_Row, &table), E_INVALIDARG);
    ComPtr<IField> field = Create<IField>(CLSID_Field);
    // An unknown type is stopped at the field itself, before any collection or table sees it.
    EXPECT_EQ(field->put_Type(42), E_INVALIDARG);
}

TEST_F(InMemoryTableTest, BufferedInsertsBecomeVisibleAtFlushOrRelease) {
    ComPtr<ICursor> cursor;
    ASSERT_EQ(table_->Insert(VARIANT_TRUE, cursor.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IRowBuffer> buffer;
    ASSERT_EQ(table_->CreateRowBuffer(buffer.ReleaseAndGetAddressOf()), S_OK);
    // Sequence is the one field that must be set: it is not nullable and has no default. Name
    // stays null, which the insert accepts.
    ASSERT_EQ(buffer->put_Value(3, HxCore::Variant(int32_t{7})), S_OK);
    HxCore::Variant oid;
    ASSERT_EQ(cursor->InsertRow(buffer.Get(), &oid), S_OK);
    EXPECT_EQ(oid.lVal, 1);  // the object id is known at once
    // The row has its id but is held by the cursor, so the table does not count it yet.
    EXPECT_EQ(Count(), 0);
    ASSERT_EQ(cursor->Flush(), S_OK);
    EXPECT_EQ(Count(), 1);
    // The buffer is not used up by an insert. Inserting it again makes a second row with the next
    // id, 2, which again waits in the cursor.
    ASSERT_EQ(cursor->InsertRow(buffer.Get(), &oid), S_OK);
    EXPECT_EQ(oid.lVal, 2);
    EXPECT_EQ(Count(), 1);
    // Drops the only reference to the cursor, which writes the pending row without a Flush: the
    // count goes from 1 to 2.
    cursor.Reset();
    EXPECT_EQ(Count(), 2);

    // A direct cursor writes at once.
    ASSERT_EQ(table_->Insert(VARIANT_FALSE, cursor.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(cursor->InsertRow(buffer.Get(), &oid), S_OK);
    EXPECT_EQ(Count(), 3);
}

TEST_F(InMemoryTableTest, ReadsRowsBackByIdWithDefaultsAndInObjectIdOrder) {
    // The sequences 30, 10 and 20 are deliberately out of step with the ids, so that an order by
    // Sequence could not pass for the order by id checked below.
    const std::vector<LONG> oids = InsertRows({{u"a", 30}, {u"b", 10}, {nullptr, 20}}, true);
    EXPECT_EQ(oids, (std::vector<LONG>{1, 2, 3}));

    ComPtr<IRow> row;
    ASSERT_EQ(table_->GetRow(2, row.ReleaseAndGetAddressOf()), S_OK);
    HxCore::Variant value;
    ASSERT_EQ(row->get_Value(0, &value), S_OK);
    EXPECT_EQ(value.ToLong(), 2);
    ASSERT_EQ(row->get_Value(1, &value), S_OK);
    ASSERT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(platform::com::BstrView(value.bstrVal), u"b");
    value.Clear();  // out-parameters are taken as uninitialised
    ASSERT_EQ(row->get_Value(2, &value), S_OK);
    EXPECT_EQ(value.vt, VT_R8);  // the field's default
    EXPECT_EQ(value.dblVal, 1.5);
    // Row 3 was inserted with an explicit null Name, and it reads back as VT_NULL rather than as
    // an empty string.
    ASSERT_EQ(table_->GetRow(3, row.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(row->get_Value(1, &value), S_OK);
    EXPECT_EQ(value.vt, VT_NULL);

    ComPtr<ICursor> cursor;
    // A null filter selects every row. The ids come in rising order, so the sequences appear as
    // 30, 10, 20.
    ASSERT_EQ(table_->Search(nullptr, VARIANT_FALSE, cursor.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Drain(cursor.Get()), (std::vector<std::pair<LONG, LONG>>{{1, 30}, {2, 10}, {3, 20}}));

    // A missing id is a failure with error information.
    row.Reset();
    // Ids run from 1 to 3, so 4 is the first one with no row.
    EXPECT_EQ(table_->GetRow(4, row.ReleaseAndGetAddressOf()), E_FAIL);
    EXPECT_FALSE(row);
    const ThreadError error = TakeThreadError();
    EXPECT_TRUE(error.present);
    EXPECT_EQ(error.description, u"Row not found.");
}

TEST_F(InMemoryTableTest, GetRowsFollowsTheGivenOrderAndSkipsMissingIds) {
    InsertRows({{u"a", 1}, {u"b", 2}, {u"c", 3}}, false);
    ComPtr<ILongArray> oids = Create<ILongArray>(CLSID_LongArray);
    // Ids 9 and 0 belong to no row. GetRows passes over them silently, where GetRow would fail, so
    // the four ids give two rows: 3 first, then 1, as listed.
    for (const LONG oid : {3, 9, 1, 0}) {
        ASSERT_EQ(oids->Add(oid), S_OK);
    }
    ComPtr<ICursor> cursor;
    ASSERT_EQ(table_->GetRows(oids.Get(), VARIANT_FALSE, cursor.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Drain(cursor.Get()), (std::vector<std::pair<LONG, LONG>>{{3, 3}, {1, 1}}));
}

TEST_F(InMemoryTableTest, FiltersByWhereClauseAndValidatesSubFields) {
    InsertRows({{u"a", 30}, {u"b", 10}, {u"c", 20}, {u"d", 40}}, true);
    // The first condition keeps rows 1, 3 and 4 with sequences 30, 20 and 40; the second then
    // drops row 4, named d.
    EXPECT_EQ(SearchAll(u"Sequence >= 20 AND Name <> 'd'"),
              (std::vector<std::pair<LONG, LONG>>{{1, 30}, {3, 20}}));
    EXPECT_EQ(Count(u"Sequence IN (10, 40)"), 2);
    // Sub-fields are validated, yet every field is delivered.
    EXPECT_EQ(SearchAll(u"Name = 'b'", u" Name , sequence"), (std::vector<std::pair<LONG, LONG>>{{2, 10}}));
    // An empty clause selects all four rows, and a star stands for all fields.
    EXPECT_EQ(SearchAll(u"", u"*").size(), 4u);

    // In turn: an unknown field, a text compared with a number field, a clause that breaks off
    // after its operator, and a sub-field list with one unknown name behind a known one.
    const struct {
        const char16_t* where;
        const char16_t* subFields;
    } kRefused[] = {
        {u"Missing = 1", u""},
        {u"Sequence = 'x'", u""},
        {u"Sequence >", u""},
        {u"", u"Name,Missing"},
    };

    for (const auto& c : kRefused) {
        SCOPED_TRACE(platform::text::ToUtf8(c.where) + " / " + platform::text::ToUtf8(c.subFields));
        ComPtr<IQueryFilter> filter = Create<IQueryFilter>(CLSID_QueryFilter);
        // The filter accepts any text here. It knows no table, so the clause and the sub-fields
        // are only checked when a table is asked to use them.
        ASSERT_EQ(filter->put_WhereClause(HxCore::BString(c.where)), S_OK);
        ASSERT_EQ(filter->put_SubFields(HxCore::BString(c.subFields)), S_OK);
        ComPtr<ICursor> cursor;
        EXPECT_EQ(table_->Search(filter.Get(), VARIANT_FALSE, cursor.ReleaseAndGetAddressOf()), E_INVALIDARG);
        EXPECT_FALSE(cursor);
        EXPECT_TRUE(TakeThreadError().present);
        LONG count = 0;
        // Counting applies the same checks as searching, including the one on sub-fields, although
        // it delivers no rows.
        EXPECT_EQ(table_->RowCount(filter.Get(), &count), E_INVALIDARG);
    }

    // Adding fields one at a time to a fresh filter builds the same comma-separated list that
    // could be set as a whole, with no blanks after the comma.
    ComPtr<IQueryFilter> filter = Create<IQueryFilter>(CLSID_QueryFilter);
    ASSERT_EQ(filter->AddField(HxCore::BString(u"Name")), S_OK);
    ASSERT_EQ(filter->AddField(HxCore::BString(u"Cost")), S_OK);
    HxCore::BString subFields;
    ASSERT_EQ(filter->get_SubFields(&subFields), S_OK);
    EXPECT_EQ(subFields.View(), u"Name,Cost");
}

TEST_F(InMemoryTableTest, RecyclingCursorRepositionsOneRowObject) {
    InsertRows({{u"a", 1}, {u"b", 2}}, true);
    ComPtr<ICursor> cursor;
    // The second argument turns recycling on.
    ASSERT_EQ(table_->Search(nullptr, VARIANT_TRUE, cursor.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IRow> first;
    ComPtr<IRow> second;
    ASSERT_EQ(cursor->NextRow(first.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(cursor->NextRow(second.ReleaseAndGetAddressOf()), S_OK);
    // Both reads return the same object, so the pointer kept from the first read now shows row 2.
    // A caller that needs a row's values beyond the next read must copy them or use a cursor that
    // does not recycle.
    EXPECT_EQ(first.Get(), second.Get());
    LONG oid = 0;
    ASSERT_EQ(first->get_OID(&oid), S_OK);
    EXPECT_EQ(oid, 2);

    // The same walk without recycling gives each row an object of its own.
    ASSERT_EQ(table_->Search(nullptr, VARIANT_FALSE, cursor.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(cursor->NextRow(first.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(cursor->NextRow(second.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_NE(first.Get(), second.Get());
}

TEST_F(InMemoryTableTest, SearchCursorSeesRowsChangedBehindItsBack) {
    InsertRows({{u"a", 1}, {u"b", 2}, {u"c", 3}, {u"d", 4}}, false);
    ComPtr<ICursor> cursor;
    ASSERT_EQ(table_->Search(nullptr, VARIANT_TRUE, cursor.ReleaseAndGetAddressOf()), S_OK);
    // Returns the id of the next row, or 0 when the cursor gives none. Ids start at 1, so 0 cannot
    // be confused with a row.
    const auto next = [&] {
        ComPtr<IRow> row;
        LONG oid = 0;
        if (cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK) {
            EXPECT_EQ(row->get_OID(&oid), S_OK);
        }
        return oid;
    };
    // Deletes through a row fetched from the table, not through the cursor, so the cursor is not
    // told of the change by its caller. The assertions inside leave only this lambda, not the
    // test.
    const auto remove = [&](LONG oid) {
        ComPtr<IRow> row;
        ASSERT_EQ(table_->GetRow(oid, row.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_EQ(row->Delete(), S_OK);
    };
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(next(), 2);
    // The row the cursor stands on and the one after it go; a row comes after the last.
    remove(2);
    // The cursor last gave id 2. With 2 and 3 gone and the new row stored as id 5, the next id
    // above 2 is 4, so the walk neither stops, repeats nor skips a row.
    remove(3);
    InsertRows({{u"e", 5}}, false);
    EXPECT_EQ(next(), 4);
    // A row replaced in place is read as it is now.
    ComPtr<IRow> row;
    // Row 5 is changed after the search began but before the cursor reaches it. The cursor reads
    // the 50 stored here, not the 5 it was inserted with.
    ASSERT_EQ(table_->GetRow(5, row.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(row->put_Value(3, HxCore::Variant(int32_t{50})), S_OK);
    ASSERT_EQ(row->Store(), S_OK);
    ComPtr<IRow> fifth;
    ASSERT_EQ(cursor->NextRow(fifth.ReleaseAndGetAddressOf()), S_OK);
    HxCore::Variant sequence;
    ASSERT_EQ(fifth->get_Value(3, &sequence), S_OK);
    EXPECT_EQ(sequence.ToLong(), 50);
    EXPECT_EQ(next(), 0);
    // Past the end, rows added later are still reached; emptied and refilled, the walk goes on after the
    // last id it gave.
    InsertRows({{u"f", 6}}, false);
    // The cursor had reported its end one step before, yet it is not closed: it looks again for an
    // id above 5 and finds 6.
    EXPECT_EQ(next(), 6);
    // Truncating restarts the ids at 1, so the seven new rows get 1 to 7. The cursor last gave 6,
    // so it passes over the first six and delivers only 7.
    ASSERT_EQ(table_->Truncate(), S_OK);
    InsertRows({{u"a", 1}, {u"b", 2}, {u"c", 3}, {u"d", 4}, {u"e", 5}, {u"f", 6}, {u"g", 7}}, false);
    EXPECT_EQ(next(), 7);
    EXPECT_EQ(next(), 0);
}

TEST_F(InMemoryTableTest, UpdateCursorWritesBackAndDeletes) {
    InsertRows({{u"a", 1}, {u"b", 2}, {u"c", 3}, {u"d", 4}}, true);
    ComPtr<IQueryFilter> filter = Create<IQueryFilter>(CLSID_QueryFilter);
    ASSERT_EQ(filter->put_WhereClause(HxCore::BString(u"Sequence > 1")), S_OK);
    ComPtr<ICursor> cursor;
    // The clause selects rows 2, 3 and 4. As the cursor recycles, all three reach the loop through
    // one row object.
    ASSERT_EQ(table_->Update(filter.Get(), VARIANT_TRUE, cursor.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IRow> row;
    while (cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK) {
        LONG oid = 0;
        ASSERT_EQ(row->get_OID(&oid), S_OK);
        if (oid == 3) {
            // Deletes the row the cursor stands on. The walk can still go on to row 4, but until
            // the next read there is no current row, so a second delete fails.
            ASSERT_EQ(cursor->DeleteRow(), S_OK);
            EXPECT_EQ(cursor->DeleteRow(), E_FAIL);  // the row is gone
            continue;
        }
        HxCore::Variant sequence;
        ASSERT_EQ(row->get_Value(3, &sequence), S_OK);
        // Text converts to the field's type.
        ASSERT_EQ(row->put_Value(3, HxCore::Variant(std::u16string_view(u"100"))), S_OK);
        // Setting a value changes only the row object. The table takes the change when the row is
        // handed back to the cursor, which happens here for row 2 alone.
        if (oid == 2) {
            ASSERT_EQ(cursor->UpdateRow(row.Get()), S_OK);
        }
        // Row 4 is changed on the recycled row object but never written back.
    }
    // Row 1 never matched the filter, row 2 was written back as the number 100, row 3 was deleted,
    // and row 4 keeps its 4.
    EXPECT_EQ(SearchAll(u""), (std::vector<std::pair<LONG, LONG>>{{1, 1}, {2, 100}, {4, 4}}));

    // Search cursors do not write; insert cursors do not read.
    ASSERT_EQ(table_->Search(nullptr, VARIANT_FALSE, cursor.ReleaseAndGetAddressOf()), S_OK);
    // Reads a row first, so that the refusals that follow come from the kind of cursor and not
    // from the lack of a current row.
    ASSERT_EQ(cursor->NextRow(row.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(cursor->UpdateRow(row.Get()), E_FAIL);
    EXPECT_EQ(cursor->DeleteRow(), E_FAIL);
    ASSERT_EQ(table_->Insert(VARIANT_TRUE, cursor.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(cursor->NextRow(row.ReleaseAndGetAddressOf()), E_FAIL);
}

TEST_F(InMemoryTableTest, RowStoreAndDeleteAndObjectIdRestart) {
    ComPtr<IRow> row;
    // A new row reserves its id at once, as a buffered insert does, while the table stays empty
    // until the row is stored.
    ASSERT_EQ(table_->CreateRow(row.ReleaseAndGetAddressOf()), S_OK);
    LONG oid = 0;
    ASSERT_EQ(row->get_OID(&oid), S_OK);
    EXPECT_EQ(oid, 1);
    EXPECT_EQ(Count(), 0);  // written on Store
    ASSERT_EQ(row->put_Value(3, HxCore::Variant(int32_t{5})), S_OK);
    ASSERT_EQ(row->Store(), S_OK);
    EXPECT_EQ(Count(), 1);
    // Takes id 2, so the delete that follows removes row 1 while a later row remains.
    InsertRows({{u"x", 6}}, false);
    ASSERT_EQ(row->Delete(), S_OK);
    // The row object outlives its row in the table; deleting through it again fails.
    EXPECT_EQ(row->Delete(), E_FAIL);
    // A single delete leaves a gap; the next id keeps counting.
    EXPECT_EQ(InsertRows({{u"y", 7}}, false), (std::vector<LONG>{3}));
    ASSERT_EQ(table_->Truncate(), S_OK);
    EXPECT_EQ(Count(), 0);
    // Unlike a single delete, emptying the whole table restarts the ids, so this row gets 1.
    EXPECT_EQ(InsertRows({{u"z", 8}}, false), (std::vector<LONG>{1}));

    ComPtr<IRowClearing> clearing;
    ASSERT_EQ(table_->QueryInterface(IRowClearing::kIid,
                                     reinterpret_cast<void**>(clearing.ReleaseAndGetAddressOf())),
              S_OK);
    // The table still holds id 1 with Sequence 8, so these two rows get ids 2 and 3.
    InsertRows({{u"a", 1}, {u"b", 2}}, false);
    ASSERT_EQ(clearing->DeleteRows(HxCore::BString(u"Sequence = 1"), 0, 0), S_OK);
    // The clause matched id 2 only. The other rows keep their ids, which leaves a gap at 2.
    EXPECT_EQ(SearchAll(u""), (std::vector<std::pair<LONG, LONG>>{{1, 8}, {3, 2}}));
    EXPECT_EQ(clearing->DeleteRows(HxCore::BString(u"Nope = 1"), 0, 0), E_INVALIDARG);
    ASSERT_EQ(clearing->DeleteRows(HxCore::BString(u""), 0, 0), S_OK);
    // An empty clause deletes every row and restarts the ids just as Truncate does: the new row
    // gets 1, not 4.
    EXPECT_EQ(InsertRows({{u"c", 3}}, false), (std::vector<LONG>{1}));
}

TEST_F(InMemoryTableTest, BadValuesAndIndexesAreRefused) {
    ComPtr<IRowBuffer> buffer;
    ASSERT_EQ(table_->CreateRowBuffer(buffer.ReleaseAndGetAddressOf()), S_OK);
    // A buffer has no object id.
    ComPtr<IRow> asRow;
    EXPECT_EQ(buffer->QueryInterface(IRow::kIid, reinterpret_cast<void**>(asRow.ReleaseAndGetAddressOf())),
              E_NOINTERFACE);

    // The fields have indexes 0 to 3, so -1 and 4 lie just outside the range. Field 0 is refused
    // with any value from the caller, since the table gives out the object ids itself.
    const struct {
        const char* label;
        LONG index;
        HxCore::Variant value;
    } kCases[] = {
        {"index below range", -1, HxCore::Variant(1.0)},
        {"index above range", 4, HxCore::Variant(1.0)},
        {"text that is no number", 2, HxCore::Variant(std::u16string_view(u"cheap"))},
        {"null on a non-nullable field", 3, HxCore::Variant::Null()},
        {"an object on a number field", 2, HxCore::Variant(static_cast<IUnknown*>(buffer.Get()))},
        {"the object id", 0, HxCore::Variant(int32_t{9})},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(buffer->put_Value(c.index, c.value), E_INVALIDARG);
        EXPECT_TRUE(TakeThreadError().present);
    }
    HxCore::Variant value;
    // Reading checks the index in the same way as writing. A null out pointer is reported with a
    // code of its own, E_POINTER.
    EXPECT_EQ(buffer->get_Value(4, &value), E_INVALIDARG);
    EXPECT_EQ(buffer->get_Value(0, nullptr), E_POINTER);

    // Unset, the non-nullable field stays null, and the insert refuses the buffer.
    ComPtr<ICursor> cursor;
    ASSERT_EQ(table_->Insert(VARIANT_FALSE, cursor.ReleaseAndGetAddressOf()), S_OK);
    // None of the refused writes above changed the buffer, so Sequence is still null here. The
    // check happens at the insert because a buffer may be incomplete while it is being filled.
    EXPECT_EQ(cursor->InsertRow(buffer.Get(), &value), E_INVALIDARG);
    EXPECT_EQ(Count(), 0);
}

TEST_F(InMemoryTableTest, AddedFieldsGiveExistingRowsTheirDefault) {
    InsertRows({{u"a", 1}}, false);
    ComPtr<IField> extra = MakeField(u"Attr_Minutes", FieldType::kDouble);
    // The default is given as an integer although the field is a double. It comes back below as
    // VT_R8 with 4.0, so it is converted to the field's type.
    ASSERT_EQ(extra->put_DefaultValue(HxCore::Variant(int32_t{4})), S_OK);
    ComPtr<IClass> asClass;
    ASSERT_EQ(
        table_->QueryInterface(IClass::kIid, reinterpret_cast<void**>(asClass.ReleaseAndGetAddressOf())),
        S_OK);
    ASSERT_EQ(asClass->AddField(extra.Get()), S_OK);
    // The duplicate check ignores case here too, as it does in a field collection.
    EXPECT_EQ(asClass->AddField(MakeField(u"attr_minutes", FieldType::kDouble).Get()), E_INVALIDARG);
    ComPtr<IRow> row;
    ASSERT_EQ(table_->GetRow(1, row.ReleaseAndGetAddressOf()), S_OK);
    HxCore::Variant value;
    // The new field goes to the end, so it has index 4 behind the original 0 to 3, and the row
    // stored before it existed has a value there.
    ASSERT_EQ(row->get_Value(4, &value), S_OK);
    EXPECT_EQ(value.vt, VT_R8);
    EXPECT_EQ(value.dblVal, 4.0);
    ASSERT_EQ(asClass->DeleteField(extra.Get()), S_OK);
    // Deleting a field the table no longer has is not a failure: S_FALSE says there was nothing to
    // do.
    EXPECT_EQ(asClass->DeleteField(extra.Get()), S_FALSE);
    ASSERT_EQ(table_->GetRow(1, row.ReleaseAndGetAddressOf()), S_OK);
    // With the field gone from the rows as well, index 4 is out of range again.
    EXPECT_EQ(row->get_Value(4, &value), E_INVALIDARG);
}

// Adding a field is whole or not at all under any allocation failure: a failed add leaves the field in
// neither the table's fields nor its rows, so that adding it again is not refused as a duplicate.
TEST_F(InMemoryTableTest, AddingAFieldSurvivesAllocationFailures) {
    ComPtr<IClass> asClass;
    // Asks the table for its fields on every call, so it sees the current state. It works through
    // asClass, which the set-up step points at the table of the current round.
    const auto fieldCount = [&] {
        ComPtr<IFields> fields;
        EXPECT_EQ(asClass->get_Fields(fields.GetAddressOf()), S_OK);
        LONG count = -1;
        EXPECT_EQ(fields->get_FieldCount(&count), S_OK);
        return count;
    };
    ComPtr<IField> extra;
    HRESULT hr = S_OK;
    // The three steps passed in are the set-up, the call under test and the checks. They share hr
    // and the pointers declared above, through which the result of the call reaches the checks.
    const uint64_t failures = testsupport::SweepAllocations(
        [&] {
            // Each round needs a table of its own: after a round the field is present, and adding
            // it to the same table again would be refused as a duplicate.
            ComPtr<InMemoryTable> table;
            ASSERT_EQ(InMemoryTable::Create(u"Stops", fields_.Get(), CLSID_Row, &table), S_OK);
            ASSERT_EQ(table->QueryInterface(ITable::kIid,
                                            reinterpret_cast<void**>(table_.ReleaseAndGetAddressOf())),
                      S_OK);
            ASSERT_EQ(table->QueryInterface(IClass::kIid,
                                            reinterpret_cast<void**>(asClass.ReleaseAndGetAddressOf())),
                      S_OK);
            InsertRows({{u"a", 1}, {u"b", 2}}, false);
            // A text default, so that every row's copy of it allocates.
            extra = MakeField(u"Curb", FieldType::kString);
            ASSERT_EQ(extra->put_DefaultValue(HxCore::Variant(std::u16string_view(u"either side"))), S_OK);
        },
        [&] { hr = asClass->AddField(extra.Get()); },
        [&](bool) {
            // The call may succeed or report a lack of memory; any other code would mean that the
            // failure was turned into something else on the way.
            EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
            if (FAILED(hr)) {
                EXPECT_EQ(fieldCount(), 4);
                // Starts at 0 so that the -1 for an absent field has to be written by the call.
                LONG index = 0;
                EXPECT_EQ(asClass->FindField(HxCore::BString(u"Curb"), &index), S_OK);
                EXPECT_EQ(index, -1);
                // Repeats the add with memory available. It succeeds only if the failed attempt
                // left no trace of the name, and it brings both outcomes to the same state for the
                // checks that follow.
                ASSERT_EQ(asClass->AddField(extra.Get()), S_OK);
            }
            EXPECT_EQ(fieldCount(), 5);
            // Every row must have its own value at the new index; a field added to only some of
            // them would show up here as a failed read.
            for (const LONG oid : {1, 2}) {
                ComPtr<IRow> row;
                ASSERT_EQ(table_->GetRow(oid, row.GetAddressOf()), S_OK);
                HxCore::Variant value;
                ASSERT_EQ(row->get_Value(4, &value), S_OK);
                ASSERT_EQ(value.vt, VT_BSTR);
                EXPECT_EQ(platform::com::BstrView(value.bstrVal), u"either side");
            }
        });
    // Guards the test itself: a sweep that met no allocation failure would have shown nothing
    // about them.
    EXPECT_GT(failures, 0u);
}

// Under every allocation failure an insert of a buffer with a text either stores the row or leaves no row and
// no gap in the ids, and a recycled row object either moves on to the next row or stays as it was.
TEST_F(InMemoryTableTest, InsertsAndRecycledReadsSurviveAllocationFailures) {
    ComPtr<ICursor> inserts;
    ComPtr<IRowBuffer> buffer;
    HRESULT hr = S_OK;
    const uint64_t insertFailures = testsupport::SweepAllocations(
        [&] {
            // Restarts the ids, so that in every round the first row is 1 and the row under test
            // must become 2.
            ASSERT_EQ(table_->Truncate(), S_OK);
            InsertRows({{u"a", 1}}, false);
            // A direct cursor stores the row within InsertRow, so the call under test covers the
            // whole write and not just a copy into a pending list.
            ASSERT_EQ(table_->Insert(VARIANT_FALSE, inserts.ReleaseAndGetAddressOf()), S_OK);
            ASSERT_EQ(table_->CreateRowBuffer(buffer.ReleaseAndGetAddressOf()), S_OK);
            ASSERT_EQ(buffer->put_Value(1, HxCore::Variant(std::u16string_view(u"second"))), S_OK);
            ASSERT_EQ(buffer->put_Value(3, HxCore::Variant(int32_t{2})), S_OK);
        },
        [&] { hr = inserts->InsertRow(buffer.Get(), nullptr); },
        [&](bool) {
            EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
            if (FAILED(hr)) {
                EXPECT_EQ(Count(), 1);
                // Retries with the same cursor and buffer, which must both still be usable. The
                // row has to get id 2; a 3 in the check below would mean that the failed insert
                // used up an id.
                ASSERT_EQ(inserts->InsertRow(buffer.Get(), nullptr), S_OK);
            }
            EXPECT_EQ(SearchAll(u""), (std::vector<std::pair<LONG, LONG>>{{1, 1}, {2, 2}}));
            ComPtr<IRow> row;
            ASSERT_EQ(table_->GetRow(2, row.GetAddressOf()), S_OK);
            HxCore::Variant name;
            ASSERT_EQ(row->get_Value(1, &name), S_OK);
            ASSERT_EQ(name.vt, VT_BSTR);
            EXPECT_EQ(platform::com::BstrView(name.bstrVal), u"second");
        });
    EXPECT_GT(insertFailures, 0u);
    inserts.Reset();

    ComPtr<ICursor> walk;
    ComPtr<IRow> first;
    ComPtr<IRow> next;
    // Works on the rows the first sweep left behind: id 1 with the text "a" and id 2 with the text
    // "second".
    const uint64_t readFailures = testsupport::SweepAllocations(
        [&] {
            // Recycling is what matters here: the first read creates the row object, and the call
            // under test moves that same object on.
            ASSERT_EQ(table_->Search(nullptr, VARIANT_TRUE, walk.ReleaseAndGetAddressOf()), S_OK);
            ASSERT_EQ(walk->NextRow(first.ReleaseAndGetAddressOf()), S_OK);
        },
        [&] { hr = walk->NextRow(next.ReleaseAndGetAddressOf()); },
        [&](bool) {
            EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
            // After a success the recycled object shows row 2. After a failure it must still be
            // row 1 in both id and text; a new id with the old text would mean a half-finished
            // move.
            const std::pair<LONG, const char16_t*> expected =
                SUCCEEDED(hr) ? std::pair{2, u"second"} : std::pair{1, u"a"};
            LONG oid = 0;
            // Reads through the pointer from the first step, because after a failed read the
            // second one holds no row.
            ASSERT_EQ(first->get_OID(&oid), S_OK);
            EXPECT_EQ(oid, expected.first);
            HxCore::Variant name;
            ASSERT_EQ(first->get_Value(1, &name), S_OK);
            ASSERT_EQ(name.vt, VT_BSTR);
            EXPECT_EQ(platform::com::BstrView(name.bstrVal), expected.second);
        });
    EXPECT_GT(readFailures, 0u);
}

// A buffered flush that fails part-way keeps every row it has not stored, so a second flush stores them
// whole.
TEST_F(InMemoryTableTest, AFlushThatFailsKeepsTheRowsItHasNotStored) {
    ComPtr<ICursor> inserts;
    HRESULT hr = S_OK;
    const uint64_t failures = testsupport::SweepAllocations(
        [&] {
            ASSERT_EQ(table_->Truncate(), S_OK);
            // Releases the cursor of the round before, which would write any rows it still held.
            // By then it holds none, as the checks end with a completed flush.
            ASSERT_EQ(table_->Insert(VARIANT_TRUE, inserts.ReleaseAndGetAddressOf()), S_OK);
            ComPtr<IRowBuffer> buffer;
            ASSERT_EQ(table_->CreateRowBuffer(buffer.ReleaseAndGetAddressOf()), S_OK);
            // One buffer is filled three times before anything is flushed, so the cursor must keep
            // a separate copy of the values for each pending row.
            for (const auto& [name, sequence] : {std::pair{u"first", 1}, {u"second", 2}, {u"third", 3}}) {
                ASSERT_EQ(buffer->put_Value(1, HxCore::Variant(std::u16string_view(name))), S_OK);
                ASSERT_EQ(buffer->put_Value(3, HxCore::Variant(int32_t{sequence})), S_OK);
                // The object id is optional output: passing null just means the caller does not
                // want it.
                ASSERT_EQ(inserts->InsertRow(buffer.Get(), nullptr), S_OK);
            }
        },
        [&] { hr = inserts->Flush(); },
        [&](bool) {
            EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
            if (FAILED(hr)) {
                // The second flush must carry on where the first stopped. Storing a row twice or
                // losing one would break the exact list of ids 1 to 3 below.
                ASSERT_EQ(inserts->Flush(), S_OK);
            }
            EXPECT_EQ(SearchAll(u""), (std::vector<std::pair<LONG, LONG>>{{1, 1}, {2, 2}, {3, 3}}));
            const char16_t* names[] = {u"first", u"second", u"third"};
            // Compares the texts too, since a row could be stored with the right number but lose
            // its string to the failed allocation.
            for (LONG oid = 1; oid <= 3; ++oid) {
                ComPtr<IRow> row;
                ASSERT_EQ(table_->GetRow(oid, row.GetAddressOf()), S_OK);
                HxCore::Variant name;
                ASSERT_EQ(row->get_Value(1, &name), S_OK);
                ASSERT_EQ(name.vt, VT_BSTR) << "row " << oid;
                EXPECT_EQ(platform::com::BstrView(name.bstrVal), names[oid - 1]);
            }
        });
    EXPECT_GT(failures, 0u);
}

// A table made under allocation failures keeps a copy of the fields it was given, or is not made: one that
// shared the caller's collection would change with it.
TEST_F(InMemoryTableTest, ATableMadeUnderAllocationFailuresOwnsItsFields) {
    ComPtr<IFields> given;
    ComPtr<InMemoryTable> table;
    HRESULT hr = S_OK;
    const uint64_t failures = testsupport::SweepAllocations(
        [&] {
            // A new collection for each round, because the checks add a field to it.
            given = MakeFields({{u"ObjectID", FieldType::kOID}, {u"Name", FieldType::kString}});
            table.Reset();
        },
        [&] { hr = InMemoryTable::Create(u"Stops", given.Get(), CLSID_Row, &table); },
        [&](bool) {
            EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
            // No table was made, so there is nothing to compare. The return leaves only this step,
            // and the sweep goes on.
            if (FAILED(hr)) {
                return;
            }
            // The caller's collection now has three fields. The table must still report two, which
            // it could not do if it held the same collection.
            ASSERT_EQ(given->AddField(MakeField(u"Later", FieldType::kDouble).Get()), S_OK);
            ComPtr<IFields> own;
            ASSERT_EQ(table->get_Fields(own.GetAddressOf()), S_OK);
            LONG count = 0;
            ASSERT_EQ(own->get_FieldCount(&count), S_OK);
            EXPECT_EQ(count, 2);
        });
    EXPECT_GT(failures, 0u);
}

TEST_F(InMemoryTableTest, FailAtReachesTableAndCursorMethods) {
    InsertRows({{u"a", 1}, {u"b", 2}}, false);
    ComPtr<ICursor> cursor;
    ASSERT_EQ(table_->Search(nullptr, VARIANT_FALSE, cursor.ReleaseAndGetAddressOf()), S_OK);
    // Makes the second NextRow call fail with the given code, so the first read below still works
    // normally.
    host::testing::FailAt("ICursor.NextRow", 2, E_UNEXPECTED);
    ComPtr<IRow> row;
    EXPECT_EQ(cursor->NextRow(row.ReleaseAndGetAddressOf()), S_OK);
    // A failing read is a failure, not the end.
    EXPECT_EQ(cursor->NextRow(row.ReleaseAndGetAddressOf()), E_UNEXPECTED);
    // The call made to fail is counted as well.
    EXPECT_EQ(host::testing::CallCount("ICursor.NextRow"), 2u);

    host::testing::FailAt("ITable.Search", 1, E_OUTOFMEMORY);
    EXPECT_EQ(table_->Search(nullptr, VARIANT_FALSE, cursor.ReleaseAndGetAddressOf()), E_OUTOFMEMORY);
    EXPECT_TRUE(TakeThreadError().present);
    // Failures are set by method name and not on an object, so this one can be arranged before the
    // cursor it will hit exists.
    host::testing::FailAt("ICursor.InsertRow", 1, E_FAIL);
    ASSERT_EQ(table_->Insert(VARIANT_TRUE, cursor.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IRowBuffer> buffer;
    ASSERT_EQ(table_->CreateRowBuffer(buffer.ReleaseAndGetAddressOf()), S_OK);
    // The buffer has no Sequence, which by itself would give E_INVALIDARG. E_FAIL therefore shows
    // that the arranged failure came first.
    EXPECT_EQ(cursor->InsertRow(buffer.Get(), nullptr), E_FAIL);
}

TEST_F(InMemoryTableTest, FeatureClassRowsCarryCopiedShapes) {
    ComPtr<IFields> fields = MakeFields({{u"ObjectID", FieldType::kOID}, {u"Shape", FieldType::kGeometry}});
    ComPtr<InMemoryTable> made;
    // The feature class id, together with the geometry field, makes a table whose rows carry
    // shapes; the tables in the other tests use the plain row class.
    ASSERT_EQ(InMemoryTable::Create(u"Points", fields.Get(), CLSID_Feature, &made), S_OK);
    ComPtr<IFeatureClass> points;
    ASSERT_EQ(
        made->QueryInterface(IFeatureClass::kIid, reinterpret_cast<void**>(points.ReleaseAndGetAddressOf())),
        S_OK);

    ComPtr<IFeatureBuffer> buffer;
    ASSERT_EQ(points->CreateFeatureBuffer(buffer.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<StubGeometry> original = StubGeometry::Make();
    ASSERT_EQ(buffer->putref_Shape(original.Get()), S_OK);
    ComPtr<IGeometry> shape;
    ASSERT_EQ(buffer->get_Shape(shape.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(shape);
    // Both sides are compared as the same interface type, since one object can have different
    // addresses for different interfaces.
    EXPECT_NE(static_cast<IGeometry*>(original.Get()), shape.Get());  // copied on put

    ComPtr<ICursor> cursor;
    ASSERT_EQ(points->Insert(VARIANT_TRUE, cursor.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IFeatureCursor> featureCursor;
    EXPECT_EQ(cursor->QueryInterface(IFeatureCursor::kIid,
                                     reinterpret_cast<void**>(featureCursor.ReleaseAndGetAddressOf())),
              S_OK);
    HxCore::Variant oid;
    ASSERT_EQ(cursor->InsertRow(buffer.Get(), &oid), S_OK);
    // This second interface pointer also keeps the cursor alive. It has to go first, or resetting
    // the other pointer would not be the last release and the row would stay pending when it is
    // read back below.
    featureCursor.Reset();
    cursor.Reset();  // the last reference: the buffered row is written

    ComPtr<IFeature> feature;
    ASSERT_EQ(points->GetFeature(oid.lVal, feature.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(feature->get_Shape(shape.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(shape);
    ComPtr<IGeometry> copy;
    ASSERT_EQ(feature->get_ShapeCopy(copy.ReleaseAndGetAddressOf()), S_OK);
    // The copy is a separate object from the shape the feature hands out, so changing one does not
    // touch the other.
    EXPECT_NE(copy.Get(), shape.Get());
    // A null shape is accepted and empties the field; reading it back gives S_OK with a null
    // pointer, not an error.
    ASSERT_EQ(feature->putref_Shape(nullptr), S_OK);
    ASSERT_EQ(feature->get_Shape(shape.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(shape);
    ASSERT_EQ(feature->Store(), S_OK);
    ASSERT_EQ(points->CreateFeature(feature.ReleaseAndGetAddressOf()), S_OK);
    LONG next = 0;
    ASSERT_EQ(feature->get_OID(&next), S_OK);
    // The inserted point used id 1, so the feature created next reserves 2.
    EXPECT_EQ(next, 2);

    // A plain table has no features.
    EXPECT_EQ(table_->CreateFeature(feature.ReleaseAndGetAddressOf()), E_FAIL);
    EXPECT_EQ(table_->GetFeature(1, feature.ReleaseAndGetAddressOf()), E_FAIL);
    ComPtr<IFeatureBuffer> none;
    EXPECT_EQ(table_->CreateFeatureBuffer(none.ReleaseAndGetAddressOf()), E_FAIL);
    // Puts a real row in the plain table, so that the last check concerns the interfaces of an
    // existing row.
    InsertRows({{u"a", 1}}, false);
    ComPtr<IRow> row;
    ASSERT_EQ(table_->GetRow(1, row.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(row->QueryInterface(IFeature::kIid, reinterpret_cast<void**>(feature.ReleaseAndGetAddressOf())),
              E_NOINTERFACE);
}

}  // namespace
}  // namespace host
