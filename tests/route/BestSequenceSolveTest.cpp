// The route solve in the best sequence on generated grids and hand networks: the sequenced routes cost the
// Held-Karp optimum of their stops (over the Boost.Graph oracle's legs) with every combination of preserved
// ends, with and without time windows; the Sequence values written back; unreached stops, unreachable
// preserved ends and their messages; the inner OD solve reused per route, cancelled, and failing.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/host_guids.h"
#include "host/model/NetworkBuilder.h"
#include "platform/com/testing.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "com/clsids.h"
#include "odmatrix/TQODCostMatrixResult.h"
#include "odmatrix/TQODCostMatrixSolver.h"
#include "tests/route/RouteSolveFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/HeldKarp.h"
#include "tests/support/LocationOracle.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/ThreadError.h"
#include "tests/support/vrp/Instances.h"
#include "vrp/engine/ImpedanceCalc.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/FolderObjective.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Routes.h"
#include "vrp/engine/search/RoutesDriver.h"
#include "vrp/engine/search/SearchHeuristic.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The classes the inner OD solve creates by class id, registered for the test's life.
class BestSequenceSolveTest : public RouteSolveFixture {
protected:
    BestSequenceSolveTest()
        : odSolver_(CLSID_TQODCostMatrixSolver,
                    [this](IUnknown* outer, REFIID iid, void** object) {
                        ++innerSolvers_;
                        return CreateLibraryObject<TQODCostMatrixSolver>(outer, iid, object);
                    }),
          odResult_(
              std::in_place,
              CLSID_TQODCostMatrixResult,
              [](IUnknown* outer, REFIID iid, void** object) {
                  return CreateLibraryObject<TQODCostMatrixResult>(outer, iid, object);
              },
              platform::com::ClassInfo{CLSID_TQODCostMatrixResult,
                                       u"zantMeridane.TQODCostMatrixResult.1",
                                       {},
                                       u"TQODCostMatrixResult",
                                       {}}) {}

    void SetUp() override {
        RouteSolveFixture::SetUp();
        ASSERT_EQ(odSolver_.Result(), S_OK);
        ASSERT_EQ(odResult_->Result(), S_OK);
    }

