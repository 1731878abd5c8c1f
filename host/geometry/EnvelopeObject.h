/*
 * Holds one bounding box for COM callers and for host code, with its whole state in four private
 * fields. COM callers reach it through several interfaces of the same object, so a change made
 * through one is seen through the others. Host code can read and write the box directly, without
 * going through the COM calls. The Z and M flags are stored beside the box rather than inside it.
 */
#pragma once

// The host's envelope: a closed axis-aligned rectangle over a kernel envelope, with a spatial reference and
// Z and M awareness flags. It has no shape type (get_GeometryType answers ShapeType::kNull) and so no shape
// buffer. One thread at a time.

#include "host/core/HostObject.h"
#include "host/interfaces/geometry.h"
#include "platform/com/interfaces.h"
#include "platform/geometry/model.h"

namespace host {

class EnvelopeObject final : public HostObject<EnvelopeObject, IEnvelope, IClone, IZAware, IMAware> {
public:
    EnvelopeObject() noexcept = default;
    ~EnvelopeObject() = default;

    // The reference is to the live field, so it shows later edits and must not outlive the object.
    // Copy the value to keep a snapshot.
    const platform::geom::Envelope& Value() const noexcept { return bounds_; }

    // Takes box and reference together and returns nothing, so a caller cannot be told of a
    // failure.
    void SetValue(const platform::geom::Envelope& bounds, ISpatialReference* reference) noexcept;

    // IGeometry
    HRESULT get_GeometryType(LONG* type) noexcept override;
    HRESULT get_IsEmpty(VARIANT_BOOL* empty) noexcept override;
    HRESULT SetEmpty() noexcept override;
    HRESULT putref_SpatialReference(ISpatialReference* reference) noexcept override;
    HRESULT get_SpatialReference(ISpatialReference** reference) noexcept override;
    HRESULT get_Envelope(IEnvelope** envelope) noexcept override;
    HRESULT Project(ISpatialReference* reference) noexcept override;

    // IEnvelope
    HRESULT PutCoords(double xMin, double yMin, double xMax, double yMax) noexcept override;
    // The bounds come in the same order as in PutCoords. All four have one type, so the compiler
    // does not catch a swapped pair.
    HRESULT QueryCoords(double* xMin, double* yMin, double* xMax, double* yMax) noexcept override;
    HRESULT get_XMin(double* value) noexcept override;
    HRESULT put_XMin(double value) noexcept override;
    HRESULT get_YMin(double* value) noexcept override;
    HRESULT put_YMin(double value) noexcept override;
    HRESULT get_XMax(double* value) noexcept override;
    HRESULT put_XMax(double value) noexcept override;
    HRESULT get_YMax(double* value) noexcept override;
    HRESULT put_YMax(double value) noexcept override;
    HRESULT get_Width(double* width) noexcept override;
    HRESULT get_Height(double* height) noexcept override;
    HRESULT Expand(double dx, double dy, VARIANT_BOOL asRatio) noexcept override;
    HRESULT Union(IEnvelope* other) noexcept override;
    HRESULT DefineFromPoints(LONG count, IPoint* const* points) noexcept override;
    HRESULT get_LowerLeft(IPoint** point) noexcept override;

    // IClone
    HRESULT Clone(IClone** clone) noexcept override;
    HRESULT Assign(IClone* source) noexcept override;
    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept override;
    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept override;

    // IZAware
    HRESULT get_ZAware(VARIANT_BOOL* aware) noexcept override;
    HRESULT put_ZAware(VARIANT_BOOL aware) noexcept override;

    // IMAware
    HRESULT get_MAware(VARIANT_BOOL* aware) noexcept override;
    HRESULT put_MAware(VARIANT_BOOL aware) noexcept override;
    HRESULT DropMs() noexcept override;

private:
    // Reads one bound into value.
    HRESULT GetBound(double platform::geom::Envelope::*bound, double* value) noexcept;

    // A new object starts with the default kernel envelope, the same value that
    // GeometryObject::get_Envelope passes on for an empty geometry.
    platform::geom::Envelope bounds_;
    ComPtr<ISpatialReference> reference_;
    bool zAware_ = false;
    // Turning this on adds no interface: IMRange is not among the bases, unlike in GeometryObject.
    bool mAware_ = false;
};

}  // namespace host
