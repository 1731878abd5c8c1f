/*
 * Groups orders into clusters that each aim to fill one route, by cutting up a maximum-weight
 * spanning forest of their locations. Orders are sorted by node and gathered into locations, near
 * locations are joined by weighted edges, and the forest is then eaten from its leaves inward: a
 * star's centre absorbs its leaves while order count, load and tour time allow, and otherwise
 * sheds a cluster. The steps in run depend on their order, since each reads the vectors the one
 * before filled and sorted. Clusters go to the output sequence as orders in tour order followed by
 * a null. Scratch members such as expanded_ and owner_ are shared by the helpers and hold good
 * only within one step.
 */
#include "vrp/engine/search/MstClustering.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <numeric>
#include <string>

#include "platform/os/file.h"

#include "vrp/engine/ImpedanceCalc.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"

namespace meridane::VRP {

namespace {

// Weight of a neighbour closer than the minimum boundary distance, and of its edge.
constexpr double kCloseWeight = kOpen;
// Other neighbours get shares of at most 1 from each end, so at most about 2 once merged, while a
// close pair gets 10 from both ends, 20 in all. Close pairs therefore enter the forest first.
constexpr double kCloseEdgeWeight = 10.0;
// Marks added to the debug copy of the graph edges: not in the forest, and cut by a split.
constexpr double kNotInForestMark = 100.0;
// The marks stay readable because graph edges weigh at most about 2: an edge of 0.4 outside the
// forest is written as 100.4, and as 1000.4 if a split also cut it.
constexpr double kCutMark = 900.0;

// The -1 for a missing depot makes time() return 0 and becomes kNoNode for the tour solvers.
int32_t DepotNode(const Depot* depot) noexcept {
    return depot ? depot->node : -1;
}

// A node as the tour solvers take it: a missing (negative) node is their missing node.
uint32_t TourNode(int32_t node) noexcept {
    return node < 0 ? kNoNode : static_cast<uint32_t>(node);
}

// Load is measured in the first quantity dimension alone; a folder without dimensions, or an order
// without quantities, counts as 0.
double FirstQuantity(const Qty_vector& quantities, int32_t dimensions) noexcept {
    return dimensions >= 1 && quantities.made() ? quantities[0] : 0.0;
}

// Orders edges by their ends and ignores the weight. Merging and the binary searches of the debug
// marks must use this same order.
bool EdgeLess(const auto& x, const auto& y) noexcept {
    return x.a != y.a ? x.a < y.a : x.b < y.b;
}

}  // namespace

// A route without capacity values, or a folder without dimensions, gets an open capacity limit.
MST_Clustering::MST_Clustering(Route& route) noexcept
    : order_limit_(route.MaxOrderCount),
      capacity_limit_(route.folder()->dimensions() >= 1 && route.capacity.made() ? route.capacity[0] : kOpen),
      time_limit_(route.MaxTotalTime),
      calc_(route.impedance()),
      start_node_(DepotNode(route.start_depot)),
      end_node_(DepotNode(route.end_depot)),
      settings_(&route.folder()->settings()),
      route_(&route) {}

// Fills sequence with the orders of each cluster followed by a null. The state of an earlier run
// is dropped first, and component_count_ stays -1 when the run ends before a forest is built.
int32_t MST_Clustering::run(std::span<Order* const> orders, Cluster_vector<Order*>& sequence) noexcept {
    try {
        sequence.clear();
        component_count_ = -1;
        counter_ = 0;
        locations_.clear();
        nodes_.clear();
        edges_.clear();
        graph_edges_.clear();
        forest_.clear();
        cut_pairs_.clear();
        orders_.clear();
        for (Order* order : orders) {
            if (order) {
                orders_.push_back(order);
            }
        }
        // Puts orders of one node side by side for build_locations and makes nodes_ ascending,
        // which location_of needs. The id settles ties, so the result does not depend on the input
        // order.
        std::sort(orders_.begin(), orders_.end(), [](const Order* x, const Order* y) {
            return x->node != y->node ? x->node < y->node : x->id() < y->id();
        });
        build_locations(sequence);
        // Empty when there were no orders, or when a single location was already sent out whole.
        if (locations_.empty()) {
            return kOk;
        }
        build_edges();
        if (edges_.empty()) {
            emit_isolated(sequence);
            return kOk;
        }
        // Merging leaves both lists sorted by their ends. graph_edges_ must stay that way for
        // mark_debug_weights, while edges_ is sorted again by weight for the forest.
        merge_edges(edges_);
        merge_edges(graph_edges_);
        std::sort(edges_.begin(), edges_.end(), [](const Edge& x, const Edge& y) {
            return x.weight != y.weight ? x.weight > y.weight : EdgeLess(x, y);
        });
        spanning_forest();
        // Each forest edge joins two trees into one, so 7 locations with 5 forest edges make 2
        // trees.
        component_count_ = static_cast<int32_t>(locations_.size() - forest_.size());
        link_neighbours();
        const int32_t status = merge_stars(sequence);
        if (status != kOk) {
            return status;
        }
        // A location without a forest edge is never a star: it goes out alone, after the trees.
        emit_isolated(sequence);
        if (settings_->DiagnosticLevel > 3) {
            // Alters the weights of graph_edges_, so it has to wait until the clustering is done.
            mark_debug_weights();
            write_debug_files();
        }
        return kOk;
    } catch (const std::bad_alloc&) {
        // sequence may already hold some clusters when memory runs out.
        return kOutOfMemory;
    }
}

// Locations.

void MST_Clustering::build_locations(Cluster_vector<Order*>& sequence) {
    // Turns each run of orders at one node into a location. Where a node has more than a route can
    // take, full groups go straight to the output and the remainder becomes the location.
    const int32_t dimensions = route_->folder()->dimensions();
    const int32_t n = static_cast<int32_t>(orders_.size());
    int32_t i = 0;
    while (i < n) {
        const int32_t node = orders_[size_t(i)]->node;
        int32_t first = i;
        double quantity = 0.0;
        double service = 0.0;
        double tourTime = 0.0;
        // Starts a group with one order, timed from the start depot to the node, its service, and
        // on to the end depot. Limits are not tested here, so an order that breaks one by itself
        // still forms a group.
        const auto begin = [&](int32_t at) {
            const Order* order = orders_[size_t(at)];
            first = at;
            quantity = FirstQuantity(order->delivery, dimensions);
            service = order->service_time;
            tourTime = time(start_node_, node) + service + time(node, end_node_);
        };
        begin(i);
        int32_t j = i + 1;
        for (; j < n && orders_[size_t(j)]->node == node; ++j) {
            const Order* order = orders_[size_t(j)];
            quantity += FirstQuantity(order->delivery, dimensions);
            service += order->service_time;
            tourTime += order->service_time;
            // j - first counts the orders before this one. With a limit of 3 and first at 0, the
            // test holds at j = 3: orders 0 to 2 go out and a new group starts at 3. Further
            // orders at the node add service but no travel.
            if (j - first >= order_limit_ || quantity > capacity_limit_ || tourTime > time_limit_) {
                // The orders before this one fill a route on their own.
                sequence.insert(sequence.end(), orders_.begin() + first, orders_.begin() + j);
                sequence.push_back(nullptr);
                begin(j);
            }
        }
        Location& location = locations_.emplace_back();
        location.node = node;
        location.x = orders_[size_t(first)]->x;
        location.y = orders_[size_t(first)]->y;
        location.first = first;
        // own_count stays at the location's own orders, whereas count grows as others are
        // absorbed.
        location.own_count = location.count = j - first;
        location.quantity = quantity;
        location.service = service;
        location.tour_time = tourTime;
        nodes_.push_back(node);
        i = j;
    }
    // With one location there is nothing to join: its orders go out here, and clearing the vectors
    // makes run stop.
    if (locations_.size() == 1) {
        const Location& only = locations_.front();
        sequence.insert(sequence.end(), orders_.begin() + only.first,
                        orders_.begin() + only.first + only.own_count);
        sequence.push_back(nullptr);
        locations_.clear();
        nodes_.clear();
    }
}

// Edges of the neighbour graph: each location's nearest others by two-way distance, weighted by closeness
// relative to the location's other neighbours; a graph edge also needs no nearer kept neighbour of the
// location closer to its far end.

void MST_Clustering::build_edges() {
    struct Entry {
        int32_t location;
        double weight;
        double distance;
    };

    const int64_t k = settings_->NListMinCount;
    const double boundary = settings_->minimum_boundary_distance;
    const int32_t count = static_cast<int32_t>(locations_.size());
    Cluster_vector<Entry> entries;
    for (int32_t a = 0; a < count; ++a) {
        entries.clear();
        int64_t close = 0;
        for (int32_t b = 0; b < count; ++b) {
            if (b == a) {
                continue;
            }
            const double d = two_way(nodes_[size_t(a)], nodes_[size_t(b)], true);
            // A pair with no usable distance either way gets no edge, which can split the graph
            // into several trees.
            if (d >= kOpen) {
                continue;
            }
            // A zero (or vanishing) distance counts as close, so that no weight becomes infinite.
            if (d < boundary || 1.0 / d >= kCloseWeight) {
                entries.push_back({b, kCloseWeight, d});
                ++close;
            } else {
                entries.push_back({b, 1.0 / d, d});
            }
        }
        // Close neighbours are kept on top of the k others: with k = 3, 2 close and 10 reachable,
        // 5 are kept.
        const auto keep = static_cast<ptrdiff_t>(std::min<int64_t>(int64_t(entries.size()), k + close));
        // Other weights lie below kCloseWeight, so the close entries fill the first places. The
        // loops that start at close rely on this.
        std::partial_sort(entries.begin(), entries.begin() + keep, entries.end(),
                          [](const Entry& x, const Entry& y) {
                              return x.weight != y.weight ? x.weight > y.weight : x.location < y.location;
                          });
        // Close entries stay out of the sum, as their weight would swamp it. For others at
        // distances 2 and 4 the weights 0.5 and 0.25 sum to 0.75 and give edges of about 0.667 and
        // 0.333.
        double sum = 0.0;
        for (ptrdiff_t j = ptrdiff_t(close); j < keep; ++j) {
            sum += entries[size_t(j)].weight;
        }
        for (ptrdiff_t j = 0; j < keep; ++j) {
            const Entry& entry = entries[size_t(j)];
            const double weight = entry.weight == kCloseWeight ? kCloseEdgeWeight : entry.weight / sum;
            edges_.push_back({std::min(a, entry.location), std::max(a, entry.location), weight});
        }
        for (ptrdiff_t j = ptrdiff_t(close); j < keep; ++j) {
            const Entry& entry = entries[size_t(j)];
            bool shadowed = false;
            for (ptrdiff_t c = 0; c < j && !shadowed; ++c) {
                // A neighbour at distance 5 is shadowed when a nearer kept one, close ones
                // included, lies 3 from it.
                shadowed = two_way(nodes_[size_t(entries[size_t(c)].location)],
                                   nodes_[size_t(entry.location)], true) < entry.distance;
            }
            if (!shadowed) {
                // The last keep entries of edges_ are this location's, in the order of entries, so
                // this index is the edge just made for entry j.
                graph_edges_.push_back(edges_[edges_.size() - size_t(keep) + size_t(j)]);
            }
        }
    }
}

// Adds up the weights of edges with the same ends, so a pair chosen from both sides, say with
// 0.667 and 0.5, ends as one edge of 1.167. It compacts in place: out does not pass k, so no
// unread edge is overwritten.
void MST_Clustering::merge_edges(Cluster_vector<Edge>& edges) {
    std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return EdgeLess(x, y); });
    size_t out = 0;
    for (size_t k = 0; k < edges.size(); ++k) {
        if (out > 0 && edges[out - 1].a == edges[k].a && edges[out - 1].b == edges[k].b) {
            edges[out - 1].weight += edges[k].weight;
        } else {
            edges[out++] = edges[k];
        }
    }
    edges.resize(out);
}

