#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <type_traits>

#include "platform/hxcore/random.h"
#include "platform/os/memory.h"

namespace meridane {

// Thrown inside SkipList when a block of nodes cannot be made; allocate_node catches it, so it never leaves
// the list.
struct SkipListError {};

// An ordered list of records with finger search: a look-up starts from the predecessors of the previous one
// (the finger), so searches near the last position are cheap, and a cursor walks the list in order. Nodes are
// carved from blocks of nodes_per_block, their heights drawn when the block is made, and erased nodes wait on
// a free list until clear. Keys are copied into slots owned by the list, or held elsewhere, the node then
// keeping the caller's pointer. Equal keys are allowed; a new node goes before the first node not before it.
// One owner, one thread. The list points into itself, so it is neither copied nor moved.
template <typename Key>
class SkipList {
    static_assert(std::is_trivially_copyable_v<Key>, "skip-list keys are plain records");

public:
    // Levels 0 to kMaxLevel can be drawn; fingers are kept for levels 0 to kFingerLevels - 1.
    static constexpr int32_t kMaxLevel = 11;
    static constexpr int32_t kFingerLevels = 13;
    static constexpr int32_t kHeaderLevels = 14;

    // Cumulative level probabilities: entry k is 1 - 2^-(2k+3) (to 15 significant digits) and the last
    // is 1.0, so level 0 has probability 7/8, level 1 3/32 and each further level a quarter of the one
    // before.
    // clang-format off
    static constexpr double kLevelTable[] = {
        0.875, 0.96875, 0.9921875, 0.998046875, 0.99951171875, 0.9998779296875, 0.999969482421875,
        0.999992370605469, 0.999998092651367, 0.999999523162842, 0.99999988079071, 1.0};
    // clang-format on
    static_assert(std::size(kLevelTable) == kMaxLevel + 1);

    // A node is this record followed by level + 1 forward pointers in the same allocation. The level stays
    // with the node for its whole life, so a reused node is always linked at the height it has room for.
    struct Node {
        // The node's key slot, or the caller's record when keys are held elsewhere; null in the header.
        Key* key;
        int32_t level;

        Node** forward() noexcept {
            return reinterpret_cast<Node**>(reinterpret_cast<unsigned char*>(this) + sizeof(Node));
        }
    };

    // Passed to every comparison; before each call both node fields hold the node being compared.
    struct CursorRecord {
        const SkipList* list;
        Node* node;
        Node* compared;
    };

    // Negative, zero or positive as key is before, equal to or after nodeKey.
    using Compare = int (*)(const Key* key, const Key* nodeKey, const CursorRecord* cursor);
    using CompareWithContext = int (*)(const Key* key,
                                       const Key* nodeKey,
                                       const CursorRecord* cursor,
                                       void* context);

    // Cursor states.
    static constexpr uint32_t kEmpty = 0;
    static constexpr uint32_t kPositioned = 1;
    static constexpr uint32_t kBeforeFirst = 2;
    static constexpr uint32_t kPastLast = 3;

    SkipList(int32_t nodesPerBlock, Compare compare, bool keysHeldElsewhere = false) noexcept;
    SkipList(int32_t nodesPerBlock,
             CompareWithContext compare,
             void* context,
             bool keysHeldElsewhere = false) noexcept;
    ~SkipList();

    SkipList(const SkipList&) = delete;
    SkipList& operator=(const SkipList&) = delete;

    // A free node, making a block when none is left; null when memory runs out. The node becomes the prepared
    // node until it is linked.
    Node* allocate_node() noexcept;

    // The first node whose key is not before key (the header when none); found, when given, tells whether its
    // key equals key. Moves the finger.
    Node* find(const Key* key, bool* found = nullptr) noexcept;

    // find with the node's key, then link_node.
    void insert(Node* node) noexcept;

    // Links a node at the finger recorded by the last find (or positioned by first, next, last) and counts
    // it.
    void link_node(Node* node) noexcept;

    // Allocates a node, copies the record into it (or keeps the pointer when keys are held elsewhere) and
    // links it at the finger without searching. False when no node can be had.
    bool insert_at_cursor(Key* record) noexcept;

    // The first node (the header when empty); the cursor is on it.
    Node* first() noexcept;

    // The node after the cursor, or the header at the end.
    Node* next() noexcept;

    // The key of the last node, null when empty; the cursor is on it.
    Key* last() noexcept;

    // Removes the node under the cursor (the first node after first) and returns the key of the node that now
    // follows, null at the end.
    Key* erase_current() noexcept;

    // Removes the first node and returns its key, null when empty. A copied key stays readable until the next
    // node allocation or clear.
    Key* pop_front() noexcept;

