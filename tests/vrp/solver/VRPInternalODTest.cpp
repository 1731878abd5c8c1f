// The internal OD cost matrix of a VRP solve on the real host: the inner OD solver created by class id,
// the settings it takes, the depots and orders the driver inserts and locates through it, the statuses and
// nodes they get back, the route depots, and the reuse of the inner context through the context's
// TQVRPResult. Matrices are checked against the Boost.Graph location oracle on a grid and on Porto.

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/collections.h"
#include "host/model/DimacsParser.h"
#include "host/model/GridGenerator.h"
#include "host/model/NetworkBuilder.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "solver/interfaces/route_solver.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/LocationOracle.h"
#include "tests/support/SharedData.h"
#include "tests/support/ThreadError.h"
#include "tests/vrp/solver/VRPSolverTesting.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/solver/ODImpedanceCalc.h"

namespace meridane::testing {
namespace {

using HxCore::Variant;
using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

constexpr HRESULT kInvalidInput = static_cast<HRESULT>(0x800450D2);
constexpr HRESULT kInternalODFailure = static_cast<HRESULT>(0x800450D4);
const std::filesystem::path kData = testsupport::SharedDataFolder();

// A point to place: on a junction, or at a fraction along an edge's digitised direction.
struct Spot {
    bool junction = true;
    int32_t eid = 0;
    double fraction = 0.0;
};

// A VRP solver with a context on a network of the fixture, prepared for a solve with the internal matrix:
// Minutes the impedance and, where the network has it, Meters the accumulated distance.
class VRPInternalODTest : public VRPSolverTest {
protected:
    void Open(std::unique_ptr<host::testing::ContextFixture> network, bool distance = true) {
        network_ = std::move(network);
        solverObject_ = NewVRPSolver<ITQSolverImpl>();
        solver_ = Of(solverObject_.Get());
        const ComPtr<ITQSolverDefinition> definition = QueryAs<ITQSolverDefinition>(solverObject_.Get());
        ASSERT_EQ(definition->put_ImpedanceAttributeName(HxCore::BString(u"Minutes")), S_OK);
        if (distance) {
            ASSERT_EQ(definition->put_AccumulateAttributeNames(Names({u"Meters"}).Get()), S_OK);
        }
        context_ = testsupport::BuildSolverContext(solverObject_.Get(), network_->Dataset(), u"VRP", 202);
        ASSERT_TRUE(context_);
        messages_ = host::testing::NewMessageList();
    }

    // A 6 x 6 grid of 100 m blocks with two cost attributes: Minutes, different each way, and Meters. With
    // zones, the columns left of x = 250 lie in time zone 1 (UTC), the others in zone 2 (UTC-5). Edge 1
    // (junction 1 to 2) is one-way when asked.
    void OpenGrid(bool zones = false, bool oneWay = false) {
        host::NetworkBuilder b("Grid");
        const int32_t streets = b.AddSource("Streets", host::SourceType::EdgeFeatures);
        const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
        const int32_t meters = b.AddCostAttribute("Meters", host::Units::Meters, false);
        const int32_t oneway = b.AddRestriction("Oneway");
        const int32_t zone =
            zones ? b.AddTimeZones("TimeZone", {host::TimeZoneRule{0, {}}, host::TimeZoneRule{-300, {}}})
                  : -1;
        constexpr int32_t kSide = 6;
        for (int32_t r = 0; r < kSide; ++r) {
            for (int32_t c = 0; c < kSide; ++c) {
                b.AddJunction(100.0 * c, 100.0 * r);
            }
        }
        uint32_t draw = 12345;
        const auto factor = [&] {
            draw = draw * 1103515245u + 12345u;
            return 1.0 + static_cast<double>((draw >> 16) % 1000) / 1000.0;
        };
        const auto add = [&](int32_t from, int32_t to, double x) {
            host::EdgeSpec edge;
            edge.fromJunction = from;
            edge.toJunction = to;
            edge.sourceId = streets;
            const double along = 0.2 * factor();
            edge.values = {{minutes, along, along * (0.7 + 0.6 * (factor() - 1.0))}, {meters, 100.0, 100.0}};
            if (oneWay && from == 1 && to == 2) {
                edge.values.push_back({oneway, 0.0, 1.0});
            }
            if (zone >= 0) {
                const double z = x < 250.0 ? 1.0 : 2.0;
                edge.values.push_back({zone, z, z});
            }
            b.AddEdge(std::move(edge));
        };
        for (int32_t r = 0; r < kSide; ++r) {
            for (int32_t c = 0; c < kSide; ++c) {
                const int32_t j = r * kSide + c + 1;
                if (c + 1 < kSide) {
                    add(j, j + 1, 100.0 * c);
                }
                if (r + 1 < kSide) {
                    add(j, j + kSide, 100.0 * c);
                }
            }
        }
        host::NetworkResult built = b.Build();
        ASSERT_TRUE(built.ok()) << built.error.message;
        std::unique_ptr<host::testing::ContextFixture> grid;
        ASSERT_EQ(host::testing::ContextFixture::Create(std::move(built.network), u"VRP", u"Grid", &grid),
                  S_OK);
        ASSERT_NO_FATAL_FAILURE(Open(std::move(grid)));
        if (oneWay) {
            ASSERT_EQ(QueryAs<ITQSolverDefinition>(solverObject_.Get())
                          ->put_RestrictionAttributeNames(Names({u"Oneway"}).Get()),
                      S_OK);
        }
    }

