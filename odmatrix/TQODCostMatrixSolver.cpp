/*
 * Keeps the settings of the origin-destination cost matrix solver and decides whether a solve may
 * use the route index. Each setter checks its argument before storing it, so a refused value
 * leaves the earlier setting in place, and many of them then call MarkSettingsChanged. The two
 * default limits go through one shared conversion that raises no error information, which lets the
 * load code apply the same rules and report in its own way. CheckRouteIndexUse reads the time
 * settings and the impedance and accumulate attributes, and remembers that it has run until
 * ResetSettings clears that flag.
 */
#include "odmatrix/TQODCostMatrixSolver.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"

#include "com/ConstantBstr.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/SolverSettingsLookup.h"
#include "solver/class_definitions.h"
#include "solver/date_time.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

// The severity bit is clear, so this is a success code: FAILED(kNoRouteIndex) is false. A caller
// has to compare with the value itself to learn that the index cannot serve.
constexpr HRESULT kNoRouteIndex = static_cast<HRESULT>(0x45002);

constexpr ConstantBstr kStartOrEndTimeWithTrafficNote(
    u"A start or end time is not supported when the time attribute on your travel mode uses traffic.");

// Whether an attribute's costs may follow the traffic: asked for junctions, edges and turns.
bool UsesTraffic(INetworkAttribute* attribute) noexcept {
    ComPtr<ITimeAwareAttribute> timeAware;
    // A missing attribute, or one without the time-aware interface, counts as free of traffic.
    // CheckRouteIndexUse relies on this when it passes an impedance it could not find.
    if (!attribute || FAILED(attribute->QueryInterface(IID_PPV_ARGS(timeAware.GetAddressOf())))) {
        return false;
    }
    for (const LONG kind : {LONG{1}, LONG{2}, LONG{3}}) {
        LONG dependent = 0;
        // A query that fails counts as not dependent, and the loop goes on to the next kind. One
        // dependent kind is enough for a true answer.
        if (SUCCEEDED(timeAware->IsTimeDependent(kind, &dependent)) && dependent != 0) {
            return true;
        }
    }
    return false;
}

// The interfaces carry the usages unsigned; a value beyond LONG's range is out of every table.
LONG UsageValue(ULONG requested) noexcept {
    // For example 0xFFFFFFFF becomes -1, which the lower bound in put_DateTimeSynchronizeUsage
    // then refuses. Values up to 0x7FFFFFFF pass unchanged.
    return requested > static_cast<ULONG>(0x7FFFFFFF) ? -1 : static_cast<LONG>(requested);
}

constexpr HRESULT kConversionFailed = static_cast<HRESULT>(0x8004502E);
constexpr HRESULT kLineShapeNotSupported = static_cast<HRESULT>(0x8004506E);
constexpr HRESULT kTimeOfDayAsEndTime = static_cast<HRESULT>(0x80045116);
// The locale numbers convert under.
constexpr LCID kConversionLocale = 1024;

const IID* const kSettingsIid = &IID_ITQODCostMatrixSolver2;
const IID* const kTimeIid = &IID_ITQTimeAwareSolverSettings2;
const IID* const kSynchronizeIid = &IID_ITQDateTimeSynchronizeSolverDefinition;
const IID* const kImplIid = &IID_ITQODCostMatrixSolverImpl;

bool IsEmptyOrNull(const VARIANT& value) noexcept {
    return value.vt == VT_EMPTY || value.vt == VT_NULL;
}

// The setters' answer to a refused default: the failed conversion or the value out of range.
HRESULT RaiseRefusedDefault(HRESULT hr) noexcept {
    if (hr == kConversionFailed) {
        return RaiseSolverErrorById(hr, kMsgUnableToConvertSolverInput, kSettingsIid);
    }
    if (hr == E_INVALIDARG) {
        return RaiseSolverErrorById(hr, kMsgInvalidArgument, kSettingsIid);
    }
    // Success and any other failure, such as one from VariantCopy, pass through unchanged, so a
    // setter can wrap the normalizing call directly.
    return hr;
}

// A default VARIANT setting: VT_EMPTY and VT_NULL are stored as they are; anything else is converted to
// type and refused when the conversion fails or the value is out of range. A refused value changes nothing.
template <typename Valid>
HRESULT NormalizeDefault(const VARIANT& value,
                         VARTYPE type,
                         Valid isValid,
                         HxCore::Variant* stored) noexcept {
    // The work is done in a local that is moved to stored only at the end, which is what keeps the
    // old setting intact when a step fails.
    HxCore::Variant converted;
    if (IsEmptyOrNull(value)) {
        const HRESULT hr = VariantCopy(&converted, &value);
        if (FAILED(hr)) {
            return hr;
        }
    } else {
        // Every conversion failure is reported as kConversionFailed, whatever code the call gave.
        // After success the variant has exactly the requested type, so isValid may read lVal or
        // dblVal without checking vt.
        if (FAILED(VariantChangeTypeEx(&converted, &value, kConversionLocale, 0, type))) {
            return kConversionFailed;
        }
        if (!isValid(converted)) {
            return E_INVALIDARG;
        }
    }
    *stored = std::move(converted);
    return S_OK;
}

}  // namespace