// Kruskal over the edges in weight-descending order: the maximum-weight spanning forest.
void MST_Clustering::spanning_forest() {
    // These parents belong to the union-find alone and are unrelated to the parent stored in a
    // location.
    Cluster_vector<int32_t> parent(locations_.size());
    std::iota(parent.begin(), parent.end(), 0);
    const auto root = [&parent](int32_t x) {
        while (parent[size_t(x)] != x) {
            // Halves the path on the way up, which keeps later searches short.
            parent[size_t(x)] = parent[size_t(parent[size_t(x)])];
            x = parent[size_t(x)];
        }
        return x;
    };
    for (const Edge& edge : edges_) {
        const int32_t ra = root(edge.a);
        const int32_t rb = root(edge.b);
        // Equal roots mean that the ends are already connected, and the edge would close a cycle.
        if (ra != rb) {
            parent[size_t(rb)] = ra;
            forest_.push_back(edge);
        }
    }
}

// Stores both edge lists at both ends. Tree links shrink as the merging goes on; graph links stay
// as they are.
void MST_Clustering::link_neighbours() {
    for (const Edge& edge : forest_) {
        locations_[size_t(edge.a)].tree_neighbours.push_back({edge.b, edge.weight});
        locations_[size_t(edge.b)].tree_neighbours.push_back({edge.a, edge.weight});
    }
    for (const Edge& edge : graph_edges_) {
        locations_[size_t(edge.a)].graph_neighbours.push_back(edge.b);
        locations_[size_t(edge.b)].graph_neighbours.push_back(edge.a);
    }
    // Between uses the entries of owner_ are -1; best_pair and remove_from_tree mark locations in
    // it and must reset them.
    owner_.assign(locations_.size(), -1);
}

