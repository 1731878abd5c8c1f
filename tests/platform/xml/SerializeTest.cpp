/*
 * Checks how COM objects are written to XML text and read back, through SerializeToText,
 * DeserializeFromText and CreateFromText. Two kinds of test object drive the library: scripted
 * ones, whose write and read are lambdas supplied by the test, and a settings class that writes
 * and reads itself by key and may hold a nested copy of itself. The fixture registers the settings
 * class and a self-nesting class, because object reads and CreateFromText make their objects from
 * the type name in the text. Its helpers turn an object or a lambda into text and run a lambda
 * against parsed text. The tests then compare exact text, values after a round trip, or the
 * HRESULT, and two of them repeat the work while allocations fail.
 */
#include "platform/xml/serialize.h"

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/com/comobject.h"
#include "platform/com/hresult.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/com/testing.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/memory.h"
#include "platform/text/utf.h"
#include "platform/xml/xmlns.h"

#include "tests/support/FailureSweep.h"

namespace platform::xml {
namespace {

using HxCore::BString;
using HxCore::XmlNamespaceUtil;
using platform::com::BstrView;

constexpr CLSID kToyClsid = platform::com::MakeGuid("{6E9C2597-F46B-4EFB-9E94-0BDA7504BE99}");
constexpr CLSID kNestClsid = platform::com::MakeGuid("{222E6625-EEDE-4DD6-A274-490D237BFBE4}");

// Makes an owned string for one call. As a temporary it lives until the end of the full
// expression, so it outlasts the call it is passed to.
BString B(std::u16string_view text) {
    return BString(text);
}

// Compares bits, since == would take 0.0 and -0.0 as equal and hide a lost sign. NaN is the
// exception: one NaN matches another whatever its payload bits.
bool SameDouble(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

// An object whose Serialize and Deserialize run the test's steps.
class Scripted final : public platform::com::ComObject<Scripted, IXMLSerialize> {
public:
    using Step = std::function<HRESULT(IXMLSerializeData*)>;

    Scripted(Step write, Step read) noexcept : write_(std::move(write)), read_(std::move(read)) {}

    // An empty step counts as success, so Script({}) gives an object that writes nothing and
    // accepts whatever it is asked to read.
    HRESULT Serialize(IXMLSerializeData* data) noexcept override { return write_ ? write_(data) : S_OK; }

    HRESULT Deserialize(IXMLSerializeData* data) noexcept override { return read_ ? read_(data) : S_OK; }

private:
    Step write_;
    Step read_;
};

// The write step comes first. A test that only reads passes {} for it, as the fixture's Read does.
ComPtr<Scripted> Script(Scripted::Step write, Scripted::Step read = {}) {
    return Scripted::Make(std::move(write), std::move(read));
}

// Keys made once, as persisted classes hold theirs.
struct ToyKeys {
    BString type{u"ToySettings"};
    BString name{u"Name"};
    BString flag{u"Flag"};
    BString count{u"Count"};
    BString ratio{u"Ratio"};
    BString when{u"When"};
    BString mode{u"Mode"};
    BString child{u"Child"};
};

// Built on the first call and shared from then on. Both allocation-failure tests reach it before
// they arm a failure; otherwise a key that could not be allocated would stay in the static for the
// rest of the run.
const ToyKeys& Keys() {
    static const ToyKeys keys;
    return keys;
}

// Tests fill this by position, so the member order is part of its use: name, flag, count, ratio,
// when, mode. The defaults are what an untouched toy writes: false, 0, 0, 0 and two empty texts.
struct ToyValues {
    std::u16string name;
    VARIANT_BOOL flag = VARIANT_FALSE;
    LONG count = 0;
    double ratio = 0;
    DATE when = 0;
    std::u16string mode;
};

// A settings object as the library's persisted classes write themselves: nothing into documents older than
// version 5, its type and the document's namespace, then one value per key and an optional nested object.
class ToySettings final : public platform::com::ComObject<ToySettings, IXMLSerialize> {
public:
    ToySettings() noexcept = default;

    HRESULT Serialize(IXMLSerializeData* data) noexcept override {
        const ToyKeys& keys = Keys();
        BString ns;
        HRESULT hr = XmlNamespaceUtil::GetDocumentNamespace(data, &ns);
        // One return serves two cases. A failed lookup passes its error on, and a version below 5
        // passes on the success code with nothing written, so the caller gets a valid but empty
        // element.
        if (FAILED(hr) || XmlNamespaceUtil::MapNamespaceToVersion(ns.Get()) < 5) {
            return hr;
        }
        // Both copies are made and checked before the first put, so running out of memory here
        // leaves the element untouched. An empty text must not count as null, because a fresh toy
        // has an empty name and mode and is still expected to write.
        const BString name(values.name);
        const BString mode(values.mode);
        if (name.IsNull() || mode.IsNull()) {
            return E_OUTOFMEMORY;
        }
        // The first failing write ends it.
        if (FAILED(hr = data->put_TypeName(keys.type)) || FAILED(hr = data->put_TypeNamespaceURI(ns)) ||
            FAILED(hr = data->AddString(keys.name, name)) ||
            FAILED(hr = data->AddBoolean(keys.flag, values.flag)) ||
            FAILED(hr = data->AddInteger(keys.count, values.count)) ||
            FAILED(hr = data->AddDouble(keys.ratio, values.ratio)) ||
            FAILED(hr = data->AddDate(keys.when, values.when)) ||
            FAILED(hr = data->AddEnumName(keys.mode, mode))) {
            return hr;
        }
        // Without a child no Child element is written, and Deserialize takes its absence as no
        // nested object.
        if (child) {
            return data->AddObject(keys.child, static_cast<IXMLSerialize*>(child.Get()));
        }
        return S_OK;
    }

    // Looks values up by key, so the order of the elements does not matter. Find answers S_FALSE
    // for a missing key, which is a success code, so the test is for S_OK exactly; a missing Flag,
    // Count, Ratio or When leaves that field as it was. A failed value read becomes E_FAIL
    // whatever its own code, so a test that needs the exact code has to bring its own reader.
    HRESULT Deserialize(IXMLSerializeData* data) noexcept override {
        LONG index = -1;
        BString text;
        if (data->Find(B(u"Name"), &index) == S_OK && FAILED(data->GetString(index, &text))) {
            return E_FAIL;
        }
        values.name = text.View();
        if (data->Find(B(u"Flag"), &index) == S_OK && FAILED(data->GetBoolean(index, &values.flag))) {
            return E_FAIL;
        }
        if (data->Find(B(u"Count"), &index) == S_OK && FAILED(data->GetInteger(index, &values.count))) {
            return E_FAIL;
        }
        if (data->Find(B(u"Ratio"), &index) == S_OK && FAILED(data->GetDouble(index, &values.ratio))) {
            return E_FAIL;
        }
        if (data->Find(B(u"When"), &index) == S_OK && FAILED(data->GetDate(index, &values.when))) {
            return E_FAIL;
        }
        if (data->Find(B(u"Mode"), &index) == S_OK && FAILED(data->GetString(index, &text))) {
            return E_FAIL;
        }
        values.mode = text.View();
        // GetObject makes the nested toy through the class registry and has it read its own
        // element, so this method runs again one level down. Its error code is returned unchanged,
        // unlike those of the plain values.
        if (data->Find(B(u"Child"), &index) == S_OK) {
            ComPtr<IUnknown> object;
            const HRESULT hr =
                data->GetObject(index, B(c_xml_ns_zant), B(u"ToySettings"), object.GetAddressOf());
            if (FAILED(hr)) {
                return hr;
            }
            // The child pointer takes its own reference here, before the local one is released at
            // the end of the block.
            child = FromUnknown(object.Get());
        }
        return S_OK;
    }

    // The toy behind an object the class registry made.
    static ToySettings* FromUnknown(IUnknown* object) {
        // The casts are unchecked and retrace the path IUnknown, IXMLSerialize, ToySettings. They
        // are right only for a ToySettings whose IUnknown is the one in its IXMLSerialize base;
        // another class behind the pointer would be undefined behaviour. Null stays null.
        return static_cast<ToySettings*>(static_cast<IXMLSerialize*>(object));
    }

    ToyValues values;
    // Owned, and null when there is no nested object.
    ComPtr<ToySettings> child;
};

// Each level reads the next one below it, as nested arrays and agents do.
class Nest final : public platform::com::ComObject<Nest, IXMLSerialize> {
public:
    Nest() noexcept = default;

    // Documents for this class are built as text by the nesting test, so it has nothing to write.
    HRESULT Serialize(IXMLSerializeData*) noexcept override { return E_NOTIMPL; }

    // An element without children ends the descent. Otherwise the first child is made as another
    // Nest, whose own Deserialize goes one level deeper, and the result travels back up through
    // the levels, so a failure at the bottom reaches the caller of the outermost read.
    HRESULT Deserialize(IXMLSerializeData* data) noexcept override {
        LONG count = 0;
        data->get_Count(&count);
        if (count == 0) {
            return S_OK;
        }
        ComPtr<IUnknown> inner;
        return data->GetObject(0, nullptr, B(u"Nest"), inner.GetAddressOf());
    }
};

// Creation function handed to the class registry. The local reference is dropped on return, so the
// one QueryInterface adds is what the caller owns; if QueryInterface refuses the interface, the
// new object goes away with the local pointer. A null from Make is reported as out of memory.
template <typename T>
HRESULT CreateToy(IUnknown* outer, REFIID iid, void** object) {
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    ComPtr<T> made = T::Make();
    return made ? made->QueryInterface(iid, object) : E_OUTOFMEMORY;
}

// googletest builds a new fixture for each test, so the two registration members are set up anew
// before a test body starts.
class XmlSerialize : public ::testing::Test {
protected:
    // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a
    // function that returns one. After a failed write the test goes on with whatever text holds.
    // Tests that expect a failure call SerializeToText themselves.
    std::string Write(IUnknown* object, LONG version = 11) {
        std::string text;
        EXPECT_EQ(SerializeToText(object, u"Settings", version, &text), S_OK);
        return text;
    }

    // The text of a document whose root holds what step writes.
    std::string Write(Scripted::Step step, LONG version = 11) {
        // The scripted object is a temporary that lives to the end of this statement, so the raw
        // pointer taken from it stays valid for the whole write.
        return Write(static_cast<IXMLSerialize*>(Script(std::move(step)).Get()), version);
    }

    // Hands back the code of the whole read. Tests return a chosen code from the step and expect
    // to see that same code here.
    HRESULT Read(std::string_view text, Scripted::Step step) {
        return DeserializeFromText(text, static_cast<IXMLSerialize*>(Script({}, std::move(step)).Get()));
    }

    // Reads into a fresh toy, so a value that was not stored in the text cannot look right by
    // being left over. The const_cast is needed because the interface takes a non-const object;
    // the toy's Serialize does not change it.
    ComPtr<ToySettings> RoundTrip(const ToySettings& source) {
        const std::string text = Write(static_cast<IXMLSerialize*>(const_cast<ToySettings*>(&source)));
        ComPtr<ToySettings> copy = ToySettings::Make();
        EXPECT_EQ(DeserializeFromText(text, static_cast<IXMLSerialize*>(copy.Get())), S_OK) << text;
        return copy;
    }

    // The fourth entry, ToySettings, is the type name that Serialize puts on the element and
    // Deserialize asks for. The three have to agree, or nested toys are not found.
    platform::com::testing::ScopedClassRegistration toy_{
        kToyClsid,
        CreateToy<ToySettings>,
        {kToyClsid, u"Meridane.Test.ToySettings", {}, u"ToySettings", u""}};
    platform::com::testing::ScopedClassRegistration nest_{
        kNestClsid, CreateToy<Nest>, {kNestClsid, u"Meridane.Test.Nest", {}, u"Nest", u""}};
};

TEST_F(XmlSerialize, VersionGatedWriterLeavesOlderDocumentsEmpty) {
    // Checks the registration itself in one place, so a failure there shows up by name and not
    // just as failed object reads elsewhere.
    ASSERT_EQ(toy_.Result(), S_OK);
    ComPtr<ToySettings> toy = ToySettings::Make();
    toy->values.name = u"x";
    for (LONG version = 0; version <= 11; ++version) {
        SCOPED_TRACE(version);
        const std::string text = Write(static_cast<IXMLSerialize*>(toy.Get()), version);
        // Left without its end, because what follows depends on the version: an old document
        // closes the root at once, as in <Settings xmlns="urn:zant:schemas:v4" />. The namespace
        // is there even though the toy wrote nothing, so it comes from the document and not from
        // the object.
        const std::string root = "<Settings xmlns=\"urn:zant:schemas:v" + std::to_string(version) + "\"";
        if (version < 5) {
            EXPECT_EQ(text, "<?xml version=\"1.0\"?>\n" + root + " />\n");
        } else {
            EXPECT_NE(text.find("<Name>x</Name>"), std::string::npos) << text;
        }
    }
}

TEST_F(XmlSerialize, ElementsFollowTheSerialisedForm) {
    ComPtr<ToySettings> toy = ToySettings::Make();
    toy->values = {u"a \"quoted\" <name> & more", VARIANT_TRUE, -7, 0.1, 45000.75, u"zantMiles"};
    toy->child = ToySettings::Make();
    toy->child->values.flag = VARIANT_FALSE;
    // Compares the whole text, so a change in indentation, attribute order or number form fails
    // here. Quotes stay bare in element text while <, > and & are escaped, and an empty text
    // closes its element at once. The child has no xmlns because it names the same namespace as
    // its parent, and its untouched values are still written.
    EXPECT_EQ(Write(static_cast<IXMLSerialize*>(toy.Get())),
              "<?xml version=\"1.0\"?>\n"
              "<Settings type=\"ToySettings\" xmlns=\"urn:zant:schemas:v11\">\n"
              "  <Name>a \"quoted\" &lt;name&gt; &amp; more</Name>\n"
              "  <Flag>true</Flag>\n"
              "  <Count>-7</Count>\n"
              "  <Ratio>0.1</Ratio>\n"
              "  <When kind=\"date\">45000.75</When>\n"
              "  <Mode>zantMiles</Mode>\n"
              "  <Child type=\"ToySettings\">\n"
              "    <Name />\n"
              "    <Flag>false</Flag>\n"
              "    <Count>0</Count>\n"
              "    <Ratio>0</Ratio>\n"
              "    <When kind=\"date\">0</When>\n"
              "    <Mode />\n"
              "  </Child>\n"
              "</Settings>\n");
}

TEST_F(XmlSerialize, EveryValueKindRoundTrips) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // clang-format off
    const ToyValues cases[] = {
        {u"plain", VARIANT_TRUE, 1, 1.5, 45000.5, u"zantFeet"},
        // texts that need escapes, line ends kept as written, white space only, non-ASCII, empty
        {u"<&>\"'", VARIANT_FALSE, 0, 0.1, 0, u""},
        {u"a\r\nb\rc\n", VARIANT_FALSE, 0, 0, 0, u"  "},
        {u"\t\x01\x1f control", VARIANT_FALSE, 0, 0, 0, u" lead and trail "},
        {u"Stra\u00dfe \u6771\u4eac \U0001F600", VARIANT_FALSE, 0, 0, 0, u"\u00e9"},
        // integer and double extremes, non-finite values, negative zero, the OLE date before day 0
        {u"", VARIANT_TRUE, std::numeric_limits<LONG>::min(), -0.0, -1.25, u""},
        {u"", VARIANT_TRUE, std::numeric_limits<LONG>::max(), std::numeric_limits<double>::max(), 2958465.99, u""},
        {u"", VARIANT_FALSE, 0, std::numeric_limits<double>::denorm_min(), 0, u""},
        {u"", VARIANT_FALSE, 0, kInf, 0, u""},
        {u"", VARIANT_FALSE, 0, -kInf, 0, u""},
        {u"", VARIANT_FALSE, 0, std::nan(""), 0, u""},
    };
    // clang-format on
    for (const ToyValues& values : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(values.name) + " " + std::to_string(values.ratio));
        ComPtr<ToySettings> toy = ToySettings::Make();
        toy->values = values;
        // The same values go into a nested toy as well, so they are also written and read one
        // level down.
        toy->child = ToySettings::Make();
        toy->child->values = values;
        const ComPtr<ToySettings> copy = RoundTrip(*toy);
        for (const ToySettings* read : {copy.Get(), copy->child.Get()}) {
            // Ends the test before a missing child is dereferenced, both here and in the check
            // after the loop.
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->values.name, values.name);
            EXPECT_EQ(read->values.flag, values.flag);
            EXPECT_EQ(read->values.count, values.count);
            // A plain comparison would accept 0.0 for the -0.0 case and reject the NaN case even
            // when it was read correctly.
            EXPECT_TRUE(SameDouble(read->values.ratio, values.ratio)) << read->values.ratio;
            EXPECT_TRUE(SameDouble(read->values.when, values.when)) << read->values.when;
            EXPECT_EQ(read->values.mode, values.mode);
        }
        // The source had two levels, so a third would mean that the inner read found an element
        // outside its own.
        EXPECT_FALSE(copy->child->child);
    }
}

