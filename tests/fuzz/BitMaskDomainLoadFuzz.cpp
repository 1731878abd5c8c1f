// libFuzzer target: saved bit-mask domains through Load; a stream it accepts must save and load again to the
// same saved form, and one it refuses must leave the domain as it was.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "host/core/ClassRegistrar.h"
#include "platform/com/memstream.h"
#include "platform/com/unknown.h"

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
    auto* domain = new meridane::BitMaskCodedValueDomain(nullptr);
    const std::vector<uint8_t> before = Saved(domain);
    if (SUCCEEDED(Load(domain, std::span(data, size)))) {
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
