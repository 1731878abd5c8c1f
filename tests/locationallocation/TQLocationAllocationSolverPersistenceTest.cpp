// The location-allocation solver's persistence: the stream version of every document version and its round
// trip, the refusal of versions it cannot read and of short streams, XML (reset first, nothing below
// namespace 5) and JSON (its "type", the first failing write returned).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/comobject.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/hxcore/persist.h"
#include "platform/json/json.h"
#include "platform/text/utf.h"
#include "platform/xml/serialize.h"

#include "tests/locationallocation/LocationAllocationFixture.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;
using testsupport::LoadForm;
using testsupport::SavedForm;
using Bytes = std::vector<uint8_t>;

// The version is the stream's first two bytes, low byte first: 05 00 reads as 5 and FF FF as -1. A
// stream too short to hold one gives -100, which matches no expected version, so the caller's
// comparison fails without reading past the end.
int16_t VersionOf(const Bytes& bytes) {
    return bytes.size() < 2 ? int16_t{-100} : static_cast<int16_t>(bytes[0] | bytes[1] << 8);
}

// A failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value; the caller then goes on with whatever text there is.
std::string XmlOf(IUnknown* solver, LONG namespaceVersion) {
    std::string text;
    EXPECT_EQ(platform::xml::SerializeToText(solver, u"Solver", namespaceVersion, &text), S_OK);
    return text;
}

std::string JsonOf(IUnknown* solver) {
    ComPtr<IJSONObjectWriter> writer;
    EXPECT_EQ(platform::json::CreateWriter(writer.GetAddressOf()), S_OK);
    EXPECT_EQ(QueryAs<IJSONObjectSerialize>(solver)->Serialize(nullptr, writer.Get()), S_OK);
    std::string text;
    EXPECT_EQ(platform::json::ToText(writer.Get(), -1, &text), S_OK);
    return text;
}

// Only the parse is checked here. The result of Deserialize goes back to the caller, so tests can
// tell a refused document from text that is not JSON.
HRESULT ReadJson(IUnknown* solver, std::string_view text) {
    ComPtr<IJSONObjectReader> reader;
    EXPECT_EQ(platform::json::Parse(text, reader.GetAddressOf()), S_OK) << text;
    return QueryAs<IJSONObjectSerialize>(solver)->Deserialize(nullptr, reader.Get());
}

using PersistenceTest = LocationAllocationSolverTest;

TEST_F(PersistenceTest, EveryDocumentVersionSavesItsStreamVersionAndLoadsBack) {
    struct Case {
        LONG documentVersion;
        int16_t streamVersion;
    };

    // Documents 5 and 6 share stream version 4, and 7 shares version 5 with the current one. No
    // case yields stream version 3.
    const Case kCases[] = {{4, 2}, {5, 4}, {6, 4}, {7, 5}, {kCurrentDocumentVersion, 5}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.documentVersion);
        const auto source = NewLocationAllocationSolver();
        CustomiseLocationAllocationSolver(source.Get());
        const Bytes bytes = SavedForm(source.Get(), c.documentVersion);
        ASSERT_EQ(VersionOf(bytes), c.streamVersion);

        const auto target = NewLocationAllocationSolver();
        // The target gets a time of day of its own, so that a stream without the time fields can
        // be seen to leave the held value in place.
        ASSERT_EQ(QueryAs<ITQTimeAwareSolverSettings2>(target.Get())->put_TimeOfDay(2.25), S_OK);
        const LocationAllocationSettings before = ReadLocationAllocationSettings(target.Get());
        ASSERT_EQ(LoadForm(target.Get(), bytes), S_OK)
            << platform::text::ToUtf8(TakeThreadError().description);

        LocationAllocationSettings expected = ReadLocationAllocationSettings(source.Get());
        // Fields the stream lacks are expected to keep the target's earlier values. Document 4
        // gives stream version 2 and takes both branches; document 5 gives version 4 and takes
        // neither.
        if (c.streamVersion < 3) {
            expected.timeOfDay = before.timeOfDay;
            expected.timeOfDayUsage = before.timeOfDayUsage;
            expected.synchronize = before.synchronize;
            // Version 2 documents know no capacitated coverage and no capacity.
            expected.problemType = zantTQLAPTMinimizeWeightedImpedance;
        }
        if (c.streamVersion < 4) {
            expected.capacity = before.capacity;
        }
        EXPECT_EQ(ReadLocationAllocationSettings(target.Get()), expected);
        // S_FALSE means unchanged: a load must not mark the solver as needing a save.
        EXPECT_EQ(QueryAs<IPersistStream>(target.Get())->IsDirty(), S_FALSE);
        // For document 4 this also shows that the problem type is replaced on saving, not on
        // loading. Had the first save kept the source's type, the second, made from the replaced
        // type, would differ in its bytes.
        EXPECT_EQ(SavedForm(target.Get(), c.documentVersion), bytes);
    }
    // Documents before version 4 cannot hold the solver: nothing is written, not even the version.
    for (const LONG documentVersion : {0, 3}) {
        EXPECT_TRUE(SavedForm(solver_.Get(), documentVersion).empty());
    }
}

