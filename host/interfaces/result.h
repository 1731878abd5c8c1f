#pragma once

// The traversal result: the junction, edge and turn feature classes that hold the network elements a solve
// traversed, the class objects that name the traversal classes, the storage object, the class builder and
// the row-building interface. Slot numbers follow host/interfaces/messages.h; none is fixed.
//
// Standard fields of the element classes, in order: "ObjectID", "Shape", "SourceID" (the traversal class
// id), "SourceOID", "EID"; edges add "FromPosition", "ToPosition", "FromJunctionID", "ToJunctionID"; turns
// add "FromEdgeID", "ToEdgeID". A class named "ND_" + a network source name has the source's id as class id;
// other classes get the next free id above the largest source id.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

struct IEnvelope;
struct IFeatureClass;
struct IFields;
struct ILongArray;
struct INetworkDataset;
struct IPropertySet;
struct IQueryFilter;
struct IRowBuffer;
struct ISolveContext;
struct ISpatialReference;
struct ITrackCancel;

namespace host {

// The standard fields, by role (ITraversalResult::get_FieldName).
struct TraversalField {
    static constexpr LONG kSourceID = 0;
    static constexpr LONG kSourceOID = 1;
    static constexpr LONG kEID = 2;
    static constexpr LONG kFromPosition = 3;
    static constexpr LONG kToPosition = 4;
    static constexpr LONG kFromJunctionID = 5;
    static constexpr LONG kToJunctionID = 6;
    static constexpr LONG kFromEdgeID = 7;
    static constexpr LONG kToEdgeID = 8;
    // The junction field that FromJunctionID and ToJunctionID refer to: the junction rows' "ObjectID".
    static constexpr LONG kJunctionID = 9;
};

// The prefix of traversal classes named after network sources.
inline constexpr const char16_t* kTraversalSourcePrefix = u"ND_";

}  // namespace host

struct ICursor;
struct IRow;
struct ITraversalClass;
struct ITraversalSource;
struct ITraversalStorage;

struct ITraversalResult : IUnknown {
    MERIDANE_INTERFACE(ITraversalResult, "{FB2E3702-2158-4B6E-A353-51680BD71780}");
    // useScratch changes nothing but is kept.
    virtual HRESULT Initialize(BSTR contextName,
                               ITraversalStorage* storage,
                               VARIANT_BOOL useScratch) noexcept = 0;
    virtual HRESULT AddClass(ITraversalClass* traversalClass, LONG* classId) noexcept = 0;
    // S_OK with null when no class has that name.
    virtual HRESULT ClassByName(BSTR name, ITraversalClass** traversalClass) noexcept = 0;
    // Fields appended after the standard fields of the junction, edge and turn classes (each may be null).
    virtual HRESULT SetExtraFields(IFields* junctionFields,
                                   IFields* edgeFields,
                                   IFields* turnFields) noexcept = 0;
    // The feature class holding the rows of every class of that host::ElementTypeCode.
    virtual HRESULT get_ElementClass(LONG elementType, IFeatureClass** featureClass) noexcept = 0;
    // Deletes every row of the three element classes; object ids restart at 1.
    virtual HRESULT Clear() noexcept = 0;
    // TRUE: the result is complete.
    virtual HRESULT put_State(VARIANT_BOOL complete) noexcept = 0;
    virtual HRESULT get_State(VARIANT_BOOL* complete) noexcept = 0;
    virtual HRESULT get_Properties(IPropertySet** properties) noexcept = 0;
    // The network sources as traversal sources, in source order.
    virtual HRESULT get_SourceCount(LONG* count) noexcept = 0;
    virtual HRESULT get_Source(LONG index, ITraversalSource** source) noexcept = 0;
    // S_OK with null when absent.
    virtual HRESULT get_SourceByName(BSTR name, ITraversalSource** source) noexcept = 0;
    // The name of a standard field (host::TraversalField).
    virtual HRESULT get_FieldName(LONG role, BSTR* name) noexcept = 0;
    // Shapes are made when rows are filled, so both answer S_OK with nothing left to do.
    virtual HRESULT InferGeometry(BSTR name, IEnvelope* extent, ITrackCancel* tracker) noexcept = 0;
    virtual HRESULT Update(IQueryFilter* filter, IUnknown* reserved, ITrackCancel* tracker) noexcept = 0;
};

