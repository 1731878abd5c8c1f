/*
 * Checks that COM objects able to write themselves as JSON survive the trip through a writer, its
 * text and a reader. Two toy classes stand in for real ones, one stored as a JSON object and one
 * as a JSON array, and the fixture registers both under type names for the life of each test.
 * Writing starts from an existing object, while reading is given a type name, so it depends on
 * those registrations to get a new object to fill. The toys record what they were handed, and one
 * can be told to fail, which lets the tests compare results, contexts and the text left in the
 * writer.
 */
#include "platform/json/olm.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/classregistry.h"
#include "platform/com/comobject.h"
#include "platform/com/hresult.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/com/testing.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/json/json.h"

namespace OLM {
namespace {

using HxCore::BString;

constexpr CLSID kObjectToyClsid = platform::com::MakeGuid("{EC63CA54-4E3A-44A8-A60E-5F960C0377E3}");
constexpr CLSID kArrayToyClsid = platform::com::MakeGuid("{3B1B4DE6-5C81-449E-814E-8753AC215CB6}");

BString B(std::u16string_view text) {
    return BString(text);
}

// An agent-like object: a name and a count, and it remembers the context it was given.
class ObjectToy final : public platform::com::ComObject<ObjectToy, IJSONObjectSerialize> {
public:
    ObjectToy() noexcept = default;

    // Both members are written before failWith is returned, so a simulated failure comes when the
    // nested writer already holds content that the caller has to deal with.
    HRESULT Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept override {
        seenContext = context;
        writer->WriteString(B(u"name"), B(name));
        writer->WriteInteger(B(u"count"), count);
        return failWith;
    }

    HRESULT Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept override {
        seenContext = context;
        BString text;
        reader->ReadString(B(u"name"), &text, nullptr);
        name = text.View();
        // The count read alone decides the result; the outcome of the name read is not passed on.
        return reader->ReadInteger(B(u"count"), &count, nullptr);
    }

    std::u16string name;
    LONG count = 0;
    // Returned by Serialize only; Deserialize ignores it.
    HRESULT failWith = S_OK;
    // Holds no reference and is only good for comparing addresses, so it must not be called
    // through.
    IUnknown* seenContext = nullptr;
};

// A host-array-like object written as a plain JSON array of integers.
class ArrayToy final : public platform::com::ComObject<ArrayToy, IJSONArraySerialize> {
public:
    ArrayToy() noexcept = default;

    HRESULT Serialize(IUnknown*, IJSONArrayWriter* writer) noexcept override {
        for (const LONG value : values) {
            writer->AddInteger(value);
        }
        return S_OK;
    }

    HRESULT Deserialize(IUnknown*, IJSONArrayReader* reader) noexcept override {
        // Reading replaces the old content instead of appending to it.
        values.clear();
        LONG length = 0;
        reader->get_Length(&length);
        for (LONG i = 0; i < length; ++i) {
            LONG value = 0;
            const HRESULT hr = reader->ReadInteger(i, &value, nullptr);
            if (FAILED(hr)) {
                // Stops at the first bad element and keeps those already read: for [1, "x"] values
                // is left as {1} and the error of index 1 is returned.
                return hr;
            }
            values.push_back(value);
        }
        return S_OK;
    }

    std::vector<LONG> values;
};

// Creation function handed to the class registrations. The local pointer drops its reference on
// return, so the caller's reference is the one QueryInterface took, and an object lacking the
// requested interface is destroyed here.
template <typename T>
HRESULT Create(IUnknown* outer, REFIID iid, void** object) {
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    ComPtr<T> made = T::Make();
    return made ? made->QueryInterface(iid, object) : E_OUTOFMEMORY;
}

// Gets back to the concrete toy to look at its fields. Nothing is checked at run time: object must
// be a T, seen through the IUnknown base of Interface. No reference is added, so the result lives
// only as long as the caller's pointer.
template <typename T, typename Interface>
T* Toy(IUnknown* object) {
    return static_cast<T*>(static_cast<Interface*>(object));
}

class Olm : public ::testing::Test {
protected:
    ComPtr<IJSONObjectWriter> NewWriter() {
        ComPtr<IJSONObjectWriter> writer;
        // The ASSERT macros need a function returning void, so the helpers use EXPECT: a failure
        // is recorded, but the test goes on with whatever was returned.
        EXPECT_EQ(platform::json::CreateWriter(writer.GetAddressOf()), S_OK);
        return writer;
    }

