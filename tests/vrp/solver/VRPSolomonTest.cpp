// Solomon instances as rows on the real host, over an external matrix of their Euclidean distances in
// seconds and metres: a whole Solve writes the routes of the engine's Solomon program on the same problem
// (SolomonSetup with the solver's terms) into the Orders rows, customer for customer, and the Routes rows
// total the routes' Euclidean length. Placed on a network of Euclidean edges and solved with the internal
// matrix, the instance gets as many vehicles and the same distance.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/network.h"
#include "host/model/NetworkBuilder.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/variant.h"

#include "tests/support/ContextFixture.h"
#include "tests/support/SharedData.h"
#include "tests/support/ThreadError.h"
#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/SolomonSetup.h"
#include "tests/support/vrp/VRPCostTables.h"
#include "tests/support/vrp/VRPSolutionChecker.h"
#include "tests/vrp/solver/VRPLoaderFixture.h"
#include "vrp/engine/model/Folder.h"

namespace meridane::testing {
namespace {

using HxCore::Variant;
using platform::testing::QueryAs;

constexpr double kDay = 44927.0;  // 2023-01-01
constexpr LONG kMeters = 9;

std::filesystem::path InstancePath(const std::string& name) {
    return testsupport::SharedDataFolder() / "vrptw" / "solomon_100" / (name + ".txt");
}

class VRPSolomonTest : public VRPClassLoadersTest, public ::testing::WithParamInterface<const char*> {
protected:
    ITQVRPSolver* Settings() { return QueryAs<ITQVRPSolver>(solverObject_.Get()).Get(); }

    // Point i of the instance on edge 1 of the line, at a position of its own.
    static double PositionOf(size_t i) { return static_cast<double>(i + 1) / 256.0; }

    // Where a point of the instance is located: an edge and a position along it.
    struct Spot {
        int32_t edge = 0;
        double along = 0.0;
    };

    // The solver anew, on a network of the instance's own in planar metres: a junction per point and an
    // edge between every two, its Seconds and Meters both their Euclidean distance. Each point is located
    // at its junction, on the first edge that meets it.
    void OpenNetworkOf(const vrptest::SolomonInstance& instance) {
        host::NetworkBuilder b("Plane");
        const int32_t streets = b.AddSource("Streets", host::SourceType::EdgeFeatures);
        const int32_t seconds = b.AddCostAttribute("Seconds", host::Units::Seconds);
        const int32_t meters = b.AddCostAttribute("Meters", host::Units::Meters, false);
        const size_t points = instance.customers.size();
        std::vector<int32_t> junctions;
        for (const vrptest::SolomonCustomer& point : instance.customers) {
            junctions.push_back(b.AddJunction(point.x, point.y));
        }
        spots_.assign(points, Spot{});
        for (size_t i = 0; i < points; ++i) {
            for (size_t j = i + 1; j < points; ++j) {
                const double d = instance.distance(static_cast<int32_t>(i), static_cast<int32_t>(j));
                host::EdgeSpec edge;
                edge.fromJunction = junctions[i];
                edge.toJunction = junctions[j];
                edge.sourceId = streets;
                edge.values = {{seconds, d, d}, {meters, d, d}};
                const int32_t eid = b.AddEdge(std::move(edge));
                if (spots_[i].edge == 0) {
                    spots_[i] = {eid, 0.0};
                }
                if (spots_[j].edge == 0) {
                    spots_[j] = {eid, 1.0};
                }
            }
        }
        host::NetworkResult built = b.Build();
        ASSERT_TRUE(built.ok()) << built.error.message;
        std::unique_ptr<host::testing::ContextFixture> plane;
        ASSERT_EQ(host::testing::ContextFixture::Create(std::move(built.network), u"VRP", u"Plane", &plane),
                  S_OK);
        // The fixture's solver and context go before the network they were built on.
        context_.Reset();
        solverObject_.Reset();
        fleet_ = std::move(plane);

        solverObject_ = NewVRPSolver<ITQSolverImpl>();
        solver_ = Of(solverObject_.Get());
        ASSERT_EQ(solver_->TQSolver::put_ImpedanceAttributeName(HxCore::BString(u"Seconds")), S_OK);
        ASSERT_EQ(solver_->TQSolver::put_AccumulateAttributeNames(StringArray({u"Meters"}).Get()), S_OK);
        context_ = testsupport::BuildSolverContext(solverObject_.Get(), fleet_->Dataset(), u"VRP", 202);
        ASSERT_TRUE(context_);
        messages_ = host::testing::NewMessageList();
        ASSERT_EQ(QueryAs<ITQTimeAwareSolverSettings3>(solverObject_.Get())
                      ->put_InputDateTimeFieldsAreUTC(VARIANT_TRUE),
                  S_OK);
        internal_ = true;
    }

