#pragma once

// A network as a host dataset with its flat or contracted route index, the adapter over its forward star
// and a barrier table, with the line-graph Dijkstra's costs between places on it: what the route-index
// search tests share.

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/model/DimacsParser.h"
#include "host/model/GridGenerator.h"
#include "host/network/NetworkHandle.h"
#include "host/routeindex/ContractedRouteIndex.h"
#include "host/routeindex/RouteIndexWriter.h"
#include "platform/com/classregistry.h"
#include "platform/text/utf.h"

#include "routeindex/Memory_mapped_graph.h"
#include "routeindex/Memory_mapped_id_map.h"
#include "routeindex/RouteIndexBarrierTable.h"
#include "routeindex/RouteIndexClosestFacilitySearch.h"
#include "routeindex/RouteIndexLocationSet.h"
#include "routeindex/RouteIndexNetworkHelper.h"
#include "routeindex/RouteIndexODSearch.h"
#include "routeindex/RouteIndexPointToPointSearch.h"
#include "routeindex/RouteIndexQuery.h"
#include "routeindex/RouteIndexRegistry.h"
#include "routeindex/TargetLimitedODMatrix.h"
#include "tests/routeindex/HandRouteIndex.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/SharedData.h"
#include "tests/support/TempFolder.h"

namespace meridane::indexed {

using host::DirectedEdge;
using host::Direction;

inline DirectedEdge EdgeOf(uint32_t element) {
    return {static_cast<int32_t>(element / 2) + 1, element % 2 == 0 ? Direction::Along : Direction::Against};
}

struct ModeCase {
    std::string cost;
    std::vector<std::string> restrictions;
    LONG policy = 1;
    // The time and distance attributes, index weights 1 and 2; none when empty.
    std::string time = {};
    std::string distance = {};
};

// A network as a host dataset with its flat or contracted index, the adapter over its forward star and a
// barrier table (empty until customized): what a route solve hands the search.
class IndexedNetwork {
public:
    // edit, when given, changes the index's description before it is written.
    void Build(std::shared_ptr<const host::NetworkModel> model,
               const ModeCase& mode,
               bool contracted,
               const std::function<void(host::routeindex::RouteIndexDescription&)>& edit = {}) {
        model_ = model;
        ASSERT_EQ(host::RegisterClasses(), S_OK);
        ASSERT_EQ(host::CreateNetworkDataset(model, nullptr, u"Streets", dataset_.GetAddressOf()), S_OK);
        ASSERT_EQ(dataset_.As(&query_), S_OK);
        ComPtr<INetwork> network;
        ASSERT_EQ(dataset_.As(&network), S_OK);
        ASSERT_EQ(network->CreateForwardStar(star_.GetAddressOf()), S_OK);
        std::string names;
        for (const std::string& name : mode.restrictions) {
            ComPtr<INetworkAttribute> attribute;
            ASSERT_EQ(dataset_->get_AttributeByName(testing::Text(name.c_str()), attribute.GetAddressOf()),
                      S_OK);
            ASSERT_EQ(star_->AddRestrictionAttribute(attribute.Get()), S_OK);
            names += (names.empty() ? "\"" : ",\"") + name + "\"";
        }
        ComPtr<ITravelMode> travelMode;
        ASSERT_EQ(platform::com::CreateRunning(CLSID_TravelMode, &travelMode), S_OK);
        const std::string json =
            R"({"name":"Indexed","impedanceAttributeName":")" + mode.cost +
            R"(","restrictionAttributeNames":[)" + names +
            "],\"uTurnPolicy\":" + std::to_string(mode.policy) +
            (mode.time.empty() ? "" : ",\"timeAttributeName\":\"" + mode.time + "\"") +
            (mode.distance.empty() ? "" : ",\"distanceAttributeName\":\"" + mode.distance + "\"") + "}";
        ASSERT_EQ(travelMode->LoadFromJSON(testing::Text(json.c_str())), S_OK);
        base_ = (folder_.Path() / "Streets").string();
        const std::string& base = base_;
        host::routeindex::RouteIndexDescription description =
            contracted ? host::routeindex::BuildContractedRouteIndex(model, travelMode.Get(), 1)
                       : host::routeindex::BuildFlatRouteIndex(model, travelMode.Get(), 1);
        if (edit) {
            edit(description);
        }
        host::routeindex::WriteRouteIndexFiles(description, base);
        LoadRouteIndexGraph(graph_, platform::text::FromUtf8(base));
        ids_.load(platform::text::FromUtf8(base + ".iix"));
        ComPtr<INetworkAttribute> cost;
        ASSERT_EQ(dataset_->get_AttributeByName(testing::Text(mode.cost.c_str()), cost.GetAddressOf()), S_OK);
        LONG costId = 0;
        ASSERT_EQ(cost->get_ID(&costId), S_OK);
        costId_ = static_cast<uint32_t>(costId);
    }

