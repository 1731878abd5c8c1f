#pragma once

// Pairs the Routes rows with the shapes the dissolve-path agent makes. Pairing by position is wrong as soon
// as a route has no line (a stop with Status 1 to 5) or a line has no row (a route dropped by the grouping),
// and a Routes row's Name is no key either (the unnamed route's row is named "first - last" or left empty).
// So the route writer records, for each Routes ObjectID, the name under which the stops were grouped, and the
// stop-sequence lines are keyed by the same normalised name. True shapes are keyed by the RouteID, which is
// the Routes row's ObjectID; a route without edge rows has no dissolved path, so each path is matched by its
// key and waits for its own row.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/interfaces/geometry.h"
#include "host/interfaces/messages.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/variant.h"

#include "solver/interfaces/dissolve_path_agent.h"

namespace meridane {

// The one normalisation of route names that the stop grouping and the stop-sequence lines share: leading and
// trailing white space trimmed, then lower-cased. Throws std::bad_alloc.
std::u16string NormalizedRouteName(std::u16string_view name);

class RouteShapePairing {
public:
    // The route writer: the Routes row objectId holds the route grouped under groupedName (any form; it is
    // normalised here). E_OUTOFMEMORY when it cannot be kept.
    HRESULT RecordRoute(LONG objectId, std::u16string_view groupedName) noexcept;

    // Reads the agent's stop-sequence lines and keys each by its key, a route name; a key met again keeps the
    // first line. E_OUTOFMEMORY when the index cannot be kept; a failing agent call is returned.
    HRESULT IndexLines(ITQDissolvePathAgent* agent) noexcept;

    // The index of the line of the Routes row, or -1 when the row has no recorded route or its route no line
    // (the row then gets an empty shape and message 1128).
    LONG LineOf(LONG objectId) const noexcept;

private:
    std::unordered_map<LONG, std::u16string> routeNames_;
    std::unordered_map<std::u16string, LONG> lines_;
};

// Hands out the dissolved paths of a forward walk to the Routes rows, in the rows' ObjectID order.
class DissolvedPathPairing {
public:
    explicit DissolvedPathPairing(ITQDissolvePathAgent* agent) noexcept : agent_(agent) {}

    // The shape of the Routes row objectId: S_OK with its dissolved path; S_FALSE with null when the row's
    // route has no path or a path without geometry (the row gets an empty shape). Paths of routes that no row
    // asks for before a later one are passed over; a path with a later key waits for its own row. A failing
    // agent call (E_ABORT on cancel) is returned. *unmade (when given) tells that the row's route had a path
    // the agent could not draw, as against a route without edge rows.
    HRESULT ShapeFor(LONG objectId,
                     ITrackCancel* cancel,
                     ComPtr<IGeometry>* shape,
                     bool* unmade = nullptr) noexcept;

private:
    // Fetches the next path into the pending slot; exhausted_ is set when the agent has none left.
    HRESULT FetchNext(ITrackCancel* cancel) noexcept;

    ITQDissolvePathAgent* agent_;
    bool hasPending_ = false;
    bool exhausted_ = false;
    LONG pendingKey_ = 0;
    HRESULT pendingResult_ = S_OK;
    ComPtr<IGeometry> pendingShape_;
};

}  // namespace meridane
