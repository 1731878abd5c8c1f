// The output of a location-allocation solve: one LALines row per allocation within the demand point's
// cutoff (accumulating the result values of the facility and demand-point records on the way), the result
// fields of DemandPoints and Facilities copied from those records, the summary messages and the closing
// warnings about the solution.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/OutputClassLoadGuard.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "locationallocation/LocationAllocationMetaheuristic.h"
#include "locationallocation/TQLocationAllocationSolver.h"
#include "resources/messages.h"
#include "solver/LocationUtilities.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

// Applies when the registry has no MaximumLineCount value.
constexpr int32_t kDefaultMaximumLineCount = 400000000;
constexpr std::u16string_view kNameSeparator = u" - ";

// Also used below when a cursor comes back null or a record is absent from the solver's tables,
// not only for fields.
HRESULT RaiseMissingField() noexcept {
    return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
}

HRESULT RaiseNoMemory() noexcept {
    return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
}

// The position of a field that the output must find; a missing one is an unexpected error.
HRESULT FindOutputField(ITable* table, std::u16string_view name, LONG* index) noexcept {
    // A lookup can succeed and still give a negative index for a field that isn't there. Turning
    // that into an error here lets callers use the index without checking it.
    const HRESULT hr = FindFieldIndex(table, name, index);
    if (FAILED(hr)) {
        return hr;
    }
    return *index < 0 ? RaiseMissingField() : S_OK;
}

// prefix + the impedance name, or another attribute's name.
HRESULT PrefixedName(std::u16string_view prefix, std::u16string_view name, std::u16string* out) noexcept {
    // The methods here are noexcept, so an allocation failure that escaped would end the process;
    // it is turned into an error code instead.
    try {
        out->assign(prefix);
        out->append(name);
    } catch (const std::bad_alloc&) {
        return RaiseNoMemory();
    }
    return S_OK;
}

HRESULT PutDouble(IRowBuffer* buffer, LONG field, double value) noexcept {
    return buffer->put_Value(field, HxCore::Variant(value));
}

HRESULT PutLong(IRowBuffer* buffer, LONG field, int32_t value) noexcept {
    return buffer->put_Value(field, HxCore::Variant(static_cast<LONG>(value)));
}

// Lines are written through one reused buffer, so an absent value has to be written as NULL.
// Leaving the field alone would repeat the value of the line before.
HRESULT PutNull(IRowBuffer* buffer, LONG field) noexcept {
    VARIANT none;
    VariantInit(&none);
    none.vt = VT_NULL;
    return buffer->put_Value(field, none);
}

// The row's Name as text: empty for NULL, otherwise the value converted to a string.
HRESULT ReadNameText(ITable* table, LONG objectId, LONG nameField, std::u16string* name) noexcept {
    ComPtr<IRow> row;
    HRESULT hr = table->GetRow(objectId, row.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    HxCore::Variant value;
    // A successful GetRow without a row and a negative field position are treated like a failed
    // read, so an absent row is not mistaken for an empty name.
    if (!row || nameField < 0 || FAILED(row->get_Value(nameField, &value))) {
        return RaiseSolverErrorById(E_FAIL, kMsgGeneralFunctionFailure, &IID_ITQSolver);
    }
    try {
        name->clear();
        if (value.vt == VT_NULL || value.vt == VT_EMPTY) {
            return S_OK;
        }
        // VariantChangeType accepts the same variant as source and destination, so a name field of
        // another type, such as a number, is converted in place.
        if (value.vt != VT_BSTR && FAILED(VariantChangeType(&value, &value, 0, VT_BSTR))) {
            return RaiseSolverErrorById(E_FAIL, kMsgGeneralFunctionFailure, &IID_ITQSolver);
        }
        // The length is taken from the BSTR itself, so text after an embedded null character is
        // kept. A null BSTR leaves the name empty, as cleared above.
        if (value.bstrVal) {
            name->assign(value.bstrVal, SysStringLen(value.bstrVal));
        }
    } catch (const std::bad_alloc&) {
        return RaiseNoMemory();
    }
    return S_OK;
}

// A number as the platform's VARIANT conversion writes it.
HRESULT NumberText(const HxCore::Variant& number, HxCore::String* text) noexcept {
    // Failures come back as bare codes; ReportSummary adds the message for the out-of-memory case.
    HxCore::Variant converted;
    HRESULT hr = VariantChangeType(&converted, &number, 0, VT_BSTR);
    if (FAILED(hr)) {
        return hr;
    }
    return text->Assign(std::u16string_view(converted.bstrVal, SysStringLen(converted.bstrVal)))
               ? S_OK
               : E_OUTOFMEMORY;
}

// Sorts by facility and then by demand point. WriteLALines depends on the records of a facility
// standing together, and the second key makes the order of the lines repeatable.
bool AllocationOrder(const AllocationRecord& a, const AllocationRecord& b) noexcept {
    if (a.facilityObjectId != b.facilityObjectId) {
        return a.facilityObjectId < b.facilityObjectId;
    }
    return a.demandObjectId < b.demandObjectId;
}

}  // namespace