TEST_F(XmlSerialize, VariantsRoundTripWithTheirType) {
    ComPtr<ToySettings> toy = ToySettings::Make();
    toy->values.name = u"inside a variant";

    struct Case {
        const char* name;
        HxCore::Variant value;
    };

    // Sets the type tag, then lets the lambda fill the matching union member. The two must agree,
    // since the tag decides which member is read later.
    const auto make = [](VARTYPE vt, auto set) {
        HxCore::Variant value;
        value.vt = vt;
        set(value);
        return value;
    };
    Case cases[] = {
        {"empty", HxCore::Variant()},
        {"null", make(VT_NULL, [](VARIANT&) {})},
        {"i1", make(VT_I1, [](VARIANT& v) { v.cVal = -128; })},
        {"i2", make(VT_I2, [](VARIANT& v) { v.iVal = -32768; })},
        {"i4", make(VT_I4, [](VARIANT& v) { v.lVal = 2147483647; })},
        {"i8", make(VT_I8, [](VARIANT& v) { v.llVal = std::numeric_limits<int64_t>::min(); })},
        {"ui1", make(VT_UI1, [](VARIANT& v) { v.bVal = 255; })},
        {"ui2", make(VT_UI2, [](VARIANT& v) { v.uiVal = 65535; })},
        {"ui4", make(VT_UI4, [](VARIANT& v) { v.ulVal = 4294967295u; })},
        {"ui8", make(VT_UI8, [](VARIANT& v) { v.ullVal = std::numeric_limits<uint64_t>::max(); })},
        {"int", make(VT_INT, [](VARIANT& v) { v.intVal = -5; })},
        {"uint", make(VT_UINT, [](VARIANT& v) { v.uintVal = 5; })},
        {"r4", make(VT_R4, [](VARIANT& v) { v.fltVal = 0.1f; })},
        {"r8", make(VT_R8, [](VARIANT& v) { v.dblVal = -1e-300; })},
        {"date", make(VT_DATE, [](VARIANT& v) { v.date = 45000.25; })},
        {"bool", make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; })},
        {"error", make(VT_ERROR, [](VARIANT& v) { v.scode = DISP_E_PARAMNOTFOUND; })},
        {"bstr", HxCore::Variant(std::u16string_view(u"12,5 <x>"))},
        {"empty bstr", HxCore::Variant(std::u16string_view(u""))},
        {"null object", make(VT_UNKNOWN, [](VARIANT& v) { v.punkVal = nullptr; })},
        {"object", make(VT_UNKNOWN,
                        [&](VARIANT& v) {
                            v.punkVal = static_cast<IXMLSerialize*>(toy.Get());
                            // A variant releases its object when it is cleared, so storing a raw
                            // pointer needs a reference of its own; without it the toy would be
                            // released once too often.
                            v.punkVal->AddRef();
                        })},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text =
            Write([&](IXMLSerializeData* data) { return data->AddVariant(B(u"V"), c.value); });
        HxCore::Variant read;
        ASSERT_EQ(Read(text, [&](IXMLSerializeData* data) { return data->GetVariant(0, &read); }), S_OK)
            << text;
        // Has to hold before the switch, which picks the union member to compare by the type of
        // the written value.
        ASSERT_EQ(read.vt, c.value.vt) << text;
        switch (c.value.vt) {
            case VT_R4:
                EXPECT_EQ(read.fltVal, c.value.fltVal);
                break;
            case VT_BSTR:
                // Compares the characters. The two variants own separate strings, so their
                // pointers differ even when the texts match.
                EXPECT_EQ(BstrView(read.bstrVal), BstrView(c.value.bstrVal));
                break;
            case VT_UNKNOWN:
                if (c.value.punkVal) {
                    ASSERT_NE(read.punkVal, nullptr);
                    // The cast in FromUnknown holds here because the object was written as a
                    // ToySettings and made again from that type name.
                    EXPECT_EQ(ToySettings::FromUnknown(read.punkVal)->values.name, u"inside a variant");
                } else {
                    EXPECT_EQ(read.punkVal, nullptr);
                }
                break;
            default:
                // Compares the full 64 bits of the union, which also covers doubles, dates and
                // booleans bit for bit. For a small type such as i1 with -128 just the lowest byte
                // was set, so the remaining bytes have to be equal in both variants too.
                EXPECT_EQ(read.llVal, c.value.llVal) << text;
        }
    }
}

