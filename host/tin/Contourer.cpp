#include "host/tin/Contourer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <span>
#include <utility>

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
    // the triangle across has the same side reversed. A part of no area (a node or an edge exactly at the
    // value between triangles above it) has no sides.
    Vector<BoundarySegment> segments;
    for (int32_t t = 0; t < cdt.TriangleCount(); ++t) {
        if (cdt.IsEmptyTriangle(t)) {
            continue;
        }
        PointKey corners[6];
        int count = 0;
        const auto add = [&](const PointKey& key) {
            if (count == 0 || !(corners[count - 1] == key)) {
                corners[count++] = key;
            }
        };
        for (int k = 0; k < 3; ++k) {
            const int32_t p = cdt.TriangleNode(t, k);
            const int32_t q = cdt.TriangleNode(t, (k + 1) % 3);
            if (below(p)) {
                add({p, Cdt::kNone});
            }
            if (below(p) != below(q)) {
                // A crossing beside a node exactly at the value is that node: one identity per place, so
                // rings meeting there are told apart.
                const int32_t low = below(p) ? p : q;
                add(cdt.Node(low).z == value ? PointKey{low, Cdt::kNone} : Crossing(p, q));
            }
        }
        if (count > 1 && corners[count - 1] == corners[0]) {
            --count;
        }
        if (count < 3) {
            continue;
        }
        for (int i = 0; i < count; ++i) {
            segments.push_back({corners[i], corners[(i + 1) % count]});
        }
    }
    {
        std::map<std::pair<PointKey, PointKey>, size_t> directed;
        for (size_t i = 0; i < segments.size(); ++i) {
            directed.emplace(std::make_pair(segments[i].from, segments[i].to), i);
        }
        for (BoundarySegment& segment : segments) {
            if (directed.count(std::make_pair(segment.to, segment.from)) != 0) {
                segment.used = true;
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
    const auto emit = [&](std::span<const PointKey> loop) {
        ContourRing ring;
        for (const PointKey& key : loop) {
            const ContourPoint point = locate(key);
            if (ring.empty() || ring.back().x != point.x || ring.back().y != point.y) {
                ring.push_back(point);
            }
        }
        if (ring.size() >= 2 && ring.back().x == ring.front().x && ring.back().y == ring.front().y) {
            ring.pop_back();
        }
        if (ring.size() < 3) {
            return;
        }
        ring.push_back(ring.front());
        // Outer rings come out counter-clockwise and holes clockwise; each becomes a polygon of its own.
        const double area = ClockwiseArea(ring);
        if (area == 0.0) {
            return;
        }
        if (area < 0.0) {
            std::reverse(ring.begin(), ring.end());
        }
        rings.push_back(std::move(ring));
    };
    Vector<PointKey> chain;
    Vector<PointKey> path;
    std::map<PointKey, size_t> onPath;
    for (size_t first = 0; first < segments.size(); ++first) {
        if (segments[first].used) {
            continue;
        }
        chain.clear();
        size_t current = first;
        while (true) {
            BoundarySegment& segment = segments[current];
            segment.used = true;
            chain.push_back(segment.from);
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
        // Where the region touches itself at a node, the chain passes that node more than once: every
        // stretch between two passes is a simple ring of its own.
        path.clear();
        onPath.clear();
        for (const PointKey& key : chain) {
            const auto seen = onPath.find(key);
            if (seen == onPath.end()) {
                onPath.emplace(key, path.size());
                path.push_back(key);
                continue;
            }
            const size_t from = seen->second;
            emit(std::span<const PointKey>(path.data() + from, path.size() - from));
            for (size_t i = from + 1; i < path.size(); ++i) {
                onPath.erase(path[i]);
            }
            path.resize(from + 1);
        }
        emit(path);
    }
    std::stable_sort(rings.begin(), rings.end(), [](const ContourRing& a, const ContourRing& b) {
        return ClockwiseArea(a) > ClockwiseArea(b);
    });
    return rings;
}

}  // namespace host
