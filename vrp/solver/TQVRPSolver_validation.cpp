// The VRP solver's checks of its settings before a solve, with the factors that tie the engine's time and
// distance units to the network attributes, and the unit factor of the context's coordinates.

#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "platform/hxcore/string.h"

#include "com/error_helpers.h"
#include "solver/date_time.h"
#include "solver/solver_messages.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane {

namespace {

// These codes are unsigned because they travel inside messages. The checks do not return them as
// an HRESULT; a problem shows only as valid set to false.
constexpr uint32_t kImpedanceNotTimeCode = 0x800450CB;
constexpr uint32_t kTooManyAccumulateCode = 0x800450CC;
constexpr uint32_t kAccumulateNotDistanceCode = 0x800450CD;
constexpr uint32_t kDefaultDateBeforeCode = 0x800450CE;
constexpr uint32_t kTrueShapeCode = 0x800450D1;
constexpr uint32_t kNoMatrixCode = 0x800450D6;
constexpr uint32_t kBothMatricesCode = 0x800450D7;
constexpr uint32_t kWrongNetworkCode = 0x80045104;
constexpr uint32_t kNoAttributesCode = 0x80045105;
constexpr uint32_t kNoImpedanceCode = 0x80045106;
constexpr uint32_t kNoAccumulateCode = 0x80045107;
constexpr uint32_t kWarningType = 50;

// The engine measures time in the impedance attribute's units; durations sit on a grid of 2^-k of them,
// about 1e-7 seconds whatever the unit.
struct EngineTimeUnits {
    LONG units;
    // Engine units in one day and in one second: 1440 and 1/60 when the impedance is in minutes.
    double perDay;
    double perSecond;
    // The k of the grid step 2^-k. It grows with the unit to keep the step nearly constant in
    // seconds: 2^-23 s is about 1.2e-7 s, and 60 * 2^-29 s about 1.1e-7 s.
    int32_t gridExponent;
    double secondsPerUnit;
};

constexpr EngineTimeUnits kEngineTimeUnits[] = {
    {host::AttributeUnits::kSeconds, 86400.0, 1.0, 23, 1.0},
    {host::AttributeUnits::kMinutes, 1440.0, 1.0 / 60.0, 29, 60.0},
    {host::AttributeUnits::kHours, 24.0, 1.0 / 3600.0, 35, 3600.0},
    {host::AttributeUnits::kDays, 1.0, 1.0 / 86400.0, 40, 86400.0},
};

// The two factors are reciprocals of each other, so a change to one needs the same change to the
// other.
struct EngineDistanceUnits {
    LONG units;
    double metersPerUnit;
    double perMeter;
};

constexpr EngineDistanceUnits kEngineDistanceUnits[] = {
    {host::AttributeUnits::kInches, 0.0254, 39.37007874015748},
    {host::AttributeUnits::kFeet, 0.3048, 3.280839895013123},
    {host::AttributeUnits::kYards, 0.9144, 1.0936132983377078},
    {host::AttributeUnits::kMiles, 1609.344, 0.0006213711922373339},
    {host::AttributeUnits::kNauticalMiles, 1852.0, 0.0005399568034557236},
    {host::AttributeUnits::kMillimeters, 0.001, 1000.0},
    {host::AttributeUnits::kCentimeters, 0.01, 100.0},
    {host::AttributeUnits::kMeters, 1.0, 1.0},
    {host::AttributeUnits::kKilometers, 1000.0, 0.001},
    {host::AttributeUnits::kDecimeters, 0.1, 10.0},
};

// The array size is deduced, so a new table row is found without a count to maintain. Null means
// the unit is not in the table, which the callers report as an attribute of the wrong kind.
template <typename Row, size_t N>
const Row* FindUnits(const Row (&rows)[N], LONG units) noexcept {
    for (const Row& row : rows) {
        if (row.units == units) {
            return &row;
        }
    }
    return nullptr;
}

// The name of the dataset; name stays null for none.
HRESULT DatasetName(INetworkDataset* dataset, BSTR* name) noexcept {
    return dataset ? dataset->get_Name(name) : S_OK;
}

}  // namespace

// Success means that the problem was recorded, not that the setting is good. Callers go on after
// it, so one pass can report several problems; a failure is returned only when the text or the
// message could not be produced.
HRESULT TQVRPSolver::ReportSettingsProblem(VARIANT_BOOL* valid, uint32_t code, uint16_t id) noexcept {
    *valid = VARIANT_FALSE;
    const HxCore::BString text(LoadMessageText(id));
    if (text.IsNull()) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    return AddSolverMessage(messages_.Get(), code, text, kWarningType);
}

