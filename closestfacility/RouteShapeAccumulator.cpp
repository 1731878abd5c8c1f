/*
 * Gathers the vertices of one route in flat arrays and writes them out as one packed shape buffer.
 * AddPiece passes each piece through FilterPiecePoints, which drops repeated vertices and tells
 * whether the piece continues the last part, then appends what stays and widens the box and
 * ranges. Pieces must come in route order, because the joining test looks only at the last stored
 * vertex. BuildShapeBuffer only reads this state, so it can run after any piece.
 */
#include "closestfacility/RouteShapeAccumulator.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace meridane {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Uses memcpy because a double that follows the 4-byte type is not aligned. The buffer must
// already have its full size, since nothing grows here.
template <typename T>
void Put(std::vector<uint8_t>* buffer, size_t* offset, T value) noexcept {
    std::memcpy(buffer->data() + *offset, &value, sizeof(T));
    *offset += sizeof(T);
}

void PutDoubles(std::vector<uint8_t>* buffer, size_t* offset, const std::vector<double>& values) noexcept {
    // The data pointer of an empty vector may be null, which memcpy does not allow even for zero
    // bytes.
    if (!values.empty()) {
        std::memcpy(buffer->data() + *offset, values.data(), values.size() * sizeof(double));
        *offset += values.size() * sizeof(double);
    }
}

// A NaN value fails both comparisons and leaves the range as it was.
void Widen(double value, double* low, double* high) noexcept {
    if (value < *low) {
        *low = value;
    }
    if (value > *high) {
        *high = value;
    }
}

}  // namespace

bool PointsEqual(const PiecePoint& p,
                 const PiecePoint& q,
                 const ShapeTolerances& tolerances,
                 bool hasZ) noexcept {
    // Each axis is compared on its own and a difference equal to the tolerance still matches: with
    // xy 0.5, x values 1.0 and 1.5 are the same.
    if (std::fabs(p.x - q.x) > tolerances.xy || std::fabs(p.y - q.y) > tolerances.xy ||
        std::fabs(p.m - q.m) > tolerances.m) {
        return false;
    }
    if (!hasZ) {
        return true;
    }
    const bool pNaN = std::isnan(p.z);
    const bool qNaN = std::isnan(q.z);
    if (pNaN || qNaN) {
        return pNaN && qNaN;
    }
    return !(std::fabs(p.z - q.z) > tolerances.z);
}

RouteShapeAccumulator::RouteShapeAccumulator(bool hasZ,
                                             bool measures,
                                             const ShapeTolerances& tolerances) noexcept
    : hasZ_(hasZ),
      measures_(measures),
      tolerances_(tolerances),
      box_{kNaN, kNaN, kNaN, kNaN},
      zRange_{kNaN, kNaN},
      mRange_{kNaN, kNaN} {}

// Needs at least one stored vertex; the caller checks m_ first. xy_ holds two values per vertex,
// hence the last two entries.
PiecePoint RouteShapeAccumulator::LastPoint() const noexcept {
    PiecePoint last;
    last.x = xy_[xy_.size() - 2];
    last.y = xy_[xy_.size() - 1];
    last.m = m_.back();
    last.z = hasZ_ ? z_.back() : kNaN;
    return last;
}

bool RouteShapeAccumulator::FilterPiecePoints(const PagedTable<PiecePoint>& piece,
                                              PagedTable<PiecePoint>* kept,
                                              bool* startsPart) const noexcept {
    kept->truncate(0);
    *startsPart = true;
    for (uint32_t i = 0; i < piece.count(); ++i) {
        PiecePoint point = piece[i];
        if (!hasZ_) {
            point.z = kNaN;
        }
        if (measures_) {
            // Only the first vertex can join the piece to the last part, which already ends there.
            // With (5, 5, m 10) stored, a piece (5, 5, m 10), (8, 5, m 13) adds just its second
            // vertex.
            if (i == 0 && !m_.empty() && PointsEqual(point, LastPoint(), tolerances_, hasZ_)) {
                *startsPart = false;
                continue;
            }
            if (i > 0) {
                // The comparison is with the vertex just before in the piece, whether or not that
                // one was kept.
                PiecePoint before = piece[i - 1];
                if (!hasZ_) {
                    before.z = kNaN;
                }
                if (PointsEqual(point, before, tolerances_, hasZ_)) {
                    continue;
                }
            }
        }
        if (kept->append(point) == nullptr) {
            return false;
        }
    }
    return true;
}