    // The rows of the instance, with seconds and metres as units: over the matrix between their
    // locations on the line, or over the internal matrix on the instance's network.
    void LoadInstance(const vrptest::SolomonInstance& instance) {
        ASSERT_EQ(Settings()->put_DefaultDate(kDay), S_OK);
        ASSERT_EQ(Settings()->put_TimeFieldUnits(host::AttributeUnits::kSeconds), S_OK);
        ASSERT_EQ(Settings()->put_DistanceFieldUnits(kMeters), S_OK);
        ASSERT_EQ(Settings()->put_OutputLines(zantTQOutputLineStraight), S_OK);
        ASSERT_EQ(solver_->TQSolver::put_ImpedanceAttributeName(HxCore::BString(u"Seconds")), S_OK);
        ASSERT_EQ(solver_->TQSolver::put_AccumulateAttributeNames(StringArray({u"Meters"}).Get()), S_OK);
        if (internal_) {
            ASSERT_EQ(Settings()->put_InternalODCostMatrixType(TQVRPSolver::kMatrixFull), S_OK);
        } else {
            ASSERT_NO_FATAL_FAILURE(UseLineMatrix(instance));
        }

        const size_t points = instance.customers.size();
        const vrptest::SolomonCustomer& home = instance.customers[0];
        Insert(u"Depots",
               Located(u"Depot", spots_[0], home,
                       {{u"TimeWindowStart1", Date(home.ready)}, {u"TimeWindowEnd1", Date(home.due)}}));
        const std::u16string capacity = Text(instance.capacity);
        for (int32_t v = 1; v <= instance.vehicles; ++v) {
            Insert(u"Routes", {{u"Name", Variant(Text(v))},
                               {u"StartDepotName", Variant(u"Depot")},
                               {u"EndDepotName", Variant(u"Depot")},
                               {u"Capacities", Variant(capacity)},
                               {u"FixedCost", Variant(vrptest::SolomonSetup::kFixedCost)},
                               {u"CostPerUnitTime", Variant(vrptest::SolverTerms{}.costPerUnitTime)},
                               {u"CostPerUnitDistance", Variant(1.0)},
                               {u"MaxOrderCount", Variant(int32_t(instance.customer_count()))},
                               {u"EarliestStartTime", Date(home.ready)},
                               {u"LatestStartTime", Date(home.due)}});
        }
        for (size_t c = 1; c < points; ++c) {
            const vrptest::SolomonCustomer& customer = instance.customers[c];
            Insert(u"Orders", Located(Text(customer.id), spots_[c], customer,
                                      {{u"ServiceTime", Variant(customer.service)},
                                       {u"TimeWindowStart1", Date(customer.ready)},
                                       {u"TimeWindowEnd1", Date(customer.due)},
                                       {u"MaxViolationTime1", Variant(0.0)},
                                       {u"DeliveryQuantities", Variant(Text(customer.demand))}}));
        }
    }

    // The points on edge 1 of the line, each at a position of its own, and the matrix between them.
    void UseLineMatrix(const vrptest::SolomonInstance& instance) {
        ASSERT_EQ(Settings()->put_InternalODCostMatrixType(TQVRPSolver::kMatrixNone), S_OK);
        const size_t points = instance.customers.size();
        spots_.clear();
        std::vector<std::vector<double>> distances(points, std::vector<double>(points, 0.0));
        for (size_t o = 0; o < points; ++o) {
            spots_.push_back({1, PositionOf(o)});
            for (size_t d = 0; d < points; ++d) {
                distances[o][d] = instance.distance(static_cast<int32_t>(o), static_cast<int32_t>(d));
            }
        }
        matrix_ = MakeMatrixAt(distances);
        ASSERT_EQ(Settings()->putref_ExternalODCostMatrix(matrix_.Get()), S_OK);
        VARIANT_BOOL valid = VARIANT_FALSE;
        ASSERT_EQ(solver_->ValidateVRPSettings(context_.Get(), &valid), S_OK);
        ASSERT_EQ(valid, VARIANT_TRUE);
    }

