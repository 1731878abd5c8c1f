#include "solver/DiagnosticProperties.h"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/com/serialize_interfaces.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"
#include "platform/json/json.h"
#include "platform/os/clock.h"
#include "platform/os/memory.h"

#include "solver/DiagnosticsRecord.h"

namespace meridane {
namespace {

std::string Json(const DiagnosticProperties& list) {
    const DiagnosticProperties::Text text = list.ToJSON();
    return std::string(text.begin(), text.end());
}

std::string Json(const DiagnosticsRecord& record) {
    const DiagnosticsRecord::Text text = record.ToJSON();
    return std::string(text.begin(), text.end());
}

// The parsed object, or a test failure when the text is not a JSON object.
ComPtr<IJSONObjectReader> ParseObject(const std::string& text) {
    ComPtr<IJSONObjectReader> reader;
    std::string error;
    EXPECT_EQ(platform::json::Parse(std::string_view(text), reader.GetAddressOf(), &error), S_OK)
        << text << ": " << error;
    return reader;
}

std::u16string ReadString(IJSONObjectReader* reader, std::u16string_view key) {
    HxCore::BString name(key);
    HxCore::BString value;
    VARIANT_BOOL found = VARIANT_FALSE;
    EXPECT_EQ(reader->ReadString(name, &value, &found), S_OK);
    EXPECT_EQ(found, VARIANT_TRUE) << "no member";
    return std::u16string(value.View());
}

TEST(DiagnosticProperties, WritesTheEntriesInOrderWithTheirFragments) {
    struct Case {
        const char* name;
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
        ParseObject(json);
    }
}

TEST(DiagnosticProperties, TimesAreLocalWithTheirOffset) {
    const platform::clock::ScopedFixedTime fixed(0, 3600);
    DiagnosticProperties list;
    list.AddStartTime(0);
    list.AddEndTime(86399);
    EXPECT_EQ(Json(list),
              R"({"StartTime": "1970-01-01T01:00:00+0100", "EndTime": "1970-01-02T00:59:59+0100"})");
}

TEST(DiagnosticProperties, AMomentWithoutCalendarTextIsNull) {
    DiagnosticProperties list;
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
    recorded.AddInt("NumTransitions", 4);
    EXPECT_EQ(Json(recorded), R"({"NumTransitions": 4})");
}

TEST(DiagnosticProperties, AllocationFailureThrowsAndKeepsTheList) {
    DiagnosticProperties list;
    list.AddInt("Kept", 1);
    const uint64_t before = platform::mem::AllocationCount();
    list.AddString("Name", "a text long enough to need its own buffer");
    const uint64_t needed = platform::mem::AllocationCount() - before;
    ASSERT_GT(needed, 0u);
    for (uint64_t k = 1; k <= needed; ++k) {
        SCOPED_TRACE(k);
        DiagnosticProperties copy;
        copy.AddInt("Kept", 1);
        platform::mem::ScopedAllocationFailure failure({.failAt = k});
        EXPECT_THROW(copy.AddString("Name", "a text long enough to need its own buffer"), std::bad_alloc);
        EXPECT_TRUE(failure.Triggered());
        EXPECT_EQ(Json(copy), R"({"Kept": 1})");
    }
}

TEST(DiagnosticsRecord, WritesComponentCallerPropertiesAndNestedRecords) {
    DiagnosticsRecord solver("TQVRPSolver", "");
    solver.AddInt("InputOrderCount", 12);
    solver.AddDouble("TotalCost", 2.5);
    EXPECT_EQ(Json(solver), R"({"Component": "TQVRPSolver", "InputOrderCount": 12, "TotalCost": 2.500000})");

    EXPECT_EQ(Json(DiagnosticsRecord("X", "Host")), R"({"Component": "X", "Caller": "Host"})");

    // A record never checks names; nested texts go in at the position given, past the end at the end.
    DiagnosticsRecord parent("P", "");
    parent.AddInt("N", 1);
    parent.AddInt("N", 2);
    parent.AddString("S", "t");
    parent.AddElapsedTime(0.5);
    const DiagnosticsRecord::Text b = DiagnosticsRecord("B", "P").ToJSON();
    const DiagnosticsRecord::Text a = DiagnosticsRecord("A", "").ToJSON();
    parent.InsertNested(5, std::span(&b, 1));
    parent.InsertNested(0, std::span(&a, 1));
    const std::string json = Json(parent);
    EXPECT_EQ(json, R"({"Component": "P", "N": 1, "N": 2, "S": "t", "ElapsedTimeInSeconds": 0.500000, )"
                    R"("Diagnostics": [{"Component": "A"}, {"Component": "B", "Caller": "P"}]})");
    ParseObject(json);
}

TEST(DiagnosticsRecord, EscapesComponentAndCaller) {
    DiagnosticsRecord record("TQVRPSolver", "a \"quoted\\\" caller");
    record.AddDouble("Cost", std::nan(""));
    const std::string json = Json(record);
    EXPECT_EQ(json, R"({"Component": "TQVRPSolver", "Caller": "a \"quoted\\\" caller", "Cost": null})");
    ComPtr<IJSONObjectReader> reader = ParseObject(json);
    ASSERT_TRUE(reader);
    EXPECT_EQ(ReadString(reader.Get(), u"Caller"), u"a \"quoted\\\" caller");
}

}  // namespace
}  // namespace meridane
