/*
 * Turns the text of a where clause into a tree and tests rows of variants against it. The tree is
 * a flat vector of nodes that name their children by index; the parser appends children before
 * their parent, so the root is the last node added. Parse methods share one cursor and return a
 * pointer to a fixed message, with null meaning success, so the first fault travels straight up to
 * Parse. Matches then walks the finished tree from root_ and applies the separate row test, which
 * parsing never touches.
 */
#include "host/data/WhereClause.h"

#include <charconv>
#include <cmath>
#include <new>
#include <string>

#include "host/interfaces/data.h"
#include "platform/com/bstr.h"
#include "platform/text/case.h"

namespace host {

namespace {

// ASCII digits only, which makes the narrowing to char in ParseLiteral lossless.
bool IsDigit(char16_t c) noexcept {
    return c >= u'0' && c <= u'9';
}

// Only ASCII letters and the underscore count, so a field whose name holds an accented letter, a
// dot or a space cannot be written in a clause.
bool IsNameStart(char16_t c) noexcept {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

bool IsNamePart(char16_t c) noexcept {
    return IsNameStart(c) || IsDigit(c);
}

bool IsBlank(char16_t c) noexcept {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// These types are compared as doubles. A VT_DATE value converts to its day count with the time of
// day as the fraction, so a date field is compared with a plain number and not with a quoted text.
bool IsNumericField(LONG type) noexcept {
    return type == FieldType::kSmallInteger || type == FieldType::kInteger || type == FieldType::kSingle ||
           type == FieldType::kDouble || type == FieldType::kOID || type == FieldType::kDate;
}

// The value as a double (invariant conversion); false for null or a value that does not convert.
bool ToNumber(const VARIANT& value, double* number) noexcept {
    // Must come before the conversion, which would turn VT_EMPTY into 0 and let an absent value
    // satisfy "field = 0".
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
        return false;
    }
    VARIANT converted;
    VariantInit(&converted);
    // The converted variant holds a plain double, so it owns nothing and needs no VariantClear.
    if (FAILED(VariantChangeTypeEx(&converted, &value, LOCALE_INVARIANT, 0, VT_R8))) {
        return false;
    }
    *number = converted.dblVal;
    return std::isfinite(*number);
}

}  // namespace

// A recursive-descent parser over the clause's text; the first fault ends it.
class WhereClause::Parser {
public:
    // Keeps references to the resolver and the clause, so both must outlive the parser; Parse
    // creates it on the stack for a single run.
    Parser(std::u16string_view text, const FieldResolver& resolve, WhereClause& clause) noexcept
        : text_(text),
          resolve_(resolve),
          clause_(clause) {}

    const char16_t* Run() {
        SkipBlanks();
        // A blank clause is valid: root_ stays -1, which Matches reads as "no condition".
        if (pos_ == text_.size()) {
            return nullptr;
        }
        int root = -1;
        if (const char16_t* error = ParseOr(0, &root)) {
            return error;
        }
        SkipBlanks();
        // The grammar stops at the first word it cannot continue with, so "a = 1 b" parses as "a =
        // 1" and is refused here for the rest.
        if (pos_ != text_.size()) {
            return u"Unexpected text after the end of the where clause.";
        }
        // Set only once the whole text has been accepted, so a fault or an exception on the way
        // never leaves a root pointing into a partial tree.
        clause_.root_ = root;
        return nullptr;
    }

private:
    void SkipBlanks() noexcept {
        while (pos_ < text_.size() && IsBlank(text_[pos_])) {
            ++pos_;
        }
    }

    // Consumes the keyword when the next word is it (ignoring case).
    bool TakeKeyword(std::u16string_view keyword) noexcept {
        SkipBlanks();
        size_t end = pos_;
        while (end < text_.size() && IsNamePart(text_[end])) {
            ++end;
        }
        // The whole word is compared, not a prefix: "ORDER" is not taken as OR, while "NOT(" still
        // yields NOT because the parenthesis ends the word. On a mismatch only blanks have been
        // consumed.
        if (!platform::text::EqualsNoCase(text_.substr(pos_, end - pos_), keyword)) {
            return false;
        }
        pos_ = end;
        return true;
    }

