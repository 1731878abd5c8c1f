// The service area solver's polygon solve: the facilities searched by the service-area network search (each
// alone when polygons overlap, else all together), the reached stretches turned into polygons by the polygon
// builder on a sampling level of the network's service-area index, and the SAPolygons features written; with
// the restriction line and polygon barriers that detailed polygons keep out of.
//
// The builder and the index state report allocation failures and broken input by exceptions; they stay
// inside the build calls here and come back as HRESULTs with error information.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "platform/geometry/shapebuffer.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/units.h"
#include "platform/hxcore/variant.h"

#include "com/OutputClassLoadGuard.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "containers/PagedTable.h"
#include "resources/messages.h"
#include "servicearea/ServiceAreaHierarchicalSearch.h"
#include "servicearea/TQServiceAreaSolver.h"
#include "servicearea/polygons/ServiceAreaIndexState.h"
#include "servicearea/polygons/ServiceAreaPolygonBuilder.h"
#include "servicearea/polygons/ServiceAreaPolygonParts.h"
#include "servicearea/tin/ServiceAreaTinInterfaces.h"
#include "solver/LocationUtilities.h"
#include "solver/date_time.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

// The solve's answer when a facility's location is invalid and ignoreInvalidLocations_ is off;
// with it on, the solve goes on and reports the case through *invalid.
constexpr HRESULT kInvalidLocations = static_cast<HRESULT>(0x8004502C);
const IID* const kSolverIid = &IID_ITQSolver;

// Stands in for a facility's ObjectID where all facilities share one list of breaks.
// ReadPolygonBreaks casts the unsigned range index to a signed key, so an index of 0xFFFFFFFF
// lands here.
constexpr int32_t kMergedKey = -1;
constexpr LONG kNoLevelLimit = 0x7FFFFFFF;
// The impedance units the outer break tells apart: distances, then times from seconds to days.
constexpr LONG kLastDistanceUnit = 12;
// A unit code above this, or one of zero or less, belongs to neither group, and OuterBreak falls
// back to a percentage for it.
constexpr LONG kLastTimeUnit = 23;
constexpr LONG kMinutes = 21;
constexpr LONG kHours = 22;
constexpr LONG kDays = 23;
// Speeds that turn the trim distance into time: walking, else driving.
constexpr double kWalkingMetersPerSecond = 1.388;
constexpr double kDrivingMetersPerSecond = 10.0;
// The cell size of a finer sampling level is this much coarser as a generalization tolerance.
constexpr double kFineLevelTolerance = 1.333;

// Out of memory and a stop end the polygon solve; any other failure of a search or a build loses that run's
// polygons only.
bool EndsThePolygonSolve(HRESULT hr) noexcept {
    return hr == E_OUTOFMEMORY || hr == E_ABORT;
}

// The builder's records: the search's stretches field by field. The sequence number, which the search
// changes where it leaves an excluded source, groups them for the builder.
TraversalRecords ToTraversalRecords(const PagedTable<ServiceAreaSearchRecord>& found) {
    // The result is a full copy by value, so the table may be emptied as soon as this returns,
    // which the shared run does before it builds. The vector can throw when memory runs out, so a
    // caller needs an exception guard around it.
    TraversalRecords records;
    records.reserve(found.count());
    for (uint32_t i = 0; i < found.count(); ++i) {
        const ServiceAreaSearchRecord& r = found[i];
        ServiceAreaTraversalRecord t;
        t.fromPosition = r.FromPosition;
        t.toPosition = r.ToPosition;
        t.fromCost = r.FromCost;
        t.toCost = r.ToCost;
        t.fromX = r.FromX;
        t.fromY = r.FromY;
        t.toX = r.ToX;
        t.toY = r.ToY;
        t.facilityKey = r.FacilityObjectID;
        t.sourceOID = static_cast<uint32_t>(r.SourceOID);
        t.sourceId = static_cast<uint32_t>(r.SourceID);
        t.groupKey = static_cast<uint32_t>(r.Sequence);
        records.push_back(t);
    }
    return records;
}

// A host polygon of the builder's polygon, through the shape buffer.
HRESULT HostPolygon(const ZANT::Vertexa::Geometry& polygon, ComPtr<IGeometry>* shape) noexcept {
    // Goes by way of bytes: the polygon is exported as a 2D shape, and a newly created host
    // polygon imports it. Each step runs only if the one before succeeded, so the first failure is
    // the one returned.
    platform::geom::ShapeBuffer bytes;
    HRESULT hr = platform::geom::ExportShapeBuffer(polygon.value(), platform::geom::kShapeExport2D, &bytes);
    // Import takes its length as a LONG; a larger buffer is refused here because the cast below
    // would cut its size short.
    if (SUCCEEDED(hr) && bytes.size() > static_cast<size_t>(INT32_MAX)) {
        hr = E_INVALIDARG;
    }
    ComPtr<IShapeBuffer> imported;
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_Polygon, IShapeBuffer::kIid,
                                   reinterpret_cast<void**>(imported.GetAddressOf()));
    }
    if (SUCCEEDED(hr)) {
        hr = imported->Import(static_cast<LONG>(bytes.size()), bytes.data());
    }
    if (SUCCEEDED(hr)) {
        *shape = QueryOrNull<IGeometry>(imported.Get());
        hr = *shape ? S_OK : E_NOINTERFACE;
    }
    return hr;
}