    // Files prohibiting barriers on the index junctions and edge elements in a fresh table and customizes the
    // index for them; true when the preparation saw a cancel.
    bool Customize(const std::vector<uint32_t>& junctions,
                   const std::vector<uint32_t>& edges,
                   ITrackCancel* cancel = nullptr,
                   uint32_t type = 0) {
        table_ = RouteIndexBarrierTable(std::vector<uint32_t>{0});
        RouteIndexNetworkHelper adapter(&ids_, {costId_}, star_.Get(), query_.Get(), cancel);
        RouteIndexQuery query(graph_, ids_, adapter);
        for (const uint32_t j : junctions) {
            const RouteIndexBarrierLocation barrier{type == 0 ? FLT_MAX : 0.0, -1.0, -1.0, j, type};
            table_.add_barrier(kRouteIndexJunction, barrier);
            query.junction_barrier_locations().push_back(barrier);
        }
        for (const uint32_t e : edges) {
            const RouteIndexBarrierLocation barrier{type == 0 ? FLT_MAX : 0.0, 0.0, 1.0, e, type};
            table_.add_barrier(kRouteIndexEdge, barrier);
            query.edge_barrier_locations().push_back(barrier);
        }
        query.prepare_barriers({0}, table_);
        return adapter.is_cancelled();
    }

    // Rewrites the element order's header so that it disagrees with the index and loads the index again:
    // the order is left unmapped.
    void BreakOrder() {
        const std::filesystem::path file = base_ + ".graph.iperm";
        {
            std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
            const uint32_t wrong = 5;
            stream.write(reinterpret_cast<const char*>(&wrong), sizeof wrong);
        }
        EXPECT_FALSE(graph_.load_order(platform::text::FromUtf8(base_ + ".graph.iperm")));
    }

    const RouteIndexBarrierTable& table() const { return table_; }

    // The closest-facility search from the incidents (or, reversed, from the facilities as sources), with a
    // fresh adapter over the tracker; cancelled, when given, gets the adapter's answer after the run.
    std::vector<std::vector<RouteIndexFacilityResult>> RunClosestFacility(
        const std::vector<RouteIndexLocation>& incidents,
        const std::vector<RouteIndexLocation>& facilities,
        bool forward,
        bool fromIncidents = true,
        ITrackCancel* cancel = nullptr,
        bool* cancelled = nullptr) {
        RouteIndexNetworkHelper adapter(&ids_, {costId_}, star_.Get(), query_.Get(), cancel);
        const std::vector<RouteIndexLocation>& sources = fromIncidents ? incidents : facilities;
        const std::vector<RouteIndexLocation>& targets = fromIncidents ? facilities : incidents;
        RouteIndexLocationSet set(graph_, table_, adapter, sources, targets);
        RouteIndexClosestFacilitySearch search(set, ids_);
        std::vector<std::vector<RouteIndexFacilityResult>> results;
        search.run(sources, targets, fromIncidents, forward, 0, results);
        if (cancelled != nullptr) {
            *cancelled = adapter.is_cancelled();
        }
        return results;
    }

    // The many-to-many matrix of the sources and targets for the weight ids (index weights; the adapter gets
    // the impedance for each), layers cells per pair.
    TargetLimitedODMatrix RunMatrix(const std::vector<RouteIndexLocation>& sources,
                                    const std::vector<RouteIndexLocation>& targets,
                                    const std::vector<uint32_t>& weightIds,
                                    uint64_t layers,
                                    double bound,
                                    ITrackCancel* cancel = nullptr,
                                    bool* cancelled = nullptr) {
        RouteIndexNetworkHelper adapter(&ids_, std::vector<uint32_t>(weightIds.size(), costId_), star_.Get(),
                                        query_.Get(), cancel);
        RouteIndexLocationSet set(graph_, table_, adapter, sources, targets);
        TargetLimitedODMatrix matrix(layers, sources.size(), targets.size(), FLT_MAX);
        RunRouteIndexODSearch(set, ids_, sources, targets, weightIds, matrix, bound);
        if (cancelled != nullptr) {
            *cancelled = adapter.is_cancelled();
        }
        return matrix;
    }

