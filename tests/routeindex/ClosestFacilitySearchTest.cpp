// The closest-facility search over flat and contracted grid indexes and porto, with and without customized
// barriers, both travel directions: for each incident the kept facilities, their costs and their order
// equal a brute force over the line-graph Dijkstra with both added costs, both cutoffs and the target
// count; paths add up to their costs; the same-junction, same-edge and bit-0x40 cases; a target count of 0;
// a cancel leaves the lists of the incidents finished before it.

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/messages/CancelTracker.h"
#include "host/model/DimacsParser.h"
#include "host/model/GridGenerator.h"
#include "platform/com/classregistry.h"

#include "tests/routeindex/IndexedNetwork.h"
#include "tests/support/SharedData.h"

namespace meridane {
namespace {

using namespace indexed;

// One position in two forms: the place goes to the oracle, the location to the index. Added cost,
// cutoff and target count live only in the location, and the brute force reads them from there, so
// changing them keeps both sides in step.
struct Located {
    Place place;
    RouteIndexLocation location;
};

// The facility is a position in the facility list, the same numbering the index uses in its
// results.
struct Kept {
    uint32_t facility;
    double cost;
};

// The brute force: every facility's cost from (or, backward, to) the incident with both added costs, within
// both cutoffs, ordered by cost and then facility index, the first target count of them.
std::vector<Kept> BruteForce(host::oracle::LineGraph& oracle,
                             const host::NetworkModel& model,
                             const Located& incident,
                             const std::vector<Located>& facilities,
                             bool forward) {
    std::vector<Kept> all;
    for (uint32_t f = 0; f < facilities.size(); ++f) {
        // Backward swaps origin and destination instead of reusing the forward cost, because
        // one-way streets and asymmetric costs make the two differ.
        const double cost = forward ? OracleCost(oracle, model, incident.place, facilities[f].place)
                                    : OracleCost(oracle, model, facilities[f].place, incident.place);
        // An unreachable facility is left out before the added costs are put on, as the marker
        // value is no cost to add to.
        if (cost == host::oracle::kUnreachable) {
            continue;
        }
        // Both added costs count against both cutoffs: a travel cost of 299 with added costs of 2
        // and 1 gives 302, which a cutoff of 300 on either side rejects. A total equal to the
        // cutoff is kept.
        const double t = cost + incident.location.added_cost + facilities[f].location.added_cost;
        if (t <= incident.location.cutoff && t <= facilities[f].location.cutoff) {
            all.push_back({f, t});
        }
    }
    // The facility index breaks ties, so the expected list is the same on each run.
    std::sort(all.begin(), all.end(), [](const Kept& a, const Kept& b) {
        return a.cost != b.cost ? a.cost < b.cost : a.facility < b.facility;
    });
    // Cutting comes after sorting, so the cheapest stay. A target count of 0 leaves an empty list.
    if (all.size() > incident.location.target_count) {
        all.resize(incident.location.target_count);
    }
    return all;
}

// The index must already carry the barriers the oracle was built with, as nothing here customizes
// it. The ASSERT checks leave only this helper, so a caller goes on with its next direction after
// a failure.
void ExpectResultsMatchBruteForce(IndexedNetwork& index,
                                  host::oracle::LineGraph& oracle,
                                  const std::vector<Located>& incidents,
                                  const std::vector<Located>& facilities,
                                  bool forward,
                                  bool fromIncidents) {
    // The locations are copied out in list order, so result i belongs to incident i and a facility
    // number in a result can be looked up in the facilities list.
    std::vector<RouteIndexLocation> incidentLocations;
    std::vector<RouteIndexLocation> facilityLocations;
    for (const Located& l : incidents) {
        incidentLocations.push_back(l.location);
    }
    for (const Located& l : facilities) {
        facilityLocations.push_back(l.location);
    }
    const auto results =
        index.RunClosestFacility(incidentLocations, facilityLocations, forward, fromIncidents);
    ASSERT_EQ(results.size(), incidents.size());
    for (size_t i = 0; i < incidents.size(); ++i) {
        const Place& at = incidents[i].place;
        SCOPED_TRACE(::testing::Message()
                     << "incident " << i << (at.junction ? " junction " : " edge ") << at.id << "@"
                     << at.position << ", K " << incidents[i].location.target_count);
        const std::vector<Kept> want = BruteForce(oracle, index.model(), incidents[i], facilities, forward);
        // Equal lengths are required before ranks are compared, since the loop below reads both
        // lists with the same index.
        ASSERT_EQ(results[i].size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            const RouteIndexFacilityResult& got = results[i][k];
            // The tolerance grows with the cost and does not vanish at zero: 0.0001 for a cost of
            // 0, 0.01 for a cost of 99.
            ASSERT_NEAR(got.cost, want[k].cost, 1e-4 * (1.0 + want[k].cost)) << "rank " << k;
            // Facilities of (nearly) equal cost may come in either order among themselves.
            const bool tied = std::any_of(want.begin(), want.end(), [&](const Kept& other) {
                // Rank and facility are compared strictly only when no other expected facility
                // lies within 0.001 of this cost. With expected costs of 50.0000 and 50.0005 the
                // index may return either one first.
                return other.facility != want[k].facility && std::abs(other.cost - want[k].cost) < 1e-3;
            });
            if (!tied) {
                EXPECT_EQ(got.facility, want[k].facility) << "rank " << k;
            }
            if (k > 0) {
                // The order is checked without tolerance on the index's own costs, so even nearly
                // tied facilities must come in non-decreasing order.
                EXPECT_GE(got.cost, results[i][k - 1].cost);
            }
            // The destination comes from the facility the index returned, not from the expected
            // one, because among tied facilities the two may differ and the path belongs to the
            // returned one.
            const Place& to = facilities[got.facility].place;
            // Paths are added up only for the forward direction; backward results and empty paths
            // are checked by cost and rank alone.
            if (!forward || got.path.empty()) {
                continue;
            }
            // A path from a place on an edge has to begin with that very edge element, not with
            // the opposite one or a neighbour.
            if (!at.junction) {
                EXPECT_EQ(got.path.front(), at.id);
            }
            // The positions say how much of the first and last element counts. A junction start
            // takes the first element from 0.0 and a junction end takes the last one up to 1.0, so
            // both count whole; a place on an edge cuts its element at its own position.
            const std::optional<double> sum =
                index.PathCost(got.path, at.junction ? 0.0 : at.position, to.junction ? 1.0 : to.position);
            ASSERT_TRUE(sum.has_value()) << "a path step without a connector";
            // The path sum holds travel only, while the result's cost includes both added costs,
            // so they are put on before comparing.
            EXPECT_NEAR(
                *sum + incidents[i].location.added_cost + facilities[got.facility].location.added_cost,
                got.cost, 1e-4 * (1.0 + got.cost));
        }
    }
}

// Random incidents and distinct facilities with added costs, some cutoffs and target counts 1 to 4 (and
// one incident that keeps every facility).
void RandomLocations(IndexedNetwork& index,
                     host::oracle::LineGraph& oracle,
                     std::mt19937& random,
                     int incidentCount,
                     int facilityCount,
                     const std::vector<int32_t>& barredJunctions,
                     std::vector<Located>& incidents,
                     std::vector<Located>& facilities) {
    // The first incidentCount places become incidents and the rest are candidates for facilities,
    // three for each one wanted: 12 incidents and 8 facilities ask for 36 places, 24 of them
    // candidates. The surplus makes up for duplicates.
    const std::vector<Place> places =
        RandomPlaces(index, oracle, random, incidentCount + 3 * facilityCount, barredJunctions);
    // The position is ignored, so two places on one edge element count as the same even at
    // different positions. Only facilities are kept distinct from each other; a facility may still
    // coincide with an incident.
    const auto same = [](const Place& a, const Place& b) {
        return a.junction == b.junction && a.id == b.id;
    };
    for (int k = 0; k < incidentCount; ++k) {
        Located l{places[k], places[k].Location()};
        l.location.added_cost = static_cast<double>(random() % 4);
        // 1000 lies above the number of facilities in either caller, so for the first incident
        // only reachability and cutoffs shorten the list.
        l.location.target_count = k == 0 ? 1000 : 1 + random() % 4;
        // About one incident in three gets a cutoff, from 300.0 to 419.9 in steps of 0.1. FLT_MAX
        // stands for no cutoff.
        l.location.cutoff = random() % 3 == 0 ? 300.0 + static_cast<double>(random() % 1200) / 10.0 : FLT_MAX;
        incidents.push_back(l);
    }
    // The loop also ends when the candidates run out, so fewer facilities than asked for can come
    // back; the brute force uses the same shorter list and the comparison still holds.
    for (size_t k = incidentCount;
         k < places.size() && facilities.size() < static_cast<size_t>(facilityCount); ++k) {
        if (std::any_of(facilities.begin(), facilities.end(),
                        [&](const Located& other) { return same(other.place, places[k]); })) {
            continue;
        }
        Located l{places[k], places[k].Location()};
        l.location.added_cost = static_cast<double>(random() % 3);
        l.location.cutoff = random() % 4 == 0 ? 300.0 + static_cast<double>(random() % 1200) / 10.0 : FLT_MAX;
        facilities.push_back(l);
    }
}

// The barriers flag adds random junction and edge barriers to both the index and the oracle;
// contracted is handed to the index build.
struct GridCase {
    const char* name;
    bool contracted;
    bool barriers;
    LONG policy;
};

TEST(ClosestFacilitySearch, GridsMatchBruteForceBothWays) {
    const GridCase cases[] = {
        {"flat", false, false, 1},
        {"flat with barriers", false, true, 0},
        {"contracted", true, false, 3},
        {"contracted with barriers", true, true, 1},
        {"contracted with barriers, U-turns at dead ends", true, true, 2},
    };
    for (const GridCase& c : cases) {
        for (const uint32_t seed : {3u, 11u}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", seed " << seed);
            host::GridOptions options;
            options.asymmetry = 0.3;
            options.oneWayFraction = 0.2;
            options.missingFraction = 0.1;
            options.turnRestrictionFraction = 0.15;
            options.turnCostFraction = 0.3;
            const host::NetworkResult grid =
                host::GenerateGrid({.rows = 7, .cols = 8, .spacing = 100.0, .seed = seed}, options);
            ASSERT_TRUE(grid.ok()) << grid.error.message;
            const ModeCase mode{"Minutes", {"Oneway", "TurnRestriction"}, c.policy};
            IndexedNetwork index;
            ASSERT_NO_FATAL_FAILURE(index.Build(grid.network, mode, c.contracted));
            // The barriers and then the locations are drawn from this one generator, so with the
            // same seed a case with barriers also gets other incidents and facilities than one
            // without.
            std::mt19937 random(seed);
            host::oracle::OracleOptions oracleOptions;
            oracleOptions.costAttribute = mode.cost;
            oracleOptions.restrictions = mode.restrictions;
            oracleOptions.uturnPolicy = mode.policy;
            if (c.barriers) {
                std::vector<uint32_t> junctions;
                std::vector<uint32_t> edges;
                // Unlike the places of the facilities, barriers may repeat; a junction or edge
                // element drawn twice is then simply handed over twice to both sides.
                for (int k = 0; k < 4; ++k) {
                    junctions.push_back(random() % static_cast<uint32_t>(grid.network->JunctionCount()));
                }
                for (int k = 0; k < 10; ++k) {
                    edges.push_back(random() % (2 * static_cast<uint32_t>(grid.network->EdgeCount())));
                }
                // The customization has to come before any search, and the same barriers go into
                // the oracle's options below, with junctions moved to its numbering from 1.
                ASSERT_FALSE(index.Customize(junctions, edges));
                for (const uint32_t j : junctions) {
                    oracleOptions.junctionBarriers.push_back(static_cast<int32_t>(j + 1));
                }
                for (const uint32_t e : edges) {
                    oracleOptions.edgeBarriers.push_back(EdgeOf(e));
                }
            }
            // Built only now, because the options must already hold the barriers.
            host::oracle::LineGraph oracle(*grid.network, oracleOptions);
            std::vector<Located> incidents;
            std::vector<Located> facilities;
            RandomLocations(index, oracle, random, 12, 8, oracleOptions.junctionBarriers, incidents,
                            facilities);
            // The same incidents and facilities are searched both ways on one index, so a run must
            // leave nothing behind that changes the next one.
            for (const bool forward : {true, false}) {
                SCOPED_TRACE(forward ? "to the facilities" : "from the facilities");
                ExpectResultsMatchBruteForce(index, oracle, incidents, facilities, forward, forward);
            }
        }
    }
}

TEST(ClosestFacilitySearch, PortoMatchesBruteForce) {
    const std::filesystem::path roads = testsupport::SharedDataFolder() / "roads";
    if (!std::filesystem::exists(roads / "porto.gr")) {
        GTEST_SKIP() << testsupport::MissingSharedData(roads / "porto.gr");
    }
    const host::NetworkResult porto = host::LoadDimacsFiles(roads / "porto.gr", roads / "porto.co");
    ASSERT_TRUE(porto.ok()) << porto.error.message;
    const ModeCase mode{"Weight", {"Oneway"}, 2};
    IndexedNetwork index;
    ASSERT_NO_FATAL_FAILURE(index.Build(porto.network, mode, true));
    host::oracle::OracleOptions options;
    options.costAttribute = mode.cost;
    options.restrictions = mode.restrictions;
    options.uturnPolicy = mode.policy;
    host::oracle::LineGraph oracle(*porto.network, options);
    std::mt19937 random(23);
    std::vector<Located> incidents;
    std::vector<Located> facilities;
    // Four incidents and six facilities are drawn from 22 places. No junctions are passed as
    // barred because this index is never customized.
    RandomLocations(index, oracle, random, 4, 6, {}, incidents, facilities);
    // The random cutoffs are lifted on both sides, so only reachability and the target counts
    // limit the lists here. The first incident, with its count of 1000, must therefore list all
    // the facilities it can reach.
    for (Located& l : incidents) {
        l.location.cutoff = FLT_MAX;
    }
    for (Located& l : facilities) {
        l.location.cutoff = FLT_MAX;
    }
    ExpectResultsMatchBruteForce(index, oracle, incidents, facilities, true, true);
}

// Hand-placed cases on one grid: what is offered before any search, and what a target count of 0 keeps.
TEST(ClosestFacilitySearch, StartsOnTheSameJunctionOrEdge) {
    const host::NetworkResult grid =
        host::GenerateGrid({.rows = 4, .cols = 4, .spacing = 100.0, .seed = 6}, {});
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    // The edge element that gets bit 0x40 below; kRound + 2 serves as the element whose bits are
    // left as built.
    constexpr uint32_t kRound = 4;
    IndexedNetwork index;
    // The bit is set in the description before the index is made from it. The oracle is built from
    // the network and knows nothing of this change, so the case on this element needs a cost
    // worked out by hand.
    ASSERT_NO_FATAL_FAILURE(
        index.Build(grid.network, {"Minutes", {}, 1}, true,
                    [](host::routeindex::RouteIndexDescription& d) { d.edgeData[kRound] |= 0x40; }));
    host::oracle::OracleOptions options;
    options.costAttribute = "Minutes";
    host::oracle::LineGraph oracle(*grid.network, options);
    // The target count defaults to 1; the last case passes 0 to show that even a facility on the
    // incident's own junction is then not kept.
    const auto at = [](Place place, uint32_t k = 1) {
        Located l{place, place.Location()};
        l.location.target_count = k;
        return l;
    };

    // Kept is the expected length of the list. A cost of zero or more is the expected cost itself.
    struct Case {
        const char* name;
        Located incident;
        Located facility;
        // Negative: the brute force's cost.
        double cost;
        size_t kept;
    };

    const double round = index.Weight(kRound);
    const double plain = index.Weight(kRound + 2);
    // Ahead on one edge, 0.25 to 0.75 costs half its weight. Behind on a plain edge, 0.75 to 0.25
    // has to leave the edge and come back, which the oracle prices. With bit 0x40 the way runs
    // from 0.75 to the end and from the start to 0.25, a quarter each, so again half the weight.
    const Case cases[] = {
        {"the same junction", at({true, 5, 0.0}), at({true, 5, 0.0}), 0.0, 1},
        {"a facility ahead on the same edge", at({false, kRound + 2, 0.25}), at({false, kRound + 2, 0.75}),
         0.5 * plain, 1},
        {"a facility behind on the same edge", at({false, kRound + 2, 0.75}), at({false, kRound + 2, 0.25}),
         -1.0, 1},
        {"behind on an edge with bit 0x40: round the edge", at({false, kRound, 0.75}),
         at({false, kRound, 0.25}), 0.5 * round, 1},
        {"a target count of 0", at({true, 5, 0.0}, 0), at({true, 5, 0.0}), 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto results = index.RunClosestFacility({c.incident.location}, {c.facility.location}, true);
        ASSERT_EQ(results.size(), 1u);
        ASSERT_EQ(results[0].size(), c.kept);
        // An empty list has no first entry to read, so the length check is the whole test for such
        // a case.
        if (c.kept == 0) {
            continue;
        }
        // The brute force's cost is asked for only when the case gives none; no added costs are
        // set, so the travel cost alone is compared.
        const double want =
            c.cost >= 0.0 ? c.cost : OracleCost(oracle, index.model(), c.incident.place, c.facility.place);
        EXPECT_NEAR(results[0][0].cost, want, 1e-4 * (1.0 + want));
        EXPECT_EQ(results[0][0].facility, 0u);
    }
}

// Equal costs at the target count: the first found stays. An incident that reaches no facility still gets
// its (empty) list.
TEST(ClosestFacilitySearch, TiesKeepTheFirstFoundAndUnreachableGivesAnEmptyList) {
    host::GridOptions options;
    options.oneWayFraction = 0.0;
    const host::NetworkResult grid =
        host::GenerateGrid({.rows = 4, .cols = 4, .spacing = 100.0, .seed = 2}, options);
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    IndexedNetwork index;
    ASSERT_NO_FATAL_FAILURE(index.Build(grid.network, {"Minutes", {}, 1}, true));
    RouteIndexLocation incident = Place{true, 0, 0.0}.Location();
    // With room for one facility, the second of the equal pair has to be refused rather than
    // replace the first.
    incident.target_count = 1;
    // Two facilities on one junction: the same cost, found together.
    const RouteIndexLocation twin = Place{true, 10, 0.0}.Location();
    // The same location is passed twice, as facilities 0 and 1, and 0 is the one expected to stay.
    const auto results = index.RunClosestFacility({incident}, {twin, twin}, true);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].size(), 1u);
    EXPECT_EQ(results[0][0].facility, 0u);