// In these two problem types a demand point may be shared among several facilities, with one
// record per pair. In the others it has at most one facility, and the output methods branch on
// that difference.
bool TQLocationAllocationSolver::IsMarketShareProblem() const noexcept {
    return problemType_ == zantTQLAPTMaximizeMarketShare || problemType_ == zantTQLAPTTargetMarketShare;
}

// For attendance the stored value is what a facility attracts, so 0 means out of reach. Elsewhere
// unreachable pairs cost the weight times the multiplier: weight 5 and multiplier 1000 give a
// limit of 5000, and a cost at or above it, within the tolerance, is unreachable.
bool TQLocationAllocationSolver::IsUnreachableCost(double cost, double factor) const noexcept {
    if (problemType_ == zantTQLAPTMaximizeAttendance) {
        return cost == 0.0;
    }
    const double limit = factor * unreachableMultiplier_;
    return cost > limit || std::fabs(cost - limit) <= kCostTolerance;
}

// A negative cost means that no cost was found for the pair, so it is outside any cutoff. A demand
// point without a record is held to kNoCutoff, and the tolerance keeps a cost that equals the
// cutoff apart from rounding.
bool TQLocationAllocationSolver::IsWithinCutoff(double cost, uint32_t demandObjectId) const noexcept {
    if (cost < 0.0) {
        return false;
    }
    DemandPointRecord record;
    const double cutoff = demandRecords_.find(demandObjectId, &record) ? record.cutoff : kNoCutoff;
    return cost <= cutoff || std::fabs(cost - cutoff) <= kCostTolerance;
}

// The part of a demand point's weight that attends a facility at the given cost. With a cutoff of
// 10, a cost of 4 and a weight of 50, the linear form gives 0.6 * 50 = 30. Beyond the cutoff
// nobody attends, whichever form is set.
double TQLocationAllocationSolver::AttendanceWeight(double cost,
                                                    const DemandPointRecord& demand) const noexcept {
    const double cutoff = demand.cutoff;
    if (cost > cutoff) {
        return 0.0;
    }
    const double lambda = absoluteTransformationParameter_;
    switch (impedanceTransformation_) {
        case zantTQITTLinear:
            // As in the matrix editing, a cutoff of 0 puts every pair it keeps at its cutoff, where no one
            // attends (c / 0 would be NaN or infinite).
            return cutoff > 0.0 ? (1.0 - cost / cutoff) * demand.weight : 0.0;
        case zantTQITTPower:
            // Costs up to 1 keep the full weight. Dividing by a power of a number below 1 would
            // give more than the weight when lambda is positive, and a cost of 0 would divide by
            // zero.
            return cost > 1.0 ? demand.weight / std::pow(cost, lambda) : demand.weight;
        case zantTQITTExponential:
            return demand.weight / std::exp(lambda * cost);
        default:
            return demand.weight;
    }
}

// Reads one attribute for a pair given by list positions, which are translated to matrix indexes
// first. The origin comes first in the matrix call, so the travel direction decides which of the
// two leads. The output is preset to -1, the value the callers treat as no cost.
HRESULT TQLocationAllocationSolver::ReadPairAttributeCost(int32_t facility,
                                                          int32_t demand,
                                                          LONG attribute,
                                                          double* cost) noexcept {
    *cost = -1.0;
    const LONG f = matrixFacilities_[facility].matrixIndex;
    const LONG d = matrixDemandPoints_[demand].matrixIndex;
    return travelDirection_ == zantTQTravelDirectionFromFacility ? matrix_->GetCost(f, d, attribute, cost)
                                                                 : matrix_->GetCost(d, f, attribute, cost);
}

// The lines must come first: while going through the allocations WriteLALines adds up the counts
// and sums in the facility and demand-point records, and the next two steps copy those into the
// tables. Its S_FALSE for an empty solution is not a failure, so the other steps still run.
HRESULT TQLocationAllocationSolver::WriteLocationAllocationOutput() noexcept {
    HRESULT hr = WriteLALines();
    if (FAILED(hr) || FAILED(hr = WriteDemandPointResults()) || FAILED(hr = WriteFacilityResults())) {
        return hr;
    }
    return ReportSolutionWarnings();
}

