/*
 * Holds one coordinate reference: its kind, unit code, false origins, grid units, precision flag
 * and tolerances, together in state_. Three class factories create the object with a given kind
 * and defaults derived from the grid range. Setters that can refuse a value check it before they
 * touch state_, so a refused call changes nothing. A domain isn't stored: it is converted to an
 * origin and units on the way in and computed back on the way out. Comparison and assignment read
 * the other object through ReadState, so they accept any COM object that offers the needed
 * interfaces.
 */
#include "host/geometry/SpatialReference.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/clone_support.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/core/storage.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/units.h"

namespace host {

namespace {

const ClassRegistrar kProjectedRegistrar({CLSID_ProjectedCoordinateSystem,
                                          &SpatialReference::CreateProjected});
const ClassRegistrar kGeographicRegistrar({CLSID_GeographicCoordinateSystem,
                                           &SpatialReference::CreateGeographic});
const ClassRegistrar kUnknownRegistrar({CLSID_UnknownCoordinateSystem, &SpatialReference::CreateUnknown});

// The default resolution: 10,000 steps per coordinate unit and per measure unit.
constexpr double kDefaultUnits = 10000.0;
constexpr double kDefaultFalseM = -100000.0;

// One body for the three factories, so they agree on the order: the out pointer is cleared before
// the later steps can fail, and aggregation is refused before an object is made. If QueryInterface
// fails, made drops its reference and the new object goes away.
template <CoordinateSystemKind Kind>
HRESULT CreateOfKind(IUnknown* outer, REFIID iid, void** object) noexcept {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    ComPtr<SpatialReference> made = SpatialReference::Make(Kind);
    if (!made) {
        return RaiseOutOfMemory(iid);
    }
    return made->QueryInterface(iid, object);
}

// The isfinite test is there for infinity, which is above 0; NaN fails both tests.
bool IsPositive(double value) noexcept {
    return std::isfinite(value) && value > 0.0;
}

}  // namespace

SpatialReference::SpatialReference(CoordinateSystemKind kind) noexcept {
    state_.kind = kind;
    state_.unitCode = kind == CoordinateSystemKind::Projected    ? LinearUnit::kMeters
                      : kind == CoordinateSystemKind::Geographic ? LinearUnit::kDecimalDegrees
                                                                 : LinearUnit::kUnknown;
    state_.xyUnits = kDefaultUnits;
    // Centres the XY grid on zero. The range 9007199254740990 at 10000 steps per unit spans
    // 900719925474.099 units, so the origin is at -450359962737.0495 and the high-precision domain
    // ends as far above zero.
    state_.falseX = -GridRange(true) / kDefaultUnits / 2.0;
    state_.falseY = state_.falseX;
    state_.mUnits = kDefaultUnits;
    state_.falseM = kDefaultFalseM;
    // Two grid steps: 2 / 10000 = 0.0002 units. SetDefaultTolerances repeats this rule, so the two
    // must be changed together.
    state_.xyTolerance = 2.0 / state_.xyUnits;
    state_.zTolerance = state_.xyTolerance;
    state_.mTolerance = 2.0 / state_.mUnits;
}

HRESULT SpatialReference::CreateProjected(IUnknown* outer, REFIID iid, void** object) noexcept {
    return CreateOfKind<CoordinateSystemKind::Projected>(outer, iid, object);
}

HRESULT SpatialReference::CreateGeographic(IUnknown* outer, REFIID iid, void** object) noexcept {
    return CreateOfKind<CoordinateSystemKind::Geographic>(outer, iid, object);
}

HRESULT SpatialReference::CreateUnknown(IUnknown* outer, REFIID iid, void** object) noexcept {
    return CreateOfKind<CoordinateSystemKind::Unknown>(outer, iid, object);
}

// The number of grid steps along an axis: 2^53 - 2 in high precision, within the range where a
// double holds every integer exactly, and 2^31 - 2 otherwise. The domain methods divide it by an
// extent to get units, and by units to get an extent.
double SpatialReference::GridRange(bool highPrecision) noexcept {
    return highPrecision ? 9007199254740990.0 : 2147483646.0;
}

// Reads everything into a local State and copies it out only at the end, so a failing getter
// leaves the caller's state alone. E_NOINTERFACE marks an object that is no spatial reference;
// AreEqual and Assign test for exactly that code. The reference must not be null.
HRESULT SpatialReference::ReadState(IUnknown* reference, State* state) noexcept {
    ComPtr<ISpatialReference> sr;
    ComPtr<ISpatialReferenceTolerance> tolerance;
    if (FAILED(reference->QueryInterface(IID_PPV_ARGS(sr.GetAddressOf()))) ||
        FAILED(reference->QueryInterface(IID_PPV_ARGS(tolerance.GetAddressOf())))) {
        return E_NOINTERFACE;
    }
    State read;
    ComPtr<IProjectedCoordinateSystem> projected;
    ComPtr<IGeographicCoordinateSystem> geographic;
    // The kind shows only in which of the two interfaces the object answers; with neither,
    // read.kind keeps its initial value.
    if (SUCCEEDED(reference->QueryInterface(IID_PPV_ARGS(projected.GetAddressOf())))) {
        read.kind = CoordinateSystemKind::Projected;
    } else if (SUCCEEDED(reference->QueryInterface(IID_PPV_ARGS(geographic.GetAddressOf())))) {
        read.kind = CoordinateSystemKind::Geographic;
    }
    VARIANT_BOOL high = VARIANT_FALSE;
    HRESULT hr = sr->get_LinearUnitCode(&read.unitCode);
    if (SUCCEEDED(hr)) {
        hr = sr->GetFalseOriginAndUnits(&read.falseX, &read.falseY, &read.xyUnits);
    }
    if (SUCCEEDED(hr)) {
        hr = sr->GetMFalseOriginAndUnits(&read.falseM, &read.mUnits);
    }
    if (SUCCEEDED(hr)) {
        hr = sr->get_IsHighPrecision(&high);
    }
    if (SUCCEEDED(hr)) {
        hr = tolerance->get_XYTolerance(&read.xyTolerance);
    }
    if (SUCCEEDED(hr)) {
        hr = tolerance->get_ZTolerance(&read.zTolerance);
    }
    if (SUCCEEDED(hr)) {
        hr = tolerance->get_MTolerance(&read.mTolerance);
    }
    if (FAILED(hr)) {
        return hr;
    }
    read.highPrecision = high != VARIANT_FALSE;
    *state = read;
    return S_OK;
}

HRESULT SpatialReference::AreEqual(IUnknown* a, IUnknown* b, bool* equal) noexcept {
    *equal = false;
    // COM promises the same IUnknown pointer for every such query on one object, so equal pointers
    // mean one object, whichever interfaces a and b came in as. Neither may be null.
    ComPtr<IUnknown> identityA;
    ComPtr<IUnknown> identityB;
    a->QueryInterface(IID_PPV_ARGS(identityA.GetAddressOf()));
    b->QueryInterface(IID_PPV_ARGS(identityB.GetAddressOf()));
    if (identityA && identityA.Get() == identityB.Get()) {
        *equal = true;
        return S_OK;
    }
    State stateA;
    State stateB;
    HRESULT hr = ReadState(a, &stateA);
    if (SUCCEEDED(hr)) {
        hr = ReadState(b, &stateB);
    }
    // An object that isn't a spatial reference is simply unequal, not an error; other failures are
    // passed on.
    if (hr == E_NOINTERFACE) {
        return S_OK;
    }
    if (FAILED(hr)) {
        return hr;
    }
    // NaN M tolerances compare equal to each other.
    const bool bothNaN = std::isnan(stateA.mTolerance) && std::isnan(stateB.mTolerance);
    // NaN is unequal even to itself and would spoil the comparison, so both local copies get the
    // same number. With just one NaN the states stay different.
    if (bothNaN) {
        stateA.mTolerance = 0.0;
        stateB.mTolerance = 0.0;
    }
    *equal = stateA == stateB;
    return S_OK;
}

// Two interfaces depend on the kind. ReadState tells kinds apart by them, so a projected object
// must refuse the geographic one and the reverse.
bool SpatialReference::OffersInterface(REFIID iid) const noexcept {
    if (iid == IProjectedCoordinateSystem::kIid) {
        return state_.kind == CoordinateSystemKind::Projected;
    }
    if (iid == IGeographicCoordinateSystem::kIid) {
        return state_.kind == CoordinateSystemKind::Geographic;
    }
    return true;
}

HRESULT SpatialReference::get_Name(BSTR* name) noexcept {
    if (const HRESULT hr = EnterChecked<"ISpatialReference.get_Name", ISpatialReference>(name); FAILED(hr)) {
        return hr;
    }
    const std::u16string_view text = state_.kind == CoordinateSystemKind::Projected    ? u"Projected"
                                     : state_.kind == CoordinateSystemKind::Geographic ? u"Geographic"
                                                                                       : u"Unknown";
    if (FAILED(CopyToBstr(text, name))) {
        return RaiseOutOfMemory(ISpatialReference::kIid);
    }
    return S_OK;
}

HRESULT SpatialReference::get_LinearUnitCode(LONG* code) noexcept {
    return AnswerValue<"ISpatialReference.get_LinearUnitCode", ISpatialReference>(code, state_.unitCode);
}

// Fits a square grid to the rectangle: the longer side sets the units for both axes. In high
// precision x 0 to 1000 and y 0 to 500 give units of 9007199254740990 / 1000 = 9007199254740.99,
// with the origin at 0, 0. Tolerances stay as they are until SetDefaultTolerances or their own
// setters change them.
HRESULT SpatialReference::SetDomain(double xMin, double xMax, double yMin, double yMax) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialReference.SetDomain">(); FAILED(hr)) {
        return hr;
    }
    if (!std::isfinite(xMin) || !std::isfinite(xMax) || !std::isfinite(yMin) || !std::isfinite(yMax) ||
        !(xMin < xMax) || !(yMin < yMax)) {
        return Fail(E_INVALIDARG, u"The domain needs finite bounds with min below max.");
    }
    const double extent = std::max(xMax - xMin, yMax - yMin);
    const double units = GridRange(state_.highPrecision) / extent;
    // Finite bounds can still lie so far apart that their difference overflows: -1e308 to 1e308
    // gives infinity, hence units of 0, which fail here.
    if (!IsPositive(units)) {
        return Fail(E_INVALIDARG, u"The domain is too large.");
    }
    state_.falseX = xMin;
    state_.falseY = yMin;
    state_.xyUnits = units;
    return S_OK;
}

