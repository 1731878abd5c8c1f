#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/os/memory.h"

#include "containers/chained_hash_table.h"

namespace meridane {

// Maps 32-bit network element ids to values in a chained table with prime bucket counts. An id's bucket key
// is id >> 4, so sixteen neighbouring ids share a bucket and sit next to each other in its chain; chains are
// sorted by bucket key, so a miss stops at the first larger one. Iteration order follows the buckets and is
// no order to rely on beyond what first/next say. One owner, one thread.
template <typename V>
class ElementIdHashTable {
public:
    struct Node {
        uint32_t key;
        V value;
        Node* next;
        // Always key >> 4.
        uint32_t bucket_key;
    };

    // The bucket count is the first prime not below sizeHint / loadFactor. Throws std::bad_alloc when the
    // bucket array cannot be allocated.
    explicit ElementIdHashTable(int32_t sizeHint = 0, double loadFactor = kDefaultHashTableLoadFactor)
        : buckets_(sizeHint, loadFactor) {}

    ~ElementIdHashTable() { clear(); }

    ElementIdHashTable(const ElementIdHashTable&) = delete;
    ElementIdHashTable& operator=(const ElementIdHashTable&) = delete;

    // Destroys a table made by platform::mem::New or NewOrThrow; null is ignored.
    static void Delete(ElementIdHashTable* table) noexcept { platform::mem::Delete(table); }

    static constexpr uint32_t bucket_key_of(uint32_t key) noexcept { return key >> 4; }

    // True and the value (when value is not null) for a present key; false leaves *value as it was.
    bool find(uint32_t key, V* value) const;

    // Overwrites the value of a present key and returns 1; otherwise adds an entry and returns 0. hr, when
    // given, is S_OK or E_OUTOFMEMORY: the node or the larger bucket array could not be allocated, and the
    // table is then exactly as before the call.
    int32_t set(uint32_t key, const V& value, HRESULT* hr = nullptr);

    // Unlinks and frees the key's node; false when the key is absent.
    bool remove(uint32_t key) noexcept;

    // Frees every node; the bucket array stays.
    void clear() noexcept;

    // The node of key (null when absent) and the bucket, predecessor and successor where a new node of that
    // key goes: at the end of its run of equal bucket keys.
    Node* locate(uint32_t key, uint32_t* bucket, Node** predecessor, Node** successor) const;

    // A node made without throwing; null on failure. It belongs to the caller until LinkNode succeeds.
    static Node* allocate_node(uint32_t key, const V& value);

    static void free_node(Node* node) noexcept { platform::mem::Delete(node); }

    // Links a prepared node between predecessor (null: at the head of the bucket) and successor, as locate
    // gave them, runs the growth check with the count before this insertion and counts the node.
    // E_OUTOFMEMORY when the table had to grow and could not: the node is then unlinked again and left to the
    // caller.
    HRESULT LinkNode(uint32_t bucket, Node* predecessor, Node* successor, Node* node) noexcept {
        return buckets_.link(bucket, predecessor, successor, node);
    }

    // Every key and value once: buckets in ascending order, each chain from its head. False at the end. The
    // table must not change during an iteration.
    bool first(uint32_t* key, V* value) { return report(buckets_.first(), key, value); }

    bool next(uint32_t* key, V* value) { return report(buckets_.next(), key, value); }

    int32_t count() const noexcept { return buckets_.count(); }

    int32_t bucket_count() const noexcept { return buckets_.bucket_count(); }

    int32_t prime_index() const noexcept { return buckets_.prime_index(); }

    int32_t threshold() const noexcept { return buckets_.threshold(); }

    double load_factor() const noexcept { return buckets_.load_factor(); }

    const Node* bucket_head(uint32_t bucket) const noexcept { return buckets_.head(bucket); }

private:
    static bool report(const Node* node, uint32_t* key, V* value) {
        if (!node) {
            return false;
        }
        if (key) {
            *key = node->key;
        }
        if (value) {
            *value = node->value;
        }
        return true;
    }

    detail::ChainedBuckets<Node> buckets_;
};

template <typename V>
typename ElementIdHashTable<V>::Node* ElementIdHashTable<V>::locate(uint32_t key,
                                                                    uint32_t* bucket,
                                                                    Node** predecessor,
                                                                    Node** successor) const {
    const uint32_t bucketKey = bucket_key_of(key);
    *bucket = buckets_.bucket_of(bucketKey);
    return buckets_.walk(
        *bucket, bucketKey, [key](const Node* node) { return node->key == key; }, predecessor, successor);
}

template <typename V>
bool ElementIdHashTable<V>::find(uint32_t key, V* value) const {
    uint32_t bucket;
    Node* predecessor;
    Node* successor;
    const Node* node = locate(key, &bucket, &predecessor, &successor);
    if (!node) {
        return false;
    }
    if (value) {
        *value = node->value;
    }
    return true;
}

template <typename V>
typename ElementIdHashTable<V>::Node* ElementIdHashTable<V>::allocate_node(uint32_t key, const V& value) {
    return platform::mem::New<Node>(Node{key, value, nullptr, bucket_key_of(key)});
}

template <typename V>
int32_t ElementIdHashTable<V>::set(uint32_t key, const V& value, HRESULT* hr) {
    if (hr) {
        *hr = S_OK;
    }
    uint32_t bucket;
    Node* predecessor;
    Node* successor;
    Node* node = locate(key, &bucket, &predecessor, &successor);
    if (node) {
        node->value = value;
        return 1;
    }
    node = allocate_node(key, value);
    if (!node) {
        if (hr) {
            *hr = E_OUTOFMEMORY;
        }
        return 0;
    }
    const HRESULT linked = LinkNode(bucket, predecessor, successor, node);
    if (FAILED(linked)) {
        free_node(node);
        if (hr) {
            *hr = linked;
        }
    }
    return 0;
}

template <typename V>
bool ElementIdHashTable<V>::remove(uint32_t key) noexcept {
    uint32_t bucket;
    Node* predecessor;
    Node* successor;
    Node* node = locate(key, &bucket, &predecessor, &successor);
    if (!node) {
        return false;
    }
    buckets_.unlink(bucket, predecessor, node);
    free_node(node);
    return true;
}

template <typename V>
void ElementIdHashTable<V>::clear() noexcept {
    buckets_.clear([](Node* node) { free_node(node); });
}

}  // namespace meridane
