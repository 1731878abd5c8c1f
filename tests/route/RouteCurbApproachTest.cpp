// Routes through stops that may not be turned at (curb approach 3): each such stop inside a route is met and
// left on one side. The sides and totals are checked against an enumeration of every side choice over the
// Boost.Graph oracle's leg costs, on grids (with one-way streets elsewhere) and on Porto; with time windows
// against the same enumeration weighing waits and lateness as the scheduler does; and a stop that no side
// reaches ends its route with message 210 or 1076.

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "tests/route/RouteSolveFixture.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/LocationOracle.h"
#include "tests/support/SharedData.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;

const std::filesystem::path kSharedData = testsupport::SharedDataFolder();
constexpr int32_t kRight = 1;
constexpr int32_t kLeft = 2;
constexpr int32_t kNoUTurn = 3;
constexpr double kLateness = 10.0;

// A window in minutes from the route start; none by default.
struct Window {
    double start = -1.0;
    double end = -1.0;
};

// The outcome of every side choice of a route's no-U-turn stops: the cheapest, and per stop the cheapest
// with the stop on its right side and on its left side (infinite for the other stops).
struct Enumeration {
    static constexpr double kNone = std::numeric_limits<double>::infinity();

    double best = kNone;
    std::vector<std::array<double, 2>> byState;

    // The side that every cheapest choice gives the stop: kRight, kLeft, or 0 when both sides are among
    // them or the stop has no choice.
    int32_t Side(size_t stop) const {
        const std::array<double, 2>& state = byState[stop];
        const double tolerance = 1e-6 * std::max(1.0, std::abs(best));
        if (state[0] == kNone || std::abs(state[0] - state[1]) <= tolerance) {
            return 0;
        }
        return state[0] < state[1] ? kRight : kLeft;
    }

    // The decided sides of every stop.
    std::vector<int32_t> Sides() const {
        std::vector<int32_t> sides;
        for (size_t i = 0; i < byState.size(); ++i) {
            sides.push_back(Side(i));
        }
        return sides;
    }
};

// Whether some stop has a decided side in both and the two differ.
bool Differ(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != 0 && b[i] != 0 && a[i] != b[i]) {
            return true;
        }
    }
    return false;
}

class RouteCurbApproachTest : public RouteSolveFixture {
protected:
    // Places the stops and gives the ones marked curb approach 3.
    void PlaceWithNoUTurn(const std::vector<Stop>& stops, const std::vector<bool>& noUTurn) {
        const std::vector<LONG> oids = Place(stops);
        for (size_t i = 0; i < stops.size(); ++i) {
            if (noUTurn[i]) {
                SetStop(oids[i], u"CurbApproach", HxCore::Variant(kNoUTurn));
            }
        }
    }

    // The oracle's location of a stop in each of its states: one either-side state, or a no-U-turn stop met
    // on its right side (travelling along the edge when it lies on the edge's right) and on its left side.
    std::vector<host::oracle::NetworkPoint> States(const Stop& stop, bool noUTurn, double sideOfEdge) const {
        host::oracle::NetworkPoint point;
        point.junction = stop.junction;
        point.eid = stop.eid;
        point.position = stop.fraction;
        if (!noUTurn) {
            return {point};
        }
        host::oracle::NetworkPoint right = point;
        right.along = sideOfEdge == 1.0;
        right.against = !right.along;
        host::oracle::NetworkPoint left = point;
        left.along = !right.along;
        left.against = right.along;
        return {right, left};
    }

    // Leg costs by leg, from state to state (state 0 is right for a no-U-turn stop, 1 left).
    using LegTable = std::vector<std::vector<std::vector<double>>>;

