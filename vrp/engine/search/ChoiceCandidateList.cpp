/*
 * Feeds an insertion with one waiting order at a time, from a compact array of evaluated
 * candidates. prepare builds the array, next stores the index of its pick in chosen_, and
 * insert_next uses that index up, so each insertion needs a new call of next. An insertion closes
 * the gap in the array and may hand the receiving route to the tabu search. update then passes the
 * changed route to the remaining candidates, on whose best routes the following pick relies.
 */
#include "vrp/engine/search/ChoiceCandidateList.h"

#include <algorithm>
#include <new>

#include "platform/os/memory.h"

#include "route/types/TimeWindowPair.h"
#include "vrp/engine/Interrupt.h"
#include "vrp/engine/Zone.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/FolderObjective.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/Candidate.h"
#include "vrp/engine/search/InsertionContext.h"
#include "vrp/engine/search/Neighborhood.h"
#include "vrp/engine/search/SearchHeuristic.h"

namespace meridane::VRP {

namespace {

// The zone's distance to the order, plus its distance to the pair's first order.
double ZoneDistance(const Zone& zone, const Order& order) noexcept {
    double d = zone.distance(&order);
    if (order.related_before) {
        d += zone.distance(order.related_before);
    }
    return d;
}

}  // namespace

Choice_candidate_list::Choice_candidate_list(Folder& folder,
                                             bool seeded,
                                             int32_t mode,
                                             Tabu_search& tabu,
                                             Greedy_nbr_hood& neighborhood,
                                             Insertion_context& context) noexcept
    : folder_(&folder),
      seeded_(seeded),
      mode_(mode),
      tabu_(&tabu),
      neighborhood_(&neighborhood),
      context_(&context) {}

Choice_candidate_list::~Choice_candidate_list() {
    destroy_candidates();
}

// count_ is INT32_MIN until the first prepare, so on a list that was never prepared the loop does
// not run and the count stays negative.
void Choice_candidate_list::destroy_candidates() noexcept {
    for (int32_t i = 0; i < count_; ++i) {
        candidates_[size_t(i)].reset();
    }
    if (count_ > 0) {
        count_ = 0;
    }
}

// A folder without an interrupt is never cancelled.
bool Choice_candidate_list::cancelled() const noexcept {
    Interrupt* interrupt = folder_->interrupt();
    return interrupt && interrupt->poll();
}

double Choice_candidate_list::value_of(const Candidate& candidate) noexcept {
    double value = candidate.order().revenue;
    if (const Order_stop* stop = candidate.order_stop(); stop && stop->related_before_stop) {
        value += stop->related_before_stop->order().revenue;
    }
    return value;
}

// Takes the minimum over the routes in use, with both distances of a pair measured from the same
// seed: 7 + 5 from one seed and 4 + 6 from another give 10.
double Choice_candidate_list::seed_distance(const Candidate& candidate) const noexcept {
    double best = kOpen;
    for (int32_t i = 0; i < folder_->routes().count(); ++i) {
        const Route* route = folder_->routes().get_route(i);
        if (!HoldsOrders(route) || !route->sequence()->zone()) {
            continue;
        }
        best = std::min(best, ZoneDistance(*route->sequence()->zone(), candidate.order()));
    }
    return best;
}

Status Choice_candidate_list::prepare() noexcept {
    try {
        destroy_candidates();
        std::vector<Order*> orders(size_t(folder_->count_orders_to_insert()));
        folder_->collect_orders_to_insert(orders.data());
        candidates_.clear();
        candidates_.resize(orders.size());
        // INT32_MAX as the candidate count means no limit, so the entries for sorting are kept
        // only for a seeded list with a smaller setting.
        keyed_ = seeded_ && folder_->settings().InsertionCandidateCount < INT32_MAX;
        entries_.assign(keyed_ ? orders.size() : 0, Keyed_entry{nullptr, 0.0});
        count_ = 0;
        inserted_ = 0;
        chosen_ = INT32_MIN;
        for (Order* order : orders) {
            Engine_ptr<Candidate> candidate(Candidate::create(mode_, *folder_, *order, *context_));
            if (!candidate) {
                return kOutOfMemory;
            }
            candidate->evaluate_all_routes();
            // The count grows only once a candidate is evaluated and stored, so when memory fails
            // or the run is cancelled midway, the first count_ slots hold just the finished
            // candidates.
            candidates_[size_t(count_++)] = std::move(candidate);
            if (cancelled()) {
                return kCancelled;
            }
        }
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

bool Choice_candidate_list::next(Candidate*& candidate) noexcept {
    candidate = nullptr;
    chosen_ = INT32_MIN;
    if (count_ < 1) {
        return false;
    }
    int32_t pick = INT32_MIN;
    double pickValue = 0.0;
    // Largest value; on equal values the candidates' own ranking decides, the first in the array when
    // neither ranks above the other (lowerWins: the one ranked lower).
    auto byValue = [&](bool usedOnly, bool lowerWins) {
        for (int32_t i = 0; i < count_; ++i) {
            const Candidate& c = *candidates_[size_t(i)];
            if (c.feasible_count() <= 0 || (usedOnly && !HoldsOrders(c.best_route()))) {
                continue;
            }
            const double v = value_of(c);
            // With values 50, 80 and 80 the second candidate replaces the first, and the third
            // replaces the second only through the ranking.
            const bool take = pick == INT32_MIN || v > pickValue ||
                              (v == pickValue && (lowerWins ? candidates_[size_t(pick)]->is_better_than(c)
                                                            : c.is_better_than(*candidates_[size_t(pick)])));
            if (take) {
                pick = i;
                pickValue = v;
            }
        }
    };
    if (!seeded_) {
        byValue(false, false);
    } else {
        // Candidates whose best route already holds orders come first; a further route is opened
        // only when none of these is left.
        byValue(true, false);
        if (pick == INT32_MIN) {
            bool anyUsed = false;
            for (int32_t i = 0; i < folder_->routes().count() && !anyUsed; ++i) {
                anyUsed = HoldsOrders(folder_->routes().get_route(i));
            }
            if (anyUsed) {
                // A new route starts with the order farthest from the seeds of the routes in use.
                double pickDistance = 0.0;
                for (int32_t i = 0; i < count_; ++i) {
                    const Candidate& c = *candidates_[size_t(i)];
                    if (c.feasible_count() <= 0 || HoldsOrders(c.best_route())) {
                        continue;
                    }
                    const double v = value_of(c);
                    // Value outranks distance: an order worth 80 near a seed wins over one worth
                    // 50 far from it, and distances decide only between equal values. The test
                    // also spares the walk over all routes for a candidate that cannot win.
                    if (pick != INT32_MIN && pickValue > v) {
                        continue;
                    }
                    const double d = seed_distance(c);
                    bool take = pick == INT32_MIN || v > pickValue;
                    if (!take) {
                        const int32_t order = CompareDoublesRelative(d, pickDistance);
                        // At distances that compare as equal, the candidate ranked lower wins, as
                        // in the choice for the very first route below.
                        take = order > 0 || (order == 0 && candidates_[size_t(pick)]->is_better_than(c));
                    }
                    if (take) {
                        pick = i;
                        pickValue = v;
                        pickDistance = d;
                    }
                }
            } else {
                // With no route in use there is no seed to measure from, so value and ranking
                // alone choose the order that opens the first route.
                byValue(false, true);
            }
        }
    }
    if (pick == INT32_MIN) {
        return false;
    }
    chosen_ = pick;
    candidate = candidates_[size_t(pick)].get();
    return true;
}

Status Choice_candidate_list::insert_next(Route*& route) noexcept {
    route = nullptr;
    // Without a successful next before it the call fails here, because chosen_ is INT32_MIN; it is
    // reset below after success and refusal alike.
    if (chosen_ < 0 || chosen_ >= count_) {
        return kFailure;
    }
    Candidate* c = candidates_[size_t(chosen_)].get();
    Route* receiving = c->best_route();
    if (!receiving || !receiving->sequence()) {
        chosen_ = INT32_MIN;
        return kFailure;
    }
    // Read before the insertion, because the frequency test at the end compares the order counts
    // on both sides of it.
    const int32_t k0 = receiving->sequence()->order_count();
    Order_stop* stop = c->order_stop();
    // The route is handed only the candidate's own stop, so both stops of a pair must carry their
    // positions before the call.
    stop->position = c->first_position();
    stop->prepare_for_route();
    if (Order_stop* related = stop->related_before_stop) {
        related->position = c->second_position();
        related->prepare_for_route();
    }
    // A refused insertion leaves the order waiting, with the bits marked on it.
    if (receiving->insert_order_stop(stop, c->renewal_stop()) != 0) {
        chosen_ = INT32_MIN;
        return kFailure;
    }
    Order& order = c->order();
    folder_->mark_order_routed(&order);
    // inserted_ counts candidates and not orders, so both orders of a pair get the same rank.
    order.insertion_rank = inserted_;
    if (order.related_before) {
        folder_->mark_order_routed(order.related_before);
        order.related_before->insertion_rank = inserted_;
    }
    folder_->objective().recompute();
    route = receiving;
    // c must not be used from here on; the order and the receiving route were fetched earlier for
    // that reason.
    candidates_[size_t(chosen_)].reset();
    // After the decrement count_ is the index of the last candidate. With five candidates and
    // chosen_ at 1, slot 4 moves to slot 1, so the array order changes from one insertion to the
    // next.
    --count_;
    ++inserted_;
    // The last candidate takes the inserted one's slot.
    candidates_[size_t(chosen_)] = std::move(candidates_[size_t(count_)]);
    chosen_ = INT32_MIN;
    const int32_t k1 = receiving->sequence()->order_count();
    const int32_t f = folder_->settings().InsertionResequenceFreq;
    // Integer division detects a crossed multiple. With f at 5, going from 3 to 4 orders gives 0
    // and 0 and skips the search, while going from 4 to 5 gives 0 and 1 and runs it. With f at 1
    // or below the search follows every insertion.
    if (seeded_ && f > 1 && k0 / f == k1 / f) {
        return kOk;
    }
    return resequence(*receiving);
}

// Sets the shared neighborhood up for this one route. A route with nothing to search counts as
// success, and tear_down runs whatever set_up or the search answered.
Status Choice_candidate_list::resequence(Route& route) noexcept {
    Route* routes[1] = {&route};
    Status status = neighborhood_->set_up(*tabu_, 1, routes, INT32_MAX, kOpen, kOpen);
    if (status == kOk) {
        status = tabu_->run(*neighborhood_);
    } else if (status == kNothingToSearch) {
        status = kOk;
    }
    neighborhood_->tear_down();
    return status;
}

Status Choice_candidate_list::update(Route* route, bool estimatesChanged) noexcept {
    if (!route) {
        return kOk;
    }
    if (!keyed_) {
        for (int32_t i = 0; i < count_; ++i) {
            candidates_[size_t(i)]->route_changed(*route, false, estimatesChanged);
            if (cancelled()) {
                return kCancelled;
            }
        }
        return kOk;
    }
    const Route_segment* sequence = route->sequence();
    // Without a zone every key is 0, and the loop over equal keys below then widens a limit of at
    // least 1 to all candidates.
    const Zone* zone = HoldsOrders(route) ? sequence->zone() : nullptr;
    for (int32_t i = 0; i < count_; ++i) {
        Candidate* c = candidates_[size_t(i)].get();
        double key = zone ? zone->distance(&c->order()) : 0.0;
        if (zone && c->order().related_before) {
            // A pair is keyed by the mean of its two distances, 6 and 4 giving 5, which keeps it
            // comparable with single orders; ZoneDistance adds them instead.
            key = (zone->distance(c->order().related_before) + key) * 0.5;
        }
        entries_[size_t(i)] = {c, key};
    }
    // The order id settles equal keys, so the sequence does not depend on the array order, which
    // insertions change.
    std::sort(entries_.begin(), entries_.begin() + count_, [](const Keyed_entry& a, const Keyed_entry& b) {
        if (a.key != b.key) {
            return a.key < b.key;
        }
        return a.candidate->order_id() < b.candidate->order_id();
    });
    // The orders nearest to the route's seed, as many as the candidate count plus the route's room, and
    // every further one at the same distance as the last of them.
    int64_t limit =
        int64_t(folder_->settings().InsertionCandidateCount) - sequence->order_count() + route->MaxOrderCount;
    // Keys 1, 2, 4, 4, 5 with a limit of 3 widen it to 4.
    while (limit >= 1 && limit < count_ && entries_[size_t(limit)].key == entries_[size_t(limit - 1)].key) {
        ++limit;
    }
    for (int32_t k = 0; k < count_; ++k) {
        // Candidates beyond the limit are notified too, because an earlier evaluation may have
        // left them with this route as their best.
        entries_[size_t(k)].candidate->route_changed(*route, k >= limit, estimatesChanged);
        if (cancelled()) {
            return kCancelled;
        }
    }
    return kOk;
}

}  // namespace meridane::VRP
