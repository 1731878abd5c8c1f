#include "host/data/SpatialFilter.h"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <geos_c.h>

#include "host/core/ClassRegistrar.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/data/ShapeValue.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"

namespace host {

namespace {

namespace geom = platform::geom;

const ClassRegistrar kRegistrar({CLSID_SpatialFilter, &CreateInstance<SpatialFilter>});

// A GEOS context for one prepared test; one thread uses it at a time, as the cursor that holds it.
class GeosContext {
public:
    GeosContext() noexcept : handle_(GEOS_init_r()) {}

    ~GeosContext() {
        if (handle_) {
            GEOS_finish_r(handle_);
        }
    }

    GeosContext(const GeosContext&) = delete;
    GeosContext& operator=(const GeosContext&) = delete;

    GEOSContextHandle_t Get() const noexcept { return handle_; }

private:
    GEOSContextHandle_t handle_;
};

// Owns a GEOS geometry of a context.
class GeosGeometry {
public:
    GeosGeometry(GEOSContextHandle_t handle, GEOSGeometry* geometry) noexcept
        : handle_(handle),
          geometry_(geometry) {}

    ~GeosGeometry() {
        if (geometry_) {
            GEOSGeom_destroy_r(handle_, geometry_);
        }
    }

    GeosGeometry(const GeosGeometry&) = delete;
    GeosGeometry& operator=(const GeosGeometry&) = delete;

    GEOSGeometry* Get() const noexcept { return geometry_; }

    GEOSGeometry* Release() noexcept { return std::exchange(geometry_, nullptr); }

    void Reset(GEOSGeometry* geometry) noexcept {
        if (geometry_) {
            GEOSGeom_destroy_r(handle_, geometry_);
        }
        geometry_ = geometry;
    }

private:
    GEOSContextHandle_t handle_;
    GEOSGeometry* geometry_;
};

// The (x, y) of the vertices as a GEOS coordinate sequence, closed when close is set and the path is not;
// a single vertex is doubled, so that a one-vertex path still makes a (zero-length) line. Null on failure.
GEOSCoordSequence* Sequence(GEOSContextHandle_t handle, const geom::Path& path, bool close) noexcept {
    const size_t count = path.size();
    const bool closing =
        close && count > 0 && (path.front().x != path.back().x || path.front().y != path.back().y);
    const size_t total = count == 1 ? 2 : count + (closing ? 1 : 0);
    if (total > geom::kMaxPointCount + 1) {
        return nullptr;
    }
    GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(handle, static_cast<unsigned>(total), 2);
    if (!sequence) {
        return nullptr;
    }
    for (size_t i = 0; i < total; ++i) {
        const geom::Vertex& vertex = path[i < count ? i : 0];
        if (!GEOSCoordSeq_setXY_r(handle, sequence, static_cast<unsigned>(i), vertex.x, vertex.y)) {
            GEOSCoordSeq_destroy_r(handle, sequence);
            return nullptr;
        }
    }
    return sequence;
}

// The geometry in GEOS form; null for an empty geometry (*failed false) or when it cannot be built
// (*failed true). Polygon rings are combined by symmetric difference, so holes cut their shells whatever
// the ring order and orientation.
GEOSGeometry* ToGeos(GEOSContextHandle_t handle, const geom::Geometry& geometry, bool* failed) noexcept {
    *failed = false;
    // GEOS allocates outside the allocation hook; so does this list, so that an injected failure cannot
    // make a row test drop a row that meets the geometry.
    std::vector<GEOSGeometry*> members;
    const auto dropMembers = [&]() noexcept {
        for (GEOSGeometry* member : members) {
            GEOSGeom_destroy_r(handle, member);
        }
        members.clear();
    };
    try {
        switch (geometry.kind) {
            case geom::Kind::Point:
            case geom::Kind::Multipoint: {
                for (const geom::Path& part : geometry.parts) {
                    for (const geom::Vertex& vertex : part) {
                        if (std::isnan(vertex.x) || std::isnan(vertex.y)) {
                            continue;
                        }
                        members.reserve(members.size() + 1);
                        GEOSGeometry* point = GEOSGeom_createPointFromXY_r(handle, vertex.x, vertex.y);
                        if (!point) {
                            dropMembers();
                            *failed = true;
                            return nullptr;
                        }
                        members.push_back(point);
                    }
                }
                if (members.empty()) {
                    return nullptr;
                }
                GEOSGeometry* made = GEOSGeom_createCollection_r(handle, GEOS_MULTIPOINT, members.data(),
                                                                 static_cast<unsigned>(members.size()));
                // GEOS owns the members once they are handed over, also when it fails.
                members.clear();
                *failed = !made;
                return made;
            }
            case geom::Kind::Polyline: {
                for (const geom::Path& part : geometry.parts) {
                    if (part.empty()) {
                        continue;
                    }
                    members.reserve(members.size() + 1);
                    GEOSCoordSequence* sequence = Sequence(handle, part, false);
                    GEOSGeometry* line = sequence ? GEOSGeom_createLineString_r(handle, sequence) : nullptr;
                    if (!line) {
                        dropMembers();
                        *failed = true;
                        return nullptr;
                    }
                    members.push_back(line);
                }
                if (members.empty()) {
                    return nullptr;
                }
                GEOSGeometry* made = GEOSGeom_createCollection_r(handle, GEOS_MULTILINESTRING, members.data(),
                                                                 static_cast<unsigned>(members.size()));
                // GEOS owns the members once they are handed over, also when it fails.
                members.clear();
                *failed = !made;
                return made;
            }
            case geom::Kind::Polygon: {
                GeosGeometry combined(handle, nullptr);
                for (const geom::Path& ring : geometry.parts) {
                    if (ring.size() < 3) {
                        continue;
                    }
                    GEOSCoordSequence* sequence = Sequence(handle, ring, true);
                    GEOSGeometry* linear = sequence ? GEOSGeom_createLinearRing_r(handle, sequence) : nullptr;
                    GEOSGeometry* shell =
                        linear ? GEOSGeom_createPolygon_r(handle, linear, nullptr, 0) : nullptr;
                    if (!shell) {
                        *failed = true;
                        return nullptr;
                    }
                    if (!combined.Get()) {
                        combined.Reset(shell);
                        continue;
                    }
                    GeosGeometry piece(handle, shell);
                    GEOSGeometry* joined = GEOSSymDifference_r(handle, combined.Get(), piece.Get());
                    if (!joined) {
                        *failed = true;
                        return nullptr;
                    }
                    combined.Reset(joined);
                }
                return combined.Release();
            }
        }
    } catch (...) {
        dropMembers();
        *failed = true;
    }
    return nullptr;
}

// The prepared test of one search: the query geometry, its envelope and, for kIntersects, its GEOS form.
class SpatialTest {
public:
    SpatialTest(size_t shapeField, LONG relation) noexcept : shapeField_(shapeField), relation_(relation) {}

