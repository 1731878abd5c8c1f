// The 4-ary label heap (order, positions, re-insertion, ties) against a sorted oracle, and the label pools.

#include "routeindex/LabelHeap.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "routeindex/LabelPool.h"
#include "routeindex/RouteIndexLabel.h"

namespace meridane {
namespace {

using Label = RouteIndexLabel<1>;
using Heap = LabelHeap<Label>;

Label MakeLabel(uint32_t element, uint8_t category = 5, Label* parent = nullptr) {
    Label label{};
    label.element = element;
    label.turn_category = category;
    label.parent = parent;
    label.heap_position = -1;
    return label;
}

// Every entry in the array knows its position and is not below its parent.
void ExpectHeapShape(const Heap& heap) {
    std::vector<const Label*> inHeap;
    for (const auto& [key, label] : heap.entries()) {
        if (label->heap_position >= 0) {
            inHeap.push_back(label);
        }
    }
    ASSERT_EQ(inHeap.size(), heap.size());
    std::map<int32_t, const Label*> byPosition;
    for (const Label* label : inHeap) {
        byPosition[label->heap_position] = label;
    }
    ASSERT_EQ(byPosition.size(), heap.size());
    for (const auto& [position, label] : byPosition) {
        ASSERT_LT(position, static_cast<int32_t>(heap.size()));
        if (position > 0) {
            EXPECT_LE(byPosition[(position - 1) / 4]->key, label->key);
        }
    }
}

TEST(LabelHeap, LookupKeysSeparateCategoriesAndParents) {
    Label parent = MakeLabel(1);

    struct Case {
        Label label;
        uint32_t key;
    };

    const Case cases[] = {
        {MakeLabel(7, 0), 7},
        {MakeLabel(7, 3), 7 | 0x40000000u},
        {MakeLabel(7, 4), 7 | 0x40000000u},
        {MakeLabel(7, 2, &parent), 7 | 0x80000000u},
        {MakeLabel(7, 4, &parent), 7 | 0xC0000000u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.label.lookup_key(), c.key);
    }
    Heap heap(false, 8);
    for (const Case& c : cases) {
        heap.push_or_decrease(c.label, 1.0);
    }
    // Categories 3 and 4 share one key: four labels for element 7.
    EXPECT_EQ(heap.size(), 4u);
}

TEST(LabelHeap, PopOrderAndRulesWithoutReinsertion) {
    Heap heap(false, 16);
    EXPECT_EQ(heap.pop(), nullptr);
    Label* a = heap.push_or_decrease(MakeLabel(1), 5.0);
    Label* b = heap.push_or_decrease(MakeLabel(2), 3.0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // A higher key for a label in the heap is refused; a lower one moves it.
    EXPECT_EQ(heap.push_or_decrease(MakeLabel(1), 6.0), nullptr);
    EXPECT_EQ(heap.push_or_decrease(MakeLabel(1), 2.0), a);
    EXPECT_EQ(heap.pop(), a);
    EXPECT_EQ(a->heap_position, -1);
    // A popped label is never taken back: a lower key changes only its key, and the heap keeps its size.
    EXPECT_EQ(heap.push_or_decrease(MakeLabel(1), 1.0), a);
    EXPECT_EQ(a->key, 1.0);
    EXPECT_EQ(a->heap_position, -1);
    EXPECT_EQ(heap.push_or_decrease(MakeLabel(1), 9.0), nullptr);
    EXPECT_EQ(heap.size(), 1u);
    EXPECT_EQ(heap.pop(), b);
    EXPECT_TRUE(heap.empty());
    EXPECT_EQ(heap.pop(), nullptr);
    EXPECT_EQ(heap.entries().size(), 2u);
}

TEST(LabelHeap, TargetSearchEntriesComeBackWithAnyKey) {
    using Entry = TargetSearchEntry<2>;
    LabelHeap<Entry> heap(true, 4);
    Entry first{nullptr, 3, 0.0, -1};
    Entry* e = heap.push_or_decrease(first, 4.0);
    ASSERT_EQ(heap.pop(), e);
    // Out of the heap and pushed again with a higher key: back in, with that key.
    EXPECT_EQ(heap.push_or_decrease(first, 8.0), e);
    EXPECT_EQ(e->key, 8.0);
    EXPECT_EQ(e->heap_position, 0);
    EXPECT_EQ(heap.size(), 1u);
    // In the heap, a higher key is refused.
    EXPECT_EQ(heap.push_or_decrease(first, 9.0), nullptr);
}

TEST(LabelHeap, TiesKeepTheFirstChildAndEqualKeysStayBelowTheirParent) {
    Heap heap(false, 8);
    // Root 1, children 2, 2, 3, 3 at positions 1 to 4.
    Label* root = heap.push_or_decrease(MakeLabel(0), 1.0);
    Label* c1 = heap.push_or_decrease(MakeLabel(1), 2.0);
    Label* c2 = heap.push_or_decrease(MakeLabel(2), 2.0);
    heap.push_or_decrease(MakeLabel(3), 3.0);
    heap.push_or_decrease(MakeLabel(4), 3.0);
    EXPECT_EQ(c1->heap_position, 1);
    EXPECT_EQ(c2->heap_position, 2);
    // An entry equal to its parent's key stays below it.
    Label* equal = heap.push_or_decrease(MakeLabel(5), 2.0);
    EXPECT_EQ(equal->heap_position, 5);
    Label* big = heap.push_or_decrease(MakeLabel(6), 4.0);
    EXPECT_EQ(big->heap_position, 6);
    EXPECT_EQ(heap.pop(), root);
    // The last entry sank from the root: of the two children of least key the first moved up.
    EXPECT_EQ(c1->heap_position, 0);
    EXPECT_EQ(c2->heap_position, 2);
    EXPECT_EQ(equal->heap_position, 1);
    EXPECT_EQ(big->heap_position, 5);
    ExpectHeapShape(heap);
}

TEST(LabelHeap, RandomOperationsMatchASortedOracle) {
    std::mt19937 random(8122);
    for (const bool reinsertion : {false, true}) {
        Heap heap(reinsertion, 64);
        for (int round = 0; round < 20; ++round) {
            // The oracle: element -> key of the labels in the heap; popped ones with their key.
            std::map<uint32_t, double> inHeap;
            std::map<uint32_t, double> popped;
            for (int step = 0; step < 400; ++step) {
                if (random() % 3 == 0) {
                    Label* top = heap.pop();
                    if (inHeap.empty()) {
                        ASSERT_EQ(top, nullptr);
                        continue;
                    }
                    ASSERT_NE(top, nullptr);
                    const double least = std::min_element(inHeap.begin(), inHeap.end(), [](auto& x, auto& y) {
                                             return x.second < y.second;
                                         })->second;
                    ASSERT_EQ(top->key, least);
                    ASSERT_EQ(inHeap.at(top->element), least);
                    popped[top->element] = least;
                    inHeap.erase(top->element);
                    continue;
                }
                const uint32_t element = random() % 50;
                const double key = static_cast<double>(random() % 40);
                Label* result = heap.push_or_decrease(MakeLabel(element), key);
                if (const auto found = inHeap.find(element); found != inHeap.end()) {
                    ASSERT_EQ(result != nullptr, key < found->second);
                    found->second = std::min(found->second, key);
                } else if (const auto out = popped.find(element); out != popped.end()) {
                    if (reinsertion) {
                        ASSERT_NE(result, nullptr);
                        inHeap[element] = key;
                        popped.erase(out);
                    } else {
                        ASSERT_EQ(result != nullptr, key < out->second);
                        ASSERT_EQ(result == nullptr || result->heap_position == -1, true);
                        out->second = std::min(out->second, key);
                    }
                } else {
                    ASSERT_NE(result, nullptr);
                    inHeap[element] = key;
                }
                ASSERT_EQ(heap.size(), inHeap.size());
            }
            ExpectHeapShape(heap);
            heap.reset();
            EXPECT_TRUE(heap.empty());
            EXPECT_TRUE(heap.entries().empty());
        }
    }
}

TEST(LabelPool, EntriesAreReusedAndBlocksHoldWholeEntries) {
    using Pool = LabelPool<RouteIndexLabel<3>>;
    static_assert(Pool::kEntriesPerBlock == (8184 - 8) / sizeof(RouteIndexLabel<3>));
    // A thread of its own starts with an empty pool.
    std::thread([] {
        Pool& pool = Pool::Instance();
        EXPECT_EQ(pool.block_count(), 0u);
        std::vector<RouteIndexLabel<3>*> taken;
        for (size_t i = 0; i < Pool::kEntriesPerBlock; ++i) {
            taken.push_back(pool.take());
        }
        EXPECT_EQ(pool.block_count(), 1u);
        // Entries of one block follow in address order and stay inside it.
        for (size_t i = 1; i < taken.size(); ++i) {
            EXPECT_EQ(taken[i], taken[i - 1] + 1);
        }
        RouteIndexLabel<3>* extra = pool.take();
        EXPECT_EQ(pool.block_count(), 2u);
        pool.give_back(extra);
        pool.give_back(taken[5]);
        EXPECT_EQ(pool.take(), taken[5]);
        EXPECT_EQ(pool.take(), extra);
        EXPECT_EQ(pool.block_count(), 2u);
        for (RouteIndexLabel<3>* label : taken) {
            if (label != taken[5]) {
                pool.give_back(label);
            }
        }
    }).join();
}

TEST(LabelPool, HeapsOnSeveralThreadsUseTheirOwnPools) {
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([t, &failures] {
            std::mt19937 random(static_cast<uint32_t>(t));
            for (int round = 0; round < 30; ++round) {
                Heap heap(false, 16);
                for (uint32_t i = 0; i < 500; ++i) {
                    heap.push_or_decrease(MakeLabel(i), static_cast<double>(random() % 1000));
                }
                double last = -1.0;
                while (Label* label = heap.pop()) {
                    failures[t] += label->key < last ? 1 : 0;
                    last = label->key;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
}

}  // namespace
}  // namespace meridane