// Answers the whole square the grid covers, not the rectangle given to SetDomain: after x 0 to
// 1000 and y 0 to 500, yMax comes back as 1000, up to rounding.
HRESULT SpatialReference::GetDomain(double* xMin, double* xMax, double* yMin, double* yMax) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialReference.GetDomain">(); FAILED(hr)) {
        return hr;
    }
    if (!xMin || !xMax || !yMin || !yMax) {
        return NullPointer();
    }
    const double extent = GridRange(state_.highPrecision) / state_.xyUnits;
    *xMin = state_.falseX;
    *xMax = state_.falseX + extent;
    *yMin = state_.falseY;
    *yMax = state_.falseY + extent;
    return S_OK;
}

// Sets directly what SetDomain derives. The far end of the domain moves too, since GetDomain
// computes it from the origin, the units and the precision.
HRESULT SpatialReference::SetFalseOriginAndUnits(double falseX, double falseY, double xyUnits) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialReference.SetFalseOriginAndUnits">(); FAILED(hr)) {
        return hr;
    }
    if (!std::isfinite(falseX) || !std::isfinite(falseY) || !IsPositive(xyUnits)) {
        return Fail(E_INVALIDARG, u"The false origin must be finite and the units positive.");
    }
    state_.falseX = falseX;
    state_.falseY = falseY;
    state_.xyUnits = xyUnits;
    return S_OK;
}