// An unknown name is not an error here: units stays -1 and the call succeeds, leaving the caller's
// table lookup to decide.
HRESULT TQVRPSolver::FindAttributeUnits(BSTR name, LONG* units) noexcept {
    *units = -1;
    ComPtr<INetworkAttribute> attribute;
    const HRESULT hr = FindNetworkAttributeByName(name, attribute.GetAddressOf());
    if (FAILED(hr) || !attribute) {
        return FAILED(hr) ? hr : S_OK;
    }
    return attribute->get_Units(units);
}

// A failed network attribute check ends the validation at once. The later checks gather their
// messages while filling in the unit members that the time and distance conversions use.
HRESULT TQVRPSolver::ValidateVRPSettings(ISolveContext* context, VARIANT_BOOL* valid) noexcept {
    if (!valid) {
        return RaiseInvalidPointer();
    }
    *valid = VARIANT_TRUE;
    HRESULT hr = ValidateNetworkAttributes(context, valid);
    if (FAILED(hr) || *valid == VARIANT_FALSE) {
        return hr;
    }

    LONG units = -1;
    if (FAILED(hr = FindAttributeUnits(impedanceAttributeName_, &units))) {
        return hr;
    }
    impedanceUnits_ = units;
    // When the unit is not a time unit, the factors keep their former values. They must not be
    // used then, and the false valid flag makes SolveBody stop.
    if (const EngineTimeUnits* time = FindUnits(kEngineTimeUnits, units)) {
        engineTimeUnitsPerDay_ = time->perDay;
        engineTimeUnitsPerSecond_ = time->perSecond;
        gridExponent_ = time->gridExponent;
        // Durations are divided by this. With impedance in minutes and time fields in hours it is
        // 60 / 3600, so a duration of 2 becomes 2 / (1/60) = 120 engine minutes.
        engineTimeDivisor_ = time->secondsPerUnit / secondsPerTimeUnit_;
    } else if (FAILED(hr = ReportSettingsProblem(valid, kImpedanceNotTimeCode, kMsgImpedanceNotTimeBased))) {
        return hr;
    }

    // Stays 0 when there is no name list, which is then treated like an empty one.
    LONG count = 0;
    if (accumulateAttributeNames_ && FAILED(hr = accumulateAttributeNames_->get_Count(&count))) {
        return hr;
    }
    // Too many names are reported, yet the first is still taken below, so a wrong unit on it is
    // reported in the same pass.
    if (count > 1 &&
        FAILED(hr = ReportSettingsProblem(valid, kTooManyAccumulateCode, kMsgOneAccumulateAttributeOnly))) {
        return hr;
    }
    // The solver keeps these members between calls, so an earlier distance attribute has to be
    // cleared. The null name is what tells ValidateExternalMatrix that no distance is wanted, and
    // the factors become -1, which no real unit gives.
    if (count == 0) {
        distanceAttributeName_.Clear();
        distanceUnits_ = 0;
        distanceFieldUnitsPerEngineUnit_ = -1.0;
        engineDistanceUnitsPerMeter_ = -1.0;
    } else {
        if (FAILED(hr = accumulateAttributeNames_->get_Element(0, &distanceAttributeName_)) ||
            FAILED(hr = FindAttributeUnits(distanceAttributeName_, &units))) {
            return hr;
        }
        distanceUnits_ = units;
        if (const EngineDistanceUnits* distance = FindUnits(kEngineDistanceUnits, units)) {
            // With the attribute in miles and distance fields in kilometers this is 1609.344 /
            // 1000, so one engine unit is 1.609344 field units.
            distanceFieldUnitsPerEngineUnit_ = distance->metersPerUnit / metersPerDistanceUnit_;
            engineDistanceUnitsPerMeter_ = distance->perMeter;
        } else if (FAILED(hr = ReportSettingsProblem(valid, kAccumulateNotDistanceCode,
                                                     kMsgAccumulateNotDistanceBased))) {
            return hr;
        }
    }

    if (ClassifyDateTimeValue(defaultDate_) < 0 &&
        FAILED(hr = ReportSettingsProblem(valid, kDefaultDateBeforeCode, kMsgDefaultDateBefore1970))) {
        return hr;
    }

    // Exactly one source of costs is accepted: both together are reported here, neither in the
    // branch below.
    if (externalODCostMatrix_ && internalODCostMatrixType_ != kMatrixNone &&
        FAILED(hr = ReportSettingsProblem(valid, kBothMatricesCode, kMsgBothODCostMatrices))) {
        return hr;
    }
    if (!externalODCostMatrix_) {
        if (internalODCostMatrixType_ == kMatrixNone &&
            FAILED(hr = ReportSettingsProblem(valid, kNoMatrixCode, kMsgNoODCostMatrix))) {
            return hr;
        }
        return S_OK;
    }
    // Comes last because it looks for the impedance and distance attributes by name, and the
    // distance name is settled only above.
    return ValidateExternalMatrix(context, valid);
}

