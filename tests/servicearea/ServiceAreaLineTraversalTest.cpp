// The service-area line traversal with its writer on networks of the host: one traversal per facility on a
// context whose writer has begun, with the solver's forward star (its barriers and restrictions), checked
// against the node-graph oracle's reach: an edge side reached from junction u at cost d_u is covered up to
// min(1, (C - d_u) / c), an edge reached from both ends is split where both arrive at equal cost, and every
// row's cumulative value at its end is the cost of that point.

#include "servicearea/ServiceAreaLineTraversal.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/result.h"
#include "host/messages/CancelTracker.h"
#include "host/model/GridGenerator.h"
#include "host/model/NetworkBuilder.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "servicearea/TQServiceAreaOutput.h"
#include "solver/TQSolverConfiguration.h"
#include "tests/servicearea/ServiceAreaSolverFixture.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/Grids.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/MultiSourceDijkstra.h"
#include "tests/support/SharedData.h"
#include "tests/support/SolveContext.h"
#include "tests/support/ThreadError.h"
#include "tests/support/TimeDependentDijkstra.h"

namespace meridane::testing {
namespace {

using host::oracle::kUnreachable;

// One edge row of the traversal result, its positions turned into digitised fractions of the edge.
struct EdgeRow {
    LONG oid = 0;
    LONG eid = 0;
    LONG facility = 0;
    double low = 0.0;   // digitised fraction at the row's lower end
    double high = 0.0;  // digitised fraction at the row's upper end
    bool along = true;  // travelled in the digitised direction
    double cumulative = 0.0;
    LONG startRow = -1;
    LONG endRow = -1;
};

struct JunctionRow {
    LONG oid = 0;
    LONG classId = 0;
    LONG facility = 0;
    double cumulative = 0.0;
};

class LineTraversalTest : public ServiceAreaSolverTest {
protected:
    LineTraversalTest()
        : configuration_(CLSID_TQSolverConfiguration, CreateThroughFactory<TQSolverConfiguration>) {}

    void SetUp() override {}

    void TearDown() override { host::CancelTracker::StopAfter(-1); }

    void SetUpGrid(const host::GridSpec& layout, const host::GridOptions& options) {
        ServiceAreaSolverTest::SetUp();
        ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid(layout, options, u"Grid", &grid_), S_OK);
        ASSERT_NO_FATAL_FAILURE(BuildSolverContext());
    }

    void SetUpNetwork(host::NetworkResult network) {
        ServiceAreaSolverTest::SetUp();
        ASSERT_TRUE(network.ok());
        ASSERT_EQ(host::testing::ContextFixture::Create(network.network, u"Net", u"Net", &grid_), S_OK);
        ASSERT_NO_FATAL_FAILURE(BuildSolverContext());
    }

