/*
 * Holds the settings of the vehicle routing solver, checks them as they are set and reports
 * refusals with their own codes and messages. Accepting a field unit also derives the conversion
 * factors that belong to it, so unit and factors have to change together. The constructor and
 * ResetSettings apply the same defaults and then clear the values of a single solve. Building a
 * context runs in three steps: the network is checked for a time cost, the base class builds the
 * context, and the street directions agent is attached. That agent is later looked up in the
 * result's inner route context first and in the solver second.
 */
#include "vrp/solver/TQVRPSolver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/schema.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"

#include "com/ConstantBstr.h"
#include "com/error_helpers.h"
#include "com/utilities.h"

namespace meridane {

namespace {

// These codes lie in the interface-specific facility (0x8004....), so their meaning depends on the
// interface that returns them. Callers can test for the numbers, which makes changing one a break
// for them.
constexpr HRESULT kNotTimeUnits = static_cast<HRESULT>(0x800450C9);
constexpr HRESULT kNotDistanceUnits = static_cast<HRESULT>(0x800450CA);
constexpr HRESULT kTooManyAccumulateAttributes = static_cast<HRESULT>(0x800450CC);
constexpr HRESULT kDefaultDateTooEarly = static_cast<HRESULT>(0x800450CE);
constexpr HRESULT kDefaultDateTooLate = static_cast<HRESULT>(0x800450CF);
constexpr HRESULT kCapacityCountNotPositive = static_cast<HRESULT>(0x800450D0);
constexpr HRESULT kEngineFailure = static_cast<HRESULT>(0x800450D5);
constexpr HRESULT kTimeWindowPenaltyNegative = static_cast<HRESULT>(0x800450D8);
constexpr HRESULT kTimeWindowPenaltyTooLarge = static_cast<HRESULT>(0x800450D9);
constexpr HRESULT kTransitTimePenaltyNegative = static_cast<HRESULT>(0x800450DE);
constexpr HRESULT kTransitTimePenaltyTooLarge = static_cast<HRESULT>(0x800450DF);
constexpr HRESULT kExternalMatrixNotSquare = static_cast<HRESULT>(0x800450E4);
constexpr HRESULT kNoTimeCostAttribute = static_cast<HRESULT>(0x800450E8);

// DefaultDate: generic weekdays below 8, else dates from 1 January 1970 to 31 December 9999.
constexpr double kFirstNonWeekday = 8.0;
// Both limits are day counts of the automation DATE type, whose day 0 is 30 December 1899.
constexpr double kFirstDate = 25569.0;
// The setter compares whole days, so 2958465 passes and 2958466 is the first day refused.
constexpr double kLastDate = 2958465.99999;
constexpr LONG kLastWeekday = 7;
constexpr double kPenaltyFactorLimit = 1e9;
// A year is taken as 365.25 days of 86400 seconds.
constexpr double kSecondsPerYear = 3.15576e7;

constexpr ConstantBstr kStreetDirectionsAgentName(u"StreetDirectionsAgent");
// Ties the spelling to the host's constant at compile time, because the agent is looked up in a
// context by this name.
static_assert(kStreetDirectionsAgentName.View() == std::u16string_view(host::kStreetDirectionsAgentName));

// The two factors of a row must agree: seconds per unit is 86400 times days per unit, as 1/24 of a
// day gives 3600 seconds for an hour. Being listed in the table is also what makes a code a time
// unit for this solver.
struct TimeUnitFactors {
    LONG units;
    double daysPerUnit;
    double secondsPerUnit;
};

constexpr TimeUnitFactors kTimeUnitFactors[] = {
    {host::AttributeUnits::kSeconds, 1.0 / 86400.0, 1.0},
    {host::AttributeUnits::kMinutes, 1.0 / 1440.0, 60.0},
    {host::AttributeUnits::kHours, 1.0 / 24.0, 3600.0},
    {host::AttributeUnits::kDays, 1.0, 86400.0},
};

// A unit code without a row in the table is refused as a distance unit, so supporting another unit
// means adding its row.
struct DistanceUnitFactor {
    LONG units;
    double metersPerUnit;
};

constexpr DistanceUnitFactor kDistanceUnitFactors[] = {
    {host::AttributeUnits::kInches, 0.0254},        {host::AttributeUnits::kFeet, 0.3048},
    {host::AttributeUnits::kYards, 0.9144},         {host::AttributeUnits::kMiles, 1609.344},
    {host::AttributeUnits::kNauticalMiles, 1852.0}, {host::AttributeUnits::kMillimeters, 0.001},
    {host::AttributeUnits::kCentimeters, 0.01},     {host::AttributeUnits::kMeters, 1.0},
    {host::AttributeUnits::kKilometers, 1000.0},    {host::AttributeUnits::kDecimeters, 0.1},
};

// Uses the same table as ValidateTimeFieldUnits but changes nothing, so the units of a network
// attribute can be tested without disturbing the solver's own factors.
bool IsTimeUnit(LONG units) noexcept {
    for (const TimeUnitFactors& row : kTimeUnitFactors) {
        if (row.units == units) {
            return true;
        }
    }
    return false;
}

// Removes what an earlier failure left before raising the new error. The error is raised for
// ITQSolver, while RaiseSettingError names ITQVRPSolver.
HRESULT RaiseInvalidArgument() noexcept {
    ClearSolverError();
    return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
}

}  // namespace

// ---- The cancellation poll

bool TQVRPSolver::TrackCancelInterrupt::poll() {
    // Cancellation is sticky: once the flag is false the tracker is not asked again, and later
    // polls keep answering true.
    if (continue_ == VARIANT_FALSE) {
        return true;
    }
    // Without a tracker a solve cannot be cancelled, so the poll does not interrupt it.
    if (!cancelTracker_) {
        return false;
    }
    (void)cancelTracker_->Continue(&continue_);
    // The HRESULT of the tracker is not used; the flag alone decides.
    return continue_ == VARIANT_FALSE;
}

// ---- Construction and reset

TQVRPSolver::TQVRPSolver(IUnknown* outer) : TQSolverClass(outer) {
    // A new solver checks its input locations; the reset gives the base's default (true) back. The flag is
    // the base's one, which the loaders read.
    ignoreInvalidLocations_ = VARIANT_FALSE;
    // A negative index is no valid field position. The two calls below do not touch this array.
    std::fill(std::begin(fieldIndexes_), std::end(fieldIndexes_), -1);
    SetDefaultSettings();
    ResetSolveValues();
}

TQVRPSolver::~TQVRPSolver() = default;

// The members are written directly, without the setters and their checks. The two validations at
// the end are still needed: assigning a unit does not update its factors, which would otherwise
// stay unset in a new solver or keep the values of the previous units after a reset.
void TQVRPSolver::SetDefaultSettings() noexcept {
    internalODCostMatrixType_ = kMatrixFull;
    generateInternalRouteContext_ = VARIANT_FALSE;
    timeFieldUnits_ = kDefaultTimeFieldUnits;
    distanceFieldUnits_ = kDefaultDistanceFieldUnits;
    defaultDate_ = 0.0;
    capacityCount_ = 1;
    timeWindowViolationPenaltyFactor_ = 1.0;
    routeZonesDistancePenaltyFactor_ = kDefaultRouteZonesDistancePenaltyFactor;
    routeSeedPointsDistancePenaltyFactor_ = kDefaultRouteSeedPointsDistancePenaltyFactor;
    excessTransitTimePenaltyFactor_ = 1.0;
    outputLines_ = zantTQOutputLineTrueShapeWithMeasure;
    inputDateTimeFieldsAreUTC_ = VARIANT_FALSE;
    // The defaults are valid units.
    (void)ValidateTimeFieldUnits(timeFieldUnits_);
    (void)ValidateDistanceFieldUnits(distanceFieldUnits_);
}

void TQVRPSolver::ResetSolveValues() noexcept {
    // Real conversion factors are positive, so -1 marks a value that has not been derived yet and
    // keeps one solve's figure from passing for the next one's.
    impedanceUnits_ = -1;
    engineTimeUnitsPerDay_ = -1.0;
    engineTimeUnitsPerSecond_ = -1.0;
    gridExponent_ = -1;
    engineTimeDivisor_ = -1.0;
    distanceAttributeName_.Clear();
    distanceUnits_ = 0;
    distanceFieldUnitsPerEngineUnit_ = -1.0;
    engineDistanceUnitsPerMeter_ = -1.0;
    // This member has no such mark, because 0 is also the geographic kind.
    coordinateSystemKind_ = 0;
    unitFactor_ = -1.0;
    resolvedDefaultDate_ = 0.0;
    earliestDay_ = DayRecord{};
    latestDay_ = DayRecord{};
    engineBaseDate_ = 0.0;
}

void TQVRPSolver::ResetSettings() noexcept {
    // The base resets first, so that the values set afterwards by this class are the ones that
    // remain.
    TQSolver::ResetSettings();
    SetDefaultSettings();
    ResetSolveValues();
    // From here on GetStreetDirectionsAgent can find an agent only in a result's route context,
    // until the solver is given one again.
    streetDirectionsAgent_.Reset();
}

HRESULT TQVRPSolver::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == IID_ITQVRPSolver) {
        return ReturnInterface(static_cast<ITQVRPSolver*>(this), object);
    }
    // The newest interface answers for its two older versions as well, so it has to extend both.
    if (iid == IID_ITQTimeAwareSolverSettings || iid == IID_ITQTimeAwareSolverSettings2 ||
        iid == IID_ITQTimeAwareSolverSettings3) {
        return ReturnInterface(static_cast<ITQTimeAwareSolverSettings3*>(this), object);
    }
    if (iid == IID_ITQVRPSolverImpl) {
        return ReturnInterface(static_cast<ITQVRPSolverImpl*>(this), object);
    }
    return TQSolver::InternalQueryInterface(iid, object);
}

