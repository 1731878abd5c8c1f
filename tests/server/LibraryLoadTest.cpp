// Loads libmeridane.so as a host does and reaches it only through its exports. This program links no library
// code of its own, so the process holds exactly one class-object map: the loaded library's.

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/classregistry.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/interfaces.h"
#include "platform/com/memstream.h"
#include "platform/os/registry.h"

#include "com/clsids.h"
#include "com/interfaces.h"
#include "servicearea/ServiceAreaInterfaces.h"
#include "servicearea/tin/ServiceAreaTinInterfaces.h"
#include "solver/TQSolverConfiguration.h"
#include "solver/TransactionInSnapshotIsolationMode.h"
#include "solver/interfaces/dissolve_path_agent.h"
#include "solver/interfaces/navigator.h"
#include "solver/interfaces/solver.h"
#include "solver/interfaces/time_aware_solver.h"
#include "vrp/solver/VRPSolverInterfaces.h"

namespace {

using GetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, void**);
using NoArgumentFunction = HRESULT (*)();

// The factory test and the registration test both walk this table, so an entry here must have a
// class factory as well as a CLSID key after registration. Instance creation is checked against
// the shorter table in CreatesTheClassesOfThisBuild, because a class listed here is not thereby
// expected to be creatable.
constexpr CLSID kLibraryClasses[] = {
    meridane::CLSID_TQRouteSolver,
    meridane::CLSID_TQServiceAreaSolver,
    meridane::CLSID_TQClosestFacilitySolver,
    meridane::CLSID_TQODCostMatrixSolver,
    meridane::CLSID_TQVRPSolver,
    meridane::CLSID_TQLocationAllocationSolver,
    meridane::CLSID_AllocationPolygon,
    meridane::CLSID_EnumAllocationPolygon,
    meridane::CLSID_AllocationPolygonGenerator,
    meridane::CLSID_TinInMemoryFeatureClass,
    meridane::CLSID_PartitionAccumulationRanges,
    meridane::CLSID_TQSolverConfiguration,
    meridane::CLSID_TQAttributeParameterValue,
    meridane::CLSID_TQAttributeParameterValueArray,
    meridane::CLSID_TQODCostMatrixResult,
    meridane::CLSID_TQVRPResult,
    meridane::CLSID_BitMaskCodedValueDomain,
    meridane::CLSID_TQNavigator,
    meridane::CLSID_ServiceAreaIndex,
    meridane::CLSID_TQDissolvePathAgent,
    meridane::CLSID_TransactionInSnapshotIsolationMode,
    meridane::CLSID_RouteIndexHelper,
};

// Gives the key path relative to HKEY_CLASSES_ROOT without a trailing backslash, so callers append
// subkeys such as \InprocServer32 themselves.
std::u16string ClsidKey(REFCLSID clsid) {
    return u"CLSID\\" + platform::com::GuidToWideString(clsid);
}

