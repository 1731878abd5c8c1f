// The maximum segment tree against std::max_element, and the turn-category combination table.

#include "routeindex/SegmentTree.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "routeindex/turn_categories.h"

namespace meridane {
namespace {

TEST(SegmentTree, NodeCountsFollowTheLeafCount) {
    struct Case {
        uint64_t leaves;
        uint64_t nodes;
    };

    // The leaf count is rounded up to a power of two p, and the tree has 2p - 1 nodes: 5 leaves
    // round to 8 and give 15, 1000 round to 1024 and give 2047.
    const Case cases[] = {{1, 1}, {2, 3}, {3, 7}, {4, 7}, {5, 15}, {8, 15}, {9, 31}, {1000, 2047}};
    // Built for 4 leaves but later reset to 1000, so reset must be able to grow past the
    // constructor's count.
    SegmentTree tree(4);
    for (const Case& c : cases) {
        tree.reset(c.leaves, 0.0);
        EXPECT_EQ(tree.node_count(), c.nodes) << c.leaves << " leaves";
        EXPECT_EQ(tree.max(), 0.0);
    }
}

TEST(SegmentTree, MaxFollowsUpdatesAndIgnoresIndexesPastTheLeaves) {
    SegmentTree tree(5);
    tree.reset(5, 0.0);
    tree.update(4, 3.0);
    tree.update(0, 7.0);
    EXPECT_EQ(tree.max(), 7.0);
    // Lowering the leaf that held the maximum must bring back the runner-up, 3.0 at leaf 4, so an
    // update has to recompute the parents and not just raise them.
    tree.update(0, 1.0);
    EXPECT_EQ(tree.max(), 3.0);
    // Five leaves are padded to eight, so index 5 would land in the padding and make the maximum
    // 100 if it were not ignored.
    tree.update(5, 100.0);
    EXPECT_EQ(tree.max(), 3.0);

    tree.reset(1, 2.5);
    EXPECT_EQ(tree.node_count(), 1u);
    EXPECT_EQ(tree.max(), 2.5);
    // A single leaf is also the root, and a negative value must show through without a floor at
    // zero.
    tree.update(0, -1.0);
    EXPECT_EQ(tree.max(), -1.0);
}

TEST(SegmentTree, EmptyTreeRefusesMaxWithItsText) {
    SegmentTree tree(3);
    // Empty in two ways: constructed but never reset, then reset to 0 leaves after holding 4.
    for (const bool reset : {false, true}) {
        if (reset) {
            tree.reset(4, 1.0);
            tree.reset(0, 1.0);
        }
        try {
            (void)tree.max();
            FAIL() << "max of an empty tree";
        } catch (const std::out_of_range& error) {
            EXPECT_EQ(std::string(error.what()), "Query an empty segment tree is an undefined behavior!\n");
        }
    }
    // The refused reset must leave the tree as it was, here with no leaves.
    EXPECT_THROW(tree.reset(SegmentTree::kMaxLeafCount + 1, 0.0), std::length_error);
    EXPECT_EQ(tree.leaf_count(), 0u);
}

TEST(SegmentTree, RandomUpdatesMatchMaxElement) {
    std::mt19937 random(20261228);
    SegmentTree tree(64);
    for (int round = 0; round < 40; ++round) {
        // Sizes run from 1 to 70, so some rounds exceed the 64 given to the constructor.
        const uint64_t n = 1 + random() % 70;
        // Negative starting values check that padding never wins over real leaves.
        const double initial = round % 3 == 0 ? 0.0 : -5.0 + random() % 10;
        std::vector<double> leaves(n, initial);
        tree.reset(n, initial);
        for (int step = 0; step < 200; ++step) {
            // Indexes n and n + 1 are past the leaves; the tree must ignore them just as the plain
            // vector skips them below.
            const uint64_t i = random() % (n + 2);
            const double value = static_cast<double>(random() % 2001) / 10.0 - 100.0;
            tree.update(i, value);
            if (i < n) {
                leaves[i] = value;
            }
            ASSERT_EQ(tree.max(), *std::max_element(leaves.begin(), leaves.end())) << "n " << n;
        }
    }
}

TEST(CombineTurnCategories, TableRulesNeutralAndForbidden) {
    // Category 5 is neutral on either side and 6 absorbs everything, including 5.
    for (uint8_t x = 0; x <= 6; ++x) {
        EXPECT_EQ(CombineTurnCategories(5, x), x);
        EXPECT_EQ(CombineTurnCategories(x, 5), x);
        EXPECT_EQ(CombineTurnCategories(6, x), 6);
        EXPECT_EQ(CombineTurnCategories(x, 6), 6);
    }

    struct Case {
        uint8_t a;
        uint8_t b;
        uint8_t result;
    };

    // Asymmetric pairs and rows of the table.
    const Case cases[] = {{0, 2, 3}, {2, 0, 4}, {1, 0, 1}, {1, 1, 6}, {0, 0, 0}, {0, 1, 1},
                          {0, 3, 3}, {0, 4, 1}, {2, 2, 2}, {2, 4, 4}, {3, 0, 1}, {3, 2, 3},
                          {3, 4, 1}, {4, 0, 4}, {4, 2, 6}, {3, 3, 6}};
    for (const Case& c : cases) {
        EXPECT_EQ(CombineTurnCategories(c.a, c.b), c.result) << int(c.a) << ", " << int(c.b);
    }
    // A corrupt label byte forbids the step.
    EXPECT_EQ(CombineTurnCategories(7, 5), 6);
    // The range check must come before the neutral rule, or 5 combined with 200 would return 200.
    EXPECT_EQ(CombineTurnCategories(5, 200), 6);
}

}  // namespace
}  // namespace meridane