    void BuildSolverContext() {
        ASSERT_EQ(configuration_.Result(), S_OK);
        ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())
                      ->put_ImpedanceAttributeName(HxCore::BString(platform::text::FromUtf8(impedance_))),
                  S_OK);
        context_ = testsupport::BuildSolverContext(solver_.Get(), grid_->Dataset(), u"SA",
                                                   TQSolver::kCurrentSchemaVersion, VARIANT_FALSE);
        ASSERT_TRUE(context_);
        ComPtr<INetworkAttribute> minutes;
        ASSERT_EQ(grid_->Dataset()->get_AttributeByName(HxCore::BString(platform::text::FromUtf8(impedance_)),
                                                        minutes.GetAddressOf()),
                  S_OK);
        ASSERT_TRUE(minutes);
        ASSERT_EQ(minutes->get_ID(&impedanceId_), S_OK);
    }

    ComPtr<ITable> Class(std::u16string_view name) const {
        return testsupport::ContextClass(context_.Get(), name);
    }

    // A Facilities row at the junction with the delay as its "Attr_Minutes" (null for a negative delay);
    // its ObjectID.
    LONG AddFacilityRow(int32_t junction, double delay) {
        const auto& j = grid_->Model()->JunctionAt(junction);
        const std::vector<host::testing::NamedPoint> points = {{u"F", j.x, j.y}};
        std::vector<LONG> oids;
        const ComPtr<ITable> table = Class(u"Facilities");
        EXPECT_EQ(host::testing::ContextFixture::InsertPoints(table.Get(), points, &oids), S_OK);
        LONG field = -1;
        EXPECT_EQ(table->FindField(HxCore::BString(u"Attr_" + platform::text::FromUtf8(impedance_)), &field),
                  S_OK);
        ComPtr<IRow> row;
        EXPECT_EQ(table->GetRow(oids.at(0), row.GetAddressOf()), S_OK);
        HxCore::Variant value;
        if (delay >= 0.0) {
            value = HxCore::Variant(delay);
        } else {
            value.vt = VT_NULL;
        }
        EXPECT_EQ(row->put_Value(field, value), S_OK);
        EXPECT_EQ(row->Store(), S_OK);
        return oids.at(0);
    }

    solver::SearchLocation AtJunction(int32_t junction, double delay = 0.0) {
        solver::SearchLocation f;
        f.Index = AddFacilityRow(junction, delay);
        f.ElementType = solver::SearchLocation::kJunction;
        f.ElementEID = junction;
        f.SideAlong = 1;
        f.SideAgainst = 1;
        f.StartCost = delay;
        return f;
    }

    solver::SearchLocation OnEdge(int32_t edge, double position, bool along, bool against) {
        solver::SearchLocation f;
        f.Index = AddFacilityRow(grid_->Model()->EdgeAt(edge).fromJunction, 0.0);
        f.ElementType = solver::SearchLocation::kEdge;
        f.ElementEID = edge;
        f.Position = position;
        f.SideAlong = along ? 1 : 0;
        f.SideAgainst = against ? 1 : 0;
        return f;
    }

    // The solver's forward star and a writer begun on the context.
    void BeginWriter(bool fromFacility) {
        fromFacility_ = fromFacility;
        ASSERT_EQ(QueryAs<ITQSolverForwardStar>(solver_.Get())
                      ->CreateForwardStar(context_.Get(), fromFacility ? VARIANT_TRUE : VARIANT_FALSE,
                                          forwardStar_.ReleaseAndGetAddressOf()),
                  S_OK);
        writer_ = std::make_unique<TQServiceAreaOutput>();
        ASSERT_EQ(writer_->BeginTraversal(context_.Get(), forwardStar_.Get(),
                                          fromFacility ? VARIANT_TRUE : VARIANT_FALSE, 0),
                  S_OK);
    }

    HRESULT Traverse(const solver::SearchLocation& facility,
                     double cutoff,
                     uint8_t* partial = nullptr,
                     ITrackCancel* cancel = nullptr,
                     const HeapArray<int32_t>* restrictions = nullptr,
                     double startTime = 0.0,
                     ServiceAreaLineTraversal* made = nullptr) {
        std::unique_ptr<ServiceAreaLineTraversal> own;
        if (!made) {
            own = std::make_unique<ServiceAreaLineTraversal>();
        }
        ServiceAreaLineTraversal* traversal = made ? made : own.get();
        // The lines solve gives the traversal and the writer the same start time.
        traversal->SetStartTime(startTime);
        writer_->SetStartTime(startTime);
        int32_t expansions = 0;
        uint8_t ignored = 0;
        return traversal->Traverse(facility, impedanceId_, cutoff,
                                   restrictions ? *restrictions : noRestrictions_, forwardStar_.Get(),
                                   writer_.get(), cancel, &expansions, partial ? partial : &ignored);
    }

    ComPtr<ITable> TraversalClass(LONG elementType) const {
        return testsupport::TraversalClass(context_.Get(), elementType);
    }

    static std::vector<LONG> Fields(ITable* table, const std::vector<std::u16string>& names) {
        std::vector<LONG> indexes;
        for (const std::u16string& name : names) {
            LONG index = -1;
            EXPECT_EQ(table->FindField(HxCore::BString(name), &index), S_OK);
            EXPECT_GE(index, 0);
            indexes.push_back(index);
        }
        return indexes;
    }

    static double AsDouble(IRow* row, LONG field) {
        HxCore::Variant value;
        EXPECT_EQ(row->get_Value(field, &value), S_OK);
        if (value.vt == VT_I4) {
            return value.lVal;
        }
        return value.vt == VT_R8 ? value.dblVal : std::nan("");
    }

    template <typename Read>
    static void ForEachRow(ITable* table, Read&& read) {
        ComPtr<ICursor> cursor;
        ASSERT_EQ(table->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        ComPtr<IRow> row;
        while (cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row) {
            read(row.Get());
        }
    }

    std::vector<EdgeRow> EdgeRows() const {
        std::vector<EdgeRow> rows;
        const ComPtr<ITable> table = TraversalClass(host::ElementTypeCode::kEdge);
        const std::vector<LONG> f =
            Fields(table.Get(), {u"EID", u"FromPosition", u"ToPosition", u"FacilityID", Cumul(),
                                 u"FromJunctionID", u"ToJunctionID"});
        ForEachRow(table.Get(), [&](IRow* row) {
            EdgeRow r;
            EXPECT_EQ(row->get_OID(&r.oid), S_OK);
            r.eid = static_cast<LONG>(AsDouble(row, f[0]));
            const host::Edge& edge = grid_->Model()->EdgeAt(r.eid);
            const auto fraction = [&](double position) {
                return (position - edge.fromPosition) / (edge.toPosition - edge.fromPosition);
            };
            const double from = fraction(AsDouble(row, f[1]));
            const double to = fraction(AsDouble(row, f[2]));
            // Source positions come in travel order.
            r.along = from <= to;
            r.low = std::min(from, to);
            r.high = std::max(from, to);
            r.facility = static_cast<LONG>(AsDouble(row, f[3]));
            r.cumulative = AsDouble(row, f[4]);
            // The row's junction rows in travel order.
            const LONG fromRow = static_cast<LONG>(AsDouble(row, f[5]));
            const LONG toRow = static_cast<LONG>(AsDouble(row, f[6]));
            r.startRow = fromFacility_ ? fromRow : toRow;
            r.endRow = fromFacility_ ? toRow : fromRow;
            rows.push_back(r);
        });
        return rows;
    }

    std::vector<JunctionRow> JunctionRows() const {
        std::vector<JunctionRow> rows;
        const ComPtr<ITable> table = TraversalClass(host::ElementTypeCode::kJunction);
        const std::vector<LONG> f = Fields(table.Get(), {u"SourceID", u"FacilityID", Cumul()});
        ForEachRow(table.Get(), [&](IRow* row) {
            JunctionRow r;
            EXPECT_EQ(row->get_OID(&r.oid), S_OK);
            r.classId = static_cast<LONG>(AsDouble(row, f[0]));
            r.facility = static_cast<LONG>(AsDouble(row, f[1]));
            r.cumulative = AsDouble(row, f[2]);
            rows.push_back(r);
        });
        return rows;
    }

    std::u16string Cumul() const { return u"Cumul_" + platform::text::FromUtf8(impedance_); }

    host::oracle::OracleOptions Oracle() const {
        host::oracle::OracleOptions options = oracleOptions_;
        options.costAttribute = impedance_;
        return options;
    }

    // A row of a line or polygon barrier class with the ranges given, as a restriction.
    void AddRangeBarrier(std::u16string_view className, ILocationRanges* ranges) {
        const ComPtr<ITable> barriers = Class(className);
        ComPtr<IRow> row;
        ASSERT_EQ(barriers->CreateRow(row.GetAddressOf()), S_OK);
        LONG type = -1;
        ASSERT_EQ(barriers->FindField(HxCore::BString(u"BarrierType"), &type), S_OK);
        ASSERT_EQ(row->put_Value(type, HxCore::Variant(int32_t{0})), S_OK);
        ASSERT_EQ(QueryAs<ILocationRangesRow>(row.Get())->putref_Ranges(ranges), S_OK);
        ASSERT_EQ(row->Store(), S_OK);
    }

    // Cost of a directed edge; infinite when the oracle cannot travel it.
    double EdgeCost(host::oracle::NodeGraph& graph, int32_t eid, bool along) const {
        const auto weight = graph.Weight({eid, along ? host::Direction::Along : host::Direction::Against});
        return weight ? *weight : kUnreachable;
    }

    // The cost from every junction to the facility junction (toward it) or from it (away).
    std::vector<double> JunctionCosts(host::oracle::NodeGraph& graph, int32_t facility, double delay) {
        const int32_t n = grid_->Model()->JunctionCount();
        std::vector<double> costs(static_cast<size_t>(n), kUnreachable);
        if (fromFacility_) {
            costs = graph.DistancesFrom(facility);
        } else {
            for (int32_t j = 1; j <= n; ++j) {
                costs[static_cast<size_t>(j - 1)] = graph.DistancesFrom(j)[static_cast<size_t>(facility - 1)];
            }
        }
        for (double& c : costs) {
            c += delay;
        }
        // The oracle may leave a barred junction; the traversal never passes one.
        for (const int32_t j : oracleOptions_.junctionBarriers) {
            costs[static_cast<size_t>(j - 1)] = kUnreachable;
        }
        return costs;
    }

    // The expected covered interval of each arm of an edge: arm 0 from its from-junction, arm 1 from its
    // to-junction, as digitised fractions, and the cost at their far ends.
    struct Expected {
        double reach[2] = {0.0, 0.0};
    };

    // The cost of a directed edge entered at an accumulated cost: by the time-dependent oracle when the
    // test set one, else the node graph's weight.
    double ArmCost(host::oracle::NodeGraph& graph, int32_t eid, bool along, double entered) const {
        if (timeDependent_ && std::isfinite(entered)) {
            // Away from the facility the start time is the departure, toward it the arrival.
            const double days = entered * timeDependent_->DaysPerUnit();
            const double c =
                timeDependent_->EdgeCostAt({eid, along ? host::Direction::Along : host::Direction::Against},
                                           fromFacility_ ? startTime_ + days : startTime_ - days);
            return c < 0.0 ? kUnreachable : c;
        }
        const host::NetworkModel& model = *grid_->Model();
        const auto barred = [&](int32_t j) {
            const auto& list = oracleOptions_.junctionBarriers;
            return std::find(list.begin(), list.end(), j) != list.end();
        };
        const host::Edge& edge = model.EdgeAt(eid);
        if (barrierCaps_.contains(eid) || barred(edge.fromJunction) || barred(edge.toJunction)) {
            // The oracle bars the edge so that no path runs over it; the traversal still reaches the
            // barrier.
            return model.Value(model.FindAttribute(impedance_), host::ElementType::Edge, eid,
                               along ? host::Direction::Along : host::Direction::Against);
        }
        return EdgeCost(graph, eid, along);
    }

    Expected ExpectedReach(host::oracle::NodeGraph& graph,
                           const std::vector<double>& g,
                           int32_t eid,
                           double cutoff) const {
        const host::Edge& edge = grid_->Model()->EdgeAt(eid);
        const double gA = g[static_cast<size_t>(edge.fromJunction - 1)];
        const double gB = g[static_cast<size_t>(edge.toJunction - 1)];
        // Away from the facility arm A travels along the edge and arm B against it; toward the facility arm
        // A is the travel against the edge into the from-junction.
        const double cA = ArmCost(graph, eid, fromFacility_, gA);
        const double cB = ArmCost(graph, eid, !fromFacility_, gB);
        Expected e;
        const bool armA = std::isfinite(gA) && std::isfinite(cA) && gA <= cutoff;
        const bool armB = std::isfinite(gB) && std::isfinite(cB) && gB <= cutoff;
        const auto ratio = [](double budget, double c) {
            return c > 0.0 ? std::min(1.0, budget / c) : 1.0;
        };
        double meet = armA ? 1.0 : 0.0;
        if (armA && armB) {
            meet = std::clamp((gB + cB - gA) / (cA + cB), 0.0, 1.0);
        }
        // A barrier inside the edge: each arm stops at it, and the two never meet.
        const auto cap = barrierCaps_.find(eid);
        if (cap != barrierCaps_.end()) {
            e.reach[0] = armA ? std::min(cap->second.first, ratio(cutoff - gA, cA)) : 0.0;
            e.reach[1] = armB ? std::min(cap->second.second, ratio(cutoff - gB, cB)) : 0.0;
            return e;
        }
        if (armA) {
            e.reach[0] = std::min(meet, ratio(cutoff - gA, cA));
        }
        if (armB) {
            e.reach[1] = std::min(1.0 - meet, ratio(cutoff - gB, cB));
        }
        return e;
    }

    // Every edge other than skipEdge: its rows cover what the oracle reaches, and each row's cumulative
    // value is the cost at its far end. Returns the number of edges with a row.
    int32_t ExpectReachOfJunction(const std::vector<EdgeRow>& rows,
                                  const std::vector<double>& g,
                                  double cutoff,
                                  LONG facilityId,
                                  int32_t skipEdge = 0) {
        host::oracle::NodeGraph graph(*grid_->Model(), Oracle());
        std::map<std::pair<LONG, bool>, EdgeRow> byArm;
        for (const EdgeRow& r : rows) {
            if (r.facility != facilityId) {
                continue;
            }
            // A row continues the junction row it was reached from, written before it.
            EXPECT_GT(r.startRow, 0) << "edge " << r.eid;
            EXPECT_LT(r.startRow, r.endRow) << "edge " << r.eid;
            // Away from the facility a row along the edge starts at the from-junction; toward it, a row
            // against the edge ends there.
            const bool armA = fromFacility_ ? r.along : !r.along;
            EXPECT_TRUE(byArm.emplace(std::make_pair(r.eid, armA), r).second)
                << "two rows for edge " << r.eid << (armA ? " arm A" : " arm B");
        }
        int32_t reached = 0;
        for (int32_t eid = 1; eid <= grid_->Model()->EdgeCount(); ++eid) {
            if (eid == skipEdge) {
                continue;
            }
            const Expected e = ExpectedReach(graph, g, eid, cutoff);
            const host::Edge& edge = grid_->Model()->EdgeAt(eid);
            for (const bool armA : {true, false}) {
                const auto found = byArm.find({eid, armA});
                const double expected = e.reach[armA ? 0 : 1];
                const double got = found == byArm.end() ? 0.0 : found->second.high - found->second.low;
                EXPECT_NEAR(got, expected, 1e-6)
                    << "edge " << eid << (armA ? " from its from-junction" : " from its to-junction");
                if (found == byArm.end()) {
                    continue;
                }
                ++reached;
                const EdgeRow& r = found->second;
                EXPECT_NEAR(armA ? r.low : 1.0 - r.high, 0.0, 1e-9) << "edge " << eid;
                const double anchor =
                    g[static_cast<size_t>((armA ? edge.fromJunction : edge.toJunction) - 1)];
                const double c = ArmCost(graph, eid, armA == fromFacility_, anchor);
                EXPECT_NEAR(r.cumulative, anchor + got * c, 1e-6) << "edge " << eid;
            }
        }
        return reached;
    }

    // The costs of junctions for a facility on an edge: the seeds of its allowed sides away from it, or
    // toward it every junction's cheapest way onto the edge and along it to the facility.
    std::vector<double> EdgeFacilityCosts(host::oracle::NodeGraph& graph, const solver::SearchLocation& f) {
        const host::NetworkModel& model = *grid_->Model();
        const auto eid = static_cast<int32_t>(f.ElementEID);
        if (fromFacility_) {
            std::vector<host::oracle::Seed> seeds;
            if (f.SideAlong) {
                if (auto seed = host::oracle::SeedOnEdge(graph, model, impedance_,
                                                         {eid, host::Direction::Along}, f.Position, 0.0)) {
                    seeds.push_back(*seed);
                }
            }
            if (f.SideAgainst) {
                if (auto seed = host::oracle::SeedOnEdge(
                        graph, model, "Minutes", {eid, host::Direction::Against}, 1.0 - f.Position, 0.0)) {
                    seeds.push_back(*seed);
                }
            }
            return host::oracle::SolveMultiSource(graph, seeds).cost;
        }
        const host::Edge& edge = model.EdgeAt(eid);
        const double along = f.SideAlong ? f.Position * EdgeCost(graph, eid, true) : kUnreachable;
        const double against =
            f.SideAgainst ? (1.0 - f.Position) * EdgeCost(graph, eid, false) : kUnreachable;
        std::vector<double> costs(static_cast<size_t>(model.JunctionCount()), kUnreachable);
        for (int32_t j = 1; j <= model.JunctionCount(); ++j) {
            const std::vector<double> d = graph.DistancesFrom(j);
            costs[static_cast<size_t>(j - 1)] =
                std::min(d[static_cast<size_t>(edge.fromJunction - 1)] + along,
                         d[static_cast<size_t>(edge.toJunction - 1)] + against);
        }
        return costs;
    }

    // The facility's own edge: its rows do not overlap and cover, within the sampling step, the points whose
    // cost (from the facility directly, or through either end junction) is within the cutoff.
    void ExpectFacilityEdgeReach(const std::vector<EdgeRow>& rows,
                                 host::oracle::NodeGraph& graph,
                                 const std::vector<double>& g,
                                 const solver::SearchLocation& f,
                                 double cutoff) {
        const auto eid = static_cast<int32_t>(f.ElementEID);
        const host::Edge& edge = grid_->Model()->EdgeAt(eid);
        const double c1 = EdgeCost(graph, eid, true);
        const double c2 = EdgeCost(graph, eid, false);
        const double gFrom = g[static_cast<size_t>(edge.fromJunction - 1)];
        const double gTo = g[static_cast<size_t>(edge.toJunction - 1)];
        const double p = f.Position;
        // Away from the facility a point is reached by leaving the facility toward it, or over an end
        // junction onto the edge; toward it, by travelling from the point to the facility or to an end.
        const auto cost = [&](double x) {
            double best = kUnreachable;
            if (x >= p && (fromFacility_ ? f.SideAlong : f.SideAgainst)) {
                best = std::min(best, (x - p) * (fromFacility_ ? c1 : c2));
            }
            if (x <= p && (fromFacility_ ? f.SideAgainst : f.SideAlong)) {
                best = std::min(best, (p - x) * (fromFacility_ ? c2 : c1));
            }
            best = std::min(best, gFrom + x * (fromFacility_ ? c1 : c2));
            best = std::min(best, gTo + (1.0 - x) * (fromFacility_ ? c2 : c1));
            return best;
        };
        // A facility that may leave one way only and whose edge is entered again from its far end past the
        // facility gets the re-entering row over its whole reach, on top of the start row.
        const bool bothSides = f.SideAlong && f.SideAgainst;
        constexpr int kSamples = 20000;
        int inside = 0;
        for (int i = 0; i < kSamples; ++i) {
            inside += cost((i + 0.5) / kSamples) <= cutoff ? 1 : 0;
        }
        std::vector<std::pair<double, double>> pieces;
        for (const EdgeRow& r : rows) {
            if (r.eid == eid && r.facility == f.Index) {
                pieces.emplace_back(r.low, r.high);
            }
        }
        std::sort(pieces.begin(), pieces.end());
        double covered = 0.0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            covered += pieces[i].second - pieces[i].first;
            if (i > 0 && bothSides) {
                EXPECT_GE(pieces[i].first, pieces[i - 1].second - 1e-6)
                    << "overlapping rows on the facility edge";
            }
        }
        // The union of the rows.
        double united = 0.0;
        double reachedTo = 0.0;
        for (const auto& [low, high] : pieces) {
            united += std::max(0.0, high - std::max(low, reachedTo));
            reachedTo = std::max(reachedTo, high);
        }
        EXPECT_NEAR(united, static_cast<double>(inside) / kSamples, 2.0 / kSamples)
            << "facility edge " << eid;
        if (bothSides) {
            EXPECT_NEAR(covered, united, 1e-9);
        }
    }

    std::unique_ptr<host::testing::ContextFixture> grid_;
    ComPtr<ISolveContext> context_;
    ComPtr<IForwardStar> forwardStar_;
    std::unique_ptr<TQServiceAreaOutput> writer_;
    LONG impedanceId_ = -1;
    bool fromFacility_ = true;
    HeapArray<int32_t> noRestrictions_;
    std::string impedance_ = "Minutes";
    const host::oracle::TimeDependentDijkstra* timeDependent_ = nullptr;
    // Edges with a barrier inside: how far an arm from the from-junction and one from the to-junction get.
    std::map<int32_t, std::pair<double, double>> barrierCaps_;
    host::oracle::OracleOptions oracleOptions_;
    double startTime_ = 0.0;

