#pragma once

// NetworkLocator: the spatial index of one network model and the searches of the locating object. An R-tree
// holds the segments of every edge and the points of every junction-feature junction, locatable or not (an
// unlocatable feature is only passed over, which the on-closest answer reports); a second R-tree holds every
// junction for junction snapping and area ranges.
//
// Conventions of the answers:
// - Distances and tolerances are in map units, measured in the plane of the coordinates (degrees too).
// - A location's position is a fraction of its feature's length in the digitised direction: a point on an
//   edge at fraction f of the edge's length lies at FromPosition + f (ToPosition - FromPosition) of the
//   feature (through the edge's position map when it has one). A junction feature's position is 0.
// - Side 1 is right of the digitised direction, 2 left; a point on the feature itself gets side 1 (onLine).
// - Ties within kTieTolerance of the smallest distance go to the lower source id, then OID, then position.
// - Range positions are fractions of the directed edge (0 at its start in its direction): an edge portion [a,
// b] in the
//   digitised direction gives [a, b] along and [1 - b, 1 - a] against.
//
// Built once, then read-only: any thread may search it. Construction throws std::bad_alloc.

#include <cstdint>
#include <memory>
#include <vector>

#include "host/model/NetworkModel.h"
#include "platform/geometry/model.h"

namespace host {

struct LocatedPoint {
    bool found = false;
    ElementType elementType = ElementType::Edge;
    // The edge or junction the location lies on, and the fraction along the digitised edge.
    int32_t eid = 0;
    double edgeFraction = 0.0;
    int32_t sourceId = 0;
    int32_t oid = 0;
    double position = 0.0;
    int32_t side = 1;
    bool onLine = false;
    platform::geom::Vertex snapped;
    double distance = 0.0;
    // FALSE when a nearer feature of an unlocatable source was passed over.
    bool onClosest = true;
};

struct LocatedEdgeRange {
    int32_t eid = 0;
    Direction direction = Direction::Along;
    double from = 0.0;
    double to = 0.0;

    friend bool operator==(const LocatedEdgeRange&, const LocatedEdgeRange&) = default;
};

// Junctions ascending; edge ranges by EID, then direction, then position.
struct LocatedRanges {
    std::vector<int32_t> junctions;
    std::vector<LocatedEdgeRange> edges;
};

// A distance in metres in map units of the reference: through the unit table for projected references, the
// length of a degree at the equator for geographic ones; unchanged for an unknown unit.
double MetersToMapUnits(double meters, const SpatialReferenceSpec& reference) noexcept;

class NetworkLocator {
public:
    // Distances closer than this (relative to the network's size, at least this much in absolute terms) are
    // equal.
    static constexpr double kTieTolerance = 1e-9;

    explicit NetworkLocator(std::shared_ptr<const NetworkModel> model);
    ~NetworkLocator();

    NetworkLocator(const NetworkLocator&) = delete;
    NetworkLocator& operator=(const NetworkLocator&) = delete;

    const std::shared_ptr<const NetworkModel>& Model() const noexcept { return model_; }

    // The nearest point of the nearest locatable edge or junction feature within searchTolerance of (x, y);
    // found FALSE when there is none (or a coordinate is not finite). A point within junctionSnapTolerance of
    // a junction snaps to that junction: the location is its junction feature when locatable, else the end
    // of its lowest incident locatable edge feature.
    LocatedPoint LocatePoint(double x, double y, double searchTolerance, double junctionSnapTolerance) const;

    // Every portion of a locatable edge within tolerance of the polyline, both directions; no junctions.
    LocatedRanges LocateLine(const platform::geom::Geometry& polyline, double tolerance) const;

    // Every portion of a locatable edge inside the polygon (its boundary included) and every junction of a
    // locatable source inside it. Rings combine by the even-odd rule, so holes stay outside.
    LocatedRanges LocateArea(const platform::geom::Geometry& polygon) const;

private:
    struct Index;

    double TieTolerance() const noexcept { return tieTolerance_; }

    // Feature position of a fraction along the digitised edge.
    double FeaturePosition(int32_t eid, double fraction) const noexcept;

    // Sorts and merges the portions of each edge and writes them in both directions.
    void AppendEdgeRanges(std::vector<std::pair<int32_t, std::pair<double, double>>>& portions,
                          bool keepPoints,
                          LocatedRanges* ranges) const;

    std::shared_ptr<const NetworkModel> model_;
    std::unique_ptr<Index> index_;
    double tieTolerance_ = kTieTolerance;
};

}  // namespace host
