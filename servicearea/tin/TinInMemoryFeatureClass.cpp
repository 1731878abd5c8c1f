/*
 * Collects the shapes and numbers that a writer sets on a feature buffer and hands them back in
 * pairs. The faces are parts of one object: the class face gives out that same object as buffer
 * and as cursor, and the buffer's two setters append to the lists at once. The lookup flag, the
 * read index and both lists are therefore shared by whichever faces are in use. Each append sets
 * reading back to the start, so writing has to be finished before NextShape is called.
 */
#include "servicearea/tin/TinInMemoryFeatureClass.h"

#include <new>
#include <string>

#include "host/interfaces/host_guids.h"
#include "platform/com/guid.h"
#include "platform/hxcore/string.h"

#include "com/clsids.h"
#include "com/utilities.h"

namespace meridane {

namespace {

constexpr int32_t kFirstShapes = 8;
constexpr int32_t kFirstValues = 8;
// Values are converted under the user default locale.
constexpr LCID kValueLocale = 0x400;

}  // namespace

// ---- The class

TinInMemoryFeatureClass::TinInMemoryFeatureClass(IUnknown* outer)
    : Unknown(outer),
      shapes_(kFirstShapes),
      values_(kFirstValues) {}

// Gives back the reference AppendShape took for each entry. Null entries occur, because
// AppendShape stores a null shape too.
TinInMemoryFeatureClass::~TinInMemoryFeatureClass() {
    for (IGeometry* shape : shapes_) {
        if (shape != nullptr) {
            shape->Release();
        }
    }
}

HRESULT TinInMemoryFeatureClass::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = CLSID_TinInMemoryFeatureClass;
    return S_OK;
}

// Each face has its own interface table, so the cast decides whose methods the caller reaches;
// FindField and AddField, for example, exist on more than one face. Interfaces not named here are
// left to the base class.
HRESULT TinInMemoryFeatureClass::InternalQueryInterface(REFIID iid, void** object) noexcept {
    // The feature-class face answers as a feature class and as an object class.
    if (iid == IFeatureClass::kIid || iid == IObjectClass::kIid) {
        return ReturnInterface(static_cast<TinFeatureClassFace*>(this), object);
    }
    if (iid == IFeatureCursor::kIid) {
        return ReturnInterface(static_cast<TinFeatureCursorFace*>(this), object);
    }
    if (iid == IFeatureBuffer::kIid) {
        return ReturnInterface(static_cast<TinFeatureBufferFace*>(this), object);
    }
    if (iid == IFields::kIid) {
        return ReturnInterface(static_cast<TinFieldsFace*>(this), object);
    }
    if (iid == ITinInMemoryFeatureClass::kIid) {
        return ReturnInterface(static_cast<ITinInMemoryFeatureClass*>(this), object);
    }
    return Unknown::InternalQueryInterface(iid, object);
}

// A writer that looks for its field, adds it when missing and looks again sees -1 and then 2. The
// flag is never set back, so a second extraction into the same object gets 2 from its first
// lookup. A null index returns before the flag is used up.
HRESULT TinInMemoryFeatureClass::LookUpField(LONG* index) noexcept {
    if (!index) {
        return E_POINTER;
    }
    *index = firstLookup_ ? -1 : 2;
    firstLookup_ = false;
    return S_OK;
}

// Shapes and values are paired by position alone, so a writer must set one of each per feature.
// The read index is set back before the value is checked, so even a refused value restarts
// reading.
HRESULT TinInMemoryFeatureClass::AppendValue(const VARIANT& value) noexcept {
    readIndex_ = 0;
    if (value.vt == VT_NULL) {
        return E_INVALIDARG;
    }
    // The converted variant is a plain double that owns nothing, so it needs no VariantClear.
    VARIANT converted;
    VariantInit(&converted);
    const HRESULT hr = VariantChangeTypeEx(&converted, &value, kValueLocale, 0, VT_R8);
    if (FAILED(hr)) {
        return hr;
    }
    return values_.append(converted.dblVal) ? S_OK : E_OUTOFMEMORY;
}