private:
    platform::com::testing::ScopedClassRegistration configuration_;
};

host::GridOptions PlainGrid(double oneWays) {
    host::GridOptions options;
    options.oneWayFraction = oneWays;
    return options;
}

// Junction facilities on random grids, away from and toward the facility, with and without one-way edges
// and delays: the rows equal the oracle's reach.
TEST_F(LineTraversalTest, JunctionFacilityRowsEqualTheOracleReach) {
    struct Case {
        const char* name;
        double oneWays;
        bool fromFacility;
        int32_t junction;
        double delay;
        double cutoff;
    };

    const Case kCases[] = {
        {"away, two-way grid", 0.0, true, 15, 0.0, 0.55},
        {"away, one-ways, delay", 0.25, true, 22, 0.2, 0.8},
        {"toward, two-way grid", 0.0, false, 15, 0.0, 0.55},
        {"toward, one-ways", 0.25, false, 8, 0.0, 0.7},
        {"away, cutoff beyond the grid", 0.1, true, 1, 0.0, 100.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(
            SetUpGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 7}, PlainGrid(c.oneWays)));
        ASSERT_NO_FATAL_FAILURE(BeginWriter(c.fromFacility));
        const solver::SearchLocation facility = AtJunction(c.junction, c.delay);
        uint8_t partial = 1;
        ASSERT_EQ(Traverse(facility, c.cutoff, &partial), S_OK);
        EXPECT_EQ(partial, 0);
        EXPECT_EQ(writer_->RowCount(), 0u);
        host::oracle::NodeGraph graph(*grid_->Model(), Oracle());
        const std::vector<double> g = JunctionCosts(graph, c.junction, c.delay);
        const std::vector<EdgeRow> rows = EdgeRows();
        EXPECT_GT(ExpectReachOfJunction(rows, g, c.cutoff, facility.Index), 4);
        for (const EdgeRow& r : rows) {
            EXPECT_EQ(r.facility, facility.Index) << "edge " << r.eid;
        }
        // The start row carries the delay; every row is the facility's.
        const std::vector<JunctionRow> junctions = JunctionRows();
        ASSERT_FALSE(junctions.empty());
        EXPECT_EQ(junctions.front().classId, writer_->FacilitiesClassId());
        EXPECT_DOUBLE_EQ(junctions.front().cumulative, c.delay);
        for (const JunctionRow& j : junctions) {
            EXPECT_EQ(j.facility, facility.Index);
        }
    }
}

