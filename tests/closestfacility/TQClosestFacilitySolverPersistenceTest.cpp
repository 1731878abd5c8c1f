// The closest facility solver's persistence: the stream versions of every document version with the level
// of their base part, the property set's texts and the reading of hand-made property sets, the time
// settings of the newer versions, IDocumentVersionSupport, the XML and JSON keys, the writers' refusal of
// values the readers could not take back, and reads under allocation failure.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/json/json.h"
#include "platform/xml/serialize.h"

#include "tests/closestfacility/ClosestFacilitySolverFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/PersistenceSweeps.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;
using testsupport::LoadForm;
using testsupport::SavedForm;
using testsupport::WrittenBytes;
using Bytes = std::vector<uint8_t>;

// The base part's level of each stream version.
constexpr LONG kLevels[] = {0, 1, 2, 3, 3, 4};

// The setter tests pair these two codes with the texts "before Jan. 1, 1970" and "after Dec. 31,
// 9999". The XML reader passes them through unchanged, while the stream reader answers
// E_UNEXPECTED for the same times.
constexpr HRESULT kTimeTooEarly = static_cast<HRESULT>(0x8004510F);
constexpr HRESULT kTimeTooLate = static_cast<HRESULT>(0x80045110);

// Times of day the setter refuses, as XML writes them, and the setter's answer.
struct RefusedTime {
    double value;
    // The XML cases use this text both as element content and as the name of the case, so it has
    // to spell the same number as value.
    const char* xml;
    HRESULT hr;
};

// NaN has no order, so its answer has to be fixed by a case of its own: it counts as too early.
// The infinities go to the side of their sign. The last two rows are 2^31 and -2^31, at the edge
// of a 32-bit integer and far outside the accepted dates.
const RefusedTime kRefusedTimes[] = {
    {std::nan(""), "NaN", kTimeTooEarly},
    {HUGE_VAL, "INF", kTimeTooLate},
    {-HUGE_VAL, "-INF", kTimeTooEarly},
    {1e308, "1e308", kTimeTooLate},
    {-1e308, "-1e308", kTimeTooEarly},
    {2147483648.0, "2147483648", kTimeTooLate},
    {-2147483648.0, "-2147483648", kTimeTooEarly},
};

// The downcast holds only for objects of this very class, which the tests create themselves. The
// temporary ComPtr is released as the function returns, so the result is a borrowed pointer that
// lives only as long as the caller's own reference.
TQClosestFacilitySolver* Solver(IUnknown* object) {
    return static_cast<TQClosestFacilitySolver*>(QueryAs<ITQClosestFacilitySolver>(object).Get());
}

// A stream opens with its version as a little-endian 16-bit number, so the bytes 05 00 give 5.
// Streams shorter than two bytes give 0xFFFF, which equals none of the expected versions and so
// fails the comparison instead of reading past the end.
uint16_t VersionOf(const Bytes& bytes) {
    return bytes.size() < 2 ? 0xFFFF : static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// Compares raw UTF-16 bytes without a terminator, so a longer text also matches its own beginning:
// a stream with "TRUE_LINES_WITH_MEASURES" holds "TRUE_LINES" too. Tests that must tell the two
// apart have to look for the longer one as well.
bool Holds(const Bytes& bytes, std::u16string_view text) {
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    const std::vector<uint8_t> pattern(begin, begin + text.size() * sizeof(char16_t));
    return std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end()) != bytes.end();
}

// A result other than the expected one is recorded as a failure but does not stop the test, and
// the text is returned either way. Refusal tests pass the error code as expected and ignore the
// text.
std::string XmlOf(IUnknown* solver, LONG namespaceVersion, HRESULT expected = S_OK) {
    std::string text;
    EXPECT_EQ(platform::xml::SerializeToText(solver, u"Solver", namespaceVersion, &text), expected);
    return text;
}

// Returns the serializer's own result instead of asserting it, so that the refusal test can
// compare the code. The text is filled only on success and stays as the caller left it after a
// failure.
HRESULT WriteJson(IUnknown* solver, std::string* text) {
    ComPtr<IJSONObjectWriter> writer;
    EXPECT_EQ(platform::json::CreateWriter(writer.GetAddressOf()), S_OK);
    const HRESULT hr = QueryAs<IJSONObjectSerialize>(solver)->Serialize(nullptr, writer.Get());
    if (SUCCEEDED(hr)) {
        EXPECT_EQ(platform::json::ToText(writer.Get(), -1, text), S_OK);
    }
    return hr;
}

std::string JsonOf(IUnknown* solver) {
    std::string text;
    EXPECT_EQ(WriteJson(solver, &text), S_OK);
    return text;
}

