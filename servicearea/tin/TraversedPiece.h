#pragma once

// TraversedPiece: the stretch of one network feature that one traversal-result row covers for one facility,
// with the cumulative impedance at both ends and the points of both ends. The allocation polygon generator
// caches the traversed edges as such records and divides them among facilities; the orderings below are the
// ones it sorts them by.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/os/memory.h"

#include "containers/HeapArray.h"
#include "containers/PagedArray.h"

namespace meridane {

struct TraversedPiece {
    uint32_t SourceID;   // network source of the feature; 0xFFFFFFFF in the empty record
    uint32_t SourceOID;  // the feature's object id in that source
    uint32_t EdgeOID;    // the traversal row's object id
    int32_t FacilityID;  // the row's facility; -1 without a partition field
    double FromPosition;
    double ToPosition;
    double FromCost;  // cumulative impedance minus the row's own impedance
    double ToCost;    // cumulative impedance
    double X1, Y1;    // the point at FromPosition (NaN while unknown)
    double X2, Y2;    // the point at ToPosition (NaN while unknown)
    uint8_t Removed;

    // The record a row starts from: no source, no facility, edge 1, every number 0.
    static constexpr TraversedPiece Empty() noexcept {
        return {0xFFFFFFFFu, 0xFFFFFFFFu, 1, -1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0};
    }

    bool HasUnknownPoint() const noexcept { return X1 != X1 || Y1 != Y1 || X2 != X2 || Y2 != Y2; }
};

namespace piece_order {

inline int Sign32(int64_t d) noexcept {
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// SourceOID, then SourceID, both signed.
inline int BySourceObject(const TraversedPiece& a, const TraversedPiece& b) noexcept {
    const int c = CompareSigned32(static_cast<int32_t>(a.SourceOID), static_cast<int32_t>(b.SourceOID));
    return c != 0 ? c : CompareSigned32(static_cast<int32_t>(a.SourceID), static_cast<int32_t>(b.SourceID));
}

// EdgeOID as unsigned numbers.
inline int ByEdge(const TraversedPiece& a, const TraversedPiece& b) noexcept {
    return Sign32(static_cast<int64_t>(a.EdgeOID) - static_cast<int64_t>(b.EdgeOID));
}

inline int BySourceId(const TraversedPiece& a, const TraversedPiece& b) noexcept {
    return CompareSigned32(static_cast<int32_t>(a.SourceID), static_cast<int32_t>(b.SourceID));
}

// FacilityID, SourceID (signed), then SourceOID.
inline int ByFacilitySourceIdSourceObject(const TraversedPiece& a, const TraversedPiece& b) noexcept {
    int c = CompareSigned32(a.FacilityID, b.FacilityID);
    if (c == 0) {
        c = BySourceId(a, b);
    }
    return c != 0 ? c : Sign32(static_cast<int64_t>(a.SourceOID) - static_cast<int64_t>(b.SourceOID));
}

}  // namespace piece_order

inline TraversedPiece* PieceAt(PagedArray<TraversedPiece>& pieces, int32_t i) noexcept {
    return pieces.at(i);
}

inline TraversedPiece* PieceAt(HeapArray<TraversedPiece>& pieces, int32_t i) noexcept {
    return &pieces[i];
}

// Sorts pieces by FacilityID as a signed number, keeping the order of pieces of one facility. A traversal
// holds facility ids or only -1, so this is the facility order the pieces' readers expect; the ordering that
// counts -1 as equal to every id is no consistent order and is never handed to a sort. Throws
// std::bad_alloc when the scratch copy cannot be made.
template <typename Array>
void StableSortByFacility(Array& pieces, int32_t count) {
    std::vector<TraversedPiece, platform::mem::Allocator<TraversedPiece>> scratch;
    scratch.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i) {
        scratch.push_back(*PieceAt(pieces, i));
    }
    std::stable_sort(scratch.begin(), scratch.end(), [](const TraversedPiece& a, const TraversedPiece& b) {
        return a.FacilityID < b.FacilityID;
    });
    for (int32_t i = 0; i < count; ++i) {
        *PieceAt(pieces, i) = scratch[static_cast<size_t>(i)];
    }
}

}  // namespace meridane