TEST_F(PersistenceTest, LoadRefusesUnknownVersionsAndShortStreamsAndChangesNothing) {
    CustomiseLocationAllocationSolver(solver_.Get());
    const LocationAllocationSettings before = ReadLocationAllocationSettings(solver_.Get());
    // The stream comes from a solver with default settings while solver_ is customised, so a field
    // taken over by a failed load would show up against before.
    const Bytes good = SavedForm(NewLocationAllocationSolver().Get());
    ASSERT_EQ(VersionOf(good), 5);

    std::vector<Bytes> refused;
    // These are the version just above the newest and two negative ones, written low byte first: 6
    // becomes 06 00 and -32768 becomes 00 80.
    for (const int16_t version : {int16_t{6}, int16_t{-1}, int16_t{-32768}}) {
        Bytes bytes = good;
        bytes[0] = static_cast<uint8_t>(version & 0xFF);
        bytes[1] = static_cast<uint8_t>((version >> 8) & 0xFF);
        refused.push_back(bytes);
    }
    // Every cut of the fields after the base part: the base part reads, the fields do not.
    for (size_t cut = 1; cut <= 48; cut += 5) {
        // The step of 5 gives ten streams, short by 1, 6, 11 and so on up to 46 bytes, so the cuts
        // fall at varying places within the fields.
        refused.emplace_back(good.begin(), good.end() - static_cast<ptrdiff_t>(cut));
    }
    for (const Bytes& bytes : refused) {
        SCOPED_TRACE(bytes.size());
        // Any failure code will do here, since a short stream may fail with another code than an
        // unknown version. The exact code is checked below for the version alone.
        EXPECT_TRUE(FAILED(LoadForm(solver_.Get(), bytes)));
        (void)TakeThreadError();
        EXPECT_EQ(ReadLocationAllocationSettings(solver_.Get()), before);
    }
    // The first entry is the stream with version 6. The loop has taken the errors of the earlier
    // loads, so the description read next belongs to this one.
    EXPECT_EQ(LoadForm(solver_.Get(), refused[0]), E_FAIL);
    EXPECT_EQ(TakeThreadError().description, u"General function failure.");
}