    LegTable OracleLegs(const std::vector<Stop>& stops, const std::vector<bool>& noUTurn) const {
        host::oracle::OracleOptions options;
        options.costAttribute = platform::text::ToUtf8(impedance_);
        host::oracle::NodeGraph graph(Model(), options);
        host::oracle::LocationOracle oracle(graph, Model(), options.costAttribute);
        const std::vector<double> sides = Column(u"Stops", u"SideOfEdge");
        LegTable legs;
        for (size_t i = 0; i + 1 < stops.size(); ++i) {
            const auto from = States(stops[i], noUTurn[i], sides[i]);
            const auto to = States(stops[i + 1], noUTurn[i + 1], sides[i + 1]);
            std::vector<std::vector<double>> leg;
            for (const host::oracle::NetworkPoint& point : from) {
                leg.push_back(oracle.CostsFrom(point, to));
            }
            legs.push_back(leg);
        }
        return legs;
    }

    // Every choice of states; cost gives the value of one (the states per stop, 0 for a single state).
    static Enumeration Enumerate(const std::vector<bool>& noUTurn,
                                 const std::function<double(const std::vector<int32_t>&)>& cost) {
        std::vector<size_t> free;
        for (size_t i = 0; i < noUTurn.size(); ++i) {
            if (noUTurn[i]) {
                free.push_back(i);
            }
        }
        Enumeration result;
        result.byState.assign(noUTurn.size(), {Enumeration::kNone, Enumeration::kNone});
        for (uint32_t mask = 0; mask < (1U << free.size()); ++mask) {
            std::vector<int32_t> states(noUTurn.size(), 0);
            for (size_t k = 0; k < free.size(); ++k) {
                states[free[k]] = (mask >> k) & 1U;
            }
            const double value = cost(states);
            result.best = std::min(result.best, value);
            for (const size_t i : free) {
                double& best = result.byState[i][size_t(states[i])];
                best = std::min(best, value);
            }
        }
        return result;
    }

    // The travel of one choice: its legs and the stops' service times.
    static double Travel(const LegTable& legs,
                         const std::vector<Stop>& stops,
                         const std::vector<int32_t>& states) {
        double sum = stops[0].added;
        for (size_t i = 0; i + 1 < stops.size(); ++i) {
            sum += legs[i][size_t(states[i])][size_t(states[i + 1])] + stops[i + 1].added;
        }
        return sum;
    }

    // The solved sides: each no-U-turn stop met and left on one side (0 for the other stops), as state
    // indices of States.
    std::vector<int32_t> SolvedStates(const std::vector<bool>& noUTurn, std::vector<int32_t>* sides) const {
        const std::vector<double> arrive = Column(u"Stops", u"ArriveCurbApproach");
        const std::vector<double> depart = Column(u"Stops", u"DepartCurbApproach");
        std::vector<int32_t> states(noUTurn.size(), 0);
        sides->assign(noUTurn.size(), 0);
        for (size_t i = 0; i < noUTurn.size(); ++i) {
            if (!noUTurn[i]) {
                continue;
            }
            EXPECT_EQ(arrive[i], depart[i]) << "stop " << i + 1 << " is turned at";
            EXPECT_TRUE(arrive[i] == kRight || arrive[i] == kLeft) << "stop " << i + 1;
            (*sides)[i] = static_cast<int32_t>(arrive[i]);
            states[i] = arrive[i] == kRight ? 0 : 1;
        }
        return states;
    }

