/*
 * Names, creates, opens and reads the index tables that store, for the features of a network
 * dataset's edge sources, the cells their shapes pass through. CreateMetadata fixes the cell sizes
 * and the indexed area, and CreateIndexTable adds one table per source under a name that
 * OpenIndexSources can derive again. For a query, ReadIndexRows puts stored paths into a cache
 * keyed by source object id, and ComputeSourceCells samples shapes into the same compressed form,
 * passing over ids already cached if asked. Steps are chained through an HRESULT, where S_FALSE
 * often means that there was nothing to do, so callers must tell it from S_OK.
 */
#include "servicearea/polygons/index_tables.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/variant.h"
#include "platform/libs/tesselcore.h"

#include "com/utilities.h"

namespace meridane {

namespace {

// A BLOB is read in pieces of this size, so its reported size never sizes an allocation alone.
constexpr ULONG kBlobReadChunk = 4096;

// No stored path of a feature that sampling accepts is longer: a sampled point adds at most two cells (a
// corner and the next one), and each cell at most one byte.
constexpr size_t kMaxBlobBytes = 2 * kMaxSampledPoints + 2 * VLUInt::kMaxBytes;

// Tries the object as a spatial reference first, then asks it as a definition, a dataset and a
// geometry in that order. The getters' results are dropped, so callers must test the returned
// pointer for null.
ComPtr<ISpatialReference> SpatialReferenceOf(IUnknown* object) noexcept {
    ComPtr<ISpatialReference> reference = QueryOrNull<ISpatialReference>(object);
    if (reference) {
        return reference;
    }
    // The first interface that answers decides: a definition whose getter fails is not asked again
    // as a dataset.
    if (ComPtr<INetworkDefinition> definition = QueryOrNull<INetworkDefinition>(object)) {
        (void)definition->get_SpatialReference(reference.GetAddressOf());
    } else if (ComPtr<IGeoDataset> geo = QueryOrNull<IGeoDataset>(object)) {
        (void)geo->get_SpatialReference(reference.GetAddressOf());
    } else if (ComPtr<IGeometry> geometry = QueryOrNull<IGeometry>(object)) {
        (void)geometry->get_SpatialReference(reference.GetAddressOf());
    }
    return reference;
}

// The class id of the factory of the dataset's workspace: S_OK with it, S_FALSE when the dataset does not
// answer one, or the failure of a step that ran out of memory.
HRESULT ReadWorkspaceFactoryId(INetworkDataset* dataset, CLSID* id) noexcept {
    ComPtr<IDatasetView> view = QueryOrNull<IDatasetView>(dataset);
    ComPtr<IWorkspace> workspace;
    if (!view) {
        return S_FALSE;
    }
    HRESULT hr = view->get_Workspace(workspace.GetAddressOf());
    ComPtr<IWorkspaceName> name;
    ComPtr<IWorkspaceFactory> factory;
    // A step may succeed and still give no object. The chain then stops with hr a success, and the
    // last line turns that into S_FALSE.
    if (SUCCEEDED(hr) && workspace) {
        hr = workspace->get_WorkspaceName(name.GetAddressOf());
    }
    if (SUCCEEDED(hr) && name) {
        hr = name->get_Factory(factory.GetAddressOf());
    }
    ComPtr<IPersist> persist = QueryOrNull<IPersist>(factory.Get());
    if (SUCCEEDED(hr) && persist) {
        hr = persist->GetClassID(id);
        if (SUCCEEDED(hr)) {
            return S_OK;
        }
    }
    // Running out of memory stays an error that a caller can report. Other failures become
    // S_FALSE, so CheckIndexSupported takes such a dataset for an unsupported one and not for a
    // broken one.
    return hr == E_OUTOFMEMORY ? hr : S_FALSE;
}

// Compares with S_OK because S_FALSE also passes SUCCEEDED, although no id was written then.
bool WorkspaceFactoryId(INetworkDataset* dataset, CLSID* id) noexcept {
    return ReadWorkspaceFactoryId(dataset, id) == S_OK;
}

// False also when the class id cannot be read, so a false answer does not prove that the workspace
// is of another kind.
bool FactoryIs(INetworkDataset* dataset, std::initializer_list<CLSID> ids) noexcept {
    CLSID id = GUID_NULL;
    if (!WorkspaceFactoryId(dataset, &id)) {
        return false;
    }
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// floor(extent / size) as an unsigned 32-bit number, the largest one when it does not fit.
uint32_t SaturatedCells(double extent, double size) noexcept {
    // An extent of 1050 with cells of 100 gives 10.5 and so 10 whole cells.
    const double cells = std::floor(extent / size);
    // The negated test also catches NaN, for which every ordered comparison is false: a negative
    // quotient gives 0, NaN the largest number.
    if (!(cells >= 0.0)) {
        return cells < 0.0 ? 0 : std::numeric_limits<uint32_t>::max();
    }
    // The bound is tested before the cast because converting a double that does not fit in 32 bits
    // is undefined behaviour.
    return cells >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(cells);
}

// Writes *out only when it returns true. A null, unreadable or empty envelope gives false and
// leaves the caller's value as it was.
bool ReadEnvelope(IEnvelope* envelope, ZANT::Vertexa::Envelope* out) noexcept {
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (!envelope || FAILED(envelope->get_IsEmpty(&empty)) || empty == VARIANT_TRUE) {
        return false;
    }
    ZANT::Vertexa::Envelope e;
    if (FAILED(envelope->QueryCoords(&e.xmin, &e.ymin, &e.xmax, &e.ymax)) || e.is_empty()) {
        return false;
    }
    *out = e;
    return true;
}

// The union of the extents of the definition's sources opened by name in the workspace; sources that do not
// open are left out.
bool SourcesExtent(INetworkDefinition* definition,
                   IFeatureWorkspace* workspace,
                   ZANT::Vertexa::Envelope* out) {
    ComPtr<INetworkDataset> dataset = QueryOrNull<INetworkDataset>(definition);
    LONG count = 0;
    if (!dataset || !workspace || FAILED(dataset->get_SourceCount(&count))) {
        return false;
    }
    ZANT::Vertexa::Envelope total;
    // The interface pointers, the name and the envelope are declared inside the loop, so nothing
    // of a source that failed halfway is carried into the next one.
    for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkSource> source;
        HxCore::BString name;
        ComPtr<IFeatureClass> featureClass;
        ComPtr<IEnvelope> extent;
        ZANT::Vertexa::Envelope e;
        if (SUCCEEDED(dataset->get_Source(i, source.GetAddressOf())) && source &&
            SUCCEEDED(source->get_Name(&name)) &&
            SUCCEEDED(workspace->OpenFeatureClass(name, featureClass.GetAddressOf())) && featureClass &&
            SUCCEEDED(featureClass->get_Extent(extent.GetAddressOf())) && ReadEnvelope(extent.Get(), &e)) {
            total.merge(e);
        }
    }
    if (total.is_empty()) {
        return false;
    }
    *out = total;
    return true;
}

// Sets up the field completely before adding it to the collection. Only the shape column passes a
// geometry definition; the others pass null and skip that step.
HRESULT MakeField(const OLECHAR* name, LONG type, IGeometryDef* geometry, IFields* fields) noexcept {
    ComPtr<IField> field;
    HRESULT hr = CreateRunningInstance(CLSID_Field, &field);
    HxCore::BString text(name);
    // The text came from a non-null literal, so a null string here means that its allocation
    // failed.
    if (SUCCEEDED(hr) && text.IsNull()) {
        hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        hr = field->put_Name(text);
    }
    if (SUCCEEDED(hr)) {
        hr = field->put_Type(type);
    }
    if (SUCCEEDED(hr) && geometry) {
        hr = field->putref_GeometryDef(geometry);
    }
    if (SUCCEEDED(hr)) {
        hr = fields->AddField(field.Get());
    }
    return hr;
}

HRESULT PutDouble(IPropertySet* set, const OLECHAR* name, double value) noexcept {
    HxCore::BString key(name);
    if (key.IsNull()) {
        return E_OUTOFMEMORY;
    }
    return set->SetProperty(key, HxCore::Variant(value));
}

HRESULT FieldName(ITable* table, LONG position, HxCore::BString* name) noexcept {
    ComPtr<IFields> fields;
    ComPtr<IField> field;
    HRESULT hr = table->get_Fields(fields.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = fields->get_Field(position, field.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        // BString's own operator& gives the BSTR slot that COM getters fill, so &*name is not the
        // same as the pointer name.
        hr = field->get_Name(&*name);
    }
    return hr;
}

// Puts a comma before every name but the first, so that "A" and then "B" give "A,B". Both appends
// can fail for lack of memory, and the list may then end in a comma.
HRESULT AppendName(HxCore::String& list, BSTR name) noexcept {
    if ((!list.IsEmpty() && !list.Append(u",")) || !list.Append(platform::com::BstrView(name))) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// A closed rectangle ring lower-left, upper-left, upper-right, lower-right in the spatial reference.
HRESULT RectangleRing(ISpatialReference* reference,
                      const ZANT::Vertexa::Envelope& e,
                      ComPtr<IPolygon>* polygon) noexcept {
    ComPtr<IPolygon> made;
    HRESULT hr = CreateRunningInstance(CLSID_Polygon, &made);
    if (SUCCEEDED(hr)) {
        hr = made->putref_SpatialReference(reference);
    }
    if (SUCCEEDED(hr)) {
        // Five points as x, y, z triples with z 0, the fifth equal to the first. The count given
        // to SetPointsZ must stay in step with this array.
        const double xyz[] = {e.xmin, e.ymin, 0,      e.xmin, e.ymax, 0,      e.xmax, e.ymax,
                              0,      e.xmax, e.ymin, 0,      e.xmin, e.ymin, 0};
        ComPtr<IPointCollection> points = QueryOrNull<IPointCollection>(made.Get());
        hr = points ? points->SetPointsZ(5, xyz) : E_NOINTERFACE;
    }
    if (FAILED(hr)) {
        return hr;
    }
    *polygon = std::move(made);
    return S_OK;
}

}  // namespace

// Gives -1.0 when there is no spatial reference, when it is neither geographic nor projected, or
// when its unit cannot be read. Callers must therefore test for a positive result before using it
// as a size.
double ConvertMetersToNative(IUnknown* object, double meters) noexcept {
    // Metres pass through the unit conversion from metres to metres, which keeps them as they are.
    const ComPtr<ISpatialReference> reference = object ? SpatialReferenceOf(object) : nullptr;
    if (!reference) {
        return -1.0;
    }
    if (QueryOrNull<IGeographicCoordinateSystem>(reference.Get())) {
        return meters * kDegreesPerMeter;
    }
    if (ComPtr<IProjectedCoordinateSystem> projected =
            QueryOrNull<IProjectedCoordinateSystem>(reference.Get())) {
        double metersPerUnit = 0.0;
        if (SUCCEEDED(projected->get_MetersPerUnit(&metersPerUnit)) && metersPerUnit > 0.0) {
            // With a unit of 0.3048 metres, 100 metres become about 328.08 units.
            return meters / metersPerUnit;
        }
    }
    return -1.0;
}

// Replaces only the table part of the source's name and keeps its two qualifiers, so the index
// table is named in the same qualified place as its source.
HRESULT MakeIndexTableName(INameParser* parser,
                           BSTR sourceName,
                           uint32_t datasetId,
                           HxCore::BString* name) noexcept {
    if (!parser || !name) {
        return E_INVALIDARG;
    }
    HxCore::BString q1;
    HxCore::BString q2;
    HxCore::BString table;
    HRESULT hr = parser->Split(sourceName, &q1, &q2, &table);
    if (FAILED(hr)) {
        return hr;
    }
    HxCore::String unqualified;
    // Dataset 7 and table Streets give ND_7_Streets_SAI. CreateIndexTable and OpenIndexSources
    // both rely on this text; with a changed pattern, tables made earlier would no longer be
    // found.
    if (!unqualified.Format(u"ND_%u_%s_SAI", datasetId, table.View())) {
        return E_OUTOFMEMORY;
    }
    HxCore::BString text(unqualified.View());
    if (text.IsNull()) {
        return E_OUTOFMEMORY;
    }
    return parser->Qualify(q1, q2, text, &*name);
}

// Prefers the workspace's own parser, which can know its naming rules, and creates a general one
// only when the workspace offers none.
HRESULT NameParserOf(IUnknown* workspace, ComPtr<INameParser>* parser) noexcept {
    *parser = QueryOrNull<INameParser>(workspace);
    if (*parser) {
        return S_OK;
    }
    return CreateRunningInstance(CLSID_NameParser, parser);
}

HRESULT FeatureWorkspaceOf(INetworkDataset* dataset, ComPtr<IFeatureWorkspace>* workspace) noexcept {
    workspace->Reset();
    ComPtr<IDatasetView> view = QueryOrNull<IDatasetView>(dataset);
    ComPtr<IWorkspace> plain;
    if (!view) {
        return E_UNEXPECTED;
    }
    if (const HRESULT hr = view->get_Workspace(plain.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    *workspace = QueryOrNull<IFeatureWorkspace>(plain.Get());
    // A workspace that is missing or does not handle feature classes ends here as an error, so
    // S_OK guarantees a non-null pointer.
    return *workspace ? S_OK : E_UNEXPECTED;
}

// Folds running out of memory into false; callers that must report that case use
// CheckIndexSupported.
bool IsIndexSupported(INetworkDataset* dataset) noexcept {
    return CheckIndexSupported(dataset) == S_OK;
}

// Has three outcomes: S_OK for supported, S_FALSE for unsupported or unknown, and E_OUTOFMEMORY.
// The test is a list of exclusions, so any other factory whose id can be read counts as supported.
HRESULT CheckIndexSupported(INetworkDataset* dataset) noexcept {
    CLSID id = GUID_NULL;
    if (const HRESULT hr = ReadWorkspaceFactoryId(dataset, &id); hr != S_OK) {
        return hr;
    }
    return id != CLSID_ScratchWorkspaceFactory && id != CLSID_FolderWorkspaceFactory &&
                   id != CLSID_ReservedWorkspaceFactory1
               ? S_OK
               : S_FALSE;
}

// A missing definition or an unreadable type counts as unsupported, which makes CreateMetadata
// answer S_FALSE and not an error.
bool IsIndexSupportedByType(INetworkDefinition* definition) noexcept {
    LONG type = 0;
    if (!definition || FAILED(definition->get_DefinitionType(&type))) {
        return false;
    }
    return type != 2 && type != 3;
}

// This list contains the one of IsWorkspaceKindB, so a dataset for which that is true passes here
// too. Code that branches on both has to test the narrower one first.
bool IsWorkspaceKindA(INetworkDataset* dataset) noexcept {
    return FactoryIs(dataset, {CLSID_MemoryWorkspaceFactoryB, CLSID_ReservedWorkspaceFactory2});
}

bool IsWorkspaceKindB(INetworkDataset* dataset) noexcept {
    return FactoryIs(dataset, {CLSID_MemoryWorkspaceFactoryB});
}

// Tries the data's extent first, widened by a margin counted in cells, and falls back to the
// domain of the spatial reference. When both fail, *area keeps what the caller put there. A given
// dataset takes precedence: the definition is then not asked, even if the dataset's extent cannot
// be read.
void ComputeIndexedArea(INetworkDefinition* definition,
                        INetworkDataset* dataset,
                        IFeatureWorkspace* workspace,
                        ZANT::Vertexa::Envelope* area,
                        double meters,
                        double nativeSize) noexcept {
    // Written as negated comparisons so that NaN is refused together with zero and negative sizes,
    // such as the -1.0 of a failed unit conversion.
    if (!(meters > 0.0) || !(nativeSize > 0.0) || !area) {
        return;
    }
    ZANT::Vertexa::Envelope extent;
    bool found = false;
    if (dataset) {
        ComPtr<IEnvelope> e;
        if (ComPtr<IGeoDataset> geo = QueryOrNull<IGeoDataset>(dataset)) {
            found = SUCCEEDED(geo->get_Extent(e.GetAddressOf())) && ReadEnvelope(e.Get(), &extent);
        }
    } else if (definition) {
        ComPtr<IEnvelope> e;
        found = SUCCEEDED(definition->get_Extent(e.GetAddressOf())) && ReadEnvelope(e.Get(), &extent);
        if (!found && workspace) {
            // SourcesExtent may throw and this function is noexcept, so an exception that escaped
            // would end the process. It counts as an extent not found instead.
            try {
                found = SourcesExtent(definition, workspace, &extent);
            } catch (...) {
                found = false;
            }
        }
    }
    if (found) {
        *area = extent;
        const uint32_t cx = SaturatedCells(extent.xmax - extent.xmin, nativeSize);
        const uint32_t cy = SaturatedCells(extent.ymax - extent.ymin, nativeSize);
        // Unsigned 32-bit arithmetic, wrap intended: about a quarter of the range less the data's cells.
        const uint32_t kx = ((~cx) >> 2) - 2u;
        // For 1000 cells, ~1000 is 4294966295, the shift gives 1073741573 and the margin is
        // 1073741571 cells. The more cells the data itself covers, the smaller the margin, which
        // leaves room for cell numbers in 32 bits.
        const uint32_t ky = ((~cy) >> 2) - 2u;
        if (kx != 0 && ky != 0) {
            area->inflate(kx * nativeSize, ky * nativeSize);
        }
        return;
    }
    // The casts give both branches one type, since the two interface pointers have no common type
    // of their own in a conditional expression.
    IUnknown* holder = dataset ? static_cast<IUnknown*>(dataset) : static_cast<IUnknown*>(definition);
    const ComPtr<ISpatialReference> reference = holder ? SpatialReferenceOf(holder) : nullptr;
    ZANT::Vertexa::Envelope domain;
    // GetDomain returns both x bounds before the y bounds, unlike QueryCoords in ReadEnvelope, so
    // the argument order must not be copied from there.
    if (reference &&
        SUCCEEDED(reference->GetDomain(&domain.xmin, &domain.xmax, &domain.ymin, &domain.ymax))) {
        *area = domain;
    }
}

// Returns S_OK when it made the table and S_FALSE when one of that name is already there, which is
// left as it is. The name is written before that check, so the caller has it in both cases.
HRESULT CreateIndexTable(INetworkDataset* dataset, INetworkSource* source, HxCore::BString* name) noexcept {
    if (!source || !dataset || !name) {
        return E_INVALIDARG;
    }
    ComPtr<IFeatureWorkspace> workspace;
    HRESULT hr = FeatureWorkspaceOf(dataset, &workspace);
    if (FAILED(hr)) {
        return hr;
    }
    LONG id = 0;
    if (hr = dataset->get_DatasetID(&id); FAILED(hr)) {
        return hr;
    }
    ComPtr<ISpatialReference> reference = SpatialReferenceOf(dataset);
    ComPtr<INameParser> parser;
    HxCore::BString sourceName;
    if (hr = NameParserOf(workspace.Get(), &parser); FAILED(hr)) {
        return hr;
    }
    if (hr = source->get_Name(&sourceName); FAILED(hr)) {
        return hr;
    }
    if (hr = MakeIndexTableName(parser.Get(), sourceName, static_cast<uint32_t>(id), name); FAILED(hr)) {
        return hr;
    }
    VARIANT_BOOL exists = VARIANT_FALSE;
    if (hr = workspace->NameExists(host::DatasetType::kFeatureClass, *name, &exists); FAILED(hr)) {
        return hr;
    }
    if (exists == VARIANT_TRUE) {
        return S_FALSE;
    }
    ComPtr<IFields> fields;
    ComPtr<IGeometryDef> geometry;
    hr = CreateRunningInstance(CLSID_Fields, &fields);
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_GeometryDef, &geometry);
    }
    if (SUCCEEDED(hr)) {
        hr = geometry->put_GeometryType(host::ShapeType::kPolygon);
    }
    if (SUCCEEDED(hr)) {
        hr = geometry->putref_SpatialReference(reference.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = geometry->put_HasM(VARIANT_FALSE);
    }
    if (SUCCEEDED(hr)) {
        hr = geometry->put_HasZ(VARIANT_FALSE);
    }
    if (SUCCEEDED(hr)) {
        hr = MakeField(kIndexOidFieldName, host::FieldType::kOID, nullptr, fields.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = MakeField(kIndexShapeFieldName, host::FieldType::kGeometry, geometry.Get(), fields.Get());
    }
    if (SUCCEEDED(hr)) {
        // The id of the source feature is an ordinary integer column, apart from the table's own
        // object id. ReadIndexRows accepts only VT_I4 values as keys, so another column type could
        // make it skip the rows.
        hr = MakeField(kSourceOidFieldName, host::FieldType::kInteger, nullptr, fields.Get());
    }
    // After a failure the loop still runs through the names but adds nothing, and hr keeps the
    // first error.
    for (const OLECHAR* blob : kIndexBlobFieldNames) {
        if (SUCCEEDED(hr)) {
            hr = MakeField(blob, host::FieldType::kBlob, nullptr, fields.Get());
        }
    }
    HxCore::BString shapeField(kIndexShapeFieldName);
    HxCore::BString keyword(u"");
    if (SUCCEEDED(hr) && (shapeField.IsNull() || keyword.IsNull())) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The host's plain feature rows: no row class is named.
    ComPtr<IFeatureClass> made;
    hr = workspace->CreateFeatureClass(*name, fields.Get(), nullptr, nullptr, host::FeatureType::kSimple,
                                       shapeField, keyword, made.GetAddressOf());
    // Any success code of the host becomes S_OK, because S_FALSE from this function means that the
    // table existed before.
    return FAILED(hr) ? hr : S_OK;
}

// Collects the cell size of each level in metres and in native units, the indexed area and the
// list of blob columns. *properties is set only at the very end, so a failure leaves it null and
// not half filled.
HRESULT CreateMetadata(INetworkDefinition* definition,
                       IFeatureWorkspace* workspace,
                       ComPtr<IPropertySet>* properties) noexcept {
    properties->Reset();
    if (!IsIndexSupportedByType(definition)) {
        return S_FALSE;
    }
    double native[std::size(kIndexLevelMeters)];
    for (size_t i = 0; i < std::size(kIndexLevelMeters); ++i) {
        native[i] = ConvertMetersToNative(definition, kIndexLevelMeters[i]);
    }
    // A level that could not be converted is -1.0, so testing the smallest value covers all levels
    // at once.
    const double finest = *std::min_element(std::begin(native), std::end(native));
    if (!(finest > 0.0)) {
        return E_UNEXPECTED;
    }
    ZANT::Vertexa::Envelope area;
    // The area is measured in cells of the second level, index 1. With no dataset passed, the
    // extent comes from the definition or, failing that, from its sources opened in the workspace.
    ComputeIndexedArea(definition, nullptr, workspace, &area, kIndexLevelMeters[1], native[1]);
    ComPtr<IPropertySet> set;
    HRESULT hr = CreateRunningInstance(CLSID_PropertySet, &set);
    HxCore::String fields;
    // Level sizes and blob column names are paired by index, so both arrays must keep the same
    // order and length. A column named B would get the keys "B meters" and "B native".
    for (size_t i = 0; i < std::size(kIndexLevelMeters) && SUCCEEDED(hr); ++i) {
        HxCore::String key;
        if (!key.Format(u"%s meters", kIndexBlobFieldNames[i])) {
            return E_OUTOFMEMORY;
        }
        hr = PutDouble(set.Get(), key.c_str(), kIndexLevelMeters[i]);
        if (SUCCEEDED(hr) && !key.Format(u"%s native", kIndexBlobFieldNames[i])) {
            return E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) {
            hr = PutDouble(set.Get(), key.c_str(), native[i]);
        }
        if (SUCCEEDED(hr) && ((i > 0 && !fields.Append(u",")) || !fields.Append(kIndexBlobFieldNames[i]))) {
            return E_OUTOFMEMORY;
        }
    }
    // The order must match kIndexedAreaKeys, since value and key are paired by position alone.
    const double bounds[] = {area.xmin, area.ymin, area.xmax, area.ymax};
    for (size_t i = 0; i < std::size(bounds) && SUCCEEDED(hr); ++i) {
        hr = PutDouble(set.Get(), kIndexedAreaKeys[i], bounds[i]);
    }
    if (SUCCEEDED(hr)) {
        HxCore::BString key(kBlobFieldsKey);
        HxCore::Variant value(fields.View());
        // A variant that did not become a string has failed to copy the text, which is reported as
        // lack of memory.
        hr = key.IsNull() || value.Type() != VT_BSTR ? E_OUTOFMEMORY : set->SetProperty(key, value);
    }
    if (FAILED(hr)) {
        return hr;
    }
    *properties = std::move(set);
    return S_OK;
}

// Fills a local set of lists and moves it to the caller only after every step has succeeded, so a
// failure leaves *lists untouched.
HRESULT OpenIndexSources(INetworkDataset* dataset, IndexSources* lists) noexcept {
    if (!dataset || !lists) {
        return E_INVALIDARG;
    }
    ComPtr<IFeatureWorkspace> workspace;
    HRESULT hr = FeatureWorkspaceOf(dataset, &workspace);
    LONG id = 0;
    if (SUCCEEDED(hr)) {
        hr = dataset->get_DatasetID(&id);
    }
    ComPtr<INameParser> parser;
    if (SUCCEEDED(hr)) {
        hr = NameParserOf(workspace.Get(), &parser);
    }
    IndexSources made;
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_ObjectArray, &made.classes);
    }
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_ObjectArray, &made.sources);
    }
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_LongArray, &made.ids);
    }
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_ObjectArray, &made.tables);
    }
    LONG count = 0;
    if (SUCCEEDED(hr)) {
        hr = dataset->get_SourceCount(&count);
    }
    for (LONG i = 0; i < count && SUCCEEDED(hr); ++i) {
        ComPtr<INetworkSource> source;
        if (hr = dataset->get_Source(i, source.GetAddressOf()); FAILED(hr)) {
            break;
        }
        // Only edge sources are indexed; others are passed over without an error.
        if (!source || !QueryOrNull<IEdgeSource>(source.Get())) {
            continue;
        }
        HxCore::BString name;
        LONG sourceId = 0;
        ComPtr<IFeatureClass> featureClass;
        hr = source->get_Name(&name);
        if (SUCCEEDED(hr)) {
            hr = source->get_ID(&sourceId);
        }
        if (SUCCEEDED(hr)) {
            // Here a source that does not open fails the whole call, unlike in SourcesExtent,
            // which leaves it out.
            hr = workspace->OpenFeatureClass(name, featureClass.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            // Class, source and id are added together, so equal positions in these three lists
            // belong to the same source.
            hr = made.classes->Add(featureClass.Get());
        }
        if (SUCCEEDED(hr)) {
            hr = made.sources->Add(source.Get());
        }
        if (SUCCEEDED(hr)) {
            hr = made.ids->Add(sourceId);
        }
        HxCore::BString tableName;
        if (SUCCEEDED(hr)) {
            // std::addressof is needed because BString's operator& gives the inner BSTR slot and
            // not a pointer to the object.
            hr = MakeIndexTableName(parser.Get(), name, static_cast<uint32_t>(id), std::addressof(tableName));
        }
        VARIANT_BOOL exists = VARIANT_FALSE;
        if (SUCCEEDED(hr)) {
            hr = workspace->NameExists(host::DatasetType::kFeatureClass, tableName, &exists);
        }
        // A source without an index table is no error. The tables list can therefore be shorter
        // than the other three, and a position in it need not match theirs.
        if (SUCCEEDED(hr) && exists == VARIANT_TRUE) {
            ComPtr<IFeatureClass> table;
            hr = workspace->OpenFeatureClass(tableName, table.GetAddressOf());
            if (SUCCEEDED(hr)) {
                hr = made.tables->Add(table.Get());
            }
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    *lists = std::move(made);
    return S_OK;
}

// Chooses the filter and the columns. Without a geometry all rows match; without allFields the
// object id is fetched together with the given positions or, when there are none, with the shape.
HRESULT SearchFeatures(ITable* table,
                       IGeometry* geometry,
                       bool allFields,
                       std::span<const LONG> positions,
                       ComPtr<ICursor>* cursor) noexcept {
    cursor->Reset();
    if (!table) {
        return E_INVALIDARG;
    }
    ComPtr<IQueryFilter> filter;
    HRESULT hr = S_OK;
    if (geometry) {
        ComPtr<ISpatialFilter> spatial;
        hr = CreateRunningInstance(CLSID_SpatialFilter, &spatial);
        if (SUCCEEDED(hr)) {
            hr = spatial->putref_Geometry(geometry);
        }
        if (SUCCEEDED(hr)) {
            // Only envelopes are compared, so rows may come back whose shape does not touch the
            // geometry itself. Callers get candidates, not exact hits.
            hr = spatial->put_SpatialRel(host::SpatialRelation::kEnvelopeIntersects);
        }
        filter = std::move(spatial);
    } else {
        hr = CreateRunningInstance(CLSID_QueryFilter, &filter);
    }
    if (SUCCEEDED(hr) && !allFields) {
        HxCore::BString oidName;
        HxCore::BString shapeName;
        HxCore::String list;
        hr = table->get_OIDFieldName(&oidName);
        if (SUCCEEDED(hr)) {
            hr = AppendName(list, oidName);
        }
        // ComputeSourceCells passes no positions and depends on this branch to have the shape
        // loaded.
        if (SUCCEEDED(hr) && positions.empty()) {
            hr = table->get_ShapeFieldName(&shapeName);
            if (SUCCEEDED(hr)) {
                hr = AppendName(list, shapeName);
            }
        }
        for (const LONG position : positions) {
            HxCore::BString name;
            if (SUCCEEDED(hr)) {
                hr = FieldName(table, position, std::addressof(name));
            }
            if (SUCCEEDED(hr)) {
                hr = AppendName(list, name);
            }
        }
        HxCore::BString text(list.View());
        if (SUCCEEDED(hr)) {
            hr = text.IsNull() ? E_OUTOFMEMORY : filter->put_SubFields(text);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    return table->Search(filter.Get(), VARIANT_FALSE, cursor->GetAddressOf());
}

// Gives S_OK with the bytes and S_FALSE with none when the value holds no stream, as for a null
// column. An empty stream is S_OK with no bytes, a difference that ReadIndexRows uses. The buffer
// may throw std::bad_alloc.
HRESULT ReadBlobBytes(const VARIANT& value, CellBytes& bytes) {
    bytes.clear();
    ComPtr<IStream> stream = value.vt == VT_UNKNOWN ? QueryOrNull<IStream>(value.punkVal) : nullptr;
    if (!stream) {
        return S_FALSE;
    }
    STATSTG stat{};
    HRESULT hr = stream->Stat(&stat, 1);
    if (FAILED(hr)) {
        return hr;
    }
    // The stream may come with its position anywhere, so it is rewound before reading.
    if (hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr); FAILED(hr)) {
        return hr;
    }
    // The reported size is only a hint: at most 1048576 bytes are reserved, and the vector grows
    // further only with bytes that were really read.
    bytes.reserve(static_cast<size_t>(std::min<ULONGLONG>(stat.cbSize.QuadPart, 1u << 20)));
    uint8_t chunk[kBlobReadChunk];
    for (;;) {
        ULONG read = 0;
        hr = stream->Read(chunk, kBlobReadChunk, &read);
        if (FAILED(hr)) {
            return hr;
        }
        // The count is capped at the piece size so that a stream reporting too much cannot cause a
        // read past the chunk.
        bytes.insert(bytes.end(), chunk, chunk + std::min(read, kBlobReadChunk));
        // A short piece marks the end: 10000 bytes come as 4096, 4096 and 1808. A length that is a
        // multiple of 4096 takes one more read, which returns 0.
        if (read < kBlobReadChunk) {
            return S_OK;
        }
        // Tested after each full piece, so the buffer goes at most one piece over the limit before
        // the blob is refused.
        if (bytes.size() > kMaxBlobBytes) {
            bytes.clear();
            return E_UNEXPECTED;
        }
    }
}

// Adds stored paths to the cache and keeps entries already there, unless a row has the same id;
// then the later row replaces the earlier value. Entries added before a failure stay in the cache.
HRESULT ReadIndexRows(ITable* table, IGeometry* geometry, LONG blobField, LONG oidField, BlobCache& cache) {
    if (!table || !geometry) {
        return E_UNEXPECTED;
    }
    LONG positions[2];
    size_t count = 0;
    for (const LONG position : {blobField, oidField}) {
        if (position > 0) {
            positions[count++] = position;
        }
    }
    ComPtr<ICursor> cursor;
    HRESULT hr = SearchFeatures(table, geometry, false, std::span(positions, count), &cursor);
    while (SUCCEEDED(hr)) {
        ComPtr<IRow> row;
        hr = cursor->NextRow(row.GetAddressOf());
        // NextRow reports the end with S_FALSE, which is a success code, so the last line returns
        // S_OK for a finished read.
        if (hr != S_OK || !row) {
            break;
        }
        HxCore::Variant key;
        HxCore::Variant blob;
        // A row whose id or blob cannot be read is skipped, and the rest of the table still
        // counts.
        if (FAILED(row->get_Value(oidField, &key)) || key.vt != VT_I4 ||
            FAILED(row->get_Value(blobField, &blob))) {
            continue;
        }
        CellBytes bytes;
        if (hr = ReadBlobBytes(blob, bytes); FAILED(hr)) {
            break;
        }
        // A row without a stream leaves no entry, so a later ComputeSourceCells with skipCached
        // still samples that feature.
        if (hr == S_OK) {
            cache[static_cast<uint32_t>(key.lVal)] = std::move(bytes);
        }
    }
    return FAILED(hr) ? hr : S_OK;
}

// Does from the shapes what ReadIndexRows does from stored rows, with the same keys and the same
// byte form. With skipCached, entries already in the cache win; otherwise they are replaced.
HRESULT ComputeSourceCells(ITable* sourceClass,
                           IGeometry* geometry,
                           double cellSize,
                           double x0,
                           double y0,
                           bool skipCached,
                           BlobCache& cache) {
    if (!sourceClass || !geometry) {
        return E_INVALIDARG;
    }
    ComPtr<ICursor> cursor;
    HRESULT hr = SearchFeatures(sourceClass, geometry, false, {}, &cursor);
    CellPathVertices vertices;
    CellList cells;
    while (SUCCEEDED(hr)) {
        ComPtr<IRow> row;
        hr = cursor->NextRow(row.GetAddressOf());
        if (hr != S_OK || !row) {
            break;
        }
        LONG oid = 0;
        ComPtr<IFeature> feature = QueryOrNull<IFeature>(row.Get());
        ComPtr<IGeometry> shape;
        if (FAILED(row->get_OID(&oid)) || !feature || FAILED(feature->get_Shape(shape.GetAddressOf()))) {
            continue;
        }
        const auto key = static_cast<uint32_t>(oid);
        // Tested before the points are fetched, so a cached feature costs only the row.
        if (skipCached && cache.contains(key)) {
            continue;
        }
        ComPtr<IPointCollection> points = QueryOrNull<IPointCollection>(shape.Get());
        LONG count = 0;
        // The count is checked before it sizes the buffer. A shape without points or with more
        // than sampling accepts gets no entry at all.
        if (!points || FAILED(points->get_PointCount(&count)) || count <= 0 ||
            static_cast<size_t>(count) > kMaxSampledPoints) {
            continue;
        }
        std::vector<double, platform::mem::Allocator<double>> xy(2 * static_cast<size_t>(count));
        if (hr = points->QueryPoints(0, count, xy.data()); FAILED(hr)) {
            break;
        }
        vertices.clear();
        for (LONG i = 0; i < count; ++i) {
            // Coordinates come interleaved: for three points, xy holds six numbers and vertex 1 is
            // xy[2], xy[3].
            vertices.push_back({xy[2 * i], xy[2 * i + 1], 0.0});
        }
        CellBytes bytes;
        if (SampleCellPath(vertices, cellSize, x0, y0, cells)) {
            CompressCellPath(cells, bytes);
        }
        // Also stored when sampling refuses the shape: the empty entry marks the feature as
        // handled, so a later call with skipCached does not try it again.
        cache[key] = std::move(bytes);
    }
    return FAILED(hr) ? hr : S_OK;
}

// Only ever sets the two flags to true, so the caller must start them as false. *supported tells
// that the dataset offers changes and has metadata; it stays true when the changed area cannot be
// read, and *changed is then left alone.
void QueryNetworkChanged(INetworkDataset* dataset, bool* changed, bool* supported) noexcept {
    ComPtr<INetworkDefinition> definition = QueryOrNull<INetworkDefinition>(dataset);
    ComPtr<INetworkChangedArea> changes = QueryOrNull<INetworkChangedArea>(dataset);
    ComPtr<IPropertySet> metadata;
    if (!definition || !changes || FAILED(definition->get_MetadataProperties(metadata.GetAddressOf())) ||
        !metadata) {
        return;
    }
    *supported = true;
    ComPtr<IPolygon> extent;
    ComPtr<IGeometry> area;
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (SUCCEEDED(MakeExtentPolygon(dataset, &extent)) &&
        SUCCEEDED(changes->ChangedArea(extent.Get(), area.GetAddressOf())) && area &&
        SUCCEEDED(area->get_IsEmpty(&empty)) && empty == VARIANT_FALSE) {
        *changed = true;
    }
}

// A margin that is zero, negative or NaN leaves the envelope as it is. The copy is widened, not
// the caller's envelope.
HRESULT MakeRowShape(ISpatialReference* reference,
                     const ZANT::Vertexa::Envelope& envelope,
                     double margin,
                     ComPtr<IPolygon>* polygon) noexcept {
    polygon->Reset();
    if (!reference) {
        return E_UNEXPECTED;
    }
    ZANT::Vertexa::Envelope e = envelope;
    if (margin > 0.0) {
        e.inflate(margin, margin);
    }
    return RectangleRing(reference, e, polygon);
}

HRESULT MakeExtentPolygon(INetworkDataset* dataset, ComPtr<IPolygon>* polygon) noexcept {
    polygon->Reset();
    ComPtr<IGeoDataset> geo = QueryOrNull<IGeoDataset>(dataset);
    if (!geo) {
        return E_INVALIDARG;
    }
    ComPtr<IEnvelope> extent;
    ComPtr<ISpatialReference> reference;
    HRESULT hr = geo->get_Extent(extent.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = geo->get_SpatialReference(reference.GetAddressOf());
    }
    ZANT::Vertexa::Envelope e;
    // An empty extent has no rectangle and is reported as a failure, which QueryNetworkChanged
    // takes as no change found.
    if (SUCCEEDED(hr) && !ReadEnvelope(extent.Get(), &e)) {
        hr = E_FAIL;
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The ring is closed by repeating its first corner.
    return RectangleRing(reference.Get(), e, polygon);
}

}  // namespace meridane
