/*
 * Holds the lifetime, interface lookup, defaults, range check and property accessors of the
 * location-allocation solver. A setter tests its argument first and assigns last, so a refused
 * value leaves the earlier setting in force. Settings are plain members that the solve, the
 * streams and the range check share, and each property is checked alone, so callers may set them
 * in any order except for the time of day, which the synchronize setter may rewrite. Persistence,
 * input loading and optimisation are implemented in sibling sources of the same class.
 */
#include "locationallocation/TQLocationAllocationSolver.h"

#include <cmath>

#include "platform/com/variant.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "resources/messages.h"
#include "solver/date_time.h"

namespace meridane {

namespace {

// The casts are needed because these values exceed the range of a signed 32-bit HRESULT. The top
// bit is set, so FAILED holds for all three, and callers can tell these cases from a plain
// E_INVALIDARG.
constexpr HRESULT kConversionFailed = static_cast<HRESULT>(0x8004502E);
constexpr HRESULT kLineShapeNotSupported = static_cast<HRESULT>(0x8004506E);
constexpr HRESULT kTransformationParameterZero = static_cast<HRESULT>(0x800450EA);
// The locale numbers convert under.
constexpr LCID kConversionLocale = 1024;

const IID* const kTimeIid = &IID_ITQTimeAwareSolverSettings2;
const IID* const kSynchronizeIid = &IID_ITQDateTimeSynchronizeSolverDefinition;

// The interfaces carry the usages unsigned; a value beyond LONG's range is out of every table.
LONG UsageValue(ULONG requested) noexcept {
    // For example 0x80000000 becomes -1, which fails the lower bound in both usage setters, while
    // 2 stays 2 and is left to their upper bound.
    return requested > static_cast<ULONG>(0x7FFFFFFF) ? -1 : static_cast<LONG>(requested);
}

// The error is raised against ITQSolver, not the location-allocation interface; setters with a
// specific text use RaiseSettingError instead.
HRESULT RaiseInvalidArgument() noexcept {
    return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
}

}  // namespace

// Settings need no call here: the member initialisers in the class already give the defaults.
TQLocationAllocationSolver::TQLocationAllocationSolver(IUnknown* outer) : TQSolverClass(outer) {}

// The body lets go of these resources in its own order, before the members' destructors run in
// reverse order of declaration.
TQLocationAllocationSolver::~TQLocationAllocationSolver() {
    CloseLogFile();
    routeIndexMessages_.Reset();
    ReleaseInternalOD();
    matrix_.Reset();
    matrixRows_.Reset();
    stepProgressor_.Reset();
    ReleaseSolveMatrices();
}

HRESULT TQLocationAllocationSolver::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == IID_ITQLocationAllocationSolver || iid == IID_ITQLocationAllocationSolver2) {
        // The class has several interface bases, so the cast picks the subobject whose pointer is
        // handed out. The older interface id gets the newer interface's pointer, here and for the
        // time-aware pair below.
        return ReturnInterface(static_cast<ITQLocationAllocationSolver2*>(this), object);
    }
    if (iid == IID_ITQTimeAwareSolverSettings || iid == IID_ITQTimeAwareSolverSettings2) {
        return ReturnInterface(static_cast<ITQTimeAwareSolverSettings2*>(this), object);
    }
    if (iid == IID_ITQDateTimeSynchronizeSolverDefinition) {
        return ReturnInterface(static_cast<ITQDateTimeSynchronizeSolverDefinition*>(this), object);
    }
    // Identities not matched above, IUnknown among them, are left to the base class.
    return TQSolver::InternalQueryInterface(iid, object);
}

