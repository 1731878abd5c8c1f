/*
 * Exposes a rectangle, its spatial reference and two awareness flags as a COM object. Interface
 * methods first pass an Enter check or go through an Answer or Assign helper, then read or change
 * the fields directly. Methods that read other objects collect the values in a local first, so a
 * failed read leaves the bounds as they were. Clone, Assign and IsEqual cover the same four fields
 * and have to be extended together when state is added.
 */
#include "host/geometry/EnvelopeObject.h"

#include <cmath>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/clone_support.h"
#include "host/core/operations.h"
#include "host/geometry/geometry_support.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "platform/os/memory.h"

namespace host {

namespace geom = platform::geom;

namespace {

const ClassRegistrar kRegistrar({CLSID_Envelope, &CreateInstance<EnvelopeObject>});

// NaN differs from itself under ==, so without the second test two envelopes with the same NaN
// bound would compare as different.
bool SameNumber(double a, double b) noexcept {
    return a == b || (std::isnan(a) && std::isnan(b));
}

}  // namespace

// For callers inside the host: it replaces bounds and reference together, without the entry check
// the interface methods make, and leaves the Z and M flags alone.
void EnvelopeObject::SetValue(const geom::Envelope& bounds, ISpatialReference* reference) noexcept {
    bounds_ = bounds;
    reference_ = reference;
}

// The answer is constant: a filled envelope reports kNull too, so the type does not tell whether
// it is empty; get_IsEmpty does.
HRESULT EnvelopeObject::get_GeometryType(LONG* type) noexcept {
    return AnswerValue<"IGeometry.get_GeometryType", IGeometry>(type, ShapeType::kNull);
}

HRESULT EnvelopeObject::get_IsEmpty(VARIANT_BOOL* empty) noexcept {
    return AnswerValue<"IGeometry.get_IsEmpty", IGeometry>(empty,
                                                           bounds_.IsEmpty() ? VARIANT_TRUE : VARIANT_FALSE);
}

// Clears the bounds only; the spatial reference and the flags stay.
HRESULT EnvelopeObject::SetEmpty() noexcept {
    if (const HRESULT hr = EnterOperation<"IGeometry.SetEmpty">(); FAILED(hr)) {
        return hr;
    }
    bounds_.SetEmpty();
    return S_OK;
}

HRESULT EnvelopeObject::putref_SpatialReference(ISpatialReference* reference) noexcept {
    if (const HRESULT hr = EnterOperation<"IGeometry.putref_SpatialReference">(); FAILED(hr)) {
        return hr;
    }
    // Relabels the envelope without converting its coordinates.
    reference_ = reference;
    return S_OK;
}

HRESULT EnvelopeObject::get_SpatialReference(ISpatialReference** reference) noexcept {
    return AnswerHeldObject<"IGeometry.get_SpatialReference", IGeometry>(reference, reference_);
}

HRESULT EnvelopeObject::get_Envelope(IEnvelope** envelope) noexcept {
    if (const HRESULT hr = EnterChecked<"IGeometry.get_Envelope", IGeometry>(envelope); FAILED(hr)) {
        return hr;
    }
    *envelope = nullptr;
    // Passes on bounds and reference but not the Z and M flags, which only Clone carries over.
    return MakeEnvelope(bounds_, reference_.Get(), envelope);
}

HRESULT EnvelopeObject::Project(ISpatialReference* reference) noexcept {
    if (const HRESULT hr = EnterOperation<"IGeometry.Project">(); FAILED(hr)) {
        return hr;
    }
    // The helper receives the held and the wanted reference but not the bounds, so this call
    // leaves the coordinates and reference_ unchanged whatever it answers.
    return ProjectOnto(reference_.Get(), reference, IGeometry::kIid);
}

HRESULT EnvelopeObject::PutCoords(double xMin, double yMin, double xMax, double yMax) noexcept {
    if (const HRESULT hr = EnterOperation<"IEnvelope.PutCoords">(); FAILED(hr)) {
        return hr;
    }
    bounds_.PutCoords(xMin, yMin, xMax, yMax);
    return S_OK;
}

HRESULT EnvelopeObject::QueryCoords(double* xMin, double* yMin, double* xMax, double* yMax) noexcept {
    if (const HRESULT hr = EnterOperation<"IEnvelope.QueryCoords">(); FAILED(hr)) {
        return hr;
    }
    // All four pointers are checked before the first write, so a null one leaves no partly filled
    // result.
    if (!xMin || !yMin || !xMax || !yMax) {
        return NullPointer();
    }
    *xMin = bounds_.xmin;
    *yMin = bounds_.ymin;
    *xMax = bounds_.xmax;
    *yMax = bounds_.ymax;
    return S_OK;
}

// Shared by the four bound getters, which pass the member to read. Each has already made its entry
// check under its own method name, so none is made here.
HRESULT EnvelopeObject::GetBound(double geom::Envelope::*bound, double* value) noexcept {
    if (!value) {
        return NullPointer();
    }
    *value = bounds_.*bound;
    return S_OK;
}

HRESULT EnvelopeObject::get_XMin(double* value) noexcept {
    if (const HRESULT hr = EnterOperation<"IEnvelope.get_XMin">(); FAILED(hr)) {
        return hr;
    }
    return GetBound(&geom::Envelope::xmin, value);
}

HRESULT EnvelopeObject::put_XMin(double value) noexcept {
    // The helper gets the address of this one bound, so xMax is neither consulted nor moved. The
    // other three setters work alike; PutCoords replaces all four in one call.
    return AssignValue<"IEnvelope.put_XMin">(&bounds_.xmin, value);
}

HRESULT EnvelopeObject::get_YMin(double* value) noexcept {
    if (const HRESULT hr = EnterOperation<"IEnvelope.get_YMin">(); FAILED(hr)) {
        return hr;
    }
    return GetBound(&geom::Envelope::ymin, value);
}

HRESULT EnvelopeObject::put_YMin(double value) noexcept {
    return AssignValue<"IEnvelope.put_YMin">(&bounds_.ymin, value);
}

HRESULT EnvelopeObject::get_XMax(double* value) noexcept {
    if (const HRESULT hr = EnterOperation<"IEnvelope.get_XMax">(); FAILED(hr)) {
        return hr;
    }
    return GetBound(&geom::Envelope::xmax, value);
}

HRESULT EnvelopeObject::put_XMax(double value) noexcept {
    return AssignValue<"IEnvelope.put_XMax">(&bounds_.xmax, value);
}

HRESULT EnvelopeObject::get_YMax(double* value) noexcept {
    if (const HRESULT hr = EnterOperation<"IEnvelope.get_YMax">(); FAILED(hr)) {
        return hr;
    }
    return GetBound(&geom::Envelope::ymax, value);
}

HRESULT EnvelopeObject::put_YMax(double value) noexcept {
    return AssignValue<"IEnvelope.put_YMax">(&bounds_.ymax, value);
}

HRESULT EnvelopeObject::get_Width(double* width) noexcept {
    return AnswerValue<"IEnvelope.get_Width", IEnvelope>(width, bounds_.Width());
}

HRESULT EnvelopeObject::get_Height(double* height) noexcept {
    return AnswerValue<"IEnvelope.get_Height", IEnvelope>(height, bounds_.Height());
}

HRESULT EnvelopeObject::Expand(double dx, double dy, VARIANT_BOOL asRatio) noexcept {
    if (const HRESULT hr = EnterOperation<"IEnvelope.Expand">(); FAILED(hr)) {
        return hr;
    }
    // Checked before the bounds are touched, since a NaN or an infinity would carry over into
    // them.
    if (!std::isfinite(dx) || !std::isfinite(dy)) {
        return Fail(E_INVALIDARG, u"The expansion must be finite.");
    }
    bounds_.Expand(dx, dy, asRatio != VARIANT_FALSE);
    return S_OK;
}

// Reads the other envelope through its interface, so any implementation of IEnvelope will do,
// unlike in Assign. Its spatial reference is not looked at: the coordinates are combined as plain
// numbers.
HRESULT EnvelopeObject::Union(IEnvelope* other) noexcept {
    if (const HRESULT hr = EnterChecked<"IEnvelope.Union", IEnvelope>(other); FAILED(hr)) {
        return hr;
    }
    // A local copy keeps bounds_ intact if the query fails, and lets an envelope be united with
    // itself.
    geom::Envelope added;
    const HRESULT hr = other->QueryCoords(&added.xmin, &added.ymin, &added.xmax, &added.ymax);
    if (FAILED(hr)) {
        return hr;
    }
    // An empty envelope has no corners worth keeping, so it takes over the other's bounds instead
    // of merging with them.
    if (bounds_.IsEmpty()) {
        bounds_ = added;
    } else {
        bounds_.Merge(added);
    }
    return S_OK;
}

// Replaces the bounds instead of extending them. With a count of 0 points may be null, and the
// result is a default-constructed envelope.
HRESULT EnvelopeObject::DefineFromPoints(LONG count, IPoint* const* points) noexcept {
    if (const HRESULT hr = EnterOperation<"IEnvelope.DefineFromPoints">(); FAILED(hr)) {
        return hr;
    }
    if (count < 0) {
        return Fail(E_INVALIDARG, u"The point count is negative.");
    }
    if (count > 0 && !points) {
        return NullPointer();
    }
    // Built aside and stored after the loop, so a null or unreadable point halfway through the
    // array leaves the old bounds in place.
    geom::Envelope defined;
    for (LONG i = 0; i < count; ++i) {
        if (!points[i]) {
            return NullPointer();
        }
        geom::Vertex vertex;
        const HRESULT hr = ReadVertex(points[i], &vertex);
        if (FAILED(hr)) {
            return hr;
        }
        defined.Merge(vertex.x, vertex.y);
    }
    bounds_ = defined;
    return S_OK;
}

HRESULT EnvelopeObject::get_LowerLeft(IPoint** point) noexcept {
    if (const HRESULT hr = EnterChecked<"IEnvelope.get_LowerLeft", IEnvelope>(point); FAILED(hr)) {
        return hr;
    }
    *point = nullptr;
    return MakePoint(bounds_.LowerLeft(), reference_.Get(), point);
}

HRESULT EnvelopeObject::Clone(IClone** clone) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.Clone", IClone>(clone); FAILED(hr)) {
        return hr;
    }
    *clone = nullptr;
    ComPtr<EnvelopeObject> copy = Make();
    if (!copy) {
        return RaiseOutOfMemory(IClone::kIid);
    }
    copy->bounds_ = bounds_;
    // The copy refers to the same spatial reference object; the reference itself is not cloned.
    copy->reference_ = reference_;
    copy->zAware_ = zAware_;
    copy->mAware_ = mAware_;
    *clone = static_cast<IClone*>(copy.Detach());
    return S_OK;
}