TEST_F(XmlSerialize, VariantsOfUnsupportedTypesAreRefused) {
    const auto write = [&](VARTYPE vt) {
        std::string text;
        const HRESULT hr =
            SerializeToText(static_cast<IXMLSerialize*>(Script([&](IXMLSerializeData* data) {
                                                            // The payload is zeroed and valid to ignore, so the
                                                            // refusal has to come from the type tag alone.
                                                            VARIANT value{};
                                                            value.vt = vt;
                                                            return data->AddVariant(B(u"V"), value);
                                                        }).Get()),
                            u"Settings", 11, &text);
        return hr;
    };
    EXPECT_EQ(write(VT_CY), DISP_E_BADVARTYPE);
    EXPECT_EQ(write(VT_DISPATCH), DISP_E_BADVARTYPE);
    // VT_I4 is supported by itself, so these two check that the flag bits are not masked away:
    // VT_ARRAY | VT_I4 is 0x2003 and VT_BYREF | VT_I4 is 0x4003, and neither may be taken for 3.
    EXPECT_EQ(write(VT_ARRAY | VT_I4), DISP_E_BADVARTYPE);
    EXPECT_EQ(write(VT_BYREF | VT_I4), DISP_E_BADVARTYPE);
}

// Hand-written documents: values as people type them.
constexpr std::string_view kHandWritten =
    "<Settings>\n"
    "  <Precision>12.5</Precision>\n"
    "  <Count> 42 </Count>\n"
    "  <Count>7</Count>\n"
    "  <Flag>TRUE</Flag>\n"
    "  <Flag2>-1</Flag2>\n"
    "  <Big>99999999999</Big>\n"
    "  <Word>abc</Word>\n"
    "  <Comma>1,5</Comma>\n"
    "  <Inf>-INF</Inf>\n"
    "  <Odd vt=\"3\">x</Odd>\n"
    "  <Bad vt=\"6\">1</Bad>\n"
    "  <Obj type=\"ToySettings\"><Name>n</Name></Obj>\n"
    "</Settings>\n";

