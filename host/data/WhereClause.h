#pragma once

// A parsed where clause, evaluated on a row's values; never handed to an interpreter. The grammar:
//
//   clause     := [ or ]
//   or         := and { OR and }
//   and        := not { AND not }
//   not        := NOT not | '(' or ')' | predicate
//   predicate  := field ( op literal | IS [NOT] NULL | [NOT] IN '(' literal { ',' literal } ')' )
//   op         := = | <> | != | < | <= | > | >=
//   literal    := number in invariant form (optional sign, digits, '.', exponent) | 'text' ('' is one ')
//
// Keywords ignore case; field names are resolved (ignoring case) when the clause is parsed. Numbers compare
// with numeric and date fields, texts with text fields (by UTF-16 code units); any other pairing, an
// unknown field and anything outside the grammar are refused. A null value satisfies only IS NULL (and
// NOT of a predicate it fails).

#include <functional>
#include <string_view>
#include <utility>

#include "host/core/storage.h"
#include "platform/com/types.h"
#include "platform/com/variant.h"
#include "platform/geometry/model.h"

namespace host {

class WhereClause {
public:
    // Finds a field: its index and host::FieldType; false when the table has no such field.
    using FieldResolver = std::function<bool(std::u16string_view name, LONG* index, LONG* type)>;

    // Nesting deeper than this is refused, so that no clause can exhaust the stack.
    static constexpr int kMaxDepth = 64;

    // Parses text into *clause. E_INVALIDARG with *error naming the fault when the text is refused;
    // E_OUTOFMEMORY.
    static HRESULT Parse(std::u16string_view text,
                         const FieldResolver& resolve,
                         WhereClause* clause,
                         const char16_t** error) noexcept;

    // A further test on the row's values that a matching row must pass as well (a spatial filter's). It
    // must not throw.
    using RowTest = std::function<bool(const VARIANT* values, size_t count)>;

    void SetRowTest(RowTest test) noexcept { rowTest_ = std::move(test); }

    // The envelope that the shape in field of every matching row intersects (set with a spatial row test),
    // so that a search can take its candidates from the table's spatial index.
    void SetShapeBounds(size_t field, const platform::geom::Envelope& bounds) noexcept {
        shapeField_ = static_cast<LONG>(field);
        shapeBounds_ = bounds;
    }

    bool HasShapeBounds() const noexcept { return shapeField_ >= 0; }

    size_t ShapeBoundsField() const noexcept { return static_cast<size_t>(shapeField_); }

    const platform::geom::Envelope& ShapeBounds() const noexcept { return shapeBounds_; }

    // TRUE for an empty clause without a row test, which every row satisfies.
    bool IsEmpty() const noexcept { return nodes_.empty() && !rowTest_; }

    // Whether the row satisfies the clause; values[i] is the value of field i. A field index beyond count
    // reads as null.
    bool Matches(const VARIANT* values, size_t count) const noexcept;

private:
    enum class Kind {
        Or,
        And,
        Not,
        Compare,
        IsNull,
        In
    };
    enum class Op {
        Equal,
        NotEqual,
        Less,
        LessEqual,
        Greater,
        GreaterEqual
    };

    struct Literal {
        bool isText = false;
        double number = 0.0;
        String text;
    };

    struct Node {
        Kind kind = Kind::Compare;
        int left = -1;
        int right = -1;
        LONG field = -1;
        bool textField = false;
        Op op = Op::Equal;
        Vector<Literal> literals;
    };

    class Parser;

    bool Evaluate(int node, const VARIANT* values, size_t count) const noexcept;

    Vector<Node> nodes_;
    int root_ = -1;
    RowTest rowTest_;
    LONG shapeField_ = -1;
    platform::geom::Envelope shapeBounds_;
};

}  // namespace host
