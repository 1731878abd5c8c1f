/*
 * Builds diagnostics records, renders them and compares the exact text: the component comes first,
 * then the caller if there is one, then the properties in order, then the nested records. Texts
 * that need escaping or hold several levels are also parsed, to show that they are valid JSON.
 */
#include "solver/DiagnosticsRecord.h"

#include <cmath>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "tests/solver/DiagnosticsJson.h"

namespace meridane {
namespace {

using testing::Json;
using testing::ParseObject;
using testing::ReadString;

TEST(DiagnosticsRecord, WritesComponentCallerPropertiesAndNestedRecords) {
    // An empty caller leaves the Caller member out altogether.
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
    // The nested texts are kept in variables because the spans below point at them.
    const DiagnosticsRecord::Text b = DiagnosticsRecord("B", "P").ToJSON();
    const DiagnosticsRecord::Text a = DiagnosticsRecord("A", "").ToJSON();
    // B goes in at 5 while nothing is nested yet and so becomes the first element. A then goes in
    // at 0 and moves B back, which gives A, B.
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
