#pragma once

// The barriers and cost adjustments of one forward star, and the value rules of directed edges and
// junctions under them. Positions are fractions in the directed element's coordinates (0 at its start, 1 at
// its end; for direction 2 the start is the digitised to-junction). Attributes are attribute indexes of the
// model, not ids. Element objects positioned through a forward star read its state; the forward star alone
// changes it. An empty state costs nothing per element.

#include <cstdint>
#include <memory>
#include <vector>

#include "host/model/NetworkModel.h"

namespace host {

// The maximal traversable interval around a position. A flag is true exactly when its bound is an end of
// the element that no barrier blocks (the piece reaches the junction).
struct TraversableRange {
    double low = 0.0;
    double high = 1.0;
    bool lowReachesEnd = true;
    bool highReachesEnd = true;
};

class ForwardStarState {
public:
    explicit ForwardStarState(std::shared_ptr<const NetworkModel> model);
    ~ForwardStarState();

    ForwardStarState(const ForwardStarState&) = delete;
    ForwardStarState& operator=(const ForwardStarState&) = delete;

    const NetworkModel& Model() const noexcept { return *model_; }

    // Barriers. Edge barriers are closed ranges [from, to] per directed edge (a point barrier is [p, p]);
    // overlapping ranges merge.
    void AddJunctionBarrier(int32_t eid);
    void AddEdgeBarrier(DirectedEdge edge, double from, double to);
    bool IsJunctionBarrier(int32_t eid) const noexcept;
    // Whether any junction barrier, or any edge barrier or edge adjustment, is held: without one a listing
    // need not ask about each element.
    bool HasJunctionBarriers() const noexcept;
    bool HasEdgeEntries() const noexcept;
    // The barrier ranges cover the whole direction [0, 1].
    bool IsEdgeBlocked(DirectedEdge edge) const noexcept;
    // Inside or on a barrier: [p, p] with both flags false.
    TraversableRange RangeAround(DirectedEdge edge, double p) const noexcept;

    // Cost adjustments.
    void ScaleJunctionValue(int32_t eid, int32_t attribute, double factor);
    void AddJunctionValue(int32_t eid, int32_t attribute, double value);
    void ScaleEdgeValue(DirectedEdge edge, double from, double to, int32_t attribute, double factor);
    void AddEdgeValue(DirectedEdge edge, double from, double to, int32_t attribute, double value);
    bool HasEdgeAdjustment(DirectedEdge edge, int32_t attribute) const noexcept;

    // Junction barriers and junction adjustments removed; edge barriers and edge adjustments removed.
    void ClearJunctions() noexcept;
    void ClearEdges() noexcept;

    // The value of a junction given its plain value: scaled and raised by its adjustments; a negative
    // value stays as it is.
    double JunctionValue(int32_t eid, int32_t attribute, double plainValue) const noexcept;

    // The value of the portion [from, to] (from <= to) of a directed edge whose plain value over the whole
    // edge is plainValue: the plain value times the scaled length of the portion plus the added costs at
    // points q with from <= q <= to. A negative plain value is returned unchanged; descriptors follow the
    // linear rule without adjustments; restriction and hierarchy values are the element's.
    double EdgeValue(
        DirectedEdge edge, int32_t attribute, double plainValue, double from, double to) const noexcept;

    // Empty when the directed edge has no adjustment of the attribute; otherwise an even list of positions
    // in increasing order covering [0, 1] completely, split at every scaled-range bound, with the
    // zero-length interval [q, q] at every added-cost point q.
    std::vector<double> EdgeIntervals(DirectedEdge edge, int32_t attribute) const;

private:
    struct Data;

    std::shared_ptr<const NetworkModel> model_;
    std::unique_ptr<Data> data_;
};

}  // namespace host
