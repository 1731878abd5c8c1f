#pragma once

// The network dataset and its views, the data element, sources, attributes, parameters, evaluators, travel
// modes and the travel-mode service, and the dataset-name object. Slot numbers follow
// host/interfaces/messages.h.
//
// One object per dataset answers every dataset interface, and the network interfaces of
// host/interfaces/traversal.h as well. Attribute ids are dense from 1 in declaration order; sources,
// attributes, parameters and travel modes are listed in declaration order.

#include "host/interfaces/geometry.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct IEnvelope;
struct IFeatureClass;
struct IGeometry;
struct IObjectArray;
struct IPolygon;
struct IPropertySet;
struct ISpatialReference;
struct IStringArray;
struct IWorkspace;

namespace RV {
class Topology;
}  // namespace RV

namespace host {

// The COM codes of the network enumerations (LONG values), named ...Code apart from the plain model's
// enumerations of the same meaning.

struct ElementTypeCode {
    static constexpr LONG kJunction = 1;
    static constexpr LONG kEdge = 2;
    static constexpr LONG kTurn = 3;
};

struct SourceTypeCode {
    static constexpr LONG kJunctionFeatures = 1;
    static constexpr LONG kEdgeFeatures = 2;
    static constexpr LONG kTurnFeatures = 3;
    static constexpr LONG kSystemJunctions = 4;
};

struct AttributeUsageCode {
    static constexpr LONG kCost = 0;
    static constexpr LONG kDescriptor = 1;
    static constexpr LONG kRestriction = 2;
    static constexpr LONG kHierarchy = 3;
};

// Units of network attributes: the length codes of host::LinearUnit and the time units.
struct AttributeUnits : LinearUnit {
    static constexpr LONG kSeconds = 20;
    static constexpr LONG kMinutes = 21;
    static constexpr LONG kHours = 22;
    static constexpr LONG kDays = 23;
};

// Value types of attributes: costs and descriptors are doubles, restrictions VARIANT_BOOL, hierarchy levels
// and time zones VT_I4.
struct AttributeDataTypeCode {
    static constexpr LONG kInteger = 0;
    static constexpr LONG kDouble = 2;
    static constexpr LONG kBoolean = 3;
};

struct ParameterUsage {
    static constexpr LONG kGeneral = 0;
    // The restriction usage factor: below 0 prohibits, 0 or more scales.
    static constexpr LONG kRestrictionUsage = 1;
};

// The dataset kind. Kind 2 is the plain network; kinds 1 and 3 switch on optional element features.
struct NetworkKind {
    static constexpr ULONG kChains = 1;
    static constexpr ULONG kPlain = 2;
    static constexpr ULONG kCompanions = 3;
};

struct NetworkDimensionality {
    static constexpr LONG kPlanar = 1;
    static constexpr LONG kThreeDimensional = 2;
};

struct BuildState {
    static constexpr LONG kUnbuilt = 0;
    static constexpr LONG kBuilt = 1;
};

struct ElevationModel {
    static constexpr LONG kNone = 0;
    static constexpr LONG kZCoordinates = 2;
};

struct EvaluatorKindCode {
    static constexpr LONG kConstant = 1;
    static constexpr LONG kStoredValues = 2;
    static constexpr LONG kProfile = 3;
    static constexpr LONG kParameterThreshold = 4;
    static constexpr LONG kDefaultTurn = 5;
};

struct UTurnPolicy {
    static constexpr LONG kNever = 0;
    static constexpr LONG kAlways = 1;
    static constexpr LONG kAtDeadEnds = 2;
    static constexpr LONG kAtDeadEndsAndIntersections = 3;
};

struct NetworkDefinitionType {
    static constexpr LONG kNetwork = 1;
};

}  // namespace host

struct IAttributeParameterList;
struct IDataElement;
struct INetworkTurn;
struct IDatasetName;
struct INetworkAttribute;
struct INetworkEvaluator;
struct INetworkSource;
struct ITravelMode;