// Parsing is expected to succeed for each text, so the returned code speaks for the solver's
// reader alone. A case with malformed JSON would fail here, not in the caller's comparison.
HRESULT ReadJson(IUnknown* solver, std::string_view text) {
    ComPtr<IJSONObjectReader> reader;
    EXPECT_EQ(platform::json::Parse(text, reader.GetAddressOf()), S_OK) << text;
    return QueryAs<IJSONObjectSerialize>(solver)->Deserialize(nullptr, reader.Get());
}

// The property set a stream of the solver carries, filled as Save fills it.
struct PropertyRows {
    // The count, cutoff, direction, shape and traversal switch all differ from a fresh solver's
    // defaults (1, no cutoff, to the facility, measured true lines, on). A reader that skipped one
    // of them would therefore leave a visible difference.
    HxCore::Variant targetCount{int32_t{3}};
    HxCore::Variant cutoff{7.5};
    HxCore::Variant travelDirection{u"TRAVEL_FROM"};
    HxCore::Variant shape{u"STRAIGHT_LINES"};
    // Held as a 16-bit integer, not a bool. The reader takes the 0 as VARIANT_FALSE. Setting this
    // to an empty variant makes HandStream leave the property out.
    HxCore::Variant createTraversal{int16_t{0}};
    // An empty optional leaves the property out of the set. That is not an error for this one: the
    // reader then sets the switch to false.
    std::optional<HxCore::Variant> timeOfDayIsUtc = HxCore::Variant(true);
};

struct TimeRows {
    // Day 45000 of the OLE calendar is 15 March 2023 and the fraction .25 is 06:00, so the default
    // is a real date and not a generic weekday, which lies below 8.
    double timeOfDay = 45000.25;
    int32_t usage = 1;
    // Written only from version 5 on. Without a value HandStream writes 0 there, and for version 4
    // it writes nothing, which leaves the reader to derive it.
    std::optional<uint32_t> synchronize = std::nullopt;
};

// A stream of the version written by hand: the base part of a fresh solver with the property set, then the
// time rows.
Bytes HandStream(uint16_t version, const PropertyRows* rows, const TimeRows& time = {}) {
    // This solver only lends its base part, so what the stream says about the solver's own
    // settings comes from the rows and not from this object.
    const ComPtr<ITQClosestFacilitySolver> writer = NewClosestFacilitySolver();
    ComPtr<IPropertySet> settings;
    // Without rows the settings pointer stays null and the base part is saved with no property
    // set, the case the reader answers with E_INVALIDARG.
    if (rows) {
        EXPECT_EQ(host::testing::CreateObject(CLSID_PropertySet, &settings), S_OK);
        const auto set = [&](const char16_t* key, const VARIANT& value) {
            EXPECT_EQ(settings->SetProperty(HxCore::BString(key), value), S_OK);
        };
        // An empty variant here means that the property is absent, not that it is stored as empty.
        // The cutoff has no such check because an empty cutoff is a value of its own that must
        // reach the stream.
        if (rows->targetCount.vt != VT_EMPTY) {
            set(u"DefaultTargetFacilityCount", rows->targetCount);
        }
        set(u"DefaultCutoff", rows->cutoff);
        set(u"TravelDirection", rows->travelDirection);
        set(u"CFRoutesShape", rows->shape);
        if (rows->createTraversal.vt != VT_EMPTY) {
            set(u"CreateTraversalResult", rows->createTraversal);
        }
        if (rows->timeOfDayIsUtc) {
            set(u"TimeOfDayIsUTC", *rows->timeOfDayIsUtc);
        }
    }
    // A failed ASSERT leaves only this lambda, not HandStream. The test is marked as failed, yet
    // the caller still gets the bytes written so far.
    return WrittenBytes([&](IStream* stream) {
        ASSERT_EQ(HxStreamWrite(stream, version), S_OK);
        // The index is held at 5 because the refusal tests ask for versions 6 and 0xFFFF, which
        // lie past the end of kLevels. Both get the level of version 5, which is 4, so only the
        // version number is out of the ordinary.
        ASSERT_EQ(
            Solver(writer.Get())
                ->SaveSolverSettings(kLevels[std::min<uint16_t>(version, 5)], stream, FALSE, settings.Get()),
            S_OK);
        // The order is fixed by the format: time of day as a double, usage as a 32-bit integer,
        // then from version 5 the synchronisation. Versions 0 to 3 end with the base part.
        if (version >= 4) {
            ASSERT_EQ(HxStreamWrite(stream, time.timeOfDay), S_OK);
            ASSERT_EQ(HxStreamWrite(stream, time.usage), S_OK);
        }
        if (version >= 5) {
            ASSERT_EQ(HxStreamWrite(stream, time.synchronize.value_or(0)), S_OK);
        }
    });
}

using PersistenceTest = ClosestFacilitySolverTest;

