// The service-area network search on networks of the host, with the solver's forward star: the records of
// each edge, united per facility, cover exactly the points the multi-source oracle reaches, with the cost
// of every record end equal to the cheapest way to that point (an edge reached from both ends is cut where
// the two linear costs cross; searched together, each point goes to its nearest facility).

#include "servicearea/ServiceAreaHierarchicalSearch.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "host/messages/CancelTracker.h"
#include "host/model/NetworkBuilder.h"

#include "tests/servicearea/LineTraversalFixture.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/PartialBarrierOracle.h"
#include "tests/support/ThreadError.h"
#include "tests/support/ThreeLevelNetwork.h"
#include "tests/support/TimeDependentDijkstra.h"

namespace meridane::testing {
namespace {

// Where a facility or a junction starts cost along a directed edge: from fraction `from` (in the edge's
// direction) at cost `cost`.
struct Arm {
    LONG facility = 0;
    bool along = true;
    double from = 0.0;
    double cost = 0.0;
    // Cost per fraction of the edge; 0: the edge's plain cost.
    double rate = 0.0;
};

struct SearchOptions {
    double cutoff = 1.0;
    std::vector<double> breaks = {};
    int32_t lengthAttribute = -1;
    double startTime = 0.0;
    // The hierarchy: its attribute (-1 none), the network kind, the top value and the climbing settings.
    int32_t hierarchy = -1;
    uint32_t networkKind = 2;
    int32_t top = 0;
    int32_t transitions = 16;
    int32_t scanned = 2000;
    std::vector<uint32_t> excludedSources = {};
};

class ServiceAreaSearchTest : public LineTraversalTest {
protected:
    void SetUpSearch(const host::GridSpec& layout, double oneWays, bool rushHour = false) {
        host::GridOptions options = PlainGrid(oneWays);
        options.rushHour = rushHour;
        ASSERT_NO_FATAL_FAILURE(SetUpGrid(layout, options));
        ASSERT_NO_FATAL_FAILURE(MakeForwardStar(true));
    }

    void MakeForwardStar(bool fromFacilities) {
        ASSERT_EQ(QueryAs<ITQSolverForwardStar>(solver_.Get())
                      ->CreateForwardStar(context_.Get(), fromFacilities ? VARIANT_TRUE : VARIANT_FALSE,
                                          forwardStar_.ReleaseAndGetAddressOf()),
                  S_OK);
    }

    HRESULT Search(const std::vector<solver::SearchLocation>& facilities,
                   const SearchOptions& options,
                   ITrackCancel* cancel = nullptr,
                   ServiceAreaHierarchicalSearch* made = nullptr) {
        HeapArray<solver::SearchLocation> set;
        for (solver::SearchLocation f : facilities) {
            f.Cutoff = options.cutoff;
            EXPECT_TRUE(set.append(f));
        }
        std::unique_ptr<ServiceAreaHierarchicalSearch> own;
        if (!made) {
            own = std::make_unique<ServiceAreaHierarchicalSearch>();
        }
        ServiceAreaHierarchicalSearch* search = made ? made : own.get();
        search->startTime = options.startTime;
        search->hasTimeZones = hasTimeZones_;
        return search->Search(set, impedanceId_, options.lengthAttribute, options.hierarchy, nullptr,
                              options.networkKind, options.cutoff, options.breaks, options.excludedSources,
                              forwardStar_.Get(), 0, options.top, options.transitions, options.scanned,
                              cancel, nullptr, 0, &records_);
    }

    // The records of an edge in digitised fractions: low, high, cost at low, cost at high, facility.
    struct Span {
        double low;
        double high;
        double lowCost;
        double highCost;
        LONG facility;
        bool along;
    };

    std::vector<Span> Spans(int32_t eid) const {
        const host::Edge& edge = grid_->Model()->EdgeAt(eid);
        std::vector<Span> spans;
        for (uint32_t i = 0; i < records_.count(); ++i) {
            const ServiceAreaSearchRecord& r = records_[i];
            if (r.SourceOID != edge.featureOid || r.SourceID != edge.sourceId) {
                continue;
            }
            const auto fraction = [&](double position) {
                return (position - edge.fromPosition) / (edge.toPosition - edge.fromPosition);
            };
            const double a = fraction(r.FromPosition);
            const double b = fraction(r.ToPosition);
            const auto oid = static_cast<LONG>(r.FacilityObjectID);
            spans.push_back(a <= b ? Span{a, b, r.FromCost, r.ToCost, oid, true}
                                   : Span{b, a, r.ToCost, r.FromCost, oid, false});
        }
        return spans;
    }

    // The arms of every edge: each junction the oracle reaches within the cutoff starts every edge it may
    // leave by, and a facility on an edge starts its edge at its position on each side it allows.
    std::vector<std::vector<Arm>> Arms(const std::vector<solver::SearchLocation>& facilities,
                                       double cutoff,
                                       host::oracle::NodeGraph& graph) const {
        const host::NetworkModel& model = *grid_->Model();
        std::vector<host::oracle::Seed> seeds;
        std::vector<LONG> owner;
        std::vector<std::vector<Arm>> arms(static_cast<size_t>(model.EdgeCount()) + 1);
        for (const solver::SearchLocation& f : facilities) {
            if (f.StartCost > cutoff) {
                continue;
            }
            if (f.ElementType == solver::SearchLocation::kJunction) {
                seeds.push_back({static_cast<int32_t>(f.ElementEID), f.StartCost});
                owner.push_back(f.Index);
                continue;
            }
            const auto eid = static_cast<int32_t>(f.ElementEID);
            for (const bool along : {true, false}) {
                if (!(along ? f.SideAlong : f.SideAgainst) ||
                    !graph.Weight({eid, along ? host::Direction::Along : host::Direction::Against})) {
                    continue;
                }
                const double q = along ? f.Position : 1.0 - f.Position;
                arms[static_cast<size_t>(eid)].push_back({f.Index, along, q, f.StartCost});
                if (auto seed = host::oracle::SeedOnEdge(
                        graph, model, impedance_,
                        {eid, along ? host::Direction::Along : host::Direction::Against}, q, f.StartCost)) {
                    seeds.push_back(*seed);
                    owner.push_back(f.Index);
                }
            }
        }
        const host::oracle::MultiSourceResult reach = host::oracle::SolveMultiSource(graph, seeds);
        for (int32_t eid = 1; eid <= model.EdgeCount(); ++eid) {
            const host::Edge& edge = model.EdgeAt(eid);
            for (const bool along : {true, false}) {
                const int32_t start = along ? edge.fromJunction : edge.toJunction;
                const double d = reach.cost[static_cast<size_t>(start - 1)];
                if (d > cutoff ||
                    !graph.Weight({eid, along ? host::Direction::Along : host::Direction::Against})) {
                    continue;
                }
                arms[static_cast<size_t>(eid)].push_back(
                    {owner[static_cast<size_t>(reach.seed[static_cast<size_t>(start - 1)])], along, 0.0, d});
            }
        }
        return arms;
    }

