// libFuzzer target: DIMACS graph texts, the first bytes up to a NUL taken as the graph and the rest, when
// present, as the coordinate file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "host/model/DimacsParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    std::optional<std::string_view> coordinates;
    std::string_view graph = input;
    if (split != std::string_view::npos) {
        graph = input.substr(0, split);
        coordinates = input.substr(split + 1);
    }
    (void)host::ParseDimacs(graph, coordinates);
    return 0;
}
