// libFuzzer target: the service area solver's settings read from outside bytes. The first byte picks
// the reader (stream Load, JSON or XML Deserialize). Whatever the stream reader accepts must save, and its
// save must load back and save to the same bytes; whatever the JSON reader accepts must serialise, and what
// it serialises must read back; the same for XML.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/com/interfaces.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/json/json.h"
#include "platform/xml/serialize.h"

#include "servicearea/TQServiceAreaSolver.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using meridane::TQServiceAreaSolver;

template <typename I>
ComPtr<I> NewSolver() {
    ComPtr<I> solver;
    (void)fuzzsupport::Create<TQServiceAreaSolver>(nullptr, I::kIid,
                                                   reinterpret_cast<void**>(solver.GetAddressOf()));
    return solver;
}

bool Read(IJSONObjectSerialize* solver, std::string_view text) {
    ComPtr<IJSONObjectReader> reader;
    return solver && SUCCEEDED(platform::json::Parse(text, reader.GetAddressOf())) &&
           SUCCEEDED(solver->Deserialize(nullptr, reader.Get()));
}

void ReadJson(std::string_view text) {
    const ComPtr<IJSONObjectSerialize> solver = NewSolver<IJSONObjectSerialize>();
    if (!Read(solver.Get(), text)) {
        return;
    }
    ComPtr<IJSONObjectWriter> writer;
    std::string written;
    if (FAILED(platform::json::CreateWriter(writer.GetAddressOf())) ||
        FAILED(solver->Serialize(nullptr, writer.Get())) ||
        FAILED(platform::json::ToText(writer.Get(), -1, &written)) ||
        !Read(NewSolver<IJSONObjectSerialize>().Get(), written)) {
        __builtin_trap();
    }
}

void ReadXml(std::string_view text) {
    const ComPtr<IUnknown> solver = NewSolver<IUnknown>();
    if (!solver || FAILED(platform::xml::DeserializeFromText(std::string(text), solver.Get()))) {
        return;
    }
    std::string written;
    if (FAILED(platform::xml::SerializeToText(solver.Get(), u"Solver", 11, &written)) ||
        FAILED(platform::xml::DeserializeFromText(written, NewSolver<IUnknown>().Get()))) {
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
            ReadJson(text);
            break;
        default:
            ReadXml(text);
            break;
    }
    return 0;
}
