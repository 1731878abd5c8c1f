// libFuzzer target: network texts through the plain text reader, then the writer and the reader again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/model/HnetParser.h"
#include "host/model/HnetWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const host::NetworkResult result = host::ParseHnet(text);
    if (result.ok()) {
        (void)host::ParseHnet(host::WriteHnet(*result.network));
    }
    return 0;
}