HRESULT TQVRPSolver::RaiseSettingError(HRESULT hr, uint16_t id) noexcept {
    ClearSolverError();
    return RaiseErrorById(*this, hr, id, &IID_ITQVRPSolver);
}

// ---- Error formatters

HRESULT TQVRPSolver::FormatVRPError(HRESULT hr, const char* text, int32_t line) noexcept {
    return RaiseInternalError(hr, text, kClassName, line, &IID_ITQSolver);
}

HRESULT TQVRPSolver::FormatVRPEngineError(int32_t status, const char* text, int32_t line) noexcept {
    char narrow[512];
    const int length = std::snprintf(narrow, sizeof(narrow), "%s (TQVRPSolver, line %ld, error status %d)",
                                     text ? text : "VRP engine error encountered", static_cast<long>(line),
                                     static_cast<int>(status));
    // The texts are the library's own ASCII step names; a longer one is cut at the buffer.
    char16_t wide[sizeof(narrow)];
    // snprintf returns the length the full text would have had. A result of 600 is brought down to
    // 511, the characters really in the buffer before its terminator, and a negative result gives
    // an empty text.
    const size_t count = length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof(narrow) - 1);
    for (size_t i = 0; i < count; ++i) {
        // Going through unsigned char keeps a byte above 127 from being sign-extended into a
        // different 16-bit unit.
        wide[i] = static_cast<unsigned char>(narrow[i]);
    }
    return RaiseSolverError(kEngineFailure, std::u16string_view(wide, count), &IID_ITQSolver);
}

