#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vrp/engine/Owned.h"
#include "vrp/engine/search/CandidateList.h"

namespace meridane::VRP {

class Folder;
class Greedy_nbr_hood;
class Order;
class Tabu_search;
struct Insertion_context;

// Keeps one candidate per waiting order and offers the most valuable order first, at its best route. After
// each insertion it improves the receiving route with a short tabu search (in seeded problems only when the
// route's order count crosses a multiple of InsertionResequenceFreq) and lets the candidates re-evaluate that
// route. Seeded problems fill the routes in use first and start a new route with the order farthest from
// the routes' seeds; with InsertionCandidateCount set, only the orders nearest to a changed route's seed may
// still choose it.
class Choice_candidate_list final : public Candidate_list {
public:
    // mode: the candidate kind, 0 Solomon, 1 cluster, 2 regret.
    Choice_candidate_list(Folder& folder,
                          bool seeded,
                          int32_t mode,
                          Tabu_search& tabu,
                          Greedy_nbr_hood& neighborhood,
                          Insertion_context& context) noexcept;
    ~Choice_candidate_list() override;

    // One evaluated candidate per waiting order; 0, 3 when memory fails, 11 when cancelled.
    Status prepare() noexcept override;
    // The pick among the candidates that fit some route; false when none does.
    bool next(Candidate*& candidate) noexcept override;
    // Inserts the picked order at its best route and resequences the route; 0, 2 when the route refuses the
    // order (it stays unassigned), or the resequencing's status.
    Status insert_next(Route*& route) noexcept override;
    // Re-evaluates the changed route for every candidate; 0, or 11 when cancelled.
    Status update(Route* route, bool estimatesChanged) noexcept override;

    int32_t count() const noexcept override { return count_; }

    Candidate* candidate(int32_t i) const noexcept { return candidates_[size_t(i)].get(); }

    bool keyed() const noexcept { return keyed_; }

private:
    struct Keyed_entry {
        Candidate* candidate;
        double key;
    };

    bool cancelled() const noexcept;
    // The candidate's order and, for a pair, its first order's revenue.
    static double value_of(const Candidate& candidate) noexcept;
    // The distance of the candidate's order (and its pair's first order) from the nearest seed of a route
    // in use; open when no route in use has a zone.
    double seed_distance(const Candidate& candidate) const noexcept;
    void destroy_candidates() noexcept;
    Status resequence(Route& route) noexcept;

    Folder* folder_;
    bool seeded_;
    int32_t mode_;
    int32_t count_ = INT32_MIN;
    // Owned; the first count_ entries are the waiting candidates, the rest empty.
    std::vector<Engine_ptr<Candidate>> candidates_;
    bool keyed_ = false;
    std::vector<Keyed_entry> entries_;
    int32_t inserted_ = INT32_MIN;
    int32_t chosen_ = INT32_MIN;
    Tabu_search* tabu_;
    Greedy_nbr_hood* neighborhood_;
    Insertion_context* context_;
};

}  // namespace meridane::VRP
