// The host's interface headers compile together, the layouts other code relies on hold, and the fixed
// identifiers of the host, with the platform's, are all distinct.

#include "platform/com/interfaces.h"

#include <map>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "host/interfaces/agents.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "host/interfaces/result.h"
#include "host/interfaces/schema.h"
#include "host/interfaces/solver_contract.h"
#include "host/interfaces/tin.h"
#include "host/interfaces/traversal.h"
#include "host/interfaces/unload.h"
#include "platform/com/guid.h"
#include "platform/com/serialize_interfaces.h"

namespace {

// One chain for tables and feature classes, cursors and feature cursors, rows and features, elements and
// their kinds.
static_assert(std::is_base_of_v<ITable, IFeatureClass> && std::is_base_of_v<IObjectClass, ITable> &&
              std::is_base_of_v<IClass, IObjectClass>);
// The check runs while compiling, so a broken base stops the build before any test starts. Code
// that takes an ICursor pointer can be given an IFeatureCursor without a cast of its own, and that
// holds just as long as this derivation stays in place.
static_assert(std::is_base_of_v<ICursor, IFeatureCursor>);
// Derivation carries through, so an IFeature is an IRowBuffer by way of IRow. IFeatureBuffer is
// tied to IRowBuffer directly, and nothing here relates it to IFeature: a feature and a feature
// buffer meet only at the row buffer, and going from one to the other needs QueryInterface. Moving
// a base in this chain changes the order of the virtual methods for callers compiled against it.
static_assert(std::is_base_of_v<IRow, IFeature> && std::is_base_of_v<IRowBuffer, IRow> &&
              std::is_base_of_v<IRowBuffer, IFeatureBuffer>);
// The three kinds are siblings under one base. An element pointer can therefore stand for an edge,
// a junction or a turn, but nothing checked here lets one kind be treated as another, and getting
// from the base back to a kind takes a QueryInterface or a known type.
static_assert(std::is_base_of_v<INetworkElement, INetworkEdge> &&
              std::is_base_of_v<INetworkElement, INetworkJunction> &&
              std::is_base_of_v<INetworkElement, INetworkTurn>);
// Both pairs extend an existing interface: ITQResult2 adds to ITQResult, and IMemoryBlobStream can
// be passed wherever an IStream is expected. Inheriting in C++ does not make an object answer the
// base's identifier. Its QueryInterface has to recognise both, which is one reason why base and
// derived interfaces have separate entries in the table below.
static_assert(std::is_base_of_v<ITQResult, ITQResult2> && std::is_base_of_v<IStream, IMemoryBlobStream>);

// One row of the table below. The name is a pointer to a string literal, so it needs no owner, and
// it serves the failure messages alone; the comparison uses the GUID. A wrong name would therefore
// not fail the test, but it would send the reader of a failure to the wrong declaration.
struct Identifier {
    const char* name;
    GUID guid;
};

// Puts interface, class and category identifiers into one pool and requires that no two match. Two
// interfaces with the same identifier would make QueryInterface hand out a pointer of the wrong
// type, which the compiler cannot notice. The table is kept by hand, so a new identifier is
// covered once a row is added for it, with the name and the constant kept in step. Since the pool
// is shared, an interface identifier reused for a class fails as well. Row order affects nothing
// but which name of a clashing pair is reported as the earlier one.
TEST(HostInterfaces, IdentifiersAreDistinct) {
    // clang-format off
    const Identifier identifiers[] = {
        {"IStreetDirectionsAgent", IStreetDirectionsAgent::kIid},
        {"IDirectionsAgentProvider", IDirectionsAgentProvider::kIid},
        {"IPropertySet", IPropertySet::kIid},
        {"IStringArray", IStringArray::kIid},
        {"ILongArray", ILongArray::kIid},
        {"IDoubleArray", IDoubleArray::kIid},
        {"IObjectArray", IObjectArray::kIid},
        {"IUID", IUID::kIid},
        {"IClassContainer", IClassContainer::kIid},
        {"ILocationSettings", ILocationSettings::kIid},
        {"ISolveContext", ISolveContext::kIid},
        {"ISolveContextSetup", ISolveContextSetup::kIid},
        {"ISolveContextNetwork", ISolveContextNetwork::kIid},
        {"ILocationClasses", ILocationClasses::kIid},
        {"ILocatingSwitch", ILocatingSwitch::kIid},
        {"ISolveContextEdit", ISolveContextEdit::kIid},
        {"IContextLayer", IContextLayer::kIid},
        {"IContextReference", IContextReference::kIid},
        {"IContextReferenceEdit", IContextReferenceEdit::kIid},
        {"IWorkspaceName", IWorkspaceName::kIid},
        {"IWorkspaceFactory", IWorkspaceFactory::kIid},
        {"IScratchWorkspaceFactory", IScratchWorkspaceFactory::kIid},
        {"IWorkspace", IWorkspace::kIid},
        {"IFeatureWorkspace", IFeatureWorkspace::kIid},
        {"IDataset", IDataset::kIid},
        {"IWorkspaceDomains", IWorkspaceDomains::kIid},
        {"IWorkspaceIsolation", IWorkspaceIsolation::kIid},
        {"IWorkspaceTransactions", IWorkspaceTransactions::kIid},
        {"INameParser", INameParser::kIid},
        {"IDomain", IDomain::kIid},
        {"IDomainImpl", IDomainImpl::kIid},
        {"ICodedValueDomain", ICodedValueDomain::kIid},
        {"IRangeDomain", IRangeDomain::kIid},
        {"IClass", IClass::kIid},
        {"IObjectClass", IObjectClass::kIid},
        {"ITable", ITable::kIid},
        {"IFeatureClass", IFeatureClass::kIid},
        {"IRowClearing", IRowClearing::kIid},
        {"ILoadMode", ILoadMode::kIid},
        {"IStorageSwitches", IStorageSwitches::kIid},
        {"ITableOptions", ITableOptions::kIid},
        {"IRowWriter", IRowWriter::kIid},
        {"IRowReader", IRowReader::kIid},
        {"IRowReaderFactory", IRowReaderFactory::kIid},
        {"ITableReferences", ITableReferences::kIid},
        {"IQueryFilter", IQueryFilter::kIid},
        {"ISpatialFilter", ISpatialFilter::kIid},
        {"ICursor", ICursor::kIid},
        {"IFeatureCursor", IFeatureCursor::kIid},
        {"ISelectionSet", ISelectionSet::kIid},
        {"ITableSort", ITableSort::kIid},
        {"IRowBuffer", IRowBuffer::kIid},
        {"IRow", IRow::kIid},
        {"IFeature", IFeature::kIid},
        {"IFeatureBuffer", IFeatureBuffer::kIid},
        {"INetworkLocationRow", INetworkLocationRow::kIid},
        {"ILocationRangesRow", ILocationRangesRow::kIid},
        {"ISnapRow", ISnapRow::kIid},
        {"ITraversalRow", ITraversalRow::kIid},
        {"IField", IField::kIid},
        {"IFields", IFields::kIid},
        {"IGeometryDef", IGeometryDef::kIid},
        {"IOidSet", IOidSet::kIid},
        {"IMemoryBlobStream", IMemoryBlobStream::kIid},
        {"ISpatialReference", ISpatialReference::kIid},
        {"ISpatialReferenceTolerance", ISpatialReferenceTolerance::kIid},
        {"IProjectedCoordinateSystem", IProjectedCoordinateSystem::kIid},
        {"IGeographicCoordinateSystem", IGeographicCoordinateSystem::kIid},
        {"ISpatialReferenceEnvironment", ISpatialReferenceEnvironment::kIid},
        {"IUnitConverter", IUnitConverter::kIid},
        {"IGeometry", IGeometry::kIid},
        {"IPoint", IPoint::kIid},
        {"IEnvelope", IEnvelope::kIid},
        {"IPointCollection", IPointCollection::kIid},
        {"IZAware", IZAware::kIid},
        {"IMAware", IMAware::kIid},
        {"IMRange", IMRange::kIid},
        {"IPolyline", IPolyline::kIid},
        {"IPolygon", IPolygon::kIid},
        {"ITopologicalOperator", ITopologicalOperator::kIid},
        {"IRelationalOperator", IRelationalOperator::kIid},
        {"IProximityOperator", IProximityOperator::kIid},
        {"IShapeBuffer", IShapeBuffer::kIid},
        {"IGeometryCache", IGeometryCache::kIid},
        {"IGeometryLoader", IGeometryLoader::kIid},
        {"IGPMessage", IGPMessage::kIid},
        {"IGPMessages", IGPMessages::kIid},
        {"IStepProgressor", IStepProgressor::kIid},
        {"ITrackCancel", ITrackCancel::kIid},
        {"INetworkDataset", INetworkDataset::kIid},
        {"IDatasetComponent", IDatasetComponent::kIid},
        {"IDatasetView", IDatasetView::kIid},
        {"IGeoDataset", IGeoDataset::kIid},
        {"INamedExtents", INamedExtents::kIid},
        {"INetworkBuild", INetworkBuild::kIid},
        {"INetworkCache", INetworkCache::kIid},
        {"INetworkEngine", INetworkEngine::kIid},
        {"IInternalNetwork", IInternalNetwork::kIid},
        {"INetworkProgressDisplay", INetworkProgressDisplay::kIid},
        {"INetworkDefinition", INetworkDefinition::kIid},
        {"INetworkChangedArea", INetworkChangedArea::kIid},
        {"INetworkTurnQuery", INetworkTurnQuery::kIid},
        {"IDataElement", IDataElement::kIid},
        {"INetworkSource", INetworkSource::kIid},
        {"IEdgeSource", IEdgeSource::kIid},
        {"INetworkAttribute", INetworkAttribute::kIid},
        {"ITimeAwareAttribute", ITimeAwareAttribute::kIid},
        {"IParameterizedAttribute", IParameterizedAttribute::kIid},
        {"IAttributeParameterList", IAttributeParameterList::kIid},
        {"IAttributeParameter", IAttributeParameter::kIid},
        {"INetworkEvaluator", INetworkEvaluator::kIid},
        {"INetworkEvaluators", INetworkEvaluators::kIid},
        {"ITravelMode", ITravelMode::kIid},
        {"ITravelModeService", ITravelModeService::kIid},
        {"IDatasetName", IDatasetName::kIid},
        {"ITraversalResult", ITraversalResult::kIid},
        {"ITraversalRowBuilder", ITraversalRowBuilder::kIid},
        {"ITraversalResultQuery", ITraversalResultQuery::kIid},
        {"ITraversalClass", ITraversalClass::kIid},
        {"ITraversalSource", ITraversalSource::kIid},
        {"ITraversalStorage", ITraversalStorage::kIid},
        {"ITraversalClassBuilder", ITraversalClassBuilder::kIid},
        {"INamedSet", INamedSet::kIid},
        {"IClassDefinition", IClassDefinition::kIid},
        {"IPerClassStore", IPerClassStore::kIid},
        {"ITQResult", ITQResult::kIid},
        {"ITQResult2", ITQResult2::kIid},
        {"ITQAgent", ITQAgent::kIid},
        {"ITQAgentDefinition", ITQAgentDefinition::kIid},
        {"ITableSortComparer", ITableSortComparer::kIid},
        {"ITin", ITin::kIid},
        {"ITinEdit", ITinEdit::kIid},
        {"ITinSurface", ITinSurface::kIid},
        {"ITinTriangle", ITinTriangle::kIid},
        {"ITinEdge", ITinEdge::kIid},
        {"ITinNode", ITinNode::kIid},
        {"INetwork", INetwork::kIid},
        {"INetworkQuery", INetworkQuery::kIid},
        {"INetworkElement", INetworkElement::kIid},
        {"INetworkJunction", INetworkJunction::kIid},
        {"INetworkEdge", INetworkEdge::kIid},
        {"INetworkTurn", INetworkTurn::kIid},
        {"IForwardStarAdjacencies", IForwardStarAdjacencies::kIid},
        {"IEnumNetworkElement", IEnumNetworkElement::kIid},
        {"IForwardStar", IForwardStar::kIid},
        {"IForwardStarAuxiliary", IForwardStarAuxiliary::kIid},
        {"ILocator", ILocator::kIid},
        {"INetworkLocation", INetworkLocation::kIid},
        {"ILocationRanges", ILocationRanges::kIid},
        {"IUnloadNotification", IUnloadNotification::kIid},
        {"IUnknown", IUnknown::kIid},
        {"IClassFactory", IClassFactory::kIid},
        {"ISequentialStream", ISequentialStream::kIid},
        {"IStream", IStream::kIid},
        {"IObjectStream", IObjectStream::kIid},
        {"IPersist", IPersist::kIid},
        {"IPersistStream", IPersistStream::kIid},
        {"IClone", IClone::kIid},
        {"ISupportErrorInfo", ISupportErrorInfo::kIid},
        {"IErrorInfo", IErrorInfo::kIid},
        {"ICreateErrorInfo", ICreateErrorInfo::kIid},
        {"IErrorRecords", IErrorRecords::kIid},
        {"ICatRegister", ICatRegister::kIid},
        {"IDocumentVersionSupport", IDocumentVersionSupport::kIid},
        {"IXMLVersionSupport", IXMLVersionSupport::kIid},
        {"IXMLSerialize", IXMLSerialize::kIid},
        {"IXMLSerializeData", IXMLSerializeData::kIid},
        {"IJSONObjectWriter", IJSONObjectWriter::kIid},
        {"IJSONArrayWriter", IJSONArrayWriter::kIid},
        {"IJSONObjectReader", IJSONObjectReader::kIid},
        {"IJSONArrayReader", IJSONArrayReader::kIid},
        {"IJSONObjectSerialize", IJSONObjectSerialize::kIid},
        {"IJSONArraySerialize", IJSONArraySerialize::kIid},
        {"CLSID_GPMessage", CLSID_GPMessage},
        {"CLSID_GPMessages", CLSID_GPMessages},
        {"CLSID_CancelTracker", CLSID_CancelTracker},
        {"CLSID_StepProgressor", CLSID_StepProgressor},
        {"CLSID_PropertySet", CLSID_PropertySet},
        {"CLSID_StringArray", CLSID_StringArray},
        {"CLSID_LongArray", CLSID_LongArray},
        {"CLSID_DoubleArray", CLSID_DoubleArray},
        {"CLSID_ObjectArray", CLSID_ObjectArray},
        {"CLSID_NamedSet", CLSID_NamedSet},
        {"CLSID_UID", CLSID_UID},
        {"CLSID_OidSet", CLSID_OidSet},
        {"CLSID_MemoryBlobStream", CLSID_MemoryBlobStream},
        {"CLSID_SolveContext", CLSID_SolveContext},
        {"CLSID_ClassContainer", CLSID_ClassContainer},
        {"CLSID_ContextLayer", CLSID_ContextLayer},
        {"CLSID_ContextReference", CLSID_ContextReference},
        {"CLSID_LocationSettings", CLSID_LocationSettings},
        {"CLSID_ClassDefinition", CLSID_ClassDefinition},
        {"CLSID_PerClassStore", CLSID_PerClassStore},
        {"CLSID_MemoryWorkspaceFactoryA", CLSID_MemoryWorkspaceFactoryA},
        {"CLSID_MemoryWorkspaceFactoryB", CLSID_MemoryWorkspaceFactoryB},
        {"CLSID_ScratchWorkspaceFactory", CLSID_ScratchWorkspaceFactory},
        {"CLSID_FolderWorkspaceFactory", CLSID_FolderWorkspaceFactory},
        {"CLSID_ReservedWorkspaceFactory1", CLSID_ReservedWorkspaceFactory1},
        {"CLSID_ReservedWorkspaceFactory2", CLSID_ReservedWorkspaceFactory2},
        {"CLSID_WorkspaceName", CLSID_WorkspaceName},
        {"CLSID_Field", CLSID_Field},
        {"CLSID_Fields", CLSID_Fields},
        {"CLSID_GeometryDef", CLSID_GeometryDef},
        {"CLSID_CodedValueDomain", CLSID_CodedValueDomain},
        {"CLSID_RangeDomain", CLSID_RangeDomain},
        {"CLSID_QueryFilter", CLSID_QueryFilter},
        {"CLSID_SpatialFilter", CLSID_SpatialFilter},
        {"CLSID_TableSort", CLSID_TableSort},
        {"CLSID_NameParser", CLSID_NameParser},
        {"CLSID_Row", CLSID_Row},
        {"CLSID_Feature", CLSID_Feature},
        {"CLSID_PointLocationFeature", CLSID_PointLocationFeature},
        {"CLSID_LineAndPolygonLocationFeature", CLSID_LineAndPolygonLocationFeature},
        {"CLSID_ProjectedCoordinateSystem", CLSID_ProjectedCoordinateSystem},
        {"CLSID_GeographicCoordinateSystem", CLSID_GeographicCoordinateSystem},
        {"CLSID_UnknownCoordinateSystem", CLSID_UnknownCoordinateSystem},
        {"CLSID_SpatialReferenceEnvironment", CLSID_SpatialReferenceEnvironment},
        {"CLSID_UnitConverter", CLSID_UnitConverter},
        {"CLSID_Point", CLSID_Point},
        {"CLSID_Envelope", CLSID_Envelope},
        {"CLSID_Polyline", CLSID_Polyline},
        {"CLSID_Polygon", CLSID_Polygon},
        {"CLSID_GeometryCache", CLSID_GeometryCache},
        {"CLSID_GeometryLoader", CLSID_GeometryLoader},
        {"CLSID_NetworkDataset", CLSID_NetworkDataset},
        {"CLSID_DatasetName", CLSID_DatasetName},
        {"CLSID_TravelMode", CLSID_TravelMode},
        {"CLSID_TravelModeService", CLSID_TravelModeService},
        {"CLSID_NetworkLocation", CLSID_NetworkLocation},
        {"CLSID_LocationRanges", CLSID_LocationRanges},
        {"CLSID_TraversalResult", CLSID_TraversalResult},
        {"CLSID_TraversalClass", CLSID_TraversalClass},
        {"CLSID_TraversalStorage", CLSID_TraversalStorage},
        {"CLSID_TraversalClassBuilder", CLSID_TraversalClassBuilder},
        {"CLSID_StreetDirectionsAgent", CLSID_StreetDirectionsAgent},
        {"CATID_SolverAgents", CATID_SolverAgents},
        {"CLSID_Tin", CLSID_Tin},
    };
    // clang-format on
    std::map<std::string, std::string> seen;
    // A single pass is enough, because each row is compared with the rows before it through the
    // map. For two rows with the same value the first goes in quietly and the second reports the
    // clash. The checks inside are EXPECTs, so the loop carries on after a failure and one run
    // lists the whole set of clashes.
    for (const Identifier& identifier : identifiers) {
        // Adds the current row's name to a failure inside this pass. The checks print GUID values
        // or a bare false, from which the offending declaration would be hard to find.
        SCOPED_TRACE(identifier.name);
        // Needed besides the duplicate check: a single null identifier is unique in the table and
        // would otherwise go unnoticed. A second null row would fail both checks.
        EXPECT_NE(identifier.guid, GUID_NULL);
        // The key is the text form of the GUID, since std::map needs an ordering and strings bring
        // one; equal GUIDs give equal text. Emplace does not overwrite: when the key is already
        // present, inserted is false and the iterator points to the earlier entry. If rows A, B
        // and C shared a value, B and C would both be reported against A, because A's name stays
        // in the map.
        const auto [it, inserted] =
            seen.emplace(platform::com::GuidToString(identifier.guid), identifier.name);
        // On a clash the iterator leads to the row that claimed the value first, while the trace
        // above names the current one, so the message identifies both sides. The streamed text is
        // evaluated just when the check fails.
        EXPECT_TRUE(inserted) << "same identifier as " << it->second;
    }
}

}  // namespace
