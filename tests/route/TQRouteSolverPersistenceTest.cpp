// The route solver's persistence: stream versions 0 to 4 with their property set and start-time rows, the
// save version each document version takes, XML and JSON round trips, the documents that are refused, the
// OutputLines check before any save, and reads under allocation failure.

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

#include "tests/route/RouteSolverTesting.h"
#include "tests/solver/AttributeParameterClasses.h"
#include "tests/support/CreateObject.h"
#include "tests/support/PersistenceSweeps.h"
#include "tests/support/QueryAs.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using Bytes = std::vector<uint8_t>;

// The route settings and a few base ones, read through the interfaces.
struct RouteSettings {
    // The members start at zero so that a getter which fails in Read leaves a defined value
    // behind, next to the failed EXPECT.
    VARIANT_BOOL findBestSequence = 0;
    VARIANT_BOOL preserveFirstStop = 0;
    VARIANT_BOOL preserveLastStop = 0;
    VARIANT_BOOL useTimeWindows = 0;
    VARIANT_BOOL createTraversalResult = 0;
    // As the stream cases below show, 0 is NO_LINES, 1 STRAIGHT_LINES, 2 TRUE_LINES and 3
    // TRUE_LINES_WITH_MEASURES.
    ULONG outputLines = 0;
    VARIANT_BOOL useStartTime = 0;
    // Whole days with the time of day as the fraction: 45000.5 is noon on day 45000, and the
    // default of a third is 8:00 on day 0.
    double startTime = 0.0;
    VARIANT_BOOL timeOfDayIsUTC = 0;
    VARIANT_BOOL inputDateTimeFieldsAreUTC = 0;
    // Read with the start time switched on, so that the stored value shows.
    ULONG dateTimeSynchronizeUsage = 0;
    std::u16string impedance;
    LONG restrictUTurns = 0;
    VARIANT_BOOL ignoreInvalidLocations = 0;

    // Compares every member, the start time included, without a tolerance. The persisted forms
    // therefore have to bring a double back exactly.
    bool operator==(const RouteSettings&) const = default;

    // Lets googletest print the settings when a comparison fails. The impedance and
    // ignoreInvalidLocations are not printed, so two settings that print alike can still differ in
    // one of those.
    friend std::ostream& operator<<(std::ostream& out, const RouteSettings& s) {
        return out << "{" << s.findBestSequence << s.preserveFirstStop << s.preserveLastStop
                   << s.useTimeWindows << s.createTraversalResult << " lines " << s.outputLines << " start "
                   << s.useStartTime << " " << s.startTime << " utc " << s.timeOfDayIsUTC
                   << s.inputDateTimeFieldsAreUTC << " sync " << s.dateTimeSynchronizeUsage << " policy "
                   << s.restrictUTurns << "}";
    }
};

// Reads through the public interfaces, so it sees what a client would. It is not a pure read: it
// switches the start time on for a moment, so anything that depends on the dirty flag has to be
// checked before calling it.
RouteSettings Read(ITQRouteSolver2* solver) {
    RouteSettings s;
    EXPECT_EQ(solver->get_FindBestSequence(&s.findBestSequence), S_OK);
    EXPECT_EQ(solver->get_PreserveFirstStop(&s.preserveFirstStop), S_OK);
    EXPECT_EQ(solver->get_PreserveLastStop(&s.preserveLastStop), S_OK);
    EXPECT_EQ(solver->get_UseTimeWindows(&s.useTimeWindows), S_OK);
    EXPECT_EQ(solver->get_CreateTraversalResult(&s.createTraversalResult), S_OK);
    EXPECT_EQ(solver->get_OutputLines(&s.outputLines), S_OK);
    EXPECT_EQ(solver->get_UseStartTime(&s.useStartTime), S_OK);
    EXPECT_EQ(solver->get_StartTime(&s.startTime), S_OK);
    const ComPtr<ITQTimeAwareSolverSettings3> time = QueryAs<ITQTimeAwareSolverSettings3>(solver);
    EXPECT_EQ(time->get_TimeOfDayIsUTC(&s.timeOfDayIsUTC), S_OK);
    EXPECT_EQ(time->get_InputDateTimeFieldsAreUTC(&s.inputDateTimeFieldsAreUTC), S_OK);
    // The stored usage shows only with the start time on (which marks the solver changed).
    const VARIANT_BOOL use = s.useStartTime;
    // Restored a few lines below. Without that, a second Read or a later save would see a start
    // time in use that the test never asked for.
    EXPECT_EQ(solver->put_UseStartTime(VARIANT_TRUE), S_OK);
    EXPECT_EQ(QueryAs<ITQDateTimeSynchronizeSolverDefinition>(solver)->get_DateTimeSynchronizeUsage(
                  &s.dateTimeSynchronizeUsage),
              S_OK);
    EXPECT_EQ(solver->put_UseStartTime(use), S_OK);
    const ComPtr<ITQSolverDefinition> definition = QueryAs<ITQSolverDefinition>(solver);
    HxCore::BString name;
    EXPECT_EQ(definition->get_ImpedanceAttributeName(&name), S_OK);
    s.impedance = name.View();
    EXPECT_EQ(definition->get_RestrictUTurns(&s.restrictUTurns), S_OK);
    EXPECT_EQ(definition->get_IgnoreInvalidLocations(&s.ignoreInvalidLocations), S_OK);
    return s;
}

