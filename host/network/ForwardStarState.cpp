/*
 * Answers every query as for a network without barriers or cost adjustments. The calls that add,
 * scale or clear leave the object as it was, so the query answers depend on the arguments alone.
 */
#include "host/network/ForwardStarState.h"

namespace host {

struct ForwardStarState::Data {};

ForwardStarState::ForwardStarState(std::shared_ptr<const NetworkModel> model)
    : model_(std::move(model)),
      data_(std::make_unique<Data>()) {}

// Defined here, after Data is complete, because deleting it through a unique_ptr needs the full
// type.
ForwardStarState::~ForwardStarState() = default;

void ForwardStarState::AddJunctionBarrier(int32_t) {}

void ForwardStarState::AddEdgeBarrier(DirectedEdge, double, double) {}

bool ForwardStarState::IsJunctionBarrier(int32_t) const noexcept {
    return false;
}

bool ForwardStarState::IsEdgeBlocked(DirectedEdge) const noexcept {
    return false;
}

TraversableRange ForwardStarState::RangeAround(DirectedEdge, double) const noexcept {
    return {};
}

void ForwardStarState::ScaleJunctionValue(int32_t, int32_t, double) {}

void ForwardStarState::AddJunctionValue(int32_t, int32_t, double) {}

void ForwardStarState::ScaleEdgeValue(DirectedEdge, double, double, int32_t, double) {}

void ForwardStarState::AddEdgeValue(DirectedEdge, double, double, int32_t, double) {}

bool ForwardStarState::HasEdgeAdjustment(DirectedEdge, int32_t) const noexcept {
    return false;
}

void ForwardStarState::ClearJunctions() noexcept {}

void ForwardStarState::ClearEdges() noexcept {}

double ForwardStarState::JunctionValue(int32_t, int32_t, double plainValue) const noexcept {
    return plainValue;
}

// A negative plain value comes back unchanged, whatever the stretch. Otherwise the value is shared
// out by length: 40 from 0.25 to 0.75 gives 40 * 0.5 = 20.
double ForwardStarState::EdgeValue(
    DirectedEdge, int32_t, double plainValue, double from, double to) const noexcept {
    return plainValue < 0.0 ? plainValue : plainValue * (to - from);
}

std::vector<double> ForwardStarState::EdgeIntervals(DirectedEdge, int32_t) const {
    return {};
}

}  // namespace host
