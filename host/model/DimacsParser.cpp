/*
 * Turns DIMACS shortest-path text into a network: it parses the optional class graph, walks the
 * graph, reads the optional coordinates, merges the sorted arcs into edges and feeds them to
 * NetworkBuilder. The order matters, because an arc takes its level from the class arc with the
 * same index while it is being read, and the coordinates are checked against the graph's node
 * count. WalkGraph holds the grammar both graphs share and hands what it reads to two callbacks. A
 * refusal travels up as a NetworkResult in an optional, where nullopt means carry on.
 */
#include "host/model/DimacsParser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "host/model/NetworkBuilder.h"
#include "host/model/text_file.h"
#include "platform/os/memory.h"
#include "platform/text/numparse.h"

namespace host {
namespace {

using platform::text::ParseDouble;
using platform::text::ParseInt32;
using platform::text::ParseInt64;

// The shortest arc line "a 1 2 3" and coordinate line "v 1 2 3" take 7 bytes and a line break.
constexpr size_t kMinLineBytes = 8;
// Without coordinates, a graph may hold this many nodes beyond those its arcs name (nodes no arc touches).
constexpr int64_t kIsolatedNodeAllowance = 65536;
constexpr double kMicroDegrees = 1e-6;
// Coordinates are longitude (x) and latitude (y) in millionths of a degree.
constexpr int64_t kMaxLongitude = 180'000'000;
constexpr int64_t kMaxLatitude = 90'000'000;

// The text is a view into the file's text and is valid only as long as that lives. The column
// counts bytes from 1.
struct Token {
    std::string_view text;
    int32_t column = 0;
};

// One line split into at most kMaxTokens tokens; more are counted but not kept.
struct Fields {
    // One more than the longest valid line, 'p aux sp co n', has tokens, so the first surplus
    // token is kept and an error can name its column.
    static constexpr size_t kMaxTokens = 6;
    std::array<Token, kMaxTokens> tokens{};
    size_t count = 0;
    int32_t endColumn = 1;
};

// Splits at spaces and tabs, a run of them counting as one gap. 'a  12 7' gives the columns 1, 4
// and 7 and endColumn 8, the place where a missing token is reported. Only the count is reset, so
// tokens of an earlier line stay in the array and callers must check the count before they read a
// token.
void SplitLine(std::string_view line, Fields* fields) {
    fields->count = 0;
    fields->endColumn = static_cast<int32_t>(line.size()) + 1;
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
        if (fields->count < Fields::kMaxTokens) {
            fields->tokens[fields->count] = {line.substr(start, i - start), static_cast<int32_t>(start) + 1};
        }
        ++fields->count;
    }
}

// Reads one file's lines and names its errors "<file> line L, column C: ...".
class LineReader {
public:
    // Keeps just the view and the pointer, so the text and the file name must outlive the reader.
    LineReader(std::string_view text, const char* file) : text_(text), file_(file) {}

    // Yields the next line without its LF or CRLF and moves the line number on to it for Fail. A
    // last line without a break is still yielded, and a break at the very end adds no empty line
    // after it.
    bool Next(std::string_view* line) noexcept {
        if (position_ >= text_.size()) {
            return false;
        }
        const void* found = std::memchr(text_.data() + position_, '\n', text_.size() - position_);
        const size_t end =
            found ? static_cast<size_t>(static_cast<const char*>(found) - text_.data()) : text_.size();
        *line = text_.substr(position_, end - position_);
        if (!line->empty() && line->back() == '\r') {
            line->remove_suffix(1);
        }
        // Steps past the break. After a last line without one this is one beyond the text, which
        // is why Position caps it.
        position_ = end + 1;
        ++line_;
        return true;
    }

    int32_t Line() const noexcept { return line_; }

    const char* File() const noexcept { return file_; }

    size_t Position() const noexcept { return std::min(position_, text_.size()); }

    // Blames the line that Next yielded last, which is still the last line once the text has
    // ended.
    NetworkResult Fail(int32_t column, const std::string& message) const {
        return FailAt(line_, column, message);
    }