// The reference is taken after the append has succeeded, so a full list leaves the shape's count
// unchanged. A null shape is stored as well, which keeps later shapes level with their values.
HRESULT TinInMemoryFeatureClass::AppendShape(IGeometry* shape) noexcept {
    readIndex_ = 0;
    if (!shapes_.append(shape)) {
        return E_OUTOFMEMORY;
    }
    if (shape != nullptr) {
        shape->AddRef();
    }
    return S_OK;
}

// Hands out the pair at the read index and moves on. With 3 shapes and 2 values, two calls answer
// S_OK and the third S_FALSE. The index is -1 until the first append, so an unused object answers
// S_FALSE at once; value is not written in that case.
HRESULT TinInMemoryFeatureClass::NextShape(IGeometry** shape, double* value) noexcept {
    if (!shape || !value) {
        return E_POINTER;
    }
    *shape = nullptr;
    // A writer may have set more shapes than values or the reverse: read only where both lists have one.
    if (readIndex_ < 0 || readIndex_ >= shapes_.count() || readIndex_ >= values_.count()) {
        return S_FALSE;
    }
    *shape = shapes_[readIndex_];
    // The caller gets a reference of its own and the list keeps its one, so the same shape can be
    // read again after a later append restarts the reading.
    if (*shape != nullptr) {
        (*shape)->AddRef();
    }
    *value = values_[readIndex_];
    ++readIndex_;
    return S_OK;
}

// ---- The feature-class face

TinInMemoryFeatureClass* TinFeatureClassFace::Owner() noexcept {
    // The face is a base of the complete object, and the cast shifts the pointer to it; that holds
    // as long as a face is never created by itself. It is written here because the complete class
    // is not yet defined where the header declares the faces.
    return static_cast<TinInMemoryFeatureClass*>(this);
}

HRESULT TinFeatureClassFace::FindField(BSTR, LONG* index) noexcept {
    return Owner()->LookUpField(index);
}

HRESULT TinFeatureClassFace::get_Fields(IFields**) noexcept {
    return E_NOTIMPL;
}

// Success lets a writer that was told -1 carry on. Nothing is recorded: the next lookup answers 2
// whether or not this was called.
HRESULT TinFeatureClassFace::AddField(IField*) noexcept {
    return S_OK;
}

HRESULT TinFeatureClassFace::DeleteField(IField*) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::get_OIDFieldName(BSTR*) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::get_AliasName(BSTR*) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::put_AliasName(BSTR) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::get_Name(BSTR*) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::get_CLSID(IUID** rowClass) noexcept {
    if (!rowClass) {
        return E_POINTER;
    }
    *rowClass = nullptr;
    ComPtr<IUID> uid;
    HRESULT hr = CreateRunningInstance(CLSID_UID, &uid);
    if (FAILED(hr)) {
        return hr;
    }
    // The method is noexcept, so a failed allocation of the text must become a result here; an
    // exception leaving it would end the process.
    try {
        const HxCore::BString text(platform::com::GuidToWideString(CLSID_Feature));
        hr = uid->put_Value(text);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        return hr;
    }
    *rowClass = uid.Detach();
    return S_OK;
}

HRESULT TinFeatureClassFace::get_Workspace(IWorkspace**) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::get_SpatialReference(ISpatialReference**) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::RowCount(IQueryFilter*, LONG*) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::CreateRow(IRow**) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::GetRow(LONG, IRow**) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::GetRows(ILongArray*, VARIANT_BOOL, ICursor**) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::get_ShapeType(LONG* type) noexcept {
    if (!type) {
        return E_POINTER;
    }
    *type = 3;
    return S_OK;
}

HRESULT TinFeatureClassFace::get_FeatureType(LONG* type) noexcept {
    if (!type) {
        return E_POINTER;
    }
    *type = 1;
    return S_OK;
}

