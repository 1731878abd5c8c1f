/*
 * Answers the calls of IServiceAreaIndex: arguments and state are checked here, and the index work
 * is left to the state object and the index table functions. Creating tables, naming them and
 * making metadata need no load, and hand their result to the caller only once it is complete.
 * Update, Rebuild and the check for network changes act on the shared state that Load fills, so
 * Load has to come first. Update weighs the area of its region against the extent of the dataset,
 * then either rewrites the touched part or rebuilds everything.
 */
#include "servicearea/polygons/ServiceAreaIndex.h"

#include <cmath>
#include <memory>

#include "host/interfaces/host_guids.h"

#include "com/clsids.h"
#include "com/utilities.h"
#include "servicearea/polygons/index_tables.h"

namespace meridane {

namespace {

// The edge source an element of a source list stands for; null for any other element.
ComPtr<INetworkSource> EdgeSourceAt(IObjectArray* sources, LONG index) noexcept {
    // A failed read of the element gives the same null as an element of another kind, so the
    // callers skip it and go on instead of failing.
    ComPtr<IUnknown> element;
    if (FAILED(sources->get_Element(index, element.GetAddressOf())) ||
        !QueryOrNull<IEdgeSource>(element.Get())) {
        return nullptr;
    }
    return QueryOrNull<INetworkSource>(element.Get());
}

// The area a region covers: a polygon's (rings of either orientation count), an envelope's; E_NOINTERFACE for
// a geometry without area.
HRESULT RegionArea(IGeometry* region, double* area) noexcept {
    if (ComPtr<IPolygon> polygon = QueryOrNull<IPolygon>(region)) {
        // The sign is dropped even when the call fails, so *area needs a value beforehand; Update
        // starts both areas at 0.0. An area of -250 comes out as 250.
        const HRESULT hr = polygon->get_Area(area);
        *area = std::fabs(*area);
        return hr;
    }
    if (ComPtr<IEnvelope> envelope = QueryOrNull<IEnvelope>(region)) {
        double width = 0.0;
        double height = 0.0;
        HRESULT hr = envelope->get_Width(&width);
        if (SUCCEEDED(hr)) {
            hr = envelope->get_Height(&height);
        }
        *area = width * height;
        return hr;
    }
    return E_NOINTERFACE;
}

HRESULT ExtentArea(INetworkDataset* dataset, double* area) noexcept {
    ComPtr<IGeoDataset> geo = QueryOrNull<IGeoDataset>(dataset);
    ComPtr<IEnvelope> extent;
    HRESULT hr = geo ? geo->get_Extent(extent.GetAddressOf()) : E_NOINTERFACE;
    if (SUCCEEDED(hr) && !extent) {
        hr = E_UNEXPECTED;
    }
    if (SUCCEEDED(hr)) {
        hr = RegionArea(extent.Get(), area);
    }
    return hr;
}

}  // namespace

HRESULT ServiceAreaIndex::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = CLSID_ServiceAreaIndex;
    return S_OK;
}

HRESULT ServiceAreaIndex::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == IServiceAreaIndex::kIid) {
        return ReturnInterface(static_cast<IServiceAreaIndex*>(this), object);
    }
    return Unknown::InternalQueryInterface(iid, object);
}

