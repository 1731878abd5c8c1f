/*
 * Finds where a point, a line or an area falls on a network's edges and junctions, using spatial
 * trees built once from a shared, constant model. The constructor cuts the edges into straight
 * segments that remember the edge length before them, so a hit on a segment turns into a fraction
 * of the edge and, through FeaturePosition, into a position on the source feature. LocatePoint
 * walks the trees nearest first and settles ties by a fixed key. LocateLine and LocateArea gather
 * fractions per segment and hand them to AppendEdgeRanges, which merges them for both directions.
 * The queries share one tie tolerance and read the index without changing it.
 */
#include "host/model/NetworkLocator.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "platform/hxcore/units.h"

namespace host {

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using Entry = std::pair<BBox, uint32_t>;
using Tree = bgi::rtree<Entry, bgi::rstar<16>>;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Xy {
    double x = 0.0;
    double y = 0.0;
};

Xy Minus(Xy a, Xy b) noexcept {
    return {a.x - b.x, a.y - b.y};
}

double Dot(Xy a, Xy b) noexcept {
    return a.x * b.x + a.y * b.y;
}

// Positive when b points to the left of a, negative to the right, 0 when they are parallel; the
// side tests and the crossing tests rest on this sign.
double Cross(Xy a, Xy b) noexcept {
    return a.x * b.y - a.y * b.x;
}

// The min and max put the corners in order whichever way the segment runs; grow widens the box on
// all four sides, so a box query also finds what lies within that distance.
BBox SegmentBox(Xy a, Xy b, double grow) noexcept {
    return BBox(BPoint(std::min(a.x, b.x) - grow, std::min(a.y, b.y) - grow),
                BPoint(std::max(a.x, b.x) + grow, std::max(a.y, b.y) + grow));
}

// The distance from (x, y) to the nearest point of the box.
double BoxDistance(double x, double y, const BBox& box) noexcept {
    // At most one of the two differences is positive, and both are negative between the box's
    // sides, where the 0.0 wins; a point inside the box is therefore at distance 0.
    const double dx = std::max({box.min_corner().get<0>() - x, 0.0, x - box.max_corner().get<0>()});
    const double dy = std::max({box.min_corner().get<1>() - y, 0.0, y - box.max_corner().get<1>()});
    return std::hypot(dx, dy);
}

// Visits the values of the tree nearest first (by box distance) up to the limit, until visit answers false.
// A nearest query over the whole tree costs in proportion to the tree, so this fetches the boxes within a
// radius instead: from the distance of the few nearest values, widened four-fold until the visit stopped
// inside the radius or the radius reached the limit. Each widening starts the visit again (restart resets
// the visitor's state), so the visitor sees exactly what one nearest-first walk would show it.
template <typename Tree, typename Restart, typename Visit>
void VisitNearestFirst(const Tree& tree, double x, double y, double limit, Restart&& restart, Visit&& visit) {
    using Value = typename Tree::value_type;
    // Written as a negation so that a NaN limit ends here as well as a negative one.
    if (tree.empty() || !(limit >= 0.0)) {
        return;
    }
    std::vector<Value> hits;
    // The eight nearest values only give a first guess of the radius; the visit itself works from
    // the box query below. With the farthest of them at 3 and a limit of 100, the radius runs 6,
    // 24, 96, 100.
    tree.query(bgi::nearest(BPoint(x, y), 8u), std::back_inserter(hits));
    double radius = 0.0;
    for (const Value& hit : hits) {
        radius = std::max(radius, BoxDistance(x, y, hit.first));
    }
    // The floor matters when the point lies inside the boxes found: a radius of 0 would stay 0
    // under the four-fold growth, and the loop would not end.
    radius = std::min(limit, std::max(2.0 * radius, 1e-12));
    // Holds pointers into hits, so hits must stay unchanged from here until the walk of this round
    // is over.
    std::vector<std::pair<double, const Value*>> ordered;
    for (;;) {
        hits.clear();
        tree.query(bgi::intersects(BBox(BPoint(x - radius, y - radius), BPoint(x + radius, y + radius))),
                   std::back_inserter(hits));
        ordered.clear();
        for (const Value& hit : hits) {
            const double distance = BoxDistance(x, y, hit.first);
            // The query covers a square, but only its inscribed circle is complete. With radius 1,
            // a box at (0.9, 0.9) is 1.27 away and would be shown although one at (1.1, 0), 1.1
            // away, was not fetched. Such corner hits wait for a wider round.
            if (distance <= radius) {
                ordered.emplace_back(distance, &hit);
            }
        }
        // Ties by the value's index, as the nearest-first walk has no order of its own among equal boxes.
        std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second->second < b.second->second;
        });
        restart();
        bool stopped = false;
        for (const auto& [distance, hit] : ordered) {
            if (!visit(distance, *hit)) {
                stopped = true;
                break;
            }
        }
        // A stop inside the radius is final, since nothing nearer can be missing; at the limit
        // there is nothing more to show.
        if (stopped || radius >= limit) {
            return;
        }
        radius = std::min(limit, 4.0 * radius);
    }
}