    using Values = std::vector<std::pair<std::u16string_view, Variant>>;

    static Variant Date(double seconds) { return Variant::Date(kDay + seconds / 86400.0); }

    static std::u16string Text(double value) {
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "%.17g", value);
        return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
    }

    static Values Located(std::u16string name,
                          Spot spot,
                          const vrptest::SolomonCustomer& point,
                          Values more) {
        Values values = {{u"Name", Variant(std::u16string_view(name))},
                         {u"Shape", Point(point.x, point.y)},
                         {u"SourceID", Variant(int32_t{1})},
                         {u"SourceOID", Variant(spot.edge)},
                         {u"PosAlong", Variant(spot.along)},
                         {u"SideOfEdge", Variant(int32_t{1})}};
        for (auto& value : more) {
            values.push_back(std::move(value));
        }
        return values;
    }

    void Insert(std::u16string_view className, const Values& values) {
        const ComPtr<ITable> table = Class(className);
        ComPtr<IRow> row;
        ASSERT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
        for (const auto& [field, value] : values) {
            ASSERT_EQ(row->put_Value(Field(table.Get(), field), value), S_OK)
                << std::string(field.begin(), field.end());
        }
        ASSERT_EQ(row->Store(), S_OK);
    }

    // Seconds and metres between the points, each at its position on edge 1.
    ComPtr<ITQODCostMatrix> MakeMatrixAt(const std::vector<std::vector<double>>& costs) {
        ComPtr<ITQODCostMatrixResult2Impl> result;
        ComPtr<IContextReference> holder;
        EXPECT_EQ(host::testing::CreateObject(CLSID_TQODCostMatrixResult, &result), S_OK);
        EXPECT_EQ(host::CreateContextReference(context_.Get(), holder.GetAddressOf()), S_OK);
        EXPECT_EQ(result->InitMatrix(HxCore::BString(u"OD"), holder.Get(),
                                     StringArray({u"Seconds", u"Meters"}).Get(), 0,
                                     DoubleArray({-1.0, -1.0}).Get()),
                  S_OK);
        for (size_t n = 0; n < costs.size(); ++n) {
            ComPtr<INetworkLocation> location;
            EXPECT_EQ(host::testing::CreateObject(CLSID_NetworkLocation, &location), S_OK);
            EXPECT_EQ(location->put_SourceID(1), S_OK);
            EXPECT_EQ(location->put_SourceOID(1), S_OK);
            EXPECT_EQ(location->put_PosAlong(PositionOf(n)), S_OK);
            EXPECT_EQ(location->put_SideOfEdge(1), S_OK);
            LONG index = -1;
            EXPECT_EQ(result->AddOrigin(location.Get(), 0, &index), S_OK);
            EXPECT_EQ(result->AddDestination(location.Get(), 0, &index), S_OK);
        }
        for (LONG a = 0; a < 2; ++a) {
            for (size_t o = 0; o < costs.size(); ++o) {
                EXPECT_EQ(result->SetRow(static_cast<LONG>(o), a, DoubleArray(costs[o]).Get()), S_OK);
            }
        }
        return QueryAs<ITQODCostMatrix>(result.Get());
    }

    HRESULT Solve() {
        VARIANT_BOOL partial = VARIANT_TRUE;
        const HRESULT hr = QueryAs<ITQSolver>(solverObject_.Get())
                               ->Solve(context_.Get(), messages_.Get(), nullptr, &partial);
        if (hr != S_OK) {
            const std::u16string why = platform::testing::TakeThreadError().description;
            ADD_FAILURE() << std::string(why.begin(), why.end());
        }
        EXPECT_EQ(partial, VARIANT_FALSE);
        return hr;
    }

