/*
 * Gives suites what they need to create, save and load attribute parameter values and their arrays
 * through the class registry. The fixture holds a registration for each of the two classes and
 * refuses to start a test when one of them failed. Its creation helpers then ask the registry for
 * objects, which ends in the shared factory template. The stream helpers turn an object into bytes
 * and back through IPersistStream, so a suite can compare saved forms or load altered bytes.
 */
#pragma once

// The attribute parameter value classes registered in the class registry for a suite, as the library's
// class table registers them, so that object records and XML documents can create them.

#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "platform/com/classregistry.h"
#include "platform/com/hresult.h"
#include "platform/com/interfaces.h"
#include "platform/com/memstream.h"
#include "platform/com/testing.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

#include "com/ClassFactory.h"
#include "com/clsids.h"
#include "solver/TQAttributeParameterValue.h"
#include "solver/TQAttributeParameterValueArray.h"
#include "solver/interfaces/framework.h"

namespace meridane::testing {

template <typename T>
HRESULT CreateThroughFactory(IUnknown* outer, REFIID iid, void** object) {
    // The static is made on the first call for each T and reused afterwards, so the instances of
    // one class share one factory.
    static IClassFactory* const factory = ClassFactory<T>::Create();
    return factory->CreateInstance(outer, iid, object);
}

// The bytes that write puts into a new stream.
inline std::vector<uint8_t> StreamBytes(const std::function<void(IStream*)>& write) {
    ComPtr<IStream> stream;
    EXPECT_EQ(platform::stream::CreateStream(stream.GetAddressOf()), S_OK);
    write(stream.Get());
    // Writing left the position behind the last byte. Going back to offset 0 first makes the
    // remaining size the size of the whole content, and the read start at its first byte.
    LARGE_INTEGER start{};
    EXPECT_EQ(stream->Seek(start, 0, nullptr), S_OK);
    uint64_t size = 0;
    EXPECT_EQ(platform::stream::Remaining(stream.Get(), &size), S_OK);
    std::vector<uint8_t> bytes(size);
    ULONG read = 0;
    EXPECT_EQ(stream->Read(bytes.data(), static_cast<ULONG>(size), &read), S_OK);
    return bytes;
}

// The saved form of an object (IPersistStream, dirty flag kept).
inline std::vector<uint8_t> SavedBytes(IUnknown* object) {
    ComPtr<IPersistStream> persist;
    EXPECT_EQ(object->QueryInterface(IID_PPV_ARGS(persist.GetAddressOf())), S_OK);
    return StreamBytes([&](IStream* stream) { EXPECT_EQ(persist->Save(stream, FALSE), S_OK); });
}

// What Load of the object answers for bytes.
inline HRESULT LoadBytes(IUnknown* object, const std::vector<uint8_t>& bytes) {
    ComPtr<IPersistStream> persist;
    EXPECT_EQ(object->QueryInterface(IID_PPV_ARGS(persist.GetAddressOf())), S_OK);
    ComPtr<IStream> stream;
    EXPECT_EQ(platform::stream::CreateReadOnlyStream(bytes, stream.GetAddressOf()), S_OK);
    // The result is returned rather than checked, so a suite can also feed in malformed bytes and
    // look at the failure.
    return persist->Load(stream.Get());
}

class AttributeParameterTest : public ::testing::Test {
protected:
    AttributeParameterTest()
        : value_(CLSID_TQAttributeParameterValue,
                 CreateThroughFactory<TQAttributeParameterValue>,
                 {CLSID_TQAttributeParameterValue,
                  u"zantMeridane.TQAttributeParameterValue.1",
                  {},
                  u"TQAttributeParameterValue",
                  {}}),
          array_(CLSID_TQAttributeParameterValueArray,
                 CreateThroughFactory<TQAttributeParameterValueArray>,
                 {CLSID_TQAttributeParameterValueArray,
                  u"zantMeridane.TQAttributeParameterValueArray.1",
                  {},
                  u"ArrayOfTQAttributeParameterValue",
                  {}}) {}

    void SetUp() override {
        // The host's array classes hold array values in XML and JSON.
        ASSERT_EQ(host::RegisterClasses(), S_OK);
        // A constructor cannot use ASSERT, so the outcome of the registrations is checked here,
        // where a fatal failure keeps the test body from running.
        ASSERT_EQ(value_.Result(), S_OK);
        ASSERT_EQ(array_.Result(), S_OK);
    }

    // A failed creation is only recorded and the test goes on, because ASSERT cannot be used in a
    // function that returns a value.
    static ComPtr<ITQAttributeParameterValue> NewValue() {
        ComPtr<ITQAttributeParameterValue> value;
        EXPECT_EQ(HxCreateInstance(CLSID_TQAttributeParameterValue, nullptr, CLSCTX_ALL,
                                   IID_PPV_ARGS(value.GetAddressOf())),
                  S_OK);
        return value;
    }

    static ComPtr<ITQAttributeParameterValueArray> NewArray() {
        ComPtr<ITQAttributeParameterValueArray> array;
        EXPECT_EQ(HxCreateInstance(CLSID_TQAttributeParameterValueArray, nullptr, CLSCTX_ALL,
                                   IID_PPV_ARGS(array.GetAddressOf())),
                  S_OK);
        return array;
    }

private:
    platform::com::testing::ScopedClassRegistration value_;
    platform::com::testing::ScopedClassRegistration array_;
};

}  // namespace meridane::testing
