// RouteIndexHelper as a host reaches it: through the exports of libmeridane.so, over datasets of the
// in-memory host and route indexes written beside them.

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/model/HnetParser.h"
#include "host/network/NetworkHandle.h"
#include "platform/com/classregistry.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "com/clsids.h"
#include "solver/interfaces/route_index_helper.h"
#include "tests/routeindex/SmallRouteIndex.h"
#include "tests/support/TempFolder.h"

namespace meridane::testing {
namespace {

using GetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, void**);
using HxCore::BString;

// Three travel modes, the first two alike but for their names.
constexpr char kCity[] = R"(network name=City kind=2 sr=projected:9 resolution=0.001
source 1 Streets edge
source 2 SystemJunctions system
attribute Minutes cost units=21 default=1
attribute Meters descriptor units=9
attribute Oneway restriction default=1 param=RestrictionUsage:-1
junction 1 0 0
junction 2 100 0
edge 1 1 2 Minutes=1 Meters=100
travelmode {"name":"Driving","impedanceAttributeName":"Minutes","timeAttributeName":"Minutes","distanceAttributeName":"Meters","restrictionAttributeNames":["Oneway"],"uTurnPolicy":2}
travelmode {"name":"Driving again","impedanceAttributeName":"Minutes","timeAttributeName":"Minutes","distanceAttributeName":"Meters","restrictionAttributeNames":["Oneway"],"uTurnPolicy":2}
travelmode {"name":"Walking","impedanceAttributeName":"Meters","timeAttributeName":"Minutes","distanceAttributeName":"Meters","restrictionAttributeNames":[]}
)";

// Its settings are those of the two Driving modes of City, but with "minutes" and "ONEWAY" in
// another case and under a name City does not have. The tests expect it to be reported, so modes
// are matched by their settings, without regard to case, and not by name.
constexpr char kCar[] =
    R"({"name":"Car","impedanceAttributeName":"minutes","timeAttributeName":"Minutes","distanceAttributeName":"Meters","restrictionAttributeNames":["ONEWAY"],"uTurnPolicy":2})";
// Has the settings of Driving and an empty name, and the expected list leaves it out: a match
// alone does not bring an entry into the answer.
constexpr char kUnnamed[] =
    R"({"name":"","impedanceAttributeName":"Minutes","timeAttributeName":"Minutes","distanceAttributeName":"Meters","restrictionAttributeNames":["Oneway"],"uTurnPolicy":2})";
// Asks for a Height restriction that City does not define, so it matches none of the three modes
// there.
constexpr char kTruck[] =
    R"({"name":"Truck","impedanceAttributeName":"Minutes","timeAttributeName":"Minutes","distanceAttributeName":"Meters","restrictionAttributeNames":["Oneway","Height"],"uTurnPolicy":2})";

// Returns null when the factory or the workspace can't be made. The checks inside are EXPECT,
// since gtest's ASSERT macros need a function returning void, and the result of Create is dropped,
// so a caller that needs the workspace has to assert on it as SetUp does.
ComPtr<IWorkspace> MakeWorkspace(REFCLSID factoryClass, const std::string& path) {
    ComPtr<IWorkspaceFactory> factory;
    EXPECT_EQ(platform::com::CreateRunning(factoryClass, &factory), S_OK);
    ComPtr<IWorkspace> workspace;
    if (factory) {
        HxCore::BString name;
        EXPECT_EQ(name.Assign(platform::text::FromUtf8(path)), S_OK);
        (void)factory->Create(name, workspace.GetAddressOf());
    }
    return workspace;
}