    ~SpatialTest() {
        if (prepared_) {
            GEOSPreparedGeom_destroy_r(context_.Get(), prepared_);
        }
    }

    SpatialTest(const SpatialTest&) = delete;
    SpatialTest& operator=(const SpatialTest&) = delete;

    // Reads the query geometry. E_INVALIDARG when it cannot be read, E_FAIL when it cannot be evaluated,
    // E_OUTOFMEMORY.
    HRESULT Prepare(IGeometry* geometry) noexcept {
        geom::Geometry scratch;
        const geom::Geometry* value = ReadGeometry(geometry, &scratch);
        if (!value) {
            return E_INVALIDARG;
        }
        bounds_ = geom::QueryEnvelope(*value);
        if (relation_ != SpatialRelation::kIntersects || bounds_.IsEmpty()) {
            return S_OK;
        }
        if (!context_.Get()) {
            return E_OUTOFMEMORY;
        }
        bool failed = false;
        query_.Reset(ToGeos(context_.Get(), *value, &failed));
        if (failed) {
            return E_FAIL;
        }
        if (!query_.Get()) {
            bounds_.SetEmpty();
            return S_OK;
        }
        prepared_ = GEOSPrepare_r(context_.Get(), query_.Get());
        return prepared_ ? S_OK : E_FAIL;
    }