struct INetworkDataset : IUnknown {
    MERIDANE_INTERFACE(INetworkDataset, "{D78A6D0C-62B8-47DC-9B5B-B52248F4253B}");
    // Case-insensitive; S_FALSE with null when absent.
    virtual HRESULT get_AttributeByName(BSTR name, INetworkAttribute** attribute) noexcept = 0;  // slot 7
    virtual HRESULT get_AttributeCount(LONG* count) noexcept = 0;                                // slot 8
    virtual HRESULT get_Attribute(LONG index, INetworkAttribute** attribute) noexcept = 0;       // slot 9
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;
    // Positive and unique in the process's dataset catalog.
    virtual HRESULT get_DatasetID(LONG* id) noexcept = 0;
    // host::DatasetType::kNetworkDataset.
    virtual HRESULT get_DatasetType(LONG* type) noexcept = 0;
    // A persistable name that reopens the dataset through the catalog.
    virtual HRESULT get_FullName(IDatasetName** name) noexcept = 0;
    // host::NetworkKind.
    virtual HRESULT get_NetworkKind(ULONG* kind) noexcept = 0;
    virtual HRESULT get_SupportsTurns(VARIANT_BOOL* supported) noexcept = 0;
    // host::NetworkDimensionality.
    virtual HRESULT get_Dimensionality(LONG* dimensionality) noexcept = 0;
    // host::BuildState.
    virtual HRESULT get_BuildState(LONG* state) noexcept = 0;
    virtual HRESULT get_BuildTime(ULONG* time) noexcept = 0;
    virtual HRESULT get_SourceCount(LONG* count) noexcept = 0;
    virtual HRESULT get_Source(LONG index, INetworkSource** source) noexcept = 0;
    // S_FALSE with null for an unknown id.
    virtual HRESULT get_SourceByID(LONG id, INetworkSource** source) noexcept = 0;
    // Exact name; S_OK with null when absent.
    virtual HRESULT get_SourceByName(BSTR name, INetworkSource** source) noexcept = 0;
    // The feature class of the source of that name.
    virtual HRESULT get_FeatureClassByName(BSTR sourceName, IFeatureClass** featureClass) noexcept = 0;
    virtual HRESULT get_TravelModeCount(LONG* count) noexcept = 0;
    virtual HRESULT get_TravelMode(LONG index, ITravelMode** mode) noexcept = 0;
};

struct IDatasetComponent : IUnknown {
    MERIDANE_INTERFACE(IDatasetComponent, "{4B78FDD2-A687-46A2-8C7C-95DE114AFD6E}");
    virtual HRESULT get_DataElement(IDataElement** element) noexcept = 0;  // slot 6
};

struct IDatasetView : IUnknown {
    MERIDANE_INTERFACE(IDatasetView, "{8C28BAA1-7761-4491-880F-1A4C05BC7F1A}");
    virtual HRESULT get_Workspace(IWorkspace** workspace) noexcept = 0;  // slot 10
};

// The extent and spatial reference of a dataset with features.
struct IGeoDataset : IUnknown {
    MERIDANE_INTERFACE(IGeoDataset, "{7A925B56-3293-42F5-BCD2-D89B81F1DAA9}");
    virtual HRESULT get_Extent(IEnvelope** extent) noexcept = 0;
    virtual HRESULT get_SpatialReference(ISpatialReference** reference) noexcept = 0;
};

// Extents a test gives names to; S_FALSE with null for a name that has none.
struct INamedExtents : IUnknown {
    MERIDANE_INTERFACE(INamedExtents, "{D71B20C0-B972-4BE1-AD85-B981AB071EB9}");
    virtual HRESULT get_NamedExtent(BSTR name, IEnvelope** extent) noexcept = 0;
};

struct INetworkBuild : IUnknown {
    MERIDANE_INTERFACE(INetworkBuild, "{8228F645-0BC7-4D96-8305-14CB9D4A9410}");
    // Changes on every build; 0 = none.
    virtual HRESULT get_BuildHash(ULONG* hash) noexcept = 0;  // slot 62
};

struct INetworkCache : IUnknown {
    MERIDANE_INTERFACE(INetworkCache, "{ABDF4EF5-5DD9-4733-984B-94169A1C0D9C}");
    // flushed is TRUE on the first call after a build, else FALSE.
    virtual HRESULT UpdateCaches(VARIANT_BOOL useBuildTimestamp, VARIANT_BOOL* flushed) noexcept = 0;  // 56
};

// The engine behind the dataset; its data refers to the topology whose blob statistics a solve resets and
// reads. The dataset owns the topology.
struct INetworkEngine : IUnknown {
    MERIDANE_INTERFACE(INetworkEngine, "{DEF15CF0-7721-4A82-A2EB-5C4772CCB0E1}");
    virtual HRESULT get_EngineData(RV::Topology** topology) noexcept = 0;  // slot 8
};

