/*
 * Checks a travelling-salesman solver that constructs a path, improves it by segment insertion,
 * and then repeats kicks and descents while keeping the best tour. Most tests put settings into a
 * TspFixture, initialise a Simple_TSP from its route, solve for a node list, and then read the
 * tour, the travel time, the improver's counters or the diagnostics, which describe that last
 * solve. The constructions are also run directly on a Tsp_node_set, without the solver. Inputs are
 * TSPLIB instances and reproducible pseudo-random points, so exact repeats and fixed counts can be
 * expected.
 */
#include "vrp/engine/search/SimpleTsp.h"

#include <cfloat>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "tests/support/vrp/TspFixture.h"
#include "vrp/engine/model/Folder.h"

namespace {

using namespace meridane::VRP;
using vrptest::MatrixImpedance;
using vrptest::TspFixture;
using vrptest::TspInstance;

// The optimum serves as a hard lower bound on a tour's length and as the base of the upper quality
// limit.
struct TsplibCase {
    const char* name;
    int64_t optimum;
};

// These are the optimal lengths under TSPLIB's rounded integer distances, so they compare with a
// solver's tour only when the matrix uses the same rounding.
constexpr TsplibCase kTsplib[] = {{"eil51", 426}, {"berlin52", 7542}, {"st70", 675}, {"kroA100", 21282}};

// A fatal assertion cannot be used in a function that returns a value, so a read error is recorded
// as a failure and an empty instance is returned.
TspInstance Load(const char* name) {
    std::string error;
    auto instance = vrptest::ReadTsplib(vrptest::DataFile(std::string(name) + ".tsp"), error);
    EXPECT_TRUE(instance) << error;
    return instance ? *instance : TspInstance{};
}

// Every city but city 0, where the tour starts and ends.
std::vector<uint32_t> CitiesAfterTheFirst(int32_t count) {
    std::vector<uint32_t> nodes;
    for (int32_t city = 1; city < count; ++city) {
        nodes.push_back(uint32_t(city));
    }
    return nodes;
}

// Runs one solve and copies the tour out of the engine's vector type, so that tests can compare
// tours with ==. The result includes the start and end nodes, which the callers do not list in
// nodes unless an order lies at a depot.
std::vector<uint32_t> Solve(Simple_TSP& solver, const std::vector<uint32_t>& nodes, double target = 0.0) {
    Tsp_vector<uint32_t> tour;
    solver.solve(nodes, tour, target);
    return {tour.begin(), tour.end()};
}

// Points with coordinates from the generator's raw outputs (fixed by the standard), node i for point i.
MatrixImpedance RandomPoints(int32_t count, uint32_t seed) {
    // The raw output is reduced with % because the standard distributions may give different
    // numbers in different libraries. Drawing x and y in separate statements also fixes their
    // order, which two arguments of one call would not.
    std::mt19937 random(seed);
    std::vector<double> xs, ys;
    for (int32_t k = 0; k < count; ++k) {
        xs.push_back(double(random() % 1000));
        ys.push_back(double(random() % 1000));
    }
    return MatrixImpedance::FromPoints(xs, ys);
}

TEST(SimpleTsp, ClosedTsplibToursVisitEveryCityNeverBeatTheOptimumAndRepeatExactly) {
    for (const TsplibCase& c : kTsplib) {
        const TspInstance instance = Load(c.name);
        MatrixImpedance calc = vrptest::TsplibMatrix(instance);
        const std::vector<uint32_t> nodes = CitiesAfterTheFirst(instance.size());
        // These are the accepted construction codes; 4 is refused in a later test.
        for (int32_t code = 0; code <= 3; ++code) {
            SCOPED_TRACE(std::string(c.name) + " construction " + std::to_string(code));
            Algo_params settings;
            settings.SimpleTSPConstructionAlgo = code;
            TspFixture f(calc, instance.size(), settings);
            Simple_TSP solver;
            ASSERT_EQ(solver.init(f.route()), kOk);
            const std::vector<uint32_t> tour = Solve(solver, nodes);
            ASSERT_TRUE(vrptest::VisitsEveryCityOnce(tour, instance.size(), 0, 0));
            // The tour returns to city 0, so its last entry is dropped and each city is passed
            // once; tour_length closes the tour itself.
            const int64_t length = instance.tour_length({tour.begin(), tour.end() - 1});
            // Exact equality works because the distances are whole numbers, whose sums a double
            // holds without rounding at this size.
            EXPECT_EQ(double(length), solver.travel_time());
            EXPECT_GE(length, c.optimum);
            // Allows 8 percent above the optimum: for eil51 that is 460.08, so a length of 460
            // passes and 461 fails.
            EXPECT_LE(double(length), 1.08 * double(c.optimum));
            // The generator is reseeded at every solve: the same solver and a new one repeat the tour.
            EXPECT_EQ(Solve(solver, nodes), tour);
            Simple_TSP fresh;
            ASSERT_EQ(fresh.init(f.route()), kOk);
            EXPECT_EQ(Solve(fresh, nodes), tour);
        }
    }
}

// Without don't-look bits a descent ends only after every node of the queue failed on the final path, so the
// champion admits no improving segment insertion among the neighbour-list candidates, those whose segment
// runs around the closing leg from the end to the start included.
TEST(SimpleTsp, WithoutDontLookBitsTheTourIsALocalOptimumOfSegmentInsertion) {
    struct Row {
        const char* name;
        uint8_t first_improving;
        int32_t list_size;
    };

    // The short-list row matters because a descent only tries candidates from its neighbour lists.
    // With 5 neighbours, a shorter tour may still be reachable through a farther one, and that is
    // no failure.
    const Row rows[] = {{"first improving", 1, 30}, {"best improving", 0, 30}, {"short lists", 1, 5}};
    for (const char* name : {"eil51", "berlin52", "st70"}) {
        const TspInstance instance = Load(name);
        MatrixImpedance calc = vrptest::TsplibMatrix(instance);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(name) + ", " + row.name);
            Algo_params settings;
            settings.SimpleTSP3OptUseDontLookBits = 0;
            settings.SimpleTSP3OptApplyFirstImproving = row.first_improving;
            settings.SimpleTSP3OptNeighborListSize = row.list_size;
            TspFixture f(calc, instance.size(), settings);
            Simple_TSP solver;
            ASSERT_EQ(solver.init(f.route()), kOk);
            const std::vector<uint32_t> tour = Solve(solver, CitiesAfterTheFirst(instance.size()));
            ASSERT_TRUE(vrptest::VisitsEveryCityOnce(tour, instance.size(), 0, 0));
            // The search gets the same list size as the solver, so it looks only for moves the
            // descent had the chance to try.
            const auto move = vrptest::ShorteningSegmentInsertion(instance, tour, row.list_size);
            // The streamed operands are evaluated only when the expectation fails, so move is
            // dereferenced only when it holds a move.
            EXPECT_FALSE(move) << "moving positions " << move->i + 1 << ".." << move->j << " after "
                               << move->c << " shortens " << move->before << " to " << move->after;
        }
    }
}

