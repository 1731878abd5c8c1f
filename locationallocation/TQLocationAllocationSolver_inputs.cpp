// The location-allocation solve's preparation and its input rows: the classes found in the context, the
// per-solve state emptied, every Facilities and DemandPoints row read into its record with the checks of
// its fields, and the checks of the inputs as a whole. Row problems are queued as texts and reported
// together; whole-input problems are reported at once and fail the solve after all of them.

#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/messages.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "locationallocation/TQLocationAllocationSolver.h"
#include "resources/messages.h"
#include "solver/LocationUtilities.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

// Returned by PrepareLocationAllocationSolve when a required class is absent or the network
// attributes do not validate.
constexpr HRESULT kInvalidContext = static_cast<HRESULT>(0x80045023);
constexpr LONG kStatusNotLocated = 1;

// Two later checks hang on this: competitor facilities are accepted only for these two problem
// types, and demand groups draw a warning for them.
bool IsMarketShare(LONG problemType) noexcept {
    return problemType == zantTQLAPTMaximizeMarketShare || problemType == zantTQLAPTTargetMarketShare;
}

// The value of the field at index (-1: none, read as NULL).
HRESULT ReadValue(IRow* row, LONG index, HxCore::Variant* value) noexcept {
    // Clear comes first so that whatever the variant held is released before its type tag is
    // overwritten. Setting the tag alone would leak a string or interface.
    value->Clear();
    value->vt = VT_NULL;
    return index < 0 ? S_OK : row->get_Value(index, value);
}

// The test is on the exact type, with no conversion: a weight stored as an integer 5 is not a
// double here and is refused.
bool IsDouble(const VARIANT& value) noexcept {
    return value.vt == VT_R8;
}

// The text with white space trimmed at both ends.
std::u16string_view Trimmed(std::u16string_view text) noexcept {
    // Blank means the space and the control characters from tab to carriage return. Other Unicode
    // spaces, such as the no-break space, stay in the text.
    const auto blank = [](char16_t c) {
        return c == u' ' || (c >= u'\t' && c <= u'\r');
    };
    // The empty test must come before front(), which is undefined on an empty view. A text of
    // blanks only ends here as an empty view. The result points into the caller's buffer, so it
    // must not outlive it.
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The message text formatted with up to two texts, queued for its class.
HRESULT Queue(RowMessages* queue,
              uint16_t id,
              std::u16string_view first,
              std::u16string_view second) noexcept {
    // The order of the two texts is set by the caller and has to match the placeholders of the
    // message with this id.
    HxCore::String text;
    if (!text.FormatMessage(LoadMessageText(id), first, second)) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    // The function is noexcept, so a bad_alloc that got out of emplace_back would end the process.
    // It is turned into an error code here.
    try {
        queue->emplace_back(text.View());
    } catch (const std::bad_alloc&) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    return S_OK;
}

// Unlike Queue, this hands back a plain E_OUTOFMEMORY without raising a solver error with a text
// of its own.
HRESULT AddMessageText(IGPMessages* messages, std::u16string_view text, uint32_t code, LONG type) noexcept {
    HxCore::BString description;
    if (FAILED(description.Assign(text))) {
        return E_OUTOFMEMORY;
    }
    return AddSolverMessage(messages, code, description, static_cast<uint32_t>(type));
}

// Formats a whole-input message and adds it at once, where Queue holds row texts back for
// ReportRowMessages.
template <typename... Args>
HRESULT AddFormatted(
    IGPMessages* messages, uint32_t code, LONG type, uint16_t id, const Args&... args) noexcept {
    HxCore::String text;
    if (!text.FormatMessage(LoadMessageText(id), args...)) {
        return E_OUTOFMEMORY;
    }
    return AddMessageText(messages, text.View(), code, type);
}

// The row's point into the record's coordinates, or its empty-geometry flag.
template <typename Record>
HRESULT ReadPoint(IRow* row, bool withZ, Record* record) noexcept {
    // A row that is no feature leaves shape null and ends as empty geometry below, not as an
    // error. Only a failing get_Shape or coordinate read fails the call.
    ComPtr<IFeature> feature;
    ComPtr<IGeometry> shape;
    ComPtr<IPoint> point;
    if (SUCCEEDED(row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf())))) {
        const HRESULT hr = feature->get_Shape(shape.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Starts as true and is tested last: a null shape, a shape that is no point, a failed query
    // and an empty point all short-circuit to the same flag. The caller goes on checking the row's
    // fields after that.
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (!shape || FAILED(shape->QueryInterface(IID_PPV_ARGS(point.GetAddressOf()))) ||
        FAILED(point->get_IsEmpty(&empty)) || empty != VARIANT_FALSE) {
        record->emptyGeometry = 1;
        return S_OK;
    }
    // hasZ says that the solve works with heights, not that this point has one: a missing or NaN
    // height gives hasZ 1 with z 0.0.
    if (withZ) {
        double z = 0.0;
        record->hasZ = 1;
        record->z = SUCCEEDED(point->get_Z(&z)) && !std::isnan(z) ? z : 0.0;
    }
    HRESULT hr = point->get_X(&record->x);
    return SUCCEEDED(hr) ? point->get_Y(&record->y) : hr;
}

}  // namespace