// Loads the library afresh for each test and unloads it afterwards. Interface pointers a test
// obtains must be locals of its body: those are released before TearDown runs, while the code
// behind their Release is still mapped.
class LibraryLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Emptied before the load, so keys left by an earlier test cannot satisfy or break the key
        // checks of this one.
        platform::registry::Clear();
        // RTLD_NOW makes an unresolved symbol fail here, with a message from dlerror, instead of
        // at some later call. RTLD_LOCAL keeps the library's symbols out of the global scope, so
        // the tests get at its exports through the handle.
        library_ = dlopen(MERIDANE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        getClassObject_ = Resolve<GetClassObjectFunction>("DllGetClassObject");
        canUnloadNow_ = Resolve<NoArgumentFunction>("DllCanUnloadNow");
        registerServer_ = Resolve<NoArgumentFunction>("DllRegisterServer");
        unregisterServer_ = Resolve<NoArgumentFunction>("DllUnregisterServer");
        zantRegisterServer_ = Resolve<NoArgumentFunction>("zantDllRegisterServer");
        zantUnregisterServer_ = Resolve<NoArgumentFunction>("zantDllUnregisterServer");
    }

    void TearDown() override {
        // TearDown also runs when the load failed in SetUp; the handle and the function pointers
        // are then still null and there is nothing to ask or close.
        if (library_) {
            // Every test thereby also checks for leaks: an object or server lock that outlives the
            // test body turns the answer into S_FALSE. The question has to come before dlclose,
            // which invalidates the function pointer.
            EXPECT_EQ(canUnloadNow_(), S_OK);
            EXPECT_EQ(dlclose(library_), 0);
        }
        // Counted after the unload, so handles the library gives back only while it is being
        // unloaded are not reported as left open.
        EXPECT_EQ(platform::registry::OpenHandleCount(), 0u);
        platform::registry::Clear();
    }

    // Looks an export up by its unmangled name and casts it to the caller's signature; nothing
    // verifies that the two agree, so Function must match the export exactly. The check is an
    // EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
    template <typename Function>
    Function Resolve(const char* name) {
        void* symbol = dlsym(library_, name);
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<Function>(symbol);
    }

    // Returns null after recording a failure when the library refuses the class, which is why
    // callers assert on the result before using it.
    ComPtr<IClassFactory> Factory(REFCLSID clsid) {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(getClassObject_(clsid, IID_PPV_ARGS(factory.GetAddressOf())), S_OK);
        return factory;
    }

    // Owned by the fixture, and null until dlopen succeeds. The function pointers below point into
    // this library and are valid only until TearDown closes it.
    void* library_ = nullptr;
    GetClassObjectFunction getClassObject_ = nullptr;
    NoArgumentFunction canUnloadNow_ = nullptr;
    NoArgumentFunction registerServer_ = nullptr;
    NoArgumentFunction unregisterServer_ = nullptr;
    NoArgumentFunction zantRegisterServer_ = nullptr;
    NoArgumentFunction zantUnregisterServer_ = nullptr;
};

