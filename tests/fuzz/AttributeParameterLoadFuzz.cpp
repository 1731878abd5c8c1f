// libFuzzer target: the attribute parameter value and its array read from outside bytes. The first byte
// picks the reader (value stream, array stream, array XML, array JSON); whatever a stream reader accepts
// must save and load back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/classregistry.h"
#include "platform/com/interfaces.h"
#include "platform/com/memstream.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/json/json.h"
#include "platform/xml/serialize.h"

#include "com/clsids.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Hands over a way to make objects rather than one object, because the round trip needs two: one
// loads the input, the other loads what the first saved.
void LoadStream(REFCLSID clsid, std::span<const uint8_t> bytes) {
    fuzzsupport::CheckStreamRoundTrip(
        [&] {
            ComPtr<IPersistStream> persist;
            // The result is not tested here, since CheckStreamRoundTrip checks the pointer for
            // null before it loads.
            HxCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_PPV_ARGS(persist.GetAddressOf()));
            return persist;
        },
        bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so the classes are registered once, on the first call, before HxCreateInstance looks
    // them up by CLSID.
    static fuzzsupport::AttributeParameterRegistrations registrations;
    // The selector needs one byte. An input of exactly one byte goes on and gives the reader empty
    // content.
    if (size == 0) {
        return 0;
    }
    const std::span<const uint8_t> rest(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    // The remainder maps each byte value to a reader; 6, for example, picks array XML.
    switch (data[0] % 4) {
        case 0:
            LoadStream(meridane::CLSID_TQAttributeParameterValue, rest);
            break;
        case 1:
            LoadStream(meridane::CLSID_TQAttributeParameterValueArray, rest);
            break;
        case 2: {
            ComPtr<IUnknown> array;
            if (SUCCEEDED(HxCreateInstance(meridane::CLSID_TQAttributeParameterValueArray, nullptr,
                                           CLSCTX_ALL, IID_PPV_ARGS(array.GetAddressOf())))) {
                // Refusing the text is a valid outcome, so the result is dropped; this case looks
                // for crashes while reading and does not save the array again.
                platform::xml::DeserializeFromText(text, array.Get());
            }
            break;
        }
        default: {
            ComPtr<IJSONArraySerialize> array;
            ComPtr<IJSONArrayReader> reader;
            if (SUCCEEDED(HxCreateInstance(meridane::CLSID_TQAttributeParameterValueArray, nullptr,
                                           CLSCTX_ALL, IID_PPV_ARGS(array.GetAddressOf()))) &&
                SUCCEEDED(platform::json::ParseArray(text, reader.GetAddressOf()))) {
                array->Deserialize(nullptr, reader.Get());
            }
            break;
        }
    }
    return 0;
}
