// Selection sets of in-memory tables: made by Select (empty without a filter, the matching rows with
// one), filled by id, counted and searched in ascending object id.

#include "host/data/SelectionSet.h"

#include <vector>

#include <gtest/gtest.h>

#include "host/data/InMemoryTable.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "tests/host/HostTestSupport.h"
#include "tests/host/data/CursorOids.h"
#include "tests/support/SchemaBuilder.h"

namespace host {
namespace {

using testing::Create;
using testing::MakeFields;

// A table "Stops" (ObjectID, Rank) of six rows with ranks 10, 20, ... 60.
class SelectionSetTest : public testing::HostTest {
protected:
    // The rows get ids 1 to 6 in the order they are created, so a row's rank is ten times its id.
    // The expected id lists in the tests rest on this.
    void SetUp() override {
        ComPtr<IFields> fields = MakeFields({{u"ObjectID", FieldType::kOID}, {u"Rank", FieldType::kInteger}});
        ComPtr<InMemoryTable> made;
        ASSERT_EQ(InMemoryTable::Create(u"Stops", fields.Get(), CLSID_Row, &made), S_OK);
        // The concrete table pointer ends with this function, which leaves table_ as the fixture's
        // own reference to the table.
        ASSERT_EQ(made->QueryInterface(ITable::kIid, reinterpret_cast<void**>(table_.GetAddressOf())), S_OK);
        for (int32_t rank = 10; rank <= 60; rank += 10) {
            ComPtr<IRow> row;
            ASSERT_EQ(table_->CreateRow(row.GetAddressOf()), S_OK);
            // Field index 1 is Rank, as ObjectID comes first in the fields. The value is set on
            // the row object and then written with Store.
            ASSERT_EQ(row->put_Value(1, HxCore::Variant(rank)), S_OK);
            ASSERT_EQ(row->Store(), S_OK);
        }
    }

    // Runs a search on the selection and collects the ids its cursor yields. It returns a value,
    // so it has to use EXPECT rather than ASSERT.
    static std::vector<LONG> Oids(ISelectionSet* selection, IQueryFilter* filter, bool recycling) {
        ComPtr<ICursor> cursor;
        EXPECT_EQ(selection->Search(filter, recycling ? VARIANT_TRUE : VARIANT_FALSE, cursor.GetAddressOf()),
                  S_OK);
        return testing::CursorOids(cursor.Get());
    }

    static LONG Count(ISelectionSet* selection) {
        // Starts at -1 so that a call that writes nothing is not mistaken for an empty selection.
        LONG count = -1;
        EXPECT_EQ(selection->get_Count(&count), S_OK);
        return count;
    }

    ComPtr<ITable> table_;
};

TEST_F(SelectionSetTest, IdsAddedInAnyOrderAreSearchedAscending) {
    ComPtr<ISelectionSet> selection;
    // A null filter gives an empty set to be filled by id. This differs from a filter with an
    // empty where clause, which selects every row.
    ASSERT_EQ(table_->Select(nullptr, selection.GetAddressOf()), S_OK);
    EXPECT_EQ(Count(selection.Get()), 0);
    EXPECT_EQ(Oids(selection.Get(), nullptr, true), std::vector<LONG>{});

    // The repeated 2 is kept once and 99 belongs to no row, so the set holds 1, 2, 5, 6 and 99: a
    // count of 5, of which a search finds four.
    for (const LONG oid : {5, 2, 2, 99, 1, 6}) {
        ASSERT_EQ(selection->Add(oid), S_OK);
    }
    // Ids below 1 are refused and leave the set unchanged, as the count shows.
    EXPECT_EQ(selection->Add(0), E_INVALIDARG);
    EXPECT_EQ(selection->Add(-3), E_INVALIDARG);
    // The id of no row counts but is not found.
    EXPECT_EQ(Count(selection.Get()), 5);
    EXPECT_EQ(Oids(selection.Get(), nullptr, true), (std::vector<LONG>{1, 2, 5, 6}));
    EXPECT_EQ(Oids(selection.Get(), nullptr, false), (std::vector<LONG>{1, 2, 5, 6}));

    // A filter narrows the search; a row deleted after it was selected is skipped.
    ComPtr<IQueryFilter> filter = Create<IQueryFilter>(CLSID_QueryFilter);
    ASSERT_EQ(filter->put_WhereClause(HxCore::BString(u"Rank >= 20")), S_OK);
    // Row 1 has rank 10 and falls out. Row 99 still has nothing to match, and rows 3 and 4 would
    // pass the clause but were never selected.
    EXPECT_EQ(Oids(selection.Get(), filter.Get(), true), (std::vector<LONG>{2, 5, 6}));
    ComPtr<IRow> row;
    ASSERT_EQ(table_->GetRow(5, row.GetAddressOf()), S_OK);
    // The row is deleted from the table, not from the selection; the next search passes over id 5
    // without failing.
    ASSERT_EQ(row->Delete(), S_OK);
    EXPECT_EQ(Oids(selection.Get(), nullptr, true), (std::vector<LONG>{1, 2, 6}));

    // A filter the table refuses fails the search.
    ASSERT_EQ(filter->put_WhereClause(HxCore::BString(u"Missing = 1")), S_OK);
    ComPtr<ICursor> cursor;
    // Setting the clause succeeded although the table has no field Missing. The error appears when
    // the search is made, before there is a cursor to walk.
    EXPECT_EQ(selection->Search(filter.Get(), VARIANT_TRUE, cursor.GetAddressOf()), E_INVALIDARG);
    EXPECT_FALSE(cursor);
}

TEST_F(SelectionSetTest, SelectWithAFilterHoldsTheMatchingRows) {
    const struct {
        const char* label;
        const char16_t* where;
        std::vector<LONG> expected;
    } kCases[] = {
        {"every row", u"", {1, 2, 3, 4, 5, 6}},
        {"some rows", u"Rank > 20 AND Rank < 60", {3, 4, 5}},
        {"no row", u"Rank = 15", {}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ComPtr<IQueryFilter> filter = Create<IQueryFilter>(CLSID_QueryFilter);
        ASSERT_EQ(filter->put_WhereClause(HxCore::BString(c.where)), S_OK);
        ComPtr<ISelectionSet> selection;
        // Both bounds of the second case are exclusive: ranks 30, 40 and 50 remain, which are ids
        // 3, 4 and 5. A clause that matches nothing is still a success with an empty set.
        ASSERT_EQ(table_->Select(filter.Get(), selection.GetAddressOf()), S_OK);
        EXPECT_EQ(Count(selection.Get()), static_cast<LONG>(c.expected.size()));
        EXPECT_EQ(Oids(selection.Get(), nullptr, true), c.expected);
    }
    // The selection keeps its table alive.
    ComPtr<ISelectionSet> selection;
    ASSERT_EQ(table_->Select(nullptr, selection.GetAddressOf()), S_OK);
    ASSERT_EQ(selection->Add(3), S_OK);
    // From here the test reaches the table through the selection alone, and the search must still
    // read row 3 from it.
    table_.Reset();
    EXPECT_EQ(Oids(selection.Get(), nullptr, false), std::vector<LONG>{3});
    EXPECT_EQ(selection->get_Count(nullptr), E_POINTER);
}

}  // namespace
}  // namespace host
