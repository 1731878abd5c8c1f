/*
 * Checks RandomGenerator for engine kinds 0, 1 and 2, which stand for minstd_rand, mt19937 and
 * mt19937_64. The exact tests compare its draws with the standard check values or with a second
 * copy of the rejection mapping kept here. The others need no known sequence and look at bounds,
 * coverage, repeatability and how RandomIndex follows Uniform. Wherever two sequences are
 * compared, both sides must use up engine outputs in step, since one extra draw shifts the values
 * after it.
 */
#include "platform/hxcore/random.h"

#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

using HxCore::RandomGenerator;

// The standard's check values: the 10000th output of each default-seeded engine.
TEST(RandomGenerator, EnginesGiveTheStandardCheckValues) {
    std::mt19937 reference;
    reference.discard(9999);
    EXPECT_EQ(reference(), 4123659995u);

    // mt19937 over its whole range: no rejection, the draw is the output itself.
    RandomGenerator twister(5489, 1);
    int64_t last = 0;
    for (int i = 0; i < 10000; ++i) {
        last = twister.Integer64(0, 4294967295);
    }
    EXPECT_EQ(last, 4123659995);

    // minstd_rand starts its outputs at 1, so the draw is the output minus one.
    RandomGenerator minstd(1, 0);
    for (int i = 0; i < 10000; ++i) {
        last = minstd.Integer64(0, 2147483645);
    }
    EXPECT_EQ(last, 399268537 - 1);

    // mt19937_64 over the full 64-bit range: lo + x wraps into int64.
    RandomGenerator twister64(5489, 2);
    for (int i = 0; i < 10000; ++i) {
        last = twister64.Integer64(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    }
    // The result is x - 2^63 modulo 2^64, which flips just the top bit of x, so flipping it again
    // gives back the raw output. Here x is above 2^63, so last itself is the positive
    // 758173695419013234.
    EXPECT_EQ(static_cast<uint64_t>(last) ^ (uint64_t{1} << 63), 9981545732273789042u);
}

// Integer follows the rejection mapping: x = output - min, limit = R - R mod n, redraw while x >= limit.
template <typename Engine>
std::vector<int32_t> ReferenceIntegers(uint32_t seed, int32_t lo, int32_t hi, int count) {
    // The interval must hold at least one value and no more than the engine has outputs. With n
    // above R, R mod n is R, the limit becomes 0 and the loop below would not end.
    Engine engine(seed);
    // The sum is done in 64 bits because mt19937 has 2^32 outputs, a count that would wrap to 0 in
    // 32 bits.
    const uint64_t range = static_cast<uint64_t>(Engine::max() - Engine::min()) + 1;
    // The bounds are widened before subtracting: from -(1 << 30) to 1 << 30 the count is
    // 2147483649, too large for int32_t.
    const uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo + 1);
    // For mt19937 and 0 to 9, R mod n is 6 and the limit 4294967290, so the six highest outputs
    // are redrawn and each digit keeps an equal share.
    const uint64_t limit = range - range % n;
    std::vector<int32_t> out;
    while (static_cast<int>(out.size()) < count) {
        const uint64_t x = engine() - Engine::min();
        if (x < limit) {
            out.push_back(static_cast<int32_t>(lo + static_cast<int64_t>(x % n)));
        }
    }
    return out;
}

TEST(RandomGenerator, IntegerMatchesTheRejectionMapping) {
    struct Case {
        const char* name;
        int32_t kind;
        uint32_t seed;
        int32_t lo;
        int32_t hi;
    };

    // clang-format off
    const Case cases[] = {
        {"minstd small range", 0, 7, -3, 3},
        // n just above half the engine range rejects almost half of the draws
        {"minstd half rejected", 0, 11, 0, 1 << 30},
        {"mt19937 small range", 1, 1, 0, 9},
        {"mt19937 half rejected", 1, 42, -(1 << 30), 1 << 30},
        {"unknown kind is mt19937", 9, 1, 5, 17},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int32_t> expected =
            c.kind == 0 ? ReferenceIntegers<std::minstd_rand>(c.seed, c.lo, c.hi, 200)
                        : ReferenceIntegers<std::mt19937>(c.seed, c.lo, c.hi, 200);
        RandomGenerator random(c.seed, c.kind);
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(random.Integer(c.lo, c.hi), expected[i]) << "draw " << i;
        }
    }
}

