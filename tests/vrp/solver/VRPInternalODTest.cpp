// The internal OD cost matrix of a VRP solve on the real host: the inner OD solver created by class id,
// the settings it takes, the depots and orders the driver inserts and locates through it, the statuses and
// nodes they get back, the route depots, and the reuse of the inner context through the context's
// TQVRPResult. Matrices are checked against the Boost.Graph location oracle on a grid and on Porto.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <geos_c.h>
#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/model/DimacsParser.h"
#include "host/model/GridGenerator.h"
#include "host/model/NetworkBuilder.h"
#include "platform/geometry/model.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"

#include "solver/SolverSettingsLookup.h"
#include "solver/interfaces/route_solver.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/LocationOracle.h"
#include "tests/support/SharedData.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/ThreadError.h"
#include "tests/support/vrp/VRPCostTables.h"
#include "tests/support/vrp/VRPSolutionChecker.h"
#include "tests/vrp/solver/VRPMatrixTesting.h"
#include "tests/vrp/solver/VRPSolverTesting.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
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
    // (junction 1 to 2) is one-way when asked; the restriction Closed closes the edge from junction 8 to 9
    // (edge 14) both ways.
    void OpenGrid(bool zones = false, bool oneWay = false) {
        host::NetworkBuilder b("Grid");
        const int32_t streets = b.AddSource("Streets", host::SourceType::EdgeFeatures);
        const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
        const int32_t meters = b.AddCostAttribute("Meters", host::Units::Meters, false);
        const int32_t oneway = b.AddRestriction("Oneway");
        const int32_t closed = b.AddRestriction("Closed");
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
            if (from == 8 && to == 9) {
                edge.values.push_back({closed, 1.0, 1.0});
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
        ASSERT_EQ(QueryAs<ITQSolverDefinition>(solverObject_.Get())
                      ->put_RestrictionAttributeNames(Names({u"Oneway", u"Closed"}).Get()),
                  S_OK);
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

    // A row with the network location (source 1, that feature and position, right side) at (x, y).
    LONG LocatedAt(std::u16string_view className,
                   std::u16string_view name,
                   int32_t feature,
                   double position,
                   double x,
                   double y) {
        const ComPtr<ITable> table = Class(className);
        ComPtr<IRow> row;
        EXPECT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
        EXPECT_EQ(row->Store(), S_OK);
        LONG oid = -1;
        EXPECT_EQ(row->get_OID(&oid), S_OK);
        ComPtr<IPoint> point;
        EXPECT_EQ(host::testing::CreateObject(CLSID_Point, &point), S_OK);
        EXPECT_EQ(point->PutCoords(x, y), S_OK);
        Variant shape;
        shape.vt = VT_UNKNOWN;
        shape.punkVal = point.Detach();
        const std::pair<const char16_t*, Variant> values[] = {
            {u"Name", Variant(name)},           {u"Shape", shape},
            {u"SourceID", Variant(int32_t{1})}, {u"SourceOID", Variant(feature)},
            {u"PosAlong", Variant(position)},   {u"SideOfEdge", Variant(int32_t{1})}};
        for (const auto& [field, value] : values) {
            SetValue(className, oid, field, value);
        }
        return oid;
    }

    // The external-matrix solve's first steps, with a matrix of that many locations on the context's network
    // (feature n + 1 at position 0.5 for node n) and costs 0.
    void PrepareExternal(size_t nodes) {
        const std::vector<std::vector<double>> zero(nodes, std::vector<double>(nodes, 0.0));
        matrix_ = MakeMatrix(context_.Get(), {u"Minutes", u"Meters"}, {zero, zero});
        const ComPtr<ITQVRPSolver> vrp = QueryAs<ITQVRPSolver>(solverObject_.Get());
        ASSERT_EQ(vrp->put_InternalODCostMatrixType(0), S_OK);
        ASSERT_EQ(vrp->put_OutputLines(0), S_OK);
        ASSERT_EQ(vrp->putref_ExternalODCostMatrix(matrix_.Get()), S_OK);
        ASSERT_EQ(solver_->BindVRPClasses(context_.Get()), S_OK);
        ASSERT_EQ(solver_->BeginSolve(context_.Get(), messages_.Get(), nullptr), S_OK);
        VARIANT_BOOL valid = VARIANT_FALSE;
        ASSERT_EQ(solver_->ValidateVRPSettings(context_.Get(), &valid), S_OK);
        ASSERT_EQ(valid, VARIANT_TRUE) << Texts();
        ASSERT_EQ(solver_->SetSpatialUnitFactor(context_.Get()), S_OK);
        ASSERT_EQ(solver_->ReleaseInternalContexts(context_.Get()), S_OK);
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
    ComPtr<ITQODCostMatrix> matrix_;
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

// Everything the inner solvers take from the VRP solver, as their own interfaces answer it.
TEST_F(VRPInternalODTest, TheInnerSolversTakeTheVRPSettings) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    const ComPtr<ITQSolverDefinition> definition = QueryAs<ITQSolverDefinition>(solverObject_.Get());
    const ComPtr<ITQVRPSolver> vrp = QueryAs<ITQVRPSolver>(solverObject_.Get());
    ASSERT_EQ(definition->put_RestrictUTurns(1), S_OK);
    ASSERT_EQ(definition->put_IgnoreInvalidLocations(VARIANT_FALSE), S_OK);
    ASSERT_EQ(vrp->put_InternalODCostMatrixType(2), S_OK);
    ASSERT_EQ(vrp->put_DefaultDate(3.0), S_OK);
    ASSERT_EQ(QueryAs<ITQTimeAwareSolverSettings3>(solverObject_.Get())
                  ->put_InputDateTimeFieldsAreUTC(VARIANT_TRUE),
              S_OK);
    const ComPtr<ITQSolverOutputGeneralization> generalization =
        QueryAs<ITQSolverOutputGeneralization>(solverObject_.Get());
    ASSERT_EQ(generalization->put_OutputGeometryPrecision(Variant(5.0)), S_OK);
    ASSERT_EQ(generalization->put_OutputGeometryPrecisionUnits(9), S_OK);
    ASSERT_NO_FATAL_FAILURE(Prepare());

    const auto expectDefinition = [](IUnknown* solver, VARIANT_BOOL ignore) {
        const ComPtr<ITQSolverDefinition> inner = QueryAs<ITQSolverDefinition>(solver);
        HxCore::BString impedance;
        ComPtr<IStringArray> accumulate;
        ComPtr<IStringArray> restrictions;
        LONG count = 0;
        LONG policy = -1;
        VARIANT_BOOL flag = VARIANT_FALSE;
        EXPECT_EQ(inner->get_ImpedanceAttributeName(&impedance), S_OK);
        EXPECT_EQ(impedance.View(), u"Minutes");
        EXPECT_EQ(inner->get_AccumulateAttributeNames(accumulate.GetAddressOf()), S_OK);
        EXPECT_EQ(accumulate->get_Count(&count), S_OK);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(inner->get_RestrictionAttributeNames(restrictions.GetAddressOf()), S_OK);
        EXPECT_EQ(restrictions->get_Count(&count), S_OK);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(inner->get_RestrictUTurns(&policy), S_OK);
        EXPECT_EQ(policy, 1);
        EXPECT_EQ(inner->get_IgnoreInvalidLocations(&flag), S_OK);
        EXPECT_EQ(flag, ignore);
        EXPECT_EQ(inner->get_UseHierarchy(&flag), S_OK);
        EXPECT_EQ(flag, VARIANT_FALSE);
    };
    expectDefinition(solver_->InternalODSolver(), VARIANT_TRUE);
    expectDefinition(solver_->InternalRouteSolver(), VARIANT_FALSE);

    const ComPtr<ITQODCostMatrixSolver2> od = QueryAs<ITQODCostMatrixSolver2>(solver_->InternalODSolver());
    LONG value = -1;
    VARIANT_BOOL flag = VARIANT_TRUE;
    EXPECT_EQ(od->get_MatrixResultType(&value), S_OK);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(od->get_PopulateODLines(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(od->get_OutputLines(&value), S_OK);
    EXPECT_EQ(value, 0);

    ITQRouteSolver2* const route = solver_->InternalRouteSolver();

    const struct {
        HRESULT (ITQRouteSolver::*get)(VARIANT_BOOL*);
        VARIANT_BOOL expected;
    } flags[] = {
        {&ITQRouteSolver::get_FindBestSequence, VARIANT_FALSE},
        {&ITQRouteSolver::get_PreserveFirstStop, VARIANT_FALSE},
        {&ITQRouteSolver::get_PreserveLastStop, VARIANT_FALSE},
        {&ITQRouteSolver::get_UseTimeWindows, VARIANT_TRUE},
        {&ITQRouteSolver::get_CreateTraversalResult, VARIANT_TRUE},
    };

    for (const auto& f : flags) {
        EXPECT_EQ((route->*f.get)(&flag), S_OK);
        EXPECT_EQ(flag, f.expected);
    }
    DATE start = 0.0;
    EXPECT_EQ(route->get_UseStartTime(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    // A weekday is a start time the route solver takes.
    EXPECT_EQ(route->get_StartTime(&start), S_OK);
    EXPECT_EQ(start, 3.0);
    const ComPtr<ITQTimeAwareSolverSettings3> time = QueryAs<ITQTimeAwareSolverSettings3>(route);
    EXPECT_EQ(time->get_TimeOfDayIsUTC(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_EQ(time->get_InputDateTimeFieldsAreUTC(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    Variant precision;
    EXPECT_EQ(QueryAs<ITQSolverOutputGeneralization>(route)->get_OutputGeometryPrecision(&precision), S_OK);
    EXPECT_EQ(precision.vt, VT_R8);
    EXPECT_EQ(precision.dblVal, 5.0);
    EXPECT_EQ(QueryAs<ITQSolverOutputGeneralization>(route)->get_OutputGeometryPrecisionUnits(&value), S_OK);
    EXPECT_EQ(value, 9);

    // The fields the output fills are found.
    for (int32_t f = 0; f < TQVRPSolver::kStopFieldCount; ++f) {
        EXPECT_GE(solver_->InternalStopFieldIndex(static_cast<TQVRPSolver::InternalStopField>(f)), 0) << f;
    }
    EXPECT_GE(solver_->InternalRoutesFirstStopField(), 0);
    EXPECT_GE(solver_->InternalBarriersCurbField(), 0);

    // The external path releases the internal route objects and their field indexes.
    ASSERT_EQ(solver_->ReleaseInternalContexts(context_.Get()), S_OK);
    EXPECT_EQ(solver_->InternalODContext(), nullptr);
    EXPECT_EQ(solver_->InternalRouteContext(), nullptr);
    EXPECT_EQ(solver_->InternalStopFieldIndex(TQVRPSolver::kStopName), -1);
    EXPECT_EQ(solver_->InternalRoutesFirstStopField(), -1);
}

// A failure while an inner context is made is reported as the failure of that inner problem.
TEST_F(VRPInternalODTest, AFailedInnerContextNamesItsProblem) {
    const struct {
        uint64_t bind;
        HRESULT hr;
        const char16_t* text;
    } cases[] = {
        {1, kInternalODFailure, u"Failure while working with internal OD cost matrix problem instance."},
        {2, static_cast<HRESULT>(0x800450E5), u"Failure while working with internal route problem instance."},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.bind);
        ASSERT_NO_FATAL_FAILURE(OpenGrid());
        ASSERT_EQ(solver_->BindVRPClasses(context_.Get()), S_OK);
        ASSERT_EQ(solver_->BeginSolve(context_.Get(), messages_.Get(), nullptr), S_OK);
        host::testing::ScopedHooks hooks;
        host::testing::FailAt("ISolveContextEdit.Bind", c.bind, E_ACCESSDENIED);
        EXPECT_EQ(solver_->PrepareInternalContexts(context_.Get()), c.hr);
        EXPECT_EQ(TakeThreadError().description, c.text);
    }
}

// Statuses the inner locate step writes come back to the rows: a depot the network cannot reach fails the
// solve whatever IgnoreInvalidLocations says; an order is left out only when asked and its rule allows.
TEST_F(VRPInternalODTest, InnerStatusesComeBackToTheRows) {
    const std::u16string noElement =
        u" location does not have a corresponding network element.  The network "
        u"dataset needs to be rebuilt.";
    const std::u16string notTraversable = u" location is on a non-traversable network element position.";

    const struct {
        bool depot;
        bool closed;  // on the closed edge (Status 3), else on an edge the network lacks (Status 2)
        int32_t rule;
        bool ignore;
        bool leftOut;
    } cases[] = {
        {false, false, 4, true, true}, {false, true, 5, true, true},  {false, true, 3, false, false},
        {false, true, 2, true, false}, {true, false, 1, true, false}, {true, true, 1, false, false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.depot << c.closed << c.rule << c.ignore);
        ASSERT_NO_FATAL_FAILURE(OpenGrid());
        ASSERT_EQ(QueryAs<ITQSolverDefinition>(solverObject_.Get())
                      ->put_IgnoreInvalidLocations(c.ignore ? VARIANT_TRUE : VARIANT_FALSE),
                  S_OK);
        ASSERT_NO_FATAL_FAILURE(Prepare());
        Place(u"Depots", u"D", {{true, 1}});
        Place(u"Orders", u"O", {{true, 36}});
        const LONG bad = Place(c.depot ? u"Depots" : u"Orders", c.depot ? u"B" : u"X", {{false, 14, 0.5}})[0];
        const std::u16string_view badClass = c.depot ? u"Depots" : u"Orders";
        if (!c.closed) {
            SetValue(badClass, bad, u"SourceOID", Variant(int32_t{999}));
        }
        if (!c.depot) {
            SetValue(u"Orders", bad, u"AssignmentRule", Variant(c.rule));
            if (c.rule <= 2) {
                SetValue(u"Orders", bad, u"RouteName", Variant(u"R"));
                SetValue(u"Orders", bad, u"Sequence", Variant(int32_t{1}));
            }
        }
        Route(u"R", u"D1");
        if (c.depot) {
            Route(u"S", u"B1");
        }
        const HRESULT hr = Process();
        EXPECT_EQ(hr, c.leftOut ? S_OK : kInvalidInput) << Texts();
        (void)TakeThreadError();
        const std::u16string label = c.depot ? u"Depots (Name = \"B1\")" : u"Orders (Name = \"X1\")";
        EXPECT_EQ(MessageTexts(),
                  std::vector<std::u16string>{label + (c.closed ? notTraversable : noElement)});
        EXPECT_EQ(Value(badClass, bad, u"Status").lVal, c.closed ? 3 : 2);
        EXPECT_EQ(ordersLeftOut_, c.leftOut);
        if (c.depot) {
            EXPECT_EQ(folder_->depots().find(bad), nullptr);
            EXPECT_EQ(solver_->DepotRecords().count(bad), 0u);
        } else {
            EXPECT_EQ(folder_->orders().find(bad), nullptr);
            EXPECT_EQ(Value(u"Orders", bad, u"RouteName").vt == VT_NULL, c.leftOut || c.rule > 2);
        }
    }
}

// Routes take their depots and the time zone of their start; a route without a start depot starts at the
// virtual depot in the one zone of every depot and order, which a network with two zones does not have.
TEST_F(VRPInternalODTest, RoutesTakeTheirDepotsAndTimeZones) {
    for (const bool twoZones : {false, true}) {
        SCOPED_TRACE(twoZones);
        ASSERT_NO_FATAL_FAILURE(OpenGrid(true));
        ASSERT_NO_FATAL_FAILURE(Prepare());
        const std::vector<LONG> depots = Place(u"Depots", u"D", {{true, 1}, {true, twoZones ? 6 : 2}});
        Place(u"Orders", u"O", {{true, 7}, {true, 13}});
        const LONG both = Route(u"Both", u"D1", u"D2");
        const LONG open = Route(u"Open", u"", u"D1");
        // Without one zone the start time of the route from the virtual depot is ambiguous.
        EXPECT_EQ(Process(), twoZones ? kInvalidInput : S_OK) << Texts();
        (void)TakeThreadError();
        EXPECT_EQ(MessageTexts().size(), twoZones ? 1u : 0u);
        const VRP::Depot* d1 = folder_->depots().find(depots[0]);
        const VRP::Depot* d2 = folder_->depots().find(depots[1]);
        const VRPRouteRecord& b = solver_->RouteRecords().at(both);
        const VRPRouteRecord& o = solver_->RouteRecords().at(open);
        EXPECT_EQ(b.route->start_depot, d1);
        EXPECT_EQ(b.route->end_depot, d2);
        // The route's sequence holds new stops at its depots.
        const VRP::Route_segment& stops = *b.route->sequence();
        ASSERT_TRUE(stops.start_depot_stop() && stops.end_depot_stop());
        EXPECT_EQ(stops.start_depot_stop()->object_id(), static_cast<uint32_t>(depots[0]));
        EXPECT_EQ(stops.end_depot_stop()->object_id(), static_cast<uint32_t>(depots[1]));
        EXPECT_EQ(o.route->start_depot, folder_->default_depot());
        EXPECT_EQ(o.route->end_depot, d1);
        EXPECT_EQ(b.timeZone, 1);
        EXPECT_EQ(o.timeZone, twoZones ? -1 : 1);
        EXPECT_EQ(solver_->DepotRecords().at(depots[1]).timeZone, twoZones ? 2 : 1);
    }
}

// The second preparation on a context finds the inner context, its solver and its matrix through the
// result of the first, which stays the context's result and is not valid until marked.
TEST_F(VRPInternalODTest, ASecondPreparationReusesTheInnerContextThroughTheResult) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    ASSERT_NO_FATAL_FAILURE(Prepare());
    Place(u"Depots", u"D", {{true, 1}});
    Place(u"Orders", u"O", {{true, 8}, {false, 30, 0.5}});
    Route(u"R", u"D1");
    ASSERT_EQ(Process(), S_OK) << Texts();
    ASSERT_EQ(solver_->CreateVRPResult(context_.Get()), S_OK);
    ComPtr<ITQResult> first;
    ASSERT_EQ(context_->get_Result(first.GetAddressOf()), S_OK);
    ASSERT_TRUE(first && QueryAs<ITQVRPResult>(first.Get()));
    VARIANT_BOOL valid = VARIANT_TRUE;
    EXPECT_EQ(first->get_IsValid(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
    ASSERT_EQ(solver_->MarkVRPResultAsValid(context_.Get()), S_OK);
    EXPECT_EQ(first->get_IsValid(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_TRUE);
    // The output fed the internal route context nothing: the result does not keep it.
    ComPtr<ISolveContext> kept;
    EXPECT_EQ(QueryAs<ITQVRPResult>(first.Get())->get_InternalRouteContext(kept.GetAddressOf()), S_OK);
    EXPECT_EQ(kept, nullptr);

    const ComPtr<ISolveContext> odContext = solver_->InternalODContext();
    const ComPtr<ITQODCostMatrixSolverImpl> odSolver = solver_->InternalODSolver();
    const ComPtr<ITQODCostMatrix> matrix = Matrix();
    ASSERT_NO_FATAL_FAILURE(Prepare());
    EXPECT_EQ(solver_->InternalODContext(), odContext.Get());
    EXPECT_EQ(solver_->InternalODSolver(), odSolver.Get());
    EXPECT_EQ(Matrix(), matrix);
    EXPECT_EQ(first->get_IsValid(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
    ASSERT_EQ(Process(), S_OK) << Texts();
    ASSERT_EQ(solver_->CreateVRPResult(context_.Get()), S_OK);
    ComPtr<ITQResult> second;
    ASSERT_EQ(context_->get_Result(second.GetAddressOf()), S_OK);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->get_IsValid(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);

    // A result that holds no internal matrix cannot serve the next solve.
    ComPtr<ITQResult2> empty;
    ComPtr<IContextReference> reference;
    ASSERT_EQ(host::testing::CreateObject(CLSID_ContextReference, &reference), S_OK);
    ASSERT_EQ(CreateLibraryObject<TQVRPResult>(nullptr, ITQResult2::kIid,
                                               reinterpret_cast<void**>(empty.GetAddressOf())),
              S_OK);
    ASSERT_EQ(empty->Create(HxCore::BString(u"VRP"), reference.Get()), S_OK);
    ASSERT_EQ(QueryAs<ISolveContextEdit>(context_.Get())->putref_Result(empty.Get()), S_OK);
    EXPECT_EQ(solver_->PrepareInternalContexts(context_.Get()), kInternalODFailure);
    EXPECT_EQ(TakeThreadError().description,
              u"Failure while working with internal OD cost matrix problem instance.");
    ASSERT_EQ(QueryAs<ISolveContextEdit>(context_.Get())->putref_Result(nullptr), S_OK);
    EXPECT_EQ(solver_->MarkVRPResultAsValid(context_.Get()), E_UNEXPECTED);
    EXPECT_EQ(TakeThreadError().description.find(u"MarkVRPResultAsValid: no VRP result"), 0u);
}

// With LogIndexUsage the decision adds exactly one note, to the internal route messages.
TEST_F(VRPInternalODTest, LogIndexUsageAddsOneNote) {
    const platform::registry::ScopedValue log(HKEY_CURRENT_USER, kRouteIndexSettingsKey, u"LogIndexUsage", 1);
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    ASSERT_NO_FATAL_FAILURE(Prepare());
    EXPECT_FALSE(solver_->RouteIndexUsed());
    // Beside the route solver's own note on the missing index files.
    std::vector<std::u16string> decisions;
    for (const host::testing::MessageRecord& message :
         host::testing::ReadMessages(solver_->InternalRouteMessages())) {
        if (message.text == u"The route index was not used." ||
            message.text == u"The route index was used.") {
            decisions.push_back(message.text);
        }
    }
    EXPECT_EQ(decisions, std::vector<std::u16string>{u"The route index was not used."});
}

// The agent's text, through the street-directions-agent interface of any agent object.
std::u16string AgentText(IUnknown* agent) {
    HxCore::BString text;
    EXPECT_EQ(QueryAs<IStreetDirectionsAgent>(agent)->get_DirectionsAttributeText(&text), S_OK);
    return std::u16string(text.View());
}

void SetAgentText(IUnknown* agent, std::u16string_view text) {
    EXPECT_EQ(QueryAs<IStreetDirectionsAgent>(agent)->put_DirectionsAttributeText(HxCore::BString(text)),
              S_OK);
}

// The solver's agent is made once and bound by every Bind; its state reaches a new internal route context,
// and comes back from the one an earlier result keeps, which a reused context keeps as it is.
TEST_F(VRPInternalODTest, TheAgentStateFlowsBetweenTheSolverAndTheInternalRouteContext) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    const ComPtr<ITQVRPSolverImpl> impl = QueryAs<ITQVRPSolverImpl>(solverObject_.Get());
    ComPtr<IStreetDirectionsAgent> own;
    ASSERT_EQ(impl->GetStreetDirectionsAgent(context_.Get(), own.GetAddressOf()), S_OK);
    ASSERT_TRUE(own);
    for (int bind = 0; bind < 2; ++bind) {
        // The base binding answers a success code, S_FALSE on this network.
        ASSERT_TRUE(SUCCEEDED(QueryAs<ITQSolver>(solverObject_.Get())
                                  ->Bind(context_.Get(), network_->Dataset(), messages_.Get())));
        ComPtr<IStreetDirectionsAgent> again;
        ASSERT_EQ(impl->GetStreetDirectionsAgent(context_.Get(), again.GetAddressOf()), S_OK);
        EXPECT_EQ(again, own);
    }
    // A null argument is refused, the agent's failing bind fails the Bind, and the persisted solver carries
    // the agent Bind made.
    EXPECT_EQ(solver_->AttachStreetDirectionsAgent(nullptr, context_.Get()), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
    {
        host::testing::ScopedHooks hooks;
        host::testing::FailAt("ITQAgent.Bind", 1, E_ACCESSDENIED);
        EXPECT_EQ(QueryAs<ITQSolver>(solverObject_.Get())
                      ->Bind(context_.Get(), network_->Dataset(), messages_.Get()),
                  E_ACCESSDENIED);
        (void)TakeThreadError();
    }
    SetAgentText(own.Get(), u"Solver's");
    ComPtr<ITQVRPSolver> loaded = NewVRPSolver();
    ASSERT_EQ(testsupport::LoadForm(loaded.Get(), testsupport::SavedForm(solverObject_.Get())), S_OK);
    ComPtr<IStreetDirectionsAgent> loadedAgent;
    ASSERT_EQ(QueryAs<ITQVRPSolverImpl>(loaded.Get())
                  ->GetStreetDirectionsAgent(context_.Get(), loadedAgent.GetAddressOf()),
              S_OK);
    ASSERT_TRUE(loadedAgent);
    EXPECT_EQ(AgentText(loadedAgent.Get()), u"Solver's");

    // A new internal route context takes the solver's state.
    ASSERT_NO_FATAL_FAILURE(Prepare());
    ComPtr<ITQAgent> routeAgent;
    ASSERT_EQ(
        solver_->GetContextStreetDirectionsAgent(solver_->InternalRouteContext(), routeAgent.GetAddressOf()),
        S_OK);
    ASSERT_TRUE(routeAgent);
    EXPECT_EQ(AgentText(routeAgent.Get()), u"Solver's");

    // A result whose internal route context holds stops keeps it, and its agent answers for the context.
    Place(u"Depots", u"D", {{true, 1}});
    Place(u"Orders", u"O", {{true, 8}});
    Route(u"R", u"D1");
    ASSERT_EQ(Process(), S_OK) << Texts();
    ComPtr<IRow> stop;
    ASSERT_EQ(solver_->InternalStops()->CreateRow(stop.GetAddressOf()), S_OK);
    ASSERT_EQ(stop->Store(), S_OK);
    ASSERT_EQ(solver_->CreateVRPResult(context_.Get()), S_OK);
    ASSERT_EQ(solver_->MarkVRPResultAsValid(context_.Get()), S_OK);
    const ComPtr<ISolveContext> routeContext = solver_->InternalRouteContext();
    ComPtr<IStreetDirectionsAgent> answered;
    ASSERT_EQ(impl->GetStreetDirectionsAgent(context_.Get(), answered.GetAddressOf()), S_OK);
    EXPECT_EQ(answered.Get(), QueryAs<IStreetDirectionsAgent>(routeAgent.Get()).Get());
    SetAgentText(routeAgent.Get(), u"Route's");

    // The next solve takes the state back, then reuses the context without touching its agent.
    ASSERT_EQ(solver_->PrepareStreetDirectionsAgent(context_.Get()), S_OK);
    EXPECT_EQ(AgentText(own.Get()), u"Route's");
    SetAgentText(own.Get(), u"Changed");
    ASSERT_NO_FATAL_FAILURE(Prepare());
    EXPECT_EQ(solver_->InternalRouteContext(), routeContext.Get());
    EXPECT_EQ(AgentText(routeAgent.Get()), u"Route's");
    // The preparation dropped the result's reference: the solver's own agent answers again.
    ASSERT_EQ(impl->GetStreetDirectionsAgent(context_.Get(), answered.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(answered, own);
    LONG rows = -1;
    ASSERT_EQ(solver_->InternalStops()->RowCount(nullptr, &rows), S_OK);
    EXPECT_EQ(rows, 0);
}

// With an update matrix, an excluded order that the earlier solve's matrix holds stays in the inner problem;
// one it does not hold, and any with a full matrix, stays out.
TEST_F(VRPInternalODTest, ExcludedOrdersStayInAnUpdatedMatrix) {
    for (const LONG type : {1, 2}) {
        SCOPED_TRACE(type);
        ASSERT_NO_FATAL_FAILURE(OpenGrid());
        ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_InternalODCostMatrixType(type), S_OK);
        ASSERT_NO_FATAL_FAILURE(Prepare());
        Place(u"Depots", u"D", {{true, 1}});
        const std::vector<LONG> orders = Place(u"Orders", u"O", {{true, 8}, {true, 15}});
        Route(u"R", u"D1");
        ASSERT_EQ(Process(), S_OK) << Texts();
        ASSERT_EQ(solver_->CreateVRPResult(context_.Get()), S_OK);
        ASSERT_EQ(solver_->MarkVRPResultAsValid(context_.Get()), S_OK);

        SetValue(u"Orders", orders[1], u"AssignmentRule", Variant(int32_t{0}));
        const LONG added = Place(u"Orders", u"N", {{true, 22}})[0];
        SetValue(u"Orders", added, u"AssignmentRule", Variant(int32_t{0}));
        ASSERT_NO_FATAL_FAILURE(Prepare());
        ASSERT_EQ(Process(), S_OK) << Texts() << platform::text::ToUtf8(TakeThreadError().description);
        std::vector<std::pair<std::u16string, LONG>> expected = {{u"D1", 0}, {u"O1", 0}};
        if (type == 2) {
            expected.emplace_back(u"O2", 0);
        }
        EXPECT_EQ(Rows(solver_->InternalOrigins()), expected);
        EXPECT_EQ(folder_->orders().find(orders[1]), nullptr);
    }
}

// A point barrier the inner locate step finds no element for is named, and fails the solve.
TEST_F(VRPInternalODTest, BarriersWithoutAnElementFailTheLoad) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    ASSERT_NO_FATAL_FAILURE(Prepare());
    Place(u"Depots", u"D", {{true, 1}});
    Place(u"Orders", u"O", {{true, 8}});
    Route(u"R", u"D1");
    // Located on an edge the network does not have.
    const ComPtr<ITable> barriers = Class(u"Barriers");
    ComPtr<IRow> row;
    ASSERT_EQ(barriers->CreateRow(row.GetAddressOf()), S_OK);
    ASSERT_EQ(row->Store(), S_OK);
    LONG barrier = -1;
    ASSERT_EQ(row->get_OID(&barrier), S_OK);
    const std::pair<const char16_t*, Variant> values[] = {{u"SourceID", Variant(int32_t{1})},
                                                          {u"SourceOID", Variant(int32_t{999})},
                                                          {u"PosAlong", Variant(0.5)},
                                                          {u"SideOfEdge", Variant(int32_t{1})}};
    for (const auto& [field, value] : values) {
        SetValue(u"Barriers", barrier, field, value);
    }
    EXPECT_EQ(Process(), kInvalidInput);
    EXPECT_EQ(TakeThreadError().description, u"Invalid input in the TQ classes.");
    EXPECT_EQ(MessageTexts(),
              std::vector<std::u16string>{u"Barriers (ObjectID = 1) location does not have a "
                                          u"corresponding network element.  The network dataset "
                                          u"needs to be rebuilt."});
    EXPECT_EQ(Value(u"Barriers", barrier, u"Status").lVal, 2);
}

// With an external matrix the solver finds the element under every location itself: its time zone, the one
// zone of the solve, and 1175 for a location the network has no element for.
TEST_F(VRPInternalODTest, AnExternalMatrixTakesTheZonesOfTheElementsUnderTheLocations) {
    // Edges 1 to 6 lie in zone 1, 7 and on in zone 2; the grid has 60 edges, the matrix 62 locations.
    const struct {
        const char* name;
        int32_t secondDepotEdge;
        int32_t orderEdge;
        HRESULT hr;
        LONG singleZone;
    } cases[] = {
        {"OneZone", 2, 3, S_OK, 1},
        {"TwoZones", 7, 3, kInvalidInput, -1},
        {"NoElement", 2, 61, kInvalidInput, 1},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(OpenGrid(true));
        ASSERT_NO_FATAL_FAILURE(PrepareExternal(62));
        const auto located = [&](std::u16string_view className, std::u16string_view name, int32_t edge) {
            // A location the network lacks keeps a point of its last edge.
            const auto [x, y] = Where({false, std::min(edge, 60), 0.5});
            return LocatedAt(className, name, edge, 0.5, x, y);
        };
        located(u"Depots", u"D1", 1);
        const LONG second = located(u"Depots", u"D2", c.secondDepotEdge);
        const LONG order = located(u"Orders", u"O1", c.orderEdge);
        Route(u"Both", u"D1", u"D2");
        const LONG open = Route(u"Open", u"", u"D1");
        EXPECT_EQ(Process(), c.hr) << Texts();
        (void)TakeThreadError();
        EXPECT_EQ(solver_->DepotRecords().at(second).timeZone, c.secondDepotEdge < 7 ? 1 : 2);
        EXPECT_EQ(solver_->RouteRecords().at(open).timeZone, c.singleZone);
        if (c.orderEdge > 60) {
            EXPECT_EQ(MessageTexts(),
                      std::vector<std::u16string>{u"Orders (Name = \"O1\") location does not have a "
                                                  u"corresponding network element.  The network "
                                                  u"dataset needs to be rebuilt."});
            EXPECT_EQ(Value(u"Orders", order, u"Status").lVal, 2);
            EXPECT_EQ(folder_->orders().find(order), nullptr);
        } else {
            EXPECT_EQ(solver_->OrderRecords().at(order).timeZone, 1);
            EXPECT_EQ(MessageTexts().size(), c.hr == S_OK ? 0u : 1u);
        }
        ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->putref_ExternalODCostMatrix(nullptr), S_OK);
    }
}

// A location where two edges of one feature meet takes the lower EID and the time zone of that edge.
TEST_F(VRPInternalODTest, AnExternalLocationBetweenTwoEdgesTakesTheLowerEID) {
    host::NetworkBuilder b("Split");
    const int32_t streets = b.AddSource("Streets", host::SourceType::EdgeFeatures);
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    const int32_t meters = b.AddCostAttribute("Meters", host::Units::Meters, false);
    const int32_t zone =
        b.AddTimeZones("TimeZone", {host::TimeZoneRule{0, {}}, host::TimeZoneRule{-300, {}}});
    for (const double x : {0.0, 500.0, 1000.0}) {
        b.AddJunction(x, 0.0);
    }
    platform::geom::Geometry street;
    street.parts.push_back(
        platform::geom::Path{platform::geom::Vertex{0, 0}, platform::geom::Vertex{1000, 0}});
    const std::vector<int32_t> edges =
        b.AddStreet(street, {{1, 0.0}, {2, 0.5}, {3, 1.0}}, {{minutes, 2, 2}, {meters, 1000, 1000}}, streets);
    ASSERT_EQ(edges.size(), 2u);
    // The lower EID lies in zone 2, the higher in zone 1.
    b.SetEdgeValue(edges[0], zone, 2, 2);
    b.SetEdgeValue(edges[1], zone, 1, 1);
    host::NetworkResult built = b.Build();
    ASSERT_TRUE(built.ok()) << built.error.message;
    std::unique_ptr<host::testing::ContextFixture> split;
    ASSERT_EQ(host::testing::ContextFixture::Create(std::move(built.network), u"VRP", u"Split", &split),
              S_OK);
    ASSERT_NO_FATAL_FAILURE(Open(std::move(split)));
    ASSERT_NO_FATAL_FAILURE(PrepareExternal(1));
    const LONG depot = LocatedAt(u"Depots", u"D1", 1, 0.5, 500.0, 0.0);
    const LONG order = LocatedAt(u"Orders", u"O1", 1, 0.5, 500.0, 0.0);
    const LONG open = Route(u"Open", u"", u"D1");
    EXPECT_EQ(Process(), S_OK) << Texts() << platform::text::ToUtf8(TakeThreadError().description);
    for (const auto& [key, record] : solver_->LocationRecords()) {
        EXPECT_EQ(record.elementId, edges[0]);
    }
    EXPECT_EQ(solver_->DepotRecords().at(depot).timeZone, 2);
    EXPECT_EQ(solver_->OrderRecords().at(order).timeZone, 2);
    EXPECT_EQ(solver_->RouteRecords().at(open).timeZone, 2);
}

}  // namespace
}  // namespace meridane::testing

namespace meridane::testing {
namespace {

// The points of a polyline's vertices, in order.
std::vector<double> Vertices(IGeometry* line) {
    std::vector<double> xy;
    const ComPtr<IPointCollection> points = QueryAs<IPointCollection>(line);
    LONG count = 0;
    EXPECT_EQ(points->get_PointCount(&count), S_OK);
    xy.resize(2 * static_cast<size_t>(count));
    if (count > 0) {
        EXPECT_EQ(points->QueryPoints(0, count, xy.data()), S_OK);
    }
    return xy;
}

ComPtr<IGeometry> RowShape(ITable* table, LONG oid) {
    ComPtr<IRow> row;
    ComPtr<IGeometry> shape;
    EXPECT_EQ(table->GetRow(oid, row.GetAddressOf()), S_OK);
    EXPECT_EQ(QueryAs<IFeature>(row.Get())->get_ShapeCopy(shape.GetAddressOf()), S_OK);
    return shape;
}

// The output steps on the internal matrix: the rows loaded, the calculators on the internal matrix, the
// orders put on one route in the order given and the unrouted orders' values written.
class VRPInternalOutputTest : public VRPInternalODTest {
protected:
    void LoadRoute(LONG route, const std::vector<LONG>& orders) {
        ASSERT_EQ(Process(), S_OK) << Texts();
        ASSERT_EQ(solver_->InitializeRouteCalculators(Matrix().Get()), S_OK);
        ASSERT_EQ(solver_->FinishVRPFolderSetup(*folder_), S_OK) << Texts();
        VRP::Route& engine = *solver_->RouteRecords().at(route).route;
        ASSERT_TRUE(engine.begin_load_stops());
        for (const LONG oid : orders) {
            ASSERT_EQ(engine.LoadStop(0, static_cast<uint32_t>(oid)), 0u);
        }
        std::ignore = engine.EndLoadStops(true, true);
        bool routed = false;
        bool unrouted = false;
        ASSERT_EQ(solver_->InitializeOutput(false, &routed, &unrouted), S_OK);
    }
};

// A route written with true shapes takes the shape that a route solver finds through the same stops in the
// same order on the same network.
TEST_F(VRPInternalOutputTest, TrueShapesEqualTheRouteSolversOnTheSameStops) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_OutputLines(zantTQOutputLineTrueShape), S_OK);
    ASSERT_NO_FATAL_FAILURE(Prepare());
    const std::vector<Spot> spots = {{true, 1}, {true, 9}, {false, 40, 0.25}, {true, 18}};
    const std::vector<LONG> depots = Place(u"Depots", u"D", {spots[0]});
    const std::vector<LONG> orders = Place(u"Orders", u"O", {spots[1], spots[2], spots[3]});
    const LONG route = Route(u"R", u"D1", u"D1");
    ASSERT_NO_FATAL_FAILURE(LoadRoute(route, orders));
    ASSERT_EQ(solver_->CopyVRPOutput(context_.Get()), S_OK)
        << platform::text::ToUtf8(TakeThreadError().description) << Texts();
    const ComPtr<IGeometry> written = RowShape(Class(u"Routes").Get(), route);
    ASSERT_TRUE(written);

    // The route solver on a context of its own, stops D1, O1, O2, O3, D1 in that order.
    ComPtr<ITQSolverImpl> routeSolver;
    ASSERT_EQ(host::testing::CreateObject(CLSID_TQRouteSolver, &routeSolver), S_OK);
    ASSERT_EQ(QueryAs<ITQSolverDefinition>(routeSolver.Get())
                  ->put_ImpedanceAttributeName(HxCore::BString(u"Minutes")),
              S_OK);
    ASSERT_EQ(QueryAs<ITQSolverDefinition>(routeSolver.Get())
                  ->put_RestrictionAttributeNames(Names({u"Oneway", u"Closed"}).Get()),
              S_OK);
    ASSERT_EQ(QueryAs<ITQRouteSolver>(routeSolver.Get())->put_OutputLines(zantTQOutputLineTrueShape), S_OK);
    const ComPtr<ISolveContext> routeContext = testsupport::BuildSolverContext(
        routeSolver.Get(), network_->Dataset(), u"Route", TQSolver::kCurrentSchemaVersion);
    ASSERT_TRUE(routeContext);
    const ComPtr<ITable> stops = testsupport::ContextClass(routeContext.Get(), u"Stops");
    const std::vector<Spot> order = {spots[0], spots[1], spots[2], spots[3], spots[0]};
    std::vector<std::u16string> names;
    std::vector<host::testing::NamedPoint> points;
    for (size_t i = 0; i < order.size(); ++i) {
        names.push_back(u"S" + platform::text::FromUtf8(std::to_string(i + 1)));
    }
    for (size_t i = 0; i < order.size(); ++i) {
        const auto [x, y] = Where(order[i]);
        points.push_back({names[i], x, y});
    }
    std::vector<LONG> stopOids;
    ASSERT_EQ(host::testing::ContextFixture::InsertPoints(stops.Get(), points, &stopOids), S_OK);
    std::vector<host::testing::LocatedRow> located;
    ASSERT_EQ(network_->LocateRows(stops.Get(), &located), S_OK);
    VARIANT_BOOL partial = VARIANT_FALSE;
    ASSERT_EQ(routeSolver->ExecuteSolve(routeContext.Get(), host::testing::NewMessageList().Get(), nullptr,
                                        &partial),
              S_OK)
        << platform::text::ToUtf8(TakeThreadError().description);
    const ComPtr<ITable> routes = testsupport::ContextClass(routeContext.Get(), u"Routes");
    ComPtr<ICursor> cursor;
    ComPtr<IRow> row;
    ASSERT_EQ(routes->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
    ASSERT_EQ(cursor->NextRow(row.GetAddressOf()), S_OK);
    ComPtr<IGeometry> expected;
    ASSERT_EQ(QueryAs<IFeature>(row.Get())->get_ShapeCopy(expected.GetAddressOf()), S_OK);
    ASSERT_TRUE(expected);

    const std::vector<double> got = Vertices(written.Get());
    const std::vector<double> want = Vertices(expected.Get());
    EXPECT_GT(want.size(), 10u);
    EXPECT_EQ(got, want);
}

// A stop the internal route context cannot take fails the output with the internal route's failure.
TEST_F(VRPInternalOutputTest, AFailedInternalStopIsTheInternalRouteFailure) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    ASSERT_NO_FATAL_FAILURE(Prepare());
    Place(u"Depots", u"D", {{true, 1}});
    const std::vector<LONG> orders = Place(u"Orders", u"O", {{true, 9}, {true, 18}});
    const LONG route = Route(u"R", u"D1", u"D1");
    ASSERT_NO_FATAL_FAILURE(LoadRoute(route, orders));
    const host::testing::ScopedHooks hooks;
    // The first insert is the start depot's visit, the second its internal stop.
    host::testing::FailAt("ICursor.InsertRow", 2, E_ACCESSDENIED);
    EXPECT_EQ(solver_->CopyVRPOutput(context_.Get()), static_cast<HRESULT>(0x800450E5));
    EXPECT_EQ(platform::text::ToUtf8(TakeThreadError().description),
              "Failure while working with internal route problem instance.");
}

// The internal stops of a route from the virtual depot: its first order is internal stop 1 and sets the
// route's start, an order served in its second window passes that window on, and each stop before a leg
// between different nodes carries the route's ArriveDepartDelay.
TEST_F(VRPInternalOutputTest, InternalStopsTakeTheAppliedWindowTheDelayAndTheStart) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    ASSERT_NO_FATAL_FAILURE(Prepare());
    Place(u"Depots", u"D", {{true, 1}});
    const std::vector<LONG> orders = Place(u"Orders", u"O", {{true, 9}, {true, 18}});
    const auto clock = [](int hours) {
        return Variant::Date(hours / 24.0);
    };
    SetValue(u"Orders", orders[0], u"ServiceTime", Variant(1.0));
    SetValue(u"Orders", orders[0], u"TimeWindowStart1", clock(0));
    SetValue(u"Orders", orders[0], u"TimeWindowEnd1", Variant::Date(1.0 / 1440.0));
    SetValue(u"Orders", orders[0], u"TimeWindowStart2", clock(2));
    SetValue(u"Orders", orders[0], u"TimeWindowEnd2", clock(3));
    SetValue(u"Orders", orders[0], u"MaxViolationTime1", Variant(0.0));
    SetValue(u"Orders", orders[1], u"ServiceTime", Variant(1.0));
    const LONG route = Route(u"R", u"", u"D1");
    SetValue(u"Routes", route, u"ArriveDepartDelay", Variant(2.0));
    ASSERT_NO_FATAL_FAILURE(LoadRoute(route, orders));
    ASSERT_EQ(solver_->CopyVRPOutput(context_.Get()), S_OK)
        << platform::text::ToUtf8(TakeThreadError().description);

    const double day = solver_->ResolvedDefaultDate();

    const struct {
        const char16_t* name;
        double start;  // NaN: no window
        double impedance;
    } expected[] = {
        {u"O1", day + 2.0 / 24.0, 3.0},
        {u"O2", std::nan(""), 3.0},
        {u"D1", std::nan(""), 0.0},
    };

    ITable* const stops = solver_->InternalStops();
    ASSERT_TRUE(stops);
    LONG count = 0;
    ASSERT_EQ(stops->RowCount(nullptr, &count), S_OK);
    ASSERT_EQ(count, 3);
    const auto field = [&](std::u16string_view name) {
        LONG index = -1;
        EXPECT_EQ(stops->FindField(HxCore::BString(name), &index), S_OK);
        return index;
    };
    ComPtr<ICursor> cursor;
    ComPtr<IRow> row;
    ASSERT_EQ(stops->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
    for (int32_t sequence = 1; cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row; ++sequence) {
        SCOPED_TRACE(sequence);
        ASSERT_LE(sequence, 3);
        const auto& e = expected[sequence - 1];
        Variant name;
        Variant number;
        Variant start;
        Variant impedance;
        ASSERT_EQ(row->get_Value(field(u"Name"), &name), S_OK);
        EXPECT_EQ(std::u16string(platform::com::BstrView(name.bstrVal)), e.name);
        ASSERT_EQ(row->get_Value(field(u"Sequence"), &number), S_OK);
        EXPECT_EQ(number.lVal, sequence);
        ASSERT_EQ(row->get_Value(field(u"TimeWindowStart"), &start), S_OK);
        if (std::isnan(e.start)) {
            EXPECT_TRUE(start.vt == VT_NULL || start.vt == VT_EMPTY) << start.vt;
        } else {
            EXPECT_EQ(start.vt, VT_DATE);
            EXPECT_NEAR(start.date, e.start, 1e-9);
        }
        ASSERT_EQ(row->get_Value(field(u"Attr_Minutes"), &impedance), S_OK);
        EXPECT_DOUBLE_EQ(impedance.dblVal, e.impedance);
    }
    // The route starts at the first order's arrival: the route start itself, the later of the two.
    DATE start = 0.0;
    ASSERT_EQ(QueryAs<ITQRouteSolverImpl>(solver_->InternalRouteSolver())
                  ->GetRouteStartTime(HxCore::BString(u"R"), &start),
              S_OK);
    EXPECT_NEAR(start, Value(u"Routes", route, u"StartTime").date, 1e-9);
}

// With time zones, local times are those of each visit's zone: the route's start in its start depot's, its
// end in its end depot's, an order's in its own; UTC values stay as the engine has them.
TEST_F(VRPInternalOutputTest, LocalTimesFollowEachVisitsZone) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid(true));
    ASSERT_NO_FATAL_FAILURE(Prepare());
    // Junction 1 lies in zone 1 (UTC), junctions 5 and 6 in zone 2 (UTC-5).
    const std::vector<LONG> depots = Place(u"Depots", u"D", {{true, 1}, {true, 6}});
    const std::vector<LONG> orders = Place(u"Orders", u"O", {{true, 5}});
    const LONG route = Route(u"R", u"D2", u"D1");
    ASSERT_NO_FATAL_FAILURE(LoadRoute(route, orders));
    ASSERT_EQ(solver_->CopyVRPOutput(context_.Get()), S_OK)
        << platform::text::ToUtf8(TakeThreadError().description);
    const double hour = 1.0 / 24.0;

    const struct {
        const char16_t* className;
        LONG oid;
        const char16_t* local;
        const char16_t* utc;
        double offset;
    } cases[] = {
        {u"Routes", route, u"StartTime", u"StartTimeUTC", -5 * hour},
        {u"Routes", route, u"EndTime", u"EndTimeUTC", 0.0},
        {u"Orders", orders[0], u"ArriveTime", u"ArriveTimeUTC", -5 * hour},
        {u"Orders", orders[0], u"DepartTime", u"DepartTimeUTC", -5 * hour},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.local));
        const Variant local = Value(c.className, c.oid, c.local);
        const Variant utc = Value(c.className, c.oid, c.utc);
        ASSERT_EQ(local.vt, VT_DATE);
        ASSERT_EQ(utc.vt, VT_DATE);
        EXPECT_NEAR(local.date - utc.date, c.offset, 1e-9);
    }
}

// ---- Break placement

// The GEOS distance from a point to a polyline given as vertices.
double LineDistance(const std::vector<double>& xy, double x, double y) {
    GEOSContextHandle_t handle = GEOS_init_r();
    GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(handle, static_cast<unsigned>(xy.size() / 2), 2);
    for (size_t i = 0; i < xy.size() / 2; ++i) {
        GEOSCoordSeq_setXY_r(handle, sequence, static_cast<unsigned>(i), xy[2 * i], xy[2 * i + 1]);
    }
    GEOSGeometry* line = GEOSGeom_createLineString_r(handle, sequence);
    GEOSGeometry* point = GEOSGeom_createPointFromXY_r(handle, x, y);
    double distance = std::numeric_limits<double>::infinity();
    GEOSDistance_r(handle, line, point, &distance);
    GEOSGeom_destroy_r(handle, point);
    GEOSGeom_destroy_r(handle, line);
    GEOS_finish_r(handle);
    return distance;
}

std::pair<double, double> PointOf(IGeometry* shape) {
    double x = std::nan("");
    double y = std::nan("");
    if (shape) {
        EXPECT_EQ(QueryAs<IPoint>(shape)->QueryCoords(&x, &y), S_OK);
    }
    return {x, y};
}

struct PlaceOf {
    LONG sourceOid = -1;
    double along = -1.0;
    LONG side = -1;
};

PlaceOf LocationOf(INetworkLocation* location) {
    PlaceOf place;
    if (location) {
        EXPECT_EQ(location->get_SourceOID(&place.sourceOid), S_OK);
        EXPECT_EQ(location->get_PosAlong(&place.along), S_OK);
        EXPECT_EQ(location->get_SideOfEdge(&place.side), S_OK);
    }
    return place;
}

// Breaks on routes loaded by hand: the break's leg fraction is set on its engine stop as an allowance
// break's schedule would give it.
class VRPBreakPlacementTest : public VRPInternalOutputTest {
protected:
    LONG AddBreak(std::u16string_view route,
                  std::initializer_list<std::pair<std::u16string_view, Variant>> values) {
        const ComPtr<ITable> table = Class(u"Breaks");
        ComPtr<IRow> row;
        EXPECT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
        EXPECT_EQ(row->Store(), S_OK);
        LONG oid = -1;
        EXPECT_EQ(row->get_OID(&oid), S_OK);
        SetValue(u"Breaks", oid, u"RouteName", Variant(route));
        for (const auto& [field, value] : values) {
            SetValue(u"Breaks", oid, field, value);
        }
        return oid;
    }

    // The route's stops as (kind, ObjectID) and its break's leg fraction.
    void LoadStops(LONG route, const std::vector<std::pair<uint32_t, LONG>>& stops, double fraction) {
        ASSERT_EQ(Process(), S_OK) << Texts();
        ASSERT_EQ(solver_->InitializeRouteCalculators(Matrix().Get()), S_OK);
        ASSERT_EQ(solver_->FinishVRPFolderSetup(*folder_), S_OK) << Texts();
        VRP::Route& engine = *solver_->RouteRecords().at(route).route;
        ASSERT_TRUE(engine.begin_load_stops());
        for (const auto& [kind, oid] : stops) {
            ASSERT_EQ(engine.LoadStop(kind, static_cast<uint32_t>(oid)), 0u);
        }
        std::ignore = engine.EndLoadStops(true, true);
        ASSERT_EQ(engine.break_count(), 1);
        VRP::Break_stop& stop = *engine.sequence()->break_stop(0);
        stop.first_of_run = nullptr;
        stop.time_at_leg_start = 0.0;
        stop.placed_leg_time = 1.0;
        stop.allowance = fraction;
        bool routed = false;
        bool unrouted = false;
        ASSERT_EQ(solver_->InitializeOutput(false, &routed, &unrouted), S_OK);
    }

    // The Stops row of the internal route named so.
    ComPtr<IRow> InternalStop(std::u16string_view name) const {
        ITable* const stops = solver_->InternalStops();
        EXPECT_TRUE(stops);
        ComPtr<ICursor> cursor;
        EXPECT_EQ(stops->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        LONG field = -1;
        EXPECT_EQ(stops->FindField(HxCore::BString(u"Name"), &field), S_OK);
        for (ComPtr<IRow> row; cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row;) {
            Variant value;
            EXPECT_EQ(row->get_Value(field, &value), S_OK);
            if (value.vt == VT_BSTR && platform::com::BstrView(value.bstrVal) == name) {
                return row;
            }
        }
        return nullptr;
    }
};

struct AtStopCase {
    double fraction;
    bool internalRoute;
    // The break takes the place of the stop after it, else of the one before it.
    bool next;
};

class VRPBreakAtStopTest : public VRPBreakPlacementTest, public ::testing::WithParamInterface<AtStopCase> {};

// A break at a stop, and any break without an internal route context, takes the shape, network location
// and time zone of its neighbouring stop: the next one beyond half the leg, else the previous one.
TEST_P(VRPBreakAtStopTest, ABreakAtAStopTakesItsNeighboursPlace) {
    const AtStopCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenGrid(true));
    ASSERT_NO_FATAL_FAILURE(Prepare());
    // O1 lies in zone 1 (x < 250), O2 in zone 2.
    Place(u"Depots", u"D", {{true, 1}});
    const std::vector<LONG> orders = Place(u"Orders", u"O", {{false, 1, 0.5}, {false, 9, 0.25}});
    const LONG route = Route(u"R", u"D1", u"D1");
    const LONG brk =
        AddBreak(u"R", {{u"MaxTravelTimeBetweenBreaks", Variant(30.0)}, {u"ServiceTime", Variant(5.0)}});
    ASSERT_NO_FATAL_FAILURE(LoadStops(route, {{0, orders[0]}, {2, brk}, {0, orders[1]}}, c.fraction));
    if (!c.internalRoute) {
        ASSERT_EQ(solver_->ReleaseInternalObjects(), S_OK);
    }
    TQVRPSolver::BreakPlaces places;
    ASSERT_EQ(solver_->FindBreaksTQLocation(&places), S_OK)
        << platform::text::ToUtf8(TakeThreadError().description);
    ASSERT_EQ(places.objectIds, std::vector<int32_t>{brk});
    const LONG neighbour = orders[c.next ? 1 : 0];
    const auto [x, y] = PointOf(RowShape(Class(u"Orders").Get(), neighbour).Get());
    const auto [bx, by] = PointOf(places.shapes[0].Get());
    EXPECT_EQ(bx, x);
    EXPECT_EQ(by, y);
    ComPtr<IRow> row;
    ASSERT_EQ(Class(u"Orders")->GetRow(neighbour, row.GetAddressOf()), S_OK);
    ComPtr<INetworkLocation> expected;
    ASSERT_EQ(QueryAs<INetworkLocationRow>(row.Get())->get_NetworkLocation(expected.GetAddressOf()), S_OK);
    const PlaceOf want = LocationOf(expected.Get());
    const PlaceOf got = LocationOf(places.locations[0].Get());
    EXPECT_EQ(got.sourceOid, want.sourceOid);
    EXPECT_EQ(got.along, want.along);
    EXPECT_EQ(places.timeZones[0], solver_->OrderRecords().at(neighbour).timeZone);
    EXPECT_EQ(places.timeZones[0], c.next ? 2 : 1);
    if (c.internalRoute) {
        // Nothing was added to the internal route context.
        LONG stops = -1;
        ASSERT_EQ(solver_->InternalStops()->RowCount(nullptr, &stops), S_OK);
        EXPECT_EQ(stops, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Fractions,
                         VRPBreakAtStopTest,
                         ::testing::Values(AtStopCase{0.0, true, false},
                                           AtStopCase{1.0, true, true},
                                           AtStopCase{0.3, false, false},
                                           AtStopCase{0.5, false, false},
                                           AtStopCase{0.7, false, true}));

// The point a shortest path from junction a to junction b reaches at the fraction f of its cost, by the
// Boost.Graph oracle: the path found back from b over arcs that keep to the shortest costs, interpolated
// linearly on the edge where the cost is reached.
std::pair<double, double> OraclePoint(const host::NetworkModel& model, int32_t a, int32_t b, double f) {
    host::oracle::OracleOptions options;
    options.costAttribute = "Minutes";
    host::oracle::NodeGraph graph(model, options);
    const std::vector<double> cost = graph.DistancesFrom(a);

    struct Arc {
        int32_t from;
        int32_t to;
        double weight;
    };

    std::vector<Arc> path;
    for (int32_t v = b; v != a;) {
        bool found = false;
        for (const int32_t eid : model.IncidentEdges(v)) {
            const host::Edge& edge = model.EdgeAt(eid);
            const bool along = edge.toJunction == v;
            const int32_t u = along ? edge.fromJunction : edge.toJunction;
            const std::optional<double> w =
                graph.Weight({eid, along ? host::Direction::Along : host::Direction::Against});
            if (u != v && w && std::abs(cost[u - 1] + *w - cost[v - 1]) <= 1e-9 * (1.0 + cost[v - 1])) {
                path.push_back({u, v, *w});
                v = u;
                found = true;
                break;
            }
        }
        if (!found) {
            ADD_FAILURE() << "no shortest path back from " << v;
            return {std::nan(""), std::nan("")};
        }
    }
    const double target = f * cost[b - 1];
    double reached = 0.0;
    for (auto arc = path.rbegin(); arc != path.rend(); ++arc) {
        if (reached + arc->weight >= target) {
            const double share = arc->weight > 0.0 ? (target - reached) / arc->weight : 1.0;
            const host::Junction& from = model.JunctionAt(arc->from);
            const host::Junction& to = model.JunctionAt(arc->to);
            return {from.x + share * (to.x - from.x), from.y + share * (to.y - from.y)};
        }
        reached += arc->weight;
    }
    return {model.JunctionAt(b).x, model.JunctionAt(b).y};
}

struct PartwayCase {
    const char* network;
    int32_t depot;
    int32_t from;
    int32_t to;
    double fraction;
};

class VRPBreakPartwayTest : public VRPBreakPlacementTest,
                            public ::testing::WithParamInterface<PartwayCase> {};

// A break partway along a leg stands where the cumulative impedance of a route between the leg's stops
// reaches the break's share: on a shortest path by the oracle, on the true shape of the VRP route, located
// by the internal route context's locator on the right side, in the time zone of its edge. The internal
// route context is left empty for the output's own feed.
TEST_P(VRPBreakPartwayTest, APartwayBreakStandsWhereItsLegReachesItsShare) {
    const PartwayCase c = GetParam();
    const bool porto = std::string(c.network) == "porto";
    if (porto) {
        if (!std::filesystem::exists(kData / "roads/porto.gr")) {
            GTEST_SKIP() << testsupport::MissingSharedData(kData / "roads/porto.gr");
        }
        ASSERT_NO_FATAL_FAILURE(OpenPorto());
    } else {
        ASSERT_NO_FATAL_FAILURE(OpenGrid(true));
    }
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_OutputLines(zantTQOutputLineTrueShape), S_OK);
    ASSERT_NO_FATAL_FAILURE(Prepare());
    Place(u"Depots", u"D", {{true, c.depot}});
    const std::vector<LONG> orders = Place(u"Orders", u"O", {{true, c.from}, {true, c.to}});
    const LONG route = Route(u"R", u"D1", u"D1");
    const LONG brk =
        AddBreak(u"R", {{u"MaxTravelTimeBetweenBreaks", Variant(10000.0)}, {u"ServiceTime", Variant(5.0)}});
    ASSERT_NO_FATAL_FAILURE(LoadStops(route, {{0, orders[0]}, {2, brk}, {0, orders[1]}}, c.fraction));

    TQVRPSolver::BreakPlaces places;
    ASSERT_EQ(solver_->FindBreaksTQLocation(&places), S_OK)
        << platform::text::ToUtf8(TakeThreadError().description);
    ASSERT_EQ(places.objectIds, std::vector<int32_t>{brk});
    LONG rows = -1;
    ASSERT_EQ(solver_->InternalStops()->RowCount(nullptr, &rows), S_OK);
    EXPECT_EQ(rows, 0);
    ASSERT_EQ(solver_->InternalRoutes()->RowCount(nullptr, &rows), S_OK);
    EXPECT_EQ(rows, 0);

    const auto [x, y] = PointOf(places.shapes[0].Get());
    const auto [ox, oy] = OraclePoint(Model(), c.from, c.to, c.fraction);
    const double scale = porto ? 1e-6 * std::max(std::abs(ox), std::abs(oy)) : 1e-9;
    EXPECT_NEAR(x, ox, scale);
    EXPECT_NEAR(y, oy, scale);

    ComPtr<ILocator> locator;
    ASSERT_EQ(solver_->InternalRouteContext()->get_Locating(locator.GetAddressOf()), S_OK);
    ComPtr<IPoint> point;
    ASSERT_EQ(host::testing::CreateObject(CLSID_Point, &point), S_OK);
    ASSERT_EQ(point->PutCoords(x, y), S_OK);
    ComPtr<INetworkLocation> expected;
    ComPtr<IPoint> snapped;
    VARIANT_BOOL onClosest = VARIANT_FALSE;
    ASSERT_EQ(
        locator->LocatePoint(point.Get(), 0, expected.GetAddressOf(), snapped.GetAddressOf(), &onClosest),
        S_OK);
    const PlaceOf want = LocationOf(expected.Get());
    const PlaceOf got = LocationOf(places.locations[0].Get());
    EXPECT_GE(got.sourceOid, 1);
    EXPECT_EQ(got.sourceOid, want.sourceOid);
    EXPECT_EQ(got.along, want.along);
    EXPECT_EQ(got.side, 1);
    // Porto has no time zones; on the grid the streets left of x = 250 are zone 1, and a point on the
    // horizontal edge from x = 200 to 300 is still on one of them.
    const LONG zone = porto ? 0 : x < 300.0 - 1e-9 ? 1 : 2;
    EXPECT_EQ(places.timeZones[0], zone);

    // The whole output: the break's internal stop stands there and the true shape passes through it.
    ASSERT_EQ(solver_->CopyVRPOutput(context_.Get()), S_OK)
        << platform::text::ToUtf8(TakeThreadError().description);
    const ComPtr<IRow> stop = InternalStop(u"Break");
    ASSERT_TRUE(stop);
    ComPtr<IGeometry> stopShape;
    ASSERT_EQ(QueryAs<IFeature>(stop.Get())->get_ShapeCopy(stopShape.GetAddressOf()), S_OK);
    const auto [sx, sy] = PointOf(stopShape.Get());
    EXPECT_EQ(sx, x);
    EXPECT_EQ(sy, y);
    const std::vector<double> line = Vertices(RowShape(Class(u"Routes").Get(), route).Get());
    ASSERT_GE(line.size(), 4u);
    EXPECT_LE(LineDistance(line, x, y), scale);
    if (!porto) {
        const double offset =
            Value(u"Breaks", brk, u"ArriveTime").date - Value(u"Breaks", brk, u"ArriveTimeUTC").date;
        EXPECT_NEAR(offset, zone == 1 ? 0.0 : -5.0 / 24.0, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Legs,
                         VRPBreakPartwayTest,
                         ::testing::Values(PartwayCase{"grid", 36, 1, 6, 0.2},
                                           PartwayCase{"grid", 36, 1, 6, 0.5},
                                           PartwayCase{"grid", 36, 1, 6, 0.8},
                                           PartwayCase{"grid", 36, 1, 36, 0.4},
                                           PartwayCase{"porto", 2830, 721, 2833, 0.4}));

struct BreakKindCase {
    const char* kind;
    std::vector<std::pair<std::u16string, Variant>> values;
    bool partway;
};

class VRPBreakSolveTest : public VRPBreakPlacementTest, public ::testing::WithParamInterface<BreakKindCase> {
protected:
    static constexpr double kDay = 44927.0;  // 2023-01-01

    HRESULT Solve() {
        VARIANT_BOOL partial = VARIANT_FALSE;
        const HRESULT hr = QueryAs<ITQSolver>(solverObject_.Get())
                               ->Solve(context_.Get(), messages_.Get(), nullptr, &partial);
        error_ = hr == S_OK ? std::string() : platform::text::ToUtf8(TakeThreadError().description);
        return hr;
    }

    // The written values a solve decides, class by class in ObjectID order, with the routes' shapes.
    std::string Output() const {
        std::string text;
        const std::pair<const char16_t*, std::vector<const char16_t*>> classes[] = {
            {u"Orders", {u"RouteName", u"Sequence", u"ArriveTime", u"DepartTime"}},
            {u"Breaks", {u"Sequence", u"RelativePosition", u"ArriveTime", u"CumulTime"}},
            {u"Routes", {u"OrderCount", u"TotalCost", u"TotalTime", u"EndTime"}},
        };
        for (const auto& [className, fields] : classes) {
            LONG count = 0;
            EXPECT_EQ(Class(className)->RowCount(nullptr, &count), S_OK);
            for (LONG oid = 1; oid <= count; ++oid) {
                for (const char16_t* field : fields) {
                    const Variant value = Value(className, oid, field);
                    std::ostringstream out;
                    out.precision(17);
                    if (value.vt == VT_BSTR) {
                        out << platform::text::ToUtf8(platform::com::BstrView(value.bstrVal));
                    } else if (value.vt == VT_I4) {
                        out << value.lVal;
                    } else if (value.vt == VT_R8 || value.vt == VT_DATE) {
                        out << value.dblVal;
                    } else {
                        out << "vt" << value.vt;
                    }
                    text += out.str() + " ";
                }
                text += "\n";
            }
        }
        LONG routes = 0;
        EXPECT_EQ(Class(u"Routes")->RowCount(nullptr, &routes), S_OK);
        for (LONG oid = 1; oid <= routes; ++oid) {
            for (const double v : Vertices(RowShape(Class(u"Routes").Get(), oid).Get())) {
                text += std::to_string(v) + " ";
            }
            text += "\n";
        }
        return text;
    }

    std::string error_;
};

// Whole solves on the internal matrix with a break of each kind: the checker accepts the rows against the
// oracle's shortest paths, the true shape of the route passes through the break's internal stop, and a second
// solve on the same context writes the same output.
TEST_P(VRPBreakSolveTest, ASolveWithABreakPassesTheCheckerAndRepeats) {
    const BreakKindCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    const ComPtr<ITQVRPSolver> settings = QueryAs<ITQVRPSolver>(solverObject_.Get());
    ASSERT_EQ(settings->put_DefaultDate(kDay), S_OK);
    ASSERT_EQ(settings->put_DistanceFieldUnits(9), S_OK);
    ASSERT_EQ(settings->put_OutputLines(zantTQOutputLineTrueShape), S_OK);
    const std::vector<Spot> depotSpots = {{true, 1}};
    const std::vector<Spot> orderSpots = {{true, 8},  {true, 15}, {true, 22},
                                          {true, 29}, {true, 12}, {true, 33}};
    const std::vector<LONG> depots = Place(u"Depots", u"D", depotSpots);
    const std::vector<LONG> orders = Place(u"Orders", u"O", orderSpots);
    const LONG route = Route(u"R", u"D1", u"D1");
    SetValue(u"Routes", route, u"EarliestStartTime", Variant::Date(8.0 / 24.0));
    SetValue(u"Routes", route, u"LatestStartTime", Variant::Date(8.0 / 24.0));
    const LONG brk = AddBreak(u"R", {});
    for (const auto& [field, value] : c.values) {
        SetValue(u"Breaks", brk, field, value);
    }
    const vrptest::VRPTables input = vrptest::ReadVRPTables(context_.Get());
    ASSERT_EQ(Solve(), S_OK) << error_ << Texts();
    EXPECT_EQ(Value(u"Breaks", brk, u"Sequence").vt, VT_I4);
    // The allowance breaks fall partway along a leg, the window break at a stop.
    const double position = Value(u"Breaks", brk, u"RelativePosition").dblVal;
    EXPECT_EQ(position > 0.0 && position < 1.0, c.partway) << position;

    std::vector<vrptest::PlaceLocation> places;
    for (size_t i = 0; i < depots.size(); ++i) {
        places.push_back({{vrptest::VRPPlace::Kind::Depot, depots[i]}, {true, depotSpots[i].eid, 0.0}});
    }
    for (size_t i = 0; i < orders.size(); ++i) {
        places.push_back({{vrptest::VRPPlace::Kind::Order, orders[i]}, {true, orderSpots[i].eid, 0.0}});
    }
    vrptest::VRPCheckUnits units;
    units.defaultDate = kDay;
    std::string faults;
    for (const std::string& fault : vrptest::CheckVRPSolution(
             input, context_.Get(), vrptest::NetworkCostTable(Model(), "Minutes", "Meters", places), units)) {
        faults += fault + "\n";
    }
    EXPECT_EQ(faults, "");

    const ComPtr<IRow> stop = InternalStop(u"Break");
    ASSERT_TRUE(stop);
    ComPtr<IGeometry> stopShape;
    ASSERT_EQ(QueryAs<IFeature>(stop.Get())->get_ShapeCopy(stopShape.GetAddressOf()), S_OK);
    const auto [x, y] = PointOf(stopShape.Get());
    EXPECT_LE(LineDistance(Vertices(RowShape(Class(u"Routes").Get(), route).Get()), x, y), 1e-9);

    const std::string first = Output();
    ASSERT_EQ(Solve(), S_OK) << error_ << Texts();
    EXPECT_EQ(Output(), first);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds,
    VRPBreakSolveTest,
    ::testing::Values(
        BreakKindCase{"window",
                      {{u"TimeWindowStart", Variant::Date((8.0 * 60.0 + 1.0) / 1440.0)},
                       {u"TimeWindowEnd", Variant::Date((8.0 * 60.0 + 1.5) / 1440.0)},
                       {u"ServiceTime", Variant(1.0)}},
                      false},
        BreakKindCase{
            "travel", {{u"MaxTravelTimeBetweenBreaks", Variant(1.1)}, {u"ServiceTime", Variant(1.0)}}, true},
        BreakKindCase{"work", {{u"MaxCumulWorkTime", Variant(1.3)}, {u"ServiceTime", Variant(1.0)}}, true}),
    [](const ::testing::TestParamInfo<BreakKindCase>& info) { return std::string(info.param.kind); });

// The places of a placement as text, to compare runs.
std::string PlacesText(const TQVRPSolver::BreakPlaces& places) {
    std::ostringstream out;
    out.precision(17);
    for (size_t i = 0; i < places.objectIds.size(); ++i) {
        const auto [x, y] = PointOf(places.shapes[i].Get());
        const PlaceOf at = LocationOf(places.locations[i].Get());
        out << places.objectIds[i] << " " << x << " " << y << " " << at.sourceOid << " " << at.along << " "
            << at.side << " " << places.timeZones[i] << "\n";
    }
    return out.str();
}

// Routes that give no break a place, and a break with no stop to stand at.
TEST_F(VRPBreakPlacementTest, RoutesWithoutAPlaceForABreak) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    ASSERT_NO_FATAL_FAILURE(Prepare());
    Place(u"Depots", u"D", {{true, 1}});
    const std::vector<LONG> orders = Place(u"Orders", u"O", {{true, 8}, {true, 15}});
    const LONG route = Route(u"R", u"D1", u"D1");
    const LONG brk =
        AddBreak(u"R", {{u"MaxTravelTimeBetweenBreaks", Variant(30.0)}, {u"ServiceTime", Variant(5.0)}});
    ASSERT_NO_FATAL_FAILURE(LoadStops(route, {{0, orders[0]}, {2, brk}, {0, orders[1]}}, 0.5));
    // A route the solve marked unusable keeps its rows: its break gets no place, nothing is solved.
    SetValue(u"Routes", route, u"ViolatedConstraints", Variant(int32_t{1}));
    TQVRPSolver::BreakPlaces places;
    ASSERT_EQ(solver_->FindBreaksTQLocation(&places), S_OK);
    EXPECT_TRUE(places.objectIds.empty());
    LONG rows = -1;
    ASSERT_EQ(solver_->InternalStops()->RowCount(nullptr, &rows), S_OK);
    EXPECT_EQ(rows, 0);
}

// A leg's ArriveDepartDelay is charged to the internal stops before it, split at a break on the leg by its
// relative position: a quarter to the order before the break, the rest to the break.
TEST_F(VRPBreakPlacementTest, TheDelayOfALegIsSplitAtItsBreak) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_OutputLines(zantTQOutputLineTrueShape), S_OK);
    ASSERT_NO_FATAL_FAILURE(Prepare());
    Place(u"Depots", u"D", {{true, 36}});
    const std::vector<LONG> orders = Place(u"Orders", u"O", {{true, 1}, {true, 6}});
    const LONG route = Route(u"R", u"D1", u"D1");
    SetValue(u"Routes", route, u"ArriveDepartDelay", Variant(2.0));
    const LONG brk =
        AddBreak(u"R", {{u"MaxTravelTimeBetweenBreaks", Variant(30.0)}, {u"ServiceTime", Variant(5.0)}});
    ASSERT_NO_FATAL_FAILURE(LoadStops(route, {{0, orders[0]}, {2, brk}, {0, orders[1]}}, 0.25));
    ASSERT_EQ(solver_->CopyVRPOutput(context_.Get()), S_OK)
        << platform::text::ToUtf8(TakeThreadError().description);
    EXPECT_DOUBLE_EQ(Value(u"Breaks", brk, u"RelativePosition").dblVal, 0.25);

    const struct {
        const char16_t* name;
        double impedance;
    } expected[] = {{u"O1", 0.5}, {u"Break", 5.0 + 1.5}, {u"O2", 2.0}};

    LONG field = -1;
    ASSERT_EQ(solver_->InternalStops()->FindField(HxCore::BString(u"Attr_Minutes"), &field), S_OK);
    for (const auto& e : expected) {
        SCOPED_TRACE(platform::text::ToUtf8(e.name));
        const ComPtr<IRow> stop = InternalStop(e.name);
        ASSERT_TRUE(stop);
        Variant value;
        ASSERT_EQ(stop->get_Value(field, &value), S_OK);
        EXPECT_DOUBLE_EQ(value.dblVal, e.impedance);
    }
}

// Each host call of a partway placement fails once in turn, and then each allocation: the placement fails,
// or it succeeds with the places of an undisturbed run; never a success with other places.
TEST_F(VRPBreakPlacementTest, AFailureDuringThePlacementIsNeverASuccess) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid(true));
    ASSERT_NO_FATAL_FAILURE(Prepare());
    Place(u"Depots", u"D", {{true, 36}});
    const std::vector<LONG> orders = Place(u"Orders", u"O", {{true, 1}, {true, 6}});
    const LONG route = Route(u"R", u"D1", u"D1");
    const LONG brk =
        AddBreak(u"R", {{u"MaxTravelTimeBetweenBreaks", Variant(30.0)}, {u"ServiceTime", Variant(5.0)}});
    ASSERT_NO_FATAL_FAILURE(LoadStops(route, {{0, orders[0]}, {2, brk}, {0, orders[1]}}, 0.6));
    const auto clear = [&] {
        const ComPtr<ISolveContextEdit> edit = QueryAs<ISolveContextEdit>(solver_->InternalRouteContext());
        ASSERT_EQ(edit->ClearRows(), S_OK);
        ASSERT_EQ(edit->ClearTraversalResult(), S_OK);
    };
    TQVRPSolver::BreakPlaces places;
    const char* const operations[] = {
        "ITable.Search",
        "ITable.GetRow",
        "IRowBuffer.get_Value",
        "IRowBuffer.put_Value",
        "ITable.Insert",
        "ITable.CreateRowBuffer",
        "ICursor.InsertRow",
        "ICursor.Flush",
        "IFeature.putref_Shape",
        "IFeature.get_ShapeCopy",
        "ILocator.LocatePoint",
        "INetworkQuery.get_TimeZoneIndex",
        "ISolveContextEdit.ClearRows",
        "ISolveContextEdit.ClearTraversalResult",
        "INetworkLocation.put_PosAlong",
        "INetworkLocation.put_SideOfEdge",
    };
    std::map<std::string, uint64_t> calls;
    {
        const host::testing::ScopedHooks hooks;
        ASSERT_EQ(solver_->FindBreaksTQLocation(&places), S_OK);
        for (const char* operation : operations) {
            calls[operation] = host::testing::CallCount(operation);
        }
    }
    const std::string reference = PlacesText(places);
    ASSERT_FALSE(reference.empty());
    EXPECT_GT(calls["ILocator.LocatePoint"], 0u);
    EXPECT_GT(calls["INetworkQuery.get_TimeZoneIndex"], 0u);
    for (const auto& [operation, count] : calls) {
        for (uint64_t k = 1; k <= count; ++k) {
            SCOPED_TRACE(operation + " " + std::to_string(k));
            ASSERT_NO_FATAL_FAILURE(clear());
            const host::testing::ScopedHooks hooks;
            host::testing::FailAt(operation, k, E_ACCESSDENIED);
            const HRESULT hr = solver_->FindBreaksTQLocation(&places);
            if (SUCCEEDED(hr)) {
                EXPECT_EQ(PlacesText(places), reference);
            }
            std::ignore = TakeThreadError();
        }
    }
    HRESULT hr = S_OK;
    const uint64_t steps =
        testsupport::SweepAllocations([&] { clear(); }, [&] { hr = solver_->FindBreaksTQLocation(&places); },
                                      [&](bool triggered) {
                                          if (!triggered || SUCCEEDED(hr)) {
                                              EXPECT_EQ(hr, S_OK);
                                              EXPECT_EQ(PlacesText(places), reference);
                                          }
                                          std::ignore = TakeThreadError();
                                      });
    EXPECT_GT(steps, 0u);
}

}  // namespace
}  // namespace meridane::testing