// Merge and emit.

int32_t MST_Clustering::merge_stars(Cluster_vector<Order*>& sequence) {
    // The solver has to be set up before the first full tour is asked for.
    const int32_t status = tsp_.init(*route_);
    if (status != kOk) {
        return status;
    }
    counter_ = 0;
    Cluster_vector<Tree_link> stars;
    for (;;) {
        collect_stars(stars);
        if (stars.empty()) {
            return kOk;
        }
        // Stars with the heaviest leaf edges go first, and the lower location number settles ties.
        std::sort(stars.begin(), stars.end(), [](const Tree_link& x, const Tree_link& y) {
            return x.weight != y.weight ? x.weight > y.weight : x.location < y.location;
        });
        bool progressed = false;
        for (const Tree_link& star : stars) {
            // The call stands left of the || so that earlier progress cannot skip it. The star
            // list dates from the start of the round, but process_star reads the links afresh and
            // so sees what earlier stars changed.
            progressed = process_star(star.location, sequence) || progressed;
        }
        // Every star sheds or absorbs something; a round that changes nothing leaves the rest to go out
        // alone.
        if (!progressed) {
            return kOk;
        }
    }
}

// Finds the locations with at most one neighbour that is not a leaf. In the path 0-1-2-3-4 these
// are 1 and 3: location 2 has two inner neighbours, and the ends are leaves of larger stars.
void MST_Clustering::collect_stars(Cluster_vector<Tree_link>& stars) const {
    stars.clear();
    const int32_t count = static_cast<int32_t>(locations_.size());
    for (int32_t i = 0; i < count; ++i) {
        const auto& links = locations_[size_t(i)].tree_neighbours;
        if (links.size() == 1) {
            const int32_t other = links.front().location;
            // Two leaves joined just to each other form one star, entered under the lower number
            // so that it is not listed twice.
            if (locations_[size_t(other)].tree_neighbours.size() == 1 && i < other) {
                stars.push_back({i, links.front().weight});
            }
        } else if (links.size() >= 2) {
            int32_t inner = 0;
            double weight = 0.0;
            for (const Tree_link& link : links) {
                if (locations_[size_t(link.location)].tree_neighbours.size() >= 2) {
                    ++inner;
                } else {
                    weight += link.weight;
                }
            }
            if (inner <= 1) {
                stars.push_back({i, weight});
            }
        }
    }
}

