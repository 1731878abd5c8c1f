/*
 * Turns the state of a solver into one comparable and printable value, and fills a solver with
 * recognisable values. ReadSettings queries the solver's interfaces and copies what they return
 * into a SolverSettings, whose equality compares all members and whose stream operator makes a
 * failed comparison readable. Customise writes through the same interfaces, so a test can
 * customise a solver, read it, send it through a copy or a save, and read again. A few values have
 * no interface and go through TestSolver::From, so the solver passed in has to be a TestSolver.
 */
#pragma once

// The base settings of a solver as plain values, read through its interfaces, so that a test compares two
// solvers (or a solver before and after a round trip) whole; and a set of values different from every
// default.

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "solver/interfaces/solver.h"
#include "tests/solver/TestSolver.h"
#include "tests/support/QueryAs.h"

namespace meridane::testing {

// One attribute parameter, with the variant's type kept beside its text. The number 30 and the
// string "30" have the same text, and only vt tells them apart.
struct ParameterValue {
    std::u16string attribute;
    std::u16string parameter;
    VARTYPE vt = VT_EMPTY;
    std::u16string text;

    bool operator==(const ParameterValue&) const = default;
};

// A new setting has to be added here, in ReadSettings and in the stream operator. If ReadSettings
// misses it, both sides keep the initial value and compare equal whatever the solvers hold.
struct SolverSettings {
    std::u16string impedance;
    std::vector<std::u16string> accumulate;
    // Comes from a member of the test solver and not from an interface.
    std::vector<std::u16string> attributeNames;
    std::vector<std::u16string> restrictions;
    VARIANT_BOOL useHierarchy = VARIANT_FALSE;
    LONG restrictUTurns = 0;
    std::u16string hierarchyName;
    LONG levelCount = 0;
    // Index 0 belongs to level 1. Both vectors have one entry fewer than levelCount, so three
    // levels give two entries each.
    std::vector<LONG> maxValues;
    std::vector<LONG> numTransitions;
    VARIANT_BOOL ignoreInvalidLocations = VARIANT_FALSE;
    VARIANT_BOOL resetHierarchyRangesOnBind = VARIANT_FALSE;
    std::vector<ParameterValue> parameterValues;
    // Kept apart from the number because precision is 0.0 for a variant that is not a double as
    // well as for a double of zero.
    VARTYPE precisionType = VT_EMPTY;
    double precision = 0.0;
    LONG precisionUnits = 0;
    std::u16string appliedTravelMode;
    ULONG buildHash = 0;
    int32_t testValue = 0;

    // Vectors compare in order and the precision compares exactly, without a tolerance.
    bool operator==(const SolverSettings&) const = default;
};

inline std::string Narrow(std::u16string_view text) {
    return platform::text::ToUtf8(text);
}

// googletest finds this operator through the namespace of SolverSettings and uses it to print both
// sides of a failed comparison.
inline std::ostream& operator<<(std::ostream& out, const SolverSettings& s) {
    const auto list = [&](const char* name, const auto& values) {
        out << name << "=[";
        for (const auto& v : values) {
            // A narrow stream cannot print a std::u16string, so such elements are converted first,
            // and the branch must be chosen at compile time for the other types to build. decay_t
            // removes the const reference from the loop variable's type. Each element is followed
            // by a comma, so the values 5 and 10 print as [5,10,].
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::u16string>) {
                out << Narrow(v) << ",";
            } else {
                out << v << ",";
            }
        }
        out << "] ";
    };
    out << "impedance=" << Narrow(s.impedance) << " ";
    list("accumulate", s.accumulate);
    list("attributeNames", s.attributeNames);
    list("restrictions", s.restrictions);
    out << "useHierarchy=" << s.useHierarchy << " uturns=" << s.restrictUTurns
        << " hierarchy=" << Narrow(s.hierarchyName) << " levels=" << s.levelCount << " ";
    list("max", s.maxValues);
    list("transitions", s.numTransitions);
    out << "ignore=" << s.ignoreInvalidLocations << " reset=" << s.resetHierarchyRangesOnBind
        << " parameters=[";
    for (const ParameterValue& v : s.parameterValues) {
        // The type prints as its number, so a VT_I4 of 30 for the parameter Speed of Minutes reads
        // Minutes/Speed=3:30.
        out << Narrow(v.attribute) << "/" << Narrow(v.parameter) << "=" << v.vt << ":" << Narrow(v.text)
            << ",";
    }
    out << "] precision=" << s.precisionType << "/" << s.precision << " units=" << s.precisionUnits
        << " travelMode=" << Narrow(s.appliedTravelMode) << " hash=" << s.buildHash
        << " testValue=" << s.testValue;
    return out;
}