    bool Matches(const VARIANT* values, size_t count) const noexcept {
        if (shapeField_ >= count || bounds_.IsEmpty()) {
            return false;
        }
        const VARIANT& value = values[shapeField_];
        if ((value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) || !value.punkVal) {
            return false;
        }
        geom::Geometry scratch;
        const geom::Geometry* shape = ReadGeometry(value.punkVal, &scratch);
        if (!shape || !geom::QueryEnvelope(*shape).IsIntersecting(bounds_)) {
            return false;
        }
        if (relation_ == SpatialRelation::kEnvelopeIntersects) {
            return true;
        }
        // A shape GEOS cannot take is left out: the test cannot say that it meets the geometry.
        bool failed = false;
        const GeosGeometry row(context_.Get(), ToGeos(context_.Get(), *shape, &failed));
        return row.Get() && GEOSPreparedIntersects_r(context_.Get(), prepared_, row.Get()) == 1;
    }

private:
    size_t shapeField_;
    LONG relation_;
    geom::Envelope bounds_;
    GeosContext context_;
    GeosGeometry query_{context_.Get(), nullptr};
    const GEOSPreparedGeometry* prepared_ = nullptr;
};

}  // namespace

HRESULT AttachSpatialTest(IQueryFilter* filter, const TableStore& store, WhereClause* clause) noexcept {
    if (!filter) {
        return S_OK;
    }
    ComPtr<ISpatialFilter> spatial;
    if (FAILED(
            filter->QueryInterface(ISpatialFilter::kIid, reinterpret_cast<void**>(spatial.GetAddressOf())))) {
        return S_OK;
    }
    ComPtr<IGeometry> geometry;
    if (const HRESULT hr = spatial->get_Geometry(geometry.GetAddressOf()); FAILED(hr) || !geometry) {
        return hr;
    }
    LONG relation = SpatialRelation::kIntersects;
    HxCore::BString fieldName;
    if (const HRESULT hr = spatial->get_SpatialRel(&relation); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = spatial->get_GeometryField(&fieldName); FAILED(hr)) {
        return hr;
    }
    const LONG field = fieldName.View().empty() ? store.ShapeField() : store.FindField(fieldName.View());
    if (field < 0 || store.Field(static_cast<size_t>(field)).type != FieldType::kGeometry) {
        return RaiseError(E_INVALIDARG, ITable::kIid,
                          u"The spatial filter names no geometry field of the table.");
    }
    return Guarded(ITable::kIid, [&] {
        const std::shared_ptr<SpatialTest> test =
            std::make_shared<SpatialTest>(static_cast<size_t>(field), relation);
        const HRESULT hr = test->Prepare(geometry.Get());
        if (hr == E_OUTOFMEMORY) {
            return RaiseOutOfMemory(ITable::kIid);
        }
        if (hr == E_INVALIDARG) {
            return RaiseError(hr, ITable::kIid, u"The spatial filter's geometry cannot be read.");
        }
        if (FAILED(hr)) {
            return RaiseError(hr, ITable::kIid, u"The spatial filter's geometry cannot be evaluated.");
        }
        clause->SetRowTest(
            [test](const VARIANT* values, size_t count) { return test->Matches(values, count); });
        return S_OK;
    });
}

HRESULT SpatialFilter::putref_Geometry(IGeometry* geometry) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialFilter.putref_Geometry">(); FAILED(hr)) {
        return hr;
    }
    geometry_ = geometry;
    return S_OK;
}

HRESULT SpatialFilter::get_Geometry(IGeometry** geometry) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialFilter.get_Geometry">(); FAILED(hr)) {
        return hr;
    }
    if (!geometry) {
        return NullPointer();
    }
    *geometry = ComPtr<IGeometry>(geometry_).Detach();
    return S_OK;
}

HRESULT SpatialFilter::put_SpatialRel(LONG relation) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialFilter.put_SpatialRel">(); FAILED(hr)) {
        return hr;
    }
    if (relation != SpatialRelation::kIntersects && relation != SpatialRelation::kEnvelopeIntersects) {
        return Fail(E_INVALIDARG, u"The spatial relation is not supported.");
    }
    relation_ = relation;
    return S_OK;
}

HRESULT SpatialFilter::get_SpatialRel(LONG* relation) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialFilter.get_SpatialRel">(); FAILED(hr)) {
        return hr;
    }
    if (!relation) {
        return NullPointer();
    }
    *relation = relation_;
    return S_OK;
}

HRESULT SpatialFilter::put_GeometryField(BSTR name) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialFilter.put_GeometryField">(); FAILED(hr)) {
        return hr;
    }
    return Guarded(ISpatialFilter::kIid, [&] {
        geometryField_.assign(platform::com::BstrView(name));
        return S_OK;
    });
}

HRESULT SpatialFilter::get_GeometryField(BSTR* name) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialFilter.get_GeometryField">(); FAILED(hr)) {
        return hr;
    }
    if (!name) {
        return NullPointer();
    }
    return CopyToBstr(View(geometryField_), name);
}

}  // namespace host