    // The cheapest cost of the point at digitised fraction x and the facility that gives it; with side -1
    // or 1 as the limit from below or above x, where a facility's own arm begins or ends.
    static std::pair<double, LONG> Cheapest(
        const std::vector<Arm>& arms, double x, double c1, double c2, int side = 0) {
        std::pair<double, LONG> best{kUnreachable, 0};
        for (const Arm& a : arms) {
            const double at = a.along ? x : 1.0 - x;
            const int inward = a.along ? side : -side;
            if (at < a.from - 1e-12 || (inward < 0 && at <= a.from + 1e-12)) {
                continue;
            }
            const double cost = a.cost + (at - a.from) * (a.rate > 0.0 ? a.rate : a.along ? c1 : c2);
            if (cost < best.first) {
                best = {cost, a.facility};
            }
        }
        return best;
    }

    // The records of every edge against the arms; per facility when `facility` is not 0.
    void ExpectRecordsMatch(const std::vector<std::vector<Arm>>& arms,
                            host::oracle::NodeGraph& graph,
                            LONG facility,
                            bool checkFacility) const {
        int32_t reached = 0;
        for (int32_t eid = 1; eid <= grid_->Model()->EdgeCount(); ++eid) {
            SCOPED_TRACE("edge " + std::to_string(eid));
            const auto w1 = graph.Weight({eid, host::Direction::Along});
            const auto w2 = graph.Weight({eid, host::Direction::Against});
            const double c1 = w1 ? *w1 : kUnreachable;
            const double c2 = w2 ? *w2 : kUnreachable;
            std::vector<Span> spans = Spans(eid);
            std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.low < b.low; });
            for (size_t i = 0; i < spans.size(); ++i) {
                const Span& s = spans[i];
                if (facility != 0) {
                    EXPECT_EQ(s.facility, facility);
                }
                EXPECT_LT(s.low, s.high);
                EXPECT_NEAR(s.lowCost, Cheapest(arms[eid], s.low, c1, c2, 1).first, 1e-9) << "at " << s.low;
                EXPECT_NEAR(s.highCost, Cheapest(arms[eid], s.high, c1, c2, -1).first, 1e-9)
                    << "at " << s.high;
                if (i > 0) {
                    EXPECT_GE(s.low, spans[i - 1].high - 1e-6) << "overlapping records";
                }
                if (checkFacility) {
                    const auto mid = Cheapest(arms[eid], 0.5 * (s.low + s.high), c1, c2);
                    EXPECT_EQ(s.facility, mid.second) << "at " << 0.5 * (s.low + s.high);
                }
            }
            // Every point the arms reach is covered, and no other.
            double covered = 0.0;
            for (const Span& s : spans) {
                covered += s.high - s.low;
            }
            double expected = 0.0;
            constexpr int kSamples = 4096;
            for (int k = 0; k < kSamples; ++k) {
                expected +=
                    std::isfinite(Cheapest(arms[eid], (k + 0.5) / kSamples, c1, c2).first) ? 1.0 : 0.0;
            }
            EXPECT_NEAR(covered, expected / kSamples, 1.0 / kSamples);
            reached += spans.empty() ? 0 : 1;
        }
        EXPECT_GT(reached, 4);
    }

    // The arms of a search by levels from junction facilities: a facility's junction starts every edge the
    // first graph travels, any other junction the edges of the second graph, at the cost the second graph
    // gives it from the facilities' junctions and the far ends of their first edges. Edges `recorded`
    // refuses get no arms.
    std::vector<std::vector<Arm>> LevelArms(const std::vector<solver::SearchLocation>& facilities,
                                            double cutoff,
                                            const host::oracle::NodeGraph& first,
                                            host::oracle::NodeGraph& rest,
                                            const std::function<bool(int32_t)>& recorded) const {
        const host::NetworkModel& model = *grid_->Model();
        std::vector<host::oracle::Seed> seeds;
        std::vector<LONG> owner;
        std::map<int32_t, const solver::SearchLocation*> atJunction;
        for (const solver::SearchLocation& f : facilities) {
            const auto j = static_cast<int32_t>(f.ElementEID);
            atJunction[j] = &f;
            seeds.push_back({j, f.StartCost});
            owner.push_back(f.Index);
            for (int32_t eid = 1; eid <= model.EdgeCount(); ++eid) {
                for (const host::Direction d : {host::Direction::Along, host::Direction::Against}) {
                    const auto w = first.Weight({eid, d});
                    if (w && model.StartJunction({eid, d}) == j) {
                        seeds.push_back({model.EndJunction({eid, d}), f.StartCost + *w});
                        owner.push_back(f.Index);
                    }
                }
            }
        }
        const host::oracle::MultiSourceResult reach = host::oracle::SolveMultiSource(rest, seeds);
        std::vector<std::vector<Arm>> arms(static_cast<size_t>(model.EdgeCount()) + 1);
        for (int32_t eid = 1; eid <= model.EdgeCount(); ++eid) {
            if (!recorded(eid)) {
                continue;
            }
            for (const host::Direction d : {host::Direction::Along, host::Direction::Against}) {
                const int32_t start = model.StartJunction({eid, d});
                const auto facility = atJunction.find(start);
                const bool own = facility != atJunction.end();
                const double cost =
                    own ? facility->second->StartCost : reach.cost[static_cast<size_t>(start - 1)];
                if (cost > cutoff || !(own ? first : rest).Weight({eid, d})) {
                    continue;
                }
                const LONG by = own ? facility->second->Index
                                    : owner[static_cast<size_t>(reach.seed[static_cast<size_t>(start - 1)])];
                arms[static_cast<size_t>(eid)].push_back({by, d == host::Direction::Along, 0.0, cost});
            }
        }
        return arms;
    }

    // The arms of a junction facility left at a UTC time: every edge entered at the time-dependent
    // oracle's cost of its start junction, at the rate of the edge at that moment.
    std::vector<std::vector<Arm>> TimedArms(const host::oracle::TimeDependentDijkstra& oracle,
                                            const solver::SearchLocation& facility,
                                            double start,
                                            double cutoff) const {
        const host::NetworkModel& model = *grid_->Model();
        const std::vector<double> d = oracle.CostsFrom(static_cast<int32_t>(facility.ElementEID), start);
        std::vector<std::vector<Arm>> arms(static_cast<size_t>(model.EdgeCount()) + 1);
        for (int32_t eid = 1; eid <= model.EdgeCount(); ++eid) {
            const host::Edge& edge = model.EdgeAt(eid);
            for (const bool along : {true, false}) {
                const double du = d[static_cast<size_t>((along ? edge.fromJunction : edge.toJunction) - 1)];
                const double rate =
                    du <= cutoff
                        ? oracle.EdgeCostAt({eid, along ? host::Direction::Along : host::Direction::Against},
                                            start + du * oracle.DaysPerUnit())
                        : -1.0;
                if (rate > 0.0) {
                    arms[static_cast<size_t>(eid)].push_back({facility.Index, along, 0.0, du, rate});
                }
            }
        }
        return arms;
    }

