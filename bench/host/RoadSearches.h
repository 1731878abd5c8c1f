#pragma once

// The road network of the benchmarks published as a dataset, and the one-to-all searches every road
// benchmark compares against: a plain Dijkstra read only through the host's COM forward star, and
// Boost.Graph's dijkstra_shortest_paths on a compressed sparse row graph of the same arcs.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "host/network/NetworkHandle.h"
#include "platform/hxcore/variant.h"

#include "bench/host/RoadData.h"

namespace host::bench {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

using Item = std::pair<double, int32_t>;
using Heap = std::priority_queue<Item, std::vector<Item>, std::greater<>>;

inline double AsDouble(const VARIANT& value) {
    return value.vt == VT_R8 ? value.dblVal : std::numeric_limits<double>::quiet_NaN();
}

// The road network as a dataset, made once; the forward stars of every thread come from it.
struct RoadDataset {
    RoadDataset() {
        model = RoadNetwork(&error);
        if (model && FAILED(CreateNetworkDataset(model, nullptr, u"Road", dataset.GetAddressOf()))) {
            error = "the road network could not be published as a dataset";
            model.reset();
        }
    }

    std::shared_ptr<const NetworkModel> model;
    ComPtr<INetworkDataset> dataset;
    std::string error;
    // The dataset serves one thread at a time: threads make their forward stars under this lock.
    std::mutex mutex;
};

inline RoadDataset& Road() {
    static RoadDataset road;
    return road;
}

// A search through one forward star of its own, with its own element objects.
class ComSearch {
public:
    // False, with the reason in error, when the objects cannot be made.
    bool Open(RoadDataset& road, std::string* error) {
        std::lock_guard lock(road.mutex);
        ComPtr<INetwork> network;
        ComPtr<INetworkQuery> query;
        road.dataset->QueryInterface(IID_PPV_ARGS(network.GetAddressOf()));
        road.dataset->QueryInterface(IID_PPV_ARGS(query.GetAddressOf()));
        if (!network || !query || FAILED(network->CreateForwardStar(star_.GetAddressOf())) ||
            FAILED(query->CreateAdjacencies(adjacencies_.GetAddressOf()))) {
            *error = "no forward star";
            return false;
        }
        at_ = MakeElement<INetworkJunction>(query.Get(), ElementTypeCode::kJunction);
        far_ = MakeElement<INetworkJunction>(query.Get(), ElementTypeCode::kJunction);
        edge_ = MakeElement<INetworkEdge>(query.Get(), ElementTypeCode::kEdge);
        cost_ = road.model->AttributeIdBase();
        distance_.assign(static_cast<size_t>(road.model->JunctionCount()), kInfinity);
        if (!at_ || !far_ || !edge_) {
            *error = "no element objects";
            return false;
        }
        return true;
    }

    // Releases the objects under the dataset's lock (their release reaches the dataset).
    void Close(RoadDataset& road) {
        std::lock_guard lock(road.mutex);
        at_.Reset();
        far_.Reset();
        edge_.Reset();
        adjacencies_.Reset();
        star_.Reset();
    }

    // The distances from the source; the number of junctions settled.
    int64_t Run(int32_t source) {
        std::fill(distance_.begin(), distance_.end(), kInfinity);
        Heap heap;
        int64_t settled = 0;
        distance_[static_cast<size_t>(source - 1)] = 0.0;
        heap.push({0.0, source});
        while (!heap.empty()) {
            const auto [d, j] = heap.top();
            heap.pop();
            if (d > distance_[static_cast<size_t>(j - 1)]) {
                continue;
            }
            ++settled;
            star_->QueryJunction(j, at_.Get());
            star_->QueryAdjacencies(at_.Get(), nullptr, nullptr, adjacencies_.Get());
            LONG count = 0;
            adjacencies_->get_Count(&count);
            for (LONG i = 0; i < count; ++i) {
                double from = 0.0;
                double to = 0.0;
                VARIANT_BOOL restricted = VARIANT_TRUE;
                adjacencies_->QueryEdge(i, edge_.Get(), &from, &to);
                adjacencies_->QueryToJunction(i, far_.Get(), &restricted);
                if (restricted != VARIANT_FALSE) {
                    continue;
                }
                HxCore::Variant edgeValue;
                HxCore::Variant junctionValue;
                edge_->AttributeValueOverPortion(cost_, from, to, &edgeValue);
                far_->AttributeValue(cost_, &junctionValue);
                const double step = AsDouble(edgeValue) + AsDouble(junctionValue);
                LONG next = 0;
                far_->get_EID(&next);
                double& best = distance_[static_cast<size_t>(next - 1)];
                if (step >= 0.0 && d + step < best) {
                    best = d + step;
                    heap.push({best, next});
                }
            }
        }
        return settled;
    }