// Rows of a traversal result found through other rows (a second interface of the result).
struct ITraversalResultQuery : IUnknown {
    MERIDANE_INTERFACE(ITraversalResultQuery, "{0B6C4E2A-5F1D-4C83-9E47-2A7D6B31C5E9}");
    // The junction rows an edge row names as its ends (FromJunctionID, then ToJunctionID; a row named twice
    // comes once, a missing row is skipped), through a cursor over the junction class.
    virtual HRESULT QueryEdgeJunctions(IRow* edgeRow,
                                       VARIANT_BOOL recycling,
                                       ICursor** junctions) noexcept = 0;
    // The network dataset of the storage's context, whose sources hold the traversed features; S_OK with
    // null when the result has no storage, its context has gone or the context has no dataset.
    virtual HRESULT get_NetworkDataset(INetworkDataset** dataset) noexcept = 0;
};

// Writing the rows of a traversal result. Rows are inserted by the caller through the element classes'
// cursors; these fill the standard fields and the shape of a buffer.
struct ITraversalRowBuilder : IUnknown {
    MERIDANE_INTERFACE(ITraversalRowBuilder, "{10452223-7CB6-49B4-ACB7-9CE963DED6CD}");
    virtual HRESULT Start() noexcept = 0;
    // Flushes nothing; may be called again.
    virtual HRESULT Finish() noexcept = 0;
    // Shape: the junction's point when eid > 0, else set by the first edge row that refers to the row.
    virtual HRESULT FillJunction(
        IRowBuffer* buffer, LONG classId, LONG sourceOid, LONG eid, ILongArray* details) noexcept = 0;
    // FromPosition and ToPosition are the two source positions in travel order; the shape is the source
    // feature between them, oriented in travel order; eid -1 gives an empty shape.
    virtual HRESULT FillEdge(IRowBuffer* buffer,
                             LONG classId,
                             LONG sourceOid,
                             LONG eid,
                             double lowPosition,
                             double highPosition,
                             LONG lowJunctionRow,
                             LONG highJunctionRow,
                             LONG reserved) noexcept = 0;
    virtual HRESULT FillTurn(IRowBuffer* buffer,
                             LONG classId,
                             LONG sourceOid,
                             LONG eid,
                             LONG fromEdgeRow,
                             LONG toEdgeRow) noexcept = 0;
};

// A traversal class (created by CLSID and added to a result).
struct ITraversalClass : IUnknown {
    MERIDANE_INTERFACE(ITraversalClass, "{48B29C73-CEF5-4E7B-B4AC-66EE04F591AD}");
    virtual HRESULT put_Name(BSTR name) noexcept = 0;
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;
    // host::ElementTypeCode.
    virtual HRESULT put_ElementType(LONG type) noexcept = 0;
    virtual HRESULT get_ElementType(LONG* type) noexcept = 0;
    virtual HRESULT put_IsElementClass(VARIANT_BOOL isElementClass) noexcept = 0;
    virtual HRESULT get_IsElementClass(VARIANT_BOOL* isElementClass) noexcept = 0;
    virtual HRESULT putref_SpatialReference(ISpatialReference* reference) noexcept = 0;
    virtual HRESULT get_SpatialReference(ISpatialReference** reference) noexcept = 0;
    // The id given by the result it was added to; -1 before.
    virtual HRESULT get_ClassID(LONG* classId) noexcept = 0;
};

// A network source as a traversal result lists it: element type, name "ND_" + source name, class id, class.
struct ITraversalSource : IUnknown {
    MERIDANE_INTERFACE(ITraversalSource, "{DE557727-BCD3-4082-A69C-5BB82BF99B04}");
    virtual HRESULT get_ElementType(LONG* type) noexcept = 0;
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;
    virtual HRESULT get_ClassID(LONG* classId) noexcept = 0;
    virtual HRESULT get_Class(ITraversalClass** traversalClass) noexcept = 0;
};

// Where a traversal result keeps its classes.
struct ITraversalStorage : IUnknown {
    MERIDANE_INTERFACE(ITraversalStorage, "{A2D7B2F5-3CD5-4A53-945E-C68DEBCB38BE}");
    // Kept weakly: nothing inside the host keeps a context strongly.
    virtual HRESULT putref_Context(ISolveContext* context) noexcept = 0;
    virtual HRESULT get_Context(ISolveContext** context) noexcept = 0;
};

struct ITraversalClassBuilder : IUnknown {
    MERIDANE_INTERFACE(ITraversalClassBuilder, "{AD811140-4E1E-4C7A-8D76-6FDA6F3853C3}");
    // Three field collections: the standard fields followed by the given ones (each may be null);
    // discarded receives an empty property set.
    virtual HRESULT Build(ISolveContext* context,
                          LONG reserved,
                          IFields* junctionFields,
                          IFields* edgeFields,
                          IFields* turnFields,
                          IFields** junctionClassFields,
                          IFields** edgeClassFields,
                          IFields** turnClassFields,
                          IPropertySet** discarded) noexcept = 0;
};
