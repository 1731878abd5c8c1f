/*
 * Lists the edges on which a search can continue from a junction, and hands the list out entry by
 * entry through COM methods. ListAdjacencies fills an AdjacencyListing from the model, the
 * barriers and the traversal settings. An Adjacencies object owns one such listing: BeginFill sets
 * the view and returns the listing to be filled, and the query methods then read entries by index.
 * Those methods check their pointers, look up the entry, and position the caller's own element
 * objects on it, so no element is created per entry.
 */
#include "host/network/Adjacencies.h"

#include <algorithm>
#include <span>

#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/network.h"
#include "host/model/ForwardStarState.h"
#include "host/model/TurnMatcher.h"
#include "host/network/NetworkElements.h"

namespace host {

namespace {

// An edge's restriction through the link values where the model keeps them.
bool EdgeRestrictedBy(const NetworkModel& model,
                      const std::vector<int32_t>& restrictions,
                      const JunctionLink& link,
                      const double* values) noexcept {
    // Any non-zero value restricts the edge, and an empty list restricts nothing. An attribute
    // with a slot is read straight from the link's values; a negative slot means it has to be
    // asked from the model.
    for (const int32_t r : restrictions) {
        const int32_t slot = model.LinkValueSlot(r);
        const double value =
            slot >= 0 ? values[slot] : model.Value(r, ElementType::Edge, link.edge.eid, link.edge.direction);
        if (value != 0.0) {
            return true;
        }
    }
    return false;
}

bool RestrictedBy(const NetworkModel& model,
                  const std::vector<int32_t>& restrictions,
                  ElementType type,
                  int32_t eid,
                  Direction direction) noexcept {
    for (const int32_t r : restrictions) {
        if (model.Value(r, type, eid, direction) != 0.0) {
            return true;
        }
    }
    return false;
}

// The degree is the number of edges at the junction. With kAtDeadEndsAndIntersections a degree of
// 2, where the road merely continues, is the refused case: 1 and 3 pass. A policy value not named
// here allows the turn.
bool UTurnAllowed(int32_t policy, size_t degree) noexcept {
    switch (policy) {
        case UTurnPolicy::kNever:
            return false;
        case UTurnPolicy::kAtDeadEnds:
            return degree == 1;
        case UTurnPolicy::kAtDeadEndsAndIntersections:
            return degree == 1 || degree >= 3;
        default:
            return true;
    }
}

}  // namespace

// Tests run per link in this order: U-turn, edge restrictions, hierarchy level, barriers on the
// edge, then the turn. Failing one leaves the edge out of the listing. A restricted far junction
// does not: the edge is still listed, with farRestricted set, since it can be travelled up to that
// point. Without an arrival edge the U-turn and turn tests do not apply.
void ListAdjacencies(const ForwardStarState& state,
                     const TraversalSettings& settings,
                     int32_t junction,
                     std::optional<DirectedEdge> arrival,
                     std::optional<DirectedEdge> turnFrom,
                     AdjacencyListing* listing) {
    const NetworkModel& model = state.Model();
    const bool forward = settings.forward;
    listing->junction = junction;
    listing->arrival = arrival;
    listing->forward = forward;
    // Clearing keeps the vector's capacity, so a listing that is filled again and again soon stops
    // allocating.
    listing->entries.clear();
    listing->junctionNotSettleable = false;

    // Only an arrival edge can be turned back on.
    const bool uturnAllowed = !arrival || settings.uturnPolicy == UTurnPolicy::kAlways ||
                              UTurnAllowed(settings.uturnPolicy, model.IncidentEdges(junction).size());
    // Computed once per listing, because the answer is the same for every link and takes a pass
    // over the attributes.
    const bool implicitTurns = arrival.has_value() && HasImplicitTurnValues(model);
    const bool levelLimited = settings.hierarchy >= 0 && settings.maxHierarchyLevel != kAllHierarchyLevels;
    if (arrival) {
        // Set when the listing may differ by arrival edge: U-turns are limited, implicit turns
        // carry values, or a stored turn has its last transition here. What was found for one
        // arrival edge then need not hold for another. HasTurnsThrough walks the links, so it is
        // asked last.
        listing->junctionNotSettleable = settings.uturnPolicy != UTurnPolicy::kAlways || implicitTurns ||
                                         HasTurnsThrough(model, junction, forward);
    }

    const bool edgeEntries = state.HasEdgeEntries();
    const bool junctionBarriers = state.HasJunctionBarriers();

    // Forward the ways on leave the junction, backward they arrive there.
    for (const JunctionLink& link : forward ? model.LinksLeaving(junction) : model.LinksEntering(junction)) {
        const DirectedEdge d = link.edge;
        // A U-turn is the same edge in the opposite direction. A loop edge that leaves again in
        // its arrival direction is not one and stays listed.
        if (arrival && !uturnAllowed && d.eid == arrival->eid &&
            d.direction == Opposite(arrival->direction)) {
            continue;
        }
        const double* values = model.LinkValues(link, !forward);
        // The engine reads these values next, through the edge element; fetching them now overlaps the
        // cache miss with the listing.
        __builtin_prefetch(values);
        if (EdgeRestrictedBy(model, settings.restrictions, link, values)) {
            continue;
        }
        if (levelLimited) {
            const int32_t slot = model.LinkValueSlot(settings.hierarchy);
            const double stored =
                slot >= 0 ? values[slot]
                          : model.Value(settings.hierarchy, ElementType::Edge, d.eid, d.direction);
            // Stored levels below 1 count as level 1. With a maximum of 2, a stored 0 is kept and
            // a stored 3 is skipped.
            if (std::max(1.0, stored) > settings.maxHierarchyLevel) {
                continue;
            }
        }
        // The piece next to the junction: it must start there, and it reaches the far junction only when
        // no barrier stops it.
        AdjacencyEntry entry;
        entry.edge = d;
        entry.linkValues = values;
        bool reachesFar = false;
        // With no entries on any edge the range lookup is skipped, and from and to keep the values
        // a new entry starts with.
        if (!edgeEntries) {
            reachesFar = true;
        } else if (forward) {
            // Forward the junction lies at position 0. A range from 0 to 0.4 gives an entry that
            // ends at 0.4 and does not reach the far junction; a range that does not reach the low
            // end cannot be entered from here.
            const TraversableRange range = state.RangeAround(d, 0.0);
            if (!range.lowReachesEnd) {
                continue;
            }
            entry.from = 0.0;
            entry.to = range.high;
            reachesFar = range.highReachesEnd;
        } else {
            // Backward the junction lies at position 1, so the roles of the ends swap: a range
            // from 0.6 to 1 is listed with from 0.6 and to 1, and the far junction is at the low
            // end.
            const TraversableRange range = state.RangeAround(d, 1.0);
            if (!range.highReachesEnd) {
                continue;
            }
            entry.from = range.low;
            entry.to = 1.0;
            reachesFar = range.lowReachesEnd;
        }
        if (arrival) {
            // A stored turn takes precedence: when one matches, only its own values decide and the
            // implicit turn values are not consulted.
            entry.turn = MatchStoredTurn(model, *arrival, turnFrom, d, forward);
            if (entry.turn != 0) {
                if (RestrictedBy(model, settings.restrictions, ElementType::Turn, entry.turn,
                                 Direction::None)) {
                    continue;
                }
            } else if (implicitTurns) {
                // The implicit turn is valued in travel order, so in backward traversal the
                // candidate comes first and the arrival edge second.
                const DirectedEdge first = forward ? *arrival : d;
                const DirectedEdge second = forward ? d : *arrival;
                bool restricted = false;
                for (const int32_t r : settings.restrictions) {
                    restricted = restricted || model.ImplicitTurnValue(r, first, second) != 0.0;
                }
                if (restricted) {
                    continue;
                }
                entry.implicitTurn = true;
            }
        }
        entry.farJunction = link.farJunction;
        // The checks go from cheapest to dearest and stop at the first that holds. When the edge
        // piece ends before the far junction, its barriers and restrictions no longer matter.
        entry.farRestricted = !reachesFar ||
                              (junctionBarriers && state.IsJunctionBarrier(entry.farJunction)) ||
                              RestrictedBy(model, settings.restrictions, ElementType::Junction,
                                           entry.farJunction, Direction::None);
        listing->entries.push_back(entry);
    }
}

// IForwardStarAdjacencies

HRESULT Adjacencies::get_Count(LONG* count) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStarAdjacencies.get_Count">(); FAILED(hr)) {
        return hr;
    }
    if (!count) {
        return NullPointer();
    }
    *count = static_cast<LONG>(listing_.entries.size());
    return S_OK;
}

