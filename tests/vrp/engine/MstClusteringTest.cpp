#include "vrp/engine/search/MstClustering.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/FailureSweep.h"
#include "tests/support/SpanningForestOracle.h"
#include "tests/support/TempFolder.h"
#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "vrp/engine/model/Folder.h"

namespace {

using namespace meridane::VRP;
using host::testing::TempFolder;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;

// A line of "nodes.txt" and of the three edge files, read with the formats the VRP solver reads them with.
struct NodeLine {
    int32_t node, root, seq;
    double x, y;
};

struct EdgeLine {
    int32_t a, b;
    double xa, ya, xb, yb, weight, time;
};

std::vector<std::string> Lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<NodeLine> ReadNodes(const std::filesystem::path& file) {
    std::vector<NodeLine> out;
    for (const std::string& line : Lines(file)) {
        NodeLine n{};
        int used = 0;
        EXPECT_EQ(
            std::sscanf(line.c_str(), "%d %lf %lf %d %d%n", &n.node, &n.x, &n.y, &n.root, &n.seq, &used), 5)
            << line;
        EXPECT_EQ(size_t(used), line.size()) << line;
        out.push_back(n);
    }
    return out;
}

std::vector<EdgeLine> ReadEdges(const std::filesystem::path& file) {
    std::vector<EdgeLine> out;
    for (const std::string& line : Lines(file)) {
        EdgeLine e{};
        int used = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "%d %d %lf %lf %lf %lf %lf %lf%n", &e.a, &e.b, &e.xa, &e.ya,
                              &e.xb, &e.yb, &e.weight, &e.time, &used),
                  8)
            << line;
        EXPECT_EQ(size_t(used), line.size()) << line;
        out.push_back(e);
    }
    return out;
}

// The orders of the sequence split at its null entries; the sequence must end with one.
std::vector<std::vector<Order*>> Clusters(const Cluster_vector<Order*>& sequence) {
    std::vector<std::vector<Order*>> clusters(1);
    for (Order* order : sequence) {
        if (order) {
            clusters.back().push_back(order);
        } else {
            EXPECT_FALSE(clusters.back().empty()) << "a cluster without orders";
            clusters.emplace_back();
        }
    }
    EXPECT_TRUE(clusters.back().empty()) << "the sequence does not end with a null entry";
    clusters.pop_back();
    return clusters;
}

std::vector<std::vector<int32_t>> Ids(const std::vector<std::vector<Order*>>& clusters) {
    std::vector<std::vector<int32_t>> ids;
    for (const auto& cluster : clusters) {
        ids.emplace_back();
        for (const Order* order : cluster) {
            ids.back().push_back(order->id());
        }
    }
    return ids;
}

// The waiting orders, marked for insertion as the insertion marks them.
std::vector<Order*> AllOrders(Folder& folder) {
    folder.unassigned().for_each([](Order* order) { order->marked = 1; });
    std::vector<Order*> orders(size_t(folder.count_orders_to_insert()));
    folder.collect_orders_to_insert(orders.data());
    return orders;
}

void ExpectEveryOrderOnce(const std::vector<Order*>& given, const Cluster_vector<Order*>& sequence) {
    std::map<const Order*, int32_t> seen;
    for (const Order* order : sequence) {
        if (order) {
            ++seen[order];
        }
    }
    EXPECT_EQ(seen.size(), given.size());
    for (const Order* order : given) {
        EXPECT_EQ(seen[order], 1) << "order " << order->id();
    }
}

// A one-route problem: the route at a depot on node 0, orders at the given nodes and points.
struct Problem {
    Problem(const FolderTable& table, MatrixImpedance& calc, const Algo_params& settings, double maxTotalTime)
        : fixture(table, calc) {
        EXPECT_EQ(fixture.folder().SetAlgoParams(settings), kOk);
        fixture.route(0)->MaxTotalTime = maxTotalTime;
    }