// Facilities along edges, either side allowed or only one, away from and toward the facility, on a grid
// with one-way edges: the other edges equal the oracle's reach from the seeds at the edge's ends, and the
// facility's edge is covered once where its points are within the cutoff.
TEST_F(LineTraversalTest, EdgeFacilityRowsEqualTheOracleReach) {
    struct Case {
        const char* name;
        bool fromFacility;
        int32_t edge;
        double position;
        bool along;
        bool against;
        double cutoff;
    };

    const Case kCases[] = {
        {"away, both sides", true, 30, 0.3, true, true, 0.6},
        {"away, along only", true, 30, 0.3, true, false, 0.6},
        {"away, against only", true, 41, 0.8, false, true, 0.9},
        {"away, along only, reached again", true, 12, 0.5, true, false, 2.0},
        {"away, both sides, the facility's end junctions reached back", true, 25, 0.1, true, true, 1.5},
        {"toward, both sides", false, 30, 0.3, true, true, 0.6},
        {"toward, against only, reached again", false, 12, 0.6, false, true, 2.0},
        {"away, a short cutoff within the edge", true, 30, 0.5, true, true, 0.05},
    };
    int32_t checked = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(
            SetUpGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 7}, PlainGrid(0.15)));
        ASSERT_NO_FATAL_FAILURE(BeginWriter(c.fromFacility));
        const solver::SearchLocation facility = OnEdge(c.edge, c.position, c.along, c.against);
        host::oracle::NodeGraph graph(*grid_->Model(), Oracle());
        const bool leaves = (c.along && std::isfinite(EdgeCost(graph, c.edge, c.fromFacility))) ||
                            (c.against && std::isfinite(EdgeCost(graph, c.edge, !c.fromFacility)));
        if (!leaves) {
            continue;
        }
        ++checked;
        uint8_t partial = 1;
        ASSERT_EQ(Traverse(facility, c.cutoff, &partial), S_OK);
        EXPECT_EQ(partial, 0);
        const std::vector<double> g = EdgeFacilityCosts(graph, facility);
        const std::vector<EdgeRow> rows = EdgeRows();
        ExpectReachOfJunction(rows, g, c.cutoff, facility.Index, c.edge);
        ExpectFacilityEdgeReach(rows, graph, g, facility, c.cutoff);
    }
    EXPECT_GE(checked, 5);
}

