#pragma once

// The traversal result: the classes a writer adds (with their ids), the junction, edge and turn feature
// classes that hold the rows of all classes of each element type, a state flag and a property set, and the
// row building that fills the standard fields and shapes of rows the caller inserts itself.
//
// Class ids: a class named "ND_" + a network source name takes the source's id; any other class takes the
// next id above the largest source id (from 1 when the result has no network). The network is the dataset
// of the storage's context, read once when the first class is added or a row is filled; UseNetwork gives one
// directly. The element classes live in a memory workspace of the result's own, made on first need with
// the standard fields and the extra fields set until then. The result keeps its storage (which keeps the
// context weakly), classes, element classes and property set.
//
// Junction rows of network junctions get the junction's point. Other junction rows get their point from
// the first edge row that names them as an end: the point of the edge at that end. Such a junction row is
// usually still in the caller's buffered insert cursor when its edge row is filled, so the point waits
// until the row is stored and is written at the next Start, Finish or get_ElementClass.

#include <map>
#include <memory>

#include "host/collections/PropertySet.h"
#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/data/InMemoryTable.h"
#include "host/data/MemoryWorkspace.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/result.h"
#include "host/model/NetworkModel.h"
#include "platform/geometry/model.h"

namespace host {

class TraversalResult final
    : public HostObject<TraversalResult, ITraversalResult, ITraversalRowBuilder, ITraversalResultQuery> {
public:
    TraversalResult() noexcept = default;
    ~TraversalResult() = default;

    // The network the result reads instead of its storage's context's dataset; takes effect only before the
    // network is first read.
    void UseNetwork(std::shared_ptr<const NetworkModel> network) noexcept;

    // What Initialize kept.
    std::u16string_view ContextName() const noexcept { return View(contextName_); }

    bool UseScratch() const noexcept { return useScratch_; }

    // ITraversalResult
    HRESULT Initialize(BSTR contextName,
                       ITraversalStorage* storage,
                       VARIANT_BOOL useScratch) noexcept override;
    // E_INVALIDARG for a class that is not a host traversal class, has no name or a name already added.
    HRESULT AddClass(ITraversalClass* traversalClass, LONG* classId) noexcept override;
    HRESULT ClassByName(BSTR name, ITraversalClass** traversalClass) noexcept override;
    // Once the element classes exist, the extra fields they lack are added to them.
    HRESULT SetExtraFields(IFields* junctionFields,
                           IFields* edgeFields,
                           IFields* turnFields) noexcept override;
    HRESULT get_ElementClass(LONG elementType, IFeatureClass** featureClass) noexcept override;
    HRESULT Clear() noexcept override;
    HRESULT put_State(VARIANT_BOOL complete) noexcept override;
    HRESULT get_State(VARIANT_BOOL* complete) noexcept override;
    // Starts with "HasGapsInEdgeCumulativeImpedances" FALSE, "TraversedSoftRestrictionAttributes" "" and
    // "FeaturesPopulatedInForwardTraversalOrder" TRUE; writers set these and "TravelDirection".
    HRESULT get_Properties(IPropertySet** properties) noexcept override;
    HRESULT get_SourceCount(LONG* count) noexcept override;
    HRESULT get_Source(LONG index, ITraversalSource** source) noexcept override;
    HRESULT get_SourceByName(BSTR name, ITraversalSource** source) noexcept override;
    HRESULT get_FieldName(LONG role, BSTR* name) noexcept override;
    HRESULT InferGeometry(BSTR name, IEnvelope* extent, ITrackCancel* tracker) noexcept override;
    HRESULT Update(IQueryFilter* filter, IUnknown* reserved, ITrackCancel* tracker) noexcept override;

    // ITraversalRowBuilder. classId is -1 (no class) or the id of an added class of the row's element type,
    // else E_INVALIDARG; an eid above the network's count is kElementIdDoesNotExist. Without a network the
    // standard fields are filled and the shapes left empty. The junction detail list is not stored.
    HRESULT Start() noexcept override;
    HRESULT Finish() noexcept override;
    HRESULT FillJunction(
        IRowBuffer* buffer, LONG classId, LONG sourceOid, LONG eid, ILongArray* details) noexcept override;
    HRESULT FillEdge(IRowBuffer* buffer,
                     LONG classId,
                     LONG sourceOid,
                     LONG eid,
                     double lowPosition,
                     double highPosition,
                     LONG lowJunctionRow,
                     LONG highJunctionRow,
                     LONG reserved) noexcept override;
    HRESULT FillTurn(IRowBuffer* buffer,
                     LONG classId,
                     LONG sourceOid,
                     LONG eid,
                     LONG fromEdgeRow,
                     LONG toEdgeRow) noexcept override;

    // ITraversalResultQuery. E_INVALIDARG for a row without the two junction fields.
    HRESULT QueryEdgeJunctions(IRow* edgeRow, VARIANT_BOOL recycling, ICursor** junctions) noexcept override;
    HRESULT get_NetworkDataset(INetworkDataset** dataset) noexcept override;

private:
    static constexpr size_t kElementTypes = 3;

    struct ClassEntry {
        ComPtr<ITraversalClass> object;
        String name;
        LONG id = 0;
        LONG elementType = 0;
    };

    // Where the standard fields sit in the buffers of one field collection (-1: absent).
    struct FieldIndexes {
        ComPtr<IFields> fields;
        LONG at[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    };

    const NetworkModel* Network() noexcept;
    ISpatialReference* Reference() noexcept;
    const ClassEntry* FindClass(std::u16string_view name) const noexcept;
    HRESULT MakeProperties() noexcept;
    HRESULT MakeElementClasses() noexcept;
    HRESULT AddMissingFields(InMemoryTable* table, IFields* extra) noexcept;
    // The indexes of the standard fields in buffer (cached per element type).
    HRESULT Indexes(IRowBuffer* buffer, LONG elementType, const FieldIndexes** indexes) noexcept;
    HRESULT CheckClass(LONG classId, LONG elementType) const noexcept;
    // The start of every row: checks the class and the eid against the network's count of the element type,
    // finds the buffer's standard fields and writes the row's class, source object and element id.
    HRESULT BeginRow(IRowBuffer* buffer,
                     LONG elementType,
                     LONG classId,
                     LONG sourceOid,
                     LONG eid,
                     const FieldIndexes** indexes) noexcept;
    HRESULT EdgeShape(LONG eid, double low, double high, ComPtr<IGeometry>* shape) noexcept;
    // Writes the point into the stored junction row unless it has a shape; S_FALSE when the row is not
    // stored (yet).
    HRESULT WritePointIfEmpty(LONG row, const platform::geom::Vertex& point) noexcept;
    // Gives the junction row its point unless it has one or one is waiting for it.
    HRESULT OfferJunctionPoint(LONG row, const platform::geom::Vertex& point) noexcept;
    HRESULT ApplyWaitingPoints() noexcept;

    String contextName_;
    ComPtr<ITraversalStorage> storage_;
    bool useScratch_ = false;
    std::shared_ptr<const NetworkModel> network_;
    bool networkRead_ = false;
    ComPtr<ISpatialReference> reference_;
    bool referenceRead_ = false;
    Vector<ClassEntry> classes_;
    LONG nextClassId_ = 0;  // 0 until the first class is added
    ComPtr<IFields> extraFields_[kElementTypes];
    ComPtr<MemoryWorkspace> workspace_;
    ComPtr<InMemoryTable> elementClasses_[kElementTypes];
    bool complete_ = false;
    ComPtr<PropertySet> properties_;
    FieldIndexes indexes_[kElementTypes];
    // The edge fields QueryEdgeJunctions last read, with the indexes of FromJunctionID and ToJunctionID.
    ComPtr<IFields> endFields_;
    LONG endIndexes_[2] = {-1, -1};
    // Junction row object id -> the point its first edge row gave it, until the row is stored.
    std::map<LONG,
             platform::geom::Vertex,
             std::less<>,
             platform::mem::Allocator<std::pair<const LONG, platform::geom::Vertex>>>
        waitingPoints_;
};

}  // namespace host