// ---- Context building

HRESULT TQVRPSolver::CheckTimeCostAttribute(INetworkDataset* network) noexcept {
    // Without a network there is nothing to check, and the decision is left to the base class.
    if (!network) {
        return S_OK;
    }
    LONG count = 0;
    HRESULT hr = network->get_AttributeCount(&count);
    if (FAILED(hr)) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkAttribute> attribute;
        hr = network->get_Attribute(i, attribute.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        if (!attribute) {
            return RaiseInvalidArgument();
        }
        LONG usage = -1;
        LONG units = -1;
        hr = attribute->get_UsageType(&usage);
        if (SUCCEEDED(hr)) {
            hr = attribute->get_Units(&units);
        }
        if (FAILED(hr)) {
            return hr;
        }
        // Both conditions must hold for the same attribute: one in minutes that is not a cost does
        // not count, nor does a cost in metres. The first match ends the search.
        if (usage == host::AttributeUsageCode::kCost && IsTimeUnit(units)) {
            return S_OK;
        }
    }
    // A network without attributes also ends here, since the loop then does not run.
    return RaiseSettingError(kNoTimeCostAttribute, kMsgVRPNeedsTimeCost);
}

HRESULT TQVRPSolver::BuildContext(INetworkDataset* network,
                                  BSTR contextName,
                                  LONG version,
                                  VARIANT_BOOL hierarchyFlag,
                                  ISolveContext** context) noexcept {
    // The check comes before the base builds anything, so a refused network leaves no context to
    // release.
    HRESULT hr = CheckTimeCostAttribute(network);
    if (FAILED(hr) ||
        FAILED(hr = TQSolverClass::BuildContext(network, contextName, version, hierarchyFlag, context))) {
        return hr;
    }
    return AttachBuiltContext(network, context);
}