    // Every row of a class, in ascending object id.
    std::vector<ComPtr<IRow>> Rows(std::u16string_view className) const {
        std::vector<ComPtr<IRow>> rows;
        ComPtr<ICursor> cursor;
        EXPECT_EQ(Class(className)->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        ComPtr<IRow> row;
        while (cursor && cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row) {
            rows.push_back(row);
        }
        return rows;
    }

    static Variant ValueOf(IRow* row, LONG field) {
        Variant value;
        EXPECT_EQ(row->get_Value(field, &value), S_OK);
        return value;
    }

    static int32_t Number(const Variant& text) {
        EXPECT_EQ(text.vt, VT_BSTR);
        if (text.vt != VT_BSTR) {
            return -1;
        }
        const std::u16string_view view = platform::com::BstrView(text.bstrVal);
        return std::stoi(std::string(view.begin(), view.end()));
    }

    // The customers of every route the Orders rows name, by Sequence, the routes by their number (the
    // vehicle's): the order the Solomon program's routes come in.
    std::vector<std::vector<int32_t>> OutputRoutes() const {
        const ComPtr<ITable> orders = Class(u"Orders");
        const LONG name = Field(orders.Get(), u"Name");
        const LONG routeName = Field(orders.Get(), u"RouteName");
        const LONG sequence = Field(orders.Get(), u"Sequence");
        std::map<int32_t, std::map<int32_t, int32_t>> stops;
        for (const ComPtr<IRow>& row : Rows(u"Orders")) {
            const Variant route = ValueOf(row.Get(), routeName);
            if (route.vt == VT_NULL) {
                ADD_FAILURE() << "order " << Number(ValueOf(row.Get(), name)) << " is not routed";
                continue;
            }
            const Variant at = ValueOf(row.Get(), sequence);
            EXPECT_EQ(at.vt, VT_I4);
            const bool fresh = stops[Number(route)].emplace(at.lVal, Number(ValueOf(row.Get(), name))).second;
            EXPECT_TRUE(fresh) << "two orders at sequence " << at.lVal;
        }
        std::vector<std::vector<int32_t>> routes;
        for (const auto& [vehicle, sequenced] : stops) {
            std::vector<int32_t>& customers = routes.emplace_back();
            for (const auto& [position, customer] : sequenced) {
                customers.push_back(customer);
            }
        }
        return routes;
    }

    // The Routes rows' TotalDistance over all routes.
    double OutputDistance() const {
        const ComPtr<ITable> routes = Class(u"Routes");
        const LONG total = Field(routes.Get(), u"TotalDistance");
        double distance = 0.0;
        for (const ComPtr<IRow>& row : Rows(u"Routes")) {
            const Variant value = ValueOf(row.Get(), total);
            if (value.vt == VT_R8) {
                distance += value.dblVal;
            }
        }
        return distance;
    }

    // The independent checker's faults of the solved context, one a line.
    std::string Faults(const vrptest::VRPTables& input, const vrptest::VRPCostTable& costs) const {
        vrptest::VRPCheckUnits units;
        units.timeUnitsPerDay = 86400.0;
        units.gridExponent = 23;
        units.defaultDate = kDay;
        // Dates near day 45000 hold seconds to about a microsecond.
        units.timeTolerance = 1e-4;
        std::string faults;
        for (const std::string& fault : vrptest::CheckVRPSolution(input, context_.Get(), costs, units)) {
            faults += fault + "\n";
        }
        return faults;
    }

    // Shortest paths over the instance's network between the rows' locations: the depot, then the
    // customers in ObjectID order.
    vrptest::VRPCostTable NetworkCosts(const vrptest::VRPTables& input) const {
        std::vector<vrptest::PlaceLocation> places;
        const auto add = [&](vrptest::VRPPlace::Kind kind, int32_t oid, const Spot& spot) {
            host::oracle::NetworkPoint point;
            point.junction = false;
            point.eid = spot.edge;
            point.position = spot.along;
            places.push_back({{kind, oid}, point});
        };
        add(vrptest::VRPPlace::Kind::Depot, input.Rows("Depots").at(0).oid, spots_[0]);
        const std::vector<vrptest::VRPRow>& orders = input.Rows("Orders");
        for (size_t c = 0; c < orders.size(); ++c) {
            add(vrptest::VRPPlace::Kind::Order, orders[c].oid, spots_.at(c + 1));
        }
        return vrptest::NetworkCostTable(*fleet_->Model(), "Seconds", "Meters", places);
    }

    std::vector<Spot> spots_;
    bool internal_ = false;
};

// The Euclidean length of the routes, each from the depot and back.
double RoutesLength(const vrptest::SolomonInstance& instance,
                    const std::vector<std::vector<int32_t>>& routes) {
    double length = 0.0;
    for (const std::vector<int32_t>& route : routes) {
        int32_t at = 0;
        for (const int32_t customer : route) {
            length += instance.distance(at, customer);
            at = customer;
        }
        length += instance.distance(at, 0);
    }
    return length;
}

// The instance of the test's name, or nothing (and the test skipped) without the shared data.
std::optional<vrptest::SolomonInstance> ReadInstance(const char* name) {
    const std::filesystem::path path = InstancePath(name);
    if (!std::filesystem::exists(path)) {
        return std::nullopt;
    }
    std::string error;
    auto instance = vrptest::ReadSolomon(path.string(), error);
    EXPECT_TRUE(instance) << error;
    return instance;
}

// The routes of the Solomon program on the instance, set up with the solver's terms.
std::vector<std::vector<int32_t>> SolomonRoutes(const vrptest::SolomonInstance& instance) {
    const vrptest::SolverTerms terms;
    vrptest::SolomonSetup setup(instance, nullptr, &terms);
    EXPECT_EQ(setup.status, 0);
    EXPECT_EQ(vrptest::SolveAsVrpSolver(*setup.folder), 0);
    return vrptest::SolutionRoutes(*setup.folder);
}

TEST_P(VRPSolomonTest, TheSolverRoutesAsTheSolomonProgram) {
    const auto instance = ReadInstance(GetParam());
    if (!instance) {
        GTEST_SKIP() << testsupport::MissingSharedData(InstancePath(GetParam()));
    }
    ASSERT_NO_FATAL_FAILURE(LoadInstance(*instance));
    // The input as it stands before the solve overwrites RouteName and Sequence.
    const vrptest::VRPTables input = vrptest::ReadVRPTables(context_.Get());

    ASSERT_EQ(Solve(), S_OK);
    const std::vector<std::vector<int32_t>> routes = OutputRoutes();
    EXPECT_EQ(routes, SolomonRoutes(*instance));
    const double length = RoutesLength(*instance, routes);
    EXPECT_NEAR(OutputDistance(), length, 1e-9 * length);
    // The output passes the independent checker, judged on the external matrix.
    EXPECT_EQ(Faults(input, vrptest::ExternalMatrixCostTable(matrix_.Get(), input, u"Seconds", u"Meters")),
              "");
}

TEST_P(VRPSolomonTest, OnANetworkTheInternalMatrixGivesTheSameVehiclesAndDistance) {
    const auto instance = ReadInstance(GetParam());
    if (!instance) {
        GTEST_SKIP() << testsupport::MissingSharedData(InstancePath(GetParam()));
    }
    ASSERT_NO_FATAL_FAILURE(OpenNetworkOf(*instance));
    ASSERT_NO_FATAL_FAILURE(LoadInstance(*instance));
    const vrptest::VRPTables input = vrptest::ReadVRPTables(context_.Get());

    ASSERT_EQ(Solve(), S_OK);
    const std::vector<std::vector<int32_t>> routes = OutputRoutes();
    const std::vector<std::vector<int32_t>> expected = SolomonRoutes(*instance);
    EXPECT_EQ(routes.size(), expected.size());
    const double length = RoutesLength(*instance, expected);
    EXPECT_NEAR(RoutesLength(*instance, routes), length, 1e-9 * length);
    EXPECT_NEAR(OutputDistance(), length, 1e-9 * length);
    // The output passes the independent checker, judged on shortest paths over the network.
    EXPECT_EQ(Faults(input, NetworkCosts(input)), "");
}

// One instance of each class; all 56 when MERIDANE_VRP_SOLOMON_ALL is set (by hand, running the suite's
// program itself: ctest lists the tests without it).
std::vector<const char*> SolomonNames() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> names;
        const struct {
            const char* prefix;
            int count;
        } classes[] = {{"C1", 9}, {"C2", 8}, {"R1", 12}, {"R2", 11}, {"RC1", 8}, {"RC2", 8}};
        for (const auto& c : classes) {
            for (int i = 1; i <= c.count; ++i) {
                char name[16];
                std::snprintf(name, sizeof(name), "%s%02d", c.prefix, i);
                names.emplace_back(name);
            }
        }
        return names;
    }();
    if (!std::getenv("MERIDANE_VRP_SOLOMON_ALL")) {
        return {"C101", "C201", "R101", "R201", "RC101", "RC201"};
    }
    std::vector<const char*> names;
    for (const std::string& name : all) {
        names.push_back(name.c_str());
    }
    return names;
}

INSTANTIATE_TEST_SUITE_P(Classes,
                         VRPSolomonTest,
                         ::testing::ValuesIn(SolomonNames()),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
}  // namespace meridane::testing
