#pragma once

// GEOS views of the builder's geometry for the polygon suites: rings and polygons as GEOS geometries, with
// owners tied to one GEOS context.

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <geos_c.h>
#include <gtest/gtest.h>

#include "platform/vertexa.h"

namespace meridane::testing {

using ZANT::Vertexa::Point;

// One GEOS context per test, with owners for its geometries.
class Geos {
public:
    struct Release {
        GEOSContextHandle_t context;

        void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(context, g); }
    };

    using Ref = std::unique_ptr<GEOSGeometry, Release>;

    Geos() : context_(GEOS_init_r()) {}

    ~Geos() { GEOS_finish_r(context_); }

    Geos(const Geos&) = delete;
    Geos& operator=(const Geos&) = delete;

    GEOSContextHandle_t get() const { return context_; }

    Ref own(GEOSGeometry* g) const {
        EXPECT_NE(g, nullptr);
        return Ref(g, Release{context_});
    }

    // A ring of points as written (closed when its ends differ).
    GEOSGeometry* RingOf(std::span<const Point> points) const {
        std::vector<std::pair<double, double>> xy;
        for (const Point& p : points) {
            xy.emplace_back(p.x, p.y);
        }
        if (xy.front() != xy.back()) {
            xy.push_back(xy.front());
        }
        GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(context_, static_cast<unsigned>(xy.size()), 2);
        for (size_t i = 0; i < xy.size(); ++i) {
            GEOSCoordSeq_setXY_r(context_, sequence, static_cast<unsigned>(i), xy[i].first, xy[i].second);
        }
        return GEOSGeom_createLinearRing_r(context_, sequence);
    }

    // The region a ring of points encloses, made valid as it stands (a traced ring may touch itself).
    Ref RegionOf(std::span<const Point> points) const {
        Ref polygon = own(GEOSGeom_createPolygon_r(context_, RingOf(points), nullptr, 0));
        return own(GEOSMakeValid_r(context_, polygon.get()));
    }

    // The polygon's rings as written: clockwise rings are shells, the others holes of the shell that holds
    // them.
    Ref PolygonOf(const ZANT::Vertexa::Polygon& polygon) const {
        std::vector<std::vector<Point>> shells;
        std::vector<std::vector<Point>> holes;
        for (int32_t path = 0; path < polygon.get_path_count(); ++path) {
            std::vector<Point> ring;
            for (int32_t i = polygon.get_path_start(path); i < polygon.get_path_start(path + 1); ++i) {
                ring.push_back(polygon.get_point(i));
            }
            (SignedArea(ring) < 0.0 ? shells : holes).push_back(std::move(ring));
        }
        std::vector<std::vector<GEOSGeometry*>> shellHoles(shells.size());
        for (const std::vector<Point>& hole : holes) {
            Ref holeArea = own(GEOSGeom_createPolygon_r(context_, RingOf(hole), nullptr, 0));
            Ref inside = own(GEOSPointOnSurface_r(context_, holeArea.get()));
            for (size_t s = 0; s < shells.size(); ++s) {
                Ref shell = own(GEOSGeom_createPolygon_r(context_, RingOf(shells[s]), nullptr, 0));
                if (GEOSContains_r(context_, shell.get(), inside.get()) == 1) {
                    shellHoles[s].push_back(RingOf(hole));
                    break;
                }
            }
        }
        std::vector<GEOSGeometry*> parts;
        for (size_t s = 0; s < shells.size(); ++s) {
            parts.push_back(GEOSGeom_createPolygon_r(context_, RingOf(shells[s]), shellHoles[s].data(),
                                                     static_cast<unsigned>(shellHoles[s].size())));
        }
        return own(GEOSGeom_createCollection_r(context_, GEOS_MULTIPOLYGON, parts.data(),
                                               static_cast<unsigned>(parts.size())));
    }

    double Area(const GEOSGeometry* g) const {
        double area = -1.0;
        GEOSArea_r(context_, g, &area);
        return area;
    }

    static double SignedArea(std::span<const Point> ring) {
        double twice = 0.0;
        for (size_t i = 0; i + 1 < ring.size(); ++i) {
            twice += ring[i].x * ring[i + 1].y - ring[i + 1].x * ring[i].y;
        }
        return twice / 2.0;
    }

private:
    GEOSContextHandle_t context_;
};

}  // namespace meridane::testing