HRESULT EnvelopeObject::Assign(IClone* source) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.Assign", IClone>(source); FAILED(hr)) {
        return hr;
    }
    // Needs the concrete class to reach the private fields, so an envelope of another
    // implementation is refused even though it offers IEnvelope.
    const EnvelopeObject* other = dynamic_cast<const EnvelopeObject*>(source);
    if (!other) {
        return Fail<IClone>(E_INVALIDARG, u"The source is not an envelope.");
    }
    bounds_ = other->bounds_;
    reference_ = other->reference_;
    zAware_ = other->zAware_;
    mAware_ = other->mAware_;
    return S_OK;
}

HRESULT EnvelopeObject::IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept {
    if (const HRESULT hr = EnterOperation<"IClone.IsEqual">(); FAILED(hr)) {
        return hr;
    }
    if (!other || !equal) {
        return NullPointer<IClone>();
    }
    *equal = VARIANT_FALSE;
    // An object of another class is a valid question with the answer false, not an error as in
    // Assign.
    const EnvelopeObject* that = dynamic_cast<const EnvelopeObject*>(other);
    if (!that || zAware_ != that->zAware_ || mAware_ != that->mAware_) {
        return S_OK;
    }
    // Two empty envelopes are equal whatever numbers their corners hold; otherwise the four bounds
    // must match exactly, with no tolerance.
    const bool sameBounds =
        (bounds_.IsEmpty() && that->bounds_.IsEmpty()) ||
        (SameNumber(bounds_.xmin, that->bounds_.xmin) && SameNumber(bounds_.ymin, that->bounds_.ymin) &&
         SameNumber(bounds_.xmax, that->bounds_.xmax) && SameNumber(bounds_.ymax, that->bounds_.ymax));
    if (!sameBounds) {
        return S_OK;
    }
    bool same = false;
    // Left until last because it is the one comparison that can fail; *equal is already false by
    // then, so a failure leaves a defined value.
    const HRESULT hr = SameReference(reference_.Get(), that->reference_.Get(), &same);
    if (FAILED(hr)) {
        return hr;
    }
    *equal = same ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Passes on this object's identity and the other pointer alone; bounds, reference and flags play
// no part, unlike in IsEqual.
HRESULT EnvelopeObject::IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept {
    return IsIdenticalObject(Identity(), other, same);
}

HRESULT EnvelopeObject::get_ZAware(VARIANT_BOOL* aware) noexcept {
    return AnswerValue<"IZAware.get_ZAware", IZAware>(aware, zAware_ ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT EnvelopeObject::put_ZAware(VARIANT_BOOL aware) noexcept {
    if (const HRESULT hr = EnterOperation<"IZAware.put_ZAware">(); FAILED(hr)) {
        return hr;
    }
    // Any nonzero value counts as true and is normalised: after putting 1, get_ZAware answers
    // VARIANT_TRUE, which is -1. The bounds are not affected.
    zAware_ = aware != VARIANT_FALSE;
    return S_OK;
}

HRESULT EnvelopeObject::get_MAware(VARIANT_BOOL* aware) noexcept {
    return AnswerValue<"IMAware.get_MAware", IMAware>(aware, mAware_ ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT EnvelopeObject::put_MAware(VARIANT_BOOL aware) noexcept {
    if (const HRESULT hr = EnterOperation<"IMAware.put_MAware">(); FAILED(hr)) {
        return hr;
    }
    // Normalised like the Z flag. Besides the getter, Clone, Assign and IsEqual read it, so two
    // envelopes with equal bounds but different flags are not equal.
    mAware_ = aware != VARIANT_FALSE;
    return S_OK;
}

HRESULT EnvelopeObject::DropMs() noexcept {
    if (const HRESULT hr = EnterOperation<"IMAware.DropMs">(); FAILED(hr)) {
        return hr;
    }
    // An envelope holds no measures.
    return S_OK;
}

}  // namespace host