// Lets the centre absorb all its leaves if the group fits a route, else makes it shed one cluster;
// the rest then waits for a later round. Returns false when no leaf is left to work on.
bool MST_Clustering::process_star(int32_t star, Cluster_vector<Order*>& sequence) {
    Location& centre = locations_[size_t(star)];
    Cluster_vector<Tree_link> members;
    const Tree_link* far = nullptr;
    for (const Tree_link& link : centre.tree_neighbours) {
        if (locations_[size_t(link.location)].tree_neighbours.size() < 2) {
            members.push_back(link);
        } else {
            far = &link;
        }
    }
    if (members.empty()) {
        return false;
    }
    int64_t count = centre.count;
    double quantity = centre.quantity;
    Cluster_vector<int32_t> group{star};
    for (const Tree_link& member : members) {
        count += locations_[size_t(member.location)].count;
        quantity += locations_[size_t(member.location)].quantity;
        group.push_back(member.location);
    }
    // The open time stands for a group that fails the order or capacity limit: no tour is
    // computed, and the test below sends it to the split.
    Timed_tour tour;
    tour.time = kOpen;
    bool full = false;
    if (count <= order_limit_ && quantity <= capacity_limit_) {
        tour = quick_tour(group);
        // A quick tour above the limit gets a second chance with the full tour, which may be
        // shorter.
        if (tour.time > time_limit_) {
            full = true;
            tour = tour_time(group, true);
        }
    }
    // The first test is needed when the time limit is itself open, since an open time does not
    // exceed it.
    if (tour.time >= kOpen || tour.time > time_limit_) {
        // The centre stays in the tree, so just the members may be chosen to leave.
        group.erase(group.begin());
        split_star(star, group, sequence);
    } else {
        // Copied because far points into the centre's links, which absorb clears.
        const Tree_link kept = far ? *far : Tree_link{-1, 0.0};
        absorb(star, members, tour, full);
        if (kept.location >= 0) {
            centre.tree_neighbours.push_back(kept);
        }
    }
    // No links left means that the centre now holds what remains of its tree, which goes out as
    // the last cluster.
    if (centre.tree_neighbours.empty()) {
        if (!centre.full_tour || centre.tour.empty()) {
            make_full_tour(star);
        }
        centre.sequence = ++counter_;
        const int32_t alone[] = {star};
        emit(centre.tour, alone, sequence);
    }
    return true;
}

// The members join the centre, which keeps only its link further into the tree (added back by the caller).
void MST_Clustering::absorb(int32_t star,
                            std::span<const Tree_link> members,
                            const Timed_tour& tour,
                            bool full) {
    Location& centre = locations_[size_t(star)];
    for (const Tree_link& link : members) {
        Location& member = locations_[size_t(link.location)];
        member.sequence = ++counter_;
        // The parent and the weight of its link survive the merge, so that cut_point and walk_pair
        // can climb from an absorbed location to its root.
        member.parent = star;
        member.parent_weight = link.weight;
        // Without links the member is no longer seen by collect_stars.
        member.tree_neighbours.clear();
        centre.absorbed.push_back(link.location);
        // The centre's list is flat and names every location below it, while the member keeps its
        // own list for the case that it is cut out later.
        centre.absorbed.insert(centre.absorbed.end(), member.absorbed.begin(), member.absorbed.end());
        centre.count += member.count;
        centre.quantity += member.quantity;
        centre.service += member.service;
    }
    centre.tree_neighbours.clear();
    centre.full_tour = full;
    centre.tour_time = tour.time;
    centre.tour = tour.locations;
}