// Both defaults start as VT_NULL, the same state ResetSettings returns them to and the one the XML
// and JSON writers leave out.
TQODCostMatrixSolver::TQODCostMatrixSolver(IUnknown* outer) : TQSolverClass(outer) {
    defaultTargetDestinationCount_.vt = VT_NULL;
    defaultCutoff_.vt = VT_NULL;
}

TQODCostMatrixSolver::~TQODCostMatrixSolver() = default;

// Each cast selects the base subobject whose method table belongs to the requested interface;
// returning plain this would hand out the wrong one. The older and the newer interface of a pair
// share one pointer. Identifiers not matched here go to TQSolver.
HRESULT TQODCostMatrixSolver::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == IID_ITQODCostMatrixSolver2 || iid == IID_ITQODCostMatrixSolver) {
        return ReturnInterface(static_cast<ITQODCostMatrixSolver2*>(this), object);
    }
    if (iid == IID_ITQTimeAwareSolverSettings2 || iid == IID_ITQTimeAwareSolverSettings) {
        return ReturnInterface(static_cast<ITQTimeAwareSolverSettings2*>(this), object);
    }
    if (iid == IID_ITQDateTimeSynchronizeSolverDefinition) {
        return ReturnInterface(static_cast<ITQDateTimeSynchronizeSolverDefinition*>(this), object);
    }
    if (iid == IID_ITQODCostMatrixSolverImpl) {
        return ReturnInterface(static_cast<ITQODCostMatrixSolverImpl*>(this), object);
    }
    return TQSolver::InternalQueryInterface(iid, object);
}

void TQODCostMatrixSolver::ResetSettings() noexcept {
    TQSolver::ResetSettings();
    // Clear runs before the type is overwritten, so that whatever the variant holds is released
    // first. VT_NULL is then set explicitly, because a cleared variant is VT_EMPTY.
    defaultTargetDestinationCount_.Clear();
    defaultTargetDestinationCount_.vt = VT_NULL;
    defaultCutoff_.Clear();
    defaultCutoff_.vt = VT_NULL;
    outputLines_ = zantTQOutputLineStraight;
    matrixResultType_ = kMatrixNone;
    populateODLines_ = VARIANT_TRUE;
    timeOfDay_ = kDefaultTimeOfDay;
    timeOfDayUsage_ = zantTQTimeOfDayNotUsed;
    timeOfDayIsUTC_ = VARIANT_FALSE;
    dateTimeSynchronizeUsage_ = 0;
    useRouteIndex_ = VARIANT_TRUE;
    // Clearing these flags along with the settings makes CheckRouteIndexUse evaluate again, since
    // its earlier answer depended on values that have just been replaced.
    prepared_ = 0;
    routeIndexChecked_ = 0;
}

// ---- ITQODCostMatrixSolver2

HRESULT TQODCostMatrixSolver::get_DefaultTargetDestinationCount(VARIANT* count) noexcept {
    if (!count) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, kSettingsIid);
    }
    // VariantCopy clears its destination before copying, so the caller must pass an initialized
    // VARIANT. The result is VT_NULL or VT_EMPTY when no default is set, otherwise VT_I4.
    return VariantCopy(count, &defaultTargetDestinationCount_);
}

// The value becomes a VT_I4 of at least 0: the text "5" is stored as 5, 0 is accepted, and -1
// gives E_INVALIDARG.
HRESULT TQODCostMatrixSolver::NormalizeDefaultTargetCount(const VARIANT& count,
                                                          HxCore::Variant* stored) noexcept {
    return NormalizeDefault(
        count, VT_I4, [](const VARIANT& v) { return v.lVal >= 0; }, stored);
}

HRESULT TQODCostMatrixSolver::NormalizeDefaultCutoff(const VARIANT& cutoff,
                                                     HxCore::Variant* stored) noexcept {
    // Written so that a cutoff that is not a number is refused too.
    return NormalizeDefault(
        cutoff, VT_R8, [](const VARIANT& v) { return v.dblVal >= 0.0; }, stored);
}

