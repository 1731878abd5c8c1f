// The OD cost matrix solver's own settings with their checks, its persistence at every stream and document
// version, and its context classes.

#include "odmatrix/TQODCostMatrixSolver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/schema.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/json/json.h"
#include "platform/os/registry.h"
#include "platform/xml/serialize.h"

#include "solver/SolverSettingsLookup.h"
#include "tests/odmatrix/ODSolverFixture.h"
#include "tests/support/DocumentText.h"
#include "tests/support/PersistenceSweeps.h"
#include "tests/support/QueryAs.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using host::testing::CreateObject;
using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using Bytes = std::vector<uint8_t>;

// The top bit of each literal is set, so the unsigned value does not fit the signed HRESULT as it
// stands. The cast keeps the bit pattern and gives a negative, failing code that compares equal to
// what the setters return.
constexpr HRESULT kConversionFailed = static_cast<HRESULT>(0x8004502E);
constexpr HRESULT kLineShapeNotSupported = static_cast<HRESULT>(0x8004506E);
constexpr HRESULT kTooEarly = static_cast<HRESULT>(0x8004510F);
constexpr HRESULT kTooLate = static_cast<HRESULT>(0x80045110);
constexpr HRESULT kEndTime = static_cast<HRESULT>(0x80045116);

// A real date: 2024-03-06 (a Wednesday) at 06:00.
constexpr double kWednesdayMorning = 45357.25;

// Every setting of the class, as its getters answer them.
struct ODSettings {
    HxCore::Variant targetCount;
    HxCore::Variant cutoff;
    // The numbers start at values that no test here expects, so a getter that answers S_OK without
    // writing its result shows up as a mismatch instead of passing for a default.
    LONG outputLines = -1;
    LONG matrixType = -1;
    VARIANT_BOOL populate = 0;
    double timeOfDay = -1.0;
    ULONG timeUsage = 0xFFFFFFFF;
    VARIANT_BOOL isUtc = 0;
    ULONG synchronize = 0xFFFFFFFF;

    // Compares exactly, the time of day included. The tests rely on this to show that a refused
    // put or a failed load left every setting untouched, and a time of day that is not a number
    // would never compare equal.
    bool operator==(const ODSettings& other) const {
        return VariantsEqual(targetCount, other.targetCount) && VariantsEqual(cutoff, other.cutoff) &&
               outputLines == other.outputLines && matrixType == other.matrixType &&
               populate == other.populate && timeOfDay == other.timeOfDay && timeUsage == other.timeUsage &&
               isUtc == other.isUtc && synchronize == other.synchronize;
    }

    // The variant type counts as part of the value: an integer 4 and a double 4.0 differ, and so
    // do VT_NULL and VT_EMPTY, which matters because the setters convert types but keep empty
    // values.
    static bool VariantsEqual(const VARIANT& a, const VARIANT& b) {
        if (a.vt != b.vt) {
            return false;
        }
        switch (a.vt) {
            case VT_I4:
                return a.lVal == b.lVal;
            case VT_R8:
                return a.dblVal == b.dblVal;
            // Meant for VT_NULL and VT_EMPTY, which carry no value beyond their type. A setting
            // held in another type needs a case of its own, or two different values of it would
            // compare equal.
            default:
                return true;
        }
    }
};

// Takes a snapshot through the public getters, which are spread over three interfaces of the same
// object. The checks are EXPECT because ASSERT cannot be used in a function that returns a value,
// so a failing getter is recorded and the rest are still read.
ODSettings Read(ITQSolver* solver) {
    ODSettings s;
    const ComPtr<ITQODCostMatrixSolver2> od = QueryAs<ITQODCostMatrixSolver2>(solver);
    const ComPtr<ITQTimeAwareSolverSettings2> time = QueryAs<ITQTimeAwareSolverSettings2>(solver);
    EXPECT_EQ(od->get_DefaultTargetDestinationCount(&s.targetCount), S_OK);
    EXPECT_EQ(od->get_DefaultCutoff(&s.cutoff), S_OK);
    EXPECT_EQ(od->get_OutputLines(&s.outputLines), S_OK);
    EXPECT_EQ(od->get_MatrixResultType(&s.matrixType), S_OK);
    EXPECT_EQ(od->get_PopulateODLines(&s.populate), S_OK);
    EXPECT_EQ(time->get_TimeOfDay(&s.timeOfDay), S_OK);
    EXPECT_EQ(time->get_TimeOfDayUsage(&s.timeUsage), S_OK);
    EXPECT_EQ(time->get_TimeOfDayIsUTC(&s.isUtc), S_OK);
    EXPECT_EQ(
        QueryAs<ITQDateTimeSynchronizeSolverDefinition>(solver)->get_DateTimeSynchronizeUsage(&s.synchronize),
        S_OK);
    return s;
}

// Every setting of the solver away from its default.
void Change(IUnknown* solver) {
    const ComPtr<ITQODCostMatrixSolver2> od = QueryAs<ITQODCostMatrixSolver2>(solver);
    const ComPtr<ITQTimeAwareSolverSettings2> time = QueryAs<ITQTimeAwareSolverSettings2>(solver);
    // The XML tests look for this 4 and the 12.5 below as text, in ">4<" and in the DefaultCutoff
    // element, so a new value here needs the same change there.
    EXPECT_EQ(od->put_DefaultTargetDestinationCount(HxCore::Variant(int32_t{4})), S_OK);
    EXPECT_EQ(od->put_DefaultCutoff(HxCore::Variant(12.5)), S_OK);
    EXPECT_EQ(od->put_OutputLines(zantTQOutputLineNone), S_OK);
    EXPECT_EQ(od->put_MatrixResultType(TQODCostMatrixSolver::kMatrixUpdate), S_OK);
    EXPECT_EQ(od->put_PopulateODLines(VARIANT_FALSE), S_OK);
    EXPECT_EQ(time->put_TimeOfDay(kWednesdayMorning), S_OK);
    EXPECT_EQ(time->put_TimeOfDayUsage(zantTQTimeOfDayUseAsStartTime), S_OK);
    EXPECT_EQ(time->put_TimeOfDayIsUTC(VARIANT_TRUE), S_OK);
    // Comes last because this put can rewrite the time of day and its usage. Usage 4 leaves both
    // as set above, and it differs from the 1 that a version 5 stream derives from a date, so the
    // stream test can tell a stored usage from a derived one.
    EXPECT_EQ(QueryAs<ITQDateTimeSynchronizeSolverDefinition>(solver)->put_DateTimeSynchronizeUsage(4), S_OK);
}