// Each edge source gets its table in turn, and the caller receives the list of names only when all
// have succeeded. After a failure in the loop *names is null, while tables created before it
// remain, since nothing here removes them.
HRESULT ServiceAreaIndex::CreateIndexTables(INetworkDataset* dataset,
                                            IObjectArray* sources,
                                            IStringArray** names) noexcept {
    if (!dataset) {
        return E_INVALIDARG;
    }
    if (!names) {
        return E_POINTER;
    }
    *names = nullptr;
    ComPtr<IStringArray> list;
    HRESULT hr = CreateRunningInstance(CLSID_StringArray, &list);
    if (FAILED(hr)) {
        return hr;
    }
    // Without a source list, or in a workspace that holds no index, the list stays empty.
    LONG count = 0;
    if (sources && IsIndexSupported(dataset)) {
        hr = sources->get_Count(&count);
    }
    for (LONG i = 0; i < count && SUCCEEDED(hr); ++i) {
        ComPtr<INetworkSource> source = EdgeSourceAt(sources, i);
        // Elements that are no edge source are passed over without an error, so the names need not
        // line up with the sources: for edge, other, edge the list holds two names.
        if (!source) {
            continue;
        }
        HxCore::BString name;
        hr = CreateIndexTable(dataset, source.Get(), std::addressof(name));
        if (SUCCEEDED(hr)) {
            hr = list->Add(name);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    *names = list.Detach();
    return S_OK;
}

HRESULT ServiceAreaIndex::GetIndexTableNames(ULONG datasetId,
                                             IObjectArray* sources,
                                             IStringArray** names) noexcept {
    if (!names) {
        return E_POINTER;
    }
    *names = nullptr;
    ComPtr<IStringArray> list;
    HRESULT hr = CreateRunningInstance(CLSID_StringArray, &list);
    ComPtr<INameParser> parser;
    LONG count = 0;
    if (SUCCEEDED(hr) && sources) {
        hr = sources->get_Count(&count);
        // The parser is asked for only when there is something to name, so a null or empty source
        // list succeeds with an empty name list.
        if (SUCCEEDED(hr) && count > 0) {
            hr = NameParserOf(nullptr, &parser);
        }
    }
    for (LONG i = 0; i < count && SUCCEEDED(hr); ++i) {
        ComPtr<INetworkSource> source = EdgeSourceAt(sources, i);
        if (!source) {
            continue;
        }
        HxCore::BString sourceName;
        HxCore::BString name;
        hr = source->get_Name(&sourceName);
        if (SUCCEEDED(hr)) {
            hr = MakeIndexTableName(parser.Get(), sourceName, datasetId, std::addressof(name));
        }
        if (SUCCEEDED(hr)) {
            hr = list->Add(name);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    *names = list.Detach();
    return S_OK;
}

HRESULT ServiceAreaIndex::CreateMetadata(INetworkDefinition* definition,
                                         IWorkspace* workspace,
                                         IPropertySet** properties) noexcept {
    if (properties) {
        *properties = nullptr;
    }
    if (!definition || !workspace) {
        return E_INVALIDARG;
    }
    if (!properties) {
        return E_POINTER;
    }
    ComPtr<IFeatureWorkspace> features = QueryOrNull<IFeatureWorkspace>(workspace);
    ComPtr<IPropertySet> made;
    // The qualifier is needed because the member of the same name hides the free function.
    // features is null when the workspace does not offer IFeatureWorkspace, and is passed on as it
    // is.
    const HRESULT hr = meridane::CreateMetadata(definition, features.Get(), &made);
    // S_FALSE goes back to the caller with null properties, so success has to be tested as S_OK.
    if (hr == S_OK) {
        *properties = made.Detach();
    }
    return hr;
}

HRESULT ServiceAreaIndex::Load(INetworkDataset* dataset, VARIANT_BOOL* tablesFound) noexcept {
    return state_.Load(dataset, tablesFound);
}

HRESULT ServiceAreaIndex::get_NetworkChanged(VARIANT_BOOL* changed) noexcept {
    if (!changed) {
        return E_POINTER;
    }
    if (!state_.Dataset()) {
        return E_UNEXPECTED;
    }
    bool found = false;
    bool supported = false;
    // Asked anew at each call, whereas the flag in the state is set by the load.
    QueryNetworkChanged(state_.Dataset(), &found, &supported);
    *changed = found ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT ServiceAreaIndex::Update(IGeometry* region) noexcept {
    if (!region) {
        return S_FALSE;
    }
    if (!state_.Dataset()) {
        return E_UNEXPECTED;
    }
    // The state keeps the dataset before it reads the sources, so a dataset can be present without
    // records; there is then nothing to update.
    if (state_.Records().empty()) {
        return S_FALSE;
    }
    if (const HRESULT hr = CheckIndexSupported(state_.Dataset()); hr != S_OK) {
        return hr;
    }
    bool changed = false;
    bool supported = false;
    // Only supported decides here; an update goes ahead whether or not the dataset reports a
    // change.
    QueryNetworkChanged(state_.Dataset(), &changed, &supported);
    if (!supported) {
        return S_FALSE;
    }
    VARIANT_BOOL empty = VARIANT_TRUE;
    HRESULT hr = region->get_IsEmpty(&empty);
    if (FAILED(hr) || empty == VARIANT_TRUE) {
        return FAILED(hr) ? hr : S_FALSE;
    }
    double regionArea = 0.0;
    double extentArea = 0.0;
    hr = RegionArea(region, &regionArea);
    if (SUCCEEDED(hr)) {
        hr = ExtentArea(state_.Dataset(), &extentArea);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // A region of a tenth of the network or more is cheaper to index again as a whole.
    if (regionArea >= extentArea / 10.0) {
        // With an extent of 1000 the limit is 100: a region of 100 comes here, one of 99 goes to
        // UpdateRegion. An extent without area sets the limit to 0, which also leads here.
        return state_.RebuildAll();
    }
    return state_.UpdateRegion(region);
}

HRESULT ServiceAreaIndex::Rebuild() noexcept {
    // Missing records are an error here, where Update answers S_FALSE.
    if (state_.Records().empty() || !state_.Dataset()) {
        return E_UNEXPECTED;
    }
    if (const HRESULT hr = CheckIndexSupported(state_.Dataset()); hr != S_OK) {
        return hr;
    }
    return state_.RebuildAll();
}

HRESULT ServiceAreaIndex::get_UsesInsertCursor(VARIANT_BOOL* usesInsertCursor) noexcept {
    if (!usesInsertCursor) {
        return E_POINTER;
    }
    *usesInsertCursor = state_.UsesInsertCursor() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

}  // namespace meridane
