#pragma once

#include <cstdint>

#include "vrp/engine/Owned.h"
#include "vrp/engine/Status.h"
#include "vrp/engine/model/FolderObjective.h"

namespace meridane::VRP {

class Folder;
class Move_record;
class Neighborhood;
class Route;
class Stop;

// Decides, move after move, which move of a neighbourhood to apply and when to stop. The objects the front
// ends build are templates: each improvement step owns a clone, whose working state lives only in run.
// Keeps a record of a solution (per route its stops' kinds and ids) to restore.
class Search_heuristic {
public:
    virtual ~Search_heuristic();
    Search_heuristic(const Search_heuristic&) = delete;
    Search_heuristic& operator=(const Search_heuristic&) = delete;

    // A heap copy with the same settings and no working state; null when memory fails.
    virtual Search_heuristic* clone() const noexcept = 0;
    virtual bool is_admissible(const Move_record& record, const Folder_obj& result) noexcept = 0;
    // 0 on completion, 2 when the saved solution could not be restored in full, 3 when memory fails, 11 when
    // the run was cancelled.
    virtual Status run(Neighborhood& neighborhood) noexcept = 0;

    // One record per route of the neighbourhood (all the folder's routes without one); false when memory
    // fails (no records then).
    [[nodiscard]] bool size_records(const Neighborhood* neighborhood, Folder& folder) noexcept;
    void save_solution() noexcept;
    // Empties the recorded routes and loads each back as recorded, then frees the records. Every route that
    // can be reloaded is; a stop that cannot be (no stop for its kind and id, a failed check) stays off, its
    // order unassigned. 0, or 2 when any stop or route could not be restored.
    Status restore_solution() noexcept;
    void clear_records() noexcept;

    int32_t maximum_iterations() const noexcept { return maximum_iterations_; }

    int32_t iteration() const noexcept { return iteration_; }

    double margin() const noexcept { return margin_; }

    double second_limit() const noexcept { return second_limit_; }

    int32_t record_count() const noexcept { return record_count_; }

protected:
    Search_heuristic(int32_t maximumIterations, double margin, double secondLimit) noexcept
        : margin_(margin),
          maximum_iterations_(maximumIterations),
          second_limit_(secondLimit) {}

    // The folder and objective of the run.
    void bind(Folder& folder) noexcept;

    Folder* folder_ = nullptr;
    Folder_objective* objective_ = nullptr;
    double margin_;
    int32_t maximum_iterations_;
    int32_t iteration_ = 0;
    // Copied with the settings; no operation reads it.
    double second_limit_;

private:
    struct Solution_record {
        Route* route = nullptr;
        uint32_t stop_count = 0;
        int32_t length = 0;
        // Freed kinds first (members go in reverse order).
        Engine_array<int32_t> ids;
        Engine_array<uint32_t> kinds;
    };

    [[nodiscard]] bool restore_route(Solution_record& record) noexcept;

    int32_t record_count_ = 0;
    Engine_objects<Solution_record> records_;
};

// Applies improving moves until none is left or the iteration limit is reached.
class Local_search final : public Search_heuristic {
public:
    Local_search(int32_t maximumIterations, double margin, double secondLimit) noexcept
        : Search_heuristic(maximumIterations, margin, secondLimit) {}

    Search_heuristic* clone() const noexcept override;

    bool is_admissible(const Move_record&, const Folder_obj&) noexcept override { return true; }

    Status run(Neighborhood& neighborhood) noexcept override;
};

// Applies the best admissible move even when it worsens the solution, keeps recently moved stops tabu for a
// number of iterations, and ends by restoring the best solution it met.
class Tabu_search final : public Search_heuristic {
public:
    Tabu_search(int32_t maximumIterations,
                int32_t tenure,
                int32_t maximumNonImproving,
                double margin,
                double secondLimit) noexcept
        : Search_heuristic(maximumIterations, margin, secondLimit),
          tenure_(tenure),
          maximum_non_improving_(maximumNonImproving) {
        best_.cost = kOpenCost;
    }

    ~Tabu_search() override;

    Search_heuristic* clone() const noexcept override;
    bool is_admissible(const Move_record& record, const Folder_obj& result) noexcept override;
    Status run(Neighborhood& neighborhood) noexcept override;

    int32_t tenure() const noexcept { return tenure_; }

    int32_t maximum_non_improving() const noexcept { return maximum_non_improving_; }

    const Folder_obj& best() const noexcept { return best_; }

    int32_t slot_count() const noexcept { return slot_count_; }

    // The iteration at which the stop of that slot id last moved (valid during a run).
    int32_t last_move(int32_t slot) const noexcept { return last_move_[slot]; }

private:
    static constexpr double kOpenCost = 3.4028234663852886e38;

    [[nodiscard]] bool allocate(int32_t slots) noexcept;
    void free_arrays() noexcept;
    void release_tabu(Neighborhood& neighborhood) noexcept;
    void record_move(Neighborhood& neighborhood, const Move_record& record) noexcept;

    Engine_array<int32_t> last_move_;
    Engine_array<Stop*> stop_by_slot_;
    int32_t tenure_;
    int32_t maximum_non_improving_;
    int32_t slot_count_ = 0;
    Folder_obj best_;
};

}  // namespace meridane::VRP