// 1 -a-> 2 -b-> 3 -c-> 4, and 1 -e-> 5 -d-> 2 around, every edge one minute both ways; the turn a, b, c
// is forbidden. Edge b is reached twice, through a (whose turn it begins) and through d, and only the
// label through d may go on to c: the two are kept apart by their turn-from edges.
host::NetworkResult ThreeEdgeTurnNetwork() {
    host::NetworkBuilder b("ThreeEdgeTurn");
    b.AddSource("Streets", host::SourceType::EdgeFeatures);
    b.AddSource("Turns", host::SourceType::TurnFeatures);
    b.AddSource("SystemJunctions", host::SourceType::SystemJunctions);
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    const int32_t noTurn = b.AddRestriction("NoTurn");
    for (const auto& [x, y] :
         {std::pair{0.0, 0.0}, {100.0, 0.0}, {200.0, 0.0}, {300.0, 0.0}, {50.0, 100.0}}) {
        b.AddJunction(x, y);
    }
    const int32_t a = b.AddEdge(1, 2, {{minutes, 1.0, 1.0}});
    const int32_t bEdge = b.AddEdge(2, 3, {{minutes, 1.0, 1.0}});
    const int32_t c = b.AddEdge(3, 4, {{minutes, 1.0, 1.0}});
    b.AddEdge(1, 5, {{minutes, 1.0, 1.0}});
    b.AddEdge(5, 2, {{minutes, 1.0, 1.0}});
    b.AddTurn({{a, host::Direction::Along}, {bEdge, host::Direction::Along}, {c, host::Direction::Along}},
              {{noTurn, 1}});
    return b.Build();
}

// With turn costs and restricted turns the cheapest row into every junction within the cutoff arrives at
// the line-graph oracle's cost (the junction's own cost aside), and no row reaches a junction for less: on
// a grid with random turns and on the hand network with its one-way edge, forbidden and costly turns.
TEST_F(LineTraversalTest, TurnsGiveTheLineGraphCosts) {
    struct Case {
        const char* name;
        bool grid;
        std::vector<int32_t> starts;
        double cutoff;
        int32_t compared;
    };

    const Case kCases[] = {
        {"grid", true, {8, 21}, 1.6, 15},
        {"hand network", false, {1, 5, 2}, 6.0, 12},
        {"a forbidden turn of three edges", false, {1}, 10.0, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.starts.size() == 1) {
            ASSERT_NO_FATAL_FAILURE(SetUpNetwork(ThreeEdgeTurnNetwork()));
            oracleOptions_.restrictions.reset();
        } else if (c.grid) {
            host::GridOptions options = PlainGrid(0.1);
            options.turnRestrictionFraction = 0.15;
            options.turnCostFraction = 0.5;
            options.turnCostMax = 0.3;
            ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 5}, options));
            oracleOptions_.restrictions = host::testing::kGridRestrictions;
        } else {
            ASSERT_NO_FATAL_FAILURE(SetUpNetwork(host::testing::BuildHandNetwork()));
            oracleOptions_.restrictions.reset();
        }
        const host::NetworkModel& model = *grid_->Model();
        host::oracle::LineGraph lines(model, Oracle());
        const int32_t minutes = model.FindAttribute("Minutes");
        int32_t compared = 0;
        for (const int32_t start : c.starts) {
            SCOPED_TRACE(start);
            ASSERT_NO_FATAL_FAILURE(BeginWriter(true));
            const solver::SearchLocation facility = AtJunction(start);
            ASSERT_EQ(Traverse(facility, c.cutoff), S_OK);
            const std::vector<double> d = lines.DistancesFrom(start);
            std::vector<double> best(d.size(), kUnreachable);
            for (const EdgeRow& r : EdgeRows()) {
                if (r.facility != facility.Index) {
                    continue;
                }
                const host::Edge& edge = model.EdgeAt(r.eid);
                const bool whole = r.along ? r.high > 1.0 - 1e-12 : r.low < 1e-12;
                if (!whole) {
                    continue;
                }
                const int32_t end = r.along ? edge.toJunction : edge.fromJunction;
                const double arrival = r.cumulative + model.Value(minutes, host::ElementType::Junction, end,
                                                                  host::Direction::None);
                double& b = best[static_cast<size_t>(end - 1)];
                b = std::min(b, arrival);
                EXPECT_GE(arrival, d[static_cast<size_t>(end - 1)] - 1e-9) << "edge " << r.eid;
            }
            for (size_t j = 0; j < d.size(); ++j) {
                if (static_cast<int32_t>(j) + 1 == start || d[j] > c.cutoff) {
                    continue;
                }
                ++compared;
                EXPECT_NEAR(best[j], d[j], 1e-9) << "junction " << j + 1;
            }
        }
        EXPECT_GT(compared, c.compared);
        oracleOptions_ = {};
    }
}

