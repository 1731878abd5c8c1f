#pragma once

// GEOS views of the host's polygons for the polygon tests: shapes read from their shape buffers, with the L1
// balls, set operations and distances the oracles compare them with. Every geometry made is owned by the
// Geos object.

#include <cstdint>
#include <cstring>
#include <vector>

#include <geos_c.h>
#include <gtest/gtest.h>

#include "host/interfaces/geometry.h"
#include "platform/com/unknown.h"

namespace meridane::testing {

// GEOS as the oracle of the written polygons: each shape read from its shape buffer, rings combined by
// parity so that holes come out as holes.
class Geos {
public:
    Geos() : handle_(GEOS_init_r()) {}

    ~Geos() {
        for (GEOSGeometry* g : owned_) {
            GEOSGeom_destroy_r(handle_, g);
        }
        GEOS_finish_r(handle_);
    }

    Geos(const Geos&) = delete;
    Geos& operator=(const Geos&) = delete;

    GEOSGeometry* Own(GEOSGeometry* g) {
        owned_.push_back(g);
        return g;
    }

    GEOSGeometry* FromShape(IGeometry* shape) {
        ComPtr<IShapeBuffer> buffer;
        EXPECT_EQ(shape->QueryInterface(IID_PPV_ARGS(buffer.GetAddressOf())), S_OK);
        LONG size = 0;
        EXPECT_EQ(buffer->get_ExportSize(host::ShapeExport::kPlain, &size), S_OK);
        std::vector<BYTE> bytes(static_cast<size_t>(size));
        if (size < 44 || FAILED(buffer->Export(host::ShapeExport::kPlain, size, bytes.data()))) {
            return Own(GEOSGeom_createEmptyPolygon_r(handle_));
        }
        int32_t parts = 0;
        int32_t points = 0;
        std::memcpy(&parts, bytes.data() + 36, 4);
        std::memcpy(&points, bytes.data() + 40, 4);
        std::vector<int32_t> starts(static_cast<size_t>(parts));
        std::memcpy(starts.data(), bytes.data() + 44, 4 * starts.size());
        const BYTE* xy = bytes.data() + 44 + 4 * parts;
        GEOSGeometry* result = GEOSGeom_createEmptyPolygon_r(handle_);
        for (int32_t p = 0; p < parts; ++p) {
            const int32_t first = starts[p];
            const int32_t last = p + 1 < parts ? starts[p + 1] : points;
            GEOSCoordSequence* sequence =
                GEOSCoordSeq_create_r(handle_, static_cast<unsigned>(last - first), 2);
            for (int32_t i = first; i < last; ++i) {
                double x = 0.0;
                double y = 0.0;
                std::memcpy(&x, xy + 16 * i, 8);
                std::memcpy(&y, xy + 16 * i + 8, 8);
                GEOSCoordSeq_setXY_r(handle_, sequence, static_cast<unsigned>(i - first), x, y);
            }
            GEOSGeometry* ring =
                GEOSGeom_createPolygon_r(handle_, GEOSGeom_createLinearRing_r(handle_, sequence), nullptr, 0);
            GEOSGeometry* combined = GEOSSymDifference_r(handle_, result, ring);
            GEOSGeom_destroy_r(handle_, ring);
            GEOSGeom_destroy_r(handle_, result);
            result = combined;
        }
        return Own(result);
    }

    // A null or empty shape is not valid.
    bool Valid(IGeometry* shape) {
        ComPtr<IShapeBuffer> buffer;
        shape->QueryInterface(IID_PPV_ARGS(buffer.GetAddressOf()));
        LONG size = 0;
        buffer->get_ExportSize(host::ShapeExport::kPlain, &size);
        return size > 44 && GEOSisValid_r(handle_, FromShape(shape)) == 1;
    }

    // The L1 ball of radius r about (x, y).
    GEOSGeometry* Diamond(double x, double y, double r) {
        GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(handle_, 5, 2);
        const double c[5][2] = {{x + r, y}, {x, y + r}, {x - r, y}, {x, y - r}, {x + r, y}};
        for (unsigned i = 0; i < 5; ++i) {
            GEOSCoordSeq_setXY_r(handle_, sequence, i, c[i][0], c[i][1]);
        }
        return Own(
            GEOSGeom_createPolygon_r(handle_, GEOSGeom_createLinearRing_r(handle_, sequence), nullptr, 0));
    }

    double Area(const GEOSGeometry* g) {
        double area = 0.0;
        GEOSArea_r(handle_, g, &area);
        return area;
    }

    double Hausdorff(const GEOSGeometry* a, const GEOSGeometry* b) {
        double d = 0.0;
        GEOSHausdorffDistance_r(handle_, a, b, &d);
        return d;
    }

    GEOSGeometry* Union(const GEOSGeometry* a, const GEOSGeometry* b) {
        return Own(GEOSUnion_r(handle_, a, b));
    }

    GEOSGeometry* Difference(const GEOSGeometry* a, const GEOSGeometry* b) {
        return Own(GEOSDifference_r(handle_, a, b));
    }

    GEOSGeometry* Intersection(const GEOSGeometry* a, const GEOSGeometry* b) {
        return Own(GEOSIntersection_r(handle_, a, b));
    }

private:
    GEOSContextHandle_t handle_;
    std::vector<GEOSGeometry*> owned_;
};

}  // namespace meridane::testing