HRESULT TQODCostMatrixSolver::put_DefaultTargetDestinationCount(VARIANT count) noexcept {
    const HRESULT hr =
        RaiseRefusedDefault(NormalizeDefaultTargetCount(count, &defaultTargetDestinationCount_));
    // The change is marked only after the value has been stored; a refused count leaves both the
    // setting and the change state alone.
    if (SUCCEEDED(hr)) {
        MarkSettingsChanged();
    }
    return hr;
}

HRESULT TQODCostMatrixSolver::get_DefaultCutoff(VARIANT* cutoff) noexcept {
    if (!cutoff) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, kSettingsIid);
    }
    return VariantCopy(cutoff, &defaultCutoff_);
}

HRESULT TQODCostMatrixSolver::put_DefaultCutoff(VARIANT cutoff) noexcept {
    const HRESULT hr = RaiseRefusedDefault(NormalizeDefaultCutoff(cutoff, &defaultCutoff_));
    if (SUCCEEDED(hr)) {
        MarkSettingsChanged();
    }
    return hr;
}

HRESULT TQODCostMatrixSolver::get_OutputLines(LONG* lines) noexcept {
    return Answer(lines, outputLines_, *kSettingsIid);
}

HRESULT TQODCostMatrixSolver::put_OutputLines(LONG lines) noexcept {
    // Only these two shapes may be stored. BuildSettingsPropertySet depends on it, because it
    // writes every shape other than none as straight lines.
    if (lines != zantTQOutputLineNone && lines != zantTQOutputLineStraight) {
        return RaiseSolverErrorById(kLineShapeNotSupported, kMsgODLineShapeNotSupported, kSettingsIid);
    }
    outputLines_ = lines;
    MarkSettingsChanged();
    return S_OK;
}

HRESULT TQODCostMatrixSolver::get_MatrixResultType(LONG* type) noexcept {
    return Answer(type, matrixResultType_, *kSettingsIid);
}

HRESULT TQODCostMatrixSolver::put_MatrixResultType(LONG type) noexcept {
    // The enumeration is contiguous from 0 to 2, so a range test is enough: 2 is accepted, 3 and
    // -1 are refused.
    if (type < kMatrixNone || type > kMatrixUpdate) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, kSettingsIid);
    }
    matrixResultType_ = type;
    return S_OK;
}

HRESULT TQODCostMatrixSolver::get_PopulateODLines(VARIANT_BOOL* populate) noexcept {
    return Answer(populate, populateODLines_, *kSettingsIid);
}

HRESULT TQODCostMatrixSolver::put_PopulateODLines(VARIANT_BOOL populate) noexcept {
    populateODLines_ = populate;
    return S_OK;
}

// ---- ITQTimeAwareSolverSettings2

HRESULT TQODCostMatrixSolver::get_TimeOfDay(DATE* timeOfDay) noexcept {
    if (!timeOfDay) {
        return RaiseErrorById(*this, E_POINTER, kMsgInvalidPointer, kTimeIid);
    }
    *timeOfDay = timeOfDay_;
    return S_OK;
}

HRESULT TQODCostMatrixSolver::put_TimeOfDay(DATE timeOfDay) noexcept {
    // The check comes before the store, and its failure is returned as it is, with the old time
    // kept.
    if (const HRESULT hr = CheckTimeOfDayValue(timeOfDay, kTimeIid); FAILED(hr)) {
        return hr;
    }
    timeOfDay_ = timeOfDay;
    MarkSettingsChanged();
    return S_OK;
}

HRESULT TQODCostMatrixSolver::get_TimeOfDayUsage(ULONG* usage) noexcept {
    if (!usage) {
        return RaiseErrorById(*this, E_POINTER, kMsgInvalidPointer, kTimeIid);
    }
    *usage = static_cast<ULONG>(timeOfDayUsage_);
    return S_OK;
}

HRESULT TQODCostMatrixSolver::put_TimeOfDayUsage(ULONG requested) noexcept {
    const LONG usage = UsageValue(requested);
    if (usage < zantTQTimeOfDayNotUsed || usage > zantTQTimeOfDayUseAsEndTime) {
        return RaiseErrorById(*this, E_INVALIDARG, kMsgInvalidArgument, kTimeIid);
    }
    // The end-time usage lies inside the valid range but is refused with its own error code and
    // message, so this test has to follow the general range check.
    if (usage == zantTQTimeOfDayUseAsEndTime) {
        return RaiseErrorById(*this, kTimeOfDayAsEndTime, kMsgODTimeOfDayAsEndTime, kTimeIid);
    }
    timeOfDayUsage_ = usage;
    MarkSettingsChanged();
    return S_OK;
}