// The number of kicks is loop factor x (nodes + 1) x step size, so 8 nodes with one loop and step
// size 2 give 1 x 9 x 2 = 18. A target can prevent them all, either because the first descent
// already meets it or because it lies too far below.
TEST(SimpleTsp, KicksNeedEightNodesAPositiveLoopFactorAndATargetOutsideTheStopBand) {
    // The target of a row as a multiple of the first descent's travel time; 0 is no target.
    struct Row {
        const char* name;
        int32_t nodes;
        int32_t loop_factor;
        int32_t step_size;
        double target_factor;
        int64_t kicks;  // -1: at least one iteration's kicks
    };

    // With T as the first descent's time, factor 2.0 sets a target of 2T, which is already met.
    // Factor 0.5 leaves T at twice the target, beyond the 1.04 limit. Factor 1 / 1.02 leaves T at
    // 1.02 times the target, close enough to go on.
    const Row rows[] = {
        {"seven nodes: the first descent only", 7, 1, 2, 0.0, 0},
        {"eight nodes: step size x (nodes + 1)", 8, 1, 2, 0.0, 18},
        {"three kicks per iteration", 8, 1, 3, 0.0, 27},
        {"two loops", 8, 2, 2, 0.0, 36},
        {"loop factor 0", 30, 0, 2, 0.0, 0},
        {"target already met", 30, 1, 2, 2.0, 0},
        {"target out of reach: at least 1.04 times below", 30, 1, 2, 0.5, 0},
        {"target within the band", 30, 1, 2, 1.0 / 1.02, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Nodes 0 and 1 are the start and end depots, so the orders take nodes 2 and up, and
        // row.nodes does not count the depots.
        MatrixImpedance calc = RandomPoints(row.nodes + 2, 7);
        std::vector<uint32_t> nodes;
        for (int32_t v = 2; v < row.nodes + 2; ++v) {
            nodes.push_back(uint32_t(v));
        }
        Algo_params settings;
        settings.SimpleTSPIterated3OptLoopFactor = row.loop_factor;
        settings.SimpleTSP4OptStepSize = row.step_size;
        TspFixture f(calc, row.nodes, settings, 0, 1);
        Simple_TSP solver;
        ASSERT_EQ(solver.init(f.route()), kOk);
        double target = 0.0;
        if (row.target_factor > 0.0) {
            // The champion of the first descent alone, from a run without kicks.
            Algo_params once = settings;
            once.SimpleTSPIterated3OptLoopFactor = 0;
            TspFixture g(calc, row.nodes, once, 0, 1);
            Simple_TSP descent;
            ASSERT_EQ(descent.init(g.route()), kOk);
            Solve(descent, nodes);
            // Both solvers start from the same matrix and construction, so this descent's time is
            // also the one that the solver under test compares with its target.
            target = row.target_factor * descent.travel_time();
        }
        const std::vector<uint32_t> tour = Solve(solver, nodes, target);
        EXPECT_TRUE(vrptest::VisitsEveryCityOnce(tour, row.nodes + 2, 0, 1));
        const Three_opt_algo& improver = *solver.improver();
        if (row.kicks >= 0) {
            EXPECT_EQ(improver.kicks(), row.kicks);
        } else {
            // Only a lower bound is checked for a target within the band: one iteration makes
            // step_size kicks, here 2.
            EXPECT_GE(improver.kicks(), row.step_size);
        }
        // Without kicks the first descent's tour is the only champion, so the count is 1 rather
        // than 0.
        if (improver.kicks() == 0) {
            EXPECT_EQ(improver.champion_count(), 1);
        }
    }
}

TEST(SimpleTsp, EveryConstructionBuildsAPathFromStartToEndThroughEveryNode) {
    // The same four objects serve every row, so the row with 0 nodes is followed by larger sets
    // and nothing kept from an earlier construction may show in a later one.
    Simple_TSP::Sequential_insertion_algo sequential;
    Simple_TSP::Greedy_algo greedy;
    Simple_TSP::Nearest_neighbor_algo oneStep;
    Simple_TSP::Nearest_neighbor_algo twoStep;
    twoStep.set_two_step(true);
    Simple_TSP::Construction_algo* const constructions[] = {&sequential, &greedy, &oneStep, &twoStep};

    struct Row {
        const char* name;
        int32_t nodes;
        int32_t list_size;  // of the nearest lists
    };

    // The small rows cover paths with no or hardly any choice. In the last row each list is far
    // shorter than the 12 nodes, so a construction can run out of listed neighbours and still has
    // to complete the path.
    const Row rows[] = {
        {"depots only", 0, 30}, {"one node", 1, 30},    {"two nodes", 2, 30},
        {"odd count", 7, 30},   {"even count", 12, 30}, {"lists shorter than the node set", 12, 2},
    };
    for (const Row& row : rows) {
        MatrixImpedance calc = RandomPoints(row.nodes + 2, 11);
        std::vector<uint32_t> ids;
        for (int32_t v = 2; v < row.nodes + 2; ++v) {
            ids.push_back(uint32_t(v));
        }
        Tsp_node_set nodes;
        // Constructions work on local indexes into this set, and node() turns them back into
        // matrix nodes. The neighbour lists are built from the set, so it has to be assigned
        // first.
        nodes.assign(&calc, 0, 1, ids);
        Tsp_neighbor_lists nearest(row.list_size, row.list_size + 1);
        nearest.build(nodes);
        for (Simple_TSP::Construction_algo* construction : constructions) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::string(construction->name()) +
                         (construction == &twoStep ? " two-step" : ""));
            Tsp_vector<int32_t> tour;
            const double travel = construction->construct(nodes, &nearest, tour);
            std::vector<uint32_t> path;
            for (const int32_t local : tour) {
                path.push_back(nodes.node(local));
            }
            EXPECT_TRUE(vrptest::VisitsEveryCityOnce(path, row.nodes + 2, 0, 1));
            // Sequential insertion never charges the direct leg between the depots.
            const double expected =
                construction == &sequential && row.nodes == 0 ? 0.0 : nodes.path_time(tour);
            EXPECT_DOUBLE_EQ(travel, expected);
            // The accessor must repeat the value returned by the latest construct call, exactly
            // and not just closely.
            EXPECT_EQ(construction->travel_time(), travel);
        }
    }
}