// Leaves z untested: a vertex without a height is still usable in the plane.
bool Finite(const platform::geom::Vertex& v) noexcept {
    return std::isfinite(v.x) && std::isfinite(v.y);
}

// The parameters s in [0, 1] with lo <= g0 + s g1 <= hi, intersected into [*s0, *s1].
void ClipParameter(double g0, double g1, double lo, double hi, double* s0, double* s1) noexcept {
    // The value does not change along the segment, so it either passes for the whole range or for
    // none of it. An empty range is written as 1 .. 0, which a further clip can't reopen because
    // it only raises s0 and lowers s1.
    if (g1 == 0.0) {
        if (g0 < lo || g0 > hi) {
            *s0 = 1.0;
            *s1 = 0.0;
        }
        return;
    }
    double a = (lo - g0) / g1;
    double b = (hi - g0) / g1;
    // A negative g1 meets the upper bound first, so the two parameters come out in reverse.
    if (a > b) {
        std::swap(a, b);
    }
    *s0 = std::max(*s0, a);
    *s1 = std::min(*s1, b);
}

// The parameters of the segment a + s (b - a), s in [0, 1], within r of the segment p q: one interval (the
// segment meets a convex capsule), made of its meetings with the discs at both ends and the rectangle
// between.
std::optional<std::pair<double, double>> WithinCapsule(Xy a, Xy b, Xy p, Xy q, double r) noexcept {
    // Example: a = (0, 0), b = (10, 0), p = (3, 0), q = (6, 0), r = 1. The discs give 0.2 .. 0.4
    // and 0.5 .. 0.7, the rectangle 0.3 .. 0.6, and the result is 0.2 .. 0.7.
    const Xy d = Minus(b, a);
    double lo = kInfinity;
    double hi = -kInfinity;
    // Cuts a meeting to the segment and widens the result by it. One wholly beyond an end, such as
    // 1.2 .. 1.5, becomes 1.2 .. 1.0 and is dropped. Keeping just the smallest and largest
    // parameter is enough because the union is one interval.
    const auto take = [&](double s0, double s1) {
        s0 = std::max(s0, 0.0);
        s1 = std::min(s1, 1.0);
        if (s0 <= s1) {
            lo = std::min(lo, s0);
            hi = std::max(hi, s1);
        }
    };
    // Solves |a + s d - c| = r as a quadratic in s; between its two roots the segment is inside
    // the disc.
    const auto disc = [&](Xy c) {
        const Xy f = Minus(a, c);
        const double qa = Dot(d, d);
        const double qb = 2.0 * Dot(f, d);
        const double qc = Dot(f, f) - r * r;
        // A segment without length has no quadratic to solve: its single point is inside for the
        // whole range or not at all. This also keeps the division below from dividing by 0.
        if (qa == 0.0) {
            if (qc <= 0.0) {
                take(0.0, 1.0);
            }
            return;
        }
        const double discriminant = qb * qb - 4.0 * qa * qc;
        if (discriminant < 0.0) {
            return;
        }
        const double root = std::sqrt(discriminant);
        take((-qb - root) / (2.0 * qa), (-qb + root) / (2.0 * qa));
    };
    disc(p);
    disc(q);
    const Xy u = Minus(q, p);
    const double length = std::sqrt(Dot(u, u));
    // If p and q coincide, the capsule is just the disc and there is no axis to build the
    // rectangle on.
    if (length > 0.0) {
        const Xy e{u.x / length, u.y / length};
        const Xy n{-e.y, e.x};
        const Xy f = Minus(a, p);
        double s0 = 0.0;
        double s1 = 1.0;
        // The rectangle is bounded along the axis by 0 .. length and across it by -r .. r; the
        // second clip narrows what the first one left.
        ClipParameter(Dot(f, e), Dot(d, e), 0.0, length, &s0, &s1);
        ClipParameter(Dot(f, n), Dot(d, n), -r, r, &s0, &s1);
        take(s0, s1);
    }
    if (lo > hi) {
        return std::nullopt;
    }
    return std::make_pair(lo, hi);
}

// One possible answer of LocatePoint. The defaults suit an edge; a junction sets its element type
// and keeps fraction 0, position 0 and side 1.
struct Candidate {
    ElementType elementType = ElementType::Edge;
    int32_t eid = 0;
    double fraction = 0.0;
    int32_t sourceId = 0;
    int32_t oid = 0;
    double position = 0.0;
    int32_t side = 1;
    bool onLine = false;
    platform::geom::Vertex snapped;
    double distance = 0.0;
};

// A total order for candidates that are equally near: source, feature, position, then EID. It
// makes the answer independent of the order in which the tree returns its values.
bool KeyLess(const Candidate& a, const Candidate& b) noexcept {
    if (a.sourceId != b.sourceId) {
        return a.sourceId < b.sourceId;
    }
    if (a.oid != b.oid) {
        return a.oid < b.oid;
    }
    if (a.position != b.position) {
        return a.position < b.position;
    }
    return a.eid < b.eid;
}

}  // namespace