TEST(RandomGenerator, RepeatsPerSeedAndKind) {
    for (int32_t kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        RandomGenerator a(123, kind);
        RandomGenerator b(123, kind);
        RandomGenerator other(124, kind);
        std::vector<int32_t> first;
        // Single draws of two seeds may agree by chance, so one difference in 100 draws is enough.
        bool differs = false;
        for (int i = 0; i < 100; ++i) {
            const int32_t x = a.Integer(0, 1000000);
            first.push_back(x);
            EXPECT_EQ(b.Integer(0, 1000000), x);
            differs = differs || other.Integer(0, 1000000) != x;
        }
        EXPECT_TRUE(differs);

        a.Reseed(123);
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(a.Integer(0, 1000000), first[i]);
        }
    }
}

TEST(RandomGenerator, IntegerCoversItsInclusiveRange) {
    for (int32_t kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        RandomGenerator random(1, kind);
        std::set<int32_t> seen;
        for (int i = 0; i < 2000; ++i) {
            const int32_t x = random.Integer(-3, 4);
            ASSERT_GE(x, -3);
            ASSERT_LE(x, 4);
            seen.insert(x);
        }
        EXPECT_EQ(seen.size(), 8u);
        EXPECT_EQ(random.Integer(5, 5), 5);
        // Reversed bounds give the lower argument back instead of failing.
        EXPECT_EQ(random.Integer(5, 2), 5);
    }
}

TEST(RandomGenerator, IntervalsWiderThanTheEngineTerminateAndStayInRange) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    for (int32_t kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        RandomGenerator random(3, kind);
        bool negative = false;
        bool positive = false;
        for (int i = 0; i < 200; ++i) {
            // This interval has 2^32 values, more than the 2147483646 outputs of minstd_rand, so a
            // single output cannot cover it. The 64-bit interval below has 2^63 + 5 values and
            // exceeds kinds 0 and 1.
            const int32_t x = random.Integer(kMin, kMax);
            negative = negative || x < 0;
            positive = positive || x > 0;
            const int64_t y = random.Integer64(-5, std::numeric_limits<int64_t>::max());
            ASSERT_GE(y, -5);
        }
        EXPECT_TRUE(negative);
        EXPECT_TRUE(positive);
    }
}

TEST(RandomGenerator, UniformStaysBelowOne) {
    for (int32_t kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        RandomGenerator random(9, kind);
        double low = 1.0;
        double high = 0.0;
        for (int i = 0; i < 5000; ++i) {
            const double u = random.Uniform();
            ASSERT_GE(u, 0.0);
            ASSERT_LT(u, 1.0);
            low = std::min(low, u);
            high = std::max(high, u);
        }
        EXPECT_LT(low, 0.01);
        EXPECT_GT(high, 0.99);
    }
}

TEST(RandomGenerator, RandomIndexBracketsTheUniformDraw) {
    // The repeated 0.4 makes index 2 unreachable: a draw below 0.4 stops at index 1 or earlier,
    // and one of exactly 0.4 goes on to 0.9.
    const std::array<double, 4> table = {0.1, 0.4, 0.4, 0.9};
    for (int32_t kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        RandomGenerator random(17, kind);
        // With the same seed and kind, oracle foretells the draw inside RandomIndex, as long as
        // each call takes exactly one Uniform.
        RandomGenerator oracle(17, kind);
        std::set<int32_t> seen;
        for (int i = 0; i < 1000; ++i) {
            const double u = oracle.Uniform();
            // The first entry above u; u >= 0.9 falls past the table and gives the last index.
            const int32_t expected = u < 0.1 ? 0 : u < 0.4 ? 1 : 3;
            const int32_t index = random.RandomIndex(table);
            ASSERT_EQ(index, expected);
            seen.insert(index);
        }
        EXPECT_EQ(seen, (std::set<int32_t>{0, 1, 3}));
    }

    RandomGenerator random;
    const std::array<double, 2> zeros = {0.0, 0.0};
    // No draw lies below 0.0, so the last index comes back whatever the seed.
    EXPECT_EQ(random.RandomIndex(zeros), 1);
    EXPECT_EQ(random.RandomIndex({}), -1);
}

}  // namespace
