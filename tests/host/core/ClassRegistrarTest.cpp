/*
 * Checks that classes can be reached through every lookup the registry offers here: CLSID, ProgID,
 * and XML or JSON type name. One table drives creation of the library's classes, and a small
 * test-only class is registered and dropped to follow the lifetime of a registrar. The registrar
 * works by scope: while it lives its class is counted, found and creatable, and when it ends the
 * registration goes with it. The tests share process-wide registration state, so counts are
 * compared with a starting value and each temporary registrar is confined to its own block.
 */
#include "host/core/ClassRegistrar.h"

#include <gtest/gtest.h>

#include "host/core/HostObject.h"
#include "host/interfaces/agents.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "host/interfaces/result.h"
#include "host/interfaces/schema.h"
#include "host/interfaces/tin.h"
#include "host/interfaces/traversal.h"
#include "platform/com/classregistry.h"

#include "tests/host/HostTestSupport.h"

namespace host {
namespace {

class ClassRegistrarTest : public testing::HostTest {};

// Every class the host makes by CLSID, each with the interface it is created for.
struct Registered {
    const char* name;
    // Held by reference, so what a row names must outlive the table; the rows below bind to named
    // constants and not to temporaries.
    const CLSID& clsid;
    const IID& iid;
};

// clang-format off
const Registered kClasses[] = {
    {"message", CLSID_GPMessage, IGPMessage::kIid},
    {"message list", CLSID_GPMessages, IGPMessages::kIid},
    {"cancel tracker", CLSID_CancelTracker, ITrackCancel::kIid},
    {"step progressor", CLSID_StepProgressor, IStepProgressor::kIid},
    {"property set", CLSID_PropertySet, IPropertySet::kIid},
    {"string array", CLSID_StringArray, IStringArray::kIid},
    {"long array", CLSID_LongArray, ILongArray::kIid},
    {"double array", CLSID_DoubleArray, IDoubleArray::kIid},
    {"object array", CLSID_ObjectArray, IObjectArray::kIid},
    {"named set", CLSID_NamedSet, INamedSet::kIid},
    {"unique id", CLSID_UID, IUID::kIid},
    {"object-id set", CLSID_OidSet, IOidSet::kIid},
    {"memory-blob stream", CLSID_MemoryBlobStream, IMemoryBlobStream::kIid},
    {"solve context", CLSID_SolveContext, ISolveContext::kIid},
    {"class container", CLSID_ClassContainer, IClassContainer::kIid},
    {"context layer", CLSID_ContextLayer, IContextLayer::kIid},
    {"context reference", CLSID_ContextReference, IContextReference::kIid},
    {"location settings", CLSID_LocationSettings, ILocationSettings::kIid},
    {"class definition", CLSID_ClassDefinition, IClassDefinition::kIid},
    {"per-class store", CLSID_PerClassStore, IPerClassStore::kIid},
    {"memory workspace factory A", CLSID_MemoryWorkspaceFactoryA, IWorkspaceFactory::kIid},
    {"memory workspace factory B", CLSID_MemoryWorkspaceFactoryB, IWorkspaceFactory::kIid},
    {"scratch workspace factory", CLSID_ScratchWorkspaceFactory, IScratchWorkspaceFactory::kIid},
    {"folder workspace factory", CLSID_FolderWorkspaceFactory, IWorkspaceFactory::kIid},
    {"workspace name", CLSID_WorkspaceName, IWorkspaceName::kIid},
    {"field", CLSID_Field, IField::kIid},
    {"fields", CLSID_Fields, IFields::kIid},
    {"geometry definition", CLSID_GeometryDef, IGeometryDef::kIid},
    {"coded-value domain", CLSID_CodedValueDomain, ICodedValueDomain::kIid},
    {"range domain", CLSID_RangeDomain, IRangeDomain::kIid},
    {"query filter", CLSID_QueryFilter, IQueryFilter::kIid},
    {"spatial filter", CLSID_SpatialFilter, ISpatialFilter::kIid},
    {"table sort", CLSID_TableSort, ITableSort::kIid},
    {"name parser", CLSID_NameParser, INameParser::kIid},
    {"projected reference", CLSID_ProjectedCoordinateSystem, IProjectedCoordinateSystem::kIid},
    {"geographic reference", CLSID_GeographicCoordinateSystem, IGeographicCoordinateSystem::kIid},
    {"unknown reference", CLSID_UnknownCoordinateSystem, ISpatialReference::kIid},
    {"reference environment", CLSID_SpatialReferenceEnvironment, ISpatialReferenceEnvironment::kIid},
    {"unit converter", CLSID_UnitConverter, IUnitConverter::kIid},
    {"point", CLSID_Point, IPoint::kIid},
    {"envelope", CLSID_Envelope, IEnvelope::kIid},
    {"polyline", CLSID_Polyline, IPolyline::kIid},
    {"polygon", CLSID_Polygon, IPolygon::kIid},
    {"geometry cache", CLSID_GeometryCache, IGeometryCache::kIid},
    {"geometry loader", CLSID_GeometryLoader, IGeometryLoader::kIid},
    {"dataset name", CLSID_DatasetName, IDatasetName::kIid},
    {"travel mode", CLSID_TravelMode, ITravelMode::kIid},
    {"travel-mode service", CLSID_TravelModeService, ITravelModeService::kIid},
    {"network location", CLSID_NetworkLocation, INetworkLocation::kIid},
    {"location ranges", CLSID_LocationRanges, ILocationRanges::kIid},
    {"traversal result", CLSID_TraversalResult, ITraversalResult::kIid},
    {"traversal class", CLSID_TraversalClass, ITraversalClass::kIid},
    {"traversal storage", CLSID_TraversalStorage, ITraversalStorage::kIid},
    {"traversal class builder", CLSID_TraversalClassBuilder, ITraversalClassBuilder::kIid},
    {"street-directions agent", CLSID_StreetDirectionsAgent, IStreetDirectionsAgent::kIid},
    {"TIN", CLSID_Tin, ITin::kIid},
};

// clang-format on

TEST_F(ClassRegistrarTest, EveryClassIsCreatableByClsidAndRefusesAggregation) {
    // A live object to offer as the outer one, so that the refusals below answer a real
    // aggregation request.
    ComPtr<IUnknown> outer = testing::Create<IUnknown>(CLSID_PropertySet);
    for (const Registered& c : kClasses) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so each object is released before the next class is tried.
        ComPtr<IUnknown> object;
        // A failure here ends the test, because the next step uses the created object.
        ASSERT_EQ(HxCreateInstance(c.clsid, nullptr, testing::kLibraryClassContext, c.iid,
                                   reinterpret_cast<void**>(object.GetAddressOf())),
                  S_OK);
        EXPECT_EQ(OleRun(object.Get()), S_OK);
        // Starts out non-null, so the later null check proves that a refused creation clears the
        // out-pointer.
        void* aggregated = outer.Get();
        // IID_IUnknown is the one interface COM lets an aggregating caller ask for, so the refusal
        // can only be about the outer object and not about the requested interface.
        EXPECT_EQ(
            HxCreateInstance(c.clsid, outer.Get(), testing::kLibraryClassContext, IID_IUnknown, &aggregated),
            CLASS_E_NOAGGREGATION);
        EXPECT_EQ(aggregated, nullptr);
    }
}

// Each type name is looked up through both the XML and the JSON route and must lead to a class
// with the same interface; "ArrayOfInt", for example, must give an ILongArray both times.
TEST_F(ClassRegistrarTest, SerialisationTypeNamesCreateTheirClasses) {
    struct Case {
        const char* name;
        const char16_t* typeName;
        const IID& iid;
    };

    const Case cases[] = {
        {"ArrayOfString", u"ArrayOfString", IStringArray::kIid},
        {"ArrayOfInt", u"ArrayOfInt", ILongArray::kIid},
        {"ArrayOfDouble", u"ArrayOfDouble", IDoubleArray::kIid},
        {"PropertySet", u"PropertySet", IPropertySet::kIid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* object = nullptr;
        ASSERT_EQ(platform::com::CreateInstanceByXmlTypeName(c.typeName, c.iid, &object), S_OK);
        // The pointer arrives as void* with one reference owned by the caller. It is released at
        // once, and the stale value is then overwritten by the JSON creation.
        static_cast<IUnknown*>(object)->Release();
        ASSERT_EQ(platform::com::CreateInstanceByJsonTypeName(c.typeName, c.iid, &object), S_OK);
        static_cast<IUnknown*>(object)->Release();
    }
}

// Finding a class by ProgID and being able to create it are separate matters: the name resolves to
// a CLSID, yet creating from that CLSID reports an unregistered class.
TEST_F(ClassRegistrarTest, ThePlainFeatureRowClassIsFoundByItsProgId) {
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(CLSIDFromProgID(kProgIdSimpleFeature, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Feature);
    // Rows are made by their tables: the row class itself is not creatable.
    ComPtr<IUnknown> object;
    EXPECT_EQ(HxCreateInstance(CLSID_Feature, nullptr, testing::kLibraryClassContext, IID_IUnknown,
                               reinterpret_cast<void**>(object.GetAddressOf())),
              REGDB_E_CLASSNOTREG);
}

struct ITestProbe : IUnknown {
    MERIDANE_INTERFACE(ITestProbe, "{0E7DEE34-F85C-448B-A0B9-9F544E385909}");
};

// A minimal class that only these tests register. It answers ITestProbe and no library interface,
// which lets the duplicate test tell it apart from the real property set.
class Probe final : public HostObject<Probe, ITestProbe> {};

constexpr CLSID kProbeClsid = platform::com::MakeGuid("{5CBB73DD-B925-4C5A-98D7-66AF00C2DDB1}");

TEST_F(ClassRegistrarTest, ARegistrarRegistersUntilItEnds) {
    // Taken as a baseline because the library's own classes are described too; only the difference
    // of one matters.
    const LONG before = DescribedClassCount();
    {
        // Constructing the registrar is enough: the class is counted and registered before
        // RegisterClasses is called below.
        const ClassRegistrar registrar({kProbeClsid, &CreateInstance<Probe>, u"Meridane.TestProbe"});
        EXPECT_EQ(DescribedClassCount(), before + 1);
        EXPECT_TRUE(platform::com::IsClassRegistered(kProbeClsid));
        CLSID byProgId{};
        EXPECT_EQ(CLSIDFromProgID(u"Meridane.TestProbe", &byProgId), S_OK);
        EXPECT_EQ(byProgId, kProbeClsid);
        // Runs while the probe class is already registered, so a repeated pass over registered
        // classes must still succeed.
        EXPECT_EQ(RegisterClasses(), S_OK);
        // Declared after the registrar, so at the end of the block the object is released before
        // its class is revoked.
        ComPtr<ITestProbe> probe = testing::Create<ITestProbe>(kProbeClsid);
        EXPECT_TRUE(probe);
    }
    // The count returns to the baseline, for example from n + 1 to n, so a registrar that ends
    // leaves no description behind.
    EXPECT_EQ(DescribedClassCount(), before);
    EXPECT_FALSE(platform::com::IsClassRegistered(kProbeClsid));
    void* object = nullptr;
    // The registry flag alone is not enough; an actual creation must fail as well once the
    // registrar has ended.
    EXPECT_EQ(HxCreateInstance(kProbeClsid, nullptr, testing::kLibraryClassContext, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
}

TEST_F(ClassRegistrarTest, ASecondRegistrarOfATakenClsidKeepsTheFirstClass) {
    {
        // Offers the probe's factory under a CLSID that is already taken. No ProgID is given, so
        // the CLSID is the only thing contested.
        ClassRegistrar duplicate({CLSID_PropertySet, &CreateInstance<Probe>});
        // A taken CLSID is not reported as an error: registering gives S_OK although the first
        // class stays in place.
        EXPECT_EQ(duplicate.Register(), S_OK);
        // The probe does not implement IPropertySet, so this creation can succeed only if the
        // first factory still answers for the CLSID.
        ComPtr<IPropertySet> set = testing::Create<IPropertySet>(CLSID_PropertySet);
        EXPECT_TRUE(set);
    }
    // Revoking the duplicate did not take the real class away.
    EXPECT_TRUE(platform::com::IsClassRegistered(CLSID_PropertySet));
}

}  // namespace
}  // namespace host