double MetersToMapUnits(double meters, const SpatialReferenceSpec& reference) noexcept {
    // Geographic coordinates are measured in decimal degrees whatever unit the reference carries.
    const int32_t unit = reference.kind == SpatialReferenceKind::Geographic
                             ? static_cast<int32_t>(Units::DecimalDegrees)
                             : reference.unit;
    double converted = meters;
    // With an unknown reference or a failed conversion the number is passed through unchanged, as
    // if the map unit were the meter.
    if (reference.kind == SpatialReferenceKind::Unknown ||
        FAILED(ConvertUnits(meters, platform::units::kMeters, unit, &converted))) {
        return meters;
    }
    return converted;
}

// One segment of an edge, or the point of a junction feature.
struct NetworkLocator::Index {
    // The items of one edge stand next to each other in line order, which is what lets hasPrevious
    // and hasNext vouch for the items at index - 1 and index + 1.
    struct Item {
        int32_t eid = 0;
        bool junction = false;
        bool locatable = false;
        bool hasPrevious = false;
        bool hasNext = false;
        int32_t sourceId = 0;
        int32_t oid = 0;
        platform::geom::Vertex a;
        platform::geom::Vertex b;
        // The edge's length before a.
        double startLength = 0.0;
    };

    std::vector<Item> items;
    // Indexed by EID - 1. Lengths are planar, in map units, and 0 for an edge whose ends coincide
    // and that has no other shape.
    std::vector<double> edgeLengths;
    // The items of edge eid: edgeItems[eid - 1] .. edgeItems[eid].
    std::vector<uint32_t> edgeItems;
    // Segments and junction features; the number in an entry is an index into items.
    Tree features;
    // Junctions with finite coordinates, from whatever source; here the number in an entry is the
    // junction's EID, not an item index.
    Tree junctions;
};

// Fills items, lengths and offsets edge by edge, then adds the junctions, and builds the trees
// last, once the entries are complete. Items hold copies of what the queries need most, while the
// model stays the source for junctions, incident edges and position maps.
NetworkLocator::NetworkLocator(std::shared_ptr<const NetworkModel> model)
    : model_(std::move(model)),
      index_(std::make_unique<Index>()) {
    const NetworkModel& network = *model_;
    Index& index = *index_;
    std::vector<Entry> entries;
    double largest = 0.0;
    // Tracks the largest absolute coordinate, from which the tie tolerance is derived at the end.
    const auto note = [&](const platform::geom::Vertex& v) {
        largest = std::max({largest, std::fabs(v.x), std::fabs(v.y)});
    };

    index.edgeLengths.assign(size_t(network.EdgeCount()), 0.0);
    // The leading 0 is the start of edge 1; one end offset follows per edge, so the list is one
    // longer than the number of edges.
    index.edgeItems.assign(1, 0);
    std::vector<platform::geom::Vertex> vertices;
    for (int32_t eid = 1; eid <= network.EdgeCount(); ++eid) {
        const Edge& edge = network.EdgeAt(eid);
        const NetworkSource* source = network.FindSource(edge.sourceId);
        vertices.clear();
        // The parts are strung into one path, so a gap between two parts becomes a segment of its
        // own and counts towards the length.
        for (const auto& part : edge.geometry.parts) {
            for (const auto& vertex : part) {
                // Repeated vertices would make segments without a direction.
                if (Finite(vertex) &&
                    (vertices.empty() || vertex.x != vertices.back().x || vertex.y != vertices.back().y)) {
                    vertices.push_back(vertex);
                }
            }
        }
        // Without two distinct vertices the edge is taken as the straight segment between its
        // junctions. Each edge thus owns at least one item, though that item has no length when
        // the junctions coincide.
        if (vertices.size() < 2) {
            const Junction& from = network.JunctionAt(edge.fromJunction);
            const Junction& to = network.JunctionAt(edge.toJunction);
            vertices = {platform::geom::Vertex{from.x, from.y, from.z},
                        platform::geom::Vertex{to.x, to.y, to.z}};
        }
        double length = 0.0;
        for (size_t k = 0; k + 1 < vertices.size(); ++k) {
            Index::Item item;
            item.eid = eid;
            // Segments of a source that can't be located on are indexed all the same: LocatePoint
            // needs them to tell whether something nearer was passed over.
            item.locatable = source && source->locatable;
            item.sourceId = edge.sourceId;
            item.oid = edge.featureOid;
            item.a = vertices[k];
            item.b = vertices[k + 1];
            // For the vertices (0, 0), (3, 0), (3, 4) the two items start at 0 and 3, and the
            // edge's length is 7.
            item.startLength = length;
            item.hasPrevious = k > 0;
            item.hasNext = k + 2 < vertices.size();
            length += std::hypot(item.b.x - item.a.x, item.b.y - item.a.y);
            note(item.a);
            note(item.b);
            entries.emplace_back(SegmentBox({item.a.x, item.a.y}, {item.b.x, item.b.y}, 0.0),
                                 static_cast<uint32_t>(index.items.size()));
            index.items.push_back(item);
        }
        index.edgeLengths[size_t(eid - 1)] = length;
        index.edgeItems.push_back(static_cast<uint32_t>(index.items.size()));
    }

    std::vector<Entry> junctionEntries;
    for (int32_t eid = 1; eid <= network.JunctionCount(); ++eid) {
        const Junction& junction = network.JunctionAt(eid);
        if (!std::isfinite(junction.x) || !std::isfinite(junction.y)) {
            continue;
        }
        const BBox box(BPoint(junction.x, junction.y), BPoint(junction.x, junction.y));
        junctionEntries.emplace_back(box, static_cast<uint32_t>(eid));
        note(platform::geom::Vertex{junction.x, junction.y});
        const NetworkSource* source = network.FindSource(junction.sourceId);
        // A junction of another source type gets no item, so the feature walk can't return it; it
        // stays in the junction tree for snapping and for areas.
        if (!source || source->sourceType != SourceType::JunctionFeatures) {
            continue;
        }
        Index::Item item;
        item.eid = eid;
        item.junction = true;
        item.locatable = source->locatable;
        item.sourceId = junction.sourceId;
        item.oid = junction.featureOid;
        item.a = platform::geom::Vertex{junction.x, junction.y, junction.z};
        item.b = item.a;
        entries.emplace_back(box, static_cast<uint32_t>(index.items.size()));
        index.items.push_back(item);
    }

    index.features = Tree(entries.begin(), entries.end());
    index.junctions = Tree(junctionEntries.begin(), junctionEntries.end());
    // Rounding errors grow with the coordinates, so a fixed tolerance would be too fine far from
    // the origin: at coordinates around 1e7 the second term is 1e-7.
    tieTolerance_ = std::max(kTieTolerance, 1e-14 * largest);
}

