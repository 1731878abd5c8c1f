/*
 * Checks a chained hash table from UTF-16 text to 32-bit values. Each key is hashed over its
 * units, the hash modulo the bucket count picks a chain, and chains stay ordered by hash while the
 * bucket array grows. The tests fix the hash values, key ownership, chain order and growth, then
 * refuse each allocation of a growing insertion in turn. A random run against a std::map covers
 * mixed set, remove and find calls.
 */
#include "containers/StringKeyHashTable.h"

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace meridane {
namespace {

using Table = StringKeyHashTable<>;

TEST(StringKeyHashTable, HashMultipliesBy37AndWrapsIn32Bits) {
    struct Case {
        const char16_t* key;
        // Each step multiplies the hash so far by 37 and adds the next unit, so "abc" follows from
        // "ab" as 3687 x 37 + 99 = 136518.
        uint32_t hash;
    };

    // clang-format off
    const Case cases[] = {
        {u"", 0},
        {u"ab", 3687},                       // 97 x 37 + 98
        {u"abc", 136518},
        {u"RouteName", 3881558112u},         // wraps
        {u"Hello, World!", 4052569},
        {u"\u00e9t\u00e9", 323502},
        {u"\U0001F600", 2105041},            // both surrogate units count
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hash));
        EXPECT_EQ(Table::hash(c.key), c.hash);
    }
    EXPECT_EQ(Table::hash(nullptr), 0u);
}

TEST(StringKeyHashTable, KeysAreCopiedAndComparedCaseSensitively) {
    Table table;
    char16_t key[] = u"Name";
    EXPECT_EQ(table.set(key, 1), 0);
    EXPECT_EQ(table.set(u"name", 2), 0);
    EXPECT_EQ(table.set(u"NAME", 3), 0);
    // Changes the caller's buffer after the insertion. A table that kept the pointer would now
    // lose "Name" and find "Xame".
    key[0] = u'X';
    uint32_t value = 0;
    EXPECT_TRUE(table.find(u"Name", &value));
    EXPECT_EQ(value, 1u);
    EXPECT_TRUE(table.find(u"name", &value));
    EXPECT_EQ(value, 2u);
    EXPECT_FALSE(table.find(u"Xame", &value));
    EXPECT_FALSE(table.find(u"Nam", &value));
    EXPECT_FALSE(table.find(u"Names", &value));
    // A failed find leaves the output alone, so the 2 from the last successful lookup is still
    // there.
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(table.count(), 3);

    // Starts as a failure so that S_OK can only have come from set, whose return value 1 means an
    // existing key was overwritten.
    HRESULT hr = E_FAIL;
    EXPECT_EQ(table.set(u"name", 20, &hr), 1);
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(table.find(u"name", &value));
    EXPECT_EQ(value, 20u);
    EXPECT_EQ(table.count(), 3);

    EXPECT_TRUE(table.remove(u"NAME"));
    EXPECT_FALSE(table.remove(u"NAME"));
    EXPECT_EQ(table.count(), 2);

    // A null key is the empty text.
    EXPECT_EQ(table.set(nullptr, 9), 0);
    EXPECT_TRUE(table.find(u"", &value));
    EXPECT_EQ(value, 9u);
    EXPECT_TRUE(table.remove(nullptr));

    table.clear();
    EXPECT_EQ(table.count(), 0);
    // The value pointer may be null when only the key's presence matters.
    EXPECT_FALSE(table.find(u"Name", nullptr));
}

