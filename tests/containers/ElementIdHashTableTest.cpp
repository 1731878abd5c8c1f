/*
 * Checks a chained hash table keyed by 32-bit ids, whose bucket number is the id shifted right by
 * four, modulo a prime bucket count. Lookups, insertions and removals are checked by their results
 * and by walking the chains, which are kept sorted by the shifted id. An insertion finds its place
 * with locate, allocates a node and links it, and growth moves to the next prime once the count
 * has reached the threshold. Refused allocations are injected to show that a failed insertion
 * changes nothing. A long random run against std::map ties these rules together.
 */
#include "containers/ElementIdHashTable.h"

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace meridane {
namespace {

using Table = ElementIdHashTable<uint32_t>;

// Collects the keys of one bucket from head to tail. Tests compare the result as an ordered list,
// because the order within a chain is part of what they check.
std::vector<uint32_t> ChainKeys(const Table& table, uint32_t bucket) {
    std::vector<uint32_t> keys;
    for (const Table::Node* node = table.bucket_head(bucket); node; node = node->next) {
        keys.push_back(node->key);
    }
    return keys;
}

bool IsPrime(int32_t n) {
    if (n < 2) {
        return false;
    }
    // The divisor is 64-bit because d * d can pass INT32_MAX when n is close to it: 46341 * 46341
    // is 2147488281.
    for (int64_t d = 2; d * d <= n; ++d) {
        if (n % d == 0) {
            return false;
        }
    }
    return true;
}

TEST(ElementIdHashTable, PrimeTableIsAscendingPrimes) {
    for (size_t i = 0; i < std::size(kHashTablePrimes); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(IsPrime(kHashTablePrimes[i]));
        if (i > 0) {
            // The choice of a size takes the first prime that is large enough, which gives the
            // smallest one only if the table ascends.
            EXPECT_GT(kHashTablePrimes[i], kHashTablePrimes[i - 1]);
        }
    }
}

TEST(ElementIdHashTable, ConstructionTakesTheFirstPrimeNotBelowHintOverLoadFactor) {
    struct Case {
        const char* name;
        int32_t hint;
        double loadFactor;
        int32_t buckets;
        int32_t threshold;
    };

    // The wanted size is hint / loadFactor cut to an integer, and the threshold is buckets *
    // loadFactor cut the same way. For hint 256, 256 / 0.667 = 383.8 wants 383, which is itself in
    // the table, and 383 * 0.667 = 255.5 gives threshold 255. For load factor 10, 100 / 10 wants
    // 10, so 11 buckets are taken with threshold 110.
    const Case cases[] = {
        {"empty", 0, 0.667, 3, 2},
        {"2048 wants 3070", 2048, 0.667, 6143, 4097},
        {"256 wants 383", 256, 0.667, 383, 255},
        {"wanted size equal to a prime", 2, 0.667, 3, 2},
        {"load factor 10", 100, 10.0, 11, 110},
        {"load factor 0 wants the hint", 50, 0.0, 97, 0},
        {"negative hint", -7, 0.667, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Table table(c.hint, c.loadFactor);
        EXPECT_EQ(table.bucket_count(), c.buckets);
        EXPECT_EQ(table.threshold(), c.threshold);
        EXPECT_EQ(table.count(), 0);
    }
    // Beyond the largest prime the last one is used (checked without allocating its 12 GB array).
    EXPECT_EQ(detail::HashTablePrimeIndex(2147483647, 0.667), 29);
    EXPECT_EQ(detail::HashTablePrimeIndex(1610612741, 1.0), 29);
    // One more than the largest prime still yields the last index, so the index stays inside the
    // table.
    EXPECT_EQ(detail::HashTablePrimeIndex(1610612742, 1.0), 29);
    // The product is about 16 billion and does not fit in 32 bits, so the threshold is held at
    // INT32_MAX.
    EXPECT_EQ(detail::HashTableThreshold(1610612741, 10.0), INT32_MAX);
}

TEST(ElementIdHashTable, GrowsWhenTheCountBeforeAnInsertionReachesTheThreshold) {
    // Insertion number at which the table grows, and the bucket count and threshold it grows to.
    struct Step {
        int32_t insertion;
        int32_t buckets;
        int32_t threshold;
    };

    // The default table has 3 buckets and threshold 2, so the third insertion finds a count of 2
    // and grows it to 7. Its threshold is then 7 * 0.667 = 4.67, cut to 4, and the fifth insertion
    // grows it again. The last threshold, 128, is not reached within 100 insertions.
    const Step steps[] = {{3, 7, 4}, {5, 11, 7}, {8, 23, 15}, {16, 47, 31}, {32, 97, 64}, {65, 193, 128}};
    Table table;
    int32_t buckets = table.bucket_count();
    size_t next = 0;
    for (int32_t insertion = 1; insertion <= 100; ++insertion) {
        SCOPED_TRACE(insertion);
        EXPECT_EQ(table.set(static_cast<uint32_t>(insertion * 1000), 1), 0);
        EXPECT_EQ(table.count(), insertion);
        // Outside the listed insertions the bucket count must stay put, so a growth that comes
        // early or late fails the test.
        if (next < std::size(steps) && steps[next].insertion == insertion) {
            EXPECT_EQ(table.bucket_count(), steps[next].buckets);
            EXPECT_EQ(table.threshold(), steps[next].threshold);
            buckets = table.bucket_count();
            ++next;
        } else {
            EXPECT_EQ(table.bucket_count(), buckets);
        }
    }
    // Without this check, a table that stopped growing before the last step would pass only by
    // matching fewer steps.
    EXPECT_EQ(next, std::size(steps));
}

TEST(ElementIdHashTable, SixteenNeighbouringIdsShareABucketInOneSortedRun) {
    Table table(100);
    ASSERT_EQ(table.bucket_count(), 193);
    // Bucket key 195 lands in bucket 2 as well, after the run of bucket key 2.
    for (const uint32_t key : {195u << 4, 33u, 32u, 47u, 1u}) {
        // Ids 32 to 47 all shift to 2, and 195 % 193 is 2 as well. The key with 195 goes in first
        // yet ends up last, since chains are ordered by shifted id, while equal shifted ids keep
        // their insertion order.
        ASSERT_EQ(table.set(key, key + 1), 0);
    }
    EXPECT_EQ(ChainKeys(table, 2), (std::vector<uint32_t>{33, 32, 47, 195u << 4}));
    EXPECT_EQ(ChainKeys(table, 0), (std::vector<uint32_t>{1}));
    uint32_t value = 77;
    // Id 40 belongs to the same run but was not stored, so the search must compare full keys and
    // not stop at an equal shifted id. A miss leaves the output value untouched.
    EXPECT_FALSE(table.find(40, &value));
    EXPECT_EQ(value, 77u);
    EXPECT_TRUE(table.find(47, &value));
    EXPECT_EQ(value, 48u);
}

TEST(ElementIdHashTable, GrowthRefilesARunInReverse) {
    Table table;
    ASSERT_EQ(table.set(33, 0), 0);
    ASSERT_EQ(table.set(32, 0), 0);
    ASSERT_EQ(ChainKeys(table, 2), (std::vector<uint32_t>{33, 32}));
    // The third insertion links 47 at the end of the run, then grows to 7 buckets.
    ASSERT_EQ(table.set(47, 0), 0);
    ASSERT_EQ(table.bucket_count(), 7);
    // The run was 33, 32, 47 before growth. Refilling puts each node in front of the equal ones
    // already moved, which turns the order round, so callers can't rely on insertion order within
    // a run.
    EXPECT_EQ(ChainKeys(table, 2), (std::vector<uint32_t>{47, 32, 33}));
}

TEST(ElementIdHashTable, SetOverwritesFindCopiesAndRemoveUnlinks) {
    Table table;
    EXPECT_EQ(table.set(5, 50), 0);
    EXPECT_EQ(table.set(6, 60), 0);
    EXPECT_EQ(table.set(7, 70), 0);
    HRESULT hr = E_FAIL;
    // The result is 1 when an existing key is overwritten and 0 when it was absent. Overwriting
    // adds no node, so the count stays at 3.
    EXPECT_EQ(table.set(6, 61, &hr), 1);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(table.count(), 3);
    uint32_t value = 0;
    EXPECT_TRUE(table.find(6, &value));
    EXPECT_EQ(value, 61u);
    // A null output pointer turns find into a plain presence test.
    EXPECT_TRUE(table.find(6, nullptr));

    // Middle, head and tail of one run.
    EXPECT_TRUE(table.remove(6));
    EXPECT_FALSE(table.remove(6));
    EXPECT_TRUE(table.remove(5));
    EXPECT_TRUE(table.remove(7));
    EXPECT_EQ(table.count(), 0);
    EXPECT_FALSE(table.find(5, &value));

    ASSERT_EQ(table.set(9, 90), 0);
    const int32_t buckets = table.bucket_count();
    // Clearing drops the entries but keeps the grown bucket array, so refilling to the same size
    // needs no new growth.
    table.clear();
    EXPECT_EQ(table.count(), 0);
    EXPECT_EQ(table.bucket_count(), buckets);
    EXPECT_FALSE(table.find(9, &value));
    EXPECT_EQ(table.set(9, 91), 0);
}

TEST(ElementIdHashTable, IterationVisitsBucketsInOrderAndEachChainFromItsHead) {
    Table table;
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
        // Random keys may repeat, and a repeat only overwrites. The final check therefore compares
        // with count() and not with 300.
        table.set(random() % 5000, static_cast<uint32_t>(i));
    }
    std::vector<uint32_t> expected;
    for (int32_t b = 0; b < table.bucket_count(); ++b) {
        for (const uint32_t key : ChainKeys(table, static_cast<uint32_t>(b))) {
            expected.push_back(key);
        }
    }
    std::vector<uint32_t> visited;
    uint32_t key = 0;
    uint32_t value = 0;
    for (bool more = table.first(&key, &value); more; more = table.next(&key, &value)) {
        uint32_t stored = 0;
        // Calling find between first and next must not disturb the iteration.
        ASSERT_TRUE(table.find(key, &stored));
        EXPECT_EQ(stored, value);
        visited.push_back(key);
    }
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(static_cast<int32_t>(visited.size()), table.count());
    EXPECT_FALSE(table.next(&key, &value));

    Table empty;
    EXPECT_FALSE(empty.first(&key, &value));
}

TEST(ElementIdHashTable, LinkNodeLinksAPreparedNodeAndCountsIt) {
    Table table;
    for (const uint32_t key : {32u, 47u}) {
        uint32_t bucket;
        Table::Node* predecessor;
        Table::Node* successor;
        // A null result means the key is absent, and the three outputs then describe where it
        // belongs. They hold only while the table is unchanged, so LinkNode follows before any
        // other insertion or removal.
        ASSERT_EQ(table.locate(key, &bucket, &predecessor, &successor), nullptr);
        Table::Node* node = Table::allocate_node(key, key * 2);
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(table.LinkNode(bucket, predecessor, successor, node), S_OK);
    }
    EXPECT_EQ(table.count(), 2);
    EXPECT_EQ(ChainKeys(table, 2), (std::vector<uint32_t>{32, 47}));

    // The next link must grow the table; when it cannot, the node is handed back unlinked.
    uint32_t bucket;
    Table::Node* predecessor;
    Table::Node* successor;
    ASSERT_EQ(table.locate(33, &bucket, &predecessor, &successor), nullptr);
    Table::Node* node = Table::allocate_node(33, 66);
    {
        // The node was allocated before this scope, so the first allocation inside it is the
        // larger bucket array.
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        EXPECT_EQ(table.LinkNode(bucket, predecessor, successor, node), E_OUTOFMEMORY);
    }
    EXPECT_EQ(table.count(), 2);
    EXPECT_EQ(ChainKeys(table, 2), (std::vector<uint32_t>{32, 47}));
    EXPECT_EQ(node->next, nullptr);
    // The failed call changed nothing, so the same bucket, predecessor and successor can be used
    // again with the same node, which the caller still holds.
    EXPECT_EQ(table.LinkNode(bucket, predecessor, successor, node), S_OK);
    EXPECT_EQ(table.bucket_count(), 7);
    uint32_t value = 0;
    EXPECT_TRUE(table.find(33, &value));
    EXPECT_EQ(value, 66u);
}

// Every allocation of an insertion that grows the table (the node, then the larger bucket array) is refused
// in turn: set reports E_OUTOFMEMORY and leaves the table exactly as it was, and a later set succeeds.
TEST(ElementIdHashTable, FailedInsertionLeavesTheTableAsItWas) {
    // Builds a table whose count equals its threshold of 2, so that the next new key has to grow
    // it. Each round gets a fresh one, because a successful retry changes it.
    const auto prepared = [] {
        auto table = std::make_unique<Table>();
        EXPECT_EQ(table->set(32, 1), 0);
        EXPECT_EQ(table->set(47, 2), 0);
        return table;
    };
    uint64_t allocations = 0;
    {
        auto table = prepared();
        // Read after the setup, so that only the allocations of this one insertion are counted.
        const uint64_t before = platform::mem::AllocationCount();
        ASSERT_EQ(table->set(33, 3), 0);
        allocations = platform::mem::AllocationCount() - before;
        ASSERT_EQ(table->bucket_count(), 7);
    }
    ASSERT_EQ(allocations, 2u);
    for (uint64_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        auto table = prepared();
        HRESULT hr = S_OK;
        {
            platform::mem::ScopedAllocationFailure fail({.failAt = k});
            // A refused insertion also returns 0, the same as a new key, so only the HRESULT tells
            // them apart.
            EXPECT_EQ(table->set(33, 3, &hr), 0);
            EXPECT_TRUE(fail.Triggered());
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        EXPECT_EQ(table->count(), 2);
        EXPECT_EQ(table->bucket_count(), 3);
        EXPECT_EQ(ChainKeys(*table, 2), (std::vector<uint32_t>{32, 47}));
        EXPECT_FALSE(table->find(33, nullptr));
        EXPECT_EQ(table->set(33, 3, &hr), 0);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(table->bucket_count(), 7);
        EXPECT_EQ(table->count(), 3);
    }
    {
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        // A constructor has no result to report failure with, so a refused bucket array comes out
        // as an exception.
        EXPECT_THROW(Table(10), std::bad_alloc);
    }
}

TEST(ElementIdHashTable, HeapAllocatedTableIsDeletedWithItsNodes) {
    Table* table = platform::mem::NewOrThrow<Table>(0, 0.667);
    // A hundred keys also force several growths, so deletion has to deal with nodes that were
    // moved between bucket arrays.
    for (uint32_t key = 0; key < 100; ++key) {
        ASSERT_EQ(table->set(key, key), 0);
    }
    Table::Delete(table);
    Table::Delete(nullptr);
}

// Random sets, removals and finds over a narrow key range (so runs of equal bucket keys are long) applied to
// the table and to a std::map; every answer agrees, and every chain stays sorted by bucket key in its bucket.
TEST(ElementIdHashTable, AgreesWithMapOverRandomOperations) {
    std::mt19937 random(424242);
    Table table;
    std::map<uint32_t, uint32_t> model;
    for (int step = 0; step < 60000; ++step) {
        // Each range of 4096 keys covers 256 shifted ids of 16 keys each. The upper range ends at
        // 0x7FFFFFFF, so large ids are exercised too.
        const uint32_t key = random() % 4096 + (random() % 4 == 0 ? 0x7FFFF000u : 0u);
        const uint32_t op = random() % 10;
        if (op < 5) {
            const uint32_t value = random();
            const bool present = model.count(key) > 0;
            ASSERT_EQ(table.set(key, value), present ? 1 : 0);
            model[key] = value;
        } else if (op < 8) {
            ASSERT_EQ(table.remove(key), model.erase(key) > 0);
        } else {
            uint32_t value = 0;
            const auto it = model.find(key);
            ASSERT_EQ(table.find(key, &value), it != model.end());
            if (it != model.end()) {
                ASSERT_EQ(value, it->second);
            }
        }
        ASSERT_EQ(table.count(), static_cast<int32_t>(model.size()));
    }
    std::map<uint32_t, uint32_t> iterated;
    uint32_t key = 0;
    uint32_t value = 0;
    for (bool more = table.first(&key, &value); more; more = table.next(&key, &value)) {
        // Emplacing fails on a key seen before, so an iteration that visits a node twice is caught
        // here.
        EXPECT_TRUE(iterated.emplace(key, value).second);
    }
    EXPECT_EQ(iterated, model);
    for (int32_t b = 0; b < table.bucket_count(); ++b) {
        // Shifted ids are unsigned, so starting from 0 accepts any first node, including one whose
        // shifted id is 0.
        uint32_t previous = 0;
        for (const Table::Node* node = table.bucket_head(static_cast<uint32_t>(b)); node; node = node->next) {
            ASSERT_EQ(node->bucket_key, node->key >> 4);
            ASSERT_EQ(node->bucket_key % static_cast<uint32_t>(table.bucket_count()),
                      static_cast<uint32_t>(b));
            ASSERT_GE(node->bucket_key, previous);
            previous = node->bucket_key;
        }
    }
}

}  // namespace
}  // namespace meridane
