/*
 * Implements the value, copy, comparison, awareness, M range and shape buffer calls once for the
 * geometry classes that derive from it. A call enters its named operation, checks its arguments,
 * and then reads or changes geometry_, the one kernel value behind the interfaces. Calls that
 * change the value go through NoteEdit first, so that a spatial index can learn of edits to a
 * shape it has read. Failures of the kernel and the codec become raised errors that carry the
 * interface's id. What differs between kinds is reached through Self(), at compile time and
 * without virtual calls.
 */
#pragma once

// GeometryObject<Derived, Primary, Extra...>: the common part of the host's points, polylines and polygons, a
// COM face over one kernel geometry value and a spatial reference. It answers IGeometry through Primary,
// IClone (a value copy), IZAware, IMAware, IMRange (only while M-aware) and IShapeBuffer, and adds Extra.
// Derived sets the value's kind in its constructor and gives kGeometryType; it may narrow emptiness with
// `bool ValueIsEmpty() const noexcept`. One thread at a time.

#include <cmath>
#include <utility>

#include "host/core/HostObject.h"
#include "host/core/answers.h"
#include "host/core/clone_support.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/geometry/IndexedGeometry.h"
#include "host/geometry/ShapeBufferCodec.h"
#include "host/geometry/geometry_support.h"
#include "host/interfaces/geometry.h"
#include "platform/com/interfaces.h"
#include "platform/geometry/ops.h"