    int32_t run(Cluster_vector<Order*>& sequence) {
        MST_Clustering clustering(*fixture.route(0));
        const std::vector<Order*> orders = AllOrders(fixture.folder());
        const int32_t status = clustering.run(orders, sequence);
        diagnostics = nlohmann::ordered_json::parse(clustering.write_diagnostics());
        return status;
    }

    FolderFixture fixture;
    nlohmann::ordered_json diagnostics;
};

// Orders with node i at point i (0 is the depot), each with the service and first-dimension quantity given.
FolderTable PointTable(
    int32_t orderCount, int32_t maxOrders, double capacity, double service, double quantity) {
    FolderTable table;
    table.depots.push_back({.id = 0, .node = 0});
    table.routes.push_back(
        {.id = 0, .capacity = {capacity}, .max_orders = maxOrders, .start_depot = 0, .end_depot = 0});
    for (int32_t i = 1; i <= orderCount; ++i) {
        table.orders.push_back({.id = i, .node = i, .service = service, .delivery = {quantity}});
    }
    return table;
}

Algo_params DebugSettings(const TempFolder& folder, int32_t level = 4) {
    Algo_params settings;
    settings.DiagnosticLevel = level;
    settings.LogFolder = folder.Path().string() + "/";
    return settings;
}

// Travel time of the route that serves a cluster in its order from the depot at node 0 and back, and the
// cluster's service time.
double ClusterTime(MatrixImpedance& calc, const std::vector<Order*>& cluster) {
    double total = 0.0;
    uint32_t at = 0;
    for (const Order* order : cluster) {
        double time = 0.0, distance = 0.0;
        calc.query(at, uint32_t(order->node), time, distance);
        total += time + order->service_time;
        at = uint32_t(order->node);
    }
    double time = 0.0, distance = 0.0;
    calc.query(at, 0, time, distance);
    return total + time;
}

// The spanning forest of the run, read back from the debug files, against Boost.Graph's Kruskal over the
// merged edges: the same tree count and total weight.
void ExpectForestMatchesOracle(const TempFolder& folder, int32_t componentCount) {
    const std::vector<NodeLine> nodes = ReadNodes(folder.File("nodes.txt"));
    const std::vector<EdgeLine> edges = ReadEdges(folder.File("edges.txt"));
    const std::vector<EdgeLine> forest = ReadEdges(folder.File("mst_edges.txt"));
    std::map<int32_t, int32_t> vertex;
    for (const NodeLine& n : nodes) {
        vertex.emplace(n.node, int32_t(vertex.size()));
    }
    std::vector<testsupport::WeightedEdge> oracleEdges;
    for (const EdgeLine& e : edges) {
        ASSERT_TRUE(vertex.count(e.a) && vertex.count(e.b));
        oracleEdges.push_back({vertex[e.a], vertex[e.b], e.weight});
    }
    const testsupport::ForestSummary oracle =
        testsupport::MaximumSpanningForest(int32_t(vertex.size()), oracleEdges);
    double weight = 0.0;
    for (const EdgeLine& e : forest) {
        weight += e.weight;
    }
    EXPECT_EQ(int32_t(forest.size()), oracle.edges);
    EXPECT_EQ(componentCount, oracle.components);
    EXPECT_NEAR(weight, oracle.weight, 1e-9 * std::max(1.0, std::abs(oracle.weight)));
}

