/*
 * Tests SkipList, an ordered list with a cursor that find, first, next and last move and that
 * erase_current and insert_at_cursor work from. A node is obtained from allocate_node, given its
 * key, then linked by insert or link_node; the header node marks the end of a walk. The comparison
 * callbacks see the cursor record, and CompareRecs uses its context to count calls and check that
 * record. ExpectWellFormed verifies the links on all levels after changes. Later tests count or
 * refuse block allocations, and the last one compares random operations with a std::multiset.
 */
#include "containers/SkipList.h"

#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace meridane {
namespace {

// A key and a tag that the comparison ignores, so equal keys can be told apart.
struct Rec {
    int32_t key;
    int32_t tag;
};

using List = SkipList<Rec>;

// Context handed to CompareRecs. cursorWrong is only ever set, so one check at the end of a test
// covers all comparisons before it.
struct Comparisons {
    int count = 0;
    const List* list = nullptr;
    bool cursorWrong = false;
};

int CompareRecs(const Rec* key, const Rec* nodeKey, const List::CursorRecord* cursor, void* context) {
    auto* comparisons = static_cast<Comparisons*>(context);
    ++comparisons->count;
    // During a comparison the cursor record must name the list being searched and the node whose
    // key is being compared. A callback that relies on it would otherwise read the wrong node.
    if (cursor->list != comparisons->list || cursor->node->key != nodeKey ||
        cursor->compared->key != nodeKey) {
        comparisons->cursorWrong = true;
    }
    // Gives 1, 0 or -1 from two tests, which avoids the overflow a subtraction could cause.
    return (key->key > nodeKey->key) - (key->key < nodeKey->key);
}

// Same order as CompareRecs without a context, for lists whose constructor is given no context
// pointer.
int CompareRecsPlain(const Rec* key, const Rec* nodeKey, const List::CursorRecord*) {
    return (key->key > nodeKey->key) - (key->key < nodeKey->key);
}

class SkipListFixture : public ::testing::Test {
protected:
    // The list pointer has to be set before the first comparison, or CompareRecs would report a
    // wrong cursor.
    SkipListFixture() { comparisons_.list = &list_; }

    void Insert(int32_t key, int32_t tag = 0) {
        List::Node* node = list_.allocate_node();
        // A failed ASSERT leaves only this helper, so the calling test goes on without the node.
        ASSERT_NE(node, nullptr);
        *node->key = Rec{key, tag};
        list_.insert(node);
    }

    List::Node* Find(int32_t key, bool* found) {
        const Rec probe{key, 0};
        return list_.find(&probe, found);
    }

    // Keys in list order, through first and next.
    std::vector<int32_t> Keys() {
        std::vector<int32_t> keys;
        // This walk moves the list's own cursor and leaves it past the last node, so a test must
        // position the cursor again before it erases or inserts there.
        for (List::Node* n = list_.first(); n != list_.header(); n = list_.next()) {
            keys.push_back(n->key->key);
        }
        return keys;
    }

    std::vector<int32_t> Tags() {
        std::vector<int32_t> tags;
        for (List::Node* n = list_.first(); n != list_.header(); n = list_.next()) {
            tags.push_back(n->key->tag);
        }
        return tags;
    }