HRESULT TQLocationAllocationSolver::FindAccumulateFields(HeapArray<AccumulateField>* fields) noexcept {
    fields->release();
    // Without accumulate names the list is simply empty and the lines get only the impedance
    // fields.
    if (!accumulateAttributeNames_) {
        return S_OK;
    }
    LONG count = 0;
    HRESULT hr = accumulateAttributeNames_->get_Count(&count);
    if (FAILED(hr)) {
        return hr;
    }
    for (LONG k = 0; k < count; ++k) {
        HxCore::BString name;
        if (FAILED(hr = accumulateAttributeNames_->get_Element(k, &name))) {
            return hr;
        }
        // The matrix holds the impedance as attribute 0 and each other accumulate name after it.
        if (name.View() == impedanceAttributeName_.View()) {
            continue;
        }
        std::u16string fieldName;
        // Numbers follow the order of the names with the impedance left out. If the impedance is
        // Minutes and the names are Length, Minutes and Cost, then Length is attribute 1 and Cost
        // is attribute 2. Using the loop counter would give Cost the wrong number.
        AccumulateField field{-1, fields->count() + 1};
        if (FAILED(hr = PrefixedName(u"Total_", name.View(), &fieldName)) ||
            FAILED(hr = FindOutputField(lines_.Get(), fieldName, &field.field))) {
            return hr;
        }
        if (!fields->append(field)) {
            return RaiseNoMemory();
        }
    }
    return S_OK;
}

// Brings both kinds of solution into one sorted list of records that carry object IDs, so that
// WriteLALines can go through them in one loop.
HRESULT TQLocationAllocationSolver::BuildAllocationList() noexcept {
    if (IsMarketShareProblem()) {
        // The market-share driver left one record per facility and demand point that share demand.
        // A record outside the lists is passed over.
        for (AllocationRecord& record : allocationList_) {
            const bool inLists = record.facility >= 0 && record.facility < matrixFacilities_.count() &&
                                 record.demand >= 0 && record.demand < matrixDemandPoints_.count();
            if (!inLists) {
                // A record with facility -1 stays in the list and is sorted with the rest;
                // WriteLALines passes over it.
                record.facility = -1;
                continue;
            }
            record.facilityObjectId = static_cast<uint32_t>(matrixFacilities_[record.facility].objectId);
            record.demandObjectId = static_cast<uint32_t>(matrixDemandPoints_[record.demand].objectId);
        }
    } else {
        allocationList_.release();
        // The smaller of the two lengths bounds the loop, so neither list is read past its end if
        // they differ.
        const int32_t m = std::min(bestAllocation_.count(), matrixDemandPoints_.count());
        for (int32_t j = 0; j < m; ++j) {
            const FacilityAssignment& best = bestAllocation_[j];
            // A demand point without a usable assignment gets no record. It therefore stays
            // unallocated and is counted as such when the demand points are written.
            if (best.facility < 0 || best.facility >= matrixFacilities_.count()) {
                continue;
            }
            const AllocationRecord record{best.facility, j,
                                          static_cast<uint32_t>(matrixFacilities_[best.facility].objectId),
                                          static_cast<uint32_t>(matrixDemandPoints_[j].objectId), best.cost};
            if (!allocationList_.append(record)) {
                return RaiseNoMemory();
            }
        }
    }
    std::sort(allocationList_.begin(), allocationList_.end(), AllocationOrder);
    return S_OK;
}