// A break value as the user's locale writes it.
HRESULT BreakText(double value, HxCore::String* text) noexcept {
    const HxCore::Variant number(value);
    HxCore::Variant written;
    HRESULT hr = VariantDateToText(&written, &number, LOCALE_USER_DEFAULT, 0, VT_BSTR);
    // The type and the pointer are checked as well as the HRESULT, because the string view below
    // reads from bstrVal up to its terminator and would crash on a null one.
    if (SUCCEEDED(hr) && (written.vt != VT_BSTR || !written.bstrVal)) {
        hr = E_UNEXPECTED;
    }
    if (SUCCEEDED(hr) && !text->Assign(std::u16string_view(written.bstrVal))) {
        hr = E_OUTOFMEMORY;
    }
    return hr;
}

// Writes SAPolygons features through one buffered insert cursor. A polygon whose fields or shape cannot be
// set is left out; a failed insertion other than out of memory does not stop the others, and Close
// returns the first one, so that no row goes missing from a solve that reports success.
class PolygonWriter {
public:
    // Column indexes in the output table. -1 means not looked up yet; RunPolygonSolve returns
    // before it creates a writer if one of them is still negative.
    struct Fields {
        LONG facilityId = -1;
        LONG fromBreak = -1;
        LONG toBreak = -1;
        LONG name = -1;
    };

    // Call Open before Write, and Close after the last Write. The names are held by reference, not
    // copied, so the map passed in must outlive the writer.
    PolygonWriter(const Fields& fields,
                  bool merged,
                  bool split,
                  const std::map<int32_t, std::u16string>& names)
        : fields_(fields),
          merged_(merged),
          split_(split),
          names_(names) {}

    // One feature buffer serves all rows. It keeps the values of the row before, which is why
    // Write sets all four fields and the shape again for each polygon before it inserts.
    HRESULT Open(ITable* polygons) noexcept {
        HRESULT hr = polygons->Insert(VARIANT_TRUE, cursor_.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = polygons->CreateFeatureBuffer(buffer_.GetAddressOf());
        }
        return hr;
    }

    // The parts' polygons from the largest range to the smallest; E_OUTOFMEMORY when an insertion ran out
    // of memory, which ends the solve.
    HRESULT Write(const ServiceAreaPolygonParts& parts) noexcept {
        // Counts down with an unsigned index: the test compares before the decrement, so the body
        // runs for size - 1 down to 0 and the loop ends without using a wrapped index. An empty
        // list skips it.
        for (size_t i = parts.polygons.size(); i-- > 0;) {
            // A range may have no polygon, and the list of reached values may be shorter than that
            // of polygons; both cases are passed over without an error.
            if (!parts.polygons[i] || i >= parts.reachedValues.size()) {
                continue;
            }
            // With split polygons a range starts at the break before it: for breaks 5, 10 and 15,
            // index 2 starts at 10, index 1 at 5 and index 0 at 0. Without splitting, each range
            // starts at 0. The upper end comes from reachedValues, not from the breaks.
            const double from =
                split_ && i > 0 && i - 1 < parts.breakValues.size() ? parts.breakValues[i - 1] : 0.0;
            if (!SetValues(parts.key, from, parts.reachedValues[i]) || !SetShape(*parts.polygons[i])) {
                ClearSolverError();
                continue;
            }
            HxCore::Variant oid;
            const HRESULT inserted = cursor_->InsertRow(buffer_.Get(), &oid);
            if (inserted == E_OUTOFMEMORY) {
                return inserted;
            }
            if (FAILED(inserted) && SUCCEEDED(firstFailure_)) {
                firstFailure_ = inserted;
            }
        }
        return S_OK;
    }

