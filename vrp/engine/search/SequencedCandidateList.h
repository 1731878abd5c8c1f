#pragma once

#include <cstdint>

#include "vrp/engine/search/CandidateList.h"
#include "vrp/engine/search/MstClustering.h"

namespace meridane::VRP {

class Folder;
class Order;

// Offers the waiting orders in the order of the minimum-spanning-tree clustering and fills the routes one
// after another: route 0 with the first clusters, then route 1, and so on. It moves to the next route at the
// end of a cluster, or when the next order does not fit at the end of the current route (it then starts that
// route); it never returns to an earlier route and stops for good at the first order that fits neither. Used
// when every route is alike, so the first route stands for all in the preparation.
class Sequenced_candidate_list final : public Candidate_list {
public:
    explicit Sequenced_candidate_list(Folder& folder) noexcept : folder_(&folder) {}

    // Leaves out of the clustering every order that the first route cannot take (its static checks or its
    // insertion evaluation fail), clusters the rest and appends the clustering's diagnostics text to the
    // folder's. 0, 3 when memory fails, or the clustering's status.
    Status prepare() noexcept override;
    // Whether the order at the cursor fits the current route before its end depot, or else the next route
    // after its start depot; the candidate stays null.
    bool next(Candidate*& candidate) noexcept override;
    // Inserts the offered order where next found it; 0, or 2 when the route refuses it.
    Status insert_next(Route*& route) noexcept override;

    Status update(Route*, bool) noexcept override { return kOk; }

    int32_t count() const noexcept override { return remaining_; }

    // The clustering's output: orders cluster by cluster, a null entry after each.
    const Cluster_vector<Order*>& sequence() const noexcept { return sequence_; }

    int32_t current_route() const noexcept { return current_route_; }

private:
    int32_t evaluate_at(int32_t routeIndex, Order& order, bool atEnd) noexcept;

    Folder* folder_;
    Cluster_vector<Order*> orders_;
    int32_t current_route_ = -1;
    int32_t remaining_ = INT32_MIN;
    int32_t inserted_ = INT32_MIN;
    Cluster_vector<Order*> sequence_;
    size_t cursor_ = 0;
    int32_t position_ = INT32_MIN;
};

}  // namespace meridane::VRP