// A restriction by time of day holds on the whole stretch being cut: the cut counts it as within the budget
// and moves up until its midpoint no longer moves, where it ends (it used to repeat that step for ever).
TEST_F(LineTraversalTest, RestrictedCutEnds) {
    host::NetworkBuilder b("Line");
    b.AddSource("Streets", host::SourceType::EdgeFeatures);
    b.AddSource("SystemJunctions", host::SourceType::SystemJunctions);
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    const int32_t closure = b.AddRestriction("Closure", host::kDefaultRestrictionUsage, false);
    for (const double x : {0.0, 100.0, 200.0}) {
        b.AddJunction(x, 0.0);
    }
    b.AddEdge(1, 2, {{minutes, 1.0, 1.0}});
    const int32_t closed = b.AddEdge(2, 3, {{minutes, 1.0, 1.0}});
    // Closed from 08:00 to 08:15 every day.
    host::TimeProfile profile;
    profile.elements = {closed};
    profile.factors.assign(96, 0.0);
    profile.factors[32] = 1.0;
    b.AddProfile(closure, profile);
    ASSERT_NO_FATAL_FAILURE(SetUpNetwork(b.Build()));
    ASSERT_NO_FATAL_FAILURE(BeginWriter(true));
    ComPtr<INetworkAttribute> attribute;
    ASSERT_EQ(grid_->Dataset()->get_AttributeByName(HxCore::BString(u"Closure"), attribute.GetAddressOf()),
              S_OK);
    LONG closureId = -1;
    ASSERT_EQ(attribute->get_ID(&closureId), S_OK);
    HeapArray<int32_t> restrictions;
    ASSERT_TRUE(restrictions.append(closureId));
    const auto traversal = std::make_unique<ServiceAreaLineTraversal>();
    // Leaving at 07:59:30: the second edge would be entered at 08:00:30, during the closure.
    const double start = 45000.0 + (7.0 * 60 + 59.5) / 1440.0;
    ASSERT_EQ(Traverse(AtJunction(1), 2.5, nullptr, nullptr, &restrictions, start, traversal.get()), S_OK);
    // The closed edge got no row.
    for (const EdgeRow& r : EdgeRows()) {
        EXPECT_NE(r.eid, closed);
    }
    ComPtr<INetworkEdge> edge;
    ComPtr<INetworkElement> element;
    ComPtr<INetworkQuery> query;
    ASSERT_EQ(
        grid_->Dataset()->QueryInterface(INetworkQuery::kIid, reinterpret_cast<void**>(query.GetAddressOf())),
        S_OK);
    ASSERT_EQ(query->CreateNetworkElement(host::ElementTypeCode::kEdge, element.GetAddressOf()), S_OK);
    ASSERT_EQ(element.As(&edge), S_OK);
    ASSERT_EQ(forwardStar_->QueryEdge(closed, 1, edge.Get()), S_OK);
    // Entered at 08:01:30 with half a minute of the budget left: unrestricted, the cut would lie halfway.
    double position = -1.0;
    ASSERT_EQ(traversal->FindCutoffPositionForward(edge.Get(), 0.0, 2.0, &position), S_OK);
    EXPECT_GT(position, 1.0 - 1e-12);
    ASSERT_EQ(traversal->FindCutoffPositionBackward(edge.Get(), 1.0, 2.0, &position), S_OK);
    EXPECT_LT(position, 1e-12);
}

// Facilities that cannot leave their location, and the bounds of the budget: a delay above the cutoff or a
// start that is barred or restricted writes nothing and reports a partial result; a delay equal to the cutoff
// is traversed; a cutoff of 0 writes the start row and no edge.
TEST_F(LineTraversalTest, StartsThatCannotLeave) {
    ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 4, .cols = 4, .spacing = 100.0, .seed = 2}, PlainGrid(0.0)));
    ASSERT_NO_FATAL_FAILURE(BeginWriter(true));
    host::oracle::NodeGraph graph(*grid_->Model(), Oracle());
    ComPtr<IForwardStar> barred;
    ASSERT_EQ(QueryAs<ITQSolverForwardStar>(solver_.Get())
                  ->CreateForwardStar(context_.Get(), VARIANT_TRUE, barred.GetAddressOf()),
              S_OK);
    ASSERT_EQ(barred->AddJunctionBarrier(6), S_OK);
    ASSERT_EQ(barred->AddEdgeBarrier(5, 2, 0.0, 1.0), S_OK);

    struct Case {
        const char* name;
        solver::SearchLocation facility;
        double cutoff;
        bool useBarred;
        uint8_t partial;
        size_t edgeRows;
        size_t junctionRows;
    };

    const solver::SearchLocation edgeAgainstOnly = OnEdge(5, 0.5, false, true);
    const Case kCases[] = {
        {"delay above the cutoff", AtJunction(6, 0.5), 0.4, false, 1, 0, 0},
        {"barred junction", AtJunction(6), 1.0, true, 1, 0, 0},
        {"the only allowed side barred", edgeAgainstOnly, 1.0, true, 1, 0, 0},
        {"cutoff 0 at a junction", AtJunction(6), 0.0, false, 0, 0, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const size_t edgesBefore = EdgeRows().size();
        const size_t junctionsBefore = JunctionRows().size();
        const auto traversal = std::make_unique<ServiceAreaLineTraversal>();
        HeapArray<int32_t> none;
        int32_t expansions = 0;
        uint8_t partial = 9;
        ASSERT_EQ(traversal->Traverse(c.facility, impedanceId_, c.cutoff, none,
                                      c.useBarred ? barred.Get() : forwardStar_.Get(), writer_.get(), nullptr,
                                      &expansions, &partial),
                  S_OK);
        EXPECT_EQ(partial, c.partial);
        EXPECT_EQ(EdgeRows().size() - edgesBefore, c.edgeRows);
        EXPECT_EQ(JunctionRows().size() - junctionsBefore, c.junctionRows);
    }
    // A delay equal to the cutoff: traversed, nothing beyond the facility.
    uint8_t partial = 9;
    ASSERT_EQ(Traverse(AtJunction(6, 0.5), 0.5, &partial), S_OK);
    EXPECT_EQ(partial, 0);
    // The facility row's null "Attr_" value starts it at 0.
    ASSERT_EQ(Traverse(AtJunction(7, -1.0), 0.3, &partial), S_OK);
    std::vector<JunctionRow> starts = JunctionRows();
    std::erase_if(starts, [&](const JunctionRow& j) { return j.classId != writer_->FacilitiesClassId(); });
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.back().cumulative, 0.0);
    // Bad arguments.
    const auto traversal = std::make_unique<ServiceAreaLineTraversal>();
    HeapArray<int32_t> none;
    int32_t expansions = 0;
    EXPECT_EQ(traversal->Traverse(AtJunction(6), impedanceId_, -1.0, none, forwardStar_.Get(), writer_.get(),
                                  nullptr, &expansions, &partial),
              E_INVALIDARG);
    EXPECT_EQ(traversal->Traverse(AtJunction(6), impedanceId_, 1.0, none, nullptr, writer_.get(), nullptr,
                                  &expansions, &partial),
              E_INVALIDARG);
    // A restriction to evaluate by time that has no time profile for any element type.
    ComPtr<INetworkAttribute> oneway;
    ASSERT_EQ(grid_->Dataset()->get_AttributeByName(HxCore::BString(u"Oneway"), oneway.GetAddressOf()), S_OK);
    LONG onewayId = -1;
    ASSERT_EQ(oneway->get_ID(&onewayId), S_OK);
    HeapArray<int32_t> untimed;
    ASSERT_TRUE(untimed.append(onewayId));
    const auto another = std::make_unique<ServiceAreaLineTraversal>();
    EXPECT_EQ(another->Traverse(AtJunction(6), impedanceId_, 1.0, untimed, forwardStar_.Get(), writer_.get(),
                                nullptr, &expansions, &partial),
              E_INVALIDARG);
    EXPECT_EQ(platform::testing::TakeThreadError().description, u"Invalid argument.");
}