    bool TakeChar(char16_t c) noexcept {
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Looks ahead by really taking the keyword and then restoring the cursor, including the blanks
    // that were skipped.
    bool PeekKeyword(std::u16string_view keyword) noexcept {
        const size_t saved = pos_;
        const bool found = TakeKeyword(keyword);
        pos_ = saved;
        return found;
    }

    // Returns an index, not a pointer, because a later push_back may move the whole vector.
    int AddNode(Node node) {
        clause_.nodes_.push_back(std::move(node));
        return static_cast<int>(clause_.nodes_.size() - 1);
    }

    // Folds operands to the left. "a=1 OR b=2 OR c=3" gives a=0, b=1, Or(0,1)=2, c=3, Or(2,3)=4,
    // and 4 is returned. Since each operand is a full ParseAnd, AND binds tighter than OR.
    const char16_t* ParseOr(int depth, int* out) {
        // Depth starts at 0 and grows by one for each open parenthesis or NOT, counted together,
        // so 64 nested parentheses pass and the 65th is refused.
        if (depth > kMaxDepth) {
            return u"The where clause is nested too deeply.";
        }
        int left = -1;
        if (const char16_t* error = ParseAnd(depth, &left)) {
            return error;
        }
        while (TakeKeyword(u"OR")) {
            int right = -1;
            if (const char16_t* error = ParseAnd(depth, &right)) {
                return error;
            }
            Node node;
            node.kind = Kind::Or;
            node.left = left;
            node.right = right;
            left = AddNode(std::move(node));
        }
        *out = left;
        return nullptr;
    }

    // Same left fold as ParseOr, one level tighter. Depth is passed on unchanged because a chain
    // of ANDs does not nest the parser's calls.
    const char16_t* ParseAnd(int depth, int* out) {
        int left = -1;
        if (const char16_t* error = ParseNot(depth, &left)) {
            return error;
        }
        while (TakeKeyword(u"AND")) {
            int right = -1;
            if (const char16_t* error = ParseNot(depth, &right)) {
                return error;
            }
            Node node;
            node.kind = Kind::And;
            node.left = left;
            node.right = right;
            left = AddNode(std::move(node));
        }
        *out = left;
        return nullptr;
    }

    const char16_t* ParseNot(int depth, int* out) {
        if (depth > kMaxDepth) {
            return u"The where clause is nested too deeply.";
        }
        if (TakeKeyword(u"NOT")) {
            int operand = -1;
            // Recurses into ParseNot and not ParseOr, so NOT covers just the next operand: "NOT
            // a=1 AND b=2" means (NOT a=1) AND b=2.
            if (const char16_t* error = ParseNot(depth + 1, &operand)) {
                return error;
            }
            *out = AddNot(operand);
            return nullptr;
        }
        if (TakeChar(u'(')) {
            // A group writes its root directly to out; parentheses shape the tree but leave no
            // node of their own.
            if (const char16_t* error = ParseOr(depth + 1, out)) {
                return error;
            }
            if (!TakeChar(u')')) {
                return u"A parenthesis of the where clause is not closed.";
            }
            return nullptr;
        }
        return ParsePredicate(out);
    }

    // Only left is used for a Not node; right keeps its -1 and Evaluate does not read it.
    int AddNot(int operand) {
        Node node;
        node.kind = Kind::Not;
        node.left = operand;
        return AddNode(std::move(node));
    }

    const char16_t* ParsePredicate(int* out) {
        SkipBlanks();
        const size_t start = pos_;
        while (pos_ < text_.size() && IsNamePart(text_[pos_])) {
            ++pos_;
        }
        // The loop above also accepts a leading digit, so the first character is checked
        // separately and "9abc" is refused.
        if (pos_ == start || !IsNameStart(text_[start])) {
            return u"A field name is expected in the where clause.";
        }
        Node node;
        LONG type = -1;
        // Names are resolved here, once, so evaluation works on the field index alone.
        if (!resolve_(text_.substr(start, pos_ - start), &node.field, &type)) {
            return u"The where clause names a field the table does not have.";
        }
        const bool numeric = IsNumericField(type);
        node.textField = type == FieldType::kString;
        // Tested before the type check below, so IS NULL works on fields of any type, including
        // those that cannot be compared.
        if (TakeKeyword(u"IS")) {
            const bool negated = TakeKeyword(u"NOT");
            if (!TakeKeyword(u"NULL")) {
                return u"NULL is expected after IS in the where clause.";
            }
            node.kind = Kind::IsNull;
            // IS NOT NULL becomes two nodes, a Not over an IsNull; NOT IN is built the same way.
            const int predicate = AddNode(std::move(node));
            *out = negated ? AddNot(predicate) : predicate;
            return nullptr;
        }
        if (!numeric && !node.textField) {
            return u"The where clause compares a field that holds neither numbers nor texts.";
        }
        bool negatedIn = false;
        if (PeekKeyword(u"NOT")) {
            TakeKeyword(u"NOT");
            // After a field name NOT can only introduce IN, so anything else gets its own message.
            // The IN itself is left for the shared branch below.
            if (!PeekKeyword(u"IN")) {
                return u"IN is expected after NOT in the where clause.";
            }
            negatedIn = true;
        }
        if (TakeKeyword(u"IN")) {
            if (!TakeChar(u'(')) {
                return u"A list in parentheses is expected after IN in the where clause.";
            }
            // The do-while requires at least one literal: "IN ()" fails in ParseLiteral.
            do {
                Literal literal;
                if (const char16_t* error = ParseLiteral(node.textField, &literal)) {
                    return error;
                }
                node.literals.push_back(std::move(literal));
            } while (TakeChar(u','));
            if (!TakeChar(u')')) {
                return u"The IN list of the where clause is not closed.";
            }
            node.kind = Kind::In;
            const int predicate = AddNode(std::move(node));
            *out = negatedIn ? AddNot(predicate) : predicate;
            return nullptr;
        }
        if (!ParseOperator(&node.op)) {
            return u"A comparison operator is expected in the where clause.";
        }
        Literal literal;
        if (const char16_t* error = ParseLiteral(node.textField, &literal)) {
            return error;
        }
        node.literals.push_back(std::move(literal));
        node.kind = Kind::Compare;
        *out = AddNode(std::move(node));
        return nullptr;
    }

    bool ParseOperator(Op* op) noexcept {
        SkipBlanks();
        const std::u16string_view rest = text_.substr(pos_);

        struct Spelling {
            std::u16string_view text;
            Op op;
        };

        // Two-character operators first, so that "<=" is not read as "<".
        static constexpr Spelling kSpellings[] = {
            {u"<>", Op::NotEqual}, {u"!=", Op::NotEqual}, {u"<=", Op::LessEqual}, {u">=", Op::GreaterEqual},
            {u"=", Op::Equal},     {u"<", Op::Less},      {u">", Op::Greater},
        };
        for (const Spelling& spelling : kSpellings) {
            if (rest.starts_with(spelling.text)) {
                pos_ += spelling.text.size();
                *op = spelling.op;
                return true;
            }
        }
        return false;
    }

    // Reads a quoted text or a number and refuses the one that does not suit the field, so
    // Evaluate can choose the comparison from textField without checking the literal.
    const char16_t* ParseLiteral(bool textField, Literal* literal) {
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] == u'\'') {
            if (!textField) {
                return u"The where clause compares a numeric field with a text.";
            }
            ++pos_;
            while (true) {
                if (pos_ >= text_.size()) {
                    return u"A text of the where clause is not closed.";
                }
                if (text_[pos_] == u'\'') {
                    // A doubled quote stands for one quote and does not end the text: 'it''s'
                    // yields it's.
                    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == u'\'') {
                        literal->text.push_back(u'\'');
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                literal->text.push_back(text_[pos_++]);
            }
            literal->isText = true;
            return nullptr;
        }
        const size_t start = pos_;
        std::string digits;
        if (pos_ < text_.size() && (text_[pos_] == u'-' || text_[pos_] == u'+')) {
            // A leading plus is dropped because std::from_chars does not accept one there; a plus
            // in the exponent is allowed and kept.
            if (text_[pos_] == u'-') {
                digits.push_back('-');
            }
            ++pos_;
        }
        bool any = false;
        auto takeDigits = [&] {
            while (pos_ < text_.size() && IsDigit(text_[pos_])) {
                digits.push_back(static_cast<char>(text_[pos_++]));
                any = true;
            }
        };
        takeDigits();
        if (pos_ < text_.size() && text_[pos_] == u'.') {
            digits.push_back('.');
            ++pos_;
            takeDigits();
        }
        // Requires a digit before the exponent, so "e5" or ".e5" is not taken for a number.
        if (any && pos_ < text_.size() && (text_[pos_] == u'e' || text_[pos_] == u'E')) {
            digits.push_back('e');
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == u'-' || text_[pos_] == u'+')) {
                digits.push_back(static_cast<char>(text_[pos_++]));
            }
            const size_t exponentStart = pos_;
            takeDigits();
            if (pos_ == exponentStart) {
                return u"A number of the where clause has an empty exponent.";
            }
        }
        // A number must end at a word boundary: "12abc" and "1OR" are refused instead of being
        // split in two.
        if (!any || (pos_ < text_.size() && IsNamePart(text_[pos_]))) {
            pos_ = start;
            return u"A number or a quoted text is expected in the where clause.";
        }
        if (textField) {
            return u"The where clause compares a text field with a number.";
        }
        double number = 0.0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // Catches numbers a double cannot hold, such as 1e999. Literals are therefore finite,
        // which the three-way comparison in Evaluate relies on.
        if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(number)) {
            return u"A number of the where clause is out of range.";
        }
        literal->number = number;
        return nullptr;
    }

    std::u16string_view text_;
    const FieldResolver& resolve_;
    WhereClause& clause_;
    size_t pos_ = 0;
};