    void Sequencing(bool preserveFirst, bool preserveLast) {
        ASSERT_EQ(settings_->put_FindBestSequence(VARIANT_TRUE), S_OK);
        ASSERT_EQ(settings_->put_PreserveFirstStop(preserveFirst ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        ASSERT_EQ(settings_->put_PreserveLastStop(preserveLast ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    }

    // The oracle's costs between the stops, n x n, infinity where no path leads.
    std::vector<double> OracleMatrix(const std::vector<Stop>& stops) const {
        host::oracle::OracleOptions options;
        options.costAttribute = platform::text::ToUtf8(impedance_);
        host::oracle::NodeGraph graph(Model(), options);
        host::oracle::LocationOracle oracle(graph, Model(), options.costAttribute);
        const std::vector<host::oracle::NetworkPoint> points = Points(stops);
        std::vector<double> matrix;
        for (size_t i = 0; i < stops.size(); ++i) {
            const std::vector<double> row = oracle.CostsFrom(points[i], points);
            matrix.insert(matrix.end(), row.begin(), row.end());
        }
        return matrix;
    }

    // The stops in the order of their Sequence values (by stop index).
    std::vector<int32_t> SequencedOrder(size_t n) const {
        const std::vector<double> sequence = Column(u"Stops", u"Sequence");
        std::vector<int32_t> order(n, -1);
        for (size_t i = 0; i < n && i < sequence.size(); ++i) {
            const auto k = static_cast<size_t>(sequence[i]) - 1;
            if (k < n) {
                order[k] = static_cast<int32_t>(i);
            }
        }
        return order;
    }

    // An unlocated stop of a route, far off the network; its object id.
    LONG PlaceUnlocated(std::u16string_view route) {
        const ComPtr<ITable> table = Class(u"Stops");
        const host::testing::NamedPoint far[] = {{u"Far", 1e7, 1e7}};
        std::vector<LONG> oids;
        EXPECT_EQ(host::testing::ContextFixture::InsertPoints(table.Get(), far, &oids), S_OK);
        std::vector<host::testing::LocatedRow> rows;
        EXPECT_EQ(network_->LocateRows(table.Get(), &rows), S_OK);
        SetStop(oids.at(0), u"RouteName", HxCore::Variant(route));
        return oids.at(0);
    }

    int32_t innerSolvers_ = 0;
    platform::com::testing::ScopedClassRegistration odSolver_;
    // Reset by a test that takes the inner solve's result class away.
    std::optional<platform::com::testing::ScopedClassRegistration> odResult_;
};

// Stops on distinct random junctions of the grid.
std::vector<Stop> RandomStops(std::mt19937& random, int32_t junctions, int32_t n) {
    std::vector<int32_t> all(static_cast<size_t>(junctions));
    for (int32_t j = 0; j < junctions; ++j) {
        all[static_cast<size_t>(j)] = j + 1;
    }
    std::shuffle(all.begin(), all.end(), random);
    std::vector<Stop> stops;
    for (int32_t i = 0; i < n; ++i) {
        stops.push_back(J(all[static_cast<size_t>(i)]));
    }
    return stops;
}

// Seeded grids with asymmetric costs and one-way streets, 3 to 8 stops, every combination of preserved
// ends: the route never costs less than the Held-Karp optimum over the oracle's legs and reaches it up to
// four stops (and mostly beyond), and no relocation of one stop improves it; its order is a permutation
// keeping the preserved ends, and the Sequence values give that order.
TEST_F(BestSequenceSolveTest, TheSequencedRouteCostsTheHeldKarpOptimum) {
    struct Ends {
        const char* name;
        bool first;
        bool last;
    };

    const Ends kEnds[] = {
        {"both ends", true, true}, {"first", true, false}, {"last", false, true}, {"none", false, false}};
    int32_t reached = 0;
    int32_t missed = 0;
    for (const uint32_t seed : {3u, 5u, 11u}) {
        const host::GridOptions options{.asymmetry = 0.4, .oneWayFraction = seed == 11 ? 0.2 : 0.0};
        for (int32_t n = 3; n <= 8; ++n) {
            for (const Ends& ends : kEnds) {
                SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << n << " stops, " << ends.name);
                ASSERT_NO_FATAL_FAILURE(
                    OpenGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = seed}, options));
                std::mt19937 random(seed * 100 + static_cast<uint32_t>(n));
                const std::vector<Stop> stops = RandomStops(random, Model().JunctionCount(), n);
                Place(stops);
                ASSERT_NO_FATAL_FAILURE(Sequencing(ends.first, ends.last));
                const std::vector<double> matrix = OracleMatrix(stops);
                const host::oracle::HeldKarpResult best =
                    host::oracle::HeldKarpOrder(matrix, n, ends.first, ends.last);
                ASSERT_LT(best.cost, kInfinity);
                VARIANT_BOOL partial = VARIANT_TRUE;
                ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
                EXPECT_EQ(partial, VARIANT_FALSE);
                const std::vector<double> total = Column(u"Routes", u"Total_" + impedance_);
                ASSERT_EQ(total.size(), 1u);
                const double tolerance = 1e-9 * std::max(1.0, best.cost);
                EXPECT_GE(total[0], best.cost - tolerance);
                if (n <= 4) {
                    EXPECT_NEAR(total[0], best.cost, tolerance);
                } else {
                    EXPECT_LE(total[0], 1.25 * best.cost);
                    missed += total[0] > best.cost + tolerance ? 1 : 0;
                }
                const std::vector<int32_t> order = SequencedOrder(static_cast<size_t>(n));
                ASSERT_EQ(std::count(order.begin(), order.end(), -1), 0);
                EXPECT_NEAR(host::oracle::OrderCost(matrix, n, order), total[0],
                            1e-9 * std::max(1.0, total[0]));
                EXPECT_LE(total[0],
                          host::oracle::CheapestRelocation(matrix, n, order, ends.first, ends.last).cost +
                              tolerance);

                if (ends.first) {
                    EXPECT_EQ(order.front(), 0);
                }
                if (ends.last) {
                    EXPECT_EQ(order.back(), n - 1);
                }
                ++reached;
            }
        }
    }
    EXPECT_EQ(reached, 3 * 6 * 4);
    // From five stops on the tabu search over relocation and 2-opt may end in a local optimum of both (it
    // cannot leave one whose best neighbours are swaps of two neighbouring stops); it stays rare.
    EXPECT_LE(missed, 3 * 4 * 4 / 10);
}

// Windows of a whole week change nothing; windows around the arrivals of a known order are met without
// violation.
TEST_F(BestSequenceSolveTest, TimeWindowsThatAnOrderMeetsAreMet) {
    ASSERT_NO_FATAL_FAILURE(
        OpenGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 7}, {.asymmetry = 0.3}));
    std::mt19937 random(17);
    const std::vector<Stop> stops = RandomStops(random, Model().JunctionCount(), 7);
    const std::vector<LONG> oids = Place(stops);
    ASSERT_NO_FATAL_FAILURE(Sequencing(true, true));
    const double start = kWednesday + 8.0 / 24.0;
    ASSERT_NO_FATAL_FAILURE(UseStartTime(start, VARIANT_TRUE));
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const std::vector<double> free = Column(u"Routes", u"Total_" + impedance_);
    ASSERT_EQ(free.size(), 1u);

    ASSERT_EQ(settings_->put_UseTimeWindows(VARIANT_TRUE), S_OK);
    for (const LONG oid : oids) {
        SetStop(oid, u"TimeWindowStart", HxCore::Variant::Date(start));
        SetStop(oid, u"TimeWindowEnd", HxCore::Variant::Date(start + 7.0));
    }
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    ExpectNearRelative(Column(u"Routes", u"Total_" + impedance_), free);
    ExpectNearRelative(Column(u"Routes", u"TotalViolation_" + impedance_), {0.0});

    // An order that the free solve would not take: the inner stops reversed.
    const std::vector<double> matrix = OracleMatrix(stops);
    const int32_t n = static_cast<int32_t>(stops.size());
    std::vector<int32_t> order = SequencedOrder(stops.size());
    std::reverse(order.begin() + 1, order.end() - 1);
    double arrival = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        if (k > 0) {
            arrival += matrix[static_cast<size_t>(order[k - 1] * n + order[k])];
        }
        const LONG oid = oids[static_cast<size_t>(order[static_cast<size_t>(k)])];
        SetStop(oid, u"TimeWindowStart", HxCore::Variant::Date(start + (arrival - 0.5) * kMinute));
        SetStop(oid, u"TimeWindowEnd", HxCore::Variant::Date(start + (arrival + 0.5) * kMinute));
    }
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    ExpectNearRelative(Column(u"Routes", u"TotalViolation_" + impedance_), {0.0});
    EXPECT_EQ(SequencedOrder(stops.size()), order);
}