HRESULT TQVRPSolver::BuildContext(INetworkDataset* network,
                                  BSTR contextName,
                                  IWorkspace* workspace,
                                  ISolveContext* existing,
                                  ISolveContext** context) noexcept {
    // The same check guards this overload, so a network without a time cost is also refused when
    // an existing context is passed in.
    HRESULT hr = CheckTimeCostAttribute(network);
    if (FAILED(hr) ||
        FAILED(hr = TQSolverClass::BuildContext(network, contextName, workspace, existing, context))) {
        return hr;
    }
    return AttachBuiltContext(network, context);
}

// The built context's agent step; a failure releases the context again.
HRESULT TQVRPSolver::AttachBuiltContext(INetworkDataset* network, ISolveContext** context) noexcept {
    if (!network || !context || !*context) {
        return S_OK;
    }
    const HRESULT hr = AttachStreetDirectionsAgent(network, *context);
    // The caller gets a failure together with a null pointer, so it cannot use or release the
    // context a second time.
    if (FAILED(hr)) {
        (*context)->Release();
        *context = nullptr;
    }
    return FAILED(hr) ? hr : S_OK;
}

// ---- Definition overrides

HRESULT TQVRPSolver::put_AccumulateAttributeNames(IStringArray* names) noexcept {
    // Null, an empty list and a list with one name pass. The check runs before the base is called,
    // so a longer list leaves the previous names in force.
    if (names) {
        LONG count = 0;
        const HRESULT hr = names->get_Count(&count);
        if (FAILED(hr)) {
            return hr;
        }
        if (count > 1) {
            return RaiseSettingError(kTooManyAccumulateAttributes, kMsgOneAccumulateAttributeOnly);
        }
    }
    return TQSolver::put_AccumulateAttributeNames(names);
}

HRESULT TQVRPSolver::put_IgnoreInvalidLocations(VARIANT_BOOL ignore) noexcept {
    ignoreInvalidLocations_ = ignore;
    return S_OK;
}

HRESULT TQVRPSolver::ApplyTravelMode(ISolveContext* context, ITravelMode* travelMode) noexcept {
    // Either argument may be null, but not both.
    if (!context && !travelMode) {
        return E_INVALIDARG;
    }
    // The base applies its part first. A failure in the steps below does not take that part back.
    HRESULT hr = TQSolver::ApplyTravelMode(context, travelMode);
    if (FAILED(hr)) {
        return hr;
    }
    ITQSolverDefinition* definition = this;
    // Without a travel mode no attribute is accumulated, so the names are removed.
    if (!travelMode) {
        hr = definition->put_AccumulateAttributeNames(nullptr);
        return FAILED(hr) ? hr : S_OK;
    }
    HxCore::BString distance;
    hr = travelMode->get_DistanceAttributeName(&distance);
    // A mode that names no distance attribute leaves the current accumulate names as they are.
    if (FAILED(hr) || distance.Length() == 0) {
        return FAILED(hr) ? hr : S_OK;
    }
    ComPtr<IStringArray> names;
    hr = CreateRunningInstance(CLSID_StringArray, &names);
    if (SUCCEEDED(hr)) {
        hr = names->Add(distance);
    }
    if (SUCCEEDED(hr)) {
        // The list holds exactly one name, which meets the limit put_AccumulateAttributeNames
        // sets.
        hr = definition->put_AccumulateAttributeNames(names.Get());
    }
    return FAILED(hr) ? hr : S_OK;
}

// ---- Field units

HRESULT TQVRPSolver::ValidateTimeFieldUnits(LONG units) noexcept {
    for (const TimeUnitFactors& row : kTimeUnitFactors) {
        if (row.units == units) {
            daysPerTimeUnit_ = row.daysPerUnit;
            secondsPerTimeUnit_ = row.secondsPerUnit;
            oneYearInTimeUnits_ = kSecondsPerYear / row.secondsPerUnit;
            return S_OK;
        }
    }
    return RaiseInvalidArgument();
}