// Graph edges of the debug file carry 100 more when outside the forest and 900 more when a split cut them
// (such a pair joins two members of a star, never along the forest); merged weights stay below 100. The
// number of cut edges.
int32_t ExpectGraphEdgesMarked(const TempFolder& folder) {
    std::set<std::pair<int32_t, int32_t>> forest, edges;
    for (const EdgeLine& e : ReadEdges(folder.File("mst_edges.txt"))) {
        forest.emplace(e.a, e.b);
    }
    for (const EdgeLine& e : ReadEdges(folder.File("edges.txt"))) {
        EXPECT_LT(e.weight, 100.0);
        edges.emplace(e.a, e.b);
    }
    int32_t cuts = 0;
    for (const EdgeLine& e : ReadEdges(folder.File("rn_edges.txt"))) {
        EXPECT_TRUE(edges.count({e.a, e.b})) << e.a << "-" << e.b;
        const bool inForest = forest.count({e.a, e.b}) > 0;
        EXPECT_EQ(inForest, e.weight < 100.0) << e.a << "-" << e.b << " weighs " << e.weight;
        cuts += e.weight >= 1000.0 ? 1 : 0;
        EXPECT_TRUE(e.weight < 900.0 || e.weight >= 1000.0) << e.a << "-" << e.b << " weighs " << e.weight;
    }
    return cuts;
}

struct SolomonCase {
    const char* file;
    int32_t max_orders;
    double capacity;
    double max_total_time;
    int32_t list_size;
    double boundary;
    uint8_t use_tsp;
};

// Clustered, random and mixed customers under order-count, capacity and time limits that bind in turn.
constexpr SolomonCase kSolomon[] = {
    {"C101.txt", 10, 200.0, 1200.0, 30, 0.0, 1}, {"C101.txt", 25, 80.0, FLT_MAX, 30, 5.0, 0},
    {"R101.txt", 8, 200.0, 250.0, 30, 0.0, 1},   {"R101.txt", 30, 1000.0, 400.0, 10, 3.0, 0},
    {"RC201.txt", 12, 300.0, 900.0, 5, 0.0, 1},  {"RC201.txt", 100, 1000.0, FLT_MAX, INT32_MAX, 0.0, 1},
};

TEST(MstClustering, SolomonClustersHoldEveryOrderOnceWithinTheRouteLimitsAndTheForestMatchesKruskal) {
    int32_t cuts = 0;
    for (const SolomonCase& c : kSolomon) {
        SCOPED_TRACE(std::string(c.file) + " max orders " + std::to_string(c.max_orders));
        std::string error;
        const auto instance = vrptest::ReadSolomon(vrptest::DataFile(c.file), error);
        ASSERT_TRUE(instance) << error;
        std::vector<double> xs, ys;
        for (const auto& customer : instance->customers) {
            xs.push_back(customer.x);
            ys.push_back(customer.y);
        }
        MatrixImpedance calc = MatrixImpedance::FromPoints(xs, ys);
        FolderTable table = vrptest::SolomonTable(*instance);
        table.routes.resize(1);
        table.routes[0].max_orders = c.max_orders;
        table.routes[0].capacity = {c.capacity};
        TempFolder folder;
        Algo_params settings = DebugSettings(folder);
        settings.NListMinCount = c.list_size;
        settings.minimum_boundary_distance = c.boundary;
        settings.UseSimpleTSPInInsertion = c.use_tsp;
        Problem problem(table, calc, settings, c.max_total_time);
        Cluster_vector<Order*> sequence;
        ASSERT_EQ(problem.run(sequence), kOk);

        ExpectEveryOrderOnce(AllOrders(problem.fixture.folder()), sequence);
        for (const std::vector<Order*>& cluster : Clusters(sequence)) {
            double quantity = 0.0;
            std::set<int32_t> nodes;
            for (const Order* order : cluster) {
                quantity += order->delivery[0];
                nodes.insert(order->node);
            }
            EXPECT_LE(int32_t(cluster.size()), c.max_orders);
            EXPECT_LE(quantity, c.capacity);
            if (nodes.size() > 1) {
                EXPECT_LE(ClusterTime(calc, cluster), c.max_total_time * (1.0 + 1e-12))
                    << "cluster of " << cluster.size() << " orders from order " << cluster.front()->id();
            }
        }
        EXPECT_EQ(folder.Entries(),
                  (std::vector<std::string>{"edges.txt", "mst_edges.txt", "nodes.txt", "rn_edges.txt"}));
        const int32_t components = problem.diagnostics["ConnectedComponentCount"];
        ExpectForestMatchesOracle(folder, components);
        cuts += ExpectGraphEdgesMarked(folder);
        const std::vector<NodeLine> nodes = ReadNodes(folder.File("nodes.txt"));
        EXPECT_EQ(nodes.size(), size_t(instance->customer_count()));
        std::set<int32_t> known;
        for (const NodeLine& n : nodes) {
            known.insert(n.node);
        }
        for (const NodeLine& n : nodes) {
            EXPECT_TRUE(known.count(n.root)) << "node " << n.node << " root " << n.root;
            EXPECT_NE(n.seq, 9999) << "node " << n.node;
        }
    }
    // The time limits make some stars split along graph edges.
    EXPECT_GT(cuts, 0);
}