// Every route setting and a few base ones away from their defaults.
void Customise(ITQRouteSolver2* solver) {
    // A failed ASSERT leaves only this function, not the calling test, which then goes on with a
    // partly changed solver and a failure already recorded.
    ASSERT_EQ(solver->put_FindBestSequence(VARIANT_TRUE), S_OK);
    ASSERT_EQ(solver->put_PreserveFirstStop(VARIANT_FALSE), S_OK);
    ASSERT_EQ(solver->put_PreserveLastStop(VARIANT_FALSE), S_OK);
    ASSERT_EQ(solver->put_UseTimeWindows(VARIANT_TRUE), S_OK);
    ASSERT_EQ(solver->put_CreateTraversalResult(VARIANT_FALSE), S_OK);
    ASSERT_EQ(solver->put_OutputLines(1), S_OK);
    // The fraction .5 is exact in binary, so equality and the text forms are exact too.
    // UseStartTime is not set here, yet the later tests need it on after this function, because
    // the usage 1 they expect is derived only for a start time in use.
    ASSERT_EQ(solver->put_StartTime(45000.5), S_OK);
    // A date such as 45000.5 would give a derived usage of 1. Storing 4 makes it visible whether a
    // form kept the stored value or worked it out anew.
    ASSERT_EQ(QueryAs<ITQDateTimeSynchronizeSolverDefinition>(solver)->put_DateTimeSynchronizeUsage(4), S_OK);
    const ComPtr<ITQTimeAwareSolverSettings3> time = QueryAs<ITQTimeAwareSolverSettings3>(solver);
    ASSERT_EQ(time->put_TimeOfDayIsUTC(VARIANT_TRUE), S_OK);
    ASSERT_EQ(time->put_InputDateTimeFieldsAreUTC(VARIANT_TRUE), S_OK);
    const ComPtr<ITQSolverDefinition> definition = QueryAs<ITQSolverDefinition>(solver);
    ASSERT_EQ(definition->put_ImpedanceAttributeName(HxCore::BString(u"Minutes")), S_OK);
    ASSERT_EQ(definition->put_RestrictUTurns(2), S_OK);
    ASSERT_EQ(definition->put_IgnoreInvalidLocations(VARIANT_FALSE), S_OK);
}

// The solver saved into an object stream of the document version.
Bytes SavedAt(ITQRouteSolver2* solver, LONG documentVersion) {
    // The stream carries the document version, from which Save picks the stream version. FALSE
    // asks Save not to clear the dirty flag, so the same solver can be saved repeatedly at
    // different versions.
    return testsupport::WrittenBytes(
        [&](IStream* stream) { EXPECT_EQ(QueryAs<IPersistStream>(solver)->Save(stream, FALSE), S_OK); },
        documentVersion);
}

std::string XmlOf(ITQRouteSolver2* solver, LONG namespaceVersion) {
    std::string text;
    EXPECT_EQ(platform::xml::SerializeToText(solver, u"Solver", namespaceVersion, &text), S_OK);
    return text;
}

// For saves that are expected to succeed. The test of a refused save calls Serialize itself,
// because it has to look at the writer afterwards.
std::string JsonOf(ITQRouteSolver2* solver) {
    ComPtr<IJSONObjectWriter> writer;
    EXPECT_EQ(platform::json::CreateWriter(writer.GetAddressOf()), S_OK);
    EXPECT_EQ(QueryAs<IJSONObjectSerialize>(solver)->Serialize(nullptr, writer.Get()), S_OK);
    std::string text;
    EXPECT_EQ(platform::json::ToText(writer.Get(), -1, &text), S_OK);
    return text;
}

// Text that does not parse is reported as a mistake in the test, while the solver's own answer
// goes back to the caller. The texts for refused documents must therefore be well-formed JSON.
HRESULT ReadJson(ITQRouteSolver2* solver, std::string_view text) {
    ComPtr<IJSONObjectReader> reader;
    EXPECT_EQ(platform::json::Parse(text, reader.GetAddressOf()), S_OK) << text;
    return QueryAs<IJSONObjectSerialize>(solver)->Deserialize(nullptr, reader.Get());
}