    // Puts the network's hierarchy attribute on the forward star; its id.
    LONG UseHierarchy() {
        ComPtr<INetworkAttribute> levels;
        EXPECT_EQ(grid_->Dataset()->get_AttributeByName(HxCore::BString(u"RoadClass"), levels.GetAddressOf()),
                  S_OK);
        LONG id = -1;
        if (levels) {
            EXPECT_EQ(forwardStar_->putref_HierarchyAttribute(levels.Get()), S_OK);
            EXPECT_EQ(levels->get_ID(&id), S_OK);
        }
        return id;
    }

    // The edge of a record: of its source feature, the one whose position range holds the record.
    int32_t EdgeOf(const ServiceAreaSearchRecord& r) const {
        const host::NetworkModel& model = *grid_->Model();
        const double middle = 0.5 * (r.FromPosition + r.ToPosition);
        for (int32_t e = 1; e <= model.EdgeCount(); ++e) {
            const host::Edge& edge = model.EdgeAt(e);
            if (edge.featureOid == r.SourceOID && edge.sourceId == r.SourceID &&
                middle >= std::min(edge.fromPosition, edge.toPosition) &&
                middle <= std::max(edge.fromPosition, edge.toPosition)) {
                return e;
            }
        }
        return 0;
    }

    PagedTable<ServiceAreaSearchRecord> records_;
};

// With turn costs and restricted turns every junction within the cutoff is reached, at the line-graph
// oracle's cost, by the record that arrives there cheapest, and no record arrives for less: a junction
// whose turns cost something is expanded again from each later entry. On a grid with random turns, on the
// hand network with its one-way edge, forbidden and costly turns, and where a forbidden turn of three
// edges separates two labels of one edge.
TEST_F(ServiceAreaSearchTest, TurnsGiveTheLineGraphCosts) {
    struct Case {
        const char* name;
        int network;
        std::vector<int32_t> starts;
        double cutoff;
        int32_t compared;
    };

    const Case kCases[] = {
        {"grid", 0, {8, 21}, 1.6, 15},
        {"hand network", 1, {1, 5, 2}, 6.0, 12},
        {"a forbidden turn of three edges", 2, {1}, 10.0, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        oracleOptions_ = {};
        if (c.network == 0) {
            host::GridOptions options = PlainGrid(0.1);
            options.turnRestrictionFraction = 0.15;
            options.turnCostFraction = 0.5;
            options.turnCostMax = 0.3;
            ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 5}, options));
            oracleOptions_.restrictions = host::testing::kGridRestrictions;
        } else {
            ASSERT_NO_FATAL_FAILURE(
                SetUpNetwork(c.network == 1 ? host::testing::BuildHandNetwork() : ThreeEdgeTurnNetwork()));
        }
        ASSERT_NO_FATAL_FAILURE(MakeForwardStar(true));
        const host::NetworkModel& model = *grid_->Model();
        host::oracle::LineGraph lines(model, Oracle());
        const int32_t minutes = model.FindAttribute("Minutes");
        int32_t compared = 0;
        for (const int32_t start : c.starts) {
            SCOPED_TRACE(start);
            const solver::SearchLocation facility = AtJunction(start);
            ASSERT_EQ(Search({facility}, {.cutoff = c.cutoff}), S_OK);
            const std::vector<double> d = lines.DistancesFrom(start);
            std::vector<double> best(d.size(), kUnreachable);
            for (uint32_t i = 0; i < records_.count(); ++i) {
                const ServiceAreaSearchRecord& r = records_[i];
                const int32_t eid = EdgeOf(r);
                const host::Edge& edge = model.EdgeAt(eid);
                // A record that ends on a junction arrives there.
                int32_t end = 0;
                if (r.ToPosition == edge.toPosition) {
                    end = edge.toJunction;
                } else if (r.ToPosition == edge.fromPosition) {
                    end = edge.fromJunction;
                } else {
                    continue;
                }
                const double arrival =
                    r.ToCost + model.Value(minutes, host::ElementType::Junction, end, host::Direction::None);
                double& b = best[static_cast<size_t>(end - 1)];
                b = std::min(b, arrival);
                EXPECT_GE(arrival, d[static_cast<size_t>(end - 1)] - 1e-9) << "edge " << eid;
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
    }
    oracleOptions_ = {};
}

// The level rule on a grid of three levels, against Dijkstra over the levels the rule leaves: a facility's
// own junction may leave by any edge its network kind enters; after that, once the facility has climbed
// enough, its expansions keep below the top level (3). Network kind 3 never enters level 1, and records the
// stretches of level-2 edges only once the level has come down to 2. Far-off climbing settings never lower
// the level, so kinds 1 and 2 then give the exact costs; 0 and 0 lower it at the first label. Every record
// carries its edge's level.
TEST_F(ServiceAreaSearchTest, LevelsFollowTheLevelRuleOracle) {
    ASSERT_NO_FATAL_FAILURE(
        SetUpGrid({.rows = 19, .cols = 19, .spacing = 100.0, .seed = 7}, host::testing::ThreeLevelOptions()));
    ASSERT_NO_FATAL_FAILURE(MakeForwardStar(true));
    const host::NetworkModel& model = *grid_->Model();
    const LONG hierarchy = UseHierarchy();
    const int32_t roadClass = model.HierarchyAttribute();
    const auto level = [&](int32_t eid) {
        return static_cast<int32_t>(
            model.Value(roadClass, host::ElementType::Edge, eid, host::Direction::Along));
    };
    const std::vector<solver::SearchLocation> facilities = {AtJunction(62), AtJunction(125)};
    constexpr double kCutoff = 2.5;

    struct Case {
        const char* name;
        uint32_t kind;
        int32_t climb;
        // Levels the facilities' own junctions leave by, then the others, and the lowest level recorded.
        int32_t firstMin;
        int32_t restMin;
        int32_t restMax;
        int32_t recordedMin;
    };

    constexpr int32_t kFar = 1 << 30;
    const Case kCases[] = {
        {"kind 2 never climbing", 2, kFar, 1, 1, 3, 1}, {"kind 1 never climbing", 1, kFar, 1, 1, 3, 1},
        {"kind 2 climbing at once", 2, 0, 1, 1, 2, 1},  {"kind 3 never climbing", 3, kFar, 2, 2, 3, 3},
        {"kind 3 climbing at once", 3, 0, 2, 2, 2, 2},
    };
    host::oracle::NodeGraph exact(model, Oracle());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        host::oracle::OracleOptions firstOptions = Oracle();
        firstOptions.minHierarchyLevel = c.firstMin;
        host::oracle::OracleOptions restOptions = Oracle();
        restOptions.minHierarchyLevel = c.restMin;
        restOptions.maxHierarchyLevel = c.restMax;
        host::oracle::NodeGraph first(model, firstOptions);
        host::oracle::NodeGraph rest(model, restOptions);
        for (const bool together : {false, true}) {
            SCOPED_TRACE(together ? "together" : "one by one");
            for (size_t k = 0; k < (together ? 1 : facilities.size()); ++k) {
                const std::vector<solver::SearchLocation> searched =
                    together ? facilities : std::vector<solver::SearchLocation>{facilities[k]};
                ASSERT_EQ(Search(searched, {.cutoff = kCutoff,
                                            .hierarchy = hierarchy,
                                            .networkKind = c.kind,
                                            .top = 3,
                                            .transitions = c.climb,
                                            .scanned = c.climb}),
                          S_OK);
                for (uint32_t i = 0; i < records_.count(); ++i) {
                    EXPECT_EQ(records_[i].HierarchyValue, level(EdgeOf(records_[i])));
                }
                const auto arms = LevelArms(searched, kCutoff, first, rest,
                                            [&](int32_t eid) { return level(eid) >= c.recordedMin; });
                ExpectRecordsMatch(arms, exact, together ? 0 : searched[0].Index, together);
            }
        }
    }
}

