/*
 * Exercises the functions that put solver texts into a host message list and the check that drops
 * measures outside an M domain. A test usually makes a list, calls the function with the raw list
 * pointer, then reads the list back as records of type, code and text and compares the whole
 * sequence, so order and extra messages count as well. Null lists are passed too, since the
 * functions accept them and still succeed. The hook-based tests hold a ScopedHooks while they
 * inject a failure or count calls. The measure tests also inspect the geometry, because the
 * function changes it in place.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/json/json.h"

#include "solver/DiagnosticProperties.h"
#include "solver/DiagnosticsRecord.h"
#include "solver/solver_messages.h"
#include "tests/support/CreateObject.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/ThreadError.h"

namespace meridane {
namespace {

using host::testing::MessageRecord;
using host::testing::NewMessageList;
using host::testing::ReadMessages;

// The message type expected in a record. AddSolverMessage gets it as its last argument, while
// AddMessageTo takes no type and is expected to produce it by itself.
constexpr LONG kWarning = 50;

// The message list of a test holding one message already, so that additions show after it.
ComPtr<IGPMessages> ListWithOneMessage() {
    ComPtr<IGPMessages> list = NewMessageList();
    HxCore::BString first(u"first");
    EXPECT_EQ(list->AddText(first), S_OK);
    return list;
}

// What AddText in ListWithOneMessage leaves behind: an informative message with code 0. Expected
// lists start with it, so a function that replaced the list or inserted at the front would fail
// the comparison.
const MessageRecord kFirst{host::MessageType::kInformative, 0, u"first"};

TEST(SolverMessages, AddSolverMessageAddsTypeCodeAndText) {
    ComPtr<IGPMessages> list = ListWithOneMessage();
    HxCore::BString text(u"A warning.");
    // The arguments run code, text, type, but a record runs type, code, text. The code is above
    // the largest positive LONG, so the expected record casts it and holds a negative number with
    // the same bits.
    EXPECT_EQ(AddSolverMessage(list.Get(), 0x8004501Du, text, 50), S_OK);
    EXPECT_EQ(AddSolverMessage(list.Get(), 0, text, 0), S_OK);
    HxCore::BString note(u"Index note.");
    // The text comes first here and the list second. The caller gives neither type nor code: the
    // record must show 50 and 0x45002.
    EXPECT_EQ(AddMessageTo(note, list.Get()), S_OK);
    const std::vector<MessageRecord> expected = {kFirst,
                                                 {kWarning, static_cast<LONG>(0x8004501Du), u"A warning."},
                                                 {0, 0, u"A warning."},
                                                 {kWarning, 0x45002, u"Index note."}};
    EXPECT_EQ(ReadMessages(list.Get()), expected);
}

TEST(SolverMessages, WithoutAListNothingIsAdded) {
    HxCore::BString text(u"dropped");
    EXPECT_EQ(AddSolverMessage(nullptr, 1, text, 50), S_OK);
    EXPECT_EQ(AddMessageTo(text, nullptr), S_OK);
    // The inner list holds a message, so it is the missing outer list that makes this a no-op. The
    // temporary list lives until the end of the full expression, which keeps its raw pointer valid
    // during the call.
    EXPECT_EQ(AppendMessages(nullptr, ListWithOneMessage().Get()), S_OK);
    EXPECT_EQ(AddDiagnosticsMessage(nullptr, kDiagnosticPropertiesMessageCode, "{}"), S_OK);
}

TEST(SolverMessages, TheListsAddResultIsReturned) {
    const host::testing::ScopedHooks hooks;
    ComPtr<IGPMessages> list = NewMessageList();
    // E_ACCESSDENIED is a specific code, so the expectation below shows that the list's own result
    // comes back and not a general failure. The list starts empty, so a message that slipped in
    // despite the failure would show.
    host::testing::FailAt("IGPMessages.Add", 1, E_ACCESSDENIED);
    HxCore::BString text(u"refused");
    EXPECT_EQ(AddSolverMessage(list.Get(), 1, text, 50), E_ACCESSDENIED);
    EXPECT_TRUE(ReadMessages(list.Get()).empty());
}

TEST(SolverMessages, AppendMessagesPassesTheInnerMessagesOnInOneCall) {
    const host::testing::ScopedHooks hooks;
    ComPtr<IGPMessages> outer = ListWithOneMessage();
    // An empty or missing inner list does not reach the outer list.
    ComPtr<IGPMessages> empty = NewMessageList();
    EXPECT_EQ(AppendMessages(outer.Get(), empty.Get()), S_OK);
    EXPECT_EQ(AppendMessages(outer.Get(), nullptr), S_OK);
    // Checked before the filled list is appended. The count of 1 further down is therefore the
    // total for all three appends and belongs to the last one alone.
    EXPECT_EQ(host::testing::CallCount("IGPMessages.AddMessages"), 0u);

    ComPtr<IGPMessages> inner = NewMessageList();
    HxCore::BString a(u"a");
    HxCore::BString b(u"b");
    // The two inner messages differ in code, 7 against 0x45002, so the final comparison shows that
    // appending keeps each message's own type and code as well as their order.
    ASSERT_EQ(AddSolverMessage(inner.Get(), 7, a, 50), S_OK);
    ASSERT_EQ(AddMessageTo(b, inner.Get()), S_OK);
    EXPECT_EQ(AppendMessages(outer.Get(), inner.Get()), S_OK);
    EXPECT_EQ(host::testing::CallCount("IGPMessages.AddMessages"), 1u);
    const std::vector<MessageRecord> expected = {kFirst, {kWarning, 7, u"a"}, {kWarning, 0x45002, u"b"}};
    EXPECT_EQ(ReadMessages(outer.Get()), expected);
}

// The diagnostics texts land as informative messages whose text is valid JSON, a caller with a quote and
// a backslash included.
TEST(SolverMessages, DiagnosticsBecomeOneInformativeMessage) {
    // The properties get their component as an ordinary string entry, whereas the record takes it
    // in its constructor. Both must come out with Component first.
    DiagnosticProperties list;
    list.AddString("Component", "TQClosestFacilitySolver");
    list.AddString("Caller", "my \"host\" \\ tool");
    list.AddElapsedTime(0.25);
    DiagnosticsRecord record("TQVRPSolver", "");
    record.AddInt("InputOrderCount", 12);

    ComPtr<IGPMessages> messages = NewMessageList();
    const DiagnosticProperties::Text listJson = list.ToJSON();
    const DiagnosticsRecord::Text recordJson = record.ToJSON();
    EXPECT_EQ(AddDiagnosticsMessage(messages.Get(), kDiagnosticPropertiesMessageCode, listJson), S_OK);
    EXPECT_EQ(AddDiagnosticsMessage(messages.Get(), kDiagnosticsRecordMessageCode, recordJson), S_OK);
    // The raw strings hold the JSON escapes as they are: the quotes around host become \" and the
    // single backslash becomes \\. The elapsed time 0.25 is written with six decimals as 0.250000,
    // the integer 12 without any, and entries keep the order in which they were added.
    const std::vector<MessageRecord> expected = {
        {0, 30210,
         uR"({"Component": "TQClosestFacilitySolver", "Caller": "my \"host\" \\ tool", "ElapsedTimeInSeconds": 0.250000})"},
        {0, 30211, uR"({"Component": "TQVRPSolver", "InputOrderCount": 12})"}};
    const std::vector<MessageRecord> added = ReadMessages(messages.Get());
    EXPECT_EQ(added, expected);
    for (const MessageRecord& message : added) {
        ComPtr<IJSONObjectReader> reader;
        EXPECT_EQ(platform::json::Parse(std::u16string_view(message.text), reader.GetAddressOf()), S_OK);
    }
}

// Builds lines with known measures and reads back whether they survived the check. The helpers are
// static because the tests share no state.
class CheckMDomainPrecisionTest : public ::testing::Test {
protected:
    // A two-vertex polyline whose measures run from startM to endM; without measures when mAware is false.
    static ComPtr<IGeometry> Line(bool mAware, double startM, double endM) {
        ComPtr<IPolyline> line;
        EXPECT_EQ(host::testing::CreateObject(CLSID_Polyline, &line), S_OK);
        ComPtr<IPointCollection> points;
        EXPECT_EQ(line.As(&points), S_OK);
        const double xyz[] = {0.0, 0.0, 0.0, 10.0, 0.0, 0.0};
        EXPECT_EQ(points->SetPointsZ(2, xyz), S_OK);
        // Measures are switched on before InterpolateMs spreads them from startM to endM. Without
        // this block both values are ignored and the line stays unaware of measures.
        if (mAware) {
            ComPtr<IMAware> aware;
            EXPECT_EQ(line.As(&aware), S_OK);
            EXPECT_EQ(aware->put_MAware(VARIANT_TRUE), S_OK);
            ComPtr<IMRange> range;
            EXPECT_EQ(line.As(&range), S_OK);
            EXPECT_EQ(range->InterpolateMs(startM, endM), S_OK);
        }
        ComPtr<IGeometry> geometry;
        EXPECT_EQ(line.As(&geometry), S_OK);
        return geometry;
    }

    static bool KeepsMs(IGeometry* geometry) {
        ComPtr<IMRange> range;
        EXPECT_EQ(geometry->QueryInterface(IID_PPV_ARGS(range.GetAddressOf())), S_OK);
        double mMin = 0.0;
        EXPECT_EQ(range->get_MMin(&mMin), S_OK);
        // A minimum of NaN means that the geometry has no measures left. The geometry must not be
        // null, as it is queried directly.
        return !std::isnan(mMin);
    }
};

constexpr std::u16string_view kTooLarge =
    u"The output geometry for \"Stop \u00e4\" in \"Stops\" has no M values because the maximum M value is "
    u"larger "
    u"than the largest M value that can be supported by the M domain.";
constexpr std::u16string_view kTooSmall =
    u"The output geometry for \"Stop \u00e4\" in \"Stops\" has no M values because the Minimum M value is "
    u"smaller "
    u"than the smallest M value that can be supported by the M domain.";

TEST_F(CheckMDomainPrecisionTest, DropsMeasuresOutsideTheDomainWithAWarning) {
    struct Case {
        const char* name;
        double startM;
        double endM;
        std::u16string_view message;  // empty: the measures are kept
    };

    // The domain in the call below is 0 to 100 with both ends included, so 0.0 and 100.0 pass. A
    // maximum of 100.5 or a minimum of -0.5 is outside. With -5 and 150 both ends are outside, yet
    // only one warning is expected.
    const Case kCases[] = {
        {"inside", 10.0, 90.0, {}},
        {"on both bounds", 0.0, 100.0, {}},
        {"maximum too large", 10.0, 100.5, kTooLarge},
        {"minimum too small", -0.5, 90.0, kTooSmall},
        {"both outside: the maximum's message", -5.0, 150.0, kTooLarge},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        ComPtr<IGPMessages> messages = NewMessageList();
        ComPtr<IGeometry> line = Line(true, row.startM, row.endM);
        EXPECT_EQ(CheckMDomainPrecision(messages.Get(), 0.0, 100.0, line.Get(), "Stop \xc3\xa4", u"Stops"),
                  S_OK);
        std::vector<MessageRecord> expected;
        if (!row.message.empty()) {
            expected.push_back({kWarning, 0, std::u16string(row.message)});
        }
        EXPECT_EQ(ReadMessages(messages.Get()), expected);
        EXPECT_EQ(KeepsMs(line.Get()), row.message.empty());
    }
}

TEST_F(CheckMDomainPrecisionTest, GeometriesWithoutMeasuresAndNullGeometries) {
    ComPtr<IGPMessages> messages = NewMessageList();
    EXPECT_EQ(CheckMDomainPrecision(messages.Get(), 0.0, 1.0, Line(false, 0.0, 0.0).Get(), "a", u"b"),
              S_FALSE);
    // Takes away any error left on the thread, so that the one read after the next call can only
    // come from the null geometry.
    platform::testing::TakeThreadError();
    EXPECT_EQ(CheckMDomainPrecision(messages.Get(), 0.0, 1.0, nullptr, "a", u"b"), E_INVALIDARG);
    const platform::testing::ThreadError error = platform::testing::TakeThreadError();
    EXPECT_TRUE(error.present);
    EXPECT_EQ(error.description, u"Invalid argument.");
    EXPECT_EQ(error.source, u"Zant Meridane Solvers");
    EXPECT_TRUE(ReadMessages(messages.Get()).empty());

    // Before a solve binds a list the measures are still dropped.
    ComPtr<IGeometry> line = Line(true, 0.0, 5.0);
    // The maximum 5 exceeds the domain's 1, so there is a warning to give but no list to take it.
    // The result stays S_OK.
    EXPECT_EQ(CheckMDomainPrecision(nullptr, 0.0, 1.0, line.Get(), "a", u"b"), S_OK);
    EXPECT_FALSE(KeepsMs(line.Get()));
}

}  // namespace
}  // namespace meridane