TEST_F(PersistenceTest, XmlRoundTripsResetsFirstAndWritesNothingBelowNamespaceFive) {
    CustomiseLocationAllocationSolver(solver_.Get());
    const std::string text = XmlOf(solver_.Get(), 11);
    size_t at = 0;
    // Each search starts at the previous match, so the elements must appear in this order. Entries
    // without a value check presence only. The space that ends "<TimeOfDay " keeps it from
    // matching TimeOfDayUsage or TimeOfDayIsUTC.
    for (const char* element :
         {"<DefaultCutoff", "<OutputLines>zantTQOutputLineNone<",
          "<TravelDirection>zantTQTravelDirectionToFacility<", "<ImpedanceTransformation>zantTQITTPower<",
          "<NumberFacilitiesToLocate>3<", "<ProblemType>zantTQLAPTMaximizeCapacitatedCoverage<",
          "<TargetMarketSharePercentage>", "<TransformationParameter>-2<", "<TimeOfDay ",
          "<TimeOfDayUsage>zantTQTimeOfDayUseAsStartTime<", "<TimeOfDayIsUTC>true<",
          "<DateTimeSynchronizeUsage>", "<DefaultCapacity>4<"}) {
        const size_t found = text.find(element, at);
        ASSERT_NE(found, std::string::npos) << element << "\n" << text;
        at = found;
    }
    const auto target = NewLocationAllocationSolver();
    ASSERT_EQ(platform::xml::DeserializeFromText(text, target.Get()), S_OK)
        << platform::text::ToUtf8(TakeThreadError().description);
    EXPECT_EQ(ReadLocationAllocationSettings(target.Get()), ReadLocationAllocationSettings(solver_.Get()));

    // A document without the capacity leaves the default, whatever the solver held.
    std::string withoutCapacity = text;
    const size_t capacity = withoutCapacity.find("<DefaultCapacity>");
    // The element is cut from its opening tag up to the line break, which relies on the writer
    // putting each element on a line of its own.
    withoutCapacity.erase(capacity, withoutCapacity.find('\n', capacity) - capacity);
    ASSERT_EQ(platform::xml::DeserializeFromText(withoutCapacity, target.Get()), S_OK);
    // The target held 4 from the load above, so reading 1 shows that the load resets the solver
    // and does not merely skip the missing element.
    EXPECT_EQ(ReadLocationAllocationSettings(target.Get()).capacity, 1.0);

    // No cutoff, no element; an older namespace gets nothing of the solver.
    EXPECT_EQ(XmlOf(NewLocationAllocationSolver().Get(), 11).find("DefaultCutoff"), std::string::npos);
    // The customised solver is used here, so the elements are absent because of the namespace and
    // not because there was nothing to write.
    const std::string older = XmlOf(solver_.Get(), 4);
    EXPECT_EQ(older.find("ProblemType"), std::string::npos) << older;
    EXPECT_EQ(older.find("ImpedanceAttributeName"), std::string::npos) << older;
}