    // Beyond the facility's cutoff, and behind a prohibiting barrier on the facility's junction.
    RouteIndexLocation near = twin;
    near.cutoff = 1e-6;
    // The count is raised above the number of facilities, so an empty list can come only from the
    // cutoff and not from a full list.
    incident.target_count = 3;
    // Two incidents are passed so that an empty first list is seen not to swallow the second: the
    // result still has two entries.
    const auto none = index.RunClosestFacility({incident, incident}, {near}, true);
    ASSERT_EQ(none.size(), 2u);
    EXPECT_TRUE(none[0].empty());
    EXPECT_TRUE(none[1].empty());
    // Customizing changes the index for all later runs, so this step comes after the cutoff case.
    // The facility used next is the one without the tiny cutoff, which leaves the barrier as the
    // only reason for an empty list.
    ASSERT_FALSE(index.Customize({10}, {}));
    const auto barred = index.RunClosestFacility({incident, incident}, {twin}, true);
    ASSERT_EQ(barred.size(), 2u);
    EXPECT_TRUE(barred[0].empty());
    EXPECT_TRUE(none[1].empty());
}

// A cancel at the n-th poll leaves the lists of the incidents finished before it, equal to those of a whole
// run, and the adapter reports the cancel.
TEST(ClosestFacilitySearch, ACancelLeavesTheIncidentsFinishedSoFar) {
    host::GridOptions options;
    options.oneWayFraction = 0.2;
    const host::NetworkResult grid =
        host::GenerateGrid({.rows = 14, .cols = 14, .spacing = 100.0, .seed = 8}, options);
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    IndexedNetwork index;
    // Built without contraction, on a larger grid than the other cases.
    ASSERT_NO_FATAL_FAILURE(index.Build(grid.network, {"Minutes", {"Oneway"}, 1}, false));
    std::vector<RouteIndexLocation> incidents;
    std::vector<RouteIndexLocation> facilities;
    for (uint32_t k = 0; k < 30; ++k) {
        // 37 has no common factor with 196, the 14 x 14 junctions, so the 30 incidents stand on
        // different junctions: 0, 37, 74, 111, 148, 185, then 222 - 196 = 26.
        RouteIndexLocation l = Place{true, (k * 37) % 196, 0.0}.Location();
        l.target_count = 3;
        incidents.push_back(l);
    }
    for (uint32_t k = 0; k < 6; ++k) {
        // The six facilities stand on junctions 7, 60, 113, 166, 23 and 76.
        facilities.push_back(Place{true, (k * 53 + 7) % 196, 0.0}.Location());
    }
    // The reference run has no tracker, so nothing can cut it short.
    const auto whole = index.RunClosestFacility(incidents, facilities, true);
    ASSERT_EQ(whole.size(), incidents.size());
    ComPtr<ITrackCancel> tracker;
    ASSERT_EQ(platform::com::CreateRunning(CLSID_CancelTracker, &tracker), S_OK);
    // Carries the number of finished incidents from one pass to the next: a later cancel must not
    // finish fewer.
    size_t previous = 0;
    for (const LONG polls : {0, 1, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << "cancel after " << polls << " polls");
        // The tracker is shared by all passes and was cancelled in the one before, so it is reset
        // before the next limit is set.
        ASSERT_EQ(tracker->Reset(), S_OK);
        host::CancelTracker::StopAfter(polls);
        bool cancelled = false;
        const auto cut =
            index.RunClosestFacility(incidents, facilities, true, true, tracker.Get(), &cancelled);
        // The static limit is lifted right after the run, before the first ASSERT that could leave
        // the test with it still in force.
        host::CancelTracker::StopAfter(-1);
        EXPECT_TRUE(cancelled);
        // The cut has to be strictly shorter than the whole run, which also keeps whole[i] within
        // range below.
        ASSERT_LT(cut.size(), whole.size());
        EXPECT_GE(cut.size(), previous);
        if (polls == 0) {
            EXPECT_TRUE(cut.empty());
        }
        // The finished lists are the first ones in incident order and are compared exactly, paths
        // included: a cancel may drop incidents but not alter one already finished.
        for (size_t i = 0; i < cut.size(); ++i) {
            ASSERT_EQ(cut[i].size(), whole[i].size());
            for (size_t k = 0; k < cut[i].size(); ++k) {
                EXPECT_EQ(cut[i][k].facility, whole[i][k].facility);
                EXPECT_EQ(cut[i][k].cost, whole[i][k].cost);
                EXPECT_EQ(cut[i][k].path, whole[i][k].path);
            }
        }
        previous = cut.size();
    }
    // If each cut were empty, the loop above would have compared nothing; at least one incident
    // must be finished by the last pass.
    EXPECT_GT(previous, 0u) << "no incident finished before the fourth poll";
}

}  // namespace
}  // namespace meridane