inline std::vector<std::u16string> NamesOf(IStringArray* names) {
    std::vector<std::u16string> result;
    LONG count = 0;
    // A null array and one whose count fails both give an empty result, so in a comparison they
    // equal an array without names.
    if (!names || FAILED(names->get_Count(&count))) {
        return result;
    }
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString name;
        EXPECT_EQ(names->get_Element(i, &name), S_OK);
        result.emplace_back(name.View());
    }
    return result;
}

inline ComPtr<IStringArray> MakeNames(std::initializer_list<std::u16string_view> names) {
    ComPtr<IStringArray> array;
    // The array is created by class identifier, so that class has to be registered before this is
    // called. The names keep their order, which matters because the settings compare in order.
    EXPECT_EQ(HxCreateInstance(CLSID_StringArray, nullptr, CLSCTX_ALL, IID_PPV_ARGS(array.GetAddressOf())),
              S_OK);
    for (std::u16string_view name : names) {
        EXPECT_EQ(array->Add(HxCore::BString(name)), S_OK);
    }
    return array;
}

// Uses EXPECT throughout, since ASSERT cannot be used in a function that returns a value. After a
// failed getter the reading goes on, and the remaining settings are still filled in.
inline SolverSettings ReadSettings(ITQSolver* solver) {
    SolverSettings s;
    const ComPtr<ITQSolverDefinition> definition = platform::testing::QueryAs<ITQSolverDefinition>(solver);
    HxCore::BString text;
    EXPECT_EQ(definition->get_ImpedanceAttributeName(&text), S_OK);
    s.impedance = text.View();
    ComPtr<IStringArray> names;
    EXPECT_EQ(definition->get_AccumulateAttributeNames(names.GetAddressOf()), S_OK);
    s.accumulate = NamesOf(names.Get());
    s.attributeNames = NamesOf(TestSolver::From(solver)->networkCostAttributeNames_.Get());
    // The pointer still holds the accumulate array here, so it is released before the getter
    // writes the next one into it.
    EXPECT_EQ(definition->get_RestrictionAttributeNames(names.ReleaseAndGetAddressOf()), S_OK);
    s.restrictions = NamesOf(names.Get());
    EXPECT_EQ(definition->get_UseHierarchy(&s.useHierarchy), S_OK);
    EXPECT_EQ(definition->get_RestrictUTurns(&s.restrictUTurns), S_OK);
    EXPECT_EQ(definition->get_HierarchyAttributeName(&text), S_OK);
    s.hierarchyName = text.View();
    EXPECT_EQ(definition->get_HierarchyLevelCount(&s.levelCount), S_OK);
    // Levels count from 1 and the last one is left out: with three levels, 1 and 2 are read. A
    // count of 0 or 1 reads nothing.
    for (LONG level = 1; level < s.levelCount; ++level) {
        LONG value = 0;
        EXPECT_EQ(definition->get_HierarchyMaxValue(level, &value), S_OK);
        s.maxValues.push_back(value);
        EXPECT_EQ(definition->get_HierarchyNumTransitions(level, &value), S_OK);
        s.numTransitions.push_back(value);
    }
    EXPECT_EQ(definition->get_IgnoreInvalidLocations(&s.ignoreInvalidLocations), S_OK);
    EXPECT_EQ(definition->get_ResetHierarchyRangesOnBind(&s.resetHierarchyRangesOnBind), S_OK);
    ComPtr<ITQAttributeParameterValueArray> values;
    EXPECT_EQ(platform::testing::QueryAs<ITQSolverDefinitionImpl>(solver)->get_AttributeParameterValues(
                  values.GetAddressOf()),
              S_OK);
    LONG count = 0;
    // A solver that returns no array, or one whose count fails, simply yields no parameter values.
    if (values && SUCCEEDED(values->get_Count(&count))) {
        for (LONG i = 0; i < count; ++i) {
            ComPtr<ITQAttributeParameterValue> value;
            EXPECT_EQ(values->get_Element(i, value.GetAddressOf()), S_OK);
            ParameterValue entry;
            EXPECT_EQ(value->get_AttributeName(&text), S_OK);
            entry.attribute = text.View();
            EXPECT_EQ(value->get_ParameterName(&text), S_OK);
            entry.parameter = text.View();
            HxCore::Variant held;
            EXPECT_EQ(value->get_Value(&held), S_OK);
            entry.vt = held.vt;
            HxCore::Variant asText;
            // The invariant locale keeps the text independent of the machine's settings, so 0.5
            // always has a point. A value that cannot be converted leaves the text empty and is
            // then told apart by its type alone.
            if (SUCCEEDED(VariantChangeTypeEx(&asText, &held, LOCALE_INVARIANT, 0, VT_BSTR))) {
                entry.text = platform::com::BstrView(asText.bstrVal);
            }
            s.parameterValues.push_back(entry);
        }
    }
    HxCore::Variant precision;
    EXPECT_EQ(platform::testing::QueryAs<ITQSolverOutputGeneralization>(solver)->get_OutputGeometryPrecision(
                  &precision),
              S_OK);
    s.precisionType = precision.vt;
    // dblVal is one member of a union and means something only while the type is VT_R8, hence the
    // test before it is read.
    s.precision = precision.vt == VT_R8 ? precision.dblVal : 0.0;
    EXPECT_EQ(
        platform::testing::QueryAs<ITQSolverOutputGeneralization>(solver)->get_OutputGeometryPrecisionUnits(
            &s.precisionUnits),
        S_OK);
    s.appliedTravelMode = TestSolver::From(solver)->AppliedTravelModeText();
    EXPECT_EQ(definition->get_NetworkBuildHash(&s.buildHash), S_OK);
    s.testValue = TestSolver::From(solver)->TestValue();
    return s;
}

