#include "platform/geometry/clip.h"

#include <random>
#include <string>
#include <vector>

#include <geos_c.h>
#include <gtest/gtest.h>

#include "tests/platform/geometry/Builders.h"

namespace platform::geom {
namespace {

using testing::XY;

// The pieces as a GEOS multipolygon, each exterior with its holes.
GEOSGeometry* AsGeos(GEOSContextHandle_t context, const clip::Pieces& pieces) {
    const auto ring = [&](const clip::Ring& r) {
        GEOSCoordSequence* s = GEOSCoordSeq_create_r(context, static_cast<unsigned>(r.size()), 2);
        for (size_t i = 0; i < r.size(); ++i) {
            GEOSCoordSeq_setXY_r(context, s, static_cast<unsigned>(i), r[i].x, r[i].y);
        }
        return GEOSGeom_createLinearRing_r(context, s);
    };
    std::vector<GEOSGeometry*> parts;
    for (const clip::Piece& piece : pieces) {
        std::vector<GEOSGeometry*> holes;
        for (const clip::Ring& hole : piece.holes) {
            holes.push_back(ring(hole));
        }
        parts.push_back(GEOSGeom_createPolygon_r(context, ring(piece.exterior), holes.data(),
                                                 static_cast<unsigned>(holes.size())));
    }
    return GEOSGeom_createCollection_r(context, GEOS_MULTIPOLYGON, parts.data(),
                                       static_cast<unsigned>(parts.size()));
}

// Self-crossing rings on a small lattice, where vertices often land on other edges. Clipper splits a ring
// where it touches itself at a vertex, not where a vertex touches one of its edges; such a ring, which GEOS
// rejects, must not come out.
TEST(Clip, UnionRingsNeverTouchThemselvesAtAVertexOnAnEdge) {
    GEOSContextHandle_t context = GEOS_init_r();
    std::mt19937 random(5);
    std::uniform_int_distribution<int> coordinate(0, 6);
    int checked = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<Vertex> ring;
        const int n = 4 + trial % 9;
        for (int i = 0; i < n; ++i) {
            ring.push_back(XY(coordinate(random), coordinate(random)));
        }
        ring.push_back(ring.front());
        clip::Pieces pieces;
        if (clip::Union(testing::Polygon({ring}), &pieces) != S_OK) {
            continue;
        }
        for (const clip::Piece& piece : pieces) {
            std::vector<const clip::Ring*> rings{&piece.exterior};
            for (const clip::Ring& hole : piece.holes) {
                rings.push_back(&hole);
            }
            for (const clip::Ring* r : rings) {
                GEOSGeometry* g = AsGeos(context, {clip::Piece{*r, {}}});
                char* reason = GEOSisValidReason_r(context, g);
                EXPECT_NE(std::string(reason).rfind("Ring Self-intersection", 0), 0u) << reason;
                GEOSFree_r(context, reason);
                GEOSGeom_destroy_r(context, g);
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 1000);
    GEOS_finish_r(context);
}

}  // namespace
}  // namespace platform::geom