// The cheapest edges s -> a and a -> e would close the path before b and c are on it.
TEST(SimpleTsp, GreedyJoinsTheStartAndEndFragmentsOnlyWithTheLastEdge) {
    // Node 2 (a) lies midway between the depots at (0, 0) and (2, 0), at distance 1 from both,
    // while nodes 3 and 4 (b and c) lie 50 above. Path 0, 2, 3, 4, 1 measures 1 + 50 + 1 + 50 =
    // 102.
    MatrixImpedance calc = MatrixImpedance::FromPoints({0, 2, 1, 1, 2}, {0, 0, 0, 50, 50});
    const std::vector<uint32_t> ids = {2, 3, 4};
    Tsp_node_set nodes;
    nodes.assign(&calc, 0, 1, ids);
    Simple_TSP::Greedy_algo greedy;
    Tsp_vector<int32_t> tour;
    // Passing null shows that the greedy construction also works without neighbour lists.
    const double travel = greedy.construct(nodes, nullptr, tour);
    std::vector<uint32_t> path;
    for (const int32_t local : tour) {
        path.push_back(nodes.node(local));
    }
    EXPECT_TRUE(vrptest::VisitsEveryCityOnce(path, 5, 0, 1));
    // The edge s -> a is kept, so it is a -> e that has to give way until b and c are on the path.
    EXPECT_EQ(path[1], 2u);
    EXPECT_DOUBLE_EQ(travel, nodes.path_time(tour));
}