    // Appends a record after the last node without comparing; the caller keeps the order. False when no node
    // can be had.
    bool append_back(Key* record) noexcept;

    // Clears this list, then appends every record of other in order. On failure the list is left empty and
    // the result is false.
    bool assign(const SkipList& other) noexcept;

    // Frees every block and empties the list.
    void clear() noexcept;

    Node* header() noexcept { return header_ptr_; }

    const Node* header() const noexcept { return header_ptr_; }

    uint32_t count() const noexcept { return count_; }

    uint32_t cursor_state() const noexcept { return cursor_state_; }

    Node* prepared_node() const noexcept { return prepared_node_; }

    bool keys_held_elsewhere() const noexcept { return keys_held_elsewhere_; }

private:
    // Nodes, key slots and the chain link of one block.
    struct Block {
        void* nodes;
        Key* keys;
        Block* next;
    };

    struct Header {
        Node node;
        Node* forward[kHeaderLevels];
    };

    static_assert(offsetof(Header, forward) == sizeof(Node));

    static size_t node_bytes(int32_t level) noexcept { return sizeof(Node) + (level + 1) * sizeof(Node*); }

    // Makes a block whose nodes are chained through forward pointer 0; throws SkipListError after freeing
    // what it took.
    Block* allocate_block();

    int compare(const Key* key, Node* node) noexcept;
    void reset_header() noexcept;
    void move_fingers_to_end() noexcept;