// A stream of the version written by hand: the base part with the property set, then the rows given.
struct HandStream {
    // The defaults describe a complete version 4 stream that loads, so a case names only what it
    // changes. Designated initialisers must keep the order of these members.
    uint16_t version = 4;
    // The property set's RoutesShape text; none: the key is left out.
    std::optional<std::u16string> shape = u"TRUE_LINES_WITH_MEASURES";
    bool withUseTimeWindows = true;
    // Without a stored usage, 2.5 loads with usage 5. The default usage below is 3, so the result
    // tells which of the two a load used.
    double startTime = 2.5;
    int16_t useStartTime = VARIANT_TRUE;
    uint32_t usage = 3;
};

// Writes the version word, then the base part through the solver's own SaveSolverSettings with a
// property set made here, then the rows the version has. The route settings come from that set, so
// a key can be left out or given a text that the solver would not write.
Bytes Written(const HandStream& hand) {
    const ComPtr<ITQRouteSolver2> writer = NewRouteSolver<ITQRouteSolver2>();
    ComPtr<IPropertySet> set;
    EXPECT_EQ(host::testing::CreateObject(CLSID_PropertySet, &set), S_OK);
    for (const char16_t* key : {u"FindBestSequence", u"PreserveFirstStop", u"PreserveLastStop",
                                u"UseTimeWindows", u"CreateTraversalResult"}) {
        if (hand.withUseTimeWindows || std::u16string_view(key) != u"UseTimeWindows") {
            // The flags are stored as 16-bit -1, the value of VARIANT_TRUE.
            EXPECT_EQ(set->SetProperty(HxCore::BString(key), HxCore::Variant(int16_t{-1})), S_OK);
        }
    }
    if (hand.shape) {
        EXPECT_EQ(set->SetProperty(HxCore::BString(u"RoutesShape"), HxCore::Variant(*hand.shape)), S_OK);
    }
    // InputDateTimeFieldsAreUTC is deliberately never put in the set, which is how the load test
    // sees what a missing optional key gives.
    EXPECT_EQ(set->SetProperty(HxCore::BString(u"TimeOfDayIsUTC"), HxCore::Variant(true)), S_OK);
    return testsupport::WrittenBytes([&](IStream* stream) {
        EXPECT_EQ(HxStreamWrite(stream, hand.version), S_OK);
        EXPECT_EQ(RouteSolverOf(writer.Get())->SaveSolverSettings(hand.version, stream, FALSE, set.Get()),
                  S_OK);
        // Version 0 gets no rows, versions 1 to 3 the start time and its flag, and version 4 the
        // usage too. The cast reads the version word as signed, so a word with its top bit set
        // would count as negative and get no rows.
        if (static_cast<int16_t>(hand.version) >= 1) {
            EXPECT_EQ(HxStreamWrite(stream, hand.startTime), S_OK);
            EXPECT_EQ(HxStreamWrite(stream, hand.useStartTime), S_OK);
        }
        // Version 5 also gets every row, so its refusal cannot come from a stream that ends too
        // early.
        if (static_cast<int16_t>(hand.version) >= 4) {
            EXPECT_EQ(HxStreamWrite(stream, hand.usage), S_OK);
        }
    });
}

// Start times that are no date at all, as XML writes them, and the setter's answer.
struct NoDate {
    // One row serves all the readers. The stream cases use the value, while the XML and JSON cases
    // use the text.
    double value;
    const char* xml;
    // Only the XML read answers with this code. The stream load gives E_FAIL for each of these
    // values, and the JSON read succeeds without taking the value.
    HRESULT hr;
};

// The top bit is set, which makes this a failure code, but the literal does not fit a signed
// 32-bit HRESULT without the cast.
constexpr HRESULT kTimeTooEarly = static_cast<HRESULT>(0x8004510F);
constexpr HRESULT kTimeTooLate = static_cast<HRESULT>(0x80045110);

// NaN counts as too early, and the infinities go by their sign. The last two rows are plus and
// minus 2^31, and both are refused.
const NoDate kNoDates[] = {
    {std::nan(""), "NaN", kTimeTooEarly},
    {HUGE_VAL, "INF", kTimeTooLate},
    {-HUGE_VAL, "-INF", kTimeTooEarly},
    {1e308, "1e308", kTimeTooLate},
    {-1e308, "-1e308", kTimeTooEarly},
    {2147483648.0, "2147483648", kTimeTooLate},
    {-2147483648.0, "-2147483648", kTimeTooEarly},
};