    const std::vector<double>& Distances() const noexcept { return distance_; }

private:
    template <typename T>
    static ComPtr<T> MakeElement(INetworkQuery* query, LONG type) {
        ComPtr<INetworkElement> element;
        ComPtr<T> typed;
        if (SUCCEEDED(query->CreateNetworkElement(type, element.GetAddressOf()))) {
            element->QueryInterface(IID_PPV_ARGS(typed.GetAddressOf()));
        }
        return typed;
    }

    ComPtr<IForwardStar> star_;
    ComPtr<IForwardStarAdjacencies> adjacencies_;
    ComPtr<INetworkJunction> at_;
    ComPtr<INetworkJunction> far_;
    ComPtr<INetworkEdge> edge_;
    LONG cost_ = 0;
    std::vector<double> distance_;
};

// The arcs the COM search can take, by tail junction (index EID - 1): each directed edge whose value is not
// negative, weighing its value plus its end junction's (the value rules of a forward star without barriers
// or adjustments). The arcs of junction v are heads and weights [offsets[v], offsets[v + 1]).
struct ArcArrays {
    std::vector<int32_t> offsets{0};
    std::vector<int32_t> heads;
    std::vector<double> weights;
};

inline ArcArrays ArcsOf(const NetworkModel& model) {
    ArcArrays arcs;
    const int32_t cost = 0;
    for (int32_t j = 1; j <= model.JunctionCount(); ++j) {
        for (const JunctionLink& link : model.LinksLeaving(j)) {
            const double edge = model.Value(cost, ElementType::Edge, link.edge.eid, link.edge.direction);
            const double junction =
                model.Value(cost, ElementType::Junction, link.farJunction, Direction::None);
            if (edge >= 0.0 && junction >= 0.0) {
                arcs.heads.push_back(link.farJunction - 1);
                arcs.weights.push_back(edge + junction);
            }
        }
        arcs.offsets.push_back(static_cast<int32_t>(arcs.heads.size()));
    }
    return arcs;
}

// Boost.Graph's one-to-all on its compressed sparse row graph of the same arcs (its representation for a
// graph that does not change).
class BoostSearch {
public:
    explicit BoostSearch(const NetworkModel& model) {
        const ArcArrays arcs = ArcsOf(model);
        std::vector<std::pair<size_t, size_t>> ends;
        std::vector<ArcWeight> weights;
        for (size_t v = 0; v + 1 < arcs.offsets.size(); ++v) {
            for (auto a = static_cast<size_t>(arcs.offsets[v]); a < static_cast<size_t>(arcs.offsets[v + 1]);
                 ++a) {
                ends.emplace_back(v, static_cast<size_t>(arcs.heads[a]));
                weights.push_back({arcs.weights[a]});
            }
        }
        graph_ = Graph(boost::edges_are_sorted, ends.begin(), ends.end(), weights.begin(),
                       static_cast<size_t>(model.JunctionCount()));
        distance_.assign(static_cast<size_t>(model.JunctionCount()), kInfinity);
        predecessor_.assign(distance_.size(), 0);
    }

    void Run(int32_t source) {
        const auto index = boost::get(boost::vertex_index, graph_);
        boost::dijkstra_shortest_paths(
            graph_, static_cast<size_t>(source - 1),
            boost::predecessor_map(boost::make_iterator_property_map(predecessor_.begin(), index))
                .distance_map(boost::make_iterator_property_map(distance_.begin(), index))
                .weight_map(boost::get(&ArcWeight::weight, graph_)));
    }

    const std::vector<double>& Distances() const noexcept { return distance_; }

private:
    struct ArcWeight {
        double weight = 0.0;
    };

    using Graph = boost::compressed_sparse_row_graph<boost::directedS,
                                                     boost::no_property,
                                                     ArcWeight,
                                                     boost::no_property,
                                                     size_t,
                                                     size_t>;

    Graph graph_;
    std::vector<double> distance_;
    std::vector<size_t> predecessor_;
};

}  // namespace host::bench
