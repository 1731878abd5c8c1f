// Travel modes and the travel-mode service: every setting, the JSON form with the keys a mode does not know
// kept, refused texts leaving the mode as it was, copies, and the service's lookup and alignment with a
// network dataset.

#include "host/network/TravelMode.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/HostObject.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "platform/com/interfaces.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/json/json.h"
#include "platform/os/memory.h"
#include "platform/text/case.h"

#include "tests/host/HostTestSupport.h"
#include "tests/host/StubObjects.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::ClonesEqual;
using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using platform::testing::ThreadError;
using testing::Create;

// The check is an EXPECT because an ASSERT can only stand in a function returning void. A failed
// call marks the test as failed and the helper still returns whatever the string holds.
std::u16string ToJson(ITravelMode* mode) {
    HxCore::BString text;
    EXPECT_EQ(mode->ToJSON(&text), S_OK);
    return std::u16string(text.View());
}

// Copies the names out in their stored order. A mode without restrictions may answer S_OK with a
// null array, so null and empty both come back as an empty vector, and a test that cares about the
// difference must ask the mode itself.
std::vector<std::u16string> Restrictions(ITravelMode* mode) {
    ComPtr<IStringArray> names;
    EXPECT_EQ(mode->get_RestrictionAttributeNames(names.GetAddressOf()), S_OK);
    std::vector<std::u16string> out;
    LONG count = 0;
    if (names && SUCCEEDED(names->get_Count(&count))) {
        for (LONG i = 0; i < count; ++i) {
            HxCore::BString name;
            EXPECT_EQ(names->get_Element(i, &name), S_OK);
            out.emplace_back(name.View());
        }
    }
    return out;
}

// The attribute names of the parameter values, in order.
std::vector<std::u16string> ParameterAttributes(ITravelMode* mode) {
    // Only the attribute half of each entry is kept, so an attribute with two parameters shows up
    // twice. That makes the result show order, spelling and count at once.
    LONG count = 0;
    EXPECT_EQ(mode->get_AttributeParameterValueCount(&count), S_OK);
    std::vector<std::u16string> out;
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString attribute;
        HxCore::BString parameter;
        HxCore::Variant value;
        EXPECT_EQ(mode->GetAttributeParameterValue(i, &attribute, &parameter, &value), S_OK);
        out.emplace_back(attribute.View());
    }
    return out;
}

// The literal is raw, so the backslashes in the description belong to the JSON escapes. The
// parameter values cover a fraction, an integer and a text, and "big" exceeds what 32 bits hold,
// so a number squeezed through a LONG on the way would come back changed.
constexpr std::u16string_view kFullMode =
    uR"({
  "name": "Trucking",
  "impedanceAttributeName": "Minutes",
  "timeAttributeName": "Minutes",
  "distanceAttributeName": "Meters",
  "restrictionAttributeNames": ["Oneway", "Height"],
  "attributeParameterValues": [
    {"attributeName": "Height", "parameterName": "Vehicle height", "value": 4.25},
    {"attributeName": "Oneway", "parameterName": "Usage", "value": 5},
    {"attributeName": "Oneway", "parameterName": "Label", "value": "strict"}
  ],
  "useHierarchy": true,
  "uTurnPolicy": 2,
  "outputGeometryPrecision": 10,
  "outputGeometryPrecisionUnits": 9,
  "directionsAttributeText": "Drive",
  "description": "Trucks \"over\" 7 t",
  "extra": {"nested": [1, "two", null, true, {"k": 2.5}], "empty": {}},
  "big": 12345678901
})";

// Adds nothing to the shared host fixture; it gives these tests their suite name.
class TravelModeTest : public testing::HostTest {};

