/*
 * Checks how GUIDs are parsed and formatted: field layout, the round trip through narrow and wide
 * text, and refusal of malformed input.
 */
#include "platform/com/guid.h"

#include <gtest/gtest.h>

#include "platform/com/unknown.h"

namespace {

constexpr GUID kSample = platform::com::MakeGuid("{12345678-9ABC-DEF0-0123-456789ABCDEF}");

TEST(Guid, LiteralFollowsWindowsLayout) {
    static_assert(kSample.Data1 == 0x12345678u && kSample.Data2 == 0x9ABC && kSample.Data3 == 0xDEF0);
    // The last two groups fill Data4 byte by byte in text order, so "0123-456789ABCDEF" starts
    // with 0x01 and ends with 0xEF.
    EXPECT_EQ(kSample.Data4[0], 0x01);
    EXPECT_EQ(kSample.Data4[7], 0xEF);
    EXPECT_EQ(IUnknown::kIid.Data4[0], 0xC0);
}

TEST(Guid, TextRoundTripsInUpperCase) {
    EXPECT_EQ(platform::com::GuidToString(kSample), "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
    // Braces are optional and lower-case digits are accepted on input.
    EXPECT_EQ(platform::com::GuidFromString(std::string_view("12345678-9abc-def0-0123-456789abcdef")),
              kSample);
    EXPECT_EQ(platform::com::GuidFromString(platform::com::GuidToWideString(kSample)), kSample);
}

TEST(Guid, MalformedTextsAreRefused) {
    // In order: empty, no closing brace, the non-hex digit G, a plus for a hyphen, and a character
    // after the closing brace.
    for (const char* text :
         {"", "{12345678-9ABC-DEF0-0123-456789ABCDEF", "12345678-9ABC-DEF0-0123-456789ABCDEG",
          "{12345678+9ABC-DEF0-0123-456789ABCDEF}", "{12345678-9ABC-DEF0-0123-456789ABCDEF}x"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(platform::com::GuidFromString(std::string_view(text)).has_value());
    }
}

}  // namespace