NetworkLocator::~NetworkLocator() = default;

// Turns a fraction of the edge into a position on its source feature. A position map is read
// piecewise: with the points (0, 0), (0.5, 0.2), (1, 1), the fraction 0.75 lies halfway along the
// second piece and gives 0.6. With fewer than two points the position runs evenly between the
// edge's two end positions.
double NetworkLocator::FeaturePosition(int32_t eid, double fraction) const noexcept {
    const Edge& edge = model_->EdgeAt(eid);
    fraction = std::clamp(fraction, 0.0, 1.0);
    const auto& map = edge.positionMap;
    if (map.size() >= 2) {
        for (size_t k = 0; k + 1 < map.size(); ++k) {
            const PositionMapPoint& p = map[k];
            const PositionMapPoint& q = map[k + 1];
            // The last piece also takes fractions beyond its end; the clamp below then yields the
            // last position, just as a fraction before the first point yields the first one.
            if (fraction <= q.fraction || k + 2 == map.size()) {
                const double span = q.fraction - p.fraction;
                const double t = span > 0.0 ? std::clamp((fraction - p.fraction) / span, 0.0, 1.0) : 0.0;
                return p.position + t * (q.position - p.position);
            }
        }
    }
    return edge.fromPosition + fraction * (edge.toPosition - edge.fromPosition);
}

namespace {

// Side of the point p seen along the segment a -> b: 2 left, 1 right. At an inner vertex of the line the
// wedge between the two segments decides: the inside of a turn is the intersection of both half-planes.
int32_t SideOf(double cross, double otherCross, double turn, bool atVertex) noexcept {
    // The cross products are those of the point with the two segments, and turn is that of the
    // earlier segment with the later one. Example: the line runs along (1, 0), then sharply left
    // along (-1, 1), with the point at (2, 1) from the vertex. The crosses are 1 and -3. The first
    // segment alone would say left, but a left turn asks for both, so the side is right.
    bool left = cross > 0.0;
    if (atVertex) {
        if (turn > 0.0) {
            left = cross > 0.0 && otherCross > 0.0;
        } else if (turn < 0.0) {
            left = cross > 0.0 || otherCross > 0.0;
        }
    }
    return left ? 2 : 1;
}

}  // namespace

