/*
 * Exercises a COM array of attribute parameter values: list operations, lookup by a pair of names,
 * and saving and loading as a binary stream, XML and JSON. The fixture fills arrays with elements
 * that hold 0, 1, 2 and so on, so one comparison of the numbers shows content and order together.
 * The persistence tests treat equal saved bytes as equal state. For a refused load they save the
 * array before and after, to show that a load either replaces the whole content or changes
 * nothing.
 */
#include "solver/TQAttributeParameterValueArray.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/interfaces.h"
#include "platform/com/memstream.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/json/json.h"
#include "platform/xml/serialize.h"
#include "platform/xml/xmlns.h"

#include "tests/solver/AttributeParameterClasses.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace meridane {
namespace {

using HxCore::BString;
using HxCore::Variant;
using platform::testing::QueryAs;

// Adds builders and readers to the shared fixture. Helpers that return a value check with EXPECT,
// because the ASSERT macros can only be used in functions that return void.
class TQAttributeParameterValueArrayTest : public testing::AttributeParameterTest {
protected:
    static ComPtr<ITQAttributeParameterValue> Element(const char16_t* attribute,
                                                      const char16_t* parameter,
                                                      double number) {
        ComPtr<ITQAttributeParameterValue> value = NewValue();
        EXPECT_EQ(value->put_AttributeName(BString(attribute)), S_OK);
        EXPECT_EQ(value->put_ParameterName(BString(parameter)), S_OK);
        // The type goes in before the value, because an element converts what it is given to its
        // declared type, and a new element declares VT_I4.
        EXPECT_EQ(value->put_VarType(VT_R8), S_OK);
        EXPECT_EQ(value->put_Value(Variant(number)), S_OK);
        return value;
    }

    // An array of count elements named A<i>/P with the values 0, 1, ...
    static ComPtr<ITQAttributeParameterValueArray> Filled(int count) {
        ComPtr<ITQAttributeParameterValueArray> array = NewArray();
        for (int i = 0; i < count; ++i) {
            // One character holds the index, so 2 gives "A2". Index 10 would give ':' instead of a
            // digit, so the count should stay at 10 or below; the tests here use 5 at most.
            const std::u16string name = u"A" + std::u16string(1, static_cast<char16_t>(u'0' + i));
            // The temporary drops its reference at the end of this statement, so the array has to
            // hold one of its own.
            EXPECT_EQ(array->Add(Element(name.c_str(), u"P", i).Get()), S_OK);
        }
        return array;
    }

    static LONG CountOf(ITQAttributeParameterValueArray* array) {
        // Starts at a count that no array can have, so a call that writes nothing is noticed.
        LONG count = -1;
        EXPECT_EQ(array->get_Count(&count), S_OK);
        return count;
    }

