#pragma once

#include <cstdint>

#include "vrp/engine/Owned.h"
#include "vrp/engine/Status.h"
#include "vrp/engine/search/MoveCategory.h"

namespace meridane::VRP {

class Route;
class Route_segment;
struct Route_eval;
class Stop;

// Moves one stop of a route to its best other position in the same route: an order (the second order of a
// pair with its first order's stop), the first order of a pair alone (it stays before its second), a break,
// or a renewal visit that the route no longer needs (dropped). Each candidate stop tries every allowed
// position on a trial copy of its route; a per-route cost bound cuts positions that cannot win. A plain order
// of a route without breaks, renewal visits or zone is tried on one copy kept for the whole pass over its
// route: the stop is taken out of it for its trial and put back with the next stop's removal, which leaves
// the copy evaluated as a fresh one would be, so that the pass copies the route once instead of once per
// stop.
class Single_intra final : public Move_category {
public:
    enum Move_kind : int32_t {
        kOrder = 0,
        kBreak = 2,
        kRenewal = 3,
    };

    struct Relocation {
        Route* route = nullptr;
        int32_t kind = kNoIndex;
        Stop* stop = nullptr;
        Stop* first = nullptr;
        int32_t position = kNoIndex;
        int32_t first_position = kNoIndex;
        Stop* removed[2] = {};
        // A new renewal visit the move adds.
        Ref<Stop> added;
    };

    using Move_category::Move_category;
    ~Single_intra() override;

    Status set_up() noexcept override;
    bool describe_move(Move_record& record) noexcept override;
    bool discard_move() noexcept override;
    bool apply_move() noexcept override;
    bool first_candidate(Move_record& record, const Folder_obj& best, bool improvingOnly) noexcept override;
    bool next_candidate() noexcept override;

    void reject_candidate() noexcept override { empty(candidate_); }

    void keep_candidate() noexcept override {
        held_ = std::move(candidate_);
        candidate_ = Relocation{};
    }

    bool evaluate_candidate(Move_record& record, Folder_obj& result) noexcept override;

    uint32_t kind() const noexcept override { return 0; }

    const Relocation& held() const noexcept { return held_; }

private:
    // Releases the move's added stop and empties it.
    static void empty(Relocation& move) noexcept;
    void fill_list(int32_t position) noexcept;
    static void describe(const Relocation& move, Move_record& record) noexcept;
    // Offers a move with the route's values after it as the candidate when it is admissible and the best so
    // far; otherwise releases its added stop.
    bool offer(Relocation& move, const Route_eval& after, Move_record& record, Folder_obj& result) noexcept;
    // Whether the legs into and out of a stop placed before position k of a sequence exceed the threshold.
    bool beyond_threshold(const Route_segment& sequence, const Stop& stop, int32_t k) const noexcept;
    bool evaluate_order(Stop& s, Move_record& record, Folder_obj& result) noexcept;
    // Tries every allowed position of the stop in a copy of its sequence without it (and without its pair's
    // first stop f, whose clone there is first); dropped are the renewal visits the removal dropped.
    bool relocate_order(Stop& s,
                        Route_segment& copy,
                        Stop& clone,
                        Stop* f,
                        Stop* first,
                        Stop* const* dropped,
                        Move_record& record,
                        Folder_obj& result) noexcept;
    // The kept copy's clone of the stop at a position, taken out of the copy with one reference held; null
    // when the sequence or the stop needs a fresh copy, or the removal did not leave the copy evaluated.
    Ref<Stop> take_from_kept_copy(const Route_segment& sequence, int32_t position) noexcept;
    // Leaves the clone out of the copy, to go back where it was with the next stop's removal.
    void return_to_kept_copy(Ref<Stop> clone, int32_t position) noexcept;
    void drop_kept_copy() noexcept;
    bool evaluate_first_of_pair(Stop& s, Move_record& record, Folder_obj& result) noexcept;
    bool evaluate_break(Stop& b, Move_record& record, Folder_obj& result) noexcept;
    bool evaluate_renewal(Stop& v, Move_record& record, Folder_obj& result) noexcept;

    int32_t cursor_ = kNoIndex;
    Stop** list_ = nullptr;
    int32_t list_capacity_ = 0;
    int32_t list_count_ = 0;
    Stop* current_ = nullptr;
    Relocation held_;
    Relocation candidate_;
    double bound_ = kOpen;
    // The copy of the route of the pass, the sequence it copies and that sequence's schedule count then,
    // and the clone left out of it by the last trial (one reference held; its position the whole
    // sequence's).
    Engine_ptr<Route_segment> kept_copy_;
    Ref<Stop> kept_out_;
    const Route_segment* kept_source_ = nullptr;
    uint32_t kept_schedules_ = 0;
};

}  // namespace meridane::VRP