// Builds the straight line between a facility and a demand point. If either has no geometry, the
// line is returned empty but with its spatial reference set, so the row can still be stored. On
// success the caller owns the line; on failure the output stays null.
HRESULT TQLocationAllocationSolver::BuildLALineShape(const FacilityRecord& facility,
                                                     const DemandPointRecord& demand,
                                                     IPolyline** line) noexcept {
    if (!line) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, &IID_ITQSolver);
    }
    *line = nullptr;
    ComPtr<IPolyline> polyline;
    if (FAILED(CreateRunningInstance(CLSID_Polyline, &polyline)) || !polyline) {
        return RaiseNoMemory();
    }
    HRESULT hr = polyline->putref_SpatialReference(linesSpatialReference_.Get());
    if (SUCCEEDED(hr) && dataElementMode_ != 0) {
        ComPtr<IZAware> z;
        hr = polyline->QueryInterface(IID_PPV_ARGS(z.GetAddressOf()));
        if (SUCCEEDED(hr)) {
            hr = z->put_ZAware(VARIANT_TRUE);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (facility.emptyGeometry == 0 && demand.emptyGeometry == 0) {
        ComPtr<IPoint> ends[2];
        for (ComPtr<IPoint>& end : ends) {
            if (FAILED(CreateRunningInstance(CLSID_Point, &end)) || !end) {
                return RaiseNoMemory();
            }
        }
        const double xs[2] = {facility.x, demand.x};
        const double ys[2] = {facility.y, demand.y};
        const double zs[2] = {facility.z, demand.z};
        // The loop stops at the first failure and leaves it in hr, which is checked once after the
        // end points are set. A point is made Z-aware before its Z value is set.
        for (int i = 0; i < 2 && SUCCEEDED(hr); ++i) {
            if (facility.hasZ != 0) {
                ComPtr<IZAware> z;
                hr = ends[i]->QueryInterface(IID_PPV_ARGS(z.GetAddressOf()));
                if (SUCCEEDED(hr)) {
                    hr = z->put_ZAware(VARIANT_TRUE);
                }
                if (SUCCEEDED(hr)) {
                    hr = ends[i]->put_Z(zs[i]);
                }
            }
            if (SUCCEEDED(hr)) {
                hr = ends[i]->PutCoords(xs[i], ys[i]);
            }
            if (SUCCEEDED(hr)) {
                hr = ends[i]->putref_SpatialReference(linesSpatialReference_.Get());
            }
        }
        // ends[0] is the facility and ends[1] the demand point, so the line is drawn in the
        // direction of travel.
        const bool fromFacility = travelDirection_ == zantTQTravelDirectionFromFacility;
        if (SUCCEEDED(hr)) {
            hr = polyline->put_FromPoint(ends[fromFacility ? 0 : 1].Get());
        }
        if (SUCCEEDED(hr)) {
            hr = polyline->put_ToPoint(ends[fromFacility ? 1 : 0].Get());
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    *line = polyline.Detach();
    return S_OK;
}

// Goes through the allocations once and does two jobs: it adds the results up in the facility and
// demand-point records, and it writes one row per allocation. The records are needed by the later
// steps even if no row is written, so the adding up comes before the check on writeLines.
HRESULT TQLocationAllocationSolver::WriteLALines() noexcept {
    // ReadPairAttributeCost still reads matrix_ in the loop below, so this call has to leave that
    // matrix in place.
    ReleaseSolveMatrices();
    // With no facility chosen the records stay as they were, and S_FALSE lets the caller carry on
    // with the tables.
    if (chosenFacilities_.count() == 0) {
        return S_FALSE;
    }
    OutputClassLoadGuard loading(true);
    loading.Attach(lines_.Get());
    std::u16string weightedName;
    std::u16string totalName;
    LONG facilityIdField = -1;
    LONG demandIdField = -1;
    LONG weightedField = -1;
    LONG totalField = -1;
    LONG weightField = -1;
    HRESULT hr = S_OK;
    // The fields are all looked up before the first row is written, so a missing one fails the
    // step without leaving part of the lines behind.
    if (FAILED(hr = PrefixedName(u"TotalWeighted_", impedanceAttributeName_.View(), &weightedName)) ||
        FAILED(hr = PrefixedName(u"Total_", impedanceAttributeName_.View(), &totalName)) ||
        FAILED(hr = FindOutputField(lines_.Get(), u"FacilityID", &facilityIdField)) ||
        FAILED(hr = FindOutputField(lines_.Get(), u"DemandID", &demandIdField)) ||
        FAILED(hr = FindOutputField(lines_.Get(), weightedName, &weightedField)) ||
        FAILED(hr = FindOutputField(lines_.Get(), totalName, &totalField)) ||
        FAILED(hr = FindOutputField(lines_.Get(), u"Weight", &weightField))) {
        return hr;
    }
    HeapArray<AccumulateField> accumulate{HeapArray<AccumulateField>::NoBuffer{}};
    if (FAILED(hr = FindAccumulateFields(&accumulate))) {
        return hr;
    }
    ComPtr<ICursor> cursor;
    ComPtr<IFeatureBuffer> featureBuffer;
    ComPtr<IRowBuffer> buffer;
    if (FAILED(hr = lines_->Insert(VARIANT_TRUE, cursor.GetAddressOf())) ||
        FAILED(hr = lines_->CreateFeatureBuffer(featureBuffer.GetAddressOf()))) {
        return hr;
    }
    if (!cursor || !featureBuffer ||
        FAILED(hr = featureBuffer->QueryInterface(IID_PPV_ARGS(buffer.GetAddressOf())))) {
        return FAILED(hr) ? hr : RaiseMissingField();
    }
    if (FAILED(hr = BuildAllocationList())) {
        return hr;
    }
    // One decision for the whole list: either every line is written or none.
    const int64_t maximumLines = GetRegInt(kLASolverKey, u"MaximumLineCount", kDefaultMaximumLineCount);
    // The count includes records that are skipped further down, so it may be higher than the
    // number of rows that would be written. Going over the limit drops the rows only; the results
    // and totals are still added up.
    const bool writeLines = allocationList_.count() <= maximumLines;
    const bool marketShare = IsMarketShareProblem();
    double weightSum = 0.0;
    double weightedSum = 0.0;
    // The list is sorted by facility: its name is read once per facility.
    uint32_t namedFacility = 0;
    std::u16string facilityName;
    std::u16string demandName;
    std::u16string lineName;
    for (const AllocationRecord& record : allocationList_) {
        if (record.facility < 0) {
            continue;
        }
        DemandPointRecord demand;
        FacilityRecord facility;
        // Both records are local copies. Changes to them take effect only through the set calls
        // below, and finding them anew for each allocation brings in what earlier ones added.
        if (!demandRecords_.find(record.demandObjectId, &demand) ||
            !facilityRecords_.find(record.facilityObjectId, &facility)) {
            return RaiseMissingField();
        }
        double c = -1.0;
        if (FAILED(hr = ReadPairAttributeCost(record.facility, record.demand, 0, &c))) {
            return hr;
        }
        // A pair beyond the cutoff or without a cost is left out completely: no row, no counts, no
        // weight.
        if (c > demand.cutoff || c == -1.0) {
            continue;
        }
        double w = 0.0;
        double t = 0.0;
        // The record's value is the weight this facility captures from the point. It is added up,
        // because the point can appear under several facilities. Weight won by a competitor is
        // left out: if 6 of 10 go to a located facility and 4 to a competitor, the allocated
        // weight is 6, yet both pairs get a line.
        if (marketShare) {
            w = record.value;
            demand.allocated = 1;
            if (facility.competitor == 0) {
                demand.allocatedWeight += w;
            }
            demandRecords_.set(record.demandObjectId, demand, &hr);
            if (FAILED(hr)) {
                return hr;
            }
            t = c * w;
        } else {
            // These are starting values, the full weight and the cost the solver worked with. They
            // are replaced below when that cost is a real one.
            w = demand.weight;
            t = record.value;
            if (demand.group != -1 && IsUnreachableCost(record.value, w)) {
                continue;
            }
            // The solver's cost may have been transformed for the search, so the weighted
            // impedance is worked out again from the matrix cost. For attendance the weight is
            // first reduced to the part that attends: 30 of 50 at a cost of 4 gives 120.
            if (record.value <= infiniteCost_ - kCostTolerance) {
                if (problemType_ == zantTQLAPTMaximizeAttendance && record.value != 0.0) {
                    w = AttendanceWeight(c, demand);
                }
                t = c * w;
            }
            if (!IsWithinCutoff(c, record.demandObjectId)) {
                continue;
            }
            // Here the weight is set and not added to, since a demand point has a single record in
            // these problem types.
            demand.allocated = 1;
            demand.allocatedWeight = w;
            demandRecords_.set(record.demandObjectId, demand, &hr);
            if (FAILED(hr)) {
                return hr;
            }
        }
        // The costs go into the shared buffer even if no rows are written. A negative cost becomes
        // NULL, so that -1 doesn't show up in the table as a real total.
        for (const AccumulateField& field : accumulate) {
            double cost = -1.0;
            if (FAILED(hr = ReadPairAttributeCost(record.facility, record.demand, field.attribute, &cost)) ||
                FAILED(hr = cost < 0.0 ? PutNull(buffer.Get(), field.field)
                                       : PutDouble(buffer.Get(), field.field, cost))) {
                return hr;
            }
        }
        weightSum += w;
        weightedSum += t;
        // demandCount does more than count: WriteFacilityResults takes it as the sign that a
        // facility was chosen. The total adds plain costs, while the weighted total adds cost
        // times weight.
        ++facility.demandCount;
        facility.demandWeight += w;
        facility.total += c;
        facility.totalWeighted += t;
        facilityRecords_.set(record.facilityObjectId, facility, &hr);
        if (FAILED(hr)) {
            return hr;
        }
        if (!writeLines) {
            continue;
        }
        if (FAILED(hr = PutDouble(buffer.Get(), totalField, c)) ||
            FAILED(hr = PutDouble(buffer.Get(), weightedField, t)) ||
            FAILED(hr = PutDouble(buffer.Get(), weightField, w)) ||
            FAILED(
                hr = PutLong(buffer.Get(), facilityIdField, static_cast<int32_t>(record.facilityObjectId))) ||
            FAILED(hr = PutLong(buffer.Get(), demandIdField, static_cast<int32_t>(record.demandObjectId)))) {
            return hr;
        }
        // The test for an empty name makes sure the first line reads one even if its facility has
        // object ID 0, the starting value of namedFacility. A facility whose name is empty is
        // therefore read again for each of its lines.
        if (namedFacility != record.facilityObjectId || facilityName.empty()) {
            if (FAILED(hr = ReadNameText(facilities_.Get(), static_cast<LONG>(record.facilityObjectId),
                                         facilityNameField_, &facilityName))) {
                return hr;
            }
            namedFacility = record.facilityObjectId;
        }
        if (FAILED(hr = ReadNameText(demandPoints_.Get(), static_cast<LONG>(record.demandObjectId),
                                     demandNameField_, &demandName))) {
            return hr;
        }
        try {
            const bool fromFacility = travelDirection_ == zantTQTravelDirectionFromFacility;
            // The name follows the travel direction, origin first, such as "Store 1 - Block 7"
            // when travelling from facilities. It thus agrees with the direction of the line's
            // shape.
            lineName.assign(fromFacility ? facilityName : demandName);
            lineName.append(kNameSeparator);
            lineName.append(fromFacility ? demandName : facilityName);
        } catch (const std::bad_alloc&) {
            return RaiseNoMemory();
        }
        // If the text could not be allocated the variant isn't a string, which is checked before
        // it reaches the Name field.
        HxCore::Variant nameValue{std::u16string_view(lineName)};
        if (nameValue.vt != VT_BSTR) {
            return RaiseNoMemory();
        }
        if (FAILED(hr = buffer->put_Value(linesNameField_, nameValue))) {
            return hr;
        }
        if (outputLines_ == zantTQOutputLineStraight) {
            ComPtr<IPolyline> shape;
            if (FAILED(hr = BuildLALineShape(facility, demand, shape.GetAddressOf())) ||
                FAILED(hr = featureBuffer->putref_Shape(shape.Get()))) {
                return hr;
            }
        }
        VARIANT oid;
        VariantInit(&oid);
        if (FAILED(hr = cursor->InsertRow(buffer.Get(), &oid))) {
            return hr;
        }
    }
    // The result of the flush is checked, so a failure here ends the step before the totals are
    // reported.
    if (FAILED(hr = cursor->Flush())) {
        return hr;
    }
    return ReportAllocatedTotals(weightedSum, weightSum);
}

// Copies the allocation from the records to the DemandPoints rows and sums the weight that found
// no facility. It needs the records as WriteLALines left them.
HRESULT TQLocationAllocationSolver::WriteDemandPointResults() noexcept {
    LONG facilityIdField = -1;
    LONG allocatedField = -1;
    HRESULT hr = S_OK;
    if (FAILED(hr = FindOutputField(demandPoints_.Get(), u"FacilityID", &facilityIdField)) ||
        FAILED(hr = FindOutputField(demandPoints_.Get(), u"AllocatedWeight", &allocatedField))) {
        return hr;
    }
    ComPtr<ICursor> cursor;
    if (FAILED(hr = demandPoints_->Update(nullptr, VARIANT_FALSE, cursor.GetAddressOf()))) {
        return hr;
    }
    if (!cursor) {
        return RaiseMissingField();
    }
    const bool marketShare = IsMarketShareProblem();
    double unallocated = 0.0;
    ComPtr<IRow> row;
    // Only the cursor's end ends the loop: a failed read, write or store fails the step.
    while ((hr = cursor->NextRow(row.ReleaseAndGetAddressOf())) == S_OK && row) {
        LONG oid = 0;
        if (FAILED(hr = row->get_OID(&oid))) {
            return hr;
        }
        DemandPointRecord demand;
        // Rows without a record or with an invalid one are left as they are, and their weight is
        // not counted as unallocated.
        if (!demandRecords_.find(static_cast<uint32_t>(oid), &demand) || demand.valid == 0) {
            continue;
        }
        // An unallocated point only adds to the sum; its row is not written, so its fields keep
        // the values they had.
        if (demand.allocated == 0) {
            unallocated += demand.weight;
            continue;
        }
        int32_t position = -1;
        // The position links the table row to matrixDemandPoints_ and bestAllocation_, which share
        // one order.
        if (!demandPositions_.find(static_cast<uint32_t>(oid), &position) || position < 0) {
            continue;
        }
        // This changes only the row in memory. It is stored by UpdateRow at the end of the loop
        // body, so a continue before that drops it.
        if (FAILED(hr = row->put_Value(allocatedField, HxCore::Variant(demand.allocatedWeight)))) {
            return hr;
        }
        // FacilityID starts as NULL. For the market-share types it stays so, because several
        // facilities may share the point and no single ID would be right.
        VARIANT facilityId;
        VariantInit(&facilityId);
        facilityId.vt = VT_NULL;
        if (!marketShare) {
            if (position >= bestAllocation_.count()) {
                continue;
            }
            const FacilityAssignment& best = bestAllocation_[position];
            if (best.facility < 0 || best.facility >= matrixFacilities_.count() ||
                IsUnreachableCost(best.cost, demand.weight)) {
                continue;
            }
            double c = -1.0;
            if (FAILED(hr = ReadPairAttributeCost(best.facility, position, 0, &c))) {
                return hr;
            }
            if (c < 0.0) {
                continue;
            }
            if (IsWithinCutoff(c, static_cast<uint32_t>(oid))) {
                facilityId.vt = VT_I4;
                facilityId.lVal = matrixFacilities_[best.facility].objectId;
            } else {
                unallocated += demand.weight;
            }
        }
        if (FAILED(hr = row->put_Value(facilityIdField, facilityId)) ||
            FAILED(hr = cursor->UpdateRow(row.Get()))) {
            return hr;
        }
    }
    // The cursor's end gives a success code other than S_OK, so only a failed NextRow returns
    // here.
    if (FAILED(hr)) {
        return hr;
    }
    return ReportUnallocatedWeight(unallocated);
}

HRESULT TQLocationAllocationSolver::WriteFacilityResults() noexcept {
    std::u16string weightedName;
    std::u16string totalName;
    LONG weightedField = -1;
    LONG totalField = -1;
    LONG weightField = -1;
    LONG countField = -1;
    LONG typeField = -1;
    HRESULT hr = S_OK;
    if (FAILED(hr = PrefixedName(u"TotalWeighted_", impedanceAttributeName_.View(), &weightedName)) ||
        FAILED(hr = PrefixedName(u"Total_", impedanceAttributeName_.View(), &totalName)) ||
        FAILED(hr = FindOutputField(facilities_.Get(), weightedName, &weightedField)) ||
        FAILED(hr = FindOutputField(facilities_.Get(), totalName, &totalField)) ||
        FAILED(hr = FindOutputField(facilities_.Get(), u"DemandWeight", &weightField)) ||
        FAILED(hr = FindOutputField(facilities_.Get(), u"DemandCount", &countField)) ||
        FAILED(hr = FindOutputField(facilities_.Get(), u"FacilityType", &typeField))) {
        return hr;
    }
    ComPtr<ICursor> cursor;
    if (FAILED(hr = facilities_->Update(nullptr, VARIANT_FALSE, cursor.GetAddressOf()))) {
        return hr;
    }
    if (!cursor) {
        return RaiseMissingField();
    }
    int32_t chosen = 0;
    ComPtr<IRow> row;
    // Only the cursor's end ends the loop: a failed read, write or store fails the step.
    while ((hr = cursor->NextRow(row.ReleaseAndGetAddressOf())) == S_OK && row) {
        LONG oid = 0;
        if (FAILED(hr = row->get_OID(&oid))) {
            return hr;
        }
        FacilityRecord facility;
        // A facility row without a record is an error, unlike a demand-point row, which is passed
        // over.
        if (!facilityRecords_.find(static_cast<uint32_t>(oid), &facility)) {
            return RaiseMissingField();
        }
        // Counts the facilities that the solver picked itself and that received demand. Required
        // ones and competitors are part of the problem, not of the choice.
        if (facility.demandCount > 0 && facility.required == 0 && facility.competitor == 0) {
            ++chosen;
        }
        HxCore::Variant type;
        if (FAILED(hr = row->get_Value(typeField, &type))) {
            return hr;
        }
        LONG facilityType = 0;
        HxCore::Variant asLong;
        // A type that can't be converted to a number, such as NULL, is taken as 0 and doesn't fail
        // the step.
        if (SUCCEEDED(VariantChangeType(&asLong, &type, 0, VT_I4))) {
            facilityType = asLong.lVal;
        }
        // Required and competitor are input and must survive the solve. The other types are worked
        // out anew, so a facility left as chosen by an earlier solve goes back to candidate if it
        // receives no demand now.
        if (facilityType != kFacilityTypeRequired && facilityType != kFacilityTypeCompetitor) {
            facilityType = facility.demandCount != 0 ? kFacilityTypeChosen : kFacilityTypeCandidate;
        }
        if (FAILED(hr = row->put_Value(typeField, HxCore::Variant(facilityType))) ||
            FAILED(
                hr = row->put_Value(countField, HxCore::Variant(static_cast<LONG>(facility.demandCount)))) ||
            FAILED(hr = row->put_Value(weightedField, HxCore::Variant(facility.totalWeighted))) ||
            FAILED(hr = row->put_Value(totalField, HxCore::Variant(facility.total))) ||
            FAILED(hr = row->put_Value(weightField, HxCore::Variant(facility.demandWeight))) ||
            FAILED(hr = cursor->UpdateRow(row.Get()))) {
            return hr;
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    return ReportChosenFacilityCount(chosen);
}

// Adds up to one warning on the number of facilities and one on demand left out. A warning that
// can't be formatted or added is dropped, because the solution has already been written and should
// not fail for it.
HRESULT TQLocationAllocationSolver::ReportSolutionWarnings() noexcept {
    int32_t present = 0;
    uint32_t key = 0;
    FacilityRecord facility;
    for (bool more = facilityRecords_.first(&key, &facility); more;
         more = facilityRecords_.next(&key, &facility)) {
        if (facility.demandCount > 0 || facility.required != 0 || facility.competitor != 0) {
            ++present;
        }
    }
    // These types are given a number of facilities to locate, so a solution with fewer is worth a
    // warning. In the remaining types that number is not compared.
    const bool countedType =
        problemType_ == zantTQLAPTMinimizeWeightedImpedance || problemType_ == zantTQLAPTMaximizeCoverage ||
        problemType_ == zantTQLAPTMaximizeAttendance || problemType_ == zantTQLAPTMaximizeMarketShare;
    // A solution without any facility gives no warning here, as the test for present above 0
    // shows.
    if (countedType && present > 0 && present < numberFacilitiesToLocate_) {
        HxCore::String text;
        HxCore::BString description;
        const std::u16string_view name = facilitiesClassName_.View();
        if (text.FormatMessage(LoadMessageText(kMsgFewerFacilitiesInSolution), present, name,
                               static_cast<int32_t>(numberFacilitiesToLocate_), name, name) &&
            SUCCEEDED(description.Assign(text.View()))) {
            (void)AddSolverMessage(messages_.Get(), 0, description, host::MessageType::kWarning);
        }
    }
    if (problemType_ == zantTQLAPTMaximizeCoverageMinimizeFacilities) {
        DemandPointRecord demand;
        bool excluded = false;
        // One valid demand point without an allocation is enough, so the search stops at the
        // first.
        for (bool more = demandRecords_.first(&key, &demand); more && !excluded;
             more = demandRecords_.next(&key, &demand)) {
            excluded = demand.valid != 0 && demand.allocated == 0;
        }
        HxCore::String text;
        HxCore::BString description;
        if (excluded &&
            text.FormatMessage(LoadMessageText(kMsgDemandExcludedBeyondCutoff), demandPointsClassName_.View(),
                               facilitiesClassName_.View()) &&
            SUCCEEDED(description.Assign(text.View()))) {
            (void)AddSolverMessage(messages_.Get(), 1, description, host::MessageType::kWarning);
        }
    }
    return S_OK;
}

// Formats one number into an informative message. Apart from the chosen-facility count, the
// messages take the name of the demand-point class before the number, so a new message id has to
// fit one of these two patterns.
HRESULT TQLocationAllocationSolver::ReportSummary(uint16_t id, const HxCore::Variant& number) noexcept {
    HxCore::String value;
    HxCore::String text;
    HxCore::BString description;
    HRESULT hr = NumberText(number, &value);
    if (FAILED(hr)) {
        return hr == E_OUTOFMEMORY ? RaiseNoMemory() : hr;
    }
    const bool withClass = id != kMsgChosenFacilityCount;
    const bool formatted =
        withClass ? text.FormatMessage(LoadMessageText(id), demandPointsClassName_.View(), value.View())
                  : text.FormatMessage(LoadMessageText(id), value.View());
    if (!formatted || FAILED(description.Assign(text.View()))) {
        return RaiseNoMemory();
    }
    return AddSolverMessage(messages_.Get(), 0, description, host::MessageType::kInformative);
}

// The market-share types get no totals here, because SolveMarketShare reports their share. The
// weighted sum follows only if the first message could be added.
HRESULT TQLocationAllocationSolver::ReportAllocatedTotals(double weightedSum, double weightSum) noexcept {
    switch (problemType_) {
        case zantTQLAPTMinimizeWeightedImpedance:
        case zantTQLAPTMaximizeCoverage:
        case zantTQLAPTMaximizeCoverageMinimizeFacilities:
        case zantTQLAPTMaximizeAttendance:
        case zantTQLAPTMaximizeCapacitatedCoverage: {
            const HRESULT hr = ReportSummary(kMsgAllocatedWeightSum, HxCore::Variant(weightSum));
            return FAILED(hr)
                       ? hr
                       : ReportSummary(kMsgAllocatedWeightedImpedanceSum, HxCore::Variant(weightedSum));
        }
        default:
            return S_OK;
    }
}

// Attendance is missing from this list although ReportAllocatedTotals includes it, so for that
// type only the allocated sums are reported.
HRESULT TQLocationAllocationSolver::ReportUnallocatedWeight(double sum) noexcept {
    switch (problemType_) {
        case zantTQLAPTMinimizeWeightedImpedance:
        case zantTQLAPTMaximizeCoverage:
        case zantTQLAPTMaximizeCoverageMinimizeFacilities:
        case zantTQLAPTMaximizeCapacitatedCoverage:
            return ReportSummary(kMsgUnallocatedWeightSum, HxCore::Variant(sum));
        default:
            return S_OK;
    }
}

// Only in these two types is the number of facilities a result of the solve; in the others it
// would not tell the user anything the solver worked out.
HRESULT TQLocationAllocationSolver::ReportChosenFacilityCount(int32_t count) noexcept {
    if (problemType_ != zantTQLAPTMaximizeCoverageMinimizeFacilities &&
        problemType_ != zantTQLAPTTargetMarketShare) {
        return S_OK;
    }
    return ReportSummary(kMsgChosenFacilityCount, HxCore::Variant(static_cast<LONG>(count)));
}

}  // namespace meridane
