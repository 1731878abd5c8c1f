// libFuzzer target: the route solver's settings read from outside bytes. The first byte picks the reader
// (stream Load or JSON Deserialize). Whatever the stream reader accepts must save, and its save must load
// back and save to the same bytes; whatever the JSON reader accepts must serialise.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/com/interfaces.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/json/json.h"

#include "com/ClassFactory.h"
#include "route/TQRouteSolver.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

template <typename I>
ComPtr<I> NewRouteSolver() {
    ComPtr<I> solver;
    (void)fuzzsupport::Create<meridane::TQRouteSolver>(nullptr, I::kIid,
                                                       reinterpret_cast<void**>(solver.GetAddressOf()));
    return solver;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::AttributeParameterRegistrations registrations;
    if (size == 0) {
        return 0;
    }
    const std::span<const uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        fuzzsupport::CheckStreamRoundTrip([] { return NewRouteSolver<IPersistStream>(); }, rest);
    } else {
        fuzzsupport::CheckJsonReadSerializes(
            [] { return NewRouteSolver<IJSONObjectSerialize>(); },
            std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
    }
    return 0;
}
