#pragma once

// The network and its query interface, network elements, adjacencies, element enumerations, the forward
// star, the locator, network locations and location ranges. Slot numbers follow host/interfaces/messages.h.
//
// Element ids (EIDs) are dense from 1 per element type; 0 and negative ids are never valid and give
// host::kElementIdDoesNotExist. A fraction along a directed edge element runs from 0 at its start to 1 at its
// end, in the element's direction (for direction 2 the start is the digitised to-junction); values, ranges,
// barriers and intervals of a directed element all use these coordinates. Element objects are views: a
// query positions them, and one positioned through a forward star sees that forward star's barriers and cost
// adjustments.

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct IDoubleArray;
struct ILongArray;
struct INetworkAttribute;
struct IObjectArray;
struct IOidSet;
struct IPoint;
struct IRow;
struct ISolveContext;

namespace host {

// The answer for an element id that does not exist.
inline constexpr HRESULT kElementIdDoesNotExist = MakeHResult(0x80042271u);

struct EdgeDirection {
    static constexpr LONG kNone = 0;
    static constexpr LONG kAlong = 1;
    static constexpr LONG kAgainst = 2;
};

// Side of an edge, seen along its digitised direction.
struct SideOfEdge {
    static constexpr LONG kRight = 1;
    static constexpr LONG kLeft = 2;
};

struct CurbApproach {
    static constexpr LONG kEitherSide = 0;
    static constexpr LONG kRightSide = 1;
    static constexpr LONG kLeftSide = 2;
    static constexpr LONG kNoUTurn = 3;
};

// Usage of a time given to a value lookup: the start or the end of the traversal.
struct TimeUsage {
    static constexpr LONG kStart = 1;
    static constexpr LONG kEnd = 2;
};

struct TurnKind {
    static constexpr LONG kStored = 1;
    static constexpr LONG kImplicit = 2;
};

// How an edge takes part in stored turns of three or more edges.
struct TurnParticipation {
    static constexpr LONG kNone = 0;
    static constexpr LONG kInner = 1;
    static constexpr LONG kFirst = 2;
};

// MaxTraversableHierarchyLevel that keeps every edge.
inline constexpr LONG kAllHierarchyLevels = 0x7FFFFFFF;

}  // namespace host

struct IEnumNetworkElement;
struct IForwardStar;
struct IForwardStarAdjacencies;
struct ILocationRanges;
struct INetworkEdge;
struct INetworkElement;
struct INetworkJunction;
struct INetworkLocation;
struct INetworkTurn;

// The network as a forward star sees it; the forward star's slot 9 answers it and QueryInterface gives the
// query interface.
struct INetwork : IUnknown {
    MERIDANE_INTERFACE(INetwork, "{1D296E05-FF78-45D6-8F6D-DE6F1D47F772}");
    virtual HRESULT get_AttributeByID(LONG id, INetworkAttribute** attribute) noexcept = 0;  // slot 6
    // A new forward star for one solve, owned by the caller.
    virtual HRESULT CreateForwardStar(IForwardStar** forwardStar) noexcept = 0;  // slot 7
    virtual HRESULT get_AttributeCount(LONG* count) noexcept = 0;                // slot 8
};

struct INetworkQuery : IUnknown {
    MERIDANE_INTERFACE(INetworkQuery, "{1214F431-2A68-4698-8107-B0D4A49EECF6}");
    // The number of elements of a host::ElementTypeCode: the largest EID.
    virtual HRESULT get_ElementCount(LONG elementType, LONG* count) noexcept = 0;  // slot 8
    // An empty element object of that type (answering INetworkJunction, INetworkEdge or INetworkTurn).
    virtual HRESULT CreateNetworkElement(LONG elementType, INetworkElement** element) noexcept = 0;  // slot 9
    // Positions the element on the directed edge (host::EdgeDirection 1 or 2).
    virtual HRESULT QueryEdge(LONG eid, LONG direction, INetworkEdge* edge) noexcept = 0;  // slot 10
    virtual HRESULT QueryJunction(LONG eid, INetworkJunction* junction) noexcept = 0;      // slot 11
    // The element's value of the time-zone attribute (0 = no zone).
    virtual HRESULT get_TimeZoneIndex(INetworkElement* element, LONG* zone) noexcept = 0;  // slot 21
    // Local time of the zone to UTC, in place; zone 0 is the identity.
    virtual HRESULT LocalToUTC(LONG zone, DATE* time) noexcept = 0;  // slot 22
    virtual HRESULT UTCToLocal(LONG zone, DATE* time) noexcept = 0;  // slot 23
    virtual HRESULT QueryTurn(LONG eid, INetworkTurn* turn) noexcept = 0;
    // An empty adjacencies object for forward stars to fill.
    virtual HRESULT CreateAdjacencies(IForwardStarAdjacencies** adjacencies) noexcept = 0;
    // The elements of the features with those object ids of a source: a junction feature gives its junction,
    // an edge feature every edge of it in direction 1. Order: object id, then position on the feature, then
    // EID.
    virtual HRESULT EnumerateElements(LONG sourceId,
                                      IOidSet* oids,
                                      IEnumNetworkElement** elements) noexcept = 0;
    // The edges of the feature whose position range holds the position (both at a shared end), or the
    // feature's junction.
    virtual HRESULT ElementsAtPosition(LONG sourceId,
                                       LONG oid,
                                       double position,
                                       IEnumNetworkElement** elements) noexcept = 0;
    // Prepares time-dependent values for a start time (usage host::TimeUsage); validFrom and validTo
    // receive the span the preparation holds for.
    virtual HRESULT PrepareTime(DATE time, LONG usage, DATE* validFrom, DATE* validTo) noexcept = 0;
};