namespace host {

template <typename Derived, typename Primary, typename... Extra>
class GeometryObject
    : public HostObject<Derived, Primary, IClone, IZAware, IMAware, IMRange, IShapeBuffer, Extra...> {
public:
    // The answer follows the current flag, so put_MAware can change it during the object's life.
    // Interfaces other than IMRange are not held back here.
    bool OffersInterface(REFIID iid) const noexcept { return iid != IMRange::kIid || geometry_.mAware; }

    // The value, for the host's own code and tests.
    const platform::geom::Geometry& Value() const noexcept { return geometry_; }

    // A version in Derived hides this one. Code in this class must therefore call it through
    // Self(), or the narrower rule is skipped.
    bool ValueIsEmpty() const noexcept { return platform::geom::IsEmpty(geometry_); }

    // Marks the object as read by a spatial index: from now on its edits are counted (IndexedGeometryEdits).
    void MarkIndexed() const noexcept { indexed_ = true; }

    // Replaces the value (of this object's kind) and the reference, for results handed out by the host.
    void AdoptValue(platform::geom::Geometry&& value, ISpatialReference* reference) noexcept {
        // The kind of the new value is not checked. A value of another kind would change
        // geometry_.kind while get_GeometryType went on answering Derived::kGeometryType.
        this->NoteEdit();
        geometry_ = std::move(value);
        reference_ = reference;
    }

    // IGeometry
    HRESULT get_GeometryType(LONG* type) noexcept override {
        return AnswerValue<"IGeometry.get_GeometryType", IGeometry>(type, Derived::kGeometryType);
    }

    HRESULT get_IsEmpty(VARIANT_BOOL* empty) noexcept override {
        return AnswerValue<"IGeometry.get_IsEmpty", IGeometry>(
            empty, Self().ValueIsEmpty() ? VARIANT_TRUE : VARIANT_FALSE);
    }

    HRESULT SetEmpty() noexcept override {
        if (const HRESULT hr = EnterOperation<"IGeometry.SetEmpty">(); FAILED(hr)) {
            return hr;
        }
        this->NoteEdit();
        platform::geom::SetEmpty(&geometry_);
        return S_OK;
    }

    HRESULT putref_SpatialReference(ISpatialReference* reference) noexcept override {
        if (const HRESULT hr = EnterOperation<"IGeometry.putref_SpatialReference">(); FAILED(hr)) {
            return hr;
        }
        // The coordinates stay as they are, so no edit is counted: an index keeps envelopes, and
        // these do not move.
        reference_ = reference;
        return S_OK;
    }

    HRESULT get_SpatialReference(ISpatialReference** reference) noexcept override {
        return AnswerHeldObject<"IGeometry.get_SpatialReference", IGeometry>(reference, reference_);
    }

    HRESULT get_Envelope(IEnvelope** envelope) noexcept override {
        if (const HRESULT hr = EnterChecked<"IGeometry.get_Envelope", IGeometry>(envelope); FAILED(hr)) {
            return hr;
        }
        *envelope = nullptr;
        // An empty geometry is answered with a default envelope and S_OK. The kernel is not asked
        // for the bounds of a value that Derived calls empty.
        platform::geom::Envelope bounds;
        if (!Self().ValueIsEmpty()) {
            bounds = platform::geom::QueryEnvelope(geometry_);
        }
        return MakeEnvelope(bounds, reference_.Get(), envelope);
    }

    HRESULT Project(ISpatialReference* reference) noexcept override {
        if (const HRESULT hr = EnterOperation<"IGeometry.Project">(); FAILED(hr)) {
            return hr;
        }
        // Only the two references are passed on, so the vertices and reference_ do not change
        // through this call.
        return ProjectOnto(reference_.Get(), reference, IGeometry::kIid);
    }

    // IClone
    HRESULT Clone(IClone** clone) noexcept override {
        if (const HRESULT hr = EnterChecked<"IClone.Clone", IClone>(clone); FAILED(hr)) {
            return hr;
        }
        *clone = nullptr;
        // The copy starts unmarked: indexed_ is not carried over, because no index has read the
        // new object. The spatial reference object is shared, not cloned.
        ComPtr<Derived> copy = Derived::Make();
        if (!copy || FAILED(platform::geom::CopyGeometry(geometry_, &copy->geometry_))) {
            return RaiseOutOfMemory(IClone::kIid);
        }
        copy->reference_ = reference_;
        *clone = static_cast<IClone*>(copy.Detach());
        // Detach passes the copy's reference count on to the caller, who has to release it.
        return S_OK;
    }

    HRESULT Assign(IClone* source) noexcept override {
        if (const HRESULT hr = EnterChecked<"IClone.Assign", IClone>(source); FAILED(hr)) {
            return hr;
        }
        // The cast goes from the interface to the concrete class, so it gives null for another
        // kind of geometry and for an IClone implemented by another class. Only then may the
        // private fields of the source be read.
        const Derived* other = dynamic_cast<const Derived*>(source);
        if (!other) {
            return RaiseError(E_INVALIDARG, IClone::kIid, u"The source is a geometry of another kind.");
        }
        this->NoteEdit();
        if (FAILED(platform::geom::CopyGeometry(other->geometry_, &geometry_))) {
            return RaiseOutOfMemory(IClone::kIid);
        }
        // The reference is taken over only once the value has been copied, so a failed copy keeps
        // the old reference.
        reference_ = other->reference_;
        return S_OK;
    }

    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept override {
        if (const HRESULT hr = EnterOperation<"IClone.IsEqual">(); FAILED(hr)) {
            return hr;
        }
        if (!other || !equal) {
            return RaiseError(E_POINTER, IClone::kIid, u"Null pointer.");
        }
        *equal = VARIANT_FALSE;
        // Another kind of object is an answer, not an error: the result stays false with S_OK.
        // Assign fails in the same case.
        const Derived* that = dynamic_cast<const Derived*>(other);
        if (!that || !SameGeometry(geometry_, that->geometry_)) {
            return S_OK;
        }
        // References are compared only when the geometries match. If that comparison fails, its
        // error is returned and *equal stays false.
        bool same = false;
        const HRESULT hr = SameReference(reference_.Get(), that->reference_.Get(), &same);
        if (FAILED(hr)) {
            return hr;
        }
        *equal = same ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept override {
        // The object's identity is passed, not its value, so a fresh clone is not identical to its
        // source.
        return IsIdenticalObject(this->Identity(), other, same);
    }

    // IZAware
    HRESULT get_ZAware(VARIANT_BOOL* aware) noexcept override {
        return AnswerValue<"IZAware.get_ZAware", IZAware>(aware,
                                                          geometry_.zAware ? VARIANT_TRUE : VARIANT_FALSE);
    }

    HRESULT put_ZAware(VARIANT_BOOL aware) noexcept override {
        if (const HRESULT hr = EnterOperation<"IZAware.put_ZAware">(); FAILED(hr)) {
            return hr;
        }
        this->NoteEdit();
        // Only the flag changes. The z values stay in the vertices, so turning awareness off and
        // on again loses nothing. Testing against VARIANT_FALSE also takes a plain 1 as true,
        // although VARIANT_TRUE is -1.
        geometry_.zAware = aware != VARIANT_FALSE;
        return S_OK;
    }

    // IMAware
    HRESULT get_MAware(VARIANT_BOOL* aware) noexcept override {
        return AnswerValue<"IMAware.get_MAware", IMAware>(aware,
                                                          geometry_.mAware ? VARIANT_TRUE : VARIANT_FALSE);
    }

    HRESULT put_MAware(VARIANT_BOOL aware) noexcept override {
        if (const HRESULT hr = EnterOperation<"IMAware.put_MAware">(); FAILED(hr)) {
            return hr;
        }
        this->NoteEdit();
        // This flag also decides whether OffersInterface admits IMRange.
        geometry_.mAware = aware != VARIANT_FALSE;
        return S_OK;
    }

    HRESULT DropMs() noexcept override {
        if (const HRESULT hr = EnterOperation<"IMAware.DropMs">(); FAILED(hr)) {
            return hr;
        }
        this->NoteEdit();
        platform::geom::DropMs(&geometry_);
        return S_OK;
    }

    // IMRange
    HRESULT get_MMin(double* m) noexcept override {
        if (const HRESULT hr = EnterChecked<"IMRange.get_MMin", IMRange>(m); FAILED(hr)) {
            return hr;
        }
        // MRange writes both ends of the range, so the one not asked for goes into a local.
        double mMax = 0.0;
        (void)platform::geom::MRange(geometry_, m, &mMax);
        return S_OK;
    }

    HRESULT get_MMax(double* m) noexcept override {
        if (const HRESULT hr = EnterChecked<"IMRange.get_MMax", IMRange>(m); FAILED(hr)) {
            return hr;
        }
        double mMin = 0.0;
        (void)platform::geom::MRange(geometry_, &mMin, m);
        return S_OK;
    }

    HRESULT InterpolateMs(double startM, double endM) noexcept override {
        if (const HRESULT hr = EnterOperation<"IMRange.InterpolateMs">(); FAILED(hr)) {
            return hr;
        }
        this->NoteEdit();
        platform::geom::InterpolateMs(&geometry_, startM, endM);
        return S_OK;
    }

    // IShapeBuffer
    HRESULT get_ExportSize(LONG option, LONG* size) noexcept override {
        if (const HRESULT hr = EnterChecked<"IShapeBuffer.get_ExportSize", IShapeBuffer>(size); FAILED(hr)) {
            return hr;
        }
        *size = 0;
        // The codec is told of emptiness separately, because Derived may call a value empty that
        // still holds something. Export passes the same answer, which keeps the size and the
        // written bytes in step.
        const HRESULT hr = ShapeBufferCodec::ExportSize(geometry_, Self().ValueIsEmpty(), option, size);
        if (FAILED(hr)) {
            return RaiseError(hr, IShapeBuffer::kIid, u"The geometry has no shape buffer.");
        }
        return S_OK;
    }

    HRESULT Export(LONG option, LONG size, BYTE* buffer) noexcept override {
        if (const HRESULT hr = EnterOperation<"IShapeBuffer.Export">(); FAILED(hr)) {
            return hr;
        }
        const HRESULT hr = ShapeBufferCodec::Export(geometry_, Self().ValueIsEmpty(), option, size, buffer);
        if (hr == E_POINTER) {
            return RaiseError(hr, IShapeBuffer::kIid, u"Null pointer.");
        }
        // Failures other than a null pointer share this text, but keep their own code.
        if (FAILED(hr)) {
            return RaiseError(hr, IShapeBuffer::kIid, u"The buffer is too small for the geometry.");
        }
        return S_OK;
    }

    HRESULT Import(LONG size, const BYTE* buffer) noexcept override {
        if (const HRESULT hr = EnterOperation<"IShapeBuffer.Import">(); FAILED(hr)) {
            return hr;
        }
        // Counted before the buffer is read, so an import that fails has been counted too. The
        // count may run ahead of the real changes.
        this->NoteEdit();
        const HRESULT hr = ShapeBufferCodec::Import(size, buffer, &geometry_);
        if (hr == E_POINTER) {
            return RaiseError(hr, IShapeBuffer::kIid, u"Null pointer.");
        }
        if (hr == E_OUTOFMEMORY) {
            return RaiseOutOfMemory(IShapeBuffer::kIid);
        }
        if (FAILED(hr)) {
            return RaiseError(hr, IShapeBuffer::kIid, u"The shape buffer is malformed or of another kind.");
        }
        return S_OK;
    }

protected:
    // The kind is fixed here for the object's life as far as this class goes, so it has to agree
    // with Derived::kGeometryType.
    explicit GeometryObject(platform::geom::Kind kind) noexcept { geometry_.kind = kind; }

    // Called before every change of the value.
    void NoteEdit() noexcept {
        // Objects that no index has read cost nothing here. A derived class that changes geometry_
        // directly has to call this as well, or an index may go on using an old envelope.
        if (indexed_) {
            CountIndexedGeometryEdit();
        }
    }

    ~GeometryObject() = default;

    // Valid because Derived inherits from this very instantiation. It must not be used in the
    // constructor or destructor, where the Derived part does not exist.
    Derived& Self() noexcept { return *static_cast<Derived*>(this); }

    const Derived& Self() const noexcept { return *static_cast<const Derived*>(this); }

    // The awareness flags and the known-simple flag live inside this value, next to the vertices.
    platform::geom::Geometry geometry_;
    // Mutable because reading a shape into an index is a const act for the shape. Nothing in this
    // class clears it again.
    mutable bool indexed_ = false;
    ComPtr<ISpatialReference> reference_;
};

}  // namespace host