// The tests customise and save source_ and read into target_. The two are separate objects, so a
// setting that a form loses cannot be hidden by the value still held in the solver that was saved.
class TQRouteSolverPersistenceTest : public AttributeParameterTest {
protected:
    void SetUp() override {
        AttributeParameterTest::SetUp();
        source_ = NewRouteSolver<ITQRouteSolver2>();
        target_ = NewRouteSolver<ITQRouteSolver2>();
        ASSERT_TRUE(source_ && target_);
    }

    ComPtr<ITQRouteSolver2> source_;
    ComPtr<ITQRouteSolver2> target_;
};

TEST_F(TQRouteSolverPersistenceTest, StreamRoundTripKeepsEverySetting) {
    Customise(source_.Get());
    const RouteSettings expected = Read(source_.Get());
    const Bytes saved = SavedAt(source_.Get(), kCurrentDocumentVersion);
    // An ASSERT, because the next line indexes the first two bytes.
    ASSERT_GE(saved.size(), 2u);
    // The version word is stored low byte first, and the shift binds tighter than the bitwise or:
    // bytes 4 and 0 give 4.
    EXPECT_EQ(saved[0] | saved[1] << 8, 4);
    EXPECT_EQ(testsupport::LoadForm(target_.Get(), saved), S_OK);
    // S_FALSE means unchanged. This has to come before Read, whose switching of the start time
    // marks the solver changed.
    EXPECT_EQ(QueryAs<IPersistStream>(target_.Get())->IsDirty(), S_FALSE);
    EXPECT_EQ(Read(target_.Get()), expected);
    // What was loaded saves to the same bytes.
    EXPECT_EQ(SavedAt(target_.Get(), kCurrentDocumentVersion), saved);
}

