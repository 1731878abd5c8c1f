#pragma once

// The line traversal suites' fixture: a solver's context on a network of the host, facilities as rows of its
// Facilities class with their location records, the solver's forward star and a service-area writer begun on
// the context, one traversal per facility, the traversal rows read back, and the node-graph oracle's reach
// of each edge from its two ends.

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

#include "servicearea/ServiceAreaLineTraversal.h"
#include "servicearea/TQServiceAreaOutput.h"
#include "solver/TQSolverConfiguration.h"
#include "tests/servicearea/ServiceAreaSolverFixture.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/Grids.h"
#include "tests/support/MultiSourceDijkstra.h"
#include "tests/support/SolveContext.h"
#include "tests/support/TimeDependentDijkstra.h"

namespace meridane::testing {

inline constexpr double kUnreachable = host::oracle::kUnreachable;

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
        if (!accumulate_.empty()) {
            ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())
                          ->put_AccumulateAttributeNames(Strings(accumulate_).Get()),
                      S_OK);
        }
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
        traversal->SetHasTimeZones(hasTimeZones_);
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
    // The attributes the solve accumulates, set before the context is made.
    std::vector<std::u16string> accumulate_;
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
    // The network has a time-zone attribute: start times are UTC.
    bool hasTimeZones_ = false;

private:
    platform::com::testing::ScopedClassRegistration configuration_;
};

// 1 -a-> 2 -b-> 3 -c-> 4, and 1 -e-> 5 -d-> 2 around, every edge one minute both ways; the turn a, b, c
// is forbidden. Edge b is reached twice, through a (whose turn it begins) and through d, and only the
// label through d may go on to c: the two are kept apart by their turn-from edges.
inline host::NetworkResult ThreeEdgeTurnNetwork() {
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

// A grid with the generator's drawn costs and that share of one-way edges.
inline host::GridOptions PlainGrid(double oneWays) {
    host::GridOptions options;
    options.oneWayFraction = oneWays;
    return options;
}

}  // namespace meridane::testing