// Goes round the loop twice: load, read through the getters, write, inspect the written text with
// the JSON reader, load that text into a second mode and compare. The second mode, full of
// settings by then, is loaded once more with a nearly empty text to show that nothing lingers.
TEST_F(TravelModeTest, JsonRoundTripKeepsEverySettingAndUnknownKeys) {
    ComPtr<ITravelMode> mode = Create<ITravelMode>(CLSID_TravelMode);
    ASSERT_EQ(mode->LoadFromJSON(HxCore::BString(kFullMode)), S_OK);

    HxCore::BString text;
    ASSERT_EQ(mode->get_Name(&text), S_OK);
    EXPECT_EQ(text.View(), u"Trucking");
    ASSERT_EQ(mode->get_DistanceAttributeName(&text), S_OK);
    EXPECT_EQ(text.View(), u"Meters");
    ASSERT_EQ(mode->get_DirectionsAttributeText(&text), S_OK);
    EXPECT_EQ(text.View(), u"Drive");
    EXPECT_EQ(Restrictions(mode.Get()), (std::vector<std::u16string>{u"Oneway", u"Height"}));
    // Oneway is expected twice because it has two parameters, Usage and Label. Entries are told
    // apart by attribute and parameter together, not by attribute alone.
    EXPECT_EQ(ParameterAttributes(mode.Get()),
              (std::vector<std::u16string>{u"Height", u"Oneway", u"Oneway"}));
    // The starting values differ from the expected ones (false, 0 and 0 against true, dead ends
    // and 9), so a getter that reports S_OK without writing its result is caught.
    VARIANT_BOOL hierarchy = VARIANT_FALSE;
    LONG policy = 0;
    LONG units = 0;
    HxCore::Variant precision;
    ASSERT_EQ(mode->get_UseHierarchy(&hierarchy), S_OK);
    ASSERT_EQ(mode->get_UTurnPolicy(&policy), S_OK);
    ASSERT_EQ(mode->get_OutputGeometryPrecisionUnits(&units), S_OK);
    ASSERT_EQ(mode->get_OutputGeometryPrecision(&precision), S_OK);
    EXPECT_EQ(hierarchy, VARIANT_TRUE);
    EXPECT_EQ(policy, UTurnPolicy::kAtDeadEnds);
    EXPECT_EQ(units, 9);
    // The text holds the integer 10, yet the mode hands out a double. The type is checked before
    // dblVal is read, since a VARIANT is a union and the member means nothing under another type.
    EXPECT_EQ(precision.vt, VT_R8);
    EXPECT_EQ(precision.dblVal, 10.0);

    // The text written back holds the unknown keys with their values, and reads back into an equal mode.
    const std::u16string written = ToJson(mode.Get());
    // The written text is parsed rather than compared with kFullMode, because the two may differ
    // in spacing and key order and still say the same.
    ComPtr<IJSONObjectReader> reader;
    ASSERT_EQ(platform::json::Parse(std::u16string_view(written), reader.GetAddressOf()), S_OK);
    HxCore::BString description;
    ASSERT_EQ(reader->ReadString(HxCore::BString(u"description"), &description, nullptr), S_OK);
    EXPECT_EQ(description.View(), u"Trucks \"over\" 7 t");
    // A double holds whole numbers exactly up to 2^53, so 12345678901 must come back without loss
    // and exact comparison is right here.
    DOUBLE big = 0.0;
    ASSERT_EQ(reader->ReadDouble(HxCore::BString(u"big"), &big, nullptr), S_OK);
    EXPECT_EQ(big, 12345678901.0);
    ComPtr<IJSONObjectReader> extra;
    ComPtr<IJSONArrayReader> nested;
    ComPtr<IJSONObjectReader> inner;
    // Descends level by level: the object "extra", its array "nested", then the object at index 4.
    // Reaching k = 2.5 shows that a kept key brings its whole tree along, not just its top level.
    ASSERT_EQ(reader->ReadObject(HxCore::BString(u"extra"), extra.GetAddressOf(), nullptr), S_OK);
    ASSERT_EQ(extra->ReadArray(HxCore::BString(u"nested"), nested.GetAddressOf(), nullptr), S_OK);
    LONG length = 0;
    ASSERT_EQ(nested->get_Length(&length), S_OK);
    EXPECT_EQ(length, 5);
    JsonValueKind kind = JsonValueKind::Missing;
    // Index 2 is the null between "two" and true. The kind starts as Missing, so an explicit null
    // has to be reported as such and cannot pass as an absent value.
    ASSERT_EQ(nested->GetValueKind(2, &kind), S_OK);
    EXPECT_EQ(kind, JsonValueKind::Null);
    ASSERT_EQ(nested->ReadObject(4, inner.GetAddressOf(), nullptr), S_OK);
    DOUBLE k = 0.0;
    ASSERT_EQ(inner->ReadDouble(HxCore::BString(u"k"), &k, nullptr), S_OK);
    EXPECT_EQ(k, 2.5);

    ComPtr<ITravelMode> reread = Create<ITravelMode>(CLSID_TravelMode);
    ASSERT_EQ(reread->LoadFromJSON(HxCore::BString(written)), S_OK);
    // Equality of the modes and equality of the texts are separate demands: the first says nothing
    // was lost in reading, the second that writing, reading and writing again settles on the same
    // text.
    EXPECT_TRUE(ClonesEqual(reread.Get(), mode.Get()));
    EXPECT_EQ(ToJson(reread.Get()), written);

    // Loading starts from the defaults: keys left out do not keep the old settings.
    ASSERT_EQ(reread->LoadFromJSON(HxCore::BString(uR"({"name": "Walking"})")), S_OK);
    EXPECT_EQ(Restrictions(reread.Get()), std::vector<std::u16string>{});
    // Restrictions() cannot tell null from empty, so the getter is asked directly: after a load
    // without the key it must succeed and give no array.
    ComPtr<IStringArray> none;
    ASSERT_EQ(reread->get_RestrictionAttributeNames(none.GetAddressOf()), S_OK);
    EXPECT_FALSE(none);
    ASSERT_EQ(reread->get_UTurnPolicy(&policy), S_OK);
    EXPECT_EQ(policy, UTurnPolicy::kAlways);
    // Pins the exact form of a default mode: no spaces, a fixed key order, a null precision and
    // policy 1. The restriction key is left out while the parameter values are written as an empty
    // array, and no key kept from the earlier load remains.
    EXPECT_EQ(ToJson(reread.Get()),
              uR"({"name":"Walking","impedanceAttributeName":"","timeAttributeName":"",)"
              uR"("distanceAttributeName":"","attributeParameterValues":[],"useHierarchy":false,)"
              uR"("uTurnPolicy":1,"outputGeometryPrecision":null,"outputGeometryPrecisionUnits":0,)"
              uR"("directionsAttributeText":""})");
}

