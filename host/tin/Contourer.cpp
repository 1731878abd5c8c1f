#include "host/tin/Contourer.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace host {

namespace {

// A boundary point: a node, or the crossing on the edge between two nodes (lower index first).
struct PointKey {
    int32_t a;
    int32_t b;  // Cdt::kNone for a node

    bool operator<(const PointKey& other) const noexcept { return a != other.a ? a < other.a : b < other.b; }

    bool operator==(const PointKey& other) const noexcept { return a == other.a && b == other.b; }
};

struct BoundarySegment {
    PointKey from;
    PointKey to;
    bool used = false;
};

PointKey Crossing(int32_t p, int32_t q) noexcept {
    return p < q ? PointKey{p, q} : PointKey{q, p};
}

}  // namespace

double ClockwiseArea(const ContourRing& ring) noexcept {
    double twice = 0.0;
    for (size_t i = 1; i < ring.size(); ++i) {
        twice += ring[i - 1].x * ring[i].y - ring[i].x * ring[i - 1].y;
    }
    return -0.5 * twice;
}

Vector<ContourRing> ExtractRegionBelow(const Cdt& cdt, double value) {
    const auto below = [&](int32_t node) {
        return cdt.Node(node).z <= value;
    };
    // The part of each non-empty triangle below the value is convex; its sides are boundary sides unless
    // they lie on an edge shared with another non-empty triangle, which has the same side reversed.
    Vector<BoundarySegment> segments;
    for (int32_t t = 0; t < cdt.TriangleCount(); ++t) {
        if (cdt.IsEmptyTriangle(t)) {
            continue;
        }

        struct Corner {
            PointKey key;
            int edge;  // the triangle edge the point lies on; a node lies on edges k - 1 and k
        };

        Corner corners[6];
        int count = 0;
        for (int k = 0; k < 3; ++k) {
            const int32_t p = cdt.TriangleNode(t, k);
            const int32_t q = cdt.TriangleNode(t, (k + 1) % 3);
            if (below(p)) {
                corners[count++] = {{p, Cdt::kNone}, k};
            }
            if (below(p) != below(q)) {
                corners[count++] = {Crossing(p, q), k};
            }
        }
        for (int i = 0; i < count; ++i) {
            const Corner& from = corners[i];
            const Corner& to = corners[(i + 1) % count];
            // The side runs along edge k when it starts on edge k and ends on it (a node ending it is the
            // node k + 1, first of the next edge).
            int along = -1;
            if (from.key.b == Cdt::kNone && to.key.b == Cdt::kNone) {
                along = from.edge;
            } else if (from.key.b == Cdt::kNone) {
                along = to.edge == from.edge ? from.edge : -1;
            } else if (to.key.b == Cdt::kNone) {
                along = (from.edge + 1) % 3 == to.edge ? from.edge : -1;
            }
            if (along >= 0) {
                const int32_t across = cdt.TriangleAcross(3 * t + along);
                if (across != Cdt::kNone && !cdt.IsEmptyTriangle(across)) {
                    continue;
                }
            }
            if (count >= 2) {
                segments.push_back({from.key, to.key});
            }
        }
    }
    std::map<PointKey, Vector<size_t>> starts;
    for (size_t i = 0; i < segments.size(); ++i) {
        starts[segments[i].from].push_back(i);
    }
    const auto locate = [&](const PointKey& key) {
        const CdtNode& a = cdt.Node(key.a);
        if (key.b == Cdt::kNone) {
            return ContourPoint{a.x, a.y};
        }
        const CdtNode& b = cdt.Node(key.b);
        const double f = (value - a.z) / (b.z - a.z);
        return ContourPoint{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)};
    };
    Vector<ContourRing> rings;
    for (size_t first = 0; first < segments.size(); ++first) {
        if (segments[first].used) {
            continue;
        }
        ContourRing ring;
        size_t current = first;
        while (true) {
            BoundarySegment& segment = segments[current];
            segment.used = true;
            const ContourPoint point = locate(segment.from);
            if (ring.empty() || ring.back().x != point.x || ring.back().y != point.y) {
                ring.push_back(point);
            }
            if (segment.to == segments[first].from) {
                break;
            }
            size_t next = segments.size();
            for (const size_t candidate : starts[segment.to]) {
                if (!segments[candidate].used) {
                    next = candidate;
                    break;
                }
            }
            if (next == segments.size()) {
                break;
            }
            current = next;
        }
        if (ring.size() < 3) {
            continue;
        }
        ring.push_back(ring.front());
        // Outer rings come out counter-clockwise and holes clockwise; each becomes a polygon of its own.
        const double area = ClockwiseArea(ring);
        if (area == 0.0) {
            continue;
        }
        if (area < 0.0) {
            std::reverse(ring.begin(), ring.end());
        }
        rings.push_back(std::move(ring));
    }
    std::stable_sort(rings.begin(), rings.end(), [](const ContourRing& a, const ContourRing& b) {
        return ClockwiseArea(a) > ClockwiseArea(b);
    });
    return rings;
}

}  // namespace host
