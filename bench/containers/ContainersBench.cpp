// The hash tables, MinCostHeap and LabelQueue side by side with their standard-library counterparts, on the
// same generated inputs in one run.

#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "containers/ElementIdHashTable.h"
#include "containers/LabelQueue.h"
#include "containers/MinCostHeap.h"
#include "containers/StringKeyHashTable.h"

namespace meridane {
namespace {

// Element ids as a network hands them out: mostly dense, with runs of neighbouring ids.
std::vector<uint32_t> ElementIds(int64_t n) {
    // The fixed seed gives both id table benchmarks the same ids in the same order.
    std::mt19937 random(17);
    std::vector<uint32_t> ids;
    ids.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        // Draws from 0 to 4n - 1, so ids can repeat and many values never occur: n = 1024 makes
        // 1,024 draws from 4,096 values.
        ids.push_back(static_cast<uint32_t>(random() % static_cast<uint32_t>(4 * n)));
    }
    return ids;
}

// Names share the prefix and differ in their digits, so comparing two of them has to get past the
// common start first.
std::vector<std::u16string> Names(int64_t n) {
    std::mt19937 random(23);
    std::vector<std::u16string> names;
    names.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        std::u16string name = u"Stop ";
        // Digits are appended lowest first, so 120 becomes "Stop 021", and 0 adds no digit at all.
        // Different numbers still give different names.
        for (uint32_t v = static_cast<uint32_t>(random() % 1000000); v > 0; v /= 10) {
            name.push_back(static_cast<char16_t>(u'0' + v % 10));
        }
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<double> Costs(int64_t n) {
    std::mt19937 random(29);
    std::vector<double> costs;
    costs.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        // Multiples of an eighth from 0 to 12499.875, which a double holds exactly. With only
        // 100,000 possible values, equal costs must occur at the largest size.
        costs.push_back(static_cast<double>(random() % 100000) / 8.0);
    }
    return costs;
}

// Each iteration fills a fresh table with n ids, then looks every id up.
void BM_IdTable_ElementIdHashTable(benchmark::State& state) {
    const std::vector<uint32_t> ids = ElementIds(state.range(0));
    for (auto _ : state) {
        ElementIdHashTable<uint32_t> table(0, kDefaultHashTableLoadFactor);
        for (size_t i = 0; i < ids.size(); ++i) {
            table.set(ids[i], static_cast<uint32_t>(i));
        }
        // Every id looked up was set just before, so the second half measures hits, not misses.
        // Handing the sum to DoNotOptimize keeps the lookups from being removed.
        uint64_t sum = 0;
        for (const uint32_t id : ids) {
            uint32_t value = 0;
            if (table.find(id, &value)) {
                sum += value;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    // Counted twice because each id is stored once and looked up once: n = 1024 gives 2,048 items
    // per iteration.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void BM_IdTable_UnorderedMap(benchmark::State& state) {
    const std::vector<uint32_t> ids = ElementIds(state.range(0));
    for (auto _ : state) {
        std::unordered_map<uint32_t, uint32_t> table;
        for (size_t i = 0; i < ids.size(); ++i) {
            // A repeated id overwrites its earlier value: if it stands at positions 3 and 9, both
            // lookups read 9.
            table[ids[i]] = static_cast<uint32_t>(i);
        }
        uint64_t sum = 0;
        for (const uint32_t id : ids) {
            const auto it = table.find(id);
            if (it != table.end()) {
                sum += it->second;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void BM_NameTable_StringKeyHashTable(benchmark::State& state) {
    const std::vector<std::u16string> names = Names(state.range(0));
    for (auto _ : state) {
        StringKeyHashTable<uint32_t> table(0, kDefaultHashTableLoadFactor);
        for (size_t i = 0; i < names.size(); ++i) {
            // The key is passed as a pointer into names, which outlives the table.
            table.set(names[i].c_str(), static_cast<uint32_t>(i));
        }
        uint64_t sum = 0;
        for (const std::u16string& name : names) {
            uint32_t value = 0;
            if (table.find(name.c_str(), &value)) {
                sum += value;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void BM_NameTable_UnorderedMap(benchmark::State& state) {
    const std::vector<std::u16string> names = Names(state.range(0));
    for (auto _ : state) {
        std::unordered_map<std::u16string, uint32_t> table;
        for (size_t i = 0; i < names.size(); ++i) {
            // A new key is copied into the map as a string of its own, so that copy is part of the
            // measured time.
            table[names[i]] = static_cast<uint32_t>(i);
        }
        uint64_t sum = 0;
        for (const std::u16string& name : names) {
            const auto it = table.find(name);
            if (it != table.end()) {
                sum += it->second;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

// Each iteration pushes n costs into a heap reset for 256 (so it grows) and pops them all.
void BM_CostHeap_MinCostHeap(benchmark::State& state) {
    const std::vector<double> costs = Costs(state.range(0));
    // One heap serves all iterations: each drains it completely, and reset prepares it for the
    // next.
    MinCostHeap heap;
    for (auto _ : state) {
        if (FAILED(heap.reset(256))) {
            state.SkipWithError("reset failed");
            break;
        }
        for (size_t i = 0; i < costs.size(); ++i) {
            (void)heap.push(costs[i], i);
        }
        uint64_t sum = 0;
        while (!heap.empty()) {
            // The value is read before pop, because top gives a pointer to the entry that pop
            // removes.
            sum += heap.top()->value;
            heap.pop();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CostHeap_PriorityQueue(benchmark::State& state) {
    const std::vector<double> costs = Costs(state.range(0));
    using Item = std::pair<double, uint64_t>;
    for (auto _ : state) {
        // std::greater turns the default largest-first queue into a smallest-first one. Pairs
        // compare by cost and then by index, so equal costs leave in the order they were pushed.
        std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
        for (size_t i = 0; i < costs.size(); ++i) {
            heap.emplace(costs[i], i);
        }
        uint64_t sum = 0;
        while (!heap.empty()) {
            sum += heap.top().second;
            heap.pop();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

struct SearchLabel {
    double cost;
    int64_t state;
};

// Tells LabelQueue how to key, match and order labels. key and same_state must rest on the same
// field, or labels of one state would not find each other; before is strict, so neither of two
// equal costs precedes the other.
struct SearchLabelTraits {
    static int64_t key(const SearchLabel* label) noexcept { return label->state; }

    static bool same_state(const SearchLabel* a, const SearchLabel* b) noexcept {
        return a->state == b->state;
    }

    static bool before(const SearchLabel* a, const SearchLabel* b) noexcept { return a->cost < b->cost; }
};

// A search's pattern: n labels over n / 4 states, so most states are reached several times and either
// improve the queued label or are dropped, interleaved with pops.
std::vector<SearchLabel> SearchLabels(int64_t n) {
    std::mt19937 random(31);
    std::vector<SearchLabel> labels;
    labels.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        // The + 1 keeps the divisor above zero when n is below 4. For n = 1024 there are 257
        // states, about four labels for each.
        labels.push_back({static_cast<double>(random() % 100000) / 8.0,
                          static_cast<int64_t>(random() % static_cast<uint32_t>(n / 4 + 1))});
    }
    return labels;
}

void BM_SearchQueue_LabelQueue(benchmark::State& state) {
    // The queue is given pointers into this vector, so it must not be resized while a queue is in
    // use.
    std::vector<SearchLabel> labels = SearchLabels(state.range(0));
    int64_t improved = 0;
    for (auto _ : state) {
        LabelQueue<SearchLabel, SearchLabelTraits> queue;
        uint64_t popped = 0;
        for (size_t i = 0; i < labels.size(); ++i) {
            SearchLabel* existing = nullptr;
            int32_t status = 0;
            (void)queue.insert(&labels[i], &existing, &status);
            // Status 2 is tallied as an improvement, the counterpart of replacing the best label
            // in the map version below.
            improved += status == 2;
            // Pops after the inserts at i = 2, 5, 8 and so on, so the queue keeps growing during
            // the loop and the rest is drained afterwards.
            if (i % 3 == 2) {
                SearchLabel* out = nullptr;
                queue.pop(&out);
                popped += out != nullptr;
            }
        }
        for (SearchLabel* out = nullptr; queue.pop(&out) == S_OK && out;) {
            ++popped;
        }
        benchmark::DoNotOptimize(popped);
    }
    // improved adds up over all iterations, and kAvgIterations divides it back to a figure per
    // iteration.
    state.counters["improved"] =
        benchmark::Counter(static_cast<double>(improved), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The usual standard-library equivalent: a priority queue with lazy deletion and a map of the best queued
// cost per state.
void BM_SearchQueue_PriorityQueueAndMap(benchmark::State& state) {
    std::vector<SearchLabel> labels = SearchLabels(state.range(0));
    using Item = std::pair<double, const SearchLabel*>;
    int64_t improved = 0;
    for (auto _ : state) {
        // Equal costs fall back to comparing the label pointers, which is well defined because
        // they all point into the one vector.
        std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
        // Holds the one live label of each queued state; a heap entry whose label is not the one
        // here is stale.
        std::unordered_map<int64_t, const SearchLabel*> best;
        uint64_t popped = 0;
        const auto popOne = [&]() {
            while (!heap.empty()) {
                const Item top = heap.top();
                heap.pop();
                const auto it = best.find(top.second->state);
                // Compares pointers, not costs. If a state is queued at 8 and then improved to 3,
                // the entry at 3 matches and is popped; the one at 8 later finds no match and is
                // discarded.
                if (it != best.end() && it->second == top.second) {
                    // With the state gone from the map, a later label for it is queued afresh,
                    // even at a higher cost.
                    best.erase(it);
                    ++popped;
                    return;
                }
            }
        };
        for (size_t i = 0; i < labels.size(); ++i) {
            const SearchLabel* label = &labels[i];
            const auto [it, inserted] = best.try_emplace(label->state, label);
            if (!inserted) {
                if (label->cost >= it->second->cost) {
                    continue;
                }
                // Only the map changes here; the replaced label's entry stays in the heap until
                // popOne meets it.
                it->second = label;
                ++improved;
            }
            heap.emplace(label->cost, label);
            if (i % 3 == 2) {
                popOne();
            }
        }
        // Runs until the map is empty, not the heap, which may still hold stale entries. It ends
        // because each state in the map has its live label in the heap, so every call removes one.
        while (!best.empty()) {
            popOne();
        }
        benchmark::DoNotOptimize(popped);
    }
    state.counters["improved"] =
        benchmark::Counter(static_cast<double>(improved), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Each pair runs at the same sizes, so its results compare directly; the name tables stop at
// 65,536 entries.
BENCHMARK(BM_IdTable_ElementIdHashTable)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_IdTable_UnorderedMap)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_NameTable_StringKeyHashTable)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(BM_NameTable_UnorderedMap)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(BM_CostHeap_MinCostHeap)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_CostHeap_PriorityQueue)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_SearchQueue_LabelQueue)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_SearchQueue_PriorityQueueAndMap)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

}  // namespace
}  // namespace meridane
