// The peer of `meridane od` in the command benchmark: a plain program on Boost.Graph that does the same work
// from the same files. It reads a DIMACS graph (.gr) and its coordinates (.co, millionths of a degree), reads
// the origins and destinations as CSV files of Name,X,Y (degrees, as the command takes them), snaps each
// point to its nearest junction, runs one Dijkstra one-to-all per origin and writes every reachable pair,
// nearest destination first, with the fields of ODLines: Name, OriginID, DestinationID, DestinationRank and
// the cost.
//
//   bench_tools_boost_od GRAPH.gr COORDINATES.co ORIGINS.csv DESTINATIONS.csv OUTPUT.csv

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

namespace {

// Turns a graph and two point lists into a ranked cost table. Junction ids count from 1 in the
// files and from 0 in memory, and the coordinates are read after the graph because its header line
// gives the junction count. A grid over the coordinates then assigns a junction to each point,
// which has to happen before the searches. The searches run one origin at a time over the same
// distance array, and an origin's rows are written before the next search overwrites it. Malformed
// input ends the process through Fail, so the readers return no error codes.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A struct because the CSR graph bundles it as its edge property; main forms the weight map from
// the member pointer &ArcWeight::weight.
struct ArcWeight {
    double weight = 0.0;
};

using Graph = boost::compressed_sparse_row_graph<boost::directedS,
                                                 boost::no_property,
                                                 ArcWeight,
                                                 boost::no_property,
                                                 size_t,
                                                 size_t>;

// junction is a 0-based vertex index and has no meaning until main has snapped the point.
struct Point {
    std::string name;
    double x = 0.0;
    double y = 0.0;
    size_t junction = 0;
};

// Exit code 1 sets failures apart from a wrong argument count, for which main returns 2. Being
// noreturn, it lets callers carry on after a check without a return of their own.
[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "bench_tools_boost_od: %s\n", message.c_str());
    std::exit(1);
}

std::string ReadWhole(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        Fail(std::string("cannot read ") + path);
    }
    std::string text;
    char chunk[1 << 16];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
    }
    std::fclose(file);
    return text;
}

// The whitespace-separated numbers of one line after its leading tag letter.
template <typename Number>
const char* ReadNumber(const char* at, const char* end, Number* value) {
    // std::from_chars does not skip leading blanks itself.
    while (at < end && (*at == ' ' || *at == '\t')) {
        ++at;
    }
    // Parsing stops at the first character that cannot belong to the number, and that position is
    // returned, so calls chain along a line: after the tag of "a 12 7 350", three calls give 12, 7
    // and 350. Missing digits or a value too large for the type end the program, as does a minus
    // sign for an unsigned type.
    const auto [next, error] = std::from_chars(at, end, *value);
    if (error != std::errc()) {
        Fail("a number is malformed");
    }
    return next;
}

// Calls line(begin, end) for every line of the text.
template <typename Line>
void ForEachLine(const std::string& text, Line line) {
    const char* at = text.data();
    const char* end = at + text.size();
    while (at < end) {
        // For a last line without a newline, stop is the end of the text. Empty lines are passed
        // on too, so the callbacks test for them before reading a character.
        const char* stop = std::find(at, end, '\n');
        line(at, stop);
        at = stop + 1;
    }
}

