/*
 * Checks the raster steps behind detailed service-area polygons, and the polygons themselves,
 * against independent answers: a Dijkstra search over cells, a brute-force marking of cells and
 * GEOS geometry. A GridJob turns a generated street grid into a network dataset, a loaded index
 * state and traversal records. The low-level tests set the state's window, size two bitsets to it
 * and call the builder's marking or front growth on them; the others go through BuildDetailed and
 * compare the polygons with the pieces that were reached. The index state is shared and mutable:
 * it holds the window and the barriers, so bitsets must be sized after the window is set, and a
 * test that adds barriers takes a fresh grid for each case.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <geos_c.h>
#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/model/GridGenerator.h"
#include "host/network/NetworkHandle.h"
#include "platform/hxcore/string.h"
#include "platform/vertexa.h"

#include "servicearea/polygons/ServiceAreaPolygonBuilder.h"
#include "tests/servicearea/polygons/GeosPolygons.h"
#include "tests/servicearea/polygons/IndexNetwork.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/MultiSourceDijkstra.h"
#include "tests/support/ReachedPieces.h"
#include "tests/support/SharedData.h"

namespace meridane {
namespace {

using testing::Geos;
using ZANT::Vertexa::Envelope;
using ZANT::Vertexa::Point;

// One block of 100 m at 500 m a minute costs 0.2 minutes and spans 20 cells of 5 m. The break
// values and reach limits of the grid tests are in these minutes: 1.0 is 500 m of street, or five
// blocks.
constexpr double kSpacing = 100.0;
constexpr double kMetersPerMinute = 500.0;
constexpr double kCellMeters = 5.0;
// The key given to the one start of a grid search. A per-facility build must hand it back as the
// key of its parts.
constexpr uint32_t kFacility = 3;

// The builder with its detailed routines opened to the tests.
class Builder : public ServiceAreaPolygonBuilder {
public:
    using ServiceAreaPolygonBuilder::DetailedExtent;
    using ServiceAreaPolygonBuilder::MarkEdgeCells;
    using ServiceAreaPolygonBuilder::PolygonFromCellFronts;
    using ServiceAreaPolygonBuilder::ServiceAreaPolygonBuilder;
};

// A projected Manhattan street grid in a memory workspace, its index sampled on the fly at 5 m, and the
// pieces a search from one junction reaches, made from the oracle's junction costs.
class GridJob {
public:
    // The steps depend on each other: the network is generated first, then wrapped as a dataset in
    // a workspace, then loaded into the index state, and the sampling level is chosen last, on the
    // loaded state. The oracle's graph is built from the same network, so its costs and the index
    // describe the same edges.
    explicit GridJob(int32_t side) : side_(side) {
        host::GridOptions options = host::GridOptions::Manhattan();
        options.metersPerMinute = kMetersPerMinute;
        host::NetworkResult built = host::GenerateGrid({side, side, kSpacing, 1}, options);
        // EXPECT is used here and below because the fatal ASSERT forms return from the function,
        // which GoogleTest does not allow in a constructor.
        EXPECT_TRUE(built.ok()) << built.error.message;
        network_ = built.network;
        ComPtr<IWorkspaceFactory> factory;
        EXPECT_EQ(host::testing::CreateObject(CLSID_MemoryWorkspaceFactoryA, &factory), S_OK);
        ComPtr<IWorkspace> workspace;
        EXPECT_EQ(factory->Create(HxCore::BString(u"Grid"), workspace.GetAddressOf()), S_OK);
        EXPECT_EQ(host::CreateNetworkDataset(network_, workspace.Get(), u"Grid", dataset_.GetAddressOf()),
                  S_OK);
        VARIANT_BOOL found = VARIANT_FALSE;
        EXPECT_EQ(state_.Load(dataset_.Get(), &found), S_OK);
        state_.SelectSamplingLevel(kCellMeters);
        host::oracle::OracleOptions oracle;
        oracle.costAttribute = "Minutes";
        graph_ = std::make_unique<host::oracle::NodeGraph>(*network_, oracle);
    }

    // Junction ids start at 1 and run row by row. On a grid of side 11, Junction(5, 5) is 5 * 11 +
    // 5 + 1 = 61, the junction at (500, 500).
    int32_t Junction(int32_t row, int32_t column) const { return row * side_ + column + 1; }

    Point At(int32_t junction) const {
        const host::Junction& j = network_->JunctionAt(junction);
        return Point(j.x, j.y);
    }

    // Solves from a single start of cost 0 and turns the junction costs into traversal records.
    // maxCost is in minutes, so 1.3 stands for 650 m of street, six and a half blocks. Barriers
    // added to the index state play no part here, since the search runs on the network alone.
    TraversalRecords Reach(int32_t junction, double maxCost) const {
        const host::oracle::MultiSourceResult costs =
            host::oracle::SolveMultiSource(*graph_, {{junction, 0.0}});
        return host::oracle::ReachedPieces(*network_, *graph_, costs, {kFacility}, maxCost);
    }

    const host::NetworkModel& Network() const { return *network_; }

    // Handed out for change: callers set its window and add barriers to it, and a Builder made on
    // its address works on the same object. The GridJob must therefore outlive the builder.
    ServiceAreaIndexState& State() { return state_; }

    INetworkDataset* Dataset() const { return dataset_.Get(); }

private:
    int32_t side_;
    std::shared_ptr<const host::NetworkModel> network_;
    ComPtr<INetworkDataset> dataset_;
    ServiceAreaIndexState state_;
    // Held by pointer because the graph is constructed from the network, which does not exist
    // until the constructor's body has generated it.
    std::unique_ptr<host::oracle::NodeGraph> graph_;
};

// Prepares an empty bitset for local cell ids, which are row * columns + column within the current
// window. Call it after the window is set; a bitset sized for one window gives wrong cells when
// read with the columns of another. Windows with at least kSparseThreshold cells use the sparse
// form.
void SizeToWindow(HybridBitSet& bits, const ServiceAreaIndexState& state) {
    const CellWindow& window = state.Window();
    bits.set_sparse(static_cast<int64_t>(window.cellCount) >= HybridBitSet::kSparseThreshold);
    bits.reset(static_cast<int64_t>(window.cellCount));
    bits.set_row_width(static_cast<int64_t>(window.columns));
}

// The local ids of the state's barrier cells inside its inner window.
std::unordered_set<uint64_t> BlockedCells(const ServiceAreaIndexState& state) {
    const CellWindow& w = state.Window();
    std::unordered_set<uint64_t> blocked;
    // Barrier cells come as packed column and row numbers of the whole raster, while the tests
    // compare local ids, so each one is converted.
    for (const uint64_t cell : state.BarrierCells()) {
        const uint32_t c = CellColumn(cell);
        const uint32_t r = CellRow(cell);
        // The inner window is half open: its first column and row belong to it, its last ones do
        // not. The test has to come before the subtraction below, because the numbers are unsigned
        // and a cell left of or below the window would wrap round to a huge id.
        if (c >= w.innerFirstColumn && c < w.innerLastColumn && r >= w.innerFirstRow && r < w.innerLastRow) {
            // With firstRow 10, firstColumn 5 and 100 columns, the cell at column 7, row 12 gets
            // the local id 2 * 100 + 2 = 202.
            blocked.insert(uint64_t{r - w.firstRow} * w.columns + (c - w.firstColumn));
        }
    }
    return blocked;
}

// Shortest chamfer distances from the seeds over the 8-neighbour graph of a box of window cells (barrier
// cells taken out), with the given straight and diagonal steps.
class ChamferOracle {
public:
    using Graph = boost::adjacency_list<boost::vecS,
                                        boost::vecS,
                                        boost::directedS,
                                        boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;

    // The box limits are inclusive on all four sides, in local columns and rows. columns is the
    // width of the whole window, not of the box: it serves to convert local ids, while graph nodes
    // are numbered within the box.
    ChamferOracle(int64_t columns, int64_t c0, int64_t c1, int64_t r0, int64_t r1)
        : columns_(columns),
          c0_(c0),
          c1_(c1),
          r0_(r0),
          r1_(r1) {}

    int64_t Width() const { return c1_ - c0_ + 1; }

    bool Inside(int64_t column, int64_t row) const {
        return column >= c0_ && column <= c1_ && row >= r0_ && row <= r1_;
    }

    // Numbers the cells of the box from 0. For a box with c0 = 10, c1 = 14 and r0 = 20 the width
    // is 5, and the cell (12, 21) is node 1 * 5 + 2 = 7. The cell must be inside the box, or the
    // number belongs to another cell or to none.
    size_t Node(int64_t column, int64_t row) const {
        return static_cast<size_t>((row - r0_) * Width() + (column - c0_));
    }

    // Builds the graph anew for each call and returns one distance per box node, with the extra
    // source node last. The seeds must lie in the box and off the barrier. A cell that no path
    // reaches keeps the largest double, which is Boost's default for infinity, so it fails a
    // comparison with any reach.
    std::vector<double> Distances(const std::vector<uint64_t>& seeds,
                                  const std::unordered_set<uint64_t>& blocked,
                                  double straight,
                                  double diagonal) const {
        // One node more than there are cells. The additional node is linked to each seed at cost
        // 0, which turns a search from many seeds into an ordinary search from one source.
        const size_t count = static_cast<size_t>(Width() * (r1_ - r0_ + 1));
        const size_t source = count;
        Graph g(count + 1);
        for (int64_t r = r0_; r <= r1_; ++r) {
            for (int64_t c = c0_; c <= c1_; ++c) {
                // A barrier cell keeps its node but gets no edges in or out, so the numbering
                // stays regular and the cell can never be reached.
                if (blocked.contains(Local(c, r))) {
                    continue;
                }
                for (int dr = -1; dr <= 1; ++dr) {
                    for (int dc = -1; dc <= 1; ++dc) {
                        // Inside is tested first because outside the box Node would give the
                        // number of some other cell. A diagonal step needs just its two end cells
                        // to be free; barrier cells beside it do not stop it.
                        if ((dr == 0 && dc == 0) || !Inside(c + dc, r + dr) ||
                            blocked.contains(Local(c + dc, r + dr))) {
                            continue;
                        }
                        boost::add_edge(Node(c, r), Node(c + dc, r + dr),
                                        dr == 0 || dc == 0 ? straight : diagonal, g);
                    }
                }
            }
        }
        // Splits a local id back into column and row: with 100 columns, 202 is column 2, row 2.
        for (const uint64_t seed : seeds) {
            boost::add_edge(
                source, Node(static_cast<int64_t>(seed) % columns_, static_cast<int64_t>(seed) / columns_),
                0.0, g);
        }
        // The vertices are stored as vecS, so their descriptors are plain indices and the vector's
        // raw pointer can serve as the distance map.
        std::vector<double> distance(count + 1);
        boost::dijkstra_shortest_paths(g, source, boost::distance_map(distance.data()));
        return distance;
    }

    uint64_t Local(int64_t column, int64_t row) const {
        return static_cast<uint64_t>(row * columns_ + column);
    }

private:
    int64_t columns_;
    int64_t c0_;
    int64_t c1_;
    int64_t r0_;
    int64_t r1_;
};

// Every cell within the trim reach goes to the front that reaches it first: the reached front (steps
// 0.99999 and 1.4142) or the second (1.0 and 1.41421), by Dijkstra from each seed set, barrier cells taken
// by neither. Each front also takes its first ring whatever the reach.
TEST(ServiceAreaPolygonBuilderDetailed, FrontsGiveEveryCellToTheNearerFront) {
    // trimCells is the count that Builder::TrimCells must derive from trimMeters at 5 m cells, for
    // example 35 / 5 = 7. It also sets the reach for the oracle.
    struct Case {
        const char* name;
        double trimMeters;
        uint32_t trimCells;
        bool barrier;
    };

    const Case cases[] = {
        {"trimming off", 0.0, 0, false},   {"one cell", 5.0, 1, false},
        {"two cells", 10.0, 2, false},     {"seven cells across a barrier", 35.0, 7, true},
        {"twelve cells", 60.0, 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh grid for each case, since a barrier added to the state would still be there in
        // the next one.
        GridJob job(11);
        ServiceAreaIndexState& state = job.State();
        if (c.barrier) {
            // The barrier slants across the middle of the window: halfway up, at y = 500, it is at
            // x = 452.5 + 87.5 / 2 = 496.25. The seeds are scattered around that middle, so fronts
            // meet it and have to go round.
            ASSERT_EQ(state.AddPolylineBarrier(testing::PolylineOf({{452.5, 380.0}, {540.0, 620.0}}).Get()),
                      S_OK);
        }
        Builder builder(&state, {}, c.trimMeters, 0.0);
        ASSERT_EQ(builder.TrimCells(), c.trimCells);
        uint64_t count = 0;
        uint64_t columns = 0;
        state.SetWindowFromEnvelope(Envelope(400.0, 400.0, 600.0, 600.0), c.trimCells, &count, &columns);
        HybridBitSet reached;
        HybridBitSet second;
        SizeToWindow(reached, state);
        SizeToWindow(second, state);
        const auto cw = static_cast<int64_t>(columns);

        // Seeds: short runs of cells scattered over a box in the window's middle, each run in one set.
        const std::unordered_set<uint64_t> blocked = BlockedCells(state);
        // Number of rows, halved. The window reports its cell count and its columns, and the rows
        // follow by division.
        const int64_t mid = static_cast<int64_t>(count / columns) / 2;
        const int64_t c0 = cw / 2 - 20;
        const int64_t r0 = mid - 20;
        // A fixed seed keeps the layout of the runs the same from one execution to the next with a
        // given standard library, so a failing cell can be found again.
        std::mt19937 random(17);
        std::uniform_int_distribution<int64_t> at(0, 40);
        std::vector<uint64_t> reachedSeeds;
        std::vector<uint64_t> secondSeeds;
        // 24 runs of up to four cells, even ones for the reached front and odd ones for the
        // second. Each third run is vertical, which gives each front four vertical and eight
        // horizontal runs.
        for (int k = 0; k < 24; ++k) {
            const int64_t column = c0 + at(random);
            const int64_t row = r0 + at(random);
            const bool horizontal = (k % 3) != 0;
            for (int i = 0; i < 4; ++i) {
                const uint64_t cell =
                    static_cast<uint64_t>((row + (horizontal ? 0 : i)) * cw + column + (horizontal ? i : 0));
                // Barrier cells and cells already taken are dropped. This keeps the two seed sets
                // disjoint, so no cell starts in both fronts, and satisfies the oracle's need for
                // seeds off the barrier.
                if (blocked.contains(cell) || reached.test(static_cast<int64_t>(cell)) ||
                    second.test(static_cast<int64_t>(cell))) {
                    continue;
                }
                ((k % 2) == 0 ? reachedSeeds : secondSeeds).push_back(cell);
                ((k % 2) == 0 ? reached : second).set(static_cast<int64_t>(cell));
            }
        }
        // Guards the barrier case: had the barrier missed the window, the case would pass without
        // testing a barrier at all.
        ASSERT_EQ(blocked.empty(), !c.barrier);
        // Grows both bitsets in place. Afterwards they no longer show where the fronts began,
        // which is why the seeds are also kept in vectors for the oracle.
        builder.PolygonFromCellFronts(reached, second);
        EXPECT_GT(reached.count(), static_cast<int64_t>(reachedSeeds.size()));
        EXPECT_GT(second.count(), static_cast<int64_t>(secondSeeds.size()));

        // The compared box extends past the seeds by three cells more than the trim, so cells that
        // must stay unset are checked as well. A path that leaves the box has already cost more
        // than the reach, so limiting the oracle to the box changes no distance that matters.
        const int64_t margin = c.trimCells + 3;
        const ChamferOracle oracle(cw, c0 - margin, c0 + 44 + margin, r0 - margin, r0 + 44 + margin);
        // The slightly shorter steps of the reached front decide even races in its favour: three
        // straight steps cost 2.99997 from a reached seed and 3.0 from a second one.
        const std::vector<double> toReached = oracle.Distances(reachedSeeds, blocked, 0.99999, 1.4142);
        const std::vector<double> toSecond = oracle.Distances(secondSeeds, blocked, 1.0, 1.41421);
        // The small addition keeps a cell exactly at the limit from being lost to rounding in the
        // summed steps. With a trim of 12, twelve straight steps of 0.99999 come to 11.99988 and
        // are in, thirteen are out.
        const double reach = static_cast<double>(c.trimCells) + 1e-9;
        // A front reaches its first ring and every cell within the trim reach.
        const auto reaches = [&](double distance, double diagonal) {
            // The second condition is the first ring. With a trim of one cell, a diagonal
            // neighbour at 1.4142 lies beyond the reach of 1 but is still taken; with trimming off
            // the ring is all that a front gains.
            return distance <= reach || distance <= diagonal + 1e-9;
        };
        int nearTies = 0;
        int checked = 0;
        for (int64_t row = r0 - margin; row <= r0 + 44 + margin; ++row) {
            for (int64_t column = c0 - margin; column <= c0 + 44 + margin; ++column) {
                const uint64_t cell = oracle.Local(column, row);
                const size_t node = oracle.Node(column, row);
                const double dr = toReached[node];
                const double dq = toSecond[node];
                char expected = '-';
                // Reach is decided for each front by itself before the distances are compared. A
                // cell in reach of one front goes to that front, and with both in reach the
                // shorter distance wins, with exact equality going to the reached front.
                const bool byReached = reaches(dr, 1.4142);
                const bool bySecond = reaches(dq, 1.41421);
                if (blocked.contains(cell)) {
                    expected = '-';
                } else if (byReached && (!bySecond || dr <= dq)) {
                    expected = 'R';
                } else if (bySecond) {
                    expected = 'Q';
                }
                const char actual = reached.test(static_cast<int64_t>(cell))  ? 'R'
                                    : second.test(static_cast<int64_t>(cell)) ? 'Q'
                                                                              : '-';
                ++checked;
                if (actual == expected) {
                    continue;
                }
                // Fronts a hair apart meet where the order of the layers puts them.
                if (byReached && bySecond && std::fabs(dr - dq) < 0.05) {
                    ++nearTies;
                    continue;
                }
                ADD_FAILURE() << "cell (" << column << ", " << row << "): " << actual << " for " << expected
                              << ", distances " << dr << " and " << dq;
            }
        }
        // Near-ties must stay under one percent, so that the allowance cannot hide a front that is
        // wrong on a broad scale. With trimming off the box is 44 + 2 * 3 + 1 = 51 cells wide,
        // 2601 cells in all, and fewer than 26 may differ.
        EXPECT_LT(nearTies, checked / 100) << nearTies << " near-ties of " << checked << " cells";
    }
}

// The envelope of the whole grid.
Envelope GridExtent(const host::NetworkModel& network) {
    // Starts from an empty envelope and grows it junction by junction; junction ids run from 1 to
    // JunctionCount inclusive.
    Envelope extent;
    for (int32_t j = 1; j <= network.JunctionCount(); ++j) {
        extent.merge(Point(network.JunctionAt(j).x, network.JunctionAt(j).y));
    }
    return extent;
}

// A zigzag that blocks the cells around the junction at (500, 500).
const testing::Polyline kBlockAroundCenter = {{488, 488}, {512, 488}, {512, 493}, {488, 493},
                                              {488, 498}, {512, 498}, {512, 503}, {488, 503},
                                              {488, 508}, {512, 508}, {512, 512}, {488, 512}};

// Reached cells are the pieces' cells up to the first barrier cell, excluded sources add no cell and no
// cost, and the unreached cells are the indexed cells in the coarse neighbourhood of a reached cell (only
// its own coarse column in the grid's first and last columns) that no piece reached: all against a brute
// force of those rules over every edge of the grid.
TEST(ServiceAreaPolygonBuilderDetailed, MarkEdgeCellsAgainstABruteForceOfItsRules) {
    // The flags choose what is tested besides trimming: barrier puts the zigzag around the start,
    // and excludeGrid leaves the builder with no record that it may use.
    struct Case {
        const char* name;
        double trimMeters;
        bool barrier;
        bool excludeGrid;
    };

    const Case cases[] = {
        {"trimming off", 0.0, false, false},
        {"trimmed", 25.0, false, false},
        {"a barrier around the start", 15.0, true, false},
        {"the grid's source excluded", 25.0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridJob job(11);
        ServiceAreaIndexState& state = job.State();
        if (c.barrier) {
            ASSERT_EQ(state.AddPolylineBarrier(testing::PolylineOf(kBlockAroundCenter).Get()), S_OK);
        }
        // The start is the centre of a grid 1000 m wide. At 1.3 minutes the search covers 650 m of
        // street, while a corner is 1000 m away, so reached and unreached streets lie side by
        // side.
        TraversalRecords records = job.Reach(job.Junction(5, 5), 1.3);
        ASSERT_FALSE(records.empty());
        const uint32_t gridSource = records.front().sourceId;
        // The expected largest cost is taken before the excluded record is added, so its cost of
        // 50.0 would show up at once if the builder counted it.
        double largestKept = -1.0;
        for (const ServiceAreaTraversalRecord& r : records) {
            largestKept = std::max(largestKept, r.toCost);
        }
        // A piece of a source the job excludes, costlier than every other and elsewhere on the grid.
        ServiceAreaTraversalRecord other = job.Reach(job.Junction(0, 0), 0.2).front();
        other.sourceId = 99;
        other.toCost = 50.0;
        records.push_back(other);
        // Source 99 is excluded in each case. Adding the grid's own source excludes the remaining
        // records too, and the marking must then report -1.0 and no cells.
        std::vector<int32_t> excluded = {99};
        if (c.excludeGrid) {
            excluded.push_back(static_cast<int32_t>(gridSource));
        }

        Builder builder(&state, excluded, c.trimMeters, 0.0);
        // The extent is computed from all records and handed on twice, to the window and to
        // MarkEdgeCells. The coarse grid further down is measured from the same extent, so the
        // three must agree.
        const Envelope extent = builder.DetailedExtent(records);
        uint64_t count = 0;
        uint64_t columns = 0;
        state.SetWindowFromEnvelope(extent, builder.TrimCells(), &count, &columns);
        // Loaded over the whole grid and not just the extent, because the brute force below asks
        // for the cells of each edge.
        state.LoadCacheForArea(HostEnvelope(GridExtent(job.Network())).Get(), true);
        HybridBitSet reached;
        HybridBitSet unreached;
        SizeToWindow(reached, state);
        SizeToWindow(unreached, state);
        // Starts at a value that is not an expected result, so a call that failed to write it
        // would be noticed.
        double largest = 0.0;
        builder.MarkEdgeCells(records, extent, builder.TrimDistance(), reached, unreached, largest);

        // Reached cells.
        const std::unordered_set<uint64_t> blocked = BlockedCells(state);
        ASSERT_EQ(blocked.empty(), !c.barrier);
        std::set<uint64_t> expectedReached;
        // Counts pieces whose very first cell is a barrier cell and which therefore mark nothing.
        int cutAtTheStart = 0;
        IndexVector<uint64_t> cells;
        for (const ServiceAreaTraversalRecord& r : records) {
            if (r.sourceId == 99 || c.excludeGrid) {
                continue;
            }
            state.GetPartialSourceCells(r.sourceId, r.sourceOID, r.fromPosition, r.toPosition,
                                        Point(r.fromX, r.fromY), Point(r.toX, r.toY), cells);
            // The scan for the first barrier cell has to follow the direction of travel, so the
            // cells of a piece travelled against its edge are turned round first. Without barriers
            // all cells are kept and their order makes no difference.
            if (!blocked.empty() && r.fromPosition > r.toPosition) {
                std::reverse(cells.begin(), cells.end());
            }
            size_t end = 0;
            // Stops at the first barrier cell, not merely skipping it. If the cells are 7, 8 and 9
            // and cell 8 is blocked, end is 1: only 7 is marked, and 9 is lost although it is
            // free.
            while (end < cells.size() && !blocked.contains(cells[end])) {
                ++end;
            }
            cutAtTheStart += end == 0 && !cells.empty() ? 1 : 0;
            expectedReached.insert(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(end));
        }
        if (c.barrier) {
            // The zigzag lies over the start, so at least one piece must begin on the barrier;
            // otherwise the rule for such pieces would go untested.
            EXPECT_GT(cutAtTheStart, 0);
        }
        std::set<uint64_t> actualReached;
        // Walks the set bits in ascending order: -1 starts before the first bit, and a negative
        // result ends the walk.
        for (int64_t id = reached.next_set(-1); id >= 0; id = reached.next_set(id)) {
            actualReached.insert(static_cast<uint64_t>(id));
        }
        EXPECT_EQ(actualReached, expectedReached);
        // Excluded records must not count towards the cost. With all of them excluded the result
        // is -1.0, the same as for no records.
        EXPECT_EQ(largest, c.excludeGrid ? -1.0 : largestKept);

        // Unreached cells: coarse cells of side 2d, d the trim distance or, with trimming off, the index's
        // coarsest cell (25 m).
        const double d = c.trimMeters > 0.0 ? builder.TrimDistance() : 25.0;
        EXPECT_EQ(builder.LargestIndexValue(), 25.0);
        const CellWindow& w = state.Window();
        // Coarse columns and rows are rounded up so that a partly filled last one counts. An
        // extent 620 m wide with d = 25 gives 620 / 50 = 12.4, hence 13 columns.
        const auto kc = static_cast<int64_t>(std::ceil(extent.width() / (2.0 * d)));
        const auto kr = static_cast<int64_t>(std::ceil(extent.height() / (2.0 * d)));

        // A coarse position that may lie outside the grid; inside says whether it is valid, and
        // outside positions neither mark nor get marked.
        struct Coarse {
            int64_t column;
            int64_t row;
            bool inside;
        };

        const auto coarseOf = [&](uint64_t local) {
            // A cell is located by the point one cell size past its own offset, in both
            // directions: local column 0 stands at originX + 5 m. Using another point of the cell
            // would move cells at the seams into a different coarse cell.
            const double x = w.originX + static_cast<double>(local % w.columns + 1) * kCellMeters;
            const double y = w.originY + static_cast<double>(local / w.columns + 1) * kCellMeters;
            // floor and not a plain cast, because a point before the extent must give a negative
            // column. At 3 m to the left and 2d = 50, floor gives -1, which is outside, where a
            // cast would give 0.
            const auto column = static_cast<int64_t>(std::floor((x - extent.xmin) / (2.0 * d)));
            const auto row = static_cast<int64_t>(std::floor((y - extent.ymin) / (2.0 * d)));
            return Coarse{column, row, column >= 0 && column < kc && row >= 0 && row < kr};
        };
        std::vector<Coarse> reachedCoarse;
        for (const uint64_t cell : expectedReached) {
            reachedCoarse.push_back(coarseOf(cell));
        }
        const int64_t t = builder.TrimCells();
        std::set<uint64_t> expectedUnreached;
        CellList chain;
        // With the grid's source excluded the loop does not run, so the expected set stays empty:
        // without a reached cell there is no neighbourhood to mark.
        for (int32_t eid = 1; eid <= job.Network().EdgeCount() && !c.excludeGrid; ++eid) {
            const host::Edge& edge = job.Network().EdgeAt(eid);
            state.GetSourceCells(static_cast<uint32_t>(edge.sourceId), static_cast<uint32_t>(edge.featureOid),
                                 chain, false);
            for (const uint64_t packed : chain) {
                const int64_t column = CellColumn(packed);
                const int64_t row = CellRow(packed);
                // Indexed cells within t cells of the inner window's border are not marked. For
                // inner columns 10 up to but not including 50 and t = 5, columns 15 to 44 remain.
                // The signed 64-bit values keep these sums and comparisons from wrapping.
                if (column < w.innerFirstColumn + t || column + t >= w.innerLastColumn ||
                    row < w.innerFirstRow + t || row + t >= w.innerLastRow) {
                    continue;
                }
                const auto local = static_cast<uint64_t>(
                    (row - w.firstRow) * static_cast<int64_t>(w.columns) + (column - w.firstColumn));
                const Coarse u = coarseOf(local);
                if (expectedReached.contains(local) || !u.inside) {
                    continue;
                }
                for (const Coarse& r : reachedCoarse) {
                    // It is the column of the reached cell that narrows the neighbourhood, not
                    // that of the candidate. With 13 coarse columns a reached cell in column 0
                    // marks column 0 alone, one in column 5 marks 4 to 6, and a candidate in
                    // column 0 can still be marked from column 1. Rows have no such exception.
                    const bool edgeColumn = r.column == 0 || r.column == kc - 1;
                    if (r.inside && std::abs(u.row - r.row) <= 1 &&
                        (u.column == r.column || (!edgeColumn && std::abs(u.column - r.column) <= 1))) {
                        expectedUnreached.insert(local);
                        break;
                    }
                }
            }
        }
        std::set<uint64_t> actualUnreached;
        for (int64_t id = unreached.next_set(-1); id >= 0; id = unreached.next_set(id)) {
            actualUnreached.insert(static_cast<uint64_t>(id));
        }
        EXPECT_EQ(actualUnreached, expectedUnreached);
        // Both sets must be non-empty except in the excluded case, so an agreement of two empty
        // sets cannot pass for success.
        EXPECT_EQ(expectedUnreached.empty(), c.excludeGrid);
        EXPECT_EQ(expectedReached.empty(), c.excludeGrid);
    }
}

// Without records nothing is marked, the largest toCost is -1.0 and the reached cells stay as given.
TEST(ServiceAreaPolygonBuilderDetailed, MarkEdgeCellsWithoutRecordsChangesNothing) {
    GridJob job(5);
    Builder builder(&job.State(), {}, 0.0, 0.0);
    const Envelope extent(100.0, 100.0, 300.0, 300.0);
    uint64_t count = 0;
    uint64_t columns = 0;
    job.State().SetWindowFromEnvelope(extent, 0, &count, &columns);
    job.State().LoadCacheForArea(HostEnvelope(extent).Get(), true);
    HybridBitSet reached;
    HybridBitSet unreached;
    SizeToWindow(reached, job.State());
    SizeToWindow(unreached, job.State());
    // One bit is set beforehand to show that the marking adds to the reached cells and does not
    // clear them.
    reached.set(static_cast<int64_t>(count / 2));
    // An arbitrary start value, which has to be replaced by -1.0 even though there is no record to
    // look at.
    double largest = 7.0;
    builder.MarkEdgeCells({}, extent, 0.0, reached, unreached, largest);
    EXPECT_EQ(largest, -1.0);
    EXPECT_EQ(reached.count(), 1);
    EXPECT_EQ(unreached.count(), 0);
}

// The entry must not be null, and a break that reached nothing does have a null entry, so tests
// that expect a polygon check for that first. An index past the end throws from at().
const ZANT::Vertexa::Polygon& PolygonAt(const ServiceAreaPolygonParts& parts, size_t i) {
    return *static_cast<const ZANT::Vertexa::Polygon*>(parts.polygons.at(i));
}

// Builds detailed polygons per facility or merged over a copy of the records.
ServiceAreaPolygonParts BuildDetailed(ServiceAreaIndexState& state,
                                      TraversalRecords records,
                                      const std::vector<double>& breaks,
                                      bool merged,
                                      bool split,
                                      double trimMeters,
                                      std::vector<int32_t> excluded = {}) {
    // The records arrive by value, so whatever the builder does to them stays here and the caller
    // can use the same records for the next case. The builder is new for each call, but the state
    // it points to is the caller's and keeps its barriers.
    Builder builder(&state, std::move(excluded), trimMeters, 0.0);
    ServiceAreaPolygonParts parts;
    parts.breakValues = breaks;
    if (!merged) {
        builder.BuildPerFacility(records, split, true, parts);
        return parts;
    }
    // A merged build works on a map of parts and not on one object. The single entry goes in under
    // the key -1 and is moved out again before the map is destroyed.
    ServiceAreaPolygonPartsMap map;
    map.emplace(-1, std::move(parts));
    builder.BuildMergedRanges(records, split, true, map);
    return std::move(map.begin()->second);
}

// Line pieces as one GEOS multi-line.
Geos::Ref LinesOf(const Geos& geos, const std::vector<std::pair<Point, Point>>& pieces) {
    std::vector<GEOSGeometry*> lines;
    for (const auto& [a, b] : pieces) {
        // GEOS takes over what it builds from: the line string owns the sequence, and the
        // collection below owns the line strings. Neither may be destroyed here.
        GEOSCoordSequence* s = GEOSCoordSeq_create_r(geos.get(), 2, 2);
        GEOSCoordSeq_setXY_r(geos.get(), s, 0, a.x, a.y);
        GEOSCoordSeq_setXY_r(geos.get(), s, 1, b.x, b.y);
        lines.push_back(GEOSGeom_createLineString_r(geos.get(), s));
    }
    // The collection takes the geometries but not the array, which remains the vector's. The
    // result goes to geos.own, which returns the Ref that the callers hold.
    return geos.own(GEOSGeom_createCollection_r(geos.get(), GEOS_MULTILINESTRING, lines.data(),
                                                static_cast<unsigned>(lines.size())));
}

// The pieces that end within the break, after cutting at the breaks.
Geos::Ref ReachedLines(const Geos& geos,
                       TraversalRecords records,
                       const std::vector<double>& breaks,
                       double b) {
    // Cutting first makes the cost test below exact. A piece from 0.9 to 1.1 becomes 0.9 to 1.0
    // and 1.0 to 1.1, so for the break 1.0 its first half counts; uncut, the whole piece would be
    // left out. The cut changes this function's own copy.
    ServiceAreaPolygonBuilder::CutRecordsAtBreaks(records, breaks);
    std::vector<std::pair<Point, Point>> pieces;
    for (const ServiceAreaTraversalRecord& r : records) {
        if (r.toCost <= b) {
            pieces.emplace_back(Point(r.fromX, r.fromY), Point(r.toX, r.toY));
        }
    }
    return LinesOf(geos, pieces);
}

// Draws each edge as a straight line between its end junctions, reached or not.
// ExpectFollowsThePieces subtracts the surroundings of the reached lines from it to find the
// streets that a polygon must keep off.
Geos::Ref AllEdges(const Geos& geos, const host::NetworkModel& network) {
    std::vector<std::pair<Point, Point>> pieces;
    for (int32_t eid = 1; eid <= network.EdgeCount(); ++eid) {
        const host::Edge& e = network.EdgeAt(eid);
        const host::Junction& a = network.JunctionAt(e.fromJunction);
        const host::Junction& b = network.JunctionAt(e.toJunction);
        pieces.emplace_back(Point(a.x, a.y), Point(b.x, b.y));
    }
    return LinesOf(geos, pieces);
}

// Meant for line results, where it is the total length of the parts; for an area GEOS would give
// the perimeter.
double LengthOf(const Geos& geos, const GEOSGeometry* g) {
    double length = -1.0;
    GEOSLength_r(geos.get(), g, &length);
    return length;
}

// Ring thinning moves a boundary by up to 1.333 cells, so checks against the raster allow that much.
constexpr double kThinningCells = 1.5;
// 7.5 m at 5 m cells.
constexpr double kThinning = kThinningCells * kCellMeters;

// How far a detailed polygon may reach from the pieces: the trim reach (at least the first ring) plus a
// cell's diagonal and the thinning.
double TrimReach(double trim, double cell) {
    // For a trim of 25 m and 5 m cells this is 25 + 7.07 + 7.5 = 39.57 m. With trimming off, given
    // as 0 or -1.0, the first ring takes the place of the trim and the result is 7.07 + 7.07 + 7.5
    // = 21.64 m.
    return std::max(trim, std::sqrt(2.0) * cell) + std::sqrt(2.0) * cell + kThinningCells * cell;
}

// The polygon is valid, covers the reached lines, keeps off the edges farther than a cell from them and
// has no vertex farther than reach from them.
void ExpectFollowsThePieces(const Geos& geos,
                            const ZANT::Vertexa::Polygon& vertices,
                            const GEOSGeometry* lines,
                            const GEOSGeometry* everyEdge,
                            double cell,
                            double reach) {
    Geos::Ref polygon = geos.PolygonOf(vertices);
    EXPECT_EQ(GEOSisValid_r(geos.get(), polygon.get()), 1);
    // The polygon is widened by the thinning allowance before the reached lines are subtracted, so
    // a boundary that thinning pulled slightly inside a line is accepted. What is left of the
    // lines must have practically no length.
    Geos::Ref grown = geos.own(GEOSBuffer_r(geos.get(), polygon.get(), kThinningCells * cell, 8));
    Geos::Ref uncovered = geos.own(GEOSDifference_r(geos.get(), lines, grown.get()));
    // The tolerance scales with the cell because the coordinates may be metres or degrees.
    EXPECT_LT(LengthOf(geos, uncovered.get()), 1e-6 * cell);

    // The opposite check: edges farther than a cell from the reached lines must not run through
    // the polygon. Here the polygon is narrowed by the allowance, so that thinning outwards is
    // forgiven too.
    Geos::Ref nearReached = geos.own(GEOSBuffer_r(geos.get(), lines, cell, 8));
    Geos::Ref remote = geos.own(GEOSDifference_r(geos.get(), everyEdge, nearReached.get()));
    Geos::Ref inner = geos.own(GEOSBuffer_r(geos.get(), polygon.get(), -kThinningCells * cell, 8));
    Geos::Ref covered = geos.own(GEOSIntersection_r(geos.get(), remote.get(), inner.get()));
    EXPECT_LT(LengthOf(geos, covered.get()), 1e-6 * cell);

    // Bounds how far the polygon strays, including places where no street runs and the two line
    // checks see nothing.
    double farthest = 0.0;
    for (int32_t k = 0; k < vertices.get_point_count(); ++k) {
        const Point p = vertices.get_point(k);
        Geos::Ref point = geos.own(GEOSGeom_createPointFromXY_r(geos.get(), p.x, p.y));
        double distance = 0.0;
        GEOSDistance_r(geos.get(), point.get(), lines, &distance);
        farthest = std::max(farthest, distance);
    }
    EXPECT_LE(farthest, reach);
}

// Detailed polygons cover the reached pieces, keep off the unreached edges beyond their ends and stay within
// the trim reach of the pieces; split polygons are disjoint and add up to the whole.
TEST(ServiceAreaPolygonBuilderDetailed, DetailedPolygonsFollowTheReachedPieces) {
    // Trimming is switched off by 0.0 in one case and by -1.0 in another, so both values are
    // covered.
    struct Case {
        const char* name;
        bool merged;
        double trimMeters;
    };

    const Case cases[] = {
        {"per facility, trimming off", false, 0.0},
        {"per facility, trimmed", false, 25.0},
        {"merged, trimming off", true, -1.0},
        {"merged, trimmed", true, 25.0},
    };
    // 1.0 and 2.0 minutes are 500 m and 1000 m of street. The grid is 2000 m wide and the search
    // starts at its centre, so the outer break just gets to the middle of each side and leaves the
    // corners unreached.
    const std::vector<double> breaks = {1.0, 2.0};
    GridJob job(21);
    const TraversalRecords records = job.Reach(job.Junction(10, 10), breaks.back());
    Geos geos;
    Geos::Ref everyEdge = AllEdges(geos, job.Network());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServiceAreaPolygonParts whole =
            BuildDetailed(job.State(), records, breaks, c.merged, false, c.trimMeters);
        // A merged build reports the key -1, a per-facility build the key of its facility.
        EXPECT_EQ(whole.key, c.merged ? -1 : static_cast<int32_t>(kFacility));
        EXPECT_EQ(whole.reachedValues, breaks);
        ASSERT_EQ(whole.polygons.size(), breaks.size());
        const double reach = TrimReach(c.trimMeters, kCellMeters);
        for (size_t i = 0; i < breaks.size(); ++i) {
            SCOPED_TRACE(breaks[i]);
            ASSERT_NE(whole.polygons[i], nullptr);
            Geos::Ref lines = ReachedLines(geos, records, breaks, breaks[i]);
            ExpectFollowsThePieces(geos, PolygonAt(whole, i), lines.get(), everyEdge.get(), kCellMeters,
                                   reach);
        }

        const ServiceAreaPolygonParts split =
            BuildDetailed(job.State(), records, breaks, c.merged, true, c.trimMeters);
        ASSERT_EQ(split.polygons.size(), breaks.size());
        // In a split result the first polygon is unchanged and the second is a ring without it.
        // The checks below establish this in three steps: the first equals the unsplit first, the
        // two share no area, and together they equal the unsplit second.
        Geos::Ref first = geos.PolygonOf(PolygonAt(split, 0));
        Geos::Ref ring = geos.PolygonOf(PolygonAt(split, 1));
        EXPECT_EQ(GEOSisValid_r(geos.get(), ring.get()), 1);
        Geos::Ref disc = geos.PolygonOf(PolygonAt(whole, 0));
        EXPECT_EQ(GEOSEquals_r(geos.get(), first.get(), disc.get()), 1);
        Geos::Ref common = geos.own(GEOSIntersection_r(geos.get(), first.get(), ring.get()));
        // Area tolerances of 1e-6 square metres allow for rounding where the two boundaries
        // coincide.
        EXPECT_LT(geos.Area(common.get()), 1e-6);
        Geos::Ref united = geos.own(GEOSUnion_r(geos.get(), first.get(), ring.get()));
        Geos::Ref largest = geos.PolygonOf(PolygonAt(whole, 1));
        Geos::Ref difference = geos.own(GEOSSymDifference_r(geos.get(), united.get(), largest.get()));
        EXPECT_LT(geos.Area(difference.get()), 1e-6);
    }
}

// A polyline barrier stops the fronts and cuts the pieces that cross it; a polygon barrier is cut out of
// every polygon, split or not.
TEST(ServiceAreaPolygonBuilderDetailed, BarriersStopTheFrontsAndAreCutOut) {
    struct Case {
        const char* name;
        bool merged;
        bool split;
    };

    const Case cases[] = {
        {"per facility", false, false},
        {"per facility, split", false, true},
        {"merged, split", true, true},
    };
    const std::vector<double> breaks = {1.0, 2.0};
    Geos geos;
    // The wall stands between the streets at x = 1000 and x = 1100, so it cuts the cross streets
    // from y = 700 to y = 1300 just east of the start at (1000, 1000). The block covers the piece
    // of the street x = 800 between y = 1100 and y = 1200.
    const std::vector<Point> wall = {{1052.5, 700.0}, {1052.5, 1300.0}};
    const std::vector<Point> block = {{780.0, 1100.0}, {780.0, 1200.0}, {830.0, 1200.0}, {830.0, 1100.0}};
    Geos::Ref wallLine = LinesOf(geos, {{wall[0], wall[1]}});
    Geos::Ref blockArea = geos.RegionOf(block);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridJob job(21);
        // The search knows nothing of the barriers, so its records run through the wall and the
        // block. Keeping the polygons off them is left entirely to the builder.
        const TraversalRecords records = job.Reach(job.Junction(10, 10), breaks.back());
        // Built before the barriers are added, from the same records, as the comparison for the
        // first break. The order matters because the barriers remain in the state.
        const ServiceAreaPolygonParts open =
            BuildDetailed(job.State(), records, breaks, c.merged, c.split, 25.0);
        ASSERT_EQ(job.State().AddPolylineBarrier(
                      testing::PolylineOf({{wall[0].x, wall[0].y}, {wall[1].x, wall[1].y}}).Get()),
                  S_OK);
        ASSERT_EQ(
            job.State().AddPolygonBarrier(testing::RectanglePolygon(780.0, 1100.0, 830.0, 1200.0).Get()),
            S_OK);
        const ServiceAreaPolygonParts parts =
            BuildDetailed(job.State(), records, breaks, c.merged, c.split, 25.0);
        ASSERT_EQ(parts.polygons.size(), breaks.size());
        for (size_t i = 0; i < breaks.size(); ++i) {
            SCOPED_TRACE(breaks[i]);
            Geos::Ref before = geos.PolygonOf(PolygonAt(open, i));
            Geos::Ref polygon = geos.PolygonOf(PolygonAt(parts, i));
            EXPECT_EQ(GEOSisValid_r(geos.get(), polygon.get()), 1);
            // Without barriers the first break's polygon covers both; with them every polygon keeps off both.
            if (i == 0) {
                Geos::Ref crossedBefore =
                    geos.own(GEOSIntersection_r(geos.get(), wallLine.get(), before.get()));
                Geos::Ref overBefore =
                    geos.own(GEOSIntersection_r(geos.get(), blockArea.get(), before.get()));
                // Shows that the barriers lie where a polygon would otherwise be: more than 100 m
                // of the 600 m wall and more than 1000 of the block's 5000 square metres are
                // covered without them.
                EXPECT_GT(LengthOf(geos, crossedBefore.get()), 100.0);
                EXPECT_GT(geos.Area(overBefore.get()), 1000.0);
            }
            // The wall merely stops the fronts, and thinning may then move the boundary across it
            // by a little, so it is tested against a polygon narrowed by 7.5 m. The block is cut
            // out as geometry and is tested against the polygon as it is.
            Geos::Ref inner = geos.own(GEOSBuffer_r(geos.get(), polygon.get(), -kThinning, 8));
            Geos::Ref crossed = geos.own(GEOSIntersection_r(geos.get(), wallLine.get(), inner.get()));
            EXPECT_LT(LengthOf(geos, crossed.get()), 1e-6);
            Geos::Ref over = geos.own(GEOSIntersection_r(geos.get(), blockArea.get(), polygon.get()));
            EXPECT_LT(geos.Area(over.get()), 1e-6);
        }
    }
}

// Empty selections: a merged job with every record excluded leaves the parts untouched; a merged break at
// or below the lowest fromCost is kept and gets a null polygon with reached value -1.0, ending the loop;
// per facility such breaks are dropped first.
TEST(ServiceAreaPolygonBuilderDetailed, EmptySelectionsEndTheLoopOrLeaveThePartsAlone) {
    GridJob job(11);
    TraversalRecords records = job.Reach(job.Junction(5, 5), 1.0);
    // Shifts all costs up by half a minute. The search starts at cost 0, so the lowest fromCost
    // becomes 0.5 and the highest toCost at most 1.5, which puts a break of 0.25 below everything.
    for (ServiceAreaTraversalRecord& r : records) {
        r.fromCost += 0.5;
        r.toCost += 0.5;
    }
    const uint32_t source = records.front().sourceId;

    const ServiceAreaPolygonParts untouched =
        BuildDetailed(job.State(), records, {1.0, 1.5}, true, false, 25.0, {static_cast<int32_t>(source)});
    // The breaks are still as given, which shows that the merged build returned without touching
    // the parts and did not add null polygons.
    EXPECT_TRUE(untouched.polygons.empty());
    EXPECT_EQ(untouched.breakValues, (std::vector<double>{1.0, 1.5}));

    const ServiceAreaPolygonParts merged = BuildDetailed(job.State(), records, {0.25, 1.5}, true, true, 25.0);
    EXPECT_EQ(merged.breakValues, (std::vector<double>{0.25, 1.5}));
    // The loop stops at the break 0.25, so 1.5 gets no polygon although it would reach pieces. The
    // reached values and polygons are then shorter than the break values, and code that walks them
    // together must allow for that.
    EXPECT_EQ(merged.reachedValues, std::vector<double>{-1.0});
    ASSERT_EQ(merged.polygons.size(), 1u);
    EXPECT_EQ(merged.polygons[0], nullptr);

    const ServiceAreaPolygonParts perFacility =
        BuildDetailed(job.State(), records, {0.25, 1.5}, false, true, 25.0);
    // Here 0.25 is removed from the break values themselves, so the three lists keep the same
    // length and 1.5 gets its polygon.
    EXPECT_EQ(perFacility.breakValues, std::vector<double>{1.5});
    EXPECT_EQ(perFacility.reachedValues, std::vector<double>{1.5});
    ASSERT_EQ(perFacility.polygons.size(), 1u);
    EXPECT_NE(perFacility.polygons[0], nullptr);
}

// With trimming off the spacing is 0 (or -1.0, or not a number): the coarse grid takes the index's coarsest
// cell instead, marking what a spacing of 25 m marks; a coarse grid too large to number is refused.
TEST(ServiceAreaPolygonBuilderDetailed, MarkEdgeCellsReplacesASpacingThatIsNotPositive) {
    GridJob job(11);
    ServiceAreaIndexState& state = job.State();
    const TraversalRecords records = job.Reach(job.Junction(5, 5), 1.0);
    Builder builder(&state, {}, 0.0, 0.0);
    const Envelope extent = builder.DetailedExtent(records);
    uint64_t count = 0;
    uint64_t columns = 0;
    state.SetWindowFromEnvelope(extent, 0, &count, &columns);
    state.LoadCacheForArea(HostEnvelope(GridExtent(job.Network())).Get(), true);
    // Marks into fresh bitsets on the window set above and returns the unreached ids in ascending
    // order, so two results can be compared as plain vectors.
    const auto mark = [&](double spacing, const Envelope& over) {
        HybridBitSet reached;
        HybridBitSet unreached;
        SizeToWindow(reached, state);
        SizeToWindow(unreached, state);
        double largest = 0.0;
        builder.MarkEdgeCells(records, over, spacing, reached, unreached, largest);
        std::vector<int64_t> ids;
        for (int64_t id = unreached.next_set(-1); id >= 0; id = unreached.next_set(id)) {
            ids.push_back(id);
        }
        return ids;
    };
    const std::vector<int64_t> expected = mark(25.0, extent);
    ASSERT_FALSE(expected.empty());
    // NaN is listed separately because each ordered comparison with it is false: a test for
    // spacing <= 0 would let it through, where a test for not greater than 0 catches it.
    for (const double spacing : {0.0, -1.0, std::nan("")}) {
        SCOPED_TRACE(spacing);
        EXPECT_EQ(mark(spacing, extent), expected);
    }
    // An extent of 2e9 m over coarse cells of 2e-9 m gives 1e18 columns and as many rows. Their
    // product, 1e36, is far beyond 64 bits, so the call must throw before it numbers any cell.
    EXPECT_THROW(mark(1e-9, Envelope(-1e9, -1e9, 1e9, 1e9)), std::length_error);
}

// Stored index tables give the polygons that sampling on the fly gives, per facility and merged.
TEST(ServiceAreaPolygonBuilderDetailed, StoredTablesGiveThePolygonsOfSamplingOnTheFly) {
    const std::vector<double> breaks = {1.0, 2.0};
    GridJob job(21);
    const TraversalRecords records = job.Reach(job.Junction(10, 10), breaks.back());
    ComPtr<IServiceAreaIndex> index = testing::CreateIndex(job.Dataset());
    ASSERT_TRUE(index);
    // The job's own state was loaded before this call and goes on sampling on the fly, while the
    // state loaded below finds the tables just written. The order is what makes the two differ.
    ASSERT_EQ(index->Rebuild(), S_OK);
    ServiceAreaIndexState stored;
    VARIANT_BOOL found = VARIANT_FALSE;
    ASSERT_EQ(stored.Load(job.Dataset(), &found), S_OK);
    // Without this check the second state might sample as well, and the comparison would prove
    // nothing.
    ASSERT_EQ(found, VARIANT_TRUE);
    stored.SelectSamplingLevel(kCellMeters);
    Geos geos;
    for (const bool merged : {false, true}) {
        SCOPED_TRACE(merged ? "merged" : "per facility");
        const ServiceAreaPolygonParts sampled =
            BuildDetailed(job.State(), records, breaks, merged, true, 25.0);
        const ServiceAreaPolygonParts read = BuildDetailed(stored, records, breaks, merged, true, 25.0);
        ASSERT_EQ(read.polygons.size(), breaks.size());
        ASSERT_EQ(sampled.polygons.size(), breaks.size());
        EXPECT_EQ(read.reachedValues, sampled.reachedValues);
        for (size_t i = 0; i < breaks.size(); ++i) {
            Geos::Ref expected = geos.PolygonOf(PolygonAt(sampled, i));
            Geos::Ref actual = geos.PolygonOf(PolygonAt(read, i));
            Geos::Ref difference = geos.own(GEOSSymDifference_r(geos.get(), expected.get(), actual.get()));
            // Exactly zero, with no tolerance: both ways must yield the same cells, and the same
            // cells lead to the same rings.
            EXPECT_EQ(geos.Area(difference.get()), 0.0) << "break " << breaks[i];
        }
    }
}

// A network reached all over has no unreached front to meet: with trimming off or a trim of one cell no
// cell lies within the trim reach either, and the reached groups are still outlined.
TEST(ServiceAreaPolygonBuilderDetailed, AWhollyReachedNetworkKeepsItsPolygonWithoutTrimReach) {
    struct Case {
        const char* name;
        bool merged;
        double trimMeters;
    };

    const Case cases[] = {
        {"per facility, trimming off", false, 0.0},
        {"per facility, one cell", false, 5.0},
        {"merged, trimming off", true, -1.0},
    };
    // The grid is 400 m wide and the farthest corner is 400 m of street from its centre, or 0.8
    // minutes. The limit of 10.0 therefore reaches all of it and leaves no unreached cell for the
    // second front.
    GridJob job(5);
    const TraversalRecords records = job.Reach(job.Junction(2, 2), 10.0);
    Geos geos;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServiceAreaPolygonParts parts =
            BuildDetailed(job.State(), records, {10.0}, c.merged, false, c.trimMeters);
        ASSERT_EQ(parts.polygons.size(), 1u);
        ASSERT_NE(parts.polygons[0], nullptr);
        Geos::Ref polygon = geos.PolygonOf(PolygonAt(parts, 0));
        EXPECT_EQ(GEOSisValid_r(geos.get(), polygon.get()), 1);
        Geos::Ref lines = ReachedLines(geos, records, {10.0}, 10.0);
        Geos::Ref grown = geos.own(GEOSBuffer_r(geos.get(), polygon.get(), kThinning, 8));
        Geos::Ref uncovered = geos.own(GEOSDifference_r(geos.get(), lines.get(), grown.get()));
        EXPECT_LT(LengthOf(geos, uncovered.get()), 1e-6);
    }
}

// On porto (geographic coordinates, 5 m cells), two facilities per facility and merged, split and not:
// the polygons follow the reached pieces as on the grids.
TEST(ServiceAreaPolygonBuilderDetailedRoads, PortoPolygonsFollowTheReachedPieces) {
    const std::filesystem::path base = testsupport::SharedDataFolder() / "roads" / "porto";
    if (!std::filesystem::exists(base.string() + ".gr")) {
        GTEST_SKIP() << testsupport::MissingSharedData(base.string() + ".gr");
    }
    std::unique_ptr<host::testing::ContextFixture> fixture;
    ASSERT_EQ(host::testing::ContextFixture::CreateOnDimacs(base.string() + ".gr", base.string() + ".co",
                                                            u"Porto", &fixture),
              S_OK);
    const std::shared_ptr<const host::NetworkModel>& network = fixture->Model();
    ComPtr<IWorkspaceFactory> factory;
    ASSERT_EQ(host::testing::CreateObject(CLSID_MemoryWorkspaceFactoryA, &factory), S_OK);
    ComPtr<IWorkspace> workspace;
    ASSERT_EQ(factory->Create(HxCore::BString(u"Porto"), workspace.GetAddressOf()), S_OK);
    ComPtr<INetworkDataset> dataset;
    ASSERT_EQ(host::CreateNetworkDataset(network, workspace.Get(), u"Porto", dataset.GetAddressOf()), S_OK);
    ServiceAreaIndexState state;
    VARIANT_BOOL found = VARIANT_FALSE;
    ASSERT_EQ(state.Load(dataset.Get(), &found), S_OK);
    state.SelectSamplingLevel(kCellMeters);
    // The cell size in the units of the coordinates, here degrees. The tolerances and reaches
    // below are multiples of it and not of the 5 m constant.
    const double cell = state.CellSize();

    host::oracle::OracleOptions options;
    options.costAttribute = "Weight";
    host::oracle::NodeGraph graph(*network, options);
    const std::vector<double> breaks = {400.0, 800.0};
    // The first two facility junctions of the service-area benchmarks.
    std::mt19937 draw(3);
    std::uniform_int_distribution<int32_t> junction(1, network->JunctionCount());
    std::vector<host::oracle::Seed> seeds;
    seeds.push_back({junction(draw), 0.0});
    seeds.push_back({junction(draw), 0.0});
    Geos geos;
    for (const bool merged : {false, true}) {
        SCOPED_TRACE(merged ? "merged" : "per facility");
        TraversalRecords records;
        if (merged) {
            records = host::oracle::ReachedPieces(
                *network, graph, host::oracle::SolveMultiSource(graph, seeds), {1, 2}, breaks.back());
            // Gives the merged build a group key that tells the pieces of the two facilities
            // apart.
            for (ServiceAreaTraversalRecord& r : records) {
                r.groupKey = r.facilityKey;
            }
        } else {
            records = host::oracle::ReachedPieces(
                *network, graph, host::oracle::SolveMultiSource(graph, {seeds[0]}), {1}, breaks.back());
        }
        // Makes sure the drawn junctions lie in a connected part with enough streets; a start in a
        // dead corner would leave little to check.
        ASSERT_GT(records.size(), 100u);
        // Every edge near the pieces, reached or not.
        Envelope near;
        for (const ServiceAreaTraversalRecord& r : records) {
            near.merge(Point(r.fromX, r.fromY));
            near.merge(Point(r.toX, r.toY));
        }
        std::vector<std::pair<Point, Point>> edges;
        for (int32_t eid = 1; eid <= network->EdgeCount(); ++eid) {
            const host::Edge& e = network->EdgeAt(eid);
            const host::Junction& a = network->JunctionAt(e.fromJunction);
            const host::Junction& b = network->JunctionAt(e.toJunction);
            // Keeps the edges whose bounding box meets that of the pieces. The corners are sorted
            // with min and max because an edge may run in any direction. Edges elsewhere are not
            // drawn, but the distance check on the vertices still limits the polygon there.
            if (near.is_intersecting(Envelope(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                                              std::max(a.y, b.y)))) {
                edges.emplace_back(Point(a.x, a.y), Point(b.x, b.y));
            }
        }
        Geos::Ref everyEdge = LinesOf(geos, edges);
        // Made just for its TrimDistance, the 25 m trim in the units of the coordinates. TrimReach
        // adds it to the cell size, so the two must be in the same unit; BuildDetailed makes its
        // own builder.
        Builder builder(&state, {}, 25.0, 0.0);
        const ServiceAreaPolygonParts whole = BuildDetailed(state, records, breaks, merged, false, 25.0);
        ASSERT_EQ(whole.polygons.size(), breaks.size());
        for (size_t i = 0; i < breaks.size(); ++i) {
            SCOPED_TRACE(breaks[i]);
            ASSERT_NE(whole.polygons[i], nullptr);
            Geos::Ref lines = ReachedLines(geos, records, breaks, breaks[i]);
            ExpectFollowsThePieces(geos, PolygonAt(whole, i), lines.get(), everyEdge.get(), cell,
                                   TrimReach(builder.TrimDistance(), cell));
        }
        // The geometry library's difference can leave a ring crossing itself on these coordinates, so the
        // split is checked by its areas: each ring is its polygon less the one before.
        const ServiceAreaPolygonParts split = BuildDetailed(state, records, breaks, merged, true, 25.0);
        ASSERT_EQ(split.polygons.size(), breaks.size());
        // Starts at 1 because the first polygon has none before it to be cut from it.
        for (size_t i = 1; i < breaks.size(); ++i) {
            ASSERT_NE(split.polygons[i], nullptr);
            const double expected = geos.Area(geos.PolygonOf(PolygonAt(whole, i)).get()) -
                                    geos.Area(geos.PolygonOf(PolygonAt(whole, i - 1)).get());
            // The difference of areas equals the ring's area as long as each polygon contains the
            // one before. The tolerance is the area of four cells.
            EXPECT_NEAR(geos.Area(geos.PolygonOf(PolygonAt(split, i)).get()), expected, 4.0 * cell * cell);
        }
    }
}

}  // namespace
}  // namespace meridane
