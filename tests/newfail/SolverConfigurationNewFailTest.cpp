/*
 * Applies and saves a solver configuration XML file while each operator new fails in turn, and
 * checks that the outcome is whole or an E_OUTOFMEMORY that leaves a saved file alone. A fixture
 * writes the XML to a folder of its own, and a helper object supplies the class definition that an
 * apply fills and a save reads. Both tests first run undisturbed to get the expected result, then
 * hand the sweep a preparation, the call under test and a check. The preparation restores the
 * starting state for each step, so no step sees what an earlier one left behind.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/schema.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "solver/TQSolverConfiguration.h"
#include "tests/newfail/NewFailure.h"
#include "tests/solver/SolverConfigurationObject.h"
#include "tests/support/CreateObject.h"
#include "tests/support/SchemaBuilder.h"

namespace {

using HxCore::BString;
using HxCore::Variant;

// The entry for another solver comes first, so the right one has to be picked by name. The long
// texts do not fit a short string buffer and so force heap allocations that the sweep can fail.
// The CurbApproach default differs in case from the domain's "Right side of vehicle" and must
// still become code 1.
constexpr const char* kText = R"(<?xml version="1.0"?>
<TQConfiguration>
  <TQSolver name="Other"/>
  <TQSolver name="Route Solver">
    <TQClassDefinition name="Stops">
      <field name="Name">
        <default_value>a default longer than any short string buffer</default_value>
        <match_candidates>Name;Label;a candidate longer than any short string buffer</match_candidates>
      </field>
      <field name="CurbApproach"><default_value>right side of VEHICLE</default_value></field>
    </TQClassDefinition>
  </TQSolver>
</TQConfiguration>
)";

// "Stops" with a text field and a coded integer field, both editable input fields, in a set.
struct Stops {
    // The definition comes first because Field looks fields up in it. The checks are EXPECT
    // because an ASSERT returns from its function and cannot be used in a constructor.
    Stops() {
        definition = host::testing::MakeDefinition(
            u"Stops", CLSID_Row, host::ShapeType::kNull,
            {{u"Name", host::FieldType::kString}, {u"CurbApproach", host::FieldType::kInteger}});
        ComPtr<ICodedValueDomain> codes;
        EXPECT_EQ(host::testing::CreateObject(CLSID_CodedValueDomain, &codes), S_OK);
        EXPECT_EQ(codes->AddCode(Variant(int32_t{0}), BString(u"Either side of vehicle")), S_OK);
        EXPECT_EQ(codes->AddCode(Variant(int32_t{1}), BString(u"Right side of vehicle")), S_OK);
        ComPtr<IDomain> domain;
        EXPECT_EQ(codes.As(&domain), S_OK);
        EXPECT_EQ(domain->put_FieldType(host::FieldType::kInteger), S_OK);
        EXPECT_EQ(Field(u"CurbApproach")->putref_Domain(domain.Get()), S_OK);
        for (const auto* name : {u"Name", u"CurbApproach"}) {
            EXPECT_EQ(definition->put_FieldUsage(BString(name), host::FieldUsage::kInput), S_OK);
        }
        EXPECT_EQ(host::testing::CreateObject(CLSID_NamedSet, &set), S_OK);
        EXPECT_EQ(set->Add(BString(u"Stops"), definition.Get()), S_OK);
    }

    ComPtr<IField> Field(std::u16string_view name) const {
        return host::testing::DefinitionField(definition.Get(), name);
    }

    // The defaults of both fields and the candidates of Name, as one text.
    std::u16string State() const {
        // Each default ends in a bar and each candidate in a semicolon, so a missing or moved part
        // changes the text. Defaults "x" and 1 with candidates Name and Label give
        // "x|1|Name;Label;".
        std::u16string state;
        for (const auto* name : {u"Name", u"CurbApproach"}) {
            Variant value;
            EXPECT_EQ(Field(name)->get_DefaultValue(&value), S_OK);
            Variant text;
            state += SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR))
                         ? std::u16string(platform::com::BstrView(text.bstrVal))
                         : u"<none>";
            state += u"|";
        }
        ComPtr<IStringArray> candidates;
        EXPECT_EQ(definition->get_MatchCandidates(BString(u"Name"), candidates.GetAddressOf()), S_OK);
        LONG count = 0;
        // A null array counts as no candidates and adds nothing to the text.
        if (candidates) {
            EXPECT_EQ(candidates->get_Count(&count), S_OK);
        }
        for (LONG i = 0; i < count; ++i) {
            BString element;
            EXPECT_EQ(candidates->get_Element(i, &element), S_OK);
            state += std::u16string(element.View()) + u";";
        }
        return state;
    }

    ComPtr<IClassDefinition> definition;
    ComPtr<INamedSet> set;
};

using meridane::testing::NewSolverConfiguration;

// The process id in the folder name keeps test processes that run at the same time from
// overwriting each other's file.
class SolverConfigurationUnderNewFailure : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(host::RegisterClasses(), S_OK);
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("newfail-configuration-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before anything reads the file.
        std::ofstream(File(), std::ios::binary) << kText;
    }

    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path File() const { return folder_ / "config.xml"; }

    Variant Path() const { return Variant(std::u16string_view(platform::text::FromUtf8(File().string()))); }

private:
    std::filesystem::path folder_;
};

// Every operator new of an apply fails in turn: the apply configures both fields as an undisturbed one does,
// or answers E_OUTOFMEMORY.
TEST_F(SolverConfigurationUnderNewFailure, ApplySucceedsWholeOrFailsWithOutOfMemory) {
    // The solver name and the path are built once, outside the sweep, so their allocations are not
    // part of the call under test.
    const BString solver(u"Route Solver");
    const Variant path = Path();
    Stops configured;
    ASSERT_EQ(NewSolverConfiguration()->ApplyConfiguration(solver, configured.set.Get(), path), S_OK);
    const std::u16string expected = configured.State();
    // The baseline is checked against a literal, since comparing applies only with each other
    // would accept a result that is wrong in the same way each time. The 1 is the code of the
    // CurbApproach text.
    ASSERT_EQ(expected,
              u"a default longer than any short string buffer|1|Name;Label;a candidate longer than any short "
              u"string buffer;");

    std::optional<Stops> stops;
    ComPtr<ITQSolverConfiguration> configuration;
    HRESULT hr = S_OK;
    const uint64_t steps = newfail::SweepNew(
        [&] {
            // A fresh definition for each step, since fields configured by an earlier step would
            // make an incomplete apply look whole.
            stops.emplace();
            configuration = NewSolverConfiguration();
        },
        [&] { hr = configuration->ApplyConfiguration(solver, stops->set.Get(), path); },
        [&](bool triggered) {
            // Success is accepted even when an allocation failed, provided that the result is
            // complete. A failed apply needs an injected failure behind it and has just one
            // permitted code.
            if (hr == S_OK) {
                EXPECT_EQ(stops->State(), expected);
            } else {
                EXPECT_TRUE(triggered);
                EXPECT_EQ(hr, E_OUTOFMEMORY);
            }
        });
    // A lower bound on the steps, so that a sweep that ends early does not count as a pass.
    EXPECT_GT(steps, 10u);
}

// Every operator new of a save fails in turn: the file is written whole or left as it was.
TEST_F(SolverConfigurationUnderNewFailure, SaveWritesWholeOrNothing) {
    const BString solver(u"Route Solver");
    const Variant path = Path();
    Stops stops;
    // The apply gives the definition its defaults and candidates, so the save after it has content
    // to write. That undisturbed save produces the expected bytes.
    ASSERT_EQ(NewSolverConfiguration()->ApplyConfiguration(solver, stops.set.Get(), path), S_OK);
    ASSERT_EQ(NewSolverConfiguration()->SaveConfiguration(solver, stops.set.Get(), path), S_OK);
    const auto read = [&] {
        std::ifstream in(File(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string expected = read();

    ComPtr<ITQSolverConfiguration> configuration;
    HRESULT hr = S_OK;
    const uint64_t steps = newfail::SweepNew(
        [&] {
            // Opening for output truncates the file, so each step starts from the original text.
            // Otherwise the result of an earlier save could pass for this one's.
            std::ofstream(File(), std::ios::binary) << kText;
            configuration = NewSolverConfiguration();
        },
        [&] { hr = configuration->SaveConfiguration(solver, stops.set.Get(), path); },
        [&](bool triggered) {
            if (hr == S_OK) {
                EXPECT_EQ(read(), expected);
            } else {
                EXPECT_TRUE(triggered);
                EXPECT_EQ(hr, E_OUTOFMEMORY);
                // A failed save must leave the original bytes, neither truncated nor partly
                // replaced.
                EXPECT_EQ(read(), kText);
            }
        });
    EXPECT_GT(steps, 10u);
}

}  // namespace