TEST_F(LibraryLoadTest, HandsOutAClassFactoryForEveryClass) {
    for (const CLSID& clsid : kLibraryClasses) {
        SCOPED_TRACE(platform::com::GuidToString(clsid));
        ComPtr<IClassFactory> factory = Factory(clsid);
        ASSERT_TRUE(factory);
        ComPtr<IUnknown> unknown;
        ASSERT_EQ(getClassObject_(clsid, IID_PPV_ARGS(unknown.GetAddressOf())), S_OK);
        // The first factory is still held, so its address cannot have been reused: equal pointers
        // mean that both requests reached the same object, as COM identity demands of IUnknown.
        EXPECT_EQ(unknown.Get(), static_cast<IUnknown*>(factory.Get()));
        // A non-null start value shows that the library itself writes null when the class exists
        // but the interface does not.
        void* other = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(getClassObject_(clsid, IStream::kIid, &other), E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
    }
    CLSID unknownClass = meridane::CLSID_TQRouteSolver;
    // Flipping the lowest bit of the last byte gives an id that differs from a real class in one
    // bit only, so a lookup that compared just part of the id would be caught.
    unknownClass.Data4[7] ^= 1;
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(getClassObject_(unknownClass, IClassFactory::kIid, &object), CLASS_E_CLASSNOTAVAILABLE);
    // Unlike the missing interface above, an unknown class leaves the caller's pointer untouched.
    EXPECT_EQ(object, reinterpret_cast<void*>(0x1));
}

TEST_F(LibraryLoadTest, ServerLocksKeepTheLibraryLoaded) {
    EXPECT_EQ(canUnloadNow_(), S_OK);
    ComPtr<IClassFactory> factory = Factory(meridane::CLSID_TQRouteSolver);
    ASSERT_TRUE(factory);
    // A factory reference alone does not.
    EXPECT_EQ(canUnloadNow_(), S_OK);
    // The lock has to be balanced by the LockServer(FALSE) below; otherwise the unload check in
    // TearDown would fail too.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(canUnloadNow_(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(LibraryLoadTest, OnlyThePrefixedExportsRegister) {
    const std::u16string route = ClsidKey(meridane::CLSID_TQRouteSolver);
    // The plain export reports success yet creates no key for the route solver, so success alone
    // does not tell a caller that anything was registered.
    EXPECT_EQ(registerServer_(), S_OK);
    EXPECT_FALSE(platform::registry::KeyExists(HKEY_CLASSES_ROOT, route));
    EXPECT_EQ(unregisterServer_(), S_OK);

    ASSERT_EQ(zantRegisterServer_(), S_OK);
    for (const CLSID& clsid : kLibraryClasses) {
        SCOPED_TRACE(platform::com::GuidToString(clsid));
        EXPECT_TRUE(platform::registry::KeyExists(HKEY_CLASSES_ROOT, ClsidKey(clsid) + u"\\InprocServer32"));
    }
    // The empty value name reads the key's default value, where COM expects the path of the
    // server.
    const auto server = platform::registry::ReadValue(HKEY_CLASSES_ROOT, route + u"\\InprocServer32", u"");
    ASSERT_TRUE(server.has_value());
    // The build may supply a relative path, while the registered one must work from any working
    // directory; both sides are therefore compared in absolute, normalized form.
    const std::filesystem::path library = std::filesystem::absolute(MERIDANE_LIBRARY_PATH).lexically_normal();
    EXPECT_EQ(std::get<std::u16string>(*server), library.u16string());
    const auto progId = platform::registry::ReadValue(HKEY_CLASSES_ROOT, route + u"\\ProgID", u"");
    ASSERT_TRUE(progId.has_value());
    EXPECT_EQ(std::get<std::u16string>(*progId), u"zantMeridane.TQRouteSolver.1");

    ASSERT_EQ(zantUnregisterServer_(), S_OK);
    for (const CLSID& clsid : kLibraryClasses) {
        // Checks the class key itself and not just InprocServer32, so an emptied key left behind
        // also counts as a failure.
        EXPECT_FALSE(platform::registry::KeyExists(HKEY_CLASSES_ROOT, ClsidKey(clsid)));
    }
    // This is the ProgID without its version suffix: registration stored
    // zantMeridane.TQRouteSolver.1 under the class, and the unversioned name must be gone as well.
    EXPECT_FALSE(platform::registry::KeyExists(HKEY_CLASSES_ROOT, u"zantMeridane.TQRouteSolver"));
}

TEST_F(LibraryLoadTest, CreatesTheClassesOfThisBuild) {
    struct Created {
        CLSID clsid;
        // The interface the object is asked for; persistable classes also answer their CLSID through it.
        IID iid;
    };

    // Each row pairs a class with an interface it must answer directly from CreateInstance.
    // IPersistStream rows get a second CLSID check in the loop, so a persistable class belongs
    // under that interface.
    const Created created[] = {
        {meridane::CLSID_TQRouteSolver, IPersistStream::kIid},
        {meridane::CLSID_TQClosestFacilitySolver, IPersistStream::kIid},
        {meridane::CLSID_TQServiceAreaSolver, IPersistStream::kIid},
        {meridane::CLSID_TQAttributeParameterValue, IPersistStream::kIid},
        {meridane::CLSID_TQAttributeParameterValueArray, IPersistStream::kIid},
        {meridane::CLSID_TQODCostMatrixResult, IPersistStream::kIid},
        {meridane::CLSID_TQVRPResult, IPersistStream::kIid},
        {meridane::CLSID_TQODCostMatrixSolver, IPersistStream::kIid},
        {meridane::CLSID_TQVRPSolver, IPersistStream::kIid},
        {meridane::CLSID_BitMaskCodedValueDomain, IPersistStream::kIid},
        {meridane::CLSID_TQNavigator, ITQNavigator::kIid},
        {meridane::CLSID_TQDissolvePathAgent, ITQDissolvePathAgent::kIid},
        {meridane::CLSID_TransactionInSnapshotIsolationMode, ITransactionInSnapshotIsolationModeImpl::kIid},
        {meridane::CLSID_PartitionAccumulationRanges, IPartitionAccumulationRanges::kIid},
        {meridane::CLSID_AllocationPolygon, IAllocationPolygon::kIid},
        {meridane::CLSID_EnumAllocationPolygon, IEnumAllocationPolygon::kIid},
        {meridane::CLSID_TinInMemoryFeatureClass, ITinInMemoryFeatureClass::kIid},
    };
    for (const Created& c : created) {
        SCOPED_TRACE(platform::com::GuidToString(c.clsid));
        ComPtr<IClassFactory> factory = Factory(c.clsid);
        ASSERT_TRUE(factory);
        ComPtr<IUnknown> object;
        // The pointer that comes back is of the interface c.iid names. Holding it as IUnknown
        // works because a COM interface begins with the IUnknown slots.
        ASSERT_EQ(factory->CreateInstance(nullptr, c.iid, reinterpret_cast<void**>(object.GetAddressOf())),
                  S_OK);
        ASSERT_TRUE(object);
        CLSID clsid{};
        ComPtr<meridane::IClassID> classId;
        ASSERT_EQ(object->QueryInterface(IID_PPV_ARGS(classId.GetAddressOf())), S_OK);
        EXPECT_EQ(classId->GetCLSID(&clsid), S_OK);
        EXPECT_EQ(clsid, c.clsid);
        // The cast below is valid only for these rows, where the object was requested as
        // IPersistStream; for another row it would call through the wrong vtable.
        if (c.iid == IPersistStream::kIid) {
            // Cleared so that the id GetCLSID has just stored cannot make the second comparison
            // pass.
            clsid = CLSID{};
            EXPECT_EQ(static_cast<IPersistStream*>(object.Get())->GetClassID(&clsid), S_OK);
            EXPECT_EQ(clsid, c.clsid);
        }
        // The live object keeps the library loaded.
        EXPECT_EQ(canUnloadNow_(), S_FALSE);
    }
}

// The service area solver answers its own interfaces and the shared solver ones through the exports.
TEST_F(LibraryLoadTest, TheServiceAreaSolverAnswersItsInterfaces) {
    ComPtr<IClassFactory> factory = Factory(meridane::CLSID_TQServiceAreaSolver);
    ASSERT_TRUE(factory);
    ComPtr<IUnknown> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(object.GetAddressOf())),
              S_OK);
    const IID answered[] = {
        IID_ITQServiceAreaSolver,
        IID_ITQServiceAreaSolver2,
        IID_ITQTimeAwareSolverSettings,
        IID_ITQTimeAwareSolverSettings2,
        IID_ITQDateTimeSynchronizeSolverDefinition,
        IID_ITQServiceAreaSolverImpl,
        meridane::IID_ITQSolver,
        IID_ITQSolverImpl,
        IPersistStream::kIid,
    };
    for (const IID& iid : answered) {
        SCOPED_TRACE(platform::com::GuidToString(iid));
        // Scoped to the iteration, so each answered reference is dropped at once and object stays
        // the only one held on the solver.
        ComPtr<IUnknown> answer;
        EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(answer.GetAddressOf())), S_OK);
    }
    // Drops the last reference to the solver while the factory is still held. The library must
    // then report that it can unload, since a factory reference does not count.
    object.Reset();
    EXPECT_EQ(canUnloadNow_(), S_OK);
}