// J1 - J2 - J3 and apart J4 - J5: from a preserved first stop on J1 the stops on J4 and J5 are not reached.
// They are numbered after the order in their own order, with Status 5 and a message each.
TEST_F(BestSequenceSolveTest, UnreachedStopsAreNumberedAfterTheOrder) {
    const struct {
        std::u16string_view route;
        std::vector<std::u16string> messages;
    } kCases[] = {
        {u"", {u"Location \"S2\" was unreached.", u"Location \"S4\" was unreached."}},
        {u"R",
         {u"For route \"R\", location \"S2\" was unreached.",
          u"For route \"R\", location \"S4\" was unreached."}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.route));
        ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
        Place({J(1, c.route), J(4, c.route), J(3, c.route), J(5, c.route), J(2, c.route)});
        ASSERT_NO_FATAL_FAILURE(Sequencing(true, false));
        VARIANT_BOOL partial = VARIANT_FALSE;
        ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        EXPECT_EQ(partial, VARIANT_TRUE);
        EXPECT_EQ(Column(u"Stops", u"Sequence"), (std::vector<double>{1, 4, 3, 5, 2}));
        EXPECT_EQ(Column(u"Stops", u"Status"), (std::vector<double>{0, 5, 0, 5, 0}));
        ExpectNearRelative(Column(u"Routes", u"Total_Minutes"), {20.0});
        for (const std::u16string& text : c.messages) {
            EXPECT_TRUE(HasMessage(text, static_cast<LONG>(0x8004500A))) << platform::text::ToUtf8(text);
        }
    }
}

