// The host's street-directions agent: found through the solver-agent category, the agent interfaces, and
// its state through streams, XML and JSON.

#include "host/solve/StreetDirectionsAgent.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/agents.h"
#include "host/interfaces/context.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/solver_contract.h"
#include "host/solve/ContextReference.h"
#include "platform/com/interfaces.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/categorymgr.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/json/json.h"
#include "platform/json/olm.h"
#include "platform/os/memory.h"
#include "platform/xml/serialize.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/QueryAs.h"

namespace host {
namespace {

using platform::testing::OtherReferences;
using platform::testing::QueryAs;
using testing::Create;

// The helpers are static and return values, so they check with EXPECT: ASSERT leaves a function
// without a value and compiles only in void ones. After a failed check they still return, and the
// test goes on with what they give.
class StreetDirectionsAgentTest : public testing::HostTest {
protected:
    static std::u16string Text(IUnknown* agent) {
        HxCore::BString text;
        EXPECT_EQ(QueryAs<IStreetDirectionsAgent>(agent)->get_DirectionsAttributeText(&text), S_OK);
        // The view points into the BString, which is freed on return, so the characters are copied
        // out.
        return std::u16string(text.View());
    }

    // The agent comes back dirty, which the first check of StreamRoundTripKeepsTheText relies on.
    static ComPtr<IStreetDirectionsAgent> WithText(std::u16string_view text) {
        ComPtr<IStreetDirectionsAgent> agent = Create<IStreetDirectionsAgent>(CLSID_StreetDirectionsAgent);
        EXPECT_EQ(agent->put_DirectionsAttributeText(HxCore::BString(text)), S_OK);
        return agent;
    }
};

TEST_F(StreetDirectionsAgentTest, IsFoundThroughTheSolverAgentCategory) {
    const std::vector<CLSID> classes = HxCore::CategoryMgr::ClassesOf(CATID_SolverAgents);
    EXPECT_NE(std::find(classes.begin(), classes.end(), CLSID_StreetDirectionsAgent), classes.end());

    std::vector<std::u16string> names;
    // ClassesOf gives class ids; CreateEach goes further and makes the objects, so a class that is
    // listed but cannot be created as an ITQAgentDefinition would be missing from names. The
    // callback hands the get_Name result back to CreateEach.
    const HRESULT hr = HxCore::CategoryMgr::CreateEach<ITQAgentDefinition>(
        CATID_SolverAgents, [&](REFCLSID, ITQAgentDefinition* definition) noexcept {
            HxCore::BString name;
            const HRESULT got = definition->get_Name(&name);
            names.emplace_back(name.View());
            return got;
        });
    ASSERT_EQ(hr, S_OK);
    EXPECT_NE(std::find(names.begin(), names.end(), u"StreetDirectionsAgent"), names.end());
}

TEST_F(StreetDirectionsAgentTest, AppliesToEverySolverAndKeepsWhatItIsGivenUntilDetach) {
    ComPtr<StreetDirectionsAgent> agent = StreetDirectionsAgent::Make();
    // A property set serves as the solver: the agent takes a plain IUnknown, and its answer is
    // true for this object and for null alike.
    ComPtr<IUnknown> solver = Create<IUnknown>(CLSID_PropertySet);
    VARIANT_BOOL applies = VARIANT_FALSE;
    ASSERT_EQ(agent->AppliesTo(solver.Get(), nullptr, &applies), S_OK);
    EXPECT_EQ(applies, VARIANT_TRUE);
    // Reset, so that the second answer has to be written by the call and is not left over from the
    // first.
    applies = VARIANT_FALSE;
    ASSERT_EQ(agent->AppliesTo(nullptr, nullptr, &applies), S_OK);
    EXPECT_EQ(applies, VARIANT_TRUE);
    EXPECT_EQ(agent->AppliesTo(nullptr, nullptr, nullptr), E_POINTER);

    ComPtr<ISolveContext> context = Create<ISolveContext>(CLSID_SolveContext);
    ComPtr<IContextReference> reference;
    ASSERT_EQ(CreateContextReference(context.Get(), reference.GetAddressOf()), S_OK);
    ASSERT_EQ(agent->Bind(nullptr, reference.Get()), S_OK);
    ASSERT_EQ(agent->Initialize(solver.Get()), S_OK);
    EXPECT_EQ(agent->BoundReference(), reference.Get());
    EXPECT_EQ(agent->Solver(), solver.Get());
    // OtherReferences leaves out the test's own reference, so the 1 is the agent's.
    EXPECT_EQ(OtherReferences(solver.Get()), 1u);

    ASSERT_EQ(agent->Detach(), S_OK);
    EXPECT_EQ(agent->BoundReference(), nullptr);
    EXPECT_EQ(agent->Solver(), nullptr);
    // Null getters alone would not show a leak; counts of 0 show that Detach released both the
    // solver and the context reference.
    EXPECT_EQ(OtherReferences(solver.Get()), 0u);
    EXPECT_EQ(OtherReferences(reference.Get()), 0u);

    HxCore::BString name;
    // The name does not depend on what is bound, so it is still answered after Detach.
    ASSERT_EQ(agent->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"StreetDirectionsAgent");
}

TEST_F(StreetDirectionsAgentTest, StreamRoundTripKeepsTheText) {
    ComPtr<IStreetDirectionsAgent> agent = WithText(u"Meters;Minutes");
    ComPtr<IPersistStream> persist = QueryAs<IPersistStream>(agent.Get());
    // IsDirty answers S_OK for changed and S_FALSE for unchanged. Both are success codes, so they
    // have to be compared exactly.
    EXPECT_EQ(persist->IsDirty(), S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(platform::stream::CreateStream(stream.GetAddressOf()), S_OK);
    ASSERT_EQ(SaveObject(agent.Get(), stream.Get(), TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    // Saving leaves the position behind the written bytes; without the rewind the load would start
    // at the end.
    ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    ComPtr<IStreetDirectionsAgent> loaded;
    ASSERT_EQ(LoadObject(loaded.GetAddressOf(), stream.Get()), S_OK);
    EXPECT_EQ(Text(loaded.Get()), u"Meters;Minutes");
    EXPECT_EQ(QueryAs<IPersistStream>(loaded.Get())->IsDirty(), S_FALSE);

    ULARGE_INTEGER size{};
    ASSERT_EQ(persist->GetSizeMax(&size), S_OK);
    // A 2-byte version, a 4-byte character count and 2 bytes per UTF-16 character:
    // "Meters;Minutes" has 14, so 2 + 4 + 28 = 34.
    EXPECT_EQ(size.QuadPart, 2u + 4u + 2u * 14u);
}

TEST_F(StreetDirectionsAgentTest, CorruptStreamsFailAndKeepTheText) {
    // One agent goes through the failing loads in turn, so a load that changed the text before
    // failing would also spoil the cases after it.
    ComPtr<IStreetDirectionsAgent> agent = WithText(u"Kept");
    ComPtr<IPersistStream> persist = QueryAs<IPersistStream>(agent.Get());

    // Two kinds of failure are told apart: bytes that run out in the version or before the count
    // give STG_E_READFAULT, while version 1 or a count of 9 with one character behind it gives
    // E_FAIL.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        HRESULT expected;
    } kCases[] = {
        {"newer version", {1, 0, 1, 0, 0, 0, 'A', 0}, E_FAIL},
        {"no version", {0}, STG_E_READFAULT},
        {"count beyond the bytes", {0, 0, 9, 0, 0, 0, 'A', 0}, E_FAIL},
        {"no text", {0, 0}, STG_E_READFAULT},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ComPtr<IStream> input;
        ASSERT_EQ(platform::stream::CreateReadOnlyStream(c.bytes, input.GetAddressOf()), S_OK);
        EXPECT_EQ(persist->Load(input.Get()), c.expected);
        EXPECT_EQ(Text(agent.Get()), u"Kept");
    }
    // The well-formed stream of the same pieces loads.
    const std::vector<uint8_t> good = {0, 0, 1, 0, 0, 0, 'A', 0};
    ComPtr<IStream> input;
    ASSERT_EQ(platform::stream::CreateReadOnlyStream(good, input.GetAddressOf()), S_OK);
    // Success here shows that the cases above fail by their content and not by the way the stream
    // is set up, and that a load replaces the old text.
    ASSERT_EQ(persist->Load(input.Get()), S_OK);
    EXPECT_EQ(Text(agent.Get()), u"A");
}

TEST_F(StreetDirectionsAgentTest, XmlRoundTripAndAbsentText) {
    // The text holds characters that XML has to escape, so a missing escape or unescape would
    // change it or break the parse.
    ComPtr<IStreetDirectionsAgent> agent = WithText(u"Minutes <fast> & \"short\"");
    std::string text;
    ASSERT_EQ(platform::xml::SerializeToText(agent.Get(), u"Agent", 11, &text), S_OK);
    EXPECT_NE(text.find("DirectionsAttributeText"), std::string::npos) << text;
    ComPtr<IStreetDirectionsAgent> read;
    ASSERT_EQ(platform::xml::CreateFromText(text, IStreetDirectionsAgent::kIid,
                                            reinterpret_cast<void**>(read.GetAddressOf())),
              S_OK)
        << text;
    EXPECT_EQ(Text(read.Get()), u"Minutes <fast> & \"short\"");

    // An element without the text reads as an empty text.
    ASSERT_EQ(platform::xml::DeserializeFromText(R"(<Agent type="TQStreetDirectionsAgent"/>)", read.Get()),
              S_OK);
    // The object held the round-trip text before, so the empty result shows that a missing element
    // clears the old value instead of leaving it.
    EXPECT_EQ(Text(read.Get()), u"");
}

TEST_F(StreetDirectionsAgentTest, JsonRoundTripAsANestedObject) {
    ComPtr<IStreetDirectionsAgent> agent = WithText(u"Meters");
    ComPtr<IJSONObjectWriter> writer;
    ASSERT_EQ(platform::json::CreateWriter(writer.GetAddressOf()), S_OK);
    HxCore::BString key(u"agent");
    ASSERT_EQ(OLM::JSONSerializeAddObject(writer.Get(), key, agent.Get(), nullptr), S_OK);
    std::string text;
    ASSERT_EQ(platform::json::ToText(writer.Get(), -1, &text), S_OK);
    // The comparison is exact, so it fixes the member names, their order with the type first, and
    // the compact spacing.
    EXPECT_EQ(text, R"({"agent":{"type":"TQStreetDirectionsAgent","directionsAttributeText":"Meters"}})");

    ComPtr<IJSONObjectReader> reader;
    ASSERT_EQ(platform::json::Parse(std::string_view(text), reader.GetAddressOf()), S_OK);
    ComPtr<IUnknown> read;
    VARIANT_BOOL found = VARIANT_FALSE;
    ASSERT_EQ(OLM::JSONSerializeGetObject(reader.Get(), key, HxCore::BString(u"TQStreetDirectionsAgent"),
                                          nullptr, read.GetAddressOf(), &found),
              S_OK);
    ASSERT_TRUE(read);
    EXPECT_EQ(Text(read.Get()), u"Meters");
}

TEST_F(StreetDirectionsAgentTest, JsonOfAnotherShapeIsRefused) {
    ComPtr<IStreetDirectionsAgent> agent = WithText(u"Kept");
    ComPtr<IJSONObjectSerialize> serialize = QueryAs<IJSONObjectSerialize>(agent.Get());

    // The last column is the text expected afterwards. The two refused inputs leave the old text;
    // the third is valid and clears it.
    const struct {
        const char* text;
        HRESULT expected;
        const char* kept;
    } kCases[] = {
        {R"({"type":"PropertySet","directionsAttributeText":"X"})", E_INVALIDARG, "Kept"},
        {R"({"type":"TQStreetDirectionsAgent","directionsAttributeText":12})", DISP_E_TYPEMISMATCH, "Kept"},
        // Without the member the text is empty.
        {R"({"type":"TQStreetDirectionsAgent"})", S_OK, ""},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        // A new target for each case, because the accepted one empties its text.
        ComPtr<IStreetDirectionsAgent> target = WithText(u"Kept");
        ComPtr<IJSONObjectReader> reader;
        ASSERT_EQ(platform::json::Parse(std::string_view(c.text), reader.GetAddressOf()), S_OK);
        EXPECT_EQ(QueryAs<IJSONObjectSerialize>(target.Get())->Deserialize(nullptr, reader.Get()),
                  c.expected);
        // Widening char by char is enough because the expected texts are ASCII.
        const std::string kept(c.kept);
        EXPECT_EQ(Text(target.Get()), std::u16string(kept.begin(), kept.end()));
    }
    EXPECT_EQ(serialize->Deserialize(nullptr, nullptr), E_POINTER);
}

TEST_F(StreetDirectionsAgentTest, FailuresLeaveTheTextUnchanged) {
    ComPtr<IStreetDirectionsAgent> agent = WithText(u"Kept");
    // Armed after WithText, because that helper calls the same put; armed earlier, the failure
    // would hit the setup.
    testing::FailAt("IStreetDirectionsAgent.put_DirectionsAttributeText", 1, E_ACCESSDENIED);
    EXPECT_EQ(agent->put_DirectionsAttributeText(HxCore::BString(u"Lost")), E_ACCESSDENIED);
    EXPECT_EQ(Text(agent.Get()), u"Kept");

    const std::u16string longText(200, u't');
    // Run k makes the k-th allocation of the put fail, and the loop ends with the first run that
    // has no k-th allocation. With two allocations, runs 1 and 2 would fail and run 3 would
    // succeed and store the long text.
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        HRESULT hr = S_OK;
        bool triggered = false;
        {
            // The argument is built before the guard, so its own allocation is not counted. The
            // guard ends with this block, before the checks below allocate.
            HxCore::BString text(longText);
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            hr = agent->put_DirectionsAttributeText(text);
            triggered = failure.Triggered();
        }
        if (!triggered) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(Text(agent.Get()), longText);
            break;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        EXPECT_EQ(Text(agent.Get()), u"Kept");
        // Stops the loop if the failure triggers on every run; otherwise it would not end.
        ASSERT_LT(k, 100u);
    }
}

}  // namespace
}  // namespace host