// The XML readers create an object by the type name its element carries; loading the library makes its
// XML-typed classes known under theirs.
TEST_F(LibraryLoadTest, XmlTypeNamesCreateTheirClasses) {
    struct Case {
        std::u16string_view typeName;
        CLSID clsid;
    };

    const Case kCases[] = {
        {u"TQAttributeParameterValue", meridane::CLSID_TQAttributeParameterValue},
        {u"ArrayOfTQAttributeParameterValue", meridane::CLSID_TQAttributeParameterValueArray},
        {u"BitMaskCodedValueDomain", meridane::CLSID_BitMaskCodedValueDomain},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(platform::com::GuidToString(c.clsid));
        ComPtr<IPersistStream> object;
        // Goes through the platform's lookup by name, not through getClassObject_, and no
        // registration export is called first.
        ASSERT_EQ(platform::com::CreateInstanceByXmlTypeName(c.typeName, IID_PPV_ARGS(object.GetAddressOf())),
                  S_OK);
        CLSID created{};
        EXPECT_EQ(object->GetClassID(&created), S_OK);
        EXPECT_EQ(created, c.clsid);
    }
    // The class name of a class without an XML form is not a type name.
    void* object = reinterpret_cast<void*>(0x1);
    // Any failure code will do here; only the refusal matters.
    EXPECT_TRUE(
        FAILED(platform::com::CreateInstanceByXmlTypeName(u"TQSolverConfiguration", IID_IUnknown, &object)));
}