// A preserved end that cannot be kept leaves its route unsolved with a message; the other route is solved.
// Without another route the solve fails with "No solution found." once the sequences are written.
TEST_F(BestSequenceSolveTest, APreservedEndThatCannotBeKeptSkipsItsRoute) {
    const struct {
        const char* name;
        bool first;
        bool last;
        std::vector<Stop> stops;  // J4 is apart from J1 - J2 - J3
        std::u16string unnamed;
        std::u16string named;
        uint32_t code;
        std::vector<Stop> other;  // route B's stops and the sequence its best order gives them
        std::vector<double> otherSequence;
    } kCases[] = {
        {"first",
         true,
         false,
         {J(4), J(1), J(2)},
         u"No route from first location \"S1\" to all other locations.",
         u"No route for \"A\" from first location \"S1\" to all other locations.",
         0x8004501B,
         {J(1, u"B"), J(3, u"B"), J(2, u"B")},
         {1, 3, 2}},
        {"last",
         false,
         true,
         {J(1), J(2), J(4)},
         u"No route to last location \"S3\" from all other locations.",
         u"No route for \"A\" to last location \"S3\" from all other locations.",
         0x8004501B,
         {J(2, u"B"), J(1, u"B"), J(3, u"B")},
         {2, 1, 3}},
        {"both",
         true,
         true,
         {J(1), J(2), J(4)},
         u"No route from first location \"S1\" to last location \"S3\".",
         u"No route for \"A\" from first location \"S1\" to last location \"S3\".",
         0x8004502B,
         {J(1, u"B"), J(2, u"B"), J(3, u"B")},
         {1, 2, 3}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Named, beside a route B that can be solved.
        ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
        std::vector<Stop> stops;
        for (Stop stop : c.stops) {
            stop.route = u"A";
            stops.push_back(stop);
        }
        stops.insert(stops.end(), c.other.begin(), c.other.end());
        Place(stops);
        ASSERT_NO_FATAL_FAILURE(Sequencing(c.first, c.last));
        VARIANT_BOOL partial = VARIANT_FALSE;
        ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        EXPECT_TRUE(HasMessage(c.named, static_cast<LONG>(c.code))) << platform::text::ToUtf8(c.named);
        EXPECT_EQ(Column(u"Routes", u"StopCount"), std::vector<double>{3.0});
        // Route A's rows keep the numbers the grouping gave them.
        std::vector<double> sequences = {1, 2, 3};
        sequences.insert(sequences.end(), c.otherSequence.begin(), c.otherSequence.end());
        EXPECT_EQ(Column(u"Stops", u"Sequence"), sequences);
        EXPECT_EQ(partial, VARIANT_TRUE);

        // Unnamed and alone.
        ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
        Place(c.stops);
        ASSERT_NO_FATAL_FAILURE(Sequencing(c.first, c.last));
        EXPECT_EQ(Solve(), static_cast<HRESULT>(0x80045035));
        EXPECT_EQ(TakeThreadError().description, u"No solution found.");
        EXPECT_TRUE(HasMessage(c.unnamed, static_cast<LONG>(c.code))) << platform::text::ToUtf8(c.unnamed);
    }
}

// Each solved route's rows take their order, its unlocated row the next number; the rows of a route left
// unsolved keep what the grouping gave them (an unlocated one stays null). One inner OD solver serves every
// route of a solve, each matrix with its own route's stops.
TEST_F(BestSequenceSolveTest, SequencesAreWrittenRouteByRouteFromOneInnerSolver) {
    ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
    ASSERT_EQ(QueryAs<ITQSolverDefinition>(settings_.Get())->put_IgnoreInvalidLocations(VARIANT_TRUE), S_OK);
    Place({J(1, u"A"), J(3, u"A"), J(2, u"A"), J(4, u"B"), J(1, u"B"), J(3, u"C"), J(2, u"C"), J(1, u"C")});
    PlaceUnlocated(u"A");
    PlaceUnlocated(u" b ");
    ASSERT_NO_FATAL_FAILURE(Sequencing(true, false));
    innerSolvers_ = 0;
    VARIANT_BOOL partial = VARIANT_FALSE;
    ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    EXPECT_EQ(innerSolvers_, 1);
    EXPECT_EQ(partial, VARIANT_TRUE);
    const std::vector<double> sequence = Column(u"Stops", u"Sequence");
    ASSERT_EQ(sequence.size(), 10u);
    // A: J1, J2, J3 and then its unlocated row; B (J4 reaches nothing) as grouped; C: J3, J2, J1.
    EXPECT_EQ(std::vector<double>(sequence.begin(), sequence.begin() + 8),
              (std::vector<double>{1, 3, 2, 1, 2, 1, 2, 3}));
    EXPECT_EQ(sequence[8], 4.0);
    EXPECT_TRUE(std::isnan(sequence[9]));
    ExpectNearRelative(Column(u"Routes", u"Total_Minutes"), {20.0, 20.0});
}

// A stop that may not be turned at inside the route is met on the side of the cheapest order and side
// choice; one at an unpreserved end of the order may be turned at. Over every order and side choice of the
// oracle's legs.
TEST_F(BestSequenceSolveTest, StopsThatMayNotBeTurnedAtTakeTheSidesOfTheCheapestTour) {
    const struct {
        const char* name;
        uint32_t seed;
        std::vector<Stop> stops;
        std::vector<bool> noUTurn;
        bool preserved;
    } kCases[] = {
        {"two inside", 5, {J(1), E(8, 0.5), E(27, 0.4), J(36)}, {false, true, true, false}, true},
        {"three inside",
         9,
         {J(6), E(12, 0.5), E(20, 0.3), E(41, 0.6), J(31)},
         {false, true, true, true, false},
         true},
        {"at the ends", 3, {E(8, 0.5), J(15), E(33, 0.5), J(22)}, {true, false, true, false}, false},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(
            OpenGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = c.seed}, {.asymmetry = 0.3}));
        const std::vector<LONG> oids = Place(c.stops);
        for (size_t i = 0; i < c.stops.size(); ++i) {
            if (c.noUTurn[i]) {
                SetStop(oids[i], u"CurbApproach", HxCore::Variant(int32_t{3}));
            }
        }
        ASSERT_NO_FATAL_FAILURE(Sequencing(c.preserved, c.preserved));
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);

        // The oracle: every order (ends kept when preserved), every side of the stops inside it.
        host::oracle::OracleOptions options;
        options.costAttribute = platform::text::ToUtf8(impedance_);
        host::oracle::NodeGraph graph(Model(), options);
        host::oracle::LocationOracle oracle(graph, Model(), options.costAttribute);
        const std::vector<host::oracle::NetworkPoint> points = Points(c.stops);
        std::vector<int32_t> order(c.stops.size());
        std::iota(order.begin(), order.end(), 0);
        double best = kInfinity;
        do {
            if (c.preserved &&
                (order.front() != 0 || order.back() != static_cast<int32_t>(order.size()) - 1)) {
                continue;
            }
            for (uint32_t sides = 0; sides < (1u << order.size()); ++sides) {
                std::vector<host::oracle::NetworkPoint> tour;
                for (size_t k = 0; k < order.size(); ++k) {
                    host::oracle::NetworkPoint point = points[static_cast<size_t>(order[k])];
                    const bool inside = k > 0 && k + 1 < order.size();
                    if (c.noUTurn[static_cast<size_t>(order[k])] && inside) {
                        point.along = (sides >> k & 1u) != 0;
                        point.against = !point.along;
                    }
                    tour.push_back(point);
                }
                double cost = 0.0;
                for (size_t k = 1; k < tour.size(); ++k) {
                    const host::oracle::NetworkPoint to[] = {tour[k]};
                    cost += oracle.CostsFrom(tour[k - 1], to)[0];
                }
                best = std::min(best, cost);
            }
        } while (std::next_permutation(order.begin(), order.end()));
        ASSERT_LT(best, kInfinity);
        ExpectNearRelative(Column(u"Routes", u"Total_" + impedance_), {best});
    }
}