// Works in three steps: the nearest locatable features within the tolerance, with the key choosing
// among ties; then, if a junction is near enough to snap to, an element at that junction in place
// of the first choice; and last the copy into the result. Input that is not finite, or a negative
// or NaN search tolerance, gives a result that is not found.
LocatedPoint NetworkLocator::LocatePoint(double x,
                                         double y,
                                         double searchTolerance,
                                         double junctionSnapTolerance) const {
    LocatedPoint result;
    if (!std::isfinite(x) || !std::isfinite(y) || !(searchTolerance >= 0.0)) {
        return result;
    }
    const Index& index = *index_;
    const double tie = TieTolerance();
    const Xy p{x, y};

    // Projects the point onto one item and works out the full candidate, whether or not it turns
    // out to be in range; the caller filters by distance.
    const auto evaluate = [&](uint32_t itemIndex) {
        const Index::Item& item = index.items[itemIndex];
        Candidate c;
        c.eid = item.eid;
        c.sourceId = item.sourceId;
        c.oid = item.oid;
        if (item.junction) {
            c.elementType = ElementType::Junction;
            c.snapped = item.a;
            c.distance = std::hypot(x - item.a.x, y - item.a.y);
            c.onLine = c.distance <= tie;
            return c;
        }
        const Xy a{item.a.x, item.a.y};
        const Xy d = Minus(Xy{item.b.x, item.b.y}, a);
        const double length2 = Dot(d, d);
        // The clamp makes an end of the segment the nearest point when the projection falls
        // outside it; an item without length uses a.
        const double t = length2 > 0.0 ? std::clamp(Dot(Minus(p, a), d) / length2, 0.0, 1.0) : 0.0;
        c.snapped.x = a.x + t * d.x;
        c.snapped.y = a.y + t * d.y;
        c.snapped.z = item.a.z + t * (item.b.z - item.a.z);
        c.distance = std::hypot(x - c.snapped.x, y - c.snapped.y);
        const double edgeLength = index.edgeLengths[size_t(item.eid - 1)];
        // With items starting at 0 and 3 on an edge of length 7, the middle of the second item
        // (length 4) is at (3 + 2) / 7, about 0.714.
        c.fraction = edgeLength > 0.0
                         ? std::clamp((item.startLength + t * std::sqrt(length2)) / edgeLength, 0.0, 1.0)
                         : 0.0;
        c.position = FeaturePosition(item.eid, c.fraction);
        // On the line the sign of the cross product would be rounding noise, so the side is fixed
        // at 1.
        if (c.distance <= tie) {
            c.onLine = true;
            c.side = 1;
            return c;
        }
        const double cross = Cross(d, Minus(p, a));
        // At an inner vertex both neighbouring items find the same nearest point. The turn is
        // passed as earlier segment by later segment in both branches, and SideOf treats the two
        // crosses alike when the turn is not 0, so both items report the same side.
        if (t == 0.0 && item.hasPrevious) {
            const Index::Item& previous = index.items[itemIndex - 1];
            const Xy e = Minus(Xy{previous.b.x, previous.b.y}, Xy{previous.a.x, previous.a.y});
            c.side = SideOf(cross, Cross(e, Minus(p, a)), Cross(e, d), true);
        } else if (t == 1.0 && item.hasNext) {
            const Index::Item& next = index.items[itemIndex + 1];
            const Xy b{item.b.x, item.b.y};
            const Xy e = Minus(Xy{next.b.x, next.b.y}, b);
            c.side = SideOf(cross, Cross(e, Minus(p, b)), Cross(d, e), true);
        } else {
            c.side = SideOf(cross, 0.0, 0.0, false);
        }
        return c;
    };

    double bestLocatable = kInfinity;
    double bestUnlocatable = kInfinity;
    std::vector<Candidate> candidates;
    VisitNearestFirst(
        index.features, x, y, searchTolerance,
        [&] {
            bestLocatable = kInfinity;
            bestUnlocatable = kInfinity;
            candidates.clear();
        },
        [&](double boxDistance, const Entry& entry) {
            // The distance to a box is never more than the distance to the segment in it, and the
            // walk goes by box distance, so nothing after this entry can win or tie.
            if (boxDistance > bestLocatable + tie) {
                return false;
            }
            Candidate c = evaluate(entry.second);
            // A near box does not mean a near segment: for the segment (0, 0) to (10, 10) and the
            // point (10, 0) the box distance is 0 but the true distance is 7.07. The walk
            // therefore goes on.
            if (c.distance > searchTolerance) {
                return true;
            }
            if (!index.items[entry.second].locatable) {
                bestUnlocatable = std::min(bestUnlocatable, c.distance);
                return true;
            }
            bestLocatable = std::min(bestLocatable, c.distance);
            candidates.push_back(c);
            return true;
        });

    std::optional<Candidate> chosen;
    // The best distance may have dropped after a candidate was stored, so the tie test is made
    // again with the final value.
    for (const Candidate& c : candidates) {
        if (c.distance <= bestLocatable + tie && (!chosen || KeyLess(c, *chosen))) {
            chosen = c;
        }
    }

    // Junction snapping: the nearest junction within the snap tolerance (lowest EID on ties) that has a
    // locatable feature there.
    const double snapLimit = std::min(junctionSnapTolerance, searchTolerance);
    if (snapLimit > 0.0 && !index.junctions.empty()) {
        std::vector<std::pair<double, int32_t>> near;
        VisitNearestFirst(
            index.junctions, x, y, snapLimit, [&] { near.clear(); },
            [&](double distance, const Entry& entry) {
                // The walk is in ascending order, so the front entry is the nearest; the list ends
                // up with the junctions that tie with it. Those farther away are not tried, even
                // if none of these has a locatable feature.
                if (!near.empty() && distance > near.front().first + tie) {
                    return false;
                }
                near.emplace_back(distance, static_cast<int32_t>(entry.second));
                return true;
            });
        std::sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        for (const auto& [distance, junctionEid] : near) {
            const Junction& junction = model_->JunctionAt(junctionEid);
            std::optional<Candidate> atJunction;
            const NetworkSource* junctionSource = model_->FindSource(junction.sourceId);
            if (junctionSource && junctionSource->locatable &&
                junctionSource->sourceType == SourceType::JunctionFeatures) {
                Candidate c;
                c.elementType = ElementType::Junction;
                c.eid = junctionEid;
                c.sourceId = junction.sourceId;
                c.oid = junction.featureOid;
                atJunction = c;
            }
            // The junction's own feature and the locatable edges that meet there compete by the
            // same key as above.
            for (const int32_t edgeEid : model_->IncidentEdges(junctionEid)) {
                const Edge& edge = model_->EdgeAt(edgeEid);
                const NetworkSource* source = model_->FindSource(edge.sourceId);
                if (!source || !source->locatable) {
                    continue;
                }
                Candidate c;
                c.eid = edgeEid;
                c.sourceId = edge.sourceId;
                c.oid = edge.featureOid;
                // An edge that starts and ends at this junction is taken at its start.
                c.fraction = edge.fromJunction == junctionEid ? 0.0 : 1.0;
                c.position = FeaturePosition(edgeEid, c.fraction);
                if (!atJunction || KeyLess(c, *atJunction)) {
                    atJunction = c;
                }
            }
            if (!atJunction) {
                continue;
            }
            Candidate c = *atJunction;
            c.snapped = platform::geom::Vertex{junction.x, junction.y, junction.z};
            c.distance = distance;
            c.onLine = distance <= tie;
            c.side = 1;
            if (c.elementType == ElementType::Edge && !c.onLine) {
                // The side seen along the edge's segment at that junction.
                const uint32_t first = index.edgeItems[size_t(c.eid - 1)];
                const uint32_t end = index.edgeItems[size_t(c.eid)];
                if (first < end) {
                    // The edge touches the junction with its first segment at fraction 0 and with
                    // its last at fraction 1. Both are ends of the line, so the plain half-plane
                    // test is enough.
                    const Index::Item& item = index.items[c.fraction == 0.0 ? first : end - 1];
                    const Xy d = Minus(Xy{item.b.x, item.b.y}, Xy{item.a.x, item.a.y});
                    c.side = SideOf(Cross(d, Minus(p, Xy{junction.x, junction.y})), 0.0, 0.0, false);
                }
            }
            // The snapped element replaces the first choice even when that one is nearer to the
            // point.
            chosen = c;
            break;
        }
    }

    if (!chosen) {
        return result;
    }
    result.found = true;
    result.elementType = chosen->elementType;
    result.eid = chosen->eid;
    result.edgeFraction = chosen->fraction;
    result.sourceId = chosen->sourceId;
    result.oid = chosen->oid;
    result.position = chosen->position;
    result.side = chosen->side;
    result.onLine = chosen->onLine;
    result.snapped = chosen->snapped;
    result.distance = chosen->distance;
    // False when a feature that can't be located on is nearer by more than the tie tolerance, for
    // example 2 away against a chosen 5.
    result.onClosest = !(bestUnlocatable < chosen->distance - tie);
    return result;
}

