#pragma once

// The order in which the engine sorts its locations: junctions before edges (other pairs of types go on to
// the next key), then EID, position, optionally start cost, and the sides a location allows, allowing ones
// first. Negative, zero or positive.

#include "solver/SearchLocation.h"

namespace meridane {

inline int CompareLocations(const solver::SearchLocation& a,
                            const solver::SearchLocation& b,
                            bool byStartCost) noexcept {
    const bool aJunction = a.ElementType == solver::SearchLocation::kJunction;
    const bool bJunction = b.ElementType == solver::SearchLocation::kJunction;
    const bool aEdge = a.ElementType == solver::SearchLocation::kEdge;
    const bool bEdge = b.ElementType == solver::SearchLocation::kEdge;
    if (aJunction && bEdge) {
        return -1;
    }
    if (aEdge && bJunction) {
        return 1;
    }
    if (a.ElementEID != b.ElementEID) {
        return a.ElementEID < b.ElementEID ? -1 : 1;
    }
    if (a.Position != b.Position) {
        return a.Position < b.Position ? -1 : 1;
    }
    if (byStartCost && a.StartCost != b.StartCost) {
        return a.StartCost < b.StartCost ? -1 : 1;
    }
    if ((a.SideAlong != 0) != (b.SideAlong != 0)) {
        return a.SideAlong != 0 ? -1 : 1;
    }
    if ((a.SideAgainst != 0) != (b.SideAgainst != 0)) {
        return a.SideAgainst != 0 ? -1 : 1;
    }
    return 0;
}

// An edge location at position 0.0 or 1.0 stands on the junction at that end of its edge.
inline bool AtEdgeEnd(const solver::SearchLocation& location) noexcept {
    return location.ElementType == solver::SearchLocation::kEdge &&
           (location.Position == 0.0 || location.Position == 1.0);
}

// Destinations are merged in this order.
inline int CompareDestinationLocations(const solver::SearchLocation& a,
                                       const solver::SearchLocation& b) noexcept {
    return CompareLocations(a, b, false);
}

// Origins are searched in this order.
inline int CompareOriginLocations(const solver::SearchLocation& a, const solver::SearchLocation& b) noexcept {
    return CompareLocations(a, b, true);
}

}  // namespace meridane
