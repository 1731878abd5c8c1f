/*
 * Writes the solve's results: a route row for each incident and facility pair that is kept, and
 * the junction, edge and turn rows of its traversal. Bind must succeed first, as it finds the
 * classes and fields. WriteRoutesFromMatrix ranks the engine's costs and calls WriteRoute, which
 * writes the traversal before the route's values because the traversal adds up the totals. In
 * chunked mode routes go to a scratch class, FlushChunk moves them to a second one, and
 * FinishChunkedOutput ranks the gathered rows again and copies the best to the real class.
 */
#include "closestfacility/TQClosestFacilityOutput.h"

#include <algorithm>
#include <cfloat>
#include <new>
#include <string>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/registry_access.h"

#include "com/utilities.h"
#include "search/MultiAStarEngine.h"
#include "solver/LocationUtilities.h"

namespace meridane {

namespace {

constexpr std::u16string_view kIncidentsClass = u"Incidents";
constexpr std::u16string_view kFacilitiesClass = u"Facilities";
constexpr std::u16string_view kRoutesClass = u"CFRoutes";
constexpr std::u16string_view kIncidentIdField = u"IncidentID";
constexpr std::u16string_view kFacilityRankField = u"FacilityRank";

// The positions must match the field indexes, such as kStartTime, that PutRouteValues passes. The
// time fields stay last because FindRouteFields stops at the first of them when no times are
// written.
constexpr const char16_t* kRouteFieldNames[] = {
    u"Name",
    u"IncidentID",
    u"FacilityID",
    u"FacilityRank",
    u"IncidentCurbApproach",
    u"FacilityCurbApproach",
    u"StartTime",
    u"EndTime",
    u"StartTimeUTC",
    u"EndTimeUTC",
};

constexpr int16_t kRightSide = 1;
constexpr int16_t kLeftSide = 2;

// One facility reached from an incident.
struct Candidate {
    // DBL_MAX stands for a facility that was not reached or lies beyond a cutoff.
    double cost;
    // Borrowed from the engine through its result handle, and null when there is no result.
    const PathRecord* path;
    int32_t facility;
};

// The index is -1 until the lookup sets it, and the callers take a negative index as a field to
// skip. A null text for a name that is not empty means that its allocation failed.
HRESULT FindTableField(ITable* table, std::u16string_view name, LONG* index) noexcept {
    *index = -1;
    const HxCore::BString text(name);
    if (text.IsNull() && !name.empty()) {
        return E_OUTOFMEMORY;
    }
    return table->FindField(text, index);
}

// A missing field and a null or empty cell both read as 0 with success, so an input without an
// added cost adds nothing. Only a failing read or conversion is an error.
HRESULT ReadDouble(IRow* row, LONG field, double* value) noexcept {
    *value = 0.0;
    if (field < 0) {
        return S_OK;
    }
    HxCore::Variant read;
    HRESULT hr = row->get_Value(field, &read);
    if (FAILED(hr) || read.vt == VT_NULL || read.vt == VT_EMPTY) {
        return hr;
    }
    if (read.vt != VT_R8 && FAILED(hr = VariantChangeTypeEx(&read, &read, 1024, 0, VT_R8))) {
        return hr;
    }
    *value = read.dblVal;
    return S_OK;
}

// The side of the vehicle a location lies on, from the element at its end of the path.
int16_t CurbSide(const PathRecord& element, int32_t sideOfEdge) noexcept {
    // Side 1 lies on the right when the edge is traversed in direction 1, and side 2 when it is
    // traversed the other way. So side 1 gives kRightSide with direction 1 but kLeftSide with
    // direction 2; other pairings read as left.
    const bool right =
        (element.Direction == 1 && sideOfEdge == 1) || (element.Direction != 1 && sideOfEdge == 2);
    return right ? kRightSide : kLeftSide;
}

// The Next link is not carried over: WriteTraversal passes the edge visited before as an argument
// of its own.
PathEdge EdgeOf(const PathRecord& record) noexcept {
    PathEdge edge;
    edge.EdgeEID = record.EdgeEID;
    edge.EndJunctionEID = record.EndJunctionEID;
    edge.TurnEID = record.TurnEID;
    edge.Direction = static_cast<uint32_t>(record.Direction);
    edge.FromPosition = record.FromPosition;
    edge.ToPosition = record.ToPosition;
    return edge;
}

}  // namespace

TQClosestFacilityOutput::~TQClosestFacilityOutput() {
    // Without chunking, output_ is the real routes class, and deleting it would destroy the
    // results.
    if (chunked_) {
        DeleteScratchClasses();
    }
}

// ---- Binding

HRESULT TQClosestFacilityOutput::Bind(MultiAStarEngine* engine,
                                      ISolveContext* context,
                                      IForwardStar* forwardStar,
                                      bool routesStartAtIncidents,
                                      bool writeTimes,
                                      bool chunked,
                                      bool allowNoEngine) noexcept {
    // A null engine passes only when the caller allows it; WriteRoutesFromMatrix then finds no
    // costs and writes no routes.
    if ((!engine && !allowNoEngine) || !context || !forwardStar) {
        return E_INVALIDARG;
    }
    engine_ = engine;
    // Set before the classes are bound, since BindRoutesClass reads it. If a later step of Bind
    // fails, the destructor needs it to remove scratch classes that already exist.
    chunked_ = chunked;
    // The closest facility solve reports the soft restrictions its routes traverse.
    HRESULT hr = TQSolverOutput::Bind(context, forwardStar, 0, 1);
    if (FAILED(hr)) {
        return hr;
    }
    routesStartAtIncidents_ = routesStartAtIncidents;
    writeTimes_ = writeTimes;
    ComPtr<IClassContainer> classes;
    // The order matters: PrepareTraversalResult counts the rows of the location tables and builds
    // the traversal classes from them, so both must be bound by then.
    if (FAILED(hr = context->get_Classes(classes.GetAddressOf())) ||
        FAILED(hr = BindLocationClass(classes.Get(), kIncidentsClass, &incidents_)) ||
        FAILED(hr = BindLocationClass(classes.Get(), kFacilitiesClass, &facilities_)) ||
        FAILED(hr = BindRoutesClass(classes.Get())) || FAILED(hr = PrepareTraversalResult())) {
        return hr;
    }
    // Reached only when every step has succeeded; WriteRoute refuses to run without it.
    bound_ = true;
    return S_OK;
}

HRESULT TQClosestFacilityOutput::BindLocationClass(IClassContainer* classes,
                                                   std::u16string_view name,
                                                   LocationClass* bound) noexcept {
    ComPtr<IUnknown> found;
    HRESULT hr = FindClassByName(classes, name, found.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // Clears a table from an earlier Bind, so that a class no longer found does not leave the old
    // one in use.
    bound->table.Reset();
    if (found && FAILED(hr = found.As(&bound->table))) {
        return hr;
    }
    // A missing location class is no error here. It counts as zero rows in PrepareTraversalResult,
    // and ReadLocationRow fails if a route needs it.
    if (!bound->table) {
        return S_OK;
    }
    if (FAILED(hr = FindTableField(bound->table.Get(), u"Name", &bound->nameField))) {
        return hr;
    }
    try {
        // One entry per attribute, in attribute order, with -1 for a field that the class lacks.
        // An attribute named Minutes is looked up as Attr_Minutes.
        bound->attrFields.assign(static_cast<size_t>(AttributeCount()), -1);
        for (int32_t i = 0; i < AttributeCount(); ++i) {
            const std::u16string field = u"Attr_" + std::u16string(AttributeName(i));
            if (FAILED(hr = FindTableField(bound->table.Get(), field,
                                           &bound->attrFields[static_cast<size_t>(i)]))) {
                return hr;
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT TQClosestFacilityOutput::BindRoutesClass(IClassContainer* classes) noexcept {
    ComPtr<IUnknown> found;
    HRESULT hr = FindClassByName(classes, kRoutesClass, found.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<ITable> routes;
    // Unlike the location classes, the routes class is required, as there is nowhere else to
    // write.
    if (!found || FAILED(found.As(&routes))) {
        return E_INVALIDARG;
    }
    // The real class waits in final_ while output_ becomes a scratch class with the same fields,
    // so that the rest of the code can write to output_ in both modes.
    if (chunked_) {
        final_ = routes;
        if (FAILED(hr = CreateScratchClasses(routes.Get()))) {
            return hr;
        }
    } else {
        output_ = routes;
    }
    return FindRouteFields();
}

// The scratch classes take their fields, row class and shape field name from the real routes
// class. CopyRows depends on this, since it copies values by field index from one class to the
// other.
HRESULT TQClosestFacilityOutput::CreateScratchClasses(ITable* routes) noexcept {
    ComPtr<IFields> fields;
    ComPtr<IUID> rowClass;
    HxCore::BString shapeField;
    ComPtr<IScratchWorkspaceFactory> factory;
    HRESULT hr = routes->get_Fields(fields.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = routes->get_CLSID(rowClass.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = routes->get_ShapeFieldName(&shapeField);
    }
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_ScratchWorkspaceFactory, &factory);
    }
    if (SUCCEEDED(hr)) {
        hr = factory->CreateScratchWorkspace(HxCore::BString(kScratchWorkspaceName),
                                             scratchWorkspace_.ReleaseAndGetAddressOf());
    }
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IFeatureWorkspace> features;
    if (!scratchWorkspace_ || FAILED(scratchWorkspace_.As(&features))) {
        return E_FAIL;
    }
    // Both scratch classes come from this one definition, which keeps their field indexes equal.
    const auto create = [&](const OLECHAR* name, ComPtr<ITable>* table) noexcept {
        ComPtr<IFeatureClass> created;
        HRESULT made = features->CreateFeatureClass(HxCore::BString(name), fields.Get(), rowClass.Get(),
                                                    nullptr, host::FeatureType::kSimple, shapeField,
                                                    HxCore::BString(u""), created.GetAddressOf());
        if (SUCCEEDED(made)) {
            *table = created;
        }
        return made;
    };
    if (FAILED(hr = create(kScratchClassName, &output_)) ||
        FAILED(hr = create(kFlushedClassName, &flushed_))) {
        return hr;
    }
    // The scratch classes keep their rows where AlwaysUseMemory says.
    const bool memory = GetRegInt(kSettingsKey, kAlwaysUseMemory, 0) != 0;
    // A class without the storage interface is passed over and keeps its own behaviour. For the
    // others the two switches are opposites: rows stay in memory or are written through.
    for (ITable* table : {output_.Get(), flushed_.Get()}) {
        ComPtr<IStorageSwitches> switches;
        if (FAILED(table->QueryInterface(IID_PPV_ARGS(switches.GetAddressOf())))) {
            continue;
        }
        if (FAILED(hr = switches->put_KeepInMemory(memory ? VARIANT_TRUE : VARIANT_FALSE)) ||
            FAILED(hr = switches->put_WriteThrough(memory ? VARIANT_FALSE : VARIANT_TRUE))) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT TQClosestFacilityOutput::FindRouteFields() noexcept {
    // Clears indexes from an earlier Bind; the time fields skipped below stay at -1, and
    // PutRouteValues then leaves them alone.
    std::fill(std::begin(routeFields_), std::end(routeFields_), LONG{-1});
    for (int i = 0; i < kRouteFieldCount; ++i) {
        if (i >= kStartTime && !writeTimes_) {
            break;
        }
        if (const HRESULT hr = FindTableField(output_.Get(), kRouteFieldNames[i], &routeFields_[i]);
            FAILED(hr)) {
            return hr;
        }
    }
    HxCore::StringArray names;
    HRESULT hr = GetPrefixedAttributeNames(u"Total_", &names);
    if (FAILED(hr)) {
        return hr;
    }
    try {
        totalFields_.assign(static_cast<size_t>(AttributeCount()), -1);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (int32_t i = 0; i < AttributeCount(); ++i) {
        // names must follow the attribute order, because PutRouteValues writes totals[a] to the
        // field at the same position.
        if (FAILED(hr = FindTableField(output_.Get(), names[i], &totalFields_[static_cast<size_t>(i)]))) {
            return hr;
        }
    }
    return S_OK;
}

// Runs from Bind and again after each FlushChunk, so it must be able to start from a released
// traversal result. It creates the classes, adds the route and attribute fields, then records
// where those fields ended up.
HRESULT TQClosestFacilityOutput::PrepareTraversalResult() noexcept {
    LONG incidentCount = 0;
    LONG facilityCount = 0;
    HRESULT hr = S_OK;
    if (incidents_.table && FAILED(hr = incidents_.table->RowCount(nullptr, &incidentCount))) {
        return hr;
    }
    if (facilities_.table && FAILED(hr = facilities_.table->RowCount(nullptr, &facilityCount))) {
        return hr;
    }
    // 64 bits: the product of two row counts overflows 32.
    const int64_t pairs = static_cast<int64_t>(incidentCount) * facilityCount;
    ComPtr<IFields> own;
    if (FAILED(hr = CreateTraversalResult(pairs > kInMemoryPairLimit ? -1 : 0)) ||
        FAILED(hr = CreateTraversalResultClass(kIncidentsClass, incidents_.table.Get(),
                                               &incidents_.traversalClassId)) ||
        FAILED(hr = CreateTraversalResultClass(kFacilitiesClass, facilities_.table.Get(),
                                               &facilities_.traversalClassId)) ||
        FAILED(hr = CreateRouteIdFields(own.GetAddressOf())) ||
        FAILED(hr = AddTraversalAttributeFields(own.Get()))) {
        return hr;
    }
    // The positions 0, 1 and 2 for junctions, edges and turns are also used by StampTraversalRow
    // and ReverseCumulativeValues, so the three must agree.
    IFeatureClass* classes[3] = {JunctionClass(), EdgeClass(), TurnClass()};
    for (int c = 0; c < 3; ++c) {
        TraversalFields& fields = traversalFields_[c];
        if (FAILED(hr = FindTableField(classes[c], kRouteIdField, &fields.routeId))) {
            return hr;
        }
        try {
            fields.attr.assign(static_cast<size_t>(AttributeCount()), -1);
            fields.cumul.assign(static_cast<size_t>(AttributeCount()), -1);
            for (int32_t a = 0; a < AttributeCount(); ++a) {
                const std::u16string name(AttributeName(a));
                if (FAILED(hr = FindTableField(classes[c], u"Attr_" + name,
                                               &fields.attr[static_cast<size_t>(a)])) ||
                    FAILED(hr = FindTableField(classes[c], u"Cumul_" + name,
                                               &fields.cumul[static_cast<size_t>(a)]))) {
                    return hr;
                }
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    // Comes last, once the classes have their route and attribute fields.
    return OpenTraversalRowCursors();
}

// Element type 1 is a junction, 2 an edge and anything else a turn. The value is the ObjectID that
// WriteRoute put in currentRouteId_ before writing the traversal, and ReverseCumulativeValues
// later recognizes the route's rows by it.
HRESULT TQClosestFacilityOutput::StampTraversalRow(LONG elementType, IRowBuffer* row) noexcept {
    const LONG field = traversalFields_[elementType == 1 ? 0 : (elementType == 2 ? 1 : 2)].routeId;
    return field < 0 ? S_OK : row->put_Value(field, currentRouteId_);
}

// The caller gets its own reference and must release it. In chunked mode this is the scratch
// class, and after FinishChunkedOutput has deleted it the result is a null table with S_OK.
HRESULT TQClosestFacilityOutput::GetOutputClass(ITable** table) noexcept {
    if (!table) {
        return E_POINTER;
    }
    *table = output_.Get();
    if (*table) {
        (*table)->AddRef();
    }
    return S_OK;
}

// ---- Routes

HRESULT TQClosestFacilityOutput::WriteRoutesFromMatrix(std::span<const SearchLocation> incidents,
                                                       std::span<const SearchLocation> facilities,
                                                       bool incidentsAreSearchOrigins) noexcept {
    // Both lists describe the routes of this call only.
    written_.clear();
    zeroLength_.clear();
    // True when the search ran the way the routes run. Searching from facilities for routes that
    // start at incidents gives false, and WriteRoute then turns the cumulative values round.
    SetForwardOrder(incidentsAreSearchOrigins == routesStartAtIncidents_);
    std::vector<Candidate> candidates;
    try {
        // Room for every facility is taken once, so the push_back calls in the loop cannot throw
        // out of this noexcept method.
        candidates.reserve(std::max<size_t>(3, facilities.size()));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (size_t i = 0; i < incidents.size(); ++i) {
        const SearchLocation& incident = incidents[i];
        candidates.clear();
        for (size_t j = 0; j < facilities.size(); ++j) {
            uint64_t handle = 0;
            // This stays when there is no engine, so each pair then counts as not reached.
            double cost = DBL_MAX;
            if (engine_) {
                const auto incidentIndex = static_cast<int32_t>(i);
                const auto facilityIndex = static_cast<int32_t>(j);
                // GetResult takes the search origin first, so the two indexes change places with
                // the direction of the search.
                if (incidentsAreSearchOrigins) {
                    engine_->GetResult(incidentIndex, facilityIndex, &handle, &cost);
                } else {
                    engine_->GetResult(facilityIndex, incidentIndex, &handle, &cost);
                }
            }
            // A cost equal to a cutoff stays.
            if (cost > incident.Cutoff || cost > facilities[j].Cutoff) {
                // Puts the pair behind all finite costs in the sort, where the writing loop stops.
                cost = DBL_MAX;
                handle = 0;
            }
            candidates.push_back(
                {cost, reinterpret_cast<const PathRecord*>(handle), static_cast<int32_t>(j)});
        }
        // std::sort does not keep the order of equal elements, so the facility index breaks ties
        // and makes the ranks repeatable. Costs 7, 5, 5 for facilities 0, 1, 2 give the order 1,
        // 2, 0.
        std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return a.cost != b.cost ? a.cost < b.cost : a.facility < b.facility;
        });
        // A negative target count is taken as 0 and writes nothing for the incident.
        const size_t keep =
            std::min(candidates.size(), static_cast<size_t>(std::max(0, incident.TargetCount)));
        // After the sort, the first DBL_MAX means that the rest were not reached either. A target
        // count of 3 with costs 5, 7 and DBL_MAX writes ranks 1 and 2 only.
        for (size_t rank = 0; rank < keep && candidates[rank].cost != DBL_MAX; ++rank) {
            const Candidate& c = candidates[rank];
            // A finite cost without a path cannot be turned into a route, so the whole write
            // stops.
            if (!c.path) {
                return E_UNEXPECTED;
            }
            const HRESULT hr =
                WriteRoute(incident, facilities[static_cast<size_t>(c.facility)],
                           static_cast<int32_t>(rank + 1), c.path, incidentsAreSearchOrigins, ForwardOrder());
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return SetTraversalResultProperties();
}

// Facility rows are all kept, since each incident may lead to the same facilities. For incidents
// the last row is enough, as they are handled one after another. The pointer to an incident row
// therefore shows other data once a different incident is read.
HRESULT TQClosestFacilityOutput::ReadLocationRow(bool incident,
                                                 LONG objectId,
                                                 const LocationRow** row) noexcept {
    LocationClass& bound = incident ? incidents_ : facilities_;
    if (incident && incidentRowId_ == objectId) {
        *row = &incidentRow_;
        return S_OK;
    }
    if (!incident) {
        const auto found = facilityRows_.find(objectId);
        if (found != facilityRows_.end()) {
            *row = &found->second;
            return S_OK;
        }
    }
    if (!bound.table) {
        return E_UNEXPECTED;
    }
    ComPtr<IRow> source;
    HRESULT hr = bound.table->GetRow(objectId, source.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    LocationRow read;
    try {
        read.added.assign(static_cast<size_t>(AttributeCount()), 0.0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (bound.nameField >= 0) {
        HxCore::Variant name;
        if (FAILED(hr = source->get_Value(bound.nameField, &name))) {
            return hr;
        }
        // An unnamed location is not an error; PutRouteValues just leaves the route's name unset.
        if (name.vt == VT_BSTR && !platform::com::BstrView(name.bstrVal).empty()) {
            if (!read.name.Assign(platform::com::BstrView(name.bstrVal))) {
                return E_OUTOFMEMORY;
            }
            read.named = true;
        }
    }
    for (size_t a = 0; a < read.added.size(); ++a) {
        if (FAILED(hr = ReadDouble(source.Get(), bound.attrFields[a], &read.added[a]))) {
            return hr;
        }
    }
    try {
        // The cache changes only after the whole row was read, so a failed read never leaves a
        // partly filled entry to be found later.
        if (incident) {
            incidentRow_ = std::move(read);
            incidentRowId_ = objectId;
            *row = &incidentRow_;
        } else {
            *row = &(facilityRows_[objectId] = std::move(read));
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The path pointer is the search destination's end of a linked list that the engine holds. totals
// starts at zero, is filled by the traversal, and is then used for both the reversal and the
// route's own fields.
HRESULT TQClosestFacilityOutput::WriteRoute(const SearchLocation& incident,
                                            const SearchLocation& facility,
                                            int32_t rank,
                                            const PathRecord* path,
                                            bool incidentsAreSearchOrigins,
                                            bool pathRunsWithRoute) noexcept {
    if (!bound_ || !output_) {
        return E_UNEXPECTED;
    }
    std::vector<double> totals;
    try {
        totals.assign(static_cast<size_t>(AttributeCount()), 0.0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const LocationRow* incidentRow = nullptr;
    const LocationRow* facilityRow = nullptr;
    HRESULT hr = ReadLocationRow(true, incident.Index, &incidentRow);
    if (SUCCEEDED(hr)) {
        hr = ReadLocationRow(false, facility.Index, &facilityRow);
    }
    ComPtr<IRow> row;
    if (SUCCEEDED(hr)) {
        // Created before its values are known, because its ObjectID marks the traversal rows. The
        // values are set and stored at the very end.
        hr = output_->CreateRow(row.GetAddressOf());
    }
    LONG oid = 0;
    if (SUCCEEDED(hr)) {
        hr = row->get_OID(&oid);
    }
    if (FAILED(hr)) {
        return hr;
    }
    currentRouteId_ = HxCore::Variant(static_cast<int32_t>(oid));
    // The edge pieces, from the search destination's end of the path to the search origin's.
    pieces_.clear();
    try {
        // Records without an edge are left out. A path made only of those leaves pieces_ empty and
        // is written as a route of zero length.
        for (const PathRecord* piece = path; piece; piece = piece->Next) {
            if (piece->EdgeEID > 0) {
                pieces_.push_back(piece);
            }
        }
        // The two lists grow together: an entry of zeroLength_ belongs to the ObjectID at the same
        // position in written_.
        written_.push_back(oid);
        zeroLength_.push_back(pieces_.empty() ? 1 : 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const RouteEnd incidentEnd{&incident, incidentRow, incidents_.traversalClassId};
    const RouteEnd facilityEnd{&facility, facilityRow, facilities_.traversalClassId};
    // The traversal is written in search order, so the incident and facility are first mapped to
    // the search's origin and destination.
    const RouteEnd& origin = incidentsAreSearchOrigins ? incidentEnd : facilityEnd;
    const RouteEnd& destination = incidentsAreSearchOrigins ? facilityEnd : incidentEnd;
    if (FAILED(hr = WriteTraversal(origin, destination, path, pathRunsWithRoute, totals))) {
        return hr;
    }
    // The running values were added up from the search origin. When the route runs the other way
    // they must count from its other end, which needs the finished totals.
    if (!pathRunsWithRoute && FAILED(hr = ReverseCumulativeValues(totals))) {
        return hr;
    }
    // The front piece is the one at the search destination, following the order of the list. With
    // no pieces both ends are null and no curb side is written.
    const PathRecord* atDestination = pieces_.empty() ? nullptr : pieces_.front();
    const PathRecord* atOrigin = pieces_.empty() ? nullptr : pieces_.back();
    if (FAILED(hr = PutRouteValues(row.Get(), *incidentRow, *facilityRow, incident, facility, rank,
                                   incidentsAreSearchOrigins ? atOrigin : atDestination,
                                   incidentsAreSearchOrigins ? atDestination : atOrigin, pathRunsWithRoute,
                                   totals))) {
        return hr;
    }
    return row->Store();
}

// Writes the origin's junction, then each piece with its end junction. The row returned for one
// piece's end becomes the start of the next, which links the edges into a chain, and cumulative
// grows along the way.
HRESULT TQClosestFacilityOutput::WriteTraversal(const RouteEnd& origin,
                                                const RouteEnd& destination,
                                                const PathRecord* path,
                                                bool forward,
                                                std::span<double> cumulative) noexcept {
    if (pieces_.empty()) {
        return WriteZeroLengthTraversal(origin, destination, path, forward, cumulative);
    }
    LONG row = -1;
    HRESULT hr = AppendTraversedJunction(*origin.location, origin.traversalClass, nullptr, origin.row->added,
                                         cumulative, &row);
    if (FAILED(hr)) {
        return hr;
    }
    // The pieces from the search origin's end to the destination's, each with the one visited before it.
    LONG lastEdgeRow = -1;
    LONG lastTurnEdgeRow = -1;
    PathEdge previous;
    // The test comes before the decrement, so the unsigned index never wraps: three pieces are
    // visited as 2, 1, 0.
    for (size_t k = pieces_.size(); k-- > 0;) {
        const bool isFirst = k + 1 == pieces_.size();
        const bool isLast = k == 0;
        const PathEdge edge = EdgeOf(*pieces_[k]);
        LONG endRow = -1;
        // Against the route's direction the positions swap, so an edge searched from 0.2 to 0.8 is
        // passed on as 0.8 to 0.2.
        const double from = forward ? edge.FromPosition : edge.ToPosition;
        const double to = forward ? edge.ToPosition : edge.FromPosition;
        // The origin goes only to the first piece and the destination only to the last; a path of
        // one piece gets both. Turns need the edge before them, which the first piece does not
        // have.
        if (FAILED(hr = AppendPathEdgeTraversal(
                       isFirst ? origin.location : nullptr, isLast ? destination.traversalClass : 0, nullptr,
                       isLast ? destination.location : nullptr, destination.row->added, from, row, to,
                       &endRow, edge, isFirst ? nullptr : &previous, &lastEdgeRow, &lastTurnEdgeRow,
                       cumulative, forward, true))) {
            return hr;
        }
        row = endRow;
        previous = edge;
    }
    return S_OK;
}

HRESULT TQClosestFacilityOutput::WriteZeroLengthTraversal(const RouteEnd& origin,
                                                          const RouteEnd& destination,
                                                          const PathRecord* path,
                                                          bool forward,
                                                          std::span<double> cumulative) noexcept {
    // Both ends at one point: the junction the engine's path names (ends at the end of an edge count as
    // that junction), or one spot of one edge.
    SearchLocation from = *origin.location;
    SearchLocation to = *destination.location;
    for (const PathRecord* piece = path; piece; piece = piece->Next) {
        // There is no early exit, so when several records name a junction the last one in the list
        // counts.
        if (piece->EndJunctionEID > 0) {
            from.ElementType = SearchLocation::kJunction;
            to.ElementType = SearchLocation::kJunction;
            from.ElementEID = piece->EndJunctionEID;
            to.ElementEID = piece->EndJunctionEID;
        }
    }
    PathEdge edge;
    // Positions are compared exactly: two spots on one edge that differ at all have an edge piece
    // between them and do not belong here. The piece made below starts and ends at the same
    // position and has no end junction.
    if (from.ElementType == SearchLocation::kEdge && to.ElementType == SearchLocation::kEdge &&
        from.ElementEID == to.ElementEID && from.Position == to.Position) {
        edge.EdgeEID = from.ElementEID;
        edge.EndJunctionEID = -1;
        edge.FromPosition = from.Position;
        edge.ToPosition = from.Position;
    } else if (from.ElementType != SearchLocation::kJunction || to.ElementType != SearchLocation::kJunction ||
               from.ElementEID != to.ElementEID) {
        // The ends are neither one junction nor one spot on one edge, which contradicts a path
        // without edges.
        return E_UNEXPECTED;
    }
    LONG row = -1;
    HRESULT hr =
        AppendTraversedJunction(from, origin.traversalClass, nullptr, origin.row->added, cumulative, &row);
    if (FAILED(hr)) {
        return hr;
    }
    LONG endRow = -1;
    return AppendSingleEdgeTraversal(from, row, to, destination.traversalClass, nullptr,
                                     destination.row->added, &endRow, edge, cumulative, forward);
}

// Each value becomes total - running + own, which counts from the other end and still includes the
// element itself. Edges of 2, 3 and 5 have running values 2, 5 and 10; they become 10, 8 and 5,
// which in route order reads 5, 8, 10.
HRESULT TQClosestFacilityOutput::ReverseCumulativeValues(const std::vector<double>& totals) noexcept {
    // Edges, junctions, turns. A class in which the route has no row ends its walk at once: its last row is
    // another route's.
    for (const int c : {1, 0, 2}) {
        IFeatureClass* traversal = c == 0 ? JunctionClass() : (c == 1 ? EdgeClass() : TurnClass());
        const TraversalFields& fields = traversalFields_[c];
        if (!traversal || fields.routeId < 0) {
            continue;
        }
        LONG count = 0;
        HRESULT hr = traversal->RowCount(nullptr, &count);
        if (FAILED(hr)) {
            return hr;
        }
        // Starts at the newest row and walks back, taking the row count as the last ObjectID. This
        // relies on rows only being appended and on the current route being the last one written,
        // so the reversal must follow each route at once.
        for (LONG oid = count; oid >= 1; --oid) {
            ComPtr<IRow> row;
            HxCore::Variant route;
            if (FAILED(hr = traversal->GetRow(oid, row.GetAddressOf())) ||
                FAILED(hr = row->get_Value(fields.routeId, &route))) {
                return hr;
            }
            // The first row of another route ends the walk, which keeps the work in proportion to
            // this route and leaves finished routes unchanged.
            if (route.vt != VT_I4 || route.lVal != currentRouteId_.lVal) {
                break;
            }
            for (size_t a = 0; a < fields.cumul.size() && a < totals.size(); ++a) {
                if (fields.cumul[a] < 0) {
                    continue;
                }
                double own = 0.0;
                double running = 0.0;
                // A null cell reads as 0 here, as ReadDouble does for the added costs.
                if (FAILED(hr = ReadDouble(row.Get(), fields.attr[a], &own)) ||
                    FAILED(hr = ReadDouble(row.Get(), fields.cumul[a], &running)) ||
                    FAILED(hr =
                               row->put_Value(fields.cumul[a], HxCore::Variant(totals[a] - running + own)))) {
                    return hr;
                }
            }
            // Stored row by row, so a failure part of the way leaves some rows turned round and
            // others not; the error goes up to the caller.
            if (FAILED(hr = row->Store())) {
                return hr;
            }
        }
    }
    return S_OK;
}

HRESULT TQClosestFacilityOutput::PutRouteValues(IRow* row,
                                                const LocationRow& incidentRow,
                                                const LocationRow& facilityRow,
                                                const SearchLocation& incident,
                                                const SearchLocation& facility,
                                                int32_t rank,
                                                const PathRecord* incidentEnd,
                                                const PathRecord* facilityEnd,
                                                bool pathRunsWithRoute,
                                                const std::vector<double>& totals) noexcept {
    const auto put = [&](int field, const HxCore::Variant& value) noexcept {
        // A field that the class lacks, or a time field that was not looked up, is skipped with
        // success.
        if (routeFields_[field] < 0) {
            return S_OK;
        }
        // A text whose copy could not be allocated is out of memory, not a bad value for the field.
        if (value.vt == VT_ERROR && value.scode == E_OUTOFMEMORY) {
            return E_OUTOFMEMORY;
        }
        return row->put_Value(routeFields_[field], value);
    };
    HRESULT hr = S_OK;
    // The name lists the route's start first: incident Home and facility Clinic give "Home -
    // Clinic" when routes start at incidents and "Clinic - Home" otherwise. If either has no name
    // the field is left alone.
    if (incidentRow.named && facilityRow.named) {
        const LocationRow& first = routesStartAtIncidents_ ? incidentRow : facilityRow;
        const LocationRow& second = routesStartAtIncidents_ ? facilityRow : incidentRow;
        HxCore::String name;
        if (!name.Assign(first.name.View()) || !name.Append(u" - ") || !name.Append(second.name.View())) {
            return E_OUTOFMEMORY;
        }
        if (FAILED(hr = put(kName, HxCore::Variant(name.View())))) {
            return hr;
        }
    }
    // Index is the ObjectID of the input row, the same value that ReadLocationRow uses to fetch
    // it. CopyRows later groups the routes by this IncidentID.
    if (FAILED(hr = put(kIncidentId, HxCore::Variant(static_cast<int32_t>(incident.Index)))) ||
        FAILED(hr = put(kFacilityId, HxCore::Variant(static_cast<int32_t>(facility.Index)))) ||
        FAILED(hr = put(kFacilityRank, HxCore::Variant(static_cast<int32_t>(rank))))) {
        return hr;
    }
    // Without a path element at an end there is no side to tell: the field stays null.
    if (incidentEnd && FAILED(hr = put(kIncidentCurbApproach,
                                       HxCore::Variant(CurbSide(*incidentEnd, incident.SideOfEdge))))) {
        return hr;
    }
    if (facilityEnd && FAILED(hr = put(kFacilityCurbApproach,
                                       HxCore::Variant(CurbSide(*facilityEnd, facility.SideOfEdge))))) {
        return hr;
    }
    for (size_t a = 0; a < totalFields_.size(); ++a) {
        if (totalFields_[a] >= 0 &&
            FAILED(hr = row->put_Value(totalFields_[a], HxCore::Variant(totals[a])))) {
            return hr;
        }
    }
    // The times come from the first attribute's total, so without attributes there is nothing to
    // compute them from.
    if (!writeTimes_ || totals.empty()) {
        return S_OK;
    }
    // A DATE counts in days, so the total is scaled to days. With a factor of 1/1440, a total of
    // 90 becomes 0.0625.
    const double duration = DayFactor(0) * totals[0];
    const double t = StartTime();
    // StartTime is where the search began, which is the route's end when the path runs against it.
    // With t = 100.5 and a duration of 0.25 the route lasts from 100.5 to 100.75, or from 100.25
    // to 100.5.
    const double start = pathRunsWithRoute ? t : t - duration;
    const double end = pathRunsWithRoute ? t + duration : t;
    LONG incidentZone = -1;
    LONG facilityZone = -1;
    if (HasTimeZones() && (FAILED(hr = GetLocationTimeZone(incident, &incidentZone)) ||
                           FAILED(hr = GetLocationTimeZone(facility, &facilityZone)))) {
        return hr;
    }
    // UTCToLocal changes its argument in place, so it gets copies; start and end keep the UTC
    // values for their own fields. Without a zone the local and UTC fields hold the same time.
    DATE localStart = start;
    DATE localEnd = end;
    // Zone 0 is no zone.
    if (incidentZone > 0 && FAILED(hr = DatasetQuery()->UTCToLocal(
                                       incidentZone, routesStartAtIncidents_ ? &localStart : &localEnd))) {
        return hr;
    }
    // The facility is at the opposite end from the incident, so the choice of start or end is
    // reversed here.
    if (facilityZone > 0 && FAILED(hr = DatasetQuery()->UTCToLocal(
                                       facilityZone, routesStartAtIncidents_ ? &localEnd : &localStart))) {
        return hr;
    }
    if (FAILED(hr = put(kStartTime, HxCore::Variant::Date(localStart))) ||
        FAILED(hr = put(kEndTime, HxCore::Variant::Date(localEnd))) ||
        FAILED(hr = put(kStartTimeUtc, HxCore::Variant::Date(start))) ||
        FAILED(hr = put(kEndTimeUtc, HxCore::Variant::Date(end)))) {
        return hr;
    }
    return S_OK;
}

// ---- Chunked output

HRESULT TQClosestFacilityOutput::CopyRows(ITable* from, ITable* to, const TargetCounts* counts) noexcept {
    // With counts the rows are sorted, ranked again and cut to each incident's target count.
    // Without counts every row is copied as it comes.
    ComPtr<ICursor> source;
    HRESULT hr = S_OK;
    if (counts) {
        // Sorted by incident, then by the impedance total; the host keeps the ObjectID order of equal rows.
        ComPtr<ITableSort> sort;
        ComPtr<IStringArray> names;
        if (FAILED(hr = CreateRunningInstance(CLSID_TableSort, &sort)) ||
            FAILED(hr = CreateRunningInstance(CLSID_StringArray, &names)) ||
            FAILED(hr = names->Add(HxCore::BString(kIncidentIdField)))) {
            return hr;
        }
        // The first attribute's total is the second sort key. With no attributes, the rows of an
        // incident keep their ObjectID order.
        if (AttributeCount() > 0) {
            HxCore::StringArray totals;
            if (FAILED(hr = GetPrefixedAttributeNames(u"Total_", &totals)) ||
                FAILED(hr = names->Add(HxCore::BString(totals[0])))) {
                return hr;
            }
        }
        if (FAILED(hr = sort->putref_Table(from)) || FAILED(hr = sort->putref_FieldNames(names.Get())) ||
            FAILED(hr = sort->Sort(nullptr)) || FAILED(hr = sort->get_Rows(source.GetAddressOf()))) {
            return hr;
        }
        if (!source) {
            return E_FAIL;
        }
    } else if (FAILED(hr = from->Search(nullptr, VARIANT_TRUE, source.GetAddressOf()))) {
        return hr;
    }
    ComPtr<ICursor> insert;
    ComPtr<IRowBuffer> buffer;
    ComPtr<IFields> fields;
    LONG fieldCount = 0;
    HxCore::BString oidName;
    LONG oidField = -1;
    LONG incidentField = -1;
    LONG rankField = -1;
    // These indexes are looked up in the target but also used to read the source rows, which works
    // because the scratch classes share the fields of the real one.
    if (FAILED(hr = to->Insert(VARIANT_TRUE, insert.GetAddressOf())) ||
        FAILED(hr = to->CreateRowBuffer(buffer.GetAddressOf())) ||
        FAILED(hr = to->get_Fields(fields.GetAddressOf())) ||
        FAILED(hr = fields->get_FieldCount(&fieldCount)) || FAILED(hr = to->get_OIDFieldName(&oidName)) ||
        FAILED(hr = to->FindField(oidName, &oidField)) ||
        FAILED(hr = FindTableField(to, kIncidentIdField, &incidentField)) ||
        FAILED(hr = FindTableField(to, kFacilityRankField, &rankField))) {
        return hr;
    }
    bool first = true;
    int32_t previousIncident = 0;
    int32_t rank = 0;
    while (true) {
        ComPtr<IRow> row;
        // Only the end of the rows ends the copy; a failing read is returned as it is.
        hr = source->NextRow(row.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        // Success without S_OK, or no row, marks the end of the cursor.
        if (hr != S_OK || !row) {
            break;
        }
        if (counts) {
            HxCore::Variant incident;
            if (FAILED(hr = row->get_Value(incidentField, &incident))) {
                return hr;
            }
            const int32_t id = incident.vt == VT_I4 ? incident.lVal : 0;
            // The rank starts again at 1 with each new incident, which depends on the sort above.
            // Incidents 4, 4, 4, 9 get ranks 1, 2, 3, 1, and a target count of 2 for incident 4
            // drops its third row.
            rank = first || id != previousIncident ? 1 : rank + 1;
            first = false;
            previousIncident = id;
            int32_t keep = 0;
            // An incident without an entry in counts keeps all its rows.
            if (counts->find(static_cast<uint32_t>(id), &keep) && rank > keep) {
                continue;
            }
        }
        for (LONG f = 0; f < fieldCount; ++f) {
            // The target class gives each new row its own ObjectID, so the source's is not copied.
            if (f == oidField) {
                continue;
            }
            HxCore::Variant value;
            if (FAILED(hr = row->get_Value(f, &value)) || FAILED(hr = buffer->put_Value(f, value))) {
                return hr;
            }
        }
        // Replaces the copied rank, which counted only the facilities of the row's own chunk. It
        // must come after the field loop, which would otherwise write the old rank over it.
        if (counts && rankField >= 0 && FAILED(hr = buffer->put_Value(rankField, HxCore::Variant(rank)))) {
            return hr;
        }
        if (FAILED(hr = insert->InsertRow(buffer.Get(), nullptr))) {
            return hr;
        }
    }
    // Inserted rows may still wait in the cursor, so the flush's result decides whether the copy
    // succeeded.
    return insert->Flush();
}

// Call it after a chunk's routes are written. It leaves output_ empty and a new traversal result
// in place for the next chunk.
HRESULT TQClosestFacilityOutput::FlushChunk() noexcept {
    if (!chunked_ || !output_ || !flushed_) {
        return E_UNEXPECTED;
    }
    HRESULT hr = CopyRows(output_.Get(), flushed_.Get(), nullptr);
    // Emptied only after the copy has succeeded, so a failed copy does not lose the chunk's
    // routes.
    if (FAILED(hr) || FAILED(hr = output_->Truncate())) {
        return hr;
    }
    if (FAILED(hr = CloseTraversalResult()) || FAILED(hr = ReleaseTraversalResult())) {
        return hr;
    }
    return PrepareTraversalResult();
}

// Closes the traversal result in both modes, and without chunking that is all it does. With
// chunking only flushed_ is copied, so the last chunk must have gone through FlushChunk first;
// rows still in output_ are deleted with it.
HRESULT TQClosestFacilityOutput::FinishChunkedOutput(const TargetCounts& counts) noexcept {
    HRESULT hr = CloseTraversalResult();
    if (FAILED(hr) || !chunked_) {
        return hr;
    }
    if (!flushed_ || !final_) {
        return E_UNEXPECTED;
    }
    if (FAILED(hr = CopyRows(flushed_.Get(), final_.Get(), &counts)) ||
        FAILED(hr = ReleaseTraversalResult())) {
        return hr;
    }
    // Comes after the copy, because the scratch rows are the only source of the final ones until
    // then.
    DeleteScratchClasses();
    return S_OK;
}

// Must run only in chunked mode, where both members are scratch classes. A failing delete is
// ignored, as the destructor has no way to report it.
void TQClosestFacilityOutput::DeleteScratchClasses() noexcept {
    for (ComPtr<ITable>* table : {&flushed_, &output_}) {
        if (*table) {
            ComPtr<IDataset> dataset;
            if (SUCCEEDED(table->As(&dataset))) {
                (void)dataset->Delete();
            }
            // Clearing the pointer turns a second call into a no-op, as when the destructor runs
            // after FinishChunkedOutput.
            table->Reset();
        }
    }
    // Released last, after the classes that live in it.
    scratchWorkspace_.Reset();
}

}  // namespace meridane
