// The library's real class table, checked entry by entry: names, CLSIDs, categories and threading model, the
// ProgIDs registration writes from them, and which classes are still placeholders in this build.

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "platform/com/classregistry.h"
#include "platform/com/guid.h"
#include "platform/com/interfaces.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"

#include "com/ClassObjectMap.h"
#include "com/clsids.h"
#include "com/interfaces.h"
#include "com/registration.h"
#include "server/product_classes.h"

namespace meridane {
namespace {

// The classes whose entries are still placeholders (their factories answer CLASS_E_CLASSNOTAVAILABLE). Every
// class of the build is creatable now; a class added as a placeholder is listed here until it is swapped in.
constexpr std::array<std::u16string_view, 0> kPlaceholders{};

// While the list is empty, begin equals end, so the search returns end and every class counts as
// creatable. The placeholder branches in the tests below then never run.
bool IsPlaceholder(std::u16string_view name) {
    return std::find(std::begin(kPlaceholders), std::end(kPlaceholders), name) != std::end(kPlaceholders);
}

// The component category a class is expected to be listed under. One value per class is enough,
// because no entry of the table has more than one category.
enum class Category {
    kNone,
    kSolver,
    kAgent
};

// What the tests expect of one class. The same row is checked against the map's entries, the
// created object, the process class registry and the registry keys, so a new class needs just one
// row here, placed where the map has it.
struct ExpectedClass {
    std::u16string_view name;
    // A reference to the CLSID constant, not a copy, so a row must name an object that outlives
    // the table.
    const CLSID& clsid;
    Category category;
    // Whether the class raises COM error information, and so offers ISupportErrorInfo.
    bool errorSource;
};

// The table in registration order.
const ExpectedClass kExpected[] = {
    {u"TQRouteSolver", CLSID_TQRouteSolver, Category::kSolver, true},
    {u"TQServiceAreaSolver", CLSID_TQServiceAreaSolver, Category::kSolver, true},
    {u"TQClosestFacilitySolver", CLSID_TQClosestFacilitySolver, Category::kSolver, true},
    {u"TQODCostMatrixSolver", CLSID_TQODCostMatrixSolver, Category::kSolver, true},
    {u"TQVRPSolver", CLSID_TQVRPSolver, Category::kSolver, true},
    {u"TQLocationAllocationSolver", CLSID_TQLocationAllocationSolver, Category::kSolver, true},
    {u"AllocationPolygon", CLSID_AllocationPolygon, Category::kNone, false},
    {u"EnumAllocationPolygon", CLSID_EnumAllocationPolygon, Category::kNone, false},
    {u"AllocationPolygonGenerator", CLSID_AllocationPolygonGenerator, Category::kNone, true},
    {u"TinInMemoryFeatureClass", CLSID_TinInMemoryFeatureClass, Category::kNone, false},
    {u"PartitionAccumulationRanges", CLSID_PartitionAccumulationRanges, Category::kNone, false},
    {u"TQSolverConfiguration", CLSID_TQSolverConfiguration, Category::kNone, true},
    {u"TQAttributeParameterValue", CLSID_TQAttributeParameterValue, Category::kNone, true},
    {u"TQAttributeParameterValueArray", CLSID_TQAttributeParameterValueArray, Category::kNone, false},
    {u"TQODCostMatrixResult", CLSID_TQODCostMatrixResult, Category::kNone, true},
    {u"TQVRPResult", CLSID_TQVRPResult, Category::kNone, true},
    {u"BitMaskCodedValueDomain", CLSID_BitMaskCodedValueDomain, Category::kNone, false},
    {u"TQNavigator", CLSID_TQNavigator, Category::kNone, true},
    {u"ServiceAreaIndex", CLSID_ServiceAreaIndex, Category::kNone, false},
    {u"TQDissolvePathAgent", CLSID_TQDissolvePathAgent, Category::kAgent, false},
    {u"TransactionInSnapshotIsolationMode", CLSID_TransactionInSnapshotIsolationMode, Category::kNone, false},
    {u"RouteIndexHelper", CLSID_RouteIndexHelper, Category::kNone, false},
};

// Gives the address of the shared CATID constant, or null for kNone. Callers use null as "no
// category", and the registration test also compares the address itself, so this must not return a
// pointer to a copy.
const CATID* CategoryId(Category category) {
    switch (category) {
        case Category::kSolver:
            return &CATID_MeridaneSolvers;
        case Category::kAgent:
            return &CATID_SolverAgents;
        case Category::kNone:
            break;
    }
    return nullptr;
}

std::u16string Text(REFGUID guid) {
    return platform::com::GuidToWideString(guid);
}

// Walks the map's entries and the expected rows side by side, so a class that is added, dropped or
// moved shows up as a mismatch at its index.
TEST(ProductClassTable, HoldsTheTwentyTwoClassesInRegistrationOrder) {
    const ClassObjectMapEntry* entries = ProductClassObjectMap().Entries();
    size_t i = 0;
    // The entries carry no count; a null clsid marks the end.
    for (; entries[i].clsid; ++i) {
        // Stops a map with more entries than expected before kExpected is read past its end. A map
        // with fewer gets through the loop and fails on the count after it.
        ASSERT_LT(i, std::size(kExpected));
        const ClassObjectMapEntry& e = entries[i];
        const ExpectedClass& want = kExpected[i];
        SCOPED_TRACE(platform::text::ToUtf8(want.name));
        ASSERT_NE(e.className, nullptr);
        EXPECT_EQ(std::u16string_view(e.className), want.name);
        EXPECT_EQ(*e.clsid, want.clsid);
        ASSERT_NE(e.factory, nullptr);
        const CATID* category = CategoryId(want.category);
        // A category, if there is one, has to be in the first slot; the remaining slots are
        // checked as null for every class.
        if (category) {
            ASSERT_NE(e.categories[0], nullptr);
            EXPECT_EQ(*e.categories[0], *category);
        } else {
            EXPECT_EQ(e.categories[0], nullptr);
        }
        EXPECT_EQ(e.categories[1], nullptr);
        EXPECT_EQ(e.categories[2], nullptr);
        EXPECT_EQ(e.categories[3], nullptr);
        EXPECT_EQ(e.furtherCategory, nullptr);
        EXPECT_EQ(e.unloadNotification, 0u);
        EXPECT_EQ(e.extendedErrors, nullptr);
        EXPECT_EQ(e.threadingModel, kThreadingApartment);
        EXPECT_EQ(e.categoryOnly, 0u);
    }
    // With 22 rows, i must end at 22, and entry 22 is then the closing one, whose name is null as
    // well as its clsid.
    EXPECT_EQ(i, std::size(kExpected));
    EXPECT_EQ(entries[i].className, nullptr);
}

// Creates each class straight from the map's own factories, without publishing the map first.
TEST(ProductClassTable, PlaceholdersAreExactlyTheListedClassesAndTheOthersAreTheirOwnClass) {
    for (const ExpectedClass& want : kExpected) {
        SCOPED_TRACE(platform::text::ToUtf8(want.name));
        ComPtr<IClassFactory> factory;
        // A class object is expected even for a placeholder; it is CreateInstance that turns the
        // caller away.
        ASSERT_EQ(ProductClassObjectMap().GetClassObject(want.clsid, IID_PPV_ARGS(factory.GetAddressOf())),
                  S_OK);
        ComPtr<IUnknown> object;
        const HRESULT hr = factory->CreateInstance(nullptr, IID_PPV_ARGS(object.GetAddressOf()));
        if (IsPlaceholder(want.name)) {
            EXPECT_EQ(hr, CLASS_E_CLASSNOTAVAILABLE);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        // The object knows itself by the entry's CLSID, and raises errors exactly when the class should.
        ComPtr<IClassID> classId;
        // Asking the object for its CLSID catches an entry whose factory makes some other class,
        // which a successful CreateInstance alone would not show.
        ASSERT_EQ(object->QueryInterface(IID_PPV_ARGS(classId.GetAddressOf())), S_OK);
        CLSID clsid = CLSID_NULL;
        EXPECT_EQ(classId->GetCLSID(&clsid), S_OK);
        EXPECT_EQ(clsid, want.clsid);
        ComPtr<ISupportErrorInfo> errorInfo;
        EXPECT_EQ(object->QueryInterface(IID_PPV_ARGS(errorInfo.GetAddressOf())),
                  want.errorSource ? S_OK : E_NOINTERFACE);
    }
}

// Publishes the map, then reaches each class as a client would: by CLSID, by ProgID and through
// CoCreateInstance. Revoke takes the classes out again at the end, because the registry is shared
// by the whole process.
TEST(ProductClassTable, EveryClassOfTheBuildIsPublishedInTheProcessClassRegistry) {
    ClassObjectMap& map = ProductClassObjectMap();
    ASSERT_EQ(map.Publish(), S_OK);
    EXPECT_TRUE(map.PublishFailures().empty());
    for (const ExpectedClass& want : kExpected) {
        SCOPED_TRACE(platform::text::ToUtf8(want.name));
        const auto info = platform::com::FindClassInfo(want.clsid);
        // A placeholder must be left out of the registry, while Publish as a whole still succeeds
        // and reports no failures.
        if (IsPlaceholder(want.name)) {
            EXPECT_FALSE(info.has_value());
            continue;
        }
        ASSERT_TRUE(info.has_value());
        // The ProgID is prefix, class name and version, so TQNavigator becomes
        // zantMeridane.TQNavigator.1.
        EXPECT_EQ(info->progId, u"zantMeridane." + std::u16string(want.name) + u".1");
        // Set before the lookup, so a call that writes nothing cannot pass the comparison with a
        // value left from the previous class.
        CLSID byProgId = CLSID_NULL;
        EXPECT_EQ(CLSIDFromProgID(info->progId.c_str(), &byProgId), S_OK);
        EXPECT_EQ(byProgId, want.clsid);
        const CATID* category = CategoryId(want.category);
        EXPECT_EQ(info->categories.size(), category ? 1u : 0u);
        ComPtr<IUnknown> created;
        EXPECT_EQ(
            CoCreateInstance(want.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(created.GetAddressOf())),
            S_OK);
    }
    // One class stands for all of them in the check that Revoke worked.
    map.Revoke();
    EXPECT_FALSE(platform::com::IsClassRegistered(CLSID_TQNavigator));
}

// Checks the keys in both directions: from the CLSID key to the two ProgIDs, and from the ProgIDs
// back to the CLSID.
TEST(ProductClassTable, RegistrationWritesEachClassUnderItsProgIds) {
    // Starts from an empty registry, since the checks for absent category keys would fail on keys
    // left by another test.
    platform::registry::Clear();
    ASSERT_EQ(RegisterClassObjects(ProductClassObjectMap().Entries()), S_OK);
    for (const ExpectedClass& want : kExpected) {
        SCOPED_TRACE(platform::text::ToUtf8(want.name));
        // For TQNavigator the three names are its key under CLSID, zantMeridane.TQNavigator
        // without a version, and zantMeridane.TQNavigator.1 with it.
        const std::u16string clsidKey = u"CLSID\\" + Text(want.clsid);
        const std::u16string independent = u"zantMeridane." + std::u16string(want.name);
        const std::u16string dependent = independent + u".1";
        using platform::registry::Value;
        EXPECT_EQ(platform::registry::ReadValue(HKEY_CLASSES_ROOT, clsidKey + u"\\ProgID", u""),
                  Value(dependent));
        EXPECT_EQ(
            platform::registry::ReadValue(HKEY_CLASSES_ROOT, clsidKey + u"\\VersionIndependentProgID", u""),
            Value(independent));
        EXPECT_EQ(platform::registry::ReadValue(HKEY_CLASSES_ROOT, clsidKey + u"\\InprocServer32",
                                                u"ThreadingModel"),
                  Value(std::u16string(u"Apartment")));
        // CurVer leads from the name without a version to the current one, whose CLSID key then
        // leads to the class.
        EXPECT_EQ(platform::registry::ReadValue(HKEY_CLASSES_ROOT, independent + u"\\CurVer", u""),
                  Value(dependent));
        EXPECT_EQ(platform::registry::ReadValue(HKEY_CLASSES_ROOT, dependent + u"\\CLSID", u""),
                  Value(Text(want.clsid)));
        const CATID* category = CategoryId(want.category);
        // Membership is shown by the category key being there, so the key is looked up and no
        // value is read.
        if (category) {
            EXPECT_TRUE(platform::registry::KeyExists(
                HKEY_CLASSES_ROOT, clsidKey + u"\\Implemented Categories\\" + Text(*category)));
        }
        // The solver category only on the six solvers, the agent category only on the agent.
        for (const CATID* other : {&CATID_MeridaneSolvers, &CATID_SolverAgents}) {
            // Comparing addresses works because CategoryId returns these same constants. For a
            // class with no category the pointer is null, so both keys must be absent.
            if (other != category) {
                EXPECT_FALSE(platform::registry::KeyExists(
                    HKEY_CLASSES_ROOT, clsidKey + u"\\Implemented Categories\\" + Text(*other)));
            }
        }
    }
    // Unregistering is given the same entries and must succeed on a full registration; what it
    // removes in detail is checked with the toy classes in the registration tests.
    EXPECT_EQ(UnregisterClassObjects(ProductClassObjectMap().Entries()), S_OK);
    platform::registry::Clear();
}

}  // namespace
}  // namespace meridane
