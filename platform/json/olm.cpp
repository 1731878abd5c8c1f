/*
 * Writes and reads COM objects as nested JSON values, leaving the content of each value to the
 * object's own Serialize and Deserialize. Writing asks the object which serialize interface it
 * answers, while reading goes by the kind of value found under the key, so the class registered
 * for the type name must support that form. The type name is not written here, so whoever reads
 * the value back has to know it.
 */
#include "platform/json/olm.h"

#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace OLM {

HRESULT JSONSerializeAddObject(IJSONObjectWriter* writer,
                               BSTR key,
                               IUnknown* object,
                               IUnknown* context) noexcept {
    if (!writer) {
        return E_POINTER;
    }
    if (!object) {
        return E_INVALIDARG;
    }
    HRESULT hr = S_OK;
    ComPtr<IJSONObjectSerialize> objectSerialize;
    ComPtr<IJSONArraySerialize> arraySerialize;
    // The object form is tried first, so an object that answers both interfaces is written as an
    // object.
    if (SUCCEEDED(object->QueryInterface(IID_PPV_ARGS(objectSerialize.GetAddressOf())))) {
        ComPtr<IJSONObjectWriter> nested;
        hr = writer->CreateObject(key, nested.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        hr = objectSerialize->Serialize(context, nested.Get());
    } else if (SUCCEEDED(object->QueryInterface(IID_PPV_ARGS(arraySerialize.GetAddressOf())))) {
        ComPtr<IJSONArrayWriter> nested;
        hr = writer->CreateArray(key, nested.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        hr = arraySerialize->Serialize(context, nested.Get());
    } else {
        return E_INVALIDARG;
    }
    // A half-written object would read back as a valid but wrong one.
    if (FAILED(hr)) {
        // The result of WriteNull is dropped so that the caller gets the failure of Serialize,
        // which is the cause.
        writer->WriteNull(key);
    }
    return hr;
}

HRESULT JSONSerializeGetObject(IJSONObjectReader* reader,
                               BSTR key,
                               BSTR typeName,
                               IUnknown* context,
                               IUnknown** object,
                               VARIANT_BOOL* found) noexcept {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    // Both outs are set before the remaining checks, so every later failure leaves a null object
    // and found false.
    if (found) {
        *found = VARIANT_FALSE;
    }
    if (!reader) {
        return E_POINTER;
    }
    JsonValueKind kind = JsonValueKind::Missing;
    HRESULT hr = reader->GetValueKind(key, &kind);
    if (FAILED(hr)) {
        return hr;
    }
    if (kind == JsonValueKind::Missing || kind == JsonValueKind::Null) {
        return S_OK;
    }
    if (kind != JsonValueKind::Object && kind != JsonValueKind::Array) {
        return DISP_E_TYPEMISMATCH;
    }
    ComPtr<IUnknown> made;
    hr = platform::com::CreateInstanceByJsonTypeName(platform::com::BstrView(typeName),
                                                     IID_PPV_ARGS(made.GetAddressOf()));
    if (FAILED(hr)) {
        return hr;
    }
    if (kind == JsonValueKind::Object) {
        ComPtr<IJSONObjectSerialize> serialize;
        // When the class lacks the interface for the kind found, hr carries that failure past the
        // two steps below.
        hr = made.As(&serialize);
        ComPtr<IJSONObjectReader> nested;
        if (SUCCEEDED(hr)) {
            hr = reader->ReadObject(key, nested.GetAddressOf(), nullptr);
        }
        if (SUCCEEDED(hr)) {
            hr = serialize->Deserialize(context, nested.Get());
        }
    } else {
        ComPtr<IJSONArraySerialize> serialize;
        hr = made.As(&serialize);
        ComPtr<IJSONArrayReader> nested;
        if (SUCCEEDED(hr)) {
            hr = reader->ReadArray(key, nested.GetAddressOf(), nullptr);
        }
        if (SUCCEEDED(hr)) {
            hr = serialize->Deserialize(context, nested.Get());
        }
    }
    // On failure made releases the new object, so a partly filled one does not reach the caller;
    // on success Detach hands over its reference.
    if (FAILED(hr)) {
        return hr;
    }
    *object = made.Detach();
    if (found) {
        *found = VARIANT_TRUE;
    }
    return S_OK;
}

}  // namespace OLM
