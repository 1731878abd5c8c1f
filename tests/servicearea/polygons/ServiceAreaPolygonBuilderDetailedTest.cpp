#include <algorithm>
#include <cmath>
#include <cstdint>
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
#include "tests/support/CreateObject.h"
#include "tests/support/MultiSourceDijkstra.h"
#include "tests/support/ReachedPieces.h"

namespace meridane {
namespace {

using testing::Geos;
using ZANT::Vertexa::Envelope;
using ZANT::Vertexa::Point;

constexpr double kSpacing = 100.0;
constexpr double kMetersPerMinute = 500.0;
constexpr double kCellMeters = 5.0;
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
    explicit GridJob(int32_t side) : side_(side) {
        host::GridOptions options = host::GridOptions::Manhattan();
        options.metersPerMinute = kMetersPerMinute;
        host::NetworkResult built = host::GenerateGrid({side, side, kSpacing, 1}, options);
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

    int32_t Junction(int32_t row, int32_t column) const { return row * side_ + column + 1; }

    Point At(int32_t junction) const {
        const host::Junction& j = network_->JunctionAt(junction);
        return Point(j.x, j.y);
    }

    TraversalRecords Reach(int32_t junction, double maxCost) const {
        const host::oracle::MultiSourceResult costs =
            host::oracle::SolveMultiSource(*graph_, {{junction, 0.0}});
        return host::oracle::ReachedPieces(*network_, *graph_, costs, {kFacility}, maxCost);
    }

    const host::NetworkModel& Network() const { return *network_; }

    ServiceAreaIndexState& State() { return state_; }

private:
    int32_t side_;
    std::shared_ptr<const host::NetworkModel> network_;
    ComPtr<INetworkDataset> dataset_;
    ServiceAreaIndexState state_;
    std::unique_ptr<host::oracle::NodeGraph> graph_;
};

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
    for (const uint64_t cell : state.BarrierCells()) {
        const uint32_t c = CellColumn(cell);
        const uint32_t r = CellRow(cell);
        if (c >= w.innerFirstColumn && c < w.innerLastColumn && r >= w.innerFirstRow && r < w.innerLastRow) {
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

    size_t Node(int64_t column, int64_t row) const {
        return static_cast<size_t>((row - r0_) * Width() + (column - c0_));
    }

    std::vector<double> Distances(const std::vector<uint64_t>& seeds,
                                  const std::unordered_set<uint64_t>& blocked,
                                  double straight,
                                  double diagonal) const {
        const size_t count = static_cast<size_t>(Width() * (r1_ - r0_ + 1));
        const size_t source = count;
        Graph g(count + 1);
        for (int64_t r = r0_; r <= r1_; ++r) {
            for (int64_t c = c0_; c <= c1_; ++c) {
                if (blocked.contains(Local(c, r))) {
                    continue;
                }
                for (int dr = -1; dr <= 1; ++dr) {
                    for (int dc = -1; dc <= 1; ++dc) {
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
        for (const uint64_t seed : seeds) {
            boost::add_edge(
                source, Node(static_cast<int64_t>(seed) % columns_, static_cast<int64_t>(seed) / columns_),
                0.0, g);
        }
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
        GridJob job(11);
        ServiceAreaIndexState& state = job.State();
        if (c.barrier) {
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
        const int64_t mid = static_cast<int64_t>(count / columns) / 2;
        const int64_t c0 = cw / 2 - 20;
        const int64_t r0 = mid - 20;
        std::mt19937 random(17);
        std::uniform_int_distribution<int64_t> at(0, 40);
        std::vector<uint64_t> reachedSeeds;
        std::vector<uint64_t> secondSeeds;
        for (int k = 0; k < 24; ++k) {
            const int64_t column = c0 + at(random);
            const int64_t row = r0 + at(random);
            const bool horizontal = (k % 3) != 0;
            for (int i = 0; i < 4; ++i) {
                const uint64_t cell =
                    static_cast<uint64_t>((row + (horizontal ? 0 : i)) * cw + column + (horizontal ? i : 0));
                if (blocked.contains(cell) || reached.test(static_cast<int64_t>(cell)) ||
                    second.test(static_cast<int64_t>(cell))) {
                    continue;
                }
                ((k % 2) == 0 ? reachedSeeds : secondSeeds).push_back(cell);
                ((k % 2) == 0 ? reached : second).set(static_cast<int64_t>(cell));
            }
        }
        ASSERT_EQ(blocked.empty(), !c.barrier);
        builder.PolygonFromCellFronts(reached, second);
        EXPECT_GT(reached.count(), static_cast<int64_t>(reachedSeeds.size()));
        EXPECT_GT(second.count(), static_cast<int64_t>(secondSeeds.size()));

        const int64_t margin = c.trimCells + 3;
        const ChamferOracle oracle(cw, c0 - margin, c0 + 44 + margin, r0 - margin, r0 + 44 + margin);
        const std::vector<double> toReached = oracle.Distances(reachedSeeds, blocked, 0.99999, 1.4142);
        const std::vector<double> toSecond = oracle.Distances(secondSeeds, blocked, 1.0, 1.41421);
        const double reach = static_cast<double>(c.trimCells) + 1e-9;
        // A front reaches its first ring and every cell within the trim reach.
        const auto reaches = [&](double distance, double diagonal) {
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
        EXPECT_LT(nearTies, checked / 100) << nearTies << " near-ties of " << checked << " cells";
    }
}

// The envelope of the whole grid.
Envelope GridExtent(const host::NetworkModel& network) {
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
        TraversalRecords records = job.Reach(job.Junction(5, 5), 1.3);
        ASSERT_FALSE(records.empty());
        const uint32_t gridSource = records.front().sourceId;
        double largestKept = -1.0;
        for (const ServiceAreaTraversalRecord& r : records) {
            largestKept = std::max(largestKept, r.toCost);
        }
        // A piece of a source the job excludes, costlier than every other and elsewhere on the grid.
        ServiceAreaTraversalRecord other = job.Reach(job.Junction(0, 0), 0.2).front();
        other.sourceId = 99;
        other.toCost = 50.0;
        records.push_back(other);
        std::vector<int32_t> excluded = {99};
        if (c.excludeGrid) {
            excluded.push_back(static_cast<int32_t>(gridSource));
        }

        Builder builder(&state, excluded, c.trimMeters, 0.0);
        const Envelope extent = builder.DetailedExtent(records);
        uint64_t count = 0;
        uint64_t columns = 0;
        state.SetWindowFromEnvelope(extent, builder.TrimCells(), &count, &columns);
        state.LoadCacheForArea(HostEnvelope(GridExtent(job.Network())).Get(), true);
        HybridBitSet reached;
        HybridBitSet unreached;
        SizeToWindow(reached, state);
        SizeToWindow(unreached, state);
        double largest = 0.0;
        builder.MarkEdgeCells(records, extent, builder.TrimDistance(), reached, unreached, largest);

        // Reached cells.
        const std::unordered_set<uint64_t> blocked = BlockedCells(state);
        ASSERT_EQ(blocked.empty(), !c.barrier);
        std::set<uint64_t> expectedReached;
        int cutAtTheStart = 0;
        IndexVector<uint64_t> cells;
        for (const ServiceAreaTraversalRecord& r : records) {
            if (r.sourceId == 99 || c.excludeGrid) {
                continue;
            }
            state.GetPartialSourceCells(r.sourceId, r.sourceOID, r.fromPosition, r.toPosition,
                                        Point(r.fromX, r.fromY), Point(r.toX, r.toY), cells);
            if (!blocked.empty() && r.fromPosition > r.toPosition) {
                std::reverse(cells.begin(), cells.end());
            }
            size_t end = 0;
            while (end < cells.size() && !blocked.contains(cells[end])) {
                ++end;
            }
            cutAtTheStart += end == 0 && !cells.empty() ? 1 : 0;
            expectedReached.insert(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(end));
        }
        if (c.barrier) {
            EXPECT_GT(cutAtTheStart, 0);
        }
        std::set<uint64_t> actualReached;
        for (int64_t id = reached.next_set(-1); id >= 0; id = reached.next_set(id)) {
            actualReached.insert(static_cast<uint64_t>(id));
        }
        EXPECT_EQ(actualReached, expectedReached);
        EXPECT_EQ(largest, c.excludeGrid ? -1.0 : largestKept);

        // Unreached cells: coarse cells of side 2d, d the trim distance or, with trimming off, the index's
        // coarsest cell (25 m).
        const double d = c.trimMeters > 0.0 ? builder.TrimDistance() : 25.0;
        EXPECT_EQ(builder.LargestIndexValue(), 25.0);
        const CellWindow& w = state.Window();
        const auto kc = static_cast<int64_t>(std::ceil(extent.width() / (2.0 * d)));
        const auto kr = static_cast<int64_t>(std::ceil(extent.height() / (2.0 * d)));

        struct Coarse {
            int64_t column;
            int64_t row;
            bool inside;
        };

        const auto coarseOf = [&](uint64_t local) {
            const double x = w.originX + static_cast<double>(local % w.columns + 1) * kCellMeters;
            const double y = w.originY + static_cast<double>(local / w.columns + 1) * kCellMeters;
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
        for (int32_t eid = 1; eid <= job.Network().EdgeCount() && !c.excludeGrid; ++eid) {
            const host::Edge& edge = job.Network().EdgeAt(eid);
            state.GetSourceCells(static_cast<uint32_t>(edge.sourceId), static_cast<uint32_t>(edge.featureOid),
                                 chain, false);
            for (const uint64_t packed : chain) {
                const int64_t column = CellColumn(packed);
                const int64_t row = CellRow(packed);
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
    reached.set(static_cast<int64_t>(count / 2));
    double largest = 7.0;
    builder.MarkEdgeCells({}, extent, 0.0, reached, unreached, largest);
    EXPECT_EQ(largest, -1.0);
    EXPECT_EQ(reached.count(), 1);
    EXPECT_EQ(unreached.count(), 0);
}

}  // namespace
}  // namespace meridane
