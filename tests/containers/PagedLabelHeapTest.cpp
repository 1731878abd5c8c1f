/*
 * Exercises a four-way min-heap that holds pointers to labels owned by the caller and writes each
 * label's slot into the label itself. That stored slot lets improve find a label whose key was
 * lowered, and lets push and improve refuse labels in the wrong state. Ties between equal keys go
 * to a label without a parent. The tests check slots and order after pushes, pops, improvements,
 * clearing and a refused allocation, then compare a long random run with an ordered set.
 */
#include "containers/PagedLabelHeap.h"

#include <cstdint>
#include <deque>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace meridane {
namespace {

// The heap keeps pointers to these, so a label must stay at its address while it is in the heap.
struct Label {
    double key;
    // Only null or not null matters for the order: at equal keys, a label without a parent comes
    // first.
    Label* parent;
    // Slot in the heap, or -1 while the label is in none. A new label has to start at -1, or push
    // refuses it.
    int32_t heap_index;
    int32_t id;
};

using Heap = PagedLabelHeap<Label>;

// Every label knows its slot and none comes before its parent.
void ExpectHeapOrder(const Heap& heap) {
    for (uint32_t i = 0; i < heap.count(); ++i) {
        ASSERT_EQ(heap.slot(i)->heap_index, static_cast<int32_t>(i));
        if (i > 0) {
            // Asks whether the child comes before the parent, not the reverse, so full ties are
            // allowed.
            ASSERT_FALSE(Heap::before(heap.slot(i), heap.slot((i - 1) >> 2))) << "slot " << i;
        }
    }
}

TEST(PagedLabelHeap, PopsTheLowerKeyAndAmongEqualKeysTheLabelWithoutParent) {
    Label root{0, nullptr, -1, 0};

    struct Case {
        const char* name;
        Label first;
        Label second;
        int32_t poppedId;
    };

    const Case cases[] = {
        {"lower key", {5, &root, -1, 1}, {3, &root, -1, 2}, 2},
        {"lower key pushed first", {3, nullptr, -1, 1}, {5, nullptr, -1, 2}, 1},
        {"equal keys, start label second", {4, &root, -1, 1}, {4, nullptr, -1, 2}, 2},
        {"equal keys, start label first", {4, nullptr, -1, 1}, {4, &root, -1, 2}, 1},
        {"equal keys, both start labels", {4, nullptr, -1, 1}, {4, nullptr, -1, 2}, 1},
    };
    // Taken by value because the heap writes heap_index into the labels, while the table is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        Heap heap;
        ASSERT_EQ(heap.push(&c.first), S_OK);
        ASSERT_EQ(heap.push(&c.second), S_OK);
        Label* out = nullptr;
        ASSERT_EQ(heap.pop(&out), S_OK);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->id, c.poppedId);
        EXPECT_EQ(out->heap_index, -1);
        EXPECT_EQ(heap.count(), 1u);
        EXPECT_EQ(heap.top()->heap_index, 0);
    }
}

TEST(PagedLabelHeap, PoppingTheOnlyLabelEmptiesTheHeap) {
    Heap heap;
    Label only{1, nullptr, -1, 0};
    ASSERT_EQ(heap.push(&only), S_OK);
    EXPECT_EQ(only.heap_index, 0);
    Label* out = nullptr;
    ASSERT_EQ(heap.pop(&out), S_OK);
    EXPECT_EQ(out, &only);
    EXPECT_EQ(only.heap_index, -1);
    EXPECT_EQ(heap.count(), 0u);
    ASSERT_EQ(heap.pop(&out), S_OK);
    // Popping an empty heap succeeds and sets the output to null, so callers must test the pointer
    // and not the result code.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(heap.pop(nullptr), E_POINTER);
}

TEST(PagedLabelHeap, RefusesLabelsInTheWrongState) {
    Heap heap;
    Label a{1, nullptr, -1, 0};
    // Slot 3 is claimed although the label was never pushed. Push goes by the stored index and
    // refuses it.
    Label b{2, nullptr, 3, 1};
    ASSERT_EQ(heap.push(&a), S_OK);
    EXPECT_EQ(heap.push(&a), E_INVALIDARG);
    EXPECT_EQ(heap.push(&b), E_INVALIDARG);
    EXPECT_EQ(heap.push(nullptr), E_INVALIDARG);
    b.heap_index = -1;
    EXPECT_EQ(heap.improve(&b), E_INVALIDARG);
    // The index is now in range, but slot 0 holds a. improve has to check that the slot really
    // contains this label.
    b.heap_index = 0;
    EXPECT_EQ(heap.improve(&b), E_INVALIDARG);
    EXPECT_EQ(heap.count(), 1u);
}