HRESULT SpatialReference::GetFalseOriginAndUnits(double* falseX, double* falseY, double* xyUnits) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialReference.GetFalseOriginAndUnits">(); FAILED(hr)) {
        return hr;
    }
    if (!falseX || !falseY || !xyUnits) {
        return NullPointer();
    }
    *falseX = state_.falseX;
    *falseY = state_.falseY;
    *xyUnits = state_.xyUnits;
    return S_OK;
}

HRESULT SpatialReference::SetMFalseOriginAndUnits(double falseM, double mUnits) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialReference.SetMFalseOriginAndUnits">(); FAILED(hr)) {
        return hr;
    }
    if (!std::isfinite(falseM) || !IsPositive(mUnits)) {
        return Fail(E_INVALIDARG, u"The M origin must be finite and the M units positive.");
    }
    state_.falseM = falseM;
    state_.mUnits = mUnits;
    return S_OK;
}

HRESULT SpatialReference::GetMFalseOriginAndUnits(double* falseM, double* mUnits) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialReference.GetMFalseOriginAndUnits">(); FAILED(hr)) {
        return hr;
    }
    if (!falseM || !mUnits) {
        return NullPointer();
    }
    *falseM = state_.falseM;
    *mUnits = state_.mUnits;
    return S_OK;
}