// One fully loaded mode serves all the cases, because each refusal has to leave it as it was.
// Comparing its whole JSON text covers the unknown keys as well as the settings, and the last case
// shows that values are not applied while the text is still being checked.
TEST_F(TravelModeTest, RefusedTextLeavesTheModeUnchanged) {
    const struct {
        const char* label;
        std::u16string_view text;
    } kCases[] = {
        // Not a JSON object.
        {"broken text", u"{\"name\": "},
        {"an array", u"[]"},
        {"no JSON at all", u"Trucking"},
        {"empty", u""},
        // Known keys of the wrong type or range.
        {"a number as the name", uR"({"name": 3})"},
        {"a text as the hierarchy flag", uR"({"useHierarchy": "yes"})"},
        {"a policy out of range", uR"({"uTurnPolicy": 4})"},
        {"a policy as text", uR"({"uTurnPolicy": "1"})"},
        {"a fractional policy", uR"({"uTurnPolicy": 1.5})"},
        {"restrictions as text", uR"({"restrictionAttributeNames": "Oneway"})"},
        {"a restriction that is no text", uR"({"restrictionAttributeNames": ["Oneway", 2]})"},
        {"parameter values as an object", uR"({"attributeParameterValues": {}})"},
        {"a parameter value that is no object", uR"({"attributeParameterValues": [3]})"},
        {"a parameter value without an attribute", uR"({"attributeParameterValues": [{"value": 1}]})"},
        {"an object as a parameter value",
         uR"({"attributeParameterValues": [{"attributeName": "A", "value": {}}]})"},
        {"a text as the precision", uR"({"outputGeometryPrecision": "ten"})"},
        // A good key before a bad one changes nothing either.
        {"a good name, then a bad key", uR"({"name": "Other", "uTurnPolicy": -1})"},
    };

    ComPtr<ITravelMode> mode = Create<ITravelMode>(CLSID_TravelMode);
    ASSERT_EQ(mode->LoadFromJSON(HxCore::BString(kFullMode)), S_OK);
    const std::u16string before = ToJson(mode.Get());
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        // Text that does not parse and text that parses but holds a bad value get the same code,
        // so callers can tell them apart only by the error information on the thread.
        EXPECT_EQ(mode->LoadFromJSON(HxCore::BString(c.text)), E_INVALIDARG);
        const ThreadError error = TakeThreadError();
        EXPECT_TRUE(error.present);
        EXPECT_EQ(error.source, u"MeridaneHost");
        EXPECT_EQ(ToJson(mode.Get()), before);
    }
}