// An order may share its node with a depot. That node then appears twice in a row at that end of
// the tour, once for the depot and once for the order, wherever it stood in the input.
TEST(SimpleTsp, NodesAtTheDepotsAreVisitedRightAfterTheStartAndBeforeTheEnd) {
    MatrixImpedance calc = RandomPoints(12, 3);

    struct Row {
        const char* name;
        int32_t start, end;
        std::vector<uint32_t> nodes;
        // Tell whether the depot's node is expected a second time next to the depot itself.
        bool again_at_start, again_at_end;
    };

    const Row rows[] = {
        {"both depots listed", 0, 1, {5, 1, 4, 0, 3, 2}, true, true},
        {"start depot listed", 0, 1, {5, 0, 4}, true, false},
        {"end depot listed", 0, 1, {5, 1, 4}, false, true},
        // One node for both depots: its orders are visited once, after the start.
        {"one depot node", 0, 0, {5, 0, 4, 3}, true, false},
        {"only the depots", 0, 1, {1, 0}, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TspFixture f(calc, 12, {}, row.start, row.end);
        Simple_TSP solver;
        ASSERT_EQ(solver.init(f.route()), kOk);
        std::vector<uint32_t> tour = Solve(solver, row.nodes);
        // Guards the accesses to tour[1] and tour[tour.size() - 2] below, which need at least two
        // entries.
        ASSERT_GE(tour.size(), 2u);
        EXPECT_EQ(tour.front(), uint32_t(row.start));
        EXPECT_EQ(tour.back(), uint32_t(row.end));
        // One copy is removed at each end where a repeat is expected. For the first row, 0, 0,
        // four orders, 1, 1 becomes 0, four orders, 1, and any further repeat would show up in the
        // comparison below.
        if (row.again_at_start) {
            EXPECT_EQ(tour[1], uint32_t(row.start));
            tour.erase(tour.begin());
        }
        if (row.again_at_end) {
            EXPECT_EQ(tour[tour.size() - 2], uint32_t(row.end));
            tour.pop_back();
        }
        std::vector<uint32_t> visited(tour.begin() + 1, tour.end() - 1);
        std::vector<uint32_t> expected;
        for (const uint32_t node : row.nodes) {
            if (node != uint32_t(row.start) && node != uint32_t(row.end)) {
                expected.push_back(node);
            }
        }
        // The order between the depots is the solver's choice, so both lists are sorted and only
        // their contents are compared.
        std::sort(visited.begin(), visited.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(visited, expected);
    }
}

TEST(SimpleTsp, AnUnknownConstructionCodeIsRefused) {
    MatrixImpedance calc(2);
    Algo_params settings;
    // Codes 0 to 3 are accepted, so 4 is the first one past the range. The refusal comes from
    // init, before any solve.
    settings.SimpleTSPConstructionAlgo = 4;
    TspFixture f(calc, 2, settings);
    Simple_TSP solver;
    EXPECT_EQ(solver.init(f.route()), kFailure);
}

// An ordered_json keeps the keys as they were written, so comparing this list also checks their
// order, which a plain json object would lose by sorting.
std::vector<std::string> Keys(const nlohmann::ordered_json& record) {
    std::vector<std::string> keys;
    for (const auto& item : record.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// Solves once between depots 0 and 1 and parses the record while the solver still exists. The
// travel time is handed back through travel, unrounded, for comparison with the written numbers.
// Malformed text makes parse throw, which fails the test.
nlohmann::ordered_json SolveForDiagnostics(MatrixImpedance& calc,
                                           const Algo_params& settings,
                                           const std::vector<uint32_t>& nodes,
                                           double& travel) {
    TspFixture f(calc, int32_t(nodes.size()), settings, 0, 1);
    Simple_TSP solver;
    EXPECT_EQ(solver.init(f.route()), kOk);
    Solve(solver, nodes);
    travel = solver.travel_time();
    return nlohmann::ordered_json::parse(solver.write_diagnostics().ToJSON());
}

TEST(SimpleTsp, DiagnosticsNameTheSettingsInForceTheConstructionAndTheRecordedIterations) {
    // Two depots and 12 orders: the record counts only the 12, and one loop then makes 12 + 1 = 13
    // iterations.
    MatrixImpedance calc = RandomPoints(14, 5);
    std::vector<uint32_t> nodes;
    for (uint32_t v = 2; v < 14; ++v) {
        nodes.push_back(v);
    }
    // These keys are expected at both diagnostic levels; level 2 adds a final "Diagnostics" with
    // the iterations.
    const std::vector<std::string> improverKeys = {"Component",
                                                   "Caller",
                                                   "InitialTourTravelTime",
                                                   "FinalTourTravelTime",
                                                   "ChampionTourCount",
                                                   "LastChampionTourIteration",
                                                   "Iterated3OptCount",
                                                   "TotalElapsedSeconds",
                                                   "TotalIterationCount",
                                                   "TotalEvaluatedMoveCount",
                                                   "TotalImprovingEvaluatedMoveCount",
                                                   "TotalAppliedMoveCount"};
    {
        SCOPED_TRACE("defaults, per-iteration records");
        Algo_params settings;
        settings.DiagnosticLevel = 2;
        double travel = 0.0;
        const auto record = SolveForDiagnostics(calc, settings, nodes, travel);
        EXPECT_EQ(Keys(record),
                  (std::vector<std::string>{"Component", "Caller", "InputNodeCount", "TourTravelTime",
                                            "ConstructionAlgo", "3OptAlgo::ApplyFirstImproving",
                                            "3OptAlgo::UseDontLookBits", "3OptAlgo::NeighborListSize",
                                            "4Opt::StepSize", "I3Opt::LoopFactor", "Diagnostics"}));
        EXPECT_EQ(record["Component"], "SimpleTSP");
        EXPECT_EQ(record["Caller"], "MST_Clustering");
        EXPECT_EQ(record["InputNodeCount"], 12);
        // Numbers are written with the shared text rule, which need not keep every digit.
        EXPECT_NEAR(record["TourTravelTime"].get<double>(), travel, 1e-6 * travel);
        EXPECT_EQ(record["ConstructionAlgo"], "Greedy_algo");
        EXPECT_EQ(record["3OptAlgo::ApplyFirstImproving"], "true");
        EXPECT_EQ(record["3OptAlgo::NeighborListSize"], 30);
        EXPECT_EQ(record["4Opt::StepSize"], 2);
        EXPECT_EQ(record["I3Opt::LoopFactor"], 1);
        // Entry 0 describes the construction and entry 1 the improver, in the order in which they
        // ran.
        ASSERT_EQ(record["Diagnostics"].size(), 2u);
        const auto& construction = record["Diagnostics"][0];
        EXPECT_EQ(Keys(construction), (std::vector<std::string>{"Component", "Caller", "TourTravelTime"}));
        EXPECT_EQ(construction["Component"], "Greedy_algo");
        EXPECT_EQ(construction["Caller"], "SimpleTSP");
        const auto& improver = record["Diagnostics"][1];
        std::vector<std::string> keys = improverKeys;
        keys.push_back("Diagnostics");
        EXPECT_EQ(Keys(improver), keys);
        EXPECT_EQ(improver["Component"], "Iterated_3opt_algo");
        EXPECT_EQ(improver["Caller"], "Simple_TSP");
        EXPECT_EQ(improver["Iterated3OptCount"], 13);
        EXPECT_NEAR(improver["FinalTourTravelTime"].get<double>(), travel, 1e-6 * travel);
        // Entry 0, one per new champion and the last iteration (a multiple of nodes + 1) unless it is one.
        const auto& iterations = improver["Diagnostics"];
        // Iteration 0 counts as a champion. With 3 champions, the last one at iteration 9, there
        // are 3 + 1 = 4 entries; if the last one is at iteration 13, there are 3.
        const int32_t champions = improver["ChampionTourCount"];
        const bool lastIsChampion = improver["LastChampionTourIteration"] == 13;
        EXPECT_EQ(iterations.size(), size_t(champions + (lastIsChampion ? 0 : 1)));
        EXPECT_EQ(iterations[0]["Caller"], "Iterated_3opt iteration 0");
        // Iteration 0 is the descent from the constructed tour, so it starts at the improver's
        // initial travel time.
        EXPECT_EQ(iterations[0]["BeforeTourTravelTime"], improver["InitialTourTravelTime"]);
        for (const auto& entry : iterations) {
            EXPECT_EQ(Keys(entry), (std::vector<std::string>{
                                       "Component", "Caller", "BeforeTourTravelTime", "AfterTourTravelTime",
                                       "ElapsedSeconds", "IterationCount", "EvaluatedMoveCount",
                                       "ImprovingEvaluatedMoveCount", "AppliedMoveCount"}));
            EXPECT_EQ(entry["Component"], "Three_opt_algo");
        }
        // A single champion means that iteration 0 was never beaten, and its entry carries no
        // suffix. Later champions are marked, so the label to look for depends on the count.
        const std::string lastChampion =
            "Iterated_3opt iteration " +
            std::to_string(improver["LastChampionTourIteration"].get<int32_t>()) +
            (champions > 1 ? " (champion)" : "");
        bool found = false;
        for (const auto& entry : iterations) {
            found = found || entry["Caller"] == lastChampion;
        }
        EXPECT_TRUE(found) << lastChampion;
    }
    {
        SCOPED_TRACE("flags off, open list size, no loops, no per-iteration records");
        Algo_params settings;
        settings.DiagnosticLevel = 1;
        // Settings that are off do not appear as "false" or 0: their keys are left out, as are the
        // list size at INT_MAX and the loop factor at 0. This flag is the reverse case, absent
        // from the first record and present here.
        settings.SimpleTSP3OptSkipDuplicateMoves = 1;
        settings.SimpleTSP3OptApplyFirstImproving = 0;
        settings.SimpleTSP3OptUseDontLookBits = 0;
        settings.SimpleTSP3OptNeighborListSize = INT_MAX;
        settings.SimpleTSPIterated3OptLoopFactor = 0;
        settings.SimpleTSPConstructionAlgo = 3;
        double travel = 0.0;
        const auto record = SolveForDiagnostics(calc, settings, nodes, travel);
        EXPECT_EQ(Keys(record),
                  (std::vector<std::string>{"Component", "Caller", "InputNodeCount", "TourTravelTime",
                                            "ConstructionAlgo", "3OptAlgo::SkipDuplicateMoves",
                                            "4Opt::StepSize", "Diagnostics"}));
        // Code 3 is written with the nearest-neighbour class name, which does not tell whether the
        // two-step variant ran.
        EXPECT_EQ(record["ConstructionAlgo"], "Nearest_neighbor_algo");
        EXPECT_EQ(record["3OptAlgo::SkipDuplicateMoves"], "true");
        // The improver is recorded even with loop factor 0, since the first descent still runs. At
        // level 1 its record ends without the iteration list.
        EXPECT_EQ(Keys(record["Diagnostics"][1]), improverKeys);
    }
}

}  // namespace