// Needs a non-null array. If get_Count fails, the count stays 0 and the result is empty beside the
// recorded failure. Each name is copied out of its BString, which dies at the end of the round.
std::vector<std::u16string> Names(IStringArray* array) {
    std::vector<std::u16string> names;
    LONG count = 0;
    EXPECT_EQ(array->get_Count(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        BString name;
        EXPECT_EQ(array->get_Element(i, &name), S_OK);
        names.emplace_back(name.View());
    }
    return names;
}

// Sets up a helper created from the loaded library, the City dataset in a memory workspace, and an
// empty City.rix folder next to the workspace path. No index exists until a test calls WriteIndex,
// so each test decides what the helper finds.
class RouteIndexHelperThroughExports : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the rest because MakeWorkspace creates its factories by class id through
        // the registry.
        ASSERT_EQ(host::RegisterClasses(), S_OK);
        // RTLD_NOW makes an unresolved symbol fail here, with a text from dlerror, rather than in
        // the middle of a test.
        library_ = dlopen(MERIDANE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        auto getClassObject = reinterpret_cast<GetClassObjectFunction>(dlsym(library_, "DllGetClassObject"));
        ASSERT_NE(getClassObject, nullptr);
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(getClassObject(CLSID_RouteIndexHelper, IID_PPV_ARGS(factory.GetAddressOf())), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(helper_.GetAddressOf())), S_OK);

        const host::NetworkResult city = host::ParseHnet(kCity);
        ASSERT_TRUE(city.ok()) << city.error.message;
        workspace_ = MakeWorkspace(CLSID_MemoryWorkspaceFactoryA, (folder_.Path() / "City.gdb").string());
        ASSERT_TRUE(workspace_);
        ASSERT_EQ(
            host::CreateNetworkDataset(city.network, workspace_.Get(), u"City", dataset_.GetAddressOf()),
            S_OK);
        // Only the folder is made here. It lies beside City.gdb and shares its stem.
        std::filesystem::create_directory(folder_.Path() / "City.rix");
        base_ = (folder_.Path() / "City.rix").string();
    }

    // The interface pointers go first: their code lies in the loaded library, and a Release after
    // dlclose would call into unmapped memory. gtest runs TearDown after a fatal failure in SetUp
    // too, hence the check of library_.
    void TearDown() override {
        helper_.Reset();
        dataset_.Reset();
        workspace_.Reset();
        if (library_) {
            EXPECT_EQ(dlclose(library_), 0);
        }
    }

    // Writes the index of City with these travel-mode records.
    void WriteIndex(const std::vector<const char*>& modes, uint64_t version = 0x30000) {
        RouteIndexDescription d = SmallRouteIndex();
        d.version = version;
        d.travelModes.clear();
        for (const char* json : modes) {
            d.travelModes.push_back({json, {0}, {0}});
        }
        // The qualification is needed, as the method's own name hides the free function in this
        // scope.
        testing::WriteIndex(base_, d, "City");
    }

    // The starting values are ones no tested answer has. VARIANT_TRUE is -1 and VARIANT_FALSE is
    // 0, so a usable left at 1 fails a comparison with either and shows that the call did not
    // write it.
    struct Answer {
        HRESULT hr = E_FAIL;
        ComPtr<IStringArray> names;
        VARIANT_BOOL usable = 1;
    };

    // Takes IUnknown so that a test can pass a workspace, a table inside one or an unrelated
    // object through the same call.
    Answer Ask(IUnknown* workspace) {
        Answer answer;
        answer.hr = helper_->GetIndexedTravelModeNames(dataset_.Get(), workspace, answer.names.GetAddressOf(),
                                                       &answer.usable);
        return answer;
    }

    // Declared first and so destroyed last, after the members that refer to paths inside it.
    host::testing::TempFolder folder_;
    void* library_ = nullptr;
    ComPtr<IRouteIndexHelperImpl> helper_;
    ComPtr<IWorkspace> workspace_;
    ComPtr<INetworkDataset> dataset_;
    std::filesystem::path base_;
};

TEST_F(RouteIndexHelperThroughExports, NamesTheIndexedModesThatMatchTheDatasetsOnce) {
    WriteIndex({kTruck, kCar, kUnnamed});
    const Answer answer = Ask(workspace_.Get());
    ASSERT_EQ(answer.hr, S_OK);
    EXPECT_EQ(answer.usable, VARIANT_TRUE);
    ASSERT_TRUE(answer.names);
    // Car fits both Driving and Driving again, yet it is listed once. Truck and the unnamed record
    // drop out, so three records give one name.
    EXPECT_EQ(Names(answer.names.Get()), std::vector<std::u16string>{u"Car"});

    // A dataset of the workspace leads to it as well.
    ComPtr<IFeatureWorkspace> classes;
    ASSERT_EQ(workspace_->QueryInterface(IID_PPV_ARGS(classes.GetAddressOf())), S_OK);
    ComPtr<IFields> fields;
    ASSERT_EQ(platform::com::CreateRunning(CLSID_Fields, &fields), S_OK);
    ComPtr<ITable> table;
    ASSERT_EQ(classes->CreateTable(BString(u"Notes"), fields.Get(), table.GetAddressOf()), S_OK);
    const Answer throughDataset = Ask(table.Get());
    EXPECT_EQ(throughDataset.hr, S_OK);
    EXPECT_EQ(throughDataset.usable, VARIANT_TRUE);

    // Each call reads the file again.
    WriteIndex({kTruck});
    const Answer again = Ask(workspace_.Get());
    ASSERT_EQ(again.hr, S_OK);
    EXPECT_EQ(again.usable, VARIANT_TRUE);
    ASSERT_TRUE(again.names);
    // The index is still usable although none of its modes match: the flag speaks of the index,
    // and an empty array, not a null one, says that nothing matched.
    EXPECT_TRUE(Names(again.names.Get()).empty());
}