// Costs by time of day away from the facility: every edge is evaluated when it is entered (start plus the
// accumulated cost in days), as the time-dependent oracle does, across the morning ramp of the rush hour.
TEST_F(LineTraversalTest, TimeDependentCostsEqualTheTimeDependentOracle) {
    host::GridOptions options = PlainGrid(0.1);
    options.rushHour = true;
    ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 4}, options));
    const host::oracle::TimeDependentDijkstra oracle(*grid_->Model(), Oracle());
    timeDependent_ = &oracle;
    // A Wednesday, just before a slice of the ramp begins, and in the middle of the rush.
    for (const double minuteOfDay : {6.0 * 60 + 59.5, 8.0 * 60}) {
        SCOPED_TRACE(minuteOfDay);
        startTime_ = 45000.0 + minuteOfDay / 1440.0;
        ASSERT_NO_FATAL_FAILURE(BeginWriter(true));
        const solver::SearchLocation facility = AtJunction(15);
        constexpr double kCutoff = 1.2;
        ASSERT_EQ(Traverse(facility, kCutoff, nullptr, nullptr, nullptr, startTime_), S_OK);
        const std::vector<double> g = oracle.CostsFrom(15, startTime_);
        EXPECT_GT(ExpectReachOfJunction(EdgeRows(), g, kCutoff, facility.Index), 10);
    }
    // Toward the facility, arriving at 08:30: every edge is evaluated at the arrival time less the cost
    // still to go, all within the rush hour's constant slice, where each cost is 1.5 times the plain one.
    startTime_ = 45000.0 + (8.0 * 60 + 30) / 1440.0;
    ASSERT_NO_FATAL_FAILURE(BeginWriter(false));
    const solver::SearchLocation facility = AtJunction(15);
    constexpr double kCutoff = 1.2;
    ASSERT_EQ(Traverse(facility, kCutoff, nullptr, nullptr, nullptr, startTime_), S_OK);
    host::oracle::NodeGraph graph(*grid_->Model(), Oracle());
    std::vector<double> g = JunctionCosts(graph, 15, 0.0);
    for (double& cost : g) {
        cost *= 1.5;
    }
    EXPECT_GT(ExpectReachOfJunction(EdgeRows(), g, kCutoff, facility.Index), 8);
    timeDependent_ = nullptr;
}

// The road networks of the shared data, when they are there: junction facilities away from and toward them
// with a cutoff that reaches a few hundred edges.
TEST_F(LineTraversalTest, RoadNetworkRowsEqualTheOracleReach) {
    const std::string base = (testsupport::SharedDataFolder() / "roads" / "monaco").string();
    if (!std::filesystem::exists(base + ".gr")) {
        GTEST_SKIP() << testsupport::MissingSharedData(testsupport::SharedDataFolder() / "roads");
    }
    impedance_ = "Weight";
    ServiceAreaSolverTest::SetUp();
    ASSERT_EQ(host::testing::ContextFixture::CreateOnDimacs(base + ".gr", base + ".co", u"Roads", &grid_),
              S_OK);
    ASSERT_NO_FATAL_FAILURE(BuildSolverContext());
    host::oracle::NodeGraph graph(*grid_->Model(), Oracle());
    const int32_t junctions = grid_->Model()->JunctionCount();
    for (const bool away : {true, false}) {
        SCOPED_TRACE(away ? "away" : "toward");
        ASSERT_NO_FATAL_FAILURE(BeginWriter(away));
        const int32_t start = 1 + 7919 % junctions;
        const solver::SearchLocation facility = AtJunction(start);
        // A cutoff at the 150th nearest junction's cost.
        std::vector<double> g = JunctionCosts(graph, start, 0.0);
        std::vector<double> sorted = g;
        std::sort(sorted.begin(), sorted.end());
        const double cutoff = sorted[std::min<size_t>(150, sorted.size() - 1)];
        ASSERT_TRUE(std::isfinite(cutoff));
        ASSERT_EQ(Traverse(facility, cutoff), S_OK);
        EXPECT_GT(ExpectReachOfJunction(EdgeRows(), g, cutoff, facility.Index), 150);
    }
}

// Point, line and polygon barriers loaded by the solver: a point in the middle of an edge stops both ways
// over it at the point, a line over a whole edge and a polygon around a junction take them out.
TEST_F(LineTraversalTest, BarriersOfTheThreeKinds) {
    ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 7}, PlainGrid(0.0)));
    const host::NetworkModel& model = *grid_->Model();
    // A point barrier halfway along edge 14, by its network location.
    const host::Edge& pointEdge = model.EdgeAt(14);
    const ComPtr<ITable> pointBarriers = Class(u"Barriers");
    ComPtr<IRow> point;
    ASSERT_EQ(pointBarriers->CreateRow(point.GetAddressOf()), S_OK);
    const auto put = [&](const char16_t* name, const HxCore::Variant& value) {
        LONG index = -1;
        ASSERT_EQ(pointBarriers->FindField(HxCore::BString(name), &index), S_OK);
        ASSERT_EQ(point->put_Value(index, value), S_OK);
    };
    put(u"SourceID", HxCore::Variant(int32_t{pointEdge.sourceId}));
    put(u"SourceOID", HxCore::Variant(int32_t{pointEdge.featureOid}));
    put(u"PosAlong", HxCore::Variant((pointEdge.fromPosition + pointEdge.toPosition) / 2));
    put(u"SideOfEdge", HxCore::Variant(int32_t{1}));
    put(u"BarrierType", HxCore::Variant(int32_t{0}));
    ASSERT_EQ(point->Store(), S_OK);
    barrierCaps_[14] = {0.5, 0.5};
    // A line over the whole of edge 20, both ways.
    ComPtr<ILocationRanges> line;
    ASSERT_EQ(host::testing::CreateObject(CLSID_LocationRanges, &line), S_OK);
    ASSERT_EQ(line->AddEdgeRange(20, host::EdgeDirection::kAlong, 0.0, 1.0), S_OK);
    ASSERT_EQ(line->AddEdgeRange(20, host::EdgeDirection::kAgainst, 0.0, 1.0), S_OK);
    ASSERT_NO_FATAL_FAILURE(AddRangeBarrier(u"PolylineBarriers", line.Get()));
    // A polygon around junction 22.
    ComPtr<ILocationRanges> polygon;
    ASSERT_EQ(host::testing::CreateObject(CLSID_LocationRanges, &polygon), S_OK);
    ASSERT_EQ(polygon->AddJunction(22), S_OK);
    ASSERT_NO_FATAL_FAILURE(AddRangeBarrier(u"PolygonBarriers", polygon.Get()));
    oracleOptions_.junctionBarriers = {22};
    oracleOptions_.edgeBarriers = {{14, host::Direction::Along},
                                   {14, host::Direction::Against},
                                   {20, host::Direction::Along},
                                   {20, host::Direction::Against}};
    for (const bool away : {true, false}) {
        SCOPED_TRACE(away ? "away" : "toward");
        ASSERT_NO_FATAL_FAILURE(BeginWriter(away));
        const solver::SearchLocation facility = AtJunction(15);
        constexpr double kCutoff = 1.0;
        ASSERT_EQ(Traverse(facility, kCutoff), S_OK);
        host::oracle::NodeGraph graph(model, Oracle());
        const std::vector<double> g = JunctionCosts(graph, 15, 0.0);
        const std::vector<EdgeRow> rows = EdgeRows();
        EXPECT_GT(ExpectReachOfJunction(rows, g, kCutoff, facility.Index), 10);
        const auto onEdge = [&](LONG eid) {
            return std::count_if(rows.begin(), rows.end(), [&](const EdgeRow& r) {
                return r.eid == eid && r.facility == facility.Index;
            });
        };
        EXPECT_GT(onEdge(14), 0);
        EXPECT_EQ(onEdge(20), 0);
    }
}

