#pragma once

// An object's XML and JSON forms as text and read back from text, for the suites that test the documents of
// persistable objects.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/com/serialize_interfaces.h"
#include "platform/com/unknown.h"
#include "platform/json/json.h"
#include "platform/xml/serialize.h"

namespace testsupport {

// The object's XML document under an element named "Solver" in the namespace of that version.
inline std::string XmlOf(IUnknown* object, LONG namespaceVersion) {
    std::string text;
    EXPECT_EQ(platform::xml::SerializeToText(object, u"Solver", namespaceVersion, &text), S_OK);
    return text;
}

// The object's JSON object (IJSONObjectSerialize, no context).
inline std::string JsonOf(IUnknown* object) {
    ComPtr<IJSONObjectSerialize> serialize;
    EXPECT_EQ(object->QueryInterface(IJSONObjectSerialize::kIid,
                                     reinterpret_cast<void**>(serialize.GetAddressOf())),
              S_OK);
    ComPtr<IJSONObjectWriter> writer;
    EXPECT_EQ(platform::json::CreateWriter(writer.GetAddressOf()), S_OK);
    EXPECT_EQ(serialize->Serialize(nullptr, writer.Get()), S_OK);
    std::string text;
    EXPECT_EQ(platform::json::ToText(writer.Get(), -1, &text), S_OK);
    return text;
}

// What the object's JSON Deserialize answers for the text (which must parse).
inline HRESULT ReadJson(IUnknown* object, std::string_view text) {
    ComPtr<IJSONObjectSerialize> serialize;
    EXPECT_EQ(object->QueryInterface(IJSONObjectSerialize::kIid,
                                     reinterpret_cast<void**>(serialize.GetAddressOf())),
              S_OK);
    ComPtr<IJSONObjectReader> reader;
    EXPECT_EQ(platform::json::Parse(text, reader.GetAddressOf()), S_OK) << text;
    return serialize->Deserialize(nullptr, reader.Get());
}

}  // namespace testsupport
