// The where-clause grammar: what it accepts, how it evaluates on row values and what it refuses.

#include "host/data/WhereClause.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/data.h"
#include "platform/hxcore/variant.h"
#include "platform/text/case.h"
#include "platform/text/utf.h"

namespace host {
namespace {

// Fields of the rows the clauses are evaluated on: Id (integer), Cost (double), Name (string), Shape.
bool Resolve(std::u16string_view name, LONG* index, LONG* type) {
    static const struct {
        const char16_t* name;
        LONG type;
    } kFields[] = {{u"Id", FieldType::kInteger},
                   {u"Cost", FieldType::kDouble},
                   {u"Name", FieldType::kString},
                   {u"Shape", FieldType::kGeometry}};

    for (LONG i = 0; i < 4; ++i) {
        if (platform::text::EqualsNoCase(kFields[i].name, name)) {
            *index = i;
            *type = kFields[i].type;
            return true;
        }
    }
    return false;
}

struct Row {
    HxCore::Variant values[4];
};

Row MakeRow(int32_t id, double cost, const char16_t* name) {
    Row row;
    row.values[0] = HxCore::Variant(id);
    row.values[1] = HxCore::Variant(cost);
    row.values[2] = name ? HxCore::Variant(std::u16string_view(name)) : HxCore::Variant::Null();
    row.values[3] = HxCore::Variant::Null();
    return row;
}

// The indexes of the rows the clause selects.
std::vector<int> Selected(const char16_t* text, const std::vector<Row>& rows) {
    WhereClause clause;
    const char16_t* error = nullptr;
    EXPECT_EQ(WhereClause::Parse(text, Resolve, &clause, &error), S_OK) << (error ? "refused" : "");
    std::vector<int> selected;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (clause.Matches(rows[i].values, 4)) {
            selected.push_back(static_cast<int>(i));
        }
    }
    return selected;
}

TEST(WhereClause, SelectsTheRowsTheGrammarDescribes) {
    std::vector<Row> rows;
    rows.push_back(MakeRow(1, 2.5, u"alpha"));
    rows.push_back(MakeRow(2, 12.5, u"O'Brien"));
    rows.push_back(MakeRow(3, 20.0, nullptr));
    rows.push_back(MakeRow(4, -1.0, u"Alpha"));

    const struct {
        const char16_t* clause;
        std::vector<int> selected;
    } kCases[] = {
        {u"", {0, 1, 2, 3}},
        {u"   ", {0, 1, 2, 3}},
        {u"Id = 3", {2}},
        {u"id=3", {2}},
        {u"Id <> 3", {0, 1, 3}},
        {u"Id != 3", {0, 1, 3}},
        {u"Cost < 12.5", {0, 3}},
        {u"Cost <= 12.5", {0, 1, 3}},
        {u"Cost > 12.5", {2}},
        {u"Cost >= 1.25e1", {1, 2}},
        {u"Cost = -1", {3}},
        {u"Cost > -1.5E+0", {0, 1, 2, 3}},
        {u"Cost < .5", {3}},
        {u"Id = 2 AND Cost >= 12.5", {1}},
        {u"Id = 1 or Id = 4", {0, 3}},
        {u"NOT Id = 1", {1, 2, 3}},
        {u"not (Id = 1 OR Id = 2) AND Cost > 0", {2}},
        {u"Id = 1 OR Id = 2 AND Cost > 100", {0}},  // AND binds tighter than OR
        {u"(Id = 1 OR Id = 2) AND Cost > 100", {}},
        {u"Name = 'alpha'", {0}},  // texts compare by code units: case counts
        {u"Name = 'O''Brien'", {1}},
        {u"Name < 'a'", {1, 3}},
        {u"Name IS NULL", {2}},
        {u"Name is not null", {0, 1, 3}},
        {u"Name <> 'alpha'", {1, 3}},  // a null value satisfies no comparison
        {u"Id IN (1, 3,4)", {0, 2, 3}},
        {u"Id NOT IN (1, 3)", {1, 3}},
        {u"Name IN ('Alpha', 'O''Brien')", {1, 3}},
        {u"Shape IS NULL", {0, 1, 2, 3}},
        {u"((((Id = 2))))", {1}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.clause));
        EXPECT_EQ(Selected(c.clause, rows), c.selected);
    }
}

TEST(WhereClause, RefusesTextOutsideTheGrammar) {
    const char16_t* kRefused[] = {
        u"Missing = 1",         // unknown field
        u"Id",                  // no operator
        u"Id = ",               // no literal
        u"Id == 1",             // not an operator
        u"Id = 1 AND",          // dangling operand
        u"Id = 1 Id = 2",       // trailing text
        u"(Id = 1",             // unclosed parenthesis
        u"Id = 1)",             // stray parenthesis
        u"Name = 'open",        // unclosed text
        u"Id = 'one'",          // text against a number field
        u"Name = 1",            // number against a text field
        u"Shape = 1",           // a shape is neither number nor text
        u"Id IS 1",             // IS without NULL
        u"Id IN ()",            // empty list
        u"Id IN (1, 2",         // unclosed list
        u"Id NOT 1",            // NOT without IN
        u"Id = 1e",             // empty exponent
        u"Id = 1e999",          // out of range
        u"Id = 12abc",          // number run into a word
        u"Id = 1; DROP TABLE",  // no statements
        u"= 1",                 // no field
    };
    for (const char16_t* text : kRefused) {
        SCOPED_TRACE(platform::text::ToUtf8(text));
        WhereClause clause;
        const char16_t* error = nullptr;
        EXPECT_EQ(WhereClause::Parse(text, Resolve, &clause, &error), E_INVALIDARG);
        EXPECT_NE(error, nullptr);
        EXPECT_TRUE(clause.IsEmpty());
    }
}

TEST(WhereClause, RefusesNestingDeeperThanTheLimit) {
    std::u16string deep;
    for (int i = 0; i < 10000; ++i) {
        deep += u"(";
    }
    deep += u"Id = 1";
    for (int i = 0; i < 10000; ++i) {
        deep += u")";
    }
    WhereClause clause;
    const char16_t* error = nullptr;
    EXPECT_EQ(WhereClause::Parse(deep, Resolve, &clause, &error), E_INVALIDARG);

    std::u16string nots;
    for (int i = 0; i < 10000; ++i) {
        nots += u"NOT ";
    }
    nots += u"Id = 1";
    EXPECT_EQ(WhereClause::Parse(nots, Resolve, &clause, &error), E_INVALIDARG);
}

TEST(WhereClause, NumbersCompareWithValuesOfAnyNumericType) {
    WhereClause clause;
    const char16_t* error = nullptr;
    ASSERT_EQ(WhereClause::Parse(u"Id >= 2", Resolve, &clause, &error), S_OK);
    Row row = MakeRow(0, 0.0, u"x");
    row.values[0] = HxCore::Variant(int16_t{2});
    EXPECT_TRUE(clause.Matches(row.values, 4));
    row.values[0] = HxCore::Variant(1.5f);
    EXPECT_FALSE(clause.Matches(row.values, 4));
    // A field beyond the row's values reads as null.
    EXPECT_FALSE(clause.Matches(row.values, 0));
}

}  // namespace
}  // namespace host