// Saves a customised solver for each document version, loads the bytes into a solver with other
// time settings, compares the settings and saves again. Equal bytes at the end show that nothing
// the format carries was lost or changed on the way.
TEST_F(PersistenceTest, EveryDocumentVersionSavesItsStreamVersionAndLoadsBack) {
    struct Case {
        LONG documentVersion;
        uint16_t streamVersion;
    };

    // Several document versions share a stream version: 2 and 3 write stream 2, 5 and 6 write
    // stream 4. None of them writes stream 1, so that version is read only from a hand-made stream
    // in the measured-lines test.
    const Case kCases[] = {{1, 0}, {2, 2}, {3, 2}, {4, 3},
                           {5, 4}, {6, 4}, {7, 5}, {kCurrentDocumentVersion, 5}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.documentVersion);
        const ComPtr<ITQClosestFacilitySolver> source = NewClosestFacilitySolver();
        // Loading into a fresh solver would prove little if the source still had the defaults,
        // because an ignored setting would then compare equal.
        CustomiseClosestFacilitySolver(source.Get());
        const Bytes bytes = SavedForm(source.Get(), c.documentVersion);
        ASSERT_EQ(VersionOf(bytes), c.streamVersion);

        // The target's own time settings show what a version without them keeps.
        const ComPtr<ITQClosestFacilitySolver> target = NewClosestFacilitySolver();
        ASSERT_EQ(QueryAs<ITQTimeAwareSolverSettings2>(target.Get())->put_TimeOfDay(2.25), S_OK);
        ASSERT_EQ(QueryAs<ITQTimeAwareSolverSettings2>(target.Get())->put_TimeOfDayUsage(1), S_OK);
        // Taken after the two setters and before the load, so it holds the time values that must
        // survive a stream without time rows.
        const ClosestFacilitySettings before = ReadClosestFacilitySettings(target.Get());
        ASSERT_EQ(LoadForm(target.Get(), bytes), S_OK);

        ClosestFacilitySettings expected = ReadClosestFacilitySettings(source.Get());
        // Stream 4 carries no synchronisation either, yet it is not excepted here. The reader
        // derives it from the time of day and its usage, and for the customised solver the derived
        // value has to equal the stored one.
        if (c.streamVersion < 4) {
            expected.timeOfDay = before.timeOfDay;
            expected.timeOfDayUsage = before.timeOfDayUsage;
            expected.synchronize = before.synchronize;
        }
        EXPECT_EQ(ReadClosestFacilitySettings(target.Get()), expected);
        // The two setters above changed the target, so a clean state here means that a successful
        // load clears the change mark.
        EXPECT_EQ(QueryAs<IPersistStream>(target.Get())->IsDirty(), S_FALSE);
        EXPECT_EQ(SavedForm(target.Get(), c.documentVersion), bytes);
    }
    // The oldest documents cannot hold the solver: nothing is written.
    const ComPtr<ITQClosestFacilitySolver> source = NewClosestFacilitySolver();
    EXPECT_TRUE(SavedForm(source.Get(), 0).empty());
}

TEST_F(PersistenceTest, MeasuredLinesOfVersionOneDocumentsComeBackFromTrueLines) {
    // Documents of version 1 know no measured lines; their version-0 streams read true lines as measured.
    const Bytes old = SavedForm(solver_.Get(), 1);
    // The fixture's solver is unchanged and so has measured true lines. The first check alone
    // would also pass for the longer text, so it takes the second to show that version 1 documents
    // get the short one.
    EXPECT_TRUE(Holds(old, u"TRUE_LINES"));
    EXPECT_FALSE(Holds(old, u"TRUE_LINES_WITH_MEASURES"));
    EXPECT_TRUE(Holds(SavedForm(solver_.Get(), 2), u"TRUE_LINES_WITH_MEASURES"));

    struct Case {
        uint16_t version;
        const char16_t* shape;
        LONG lines;
    };

    // The same text has two meanings: "TRUE_LINES" gives 3 (measured) in a version 0 stream but 2
    // (unmeasured) in version 2. The reader therefore needs the stream version when it interprets
    // the text, and a changed mapping must keep both.
    const Case kCases[] = {{0, u"TRUE_LINES", 3},
                           {2, u"TRUE_LINES", 2},
                           {0, u"NO_LINES", 0},
                           {3, u"TRUE_LINES_WITH_MEASURES", 3},
                           {1, u"STRAIGHT_LINES", 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.version);
        PropertyRows rows;
        rows.shape = HxCore::Variant(c.shape);
        const ComPtr<ITQClosestFacilitySolver> target = NewClosestFacilitySolver();
        ASSERT_EQ(LoadForm(target.Get(), HandStream(c.version, &rows)), S_OK);
        EXPECT_EQ(ReadClosestFacilitySettings(target.Get()).outputLines, c.lines);
    }
}