    // Flushes the cursor: the first failed insertion, else the flush's answer.
    HRESULT Close() noexcept {
        // The flush runs even after a failed insertion, so the rows that did go in still leave the
        // buffer. The cursor is null if Open was not called or failed, and then there is nothing
        // to flush.
        const HRESULT flushed = cursor_ ? cursor_->Flush() : S_OK;
        return FAILED(firstFailure_) ? firstFailure_ : flushed;
    }

private:
    // Fills the row's fields and composes its name: a facility called Depot with the range 0 to 5
    // gives "Depot : 0 - 5", and a merged polygon just "0 - 5". The first step that fails stops
    // the rest and returns false; the half-filled buffer is then not inserted.
    bool SetValues(int32_t key, double from, double to) noexcept {
        HxCore::Variant facility;
        // A merged polygon belongs to no single facility, so its FacilityID is written as a
        // database null instead of the key -1.
        if (merged_) {
            facility.vt = VT_NULL;
        } else {
            facility = HxCore::Variant(key);
        }
        HxCore::String name;
        HxCore::String fromText;
        HxCore::String toText;
        bool ok = SUCCEEDED(BreakText(from, &fromText)) && SUCCEEDED(BreakText(to, &toText));
        if (ok && !merged_) {
            // A facility that is not in the map gets an empty name, which leaves the text starting
            // with the separator; it is not a failure.
            const auto found = names_.find(key);
            ok = name.Assign(found != names_.end() ? std::u16string_view(found->second)
                                                   : std::u16string_view()) &&
                 name.Append(u" : ");
        }
        ok = ok && name.Append(fromText.View()) && name.Append(u" - ") && name.Append(toText.View());
        return ok && SUCCEEDED(buffer_->put_Value(fields_.facilityId, facility)) &&
               SUCCEEDED(buffer_->put_Value(fields_.fromBreak, HxCore::Variant(from))) &&
               SUCCEEDED(buffer_->put_Value(fields_.toBreak, HxCore::Variant(to))) &&
               SUCCEEDED(buffer_->put_Value(fields_.name, HxCore::Variant(name.View())));
    }

    bool SetShape(const ZANT::Vertexa::Geometry& polygon) noexcept {
        ComPtr<IGeometry> shape;
        return SUCCEEDED(HostPolygon(polygon, &shape)) && SUCCEEDED(buffer_->putref_Shape(shape.Get()));
    }

    Fields fields_;
    bool merged_;
    bool split_;
    // Refers to the map in RunPolygonSolve, which is declared before the writer and so is
    // destroyed after it.
    const std::map<int32_t, std::u16string>& names_;
    ComPtr<ICursor> cursor_;
    ComPtr<IFeatureBuffer> buffer_;
    HRESULT firstFailure_ = S_OK;
};

}  // namespace

// Turns the configured source names into the network's source ids, in the order of the dataset. A
// source whose name or id cannot be read is passed over, and a configured name that matches no
// source adds nothing. An empty result means that no source is excluded, which also keeps
// RunPolygonSolve from widening its search limits on that account.
std::vector<uint32_t> TQServiceAreaSolver::GetExcludedSourceIds() const {
    std::vector<uint32_t> ids;
    LONG count = 0;
    if (!networkDataset_ || excludeSourcesFromPolygons_.empty() ||
        FAILED(networkDataset_->get_SourceCount(&count))) {
        return ids;
    }
    for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkSource> source;
        HxCore::BString name;
        LONG id = 0;
        if (FAILED(networkDataset_->get_Source(i, source.GetAddressOf())) || !source ||
            FAILED(source->get_Name(&name)) || FAILED(source->get_ID(&id))) {
            continue;
        }
        if (std::find(excludeSourcesFromPolygons_.begin(), excludeSourcesFromPolygons_.end(), name.View()) !=
            excludeSourcesFromPolygons_.end()) {
            ids.push_back(static_cast<uint32_t>(id));
        }
    }
    return ids;
}

// Goes through the polyline barriers first, then the polygon barriers, and hands the shapes of the
// restrictions to the index state. It returns nothing: a barrier that cannot be read or added is
// left out and the solve goes on without it.
void TQServiceAreaSolver::LoadIndexBarriers(ISolveContext* context, ServiceAreaIndexState* state) noexcept {
    for (const bool polygons : {false, true}) {
        ComPtr<ITable> table;
        if (GetContextClass(context, polygons ? u"PolygonBarriers" : u"PolylineBarriers",
                            table.GetAddressOf()) != S_OK ||
            !table) {
            break;
        }
        LONG typeField = -1;
        ComPtr<ICursor> cursor;
        if (FAILED(FindFieldIndex(table.Get(), u"BarrierType", &typeField)) || typeField <= 0 ||
            FAILED(table->Search(nullptr, VARIANT_TRUE, cursor.GetAddressOf()))) {
            continue;
        }
        ComPtr<IRow> row;
        // The previous row is released before the next one is stored, else each pass would leak a
        // reference. Any answer but S_OK ends the loop, so a read failure counts as the end of the
        // table.
        while (cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row) {
            HxCore::Variant type;
            HxCore::Variant asLong;
            // Null and empty values must be turned away before the conversion: VariantChangeType
            // makes 0 of an empty variant, and 0 is the code for a restriction, so a barrier
            // without a type would close cells.
            if (FAILED(row->get_Value(typeField, &type)) || type.vt == VT_NULL || type.vt == VT_EMPTY ||
                FAILED(VariantChangeType(&asLong, &type, 0, VT_I4)) || asLong.lVal != 0) {
                continue;
            }
            // Only restrictions close cells; a row without a shape passes null, which the adds refuse.
            ComPtr<IGeometry> shape;
            const ComPtr<IFeature> feature = QueryOrNull<IFeature>(row.Get());
            if (feature) {
                (void)feature->get_ShapeCopy(shape.GetAddressOf());
            }
            (void)(polygons ? state->AddPolygonBarrier(shape.Get()) : state->AddPolylineBarrier(shape.Get()));
        }
    }
    // The failures passed over above may have left error information behind, which must not turn
    // up with a later, unrelated answer.
    ClearSolverError();
}

