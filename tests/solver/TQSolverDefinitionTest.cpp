// The definition interfaces of the solver base: which setters mark the settings changed, the hierarchy
// levels and their errors, the checked enumerations, the lists, the output precision and its conversion,
// the overrides and the attribute parameter values.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/locale/locale.h"
#include "platform/os/memory.h"

#include "com/error_helpers.h"
#include "tests/solver/AttributeParameterClasses.h"
#include "tests/solver/SolverSettings.h"
#include "tests/solver/TestSolver.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

constexpr HRESULT kLevelNotPositive = static_cast<HRESULT>(0x8004503A);
constexpr HRESULT kLevelTooHigh = static_cast<HRESULT>(0x8004503B);

// Each test gets a new TestSolver, reached through three interface pointers to the same object.
// Settings are written through one of them and read back through another, through ReadSettings()
// or directly from the implementation object.
class TQSolverDefinitionTest : public AttributeParameterTest {
protected:
    void SetUp() override {
        AttributeParameterTest::SetUp();
        solver_ = TestSolver::New<ITQSolver>();
        ASSERT_TRUE(solver_);
        definition_ = QueryAs<ITQSolverDefinition>(solver_.Get());
        generalization_ = QueryAs<ITQSolverOutputGeneralization>(solver_.Get());
    }

    // Gives the implementation object, through which the tests switch hierarchy support off and
    // look at the stored level arrays.
    TestSolver* Test() const { return TestSolver::From(solver_.Get()); }

    // Clears the settings-changed flag the way a document save does.
    void SaveClearingDirty() const {
        // TRUE asks Save to clear the flag. The stream is thrown away; what matters is that
        // IsDirty then answers S_FALSE, its way of saying unchanged, while S_OK means changed.
        ComPtr<IStream> stream;
        ASSERT_EQ(platform::stream::CreateStream(stream.GetAddressOf()), S_OK);
        ASSERT_EQ(QueryAs<IPersistStream>(solver_.Get())->Save(stream.Get(), TRUE), S_OK);
        ASSERT_EQ(QueryAs<IPersistStream>(solver_.Get())->IsDirty(), S_FALSE);
    }

    ComPtr<ITQSolver> solver_;
    ComPtr<ITQSolverDefinition> definition_;
    ComPtr<ITQSolverOutputGeneralization> generalization_;
};

