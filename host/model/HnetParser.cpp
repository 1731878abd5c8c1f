/*
 * Turns line-based network text into a NetworkResult: a line that is neither blank nor a comment
 * is one record, checked for form and handed to a NetworkBuilder, whose Build() runs last. Run
 * walks the lines, ParseRecord cuts a line into tokens and dispatches on the first word, and the
 * record parsers read fixed tokens by position, then key=value options. The network record must
 * come first and attributes before the records that name them; edges and turns may refer forward.
 * Line numbers are kept beside the builder so that its errors can be placed in the text. The first
 * error ends the parse.
 */
#include "host/model/HnetParser.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/model/NetworkBuilder.h"
#include "host/model/text_file.h"
#include "platform/os/memory.h"
#include "platform/text/numparse.h"

namespace host {
namespace {

namespace geom = platform::geom;
using platform::text::ParseDouble;
using platform::text::ParseInt32;
using platform::text::ValueToText;

// Keys that options of element records use; no attribute may be named like them.
constexpr std::string_view kReservedKeys[] = {"source",    "feature",   "from", "to",    "geom",    "skip",
                                              "shapeless", "companion", "map",  "edges", "elements"};

// Line numbers per record, on the allocation hook: their number is the file's to decide.
using Lines = std::vector<int32_t, platform::mem::Allocator<int32_t>>;

// A blank-separated piece of a line. The text is a view into the caller's buffer, so tokens must
// not outlive the text given to Run. The column is 1-based and goes into error messages as it
// stands.
struct Token {
    std::string_view text;
    int32_t column = 0;
};

// A key=value token split at its first "=".
struct Option {
    std::string_view key;
    std::string_view value;
    int32_t column = 0;
    // Column of the first character after the "=", so that a bad value is reported at the value
    // and not at its key.
    int32_t valueColumn = 0;
};

// Returns 0 to 15, or -1 for a character that is no hex digit. Both letter cases are accepted, and
// Unescape relies on the negative result to refuse a broken escape.
int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes %XX escapes, which let a name hold characters the format uses itself, such as a blank,
// ":" or "=". For example "a%20b" becomes "a b". On failure *out holds whatever was decoded up to
// that point, so callers must not use it after false.
bool Unescape(std::string_view text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        // Both digits must exist before they are read. For "%4" the size is 2 and i is 0, so 0 + 2
        // >= 2 refuses it, while "%41" has size 3 and passes.
        if (i + 2 >= text.size()) {
            return false;
        }
        const int high = HexDigit(text[i + 1]);
        const int low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        // The result is one byte from 0 to 255: "%41" gives 4 * 16 + 1 = 65, the letter A. The i
        // += 2 below skips the digits, and the loop's own ++i skips the percent sign.
        out->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

// Splits at every separator; empty pieces are kept so that "1,,2" is caught.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    // The result holds at least one piece, since an empty text yields one empty piece. Callers
    // depend on this when they read parts[0] without a size check.
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        pieces.push_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return pieces;
        }
        start = end + 1;
    }
}

// Maps the plural words that evaluator and profile records use. The match is exact and
// case-sensitive, and an unknown word gives nullopt so that the caller can report it with its
// column.
std::optional<ElementType> ElementTypeWord(std::string_view word) noexcept {
    if (word == "junctions") {
        return ElementType::Junction;
    }
    if (word == "edges") {
        return ElementType::Edge;
    }
    if (word == "turns") {
        return ElementType::Turn;
    }
    return std::nullopt;
}

// Holds the state of one parse and is used for a single Run. Each record parser validates its
// tokens fully before it adds the record to the builder, and appends the line number to the
// matching list just before that. Those lists also serve as counters: their sizes give the next
// expected id, the range for references and the totals that the end record is compared with.
class Parser {
public:
    NetworkResult Run(std::string_view text, const ReadProgress& progress);

private:
    // Records the first error at the current line; returns false so callers can `return Fail(...)`.
    bool Fail(int32_t column, std::string message);

    // Reports something absent at the column just past the end of the line, where the text that is
    // needed would have continued. A 12-character line such as "junction 1 5" is reported at
    // column 13.
    bool Truncated(std::string what) { return Fail(lineEnd_, "truncated record: " + std::move(what)); }

    bool ParseRecord(std::string_view line);

    bool ParseNetwork(const std::vector<Token>& tokens);

    bool ParseSource(const std::vector<Token>& tokens);

    bool ParseAttribute(const std::vector<Token>& tokens);

    bool ParseZone(const std::vector<Token>& tokens);

    bool ParseEvaluator(const std::vector<Token>& tokens);

    bool ParseTurnDefault(const std::vector<Token>& tokens);

    bool ParseJunction(const std::vector<Token>& tokens);

    bool ParseEdge(const std::vector<Token>& tokens);

    bool ParseTurn(const std::vector<Token>& tokens);

    bool ParseProfile(const std::vector<Token>& tokens);

    bool ParseTravelMode(std::string_view rest, int32_t column);

    bool ParseEnd(const std::vector<Token>& tokens);

    // Options from tokens[first] on; a repeated key is refused unless it is `repeatable`.
    bool Options(const std::vector<Token>& tokens,
                 size_t first,
                 std::vector<Option>* options,
                 std::string_view repeatable = {});

    bool Number(std::string_view text, int32_t column, const char* what, double* value);

    bool Integer(std::string_view text, int32_t column, const char* what, int32_t* value);

    bool Flag(const Option& option, bool* value);

    bool Name(const Token& token, const char* what, std::string* name);

    // The next id of a kind: ids run 1, 2, 3 ...; a repeated one names the line that took it.
    bool NextId(const Token& token, const char* what, const Lines& lines);

    // The head of an evaluator or profile record: the attribute (tokens[1]) and the element type (tokens[2]).
    bool AttributeHead(const std::vector<Token>& tokens,
                       const std::string& record,
                       int32_t* attribute,
                       ElementType* type);

    // The head of a junction, edge or turn record: its id (tokens[1], the next one of lines), then the
    // tokens that must follow it, named in the message of a record that stops before them.
    bool ElementHead(const std::vector<Token>& tokens,
                     const std::string& element,
                     const Lines& lines,
                     std::initializer_list<const char*> following);

    // An attribute value: a number, and for restrictions also true or false.
    bool AttributeValue(int32_t attribute, std::string_view text, int32_t column, double* value);

    int32_t FindAttribute(std::string_view name) const;

    int32_t AttributeOf(const Token& token);

    bool IsReserved(std::string_view key) const noexcept;

    // Maps an error of Build() to the line of the record it concerns.
    void PlaceBuildError(NetworkError* error) const;