// A solver with every setting away from its default.
ComPtr<ITQSolver> Changed() {
    ComPtr<ITQSolver> solver = ODSolverTest::NewSolver();
    Change(solver.Get());
    return solver;
}

// Adds nothing to the shared fixture. TEST_F takes the suite name from the fixture class, so the
// separate name keeps these tests a suite of their own.
class TQODCostMatrixSolverTest : public ODSolverTest {};

TEST_F(TQODCostMatrixSolverTest, ANewSolverHasTheDefaultsAndAnswersItsInterfaces) {
    const ComPtr<ITQSolver> solver = ODSolverTest::NewSolver();
    const ODSettings s = Read(solver.Get());
    // No limit is VT_NULL on a new solver. VT_EMPTY means the same but only gets there through a
    // setter, which keeps it as given, so the two stay distinguishable.
    EXPECT_EQ(s.targetCount.vt, VT_NULL);
    EXPECT_EQ(s.cutoff.vt, VT_NULL);
    EXPECT_EQ(s.outputLines, 1);
    EXPECT_EQ(s.matrixType, 0);
    EXPECT_EQ(s.populate, VARIANT_TRUE);
    // A third of a day is 08:00. The comparison is exact, so the default has to be the same double
    // that 1.0 / 3.0 gives.
    EXPECT_EQ(s.timeOfDay, 1.0 / 3.0);
    EXPECT_EQ(s.timeUsage, 0);
    EXPECT_EQ(s.isUtc, VARIANT_FALSE);
    EXPECT_EQ(s.synchronize, 0);

    HxCore::BString name;
    ASSERT_EQ(solver->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"OD Cost Matrix Solver");
    ASSERT_EQ(solver->get_DisplayName(&name), S_OK);
    EXPECT_EQ(name.View(), u"OD Cost Matrix");
    EXPECT_EQ(solver->get_Name(nullptr), E_POINTER);
    // A refusal leaves its text on the thread as well as returning a code. Taking it here pairs
    // the text with the null-pointer call just made.
    EXPECT_EQ(TakeThreadError().description, u"Invalid pointer.");

    // Each pair of interface versions is one table.
    EXPECT_EQ(QueryAs<ITQODCostMatrixSolver>(solver.Get()).Get(),
              static_cast<ITQODCostMatrixSolver*>(QueryAs<ITQODCostMatrixSolver2>(solver.Get()).Get()));
    EXPECT_EQ(
        QueryAs<ITQTimeAwareSolverSettings>(solver.Get()).Get(),
        static_cast<ITQTimeAwareSolverSettings*>(QueryAs<ITQTimeAwareSolverSettings2>(solver.Get()).Get()));
    EXPECT_TRUE(QueryAs<ITQODCostMatrixSolverImpl>(solver.Get()));
    EXPECT_TRUE(QueryAs<ITQSolverDefinition>(solver.Get()));
    // Follows from the usage of 0 read above: the 08:00 default is present but not in use until a
    // usage is set.
    EXPECT_FALSE(TQODCostMatrixSolver::From(solver.Get())->UsesTimeOfDay());
}