// Collects the arcs in file order, then rearranges them by tail for the CSR graph. The 'p' line
// has to come before the arcs: while *junctions is still 0, any arc fails the range check.
Graph ReadGraph(const char* path, size_t* junctions) {
    std::vector<std::pair<size_t, size_t>> ends;
    std::vector<ArcWeight> weights;
    *junctions = 0;
    // The text is a temporary that lives until this call ends, so the lambda may use its pointers
    // but must not keep them.
    ForEachLine(ReadWhole(path), [&](const char* at, const char* end) {
        if (at == end) {
            return;
        }
        if (*at == 'p') {
            // "p sp <nodes> <arcs>"
            const char* numbers = at + 4;
            numbers = ReadNumber(numbers, end, junctions);
            size_t arcs = 0;
            ReadNumber(numbers, end, &arcs);
            // The declared arc count only sizes the reservation; the 'a' lines decide how many
            // arcs there are.
            ends.reserve(arcs);
            weights.reserve(arcs);
        } else if (*at == 'a') {
            size_t from = 0, to = 0;
            double weight = 0.0;
            const char* next = ReadNumber(at + 1, end, &from);
            next = ReadNumber(next, end, &to);
            ReadNumber(next, end, &weight);
            // Checked while ids still count from 1, since subtracting 1 from 0 in size_t would
            // wrap to a huge index.
            if (from < 1 || to < 1 || from > *junctions || to > *junctions) {
                Fail("an arc names a junction outside the graph");
            }
            ends.emplace_back(from - 1, to - 1);
            weights.push_back({weight});
        }
    });
    // The CSR constructor takes the arcs sorted by tail; the order of arcs of one tail is kept.
    std::vector<size_t> order(ends.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Sorting positions instead of arcs lets one order rearrange both ends and weights. Tails 2,
    // 0, 2 turn the order 0, 1, 2 into 1, 0, 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return ends[a].first < ends[b].first; });
    std::vector<std::pair<size_t, size_t>> sortedEnds(ends.size());
    std::vector<ArcWeight> sortedWeights(ends.size());
    for (size_t i = 0; i < order.size(); ++i) {
        sortedEnds[i] = ends[order[i]];
        sortedWeights[i] = weights[order[i]];
    }
    // The vertex count is passed separately, so junctions without outgoing arcs still get a
    // vertex.
    return Graph(boost::edges_are_sorted, sortedEnds.begin(), sortedEnds.end(), sortedWeights.begin(),
                 *junctions);
}

std::vector<std::pair<double, double>> ReadCoordinates(const char* path, size_t junctions) {
    // Infinity marks a junction without a 'v' line; JunctionGrid does not put such junctions into
    // its cells.
    std::vector<std::pair<double, double>> at(junctions, {kInfinity, kInfinity});
    ForEachLine(ReadWhole(path), [&](const char* begin, const char* end) {
        if (begin == end || *begin != 'v') {
            return;
        }
        size_t id = 0;
        long long x = 0, y = 0;
        const char* next = ReadNumber(begin + 1, end, &id);
        next = ReadNumber(next, end, &x);
        ReadNumber(next, end, &y);
        // An id outside the graph is ignored here, whereas an arc with such an id ends the
        // program.
        if (id >= 1 && id <= junctions) {
            at[id - 1] = {static_cast<double>(x) * 1e-6, static_cast<double>(y) * 1e-6};
        }
    });
    return at;
}

// Name,X,Y rows after a header row.
std::vector<Point> ReadPoints(const char* path) {
    std::vector<Point> points;
    bool header = true;
    ForEachLine(ReadWhole(path), [&](const char* at, const char* end) {
        // The first line is dropped whatever it holds; after it, only empty lines are skipped.
        if (header || at == end) {
            header = false;
            return;
        }
        // The name ends at the first comma and quotes have no special meaning, so a name cannot
        // contain a comma. Text after Y is ignored.
        const char* comma = std::find(at, end, ',');
        if (comma == end) {
            Fail(std::string("a row of ") + path + " has no X");
        }
        Point point;
        point.name.assign(at, comma);
        const char* next = ReadNumber(comma + 1, end, &point.x);
        if (next == end || *next != ',') {
            Fail(std::string("a row of ") + path + " has no Y");
        }
        ReadNumber(next + 1, end, &point.y);
        points.push_back(std::move(point));
    });
    return points;
}

// Each point's nearest junction, through a grid of square cells over the junctions' extent.
class JunctionGrid {
public:
    // Keeps a reference to the coordinates, so the vector has to outlive the grid and stay
    // unchanged.
    explicit JunctionGrid(const std::vector<std::pair<double, double>>& at) : at_(at) {
        for (const auto& [x, y] : at) {
            if (x != kInfinity) {
                minX_ = std::min(minX_, x);
                minY_ = std::min(minY_, y);
                maxX_ = std::max(maxX_, x);
                maxY_ = std::max(maxY_, y);
            }
        }
        // Aims at about one junction per cell: 10000 junctions give a side of 100 and 101 by 101
        // cells.
        const double side = std::sqrt(static_cast<double>(std::max<size_t>(at.size(), 1)));
        columns_ = rows_ = static_cast<int64_t>(side) + 1;
        // The lower bound keeps Column and Row from dividing by zero when all junctions share an x
        // or a y.
        cellX_ = std::max((maxX_ - minX_) / static_cast<double>(columns_), 1e-12);
        cellY_ = std::max((maxY_ - minY_) / static_cast<double>(rows_), 1e-12);
        cells_.resize(static_cast<size_t>(columns_ * rows_));
        for (size_t j = 0; j < at.size(); ++j) {
            if (at[j].first != kInfinity) {
                cells_[static_cast<size_t>(Cell(at[j].first, at[j].second))].push_back(j);
            }
        }
    }

    // Rings of cells around the point's cell until one holds a junction and the next ring cannot be nearer.
    size_t Nearest(double x, double y) const {
        // Column and Row clamp, so a point outside the extent starts from a border cell.
        const int64_t cx = Column(x);
        const int64_t cy = Row(y);
        double best = kInfinity;
        size_t pick = 0;
        for (int64_t ring = 0; ring <= std::max(columns_, rows_); ++ring) {
            for (int64_t i = cx - ring; i <= cx + ring; ++i) {
                for (int64_t k = cy - ring; k <= cy + ring; ++k) {
                    // The loops run over the whole square, and this keeps only its border, since
                    // the inner cells belonged to earlier rings. Ring 1 keeps 8 of 9 cells, less
                    // those outside the grid.
                    if (std::max(std::abs(i - cx), std::abs(k - cy)) != ring || i < 0 || k < 0 ||
                        i >= columns_ || k >= rows_) {
                        continue;
                    }
                    for (const size_t j : cells_[static_cast<size_t>(k * columns_ + i)]) {
                        const double dx = at_[j].first - x;
                        const double dy = at_[j].second - y;
                        const double d = dx * dx + dy * dy;
                        // Squared distances order the same way as distances. On a tie the lower
                        // index wins, so the result does not depend on the order in which cells
                        // are visited.
                        if (d < best || (d == best && j < pick)) {
                            best = d;
                            pick = j;
                        }
                    }
                }
            }
            // Cells not yet visited lie at least ring cell sides away. With cells of 0.01 by 0.02
            // and ring 2 that is 0.02, so a squared distance below 0.0004 is final. The strict
            // comparison lets an equally near junction in the next ring still compete for the tie.
            const double reach = static_cast<double>(ring) * std::min(cellX_, cellY_);
            if (best != kInfinity && reach * reach > best) {
                break;
            }
        }
        return pick;
    }

private:
    int64_t Column(double x) const {
        // Without the clamp, the junction at maxX_ would fall into column columns_, one past the
        // last.
        return std::clamp<int64_t>(static_cast<int64_t>((x - minX_) / cellX_), 0, columns_ - 1);
    }

    int64_t Row(double y) const {
        return std::clamp<int64_t>(static_cast<int64_t>((y - minY_) / cellY_), 0, rows_ - 1);
    }

    int64_t Cell(double x, double y) const { return Row(y) * columns_ + Column(x); }

    const std::vector<std::pair<double, double>>& at_;
    // An inverted, empty extent, so the first junction with coordinates sets all four bounds.
    double minX_ = kInfinity, minY_ = kInfinity, maxX_ = -kInfinity, maxY_ = -kInfinity;
    int64_t columns_ = 1, rows_ = 1;
    double cellX_ = 1.0, cellY_ = 1.0;
    std::vector<std::vector<size_t>> cells_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: bench_tools_boost_od GRAPH.gr COORDINATES.co ORIGINS.csv DESTINATIONS.csv "
                     "OUTPUT.csv\n");
        return 2;
    }
    size_t junctions = 0;
    const Graph graph = ReadGraph(argv[1], &junctions);
    const std::vector<std::pair<double, double>> coordinates = ReadCoordinates(argv[2], junctions);
    std::vector<Point> origins = ReadPoints(argv[3]);
    std::vector<Point> destinations = ReadPoints(argv[4]);
    const JunctionGrid grid(coordinates);
    for (std::vector<Point>* points : {&origins, &destinations}) {
        for (Point& point : *points) {
            point.junction = grid.Nearest(point.x, point.y);
        }
    }
    std::FILE* out = std::fopen(argv[5], "wb");
    if (!out) {
        Fail(std::string("cannot write ") + argv[5]);
    }
    std::fprintf(out, "Name,OriginID,DestinationID,DestinationRank,Total_Cost\n");
    // Allocated once for all origins; each Dijkstra call initialises both arrays before it
    // searches.
    std::vector<double> distance(junctions, kInfinity);
    std::vector<size_t> predecessor(junctions, 0);
    std::vector<std::pair<double, size_t>> reached;
    const auto index = boost::get(boost::vertex_index, graph);
    for (size_t o = 0; o < origins.size(); ++o) {
        boost::dijkstra_shortest_paths(
            graph, origins[o].junction,
            boost::predecessor_map(boost::make_iterator_property_map(predecessor.begin(), index))
                .distance_map(boost::make_iterator_property_map(distance.begin(), index))
                .weight_map(boost::get(&ArcWeight::weight, graph)));
        reached.clear();
        for (size_t d = 0; d < destinations.size(); ++d) {
            const double cost = distance[destinations[d].junction];
            if (cost != kInfinity) {
                reached.emplace_back(cost, d);
            }
        }
        // Pairs sort by cost, then by destination position, so equal costs rank in input order.
        // Costs 5, 3, 5 for destinations 0, 1, 2 give the ranks 2, 1, 3.
        std::sort(reached.begin(), reached.end());
        for (size_t rank = 0; rank < reached.size(); ++rank) {
            const auto& [cost, d] = reached[rank];
            // IDs and ranks are written counting from 1. Seventeen significant digits are enough
            // to read back the same double.
            std::fprintf(out, "%s - %s,%zu,%zu,%zu,%.17g\n", origins[o].name.c_str(),
                         destinations[d].name.c_str(), o + 1, d + 1, rank + 1, cost);
        }
    }
    // fclose writes out what is still buffered, so its failure has to show in the exit code.
    return std::fclose(out) == 0 ? 0 : 1;
}