// The single-axis form of SetDomain: in high precision 0 to 1000 gives mUnits of 9007199254740.99.
// The XY grid and mTolerance aren't touched.
HRESULT SpatialReference::SetMDomain(double mMin, double mMax) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialReference.SetMDomain">(); FAILED(hr)) {
        return hr;
    }
    if (!std::isfinite(mMin) || !std::isfinite(mMax) || !(mMin < mMax)) {
        return Fail(E_INVALIDARG, u"The M domain needs finite bounds with min below max.");
    }
    const double units = GridRange(state_.highPrecision) / (mMax - mMin);
    if (!IsPositive(units)) {
        return Fail(E_INVALIDARG, u"The M domain is too large.");
    }
    state_.falseM = mMin;
    state_.mUnits = units;
    return S_OK;
}

HRESULT SpatialReference::GetMDomain(double* mMin, double* mMax) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialReference.GetMDomain">(); FAILED(hr)) {
        return hr;
    }
    if (!mMin || !mMax) {
        return NullPointer();
    }
    *mMin = state_.falseM;
    *mMax = state_.falseM + GridRange(state_.highPrecision) / state_.mUnits;
    return S_OK;
}

// Changes only the flag. Origins and units stay, so the far ends of the domains move: at 10000
// units an axis spans 900719925474.099 in high precision and 214748.3646 otherwise. Set the
// precision before SetDomain or SetMDomain if those bounds are to hold.
HRESULT SpatialReference::put_IsHighPrecision(VARIANT_BOOL highPrecision) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialReference.put_IsHighPrecision">(); FAILED(hr)) {
        return hr;
    }
    state_.highPrecision = highPrecision != VARIANT_FALSE;
    return S_OK;
}

HRESULT SpatialReference::get_IsHighPrecision(VARIANT_BOOL* highPrecision) noexcept {
    return AnswerValue<"ISpatialReference.get_IsHighPrecision", ISpatialReference>(
        highPrecision, state_.highPrecision ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT SpatialReference::put_XYTolerance(double tolerance) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialReferenceTolerance.put_XYTolerance">(); FAILED(hr)) {
        return hr;
    }
    if (!IsPositive(tolerance)) {
        return Fail<ISpatialReferenceTolerance>(E_INVALIDARG, u"The XY tolerance must be positive.");
    }
    state_.xyTolerance = tolerance;
    return S_OK;
}

HRESULT SpatialReference::get_XYTolerance(double* tolerance) noexcept {
    return AnswerValue<"ISpatialReferenceTolerance.get_XYTolerance", ISpatialReferenceTolerance>(
        tolerance, state_.xyTolerance);
}

HRESULT SpatialReference::put_ZTolerance(double tolerance) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialReferenceTolerance.put_ZTolerance">(); FAILED(hr)) {
        return hr;
    }
    if (!IsPositive(tolerance)) {
        return Fail<ISpatialReferenceTolerance>(E_INVALIDARG, u"The Z tolerance must be positive.");
    }
    state_.zTolerance = tolerance;
    return S_OK;
}

HRESULT SpatialReference::get_ZTolerance(double* tolerance) noexcept {
    return AnswerValue<"ISpatialReferenceTolerance.get_ZTolerance", ISpatialReferenceTolerance>(
        tolerance, state_.zTolerance);
}

HRESULT SpatialReference::put_MTolerance(double tolerance) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialReferenceTolerance.put_MTolerance">(); FAILED(hr)) {
        return hr;
    }
    // NaN is a legal M tolerance, unlike for XY and Z, and needs its own test because IsPositive
    // refuses it.
    if (!std::isnan(tolerance) && !IsPositive(tolerance)) {
        return Fail<ISpatialReferenceTolerance>(E_INVALIDARG, u"The M tolerance must be positive or NaN.");
    }
    state_.mTolerance = tolerance;
    return S_OK;
}

