/*
 * Builds one component's JSON object from its names, its values and the finished texts of nested
 * records. Values are stored in a DiagnosticProperties list through its private Append, which
 * skips the duplicate test, and ToJSON lets that list write its members in the middle of this
 * object.
 */
#include "solver/DiagnosticsRecord.h"

#include <algorithm>

namespace meridane {

DiagnosticsRecord::DiagnosticsRecord(std::string_view component, std::string_view caller)
    : component_(component),
      caller_(caller) {}

void DiagnosticsRecord::AddInt(std::string_view name, int32_t value) {
    properties_.Append(name, detail::IntegerJson(value));
}

void DiagnosticsRecord::AddDouble(std::string_view name, double value) {
    properties_.Append(name, detail::NumberJson(value));
}

void DiagnosticsRecord::AddString(std::string_view name, std::string_view text) {
    properties_.Append(name, detail::QuotedJson(text));
}

void DiagnosticsRecord::AddElapsedTime(double seconds) {
    properties_.Append(kDiagnosticsElapsedTime, detail::NumberJson(seconds));
}

void DiagnosticsRecord::InsertNested(size_t position, std::span<const Text> texts) {
    // A position past the end is cut to the size: 5 with two nested texts appends. The texts must
    // not lie in nested_ itself.
    const auto at = nested_.begin() + static_cast<std::ptrdiff_t>(std::min(position, nested_.size()));
    nested_.insert(at, texts.begin(), texts.end());
}

DiagnosticsRecord::Text DiagnosticsRecord::ToJSON() const {
    Text out("{");
    detail::AppendMember(out, kDiagnosticsComponent, detail::QuotedJson(component_));
    if (!caller_.empty()) {
        out += ", ";
        detail::AppendMember(out, kDiagnosticsCaller, detail::QuotedJson(caller_));
    }
    // The component member is always written first, so every property needs a leading comma.
    properties_.WriteMembers(out, true);
    if (!nested_.empty()) {
        out += ", ";
        // The bracket stands in for the value and opens the array that is closed after the loop.
        detail::AppendMember(out, kDiagnosticsNested, "[");
        for (size_t i = 0; i < nested_.size(); ++i) {
            if (i > 0) {
                out += ", ";
            }
            out += nested_[i];
        }
        out += ']';
    }
    out += '}';
    return out;
}

}  // namespace meridane
