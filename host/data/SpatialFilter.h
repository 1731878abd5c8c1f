#pragma once

// A spatial filter: a query filter that also keeps the rows whose shape meets a geometry. The geometry is
// kept as given (a reference) and read when a table prepares a search with the filter, so changing it
// between searches changes what the next search finds. Without a geometry it filters as a query filter.
//
// The spatial test itself is attached to the where clause a table prepares (AttachSpatialTest), so that
// every search, update, count, delete and selection of the table honours it.

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/data/QueryFilter.h"
#include "host/data/TableStore.h"
#include "host/data/WhereClause.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"

namespace host {

class SpatialFilter final : public HostObject<SpatialFilter, ISpatialFilter> {
public:
    SpatialFilter() noexcept = default;
    ~SpatialFilter() = default;

    // IQueryFilter
    HRESULT put_WhereClause(BSTR clause) noexcept override { return texts_.PutWhereClause(clause); }

    HRESULT get_WhereClause(BSTR* clause) noexcept override { return texts_.GetWhereClause(clause); }

    HRESULT put_SubFields(BSTR fields) noexcept override { return texts_.PutSubFields(fields); }

    HRESULT get_SubFields(BSTR* fields) noexcept override { return texts_.GetSubFields(fields); }

    HRESULT AddField(BSTR name) noexcept override { return texts_.AddField(name); }

    // ISpatialFilter. The relation is host::SpatialRelation::kIntersects until set; other values than the
    // two relations are E_INVALIDARG. An empty geometry field names the table's shape field.
    HRESULT putref_Geometry(IGeometry* geometry) noexcept override;
    HRESULT get_Geometry(IGeometry** geometry) noexcept override;
    HRESULT put_SpatialRel(LONG relation) noexcept override;
    HRESULT get_SpatialRel(LONG* relation) noexcept override;
    HRESULT put_GeometryField(BSTR name) noexcept override;
    HRESULT get_GeometryField(BSTR* name) noexcept override;

private:
    FilterTexts texts_;
    ComPtr<IGeometry> geometry_;
    LONG relation_ = SpatialRelation::kIntersects;
    String geometryField_;
};

// When filter is a spatial filter with a geometry, attaches its test to clause: with kIntersects a row
// matches when its shape intersects the geometry (boundaries included), with kEnvelopeIntersects when the
// envelopes of both intersect. Rows with a null or empty shape never match, nor does any row for an empty
// geometry. E_INVALIDARG (raised with ITable's IID) when the geometry field is not a geometry field of
// store or the geometry cannot be read; E_FAIL when it cannot be evaluated. S_OK with clause unchanged for
// any other filter.
[[nodiscard]] HRESULT AttachSpatialTest(IQueryFilter* filter,
                                        const TableStore& store,
                                        WhereClause* clause) noexcept;

}  // namespace host