struct IInternalNetwork : IUnknown {
    MERIDANE_INTERFACE(IInternalNetwork, "{5EFFB969-ED0B-46BD-89D6-E8A7CE47F326}");
    virtual HRESULT get_Engine(INetworkEngine** engine) noexcept = 0;  // slot 3
};

struct INetworkProgressDisplay : IUnknown {
    MERIDANE_INTERFACE(INetworkProgressDisplay, "{495E18DD-B567-4605-A07B-7118969058CF}");
    virtual HRESULT get_DataElement(IDataElement** element) noexcept = 0;
};

// The dataset's definition as the index code reads it.
struct INetworkDefinition : IUnknown {
    MERIDANE_INTERFACE(INetworkDefinition, "{98F5BE30-BFA7-4845-83F4-86C736E47271}");
    // FALSE unless a test sets it.
    virtual HRESULT get_NoUpdates(VARIANT_BOOL* noUpdates) noexcept = 0;
    // Stored as given (S_OK with null when none).
    virtual HRESULT get_MetadataProperties(IPropertySet** properties) noexcept = 0;
    virtual HRESULT putref_MetadataProperties(IPropertySet* properties) noexcept = 0;
    virtual HRESULT get_Extent(IEnvelope** extent) noexcept = 0;
    virtual HRESULT get_SourceByName(BSTR name, INetworkSource** source) noexcept = 0;
    virtual HRESULT get_SpatialReference(ISpatialReference** reference) noexcept = 0;
    // host::NetworkDefinitionType.
    virtual HRESULT get_DefinitionType(LONG* type) noexcept = 0;
};

struct INetworkChangedArea : IUnknown {
    MERIDANE_INTERFACE(INetworkChangedArea, "{7AB680FC-406B-48DF-BFD3-95C3D02B9F0E}");
    // The area edited since the build, within the polygon when one is given; empty unless a test marks edits.
    virtual HRESULT ChangedArea(IPolygon* within, IGeometry** area) noexcept = 0;
};

// Implicit turns: the transition between two directed edges that no stored turn covers.
struct INetworkTurnQuery : IUnknown {
    MERIDANE_INTERFACE(INetworkTurnQuery, "{42808A95-86E0-4BDD-AB2D-51542CE54213}");
    // Positions the turn element on the implicit turn from fromEdge to toEdge through the junction where
    // they meet (host::EdgeDirection for both edges).
    virtual HRESULT GetImplicitTurn(LONG fromEdge,
                                    LONG junction,
                                    LONG toEdge,
                                    LONG fromDirection,
                                    LONG toDirection,
                                    INetworkTurn* turn) noexcept = 0;
};

struct IDataElement : IUnknown {
    MERIDANE_INTERFACE(IDataElement, "{0DDEAEAC-7C92-4BF7-BB5D-9AE318C54692}");
    // The sources in source order (each answers INetworkSource).
    virtual HRESULT get_Sources(IObjectArray** sources) noexcept = 0;  // slot 9
    // The first attribute of hierarchy usage; empty when none.
    virtual HRESULT get_HierarchyAttributeName(BSTR* name) noexcept = 0;  // slot 21
    // host::ElevationModel.
    virtual HRESULT get_ElevationModel(LONG* model) noexcept = 0;  // slot 27
    // Empty when the network has no time zones.
    virtual HRESULT get_TimeZoneAttributeName(BSTR* name) noexcept = 0;  // slot 31
    virtual HRESULT get_HierarchyLevelCount(LONG* count) noexcept = 0;
    // The largest value of a level, for levels 1 .. count - 1.
    virtual HRESULT get_HierarchyMaxValue(LONG level, LONG* value) noexcept = 0;
    virtual HRESULT get_AttributeCount(LONG* count) noexcept = 0;
    virtual HRESULT get_Attribute(LONG index, INetworkAttribute** attribute) noexcept = 0;
};

struct INetworkSource : IUnknown {
    MERIDANE_INTERFACE(INetworkSource, "{83197D52-D5DB-400C-AD3B-D5C1ECB3562A}");
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;  // slot (3)
    // host::ElementTypeCode.
    virtual HRESULT get_ElementType(LONG* type) noexcept = 0;  // slot 4
    // Positive.
    virtual HRESULT get_ID(LONG* id) noexcept = 0;
    // host::SourceTypeCode.
    virtual HRESULT get_SourceType(LONG* type) noexcept = 0;
    // Holds "Locatable" (VARIANT_BOOL); a source without it is locatable.
    virtual HRESULT get_PropertySet(IPropertySet** properties) noexcept = 0;
    virtual HRESULT get_FeatureClass(IFeatureClass** featureClass) noexcept = 0;
};

