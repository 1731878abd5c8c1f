/*
 * Turns a list of network nodes into a short path from a route's start-depot node to its end-depot
 * node. init picks the construction from the settings and creates the neighbour lists and the
 * improver, so it must succeed before solve, which uses them unchecked. Each solve loads the node
 * set, rebuilds the lists over it, lets the construction lay out a path of local indices, passes
 * that path to the improver if it holds more than one node, and translates the result back to node
 * ids. Set, lists and path are members that the next solve overwrites.
 */
#include "vrp/engine/search/SimpleTsp.h"

#include <algorithm>
#include <utility>

#include "containers/Stopwatch.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Route.h"

namespace meridane::VRP {

namespace {

// A missing depot yields kNoNode, which solve then uses as that end of the path.
uint32_t DepotNode(const Depot* depot) noexcept {
    return depot ? static_cast<uint32_t>(depot->node) : kNoNode;
}

}  // namespace

// Reports the time of the path as constructed, before the improver changes it, so it may differ
// from the solver's own figure.
DiagnosticsRecord Simple_TSP::Construction_algo::write_diagnostics() const {
    DiagnosticsRecord out(name(), "SimpleTSP");
    out.AddDouble("TourTravelTime", travel_time_);
    return out;
}

// Sequential insertion. The first node is charged both its legs: the direct s-e leg costs nothing.

double Simple_TSP::Sequential_insertion_algo::construct(const Tsp_node_set& nodes,
                                                        const Tsp_neighbor_lists*,
                                                        Tsp_vector<int32_t>& tour) {
    Stopwatch watch;
    watch.Start();
    // Invariant: legs_[k] is the charged time from tour[k] to tour[k + 1], so legs_ stays one
    // entry shorter than tour. Nodes go only between two entries, which keeps the start first and
    // the end last.
    tour.assign({nodes.start(), nodes.end()});
    legs_.assign(1, 0.0);
    double total = 0.0;
    for (int32_t v = 0; v < nodes.count(); ++v) {
        size_t best = 0;
        double bestCost = 0.0;
        double bestIn = 0.0;
        double bestOut = 0.0;
        // Each leg is priced by the detour through v. The first leg is taken unconditionally, so a
        // best place exists; on equal costs the earlier leg stays.
        for (size_t k = 0; k < legs_.size(); ++k) {
            const double in = nodes.time(tour[k], v);
            const double out = nodes.time(v, tour[k + 1]);
            const double cost = in + out - legs_[k];
            if (k == 0 || cost < bestCost) {
                best = k;
                bestCost = cost;
                bestIn = in;
                bestOut = out;
            }
        }
        // Splitting a leg replaces one entry with two. With path s, a, e and legs 3 and 4, putting
        // b on the first leg with in = 1 and out = 2 costs 1 + 2 - 3 = 0: the path becomes s, b,
        // a, e, the legs 1, 2, 4, and the total stays 7, their sum.
        tour.insert(tour.begin() + std::ptrdiff_t(best) + 1, v);
        legs_[best] = bestIn;
        legs_.insert(legs_.begin() + std::ptrdiff_t(best) + 1, bestOut);
        total += bestCost;
    }
    watch.Stop();
    travel_time_ = total;
    elapsed_ = watch.Seconds();
    return total;
}

// Greedy edges.

void Simple_TSP::Greedy_algo::build_edges(const Tsp_node_set& nodes) {
    const int32_t n = nodes.count();
    const int32_t s = nodes.start();
    const int32_t e = nodes.end();
    edges_.clear();
    // n edges leave s, n enter e and n * (n - 1) run between nodes: 12 for three nodes, within the
    // 25 reserved. No edge enters s or leaves e, and the direct edge from s to e is left out.
    edges_.reserve(size_t(n + 2) * size_t(n + 2));
    from_start_.assign(size_t(n) + 2, 0.0);
    for (int32_t v = 0; v < n; ++v) {
        from_start_[size_t(v)] = nodes.time(s, v);
        edges_.push_back({s, v, from_start_[size_t(v)]});
    }
    for (int32_t u = 0; u < n; ++u) {
        for (int32_t v = 0; v < n; ++v) {
            if (u != v) {
                edges_.push_back({u, v, nodes.time(u, v)});
            }
        }
        edges_.push_back({u, e, nodes.time(u, e)});
    }
    // Equal times take the edge whose tail is nearer the start first; the ends break the last ties.
    std::sort(edges_.begin(), edges_.end(), [this](const Edge& a, const Edge& b) {
        if (a.time != b.time) {
            return a.time < b.time;
        }
        const double ta = from_start_[size_t(a.from)];
        const double tb = from_start_[size_t(b.from)];
        if (ta != tb) {
            return ta < tb;
        }
        // No two edges share both ends, so the order is total and the result does not depend on
        // how std::sort treats equals.
        return a.from != b.from ? a.from < b.from : a.to < b.to;
    });
}

// Joins path fragments along the sorted edges. A join that would close the path from s to e before every
// node is on it is refused, so the last accepted edge is the one that joins the two fragments holding s and
// e.
double Simple_TSP::Greedy_algo::select_edges(const Tsp_node_set& nodes) {
    const int32_t n = nodes.count();
    const int32_t s = nodes.start();
    const int32_t e = nodes.end();
    // -1 means no successor, no predecessor or no fragment yet. The values in fragment_ index the
    // three vectors below it, whose entries go stale once a fragment is absorbed by another.
    successor_.assign(size_t(n) + 2, -1);
    predecessor_.assign(size_t(n) + 2, -1);
    fragment_.assign(size_t(n) + 2, -1);
    fragment_start_.clear();
    fragment_end_.clear();
    fragment_cost_.clear();
    int32_t accepted = 0;
    for (const Edge& edge : edges_) {
        // A path through n nodes and both ends has n + 1 edges, so the rest of the list is not
        // needed.
        if (accepted == n + 1) {
            break;
        }
        const int32_t u = edge.from;
        const int32_t v = edge.to;
        // This leaves each node at most one edge in and one out. It also means that a u already in
        // a fragment is that fragment's end and such a v its start, on which the joins below rely.
        if (successor_[size_t(u)] != -1 || predecessor_[size_t(v)] != -1) {
            continue;
        }
        const int32_t fu = fragment_[size_t(u)];
        const int32_t fv = fragment_[size_t(v)];
        // Joining the end of a fragment to its own start would close a cycle.
        if (fu != -1 && fu == fv) {
            continue;
        }
        const int32_t start = fu != -1 ? fragment_start_[size_t(fu)] : u;
        const int32_t end = fv != -1 ? fragment_end_[size_t(fv)] : v;
        // With two nodes a and b and s to a accepted, the edge a to e would leave b out. Passing
        // it over for good loses nothing: b can only come after a or before e, and either takes up
        // an end this edge needs.
        if (accepted < n && start == s && end == e) {
            continue;
        }
        if (fu == -1 && fv == -1) {
            fragment_[size_t(u)] = fragment_[size_t(v)] = static_cast<int32_t>(fragment_start_.size());
            fragment_start_.push_back(u);
            fragment_end_.push_back(v);
            fragment_cost_.push_back(edge.time);
        } else if (fu == -1) {
            fragment_[size_t(u)] = fv;
            fragment_start_[size_t(fv)] = u;
            fragment_cost_[size_t(fv)] += edge.time;
        } else if (fv == -1) {
            fragment_[size_t(v)] = fu;
            fragment_end_[size_t(fu)] = v;
            fragment_cost_[size_t(fu)] += edge.time;
        } else {
            // The fragment of v is absorbed: its nodes, followed along their successors, take the
            // id fu.
            for (int32_t w = v; w != -1; w = successor_[size_t(w)]) {
                fragment_[size_t(w)] = fu;
            }
            fragment_end_[size_t(fu)] = fragment_end_[size_t(fv)];
            fragment_cost_[size_t(fu)] += fragment_cost_[size_t(fv)] + edge.time;
        }
        successor_[size_t(u)] = v;
        predecessor_[size_t(v)] = u;
        ++accepted;
    }
    // After n + 1 joins one fragment holds the whole path, so its cost is the path's. At least one
    // node is required, since otherwise fragment_ of s would still be -1; construct handles the
    // empty set itself.
    return fragment_cost_[size_t(fragment_[size_t(s)])];
}

double Simple_TSP::Greedy_algo::construct(const Tsp_node_set& nodes,
                                          const Tsp_neighbor_lists*,
                                          Tsp_vector<int32_t>& tour) {
    Stopwatch watch;
    watch.Start();
    tour.assign(1, nodes.start());
    double total = 0.0;
    if (nodes.count() == 0) {
        // No edge is selected: the path is the direct leg, charged as travelled.
        total = nodes.time(nodes.start(), nodes.end());
        tour.push_back(nodes.end());
    } else {
        build_edges(nodes);
        total = select_edges(nodes);
        // The end has no successor, so the walk stops right after appending it.
        for (int32_t v = successor_[size_t(nodes.start())]; v != -1; v = successor_[size_t(v)]) {
            tour.push_back(v);
        }
    }
    watch.Stop();
    travel_time_ = total;
    elapsed_ = watch.Seconds();
    return total;
}

// Nearest neighbour.

int32_t Simple_TSP::Nearest_neighbor_algo::first_unvisited(
    std::span<const Tsp_neighbor_lists::Entry> list) const noexcept {
    // construct marks both ends as visited from the outset, so they are not returned even if a
    // list holds them. A result of -1 says only that this list has run dry; nodes outside it may
    // still be waiting.
    for (const Tsp_neighbor_lists::Entry& entry : list) {
        if (!visited_[size_t(entry.node)]) {
            return entry.node;
        }
    }
    return -1;
}

void Simple_TSP::Nearest_neighbor_algo::visit(const Tsp_node_set& nodes,
                                              Tsp_vector<int32_t>& tour,
                                              int32_t node) {
    // The leg is charged before the push, while tour.back() is still the node it starts from.
    total_ += nodes.time(tour.back(), node);
    visited_[size_t(node)] = 1;
    tour.push_back(node);
}

bool Simple_TSP::Nearest_neighbor_algo::extend(const Tsp_node_set& nodes,
                                               const Tsp_neighbor_lists& nearest,
                                               Tsp_vector<int32_t>& tour) {
    const int32_t next = first_unvisited(nearest.of(tour.back()));
    if (next < 0) {
        return false;
    }
    visit(nodes, tour, next);
    return true;
}

bool Simple_TSP::Nearest_neighbor_algo::extend_pair(const Tsp_node_set& nodes,
                                                    const Tsp_neighbor_lists& nearest,
                                                    Tsp_vector<int32_t>& tour) {
    int32_t bestB = -1;
    int32_t bestC = -1;
    double bestSum = 0.0;
    // Each unvisited b is judged together with the first unvisited c of its own list. A b at 2
    // whose c is 9 away sums to 11; a farther b at 3 whose c is 4 away gives 7 and wins.
    for (const Tsp_neighbor_lists::Entry& b : nearest.of(tour.back())) {
        if (visited_[size_t(b.node)]) {
            continue;
        }
        int32_t c = -1;
        double bc = 0.0;
        for (const Tsp_neighbor_lists::Entry& entry : nearest.of(b.node)) {
            if (!visited_[size_t(entry.node)]) {
                c = entry.node;
                bc = entry.time;
                break;
            }
        }
        // A b without an unvisited c is passed over; if none has one, construct falls back to a
        // single step.
        if (c >= 0 && (bestB < 0 || b.time + bc < bestSum)) {
            bestB = b.node;
            bestC = c;
            bestSum = b.time + bc;
        }
    }
    if (bestB < 0) {
        return false;
    }
    visit(nodes, tour, bestB);
    visit(nodes, tour, bestC);
    return true;
}

double Simple_TSP::Nearest_neighbor_algo::construct(const Tsp_node_set& nodes,
                                                    const Tsp_neighbor_lists* nearest,
                                                    Tsp_vector<int32_t>& tour) {
    Stopwatch watch;
    watch.Start();
    const int32_t n = nodes.count();
    visited_.assign(size_t(n) + 2, 0);
    visited_[size_t(nodes.start())] = visited_[size_t(nodes.end())] = 1;
    tour.assign(1, nodes.start());
    total_ = 0.0;
    if (nearest && two_step_) {
        // The tour also holds the start, so a size below n means at least two nodes are left,
        // enough for a pair. With n = 4 the sizes run 1, 3, 5 and all nodes are placed; with n = 5
        // they stop at 5 and the one node left takes a single step.
        while (std::cmp_less(tour.size(), n) &&
               (extend_pair(nodes, *nearest, tour) || extend(nodes, *nearest, tour))) {
        }
        if (std::cmp_equal(tour.size(), n)) {
            extend(nodes, *nearest, tour);
        }
    } else if (nearest) {
        while (std::cmp_less_equal(tour.size(), n) && extend(nodes, *nearest, tour)) {
        }
    }
    // Lists shorter than the node set can run dry: the nodes left follow in list order, so that none is lost.
    for (int32_t v = 0; v < n; ++v) {
        if (!visited_[size_t(v)]) {
            visit(nodes, tour, v);
        }
    }
    total_ += nodes.time(tour.back(), nodes.end());
    tour.push_back(nodes.end());
    watch.Stop();
    travel_time_ = total_;
    elapsed_ = watch.Seconds();
    return total_;
}

// Set-up and solve.

int32_t Simple_TSP::init(Route& route) {
    const Algo_params& settings = route.folder()->settings();
    switch (settings.SimpleTSPConstructionAlgo) {
        case 0:
            construction_ = &sequential_;
            break;
        case 1:
            construction_ = &greedy_;
            break;
        case 2:
        case 3:
            nearest_neighbor_.set_two_step(settings.SimpleTSPConstructionAlgo == 3);
            construction_ = &nearest_neighbor_;
            break;
        default:
            // Nothing has been changed at this point, so an earlier set-up stays in force.
            return kFailure;
    }
    route_ = &route;
    // The reset matters when init runs again with another code: solve decides by nearest_ whether
    // to build these lists and pass them on.
    if (settings.SimpleTSPConstructionAlgo >= 2) {
        nearest_.emplace(route.MaxOrderCount, route.MaxOrderCount);
    } else {
        nearest_.reset();
    }
    const int32_t listSize = settings.SimpleTSP3OptNeighborListSize;
    // INT32_MAX stands for no limit, so the maximum order count takes its place; reported_ keeps
    // the raw value, by which write_diagnostics leaves the size out.
    three_opt_lists_.emplace(listSize < INT32_MAX ? listSize : route.MaxOrderCount, route.MaxOrderCount);
    improver_.emplace(settings);
    reported_ = {settings.SimpleTSP3OptSkipDuplicateMoves != 0,
                 settings.SimpleTSP3OptApplyFirstImproving != 0,
                 settings.SimpleTSP3OptUseDontLookBits != 0,
                 listSize,
                 settings.SimpleTSP4OptStepSize,
                 settings.SimpleTSPIterated3OptLoopFactor};
    return kOk;
}

double Simple_TSP::solve(std::span<const uint32_t> nodes, Tsp_vector<uint32_t>& tour, double target) {
    Stopwatch watch;
    watch.Start();
    const uint32_t s = DepotNode(route_->start_depot);
    const uint32_t e = DepotNode(route_->end_depot);
    // With one node for both depots its orders are visited once, right after the start.
    bool atStart = false;
    bool atEnd = false;
    nodes_.clear();
    // Nodes at a depot coincide with an end of the path, so they are only flagged, and several of
    // them give one extra visit. With s = 7, e = 9 and the nodes 7, 4, 9, 9, 5 the set gets 4 and
    // 5, and the tour is 7, 7, then 4 and 5 in the order found, then 9, 9.
    for (const uint32_t node : nodes) {
        if (node == s) {
            atStart = true;
        } else if (node == e) {
            atEnd = true;
        } else {
            nodes_.push_back(node);
        }
    }
    // This comes first because the lists, the construction and the improver work on the set's
    // local indices.
    set_.assign(route_->impedance(), s, e, nodes_);
    if (nearest_) {
        nearest_->build(set_);
    }
    three_opt_lists_->build(set_);
    node_count_ = set_.count();
    double travel = construction_->construct(set_, nearest_ ? &*nearest_ : nullptr, path_);
    // With one node or none there is only one possible path.
    if (set_.count() > 1) {
        travel = improver_->run(set_, path_, *three_opt_lists_, target);
    }
    tour.clear();
    tour.push_back(s);
    if (atStart) {
        tour.push_back(s);
    }
    // The first and last entries of path_ are the two ends, which are written separately around
    // this loop.
    for (size_t k = 1; k + 1 < path_.size(); ++k) {
        tour.push_back(set_.node(path_[k]));
    }
    if (atEnd) {
        tour.push_back(e);
    }
    tour.push_back(e);
    watch.Stop();
    travel_time_ = travel;
    elapsed_ = watch.Seconds();
    return travel;
}

DiagnosticsRecord Simple_TSP::write_diagnostics() const {
    DiagnosticsRecord out("SimpleTSP", "MST_Clustering");
    // Before a successful init there is nothing to report beyond the header.
    if (!construction_ || !improver_) {
        return out;
    }
    out.AddInt("InputNodeCount", static_cast<int32_t>(std::min<int64_t>(node_count_, INT32_MAX)));
    out.AddDouble("TourTravelTime", travel_time_);
    out.AddString("ConstructionAlgo", construction_->name());
    if (reported_.skip_duplicate_moves) {
        out.AddString("3OptAlgo::SkipDuplicateMoves", "true");
    }
    if (reported_.first_improving) {
        out.AddString("3OptAlgo::ApplyFirstImproving", "true");
    }
    if (reported_.dont_look_bits) {
        out.AddString("3OptAlgo::UseDontLookBits", "true");
    }
    if (reported_.list_size != INT32_MAX) {
        out.AddInt("3OptAlgo::NeighborListSize", reported_.list_size);
    }
    if (reported_.step_size > 0) {
        out.AddInt("4Opt::StepSize", reported_.step_size);
    }
    if (reported_.loop_factor > 0) {
        out.AddInt("I3Opt::LoopFactor", reported_.loop_factor);
    }
    const DiagnosticsRecord::Text nested[] = {construction_->write_diagnostics().ToJSON(),
                                              improver_->write_diagnostics().ToJSON()};
    out.InsertNested(0, nested);
    return out;
}

}  // namespace meridane::VRP