// Replaces the nodes but keeps any row test and shape bounds set earlier. The messages are string
// literals, so *error needs no freeing. Being noexcept and catching only bad_alloc, it requires a
// resolver that throws nothing else.
HRESULT WhereClause::Parse(std::u16string_view text,
                           const FieldResolver& resolve,
                           WhereClause* clause,
                           const char16_t** error) noexcept {
    *error = nullptr;
    clause->nodes_.clear();
    clause->root_ = -1;
    try {
        Parser parser(text, resolve, *clause);
        *error = parser.Run();
    } catch (const std::bad_alloc&) {
        clause->nodes_.clear();
        return E_OUTOFMEMORY;
    }
    // Drops the nodes built before the fault. The clause then has no condition and Matches would
    // accept rows on that account, so callers must act on the HRESULT.
    if (*error) {
        clause->nodes_.clear();
        clause->root_ = -1;
        return E_INVALIDARG;
    }
    return S_OK;
}

// The row test runs only for rows the clause accepts, and a missing clause or test counts as
// passed.
bool WhereClause::Matches(const VARIANT* values, size_t count) const noexcept {
    return (root_ < 0 || Evaluate(root_, values, count)) && (!rowTest_ || rowTest_(values, count));
}

bool WhereClause::Evaluate(int index, const VARIANT* values, size_t count) const noexcept {
    const Node& node = nodes_[static_cast<size_t>(index)];
    switch (node.kind) {
        case Kind::Or:
            return Evaluate(node.left, values, count) || Evaluate(node.right, values, count);
        case Kind::And:
            return Evaluate(node.left, values, count) && Evaluate(node.right, values, count);
        case Kind::Not:
            return !Evaluate(node.left, values, count);
        default:
            break;
    }
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    // A negative index becomes a huge size_t in the cast, so it reads as null just like one beyond
    // count.
    const VARIANT& value = static_cast<size_t>(node.field) < count ? values[node.field] : null;
    if (node.kind == Kind::IsNull) {
        return value.vt == VT_EMPTY || value.vt == VT_NULL;
    }
    // The sign of value - literal: negative, zero or positive; false when the value is null or alien.
    auto compare = [&](const Literal& literal, int* sign) noexcept {
        if (node.textField) {
            if (value.vt != VT_BSTR) {
                return false;
            }
            *sign =
                platform::text::CompareOrdinal(platform::com::BstrView(value.bstrVal), View(literal.text));
            return true;
        }
        double number = 0.0;
        // ToNumber rejects NaN and infinity, so exactly one of less, equal and greater holds
        // below. A value of 5 against the literal 7 gives -1, which satisfies <, <= and <>.
        if (!ToNumber(value, &number)) {
            return false;
        }
        *sign = number < literal.number ? -1 : (number > literal.number ? 1 : 0);
        return true;
    };
    int sign = 0;
    if (node.kind == Kind::In) {
        for (const Literal& literal : node.literals) {
            // A null value fails against each literal, so IN is false for it and NOT IN, through
            // its Not node, is true.
            if (compare(literal, &sign) && sign == 0) {
                return true;
            }
        }
        return false;
    }
    // A null or unconvertible value fails every operator, even <>. "NOT f = 1" does accept a null
    // f, because the Not node inverts this false. front() is valid since ParsePredicate stores one
    // literal in each Compare node.
    if (!compare(node.literals.front(), &sign)) {
        return false;
    }
    switch (node.op) {
        case Op::Equal:
            return sign == 0;
        case Op::NotEqual:
            return sign != 0;
        case Op::Less:
            return sign < 0;
        case Op::LessEqual:
            return sign <= 0;
        case Op::Greater:
            return sign > 0;
        case Op::GreaterEqual:
            return sign >= 0;
    }
    return false;
}

}  // namespace host
