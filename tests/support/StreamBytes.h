#pragma once

// The saved form of a persistable object as bytes, and loading bytes back, through memory streams of a
// chosen document version, for the suites that test stream formats.

#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/interfaces.h"
#include "platform/com/memstream.h"
#include "platform/com/unknown.h"

namespace testsupport {

// The bytes that write puts into a new object stream of the document version.
inline std::vector<uint8_t> WrittenBytes(const std::function<void(IStream*)>& write,
                                         LONG documentVersion = kCurrentDocumentVersion) {
    ComPtr<IStream> raw;
    ComPtr<IObjectStream> stream;
    EXPECT_EQ(platform::stream::CreateStream(raw.GetAddressOf()), S_OK);
    EXPECT_EQ(platform::stream::CreateObjectStream(raw.Get(), documentVersion, stream.GetAddressOf()), S_OK);
    write(stream.Get());
    LARGE_INTEGER start{};
    EXPECT_EQ(raw->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    uint64_t size = 0;
    EXPECT_EQ(platform::stream::Remaining(raw.Get(), &size), S_OK);
    std::vector<uint8_t> bytes(size);
    ULONG read = 0;
    if (size > 0) {
        EXPECT_EQ(raw->Read(bytes.data(), static_cast<ULONG>(size), &read), S_OK);
    }
    return bytes;
}

// The object's saved form (IPersistStream) in a document of that version.
inline std::vector<uint8_t> SavedForm(IUnknown* object, LONG documentVersion = kCurrentDocumentVersion) {
    ComPtr<IPersistStream> persist;
    EXPECT_EQ(object->QueryInterface(IID_PPV_ARGS(persist.GetAddressOf())), S_OK);
    return WrittenBytes([&](IStream* stream) { EXPECT_EQ(persist->Save(stream, FALSE), S_OK); },
                        documentVersion);
}

// What the object's Load answers for bytes.
inline HRESULT LoadForm(IUnknown* object, const std::vector<uint8_t>& bytes) {
    ComPtr<IPersistStream> persist;
    EXPECT_EQ(object->QueryInterface(IID_PPV_ARGS(persist.GetAddressOf())), S_OK);
    ComPtr<IStream> stream;
    EXPECT_EQ(platform::stream::CreateReadOnlyStream(bytes, stream.GetAddressOf()), S_OK);
    return persist->Load(stream.Get());
}

}  // namespace testsupport
