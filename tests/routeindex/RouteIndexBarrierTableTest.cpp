// The barrier table's filing, slot and pair rules with their texts.

#include "routeindex/RouteIndexBarrierTable.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace meridane {
namespace {

constexpr double kNone = FLT_MAX;

std::string FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

TEST(RouteIndexBarrierTable, BarriersAreFiledByKindInOrder) {
    RouteIndexBarrierTable table({4});
    table.add_barrier(0, {2.0, -1.0, -1.0, 9, 2});
    table.add_barrier(0, {1.0, -1.0, -1.0, 9, 1});
    table.add_barrier(1, {kNone, 0.2, 0.4, 9, 0});
    table.add_barrier(7, {3.0, 0.5, 0.6, 9, 1});
    std::vector<RouteIndexBarrierLocation> out{{}};
    table.get_barriers(0, 9, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].type, 2u);
    EXPECT_EQ(out[1].type, 1u);
    // Kind 7 went to the edges beside kind 1.
    table.get_barriers(1, 9, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].value, 3.0);
    table.get_barriers(1, 8, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(FailureOf([&] { table.get_barriers(2, 9, out); }),
              "Barrier should be located on either junctions or edges.");
    // Barriers are no stored costs.
    EXPECT_FALSE(table.has_any_cost());
}

TEST(RouteIndexBarrierTable, PlainCostsAndPairsByLabel) {
    RouteIndexBarrierTable table({4, 6});
    table.add_cost(3, 1, 4, {12.5, kNone});
    table.add_cost(3, 1, 6, {20.25, kNone});
    table.add_cost(5, 3, 4, {1.5, 2.5});
    table.add_cost(5, 3, 6, {7.0, 8.0});
    EXPECT_TRUE(table.has_any_cost());
    EXPECT_TRUE(table.has_cost(3, 1));
    EXPECT_FALSE(table.has_cost(3, 3));

    struct Case {
        uint32_t element;
        uint32_t kind;
        uint32_t weight;
        uint32_t label;
        double cost;
    };

    const Case cases[] = {
        {3, 1, 4, 5, 12.5}, {3, 1, 6, 1, 20.25}, {3, 1, 6, 2, 20.25},  // plain: any label
        {5, 3, 4, 0, 1.5},  {5, 3, 4, 5, 1.5},   {5, 3, 4, 1, 2.5},   {5, 3, 6, 0, 7.0}, {5, 3, 6, 1, 8.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table.get_cost(c.element, c.kind, c.weight, c.label), c.cost)
            << c.element << "/" << c.kind << " weight " << c.weight << " label " << c.label;
    }
    // The stored slot of a pair is a reference with the sign bit set.
    EXPECT_TRUE(std::signbit(table.get_stored_cost(5, 3, 4)));
    EXPECT_EQ(table.get_stored_cost(3, 1, 6), 20.25f);
    // Results pass through a 4-byte float.
    table.add_cost(8, 0, 4, {0.1, kNone});
    table.add_cost(8, 0, 6, {0.1, kNone});
    EXPECT_EQ(table.get_cost(8, 0, 4, 5), static_cast<double>(0.1f));
    table.clear_costs();
    EXPECT_FALSE(table.has_any_cost());
}

TEST(RouteIndexBarrierTable, RefusalsGiveTheirTexts) {
    RouteIndexBarrierTable table({4});
    table.add_cost(5, 3, 4, {1.5, 2.5});

    struct Case {
        const char* name;
        std::function<void()> call;
        const char* text;
    };

    const Case cases[] = {
        {"pair read with label 2", [&] { (void)table.get_cost(5, 3, 4, 2); },
         "Error: The table only supports R and RGR label storage (like the bypass path schema)."},
        {"weight id not in the table", [&] { (void)table.get_cost(5, 3, 9, 0); },
         "Error: The barrier table has no stored costs for this weight id."},
        {"stored cost of a weight id not in the table", [&] { (void)table.get_stored_cost(5, 3, 9); },
         "Error: The barrier table has no stored costs for this weight id."},
        {"adding for a weight id not in the table",
         [&] {
             table.add_cost(1, 1, 9, {1.0, kNone});
         },
         "Error: The barrier table has no stored costs for this weight id."},
        {"missing element", [&] { (void)table.get_cost(6, 3, 4, 0); }, "invalid unordered_map<K, T> key"},
        {"missing stored element", [&] { (void)table.get_stored_cost(5, 1, 4); },
         "invalid unordered_map<K, T> key"},
        {"kind 4", [&] { (void)table.has_cost(5, 4); }, "invalid array<T, N> subscript"},
        {"a second slot for the same weight",
         [&] {
             table.add_cost(5, 3, 4, {1.0, kNone});
         },
         "Error: The barrier table stores the costs of an element in weight-id order."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FailureOf(c.call), c.text) << c.name;
    }
}

// Weight 0 stores a pair for one element but a plain cost for another, weight 1 the other way round: with
// the pair index of the first slot read for every weight, costs came from other elements' pairs or past a
// list. Every weight of an element whose first weight stores a pair stores one too.
TEST(RouteIndexBarrierTable, PairIndexesStayAlignedAcrossWeights) {
    RouteIndexBarrierTable table({0, 1, 2});
    // Element 1: pairs for weight 0 only.
    table.add_cost(1, 3, 0, {1.0, 2.0});
    table.add_cost(1, 3, 1, {10.0, kNone});
    table.add_cost(1, 3, 2, {100.0, kNone});
    // Element 2: a plain weight 0, pairs for weights 1 and 2.
    table.add_cost(2, 3, 0, {3.0, kNone});
    table.add_cost(2, 3, 1, {30.0, 31.0});
    table.add_cost(2, 3, 2, {300.0, 301.0});
    // Element 3: pairs throughout.
    table.add_cost(3, 3, 0, {4.0, 5.0});
    table.add_cost(3, 3, 1, {40.0, 41.0});
    table.add_cost(3, 3, 2, {400.0, 401.0});

    struct Case {
        uint32_t element;
        uint32_t weight;
        uint32_t label;
        double cost;
    };

    const Case cases[] = {
        {1, 0, 0, 1.0},   {1, 0, 1, 2.0},  {1, 1, 0, 10.0}, {1, 1, 1, kNone}, {1, 2, 5, 100.0},
        {1, 2, 1, kNone}, {2, 0, 1, 3.0},  {2, 1, 0, 30.0}, {2, 1, 1, 31.0},  {2, 2, 1, 301.0},
        {3, 0, 1, 5.0},   {3, 1, 0, 40.0}, {3, 1, 1, 41.0}, {3, 2, 0, 400.0}, {3, 2, 1, 401.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table.get_cost(c.element, 3, c.weight, c.label), c.cost)
            << "element " << c.element << " weight " << c.weight << " label " << c.label;
    }
}

TEST(RouteIndexBarrierTable, KeepsTheFirstThreeWeightIds) {
    RouteIndexBarrierTable table({7, 8, 9, 10});
    EXPECT_EQ(table.weight_ids(), (std::vector<uint32_t>{7, 8, 9}));
    EXPECT_EQ(FailureOf([&] {
                  table.add_cost(1, 1, 10, {1.0, kNone});
              }),
              "Error: The barrier table has no stored costs for this weight id.");
}

}  // namespace
}  // namespace meridane
