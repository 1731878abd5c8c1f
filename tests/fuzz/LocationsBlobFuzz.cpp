// libFuzzer target: "Locations" BLOB values through the decoder; whatever it accepts must encode back to the
// same bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "host/location/LocationRanges.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    host::LocationRangesValues values;
    const char16_t* error = nullptr;
    if (host::DecodeLocationRanges(std::span(data, size), &values, &error) == S_OK) {
        const host::Vector<uint8_t> again = host::EncodeLocationRanges(values);
        if (again.size() != size || std::memcmp(again.data(), data, size) != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
