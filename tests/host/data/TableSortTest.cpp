// Table sort: order by fields with nulls last, descending fields, ties by object id, the comparer and its
// refusals, filters and input cursors, cancellation.

#include <vector>

#include <gtest/gtest.h>

#include "host/core/HostObject.h"
#include "host/data/InMemoryTable.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/solver_contract.h"
#include "host/messages/CancelTracker.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::TakeThreadError;
using testing::Create;
using testing::MakeFields;

// Orders texts by length and declines everything else.
class LengthComparer final : public HostObject<LengthComparer, ITableSortComparer> {
public:
    // S_FALSE tells the sort that the comparer has no opinion on this pair, and result is then
    // left unwritten. That happens as soon as one of the two values is not a text, so a null label
    // is placed by the sort's own rules. The two LONG arguments are ignored.
    HRESULT Compare(VARIANT a, VARIANT b, LONG, LONG, LONG* result) noexcept override {
        // Counted before the type check, so declined pairs count too.
        ++calls;
        if (a.vt != VT_BSTR || b.vt != VT_BSTR) {
            return S_FALSE;
        }
        const size_t x = platform::com::BstrView(a.bstrVal).size();
        const size_t y = platform::com::BstrView(b.bstrVal).size();
        *result = x < y ? -1 : (x > y ? 1 : 0);
        // A planned failure is reached only by pairs of two texts. A pair with a null still
        // answers S_FALSE while fail is set.
        return fail ? E_UNEXPECTED : S_OK;
    }

    int calls = 0;
    bool fail = false;
};

// A table of ObjectID, Rank (integer) and Label (string) with rows 1..5.
class TableSortTest : public testing::HostTest {
protected:
    // Runs before each test of the fixture. The checks are EXPECT_ because the ASSERT_ macros
    // return from the function they stand in, which does not compile in a constructor.
    TableSortTest() {
        ComPtr<IFields> fields = MakeFields(
            {{u"ObjectID", FieldType::kOID}, {u"Rank", FieldType::kInteger}, {u"Label", FieldType::kString}});
        ComPtr<InMemoryTable> table;
        EXPECT_EQ(InMemoryTable::Create(u"Sorted", fields.Get(), CLSID_Row, &table), S_OK);
        EXPECT_EQ(
            table->QueryInterface(ITable::kIid, reinterpret_cast<void**>(table_.ReleaseAndGetAddressOf())),
            S_OK);

        // (Rank, Label): 7 "bb", null "a", 3 "ccc", 7 "a", 3 null.
        const struct {
            HxCore::Variant rank;
            HxCore::Variant label;
        } kRows[] = {
            {HxCore::Variant(int32_t{7}), HxCore::Variant(std::u16string_view(u"bb"))},
            {HxCore::Variant::Null(), HxCore::Variant(std::u16string_view(u"a"))},
            {HxCore::Variant(int32_t{3}), HxCore::Variant(std::u16string_view(u"ccc"))},
            {HxCore::Variant(int32_t{7}), HxCore::Variant(std::u16string_view(u"a"))},
            {HxCore::Variant(int32_t{3}), HxCore::Variant::Null()},
        };

        ComPtr<ICursor> cursor;
        EXPECT_EQ(table_->Insert(VARIANT_FALSE, cursor.ReleaseAndGetAddressOf()), S_OK);
        ComPtr<IRowBuffer> buffer;
        EXPECT_EQ(table_->CreateRowBuffer(buffer.ReleaseAndGetAddressOf()), S_OK);
        // The rows get the object ids 1 to 5 in this insertion order, and the expected id lists
        // below depend on it. One buffer serves the whole loop, so both fields are put on each
        // pass, nulls included, and no row depends on what the pass before left there. Index 0 is
        // ObjectID, which is why the values start at 1.
        for (const auto& row : kRows) {
            EXPECT_EQ(buffer->put_Value(1, row.rank), S_OK);
            EXPECT_EQ(buffer->put_Value(2, row.label), S_OK);
            EXPECT_EQ(cursor->InsertRow(buffer.Get(), nullptr), S_OK);
        }
        sort_ = Create<ITableSort>(CLSID_TableSort);
        EXPECT_EQ(sort_->putref_Table(table_.Get()), S_OK);
    }

