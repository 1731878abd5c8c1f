#pragma once

#include <cstdint>

#include "vrp/engine/Status.h"
#include "vrp/engine/search/MoveCategory.h"

namespace meridane::VRP {

class Route_segment;

// Reverses a stretch of one route. A candidate is the family of reversals whose end positions have one sum,
// evaluated from the middle outwards on one trial copy, so that each wider reversal costs one swap.
class Two_opt final : public Move_category {
public:
    struct Reversal {
        Route_segment* sequence = nullptr;
        int32_t first = kNoIndex;
        int32_t last = kNoIndex;
    };

    using Move_category::Move_category;

    Status set_up() noexcept override;
    bool describe_move(Move_record& record) noexcept override;
    bool discard_move() noexcept override;
    bool apply_move() noexcept override;
    bool first_candidate(Move_record& record, const Folder_obj& best, bool improvingOnly) noexcept override;
    bool next_candidate() noexcept override;

    void reject_candidate() noexcept override { candidate_ = Reversal{}; }

    void keep_candidate() noexcept override {
        held_ = candidate_;
        candidate_ = Reversal{};
    }

    bool evaluate_candidate(Move_record& record, Folder_obj& result) noexcept override;

    uint32_t kind() const noexcept override { return 1; }

    const Reversal& held() const noexcept { return held_; }

    int32_t sum() const noexcept { return sum_; }

private:
    bool eligible(const Route_segment& sequence) const noexcept;
    // Moves the cursor forward from a position to the next eligible route; false when none is left.
    bool seek_route(int32_t from) noexcept;
    // Whether the legs tested against the threshold end the family at (i, j).
    bool beyond_threshold(const Route_segment& copy, int32_t i, int32_t j) const noexcept;

    int32_t cursor_ = kNoIndex;
    Route_segment* sequence_ = nullptr;
    int32_t last_sum_ = kNoIndex;
    int32_t sum_ = kNoIndex;
    Reversal held_;
    Reversal candidate_;
};

// Reverses positions i to j of a sequence in place (i < j), re-times the legs and evaluates; the bits.
uint32_t ReverseStretch(Route_segment& sequence, int32_t i, int32_t j) noexcept;

}  // namespace meridane::VRP
