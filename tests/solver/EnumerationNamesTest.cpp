/*
 * Checks the functions that turn an enumeration name into its number. One table pairs each parser
 * with the names it must know, and the first test runs every parser over its own names and over
 * those of all the others. The later tests pin single values and near-miss spellings, and a null
 * name. A new parser is covered by the first test once it has a row in kParsers.
 */
#include <span>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/com/hresult.h"
#include "platform/hxcore/string.h"

#include "solver/enumeration_names.h"

namespace meridane {
namespace {

using Parser = int32_t (*)(HxCore::BString) noexcept;

// The parser returns the value and the failure through the same int32_t. E_FAIL is negative, so it
// cannot be confused with the values expected here, which start at 0.
struct ParserTable {
    const char* name;
    Parser parse;
    std::span<const EnumerationName> names;
};

const ParserTable kParsers[] = {
    {"Units", UnitsFromName, kUnitsNames},
    {"TQUnits", TQUnitsFromName, kTQUnitsNames},
    {"Backtrack", BacktrackFromName, kBacktrackNames},
    {"TimeOfDayUsage", TimeOfDayUsageFromName, kTimeOfDayUsageNames},
    {"DateTimeSynchronize", DateTimeSynchronizeFromName, kDateTimeSynchronizeNames},
    {"ODCostMatrixType", ODCostMatrixTypeFromName, kODCostMatrixTypeNames},
    {"OutputLine", OutputLineFromName, kOutputLineNames},
    {"OutputPolygon", OutputPolygonFromName, kOutputPolygonNames},
    {"TravelDirection", TravelDirectionFromName, kTravelDirectionNames},
    {"ImpedanceTransformation", ImpedanceTransformationFromName, kImpedanceTransformationNames},
    {"LocationAllocationProblemType", LocationAllocationProblemTypeFromName,
     kLocationAllocationProblemTypeNames},
};

// The length of the view is handed on, so a name with a null character inside reaches the parser
// in full. The row with length 10 depends on this: nine letters and the null must not match the
// nine-letter name.
int32_t Parse(Parser parse, std::u16string_view name) {
    return parse(HxCore::BString(name));
}

// Every parser answers each name of its own table with its value, and only those: no name of another table
// is taken, and every name begins with the common prefix.
TEST(EnumerationNames, EachParserAnswersExactlyItsOwnTable) {
    for (const ParserTable& parser : kParsers) {
        SCOPED_TRACE(parser.name);
        ASSERT_FALSE(parser.names.empty());
        // A table has to start with its zero value, so a new entry must not be put in front of it.
        EXPECT_EQ(parser.names.front().value, 0);
        for (const EnumerationName& entry : parser.names) {
            EXPECT_TRUE(entry.name.starts_with(u"zant"));
            EXPECT_EQ(Parse(parser.parse, entry.name), entry.value);
        }
        for (const ParserTable& other : kParsers) {
            // Tables are told apart by their function. Two rows with the same parser would not be
            // checked against each other.
            if (other.parse == parser.parse) {
                continue;
            }
            for (const EnumerationName& entry : other.names) {
                EXPECT_EQ(Parse(parser.parse, entry.name), E_FAIL);
            }
        }
    }
}

TEST(EnumerationNames, AnswersTheDocumentedValues) {
    struct Case {
        Parser parse;
        std::u16string_view name;
        int32_t value;
    };

    // clang-format off
    const Case kCases[] = {
        {UnitsFromName, u"zantMiles", 5},
        {UnitsFromName, u"zantUnknownUnits", 0},
        {UnitsFromName, u"zantUnitsLast", 13},
        {TQUnitsFromName, u"zantTQUSeconds", 20},
        {TQUnitsFromName, u"zantTQUKilometersPerHour", 31},
        // The solver units have no points.
        {TQUnitsFromName, u"zantTQUPoints", E_FAIL},
        {OutputLineFromName, u"zantTQITTPower", E_FAIL},
        {LocationAllocationProblemTypeFromName, u"zantTQLAPTMaximizeCapacitatedCoverage", 6},
        // Exact and case-sensitive: no other spelling, no surrounding space, no prefix or extension.
        {UnitsFromName, u"ZANTMILES", E_FAIL},
        {UnitsFromName, u"zantmiles", E_FAIL},
        {UnitsFromName, u" zantMiles", E_FAIL},
        {UnitsFromName, u"zantMiles ", E_FAIL},
        {UnitsFromName, u"zantMile", E_FAIL},
        {UnitsFromName, u"zantMilesX", E_FAIL},
        {UnitsFromName, std::u16string_view(u"zantMiles\0", 10), E_FAIL},
        {UnitsFromName, u"", E_FAIL},
    };
    // clang-format on
    for (const Case& row : kCases) {
        // Copying each UTF-16 unit into a char is enough for the trace because the names are plain
        // ASCII.
        SCOPED_TRACE(std::string(row.name.begin(), row.name.end()));
        EXPECT_EQ(Parse(row.parse, row.name), row.value);
    }
}

TEST(EnumerationNames, ANullNameFails) {
    // A null string is a separate case from the empty one in the table above, and it must fail in
    // the same way.
    EXPECT_EQ(UnitsFromName(HxCore::BString()), E_FAIL);
    EXPECT_EQ(TravelDirectionFromName(HxCore::BString()), E_FAIL);
}

}  // namespace
}  // namespace meridane
