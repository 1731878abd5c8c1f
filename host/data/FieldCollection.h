#pragma once

// An ordered field collection (IFields), clonable. Names are unique ignoring case; the collection keeps the
// field objects it is given, and a clone holds the same field objects in the same order.

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/data.h"
#include "platform/com/interfaces.h"
#include "platform/com/unknown.h"

namespace host {

// The name of a field (empty when it cannot be read); throws std::bad_alloc when memory runs out.
String FieldName(IField* field);

// Calls visit(field) (returning an HRESULT) for each field of fields in order; field is null where the
// collection holds a null field, and null fields hold none. A failed read of the count or of a field, or a
// failure of visit, ends the walk and is returned as it failed.
template <typename Visit>
HRESULT ForEachField(IFields* fields, Visit&& visit) {
    LONG count = 0;
    if (fields) {
        if (const HRESULT hr = fields->get_FieldCount(&count); FAILED(hr)) {
            return hr;
        }
    }
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> field;
        if (const HRESULT hr = fields->get_Field(i, field.GetAddressOf()); FAILED(hr)) {
            return hr;
        }
        if (const HRESULT hr = visit(field.Get()); FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

class FieldCollection final : public HostObject<FieldCollection, IFields, IClone> {
public:
    FieldCollection() noexcept = default;
    ~FieldCollection() = default;

    // IFields
    HRESULT get_FieldCount(LONG* count) noexcept override;
    HRESULT get_Field(LONG index, IField** field) noexcept override;
    HRESULT FindField(BSTR name, LONG* index) noexcept override;
    HRESULT AddField(IField* field) noexcept override;
    HRESULT DeleteField(IField* field) noexcept override;

    // IClone
    HRESULT Clone(IClone** clone) noexcept override;
    HRESULT Assign(IClone* source) noexcept override;
    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept override;
    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept override;

private:
    LONG IndexOf(std::u16string_view name) const;

    Vector<ComPtr<IField>> fields_;
};

}  // namespace host