TEST_F(PersistenceTest, JsonRoundTripsAndRefusesAnotherType) {
    CustomiseLocationAllocationSolver(solver_.Get());
    const std::string text = JsonOf(solver_.Get());
    EXPECT_NE(text.find(R"("type":"TQLocationAllocationSolver")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("problemType":"zantTQLAPTMaximizeCapacitatedCoverage")"), std::string::npos)
        << text;
    const auto target = NewLocationAllocationSolver();
    ASSERT_EQ(ReadJson(target.Get(), text), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    EXPECT_EQ(ReadLocationAllocationSettings(target.Get()), ReadLocationAllocationSettings(solver_.Get()));

    const LocationAllocationSettings before = ReadLocationAllocationSettings(target.Get());
    // The target holds capacitated coverage at this point. Had a refused document's problemType
    // been applied before the type was checked, the comparison with before would show it.
    for (const char* other : {R"({"type":"TQODCostMatrixSolver","problemType":"zantTQLAPTMaximizeCoverage"})",
                              R"({"problemType":"zantTQLAPTMaximizeCoverage"})", R"({"type":""})"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(ReadJson(target.Get(), other), E_FAIL);
        EXPECT_EQ(ReadLocationAllocationSettings(target.Get()), before);
    }
    // The refusals the JSON reader ignores: a zero parameter and a negative cutoff leave the defaults.
    ASSERT_EQ(
        ReadJson(target.Get(),
                 R"({"type":"TQLocationAllocationSolver","transformationParameter":0,"defaultCutoff":-3})"),
        S_OK);
    (void)TakeThreadError();
    // The target was customised until this read, so equality with all the defaults covers both the
    // two refused values and the reset of every field the text does not mention.
    EXPECT_EQ(ReadLocationAllocationSettings(target.Get()), LocationAllocationDefaults());
}

// A JSON writer over a real one whose write of one key fails.
class FailingWriter final : public platform::com::StaticComObject<IJSONObjectWriter> {
public:
    // Neither argument is copied or kept alive: the inner writer and the characters of the key
    // must outlive this object. The test below declares the inner writer first and uses string
    // literals as keys.
    FailingWriter(IJSONObjectWriter* inner, std::u16string_view key) : inner_(inner), key_(key) {}

    HRESULT WriteString(BSTR key, BSTR value) noexcept override {
        // A failing write never reaches the inner writer; all other keys pass through with the
        // inner writer's own result.
        return Fails(key) ? E_FAIL : inner_->WriteString(key, value);
    }

    HRESULT WriteBoolean(BSTR key, VARIANT_BOOL value) noexcept override {
        return Fails(key) ? E_FAIL : inner_->WriteBoolean(key, value);
    }

    HRESULT WriteInteger(BSTR key, LONG value) noexcept override {
        return Fails(key) ? E_FAIL : inner_->WriteInteger(key, value);
    }

    HRESULT WriteDouble(BSTR key, DOUBLE value) noexcept override {
        return Fails(key) ? E_FAIL : inner_->WriteDouble(key, value);
    }

    HRESULT WriteDate(BSTR key, DATE value) noexcept override {
        return Fails(key) ? E_FAIL : inner_->WriteDate(key, value);
    }

    HRESULT WriteVariant(BSTR key, VARIANT value) noexcept override {
        return Fails(key) ? E_FAIL : inner_->WriteVariant(key, value);
    }

    HRESULT WriteNull(BSTR key) noexcept override { return Fails(key) ? E_FAIL : inner_->WriteNull(key); }

    // Creating nested objects and arrays never fails on the key. The caller gets the inner
    // writer's own child, so writes made inside it bypass Fails.
    HRESULT CreateObject(BSTR key, IJSONObjectWriter** object) noexcept override {
        return inner_->CreateObject(key, object);
    }

    HRESULT CreateArray(BSTR key, IJSONArrayWriter** array) noexcept override {
        return inner_->CreateArray(key, array);
    }

private:
    // The whole key must match, so failing "timeOfDay" leaves "timeOfDayUsage" alone. A null key
    // matches nothing and is passed on.
    bool Fails(BSTR key) const noexcept { return key && std::u16string_view(key) == key_; }

    IJSONObjectWriter* inner_;
    std::u16string_view key_;
};

TEST_F(PersistenceTest, JsonSerializeReturnsTheFirstFailingWrite) {
    CustomiseLocationAllocationSolver(solver_.Get());
    // E_FAIL can only come back if the key is really written, so a key that Serialize no longer
    // writes fails the test as well. The solver is customised because some values, such as the
    // cutoff in XML, are left out when unset.
    for (const char16_t* key : {u"defaultCutoff", u"problemType", u"timeOfDay", u"defaultCapacity"}) {
        SCOPED_TRACE(platform::text::ToUtf8(key));
        ComPtr<IJSONObjectWriter> inner;
        // Each key gets a fresh inner writer, since a serialization that stops halfway leaves the
        // earlier keys in it.
        ASSERT_EQ(platform::json::CreateWriter(inner.GetAddressOf()), S_OK);
        FailingWriter writer(inner.Get(), key);
        EXPECT_EQ(QueryAs<IJSONObjectSerialize>(solver_.Get())->Serialize(nullptr, &writer), E_FAIL);
    }
}

}  // namespace
}  // namespace meridane::testing