// The star cannot take all its members: one member alone, or the best-timed pair of pieces of two members
// joined by a graph edge, goes out as a cluster.
void MST_Clustering::split_star(int32_t star,
                                std::span<const int32_t> members,
                                Cluster_vector<Order*>& sequence) {
    if (members.size() == 1) {
        const int32_t m = members.front();
        if (!locations_[size_t(m)].full_tour || locations_[size_t(m)].tour.empty()) {
            make_full_tour(m);
        }
        remove_from_tree(star, m);
        const int32_t alone[] = {m};
        emit(locations_[size_t(m)].tour, alone, sequence);
        return;
    }
    // The pairs must come first: best_member compares each member with the time and the full flag
    // they leave in choice.
    Choice choice;
    best_pair(members, choice);
    best_member(members, choice);
    if (choice.member < 0 && choice.u < 0) {
        // Only times below -1 (negative travel times) leave nothing chosen: the first member goes.
        choice.member = members.front();
    }
    // Tested before the pair, because best_member does not clear u and v when a member beats them.
    if (choice.member >= 0) {
        remove_from_tree(star, choice.member);
        const int32_t alone[] = {choice.member};
        emit(locations_[size_t(choice.member)].tour, alone, sequence);
        return;
    }
    // Kept for the debug files; the clustering does not read it.
    cut_pairs_.push_back({std::min(choice.x, choice.y), std::max(choice.x, choice.y), 0.0});
    const int32_t pair[] = {choice.u, choice.v};
    remove_from_tree(star, choice.u);
    remove_from_tree(star, choice.v);
    emit(choice.tour.locations, pair, sequence);
}

// Looks for graph edges that join two different members of the star, directly or through locations
// they absorbed, and tries to cut out a piece at each end of such an edge.
void MST_Clustering::best_pair(std::span<const int32_t> members, Choice& choice) {
    // Marks each location with the member that holds it, so the test below can tell an edge
    // between two members from one inside a member or leaving the star.
    for (const int32_t m : members) {
        owner_[size_t(m)] = m;
        for (const int32_t a : locations_[size_t(m)].absorbed) {
            owner_[size_t(a)] = m;
        }
    }
    Cluster_vector<Edge> pairs;
    const auto add_pairs = [&](int32_t m, int32_t x) {
        for (const int32_t p : locations_[size_t(x)].graph_neighbours) {
            // Links are stored at both ends; x < p takes each edge once.
            if (x < p && owner_[size_t(p)] >= 0 && owner_[size_t(p)] != m && fits(x, p)) {
                pairs.push_back({x, p, 0.0});
            }
        }
    };
    for (const int32_t m : members) {
        add_pairs(m, m);
        for (const int32_t a : locations_[size_t(m)].absorbed) {
            add_pairs(m, a);
        }
    }
    for (const int32_t m : members) {
        owner_[size_t(m)] = -1;
        for (const int32_t a : locations_[size_t(m)].absorbed) {
            owner_[size_t(a)] = -1;
        }
    }
    for (const Edge& pair : pairs) {
        const int32_t cutX = cut_point(pair.a);
        const int32_t cutY = cut_point(pair.b);
        // Each edge is tried from both sides: the piece below the weakest link on one end's chain
        // is paired with ever larger pieces on the other's.
        walk_pair(cutX, pair.b, pair, choice);
        walk_pair(cutY, pair.a, pair, choice);
    }
}

// Pairs u with the locations from other up to its root while they fit together; quick times choose until one
// exceeds the limit, after which only groups whose full tour stays within it are chosen.
void MST_Clustering::walk_pair(int32_t u, int32_t other, const Edge& pair, Choice& choice) {
    // Clearing member makes the pair the current choice. The tour is moved out, so the caller must
    // not use it afterwards.
    const auto take = [&](int32_t v, Timed_tour& tour) {
        choice.u = u;
        choice.v = v;
        choice.x = pair.a;
        choice.y = pair.b;
        choice.member = -1;
        choice.best = tour.time;
        choice.tour = std::move(tour);
    };
    for (int32_t v = other; v >= 0; v = locations_[size_t(v)].parent) {
        // A location higher up holds everything below it, so the order count does not fall on the
        // way up and the climb can stop here.
        if (!fits(u, v)) {
            return;
        }
        const int32_t group[] = {u, v};
        Timed_tour quick = quick_tour(group);
        if (!choice.full) {
            if (quick.time <= time_limit_) {
                // The longest time within the limit wins, as it fills a route best: with a limit
                // of 100, a pair of 90 replaces one of 70.
                if (quick.time > choice.best) {
                    take(v, quick);
                }
                continue;
            }
        } else if (quick.time <= choice.best) {
            continue;
        }
        Timed_tour full = tour_time(group, true);
        if (full.time > time_limit_) {
            return;
        }
        // The first full tour within the limit wins even over a longer quick one: 85 replaces 90.
        // From then on a full tour must beat the best.
        if (!choice.full || full.time > choice.best) {
            choice.full = true;
            take(v, full);
        }
    }
}

