// libFuzzer target: the OD cost matrix solver's settings read from outside bytes. The first byte picks the
// reader (stream Load, JSON Deserialize or XML Deserialize). Whatever a reader accepts must hold settings the
// setters take (the two defaults and the time of day) and must write its own form again: the stream's save
// loads back to the same bytes, and the JSON and XML forms read back.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/com/interfaces.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/hxcore/variant.h"
#include "platform/json/json.h"
#include "platform/xml/serialize.h"

#include "odmatrix/TQODCostMatrixSolver.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using meridane::TQODCostMatrixSolver;

template <typename I>
ComPtr<I> NewSolver() {
    ComPtr<I> solver;
    (void)fuzzsupport::Create<TQODCostMatrixSolver>(nullptr, I::kIid,
                                                    reinterpret_cast<void**>(solver.GetAddressOf()));
    return solver;
}

// The settings a reader stored, given to the setters of a new solver: each must be taken.
void CheckSettersTakeWhatWasRead(IUnknown* loaded) {
    ComPtr<ITQODCostMatrixSolver2> from;
    ComPtr<ITQTimeAwareSolverSettings2> fromTime;
    const ComPtr<ITQODCostMatrixSolver2> to = NewSolver<ITQODCostMatrixSolver2>();
    const ComPtr<ITQTimeAwareSolverSettings2> toTime = NewSolver<ITQTimeAwareSolverSettings2>();
    if (FAILED(loaded->QueryInterface(ITQODCostMatrixSolver2::kIid,
                                      reinterpret_cast<void**>(from.GetAddressOf()))) ||
        FAILED(loaded->QueryInterface(ITQTimeAwareSolverSettings2::kIid,
                                      reinterpret_cast<void**>(fromTime.GetAddressOf()))) ||
        !to || !toTime) {
        __builtin_trap();
    }
    HxCore::Variant count;
    HxCore::Variant cutoff;
    double timeOfDay = 0.0;
    if (FAILED(from->get_DefaultTargetDestinationCount(&count)) || FAILED(from->get_DefaultCutoff(&cutoff)) ||
        FAILED(fromTime->get_TimeOfDay(&timeOfDay)) || FAILED(to->put_DefaultTargetDestinationCount(count)) ||
        FAILED(to->put_DefaultCutoff(cutoff)) || FAILED(toTime->put_TimeOfDay(timeOfDay))) {
        __builtin_trap();
    }
}

void ReadStream(std::span<const uint8_t> bytes) {
    fuzzsupport::CheckStreamRoundTrip([] { return NewSolver<IPersistStream>(); }, bytes);
    const ComPtr<IPersistStream> solver = NewSolver<IPersistStream>();
    ComPtr<IStream> stream;
    if (solver && SUCCEEDED(platform::stream::CreateReadOnlyStream(bytes, stream.GetAddressOf())) &&
        SUCCEEDED(solver->Load(stream.Get()))) {
        CheckSettersTakeWhatWasRead(solver.Get());
    }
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
    CheckSettersTakeWhatWasRead(solver.Get());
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
    const ComPtr<IXMLSerialize> solver = NewSolver<IXMLSerialize>();
    if (!solver || FAILED(platform::xml::DeserializeFromText(text, solver.Get()))) {
        return;
    }
    CheckSettersTakeWhatWasRead(solver.Get());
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
            ReadStream(rest);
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