// A chained network: 1 -a-> 2 -b-> 1, junction 2 joining only a and b, and c leaving 1; a is level 1,
// b and c level 3, every edge one minute. The chain that continues a is b, so with network kind 1 the
// expansion of 1 does not start b itself: b is reached over a, from 2, and a reports the level of its chain's
// end. With network kind 2 b is left from 1 at once.
host::NetworkResult ChainNetwork() {
    host::NetworkBuilder b("Chain");
    b.SetKind(host::kKindChains);
    b.AddSource("Streets", host::SourceType::EdgeFeatures);
    b.AddSource("SystemJunctions", host::SourceType::SystemJunctions);
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    const int32_t levels = b.AddHierarchy("RoadClass", 3, {1, 2});
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {100.0, 0.0}, {-100.0, 0.0}}) {
        b.AddJunction(x, y);
    }
    b.AddEdge(1, 2, {{minutes, 1.0, 1.0}, {levels, 1.0, 1.0}});
    b.AddEdge(2, 1, {{minutes, 1.0, 1.0}, {levels, 3.0, 3.0}});
    b.AddEdge(1, 3, {{minutes, 1.0, 1.0}, {levels, 3.0, 3.0}});
    return b.Build();
}

TEST_F(ServiceAreaSearchTest, ChainedNetworksFollowTheChainsOfUpperLevels) {
    ASSERT_NO_FATAL_FAILURE(SetUpNetwork(ChainNetwork()));
    ASSERT_NO_FATAL_FAILURE(MakeForwardStar(true));
    const LONG hierarchy = UseHierarchy();
    const solver::SearchLocation facility = AtJunction(1);

    struct Expected {
        // Per edge a, b, c: the record's level and its costs at junction 1's end and at the other.
        int32_t level[3];
        double atOne[3];
        double atOther[3];
    };

    const std::pair<uint32_t, Expected> kCases[] = {
        {1, {{3, 3, 3}, {0.0, 2.0, 0.0}, {1.0, 1.0, 1.0}}},
        {2, {{1, 3, 3}, {0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}}},
    };
    for (const auto& [kind, expected] : kCases) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(Search({facility}, {.cutoff = 10.0, .hierarchy = hierarchy, .networkKind = kind, .top = 3}),
                  S_OK);
        ASSERT_EQ(records_.count(), 3u);
        for (uint32_t i = 0; i < records_.count(); ++i) {
            const ServiceAreaSearchRecord& r = records_[i];
            const int32_t eid = EdgeOf(r);
            ASSERT_GE(eid, 1);
            SCOPED_TRACE("edge " + std::to_string(eid));
            const auto k = static_cast<size_t>(eid - 1);
            const bool fromOne = grid_->Model()->EdgeAt(eid).fromJunction == 1
                                     ? r.FromPosition < r.ToPosition
                                     : r.FromPosition > r.ToPosition;
            EXPECT_EQ(r.HierarchyValue, expected.level[k]);
            EXPECT_EQ(fromOne ? r.FromCost : r.ToCost, expected.atOne[k]);
            EXPECT_EQ(fromOne ? r.ToCost : r.FromCost, expected.atOther[k]);
        }
    }
}

// Climbing after a few transitions and scanned labels: no record is cheaper than the exact cost of its
// points, and some are dearer, the detours of a search kept off the local roads.
TEST_F(ServiceAreaSearchTest, ClimbingNeverUndercutsTheExactCosts) {
    ASSERT_NO_FATAL_FAILURE(
        SetUpGrid({.rows = 19, .cols = 19, .spacing = 100.0, .seed = 7}, host::testing::ThreeLevelOptions()));
    ASSERT_NO_FATAL_FAILURE(MakeForwardStar(true));
    const LONG hierarchy = UseHierarchy();
    const std::vector<solver::SearchLocation> facilities = {AtJunction(81), AtJunction(177)};
    constexpr double kCutoff = 2.5;
    host::oracle::NodeGraph exact(*grid_->Model(), Oracle());
    const std::vector<std::vector<Arm>> arms = Arms(facilities, kCutoff, exact);
    for (const auto& [transitions, scanned] : {std::pair{1, 20}, std::pair{2, 100}, std::pair{0, 300}}) {
        SCOPED_TRACE(scanned);
        ASSERT_EQ(Search(facilities, {.cutoff = kCutoff,
                                      .hierarchy = hierarchy,
                                      .networkKind = 2,
                                      .top = 3,
                                      .transitions = transitions,
                                      .scanned = scanned}),
                  S_OK);
        int32_t dearer = 0;
        for (uint32_t i = 0; i < records_.count(); ++i) {
            const ServiceAreaSearchRecord& r = records_[i];
            const int32_t eid = EdgeOf(r);
            const host::Edge& edge = grid_->Model()->EdgeAt(eid);
            const auto w1 = exact.Weight({eid, host::Direction::Along});
            const auto w2 = exact.Weight({eid, host::Direction::Against});
            const double c1 = w1 ? *w1 : kUnreachable;
            const double c2 = w2 ? *w2 : kUnreachable;
            const auto fraction = [&](double position) {
                return (position - edge.fromPosition) / (edge.toPosition - edge.fromPosition);
            };
            for (const auto& [position, cost] :
                 {std::pair{r.FromPosition, r.FromCost}, std::pair{r.ToPosition, r.ToCost}}) {
                const double best =
                    Cheapest(arms[static_cast<size_t>(eid)], fraction(position), c1, c2).first;
                EXPECT_GE(cost, best - 1e-9) << "edge " << eid;
                dearer += cost > best + 1e-6 ? 1 : 0;
            }
        }
        EXPECT_GT(dearer, 0);
    }
}