// Two groups of points with no known distance between them, and one point that knows no distance at all:
// the forest has three trees and the lone location still goes out, alone and last.
TEST(MstClustering, LocationsWithoutForestEdgesGoOutAloneAfterTheTrees) {
    std::vector<double> xs = {0.0}, ys = {0.0};
    for (int32_t i = 0; i < 5; ++i) {
        xs.push_back(10.0 + i);
        ys.push_back(0.0);
    }
    for (int32_t i = 0; i < 4; ++i) {
        xs.push_back(-10.0 - i);
        ys.push_back(1.0);
    }
    xs.push_back(0.0);
    ys.push_back(30.0);
    const int32_t count = int32_t(xs.size()) - 1;
    MatrixImpedance calc = MatrixImpedance::FromPoints(xs, ys);
    const auto group = [](int32_t node) {
        return node == 0 ? 0 : node <= 5 ? 1 : node <= 9 ? 2 : 3;
    };
    for (int32_t a = 1; a <= count; ++a) {
        for (int32_t b = 1; b <= count; ++b) {
            if (group(a) != group(b) || group(a) == 3) {
                double time = 0.0, distance = 0.0;
                calc.query(uint32_t(a), uint32_t(b), time, distance);
                calc.set(uint32_t(a), uint32_t(b), time, -1.0);
            }
        }
    }
    for (const int32_t lone : {3, 10}) {
        SCOPED_TRACE("lone location at node " + std::to_string(lone));
        // In the first run node 3 knows no distance either, so that a lone location is not only the last
        // node.
        MatrixImpedance local = calc;
        if (lone == 3) {
            for (int32_t b = 1; b <= count; ++b) {
                double time = 0.0, distance = 0.0;
                local.query(3, uint32_t(b), time, distance);
                local.set(3, uint32_t(b), time, -1.0);
                local.query(uint32_t(b), 3, time, distance);
                local.set(uint32_t(b), 3, time, -1.0);
            }
        }
        TempFolder folder;
        Problem problem(PointTable(count, 20, 100.0, 1.0, 1.0), local, DebugSettings(folder), FLT_MAX);
        Cluster_vector<Order*> sequence;
        ASSERT_EQ(problem.run(sequence), kOk);
        ExpectEveryOrderOnce(AllOrders(problem.fixture.folder()), sequence);
        const auto ids = Ids(Clusters(sequence));
        const int32_t components = problem.diagnostics["ConnectedComponentCount"];
        ExpectForestMatchesOracle(folder, components);
        if (lone == 10) {
            EXPECT_EQ(components, 3);
            ASSERT_EQ(ids.size(), 3u);
            EXPECT_EQ(ids.back(), (std::vector<int32_t>{10}));
        } else {
            // Node 3 alone, and node 10 with nothing known: two lone locations in node order, after the
            // trees.
            EXPECT_EQ(components, 4);
            ASSERT_EQ(ids.size(), 4u);
            EXPECT_EQ(ids[2], (std::vector<int32_t>{3}));
            EXPECT_EQ(ids[3], (std::vector<int32_t>{10}));
        }
    }
}

struct SmallCase {
    const char* name;
    // Node of each order (order i + 1), and the point of each node (index = node).
    std::vector<int32_t> order_nodes;
    std::vector<double> xs, ys;
    int32_t max_orders;
    double max_total_time;
    bool no_distances;
    std::vector<std::vector<int32_t>> clusters;
};

