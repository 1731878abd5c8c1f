// libFuzzer target: the VRP solver's settings and its result read from outside bytes. The first byte picks
// the reader: the solver's stream Load, XML Deserialize or JSON Deserialize, or the result's stream Load.
// Whatever the solver's stream reader accepts must save and load back to the same bytes; whatever its XML
// or JSON reader accepts must write its form, which must read back; the result's reader must fail or load
// without a crash, and what it loads must save.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/com/interfaces.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/com/testing.h"
#include "platform/json/json.h"
#include "platform/xml/serialize.h"

#include "com/clsids.h"
#include "tests/fuzz/FuzzSupport.h"
#include "vrp/solver/TQVRPResult.h"
#include "vrp/solver/TQVRPSolver.h"

namespace {

using meridane::TQVRPResult;
using meridane::TQVRPSolver;

template <typename I>
ComPtr<I> NewSolver() {
    ComPtr<I> solver;
    (void)fuzzsupport::Create<TQVRPSolver>(nullptr, I::kIid, reinterpret_cast<void**>(solver.GetAddressOf()));
    return solver;
}

ComPtr<IPersistStream> NewResult() {
    ComPtr<IPersistStream> result;
    (void)fuzzsupport::Create<TQVRPResult>(nullptr, IPersistStream::kIid,
                                           reinterpret_cast<void**>(result.GetAddressOf()));
    return result;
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

void ReadResult(std::span<const uint8_t> bytes) {
    const ComPtr<IPersistStream> result = NewResult();
    ComPtr<IStream> stream;
    if (!result || FAILED(platform::stream::CreateReadOnlyStream(bytes, stream.GetAddressOf())) ||
        FAILED(result->Load(stream.Get()))) {
        return;
    }
    (void)fuzzsupport::Saved(result.Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::AttributeParameterRegistrations registrations;
    static platform::com::testing::ScopedClassRegistration result(
        meridane::CLSID_TQVRPResult, fuzzsupport::Create<TQVRPResult>,
        {meridane::CLSID_TQVRPResult, u"zantMeridane.TQVRPResult.1", {}, u"TQVRPResult", {}});
    if (size == 0) {
        return 0;
    }
    const std::span<const uint8_t> rest(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    switch (data[0] % 4) {
        case 0:
            fuzzsupport::CheckStreamRoundTrip([] { return NewSolver<IPersistStream>(); }, rest);
            break;
        case 1:
            ReadXml(text);
            break;
        case 2:
            fuzzsupport::CheckJsonReadSerializes([] { return NewSolver<IJSONObjectSerialize>(); }, text);
            break;
        default:
            ReadResult(rest);
            break;
    }
    return 0;
}