// Three stops that may not be turned at between preserved ends, each on the cross street of a loop off a main
// street, the loops joined by one-way links (U1 -> U2, V1 -> V2). Met from neighbours that may be met either
// way, the sides of the stops gain 2, 1 and 10: the first pass fixes the last stop (10) and the first (2);
// met from those fixed sides, the middle stop gains by the side opposite to the one it first leaned to, and
// fixing it with the others would cost 39 more. The stops at the ends may be turned at. Checked against the
// cheapest order and side choice of the oracle's legs.
TEST_F(BestSequenceSolveTest, SidesAreFixedByTheLargestGainsFirst) {
    host::NetworkBuilder builder("Line");
    const int32_t minutes = builder.AddCostAttribute("Minutes", host::Units::Minutes);
    for (int32_t k = 0; k < 5; ++k) {
        builder.AddJunction(1000.0 * k, 0.0);  // J1 .. J5: the main street; J2, J3, J4 the loops' hubs
    }
    for (int32_t k = 1; k <= 3; ++k) {
        builder.AddJunction(1000.0 * k - 200.0, 500.0);  // Uk: J6, J8, J10
        builder.AddJunction(1000.0 * k + 200.0, 500.0);  // Vk: J7, J9, J11
    }
    for (int32_t k = 1; k <= 4; ++k) {
        builder.AddEdge(k, k + 1, {{minutes, 100, 100}});  // E1 .. E4
    }
    const double toU[] = {32, 33, 39};
    const double fromU[] = {31, 29, 49};
    for (int32_t k = 0; k < 3; ++k) {
        const int32_t hub = k + 2;
        const int32_t u = 6 + 2 * k;
        builder.AddEdge(hub, u, {{minutes, toU[k], fromU[k]}});  // E5, E8, E11
        builder.AddEdge(u, u + 1, {{minutes, 40, 40}});          // E6, E9, E12: the stops' cross streets
        builder.AddEdge(u + 1, hub, {{minutes, 30, 30}});
    }
    builder.AddEdge(7, 9, {{minutes, 10, 1000}});
    builder.AddEdge(6, 8, {{minutes, 10, 1000}});
    ASSERT_NO_FATAL_FAILURE(OpenModel(builder.Build()));
    const std::vector<Stop> stops = {E(1, 0.5, u"", 0.0, 5.0), E(6, 0.5, u"", 0.0, 5.0),
                                     E(9, 0.5, u"", 0.0, -5.0), E(12, 0.5, u"", 0.0, 5.0),
                                     E(4, 0.5, u"", 0.0, -5.0)};
    const std::vector<LONG> oids = Place(stops);
    for (const LONG oid : oids) {
        SetStop(oid, u"CurbApproach", HxCore::Variant(int32_t{3}));
    }
    ASSERT_NO_FATAL_FAILURE(Sequencing(true, true));
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);

    host::oracle::OracleOptions options;
    options.costAttribute = platform::text::ToUtf8(impedance_);
    host::oracle::NodeGraph graph(Model(), options);
    host::oracle::LocationOracle oracle(graph, Model(), options.costAttribute);
    const std::vector<host::oracle::NetworkPoint> points = Points(stops);
    auto met = [&](size_t i, bool along) {
        host::oracle::NetworkPoint point = points[i];
        point.along = along;
        point.against = !along;
        return point;
    };
    auto leg = [&](const host::oracle::NetworkPoint& from, const host::oracle::NetworkPoint& to) {
        const host::oracle::NetworkPoint target[] = {to};
        return oracle.CostsFrom(from, target)[0];
    };
    // The gains of the fixture, from neighbours met either way.
    const double kGains[] = {2.0, 1.0, 10.0};
    for (size_t i = 1; i <= 3; ++i) {
        const double along = leg(points[i - 1], met(i, true)) + leg(met(i, true), points[i + 1]);
        const double against = leg(points[i - 1], met(i, false)) + leg(met(i, false), points[i + 1]);
        EXPECT_NEAR(std::abs(along - against), kGains[i - 1], 1e-9) << "stop " << i + 1;
    }

    // Every order of the inner stops and every side of them; the ends met either way.
    std::vector<int32_t> order = {1, 2, 3};
    double best = kInfinity;
    std::vector<bool> bestAlong;
    do {
        for (uint32_t sides = 0; sides < 8u; ++sides) {
            std::vector<host::oracle::NetworkPoint> tour = {points[0]};
            std::vector<bool> along(5, true);
            for (size_t k = 0; k < 3; ++k) {
                const auto i = static_cast<size_t>(order[k]);
                along[i] = (sides >> k & 1u) != 0;
                tour.push_back(met(i, along[i]));
            }
            tour.push_back(points[4]);
            double cost = 0.0;
            for (size_t k = 1; k < tour.size(); ++k) {
                cost += leg(tour[k - 1], tour[k]);
            }
            if (cost < best - 1e-9) {
                best = cost;
                bestAlong = along;
            }
        }
    } while (std::next_permutation(order.begin(), order.end()));
    ASSERT_LT(best, kInfinity);
    ExpectNearRelative(Column(u"Routes", u"Total_" + impedance_), {best});
    EXPECT_EQ(Column(u"Stops", u"Sequence"), (std::vector<double>{1, 2, 3, 4, 5}));
    // Met along its edge, a stop on the edge's right is on its right side (1), else on its left (2).
    const std::vector<double> sideOfEdge = Column(u"Stops", u"SideOfEdge");
    const std::vector<double> arrive = Column(u"Stops", u"ArriveCurbApproach");
    const std::vector<double> depart = Column(u"Stops", u"DepartCurbApproach");
    for (size_t i = 1; i <= 3; ++i) {
        const double side = bestAlong[i] == (sideOfEdge[i] == 1.0) ? 1.0 : 2.0;
        EXPECT_EQ(arrive[i], side) << "stop " << i + 1;
        EXPECT_EQ(depart[i], side) << "stop " << i + 1;
    }
}