// Turns a failure into a message and marks the solution as partial. S_OK therefore means that the
// caller may go on to the next run; a failure comes back only when the message itself could not be
// added, and it ends the solve.
HRESULT TQServiceAreaSolver::NoteSkippedPolygonRun(HRESULT failure) noexcept {
    partialSolution_ = 1;
    const HRESULT added = AddErrorInfoAsMessage(failure, messages_.Get());
    ClearSolverError();
    return FAILED(added) ? added : S_OK;
}

// Sets the search's start time and prepares the network query for it; call it before each search,
// as the time can depend on where the facility lies. Does nothing when no time of day is in use.
HRESULT TQServiceAreaSolver::PreparePolygonSearchTime(const solver::SearchLocation& facility,
                                                      ServiceAreaHierarchicalSearch* search) noexcept {
    if (timeOfDayUsage_ == zantTQTimeOfDayNotUsed) {
        return S_OK;
    }
    DATE start = ResolveGenericWeekday(referenceDate_, timeOfDay_);
    // A time that is not given in UTC is converted at the facility's own location, so two
    // facilities in different time zones can get different start times. Without a time zone
    // attribute the time is used as it stands.
    if (timeOfDayIsUTC_ == VARIANT_FALSE && timeZoneAttributeId_ >= 0) {
        const HRESULT hr = ConvertTimeAtLocation(facilitiesTableName_.View(), facility, &start);
        if (FAILED(hr)) {
            return hr;
        }
    }
    search->startTime = start;
    search->hasTimeZones = timeZoneAttributeId_ > 0;
    DATE validFrom = 0.0;
    DATE validTo = 0.0;
    const LONG usage =
        timeOfDayUsage_ == zantTQTimeOfDayUseAsStartTime ? host::TimeUsage::kStart : host::TimeUsage::kEnd;
    const HRESULT prepared =
        networkQuery_ ? networkQuery_->PrepareTime(start, usage, &validFrom, &validTo) : S_OK;
    // A failed preparation does not stop the solve. It becomes a message, and only a failure to
    // add that message is returned, unlike a failed conversion above, which is returned as it is.
    if (FAILED(prepared)) {
        const HRESULT added = AddErrorInfoAsMessage(prepared, messages_.Get());
        return FAILED(added) ? added : S_OK;
    }
    return S_OK;
}

// Computes an extra break beyond the largest one, so that the search also covers ground just
// outside the last range. The outer value is that break; the widening is what each facility's
// cutoff must grow by to reach it. Both are in the impedance's units and are set only on success.
HRESULT TQServiceAreaSolver::OuterBreak(
    double largest, double trimMeters, bool excludes, double* outer, double* widening) noexcept {
    LONG units = 0;
    HRESULT hr = impedanceAttribute_ ? impedanceAttribute_->get_Units(&units) : E_POINTER;
    if (FAILED(hr)) {
        return hr;
    }
    // Units that are neither distance nor time allow no conversion of the trim distance, so the
    // margin is 5 percent: a largest break of 10 gives an outer break of 10.5.
    if (units <= 0 || units > kLastTimeUnit) {
        *outer = largest * 1.05;
        // The cutoffs grow by the outer break itself, which only widens the search.
        *widening = *outer;
        return S_OK;
    }
    double d = 0.0;
    // For a distance the margin is twice the trim distance. With 100 meters of trim, an impedance
    // in meters and a largest break of 5000, the outer break is 5200.
    if (units <= kLastDistanceUnit) {
        hr = ConvertUnits(2.0 * trimMeters, platform::units::kMeters, units, &d);
        if (FAILED(hr)) {
            return hr;
        }
    } else {
        // Excluded sources count as walking too. The lower speed gives the longer time and so the
        // wider margin: 100 meters of trim make 150 / 1.388, about 108 seconds, on foot, but 150 /
        // 10 = 15 seconds by car.
        const bool walking = excludes || StringArrayContains(restrictionAttributeNames_.Get(), u"Walking");
        d = trimMeters * 1.5 / (walking ? kWalkingMetersPerSecond : kDrivingMetersPerSecond);
        // Brings the seconds into the impedance's unit: the 15 seconds above become 0.25 minutes,
        // so a largest break of 10 minutes moves out to 10.25. Time units without a case of their
        // own keep the value in seconds.
        d /= units == kMinutes ? 60.0 : units == kHours ? 3600.0 : units == kDays ? 86400.0 : 1.0;
    }
    *outer = largest + d;
    *widening = d;
    return S_OK;
}