// Each member alone, against the best pair: a member above the limit even with its full tour is still
// chosen when nothing full was chosen before, so that a star always sheds something.
void MST_Clustering::best_member(std::span<const int32_t> members, Choice& choice) {
    for (const int32_t m : members) {
        Location& member = locations_[size_t(m)];
        double t = member.tour_time;
        // A member with a full tour is timed again by the quick method, so that it is compared
        // like the rest. The stored tour is replaced only if it was empty.
        if (member.full_tour || member.tour.empty()) {
            const int32_t alone[] = {m};
            Timed_tour quick = quick_tour(alone);
            t = quick.time;
            if (member.tour.empty()) {
                member.tour = std::move(quick.locations);
                member.tour_time = t;
                member.full_tour = false;
            }
        }
        if (!choice.full) {
            // While no full tour has been chosen, the longest quick time within the limit wins,
            // over pairs as well as over other members.
            if (t <= time_limit_) {
                if (t > choice.best) {
                    choice.member = m;
                    choice.best = t;
                }
                continue;
            }
            if (!member.full_tour) {
                make_full_tour(m);
            }
            choice.member = m;
            choice.best = member.tour_time;
            // From here on quick times no longer win by themselves; another member needs a longer
            // full tour.
            choice.full = true;
        } else if (t > choice.best) {
            if (!member.full_tour) {
                make_full_tour(m);
            }
            if (member.tour_time > choice.best) {
                choice.member = m;
                choice.best = member.tour_time;
            }
        }
    }
}

// Along the chain from the location up to its root, the location whose link is the weakest (a root's link is
// its first tree edge); the first of equal links.
int32_t MST_Clustering::cut_point(int32_t location) const {
    // With link weights 0.5, 0.2 and 0.8 from the location to its root, the second location is
    // returned, and it leaves with everything it absorbed. If the root's own link is the weakest,
    // the whole member goes.
    int32_t cut = -1;
    double weakest = 0.0;
    for (int32_t at = location; at >= 0; at = locations_[size_t(at)].parent) {
        const Location& l = locations_[size_t(at)];
        const double weight = l.parent >= 0               ? l.parent_weight
                              : l.tree_neighbours.empty() ? kOpen
                                                          : l.tree_neighbours.front().weight;
        if (cut < 0 || weight < weakest) {
            cut = at;
            weakest = weight;
        }
    }
    return cut;
}

// A location going out with a cluster leaves the tree: a member of the star loses its edge to the centre;
// a location inside a member leaves every location that absorbed it, with all it absorbed itself.
void MST_Clustering::remove_from_tree(int32_t star, int32_t location) {
    Location& gone = locations_[size_t(location)];
    auto& centreLinks = locations_[size_t(star)].tree_neighbours;
    // Found means a whole member leaves: nothing has absorbed it yet, so no totals need
    // correcting.
    const auto link = std::find_if(centreLinks.begin(), centreLinks.end(),
                                   [location](const Tree_link& l) { return l.location == location; });
    if (link != centreLinks.end()) {
        centreLinks.erase(link);
        gone.tree_neighbours.clear();
        gone.sequence = ++counter_;
        return;
    }
    // Marks the location and all it absorbed, so that one test per entry clears them from the
    // lists above.
    owner_[size_t(location)] = location;
    for (const int32_t a : gone.absorbed) {
        owner_[size_t(a)] = location;
    }
    // Every ancestor up to the member counts the lost locations in its sums and its flat list, so
    // each is corrected.
    for (int32_t at = gone.parent; at >= 0; at = locations_[size_t(at)].parent) {
        Location& ancestor = locations_[size_t(at)];
        ancestor.count -= gone.count;
        ancestor.quantity -= gone.quantity;
        ancestor.service -= gone.service;
        std::erase_if(ancestor.absorbed,
                      [this, location](int32_t a) { return owner_[size_t(a)] == location; });
        // The old tour still visits the lost locations; clearing it makes best_member or
        // make_full_tour build a new one.
        ancestor.full_tour = false;
        ancestor.tour_time = 0.0;
        ancestor.tour.clear();
    }
    owner_[size_t(location)] = -1;
    for (const int32_t a : gone.absorbed) {
        owner_[size_t(a)] = -1;
    }
}

// Outputs the orders of a cluster in tour order, each location rooted at the group's first; a location of the
// group that the tour misses follows at the end, so that no order is lost.
void MST_Clustering::emit(std::span<const int32_t> tour,
                          std::span<const int32_t> group,
                          Cluster_vector<Order*>& sequence) {
    const int32_t rootNode = locations_[size_t(group.front())].node;
    const auto output = [&](int32_t at) {
        Location& l = locations_[size_t(at)];
        // A root_node of INT32_MIN means not yet output. This guard keeps a location from going
        // out twice when both the tour and the group name it.
        if (l.root_node != INT32_MIN) {
            return;
        }
        l.root_node = rootNode;
        sequence.insert(sequence.end(), orders_.begin() + l.first, orders_.begin() + l.first + l.own_count);
    };
    for (const int32_t at : tour) {
        output(at);
    }
    expand(group);
    for (const int32_t at : expanded_) {
        output(at);
    }
    // The null closes the cluster; readers of sequence split on it.
    sequence.push_back(nullptr);
}

