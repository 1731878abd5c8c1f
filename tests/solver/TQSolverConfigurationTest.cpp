/*
 * Runs the solver configuration object against small XML files and checks what it reads into, and
 * writes from, the defaults and match candidates of a class definition's fields. A test writes a
 * file into a temporary folder, builds a Fixture, passes the fixture's set to an apply or save
 * call, and then compares the fixture's fields or the text of the file. The set and the fixture's
 * definition lead to the same fields, so an apply through one becomes visible through the other.
 * The last two tests repeat an apply and a save while allocations fail.
 */
#include "solver/TQSolverConfiguration.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/schema.h"
#include "platform/com/variant.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "com/clsids.h"
#include "tests/solver/SolverConfigurationObject.h"
#include "tests/support/CreateObject.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/ThreadError.h"

namespace meridane {
namespace {

using host::testing::FieldDescription;
using platform::testing::TakeThreadError;

// The literal is above the largest signed 32-bit value, so it is unsigned; the cast brings it into
// HRESULT, where the set top bit makes it negative and thus a failure code.
constexpr HRESULT kNotAConfigurationFile = static_cast<HRESULT>(0x80045024);
constexpr HRESULT kConfigurationParseError = static_cast<HRESULT>(0x80045025);

// A folder of its own per test (ctest runs tests in parallel processes), removed at the end.
class TempFolder {
public:
    // Needs a running test, because current_test_info() gives null outside one. The path depends
    // on test name and process id alone, so two folders alive at once in the same test would be
    // one directory. Loops that make a folder per row work because each one ends before the next
    // begins.
    TempFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                (std::string("meridane-config-") + info->name() + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }

    ~TempFolder() { std::filesystem::remove_all(path_); }

    std::filesystem::path File(const char* name) const { return path_ / name; }

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Creates the folders above the file first, since an output stream makes files but no directories.
// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before a configuration object opens it.
void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a test that cares whether the file
// exists has to ask the file system.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

HxCore::Variant PathVariant(const std::filesystem::path& path) {
    return HxCore::Variant(std::u16string_view(platform::text::FromUtf8(path.string())));
}

// An error variant with this code is the Automation way to say that an optional argument was left
// out, which differs from an empty or a null variant.
HxCore::Variant MissingPath() {
    HxCore::Variant missing;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    return missing;
}

// One class definition "Stops" with fields of every case the configuration treats differently, in a set.
struct Fixture {
    // Classes are registered first, because the helpers below create objects by class id. Failures
    // are reported with EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow.
    Fixture() {
        EXPECT_EQ(host::RegisterClasses(), S_OK);
        // Sequence is the one field given false as its last value; the tests rely on it being not
        // nullable, so that a text that is no number has to leave its default alone.
        stops = host::testing::MakeDefinition(u"Stops", CLSID_Row, host::ShapeType::kNull,
                                              {
                                                  {u"Name", host::FieldType::kString},
                                                  {u"CurbApproach", host::FieldType::kInteger},
                                                  {u"Attr_Minutes", host::FieldType::kDouble},
                                                  {u"Sequence", host::FieldType::kInteger, 0, false},
                                                  {u"Arrive", host::FieldType::kDate},
                                                  {u"Cumul", host::FieldType::kDouble},
                                                  {u"Locked", host::FieldType::kInteger},
                                              });
        for (const auto* name : {u"Name", u"CurbApproach", u"Attr_Minutes", u"Sequence", u"Arrive"}) {
            SetUsage(name, host::FieldUsage::kInput);
        }
        // Cumul is output and Locked is input, but neither is editable. Locked shows that being an
        // input field is not enough to be configured.
        SetUsage(u"Cumul", host::FieldUsage::kOutput | host::FieldUsage::kNotEditable);
        SetUsage(u"Locked", host::FieldUsage::kInput | host::FieldUsage::kNotEditable);

        // The domain ties the integers stored in CurbApproach to the names used in the file, so 1
        // in the field stands as "Right side of vehicle" in the XML.
        ComPtr<ICodedValueDomain> codes;
        EXPECT_EQ(host::testing::CreateObject(CLSID_CodedValueDomain, &codes), S_OK);
        AddCode(codes.Get(), 0, u"Either side of vehicle");
        AddCode(codes.Get(), 1, u"Right side of vehicle");
        ComPtr<IDomain> domain;
        EXPECT_EQ(codes.As(&domain), S_OK);
        EXPECT_EQ(domain->put_FieldType(host::FieldType::kInteger), S_OK);
        EXPECT_EQ(Field(u"CurbApproach")->putref_Domain(domain.Get()), S_OK);

        // None of these equals a value the configuration text holds for the same field, so an
        // unwanted write is visible: Locked would go from 3 to 9 and Cumul from 2 to 9.
        SetDefault(u"Attr_Minutes", HxCore::Variant(5.0));
        SetDefault(u"Sequence", HxCore::Variant(int32_t{7}));
        SetDefault(u"Locked", HxCore::Variant(int32_t{3}));
        SetDefault(u"Cumul", HxCore::Variant(2.0));

        EXPECT_EQ(host::testing::CreateObject(CLSID_NamedSet, &set), S_OK);
        const HxCore::BString name(u"Stops");
        EXPECT_EQ(set->Add(name, stops.Get()), S_OK);
    }