void NetworkLocator::AppendEdgeRanges(std::vector<std::pair<int32_t, std::pair<double, double>>>& portions,
                                      bool keepPoints,
                                      LocatedRanges* ranges) const {
    // Sorting by EID and then by start brings the portions of an edge together in ascending order,
    // so comparing with the last merged range is enough to join overlaps. This reorders the
    // caller's list.
    std::sort(portions.begin(), portions.end());
    const double tie = TieTolerance();
    std::vector<std::pair<double, double>> merged;
    size_t k = 0;
    while (k < portions.size()) {
        const int32_t eid = portions[k].first;
        merged.clear();
        for (; k < portions.size() && portions[k].first == eid; ++k) {
            const double from = std::clamp(portions[k].second.first, 0.0, 1.0);
            const double to = std::clamp(portions[k].second.second, 0.0, 1.0);
            // Portions that merely touch are joined too: 0.2 .. 0.5 and 0.5 .. 0.7 become 0.2 ..
            // 0.7. The max keeps a long range from being cut short by one it contains.
            if (!merged.empty() && from <= merged.back().second + tie) {
                merged.back().second = std::max(merged.back().second, to);
            } else {
                merged.emplace_back(from, to);
            }
        }
        // LocateLine keeps ranges without length, where the edge is just touched; LocateArea drops
        // them.
        if (!keepPoints) {
            std::erase_if(merged, [&](const auto& range) { return range.second - range.first <= tie; });
        }
        for (const auto& [from, to] : merged) {
            ranges->edges.push_back({eid, Direction::Along, from, to});
        }
        // Fractions against the edge count from its other end, so going backwards keeps them
        // ascending: 0.1 .. 0.2 and 0.6 .. 0.9 become 0.1 .. 0.4 and 0.8 .. 0.9.
        for (auto it = merged.rbegin(); it != merged.rend(); ++it) {
            ranges->edges.push_back({eid, Direction::Against, 1.0 - it->second, 1.0 - it->first});
        }
    }
}

