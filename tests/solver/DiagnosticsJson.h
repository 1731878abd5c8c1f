#pragma once

// Reading back the JSON texts of the diagnostics builders in tests: as plain strings, and parsed.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/com/serialize_interfaces.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"
#include "platform/json/json.h"

#include "solver/DiagnosticProperties.h"
#include "solver/DiagnosticsRecord.h"

namespace meridane::testing {

inline std::string Json(const DiagnosticProperties& list) {
    const DiagnosticProperties::Text text = list.ToJSON();
    return std::string(text.begin(), text.end());
}

inline std::string Json(const DiagnosticsRecord& record) {
    const DiagnosticsRecord::Text text = record.ToJSON();
    return std::string(text.begin(), text.end());
}

// The parsed object, or a test failure when the text is not a JSON object.
inline ComPtr<IJSONObjectReader> ParseObject(const std::string& text) {
    ComPtr<IJSONObjectReader> reader;
    std::string error;
    EXPECT_EQ(platform::json::Parse(std::string_view(text), reader.GetAddressOf(), &error), S_OK)
        << text << ": " << error;
    return reader;
}

inline std::u16string ReadString(IJSONObjectReader* reader, std::u16string_view key) {
    HxCore::BString name(key);
    HxCore::BString value;
    VARIANT_BOOL found = VARIANT_FALSE;
    EXPECT_EQ(reader->ReadString(name, &value, &found), S_OK);
    EXPECT_EQ(found, VARIANT_TRUE) << "no member";
    return std::u16string(value.View());
}

}  // namespace meridane::testing