    void SetUsage(std::u16string_view name, LONG usage) {
        const HxCore::BString field(name);
        EXPECT_EQ(stops->put_FieldUsage(field, usage), S_OK);
    }

    static void AddCode(ICodedValueDomain* codes, int32_t value, std::u16string_view name) {
        const HxCore::BString codeName(name);
        EXPECT_EQ(codes->AddCode(HxCore::Variant(value), codeName), S_OK);
    }

    ComPtr<IField> Field(std::u16string_view name) const {
        return host::testing::DefinitionField(stops.Get(), name);
    }

    void SetDefault(std::u16string_view name, const HxCore::Variant& value) const {
        EXPECT_EQ(Field(name)->put_DefaultValue(value), S_OK);
    }

    HxCore::Variant Default(std::u16string_view name) const {
        HxCore::Variant value;
        EXPECT_EQ(Field(name)->get_DefaultValue(&value), S_OK);
        return value;
    }

    void SetCandidates(std::u16string_view name,
                       std::initializer_list<std::u16string_view> candidates) const {
        ComPtr<IStringArray> array;
        EXPECT_EQ(host::testing::CreateObject(CLSID_StringArray, &array), S_OK);
        for (const auto candidate : candidates) {
            const HxCore::BString text(candidate);
            EXPECT_EQ(array->Add(text), S_OK);
        }
        const HxCore::BString field(name);
        EXPECT_EQ(stops->putref_MatchCandidates(field, array.Get()), S_OK);
    }

    // The candidates joined with ";"; nullopt when none were set.
    std::optional<std::u16string> Candidates(std::u16string_view name) const {
        const HxCore::BString field(name);
        ComPtr<IStringArray> array;
        EXPECT_EQ(stops->get_MatchCandidates(field, array.GetAddressOf()), S_OK);
        // The getter succeeds with a null pointer when no array was stored, which is how the tests
        // see that an apply left a field out.
        if (!array) {
            return std::nullopt;
        }
        LONG count = 0;
        EXPECT_EQ(array->get_Count(&count), S_OK);
        std::u16string joined;
        for (LONG i = 0; i < count; ++i) {
            HxCore::BString element;
            EXPECT_EQ(array->get_Element(i, &element), S_OK);
            // The separator goes before each element but the first, so Name and Label give
            // "Name;Label". An empty array and an array of one empty string both give an empty
            // string.
            joined += (i ? u";" : u"") + std::u16string(platform::com::BstrView(element));
        }
        return joined;
    }

    // Every field's default and candidates, in field order, to compare whole states.
    std::vector<std::pair<HxCore::Variant, std::optional<std::u16string>>> State() const {
        std::vector<std::pair<HxCore::Variant, std::optional<std::u16string>>> state;
        // Holds the fields the constructor defines; one added there has to be added here as well,
        // or the allocation test would not notice that it was left unconfigured.
        for (const auto* name :
             {u"Name", u"CurbApproach", u"Attr_Minutes", u"Sequence", u"Arrive", u"Cumul", u"Locked"}) {
            state.emplace_back(Default(name), Candidates(name));
        }
        return state;
    }

