/*
 * Holds the settings of a closest facility solver and serves them over COM to callers that read or
 * change them one at a time. Setters with a range or type to check do so before storing, so a
 * refused value leaves the old one in place, while travel direction and output lines are stored
 * unchecked. The cutoff goes through a shared normalising helper whose result codes become error
 * messages in its setter. Setting the date synchronization also passes the stored time of day and
 * its usage through a helper, so the order of those calls matters. No routes are solved here.
 */
#include "closestfacility/TQClosestFacilitySolver.h"

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/variant.h"
#include "platform/hxcore/string.h"

#include "com/ConstantBstr.h"
#include "com/clsids.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/TQSolverOutput.h"
#include "solver/class_definitions.h"

namespace meridane {

namespace {

// Kept apart from E_INVALIDARG so that put_DefaultCutoff can tell a value that does not convert to
// a number from a number that is out of range, and raise a different message for each.
constexpr HRESULT kConversionFailed = static_cast<HRESULT>(0x8004502E);

// The errors of ITQClosestFacilitySolver carry the shared solver IID, those of the time interfaces the
// IID of ITQClosestFacilitySolver.
HRESULT RaiseSettingError(HRESULT hr, uint16_t id) noexcept {
    return RaiseSolverErrorById(hr, id, &IID_ITQSolver);
}

// Used by the setters for time of day usage and date synchronization; settings of the main
// interface go through RaiseSettingError instead.
HRESULT RaiseTimeSettingError(HRESULT hr, uint16_t id) noexcept {
    return RaiseSolverErrorById(hr, id, &IID_ITQClosestFacilitySolver);
}

// The writer that names the traversal fields of the routes; it writes no rows.
class TraversalFieldsWriter final : public TQSolverOutput {
public:
    HRESULT StampTraversalRow(LONG /*elementType*/, IRowBuffer* /*row*/) noexcept override { return S_OK; }
};

}  // namespace

// Turns a cutoff into VT_R8, or keeps VT_EMPTY and VT_NULL as they are. The result is built in a
// local variant and moved into stored only on success, so a failure leaves the earlier cutoff
// intact. For example, the integer 5 is stored as 5.0, 0 is accepted, and -1 gives E_INVALIDARG.
HRESULT NormalizeDefaultCutoff(const VARIANT& value, HxCore::Variant* stored) noexcept {
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
        HxCore::Variant copy;
        const HRESULT hr = VariantCopy(&copy, &value);
        if (SUCCEEDED(hr)) {
            *stored = std::move(copy);
        }
        return hr;
    }
    HxCore::Variant converted;
    // Text is parsed by the user's locale, so the decimal separator it accepts depends on the
    // regional settings.
    if (FAILED(VariantChangeTypeEx(&converted, &value, LOCALE_USER_DEFAULT, 0, VT_R8))) {
        return kConversionFailed;
    }
    // Written so that a cutoff that is not a number is refused too.
    if (!(converted.dblVal >= 0.0)) {
        return E_INVALIDARG;
    }
    *stored = std::move(converted);
    return S_OK;
}

TQClosestFacilitySolver::TQClosestFacilitySolver(IUnknown* outer) : TQSolverClass(outer) {
    defaultCutoff_.vt = VT_NULL;
}

// Answers the interfaces this class adds and leaves other ones to the base. Each cast picks the
// base subobject whose method table matches the requested interface, so a new interface needs its
// own branch and cast.
HRESULT TQClosestFacilitySolver::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == IID_ITQClosestFacilitySolver) {
        return ReturnInterface(static_cast<ITQClosestFacilitySolver*>(this), object);
    }
    // One table serves both time interfaces.
    if (iid == IID_ITQTimeAwareSolverSettings2 || iid == IID_ITQTimeAwareSolverSettings) {
        return ReturnInterface(static_cast<ITQTimeAwareSolverSettings2*>(this), object);
    }
    if (iid == IID_ITQDateTimeSynchronizeSolverDefinition) {
        return ReturnInterface(static_cast<ITQDateTimeSynchronizeSolverDefinition*>(this), object);
    }
    return TQSolver::InternalQueryInterface(iid, object);
}

