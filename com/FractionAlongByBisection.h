#pragma once

#include "host/interfaces/traversal.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"

namespace meridane {

// Targets closer than this to an end of the range are taken as that end, which spares the bisection's
// queries.
inline constexpr double kFractionSnapTolerance = 1.0 / 4194304.0;  // 2^-22

// The fraction of an edge at which the value running monotonely from `from` (fraction 0) to `to` (fraction
// 1), rising or falling, reaches target. Without bisect the value is taken as linear in the fraction; with it
// the edge's position at a fraction is bisected, at most 51 queries. E_INVALIDARG (fraction untouched) when
// target lies outside the range; a failing query ends the search with its HRESULT and the fraction reached so
// far.
[[nodiscard]] HRESULT FractionAlongByBisection(
    bool bisect, INetworkEdge* element, double from, double to, double target, double* fraction) noexcept;

}  // namespace meridane