HRESULT Adjacencies::HasTurn(LONG index, VARIANT_BOOL* hasTurn) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStarAdjacencies.HasTurn">(); FAILED(hr)) {
        return hr;
    }
    if (!hasTurn) {
        return NullPointer();
    }
    const AdjacencyEntry* entry = nullptr;
    if (const HRESULT hr = EntryAt(index, &entry); FAILED(hr)) {
        return hr;
    }
    *hasTurn = entry->turn != 0 || entry->implicitTurn ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT Adjacencies::QueryTurn(LONG index, INetworkTurn* turn) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStarAdjacencies.QueryTurn">(); FAILED(hr)) {
        return hr;
    }
    if (!turn) {
        return NullPointer();
    }
    const AdjacencyEntry* entry = nullptr;
    if (const HRESULT hr = EntryAt(index, &entry); FAILED(hr)) {
        return hr;
    }
    // A stored turn is positioned by its EID alone. An implicit turn has no EID and is described
    // by its two edges and the junction between them.
    if (entry->turn != 0) {
        return Position(turn, entry->turn, EdgeDirection::kNone);
    }
    if (!entry->implicitTurn || !listing_.arrival) {
        return Fail(E_FAIL, u"The entry passes no turn.");
    }
    // Position does this check itself, but the implicit path does not go through it, so a foreign
    // element object is refused here.
    if (const HRESULT hr = CheckElement(turn); FAILED(hr)) {
        return hr;
    }
    // The edges are passed in travel order, matching the order ListAdjacencies used to value the
    // turn.
    const DirectedEdge arrival = *listing_.arrival;
    return listing_.forward ? PositionImplicitTurn(turn, view_, arrival, listing_.junction, entry->edge)
                            : PositionImplicitTurn(turn, view_, entry->edge, listing_.junction, arrival);
}