// Fails the first allocation of a load, then the second, and so on, until a load finishes without
// reaching the chosen one. By then each allocation the load makes has failed once, and each failed
// load must have left the old settings in place.
TEST_F(TravelModeTest, LoadSurvivesEveryAllocationFailure) {
    ComPtr<ITravelMode> mode = Create<ITravelMode>(CLSID_TravelMode);
    const HxCore::BString full(kFullMode);
    ASSERT_EQ(mode->LoadFromJSON(full), S_OK);
    const std::u16string before = ToJson(mode.Get());
    // Touches the parts that need memory: a name, a restriction, a parameter value of type text,
    // and an unknown key with nested values.
    const HxCore::BString other(
        uR"({"name": "Other", "restrictionAttributeNames": ["A"], "attributeParameterValues": )"
        uR"([{"attributeName": "A", "parameterName": "P", "value": "v"}], "kept": [1, {"x": null}]})");
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        HRESULT hr = S_OK;
        bool triggered = false;
        {
            // The block limits the injected failure to the load. ToJson and the reload below
            // allocate too and must not be hit, and Triggered() has to be read while the object
            // still exists.
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            hr = mode->LoadFromJSON(other);
            triggered = failure.Triggered();
        }
        // No failure was triggered, so the load needs fewer than k allocations and the search is
        // complete. The lower bound on k guards against an empty pass: stopping at k = 1 would
        // mean that no allocation was seen at all.
        if (!triggered) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_GT(k, 4u);
            break;
        }
        if (FAILED(hr)) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(ToJson(mode.Get()), before);
        } else {
            // A load may get over a failed allocation and still succeed. The mode then holds the
            // other text, so the full one is loaded again; otherwise the next round would compare
            // against a state the mode no longer has.
            ASSERT_EQ(mode->LoadFromJSON(full), S_OK);
        }
        // Ends the test if the failure is still being triggered after thousands of rounds, since
        // the loop has no other bound.
        ASSERT_LT(k, 5000u);
    }
}

TEST_F(TravelModeTest, SettersCopiesAndRefusals) {
    ComPtr<ITravelMode> mode = Create<ITravelMode>(CLSID_TravelMode);
    ASSERT_EQ(mode->SetAttributeParameterValue(HxCore::BString(u"Height"), HxCore::BString(u"Limit"),
                                               HxCore::Variant(4.0)),
              S_OK);
    ASSERT_EQ(mode->SetAttributeParameterValue(HxCore::BString(u"Oneway"), HxCore::BString(u"Usage"),
                                               HxCore::Variant(int32_t{5})),
              S_OK);
    // The same attribute and parameter, ignoring case, replace the value in its place.
    ASSERT_EQ(mode->SetAttributeParameterValue(HxCore::BString(u"HEIGHT"), HxCore::BString(u"limit"),
                                               HxCore::Variant(3.5)),
              S_OK);
    // The replaced entry stays at index 0 but takes the new spelling, HEIGHT for Height. An
    // implementation that removed and appended would give Oneway first.
    EXPECT_EQ(ParameterAttributes(mode.Get()), (std::vector<std::u16string>{u"HEIGHT", u"Oneway"}));
    HxCore::BString attribute;
    HxCore::BString parameter;
    HxCore::Variant value;
    ASSERT_EQ(mode->GetAttributeParameterValue(0, &attribute, &parameter, &value), S_OK);
    EXPECT_EQ(value.dblVal, 3.5);
    // Two entries are stored, so 2 is the first index past the end. Reading and removing refuse it
    // alike.
    EXPECT_EQ(mode->GetAttributeParameterValue(2, &attribute, &parameter, &value), E_INVALIDARG);
    EXPECT_EQ(
        mode->SetAttributeParameterValue(HxCore::BString(u""), HxCore::BString(u"x"), HxCore::Variant(1.0)),
        E_INVALIDARG);
    EXPECT_EQ(mode->RemoveAttributeParameterValue(2), E_INVALIDARG);

    // The setter refuses the same values as the JSON loader does, 4 above the range and -1 below
    // it.
    EXPECT_EQ(mode->put_UTurnPolicy(4), E_INVALIDARG);
    EXPECT_EQ(mode->put_UTurnPolicy(-1), E_INVALIDARG);
    // A text is not converted even when it reads as a number, while an integer variant is accepted
    // beside the doubles that loading produces.
    EXPECT_EQ(mode->put_OutputGeometryPrecision(HxCore::Variant(std::u16string_view(u"1"))), E_INVALIDARG);
    ASSERT_EQ(mode->put_OutputGeometryPrecision(HxCore::Variant(int32_t{2})), S_OK);

    // Restriction names are copied in: changing the caller's array afterwards changes nothing.
    ComPtr<IStringArray> names = Create<IStringArray>(CLSID_StringArray);
    ASSERT_EQ(names->Add(HxCore::BString(u"Oneway")), S_OK);
    ASSERT_EQ(mode->putref_RestrictionAttributeNames(names.Get()), S_OK);
    ASSERT_EQ(names->Add(HxCore::BString(u"Ferry")), S_OK);
    EXPECT_EQ(Restrictions(mode.Get()), std::vector<std::u16string>{u"Oneway"});

    // A clone is equal and independent.
    ComPtr<IClone> clone;
    ASSERT_EQ(QueryAs<IClone>(mode.Get())->Clone(clone.GetAddressOf()), S_OK);
    ComPtr<ITravelMode> copy = QueryAs<ITravelMode>(clone.Get());
    EXPECT_TRUE(ClonesEqual(copy.Get(), mode.Get()));
    // Changing the copy must break the equality and leave the source with its two entries; a
    // shared list would fail the second check.
    ASSERT_EQ(copy->RemoveAttributeParameterValue(0), S_OK);
    EXPECT_FALSE(ClonesEqual(copy.Get(), mode.Get()));
    EXPECT_EQ(ParameterAttributes(mode.Get()).size(), 2u);
    // Assign overwrites an object that already differs, unlike Clone, which makes a new one. The
    // source is changed afterwards, so independence is tested in the other direction too.
    ASSERT_EQ(QueryAs<IClone>(copy.Get())->Assign(QueryAs<IClone>(mode.Get()).Get()), S_OK);
    EXPECT_TRUE(ClonesEqual(copy.Get(), mode.Get()));
    // Null is a valid argument and takes the restrictions away.
    ASSERT_EQ(mode->putref_RestrictionAttributeNames(nullptr), S_OK);
    EXPECT_FALSE(ClonesEqual(copy.Get(), mode.Get()));
}