// Works like the time version, for two values: kilometres give 1000 metres per unit and a million
// units for a million kilometres, miles 1609.344 and about 621371. An unknown code changes
// neither.
HRESULT TQVRPSolver::ValidateDistanceFieldUnits(LONG units) noexcept {
    for (const DistanceUnitFactor& row : kDistanceUnitFactors) {
        if (row.units == units) {
            metersPerDistanceUnit_ = row.metersPerUnit;
            millionKilometersInDistanceUnits_ = 1e9 / row.metersPerUnit;
            return S_OK;
        }
    }
    return RaiseInvalidArgument();
}

// ---- ITQVRPSolver

HRESULT TQVRPSolver::get_InternalODCostMatrixType(LONG* type) noexcept {
    return Answer(type, internalODCostMatrixType_);
}

HRESULT TQVRPSolver::put_InternalODCostMatrixType(LONG type) noexcept {
    // The unsigned cast covers both ends with one comparison: -1 turns into the largest unsigned
    // value and is refused, while 0 up to kMatrixUpdate pass.
    if (static_cast<ULONG>(type) > kMatrixUpdate) {
        return RaiseInvalidArgument();
    }
    internalODCostMatrixType_ = type;
    return S_OK;
}

HRESULT TQVRPSolver::get_GenerateInternalRouteContext(VARIANT_BOOL* generate) noexcept {
    return Answer(generate, generateInternalRouteContext_);
}

HRESULT TQVRPSolver::put_GenerateInternalRouteContext(VARIANT_BOOL generate) noexcept {
    generateInternalRouteContext_ = generate;
    return S_OK;
}

HRESULT TQVRPSolver::get_ExternalODCostMatrix(ITQODCostMatrix** matrix) noexcept {
    if (!matrix) {
        return RaiseInvalidPointer();
    }
    *matrix = nullptr;
    // No external matrix is not an error: the caller gets S_OK with null. Otherwise QueryInterface
    // gives the caller a reference of its own.
    return externalODCostMatrix_ ? externalODCostMatrix_->QueryInterface(IID_PPV_ARGS(matrix)) : S_OK;
}

HRESULT TQVRPSolver::putref_ExternalODCostMatrix(ITQODCostMatrix* matrix) noexcept {
    // Kept even when refused below: the solve then reports the matrix again.
    externalODCostMatrix_ = matrix;
    // Null removes the external matrix and needs no further check.
    if (!matrix) {
        return S_OK;
    }
    VARIANT_BOOL identical = VARIANT_FALSE;
    const HRESULT hr = matrix->get_OriginsEqualDestinations(&identical);
    if (FAILED(hr)) {
        return hr;
    }
    // The origins and destinations of the matrix must be the same locations. S_OK and the refusal
    // both leave the new matrix in place.
    return identical ? S_OK : RaiseSettingError(kExternalMatrixNotSquare, kMsgExternalMatrixNotSquare);
}

HRESULT TQVRPSolver::get_TimeFieldUnits(LONG* units) noexcept {
    return Answer(units, timeFieldUnits_);
}

HRESULT TQVRPSolver::put_TimeFieldUnits(LONG units) noexcept {
    // The validation has already raised a general argument error; RaiseSettingError clears it and
    // raises one that names the units. On success the factors are updated before the unit is
    // stored, so the two agree.
    if (FAILED(ValidateTimeFieldUnits(units))) {
        return RaiseSettingError(kNotTimeUnits, kMsgUnitsNotTimeBased);
    }
    return Store(&timeFieldUnits_, units);
}

HRESULT TQVRPSolver::get_DistanceFieldUnits(LONG* units) noexcept {
    return Answer(units, distanceFieldUnits_);
}

HRESULT TQVRPSolver::put_DistanceFieldUnits(LONG units) noexcept {
    if (FAILED(ValidateDistanceFieldUnits(units))) {
        return RaiseSettingError(kNotDistanceUnits, kMsgUnitsNotDistanceBased);
    }
    return Store(&distanceFieldUnits_, units);
}

HRESULT TQVRPSolver::get_DefaultDate(DATE* date) noexcept {
    return Answer(date, defaultDate_);
}

