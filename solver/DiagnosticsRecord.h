#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/os/memory.h"

#include "solver/DiagnosticProperties.h"

namespace meridane {

// Message code of the JSON of a DiagnosticsRecord, posted with message type 0.
inline constexpr uint32_t kDiagnosticsRecordMessageCode = 30211;

inline constexpr std::string_view kDiagnosticsNested = "Diagnostics";

// One component's diagnostics as a JSON object: its name, the name of its caller, its named values in
// insertion order and the JSON texts of nested records, so a solver and its engine report one tree. Unlike
// DiagnosticProperties, a record never checks for an existing name. Texts are escaped as there; nested texts
// are the ToJSON texts of other records and are copied as they are. Allocation failures throw
// std::bad_alloc. One thread at a time.
class DiagnosticsRecord {
public:
    using Text = DiagnosticProperties::Text;

    // caller may be empty: the record then has no "Caller" member.
    DiagnosticsRecord(std::string_view component, std::string_view caller);

    void AddInt(std::string_view name, int32_t value);
    void AddDouble(std::string_view name, double value);
    void AddString(std::string_view name, std::string_view text);
    void AddElapsedTime(double seconds);

    // Inserts the texts before the nested text at position (at the end when position is past it).
    void InsertNested(size_t position, std::span<const Text> texts);

    // {"Component": ..., "Caller": ..., the properties, "Diagnostics": [nested, ...]}.
    Text ToJSON() const;

private:
    Text component_;
    Text caller_;
    DiagnosticProperties properties_;
    std::vector<Text, platform::mem::Allocator<Text>> nested_;
};

}  // namespace meridane
