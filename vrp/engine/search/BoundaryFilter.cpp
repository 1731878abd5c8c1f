/*
 * Picks the stops that face other routes and gives neighbours to those alone. A build or an update
 * first brings the inherited distance lists into shape, then weighs how strongly stops are drawn
 * to other routes, then chooses for each ordered pair of routes the stop with the strongest pull.
 * That order is needed, because affinities are computed from the lists and boundary cells from the
 * affinities. Neighbour queries only read the result, and the cell tables keep the size that the
 * build gave them.
 */
#include "vrp/engine/search/BoundaryFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/Neighborhood.h"

namespace meridane::VRP {

namespace {

// Slack for comparing affinities, as a share of the two magnitudes, so that rounding noise does
// not decide which stop becomes the boundary.
constexpr double kRelativeTolerance = 4.547473508864641e-13;

}  // namespace

int32_t Boundary_filter::build(int32_t maxSlotId,
                               int32_t minimumCount,
                               double maximumDistance,
                               double threshold) noexcept {
    // New affinities carry kNoIndex as their refresh mark, which differs from 0, so the first pass
    // below computes them instead of skipping them as current.
    move_counter_ = 0;
    const int32_t status =
        build_lists(List_kind::kDistance, maxSlotId, minimumCount, maximumDistance, threshold);
    if (status != kOk) {
        return status;
    }
    try {
        Folder& folder = neighborhood_->folder();
        calc_ = folder.routes().count() > 0 ? folder.routes().get_route(0)->impedance() : nullptr;
        // At least 1, so the tables are not empty even without routes. A highest index of 4 gives
        // 5 routes and 25 boundary cells.
        routes_ = std::max(neighborhood_->highest_route_index(), 0) + 1;
        boundary_cells_.assign(size_t(routes_) * size_t(routes_), Cell{});
        unassigned_cells_.assign(size_t(routes_), Cell{});
        affinities_.assign(primary_.size(), Affinity{});
        weights_.assign(size_t(routes_), 0.0);
        locations_.reserve(size_t(std::max(minimumCount, 0)) * 2);
        for (Stop* s : candidates_) {
            update_affinity(*s);
        }
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    rebuild_boundaries();
    return kOk;
}

void Boundary_filter::update(const Move_record& record) noexcept {
    // The lists come first: the affinities below read the routes of the stops in them, and
    // collect() searches them by route index.
    resort_lists(record);
    try {
        for (int32_t k = 0; k < record.count; ++k) {
            Stop* moved = record.stops[k];
            if (moved->kind() != kOrderStop || !slot_valid(moved->slot_id)) {
                continue;
            }
            update_affinity(*moved);
            // A move changes not only the moved stop's own affinity but also that of the owners of
            // lists it belongs to, since they count it under its route.
            for (Record* list : reverse_[size_t(moved->slot_id)]) {
                if (list->owner) {
                    update_affinity(*list->owner);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // The affinities keep their last values; the lists stay valid.
    }
    rebuild_boundaries();
}

double Boundary_filter::distance(const Stop& a, const Stop& b) const noexcept {
    return calc_ ? two_way_distance(*calc_, StopNode(a), StopNode(b)) : 0.0;
}

void Boundary_filter::update_affinity(Stop& s) {
    if (!slot_valid(s.slot_id)) {
        return;
    }
    Affinity& affinity = affinities_[size_t(s.slot_id)];
    // A stop can be reached through several moved stops; the mark lets it be computed once per
    // counter value.
    if (affinity.refreshed == move_counter_) {
        return;
    }
    affinity = Affinity{};
    affinity.refreshed = move_counter_;
    std::fill(weights_.begin(), weights_.end(), 0.0);
    locations_.clear();
    const double floor = neighborhood_->folder().settings().minimum_boundary_distance;
    const int32_t own = s.route_index();
    const uint32_t node = StopNode(s);
    for (const Stop* t : primary_[size_t(s.slot_id)].main) {
        const int32_t route = t->route_index();
        const uint32_t tn = StopNode(*t);
        // Leaves out stops at the same node on the same route, stops on no route, and routes
        // outside the tables, which would index past weights_.
        if ((tn == node && route == own) || route == kNoIndex || route >= routes_) {
            continue;
        }
        // Several stops at one node on one route count once, so a shared address does not multiply
        // its pull. The same node on another route still counts for that route.
        const std::pair<uint32_t, int32_t> location{tn, route};
        if (std::find(locations_.begin(), locations_.end(), location) != locations_.end()) {
            continue;
        }
        locations_.push_back(location);
        // Two points at one place would weigh 1/0: the smallest positive distance keeps them the strongest
        // ties without an infinity that the normalisation would turn into NaN.
        const double d = std::max({distance(s, *t), floor, std::numeric_limits<double>::min()});
        weights_[size_t(route)] += std::sqrt(1.0 / d);
    }
    double sum = 0.0;
    for (double w : weights_) {
        sum += w;
    }
    // With no usable neighbour the sum is 0 and the affinity stays empty, which avoids a division
    // by zero.
    if (!(sum > 0.0) || !std::isfinite(sum)) {
        return;
    }
    // Cleared only after summing, so the own route still dilutes the others. With distance 4 to
    // the own route and 1 to route 3 the weights are 0.5 and 1, and route 3 gets 1 / 1.5, about
    // 0.67.
    if (own != kNoIndex && own < routes_) {
        weights_[size_t(own)] = 0.0;
    }
    // The heaviest routes, at most four, then by route index; equal weights by route index.
    std::vector<std::pair<double, int32_t>> kept;
    for (int32_t r = 0; r < routes_; ++r) {
        const double w = weights_[size_t(r)] / sum;
        if (w > 0.0) {
            kept.emplace_back(w, r);
        }
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    if (kept.size() > size_t(kMaxAffinities)) {
        kept.resize(size_t(kMaxAffinities));
    }
    // Route order here makes collect() emit its neighbours grouped by ascending route.
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (size_t i = 0; i < kept.size(); ++i) {
        affinity.route[i] = kept[i].second;
        affinity.weight[i] = kept[i].first;
    }
    affinity.count = kept.size();
}

// A stop on a route qualifies when its short list holds a stop of the target route, or when it
// lies inside the radius of a main-list stop there. The slot must be valid, as the caller has
// checked.
bool Boundary_filter::is_boundary_candidate(const Stop& s, int32_t route) const noexcept {
    if (s.route_index() == kNoIndex) {
        return true;
    }
    const Record& record = primary_[size_t(s.slot_id)];
    for (const Stop* t : record.short_list) {
        if (t->route_index() == route) {
            return true;
        }
    }
    for (const Stop* u : record.main) {
        if (u->route_index() != route || !slot_valid(u->slot_id)) {
            continue;
        }
        // The radius is that of the other stop, so the test asks whether s is close from that
        // stop's side.
        if (primary_[size_t(u->slot_id)].radius > distance(*u, s)) {
            return true;
        }
    }
    return false;
}

// Rows are the stop's own route, columns the route it faces: with 5 routes, own route 2 facing
// route 3 uses cell 13. Stops on no route share a separate row.
Boundary_filter::Cell* Boundary_filter::cell(const Stop& s, int32_t route) noexcept {
    const int32_t own = s.route_index();
    if (route < 0 || route >= routes_) {
        return nullptr;
    }
    if (own == kNoIndex) {
        return &unassigned_cells_[size_t(route)];
    }
    return own < routes_ ? &boundary_cells_[size_t(own) * size_t(routes_) + size_t(route)] : nullptr;
}

Stop* Boundary_filter::boundary(int32_t a, int32_t b) const noexcept {
    if (b < 0 || b >= routes_) {
        return nullptr;
    }
    if (a == kNoIndex) {
        return unassigned_cells_[size_t(b)].stop;
    }
    return a >= 0 && a < routes_ ? boundary_cells_[size_t(a) * size_t(routes_) + size_t(b)].stop : nullptr;
}

void Boundary_filter::rebuild_boundaries() noexcept {
    std::fill(boundary_cells_.begin(), boundary_cells_.end(), Cell{});
    std::fill(unassigned_cells_.begin(), unassigned_cells_.end(), Cell{});
    for (Stop* s : candidates_) {
        if (!slot_valid(s->slot_id)) {
            continue;
        }
        const Affinity& affinity = affinities_[size_t(s->slot_id)];
        for (uint64_t i = 0; i < affinity.count; ++i) {
            const int32_t k = affinity.route[i];
            const double w = affinity.weight[i];
            Cell* target = cell(*s, k);
            if (!target) {
                continue;
            }
            // An equal weight does not displace the holder, so on a tie the earlier candidate
            // stays. An empty cell has weight 0, which any clearly positive weight beats.
            const double tolerance = (std::fabs(w) + std::fabs(target->weight)) * kRelativeTolerance;
            if (w - target->weight > tolerance && is_boundary_candidate(*s, k)) {
                *target = Cell{s, w};
            }
        }
    }
}

// Writes a null-terminated list. The affinity's routes are distinct, so a main-list stop appears
// at most once and out needs room for the main list's size plus one.
void Boundary_filter::collect(const Stop& stop, Stop** out) const noexcept {
    Stop** next = out;
    const Affinity* affinity = this->affinity(stop.slot_id);
    if (affinity) {
        const std::vector<Stop*>& main = primary_[size_t(stop.slot_id)].main;
        for (uint64_t i = 0; i < affinity->count; ++i) {
            const int32_t k = affinity->route[i];
            if (boundary(stop.route_index(), k) != &stop) {
                continue;
            }
            // The binary search relies on the main list being in ascending route order; the stops
            // of route k then form one run.
            auto it = std::partition_point(main.begin(), main.end(),
                                           [&](const Stop* s) { return s->route_index() < k; });
            for (; it != main.end() && (*it)->route_index() == k; ++it) {
                *next++ = *it;
            }
        }
    }
    *next = nullptr;
}

}  // namespace meridane::VRP