void TQClosestFacilitySolver::ResetSettings() noexcept {
    TQSolver::ResetSettings();
    // Runs after the base reset, so this class's defaults have the last word.
    ResetOwnSettings();
}

void TQClosestFacilitySolver::ResetOwnSettings() noexcept {
    defaultTargetFacilityCount_ = kDefaultTargetFacilityCount;
    (void)VariantClear(&defaultCutoff_);
    // VariantClear leaves VT_EMPTY, so the null type must be set after it, matching the state the
    // constructor sets up.
    defaultCutoff_.vt = VT_NULL;
    travelDirection_ = zantTQTravelDirectionToFacility;
    createTraversalResult_ = VARIANT_TRUE;
    outputLines_ = zantTQOutputLineTrueShapeWithMeasure;
    timeOfDay_ = kDefaultTimeOfDay;
    timeOfDayUsage_ = zantTQTimeOfDayNotUsed;
    timeOfDayIsUTC_ = VARIANT_FALSE;
    dateTimeSynchronizeUsage_ = zantTQDateTimeSynchronizeToNone;
    forwardStarDirection_ = VARIANT_TRUE;
}

// ---- ITQSolverImpl

HRESULT TQClosestFacilitySolver::GetTraversalResultClasses(ISolveContext* context,
                                                           IUnknown** junctions,
                                                           IUnknown** edges,
                                                           IUnknown** turns) noexcept {
    // The base checks the arguments and answers nulls.
    const HRESULT checked = TQSolver::GetTraversalResultClasses(context, junctions, edges, turns);
    // Stops before a writer is bound if the base refuses the arguments.
    if (FAILED(checked)) {
        return checked;
    }
    return GuardComCall(&IID_ITQSolver, [&] {
        TraversalFieldsWriter writer;
        // The closest facility writer reports the soft restrictions its routes traverse.
        const HRESULT hr = writer.Bind(context, forwardStar_.Get(), 0, 1);
        // The field names come from a bound writer, so Bind has to succeed first. If it fails, the
        // out pointers keep the nulls the base answered.
        return FAILED(hr) ? hr : writer.GetRouteTraversalResultClasses(junctions, edges, turns);
    });
}

// ---- ITQClosestFacilitySolver

HRESULT TQClosestFacilitySolver::get_DefaultTargetFacilityCount(LONG* count) noexcept {
    return Answer(count, defaultTargetFacilityCount_);
}

HRESULT TQClosestFacilitySolver::put_DefaultTargetFacilityCount(LONG count) noexcept {
    // Zero is accepted; only negative counts are refused.
    if (count < 0) {
        return RaiseSettingError(E_INVALIDARG, kMsgInvalidArgument);
    }
    defaultTargetFacilityCount_ = count;
    MarkSettingsChanged();
    return S_OK;
}

HRESULT TQClosestFacilitySolver::get_DefaultCutoff(VARIANT* cutoff) noexcept {
    if (!cutoff) {
        return RaiseInvalidPointer();
    }
    return VariantCopy(cutoff, &defaultCutoff_);
}

HRESULT TQClosestFacilitySolver::put_DefaultCutoff(VARIANT cutoff) noexcept {
    // The helper writes straight into the member, but only on success. Failures other than the two
    // codes handled below are returned without an error message being raised here.
    const HRESULT hr = NormalizeDefaultCutoff(cutoff, &defaultCutoff_);
    if (hr == kConversionFailed) {
        return RaiseSettingError(hr, kMsgUnableToConvertSolverInput);
    }
    if (hr == E_INVALIDARG) {
        return RaiseSettingError(hr, kMsgInvalidArgument);
    }
    if (SUCCEEDED(hr)) {
        MarkSettingsChanged();
    }
    return hr;
}

HRESULT TQClosestFacilitySolver::get_TravelDirection(LONG* direction) noexcept {
    return Answer(direction, travelDirection_);
}

