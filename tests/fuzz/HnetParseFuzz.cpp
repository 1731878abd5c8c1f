// libFuzzer target: network texts through the plain text reader, then the writer and the reader again, which
// must accept what the writer wrote.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/model/HnetParser.h"
#include "host/model/HnetWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const host::NetworkResult result = host::ParseHnet(text);
    // What the reader accepts, the writer writes so that the reader accepts it again.
    if (result.ok() && !host::ParseHnet(host::WriteHnet(*result.network)).ok()) {
        __builtin_trap();
    }
    return 0;
}
