/*
 * Pins down a variable-length integer coding that stores seven bits per byte, lowest bits first.
 * Compress returns the number of bytes written, and Expand returns the number consumed, or 0 when
 * it refuses the input. Fixed byte forms are checked in both directions, then come refusals,
 * padded forms and a long stream of values read back one after another.
 */
#include "platform/libs/tesselcore.h"

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Placed in the out value before a call, so a refusal that still writes its partial result is
// noticed.
constexpr uint64_t kUntouched = 0xDEADBEEFull;

TEST(VLUInt, WritesTheKnownByteForms) {
    struct Case {
        const char* name;
        uint64_t value;
        std::vector<uint8_t> bytes;
    };

    // 12857 is 100 * 128 + 57: the low part 57 with the high bit set gives 0xB9, and 100 follows
    // as 0x64. For the largest 64-bit value nine bytes carry 63 bits, which leaves a single bit
    // for the tenth.
    const Case cases[] = {
        // One byte below 128.
        {"zero", 0, {0x00}},
        {"one", 1, {0x01}},
        {"largest single byte", 127, {0x7F}},
        // Low seven bits first, high bit marking a continuation.
        {"smallest two bytes", 128, {0x80, 0x01}},
        {"two bytes", 12857, {0xB9, 0x64}},
        {"largest two bytes", 16383, {0xFF, 0x7F}},
        {"smallest three bytes", 16384, {0x80, 0x80, 0x01}},
        {"largest 32-bit value", 0xFFFFFFFFull, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"largest 64-bit value",
         std::numeric_limits<uint64_t>::max(),
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[VLUInt::kMaxBytes] = {};
        const size_t written = VLUInt::Compress(c.value, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + written), c.bytes);
        uint64_t back = kUntouched;
        EXPECT_EQ(VLUInt::Expand(c.bytes.data(), c.bytes.size(), &back), c.bytes.size());
        EXPECT_EQ(back, c.value);
    }
}

TEST(VLUInt, ExpandRefusesTruncatedAndOversizedInput) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };

    // The tenth byte starts at bit 63, so 0x01 is the largest value it may hold and 0x02 would be
    // bit 64. The eleven-byte row carries only zero bits and is refused for its length alone.
    const Case cases[] = {
        // The input ends inside a value.
        {"nothing available", {}},
        {"one continuation byte", {0x80}},
        {"two continuation bytes", {0xB9, 0xE4}},
        {"nine continuation bytes", std::vector<uint8_t>(9, 0xFF)},
        // The value does not fit in 64 bits.
        {"ten continuation bytes", std::vector<uint8_t>(10, 0xFF)},
        {"eleven bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
        {"bit 64 set in the tenth byte", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t value = kUntouched;
        EXPECT_EQ(VLUInt::Expand(c.bytes.data(), c.bytes.size(), &value), 0u);
        EXPECT_EQ(value, kUntouched);
    }
    // A whole value followed by bytes that are not available is still truncated.
    const uint8_t twoBytes[] = {0x80, 0x01};
    uint64_t value = kUntouched;
    // The array holds a complete value, but the stated length is 1, so Expand must go by the
    // length and not by the bytes behind it.
    EXPECT_EQ(VLUInt::Expand(twoBytes, 1, &value), 0u);
    EXPECT_EQ(VLUInt::Expand(nullptr, 4, &value), 0u);
    EXPECT_EQ(VLUInt::Expand(twoBytes, 2, nullptr), 0u);
    EXPECT_EQ(value, kUntouched);
}

TEST(VLUInt, ExpandStopsAtTheEndOfOneValueAndReadsPaddedForms) {
    const uint8_t stream[] = {0xB9, 0x64, 0xFF, 0xFF};
    uint64_t value = 0;
    EXPECT_EQ(VLUInt::Expand(stream, sizeof stream, &value), 2u);
    EXPECT_EQ(value, 12857u);

    // 0x85 gives 5, 0x80 adds seven zero bits, and 0x00 ends the value. Compress would write 5 as
    // one byte, so the reader accepts longer forms than the writer makes.
    const uint8_t padded[] = {0x85, 0x80, 0x00};
    EXPECT_EQ(VLUInt::Expand(padded, sizeof padded, &value), 3u);
    EXPECT_EQ(value, 5u);
}

TEST(VLUInt, RandomValuesRoundTripInSequence) {
    std::mt19937_64 random(20240611);
    std::vector<uint64_t> values;
    std::vector<uint8_t> stream;
    for (int i = 0; i < 5000; ++i) {
        // Spread the values over every bit length, not just the large ones a uniform draw gives.
        const uint64_t value = random() >> (random() % 64);
        values.push_back(value);
        uint8_t out[VLUInt::kMaxBytes];
        const size_t written = VLUInt::Compress(value, out);
        int bits = 0;
        for (uint64_t rest = value; rest != 0; rest >>= 1) {
            ++bits;
        }
        // Seven bits fit in a byte, rounded up: 12857 has 14 bits and (14 + 6) / 7 = 2 bytes. Zero
        // has no bits set but still takes one byte.
        ASSERT_EQ(written, bits == 0 ? 1u : static_cast<size_t>((bits + 6) / 7)) << value;
        stream.insert(stream.end(), out, out + written);
    }
    size_t position = 0;
    for (const uint64_t expected : values) {
        uint64_t value = 0;
        // The length passed is the whole rest of the stream, so Expand has to find the end of each
        // value itself. One wrong count would shift every later read.
        const size_t read = VLUInt::Expand(stream.data() + position, stream.size() - position, &value);
        ASSERT_GT(read, 0u);
        ASSERT_EQ(value, expected);
        position += read;
    }
    EXPECT_EQ(position, stream.size());
}

}  // namespace
