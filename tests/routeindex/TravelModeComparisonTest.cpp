/*
 * Compares solver settings and travel modes with indexed travel modes, and checks the exact
 * explanation lines that each difference gives. The helpers turn short literals into host objects,
 * a travel mode for the indexed side and a solver or a second travel mode for the user's side.
 * Most tests run a table of cases through one comparison function and compare the returned lines
 * with the expected ones, where no lines means a match. The tests on a whole table go further and
 * check which indexed mode is chosen and what happens to output arguments that still hold earlier
 * contents. The last tests cover the texts and the ordering of single values on which the lines
 * rest.
 */
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/case.h"
#include "platform/text/format.h"

#include "routeindex/travel_mode_comparison.h"
#include "solver/interfaces/solver.h"
#include "tests/solver/AttributeParameterClasses.h"
#include "tests/solver/TestSolver.h"
#include "tests/support/CreateObject.h"

namespace meridane::testing {
namespace {

using HxCore::BString;
using HxCore::Variant;

constexpr char16_t kQ = u'"';

// Uses EXPECT rather than ASSERT because an ASSERT can only stand in a function that returns void;
// a failed call is reported and the array is still handed back. An empty list gives an empty
// array, not null.
ComPtr<IStringArray> Strings(std::initializer_list<const char16_t*> names) {
    ComPtr<IStringArray> array;
    EXPECT_EQ(host::testing::CreateObject(CLSID_StringArray, &array), S_OK);
    for (const char16_t* name : names) {
        EXPECT_EQ(array->Add(BString(name)), S_OK);
    }
    return array;
}

// Holds bare pointers, so the names must outlive the parameter; the tests pass string literals,
// which live as long as the program.
struct Parameter {
    const char16_t* attribute;
    const char16_t* parameter;
    Variant value;
};

// A host travel mode, the form in which ".tix" records arrive.
ComPtr<ITravelMode> Mode(const char16_t* name,
                         const char16_t* impedance,
                         LONG policy = 1,
                         std::initializer_list<const char16_t*> restrictions = {},
                         const std::vector<Parameter>& parameters = {},
                         const char16_t* time = u"Minutes",
                         const char16_t* distance = u"Miles") {
    ComPtr<ITravelMode> mode;
    EXPECT_EQ(host::testing::CreateObject(CLSID_TravelMode, &mode), S_OK);
    EXPECT_EQ(mode->put_Name(BString(name)), S_OK);
    EXPECT_EQ(mode->put_ImpedanceAttributeName(BString(impedance)), S_OK);
    EXPECT_EQ(mode->put_TimeAttributeName(BString(time)), S_OK);
    EXPECT_EQ(mode->put_DistanceAttributeName(BString(distance)), S_OK);
    EXPECT_EQ(mode->put_UTurnPolicy(policy), S_OK);
    EXPECT_EQ(mode->putref_RestrictionAttributeNames(Strings(restrictions).Get()), S_OK);
    // Values are set one by one by attribute and parameter name, so an indexed mode without
    // parameters simply skips the loop.
    for (const Parameter& p : parameters) {
        EXPECT_EQ(mode->SetAttributeParameterValue(BString(p.attribute), BString(p.parameter), p.value),
                  S_OK);
    }
    return mode;
}

// The default arguments of Solver agree with those of Mode, U-turn policy 1 and no restrictions or
// parameters, so a test states only the setting in which the two sides should differ.
class Comparison : public AttributeParameterTest {
protected:
    // A solver with the settings; parameters null leaves it without parameter values.
    ComPtr<ITQSolverDefinition> Solver(const char16_t* impedance,
                                       LONG policy = 1,
                                       std::initializer_list<const char16_t*> restrictions = {},
                                       std::initializer_list<const char16_t*> accumulated = {},
                                       const std::vector<Parameter>* parameters = &kNoParameters) {
        ComPtr<ITQSolverDefinition> solver = TestSolver::New<ITQSolverDefinition>();
        EXPECT_EQ(solver->put_ImpedanceAttributeName(BString(impedance)), S_OK);
        EXPECT_EQ(solver->put_RestrictUTurns(policy), S_OK);
        EXPECT_EQ(solver->put_RestrictionAttributeNames(Strings(restrictions).Get()), S_OK);
        EXPECT_EQ(solver->put_AccumulateAttributeNames(Strings(accumulated).Get()), S_OK);
        // The parameter values are set through a second interface of the same solver object, so it
        // has to be queried for before either branch below.
        ComPtr<ITQSolverDefinitionImpl> impl;
        EXPECT_EQ(solver->QueryInterface(IID_PPV_ARGS(impl.GetAddressOf())), S_OK);
        if (parameters) {
            ComPtr<ITQAttributeParameterValueArray> array = NewArray();
            for (const Parameter& p : *parameters) {
                ComPtr<ITQAttributeParameterValue> value = NewValue();
                EXPECT_EQ(value->put_AttributeName(BString(p.attribute)), S_OK);
                EXPECT_EQ(value->put_ParameterName(BString(p.parameter)), S_OK);
                // The type is taken from the variant itself, so the declared type and the value
                // set next cannot disagree.
                EXPECT_EQ(value->put_VarType(p.value.vt), S_OK);
                EXPECT_EQ(value->put_Value(p.value), S_OK);
                EXPECT_EQ(array->Add(value.Get()), S_OK);
            }
            EXPECT_EQ(impl->put_AttributeParameterValues(array.Get()), S_OK);
        } else {
            // A null array is a different state from an empty one: an empty one can match an
            // indexed mode without parameters, while a solver with null matches nothing.
            EXPECT_EQ(impl->put_AttributeParameterValues(nullptr), S_OK);
        }
        return solver;
    }

