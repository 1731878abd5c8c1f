/*
 * Holds finished service-area polygons and hands them out one at a time. Add fills three parallel
 * lists together; Next takes the entry at the cursor, makes a polygon object and fills it through
 * SetValues, so the polygon gets its own facility copy and a shared reference to the geometry.
 * Each successful Add puts the cursor back to the first entry, so the list is meant to be filled
 * before it is read.
 */
#include "servicearea/tin/AllocationPolygon.h"

#include <new>

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "resources/messages.h"

namespace meridane {

namespace {

// The lists' first blocks: 8 geometries, 8 values and 2 facility values.
constexpr int32_t kFirstGeometries = 8;
constexpr int32_t kFirstValues = 8;
constexpr int32_t kFirstFacilities = 2;

// A copy of the facility value (VT_EMPTY for a null pointer).
HRESULT CopyFacility(const VARIANT* facility, VARIANT* copy) noexcept {
    VariantInit(copy);
    if (facility == nullptr) {
        return S_OK;
    }
    const HRESULT hr = VariantCopy(copy, facility);
    // After a failed copy the value is made VT_EMPTY again, so the caller can clear or drop it
    // without freeing anything.
    if (FAILED(hr)) {
        VariantInit(copy);
    }
    return hr;
}

}  // namespace

// ---- AllocationPolygon

AllocationPolygon::AllocationPolygon(IUnknown* outer) noexcept : Unknown(outer) {
    VariantInit(&facility_);
}

AllocationPolygon::~AllocationPolygon() {
    if (geometry_ != nullptr) {
        geometry_->Release();
    }
    VariantClear(&facility_);
}

HRESULT AllocationPolygon::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = CLSID_AllocationPolygon;
    return S_OK;
}

HRESULT AllocationPolygon::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == IAllocationPolygon::kIid) {
        return ReturnInterface(static_cast<IAllocationPolygon*>(this), object);
    }
    if (iid == IAllocationPolygonImpl::kIid) {
        return ReturnInterface(static_cast<IAllocationPolygonImpl*>(this), object);
    }
    return Unknown::InternalQueryInterface(iid, object);
}

HRESULT AllocationPolygon::GetGeometry(IGeometry** geometry) noexcept {
    if (!geometry) {
        return E_POINTER;
    }
    *geometry = geometry_;
    if (geometry_ != nullptr) {
        geometry_->AddRef();
    }
    return S_OK;
}

HRESULT AllocationPolygon::GetBreakValue(double* value) noexcept {
    if (!value) {
        return E_POINTER;
    }
    *value = breakValue_;
    return S_OK;
}

HRESULT AllocationPolygon::GetFacility(VARIANT* facility) noexcept {
    if (!facility) {
        return E_POINTER;
    }
    // The caller's VARIANT is initialised, not cleared, as is usual for an out value: whatever it
    // held before is overwritten and not freed.
    return CopyFacility(&facility_, facility);
}

HRESULT AllocationPolygon::SetValues(IGeometry* geometry,
                                     double breakValue,
                                     const VARIANT* facility) noexcept {
    if (geometry == nullptr) {
        return E_INVALIDARG;
    }
    // The copy is the step that can fail, so it is made before any member is touched.
    VARIANT copy;
    if (const HRESULT hr = CopyFacility(facility, &copy); FAILED(hr)) {
        return hr;
    }
    // The new reference is taken before the old one is given up; setting the same geometry again
    // needs neither.
    if (geometry != geometry_) {
        geometry->AddRef();
        if (geometry_ != nullptr) {
            geometry_->Release();
        }
        geometry_ = geometry;
    }
    breakValue_ = breakValue;
    VariantClear(&facility_);
    // The plain struct assignment moves ownership of a string or object into the member, so copy
    // must not be cleared after this.
    facility_ = copy;
    return S_OK;
}

// ---- EnumAllocationPolygon

EnumAllocationPolygon::EnumAllocationPolygon(IUnknown* outer)
    : Unknown(outer),
      geometries_(kFirstGeometries),
      values_(kFirstValues),
      facilities_(kFirstFacilities) {}

EnumAllocationPolygon::~EnumAllocationPolygon() {
    geometries_.release_all();
    // The list holds plain VARIANT structs, which free nothing by themselves, so each value is
    // cleared here.
    for (int32_t i = 0; i < facilities_.count(); ++i) {
        VariantClear(&facilities_[i]);
    }
}

HRESULT EnumAllocationPolygon::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = CLSID_EnumAllocationPolygon;
    return S_OK;
}

HRESULT EnumAllocationPolygon::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == IEnumAllocationPolygon::kIid) {
        return ReturnInterface(static_cast<IEnumAllocationPolygon*>(this), object);
    }
    if (iid == IEnumAllocationPolygonImpl::kIid) {
        return ReturnInterface(static_cast<IEnumAllocationPolygonImpl*>(this), object);
    }
    return Unknown::InternalQueryInterface(iid, object);
}

HRESULT EnumAllocationPolygon::GetCount(LONG* count) noexcept {
    if (!count) {
        return E_POINTER;
    }
    *count = static_cast<LONG>(geometries_.count());
    return S_OK;
}

HRESULT EnumAllocationPolygon::Reset() noexcept {
    if (cursor_ != -1) {
        cursor_ = 0;
    }
    return S_OK;
}

HRESULT EnumAllocationPolygon::Next(IAllocationPolygon** polygon) noexcept {
    if (!polygon) {
        return E_POINTER;
    }
    *polygon = nullptr;
    // Once everything is handed out the cursor stays at the count, and further calls answer
    // S_FALSE until Reset or Add moves it back.
    if (cursor_ < 0 || cursor_ >= geometries_.count()) {
        return S_FALSE;
    }
    // The library's own class: made directly and filled through its own setter.
    AllocationPolygon* made = nullptr;
    try {
        made = new AllocationPolygon(nullptr);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const int32_t at = cursor_;
    if (FAILED(made->SetValues(geometries_[at], values_[at], &facilities_[at]))) {
        // No interface has been handed out yet, so the construction's reference is given back on
        // the inner unknown.
        made->InnerUnknown()->Release();
        return E_OUTOFMEMORY;
    }
    // The construction's reference goes to the caller.
    *polygon = static_cast<IAllocationPolygon*>(made);
    ++cursor_;
    return S_OK;
}

HRESULT EnumAllocationPolygon::Add(IGeometry* geometry, double breakValue, const VARIANT* facility) noexcept {
    if (geometry == nullptr) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IEnumAllocationPolygonImpl::kIid);
    }
    VARIANT copy;
    if (FAILED(CopyFacility(facility, &copy))) {
        return E_OUTOFMEMORY;
    }
    // All three lists grow or none does.
    if (!geometries_.append(geometry)) {
        VariantClear(&copy);
        return E_OUTOFMEMORY;
    }
    // One index addresses the same polygon in all three lists; a list left longer by a failed
    // append would make Next pair a geometry with another polygon's value.
    if (!values_.append(breakValue)) {
        (void)geometries_.remove(1, -1);
        VariantClear(&copy);
        return E_OUTOFMEMORY;
    }
    if (!facilities_.append(copy)) {
        (void)geometries_.remove(1, -1);
        (void)values_.remove(1, -1);
        VariantClear(&copy);
        return E_OUTOFMEMORY;
    }
    // Taken only after the last append has succeeded, so the failure paths above have no reference
    // to give back.
    geometry->AddRef();
    // Reading starts over: if two of three polygons were already read, an Add makes the following
    // Next answer the first one again.
    cursor_ = 0;
    return S_OK;
}

}  // namespace meridane