HRESULT TQVRPSolver::put_DefaultDate(DATE date) noexcept {
    // The time of day is dropped before the checks: 45000.75 is kept as 45000, 7.9 becomes weekday
    // value 7, and -0.5 becomes -1 and is refused.
    const double day = std::floor(date);
    // NaN fails every comparison: refused first, or every time of day of a solve would become NaN.
    if (std::isnan(day) || day < 0.0 || (day >= kFirstNonWeekday && day < kFirstDate)) {
        // Negative values, NaN and the gap from 8 to 25568 share this error. In each case the
        // stored date stays as it was.
        return RaiseSettingError(kDefaultDateTooEarly, kMsgDefaultDateBefore1970);
    }
    if (day > kLastDate) {
        return RaiseSettingError(kDefaultDateTooLate, kMsgDefaultDateAfter9999);
    }
    return Store(&defaultDate_, day);
}

HRESULT TQVRPSolver::get_CapacityCount(LONG* count) noexcept {
    return Answer(count, capacityCount_);
}

HRESULT TQVRPSolver::put_CapacityCount(LONG count) noexcept {
    if (count <= 0) {
        return RaiseSettingError(kCapacityCountNotPositive, kMsgCapacityCountNotPositive);
    }
    return Store(&capacityCount_, count);
}

HRESULT TQVRPSolver::get_TimeWindowViolationPenaltyFactor(double* factor) noexcept {
    return Answer(factor, timeWindowViolationPenaltyFactor_);
}

HRESULT TQVRPSolver::put_TimeWindowViolationPenaltyFactor(double factor) noexcept {
    // Both ends of the range are accepted, 0 as well as 1e9. The two refusals have separate codes,
    // so a caller can tell which limit was passed.
    if (factor < 0.0) {
        return RaiseSettingError(kTimeWindowPenaltyNegative, kMsgTimeWindowPenaltyNegative);
    }
    if (factor > kPenaltyFactorLimit) {
        return RaiseSettingError(kTimeWindowPenaltyTooLarge, kMsgTimeWindowPenaltyTooLarge);
    }
    return Store(&timeWindowViolationPenaltyFactor_, factor);
}

HRESULT TQVRPSolver::get_ExcessTransitTimePenaltyFactor(double* factor) noexcept {
    return Answer(factor, excessTransitTimePenaltyFactor_);
}

HRESULT TQVRPSolver::put_ExcessTransitTimePenaltyFactor(double factor) noexcept {
    // The range is that of the time window factor, but the codes and messages are specific to
    // transit time.
    if (factor < 0.0) {
        return RaiseSettingError(kTransitTimePenaltyNegative, kMsgTransitTimePenaltyNegative);
    }
    if (factor > kPenaltyFactorLimit) {
        return RaiseSettingError(kTransitTimePenaltyTooLarge, kMsgTransitTimePenaltyTooLarge);
    }
    return Store(&excessTransitTimePenaltyFactor_, factor);
}

HRESULT TQVRPSolver::get_OutputLines(LONG* lines) noexcept {
    return Answer(lines, outputLines_);
}

HRESULT TQVRPSolver::put_OutputLines(LONG lines) noexcept {
    // The cast refuses negative values here as well. The upper limit is also the default that
    // SetDefaultSettings chooses.
    if (static_cast<ULONG>(lines) > zantTQOutputLineTrueShapeWithMeasure) {
        return RaiseInvalidArgument();
    }
    return Store(&outputLines_, lines);
}

// ---- ITQTimeAwareSolverSettings3

HRESULT TQVRPSolver::get_TimeOfDay(DATE*) noexcept {
    return E_NOTIMPL;
}

HRESULT TQVRPSolver::put_TimeOfDay(DATE) noexcept {
    return E_NOTIMPL;
}

HRESULT TQVRPSolver::get_TimeOfDayUsage(ULONG*) noexcept {
    return E_NOTIMPL;
}

HRESULT TQVRPSolver::put_TimeOfDayUsage(ULONG) noexcept {
    return E_NOTIMPL;
}

HRESULT TQVRPSolver::get_TimeOfDayIsUTC(VARIANT_BOOL*) noexcept {
    return E_NOTIMPL;
}

HRESULT TQVRPSolver::put_TimeOfDayIsUTC(VARIANT_BOOL) noexcept {
    return E_NOTIMPL;
}

HRESULT TQVRPSolver::get_InputDateTimeFieldsAreUTC(VARIANT_BOOL* areUTC) noexcept {
    return Answer(areUTC, inputDateTimeFieldsAreUTC_);
}

HRESULT TQVRPSolver::put_InputDateTimeFieldsAreUTC(VARIANT_BOOL areUTC) noexcept {
    return Store(&inputDateTimeFieldsAreUTC_, areUTC);
}