// Takes whatever has not gone out: locations without an edge, and those left when merging stopped
// without progress.
void MST_Clustering::emit_isolated(Cluster_vector<Order*>& sequence) {
    for (int32_t at = 0; at < static_cast<int32_t>(locations_.size()); ++at) {
        Location& l = locations_[size_t(at)];
        if (l.root_node == INT32_MIN) {
            l.sequence = ++counter_;
            const int32_t alone[] = {at};
            emit(alone, alone, sequence);
        }
    }
}

// The tour covers the location and all it absorbed. With the solver switched off in the settings,
// tour_time returns the quick tour, which is marked full all the same and not built again.
void MST_Clustering::make_full_tour(int32_t location) {
    const int32_t alone[] = {location};
    Timed_tour full = tour_time(alone, true);
    Location& l = locations_[size_t(location)];
    l.tour = std::move(full.locations);
    l.tour_time = full.time;
    l.full_tour = true;
}

// Tours.

void MST_Clustering::expand(std::span<const int32_t> group) {
    // Fills the shared list with each location and those it absorbed. Quick-tour positions index
    // this list, so they must be translated before the next call replaces it.
    expanded_.clear();
    for (const int32_t at : group) {
        expanded_.push_back(at);
        const auto& absorbed = locations_[size_t(at)].absorbed;
        expanded_.insert(expanded_.end(), absorbed.begin(), absorbed.end());
    }
}

double MST_Clustering::group_service(std::span<const int32_t> group) const {
    double service = 0.0;
    for (const int32_t at : group) {
        // A location's service already includes what it absorbed, so the sum runs over the group
        // and not over expanded_.
        service += locations_[size_t(at)].service;
    }
    return service;
}

// Cheapest insertion in list order between the depots, whose direct leg counts 0: the tour solver's
// sequential construction, without its improvement.
MST_Clustering::Timed_tour MST_Clustering::quick_tour(std::span<const int32_t> group) {
    expand(group);
    load_tour_nodes();
    quick_set_.assign(calc_, TourNode(start_node_), TourNode(end_node_), tsp_nodes_);
    const double travel = quick_algo_.construct(quick_set_, nullptr, quick_path_);
    Timed_tour out;
    // Skips the first and last path entries, which are the depots; the others are positions in
    // expanded_.
    for (size_t k = 1; k + 1 < quick_path_.size(); ++k) {
        out.locations.push_back(expanded_[size_t(quick_path_[k])]);
    }
    out.time = travel + group_service(group);
    return out;
}

void MST_Clustering::load_tour_nodes() {
    tsp_nodes_.clear();
    for (const int32_t at : expanded_) {
        tsp_nodes_.push_back(TourNode(locations_[size_t(at)].node));
    }
}

// Uses the full solver only if it is both asked for and enabled in the settings.
MST_Clustering::Timed_tour MST_Clustering::tour_time(std::span<const int32_t> group, bool full) {
    if (!settings_->UseSimpleTSPInInsertion || !full) {
        return quick_tour(group);
    }
    expand(group);
    load_tour_nodes();
    const double service = group_service(group);
    double target = 0.0;
    if (settings_->SimpleTSP3OptUseMaxTime) {
        // The solver sees travel alone, so service comes off the limit first: a limit of 480 with
        // 120 of service leaves a target of 360.
        target = time_limit_ < kOpen ? time_limit_ - service : kOpen;
    }
    const double travel = tsp_.solve(tsp_nodes_, tsp_tour_, target);
    Timed_tour out;
    for (size_t k = 1; k + 1 < tsp_tour_.size(); ++k) {
        // This solver returns nodes, not list positions. Nodes without a location and repeats are
        // dropped, and emit later appends any location the tour lacks.
        const int32_t at = location_of(static_cast<int32_t>(tsp_tour_[k]));
        if (at >= 0 && std::find(out.locations.begin(), out.locations.end(), at) == out.locations.end()) {
            out.locations.push_back(at);
        }
    }
    out.time = travel + service;
    return out;
}

bool MST_Clustering::fits(int32_t a, int32_t b) const {
    const Location& x = locations_[size_t(a)];
    const Location& y = locations_[size_t(b)];
    // The sum is taken in 64 bits so that two large counts cannot overflow.
    return int64_t(x.count) + y.count <= order_limit_ && x.quantity + y.quantity <= capacity_limit_;
}

// Measures between network nodes through the provider; a missing node gives 0.

