#pragma once

// The prime bucket counts and the bucket array shared by ElementIdHashTable and StringKeyHashTable.

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/os/memory.h"

namespace meridane {

// Bucket counts of every chained hash table of the program; a table grows to the next entry.
inline constexpr int32_t kHashTablePrimes[] = {
    3,       7,       11,       23,       47,       97,        193,       383,       769,       1531,
    3067,    6143,    12281,    24571,    49157,    98299,     196613,    393209,    786433,    1572869,
    3145721, 6291449, 12582917, 25165813, 50331653, 100663291, 201326611, 402653189, 805306357, 1610612741};
static_assert(std::size(kHashTablePrimes) == 30);

inline constexpr int32_t kLastHashTablePrimeIndex = 29;

// The default load factor of the program's tables.
inline constexpr double kDefaultHashTableLoadFactor = 0.667;

namespace detail {

// Index of the first prime not below the wanted size n / f (n itself when f is not positive), the last
// index when none is.
inline int32_t HashTablePrimeIndex(int32_t sizeHint, double loadFactor) noexcept {
    double wanted = sizeHint;
    if (loadFactor > 0) {
        wanted = std::trunc(sizeHint / loadFactor);
    }
    for (int32_t i = 0; i <= kLastHashTablePrimeIndex; ++i) {
        if (static_cast<double>(kHashTablePrimes[i]) >= wanted) {
            return i;
        }
    }
    return kLastHashTablePrimeIndex;
}

// (int)(bucket count x load factor), truncated, kept within 0 .. INT32_MAX.
inline int32_t HashTableThreshold(int32_t bucketCount, double loadFactor) noexcept {
    const double product = std::trunc(bucketCount * loadFactor);
    if (!(product > 0)) {
        return 0;
    }
    if (product >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(product);
}

// The bucket array of a chained table whose nodes carry `Node* next` and `uint32_t bucket_key`. Every chain
// is sorted by ascending bucket key; the owner compares full keys inside a run of equal bucket keys. The
// table grows to the next prime when an insertion finds the count before it at the threshold. Nodes belong to
// the owner, which frees them before the bucket array goes.
template <typename Node>
class ChainedBuckets {
public:
    // Throws std::bad_alloc when the bucket array cannot be allocated.
    ChainedBuckets(int32_t sizeHint, double loadFactor) : load_factor_(loadFactor) {
        prime_index_ = HashTablePrimeIndex(sizeHint, loadFactor);
        bucket_count_ = kHashTablePrimes[prime_index_];
        threshold_ = HashTableThreshold(bucket_count_, load_factor_);
        buckets_ = allocate_buckets(bucket_count_);
        if (!buckets_) {
            throw std::bad_alloc();
        }
    }

    ~ChainedBuckets() { platform::mem::Free(buckets_); }

    ChainedBuckets(const ChainedBuckets&) = delete;
    ChainedBuckets& operator=(const ChainedBuckets&) = delete;

    uint32_t bucket_of(uint32_t bucketKey) const noexcept {
        return bucketKey % static_cast<uint32_t>(bucket_count_);
    }

    Node* head(uint32_t bucket) const noexcept { return buckets_[bucket]; }

    // The insertion point of a bucket key: predecessor is the last node whose bucket key is at most k (null
    // when there is none), successor the node after it. Nodes of the run of equal bucket keys are passed to
    // match in chain order; the first for which it returns true is returned (with its predecessor).
    template <typename Match>
    Node* walk(uint32_t bucket, uint32_t bucketKey, Match match, Node** predecessor, Node** successor) const {
        Node* previous = nullptr;
        Node* node = buckets_[bucket];
        while (node && node->bucket_key < bucketKey) {
            previous = node;
            node = node->next;
        }
        while (node && node->bucket_key == bucketKey) {
            if (match(node)) {
                *predecessor = previous;
                *successor = node->next;
                return node;
            }
            previous = node;
            node = node->next;
        }
        *predecessor = previous;
        *successor = node;
        return nullptr;
    }

    // Links a node between predecessor (null: at the head) and successor, runs the growth check with the
    // count before this insertion, and counts the node. When the larger bucket array cannot be allocated the
    // node is unlinked again, the table is exactly as before and the result is E_OUTOFMEMORY.
    HRESULT link(uint32_t bucket, Node* predecessor, Node* successor, Node* node) noexcept {
        node->next = successor;
        if (predecessor) {
            predecessor->next = node;
        } else {
            buckets_[bucket] = node;
        }
        if (grow_enabled_ && count_ >= threshold_ && prime_index_ < kLastHashTablePrimeIndex && !grow()) {
            if (predecessor) {
                predecessor->next = successor;
            } else {
                buckets_[bucket] = successor;
            }
            node->next = nullptr;
            return E_OUTOFMEMORY;
        }
        ++count_;
        return S_OK;
    }

    // Takes a node out of its chain; predecessor is null for the head. The owner frees it.
    void unlink(uint32_t bucket, Node* predecessor, Node* node) noexcept {
        if (predecessor) {
            predecessor->next = node->next;
        } else {
            buckets_[bucket] = node->next;
        }
        node->next = nullptr;
        --count_;
    }

    // Hands every node to freeNode, empties every bucket and sets the count to 0; the bucket array stays.
    template <typename FreeNode>
    void clear(FreeNode freeNode) noexcept {
        for (int32_t b = 0; b < bucket_count_; ++b) {
            Node* node = buckets_[b];
            while (node) {
                Node* next = node->next;
                freeNode(node);
                node = next;
            }
            buckets_[b] = nullptr;
        }
        count_ = 0;
    }

    // Iteration: buckets in ascending order, each chain from its head. The cursor is the last node returned.
    Node* first() noexcept {
        cursor_bucket_ = -1;
        cursor_ = nullptr;
        return next();
    }

    Node* next() noexcept {
        if (cursor_ && cursor_->next) {
            cursor_ = cursor_->next;
            return cursor_;
        }
        while (++cursor_bucket_ < bucket_count_) {
            if (buckets_[cursor_bucket_]) {
                cursor_ = buckets_[cursor_bucket_];
                return cursor_;
            }
        }
        cursor_bucket_ = bucket_count_;
        cursor_ = nullptr;
        return nullptr;
    }

    int32_t count() const noexcept { return count_; }

    int32_t bucket_count() const noexcept { return bucket_count_; }

    int32_t prime_index() const noexcept { return prime_index_; }

    int32_t threshold() const noexcept { return threshold_; }

    double load_factor() const noexcept { return load_factor_; }

private:
    static Node** allocate_buckets(int32_t count) noexcept {
        return static_cast<Node**>(platform::mem::AllocateZeroed(static_cast<size_t>(count) * sizeof(Node*)));
    }

    // Moves every node into a bucket array of the next prime. On failure the old array, bucket count and
    // threshold stay.
    bool grow() noexcept {
        const int32_t newIndex = prime_index_ + 1;
        const int32_t newCount = kHashTablePrimes[newIndex];
        Node** fresh = allocate_buckets(newCount);
        if (!fresh) {
            return false;
        }
        grow_enabled_ = false;
        for (int32_t b = 0; b < bucket_count_; ++b) {
            Node* node = buckets_[b];
            while (node) {
                Node* next = node->next;
                // Before the first node whose bucket key is not below this one's: a run of equal bucket keys
                // may come out reversed.
                Node** link = &fresh[node->bucket_key % static_cast<uint32_t>(newCount)];
                while (*link && (*link)->bucket_key < node->bucket_key) {
                    link = &(*link)->next;
                }
                node->next = *link;
                *link = node;
                node = next;
            }
        }
        platform::mem::Free(buckets_);
        buckets_ = fresh;
        prime_index_ = newIndex;
        bucket_count_ = newCount;
        threshold_ = HashTableThreshold(newCount, load_factor_);
        cursor_ = nullptr;
        cursor_bucket_ = newCount;
        grow_enabled_ = true;
        return true;
    }

    int32_t prime_index_ = 0;
    int32_t bucket_count_ = 0;
    int32_t count_ = 0;
    Node** buckets_ = nullptr;
    // Off while growth re-files the nodes.
    bool grow_enabled_ = true;
    int32_t threshold_ = 0;
    double load_factor_;
    int32_t cursor_bucket_ = 0;
    Node* cursor_ = nullptr;
};

}  // namespace detail

}  // namespace meridane