// Answered by edge sources only (a type test).
struct IEdgeSource : IUnknown {
    MERIDANE_INTERFACE(IEdgeSource, "{6F774381-4205-4843-B9FC-0EA6296FEB90}");
};

struct INetworkAttribute : IUnknown {
    MERIDANE_INTERFACE(INetworkAttribute, "{8579B827-847E-4C9E-9597-1780F430EF80}");
    // Re-reads the parameter values into the evaluators.
    virtual HRESULT Refresh() noexcept = 0;  // slot 14
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;
    virtual HRESULT get_ID(LONG* id) noexcept = 0;
    // host::AttributeUsageCode.
    virtual HRESULT get_UsageType(LONG* usage) noexcept = 0;
    // host::AttributeUnits.
    virtual HRESULT get_Units(LONG* units) noexcept = 0;
    // host::AttributeDataTypeCode.
    virtual HRESULT get_DataType(LONG* type) noexcept = 0;
    virtual HRESULT get_UseByDefault(VARIANT_BOOL* useByDefault) noexcept = 0;
};

struct ITimeAwareAttribute : IUnknown {
    MERIDANE_INTERFACE(ITimeAwareAttribute, "{E83EC514-1D4E-4A2E-BF1D-992D4C7EECB7}");
    // Non-zero when the attribute has a time profile for that host::ElementTypeCode.
    virtual HRESULT IsTimeDependent(LONG elementType, LONG* dependent) noexcept = 0;  // slot 17
};

// The parameters of a network attribute, in declaration order.
struct IParameterizedAttribute : IUnknown {
    MERIDANE_INTERFACE(IParameterizedAttribute, "{C50A8C01-74BD-4EA6-9435-CD51167CF1D8}");
    virtual HRESULT get_Parameters(IAttributeParameterList** parameters) noexcept = 0;  // slot 12
};

struct IAttributeParameterList : IUnknown {
    MERIDANE_INTERFACE(IAttributeParameterList, "{1D55C747-2F5B-4AF3-926C-B8A06582404C}");
    virtual HRESULT get_Count(LONG* count) noexcept = 0;  // slot 3
    // Each element answers IAttributeParameter.
    virtual HRESULT get_Element(LONG index, IUnknown** element) noexcept = 0;  // slot 4
};

struct IAttributeParameter : IUnknown {
    MERIDANE_INTERFACE(IAttributeParameter, "{21971A4F-27CB-4E94-B1DD-2011CF003233}");
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;       // slot 3
    virtual HRESULT get_Value(VARIANT* value) noexcept = 0;  // slot 7
    // The value keeps the parameter's VARIANT type: another type is converted, or refused with E_INVALIDARG.
    virtual HRESULT put_Value(VARIANT value) noexcept = 0;  // slot (8)
    // host::ParameterUsage.
    virtual HRESULT get_UsageType(LONG* usage) noexcept = 0;  // slot 11
    virtual HRESULT get_VarType(LONG* type) noexcept = 0;
    virtual HRESULT get_DefaultValue(VARIANT* value) noexcept = 0;
};

// How values of an attribute are found for one element type.
struct INetworkEvaluator : IUnknown {
    MERIDANE_INTERFACE(INetworkEvaluator, "{E5B688BA-6454-4E9E-B5F6-8A926EF62DB3}");
    // host::EvaluatorKindCode.
    virtual HRESULT get_Kind(LONG* kind) noexcept = 0;
    // The constant of a constant evaluator; E_FAIL for other kinds.
    virtual HRESULT get_ConstantValue(VARIANT* value) noexcept = 0;
};

struct INetworkEvaluators : IUnknown {
    MERIDANE_INTERFACE(INetworkEvaluators, "{6D87BDA2-8035-4403-B439-716718FB4D35}");
    // A null source asks for the network-wide evaluator of the element type; edge sources are asked per
    // direction (1 along, 2 against), other elements with 0.
    virtual HRESULT GetEvaluator(INetworkAttribute* attribute,
                                 LONG elementType,
                                 INetworkSource* source,
                                 LONG direction,
                                 INetworkEvaluator** evaluator) noexcept = 0;
};