// The track-cancel object is asked before the first pop and before every 1024th: a stop at either poll
// gives E_ABORT.
TEST_F(LineTraversalTest, CancellationStopsAtThePolls) {
    ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 25, .cols = 25, .spacing = 100.0, .seed = 3}, PlainGrid(0.0)));
    ASSERT_NO_FATAL_FAILURE(BeginWriter(true));
    ComPtr<ITrackCancel> cancel;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
    for (const LONG polls : {0, 1}) {
        SCOPED_TRACE(polls);
        ASSERT_EQ(cancel->Reset(), S_OK);
        host::CancelTracker::StopAfter(polls);
        EXPECT_EQ(Traverse(AtJunction(300), 1000.0, nullptr, cancel.Get()), E_ABORT);
        host::CancelTracker::StopAfter(-1);
    }
    ASSERT_EQ(cancel->Reset(), S_OK);
    EXPECT_EQ(Traverse(AtJunction(300), 1000.0, nullptr, cancel.Get()), S_OK);
}

// Every allocation of a traversal failing in turn: the facility ends with a failure, never a crash, a leak
// or a success that lost rows.
TEST_F(LineTraversalTest, AllocationFailuresEndTheFacilityCleanly) {
    ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 3, .cols = 3, .spacing = 100.0, .seed = 2}, PlainGrid(0.0)));
    ASSERT_NO_FATAL_FAILURE(BeginWriter(true));
    const solver::SearchLocation facility = OnEdge(4, 0.4, true, true);
    HRESULT hr = S_OK;
    std::unique_ptr<ServiceAreaLineTraversal> traversal;
    const uint64_t reached = testsupport::SweepAllocations(
        [&] { traversal = std::make_unique<ServiceAreaLineTraversal>(); },
        [&] { hr = Traverse(facility, 0.7, nullptr, nullptr, nullptr, 0.0, traversal.get()); },
        [&](bool triggered) {
            if (triggered) {
                EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
            } else {
                EXPECT_EQ(hr, S_OK);
            }
        });
    EXPECT_GT(reached, 10u);
}

// The writer on its own: the FacilityID field it makes, the class each element type's stamp goes to, and
// its refusals of rows it cannot continue.
using TQServiceAreaOutputTest = LineTraversalTest;

TEST_F(TQServiceAreaOutputTest, FacilityIdFieldsAndStamps) {
    EXPECT_EQ(TQServiceAreaOutput::CreateFacilityIdFields(nullptr), E_POINTER);
    ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 3, .cols = 3, .spacing = 100.0, .seed = 2}, PlainGrid(0.0)));
    ComPtr<IFields> fields;
    ASSERT_EQ(TQServiceAreaOutput::CreateFacilityIdFields(fields.GetAddressOf()), S_OK);
    LONG count = 0;
    ASSERT_EQ(fields->get_FieldCount(&count), S_OK);
    ASSERT_EQ(count, 1);
    ComPtr<IField> field;
    ASSERT_EQ(fields->get_Field(0, field.GetAddressOf()), S_OK);
    HxCore::BString name;
    LONG type = -1;
    ASSERT_EQ(field->get_Name(&name), S_OK);
    ASSERT_EQ(field->get_Type(&type), S_OK);
    EXPECT_EQ(name.View(), u"FacilityID");
    EXPECT_EQ(type, host::FieldType::kInteger);

    ASSERT_NO_FATAL_FAILURE(BeginWriter(true));
    const solver::SearchLocation facility = AtJunction(5);
    ASSERT_EQ(writer_->BeginFacility(facility), S_OK);

    // Element type 1 stamps the junction class, 2 the edge class, any other value the turn class.
    struct Case {
        LONG elementType;
        IFeatureClass* featureClass;
    };

    const Case kCases[] = {{1, writer_->JunctionClass()},
                           {2, writer_->EdgeClass()},
                           {3, writer_->TurnClass()},
                           {7, writer_->TurnClass()}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.elementType);
        const auto table = QueryAs<ITable>(c.featureClass);
        LONG index = -1;
        ASSERT_EQ(table->FindField(HxCore::BString(u"FacilityID"), &index), S_OK);
        ASSERT_GE(index, 0);
        ComPtr<IRowBuffer> buffer;
        ASSERT_EQ(table->CreateRowBuffer(buffer.GetAddressOf()), S_OK);
        ASSERT_EQ(writer_->StampTraversalRow(c.elementType, buffer.Get()), S_OK);
        HxCore::Variant value;
        ASSERT_EQ(buffer->get_Value(index, &value), S_OK);
        ASSERT_EQ(value.vt, VT_I4);
        EXPECT_EQ(value.lVal, facility.Index);
    }
    // A row can only continue a row handed out for this facility.
    ServiceAreaLineLabel label;
    label.edgeId = 1;
    label.endJunctionId = grid_->Model()->EdgeAt(1).toJunction;
    int32_t row = -1;
    EXPECT_EQ(writer_->AppendEdgeRow(label, 0, &row), E_INVALIDARG);
    EXPECT_EQ(writer_->AppendEdgeRow(label, -1, nullptr), E_POINTER);
    ASSERT_EQ(writer_->AppendEdgeRow(label, -1, &row), S_OK);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(writer_->RowCount(), 1u);
    writer_->ClearFacilityRows();
    EXPECT_EQ(writer_->RowCount(), 0u);
    EXPECT_EQ(writer_->AppendEdgeRow(label, 0, &row), E_INVALIDARG);
}

// A row whose values cannot be remembered fails with "Out of memory." and leaves the remembered rows as
// they were: the later rows would otherwise read their values from another row's place.
TEST_F(TQServiceAreaOutputTest, RowsThatCannotBeRememberedFail) {
    ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 3, .cols = 3, .spacing = 100.0, .seed = 2}, PlainGrid(0.0)));
    const solver::SearchLocation facility = AtJunction(1);
    ServiceAreaLineLabel label;
    label.edgeId = 1;
    label.endJunctionId = grid_->Model()->EdgeAt(1).toJunction;
    int32_t row = -1;
    // A new writer with a full first page of rows, so that the next row needs new pages.
    const auto setup = [&] {
        ASSERT_NO_FATAL_FAILURE(BeginWriter(true));
        ASSERT_EQ(writer_->BeginFacility(facility), S_OK);
        for (int i = 0; i < 1024; ++i) {
            ASSERT_EQ(writer_->AppendEdgeRow(label, -1, &row), S_OK);
        }
    };
    int32_t outOfMemory = 0;
    HRESULT hr = S_OK;
    testsupport::SweepAllocations(
        setup, [&] { hr = writer_->AppendEdgeRow(label, -1, &row); },
        [&](bool triggered) {
            if (!triggered) {
                EXPECT_EQ(hr, S_OK);
                return;
            }
            EXPECT_TRUE(FAILED(hr));
            EXPECT_EQ(writer_->RowCount(), 1024u);
            const auto error = platform::testing::TakeThreadError();
            if (hr == E_OUTOFMEMORY && error.description == u"Out of memory.") {
                ++outOfMemory;
            }
        });
    EXPECT_GT(outOfMemory, 0);
}

}  // namespace
}  // namespace meridane::testing
