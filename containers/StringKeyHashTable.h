#pragma once

#include <cstdint>
#include <cstring>

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/os/memory.h"

#include "containers/chained_hash_table.h"

namespace meridane {

// Maps zero-terminated UTF-16 texts (names of input records and fields) to values in a chained table with the
// bucket counts and growth of ElementIdHashTable. Keys are compared unit by unit, so the table is
// case-sensitive; callers that want another rule fold the case first. Each node owns a copy of its key. A
// null key stands for the empty text. One owner, one thread.
template <typename V = uint32_t>
class StringKeyHashTable {
public:
    struct Node {
        char16_t* key;
        V value;
        Node* next;
        // The key's hash.
        uint32_t bucket_key;
    };

    // Throws std::bad_alloc when the bucket array cannot be allocated.
    explicit StringKeyHashTable(int32_t sizeHint = 0, double loadFactor = kDefaultHashTableLoadFactor)
        : buckets_(sizeHint, loadFactor) {}

    ~StringKeyHashTable() { clear(); }

    StringKeyHashTable(const StringKeyHashTable&) = delete;
    StringKeyHashTable& operator=(const StringKeyHashTable&) = delete;

    // h = h x 37 + unit over the units before the terminating zero; the 32-bit wrap is intended.
    static uint32_t hash(const char16_t* key) noexcept {
        uint32_t h = 0;
        for (const char16_t* p = key ? key : u""; *p; ++p) {
            h = h * 37u + static_cast<uint32_t>(*p);
        }
        return h;
    }

    // True and the value (when value is not null) for a present key; false leaves *value as it was.
    bool find(const char16_t* key, V* value) const;

    // Overwrites the value of a present key and returns 1; otherwise adds an entry with a copy of the key and
    // returns 0. hr, when given, is S_OK or E_OUTOFMEMORY: the node, its key copy or the larger bucket array
    // could not be allocated, and the table is then exactly as before the call.
    int32_t set(const char16_t* key, const V& value, HRESULT* hr = nullptr);

    // Unlinks and frees the key's node; false when the key is absent.
    bool remove(const char16_t* key) noexcept;

    // Frees every node with its key; the bucket array stays.
    void clear() noexcept;

    int32_t count() const noexcept { return buckets_.count(); }

    int32_t bucket_count() const noexcept { return buckets_.bucket_count(); }

    int32_t threshold() const noexcept { return buckets_.threshold(); }

    const Node* bucket_head(uint32_t bucket) const noexcept { return buckets_.head(bucket); }

private:
    static bool same_text(const char16_t* a, const char16_t* b) noexcept {
        while (*a && *a == *b) {
            ++a;
            ++b;
        }
        return *a == *b;
    }

    Node* locate(const char16_t* key, uint32_t* bucket, Node** predecessor, Node** successor) const;

    static void free_node(Node* node) noexcept {
        platform::mem::Free(node->key);
        platform::mem::Delete(node);
    }

    detail::ChainedBuckets<Node> buckets_;
};

template <typename V>
typename StringKeyHashTable<V>::Node* StringKeyHashTable<V>::locate(const char16_t* key,
                                                                    uint32_t* bucket,
                                                                    Node** predecessor,
                                                                    Node** successor) const {
    const uint32_t h = hash(key);
    *bucket = buckets_.bucket_of(h);
    return buckets_.walk(
        *bucket, h, [key](const Node* node) { return same_text(node->key, key); }, predecessor, successor);
}

template <typename V>
bool StringKeyHashTable<V>::find(const char16_t* key, V* value) const {
    key = key ? key : u"";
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
int32_t StringKeyHashTable<V>::set(const char16_t* key, const V& value, HRESULT* hr) {
    key = key ? key : u"";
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
    size_t units = 0;
    while (key[units]) {
        ++units;
    }
    auto* copy = static_cast<char16_t*>(platform::mem::Allocate((units + 1) * sizeof(char16_t)));
    node = copy ? platform::mem::New<Node>(Node{copy, value, nullptr, hash(key)}) : nullptr;
    if (!node) {
        platform::mem::Free(copy);
        if (hr) {
            *hr = E_OUTOFMEMORY;
        }
        return 0;
    }
    std::memcpy(copy, key, (units + 1) * sizeof(char16_t));
    const HRESULT linked = buckets_.link(bucket, predecessor, successor, node);
    if (FAILED(linked)) {
        free_node(node);
        if (hr) {
            *hr = linked;
        }
    }
    return 0;
}

template <typename V>
bool StringKeyHashTable<V>::remove(const char16_t* key) noexcept {
    key = key ? key : u"";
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
void StringKeyHashTable<V>::clear() noexcept {
    buckets_.clear([](Node* node) { free_node(node); });
}

}  // namespace meridane
