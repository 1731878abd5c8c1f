#include <string>

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/json/json.h"

#include "tests/newfail/NewFailure.h"

namespace {

using HxCore::BString;

// Objects and arrays in objects and arrays, with texts long enough to leave the short-string buffer.
constexpr std::string_view kText =
    R"({"name": "a route name longer than a short string", "stops": [{"id": 1, "tags": ["x", "y"]},)"
    R"( {"id": 2, "tags": []}], "limits": {"time": 30.5, "open": true, "nested": {"deep": [[1], [2, 3]]}},)"
    R"( "name": "the last name given wins"})";

// Parses kText and reads a member at each level; the first failure is the result.
HRESULT ParseAndRead() {
    const BString name(u"name");
    const BString stops(u"stops");
    const BString limits(u"limits");
    const BString nested(u"nested");
    ComPtr<IJSONObjectReader> reader;
    std::string error;
    HRESULT hr = platform::json::Parse(kText, reader.GetAddressOf(), &error);
    if (FAILED(hr)) {
        return hr;
    }
    BString text;
    VARIANT_BOOL found = VARIANT_FALSE;
    ComPtr<IJSONArrayReader> array;
    ComPtr<IJSONObjectReader> stop;
    ComPtr<IJSONObjectReader> inner;
    ComPtr<IJSONObjectReader> innermost;
    LONG id = 0;
    if (FAILED(hr = reader->ReadString(name, &text, &found)) ||
        FAILED(hr = reader->ReadArray(stops, array.GetAddressOf(), &found)) ||
        FAILED(hr = array->ReadObject(1, stop.GetAddressOf(), &found)) ||
        FAILED(hr = stop->ReadInteger(BString(u"id"), &id, &found)) ||
        FAILED(hr = reader->ReadObject(limits, inner.GetAddressOf(), &found)) ||
        FAILED(hr = inner->ReadObject(nested, innermost.GetAddressOf(), &found))) {
        return hr;
    }
    return text.View() == u"the last name given wins" && id == 2 ? S_OK : E_UNEXPECTED;
}

// Every allocation of the parse, the reads and the release fails in turn: the operation answers
// E_OUTOFMEMORY and the process survives freeing whatever was built (nlohmann's destructor allocates for
// a tree that still has children).
TEST(JsonUnderNewFailure, ParseAndReadsFailCleanly) {
    ASSERT_EQ(ParseAndRead(), S_OK);
    HRESULT hr = S_OK;
    const uint64_t steps =
        newfail::SweepNew([] {}, [&] { hr = ParseAndRead(); },
                          [&](bool triggered) { EXPECT_EQ(hr, triggered ? E_OUTOFMEMORY : S_OK); });
    EXPECT_GT(steps, 20u);
    EXPECT_EQ(ParseAndRead(), S_OK);
}

// A parsed document, and a rendered one, are freed while every allocation fails.
TEST(JsonUnderNewFailure, DocumentsAreFreedWithoutAllocating) {
    ComPtr<IJSONObjectReader> reader;
    std::string error;
    ASSERT_EQ(platform::json::Parse(kText, reader.GetAddressOf(), &error), S_OK) << error;
    {
        newfail::ScopedNewFailure failure(1, true);
        reader.Reset();
        EXPECT_FALSE(failure.Triggered());
    }

    ComPtr<IJSONObjectWriter> writer;
    ASSERT_EQ(platform::json::CreateWriter(writer.GetAddressOf()), S_OK);
    ComPtr<IJSONArrayWriter> items;
    ASSERT_EQ(writer->CreateArray(BString(u"items"), items.GetAddressOf()), S_OK);
    for (LONG i = 0; i < 4; ++i) {
        ComPtr<IJSONObjectWriter> item;
        ASSERT_EQ(items->AddObject(item.GetAddressOf()), S_OK);
        ASSERT_EQ(item->WriteString(BString(u"label"), BString(u"a label longer than a short string")), S_OK);
    }
    std::string text;
    ASSERT_EQ(platform::json::ToText(writer.Get(), 2, &text), S_OK);
    const std::string expected = text;
    HRESULT hr = S_OK;
    const uint64_t steps =
        newfail::SweepNew([] {}, [&] { hr = platform::json::ToText(writer.Get(), 2, &text); },
                          [&](bool triggered) {
                              EXPECT_EQ(hr, triggered ? E_OUTOFMEMORY : S_OK);
                              EXPECT_EQ(text, triggered ? std::string() : expected);
                          });
    EXPECT_GT(steps, 4u);
    ASSERT_EQ(platform::json::ToText(writer.Get(), 2, &text), S_OK);
    EXPECT_EQ(text, expected);
}

}  // namespace