HRESULT TQClosestFacilitySolver::put_TravelDirection(LONG direction) noexcept {
    // Kept lenient: a value out of range is refused where it is saved or used.
    return Store(&travelDirection_, direction);
}

HRESULT TQClosestFacilitySolver::get_CreateTraversalResult(VARIANT_BOOL* create) noexcept {
    return Answer(create, createTraversalResult_);
}

HRESULT TQClosestFacilitySolver::put_CreateTraversalResult(VARIANT_BOOL create) noexcept {
    return Store(&createTraversalResult_, create);
}

HRESULT TQClosestFacilitySolver::get_OutputLines(LONG* lines) noexcept {
    return Answer(lines, outputLines_);
}

HRESULT TQClosestFacilitySolver::put_OutputLines(LONG lines) noexcept {
    // Kept lenient, like the travel direction.
    return Store(&outputLines_, lines);
}

// ---- ITQTimeAwareSolverSettings2

HRESULT TQClosestFacilitySolver::get_TimeOfDay(DATE* value) noexcept {
    return Answer(value, timeOfDay_, IID_ITQClosestFacilitySolver);
}

HRESULT TQClosestFacilitySolver::put_TimeOfDay(DATE value) noexcept {
    if (const HRESULT hr = CheckTimeOfDayValue(value, &IID_ITQClosestFacilitySolver); FAILED(hr)) {
        return hr;
    }
    timeOfDay_ = value;
    MarkSettingsChanged();
    return S_OK;
}

HRESULT TQClosestFacilitySolver::get_TimeOfDayUsage(ULONG* usage) noexcept {
    return Answer(usage, timeOfDayUsage_, IID_ITQClosestFacilitySolver);
}

HRESULT TQClosestFacilitySolver::put_TimeOfDayUsage(ULONG usage) noexcept {
    // The argument is unsigned, so the upper bound is enough: a caller's -1 arrives as 4294967295
    // and is refused. The check relies on this constant being the highest usage value.
    if (usage > zantTQTimeOfDayUseAsEndTime) {
        return RaiseTimeSettingError(E_INVALIDARG, kMsgInvalidArgument);
    }
    timeOfDayUsage_ = usage;
    MarkSettingsChanged();
    return S_OK;
}

HRESULT TQClosestFacilitySolver::get_TimeOfDayIsUTC(VARIANT_BOOL* isUTC) noexcept {
    return Answer(isUTC, timeOfDayIsUTC_, IID_ITQClosestFacilitySolver);
}

HRESULT TQClosestFacilitySolver::put_TimeOfDayIsUTC(VARIANT_BOOL isUTC) noexcept {
    return Store(&timeOfDayIsUTC_, isUTC);
}

// ---- ITQDateTimeSynchronizeSolverDefinition

HRESULT TQClosestFacilitySolver::get_DateTimeSynchronizeUsage(ULONG* usage) noexcept {
    return Answer(usage, dateTimeSynchronizeUsage_, IID_ITQClosestFacilitySolver);
}

HRESULT TQClosestFacilitySolver::put_DateTimeSynchronizeUsage(ULONG usage) noexcept {
    if (usage > zantTQDateTimeSynchronizeToDayOfWeek) {
        return RaiseTimeSettingError(E_INVALIDARG, kMsgInvalidArgument);
    }
    // The helper takes a signed usage, hence the local copy that is written back afterwards. Both
    // the usage and timeOfDay_ are passed by pointer and may be changed. It works on the values
    // held now; a time or usage put later is stored as given, without another synchronization in
    // its setter.
    int32_t timeOfDayUsage = static_cast<int32_t>(timeOfDayUsage_);
    SynchronizeTimeOfDay(static_cast<int32_t>(usage), &timeOfDayUsage, &timeOfDay_);
    timeOfDayUsage_ = static_cast<ULONG>(timeOfDayUsage);
    dateTimeSynchronizeUsage_ = usage;
    MarkSettingsChanged();
    return S_OK;
}

}  // namespace meridane