TEST_F(TQRouteSolverPersistenceTest, EachStreamVersionLoadsItsRows) {
    struct Case {
        const char* name;
        HandStream stream;
        HRESULT hr;
        ULONG outputLines;
        double startTime;
        VARIANT_BOOL useStartTime;
        ULONG usage;
    };

    // TRUE_LINES becomes 3 from version 0 and 2 from versions 1 and 2. Version 0 keeps the default
    // start time of a third, although the struct holds 2.5, because that row is not written. Where
    // no usage is stored it is derived: 0.5 gives 2, 2.5 gives 5, 45000.5 gives 1, and an unused
    // start time gives 0.
    const Case cases[] = {
        // Version 0 had no plain true shape and no start-time rows.
        {"version 0 true lines",
         {.version = 0, .shape = u"TRUE_LINES"},
         S_OK,
         3,
         1.0 / 3.0,
         VARIANT_FALSE,
         0},
        {"version 0 straight",
         {.version = 0, .shape = u"STRAIGHT_LINES"},
         S_OK,
         1,
         1.0 / 3.0,
         VARIANT_FALSE,
         0},
        {"version 1 true lines", {.version = 1, .shape = u"TRUE_LINES"}, S_OK, 2, 2.5, VARIANT_TRUE, 5},
        {"version 2 true lines", {.version = 2, .shape = u"TRUE_LINES"}, S_OK, 2, 2.5, VARIANT_TRUE, 5},
        // Without a stored usage, a start time on generic day 0, a date and an unused start time.
        {"version 3 today", {.version = 3, .startTime = 0.5}, S_OK, 3, 0.5, VARIANT_TRUE, 2},
        {"version 3 date", {.version = 3, .startTime = 45000.5}, S_OK, 3, 45000.5, VARIANT_TRUE, 1},
        {"version 3 unused", {.version = 3, .useStartTime = VARIANT_FALSE}, S_OK, 3, 2.5, VARIANT_FALSE, 0},
        {"version 4", {.version = 4, .shape = u"NO_LINES"}, S_OK, 0, 2.5, VARIANT_TRUE, 3},
        {"version 4 start time before 1970 as saved",
         {.version = 4, .startTime = 100.0, .usage = 1},
         S_OK,
         3,
         100.0,
         VARIANT_TRUE,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new solver for each case, so that a default such as the start time of version 0 cannot
        // be a leftover from the case before.
        const ComPtr<ITQRouteSolver2> solver = NewRouteSolver<ITQRouteSolver2>();
        EXPECT_EQ(testsupport::LoadForm(solver.Get(), Written(c.stream)), c.hr);
        const RouteSettings read = Read(solver.Get());
        EXPECT_EQ(read.outputLines, c.outputLines);
        EXPECT_EQ(read.startTime, c.startTime);
        EXPECT_EQ(read.useStartTime, c.useStartTime);
        // Read turns the start time on to ask for this, and the unused case still expects 0. The
        // usage is therefore settled while loading and not when it is read.
        EXPECT_EQ(read.dateTimeSynchronizeUsage, c.usage);
        EXPECT_EQ(read.findBestSequence, VARIANT_TRUE);
        EXPECT_EQ(read.timeOfDayIsUTC, VARIANT_TRUE);
        // The key that is left out of the set counts as false.
        EXPECT_EQ(read.inputDateTimeFieldsAreUTC, VARIANT_FALSE);
    }
}

TEST_F(TQRouteSolverPersistenceTest, StreamsThatCannotBeReadAreRefused) {
    struct Case {
        const char* name;
        HandStream stream;
        HRESULT hr;
        const char16_t* message;
    };

    // Two kinds of answer: a bad version, usage or start time gives E_FAIL, while a missing
    // required key or an unknown shape name gives E_UNEXPECTED. Shape names are matched with their
    // case.
    const Case cases[] = {
        {"version 5", {.version = 5}, E_FAIL, u"General function failure."},
        {"no UseTimeWindows", {.withUseTimeWindows = false}, E_UNEXPECTED, u"Unexpected error."},
        {"no RoutesShape", {.shape = std::nullopt}, E_UNEXPECTED, u"Unexpected error."},
        {"RoutesShape in other case", {.shape = u"true_lines"}, E_UNEXPECTED, u"Unexpected error."},
        {"empty RoutesShape", {.shape = u""}, E_UNEXPECTED, u"Unexpected error."},
        {"synchronisation usage 6", {.usage = 6}, E_FAIL, u"General function failure."},
    };
    // Copied into a vector so that the start times that are no date can be added and run through
    // the same loop.
    std::vector<Case> refused(std::begin(cases), std::end(cases));
    for (const NoDate& time : kNoDates) {
        // The text is only the label here. The expected code is E_FAIL and not the row's own,
        // which belongs to the setter.
        refused.push_back({time.xml, {.startTime = time.value}, E_FAIL, u"General function failure."});
    }
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const ComPtr<ITQRouteSolver2> solver = NewRouteSolver<ITQRouteSolver2>();
        EXPECT_EQ(testsupport::LoadForm(solver.Get(), Written(c.stream)), c.hr);
        EXPECT_EQ(TakeThreadError().description, c.message);
    }
    // A refused version leaves the solver as it was.
    Customise(source_.Get());
    // The solver is customised first, so a load that reset it to its defaults before refusing the
    // version would show as a difference.
    const RouteSettings before = Read(source_.Get());
    EXPECT_EQ(testsupport::LoadForm(source_.Get(), Written({.version = 5})), E_FAIL);
    EXPECT_EQ(Read(source_.Get()), before);
    // A cut stream fails with the read's failure.
    Bytes cut = Written({});
    // The last row is the four-byte usage, so three bytes less leaves it incomplete while
    // everything before it is still whole.
    cut.resize(cut.size() - 3);
    EXPECT_TRUE(FAILED(testsupport::LoadForm(target_.Get(), cut)));
    EXPECT_EQ(QueryAs<IPersistStream>(target_.Get())->Load(nullptr), E_POINTER);
    EXPECT_EQ(TakeThreadError().description, u"Invalid pointer.");
}

