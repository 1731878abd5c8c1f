/*
 * Keeps the settings of the route solve behind several COM interfaces, holds start times by route
 * name, and decides whether a solve can be served by a route index. The interfaces are views of
 * one state: startTime_ and useStartTime_ are reached through the route solver, time-aware and
 * synchronization interfaces alike, so a change made through one shows in the others. Values that
 * have a range are checked before they are stored, and a refused value leaves the old one in
 * place. CheckRouteIndexEligibility reads these settings, so they must be in place before it runs;
 * once its done flag is up it returns at once.
 */
#include "route/TQRouteSolver.h"

#include <cfloat>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "platform/hxcore/string.h"
#include "platform/text/case.h"

#include "com/ConstantBstr.h"
#include "com/clsids.h"
#include "com/error_helpers.h"
#include "resources/messages.h"
#include "solver/DocumentVersionSupport.h"
#include "solver/RouteIndexUsage.h"
#include "solver/SolverSettingsLookup.h"
#include "solver/class_definitions.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

// The first block of the route start times.
constexpr int32_t kRouteStartTimeBlock = 8;
// Documents from this version on hold the solver.
constexpr LONG kFirstSupportedDocumentVersion = 1;

constexpr ConstantBstr kTimeWindowsWithTrafficNote(
    u"Time windows are not supported when the time attribute on your travel mode uses traffic.");
constexpr ConstantBstr kStartTimeWithTrafficNote(
    u"A start or end time is not supported when the time attribute on your travel mode uses traffic.");

// The element kinds asked whether an attribute's costs follow the traffic.
constexpr LONG kTrafficElementKinds[] = {1, 2, 3};

// True as soon as one element kind reports time-dependent costs. A null attribute, one without
// ITimeAwareAttribute, and a failed IsTimeDependent call all count as no traffic, so callers can
// pass the result of a failed lookup.
bool UsesTraffic(INetworkAttribute* attribute) noexcept {
    ComPtr<ITimeAwareAttribute> timeAware;
    if (!attribute || FAILED(attribute->QueryInterface(IID_PPV_ARGS(timeAware.GetAddressOf())))) {
        return false;
    }
    for (const LONG kind : kTrafficElementKinds) {
        LONG dependent = 0;
        if (SUCCEEDED(timeAware->IsTimeDependent(kind, &dependent)) && dependent != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

TQRouteSolver::TQRouteSolver(IUnknown* outer)
    : TQSolverClass(outer),
      routeStartTimes_(kRouteStartTimeBlock) {}

TQRouteSolver::~TQRouteSolver() = default;

// Older interface ids get the pointer of the newest interface of their family, which relies on
// each newer one extending the older. The casts matter: with several COM bases, each interface has
// its own pointer within the object, and a plain `this` would hand out the wrong method table. Ids
// not matched here go to the base.
HRESULT TQRouteSolver::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == IID_ITQRouteSolver2 || iid == IID_ITQRouteSolver) {
        return ReturnInterface(static_cast<ITQRouteSolver2*>(this), object);
    }
    if (iid == IID_ITQTimeAwareSolverSettings3 || iid == IID_ITQTimeAwareSolverSettings2 ||
        iid == IID_ITQTimeAwareSolverSettings) {
        return ReturnInterface(static_cast<ITQTimeAwareSolverSettings3*>(this), object);
    }
    if (iid == IID_ITQDateTimeSynchronizeSolverDefinition) {
        return ReturnInterface(static_cast<ITQDateTimeSynchronizeSolverDefinition*>(this), object);
    }
    if (iid == IID_ITQRouteSolverImpl) {
        return ReturnInterface(static_cast<ITQRouteSolverImpl*>(this), object);
    }
    return TQSolver::InternalQueryInterface(iid, object);
}

// The base resets first, so that the values set here stand for any field both of them touch. The
// start times kept by route name are not touched in this body; ClearRouteStartTimes empties them.
void TQRouteSolver::ResetSettings() noexcept {
    TQSolver::ResetSettings();
    outputLines_ = zantTQOutputLineTrueShapeWithMeasure;
    findBestSequence_ = VARIANT_FALSE;
    preserveFirstStop_ = VARIANT_TRUE;
    preserveLastStop_ = VARIANT_TRUE;
    createTraversalResult_ = VARIANT_TRUE;
    outputMeasures_ = VARIANT_TRUE;
    startTime_ = kDefaultStartTime;
    timeOfDayIsUTC_ = VARIANT_FALSE;
    inputDateTimeFieldsAreUTC_ = VARIANT_FALSE;
    dateTimeSynchronizeUsage_ = 0;
    useTimeWindows_ = VARIANT_FALSE;
    useStartTime_ = VARIANT_FALSE;
    impedanceUnits_ = 0;
    outputGeometry_ = 1;
    trueShape_ = 1;
}

// Clears the earlier solver error before raising the new one, so the caller does not read a stale
// message. The iid names the interface the error is reported for.
HRESULT TQRouteSolver::RaiseInvalidArgument(const IID& iid) noexcept {
    ClearSolverError();
    return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &iid);
}