    // Static because a default argument cannot refer to a non-static member. Its address is not
    // null, so Solver's default takes the branch that sets an empty array.
    static inline const std::vector<Parameter> kNoParameters;
};

TEST_F(Comparison, SolverSettingsExplainEachMismatch) {
    struct Case {
        const char* name;
        ComPtr<ITQSolverDefinition> solver;
        ComPtr<ITravelMode> indexed;
        ExplanationLines lines;
    };

    // Names are compared without regard to case: "Miles" accumulated by the solver is covered by
    // the indexed mode's "miles", and "Oneway" cancels "oneway". Names left over after that are
    // listed in lower case, first those of the indexed mode, then the solver's own, each group
    // under its heading.
    const Case cases[] = {
        {"impedance names differing in case match", Solver(u"Minutes"), Mode(u"Car", u"minutes"), {}},
        {"impedance",
         Solver(u"TravelTime"),
         Mode(u"Car", u"Minutes"),
         {u"    Your Impedance Attribute is \"TravelTime\" instead of \"Minutes\"."}},
        {"U-turn policy",
         Solver(u"Minutes", 0),
         Mode(u"Car", u"Minutes", 3),
         {u"    Your U-Turn policy is \"Not Allowed\" instead of \"Allowed only at dead-ends and "
          u"intersections\"."}},
        {"accumulating the distance attribute",
         Solver(u"Minutes", 1, {}, {u"Miles"}),
         Mode(u"Car", u"Minutes", 1, {}, {}, u"Minutes", u"miles"),
         {}},
        {"accumulating another attribute",
         Solver(u"Minutes", 1, {}, {u"Miles", u"Kilometers"}),
         Mode(u"Car", u"Minutes"),
         {u"    Your travel mode is accumulating \"Kilometers\", which is neither the impedance, time nor "
          u"distance attribute of the indexed travel mode."}},
        {"restrictions on either side only",
         Solver(u"Minutes", 1, {u"Oneway", u"Driving a Truck"}),
         Mode(u"Car", u"Minutes", 1, {u"oneway", u"Avoid Ferries"}),
         {u"    The indexed travel mode includes restrictions not in your travel mode: ",
          u"      avoid ferries",
          u"    Your travel mode includes restrictions not in the indexed travel mode: ",
          u"      driving a truck"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExplanationLines lines;
        // The result has to agree with the lines: true exactly when nothing was explained.
        EXPECT_EQ(CompareSolverWithTravelMode(c.solver.Get(), c.indexed.Get(), lines), c.lines.empty());
        EXPECT_EQ(lines, c.lines);
    }
}

// Values are equal when their texts are equal, whatever their types, and the text depends on the
// parameter's name as well as on the value.
TEST_F(Comparison, ParameterValuesAreComparedByTheirDisplayTexts) {
    // Builds the line for the restriction usage cases, in which the values stand without quotation
    // marks; text values of other parameters are quoted, as the case "texts" shows.
    const auto line = [](const char16_t* yours, const char16_t* indexed) {
        return std::u16string(
                   u"    For the attribute \"truck\" on the parameter \"restriction usage\", your travel "
                   u"mode value is ") +
               yours + u", while the indexed travel mode value is " + indexed + u".";
    };

    struct Case {
        const char* name;
        Variant yours;
        Variant indexed;
        const char16_t* parameter;
        ExplanationLines lines;
    };

    // Usage 5.0004 lies 0.0004 from 5.0, so both give the same row's text and no line. 3.0 and 4.0
    // fit no row and are printed with six decimals. The text "0.2" and the integer -1 still find
    // their rows, so a usage need not be a double. A number beside a boolean has an empty text,
    // hence "is ." at the end of that line. 2.5 is exact as float and as double, so the two texts
    // agree.
    const Case cases[] = {
        {"usages within 0.001 of one row", Variant(5.0), Variant(5.0004), u"Restriction Usage", {}},
        {"two usage rows",
         Variant(5.0),
         Variant(2.0),
         u"Restriction Usage",
         {line(u"Avoid_High", u"Avoid_Medium")}},
        {"usages of no row",
         Variant(3.0),
         Variant(4.0),
         u"Restriction Usage",
         {line(u"3.000000", u"4.000000")}},
        {"a usage as text",
         Variant(u"0.2"),
         Variant(int32_t{-1}),
         u"Restriction Usage",
         {line(u"Prefer_High", u"Prohibited")}},
        {"booleans",
         Variant(true),
         Variant(false),
         u"Flag",
         {u"    For the attribute \"truck\" on the parameter \"flag\", your travel mode value is True, while "
          u"the "
          u"indexed travel mode value is False."}},
        {"a boolean and a number",
         Variant(true),
         Variant(1.0),
         u"Flag",
         {u"    For the attribute \"truck\" on the parameter \"flag\", your travel mode value is True, while "
          u"the "
          u"indexed travel mode value is ."}},
        {"texts",
         Variant(u"a"),
         Variant(u"b"),
         u"Name",
         {u"    For the attribute \"truck\" on the parameter \"name\", your travel mode value is \"a\", "
          u"while the "
          u"indexed travel mode value is \"b\"."}},
        {"numbers equal as texts", Variant(2.5), Variant(2.5f), u"Height", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AttributeParameterRecord> yours(1);
        std::vector<AttributeParameterRecord> indexed(1);
        // Both records get the same attribute and parameter, so they form a pair and only the
        // values can give a line. The names are lower-cased here because the records go straight
        // to the comparison, without a solver or travel mode to read them from.
        yours[0].attribute = indexed[0].attribute = u"truck";
        yours[0].parameter = indexed[0].parameter = platform::text::ToLower(c.parameter);
        yours[0].value = c.yours;
        indexed[0].value = c.indexed;
        ExplanationLines lines;
        CompareAttributeParameters(std::move(yours), std::move(indexed), lines);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(Comparison, ParametersOnOneSideOnlyAreListedAfterThePairs) {
    // "Height" stands first on one side and second on the other, so the pair must be found by name
    // and not by position.
    const std::vector<Parameter> yours = {{u"Height", u"Limit", Variant(4.0)},
                                          {u"Truck", u"Usage", Variant(2.0)}};
    const std::vector<Parameter> indexed = {{u"Width", u"Limit", Variant(3.0)},
                                            {u"Height", u"Limit", Variant(4.5)}};
    ExplanationLines lines;
    // The temporary solver and mode live until the end of the full expression, so the raw pointers
    // from Get stay valid during the call.
    EXPECT_FALSE(CompareSolverWithTravelMode(Solver(u"Minutes", 1, {}, {}, &yours).Get(),
                                             Mode(u"Car", u"Minutes", 1, {}, indexed).Get(), lines));
    // The paired parameter comes first, then the one only in the indexed mode, then the one only
    // in the solver. The value 4.0 is printed as "4" here, not as "4.000000", because the
    // parameter is not a restriction usage.
    EXPECT_EQ(
        lines,
        (ExplanationLines{
            u"    For the attribute \"height\" on the parameter \"limit\", your travel mode value is 4, "
            u"while the indexed travel mode value is 4.5.",
            u"    The indexed travel mode includes parameter \"limit\" on attribute \"width\", which is "
            u"not in your travel mode.",
            u"    Your travel mode includes parameter \"usage\" on attribute \"truck\", which is not in "
            u"the indexed travel mode.",
        }));
}

TEST_F(Comparison, TheFirstMatchingIndexedModeGivesItsWeightLists) {
    IndexedTravelModeTable table;
    table.modes.resize(4);
    table.modes[0] = {Mode(u"Walk", u"WalkTime"), {9}, {9}};
    // A record whose travel-mode object could not be created never matches and gives no lines.
    table.modes[1] = {{}, {8}, {8}};
    // This mode and the next both match the solver. Their lists differ, so a {7} in the results
    // would show that a later match had replaced the first.
    table.modes[2] = {Mode(u"Drive", u"Minutes"), {0, 1}, {1, 0}};
    table.modes[3] = {Mode(u"Drive again", u"Minutes"), {7}, {7}};
    // Starts with a stale element to show that the lists are replaced and not appended to.
    std::vector<uint64_t> first{42};
    std::vector<uint64_t> second;
    TravelModeExplanations explanations;
    ASSERT_TRUE(CompareWithIndexedTravelModes(table, Solver(u"Minutes").Get(), first, second, explanations));
    EXPECT_EQ(first, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(second, (std::vector<uint64_t>{1, 0}));
    // Only "Walk" is explained: the mode without an object has no lines, and the search ends at
    // the match.
    ASSERT_EQ(explanations.size(), 1u);
    EXPECT_EQ(explanations[0].first, u"Walk");
    EXPECT_EQ(explanations[0].second,
              ExplanationLines{u"    Your Impedance Attribute is \"Minutes\" instead of \"WalkTime\"."});

    // Without parameter values a solver matches nothing, and no parameter line explains it.
    EXPECT_FALSE(CompareWithIndexedTravelModes(table, Solver(u"Minutes", 1, {}, {}, nullptr).Get(), first,
                                               second, explanations));
    // The lists of the previous call must be gone even though nothing matched.
    EXPECT_TRUE(first.empty());
    // Still one entry and not two, so the explanations of the previous call were dropped. Both
    // "Drive" modes fail here as well, but without a line they get no entry.
    ASSERT_EQ(explanations.size(), 1u);
    EXPECT_EQ(explanations[0].first, u"Walk");

    // An empty table gives no match, and the explanations left by the call before must still be
    // cleared.
    EXPECT_FALSE(CompareWithIndexedTravelModes(IndexedTravelModeTable{}, Solver(u"Minutes").Get(), first,
                                               second, explanations));
    EXPECT_TRUE(explanations.empty());
}

TEST_F(Comparison, TravelModesOfADatasetMatchOnTheirTimeAndDistanceToo) {
    IndexedTravelModeTable table;
    table.modes.resize(4);
    table.modes[0] = {Mode(u"Drive", u"Minutes"), {}, {}};
    table.modes[1] = {Mode(u"Drive in km", u"Minutes", 1, {}, {}, u"Minutes", u"Kilometers"), {}, {}};
    table.modes[2] = {{}, {}, {}};
    table.modes[3] = {Mode(u"", u"Minutes"), {}, {}};
    std::vector<std::u16string> names;
    // Only the first mode is reported: the second differs in its distance attribute, the third has
    // no object, and the fourth has matching settings but an empty name. The differing names
    // "Mine" and "Drive" do not prevent a match, nor does the case of "MINUTES".
    FindMatchingIndexedTravelModes(table, Mode(u"Mine", u"MINUTES").Get(), names);
    EXPECT_EQ(names, std::vector<std::u16string>{u"Drive"});

    ExplanationLines lines;
    // The impedance agrees, so the lines cover just the time and distance attributes, in that
    // order.
    EXPECT_FALSE(CompareTravelModes(Mode(u"Mine", u"Minutes", 1, {}, {}, u"Hours", u"Miles").Get(),
                                    table.modes[1].travel_mode.Get(), lines));
    EXPECT_EQ(lines,
              (ExplanationLines{u"    Your Time Attribute is \"Hours\" instead of \"Minutes\".",
                                u"    Your Distance Attribute is \"Miles\" instead of \"Kilometers\"."}));
}

TEST_F(Comparison, UTurnPolicyTexts) {
    EXPECT_EQ(UTurnPolicyText(2), u"Allowed only at dead-ends");
    // A written-out try block lets the test check the message as well as the type. If no exception
    // comes, the failure after the call is reached.
    try {
        (void)UTurnPolicyText(4);
        ADD_FAILURE() << "no refusal";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "enum zantNetworkForwardStarBacktrack does not have other values!");
    }
}

// The user's short date and time of an OLE date, built from the civil calendar.
std::u16string ExpectedDateText(double value) {
    using namespace std::chrono;
    // For the non-negative values used here, floor splits the value into whole days and a fraction
    // of a day: 45123.25 gives day 45123 and 0.25.
    const double day = std::floor(value);
    // Day 0 of an OLE date is 30 December 1899.
    const sys_days date = sys_days(year(1899) / December / 30) + days(static_cast<int>(day));
    const year_month_day ymd(date);
    std::u16string text =
        platform::text::Format(std::u16string_view(u"%u/%u/%d"), static_cast<unsigned>(ymd.month()),
                               static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()));
    // Rounding absorbs the error of the binary fraction: 0.25 of a day gives 21600 seconds, which
    // is 6:00:00 AM.
    const auto seconds = static_cast<int>(std::lround((value - day) * 86400.0));
    // A date at midnight is shown without a time, so 45000.0 gives the date alone.
    if (seconds != 0) {
        const int hour = seconds / 3600;
        // On a twelve-hour clock, hours 0 and 12 are both written as 12: 0.5 of a day is 43200
        // seconds, hour 12, and so "12:00:00 PM".
        text +=
            platform::text::Format(std::u16string_view(u" %d:%02d:%02d %s"), hour % 12 == 0 ? 12 : hour % 12,
                                   seconds / 60 % 60, seconds % 60, hour < 12 ? u"AM" : u"PM");
    }
    return text;
}

TEST_F(Comparison, DisplayTextsOfValues) {
    struct Case {
        const char* name;
        Variant value;
        std::u16string text;
    };

    // OLE dates run from -657434, 1 January 100, to 2958465, 31 December 9999. The two values
    // outside that range, one of them a single day too early, give "<?>" with a successful result
    // and not an error.
    const Case cases[] = {
        {"a date and a time", Variant::Date(45000.5), ExpectedDateText(45000.5)},
        {"a date at midnight", Variant::Date(45000.0), ExpectedDateText(45000.0)},
        {"a time before noon", Variant::Date(45123.25), ExpectedDateText(45123.25)},
        {"after the last date", Variant::Date(3000000.0), u"<?>"},
        {"before the first date", Variant::Date(-657435.0), u"<?>"},
        {"a number", Variant(int32_t{42}), u"42"},
        {"a text", Variant(u"abc"), u"abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BString text;
        ASSERT_EQ(VariantToDisplayText(&text, &c.value), S_OK);
        EXPECT_EQ(text.View(), c.text);
    }
    // Ties the helper to a literal, so that an error shared by the helper and the tested function
    // would still show.
    EXPECT_EQ(ExpectedDateText(45000.5), u"3/15/2023 12:00:00 PM");
    EXPECT_EQ(VariantToDisplayText(nullptr, &cases[0].value), E_INVALIDARG);
}

TEST_F(Comparison, VariantOrderOfUnsignedAndSmallTypes) {
    VARIANT a;
    VARIANT b;
    // A plain VARIANT has no constructor, so it must be initialised before use. The numeric types
    // set below own no memory, so nothing has to be cleared afterwards.
    VariantInit(&a);
    VariantInit(&b);
    a.vt = b.vt = VT_UI8;
    a.ullVal = 1;
    // All bits are set, the largest unsigned value. Compared as signed it would be -1 and come
    // before 1, so "less" proves an unsigned comparison.
    b.ullVal = ~uint64_t{0};
    EXPECT_EQ(CompareVariantValues(VT_UI8, a, b), VARCMP_LT);
    a.vt = b.vt = VT_I1;
    a.cVal = -3;
    b.cVal = -3;
    EXPECT_EQ(CompareVariantValues(VT_I1, a, b), VARCMP_EQ);
    EXPECT_EQ(CompareVariantValues(VT_R8, Variant(2.0), Variant(1.0)), VARCMP_GT);
}

}  // namespace
}  // namespace meridane::testing