bool RouteShapeAccumulator::AddPiece(const PagedTable<PiecePoint>& piece,
                                     PagedTable<PiecePoint>* kept) noexcept {
    bool startsPart = true;
    if (!FilterPiecePoints(piece, kept, &startsPart)) {
        return false;
    }
    // A piece with nothing left must not open a part, which would have no points.
    if (kept->count() == 0) {
        return true;
    }
    const size_t oldCount = m_.size();
    const size_t newCount = oldCount + kept->count();
    // All memory is reserved before the first change, so the push_back calls below cannot throw
    // and a failure leaves the shape untouched.
    try {
        xy_.reserve(2 * newCount);
        m_.reserve(newCount);
        if (hasZ_) {
            z_.reserve(newCount);
        }
        if (startsPart) {
            partStarts_.reserve(partStarts_.size() + 1);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (startsPart) {
        // The new part begins at the index of the next vertex: with 4 vertices stored, it starts
        // at 4.
        partStarts_.push_back(static_cast<int32_t>(oldCount));
    }
    for (uint32_t i = 0; i < kept->count(); ++i) {
        const PiecePoint& p = (*kept)[i];
        // The first vertex sets both ends of each range. Starting from the constructor's NaN,
        // Widen would never move them.
        if (m_.empty()) {
            box_[0] = box_[2] = p.x;
            box_[1] = box_[3] = p.y;
            mRange_[0] = mRange_[1] = p.m;
            zRange_[0] = zRange_[1] = p.z;
        } else {
            Widen(p.x, &box_[0], &box_[2]);
            Widen(p.y, &box_[1], &box_[3]);
            Widen(p.m, &mRange_[0], &mRange_[1]);
            if (hasZ_) {
                Widen(p.z, &zRange_[0], &zRange_[1]);
            }
        }
        xy_.push_back(p.x);
        xy_.push_back(p.y);
        m_.push_back(p.m);
        if (hasZ_) {
            z_.push_back(p.z);
        }
    }
    return true;
}

bool RouteShapeAccumulator::BuildShapeBuffer(std::vector<uint8_t>* buffer) const noexcept {
    const size_t parts = partStarts_.size();
    const size_t points = m_.size();
    // The type, box and two counts take 44 bytes, the m range 16 and the z range 16, hence 60 or
    // 76. One part with three points takes 60 + 4 + 72 = 136 bytes, or 76 + 4 + 96 = 176 with z.
    const size_t size = hasZ_ ? 76 + 4 * parts + 32 * points : 60 + 4 * parts + 24 * points;
    buffer->clear();
    try {
        buffer->resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    size_t offset = 0;
    Put<int32_t>(buffer, &offset, hasZ_ ? kTypePolylineZM : kTypePolylineM);
    // A shape without vertices writes NaN for the box and the ranges, as the constructor left
    // them.
    for (double corner : box_) {
        Put(buffer, &offset, corner);
    }
    Put(buffer, &offset, static_cast<int32_t>(parts));
    Put(buffer, &offset, static_cast<int32_t>(points));
    for (int32_t start : partStarts_) {
        Put(buffer, &offset, start);
    }
    PutDoubles(buffer, &offset, xy_);
    if (hasZ_) {
        Put(buffer, &offset, zRange_[0]);
        Put(buffer, &offset, zRange_[1]);
        PutDoubles(buffer, &offset, z_);
    }
    Put(buffer, &offset, mRange_[0]);
    Put(buffer, &offset, mRange_[1]);
    PutDoubles(buffer, &offset, m_);
    return true;
}

}  // namespace meridane