HRESULT TQODCostMatrixSolver::get_TimeOfDayIsUTC(VARIANT_BOOL* isUTC) noexcept {
    if (!isUTC) {
        return RaiseErrorById(*this, E_POINTER, kMsgInvalidPointer, kTimeIid);
    }
    *isUTC = timeOfDayIsUTC_;
    return S_OK;
}

HRESULT TQODCostMatrixSolver::put_TimeOfDayIsUTC(VARIANT_BOOL isUTC) noexcept {
    return Store(&timeOfDayIsUTC_, isUTC);
}

// ---- ITQDateTimeSynchronizeSolverDefinition

HRESULT TQODCostMatrixSolver::get_DateTimeSynchronizeUsage(ULONG* usage) noexcept {
    if (!usage) {
        return RaiseErrorById(*this, E_POINTER, kMsgInvalidPointer, kSynchronizeIid);
    }
    *usage = static_cast<ULONG>(dateTimeSynchronizeUsage_);
    return S_OK;
}

HRESULT TQODCostMatrixSolver::put_DateTimeSynchronizeUsage(ULONG requested) noexcept {
    const LONG usage = UsageValue(requested);
    if (usage < 0 || usage > zantTQDateTimeSynchronizeToDayOfWeek) {
        return RaiseErrorById(*this, E_INVALIDARG, kMsgInvalidArgument, kSynchronizeIid);
    }
    // The helper receives the addresses of the time usage and the time of day, so this setter can
    // change those two settings as well. A caller that sets all three should expect the order of
    // the calls to matter.
    SynchronizeTimeOfDay(usage, &timeOfDayUsage_, &timeOfDay_);
    dateTimeSynchronizeUsage_ = usage;
    MarkSettingsChanged();
    return S_OK;
}

// ---- ITQODCostMatrixSolverImpl

HRESULT TQODCostMatrixSolver::Reserved() noexcept {
    return E_NOTIMPL;
}

HRESULT TQODCostMatrixSolver::Deprecated() noexcept {
    return RaiseErrorById(*this, E_NOTIMPL, kMsgDeprecatedMethod, kImplIid);
}

// Answers S_OK when the index can serve, kNoRouteIndex when it cannot, or a failure. Only the
// first call does the work; later calls return S_OK at once, whatever the first one answered, so
// the caller must keep that first answer.
HRESULT TQODCostMatrixSolver::CheckRouteIndexUse(INetworkDataset* network, IGPMessages* messages) noexcept {
    if (routeIndexChecked_ != 0) {
        return S_OK;
    }
    const SolverSettingsLookup lookup(solverOverrides_.Get(), nullptr);
    // This setting controls only the traffic note below. With its default of 0 the same decision
    // is returned without a message.
    const bool logging = lookup.GetSolverSettingInt(kRouteIndexSettingsKey, u"LogIndexUsage", 0) > 0;
    ComPtr<INetworkAttribute> impedance;
    if (network) {
        (void)network->get_AttributeByName(impedanceAttributeName_, impedance.GetAddressOf());
    }
    bool traffic = UsesTraffic(impedance.Get());
    // The accumulate attributes are asked only while no traffic has been found, because one
    // traffic attribute settles the question.
    for (int32_t i = 0; !traffic && i < accumulateAttributes_.count(); ++i) {
        traffic = UsesTraffic(accumulateAttributes_[i]);
    }
    // Set before any of the outcomes below, so a negative answer or a failure also counts as
    // checked.
    routeIndexChecked_ = 1;
    // Without a time of day the time settings are no obstacle, even if an attribute follows
    // traffic. A start time is served only when neither the impedance nor an accumulate attribute
    // does, and the end-time usage is not served at all.
    const bool timeServed = timeOfDayUsage_ == zantTQTimeOfDayNotUsed ||
                            (timeOfDayUsage_ == zantTQTimeOfDayUseAsStartTime && !traffic);
    if (!timeServed) {
        if (!logging) {
            return kNoRouteIndex;
        }
        const HRESULT hr = AddMessageTo(kStartOrEndTimeWithTrafficNote, messages);
        // A failure to add the note takes precedence over the negative answer.
        return FAILED(hr) ? hr : kNoRouteIndex;
    }
    const HRESULT hr = CheckSolverRouteIndexUsage(network, messages);
    if (FAILED(hr)) {
        return hr;
    }
    // The shared check can succeed and still leave no weights for the index, which also means that
    // it cannot serve.
    return routeIndexWeightIds_.empty() ? kNoRouteIndex : S_OK;
}

HRESULT TQODCostMatrixSolver::put_UseRouteIndex(VARIANT_BOOL use) noexcept {
    // The value is stored as given; UseRouteIndex compares it with VARIANT_FALSE, so any nonzero
    // value turns the index on.
    useRouteIndex_ = use;
    return S_OK;
}

}  // namespace meridane