TEST(StringKeyHashTable, ChainsAreSortedByHashAndGrowLikeTheIdTable) {
    Table table;
    ASSERT_EQ(table.bucket_count(), 3);
    ASSERT_EQ(table.set(u"ab", 1), 0);
    ASSERT_EQ(table.set(u"abc", 2), 0);
    EXPECT_EQ(table.bucket_count(), 3);
    // The third key takes the table from 3 buckets to 7, so the nodes already present must be
    // placed anew. "ab" (3687) and "RouteName" (3881558112) both leave 5 modulo 7 and share a
    // chain, with "ab" first.
    ASSERT_EQ(table.set(u"RouteName", 3), 0);
    EXPECT_EQ(table.bucket_count(), 7);
    EXPECT_EQ(table.threshold(), 4);
    for (int32_t b = 0; b < table.bucket_count(); ++b) {
        uint32_t previous = 0;
        for (const Table::Node* node = table.bucket_head(static_cast<uint32_t>(b)); node; node = node->next) {
            EXPECT_EQ(node->bucket_key, Table::hash(node->key));
            EXPECT_EQ(node->bucket_key % 7, static_cast<uint32_t>(b));
            // Equal neighbours are allowed, since different keys can have the same hash.
            EXPECT_GE(node->bucket_key, previous);
            previous = node->bucket_key;
        }
    }
}

// The insertion that grows the table makes the key copy, the node and the bucket array; each refused in turn
// leaves the table as it was, with E_OUTOFMEMORY.
TEST(StringKeyHashTable, FailedInsertionLeavesTheTableAsItWas) {
    // Two keys in 3 buckets is the state just before growth. Each round needs a new table because
    // the retry at its end completes the insertion.
    const auto prepared = [] {
        auto table = std::make_unique<Table>();
        EXPECT_EQ(table->set(u"ab", 1), 0);
        EXPECT_EQ(table->set(u"abc", 2), 0);
        return table;
    };
    // Counted on an undisturbed insertion, then used as the number of allocations to refuse one by
    // one.
    uint64_t allocations = 0;
    {
        auto table = prepared();
        const uint64_t before = platform::mem::AllocationCount();
        ASSERT_EQ(table->set(u"RouteName", 3), 0);
        allocations = platform::mem::AllocationCount() - before;
    }
    ASSERT_EQ(allocations, 3u);
    for (uint64_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        auto table = prepared();
        HRESULT hr = S_OK;
        {
            platform::mem::ScopedAllocationFailure fail({.failAt = k});
            // set returns 0 for a new key and for a refused one alike, so only the HRESULT tells
            // them apart.
            EXPECT_EQ(table->set(u"RouteName", 3, &hr), 0);
            EXPECT_TRUE(fail.Triggered());
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        EXPECT_EQ(table->count(), 2);
        EXPECT_EQ(table->bucket_count(), 3);
        EXPECT_FALSE(table->find(u"RouteName", nullptr));
        EXPECT_TRUE(table->find(u"abc", nullptr));
        EXPECT_EQ(table->set(u"RouteName", 3, &hr), 0);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(table->count(), 3);
    }
}

TEST(StringKeyHashTable, AgreesWithMapOverRandomOperations) {
    std::mt19937 random(99);
    Table table(16);
    std::map<std::u16string, uint32_t> model;
    const char16_t alphabet[] = u"aAbB\u00e9z";
    for (int step = 0; step < 30000; ++step) {
        // Lengths 0 to 4 over six letters give 1555 possible keys, few enough for 30000 steps to
        // hit the same keys repeatedly.
        std::u16string key(random() % 5, u'a');
        for (char16_t& unit : key) {
            // The modulus leaves out the array's terminating NUL, which would cut the key short at
            // c_str() while the model kept its full length.
            unit = alphabet[random() % 6];
        }
        const uint32_t op = random() % 10;
        if (op < 5) {
            const uint32_t value = random();
            // The model is asked before it is updated below; afterwards it would report each key
            // as present.
            ASSERT_EQ(table.set(key.c_str(), value), model.count(key) > 0 ? 1 : 0);
            model[key] = value;
        } else if (op < 7) {
            ASSERT_EQ(table.remove(key.c_str()), model.erase(key) > 0);
        } else {
            uint32_t value = 0;
            const auto it = model.find(key);
            ASSERT_EQ(table.find(key.c_str(), &value), it != model.end());
            if (it != model.end()) {
                ASSERT_EQ(value, it->second);
            }
        }
        ASSERT_EQ(table.count(), static_cast<int32_t>(model.size()));
    }
}

}  // namespace
}  // namespace meridane
