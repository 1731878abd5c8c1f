/*
 * Collects named values for a report and writes them as one JSON object. The Add methods turn a
 * value into a finished JSON fragment through the detail helpers and pass it to Append, the one
 * place where entries are stored, so ToJSON joins fragments without knowing their types. Integers,
 * and doubles unless duplicates are allowed, are dropped when the name exists; the other Add
 * methods append without looking, so a name can occur twice.
 */
#include "solver/DiagnosticProperties.h"

#include <charconv>
#include <ctime>
#include <utility>

#include "platform/json/json.h"
#include "platform/os/clock.h"
#include "platform/os/crt.h"

namespace meridane {

namespace {

// Gives texts such as 2031-03-05T14:07:09+0100, 24 characters, which fit the 64-byte buffer of
// AppendTime.
constexpr const char* kTimeFormat = "%FT%T%z";

}  // namespace

namespace detail {

DiagnosticProperties::Text QuotedJson(std::string_view text) {
    const std::string quoted = platform::json::QuoteString(text);
    return DiagnosticProperties::Text(quoted.begin(), quoted.end());
}

DiagnosticProperties::Text IntegerJson(int32_t value) {
    // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of
    // room and its error code needs no test.
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return DiagnosticProperties::Text(buffer, result.ptr);
}

DiagnosticProperties::Text NumberJson(double value) {
    const std::string number = platform::json::NumberText(value);
    return DiagnosticProperties::Text(number.begin(), number.end());
}

void AppendMember(DiagnosticProperties::Text& out, std::string_view name, std::string_view value) {
    out += QuotedJson(name);
    out += ": ";
    out += value;
}

}  // namespace detail

void DiagnosticProperties::AddInt(std::string_view name, int32_t value) {
    // The first value wins: after 1, a second value of 2 under the same name is dropped.
    if (Contains(name)) {
        return;
    }
    Append(name, detail::IntegerJson(value));
}

void DiagnosticProperties::AddDouble(std::string_view name, double value, bool allowDuplicate) {
    if (!allowDuplicate && Contains(name)) {
        return;
    }
    Append(name, detail::NumberJson(value));
}

void DiagnosticProperties::AddString(std::string_view name, std::string_view text) {
    Append(name, detail::QuotedJson(text));
}

void DiagnosticProperties::AddSolverOverrides(const DiagnosticProperties& recorded) {
    // The object goes in as a fragment without quotes, so it nests as an object and not as a
    // string.
    Append(kDiagnosticsSolverOverrides, recorded.ToJSON());
}

void DiagnosticProperties::AddStartTime(int64_t seconds) {
    AppendTime(kDiagnosticsStartTime, seconds);
}

void DiagnosticProperties::AddEndTime(int64_t seconds) {
    AppendTime(kDiagnosticsEndTime, seconds);
}

void DiagnosticProperties::AddElapsedTime(double seconds) {
    Append(kDiagnosticsElapsedTime, detail::NumberJson(seconds));
}

DiagnosticProperties::Text DiagnosticProperties::ToJSON() const {
    Text out("{");
    WriteMembers(out, false);
    out += '}';
    return out;
}

bool DiagnosticProperties::Contains(std::string_view name) const {
    for (const Entry& entry : entries_) {
        if (std::string_view(entry.name) == name) {
            return true;
        }
    }
    return false;
}

void DiagnosticProperties::Append(std::string_view name, Text value) {
    entries_.push_back(Entry{Text(name), std::move(value)});
}

void DiagnosticProperties::AppendTime(std::string_view name, int64_t seconds) {
    std::tm local{};
    char buffer[64];
    // Stays 0 when either the calendar conversion or the formatting fails, so one test below
    // covers both.
    size_t length = 0;
    if (platform::crt::localtime(seconds, &local)) {
        length = platform::crt::strftime(buffer, sizeof(buffer), kTimeFormat, &local);
    }
    // A moment the calendar cannot hold has no text; null keeps the object valid JSON.
    Append(name, length > 0 ? detail::QuotedJson(std::string_view(buffer, length)) : Text("null"));
}

void DiagnosticProperties::WriteMembers(Text& out, bool leadingSeparator) const {
    // Starts true when the caller has already written a member, so that the first entry also gets
    // its comma.
    bool separate = leadingSeparator;
    for (const Entry& entry : entries_) {
        if (separate) {
            out += ", ";
        }
        separate = true;
        detail::AppendMember(out, entry.name, entry.value);
    }
}

}  // namespace meridane