// Entry point from the host. The solve's containers can throw, and the guard keeps exceptions from
// crossing this noexcept boundary. *invalid is written only when invalid locations were ignored,
// so the caller must give it its starting value.
HRESULT TQServiceAreaSolver::SolvePolygons(ISolveContext* context, VARIANT_BOOL* invalid) noexcept {
    if (!invalid) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, kSolverIid);
    }
    return GuardComCall(kSolverIid, [&] { return RunPolygonSolve(context, invalid); });
}

// Reads each element's index and break values into the map. *largest is both input and output: it
// is raised by larger values and never lowered, so the caller seeds it with the default break.
// After a failure the map may be half filled and must not be used.
HRESULT TQServiceAreaSolver::ReadPolygonBreaks(IObjectArray* ranges,
                                               std::map<int32_t, std::vector<double>>* breaks,
                                               double* largest) {
    LONG count = 0;
    HRESULT hr = ranges->get_Count(&count);
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<IUnknown> element;
        hr = ranges->get_Element(i, element.GetAddressOf());
        const ComPtr<IPartitionAccumulationRanges> range =
            SUCCEEDED(hr) ? QueryOrNull<IPartitionAccumulationRanges>(element.Get()) : nullptr;
        if (SUCCEEDED(hr) && !range) {
            hr = E_UNEXPECTED;
        }
        uint32_t index = 0;
        ComPtr<IDoubleArray> values;
        if (SUCCEEDED(hr)) {
            hr = range->GetIndex(&index);
        }
        if (SUCCEEDED(hr)) {
            hr = range->GetRanges(values.GetAddressOf());
        }
        LONG n = 0;
        if (SUCCEEDED(hr) && values) {
            hr = values->get_Count(&n);
        }
        // The entry is made even when there are no values; an empty list later means no polygons
        // for that facility. If an index comes twice, the later list replaces the earlier one.
        std::vector<double>& kept = (*breaks)[static_cast<int32_t>(index)];
        kept.clear();
        for (LONG k = 0; SUCCEEDED(hr) && k < n; ++k) {
            double b = 0.0;
            hr = values->get_Element(k, &b);
            kept.push_back(b);
            *largest = std::max(*largest, b);
        }
    }
    return hr;
}

