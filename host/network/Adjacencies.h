#pragma once

// The adjacencies of a junction: the plain listing a forward star computes (ListAdjacencies, usable without
// COM) and the adjacencies object that hands it out. The object is created empty by the network, filled by a
// forward star through the host's internal interface IAdjacenciesFill, and positions element objects on its
// entries so that they see the forward star that filled it. One thread at a time.

#include <cstdint>
#include <optional>
#include <vector>

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/traversal.h"
#include "host/model/NetworkModel.h"
#include "host/network/ElementAccess.h"
#include "host/network/NetworkElements.h"
#include "platform/com/unknown.h"

namespace host {

// The traversal settings of a forward star that shape its adjacencies. Attributes are attribute indexes.
struct TraversalSettings {
    bool forward = true;
    // host::UTurnPolicy: 0 never, 1 always, 2 at dead ends, 3 at dead ends and intersections.
    int32_t uturnPolicy = 1;
    std::vector<int32_t> restrictions;
    // -1: no hierarchy.
    int32_t hierarchy = -1;
    int32_t maxHierarchyLevel = kAllHierarchyLevels;
};

// One way on from the junction: a directed edge in travel direction (forward it leaves the junction,
// backward it arrives there) and its traversable piece next to the junction, in the edge's coordinates.
struct AdjacencyEntry {
    DirectedEdge edge;
    double from = 0.0;
    double to = 1.0;
    // The stored turn passed, 0 when none; implicitTurn when the transition is listed as an implicit turn.
    int32_t turn = 0;
    bool implicitTurn = false;
    int32_t farJunction = 0;
    // A restriction or barrier junction, or the piece stops short of it.
    bool farRestricted = false;
    // The model's link values of the edge (NetworkModel::LinkValues).
    const double* linkValues = nullptr;
};

struct AdjacencyListing {
    int32_t junction = 0;
    std::optional<DirectedEdge> arrival;
    bool forward = true;
    // Ordered by EID of the edge, then direction 1 before 2; on the hooked allocator, so that an injected
    // failure reaches the forward star's fill.
    Vector<AdjacencyEntry> entries;
    bool junctionNotSettleable = false;
};

class ForwardStarState;

// Lists the adjacencies of a valid junction into listing (its entries are replaced, their storage kept).
// arrival is the edge the search came by (forward it ends at the junction, backward it starts there) and
// turnFrom the edge before it; both may be absent. Throws std::bad_alloc.
void ListAdjacencies(const ForwardStarState& state,
                     const TraversalSettings& settings,
                     int32_t junction,
                     std::optional<DirectedEdge> arrival,
                     std::optional<DirectedEdge> turnFrom,
                     AdjacencyListing* listing);

}  // namespace host

// Internal to the host: how a forward star fills an adjacencies object.
struct IAdjacenciesFill : IUnknown {
    MERIDANE_INTERFACE(IAdjacenciesFill, "{0FF6D492-47A3-4470-8295-4C102DFE6AB7}");
    // Records what later element queries see and returns the listing to overwrite.
    virtual host::AdjacencyListing& BeginFill(const host::ElementView& view) noexcept = 0;
    // Empties the listing after a failed fill, so that a caller who misses the failure finds no entries
    // rather than those of the junction before.
    virtual void ClearListing() noexcept = 0;
};

namespace host {

class Adjacencies final : public HostObject<Adjacencies, IForwardStarAdjacencies, IAdjacenciesFill> {
public:
    Adjacencies() noexcept = default;
    ~Adjacencies() = default;

    // IForwardStarAdjacencies
    HRESULT get_Count(LONG* count) noexcept override;
    HRESULT HasTurn(LONG index, VARIANT_BOOL* hasTurn) noexcept override;
    HRESULT QueryTurn(LONG index, INetworkTurn* turn) noexcept override;
    HRESULT QueryEdge(LONG index, INetworkEdge* edge, double* from, double* to) noexcept override;
    HRESULT QueryToJunction(LONG index,
                            INetworkJunction* junction,
                            VARIANT_BOOL* restricted) noexcept override;
    HRESULT get_JunctionNotSettleable(VARIANT_BOOL* notSettleable) noexcept override;

    // IAdjacenciesFill
    AdjacencyListing& BeginFill(const ElementView& view) noexcept override;
    void ClearListing() noexcept override;

private:
    // The entry at index; E_INVALIDARG, raised, when there is none.
    HRESULT EntryAt(LONG index, const AdjacencyEntry** entry) const noexcept;
    // A foreign element object is refused here, under this interface; an element object of the network
    // is then positioned on an entry's element without fail.
    HRESULT CheckElement(INetworkElement* element) noexcept;
    HRESULT Position(INetworkElement* element,
                     int32_t eid,
                     LONG direction,
                     const double* linkValues = nullptr) noexcept;

    ElementView view_;
    AdjacencyListing listing_;
    ElementCache elements_;
};

}  // namespace host