// ---- ITQVRPSolverImpl

HRESULT TQVRPSolver::GetStreetDirectionsAgent(ISolveContext* context,
                                              IStreetDirectionsAgent** agent) noexcept {
    if (!agent) {
        return RaiseInvalidPointer();
    }
    *agent = nullptr;
    if (!context) {
        return RaiseInvalidArgument();
    }
    ComPtr<ITQResult> result;
    HRESULT hr = context->get_Result(result.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<ITQVRPResult> vrpResult;
    // A failing query is ignored on purpose: a result of another kind has no inner route context,
    // so the search moves on to the solver's agent.
    if (result) {
        (void)result->QueryInterface(IID_PPV_ARGS(vrpResult.GetAddressOf()));
    }
    ComPtr<IUnknown> found;
    if (vrpResult) {
        ComPtr<ITQAgent> inner;
        hr = GetResultStreetDirectionsAgent(vrpResult.Get(), inner.GetAddressOf());
        // A real failure ends the search instead of falling back, while a merely absent agent
        // arrives as S_OK with null and lets it continue.
        if (FAILED(hr)) {
            return hr;
        }
        found = std::move(inner);
    }
    if (!found) {
        found = streetDirectionsAgent_;
    }
    // The found object is asked for the directions interface, which also gives the caller its own
    // reference.
    return found ? found->QueryInterface(IID_PPV_ARGS(agent)) : S_OK;
}

HRESULT TQVRPSolver::GetResultStreetDirectionsAgent(ITQVRPResult* result, ITQAgent** agent) noexcept {
    if (!agent) {
        return RaiseInvalidPointer();
    }
    *agent = nullptr;
    // A missing result or route context means no agent and not an error, which is what lets
    // GetStreetDirectionsAgent fall back.
    if (!result) {
        return S_OK;
    }
    ComPtr<ISolveContext> routeContext;
    const HRESULT hr = result->get_InternalRouteContext(routeContext.GetAddressOf());
    if (FAILED(hr) || !routeContext) {
        return FAILED(hr) ? hr : S_OK;
    }
    return GetContextStreetDirectionsAgent(routeContext.Get(), agent);
}

HRESULT TQVRPSolver::GetContextStreetDirectionsAgent(ISolveContext* context, ITQAgent** agent) noexcept {
    if (!agent) {
        return RaiseInvalidPointer();
    }
    *agent = nullptr;
    // Unlike a null result in the method above, a null context is refused as an invalid argument.
    if (!context) {
        return RaiseInvalidArgument();
    }
    ComPtr<INamedSet> agents;
    HRESULT hr = context->get_Agents(agents.GetAddressOf());
    if (FAILED(hr) || !agents) {
        return FAILED(hr) ? hr : S_OK;
    }
    ComPtr<IUnknown> item;
    hr = agents->get_ItemByName(kStreetDirectionsAgentName, item.GetAddressOf());
    // Both a context without an agent set and a set without this name answer S_OK with null.
    if (FAILED(hr) || !item) {
        return FAILED(hr) ? hr : S_OK;
    }
    return item->QueryInterface(IID_PPV_ARGS(agent));
}

HRESULT TQVRPSolver::get_DefaultDateWeekday(LONG* weekday) noexcept {
    if (!weekday) {
        return RaiseInvalidPointer();
    }
    double date = 0.0;
    double time = 0.0;
    // The weekday is the one part passed on; the date and time receive the remaining outputs of
    // the decoder and are dropped.
    return DecodeDateTime(defaultDate_, weekday, &date, &time);
}

HRESULT TQVRPSolver::put_DefaultDateWeekday(LONG weekday) noexcept {
    // Values from 0 to 7 pass; a negative one becomes large through the cast and is refused.
    if (static_cast<ULONG>(weekday) > static_cast<ULONG>(kLastWeekday)) {
        return RaiseInvalidArgument();
    }
    double value = 0.0;
    // The weekday is encoded with a zero date and time, and the value is stored without passing
    // through the range checks of put_DefaultDate. A failed encoding leaves the stored date
    // unchanged.
    const HRESULT hr = EncodeDateTime(weekday, 0.0, 0.0, &value);
    if (FAILED(hr)) {
        return hr;
    }
    return Store(&defaultDate_, value);
}

}  // namespace meridane