// A network attribute that only knows its name.
class FakeAttribute final : public HostObject<FakeAttribute, INetworkAttribute> {
public:
    HRESULT Refresh() noexcept override { return S_OK; }

    // The name is the same whichever attribute was asked for. If alignment copied names from the
    // network into the mode, "attribute" would turn up in the expected lists.
    HRESULT get_Name(BSTR* name) noexcept override { return CopyToBstr(u"attribute", name); }

    HRESULT get_ID(LONG* id) noexcept override {
        *id = 1;
        return S_OK;
    }

    // The remaining getters refuse without writing their result, so code under test that came to
    // depend on one of them would get an error rather than a made-up value.
    HRESULT get_UsageType(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Units(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_DataType(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_UseByDefault(VARIANT_BOOL*) noexcept override { return E_NOTIMPL; }
};

// A network dataset that answers only attribute lookups by name (ignoring case), or fails them all.
class FakeDataset final : public testing::NetworkDatasetStub<FakeDataset> {
public:
    // The names this network has. Lookups that match none of them count as not found, not as
    // failed.
    std::vector<std::u16string> attributes;
    // While this holds a failure code, each lookup returns it before looking at the names. A test
    // can switch it between calls on the same object.
    HRESULT failure = S_OK;

    // Has three outcomes: S_OK with an attribute, S_FALSE with null for an unknown name, and the
    // failure code with null. S_FALSE passes SUCCEEDED, so a caller has to look at the exact code
    // or the pointer to notice that the name is missing.
    HRESULT get_AttributeByName(BSTR name, INetworkAttribute** attribute) noexcept override {
        *attribute = nullptr;
        if (FAILED(failure)) {
            return failure;
        }
        for (const std::u16string& known : attributes) {
            // A match makes a new attribute and detaches it from its smart pointer, so the caller
            // owns the reference and must release it.
            if (platform::text::EqualsNoCase(known, platform::com::BstrView(name))) {
                *attribute = FakeAttribute::Make().Detach();
                return S_OK;
            }
        }
        return S_FALSE;
    }
};

// Against a network of Minutes, Oneway and Height, the restrictions lose Ferry and the parameter
// values lose Ferry and Weight. What remains keeps its order and its own spelling, HEIGHT in one
// list and height in the other.
TEST_F(TravelModeTest, AlignDropsWhatTheNetworkLacks) {
    ComPtr<ITravelMode> mode = Create<ITravelMode>(CLSID_TravelMode);
    ASSERT_EQ(mode->LoadFromJSON(HxCore::BString(uR"({
        "name": "Trucking",
        "restrictionAttributeNames": ["Oneway", "Ferry", "HEIGHT"],
        "attributeParameterValues": [
            {"attributeName": "Ferry", "parameterName": "Usage", "value": 1},
            {"attributeName": "height", "parameterName": "Limit", "value": 4.0},
            {"attributeName": "Weight", "parameterName": "Limit", "value": 30},
            {"attributeName": "Oneway", "parameterName": "Usage", "value": 5}
        ]})")),
              S_OK);
    ComPtr<FakeDataset> dataset = FakeDataset::Make();
    dataset->attributes = {u"Minutes", u"Oneway", u"Height"};
    ComPtr<IObjectArray> list = Create<IObjectArray>(CLSID_ObjectArray);
    ASSERT_EQ(list->Add(mode.Get()), S_OK);
    ASSERT_EQ(list->Add(static_cast<INetworkDataset*>(dataset.Get())), S_OK);
    ComPtr<ITravelModeService> service = Create<ITravelModeService>(CLSID_TravelModeService);

    // A failing dataset leaves the mode as it was.
    const std::u16string before = ToJson(mode.Get());
    // The failure comes first, while the mode still holds names the network lacks. An alignment
    // that dropped entries as it went, before knowing that the lookups work, would show in the
    // text.
    dataset->failure = E_FAIL;
    EXPECT_EQ(service->Align(list.Get(), -1, VARIANT_FALSE, VARIANT_TRUE), E_FAIL);
    EXPECT_EQ(ToJson(mode.Get()), before);

    dataset->failure = S_OK;
    ASSERT_EQ(service->Align(list.Get(), -1, VARIANT_FALSE, VARIANT_TRUE), S_OK);
    EXPECT_EQ(Restrictions(mode.Get()), (std::vector<std::u16string>{u"Oneway", u"HEIGHT"}));
    EXPECT_EQ(ParameterAttributes(mode.Get()), (std::vector<std::u16string>{u"height", u"Oneway"}));
    HxCore::BString name;
    ASSERT_EQ(mode->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"Trucking");

    // The list must hold a mode and a dataset.
    ComPtr<IObjectArray> wrong = Create<IObjectArray>(CLSID_ObjectArray);
    ASSERT_EQ(wrong->Add(mode.Get()), S_OK);
    // The first list is too short. The second has two items, but the second of them is a mode
    // where the dataset belongs, so length alone does not satisfy the service. A null list is a
    // different error, E_POINTER.
    EXPECT_EQ(service->Align(wrong.Get(), -1, VARIANT_FALSE, VARIANT_TRUE), E_INVALIDARG);
    ASSERT_EQ(wrong->Add(mode.Get()), S_OK);
    EXPECT_EQ(service->Align(wrong.Get(), -1, VARIANT_FALSE, VARIANT_TRUE), E_INVALIDARG);
    EXPECT_EQ(service->Align(nullptr, -1, VARIANT_FALSE, VARIANT_TRUE), E_POINTER);
}

TEST_F(TravelModeTest, LookupAnswersTheNameAsNotFound) {
    ComPtr<ITravelModeService> service = Create<ITravelModeService>(CLSID_TravelModeService);
    HxCore::BString lookup;
    HxCore::BString second;
    // Starts as true so that the service has to write the false itself. An unknown name is not an
    // error: the call succeeds, echoes the name in both texts and reports the miss only here.
    VARIANT_BOOL found = VARIANT_TRUE;
    ASSERT_EQ(service->Lookup(HxCore::BString(u"Trucking"), &lookup, &second, &found), S_OK);
    EXPECT_EQ(lookup.View(), u"Trucking");
    EXPECT_EQ(second.View(), u"Trucking");
    EXPECT_EQ(found, VARIANT_FALSE);
    EXPECT_EQ(service->Lookup(HxCore::BString(u"x"), nullptr, &second, &found), E_POINTER);
}

}  // namespace
}  // namespace host