// Junction and edge facilities with added costs on grids with and without one-way edges, searched one by
// one and all together: the records equal the oracle's cheapest costs, and together every stretch belongs
// to its nearest facility.
TEST_F(ServiceAreaSearchTest, RecordsEqualTheMultiSourceOracle) {
    struct Case {
        const char* name;
        double oneWays;
        double cutoff;
    };

    const Case kCases[] = {
        {"two-way grid", 0.0, 0.6},
        {"one-ways", 0.25, 0.8},
        {"cutoff beyond the grid", 0.1, 100.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SetUpSearch({.rows = 7, .cols = 7, .spacing = 100.0, .seed = 11}, c.oneWays));
        std::vector<solver::SearchLocation> facilities = {
            AtJunction(9, 0.0), AtJunction(40, 0.15), OnEdge(30, 0.35, true, true),
            OnEdge(50, 0.6, true, false), OnEdge(12, 0.2, false, true)};
        facilities[2].StartCost = 0.05;
        host::oracle::NodeGraph graph(*grid_->Model(), Oracle());
        for (const solver::SearchLocation& f : facilities) {
            SCOPED_TRACE("facility " + std::to_string(f.Index));
            ASSERT_EQ(Search({f}, {.cutoff = c.cutoff}), S_OK);
            ExpectRecordsMatch(Arms({f}, c.cutoff, graph), graph, f.Index, false);
        }
        SCOPED_TRACE("together");
        ASSERT_EQ(Search(facilities, {.cutoff = c.cutoff}), S_OK);
        ExpectRecordsMatch(Arms(facilities, c.cutoff, graph), graph, 0, true);
    }
}

// Every record lies on its edge: positions in the edge's measure, end points on the straight segment
// between its junctions, the length attribute's share of the covered fraction, the edge's source.
TEST_F(ServiceAreaSearchTest, RecordsCarryPositionsPointsLengthAndSource) {
    ASSERT_NO_FATAL_FAILURE(SetUpSearch({.rows = 5, .cols = 5, .spacing = 100.0, .seed = 4}, 0.2));
    const host::NetworkModel& model = *grid_->Model();
    const int32_t meters = model.FindAttribute("Meters");
    ASSERT_GE(meters, 0);
    ComPtr<INetworkAttribute> length;
    ASSERT_EQ(grid_->Dataset()->get_AttributeByName(HxCore::BString(u"Meters"), length.GetAddressOf()), S_OK);
    LONG lengthId = -1;
    ASSERT_EQ(length->get_ID(&lengthId), S_OK);
    ASSERT_EQ(
        Search({AtJunction(7), OnEdge(20, 0.3, true, true)}, {.cutoff = 0.7, .lengthAttribute = lengthId}),
        S_OK);
    ASSERT_GT(records_.count(), 10u);
    for (uint32_t i = 0; i < records_.count(); ++i) {
        const ServiceAreaSearchRecord& r = records_[i];
        int32_t eid = 0;
        for (int32_t e = 1; e <= model.EdgeCount() && eid == 0; ++e) {
            eid = model.EdgeAt(e).featureOid == r.SourceOID && model.EdgeAt(e).sourceId == r.SourceID ? e : 0;
        }
        ASSERT_GT(eid, 0) << "record " << i;
        const host::Edge& edge = model.EdgeAt(eid);
        const auto& from = model.JunctionAt(edge.fromJunction);
        const auto& to = model.JunctionAt(edge.toJunction);
        const auto fraction = [&](double position) {
            return (position - edge.fromPosition) / (edge.toPosition - edge.fromPosition);
        };
        for (const auto& [position, x, y] :
             {std::tuple{r.FromPosition, r.FromX, r.FromY}, std::tuple{r.ToPosition, r.ToX, r.ToY}}) {
            const double f = fraction(position);
            EXPECT_NEAR(x, from.x + f * (to.x - from.x), 1e-6) << "edge " << eid;
            EXPECT_NEAR(y, from.y + f * (to.y - from.y), 1e-6) << "edge " << eid;
        }
        const double meterValue = model.Value(meters, host::ElementType::Edge, eid, host::Direction::Along);
        EXPECT_NEAR(r.Length, std::abs(fraction(r.ToPosition) - fraction(r.FromPosition)) * meterValue, 1e-6);
        EXPECT_LE(r.FromCost, r.ToCost);
        EXPECT_EQ(r.HierarchyValue, 1);
        EXPECT_EQ(r.ExactGeometry, 0u);
    }
}

// Of facilities at one junction or one edge position only the one with the smaller added cost, then the
// smaller ObjectID, seeds; a location that may not be left on either side starts nothing.
TEST_F(ServiceAreaSearchTest, SeedingTiesAndClosedLocations) {
    ASSERT_NO_FATAL_FAILURE(SetUpSearch({.rows = 5, .cols = 5, .spacing = 100.0, .seed = 4}, 0.0));
    const solver::SearchLocation dearer = AtJunction(7, 0.1);
    const solver::SearchLocation cheaper = AtJunction(7, 0.05);
    const solver::SearchLocation firstOnEdge = OnEdge(30, 0.4, true, true);
    const solver::SearchLocation secondOnEdge = OnEdge(30, 0.4, true, true);
    solver::SearchLocation closed = OnEdge(12, 0.5, false, false);
    ASSERT_LT(firstOnEdge.Index, secondOnEdge.Index);
    ASSERT_EQ(Search({dearer, secondOnEdge, cheaper, firstOnEdge}, {.cutoff = 0.4}), S_OK);
    std::set<LONG> owners;
    for (uint32_t i = 0; i < records_.count(); ++i) {
        owners.insert(static_cast<LONG>(records_[i].FacilityObjectID));
    }
    EXPECT_EQ(owners, (std::set<LONG>{cheaper.Index, firstOnEdge.Index}));
    ASSERT_EQ(Search({closed}, {.cutoff = 0.4}), S_OK);
    EXPECT_EQ(records_.count(), 0u);
}

