// The side of the street of No U-turn orders on a grid with one-way streets: one route's sides chosen at
// once through the scheduler, checked against a brute force over every side combination; the order by
// order lock-down on a matrix of known legs; and whole solves, checked by the output checker.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/data.h"
#include "host/interfaces/network.h"
#include "host/messages/CancelTracker.h"
#include "host/model/NetworkBuilder.h"
#include "host/solve/ContextReference.h"
#include "platform/hxcore/variant.h"

#include "tests/support/ThreadError.h"
#include "tests/support/vrp/SideScheduleOracle.h"
#include "tests/support/vrp/VRPCostTables.h"
#include "tests/support/vrp/VRPSolutionChecker.h"
#include "tests/vrp/solver/VRPMatrixTesting.h"
#include "tests/vrp/solver/VRPSolverTesting.h"
#include "vrp/engine/Status.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/solver/ODImpedanceCalc.h"

namespace meridane::testing {
namespace {

using HxCore::Variant;
using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

constexpr double kDay = 44927.0;  // 2023-01-01
constexpr double kMinute = 1.0 / 1440.0;
constexpr int32_t kNoUTurn = 3;

Variant Clock(double minutesOfDay) {
    return Variant::Date(minutesOfDay * kMinute);
}

std::string Narrow(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

// A window of an order in minutes of the default day; a negative violation leaves MaxViolationTime empty.
struct WindowSpec {
    double start = 0.0;
    double end = 0.0;
    double maxViolation = -1.0;
};

struct OrderFields {
    int32_t edge = 0;
    int32_t curb = kNoUTurn;
    double service = 2.0;
    std::vector<WindowSpec> windows;
};

// A 5 x 5 grid of 100 m blocks, junction (r, c) at (100 c, 100 r). Minutes differ each way on every edge;
// the edges listed in kOneWay may be driven only along their digitised direction.
class VRPNoUTurnTest : public VRPSolverTest {
protected:
    static constexpr int32_t kSide = 5;
    static constexpr int32_t kOneWay[] = {3, 8, 14, 21, 27, 33};

    void SetUp() override {
        VRPSolverTest::SetUp();
        host::NetworkBuilder b("Grid");
        const int32_t streets = b.AddSource("Streets", host::SourceType::EdgeFeatures);
        const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
        const int32_t meters = b.AddCostAttribute("Meters", host::Units::Meters, false);
        const int32_t oneway = b.AddRestriction("Oneway");
        for (int32_t r = 0; r < kSide; ++r) {
            for (int32_t c = 0; c < kSide; ++c) {
                b.AddJunction(100.0 * c, 100.0 * r);
            }
        }
        uint32_t draw = 4711;
        const auto factor = [&] {
            draw = draw * 1103515245u + 12345u;
            return 1.0 + static_cast<double>((draw >> 16) % 1000) / 1000.0;
        };
        const auto add = [&](int32_t from, int32_t to) {
            host::EdgeSpec edge;
            edge.fromJunction = from;
            edge.toJunction = to;
            edge.sourceId = streets;
            const double along = 2.0 * factor();
            edge.values = {{minutes, along, along * (0.5 + factor() - 1.0)}, {meters, 100.0, 100.0}};
            edges_.push_back({from, to});
            const int32_t eid = static_cast<int32_t>(edges_.size());
            if (std::find(std::begin(kOneWay), std::end(kOneWay), eid) != std::end(kOneWay)) {
                edge.values.push_back({oneway, 0.0, 1.0});
            }
            b.AddEdge(std::move(edge));
        };
        for (int32_t r = 0; r < kSide; ++r) {
            for (int32_t c = 0; c < kSide; ++c) {
                const int32_t j = r * kSide + c + 1;
                if (c + 1 < kSide) {
                    add(j, j + 1);
                }
                if (r + 1 < kSide) {
                    add(j, j + kSide);
                }
            }
        }
        host::NetworkResult built = b.Build();
        ASSERT_TRUE(built.ok()) << built.error.message;
        ASSERT_EQ(host::testing::ContextFixture::Create(std::move(built.network), u"VRP", u"Grid", &network_),
                  S_OK);
        solverObject_ = NewVRPSolver<ITQSolverImpl>();
        solver_ = Of(solverObject_.Get());
        const ComPtr<ITQSolverDefinition> definition = QueryAs<ITQSolverDefinition>(solverObject_.Get());
        ASSERT_EQ(definition->put_ImpedanceAttributeName(HxCore::BString(u"Minutes")), S_OK);
        ASSERT_EQ(definition->put_AccumulateAttributeNames(Names({u"Meters"}).Get()), S_OK);
        ASSERT_EQ(definition->put_RestrictionAttributeNames(Names({u"Oneway"}).Get()), S_OK);
        ASSERT_EQ(Settings()->put_DefaultDate(kDay), S_OK);
        ASSERT_EQ(Settings()->put_OutputLines(zantTQOutputLineStraight), S_OK);
        context_ = testsupport::BuildSolverContext(solverObject_.Get(), network_->Dataset(), u"VRP", 202);
        ASSERT_TRUE(context_);
        messages_ = host::testing::NewMessageList();
    }

    ITQVRPSolver* Settings() { return QueryAs<ITQVRPSolver>(solverObject_.Get()).Get(); }

    ComPtr<ITable> Class(std::u16string_view name) const {
        return testsupport::ContextClass(context_.Get(), name);
    }

    void SetValue(std::u16string_view className, LONG oid, std::u16string_view field, const Variant& value) {
        const ComPtr<ITable> table = Class(className);
        ComPtr<IRow> row;
        LONG index = -1;
        ASSERT_EQ(table->GetRow(oid, row.GetAddressOf()), S_OK);
        ASSERT_EQ(table->FindField(HxCore::BString(field), &index), S_OK) << Narrow(field);
        ASSERT_EQ(row->put_Value(index, value), S_OK) << Narrow(field);
        ASSERT_EQ(row->Store(), S_OK);
    }

    Variant Value(std::u16string_view className, LONG oid, std::u16string_view field) const {
        const ComPtr<ITable> table = Class(className);
        ComPtr<IRow> row;
        LONG index = -1;
        Variant value;
        EXPECT_EQ(table->GetRow(oid, row.GetAddressOf()), S_OK);
        EXPECT_EQ(table->FindField(HxCore::BString(field), &index), S_OK);
        if (row) {
            EXPECT_EQ(row->get_Value(index, &value), S_OK);
        }
        return value;
    }

    // A row without a shape, with the values given.
    LONG Insert(std::u16string_view className,
                std::initializer_list<std::pair<std::u16string_view, Variant>> values) {
        const ComPtr<ITable> table = Class(className);
        ComPtr<IRow> row;
        EXPECT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
        EXPECT_EQ(row->Store(), S_OK);
        LONG oid = -1;
        EXPECT_EQ(row->get_OID(&oid), S_OK);
        for (const auto& [field, value] : values) {
            SetValue(className, oid, field, value);
        }
        return oid;
    }

    // A row named name 5 m left of the middle of the edge, located by the host when the solve's rows are.
    LONG AtEdge(std::u16string_view className, std::u16string_view name, int32_t eid) {
        const auto [from, to] = edges_.at(static_cast<size_t>(eid - 1));
        const double x1 = 100.0 * ((from - 1) % kSide);
        const double y1 = 100.0 * ((from - 1) / kSide);
        const double x2 = 100.0 * ((to - 1) % kSide);
        const double y2 = 100.0 * ((to - 1) / kSide);
        const double dx = (x2 - x1) / 100.0;
        const double dy = (y2 - y1) / 100.0;
        const host::testing::NamedPoint point{name, 0.5 * (x1 + x2) - 5.0 * dy, 0.5 * (y1 + y2) + 5.0 * dx};
        std::vector<LONG> oids;
        EXPECT_EQ(host::testing::ContextFixture::InsertPoints(Class(className).Get(), {&point, 1}, &oids),
                  S_OK);
        return oids.empty() ? -1 : oids.front();
    }

    LONG Order(std::u16string_view name, const OrderFields& fields) {
        const LONG oid = AtEdge(u"Orders", name, fields.edge);
        SetValue(u"Orders", oid, u"CurbApproach", Variant(fields.curb));
        SetValue(u"Orders", oid, u"ServiceTime", Variant(fields.service));
        for (size_t w = 0; w < fields.windows.size(); ++w) {
            const std::u16string n = w == 0 ? u"1" : u"2";
            SetValue(u"Orders", oid, u"TimeWindowStart" + n, Clock(fields.windows[w].start));
            SetValue(u"Orders", oid, u"TimeWindowEnd" + n, Clock(fields.windows[w].end));
            if (fields.windows[w].maxViolation >= 0.0) {
                SetValue(u"Orders", oid, u"MaxViolationTime" + n, Variant(fields.windows[w].maxViolation));
            }
        }
        return oid;
    }

    LONG Route(std::u16string_view name,
               bool startDepot,
               std::initializer_list<std::pair<std::u16string_view, Variant>> more = {}) {
        const LONG oid = Insert(u"Routes", {{u"Name", Variant(name)},
                                            {u"EndDepotName", Variant(u"D")},
                                            {u"EarliestStartTime", Clock(8 * 60.0)},
                                            {u"LatestStartTime", Clock(8 * 60.0 + 30.0)}});
        if (startDepot) {
            SetValue(u"Routes", oid, u"StartDepotName", Variant(u"D"));
        }
        for (const auto& [field, value] : more) {
            SetValue(u"Routes", oid, field, value);
        }
        return oid;
    }

    void LocateRows() {
        for (const char16_t* name : {u"Depots", u"Orders"}) {
            std::vector<host::testing::LocatedRow> rows;
            ASSERT_EQ(network_->LocateRows(Class(name).Get(), &rows), S_OK);
            for (const host::testing::LocatedRow& row : rows) {
                ASSERT_TRUE(row.located) << Narrow(name) << " " << row.oid;
            }
        }
    }

    // The solve's steps up to a loaded engine problem over the internal matrix, with the routes' calculators
    // bound to it.
    void Stage() {
        ASSERT_NO_FATAL_FAILURE(LocateRows());
        ASSERT_EQ(solver_->BindVRPClasses(context_.Get()), S_OK);
        ASSERT_EQ(solver_->BeginSolve(context_.Get(), messages_.Get(), nullptr), S_OK);
        VARIANT_BOOL valid = VARIANT_FALSE;
        ASSERT_EQ(solver_->ValidateVRPSettings(context_.Get(), &valid), S_OK);
        ASSERT_EQ(valid, VARIANT_TRUE) << Texts();
        ASSERT_EQ(solver_->PrepareInternalContexts(context_.Get()), S_OK) << Error();
        ASSERT_EQ(solver_->SetSpatialUnitFactor(context_.Get()), S_OK);
        folder_ = std::make_unique<VRP::Folder>(VRP::Folder::kPlanar, 1, 0, nullptr);
        calculators_.clear();
        bool ordersLeftOut = false;
        ASSERT_EQ(solver_->ProcessTQClasses(folder_.get(), &ordersLeftOut, &calculators_), S_OK)
            << Texts() << Error();
        matrix_ = InternalMatrix();
        ASSERT_TRUE(matrix_);
        ASSERT_EQ(solver_->InitializeRouteCalculators(matrix_.Get()), S_OK) << Error();
        ASSERT_EQ(solver_->FinishVRPFolderSetup(*folder_), S_OK) << Texts() << Error();
    }

    ComPtr<ITQODCostMatrix> InternalMatrix() const {
        ComPtr<ITQResult> result;
        EXPECT_EQ(solver_->InternalODContext()->get_Result(result.GetAddressOf()), S_OK);
        return result ? QueryAs<ITQODCostMatrix>(result.Get()) : nullptr;
    }

    VRP::Route& EngineRoute(LONG oid) const { return *solver_->RouteRecords().at(oid).route; }

    const VRPOrderRecord& OrderRecord(LONG oid) const { return solver_->OrderRecords().at(oid); }

    // Loads the stops (kind 0 order, 2 break, 3 renewal, with their ObjectIDs) onto the route as they are
    // listed; breaks not listed go where the engine places them.
    void LoadStops(LONG route, const std::vector<std::pair<uint32_t, LONG>>& stops) {
        VRP::Route& engine = EngineRoute(route);
        ASSERT_TRUE(engine.begin_load_stops());
        for (const auto& [kind, oid] : stops) {
            ASSERT_EQ(engine.LoadStop(kind, uint32_t(oid)), 0u) << kind << " " << oid;
        }
        std::ignore = engine.EndLoadStops(true, true);
    }

    // The matrix index of an Orders or Depots row's location with that curb approach; -1 for none.
    LONG SideNode(std::u16string_view className, LONG oid, LONG curb) const {
        ComPtr<IRow> row;
        ComPtr<INetworkLocationRow> locationRow;
        ComPtr<INetworkLocation> location;
        EXPECT_EQ(Class(className)->GetRow(oid, row.GetAddressOf()), S_OK);
        EXPECT_EQ(row->QueryInterface(IID_PPV_ARGS(locationRow.GetAddressOf())), S_OK);
        EXPECT_EQ(locationRow->get_NetworkLocation(location.GetAddressOf()), S_OK);
        LONG index = -1;
        EXPECT_EQ(matrix_->GetOriginIndex(location.Get(), curb, &index), S_OK);
        return index;
    }

    // The route as the side oracle sees it, read from the engine's sequence and the matrix: the sides of
    // each No U-turn order (left first), the single node of every other stop, and the stops' windows and
    // service times; a break the route ends before taking is left out. orderSides lists, per oracle stop,
    // the curb approach of each of its nodes.
    vrptest::SideScheduleProblem OracleProblem(LONG routeOid,
                                               std::vector<std::vector<int32_t>>* curbs) const {
        VRP::Route& route = EngineRoute(routeOid);
        const VRP::Route_segment& sequence = *route.sequence();
        vrptest::SideScheduleProblem problem;
        problem.penalty = penalty_;
        problem.earliest = route.earliest_start;
        problem.latest = route.latest_start;
        problem.travel = [&route](int32_t from, int32_t to) {
            double time = 0.0;
            double distance = 0.0;
            EXPECT_TRUE(route.impedance()->query(uint32_t(from), uint32_t(to), time, distance));
            return time;
        };
        for (int32_t i = 0; i < sequence.count(); ++i) {
            VRP::Stop_info info;
            EXPECT_EQ(sequence.GetStopInfo(i, info), VRP::kOk);
            const VRP::Stop& stop = *sequence.stop_at(i);
            if (stop.kind() == VRP::kBreakStop && info.end_of_route_break != 0) {
                continue;
            }
            vrptest::SideStop side;
            std::vector<int32_t> sideCurbs = {0};
            side.service = stop.kind() == VRP::kBreakStop ? stop.service_time : info.service_time;
            if (stop.kind() == VRP::kOrderStop) {
                const LONG oid = static_cast<const VRP::Order_stop&>(stop).order().id();
                if (OrderRecord(oid).effectiveCurbApproach == kNoUTurn) {
                    side.nodes = {SideNode(u"Orders", oid, 2), SideNode(u"Orders", oid, 1)};
                    sideCurbs = {2, 1};
                } else {
                    side.nodes = {static_cast<int32_t>(info.node_id)};
                }
            } else if (stop.has_location() && info.object_id >= 0) {
                side.nodes = {static_cast<int32_t>(info.node_id)};
            } else {
                side.nodes = {-1};
            }
            const TimeWindowPair& windows = *stop.time_windows();
            side.windowCount = static_cast<int32_t>(windows.count);
            side.start[0] = windows.start1;
            side.start[1] = windows.start2;
            side.end[0] = windows.end1;
            side.end[1] = windows.end2;
            side.hardEnd[0] = windows.latest1;
            side.hardEnd[1] = windows.latest2;
            problem.stops.push_back(side);
            curbs->push_back(sideCurbs);
        }
        return problem;
    }

    std::string Texts() const {
        std::string text;
        for (const host::testing::MessageRecord& message : host::testing::ReadMessages(messages_.Get())) {
            text += Narrow(message.text) + "\n";
        }
        return text;
    }

    static std::string Error() { return Narrow(TakeThreadError().description); }

    std::unique_ptr<host::testing::ContextFixture> network_;
    std::vector<std::pair<int32_t, int32_t>> edges_;
    ComPtr<ITQSolverImpl> solverObject_;
    TQVRPSolver* solver_ = nullptr;
    ComPtr<ISolveContext> context_;
    ComPtr<IGPMessages> messages_;
    TQVRPSolver::RouteCalculators calculators_;
    std::unique_ptr<VRP::Folder> folder_;
    ComPtr<ITQODCostMatrix> matrix_;
    double penalty_ = 1.0;
};

// Edges of two-way streets, where a No U-turn order keeps both sides.
constexpr int32_t kTwoWay[] = {1, 5, 10, 12, 17, 19, 24, 30, 36, 39, 2, 26};

struct RouteCase {
    const char* name = "";
    std::vector<OrderFields> orders;
    double penalty = 1.0;
    bool startDepot = true;
    // 0 none; 1 a break the route ends before taking (its skip flag set); 2 a time-window break after the
    // second order.
    int32_t breakKind = 0;
    // A renewal visit loaded after that many orders; -1 for none.
    int32_t renewalAfter = -1;
};

void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

OrderFields At(int32_t edge,
               int32_t curb = kNoUTurn,
               double service = 2.0,
               std::vector<WindowSpec> windows = {}) {
    OrderFields fields;
    fields.edge = edge;
    fields.curb = curb;
    fields.service = service;
    fields.windows = std::move(windows);
    return fields;
}

RouteCase Case(const char* name, std::vector<OrderFields> orders) {
    RouteCase c;
    c.name = name;
    c.orders = std::move(orders);
    return c;
}

std::vector<RouteCase> RouteCases() {
    std::vector<RouteCase> cases;
    cases.push_back(Case("TwoOrders", {At(kTwoWay[0]), At(kTwoWay[1])}));
    {
        RouteCase c = Case("EightOrdersAndEitherSideOnes", {});
        for (int32_t k = 0; k < 8; ++k) {
            c.orders.push_back(At(kTwoWay[k]));
            if (k % 3 == 1) {
                c.orders.push_back(At(kTwoWay[8 + k / 3], 0));
            }
        }
        cases.push_back(c);
    }
    {
        // Windows met early (waiting), late (paid lateness) and missed (the second window taken), with a
        // penalty factor other than the route solver's.
        RouteCase c = Case(
            "WindowsEarlyLateAndMissed",
            {At(kTwoWay[0], 3, 5.0, {{8 * 60.0, 8 * 60.0 + 3.0, 60.0}}),
             At(kTwoWay[1], 3, 5.0, {{9 * 60.0 + 30.0, 10 * 60.0, -1.0}}), At(kTwoWay[2], 0, 3.0),
             At(kTwoWay[3], 3, 4.0, {{8 * 60.0, 8 * 60.0 + 5.0, 0.0}, {10 * 60.0 + 30.0, 11 * 60.0, -1.0}}),
             At(kTwoWay[4], 3, 4.0, {{10 * 60.0, 10 * 60.0 + 20.0, 30.0}}), At(kTwoWay[5], 3, 2.0)});
        c.penalty = 3.0;
        cases.push_back(c);
    }
    {
        RouteCase c = Case("ABreakTheRouteEndsBefore",
                           {At(kTwoWay[2]), At(kTwoWay[6], 0), At(kTwoWay[4]), At(kTwoWay[7])});
        c.breakKind = 1;
        cases.push_back(c);
    }
    {
        RouteCase c = Case("ATimeWindowBreakAndARenewal", {At(kTwoWay[5]), At(kTwoWay[1]), At(kTwoWay[9], 0),
                                                           At(kTwoWay[3]), At(kTwoWay[8])});
        c.breakKind = 2;
        c.renewalAfter = 3;
        cases.push_back(c);
    }
    {
        RouteCase c = Case("AVirtualStartDepot", {At(kTwoWay[3]), At(kTwoWay[0]), At(kTwoWay[6])});
        c.startDepot = false;
        cases.push_back(c);
    }
    // Routes of three to eight No U-turn orders with drawn windows (hard, soft within a limit, or soft)
    // and penalty factors, so that the factor and the windows decide between the sides.
    static constexpr const char* kDrawn[] = {"Drawn1", "Drawn2", "Drawn3", "Drawn4", "Drawn5",
                                             "Drawn6", "Drawn7", "Drawn8", "Drawn9", "Drawn10"};
    uint32_t draw = 2024;
    const auto next = [&draw](uint32_t n) {
        draw = draw * 1103515245u + 12345u;
        return (draw >> 16) % n;
    };
    for (const char* name : kDrawn) {
        std::vector<int32_t> edges(std::begin(kTwoWay), std::end(kTwoWay));
        for (size_t i = edges.size() - 1; i > 0; --i) {
            std::swap(edges[i], edges[next(static_cast<uint32_t>(i + 1))]);
        }
        const size_t k = 3 + next(6);
        RouteCase c = Case(name, {});
        for (size_t i = 0; i < k + 1 && i < edges.size(); ++i) {
            std::vector<WindowSpec> windows;
            if (next(10) < 7) {
                // One in six hard and wide, two soft up to a limit, the rest soft.
                const uint32_t kind = next(6);
                // Near the time the route reaches the order, so that it may come early, late or too late.
                const double start = 8 * 60.0 + 7.0 * static_cast<double>(i) + next(40);
                const double end = start + (kind == 0 ? 30.0 + next(30) : 2.0 + next(15));
                windows.push_back({start, end, kind == 0 ? 0.0 : kind < 3 ? 10.0 + next(30) : -1.0});
            }
            c.orders.push_back(At(edges[i], i == k ? 0 : kNoUTurn, 1.0 + next(5), windows));
        }
        const double penalties[] = {0.5, 2.0, 10.0};
        c.penalty = penalties[next(3)];
        cases.push_back(c);
    }
    return cases;
}

class VRPNoUTurnRouteTest : public VRPNoUTurnTest, public ::testing::WithParamInterface<RouteCase> {};

// The sides chosen for a route cost no more than the best of all side combinations, each order takes the
// node of its side, and the other stops keep theirs.
TEST_P(VRPNoUTurnRouteTest, TheChosenSidesCostNoMoreThanEveryCombination) {
    const RouteCase& c = GetParam();
    penalty_ = c.penalty;
    ASSERT_EQ(Settings()->put_TimeWindowViolationPenaltyFactor(c.penalty), S_OK);
    AtEdge(u"Depots", u"D", 20);
    if (c.renewalAfter >= 0) {
        AtEdge(u"Depots", u"E", 11);
    }
    const LONG route = Route(u"R", c.startDepot, {{u"Capacities", Variant(u"100")}});
    std::vector<LONG> orders;
    for (size_t i = 0; i < c.orders.size(); ++i) {
        orders.push_back(Order(std::u16string(1, static_cast<char16_t>(u'A' + i)), c.orders[i]));
    }
    LONG brk = -1;
    if (c.breakKind == 1) {
        brk = Insert(u"Breaks", {{u"RouteName", Variant(u"R")},
                                 {u"MaxTravelTimeBetweenBreaks", Variant(600.0)},
                                 {u"ServiceTime", Variant(10.0)}});
    } else if (c.breakKind == 2) {
        brk = Insert(u"Breaks", {{u"RouteName", Variant(u"R")},
                                 {u"TimeWindowStart", Clock(8 * 60.0)},
                                 {u"TimeWindowEnd", Clock(12 * 60.0)},
                                 {u"ServiceTime", Variant(15.0)}});
    }
    LONG renewal = -1;
    if (c.renewalAfter >= 0) {
        renewal = Insert(
            u"RouteRenewals",
            {{u"RouteName", Variant(u"R")}, {u"DepotName", Variant(u"E")}, {u"ServiceTime", Variant(5.0)}});
    }
    ASSERT_NO_FATAL_FAILURE(Stage());

    std::vector<std::pair<uint32_t, LONG>> stops;
    for (size_t i = 0; i < orders.size(); ++i) {
        if (static_cast<int32_t>(i) == c.renewalAfter) {
            stops.emplace_back(3, renewal);
        }
        stops.emplace_back(0, orders[i]);
        if (c.breakKind == 2 && i == 1) {
            stops.emplace_back(2, brk);
        }
    }
    ASSERT_NO_FATAL_FAILURE(LoadStops(route, stops));
    const VRP::Route_segment& sequence = *EngineRoute(route).sequence();
    ASSERT_EQ(sequence.order_count(), static_cast<int32_t>(orders.size()));
    if (c.breakKind == 1) {
        // The break stands in the sequence but the route ends before it is taken.
        bool skipped = false;
        for (int32_t i = 0; i < sequence.count(); ++i) {
            VRP::Stop_info info;
            ASSERT_EQ(sequence.GetStopInfo(i, info), VRP::kOk);
            skipped = skipped || info.end_of_route_break != 0;
        }
        ASSERT_TRUE(skipped);
    }
    std::vector<LONG> nodesBefore;
    size_t noUTurn = 0;
    for (size_t i = 0; i < orders.size(); ++i) {
        const VRPOrderRecord& record = OrderRecord(orders[i]);
        ASSERT_EQ(record.effectiveCurbApproach, c.orders[i].curb) << i;
        nodesBefore.push_back(record.order->node);
        noUTurn += c.orders[i].curb == kNoUTurn ? 1 : 0;
    }

    std::vector<std::vector<int32_t>> curbs;
    const vrptest::SideScheduleProblem problem = OracleProblem(route, &curbs);
    const vrptest::BestSides best = vrptest::BestSideSchedule(problem);
    ASSERT_EQ(best.combinations, size_t{1} << noUTurn);

    bool changed = false;
    ASSERT_EQ(solver_->ResolveNoUTurnOrdersOnRoute(EngineRoute(route), &changed), S_OK) << Error();
    // Without a schedule that keeps every hard end nothing is chosen.
    ASSERT_EQ(changed, best.cost.has_value());
    if (!changed) {
        for (size_t i = 0; i < orders.size(); ++i) {
            EXPECT_EQ(OrderRecord(orders[i]).effectiveCurbApproach, c.orders[i].curb);
            EXPECT_EQ(OrderRecord(orders[i]).order->node, nodesBefore[i]);
        }
        return;
    }

    // The chosen side of every stop, by the curb approach its order now has.
    std::vector<size_t> chosen;
    for (size_t s = 0, o = 0; s < problem.stops.size(); ++s) {
        size_t side = 0;
        if (curbs[s].size() == 2) {
            while (c.orders[o].curb != kNoUTurn) {
                ++o;
            }
            const VRPOrderRecord& record = OrderRecord(orders[o]);
            const int32_t curb = record.effectiveCurbApproach;
            ASSERT_TRUE(curb == 1 || curb == 2) << "order " << o << " curb " << curb;
            side = curb == 2 ? 0 : 1;
            EXPECT_EQ(record.order->node, problem.stops[s].nodes[side]) << "order " << o;
            ++o;
        }
        chosen.push_back(side);
    }
    for (size_t i = 0; i < orders.size(); ++i) {
        if (c.orders[i].curb != kNoUTurn) {
            EXPECT_EQ(OrderRecord(orders[i]).effectiveCurbApproach, c.orders[i].curb);
            EXPECT_EQ(OrderRecord(orders[i]).order->node, nodesBefore[i]);
        }
    }
    const std::optional<double> cost = vrptest::SideScheduleCost(problem, chosen);
    ASSERT_TRUE(cost.has_value());
    EXPECT_LE(*cost, *best.cost + 1e-9 * std::max(1.0, *best.cost));
}

INSTANTIATE_TEST_SUITE_P(Routes,
                         VRPNoUTurnRouteTest,
                         ::testing::ValuesIn(RouteCases()),
                         [](const ::testing::TestParamInfo<RouteCase>& info) {
                             return std::string(info.param.name);
                         });

class VRPNoUTurnPenaltyTest : public VRPNoUTurnTest, public ::testing::WithParamInterface<double> {};

// One order per route, due when the route starts: its lateness weighs against the travel by the penalty
// factor, which decides the side on some of the routes.
TEST_P(VRPNoUTurnPenaltyTest, ThePenaltyFactorWeighsLatenessAgainstTravel) {
    penalty_ = GetParam();
    const double other = penalty_ < 1.0 ? 10.0 : 0.1;
    ASSERT_EQ(Settings()->put_TimeWindowViolationPenaltyFactor(penalty_), S_OK);
    AtEdge(u"Depots", u"D", 20);
    std::vector<std::pair<LONG, LONG>> routes;
    for (size_t i = 0; i < std::size(kTwoWay); ++i) {
        const std::u16string name(1, static_cast<char16_t>(u'A' + i));
        const LONG route = Route(u"R" + name, true, {{u"LatestStartTime", Clock(8 * 60.0)}});
        routes.emplace_back(route, Order(name, At(kTwoWay[i], kNoUTurn, 1.0, {{7 * 60.0, 8 * 60.0, -1.0}})));
    }
    ASSERT_NO_FATAL_FAILURE(Stage());
    size_t decided = 0;
    for (const auto& [route, order] : routes) {
        ASSERT_NO_FATAL_FAILURE(LoadStops(route, {{0, order}}));
        std::vector<std::vector<int32_t>> curbs;
        vrptest::SideScheduleProblem problem = OracleProblem(route, &curbs);
        const vrptest::BestSides best = vrptest::BestSideSchedule(problem);
        problem.penalty = other;
        decided += vrptest::BestSideSchedule(problem).side != best.side ? 1 : 0;
        problem.penalty = penalty_;

        bool changed = false;
        ASSERT_EQ(solver_->ResolveNoUTurnOrdersOnRoute(EngineRoute(route), &changed), S_OK) << Error();
        ASSERT_TRUE(changed);
        const int32_t curb = OrderRecord(order).effectiveCurbApproach;
        ASSERT_TRUE(curb == 1 || curb == 2) << curb;
        std::vector<size_t> chosen(problem.stops.size(), 0);
        chosen[1] = curb == 2 ? 0 : 1;
        const std::optional<double> cost = vrptest::SideScheduleCost(problem, chosen);
        ASSERT_TRUE(cost.has_value());
        EXPECT_LE(*cost, *best.cost + 1e-9 * std::max(1.0, *best.cost)) << "order " << order;
    }
    // The fixture is only a test of the factor where the factor changes some route's best side.
    EXPECT_GT(decided, 0u);
}

INSTANTIATE_TEST_SUITE_P(Factors, VRPNoUTurnPenaltyTest, ::testing::Values(0.1, 10.0));

// A matrix of known legs over the located rows, for the lock-down: node 0 the depot, then for each order its
// No U-turn, left and right locations; every leg between two nodes costs 1 unless legs says otherwise.
class VRPNoUTurnLockDownTest : public VRPNoUTurnTest {
protected:
    struct Leg {
        LONG from;
        LONG to;
        double minutes;
    };

    ComPtr<ITQODCostMatrix> KnownLegs(LONG depot,
                                      const std::vector<LONG>& orders,
                                      const std::vector<Leg>& legs) {
        ComPtr<ITQODCostMatrixResult2Impl> result;
        ComPtr<IContextReference> holder;
        EXPECT_EQ(host::testing::CreateObject(CLSID_TQODCostMatrixResult, &result), S_OK);
        EXPECT_EQ(host::CreateContextReference(context_.Get(), holder.GetAddressOf()), S_OK);
        EXPECT_EQ(result->InitMatrix(HxCore::BString(u"OD"), holder.Get(),
                                     StringArray({u"Minutes", u"Meters"}).Get(), 0,
                                     DoubleArray({-1.0, -1.0}).Get()),
                  S_OK);
        const auto add = [&](std::u16string_view className, LONG oid, LONG curb) {
            ComPtr<IRow> row;
            ComPtr<INetworkLocationRow> locationRow;
            ComPtr<INetworkLocation> location;
            EXPECT_EQ(Class(className)->GetRow(oid, row.GetAddressOf()), S_OK);
            EXPECT_EQ(row->QueryInterface(IID_PPV_ARGS(locationRow.GetAddressOf())), S_OK);
            EXPECT_EQ(locationRow->get_NetworkLocation(location.GetAddressOf()), S_OK);
            LONG index = -1;
            EXPECT_EQ(result->AddOrigin(location.Get(), curb, &index), S_OK);
            EXPECT_EQ(result->AddDestination(location.Get(), curb, &index), S_OK);
        };
        add(u"Depots", depot, 0);
        for (const LONG order : orders) {
            for (const LONG curb : {3, 2, 1}) {
                add(u"Orders", order, curb);
            }
        }
        const size_t nodes = 1 + 3 * orders.size();
        std::vector<std::vector<double>> minutes(nodes, std::vector<double>(nodes, 1.0));
        for (size_t n = 0; n < nodes; ++n) {
            minutes[n][n] = 0.0;
        }
        for (const Leg& leg : legs) {
            minutes[static_cast<size_t>(leg.from)][static_cast<size_t>(leg.to)] = leg.minutes;
        }
        for (size_t o = 0; o < nodes; ++o) {
            EXPECT_EQ(result->SetRow(static_cast<LONG>(o), 0, DoubleArray(minutes[o]).Get()), S_OK);
            EXPECT_EQ(
                result->SetRow(static_cast<LONG>(o), 1, DoubleArray(std::vector<double>(nodes, 0.0)).Get()),
                S_OK);
        }
        return QueryAs<ITQODCostMatrix>(result.Get());
    }
};

// Nodes of the known legs: order k (from 0) has its No U-turn, left and right locations at 1 + 3k, 2 + 3k
// and 3 + 3k.
constexpr LONG NoUTurnNode(LONG k) {
    return 1 + 3 * k;
}

constexpr LONG LeftNode(LONG k) {
    return 2 + 3 * k;
}

constexpr LONG RightNode(LONG k) {
    return 3 + 3 * k;
}

struct LockDownCase {
    const char* name;
    bool all;
    // The right way of each routed order A, B, C costs this much more than its left way (2); NaN makes both
    // ways of the order unreachable.
    double extra[3];
    int32_t count;
    // The curb approach of A, B and C afterwards.
    int32_t sides[3];
};

void PrintTo(const LockDownCase& c, std::ostream* os) {
    *os << c.name;
}

class VRPNoUTurnLockDownCaseTest : public VRPNoUTurnLockDownTest,
                                   public ::testing::WithParamInterface<LockDownCase> {};

// D -> A -> B -> C -> D and an unrouted order E, all No U-turn; a break the route ends before taking stands
// between C and the end depot. Each order's ways run from the node of the stop before it to the node of the
// stop after it, the other orders still at their No U-turn nodes.
TEST_P(VRPNoUTurnLockDownCaseTest, FixesTheOrdersWhoseSideMatters) {
    const LockDownCase& c = GetParam();
    const LONG depot = AtEdge(u"Depots", u"D", 20);
    const LONG route = Route(u"R", true);
    std::vector<LONG> orders;
    for (int32_t k = 0; k < 4; ++k) {
        orders.push_back(Order(std::u16string(1, static_cast<char16_t>(u'A' + k)), At(kTwoWay[k])));
    }
    Insert(u"Breaks", {{u"RouteName", Variant(u"R")},
                       {u"MaxTravelTimeBetweenBreaks", Variant(600.0)},
                       {u"ServiceTime", Variant(10.0)}});
    ASSERT_NO_FATAL_FAILURE(Stage());

    const LONG previous[] = {0, NoUTurnNode(0), NoUTurnNode(1)};
    std::vector<Leg> legs;
    for (LONG k = 0; k < 3; ++k) {
        if (std::isnan(c.extra[k])) {
            legs.push_back({previous[k], LeftNode(k), -1.0});
            legs.push_back({previous[k], RightNode(k), -1.0});
        } else {
            legs.push_back({previous[k], RightNode(k), 1.0 + c.extra[k]});
        }
    }
    const ComPtr<ITQODCostMatrix> known = KnownLegs(depot, orders, legs);
    ASSERT_EQ(solver_->InitializeRouteCalculators(known.Get()), S_OK) << Error();
    ASSERT_EQ(solver_->SetDepotNodeIDs(known.Get()), S_OK) << Error();
    ASSERT_EQ(solver_->SetOrderNodeIDs(known.Get()), S_OK) << Error();
    ASSERT_NO_FATAL_FAILURE(LoadStops(route, {{0, orders[0]}, {0, orders[1]}, {0, orders[2]}}));
    const VRP::Route_segment& sequence = *EngineRoute(route).sequence();
    VRP::Stop_info info;
    ASSERT_EQ(sequence.GetStopInfo(sequence.count() - 2, info), VRP::kOk);
    ASSERT_EQ(info.end_of_route_break, 1);

    int32_t count = 0;
    ASSERT_EQ(solver_->LockDownNoUTurnAssignedOrders(c.all, &count), S_OK) << Error();
    EXPECT_EQ(count, c.count);
    for (LONG k = 0; k < 3; ++k) {
        const VRPOrderRecord& record = OrderRecord(orders[static_cast<size_t>(k)]);
        EXPECT_EQ(record.effectiveCurbApproach, c.sides[k]) << "order " << k;
        const LONG node = c.sides[k] == 2 ? LeftNode(k) : c.sides[k] == 1 ? RightNode(k) : NoUTurnNode(k);
        EXPECT_EQ(record.order->node, node) << "order " << k;
    }
    // The order no route holds keeps its curb approach and its node.
    EXPECT_EQ(OrderRecord(orders[3]).effectiveCurbApproach, kNoUTurn);
    EXPECT_EQ(OrderRecord(orders[3]).order->node, NoUTurnNode(3));
    EXPECT_EQ(solver_->HasRoutedNoUTurnOrders(), c.count < 3);
}

constexpr double kUnreachable = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases,
    VRPNoUTurnLockDownCaseTest,
    ::testing::Values(
        // Threshold min(100 / 2, 10 x 2) = 20: the orders with gains 30 and 100.
        LockDownCase{"GainsTenThirtyAndHundred", false, {10.0, 30.0, 100.0}, 2, {3, 2, 2}},
        LockDownCase{"EveryGainInTheSecondMode", true, {10.0, 30.0, 100.0}, 3, {2, 2, 2}},
        // Equal ways are passed over first, then fixed to the right side.
        LockDownCase{"EqualWaysInTheFirstMode", false, {0.0, 0.0, 50.0}, 1, {3, 3, 2}},
        LockDownCase{"EqualWaysInTheSecondMode", true, {0.0, 0.0, 50.0}, 3, {1, 1, 2}},
        // Both ways unreachable: threshold min(50, 60) = 50 without A; with A the smallest gain is 0.
        LockDownCase{"BothWaysUnreachableInTheFirstMode", false, {kUnreachable, 30.0, 100.0}, 1, {3, 3, 2}},
        LockDownCase{"BothWaysUnreachableInTheSecondMode", true, {kUnreachable, 30.0, 100.0}, 3, {1, 2, 2}},
        // A right way cheaper than the left.
        LockDownCase{"TheCheaperSideIsTaken", false, {-0.5, -0.5, -0.5}, 3, {1, 1, 1}}),
    [](const ::testing::TestParamInfo<LockDownCase>& info) { return std::string(info.param.name); });

// A side whose leg cannot be driven is not chosen, however little the leg and the service before it add up
// to.
TEST_F(VRPNoUTurnLockDownTest, AnUnreachableSideIsNeverChosen) {
    const LONG depot = AtEdge(u"Depots", u"D", 20);
    const LONG route = Route(u"R", true);
    const LONG a = Order(u"A", At(kTwoWay[0], kNoUTurn, 5.0));
    ASSERT_NO_FATAL_FAILURE(Stage());
    const ComPtr<ITQODCostMatrix> known =
        KnownLegs(depot, {a}, {{LeftNode(0), 0, -1.0}, {RightNode(0), 0, 50.0}, {NoUTurnNode(0), 0, 50.0}});
    ASSERT_EQ(solver_->InitializeRouteCalculators(known.Get()), S_OK) << Error();
    ASSERT_EQ(solver_->SetDepotNodeIDs(known.Get()), S_OK) << Error();
    ASSERT_EQ(solver_->SetOrderNodeIDs(known.Get()), S_OK) << Error();
    ASSERT_NO_FATAL_FAILURE(LoadStops(route, {{0, a}}));

    bool changed = false;
    ASSERT_EQ(solver_->ResolveNoUTurnOrdersOnRoute(EngineRoute(route), &changed), S_OK) << Error();
    ASSERT_TRUE(changed);
    EXPECT_EQ(OrderRecord(a).effectiveCurbApproach, 1);
    EXPECT_EQ(OrderRecord(a).order->node, RightNode(0));
}

// A route whose pre-assigned stops did not load is passed over with its No U-turn orders; the other
// route's orders get their sides.
TEST_F(VRPNoUTurnTest, ARouteWithPreAssignmentViolationsKeepsItsOrdersUnresolved) {
    AtEdge(u"Depots", u"D", 20);
    Route(u"R", true, {{u"MaxOrderCount", Variant(int32_t{1})}});
    Route(u"S", true);
    std::vector<LONG> orders;
    for (int32_t k = 0; k < 4; ++k) {
        const LONG oid = Order(std::u16string(1, static_cast<char16_t>(u'A' + k)), At(kTwoWay[k]));
        SetValue(u"Orders", oid, u"RouteName", Variant(k < 2 ? u"R" : u"S"));
        SetValue(u"Orders", oid, u"Sequence", Variant(int32_t{k % 2 + 1}));
        SetValue(u"Orders", oid, u"AssignmentRule", Variant(int32_t{1}));
        orders.push_back(oid);
    }
    ASSERT_NO_FATAL_FAILURE(Stage());
    ASSERT_EQ(solver_->LoadPreAssigned(), static_cast<HRESULT>(0x800450DB)) << Texts();

    bool changed = false;
    ASSERT_EQ(solver_->ResolveNoUTurnAssignedOrders(*folder_, &changed), S_OK) << Error();
    EXPECT_TRUE(changed);
    for (size_t k = 0; k < orders.size(); ++k) {
        const int32_t curb = OrderRecord(orders[k]).effectiveCurbApproach;
        if (k < 2) {
            EXPECT_EQ(curb, kNoUTurn) << k;
        } else {
            EXPECT_TRUE(curb == 1 || curb == 2) << k << " " << curb;
        }
    }
    // With every side of the loaded routes fixed, nothing is left to resolve.
    changed = false;
    ASSERT_EQ(solver_->ResolveNoUTurnAssignedOrders(*folder_, &changed), S_OK) << Error();
    EXPECT_FALSE(changed);
}

// Each host call of the side resolution fails once in turn: the failure comes back as it is and no order
// has changed; the call after the last failure resolves the route.
TEST_F(VRPNoUTurnTest, AFailedHostCallLeavesEverySideAsItWas) {
    AtEdge(u"Depots", u"D", 20);
    const LONG route = Route(u"R", true);
    std::vector<LONG> orders;
    for (int32_t k = 0; k < 4; ++k) {
        orders.push_back(
            Order(std::u16string(1, static_cast<char16_t>(u'A' + k)), At(kTwoWay[k], k == 1 ? 0 : kNoUTurn)));
    }
    ASSERT_NO_FATAL_FAILURE(Stage());
    std::vector<std::pair<uint32_t, LONG>> stops;
    for (const LONG oid : orders) {
        stops.emplace_back(0, oid);
    }
    ASSERT_NO_FATAL_FAILURE(LoadStops(route, stops));
    std::vector<LONG> nodes;
    for (const LONG oid : orders) {
        nodes.push_back(OrderRecord(oid).order->node);
    }
    constexpr HRESULT kFailure = E_ACCESSDENIED;
    for (const char* operation : {"ITable.GetRow", "INetworkLocationRow.get_NetworkLocation"}) {
        // Four orders, each read once.
        for (uint64_t k = 1; k <= 4; ++k) {
            SCOPED_TRACE(std::string(operation) + " " + std::to_string(k));
            const host::testing::ScopedHooks hooks;
            host::testing::FailAt(operation, k, kFailure);
            bool changed = true;
            EXPECT_EQ(solver_->ResolveNoUTurnOrdersOnRoute(EngineRoute(route), &changed), kFailure);
            EXPECT_FALSE(changed);
            for (size_t i = 0; i < orders.size(); ++i) {
                EXPECT_EQ(OrderRecord(orders[i]).effectiveCurbApproach, i == 1 ? 0 : kNoUTurn);
                EXPECT_EQ(OrderRecord(orders[i]).order->node, nodes[i]);
            }
        }
    }
    bool changed = false;
    ASSERT_EQ(solver_->ResolveNoUTurnOrdersOnRoute(EngineRoute(route), &changed), S_OK) << Error();
    EXPECT_TRUE(changed);
}

// A route handed over without a No U-turn order is refused with the step's text.
TEST_F(VRPNoUTurnTest, ARouteWithoutANoUTurnOrderIsRefused) {
    AtEdge(u"Depots", u"D", 20);
    const LONG route = Route(u"R", true);
    const LONG a = Order(u"A", At(kTwoWay[0], 0));
    ASSERT_NO_FATAL_FAILURE(Stage());
    ASSERT_NO_FATAL_FAILURE(LoadStops(route, {{0, a}}));
    bool changed = true;
    EXPECT_EQ(solver_->ResolveNoUTurnOrdersOnRoute(EngineRoute(route), &changed), E_UNEXPECTED);
    EXPECT_FALSE(changed);
    EXPECT_NE(Error().find("ResolveNoTurnOrdersOnRoute: no noUTurn order"), std::string::npos);
}

class VRPNoUTurnSolveTest : public VRPNoUTurnTest {
protected:
    HRESULT Solve() {
        VARIANT_BOOL partial = VARIANT_FALSE;
        const HRESULT hr = QueryAs<ITQSolver>(solverObject_.Get())
                               ->Solve(context_.Get(), messages_.Get(), nullptr, &partial);
        error_ = hr == S_OK ? "" : Error();
        return hr;
    }

