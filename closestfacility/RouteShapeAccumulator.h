#pragma once

// The polyline that the dissolve-path agent builds for one route, one stop-to-stop piece at a time, and its
// packed little-endian shape buffer, which the host's shape-buffer import reads:
//
//   i32 type (13 with z and measures, 23 with measures); f64 xmin, ymin, xmax, ymax; i32 part count P;
//   i32 point count N; P x i32 first point of each part; N x (f64 x, f64 y);
//   type 13 only: f64 zmin, zmax, N x f64 z;  then f64 mmin, mmax, N x f64 m.
//
// 60 + 4P + 24N bytes for type 23, 76 + 4P + 32N for type 13. With measures, a piece that starts where the
// previous one ended (same x, y, m and z within the tolerances) continues its part; without measures every
// piece is a part of its own.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "containers/PagedTable.h"

namespace meridane {

// One vertex of a route piece: x, y, z, m. A vertex never written reads as (0, 0, NaN, 0).
struct PiecePoint {
    double x = 0.0;
    double y = 0.0;
    double z = std::numeric_limits<double>::quiet_NaN();
    double m = 0.0;
};

struct ShapeTolerances {
    double xy = 0.0;
    double z = 0.0;
    double m = 0.0;
};

// Whether two vertices are the same within the tolerances; z counts only with hasZ, and a NaN z equals only a
// NaN z.
bool PointsEqual(const PiecePoint& p,
                 const PiecePoint& q,
                 const ShapeTolerances& tolerances,
                 bool hasZ) noexcept;

class RouteShapeAccumulator {
public:
    static constexpr int32_t kTypePolylineZM = 13;
    static constexpr int32_t kTypePolylineM = 23;

    RouteShapeAccumulator(bool hasZ, bool measures, const ShapeTolerances& tolerances) noexcept;

    // Adds the piece's vertices (kept is scratch for the ones that stay); false when memory runs out, and the
    // shape is then unchanged.
    [[nodiscard]] bool AddPiece(const PagedTable<PiecePoint>& piece, PagedTable<PiecePoint>* kept) noexcept;

    int32_t PartCount() const noexcept { return static_cast<int32_t>(partStarts_.size()); }

    int32_t PointCount() const noexcept { return static_cast<int32_t>(m_.size()); }

    // The shape buffer; false when memory runs out (buffer then empty).
    [[nodiscard]] bool BuildShapeBuffer(std::vector<uint8_t>* buffer) const noexcept;

private:
    // Copies the piece's vertices that stay into kept and tells whether they start a new part; false when
    // kept cannot grow.
    bool FilterPiecePoints(const PagedTable<PiecePoint>& piece,
                           PagedTable<PiecePoint>* kept,
                           bool* startsPart) const noexcept;
    PiecePoint LastPoint() const noexcept;

    bool hasZ_;
    bool measures_;
    ShapeTolerances tolerances_;
    double box_[4];
    double zRange_[2];
    double mRange_[2];
    std::vector<int32_t> partStarts_;
    std::vector<double> xy_;
    std::vector<double> m_;
    std::vector<double> z_;
};

}  // namespace meridane
