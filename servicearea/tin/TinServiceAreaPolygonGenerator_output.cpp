// The rows of the output polygon class: facility, break range and a name such as "Store 1 : 0 - 5".

#include <new>

#include "platform/com/variant.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "servicearea/tin/TinServiceAreaPolygonGenerator.h"

namespace meridane {

namespace {

// A break value as text in the user's locale.
HRESULT AppendValueText(double value, std::u16string* text) {
    // Both variants are locals, and text is appended to only after the conversion has succeeded,
    // so a failed conversion leaves it as it was.
    HxCore::Variant number(value);
    HxCore::Variant converted;
    if (const HRESULT hr = VariantChangeTypeEx(&converted, &number, LOCALE_USER_DEFAULT, 0, VT_BSTR);
        FAILED(hr)) {
        return hr;
    }
    text->append(platform::com::BstrView(converted.bstrVal));
    return S_OK;
}

}  // namespace

// Appends to name and does not clear it, so the caller passes an empty string. For
// kAllFacilitiesKey the facility part is left out and the result is just "0 - 5". After a failure
// name may hold a partial text.
HRESULT TinServiceAreaPolygonGenerator::BuildPolygonName(uint32_t facilityKey,
                                                         double fromBreak,
                                                         double toBreak,
                                                         std::u16string* name) noexcept {
    // String growth here and in AppendValueText can throw, and an exception leaving a noexcept
    // method would end the process.
    try {
        if (facilityKey != kAllFacilitiesKey) {
            name->append(FacilityName(facilityKey, nullptr));
            name->append(u" : ");
        }
        if (const HRESULT hr = AppendValueText(fromBreak, name); FAILED(hr)) {
            return hr;
        }
        name->append(u" - ");
        return AppendValueText(toBreak, name);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Writes one row per record and tells two kinds of failure apart. Those kept in ended stop the
// loop, while those passed to note cost only the one row. Cancellation is checked once, before the
// cursor is opened.
HRESULT TinServiceAreaPolygonGenerator::WriteServiceAreaPolygons(ServiceAreaPolygonList* list) noexcept {
    if (Cancelled()) {
        return E_ABORT;
    }
    ComPtr<ICursor> cursor;
    if (const HRESULT hr = polygonClass_->Insert(VARIANT_TRUE, cursor.GetAddressOf());
        FAILED(hr) || !cursor) {
        return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    // A row that cannot be written is left out and the others still go in; the first failure is the answer.
    HRESULT firstFailure = S_OK;
    // Later failures do not overwrite the first one.
    auto note = [&](HRESULT hr) {
        if (SUCCEEDED(firstFailure)) {
            firstFailure = hr;
        }
    };
    HRESULT ended = S_OK;
    for (uint32_t i = 0; i < list->count() && SUCCEEDED(ended); ++i) {
        ServiceAreaPolygonRecord& record = (*list)[i];
        std::u16string name;
        if (const HRESULT hr = BuildPolygonName(record.FacilityKey, record.FromBreak, record.ToBreak, &name);
            FAILED(hr)) {
            ended = hr;
            break;
        }
        HxCore::Variant facility(static_cast<int32_t>(record.FacilityKey));
        // A merged polygon belongs to no single facility, so the field gets a database null
        // instead of the key.
        if (mode_ == kMerged) {
            VariantClear(&facility);
            facility.vt = VT_NULL;
        }
        HxCore::Variant fromValue(record.FromBreak);
        HxCore::Variant toValue(record.ToBreak);
        HxCore::Variant nameValue;
        nameValue.vt = VT_BSTR;
        nameValue.bstrVal = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
        // SysAllocStringLen reports lack of memory only by returning null.
        if (!nameValue.bstrVal) {
            nameValue.vt = VT_EMPTY;
            ended = E_OUTOFMEMORY;
            break;
        }
        // A new buffer for each record means that no value carries over from the previous row.
        ComPtr<IFeatureBuffer> buffer;
        if (const HRESULT hr = polygonClass_->CreateFeatureBuffer(buffer.GetAddressOf());
            FAILED(hr) || !buffer) {
            ended = FAILED(hr) ? hr : E_UNEXPECTED;
            break;
        }
        if (const HRESULT hr = buffer->putref_Shape(record.Polygon); FAILED(hr)) {
            if (hr == E_OUTOFMEMORY) {
                ended = hr;
                break;
            }
            note(hr);
            continue;  // no row without its shape
        }
        const LONG fields[4] = {facilityIdField_, fromBreakField_, toBreakField_, nameField_};
        const VARIANT* values[4] = {&facility, &fromValue, &toValue, &nameValue};
        // Unlike a bad shape, a field that cannot be set ends the whole run. The two arrays above
        // are matched by index, so they must keep the same order.
        for (int f = 0; f < 4 && SUCCEEDED(ended); ++f) {
            if (const HRESULT hr = buffer->put_Value(fields[f], *values[f]); FAILED(hr)) {
                ended = hr;
            }
        }
        if (FAILED(ended)) {
            break;
        }
        // The caller owns the returned id. It is not used, only cleared.
        VARIANT oid;
        VariantInit(&oid);
        const HRESULT inserted = cursor->InsertRow(buffer.Get(), &oid);
        VariantClear(&oid);
        if (FAILED(inserted)) {
            if (inserted == E_OUTOFMEMORY) {
                ended = inserted;
                break;
            }
            note(inserted);
            continue;
        }
        // Once the row is in, the list's reference to the polygon is given up, and the null keeps
        // it from being released again. Records whose row was left out keep their polygon.
        if (record.Polygon) {
            record.Polygon->Release();
            record.Polygon = nullptr;
        }
    }
    // The rows already inserted are kept: a buffered cursor only shows them once flushed.
    const HRESULT flushed = cursor->Flush();
    // The failure that stopped the loop outranks a skipped row, and that outranks the flush. If
    // row 2 is skipped and row 5 stops the loop, the caller sees the error of row 5.
    if (FAILED(ended)) {
        return ended;
    }
    if (FAILED(firstFailure)) {
        return firstFailure;
    }
    return flushed;
}

}  // namespace meridane
