#pragma once

// Variable-length unsigned integers: unsigned LEB128, seven bits per byte with the lowest group first and the
// high bit set on every byte but the last. Values below 128 take one byte; a 64-bit value takes at most ten.

#include <cstddef>
#include <cstdint>

namespace VLUInt {

inline constexpr size_t kMaxBytes = 10;

// Writes the value to out, which must have room for kMaxBytes; returns the byte count (1 to kMaxBytes).
inline size_t Compress(uint64_t value, uint8_t* out) noexcept {
    size_t count = 0;
    while (value >= 0x80) {
        out[count++] = static_cast<uint8_t>(value | 0x80);
        value >>= 7;
    }
    out[count++] = static_cast<uint8_t>(value);
    return count;
}

// Reads one value from the available bytes; returns the bytes read, or 0 (value untouched) when the input
// ends inside a value or the value does not fit in 64 bits (more than ten bytes, or bits beyond the 64th in
// the tenth byte). Padded forms such as 80 00 are read as their value.
inline size_t Expand(const uint8_t* bytes, size_t available, uint64_t* value) noexcept {
    if (!bytes || !value) {
        return 0;
    }
    uint64_t result = 0;
    for (size_t i = 0; i < available && i < kMaxBytes; ++i) {
        const uint64_t group = bytes[i] & 0x7Fu;
        if (i == kMaxBytes - 1 && group > 1) {
            return 0;
        }
        result |= group << (7 * i);
        if ((bytes[i] & 0x80u) == 0) {
            *value = result;
            return i + 1;
        }
    }
    return 0;
}

}  // namespace VLUInt