    std::string TextOf(IJSONObjectWriter* writer) {
        std::string text;
        EXPECT_EQ(platform::json::ToText(writer, -1, &text), S_OK);
        return text;
    }

    ComPtr<IJSONObjectReader> ParseObject(std::string_view text) {
        ComPtr<IJSONObjectReader> reader;
        EXPECT_EQ(platform::json::Parse(text, reader.GetAddressOf()), S_OK);
        return reader;
    }

    // The last string is the type name the tests pass to JSONSerializeGetObject, so the two must
    // match. As a fixture member, the registration is in place before a test body starts.
    platform::com::testing::ScopedClassRegistration objectToy_{
        kObjectToyClsid,
        Create<ObjectToy>,
        {kObjectToyClsid, u"Meridane.Test.ObjectToy", {}, u"", u"ToyAgent"}};
    platform::com::testing::ScopedClassRegistration arrayToy_{
        kArrayToyClsid,
        Create<ArrayToy>,
        {kArrayToyClsid, u"Meridane.Test.ArrayToy", {}, u"", u"ArrayOfToyInt"}};
    ComPtr<ObjectToy> context_ = ObjectToy::Make();  // any object stands for the host's context
};

TEST_F(Olm, NestedObjectsAndArraysRoundTrip) {
    ComPtr<ObjectToy> agent = ObjectToy::Make();
    agent->name = u"directions";
    agent->count = 4;
    ComPtr<ArrayToy> list = ArrayToy::Make();
    list->values = {3, -1, 2};
    // One pointer is used for every call, so the seenContext checks can compare plain addresses.
    IUnknown* context = static_cast<IJSONObjectSerialize*>(context_.Get());

    ComPtr<IJSONObjectWriter> writer = NewWriter();
    ASSERT_EQ(JSONSerializeAddObject(writer.Get(), B(u"agent"),
                                     static_cast<IJSONObjectSerialize*>(agent.Get()), context),
              S_OK);
    EXPECT_EQ(agent->seenContext, context);
    ASSERT_EQ(JSONSerializeAddObject(writer.Get(), B(u"list"), static_cast<IJSONArraySerialize*>(list.Get()),
                                     context),
              S_OK);
    const std::string text = TextOf(writer.Get());
    EXPECT_EQ(text, R"({"agent":{"name":"directions","count":4},"list":[3,-1,2]})");

    const ComPtr<IJSONObjectReader> reader = ParseObject(text);
    ComPtr<IUnknown> object;
    VARIANT_BOOL found = VARIANT_FALSE;
    ASSERT_EQ(JSONSerializeGetObject(reader.Get(), B(u"agent"), B(u"ToyAgent"), context,
                                     object.GetAddressOf(), &found),
              S_OK);
    EXPECT_EQ(found, VARIANT_TRUE);
    ObjectToy* readAgent = Toy<ObjectToy, IJSONObjectSerialize>(object.Get());
    EXPECT_EQ(readAgent->name, u"directions");
    EXPECT_EQ(readAgent->count, 4);
    EXPECT_EQ(readAgent->seenContext, context);

    // ReleaseAndGetAddressOf lets go of the agent before the list is stored, so readAgent must not
    // be used from here on.
    ASSERT_EQ(JSONSerializeGetObject(reader.Get(), B(u"list"), B(u"ArrayOfToyInt"), nullptr,
                                     object.ReleaseAndGetAddressOf(), &found),
              S_OK);
    const ArrayToy* readList = Toy<ArrayToy, IJSONArraySerialize>(object.Get());
    EXPECT_EQ(readList->values, (std::vector<LONG>{3, -1, 2}));
}

TEST_F(Olm, ReadingAnObjectFollowsWhatTheKeyHolds) {
    const ComPtr<IJSONObjectReader> reader =
        ParseObject(R"({"agent": {"name": "a", "count": 1}, "none": null, "number": 5, "list": [1, "x"]})");

    struct Case {
        const char* name;
        std::u16string_view key;
        std::u16string_view typeName;
        HRESULT result;
        bool found;
    };

    const Case cases[] = {
        {"a missing key", u"absent", u"ToyAgent", S_OK, false},
        {"null", u"none", u"ToyAgent", S_OK, false},
        {"a number", u"number", u"ToyAgent", DISP_E_TYPEMISMATCH, false},
        {"an unknown type name", u"agent", u"NoSuchType", REGDB_E_CLASSNOTREG, false},
        // the class reads itself and its failure is returned
        {"an array element of the wrong kind", u"list", u"ArrayOfToyInt", DISP_E_TYPEMISMATCH, false},
        {"an object for an array class", u"agent", u"ArrayOfToyInt", E_NOINTERFACE, false},
        {"the object", u"agent", u"ToyAgent", S_OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IUnknown> object;
        // Starts as true so that the cases expecting false prove the call cleared it.
        VARIANT_BOOL found = VARIANT_TRUE;
        EXPECT_EQ(JSONSerializeGetObject(reader.Get(), B(c.key), B(c.typeName), nullptr,
                                         object.GetAddressOf(), &found),
                  c.result);
        EXPECT_EQ(found == VARIANT_TRUE, c.found);
        // The object is handed out exactly when found is true, even where a missing key or null
        // gives S_OK.
        EXPECT_EQ(static_cast<bool>(object), c.found);
    }
}

TEST_F(Olm, WritingAnObjectNeedsASerialisingInterface) {
    ComPtr<IJSONObjectWriter> writer = NewWriter();
    ComPtr<IJSONObjectReader> notSerialisable = ParseObject("{}");
    EXPECT_EQ(JSONSerializeAddObject(writer.Get(), B(u"x"), notSerialisable.Get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(JSONSerializeAddObject(writer.Get(), B(u"x"), nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(
        JSONSerializeAddObject(nullptr, B(u"x"), static_cast<IJSONObjectSerialize*>(context_.Get()), nullptr),
        E_POINTER);
    // The refused calls left no trace, not even the key x.
    EXPECT_EQ(TextOf(writer.Get()), "{}");
}

TEST_F(Olm, AFailedNestedWriteLeavesNull) {
    ComPtr<ObjectToy> agent = ObjectToy::Make();
    agent->failWith = E_ABORT;
    ComPtr<IJSONObjectWriter> writer = NewWriter();
    EXPECT_EQ(JSONSerializeAddObject(writer.Get(), B(u"agent"),
                                     static_cast<IJSONObjectSerialize*>(agent.Get()), nullptr),
              E_ABORT);
    // The key stays but its value becomes null, so the name and count already written by the toy
    // do not show up.
    EXPECT_EQ(TextOf(writer.Get()), R"({"agent":null})");
}

TEST_F(Olm, VariantsHoldingSerialisableObjectsAreWrittenAsThem) {
    ComPtr<ObjectToy> agent = ObjectToy::Make();
    agent->name = u"v";
    ComPtr<ArrayToy> list = ArrayToy::Make();
    list->values = {1};
    ComPtr<IJSONObjectWriter> writer = NewWriter();
    HxCore::Variant value;
    value.vt = VT_UNKNOWN;
    value.punkVal = static_cast<IJSONObjectSerialize*>(agent.Get());
    // Assigning the raw pointer counts nothing, so the variant needs a reference of its own beside
    // the one agent holds.
    value.punkVal->AddRef();
    EXPECT_EQ(writer->WriteVariant(B(u"object"), value), S_OK);
    HxCore::Variant array;
    array.vt = VT_UNKNOWN;
    array.punkVal = static_cast<IJSONArraySerialize*>(list.Get());
    array.punkVal->AddRef();
    EXPECT_EQ(writer->WriteVariant(B(u"array"), array), S_OK);
    HxCore::Variant plain;
    plain.vt = VT_UNKNOWN;
    // Detach hands over the reader's reference, so no AddRef is needed here.
    plain.punkVal = ParseObject("{}").Detach();
    EXPECT_EQ(writer->WriteVariant(B(u"plain"), plain), S_OK);
    // The reader offers neither serialising interface, and such an object is written as null with
    // success. The count is 0 because only the name was set.
    EXPECT_EQ(TextOf(writer.Get()), R"({"object":{"name":"v","count":0},"array":[1],"plain":null})");
    agent->failWith = E_ABORT;
    // The variant still points at agent, so changing failWith affects this write.
    EXPECT_EQ(writer->WriteVariant(B(u"failing"), value), E_ABORT);
    // Unlike JSONSerializeAddObject, a failed WriteVariant adds no key at all, and the earlier
    // members are untouched.
    EXPECT_EQ(TextOf(writer.Get()), R"({"object":{"name":"v","count":0},"array":[1],"plain":null})");
}

}  // namespace
}  // namespace OLM
