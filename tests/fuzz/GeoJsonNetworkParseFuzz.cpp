// libFuzzer target: GeoJSON texts through the line-feature network reader, with a cost, a one-way and a
// restriction field named, so that every property branch is reached. A refusal must come with a message.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/model/GeoJsonNetworkParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    host::GeoJsonNetworkOptions options;
    options.costFields = {{"minutes", host::Units::Minutes}};
    options.onewayField = "oneway";
    options.restrictionFields = {"closed"};
    const host::NetworkResult named = host::ParseGeoJsonNetwork(text, options);
    const host::NetworkResult plain = host::ParseGeoJsonNetwork(text);
    if ((!named.ok() && named.error.message.empty()) || (!plain.ok() && plain.error.message.empty())) {
        __builtin_trap();
    }
    return 0;
}