    uint32_t cursor_state_ = kEmpty;
    uint32_t count_ = 0;
    int32_t lowest_level_ = 0;
    Node* prepared_node_ = nullptr;
    Node* free_list_ = nullptr;
    Header header_{};
    Node* header_ptr_ = &header_.node;
    Node* finger_[kHeaderLevels] = {};
    HxCore::RandomGenerator random_{1, 1};
    Block* first_block_ = nullptr;
    Block* last_block_ = nullptr;
    int32_t nodes_per_block_;
    CursorRecord cursor_record_;
    Compare compare_ = nullptr;
    CompareWithContext compare_with_context_ = nullptr;
    void* context_ = nullptr;
    uint8_t* level_buffer_ = nullptr;
    bool keys_held_elsewhere_;
};

template <typename Key>
SkipList<Key>::SkipList(int32_t nodesPerBlock, Compare compare, bool keysHeldElsewhere) noexcept
    : nodes_per_block_(nodesPerBlock > 0 ? nodesPerBlock : 1),
      cursor_record_{this, header_ptr_, header_ptr_},
      compare_(compare),
      keys_held_elsewhere_(keysHeldElsewhere) {
    reset_header();
}

template <typename Key>
SkipList<Key>::SkipList(int32_t nodesPerBlock,
                        CompareWithContext compare,
                        void* context,
                        bool keysHeldElsewhere) noexcept
    : nodes_per_block_(nodesPerBlock > 0 ? nodesPerBlock : 1),
      cursor_record_{this, header_ptr_, header_ptr_},
      compare_with_context_(compare),
      context_(context),
      keys_held_elsewhere_(keysHeldElsewhere) {
    reset_header();
}

template <typename Key>
SkipList<Key>::~SkipList() {
    clear();
    platform::mem::Free(level_buffer_);
}

template <typename Key>
void SkipList<Key>::reset_header() noexcept {
    header_.node.key = nullptr;
    header_.node.level = kHeaderLevels - 1;
    for (int32_t l = 0; l < kHeaderLevels; ++l) {
        header_.forward[l] = header_ptr_;
        finger_[l] = header_ptr_;
    }
}

template <typename Key>
int SkipList<Key>::compare(const Key* key, Node* node) noexcept {
    cursor_record_.node = node;
    cursor_record_.compared = node;
    if (compare_with_context_) {
        return compare_with_context_(key, node->key, &cursor_record_, context_);
    }
    return compare_(key, node->key, &cursor_record_);
}

template <typename Key>
typename SkipList<Key>::Block* SkipList<Key>::allocate_block() {
    // The block record is allocated without throwing: no allocation exception may leave the list.
    Block* block = platform::mem::New<Block>();
    if (!block) {
        throw SkipListError{};
    }
    const auto n = static_cast<size_t>(nodes_per_block_);
    if (!level_buffer_) {
        level_buffer_ = static_cast<uint8_t*>(platform::mem::Allocate(n));
        if (!level_buffer_) {
            platform::mem::Delete(block);
            throw SkipListError{};
        }
    }
    size_t bytes = 0;
    for (size_t i = 0; i < n; ++i) {
        int32_t level = random_.RandomIndex(std::span<const double>(kLevelTable));
        if (level < lowest_level_) {
            level = lowest_level_;
        } else if (level > kMaxLevel) {
            level = kMaxLevel;
        }
        level_buffer_[i] = static_cast<uint8_t>(level);
        bytes += node_bytes(level);
    }
    block->nodes = platform::mem::Allocate(bytes);
    if (!block->nodes) {
        platform::mem::Delete(block);
        throw SkipListError{};
    }
    block->keys = nullptr;
    if (!keys_held_elsewhere_) {
        block->keys = static_cast<Key*>(platform::mem::Allocate(n * sizeof(Key)));
        if (!block->keys) {
            platform::mem::Free(block->nodes);
            platform::mem::Delete(block);
            throw SkipListError{};
        }
    }
    auto* bytePointer = static_cast<unsigned char*>(block->nodes);
    Node* previous = nullptr;
    for (size_t i = 0; i < n; ++i) {
        auto* node = reinterpret_cast<Node*>(bytePointer);
        node->key = keys_held_elsewhere_ ? nullptr : block->keys + i;
        node->level = level_buffer_[i];
        node->forward()[0] = nullptr;
        if (previous) {
            previous->forward()[0] = node;
        }
        previous = node;
        bytePointer += node_bytes(node->level);
    }
    block->next = nullptr;
    if (last_block_) {
        last_block_->next = block;
    } else {
        first_block_ = block;
    }
    last_block_ = block;
    return block;
}

template <typename Key>
typename SkipList<Key>::Node* SkipList<Key>::allocate_node() noexcept {
    if (!free_list_) {
        try {
            free_list_ = static_cast<Node*>(allocate_block()->nodes);
        } catch (const SkipListError&) {
            return nullptr;
        }
    }
    Node* node = free_list_;
    free_list_ = node->forward()[0];
    prepared_node_ = node;
    return node;
}

template <typename Key>
typename SkipList<Key>::Node* SkipList<Key>::find(const Key* key, bool* found) noexcept {
    if (found) {
        *found = false;
    }
    if (cursor_state_ == kEmpty) {
        return header_ptr_;
    }
    int lastComparison = 1;
    Node* predecessor;
    int32_t level;
    Node* f = finger_[0];
    if (f != header_ptr_ && (lastComparison = compare(key, f)) <= 0) {
        // The key is at or before the finger: climb the fingers until one lies before the key. Level
        // kFingerLevels - 1 is above every node, so its finger is the header.
        level = 1;
        while (level < kFingerLevels - 1 && finger_[level] != header_ptr_ &&
               (lastComparison = compare(key, finger_[level])) <= 0) {
            ++level;
        }
        predecessor = finger_[level];
    } else {
        // The key is after the finger: climb to the right while the successor at each level is before it.
        level = 0;
        predecessor = finger_[0];
        Node* s = finger_[0]->forward()[0];
        while (s != header_ptr_ && (lastComparison = compare(key, s)) > 0) {
            predecessor = s;
            ++level;
            s = finger_[level]->forward()[level];
        }
    }
    for (int32_t l = level - 1; l >= 0; --l) {
        Node* next = predecessor->forward()[l];
        while (next != header_ptr_ && (lastComparison = compare(key, next)) > 0) {
            predecessor = next;
            next = predecessor->forward()[l];
        }
        finger_[l] = predecessor;
    }
    Node* result = finger_[0]->forward()[0];
    cursor_state_ = result == header_ptr_ ? kPastLast : kPositioned;
    if (found) {
        *found = result != header_ptr_ && lastComparison == 0;
    }
    return result;
}

template <typename Key>
void SkipList<Key>::link_node(Node* node) noexcept {
    for (int32_t l = 0; l <= node->level; ++l) {
        node->forward()[l] = finger_[l]->forward()[l];
        finger_[l]->forward()[l] = node;
    }
    ++count_;
    if (prepared_node_ == node) {
        prepared_node_ = nullptr;
    }
    cursor_state_ = kPositioned;
}

template <typename Key>
void SkipList<Key>::insert(Node* node) noexcept {
    find(node->key);
    link_node(node);
}

template <typename Key>
bool SkipList<Key>::insert_at_cursor(Key* record) noexcept {
    Node* node = allocate_node();
    if (!node) {
        return false;
    }
    if (keys_held_elsewhere_) {
        node->key = record;
    } else {
        std::memcpy(static_cast<void*>(node->key), record, sizeof(Key));
    }
    link_node(node);
    return true;
}

template <typename Key>
typename SkipList<Key>::Node* SkipList<Key>::first() noexcept {
    if (count_ == 0) {
        return header_ptr_;
    }
    cursor_state_ = kPositioned;
    for (int32_t l = 0; l < kFingerLevels && finger_[l] != header_ptr_; ++l) {
        finger_[l] = header_ptr_;
    }
    return header_ptr_->forward()[0];
}

template <typename Key>
void SkipList<Key>::move_fingers_to_end() noexcept {
    // Descend from the top, walking to the last node of each level.
    Node* x = header_ptr_;
    for (int32_t l = kFingerLevels - 1; l >= 0; --l) {
        while (x->forward()[l] != header_ptr_) {
            x = x->forward()[l];
        }
        finger_[l] = x;
    }
}

template <typename Key>
typename SkipList<Key>::Node* SkipList<Key>::next() noexcept {
    if (cursor_state_ == kEmpty || cursor_state_ == kPastLast) {
        return header_ptr_;
    }
    if (cursor_state_ == kBeforeFirst) {
        return first();
    }
    Node* current = finger_[0]->forward()[0];
    Node* successor = current->forward()[0];
    if (successor != header_ptr_) {
        for (int32_t l = 0; l < kFingerLevels && finger_[l]->forward()[l] == current; ++l) {
            finger_[l] = current;
        }
        return successor;
    }
    if (count_ > 0) {
        move_fingers_to_end();
    }
    cursor_state_ = kPastLast;
    return header_ptr_;
}

template <typename Key>
Key* SkipList<Key>::last() noexcept {
    if (count_ == 0) {
        return nullptr;
    }
    if (cursor_state_ != kPastLast) {
        move_fingers_to_end();
    }
    Node* v = finger_[0];
    if (v == header_ptr_) {
        cursor_state_ = kBeforeFirst;
        return nullptr;
    }
    // Step the fingers back before v at every level it occupies; the finger above is before v.
    for (int32_t l = v->level; l >= 0; --l) {
        Node* x = finger_[l + 1];
        while (x->forward()[l] != v) {
            x = x->forward()[l];
        }
        finger_[l] = x;
    }
    cursor_state_ = kPositioned;
    return v->key;
}

template <typename Key>
Key* SkipList<Key>::erase_current() noexcept {
    Node* v = finger_[0]->forward()[0];
    if (count_ == 0 || v == header_ptr_) {
        return nullptr;
    }
    for (int32_t l = 0; l <= v->level && finger_[l]->forward()[l] == v; ++l) {
        finger_[l]->forward()[l] = v->forward()[l];
    }
    v->forward()[0] = free_list_;
    free_list_ = v;
    --count_;
    Node* following = finger_[0]->forward()[0];
    if (count_ == 0) {
        cursor_state_ = kEmpty;
    } else if (following == header_ptr_) {
        cursor_state_ = kPastLast;
    }
    return following->key;
}

template <typename Key>
Key* SkipList<Key>::pop_front() noexcept {
    if (count_ == 0) {
        return nullptr;
    }
    Node* v = header_ptr_->forward()[0];
    for (int32_t l = 0; l <= v->level; ++l) {
        header_ptr_->forward()[l] = v->forward()[l];
    }
    // v was the first node, so the header precedes the cursor wherever v did.
    for (int32_t l = 0; l < kFingerLevels; ++l) {
        if (finger_[l] == v) {
            finger_[l] = header_ptr_;
        }
    }
    v->forward()[0] = free_list_;
    free_list_ = v;
    --count_;
    if (count_ == 0) {
        cursor_state_ = kEmpty;
    }
    return v->key;
}

template <typename Key>
bool SkipList<Key>::append_back(Key* record) noexcept {
    if (count_ > 0 && cursor_state_ != kPastLast) {
        Node* current = finger_[0]->forward()[0];
        if (cursor_state_ == kPositioned && current != header_ptr_ && current->forward()[0] == header_ptr_) {
            // The cursor is on the last node (as after the previous append): step over it.
            for (int32_t l = 0; l < kFingerLevels && finger_[l]->forward()[l] == current; ++l) {
                finger_[l] = current;
            }
        } else {
            move_fingers_to_end();
        }
    }
    return insert_at_cursor(record);
}

template <typename Key>
bool SkipList<Key>::assign(const SkipList& other) noexcept {
    if (&other == this) {
        return true;
    }
    clear();
    const Node* end = other.header_ptr_;
    for (Node* n = other.header_ptr_->forward()[0]; n != end; n = n->forward()[0]) {
        if (!append_back(n->key)) {
            clear();
            return false;
        }
    }
    return true;
}

template <typename Key>
void SkipList<Key>::clear() noexcept {
    Block* block = first_block_;
    while (block) {
        Block* next = block->next;
        platform::mem::Free(block->nodes);
        platform::mem::Free(block->keys);
        platform::mem::Delete(block);
        block = next;
    }
    cursor_state_ = kEmpty;
    count_ = 0;
    free_list_ = nullptr;
    prepared_node_ = nullptr;
    first_block_ = nullptr;
    last_block_ = nullptr;
    reset_header();
}

}  // namespace meridane