TEST(MstClustering, SmallProblemsClusterAsTheLimitsAndDistancesSay) {
    const SmallCase cases[] = {
        // One location: split into full clusters by the order count, without a graph.
        {"one location",
         {1, 1, 1, 1, 1, 1, 1},
         {0, 5},
         {0, 0},
         3,
         FLT_MAX,
         false,
         {{1, 2, 3}, {4, 5, 6}, {7}}},
        // Nothing known between the locations: each alone, in node order.
        {"no distances", {3, 1, 2}, {0, 5, 6, 7}, {0, 0, 0, 0}, 10, FLT_MAX, true, {{2}, {3}, {1}}},
        // An isolated pair merges into one cluster.
        {"pair", {2, 1, 2}, {0, 5, 6}, {0, 0, 0}, 10, FLT_MAX, false, {{1, 2, 3}}},
        // Node 1's orders exceed the order count: full runs go out first; the rest of node 1 and node 2 do
        // not
        // fit together, so the member (node 2) goes out before the centre.
        {"split runs",
         {1, 1, 1, 1, 1, 2, 2},
         {0, 5, 6},
         {0, 0, 0},
         2,
         FLT_MAX,
         false,
         {{1, 2}, {3, 4}, {6, 7}, {5}}},
        // Node 3 alone is above the time limit (a round trip of 200): the star at node 2 sheds it first,
        // alone.
        {"above the time limit", {1, 2, 3}, {0, 5, 6, 100}, {0, 0, 0, 0}, 10, 50.0, false, {{3}, {1, 2}}},
    };
    for (const SmallCase& c : cases) {
        SCOPED_TRACE(c.name);
        MatrixImpedance calc = MatrixImpedance::FromPoints(c.xs, c.ys);
        if (c.no_distances) {
            for (uint32_t a = 1; a < c.xs.size(); ++a) {
                for (uint32_t b = 1; b < c.xs.size(); ++b) {
                    calc.set(a, b, 1.0, -1.0);
                }
            }
        }
        FolderTable table = PointTable(0, c.max_orders, 100.0, 0.0, 1.0);
        for (size_t i = 0; i < c.order_nodes.size(); ++i) {
            const int32_t node = c.order_nodes[i];
            table.orders.push_back({.id = int32_t(i) + 1,
                                    .node = node,
                                    .x = c.xs[size_t(node)],
                                    .y = c.ys[size_t(node)],
                                    .delivery = {1.0}});
        }
        Problem problem(table, calc, Algo_params{}, c.max_total_time);
        Cluster_vector<Order*> sequence;
        ASSERT_EQ(problem.run(sequence), kOk);
        // A round trip through two locations takes as long either way: only cluster contents are compared.
        auto ids = Ids(Clusters(sequence));
        for (auto& cluster : ids) {
            std::sort(cluster.begin(), cluster.end());
        }
        EXPECT_EQ(ids, c.clusters);
    }
}

TEST(MstClustering, ThePairGoesOutRootedAtTheSmallerNode) {
    MatrixImpedance calc = MatrixImpedance::FromPoints({0, 5, 6}, {0, 0, 0});
    TempFolder folder;
    Problem problem(PointTable(2, 10, 100.0, 0.0, 1.0), calc, DebugSettings(folder), FLT_MAX);
    Cluster_vector<Order*> sequence;
    ASSERT_EQ(problem.run(sequence), kOk);
    const std::vector<NodeLine> nodes = ReadNodes(folder.File("nodes.txt"));
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].node, 1);
    EXPECT_EQ(nodes[0].root, 1);
    EXPECT_EQ(nodes[1].root, 1);
    // The member is absorbed first (step 1), the centre goes out next (step 2).
    EXPECT_EQ(nodes[1].seq, 1);
    EXPECT_EQ(nodes[0].seq, 2);
    const std::vector<EdgeLine> graph = ReadEdges(folder.File("rn_edges.txt"));
    ASSERT_EQ(graph.size(), 1u);
    // Each end weighs the other 1.0: the merged edge 2.0, in the forest and never cut.
    EXPECT_EQ(graph[0].weight, 2.0);
    EXPECT_EQ(graph[0].time, 1.0);
}