    // Solves and checks the route's total, its running sums and its sides against the enumeration without
    // windows.
    void ExpectEnumeratedSides(const std::vector<Stop>& stops, const std::vector<bool>& noUTurn) {
        VARIANT_BOOL partial = VARIANT_TRUE;
        ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        EXPECT_EQ(partial, VARIANT_FALSE);
        const LegTable legs = OracleLegs(stops, noUTurn);
        const Enumeration expected = Enumerate(
            noUTurn, [&](const std::vector<int32_t>& states) { return Travel(legs, stops, states); });
        ASSERT_LT(expected.best, std::numeric_limits<double>::infinity());
        std::vector<int32_t> sides;
        const std::vector<int32_t> states = SolvedStates(noUTurn, &sides);
        const double total = Column(u"Routes", u"Total_" + impedance_).at(0);
        EXPECT_NEAR(total, expected.best, 1e-9 * std::max(1.0, expected.best));
        // Where every cheapest choice gives a stop one side, it has that side.
        const std::vector<int32_t> decided = expected.Sides();
        int32_t checked = 0;
        for (size_t i = 0; i < stops.size(); ++i) {
            if (decided[i] != 0) {
                EXPECT_EQ(sides[i], decided[i]) << "stop " << i + 1;
                ++checked;
            }
        }
        EXPECT_GE(checked, 2);
        // The running sums are the oracle's legs for the sides chosen.
        std::vector<double> cumulative = {stops[0].added};
        for (size_t i = 0; i + 1 < stops.size(); ++i) {
            cumulative.push_back(cumulative.back() + legs[i][size_t(states[i])][size_t(states[i + 1])] +
                                 stops[i + 1].added);
        }
        ExpectNearRelative(Column(u"Stops", u"Cumul_" + impedance_), cumulative);
    }

    // The edges of the list that can be travelled both ways.
    std::vector<int32_t> TwoWayEdges(const std::vector<int32_t>& candidates) const {
        host::oracle::OracleOptions options;
        options.costAttribute = platform::text::ToUtf8(impedance_);
        const host::oracle::NodeGraph graph(Model(), options);
        std::vector<int32_t> edges;
        for (const int32_t eid : candidates) {
            if (graph.Weight({eid, host::Direction::Along}) &&
                graph.Weight({eid, host::Direction::Against})) {
                edges.push_back(eid);
            }
        }
        return edges;
    }
};