    // The search's cost and path between two locations, with a fresh adapter over the tracker.
    double Run(const RouteIndexLocation& source,
               const RouteIndexLocation& target,
               std::vector<uint32_t>* path,
               ITrackCancel* cancel = nullptr) {
        RouteIndexNetworkHelper adapter(&ids_, {costId_}, star_.Get(), query_.Get(), cancel);
        RouteIndexLocationSet set(graph_, table_, adapter, {source}, {target});
        RouteIndexPointToPointSearch search(set, ids_);
        double cost = 0.0;
        search.run(source, target, 0, cost, path);
        return cost;
    }

    // The path's cost from its elements: the located part of its first and last element, the full weight of
    // the others and the cheapest connector (junction or turn, never a bypass path) between neighbours.
    std::optional<double> PathCost(const std::vector<uint32_t>& path, double p, double q) const {
        if (path.size() == 1) {
            return (q - p) * Weight(path[0]);
        }
        double sum = (1.0 - p) * Weight(path.front());
        std::vector<uint64_t> scratch;
        for (size_t i = 1; i < path.size(); ++i) {
            double connector = FLT_MAX;
            for (const uint32_t set : {0u, 1u}) {
                for (const uint64_t entry :
                     graph_.get_adjacencies({kRouteIndexEdge, path[i - 1]}, set, scratch)) {
                    const uint64_t type = (entry >> 32) & 3;
                    if ((entry >> 62 & 1) == 0 || (type != 0 && type != 2) ||
                        ((entry >> 34) & 0x0FFFFFFF) != path[i]) {
                        continue;
                    }
                    const float c = graph_.get_element_weight(
                        {static_cast<uint32_t>(type), static_cast<uint32_t>(entry)}, 0);
                    connector = std::min(connector, static_cast<double>(c));
                }
            }
            if (connector == FLT_MAX) {
                return std::nullopt;
            }
            sum += connector + (i + 1 == path.size() ? q : 1.0) * Weight(path[i]);
        }
        return sum;
    }

    double Weight(uint32_t e) const { return graph_.get_element_weight({kRouteIndexEdge, e}, 0); }

    const host::NetworkModel& model() const { return *model_; }

    const Memory_mapped_graph& graph() const { return graph_; }

private:
    std::shared_ptr<const host::NetworkModel> model_;
    host::testing::TempFolder folder_;
    ComPtr<INetworkDataset> dataset_;
    ComPtr<INetworkQuery> query_;
    ComPtr<IForwardStar> star_;
    Memory_mapped_graph graph_;
    Memory_mapped_id_map ids_;
    RouteIndexBarrierTable table_{std::vector<uint32_t>{0}};
    std::string base_;
    uint32_t costId_ = 0;
};

// A location: a junction (index id EID - 1), or an edge element at a position.
struct Place {
    bool junction = false;
    uint32_t id = 0;
    double position = 0.0;

    RouteIndexLocation Location() const {
        RouteIndexLocation location;
        location.elements.push_back(
            {id, junction ? kRouteIndexJunction : kRouteIndexEdge, junction ? 0.0 : position});
        return location;
    }
};

// The line-graph Dijkstra's cost between two places (junction costs are 0 in these networks).
inline double OracleCost(host::oracle::LineGraph& oracle,
                         const host::NetworkModel& model,
                         const Place& from,
                         const Place& to) {
    const auto entry = [&](uint32_t e) {
        return *oracle.EntryCost(EdgeOf(e));
    };
    // From the end of element e (its own cost already paid) to the place.
    const auto after = [&](uint32_t e) {
        const std::vector<double> d = oracle.DistancesAfter(EdgeOf(e));
        if (to.junction) {
            double best = model.EndJunction(EdgeOf(e)) == static_cast<int32_t>(to.id + 1)
                              ? 0.0
                              : host::oracle::kUnreachable;
            for (uint32_t g = 0; g < d.size(); ++g) {
                if (model.EndJunction(EdgeOf(g)) == static_cast<int32_t>(to.id + 1)) {
                    best = std::min(best, d[g]);
                }
            }
            return best;
        }
        return d[to.id] - entry(to.id) + to.position * entry(to.id);
    };
    if (from.junction) {
        if (to.junction) {
            return from.id == to.id ? 0.0 : oracle.DistancesFrom(static_cast<int32_t>(from.id + 1))[to.id];
        }
        double best = host::oracle::kUnreachable;
        for (uint32_t e = 0; e < 2 * static_cast<uint32_t>(model.EdgeCount()); ++e) {
            if (model.StartJunction(EdgeOf(e)) != static_cast<int32_t>(from.id + 1) ||
                !oracle.EntryCost(EdgeOf(e))) {
                continue;
            }
            best = std::min(best, e == to.id ? to.position * entry(e) : entry(e) + after(e));
        }
        return best;
    }
    double best = (1.0 - from.position) * entry(from.id) + after(from.id);
    if (!to.junction && to.id == from.id && from.position <= to.position) {
        best = std::min(best, (to.position - from.position) * entry(from.id));
    }
    return best;
}