// Runs in a fixed order: barriers and hierarchy, facility locations, break values, output table,
// sampling level, and then the searches and builds. Having no facilities, no output class or no
// sampling levels is a success without rows. Facilities are dropped and sorted on the way, so
// afterwards they can be matched to breaks and names by key only, not by position.
HRESULT TQServiceAreaSolver::RunPolygonSolve(ISolveContext* context, VARIANT_BOOL* invalid) {
    partialSolution_ = 0;
    ComPtr<IForwardStar> forwardStar;
    uint8_t costBarriers = 0;
    uint8_t barriersSkipped = 0;
    HRESULT hr =
        LoadBarriers(context, fromFacility_, forwardStar.GetAddressOf(), &costBarriers, &barriersSkipped);
    if (SUCCEEDED(hr)) {
        // Stored in the member before the locations are loaded, because that call gets no forward
        // star as an argument.
        forwardStar_ = forwardStar;
        hr = ApplyHierarchyToForwardStar(forwardStar.Get());
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (barriersSkipped != 0) {
        partialSolution_ = 1;
    }
    VARIANT_BOOL hadInvalid = VARIANT_FALSE;
    hr = LoadLocationsOnForwardStar(facilitiesClass_.Get(), &facilities_, &hadInvalid);
    if (FAILED(hr)) {
        return hr;
    }
    if (hadInvalid != VARIANT_FALSE) {
        if (ignoreInvalidLocations_ == VARIANT_FALSE) {
            return RaiseSolverErrorById(kInvalidLocations, kMsgInvalidLocationsDetected, kSolverIid);
        }
        *invalid = VARIANT_TRUE;
    }
    const int32_t loaded = facilities_.count();
    hr = InitProgress(loaded);
    if (FAILED(hr) || loaded == 0) {
        return hr;
    }
    // Keep this a named local declared ahead of the writer: it then lasts until the function
    // returns, whichever way that happens, and is destroyed only after the writer.
    const OutputClassLoadGuard polygonsLoading(context, SysAllocString(u"SAPolygons"), false);
    const std::vector<uint32_t> excluded = GetExcludedSourceIds();

    // The break values by facility ObjectID, or under -1 for merged ranges.
    ComPtr<IStringArray> facilityNames;
    ComPtr<ILongArray> facilityIds;
    ComPtr<ILongArray> excludedClasses;
    ComPtr<IObjectArray> ranges;
    hr = CreateRunningInstance(CLSID_StringArray, &facilityNames);
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_LongArray, &facilityIds);
    }
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_ObjectArray, &ranges);
    }
    if (SUCCEEDED(hr)) {
        // The first and last positions are inclusive, hence loaded - 1; the early return above
        // makes sure that there is at least one facility.
        hr = ReadFacilityBreaks(context, facilities_, 0, loaded - 1, facilityNames.Get(), facilityIds.Get(),
                                excludedClasses.GetAddressOf(), ranges.Get());
    }
    double largest = 0.0;
    if (SUCCEEDED(hr)) {
        // Seeds the largest value, which ReadPolygonBreaks then raises where a facility has a
        // larger break of its own.
        hr = GetLargestDefaultBreak(&largest);
    }
    std::map<int32_t, std::vector<double>> breaks;
    if (SUCCEEDED(hr)) {
        hr = ReadPolygonBreaks(ranges.Get(), &breaks, &largest);
    }
    if (FAILED(hr)) {
        return hr;
    }

    ComPtr<ITable> polygons;
    hr = GetContextClass(context, u"SAPolygons", polygons.GetAddressOf());
    // A solve without the output class has nothing to write and ends here as a success, before any
    // search is made.
    if (FAILED(hr) || !polygons) {
        return FAILED(hr) ? hr : S_OK;
    }
    PolygonWriter::Fields fields;
    for (const auto& [name, index] :
         {std::pair{u"FacilityID", &fields.facilityId}, std::pair{u"FromBreak", &fields.fromBreak},
          std::pair{u"ToBreak", &fields.toBreak}, std::pair{u"Name", &fields.name}}) {
        hr = FindFieldIndex(polygons.Get(), name, index);
        if (FAILED(hr) || *index < 0) {
            return FAILED(hr) ? hr : E_UNEXPECTED;
        }
    }
    std::map<int32_t, std::u16string> names;
    LONG nameField = -1;
    hr = facilitiesClass_ ? FindFieldIndex(facilitiesClass_.Get(), u"Name", &nameField) : E_POINTER;
    if (SUCCEEDED(hr)) {
        hr = LoadFacilityNames(facilitiesClass_.Get(), nameField, &names);
    }
    if (SUCCEEDED(hr)) {
        // Comes after the breaks were read by position. Both the breaks and the names are keyed by
        // the facility, so neither this removal nor the sort below breaks their link.
        hr = DropFacilitiesBeyondCutoff(&facilities_, names, facilitiesTableName_.View(), messages_.Get());
    }
    if (FAILED(hr) || facilities_.count() == 0) {
        return hr;
    }

    // Overlapping wins over merging: when both are asked for, merged is false and each facility is
    // solved alone.
    const bool overlapping = overlapPolygons_ != VARIANT_FALSE;
    const bool merged = !overlapping && mergeSimilarPolygonRanges_ != VARIANT_FALSE;
    const bool split = splitPolygonsAtBreaks_ != VARIANT_FALSE;
    const bool detailed = outputPolygons_ == zantTQOutputPolygonDetailed;
    ULONG networkKind = 0;
    hr = networkDataset_ ? networkDataset_->get_NetworkKind(&networkKind) : E_POINTER;
    if (FAILED(hr)) {
        return hr;
    }
    // The order matters beyond the search: in the shared run the first facility after this sort is
    // the one whose start time is used for all.
    std::sort(facilities_.begin(), facilities_.end(),
              [](const solver::SearchLocation& a, const solver::SearchLocation& b) {
                  return a.ElementEID < b.ElementEID;
              });
    PolygonWriter writer(fields, merged, split, names);
    hr = writer.Open(polygons.Get());
    if (SUCCEEDED(hr)) {
        // Lifts the level limit so that streets of all hierarchy levels can be crossed; the
        // searches below are likewise run without hierarchy arguments.
        hr = forwardStar->put_MaxTraversableHierarchyLevel(kNoLevelLimit);
    }
    double trimMeters = 0.0;
    if (SUCCEEDED(hr)) {
        hr = ConvertUnits(trimPolygonDistance_, trimPolygonDistanceUnits_, platform::units::kMeters,
                          &trimMeters);
    }
    if (FAILED(hr)) {
        return hr;
    }
    double tolerance = 0.0;
    // Without a precision setting the tolerance stays 0, and the max keeps a negative conversion
    // result from reaching the builder.
    if (outputGeometryPrecision_ != kPrecisionNotSet) {
        tolerance = std::max(
            0.0, ConvertDistanceToSpatialReferenceUnits(networkDataset_.Get(), outputGeometryPrecision_,
                                                        outputGeometryPrecisionUnits_));
    }

    // The sampling level: the finer one for detailed polygons and for a trim distance below the coarser
    // cells. An index without levels gives no polygons.
    ServiceAreaIndexState index;
    VARIANT_BOOL tablesFound = VARIANT_FALSE;
    hr = index.Load(networkDataset_.Get(), &tablesFound);
    if (FAILED(hr)) {
        return hr;
    }
    IndexVector<double> levels;
    IndexVector<double> nativeLevels;
    index.GetSamplingLevels(levels, nativeLevels);
    if (levels.empty()) {
        return writer.Close();
    }
    double level = levels[0];
    // With levels of 100 and 25, for example, a trim distance of 60 meters picks 25, while one of
    // 100 or more, or none at all, stays at 100 unless the polygons are detailed.
    if (levels.size() > 1 && (detailed || (trimMeters > 0.0 && trimMeters < levels[0]))) {
        level = levels[1];
        if (nativeLevels.size() > 1) {
            // Replaces a tolerance taken from the output precision: at the finer level the cell
            // size decides. A native cell size of 30 gives 39.99.
            tolerance = nativeLevels[1] * kFineLevelTolerance;
        }
    }
    index.SelectSamplingLevel(level);
    // Comes after the sampling level is selected; other polygon types do not read the barrier
    // shapes at all.
    if (detailed) {
        LoadIndexBarriers(context, &index);
    }
    const double builderTrim = trimOuterPolygon_ != VARIANT_FALSE ? trimMeters : 0.0;
    std::vector<int32_t> builderExcluded(excluded.begin(), excluded.end());

    // The forward star applies the prohibited restrictions; the search evaluates at the time of day those
    // that change with it.
    HeapArray<int32_t> timeRestrictions(HeapArray<int32_t>::NoBuffer{});
    if (timeOfDayUsage_ != zantTQTimeOfDayNotUsed) {
        hr = CollectTimeDependentRestrictions(&timeRestrictions);
        if (FAILED(hr)) {
            return hr;
        }
    }
    HeapArray<uint32_t> restrictions(HeapArray<uint32_t>::NoBuffer{});
    for (const int32_t id : timeRestrictions) {
        if (!restrictions.append(static_cast<uint32_t>(id))) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, kSolverIid);
        }
    }
    PagedTable<ServiceAreaSearchRecord> reached;
    if (!reached.ok()) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, kSolverIid);
    }
    // Both kinds of run search through this, so they differ only in facilities, limit, breaks and
    // progressor. The timer is stopped and the iterations are counted for a failed search as well.
    // The stretches land in the shared table above.
    const auto search = [&](ServiceAreaHierarchicalSearch& s, const HeapArray<solver::SearchLocation>& set,
                            double limit, const std::vector<double>& searchBreaks,
                            IStepProgressor* progressor) {
        timers_[kAlgorithmTimer].Start();
        const HRESULT searched =
            s.Search(set, impedanceAttributeId_, -1, -1, &restrictions, static_cast<uint32_t>(networkKind),
                     limit, searchBreaks, excluded, forwardStar.Get(), costBarriers,
                     ServiceAreaHierarchicalSearch::kNoHierarchy, ServiceAreaHierarchicalSearch::kNoHierarchy,
                     ServiceAreaHierarchicalSearch::kNoHierarchy, cancelTracker_.Get(), progressor,
                     set.count(), &reached);
        timers_[kAlgorithmTimer].Stop();
        statisticsCount_ += s.IterationCount();
        return searched;
    };
    // A build whose failure is not out of memory loses its polygons with a warning.
    const auto build = [&](auto&& body) {
        // The body may throw; the guard turns that into an HRESULT. Success from build therefore
        // means either built or skipped with a warning, and a caller goes on in both cases with
        // whatever the parts hold.
        const HRESULT built = GuardComCall(kSolverIid, [&] {
            body();
            return S_OK;
        });
        return SUCCEEDED(built) || EndsThePolygonSolve(built) ? built : NoteSkippedPolygonRun(built);
    };

    if (overlapping) {
        // Each facility gets its own search, start time, limit and build, so a failure that does
        // not end the solve costs only that facility's polygons.
        for (int32_t i = 0; i < facilities_.count(); ++i) {
            const solver::SearchLocation& facility = facilities_[i];
            const auto own = breaks.find(facility.Index);
            if (own == breaks.end() || own->second.empty()) {
                continue;
            }
            const std::vector<double>& facilityBreaks = own->second;
            // The last break is taken as the largest, so the list must be in ascending order.
            // Breaks of 5 and 10 give a limit of 10, or 12 when sources are excluded; the max
            // turns a negative break into 0.
            double limit = std::max(facilityBreaks.back(), 0.0);
            if (!excluded.empty()) {
                limit *= 1.2;
            }
            HeapArray<solver::SearchLocation> one(HeapArray<solver::SearchLocation>::NoBuffer{});
            if (!one.append(facility)) {
                return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, kSolverIid);
            }
            ServiceAreaHierarchicalSearch s;
            hr = forwardStar->put_MaxTraversableHierarchyLevel(kNoLevelLimit);
            if (SUCCEEDED(hr)) {
                hr = PreparePolygonSearchTime(facility, &s);
            }
            if (FAILED(hr)) {
                return hr;
            }
            hr = search(s, one, limit, facilityBreaks, progressor_.Get());
            if (EndsThePolygonSolve(hr)) {
                return hr;
            }
            // What a failed search did reach is not used here, unlike in the shared run below: the
            // facility is passed over and the next one is tried.
            if (FAILED(hr)) {
                hr = NoteSkippedPolygonRun(hr);
                if (FAILED(hr)) {
                    return hr;
                }
                continue;
            }
            if (reached.count() == 0) {
                continue;
            }
            ServiceAreaPolygonParts parts;
            // Only the conversion and the build run inside the guard. The parts are declared
            // outside it so that Write can use them afterwards, and a failure of Write ends the
            // solve instead of becoming a warning.
            hr = build([&] {
                TraversalRecords records = ToTraversalRecords(reached);
                parts.key = facility.Index;
                parts.breakValues = facilityBreaks;
                ServiceAreaPolygonBuilder builder(&index, builderExcluded, builderTrim, tolerance);
                builder.BuildPerFacility(records, split, detailed, parts);
            });
            if (progressor_) {
                (void)progressor_->Step();
            }
            if (SUCCEEDED(hr)) {
                hr = writer.Write(parts);
            }
            if (FAILED(hr)) {
                return hr;
            }
        }
        return writer.Close();
    }

    double limit = largest;
    for (const auto& [key, values] : breaks) {
        if (!values.empty()) {
            limit = std::max(limit, values.back());
        }
    }
    if (progressor_) {
        HxCore::String text;
        if (text.Assign(LoadMessageText(kMsgComputingServiceArea))) {
            (void)progressor_->put_Message(HxCore::BString(text.View()));
        }
    }
    ServiceAreaHierarchicalSearch s;
    // One search has one start time, so the location of the first facility decides the time for
    // all of them.
    hr = PreparePolygonSearchTime(facilities_[0], &s);
    if (FAILED(hr)) {
        return hr;
    }
    // A copy, because the cutoffs are widened below for this search only and facilities_ must keep
    // its own values.
    HeapArray<solver::SearchLocation> all(facilities_);
    // The search gets the default breaks in ascending order without duplicates: 10, 5, 10 becomes
    // 5, 10. Breaks set on single facilities come in later, through the parts.
    std::vector<double> searchBreaks(defaultBreaks_.begin(), defaultBreaks_.end());
    std::sort(searchBreaks.begin(), searchBreaks.end());
    searchBreaks.erase(std::unique(searchBreaks.begin(), searchBreaks.end()), searchBreaks.end());
    if (merged || !excluded.empty()) {
        double outer = 0.0;
        double widening = 0.0;
        hr = OuterBreak(limit, trimMeters, !excluded.empty(), &outer, &widening);
        if (FAILED(hr)) {
            return hr;
        }
        // The list stays in ascending order, since the outer break starts from a limit no smaller
        // than any default break. Breaks 5 and 10 with an outer break of 10.25 give 5, 10, 10.25;
        // a cutoff of 10 grows by 0.25, and the limit follows the largest cutoff.
        searchBreaks.push_back(outer);
        for (solver::SearchLocation& facility : all) {
            facility.Cutoff += widening;
            limit = std::max(limit, facility.Cutoff);
        }
    }
    // No progressor goes in: this run makes its own two steps, one after the search and one after
    // the build.
    hr = search(s, all, limit, searchBreaks, nullptr);
    if (EndsThePolygonSolve(hr)) {
        return hr;
    }
    // The polygons of a failed search come from what it reached, as a partial solution.
    if (FAILED(hr)) {
        hr = NoteSkippedPolygonRun(hr);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (progressor_) {
        (void)progressor_->Step();
    }
    ServiceAreaPolygonPartsMap partsMap;
    TraversalRecords records = ToTraversalRecords(reached);
    // From here on the builder works on the copied records alone.
    reached.clear();
    if (merged) {
        // Merged polygons need the shared list of breaks. Without it there is nothing to build,
        // and the solve ends with no rows written.
        const auto shared = breaks.find(kMergedKey);
        if (shared == breaks.end() || shared->second.empty()) {
            return writer.Close();
        }
        ServiceAreaPolygonParts& parts = partsMap[kMergedKey];
        parts.key = kMergedKey;
        parts.breakValues = shared->second;
    } else {
        // Sets up an entry with key and breaks for each facility that has breaks; the builder then
        // fills in the polygons.
        for (const solver::SearchLocation& facility : facilities_) {
            const auto own = breaks.find(facility.Index);
            if (own != breaks.end() && !own->second.empty()) {
                ServiceAreaPolygonParts& parts = partsMap[facility.Index];
                parts.key = facility.Index;
                parts.breakValues = own->second;
            }
        }
    }
    hr = build([&] {
        ServiceAreaPolygonBuilder builder(&index, builderExcluded, builderTrim, tolerance);
        if (merged) {
            builder.BuildMergedRanges(records, split, detailed, partsMap);
        } else {
            builder.Build(records, split, partsMap);
        }
    });
    if (progressor_) {
        (void)progressor_->Step();
    }
    // Skipped entirely if the build ended the solve. Write fails only when memory runs out, and
    // that stops the remaining entries.
    for (auto entry = partsMap.begin(); SUCCEEDED(hr) && entry != partsMap.end(); ++entry) {
        hr = writer.Write(entry->second);
    }
    // After a failure its code is returned without a call to Close, so a result of the flush
    // cannot take its place.
    return FAILED(hr) ? hr : writer.Close();
}

}  // namespace meridane