// The inner OD solve polls the route solve's cancellation: a cancelled solve fails with E_ABORT and writes
// no route.
TEST_F(BestSequenceSolveTest, ACancelledInnerSolveFailsTheSolve) {
    ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
    Place({J(1), J(3), J(2)});
    ASSERT_NO_FATAL_FAILURE(Sequencing(true, false));
    ComPtr<ITrackCancel> cancel;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
    ASSERT_EQ(cancel->Cancel(), S_OK);
    EXPECT_EQ(Solve(nullptr, cancel.Get()), E_ABORT);
    EXPECT_EQ(TakeThreadError().description, u"Solve operation cancelled by user.");
    EXPECT_TRUE(Column(u"Routes", u"StopCount").empty());
}

// A closed tour through TSPLIB's eil51 on a complete network of its rounded distances (the cities on a
// circle, so that no edge passes through another city): the route solver's order is the one the engine finds
// for the same one-route problem set up directly (city 1 as both depots, every other city an order), as the
// engine's one-route benchmark sets it up.
TEST_F(BestSequenceSolveTest, TheClosedTourOfEil51IsTheEnginesOwnOrder) {
    std::string error;
    const std::optional<vrptest::TspInstance> instance =
        vrptest::ReadTsplib(std::string(MERIDANE_DATA_DIR) + "/../tests/vrp/data/eil51.tsp", error);
    ASSERT_TRUE(instance) << error;
    const int32_t n = instance->size();
    // The costs the inner matrix holds: shortest paths over the rounded distances.
    std::vector<double> closure(static_cast<size_t>(n * n));
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            closure[static_cast<size_t>(i * n + j)] = static_cast<double>(instance->distance(i, j));
        }
    }
    for (int32_t k = 0; k < n; ++k) {
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t j = 0; j < n; ++j) {
                double& d = closure[static_cast<size_t>(i * n + j)];
                d = std::min(
                    d, closure[static_cast<size_t>(i * n + k)] + closure[static_cast<size_t>(k * n + j)]);
            }
        }
    }

    host::NetworkBuilder builder("eil51");
    const int32_t minutes = builder.AddCostAttribute("Minutes", host::Units::Minutes);
    for (int32_t i = 0; i < n; ++i) {
        const double angle = 2.0 * std::numbers::pi * i / n;
        builder.AddJunction(1.0e6 * std::cos(angle), 1.0e6 * std::sin(angle));
    }
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = i + 1; j < n; ++j) {
            const double d = static_cast<double>(instance->distance(i, j));
            builder.AddEdge(i + 1, j + 1, {{minutes, d, d}});
        }
    }
    ASSERT_NO_FATAL_FAILURE(OpenModel(builder.Build()));
    std::vector<Stop> stops;
    for (int32_t k = 0; k <= n; ++k) {
        stops.push_back(J(k % n + 1));
    }
    Place(stops);
    ASSERT_NO_FATAL_FAILURE(Sequencing(true, true));
    ASSERT_EQ(settings_->put_OutputLines(zantTQOutputLineNone), S_OK);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    std::vector<int32_t> solved = SequencedOrder(stops.size());
    for (int32_t& city : solved) {
        city %= n;
    }

    // The engine's own: city 0 as both depots, node = city.
    class Closure final : public VRP::Impedance_calc {
    public:
        Closure(const std::vector<double>& costs, int32_t n) : costs_(costs), n_(n) {}

        bool no_per_stop_delay() override { return true; }

        bool query(uint32_t from, uint32_t to, double& time, double& distance) override {
            time = costs_[from * static_cast<uint32_t>(n_) + to];
            distance = 0.0;
            return true;
        }

    private:
        const std::vector<double>& costs_;
        int32_t n_;
    } calc(closure, n);

    VRP::Folder folder(VRP::Folder::kPlanar, 3, 0, nullptr);
    const VRP::Window open{0.0, VRP::kOpen, VRP::kOpen};
    VRP::Depot* start = folder.add_depot(0);
    VRP::Depot* end = folder.add_depot(n);
    VRP::Route* route = folder.add_route(1, &calc);
    ASSERT_TRUE(folder.usable() && start && end && route);
    ASSERT_EQ(start->SetTW(1, &open), VRP::kOk);
    ASSERT_EQ(end->SetTW(1, &open), VRP::kOk);
    start->node = end->node = 0;
    for (int32_t city = 1; city < n; ++city) {
        VRP::Order* order = folder.add_order(city);
        ASSERT_TRUE(order && order->SetTW(1, &open) == VRP::kOk);
        order->node = city;
    }
    folder.routes().single_tour = 1;
    route->start_depot = start;
    route->end_depot = end;
    route->MaxOrderCount = n - 1;
    const uint32_t kinds[] = {0, 1};
    ASSERT_EQ(route->set_max_orders(2 * route->MaxOrderCount + 7), VRP::kOk);
    ASSERT_EQ(folder.objective().SetObjParams({1.0, 1.0, 11.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0, 0}), VRP::kOk);
    ASSERT_EQ(VRP::AddImproveStep(folder, 1, VRP::Tabu_search(300, 8, 50, 0.0, 0.0), 2, kinds, 0), VRP::kOk);
    folder.objective().reschedule_routes();
    ASSERT_EQ(folder.routes().solve(), VRP::kOk);
    std::vector<int32_t> engine = {0};
    const VRP::Route_segment& sequence = *route->sequence();
    for (int32_t p = 1; p + 1 < sequence.count(); ++p) {
        VRP::Stop_info info;
        ASSERT_EQ(sequence.GetStopInfo(p, info), VRP::kOk);
        engine.push_back(info.object_id);
    }
    engine.push_back(0);
    EXPECT_EQ(solved, engine);
}

// An inner OD solve that fails (here without its result class) fails the route solve with 0x800450EC; the
// inner solve's own error is not passed on.
TEST_F(BestSequenceSolveTest, AFailingInnerSolveFailsTheSolveWithItsOwnError) {
    ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
    Place({J(1), J(3), J(2)});
    ASSERT_NO_FATAL_FAILURE(Sequencing(true, false));
    odResult_.reset();
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x800450EC));
    const platform::testing::ThreadError error = TakeThreadError();
    EXPECT_EQ(error.description, u"Failure while working with internal OD cost matrix problem instance.");
    EXPECT_EQ(error.guid, IID_ITQVRPSolver);
    EXPECT_TRUE(Column(u"Routes", u"StopCount").empty());
}

}  // namespace
}  // namespace meridane::testing
