#pragma once

// What the fuzz targets of the solver framework share: the attribute parameter classes registered as the
// library registers them (with the host's classes), the bytes an object saves, and the stream round trip.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/ClassRegistrar.h"
#include "platform/com/classregistry.h"
#include "platform/com/interfaces.h"
#include "platform/com/memstream.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/com/testing.h"
#include "platform/json/json.h"
#include "platform/xml/serialize.h"

#include "com/ClassFactory.h"
#include "com/clsids.h"
#include "solver/TQAttributeParameterValue.h"
#include "solver/TQAttributeParameterValueArray.h"

namespace fuzzsupport {

template <typename T>
HRESULT Create(IUnknown* outer, REFIID iid, void** object) {
    static IClassFactory* const factory = meridane::ClassFactory<T>::Create();
    return factory->CreateInstance(outer, iid, object);
}

struct AttributeParameterRegistrations {
    AttributeParameterRegistrations()
        : value(meridane::CLSID_TQAttributeParameterValue,
                Create<meridane::TQAttributeParameterValue>,
                {meridane::CLSID_TQAttributeParameterValue,
                 u"zantMeridane.TQAttributeParameterValue.1",
                 {},
                 u"TQAttributeParameterValue",
                 {}}),
          array(meridane::CLSID_TQAttributeParameterValueArray,
                Create<meridane::TQAttributeParameterValueArray>,
                {meridane::CLSID_TQAttributeParameterValueArray,
                 u"zantMeridane.TQAttributeParameterValueArray.1",
                 {},
                 u"ArrayOfTQAttributeParameterValue",
                 {}}) {
        host::RegisterClasses();
    }

    platform::com::testing::ScopedClassRegistration value;
    platform::com::testing::ScopedClassRegistration array;
};

// What the object saves into a new stream; a save that fails is a finding.
inline std::vector<uint8_t> Saved(IPersistStream* persist) {
    ComPtr<IStream> stream;
    if (FAILED(platform::stream::CreateStream(stream.GetAddressOf())) ||
        FAILED(persist->Save(stream.Get(), FALSE))) {
        __builtin_trap();
    }
    LARGE_INTEGER start{};
    uint64_t size = 0;
    stream->Seek(start, 0, nullptr);
    platform::stream::Remaining(stream.Get(), &size);
    std::vector<uint8_t> bytes(size);
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(size), &read);
    return bytes;
}

// Loads bytes into an object make() gives (an IPersistStream); whatever loads must save, and its save must
// load into another new object and save to the same bytes.
template <typename Make>
void CheckStreamRoundTrip(Make&& make, std::span<const uint8_t> bytes) {
    const auto load = [](IPersistStream* persist, std::span<const uint8_t> from) {
        ComPtr<IStream> stream;
        return persist && SUCCEEDED(platform::stream::CreateReadOnlyStream(from, stream.GetAddressOf())) &&
               SUCCEEDED(persist->Load(stream.Get()));
    };
    const ComPtr<IPersistStream> first = make();
    if (!load(first.Get(), bytes)) {
        return;
    }
    const std::vector<uint8_t> saved = Saved(first.Get());
    const ComPtr<IPersistStream> again = make();
    if (!load(again.Get(), saved) || Saved(again.Get()) != saved) {
        __builtin_trap();
    }
}

// Reads text into an object make() gives (an IJSONObjectSerialize); whatever it accepts must serialise.
template <typename Make>
void CheckJsonReadSerializes(Make&& make, std::string_view text) {
    const ComPtr<IJSONObjectSerialize> object = make();
    ComPtr<IJSONObjectReader> reader;
    if (!object || FAILED(platform::json::Parse(text, reader.GetAddressOf())) ||
        FAILED(object->Deserialize(nullptr, reader.Get()))) {
        return;
    }
    ComPtr<IJSONObjectWriter> writer;
    if (FAILED(platform::json::CreateWriter(writer.GetAddressOf())) ||
        FAILED(object->Serialize(nullptr, writer.Get()))) {
        __builtin_trap();
    }
}

// Reads XML text into an object make() gives (an IXMLSerialize); whatever it accepts must serialise in the
// newest namespace, and that text must read into another new object that serialises to the same text.
template <typename Make>
void CheckXmlRoundTrip(Make&& make, std::string_view text) {
    constexpr LONG kNewestNamespace = 11;
    const ComPtr<IUnknown> first = make();
    if (!first || FAILED(platform::xml::DeserializeFromText(text, first.Get()))) {
        return;
    }
    std::string written;
    std::string again;
    const ComPtr<IUnknown> second = make();
    if (FAILED(platform::xml::SerializeToText(first.Get(), u"Solver", kNewestNamespace, &written)) ||
        FAILED(platform::xml::DeserializeFromText(written, second.Get())) ||
        FAILED(platform::xml::SerializeToText(second.Get(), u"Solver", kNewestNamespace, &again)) ||
        again != written) {
        __builtin_trap();
    }
}

}  // namespace fuzzsupport
