/*
 * Drives the component categories manager through ICatRegister and checks the keys and values it
 * leaves under HKEY_CLASSES_ROOT. Each test starts from an emptied registry and a newly created
 * manager, and teardown checks that no registry handle stayed open. Registering is checked by
 * reading the registry directly, and unregistering by seeing which keys disappear and which
 * parents remain. The last test covers refused writes, bad pointers and aggregation.
 */
#include "platform/com/catregister.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/classregistry.h"
#include "platform/os/registry.h"

namespace {

using platform::registry::KeyExists;
using platform::registry::ReadValue;
using platform::registry::Value;

constexpr CLSID kClass = platform::com::MakeGuid("{C181D040-3DAB-4CCE-9345-1C36D08169D9}");
constexpr CATID kCategory = platform::com::MakeGuid("{22DEC985-1D07-40F3-A0E7-52D101E08CDB}");
constexpr CATID kProgrammable = platform::com::MakeGuid("{40FC6ED5-2438-11CF-A3DB-080036F12502}");

// The key paths repeat the GUIDs of kClass and kCategory as text, so each pair must be changed
// together.
const std::u16string kClassKey = u"CLSID\\{C181D040-3DAB-4CCE-9345-1C36D08169D9}";
const std::u16string kCategoryKey = u"Component Categories\\{22DEC985-1D07-40F3-A0E7-52D101E08CDB}";

// Builds a CATEGORYINFO whose description is cut to the 128 units of the array. The structure is
// zeroed first, so a shorter description ends with a zero, while one of exactly 128 units has
// none.
CATEGORYINFO Info(REFCATID catid, LCID lcid, std::u16string_view description) {
    CATEGORYINFO info{};
    info.catid = catid;
    info.lcid = lcid;
    std::copy_n(description.begin(), std::min<size_t>(description.size(), 128), info.szDescription);
    return info;
}

class CatRegisterTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::registry::Clear();
        // Created as registration creates it: directly for ICatRegister, without OleRun.
        ASSERT_EQ(HxCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL,
                                   IID_PPV_ARGS(catRegister_.GetAddressOf())),
                  S_OK);
    }

    void TearDown() override {
        // Released before the handles are counted, so that a handle held by the manager itself
        // would not show up as a leak.
        catRegister_ = nullptr;
        EXPECT_EQ(platform::registry::OpenHandleCount(), 0u);
        platform::registry::Clear();
    }

    ComPtr<ICatRegister> catRegister_;
};

TEST_F(CatRegisterTest, CategoriesAreWrittenInTheWindowsLayout) {
    // Two locales of one category share a key and become two values in it. The value name is the
    // locale in hexadecimal without leading zeros: 1033 is 0x409 and gives "409".
    CATEGORYINFO infos[] = {Info(kCategory, 1033, u"Meridane solvers"), Info(kCategory, 0x407, u"Löser")};
    ASSERT_EQ(catRegister_->RegisterCategories(2, infos), S_OK);
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, kCategoryKey, u"409"), Value(u"Meridane solvers"));
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, kCategoryKey, u"407"), Value(u"L\u00F6ser"));

    // A description filling the whole array has no terminator and is kept whole.
    CATEGORYINFO full = Info(kCategory, 1033, std::u16string(128, u'd'));
    ASSERT_EQ(catRegister_->RegisterCategories(1, &full), S_OK);
    // The second registration for the same locale has replaced the earlier description.
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, kCategoryKey, u"409"), Value(std::u16string(128, u'd')));

    CATID catids[] = {kCategory};
    ASSERT_EQ(catRegister_->UnRegisterCategories(1, catids), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kCategoryKey));
    // Only the category's own key goes; the container stays, even with no category left in it.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Component Categories"));
    // Removing what is not there succeeds.
    EXPECT_EQ(catRegister_->UnRegisterCategories(1, catids), S_OK);
}

TEST_F(CatRegisterTest, ClassCategoriesAreKeysUnderTheClass) {
    // The order matters below: the first element is removed first, then implemented + 1 names
    // kCategory.
    CATID implemented[] = {kProgrammable, kCategory};
    ASSERT_EQ(catRegister_->RegisterClassImplCategories(kClass, 2, implemented), S_OK);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT,
                          kClassKey + u"\\Implemented Categories\\{40FC6ED5-2438-11CF-A3DB-080036F12502}"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT,
                          kClassKey + u"\\Implemented Categories\\{22DEC985-1D07-40F3-A0E7-52D101E08CDB}"));
    CATID required[] = {kCategory};
    ASSERT_EQ(catRegister_->RegisterClassReqCategories(kClass, 1, required), S_OK);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT,
                          kClassKey + u"\\Required Categories\\{22DEC985-1D07-40F3-A0E7-52D101E08CDB}"));

    // Removing one category keeps the other; removing the last removes their parent key too.
    ASSERT_EQ(catRegister_->UnRegisterClassImplCategories(kClass, 1, implemented), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT,
                           kClassKey + u"\\Implemented Categories\\{40FC6ED5-2438-11CF-A3DB-080036F12502}"));
    // kCategory is still listed here, so the parent key must survive.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + u"\\Implemented Categories"));
    ASSERT_EQ(catRegister_->UnRegisterClassImplCategories(kClass, 1, implemented + 1), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + u"\\Implemented Categories"));
    // Implemented and required categories are separate branches; emptying one must not touch the
    // other.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + u"\\Required Categories"));
    ASSERT_EQ(catRegister_->UnRegisterClassReqCategories(kClass, 1, required), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + u"\\Required Categories"));
    // Cleanup stops at the category branches: the class key stays although both are gone.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    // A class that never had the category.
    EXPECT_EQ(catRegister_->UnRegisterClassImplCategories(kClass, 1, implemented), S_OK);
}

TEST_F(CatRegisterTest, FailuresAreReportedAsHresults) {
    {
        // Writes are refused only inside this block; the checks after it run with normal access.
        platform::registry::ScopedDenyWrites deny(HKEY_CLASSES_ROOT);
        CATID catids[] = {kCategory};
        CATEGORYINFO info = Info(kCategory, 1033, u"x");
        EXPECT_EQ(catRegister_->RegisterCategories(1, &info), E_ACCESSDENIED);
        EXPECT_EQ(catRegister_->RegisterClassImplCategories(kClass, 1, catids), E_ACCESSDENIED);
    }
    // A refused registration leaves no half-made path behind.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID"));
    EXPECT_EQ(catRegister_->RegisterCategories(1, nullptr), E_POINTER);
    EXPECT_EQ(catRegister_->RegisterClassImplCategories(kClass, 1, nullptr), E_POINTER);
    // With a count of zero the array is not needed, so null is accepted here although it gives
    // E_POINTER for a count of one.
    EXPECT_EQ(catRegister_->RegisterCategories(0, nullptr), S_OK);

    ICatRegister* aggregated = nullptr;
    // Any outer object will do for this check, so the manager itself serves as one.
    EXPECT_EQ(HxCreateInstance(CLSID_StdComponentCategoriesMgr, catRegister_.Get(), CLSCTX_ALL,
                               IID_PPV_ARGS(&aggregated)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(aggregated, nullptr);
}

}  // namespace