// These values repeat the member initialisers in the class, so a changed default must be changed
// in both places, or a new solver and a reset one would differ.
void TQLocationAllocationSolver::SetDefaultSettings() noexcept {
    travelDirection_ = zantTQTravelDirectionFromFacility;
    problemType_ = zantTQLAPTMinimizeWeightedImpedance;
    impedanceTransformation_ = zantTQITTLinear;
    outputLines_ = zantTQOutputLineStraight;
    targetMarketSharePercentage_ = kDefaultTargetMarketSharePercentage;
    defaultCutoff_ = kNoCutoff;
    transformationParameter_ = 1.0;
    // Must stay the absolute value of the parameter set just above.
    absoluteTransformationParameter_ = 1.0;
    numberFacilitiesToLocate_ = 1;
    timeOfDay_ = kDefaultTimeOfDay;
    timeOfDayUsage_ = zantTQTimeOfDayNotUsed;
    timeOfDayIsUTC_ = VARIANT_FALSE;
    dateTimeSynchronizeUsage_ = zantTQDateTimeSynchronizeToNone;
    defaultCapacity_ = 1.0;
}

void TQLocationAllocationSolver::ResetSettings() noexcept {
    // The base resets first, so this class's own defaults are applied last and stand.
    TQSolver::ResetSettings();
    SetDefaultSettings();
    // This is a result of loading demand rows, not a setting, which is why SetDefaultSettings
    // leaves it alone.
    largestDemandCutoff_ = 0.0;
}

// Needed because loading fills the members without going through the setters. The checks must
// therefore follow any change to a setter's range.
bool TQLocationAllocationSolver::SettingsInRange() const noexcept {
    const auto within = [](LONG value, LONG last) {
        return value >= 0 && value <= last;
    };
    // Each test runs from 0 to the last enumerator, so adding an enumerator at the end means
    // changing the bound here and in its setter. With seven problem types, 6 passes and 7 fails.
    const bool enumerations = within(problemType_, zantTQLAPTMaximizeCapacitatedCoverage) &&
                              within(travelDirection_, zantTQTravelDirectionToFacility) &&
                              within(impedanceTransformation_, zantTQITTExponential) &&
                              within(outputLines_, zantTQOutputLineStraight) &&
                              within(timeOfDayUsage_, zantTQTimeOfDayUseAsEndTime) &&
                              within(dateTimeSynchronizeUsage_, zantTQDateTimeSynchronizeToDayOfWeek);
    // Written so that a number that is not one is out of range too.
    const bool numbers = numberFacilitiesToLocate_ > 0 && defaultCutoff_ > 0.0 &&
                         transformationParameter_ != 0.0 && !std::isnan(transformationParameter_) &&
                         (targetMarketSharePercentage_ > 0.0 && targetMarketSharePercentage_ <= 100.0) &&
                         defaultCapacity_ > 0.0 && IsStorableDateTimeValue(timeOfDay_);
    return enumerations && numbers;
}

HRESULT TQLocationAllocationSolver::RaiseSettingError(HRESULT hr, uint16_t id, const IID& iid) noexcept {
    return RaiseErrorById(*this, hr, id, &iid);
}

// ---- ITQLocationAllocationSolver2

HRESULT TQLocationAllocationSolver::put_TravelDirection(LONG direction) noexcept {
    if (direction != zantTQTravelDirectionFromFacility && direction != zantTQTravelDirectionToFacility) {
        return RaiseInvalidArgument();
    }
    travelDirection_ = direction;
    return S_OK;
}

HRESULT TQLocationAllocationSolver::get_TravelDirection(LONG* direction) noexcept {
    return Answer(direction, travelDirection_);
}

HRESULT TQLocationAllocationSolver::put_OutputLines(LONG lines) noexcept {
    if (lines != zantTQOutputLineNone && lines != zantTQOutputLineStraight) {
        // Refused with its own code and text, so a caller can tell an unsupported line shape from
        // an ordinary bad argument.
        return RaiseSettingError(kLineShapeNotSupported, kMsgODLineShapeNotSupported,
                                 IID_ITQLocationAllocationSolver);
    }
    outputLines_ = lines;
    return S_OK;
}

