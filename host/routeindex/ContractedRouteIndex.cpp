/*
 * Turns the flat search graph of a network into a contracted one by removing edge elements one at
 * a time and adding arcs that stand for the paths through them. BuildContractedRouteIndex gets the
 * flat description, FlatArcs unpacks its adjacency into a list of arcs, Contraction ranks the
 * elements and appends bypass arcs to that same list, and FillAdjacency writes the list back as
 * two sets split by rank. The order matters: FillAdjacency overwrites the adjacency that FlatArcs
 * reads, and it needs the finished ranks.
 */
#include "host/routeindex/ContractedRouteIndex.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <queue>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/routeindex/RouteIndexWriter.h"

namespace host::routeindex {
namespace {

// Weight 0 decides what is passable and which path is cheapest; the other two are carried along
// from the path it picks.
constexpr size_t kWeights = 3;
constexpr uint32_t kUnranked = 0xFFFFFFFF;

// The costs are those of the connector alone, or for a bypass path of everything between its two
// ends. The weights of the elements from and to are not included.
struct Arc {
    uint32_t from = 0;
    uint32_t to = 0;
    uint64_t connectorType = kConnectorJunction;
    uint32_t connector = 0;
    float costs[kWeights] = {kImpassable, kImpassable, kImpassable};
};

// Adds in double and caps at kImpassable: 2e38 + 2e38 + 0 is above FLT_MAX and comes out as
// impassable, where a float sum would become infinity and slip past the equality tests against
// kImpassable.
float Sum(float a, float b, float c) {
    if (a == kImpassable || b == kImpassable || c == kImpassable) {
        return kImpassable;
    }
    const double sum = static_cast<double>(a) + b + c;
    return sum >= static_cast<double>(kImpassable) ? kImpassable : static_cast<float>(sum);
}

float Weight(const RouteIndexDescription& d, size_t w, uint32_t kind, uint32_t id) {
    const RouteIndexDescription::WeightOfKind& k = d.weights[w][kind];
    return k.stored ? k.values[id] : k.defaultValue;
}

// The transitions of the flat index: its set 0 entries with flag 1, in the run of the element they leave.
std::vector<Arc> FlatArcs(const RouteIndexDescription& d) {
    std::vector<Arc> arcs;
    const RouteIndexDescription::AdjacencySet& set = d.adjacency[0];
    for (uint32_t e = 0; e < set.offsets.size(); ++e) {
        const size_t end = e + 1 < set.offsets.size() ? set.offsets[e + 1] : set.entries.size();
        for (size_t i = set.offsets[e]; i < end; ++i) {
            const uint64_t entry = set.entries[i];
            if ((entry & kDirectionFlag1) == 0) {
                continue;
            }
            Arc arc;
            arc.from = e;
            // Undoes MakeAdjacencyEntry: the neighbour is in bits 34-61, above the connector (bits
            // 0-31) and its type (bits 32-33). The mask cuts off the direction flags in bits 62
            // and 63.
            arc.to = static_cast<uint32_t>((entry >> 34) & 0x0FFFFFFF);
            arc.connectorType = (entry >> 32) & 3;
            arc.connector = static_cast<uint32_t>(entry);
            const uint32_t kind = arc.connectorType == kConnectorTurn ? 2 : 0;
            for (size_t w = 0; w < kWeights; ++w) {
                arc.costs[w] = Weight(d, w, kind, arc.connector);
            }
            arcs.push_back(arc);
        }
    }
    return arcs;
}

// Eliminates the edge elements in a greedy minimum-degree order, appending a bypass path (connector type 3,
// connector = bypass id) between every remaining pair of neighbours of each eliminated element. Returns the
// rank of each element.
class Contraction {
public:
    Contraction(const RouteIndexDescription& d, std::vector<Arc>& arcs) : d_(d), arcs_(arcs) {
        const size_t n = d.edgeData.size();
        out_.resize(n);
        in_.resize(n);
        rank_.assign(n, kUnranked);
        for (uint32_t a = 0; a < arcs.size(); ++a) {
            Link(a);
        }
    }

