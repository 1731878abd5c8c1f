#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/memory.h"

namespace meridane {

class DiagnosticsRecord;

// Message code of the JSON of a DiagnosticProperties list, posted with message type 0.
inline constexpr uint32_t kDiagnosticPropertiesMessageCode = 30210;

// Fixed member names of the diagnostics texts.
inline constexpr std::string_view kDiagnosticsComponent = "Component";
inline constexpr std::string_view kDiagnosticsCaller = "Caller";
inline constexpr std::string_view kDiagnosticsSolverOverrides = "SolverOverrides";
inline constexpr std::string_view kDiagnosticsStartTime = "StartTime";
inline constexpr std::string_view kDiagnosticsEndTime = "EndTime";
inline constexpr std::string_view kDiagnosticsElapsedTime = "ElapsedTimeInSeconds";

// An ordered list of named values that a solve reports as one JSON object, and the solver's record of the
// tuning values that differed from their defaults. Each value is kept as a ready JSON fragment, so writing
// the text is a concatenation. Names and texts are UTF-8 and escaped for JSON, so a name or text from the
// host cannot break the object, while clean texts read exactly as written. Allocation
// failures throw std::bad_alloc through the allocation hook. One thread at a time.
class DiagnosticProperties {
public:
    using Text = std::basic_string<char, std::char_traits<char>, platform::mem::Allocator<char>>;

    struct Entry {
        Text name;
        // A JSON fragment: a number, a quoted string, null or an object.
        Text value;
    };

    // Appends the decimal value unless an entry of that name exists.
    void AddInt(std::string_view name, int32_t value);
    // Appends the value with six decimals (null when not finite); without allowDuplicate, nothing is
    // added when an entry of that name exists.
    void AddDouble(std::string_view name, double value, bool allowDuplicate);
    // Appends the text as a JSON string, whatever names exist.
    void AddString(std::string_view name, std::string_view text);
    // Appends "SolverOverrides" with the JSON object of the recorded settings.
    void AddSolverOverrides(const DiagnosticProperties& recorded);
    // Appends "StartTime" or "EndTime": the local time of seconds since 1970 as "%FT%T%z" (an offset such
    // as +0100), or null when that time cannot be represented.
    void AddStartTime(int64_t seconds);
    void AddEndTime(int64_t seconds);
    void AddElapsedTime(double seconds);

    // {"name": value, ...}; an empty list gives {}.
    Text ToJSON() const;

    std::span<const Entry> Entries() const noexcept { return entries_; }

    bool Contains(std::string_view name) const;

    void Clear() noexcept { entries_.clear(); }

private:
    friend class DiagnosticsRecord;

    void Append(std::string_view name, Text value);
    void AppendTime(std::string_view name, int64_t seconds);
    // Writes the entries as JSON members, each preceded by ", " except the first when leadingSeparator is
    // false.
    void WriteMembers(Text& out, bool leadingSeparator) const;

    std::vector<Entry, platform::mem::Allocator<Entry>> entries_;
};

namespace detail {

// The JSON fragments the diagnostics builders store.
DiagnosticProperties::Text QuotedJson(std::string_view text);
DiagnosticProperties::Text IntegerJson(int32_t value);
DiagnosticProperties::Text NumberJson(double value);
// Appends the member "name": value, value being a JSON fragment.
void AppendMember(DiagnosticProperties::Text& out, std::string_view name, std::string_view value);

}  // namespace detail

}  // namespace meridane
