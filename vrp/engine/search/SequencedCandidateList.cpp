#include "vrp/engine/search/SequencedCandidateList.h"

#include <new>
#include <string_view>
#include <utility>

#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteEval.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"

namespace meridane::VRP {

namespace {

// Whether the route can take the order into its current sequence. An order that fails the route's static
// checks is treated as one whose evaluation fails: it is left out, and the others are still offered.
bool FirstRouteTakes(Route& route, Order& order) noexcept {
    Order_stop* stop = order.stop;
    if (!stop || route.check_order_insertable(&order, nullptr) != 0 || !stop->prepare_for_route()) {
        return false;
    }
    Stop* extra = nullptr;
    Route_eval record;
    const bool fits = route.eval_order_insertion(nullptr, stop, &extra, record);
    if (extra) {
        extra->release();
    }
    return fits;
}

}  // namespace

Status Sequenced_candidate_list::prepare() noexcept {
    try {
        orders_.clear();
        sequence_.clear();
        cursor_ = 0;
        position_ = INT32_MIN;
        remaining_ = 0;
        inserted_ = 0;
        current_route_ = 0;
        orders_.resize(size_t(folder_->count_orders_to_insert()));
        folder_->collect_orders_to_insert(orders_.data());
        if (folder_->routes().count() < 1) {
            return kOk;
        }
        Route& first = *folder_->routes().get_route(0);
        size_t m = orders_.size();
        for (size_t i = 0; i < m;) {
            if (FirstRouteTakes(first, *orders_[i])) {
                ++i;
            } else {
                std::swap(orders_[i], orders_[--m]);
            }
        }
        remaining_ = static_cast<int32_t>(m);
        if (m > 0) {
            MST_Clustering clustering(first);
            if (const Status status = AsStatus(clustering.run({orders_.data(), m}, sequence_));
                status != kOk) {
                return status;
            }
            const DiagnosticsRecord::Text text = clustering.write_diagnostics();
            if (const Status status = AsStatus(folder_->add_diagnostics_text({text.data(), text.size()}));
                status != kOk) {
                return status;
            }
        }
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

// 1 when the order fits the route there, 0 when not, -1 when it fits only with a renewal visit (which the
// list does not make). Before the end depot, or right after the start depot. The route's static checks come
// first, as the insertion makes them: a route that already holds other orders may be full before a cluster
// ends, and the order then goes on to the next route instead of failing its insertion.
int32_t Sequenced_candidate_list::evaluate_at(int32_t routeIndex, Order& order, bool atEnd) noexcept {
    Route& route = *folder_->routes().get_route(routeIndex);
    Route_segment* sequence = route.sequence();
    Order_stop* stop = order.stop;
    if (!stop || !sequence || route.check_order_insertable(&order, nullptr) != 0 ||
        !stop->prepare_for_route()) {
        return 0;
    }
    const int32_t position = atEnd ? sequence->count() - 1 : 1;
    Stop* extra = nullptr;
    Route_eval record;
    const bool fits = route.eval_stop_insertion(nullptr, stop, position, &extra, record, kOpen, 0, kNoIndex);
    if (extra) {
        extra->release();
        return -1;
    }
    if (!fits) {
        return 0;
    }
    position_ = stop->position;
    return 1;
}

bool Sequenced_candidate_list::next(Candidate*& candidate) noexcept {
    candidate = nullptr;
    position_ = INT32_MIN;
    if (remaining_ <= 0 || cursor_ >= sequence_.size()) {
        return false;
    }
    const int32_t routes = folder_->routes().count();
    if (!sequence_[cursor_]) {
        while (cursor_ < sequence_.size() && !sequence_[cursor_]) {
            ++cursor_;
        }
        if (cursor_ == sequence_.size() || ++current_route_ >= routes) {
            return false;
        }
    }
    if (current_route_ >= routes) {
        return false;
    }
    Order& order = *sequence_[cursor_];
    int32_t fits = evaluate_at(current_route_, order, true);
    if (fits == 0) {
        const Route_segment* sequence = folder_->routes().get_route(current_route_)->sequence();
        if (!sequence || sequence->order_count() == 0 || ++current_route_ >= routes) {
            return false;
        }
        fits = evaluate_at(current_route_, order, false);
    }
    return fits == 1;
}

Status Sequenced_candidate_list::insert_next(Route*& route) noexcept {
    route = nullptr;
    if (remaining_ <= 0 || cursor_ >= sequence_.size() || !sequence_[cursor_] || position_ == INT32_MIN ||
        current_route_ >= folder_->routes().count()) {
        return kFailure;
    }
    Route& receiving = *folder_->routes().get_route(current_route_);
    Order& order = *sequence_[cursor_];
    Order_stop* stop = order.stop;
    stop->position = position_;
    position_ = INT32_MIN;
    if (!stop->prepare_for_route() || receiving.insert_order_stop(stop, nullptr) != 0) {
        return kFailure;
    }
    folder_->mark_order_routed(&order);
    order.insertion_rank = inserted_;
    folder_->objective().recompute();
    route = &receiving;
    --remaining_;
    ++inserted_;
    ++cursor_;
    return kOk;
}

}  // namespace meridane::VRP