    // Takes the queued element of lowest degree next, ties going to the lowest id, which makes the
    // order repeatable. Each element gets one rank, from 0 up to the element count less one. Ranks
    // and lists are used up, so an object serves one call.
    std::vector<uint32_t> Run(BuildProgress progress, void* context) {
        using Item = std::pair<size_t, uint32_t>;
        std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
        for (uint32_t v = 0; v < rank_.size(); ++v) {
            queue.push({Degree(v), v});
        }
        uint32_t next = 0;
        while (!queue.empty()) {
            const auto [degree, v] = queue.top();
            queue.pop();
            if (rank_[v] != kUnranked) {
                continue;
            }
            // Eliminations change the degrees of elements already queued. One that rose, say from
            // 2 to 4 through new bypass paths, is queued again with its current degree; one that
            // fell is taken as it comes, without having moved forward in the queue.
            if (const size_t now = Degree(v); now > degree) {
                queue.push({now, v});
                continue;
            }
            Eliminate(v);
            rank_[v] = next++;
            // With 10000 elements the calls come at 4096, 8192 and 10000.
            if (progress != nullptr && (next % 4096 == 0 || next == rank_.size())) {
                progress(context, next, rank_.size());
            }
        }
        return rank_;
    }

    uint64_t BypassCount() const noexcept { return bypassCount_; }

    const std::vector<std::array<float, kWeights>>& BypassWeights() const noexcept { return bypassWeights_; }

private:
    // Only passable arcs take part in the elimination: barriers and live values only raise costs, so an
    // impassable connector never becomes part of a cheapest path.
    void Link(uint32_t a) {
        const Arc& arc = arcs_[a];
        if (arc.costs[0] == kImpassable || arc.from == arc.to) {
            return;
        }
        out_[arc.from].push_back(a);
        in_[arc.to].push_back(a);
    }

    // Counts arcs, not distinct neighbours: a neighbour joined in both directions adds two. Arcs
    // to ranked elements stay in the lists and are skipped here.
    size_t Degree(uint32_t v) const {
        size_t degree = 0;
        for (const uint32_t a : out_[v]) {
            degree += rank_[arcs_[a].to] == kUnranked ? 1 : 0;
        }
        for (const uint32_t a : in_[v]) {
            degree += rank_[arcs_[a].from] == kUnranked ? 1 : 0;
        }
        return degree;
    }

    void Eliminate(uint32_t v) {
        float middle[kWeights];
        for (size_t w = 0; w < kWeights; ++w) {
            middle[w] = Weight(d_, w, 1, v);
        }
        // An element that cannot be crossed gets no bypass paths, but Run still ranks it.
        if (middle[0] == kImpassable) {
            return;
        }
        // Copies: the loops below append to the lists of other elements only, but arcs_ may grow.
        std::vector<uint32_t> ins;
        std::vector<uint32_t> outs;
        for (const uint32_t a : in_[v]) {
            if (rank_[arcs_[a].from] == kUnranked && arcs_[a].from != v) {
                ins.push_back(a);
            }
        }
        for (const uint32_t a : out_[v]) {
            if (rank_[arcs_[a].to] == kUnranked && arcs_[a].to != v) {
                outs.push_back(a);
            }
        }
        for (const uint32_t i : ins) {
            for (const uint32_t o : outs) {
                const uint32_t u = arcs_[i].from;
                const uint32_t w = arcs_[o].to;
                if (u == w) {
                    continue;
                }
                float costs[kWeights];
                for (size_t k = 0; k < kWeights; ++k) {
                    // Costs of 1, 10 and 2 give 13. The ends u and w are left out, so when this
                    // bypass path later becomes a side of another triangle, no element is counted
                    // twice.
                    costs[k] = Sum(arcs_[i].costs[k], middle[k], arcs_[o].costs[k]);
                }
                if (costs[0] == kImpassable) {
                    continue;
                }
                Offer(u, w, costs);
            }
        }
    }

    // Keeps the bypass path u -> w at the cheapest triangle for weight 0, the other weights from it.
    void Offer(uint32_t u, uint32_t w, const float (&costs)[kWeights]) {
        const uint64_t key = uint64_t{u} | (uint64_t{w} << 32);
        // The current size of arcs_ is the index the push_back below gives the new arc, so nothing
        // may be appended in between. The key includes the direction: 3 -> 8 and 8 -> 3 are
        // separate paths.
        const auto [slot, added] = bypassArc_.try_emplace(key, static_cast<uint32_t>(arcs_.size()));
        if (added) {
            Arc arc;
            arc.from = u;
            arc.to = w;
            arc.connectorType = 3;
            arc.connector = static_cast<uint32_t>(bypassCount_++);
            std::copy(std::begin(costs), std::end(costs), arc.costs);
            arcs_.push_back(arc);
            bypassWeights_.push_back({costs[0], costs[1], costs[2]});
            Link(slot->second);
            return;
        }
        Arc& arc = arcs_[slot->second];
        // A path is used in another triangle only when one of its ends is eliminated, and offers
        // for it have stopped by then, so no earlier sum goes stale. With {13, 40, 5} stored, {12,
        // 90, 7} replaces all three values; a minimum per weight would mix two paths.
        if (costs[0] < arc.costs[0]) {
            std::copy(std::begin(costs), std::end(costs), arc.costs);
            bypassWeights_[arc.connector] = {costs[0], costs[1], costs[2]};
        }
    }