// Runs each setter from a saved, unchanged state and asks IsDirty afterwards, so the flag found
// belongs to that setter alone.
TEST_F(TQSolverDefinitionTest, SettingsChangedFlagFollowsEachSetter) {
    ComPtr<IPropertySet> overrides;
    ASSERT_EQ(
        HxCreateInstance(CLSID_PropertySet, nullptr, CLSCTX_ALL, IID_PPV_ARGS(overrides.GetAddressOf())),
        S_OK);
    ComPtr<ITQAttributeParameterValueArray> values = NewArray();
    const HxCore::BString name(u"Minutes");

    // Each set function answers S_OK when the setter did what the row expects, so rows with a
    // refused value turn the expected refusal into S_OK and an unexpected success into E_FAIL.
    struct Case {
        const char* name;
        std::function<HRESULT()> set;
        bool changes;
    };

    // HierarchyLevelCount is set to the 2 it already has and still counts as a change, so the flag
    // follows the call and not a comparison with the old value.
    const Case cases[] = {
        // Names, lists, the build hash, the range switch, parameter values and overrides leave the flag.
        {"ImpedanceAttributeName", [&] { return definition_->put_ImpedanceAttributeName(name); }, false},
        {"AccumulateAttributeNames",
         [&] { return definition_->put_AccumulateAttributeNames(MakeNames({u"Miles"}).Get()); }, false},
        {"RestrictionAttributeNames",
         [&] { return definition_->put_RestrictionAttributeNames(MakeNames({u"Oneway"}).Get()); }, false},
        {"NetworkBuildHash", [&] { return definition_->put_NetworkBuildHash(7); }, false},
        {"ResetHierarchyRangesOnBind",
         [&] { return definition_->put_ResetHierarchyRangesOnBind(VARIANT_FALSE); }, false},
        {"AttributeParameterValue",
         [&] {
             // The setter answers S_FALSE when it adds a new pair of attribute and parameter,
             // which is as good a success here as S_OK.
             const HRESULT hr = definition_->put_AttributeParameterValue(name, HxCore::BString(u"Speed"),
                                                                         HxCore::Variant(1.0));
             return hr == S_FALSE ? S_OK : hr;
         },
         false},
        {"AttributeParameterValues",
         [&] {
             return QueryAs<ITQSolverDefinitionImpl>(solver_.Get())
                 ->put_AttributeParameterValues(values.Get());
         },
         false},
        {"SolverOverrides",
         [&] { return QueryAs<ITQSolverOverrides>(solver_.Get())->put_SolverOverrides(overrides.Get()); },
         false},
        {"Caller", [&] { return QueryAs<ITQSolverImpl>(solver_.Get())->put_Caller(name); }, false},
        // Every other setter marks the settings changed.
        {"IgnoreInvalidLocations", [&] { return definition_->put_IgnoreInvalidLocations(VARIANT_FALSE); },
         true},
        {"RestrictUTurns", [&] { return definition_->put_RestrictUTurns(0); }, true},
        {"UseHierarchy", [&] { return definition_->put_UseHierarchy(VARIANT_TRUE); }, true},
        {"HierarchyAttributeName", [&] { return definition_->put_HierarchyAttributeName(name); }, true},
        {"HierarchyLevelCount", [&] { return definition_->put_HierarchyLevelCount(2); }, true},
        {"HierarchyMaxValue", [&] { return definition_->put_HierarchyMaxValue(1, 4); }, true},
        {"HierarchyNumTransitions", [&] { return definition_->put_HierarchyNumTransitions(1, 4); }, true},
        {"OutputGeometryPrecision",
         [&] { return generalization_->put_OutputGeometryPrecision(HxCore::Variant(1.5)); }, true},
        {"OutputGeometryPrecision empty",
         [&] { return generalization_->put_OutputGeometryPrecision(HxCore::Variant()); }, true},
        {"OutputGeometryPrecisionUnits", [&] { return generalization_->put_OutputGeometryPrecisionUnits(9); },
         true},
        // A refused value changes nothing.
        {"RestrictUTurns refused",
         [&] { return definition_->put_RestrictUTurns(4) == E_INVALIDARG ? S_OK : E_FAIL; }, false},
        {"OutputGeometryPrecision refused",
         [&] {
             return generalization_->put_OutputGeometryPrecision(HxCore::Variant(-1.0)) == E_INVALIDARG
                        ? S_OK
                        : E_FAIL;
         },
         false},
        {"HierarchyMaxValue refused",
         [&] { return definition_->put_HierarchyMaxValue(1, 0) == S_OK ? E_FAIL : S_OK; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With two levels, level 1 is the one level that has a max value and transitions, which
        // the rows with level 1 need. This setter marks the settings changed itself, so it has to
        // come before the save; the other way round each row would look changed.
        ASSERT_EQ(definition_->put_HierarchyLevelCount(2), S_OK);
        SaveClearingDirty();
        EXPECT_EQ(c.set(), S_OK);
        EXPECT_EQ(QueryAs<IPersistStream>(solver_.Get())->IsDirty(), c.changes ? S_OK : S_FALSE);
    }
}

// The top level has no max value and no transitions, so a count of 3 gives two entries, for levels
// 1 and 2. Level 2 stands at index 1: setting it to 12 gives -1 and 12. After the reset both max
// values are -1 and the transitions are 9 and 6.
TEST_F(TQSolverDefinitionTest, LevelCountGivesEveryLevelItsDefaults) {
    ASSERT_EQ(definition_->put_HierarchyLevelCount(3), S_OK);
    ASSERT_EQ(definition_->put_HierarchyMaxValue(2, 12), S_OK);
    EXPECT_EQ(ReadSettings(solver_.Get()).maxValues, (std::vector<LONG>{-1, 12}));
    // Kept: setting the count again, even to the same value, discards the custom values.
    ASSERT_EQ(definition_->put_HierarchyLevelCount(3), S_OK);
    const SolverSettings three = ReadSettings(solver_.Get());
    EXPECT_EQ(three.maxValues, (std::vector<LONG>{-1, -1}));
    EXPECT_EQ(three.numTransitions, (std::vector<LONG>{9, 6}));
    // With one level the top level is the only one, so both arrays are as empty as with no level
    // at all. They are read from the object, since there is no level to ask an accessor for.
    for (const LONG count : {1, 0}) {
        ASSERT_EQ(definition_->put_HierarchyLevelCount(count), S_OK);
        EXPECT_EQ(Test()->hierarchyMaxValues_.count(), 0);
        EXPECT_EQ(Test()->hierarchyNumTransitions_.count(), 0);
    }
}

// With a count of 3 the accepted levels are 1 and 2. The rows try 3, 0 and -1, spread over the
// getters and setters, and also values below one at an accepted level.
TEST_F(TQSolverDefinitionTest, LevelAccessorsRefuseLevelsOutsideTheCount) {
    ASSERT_EQ(definition_->put_HierarchyLevelCount(3), S_OK);
    LONG value = 0;

    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT hr;
        std::u16string text;
    };

    const std::u16string tooHighMax =
        u"Max value is meaningless for a hierarchy level greater than or equal to the hierarchy level count.";
    const std::u16string tooHighTransitions =
        u"Num transitions is meaningless for a hierarchy level greater than or equal to the hierarchy level "
        u"count.";
    const std::u16string notPositive = u"Hierarchy level must be greater than zero.";
    // The level in the texts about values below one is the level passed in: 1 for the max value
    // and 2 for the transitions. The null row passes level 7, which would be refused too, so
    // E_POINTER shows which check comes first.
    const Case cases[] = {
        {"max value of the top level", [&] { return definition_->get_HierarchyMaxValue(3, &value); },
         kLevelTooHigh, tooHighMax},
        {"max value of level 0", [&] { return definition_->put_HierarchyMaxValue(0, 5); }, kLevelNotPositive,
         notPositive},
        {"max value below one", [&] { return definition_->put_HierarchyMaxValue(1, 0); },
         static_cast<HRESULT>(0x8004503C), u"Max value for hierarchy level 1 is less than one."},
        {"transitions of the top level", [&] { return definition_->put_HierarchyNumTransitions(3, 5); },
         kLevelTooHigh, tooHighTransitions},
        {"transitions of a negative level",
         [&] { return definition_->get_HierarchyNumTransitions(-1, &value); }, kLevelNotPositive,
         notPositive},
        {"transitions below one", [&] { return definition_->put_HierarchyNumTransitions(2, -3); },
         static_cast<HRESULT>(0x8004503D), u"Num transitions to hierarchy level 2 is less than one."},
        // The out-pointer is checked before the level.
        {"null value", [&] { return definition_->get_HierarchyMaxValue(7, nullptr); }, E_POINTER,
         u"Invalid pointer."},
        {"negative count", [&] { return definition_->put_HierarchyLevelCount(-1); },
         static_cast<HRESULT>(0x80045038), u"Negative hierarchy level count."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.hr);
        EXPECT_EQ(TakeThreadError().description, c.text);
    }
    // None of them changed a level.
    const SolverSettings after = ReadSettings(solver_.Get());
    EXPECT_EQ(after.levelCount, 3);
    EXPECT_EQ(after.maxValues, (std::vector<LONG>{-1, -1}));
    EXPECT_EQ(after.numTransitions, (std::vector<LONG>{9, 6}));
}

// Unlike a refused value, a failed allocation does not take the new count back. The count has to
// be 40 in each round, and each level must still answer with its default after the failure.
TEST_F(TQSolverDefinitionTest, LevelCountWithoutMemoryKeepsTheCount) {
    HRESULT hr = S_OK;
    const uint64_t failures =
        testsupport::SweepAllocations([&] { ASSERT_EQ(definition_->put_HierarchyLevelCount(0), S_OK); },
                                      [&] { hr = definition_->put_HierarchyLevelCount(40); },
                                      [&](bool triggered) {
                                          if (triggered) {
                                              EXPECT_EQ(hr, E_OUTOFMEMORY);
                                              EXPECT_EQ(TakeThreadError().description, u"Out of memory.");
                                          } else {
                                              EXPECT_EQ(hr, S_OK);
                                          }
                                          // The count is stored either way; every level still answers.
                                          const SolverSettings s = ReadSettings(solver_.Get());
                                          EXPECT_EQ(s.levelCount, 40);
                                          // Forty levels have 39 entries, because the top level
                                          // has none; -1 is the default max value.
                                          EXPECT_EQ(s.maxValues, std::vector<LONG>(39, -1));
                                      });
    EXPECT_GT(failures, 0u);
}

// Tries the edges of each table: policies 0 to 3 are taken and -1 and 4 refused, unit 12 is taken
// and 13 refused. The accepted values come first, so the final readings of 3 and 12 show that a
// refused value does not replace the last good one.
TEST_F(TQSolverDefinitionTest, EnumeratedSettingsRefuseValuesOutsideTheirTables) {
    for (const LONG policy : {0, 1, 2, 3}) {
        EXPECT_EQ(definition_->put_RestrictUTurns(policy), S_OK);
    }
    for (const LONG policy : {-1, 4, 7}) {
        SCOPED_TRACE(policy);
        EXPECT_EQ(definition_->put_RestrictUTurns(policy), E_INVALIDARG);
        EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
    }
    EXPECT_EQ(ReadSettings(solver_.Get()).restrictUTurns, 3);

    EXPECT_EQ(generalization_->put_OutputGeometryPrecisionUnits(12), S_OK);
    for (const LONG units : {13, -1}) {
        EXPECT_EQ(generalization_->put_OutputGeometryPrecisionUnits(units), E_INVALIDARG);
    }
    EXPECT_EQ(ReadSettings(solver_.Get()).precisionUnits, 12);
}

// Only switching hierarchy on depends on support; switching it off is still accepted. The message
// is built with the display name, here "Test Solver".
TEST_F(TQSolverDefinitionTest, UseHierarchyNeedsASolverThatSupportsIt) {
    Test()->SetSupportsHierarchy(false);
    EXPECT_EQ(definition_->put_UseHierarchy(VARIANT_TRUE), static_cast<HRESULT>(0x8004506F));
    EXPECT_EQ(TakeThreadError().description, u"The Test Solver does not use hierarchy");
    EXPECT_EQ(definition_->put_UseHierarchy(VARIANT_FALSE), S_OK);
    VARIANT_BOOL supports = VARIANT_TRUE;
    EXPECT_EQ(solver_->get_SupportsHierarchy(&supports), S_OK);
    EXPECT_EQ(supports, VARIANT_FALSE);
}

TEST_F(TQSolverDefinitionTest, ListsAreCopiedOutAndKeptIn) {
    // The accumulate names come out as a copy and go in as the given object.
    const ComPtr<IStringArray> given = MakeNames({u"Miles"});
    ASSERT_EQ(definition_->put_AccumulateAttributeNames(given.Get()), S_OK);
    ComPtr<IStringArray> out;
    ASSERT_EQ(definition_->get_AccumulateAttributeNames(out.GetAddressOf()), S_OK);
    EXPECT_NE(out.Get(), given.Get());
    // Changing both lists tells kept from copied: Minutes added to the given list appears in the
    // solver, while emptying the list that came out does not, so the solver ends with Miles and
    // Minutes.
    ASSERT_EQ(given->Add(HxCore::BString(u"Minutes")), S_OK);
    ASSERT_EQ(out->RemoveAll(), S_OK);
    EXPECT_EQ(ReadSettings(solver_.Get()).accumulate, (std::vector<std::u16string>{u"Miles", u"Minutes"}));

    // No list is an empty list, which every reader can walk.
    ASSERT_EQ(definition_->put_AccumulateAttributeNames(nullptr), S_OK);
    // Releases the list from the earlier call before the pointer is filled again; GetAddressOf
    // would let it be overwritten and leak the reference.
    ASSERT_EQ(definition_->get_AccumulateAttributeNames(out.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(NamesOf(out.Get()).empty());

    // Restrictions: always a new list out (empty when there is none); none in is refused.
    ASSERT_EQ(definition_->get_RestrictionAttributeNames(out.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(out);
    EXPECT_TRUE(NamesOf(out.Get()).empty());
    EXPECT_EQ(definition_->put_RestrictionAttributeNames(nullptr), E_POINTER);
    EXPECT_EQ(TakeThreadError().description, u"Invalid pointer.");
    EXPECT_EQ(definition_->get_AccumulateAttributeNames(nullptr), E_POINTER);
}

// Accepted input, whether number or text, comes back as a double; an empty variant stays empty and
// means no precision, which is not the same as zero.
TEST_F(TQSolverDefinitionTest, OutputPrecisionConvertsUnderTheUserLocale) {
    struct Case {
        const char* name;
        HxCore::Variant value;
        HRESULT hr;
        VARTYPE vt;
        double precision;
    };

    // 1031 is the German locale, where the comma is the decimal sign, so "2,5" becomes 2.5. The
    // object has to live through the loop, since the conversion happens in the setter.
    const platform::locale::ScopedUserLocale german(1031);
    const Case cases[] = {
        {"a double", HxCore::Variant(2.5), S_OK, VT_R8, 2.5},
        {"a text with a decimal comma", HxCore::Variant(std::u16string_view(u"2,5")), S_OK, VT_R8, 2.5},
        {"an integer", HxCore::Variant(int32_t{3}), S_OK, VT_R8, 3.0},
        {"zero", HxCore::Variant(0.0), S_OK, VT_R8, 0.0},
        {"empty", HxCore::Variant(), S_OK, VT_EMPTY, 0.0},
        // Refused values keep the last one.
        {"negative", HxCore::Variant(-1.0), E_INVALIDARG, VT_EMPTY, 0.0},
        {"not a number", HxCore::Variant(std::u16string_view(u"fine")), static_cast<HRESULT>(0x8004502E),
         VT_EMPTY, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the precision before each row. The refused rows expect VT_EMPTY, which then
        // proves that the setter left the value alone.
        ASSERT_EQ(generalization_->put_OutputGeometryPrecision(HxCore::Variant()), S_OK);
        EXPECT_EQ(generalization_->put_OutputGeometryPrecision(c.value), c.hr);
        HxCore::Variant out;
        ASSERT_EQ(generalization_->get_OutputGeometryPrecision(&out), S_OK);
        EXPECT_EQ(out.vt, c.vt);
        if (out.vt == VT_R8) {
            EXPECT_EQ(out.dblVal, c.precision);
        }
    }
    EXPECT_EQ(generalization_->put_OutputGeometryPrecision(HxCore::Variant(std::u16string_view(u"x"))),
              static_cast<HRESULT>(0x8004502E));
    EXPECT_EQ(TakeThreadError().description,
              u"Unable to convert solver input to type required by the solver.");
}

// The conversion scales a precision from its own units to those of the spatial reference: 10 feet
// become 10 * 0.3048 = 3.048 metres, while 10 in the same units stays 10. Where the precision is
// empty or no reference can be found, the answer is S_OK with a tolerance of 0.
TEST_F(TQSolverDefinitionTest, ToleranceConvertsToTheUnitsOfTheSpatialReference) {
    const ComPtr<ITQSolverOutputGeneralizationImpl> impl =
        QueryAs<ITQSolverOutputGeneralizationImpl>(solver_.Get());
    // Reports with EXPECT, since ASSERT returns no value and so cannot be used in a lambda that
    // returns the reference.
    const auto reference = [](LONG unitCode) {
        ComPtr<ISpatialReference> sr;
        EXPECT_EQ(HxCreateInstance(CLSID_ProjectedCoordinateSystem, nullptr, CLSCTX_ALL,
                                   IID_PPV_ARGS(sr.GetAddressOf())),
                  S_OK);
        EXPECT_EQ(QueryAs<IProjectedCoordinateSystem>(sr.Get())->put_LinearUnitCode(unitCode), S_OK);
        return sr;
    };
    // Held here because the rows carry plain pointers that do not keep the object alive.
    const ComPtr<ISpatialReference> meters = reference(9);

    struct Case {
        const char* name;
        HxCore::Variant precision;
        LONG units;
        ISpatialReference* reference;
        double tolerance;
    };

    const Case cases[] = {
        {"feet into metres", HxCore::Variant(10.0), 3, meters.Get(), 3.048},
        {"the same units", HxCore::Variant(10.0), 9, meters.Get(), 10.0},
        {"units unknown: as given", HxCore::Variant(10.0), 0, meters.Get(), 10.0},
        {"no precision", HxCore::Variant(), 3, meters.Get(), 0.0},
        // Without a spatial reference the network's is used; a solver without a network has none.
        {"no reference", HxCore::Variant(10.0), 3, nullptr, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at -1, which no row expects, so a tolerance of 0 has to be written by the call.
        double tolerance = -1.0;
        EXPECT_EQ(impl->ConvertOutputGeometryPrecision(c.precision, c.units, c.reference, &tolerance), S_OK);
        EXPECT_NEAR(tolerance, c.tolerance, 1e-12);
    }
    double tolerance = -1.0;
    EXPECT_EQ(impl->ConvertOutputGeometryPrecision(HxCore::Variant(std::u16string_view(u"x")), 3,
                                                   meters.Get(), &tolerance),
              static_cast<HRESULT>(0x8004502E));
    EXPECT_EQ(impl->ConvertOutputGeometryPrecision(HxCore::Variant(1.0), 3, meters.Get(), nullptr),
              E_POINTER);

    // The tolerance of the settings themselves.
    ASSERT_EQ(generalization_->put_OutputGeometryPrecision(HxCore::Variant(100.0)), S_OK);
    // The same conversion with the stored settings: 100 in unit 8 come to 1 metre, so that unit is
    // a hundredth of a metre.
    ASSERT_EQ(generalization_->put_OutputGeometryPrecisionUnits(8), S_OK);
    ASSERT_EQ(impl->GetOutputGeneralizationTolerance(meters.Get(), &tolerance), S_OK);
    EXPECT_NEAR(tolerance, 1.0, 1e-12);
}

// Before a set is stored the getter succeeds with null. Afterwards it gives another object with
// the same property, so a caller does not get hold of the set that was passed in.
TEST_F(TQSolverDefinitionTest, OverridesComeBackAsAClone) {
    const ComPtr<ITQSolverOverrides> overrides = QueryAs<ITQSolverOverrides>(solver_.Get());
    ComPtr<IPropertySet> out;
    EXPECT_EQ(overrides->get_SolverOverrides(out.GetAddressOf()), S_OK);
    EXPECT_FALSE(out);
    ComPtr<IPropertySet> set;
    ASSERT_EQ(HxCreateInstance(CLSID_PropertySet, nullptr, CLSCTX_ALL, IID_PPV_ARGS(set.GetAddressOf())),
              S_OK);
    ASSERT_EQ(set->SetProperty(HxCore::BString(u"NumTransitions"), HxCore::Variant(int32_t{4})), S_OK);
    ASSERT_EQ(overrides->put_SolverOverrides(set.Get()), S_OK);
    ASSERT_EQ(overrides->get_SolverOverrides(out.GetAddressOf()), S_OK);
    ASSERT_TRUE(out);
    EXPECT_NE(out.Get(), set.Get());
    HxCore::Variant value;
    ASSERT_EQ(out->GetProperty(HxCore::BString(u"NumTransitions"), &value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 4);
    // Clears what earlier calls may have left, so that the check below speaks for this one call: a
    // null pointer is refused by the return code alone, without an error being raised.
    ClearSolverError();
    EXPECT_EQ(overrides->get_SolverOverrides(nullptr), E_POINTER);
    EXPECT_FALSE(TakeThreadError().present);
}

// The attribute name is matched without regard to letter case: the second call finds the Oneway
// entry through ONEWAY and replaces 0.5 with 2, and the read under the first spelling gives 2.
// S_FALSE marks a new pair, S_OK a replaced one.
TEST_F(TQSolverDefinitionTest, ParameterValuesGoToTheSolversOwnArray) {
    const HxCore::BString attribute(u"Oneway");
    const HxCore::BString parameter(u"Restriction Usage");
    EXPECT_EQ(definition_->put_AttributeParameterValue(attribute, parameter, HxCore::Variant(0.5)), S_FALSE);
    EXPECT_EQ(
        definition_->put_AttributeParameterValue(HxCore::BString(u"ONEWAY"), parameter, HxCore::Variant(2.0)),
        S_OK);
    HxCore::Variant value;
    ASSERT_EQ(definition_->get_AttributeParameterValue(attribute, parameter, &value), S_OK);
    EXPECT_EQ(value.vt, VT_R8);
    EXPECT_EQ(value.dblVal, 2.0);
    EXPECT_EQ(definition_->get_AttributeParameterValue(attribute, HxCore::BString(u"Other"), &value),
              static_cast<HRESULT>(0x80045045));

    const ComPtr<ITQSolverDefinitionImpl> impl = QueryAs<ITQSolverDefinitionImpl>(solver_.Get());
    const ComPtr<ITQAttributeParameterValueArray> array = NewArray();
    ASSERT_EQ(impl->put_AttributeParameterValues(array.Get()), S_OK);
    ComPtr<ITQAttributeParameterValueArray> held;
    ASSERT_EQ(impl->get_AttributeParameterValues(held.GetAddressOf()), S_OK);
    // The array is kept as the given object, without a copy. It replaces the array that held the
    // Oneway entry, so the list of values read next is empty.
    EXPECT_EQ(held.Get(), array.Get());
    EXPECT_TRUE(ReadSettings(solver_.Get()).parameterValues.empty());
}

TEST_F(TQSolverDefinitionTest, DateTimesEncodeThroughTheSolver) {
    const ComPtr<ITQSolverDefinitionImpl> impl = QueryAs<ITQSolverDefinitionImpl>(solver_.Get());
    double value = 0.0;
    ASSERT_EQ(impl->EncodeDateTime(-1, 45000.0, 0.5, &value), S_OK);
    EXPECT_EQ(value, 45000.5);
    ASSERT_EQ(impl->EncodeDateTime(3, 0.0, 0.25, &value), S_OK);
    EXPECT_EQ(value, 3.25);
    EXPECT_EQ(impl->EncodeDateTime(8, 0.0, 0.25, &value), E_INVALIDARG);
    LONG weekday = 0;
    double date = 0.0;
    double time = 0.0;
    ASSERT_EQ(impl->DecodeDateTime(45000.5, &weekday, &date, &time), S_OK);
    EXPECT_EQ(weekday, -1);
    EXPECT_EQ(date, 45000.0);
    EXPECT_EQ(time, 0.5);
}

}  // namespace
}  // namespace meridane::testing