// The VRP result as a host creates it: its interfaces, the slots that need no context, and its stream at
// version 0; a stream of version 1 is refused.
TEST_F(LibraryLoadTest, TheVRPResultAnswersItsSlots) {
    ComPtr<IClassFactory> factory = Factory(meridane::CLSID_TQVRPResult);
    ASSERT_TRUE(factory);
    ComPtr<ITQResult2> result;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(result.GetAddressOf())), S_OK);
    for (const IID& iid : {ITQResult::kIid, IID_ITQVRPResult, IID_ITQVRPResultImpl, IPersistStream::kIid,
                           IDocumentVersionSupport::kIid}) {
        ComPtr<IUnknown> answer;
        EXPECT_EQ(result->QueryInterface(iid, reinterpret_cast<void**>(answer.GetAddressOf())), S_OK);
    }
    EXPECT_EQ(result->Initialize(nullptr), E_NOTIMPL);
    ComPtr<ITQVRPResult> vrp;
    ASSERT_EQ(result->QueryInterface(IID_PPV_ARGS(vrp.GetAddressOf())), S_OK);
    ComPtr<ITQODCostMatrix> matrix;
    // A result fresh from the factory has no matrix to hand out and reports that as an error, not
    // as S_OK with a null pointer.
    EXPECT_EQ(vrp->get_InternalODCostMatrix(matrix.GetAddressOf()), E_UNEXPECTED);
    EXPECT_EQ(result->Create(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(result->SetContext(nullptr), S_OK);
    // Starts as false, so the check below passes only if the call really writes its answer. A null
    // context is accepted and leaves the result valid.
    VARIANT_BOOL valid = VARIANT_FALSE;
    EXPECT_EQ(result->get_IsValid(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_TRUE);

    ComPtr<IPersistStream> persist;
    ASSERT_EQ(result->QueryInterface(IID_PPV_ARGS(persist.GetAddressOf())), S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(platform::stream::CreateStream(stream.GetAddressOf()), S_OK);
    ASSERT_EQ(persist->Save(stream.Get(), FALSE), S_OK);
    // Saving leaves the stream position behind the written data; without going back to offset 0,
    // Load would find nothing to read.
    LARGE_INTEGER start{};
    ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    ComPtr<IPersistStream> loaded;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(loaded.GetAddressOf())), S_OK);
    EXPECT_EQ(loaded->Load(stream.Get()), S_OK);
    const uint8_t versionOne[] = {1, 0};
    ComPtr<IStream> later;
    ASSERT_EQ(platform::stream::CreateReadOnlyStream(versionOne, later.GetAddressOf()), S_OK);
    // Uses the object that has just loaded successfully, so the refusal comes from the stream and
    // not from an unusable object.
    EXPECT_EQ(loaded->Load(later.Get()), E_FAIL);
}

// The configuration is absent from the table of created classes and is requested here through its
// own interface; only its creation is checked.
TEST_F(LibraryLoadTest, TheConfigurationClassIsCreatable) {
    ComPtr<IClassFactory> factory = Factory(meridane::CLSID_TQSolverConfiguration);
    ASSERT_TRUE(factory);
    ComPtr<ITQSolverConfiguration> configuration;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(configuration.GetAddressOf())), S_OK);
    EXPECT_TRUE(configuration);
}

}  // namespace