    Comparisons comparisons_;
    // Declared after comparisons_, whose address it receives. The first argument is the number of
    // nodes in a block.
    List list_{100, &CompareRecs, &comparisons_};
};

// Walks every level from the header: each level is in key order, level 0 holds count nodes, and level l holds
// exactly the nodes whose level is at least l.
void ExpectWellFormed(List& list) {
    std::vector<List::Node*> level0;
    // Follows the forward links directly instead of calling first and next, so the cursor under
    // test stays where it was.
    for (List::Node* n = list.header()->forward()[0]; n != list.header(); n = n->forward()[0]) {
        level0.push_back(n);
        // The bound also stops the walk if the links form a cycle that misses the header.
        ASSERT_LE(level0.size(), list.count()) << "level 0 does not end at the header";
    }
    ASSERT_EQ(level0.size(), list.count());
    for (int32_t l = 0; l < List::kHeaderLevels; ++l) {
        std::vector<List::Node*> expected;
        for (List::Node* n : level0) {
            ASSERT_LE(n->level, List::kMaxLevel);
            // A node of level 2 must appear on levels 0, 1 and 2. Filtering level 0 gives the
            // expected chain for level l in the right order.
            if (n->level >= l) {
                expected.push_back(n);
            }
        }
        std::vector<List::Node*> actual;
        for (List::Node* n = list.header()->forward()[l]; n != list.header(); n = n->forward()[l]) {
            actual.push_back(n);
            ASSERT_LE(actual.size(), expected.size()) << "level " << l;
        }
        ASSERT_EQ(actual, expected) << "level " << l;
    }
    for (size_t i = 1; i < level0.size(); ++i) {
        // Equal neighbours are allowed because the list keeps duplicate keys.
        ASSERT_LE(level0[i - 1]->key->key, level0[i]->key->key);
    }
}

TEST_F(SkipListFixture, FindOnEmptyListReturnsHeaderWithoutComparing) {
    // Starts as true to prove that find writes false even when there is nothing to search.
    bool found = true;
    EXPECT_EQ(Find(4, &found), list_.header());
    EXPECT_FALSE(found);
    EXPECT_EQ(comparisons_.count, 0);
    EXPECT_EQ(list_.cursor_state(), List::kEmpty);
    EXPECT_EQ(list_.first(), list_.header());
    EXPECT_EQ(list_.next(), list_.header());
    // last, erase_current and pop_front return a record and so report an empty list with null,
    // while first, next and find return a node and use the header.
    EXPECT_EQ(list_.last(), nullptr);
    EXPECT_EQ(list_.erase_current(), nullptr);
    EXPECT_EQ(list_.pop_front(), nullptr);
}

TEST_F(SkipListFixture, IteratesInKeyOrderThenReturnsHeader) {
    Insert(5);
    Insert(3);
    Insert(9);
    EXPECT_EQ(list_.first()->key->key, 3);
    EXPECT_EQ(list_.next()->key->key, 5);
    EXPECT_EQ(list_.next()->key->key, 9);
    EXPECT_EQ(list_.next(), list_.header());
    EXPECT_EQ(list_.cursor_state(), List::kPastLast);
    EXPECT_EQ(list_.next(), list_.header());
    EXPECT_FALSE(comparisons_.cursorWrong);
}

TEST_F(SkipListFixture, FindReturnsFirstNodeNotBeforeKey) {
    for (int32_t key : {5, 3, 9}) {
        Insert(key);
    }

    struct Case {
        const char* name;
        int32_t key;
        int32_t expected;  // -1: the header
        bool found;
    };

    // Each look-up starts from the finger the previous one left.
    const Case cases[] = {
        {"equal key at the end", 9, 9, true},   {"climbs back from the finger", 4, 5, false},
        {"before every key", 1, 3, false},      {"equal first key", 3, 3, true},
        {"after every key", 10, -1, false},     {"back from the end", 5, 5, true},
        {"between from the left", 6, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected value, so a find that leaves it unwritten is
        // noticed.
        bool found = !c.found;
        List::Node* node = Find(c.key, &found);
        if (c.expected < 0) {
            EXPECT_EQ(node, list_.header());
            EXPECT_EQ(list_.cursor_state(), List::kPastLast);
        } else {
            ASSERT_NE(node, list_.header());
            EXPECT_EQ(node->key->key, c.expected);
            EXPECT_EQ(list_.cursor_state(), List::kPositioned);
        }
        EXPECT_EQ(found, c.found);
    }
    EXPECT_FALSE(comparisons_.cursorWrong);
}

TEST_F(SkipListFixture, LastPositionsCursorOnLastNode) {
    for (int32_t key : {5, 3, 9}) {
        Insert(key);
    }
    Rec* last = list_.last();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->key, 9);
    EXPECT_EQ(list_.cursor_state(), List::kPositioned);
    EXPECT_EQ(list_.next(), list_.header());
    // From the end, last steps back onto the last node again.
    EXPECT_EQ(list_.last()->key, 9);
    // Erases the 9 that last just selected. Null means that nothing follows it, not that the erase
    // failed, as the remaining keys show.
    EXPECT_EQ(list_.erase_current(), nullptr);
    EXPECT_EQ(Keys(), (std::vector<int32_t>{3, 5}));
}

TEST_F(SkipListFixture, EqualKeysAreKeptNewestFirst) {
    Insert(5, 1);
    Insert(5, 2);
    Insert(4, 0);
    Insert(5, 3);
    Insert(6, 0);
    EXPECT_EQ(list_.count(), 5u);
    // Key 4 comes first, then the three fives with tags 3, 2, 1, then key 6. A new equal key goes
    // in front because the search stops at the first node not before it.
    EXPECT_EQ(Tags(), (std::vector<int32_t>{0, 3, 2, 1, 0}));
    bool found = false;
    EXPECT_EQ(Find(5, &found)->key->tag, 3);
    EXPECT_TRUE(found);
}

TEST_F(SkipListFixture, EraseCurrentRemovesTheNodeUnderTheCursor) {
    for (int32_t key : {1, 2, 3, 4}) {
        Insert(key);
    }
    // After first, the first node.
    list_.first();
    Rec* following = list_.erase_current();
    ASSERT_NE(following, nullptr);
    EXPECT_EQ(following->key, 2);
    // After a find, the found node.
    bool found = false;
    Find(3, &found);
    // Removing 3 leaves the cursor on 4, so the next erase_current takes 4 without another find.
    EXPECT_EQ(list_.erase_current()->key, 4);
    EXPECT_EQ(list_.cursor_state(), List::kPositioned);
    // The last node: nothing follows.
    EXPECT_EQ(list_.erase_current(), nullptr);
    EXPECT_EQ(list_.cursor_state(), List::kPastLast);
    // Past the end there is no node to remove, so a further call returns null and the list keeps
    // its one node.
    EXPECT_EQ(list_.erase_current(), nullptr);
    EXPECT_EQ(Keys(), (std::vector<int32_t>{2}));
    ExpectWellFormed(list_);
    // The only node: the list is empty again.
    list_.first();
    EXPECT_EQ(list_.erase_current(), nullptr);
    EXPECT_EQ(list_.count(), 0u);
    EXPECT_EQ(list_.cursor_state(), List::kEmpty);
    ExpectWellFormed(list_);
}

TEST_F(SkipListFixture, ErasedNodesAreReusedWithoutNewBlocks) {
    for (int32_t key = 0; key < 100; ++key) {
        Insert(key);
    }
    while (list_.count() > 0) {
        list_.first();
        list_.erase_current();
    }
    // Taken when all 100 nodes have been erased. They filled exactly one block, so a list that did
    // not reuse them would have to allocate with the first insert.
    const uint64_t before = platform::mem::AllocationCount();
    for (int32_t key = 0; key < 100; ++key) {
        Insert(99 - key);
    }
    EXPECT_EQ(platform::mem::AllocationCount(), before);
    ExpectWellFormed(list_);
}

TEST_F(SkipListFixture, NodesAllocatedTogetherAreLinkedAtTheirOwnLevels) {
    // Take nodes until two of different heights are held at once, then link them in the other order.
    List::Node* a = list_.allocate_node();
    ASSERT_NE(a, nullptr);
    List::Node* b = nullptr;
    // Heights are random, so one draw may not differ from a. Level 0 has probability 7/8, which
    // makes 1000 equal heights in a row practically impossible. Nodes that are passed over stay
    // unlinked.
    for (int i = 0; i < 1000 && !b; ++i) {
        List::Node* n = list_.allocate_node();
        ASSERT_NE(n, nullptr);
        if (n->level != a->level) {
            b = n;
        }
    }
    ASSERT_NE(b, nullptr);
    *a->key = Rec{1, 0};
    *b->key = Rec{2, 0};
    // b was allocated last but is linked first, so insert has to use the level stored in the node
    // it is given.
    list_.insert(b);
    list_.insert(a);
    EXPECT_EQ(Keys(), (std::vector<int32_t>{1, 2}));
    ExpectWellFormed(list_);
}

TEST_F(SkipListFixture, CursorOperationsLinkWithoutSearching) {
    for (int32_t key : {10, 30}) {
        Insert(key);
    }
    bool found = false;
    Find(30, &found);
    const int before = comparisons_.count;
    Rec twenty{20, 0};
    // find left the cursor on 30, and the new record is linked directly before it. No comparison
    // takes place, so the caller must make sure that the key belongs there.
    ASSERT_TRUE(list_.insert_at_cursor(&twenty));
    EXPECT_EQ(comparisons_.count, before);
    Rec forty{40, 0};
    Rec fifty{50, 0};
    // append_back links at the end without comparing, so keys have to arrive in ascending order.
    ASSERT_TRUE(list_.append_back(&forty));
    ASSERT_TRUE(list_.append_back(&fifty));
    EXPECT_EQ(comparisons_.count, before);
    EXPECT_EQ(Keys(), (std::vector<int32_t>{10, 20, 30, 40, 50}));
    // link_node links the prepared node where the last find stopped.
    List::Node* node = list_.allocate_node();
    ASSERT_NE(node, nullptr);
    *node->key = Rec{35, 0};
    const Rec probe{35, 0};
    // Stops at 40, the first key not before 35, and that position is what link_node uses. Nothing
    // may move the cursor between the two calls.
    list_.find(&probe);
    list_.link_node(node);
    EXPECT_EQ(list_.prepared_node(), nullptr);
    EXPECT_EQ(Keys(), (std::vector<int32_t>{10, 20, 30, 35, 40, 50}));
    ExpectWellFormed(list_);
}

TEST_F(SkipListFixture, PopFrontReturnsKeysInOrder) {
    for (int32_t key : {7, 1, 4}) {
        Insert(key);
    }
    // The cursor stays usable across the removals.
    bool found = false;
    Find(4, &found);
    Rec* popped = list_.pop_front();
    ASSERT_NE(popped, nullptr);
    EXPECT_EQ(popped->key, 1);
    // Popping 1 left the cursor on 4, so next goes to 7. The following pop then takes 4, the node
    // the cursor has just left.
    EXPECT_EQ(list_.next()->key->key, 7);
    EXPECT_EQ(list_.pop_front()->key, 4);
    EXPECT_EQ(list_.pop_front()->key, 7);
    EXPECT_EQ(list_.pop_front(), nullptr);
    EXPECT_EQ(list_.cursor_state(), List::kEmpty);
    ExpectWellFormed(list_);
}

TEST(SkipList, AssignCopiesEveryRecordInOrder) {
    List source(100, &CompareRecsPlain);
    // The block size differs from the source's on purpose: assign copies records, not the block
    // layout.
    List target(1024, &CompareRecsPlain);
    for (int32_t key : {8, 2, 5, 2}) {
        List::Node* node = source.allocate_node();
        ASSERT_NE(node, nullptr);
        *node->key = Rec{key, key * 10};
        source.insert(node);
    }
    // This record must be gone after assign, which replaces the contents instead of adding to
    // them.
    Rec stale{99, 0};
    ASSERT_TRUE(target.append_back(&stale));
    ASSERT_TRUE(target.assign(source));
    std::vector<int32_t> keys;
    for (List::Node* n = target.first(); n != target.header(); n = target.next()) {
        keys.push_back(n->key->key);
        // Copied keys live in the target's own slots.
        EXPECT_NE(n->key, source.find(n->key)->key);
    }
    EXPECT_EQ(keys, (std::vector<int32_t>{2, 2, 5, 8}));
    EXPECT_EQ(source.count(), 4u);
    ExpectWellFormed(target);
}

TEST(SkipList, KeysHeldElsewhereAreThePointersGiven) {
    Rec records[] = {{3, 0}, {1, 0}, {2, 0}};
    List list(100, &CompareRecsPlain, /*keysHeldElsewhere=*/true);
    const uint64_t before = platform::mem::AllocationCount();
    for (Rec& r : records) {
        List::Node* node = list.allocate_node();
        ASSERT_NE(node, nullptr);
        // Sets the pointer itself instead of writing through it, because in this mode a node has
        // no key slot of its own. The records must outlive the lists that point to them.
        node->key = &r;
        list.insert(node);
    }
    // Block record, level buffer and node array; no key slots.
    EXPECT_EQ(platform::mem::AllocationCount(), before + 3);
    EXPECT_EQ(list.first()->key, &records[1]);
    EXPECT_EQ(list.next()->key, &records[2]);
    EXPECT_EQ(list.last(), &records[0]);
    List copy(100, &CompareRecsPlain, true);
    ASSERT_TRUE(copy.assign(list));
    // The copy returns the same addresses, so assign in this mode shares the records instead of
    // duplicating them.
    EXPECT_EQ(copy.pop_front(), &records[1]);
    EXPECT_EQ(copy.pop_front(), &records[2]);
    EXPECT_EQ(copy.pop_front(), &records[0]);
}

TEST(SkipList, BlocksHoldNodesPerBlockNodes) {
    struct Case {
        const char* name;
        int32_t nodesPerBlock;
        bool held;
        int32_t nodes;
        uint64_t allocations;
    };

    // 101 nodes need a second block: 4 allocations for the first plus 3 for the next, as the level
    // buffer is not repeated, gives 7. With held keys both blocks lack key slots, so 3 + 2 = 5.
    const Case cases[] = {
        // Block record, level buffer (first block only), node array, key slots.
        {"one node", 100, false, 1, 4},
        {"a full block", 100, false, 100, 4},
        {"a second block", 100, false, 101, 7},
        {"blocks of 1024", 1024, false, 1025, 7},
        {"held keys, second block", 100, true, 101, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        List list(c.nodesPerBlock, &CompareRecsPlain, c.held);
        // Read after the list is constructed, so only what allocate_node requests is counted.
        const uint64_t before = platform::mem::AllocationCount();
        for (int32_t i = 0; i < c.nodes; ++i) {
            ASSERT_NE(list.allocate_node(), nullptr);
        }
        EXPECT_EQ(platform::mem::AllocationCount() - before, c.allocations);
    }
}

TEST(SkipList, LevelsFollowTheTable) {
    List list(1024, &CompareRecsPlain);
    // 65536 nodes give expected counts of 57344, 6144 and 1536 for levels 0, 1 and 2. The
    // tolerances of 0.005 and 0.002 allow deviations of about 327 and 131 nodes.
    constexpr int kNodes = 64 * 1024;
    int perLevel[List::kMaxLevel + 1] = {};
    for (int i = 0; i < kNodes; ++i) {
        List::Node* node = list.allocate_node();
        ASSERT_NE(node, nullptr);
        ASSERT_GE(node->level, 0);
        ASSERT_LE(node->level, List::kMaxLevel);
        ++perLevel[node->level];
    }
    // Level 0 has probability 7/8, level 1 3/32, level 2 3/128.
    EXPECT_NEAR(perLevel[0] / double(kNodes), 7.0 / 8, 0.005);
    EXPECT_NEAR(perLevel[1] / double(kNodes), 3.0 / 32, 0.005);
    EXPECT_NEAR(perLevel[2] / double(kNodes), 3.0 / 128, 0.002);
}

TEST(SkipList, FailedBlockGivesNullNodeAndLeavesListUsable) {
    // A second block takes three allocations (record, nodes, key slots); each may fail.
    for (uint64_t k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        List list(100, &CompareRecsPlain);
        // Fills the first block exactly, so the next append has to open a second one. The record
        // is a local that ends with the iteration, so the list must hold a copy.
        for (int32_t key = 0; key < 100; ++key) {
            Rec r{key, 0};
            ASSERT_TRUE(list.append_back(&r));
        }
        {
            platform::mem::ScopedAllocationFailure fail({.failAt = k});
            Rec more{100, 0};
            EXPECT_FALSE(list.append_back(&more));
            EXPECT_TRUE(fail.Triggered());
        }
        EXPECT_EQ(list.count(), 100u);
        ExpectWellFormed(list);
        Rec more{100, 0};
        ASSERT_TRUE(list.append_back(&more));
        // The key refused before is now the last one, so the retry really linked it.
        EXPECT_EQ(list.last()->key, 100);
        ExpectWellFormed(list);
    }
}

TEST(SkipList, FailedFirstBlockGivesNullAtEveryStep) {
    // The first block takes four allocations: record, level buffer, node array, key slots.
    for (uint64_t k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        List list(100, &CompareRecsPlain);
        {
            platform::mem::ScopedAllocationFailure fail({.failAt = k});
            EXPECT_EQ(list.allocate_node(), nullptr);
            EXPECT_TRUE(fail.Triggered());
        }
        EXPECT_EQ(list.count(), 0u);
        Rec r{1, 0};
        // Works on an empty list without an earlier find. Whatever part of the block the refused
        // attempt had obtained must not hinder this second attempt.
        EXPECT_TRUE(list.insert_at_cursor(&r));
        EXPECT_EQ(list.first()->key->key, 1);
    }
}

TEST(SkipList, FailedAssignLeavesListEmptyAndUsable) {
    List source(10, &CompareRecsPlain);
    for (int32_t key = 0; key < 25; ++key) {
        Rec r{key, 0};
        ASSERT_TRUE(source.append_back(&r));
    }
    // Three blocks of ten nodes, three allocations each: the level buffer survives clear.
    for (uint64_t k = 1; k <= 9; ++k) {
        SCOPED_TRACE(k);
        List target(10, &CompareRecsPlain);
        Rec stale{-1, 0};
        ASSERT_TRUE(target.append_back(&stale));
        {
            platform::mem::ScopedAllocationFailure fail({.failAt = k});
            EXPECT_FALSE(target.assign(source));
            EXPECT_TRUE(fail.Triggered());
        }
        EXPECT_EQ(target.count(), 0u);
        EXPECT_EQ(target.first(), target.header());
        ASSERT_TRUE(target.assign(source));
        EXPECT_EQ(target.count(), 25u);
        ExpectWellFormed(target);
    }
}

// Random operations against a std::multiset of the keys: inserts, look-ups, erasures through the cursor,
// walks, pops and appends beyond the largest key.
TEST(SkipList, RandomOperationsMatchMultiset) {
    Comparisons comparisons;
    List list(100, &CompareRecs, &comparisons);
    comparisons.list = &list;
    std::multiset<int32_t> model;
    std::mt19937 random(12345);
    // Both bounds are inclusive. The fixed seed makes a failing run repeatable with the same
    // standard library.
    auto draw = [&](int32_t lo, int32_t hi) {
        return std::uniform_int_distribution<int32_t>(lo, hi)(random);
    };
    for (int step = 0; step < 20000; ++step) {
        const int32_t key = draw(0, 400);
        const Rec probe{key, 0};
        switch (draw(0, 9)) {
            case 0:
            case 1:
            case 2: {
                List::Node* node = list.allocate_node();
                ASSERT_NE(node, nullptr);
                *node->key = Rec{key, step};
                list.insert(node);
                model.insert(key);
                break;
            }
            case 3:
            case 4: {
                bool found = false;
                List::Node* node = list.find(&probe, &found);
                // lower_bound has the same contract as find: the first element not before the key,
                // or the end, which corresponds to the header.
                const auto it = model.lower_bound(key);
                if (it == model.end()) {
                    ASSERT_EQ(node, list.header());
                } else {
                    ASSERT_NE(node, list.header());
                    ASSERT_EQ(node->key->key, *it);
                }
                ASSERT_EQ(found, it != model.end() && *it == key);
                break;
            }
            case 5: {
                bool found = false;
                list.find(&probe, &found);
                if (found) {
                    Rec* following = list.erase_current();
                    // Erases through an iterator because erasing by value would remove all
                    // duplicates, while the list drops only one node.
                    model.erase(model.find(key));
                    // For integers this is the first key not less than key, so a remaining
                    // duplicate counts as the follower. key is at least 0, so subtracting 1 cannot
                    // overflow.
                    const auto it = model.upper_bound(key - 1);
                    if (it == model.end()) {
                        ASSERT_EQ(following, nullptr);
                    } else {
                        ASSERT_NE(following, nullptr);
                        ASSERT_EQ(following->key, *it);
                    }
                }
                break;
            }
            case 6: {
                // Walk a few nodes from the start, erasing some on the way.
                List::Node* node = list.first();
                Rec* current = node == list.header() ? nullptr : node->key;
                auto it = model.begin();
                for (int i = draw(0, 5); i > 0 && current; --i) {
                    ASSERT_EQ(current->key, *it);
                    if (draw(0, 2) == 0) {
                        // The cursor already stands on the follower after an erase, so calling
                        // next here would skip a node. The model's erase likewise returns the
                        // following iterator.
                        current = list.erase_current();
                        it = model.erase(it);
                    } else {
                        node = list.next();
                        current = node == list.header() ? nullptr : node->key;
                        ++it;
                    }
                    // -1 can stand for the end because the keys in this test are not negative.
                    ASSERT_EQ(current ? current->key : -1, it == model.end() ? -1 : *it);
                }
                break;
            }
            case 7: {
                Rec* popped = list.pop_front();
                if (model.empty()) {
                    ASSERT_EQ(popped, nullptr);
                } else {
                    ASSERT_NE(popped, nullptr);
                    ASSERT_EQ(popped->key, *model.begin());
                    model.erase(model.begin());
                }
                break;
            }
            case 8: {
                Rec* last = list.last();
                ASSERT_EQ(last ? last->key : -1, model.empty() ? -1 : *model.rbegin());
                // Moves past the end about half the time, so later operations start both from the
                // last node and from beyond it.
                if (last && draw(0, 1) == 0) {
                    ASSERT_EQ(list.next(), list.header());
                }
                break;
            }
            case 9: {
                // append_back does not compare, so the key must not be below the current largest.
                // A draw of 0 repeats that largest key, and repeated appends can carry keys beyond
                // 400.
                Rec r{model.empty() ? key : *model.rbegin() + draw(0, 3), step};
                ASSERT_TRUE(list.append_back(&r));
                model.insert(r.key);
                break;
            }
        }
        ASSERT_EQ(list.count(), model.size());
        // The full walk visits all levels, so it runs only once in 1000 steps, while the count is
        // compared after each step.
        if (step % 1000 == 0) {
            ExpectWellFormed(list);
        }
    }
    std::vector<int32_t> keys;
    for (List::Node* n = list.first(); n != list.header(); n = list.next()) {
        keys.push_back(n->key->key);
    }
    EXPECT_EQ(keys, std::vector<int32_t>(model.begin(), model.end()));
    EXPECT_FALSE(comparisons.cursorWrong);
    ExpectWellFormed(list);
}

}  // namespace
}  // namespace meridane
