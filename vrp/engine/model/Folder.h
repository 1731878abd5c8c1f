#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/memory.h"

#include "vrp/engine/IdMap.h"
#include "vrp/engine/ObjectPool.h"
#include "vrp/engine/Status.h"
#include "vrp/engine/model/Break.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/FolderObjective.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/QtyVector.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/Routes.h"
#include "vrp/engine/model/Specialty.h"
#include "vrp/engine/model/Stop.h"

namespace meridane::VRP {

class Impedance_calc;
class Interrupt;

// The algorithm settings that construction and search read; the route solver keeps the defaults.
struct Algo_params {
    int32_t NListMinCount = INT32_MAX;
    double NListTravTimeFactor = kOpen;
    double NListIntraTravTimeFactor = kOpen;
    int32_t InsertionResequenceFreq = 1;
    int32_t InsertionCandidateCount = INT32_MAX;
    uint8_t local_orders = 0;
    double minimum_boundary_distance = 0.0;
    uint8_t UseSimpleTSPInInsertion = 1;
    int32_t SimpleTSPConstructionAlgo = 1;
    uint8_t SimpleTSP3OptSkipDuplicateMoves = 0;
    uint8_t SimpleTSP3OptApplyFirstImproving = 1;
    int32_t SimpleTSP3OptNeighborListSize = 30;
    uint8_t SimpleTSP3OptUseDontLookBits = 1;
    uint8_t SimpleTSP3OptUseMaxTime = 1;
    int32_t SimpleTSP4OptStepSize = 2;
    int32_t SimpleTSPIterated3OptLoopFactor = 1;
    double target_factor = 1.04;
    int32_t DiagnosticLevel = 0;
    std::string LogFolder;
};

// One problem instance of the vehicle-routing engine: it owns every depot, order, route, break and stop of a
// solve, indexes depots and orders by id, keeps the orders that are on no route, and holds the objective,
// the route set and the settings. No exception leaves its operations; out of memory is status 3 or null.
class Folder {
public:
    enum Coordinates : int32_t {
        kGeographic = 0,
        kPlanar = 1
    };

    // The pools of the engine's objects, one per kind.
    enum Pool_kind : int32_t {
        kDepotPool,
        kOrderPool,
        kRoutePool,
        kBreakPool,
        kOrderStopPool,
        kDepotStopPool,
        kRenewalStopPool,
        kBreakStopPool,
        kPoolCount,
    };

    Folder(int32_t coordinateKind,
           int32_t dimensions,
           uint32_t timeWindowKind,
           Interrupt* interrupt) noexcept;
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // False when construction ran out of memory; such a folder must only be destroyed.
    bool usable() const noexcept { return usable_; }

    Depot* add_depot(int32_t id) noexcept;
    int32_t remove_depot(Depot* depot) noexcept;
    int32_t remove_all_depots() noexcept;
    Order* add_order(int32_t id) noexcept;
    int32_t remove_order(Order* order) noexcept;
    int32_t remove_all_orders() noexcept;
    Route* add_route(int32_t id, Impedance_calc* calc) noexcept;
    int32_t remove_route(Route* route) noexcept;
    int32_t remove_all_routes() noexcept;

    int32_t unassign_order(Order* order) noexcept;
    int32_t mark_order_routed(Order* order) noexcept;
    int32_t unassign_route(Route* route) noexcept;
    int32_t UnassignAll() noexcept;
    int32_t requeue_marked_orders() noexcept;
    // Takes the orders that a route holds out of the unassigned orders: undoes a requeue whose orders did
    // not leave their routes.
    void unqueue_routed_orders() noexcept;
    int32_t UnmarkAllOrders() noexcept;
    int32_t UnlockAllOrders() noexcept;
    int32_t count_marked_orders() const noexcept;
    int32_t count_orders_to_insert() const noexcept;
    int32_t collect_orders_to_insert(Order** orders) const noexcept;
    int32_t clear_marked_order_violations() noexcept;
    int32_t clear_assigned_order_violations() noexcept;

    int32_t derive_extent() noexcept;
    bool routes_share_start_depot() const noexcept;
    bool routes_share_end_depot() const noexcept;
    bool all_routes_seeded() const noexcept;
    bool routes_are_identical() const noexcept;
    // 9 and nothing changed when a value is out of range; 3 when the log folder cannot be copied.
    int32_t SetAlgoParams(const Algo_params& params) noexcept;

