#pragma once

// MultipartObject<Derived, Primary, Extra...>: the common part of polylines and polygons on top of
// GeometryObject: the vertices over all parts (IPointCollection) and the known-simple flag of
// ITopologicalOperator, plus the Extra interfaces. Derived writes Simplify and the constructive operations.
// One thread at a time.

#include <cstddef>
#include <new>

#include "host/geometry/GeometryObject.h"

namespace host {

template <typename Derived, typename Primary, typename... Extra>
class MultipartObject
    : public GeometryObject<Derived, Primary, IPointCollection, ITopologicalOperator, Extra...> {
    using Base = GeometryObject<Derived, Primary, IPointCollection, ITopologicalOperator, Extra...>;

public:
    // IPointCollection
    HRESULT get_PointCount(LONG* count) noexcept override {
        if (const HRESULT hr = EnterOperation<"IPointCollection.get_PointCount">(); FAILED(hr)) {
            return hr;
        }
        if (!count) {
            return PointsNullPointer();
        }
        *count = static_cast<LONG>(platform::geom::PointCount(this->geometry_));
        return S_OK;
    }

    HRESULT get_Point(LONG index, IPoint** point) noexcept override {
        if (const HRESULT hr = EnterOperation<"IPointCollection.get_Point">(); FAILED(hr)) {
            return hr;
        }
        if (!point) {
            return PointsNullPointer();
        }
        *point = nullptr;
        platform::geom::Vertex vertex;
        if (index < 0 || !platform::geom::GetVertex(this->geometry_, static_cast<size_t>(index), &vertex)) {
            return OutOfRange();
        }
        return MakePoint(vertex, this->reference_.Get(), point);
    }

    HRESULT AddPoint(IPoint* point) noexcept override {
        if (const HRESULT hr = EnterOperation<"IPointCollection.AddPoint">(); FAILED(hr)) {
            return hr;
        }
        if (!point) {
            return PointsNullPointer();
        }
        if (platform::geom::PointCount(this->geometry_) >= platform::geom::kMaxPointCount) {
            return PointsFail(E_INVALIDARG, u"The geometry has too many vertices.");
        }
        platform::geom::Vertex vertex;
        const HRESULT hr = ReadVertex(point, &vertex);
        if (FAILED(hr)) {
            return hr;
        }
        if (FAILED(platform::geom::AddVertex(&this->geometry_, vertex))) {
            return RaiseOutOfMemory(IPointCollection::kIid);
        }
        this->geometry_.knownSimple = false;
        return S_OK;
    }

    HRESULT SetPointsZ(LONG count, const double* xyz) noexcept override {
        if (const HRESULT hr = EnterOperation<"IPointCollection.SetPointsZ">(); FAILED(hr)) {
            return hr;
        }
        if (count < 0 || static_cast<size_t>(count) > platform::geom::kMaxPointCount) {
            return PointsFail(E_INVALIDARG, u"The point count is out of range.");
        }
        if (count > 0 && !xyz) {
            return PointsNullPointer();
        }
        try {
            platform::geom::PathList parts;
            if (count > 0) {
                platform::geom::Path& path = parts.emplace_back();
                path.reserve(static_cast<size_t>(count));
                for (LONG i = 0; i < count; ++i) {
                    platform::geom::Vertex vertex;
                    vertex.x = xyz[3 * i];
                    vertex.y = xyz[3 * i + 1];
                    vertex.z = xyz[3 * i + 2];
                    path.push_back(vertex);
                }
            }
            this->geometry_.parts = std::move(parts);
        } catch (const std::bad_alloc&) {
            return RaiseOutOfMemory(IPointCollection::kIid);
        }
        // The z values are kept only by a Z-aware geometry.
        this->geometry_.zAware = true;
        this->geometry_.knownSimple = false;
        return S_OK;
    }

    HRESULT QueryPoints(LONG index, LONG count, double* xy) noexcept override {
        if (const HRESULT hr = EnterOperation<"IPointCollection.QueryPoints">(); FAILED(hr)) {
            return hr;
        }
        if (!InRange(index, count)) {
            return OutOfRange();
        }
        if (count > 0 && !xy) {
            return PointsNullPointer();
        }
        for (LONG i = 0; i < count; ++i) {
            platform::geom::Vertex vertex;
            (void)platform::geom::GetVertex(this->geometry_, static_cast<size_t>(index + i), &vertex);
            xy[2 * i] = vertex.x;
            xy[2 * i + 1] = vertex.y;
        }
        return S_OK;
    }

    HRESULT ReplacePoints(LONG index, LONG count, const double* xy) noexcept override {
        if (const HRESULT hr = EnterOperation<"IPointCollection.ReplacePoints">(); FAILED(hr)) {
            return hr;
        }
        if (!InRange(index, count)) {
            return OutOfRange();
        }
        if (count > 0 && !xy) {
            return PointsNullPointer();
        }
        for (LONG i = 0; i < count; ++i) {
            const size_t at = static_cast<size_t>(index + i);
            platform::geom::Vertex vertex;
            (void)platform::geom::GetVertex(this->geometry_, at, &vertex);
            vertex.x = xy[2 * i];
            vertex.y = xy[2 * i + 1];
            (void)platform::geom::SetVertex(&this->geometry_, at, vertex);
        }
        this->geometry_.knownSimple = false;
        return S_OK;
    }

    // ITopologicalOperator (the known-simple flag)
    HRESULT put_IsKnownSimple(VARIANT_BOOL simple) noexcept override {
        if (const HRESULT hr = EnterOperation<"ITopologicalOperator.put_IsKnownSimple">(); FAILED(hr)) {
            return hr;
        }
        this->geometry_.knownSimple = simple != VARIANT_FALSE;
        return S_OK;
    }

    HRESULT get_IsKnownSimple(VARIANT_BOOL* simple) noexcept override {
        if (const HRESULT hr = EnterOperation<"ITopologicalOperator.get_IsKnownSimple">(); FAILED(hr)) {
            return hr;
        }
        if (!simple) {
            return RaiseError(E_POINTER, ITopologicalOperator::kIid, u"Null pointer.");
        }
        *simple = this->geometry_.knownSimple ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

protected:
    explicit MultipartObject(platform::geom::Kind kind) noexcept : Base(kind) {}

    ~MultipartObject() = default;

    static HRESULT PointsNullPointer() noexcept {
        return RaiseError(E_POINTER, IPointCollection::kIid, u"Null pointer.");
    }

    static HRESULT PointsFail(HRESULT hr, std::u16string_view text) noexcept {
        return RaiseError(hr, IPointCollection::kIid, text);
    }

    static HRESULT OutOfRange() noexcept {
        return PointsFail(E_INVALIDARG, u"The vertex index is out of range.");
    }

    // Whether [index, index + count) lies within the vertices.
    bool InRange(LONG index, LONG count) const noexcept {
        const size_t points = platform::geom::PointCount(this->geometry_);
        return index >= 0 && count >= 0 && static_cast<size_t>(index) <= points &&
               static_cast<size_t>(count) <= points - static_cast<size_t>(index);
    }
};

}  // namespace host