// The cases address the elements of kHandWritten by position, counted from 0: Precision is 0, the
// two Counts are 1 and 2, Word is 6 and Obj is 11, so 12 is the first index past the end. A new
// element in the middle of that text shifts the indexes after it.
TEST_F(XmlSerialize, HandWrittenValuesReadOrFailWithTheirCode) {
    struct Case {
        const char* name;
        std::function<HRESULT(IXMLSerializeData*)> read;
        HRESULT result;
    };

    // Builds a read that reports a wrong value as E_UNEXPECTED. No case expects that code, so a
    // read that succeeds with the wrong number still fails its case. Where the read itself should
    // fail, the expected value plays no part.
    const auto integer = [](LONG index, LONG expected) {
        return [=](IXMLSerializeData* data) {
            LONG value = -1;
            const HRESULT hr = data->GetInteger(index, &value);
            return SUCCEEDED(hr) && value != expected ? E_UNEXPECTED : hr;
        };
    };
    const auto boolean = [](LONG index, VARIANT_BOOL expected) {
        return [=](IXMLSerializeData* data) {
            // Starts at 1, which is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a read
            // that reports success without storing a value is noticed.
            VARIANT_BOOL value = 1;
            const HRESULT hr = data->GetBoolean(index, &value);
            return SUCCEEDED(hr) && value != expected ? E_UNEXPECTED : hr;
        };
    };
    const auto number = [](LONG index, double expected) {
        return [=](IXMLSerializeData* data) {
            double value = 0;
            const HRESULT hr = data->GetDouble(index, &value);
            return SUCCEEDED(hr) && value != expected ? E_UNEXPECTED : hr;
        };
    };
    // Checks the type of the result and not its value.
    const auto variant = [](LONG index, VARTYPE vt) {
        return [=](IXMLSerializeData* data) {
            HxCore::Variant value;
            const HRESULT hr = data->GetVariant(index, &value);
            return SUCCEEDED(hr) && value.vt != vt ? E_UNEXPECTED : hr;
        };
    };
    // The expected codes tell the reasons apart. 99999999999 is a number but exceeds the LONG
    // maximum of 2147483647, so it overflows, while abc is no number and mismatches. On the
    // variants, vt 3 is VT_I4, whose text x does not parse, and vt 6 is VT_CY, which is refused by
    // type although its text is a number.
    const Case cases[] = {
        // a variant element without vt reads as text, for the readers' own conversions
        {"variant without vt", variant(0, VT_BSTR), S_OK},
        {"integer with blanks", integer(1, 42), S_OK},
        {"boolean in capitals", boolean(3, VARIANT_TRUE), S_OK},
        {"boolean as -1", boolean(4, VARIANT_TRUE), S_OK},
        {"infinity", number(8, -std::numeric_limits<double>::infinity()), S_OK},
        {"integer too large", integer(5, 0), DISP_E_OVERFLOW},
        {"integer of a word", integer(6, 0), DISP_E_TYPEMISMATCH},
        {"double with a comma", number(7, 0), DISP_E_TYPEMISMATCH},
        {"boolean of a word", boolean(6, 0), DISP_E_TYPEMISMATCH},
        {"variant whose text does not parse", variant(9, VT_I4), DISP_E_TYPEMISMATCH},
        {"variant of an unsupported type", variant(10, VT_CY), DISP_E_BADVARTYPE},
        {"integer of an object element", integer(11, 0), DISP_E_TYPEMISMATCH},
        {"index past the end", integer(12, 0), E_INVALIDARG},
        {"negative index", integer(-1, 0), E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(kHandWritten, c.read), c.result);
    }
}