    // The numbers the elements hold, in order.
    static std::vector<double> NumbersOf(ITQAttributeParameterValueArray* array) {
        std::vector<double> numbers;
        for (LONG i = 0; i < CountOf(array); ++i) {
            ComPtr<ITQAttributeParameterValue> element;
            EXPECT_EQ(array->get_Element(i, element.GetAddressOf()), S_OK);
            Variant value;
            EXPECT_EQ(element->get_Value(&value), S_OK);
            // -1.0 marks an element that holds no VT_R8, for example one whose value was refused.
            // The mark is unambiguous because no test here stores a negative number.
            numbers.push_back(value.vt == VT_R8 ? value.dblVal : -1.0);
        }
        return numbers;
    }
};

TEST_F(TQAttributeParameterValueArrayTest, ListOperationsCheckIndexesAndRefuseNullElements) {
    ComPtr<ITQAttributeParameterValueArray> array = Filled(2);
    // IsDirty answers S_OK for an object with unsaved changes and S_FALSE for one without.
    EXPECT_EQ(QueryAs<IPersistStream>(array.Get())->IsDirty(), S_OK);
    ComPtr<ITQAttributeParameterValue> extra = Element(u"X", u"Y", 9);

    struct Case {
        LONG index;
        HRESULT expected;
        std::vector<double> after;
    };

    // The list starts as {0, 1}. Index -1 and index 2, the count, both append; 0 inserts in front.
    // -2 and 3 lie outside that range and must leave the list as it is.
    const Case inserts[] = {
        {-2, E_INVALIDARG, {0, 1}}, {3, E_INVALIDARG, {0, 1}}, {-1, S_OK, {0, 1, 9}},
        {2, S_OK, {0, 1, 9}},       {0, S_OK, {9, 0, 1}},
    };
    for (const Case& c : inserts) {
        SCOPED_TRACE(c.index);
        // A fresh list for each case, so that an accepted insert does not shift the indexes of the
        // next one. The same extra element goes into several lists.
        ComPtr<ITQAttributeParameterValueArray> list = Filled(2);
        EXPECT_EQ(list->Insert(c.index, extra.Get()), c.expected);
        EXPECT_EQ(NumbersOf(list.Get()), c.after);
    }
    EXPECT_EQ(array->Add(nullptr), E_POINTER);
    EXPECT_EQ(array->Insert(0, nullptr), E_POINTER);
    // PutElement is called on the class itself. The cast is valid only while NewArray returns an
    // object of exactly this class, or of one derived from it.
    auto* concrete = static_cast<TQAttributeParameterValueArray*>(array.Get());
    EXPECT_EQ(concrete->PutElement(0, nullptr), E_POINTER);
    // Index 2 equals the count. Insert takes that as an append, but there is no element to replace
    // there, so PutElement refuses it.
    EXPECT_EQ(concrete->PutElement(2, extra.Get()), E_INVALIDARG);
    EXPECT_EQ(concrete->PutElement(1, extra.Get()), S_OK);
    EXPECT_EQ(NumbersOf(array.Get()), (std::vector<double>{0, 9}));

    ComPtr<ITQAttributeParameterValue> element;
    EXPECT_EQ(array->get_Element(2, element.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(array->get_Element(-1, element.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(array->get_Element(0, nullptr), E_POINTER);
    EXPECT_EQ(array->get_Count(nullptr), E_POINTER);
    EXPECT_EQ(array->Remove(2), E_INVALIDARG);
    EXPECT_EQ(array->Remove(0), S_OK);
    // The refused Remove(2) took nothing away, and Remove(0) dropped the 0 from {0, 9}.
    EXPECT_EQ(NumbersOf(array.Get()), (std::vector<double>{9}));
    EXPECT_EQ(array->RemoveAll(), S_OK);
    EXPECT_EQ(CountOf(array.Get()), 0);
}

TEST_F(TQAttributeParameterValueArrayTest, ObjectViewRemovesByIdentity) {
    ComPtr<ITQAttributeParameterValueArray> array = Filled(3);
    ComPtr<IXMLObjectArrayImpl> objects = QueryAs<IXMLObjectArrayImpl>(array.Get());
    ComPtr<IUnknown> second;
    ASSERT_EQ(objects->get_Element(1, second.GetAddressOf()), S_OK);
    // The object is passed through a different interface than the one it was fetched with. The two
    // pointers may differ, so the array has to compare COM identity, which is the IUnknown
    // pointer, and not the raw pointers.
    EXPECT_EQ(objects->RemoveObject(QueryAs<IClone>(second.Get()).Get()), S_OK);
    EXPECT_EQ(NumbersOf(array.Get()), (std::vector<double>{0, 2}));
    // The object is still alive through the local reference but no longer in the array, which is
    // reported as S_FALSE and not as an error.
    EXPECT_EQ(objects->RemoveObject(second.Get()), S_FALSE);
    EXPECT_EQ(objects->RemoveObject(nullptr), E_POINTER);
}

TEST_F(TQAttributeParameterValueArrayTest, LookUpIgnoresCaseAndTreatsNullAsEmpty) {
    ComPtr<ITQAttributeParameterValueArray> array = NewArray();
    ASSERT_EQ(array->Add(Element(u"vehicle height", u"HEIGHT", 4.0).Get()), S_OK);
    // This element has empty names on purpose: it is the one that a null or empty name has to
    // find.
    ASSERT_EQ(array->Add(Element(u"", u"", 7.0).Get()), S_OK);
    Variant value;
    ASSERT_EQ(array->GetValue(BString(u"Vehicle Height"), BString(u"Height"), &value), S_OK);
    EXPECT_EQ(value.dblVal, 4.0);
    // One name is null and the other empty, and both must match the empty names, which gives 7.0.
    ASSERT_EQ(array->GetValue(nullptr, BString(u""), &value), S_OK);
    EXPECT_EQ(value.dblVal, 7.0);
    EXPECT_EQ(array->GetValue(nullptr, nullptr, nullptr), E_POINTER);

    ComPtr<ITQAttributeParameterValueArray> empty = NewArray();
    EXPECT_EQ(empty->GetValue(BString(u"Height"), BString(u"Limit"), &value),
              static_cast<HRESULT>(0x80045045));
    // COM keeps the error information per thread and a later call can replace it, so it is taken
    // directly after the failing lookup.
    const platform::testing::ThreadError error = platform::testing::TakeThreadError();
    EXPECT_TRUE(error.present);
    EXPECT_EQ(error.description, u"Attribute name [Height] or parameter name [Limit] is invalid.");
}

TEST_F(TQAttributeParameterValueArrayTest, PutValueUpdatesAMatchOrAppends) {
    ComPtr<ITQAttributeParameterValueArray> array = NewArray();
    // S_FALSE tells the caller that no pair matched and a new element was appended; S_OK, as in
    // the next call, means that an existing element was updated.
    EXPECT_EQ(array->PutValue(BString(u"Height"), BString(u"Limit"), Variant(2.5)), S_FALSE);
    EXPECT_EQ(CountOf(array.Get()), 1);
    // The names match without regard to case, and the text converts to the element's VT_R8 type
    // with the comma as decimal separator, giving 3.5.
    EXPECT_EQ(array->PutValue(BString(u"HEIGHT"), BString(u"limit"), Variant(u"3,5")), S_OK);
    EXPECT_EQ(CountOf(array.Get()), 1);
    EXPECT_EQ(NumbersOf(array.Get()), (std::vector<double>{3.5}));
    // The element's own refusal comes back, and the pair keeps no value.
    EXPECT_TRUE(FAILED(array->PutValue(BString(u"height"), BString(u"LIMIT"), Variant(u"abc"))));
    // -1.0 is the mark that NumbersOf uses for an element without a double, so the earlier 3.5 is
    // gone as well.
    EXPECT_EQ(NumbersOf(array.Get()), (std::vector<double>{-1.0}));
    // A type the element refuses leaves it a 32-bit integer.
    Variant unsupported;
    unsupported.vt = VT_I8;
    unsupported.llVal = 5;
    // The element is appended although its type was refused, and the result says only that it is
    // new.
    EXPECT_EQ(array->PutValue(BString(u"Other"), BString(u"P"), unsupported), S_FALSE);
    ComPtr<ITQAttributeParameterValue> added;
    // Index 0 is the Height/Limit element from above, so the new one sits at 1.
    ASSERT_EQ(array->get_Element(1, added.GetAddressOf()), S_OK);
    VARTYPE type = VT_EMPTY;
    ASSERT_EQ(added->get_VarType(&type), S_OK);
    EXPECT_EQ(type, VT_I4);
}

TEST_F(TQAttributeParameterValueArrayTest, StreamLoadReplacesTheElementsAndClearsDirty) {
    const std::vector<uint8_t> three = testing::SavedBytes(Filled(3).Get());
    // Five elements before and three afterwards show that loading replaces the content and does
    // not append to it.
    ComPtr<ITQAttributeParameterValueArray> array = Filled(5);
    ASSERT_EQ(testing::LoadBytes(array.Get(), three), S_OK);
    EXPECT_EQ(NumbersOf(array.Get()), (std::vector<double>{0, 1, 2}));
    // Read before the array is saved again below, so only the load can have cleared the flag.
    EXPECT_EQ(QueryAs<IPersistStream>(array.Get())->IsDirty(), S_FALSE);
    EXPECT_EQ(testing::SavedBytes(array.Get()), three);
    ULARGE_INTEGER size{};
    EXPECT_EQ(QueryAs<IPersistStream>(array.Get())->GetSizeMax(&size), E_NOTIMPL);
}

TEST_F(TQAttributeParameterValueArrayTest, CorruptStreamsFailAndLeaveTheArrayAsItWas) {
    const std::vector<uint8_t> two = testing::SavedBytes(Filled(2).Get());
    // Builds a stream with a chosen version and count in front of real element records. The 6
    // skipped bytes are the original header, a 16-bit version and a 32-bit count, so the bytes
    // passed in must hold at least those.
    const auto header = [](uint16_t version, int32_t count, const std::vector<uint8_t>& rest) {
        std::vector<uint8_t> bytes = testing::StreamBytes([&](IStream* stream) {
            ASSERT_EQ(HxStreamWrite(stream, version), S_OK);
            ASSERT_EQ(HxStreamWrite(stream, count), S_OK);
        });
        bytes.insert(bytes.end(), rest.begin() + 6, rest.end());
        return bytes;
    };
    // A well-formed stream of version 1 that announces one element but holds a null object in its
    // place.
    const std::vector<uint8_t> absent = testing::StreamBytes([](IStream* stream) {
        ASSERT_EQ(HxStreamWrite(stream, uint16_t{1}), S_OK);
        ASSERT_EQ(HxStreamWrite(stream, int32_t{1}), S_OK);
        ASSERT_EQ(SaveObject(nullptr, stream, FALSE), S_OK);
    });

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };

    // Version 1 is the accepted one, so 2 stands for a later format. The count of 3 is plausible
    // in itself and fails only when the records run out after two.
    const Case cases[] = {
        {"a later version", header(2, 2, two)},
        {"a negative count", header(1, -1, two)},
        {"a huge count", header(1, 0x7FFFFFFF, two)},
        {"a count beyond the records", header(1, 3, two)},
        {"a truncated record", std::vector<uint8_t>(two.begin(), two.end() - 1)},
        {"an absent element", absent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Five elements, unlike the content of any of the streams, so even a partly applied load
        // would change the saved bytes.
        ComPtr<ITQAttributeParameterValueArray> array = Filled(5);
        const std::vector<uint8_t> before = testing::SavedBytes(array.Get());
        EXPECT_TRUE(FAILED(testing::LoadBytes(array.Get(), c.bytes)));
        EXPECT_EQ(testing::SavedBytes(array.Get()), before);
    }
    // Tries every cut, from the empty stream up to one byte short. A cut exactly between two
    // records must fail too, because the header still announces two elements.
    for (size_t length = 0; length < two.size(); ++length) {
        ComPtr<ITQAttributeParameterValueArray> array = Filled(1);
        EXPECT_TRUE(FAILED(testing::LoadBytes(
            array.Get(), std::vector<uint8_t>(two.begin(), two.begin() + static_cast<ptrdiff_t>(length)))));
        EXPECT_EQ(CountOf(array.Get()), 1);
    }
}

TEST_F(TQAttributeParameterValueArrayTest, LoadUnderAllocationFailuresLoadsAllOrNothing) {
    const std::vector<uint8_t> saved = testing::SavedBytes(Filled(3).Get());
    ComPtr<ITQAttributeParameterValueArray> array;
    std::vector<uint8_t> before;
    ComPtr<IStream> stream;
    HRESULT hr = S_OK;
    const uint64_t failures = testsupport::SweepAllocations(
        [&] {
            // Array, reference bytes and stream are set up anew here, so a run does not start from
            // what the previous load left behind.
            array = Filled(2);
            before = testing::SavedBytes(array.Get());
            ASSERT_EQ(platform::stream::CreateReadOnlyStream(saved, stream.ReleaseAndGetAddressOf()), S_OK);
        },
        [&] { hr = QueryAs<IPersistStream>(array.Get())->Load(stream.Get()); },
        [&](bool triggered) {
            // A failed allocation may also be survived. Then the load must report S_OK and be
            // complete, just like a run without a failure.
            if (triggered && FAILED(hr)) {
                EXPECT_EQ(testing::SavedBytes(array.Get()), before);
            } else {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(testing::SavedBytes(array.Get()), saved);
            }
        });
    // If no allocation had failed, the checks above would have shown nothing about failures.
    EXPECT_GT(failures, 0u);
}

TEST_F(TQAttributeParameterValueArrayTest, XmlRoundTripsTheElements) {
    std::string text;
    ASSERT_EQ(platform::xml::SerializeToText(NewArray().Get(), u"Values", 11, &text), S_OK);
    EXPECT_NE(text.find(R"(type="ArrayOfTQAttributeParameterValue")"), std::string::npos) << text;
    // The opening bracket matters: the type attribute also contains this name, but only an item
    // element starts with it.
    EXPECT_EQ(text.find("<TQAttributeParameterValue"), std::string::npos) << text;

    ComPtr<ITQAttributeParameterValueArray> array = Filled(3);
    ASSERT_EQ(platform::xml::SerializeToText(array.Get(), u"Values", 11, &text), S_OK);
    ComPtr<ITQAttributeParameterValueArray> copy = Filled(5);
    ASSERT_EQ(platform::xml::DeserializeFromText(text, copy.Get()), S_OK) << text;
    EXPECT_EQ(testing::SavedBytes(copy.Get()), testing::SavedBytes(array.Get()));

    // An item that does not read leaves the array as it was.
    std::string bad = text;
    // VarType 5 is VT_R8 and 12 is VT_VARIANT, a type that an element refuses. The search finds
    // the first item only, so the items after it stay readable and the whole load must fail all
    // the same.
    const size_t at = bad.find("<VarType>5</VarType>");
    ASSERT_NE(at, std::string::npos) << text;
    // 20 is the length of the text that was searched for.
    bad.replace(at, 20, "<VarType>12</VarType>");
    const std::vector<uint8_t> before = testing::SavedBytes(copy.Get());
    EXPECT_TRUE(FAILED(platform::xml::DeserializeFromText(bad, copy.Get())));
    EXPECT_EQ(testing::SavedBytes(copy.Get()), before);
}

TEST_F(TQAttributeParameterValueArrayTest, JsonRoundTripsTheElementsAndRefusesOtherEntries) {
    ComPtr<ITQAttributeParameterValueArray> array = Filled(2);
    ComPtr<IJSONArrayWriter> writer;
    ASSERT_EQ(platform::json::CreateArrayWriter(writer.GetAddressOf()), S_OK);
    ASSERT_EQ(QueryAs<IJSONArraySerialize>(array.Get())->Serialize(nullptr, writer.Get()), S_OK);
    std::string text;
    ASSERT_EQ(platform::json::ToText(writer.Get(), -1, &text), S_OK);
    // Searching backwards from position 0 can match only at the start, so this compares the
    // prefix.
    EXPECT_EQ(text.rfind(R"([{"type":"TQAttributeParameterValue","attributeName":"A0")", 0), 0u) << text;

    const auto load = [](ITQAttributeParameterValueArray* target, const std::string& json) {
        ComPtr<IJSONArrayReader> reader;
        // The refused texts below are valid JSON arrays, so parsing succeeds and the refusal comes
        // from the array object.
        EXPECT_EQ(platform::json::ParseArray(json, reader.GetAddressOf()), S_OK);
        return QueryAs<IJSONArraySerialize>(target)->Deserialize(nullptr, reader.Get());
    };
    ComPtr<ITQAttributeParameterValueArray> copy = Filled(4);
    ASSERT_EQ(load(copy.Get(), text), S_OK);
    EXPECT_EQ(testing::SavedBytes(copy.Get()), testing::SavedBytes(array.Get()));

    // The first text starts with a readable object and ends with a number, which shows that
    // entries read before the bad one are dropped as well.
    for (const char* bad : {R"([{"varType":5,"value":1.5},3])", R"([null])", R"([[]])"}) {
        SCOPED_TRACE(bad);
        const std::vector<uint8_t> before = testing::SavedBytes(copy.Get());
        EXPECT_EQ(load(copy.Get(), bad), E_FAIL);
        EXPECT_EQ(testing::SavedBytes(copy.Get()), before);
    }
    EXPECT_EQ(QueryAs<IJSONArraySerialize>(copy.Get())->Deserialize(nullptr, nullptr), E_POINTER);
}

TEST_F(TQAttributeParameterValueArrayTest, AnswersItsVersionsAndClass) {
    ComPtr<ITQAttributeParameterValueArray> array = NewArray();
    // Starts as true so that the expected false must really have been written by the call.
    VARIANT_BOOL supported = VARIANT_TRUE;
    auto versions = QueryAs<IDocumentVersionSupport>(array.Get());
    EXPECT_EQ(versions->IsSupportedAtVersion(1, &supported), S_OK);
    EXPECT_EQ(supported, VARIANT_FALSE);
    EXPECT_EQ(versions->IsSupportedAtVersion(2, &supported), S_OK);
    EXPECT_EQ(supported, VARIANT_TRUE);
    BString ns;
    EXPECT_EQ(QueryAs<IXMLVersionSupport>(array.Get())->get_MinNamespaceSupported(&ns), S_OK);
    EXPECT_EQ(ns.View(), std::u16string_view(c_xml_ns_zant_92));
    CLSID clsid{};
    EXPECT_EQ(QueryAs<IPersistStream>(array.Get())->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TQAttributeParameterValueArray);
}

}  // namespace
}  // namespace meridane
