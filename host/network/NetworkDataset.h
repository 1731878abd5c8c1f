#pragma once

// The COM face of one network model: a single object answers every dataset interface (names, sources,
// attributes, travel modes, extents, build and cache state, the engine, the definition), the network and
// its query (element counts, element objects, forward stars, enumerations, time zones) and the host's
// internal IHostNetwork. The workspace opens the sources' feature classes by their source names. It is made
// by host::CreateNetworkDataset, registers itself in the process's dataset catalog under its workspace's path
// and its name, and leaves the catalog when it goes.
//
// Parameter values set through the attributes' parameter objects are kept beside the model; an attribute's
// Refresh publishes a copy of the model holding them, and Model() answers that copy from then on, so
// elements and forward stars made afterwards see the new values. One thread at a time.

#include <memory>
#include <mutex>
#include <string_view>

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/data/ClassProvider.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "host/network/DataElement.h"
#include "host/network/DatasetState.h"
#include "host/network/NetworkAttributeObject.h"
#include "host/network/NetworkHandle.h"
#include "host/network/NetworkSourceObject.h"
#include "platform/geometry/model.h"

namespace host {

class NetworkDataset final : public HostObject<NetworkDataset,
                                               INetworkDataset,
                                               IDatasetComponent,
                                               IDatasetView,
                                               IGeoDataset,
                                               INamedExtents,
                                               INetworkBuild,
                                               INetworkCache,
                                               IInternalNetwork,
                                               INetworkProgressDisplay,
                                               INetworkDefinition,
                                               INetworkChangedArea,
                                               INetworkTurnQuery,
                                               INetwork,
                                               INetworkQuery,
                                               INetworkEvaluators,
                                               IHostNetwork,
                                               IHostNetworkRebuild>,
                             public ClassProvider {
public:
    NetworkDataset() noexcept = default;
    ~NetworkDataset();

    // The dataset of the model in the workspace (null: a memory workspace of its own named after the
    // dataset), entered in the catalog. An empty name takes the model's.
    static HRESULT Create(std::shared_ptr<const NetworkModel> model,
                          IWorkspace* workspace,
                          std::u16string_view name,
                          ComPtr<NetworkDataset>* dataset) noexcept;

    // Test hooks: a named extent (replacing one of the same name), the area edited since the build (merged
    // into what is marked), and the definition's NoUpdates flag.
    HRESULT SetNamedExtent(std::u16string_view name, const platform::geom::Envelope& extent) noexcept;

    void MarkChangedArea(const platform::geom::Envelope& area) noexcept { changedArea_.Merge(area); }

    void SetNoUpdates(bool noUpdates) noexcept { noUpdates_ = noUpdates; }

    // IHostNetwork
    std::shared_ptr<const NetworkModel> Model() const noexcept override { return state_->model; }

    HRESULT SharedLocator(std::shared_ptr<const NetworkLocator>* locator) noexcept override;

    // IHostNetworkRebuild
    HRESULT Republish(std::shared_ptr<const NetworkModel> rebuilt) noexcept override;

    // ClassProvider: the feature class of the source of that name, which the dataset lends to its workspace
    // (made on the first request, made again after a Republish).
    HRESULT ProvideClass(std::u16string_view name, IFeatureClass** featureClass) noexcept override;

    // INetworkDataset; get_AttributeCount also answers INetwork, get_SourceByName INetworkDefinition.
    HRESULT get_AttributeByName(BSTR name, INetworkAttribute** attribute) noexcept override;
    HRESULT get_AttributeCount(LONG* count) noexcept override;
    HRESULT get_Attribute(LONG index, INetworkAttribute** attribute) noexcept override;
    HRESULT get_Name(BSTR* name) noexcept override;
    HRESULT get_DatasetID(LONG* id) noexcept override;
    HRESULT get_DatasetType(LONG* type) noexcept override;
    HRESULT get_FullName(IDatasetName** name) noexcept override;
    HRESULT get_NetworkKind(ULONG* kind) noexcept override;
    // TRUE when the network has a turn source or stored turns.
    HRESULT get_SupportsTurns(VARIANT_BOOL* supported) noexcept override;
    HRESULT get_Dimensionality(LONG* dimensionality) noexcept override;
    HRESULT get_BuildState(LONG* state) noexcept override;
    HRESULT get_BuildTime(ULONG* time) noexcept override;
    HRESULT get_SourceCount(LONG* count) noexcept override;
    HRESULT get_Source(LONG index, INetworkSource** source) noexcept override;
    HRESULT get_SourceByID(LONG id, INetworkSource** source) noexcept override;
    HRESULT get_SourceByName(BSTR name, INetworkSource** source) noexcept override;
    // S_FALSE with null for a name no source has.
    HRESULT get_FeatureClassByName(BSTR sourceName, IFeatureClass** featureClass) noexcept override;
    HRESULT get_TravelModeCount(LONG* count) noexcept override;
    // A new travel mode made by its class and loaded from the network's text.
    HRESULT get_TravelMode(LONG index, ITravelMode** mode) noexcept override;

    // IDatasetComponent and INetworkProgressDisplay
    HRESULT get_DataElement(IDataElement** element) noexcept override;

    // IDatasetView
    HRESULT get_Workspace(IWorkspace** workspace) noexcept override;

    // IGeoDataset and INetworkDefinition
    HRESULT get_Extent(IEnvelope** extent) noexcept override;
    HRESULT get_SpatialReference(ISpatialReference** reference) noexcept override;

    // INamedExtents
    HRESULT get_NamedExtent(BSTR name, IEnvelope** extent) noexcept override;

    // INetworkBuild
    HRESULT get_BuildHash(ULONG* hash) noexcept override;

    // INetworkCache
    HRESULT UpdateCaches(VARIANT_BOOL useBuildTimestamp, VARIANT_BOOL* flushed) noexcept override;

    // IInternalNetwork
    HRESULT get_Engine(INetworkEngine** engine) noexcept override;

    // INetworkDefinition
    HRESULT get_NoUpdates(VARIANT_BOOL* noUpdates) noexcept override;
    HRESULT get_MetadataProperties(IPropertySet** properties) noexcept override;
    HRESULT putref_MetadataProperties(IPropertySet* properties) noexcept override;
    HRESULT get_DefinitionType(LONG* type) noexcept override;

    // INetworkChangedArea: the marked area within the polygon's envelope, as a rectangle; empty when nothing
    // is marked there.
    HRESULT ChangedArea(IPolygon* within, IGeometry** area) noexcept override;

    // INetworkTurnQuery
    HRESULT GetImplicitTurn(LONG fromEdge,
                            LONG junction,
                            LONG toEdge,
                            LONG fromDirection,
                            LONG toDirection,
                            INetworkTurn* turn) noexcept override;

    // INetwork; an unknown id is E_INVALIDARG.
    HRESULT get_AttributeByID(LONG id, INetworkAttribute** attribute) noexcept override;
    HRESULT CreateForwardStar(IForwardStar** forwardStar) noexcept override;

    // INetworkQuery
    HRESULT get_ElementCount(LONG elementType, LONG* count) noexcept override;
    HRESULT CreateNetworkElement(LONG elementType, INetworkElement** element) noexcept override;
    HRESULT QueryEdge(LONG eid, LONG direction, INetworkEdge* edge) noexcept override;
    HRESULT QueryJunction(LONG eid, INetworkJunction* junction) noexcept override;
    HRESULT get_TimeZoneIndex(INetworkElement* element, LONG* zone) noexcept override;
    // An unknown zone is E_INVALIDARG and leaves the time.
    HRESULT LocalToUTC(LONG zone, DATE* time) noexcept override;
    HRESULT UTCToLocal(LONG zone, DATE* time) noexcept override;
    HRESULT QueryTurn(LONG eid, INetworkTurn* turn) noexcept override;
    HRESULT CreateAdjacencies(IForwardStarAdjacencies** adjacencies) noexcept override;
    // An unknown source id is E_INVALIDARG; object ids the source does not have are passed over.
    HRESULT EnumerateElements(LONG sourceId, IOidSet* oids, IEnumNetworkElement** elements) noexcept override;
    HRESULT ElementsAtPosition(LONG sourceId,
                               LONG oid,
                               double position,
                               IEnumNetworkElement** elements) noexcept override;
    // Nothing to prepare: the values hold for every date (validFrom and validTo span the whole OLE range).
    HRESULT PrepareTime(DATE time, LONG usage, DATE* validFrom, DATE* validTo) noexcept override;

    // INetworkEvaluators
    HRESULT GetEvaluator(INetworkAttribute* attribute,
                         LONG elementType,
                         INetworkSource* source,
                         LONG direction,
                         INetworkEvaluator** evaluator) noexcept override;

private:
    struct NamedExtent {
        String name;
        platform::geom::Envelope extent;
    };

    // The index of the source with that id, or -1.
    int32_t SourceIndexOfId(LONG id) const noexcept;

    // kElementIdDoesNotExist for an eid outside 1 .. the count of the type, raised with iid.
    HRESULT CheckEid(LONG elementType, LONG eid, REFIID iid) const noexcept;

    // Whether the rebuilt model keeps what the dataset's attribute and source objects and its spatial
    // reference were made from.
    bool KeepsSchema(const NetworkModel& rebuilt) const noexcept;

    // The zone rule of a zone index 1 .. count (null for 0); E_INVALIDARG for any other.
    HRESULT FindZone(LONG zone, const TimeZoneRule** rule) const noexcept;

    std::shared_ptr<DatasetState> state_;
    // The locator over the model last asked for; see SharedLocator. Locating objects of contexts on other
    // threads may ask at once, so the slot is guarded.
    std::mutex locatorMutex_;
    std::shared_ptr<const NetworkLocator> locator_;
    ComPtr<IWorkspace> workspace_;
    // The workspace's provider list, when it has one; the dataset leaves it when it goes.
    ComPtr<IHostClassProviders> lentTo_;
    String name_;
    String workspacePath_;
    LONG catalogId_ = 0;
    Vector<ComPtr<NetworkAttributeObject>> attributes_;
    Vector<ComPtr<NetworkSourceObject>> sources_;
    ComPtr<DataElement> dataElement_;
    Vector<NamedExtent> namedExtents_;
    platform::geom::Envelope changedArea_;
    ComPtr<IPropertySet> metadata_;
    bool noUpdates_ = false;
    // A new dataset, or a new build published into it, stands for a fresh build: the next cache update
    // flushes.
    bool flushPending_ = true;
};

}  // namespace host