HRESULT TQRouteSolver::RaiseRouteSolverError(HRESULT hr, const char* text, int32_t line) noexcept {
    return RaiseInternalError(hr, text, u"TQRouteSolver", line, &IID_ITQSolver);
}

// ---- ITQSolverImpl

HRESULT TQRouteSolver::GetTraversalResultClasses(ISolveContext* context,
                                                 IUnknown** junctions,
                                                 IUnknown** edges,
                                                 IUnknown** turns) noexcept {
    // The base checks the arguments and answers nulls.
    const HRESULT checked = TQSolver::GetTraversalResultClasses(context, junctions, edges, turns);
    // The nulls stand only when both the traversal result and the output geometry are off. With
    // createTraversalResult_ false but outputGeometry_ 1, the classes are still built.
    if (FAILED(checked) || (createTraversalResult_ == VARIANT_FALSE && outputGeometry_ == 0)) {
        return checked;
    }
    // Constructing the writer can throw std::bad_alloc, which must not cross the COM boundary,
    // hence the guard. The writer is temporary and gets the field binding alone, as no route is
    // written here.
    return GuardComCall(&IID_ITQSolver, [&] {
        TQRouteOutput writer;
        const HRESULT hr = writer.BindForFields(context, forwardStar_.Get());
        return FAILED(hr) ? hr : writer.GetRouteTraversalResultClasses(junctions, edges, turns);
    });
}

HRESULT TQRouteSolver::IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept {
    return IsSupportedFromVersion(kFirstSupportedDocumentVersion, version, supported);
}

HRESULT TQRouteSolver::ConvertToSupportedObject(LONG /*version*/, IUnknown** object) noexcept {
    return NoSupportedStandIn(object);
}

// ---- ITQRouteSolver2

HRESULT TQRouteSolver::get_FindBestSequence(VARIANT_BOOL* find) noexcept {
    return Answer(find, findBestSequence_, IID_ITQRouteSolver2);
}

HRESULT TQRouteSolver::put_FindBestSequence(VARIANT_BOOL find) noexcept {
    return Store(&findBestSequence_, find);
}

HRESULT TQRouteSolver::get_PreserveFirstStop(VARIANT_BOOL* preserve) noexcept {
    return Answer(preserve, preserveFirstStop_, IID_ITQRouteSolver2);
}

HRESULT TQRouteSolver::put_PreserveFirstStop(VARIANT_BOOL preserve) noexcept {
    return Store(&preserveFirstStop_, preserve);
}

HRESULT TQRouteSolver::get_PreserveLastStop(VARIANT_BOOL* preserve) noexcept {
    return Answer(preserve, preserveLastStop_, IID_ITQRouteSolver2);
}

HRESULT TQRouteSolver::put_PreserveLastStop(VARIANT_BOOL preserve) noexcept {
    return Store(&preserveLastStop_, preserve);
}

HRESULT TQRouteSolver::get_UseTimeWindows(VARIANT_BOOL* use) noexcept {
    return Answer(use, useTimeWindows_, IID_ITQRouteSolver2);
}

HRESULT TQRouteSolver::put_UseTimeWindows(VARIANT_BOOL use) noexcept {
    return Store(&useTimeWindows_, use);
}

HRESULT TQRouteSolver::get_CreateTraversalResult(VARIANT_BOOL* create) noexcept {
    return Answer(create, createTraversalResult_, IID_ITQRouteSolver2);
}

HRESULT TQRouteSolver::put_CreateTraversalResult(VARIANT_BOOL create) noexcept {
    return Store(&createTraversalResult_, create);
}

HRESULT TQRouteSolver::get_OutputLines(ULONG* lines) noexcept {
    return Answer(lines, outputLines_, IID_ITQRouteSolver2);
}

HRESULT TQRouteSolver::put_OutputLines(ULONG lines) noexcept {
    // Any value is taken; saving checks it.
    return Store(&outputLines_, lines);
}

HRESULT TQRouteSolver::put_UseStartTime(VARIANT_BOOL use) noexcept {
    return Store(&useStartTime_, use);
}

HRESULT TQRouteSolver::get_UseStartTime(VARIANT_BOOL* use) noexcept {
    return Answer(use, useStartTime_, IID_ITQRouteSolver2);
}

// Shares the check and the storage of TimeOfDay, so a refused value is reported under the
// time-aware interface rather than ITQRouteSolver2.
HRESULT TQRouteSolver::put_StartTime(DATE startTime) noexcept {
    return put_TimeOfDay(startTime);
}