    const RouteIndexDescription& d_;
    std::vector<Arc>& arcs_;
    std::vector<std::vector<uint32_t>> out_;
    std::vector<std::vector<uint32_t>> in_;
    std::vector<uint32_t> rank_;
    std::unordered_map<uint64_t, uint32_t> bypassArc_;
    std::vector<std::array<float, kWeights>> bypassWeights_;
    uint64_t bypassCount_ = 0;
};

// Writes each arc with flag 1 in the run of the element it leaves and flag 2 in the run of the one it
// enters: set 0 in the run of the lower-ranked end, set 1 in the run of the higher-ranked one.
void FillAdjacency(const std::vector<Arc>& arcs,
                   const std::vector<uint32_t>& rank,
                   RouteIndexDescription& d) {
    const size_t n = d.edgeData.size();
    std::array<std::vector<std::vector<uint64_t>>, 2> runs;
    runs[0].resize(n);
    runs[1].resize(n);
    for (const Arc& arc : arcs) {
        // An arc from rank 2 to rank 7 is upward: set 0 gets it in the run of its start, set 1 in
        // the run of its end. From rank 7 to rank 2 the sets swap.
        const bool upward = rank[arc.to] > rank[arc.from];
        runs[upward ? 0 : 1][arc.from].push_back(
            MakeAdjacencyEntry(arc.connector, arc.connectorType, arc.to, kDirectionFlag1));
        runs[upward ? 1 : 0][arc.to].push_back(
            MakeAdjacencyEntry(arc.connector, arc.connectorType, arc.from, kDirectionFlag2));
    }
    for (size_t s = 0; s < 2; ++s) {
        RouteIndexDescription::AdjacencySet& set = d.adjacency[s];
        set.entries.clear();
        set.offsets.clear();
        for (const std::vector<uint64_t>& run : runs[s]) {
            // Runs of 2, 0 and 3 entries give the offsets 0, 2, 2: an empty run shares its offset
            // with the next, and no closing offset is written.
            set.offsets.push_back(static_cast<uint32_t>(set.entries.size()));
            set.entries.insert(set.entries.end(), run.begin(), run.end());
        }
    }
}

}  // namespace

RouteIndexDescription BuildContractedRouteIndex(std::shared_ptr<const NetworkModel> model,
                                                ITravelMode* mode,
                                                uint64_t buildTime,
                                                BuildProgress progress,
                                                void* progressContext) {
    if (!model) {
        throw std::invalid_argument("no network model");
    }
    // Turn ids start at 1. Checking before the flat build refuses such a network without doing
    // that work.
    for (int32_t t = 1; t <= model->TurnCount(); ++t) {
        if (model->TurnAt(t).edges.size() != 2) {
            throw std::invalid_argument(kLongTurnRefused);
        }
    }
    RouteIndexDescription d = BuildFlatRouteIndex(model, mode, buildTime);
    std::vector<Arc> arcs = FlatArcs(d);
    Contraction contraction(d, arcs);
    const std::vector<uint32_t> rank = contraction.Run(progress, progressContext);
    FillAdjacency(arcs, rank, d);
    d.order = rank;
    d.bypassPathCount = contraction.BypassCount();
    for (size_t w = 0; w < kWeights; ++w) {
        RouteIndexDescription::WeightOfKind& bypass = d.weights[w][3];
        bypass.stored = true;
        bypass.values.clear();
        for (const std::array<float, kWeights>& costs : contraction.BypassWeights()) {
            bypass.values.push_back(costs[w]);
        }
    }
    // Sized only now, since the number of bypass paths is known once Run has finished.
    d.labels[1].assign(d.bypassPathCount, 0);
    d.labels[3].assign(d.turnData.size(), 0);
    return d;
}

}  // namespace host::routeindex
