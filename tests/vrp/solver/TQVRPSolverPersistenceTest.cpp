// The VRP solver's persistence: the stream at every version it loads and every document version it saves
// for, the XML and JSON forms with and without the street-directions agent, and the values a reader must
// refuse rather than store.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "platform/hxcore/string.h"
#include "platform/json/json.h"
#include "platform/xml/serialize.h"

#include "tests/support/PersistenceSweeps.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/ThreadError.h"
#include "tests/vrp/solver/VRPSolverTesting.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using Bytes = std::vector<uint8_t>;

// Every VRP setting as its getters answer them, and the agent's text ("-" without an agent).
struct VRPSettings {
    // The initial values are ones a correct answer would not leave behind, so a getter that
    // returns S_OK without writing its output shows up in the comparison. The flags start at 1,
    // which is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0).
    LONG matrixType = -1;
    VARIANT_BOOL routeContext = 1;
    LONG timeUnits = -1;
    LONG distanceUnits = -1;
    double defaultDate = -1.0;
    LONG capacityCount = -1;
    double timeWindowPenalty = -1.0;
    double transitPenalty = -1.0;
    LONG outputLines = -1;
    VARIANT_BOOL inputUtc = 1;
    std::u16string agentText;

    // Doubles are compared exactly. That works because the values used here, such as 2.5, 0.25 and
    // 45000.0, have exact binary forms and the persisted forms are expected to return them
    // unchanged.
    bool operator==(const VRPSettings&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints both sides of a failed comparison
// with it. The agent's text is narrowed one code unit at a time, which is readable for ASCII text
// only.
std::ostream& operator<<(std::ostream& out, const VRPSettings& s) {
    return out << "{type " << s.matrixType << " context " << s.routeContext << " time " << s.timeUnits
               << " distance " << s.distanceUnits << " date " << s.defaultDate << " capacity "
               << s.capacityCount << " tw " << s.timeWindowPenalty << " transit " << s.transitPenalty
               << " lines " << s.outputLines << " utc " << s.inputUtc << " agent "
               << std::string(s.agentText.begin(), s.agentText.end()) << "}";
}

// The helpers are static so that VRPPersistence, at the end, can derive from this class and call
// them without a running test object.
class TQVRPSolverPersistenceTest : public VRPSolverTest {
protected:
    // Reads through the public getters rather than the object's fields, so a round trip is judged
    // by what a caller would see. A new persisted setting must be added here, in VRPSettings and
    // in ConfiguredSettings to be covered.
    static VRPSettings SettingsOf(ITQVRPSolver* solver) {
        VRPSettings s;
        EXPECT_EQ(solver->get_InternalODCostMatrixType(&s.matrixType), S_OK);
        EXPECT_EQ(solver->get_GenerateInternalRouteContext(&s.routeContext), S_OK);
        EXPECT_EQ(solver->get_TimeFieldUnits(&s.timeUnits), S_OK);
        EXPECT_EQ(solver->get_DistanceFieldUnits(&s.distanceUnits), S_OK);
        EXPECT_EQ(solver->get_DefaultDate(&s.defaultDate), S_OK);
        EXPECT_EQ(solver->get_CapacityCount(&s.capacityCount), S_OK);
        EXPECT_EQ(solver->get_TimeWindowViolationPenaltyFactor(&s.timeWindowPenalty), S_OK);
        EXPECT_EQ(solver->get_ExcessTransitTimePenaltyFactor(&s.transitPenalty), S_OK);
        EXPECT_EQ(solver->get_OutputLines(&s.outputLines), S_OK);
        EXPECT_EQ(QueryAs<ITQTimeAwareSolverSettings3>(solver)->get_InputDateTimeFieldsAreUTC(&s.inputUtc),
                  S_OK);
        ComPtr<ISolveContext> none;
        s.agentText = AgentText(solver);
        return s;
    }

    // The text of the solver's own agent, as a context without a result hands it out.
    static std::u16string AgentText(ITQVRPSolver* solver) {
        // Built on the first call and then shared by later calls in the process, since each
        // settings comparison needs a context but no roads. The context has no solve result, so
        // the agent it yields can only be the solver's own.
        static std::unique_ptr<host::testing::ContextFixture> empty = PublishRoads({}, u"Empty");
        ComPtr<IStreetDirectionsAgent> agent;
        EXPECT_EQ(QueryAs<ITQVRPSolverImpl>(solver)->GetStreetDirectionsAgent(empty->Context(),
                                                                              agent.GetAddressOf()),
                  S_OK);
        // Having no agent is a success with a null pointer, not an error. The dash keeps that case
        // apart from an agent whose text is empty.
        if (!agent) {
            return u"-";
        }
        HxCore::BString text;
        EXPECT_EQ(agent->get_DirectionsAttributeText(&text), S_OK);
        return std::u16string(text.View());
    }

    // A solver with every setting away from its default, and an agent unless told otherwise.
    static ComPtr<ITQVRPSolver> Configured(bool withAgent = true) {
        ComPtr<ITQVRPSolver> solver = NewVRPSolver();
        Configure(solver, withAgent);
        return solver;
    }

    // Puts the values that ConfiguredSettings lists, so the two must change together. The route
    // context flag is not put here, and ConfiguredSettings expects it to be false.
    static void Configure(const ComPtr<ITQVRPSolver>& solver, bool withAgent = true) {
        EXPECT_EQ(solver->put_InternalODCostMatrixType(2), S_OK);
        EXPECT_EQ(solver->put_TimeFieldUnits(22), S_OK);
        EXPECT_EQ(solver->put_DistanceFieldUnits(10), S_OK);
        EXPECT_EQ(solver->put_DefaultDate(45000.0), S_OK);
        EXPECT_EQ(solver->put_CapacityCount(3), S_OK);
        EXPECT_EQ(solver->put_TimeWindowViolationPenaltyFactor(2.5), S_OK);
        EXPECT_EQ(solver->put_ExcessTransitTimePenaltyFactor(0.25), S_OK);
        EXPECT_EQ(solver->put_OutputLines(1), S_OK);
        EXPECT_EQ(
            QueryAs<ITQTimeAwareSolverSettings3>(solver.Get())->put_InputDateTimeFieldsAreUTC(VARIANT_TRUE),
            S_OK);
        if (withAgent) {
            // The agent is installed by reading a small JSON document that holds nothing else but
            // the type names. The two literals join into one object, and the last brace closes the
            // outer solver object.
            const std::string json =
                R"({"type":"TQVRPSolver","internalRouteTQStreetDirectionsAgent":)"
                R"({"type":"TQStreetDirectionsAgent","directionsAttributeText":"Kilometers"}})";
            ComPtr<IJSONObjectReader> reader;
            EXPECT_EQ(platform::json::Parse(std::string_view(json), reader.GetAddressOf()), S_OK);
            // The JSON reader resets first: the settings are put again after it.
            EXPECT_EQ(QueryAs<IJSONObjectSerialize>(solver.Get())->Deserialize(nullptr, reader.Get()), S_OK);
            EXPECT_EQ(solver->put_InternalODCostMatrixType(2), S_OK);
            EXPECT_EQ(solver->put_TimeFieldUnits(22), S_OK);
            EXPECT_EQ(solver->put_DistanceFieldUnits(10), S_OK);
            EXPECT_EQ(solver->put_DefaultDate(45000.0), S_OK);
            EXPECT_EQ(solver->put_CapacityCount(3), S_OK);
            EXPECT_EQ(solver->put_TimeWindowViolationPenaltyFactor(2.5), S_OK);
            EXPECT_EQ(solver->put_ExcessTransitTimePenaltyFactor(0.25), S_OK);
            EXPECT_EQ(solver->put_OutputLines(1), S_OK);
            EXPECT_EQ(QueryAs<ITQTimeAwareSolverSettings3>(solver.Get())
                          ->put_InputDateTimeFieldsAreUTC(VARIANT_TRUE),
                      S_OK);
        }
    }

    // The initialisers are positional and must follow the member order of VRPSettings. Several
    // neighbours share the type LONG, so a swapped pair would still compile.
    static VRPSettings ConfiguredSettings(bool withAgent = true) {
        return {2,
                VARIANT_FALSE,
                22,
                10,
                45000.0,
                3,
                2.5,
                0.25,
                1,
                VARIANT_TRUE,
                withAgent ? u"Kilometers" : u"-"};
    }

    // The default namespace version 11 writes the full set of elements. The round-trip test also
    // asks for version 4, where the settings are left out.
    static std::string XmlOf(ITQVRPSolver* solver, LONG namespaceVersion = 11) {
        std::string text;
        EXPECT_EQ(platform::xml::SerializeToText(solver, u"Solver", namespaceVersion, &text), S_OK);
        return text;
    }

    static std::string JsonOf(ITQVRPSolver* solver) {
        ComPtr<IJSONObjectWriter> writer;
        EXPECT_EQ(platform::json::CreateWriter(writer.GetAddressOf()), S_OK);
        EXPECT_EQ(QueryAs<IJSONObjectSerialize>(solver)->Serialize(nullptr, writer.Get()), S_OK);
        std::string text;
        EXPECT_EQ(platform::json::ToText(writer.Get(), -1, &text), S_OK);
        return text;
    }

    // A text that does not parse fails the test by itself, so the returned result speaks only for
    // the solver's own Deserialize.
    static HRESULT ReadJson(ITQVRPSolver* solver, const std::string& text) {
        ComPtr<IJSONObjectReader> reader;
        EXPECT_EQ(platform::json::Parse(std::string_view(text), reader.GetAddressOf()), S_OK) << text;
        return QueryAs<IJSONObjectSerialize>(solver)->Deserialize(nullptr, reader.Get());
    }

    // Whether the keys stand in text in this order.
    static void ExpectInOrder(const std::string& text, const std::vector<std::string>& keys) {
        // The search resumes behind the previous match, so a key that stands only before its
        // predecessor counts as missing. For keys A and B in the text "B A", A is found at 2 and
        // the search for B from 3 fails.
        size_t at = 0;
        for (const std::string& key : keys) {
            const size_t found = text.find(key, at);
            // A fatal assertion leaves only this helper. The calling test goes on, and its later
            // checks may report more failures.
            ASSERT_NE(found, std::string::npos) << key << " after " << at << " in " << text;
            at = found + key.size();
        }
    }

    // The i32 at offset from the end of a stream saved with a null agent (whose record is 4 bytes).
    static void PutInt32FromEnd(Bytes* bytes, size_t fromEnd, int32_t value) {
        // memcpy is used because the offset need not be aligned for an int32_t. The value goes in
        // with the machine's byte order, which has to match the stream's low-byte-first order. The
        // caller must keep fromEnd between 4 and the size of the stream.
        std::memcpy(bytes->data() + bytes->size() - fromEnd, &value, sizeof(value));
    }
};

// The rows after the base part, counted from the end of a stream with a null agent: OutputLines 8 bytes
// before the end, the matrix type 66, the route context flag 62.
constexpr size_t kOutputLinesFromEnd = 8;
// The fields from here follow one another: the matrix type takes 4 bytes (66 to 62), the flag 2
// bytes (62 to 60), the time units 4 bytes (60 to 56), and the distance units start at 56. With an
// agent in the stream its longer record would shift them all.
constexpr size_t kMatrixTypeFromEnd = 66;
// Used on streams of version 1 as well as version 3, so the part behind the flag must have the
// same length in both.
constexpr size_t kRouteContextFromEnd = 62;
constexpr size_t kTimeUnitsFromEnd = 60;
// Cutting these bytes off a version 1 stream gives the layout of version 0.
constexpr size_t kNullAgentRecord = 4;

// For each document version this saves a configured solver, checks the version at the front of the
// stream, and loads the bytes into a fresh solver. The target starts with defaults, so matching
// settings can only have come from the stream.
TEST_F(TQVRPSolverPersistenceTest, StreamsOfEverySavedVersionRoundTrip) {
    struct Case {
        LONG documentVersion;
        int16_t streamVersion;
    };

    // Documents 0 to 2 cannot hold the solver; 3 saves version 1, 4 to 6 version 2, later ones 3.
    const Case kCases[] = {{3, 1}, {4, 2}, {6, 2}, {7, 3}, {11, 3}};
    for (const bool withAgent : {true, false}) {
        ComPtr<ITQVRPSolver> source = Configured(withAgent);
        for (const Case& c : kCases) {
            SCOPED_TRACE(::testing::Message() << "document " << c.documentVersion << " agent " << withAgent);
            const Bytes bytes = testsupport::SavedForm(source.Get(), c.documentVersion);
            // Guards the two reads below: a version that cannot be saved gives an empty form.
            ASSERT_GE(bytes.size(), 2u);
            // The stream starts with its version as 16 bits, low byte first, so the bytes 3 and 0
            // read as 3.
            EXPECT_EQ(bytes[0] | (bytes[1] << 8), c.streamVersion);
            ComPtr<ITQVRPSolver> target = NewVRPSolver();
            ASSERT_EQ(testsupport::LoadForm(target.Get(), bytes), S_OK);
            EXPECT_EQ(SettingsOf(target.Get()), ConfiguredSettings(withAgent));
            // Loading marks nothing changed.
            EXPECT_EQ(QueryAs<IPersistStream>(target.Get())->IsDirty(), S_FALSE);
        }
        // Saving and the version query have to agree: where nothing is saved, the solver must also
        // say that it is not supported.
        for (LONG documentVersion = 0; documentVersion < 3; ++documentVersion) {
            EXPECT_TRUE(testsupport::SavedForm(source.Get(), documentVersion).empty());
            // Starts as true so that a call which leaves the output alone fails the check below.
            VARIANT_BOOL supported = VARIANT_TRUE;
            EXPECT_EQ(QueryAs<IDocumentVersionSupport>(source.Get())
                          ->IsSupportedAtVersion(documentVersion, &supported),
                      S_OK);
            EXPECT_EQ(supported, VARIANT_FALSE);
        }
    }
    ULARGE_INTEGER size{};
    // The solver from Configured is a temporary that is gone after this statement. The reference
    // held by persist keeps the object alive for the calls that follow.
    ComPtr<IPersistStream> persist = QueryAs<IPersistStream>(Configured().Get());
    EXPECT_EQ(persist->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 2u);
    EXPECT_EQ(persist->GetSizeMax(nullptr), E_POINTER);
}

// Streams of versions that no document saves are made here by editing saved bytes: the oldest
// readable one, and two outside the range.
TEST_F(TQVRPSolverPersistenceTest, VersionZeroHasNoAgentAndVersionFourIsRefused) {
    ComPtr<ITQVRPSolver> source = Configured(false);
    Bytes bytes = testsupport::SavedForm(source.Get(), 3);
    // The edit below relies on starting from version 1. It changes only the low byte of the
    // version, as the high byte is already 0.
    ASSERT_EQ(bytes[0], 1);
    // Version 0 has the base part of version 1 and no agent record.
    Bytes zero(bytes.begin(), bytes.end() - kNullAgentRecord);
    zero[0] = 0;
    ComPtr<ITQVRPSolver> target = NewVRPSolver();
    ASSERT_EQ(testsupport::LoadForm(target.Get(), zero), S_OK);
    EXPECT_EQ(SettingsOf(target.Get()), ConfiguredSettings(false));

    bytes = testsupport::SavedForm(source.Get());
    // 4 is the first number above the newest version. 0xFF is put in both bytes, giving 0xFFFF,
    // which is -1 as a signed 16-bit value, so a check of the upper bound alone would let it pass.
    for (const uint8_t version : {4, 0xFF}) {
        bytes[0] = version;
        bytes[1] = version == 0xFF ? 0xFF : 0;
        ComPtr<ITQVRPSolver> refused = NewVRPSolver();
        EXPECT_EQ(testsupport::LoadForm(refused.Get(), bytes), E_FAIL);
        const std::u16string text = TakeThreadError().description;
        // rfind with position 0 can match only at the start, so this is a prefix test. It stops
        // before the line number, which may change with the source.
        EXPECT_EQ(text.rfind(u"Load: invalid version (TQVRPSolver, line ", 0), 0u)
            << std::string(text.begin(), text.end());
        // The rest of the stream is well formed and holds the configured values, so defaults here
        // show that the version is checked before any setting is stored.
        EXPECT_EQ(SettingsOf(refused.Get()), SettingsOf(NewVRPSolver().Get()));
    }
}

// The flag is written differently by version and is not restored on load, so its bytes are checked
// in the stream itself and not through a round trip.
TEST_F(TQVRPSolverPersistenceTest, TheRouteContextFlagLoadsAsFalseAndVersionOneWritesItForAMatrix) {
    ComPtr<ITQVRPSolver> source = Configured(false);
    ASSERT_EQ(source->put_GenerateInternalRouteContext(VARIANT_FALSE), S_OK);
    // Version 1 writes the flag set whenever an internal matrix is asked for; later versions as it is.
    const Bytes one = testsupport::SavedForm(source.Get(), 3);
    // VARIANT_TRUE is -1, stored as two bytes of 0xFF. The solver's own flag is false here. The
    // set value comes from matrix type 2, put by Configured.
    EXPECT_EQ(one[one.size() - kRouteContextFromEnd], 0xFF);
    EXPECT_EQ(one[one.size() - kRouteContextFromEnd + 1], 0xFF);
    const Bytes three = testsupport::SavedForm(source.Get());
    EXPECT_EQ(three[three.size() - kRouteContextFromEnd], 0);

    // The flag is now really set and saved by the newest version, yet the loaded solver answers
    // false. Code that needs the flag must put it again after a load.
    ASSERT_EQ(source->put_GenerateInternalRouteContext(VARIANT_TRUE), S_OK);
    ComPtr<ITQVRPSolver> target = NewVRPSolver();
    ASSERT_EQ(testsupport::LoadForm(target.Get(), testsupport::SavedForm(source.Get())), S_OK);
    EXPECT_EQ(SettingsOf(target.Get()).routeContext, VARIANT_FALSE);

    // Loading drops an external matrix.
    ComPtr<ITQODCostMatrix> matrix;
    ASSERT_EQ(HxCreateInstance(CLSID_TQODCostMatrixResult, nullptr, CLSCTX_ALL,
                               IID_PPV_ARGS(matrix.GetAddressOf())),
              S_OK);
    // The target has to hold a matrix before the load, as a fresh solver has none and would pass
    // without anything being dropped.
    ASSERT_EQ(target->putref_ExternalODCostMatrix(matrix.Get()), S_OK);
    ASSERT_EQ(testsupport::LoadForm(target.Get(), testsupport::SavedForm(source.Get())), S_OK);
    // No matrix is again a success with a null pointer, so the result code alone does not tell the
    // two cases apart.
    ComPtr<ITQODCostMatrix> kept;
    EXPECT_EQ(target->get_ExternalODCostMatrix(kept.GetAddressOf()), S_OK);
    EXPECT_FALSE(kept);
}

// Each case spoils one 32-bit field in an otherwise valid stream, so the error can only come from
// the check of that field.
TEST_F(TQVRPSolverPersistenceTest, AStreamWithAValueNoSetterTakesIsRefused) {
    ComPtr<ITQVRPSolver> source = Configured(false);
    const Bytes saved = testsupport::SavedForm(source.Get());

    // The expected result separates the two kinds of refusal: E_FAIL for an enumeration out of
    // range, E_INVALIDARG for an existing unit that measures something else. The third distance
    // unit case sits at 60 - 4 = 56 bytes from the end.
    struct Case {
        const char* name;
        size_t fromEnd;
        int32_t value;
        HRESULT expected;
        std::u16string message;
    };

    // Enumerations out of range would be written back as empty names: refused. A unit of the wrong kind
    // fails with the unit check's error and is not stored.
    const Case kCases[] = {
        {"matrix type 3", kMatrixTypeFromEnd, 3, E_FAIL, u"General function failure."},
        {"matrix type -1", kMatrixTypeFromEnd, -1, E_FAIL, u"General function failure."},
        {"output lines 4", kOutputLinesFromEnd, 4, E_FAIL, u"General function failure."},
        {"time units meters", kTimeUnitsFromEnd, 9, E_INVALIDARG, u"Invalid argument."},
        {"distance units degrees", kTimeUnitsFromEnd - 4, 11, E_INVALIDARG, u"Invalid argument."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case keeps the damage of one from reaching the next.
        Bytes bytes = saved;
        PutInt32FromEnd(&bytes, c.fromEnd, c.value);
        ComPtr<ITQVRPSolver> target = NewVRPSolver();
        EXPECT_EQ(testsupport::LoadForm(target.Get(), bytes), c.expected);
        EXPECT_EQ(TakeThreadError().description, c.message);
        // Only the refused values are ruled out. Whether settings read before the bad field stay
        // in the solver is left open, so a caller should not count on a failed load leaving it
        // unchanged.
        const VRPSettings loaded = SettingsOf(target.Get());
        EXPECT_NE(loaded.matrixType, 3);
        EXPECT_NE(loaded.matrixType, -1);
        EXPECT_NE(loaded.outputLines, 4);
        EXPECT_NE(loaded.timeUnits, 9);
        EXPECT_NE(loaded.distanceUnits, 11);
    }
    // A short stream fails without a crash.
    for (size_t length = 0; length < saved.size(); length += 7) {
        ComPtr<ITQVRPSolver> target = NewVRPSolver();
        EXPECT_TRUE(
            FAILED(testsupport::LoadForm(target.Get(), Bytes(saved.begin(), saved.begin() + length))));
    }
}

// The order of the elements is checked as well as the values, since a round trip alone would not
// notice if the writer changed its layout.
TEST_F(TQVRPSolverPersistenceTest, XmlRoundTripsWithItsKeysInOrder) {
    for (const bool withAgent : {true, false}) {
        SCOPED_TRACE(withAgent);
        ComPtr<ITQVRPSolver> source = Configured(withAgent);
        const std::string text = XmlOf(source.Get());
        // A closing angle bracket after a name makes sure that the whole value is matched. The
        // route zone and seed point factors are not part of VRPSettings, so only their presence
        // and place are checked here; the JSON test also checks their values, 4 and 50.
        ExpectInOrder(
            text,
            {"<OutputLines>zantTQOutputLineStraight<", "<DefaultDate",
             "<DistanceFieldUnits>zantTQUKilometers<", "<ExcessTransitTimePenaltyFactor>",
             "<TimeWindowViolationPenaltyFactor>", "<RouteZonesDistancePenaltyFactor>",
             "<RouteSeedPointsDistancePenaltyFactor>", "<CapacityCount>", "<GenerateInternalRouteContext>",
             "<InternalODCostMatrixType>zantTQODCostMatrixUpdate<", "<TimeFieldUnits>zantTQUHours<"});
        // The element must be absent without an agent, not written empty. The comparison with
        // withAgent covers both directions.
        EXPECT_EQ(text.find("InternalRouteTQStreetDirectionsAgent") != std::string::npos, withAgent);
        if (withAgent) {
            ExpectInOrder(text, {"<TimeFieldUnits>", "<InternalRouteTQStreetDirectionsAgent",
                                 "TQStreetDirectionsAgent", "<InputDateTimeFieldsAreUTC>"});
        }
        ComPtr<ITQVRPSolver> target = NewVRPSolver();
        ASSERT_EQ(platform::xml::DeserializeFromText(text, target.Get()), S_OK) << text;
        EXPECT_EQ(SettingsOf(target.Get()), ConfiguredSettings(withAgent));
    }
    // Nothing below namespace version 5.
    std::string old;
    // An older namespace is not an error: the call succeeds and the settings are simply left out,
    // so a caller cannot tell from the result that nothing was saved.
    EXPECT_EQ(platform::xml::SerializeToText(Configured().Get(), u"Solver", 4, &old), S_OK);
    EXPECT_EQ(old.find("OutputLines"), std::string::npos) << old;
}

TEST_F(TQVRPSolverPersistenceTest, XmlReadersKeepDefaultsForUnknownNamesAndRefuseUnitsOfTheWrongKind) {
    std::string text = XmlOf(Configured(false).Get());
    // An unknown enumeration name leaves the default.
    std::string unknown = text;
    // The name must occur in the text, as replace throws when find returns npos. A renamed
    // enumeration value would therefore stop the test here.
    unknown.replace(unknown.find("zantTQOutputLineStraight"), std::strlen("zantTQOutputLineStraight"),
                    "Curvy");
    ComPtr<ITQVRPSolver> target = NewVRPSolver();
    ASSERT_EQ(platform::xml::DeserializeFromText(unknown, target.Get()), S_OK);
    // 3 is the value of a fresh solver. The saved text held 1, so the unknown name was neither
    // mapped to a value nor treated as a failure.
    EXPECT_EQ(SettingsOf(target.Get()).outputLines, 3);

    std::string wrong = text;
    // Meters is a name the reader knows, unlike Curvy above. It is refused because it is no unit
    // of time, and the load fails instead of keeping the default silently.
    wrong.replace(wrong.find("zantTQUHours"), std::strlen("zantTQUHours"), "zantTQUMeters");
    target = NewVRPSolver();
    EXPECT_EQ(platform::xml::DeserializeFromText(wrong, target.Get()), E_INVALIDARG);
    // 21 is the unit of a fresh solver, with 60 seconds to the unit as the JSON test checks; the
    // saved text had hours, 22.
    EXPECT_EQ(SettingsOf(target.Get()).timeUnits, 21);
}

TEST_F(TQVRPSolverPersistenceTest, JsonRoundTripsWithItsKeysInOrder) {
    for (const bool withAgent : {true, false}) {
        SCOPED_TRACE(withAgent);
        const std::string text = JsonOf(Configured(withAgent).Get());
        ExpectInOrder(
            text, {R"("type":"TQVRPSolver")", R"("outputLines":"zantTQOutputLineStraight")",
                   R"("defaultDate":)", R"("distanceFieldUnits":"zantTQUKilometers")",
                   R"("excessTransitTimePenaltyFactor":0.25)", R"("timeWindowViolationPenaltyFactor":2.5)",
                   R"("routeZonesDistancePenaltyFactor":4)", R"("routeSeedPointsDistancePenaltyFactor":50)",
                   R"("capacityCount":3)", R"("generateInternalRouteContext":false)",
                   R"("internalODCostMatrixType":"zantTQODCostMatrixUpdate")",
                   R"("timeFieldUnits":"zantTQUHours")"});
        // Matches the start of the nested object too, so the agent must write its type as its
        // first key, right after the solver's key for it.
        EXPECT_EQ(text.find(R"("internalRouteTQStreetDirectionsAgent":{"type":"TQStreetDirectionsAgent")") !=
                      std::string::npos,
                  withAgent)
            << text;
        // The UTC setting comes after the place of the agent, so this holds with and without one.
        ExpectInOrder(text, {R"("timeFieldUnits")", R"("inputDateTimeFieldsAreUTC":true)"});
        ComPtr<ITQVRPSolver> target = NewVRPSolver();
        ASSERT_EQ(ReadJson(target.Get(), text), S_OK) << text;
        EXPECT_EQ(SettingsOf(target.Get()), ConfiguredSettings(withAgent));
    }
}

TEST_F(TQVRPSolverPersistenceTest, JsonReadersCheckTheTypeAndRefuseUnitsOfTheWrongKind) {
    // Covers what a reader does before and after its reset: a wrong or missing type stops it
    // before anything changes, while a bad unit is met only after the settings have gone back to
    // defaults.
    struct Case {
        const char* name;
        std::string text;
        HRESULT expected;
        // The settings afterwards: false keeps the configured ones, true the defaults of a reset.
        bool reset;
    };

    const Case kCases[] = {
        {"type in other case", R"({"type":"tqvrpsolver"})", S_OK, true},
        {"another type", R"({"type":"TQRouteSolver","capacityCount":9})", E_FAIL, false},
        {"no type", R"({"capacityCount":9})", E_FAIL, false},
        {"empty type", R"({"type":""})", E_FAIL, false},
        // A unit of the wrong kind is refused with the unit check's error, never stored.
        {"time in meters", R"({"type":"TQVRPSolver","timeFieldUnits":"zantTQUMeters"})", E_INVALIDARG, true},
        {"distance in degrees", R"({"type":"TQVRPSolver","distanceFieldUnits":"zantTQUDecimalDegrees"})",
         E_INVALIDARG, true},
        // An unknown name, or a value of another kind, is not read and keeps the default.
        {"unknown unit", R"({"type":"TQVRPSolver","timeFieldUnits":"fortnights"})", S_OK, true},
        {"unit as a number", R"({"type":"TQVRPSolver","distanceFieldUnits":9})", S_OK, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starting from a configured solver makes the outcomes distinguishable: a capacity count
        // of 3 means untouched, the default means reset, and 9 would mean that a document of
        // another type had been read.
        ComPtr<ITQVRPSolver> target = Configured(false);
        EXPECT_EQ(ReadJson(target.Get(), c.text), c.expected);
        // The defaults are taken from a fresh solver instead of being written out, so this table
        // does not depend on their values.
        VRPSettings expected = c.reset ? SettingsOf(NewVRPSolver().Get()) : ConfiguredSettings(false);
        const VRPSettings loaded = SettingsOf(target.Get());
        EXPECT_EQ(loaded.timeUnits, expected.timeUnits);
        EXPECT_EQ(loaded.distanceUnits, expected.distanceUnits);
        EXPECT_EQ(loaded.capacityCount, expected.capacityCount);
        // The factors are always those of the stored units.
        EXPECT_EQ(Of(target.Get())->SecondsPerTimeUnit(), loaded.timeUnits == 22 ? 3600.0 : 60.0);
    }
    // A missing reader or writer is an invalid argument, unlike GetSizeMax, which answers a null
    // output with E_POINTER.
    EXPECT_EQ(QueryAs<IJSONObjectSerialize>(NewVRPSolver().Get())->Deserialize(nullptr, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(QueryAs<IJSONObjectSerialize>(NewVRPSolver().Get())->Serialize(nullptr, nullptr), E_INVALIDARG);
}

// The allocation-failure sweeps of the four persisted forms.
struct VRPPersistence : TQVRPSolverPersistenceTest {
    using Fixture = VRPSolverTest;
    using Settings = VRPSettings;

    // The sweeps handle the solver as a plain IUnknown, so the functions below first query for the
    // interface they need.
    static ComPtr<IUnknown> New() { return NewVRPSolver<IUnknown>(); }

    // Leaves withAgent at its default of true, so the sweeps also cover the allocations made for
    // the nested agent.
    static void Customise(IUnknown* solver) { Configure(QueryAs<ITQVRPSolver>(solver)); }

    static Settings Read(IUnknown* solver) { return SettingsOf(QueryAs<ITQVRPSolver>(solver).Get()); }

    // Puts 2, which differs from the 3 of Configure, so the call is a real change to a configured
    // solver.
    static HRESULT Touch(IUnknown* solver) { return QueryAs<ITQVRPSolver>(solver)->put_CapacityCount(2); }

    // A member the reader could not read keeps its default, never a wrong value.
    static void ExpectAbsorbedRead(const Settings& read, const Settings& expected) {
        const Settings defaults = Read(New().Get());
        // Generic because the members are LONG, double, VARIANT_BOOL and string. A value passes if
        // it is the saved one or that of a fresh solver.
        const auto either = [](const auto& value, const auto& saved, const auto& fresh) {
            return value == saved || value == fresh;
        };
        // Each member is judged alone, so a mixture is accepted: a capacity count of 3 beside time
        // units of 21 passes, while a capacity count of 7 fails. A new member of VRPSettings needs
        // its own line here.
        EXPECT_TRUE(either(read.matrixType, expected.matrixType, defaults.matrixType) &&
                    either(read.routeContext, expected.routeContext, defaults.routeContext) &&
                    either(read.timeUnits, expected.timeUnits, defaults.timeUnits) &&
                    either(read.distanceUnits, expected.distanceUnits, defaults.distanceUnits) &&
                    either(read.defaultDate, expected.defaultDate, defaults.defaultDate) &&
                    either(read.capacityCount, expected.capacityCount, defaults.capacityCount) &&
                    either(read.timeWindowPenalty, expected.timeWindowPenalty, defaults.timeWindowPenalty) &&
                    either(read.transitPenalty, expected.transitPenalty, defaults.transitPenalty) &&
                    either(read.outputLines, expected.outputLines, defaults.outputLines) &&
                    either(read.inputUtc, expected.inputUtc, defaults.inputUtc) &&
                    either(read.agentText, expected.agentText, defaults.agentText))
            << read;
    }
};

}  // namespace
}  // namespace meridane::testing

namespace testsupport {
// Stands in the namespace of the typed suite because the macro refers to names that the suite's
// registration made there. VRPPersistence is in an unnamed namespace but can still be reached
// through the enclosing one within this source file.
INSTANTIATE_TYPED_TEST_SUITE_P(VRP, PersistenceSweeps, meridane::testing::VRPPersistence);
}  // namespace testsupport