HRESULT TQLocationAllocationSolver::get_OutputLines(LONG* lines) noexcept {
    return Answer(lines, outputLines_);
}

HRESULT TQLocationAllocationSolver::put_ProblemType(LONG type) noexcept {
    if (type < zantTQLAPTMinimizeWeightedImpedance || type > zantTQLAPTMaximizeCapacitatedCoverage) {
        return RaiseInvalidArgument();
    }
    problemType_ = type;
    return S_OK;
}

HRESULT TQLocationAllocationSolver::get_ProblemType(LONG* type) noexcept {
    return Answer(type, problemType_);
}

HRESULT TQLocationAllocationSolver::get_NumberFacilitiesToLocate(LONG* count) noexcept {
    return Answer(count, numberFacilitiesToLocate_);
}

HRESULT TQLocationAllocationSolver::put_NumberFacilitiesToLocate(LONG count) noexcept {
    // Only the lower bound is tested, since the number of facility rows is not known until a solve
    // loads them.
    if (count <= 0) {
        return RaiseInvalidArgument();
    }
    numberFacilitiesToLocate_ = count;
    return S_OK;
}

HRESULT TQLocationAllocationSolver::get_DefaultCutoff(VARIANT* cutoff) noexcept {
    if (!cutoff) {
        return RaiseInvalidPointer();
    }
    // Initialises without clearing, so whatever the caller's variant held before is not released.
    VariantInit(cutoff);
    // Exact comparison works because the sentinel is stored as is, never computed. A caller who
    // sets DBL_MAX itself therefore reads NULL back.
    if (defaultCutoff_ == kNoCutoff) {
        cutoff->vt = VT_NULL;
    } else {
        cutoff->vt = VT_R8;
        cutoff->dblVal = defaultCutoff_;
    }
    return S_OK;
}

HRESULT TQLocationAllocationSolver::put_DefaultCutoff(VARIANT cutoff) noexcept {
    if (cutoff.vt == VT_EMPTY || cutoff.vt == VT_NULL) {
        defaultCutoff_ = kNoCutoff;
        return S_OK;
    }
    HxCore::Variant converted;
    // Converts into a separate variant, leaving the caller's argument as it was. The text 12.5 can
    // become a number here, while text that is no number fails with the conversion error, not as
    // an invalid argument.
    if (FAILED(VariantChangeTypeEx(&converted, &cutoff, kConversionLocale, 0, VT_R8))) {
        return RaiseSolverErrorById(kConversionFailed, kMsgUnableToConvertSolverInput, &IID_ITQSolver);
    }
    // Written so that a cutoff that is not a number is refused too.
    if (!(converted.dblVal > 0.0)) {
        return RaiseInvalidArgument();
    }
    defaultCutoff_ = converted.dblVal;
    return S_OK;
}

HRESULT TQLocationAllocationSolver::get_ImpedanceTransformation(LONG* transformation) noexcept {
    return Answer(transformation, impedanceTransformation_);
}

HRESULT TQLocationAllocationSolver::put_ImpedanceTransformation(LONG transformation) noexcept {
    if (transformation < zantTQITTLinear || transformation > zantTQITTExponential) {
        return RaiseInvalidArgument();
    }
    impedanceTransformation_ = transformation;
    return S_OK;
}

HRESULT TQLocationAllocationSolver::get_TransformationParameter(double* parameter) noexcept {
    return Answer(parameter, transformationParameter_);
}

HRESULT TQLocationAllocationSolver::put_TransformationParameter(double parameter) noexcept {
    if (parameter == 0.0) {
        return RaiseSettingError(kTransformationParameterZero, kMsgTransformationParameterZero,
                                 IID_ITQLocationAllocationSolver);
    }
    transformationParameter_ = parameter;
    // Both fields change together: -2.0 is kept as -2.0 for reading back and saving, and as 2.0
    // for the demand points' default.
    absoluteTransformationParameter_ = std::fabs(parameter);
    return S_OK;
}