HRESULT Adjacencies::QueryEdge(LONG index, INetworkEdge* edge, double* from, double* to) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStarAdjacencies.QueryEdge">(); FAILED(hr)) {
        return hr;
    }
    if (!edge || !from || !to) {
        return NullPointer();
    }
    const AdjacencyEntry* entry = nullptr;
    if (const HRESULT hr = EntryAt(index, &entry); FAILED(hr)) {
        return hr;
    }
    // The link values found while listing go along, so the edge element need not look them up
    // again. from and to are written only after the positioning succeeded.
    if (const HRESULT hr =
            Position(edge, entry->edge.eid, static_cast<LONG>(entry->edge.direction), entry->linkValues);
        FAILED(hr)) {
        return hr;
    }
    *from = entry->from;
    *to = entry->to;
    return S_OK;
}

HRESULT Adjacencies::QueryToJunction(LONG index,
                                     INetworkJunction* junction,
                                     VARIANT_BOOL* restricted) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStarAdjacencies.QueryToJunction">(); FAILED(hr)) {
        return hr;
    }
    if (!junction || !restricted) {
        return NullPointer();
    }
    const AdjacencyEntry* entry = nullptr;
    if (const HRESULT hr = EntryAt(index, &entry); FAILED(hr)) {
        return hr;
    }
    // The far junction is positioned even when it is restricted; the flag tells the caller.
    if (const HRESULT hr = Position(junction, entry->farJunction, EdgeDirection::kNone); FAILED(hr)) {
        return hr;
    }
    *restricted = entry->farRestricted ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT Adjacencies::get_JunctionNotSettleable(VARIANT_BOOL* notSettleable) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStarAdjacencies.get_JunctionNotSettleable">();
        FAILED(hr)) {
        return hr;
    }
    if (!notSettleable) {
        return NullPointer();
    }
    *notSettleable = listing_.junctionNotSettleable ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// IAdjacenciesFill

AdjacencyListing& Adjacencies::BeginFill(const ElementView& view) noexcept {
    // The view is copied only when its model or star differs from the current one. The old entries
    // stay until the caller fills the listing, which ListAdjacencies starts by clearing them.
    if (view_.model != view.model || view_.star != view.star) {
        view_ = view;
    }
    return listing_;
}

// Afterwards get_Count gives 0 and every index is out of range. The view is kept for the next
// fill.
void Adjacencies::ClearListing() noexcept {
    listing_.junction = 0;
    listing_.arrival.reset();
    listing_.entries.clear();
    listing_.junctionNotSettleable = false;
}

HRESULT Adjacencies::EntryAt(LONG index, const AdjacencyEntry** entry) const noexcept {
    // The sign is tested before the cast, which would turn -1 into a huge unsigned number. The
    // pointer handed out refers into the listing and is valid only until the entries change.
    if (index < 0 || static_cast<size_t>(index) >= listing_.entries.size()) {
        return Fail(E_INVALIDARG, u"The index is out of range.");
    }
    *entry = &listing_.entries[static_cast<size_t>(index)];
    return S_OK;
}

HRESULT Adjacencies::CheckElement(INetworkElement* element) noexcept {
    if (!elements_.Find(element)) {
        return Fail(E_INVALIDARG, u"The element object was not made by the network.");
    }
    return S_OK;
}

HRESULT Adjacencies::Position(INetworkElement* element,
                              int32_t eid,
                              LONG direction,
                              const double* linkValues) noexcept {
    // Elements are found by the object's pointer; one that elements_ does not know is refused
    // before anything is written to it.
    const FoundElement* found = elements_.Find(element);
    if (!found) {
        return Fail(E_INVALIDARG, u"The element object was not made by the network.");
    }
    return PositionFoundElement(*found, view_, eid, direction, linkValues);
}

}  // namespace host