    // What a solve wrote into the orders and routes.
    std::string Output() const {
        std::string text;
        const vrptest::VRPTables tables = vrptest::ReadVRPTables(context_.Get());
        for (const auto& [className, fields] :
             {std::pair{"Orders",
                        std::vector<std::string>{"ROUTENAME", "SEQUENCE", "ARRIVECURBAPPROACH",
                                                 "DEPARTCURBAPPROACH", "ARRIVETIME", "FROMPREVTRAVELTIME"}},
              std::pair{"Routes", std::vector<std::string>{"ORDERCOUNT", "TOTALCOST", "TOTALTRAVELTIME"}}}) {
            for (const vrptest::VRPRow& row : tables.Rows(className)) {
                text += std::string(className) + " " + std::to_string(row.oid);
                for (const std::string& field : fields) {
                    const vrptest::VRPValue& value = row.Field(field);
                    text += " " + field + "=" +
                            (value.IsNull()                                ? "null"
                             : value.kind == vrptest::VRPValue::Kind::Text ? value.text
                                                                           : std::to_string(value.number));
                }
                text += "\n";
            }
        }
        return text;
    }

    std::string error_;
};

// Whole solves over two routes with No U-turn orders on two-way and one-way streets, either-side orders
// and windows: every routed No U-turn order ends on a side with its travel from that side's matrix node,
// the checker accepts the solution, and a second solve on the same context writes the same.
TEST_F(VRPNoUTurnSolveTest, EveryRoutedOrderEndsOnASideAndTheCheckerAgrees) {
    AtEdge(u"Depots", u"D", 20);
    Route(u"R", true, {{u"Capacities", Variant(u"6")}});
    Route(u"S", true, {{u"Capacities", Variant(u"6")}});
    std::vector<OrderFields> placed;
    for (const int32_t edge : kTwoWay) {
        placed.push_back(At(edge));
    }
    for (const int32_t edge : kOneWay) {
        placed.push_back(At(edge, edge % 2 == 0 ? 0 : kNoUTurn));
    }
    placed[2].windows = {{8 * 60.0 + 40.0, 9 * 60.0, -1.0}};
    placed[5].windows = {{8 * 60.0, 8 * 60.0 + 10.0, 30.0}};
    placed[7].windows = {{8 * 60.0, 8 * 60.0 + 5.0, 0.0}, {9 * 60.0, 10 * 60.0, -1.0}};
    std::vector<LONG> orders;
    for (size_t i = 0; i < placed.size(); ++i) {
        const LONG oid = Order(std::u16string(1, static_cast<char16_t>(u'A' + i)), placed[i]);
        SetValue(u"Orders", oid, u"DeliveryQuantities", Variant(u"1"));
        orders.push_back(oid);
    }
    ASSERT_NO_FATAL_FAILURE(LocateRows());
    const vrptest::VRPTables input = vrptest::ReadVRPTables(context_.Get());

    ASSERT_EQ(Solve(), S_OK) << error_ << Texts();
    const vrptest::VRPTables output = vrptest::ReadVRPTables(context_.Get());
    size_t routedNoUTurn = 0;
    for (const vrptest::VRPRow& row : output.Rows("Orders")) {
        const std::optional<double> side = row.Number("ARRIVECURBAPPROACH");
        if (row.Text("ROUTENAME").empty() || Value(u"Orders", row.oid, u"CurbApproach").lVal != kNoUTurn) {
            continue;
        }
        ++routedNoUTurn;
        ASSERT_TRUE(side.has_value());
        EXPECT_TRUE(*side == 1.0 || *side == 2.0) << row.oid << " " << *side;
    }
    EXPECT_GT(routedNoUTurn, std::size(kTwoWay) / 2);
    vrptest::VRPCheckUnits units;
    units.defaultDate = kDay;
    // The matrix's Meters in the solver's DistanceFieldUnits, miles.
    units.tableDistanceToField = 1.0 / 1609.344;
    std::string faults;
    for (const std::string& fault : vrptest::CheckVRPSolution(
             input, output,
             vrptest::ExternalMatrixCostTable(InternalMatrix().Get(), input, u"Minutes", u"Meters", &output),
             units)) {
        faults += fault + "\n";
    }
    EXPECT_EQ(faults, "");

    const std::string first = Output();
    ASSERT_EQ(Solve(), S_OK) << error_ << Texts();
    EXPECT_EQ(Output(), first);
}

// A route whose pre-assigned stops break its MaxOrderCount, beside one whose No U-turn orders get their
// sides before the next pass: the solve ends with the loading's violations, reported once although the
// next pass loads the stops again.
TEST_F(VRPNoUTurnSolveTest, PreAssignmentViolationsAreReportedOnceOverThePasses) {
    AtEdge(u"Depots", u"D", 20);
    const LONG r = Route(u"R", true, {{u"MaxOrderCount", Variant(int32_t{1})}});
    Route(u"S", true);
    std::vector<LONG> orders;
    for (int32_t k = 0; k < 4; ++k) {
        const LONG oid = Order(std::u16string(1, static_cast<char16_t>(u'A' + k)), At(kTwoWay[k]));
        SetValue(u"Orders", oid, u"RouteName", Variant(k < 2 ? u"R" : u"S"));
        SetValue(u"Orders", oid, u"Sequence", Variant(int32_t{k % 2 + 1}));
        SetValue(u"Orders", oid, u"AssignmentRule", Variant(int32_t{1}));
        orders.push_back(oid);
    }
    ASSERT_NO_FATAL_FAILURE(LocateRows());
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x800450DB)) << error_;
    EXPECT_EQ(Texts(), "Routes (Name = \"R\") has a pre-assignment that exceeds its MaxOrderCount value.\n");
    EXPECT_EQ(Value(u"Routes", r, u"ViolatedConstraints").lVal, 1);
    for (size_t k = 2; k < orders.size(); ++k) {
        const Variant side = Value(u"Orders", orders[k], u"ArriveCurbApproach");
        EXPECT_TRUE(side.vt == VT_I4 && (side.lVal == 1 || side.lVal == 2)) << k;
    }
}