TEST_F(TQODCostMatrixSolverTest, SettersStoreConvertedValuesAndRefuseOthersLeavingTheSetting) {
    const ComPtr<ITQSolver> solver = ODSolverTest::NewSolver();
    const ComPtr<ITQODCostMatrixSolver2> od = QueryAs<ITQODCostMatrixSolver2>(solver.Get());
    const ComPtr<ITQTimeAwareSolverSettings2> time = QueryAs<ITQTimeAwareSolverSettings2>(solver.Get());

    HxCore::Variant value;
    // Text that reads as a number is accepted and stored as a double, so the getter answers VT_R8
    // with 5.0 and not the string. The count works the same way toward an integer: 3.0 goes in and
    // VT_I4 with 3 comes out.
    ASSERT_EQ(od->put_DefaultCutoff(HxCore::Variant(std::u16string_view(u"5"))), S_OK);
    ASSERT_EQ(od->get_DefaultCutoff(&value), S_OK);
    EXPECT_EQ(value.vt, VT_R8);
    EXPECT_EQ(value.dblVal, 5.0);
    ASSERT_EQ(od->put_DefaultTargetDestinationCount(HxCore::Variant(3.0)), S_OK);
    ASSERT_EQ(od->get_DefaultTargetDestinationCount(&value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 3);
    EXPECT_TRUE(TQODCostMatrixSolver::From(solver.Get())->SettingsChanged());

    // Taken after the accepted puts, so the snapshot holds a count of 3 and a cutoff of 5.0. A
    // refused put that fell back to the default would therefore show as a change, which it would
    // not on a new solver.
    const ODSettings before = Read(solver.Get());

    struct Refusal {
        const char* what;
        // The setters take different argument types, so each row wraps its call in a closure. The
        // closures capture the interface pointers by reference and must run while these are in
        // scope.
        std::function<HRESULT()> put;
        HRESULT hr;
        std::u16string_view text;
    };

    // The rows probe just outside each accepted range, such as matrix types -1 and 3 around 0 to
    // 2. A time of day has two accepted ranges with a gap between them: small numbers stand for
    // generic weekdays and dates start at 25569, so 100.0 falls in the gap and is too early just
    // like -0.5. Day 2958465 is the last of the year 9999, which puts 2958466.5 past the end.
    const Refusal refusals[] = {
        {"negative cutoff", [&] { return od->put_DefaultCutoff(HxCore::Variant(-1.0)); }, E_INVALIDARG,
         u"Invalid argument."},
        {"negative count",
         [&] { return od->put_DefaultTargetDestinationCount(HxCore::Variant(int32_t{-2})); }, E_INVALIDARG,
         u"Invalid argument."},
        {"text cutoff", [&] { return od->put_DefaultCutoff(HxCore::Variant(std::u16string_view(u"far"))); },
         kConversionFailed, u"Unable to convert solver input to type required by the solver."},
        {"line shape 2", [&] { return od->put_OutputLines(2); }, kLineShapeNotSupported,
         u"The OD Cost Matrix solver only supports no line shape or straight line shape"},
        {"matrix type 3", [&] { return od->put_MatrixResultType(3); }, E_INVALIDARG, u"Invalid argument."},
        {"matrix type -1", [&] { return od->put_MatrixResultType(-1); }, E_INVALIDARG, u"Invalid argument."},
        {"end time", [&] { return time->put_TimeOfDayUsage(2); }, kEndTime,
         u"The OD cost matrix solver does not support using the TimeOfDay as an end time."},
        {"usage 3", [&] { return time->put_TimeOfDayUsage(3); }, E_INVALIDARG, u"Invalid argument."},
        {"below zero", [&] { return time->put_TimeOfDay(-0.5); }, kTooEarly,
         u"TimeOfDay value is before Jan. 1, 1970."},
        {"before 1970", [&] { return time->put_TimeOfDay(100.0); }, kTooEarly,
         u"TimeOfDay value is before Jan. 1, 1970."},
        {"after 9999", [&] { return time->put_TimeOfDay(2958466.5); }, kTooLate,
         u"TimeOfDay value is after Dec. 31, 9999."},
        {"synchronize 6",
         [&] {
             return QueryAs<ITQDateTimeSynchronizeSolverDefinition>(solver.Get())
                 ->put_DateTimeSynchronizeUsage(6);
         },
         E_INVALIDARG, u"Invalid argument."},
    };
    // The rows share one solver, so each also runs against the state the earlier refusals left.
    // The error text is taken before Read makes further calls on this thread, so that it belongs
    // to the put under test.
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.put(), r.hr);
        EXPECT_EQ(TakeThreadError().description, r.text);
        EXPECT_EQ(Read(solver.Get()), before);
    }

    // Empty values mean no limit and are kept as they are; a generic weekday is a time of day.
    ASSERT_EQ(od->put_DefaultCutoff(HxCore::Variant()), S_OK);
    ASSERT_EQ(od->get_DefaultCutoff(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
    // Day 7 at noon, in the small range that names a weekday and not a date.
    EXPECT_EQ(time->put_TimeOfDay(7.5), S_OK);
    // Day 25569 is 1970-01-01 in automation dates, so midnight of that day is the lower edge of
    // the accepted dates.
    EXPECT_EQ(time->put_TimeOfDay(25569.0), S_OK);
    EXPECT_EQ(od->get_OutputLines(nullptr), E_POINTER);
    EXPECT_EQ(time->get_TimeOfDay(nullptr), E_POINTER);
}

TEST_F(TQODCostMatrixSolverTest, DateTimeSynchronizationRewritesTheTimeOfDay) {
    // The expected values follow from 45357.25. Its fraction 0.25 is 06:00, which is what today
    // and now keep. For the day of week, 45357 leaves 4 when divided by 7, and day 4 is a
    // Wednesday in automation dates, so the result is 4 + 0.25 = 4.25.
    struct Case {
        const char* what;
        double timeOfDay;
        LONG usage;
        double expectedTime;
        LONG expectedTimeUsage;
    };

    // Reference-free cases only: a real date keeps its time of day as today or as its weekday.
    const Case cases[] = {
        {"none turns time of day off", kWednesdayMorning, 0, kWednesdayMorning, 0},
        {"today keeps the time", kWednesdayMorning, 2, 0.25, 1},
        {"now keeps the time", kWednesdayMorning, 3, 0.25, 1},
        {"day of week of a date", kWednesdayMorning, 5, 4.25, 1},
        {"a weekday stays", 2.75, 5, 2.75, 1},
        {"map time unchanged", kWednesdayMorning, 4, kWednesdayMorning, 1},
        {"custom keeps a date", kWednesdayMorning, 1, kWednesdayMorning, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a new solver because the put under test overwrites the time of day, and
        // the next case must start from its own value.
        const ComPtr<ITQSolver> solver = ODSolverTest::NewSolver();
        const ComPtr<ITQTimeAwareSolverSettings2> time = QueryAs<ITQTimeAwareSolverSettings2>(solver.Get());
        ASSERT_EQ(time->put_TimeOfDay(c.timeOfDay), S_OK);
        // The usage is turned on before the synchronization is set, so that the first case can
        // show it going back to 0 and the others can show it staying at 1.
        ASSERT_EQ(time->put_TimeOfDayUsage(1), S_OK);
        ASSERT_EQ(QueryAs<ITQDateTimeSynchronizeSolverDefinition>(solver.Get())
                      ->put_DateTimeSynchronizeUsage(c.usage),
                  S_OK);
        const ODSettings s = Read(solver.Get());
        EXPECT_DOUBLE_EQ(s.timeOfDay, c.expectedTime);
        EXPECT_EQ(s.timeUsage, c.expectedTimeUsage);
        EXPECT_EQ(s.synchronize, c.usage);
    }
    // Any usage but none turns an unused time of day on; custom resolves a generic weekday to a date.
    const ComPtr<ITQSolver> solver = ODSolverTest::NewSolver();
    ASSERT_EQ(QueryAs<ITQDateTimeSynchronizeSolverDefinition>(solver.Get())->put_DateTimeSynchronizeUsage(1),
              S_OK);
    const ODSettings s = Read(solver.Get());
    EXPECT_EQ(s.timeUsage, 1);
    // The date chosen is not pinned; the test only asks for a real one, at 25569 or later, that
    // still falls at 08:00. The fraction needs a tolerance because a day number in the tens of
    // thousands takes up bits of the double, so 1/3 does not survive the sum exactly.
    EXPECT_GE(s.timeOfDay, 25569.0);
    EXPECT_NEAR(s.timeOfDay - std::floor(s.timeOfDay), 1.0 / 3.0, 1e-9);
}

// ---- Persistence

TEST_F(TQODCostMatrixSolverTest, StreamsOfEveryDocumentVersionCarryTheFieldsOfTheirVersion) {
    const ComPtr<ITQSolver> source = Changed();
    const ODSettings changed = Read(source.Get());
    // These are the values a field falls back to when the stream is too old to hold it. The
    // targets below start out as new solvers, so a missing field must leave exactly these.
    const ODSettings fresh = Read(ODSolverTest::NewSolver().Get());
    // Document versions 1 .. 6 take stream versions 0, 2, 3, 4, 5, 5; later ones 6; version 0 cannot hold it.
    const int16_t streamVersions[] = {-1, 0, 2, 3, 4, 5, 5, 6, 6, 6, 6, 6};
    // The array is indexed by document version and has entries for 0 to 11. Raising
    // kCurrentDocumentVersion beyond that needs a further entry, or the loop reads past the end.
    for (LONG documentVersion = 0; documentVersion <= kCurrentDocumentVersion; ++documentVersion) {
        SCOPED_TRACE(documentVersion);
        const Bytes bytes = testsupport::SavedForm(source.Get(), documentVersion);
        const int16_t version = streamVersions[documentVersion];
        if (version < 0) {
            // A document version that cannot hold the solver yields no bytes at all, not even a
            // version number, so there is nothing to load back.
            EXPECT_TRUE(bytes.empty());
            continue;
        }
        ASSERT_GE(bytes.size(), 2U);
        // The stream begins with its version as a 16-bit integer, low byte first.
        EXPECT_EQ(bytes[0] | (bytes[1] << 8), version);
        const ComPtr<ITQSolver> target = ODSolverTest::NewSolver();
        ASSERT_EQ(testsupport::LoadForm(target.Get(), bytes), S_OK);
        const ODSettings loaded = Read(target.Get());
        // The property set always travels; the rest by version.
        EXPECT_TRUE(ODSettings::VariantsEqual(loaded.targetCount, changed.targetCount));
        EXPECT_TRUE(ODSettings::VariantsEqual(loaded.cutoff, changed.cutoff));
        EXPECT_EQ(loaded.outputLines, changed.outputLines);
        EXPECT_EQ(loaded.isUtc, changed.isUtc);
        // The matrix type and the populate flag enter at stream version 3. Document version 2
        // writes stream version 2, so both come back as defaults there, while document version 3
        // brings back the changed values.
        EXPECT_EQ(loaded.matrixType, version >= 3 ? changed.matrixType : fresh.matrixType);
        EXPECT_EQ(loaded.populate, version >= 3 ? changed.populate : fresh.populate);
        // The time of day and its usage enter together at stream version 5, one version before the
        // synchronize usage. A version 5 stream therefore has a date to derive the usage from,
        // giving 1, while older ones have only the default and give 0.
        EXPECT_EQ(loaded.timeOfDay, version >= 5 ? changed.timeOfDay : fresh.timeOfDay);
        EXPECT_EQ(loaded.timeUsage, version >= 5 ? changed.timeUsage : fresh.timeUsage);
        // Without the field, the usage is derived from the time of day: a date is a custom date.
        EXPECT_EQ(loaded.synchronize, version >= 6 ? changed.synchronize : (version >= 5 ? 1 : 0));
        // S_FALSE is the answer for no unsaved changes. A load has to leave the solver in that
        // state even when older streams made it fill in or derive fields.
        EXPECT_EQ(QueryAs<IPersistStream>(target.Get())->IsDirty(), S_FALSE);
    }
}

TEST_F(TQODCostMatrixSolverTest, StreamsThatCannotBeStoredAreRefusedAndLeaveTheSolverAsItWas) {
    const Bytes good = testsupport::SavedForm(Changed().Get());
    // The patches below reach back 22 bytes from the end, so a shorter stream would make them
    // write before its start. The check stops the test first.
    ASSERT_GE(good.size(), 24U);

    struct Case {
        const char* what;
        Bytes bytes;
    };

    // Overwrites four bytes, low byte first, at a distance counted from the end, because the part
    // before the tail varies in length. The tail is matrix type (4 bytes), populate flag (2), time
    // of day (8), its usage (4) and synchronize usage (4). Counting back, the synchronize usage
    // starts at 4, the time usage at 8 and the matrix type at 4 + 2 + 8 + 4 + 4 = 22. A new field
    // at the end shifts all of these.
    auto patched = [&](size_t fromEnd, int32_t value) {
        Bytes bytes = good;
        for (size_t i = 0; i < 4; ++i) {
            bytes[bytes.size() - fromEnd + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
        }
        return bytes;
    };
    Bytes newer = good;
    // The low byte of the version. The current version is 6 and its high byte is zero, so this
    // makes the stream one version newer than the solver can read while all else stays valid.
    newer[0] = 7;
    const Case cases[] = {
        {"version 7", newer},
        {"synchronize usage 6", patched(4, 6)},
        {"time of day usage 3", patched(8, 3)},
        {"matrix type -1", patched(22, -1)},
        {"tail cut short", Bytes(good.begin(), good.end() - 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ComPtr<ITQSolver> target = ODSolverTest::NewSolver();
        // A setting that Read does not cover. It lets the test notice a failed load that replaced
        // other parts of the solver before it reached the bad field in the tail.
        ASSERT_EQ(
            QueryAs<ITQSolverDefinition>(target.Get())->put_ImpedanceAttributeName(HxCore::BString(u"Kept")),
            S_OK);
        const ODSettings before = Read(target.Get());
        // The dirty state is recorded rather than assumed, since the test only asks that a failed
        // load does not alter it.
        const HRESULT dirty = QueryAs<IPersistStream>(target.Get())->IsDirty();
        EXPECT_EQ(testsupport::LoadForm(target.Get(), c.bytes), E_FAIL);
        EXPECT_EQ(Read(target.Get()), before);
        HxCore::BString impedance;
        ASSERT_EQ(QueryAs<ITQSolverDefinition>(target.Get())->get_ImpedanceAttributeName(&impedance), S_OK);
        EXPECT_EQ(impedance.View(), u"Kept");
        EXPECT_EQ(QueryAs<IPersistStream>(target.Get())->IsDirty(), dirty);
    }
    EXPECT_EQ(QueryAs<IPersistStream>(ODSolverTest::NewSolver().Get())->Load(nullptr), E_POINTER);
}

using testsupport::JsonOf;
using testsupport::ReadJson;
using testsupport::XmlOf;

// Returns void because ASSERT needs that. A failed search ends only this helper and the caller
// goes on with the text unchanged. Just the first match is replaced, so the search text must pick
// out the intended place.
void ReplaceOnce(std::string* text, std::string_view from, std::string_view to) {
    const size_t at = text->find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << *text;
    text->replace(at, from.size(), to);
}

TEST_F(TQODCostMatrixSolverTest, XmlRoundTripsTheSettingsAndRefusesANegativeCount) {
    const ComPtr<ITQSolver> source = Changed();
    const std::string text = XmlOf(source.Get(), 11);
    // Enumerations travel in XML by name, not by number. The unknown-name check further down
    // depends on this text being present.
    EXPECT_NE(text.find("zantTQODCostMatrixUpdate"), std::string::npos);
    EXPECT_NE(text.find("zantTQOutputLineNone"), std::string::npos);
    const ComPtr<ITQSolver> target = ODSolverTest::NewSolver();
    ASSERT_EQ(platform::xml::DeserializeFromText(text, target.Get()), S_OK);
    EXPECT_EQ(Read(target.Get()), Read(source.Get()));

    // Empty defaults are not written and read back as none.
    const std::string fresh = XmlOf(ODSolverTest::NewSolver().Get(), 11);
    EXPECT_EQ(fresh.find("DefaultCutoff"), std::string::npos);
    // The target still holds 4 and 12.5 from the load above. The document leaves both elements
    // out, so the comparison shows that a missing element clears an old value instead of keeping
    // it.
    ASSERT_EQ(platform::xml::DeserializeFromText(fresh, target.Get()), S_OK);
    EXPECT_EQ(Read(target.Get()), Read(ODSolverTest::NewSolver().Get()));

    // Namespaces before version 5 hold no solver content.
    EXPECT_EQ(XmlOf(source.Get(), 4).find("MatrixResultType"), std::string::npos);

    std::string negative = text;
    // Relies on the first ">4<" in the document being the destination count. The element stays
    // well formed and only its value breaks the setter's rule, so the failure is the setter's own
    // code.
    ReplaceOnce(&negative, ">4<", ">-3<");
    EXPECT_EQ(platform::xml::DeserializeFromText(negative, ODSolverTest::NewSolver().Get()), E_INVALIDARG);
    // An unknown enumeration name stores nothing.
    std::string unknown = text;
    ReplaceOnce(&unknown, "zantTQODCostMatrixUpdate", "zantTQODCostMatrixSome");
    ASSERT_EQ(platform::xml::DeserializeFromText(unknown, target.Get()), S_OK);
    // An unknown name is not an error: the load succeeds and the matrix type is the 0 that the
    // target already had from the fresh document.
    EXPECT_EQ(Read(target.Get()).matrixType, 0);
}

TEST_F(TQODCostMatrixSolverTest, JsonRoundTripsTheSettingsAndSkipsUnknownNames) {
    const ComPtr<ITQSolver> source = Changed();
    const std::string text = JsonOf(source.Get());
    // The type member identifies the document. The loads at the end of this test show that it is
    // required and has to match.
    EXPECT_NE(text.find(R"("type":"TQODCostMatrixSolver")"), std::string::npos) << text;
    const ComPtr<ITQSolver> target = ODSolverTest::NewSolver();
    ASSERT_EQ(ReadJson(target.Get(), text), S_OK);
    EXPECT_EQ(Read(target.Get()), Read(source.Get()));

    // An unknown name is not stored; the time of day derives the usage.
    ASSERT_EQ(ReadJson(target.Get(), R"({"type": "TQODCostMatrixSolver", "defaultTargetDestinationCount": 3,
        "matrixResultType": "zantTQODCostMatrixSome", "timeOfDayUsage": "zantTQTimeOfDayUseAsStartTime",
        "timeOfDay": 2.5})"),
              S_OK);
    // The target held the changed matrix type before this load, so the 0 below means that an
    // unknown name ends in the default and not in the value from before.
    const ODSettings s = Read(target.Get());
    EXPECT_EQ(s.targetCount.vt, VT_I4);
    EXPECT_EQ(s.targetCount.lVal, 3);
    EXPECT_EQ(s.matrixType, 0);
    // Day 2 at noon is a generic weekday, so the derived usage is 5, the day of week. A real date
    // would give 1 instead, as in the stream test.
    EXPECT_EQ(s.synchronize, 5);

    // Another solver's document changes nothing.
    const ODSettings before = Read(source.Get());
    // The documents have a foreign type, no type, an empty one and a number in its place. The
    // source has no line shape, so those asking for straight lines would leave a visible change if
    // members were stored before the type is checked.
    for (const char* document : {R"({"type": "TQRouteSolver", "outputLines": "zantTQOutputLineStraight"})",
                                 R"({"outputLines": "zantTQOutputLineStraight"})", R"({"type": ""})",
                                 R"({"type": 7, "outputLines": "zantTQOutputLineStraight"})"}) {
        SCOPED_TRACE(document);
        EXPECT_EQ(ReadJson(source.Get(), document), E_FAIL);
        EXPECT_EQ(Read(source.Get()), before);
    }
}

// A version 6 stream written by hand: the base part of a fresh solver with a property set of these defaults,
// no line shape and UTC, then the fields after it with this time of day.
Bytes HandStream(const VARIANT& targetCount, const VARIANT& cutoff, double timeOfDay = kWednesdayMorning) {
    // Bad values have to be written by hand because the setters refuse them, so no solver could be
    // brought to save such a stream. The fresh solver is used only to write the base part around
    // the given property set.
    const ComPtr<ITQSolver> writer = ODSolverTest::NewSolver();
    ComPtr<IPropertySet> settings;
    EXPECT_EQ(CreateObject(CLSID_PropertySet, &settings), S_OK);
    EXPECT_EQ(settings->SetProperty(HxCore::BString(u"DefaultTargetDestinationCount"), targetCount), S_OK);
    EXPECT_EQ(settings->SetProperty(HxCore::BString(u"DefaultCutoff"), cutoff), S_OK);
    EXPECT_EQ(settings->SetProperty(HxCore::BString(u"ODLinesShape"), HxCore::Variant(u"NO_LINES")), S_OK);
    EXPECT_EQ(settings->SetProperty(HxCore::BString(u"TimeOfDayIsUTC"), HxCore::Variant(true)), S_OK);
    // An ASSERT in the lambda leaves only the lambda. The function would then return the bytes
    // written so far, with the failure already recorded.
    return testsupport::WrittenBytes([&](IStream* stream) {
        ASSERT_EQ(HxStreamWrite(stream, int16_t{6}), S_OK);
        ASSERT_EQ(
            TQODCostMatrixSolver::From(writer.Get())->SaveSolverSettings(4, stream, FALSE, settings.Get()),
            S_OK);
        // From here on the order and the width of each write are the format. The explicit types
        // make the fields 4, 2, 8, 4 and 4 bytes long, the same 22-byte tail that the patching
        // test counts back through.
        ASSERT_EQ(HxStreamWrite(stream, int32_t{TQODCostMatrixSolver::kMatrixFull}), S_OK);
        ASSERT_EQ(HxStreamWrite(stream, int16_t{VARIANT_TRUE}), S_OK);
        ASSERT_EQ(HxStreamWrite(stream, timeOfDay), S_OK);
        ASSERT_EQ(HxStreamWrite(stream, int32_t{zantTQTimeOfDayUseAsStartTime}), S_OK);
        // A usage of 1 is a custom date, in keeping with the date that is the default time of day
        // of this stream.
        ASSERT_EQ(HxStreamWrite(stream, int32_t{1}), S_OK);
    });
}

// The stream, the XML and the JSON forms read the two defaults and the time of day by the setters' rules:
// what a setter refuses fails the load (a stream leaves the solver as it was), and what a setter converts
// is stored converted, so that the solve reads an integer cutoff as the number it is.
TEST_F(TQODCostMatrixSolverTest, EveryLoadPathAppliesTheSettersRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Valid values for the columns a row does not test, so that each row holds exactly one value
    // to refuse.
    const HxCore::Variant count(int32_t{4});
    const HxCore::Variant cutoff(12.5);

    // One refused value in each form that can hold it (a null text: the form cannot).
    struct Refused {
        const char* what;
        HxCore::Variant count;
        HxCore::Variant cutoff;
        double timeOfDay;
        const char* xml;
        const char* json;
    };

    // The vt attributes are automation type numbers: 3 is a 32-bit integer, 5 a double, 8 text and
    // 11 a boolean. The least count is listed apart from -1 because it has no positive counterpart
    // in 32 bits. The times of 2^31 and beyond are finite but lie far outside the date range, so a
    // check for infinities alone would let them through.
    const Refused refused[] = {
        {"negative count", HxCore::Variant(int32_t{-1}), cutoff, kWednesdayMorning,
         R"(<DefaultTargetDestinationCount vt="3">-1</DefaultTargetDestinationCount>)",
         R"("defaultTargetDestinationCount": -1)"},
        {"least count", HxCore::Variant(INT32_MIN), cutoff, kWednesdayMorning,
         R"(<DefaultTargetDestinationCount vt="3">-2147483648</DefaultTargetDestinationCount>)",
         R"("defaultTargetDestinationCount": -2147483648)"},
        {"negative cutoff", count, HxCore::Variant(-1.0), kWednesdayMorning,
         R"(<DefaultCutoff vt="5">-1</DefaultCutoff>)", R"("defaultCutoff": -1)"},
        {"cutoff of minus infinity", count, HxCore::Variant(-inf), kWednesdayMorning, nullptr, nullptr},
        {"cutoff not a number", count, HxCore::Variant(nan), kWednesdayMorning, nullptr, nullptr},
        {"text cutoff", count, HxCore::Variant(u"abc"), kWednesdayMorning,
         R"(<DefaultCutoff vt="8">abc</DefaultCutoff>)", R"("defaultCutoff": "abc")"},
        {"true cutoff", count, HxCore::Variant(true), kWednesdayMorning,
         R"(<DefaultCutoff vt="11">true</DefaultCutoff>)", R"("defaultCutoff": true)"},
        {"time of day not a number", count, cutoff, nan, nullptr, nullptr},
        {"time of day of infinity", count, cutoff, inf, nullptr, nullptr},
        {"time of day of minus infinity", count, cutoff, -inf, nullptr, nullptr},
        {"time of day 1e308", count, cutoff, 1e308, "<TimeOfDay>1e308</TimeOfDay>", R"("timeOfDay": 1e308)"},
        {"time of day -1e308", count, cutoff, -1e308, "<TimeOfDay>-1e308</TimeOfDay>",
         R"("timeOfDay": -1e308)"},
        {"time of day 2^31", count, cutoff, 2147483648.0, "<TimeOfDay>2147483648</TimeOfDay>",
         R"("timeOfDay": 2147483648)"},
        {"time of day -2^31", count, cutoff, -2147483648.0, "<TimeOfDay>-2147483648</TimeOfDay>",
         R"("timeOfDay": -2147483648)"},
    };
    // Every setting is away from its default here, so the elements that the rows replace are all
    // present, the two limits included, which a fresh solver would leave out.
    const std::string xml = XmlOf(Changed().Get(), 11);
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        const ComPtr<ITQSolver> target = ODSolverTest::NewSolver();
        const ODSettings before = Read(target.Get());
        EXPECT_EQ(testsupport::LoadForm(target.Get(), HandStream(r.count, r.cutoff, r.timeOfDay)), E_FAIL);
        EXPECT_EQ(TakeThreadError().description, u"General function failure.");
        // Only the stream load is held to leave the solver unchanged. The XML and JSON loads that
        // follow reuse this target and are checked for failure alone.
        EXPECT_EQ(Read(target.Get()), before);
        if (r.xml) {
            std::string text = xml;
            const std::string_view element(r.xml);
            // Takes the element name from the replacement text: it starts after the bracket and
            // ends at a space or a closing bracket. For the DefaultCutoff element the space is at
            // index 14, so 13 characters are taken, and an element without attributes stops at its
            // closing bracket in the same way.
            const std::string name(element.substr(1, element.find_first_of(" >") - 1));
            const size_t begin = text.find("<" + name);
            const size_t end = text.find("</" + name + ">");
            ASSERT_NE(end, std::string::npos) << name;
            // Replaces the whole element, attributes included, because the new value may need
            // another vt. The 3 counts the characters around the name in the closing tag, "</" and
            // ">".
            text.replace(begin, end + name.size() + 3 - begin, element);
            // The exact code is left open, as it may differ with the reason for the refusal. The
            // stream and JSON loads are held to E_FAIL.
            EXPECT_TRUE(FAILED(platform::xml::DeserializeFromText(text, target.Get()))) << text;
        }
        if (r.json) {
            // The document has just the type and the one bad member, so nothing else in it can be
            // the cause of the failure.
            EXPECT_EQ(
                ReadJson(target.Get(), std::string(R"({"type": "TQODCostMatrixSolver", )") + r.json + "}"),
                E_FAIL);
        }
    }

    // What the setters convert is stored converted: an integer cutoff as a double, a whole count as an
    // integer; a null default stays none.
    struct Converted {
        const char* what;
        std::function<HRESULT(ITQSolver*)> load;
        VARTYPE countType;
        // Compared only when the expected type is VT_I4, since a null count has no number to
        // compare.
        LONG countValue;
        VARTYPE cutoffType;
        double cutoffValue;
    };

    // Each row feeds at least one value in a type other than the stored one. The stream gives the
    // count as 3.0 and the cutoff as integer 6, and they come back as integer 3 and double 6.0.
    const Converted converted[] = {
        {"stream",
         [](ITQSolver* s) {
             return testsupport::LoadForm(s, HandStream(HxCore::Variant(3.0), HxCore::Variant(int32_t{6})));
         },
         VT_I4, 3, VT_R8, 6.0},
        {"xml",
         [&](ITQSolver* s) {
             std::string text = xml;
             // Changes the type along with the value, so the element holds a true integer 6. If
             // the text were not found, the cutoff would remain 12.5 and fail the comparison with
             // 6.0 as well. The count is left at 4.
             ReplaceOnce(&text, R"(<DefaultCutoff vt="5">12.5<)", R"(<DefaultCutoff vt="3">6<)");
             return platform::xml::DeserializeFromText(text, s);
         },
         VT_I4, 4, VT_R8, 6.0},
        {"json",
         [](ITQSolver* s) {
             return ReadJson(s, R"({"type": "TQODCostMatrixSolver", "defaultCutoff": 6,
                 "defaultTargetDestinationCount": 2})");
         },
         VT_I4, 2, VT_R8, 6.0},
        {"json text and null",
         [](ITQSolver* s) {
             // Text converts by the same rule as in the setter, so "7.5" becomes the double 7.5.
             // The explicit null is accepted and stays VT_NULL without being turned into a count
             // of zero.
             return ReadJson(s, R"({"type": "TQODCostMatrixSolver", "defaultCutoff": "7.5",
                 "defaultTargetDestinationCount": null})");
         },
         VT_NULL, 0, VT_R8, 7.5},
    };
    for (const Converted& c : converted) {
        SCOPED_TRACE(c.what);
        const ComPtr<ITQSolver> target = ODSolverTest::NewSolver();
        ASSERT_EQ(c.load(target.Get()), S_OK);
        const ODSettings s = Read(target.Get());
        EXPECT_EQ(s.targetCount.vt, c.countType);
        if (c.countType == VT_I4) {
            EXPECT_EQ(s.targetCount.lVal, c.countValue);
        }
        EXPECT_EQ(s.cutoff.vt, c.cutoffType);
        EXPECT_EQ(s.cutoff.dblVal, c.cutoffValue);
    }
}

// ---- Context classes

std::vector<std::u16string> ClassNames(INamedSet* set) {
    std::vector<std::u16string> names;
    LONG count = 0;
    EXPECT_EQ(set->get_Count(&count), S_OK);
    // Names are collected in the order of the set, so comparing the result also pins the order in
    // which the solver defines its classes.
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString name;
        EXPECT_EQ(set->GetItem(i, &name, nullptr), S_OK);
        names.emplace_back(name.View());
    }
    return names;
}