TEST(MstClustering, DebugFilesOnlyAboveLevelThreeAndTheRecordNamesTheTourSolverWhenUsed) {
    MatrixImpedance calc = MatrixImpedance::FromPoints({0, 1, 2, 3, 9, 10}, {0, 0, 1, 0, 4, 4});
    for (const int32_t level : {3, 4}) {
        for (const uint8_t useTsp : {uint8_t(0), uint8_t(1)}) {
            SCOPED_TRACE("level " + std::to_string(level) + " tsp " + std::to_string(useTsp));
            TempFolder folder;
            Algo_params settings = DebugSettings(folder, level);
            settings.UseSimpleTSPInInsertion = useTsp;
            settings.SimpleTSP3OptUseMaxTime = 0;
            Problem problem(PointTable(5, 3, 100.0, 1.0, 1.0), calc, settings, FLT_MAX);
            Cluster_vector<Order*> sequence;
            ASSERT_EQ(problem.run(sequence), kOk);
            if (level == 3) {
                EXPECT_TRUE(folder.Entries().empty());
            } else {
                EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"edges.txt", "mst_edges.txt",
                                                                      "nodes.txt", "rn_edges.txt"}));
                EXPECT_EQ(ReadNodes(folder.File("nodes.txt")).size(), 5u);
            }
            const auto& record = problem.diagnostics;
            EXPECT_EQ(record["Component"], "MST_Clustering");
            EXPECT_FALSE(record.contains("Caller"));
            EXPECT_EQ(record["ConnectedComponentCount"], 1);
            EXPECT_FALSE(record.contains("SimpleTSPUseMaxTime"));
            if (useTsp) {
                EXPECT_EQ(record["UseSimpleTSPInInsertion"], "true");
                ASSERT_EQ(record["Diagnostics"].size(), 1u);
                EXPECT_EQ(record["Diagnostics"][0]["Component"], "SimpleTSP");
                EXPECT_EQ(record["Diagnostics"][0]["Caller"], "MST_Clustering");
            } else {
                EXPECT_FALSE(record.contains("UseSimpleTSPInInsertion"));
                EXPECT_FALSE(record.contains("Diagnostics"));
            }
        }
    }
}

TEST(MstClustering, FailedAllocationsReturnOutOfMemoryAndALaterRunIsUnchanged) {
    std::vector<double> xs = {0.0}, ys = {0.0};
    for (int32_t i = 1; i <= 12; ++i) {
        xs.push_back(std::cos(i * 0.7) * i);
        ys.push_back(std::sin(i * 0.7) * i);
    }
    MatrixImpedance calc = MatrixImpedance::FromPoints(xs, ys);
    Problem problem(PointTable(12, 4, 100.0, 1.0, 1.0), calc, Algo_params{}, 60.0);
    const std::vector<Order*> orders = AllOrders(problem.fixture.folder());
    Cluster_vector<Order*> expected;
    ASSERT_EQ(problem.run(expected), kOk);
    MST_Clustering clustering(*problem.fixture.route(0));
    Cluster_vector<Order*> sequence;
    int32_t status = kOk;
    const uint64_t failures = testsupport::SweepAllocations(
        [] {}, [&] { status = clustering.run(orders, sequence); },
        [&](bool triggered) { EXPECT_EQ(status, triggered ? kOutOfMemory : kOk); });
    EXPECT_GT(failures, 0u);
    ASSERT_EQ(clustering.run(orders, sequence), kOk);
    EXPECT_EQ(Ids(Clusters(sequence)), Ids(Clusters(expected)));
}

}  // namespace