// Refusals, and a single facility whose added cost is above its cutoff: success with an emptied list.
TEST_F(ServiceAreaSearchTest, RefusalsAndAFacilityBeyondItsCutoff) {
    ASSERT_NO_FATAL_FAILURE(SetUpSearch({.rows = 3, .cols = 3, .spacing = 100.0, .seed = 4}, 0.0));
    HeapArray<solver::SearchLocation> set;
    solver::SearchLocation late = AtJunction(5, 2.0);
    late.Cutoff = 1.0;
    ASSERT_TRUE(set.append(late));
    ServiceAreaHierarchicalSearch search;

    struct Case {
        const char* name;
        int32_t impedance;
        bool forwardStar;
        int32_t hierarchy;
        int32_t top;
        HRESULT expected;
        const char16_t* message;
    };

    const Case kCases[] = {
        {"negative impedance id", -1, true, -1, 0, E_INVALIDARG, nullptr},
        {"no forward star", impedanceId_, false, -1, 0, E_INVALIDARG, nullptr},
        {"top hierarchy value 1", impedanceId_, true, 0, 1, E_INVALIDARG, u"Invalid argument."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        solver::SearchLocation near = late;
        near.StartCost = 0.0;
        HeapArray<solver::SearchLocation> one;
        ASSERT_TRUE(one.append(near));
        static_cast<void>(platform::testing::TakeThreadError());
        EXPECT_EQ(search.Search(one, c.impedance, -1, c.hierarchy, nullptr, 3, 1.0, {}, {},
                                c.forwardStar ? forwardStar_.Get() : nullptr, 0, c.top, 16, 2000, nullptr,
                                nullptr, 0, &records_),
                  c.expected);
        if (c.message) {
            EXPECT_EQ(platform::testing::TakeThreadError().description, c.message);
        }
    }
    ASSERT_NE(records_.append(ServiceAreaSearchRecord{}), nullptr);
    EXPECT_EQ(search.Search(set, impedanceId_, -1, -1, nullptr, 3, 1.0, {}, {}, forwardStar_.Get(), 0, 0, 16,
                            2000, nullptr, nullptr, 0, &records_),
              S_OK);
    EXPECT_EQ(records_.count(), 0u);
}

// The track-cancel object is asked at the first iteration and every 1024th: a stop gives E_ABORT.
TEST_F(ServiceAreaSearchTest, CancellationStopsAtThePolls) {
    ASSERT_NO_FATAL_FAILURE(SetUpSearch({.rows = 25, .cols = 25, .spacing = 100.0, .seed = 3}, 0.0));
    ComPtr<ITrackCancel> cancel;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
    const solver::SearchLocation facility = AtJunction(300);
    for (const LONG polls : {0, 1}) {
        SCOPED_TRACE(polls);
        ASSERT_EQ(cancel->Reset(), S_OK);
        host::CancelTracker::StopAfter(polls);
        EXPECT_EQ(Search({facility}, {.cutoff = 1000.0}, cancel.Get()), E_ABORT);
        host::CancelTracker::StopAfter(-1);
    }
    ASSERT_EQ(cancel->Reset(), S_OK);
    EXPECT_EQ(Search({facility}, {.cutoff = 1000.0}, cancel.Get()), S_OK);
}

// Every allocation of a search failing in turn: the run ends with a failure and keeps the records it
// appended, never a crash, a leak or a success that lost stretches.
TEST_F(ServiceAreaSearchTest, AllocationFailuresEndTheRunCleanly) {
    ASSERT_NO_FATAL_FAILURE(SetUpSearch({.rows = 4, .cols = 4, .spacing = 100.0, .seed = 2}, 0.0));
    const std::vector<solver::SearchLocation> facilities = {AtJunction(6), OnEdge(4, 0.4, true, true)};
    ASSERT_EQ(Search(facilities, {.cutoff = 0.8}), S_OK);
    const uint32_t complete = records_.count();
    HRESULT hr = S_OK;
    std::unique_ptr<ServiceAreaHierarchicalSearch> search;
    HeapArray<solver::SearchLocation> set;
    for (solver::SearchLocation f : facilities) {
        f.Cutoff = 0.8;
        ASSERT_TRUE(set.append(f));
    }
    const uint64_t reached = testsupport::SweepAllocations(
        [&] { search = std::make_unique<ServiceAreaHierarchicalSearch>(); },
        [&] {
            hr = search->Search(set, impedanceId_, -1, -1, nullptr, 3, 0.8, {}, {}, forwardStar_.Get(), 0, 0,
                                16, 2000, nullptr, nullptr, 0, &records_);
        },
        [&](bool triggered) {
            if (triggered) {
                EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
                EXPECT_LE(records_.count(), complete);
            } else {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(records_.count(), complete);
            }
        });
    EXPECT_GT(reached, 10u);
}

// The sweep again with the hierarchy, on the chained network (kind 1: the collected labels and the chains'
// first edges) and on a grid of three levels (kind 3, climbing at once): every failure ends the run with
// E_OUTOFMEMORY and its message, keeping what was appended.
TEST_F(ServiceAreaSearchTest, AllocationFailuresWithTheHierarchyEndTheRunCleanly) {
    for (const uint32_t kind : {1u, 3u}) {
        SCOPED_TRACE(kind);
        if (kind == 1) {
            ASSERT_NO_FATAL_FAILURE(SetUpNetwork(ChainNetwork()));
        } else {
            ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 7, .cols = 7, .spacing = 100.0, .seed = 7},
                                              host::testing::ThreeLevelOptions()));
        }
        ASSERT_NO_FATAL_FAILURE(MakeForwardStar(true));
        const LONG hierarchy = UseHierarchy();
        HeapArray<solver::SearchLocation> set;
        solver::SearchLocation facility = AtJunction(kind == 1 ? 1 : 25);
        facility.Cutoff = 10.0;
        ASSERT_TRUE(set.append(facility));
        const auto run = [&](ServiceAreaHierarchicalSearch* search) {
            return search->Search(set, impedanceId_, -1, hierarchy, nullptr, kind, 10.0, {}, {},
                                  forwardStar_.Get(), 0, 3, 0, 0, nullptr, nullptr, 0, &records_);
        };
        ServiceAreaHierarchicalSearch whole;
        ASSERT_EQ(run(&whole), S_OK);
        const uint32_t complete = records_.count();
        ASSERT_GE(complete, 2u);
        HRESULT hr = S_OK;
        std::unique_ptr<ServiceAreaHierarchicalSearch> search;
        const uint64_t reached = testsupport::SweepAllocations(
            [&] { search = std::make_unique<ServiceAreaHierarchicalSearch>(); },
            [&] { hr = run(search.get()); },
            [&](bool triggered) {
                if (triggered) {
                    EXPECT_EQ(hr, E_OUTOFMEMORY);
                    EXPECT_EQ(platform::testing::TakeThreadError().description, u"Out of memory.");
                    EXPECT_LE(records_.count(), complete);
                } else {
                    EXPECT_EQ(hr, S_OK);
                    EXPECT_EQ(records_.count(), complete);
                }
            });
        EXPECT_GT(reached, 5u);
    }
}

