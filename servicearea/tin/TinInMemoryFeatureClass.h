#pragma once

// TinInMemoryFeatureClass: the smallest feature class a host TIN's polygon extraction can write into. It
// answers the few calls such a writer makes (look up the field, perhaps add it, take a feature buffer and
// an insert cursor, set each shape and its value, insert, flush) and E_NOTIMPL to everything else. The
// shapes and values are kept in two lists, and read back through ITinInMemoryFeatureClass, the i-th shape
// with the i-th value. The first field lookup since construction answers -1 and every later one 2, on
// whichever face it is asked. No error information of its own. One thread.

#include <cstdint>

#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

#include "com/Unknown.h"
#include "containers/HeapArray.h"
#include "servicearea/tin/ServiceAreaTinInterfaces.h"

namespace meridane {

class TinInMemoryFeatureClass;

// The faces, each over its own interface table, so that methods of one name on two faces (AddField of the
// class and of the fields) answer differently.
class TinFeatureClassFace : public DelegatingInterface<TinInMemoryFeatureClass, IFeatureClass> {
public:
    // IClass
    HRESULT FindField(BSTR name, LONG* index) noexcept override;
    HRESULT get_Fields(IFields** fields) noexcept override;
    // Accepted and ignored.
    HRESULT AddField(IField* field) noexcept override;
    HRESULT DeleteField(IField* field) noexcept override;
    HRESULT get_OIDFieldName(BSTR* name) noexcept override;
    // IObjectClass
    HRESULT get_AliasName(BSTR* name) noexcept override;
    HRESULT put_AliasName(BSTR name) noexcept override;
    HRESULT get_Name(BSTR* name) noexcept override;
    // A host UID holding the text of the host's ordinary feature CLSID.
    HRESULT get_CLSID(IUID** rowClass) noexcept override;
    HRESULT get_Workspace(IWorkspace** workspace) noexcept override;
    HRESULT get_SpatialReference(ISpatialReference** reference) noexcept override;
    // ITable
    HRESULT RowCount(IQueryFilter* filter, LONG* count) noexcept override;
    HRESULT CreateRow(IRow** row) noexcept override;
    HRESULT GetRow(LONG oid, IRow** row) noexcept override;
    HRESULT GetRows(ILongArray* oids, VARIANT_BOOL recycling, ICursor** cursor) noexcept override;
    // 3, polylines.
    HRESULT get_ShapeType(LONG* type) noexcept override;
    // 1, simple features.
    HRESULT get_FeatureType(LONG* type) noexcept override;
    HRESULT get_ShapeFieldName(BSTR* name) noexcept override;
    HRESULT get_Extent(IEnvelope** extent) noexcept override;
    HRESULT Search(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) noexcept override;
    HRESULT Select(IQueryFilter* filter, ISelectionSet** selection) noexcept override;
    HRESULT DeleteSearchedRows(IQueryFilter* filter) noexcept override;
    HRESULT Truncate() noexcept override;
    HRESULT CreateRowBuffer(IRowBuffer** buffer) noexcept override;
    HRESULT CreateFeature(IFeature** feature) noexcept override;
    // The object's own buffer face.
    HRESULT CreateFeatureBuffer(IFeatureBuffer** buffer) noexcept override;
    // 0 whatever the filter.
    HRESULT FeatureCount(IQueryFilter* filter, LONG* count) noexcept override;
    HRESULT GetFeature(LONG oid, IFeature** feature) noexcept override;
    HRESULT Update(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) noexcept override;
    // The object's own cursor face.
    HRESULT Insert(VARIANT_BOOL useBuffering, ICursor** cursor) noexcept override;

private:
    TinInMemoryFeatureClass* Owner() noexcept;
};

class TinFeatureCursorFace : public DelegatingInterface<TinInMemoryFeatureClass, IFeatureCursor> {
public:
    HRESULT FindField(BSTR name, LONG* index) noexcept override;
    HRESULT NextRow(IRow** row) noexcept override;
    HRESULT UpdateRow(IRow* row) noexcept override;
    HRESULT DeleteRow() noexcept override;
    HRESULT get_Fields(IFields** fields) noexcept override;
    // Insert and flush do nothing: the buffer's setters already stored the shape and the value.
    HRESULT InsertRow(IRowBuffer* buffer, VARIANT* oid) noexcept override;
    HRESULT Flush() noexcept override;

private:
    TinInMemoryFeatureClass* Owner() noexcept;
};

class TinFeatureBufferFace : public DelegatingInterface<TinInMemoryFeatureClass, IFeatureBuffer> {
public:
    HRESULT get_Value(LONG index, VARIANT* value) noexcept override;
    // Appends the value as a double; the field index is not looked at.
    HRESULT put_Value(LONG index, VARIANT value) noexcept override;
    HRESULT get_Fields(IFields** fields) noexcept override;
    HRESULT get_Shape(IGeometry** shape) noexcept override;
    // Appends the shape (one reference kept).
    HRESULT putref_Shape(IGeometry* shape) noexcept override;

private:
    TinInMemoryFeatureClass* Owner() noexcept;
};

class TinFieldsFace : public DelegatingInterface<TinInMemoryFeatureClass, IFields> {
public:
    HRESULT get_FieldCount(LONG* count) noexcept override;
    HRESULT get_Field(LONG index, IField** field) noexcept override;
    HRESULT FindField(BSTR name, LONG* index) noexcept override;
    HRESULT AddField(IField* field) noexcept override;
    HRESULT DeleteField(IField* field) noexcept override;

private:
    TinInMemoryFeatureClass* Owner() noexcept;
};

class TinInMemoryFeatureClass final
    : public Unknown,
      public TinFeatureClassFace,
      public TinFeatureCursorFace,
      public TinFeatureBufferFace,
      public TinFieldsFace,
      public DelegatingInterface<TinInMemoryFeatureClass, ITinInMemoryFeatureClass> {
public:
    // Throws std::bad_alloc when the lists' first blocks cannot be allocated.
    explicit TinInMemoryFeatureClass(IUnknown* outer);
    ~TinInMemoryFeatureClass() override;

    // IZANTInternalUnknown
    const OLECHAR* ClassName() const noexcept override { return u"TinInMemoryFeatureClass"; }

    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // UnknownErrorBase: no error source, so no ISupportErrorInfo.
    const OLECHAR* GetErrorSource() const noexcept override { return nullptr; }

    // ITinInMemoryFeatureClass: S_FALSE, with null, when the shapes or the values are exhausted.
    HRESULT NextShape(IGeometry** shape, double* value) noexcept override;

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

private:
    friend class TinFeatureClassFace;
    friend class TinFeatureCursorFace;
    friend class TinFeatureBufferFace;
    friend class TinFieldsFace;

    // The shared field lookup: -1 the first time, 2 afterwards.
    HRESULT LookUpField(LONG* index) noexcept;
    HRESULT AppendValue(const VARIANT& value) noexcept;
    HRESULT AppendShape(IGeometry* shape) noexcept;

    int32_t readIndex_ = -1;  // the next shape NextShape hands out; -1: nothing to read
    bool firstLookup_ = true;
    HeapArray<IGeometry*> shapes_;  // owned references
    HeapArray<double> values_;
};

}  // namespace meridane