// Runs of one, two and three no-U-turn stops between fixed ones, some with service times, on opposite sides
// of their edges; the route's total is the cheapest of all side choices, the sides are that choice's where
// it is the only cheapest one, and no such stop is turned at.
TEST_F(RouteCurbApproachTest, SidesAreTheCheapestOfEverySideChoice) {
    struct Case {
        const char* what;
        host::GridSpec layout;
        host::GridOptions options;
    };

    const Case cases[] = {
        {"two-way grid", {.rows = 7, .cols = 7, .spacing = 100.0, .seed = 5}, {.asymmetry = 0.3}},
        {"two-way grid, other costs",
         {.rows = 7, .cols = 7, .spacing = 100.0, .seed = 11},
         {.asymmetry = 0.5}},
        {"grid with one-way streets",
         {.rows = 7, .cols = 7, .spacing = 100.0, .seed = 3},
         {.asymmetry = 0.3, .oneWayFraction = 0.3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(OpenGrid(c.layout, c.options));
        const std::vector<int32_t> edges = TwoWayEdges({4, 9, 15, 20, 27, 33, 40, 46, 52, 58, 63, 70, 75});
        ASSERT_GE(edges.size(), 7U);
        const std::vector<Stop> stops = {
            J(1),
            E(edges[0], 0.3, u"", 2.0, 5.0),
            J(25),
            E(edges[1], 0.7, u"", 0.0, -5.0),
            E(edges[2], 0.5, u"", 1.5, 5.0),
            E(edges[3], 0.35, u"", 0.0, 5.0),
            J(49),
            E(edges[4], 0.6, u"", 0.0, -5.0),
            E(edges[5], 0.4, u"", 0.0, 5.0),
            E(edges[6], 0.65, u"", 0.0, -5.0),
        };
        const std::vector<bool> noUTurn = {false, true, false, true, true, true, false, true, true, false};
        PlaceWithNoUTurn(stops, noUTurn);
        ASSERT_NO_FATAL_FAILURE(ExpectEnumeratedSides(stops, noUTurn));
    }
}

TEST_F(RouteCurbApproachTest, SidesOnPortoAreTheCheapestOfEverySideChoice) {
    if (!std::filesystem::exists(kSharedData / "roads/porto.gr")) {
        GTEST_SKIP() << testsupport::MissingSharedData(kSharedData / "roads/porto.gr");
    }
    std::unique_ptr<host::testing::ContextFixture> porto;
    ASSERT_EQ(host::testing::ContextFixture::CreateOnDimacs(kSharedData / "roads/porto.gr",
                                                            kSharedData / "roads/porto.co", u"Route", &porto),
              S_OK);
    Open(std::move(porto), u"Weight");
    const std::vector<int32_t> edges =
        TwoWayEdges({5000, 5001, 5002, 5003, 9000, 9001, 9002, 13000, 13001, 13002, 20000, 20001, 20002});
    ASSERT_GE(edges.size(), 7U);
    const std::vector<Stop> stops = {
        E(edges[0], 0.5), E(edges[1], 0.3, u"", 120.0),
        E(edges[2], 0.7), E(edges[3], 0.5),
        E(edges[4], 0.4), E(edges[5], 0.6),
        E(edges[6], 0.5),
    };
    // The first and the last stop may be turned at; the others not.
    const std::vector<bool> noUTurn = {false, true, true, false, true, true, false};
    PlaceWithNoUTurn(stops, {true, true, true, false, true, true, true});
    ASSERT_NO_FATAL_FAILURE(ExpectEnumeratedSides(stops, noUTurn));
}

// With a start time and a window at one no-U-turn stop that only its earliest arrival keeps, the side
// choice weighs the lateness ten times its minutes, as the scheduler does: the route's travel, waits and
// weighted lateness are the cheapest of every side choice, and the sides differ from the ones without the
// window.
TEST_F(RouteCurbApproachTest, WithTimeWindowsTheSidesWeighWaitsAndLateness) {
    ASSERT_NO_FATAL_FAILURE(
        OpenGrid({.rows = 7, .cols = 7, .spacing = 100.0, .seed = 5}, {.asymmetry = 0.3}));
    const std::vector<int32_t> edges = TwoWayEdges({4, 9, 15, 20, 27, 33, 40});
    const std::vector<Stop> stops = {
        J(1),
        E(edges[0], 0.3, u"", 2.0, 5.0),
        E(edges[1], 0.7, u"", 0.0, -5.0),
        E(edges[2], 0.5, u"", 1.5, 5.0),
        J(25),
        E(edges[3], 0.35, u"", 0.0, 5.0),
        J(49),
    };
    const std::vector<bool> noUTurn = {false, true, true, true, false, true, false};
    const std::vector<LONG> oids = Place(stops);
    for (size_t i = 0; i < stops.size(); ++i) {
        if (noUTurn[i]) {
            SetStop(oids[i], u"CurbApproach", HxCore::Variant(kNoUTurn));
        }
    }
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const LegTable legs = OracleLegs(stops, noUTurn);
    const auto travel = [&](const std::vector<int32_t>& states) {
        return Travel(legs, stops, states);
    };
    const Enumeration plain = Enumerate(noUTurn, travel);

    // The schedule of one choice from the start (minute 0): its travel, waits and weighted lateness.
    std::vector<Window> windows(stops.size());
    const auto schedule = [&](const std::vector<int32_t>& states, std::vector<double>* arrivals) {
        double time = stops[0].added;
        double objective = stops[0].added;
        for (size_t i = 0; i + 1 < stops.size(); ++i) {
            const double leg = legs[i][size_t(states[i])][size_t(states[i + 1])];
            time += leg;
            objective += leg;
            const Window& window = windows[i + 1];
            if (arrivals) {
                arrivals->push_back(time);
            }
            if (window.start >= 0.0 && time < window.start) {
                objective += window.start - time;
                time = window.start;
            }
            if (window.end >= 0.0 && time > window.end) {
                objective += kLateness * (time - window.end);
            }
            time += stops[i + 1].added;
            objective += stops[i + 1].added;
        }
        return objective;
    };
    // The window: at a no-U-turn stop, opening or closing just after some side choice arrives there, so
    // that the cheapest choice without it would wait or be late.
    size_t windowed = 0;
    std::vector<double> closings;
    for (size_t k = 0; k < stops.size(); ++k) {
        if (noUTurn[k]) {
            Enumerate(noUTurn, [&](const std::vector<int32_t>& states) {
                std::vector<double> arrivals;
                schedule(states, &arrivals);
                closings.push_back(arrivals[k - 1] + 0.01);
                return 0.0;
            });
        }
    }
    for (size_t k = 0; k < stops.size() && windowed == 0; ++k) {
        for (size_t c = 0; noUTurn[k] && c < 2 * closings.size() && windowed == 0; ++c) {
            windows[k] = c % 2 == 0 ? Window{0.0, closings[c / 2]} : Window{closings[c / 2], -1.0};
            const Enumeration timed = Enumerate(
                noUTurn, [&](const std::vector<int32_t>& states) { return schedule(states, nullptr); });
            if (Differ(plain.Sides(), timed.Sides())) {
                windowed = k;
            } else {
                windows[k] = {};
            }
        }
    }
    ASSERT_GT(windowed, 0U) << "no window makes the sides differ";
    const Enumeration expected =
        Enumerate(noUTurn, [&](const std::vector<int32_t>& states) { return schedule(states, nullptr); });

    const double start = kWednesday + 8.0 / 24.0;
    ASSERT_NO_FATAL_FAILURE(UseStartTime(start, VARIANT_TRUE));
    ASSERT_EQ(settings_->put_UseTimeWindows(VARIANT_TRUE), S_OK);
    if (windows[windowed].start > 0.0) {
        SetStop(oids[windowed], u"TimeWindowStart",
                HxCore::Variant::Date(start + windows[windowed].start * kMinute));
    } else {
        SetStop(oids[windowed], u"TimeWindowEnd",
                HxCore::Variant::Date(start + windows[windowed].end * kMinute));
    }
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    std::vector<int32_t> sides;
    SolvedStates(noUTurn, &sides);
    const std::vector<int32_t> decided = expected.Sides();
    for (size_t i = 0; i < stops.size(); ++i) {
        if (decided[i] != 0) {
            EXPECT_EQ(sides[i], decided[i]) << "stop " << i + 1;
        }
    }
    const double total = Column(u"Routes", u"Total_Minutes").at(0);
    const double violation = Column(u"Routes", u"TotalViolation_Minutes").at(0);
    // The window is read to the millisecond.
    EXPECT_NEAR(total + kLateness * violation, expected.best, 1e-4);
}

// A triangle J1 - J2 - J3 of 10-minute edges but the first, which costs along and against it as given.
host::NetworkResult TriangleNetwork(double along, double against) {
    host::NetworkBuilder b("Triangle");
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    b.AddJunction(0, 0);
    b.AddJunction(1000, 0);
    b.AddJunction(500, 800);
    b.AddEdge(1, 2, {{minutes, along, against}});
    b.AddEdge(2, 3, {{minutes, 10, 10}});
    b.AddEdge(3, 1, {{minutes, 10, 10}});
    return b.Build();
}

// From J1 back to J1 through a no-U-turn stop at 0.9 along the triangle's first edge (along a, against
// b): met along it, the stop is reached after 0.9 a and left through J2 and round (0.1 a + min(b, 20));
// met against it, it is reached through J2 (min(a, 20) + 0.1 b) and left straight back (0.9 b). A window at
// the stop turns the side the travel alone would take: opening when the side against arrives, the early
// side would wait longer than the other side costs more; closing before the side against arrives, its
// lateness weighs ten times its minutes.
TEST_F(RouteCurbApproachTest, AWindowAtTheStopTurnsItsSide) {
    struct Case {
        const char* what;
        double along;
        double against;
        double windowStart;  // minutes from the start; 0: none
        double windowEnd;    // minutes from the start; 0: none
        bool metAlong;
        double total;
        double violation;
        bool startTime = true;
    };

    const Case cases[] = {
        {"no window, along is cheaper", 10.0, 22.0, 0.0, 0.0, true, 30.0, 0.0},
        {"a window that opens late", 10.0, 22.0, 12.2, 0.0, false, 32.0, 0.0},
        {"no window, against is cheaper", 22.0, 10.0, 0.0, 0.0, false, 30.0, 0.0},
        {"a window that closes early", 22.0, 10.0, 0.0, 20.0, true, 32.0, 0.0},
        {"a window that no side keeps", 22.0, 10.0, 0.0, 15.0, true, 32.0, 4.8},
        // Without a start time the schedule starts at midnight of the solve's day, and the windows without
        // a date are on that day.
        {"a window that opens late, no start time", 10.0, 22.0, 12.2, 0.0, false, 32.0, 0.0, false},
        {"a window that closes early, no start time", 22.0, 10.0, 0.0, 20.0, true, 32.0, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(OpenModel(TriangleNetwork(c.along, c.against)));
        const std::vector<LONG> oids = Place({J(1), E(1, 0.9, u"", 0.0, 20.0), J(1)});
        SetStop(oids[1], u"CurbApproach", HxCore::Variant(kNoUTurn));
        const double start = c.startTime ? kWednesday + 8.0 / 24.0 : 0.0;
        if (c.startTime) {
            ASSERT_NO_FATAL_FAILURE(UseStartTime(start, VARIANT_TRUE));
        }
        ASSERT_EQ(settings_->put_UseTimeWindows(VARIANT_TRUE), S_OK);
        if (c.windowStart > 0.0) {
            SetStop(oids[1], u"TimeWindowStart", HxCore::Variant::Date(start + c.windowStart * kMinute));
        }
        if (c.windowEnd > 0.0) {
            SetStop(oids[1], u"TimeWindowEnd", HxCore::Variant::Date(start + c.windowEnd * kMinute));
        }
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        const double side = Column(u"Stops", u"SideOfEdge")[1];
        const double expected = c.metAlong == (side == 1.0) ? kRight : kLeft;
        EXPECT_EQ(Column(u"Stops", u"ArriveCurbApproach")[1], expected);
        EXPECT_EQ(Column(u"Stops", u"DepartCurbApproach")[1], expected);
        ExpectNearRelative(Column(u"Routes", u"Total_Minutes"), {c.total});
        ExpectNearRelative(Column(u"Routes", u"TotalViolation_Minutes"), {c.violation});
    }
}

// A restriction barrier on the along direction of the triangle's first edge, between J1 and a no-U-turn
// stop halfway along it: the stop cannot be met travelling along the edge, so it is met against it, from
// J2, and left towards J1 and back to J3, with or without time windows.
TEST_F(RouteCurbApproachTest, AStopWithOneSideBarredIsMetOnTheOther) {
    for (const bool windows : {false, true}) {
        SCOPED_TRACE(windows ? "with windows" : "without windows");
        ASSERT_NO_FATAL_FAILURE(OpenModel(TriangleNetwork(10.0, 10.0)));
        const std::vector<LONG> oids = Place({J(3), E(1, 0.5, u"", 0.0, 20.0), J(3)});
        SetStop(oids[1], u"CurbApproach", HxCore::Variant(kNoUTurn));
        const ComPtr<ITable> barriers = Class(u"PolylineBarriers");
        ComPtr<IRow> row;
        ASSERT_EQ(barriers->CreateRow(row.GetAddressOf()), S_OK);
        LONG type = -1;
        ASSERT_EQ(barriers->FindField(HxCore::BString(u"BarrierType"), &type), S_OK);
        ASSERT_EQ(row->put_Value(type, HxCore::Variant(int32_t{0})), S_OK);
        ComPtr<ILocationRanges> ranges;
        ASSERT_EQ(host::testing::CreateObject(CLSID_LocationRanges, &ranges), S_OK);
        ASSERT_EQ(ranges->AddEdgeRange(1, host::EdgeDirection::kAlong, 0.1, 0.2), S_OK);
        ASSERT_EQ(QueryAs<ILocationRangesRow>(row.Get())->putref_Ranges(ranges.Get()), S_OK);
        ASSERT_EQ(row->Store(), S_OK);
        if (windows) {
            const double start = kWednesday + 8.0 / 24.0;
            ASSERT_NO_FATAL_FAILURE(UseStartTime(start, VARIANT_TRUE));
            ASSERT_EQ(settings_->put_UseTimeWindows(VARIANT_TRUE), S_OK);
            SetStop(oids[2], u"TimeWindowEnd", HxCore::Variant::Date(start + 60 * kMinute));
        }
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        const double side = Column(u"Stops", u"SideOfEdge")[1];
        const double against = side == 1.0 ? kLeft : kRight;
        EXPECT_EQ(Column(u"Stops", u"ArriveCurbApproach")[1], against);
        EXPECT_EQ(Column(u"Stops", u"DepartCurbApproach")[1], against);
        ExpectNearRelative(Column(u"Stops", u"Cumul_Minutes"), {0.0, 15.0, 30.0});
    }
}

// A no-U-turn stop that no side of it reaches from the stop before, or that no side of it leaves for the
// stop after, ends its route: Status 5 on the stop not reached and one message naming the leg, 210 for the
// unnamed route and 1076 for a named one, with or without time windows; a second route is still solved.
TEST_F(RouteCurbApproachTest, AStopThatNoSideReachesEndsItsRoute) {
    struct Case {
        const char* what;
        std::vector<Stop> stops;  // S2 has curb approach 3
        bool windows;
        size_t unreached;
        std::u16string message;
    };

    const std::u16string noRoute = u"No route from location \"S1\" to location \"S2\".";
    const Case cases[] = {
        {"into the stop", {J(4), E(1, 0.5, u"", 0.0, 20.0), J(3)}, false, 1, noRoute},
        {"out of the stop",
         {J(1), E(1, 0.5, u"", 0.0, 20.0), J(5)},
         false,
         2,
         u"No route from location \"S2\" to location \"S3\"."},
        {"into the stop, with windows", {J(4), E(1, 0.5, u"", 0.0, 20.0), J(3)}, true, 1, noRoute},
        {"out of the stop, with windows",
         {J(1), E(1, 0.5, u"", 0.0, 20.0), J(5)},
         true,
         2,
         u"No route from location \"S2\" to location \"S3\"."},
        {"named route",
         {J(4, u"A"), E(1, 0.5, u"A", 0.0, 20.0), J(3, u"A"), J(1, u"B"), J(3, u"B")},
         false,
         1,
         u"No route for \"A\" from location \"S1\" to location \"S2\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
        const std::vector<LONG> oids = Place(c.stops);
        SetStop(oids[1], u"CurbApproach", HxCore::Variant(kNoUTurn));
        if (c.windows) {
            const double start = kWednesday + 8.0 / 24.0;
            ASSERT_NO_FATAL_FAILURE(UseStartTime(start, VARIANT_TRUE));
            ASSERT_EQ(settings_->put_UseTimeWindows(VARIANT_TRUE), S_OK);
            SetStop(oids[2], u"TimeWindowEnd", HxCore::Variant::Date(start + 60 * kMinute));
        }
        VARIANT_BOOL partial = VARIANT_FALSE;
        const bool second = c.stops.size() > 3;
        EXPECT_EQ(Solve(&partial), second ? S_OK : static_cast<HRESULT>(0x80045035));
        (void)TakeThreadError();
        std::vector<double> status(c.stops.size(), 0.0);
        status[c.unreached] = 5.0;
        EXPECT_EQ(Column(u"Stops", u"Status"), status);
        int found = 0;
        for (const host::testing::MessageRecord& message : host::testing::ReadMessages(messages_.Get())) {
            found += message.text == c.message && message.code == static_cast<LONG>(0x8004500A) ? 1 : 0;
        }
        EXPECT_EQ(found, 1);
        if (second) {
            EXPECT_EQ(partial, VARIANT_TRUE);
            EXPECT_EQ(Column(u"Routes", u"StopCount"), std::vector<double>{2.0});
        }
    }
}

}  // namespace
}  // namespace meridane::testing