HRESULT TinFeatureClassFace::get_ShapeFieldName(BSTR*) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::get_Extent(IEnvelope**) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::Search(IQueryFilter*, VARIANT_BOOL, ICursor**) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::Select(IQueryFilter*, ISelectionSet**) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::DeleteSearchedRows(IQueryFilter*) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::Truncate() noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::CreateRowBuffer(IRowBuffer**) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::CreateFeature(IFeature**) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::CreateFeatureBuffer(IFeatureBuffer** buffer) noexcept {
    if (!buffer) {
        return E_POINTER;
    }
    // The buffer face is a sibling base, reached by way of the complete object. Since each call
    // returns the same buffer, setting a shape or value again adds an entry and does not replace
    // the earlier one. The reference taken keeps the whole object alive.
    TinFeatureBufferFace* face = Owner();
    *buffer = face;
    face->AddRef();
    return S_OK;
}

HRESULT TinFeatureClassFace::FeatureCount(IQueryFilter*, LONG* count) noexcept {
    if (!count) {
        return E_POINTER;
    }
    *count = 0;
    return S_OK;
}

HRESULT TinFeatureClassFace::GetFeature(LONG, IFeature**) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::Update(IQueryFilter*, VARIANT_BOOL, ICursor**) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureClassFace::Insert(VARIANT_BOOL, ICursor** cursor) noexcept {
    if (!cursor) {
        return E_POINTER;
    }
    // The cursor is the same object as well, so it shares the lists and the lookup flag with the
    // class and the buffer.
    TinFeatureCursorFace* face = Owner();
    *cursor = face;
    face->AddRef();
    return S_OK;
}

// ---- The cursor face

TinInMemoryFeatureClass* TinFeatureCursorFace::Owner() noexcept {
    return static_cast<TinInMemoryFeatureClass*>(this);
}

HRESULT TinFeatureCursorFace::FindField(BSTR, LONG* index) noexcept {
    return Owner()->LookUpField(index);
}

HRESULT TinFeatureCursorFace::NextRow(IRow**) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureCursorFace::UpdateRow(IRow*) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureCursorFace::DeleteRow() noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureCursorFace::get_Fields(IFields**) noexcept {
    return E_NOTIMPL;
}

// The oid variant is left as the caller passed it.
HRESULT TinFeatureCursorFace::InsertRow(IRowBuffer*, VARIANT*) noexcept {
    return S_OK;
}

HRESULT TinFeatureCursorFace::Flush() noexcept {
    return S_OK;
}

// ---- The buffer face

TinInMemoryFeatureClass* TinFeatureBufferFace::Owner() noexcept {
    return static_cast<TinInMemoryFeatureClass*>(this);
}

HRESULT TinFeatureBufferFace::get_Value(LONG, VARIANT*) noexcept {
    return E_NOTIMPL;
}

// AppendValue takes a number out of the variant, so nothing the caller owns is kept.
HRESULT TinFeatureBufferFace::put_Value(LONG, VARIANT value) noexcept {
    return Owner()->AppendValue(value);
}

HRESULT TinFeatureBufferFace::get_Fields(IFields**) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureBufferFace::get_Shape(IGeometry**) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFeatureBufferFace::putref_Shape(IGeometry* shape) noexcept {
    return Owner()->AppendShape(shape);
}

// ---- The fields face

TinInMemoryFeatureClass* TinFieldsFace::Owner() noexcept {
    return static_cast<TinInMemoryFeatureClass*>(this);
}

HRESULT TinFieldsFace::get_FieldCount(LONG*) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFieldsFace::get_Field(LONG, IField**) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFieldsFace::FindField(BSTR, LONG* index) noexcept {
    return Owner()->LookUpField(index);
}

HRESULT TinFieldsFace::AddField(IField*) noexcept {
    return E_NOTIMPL;
}

HRESULT TinFieldsFace::DeleteField(IField*) noexcept {
    return E_NOTIMPL;
}

}  // namespace meridane