// Collects, for each segment of the polyline, the stretches of locatable edges within the radius
// of it; stretches found from several segments overlap and are joined at the end. A negative, NaN
// or infinite tolerance gives no ranges.
LocatedRanges NetworkLocator::LocateLine(const platform::geom::Geometry& polyline, double tolerance) const {
    LocatedRanges ranges;
    if (!(tolerance >= 0.0) || !std::isfinite(tolerance)) {
        return ranges;
    }
    const Index& index = *index_;
    // Keeps a tolerance of 0 usable: a line drawn exactly on an edge would otherwise be lost to
    // rounding.
    const double radius = std::max(tolerance, TieTolerance());
    std::vector<std::pair<int32_t, std::pair<double, double>>> portions;
    std::vector<Entry> hits;
    for (const auto& part : polyline.parts) {
        std::vector<Xy> path;
        for (const auto& vertex : part) {
            if (Finite(vertex)) {
                path.push_back({vertex.x, vertex.y});
            }
        }
        // A part with one vertex becomes a segment without length, so the loop below runs once and
        // finds the edges within a disc around it.
        if (path.size() == 1) {
            path.push_back(path.front());
        }
        for (size_t s = 0; s + 1 < path.size(); ++s) {
            const Xy p = path[s];
            const Xy q = path[s + 1];
            hits.clear();
            index.features.query(bgi::intersects(SegmentBox(p, q, radius)), std::back_inserter(hits));
            for (const Entry& hit : hits) {
                const Index::Item& item = index.items[hit.second];
                if (item.junction || !item.locatable) {
                    continue;
                }
                const Xy a{item.a.x, item.a.y};
                const Xy b{item.b.x, item.b.y};
                const auto within = WithinCapsule(a, b, p, q, radius);
                if (!within) {
                    continue;
                }
                const double segmentLength = std::hypot(b.x - a.x, b.y - a.y);
                const double edgeLength = index.edgeLengths[size_t(item.eid - 1)];
                // Fractions can't be computed by dividing by this length, so an edge without
                // length is taken whole.
                if (edgeLength <= 0.0) {
                    portions.push_back({item.eid, {0.0, 1.0}});
                    continue;
                }
                portions.push_back({item.eid,
                                    {(item.startLength + within->first * segmentLength) / edgeLength,
                                     (item.startLength + within->second * segmentLength) / edgeLength}});
            }
        }
    }
    AppendEdgeRanges(portions, true, &ranges);
    return ranges;
}

