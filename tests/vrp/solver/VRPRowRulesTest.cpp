// The row rules the VRP loaders share: names and row labels, quantity and specialty lists, the checks of
// one time window and of an order's or a depot's two windows, and the point-barrier check.

#include "vrp/solver/VRPRowRules.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/traversal.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "tests/support/CreateObject.h"
#include "tests/vrp/solver/VRPSolverTesting.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;

// Runs the row checks shared by the loaders over tables of inputs and compares their
// out-parameters and messages with the expected ones. The first three tests call free functions on
// texts and Variants and need no solver. The fixture after them gives a solver a fixed default
// date; its tests pass Variants through the one-window and two-window checks, then run the barrier
// check on rows stored in the host. Bad row content comes back as a count, a flag or a message
// while the call itself still succeeds.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Marks an end without a limit. The windows are compared exactly, so the solver has to store this
// very value, the float maximum widened to double.
constexpr double kOpen = FLT_MAX;

// The type is set by hand because a Variant built from a double is a plain number, which the
// window check does not take as a date.
HxCore::Variant Date(double value) {
    HxCore::Variant v;
    v.vt = VT_DATE;
    v.date = value;
    return v;
}

// Violation times are in minutes while dates count days, so 36.0 moves a date by 36 / 1440 =
// 0.025.
HxCore::Variant Duration(double value) {
    return HxCore::Variant(value);
}

HxCore::Variant Null() {
    HxCore::Variant v;
    v.vt = VT_NULL;
    return v;
}

TEST(VRPRowRules, NamesAreNonBlankTextsComparedAfterUpperCasing) {
    struct Case {
        const char* name;
        HxCore::Variant value;
        const char16_t* text;  // null: no name
        std::u16string upper;
        std::u16string label;
    };

    // The label keeps a name's case and leading space; upper-casing serves comparison. Blank text,
    // null and a number all count as no name, and the label then falls back to the ObjectID, 7
    // here.
    const Case kCases[] = {
        {"Plain", HxCore::Variant(u"Alpha"), u"Alpha", u"ALPHA", u"Name = \"Alpha\""},
        {"LeadingSpaceKept", HxCore::Variant(u" alpha"), u" alpha", u" ALPHA", u"Name = \" alpha\""},
        {"SpacesAndTabs", HxCore::Variant(u" \t  "), nullptr, u"", u"ObjectID = 7"},
        {"Empty", HxCore::Variant(u""), nullptr, u"", u"ObjectID = 7"},
        {"Null", Null(), nullptr, u"", u"ObjectID = 7"},
        {"NotAText", HxCore::Variant(int32_t{5}), nullptr, u"", u"ObjectID = 7"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const BSTR text = NonBlankText(c.value);
        EXPECT_EQ(text == nullptr, c.text == nullptr);
        if (text && c.text) {
            EXPECT_EQ(platform::com::BstrView(text), c.text);
        }
        // Starts with old text, so the cases without a name prove that ReadUpperCaseName empties
        // the string.
        HxCore::String upper(u"old");
        BSTR read = nullptr;
        ASSERT_TRUE(ReadUpperCaseName(c.value, &upper, &read));
        EXPECT_EQ(upper, c.upper);
        // Compares pointers, not characters: both functions must hand back the same BSTR, so
        // neither returns a fresh copy.
        EXPECT_EQ(read, text);
        HxCore::String label;
        ASSERT_TRUE(FormatRowLabel(u"Name", c.value, 7, &label));
        EXPECT_EQ(label, c.label);
    }
    // Names differing only in case collide; a leading space keeps two names apart.
    HxCore::String a;
    HxCore::String b;
    HxCore::String c;
    BSTR read = nullptr;
    ASSERT_TRUE(ReadUpperCaseName(HxCore::Variant(u"Depot x"), &a, &read));
    ASSERT_TRUE(ReadUpperCaseName(HxCore::Variant(u"dEPOT X"), &b, &read));
    ASSERT_TRUE(ReadUpperCaseName(HxCore::Variant(u" Depot x"), &c, &read));
    EXPECT_EQ(a, b.View());
    EXPECT_NE(a, c.View());
}

TEST(VRPRowRules, QuantityListsReadNumbersInTheCLocale) {
    struct Case {
        const char16_t* text;
        // The number of entries, which may exceed the two that fit, or -1 when one of them is not
        // a finite number.
        int32_t count;
        // Entries before a bad one stay read: "1 x" leaves 1.0 and 0.0. The values therefore mean
        // nothing until the count has been looked at.
        std::vector<double> components;
    };

    // CapacityCount 2.
    const Case kCases[] = {
        {u"1 2", 2, {1.0, 2.0}},    {u"  4.5 ", 1, {4.5, 0.0}}, {u"1   -2.5e1", 2, {1.0, -25.0}},
        {u"", 0, {0.0, 0.0}},       {u"1 2 3", 3, {0.0, 0.0}},  // too many: nothing read
        {u"1 x", -1, {1.0, 0.0}},   {u"1,5", -1, {0.0, 0.0}},   // a decimal comma is not a number
        {u"2 nan", -1, {2.0, 0.0}}, {u"inf", -1, {0.0, 0.0}},   {u"1e999", -1, {0.0, 0.0}},
        {u"3kg", -1, {0.0, 0.0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.text));
        // No expected list holds 9.0, so a component left untouched would show. A list of one
        // entry must have its second component set to 0.0.
        std::vector<double> components(2, 9.0);
        int32_t count = 99;
        ASSERT_EQ(ParseQuantityList(c.text, components, &count), S_OK);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(components, c.components);
    }
}

TEST(VRPRowRules, SpecialtyListsNameKnownSpecialtiesInOrder) {
    StringKeyHashTable<int32_t> specialties;
    ASSERT_EQ(specialties.set(u"HAZMAT", 1), 0);
    ASSERT_EQ(specialties.set(u"LIFT GATE", 2), 0);
    ASSERT_EQ(specialties.set(u"COLD", 3), 0);

    struct Case {
        const char16_t* text;
        int32_t count;
        std::vector<int32_t> ids;
    };

    // Repeats are kept in the order of the text, so "COLD HAZMAT COLD" gives 3, 1, 3. Reading
    // stops at the first unknown name: in "HAZMAT LIFT COLD" the 1 is already stored, LIFT is not
    // found, and COLD is not added.
    const Case kCases[] = {
        {u"COLD HAZMAT COLD", 3, {3, 1, 3}},
        {u"  HAZMAT  ", 1, {1}},
        {u"", 0, {}},
        {u"HAZMAT LIFT COLD", -1, {1}},  // a name with a space cannot be listed
        {u"hazmat", -1, {}},             // the caller upper-cases
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.text));
        HeapArray<int32_t> ids;
        // A stale entry that must be gone afterwards, even for an empty text.
        ASSERT_TRUE(ids.append(42));
        int32_t count = 99;
        ASSERT_EQ(ParseSpecialtyNames(c.text, specialties, &ids, &count), S_OK);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.end()), c.ids);
    }
}