HRESULT TQLocationAllocationSolver::get_TargetMarketSharePercentage(double* percentage) noexcept {
    return Answer(percentage, targetMarketSharePercentage_);
}

HRESULT TQLocationAllocationSolver::put_TargetMarketSharePercentage(double percentage) noexcept {
    // The negated form also refuses NaN, for which both comparisons are false. 0 is refused and
    // 100 accepted.
    if (!(percentage > 0.0 && percentage <= 100.0)) {
        return RaiseSettingError(E_INVALIDARG, kMsgTargetMarketShareRange, IID_ITQLocationAllocationSolver);
    }
    targetMarketSharePercentage_ = percentage;
    return S_OK;
}

HRESULT TQLocationAllocationSolver::get_DefaultCapacity(double* capacity) noexcept {
    return Answer(capacity, defaultCapacity_);
}

HRESULT TQLocationAllocationSolver::put_DefaultCapacity(double capacity) noexcept {
    // Negated for the same reason: NaN is refused along with zero and negative capacities.
    if (!(capacity > 0.0)) {
        return RaiseSettingError(E_INVALIDARG, kMsgDefaultCapacityNotPositive,
                                 IID_ITQLocationAllocationSolver2);
    }
    defaultCapacity_ = capacity;
    return S_OK;
}

// ---- ITQTimeAwareSolverSettings2

HRESULT TQLocationAllocationSolver::get_TimeOfDay(DATE* timeOfDay) noexcept {
    return Answer(timeOfDay, timeOfDay_);
}

HRESULT TQLocationAllocationSolver::put_TimeOfDay(DATE timeOfDay) noexcept {
    // The checker's own failure code is passed on, and the stored time is then untouched.
    if (const HRESULT hr = CheckTimeOfDayValue(timeOfDay, kTimeIid); FAILED(hr)) {
        return hr;
    }
    return Store(&timeOfDay_, timeOfDay);
}

HRESULT TQLocationAllocationSolver::get_TimeOfDayUsage(ULONG* usage) noexcept {
    return Answer(usage, static_cast<ULONG>(timeOfDayUsage_));
}

HRESULT TQLocationAllocationSolver::put_TimeOfDayUsage(ULONG requested) noexcept {
    // Converted before the range test, so that the comparison is between signed values.
    const LONG usage = UsageValue(requested);
    if (usage < zantTQTimeOfDayNotUsed || usage > zantTQTimeOfDayUseAsEndTime) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, kTimeIid);
    }
    return Store(&timeOfDayUsage_, usage);
}

HRESULT TQLocationAllocationSolver::get_TimeOfDayIsUTC(VARIANT_BOOL* isUTC) noexcept {
    return Answer(isUTC, timeOfDayIsUTC_);
}

HRESULT TQLocationAllocationSolver::put_TimeOfDayIsUTC(VARIANT_BOOL isUTC) noexcept {
    return Store(&timeOfDayIsUTC_, isUTC);
}

// ---- ITQDateTimeSynchronizeSolverDefinition

HRESULT TQLocationAllocationSolver::get_DateTimeSynchronizeUsage(ULONG* usage) noexcept {
    return Answer(usage, static_cast<ULONG>(dateTimeSynchronizeUsage_));
}

HRESULT TQLocationAllocationSolver::put_DateTimeSynchronizeUsage(ULONG requested) noexcept {
    const LONG usage = UsageValue(requested);
    if (usage < 0 || usage > zantTQDateTimeSynchronizeToDayOfWeek) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, kSynchronizeIid);
    }
    // Takes the addresses of the time usage and time of day, so choosing a synchronization can
    // overwrite what their setters stored. It runs only after the range check, so a refused usage
    // alters none of the three fields.
    SynchronizeTimeOfDay(usage, &timeOfDayUsage_, &timeOfDay_);
    return Store(&dateTimeSynchronizeUsage_, usage);
}

}  // namespace meridane
