/*
 * Checks the helpers that convert variants, compare strings, create and convert COM references,
 * and read a parameter's value from an attribute. Several tests run a table of named cases. Two
 * install a German user locale to show whether a helper follows the user, the locale it is passed
 * or a fixed one. The interface tests count references on fakes, and the parameter tests fill a
 * fake list that the attribute already points to.
 */
#include "com/utilities.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/guid.h"
#include "platform/com/testing.h"
#include "platform/hxcore/variant.h"
#include "platform/locale/locale.h"

#include "com/interfaces.h"
#include "resources/messages.h"
#include "tests/com/HostFakes.h"
#include "tests/support/ThreadError.h"

namespace meridane {
namespace {

using HxCore::Variant;
using platform::testing::TakeThreadError;
using testing::FakeAttribute;
using testing::FakeParameter;
using testing::FakeParameterList;
using testing::FakePlainClass;
using testing::Held;

constexpr HRESULT kConversionFailed = MakeHResult(0x8004502Eu);

Variant Text(const char16_t* text) {
    return Variant(std::u16string_view(text));
}

TEST(CoerceVariantType, MakesTheInputUsableAsTheExpectedType) {
    // The invariant locale applies whatever the user's is.
    platform::locale::ScopedUserLocale german(platform::locale::kLcidGermanGermany);

    struct Case {
        const char* name;
        Variant input;
        VARTYPE expected;
        VARTYPE type;
        double value;  // the converted number, for numeric results
    };

    // An empty input ends as VT_NULL although VT_I4 was asked for, so the two type columns can
    // differ. German uses the comma as its decimal sign, so reading "1.5" as 1.5 shows that the
    // user's locale is not used.
    const Case kCases[] = {
        {"empty becomes null", Variant(), VT_I4, VT_NULL, 0},
        {"null stays", Variant::Null(), VT_I4, VT_NULL, 0},
        {"expected type stays", Variant(int32_t{5}), VT_I4, VT_I4, 5},
        {"text to integer", Text(u"12"), VT_I4, VT_I4, 12},
        {"text to double with a point", Text(u"1.5"), VT_R8, VT_R8, 1.5},
        {"integer to double", Variant(int32_t{3}), VT_R8, VT_R8, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The call converts in place, so each case works on a copy of its const input.
        Variant value(c.input);
        ASSERT_EQ(CoerceVariantType(&value, c.expected), S_OK);
        EXPECT_EQ(value.vt, c.type);
        if (c.type == VT_I4) {
            EXPECT_EQ(value.lVal, static_cast<LONG>(c.value));
        } else if (c.type == VT_R8) {
            EXPECT_EQ(value.dblVal, c.value);
        }
    }
    EXPECT_EQ(CoerceVariantType(nullptr, VT_I4), E_POINTER);
}

TEST(CoerceVariantType, RaisesWhenTheInputDoesNotConvert) {
    Variant value = Text(u"abc");
    EXPECT_EQ(CoerceVariantType(&value, VT_I4), kConversionFailed);
    // A failed conversion leaves the variant's type alone: it is still text.
    EXPECT_EQ(value.vt, VT_BSTR);
    // The failure is also raised as the thread's error info, with a description, a source and the
    // interface it concerns.
    const auto error = TakeThreadError();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.description, u"Unable to convert solver input to type required by the solver.");
    EXPECT_EQ(error.source, u"Zant Meridane Solvers");
    EXPECT_EQ(error.guid, IID_ITQSolver);
}

// The solver framework declares ITQSolver from the frame's text, so the identifier these helpers raise
// against is the one its callers query for.
struct ISolverDeclaredFromTheFrameText : IUnknown {
    MERIDANE_INTERFACE(ISolverDeclaredFromTheFrameText, kITQSolverIidText);
};

// Checked at compile time, so a mismatch between text and constant stops the build.
static_assert(ISolverDeclaredFromTheFrameText::kIid == IID_ITQSolver);

TEST(VariantToText, WritesDatesWithTheLocaleFormats) {
    constexpr LCID kEnglish = platform::locale::kLcidEnglishUnitedStates;

    struct Case {
        const char* name;
        DATE date;
        LCID lcid;
        const char16_t* text;
    };

    // DATE counts days from 30 December 1899 with the time as the fraction: 2.5 is 1 January 1900
    // at noon, 2.75 the same day at 18:00. A whole number leaves the time out of the text. Valid
    // days run from -657434 (1 January 100) to 2958465 (31 December 9999), so -657435 is one day
    // too early.
    constexpr Case kCases[] = {
        {"noon: date and time", 2.5, kEnglish, u"1/1/1900 12:00:00 PM"},
        {"midnight: date alone", 2.0, kEnglish, u"1/1/1900"},
        {"German formats", 2.75, platform::locale::kLcidGermanGermany, u"01.01.1900 18:00:00"},
        {"after the year 9999", 3000000.0, kEnglish, u"<?>"},
        {"before the year 100", -657435.0, kEnglish, u"<?>"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Variant date = Variant::Date(c.date);
        Variant text;
        ASSERT_EQ(VariantToText(&text, &date, c.lcid, 0, VT_BSTR), S_OK);
        ASSERT_EQ(text.vt, VT_BSTR);
        EXPECT_EQ(platform::com::BstrView(text.bstrVal), c.text);
    }
}

TEST(VariantToText, LeavesOtherConversionsToTheAutomationRules) {
    // Before 1601 the plain conversion applies.
    const Variant early = Variant::Date(-200000.0);
    // The expected text comes from the plain conversion itself, so the test does not depend on how
    // the user's locale writes dates.
    Variant expected;
    ASSERT_EQ(VariantChangeTypeEx(&expected, &early, LOCALE_USER_DEFAULT, 0, VT_BSTR), S_OK);
    Variant text;
    ASSERT_EQ(VariantToText(&text, &early, LOCALE_USER_DEFAULT, 0, VT_BSTR), S_OK);
    EXPECT_EQ(platform::com::BstrView(text.bstrVal), platform::com::BstrView(expected.bstrVal));

    // In place, and the flags reach the conversion unless the no-flags form drops them.
    Variant flag(true);
    ASSERT_EQ(VariantToText(&flag, &flag, LOCALE_USER_DEFAULT, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(platform::com::BstrView(flag.bstrVal), u"True");
    Variant plain(true);
    // Same input and flag, but with the flag dropped true is written as its stored value,
    // VARIANT_TRUE, which is -1.
    ASSERT_EQ(VariantToTextNoFlags(&plain, &plain, LOCALE_USER_DEFAULT, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(platform::com::BstrView(plain.bstrVal), u"-1");

    // The date form takes the user's locale, whatever locale it is given.
    const Variant noon = Variant::Date(2.5);
    Variant user;
    // German formats would give 01.01.1900 12:00:00, so the US form shows that the passed locale
    // was not used.
    ASSERT_EQ(VariantDateToText(&user, &noon, platform::locale::kLcidGermanGermany, 0, VT_BSTR), S_OK);
    EXPECT_EQ(platform::com::BstrView(user.bstrVal), u"1/1/1900 12:00:00 PM");

    EXPECT_EQ(VariantToText(nullptr, &noon, LOCALE_USER_DEFAULT, 0, VT_BSTR), E_INVALIDARG);
    EXPECT_EQ(VariantToText(&user, nullptr, LOCALE_USER_DEFAULT, 0, VT_BSTR), E_INVALIDARG);
}

TEST(VariantDateToText, UsesTheUserLocaleWithoutFlagsWhateverItIsGiven) {
    // The user's locale is German; every call passes English and a flag that would change the result.
    platform::locale::ScopedUserLocale german(platform::locale::kLcidGermanGermany);
    constexpr LCID kEnglish = platform::locale::kLcidEnglishUnitedStates;

    struct Case {
        const char* name;
        Variant input;
        const char16_t* text;  // null: the plain conversion in the user's locale without flags
    };

    // 2958465.5 is noon on 31 December 9999, and 2958466.0, the midnight after it, is already past
    // the range. -146097 lies 400 Gregorian years before day zero, ahead of 1601, so it takes the
    // plain conversion, as do the inputs that are not dates. True gives -1 because the flag passed
    // in the loop is dropped.
    const Case kCases[] = {
        {"noon: date and time", Variant::Date(0.5), u"30.12.1899 12:00:00"},
        {"midnight: date alone", Variant::Date(2.0), u"01.01.1900"},
        {"the last formatted day", Variant::Date(2958465.5), u"31.12.9999 12:00:00"},
        {"after the year 9999", Variant::Date(2958466.0), u"<?>"},
        {"the first day below the range", Variant::Date(-657435.0), u"<?>"},
        {"far below the range", Variant::Date(-1e9), u"<?>"},
        {"the year 1500", Variant::Date(-146097.0), nullptr},
        {"a double", Variant(2.5), nullptr},
        {"a boolean, flags dropped", Variant(true), u"-1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Variant text;
        ASSERT_EQ(VariantDateToText(&text, &c.input, kEnglish, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
        ASSERT_EQ(text.vt, VT_BSTR);
        if (c.text) {
            EXPECT_EQ(platform::com::BstrView(text.bstrVal), c.text);
        } else {
            // Made with the user's locale and no flags, the two settings the helper must use in
            // place of its arguments.
            Variant expected;
            ASSERT_EQ(VariantChangeTypeEx(&expected, &c.input, LOCALE_USER_DEFAULT, 0, VT_BSTR), S_OK);
            EXPECT_EQ(platform::com::BstrView(text.bstrVal), platform::com::BstrView(expected.bstrVal));
        }
    }
    const Variant noon = Variant::Date(0.5);
    EXPECT_EQ(VariantDateToText(nullptr, &noon, kEnglish, 0, VT_BSTR), E_INVALIDARG);
}

TEST(CompareBStrNoCase, IgnoresCaseAndEqualsNullWithEmpty) {
    BSTR empty = SysAllocString(u"");
    BSTR upper = SysAllocString(u"ABC");
    BSTR lower = SysAllocString(u"abc");
    BSTR a = SysAllocString(u"a");
    BSTR b = SysAllocString(u"B");

    struct Case {
        const char* name;
        BSTR left;
        BSTR right;
        int sign;
    };

    // The pair a and B matters: by raw code units B (0x42) comes before a (0x61), so -1 holds only
    // if case is ignored.
    const Case kCases[] = {
        {"null and empty", nullptr, empty, 0},
        {"both null", nullptr, nullptr, 0},
        {"case only", upper, lower, 0},
        {"only the first empty", nullptr, a, -1},
        {"only the second empty", a, empty, 1},
        {"ordered ignoring case", a, b, -1},
        {"reversed", b, a, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int result = CompareBStrNoCase(c.left, c.right);
        // Reduces the result to -1, 0 or 1, since only its sign is compared.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
    for (BSTR text : {empty, upper, lower, a, b}) {
        SysFreeString(text);
    }
}

constexpr CLSID kClsidFakePlain = platform::com::MakeGuid("{386769FC-DFC9-47DB-ADF0-83528095991F}");

TEST(CreateRunningInstance, GivesTheInterfaceOrNothing) {
    ComPtr<IClassContainer> container;
    EXPECT_EQ(CreateRunningInstance(kClsidFakePlain, &container), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(container);

    // Declared before the registration, because the callback writes to it by reference and must
    // not outlive it.
    ULONG liveAfterCreation = 0;
    platform::com::testing::ScopedClassRegistration registration(
        kClsidFakePlain, [&liveAfterCreation](IUnknown*, REFIID iid, void** object) {
            // Detach leaves one reference held by hand. QueryInterface adds the caller's and
            // Release drops the first, so the count that remains is what the caller received.
            FakePlainClass* plain = FakePlainClass::Make().Detach();
            const HRESULT hr = plain->QueryInterface(iid, object);
            plain->Release();
            liveAfterCreation = plain->Count();
            return hr;
        });
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(CreateRunningInstance(kClsidFakePlain, &unknown), S_OK);
    EXPECT_TRUE(unknown);
    // An interface the object lacks: null, and the object is released again.
    EXPECT_EQ(CreateRunningInstance(kClsidFakePlain, &container), E_NOINTERFACE);
    EXPECT_FALSE(container);
    // One reference was left after creation, so the object was created through an interface it
    // does support; IClassContainer was refused by a later query.
    EXPECT_EQ(liveAfterCreation, 1u);
}

TEST(ConvertInterface, MovesTheReferenceToTheQueriedInterface) {
    Held<FakePlainClass> plain;
    ComPtr<IUnknown> source(plain->Identity());
    ComPtr<IUnknown> target;
    // The reference moves: the source is emptied, and the count of 2 below is plain's own plus the
    // target's.
    EXPECT_EQ(ConvertInterface(&source, &target), S_OK);
    EXPECT_FALSE(source);
    EXPECT_EQ(target.Get(), plain->Identity());
    EXPECT_EQ(plain->Count(), 2u);

    source = plain->Identity();
    ComPtr<IClassContainer> missing;
    EXPECT_EQ(ConvertInterface(&source, &missing), E_NOINTERFACE);
    EXPECT_FALSE(source);
    EXPECT_FALSE(missing);

    // The source is already empty, while the target still holds the object from the first
    // conversion. The call fails and clears the target, which leaves only plain's own reference.
    EXPECT_EQ(ConvertInterface(&source, &target), E_NOINTERFACE);
    EXPECT_FALSE(target);
    EXPECT_EQ(plain->Count(), 1u);
}

// An attribute whose parameters are (name, usage, value).
class FindParameterValueByUsageTest : public ::testing::Test {
public:
    FindParameterValueByUsageTest() { attribute_->parameters = list_.Get(); }

    // Appends a parameter and returns it for further changes. The returned pointer does not own:
    // after the Release only the list keeps the parameter alive, so it is valid until the list is
    // cleared.
    FakeParameter* Add(const char16_t* name, LONG usage, Variant value) {
        FakeParameter* parameter = FakeParameter::Make().Detach();
        parameter->name = name;
        parameter->usage = usage;
        parameter->value = std::move(value);
        list_->parameters.emplace_back(parameter->Identity());
        parameter->Release();
        return parameter;
    }

    // Both outputs start with values that are not expected results, so the checks show what the
    // helper wrote. The name must be set on failure too, since it is viewed and freed here.
    HRESULT Find(std::u16string* name, double* value) {
        BSTR found = reinterpret_cast<BSTR>(0x1);
        *value = 0.0;
        const HRESULT hr = FindParameterValueByUsage(attribute_->Identity(), &found, value);
        *name = found ? std::u16string(platform::com::BstrView(found)) : u"(null)";
        SysFreeString(found);
        return hr;
    }

protected:
    Held<FakeAttribute> attribute_;
    Held<FakeParameterList> list_;
};

TEST_F(FindParameterValueByUsageTest, TakesTheFirstParameterOfUsageOne) {
    struct Case {
        const char* name;
        std::function<void(FindParameterValueByUsageTest&)> fill;
        const char16_t* found;
        double value;
    };

    // Usage 1 selects and list order decides: of Vehicle at usage 0, Factor at 1 and Second at 1,
    // the answer is Factor with 0.5. -1.0 stands for no usable number; the name is still given
    // when the value is empty or not numeric.
    const Case kCases[] = {
        {"no parameter", [](auto&) {}, u"(null)", -1.0},
        {"none of usage one", [](auto& t) { t.Add(u"Vehicle", 0, Variant(2.0)); }, u"(null)", -1.0},
        {"a number",
         [](auto& t) {
             t.Add(u"Vehicle", 0, Variant(2.0));
             t.Add(u"Factor", 1, Variant(0.5));
             t.Add(u"Second", 1, Variant(0.25));
         },
         u"Factor", 0.5},
        {"a text under the user's locale", [](auto& t) { t.Add(u"Factor", 1, Text(u"2.5")); }, u"Factor",
         2.5},
        {"an empty value", [](auto& t) { t.Add(u"Factor", 1, Variant()); }, u"Factor", -1.0},
        {"a value that is no number", [](auto& t) { t.Add(u"Factor", 1, Text(u"high")); }, u"Factor", -1.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The fixture lives for the whole test, so the previous case's parameters must go first.
        list_->parameters.clear();
        c.fill(*this);
        std::u16string name;
        double value = 0.0;
        ASSERT_EQ(Find(&name, &value), S_OK);
        EXPECT_EQ(name, c.found);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(FindParameterValueByUsageTest, PassesHostFailuresOn) {
    Add(u"Factor", 1, Variant(0.5))->usageFailure = E_UNEXPECTED;
    std::u16string name;
    double value = 0.0;
    EXPECT_EQ(Find(&name, &value), E_UNEXPECTED);
    EXPECT_EQ(name, u"(null)");
    EXPECT_EQ(value, -1.0);

    Held<FakePlainClass> notAnAttribute;
    BSTR found = nullptr;
    // An object without the attribute interface fails the query, and the name stays null.
    EXPECT_EQ(FindParameterValueByUsage(notAnAttribute->Identity(), &found, &value), E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);
}

}  // namespace
}  // namespace meridane
