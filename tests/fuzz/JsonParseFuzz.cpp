// libFuzzer target: JSON texts through the parser and every read of the readers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/json/json.h"

namespace {

// Parses each input twice, as an object text and as an array text, and walks whatever tree comes
// back. ReadObject and ReadArray call each other for nested values, so the walk is depth first and
// goes as deep as the input nests; ReadObject is defined first and needs this declaration. The
// values read are dropped, because the target looks for crashes and not for wrong answers.
void ReadArray(IJSONArrayReader* array);

// Every typed read of every member, and the nested values.
void ReadObject(IJSONObjectReader* object) {
    LONG count = 0;
    object->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString key;
        // A member whose key cannot be fetched is skipped, since the reads below go by key.
        if (FAILED(object->GetKey(i, &key))) {
            continue;
        }
        HxCore::BString text;
        VARIANT_BOOL flag = VARIANT_FALSE;
        LONG integer = 0;
        DOUBLE number = 0;
        DATE date = 0;
        HxCore::Variant variant;
        // The six reads run on every member whatever its real type, so refused conversions are
        // exercised as much as matching ones, and a failure is no finding.
        object->ReadString(key, &text, nullptr);
        object->ReadBoolean(key, &flag, nullptr);
        object->ReadInteger(key, &integer, nullptr);
        object->ReadDouble(key, &number, nullptr);
        object->ReadDate(key, &date, nullptr);
        object->ReadVariant(key, &variant, nullptr);
        ComPtr<IJSONObjectReader> nested;
        // The pointer is tested too, so a success that hands back no object ends here.
        if (SUCCEEDED(object->ReadObject(key, nested.GetAddressOf(), nullptr)) && nested) {
            ReadObject(nested.Get());
        }
        ComPtr<IJSONArrayReader> items;
        if (SUCCEEDED(object->ReadArray(key, items.GetAddressOf(), nullptr)) && items) {
            ReadArray(items.Get());
        }
    }
}

void ReadArray(IJSONArrayReader* array) {
    LONG length = 0;
    array->get_Length(&length);
    for (LONG i = 0; i < length; ++i) {
        HxCore::BString text;
        VARIANT_BOOL flag = VARIANT_FALSE;
        LONG integer = 0;
        DOUBLE number = 0;
        DATE date = 0;
        HxCore::Variant variant;
        array->ReadString(i, &text, nullptr);
        array->ReadBoolean(i, &flag, nullptr);
        array->ReadInteger(i, &integer, nullptr);
        array->ReadDouble(i, &number, nullptr);
        array->ReadDate(i, &date, nullptr);
        array->ReadVariant(i, &variant, nullptr);
        ComPtr<IJSONObjectReader> nested;
        if (SUCCEEDED(array->ReadObject(i, nested.GetAddressOf(), nullptr)) && nested) {
            ReadObject(nested.Get());
        }
        ComPtr<IJSONArrayReader> items;
        if (SUCCEEDED(array->ReadArray(i, items.GetAddressOf(), nullptr)) && items) {
            ReadArray(items.Get());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    ComPtr<IJSONObjectReader> object;
    if (SUCCEEDED(platform::json::Parse(text, object.GetAddressOf(), &error))) {
        ReadObject(object.Get());
    }
    ComPtr<IJSONArrayReader> array;
    // Tried even when the object parse succeeded, as the two entry points are separate.
    if (SUCCEEDED(platform::json::ParseArray(text, array.GetAddressOf(), &error))) {
        ReadArray(array.Get());
    }
    // Quoting gets the raw input, parsed or not.
    platform::json::QuoteString(text);
    return 0;
}
