/*
 * Checks how PartitionGroupRegion divides cells among competing groups, by comparing it with an
 * independent shortest-path search. The fixture describes groups as sets of cells relative to a
 * base cell; Shares packs them into absolute cells, runs the builder once per key and turns each
 * outline back into relative cells. NearestGroups works out the expected owners from
 * ChamferDistances, and the tests compare the two cell by cell. Where two groups are almost
 * equally near, the tests accept either owner but bound how many cells may be excused in this way.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <gtest/gtest.h>

#include "servicearea/polygons/ServiceAreaPolygonBuilder.h"
#include "tests/servicearea/polygons/ManhattanJob.h"

namespace meridane {
namespace {

using testing::kCellMeters;
using testing::ManhattanJob;
using ZANT::Vertexa::Envelope;

// A cell as (column, row) relative to the fixture's base cell.
using Cell = std::pair<int64_t, int64_t>;
using CellSet = std::set<Cell>;

// The builder with its partition and group records opened to the tests.
class PartitionBuilder : public ServiceAreaPolygonBuilder {
public:
    using ServiceAreaPolygonBuilder::cellHeap_;
    using ServiceAreaPolygonBuilder::FillCellList;
    using ServiceAreaPolygonBuilder::groupEnvelopes_;
    using ServiceAreaPolygonBuilder::groups_;
    using ServiceAreaPolygonBuilder::PartitionGroupRegion;
    using ServiceAreaPolygonBuilder::ServiceAreaPolygonBuilder;
    using ServiceAreaPolygonBuilder::state_;
};

// Both corners are inside, so Rectangle(0, 0, 29, 4) is 30 columns by 5 rows, 150 cells.
CellSet Rectangle(int64_t c0, int64_t r0, int64_t c1, int64_t r1) {
    CellSet cells;
    for (int64_t r = r0; r <= r1; ++r) {
        for (int64_t c = c0; c <= c1; ++c) {
            cells.insert({c, r});
        }
    }
    return cells;
}

// The first set is taken by value, so the caller's set stays as it was, and a cell found in both
// sets counts once.
CellSet Joined(CellSet a, const CellSet& b) {
    a.insert(b.begin(), b.end());
    return a;
}

constexpr std::array<Cell, 4> kOrthogonal = {{{-1, 0}, {1, 0}, {0, 1}, {0, -1}}};
constexpr std::array<Cell, 4> kDiagonal = {{{-1, 1}, {1, 1}, {-1, -1}, {1, -1}}};

// Chamfer distances (steps 1 and 1.41 times step) from the group's cells over the open cells' 8-neighbour
// graph, by Boost.Graph's Dijkstra from one source joined to the open cells next to the group.
std::map<Cell, double> ChamferDistances(const CellSet& group, const CellSet& open, double step) {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    // Vertex 0 is kept for the source, so open cells are numbered from 1 and the graph needs one
    // vertex more than there are cells.
    std::map<Cell, int> id;
    for (const Cell& c : open) {
        id.emplace(c, static_cast<int>(id.size()) + 1);
    }
    Graph graph(id.size() + 1);
    // Weights are rounded to float before they are widened, so a diagonal costs 1.41F times the
    // step and not the square root of two.
    const double orthogonal = static_cast<double>(static_cast<float>(step));
    const double diagonal = static_cast<double>(static_cast<float>(step) * 1.41F);
    // A neighbour that is not an open cell gets no edge, so paths can't cross this group, another
    // group or anything else left out of the open set.
    const auto link = [&](int from, const Cell& c, const std::array<Cell, 4>& offsets, double weight) {
        for (const Cell& d : offsets) {
            const auto to = id.find({c.first + d.first, c.second + d.second});
            if (to != id.end()) {
                boost::add_edge(from, to->second, weight, graph);
            }
        }
    };
    // Group cells have no vertices of their own; their neighbours hang directly on the source. An
    // open cell beside the group is therefore at distance one step, not zero. A cell that touches
    // several group cells gets parallel edges, and the search uses the cheapest.
    for (const Cell& c : group) {
        link(0, c, kOrthogonal, orthogonal);
        link(0, c, kDiagonal, diagonal);
    }
    // The graph is directed, but each cell links to its own neighbours, so every adjacent pair
    // ends up joined both ways.
    for (const auto& [c, v] : id) {
        link(v, c, kOrthogonal, orthogonal);
        link(v, c, kDiagonal, diagonal);
    }
    // A cell that the group can't reach keeps the largest double as its distance, which
    // NearestGroups relies on.
    std::vector<double> distance(boost::num_vertices(graph));
    boost::dijkstra_shortest_paths(graph, 0, boost::distance_map(distance.data()));
    std::map<Cell, double> out;
    for (const auto& [c, v] : id) {
        out[c] = distance[static_cast<size_t>(v)];
    }
    return out;
}

// Three groups around an empty square: two L-shaped bars that close a frame, and a block inside it.
class PartitionGroupRegionTest : public ::testing::Test {
protected:
    // Starting 15 cells before the middle junction puts the 30-cell frame around the middle of the
    // street grid. It also leaves room for the negative relative cells of the trim test, whose
    // absolute column and row must not drop below zero.
    PartitionGroupRegionTest() : job_(41, false) {
        ServiceAreaIndexState& state = job_.State();
        const ZANT::Vertexa::Point middle = job_.At(job_.Junction(20, 20));
        baseColumn_ = static_cast<int64_t>((middle.x - state.IndexedArea().xmin) / state.CellSize()) - 15;
        baseRow_ = static_cast<int64_t>((middle.y - state.IndexedArea().ymin) / state.CellSize()) - 15;
        // Group 1 is the bottom and left bars (275 cells), group 2 the top and right bars (225).
        // They enclose the 20 by 20 square from 5 to 24. The 3 by 3 block sits off centre in it,
        // with seven cells to its left and below, ten to its right and above.
        groups_[1] = Joined(Rectangle(0, 0, 29, 4), Rectangle(0, 5, 4, 29));
        groups_[2] = Joined(Rectangle(5, 25, 29, 29), Rectangle(25, 5, 29, 24));
        groups_[3] = Rectangle(12, 12, 14, 14);
    }

    std::vector<uint64_t> Packed(const CellSet& cells) const {
        std::vector<uint64_t> packed;
        for (const Cell& c : cells) {
            packed.push_back(PackCell(static_cast<uint32_t>(c.first + baseColumn_),
                                      static_cast<uint32_t>(c.second + baseRow_)));
        }
        return packed;
    }

    // The box is merged from cell centres, so its sides lie half a cell inside the outer edges of
    // the outermost cells.
    Envelope EnvelopeOf(const CellSet& cells) {
        const ServiceAreaIndexState& state = job_.State();
        const double s = state.CellSize();
        Envelope e;
        for (const Cell& c : cells) {
            e.merge(ZANT::Vertexa::Point(
                state.IndexedArea().xmin + (static_cast<double>(c.first + baseColumn_) + 0.5) * s,
                state.IndexedArea().ymin + (static_cast<double>(c.second + baseRow_) + 0.5) * s));
        }
        return e;
    }

    // Every listed group's share, filled, as relative cells.
    std::map<uint32_t, CellSet> Shares(double trimMeters, const std::vector<uint32_t>& keys) {
        PartitionBuilder builder(&job_.State(), {}, trimMeters, 0.0);
        // PartitionGroupRegion is called directly, so the heap and the group records are filled in
        // by hand. All groups are entered before the first call, because each call is given the
        // full list of keys to compete with.
        builder.cellHeap_.reset(ServiceAreaPolygonBuilder::kNoCellEntry, 16);
        Envelope all;
        for (const uint32_t key : keys) {
            builder.groups_[key].cellsPerBreak = {{Packed(groups_.at(key))}};
            builder.groupEnvelopes_[key] = EnvelopeOf(groups_.at(key));
            all.merge(builder.groupEnvelopes_[key]);
        }
        std::map<uint32_t, std::vector<uint64_t>> outlines;
        for (const uint32_t key : keys) {
            Envelope envelope;
            builder.PartitionGroupRegion(key, keys, Packed(groups_.at(key)), outlines[key], envelope);
        }
        // One window over all groups, widened by the trim, serves every key, so the same bit means
        // the same cell in each share. It must be set before the fill, since its count and column
        // width size the bit set.
        ServiceAreaIndexState& state = job_.State();
        uint64_t count = 0;
        uint64_t columns = 0;
        state.SetWindowFromEnvelope(all, builder.TrimCells(), &count, &columns);
        const CellWindow& window = state.Window();
        std::map<uint32_t, CellSet> shares;
        for (const uint32_t key : keys) {
            HybridBitSet bits;
            bits.reset(static_cast<int64_t>(count));
            bits.set_row_width(static_cast<int64_t>(columns));
            builder.FillCellList(bits, outlines[key]);
            // Bits are numbered row by row: with 30 columns, id 65 is column 5, row 2 of the
            // window. Adding the window's first cell and subtracting the base cell gives relative
            // cells. A key without a set bit gets no entry, so at() on it would throw.
            for (int64_t id = bits.next_set(-1); id >= 0; id = bits.next_set(id)) {
                shares[key].insert({id % static_cast<int64_t>(columns) + window.firstColumn - baseColumn_,
                                    id / static_cast<int64_t>(columns) + window.firstRow - baseRow_});
            }
        }
        return shares;
    }

    ManhattanJob job_;
    // Absolute column of relative column 0; baseRow_ does the same for rows.
    int64_t baseColumn_ = 0;
    int64_t baseRow_ = 0;
    std::map<uint32_t, CellSet> groups_;
};

// The owner of every open cell by the oracle's nearest group, and the cells whose two nearest groups lie
// within a cell of each other, where the order the waves reach them in decides.
struct Nearest {
    // Holds just the cells within the limit, so a missing cell means that no group may claim it.
    // nearBoundary is a subset of these cells.
    std::map<Cell, uint32_t> owner;
    std::set<Cell> nearBoundary;
};

Nearest NearestGroups(const std::map<uint32_t, CellSet>& groups,
                      const CellSet& open,
                      double step,
                      double limit) {
    std::map<uint32_t, std::map<Cell, double>> distances;
    for (const auto& [key, cells] : groups) {
        distances[key] = ChamferDistances(cells, open, step);
    }
    Nearest nearest;
    for (const Cell& c : open) {
        double best = std::numeric_limits<double>::max();
        double second = best;
        uint32_t owner = 0;
        for (const auto& [key, d] : distances) {
            // Distances 7, 3, 4 leave best 3 and second 4. On an exact tie the lower key stays
            // owner, but the difference is then zero, so the cell is also marked as near a
            // boundary.
            const double v = d.at(c);
            if (v < best) {
                second = best;
                best = v;
                owner = key;
            } else if (v < second) {
                second = v;
            }
        }
        // With a finite limit this also drops cells that no group reaches, as their distance is
        // the largest double.
        if (best > limit + 1e-9) {
            continue;
        }
        nearest.owner[c] = owner;
        // One and a half steps is slightly more than a diagonal step. If just one group reaches
        // the cell, second is still huge and the cell is not marked.
        if (second - best <= 1.5 * step) {
            nearest.nearBoundary.insert(c);
        }
    }
    return nearest;
}

TEST_F(PartitionGroupRegionTest, GapCellsGoToTheNearestGroupAndNoCellToTwo) {
    const std::vector<uint32_t> keys = {1, 2, 3};
    const std::map<uint32_t, CellSet> shares = Shares(-1.0, keys);
    CellSet gaps = Rectangle(5, 5, 24, 24);
    // Taking the block out of the square leaves 400 - 9 = 391 gap cells.
    for (const Cell& c : groups_[3]) {
        gaps.erase(c);
    }
    const Nearest nearest = NearestGroups(groups_, gaps, 1.0, std::numeric_limits<double>::max());
    size_t decidedByOrder = 0;
    for (const Cell& c : gaps) {
        std::vector<uint32_t> owners;
        for (const auto& [key, share] : shares) {
            if (share.contains(c)) {
                owners.push_back(key);
            }
        }
        // Exactly one owner is required even near a boundary: the order of the waves may change
        // who gets a cell, not whether it is given out or given twice.
        ASSERT_EQ(owners.size(), 1u) << "gap cell " << c.first << ", " << c.second;
        if (nearest.nearBoundary.contains(c)) {
            ++decidedByOrder;
        } else {
            EXPECT_EQ(owners[0], nearest.owner.at(c)) << "gap cell " << c.first << ", " << c.second;
        }
    }
    // Most gap cells lie clear of the shares' boundaries.
    EXPECT_LT(decidedByOrder, gaps.size() / 3);
    for (const auto& [key, cells] : groups_) {
        // std::includes needs both ranges in the same order, which the sets provide.
        EXPECT_TRUE(std::includes(shares.at(key).begin(), shares.at(key).end(), cells.begin(), cells.end()))
            << key;
    }
    // Nothing beyond the filled union of the groups without trim.
    const CellSet frame = Rectangle(0, 0, 29, 29);
    for (const auto& [key, share] : shares) {
        EXPECT_TRUE(std::includes(frame.begin(), frame.end(), share.begin(), share.end())) << key;
    }
}

TEST_F(PartitionGroupRegionTest, TrimmingSharesTheFreeCellsUpToTheTrimDistance) {
    const std::vector<uint32_t> keys = {1, 2, 3};
    const std::map<uint32_t, CellSet> untrimmed = Shares(-1.0, keys);
    // Below one cell, no free cell is added.
    EXPECT_EQ(Shares(0.8 * kCellMeters, keys), untrimmed);

    // Not a whole number of cells, so that no chamfer sum falls on the limit itself.
    const double trimCells = 6.2;
    // Distances and limits for the oracle are in map units, while Shares takes metres.
    const double s = job_.State().CellSize();
    const std::map<uint32_t, CellSet> trimmed = Shares(trimCells * kCellMeters, keys);
    const CellSet frame = Rectangle(0, 0, 29, 29);
    CellSet free;
    // The ring around the frame is ten cells wide, more than the trim of 6.2, so cells that must
    // stay free are checked too. Three straight and two diagonal steps (5.82) are within the
    // limit; two straight and three diagonal (6.23) are not.
    for (const Cell& c : Rectangle(-10, -10, 39, 39)) {
        if (!frame.contains(c)) {
            free.insert(c);
        }
    }
    // The block is shut in by the frame and touches no free cell, so it can't own one here.
    const Nearest nearest = NearestGroups(groups_, free, s, trimCells * s);
    // A cell is pushed once, at the cost of the first wave that reaches it, which can be a diagonal step
    // where an orthogonal one comes later: within a cell and a half of the limit a cell may stay free.
    const Nearest wellInside = NearestGroups(groups_, free, s, (trimCells - 1.5) * s);
    size_t decidedByOrder = 0;
    for (const Cell& c : free) {
        std::vector<uint32_t> owners;
        for (const auto& [key, share] : trimmed) {
            if (share.contains(c)) {
                owners.push_back(key);
            }
        }
        ASSERT_LE(owners.size(), 1u) << "free cell " << c.first << ", " << c.second;
        const auto expected = nearest.owner.find(c);
        // Beyond the limit a cell must be free. A cell near a boundary, or an unclaimed one
        // between 4.7 and 6.2 cells out, is only counted. Any other cell must belong to its
        // nearest group, including a claimed one in that outer band.
        if (expected == nearest.owner.end()) {
            EXPECT_TRUE(owners.empty())
                << "free cell beyond the trim distance " << c.first << ", " << c.second;
        } else if (nearest.nearBoundary.contains(c) || (owners.empty() && !wellInside.owner.contains(c))) {
            ++decidedByOrder;
        } else {
            ASSERT_EQ(owners.size(), 1u) << "free cell " << c.first << ", " << c.second;
            EXPECT_EQ(owners[0], expected->second) << "free cell " << c.first << ", " << c.second;
        }
    }
    EXPECT_LT(decidedByOrder, nearest.owner.size() / 2);
    // Within the frame the trim changes nothing.
    for (const uint32_t key : keys) {
        CellSet inside;
        std::set_intersection(trimmed.at(key).begin(), trimmed.at(key).end(), frame.begin(), frame.end(),
                              std::inserter(inside, inside.begin()));
        EXPECT_EQ(inside, untrimmed.at(key)) << key;
    }
}

TEST_F(PartitionGroupRegionTest, AGroupWithoutNeighboursKeepsItsFilledRegion) {
    // The L's outline only: its fill is the L again.
    CellSet outline;
    for (const Cell& c : groups_[1]) {
        // Only the four orthogonal neighbours count. At the inner corner of the L, cell (4, 4) is
        // therefore dropped although (5, 5) is outside, and the outline passes from (4, 5) to (5,
        // 4) by a diagonal. The fill must not leak through there.
        const bool inner =
            groups_[1].contains({c.first - 1, c.second}) && groups_[1].contains({c.first + 1, c.second}) &&
            groups_[1].contains({c.first, c.second - 1}) && groups_[1].contains({c.first, c.second + 1});
        if (!inner) {
            outline.insert(c);
        }
    }
    // Shares reads groups_, so the outline has to replace the L before the call. Each test has its
    // own fixture, so the others don't see the change.
    groups_[1] = outline;
    EXPECT_EQ(Shares(-1.0, {1}).at(1), Joined(Rectangle(0, 0, 29, 4), Rectangle(0, 5, 4, 29)));
}

}  // namespace
}  // namespace meridane