    // Porto's DIMACS weights read as minutes; it has no distance attribute.
    void OpenPorto() {
        host::DimacsOptions options;
        options.costAttribute = "Minutes";
        options.costUnits = host::Units::Minutes;
        host::NetworkResult roads =
            host::LoadDimacsFiles(kData / "roads/porto.gr", kData / "roads/porto.co", options);
        ASSERT_TRUE(roads.ok());
        std::unique_ptr<host::testing::ContextFixture> porto;
        ASSERT_EQ(host::testing::ContextFixture::Create(std::move(roads.network), u"VRP", u"Roads", &porto),
                  S_OK);
        ASSERT_NO_FATAL_FAILURE(Open(std::move(porto), false));
    }

    // The solve's first steps up to the internal contexts.
    void Prepare() {
        ASSERT_EQ(solver_->BindVRPClasses(context_.Get()), S_OK);
        ASSERT_EQ(solver_->BeginSolve(context_.Get(), messages_.Get(), nullptr), S_OK);
        VARIANT_BOOL valid = VARIANT_FALSE;
        ASSERT_EQ(solver_->ValidateVRPSettings(context_.Get(), &valid), S_OK);
        ASSERT_EQ(valid, VARIANT_TRUE) << Texts();
        ASSERT_EQ(solver_->SetSpatialUnitFactor(context_.Get()), S_OK);
        ASSERT_EQ(solver_->PrepareInternalContexts(context_.Get()), S_OK)
            << platform::text::ToUtf8(TakeThreadError().description);
    }

    HRESULT Process() {
        folder_ = std::make_unique<VRP::Folder>(VRP::Folder::kPlanar, 1, 0, nullptr);
        calculators_.clear();
        return solver_->ProcessTQClasses(folder_.get(), &ordersLeftOut_, &calculators_);
    }

    const host::NetworkModel& Model() const { return *network_->Model(); }

    ComPtr<ITable> Class(std::u16string_view name) const {
        return testsupport::ContextClass(context_.Get(), name);
    }

    std::pair<double, double> Where(const Spot& spot) const {
        if (spot.junction) {
            const auto& junction = Model().JunctionAt(spot.eid);
            return {junction.x, junction.y};
        }
        const host::Edge& edge = Model().EdgeAt(spot.eid);
        const auto& from = Model().JunctionAt(edge.fromJunction);
        const auto& to = Model().JunctionAt(edge.toJunction);
        return {from.x + spot.fraction * (to.x - from.x), from.y + spot.fraction * (to.y - from.y)};
    }

    // Rows named prefix1, prefix2 ... at the spots, located by the host; their object ids.
    std::vector<LONG> Place(std::u16string_view className,
                            std::u16string_view prefix,
                            const std::vector<Spot>& spots) {
        std::vector<std::u16string> names;
        for (size_t i = 0; i < spots.size(); ++i) {
            names.push_back(std::u16string(prefix) + platform::text::FromUtf8(std::to_string(i + 1)));
        }
        std::vector<host::testing::NamedPoint> points;
        for (size_t i = 0; i < spots.size(); ++i) {
            const auto [x, y] = Where(spots[i]);
            points.push_back({names[i], x, y});
        }
        const ComPtr<ITable> table = Class(className);
        std::vector<LONG> oids;
        EXPECT_EQ(host::testing::ContextFixture::InsertPoints(table.Get(), points, &oids), S_OK);
        std::vector<host::testing::LocatedRow> rows;
        EXPECT_EQ(network_->LocateRows(table.Get(), &rows), S_OK);
        for (const host::testing::LocatedRow& row : rows) {
            EXPECT_TRUE(row.located) << row.oid;
        }
        return oids;
    }