    ComPtr<IClassDefinition> stops;
    ComPtr<INamedSet> set;
};

using meridane::testing::NewSolverConfiguration;

// Two sections: the one of "Route" configures every case; the one named with a quote must not be taken
// for it.
constexpr const char* kConfigurationText = R"(<?xml version="1.0"?>
<TQConfiguration>
  <TQSolver name="Route' or '1'='1">
    <TQClassDefinition name="Stops">
      <field name="Name"><default_value>Wrong</default_value></field>
    </TQClassDefinition>
  </TQSolver>
  <TQSolver name="Route">
    <TQClassDefinition name="Orders">
      <field name="Name"><default_value>Order</default_value></field>
    </TQClassDefinition>
    <TQClassDefinition name="Stops">
      <field name="Name">
        <default_value>First</default_value>
        <match_candidates>Name;NAME</match_candidates>
        <default_value>Stop</default_value>
      </field>
      <field name="CurbApproach"><default_value>right SIDE of VEHICLE</default_value></field>
      <field name="Attr_Minutes"><default_value>soon</default_value></field>
      <field name="Sequence"><default_value>soon</default_value><match_candidates>Seq</match_candidates></field>
      <field name="Cumul"><default_value>9</default_value></field>
      <field name="Locked"><default_value>9</default_value></field>
      <field name="Missing"><default_value>9</default_value></field>
    </TQClassDefinition>
  </TQSolver>
</TQConfiguration>
)";

// Applies the whole configuration text once and looks at each field afterwards. The file also
// lists a field called Missing that the class does not have, and the call still has to answer
// S_OK.
TEST(TQSolverConfiguration, ApplySetsDefaultsAndCandidatesOfEditableInputFields) {
    TempFolder folder;
    WriteText(folder.File("config.xml"), kConfigurationText);
    Fixture fixture;
    // The file lists Attr_Minutes without match_candidates, so the array set here has to be gone
    // afterwards: "Minutes" becomes an empty string in the table below.
    fixture.SetCandidates(u"Attr_Minutes", {u"Minutes"});
    const HxCore::Variant arriveBefore = fixture.Default(u"Arrive");
    const HxCore::BString solver(u"Route");
    ASSERT_EQ(NewSolverConfiguration()->ApplyConfiguration(solver, fixture.set.Get(),
                                                           PathVariant(folder.File("config.xml"))),
              S_OK);

    struct Case {
        const char* name;
        std::u16string_view field;
        HxCore::Variant expectedDefault;
        std::optional<std::u16string> expectedCandidates;
    };

    // For Name the text holds "Wrong" in the section with the quoted name, "Order" in another
    // class, and "First" before "Stop" in the right element. Getting "Stop" therefore checks the
    // choice of section, of class and of value in one row.
    const Case kCases[] = {
        // The last "default_value" counts; candidates split at ";".
        {"text field", u"Name", HxCore::Variant(u"Stop"), u"Name;NAME"},
        // A code name in other letter case gives the code's value.
        {"code name", u"CurbApproach", HxCore::Variant(int32_t{1}), u""},
        // A text that is no number: null on a nullable field, unchanged on another one.
        {"nullable, not a number", u"Attr_Minutes", HxCore::Variant::Null(), u""},
        {"not nullable, not a number", u"Sequence", HxCore::Variant(int32_t{7}), u"Seq"},
        // Output and not editable fields are not configured.
        {"output field", u"Cumul", HxCore::Variant(2.0), std::nullopt},
        {"not editable", u"Locked", HxCore::Variant(int32_t{3}), std::nullopt},
        // A field the file does not list keeps everything.
        {"unlisted", u"Arrive", arriveBefore, std::nullopt},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(fixture.Default(row.field) == row.expectedDefault);
        EXPECT_EQ(fixture.Candidates(row.field), row.expectedCandidates);
    }
}

// Candidates are written only where there is nothing to keep. Name has "Label" and keeps it,
// Sequence has an empty array and receives "Seq", and CurbApproach has no array and gets one
// without text. Defaults stay even where a plain apply would change them: Attr_Minutes keeps 5 and
// does not become null.
TEST(TQSolverConfiguration, KeepingValuesWritesNoDefaultAndFillsOnlyEmptyCandidates) {
    TempFolder folder;
    WriteText(folder.File("config.xml"), kConfigurationText);
    Fixture fixture;
    fixture.SetCandidates(u"Name", {u"Label"});
    fixture.SetCandidates(u"Sequence", {});
    const HxCore::Variant nameBefore = fixture.Default(u"Name");
    const HxCore::BString solver(u"Route");
    ASSERT_EQ(NewSolverConfiguration()->ApplyConfigurationKeepingValues(
                  solver, fixture.set.Get(), PathVariant(folder.File("config.xml"))),
              S_OK);
    EXPECT_TRUE(fixture.Default(u"Name") == nameBefore);
    EXPECT_TRUE(fixture.Default(u"Attr_Minutes") == HxCore::Variant(5.0));
    EXPECT_EQ(fixture.Candidates(u"Name"), u"Label");
    EXPECT_EQ(fixture.Candidates(u"Sequence"), u"Seq");
    EXPECT_EQ(fixture.Candidates(u"CurbApproach"), u"");

    // The flag ends with the call: a plain apply afterwards writes defaults again.
    ASSERT_EQ(NewSolverConfiguration()->ApplyConfiguration(solver, fixture.set.Get(),
                                                           PathVariant(folder.File("config.xml"))),
              S_OK);
    EXPECT_TRUE(fixture.Default(u"Name") == HxCore::Variant(u"Stop"));
}

// Runs files that must not configure anything. A file without usable settings for the solver is a
// success with S_FALSE, while a file of the wrong kind or one that cannot be parsed is a failure;
// in each row the default of Name has to stay as it was.
TEST(TQSolverConfiguration, ApplyAnswersFalseOrFailsForOtherFiles) {
    struct Case {
        const char* name;
        std::string text;
        HRESULT expected;
        std::u16string description;  // of the raised error; empty: none checked
        std::u16string_view solver = u"Route";
    };

    const Case kCases[] = {
        {"no section for the solver", "<TQConfiguration><TQSolver name=\"Other\"/></TQConfiguration>",
         S_FALSE, u""},
        // A name that would widen a query built from it selects nothing.
        {"name with quotes", kConfigurationText, S_FALSE, u"", u"Nothing' or '1'='1"},
        {"section without classes",
         "<TQConfiguration><TQSolver name=\"Route\"><x/></TQSolver></TQConfiguration>", S_FALSE, u""},
        {"other document element", "<Configuration><TQSolver name=\"Route\"/></Configuration>",
         kNotAConfigurationFile, u"The file is not a meridane configuration file."},
        {"not well-formed", "<TQConfiguration>\n  <TQSolver name=\"Route\">\n</TQConfiguration>",
         kConfigurationParseError, u""},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        WriteText(folder.File("config.xml"), row.text);
        Fixture fixture;
        const HxCore::Variant nameBefore = fixture.Default(u"Name");
        const HxCore::BString solver(row.solver);
        EXPECT_EQ(NewSolverConfiguration()->ApplyConfiguration(solver, fixture.set.Get(),
                                                               PathVariant(folder.File("config.xml"))),
                  row.expected);
        const auto error = TakeThreadError();
        if (!row.description.empty()) {
            EXPECT_EQ(error.description, row.description);
            EXPECT_EQ(error.source, u"\"zantMeridane.TQSolverConfiguration\"");
        }
        if (row.expected == kConfigurationParseError) {
            // The parser's reason, then where it stopped.
            EXPECT_NE(error.description.find(u"(Line: 3, Position: "), std::u16string::npos);
        }
        EXPECT_TRUE(fixture.Default(u"Name") == nameBefore);
    }
}

// A path that is missing, empty or null reads the installation's file.
TEST(TQSolverConfiguration, DefaultPathIsInTheInstallationResources) {
    TempFolder folder;
    WriteText(folder.Path() / "Resources" / "Meridane" / "TQSolverConfiguration.xml", kConfigurationText);
    const char* previous = std::getenv("MERIDANE_HOME");
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable. An empty optional records that the variable was not set, which differs from
    // being set to an empty text.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("MERIDANE_HOME", folder.Path().c_str(), 1);
    const HxCore::Variant kPaths[] = {MissingPath(), HxCore::Variant(), HxCore::Variant::Null(),
                                      HxCore::Variant(u"")};
    for (const HxCore::Variant& path : kPaths) {
        SCOPED_TRACE(path.vt);
        // A fresh fixture for each path, or the "Stop" written for the first path would satisfy
        // the check for the others.
        Fixture fixture;
        const HxCore::BString solver(u"Route");
        // EXPECT and not ASSERT, because ASSERT would leave the test before the variable is
        // restored, and later tests in the same process would look in a deleted folder.
        EXPECT_EQ(NewSolverConfiguration()->ApplyConfiguration(solver, fixture.set.Get(), path), S_OK);
        EXPECT_TRUE(fixture.Default(u"Name") == HxCore::Variant(u"Stop"));
    }
    if (saved) {
        ::setenv("MERIDANE_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("MERIDANE_HOME");
    }
}

// Compares the whole file text, so element order, indentation and the final line feed are part of
// what is fixed. Fields come in the order of the definition, with the default before the
// candidates.
TEST(TQSolverConfiguration, SaveCreatesAMissingFileWithTheIndentedSection) {
    TempFolder folder;
    Fixture fixture;
    fixture.SetDefault(u"Name", HxCore::Variant(u"Stop"));
    fixture.SetDefault(u"CurbApproach", HxCore::Variant(int32_t{1}));
    fixture.SetCandidates(u"Name", {u"Name", u"Label"});
    const HxCore::BString solver(u"Route");
    ASSERT_EQ(NewSolverConfiguration()->SaveConfiguration(solver, fixture.set.Get(),
                                                          PathVariant(folder.File("new.xml"))),
              S_OK);
    // Output and not editable fields are left out; a field without default and candidates is an empty
    // element.
    EXPECT_EQ(ReadText(folder.File("new.xml")),
              "<?xml version=\"1.0\"?>\n<TQConfiguration>\n"
              "  <TQSolver name=\"Route\">\n"
              "    <TQClassDefinition name=\"Stops\">\n"
              "      <field name=\"Name\">\n"
              "        <default_value>Stop</default_value>\n"
              "        <match_candidates>Name;Label</match_candidates>\n"
              "      </field>\n"
              "      <field name=\"CurbApproach\">\n"
              "        <default_value>Right side of vehicle</default_value>\n"
              "      </field>\n"
              "      <field name=\"Attr_Minutes\">\n"
              "        <default_value>5</default_value>\n"
              "      </field>\n"
              "      <field name=\"Sequence\">\n"
              "        <default_value>7</default_value>\n"
              "      </field>\n"
              "      <field name=\"Arrive\"/>\n"
              "    </TQClassDefinition>\n"
              "  </TQSolver>\n"
              "</TQConfiguration>\n");

    // A well-formed document for another parser too, when one is installed.
    if (std::system("command -v xmllint > /dev/null 2>&1") == 0) {
        const std::string check = "xmllint --noout '" + folder.File("new.xml").string() + "'";
        EXPECT_EQ(std::system(check.c_str()), 0);
    }

    // What was saved applies back to the same values.
    Fixture reread;
    // Applied to a second fixture, which has neither the CurbApproach default nor the Name
    // candidates set, so both have to come from the file. "Right side of vehicle" is turned back
    // into 1.
    ASSERT_EQ(NewSolverConfiguration()->ApplyConfiguration(solver, reread.set.Get(),
                                                           PathVariant(folder.File("new.xml"))),
              S_OK);
    EXPECT_TRUE(reread.Default(u"CurbApproach") == HxCore::Variant(int32_t{1}));
    EXPECT_EQ(reread.Candidates(u"Name"), u"Name;Label");
}

// Dates are written in the user's locale: the time only when it is not midnight, "<?>" outside the years
// 100 to 9999.
TEST(TQSolverConfiguration, SaveWritesDatesInTheUserLocale) {
    // The expected strings are month/day/year with a 12-hour clock. No locale is set here, so the
    // test depends on the user locale in force having that form.
    struct Case {
        const char* name;
        double date;
        std::string expected;
    };

    // A date is a count of days with the time of day as its fraction: 45000 is 15 March 2023 and
    // 45000.5 is noon of that day. The last day of 9999 is 2958465, so 2958466 is the first day
    // beyond the range. The angle brackets of its text have to be escaped in XML.
    const Case kCases[] = {
        {"midnight", 45000.0, "<default_value>3/15/2023</default_value>"},
        {"noon", 45000.5, "<default_value>3/15/2023 12:00:00 PM</default_value>"},
        {"year 10000", 2958466.0, "<default_value>&lt;?&gt;</default_value>"},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        Fixture fixture;
        fixture.SetDefault(u"Arrive", HxCore::Variant::Date(row.date));
        const HxCore::BString solver(u"Route");
        ASSERT_EQ(NewSolverConfiguration()->SaveConfiguration(solver, fixture.set.Get(),
                                                              PathVariant(folder.File("dates.xml"))),
                  S_OK);
        // The search text starts with the field tag and the indentation, so that the date has to
        // be the first child of Arrive and not just appear somewhere in the file.
        EXPECT_NE(ReadText(folder.File("dates.xml")).find("<field name=\"Arrive\">\n        " + row.expected),
                  std::string::npos);
    }
}

// Three saves: over an existing section, with a name the file lacks, and into a file with another
// document element. The text outside the solver's own section has to stay the same byte for byte.
TEST(TQSolverConfiguration, SaveReplacesOnlyItsOwnSection) {
    TempFolder folder;
    const std::string kOthers =
        "<?xml version=\"1.0\"?>\n<TQConfiguration>\n"
        "  <TQSolver name=\"Other\">\n    <TQClassDefinition name=\"X\"/>\n  </TQSolver>\n"
        "  <TQSolver name=\"Route\"><TQClassDefinition name=\"Old\"/></TQSolver>\n"
        "</TQConfiguration>\n";
    WriteText(folder.File("config.xml"), kOthers);
    Fixture fixture;
    ComPtr<INamedSet> empty;
    ASSERT_EQ(host::testing::CreateObject(CLSID_NamedSet, &empty), S_OK);
    const HxCore::BString route(u"Route");
    ASSERT_EQ(NewSolverConfiguration()->SaveConfiguration(route, empty.Get(),
                                                          PathVariant(folder.File("config.xml"))),
              S_OK);
    EXPECT_EQ(ReadText(folder.File("config.xml")),
              "<?xml version=\"1.0\"?>\n<TQConfiguration>\n"
              "  <TQSolver name=\"Other\">\n    <TQClassDefinition name=\"X\"/>\n  </TQSolver>\n"
              "  <TQSolver name=\"Route\"/>\n"
              "</TQConfiguration>\n");

    // A new section after a file ending in a line feed stands after an empty line.
    const HxCore::BString added(u"Added");
    ASSERT_EQ(NewSolverConfiguration()->SaveConfiguration(added, empty.Get(),
                                                          PathVariant(folder.File("config.xml"))),
              S_OK);
    EXPECT_EQ(ReadText(folder.File("config.xml")),
              "<?xml version=\"1.0\"?>\n<TQConfiguration>\n"
              "  <TQSolver name=\"Other\">\n    <TQClassDefinition name=\"X\"/>\n  </TQSolver>\n"
              "  <TQSolver name=\"Route\"/>\n"
              "\n  <TQSolver name=\"Added\"/>\n"
              "</TQConfiguration>\n");

    // A file of another kind fails and stays as it was.
    WriteText(folder.File("other.xml"), "<Other/>");
    EXPECT_EQ(NewSolverConfiguration()->SaveConfiguration(route, fixture.set.Get(),
                                                          PathVariant(folder.File("other.xml"))),
              kNotAConfigurationFile);
    EXPECT_EQ(TakeThreadError().description, u"The file is not a meridane configuration file.");
    EXPECT_EQ(ReadText(folder.File("other.xml")), "<Other/>");
}

// Every allocation of an apply fails in turn: the apply either configures every field as an undisturbed one
// does, or answers E_OUTOFMEMORY; never S_OK with fields left unconfigured.
TEST(TQSolverConfiguration, ApplyUnderAllocationFailureSucceedsWholeOrFailsWithOutOfMemory) {
    // The sweep calls three functions per round: the first prepares, the second is the call whose
    // allocations fail, and the third judges the result. Path and solver name are made beforehand,
    // which keeps their allocations out of the swept call.
    TempFolder folder;
    WriteText(folder.File("config.xml"), kConfigurationText);
    const HxCore::Variant path = PathVariant(folder.File("config.xml"));
    const HxCore::BString solver(u"Route");
    Fixture configured;
    ASSERT_EQ(NewSolverConfiguration()->ApplyConfiguration(solver, configured.set.Get(), path), S_OK);
    const auto expected = configured.State();

    std::optional<Fixture> fixture;
    ComPtr<ITQSolverConfiguration> configuration;
    HRESULT hr = S_OK;
    const uint64_t failures = testsupport::SweepAllocations(
        [&] {
            // Rebuilds the fixture in place, because a failed round may leave some fields
            // configured, and a later success would then not prove that it had set them itself.
            fixture.emplace();
            configuration = NewSolverConfiguration();
        },
        [&] { hr = configuration->ApplyConfiguration(solver, fixture->set.Get(), path); },
        [&](bool triggered) {
            // S_OK is accepted even when an allocation failed, as long as each field has its full
            // value. An error is accepted only in a round where an allocation did fail, and only
            // as E_OUTOFMEMORY.
            if (hr == S_OK) {
                EXPECT_TRUE(fixture->State() == expected);
            } else {
                EXPECT_TRUE(triggered);
                EXPECT_EQ(hr, E_OUTOFMEMORY);
            }
        });
    // Without this bound a sweep that reached no allocation would pass with nothing checked.
    EXPECT_GT(failures, 10u);
}

// Every allocation of a save fails in turn: the file is either written whole or left as it was.
TEST(TQSolverConfiguration, SaveUnderAllocationFailureWritesWholeOrNothing) {
    TempFolder folder;
    const std::string kOther =
        "<?xml version=\"1.0\"?>\n<TQConfiguration>\n  <TQSolver name=\"Other\"/>\n"
        "</TQConfiguration>\n";
    const HxCore::BString solver(u"Route");
    Fixture fixture;
    fixture.SetDefault(u"CurbApproach", HxCore::Variant(int32_t{1}));
    fixture.SetCandidates(u"Name", {u"Name", u"Label"});

    // The two starts have different failure results: an existing file has to keep its old text,
    // and a new one must not exist at all, not even empty.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing file" : "new file");
        const std::filesystem::path file = folder.File("config.xml");
        const auto reset = [&] {
            std::filesystem::remove(file);
            if (existing) {
                WriteText(file, kOther);
            }
        };
        reset();
        // This save supplies the expected text and leaves its file behind, so the first step of
        // each round has to reset before the swept call runs.
        ASSERT_EQ(NewSolverConfiguration()->SaveConfiguration(solver, fixture.set.Get(), PathVariant(file)),
                  S_OK);
        const std::string expected = ReadText(file);

        const HxCore::Variant path = PathVariant(file);
        ComPtr<ITQSolverConfiguration> configuration;
        HRESULT hr = S_OK;
        const uint64_t failures = testsupport::SweepAllocations(
            [&] {
                reset();
                configuration = NewSolverConfiguration();
            },
            [&] { hr = configuration->SaveConfiguration(solver, fixture.set.Get(), path); },
            [&](bool triggered) {
                if (hr == S_OK) {
                    EXPECT_EQ(ReadText(file), expected);
                    return;
                }
                EXPECT_TRUE(triggered);
                EXPECT_EQ(hr, E_OUTOFMEMORY);
                if (existing) {
                    EXPECT_EQ(ReadText(file), kOther);
                } else {
                    EXPECT_FALSE(std::filesystem::exists(file));
                }
            });
        EXPECT_GT(failures, 10u);
    }
}

}  // namespace
}  // namespace meridane