class VRPTimeWindowRulesTest : public VRPContextTest {
protected:
    // The default date set here is day 45000, so an undated time of 0.25 is expected as 45000.25.
    // Messages left by the preparation are dropped, and each test starts with an empty list.
    void SetUp() override {
        VRPContextTest::SetUp();
        // Minutes: one year is 525960.
        ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_DefaultDate(45000.0), S_OK);
        solver_->BeginDateState();
        (void)messages_->RemoveAll();
    }

    // Empties the list as it reads it, so each case sees its own messages alone. A warning carries
    // the same code and type as an error; the invalid flag is what tells them apart.
    std::vector<std::u16string> TakeMessages() {
        std::vector<std::u16string> texts;
        for (const host::testing::MessageRecord& m : Messages()) {
            EXPECT_EQ(m.code, static_cast<LONG>(0x80004005));
            EXPECT_EQ(m.type, 50);
            texts.push_back(m.text);
        }
        (void)messages_->RemoveAll();
        return texts;
    }

    static std::u16string Row(std::u16string_view rest) {
        return std::u16string(u"Orders (Name = \"A\") ") + std::u16string(rest);
    }
};

TEST_F(VRPTimeWindowRulesTest, OneWindowsFieldsAreCheckedInTurn) {
    // This is 365.25 days of 1440 minutes. The limit is inclusive: 525960 passes and 525961 is
    // refused.
    const double year = 525960.0;

    struct Case {
        const char* name;
        HxCore::Variant start;
        HxCore::Variant end;
        HxCore::Variant duration;
        bool invalid;
        std::vector<std::u16string> messages;
        // Empty braces expect the type's own defaults, meaning that a refused or missing date is
        // not stored.
        TQVRPSolver::TimeWindowValues window;
    };

    // Stands for a field that is not given. In the NotADate case a text and a plain number are
    // treated the same way, without a message.
    const HxCore::Variant none;
    // Day 25569 is Jan. 1, 1970, so 20000 lies before it, and 2958466 is the day after Dec. 31,
    // 9999. NaN fails every ordered comparison, so a check written as value < bound would let it
    // pass; the cases want it refused like a too early date or a negative duration. Start equal to
    // end is valid, but one second later, 1 / 86400 of a day, is not, though both values are still
    // stored. A refused duration keeps the end and leaves the hard end open.
    const Case kCases[] = {
        {"Dated",
         Date(45000.25),
         Date(45000.5),
         Duration(36.0),
         false,
         {},
         {true, true, 45000.25, 45000.5, 45000.5 + 36.0 / 1440.0}},
        {"TimesOfDayOnTheDefaultDate",
         Date(0.25),
         Date(0.5),
         none,
         false,
         {},
         {true, true, 45000.25, 45000.5, kOpen}},
        {"StartEqualToEnd",
         Date(45000.5),
         Date(45000.5),
         none,
         false,
         {},
         {true, true, 45000.5, 45000.5, kOpen}},
        {"StartOneSecondAfterEnd",
         Date(45000.5 + 1.0 / 86400.0),
         Date(45000.5),
         none,
         true,
         {Row(u"has a TimeWindowStart1 value later than its TimeWindowEnd1 value.")},
         {true, true, 45000.5 + 1.0 / 86400.0, 45000.5, kOpen}},
        {"NegativeStart",
         Date(-0.5),
         none,
         none,
         true,
         {Row(u"has a TimeWindowStart1 value before Jan. 1, 1970.")},
         {}},
        {"StartBefore1970",
         Date(20000.0),
         none,
         none,
         true,
         {Row(u"has a TimeWindowStart1 value before Jan. 1, 1970.")},
         {}},
        {"NaNStart",
         Date(kNaN),
         none,
         none,
         true,
         {Row(u"has a TimeWindowStart1 value before Jan. 1, 1970.")},
         {}},
        {"StartAfter9999",
         Date(2958466.0),
         none,
         none,
         true,
         {Row(u"has a TimeWindowStart1 value after Dec. 31, 9999.")},
         {}},
        {"NaNEnd",
         none,
         Date(kNaN),
         none,
         true,
         {Row(u"has a TimeWindowEnd1 value before Jan. 1, 1970.")},
         {}},
        {"EndAfter9999",
         none,
         Date(3e6),
         none,
         true,
         {Row(u"has a TimeWindowEnd1 value after Dec. 31, 9999.")},
         {}},
        {"DurationWithoutEnd",
         Date(45000.25),
         none,
         Duration(5.0),
         true,
         {Row(u"has a MaxViolationTime1 value but does not have a TimeWindowEnd1 value.")},
         {true, false, 45000.25, kOpen, kOpen}},
        {"NegativeDuration",
         none,
         Date(45000.5),
         Duration(-1.0),
         true,
         {Row(u"has a negative MaxViolationTime1 value.")},
         {false, true, 0.0, 45000.5, kOpen}},
        {"NaNDuration",
         none,
         Date(45000.5),
         Duration(kNaN),
         true,
         {Row(u"has a negative MaxViolationTime1 value.")},
         {false, true, 0.0, 45000.5, kOpen}},
        {"DurationOfOneYear",
         none,
         Date(45000.5),
         Duration(year),
         false,
         {},
         {false, true, 0.0, 45000.5, 45000.5 + year / 1440.0}},
        {"DurationOverOneYear",
         none,
         Date(45000.5),
         Duration(year + 1.0),
         true,
         {Row(u"has a MaxViolationTime1 value longer than one year.")},
         {false, true, 0.0, 45000.5, kOpen}},
        {"NotADate", HxCore::Variant(u"noon"), Duration(3.0), none, false, {}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TQVRPSolver::TimeWindowValues window;
        bool invalid = false;
        std::u16string_view dated;
        std::u16string_view undated;
        ASSERT_EQ(solver_->ValidateTimeWindowFields(
                      u"Orders", u"Name = \"A\"", c.start, c.end, c.duration, u"TimeWindowStart1",
                      u"TimeWindowEnd1", u"MaxViolationTime1", &window, &invalid, &dated, &undated),
                  S_OK);
        EXPECT_EQ(invalid, c.invalid);
        EXPECT_EQ(TakeMessages(), c.messages);
        EXPECT_EQ(window.hasStart, c.window.hasStart);
        EXPECT_EQ(window.hasEnd, c.window.hasEnd);
        EXPECT_EQ(window.start, c.window.start);
        EXPECT_EQ(window.end, c.window.end);
        // Equality holds because the table computes end + minutes / 1440.0 too; a different order
        // of arithmetic in the solver could change the last bit.
        EXPECT_EQ(window.hardEnd, c.window.hardEnd);
    }
}

TEST_F(VRPTimeWindowRulesTest, TwoWindowsMustFollowEachOther) {
    struct Case {
        const char* name;
        HxCore::Variant start1, end1, duration1, start2, end2;
        bool invalid;
        // Together with undated, this tells which kinds of value the fields held, full dates or
        // bare times of day. Both true is the mix that DatedAndUndated refuses.
        bool dated;
        bool undated;
        std::vector<std::u16string> messages;
    };

    const HxCore::Variant none;
    // The first window's hard end must lie strictly before the second start. Ten minutes move
    // 45000.3 to about 45000.307, well before 45000.5. With 0 minutes, 45000.5 touches the second
    // start and is refused. With 150 minutes, 45000.5 becomes about 45000.604, past 45000.6,
    // although the end itself is earlier. A null violation time warns but leaves the row valid.
    const Case kCases[] = {
        {"Apart",
         Date(45000.25),
         Date(45000.3),
         Duration(10.0),
         Date(45000.5),
         Date(45000.6),
         false,
         true,
         false,
         {}},
        {"SecondStartsWhereFirstEnds",
         Date(45000.25),
         Date(45000.5),
         Duration(0.0),
         Date(45000.5),
         Date(45000.6),
         true,
         true,
         false,
         {Row(u"has a first time window that ends after the beginning of the second time window.")}},
        {"HardEndReachesSecondStart",
         Date(45000.25),
         Date(45000.5),
         Duration(150.0),
         Date(45000.6),
         Date(45000.7),
         true,
         true,
         false,
         {Row(u"has a first time window that ends after the beginning of the second time window.")}},
        {"NullViolationTimeWarns",
         Date(0.25),
         Date(0.3),
         Null(),
         Date(0.5),
         Date(0.6),
         false,
         false,
         true,
         {Row(u"has a second time window but does not have a MaxViolationTime1 value. The first time window "
              u"will "
              u"be interpreted as having a hard end time.")}},
        {"EndWithoutStart",
         Date(45000.25),
         Date(45000.3),
         none,
         none,
         Date(45000.6),
         true,
         true,
         false,
         {Row(u"has a TimeWindowEnd2 value but does not have a TimeWindowStart2 value.")}},
        {"SecondWithoutFirstEnd",
         Date(45000.25),
         none,
         none,
         Date(45000.5),
         Date(45000.6),
         true,
         true,
         false,
         {Row(u"has a TimeWindowStart2 value but does not have a TimeWindowEnd1 value.")}},
        {"DatedAndUndated",
         Date(45000.25),
         Date(45000.3),
         none,
         Date(0.5),
         Date(0.6),
         true,
         true,
         true,
         {Row(u"has a TimeWindowEnd1 value with a date but a TimeWindowEnd2 value without a date.")}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TQVRPSolver::TimeWindowValues first;
        TQVRPSolver::TimeWindowValues second;
        // Starts as true, so a valid case passes only if the method itself writes false.
        bool invalid = true;
        bool dated = false;
        bool undated = false;
        ASSERT_EQ(solver_->ValidateTimeWindowPair(u"Orders", u"Name = \"A\"", c.start1, c.end1, c.duration1,
                                                  c.start2, c.end2, none, u"MaxViolationTime1",
                                                  u"MaxViolationTime2", &first, &second, &invalid, &dated,
                                                  &undated),
                  S_OK);
        EXPECT_EQ(invalid, c.invalid);
        EXPECT_EQ(dated, c.dated);
        EXPECT_EQ(undated, c.undated);
        EXPECT_EQ(TakeMessages(), c.messages);
    }

    // A depot's windows are hard: 0.0 durations without field names never warn.
    TQVRPSolver::TimeWindowValues first;
    TQVRPSolver::TimeWindowValues second;
    bool invalid = true;
    bool dated = false;
    bool undated = false;
    ASSERT_EQ(solver_->ValidateTimeWindowPair(u"Depots", u"Name = \"D\"", Date(45000.25), Date(45000.3),
                                              Duration(0.0), Date(45000.5), Date(45000.6), Duration(0.0),
                                              nullptr, nullptr, &first, &second, &invalid, &dated, &undated),
              S_OK);
    EXPECT_FALSE(invalid);
    EXPECT_EQ(TakeMessages(), std::vector<std::u16string>{});
    // A duration of 0.0 puts the hard end on the end itself, unlike a missing one, which leaves it
    // open in the one-window cases.
    EXPECT_EQ(first.hardEnd, 45000.3);
}

TEST_F(VRPTimeWindowRulesTest, PointBarriersMustBeLocatedWithAValidCurbApproach) {
    const ComPtr<ITable> barriers = Class(u"Barriers");
    // The context's field refuses values outside its domain; a class of another origin may hold any.
    ComPtr<IFields> fields;
    ComPtr<IField> domainField;
    ComPtr<IField> plainField;
    ASSERT_EQ(barriers->get_Fields(fields.GetAddressOf()), S_OK);
    ASSERT_EQ(fields->get_Field(Field(barriers.Get(), u"CurbApproach"), domainField.GetAddressOf()), S_OK);
    // The old field goes first, so that a lookup of CurbApproach by name finds the plain field
    // added below.
    ASSERT_EQ(barriers->DeleteField(domainField.Get()), S_OK);
    ASSERT_EQ(host::testing::CreateObject(CLSID_Field, &plainField), S_OK);
    ASSERT_EQ(plainField->put_Name(HxCore::BString(u"CurbApproach")), S_OK);
    ASSERT_EQ(plainField->put_Type(1), S_OK);
    ASSERT_EQ(barriers->AddField(plainField.Get()), S_OK);
    // Three rows on the edge, the last one nowhere.
    const int32_t curbs[] = {2, 3, -1, 1};
    std::vector<LONG> oids;
    // The expected messages name ObjectIDs 2 to 4, so these must be the first rows of the class,
    // in this order.
    for (const int32_t curbApproach : curbs) {
        oids.push_back(Insert(u"Barriers", {{u"CurbApproach", HxCore::Variant(curbApproach)}}));
    }
    // Stops one short of the end, which leaves the last row without a location. The others sit at
    // 0.25, 0.5 and 0.75 along the same edge.
    for (size_t i = 0; i + 1 < oids.size(); ++i) {
        ComPtr<INetworkLocation> location;
        ASSERT_EQ(host::testing::CreateObject(CLSID_NetworkLocation, &location), S_OK);
        ASSERT_EQ(location->put_SourceID(1), S_OK);
        ASSERT_EQ(location->put_SourceOID(1), S_OK);
        ASSERT_EQ(location->put_PosAlong(0.25 * static_cast<double>(i + 1)), S_OK);
        ASSERT_EQ(location->put_SideOfEdge(1), S_OK);
        ComPtr<IRow> row;
        ASSERT_EQ(barriers->GetRow(oids[i], row.GetAddressOf()), S_OK);
        ASSERT_EQ(QueryAs<INetworkLocationRow>(row.Get())->putref_NetworkLocation(location.Get()), S_OK);
        ASSERT_EQ(row->Store(), S_OK);
    }
    // Binding follows the field swap and the stored locations, so the solver meets the class in
    // its final shape.
    ASSERT_EQ(solver_->BindVRPClasses(context_.Get()), S_OK);
    bool invalid = false;
    ASSERT_EQ(solver_->ValidateBarrierRows(&invalid), S_OK);
    EXPECT_TRUE(invalid);
    EXPECT_EQ(TakeMessages(), (std::vector<std::u16string>{
                                  u"Barriers (ObjectID = 2) has an invalid CurbApproach value.",
                                  u"Barriers (ObjectID = 3) has an invalid CurbApproach value.",
                                  u"Barriers (ObjectID = 4) is unlocated.",
                              }));
    // One status per inserted row: 0 for the good one, 4 for the CurbApproach values 3 and -1, and
    // 1 for the unlocated row, whose CurbApproach of 1 is valid.
    const int32_t statuses[] = {0, 4, 4, 1};
    for (size_t i = 0; i < oids.size(); ++i) {
        // Read back from the class by ObjectID, so the check must have written the status to the
        // rows and not just reported it.
        EXPECT_EQ(Value(u"Barriers", oids[i], u"Status").lVal, statuses[i]) << i;
    }
}

}  // namespace
}  // namespace meridane::testing