    // Takes a line already passed, for errors that show only after the whole file has been read.
    // The place goes into the error's fields as well as its text.
    NetworkResult FailAt(int32_t line, int32_t column, const std::string& message) const {
        NetworkResult result;
        result.error.line = line;
        result.error.column = column;
        result.error.message = std::string(file_) + " line " + std::to_string(line) + ", column " +
                               std::to_string(column) + ": " + message;
        return result;
    }

private:
    std::string_view text_;
    const char* file_;
    size_t position_ = 0;
    int32_t line_ = 0;
};

// What the files' counts size lives on the allocation hook, so that tests can bound and fail it.
template <typename T>
using Hooked = std::vector<T, platform::mem::Allocator<T>>;

// An arc stored under its unordered pair, so that arcs of both directions sort next to each other
// and can be merged into one edge. The arc 7 -> 3 becomes low 3, high 7, forward false. Self-loops
// are dropped before this point, so low < high holds.
struct Arc {
    int32_t low = 0;
    int32_t high = 0;
    double weight = 0.0;
    // low -> high.
    bool forward = true;
    // 1 .. bounds + 1; 0 without a hierarchy.
    uint8_t level = 0;
};

// An arc of the class graph, in file order.
struct ClassArc {
    int32_t tail = 0;
    int32_t head = 0;
    double weight = 0.0;
    // Kept so that a mismatch found while reading the graph can point to the line in the class
    // graph.
    int32_t line = 0;
};

// With 15 bounds there are 16 levels, which fit in uint8_t and stay below the UINT8_MAX that
// merging starts from.
constexpr size_t kMaxClassBounds = 15;

// Counts the bounds that lie above the value, so bounds must descend, as ParseChecked ensures.
// With bounds 80 and 40, a value of 100 gives level 1, 50 gives 2 and 10 gives 3. A value equal to
// a bound belongs to the upper class: 80 gives 1. Without bounds the result would be 1, but the
// caller then skips the call and uses 0.
uint8_t LevelOf(double classValue, const std::vector<double>& bounds) noexcept {
    size_t i = 0;
    while (i < bounds.size() && classValue < bounds[i]) {
        ++i;
    }
    return static_cast<uint8_t>(i + 1);
}

// For errors that belong to no place in a file: line and column keep their defaults.
NetworkResult Refuse(const std::string& message) {
    NetworkResult result;
    result.error.message = message;
    return result;
}

// Node numbers start at 1, so 0 is refused, and a graph of 0 nodes accepts no number at all.
bool ReadNode(const Token& token, int32_t nodeCount, int32_t* node) noexcept {
    return ParseInt32(token.text, *node) && *node >= 1 && *node <= nodeCount;
}

// The "p sp n m" line (its kind already read): the two counts, the arc count bounded by the file's size.
std::optional<NetworkResult> ReadProblemLine(
    const LineReader& reader, const Fields& f, size_t fileBytes, int64_t* nodeCount, int64_t* arcCount) {
    if (f.count < 4) {
        return reader.Fail(f.endColumn, "truncated line: 'p sp' needs the node and arc counts");
    }
    if (f.tokens[1].text != "sp") {
        return reader.Fail(f.tokens[1].column,
                           "the problem is " + QuotedToken(f.tokens[1].text) + ", not 'sp'");
    }
    if (f.count > 4) {
        return reader.Fail(f.tokens[4].column, "unexpected text after the arc count");
    }
    // INT32_MAX itself is refused too, so that each node number, and a loop counter that ends one
    // past the last of them, fits in int32_t.
    if (!ParseInt64(f.tokens[2].text, *nodeCount) || *nodeCount < 0 || *nodeCount >= INT32_MAX) {
        return reader.Fail(f.tokens[2].column,
                           "node count " + QuotedToken(f.tokens[2].text) + " is not a number of nodes");
    }
    // An arc line takes at least kMinLineBytes, and the added 1 stands for the break that the last
    // line may lack: 15 bytes can hold (15 + 1) / 8 = 2 arcs. This keeps memory reserved for the
    // declared count in proportion to the input.
    if (!ParseInt64(f.tokens[3].text, *arcCount) || *arcCount < 0 ||
        static_cast<uint64_t>(*arcCount) > (fileBytes + 1) / kMinLineBytes) {
        return reader.Fail(f.tokens[3].column,
                           "arc count " + QuotedToken(f.tokens[3].text) + " is more than the file can hold");
    }
    return std::nullopt;
}

// An "a u v w" line (its kind already read) of a graph of n nodes.
std::optional<NetworkResult> ReadArc(
    const LineReader& reader, const Fields& f, int32_t n, int32_t* tail, int32_t* head, double* weight) {
    if (f.count < 4) {
        // The kind is present, so the count is 1 to 3 here and picks the first missing token: 'a
        // 4' has two tokens and lacks the head.
        static constexpr const char* kMissing[] = {"", "tail", "head", "weight"};
        return reader.Fail(f.endColumn, std::string("truncated line: the arc has no ") + kMissing[f.count]);
    }
    if (f.count > 4) {
        return reader.Fail(f.tokens[4].column, "unexpected text after the weight");
    }
    for (size_t t = 1; t <= 2; ++t) {
        if (!ReadNode(f.tokens[t], n, t == 1 ? tail : head)) {
            return reader.Fail(f.tokens[t].column, "node " + CutToken(f.tokens[t].text) +
                                                       " does not exist (nodes 1 .. " + std::to_string(n) +
                                                       ")");
        }
    }
    if (!ParseDouble(f.tokens[3].text, *weight)) {
        return reader.Fail(f.tokens[3].column,
                           "weight " + QuotedToken(f.tokens[3].text) + " is not a number");
    }
    // Zero passes. Merging relies on this check, because it uses -1 to mark a direction that has
    // no arc.
    if (*weight < 0.0) {
        return reader.Fail(f.tokens[3].column, "negative length " + CutToken(f.tokens[3].text));
    }
    // From 2^53 on a double no longer holds every whole number, so the weight would be changed silently.
    constexpr double kTwoToThe53 = 9007199254740992.0;
    // Written as a negation so that a NaN, for which each ordered comparison is false, would be
    // refused as well.
    if (!(*weight < kTwoToThe53)) {
        return reader.Fail(f.tokens[3].column, "weight " + QuotedToken(f.tokens[3].text) +
                                                   " is 2^53 (9007199254740992) or more, beyond the whole "
                                                   "numbers held exactly");
    }
    return std::nullopt;
}

// Walks the lines of a graph: the one "p sp n m" line, then m arcs. onProblem(fields, n, m) hears of the
// "p" line and onArc(fields, tail, head, weight, arc index) of each arc, in file order; either may refuse.
// Refused besides: a second "p" line, an unknown line, an arc before the "p" line or beyond its count, and a
// file that ends short of its arcs. progress hears of the bytes read, totalBytes of them in all.
template <typename OnProblem, typename OnArc>
std::optional<NetworkResult> WalkGraph(LineReader& reader,
                                       size_t fileBytes,
                                       const ReadProgress& progress,
                                       size_t totalBytes,
                                       OnProblem onProblem,
                                       OnArc onArc) {
    Fields f;
    std::string_view line;
    // -1 means that no 'p' line has been seen. Zero cannot serve for this, since a graph of 0
    // nodes is accepted.
    int64_t nodeCount = -1;
    int64_t arcCount = 0;
    int64_t arcsRead = 0;
    while (reader.Next(&line)) {
        // Progress goes out once per kProgressLines lines, so a text with fewer lines is never
        // reported.
        if (progress && reader.Line() % kProgressLines == 0) {
            progress(reader.Position(), totalBytes);
        }
        SplitLine(line, &f);
        // The whole token must be 'c': a line that starts with 'c1' is an unknown type, not a
        // comment.
        if (f.count == 0 || f.tokens[0].text == "c") {
            continue;
        }
        const std::string_view kind = f.tokens[0].text;
        if (kind == "p") {
            if (nodeCount >= 0) {
                return reader.Fail(f.tokens[0].column, "a second 'p' line");
            }
            if (auto refused = ReadProblemLine(reader, f, fileBytes, &nodeCount, &arcCount)) {
                return refused;
            }
            if (auto refused = onProblem(f, nodeCount, arcCount)) {
                return refused;
            }
            continue;
        }
        if (kind != "a") {
            return reader.Fail(f.tokens[0].column, "unknown line type " + QuotedToken(kind));
        }
        if (nodeCount < 0) {
            return reader.Fail(f.tokens[0].column, "an arc before the 'p' line");
        }
        // Tested before the arc is parsed, so onArc sees only indexes below the declared count.
        // ParseChecked depends on that when it uses the index to look up a class arc.
        if (arcsRead == arcCount) {
            return reader.Fail(f.tokens[0].column,
                               "more arcs than the " + std::to_string(arcCount) + " of the 'p' line");
        }
        int32_t tail = 0;
        int32_t head = 0;
        double weight = 0.0;
        if (auto refused = ReadArc(reader, f, static_cast<int32_t>(nodeCount), &tail, &head, &weight)) {
            return refused;
        }
        if (auto refused = onArc(f, tail, head, weight, arcsRead)) {
            return refused;
        }
        ++arcsRead;
    }
    // This must come before the test of the arc count: in a file without a 'p' line both counts
    // are still 0, and that test would let it pass.
    if (nodeCount < 0) {
        return reader.Fail(1, std::string("the ") + reader.File() + " has no 'p sp' line");
    }
    if (arcsRead != arcCount) {
        // The fields still hold the last line read, so the error points to the end of that line.
        return reader.Fail(f.endColumn, "truncated file: " + std::to_string(arcsRead) + " of " +
                                            std::to_string(arcCount) + " arcs");
    }
    return std::nullopt;
}

// The arcs of a class graph in file order; its errors name the class graph.
std::optional<NetworkResult> ReadClassArcs(std::string_view text, Hooked<ClassArc>* arcs) {
    LineReader reader(text, "class graph");
    // The empty progress keeps the class graph silent, and ParseChecked leaves its bytes out of
    // the total as well.
    return WalkGraph(
        reader, text.size(), {}, text.size(),
        [&](const Fields&, int64_t, int64_t arcCount) -> std::optional<NetworkResult> {
            arcs->reserve(static_cast<size_t>(arcCount));
            return std::nullopt;
        },
        [&](const Fields&, int32_t tail, int32_t head, double weight,
            int64_t) -> std::optional<NetworkResult> {
            arcs->push_back({tail, head, weight, reader.Line()});
            return std::nullopt;
        });
}

// Checks the options before it reads any text, so a bad option is reported even if the files have
// errors too. Each later phase returns at its first refusal, and the builder is not created until
// all the input has been accepted.
NetworkResult ParseChecked(std::string_view graph,
                           std::optional<std::string_view> coordinates,
                           const DimacsOptions& options,
                           std::optional<std::string_view> classGraph) {
    if (!std::isfinite(options.gridSpacing) || options.gridSpacing <= 0.0) {
        return Refuse("the grid spacing must be a positive number");
    }
    const std::vector<double>& bounds = options.hierarchy.classBounds;
    if (bounds.size() > kMaxClassBounds) {
        return Refuse("more than " + std::to_string(kMaxClassBounds) + " class bounds");
    }
    for (size_t i = 0; i < bounds.size(); ++i) {
        // LevelOf stops at the first bound that is not above the value, so it needs a strict
        // descent. The test for finite numbers is needed besides, since a NaN would slip through
        // the comparison.
        if (!std::isfinite(bounds[i]) || (i > 0 && bounds[i] >= bounds[i - 1])) {
            return Refuse("the class bounds must be finite numbers, each below the one before");
        }
    }
    if (!std::isfinite(options.hierarchy.classFactor)) {
        return Refuse("the class factor must be a finite number");
    }
    if (classGraph && bounds.empty()) {
        return Refuse("a class graph needs class bounds");
    }
    // Read in full before the graph, because onArc needs the matching class arc at the moment it
    // reads an arc.
    Hooked<ClassArc> classArcs;
    if (classGraph) {
        if (auto refused = ReadClassArcs(*classGraph, &classArcs)) {
            return std::move(*refused);
        }
    }

    // Graph.
    LineReader reader(graph, "graph");
    int64_t nodeCount = -1;
    // The place of the node count is remembered, since the second check of that count runs after
    // the walk, when the reader stands at the end of the file.
    int32_t countLine = 0;
    int32_t countColumn = 0;
    Hooked<Arc> arcs;
    // Without coordinates: the nodes that arcs name, self-loops included (index 0 unused).
    Hooked<bool> touched;
    const size_t totalBytes = graph.size() + (coordinates ? coordinates->size() : 0);
    auto onProblem = [&](const Fields& f, int64_t nodes, int64_t arcCount) -> std::optional<NetworkResult> {
        nodeCount = nodes;
        // Equal counts here make the lookup by arc index in onArc stay within classArcs.
        if (classGraph && std::cmp_not_equal(classArcs.size(), arcCount)) {
            return reader.Fail(f.tokens[3].column, "the class graph has " + std::to_string(classArcs.size()) +
                                                       " arcs, not " + std::to_string(arcCount));
        }
        // Bounds the node count before memory is sized by it. A coordinate file of 79 bytes can
        // hold (79 + 1) / 8 = 10 nodes; without one, 10 arcs allow 2 * 10 + 65536 = 65556. The
        // second figure assumes that no two arcs share a node, so the count is checked again after
        // the walk.
        const int64_t nodeLimit = coordinates
                                      ? static_cast<int64_t>((coordinates->size() + 1) / kMinLineBytes)
                                      : 2 * arcCount + kIsolatedNodeAllowance;
        if (nodeCount > nodeLimit) {
            return reader.Fail(
                f.tokens[2].column,
                std::to_string(nodeCount) + " nodes are more than " +
                    (coordinates ? std::string("the coordinate file can hold")
                                 : "two per arc and " + std::to_string(kIsolatedNodeAllowance) +
                                       " more (isolated nodes need a coordinate file)"));
        }
        countLine = reader.Line();
        countColumn = f.tokens[2].column;
        arcs.reserve(static_cast<size_t>(arcCount));
        if (!coordinates) {
            touched.assign(static_cast<size_t>(nodeCount) + 1, false);
        }
        return std::nullopt;
    };
    auto onArc = [&](const Fields& f, int32_t tail, int32_t head, double weight,
                     int64_t index) -> std::optional<NetworkResult> {
        uint8_t level = 0;
        if (!bounds.empty()) {
            double classValue = options.hierarchy.classFactor * weight;
            if (classGraph) {
                // Both files must list the same arcs in the same order; the index pairs them, and
                // the end nodes confirm the pair.
                const ClassArc& match = classArcs[static_cast<size_t>(index)];
                if (match.tail != tail || match.head != head) {
                    return reader.Fail(f.tokens[1].column, "the arc is not that of the class graph's line " +
                                                               std::to_string(match.line));
                }
                // The class value is a ratio of the two weights: factor 1, weight 100 and class
                // weight 2 give 50. A class weight of 0 would divide by zero, so infinity is used
                // instead, which no finite bound exceeds and which therefore gives level 1.
                classValue = match.weight > 0.0 ? options.hierarchy.classFactor * weight / match.weight
                                                : std::numeric_limits<double>::infinity();
            }
            level = LevelOf(classValue, bounds);
        }
        // Done before self-loops are dropped, so a node named only by a self-loop counts as
        // touched.
        if (!coordinates) {
            touched[static_cast<size_t>(tail)] = true;
            touched[static_cast<size_t>(head)] = true;
        }
        // A self-loop makes no edge, but it has already been checked against the class graph and
        // keeps its place in the arc numbering.
        if (tail != head) {
            arcs.push_back({std::min(tail, head), std::max(tail, head), weight, tail < head, level});
        }
        return std::nullopt;
    };
    if (auto refused = WalkGraph(reader, graph.size(), options.progress, totalBytes, onProblem, onArc)) {
        return std::move(*refused);
    }
    const auto n = static_cast<int32_t>(nodeCount);
    if (!coordinates) {
        // Each junction costs more than the bytes that declare it, so nodes beyond those the arcs touch (and
        // a fixed allowance) are refused: n alone must not make millions of junctions.
        const auto touchedCount = std::count(touched.begin(), touched.end(), true);
        // Uses the nodes really named, where the earlier limit could only guess from the arc
        // count. Ten arcs between the same two nodes passed that limit with 65556 nodes, but here
        // 2 + 65536 = 65538 is the most.
        if (nodeCount > touchedCount + kIsolatedNodeAllowance) {
            return reader.FailAt(countLine, countColumn,
                                 std::to_string(nodeCount) + " nodes are more than the " +
                                     std::to_string(touchedCount) + " the arcs touch and " +
                                     std::to_string(kIsolatedNodeAllowance) +
                                     " more (isolated nodes need a coordinate file)");
        }
    }

    // Coordinates, in millionths of a degree.
    Hooked<double> xs;
    Hooked<double> ys;
    if (coordinates) {
        Fields f;
        std::string_view line;
        LineReader co(*coordinates, "coordinates");
        // Holds the line on which each node was given, at index id - 1. Lines are numbered from 1,
        // so 0 means not seen yet.
        Hooked<int32_t> seenOnLine(static_cast<size_t>(n), 0);
        xs.assign(static_cast<size_t>(n), 0.0);
        ys.assign(static_cast<size_t>(n), 0.0);
        bool sawHeader = false;
        int64_t seen = 0;
        while (co.Next(&line)) {
            if (options.progress && co.Line() % kProgressLines == 0) {
                // The graph's bytes are added so that progress continues from the first file
                // instead of starting again.
                options.progress(graph.size() + co.Position(), totalBytes);
            }
            SplitLine(line, &f);
            if (f.count == 0 || f.tokens[0].text == "c") {
                continue;
            }
            const std::string_view kind = f.tokens[0].text;
            if (kind == "p") {
                if (sawHeader) {
                    return co.Fail(f.tokens[0].column, "a second 'p' line");
                }
                sawHeader = true;
                if (f.count < 5) {
                    return co.Fail(f.endColumn, "truncated line: 'p aux sp co' needs the node count");
                }
                if (f.tokens[1].text != "aux" || f.tokens[2].text != "sp" || f.tokens[3].text != "co") {
                    return co.Fail(f.tokens[1].column, "the header is not 'p aux sp co'");
                }
                if (f.count > 5) {
                    return co.Fail(f.tokens[5].column, "unexpected text after the node count");
                }
                int64_t count = 0;
                // The header must repeat the graph's node count, which also ties the file to
                // arrays already sized for n nodes.
                if (!ParseInt64(f.tokens[4].text, count) || count != nodeCount) {
                    return co.Fail(f.tokens[4].column, "node count " + QuotedToken(f.tokens[4].text) +
                                                           " is not the graph's " +
                                                           std::to_string(nodeCount));
                }
                continue;
            }
            if (kind != "v") {
                return co.Fail(f.tokens[0].column, "unknown line type " + QuotedToken(kind));
            }
            if (!sawHeader) {
                return co.Fail(f.tokens[0].column, "a node before the 'p' line");
            }
            if (f.count < 4) {
                static constexpr const char* kMissing[] = {"", "id", "x", "y"};
                return co.Fail(f.endColumn,
                               std::string("truncated line: the node has no ") + kMissing[f.count]);
            }
            if (f.count > 4) {
                return co.Fail(f.tokens[4].column, "unexpected text after the coordinates");
            }
            int32_t id = 0;
            if (!ReadNode(f.tokens[1], n, &id)) {
                return co.Fail(f.tokens[1].column, "node " + CutToken(f.tokens[1].text) +
                                                       " does not exist (nodes 1 .. " + std::to_string(n) +
                                                       ")");
            }
            // A reference into the array, so the assignment below records this line as the node's
            // first.
            int32_t& first = seenOnLine[static_cast<size_t>(id - 1)];
            if (first != 0) {
                return co.Fail(f.tokens[1].column, "duplicate node " + std::to_string(id) +
                                                       " (first on line " + std::to_string(first) + ")");
            }
            first = co.Line();
            int64_t x = 0;
            int64_t y = 0;
            if (!ParseInt64(f.tokens[2].text, x)) {
                return co.Fail(f.tokens[2].column,
                               "x " + QuotedToken(f.tokens[2].text) + " is not a whole number");
            }
            if (!ParseInt64(f.tokens[3].text, y)) {
                return co.Fail(f.tokens[3].column,
                               "y " + QuotedToken(f.tokens[3].text) + " is not a whole number");
            }
            // The range is checked on the whole numbers, where the limits are exact, before the
            // conversion to degrees.
            if (x < -kMaxLongitude || x > kMaxLongitude) {
                return co.Fail(f.tokens[2].column, "longitude " + std::to_string(x) +
                                                       " is outside -180 .. 180 degrees (in millionths)");
            }
            if (y < -kMaxLatitude || y > kMaxLatitude) {
                return co.Fail(f.tokens[3].column, "latitude " + std::to_string(y) +
                                                       " is outside -90 .. 90 degrees (in millionths)");
            }
            // From here on the values are in degrees: -71500000 becomes about -71.5.
            xs[static_cast<size_t>(id - 1)] = static_cast<double>(x) * kMicroDegrees;
            ys[static_cast<size_t>(id - 1)] = static_cast<double>(y) * kMicroDegrees;
            ++seen;
        }
        if (!sawHeader) {
            return co.Fail(1, "the coordinates have no 'p aux sp co' line");
        }
        // Numbers out of range and duplicates are refused above, so the count equals nodeCount
        // only if each node has its coordinates. Otherwise the first 0 in seenOnLine gives the
        // lowest missing node: index 4 is node 5.
        if (seen != nodeCount) {
            const auto missing = std::find(seenOnLine.begin(), seenOnLine.end(), 0) - seenOnLine.begin() + 1;
            return co.Fail(f.endColumn,
                           "truncated file: node " + std::to_string(missing) + " has no coordinates");
        }
    }

    // One edge per unordered pair, smallest weight per direction.
    std::sort(arcs.begin(), arcs.end(),
              [](const Arc& a, const Arc& b) { return a.low != b.low ? a.low < b.low : a.high < b.high; });

    NetworkBuilder builder(options.networkName);
    // Grid positions are not degrees, so a network without coordinates gets no geographic
    // reference.
    if (coordinates) {
        SpatialReferenceSpec sr;
        sr.kind = SpatialReferenceKind::Geographic;
        sr.unit = static_cast<int32_t>(Units::DecimalDegrees);
        sr.resolution = 1e-9;
        builder.SetSpatialReference(sr);
    }
    const int32_t source = builder.AddSource(options.edgeSourceName, SourceType::EdgeFeatures);
    // The numbers returned for cost, restriction and hierarchy are the keys under which each edge
    // stores its values below.
    const int32_t cost = builder.AddCostAttribute(options.costAttribute, options.costUnits);
    const int32_t oneway = builder.AddRestriction(options.restrictionAttribute);
    // Stays -1 without class bounds, and the edge loop then adds no hierarchy value.
    int32_t hierarchy = -1;
    if (!bounds.empty()) {
        const auto levels = static_cast<int32_t>(bounds.size()) + 1;
        std::vector<int32_t> maxValues(bounds.size());
        // Two bounds give three levels and the maximum values 1 and 2; the last level has no
        // maximum of its own.
        std::iota(maxValues.begin(), maxValues.end(), 1);
        hierarchy = builder.AddHierarchy(options.hierarchy.attribute, levels, std::move(maxValues));
    }
    // Lays the nodes out row by row in a grid that is about square. Ten nodes give 4 columns, so
    // node 6 lands in column 1, row 1, counted from 0. With no nodes this is 0, but the loop that
    // divides by it does not run.
    const auto columns = static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    // Junctions are added in node order because the edges refer to them by node number.
    for (int32_t id = 1; id <= n; ++id) {
        if (coordinates) {
            builder.AddJunction(xs[static_cast<size_t>(id - 1)], ys[static_cast<size_t>(id - 1)]);
        } else {
            builder.AddJunction(((id - 1) % columns) * options.gridSpacing,
                                ((id - 1) / columns) * options.gridSpacing);
        }
    }
    xs = {};
    ys = {};
    // The outer loop has no step of its own: the inner one moves i past all arcs of a pair, and at
    // least one, so each round makes one edge and the loop ends.
    for (size_t i = 0; i < arcs.size();) {
        const int32_t low = arcs[i].low;
        const int32_t high = arcs[i].high;
        // -1 marks a direction without an arc, which no real weight can equal, as negative ones
        // were refused.
        double along = -1.0;
        double against = -1.0;
        uint8_t level = UINT8_MAX;
        for (; i < arcs.size() && arcs[i].low == low && arcs[i].high == high; ++i) {
            double& slot = arcs[i].forward ? along : against;
            // The first arc of a direction replaces the mark and later ones can only lower it.
            // Arcs 3 -> 7 with weights 5 and 2 and 7 -> 3 with weight 4 give along 2 and against
            // 4, whatever order the sort left them in.
            slot = slot < 0.0 ? arcs[i].weight : std::min(slot, arcs[i].weight);
            // Both directions share one level, the smallest found: arcs of levels 2 and 3 make an
            // edge of level 2.
            level = std::min(level, arcs[i].level);
        }
        EdgeSpec edge;
        edge.fromJunction = low;
        edge.toJunction = high;
        edge.sourceId = source;
        edge.values.reserve(3);
        edge.values.push_back({cost, along, against});
        // A pair has at least one arc, so at most one direction is missing. That direction gets 1
        // and the other 0: with 3 -> 7 alone, the values are 0 along and 1 against. A two-way edge
        // carries no restriction value.
        if (along < 0.0 || against < 0.0) {
            edge.values.push_back({oneway, along < 0.0 ? 1.0 : 0.0, against < 0.0 ? 1.0 : 0.0});
        }
        if (hierarchy >= 0) {
            edge.values.push_back({hierarchy, static_cast<double>(level), static_cast<double>(level)});
        }
        builder.AddEdge(std::move(edge));
    }
    arcs = {};
    return builder.Build();
}

}  // namespace