// Must succeed before InitializeSolveState, which dereferences the class pointers set here. The
// steps are chained on hr, so the first failure skips the rest and is returned unchanged.
HRESULT TQLocationAllocationSolver::PrepareLocationAllocationSolve(ISolveContext* context,
                                                                   IGPMessages* messages,
                                                                   ITrackCancel* cancelTracker) noexcept {
    HRESULT hr = ResetContextClasses(context, true);
    if (SUCCEEDED(hr)) {
        hr = BeginSolve(context, messages, cancelTracker);
    }
    if (SUCCEEDED(hr)) {
        hr = GetContextClass(context, u"Facilities", facilities_.ReleaseAndGetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = GetContextClass(context, u"DemandPoints", demandPoints_.ReleaseAndGetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = GetContextClass(context, u"LALines", lines_.ReleaseAndGetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        // Barriers are optional: the null check below leaves them out, so barriers_ may be null
        // after a successful preparation.
        hr = GetContextClass(context, u"Barriers", barriers_.ReleaseAndGetAddressOf());
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Contexts built from the schema always hold the three; any other is no context of this solver.
    if (!facilities_ || !demandPoints_ || !lines_) {
        return RaiseSolverErrorById(kInvalidContext, kMsgInvalidContext, &IID_ITQSolver);
    }
    // The validation can end in two ways: a failing code is passed on as it is, while a successful
    // call with a false verdict becomes the invalid-context error.
    VARIANT_BOOL valid = VARIANT_FALSE;
    hr = ValidateNetworkAttributes(context, &valid);
    if (FAILED(hr)) {
        return hr;
    }
    return valid != VARIANT_FALSE ? S_OK
                                  : RaiseSolverErrorById(kInvalidContext, kMsgInvalidContext, &IID_ITQSolver);
}

// Empties what an earlier solve left in the members and looks up what depends on the classes of
// this one. It has to run before the rows are loaded, because loading only adds to the queues and
// record tables.
HRESULT TQLocationAllocationSolver::InitializeSolveState(ISolveContext* /*context*/) noexcept {
    overflow_ = 0;
    withinCutoff_ = 0;
    pairReads_ = 0;
    // A refused solve returns from ValidateLocationAllocationInputs with its queues still full, so
    // they are emptied here or the old texts would be reported again.
    facilityMessages_.clear();
    demandMessages_.clear();
    HRESULT hr = GetClassTableName(facilities_.Get(), &facilitiesClassName_);
    if (SUCCEEDED(hr)) {
        hr = GetClassTableName(demandPoints_.Get(), &demandPointsClassName_);
    }
    if (SUCCEEDED(hr)) {
        hr = GetClassTableName(lines_.Get(), &linesClassName_);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Reset before GetAddressOf below, which does not itself release a pointer that is already
    // held.
    linesSpatialReference_.Reset();
    ComPtr<IFeatureClass> lines;
    if (FAILED(lines_->QueryInterface(IID_PPV_ARGS(lines.GetAddressOf())))) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    if (FAILED(hr = lines->get_SpatialReference(linesSpatialReference_.GetAddressOf()))) {
        return hr;
    }
    if (FAILED(hr = FindFieldIndex(lines_.Get(), u"Name", &linesNameField_))) {
        return hr;
    }
    // A lookup can succeed and still give a negative index, meaning that the class has no such
    // field. The lines class cannot do without Name, so this ends the solve.
    if (linesNameField_ < 0) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    matrixFacilities_.release();
    matrixDemandPoints_.release();
    demandPositions_.clear();
    facilityRowMap_.clear();
    demandRowMap_.clear();
    // Records are keyed by row id, and validation walks the whole table, so a row left from an
    // earlier solve would be counted as an input of this one.
    facilityRecords_.clear();
    demandRecords_.clear();
    demandGroupCount_ = 0;
    largestDemandCutoff_ = 0.0;
    return S_OK;
}

// No filter is passed, so the cursor covers the whole class. The flag picks the record type, the
// field rules and the message queue in LoadLocationRecords.
HRESULT TQLocationAllocationSolver::LoadClassRecords(ITable* table, bool facilities) noexcept {
    ComPtr<ICursor> cursor;
    const HRESULT hr = table->Search(nullptr, VARIANT_TRUE, cursor.GetAddressOf());
    return FAILED(hr) ? hr : LoadLocationRecords(cursor.Get(), facilities);
}

// Turns each row into a record in two steps: an empty record is filed first, and a filled one
// takes its place only if the row passes its checks. A bad row queues a text and the loop goes on;
// only technical failures such as a failed read or lack of memory end the load with an error.
HRESULT TQLocationAllocationSolver::LoadLocationRecords(ICursor* cursor, bool facilities) noexcept {
    if (!cursor) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    std::u16string cutoffName;
    try {
        // The cutoff field is named after the impedance attribute: with an attribute called
        // Minutes the field sought is Cutoff_Minutes. The attribute name must therefore be set
        // before loading.
        cutoffName = u"Cutoff_";
        cutoffName += impedanceAttributeName_.View();
    } catch (const std::bad_alloc&) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }

    struct Field {
        std::u16string_view name;
        LONG index = -1;
    };

    // These values index the fields array below, so both lists must keep the same order. A new
    // field goes into both at the same place.
    enum {
        kStatus,
        kName,
        kWeight,
        kFacilityType,
        kCutoff,
        kTransformation,
        kParameter,
        kGroupName,
        kCapacity
    };

    // The cutoff entry is only a view of cutoffName, which must stay alive and unchanged while the
    // array is used.
    Field fields[] = {{u"Status"},
                      {u"Name"},
                      {u"Weight"},
                      {u"FacilityType"},
                      {cutoffName},
                      {u"ImpedanceTransformation"},
                      {u"ImpedanceParameter"},
                      {u"GroupName"},
                      {u"Capacity"}};
    HRESULT hr = S_OK;
    for (Field& field : fields) {
        HxCore::BString name;
        if (FAILED(hr = name.Assign(field.name)) || FAILED(hr = cursor->FindField(name, &field.index))) {
            return hr;
        }
    }
    // Status, Name and Weight are needed for both classes, FacilityType only for facilities and
    // the cutoff only for demand points. The transformation, parameter, group and capacity fields
    // may be absent and then read as NULL.
    const bool missing = fields[kWeight].index < 0 || fields[kName].index < 0 || fields[kStatus].index < 0 ||
                         (facilities ? fields[kFacilityType].index < 0 : fields[kCutoff].index < 0);
    if (missing) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    (facilities ? facilityNameField_ : demandNameField_) = fields[kName].index;
    const std::u16string_view className =
        facilities ? facilitiesClassName_.View() : demandPointsClassName_.View();
    RowMessages* queue = facilities ? &facilityMessages_ : &demandMessages_;
    // Maps a trimmed group name to its number. The comparison is exact, so names that differ in
    // case are different groups.
    std::unordered_map<std::u16string, int32_t> groups;
    if (!facilities) {
        demandGroupCount_ = 0;
    }
    const bool withZ = dataElementMode_ != 0;

    ComPtr<IRow> row;
    // The loop stops at a failing code, at a success code other than S_OK, or at a null row. The
    // return after the loop passes on the failure and turns the other endings into S_OK.
    while ((hr = cursor->NextRow(row.ReleaseAndGetAddressOf())) == S_OK && row) {
        LONG oid = 0;
        HxCore::String label;
        if (FAILED(hr = GetLocationDisplayName(row.Get(), fields[kName].index, &label, &oid))) {
            return hr;
        }
        // The row id is the key, so filing a second time for the same row replaces its first
        // record.
        const auto file = [&](const auto& record, auto* table) noexcept {
            HRESULT filed = S_OK;
            table->set(static_cast<uint32_t>(oid), record, &filed);
            return FAILED(filed) ? RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver)
                                 : S_OK;
        };
        // Filed before any check, so that a row which is unlocated or refused further down still
        // has an entry. Validation counts only records whose valid flag is set.
        FacilityRecord facility;
        DemandPointRecord demand;
        if (FAILED(hr = facilities ? file(facility, &facilityRecords_) : file(demand, &demandRecords_))) {
            return hr;
        }
        // Fills the local record only. The coordinates and the empty-geometry flag reach the table
        // when the record is filed again, which a refused row never gets to.
        if (FAILED(hr = facilities ? ReadPoint(row.Get(), withZ, &facility)
                                   : ReadPoint(row.Get(), withZ, &demand))) {
            return hr;
        }
        HxCore::Variant status;
        if (FAILED(hr = ReadValue(row.Get(), fields[kStatus].index, &status))) {
            return hr;
        }
        // Only a 32-bit integer status equal to the constant stops the row; a NULL status or one
        // of another type lets it through. The continue skips the field checks, so such a row gets
        // this one message and no second.
        if (status.vt == VT_I4 && status.lVal == kStatusNotLocated) {
            if (FAILED(hr = Queue(queue, kMsgLocationUnlocated, label.View(), className))) {
                return hr;
            }
            continue;
        }
        HxCore::Variant weight;
        if (FAILED(hr = ReadValue(row.Get(), fields[kWeight].index, &weight))) {
            return hr;
        }
        // Refused: the message's id; 0 when the row passes.
        uint16_t refusal = 0;
        if (facilities) {
            HxCore::Variant type;
            HxCore::Variant capacity;
            if (FAILED(hr = ReadValue(row.Get(), fields[kFacilityType].index, &type)) ||
                FAILED(hr = ReadValue(row.Get(), fields[kCapacity].index, &capacity))) {
                return hr;
            }
            int32_t facilityType = 0;
            HxCore::Variant converted;
            // The type may be stored as something other than a 32-bit integer, so it is converted:
            // a text "1" gives 1. NULL, empty and values that cannot be converted leave it at 0.
            if (type.vt != VT_NULL && type.vt != VT_EMPTY &&
                SUCCEEDED(VariantChangeTypeEx(&converted, &type, 1024, 0, VT_I4))) {
                facilityType = converted.lVal;
            }
            // A class without the field (an older context) and a NULL capacity both take the default.
            const double capacityValue = capacity.vt == VT_R8     ? capacity.dblVal
                                         : capacity.vt == VT_NULL ? defaultCapacity_
                                                                  : 0.0;
            // The first failing test names the refusal, so a row yields one message at most. The
            // negated comparison also refuses a NaN weight, which a test for <= 0.0 would let
            // pass.
            if (!IsDouble(weight) || !(weight.dblVal > 0.0)) {
                refusal = kMsgWeightNotPositive;
            } else if (facilityType == kFacilityTypeCompetitor && !IsMarketShare(problemType_)) {
                refusal = kMsgCompetitorExcluded;
            } else if (problemType_ == zantTQLAPTMaximizeCapacitatedCoverage && !(capacityValue > 0.0)) {
                refusal = kMsgCapacityNotPositive;
            } else {
                facility.valid = 1;
                facility.weight = weight.dblVal;
                facility.required = facilityType == kFacilityTypeRequired ? 1 : 0;
                facility.competitor = facilityType == kFacilityTypeCompetitor ? 1 : 0;
                // Outside capacitated coverage the capacity is not checked, so a negative or NaN
                // value can arrive here and is stored as 0.0.
                facility.capacity = capacityValue > 0.0 ? capacityValue : 0.0;
                hr = file(facility, &facilityRecords_);
            }
        } else {
            // The solver-wide settings go in first, and the row's own values replace them below
            // when they are given and valid.
            demand.transformation = impedanceTransformation_;
            demand.transformationParameter = absoluteTransformationParameter_;
            HxCore::Variant cutoff;
            HxCore::Variant transformation;
            HxCore::Variant parameter;
            HxCore::Variant group;
            if (FAILED(hr = ReadValue(row.Get(), fields[kCutoff].index, &cutoff)) ||
                FAILED(hr = ReadValue(row.Get(),
                                      fields[kTransformation].index > 0 ? fields[kTransformation].index : -1,
                                      &transformation)) ||
                FAILED(hr = ReadValue(row.Get(), fields[kParameter].index > 0 ? fields[kParameter].index : -1,
                                      &parameter)) ||
                FAILED(hr = ReadValue(row.Get(), fields[kGroupName].index > 0 ? fields[kGroupName].index : -1,
                                      &group))) {
                return hr;
            }
            // The range test relies on the accepted types being consecutive between linear and
            // exponential. NULL keeps the solver's setting, and a value of another variant type is
            // refused even if its number would fit.
            if (transformation.vt == VT_I4 && transformation.lVal >= zantTQITTLinear &&
                transformation.lVal <= zantTQITTExponential) {
                demand.transformation = transformation.lVal;
            } else if (transformation.vt != VT_NULL) {
                refusal = kMsgInvalidTransformationType;
            }
            // Each demand check runs only while refusal is 0, so the first problem found is the
            // one reported.
            if (refusal == 0 && parameter.vt != VT_NULL) {
                if (IsDouble(parameter) && parameter.dblVal != 0.0) {
                    demand.transformationParameter = parameter.dblVal;
                } else {
                    refusal = kMsgInvalidTransformationParameter;
                }
            }
            if (refusal == 0 && group.vt == VT_BSTR) {
                const std::u16string_view name = Trimmed(platform::com::BstrView(group.bstrVal));
                if (!name.empty()) {
                    try {
                        // A new name gets the current count as its number, and a known name gets
                        // back the number it has. Names "A", "B" and " A " give groups 0, 1 and 0,
                        // with a count of 2. A blank name leaves the record's default group.
                        const auto [at, added] = groups.try_emplace(std::u16string(name), demandGroupCount_);
                        // Counted before the cutoff and weight tests, so a group seen only on a
                        // row refused by those tests still adds to the count.
                        demandGroupCount_ += added ? 1 : 0;
                        demand.group = at->second;
                    } catch (const std::bad_alloc&) {
                        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
                    }
                }
            }
            // A cutoff that is not a number lies beyond every comparison: it is refused like a negative one.
            if (refusal == 0 && IsDouble(cutoff) && !(cutoff.dblVal >= 0.0)) {
                refusal = kMsgCutoffNegative;
            }
            if (refusal == 0 && (!IsDouble(weight) || !(weight.dblVal > 0.0))) {
                refusal = kMsgWeightNotPositive;
            }
            if (refusal == 0) {
                demand.valid = 1;
                demand.weight = weight.dblVal;
                // A NULL cutoff, or one that is not a double, takes the default, which may itself
                // be kNoCutoff. A cutoff of 0.0 is a real value and is kept.
                demand.cutoff = IsDouble(cutoff) ? cutoff.dblVal : defaultCutoff_;
                hr = file(demand, &demandRecords_);
            }
        }
        if (SUCCEEDED(hr) && refusal != 0) {
            // Here the class name comes first and the row's label second, the reverse of the
            // unlocated message above. Texts for refusals must place them accordingly.
            hr = Queue(queue, refusal, className, label.View());
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    return FAILED(hr) ? hr : S_OK;
}

// Sends the queued row texts, demand points before facilities, and leaves the queues as they are.
// They go out as warnings when invalid locations are ignored and as errors otherwise; the caller
// uses the count to decide whether the solve fails.
HRESULT TQLocationAllocationSolver::ReportRowMessages(IGPMessages* messages, int32_t* reported) noexcept {
    const LONG type =
        ignoreInvalidLocations_ != VARIANT_FALSE ? host::MessageType::kWarning : host::MessageType::kError;
    *reported = 0;
    for (const RowMessages* queue : {&demandMessages_, &facilityMessages_}) {
        for (const std::u16string& text : *queue) {
            const HRESULT hr = AddMessageText(messages, text, static_cast<uint32_t>(E_INVALIDARG), type);
            if (FAILED(hr)) {
                return hr;
            }
            ++*reported;
        }
    }
    return S_OK;
}

// Runs after both classes are loaded. Problems with the inputs set refused and the checks go on,
// so one solve reports them together; hr fails only when a message cannot be added, and that stops
// the remaining checks.
HRESULT TQLocationAllocationSolver::ValidateLocationAllocationInputs(IGPMessages* messages) noexcept {
    const auto refuse = [&](uint16_t id, std::u16string_view className) noexcept {
        return AddFormatted(messages, static_cast<uint32_t>(E_INVALIDARG), host::MessageType::kError, id,
                            className);
    };
    int32_t locatable = 0;
    int32_t required = 0;
    uint32_t key = 0;
    FacilityRecord facility;
    for (bool more = facilityRecords_.first(&key, &facility); more;
         more = facilityRecords_.next(&key, &facility)) {
        if (facility.valid != 0) {
            // Competitors are valid records but cannot be chosen, so they do not count: 5 valid
            // facilities with 2 competitors leave 3 that can be located.
            locatable += facility.competitor == 0 ? 1 : 0;
            required += facility.required != 0 ? 1 : 0;
        }
    }
    int32_t validDemand = 0;
    bool demandWithoutCutoff = false;
    DemandPointRecord demand;
    for (bool more = demandRecords_.first(&key, &demand); more; more = demandRecords_.next(&key, &demand)) {
        if (demand.valid != 0) {
            ++validDemand;
            // One valid row without a cutoff is enough to make the default cutoff necessary
            // further down.
            demandWithoutCutoff = demandWithoutCutoff || demand.cutoff == kNoCutoff;
        }
    }
    bool refused = false;
    HRESULT hr = S_OK;
    if (validDemand == 0) {
        refused = true;
        hr = refuse(kMsgClassHasNoEntries, demandPointsClassName_.View());
    }
    // Equality passes: 3 facilities to locate with 3 that can be chosen is accepted, 4 is refused.
    if (SUCCEEDED(hr) && locatable < numberFacilitiesToLocate_) {
        refused = true;
        hr = refuse(kMsgFacilitiesToLocateExceedValid, facilitiesClassName_.View());
    }
    // With 3 required facilities and 2 to locate the request cannot be met and is refused. The two
    // problem types named here are exempt from this check, but not from the one before it.
    if (SUCCEEDED(hr) && numberFacilitiesToLocate_ < required &&
        problemType_ != zantTQLAPTMaximizeCoverageMinimizeFacilities &&
        problemType_ != zantTQLAPTTargetMarketShare) {
        refused = true;
        hr = refuse(kMsgRequiredFacilitiesExceedToLocate, facilitiesClassName_.View());
    }
    int32_t reported = 0;
    if (SUCCEEDED(hr)) {
        hr = ReportRowMessages(messages, &reported);
        // Row problems refuse the solve only when invalid locations are not ignored. Otherwise the
        // remaining valid rows carry it.
        refused = refused || (reported > 0 && ignoreInvalidLocations_ == VARIANT_FALSE);
    }
    // Covers the whole run of problem types between these two, so it depends on their order in the
    // enumeration: a type inserted between them would need a cutoff as well.
    const bool needsCutoff =
        problemType_ >= zantTQLAPTMaximizeCoverage && problemType_ <= zantTQLAPTTargetMarketShare;
    if (SUCCEEDED(hr) && needsCutoff && defaultCutoff_ == kNoCutoff && demandWithoutCutoff) {
        refused = true;
        hr = refuse(kMsgDefaultCutoffRequired, demandPointsClassName_.View());
    }
    // Only a warning: refused is left alone and the solve goes on.
    if (SUCCEEDED(hr) && demandGroupCount_ > 0 && IsMarketShare(problemType_)) {
        hr = AddFormatted(messages, 1, host::MessageType::kWarning, kMsgDemandGroupsNotUsed);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (refused) {
        // The details are already in the messages, so the caller gets one general failure however
        // many checks refused.
        return RaiseSolverErrorById(E_FAIL, kMsgGeneralFunctionFailure, &IID_ITQSolver);
    }
    // Reached only when the inputs are accepted. The texts have been reported by now and are no
    // longer needed.
    facilityMessages_.clear();
    demandMessages_.clear();
    return S_OK;
}

}  // namespace meridane