// Common to junction, edge and turn elements.
struct INetworkElement : IUnknown {
    MERIDANE_INTERFACE(INetworkElement, "{42563E21-1B59-4AA8-BC3A-76E116F97B37}");
    virtual HRESULT get_EID(LONG* eid) noexcept = 0;
    // host::ElementTypeCode.
    virtual HRESULT get_ElementType(LONG* type) noexcept = 0;
    virtual HRESULT get_SourceID(LONG* id) noexcept = 0;
    virtual HRESULT get_SourceOID(LONG* oid) noexcept = 0;
    // Costs and descriptors as doubles (negative: not traversable), restrictions as VARIANT_BOOL, hierarchy
    // and time zones as VT_I4; for edges the value of the whole directed edge.
    virtual HRESULT AttributeValue(LONG attributeId, VARIANT* value) noexcept = 0;
    // The value at local time (usage host::TimeUsage: time is the start or the end of the traversal).
    virtual HRESULT AttributeValueByTime(LONG attributeId,
                                         DATE time,
                                         LONG usage,
                                         VARIANT* value) noexcept = 0;
    virtual HRESULT get_TimeZoneIndex(LONG* zone) noexcept = 0;
};

struct INetworkJunction : INetworkElement {
    MERIDANE_INTERFACE(INetworkJunction, "{374FC2F5-C327-44B8-8B30-FE3F35B170F4}");
    // Writes x, y and z into the point.
    virtual HRESULT QueryPoint(IPoint* point) noexcept = 0;
    // Empties the list: the host keeps no junction detail.
    virtual HRESULT FillDetailList(ILongArray* details) noexcept = 0;
    virtual HRESULT get_Degree(LONG* degree) noexcept = 0;
};

struct INetworkEdge : INetworkElement {
    MERIDANE_INTERFACE(INetworkEdge, "{61290E48-3B78-41E5-A346-80ACEF635663}");
    // The position on the source feature at a fraction of the directed edge, monotone in the fraction.
    virtual HRESULT SourcePositionAtFraction(double fraction, double* position) noexcept = 0;  // slot 18
    // host::EdgeDirection, as queried.
    virtual HRESULT get_Direction(LONG* direction) noexcept = 0;
    // Positions the two elements on the ends in the element's direction.
    virtual HRESULT QueryJunctions(INetworkJunction* from, INetworkJunction* to) noexcept = 0;
    // Source positions of the element's start and end.
    virtual HRESULT get_FromPosition(double* position) noexcept = 0;
    virtual HRESULT get_ToPosition(double* position) noexcept = 0;
    // The inverse of SourcePositionAtFraction.
    virtual HRESULT FractionAtSourcePosition(double position, double* fraction) noexcept = 0;
    // The value over the portion [from, to] of the directed element (fractions, from <= to).
    virtual HRESULT AttributeValueOverPortion(LONG attributeId,
                                              double from,
                                              double to,
                                              VARIANT* value) noexcept = 0;
    virtual HRESULT AttributeValueOverPortionByTime(
        LONG attributeId, double from, double to, DATE time, LONG usage, VARIANT* value) noexcept = 0;
    // host::TurnParticipation.
    virtual HRESULT get_TurnParticipation(LONG* participation) noexcept = 0;
    virtual HRESULT get_Skip(VARIANT_BOOL* skip) noexcept = 0;
    // The companion element and its position range; S_FALSE with null when the edge has none.
    virtual HRESULT QueryCompanion(INetworkEdge** companion, double* from, double* to) noexcept = 0;
    // Directions of the geometry at the element's start and end, counter-clockwise from east, in [0, 360).
    virtual HRESULT get_AngleAtStart(double* degrees) noexcept = 0;
    virtual HRESULT get_AngleAtEnd(double* degrees) noexcept = 0;
    // Through a forward star: the upper bound of the traversable range around q, and whether it is the end.
    virtual HRESULT QueryStretch(double q, double* end, VARIANT_BOOL* reachesEnd) noexcept = 0;
    // The edges continuing this one through junctions of degree 2, in order (networks of kind 1 only).
    virtual HRESULT get_ContinuingChain(ILongArray** eids) noexcept = 0;
};