// Turns a failed allocation into an ordinary refusal. The parser's arrays are already released by
// unwinding when the handler builds its message.
NetworkResult ParseDimacs(std::string_view graph,
                          std::optional<std::string_view> coordinates,
                          const DimacsOptions& options,
                          std::optional<std::string_view> classGraph) {
    try {
        return ParseChecked(graph, coordinates, options, classGraph);
    } catch (const std::bad_alloc&) {
        return Refuse("out of memory while reading the DIMACS files");
    }
}

NetworkResult LoadDimacsFiles(const std::filesystem::path& graphPath,
                              const std::filesystem::path& coordinatesPath,
                              const DimacsOptions& options,
                              const std::filesystem::path& classGraphPath) {
    NetworkResult result;
    std::string graph;
    std::string coordinates;
    std::string classGraph;
    // Stops at the first file that cannot be read and returns the message stored for it. Empty
    // paths of the two optional files are skipped.
    if (!ReadTextFile(graphPath, &graph, &result.error.message) ||
        (!coordinatesPath.empty() && !ReadTextFile(coordinatesPath, &coordinates, &result.error.message)) ||
        (!classGraphPath.empty() && !ReadTextFile(classGraphPath, &classGraph, &result.error.message))) {
        return result;
    }
    // Tells a file not asked for from an empty one: an empty path gives nullopt, while an empty
    // file gives an empty text, which is then refused for its missing header. The views point into
    // the strings above, which outlive the parse.
    auto given = [](const std::filesystem::path& path, const std::string& text) {
        return path.empty() ? std::nullopt : std::optional<std::string_view>(text);
    };
    result =
        ParseDimacs(graph, given(coordinatesPath, coordinates), options, given(classGraphPath, classGraph));
    // ParseDimacs sees text alone, so the time taken from the files is put on the result here,
    // where the paths are known.
    NetworkBuilder::StampBuildTime(result, FilesBuildTime({graphPath, coordinatesPath, classGraphPath}));
    return result;
}

}  // namespace host