HRESULT SpatialReference::get_MTolerance(double* tolerance) noexcept {
    return AnswerValue<"ISpatialReferenceTolerance.get_MTolerance", ISpatialReferenceTolerance>(
        tolerance, state_.mTolerance);
}

// Call it after changing units or domains if the tolerances are to follow, since those setters
// leave them alone.
HRESULT SpatialReference::SetDefaultTolerances() noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialReferenceTolerance.SetDefaultTolerances">(); FAILED(hr)) {
        return hr;
    }
    // Twice the resolution; z has no resolution of its own and follows XY.
    state_.xyTolerance = 2.0 / state_.xyUnits;
    state_.zTolerance = state_.xyTolerance;
    state_.mTolerance = 2.0 / state_.mUnits;
    return S_OK;
}

HRESULT SpatialReference::get_MetersPerUnit(double* meters) noexcept {
    return AnswerValue<"IProjectedCoordinateSystem.get_MetersPerUnit", IProjectedCoordinateSystem>(
        meters, platform::units::MetersPerUnit(state_.unitCode));
}

HRESULT SpatialReference::put_LinearUnitCode(LONG code) noexcept {
    if (const HRESULT hr = EnterOperation<"IProjectedCoordinateSystem.put_LinearUnitCode">(); FAILED(hr)) {
        return hr;
    }
    // Decimal degrees measure an angle and are refused by name; for other codes a factor of 0
    // meters means refusal. An accepted code rescales nothing: origins, grid units and tolerances
    // keep their numbers.
    if (code == LinearUnit::kDecimalDegrees || platform::units::MetersPerUnit(code) == 0.0) {
        return Fail<IProjectedCoordinateSystem>(E_INVALIDARG, u"Not a linear unit code.");
    }
    state_.unitCode = code;
    return S_OK;
}

// A fixed factor for degrees, about 0.0174533, whatever unitCode holds.
HRESULT SpatialReference::get_RadiansPerUnit(double* radians) noexcept {
    return AnswerValue<"IGeographicCoordinateSystem.get_RadiansPerUnit", IGeographicCoordinateSystem>(
        radians, std::numbers::pi / 180.0);
}

HRESULT SpatialReference::Clone(IClone** clone) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.Clone", IClone>(clone); FAILED(hr)) {
        return hr;
    }
    *clone = nullptr;
    ComPtr<SpatialReference> copy = Make(state_.kind);
    if (!copy) {
        return RaiseOutOfMemory(IClone::kIid);
    }
    // Copies the whole state, so a field added to State is cloned without a change here. Detach
    // then hands the reference to the caller.
    copy->state_ = state_;
    *clone = static_cast<IClone*>(copy.Detach());
    return S_OK;
}

HRESULT SpatialReference::Assign(IClone* source) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.Assign", IClone>(source); FAILED(hr)) {
        return hr;
    }
    State state;
    const HRESULT hr = ReadState(source, &state);
    if (hr == E_NOINTERFACE) {
        return Fail<IClone>(E_INVALIDARG, u"The source is not a spatial reference.");
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The kind decides which interfaces the object offers; taking over another kind would leave
    // callers holding an interface that OffersInterface now denies.
    if (state.kind != state_.kind) {
        return Fail<IClone>(E_INVALIDARG, u"The source is a spatial reference of another kind.");
    }
    state_ = state;
    return S_OK;
}

HRESULT SpatialReference::IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept {
    if (const HRESULT hr = EnterOperation<"IClone.IsEqual">(); FAILED(hr)) {
        return hr;
    }
    if (!other || !equal) {
        return NullPointer<IClone>();
    }
    *equal = VARIANT_FALSE;
    bool same = false;
    // The cast picks one interface base, as AreEqual takes an IUnknown and this object has several
    // interfaces to convert from. If other is no spatial reference, the answer is S_OK with
    // VARIANT_FALSE.
    const HRESULT hr = AreEqual(static_cast<ISpatialReference*>(this), other, &same);
    if (FAILED(hr)) {
        return hr;
    }
    *equal = same ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Asks whether both are the same object, not whether their values match: a fresh clone is equal
// but not identical.
HRESULT SpatialReference::IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept {
    return IsIdenticalObject(Identity(), other, same);
}

}  // namespace host
