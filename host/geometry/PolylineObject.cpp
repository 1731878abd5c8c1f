/*
 * Implements the polyline's COM methods over a kernel value: end points, positions and pieces
 * along the curve, normals, segment listing and edits in place. Each public method enters its
 * operation, directly or through a helper, before its own work; the private GetEnd, PutEnd and
 * HandOut rely on their callers for that. Derived curves are built in a local value and wrapped by
 * HandOut, which gives them this polyline's reference. Edits call NoteEdit first and then change
 * geometry_ through the kernel.
 */
#include "host/geometry/PolylineObject.h"

#include <algorithm>
#include <cmath>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/interfaces/host_guids.h"

namespace host {

namespace geom = platform::geom;

namespace {

// Constructed during static initialization, it pairs the class id with the factory for this class.
const ClassRegistrar kRegistrar({CLSID_Polyline, &CreateInstance<PolylineObject>});

}  // namespace

HRESULT PolylineObject::HandOut(geom::Geometry&& value, IPolyline** polyline) noexcept {
    // The object is made before the value is moved into it, and *polyline is written last, so on
    // failure the null stored by the caller stays. Detach passes the reference to the receiver,
    // who must release it.
    ComPtr<PolylineObject> made = Make();
    if (!made) {
        return RaiseOutOfMemory(IPolyline::kIid);
    }
    made->geometry_ = std::move(value);
    made->reference_ = reference_;
    *polyline = static_cast<IPolyline*>(made.Detach());
    return S_OK;
}

HRESULT PolylineObject::GetEnd(bool from, IPoint** point) noexcept {
    if (!point) {
        // Serves both end getters: from selects the start of the curve, otherwise the end. The
        // operation has already been entered by the getter.
        return NullPointer();
    }
    *point = nullptr;
    // An empty polyline hands out an empty point.
    geom::Vertex vertex;
    (void)(from ? geom::GetFromPoint(geometry_, &vertex) : geom::GetToPoint(geometry_, &vertex));
    return MakePoint(vertex, reference_.Get(), point);
}

HRESULT PolylineObject::PutEnd(bool from, IPoint* point) noexcept {
    if (!point) {
        return NullPointer();
    }
    geom::Vertex vertex;
    // The point is read in full before NoteEdit, so an unreadable point leaves the polyline
    // untouched.
    HRESULT hr = ReadVertex(point, &vertex);
    if (FAILED(hr)) {
        return hr;
    }
    NoteEdit();
    hr = from ? geom::SetFromPoint(&geometry_, vertex) : geom::SetToPoint(&geometry_, vertex);
    // Every failure to set an end is reported as lack of memory, whatever code the kernel gave.
    if (FAILED(hr)) {
        return RaiseOutOfMemory(IPolyline::kIid);
    }
    return S_OK;
}

HRESULT PolylineObject::get_FromPoint(IPoint** point) noexcept {
    if (const HRESULT hr = EnterOperation<"IPolyline.get_FromPoint">(); FAILED(hr)) {
        return hr;
    }
    return GetEnd(true, point);
}

HRESULT PolylineObject::put_FromPoint(IPoint* point) noexcept {
    if (const HRESULT hr = EnterOperation<"IPolyline.put_FromPoint">(); FAILED(hr)) {
        return hr;
    }
    return PutEnd(true, point);
}

HRESULT PolylineObject::get_ToPoint(IPoint** point) noexcept {
    if (const HRESULT hr = EnterOperation<"IPolyline.get_ToPoint">(); FAILED(hr)) {
        return hr;
    }
    return GetEnd(false, point);
}

HRESULT PolylineObject::put_ToPoint(IPoint* point) noexcept {
    if (const HRESULT hr = EnterOperation<"IPolyline.put_ToPoint">(); FAILED(hr)) {
        return hr;
    }
    return PutEnd(false, point);
}

HRESULT PolylineObject::get_Length(double* length) noexcept {
    return AnswerValue<"IPolyline.get_Length", IPolyline>(length, geom::Length(geometry_));
}

HRESULT PolylineObject::GetSubcurve(double from,
                                    double to,
                                    VARIANT_BOOL asRatio,
                                    IPolyline** piece) noexcept {
    if (const HRESULT hr = EnterChecked<"IPolyline.GetSubcurve", IPolyline>(piece); FAILED(hr)) {
        return hr;
    }
    *piece = nullptr;
    // NaN is refused up front because it compares false with everything, so range tests on it
    // decide nothing.
    if (std::isnan(from) || std::isnan(to)) {
        return Fail(E_INVALIDARG, u"A position along the curve is NaN.");
    }
    geom::Geometry result;
    // Comparing with VARIANT_FALSE makes any nonzero flag count as true, not only VARIANT_TRUE
    // (-1).
    const HRESULT hr = geom::SubCurve(geometry_, from, to, asRatio != VARIANT_FALSE, &result);
    if (hr == E_OUTOFMEMORY) {
        return RaiseOutOfMemory(IPolyline::kIid);
    }
    if (FAILED(hr)) {
        return Fail(hr, u"The sub-curve cannot be made.");
    }
    return HandOut(std::move(result), piece);
}

HRESULT PolylineObject::QueryPoint(double distance,
                                   VARIANT_BOOL asRatio,
                                   LONG extension,
                                   IPoint* point) noexcept {
    if (const HRESULT hr = EnterChecked<"IPolyline.QueryPoint", IPolyline>(point); FAILED(hr)) {
        return hr;
    }
    if (std::isnan(distance)) {
        return Fail(E_INVALIDARG, u"The distance along the curve is NaN.");
    }
    // Extended before the start only, a position beyond the end lands as far before the start: the point
    // just past a curve's start is asked for as a ratio a little above 1.
    if (extension == host::CurveExtension::kAtStart) {
        // With length 8 and ratio 1.25 the position is 10, which is 2 past the end, so distance
        // becomes -2. The flag must be cleared with it, because -2 is now a length and would
        // otherwise be read as a ratio. Positions up to the end pass through unchanged, ratio or
        // not.
        const double length = geom::Length(geometry_);
        const double position = asRatio != VARIANT_FALSE ? distance * length : distance;
        if (position > length) {
            distance = -(position - length);
            asRatio = VARIANT_FALSE;
        }
    }
    geom::Vertex vertex;
    const HRESULT found =
        geom::PointAtDistance(geometry_, distance, asRatio != VARIANT_FALSE, extension, &vertex);
    if (FAILED(found)) {
        return Fail(found, u"The point along the curve cannot be found.");
    }
    // No point at that position is not an error: the caller's point is emptied and S_FALSE
    // returned, so a caller testing only SUCCEEDED must still check for an empty point.
    if (found == S_FALSE) {
        const HRESULT hr = point->SetEmpty();
        return FAILED(hr) ? hr : S_FALSE;
    }
    const HRESULT hr = WriteVertex(vertex, reference_.Get(), point);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT PolylineObject::QueryNormal(double ratio, double length, IPolyline** normal) noexcept {
    if (const HRESULT hr = EnterChecked<"IPolyline.QueryNormal", IPolyline>(normal); FAILED(hr)) {
        return hr;
    }
    *normal = nullptr;
    if (std::isnan(ratio) || std::isnan(length)) {
        return Fail(E_INVALIDARG, u"The ratio or the length of the normal is NaN.");
    }
    geom::Segment segment;
    const HRESULT found = geom::Normal(geometry_, ratio, length, &segment);
    if (FAILED(found)) {
        return Fail(found, u"The normal cannot be made.");
    }
    // The normal becomes a polyline of two vertices that carries this curve's z and m awareness.
    geom::Geometry line{.kind = geom::Kind::Polyline, .zAware = geometry_.zAware, .mAware = geometry_.mAware};
    HRESULT hr = geom::AddVertex(&line, segment.from);
    if (SUCCEEDED(hr)) {
        hr = geom::AddVertex(&line, segment.to);
    }
    if (FAILED(hr)) {
        return RaiseOutOfMemory(IPolyline::kIid);
    }
    hr = HandOut(std::move(line), normal);
    // The kernel's own success code is passed on, so an S_FALSE from Normal reaches the caller
    // along with the line.
    return FAILED(hr) ? hr : found;
}

HRESULT PolylineObject::ReverseOrientation() noexcept {
    if (const HRESULT hr = EnterOperation<"IPolyline.ReverseOrientation">(); FAILED(hr)) {
        return hr;
    }
    NoteEdit();
    geom::Reverse(&geometry_);
    return S_OK;
}

HRESULT PolylineObject::Densify(double maxSegment, double maxDeviation) noexcept {
    if (const HRESULT hr = EnterOperation<"IPolyline.Densify">(); FAILED(hr)) {
        return hr;
    }
    NoteEdit();
    const HRESULT hr = geom::Densify(&geometry_, maxSegment, maxDeviation);
    // Memory is told apart from the other failures, which are all described as too many vertices
    // but keep their code.
    if (hr == E_OUTOFMEMORY) {
        return RaiseOutOfMemory(IPolyline::kIid);
    }
    if (FAILED(hr)) {
        return Fail(hr, u"Densifying would make too many vertices.");
    }
    return S_OK;
}

HRESULT PolylineObject::Generalize(double maxOffset) noexcept {
    return GeneralizeValue<"IPolyline.Generalize">(maxOffset);
}

HRESULT PolylineObject::get_HasNonLinearSegments(VARIANT_BOOL* nonLinear) noexcept {
    return AnswerValue<"IPolyline.get_HasNonLinearSegments", IPolyline>(
        nonLinear, geom::HasNonLinearSegments(geometry_) ? VARIANT_TRUE : VARIANT_FALSE);
}

size_t PolylineObject::SegmentCount() const noexcept {
    size_t count = 0;
    for (const geom::Path& part : geometry_.parts) {
        // A part of n vertices has n - 1 segments, and parts are not joined to each other: parts
        // of 4, 1 and 0 vertices give 3. The test for fewer than 2 also keeps the unsigned
        // subtraction from wrapping on an empty part.
        count += part.size() < 2 ? 0 : part.size() - 1;
    }
    return count;
}

HRESULT PolylineObject::get_SegmentCount(LONG* count) noexcept {
    return AnswerValue<"IPolyline.get_SegmentCount", IPolyline>(count, static_cast<LONG>(SegmentCount()));
}

HRESULT PolylineObject::QuerySegments(LONG index, LONG count, double* coordinates, LONG* returned) noexcept {
    if (const HRESULT hr = EnterChecked<"IPolyline.QuerySegments", IPolyline>(returned); FAILED(hr)) {
        return hr;
    }
    *returned = 0;
    const size_t segments = SegmentCount();
    // An index equal to the segment count is allowed and yields zero segments, so a caller reading
    // in blocks can stop on an empty answer. The sign tests come first because a negative index
    // would turn into a huge size_t.
    if (index < 0 || count < 0 || static_cast<size_t>(index) > segments) {
        return Fail(E_INVALIDARG, u"The segment index or count is out of range.");
    }
    // Asking past the end is cut short, not refused: with 5 segments, index 3 and count 10, wanted
    // is 2. The buffer must hold four doubles for each segment returned, and may be null when
    // there are none.
    const size_t wanted = std::min(static_cast<size_t>(count), segments - static_cast<size_t>(index));
    if (wanted > 0 && !coordinates) {
        return NullPointer();
    }
    size_t seen = 0;
    size_t written = 0;
    for (const geom::Path& part : geometry_.parts) {
        // seen numbers the segments across all parts, and k starts at 1 so that the numbering
        // agrees with SegmentCount. With parts of 3 and 4 vertices, index 1 and count 2, segment 0
        // is skipped, the last segment of the first part fills out 0 to 3, and the first of the
        // second part fills 4 to 7.
        for (size_t k = 1; k < part.size() && written < wanted; ++k, ++seen) {
            if (seen < static_cast<size_t>(index)) {
                continue;
            }
            double* out = coordinates + 4 * written;
            out[0] = part[k - 1].x;
            out[1] = part[k - 1].y;
            out[2] = part[k].x;
            out[3] = part[k].y;
            ++written;
        }
    }
    *returned = static_cast<LONG>(written);
    return S_OK;
}

HRESULT PolylineObject::Simplify() noexcept {
    if (const HRESULT hr = EnterOperation<"ITopologicalOperator.Simplify">(); FAILED(hr)) {
        return hr;
    }
    NoteEdit();
    const HRESULT hr = geom::SimplifyPolyline(&geometry_);
    if (FAILED(hr)) {
        // The error is raised for ITopologicalOperator, the interface this method belongs to,
        // instead of IPolyline as in the methods above.
        return hr == E_OUTOFMEMORY ? RaiseOutOfMemory(ITopologicalOperator::kIid)
                                   : Fail<ITopologicalOperator>(hr, u"The polyline cannot be simplified.");
    }
    return S_OK;
}

}  // namespace host