    void SetValue(std::u16string_view className, LONG oid, std::u16string_view field, const Variant& value) {
        const ComPtr<ITable> table = Class(className);
        ComPtr<IRow> row;
        LONG index = -1;
        ASSERT_EQ(table->GetRow(oid, row.GetAddressOf()), S_OK);
        ASSERT_EQ(table->FindField(HxCore::BString(field), &index), S_OK);
        ASSERT_EQ(row->put_Value(index, value), S_OK);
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

    LONG Route(std::u16string_view name, std::u16string_view start, std::u16string_view end = {}) {
        const ComPtr<ITable> table = Class(u"Routes");
        ComPtr<IRow> row;
        EXPECT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
        LONG index = -1;
        EXPECT_EQ(table->FindField(HxCore::BString(u"Name"), &index), S_OK);
        EXPECT_EQ(row->put_Value(index, Variant(name)), S_OK);
        EXPECT_EQ(table->FindField(HxCore::BString(u"StartDepotName"), &index), S_OK);
        EXPECT_EQ(row->put_Value(index, start.empty() ? Variant::Null() : Variant(start)), S_OK);
        EXPECT_EQ(table->FindField(HxCore::BString(u"EndDepotName"), &index), S_OK);
        EXPECT_EQ(row->put_Value(index, end.empty() ? Variant::Null() : Variant(end)), S_OK);
        EXPECT_EQ(row->Store(), S_OK);
        LONG oid = -1;
        EXPECT_EQ(row->get_OID(&oid), S_OK);
        return oid;
    }

    // The (Name, CurbApproach) of every row of an internal OD class, in order.
    static std::vector<std::pair<std::u16string, LONG>> Rows(ITable* table) {
        std::vector<std::pair<std::u16string, LONG>> rows;
        ComPtr<ICursor> cursor;
        LONG name = -1;
        LONG curb = -1;
        EXPECT_EQ(table->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        EXPECT_EQ(table->FindField(HxCore::BString(u"Name"), &name), S_OK);
        EXPECT_EQ(table->FindField(HxCore::BString(u"CurbApproach"), &curb), S_OK);
        for (ComPtr<IRow> row; cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row;) {
            Variant n;
            Variant c;
            EXPECT_EQ(row->get_Value(name, &n), S_OK);
            EXPECT_EQ(row->get_Value(curb, &c), S_OK);
            rows.emplace_back(n.vt == VT_BSTR ? std::u16string(platform::com::BstrView(n.bstrVal)) : u"",
                              c.vt == VT_I4 ? c.lVal : -1);
        }
        return rows;
    }

    ComPtr<ITQODCostMatrix> Matrix() const {
        ComPtr<ITQResult> result;
        EXPECT_EQ(solver_->InternalODContext()->get_Result(result.GetAddressOf()), S_OK);
        return result ? QueryAs<ITQODCostMatrix>(result.Get()) : nullptr;
    }

    // The index of the named attribute among the matrix's.
    static LONG AttributeIndex(ITQODCostMatrix* matrix, std::u16string_view name) {
        ComPtr<IStringArray> names;
        EXPECT_EQ(matrix->get_AttributeNames(names.GetAddressOf()), S_OK);
        LONG count = 0;
        EXPECT_EQ(names->get_Count(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            HxCore::BString text;
            EXPECT_EQ(names->get_Element(i, &text), S_OK);
            if (text.View() == name) {
                return i;
            }
        }
        ADD_FAILURE() << "no attribute " << platform::text::ToUtf8(name);
        return -1;
    }

    std::vector<std::vector<double>> OracleCosts(const std::vector<Spot>& spots,
                                                 const char* attribute) const {
        std::vector<host::oracle::NetworkPoint> points;
        for (const Spot& spot : spots) {
            host::oracle::NetworkPoint point;
            point.junction = spot.junction;
            point.eid = spot.eid;
            point.position = spot.fraction;
            points.push_back(point);
        }
        host::oracle::OracleOptions options;
        options.costAttribute = attribute;
        host::oracle::NodeGraph graph(Model(), options);
        host::oracle::LocationOracle oracle(graph, Model(), attribute);
        std::vector<std::vector<double>> costs;
        for (const host::oracle::NetworkPoint& point : points) {
            costs.push_back(oracle.CostsFrom(point, points));
        }
        return costs;
    }

    std::string Texts() const {
        std::string text;
        for (const host::testing::MessageRecord& message : host::testing::ReadMessages(messages_.Get())) {
            text += platform::text::ToUtf8(message.text) + "\n";
        }
        return text;
    }

    std::vector<std::u16string> MessageTexts() const {
        std::vector<std::u16string> texts;
        for (const host::testing::MessageRecord& message : host::testing::ReadMessages(messages_.Get())) {
            texts.push_back(message.text);
        }
        return texts;
    }

    std::unique_ptr<host::testing::ContextFixture> network_;
    ComPtr<ITQSolverImpl> solverObject_;
    TQVRPSolver* solver_ = nullptr;
    ComPtr<ISolveContext> context_;
    ComPtr<IGPMessages> messages_;
    TQVRPSolver::RouteCalculators calculators_;
    std::unique_ptr<VRP::Folder> folder_;
    bool ordersLeftOut_ = false;
};

// Every depot and order enters the inner problem once, in loading order (a No U-turn order three times
// under its name), and the matrix between their nodes is the oracle's, for time and for distance.
TEST_F(VRPInternalODTest, TheMatrixBetweenTheNodesEqualsTheOracle) {
    struct Case {
        const char* network;
        std::vector<Spot> depots;
        std::vector<Spot> orders;
    };

    const Case cases[] = {
        {"grid",
         {{true, 8}, {false, 20, 0.5}},
         {{true, 1}, {false, 3, 0.25}, {true, 30}, {false, 41, 0.7}, {true, 17}}},
        {"porto",
         {{true, 1}, {false, 300, 0.5}},
         {{true, 721}, {false, 1200, 0.3}, {true, 2164}, {true, 1000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.network);
        if (std::string(c.network) == "grid") {
            ASSERT_NO_FATAL_FAILURE(OpenGrid());
        } else {
            if (!std::filesystem::exists(kData / "roads/porto.gr")) {
                GTEST_SKIP() << testsupport::MissingSharedData(kData / "roads/porto.gr");
            }
            ASSERT_NO_FATAL_FAILURE(OpenPorto());
        }
        ASSERT_NO_FATAL_FAILURE(Prepare());
        const std::vector<LONG> depots = Place(u"Depots", u"D", c.depots);
        const std::vector<LONG> orders = Place(u"Orders", u"O", c.orders);
        // The second order takes No U-turn: three inner rows with curb approaches 3, 2 and 1.
        SetValue(u"Orders", orders[1], u"CurbApproach", Variant(int32_t{3}));
        Route(u"R", u"D1", u"D2");
        ASSERT_EQ(Process(), S_OK) << Texts() << platform::text::ToUtf8(TakeThreadError().description);

        std::vector<std::pair<std::u16string, LONG>> expected = {{u"D1", 0}, {u"D2", 0}};
        for (size_t i = 0; i < orders.size(); ++i) {
            const std::u16string name = u"O" + platform::text::FromUtf8(std::to_string(i + 1));
            if (i == 1) {
                expected.insert(expected.end(), {{name, 3}, {name, 2}, {name, 1}});
            } else {
                expected.emplace_back(name, 0);
            }
        }
        EXPECT_EQ(Rows(solver_->InternalOrigins()), expected);
        EXPECT_EQ(Rows(solver_->InternalDestinations()), expected);

        // Each depot's and order's node, in the order of the spots; the No U-turn order's node is the
        // one of its kept side.
        std::vector<LONG> nodes;
        for (const LONG oid : depots) {
            const VRP::Depot* depot = folder_->depots().find(oid);
            ASSERT_NE(depot, nullptr);
            nodes.push_back(depot->node);
        }
        for (const LONG oid : orders) {
            const VRP::Order* order = folder_->orders().find(oid);
            ASSERT_NE(order, nullptr);
            nodes.push_back(order->node);
        }
        const ComPtr<ITQODCostMatrix> matrix = Matrix();
        ASSERT_TRUE(matrix);
        // On Porto the No U-turn order lies on a one-way street: the matrix keeps only the side that can
        // serve it.
        const bool grid = std::string(c.network) == "grid";
        LONG count = 0;
        ASSERT_EQ(matrix->get_OriginCount(&count), S_OK);
        EXPECT_EQ(count, static_cast<LONG>(expected.size()) - (grid ? 0 : 2));
        const int32_t kept = solver_->OrderRecords().at(orders[1]).effectiveCurbApproach;
        EXPECT_EQ(kept == 3, grid) << kept;
        std::vector<Spot> spots = c.depots;
        spots.insert(spots.end(), c.orders.begin(), c.orders.end());
        for (const auto& [attribute, name] :
             {std::pair{"Minutes", u"Minutes"}, std::pair{"Meters", u"Meters"}}) {
            SCOPED_TRACE(attribute);
            if (!grid && name == std::u16string_view(u"Meters")) {
                continue;
            }
            const std::vector<std::vector<double>> oracle = OracleCosts(spots, attribute);
            const LONG index = AttributeIndex(matrix.Get(), name);
            for (size_t a = 0; a < spots.size(); ++a) {
                for (size_t b = 0; b < spots.size(); ++b) {
                    // The No U-turn order keeps its side: the oracle's either-side cost does not apply.
                    if (a == b || a == 3 || b == 3) {
                        continue;
                    }
                    double cost = -1.0;
                    ASSERT_EQ(matrix->GetCost(nodes[a], nodes[b], index, &cost), S_OK);
                    EXPECT_NEAR(cost, oracle[a][b], 1e-9 * std::max(1.0, oracle[a][b])) << a << " -> " << b;
                }
            }
        }
    }
}

}  // namespace
}  // namespace meridane::testing