    // A specialty of the registry, entered when absent; null when memory fails.
    const Specialty* add_specialty(int32_t id) noexcept { return specialties_.add(id); }

    const Specialty_registry& specialties() const noexcept { return specialties_; }

    const Id_map<Depot>& depots() const noexcept { return depots_; }

    const Id_map<Order>& orders() const noexcept { return orders_; }

    const Id_map<Order>& unassigned() const noexcept { return unassigned_; }

    Routes& routes() noexcept { return routes_; }

    const Routes& routes() const noexcept { return routes_; }

    Folder_objective& objective() noexcept { return objective_; }

    const Algo_params& settings() const noexcept { return settings_; }

    // The JSON texts of the diagnostics records the engine's algorithms made during the solve, in order; the
    // VRP front end reports them. 3 when memory fails.
    int32_t add_diagnostics_text(std::string_view text) noexcept {
        try {
            diagnostics_texts_.emplace_back(text);
            return kOk;
        } catch (const std::bad_alloc&) {
            return kOutOfMemory;
        }
    }

    const std::vector<std::string>& diagnostics_texts() const noexcept { return diagnostics_texts_; }

    Depot* default_depot() const noexcept { return default_depot_; }

    const Qty_vector& zero_vector() const noexcept { return zero_; }

    const Qty_vector& open_vector() const noexcept { return open_; }

    Object_pool& quantity_pool() noexcept { return quantity_pool_; }

    int32_t dimensions() const noexcept { return dimensions_; }

    int32_t coordinate_kind() const noexcept { return coordinate_kind_; }

    Interrupt* interrupt() const noexcept { return interrupt_; }

    // Live and created counts of an object pool, and the quantity pool's live count.
    int32_t live(Pool_kind kind) const noexcept { return pools_[kind].live(); }

    int32_t created(Pool_kind kind) const noexcept { return pools_[kind].created(); }

    int32_t live_quantities() const noexcept { return quantity_pool_.live(); }

    double xmin, xmax, ymin, ymax;
    double x_scale = 1.0;
    uint8_t homogeneous = 0;

    // Builds an object in a slot of its kind's pool; null when the pool is exhausted.
    template <typename T, typename... Args>
    T* make(Pool_kind kind, Args&&... args) noexcept {
        void* slot = pools_[kind].take();
        return slot ? ::new (slot) T(std::forward<Args>(args)...) : nullptr;
    }

    // Destroys an object made by make and gives its slot back.
    template <typename T>
    void unmake(Pool_kind kind, T* object) noexcept {
        object->~T();
        pools_[kind].give(object);
    }

    void give(Pool_kind kind, void* slot) noexcept { pools_[kind].give(slot); }

    // A stop from its kind's pool with its vectors; null when memory fails.
    template <typename T, typename... Args>
    T* make_stop(Pool_kind kind, Args&&... args) noexcept {
        T* stop = make<T>(kind, std::forward<Args>(args)...);
        if (stop && !static_cast<Stop*>(stop)->make_vectors()) {
            stop->release();
            return nullptr;
        }
        return stop;
    }

private:
    void destroy_order(Order* order) noexcept;
    void destroy_route(Route* route) noexcept;
    // Takes a route out of the problem without compacting the array; 2 when the order list fails.
    int32_t dismantle_route(Route* route) noexcept;
    void recompute() noexcept;
    bool owns(const Route* route) const noexcept;

    int32_t coordinate_kind_;
    int32_t dimensions_;
    Interrupt* interrupt_;
    Object_pool quantity_pool_;
    Qty_vector zero_;
    Qty_vector open_;
    Object_pool pools_[kPoolCount];
    Id_map<Depot> depots_;
    Id_map<Order> orders_;
    Id_map<Order> unassigned_;
    Folder_objective objective_;
    Algo_params settings_;
    std::vector<std::string> diagnostics_texts_;
    Routes routes_;
    Specialty_registry specialties_;
    Depot* default_depot_ = nullptr;
    // Every order made, mapped or not (duplicates and orders of removed routes stay pooled until the end).
    Order* first_order_ = nullptr;
    bool usable_ = false;
};

}  // namespace meridane::VRP