    // Receives the records in file order. Attribute indexes passed to it are positions in
    // attributeNames_, so the parser's attribute lists and the builder's attributes have to grow
    // in step.
    NetworkBuilder builder_;
    bool sawNetwork_ = false;
    // The network record's end=1, and the end record once read.
    bool promisedEnd_ = false;
    bool sawEnd_ = false;
    // 1-based number of the line being parsed, counting blank and comment lines too. Fail reads
    // it, so Run sets it back to the line of an earlier record when it reports a dangling
    // reference.
    int32_t line_ = 0;
    int32_t lineEnd_ = 1;
    // The first failure, already formatted with its position. An empty message means that nothing
    // has failed yet.
    NetworkError error_;
    // Source id to line. Sources may use any positive ids in any order, so a map is needed here
    // where the other records manage with a list indexed by id - 1.
    std::map<int32_t, int32_t> sourceLines_;
    // Indexed by attribute, like attributeUsages_, attributeNames_, evaluatorLines_, profileLines_
    // and turnDefaultLines_. ParseAttribute extends all six together; an index from FindAttribute
    // is valid in each of them just because of that.
    Lines attributeLines_;
    std::vector<AttributeUsage> attributeUsages_;
    std::vector<std::string> attributeNames_;
    // Index of the one time-zone attribute, or -1 while none is declared. It is stored as a
    // descriptor, so this index is what tells it apart from ordinary descriptors.
    int32_t timeZoneAttribute_ = -1;
    // Zones, junctions, edges and turns are numbered from 1 without gaps, so the line of id n sits
    // at position n - 1 in its list.
    Lines zoneLines_;
    Lines junctionLines_;
    Lines edgeLines_;
    Lines turnLines_;
    // Per attribute: the lines of its evaluator and profile records in order, and of its turn default.
    std::vector<Lines> evaluatorLines_;
    // The inner position is the order of the records for that attribute, which PlaceBuildError
    // looks up with the error's subjectIndex.
    std::vector<Lines> profileLines_;
    Lines turnDefaultLines_;
    Lines travelModeLines_;

    // Junctions and edges named before they may exist, checked at the end.
    struct Reference {
        ElementType type;
        int32_t id;
        int32_t line;
        int32_t column;
    };

    // Edges can name junctions that are declared further down, and turns can name later edges, so
    // the ids are collected here with their positions and checked once all counts are final.
    std::vector<Reference, platform::mem::Allocator<Reference>> references_;
};

// Keeps the first error and ignores later ones, so a general failure reported on the way out
// cannot hide the precise one. Record parsers pass the false straight up to Run, which then copies
// error_ into its result.
bool Parser::Fail(int32_t column, std::string message) {
    if (error_.message.empty()) {
        error_.line = line_;
        error_.column = column;
        error_.message =
            "line " + std::to_string(line_) + ", column " + std::to_string(column) + ": " + message;
    }
    return false;
}

bool Parser::IsReserved(std::string_view key) const noexcept {
    return std::find(std::begin(kReservedKeys), std::end(kReservedKeys), key) != std::end(kReservedKeys);
}

