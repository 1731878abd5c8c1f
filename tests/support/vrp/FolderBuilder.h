#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "tests/support/vrp/PollBound.h"
#include "vrp/engine/model/Folder.h"

namespace vrptest {

struct DepotRow {
    int32_t id;
    int32_t node;
    double x = 0.0, y = 0.0;
};

struct OrderRow {
    int32_t id;
    int32_t node;
    double x = 0.0, y = 0.0;
    double service = 0.0;
    // One window (ready, due) when due is not below 0.
    double ready = -1.0, due = -1.0;
    std::vector<double> delivery = {};
    std::vector<double> pickup = {};
};

struct RouteRow {
    int32_t id;
    std::vector<double> capacity = {};
    int32_t max_orders = 10;
    // Depot ids of the table; -1 keeps the folder's default depot.
    int32_t start_depot = -1;
    int32_t end_depot = -1;
};

// A problem in a compact table: quantity dimensions, depots, orders and routes.
struct FolderTable {
    int32_t dimensions = 1;
    uint32_t tw_kind = 0;
    std::vector<DepotRow> depots = {};
    std::vector<OrderRow> orders = {};
    std::vector<RouteRow> routes = {};
    // The folder's cancellation poll (not owned). The fixture's folder polls through a PollBound that
    // forwards to it.
    meridane::VRP::Interrupt* interrupt = nullptr;
    // Polls after which the fixture fails the test and cancels.
    int64_t poll_bound = PollBound::kDefaultBound;
};

// A folder built from a table, with routes over one provider. The builder uses only the engine's public
// set-up calls, as a front end does; a failing call fails the test that built it.
class FolderFixture {
public:
    FolderFixture(const FolderTable& table,
                  meridane::VRP::Impedance_calc& calc,
                  int32_t coordinates = meridane::VRP::Folder::kPlanar);

    meridane::VRP::Folder& folder() { return *folder_; }

    meridane::VRP::Order* order(int32_t id) const { return folder_->orders().find(id); }

    meridane::VRP::Route* route(int32_t index) const { return folder_->routes().get_route(index); }

    // Lays out the route's sequence when empty and appends the order's stop before the end depot, then marks
    // it routed: a placement whatever its schedule's bits, for the checks that look only at who holds what.
    void place(int32_t routeIndex, int32_t orderId);

    const PollBound& poll_bound() const { return *poll_bound_; }

private:
    std::unique_ptr<PollBound> poll_bound_;
    std::unique_ptr<meridane::VRP::Folder> folder_;
};

// The table of a Solomon instance: one dimension, hard windows, node i for customer i, every route at the
// depot with the fleet's capacity.
FolderTable SolomonTable(const SolomonInstance& instance);

}  // namespace vrptest