// A travel mode. Its JSON form is {"name", "impedanceAttributeName", "timeAttributeName",
// "distanceAttributeName", "restrictionAttributeNames": [..], "attributeParameterValues": [{"attributeName",
// "parameterName", "value"}], "useHierarchy", "uTurnPolicy", "outputGeometryPrecision",
// "outputGeometryPrecisionUnits", "directionsAttributeText"}; further keys are kept verbatim.
struct ITravelMode : IUnknown {
    MERIDANE_INTERFACE(ITravelMode, "{2B4F388C-6981-48A0-9DE0-1F0ACE0614F3}");
    virtual HRESULT put_Name(BSTR name) noexcept = 0;
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;
    // Invalid text fails with E_INVALIDARG and leaves the mode unchanged.
    virtual HRESULT LoadFromJSON(BSTR json) noexcept = 0;
    virtual HRESULT ToJSON(BSTR* json) noexcept = 0;
    virtual HRESULT put_ImpedanceAttributeName(BSTR name) noexcept = 0;
    virtual HRESULT get_ImpedanceAttributeName(BSTR* name) noexcept = 0;
    virtual HRESULT put_TimeAttributeName(BSTR name) noexcept = 0;
    virtual HRESULT get_TimeAttributeName(BSTR* name) noexcept = 0;
    virtual HRESULT put_DistanceAttributeName(BSTR name) noexcept = 0;
    virtual HRESULT get_DistanceAttributeName(BSTR* name) noexcept = 0;
    // S_OK with null when the mode has no restriction list.
    virtual HRESULT putref_RestrictionAttributeNames(IStringArray* names) noexcept = 0;
    virtual HRESULT get_RestrictionAttributeNames(IStringArray** names) noexcept = 0;
    // The attribute parameter values, in order.
    virtual HRESULT get_AttributeParameterValueCount(LONG* count) noexcept = 0;
    virtual HRESULT GetAttributeParameterValue(LONG index,
                                               BSTR* attributeName,
                                               BSTR* parameterName,
                                               VARIANT* value) noexcept = 0;
    // Adds the value, or replaces the one of the same attribute and parameter (names compared ignoring case).
    virtual HRESULT SetAttributeParameterValue(BSTR attributeName,
                                               BSTR parameterName,
                                               VARIANT value) noexcept = 0;
    virtual HRESULT RemoveAttributeParameterValue(LONG index) noexcept = 0;
    virtual HRESULT put_UseHierarchy(VARIANT_BOOL use) noexcept = 0;
    virtual HRESULT get_UseHierarchy(VARIANT_BOOL* use) noexcept = 0;
    // host::UTurnPolicy.
    virtual HRESULT put_UTurnPolicy(LONG policy) noexcept = 0;
    virtual HRESULT get_UTurnPolicy(LONG* policy) noexcept = 0;
    virtual HRESULT put_OutputGeometryPrecision(VARIANT precision) noexcept = 0;
    virtual HRESULT get_OutputGeometryPrecision(VARIANT* precision) noexcept = 0;
    virtual HRESULT put_OutputGeometryPrecisionUnits(LONG units) noexcept = 0;
    virtual HRESULT get_OutputGeometryPrecisionUnits(LONG* units) noexcept = 0;
    virtual HRESULT put_DirectionsAttributeText(BSTR text) noexcept = 0;
    virtual HRESULT get_DirectionsAttributeText(BSTR* text) noexcept = 0;
};

struct ITravelModeService : IUnknown {
    MERIDANE_INTERFACE(ITravelModeService, "{141155D6-AA2F-4E20-9CAE-9DB3477925E2}");
    // Given a name only, the service cannot tell a complete mode from a name-only one: lookupName and
    // secondName are the name, and found is FALSE.
    virtual HRESULT Lookup(BSTR name, BSTR* lookupName, BSTR* secondName, VARIANT_BOOL* found) noexcept = 0;
    // list holds {travel mode, network dataset}: drops the restriction names and parameter values of
    // attributes the network lacks.
    virtual HRESULT Align(IObjectArray* list,
                          LONG reserved,
                          VARIANT_BOOL first,
                          VARIANT_BOOL second) noexcept = 0;
};

// A persistable name of a network dataset (IPersistStream); it reopens the dataset through the process's
// dataset catalog.
struct IDatasetName : IUnknown {
    MERIDANE_INTERFACE(IDatasetName, "{A71B18F2-99F2-42BD-96A6-18C45FC49A9D}");
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;
    virtual HRESULT get_WorkspacePath(BSTR* path) noexcept = 0;
    // E_FAIL when the catalog no longer holds the dataset.
    virtual HRESULT Open(INetworkDataset** dataset) noexcept = 0;
};