// Scaled cost ranges inside edges, searched with the cost-barrier flag: two stretches that meet on an edge
// are cut where their costs, evaluated over the changed edge, are equal, and each record covers one cost
// rate, its end costs those of the barrier oracle.
TEST_F(ServiceAreaSearchTest, CostBarriersCutByBisectionAndSplitAtCostChanges) {
    ASSERT_NO_FATAL_FAILURE(SetUpSearch({.rows = 4, .cols = 4, .spacing = 100.0, .seed = 6}, 0.0));
    const host::NetworkModel& model = *grid_->Model();
    host::oracle::CostChanges changes;
    for (int32_t eid = 3; eid <= model.EdgeCount(); eid += 3) {
        changes.scaled.push_back({{{eid, host::Direction::Along}, 0.25, 0.6}, 4.0});
        changes.scaled.push_back({{{eid, host::Direction::Against}, 0.1, 0.5}, 0.5});
        ASSERT_EQ(forwardStar_->ScaleEdgeValue(eid, 1, 0.25, 0.6, impedanceId_, 4.0), S_OK);
        ASSERT_EQ(forwardStar_->ScaleEdgeValue(eid, 2, 0.1, 0.5, impedanceId_, 0.5), S_OK);
    }
    host::oracle::PartialBarrierGraph oracle(model, Oracle(), changes);
    const solver::SearchLocation facility = AtJunction(6);
    const std::vector<double> d = oracle.DistancesFrom(6);
    HeapArray<solver::SearchLocation> set;
    ASSERT_TRUE(set.append(facility));
    ServiceAreaHierarchicalSearch search;
    ASSERT_EQ(search.Search(set, impedanceId_, -1, -1, nullptr, 3, 100.0, {}, {}, forwardStar_.Get(), 1, 0,
                            16, 2000, nullptr, nullptr, 0, &records_),
              S_OK);
    int32_t cut = 0;
    for (int32_t eid = 1; eid <= model.EdgeCount(); ++eid) {
        SCOPED_TRACE("edge " + std::to_string(eid));
        const host::Edge& edge = model.EdgeAt(eid);
        const double du = d[static_cast<size_t>(edge.fromJunction - 1)];
        const double dv = d[static_cast<size_t>(edge.toJunction - 1)];
        const auto cost = [&](double x) {
            return std::min(du + oracle.PortionCost({eid, host::Direction::Along}, 0.0, x),
                            dv + oracle.PortionCost({eid, host::Direction::Against}, 0.0, 1.0 - x));
        };
        std::vector<Span> spans = Spans(eid);
        std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.low < b.low; });
        double covered = 0.0;
        for (const Span& s : spans) {
            covered += s.high - s.low;
            EXPECT_NEAR(s.lowCost, cost(s.low), 1e-9) << "at " << s.low;
            EXPECT_NEAR(s.highCost, cost(s.high), 1e-9) << "at " << s.high;
            // No record runs over a bound of a changed range of its direction.
            if (eid % 3 == 0) {
                for (const double bound :
                     s.along ? std::vector<double>{0.25, 0.6} : std::vector<double>{0.5, 0.9}) {
                    EXPECT_FALSE(s.low < bound - 1e-9 && s.high > bound + 1e-9) << "over " << bound;
                }
            }
        }
        EXPECT_NEAR(covered, 1.0, 1e-9);
        // Where the two ends meet inside the edge, their costs are equal there.
        for (size_t i = 1; i < spans.size(); ++i) {
            const bool meeting =
                spans[i - 1].highCost > spans[i - 1].lowCost && spans[i].lowCost > spans[i].highCost;
            if (meeting) {
                ++cut;
                EXPECT_NEAR(spans[i - 1].highCost, spans[i].lowCost, 1e-9);
            }
        }
    }
    EXPECT_GT(cut, 5);
}

// Two stretches that reach one edge from its two ends, stopped short of each other by a barrier, join into
// one whole-edge record when their costs lie in one break band; without breaks, or in different bands, each
// keeps its own part.
TEST_F(ServiceAreaSearchTest, StretchesFromBothEndsInOneBandMakeOneWholeEdge) {
    ASSERT_NO_FATAL_FAILURE(SetUpSearch({.rows = 4, .cols = 4, .spacing = 100.0, .seed = 6}, 0.0));
    const host::NetworkModel& model = *grid_->Model();
    std::vector<int32_t> barred;
    for (int32_t eid = 4; eid <= model.EdgeCount(); eid += 4) {
        barred.push_back(eid);
        ASSERT_EQ(forwardStar_->AddEdgeBarrier(eid, 1, 0.5, 0.5), S_OK);
        ASSERT_EQ(forwardStar_->AddEdgeBarrier(eid, 2, 0.5, 0.5), S_OK);
    }
    std::vector<double> fine;
    for (int k = 1; k <= 50000; ++k) {
        fine.push_back(k * 1e-4);
    }
    const solver::SearchLocation facility = AtJunction(6);
    // Without breaks the barred edges reached from both ends keep two halves.
    ASSERT_EQ(Search({facility}, {.cutoff = 5.0}), S_OK);
    std::vector<int32_t> bothEnds;
    for (const int32_t eid : barred) {
        const std::vector<Span> spans = Spans(eid);
        if (spans.size() == 2 && std::abs(spans[0].high - spans[0].low - 0.5) < 1e-9 &&
            std::abs(spans[1].high - spans[1].low - 0.5) < 1e-9) {
            bothEnds.push_back(eid);
        }
    }
    ASSERT_GE(bothEnds.size(), 2u);
    ASSERT_EQ(Search({facility}, {.cutoff = 5.0, .breaks = {5.0}}), S_OK);
    for (const int32_t eid : bothEnds) {
        const std::vector<Span> spans = Spans(eid);
        ASSERT_EQ(spans.size(), 1u) << "edge " << eid;
        EXPECT_EQ(spans[0].low, 0.0);
        EXPECT_EQ(spans[0].high, 1.0);
    }
    ASSERT_EQ(Search({facility}, {.cutoff = 5.0, .breaks = fine}), S_OK);
    for (const int32_t eid : bothEnds) {
        EXPECT_EQ(Spans(eid).size(), 2u) << "edge " << eid;
    }
}

// Costs by time of day. Away from the facility every edge is evaluated when it is entered, start plus the
// cost so far, as the time-dependent oracle does, across the morning ramp. Toward it the start time is the
// arrival: arriving at 07:00, the edges are passed before the rush hour begins (factor 1.4), and only those
// that end at the facility are evaluated at 07:00 itself (1.5).
TEST_F(ServiceAreaSearchTest, TimeOfDayAwayFromAndTowardTheFacility) {
    ASSERT_NO_FATAL_FAILURE(SetUpSearch({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 4}, 0.1, true));
    const host::NetworkModel& model = *grid_->Model();
    const host::oracle::TimeDependentDijkstra oracle(model, Oracle());
    host::oracle::NodeGraph graph(model, Oracle());
    const solver::SearchLocation facility = AtJunction(15);
    constexpr double kCutoff = 1.2;
    for (const double minuteOfDay : {6.0 * 60 + 59.5, 8.0 * 60}) {
        SCOPED_TRACE(minuteOfDay);
        const double start = 45000.0 + minuteOfDay / 1440.0;
        ASSERT_EQ(Search({facility}, {.cutoff = kCutoff, .startTime = start}), S_OK);
        ExpectRecordsMatch(TimedArms(oracle, facility, start, kCutoff), graph, facility.Index, false);
    }
    ASSERT_NO_FATAL_FAILURE(MakeForwardStar(false));
    ASSERT_EQ(Search({facility}, {.cutoff = 100.0}), S_OK);
    std::vector<ServiceAreaSearchRecord> plain;
    for (uint32_t i = 0; i < records_.count(); ++i) {
        plain.push_back(records_[i]);
    }
    ASSERT_EQ(Search({facility}, {.cutoff = 100.0, .startTime = 45000.0 + 7.0 / 24.0}), S_OK);
    ASSERT_EQ(records_.count(), plain.size());
    int32_t beforeRush = 0;
    for (uint32_t i = 0; i < records_.count(); ++i) {
        const ServiceAreaSearchRecord& r = records_[i];
        EXPECT_EQ(r.SourceOID, plain[i].SourceOID);
        if (plain[i].ToCost <= 0.0) {
            continue;
        }
        const double ratio = r.ToCost / plain[i].ToCost;
        EXPECT_GE(ratio, 1.4 - 1e-9);
        EXPECT_LE(ratio, 1.5 + 1e-9);
        beforeRush += ratio < 1.45 ? 1 : 0;
    }
    EXPECT_GT(beforeRush, 10);
}

