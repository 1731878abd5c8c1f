/*
 * Fills property lists, renders them through Json and compares the whole text, which pins member
 * order, spacing and number format together. The table test gives each row a fresh list and also
 * parses the result, so a text that matches but is not a JSON object still fails. The other tests
 * cover local times, escaping, clearing and running out of memory. They share no state; the fixed
 * clock and the forced allocation failure are scoped objects that last only for their own block.
 */
#include "solver/DiagnosticProperties.h"

#include <cmath>
#include <limits>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/clock.h"
#include "platform/os/memory.h"

#include "tests/solver/DiagnosticsJson.h"

namespace meridane {
namespace {

using testing::Json;
using testing::ParseObject;
using testing::ReadString;

TEST(DiagnosticProperties, WritesTheEntriesInOrderWithTheirFragments) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing; a
        // row that needs outside state must build it inside its lambda.
        void (*fill)(DiagnosticProperties&);
        const char* json;
    };

    // clang-format off
    static const Case kCases[] = {
        {"empty", [](DiagnosticProperties&) {}, "{}"},
        {"integers", [](DiagnosticProperties& p) { p.AddInt("A", -7); p.AddInt("B", 0); p.AddInt("C", 2147483647); },
         R"({"A": -7, "B": 0, "C": 2147483647})"},
        {"second integer of a name is dropped", [](DiagnosticProperties& p) { p.AddInt("N", 1); p.AddInt("N", 2); },
         R"({"N": 1})"},
        {"double without duplicates", [](DiagnosticProperties& p) { p.AddInt("N", 1); p.AddDouble("N", 2.0, false); },
         R"({"N": 1})"},
        {"double with duplicates",
         [](DiagnosticProperties& p) { p.AddDouble("N", 1.5, false); p.AddDouble("N", -2.0, true); },
         R"({"N": 1.500000, "N": -2.000000})"},
        {"strings are never checked", [](DiagnosticProperties& p) { p.AddString("S", "a"); p.AddString("S", "b"); },
         R"({"S": "a", "S": "b"})"},
        {"elapsed time", [](DiagnosticProperties& p) { p.AddElapsedTime(0.25); },
         R"({"ElapsedTimeInSeconds": 0.250000})"},
        {"non-finite numbers are null",
         [](DiagnosticProperties& p) {
             // JSON has no infinity or NaN, so a number of that kind must become null. Both ways
             // of adding a double are tried, by name and as elapsed time.
             p.AddDouble("Inf", std::numeric_limits<double>::infinity(), false);
             p.AddDouble("NaN", std::nan(""), false);
             p.AddElapsedTime(-std::numeric_limits<double>::infinity());
         },
         R"({"Inf": null, "NaN": null, "ElapsedTimeInSeconds": null})"},
        {"a solver's list",
         [](DiagnosticProperties& p) {
             p.AddString("Component", "TQClosestFacilitySolver");
             p.AddString("Caller", "Host");
             p.AddInt("IncidentCount", 3);
             // The inner list becomes an object inside the outer one. The second call passes an
             // empty list, which must still give a member with {}, and the repeated
             // SolverOverrides name must not be dropped.
             DiagnosticProperties recorded;
             recorded.AddInt("NumTransitions", 8);
             p.AddSolverOverrides(recorded);
             p.AddSolverOverrides(DiagnosticProperties());
         },
         R"({"Component": "TQClosestFacilitySolver", "Caller": "Host", "IncidentCount": 3, )"
         R"("SolverOverrides": {"NumTransitions": 8}, "SolverOverrides": {}})"},
    };
    // clang-format on
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        DiagnosticProperties list;
        row.fill(list);
        const std::string json = Json(list);
        EXPECT_EQ(json, row.json);
        // The reader is not needed here: ParseObject itself reports a failure when the text does
        // not parse.
        ParseObject(json);
    }
}

TEST(DiagnosticProperties, TimesAreLocalWithTheirOffset) {
    // The zone is one hour ahead, so second 0 reads 01:00:00. Second 86399 becomes 86399 + 3600 =
    // 89999, which is one day and 3599 seconds, and reads 00:59:59 on the next day.
    const platform::clock::ScopedFixedTime fixed(0, 3600);
    DiagnosticProperties list;
    list.AddStartTime(0);
    list.AddEndTime(86399);
    EXPECT_EQ(Json(list),
              R"({"StartTime": "1970-01-01T01:00:00+0100", "EndTime": "1970-01-02T00:59:59+0100"})");
}

TEST(DiagnosticProperties, AMomentWithoutCalendarTextIsNull) {
    DiagnosticProperties list;
    // The largest 64-bit moment lies far beyond any calendar date; the member has to stay, with
    // null as its value.
    list.AddStartTime(std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Json(list), R"({"StartTime": null})");
}

// Names and texts from the host are escaped, so the object stays valid and reads back as given.
TEST(DiagnosticProperties, EscapesNamesAndTexts) {
    const std::string caller = "Host \"A\" \\ B\n\x01";
    DiagnosticProperties list;
    list.AddString("Caller", caller);
    list.AddInt("Odd\"Name", 1);
    const std::string json = Json(list);
    EXPECT_EQ(json, R"({"Caller": "Host \"A\" \\ B\n\u0001", "Odd\"Name": 1})");
    ComPtr<IJSONObjectReader> reader = ParseObject(json);
    ASSERT_TRUE(reader);
    EXPECT_EQ(ReadString(reader.Get(), u"Caller"), u"Host \"A\" \\ B\n\x01");
}

TEST(DiagnosticProperties, ClearEmptiesTheRecordedSettings) {
    DiagnosticProperties recorded;
    recorded.AddInt("NumTransitions", 8);
    EXPECT_TRUE(recorded.Contains("NumTransitions"));
    recorded.Clear();
    EXPECT_FALSE(recorded.Contains("NumTransitions"));
    // AddInt drops a name it already holds, so the 4 can appear only if Clear really removed the
    // old entry.
    recorded.AddInt("NumTransitions", 4);
    EXPECT_EQ(Json(recorded), R"({"NumTransitions": 4})");
}

TEST(DiagnosticProperties, AllocationFailureThrowsAndKeepsTheList) {
    DiagnosticProperties list;
    list.AddInt("Kept", 1);
    // A first run without failures counts the allocations AddString makes. The loop then fails the
    // first, the second and so on up to that count, so no point of failure is skipped.
    const uint64_t before = platform::mem::AllocationCount();
    list.AddString("Name", "a text long enough to need its own buffer");
    const uint64_t needed = platform::mem::AllocationCount() - before;
    ASSERT_GT(needed, 0u);
    for (uint64_t k = 1; k <= needed; ++k) {
        SCOPED_TRACE(k);
        DiagnosticProperties copy;
        // The entry is added before the failure is armed, so that k counts only the allocations of
        // AddString.
        copy.AddInt("Kept", 1);
        platform::mem::ScopedAllocationFailure failure({.failAt = k});
        EXPECT_THROW(copy.AddString("Name", "a text long enough to need its own buffer"), std::bad_alloc);
        EXPECT_TRUE(failure.Triggered());
        // The half-added entry must leave no trace, and the earlier one must survive.
        EXPECT_EQ(Json(copy), R"({"Kept": 1})");
    }
}

}  // namespace
}  // namespace meridane
