#pragma once

// Byte counts of the OD cost matrix result's stream, computed in 64 bits with overflow detection: the
// counts come from the matrix or from the stream, and their 32-bit products wrap long before a matrix is
// too large to hold.

#include <cstdint>

namespace meridane {

// Bytes of one location record: SourceID, SourceOID, PosAlong, curb approach, key, and SideOfEdge from
// version 1.
constexpr uint64_t LocationRecordBytes(int16_t version) noexcept {
    return version >= 1 ? 28 : 24;
}

// Bytes of row records: 8 per row (origin key and entry count) and, per entry, the destination key and one
// double per attribute. False when the count does not fit in 64 bits.
inline bool RowRecordBytes(uint64_t rows, uint64_t entries, uint64_t attributes, uint64_t* bytes) noexcept {
    uint64_t perEntry = 0;
    uint64_t entryBytes = 0;
    uint64_t headerBytes = 0;
    return !__builtin_mul_overflow(attributes, uint64_t{8}, &perEntry) &&
           !__builtin_add_overflow(perEntry, uint64_t{4}, &perEntry) &&
           !__builtin_mul_overflow(entries, perEntry, &entryBytes) &&
           !__builtin_mul_overflow(rows, uint64_t{8}, &headerBytes) &&
           !__builtin_add_overflow(entryBytes, headerBytes, bytes);
}

}  // namespace meridane