struct INetworkTurn : INetworkElement {
    MERIDANE_INTERFACE(INetworkTurn, "{034B2B2A-DBBA-430D-8648-3406357A7991}");
    // host::TurnKind.
    virtual HRESULT get_TurnKind(LONG* kind) noexcept = 0;
    virtual HRESULT get_EdgeCount(LONG* count) noexcept = 0;
    // Positions the element on the turn's index-th directed edge.
    virtual HRESULT QueryEdge(LONG index, INetworkEdge* edge) noexcept = 0;
    // The junction a two-edge turn passes.
    virtual HRESULT QueryJunction(INetworkJunction* junction) noexcept = 0;
};

// The adjacencies of a junction as a forward star lists them: by EID of the candidate edge, then direction
// 1 before 2.
struct IForwardStarAdjacencies : IUnknown {
    MERIDANE_INTERFACE(IForwardStarAdjacencies, "{C5275321-1AD3-4031-84DA-AFA2B3F08D3D}");
    virtual HRESULT get_Count(LONG* count) noexcept = 0;
    virtual HRESULT HasTurn(LONG index, VARIANT_BOOL* hasTurn) noexcept = 0;
    virtual HRESULT QueryTurn(LONG index, INetworkTurn* turn) noexcept = 0;
    // The directed edge of the entry and its traversable piece next to the junction: [0, b] forward, [a, 1]
    // backward.
    virtual HRESULT QueryEdge(LONG index, INetworkEdge* edge, double* from, double* to) noexcept = 0;
    // Positions the element on the far junction; restricted when it is a restriction or barrier junction or
    // the piece does not reach it.
    virtual HRESULT QueryToJunction(LONG index,
                                    INetworkJunction* junction,
                                    VARIANT_BOOL* restricted) noexcept = 0;
    // TRUE after a query with an arrival edge at a junction where the answer depends on the arrival.
    virtual HRESULT get_JunctionNotSettleable(VARIANT_BOOL* notSettleable) noexcept = 0;
};

struct IEnumNetworkElement : IUnknown {
    MERIDANE_INTERFACE(IEnumNetworkElement, "{2BCB0F2E-F367-4A78-9965-F24B11182990}");
    virtual HRESULT get_Count(LONG* count) noexcept = 0;
    virtual HRESULT Reset() noexcept = 0;
    // A new element object positioned on the next element; S_FALSE with null at the end.
    virtual HRESULT Next(INetworkElement** element) noexcept = 0;
};