// With time zones the start time is UTC and each element is read at its own local time: between 12:00 and
// 14:00 UTC the rush hour begins, holds or ends depending on the zone of the grid's column band.
TEST_F(ServiceAreaSearchTest, TimeZonesReadEachElementAtItsLocalTime) {
    host::GridOptions options = PlainGrid(0.1);
    options.rushHour = true;
    options.timeZoneBands = 3;
    ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 4}, options));
    ASSERT_NO_FATAL_FAILURE(MakeForwardStar(true));
    const host::oracle::TimeDependentDijkstra oracle(*grid_->Model(), Oracle());
    host::oracle::NodeGraph graph(*grid_->Model(), Oracle());
    hasTimeZones_ = true;
    const solver::SearchLocation facility = AtJunction(15);
    constexpr double kCutoff = 1.2;
    for (const double minuteOfDay : {12.0 * 60, 13.0 * 60, 14.0 * 60}) {
        SCOPED_TRACE(minuteOfDay);
        const double start = 45000.0 + minuteOfDay / 1440.0;
        ASSERT_EQ(Search({facility}, {.cutoff = kCutoff, .startTime = start}), S_OK);
        ExpectRecordsMatch(TimedArms(oracle, facility, start, kCutoff), graph, facility.Index, false);
    }
    hasTimeZones_ = false;
}

// Streets and ferries: 1 -s- 2 -f- 3 -s- 4 -s- 5, and 4 -f- 6 -s- 7. Leaving an excluded source (the
// ferries) for another starts a new Sequence for the labels of that expansion from there on, which later
// labels carry on; without excluded sources every record of a junction facility keeps the first.
host::NetworkResult FerryNetwork() {
    host::NetworkBuilder b("Ferries");
    const int32_t streets = b.AddSource("Streets", host::SourceType::EdgeFeatures);
    const int32_t ferries = b.AddSource("Ferries", host::SourceType::EdgeFeatures);
    b.AddSource("SystemJunctions", host::SourceType::SystemJunctions);
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    for (const auto& [x, y] : {std::pair{0.0, 0.0},
                               {100.0, 0.0},
                               {200.0, 0.0},
                               {300.0, 0.0},
                               {400.0, 0.0},
                               {300.0, 100.0},
                               {300.0, 200.0}}) {
        b.AddJunction(x, y);
    }
    const auto edge = [&](int32_t from, int32_t to, int32_t source) {
        host::EdgeSpec request;
        request.fromJunction = from;
        request.toJunction = to;
        request.sourceId = source;
        request.values = {{minutes, 1.0, 1.0}};
        return b.AddEdge(std::move(request));
    };
    edge(1, 2, streets);
    edge(2, 3, ferries);
    edge(3, 4, streets);
    edge(4, 5, streets);
    edge(4, 6, ferries);
    edge(6, 7, streets);
    return b.Build();
}

TEST_F(ServiceAreaSearchTest, LeavingAnExcludedSourceStartsANewSequence) {
    ASSERT_NO_FATAL_FAILURE(SetUpNetwork(FerryNetwork()));
    ASSERT_NO_FATAL_FAILURE(MakeForwardStar(true));
    const host::NetworkModel& model = *grid_->Model();
    const auto ferries = static_cast<uint32_t>(model.EdgeAt(2).sourceId);
    const solver::SearchLocation facility = AtJunction(1);

    struct Case {
        const char* name;
        std::vector<uint32_t> excluded;
        // By edge 1 .. 6.
        std::vector<int32_t> sequences;
    };

    const Case kCases[] = {
        {"nothing excluded", {}, {0, 0, 0, 0, 0, 0}},
        {"ferries excluded", {ferries}, {0, 0, 1, 1, 1, 2}},
        // At 4 the street to 5 comes before the ferry in the adjacencies and keeps the entry's Sequence.
        {"streets excluded", {static_cast<uint32_t>(model.EdgeAt(1).sourceId)}, {0, 1, 1, 1, 2, 2}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Search({facility}, {.cutoff = 10.0, .excludedSources = c.excluded}), S_OK);
        std::vector<int32_t> sequences(6, -1);
        for (uint32_t i = 0; i < records_.count(); ++i) {
            const int32_t eid = EdgeOf(records_[i]);
            ASSERT_GE(eid, 1);
            EXPECT_EQ(sequences[static_cast<size_t>(eid - 1)], -1) << "two records of edge " << eid;
            sequences[static_cast<size_t>(eid - 1)] = records_[i].Sequence;
        }
        EXPECT_EQ(sequences, c.sequences);
    }
}

// The progressor takes one step per facility of the count given: during the expansion as the cost passes
// limit x sqrt(10 k / 7n), the rest while the records are made; none without a count.
TEST_F(ServiceAreaSearchTest, ProgressTakesOneStepPerFacility) {
    ASSERT_NO_FATAL_FAILURE(SetUpSearch({.rows = 8, .cols = 8, .spacing = 100.0, .seed = 3}, 0.0));
    HeapArray<solver::SearchLocation> set;
    solver::SearchLocation facility = AtJunction(28);
    for (const auto& [limit, count] : {std::pair{0.9, 4}, std::pair{100.0, 3}, std::pair{0.9, 0}}) {
        SCOPED_TRACE(limit);
        ASSERT_TRUE(set.reset(0));
        facility.Cutoff = limit;
        ASSERT_TRUE(set.append(facility));
        ComPtr<IStepProgressor> progressor;
        ASSERT_EQ(host::testing::CreateObject(CLSID_StepProgressor, &progressor), S_OK);
        ServiceAreaHierarchicalSearch search;
        ASSERT_EQ(search.Search(set, impedanceId_, -1, -1, nullptr, 3, limit, {}, {}, forwardStar_.Get(), 0,
                                0, 16, 2000, nullptr, progressor.Get(), count, &records_),
                  S_OK);
        LONG steps = -1;
        ASSERT_EQ(progressor->get_StepCount(&steps), S_OK);
        EXPECT_EQ(steps, count);
    }
}

}  // namespace
}  // namespace meridane::testing