TEST_F(XmlSerialize, FindGivesTheFirstElementOfAName) {
    ASSERT_EQ(Read(kHandWritten,
                   [](IXMLSerializeData* data) {
                       LONG count = 0;
                       EXPECT_EQ(data->get_Count(&count), S_OK);
                       EXPECT_EQ(count, 12);
                       // Starts at a value that neither a hit nor a miss gives, so both results
                       // below must have been stored by Find.
                       LONG index = -2;
                       EXPECT_EQ(data->Find(B(u"Count"), &index), S_OK);
                       EXPECT_EQ(index, 1);
                       // Names are matched with their letter case. A miss is S_FALSE, which FAILED
                       // does not catch, so callers have to compare with S_OK or look at the
                       // index, which becomes -1.
                       EXPECT_EQ(data->Find(B(u"count"), &index), S_FALSE);
                       EXPECT_EQ(index, -1);
                       BString name;
                       // The second Count, which Find does not give, can still be reached by its
                       // position.
                       EXPECT_EQ(data->GetName(2, &name), S_OK);
                       EXPECT_EQ(name.View(), u"Count");
                       BString type;
                       // The root has no type attribute, which reads as an empty name and not as
                       // an error.
                       EXPECT_EQ(data->get_TypeName(&type), S_OK);
                       EXPECT_TRUE(type.View().empty());
                       return S_OK;
                   }),
              S_OK);
}