double MST_Clustering::time(int32_t fromNode, int32_t toNode) const {
    double t = 0.0;
    double distance = 0.0;
    if (fromNode < 0 || toNode < 0 || !calc_ ||
        !calc_->query(static_cast<uint32_t>(fromNode), static_cast<uint32_t>(toNode), t, distance)) {
        // A failed query, or no provider, also counts as 0 time.
        return 0.0;
    }
    return t;
}

double MST_Clustering::two_way(int32_t a, int32_t b, bool distance) const {
    if (a < 0 || b < 0) {
        // A missing node is at distance 0 from all others and so counts as close, unlike an
        // unreachable one, which keeps the open value.
        return 0.0;
    }
    double best = kOpen;
    if (!calc_) {
        return best;
    }
    const uint32_t ends[2][2] = {{uint32_t(a), uint32_t(b)}, {uint32_t(b), uint32_t(a)}};
    for (const auto& end : ends) {
        double t = 0.0;
        double d = 0.0;
        if (calc_->query(end[0], end[1], t, d)) {
            // Takes the smaller of the two directions: 5 one way and 7 back give 5 whichever end
            // comes first. Negative values are ignored.
            const double value = distance ? d : t;
            if (value >= 0.0 && value < best) {
                best = value;
            }
        }
    }
    return best;
}

int32_t MST_Clustering::location_of(int32_t node) const {
    // Binary search, which works because build_locations appends nodes in ascending order; -1 for
    // a node that has no location.
    const auto at = std::lower_bound(nodes_.begin(), nodes_.end(), node);
    return at != nodes_.end() && *at == node ? static_cast<int32_t>(at - nodes_.begin()) : -1;
}

// Diagnostics.

DiagnosticsRecord::Text MST_Clustering::write_diagnostics() const {
    DiagnosticsRecord record("MST_Clustering", "");
    record.AddInt("ConnectedComponentCount", component_count_);
    if (settings_->UseSimpleTSPInInsertion) {
        record.AddString("UseSimpleTSPInInsertion", "true");
    }
    if (settings_->SimpleTSP3OptUseMaxTime) {
        record.AddString("SimpleTSPUseMaxTime", "true");
    }
    if (settings_->UseSimpleTSPInInsertion) {
        // The solver's own record is added just when the settings enable it.
        const DiagnosticsRecord::Text nested[] = {tsp_.write_diagnostics().ToJSON()};
        record.InsertNested(0, nested);
    }
    return record.ToJSON();
}

// The debug copy of the graph edges marks those outside the forest and those a split cut.
void MST_Clustering::mark_debug_weights() {
    Cluster_vector<Edge> forest(forest_);
    // forest_ is in weight order, so a copy is sorted by ends for the search.
    std::sort(forest.begin(), forest.end(), [](const Edge& x, const Edge& y) { return EdgeLess(x, y); });
    const auto less = [](const Edge& x, const Edge& y) {
        return EdgeLess(x, y);
    };
    for (Edge& edge : graph_edges_) {
        if (!std::binary_search(forest.begin(), forest.end(), edge, less)) {
            edge.weight += kNotInForestMark;
        }
    }
    for (const Edge& cut : cut_pairs_) {
        // Adding marks changed weights but not ends, so the list is still in search order. The 0.0
        // weight of a cut pair plays no part.
        const auto at = std::lower_bound(graph_edges_.begin(), graph_edges_.end(), cut, less);
        if (at != graph_edges_.end() && at->a == cut.a && at->b == cut.b) {
            at->weight += kCutMark;
        }
    }
}

// Each file is the log-folder text followed directly by the file name; one that cannot be opened is skipped.
void MST_Clustering::write_debug_files() const {
    const auto open = [this](const char* name) {
        const std::string path = settings_->LogFolder + name;
        return platform::os::File::Open(path.c_str(), "w");
    };
    const auto write_edges = [&](const char* name, std::span<const Edge> edges) {
        const platform::os::File file = open(name);
        if (!file) {
            return;
        }
        for (const Edge& edge : edges) {
            const Location& a = locations_[size_t(edge.a)];
            const Location& b = locations_[size_t(edge.b)];
            // The last column is the travel time between the ends, the smaller of both directions,
            // since false asks for time and not distance.
            std::fprintf(file.Get(), "%d %d %.12lf %.12lf %.12lf %.12lf %.12lf %.12lf\n", a.node, b.node, a.x,
                         a.y, b.x, b.y, edge.weight, two_way(a.node, b.node, false));
        }
    };
    write_edges("edges.txt", edges_);
    write_edges("mst_edges.txt", forest_);
    write_edges("rn_edges.txt", graph_edges_);
    const platform::os::File file = open("nodes.txt");
    if (!file) {
        return;
    }
    for (const Location& l : locations_) {
        if (l.own_count > 0) {
            std::fprintf(file.Get(), "%d %.12lf %.12lf %d %d\n", l.node, l.x, l.y, l.root_node,
                         l.sequence < 0 ? 9999 : l.sequence);
        }
    }
}

}  // namespace meridane::VRP