TEST_F(TQRouteSolverPersistenceTest, EachDocumentVersionTakesItsSaveVersion) {
    Customise(source_.Get());
    // Replaces the 1 that Customise set, because the measured shape is the one that version 0 has
    // no name of its own for.
    ASSERT_EQ(source_->put_OutputLines(3), S_OK);

    struct Case {
        LONG documentVersion;
        int saveVersion;  // -1: nothing written
        ULONG loadedLines;
        // Whether the saved version has the start time and its flag. If not, the loaded solver
        // shows the default start time.
        bool startTimeRows;
    };

    // No document version here leads to stream version 1, so only the hand-written streams cover
    // reading it.
    const Case cases[] = {
        {0, -1, 0, false},
        // The measured shape is written as true lines, which version 0 reads back as measured.
        {1, 0, 3, false},
        {2, 2, 3, true},
        {3, 2, 3, true},
        {4, 3, 3, true},
        {6, 3, 3, true},
        {7, 4, 3, true},
        {kCurrentDocumentVersion, 4, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.documentVersion);
        const Bytes saved = SavedAt(source_.Get(), c.documentVersion);
        if (c.saveVersion < 0) {
            EXPECT_TRUE(saved.empty());
            // An empty stream has no version word, so there is nothing to load or compare.
            continue;
        }
        ASSERT_GE(saved.size(), 2u);
        EXPECT_EQ(saved[0] | saved[1] << 8, c.saveVersion);
        const ComPtr<ITQRouteSolver2> loaded = NewRouteSolver<ITQRouteSolver2>();
        EXPECT_EQ(testsupport::LoadForm(loaded.Get(), saved), S_OK);
        const RouteSettings read = Read(loaded.Get());
        EXPECT_EQ(read.outputLines, c.loadedLines);
        EXPECT_EQ(read.startTime, c.startTimeRows ? 45000.5 : 1.0 / 3.0);
        // Version 4 brings back the stored 4. Versions 2 and 3 derive 1 from the date 45000.5.
        // Version 0 has no start time in use and gives 0.
        EXPECT_EQ(read.dateTimeSynchronizeUsage, c.saveVersion >= 4 ? 4u : c.startTimeRows ? 1u : 0u);
        EXPECT_EQ(read.findBestSequence, VARIANT_TRUE);
        EXPECT_EQ(read.timeOfDayIsUTC, VARIANT_TRUE);
    }
    // Document version 1 keeps the other shapes as they are.
    ASSERT_EQ(source_->put_OutputLines(2), S_OK);
    const ComPtr<ITQRouteSolver2> loaded = NewRouteSolver<ITQRouteSolver2>();
    ASSERT_EQ(source_->put_OutputLines(1), S_OK);
    // Straight lines go through stream version 0 and come back as 1. Only true lines are read
    // differently there.
    EXPECT_EQ(testsupport::LoadForm(loaded.Get(), SavedAt(source_.Get(), 1)), S_OK);
    EXPECT_EQ(Read(loaded.Get()).outputLines, 1u);
}