TEST_F(XmlSerialize, ObjectReadsCheckTheTypeName) {
    struct Case {
        const char* name;
        std::string_view element;
        const char16_t* expected;
        HRESULT result;
    };

    // An empty expected name leaves the choice to the element, and an element without a type takes
    // the expected one; with neither there is nothing to make. Where both are given they must
    // match exactly, letter case included. In the last case they do match, so the failure comes
    // from the class lookup and keeps its own code.
    const Case cases[] = {
        {"the expected type", "<O type=\"ToySettings\"/>", u"ToySettings", S_OK},
        {"no type: the expected one", "<O/>", u"ToySettings", S_OK},
        {"no type expected: the element's", "<O type=\"ToySettings\"/>", u"", S_OK},
        {"another type", "<O type=\"Other\"/>", u"ToySettings", E_FAIL},
        {"the type in other letter case", "<O type=\"toysettings\"/>", u"ToySettings", E_FAIL},
        {"no type at all", "<O/>", u"", E_FAIL},
        {"a type no class registered", "<O type=\"Unknown\"/>", u"Unknown", REGDB_E_CLASSNOTREG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "<Settings>" + std::string(c.element) + "</Settings>";
        EXPECT_EQ(Read(text,
                       [&](IXMLSerializeData* data) {
                           ComPtr<IUnknown> object;
                           const HRESULT hr =
                               data->GetObject(0, B(c_xml_ns_zant), B(c.expected), object.GetAddressOf());
                           // The output pointer is set exactly when the read succeeded; a failed
                           // read must not leave a half-read object behind.
                           EXPECT_EQ(static_cast<bool>(object), SUCCEEDED(hr));
                           return hr;
                       }),
                  c.result);
    }
}

TEST_F(XmlSerialize, NamespacesAreDeclaredWhereTheyChange) {
    ComPtr<Scripted> inner = Script([](IXMLSerializeData* data) {
        BString before;
        EXPECT_EQ(data->get_TypeNamespaceURI(&before), S_OK);
        // Inherited from the root until the object names its own.
        EXPECT_EQ(before.View(), c_xml_ns_zant);
        // Here the namespace is put before the type, yet the text below shows type before xmlns,
        // so the attribute order does not follow the order of the calls.
        EXPECT_EQ(data->put_TypeNamespaceURI(B(c_xml_ns_zant_92)), S_OK);
        return data->put_TypeName(B(u"Inner"));
    });
    ComPtr<Scripted> same = Script([](IXMLSerializeData* data) {
        data->put_TypeName(B(u"Same"));
        return data->put_TypeNamespaceURI(B(c_xml_ns_zant));
    });
    // B is written after A has switched to another namespace and still needs no declaration, so
    // A's change has to end with A's element.
    const std::string text = Write([&](IXMLSerializeData* data) {
        data->put_TypeNamespaceURI(B(c_xml_ns_zant));
        data->AddObject(B(u"A"), static_cast<IXMLSerialize*>(inner.Get()));
        return data->AddObject(B(u"B"), static_cast<IXMLSerialize*>(same.Get()));
    });
    EXPECT_EQ(text,
              "<?xml version=\"1.0\"?>\n"
              "<Settings xmlns=\"urn:zant:schemas:v11\">\n"
              "  <A type=\"Inner\" xmlns=\"urn:zant:schemas:v2\" />\n"
              "  <B type=\"Same\" />\n"
              "</Settings>\n");
    // The document's namespace is the root's, whatever a nested element declares for itself.
    EXPECT_EQ(Read(text,
                   [](IXMLSerializeData* data) {
                       BString ns;
                       EXPECT_EQ(data->get_DocumentNamespace(&ns), S_OK);
                       EXPECT_EQ(ns.View(), c_xml_ns_zant);
                       return S_OK;
                   }),
              S_OK);
}

TEST_F(XmlSerialize, NestingIsLimitedBothWays) {
    // An object that writes itself inside itself stops at the limit instead of exhausting the stack.
    ComPtr<Scripted> loop;
    int levels = 0;
    // Captures loop by reference, for two reasons: the pointer is not yet assigned when the lambda
    // is made, and a captured copy would make the object own itself and keep it from being freed.
    loop = Script([&](IXMLSerializeData* data) {
        ++levels;
        return data->AddObject(B(u"Again"), static_cast<IXMLSerialize*>(loop.Get()));
    });
    std::string text;
    EXPECT_EQ(SerializeToText(static_cast<IXMLSerialize*>(loop.Get()), u"Settings", 11, &text), E_FAIL);
    // The root counts as the first level. The call that would go one deeper is refused before it
    // reaches Serialize, so the counter stops exactly at the limit, and the failure leaves no
    // partial text.
    EXPECT_EQ(levels, kMaxObjectDepth);
    EXPECT_TRUE(text.empty());
    loop = nullptr;

    // A depth of 2 gives <N type="Nest"><N type="Nest"></N></N>, so depth counts the root as well,
    // as the limit does.
    const auto nested = [](int depth) {
        std::string document;
        for (int i = 0; i < depth; ++i) {
            document += "<N type=\"Nest\">";
        }
        for (int i = 0; i < depth; ++i) {
            document += "</N>";
        }
        return document;
    };
    ComPtr<IUnknown> made;
    EXPECT_EQ(CreateFromText(nested(kMaxObjectDepth), IID_PPV_ARGS(made.GetAddressOf())), S_OK);
    // One level more than the last accepted document. ReleaseAndGetAddressOf first lets go of the
    // object made above, so the null check after it speaks for this call alone.
    EXPECT_EQ(CreateFromText(nested(kMaxObjectDepth + 1), IID_PPV_ARGS(made.ReleaseAndGetAddressOf())),
              E_FAIL);
    EXPECT_FALSE(made);
    // Far beyond the limit the answer must still be an error code and not an exhausted stack.
    EXPECT_EQ(CreateFromText(nested(100000), IID_PPV_ARGS(made.ReleaseAndGetAddressOf())), E_FAIL);
}

TEST_F(XmlSerialize, KeysMustBeXmlNamesAndTextsWhole) {
    struct Case {
        const char* name;
        std::u16string key;
        std::u16string value;
        HRESULT result;
    };

    // A key has to be one XML name without a prefix, so the colon is refused along with blanks and
    // markup. The text with U+0000 is built with its length of 3, because a string made from the
    // bare literal would end at the zero and hold just the a.
    const Case cases[] = {
        {"a plain key", u"Name", u"x", S_OK},
        {"a key with digits and dots", u"_a.b-1", u"x", S_OK},
        {"an empty key", u"", u"x", E_INVALIDARG},
        {"a key with a blank", u"a b", u"x", E_INVALIDARG},
        {"a key with markup", u"a<b", u"x", E_INVALIDARG},
        {"a key with a prefix", u"ns:a", u"x", E_INVALIDARG},
        {"a key starting with a digit", u"1a", u"x", E_INVALIDARG},
        // pugixml texts end at U+0000; storing part of the text would be silent corruption
        {"a text holding U+0000", u"Name", std::u16string(u"a\0b", 3), E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        const HRESULT hr = SerializeToText(
            static_cast<IXMLSerialize*>(
                Script([&](IXMLSerializeData* data) { return data->AddString(B(c.key), B(c.value)); }).Get()),
            u"Settings", 11, &text);
        EXPECT_EQ(hr, c.result);
    }
}

TEST_F(XmlSerialize, SerializeDataServesOnlyDuringTheCall) {
    // Holding a reference keeps the data object alive after the write has ended, but not usable:
    // adding and reading both answer E_UNEXPECTED from then on.
    ComPtr<IXMLSerializeData> kept;
    Write([&](IXMLSerializeData* data) {
        kept = data;
        return S_OK;
    });
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->AddInteger(B(u"Late"), 1), E_UNEXPECTED);
    LONG count = 0;
    EXPECT_EQ(kept->get_Count(&count), E_UNEXPECTED);
}

TEST_F(XmlSerialize, MalformedTextsAreRefusedWithTheirPosition) {
    ParseError error;
    EXPECT_EQ(DeserializeFromText("<Settings>\n  <A></B>\n</Settings>",
                                  static_cast<IXMLSerialize*>(Script({}).Get()), &error),
              E_FAIL);
    EXPECT_EQ(error.errorCode, E_FAIL);
    EXPECT_EQ(error.line, 2);
    // Line and column count from 1. In the second line, two blanks, <A> and </ take columns 1 to
    // 7, so 8 is the B of the closing tag that does not match.
    EXPECT_EQ(error.linepos, 8);

    const std::string huge(kMaxDocumentBytes + 1, ' ');
    EXPECT_EQ(DeserializeFromText(huge, static_cast<IXMLSerialize*>(Script({}).Get()), &error), E_FAIL);
    EXPECT_EQ(error.line, 0);

    ComPtr<IUnknown> made;
    // Well formed, but the root names no type, so there is no class to make.
    EXPECT_EQ(CreateFromText("<Settings/>", IID_PPV_ARGS(made.GetAddressOf())), E_FAIL);
    // Version 12 is one past the newest one used here and is wrong by itself, as the next call
    // shows. With a null output as well, the pointer is what gets reported.
    EXPECT_EQ(SerializeToText(static_cast<IXMLSerialize*>(Script({}).Get()), u"Settings", 12, nullptr),
              E_POINTER);
    std::string text;
    EXPECT_EQ(SerializeToText(static_cast<IXMLSerialize*>(Script({}).Get()), u"Settings", 12, &text),
              E_INVALIDARG);
    EXPECT_EQ(SerializeToText(static_cast<IXMLSerialize*>(Script({}).Get()), u"bad name", 11, &text),
              E_INVALIDARG);
}

TEST_F(XmlSerialize, CreateFromTextMakesTheClassTheRootNames) {
    ComPtr<ToySettings> toy = ToySettings::Make();
    toy->values.name = u"made";
    const std::string text = Write(static_cast<IXMLSerialize*>(toy.Get()));
    ComPtr<IXMLSerialize> made;
    ASSERT_EQ(CreateFromText(text, IID_PPV_ARGS(made.GetAddressOf())), S_OK);
    // The cast relies on the root's type attribute, which the toy wrote as ToySettings; made from
    // another type it would be undefined.
    EXPECT_EQ(static_cast<ToySettings*>(made.Get())->values.name, u"made");
}

TEST_F(XmlSerialize, SerializeToTextUnderAllocationFailureFailsCleanly) {
    ComPtr<ToySettings> toy = ToySettings::Make();
    toy->values.name = u"sweep";
    toy->child = ToySettings::Make();
    IUnknown* object = static_cast<IXMLSerialize*>(toy.Get());
    // Also a warm-up: things made once, such as the shared keys, are allocated here and not in the
    // write that is counted below.
    const std::string expected = Write(object);
    const uint64_t before = platform::mem::AllocationCount();
    Write(object);
    // The count has to match what a SerializeToText call in the loop allocates. Were it higher,
    // the last passes would have no allocation left to fail and the Triggered check would report
    // it.
    const uint64_t needed = platform::mem::AllocationCount() - before;
    for (uint64_t k = 1; k <= needed; ++k) {
        SCOPED_TRACE(k);
        std::string text;
        HRESULT hr;
        {
            // The block ends the failure mode before the checks below, which may allocate
            // themselves.
            platform::mem::ScopedAllocationFailure failure({k, false});
            hr = SerializeToText(object, u"Settings", 11, &text);
            EXPECT_TRUE(failure.Triggered());
        }
        // Success is allowed where the library can do without the failed allocation, but then the
        // text must be complete. Otherwise the code must name the memory and no partial text may
        // remain.
        if (hr == S_OK) {
            EXPECT_EQ(text, expected);
        } else {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_TRUE(text.empty());
        }
    }
    // The failed writes must leave the toys unchanged and the library working.
    EXPECT_EQ(Write(object), expected);
}

// Every hooked allocation of a read fails in turn (the document, its parse, the serialize data and the
// values read): DeserializeFromText answers E_OUTOFMEMORY, the failing read leaves its output empty, and
// the same text reads whole afterwards.
TEST_F(XmlSerialize, DeserializeFromTextUnderAllocationFailureFailsCleanly) {
    ComPtr<ToySettings> toy = ToySettings::Make();
    toy->values = {u"a name longer than a short one", VARIANT_TRUE, 42, 0.25, 45000.5, u"zantFeet"};
    const std::string text = Write(static_cast<IXMLSerialize*>(toy.Get()));
    const ToyKeys& keys = Keys();

    struct Outputs {
        BString name;
        LONG count = 0;
        // Ratio is written as a plain double without a vt attribute, so reading it as a variant
        // gives its text, a string that has to be allocated.
        HxCore::Variant ratio;
        // Read last, so it is set only when the reads before it succeeded. The sweep uses it to
        // tell a full read from one that stopped.
        BString firstName;
    };

    // The reads stop at the first failure, which is the answer as it is.
    const auto reader = [&](Outputs& out) {
        return Script({}, [&](IXMLSerializeData* data) {
            LONG index = -1;
            HRESULT hr = data->Find(keys.name, &index);
            if (hr != S_OK || FAILED(hr = data->GetString(index, &out.name))) {
                // A missing element is S_FALSE, which would pass for success, so it is turned into
                // an error.
                return FAILED(hr) ? hr : E_UNEXPECTED;
            }
            // These lookups test just for failure. A miss would still stop the chain, because it
            // sets the index to -1 and the read after it refuses a negative index.
            if (FAILED(hr = data->Find(keys.count, &index)) ||
                FAILED(hr = data->GetInteger(index, &out.count)) ||
                FAILED(hr = data->Find(keys.ratio, &index)) ||
                FAILED(hr = data->GetVariant(index, &out.ratio)) ||
                FAILED(hr = data->GetName(0, &out.firstName))) {
                return hr;
            }
            return S_OK;
        });
    };
    // A run without failures first, so a mistake in the reader itself shows up before the sweep.
    Outputs expected;
    ASSERT_EQ(DeserializeFromText(text, static_cast<IXMLSerialize*>(reader(expected).Get())), S_OK);
    EXPECT_EQ(expected.name.View(), toy->values.name);
    EXPECT_EQ(expected.count, 42);
    EXPECT_EQ(expected.firstName.View(), u"Name");
    std::optional<Outputs> out;
    ComPtr<Scripted> object;
    HRESULT hr = S_OK;
    // The first callback renews the outputs and the reader, so a value from an earlier pass cannot
    // be taken for a result of this one. The second does the read under test and the third judges
    // it: a triggered failure must give E_OUTOFMEMORY and no firstName, and an untriggered run
    // must read to the end.
    const uint64_t failures = testsupport::SweepAllocations(
        [&] { object = reader(out.emplace()); },
        [&] { hr = DeserializeFromText(text, static_cast<IXMLSerialize*>(object.Get())); },
        [&](bool triggered) {
            EXPECT_EQ(hr, triggered ? E_OUTOFMEMORY : S_OK);
            EXPECT_EQ(out->firstName.IsNull(), triggered);
        });
    // Keeps the test from passing when the sweep made few or no allocations fail.
    EXPECT_GE(failures, 5u);
}

}  // namespace
}  // namespace platform::xml