TEST(PagedLabelHeap, ImproveMovesALoweredLabelUp) {
    Heap heap;
    std::vector<Label> labels;
    for (int32_t i = 0; i < 30; ++i) {
        labels.push_back({10.0 + i, nullptr, -1, i});
    }
    // Pushing starts only after the vector is complete, since its growth would move the labels and
    // leave the heap with dangling pointers.
    for (Label& l : labels) {
        ASSERT_EQ(heap.push(&l), S_OK);
    }
    // The key is lowered first and the heap told afterwards. Label 29 sits in slot 29, as the keys
    // were pushed in ascending order, and climbs through slots 7 and 1 to 0.
    labels[29].key = 1;
    ASSERT_EQ(heap.improve(&labels[29]), S_OK);
    EXPECT_EQ(heap.top(), &labels[29]);
    ExpectHeapOrder(heap);

    heap.clear();
    EXPECT_EQ(heap.count(), 0u);
    for (const Label& l : labels) {
        EXPECT_EQ(l.heap_index, -1);
    }
}

TEST(PagedLabelHeap, FailedPushLeavesTheHeapUnchanged) {
    Heap heap;
    std::deque<Label> labels(1025, Label{1, nullptr, -1, 0});
    // The first 1024 labels use up the available room, so the next push must allocate.
    for (size_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(heap.push(&labels[i]), S_OK);
    }
    {
        platform::mem::ScopedAllocationFailure fail({.failAt = 1, .persistent = true});
        EXPECT_EQ(heap.push(&labels[1024]), E_OUTOFMEMORY);
    }
    // The refused label keeps -1; with any other index the repeated push below would be rejected.
    EXPECT_EQ(labels[1024].heap_index, -1);
    EXPECT_EQ(heap.count(), 1024u);
    ExpectHeapOrder(heap);
    EXPECT_EQ(heap.push(&labels[1024]), S_OK);
}

// Random pushes, pops and key improvements against a std::multiset ordered by (key, has parent): each pop
// returns a label whose key and parent state are the model's least, and the heap order holds throughout.
TEST(PagedLabelHeap, AgreesWithAnOrderedModelOverRandomOperations) {
    std::mt19937 random(31337);
    Label root{0, nullptr, -1, -1};
    // Adding at the end of a deque doesn't move its existing elements, so pointers held by the
    // heap stay valid as labels are added.
    std::deque<Label> labels;
    Heap heap;
    using Key = std::tuple<double, int, int32_t>;
    // The id makes every entry unique, so labels with the same key and parent state can be in the
    // set together.
    std::set<Key> model;
    const auto keyOf = [](const Label& l) {
        return Key{l.key, l.parent ? 1 : 0, l.id};
    };
    for (int step = 0; step < 40000; ++step) {
        const uint32_t op = random() % 10;
        if (op < 5) {
            labels.push_back({static_cast<double>(random() % 50), random() % 3 == 0 ? nullptr : &root, -1,
                              static_cast<int32_t>(labels.size())});
            ASSERT_EQ(heap.push(&labels.back()), S_OK);
            model.insert(keyOf(labels.back()));
        } else if (op < 8) {
            Label* out = nullptr;
            ASSERT_EQ(heap.pop(&out), S_OK);
            if (model.empty()) {
                ASSERT_EQ(out, nullptr);
                continue;
            }
            ASSERT_NE(out, nullptr);
            // Key and parent state are compared but not the id, because the heap may pick any
            // label among full ties.
            EXPECT_EQ(std::get<0>(*model.begin()), out->key);
            EXPECT_EQ(std::get<1>(*model.begin()), out->parent ? 1 : 0);
            ASSERT_EQ(model.erase(keyOf(*out)), 1u);
            ASSERT_EQ(out->heap_index, -1);
        } else if (heap.count() > 0) {
            Label* l = heap.slot(random() % heap.count());
            // The model entry is found by the label's current key, so it has to be erased before
            // the key changes.
            model.erase(keyOf(*l));
            // The reduction can be 0, so improve must also accept a label whose key didn't change.
            l->key -= static_cast<double>(random() % 10);
            model.insert(keyOf(*l));
            ASSERT_EQ(heap.improve(l), S_OK);
        }
        ASSERT_EQ(heap.count(), model.size());
        // The full walk visits every slot, so it runs only now and then; the sizes are compared on
        // each step that gets here.
        if (step % 97 == 0) {
            ExpectHeapOrder(heap);
        }
    }
}

}  // namespace
}  // namespace meridane