// Linear search that ignores case, so "Length" and "length" are the same attribute. Returns its
// index, or -1 when it is unknown, without recording an error; ParseAttribute uses that to test
// for duplicates.
int32_t Parser::FindAttribute(std::string_view name) const {
    for (size_t i = 0; i < attributeNames_.size(); ++i) {
        if (NamesEqualNoCase(attributeNames_[i], name)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// Resolves a name written in a record, unescaping it first, so an attribute called "drive time"
// can be used as the key drive%20time. Returns -1 with the error already recorded, so callers just
// return false. As the lookup sees just what has been read so far, an attribute must be declared
// above its first use.
int32_t Parser::AttributeOf(const Token& token) {
    std::string name;
    if (!Name(token, "attribute name", &name)) {
        return -1;
    }
    const int32_t index = FindAttribute(name);
    if (index < 0) {
        Fail(token.column, "unknown attribute " + QuotedToken(name));
    }
    return index;
}

bool Parser::Number(std::string_view text, int32_t column, const char* what, double* value) {
    // Empty text gets its own message because list values produce it: in "1,,2" the middle piece
    // arrives here empty and is reported as missing rather than as a malformed number.
    if (text.empty()) {
        return Fail(column, std::string(what) + " is missing");
    }
    if (!ParseDouble(text, *value)) {
        return Fail(column, std::string(what) + " " + QuotedToken(text) + " is not a number");
    }
    return true;
}

bool Parser::Integer(std::string_view text, int32_t column, const char* what, int32_t* value) {
    if (text.empty()) {
        return Fail(column, std::string(what) + " is missing");
    }
    if (!ParseInt32(text, *value)) {
        return Fail(column, std::string(what) + " " + QuotedToken(text) + " is not a whole number");
    }
    return true;
}

// Accepts exactly 1, true, 0 and false in lower case. An empty value, as in "skip=", matches none
// of them and fails at the value's column.
bool Parser::Flag(const Option& option, bool* value) {
    if (option.value == "1" || option.value == "true") {
        *value = true;
        return true;
    }
    if (option.value == "0" || option.value == "false") {
        *value = false;
        return true;
    }
    return Fail(option.valueColumn, std::string(option.key) + " must be 0 or 1");
}

// Unescapes a token into a name that must not be empty. A broken escape and an empty result give
// the same message, which quotes the raw text as the file has it.
bool Parser::Name(const Token& token, const char* what, std::string* name) {
    if (!Unescape(token.text, name) || name->empty()) {
        return Fail(token.column, std::string(what) + " " + QuotedToken(token.text) + " is not a name");
    }
    return true;
}

// Checks the id but does not claim it: the caller appends to lines once the whole record is valid.
// With four entries read, 5 is expected; 3 is a duplicate whose first line is lines[2], and both 0
// and 7 are out of order. Since ids equal positions, no lookup table is needed.
bool Parser::NextId(const Token& token, const char* what, const Lines& lines) {
    int32_t id = 0;
    if (!Integer(token.text, token.column, what, &id)) {
        return false;
    }
    const auto expected = static_cast<int32_t>(lines.size()) + 1;
    // The lower bound matters for the index below: without it, id 0 or a negative id would reach
    // lines[id - 1] with an index outside the list.
    if (id >= 1 && id < expected) {
        return Fail(token.column, "duplicate " + std::string(what) + " " + std::to_string(id) +
                                      " (first on line " +
                                      std::to_string(lines[static_cast<size_t>(id - 1)]) + ")");
    }
    if (id != expected) {
        return Fail(token.column, std::string(what) + " " + std::to_string(id) +
                                      " is out of order: ids run 1, 2, 3 "
                                      "... and " +
                                      std::to_string(expected) + " comes next");
    }
    return true;
}

bool Parser::ElementHead(const std::vector<Token>& tokens,
                         const std::string& element,
                         const Lines& lines,
                         std::initializer_list<const char*> following) {
    if (tokens.size() < 2) {
        return Truncated("the " + element + " has no id");
    }
    if (!NextId(tokens[1], (element + " id").c_str(), lines)) {
        return false;
    }
    // Counts the tokens after the keyword and the id. For "junction 1 5" there are three tokens: x
    // passes as 3 <= 2 is false, then y fails as 3 <= 3 holds. After success the caller may index
    // those positions without further checks.
    size_t next = 2;
    for (const char* token : following) {
        if (tokens.size() <= next++) {
            return Truncated("the " + element + " has no " + token);
        }
    }
    return true;
}

// Shared start of evaluator and profile records, for example "evaluator Length edges". Missing
// tokens are tested before any is read. On success *attribute is a valid index into the
// per-attribute lists; on failure the outputs must not be used.
bool Parser::AttributeHead(const std::vector<Token>& tokens,
                           const std::string& record,
                           int32_t* attribute,
                           ElementType* type) {
    if (tokens.size() < 2) {
        return Truncated("the " + record + " has no attribute");
    }
    if (tokens.size() < 3) {
        return Truncated("the " + record + " has no element type");
    }
    *attribute = AttributeOf(tokens[1]);
    // AttributeOf has already recorded the reason, so no second message is made here.
    if (*attribute < 0) {
        return false;
    }
    const std::optional<ElementType> word = ElementTypeWord(tokens[2].text);
    if (!word) {
        return Fail(tokens[2].column,
                    "element type " + QuotedToken(tokens[2].text) + " is not junctions, edges or turns");
    }
    *type = *word;
    return true;
}

// Cuts each token at its first "=", so a value may contain further "=" characters. The options
// view the same text as the tokens. Callers can therefore count on keys that are not empty and,
// apart from the repeatable one, appear once.
bool Parser::Options(const std::vector<Token>& tokens,
                     size_t first,
                     std::vector<Option>* options,
                     std::string_view repeatable) {
    options->clear();
    for (size_t i = first; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        const size_t eq = t.text.find('=');
        // Covers both a token without "=" and one that starts with it, such as "=5", which would
        // have an empty key.
        if (eq == std::string_view::npos || eq == 0) {
            return Fail(t.column, "expected key=value, found " + QuotedToken(t.text));
        }
        Option o;
        o.key = t.text.substr(0, eq);
        o.value = t.text.substr(eq + 1);
        o.column = t.column;
        // For "dst=..." starting at column 8 the "=" is at offset 3, so the value starts at 8 + 3
        // + 1 = 12.
        o.valueColumn = t.column + static_cast<int32_t>(eq) + 1;
        for (const Option& other : *options) {
            if (other.key == o.key && o.key != repeatable) {
                return Fail(t.column, "duplicate key " + QuotedToken(o.key));
            }
        }
        options->push_back(o);
    }
    return true;
}

// The attribute must be a valid index, which callers ensure by checking the result of AttributeOf
// first. Restrictions are stored as numbers like the rest, so true becomes 1.0 and false becomes
// 0.0; for other usages those words fail as not a number.
bool Parser::AttributeValue(int32_t attribute, std::string_view text, int32_t column, double* value) {
    const AttributeUsage usage = attributeUsages_[static_cast<size_t>(attribute)];
    if (usage == AttributeUsage::Restriction && (text == "true" || text == "false")) {
        *value = text == "true" ? 1.0 : 0.0;
        return true;
    }
    if (!Number(text, column, "value", value)) {
        return false;
    }
    // An ordinary descriptor is treated as a length and so must not be negative. The time-zone
    // attribute is exempt although it shares the descriptor usage, and a cost below zero passes
    // this check.
    if (usage == AttributeUsage::Descriptor && attribute != timeZoneAttribute_ && *value < 0.0) {
        return Fail(column, "negative length " + ValueToText(*value) + " of " +
                                QuotedToken(attributeNames_[static_cast<size_t>(attribute)]));
    }
    return true;
}

bool Parser::ParseNetwork(const std::vector<Token>& tokens) {
    if (sawNetwork_) {
        return Fail(tokens[0].column, "a second network record");
    }
    // Set before the options are read. That is harmless, since a failure below ends the parse, and
    // on success ParseRecord uses it to let the other records through.
    sawNetwork_ = true;
    std::vector<Option> options;
    if (!Options(tokens, 1, &options)) {
        return false;
    }
    // Filled across the loop and handed over after it, because sr= and resolution= write to the
    // same object and may come in either order.
    SpatialReferenceSpec sr;
    for (const Option& o : options) {
        if (o.key == "name") {
            // The one name that may be empty.
            std::string name;
            if (!o.value.empty() && !Name({o.value, o.valueColumn}, "network name", &name)) {
                return false;
            }
            builder_.SetName(std::move(name));
        } else if (o.key == "kind") {
            int32_t kind = 0;
            if (!Integer(o.value, o.valueColumn, "kind", &kind)) {
                return false;
            }
            builder_.SetKind(static_cast<uint32_t>(kind));
        } else if (o.key == "sr") {
            // The value is a kind with an optional unit, as in "projected:7". The kind sets its
            // own unit where it implies one, and an explicit unit read further down replaces it,
            // so the kind has to be handled first.
            const std::vector<std::string_view> parts = Split(o.value, ':');
            if (parts[0] == "projected") {
                sr.kind = SpatialReferenceKind::Projected;
            } else if (parts[0] == "geographic") {
                sr.kind = SpatialReferenceKind::Geographic;
                sr.unit = static_cast<int32_t>(Units::DecimalDegrees);
            } else if (parts[0] == "unknown") {
                sr.kind = SpatialReferenceKind::Unknown;
                sr.unit = 0;
            } else {
                return Fail(o.valueColumn, "spatial reference " + QuotedToken(o.value) +
                                               " is not projected, geographic or unknown");
            }
            if (parts.size() > 2) {
                return Fail(o.valueColumn,
                            "spatial reference " + QuotedToken(o.value) + " has too many parts");
            }
            // The unit's column follows from the length of the kind: with the value at column 12,
            // "projected" takes 9 characters, so the unit in "projected:7" is at 12 + 9 + 1 = 22.
            if (parts.size() == 2 &&
                !Integer(parts[1], o.valueColumn + static_cast<int32_t>(parts[0].size()) + 1, "unit",
                         &sr.unit)) {
                return false;
            }
        } else if (o.key == "resolution") {
            if (!Number(o.value, o.valueColumn, "resolution", &sr.resolution)) {
                return false;
            }
        } else if (o.key == "attributeids") {
            int32_t base = 0;
            if (!Integer(o.value, o.valueColumn, "attribute id base", &base)) {
                return false;
            }
            builder_.SetAttributeIdBase(base);
        } else if (o.key == "end") {
            // Makes the closing record compulsory: Run then refuses a text that stops before it,
            // which is how a file cut off between two lines is noticed.
            if (!Flag(o, &promisedEnd_)) {
                return false;
            }
        } else {
            return Fail(o.column, "unknown key " + QuotedToken(o.key));
        }
    }
    builder_.SetSpatialReference(sr);
    return true;
}

// Reads "source id name type" and an optional locatable flag. Unlike the numbered records, ids may
// have gaps and come in any order, as long as they are positive and not repeated.
bool Parser::ParseSource(const std::vector<Token>& tokens) {
    if (tokens.size() < 2) {
        return Truncated("the source has no id");
    }
    if (tokens.size() < 3) {
        return Truncated("the source has no name");
    }
    if (tokens.size() < 4) {
        return Truncated("the source has no type");
    }
    int32_t id = 0;
    if (!Integer(tokens[1].text, tokens[1].column, "source id", &id)) {
        return false;
    }
    if (id < 1) {
        return Fail(tokens[1].column, "source id " + std::to_string(id) + " is not positive");
    }
    // Repeats are refused here, while the line of the first one is at hand for the message.
    if (const auto it = sourceLines_.find(id); it != sourceLines_.end()) {
        return Fail(tokens[1].column, "duplicate source id " + std::to_string(id) + " (first on line " +
                                          std::to_string(it->second) + ")");
    }
    std::string name;
    if (!Name(tokens[2], "source name", &name)) {
        return false;
    }
    SourceType type = SourceType::EdgeFeatures;
    const std::string_view word = tokens[3].text;
    if (word == "edge") {
        type = SourceType::EdgeFeatures;
    } else if (word == "junction") {
        type = SourceType::JunctionFeatures;
    } else if (word == "turn") {
        type = SourceType::TurnFeatures;
    } else if (word == "system") {
        type = SourceType::SystemJunctions;
    } else {
        return Fail(tokens[3].column,
                    "source type " + QuotedToken(word) + " is not edge, junction, turn or system");
    }
    std::vector<Option> options;
    if (!Options(tokens, 4, &options)) {
        return false;
    }
    // A source is locatable unless the record says otherwise.
    bool locatable = true;
    for (const Option& o : options) {
        if (o.key != "locatable") {
            return Fail(o.column, "unknown key " + QuotedToken(o.key));
        }
        if (!Flag(o, &locatable)) {
            return false;
        }
    }
    // Registered after all checks have passed, next to the call that hands the source to the
    // builder, so the two stay in agreement.
    sourceLines_[id] = line_;
    builder_.AddSource(std::move(name), type, locatable, id);
    return true;
}

// Reads "attribute name usage", then options. The new attribute's index is its position among the
// attribute records, and later records turn its name into that index through FindAttribute.
bool Parser::ParseAttribute(const std::vector<Token>& tokens) {
    if (tokens.size() < 2) {
        return Truncated("the attribute has no name");
    }
    if (tokens.size() < 3) {
        return Truncated("the attribute has no usage");
    }
    NetworkAttribute a;
    if (!Name(tokens[1], "attribute name", &a.name)) {
        return false;
    }
    // Junction, edge and turn records use attribute names as option keys. An attribute called
    // "from" could not be set on an edge, since ParseEdge would take the key as its own
    // from-position.
    if (IsReserved(a.name)) {
        return Fail(tokens[1].column, "attribute name " + QuotedToken(a.name) + " is a reserved key");
    }
    // Uses the same case-insensitive lookup as later references do. Two names that differ just in
    // case would otherwise leave the second one unreachable.
    if (const int32_t other = FindAttribute(a.name); other >= 0) {
        return Fail(tokens[1].column, "duplicate attribute " + QuotedToken(a.name) + " (first on line " +
                                          std::to_string(attributeLines_[static_cast<size_t>(other)]) + ")");
    }
    const std::string_view usage = tokens[2].text;
    bool timeZone = false;
    if (usage == "cost") {
        a.usage = AttributeUsage::Cost;
    } else if (usage == "descriptor") {
        a.usage = AttributeUsage::Descriptor;
    } else if (usage == "restriction") {
        a.usage = AttributeUsage::Restriction;
    } else if (usage == "hierarchy") {
        a.usage = AttributeUsage::Hierarchy;
    } else if (usage == "timezone") {
        // A time-zone attribute is an ordinary descriptor to the usage lists. The flag sends it to
        // AddTimeZones at the end and gives it the exemption from the length check in
        // AttributeValue.
        a.usage = AttributeUsage::Descriptor;
        timeZone = true;
    } else {
        return Fail(tokens[2].column, "attribute usage " + QuotedToken(usage) +
                                          " is not cost, descriptor, restriction, hierarchy or timezone");
    }
    std::vector<Option> options;
    // param is the one key that may be repeated, since an attribute can have several parameters.
    if (!Options(tokens, 3, &options, "param")) {
        return false;
    }
    for (const Option& o : options) {
        if (o.key == "units") {
            int32_t units = 0;
            if (!Integer(o.value, o.valueColumn, "units", &units)) {
                return false;
            }
            a.units = static_cast<Units>(units);
        } else if (o.key == "default") {
            if (!Flag(o, &a.useByDefault)) {
                return false;
            }
        } else if (o.key == "levels") {
            if (!Integer(o.value, o.valueColumn, "levels", &a.hierarchyLevelCount)) {
                return false;
            }
        } else if (o.key == "max") {
            // Tracks where each piece starts, so that a bad one is reported exactly. In "3,12" the
            // first piece has size 1, so the second starts at 1 + 1 = 2 columns further on.
            int32_t column = o.valueColumn;
            for (const std::string_view piece : Split(o.value, ',')) {
                int32_t v = 0;
                if (!Integer(piece, column, "maximum value", &v)) {
                    return false;
                }
                a.hierarchyMaxValues.push_back(v);
                column += static_cast<int32_t>(piece.size()) + 1;
            }
        } else if (o.key == "param") {
            // Read below, once the usage is known.
        } else {
            return Fail(o.column, "unknown key " + QuotedToken(o.key));
        }
    }
    for (const Option& o : options) {
        if (o.key != "param") {
            continue;
        }
        // The form is name:value or name:value:usage. In "Height:4.5:2" the first colon is at
        // offset 6, which leaves "4.5:2"; the next colon is at offset 3 of that, which gives the
        // value 4.5 and the usage 2.
        const size_t colon = o.value.find(':');
        if (colon == std::string_view::npos) {
            return Fail(o.valueColumn, "parameter " + QuotedToken(o.value) + " needs name:value");
        }
        AttributeParameter p;
        if (!Name({o.value.substr(0, colon), o.valueColumn}, "parameter name", &p.name)) {
            return false;
        }
        std::string_view text = o.value.substr(colon + 1);
        const int32_t column = o.valueColumn + static_cast<int32_t>(colon) + 1;
        // An optional ":usage" follows the value (text values escape their colons).
        std::optional<int32_t> usage;
        if (const size_t second = text.find(':'); second != std::string_view::npos) {
            int32_t u = 0;
            if (!Integer(text.substr(second + 1), column + static_cast<int32_t>(second) + 1,
                         "parameter usage", &u)) {
                return false;
            }
            usage = u;
            text = text.substr(0, second);
        }
        // The spelling decides the type: nothing gives an unset value, true or false a boolean, a
        // leading quote a text, and anything else has to be a number. A text that reads "true" or
        // "12" must therefore be quoted to stay a text.
        if (text.empty()) {
            p.value = std::monostate{};
        } else if (text == "true" || text == "false") {
            p.value = text == "true";
        } else if (text.front() == '\'') {
            std::string value;
            // The size test comes first because a lone quote is both the first and the last
            // character. Without it that quote would pass as a pair, and size - 2 would wrap
            // around to a huge length.
            if (text.size() < 2 || text.back() != '\'' ||
                !Unescape(text.substr(1, text.size() - 2), &value)) {
                return Fail(column, "text value " + CutToken(text) + " is not quoted");
            }
            p.value = std::move(value);
        } else {
            double v = 0.0;
            if (!Number(text, column, "parameter value", &v)) {
                return false;
            }
            p.value = v;
        }
        p.defaultValue = p.value;
        // A written usage wins. Otherwise the parameter with the well-known restriction name gets
        // its special usage, but just on a restriction attribute; elsewhere the same name is an
        // ordinary parameter.
        if (usage) {
            p.usage = *usage;
        } else if (a.usage == AttributeUsage::Restriction &&
                   NamesEqualNoCase(p.name, kRestrictionUsageParameter)) {
            p.usage = kParameterUsageRestriction;
        }
        a.parameters.push_back(std::move(p));
    }
    // All per-attribute lists grow here together, before the attribute goes to the builder. The
    // name is copied because a is moved from below. A turn-default line of 0 means that no such
    // record has been read.
    attributeLines_.push_back(line_);
    evaluatorLines_.emplace_back();
    profileLines_.emplace_back();
    turnDefaultLines_.push_back(0);
    attributeUsages_.push_back(a.usage);
    attributeNames_.push_back(a.name);
    if (timeZone) {
        // There can be one time-zone attribute at most, because its index is kept in a single
        // field. The message points to the record that took the place.
        if (timeZoneAttribute_ >= 0) {
            return Fail(tokens[2].column,
                        "a second time-zone attribute (first on line " +
                            std::to_string(attributeLines_[static_cast<size_t>(timeZoneAttribute_)]) + ")");
        }
        a.units = Units::Unknown;
        // The index returned by the builder is compared with indexes from FindAttribute later on,
        // so it has to match this attribute's position in the lists above.
        timeZoneAttribute_ = builder_.AddTimeZones(a.name, {});
        return true;
    }
    builder_.AddAttribute(std::move(a));
    return true;
}

// Reads "zone index offset=..." with an optional daylight rule. Indexes run from 1 in file order,
// and the offset is required, whereas a zone without dst= keeps the rule's default.
bool Parser::ParseZone(const std::vector<Token>& tokens) {
    if (tokens.size() < 2) {
        return Truncated("the zone has no index");
    }
    if (!NextId(tokens[1], "zone index", zoneLines_)) {
        return false;
    }
    std::vector<Option> options;
    if (!Options(tokens, 2, &options)) {
        return false;
    }
    TimeZoneRule zone;
    bool sawOffset = false;
    for (const Option& o : options) {
        if (o.key == "offset") {
            if (!Integer(o.value, o.valueColumn, "offset", &zone.offsetMinutes)) {
                return false;
            }
            sawOffset = true;
        } else if (o.key == "dst") {
            // The value has three parts separated by ";": a start and an end of four numbers each,
            // and a single shift. "3,2,0,120;11,1,0,120;60" gives fields 0 to 3 the start, 4 to 7
            // the end and 8 the shift of 60.
            const std::vector<std::string_view> parts = Split(o.value, ';');
            if (parts.size() != 3) {
                return Truncated("dst needs start;end;shift");
            }
            int32_t fields[9] = {};
            int32_t count = 0;
            int32_t column = o.valueColumn;
            for (size_t p = 0; p < 3; ++p) {
                // The third part is not split at commas, so "60,5" reaches Integer whole and fails
                // there as not a whole number.
                const std::vector<std::string_view> values =
                    p < 2 ? Split(parts[p], ',') : std::vector<std::string_view>{parts[p]};
                // Checked before any value of the part is stored, which bounds count at 4 + 4 + 1
                // = 9, the size of fields.
                if (values.size() != (p < 2 ? 4u : 1u)) {
                    return Truncated("dst needs month,week,weekday,minute for its start and end");
                }
                for (const std::string_view v : values) {
                    if (!Integer(v, column, "dst field", &fields[count++])) {
                        return false;
                    }
                    // One step covers both separators, because "," and ";" each take one column.
                    // The running column therefore stays right from one part to the next.
                    column += static_cast<int32_t>(v.size()) + 1;
                }
            }
            DaylightRule d;
            d.startMonth = fields[0];
            d.startWeek = fields[1];
            d.startWeekday = fields[2];
            d.startMinute = fields[3];
            d.endMonth = fields[4];
            d.endWeek = fields[5];
            d.endWeekday = fields[6];
            d.endMinute = fields[7];
            d.shiftMinutes = fields[8];
            zone.daylight = d;
        } else {
            return Fail(o.column, "unknown key " + QuotedToken(o.key));
        }
    }
    if (!sawOffset) {
        return Truncated("the zone has no offset");
    }
    zoneLines_.push_back(line_);
    builder_.AddTimeZone(zone);
    return true;
}

// Reads "evaluator attribute type" followed by exactly one kind: the bare word field, constant= or
// threshold=. sawKind is shared by the token loop and the option loop, so two kinds are refused
// even when one is a word and the other an option.
bool Parser::ParseEvaluator(const std::vector<Token>& tokens) {
    int32_t attribute = -1;
    ElementType type = ElementType::Junction;
    if (!AttributeHead(tokens, "evaluator", &attribute, &type)) {
        return false;
    }
    EvaluatorAssignment e;
    e.elementType = type;
    bool sawKind = false;
    // The word field has no "=", which Options would refuse, so it is taken out first and just the
    // remaining tokens are parsed as options.
    std::vector<Token> rest;
    for (size_t i = 3; i < tokens.size(); ++i) {
        if (tokens[i].text == "field") {
            if (sawKind) {
                return Fail(tokens[i].column, "a second evaluator kind");
            }
            sawKind = true;
            e.kind = EvaluatorKind::Field;
        } else {
            rest.push_back(tokens[i]);
        }
    }
    std::vector<Option> options;
    if (!Options(rest, 0, &options)) {
        return false;
    }
    for (const Option& o : options) {
        if (o.key == "source") {
            if (!Integer(o.value, o.valueColumn, "source id", &e.sourceId)) {
                return false;
            }
        } else if (o.key == "dir") {
            int32_t direction = 0;
            if (!Integer(o.value, o.valueColumn, "direction", &direction)) {
                return false;
            }
            e.direction = static_cast<Direction>(direction);
        } else if (o.key == "constant" || o.key == "threshold") {
            if (sawKind) {
                return Fail(o.column, "a second evaluator kind");
            }
            sawKind = true;
            if (o.key == "constant") {
                e.kind = EvaluatorKind::Constant;
                // Parsed under the rules of the evaluator's own attribute, so a restriction may be
                // written constant=true and is stored as 1.0.
                if (!AttributeValue(attribute, o.value, o.valueColumn, &e.constant)) {
                    return false;
                }
            } else {
                e.kind = EvaluatorKind::Threshold;
                const size_t colon = o.value.find(':');
                if (colon == std::string_view::npos) {
                    return Truncated("threshold needs descriptor:parameter");
                }
                // The value is descriptor:parameter, and the part before the colon must name an
                // attribute declared earlier. Being looked up by AttributeOf, it may contain
                // escapes and ignores case.
                e.thresholdAttribute = AttributeOf({o.value.substr(0, colon), o.valueColumn});
                if (e.thresholdAttribute < 0) {
                    return false;
                }
                if (!Unescape(o.value.substr(colon + 1), &e.thresholdParameter)) {
                    return Fail(o.valueColumn + static_cast<int32_t>(colon) + 1, "bad parameter name");
                }
            }
        } else {
            return Fail(o.column, "unknown key " + QuotedToken(o.key));
        }
    }
    if (!sawKind) {
        return Truncated("the evaluator has no kind (field, constant= or threshold=)");
    }
    // The position in this list is the record's order among the attribute's evaluators, by which a
    // build error is traced back to its line.
    evaluatorLines_[static_cast<size_t>(attribute)].push_back(line_);
    builder_.SetEvaluator(attribute, std::move(e));
    return true;
}

// Reads one rule for turns without a value of their own record: either a constant or four angle
// classes. Exactly one of the two options must be given.
bool Parser::ParseTurnDefault(const std::vector<Token>& tokens) {
    if (tokens.size() < 2) {
        return Truncated("the turn default has no attribute");
    }
    const int32_t attribute = AttributeOf(tokens[1]);
    if (attribute < 0) {
        return false;
    }
    std::vector<Option> options;
    if (!Options(tokens, 2, &options)) {
        return false;
    }
    if (options.size() != 1) {
        // Two options fail at the second one, which exists here because the size is neither 0 nor
        // 1.
        return options.empty() ? Truncated("the turn default has no value")
                               : Fail(options[1].column, "one of constant= or angles=");
    }
    const Option& o = options[0];
    DefaultTurnRule rule;
    if (o.key == "constant") {
        if (!AttributeValue(attribute, o.value, o.valueColumn, &rule.constant)) {
            return false;
        }
    } else if (o.key == "angles") {
        rule.kind = DefaultTurnRule::Kind::ByAngle;
        const std::vector<std::string_view> values = Split(o.value, ',');
        if (values.size() != 4) {
            return Truncated("angles needs straight,left,right,reverse");
        }
        // Follows the written order straight, left, right, reverse, so "angles=0,5,3,30" sets left
        // to 5 and right to 3. Changing the order of this array changes the format.
        double* targets[] = {&rule.straight, &rule.left, &rule.right, &rule.reverse};
        int32_t column = o.valueColumn;
        for (size_t i = 0; i < 4; ++i) {
            if (!AttributeValue(attribute, values[i], column, targets[i])) {
                return false;
            }
            column += static_cast<int32_t>(values[i].size()) + 1;
        }
    } else {
        return Fail(o.column, "unknown key " + QuotedToken(o.key));
    }
    // Assigned, not appended: when an attribute has several such records, the line of the last one
    // is kept.
    turnDefaultLines_[static_cast<size_t>(attribute)] = line_;
    builder_.SetDefaultTurn(attribute, rule);
    return true;
}

// Reads "junction id x y", an optional z, then options. Keys are tried as the junction's own
// first, then as reserved words, and then as attribute names. This gives "from=" on a junction a
// clear message instead of an unknown attribute.
bool Parser::ParseJunction(const std::vector<Token>& tokens) {
    if (!ElementHead(tokens, "junction", junctionLines_, {"x", "y"})) {
        return false;
    }
    JunctionSpec request;
    if (!Number(tokens[2].text, tokens[2].column, "x", &request.x) ||
        !Number(tokens[3].text, tokens[3].column, "y", &request.y)) {
        return false;
    }
    size_t first = 4;
    // z has no key, so a fifth token without "=" is taken as z. "junction 1 3 4 5.5 source=2" has
    // z 5.5 and options from token 5, while in "junction 1 3 4 source=2" they start at token 4.
    if (tokens.size() > 4 && tokens[4].text.find('=') == std::string_view::npos) {
        if (!Number(tokens[4].text, tokens[4].column, "z", &request.z)) {
            return false;
        }
        first = 5;
    }
    std::vector<Option> options;
    if (!Options(tokens, first, &options)) {
        return false;
    }
    for (const Option& o : options) {
        if (o.key == "source") {
            if (!Integer(o.value, o.valueColumn, "source id", &request.sourceId)) {
                return false;
            }
        } else if (o.key == "feature") {
            if (!Integer(o.value, o.valueColumn, "feature id", &request.featureOid)) {
                return false;
            }
        } else if (IsReserved(o.key)) {
            return Fail(o.column, "a junction has no " + QuotedToken(o.key));
        } else {
            const int32_t attribute = AttributeOf({o.key, o.column});
            double value = 0.0;
            if (attribute < 0 || !AttributeValue(attribute, o.value, o.valueColumn, &value)) {
                return false;
            }
            request.values.push_back({attribute, value});
        }
    }
    // This append claims the id, since NextId derives the next one from the list's size. It must
    // happen once per junction and just on success.
    junctionLines_.push_back(line_);
    builder_.AddJunction(std::move(request));
    return true;
}

// Reads "edge id from-junction to-junction" and options. The junction ids are checked as numbers
// here and for existence after the last line.
bool Parser::ParseEdge(const std::vector<Token>& tokens) {
    if (!ElementHead(tokens, "edge", edgeLines_, {"from-junction", "to-junction"})) {
        return false;
    }
    EdgeSpec request;
    if (!Integer(tokens[2].text, tokens[2].column, "from-junction", &request.fromJunction) ||
        !Integer(tokens[3].text, tokens[3].column, "to-junction", &request.toJunction)) {
        return false;
    }
    // The token columns are stored with the ids, so that Run can still point at the exact id once
    // the tokens are gone.
    references_.push_back({ElementType::Junction, request.fromJunction, line_, tokens[2].column});
    references_.push_back({ElementType::Junction, request.toJunction, line_, tokens[3].column});
    std::vector<Option> options;
    if (!Options(tokens, 4, &options)) {
        return false;
    }
    for (const Option& o : options) {
        if (o.key == "source") {
            if (!Integer(o.value, o.valueColumn, "source id", &request.sourceId)) {
                return false;
            }
        } else if (o.key == "feature") {
            if (!Integer(o.value, o.valueColumn, "feature id", &request.featureOid)) {
                return false;
            }
        } else if (o.key == "from") {
            if (!Number(o.value, o.valueColumn, "from-position", &request.fromPosition)) {
                return false;
            }
        } else if (o.key == "to") {
            if (!Number(o.value, o.valueColumn, "to-position", &request.toPosition)) {
                return false;
            }
        } else if (o.key == "skip") {
            if (!Flag(o, &request.skip)) {
                return false;
            }
        } else if (o.key == "shapeless") {
            if (!Flag(o, &request.shapeless)) {
                return false;
            }
        } else if (o.key == "companion") {
            const std::vector<std::string_view> parts = Split(o.value, ':');
            if (parts.size() != 3) {
                return Truncated("companion needs eid:from:to");
            }
            if (!Integer(parts[0], o.valueColumn, "companion", &request.companion) ||
                !Number(parts[1], o.valueColumn, "companion from", &request.companionFrom) ||
                !Number(parts[2], o.valueColumn, "companion to", &request.companionTo)) {
                return false;
            }
        } else if (o.key == "map") {
            // A list of fraction,position pairs separated by ";": "0,0;1,10" makes two points.
            // They are kept in the written order.
            for (const std::string_view point : Split(o.value, ';')) {
                const std::vector<std::string_view> pair = Split(point, ',');
                if (pair.size() != 2) {
                    return Truncated("map points need fraction,position");
                }
                PositionMapPoint p;
                if (!Number(pair[0], o.valueColumn, "map fraction", &p.fraction) ||
                    !Number(pair[1], o.valueColumn, "map position", &p.position)) {
                    return false;
                }
                request.positionMap.push_back(p);
            }
        } else if (o.key == "geom") {
            // Since Options refuses a repeated key, geom= is read at most once per edge, and the
            // polyline gets exactly one part.
            request.geometry.kind = geom::Kind::Polyline;
            geom::Path path;
            int32_t column = o.valueColumn;
            for (const std::string_view point : Split(o.value, ';')) {
                const std::vector<std::string_view> xyz = Split(point, ',');
                if (xyz.size() < 2) {
                    return Fail(column, "truncated record: a vertex needs x,y");
                }
                if (xyz.size() > 3) {
                    return Fail(column, "a vertex has more than x,y,z");
                }
                geom::Vertex v;
                if (!Number(xyz[0], column, "x", &v.x) || !Number(xyz[1], column, "y", &v.y) ||
                    (xyz.size() == 3 && !Number(xyz[2], column, "z", &v.z))) {
                    return false;
                }
                // One vertex with a z makes the whole line z-aware. Vertices written with just x,y
                // then keep the default z of a new vertex.
                request.geometry.zAware = request.geometry.zAware || xyz.size() == 3;
                path.push_back(v);
                column += static_cast<int32_t>(point.size()) + 1;
            }
            request.geometry.parts.push_back(std::move(path));
        } else if (IsReserved(o.key)) {
            return Fail(o.column, "an edge has no " + QuotedToken(o.key));
        } else {
            const int32_t attribute = AttributeOf({o.key, o.column});
            if (attribute < 0) {
                return false;
            }
            const size_t slash = o.value.find('/');
            EdgeValue value;
            value.attribute = attribute;
            // An edge value may differ by direction: "3/5" is 3 along the edge and 5 against it,
            // while a plain "4" counts for both. Each side goes through AttributeValue, so
            // "true/false" works for a restriction.
            if (slash == std::string_view::npos) {
                if (!AttributeValue(attribute, o.value, o.valueColumn, &value.along)) {
                    return false;
                }
                value.against = value.along;
            } else if (!AttributeValue(attribute, o.value.substr(0, slash), o.valueColumn, &value.along) ||
                       !AttributeValue(attribute, o.value.substr(slash + 1),
                                       o.valueColumn + static_cast<int32_t>(slash) + 1, &value.against)) {
                return false;
            }
            request.values.push_back(value);
        }
    }
    edgeLines_.push_back(line_);
    builder_.AddEdge(std::move(request));
    return true;
}

// Reads "turn id" and options, of which edges= is required. It lists eid:direction pairs in the
// order they are written.
bool Parser::ParseTurn(const std::vector<Token>& tokens) {
    if (!ElementHead(tokens, "turn", turnLines_, {})) {
        return false;
    }
    std::vector<Option> options;
    if (!Options(tokens, 2, &options)) {
        return false;
    }
    TurnSpec request;
    bool sawEdges = false;
    for (const Option& o : options) {
        if (o.key == "edges") {
            sawEdges = true;
            int32_t column = o.valueColumn;
            for (const std::string_view piece : Split(o.value, ',')) {
                const size_t colon = piece.find(':');
                if (colon == std::string_view::npos) {
                    return Fail(column, "truncated record: a turn edge needs eid:direction");
                }
                DirectedEdge d;
                int32_t direction = 0;
                if (!Integer(piece.substr(0, colon), column, "edge", &d.eid) ||
                    !Integer(piece.substr(colon + 1), column + static_cast<int32_t>(colon) + 1, "direction",
                             &direction)) {
                    return false;
                }
                d.direction = static_cast<Direction>(direction);
                // The edge may be declared further down, so just its id and position are noted for
                // the check at the end.
                references_.push_back({ElementType::Edge, d.eid, line_, column});
                request.edges.push_back(d);
                column += static_cast<int32_t>(piece.size()) + 1;
            }
        } else if (o.key == "source") {
            if (!Integer(o.value, o.valueColumn, "source id", &request.sourceId)) {
                return false;
            }
        } else if (o.key == "feature") {
            if (!Integer(o.value, o.valueColumn, "feature id", &request.featureOid)) {
                return false;
            }
        } else if (IsReserved(o.key)) {
            return Fail(o.column, "a turn has no " + QuotedToken(o.key));
        } else {
            const int32_t attribute = AttributeOf({o.key, o.column});
            double value = 0.0;
            if (attribute < 0 || !AttributeValue(attribute, o.value, o.valueColumn, &value)) {
                return false;
            }
            request.values.push_back({attribute, value});
        }
    }
    // Being a required option and not a positional token, edges= is beyond what ElementHead can
    // check, so its absence is caught here.
    if (!sawEdges) {
        return Truncated("the turn has no edges=");
    }
    turnLines_.push_back(line_);
    builder_.AddTurn(std::move(request));
    return true;
}

// Reads "profile attribute type" with slice= and factors=, both required, and an optional
// elements= list. The line goes into the attribute's own list, in the same way as for evaluators.
bool Parser::ParseProfile(const std::vector<Token>& tokens) {
    int32_t attribute = -1;
    ElementType type = ElementType::Junction;
    if (!AttributeHead(tokens, "profile", &attribute, &type)) {
        return false;
    }
    std::vector<Option> options;
    if (!Options(tokens, 3, &options)) {
        return false;
    }
    TimeProfile profile;
    profile.elementType = type;
    bool sawSlice = false;
    for (const Option& o : options) {
        if (o.key == "slice") {
            sawSlice = true;
            if (!Integer(o.value, o.valueColumn, "slice", &profile.sliceMinutes)) {
                return false;
            }
        } else if (o.key == "factors") {
            int32_t column = o.valueColumn;
            for (const std::string_view piece : Split(o.value, ',')) {
                double f = 0.0;
                if (!Number(piece, column, "factor", &f)) {
                    return false;
                }
                profile.factors.push_back(f);
                column += static_cast<int32_t>(piece.size()) + 1;
            }
        } else if (o.key == "elements") {
            int32_t column = o.valueColumn;
            for (const std::string_view piece : Split(o.value, ',')) {
                int32_t eid = 0;
                if (!Integer(piece, column, "element", &eid)) {
                    return false;
                }
                profile.elements.push_back(eid);
                column += static_cast<int32_t>(piece.size()) + 1;
            }
        } else {
            return Fail(o.column, "unknown key " + QuotedToken(o.key));
        }
    }
    // An empty factor list means that the key was absent: Split yields at least one piece, and an
    // empty piece already fails in Number.
    if (!sawSlice || profile.factors.empty()) {
        return Truncated("the profile needs slice= and factors=");
    }
    profileLines_[static_cast<size_t>(attribute)].push_back(line_);
    builder_.AddProfile(attribute, std::move(profile));
    return true;
}

// The text is passed on as it stands, without being parsed as JSON here. ParseRecord calls this
// before its own test for a network record, which is why that test is repeated at the top.
bool Parser::ParseTravelMode(std::string_view rest, int32_t column) {
    if (!sawNetwork_) {
        return Fail(column, "the first record must be 'network', not 'travelmode'");
    }
    if (rest.empty()) {
        return Truncated("the travel mode has no JSON");
    }
    travelModeLines_.push_back(line_);
    builder_.AddTravelMode(std::string(rest));
    return true;
}

// Compares the totals written in the file with what was read, so lost records at the end of a file
// or in between are noticed. All three counts must be given, even when one is 0.
bool Parser::ParseEnd(const std::vector<Token>& tokens) {
    std::vector<Option> options;
    if (!Options(tokens, 1, &options)) {
        return false;
    }
    const std::pair<const char*, size_t> counts[] = {
        {"junctions", junctionLines_.size()}, {"edges", edgeLines_.size()}, {"turns", turnLines_.size()}};
    // Unknown keys are refused before the counts are compared, so a misspelt key is named itself
    // instead of showing up as a missing count.
    for (const Option& o : options) {
        if (std::none_of(std::begin(counts), std::end(counts),
                         [&o](const auto& count) { return o.key == count.first; })) {
            return Fail(o.column, "unknown key " + QuotedToken(o.key));
        }
    }
    for (const auto& count : counts) {
        const char* key = count.first;
        const size_t read = count.second;
        const auto o = std::find_if(options.begin(), options.end(),
                                    [key](const Option& option) { return option.key == key; });
        if (o == options.end()) {
            return Truncated(std::string("the end record has no ") + key + "=");
        }
        int32_t declared = 0;
        if (!Integer(o->value, o->valueColumn, key, &declared)) {
            return false;
        }
        // The sign is tested first because a negative number would turn into a huge one when cast
        // to size_t.
        if (declared < 0 || static_cast<size_t>(declared) != read) {
            return Fail(o->valueColumn, "the end record counts " + std::to_string(declared) + " " + key +
                                            ", the file holds " + std::to_string(read));
        }
    }
    // From here on ParseRecord refuses any further record, but blank lines and comments may still
    // follow.
    sawEnd_ = true;
    return true;
}

// Expects a line with at least one non-blank character, which Run guarantees. tokens[0] and the
// column computed for a record after the end both rest on that.
bool Parser::ParseRecord(std::string_view line) {
    if (sawEnd_) {
        return Fail(1 + static_cast<int32_t>(line.find_first_not_of(" \t")), "a record after the end record");
    }
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        if (i >= line.size()) {
            break;
        }
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        tokens.push_back({line.substr(start, i - start), static_cast<int32_t>(start) + 1});
        // This has to be tested while the line is being cut, since splitting the JSON at blanks
        // would lose their number and kind. Blanks at both ends are trimmed, so a line with
        // nothing else gives an empty text, which ParseTravelMode refuses.
        if (tokens.size() == 1 && tokens[0].text == "travelmode") {
            // The JSON text is the rest of the line, blanks and all.
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
                ++i;
            }
            size_t end = line.size();
            while (end > i && (line[end - 1] == ' ' || line[end - 1] == '\t')) {
                --end;
            }
            return ParseTravelMode(line.substr(i, end - i), tokens[0].column);
        }
    }
    const std::string_view keyword = tokens[0].text;
    // Tested before the dispatch, so the record parsers below can assume that the network record
    // has been read.
    if (!sawNetwork_ && keyword != "network") {
        return Fail(tokens[0].column, "the first record must be 'network', not " + QuotedToken(keyword));
    }
    if (keyword == "network") {
        return ParseNetwork(tokens);
    }
    if (keyword == "source") {
        return ParseSource(tokens);
    }
    if (keyword == "attribute") {
        return ParseAttribute(tokens);
    }
    if (keyword == "zone") {
        return ParseZone(tokens);
    }
    if (keyword == "evaluator") {
        return ParseEvaluator(tokens);
    }
    if (keyword == "turndefault") {
        return ParseTurnDefault(tokens);
    }
    if (keyword == "junction") {
        return ParseJunction(tokens);
    }
    if (keyword == "edge") {
        return ParseEdge(tokens);
    }
    if (keyword == "turn") {
        return ParseTurn(tokens);
    }
    if (keyword == "profile") {
        return ParseProfile(tokens);
    }
    if (keyword == "end") {
        return ParseEnd(tokens);
    }
    return Fail(tokens[0].column, "unknown record " + QuotedToken(keyword));
}

// Adds a position to an error that Build() describes by subject and id. When the id matches no
// recorded line, the error is left as it is, without a position.
void Parser::PlaceBuildError(NetworkError* error) const {
    // Bounds-checked lookup that yields 0, which is no line number, for an index outside the list.
    // A turn default without a record stores 0 too, so both cases end up as unplaced.
    const auto at = [](const Lines& lines, int32_t index) {
        return index >= 0 && static_cast<size_t>(index) < lines.size() ? lines[static_cast<size_t>(index)]
                                                                       : 0;
    };
    int32_t line = 0;
    switch (error->subject) {
        case ErrorSubject::None:
            break;
        case ErrorSubject::Network:
            line = 1;
            break;
        case ErrorSubject::Source:
            if (const auto it = sourceLines_.find(error->subjectId); it != sourceLines_.end()) {
                line = it->second;
            }
            break;
        case ErrorSubject::Attribute:
            line = at(attributeLines_, error->subjectId);
            break;
        case ErrorSubject::Evaluator:
            if (error->subjectId >= 0 && static_cast<size_t>(error->subjectId) < evaluatorLines_.size()) {
                line = at(evaluatorLines_[static_cast<size_t>(error->subjectId)], error->subjectIndex);
            }
            break;
        case ErrorSubject::DefaultTurn:
            line = at(turnDefaultLines_, error->subjectId);
            break;
        case ErrorSubject::TimeZone:
            // Zone, junction, edge and turn ids start at 1, hence the - 1. Attributes and travel
            // modes are looked up by an index that starts at 0.
            line = at(zoneLines_, error->subjectId - 1);
            break;
        case ErrorSubject::Junction:
            line = at(junctionLines_, error->subjectId - 1);
            break;
        case ErrorSubject::Edge:
            line = at(edgeLines_, error->subjectId - 1);
            break;
        case ErrorSubject::Turn:
            line = at(turnLines_, error->subjectId - 1);
            break;
        case ErrorSubject::Profile:
            if (error->subjectId >= 0 && static_cast<size_t>(error->subjectId) < profileLines_.size()) {
                line = at(profileLines_[static_cast<size_t>(error->subjectId)], error->subjectIndex);
            }
            break;
        case ErrorSubject::TravelMode:
            line = at(travelModeLines_, error->subjectId);
            break;
    }
    if (line > 0) {
        error->line = line;
        error->column = 1;
        error->message = "line " + std::to_string(line) + ", column 1: " + error->message;
    }
}

// Reads all lines, then checks what can be known just at the end, in this order: the network
// record, the promised end record, the references, and last the build. Build() is reached just
// when every stored reference is within range.
NetworkResult Parser::Run(std::string_view text, const ReadProgress& progress) {
    size_t start = 0;
    while (start < text.size()) {
        // line_ still counts the lines finished so far, so the callback also runs before the first
        // line, with an offset of 0, and then after every kProgressLines lines.
        if (progress && line_ % kProgressLines == 0) {
            progress(start, text.size());
        }
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        // A last line without a newline sets start past the end of the text, which ends the loop.
        // A trailing newline adds no extra empty line to the count.
        start = end + 1;
        ++line_;
        // Accepts Windows line ends. The carriage return has to go before lineEnd_ is computed, or
        // it would shift the column of truncation errors and stick to the last token.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lineEnd_ = static_cast<int32_t>(line.size()) + 1;
        const size_t first = line.find_first_not_of(" \t");
        // A "#" starts a comment just as the first non-blank character; further along a line it is
        // part of a token. Skipped lines have been counted already, so reported numbers match the
        // file.
        if (first == std::string_view::npos || line[first] == '#') {
            continue;
        }
        if (!ParseRecord(line)) {
            NetworkResult result;
            result.error = error_;
            return result;
        }
    }
    if (!sawNetwork_) {
        NetworkResult result;
        result.error.message = "the text has no network record";
        return result;
    }
    if (promisedEnd_ && !sawEnd_) {
        // What is missing is a whole record, not the rest of a line, so the error goes to column 1
        // of the last line read.
        lineEnd_ = 1;
        Truncated("the file ends without the end record that its network record promises");
        NetworkResult result;
        result.error = error_;
        return result;
    }
    for (const Reference& r : references_) {
        const auto count =
            static_cast<int32_t>(r.type == ElementType::Junction ? junctionLines_.size() : edgeLines_.size());
        // Ids are dense from 1, so existence is a range test: with 4 junctions read, 1 to 4 exist,
        // and 0 or 5 does not.
        if (r.id < 1 || r.id > count) {
            // Fail uses line_ for the position, and by now it stands at the last line of the text,
            // so it is moved back to the record that made the reference.
            line_ = r.line;
            Fail(r.column,
                 std::string(ElementTypeName(r.type)) + " " + std::to_string(r.id) + " does not exist");
            NetworkResult result;
            result.error = error_;
            return result;
        }
    }
    NetworkResult result = builder_.Build();
    if (!result.ok()) {
        PlaceBuildError(&result.error);
    }
    return result;
}

}  // namespace

// Entry point for text in memory. The size of the input decides how much is allocated while
// parsing and building, so running out of memory is turned into an ordinary error result here;
// other exceptions pass through.
NetworkResult ParseHnet(std::string_view text, const ReadProgress& progress) {
    try {
        Parser parser;
        return parser.Run(text, progress);
    } catch (const std::bad_alloc&) {
        NetworkResult result;
        result.error.message = "out of memory while reading the network";
        return result;
    }
}

NetworkResult LoadHnetFile(const std::filesystem::path& path, const ReadProgress& progress) {
    std::string text;
    NetworkResult result;
    // A read error is written straight into the result's message. It carries no line or column,
    // because no text has been parsed yet.
    if (!ReadTextFile(path, &text, &result.error.message)) {
        return result;
    }
    result = ParseHnet(text, progress);
    NetworkBuilder::StampBuildTime(result, FilesBuildTime({path}));
    return result;
}

}  // namespace host
