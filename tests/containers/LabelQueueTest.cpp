#include "containers/LabelQueue.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace meridane {
namespace {

struct Label {
    double cost;
    int64_t state;
    int32_t id;
};

// Labels of one state share the state as their key; the order is the cost, then the id.
struct LabelTraits {
    static int64_t key(const Label* label) noexcept { return label->state; }

    static bool same_state(const Label* a, const Label* b) noexcept { return a->state == b->state; }

    static bool before(const Label* a, const Label* b) noexcept {
        return a->cost < b->cost || (a->cost == b->cost && a->id < b->id);
    }
};

using Queue = LabelQueue<Label, LabelTraits>;

class LabelQueueTest : public testing::Test {
protected:
    Label* make(double cost, int64_t state) {
        labels_.push_back({cost, state, static_cast<int32_t>(labels_.size())});
        return &labels_.back();
    }

    int32_t insert(Label* label, Label** existing = nullptr) {
        Label* found = nullptr;
        int32_t status = -1;
        EXPECT_EQ(queue_.insert(label, &found, &status), S_OK);
        if (existing) {
            *existing = found;
        }
        return status;
    }

    Label* pop() {
        Label* out = nullptr;
        EXPECT_EQ(queue_.pop(&out), S_OK);
        return out;
    }

    std::deque<Label> labels_;
    Queue queue_;
};

TEST_F(LabelQueueTest, FirstInsertGrowsTheIndexTo911Buckets) {
    ASSERT_TRUE(queue_.ok());
    EXPECT_EQ(queue_.bucket_count(), 0);
    Label* existing = make(0, 0);
    EXPECT_EQ(insert(make(5, 42), &existing), Queue::kStatusQueued);
    EXPECT_EQ(existing, nullptr);
    EXPECT_EQ(queue_.bucket_count(), 911);
    EXPECT_EQ(queue_.threshold(), 455);
    EXPECT_EQ(queue_.count(), 1u);
}

TEST_F(LabelQueueTest, SameStateReplacesOnlyABetterLabel) {
    Label* first = make(5, 42);
    Label* other = make(4, 7);
    ASSERT_EQ(insert(first), Queue::kStatusQueued);
    ASSERT_EQ(insert(other), Queue::kStatusQueued);
    ASSERT_EQ(queue_.slot(0), other);

    Label* existing = nullptr;
    Label* better = make(3, 42);
    EXPECT_EQ(insert(better, &existing), Queue::kStatusReplaced);
    EXPECT_EQ(existing, first);
    EXPECT_EQ(queue_.slot(0), better);
    EXPECT_EQ(queue_.count(), 2u);

    Label* worse = make(3.5, 42);
    EXPECT_EQ(insert(worse, &existing), Queue::kStatusKept);
    EXPECT_EQ(existing, better);
    EXPECT_EQ(queue_.count(), 2u);
    // Equal cost and a later id is not before the queued label either.
    EXPECT_EQ(insert(make(3, 42), &existing), Queue::kStatusKept);

    EXPECT_EQ(pop(), better);
    EXPECT_EQ(pop(), other);
    EXPECT_EQ(pop(), nullptr);
    // A popped state may be queued again.
    EXPECT_EQ(insert(make(9, 42)), Queue::kStatusQueued);

    Label* out = nullptr;
    int32_t status = 0;
    EXPECT_EQ(queue_.insert(first, nullptr, &status), E_POINTER);
    EXPECT_EQ(queue_.insert(first, &out, nullptr), E_POINTER);
    EXPECT_EQ(queue_.pop(nullptr), E_POINTER);
}

TEST_F(LabelQueueTest, IndexGrowsAtHalfItsBucketsAndClearKeepsIt) {
    struct Step {
        uint32_t label;
        int32_t buckets;
        int32_t threshold;
    };

    // The label number whose insertion grows the index, and what it grows to.
    const Step steps[] = {{1, 911, 455}, {456, 1669, 834}, {835, 3221, 1610}, {1611, 6287, 3143}};
    size_t next = 0;
    int32_t buckets = 0;
    for (uint32_t n = 1; n <= 3000; ++n) {
        ASSERT_EQ(insert(make(static_cast<double>(n % 97), n)), Queue::kStatusQueued);
        if (next < std::size(steps) && steps[next].label == n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(queue_.bucket_count(), steps[next].buckets);
            EXPECT_EQ(queue_.threshold(), steps[next].threshold);
            buckets = queue_.bucket_count();
            ++next;
        } else {
            ASSERT_EQ(queue_.bucket_count(), buckets);
        }
    }
    EXPECT_EQ(next, std::size(steps));

    queue_.clear();
    EXPECT_EQ(queue_.count(), 0u);
    EXPECT_EQ(pop(), nullptr);
    // The states queued before the clear are gone from the index.
    EXPECT_EQ(insert(make(1000, 1)), Queue::kStatusQueued);
    for (uint32_t n = 2; n <= 3143; ++n) {
        ASSERT_EQ(insert(make(1, n)), Queue::kStatusQueued);
    }
    EXPECT_EQ(queue_.bucket_count(), 6287);
    ASSERT_EQ(insert(make(1, 5000)), Queue::kStatusQueued);
    EXPECT_EQ(queue_.bucket_count(), 12451);
    EXPECT_EQ(insert(make(0, 1)), Queue::kStatusReplaced);
}

TEST_F(LabelQueueTest, NegativeKeysFallInsideTheIndex) {
    const int64_t states[] = {-1, -911, INT64_MIN, INT64_MAX, 0, -7};
    for (const int64_t state : states) {
        ASSERT_EQ(insert(make(10, state)), Queue::kStatusQueued);
    }
    for (const int64_t state : states) {
        SCOPED_TRACE(state);
        Label* existing = nullptr;
        EXPECT_EQ(insert(make(1, state), &existing), Queue::kStatusReplaced);
        ASSERT_NE(existing, nullptr);
        EXPECT_EQ(existing->state, state);
    }
    std::set<int64_t> popped;
    while (Label* label = pop()) {
        EXPECT_EQ(label->cost, 1);
        popped.insert(label->state);
    }
    EXPECT_EQ(popped, std::set<int64_t>(std::begin(states), std::end(states)));
}

// The 456th label must grow the index to 1669 buckets, which needs a second bucket page (a larger page table,
// then the page). Refused, the insertion fails and every queued label is still found by its state.
TEST_F(LabelQueueTest, FailedIndexGrowthKeepsEveryLabelFindable) {
    for (uint32_t n = 0; n < 455; ++n) {
        ASSERT_EQ(insert(make(100, n)), Queue::kStatusQueued);
    }
    for (uint64_t k = 1; k <= 2; ++k) {
        SCOPED_TRACE(k);
        Label* existing = make(0, 0);
        int32_t status = -1;
        {
            platform::mem::ScopedAllocationFailure fail({.failAt = k});
            EXPECT_EQ(queue_.insert(make(1, 9999), &existing, &status), E_OUTOFMEMORY);
            EXPECT_TRUE(fail.Triggered());
        }
        EXPECT_EQ(existing, nullptr);
        EXPECT_EQ(status, Queue::kStatusKept);
        EXPECT_EQ(queue_.count(), 455u);
        EXPECT_EQ(queue_.bucket_count(), 911);
        for (uint32_t n = 0; n < 455; n += 50) {
            EXPECT_EQ(insert(make(200, n)), Queue::kStatusKept);
        }
    }
    ASSERT_EQ(insert(make(1, 9999)), Queue::kStatusQueued);
    EXPECT_EQ(queue_.bucket_count(), 1669);
    EXPECT_EQ(queue_.count(), 456u);
    EXPECT_EQ(insert(make(99, 3)), Queue::kStatusReplaced);
}

// The 1025th queued label needs a second page for the heap and for the entries; each allocation refused in
// turn leaves the queue as it was.
TEST_F(LabelQueueTest, FailedEntryOrHeapGrowthLeavesTheQueueAsItWas) {
    const auto fill = [this](Queue& queue) {
        for (uint32_t n = 0; n < 1024; ++n) {
            Label* existing = nullptr;
            int32_t status = -1;
            EXPECT_EQ(queue.insert(make(static_cast<double>(n % 13 + 1), n), &existing, &status), S_OK);
        }
    };
    uint64_t allocations = 0;
    {
        Queue queue;
        fill(queue);
        Label* existing = nullptr;
        int32_t status = -1;
        const uint64_t before = platform::mem::AllocationCount();
        ASSERT_EQ(queue.insert(make(0.5, 5000), &existing, &status), S_OK);
        allocations = platform::mem::AllocationCount() - before;
    }
    ASSERT_GE(allocations, 2u);
    for (uint64_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        Queue queue;
        fill(queue);
        Label* existing = nullptr;
        int32_t status = -1;
        {
            platform::mem::ScopedAllocationFailure fail({.failAt = k});
            EXPECT_EQ(queue.insert(make(0.5, 5000), &existing, &status), E_OUTOFMEMORY);
        }
        EXPECT_EQ(queue.count(), 1024u);
        Label* out = nullptr;
        ASSERT_EQ(queue.pop(&out), S_OK);
        EXPECT_EQ(out->cost, 1);
        EXPECT_EQ(queue.insert(make(0.5, 5000), &existing, &status), S_OK);
        EXPECT_EQ(status, Queue::kStatusQueued);
        ASSERT_EQ(queue.pop(&out), S_OK);
        EXPECT_EQ(out->state, 5000);
    }
}

// The same order with its cost as the order key, so that the heap compares inline keys and asks the traits
// only on equal costs.
struct KeyedLabelTraits : LabelTraits {
    static double order_key(const Label* label) noexcept { return label->cost; }
};

// And a tie key that summarises the id coarsely and saturates, so that equal tie keys still reach before.
struct TiedLabelTraits : KeyedLabelTraits {
    static uint32_t tie_key(const Label* label) noexcept {
        return static_cast<uint32_t>(std::min(label->id / 5, 4000));
    }
};

// Random inserts over a small set of states (so replacements and drops happen) and pops, against a model
// that keeps the best label per state: every status, existing label and popped label agrees. With
// distinctPercent, that share of the inserts queues a label of a state of its own through insert_distinct,
// amid the indexed ones and across the index's growth.
template <typename Traits>
void ExpectAgreementOverRandomOperations(uint32_t distinctPercent = 0) {
    using Tested = LabelQueue<Label, Traits>;
    Tested queue;
    std::deque<Label> labels;
    std::mt19937 random(161803);
    std::map<int64_t, Label*> best;
    std::set<std::pair<std::pair<double, int32_t>, Label*>> order;
    for (int step = 0; step < 60000; ++step) {
        if (distinctPercent > 0 && random() % 100 < 60 && random() % 100 < distinctPercent) {
            labels.push_back({static_cast<double>(random() % 200),
                              1000000 + static_cast<int64_t>(labels.size()),
                              static_cast<int32_t>(labels.size())});
            Label* label = &labels.back();
            ASSERT_EQ(queue.insert_distinct(label), S_OK);
            order.insert({{label->cost, label->id}, label});
        } else if (random() % 100 < 60) {
            labels.push_back({static_cast<double>(random() % 200),
                              static_cast<int64_t>(random() % 3000) - 1500,
                              static_cast<int32_t>(labels.size())});
            Label* label = &labels.back();
            Label* existing = nullptr;
            int32_t status = -1;
            ASSERT_EQ(queue.insert(label, &existing, &status), S_OK);
            const auto it = best.find(label->state);
            if (it == best.end()) {
                ASSERT_EQ(status, Tested::kStatusQueued);
                ASSERT_EQ(existing, nullptr);
                best[label->state] = label;
                order.insert({{label->cost, label->id}, label});
            } else {
                ASSERT_EQ(existing, it->second);
                if (LabelTraits::before(label, it->second)) {
                    ASSERT_EQ(status, Tested::kStatusReplaced);
                    order.erase({{it->second->cost, it->second->id}, it->second});
                    it->second = label;
                    order.insert({{label->cost, label->id}, label});
                } else {
                    ASSERT_EQ(status, Tested::kStatusKept);
                }
            }
        } else {
            Label* out = nullptr;
            ASSERT_EQ(queue.pop(&out), S_OK);
            if (order.empty()) {
                ASSERT_EQ(out, nullptr);
            } else {
                ASSERT_EQ(out, order.begin()->second);
                order.erase(order.begin());
                best.erase(out->state);
            }
        }
        ASSERT_EQ(queue.count(), order.size());
        if (queue.count() > 0) {
            ASSERT_EQ(queue.slot(0), order.begin()->second);
        }
        if (step == 30000) {
            queue.clear();
            best.clear();
            order.clear();
        }
    }
}

TEST_F(LabelQueueTest, AgreesWithAModelOverRandomOperations) {
    ExpectAgreementOverRandomOperations<LabelTraits>();
}

TEST_F(LabelQueueTest, AgreesWithAModelOverRandomOperationsWithInlineKeys) {
    ExpectAgreementOverRandomOperations<KeyedLabelTraits>();
}

TEST_F(LabelQueueTest, AgreesWithAModelOverRandomOperationsWithTieKeys) {
    ExpectAgreementOverRandomOperations<TiedLabelTraits>();
}

TEST_F(LabelQueueTest, AgreesWithAModelWhenDistinctLabelsBypassTheIndex) {
    ExpectAgreementOverRandomOperations<LabelTraits>(50);
    ExpectAgreementOverRandomOperations<TiedLabelTraits>(50);
}

}  // namespace
}  // namespace meridane