// Cuts each locatable segment where it meets the rings, keeps the pieces whose middle is inside,
// and then adds the locatable junctions that are inside or on the boundary.
LocatedRanges NetworkLocator::LocateArea(const platform::geom::Geometry& polygon) const {
    LocatedRanges ranges;
    const Index& index = *index_;
    const double tie = TieTolerance();

    // The ring segments and their own index.
    std::vector<std::pair<Xy, Xy>> rings;
    std::vector<Entry> ringEntries;
    platform::geom::Envelope extent;
    for (const auto& part : polygon.parts) {
        std::vector<Xy> ring;
        for (const auto& vertex : part) {
            if (Finite(vertex)) {
                ring.push_back({vertex.x, vertex.y});
                extent.Merge(vertex.x, vertex.y);
            }
        }
        // Too few vertices to enclose anything. They have already been merged into the extent,
        // which just makes the first box query wider.
        if (ring.size() < 3) {
            continue;
        }
        // The last segment of an open ring must be there, or the crossing count would come out
        // wrong for rays that pass through the gap.
        if (ring.front().x != ring.back().x || ring.front().y != ring.back().y) {
            ring.push_back(ring.front());
        }
        for (size_t k = 0; k + 1 < ring.size(); ++k) {
            ringEntries.emplace_back(SegmentBox(ring[k], ring[k + 1], 0.0),
                                     static_cast<uint32_t>(rings.size()));
            rings.emplace_back(ring[k], ring[k + 1]);
        }
    }
    if (rings.empty()) {
        return ranges;
    }
    const Tree ringTree(ringEntries.begin(), ringEntries.end());
    std::vector<Entry> hits;

    // Inside by the even-odd rule, the boundary included.
    const auto inside = [&](Xy p) {
        hits.clear();
        // The box is a thin strip from the point to beyond the right edge of the extent, so it
        // holds the ring segments that a ray to the right can cross as well as those the point may
        // lie on.
        ringTree.query(
            bgi::intersects(BBox(BPoint(p.x - tie, p.y - tie), BPoint(extent.xmax + 1.0, p.y + tie))),
            std::back_inserter(hits));
        bool odd = false;
        for (const Entry& hit : hits) {
            const auto [a, b] = rings[hit.second];
            const Xy d = Minus(b, a);
            const double length2 = Dot(d, d);
            const double t = length2 > 0.0 ? std::clamp(Dot(Minus(p, a), d) / length2, 0.0, 1.0) : 0.0;
            if (std::hypot(p.x - (a.x + t * d.x), p.y - (a.y + t * d.y)) <= tie) {
                return true;
            }
            // An end level with the point counts as not above it. A ray through a vertex where the
            // ring passes from below to above therefore counts one crossing, and one through a
            // peak counts none.
            if ((a.y > p.y) != (b.y > p.y)) {
                const double crossingX = a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
                if (crossingX > p.x) {
                    odd = !odd;
                }
            }
        }
        return odd;
    };

    const BBox area(BPoint(extent.xmin - tie, extent.ymin - tie),
                    BPoint(extent.xmax + tie, extent.ymax + tie));
    std::vector<Entry> candidates;
    index.features.query(bgi::intersects(area), std::back_inserter(candidates));
    std::vector<std::pair<int32_t, std::pair<double, double>>> portions;
    std::vector<double> cuts;
    std::vector<Entry> crossing;
    for (const Entry& candidate : candidates) {
        const Index::Item& item = index.items[candidate.second];
        if (item.junction || !item.locatable) {
            continue;
        }
        const Xy a{item.a.x, item.a.y};
        const Xy b{item.b.x, item.b.y};
        const Xy r = Minus(b, a);
        const double r2 = Dot(r, r);
        // Starting with both ends lets a segment that meets no ring form one piece, which is then
        // inside or outside as a whole.
        cuts.assign({0.0, 1.0});
        crossing.clear();
        ringTree.query(bgi::intersects(SegmentBox(a, b, tie)), std::back_inserter(crossing));
        for (const Entry& hit : crossing) {
            const auto [c, e] = rings[hit.second];
            const Xy s = Minus(e, c);
            const double denominator = Cross(r, s);
            const Xy ca = Minus(c, a);
            // Dividing the cross product by both lengths would give the sine of the angle, so the
            // test for parallel segments does not depend on the scale of the map. A segment
            // without length fails it and gets no further cuts.
            if (std::fabs(denominator) > 1e-12 * std::sqrt(r2 * Dot(s, s))) {
                const double t = Cross(ca, s) / denominator;
                const double u = Cross(ca, r) / denominator;
                // The small slack on the ring's side keeps a crossing right at a ring vertex from
                // slipping between the two segments that share it.
                if (t >= 0.0 && t <= 1.0 && u >= -1e-12 && u <= 1.0 + 1e-12) {
                    cuts.push_back(t);
                }
            } else if (r2 > 0.0) {
                // Parallel segments have no single crossing; where they overlap, the piece changes
                // at the ends of the ring segment. A cut too many does no more than split a piece
                // that AppendEdgeRanges joins again.
                for (const Xy end : {c, e}) {
                    const double t = Dot(Minus(end, a), r) / r2;
                    if (t > 0.0 && t < 1.0) {
                        cuts.push_back(t);
                    }
                }
            }
        }
        std::sort(cuts.begin(), cuts.end());
        const double segmentLength = std::sqrt(r2);
        const double edgeLength = index.edgeLengths[size_t(item.eid - 1)];
        for (size_t k = 0; k + 1 < cuts.size(); ++k) {
            const double t0 = cuts[k];
            const double t1 = cuts[k + 1];
            if (t1 - t0 <= 0.0 && r2 > 0.0) {
                continue;
            }
            // No ring is crossed between two neighbouring cuts, so the middle speaks for the whole
            // piece. For a segment from x = 0 to 10 and a square from 4 to 8 the cuts are 0, 0.4,
            // 0.8, 1; only the middle 0.6 is inside, which gives 0.4 .. 0.8.
            const double middle = 0.5 * (t0 + t1);
            if (!inside(Xy{a.x + middle * r.x, a.y + middle * r.y})) {
                continue;
            }
            if (edgeLength <= 0.0) {
                portions.push_back({item.eid, {0.0, 1.0}});
            } else {
                portions.push_back({item.eid,
                                    {(item.startLength + t0 * segmentLength) / edgeLength,
                                     (item.startLength + t1 * segmentLength) / edgeLength}});
            }
        }
    }
    AppendEdgeRanges(portions, false, &ranges);

    candidates.clear();
    index.junctions.query(bgi::intersects(area), std::back_inserter(candidates));
    for (const Entry& candidate : candidates) {
        const int32_t eid = static_cast<int32_t>(candidate.second);
        const Junction& junction = model_->JunctionAt(eid);
        const NetworkSource* source = model_->FindSource(junction.sourceId);
        // The box query finds junctions in the extent, including those in holes or outside a
        // slanted ring, so each is tested. Unlike in the feature tree, the source's type plays no
        // part here.
        if (source && source->locatable && inside(Xy{junction.x, junction.y})) {
            ranges.junctions.push_back(eid);
        }
    }
    // The tree returns its values in no promised order; sorting gives ascending EIDs.
    std::sort(ranges.junctions.begin(), ranges.junctions.end());
    return ranges;
}

}  // namespace host
