#include "host/data/SpatialFilter.h"

#include <memory>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/geometry/ShapeValue.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/geometry/areas.h"
#include "platform/hxcore/string.h"

namespace host {

namespace {

namespace geom = platform::geom;

const ClassRegistrar kRegistrar({CLSID_SpatialFilter, &CreateInstance<SpatialFilter>});

// The prepared test of one search: the query geometry's envelope and, for kIntersects, a copy of its value
// (the search owns it, so moving the filter's geometry later changes nothing in a running search).
class SpatialTest {
public:
    SpatialTest(size_t shapeField, LONG relation) noexcept : shapeField_(shapeField), relation_(relation) {}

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
        if (FAILED(geom::CopyGeometry(*value, &query_))) {
            return E_OUTOFMEMORY;
        }
        // A query the kernel cannot take fails here rather than leaving out every row.
        bool meets = false;
        const HRESULT hr = geom::Relate(query_, query_, geom::Relation::Intersects, &meets);
        if (FAILED(hr)) {
            return hr == E_OUTOFMEMORY ? hr : E_FAIL;
        }
        return S_OK;
    }

    const geom::Envelope& Bounds() const noexcept { return bounds_; }

    // The kernel's predicates allocate outside the allocation hook, so an injected failure cannot make the
    // test leave out a row that meets the geometry.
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
        // A shape the kernel cannot take is left out: the test cannot say that it meets the geometry.
        bool meets = false;
        return SUCCEEDED(geom::Relate(query_, *shape, geom::Relation::Intersects, &meets)) && meets;
    }

private:
    size_t shapeField_;
    LONG relation_;
    geom::Envelope bounds_;
    geom::Geometry query_;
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
        // A matching shape's envelope meets the query's, so a search may start from the spatial index.
        clause->SetShapeBounds(static_cast<size_t>(field), test->Bounds());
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
    return AnswerHeldObject<"ISpatialFilter.get_Geometry", ISpatialFilter>(geometry, geometry_);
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
    return AnswerValue<"ISpatialFilter.get_SpatialRel", ISpatialFilter>(relation, relation_);
}

HRESULT SpatialFilter::put_GeometryField(BSTR name) noexcept {
    return AssignText<"ISpatialFilter.put_GeometryField", ISpatialFilter>(&geometryField_, name);
}

HRESULT SpatialFilter::get_GeometryField(BSTR* name) noexcept {
    return AnswerText<"ISpatialFilter.get_GeometryField", ISpatialFilter>(name, View(geometryField_));
}

}  // namespace host