// Gives every base setting (and TestValue) a value other than its default.
inline void Customise(ITQSolver* solver) {
    // An ASSERT that fails leaves only this function, not the calling test. The solver is then
    // partly customised, and a caller that depends on all values has to check for a fatal failure.
    const ComPtr<ITQSolverDefinition> definition = platform::testing::QueryAs<ITQSolverDefinition>(solver);
    ASSERT_EQ(definition->put_ImpedanceAttributeName(HxCore::BString(u"Minutes")), S_OK);
    ASSERT_EQ(definition->put_AccumulateAttributeNames(MakeNames({u"Miles", u"Minutes"}).Get()), S_OK);
    ASSERT_EQ(definition->put_RestrictionAttributeNames(MakeNames({u"Oneway", u"Closed"}).Get()), S_OK);
    ASSERT_EQ(definition->put_RestrictUTurns(2), S_OK);
    ASSERT_EQ(definition->put_UseHierarchy(VARIANT_TRUE), S_OK);
    ASSERT_EQ(definition->put_HierarchyAttributeName(HxCore::BString(u"RoadClass")), S_OK);
    ASSERT_EQ(definition->put_HierarchyLevelCount(3), S_OK);
    // ReadSettings reads back exactly levels 1 and 2 for the count of 3 set above. The maxima 5
    // and 10 and the transitions 4 and 3 are four different numbers, so swapped levels or swapped
    // lists show up in a comparison.
    ASSERT_EQ(definition->put_HierarchyMaxValue(1, 5), S_OK);
    ASSERT_EQ(definition->put_HierarchyMaxValue(2, 10), S_OK);
    ASSERT_EQ(definition->put_HierarchyNumTransitions(1, 4), S_OK);
    ASSERT_EQ(definition->put_HierarchyNumTransitions(2, 3), S_OK);
    ASSERT_EQ(definition->put_IgnoreInvalidLocations(VARIANT_FALSE), S_OK);
    ASSERT_EQ(definition->put_ResetHierarchyRangesOnBind(VARIANT_FALSE), S_OK);
    // S_FALSE is the result expected from both calls, and it counts as success; the values are
    // still set to be read back. One value is a double and the other an integer, so a round trip
    // has to keep two variant types.
    ASSERT_EQ(definition->put_AttributeParameterValue(
                  HxCore::BString(u"Oneway"), HxCore::BString(u"Restriction Usage"), HxCore::Variant(0.5)),
              S_FALSE);
    ASSERT_EQ(definition->put_AttributeParameterValue(HxCore::BString(u"Minutes"), HxCore::BString(u"Speed"),
                                                      HxCore::Variant(int32_t{30})),
              S_FALSE);
    const ComPtr<ITQSolverOutputGeneralization> generalization =
        platform::testing::QueryAs<ITQSolverOutputGeneralization>(solver);
    // Given as a double so that ReadSettings takes its VT_R8 branch and records 2.5 instead of
    // 0.0.
    ASSERT_EQ(generalization->put_OutputGeometryPrecision(HxCore::Variant(2.5)), S_OK);
    ASSERT_EQ(generalization->put_OutputGeometryPrecisionUnits(9), S_OK);
    ASSERT_EQ(definition->put_NetworkBuildHash(0xC0FFEE01u), S_OK);
    TestSolver* test = TestSolver::From(solver);
    // Written straight to the member, as ReadSettings reads it. The three names differ in number
    // and order from the two accumulate names, so the two lists cannot be mistaken for each other.
    test->networkCostAttributeNames_ = MakeNames({u"Minutes", u"Miles", u"Meters"});
    ASSERT_EQ(test->SetAppliedTravelModeText(u"{\"name\":\"Driving Time\"}"), S_OK);
    test->SetTestValue(42);
}

}  // namespace meridane::testing
