// libFuzzer target: bit-mask domains read from a stream (first byte even) or from XML (odd), the rest of the
// input being the stream or the text; whatever a reader accepts must save and load again to the same saved
// form, and what it refuses must leave the domain as it was.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "host/core/ClassRegistrar.h"
#include "platform/com/memstream.h"
#include "platform/com/unknown.h"
#include "platform/xml/serialize.h"

#include "solver/BitMaskCodedValueDomain.h"

namespace {

std::vector<uint8_t> Saved(meridane::BitMaskCodedValueDomain* domain) {
    ComPtr<IStream> stream;
    if (FAILED(platform::stream::CreateStream(stream.GetAddressOf())) ||
        FAILED(domain->Save(stream.Get(), FALSE))) {
        __builtin_trap();
    }
    STATSTG stat{};
    LARGE_INTEGER start{};
    stream->Stat(&stat, 1);
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    ULONG read = 0;
    if (!bytes.empty()) {
        stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    }
    return bytes;
}

HRESULT Load(meridane::BitMaskCodedValueDomain* domain, std::span<const uint8_t> bytes) {
    ComPtr<IStream> stream;
    if (FAILED(platform::stream::CreateReadOnlyStream(bytes, stream.GetAddressOf()))) {
        __builtin_trap();
    }
    return domain->Load(stream.Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const HRESULT registered = host::RegisterClasses();
    if (FAILED(registered)) {
        __builtin_trap();
    }
    if (size == 0) {
        return 0;
    }
    const bool xml = (data[0] & 1) != 0;
    const std::span<const uint8_t> input(data + 1, size - 1);
    auto* domain = new meridane::BitMaskCodedValueDomain(nullptr);
    const std::vector<uint8_t> before = Saved(domain);
    const HRESULT hr = xml ? platform::xml::DeserializeFromText(
                                 std::string_view(reinterpret_cast<const char*>(input.data()), input.size()),
                                 static_cast<IXMLSerialize*>(domain))
                           : Load(domain, input);
    if (SUCCEEDED(hr)) {
        const std::vector<uint8_t> once = Saved(domain);
        auto* again = new meridane::BitMaskCodedValueDomain(nullptr);
        if (FAILED(Load(again, once)) || Saved(again) != once) {
            __builtin_trap();
        }
        again->InnerUnknown()->Release();
    } else if (Saved(domain) != before) {
        __builtin_trap();
    }
    domain->InnerUnknown()->Release();
    return 0;
}