HRESULT TQVRPSolver::ValidateExternalMatrix(ISolveContext* context, VARIANT_BOOL* valid) noexcept {
    HRESULT hr = S_OK;
    if ((outputLines_ == zantTQOutputLineTrueShape || outputLines_ == zantTQOutputLineTrueShapeWithMeasure) &&
        FAILED(hr = ReportSettingsProblem(valid, kTrueShapeCode, kMsgExternalMatrixTrueShape))) {
        return hr;
    }

    ComPtr<INetworkDataset> matrixDataset;
    ComPtr<INetworkDataset> contextDataset;
    HxCore::BString matrixName;
    HxCore::BString contextName;
    if (FAILED(hr = externalODCostMatrix_->get_NetworkDataset(matrixDataset.GetAddressOf())) ||
        FAILED(hr = context->get_NetworkDataset(contextDataset.GetAddressOf())) ||
        FAILED(hr = DatasetName(matrixDataset.Get(), &matrixName)) ||
        FAILED(hr = DatasetName(contextDataset.Get(), &contextName))) {
        return hr;
    }
    // The datasets are compared by name without regard to case, not by object, so two separate
    // objects opened on one dataset match.
    if (!HxCore::String(matrixName.View()).EqualsNoCase(contextName.View())) {
        *valid = VARIANT_FALSE;
        // The text takes the dataset's name as an argument, so ReportSettingsProblem, which loads
        // a fixed text, does not fit and valid is cleared by hand.
        if (FAILED(hr = AddFormattedSolverWarning(messages_.Get(), kWrongNetworkCode,
                                                  kMsgExternalMatrixWrongNetwork, matrixName.View()))) {
            return hr;
        }
    }

    ComPtr<IStringArray> names;
    if (FAILED(hr = externalODCostMatrix_->get_AttributeNames(names.GetAddressOf()))) {
        return hr;
    }
    LONG count = 0;
    if (names && FAILED(hr = names->get_Count(&count))) {
        return hr;
    }
    // With no attributes at all, one message says enough; the return keeps the missing impedance
    // and distance from being reported as well.
    if (count == 0) {
        return ReportSettingsProblem(valid, kNoAttributesCode, kMsgExternalMatrixNoAttributes);
    }
    bool hasImpedance = false;
    bool hasDistance = false;
    const bool wantsDistance = !distanceAttributeName_.IsNull();
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString name;
        if (FAILED(hr = names->get_Element(i, &name))) {
            return hr;
        }
        const HxCore::String text(name.View());
        // Once found, an attribute stays found, so neither the order of the names nor a repeated
        // name matters.
        hasImpedance = hasImpedance || text.EqualsNoCase(impedanceAttributeName_.View());
        hasDistance = hasDistance || (wantsDistance && text.EqualsNoCase(distanceAttributeName_.View()));
    }
    if (!hasImpedance &&
        FAILED(hr = ReportSettingsProblem(valid, kNoImpedanceCode, kMsgExternalMatrixNoImpedance))) {
        return hr;
    }
    if (wantsDistance && !hasDistance) {
        return ReportSettingsProblem(valid, kNoAccumulateCode, kMsgExternalMatrixNoAccumulate);
    }
    return S_OK;
}

// The meaning of unitFactor_ depends on the coordinate system: meters per unit when projected,
// radians per unit when geographic, and -1 when there is no reference or it is neither.
HRESULT TQVRPSolver::SetSpatialUnitFactor(ISolveContext* context) noexcept {
    if (!context) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    ComPtr<ISpatialReference> reference;
    HRESULT hr = context->get_SpatialReference(reference.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IProjectedCoordinateSystem> projected;
    ComPtr<IGeographicCoordinateSystem> geographic;
    if (reference && SUCCEEDED(reference->QueryInterface(IID_PPV_ARGS(projected.GetAddressOf())))) {
        coordinateSystemKind_ = 1;
        return projected->get_MetersPerUnit(&unitFactor_);
    }
    // Kind 0 covers both a geographic and an unknown system; only the sign of unitFactor_ tells
    // them apart.
    coordinateSystemKind_ = 0;
    if (reference && SUCCEEDED(reference->QueryInterface(IID_PPV_ARGS(geographic.GetAddressOf())))) {
        return geographic->get_RadiansPerUnit(&unitFactor_);
    }
    // ProcessRouteSeedPoints tests for this negative value to report that seed points need a known
    // coordinate system. Not knowing the system is no failure here.
    unitFactor_ = -1.0;
    return S_OK;
}

}  // namespace meridane