HRESULT TQRouteSolver::get_StartTime(DATE* startTime) noexcept {
    return get_TimeOfDay(startTime);
}

// ---- ITQTimeAwareSolverSettings3

HRESULT TQRouteSolver::get_TimeOfDay(DATE* timeOfDay) noexcept {
    return Answer(timeOfDay, startTime_, IID_ITQTimeAwareSolverSettings3);
}

HRESULT TQRouteSolver::put_TimeOfDay(DATE timeOfDay) noexcept {
    // Checked before storing, so a refused value leaves startTime_ as it was.
    const HRESULT hr = CheckTimeOfDayValue(timeOfDay, &IID_ITQTimeAwareSolverSettings3);
    return FAILED(hr) ? hr : Store(&startTime_, timeOfDay);
}

HRESULT TQRouteSolver::get_TimeOfDayUsage(ULONG* usage) noexcept {
    // The usage is not stored but derived from useStartTime_, so put_UseStartTime changes this
    // answer too.
    return Answer(usage, useStartTime_ == VARIANT_TRUE ? ULONG{zantTQTimeOfDayUseAsStartTime} : ULONG{0},
                  IID_ITQTimeAwareSolverSettings3);
}

HRESULT TQRouteSolver::put_TimeOfDayUsage(ULONG usage) noexcept {
    // The route solver has no end time.
    if (usage > zantTQTimeOfDayUseAsStartTime) {
        return RaiseInvalidArgument(IID_ITQTimeAwareSolverSettings3);
    }
    // Folds the usage back into the flag: the start-time usage turns it on, and any lower value
    // turns it off.
    return Store(&useStartTime_, usage == zantTQTimeOfDayUseAsStartTime ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT TQRouteSolver::get_TimeOfDayIsUTC(VARIANT_BOOL* isUTC) noexcept {
    return Answer(isUTC, timeOfDayIsUTC_, IID_ITQTimeAwareSolverSettings3);
}

HRESULT TQRouteSolver::put_TimeOfDayIsUTC(VARIANT_BOOL isUTC) noexcept {
    return Store(&timeOfDayIsUTC_, isUTC);
}

HRESULT TQRouteSolver::get_InputDateTimeFieldsAreUTC(VARIANT_BOOL* areUTC) noexcept {
    return Answer(areUTC, inputDateTimeFieldsAreUTC_, IID_ITQTimeAwareSolverSettings3);
}

HRESULT TQRouteSolver::put_InputDateTimeFieldsAreUTC(VARIANT_BOOL areUTC) noexcept {
    return Store(&inputDateTimeFieldsAreUTC_, areUTC);
}

// ---- ITQDateTimeSynchronizeSolverDefinition

HRESULT TQRouteSolver::get_DateTimeSynchronizeUsage(ULONG* usage) noexcept {
    // Without a start time in use the answer is 0, but the stored usage is kept and shows again
    // once the start time is turned on.
    return Answer(usage, useStartTime_ == VARIANT_TRUE ? dateTimeSynchronizeUsage_ : ULONG{0},
                  IID_ITQDateTimeSynchronizeSolverDefinition);
}

HRESULT TQRouteSolver::put_DateTimeSynchronizeUsage(ULONG usage) noexcept {
    if (usage > zantTQDateTimeSynchronizeToDayOfWeek) {
        return RaiseInvalidArgument(IID_ITQDateTimeSynchronizeSolverDefinition);
    }
    // UseStartTime is the route solver's time-of-day usage: 1 for a start time, 0 for none.
    int32_t timeOfDayUsage = useStartTime_ == VARIANT_TRUE ? 1 : 0;
    // Takes the time-of-day usage and startTime_ by pointer, so both may come back changed. The
    // usage travels in a local integer because the solver holds it as a VARIANT_BOOL, which is
    // rebuilt from it on the next line.
    SynchronizeTimeOfDay(static_cast<int32_t>(usage), &timeOfDayUsage, &startTime_);
    useStartTime_ = timeOfDayUsage != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return Store(&dateTimeSynchronizeUsage_, usage);
}

// ---- ITQRouteSolverImpl

HRESULT TQRouteSolver::ClearRouteStartTimes() noexcept {
    routeStartTimeNames_.Clear();
    routeStartTimes_.remove(routeStartTimes_.count(), 0);
    return S_OK;
}

// Adds the name first, then the time, and takes the name back if the time cannot be kept. For
// example, with two entries held, the new name sits at index 2; if append fails or throws, the
// entry at 3 - 1 = 2 is removed and both lists are back at two. An empty or null name is refused.
HRESULT TQRouteSolver::AddRouteStartTime(BSTR routeName, DATE startTime) noexcept {
    const std::u16string_view name = platform::com::BstrView(routeName);
    if (name.empty()) {
        return RaiseInvalidArgument(IID_ITQRouteSolverImpl);
    }
    HRESULT hr = routeStartTimeNames_.Add(name);
    if (FAILED(hr)) {
        return hr;
    }
    try {
        if (routeStartTimes_.append(startTime)) {
            return S_OK;
        }
    } catch (...) {
    }
    // The two lists stay parallel.
    (void)routeStartTimeNames_.Remove(routeStartTimeNames_.Count() - 1);
    return E_OUTOFMEMORY;
}

// Searches in the order of adding and ignores case, so if a name is held twice the earlier entry
// answers. A route without an entry of its own gets the solver's startTime_, also with S_OK, so
// the caller cannot tell the two cases apart.
HRESULT TQRouteSolver::GetRouteStartTime(BSTR routeName, DATE* startTime) noexcept {
    if (!startTime) {
        return RaiseInvalidPointer(IID_ITQRouteSolverImpl);
    }
    const std::u16string_view name = platform::com::BstrView(routeName);
    for (int32_t i = 0; i < routeStartTimeNames_.Count() && i < routeStartTimes_.count(); ++i) {
        if (platform::text::EqualsNoCase(routeStartTimeNames_[i], name)) {
            *startTime = routeStartTimes_[i];
            return S_OK;
        }
    }
    *startTime = startTime_;
    return S_OK;
}

HRESULT TQRouteSolver::PutStartTimeParts(LONG weekday, double date, double time) noexcept {
    double value = 0.0;
    // Encodes into a local, so parts that cannot be encoded leave startTime_ unchanged.
    const HRESULT hr = EncodeDateTime(weekday, date, time, &value);
    if (FAILED(hr)) {
        return hr;
    }
    return Store(&startTime_, value);
}

HRESULT TQRouteSolver::GetStartTimeParts(LONG* weekday, double* date, double* time) noexcept {
    const HRESULT hr = DecodeDateTime(startTime_, weekday, date, time);
    // Any success code of the decoding is reported as plain S_OK.
    return FAILED(hr) ? hr : S_OK;
}

// Sorts the solve into three cases. Traffic costs with time windows, or with a time of day, rule
// the index out with a note; every other combination goes through the base's index check. The two
// id lists are emptied in each case that gets past a failed check.
HRESULT TQRouteSolver::CheckRouteIndexEligibility(INetworkDataset* network, IGPMessages* messages) noexcept {
    if (routeIndexCheckDone_) {
        return S_OK;
    }
    const SolverSettingsLookup settings(solverOverrides_.Get(), nullptr);
    const bool logging = settings.GetSolverSettingInt(kRouteIndexSettingsKey, u"LogIndexUsage", 0) >= 1;
    // Reset first, so that a null network or a failed lookup does not leave the attribute of an
    // earlier network in place.
    impedanceAttribute_.Reset();
    if (network) {
        (void)network->get_AttributeByName(impedanceAttributeName_, impedanceAttribute_.GetAddressOf());
    }
    // One traffic-dependent attribute is enough, whether it is the impedance or merely
    // accumulated; the loop stops at the first one found.
    bool timeDependent = UsesTraffic(impedanceAttribute_.Get());
    for (int32_t i = 0; !timeDependent && i < accumulateAttributes_.count(); ++i) {
        timeDependent = UsesTraffic(accumulateAttributes_[i]);
    }
    // A time-dependent solve the index cannot serve.
    const auto note = [&](BSTR text) noexcept -> HRESULT {
        routeIndexCheckDone_ = 1;
        routeIndexWeightIds_.clear();
        routeIndexAttributeIds_.clear();
        if (!logging) {
            return kNoRouteIndex;
        }
        // The done flag is already up here, so a message that cannot be added does not cause the
        // decision to be made again.
        const HRESULT hr = AddMessageTo(text, messages);
        return FAILED(hr) ? hr : kNoRouteIndex;
    };
    // Tested before the time of day, so a solve with both gets the time window note only.
    if (timeDependent && useTimeWindows_ == VARIANT_TRUE) {
        return note(kTimeWindowsWithTrafficNote);
    }
    if (!UsesTimeOfDay() || !timeDependent) {
        const HRESULT hr = CheckSolverRouteIndexUsage(network, messages);
        routeIndexCheckDone_ = 1;
        if (FAILED(hr)) {
            return hr;
        }
        // The route solve searches its legs with the engine only: an index that matched stays unused.
        routeIndexWeightIds_.clear();
        routeIndexAttributeIds_.clear();
        return routeIndexWeightIds_.empty() ? kNoRouteIndex : S_OK;
    }
    // Reached only with traffic-dependent costs, a time of day in use and no time windows.
    return note(kStartTimeWithTrafficNote);
}

HRESULT TQRouteSolver::SetAllowRouteIndex(VARIANT_BOOL allow) noexcept {
    allowRouteIndex_ = allow;
    return S_OK;
}

}  // namespace meridane
