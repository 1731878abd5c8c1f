#pragma once

#include <optional>
#include <vector>

#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteEval.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"

namespace vrptest {

// The route with the given stops inserted at the positions they carry (final positions, as insert_stops
// takes them), found by a real insertion into a copy of the sequence and priced from the copy's summary;
// nullopt when the copy refuses them or its evaluation gives any bit outside the tolerated ones. The stops'
// position fields are kept.
std::optional<meridane::VRP::Route_eval> RealInsertion(meridane::VRP::Route& route,
                                                       const meridane::VRP::Route_segment& sequence,
                                                       std::vector<meridane::VRP::Stop*> stops,
                                                       uint32_t tolerated = 0);

// The best insertion of an order stop found without the insertion's shortcuts: every candidate position of
// the insertion rules (anchors, and no position between two identical orders), every position of a pair's
// first stop below it, and for an order that needs a renewal visit the first position from the end of its
// renewal window where some entry fits, each by a real insertion into a copy. No lower bound, no cost
// limit, no evaluation in place. Nullopt when nothing fits.
std::optional<meridane::VRP::Route_eval> BruteForceInsertion(meridane::VRP::Route& route,
                                                             meridane::VRP::Route_segment& sequence,
                                                             meridane::VRP::Order_stop& stop);

// The same at one position of the stop (before the stop now there), without the anchor rules.
std::optional<meridane::VRP::Route_eval> BruteForceInsertionAt(meridane::VRP::Route& route,
                                                               meridane::VRP::Route_segment& sequence,
                                                               meridane::VRP::Order_stop& stop,
                                                               int32_t position);

}  // namespace vrptest
