/*
 * Turns a plain table of depots, orders and routes into an engine folder that tests can work on.
 * The constructor creates depots first, then routes, then orders; place() afterwards puts single
 * orders into a route's sequence. SolomonTable() produces such a table from a benchmark instance.
 */
#include "tests/support/vrp/FolderBuilder.h"

#include <gtest/gtest.h>

#include "vrp/engine/model/RouteSegment.h"

namespace vrptest {

using namespace meridane::VRP;

// The folder receives a raw pointer to the poll bound, so the bound is made first and, being
// declared first, destroyed last. The routes refer to calc, which the caller must keep alive as
// long as the fixture.
FolderFixture::FolderFixture(const FolderTable& table, Impedance_calc& calc, int32_t coordinates)
    : poll_bound_(std::make_unique<PollBound>(table.interrupt, table.poll_bound)),
      folder_(std::make_unique<Folder>(coordinates, table.dimensions, table.tw_kind, poll_bound_.get())) {
    EXPECT_TRUE(folder_->usable());
    for (const DepotRow& row : table.depots) {
        Depot* depot = folder_->add_depot(row.id);
        EXPECT_NE(depot, nullptr);
        depot->node = row.node;
        depot->x = row.x;
        depot->y = row.y;
    }
    for (const RouteRow& row : table.routes) {
        Route* route = folder_->add_route(row.id, &calc);
        EXPECT_NE(route, nullptr);
        // The depot is looked up by id, which works only because the depots were added above.
        if (row.start_depot != -1) {
            route->start_depot = folder_->depots().find(row.start_depot);
        }
        if (row.end_depot != -1) {
            route->end_depot = folder_->depots().find(row.end_depot);
        }
        // Two different numbers are set: for a row of 10, MaxOrderCount is 10 and set_max_orders()
        // gets 27.
        route->MaxOrderCount = row.max_orders;
        EXPECT_EQ(route->set_max_orders(2 * row.max_orders + 7), kOk);
        if (!row.capacity.empty()) {
            Qty_vector capacity;
            EXPECT_TRUE(capacity.make(folder_->quantity_pool(), folder_->zero_vector()));
            // Only a pointer is passed, without a length, so the row must hold one value for each
            // quantity dimension.
            capacity.copy_from(row.capacity.data());
            EXPECT_EQ(route->set_capacity(&capacity), kOk);
        }
    }
    for (const OrderRow& row : table.orders) {
        Order* order = folder_->add_order(row.id);
        EXPECT_NE(order, nullptr);
        order->node = row.node;
        order->x = row.x;
        order->y = row.y;
        EXPECT_EQ(order->SetSvcTime(row.service), kOk);
        // A due time of 0 still makes a window; only a negative one means none.
        if (row.due >= 0.0) {
            const meridane::VRP::Window window{row.ready, row.due, row.due};
            EXPECT_EQ(order->SetTW(1, &window), kOk);
        }
        if (!row.delivery.empty()) {
            EXPECT_EQ(order->set_dropoff_qty(row.delivery.data()), kOk);
        }
        if (!row.pickup.empty()) {
            EXPECT_EQ(order->set_pickup_qty(row.pickup.data()), kOk);
        }
    }
}

void FolderFixture::place(int32_t routeIndex, int32_t orderId) {
    Route* r = route(routeIndex);
    Order* o = order(orderId);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(o, nullptr);
    Route_segment& sequence = *r->sequence();
    if (sequence.count() == 0) {
        ASSERT_EQ(sequence.init_empty(), 0u);
    }
    // The last position belongs to the end depot, and inserting there pushes it back by one. With
    // just the two depots the count is 2, so the first order lands at 1 and the next at 2.
    o->stop->position = sequence.count() - 1;
    // The placement stands whatever the schedule says; only a refused insertion fails.
    ASSERT_EQ(sequence.insert_stop(o->stop) & meridane::VRP::violation::kInternal, 0u);
    // The order is marked as routed only once the sequence really owns its stop.
    ASSERT_EQ(o->stop->owner(), &sequence);
    ASSERT_EQ(folder_->mark_order_routed(o), kOk);
}

FolderTable SolomonTable(const SolomonInstance& instance) {
    FolderTable table;
    table.tw_kind = 2;
    // Customer 0 is the depot: only its coordinates are taken, and the order loop starts at 1.
    const SolomonCustomer& depot = instance.customers[0];
    table.depots.push_back({.id = 0, .node = 0, .x = depot.x, .y = depot.y});
    for (int32_t c = 1; c <= instance.customer_count(); ++c) {
        const SolomonCustomer& customer = instance.customers[size_t(c)];
        table.orders.push_back({.id = c,
                                .node = c,
                                .x = customer.x,
                                .y = customer.y,
                                .service = customer.service,
                                .ready = customer.ready,
                                .due = customer.due,
                                .delivery = {customer.demand}});
    }
    for (int32_t v = 0; v < instance.vehicles; ++v) {
        table.routes.push_back({.id = v,
                                .capacity = {instance.capacity},
                                .max_orders = instance.customer_count(),
                                .start_depot = 0,
                                .end_depot = 0});
    }
    return table;
}

}  // namespace vrptest