// The traversal state of one solve: direction, U-turn policy, restrictions, hierarchy, barriers and cost
// adjustments.
struct IForwardStar : IUnknown {
    MERIDANE_INTERFACE(IForwardStar, "{C44C1869-91B5-412B-902F-D51C0D562298}");
    virtual HRESULT get_Network(INetwork** network) noexcept = 0;  // slot 9
    // The U-turn policy (host::UTurnPolicy).
    virtual HRESULT get_Backtrack(LONG* policy) noexcept = 0;                    // slot (10)
    virtual HRESULT put_Backtrack(LONG policy) noexcept = 0;                     // slot 11
    virtual HRESULT get_IsForwardTraversal(VARIANT_BOOL* forward) noexcept = 0;  // slot (12)
    virtual HRESULT put_IsForwardTraversal(VARIANT_BOOL forward) noexcept = 0;   // slot 13
    // Elements whose value of the attribute is TRUE become restricted.
    virtual HRESULT AddRestrictionAttribute(INetworkAttribute* attribute) noexcept = 0;  // slot 14
    // The attribute whose value is an edge's level; null: no hierarchy.
    virtual HRESULT putref_HierarchyAttribute(INetworkAttribute* attribute) noexcept = 0;  // slot 19
    virtual HRESULT get_HierarchyAttribute(INetworkAttribute** attribute) noexcept = 0;    // slot (20)
    // Junction barriers and junction cost adjustments removed.
    virtual HRESULT ClearJunctionBarriers() noexcept = 0;  // slot 25
    // Edge barriers and edge cost adjustments removed.
    virtual HRESULT ClearEdgeBarriers() noexcept = 0;  // slot 29
    virtual HRESULT get_RestrictionAttributeCount(LONG* count) noexcept = 0;
    virtual HRESULT get_RestrictionAttribute(LONG index, INetworkAttribute** attribute) noexcept = 0;
    // Barriers stay.
    virtual HRESULT RemoveRestrictionAttributes() noexcept = 0;
    // Adjacencies keep edges whose level is at most the limit (host::kAllHierarchyLevels keeps all).
    virtual HRESULT put_MaxTraversableHierarchyLevel(LONG level) noexcept = 0;
    virtual HRESULT get_MaxTraversableHierarchyLevel(LONG* level) noexcept = 0;
    virtual HRESULT get_ReportsTurns(VARIANT_BOOL* reports) noexcept = 0;
    // The constant of the attribute's default turn evaluator; VT_EMPTY when there is none.
    virtual HRESULT DefaultTurnValue(LONG attributeId, VARIANT* value) noexcept = 0;
    // As the network query, but the element sees this forward star.
    virtual HRESULT QueryJunction(LONG eid, INetworkJunction* junction) noexcept = 0;
    virtual HRESULT QueryEdge(LONG eid, LONG direction, INetworkEdge* edge) noexcept = 0;
    virtual HRESULT QueryTurn(LONG eid, INetworkTurn* turn) noexcept = 0;
    virtual HRESULT AddJunctionBarrier(LONG eid) noexcept = 0;
    // A closed range [from, to] of the directed edge; a point barrier is [p, p]. Overlapping ranges merge.
    virtual HRESULT AddEdgeBarrier(LONG eid, LONG direction, double from, double to) noexcept = 0;
    virtual HRESULT ScaleJunctionValue(LONG eid, LONG attributeId, double factor) noexcept = 0;
    virtual HRESULT AddJunctionValue(LONG eid, LONG attributeId, double value) noexcept = 0;
    virtual HRESULT ScaleEdgeValue(
        LONG eid, LONG direction, double from, double to, LONG attributeId, double factor) noexcept = 0;
    virtual HRESULT AddEdgeValue(
        LONG eid, LONG direction, double from, double to, LONG attributeId, double value) noexcept = 0;
    // A restriction attribute of this forward star is TRUE for the element, or it is a junction barrier.
    virtual HRESULT IsRestricted(INetworkElement* element, VARIANT_BOOL* restricted) noexcept = 0;
    // A junction barrier, or an edge whose barrier ranges cover its whole direction.
    virtual HRESULT IsBarrier(INetworkElement* element, VARIANT_BOOL* barrier) noexcept = 0;
    // The largest interval of [0, 1] minus the barrier ranges that holds p. A bound's flag is TRUE exactly
    // when the bound is an end of the element and not blocked; p inside a barrier gives [p, p] with both
    // flags FALSE.
    virtual HRESULT QueryTraversableRange(INetworkEdge* edge,
                                          double p,
                                          double* low,
                                          double* high,
                                          VARIANT_BOOL* lowReachesEnd,
                                          VARIANT_BOOL* highReachesEnd) noexcept = 0;
    // Fills the adjacencies of the junction; arrival (the edge the search came by) and turnFrom (the edge
    // before it) may be null.
    virtual HRESULT QueryAdjacencies(INetworkJunction* junction,
                                     INetworkEdge* arrival,
                                     INetworkEdge* turnFrom,
                                     IForwardStarAdjacencies* adjacencies) noexcept = 0;
    // The position q >= from where the value over [from, q] reaches the amount; 1.0 when the edge's
    // remaining value is smaller.
    virtual HRESULT PositionAtValue(
        INetworkEdge* edge, double from, LONG attributeId, VARIANT amount, double* position) noexcept = 0;
    // Empty when the directed edge has no adjustment of the attribute; otherwise an even list of positions
    // covering [0, 1] completely, split at every scaled-range bound, with [q, q] at every added cost q.
    virtual HRESULT QueryEdgeIntervals(LONG eid,
                                       LONG direction,
                                       LONG attributeId,
                                       IDoubleArray* intervals) noexcept = 0;
    // The network's attributes in order.
    virtual HRESULT get_AttributeCollection(IObjectArray** attributes) noexcept = 0;
};