// Changes one property at a time in an otherwise valid set. The reader does not pass the setters'
// codes on: a bad count, direction or shape gives E_UNEXPECTED and a bad cutoff E_FAIL, though the
// setter answers a negative cutoff with E_INVALIDARG.
TEST_F(PersistenceTest, PropertySetsAreReadUnderTheSettersRules) {
    HxCore::Variant empty;
    HxCore::Variant null;
    // The type tag is all that makes a null variant; there is no value to fill in. Null and empty
    // both mean no cutoff, but they are stored and read back as different types.
    null.vt = VT_NULL;

    struct Case {
        const char* what;
        // Works on rows made anew for each case, so a change never reaches the next one.
        std::function<void(PropertyRows&)> change;
        HRESULT hr;
        std::u16string description;
    };

    const Case kCases[] = {
        {"as saved", [](PropertyRows&) {}, S_OK, u""},
        {"lower-case travel direction",
         [](PropertyRows& r) { r.travelDirection = HxCore::Variant(u"travel_to"); }, E_UNEXPECTED,
         u"Unexpected error."},
        {"travel direction as a number",
         [](PropertyRows& r) { r.travelDirection = HxCore::Variant(int32_t{1}); }, E_UNEXPECTED,
         u"Unexpected error."},
        {"unknown shape", [](PropertyRows& r) { r.shape = HxCore::Variant(u"CURVES"); }, E_UNEXPECTED,
         u"Unexpected error."},
        {"no target count", [](PropertyRows& r) { r.targetCount = HxCore::Variant(); }, E_UNEXPECTED,
         u"Unexpected error."},
        {"target count as text", [](PropertyRows& r) { r.targetCount = HxCore::Variant(u"two"); },
         E_UNEXPECTED, u"Unexpected error."},
        {"negative target count", [](PropertyRows& r) { r.targetCount = HxCore::Variant(int32_t{-1}); },
         E_UNEXPECTED, u"Unexpected error."},
        {"the smallest target count",
         [](PropertyRows& r) { r.targetCount = HxCore::Variant(std::numeric_limits<int32_t>::min()); },
         E_UNEXPECTED, u"Unexpected error."},
        {"no traversal switch", [](PropertyRows& r) { r.createTraversal = HxCore::Variant(); }, E_UNEXPECTED,
         u"Unexpected error."},
        {"cutoff as text", [](PropertyRows& r) { r.cutoff = HxCore::Variant(u"far"); }, E_FAIL,
         u"General function failure."},
        {"negative cutoff", [](PropertyRows& r) { r.cutoff = HxCore::Variant(-2.0); }, E_FAIL,
         u"General function failure."},
        {"the time switch as a number",
         [](PropertyRows& r) { r.timeOfDayIsUtc = HxCore::Variant(int32_t{1}); }, S_OK, u""},
        {"no time switch", [](PropertyRows& r) { r.timeOfDayIsUtc.reset(); }, S_OK, u""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        PropertyRows rows;
        c.change(rows);
        const ComPtr<ITQClosestFacilitySolver> target = NewClosestFacilitySolver();
        // Version 3 is the newest stream without time rows, so every refusal here comes from the
        // property set.
        ASSERT_EQ(LoadForm(target.Get(), HandStream(3, &rows)), c.hr);
        // The successful cases compare with an empty description, which also checks that a good
        // read leaves no error text behind.
        EXPECT_EQ(TakeThreadError().description, c.description);
    }

    // Values the setters take are stored as they store them.
    PropertyRows rows;
    // The integer 4 has to come back as the double 4.0 and the integer 1 of the time switch as
    // VARIANT_TRUE. The other values are the defaults of PropertyRows.
    rows.cutoff = HxCore::Variant(int32_t{4});
    rows.timeOfDayIsUtc = HxCore::Variant(int32_t{1});
    ASSERT_EQ(LoadForm(solver_.Get(), HandStream(3, &rows)), S_OK);
    ClosestFacilitySettings s = ReadClosestFacilitySettings(solver_.Get());
    EXPECT_EQ(s.targetCount, 3);
    EXPECT_EQ(s.cutoffType, VT_R8);
    EXPECT_EQ(s.cutoff, 4.0);
    EXPECT_EQ(s.travelDirection, zantTQTravelDirectionFromFacility);
    EXPECT_EQ(s.outputLines, zantTQOutputLineStraight);
    EXPECT_EQ(s.createTraversal, VARIANT_FALSE);
    EXPECT_EQ(s.timeOfDayIsUtc, VARIANT_TRUE);
    // The solver is reused and still holds a cutoff from the load before, so each pass shows that
    // the loaded type replaces the old value. Empty must not turn into null or the other way
    // round.
    for (const HxCore::Variant& kept : {empty, null}) {
        rows.cutoff = kept;
        ASSERT_EQ(LoadForm(solver_.Get(), HandStream(3, &rows)), S_OK);
        EXPECT_EQ(ReadClosestFacilitySettings(solver_.Get()).cutoffType, kept.vt);
    }
    // The loads above left the switch on. False afterwards shows that a missing property switches
    // it off and does not keep the object's value, unlike the time settings that older streams
    // lack.
    rows.timeOfDayIsUtc.reset();
    ASSERT_EQ(LoadForm(solver_.Get(), HandStream(3, &rows)), S_OK);
    EXPECT_EQ(ReadClosestFacilitySettings(solver_.Get()).timeOfDayIsUtc, VARIANT_FALSE);
}

TEST_F(PersistenceTest, TheTimeRowsOfTheNewerVersions) {
    PropertyRows rows;

    struct Case {
        const char* what;
        uint16_t version;
        TimeRows time;
        HRESULT hr;
        LONG synchronize;
    };

    // Version 4 derives the synchronisation: usage 0 gives 0 whatever the time, 45000.25 is a date
    // and gives 1, and 3.25 lies below 8, is a generic weekday and gives 5. The version 5 row
    // stores 4 for the same date, so a reader that derived again would give 1 and fail.
    const Case kCases[] = {
        {"version 4 derives the synchronisation of a date", 4, {45000.25, 1, std::nullopt}, S_OK, 1},
        {"version 4 of a generic weekday", 4, {3.25, 2, std::nullopt}, S_OK, 5},
        {"version 4 without a time of day", 4, {3.25, 0, std::nullopt}, S_OK, 0},
        {"version 5 carries it", 5, {45000.25, 1, 4u}, S_OK, 4},
        {"a time usage the setter refuses", 4, {45000.25, 3, std::nullopt}, E_UNEXPECTED, 0},
        {"a synchronisation the setter refuses", 5, {45000.25, 1, 6u}, E_UNEXPECTED, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const ComPtr<ITQClosestFacilitySolver> target = NewClosestFacilitySolver();
        ASSERT_EQ(LoadForm(target.Get(), HandStream(c.version, &rows, c.time)), c.hr);
        (void)TakeThreadError();
        if (c.hr == S_OK) {
            const ClosestFacilitySettings s = ReadClosestFacilitySettings(target.Get());
            EXPECT_EQ(s.timeOfDay, c.time.timeOfDay);
            EXPECT_EQ(s.timeOfDayUsage, c.time.usage);
            EXPECT_EQ(s.synchronize, c.synchronize);
        }
    }
    // Only the value matters here, not the row's own code: the stream reader replaces the setter's
    // specific error and its text with the general E_UNEXPECTED.
    for (const RefusedTime& time : kRefusedTimes) {
        SCOPED_TRACE(time.xml);
        const ComPtr<ITQClosestFacilitySolver> target = NewClosestFacilitySolver();
        EXPECT_EQ(LoadForm(target.Get(), HandStream(4, &rows, {time.value, 1, std::nullopt})), E_UNEXPECTED);
        EXPECT_EQ(TakeThreadError().description, u"Unexpected error.");
    }
}

TEST_F(PersistenceTest, StreamsThatCannotBeReadAreRefused) {
    PropertyRows rows;

    struct Case {
        const char* what;
        Bytes bytes;
        HRESULT hr;
        std::u16string description;
    };

    // Version 5 ends with the 32-bit synchronisation, so dropping three bytes cuts through that
    // last value while everything before it stays whole.
    Bytes truncated = HandStream(5, &rows);
    truncated.resize(truncated.size() - 3);
    const Case kCases[] = {
        {"version 6", HandStream(6, &rows), E_FAIL, u"General function failure."},
        {"a version with its top bit set", HandStream(0xFFFF, &rows), E_FAIL, u"General function failure."},
        {"no property set", HandStream(2, nullptr), E_INVALIDARG, u"Invalid argument."},
        {"cut in the time rows", truncated, STG_E_READFAULT, u""},
        {"empty", Bytes{}, STG_E_READFAULT, u""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const ComPtr<ITQClosestFacilitySolver> target = NewClosestFacilitySolver();
        const HRESULT hr = LoadForm(target.Get(), c.bytes);
        EXPECT_TRUE(FAILED(hr));
        // STG_E_READFAULT serves as a marker in the table: for short streams any failing code is
        // accepted and the text is not compared. The other rows must match both exactly.
        if (c.hr != STG_E_READFAULT) {
            EXPECT_EQ(hr, c.hr);
            EXPECT_EQ(TakeThreadError().description, c.description);
        }
    }
    EXPECT_EQ(QueryAs<IPersistStream>(solver_.Get())->Load(nullptr), E_POINTER);
    EXPECT_EQ(QueryAs<IPersistStream>(solver_.Get())->Save(nullptr, FALSE), E_POINTER);
}

TEST_F(PersistenceTest, WritersRefuseEnumerationsTheReadersCouldNotTakeBack) {
    // The setters take these values unchecked, so the refusal has to come from the writers. In the
    // middle pair the lines value 3 is a valid one, measured lines, so it is the direction -4 that
    // has to be refused.
    for (const auto& [lines, direction] : {std::pair{17, 1}, std::pair{3, -4}, std::pair{-1, 0}}) {
        SCOPED_TRACE(lines);
        const ComPtr<ITQClosestFacilitySolver> solver = NewClosestFacilitySolver();
        ASSERT_EQ(solver->put_OutputLines(lines), S_OK);
        ASSERT_EQ(solver->put_TravelDirection(direction), S_OK);
        // No byte may reach the stream, so the enumerations have to be checked before even the
        // version number is written.
        Bytes written = WrittenBytes([&](IStream* stream) {
            EXPECT_EQ(QueryAs<IPersistStream>(solver.Get())->Save(stream, TRUE), E_INVALIDARG);
        });
        EXPECT_TRUE(written.empty());
        EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
        // The save was asked to clear the change mark, but it failed. The solver must still count
        // as changed, or a caller would take the settings as stored.
        EXPECT_EQ(QueryAs<IPersistStream>(solver.Get())->IsDirty(), S_OK);
        XmlOf(solver.Get(), kCurrentDocumentVersion, E_INVALIDARG);
        std::string text;
        EXPECT_EQ(WriteJson(solver.Get(), &text), E_INVALIDARG);
    }
}

TEST_F(PersistenceTest, DocumentVersionSupportAndSizes) {
    const auto support = QueryAs<IDocumentVersionSupport>(solver_.Get());
    for (const auto& [version, supported] : {std::pair{-1, VARIANT_FALSE}, std::pair{0, VARIANT_FALSE},
                                             std::pair{1, VARIANT_TRUE}, std::pair{11, VARIANT_TRUE}}) {
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an answer that was never
        // written would show.
        VARIANT_BOOL answer = 7;
        EXPECT_EQ(support->IsSupportedAtVersion(version, &answer), S_OK);
        EXPECT_EQ(answer, supported) << version;
    }
    // An invalid but non-null pointer shows that the call itself sets the result to null. It is
    // only compared, never dereferenced. Version 0 cannot hold the solver, and the answer is
    // success with no object.
    IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(support->ConvertToSupportedObject(0, &object), S_OK);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(support->IsSupportedAtVersion(1, nullptr), E_POINTER);
    EXPECT_EQ(TakeThreadError().description, u"Invalid pointer.");
    EXPECT_EQ(support->ConvertToSupportedObject(1, nullptr), E_POINTER);
    // Kept as the other persisted classes answer it.
    ULARGE_INTEGER size{};
    EXPECT_EQ(QueryAs<IPersistStream>(solver_.Get())->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 2u);
}

TEST_F(PersistenceTest, XmlCarriesEverySettingByNameFromNamespaceVersionFive) {
    CustomiseClosestFacilitySolver(solver_.Get());
    const std::string text = XmlOf(solver_.Get(), 11);
    size_t at = 0;
    for (const char* element :
         {"<ImpedanceAttributeName>", "<DefaultTargetFacilityCount>3<", "<DefaultCutoff",
          "<TravelDirection>zantTQTravelDirectionFromFacility<", "<CreateTraversalResult>",
          "<OutputLines>zantTQOutputLineStraight<", "<TimeOfDay>",
          "<TimeOfDayUsage>zantTQTimeOfDayUseAsEndTime<", "<TimeOfDayIsUTC>",
          "<DateTimeSynchronizeUsage>zantTQDateTimeSynchronizeToCustomDateAndTimeOfDay<"}) {
        // Each search starts where the last element was found, so the list checks the order of the
        // elements as well as their presence. A new element has to be listed at the place where
        // the writer puts it.
        const size_t found = text.find(element, at);
        ASSERT_NE(found, std::string::npos) << element << "\n" << text;
        at = found;
    }
    EXPECT_NE(text.find("type=\"TQClosestFacilitySolver\""), std::string::npos) << text;
    const ComPtr<ITQClosestFacilitySolver> target = NewClosestFacilitySolver();
    ASSERT_EQ(platform::xml::DeserializeFromText(text, target.Get()), S_OK);
    EXPECT_EQ(ReadClosestFacilitySettings(target.Get()), ReadClosestFacilitySettings(solver_.Get()));

    // An older namespace gets none of the solver's elements; no cutoff is left out, an empty one included.
    EXPECT_EQ(XmlOf(solver_.Get(), 4).find("DefaultTargetFacilityCount"), std::string::npos);
    // The setter takes an empty value as no cutoff, which is why the element has to disappear
    // although the customised solver wrote one just before.
    ASSERT_EQ(solver_->put_DefaultCutoff(HxCore::Variant()), S_OK);
    EXPECT_EQ(XmlOf(solver_.Get(), 11).find("DefaultCutoff"), std::string::npos);
}

TEST_F(PersistenceTest, XmlReaderAppliesTheSettersAndDerivesTheSynchronisation) {
    // Puts the given elements into an otherwise complete solver document, so that a case holds
    // only what it tests and an empty string gives a solver with no settings.
    const auto document = [](const std::string& elements) {
        return R"(<?xml version="1.0"?><Solver xmlns="urn:zant:schemas:v11" type="TQClosestFacilitySolver">)" +
               elements + "</Solver>";
    };

    struct Case {
        const char* what;
        std::string elements;
        HRESULT hr;
        LONG synchronize;
    };

    // Unlike the stream reader, this one hands on the setters' own codes, such as E_INVALIDARG for
    // the cutoff -1. Enumerations are read by name only: "3" fails as output lines although 3 is
    // the number of a valid kind. Without a stored synchronisation it is derived, so 45000.5 gives
    // 1 and 3.5 gives 5.
    const Case kCases[] = {
        {"nothing", "", S_OK, 0},
        {"a dated start",
         "<TimeOfDay>45000.5</TimeOfDay><TimeOfDayUsage>zantTQTimeOfDayUseAsStartTime</TimeOfDayUsage>", S_OK,
         1},
        {"a weekday end",
         "<TimeOfDay>3.5</TimeOfDay><TimeOfDayUsage>zantTQTimeOfDayUseAsEndTime</TimeOfDayUsage>", S_OK, 5},
        {"a stored synchronisation",
         "<TimeOfDayUsage>zantTQTimeOfDayUseAsStartTime</TimeOfDayUsage><DateTimeSynchronizeUsage>"
         "zantTQDateTimeSynchronizeToNow</DateTimeSynchronizeUsage>",
         S_OK, 3},
        {"negative cutoff", "<DefaultCutoff>-1</DefaultCutoff>", E_INVALIDARG, 0},
        {"cutoff text", "<DefaultCutoff>far</DefaultCutoff>", static_cast<HRESULT>(0x8004502E), 0},
        {"unknown direction", "<TravelDirection>zantTQTravelDirectionSideways</TravelDirection>", E_FAIL, 0},
        {"unknown lines", "<OutputLines>3</OutputLines>", E_FAIL, 0},
    };
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    cases.push_back(
        {"negative count", "<DefaultTargetFacilityCount>-1</DefaultTargetFacilityCount>", E_INVALIDARG, 0});
    // Here the row's own code is expected, because the time setter's answer reaches the caller
    // unchanged.
    for (const RefusedTime& time : kRefusedTimes) {
        cases.push_back({time.xml, std::string("<TimeOfDay>") + time.xml + "</TimeOfDay>", time.hr, 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ComPtr<ITQClosestFacilitySolver> target = NewClosestFacilitySolver();
        ASSERT_EQ(platform::xml::DeserializeFromText(document(c.elements), target.Get()), c.hr);
        (void)TakeThreadError();
        if (c.hr == S_OK) {
            EXPECT_EQ(ReadClosestFacilitySettings(target.Get()).synchronize, c.synchronize);
        }
    }
    // The reader starts from the defaults.
    CustomiseClosestFacilitySolver(solver_.Get());
    // The customised solver has to end up equal to a new one, so an element missing from the
    // document resets its setting and does not keep the object's value.
    ASSERT_EQ(platform::xml::DeserializeFromText(document(""), solver_.Get()), S_OK);
    EXPECT_EQ(ReadClosestFacilitySettings(solver_.Get()),
              ReadClosestFacilitySettings(NewClosestFacilitySolver().Get()));
}

TEST_F(PersistenceTest, JsonRoundTripsAndChecksItsType) {
    CustomiseClosestFacilitySolver(solver_.Get());
    const std::string text = JsonOf(solver_.Get());
    size_t at = 0;
    for (const char* key :
         {"\"type\":\"TQClosestFacilitySolver\"", "\"impedanceAttributeName\"",
          "\"defaultTargetFacilityCount\":3", "\"defaultCutoff\":12.5",
          "\"travelDirection\":\"zantTQTravelDirectionFromFacility\"", "\"createTraversalResult\":false",
          "\"outputLines\":\"zantTQOutputLineStraight\"",
          "\"timeOfDay\":", "\"timeOfDayUsage\":\"zantTQTimeOfDayUseAsEndTime\"", "\"timeOfDayIsUTC\":true",
          "\"dateTimeSynchronizeUsage\":\"zantTQDateTimeSynchronizeToCustomDateAndTimeOfDay\""}) {
        // As in the XML test, the moving start makes this a check of the order too, with the type
        // in front of the settings.
        const size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << "\n" << text;
        at = found;
    }
    const ComPtr<ITQClosestFacilitySolver> target = NewClosestFacilitySolver();
    ASSERT_EQ(ReadJson(target.Get(), text), S_OK);
    EXPECT_EQ(ReadClosestFacilitySettings(target.Get()), ReadClosestFacilitySettings(solver_.Get()));

    struct Case {
        const char* what;
        std::string text;
        HRESULT hr;
    };

    // The type must be present, be text and name this class, with upper and lower case treated
    // alike. Values that a setter refuses become E_FAIL here, so the codes differ from those of
    // the XML reader. A count given as the text "2" is not converted but answered with
    // DISP_E_TYPEMISMATCH.
    const Case kCases[] = {
        {"lower-case type", R"({"type": "tqclosestfacilitysolver"})", S_OK},
        {"no type", R"({"defaultTargetFacilityCount": 2})", E_FAIL},
        {"empty type", R"({"type": ""})", E_FAIL},
        {"another type", R"({"type": "TestSolver"})", E_FAIL},
        {"a type that is no text", R"({"type": 7})", E_FAIL},
        {"cutoff text", R"({"type": "TQClosestFacilitySolver", "defaultCutoff": "far"})", E_FAIL},
        {"negative cutoff", R"({"type": "TQClosestFacilitySolver", "defaultCutoff": -3})", E_FAIL},
        {"unknown lines", R"({"type": "TQClosestFacilitySolver", "outputLines": "zantTQOutputLineWiggly"})",
         E_FAIL},
        {"count of the wrong kind",
         R"({"type": "TQClosestFacilitySolver", "defaultTargetFacilityCount": "2"})", DISP_E_TYPEMISMATCH},
        {"negative count", R"({"type": "TQClosestFacilitySolver", "defaultTargetFacilityCount": -2})",
         E_FAIL},
        {"the smallest count",
         R"({"type": "TQClosestFacilitySolver", "defaultTargetFacilityCount": -2147483648})", E_FAIL},
        {"a time of day past 9999", R"({"type": "TQClosestFacilitySolver", "timeOfDay": 1e308})", E_FAIL},
        {"a time of day before 1970", R"({"type": "TQClosestFacilitySolver", "timeOfDay": -1e308})", E_FAIL},
        {"a time of day of 2^31", R"({"type": "TQClosestFacilitySolver", "timeOfDay": 2147483648})", E_FAIL},
        {"a time of day of -2^31", R"({"type": "TQClosestFacilitySolver", "timeOfDay": -2147483648})",
         E_FAIL},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadJson(NewClosestFacilitySolver().Get(), c.text), c.hr);
        (void)TakeThreadError();
    }
}

// The time 2.5 lies below 8 and is thus a generic weekday, so with a start time and no stored
// synchronisation the reader has to arrive at day of week. The whole number 4 must be stored as
// the double 4.0.
TEST_F(PersistenceTest, JsonDerivesTheSynchronisation) {
    ASSERT_EQ(ReadJson(solver_.Get(), R"({"type": "TQClosestFacilitySolver", "defaultTargetFacilityCount": 2,
        "defaultCutoff": 4, "timeOfDay": 2.5, "timeOfDayUsage": "zantTQTimeOfDayUseAsStartTime"})"),
              S_OK);
    ClosestFacilitySettings s = ReadClosestFacilitySettings(solver_.Get());
    EXPECT_EQ(s.targetCount, 2);
    EXPECT_EQ(s.cutoffType, VT_R8);
    EXPECT_EQ(s.cutoff, 4.0);
    EXPECT_EQ(s.synchronize, zantTQDateTimeSynchronizeToDayOfWeek);
    // The same solver held a cutoff of 4 until now, so VT_NULL shows that the null in the text
    // took its place.
    ASSERT_EQ(ReadJson(solver_.Get(), R"({"type": "TQClosestFacilitySolver", "defaultCutoff": null})"), S_OK);
    EXPECT_EQ(ReadClosestFacilitySettings(solver_.Get()).cutoffType, VT_NULL);
}

// The allocation-failure sweeps of the four persisted forms.
struct ClosestFacilityPersistence {
    using Fixture = AttributeParameterTest;
    using Settings = ClosestFacilitySettings;

    static ComPtr<IUnknown> New() { return NewClosestFacilitySolver<IUnknown>(); }

    static void Customise(IUnknown* solver) { CustomiseClosestFacilitySolver(solver); }

    static Settings Read(IUnknown* solver) { return ReadClosestFacilitySettings(solver); }

    // The count 2 is neither the default 1 nor the customised 3, so this is a real change to a
    // fresh solver and to a customised one, and the setter marks the settings as changed.
    static HRESULT Touch(IUnknown* solver) {
        return QueryAs<ITQClosestFacilitySolver>(solver)->put_DefaultTargetFacilityCount(2);
    }

    // The whole structure is compared, so no single setting is allowed to differ from the expected
    // ones.
    static void ExpectAbsorbedRead(const Settings& read, const Settings& expected) {
        EXPECT_EQ(read, expected);
    }
};

}  // namespace
}  // namespace meridane::testing

namespace testsupport {
// The macro looks up names that the suite's definition generated in its own namespace, so it has
// to stand in testsupport. The traits can still be named from here because members of an unnamed
// namespace are visible through the namespace around it.
INSTANTIATE_TYPED_TEST_SUITE_P(ClosestFacility,
                               PersistenceSweeps,
                               meridane::testing::ClosestFacilityPersistence);
}  // namespace testsupport