    // Reads the ids of the last sort in their sorted order. If get_IDs fails, the expectation
    // reports it and the result is an empty list, so the caller's comparison fails as well.
    std::vector<LONG> Ids() {
        ComPtr<ILongArray> ids;
        EXPECT_EQ(sort_->get_IDs(ids.ReleaseAndGetAddressOf()), S_OK);
        std::vector<LONG> out;
        LONG count = 0;
        if (ids && ids->get_Count(&count) == S_OK) {
            for (LONG i = 0; i < count; ++i) {
                LONG id = 0;
                ids->get_Element(i, &id);
                out.push_back(id);
            }
        }
        return out;
    }

    ComPtr<ITable> table_;
    ComPtr<ITableSort> sort_;
};

TEST_F(TableSortTest, OrdersByFieldsWithNullsLastThenByObjectId) {
    // The ranks of rows 1 to 5 are 7, null, 3, 7, 3. Ascending gives 3 and 5 (rank 3), 1 and 4
    // (rank 7), then 2 (null). Descending turns the groups around, null group included, but inside
    // a group the ids still rise: 2, then 1 and 4, then 3 and 5.
    const struct {
        const char* label;
        const char16_t* fields;
        bool rankAscending;
        bool labelAscending;
        std::vector<LONG> ids;
    } kCases[] = {
        {"rank ascending: nulls last, ties by id", u"Rank", true, true, {3, 5, 1, 4, 2}},
        {"rank descending: nulls first", u"Rank", false, true, {2, 1, 4, 3, 5}},
        {"rank then label", u" Rank , Label ", true, true, {3, 5, 4, 1, 2}},
        {"rank then label descending", u"Rank,Label", true, false, {5, 3, 1, 4, 2}},
        {"label by code units", u"label", true, true, {2, 4, 1, 3, 5}},
        {"no fields: object id", u"", true, true, {1, 2, 3, 4, 5}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        // The spaces in " Rank , Label " are not part of the names, and "label" finds Label.
        ASSERT_EQ(sort_->put_Fields(HxCore::BString(c.fields)), S_OK);
        // Both directions are set in each case because the one sort object keeps them from case to
        // case. A direction may be set for a field that the current case does not sort by. "LABEL"
        // reaches Label whatever the case of its letters: with it descending, rank 3 gives 5
        // before 3 (null first) and rank 7 gives 1 ("bb") before 4 ("a").
        ASSERT_EQ(
            sort_->put_Ascending(HxCore::BString(u"Rank"), c.rankAscending ? VARIANT_TRUE : VARIANT_FALSE),
            S_OK);
        ASSERT_EQ(
            sort_->put_Ascending(HxCore::BString(u"LABEL"), c.labelAscending ? VARIANT_TRUE : VARIANT_FALSE),
            S_OK);
        ASSERT_EQ(sort_->Sort(nullptr), S_OK);
        EXPECT_EQ(Ids(), c.ids);
    }

    // The rows come in the same order.
    ComPtr<ICursor> rows;
    // These are the rows of the last case in the table, whose order is plain object id.
    ASSERT_EQ(sort_->get_Rows(rows.ReleaseAndGetAddressOf()), S_OK);
    std::vector<LONG> seen;
    ComPtr<IRow> row;
    while (rows->NextRow(row.ReleaseAndGetAddressOf()) == S_OK) {
        LONG oid = 0;
        row->get_OID(&oid);
        seen.push_back(oid);
    }
    EXPECT_EQ(seen, (std::vector<LONG>{1, 2, 3, 4, 5}));
}

TEST_F(TableSortTest, TheComparerDecidesUnlessItDeclines) {
    ComPtr<LengthComparer> comparer = LengthComparer::Make();
    // The label lengths of rows 1 to 5 are 2, 1, 3, 1 and none. Rows 2 and 4 tie at length 1,
    // which the comparer reports as 0, and the object id decides between them.
    ASSERT_EQ(sort_->putref_Comparer(comparer.Get()), S_OK);
    ASSERT_EQ(sort_->put_Fields(HxCore::BString(u"Label")), S_OK);
    ASSERT_EQ(sort_->Sort(nullptr), S_OK);
    EXPECT_GT(comparer->calls, 0);
    // Lengths 1, 1, 2, 3, then the null the comparer declined.
    EXPECT_EQ(Ids(), (std::vector<LONG>{2, 4, 1, 3, 5}));
    // The comparer answers shorter-first whatever the direction, so it is the sort that reverses
    // its answer. The tie of rows 2 and 4 is not reversed, and the declined null now comes first.
    ASSERT_EQ(sort_->put_Ascending(HxCore::BString(u"Label"), VARIANT_FALSE), S_OK);
    ASSERT_EQ(sort_->Sort(nullptr), S_OK);
    EXPECT_EQ(Ids(), (std::vector<LONG>{5, 3, 1, 2, 4}));

    comparer->fail = true;
    // The comparer's own error code comes out of Sort unchanged. The failed sort also drops the
    // result of the sort before it, so the ids can no longer be read.
    EXPECT_EQ(sort_->Sort(nullptr), E_UNEXPECTED);
    ComPtr<ILongArray> ids;
    EXPECT_EQ(sort_->get_IDs(ids.ReleaseAndGetAddressOf()), E_FAIL);
}

TEST_F(TableSortTest, SortsTheRowsOfAFilterOrAnInputCursor) {
    ASSERT_EQ(sort_->put_Fields(HxCore::BString(u"Label")), S_OK);
    ComPtr<IQueryFilter> filter = Create<IQueryFilter>(CLSID_QueryFilter);
    // Ranks 7 pass, which are rows 1 ("bb") and 4 ("a"); the null rank of row 2 does not. By label
    // that gives 4, then 1.
    ASSERT_EQ(filter->put_WhereClause(HxCore::BString(u"Rank >= 4")), S_OK);
    ASSERT_EQ(sort_->putref_QueryFilter(filter.Get()), S_OK);
    ASSERT_EQ(sort_->Sort(nullptr), S_OK);
    EXPECT_EQ(Ids(), (std::vector<LONG>{4, 1}));

    ComPtr<ICursor> cursor;
    // The clause is changed on the same filter object and used to open the cursor. Rank 3 selects
    // rows 3 ("ccc") and 5 (null label), so the null comes last.
    ASSERT_EQ(filter->put_WhereClause(HxCore::BString(u"Rank = 3")), S_OK);
    ASSERT_EQ(table_->Search(filter.Get(), VARIANT_TRUE, cursor.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(sort_->putref_InputCursor(cursor.Get()), S_OK);
    ASSERT_EQ(sort_->Sort(nullptr), S_OK);
    EXPECT_EQ(Ids(), (std::vector<LONG>{3, 5}));
}

// A list names each field whole, so a field whose name holds a comma sorts; the text form splits it.
TEST_F(TableSortTest, AListOfFieldNamesTakesEachNameWhole) {
    ComPtr<IFields> fields = MakeFields(
        {{u"ObjectID", FieldType::kOID}, {u"Key", FieldType::kInteger}, {u"a, b", FieldType::kDouble}});
    ComPtr<InMemoryTable> made;
    ASSERT_EQ(InMemoryTable::Create(u"Commas", fields.Get(), CLSID_Row, &made), S_OK);
    ComPtr<ITable> table;
    ASSERT_EQ(made->QueryInterface(ITable::kIid, reinterpret_cast<void**>(table.GetAddressOf())), S_OK);
    ComPtr<ICursor> cursor;
    ASSERT_EQ(table->Insert(VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
    ComPtr<IRowBuffer> buffer;
    ASSERT_EQ(table->CreateRowBuffer(buffer.GetAddressOf()), S_OK);
    // The rows become ids 1 (2, 1.0), 2 (1, 5.0) and 3 (1, 4.0).
    for (const auto& [key, value] : std::vector<std::pair<int32_t, double>>{{2, 1.0}, {1, 5.0}, {1, 4.0}}) {
        ASSERT_EQ(buffer->put_Value(1, HxCore::Variant(key)), S_OK);
        ASSERT_EQ(buffer->put_Value(2, HxCore::Variant(value)), S_OK);
        ASSERT_EQ(cursor->InsertRow(buffer.Get(), nullptr), S_OK);
    }
    ASSERT_EQ(sort_->putref_Table(table.Get()), S_OK);
    // Split at the commas, the text names Key, a and b, and the table has no field a or b.
    // put_Fields still succeeds, as the names are checked against the table in Sort.
    ASSERT_EQ(sort_->put_Fields(HxCore::BString(u"Key, a, b")), S_OK);
    EXPECT_EQ(sort_->Sort(nullptr), E_FAIL);
    (void)TakeThreadError();

    ComPtr<IStringArray> names = Create<IStringArray>(CLSID_StringArray);
    ASSERT_EQ(names->Add(HxCore::BString(u"Key")), S_OK);
    ASSERT_EQ(names->Add(HxCore::BString(u"a, b")), S_OK);
    ASSERT_EQ(sort_->putref_FieldNames(names.Get()), S_OK);
    ASSERT_EQ(sort_->Sort(nullptr), S_OK);
    // Key 1 comes first, with 4.0 (id 3) before 5.0 (id 2), and key 2 (id 1) comes last.
    EXPECT_EQ(Ids(), (std::vector<LONG>{3, 2, 1}));
    EXPECT_EQ(sort_->putref_FieldNames(nullptr), E_POINTER);
    (void)TakeThreadError();

    // The text form replaces the list again.
    ASSERT_EQ(sort_->put_Fields(HxCore::BString(u"Key")), S_OK);
    ASSERT_EQ(sort_->Sort(nullptr), S_OK);
    // By Key alone ids 2 and 3 tie and fall back to object id. Had the list still counted, 3 would
    // come before 2.
    EXPECT_EQ(Ids(), (std::vector<LONG>{2, 3, 1}));
}

TEST_F(TableSortTest, RefusesUnknownFieldsMissingTablesAndStops) {
    // One unknown name is enough to refuse the whole sort, although Rank exists. No rows can be
    // read afterwards.
    ASSERT_EQ(sort_->put_Fields(HxCore::BString(u"Rank, Missing")), S_OK);
    EXPECT_EQ(sort_->Sort(nullptr), E_FAIL);
    EXPECT_TRUE(TakeThreadError().present);
    ComPtr<ICursor> rows;
    EXPECT_EQ(sort_->get_Rows(rows.ReleaseAndGetAddressOf()), E_FAIL);

    ASSERT_EQ(sort_->put_Fields(HxCore::BString(u"Rank")), S_OK);
    ComPtr<ITrackCancel> tracker = Create<ITrackCancel>(CLSID_CancelTracker);
    // The same tracker lets a sort through first, so the E_ABORT below comes from the planned stop
    // and not from the tracker being attached.
    ASSERT_EQ(sort_->Sort(tracker.Get()), S_OK);
    CancelTracker::StopAfter(0);
    EXPECT_EQ(sort_->Sort(tracker.Get()), E_ABORT);

    // A sort that was given no table can be created, and it fails when it is run.
    ComPtr<ITableSort> lonely = Create<ITableSort>(CLSID_TableSort);
    EXPECT_EQ(lonely->Sort(nullptr), E_FAIL);
    EXPECT_EQ(lonely->put_Ascending(HxCore::BString(u""), VARIANT_TRUE), E_INVALIDARG);
}

}  // namespace
}  // namespace host