// A second interface of the forward star: a mode that is recorded only.
struct IForwardStarAuxiliary : IUnknown {
    MERIDANE_INTERFACE(IForwardStarAuxiliary, "{60A215F8-7EAD-4443-ABBB-18217FB2009C}");
    virtual HRESULT get_AuxiliaryMode(LONG* mode) noexcept = 0;  // slot (12)
    virtual HRESULT put_AuxiliaryMode(LONG mode) noexcept = 0;   // slot 13
};

// Locates points and rows on the locatable sources of the bound context's network. Ties at equal distance go
// to the lower source id, then object id, then position.
struct ILocator : IUnknown {
    MERIDANE_INTERFACE(ILocator, "{A067292B-60D5-42CF-96AB-366670F82A62}");
    // The location of the row's point shape.
    virtual HRESULT LocateRow(IRow* row, INetworkLocation** location) noexcept = 0;  // slot 10
    // Polylines: every edge portion within the ranges tolerance; polygons: every edge portion and junction
    // inside.
    virtual HRESULT LocateRanges(IRow* row, ILocationRanges** ranges) noexcept = 0;  // slot 17
    // Null unbinds.
    virtual HRESULT Bind(ISolveContext* context) noexcept = 0;  // slot 18
    // The nearest point of the nearest locatable feature within the search tolerance. onClosest is FALSE
    // when a nearer feature of an unlocatable source was passed over. Not found: an unlocated location and a
    // null snapped point.
    virtual HRESULT LocatePoint(IPoint* point,
                                LONG curbApproach,
                                INetworkLocation** location,
                                IPoint** snapped,
                                VARIANT_BOOL* onClosest) noexcept = 0;  // slot 19
    // Revalidates the row's location fields (the source and feature exist, 0 <= position <= 1).
    virtual HRESULT LocateFromLocation(IRow* row, INetworkLocation** location) noexcept = 0;  // slot 20
    // Tolerances in map units: the context's location settings converted, unless one is put here.
    virtual HRESULT put_SearchTolerance(double tolerance) noexcept = 0;
    virtual HRESULT get_SearchTolerance(double* tolerance) noexcept = 0;
    virtual HRESULT put_JunctionSnapTolerance(double tolerance) noexcept = 0;
    virtual HRESULT get_JunctionSnapTolerance(double* tolerance) noexcept = 0;
    virtual HRESULT put_RangesTolerance(double tolerance) noexcept = 0;
    virtual HRESULT get_RangesTolerance(double* tolerance) noexcept = 0;
};

// A location on a network source: IsLocated = SourceID >= 1, SourceOID >= 1 and 0 <= PosAlong <= 1 (PosAlong
// a fraction in the digitised direction).
struct INetworkLocation : IUnknown {
    MERIDANE_INTERFACE(INetworkLocation, "{F7F783E7-2B1F-4EF8-A1EC-A59510104FEE}");
    // host::SideOfEdge.
    virtual HRESULT get_SideOfEdge(LONG* side) noexcept = 0;            // slot 10
    virtual HRESULT get_IsLocated(VARIANT_BOOL* located) noexcept = 0;  // slot 11
    virtual HRESULT put_SourceID(LONG id) noexcept = 0;
    virtual HRESULT get_SourceID(LONG* id) noexcept = 0;
    virtual HRESULT put_SourceOID(LONG oid) noexcept = 0;
    virtual HRESULT get_SourceOID(LONG* oid) noexcept = 0;
    virtual HRESULT put_PosAlong(double position) noexcept = 0;
    virtual HRESULT get_PosAlong(double* position) noexcept = 0;
    virtual HRESULT put_SideOfEdge(LONG side) noexcept = 0;
};

// Junctions (ascending) and edge ranges (by EID, then direction) of a line or polygon location; positions are
// in the directed element's coordinates.
struct ILocationRanges : IUnknown {
    MERIDANE_INTERFACE(ILocationRanges, "{5DD850F1-1551-4CEB-A982-7401610DAFA9}");
    virtual HRESULT get_JunctionCount(LONG* count) noexcept = 0;                                  // slot 3
    virtual HRESULT AddJunction(LONG eid) noexcept = 0;                                           // slot (4)
    virtual HRESULT get_Junction(LONG index, LONG* eid) noexcept = 0;                             // slot 5
    virtual HRESULT get_EdgeRangeCount(LONG* count) noexcept = 0;                                 // slot 6
    virtual HRESULT AddEdgeRange(LONG eid, LONG direction, double from, double to) noexcept = 0;  // slot (7)
    virtual HRESULT get_EdgeRange(
        LONG index, LONG* eid, LONG* direction, double* from, double* to) noexcept = 0;  // slot 8
    virtual HRESULT get_IsLocated(VARIANT_BOOL* located) noexcept = 0;
};