TEST_F(RouteIndexHelperThroughExports, AnswersWithoutAUsableIndex) {
    const ComPtr<IWorkspace> scratch = MakeWorkspace(CLSID_ScratchWorkspaceFactory, base_.string());
    // Uses the same path as workspace_, so only the factory class differs between the two.
    const ComPtr<IWorkspace> memoryB =
        MakeWorkspace(CLSID_MemoryWorkspaceFactoryB, (folder_.Path() / "City.gdb").string());
    // A live COM object that is neither a workspace nor a table of one.
    ComPtr<IUnknown> notAWorkspace;
    ASSERT_EQ(platform::com::CreateRunning(CLSID_StringArray, &notAWorkspace), S_OK);

    // A version of 0 means that no index is written. The last three cases write a supported index
    // with a matching mode, so their results come from the workspace argument and not from the
    // index.
    struct Case {
        const char* name;
        std::vector<const char*> modes;
        uint64_t version;
        IUnknown* workspace;
        HRESULT hr;
    };

    const Case cases[] = {
        {"no index", {}, 0, workspace_.Get(), S_OK},
        {"an index of an unsupported version", {kCar}, 0x40000, workspace_.Get(), S_OK},
        {"a scratch workspace", {kCar}, 0x30000, scratch.Get(), S_FALSE},
        {"a workspace of the other memory factory", {kCar}, 0x30000, memoryB.Get(), S_FALSE},
        {"no workspace at all", {kCar}, 0x30000, notAWorkspace.Get(), E_UNEXPECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the folder so that an index from the previous case can't answer for this one.
        std::filesystem::remove_all(base_);
        std::filesystem::create_directory(base_);
        if (c.version != 0) {
            WriteIndex(c.modes, c.version);
        }
        const Answer answer = Ask(c.workspace);
        EXPECT_EQ(answer.hr, c.hr);
        EXPECT_EQ(answer.usable, VARIANT_FALSE);
        EXPECT_FALSE(answer.names);
    }

    // An index whose travel-mode table is cut short is not usable either.
    WriteIndex({kCar});
    std::filesystem::resize_file(base_ / "City.tix", 40);
    const Answer cut = Ask(workspace_.Get());
    EXPECT_EQ(cut.hr, S_OK);
    EXPECT_EQ(cut.usable, VARIANT_FALSE);
    EXPECT_FALSE(cut.names);
}

TEST_F(RouteIndexHelperThroughExports, RefusesMissingArguments) {
    ComPtr<IStringArray> names;
    // Starts as true, so the false seen after the call shows that the flag is cleared even when
    // the other out pointer is null.
    VARIANT_BOOL usable = VARIANT_TRUE;
    EXPECT_EQ(helper_->GetIndexedTravelModeNames(dataset_.Get(), workspace_.Get(), nullptr, &usable),
              E_POINTER);
    EXPECT_EQ(usable, VARIANT_FALSE);
    EXPECT_EQ(
        helper_->GetIndexedTravelModeNames(dataset_.Get(), workspace_.Get(), names.GetAddressOf(), nullptr),
        E_POINTER);
    // Set to true again, because the call above has already cleared it.
    usable = VARIANT_TRUE;
    EXPECT_EQ(helper_->GetIndexedTravelModeNames(nullptr, workspace_.Get(), names.GetAddressOf(), &usable),
              E_INVALIDARG);
    EXPECT_EQ(helper_->GetIndexedTravelModeNames(dataset_.Get(), nullptr, names.GetAddressOf(), &usable),
              E_INVALIDARG);
    EXPECT_FALSE(names);
    EXPECT_EQ(usable, VARIANT_FALSE);
    ComPtr<IPersist> persist;
    // The helper offers no IPersist, and a query for it is refused in the usual COM way.
    ASSERT_EQ(helper_->QueryInterface(IID_PPV_ARGS(persist.GetAddressOf())), E_NOINTERFACE);
}

}  // namespace
}  // namespace meridane::testing