std::vector<std::u16string> ContextFields(ISolveContext* context, std::u16string_view className) {
    ComPtr<IClassContainer> classes;
    EXPECT_EQ(context->get_Classes(classes.GetAddressOf()), S_OK);
    ComPtr<IUnknown> table;
    EXPECT_EQ(classes->get_ClassByName(HxCore::BString(className), table.GetAddressOf()), S_OK);
    // The failed lookup is already recorded above. Returning no fields lets the caller's
    // comparison fail too, instead of going on to query a null table.
    if (!table) {
        return {};
    }
    ComPtr<IFields> fields;
    EXPECT_EQ(QueryAs<ITable>(table.Get())->get_Fields(fields.GetAddressOf()), S_OK);
    return FieldNames(fields.Get());
}

// Unlike ContextFields, this treats a failed lookup as an answer and not as a test failure, since
// the older contexts are expected to lack some classes.
bool HasClass(ISolveContext* context, std::u16string_view className) {
    ComPtr<IClassContainer> classes;
    EXPECT_EQ(context->get_Classes(classes.GetAddressOf()), S_OK);
    ComPtr<IUnknown> table;
    return classes->get_ClassByName(HxCore::BString(className), table.GetAddressOf()) == S_OK && table;
}

TEST_F(TQODCostMatrixSolverTest, ContextsHoldTheClassesOfTheirSchemaVersion) {
    const ComPtr<ITQSolver> solver = ODSolverTest::NewSolver();
    ComPtr<INamedSet> definitions;
    // The definitions need no network dataset. They are held in a set of their own here, and the
    // contexts built below are checked through their own class containers.
    ASSERT_EQ(solver->CreateContext(definitions.GetAddressOf()), S_OK);
    EXPECT_EQ(ClassNames(definitions.Get()),
              (std::vector<std::u16string>{u"Origins", u"Destinations", u"ODLines", u"Barriers",
                                           u"PolylineBarriers", u"PolygonBarriers"}));

    const std::unique_ptr<host::testing::ContextFixture> roads = PublishRoads();
    ASSERT_TRUE(roads);
    ComPtr<ISolveContext> context;
    ASSERT_EQ(QueryAs<ITQSolverImpl>(solver.Get())
                  ->BuildContext(roads->Dataset(), HxCore::BString(u"OD"), TQSolver::kCurrentSchemaVersion,
                                 VARIANT_TRUE, context.GetAddressOf()),
              S_OK);
    // The field order is part of the expectation. Origins end in one cutoff field each for minutes
    // and miles, the lines below have the matching totals, and destinations have neither.
    EXPECT_EQ(ContextFields(context.Get(), u"Origins"),
              (std::vector<std::u16string>{
                  u"ObjectID", u"Shape", u"Name", u"TargetDestinationCount", u"SourceID", u"SourceOID",
                  u"PosAlong", u"SideOfEdge", u"CurbApproach", u"Status", u"SnapX", u"SnapY", u"SnapZ",
                  u"DistanceToNetworkInMeters", u"Cutoff_Minutes", u"Cutoff_Miles"}));
    EXPECT_EQ(ContextFields(context.Get(), u"Destinations"),
              (std::vector<std::u16string>{u"ObjectID", u"Shape", u"Name", u"SourceID", u"SourceOID",
                                           u"PosAlong", u"SideOfEdge", u"CurbApproach", u"Status", u"SnapX",
                                           u"SnapY", u"SnapZ", u"DistanceToNetworkInMeters"}));
    EXPECT_EQ(ContextFields(context.Get(), u"ODLines"),
              (std::vector<std::u16string>{u"ObjectID", u"Shape", u"Name", u"OriginID", u"DestinationID",
                                           u"DestinationRank", u"Total_Minutes", u"Total_Miles"}));
    // The counterpart to the version 3 context below: the same solver and dataset do produce
    // polygon barriers at the current schema version, so their absence there comes from the
    // version.
    EXPECT_TRUE(HasClass(context.Get(), u"PolygonBarriers"));

    // Version 3: no line or polygon barriers and the point barriers without their version-4 fields.
    ComPtr<ISolveContext> old;
    ASSERT_EQ(
        QueryAs<ITQSolverImpl>(solver.Get())
            ->BuildContext(roads->Dataset(), HxCore::BString(u"Old"), 3, VARIANT_TRUE, old.GetAddressOf()),
        S_OK);
    EXPECT_FALSE(HasClass(old.Get(), u"PolylineBarriers"));
    EXPECT_FALSE(HasClass(old.Get(), u"PolygonBarriers"));
    const std::vector<std::u16string> barriers = ContextFields(old.Get(), u"Barriers");
    for (const std::u16string_view absent : {u"Name", u"FullEdge", u"BarrierType", u"Attr_Minutes"}) {
        // Reaching the end of the list means the field is absent. The fields are looked for one by
        // one, so the rest of the older barrier class is left open.
        EXPECT_EQ(std::find(barriers.begin(), barriers.end(), absent), barriers.end());
    }

    // Below the schema's minimum version nothing is built.
    ComPtr<ISolveContext> none;
    EXPECT_TRUE(FAILED(QueryAs<ITQSolverImpl>(solver.Get())
                           ->BuildContext(roads->Dataset(), HxCore::BString(u"None"), 0, VARIANT_TRUE,
                                          none.GetAddressOf())));
    // A failed build must also hand back no context, so a caller that tests only the pointer is
    // not given a partly built one.
    EXPECT_FALSE(none);
    (void)TakeThreadError();
    ComPtr<ISpatialReference> reference;
    ASSERT_EQ(CreateObject(CLSID_UnknownCoordinateSystem, &reference), S_OK);
    // Asks for version 0 directly, without the context building around it, where the refusal has a
    // definite code and text. ReleaseAndGetAddressOf first lets go of the set from CreateContext,
    // which the pointer still holds.
    EXPECT_EQ(TQODCostMatrixSolver::From(solver.Get())
                  ->CreateClassDefinitions(TQODCostMatrixSolver::Schema(), 0, reference.Get(), nullptr,
                                           nullptr, definitions.ReleaseAndGetAddressOf()),
              E_UNEXPECTED);
    EXPECT_EQ(TakeThreadError().description, u"Unexpected error.");
    EXPECT_EQ(
        QueryAs<ITQSolverImpl>(solver.Get())->UpdateContextSchema(nullptr, roads->Dataset(), 202, nullptr),
        E_INVALIDARG);
}

