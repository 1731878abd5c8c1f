// The service-area command on road networks, its SALines checked against the Boost.Graph oracle: every
// facility's lines cover, street by street and from each end, what the oracle reaches within the largest
// break, their cumulative values at both ends are the oracle's costs, and split lines never cross a break.
// Lines that must not overlap are checked against the network Voronoi of the facilities. The facilities lie
// on junctions; one-way streets are barred against their direction.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <gtest/gtest.h>

#include "host/model/DimacsParser.h"

#include "tests/support/BoostGraphOracle.h"
#include "tests/support/MultiSourceDijkstra.h"
#include "tests/support/SharedData.h"
#include "tests/support/TempFolder.h"
#include "tests/tools/OutputFiles.h"
#include "tests/tools/RunCommand.h"

namespace meridane::tools::testing {
namespace {

// The command under test and the small data set are fixed at build time by macros. The shared
// folder may lack its files at run time, and the road tests then skip.
const std::filesystem::path kCommand = MERIDANE_CLI_PATH;
const std::filesystem::path kData = MERIDANE_DATA_DIR;
const std::filesystem::path kSharedData = testsupport::SharedDataFolder();

// One parameter set for the road tests. The facilities are 1-based junction numbers, and their
// order matters: the tests expect the facility at index f to come back as FacilityID f + 1. The
// breaks may stand in any order but must not be empty, because the tests dereference their largest
// element as the cutoff.
struct RoadCase {
    std::string name;
    std::filesystem::path graph;
    std::filesystem::path coordinates;
    std::vector<int32_t> facilities;
    std::vector<double> breaks;
    bool fromFacility = true;
    bool split = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const RoadCase& road, std::ostream* out) {
    *out << road.name;
}

// Joins the breaks with commas in the form --default-breaks takes. std::to_string writes six
// decimals, so {300, 600} becomes "300.000000,600.000000"; a break finer than that would be
// rounded, while the checks would still use the full value.
std::string BreakList(const std::vector<double>& breaks) {
    std::string text;
    for (const double b : breaks) {
        text += (text.empty() ? "" : ",") + std::to_string(b);
    }
    return text;
}

// The cost from every junction to the junction, by EID - 1: the oracle's arcs reversed.
std::vector<double> DistancesTo(const host::NetworkModel& network,
                                const host::oracle::NodeGraph& oracle,
                                int32_t junction) {
    // Dijkstra gives costs from one source to all vertices. Turning each arc round makes the cost
    // from the junction in this graph equal to the cost to it on the roads, so one run answers for
    // every junction. Vertices count from 0 and junctions from 1, hence the shifts by one.
    host::oracle::BoostGraph reversed(static_cast<size_t>(network.JunctionCount()));
    for (int32_t eid = 1; eid <= network.EdgeCount(); ++eid) {
        const host::Edge& edge = network.EdgeAt(eid);
        const auto from = static_cast<size_t>(edge.fromJunction - 1);
        const auto to = static_cast<size_t>(edge.toJunction - 1);
        // Travel along the edge goes from -> to, so its reversed arc goes to -> from. A direction
        // without a weight is closed and gets no arc, which keeps one-way streets one-way in the
        // reversed graph too.
        if (const auto w = oracle.Weight({eid, host::Direction::Along})) {
            boost::add_edge(to, from, host::oracle::WeightProperty(*w), reversed);
        }
        if (const auto w = oracle.Weight({eid, host::Direction::Against})) {
            boost::add_edge(from, to, host::oracle::WeightProperty(*w), reversed);
        }
    }
    // The same value fills the vector and serves as Dijkstra's infinity, so a junction that cannot
    // get to the target keeps kUnreachable and fails the isfinite tests that decide whether an arm
    // exists.
    std::vector<double> distances(boost::num_vertices(reversed), host::oracle::kUnreachable);
    boost::dijkstra_shortest_paths(
        reversed, static_cast<size_t>(junction - 1),
        boost::distance_map(distances.data()).distance_inf(host::oracle::kUnreachable));
    return distances;
}

// One row of SALines placed on its edge: the fractions it covers and its cumulative values at both ends.
struct LinePiece {
    int32_t facility = 0;
    // EIDs start at 1, so 0 means that no edge has been found for the row yet.
    int32_t edge = 0;
    bool along = true;  // drawn from the edge's from-junction towards its to-junction
    // Fractions of the edge measured from its from-junction, with low <= high whichever way the
    // line is drawn. The direction is kept in along alone.
    double low = 0.0;
    double high = 0.0;
    // The tests expect the smaller value here and the larger in toCumul in both travel directions,
    // even where a line toward the facility is drawn into the nearer junction. That is why toCumul
    // can serve as the cost at the far end.
    double fromCumul = 0.0;
    double toCumul = 0.0;
};

// The lines name a feature and positions along it; each is found on the edge of that feature that holds them.
std::vector<LinePiece> ReadLinePieces(const std::filesystem::path& file, const host::NetworkModel& network) {
    // Several edges may carry the same feature, each holding a part of its positions, so the
    // feature number alone does not identify an edge.
    std::multimap<int32_t, int32_t> edgesOfFeature;
    for (int32_t eid = 1; eid <= network.EdgeCount(); ++eid) {
        edgesOfFeature.emplace(network.EdgeAt(eid).featureOid, eid);
    }
    std::vector<LinePiece> pieces;
    for (const CsvRecord& row : ReadCsvRecords(file)) {
        LinePiece piece;
        piece.facility = std::stoi(row.at("FacilityID"));
        const int32_t oid = std::stoi(row.at("SourceOID"));
        const double p0 = std::stod(row.at("FromPosition"));
        const double p1 = std::stod(row.at("ToPosition"));
        // The search stops at the first edge that holds both ends of the line, since piece.edge is
        // then no longer 0. A line that ran over two edges of a feature would fit neither and fail
        // the check below.
        for (auto [it, end] = edgesOfFeature.equal_range(oid); it != end && piece.edge == 0; ++it) {
            const host::Edge& edge = network.EdgeAt(it->second);
            // Rescales a position on the feature to a fraction of this edge. On an edge holding
            // positions 0.25 to 0.75, position 0.5 gives 0.25 / 0.5 = 0.5. Dividing by the signed
            // length also works for an edge whose positions fall from its from-junction to its
            // to-junction.
            const auto fraction = [&](double p) {
                return (p - edge.fromPosition) / (edge.toPosition - edge.fromPosition);
            };
            const double a = fraction(p0);
            const double b = fraction(p1);
            // Both ends must lie on the edge. The small slack lets a line that ends exactly at a
            // junction pass in spite of rounding in the parsed positions.
            if (std::min(a, b) >= -1e-9 && std::max(a, b) <= 1.0 + 1e-9) {
                piece.edge = it->second;
                // Equal positions count as along, so a line of no length lands on one definite
                // arm, where it adds nothing to the covered length.
                piece.along = a <= b;
                piece.low = std::min(a, b);
                piece.high = std::max(a, b);
            }
        }
        // This does not stop the reading: a row without an edge marks the test as failed and is
        // still stored under edge 0, which the later loops over EIDs from 1 never look up.
        EXPECT_GT(piece.edge, 0) << "feature " << oid;
        piece.fromCumul = std::stod(row.at("FromCumul_Weight"));
        piece.toCumul = std::stod(row.at("ToCumul_Weight"));
        pieces.push_back(piece);
    }
    return pieces;
}

// Builds the command line shared by both road tests; the no-overlap test appends its own switch to
// the result. Travel away from the facility and unsplit lines are requested by leaving their
// options out, so those cases also depend on the command's defaults.
std::vector<std::string> ServiceAreaArguments(const RoadCase& road,
                                              const std::filesystem::path& facilities,
                                              const std::filesystem::path& output) {
    std::vector<std::string> arguments = {"service-area",
                                          "--network",
                                          road.graph.string(),
                                          "--coordinates",
                                          road.coordinates.string(),
                                          "--weight-units",
                                          "Meters",
                                          "--facilities",
                                          facilities.string(),
                                          "--default-breaks",
                                          BreakList(road.breaks),
                                          "--output",
                                          output.string(),
                                          "--quiet"};
    if (!road.fromFacility) {
        arguments.insert(arguments.end(), {"--travel-direction", "to-facility"});
    }
    if (road.split) {
        arguments.push_back("--split-lines-at-breaks");
    }
    return arguments;
}

// The fixture holds no state. It exists to give TEST_P its RoadCase parameter.
class ServiceAreaOracleTest : public ::testing::TestWithParam<RoadCase> {};

// Runs the command, then works out independently how far each facility reaches into each edge. An
// edge is treated as two arms, one from each junction. For each arm the summed length of the
// written lines and the cost at their far end must match the values derived from the oracle's
// junction costs.
TEST_P(ServiceAreaOracleTest, SALinesAreTheOraclesReach) {
    const RoadCase& road = GetParam();
    // Missing road data skips the case instead of failing it, so the suite can run where the
    // larger networks are not installed.
    if (!std::filesystem::exists(road.graph)) {
        GTEST_SKIP() << testsupport::MissingSharedData(road.graph);
    }
    const host::NetworkResult loaded = host::LoadDimacsFiles(road.graph, road.coordinates);
    ASSERT_TRUE(loaded.ok()) << loaded.error.message;
    const host::NetworkModel& network = *loaded.network;
    host::testing::TempFolder folder;
    // The facilities are written in the order of road.facilities, which the expected FacilityIDs
    // below rely on.
    const std::filesystem::path facilities =
        WriteJunctionPoints(folder, "facilities.csv", network, road.facilities);
    const CommandResult run =
        RunCommand(kCommand, ServiceAreaArguments(road, facilities, folder.File("out")));
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // (facility, edge, arm A) -> pieces; arm A leaves (or, toward the facility, enters) the from-junction.
    std::map<std::tuple<int32_t, int32_t, bool>, std::vector<LinePiece>> pieces;
    const double cutoff = *std::max_element(road.breaks.begin(), road.breaks.end());
    for (const LinePiece& piece : ReadLinePieces(folder.File("out/SALines.csv"), network)) {
        EXPECT_LE(piece.fromCumul, piece.toCumul + 1e-9);
        EXPECT_LE(piece.toCumul, cutoff + 1e-6);
        if (road.split) {
            for (const double b : road.breaks) {
                // A piece may end on a break but not run past it on both sides. With a break at
                // 600, a piece from 550 to 600 passes and one from 550 to 650 fails. The 1e-4
                // margin forgives rounding in the written costs.
                EXPECT_FALSE(piece.fromCumul < b - 1e-4 && b + 1e-4 < piece.toCumul) << "crosses " << b;
            }
        }
        // Splitting at breaks can put several pieces on one arm, so they are collected in a list.
        // Toward the facility the lines are drawn into the junction, so the flag is turned round
        // to keep arm A at the from-junction in both modes.
        pieces[{piece.facility, piece.edge, road.fromFacility ? piece.along : !piece.along}].push_back(piece);
    }

    host::oracle::OracleOptions options;
    options.costAttribute = "Weight";
    host::oracle::NodeGraph oracle(network, options);
    // A closed direction becomes kUnreachable, so the isfinite tests below rule out its arm
    // without a separate one-way check.
    const auto weight = [&](int32_t eid, bool alongEdge) {
        const auto w = oracle.Weight({eid, alongEdge ? host::Direction::Along : host::Direction::Against});
        return w ? *w : host::oracle::kUnreachable;
    };
    // Counts the arms whose far cost was really compared. The check at the end uses it so that the
    // test cannot pass on output with hardly any lines.
    size_t checked = 0;
    for (size_t f = 0; f < road.facilities.size(); ++f) {
        const int32_t facility = static_cast<int32_t>(f + 1);
        std::vector<double> g(static_cast<size_t>(network.JunctionCount()), host::oracle::kUnreachable);
        if (road.fromFacility) {
            g = oracle.DistancesFrom(road.facilities[f]);
        } else {
            g = DistancesTo(network, oracle, road.facilities[f]);
        }
        for (int32_t eid = 1; eid <= network.EdgeCount(); ++eid) {
            const host::Edge& edge = network.EdgeAt(eid);
            const double gA = g[static_cast<size_t>(edge.fromJunction - 1)];
            const double gB = g[static_cast<size_t>(edge.toJunction - 1)];
            // Away from the facility arm A travels along the edge; toward it, against it into the junction.
            const double cA = weight(eid, road.fromFacility);
            const double cB = weight(eid, !road.fromFacility);
            // An arm exists when its junction is reached, the direction of travel is open and the
            // junction itself lies within the largest break.
            const bool armA = std::isfinite(gA) && std::isfinite(cA) && gA <= cutoff;
            const bool armB = std::isfinite(gB) && std::isfinite(cB) && gB <= cutoff;
            // The point, as a fraction from the from-junction, where the two arms meet. With one
            // arm alone the whole edge is left to it: 1 for arm A, 0 for arm B, whose share is 1 -
            // meet.
            double meet = armA ? 1.0 : 0.0;
            if (armA && armB) {
                // Solves gA + x * cA = gB + (1 - x) * cB for x. With gA = 100, gB = 160 and both
                // costs 100, x = 160 / 200 = 0.8, and both arms arrive there at cost 180. Shortest
                // costs already keep x between 0 and 1, so the clamp takes up rounding.
                meet = std::clamp((gB + cB - gA) / (cA + cB), 0.0, 1.0);
            }
            // The share of an arm that the remaining budget pays for, at most the whole edge. An
            // arm that costs nothing is fully covered, which also avoids dividing by zero.
            const auto ratio = [](double budget, double c) {
                return c > 0.0 ? std::min(1.0, budget / c) : 1.0;
            };
            // Each arm ends at the meeting point or where the budget runs out, whichever comes
            // first. Continuing the numbers above with a cutoff of 170, arm A gets min(0.8, 0.7) =
            // 0.7 and arm B min(0.2, 0.1) = 0.1, leaving the middle 0.2 of the edge uncovered.
            const double reach[2] = {armA ? std::min(meet, ratio(cutoff - gA, cA)) : 0.0,
                                     armB ? std::min(1.0 - meet, ratio(cutoff - gB, cB)) : 0.0};
            for (const bool a : {true, false}) {
                const auto it = pieces.find({facility, eid, a});
                double covered = 0.0;
                double farCumul = 0.0;
                if (it != pieces.end()) {
                    for (const LinePiece& p : it->second) {
                        // Lengths are summed, so a stretch written twice for the same arm makes
                        // the total too large and fails the comparison, just as a gap makes it too
                        // small.
                        covered += p.high - p.low;
                        farCumul = std::max(farCumul, p.toCumul);
                    }
                }
                const double expected = reach[a ? 0 : 1];
                EXPECT_NEAR(covered, expected, 1e-6) << "facility " << facility << " edge " << eid;
                // The length is compared even for arms with no lines, but the far cost needs a
                // piece to read it from and a reach that is more than rounding.
                if (it != pieces.end() && expected > 1e-6) {
                    const double anchor = a ? gA : gB;
                    const double c = a ? cA : cB;
                    // Costs grow evenly along an edge. From a junction at 550 with 0.25 of an arm
                    // of cost 200, the far end must read 550 + 0.25 * 200 = 600. The tolerance
                    // grows with the junction's cost once that exceeds 1.
                    EXPECT_NEAR(farCumul, anchor + expected * c, 1e-6 * std::max(1.0, anchor))
                        << "facility " << facility << " edge " << eid;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, road.facilities.size() * 4);
}

// MonacoTowardSplit is the one case here that uses DistancesTo and the turned arms. The case names
// become part of the test names, so they must be unique and consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(Roads,
                         ServiceAreaOracleTest,
                         ::testing::Values(RoadCase{"MonacoAway",
                                                    kData / "roads/monaco.gr",
                                                    kData / "roads/monaco.co",
                                                    {300, 900, 1300, 1800},
                                                    {300.0, 600.0},
                                                    true,
                                                    false},
                                           RoadCase{"MonacoTowardSplit",
                                                    kData / "roads/monaco.gr",
                                                    kData / "roads/monaco.co",
                                                    {300, 1800},
                                                    {200.0, 450.0, 700.0},
                                                    false,
                                                    true},
                                           RoadCase{"PortoSplit",
                                                    kSharedData / "roads/porto.gr",
                                                    kSharedData / "roads/porto.co",
                                                    {5000, 30000},
                                                    {1000.0, 2000.0, 3000.0},
                                                    true,
                                                    true}),
                         [](const auto& info) { return info.param.name; });

// Lines that must not overlap: every reached stretch is written once, for the facility the network Voronoi
// gives it (a facility tied with it at that end passes too), with that facility's costs at its ends.
class ServiceAreaNoOverlapLinesTest : public ::testing::TestWithParam<RoadCase> {};

// Uses the same two-arm calculation as the test above, but with each junction's cost to its
// nearest facility, so one pass over the edges replaces a pass per facility. The weights are taken
// for travel away from the facility whatever fromFacility says, so a case toward the facility
// would need the arms turned as above.
TEST_P(ServiceAreaNoOverlapLinesTest, EachStretchOnceForItsNearestFacility) {
    const RoadCase& road = GetParam();
    if (!std::filesystem::exists(road.graph)) {
        GTEST_SKIP() << testsupport::MissingSharedData(road.graph);
    }
    const host::NetworkResult loaded = host::LoadDimacsFiles(road.graph, road.coordinates);
    ASSERT_TRUE(loaded.ok()) << loaded.error.message;
    const host::NetworkModel& network = *loaded.network;
    host::testing::TempFolder folder;
    const std::filesystem::path facilities =
        WriteJunctionPoints(folder, "facilities.csv", network, road.facilities);
    std::vector<std::string> arguments = ServiceAreaArguments(road, facilities, folder.File("out"));
    arguments.push_back("--no-overlap-lines");
    const CommandResult run = RunCommand(kCommand, arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // (edge, arm A) -> pieces of every facility; arm A leaves the from-junction.
    std::map<std::pair<int32_t, bool>, std::vector<LinePiece>> pieces;
    const double cutoff = *std::max_element(road.breaks.begin(), road.breaks.end());
    for (const LinePiece& piece : ReadLinePieces(folder.File("out/SALines.csv"), network)) {
        EXPECT_LE(piece.fromCumul, piece.toCumul + 1e-9);
        EXPECT_LE(piece.toCumul, cutoff + 1e-6);
        // The facility is left out of the key on purpose: lines of different facilities over the
        // same stretch are then added together and show up as too much covered length.
        pieces[{piece.edge, piece.along}].push_back(piece);
    }

    host::oracle::OracleOptions options;
    options.costAttribute = "Weight";
    host::oracle::NodeGraph oracle(network, options);
    std::vector<host::oracle::Seed> seeds;
    std::vector<std::vector<double>> each;
    // Seeds and single-facility costs are stored in the same order, so index f stands for
    // FacilityID f + 1 in both. All seeds start at cost 0, giving no facility a head start.
    for (const int32_t junction : road.facilities) {
        seeds.push_back({junction, 0.0});
        each.push_back(oracle.DistancesFrom(junction));
    }
    const host::oracle::MultiSourceResult voronoi = host::oracle::SolveMultiSource(oracle, seeds);
    // FacilityIDs as near a junction as its Voronoi owner.
    const auto nearest = [&](int32_t junction) {
        const auto j = static_cast<size_t>(junction - 1);
        std::vector<int32_t> ids;
        for (size_t f = 0; f < each.size(); ++f) {
            // Comparing each facility's own cost with the best one finds ties, where the command
            // may rightly pick another owner than the oracle. The isfinite test is needed because
            // two infinite costs would compare as equal and make every facility an owner of an
            // unreached junction.
            if (std::isfinite(voronoi.cost[j]) && each[f][j] <= voronoi.cost[j] + 1e-9) {
                ids.push_back(static_cast<int32_t>(f + 1));
            }
        }
        return ids;
    };
    const auto weight = [&](int32_t eid, bool alongEdge) {
        const auto w = oracle.Weight({eid, alongEdge ? host::Direction::Along : host::Direction::Against});
        return w ? *w : host::oracle::kUnreachable;
    };
    std::map<int32_t, size_t> stretchesOf;
    size_t shared = 0;  // edges whose two ends go to different facilities
    for (int32_t eid = 1; eid <= network.EdgeCount(); ++eid) {
        const host::Edge& edge = network.EdgeAt(eid);
        const double gA = voronoi.cost[static_cast<size_t>(edge.fromJunction - 1)];
        const double gB = voronoi.cost[static_cast<size_t>(edge.toJunction - 1)];
        const double cA = weight(eid, true);
        const double cB = weight(eid, false);
        const bool armA = std::isfinite(gA) && std::isfinite(cA) && gA <= cutoff;
        const bool armB = std::isfinite(gB) && std::isfinite(cB) && gB <= cutoff;
        double meet = armA ? 1.0 : 0.0;
        if (armA && armB) {
            // The same equation as for a single facility. Where the two junctions have different
            // owners, the meeting point is the border between their areas.
            meet = std::clamp((gB + cB - gA) / (cA + cB), 0.0, 1.0);
        }
        const auto ratio = [](double budget, double c) {
            return c > 0.0 ? std::min(1.0, budget / c) : 1.0;
        };
        const double reach[2] = {armA ? std::min(meet, ratio(cutoff - gA, cA)) : 0.0,
                                 armB ? std::min(1.0 - meet, ratio(cutoff - gB, cB)) : 0.0};
        const auto fromOwner = voronoi.seed[static_cast<size_t>(edge.fromJunction - 1)];
        const auto toOwner = voronoi.seed[static_cast<size_t>(edge.toJunction - 1)];
        // Both arms must really cover something. An edge entered from one side only does not show
        // two areas meeting, even if its junctions have different owners.
        if (reach[0] > 1e-6 && reach[1] > 1e-6 && fromOwner != toOwner) {
            ++shared;
        }
        for (const bool a : {true, false}) {
            const std::vector<int32_t> owners = nearest(a ? edge.fromJunction : edge.toJunction);
            const double expected = reach[a ? 0 : 1];
            const auto it = pieces.find({eid, a});
            double covered = 0.0;
            double farCumul = 0.0;
            if (it != pieces.end()) {
                for (const LinePiece& p : it->second) {
                    // An arm belongs to the owner of the junction it leaves. For a junction that
                    // is not reached the owner list is empty, so any line there fails.
                    EXPECT_NE(std::find(owners.begin(), owners.end(), p.facility), owners.end())
                        << "facility " << p.facility << " on edge " << eid;
                    covered += p.high - p.low;
                    farCumul = std::max(farCumul, p.toCumul);
                }
            }
            EXPECT_NEAR(covered, expected, 1e-6) << "edge " << eid << (a ? " from A" : " from B");
            if (it != pieces.end() && expected > 1e-6) {
                const double anchor = a ? gA : gB;
                const double c = a ? cA : cB;
                EXPECT_NEAR(farCumul, anchor + expected * c, 1e-6 * std::max(1.0, anchor)) << "edge " << eid;
                // Credits the arm to the facility of its first piece. The map's size then tells
                // how many facilities have at least one arm of their own.
                ++stretchesOf[it->second.front().facility];
            }
        }
    }
    // Every facility keeps some lines of its own, and the areas meet on some edges.
    EXPECT_EQ(stretchesOf.size(), road.facilities.size());
    EXPECT_GT(shared, 0U);
}

// The final checks of the test bind these values: the breaks must be large enough for areas to
// meet on some edge, and each facility needs at least one arm credited to it.
INSTANTIATE_TEST_SUITE_P(Roads,
                         ServiceAreaNoOverlapLinesTest,
                         ::testing::Values(RoadCase{"MonacoAway",
                                                    kData / "roads/monaco.gr",
                                                    kData / "roads/monaco.co",
                                                    {300, 900, 1300, 1800},
                                                    {500.0, 1000.0},
                                                    true,
                                                    false},
                                           RoadCase{"MonacoSplit",
                                                    kData / "roads/monaco.gr",
                                                    kData / "roads/monaco.co",
                                                    {300, 310, 1800},
                                                    {300.0, 700.0, 1000.0},
                                                    true,
                                                    true},
                                           RoadCase{"Porto",
                                                    kSharedData / "roads/porto.gr",
                                                    kSharedData / "roads/porto.co",
                                                    {5000, 5010, 30000},
                                                    {1000.0, 2000.0, 3000.0},
                                                    true,
                                                    false}),
                         [](const auto& info) { return info.param.name; });

// A --default-breaks text that holds no break is refused before anything is solved.
TEST(ServiceAreaCommandTest, BadDefaultBreaksExitWithTwo) {
    // One folder serves all three texts, because none of the runs may create the output folder. A
    // run that did would also fail the check for the texts after it.
    host::testing::TempFolder folder;
    for (const std::string breaks : {"5,x", "0,-1", ","}) {
        SCOPED_TRACE(breaks);
        const CommandResult run = RunCommand(
            kCommand, {"service-area", "--network", (kData / "roads/monaco.gr").string(), "--coordinates",
                       (kData / "roads/monaco.co").string(), "--weight-units", "Meters", "--facilities",
                       (kData / "closestfacility/monaco-facilities.csv").string(), "--default-breaks", breaks,
                       "--output", folder.File("out").string(), "--quiet"});
        // The exit code alone could come from another bad argument, so the message must also name
        // the option.
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("--default-breaks"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(folder.File("out")));
    }
}

// The polygon options reach the solver: the SAPolygons rows of the four monaco facilities and two breaks, as
// rings, disks, merged and not written, on sampled cells and on index tables.
TEST(ServiceAreaCommandTest, PolygonOptionsShapeTheSAPolygonsRows) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        size_t rows;
        bool merged;
        bool disks;
    };

    // Four facilities with two breaks give 4 * 2 = 8 rows. Merging joins the facilities and leaves
    // one row per break, so 2.
    const Case kCases[] = {
        {"rings by default", {}, 8, false, false},
        {"disks", {"--disks"}, 8, false, true},
        {"merged", {"--merge-polygons"}, 2, true, false},
        {"not overlapping, untrimmed", {"--no-overlap-polygons", "--no-trim"}, 8, false, false},
        {"trimmed in feet, on index tables",
         {"--trim-distance", "50:Feet", "--service-area-index"},
         8,
         false,
         false},
        {"none, lines only", {"--output-polygons", "none"}, 0, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case keeps the rows of an earlier run from being read as this
        // one's.
        host::testing::TempFolder folder;
        std::vector<std::string> arguments = {"service-area",
                                              "--network",
                                              (kData / "roads/monaco.gr").string(),
                                              "--coordinates",
                                              (kData / "roads/monaco.co").string(),
                                              "--facilities",
                                              (kData / "closestfacility/monaco-facilities.csv").string(),
                                              "--default-breaks",
                                              "300,600",
                                              "--output",
                                              folder.File("out").string(),
                                              "--quiet"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // A solve without polygons needs the lines.
        arguments.insert(arguments.end(), {"--output-lines", c.rows == 0 ? "true-shape" : "none"});
        const CommandResult run = RunCommand(kCommand, arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<CsvRecord> rows = ReadCsvRecords(folder.File("out/SAPolygons.csv"));
        // The checks below derive the expected break from the row's index, so a wrong count ends
        // the test here, including the cases still to come.
        ASSERT_EQ(rows.size(), c.rows);
        for (size_t i = 0; i < rows.size(); ++i) {
            const CsvRecord& row = rows[i];
            // Each facility's (or the merged) polygons come from the largest range down.
            const bool outer = i % 2 == 0;
            EXPECT_EQ(row.at("ToBreak"), outer ? "600" : "300");
            // A ring starts where the next smaller one ends, so the outer one runs from 300 to
            // 600. A disk starts at 0 for both breaks. The values are compared as text, so their
            // written form counts too.
            EXPECT_EQ(row.at("FromBreak"), outer && !c.disks ? "300" : "0");
            EXPECT_EQ(row.at("FacilityID").empty(), c.merged);
            const std::string range =
                (outer && !c.disks ? "300" : "0") + std::string(" - ") + row.at("ToBreak");
            const std::vector<std::string> names = {"Node 300", "Node 900", "Node 1300", "Node 1800"};
            // FacilityID 1 with the outer ring gives "Node 300 : 300 - 600". Merged rows have an
            // empty FacilityID, and the conditional keeps std::stoi from being called on it, which
            // would throw.
            const std::string facility =
                c.merged ? "" : names.at(static_cast<size_t>(std::stoi(row.at("FacilityID")) - 1)) + " : ";
            EXPECT_EQ(row.at("Name"), facility + range);
        }
    }
}

// Polygon option values that make no sense are refused before anything is solved.
TEST(ServiceAreaCommandTest, BadPolygonOptionsExitWithTwo) {
    host::testing::TempFolder folder;
    // Each entry is an option followed by its bad value: text that is no number, a negative
    // distance, a unit of time, a unit name to be refused, and an unknown polygon type.
    const std::vector<std::vector<std::string>> kCases = {
        {"--trim-distance", "x"},         {"--trim-distance", "-5"},         {"--trim-distance", "5:Minutes"},
        {"--trim-distance", "5:Parsecs"}, {"--output-polygons", "outlines"},
    };
    for (const std::vector<std::string>& bad : kCases) {
        SCOPED_TRACE(bad[1]);
        std::vector<std::string> arguments = {"service-area",
                                              "--network",
                                              (kData / "roads/monaco.gr").string(),
                                              "--coordinates",
                                              (kData / "roads/monaco.co").string(),
                                              "--facilities",
                                              (kData / "closestfacility/monaco-facilities.csv").string(),
                                              "--output",
                                              folder.File("out").string(),
                                              "--quiet"};
        arguments.insert(arguments.end(), bad.begin(), bad.end());
        const CommandResult run = RunCommand(kCommand, arguments);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        // The message must name the option under test, which shows that the run was refused for it
        // and not for some other argument.
        EXPECT_NE(run.err.find(bad[0]), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(folder.File("out")));
    }
}

}  // namespace
}  // namespace meridane::tools::testing
