// libFuzzer target: the location-allocation solver's settings read from outside bytes. The first byte picks
// the reader: the stream Load, XML Deserialize or JSON Deserialize. Whatever the stream reader accepts must
// save and load back to the same bytes; whatever the XML or JSON reader accepts must write its form, which
// must read back.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/com/interfaces.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/json/json.h"
#include "platform/xml/serialize.h"

#include "locationallocation/TQLocationAllocationSolver.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using meridane::TQLocationAllocationSolver;

template <typename I>
ComPtr<I> NewSolver() {
    ComPtr<I> solver;
    (void)fuzzsupport::Create<TQLocationAllocationSolver>(nullptr, I::kIid,
                                                          reinterpret_cast<void**>(solver.GetAddressOf()));
    return solver;
}

void ReadXml(std::string_view text) {
    const ComPtr<IXMLSerialize> solver = NewSolver<IXMLSerialize>();
    if (!solver || FAILED(platform::xml::DeserializeFromText(text, solver.Get()))) {
        return;
    }
    std::string written;
    if (FAILED(platform::xml::SerializeToText(solver.Get(), u"Solver", 11, &written)) ||
        FAILED(platform::xml::DeserializeFromText(written, NewSolver<IXMLSerialize>().Get()))) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::AttributeParameterRegistrations registrations;
    if (size == 0) {
        return 0;
    }
    const std::span<const uint8_t> rest(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    switch (data[0] % 3) {
        case 0:
            fuzzsupport::CheckStreamRoundTrip([] { return NewSolver<IPersistStream>(); }, rest);
            break;
        case 1:
            ReadXml(text);
            break;
        default:
            fuzzsupport::CheckJsonReadSerializes([] { return NewSolver<IJSONObjectSerialize>(); }, text);
            break;
    }
    return 0;
}