// KeepInMemory and WriteThrough of a context's ODLines class.
std::pair<VARIANT_BOOL, VARIANT_BOOL> LineStorage(ISolveContext* context) {
    ComPtr<IClassContainer> classes;
    EXPECT_EQ(context->get_Classes(classes.GetAddressOf()), S_OK);
    ComPtr<IUnknown> lines;
    EXPECT_EQ(classes->get_ClassByName(HxCore::BString(u"ODLines"), lines.GetAddressOf()), S_OK);
    const ComPtr<IStorageSwitches> switches = QueryAs<IStorageSwitches>(lines.Get());
    // The 2 is neither VARIANT_TRUE, which is -1, nor VARIANT_FALSE, which is 0, so a getter that
    // succeeds without writing cannot match either expectation.
    std::pair<VARIANT_BOOL, VARIANT_BOOL> storage{2, 2};
    EXPECT_EQ(switches->get_KeepInMemory(&storage.first), S_OK);
    EXPECT_EQ(switches->get_WriteThrough(&storage.second), S_OK);
    return storage;
}

TEST_F(TQODCostMatrixSolverTest, ODLinesGoToScratchStorageUnlessAlwaysUseMemoryIsSet) {
    const std::unique_ptr<host::testing::ContextFixture> roads = PublishRoads();
    ASSERT_TRUE(roads);
    for (const bool memory : {false, true}) {
        SCOPED_TRACE(memory);
        // Declared ahead of the solver and the context so that it outlives both, and filled before
        // the solver is created. The pass without the value runs first, before this test has set
        // it at all.
        std::optional<platform::registry::ScopedValue> value;
        if (memory) {
            value.emplace(HKEY_CURRENT_USER, kMeridaneSettingsKey, u"AlwaysUseMemory", 1);
        }
        const ComPtr<ITQSolver> solver = ODSolverTest::NewSolver();
        ComPtr<ISolveContext> context;
        ASSERT_EQ(QueryAs<ITQSolverImpl>(solver.Get())
                      ->BuildContext(roads->Dataset(), HxCore::BString(u"OD"),
                                     TQSolver::kCurrentSchemaVersion, VARIANT_TRUE, context.GetAddressOf()),
                  S_OK);
        // A new context's lines keep the host's storage when memory is asked for.
        const auto built = LineStorage(context.Get());
        // Without the setting, a new context's lines already write through to storage. With it,
        // nothing is asserted yet, because the switch to memory is only expected once Bind has
        // run.
        if (!memory) {
            EXPECT_EQ(built, std::make_pair(VARIANT_FALSE, VARIANT_TRUE));
        }
        const ComPtr<IGPMessages> messages = host::testing::NewMessageList();
        // S_FALSE is still a success code. Bind is the step after which the lines must follow the
        // setting, so the storage is read again below, and the two switches are expected to be
        // opposites in either case.
        EXPECT_EQ(solver->Bind(context.Get(), roads->Dataset(), messages.Get()), S_FALSE);
        EXPECT_EQ(LineStorage(context.Get()), memory ? std::make_pair(VARIANT_TRUE, VARIANT_FALSE)
                                                     : std::make_pair(VARIANT_FALSE, VARIANT_TRUE));
    }
}