// Random places: junctions with an incident edge (but not barred), and positions on traversable edge
// elements.
inline std::vector<Place> RandomPlaces(const IndexedNetwork& index,
                                       host::oracle::LineGraph& oracle,
                                       std::mt19937& random,
                                       int count,
                                       const std::vector<int32_t>& barredJunctions = {}) {
    const host::NetworkModel& model = index.model();
    std::vector<Place> places;
    while (static_cast<int>(places.size()) < count) {
        if (random() % 2 == 0) {
            const auto j = static_cast<uint32_t>(random() % static_cast<uint32_t>(model.JunctionCount()));
            if (!model.IncidentEdges(static_cast<int32_t>(j + 1)).empty() &&
                std::find(barredJunctions.begin(), barredJunctions.end(), static_cast<int32_t>(j + 1)) ==
                    barredJunctions.end()) {
                places.push_back({true, j, 0.0});
            }
        } else {
            const auto e = static_cast<uint32_t>(random() % (2 * static_cast<uint32_t>(model.EdgeCount())));
            if (oracle.EntryCost(EdgeOf(e)) && index.Weight(e) != FLT_MAX) {
                places.push_back({false, e, static_cast<double>(1 + random() % 7) / 8.0});
            }
        }
    }
    return places;
}

// Random pairs of places (none at a barred junction, by EID), the same edge both ways and the same
// junction: the search's cost equals the oracle's, and its path's elements add up to it.
inline void ExpectPairsMatchOracle(IndexedNetwork& index,
                                   host::oracle::LineGraph& oracle,
                                   uint32_t seed,
                                   int pairs,
                                   const std::vector<int32_t>& barredJunctions = {}) {
    std::mt19937 random(seed);
    const std::vector<Place> places = RandomPlaces(index, oracle, random, 2 * pairs, barredJunctions);
    std::vector<std::pair<Place, Place>> cases;
    for (int i = 0; i < pairs; ++i) {
        cases.emplace_back(places[2 * i], places[2 * i + 1]);
    }
    // The same edge both ways, and the same junction.
    for (const Place& place : places) {
        if (!place.junction && cases.size() < static_cast<size_t>(pairs) + 4) {
            cases.push_back({{false, place.id, 0.25}, {false, place.id, 0.75}});
            cases.push_back({{false, place.id, 0.75}, {false, place.id, 0.25}});
        } else if (place.junction && cases.size() < static_cast<size_t>(pairs) + 6) {
            cases.push_back({place, place});
        }
    }
    for (const auto& [from, to] : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (from.junction ? "junction " : "edge ") << from.id << "@" << from.position << " to "
                     << (to.junction ? "junction " : "edge ") << to.id << "@" << to.position);
        const double want = OracleCost(oracle, index.model(), from, to);
        std::vector<uint32_t> path;
        const double got = index.Run(from.Location(), to.Location(), &path);
        EXPECT_EQ(index.Run(from.Location(), to.Location(), nullptr), got);
        if (want == host::oracle::kUnreachable) {
            EXPECT_EQ(got, FLT_MAX);
            EXPECT_TRUE(path.empty());
            continue;
        }
        ASSERT_NEAR(got, want, 1e-4 * (1.0 + want));
        if (from.junction && to.junction && from.id == to.id) {
            continue;
        }
        ASSERT_FALSE(path.empty());
        if (!from.junction) {
            EXPECT_EQ(path.front(), from.id);
        }
        if (!to.junction) {
            EXPECT_EQ(path.back(), to.id);
        }
        const std::optional<double> sum =
            index.PathCost(path, from.junction ? 0.0 : from.position, to.junction ? 1.0 : to.position);
        ASSERT_TRUE(sum.has_value()) << "a path step without a connector";
        EXPECT_NEAR(*sum, got, 1e-4 * (1.0 + want));
    }
}

}  // namespace meridane::indexed