TEST_F(TQRouteSolverPersistenceTest, AnOutputLinesValueWithoutANameIsNotSaved) {
    // The setter accepts any such number, so the value is first found out when a save has to write
    // its name.
    ASSERT_EQ(source_->put_OutputLines(17), S_OK);
    // The stream: nothing written.
    const Bytes stream = testsupport::WrittenBytes([&](IStream* s) {
        // SavedAt is no use here because it expects the save to succeed. The error is taken inside
        // the callback, right after the call that raised it.
        EXPECT_EQ(QueryAs<IPersistStream>(source_.Get())->Save(s, FALSE), E_INVALIDARG);
        const platform::testing::ThreadError error = TakeThreadError();
        EXPECT_EQ(error.description, u"Invalid argument.");
    });
    // Not even the two version bytes may be there, so the check has to run before the first write.
    EXPECT_TRUE(stream.empty());
    // A document that cannot hold the solver still takes it.
    EXPECT_TRUE(SavedAt(source_.Get(), 0).empty());
    // XML and JSON: the save fails before anything is written.
    std::string text;
    EXPECT_EQ(platform::xml::SerializeToText(source_.Get(), u"Solver", 11, &text), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
    ComPtr<IJSONObjectWriter> writer;
    ASSERT_EQ(platform::json::CreateWriter(writer.GetAddressOf()), S_OK);
    EXPECT_EQ(QueryAs<IJSONObjectSerialize>(source_.Get())->Serialize(nullptr, writer.Get()), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
    ASSERT_EQ(platform::json::ToText(writer.Get(), -1, &text), S_OK);
    // An empty object shows that the type member was not written either.
    EXPECT_EQ(text, "{}");
}

TEST_F(TQRouteSolverPersistenceTest, XmlRoundTripAndOldNamespaces) {
    Customise(source_.Get());
    const RouteSettings expected = Read(source_.Get());
    const std::string text = XmlOf(source_.Get(), 11);
    EXPECT_NE(text.find("<OutputLines>zantTQOutputLineStraight</OutputLines>"), std::string::npos) << text;
    EXPECT_NE(text.find("zantTQDateTimeSynchronizeToMapDateAndTimeOfDay"), std::string::npos);
    ASSERT_EQ(platform::xml::DeserializeFromText(text, target_.Get()), S_OK);
    EXPECT_EQ(Read(target_.Get()), expected);

    // Below namespace version 5 the element stays empty; reading it gives the defaults.
    const std::string old = XmlOf(source_.Get(), 4);
    // Neither the route settings nor the base ones, such as the impedance, may appear.
    EXPECT_EQ(old.find("FindBestSequence"), std::string::npos) << old;
    EXPECT_EQ(old.find("ImpedanceAttributeName"), std::string::npos) << old;
    // A customised solver and a new one must give the same text here, which shows that no setting
    // at all gets into the old form.
    EXPECT_EQ(old, XmlOf(NewRouteSolver<ITQRouteSolver2>().Get(), 4));
    // The target still holds the customised settings from the first read, so the defaults checked
    // next can only come from this read resetting it.
    ASSERT_EQ(platform::xml::DeserializeFromText(old, target_.Get()), S_OK);
    EXPECT_EQ(Read(target_.Get()), Read(NewRouteSolver<ITQRouteSolver2>().Get()));
}

TEST_F(TQRouteSolverPersistenceTest, XmlWithoutRouteElementsReadsTheirDefaults) {
    Customise(source_.Get());
    std::string text = XmlOf(source_.Get(), 11);
    // Without OutputLines and DateTimeSynchronizeUsage: 3, and the usage its start time implies.
    for (const std::string element : {"OutputLines", "DateTimeSynchronizeUsage"}) {
        // The search is for the exact tags, so the element must be written without attributes or a
        // namespace prefix.
        const size_t start = text.find("<" + element + ">");
        const size_t end = text.find("</" + element + ">");
        ASSERT_NE(start, std::string::npos);
        ASSERT_NE(end, std::string::npos);
        // A closing tag is three characters longer than the name. For OutputLines that is 11 + 3 =
        // 14, so the erase covers everything from the opening tag to the end of the closing one.
        text.erase(start, end + element.size() + 3 - start);
    }
    // The target holds 0 and the source 1, so a 3 after the read can only be the default for the
    // missing element.
    ASSERT_EQ(target_->put_OutputLines(0), S_OK);
    ASSERT_EQ(platform::xml::DeserializeFromText(text, target_.Get()), S_OK);
    RouteSettings expected = Read(source_.Get());
    expected.outputLines = 3;
    // The start time 45000.5 is a date.
    expected.dateTimeSynchronizeUsage = 1;
    EXPECT_EQ(Read(target_.Get()), expected);
    // Without a start time in use, none is derived.
    ASSERT_EQ(source_->put_UseStartTime(VARIANT_FALSE), S_OK);
    text = XmlOf(source_.Get(), 11);
    const size_t start = text.find("<DateTimeSynchronizeUsage>");
    const size_t end = text.find("</DateTimeSynchronizeUsage>");
    ASSERT_NE(end, std::string::npos);
    // The 27 is the length of the closing tag: 24 characters of name and three of markup.
    text.erase(start, end + 27 - start);
    ASSERT_EQ(platform::xml::DeserializeFromText(text, target_.Get()), S_OK);
    // The read before left 1 in the target, so 0 shows that the usage was set anew and not merely
    // left alone.
    EXPECT_EQ(Read(target_.Get()).dateTimeSynchronizeUsage, 0u);
}

TEST_F(TQRouteSolverPersistenceTest, JsonRoundTripAndItsType) {
    Customise(source_.Get());
    const RouteSettings expected = Read(source_.Get());
    const std::string text = JsonOf(source_.Get());
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: the type has to be the first member.
    EXPECT_EQ(text.rfind("{\"type\":\"TQRouteSolver\"", 0), 0u) << text;
    EXPECT_NE(text.find("\"outputLines\":\"zantTQOutputLineStraight\""), std::string::npos);
    EXPECT_NE(text.find("\"startTime\":45000.5"), std::string::npos);
    ASSERT_EQ(ReadJson(target_.Get(), text), S_OK);
    EXPECT_EQ(Read(target_.Get()), expected);

    const RouteSettings fresh = Read(NewRouteSolver<ITQRouteSolver2>().Get());

    struct Case {
        const char* text;
        HRESULT hr;
        // The value FindBestSequence has after a successful read. It has no effect in the rows
        // that fail.
        bool read;
    };

    // The type is compared without regard to case, but it must be present, be text and match as a
    // whole. Missing, empty, longer and numeric types are each refused.
    const Case cases[] = {
        {R"({"type":"tqroutesolver","findBestSequence":true})", S_OK, true},
        {R"({"type":"TQROUTESOLVER"})", S_OK, false},
        {R"({"findBestSequence":true})", E_FAIL, false},
        {R"({"type":"","findBestSequence":true})", E_FAIL, false},
        {R"({"type":"TQRouteSolverX","findBestSequence":true})", E_FAIL, false},
        {R"({"type":7,"findBestSequence":true})", E_FAIL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ComPtr<ITQRouteSolver2> solver = NewRouteSolver<ITQRouteSolver2>();
        // Customising first makes both outcomes visible: a refused text must keep these values,
        // and an accepted one must replace them with defaults.
        Customise(solver.Get());
        const RouteSettings before = Read(solver.Get());
        EXPECT_EQ(ReadJson(solver.Get(), c.text), c.hr);
        if (FAILED(c.hr)) {
            // Nothing changes.
            EXPECT_EQ(Read(solver.Get()), before);
        } else {
            // Every setting the object does not hold is back at its default.
            RouteSettings want = fresh;
            // The solver held true before the read. The second row has no such member and must
            // therefore go back to false, while the first row sets it to true again.
            want.findBestSequence = c.read ? VARIANT_TRUE : VARIANT_FALSE;
            EXPECT_EQ(Read(solver.Get()), want);
        }
    }
}

// A start time that is no date fails the XML read with the setter's answer and is not taken from JSON, whose
// members of another kind keep their defaults. A date before 1970 is kept, for the solve to report.
TEST_F(TQRouteSolverPersistenceTest, XmlAndJsonReadersRefuseStartTimesThatAreNoDate) {
    ASSERT_EQ(source_->put_StartTime(45000.5), S_OK);
    const std::string text = XmlOf(source_.Get(), 11);
    const size_t start = text.find("<StartTime>");
    const size_t end = text.find("</StartTime>");
    ASSERT_NE(end, std::string::npos);
    // Keeps everything before the opening tag and everything from the closing tag on, and puts the
    // new value between them, so the start time is the only difference between the documents.
    const auto withStartTime = [&](const std::string& value) {
        return text.substr(0, start) + "<StartTime>" + value + text.substr(end);
    };
    const double fresh = Read(NewRouteSolver<ITQRouteSolver2>().Get()).startTime;
    for (const NoDate& time : kNoDates) {
        SCOPED_TRACE(time.xml);
        const ComPtr<ITQRouteSolver2> solver = NewRouteSolver<ITQRouteSolver2>();
        EXPECT_EQ(platform::xml::DeserializeFromText(withStartTime(time.xml), solver.Get()), time.hr);
        (void)TakeThreadError();
        // JSON has no number for NaN or the infinities, so only the finite values can be put in a
        // text that parses.
        if (std::isfinite(time.value)) {
            EXPECT_EQ(ReadJson(solver.Get(),
                               std::string(R"({"type":"TQRouteSolver","startTime":)") + time.xml + "}"),
                      S_OK);
            // The read as a whole succeeds and the start time stays at its default, whereas the
            // XML read above fails for the same value.
            EXPECT_EQ(Read(solver.Get()).startTime, fresh);
        }
    }
    // Both values accepted here lie before 1970. Counted as automation dates, from 30 December
    // 1899, 100 falls in April 1900 and -5 in December 1899.
    ASSERT_EQ(platform::xml::DeserializeFromText(withStartTime("100"), target_.Get()), S_OK);
    EXPECT_EQ(Read(target_.Get()).startTime, 100.0);
    ASSERT_EQ(ReadJson(target_.Get(), R"({"type":"TQRouteSolver","startTime":-5})"), S_OK);
    EXPECT_EQ(Read(target_.Get()).startTime, -5.0);
}

// The allocation-failure sweeps of the four persisted forms.
struct RoutePersistence {
    using Fixture = AttributeParameterTest;
    using Settings = RouteSettings;

    // The sweeps handle the solver as a plain IUnknown, so each function here asks for the route
    // interface itself.
    static ComPtr<IUnknown> New() { return NewRouteSolver<ITQRouteSolver2>(); }

    static void Customise(IUnknown* solver) {
        // The qualification is needed. An unqualified Customise would find this member first, and
        // since the interface pointer converts to IUnknown it would call itself without end.
        meridane::testing::Customise(QueryAs<ITQRouteSolver2>(solver).Get());
    }

    static Settings Read(IUnknown* solver) {
        // Qualified for the same reason as in Customise.
        return meridane::testing::Read(QueryAs<ITQRouteSolver2>(solver).Get());
    }

    // The value 2 differs from both the default 3 and the 1 that Customise sets, so the change
    // shows against either state.
    static HRESULT Touch(IUnknown* solver) { return QueryAs<ITQRouteSolver2>(solver)->put_OutputLines(2); }

    // A failure the reader absorbed leaves a setting at its default, never a wrong value.
    static void ExpectAbsorbedRead(const Settings& read, const Settings& expected) {
        // With Customise in effect the expected value is 1, so 1 and the default 3 pass, while 0
        // or 2 would mean that a failed allocation had produced a wrong shape.
        EXPECT_TRUE(read.outputLines == expected.outputLines || read.outputLines == 3u) << read.outputLines;
    }
};

}  // namespace
}  // namespace meridane::testing

namespace testsupport {
// googletest needs the instantiation in the namespace that defines the suite. RoutePersistence can
// still be named from here, because its unnamed namespace is part of this same translation unit.
INSTANTIATE_TYPED_TEST_SUITE_P(Route, PersistenceSweeps, meridane::testing::RoutePersistence);
}  // namespace testsupport