// The allocation-failure sweeps of the four persisted forms.
struct ODPersistence {
    using Fixture = ODSolverTest;
    using Settings = ODSettings;

    // Handed out as IUnknown because the sweeps are shared and know nothing of this solver. The
    // functions below query back to the interfaces they need.
    static ComPtr<IUnknown> New() { return ODSolverTest::NewSolver(); }

    static void Customise(IUnknown* solver) { Change(solver); }

    // The call is qualified because the member's name hides the free function inside this struct.
    static Settings Read(IUnknown* solver) {
        return meridane::testing::Read(QueryAs<ITQSolver>(solver).Get());
    }

    // Makes one valid change and hands back its result. The value 1 is the default line shape, so
    // on a customised solver it also undoes that one setting.
    static HRESULT Touch(IUnknown* solver) {
        return QueryAs<ITQODCostMatrixSolver2>(solver)->put_OutputLines(1);
    }

    // Demands equality in every setting, with no allowance for a field that a read may have
    // dropped or defaulted.
    static void ExpectAbsorbedRead(const Settings& read, const Settings& expected) {
        EXPECT_TRUE(read == expected);
    }
};

}  // namespace
}  // namespace meridane::testing

namespace testsupport {
// Stands in the namespace of the suite, as the macro refers to names generated there. The type is
// therefore spelled out in full; it sits in an unnamed namespace, which can still be reached
// within this translation unit.
INSTANTIATE_TYPED_TEST_SUITE_P(OD, PersistenceSweeps, meridane::testing::ODPersistence);
}  // namespace testsupport