// A cancel at any poll of a solve whose passes fix No U-turn sides ends it with E_ABORT and the rows as they
// were; the solve after the last cancel writes what an uncancelled one writes.
TEST_F(VRPNoUTurnSolveTest, ACancelAtAnyPollOfThePassesWritesNothing) {
    // Without lines the solve ends with the engine's passes and the output, no route solve after them.
    ASSERT_EQ(Settings()->put_OutputLines(zantTQOutputLineNone), S_OK);
    AtEdge(u"Depots", u"D", 20);
    Route(u"R", true);
    for (size_t i = 0; i < 3; ++i) {
        Order(std::u16string(1, static_cast<char16_t>(u'A' + i)), At(kTwoWay[i], i == 1 ? 0 : kNoUTurn));
    }
    ASSERT_NO_FATAL_FAILURE(LocateRows());
    const std::string before = Output();
    HRESULT hr = E_ABORT;
    LONG polls = 0;
    for (; hr == E_ABORT; ++polls) {
        ComPtr<ITrackCancel> cancel;
        ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
        host::CancelTracker::StopAfter(polls);
        VARIANT_BOOL partial = VARIANT_FALSE;
        hr = QueryAs<ITQSolver>(solverObject_.Get())
                 ->Solve(context_.Get(), messages_.Get(), cancel.Get(), &partial);
        host::CancelTracker::StopAfter(-1);
        if (hr == E_ABORT) {
            EXPECT_EQ(Error(), "Solve operation cancelled by user.") << polls;
            ASSERT_EQ(Output(), before) << "cancelled after " << polls << " polls";
        }
    }
    ASSERT_EQ(hr, S_OK) << Error();
    EXPECT_GT(polls, 1);
    const std::string solved = Output();
    EXPECT_NE(solved, before);
    ASSERT_EQ(Solve(), S_OK) << error_;
    EXPECT_EQ(Output(), solved);
}

}  // namespace
}  // namespace meridane::testing
