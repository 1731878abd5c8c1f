/*
 * Checks the dataset object that publishes a built road network through COM-style interfaces. The
 * fixture builds a small hand-made model and wraps it with CreateNetworkDataset; the tests then
 * query interfaces from that one object and compare the answers with the model or with tables of
 * expected rows. Tests that change something (parameter values, rebuilds, time zones, a grid)
 * mostly build models of their own, and they compare what callers held before the change with what
 * they get afterwards. Failure tests inject an error or a failing allocation, then check that the
 * call reports it, leaves no half-made object behind and succeeds when tried again.
 */
#include "host/network/NetworkDataset.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/traversal.h"
#include "host/model/GridGenerator.h"
#include "host/model/NetworkBuilder.h"
#include "host/model/NetworkLocator.h"
#include "host/network/DatasetCatalog.h"
#include "host/network/NetworkHandle.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/libs/ravel.h"
#include "platform/os/memory.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::IdentityOf;
using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using testing::kHandMeters;
using testing::kHandMinutes;
using testing::kHandNoTurn;
using testing::kHandOneway;
using testing::kHandRoadClass;

// Copies the characters out, so the result no longer depends on the BString, and compares by
// content with the u"" literals in the expectations.
std::u16string Text(const HxCore::BString& text) {
    return std::u16string(text.View());
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one. A failed build therefore still reaches the caller, who has to test
// the pointer, as SetUp does.
std::shared_ptr<const NetworkModel> HandModel() {
    NetworkResult built = testing::BuildHandNetwork();
    EXPECT_TRUE(built.ok()) << built.error.message;
    return built.network;
}

// Gives each test a freshly built model and dataset, so marked areas, named extents and parameter
// values set in one test cannot reach another.
class NetworkDatasetTest : public testing::HostTest {
protected:
    // The ASSERTs matter here: gtest skips the test body after a fatal failure in SetUp, so tests
    // can use model_ and dataset_ without testing them for null.
    void SetUp() override {
        model_ = HandModel();
        ASSERT_TRUE(model_);
        ASSERT_EQ(CreateNetworkDataset(model_, nullptr, u"Hand", dataset_.GetAddressOf()), S_OK);
    }

    // Takes a position counted from 0, not an attribute id; in the hand network the id is one
    // higher. A failed lookup is recorded and gives back a null pointer, which the caller would
    // then dereference.
    ComPtr<INetworkAttribute> Attribute(int32_t index) {
        ComPtr<INetworkAttribute> attribute;
        EXPECT_EQ(dataset_->get_Attribute(index, attribute.GetAddressOf()), S_OK);
        return attribute;
    }

    // The lookup answers S_OK even when no source has the name, so the check here does not catch a
    // misspelt name: the result is then null. Names must match in case as well.
    ComPtr<INetworkSource> SourceNamed(std::u16string_view name) {
        ComPtr<INetworkSource> source;
        EXPECT_EQ(dataset_->get_SourceByName(HxCore::BString(name), source.GetAddressOf()), S_OK);
        return source;
    }

    // The very object the dataset was given, kept so that tests can compare pointers with ModelOf
    // and read expected values such as feature object ids from it.
    std::shared_ptr<const NetworkModel> model_;
    ComPtr<INetworkDataset> dataset_;
};

TEST_F(NetworkDatasetTest, AnswersTheModelsDescription) {
    HxCore::BString name;
    ASSERT_EQ(dataset_->get_Name(&name), S_OK);
    EXPECT_EQ(Text(name), u"Hand");

    struct Number {
        const char* name;
        LONG value;
        LONG expected;
    };

    LONG type = 0;
    LONG dimensionality = 0;
    LONG buildState = 0;
    ULONG kind = 0;
    ULONG buildTime = 0;
    ULONG buildHash = 0;
    VARIANT_BOOL turns = VARIANT_FALSE;
    ASSERT_EQ(dataset_->get_DatasetType(&type), S_OK);
    ASSERT_EQ(dataset_->get_Dimensionality(&dimensionality), S_OK);
    ASSERT_EQ(dataset_->get_BuildState(&buildState), S_OK);
    ASSERT_EQ(dataset_->get_NetworkKind(&kind), S_OK);
    ASSERT_EQ(dataset_->get_BuildTime(&buildTime), S_OK);
    ASSERT_EQ(dataset_->get_SupportsTurns(&turns), S_OK);
    // The build hash is reached through another interface of the same object, which also shows
    // that INetworkBuild can be queried from the dataset.
    ASSERT_EQ(QueryAs<INetworkBuild>(dataset_.Get())->get_BuildHash(&buildHash), S_OK);
    EXPECT_EQ(type, DatasetType::kNetworkDataset);
    EXPECT_EQ(dimensionality, NetworkDimensionality::kPlanar);
    EXPECT_EQ(buildState, BuildState::kBuilt);
    EXPECT_EQ(kind, NetworkKind::kPlain);
    EXPECT_EQ(buildTime, model_->BuildTime());
    EXPECT_EQ(buildHash, model_->BuildHash());
    // The variable started at 0, so a getter that returned S_OK without writing would fail here
    // even if the model's own hash were 0.
    EXPECT_NE(buildHash, 0u);
    EXPECT_EQ(turns, VARIANT_TRUE);

    // The model behind the dataset is the one it was given, for every host object that asks.
    EXPECT_EQ(ModelOf(dataset_.Get()), model_);

    // The extent of every junction and shape, in the network's reference.
    ComPtr<IEnvelope> extent;
    // The box has to take in shape vertices as well as street ends: the cut street runs to x =
    // 400, and the bent edge's middle vertex (150, 250) gives ymax = 250, above its end points at
    // y = 200.
    ASSERT_EQ(QueryAs<IGeoDataset>(dataset_.Get())->get_Extent(extent.GetAddressOf()), S_OK);
    double xmin = 0;
    double ymin = 0;
    double xmax = 0;
    double ymax = 0;
    ASSERT_EQ(extent->QueryCoords(&xmin, &ymin, &xmax, &ymax), S_OK);
    EXPECT_EQ(xmin, 0.0);
    EXPECT_EQ(ymin, 0.0);
    EXPECT_EQ(xmax, 400.0);
    EXPECT_EQ(ymax, 250.0);
    ComPtr<ISpatialReference> reference;
    ASSERT_EQ(QueryAs<IGeoDataset>(dataset_.Get())->get_SpatialReference(reference.GetAddressOf()), S_OK);
    LONG unit = 0;
    ASSERT_EQ(reference->get_LinearUnitCode(&unit), S_OK);
    EXPECT_EQ(unit, LinearUnit::kMeters);

    // Without a workspace of its own the dataset makes a memory workspace named after itself.
    ComPtr<IWorkspace> workspace;
    // SetUp passed no workspace, so one must have been made; the dataset name u"Hand" comes back
    // as its path name.
    ASSERT_EQ(QueryAs<IDatasetView>(dataset_.Get())->get_Workspace(workspace.GetAddressOf()), S_OK);
    ASSERT_TRUE(workspace);
    HxCore::BString path;
    ASSERT_EQ(workspace->get_PathName(&path), S_OK);
    EXPECT_EQ(Text(path), u"Hand");
}

TEST_F(NetworkDatasetTest, ListsSourcesInOrderAndFindsThemByIdAndExactName) {
    struct Expected {
        const char16_t* name;
        LONG id;
        LONG elementType;
        LONG sourceType;
        bool edgeSource;
    };

    // Rows stand in the order of the source index. Ids here are index + 1, and later tests pass
    // them as bare numbers: 1 for Streets and 3 for SystemJunctions.
    const Expected expected[] = {
        {u"Streets", 1, ElementTypeCode::kEdge, SourceTypeCode::kEdgeFeatures, true},
        {u"Turns", 2, ElementTypeCode::kTurn, SourceTypeCode::kTurnFeatures, false},
        {u"SystemJunctions", 3, ElementTypeCode::kJunction, SourceTypeCode::kSystemJunctions, false},
    };
    LONG count = 0;
    ASSERT_EQ(dataset_->get_SourceCount(&count), S_OK);
    ASSERT_EQ(count, 3);
    ComPtr<IObjectArray> listed;
    ComPtr<IDataElement> element;
    // The data element carries its own list of sources. It is fetched once before the loop, so
    // each entry can be compared with the source the dataset gives for the same index.
    ASSERT_EQ(QueryAs<IDatasetComponent>(dataset_.Get())->get_DataElement(element.GetAddressOf()), S_OK);
    ASSERT_EQ(element->get_Sources(listed.GetAddressOf()), S_OK);
    for (LONG i = 0; i < count; ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(i);
        ComPtr<INetworkSource> source;
        ASSERT_EQ(dataset_->get_Source(i, source.GetAddressOf()), S_OK);
        HxCore::BString name;
        LONG id = 0;
        LONG elementType = 0;
        LONG sourceType = 0;
        ASSERT_EQ(source->get_Name(&name), S_OK);
        ASSERT_EQ(source->get_ID(&id), S_OK);
        ASSERT_EQ(source->get_ElementType(&elementType), S_OK);
        ASSERT_EQ(source->get_SourceType(&sourceType), S_OK);
        EXPECT_EQ(Text(name), e.name);
        EXPECT_EQ(id, e.id);
        EXPECT_EQ(elementType, e.elementType);
        EXPECT_EQ(sourceType, e.sourceType);
        ComPtr<IEdgeSource> edgeSource;
        // The edge-source interface is the test of kind: a query for it must succeed for Streets
        // and fail for the turn and junction sources.
        EXPECT_EQ(source.As(&edgeSource) == S_OK, e.edgeSource);

        // The same object by id, by name and in the data element's list.
        ComPtr<INetworkSource> byId;
        ASSERT_EQ(dataset_->get_SourceByID(id, byId.GetAddressOf()), S_OK);
        // Two interface pointers to one COM object may differ in value, so object identity is
        // compared instead. That matters most for the list below, whose entries arrive as IUnknown
        // rather than INetworkSource.
        EXPECT_EQ(IdentityOf(byId.Get()), IdentityOf(source.Get()));
        EXPECT_EQ(IdentityOf(SourceNamed(e.name).Get()), IdentityOf(source.Get()));
        ComPtr<IUnknown> inList;
        ASSERT_EQ(listed->get_Element(i, inList.GetAddressOf()), S_OK);
        EXPECT_EQ(IdentityOf(inList.Get()), IdentityOf(source.Get()));

        ComPtr<IPropertySet> properties;
        ASSERT_EQ(source->get_PropertySet(properties.GetAddressOf()), S_OK);
        HxCore::Variant locatable;
        // The variant's type is checked before its value, because boolVal means something only
        // when vt is VT_BOOL.
        ASSERT_EQ(properties->GetProperty(HxCore::BString(u"Locatable"), &locatable), S_OK);
        EXPECT_EQ(locatable.vt, VT_BOOL);
        EXPECT_EQ(locatable.boolVal, VARIANT_TRUE);
    }

    ComPtr<INetworkSource> none;
    // An unknown id is a success code with a null object, so a caller who tests only with
    // SUCCEEDED would go on with a null pointer.
    EXPECT_EQ(dataset_->get_SourceByID(7, none.GetAddressOf()), S_FALSE);
    EXPECT_FALSE(none);
    // Names are exact: another case is another name.
    EXPECT_EQ(dataset_->get_SourceByName(HxCore::BString(u"streets"), none.GetAddressOf()), S_OK);
    EXPECT_FALSE(none);
    // With three sources the last index is 2, so 3 is the first one out of range. An index error
    // is a real failure and leaves error information on the thread, which TakeThreadError reads.
    EXPECT_EQ(dataset_->get_Source(3, none.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().source, u"MeridaneHost");
}

TEST_F(NetworkDatasetTest, FindsAttributesByNameIgnoringCaseAndById) {
    struct Expected {
        const char16_t* name;
        LONG usage;
        LONG units;
        LONG dataType;
    };

    // Rows stand in the order the attributes have in the network. Restrictions and the hierarchy
    // carry no unit, hence kUnknown for them.
    const Expected expected[] = {
        {u"Minutes", AttributeUsageCode::kCost, AttributeUnits::kMinutes, AttributeDataTypeCode::kDouble},
        {u"Meters", AttributeUsageCode::kDescriptor, AttributeUnits::kMeters, AttributeDataTypeCode::kDouble},
        {u"Oneway", AttributeUsageCode::kRestriction, AttributeUnits::kUnknown,
         AttributeDataTypeCode::kBoolean},
        {u"NoTurn", AttributeUsageCode::kRestriction, AttributeUnits::kUnknown,
         AttributeDataTypeCode::kBoolean},
        {u"RoadClass", AttributeUsageCode::kHierarchy, AttributeUnits::kUnknown,
         AttributeDataTypeCode::kInteger},
    };
    LONG count = 0;
    ASSERT_EQ(dataset_->get_AttributeCount(&count), S_OK);
    ASSERT_EQ(count, 5);
    ComPtr<INetwork> network = QueryAs<INetwork>(dataset_.Get());
    ComPtr<IDataElement> element;
    ASSERT_EQ(QueryAs<IDatasetComponent>(dataset_.Get())->get_DataElement(element.GetAddressOf()), S_OK);
    for (LONG i = 0; i < count; ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(i);
        ComPtr<INetworkAttribute> attribute = Attribute(i);
        HxCore::BString name;
        LONG id = 0;
        // Starting at -1 keeps an unwritten output from passing for an enumeration value of 0.
        LONG usage = -1;
        LONG units = -1;
        LONG dataType = -1;
        ASSERT_EQ(attribute->get_Name(&name), S_OK);
        ASSERT_EQ(attribute->get_ID(&id), S_OK);
        ASSERT_EQ(attribute->get_UsageType(&usage), S_OK);
        ASSERT_EQ(attribute->get_Units(&units), S_OK);
        ASSERT_EQ(attribute->get_DataType(&dataType), S_OK);
        EXPECT_EQ(Text(name), e.name);
        // The hand network numbers its attributes from 1, so index 0 has id 1 and index 4 has id
        // 5. AttributeIdsFollowTheModelsBase covers a network that numbers from 0.
        EXPECT_EQ(id, i + 1);
        EXPECT_EQ(usage, e.usage);
        EXPECT_EQ(units, e.units);
        EXPECT_EQ(dataType, e.dataType);

        // Builds the name in capitals by hand, for ASCII letters only: "RoadClass" becomes
        // "ROADCLASS". Other characters would pass through as they are.
        std::u16string upper(e.name);
        for (char16_t& c : upper) {
            c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
        }
        ComPtr<INetworkAttribute> byName;
        ASSERT_EQ(dataset_->get_AttributeByName(HxCore::BString(upper), byName.GetAddressOf()), S_OK);
        // Both sides are INetworkAttribute pointers, so they are compared directly: by index, by
        // name, by id and through the data element a caller must get one and the same object, or a
        // parameter set on one would be missing from another.
        EXPECT_EQ(byName.Get(), attribute.Get());
        ComPtr<INetworkAttribute> byId;
        ASSERT_EQ(network->get_AttributeByID(id, byId.GetAddressOf()), S_OK);
        EXPECT_EQ(byId.Get(), attribute.Get());
        ComPtr<INetworkAttribute> inElement;
        ASSERT_EQ(element->get_Attribute(i, inElement.GetAddressOf()), S_OK);
        EXPECT_EQ(inElement.Get(), attribute.Get());
    }

    ComPtr<INetworkAttribute> none;
    // For attributes a missing name is S_FALSE, whereas for sources it is S_OK. Both leave the
    // pointer null.
    EXPECT_EQ(dataset_->get_AttributeByName(HxCore::BString(u"Seconds"), none.GetAddressOf()), S_FALSE);
    EXPECT_FALSE(none);
    // Valid ids run from 1 to 5, so this takes the values just outside at both ends and a negative
    // one. An unknown id is an error here, not S_FALSE as with sources.
    for (const LONG id : {0, 6, -1}) {
        EXPECT_EQ(network->get_AttributeByID(id, none.GetAddressOf()), E_INVALIDARG);
        EXPECT_FALSE(none);
    }
    LONG networkCount = 0;
    // The same question through INetwork must agree with the count INetworkDataset gave.
    ASSERT_EQ(network->get_AttributeCount(&networkCount), S_OK);
    EXPECT_EQ(networkCount, 5);
}

TEST_F(NetworkDatasetTest, AttributeIdsFollowTheModelsBase) {
    NetworkBuilder b("ZeroBased");
    // With base 0 the ids equal the positions: Minutes is 0 and Meters is 1.
    b.SetAttributeIdBase(0);
    b.AddCostAttribute("Minutes", Units::Minutes);
    b.AddDescriptor("Meters", Units::Meters);
    b.AddJunction(0, 0);
    b.AddJunction(1, 0);
    b.AddEdge(1, 2);
    NetworkResult built = b.Build();
    ASSERT_TRUE(built.ok()) << built.error.message;
    ComPtr<INetworkDataset> dataset;
    ASSERT_EQ(CreateNetworkDataset(built.network, nullptr, u"", dataset.GetAddressOf()), S_OK);
    HxCore::BString name;
    ASSERT_EQ(dataset->get_Name(&name), S_OK);
    EXPECT_EQ(Text(name), u"ZeroBased");
    ComPtr<INetworkAttribute> meters;
    // Id 1 tells the two numberings apart: with a base of 1 it would be Minutes, with this base it
    // must be Meters.
    ASSERT_EQ(QueryAs<INetwork>(dataset.Get())->get_AttributeByID(1, meters.GetAddressOf()), S_OK);
    HxCore::BString metersName;
    ASSERT_EQ(meters->get_Name(&metersName), S_OK);
    EXPECT_EQ(Text(metersName), u"Meters");
    // Two attributes from base 0 end at id 1, so 2 is the first id out of range. The pointer still
    // holds Meters, hence the release before it is used as an output again.
    EXPECT_EQ(QueryAs<INetwork>(dataset.Get())->get_AttributeByID(2, meters.ReleaseAndGetAddressOf()),
              E_INVALIDARG);
}

TEST_F(NetworkDatasetTest, DataElementDescribesHierarchyZonesAndElevation) {
    ComPtr<IDataElement> element;
    ASSERT_EQ(QueryAs<IDatasetComponent>(dataset_.Get())->get_DataElement(element.GetAddressOf()), S_OK);
    // The progress display asks for the same element.
    ComPtr<IDataElement> again;
    ASSERT_EQ(QueryAs<INetworkProgressDisplay>(dataset_.Get())->get_DataElement(again.GetAddressOf()), S_OK);
    // The two interfaces must share one object, not make equal copies.
    EXPECT_EQ(again.Get(), element.Get());

    HxCore::BString hierarchy;
    HxCore::BString zones;
    LONG levels = 0;
    LONG elevation = -1;
    ASSERT_EQ(element->get_HierarchyAttributeName(&hierarchy), S_OK);
    ASSERT_EQ(element->get_TimeZoneAttributeName(&zones), S_OK);
    ASSERT_EQ(element->get_HierarchyLevelCount(&levels), S_OK);
    ASSERT_EQ(element->get_ElevationModel(&elevation), S_OK);
    EXPECT_EQ(Text(hierarchy), u"RoadClass");
    EXPECT_EQ(Text(zones), u"");
    EXPECT_EQ(levels, 2);
    EXPECT_EQ(elevation, ElevationModel::kNone);
    LONG maxValue = 0;
    // Levels are counted from 1 and a maximum exists only between levels: two levels have one
    // boundary, so level 1 has a maximum while level 2, the last, is refused just like level 0.
    ASSERT_EQ(element->get_HierarchyMaxValue(1, &maxValue), S_OK);
    EXPECT_EQ(maxValue, 1);
    EXPECT_EQ(element->get_HierarchyMaxValue(2, &maxValue), E_INVALIDARG);
    EXPECT_EQ(element->get_HierarchyMaxValue(0, &maxValue), E_INVALIDARG);
    LONG count = 0;
    ASSERT_EQ(element->get_AttributeCount(&count), S_OK);
    EXPECT_EQ(count, 5);

    // A network with elevations and zones and no hierarchy.
    NetworkBuilder b("Hills");
    b.AddCostAttribute("Minutes", Units::Minutes);
    b.AddTimeZones("Zone", {TimeZoneRule{60, std::nullopt}});
    // The third argument is the height. Giving the junctions 10 and 20 is what makes the elevation
    // model kZCoordinates and the dataset three-dimensional below, where the flat hand network
    // answered kNone and kPlanar.
    b.AddJunction(0, 0, 10);
    b.AddJunction(100, 0, 20);
    b.AddEdge(1, 2);
    NetworkResult built = b.Build();
    ASSERT_TRUE(built.ok()) << built.error.message;
    ComPtr<INetworkDataset> hills;
    ASSERT_EQ(CreateNetworkDataset(built.network, nullptr, u"Hills", hills.GetAddressOf()), S_OK);
    // The variable still holds the hand network's element, which has to be released before the new
    // one is written over it.
    ASSERT_EQ(QueryAs<IDatasetComponent>(hills.Get())->get_DataElement(element.ReleaseAndGetAddressOf()),
              S_OK);
    ASSERT_EQ(element->get_HierarchyAttributeName(&hierarchy), S_OK);
    ASSERT_EQ(element->get_TimeZoneAttributeName(&zones), S_OK);
    ASSERT_EQ(element->get_HierarchyLevelCount(&levels), S_OK);
    ASSERT_EQ(element->get_ElevationModel(&elevation), S_OK);
    EXPECT_EQ(Text(hierarchy), u"");
    EXPECT_EQ(Text(zones), u"Zone");
    EXPECT_EQ(levels, 0);
    EXPECT_EQ(elevation, ElevationModel::kZCoordinates);
    // With no levels even level 1, which was valid for the hand network, is out of range.
    EXPECT_EQ(element->get_HierarchyMaxValue(1, &maxValue), E_INVALIDARG);
    LONG dimensionality = 0;
    ASSERT_EQ(hills->get_Dimensionality(&dimensionality), S_OK);
    EXPECT_EQ(dimensionality, NetworkDimensionality::kThreeDimensional);
}

// A parameter has a fixed type: a put value is converted to it or refused, and it is read back in
// that type whatever was put.
TEST_F(NetworkDatasetTest, ParametersKeepTheirTypeAndConvertPutValues) {
    ComPtr<IAttributeParameterList> parameters;
    ASSERT_EQ(QueryAs<IParameterizedAttribute>(Attribute(kHandOneway).Get())
                  ->get_Parameters(parameters.GetAddressOf()),
              S_OK);
    LONG count = 0;
    ASSERT_EQ(parameters->get_Count(&count), S_OK);
    ASSERT_EQ(count, 1);
    ComPtr<IUnknown> element;
    ASSERT_EQ(parameters->get_Element(0, element.GetAddressOf()), S_OK);
    ComPtr<IAttributeParameter> usage = QueryAs<IAttributeParameter>(element.Get());
    ASSERT_TRUE(usage);
    HxCore::BString name;
    LONG usageType = -1;
    LONG varType = 0;
    ASSERT_EQ(usage->get_Name(&name), S_OK);
    ASSERT_EQ(usage->get_UsageType(&usageType), S_OK);
    ASSERT_EQ(usage->get_VarType(&varType), S_OK);
    EXPECT_EQ(Text(name), u"RestrictionUsage");
    EXPECT_EQ(usageType, ParameterUsage::kRestrictionUsage);
    EXPECT_EQ(varType, VT_R8);
    HxCore::Variant value;
    ASSERT_EQ(usage->get_Value(&value), S_OK);
    EXPECT_EQ(value.vt, VT_R8);
    EXPECT_EQ(value.dblVal, -1.0);
    ASSERT_EQ(usage->get_DefaultValue(&value), S_OK);
    EXPECT_EQ(value.vt, VT_R8);
    EXPECT_EQ(value.dblVal, -1.0);
    // The list holds one parameter, so index 1 is already past its end.
    EXPECT_EQ(parameters->get_Element(1, element.ReleaseAndGetAddressOf()), E_INVALIDARG);

    struct Case {
        const char* name;
        HxCore::Variant put;
        HRESULT hr;
        double read;
    };

    // The rows run in order on one parameter and build on each other: a refused value must leave
    // the last accepted one, so the three refusals read 1.5 from the row before them. Moving or
    // removing rows changes what they have to expect.
    const Case cases[] = {
        {"a double", HxCore::Variant(2.5), S_OK, 2.5},
        {"an integer converts", HxCore::Variant(int32_t{4}), S_OK, 4.0},
        {"a numeric text converts", HxCore::Variant(u"1.5"), S_OK, 1.5},
        {"other text is refused", HxCore::Variant(u"high"), E_INVALIDARG, 1.5},
        {"empty is refused", HxCore::Variant(), E_INVALIDARG, 1.5},
        {"null is refused", HxCore::Variant::Null(), E_INVALIDARG, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The put is followed by a read in each row, so a refusal that had already overwritten the
        // value would show up as well.
        EXPECT_EQ(usage->put_Value(c.put), c.hr);
        ASSERT_EQ(usage->get_Value(&value), S_OK);
        EXPECT_EQ(value.vt, VT_R8);
        EXPECT_EQ(value.dblVal, c.read);
    }
    // The default stays what the network declared.
    ASSERT_EQ(usage->get_DefaultValue(&value), S_OK);
    EXPECT_EQ(value.dblVal, -1.0);
}

// Two edges of heights 2 and 5 under a restriction that holds where the height exceeds its Limit.
std::shared_ptr<const NetworkModel> ThresholdModel() {
    NetworkBuilder b("Bridges");
    b.AddCostAttribute("Minutes", Units::Minutes);
    const int32_t height = b.AddDescriptor("Height", Units::Meters);
    const int32_t tooHigh = b.AddRestriction("TooHigh");
    // Limit starts at 3 and has 3 as its default.
    b.AddParameter(tooHigh, AttributeParameter{"Limit", kParameterUsageGeneral, 3.0, 3.0});
    b.SetEvaluator(tooHigh,
                   EvaluatorAssignment::Threshold(ElementType::Edge, 0, Direction::None, height, "Limit"));
    b.AddJunction(0, 0);
    b.AddJunction(100, 0);
    b.AddJunction(200, 0);
    // The heights 2 and 5 lie on either side of the limit of 3, so the first edge starts open and
    // the second restricted. The limits 10 and 1 set in the test then change the answer for one
    // edge each.
    b.AddEdge(1, 2, {{height, 2, 2}});
    b.AddEdge(2, 3, {{height, 5, 5}});
    NetworkResult built = b.Build();
    EXPECT_TRUE(built.ok()) << built.error.message;
    return built.network;
}

TEST_F(NetworkDatasetTest, RefreshPublishesParameterValuesToLaterReaders) {
    const std::shared_ptr<const NetworkModel> model = ThresholdModel();
    ASSERT_TRUE(model);
    ComPtr<INetworkDataset> dataset;
    ASSERT_EQ(CreateNetworkDataset(model, nullptr, u"Bridges", dataset.GetAddressOf()), S_OK);
    ComPtr<INetworkAttribute> tooHigh;
    ASSERT_EQ(dataset->get_AttributeByName(HxCore::BString(u"TooHigh"), tooHigh.GetAddressOf()), S_OK);
    // m.Value below is asked with the model's own attribute index, which is not the id that the
    // COM interfaces use.
    const int32_t index = model->FindAttribute("TooHigh");
    ComPtr<IAttributeParameterList> parameters;
    ASSERT_EQ(QueryAs<IParameterizedAttribute>(tooHigh.Get())->get_Parameters(parameters.GetAddressOf()),
              S_OK);
    ComPtr<IUnknown> element;
    // AddRestriction already gives a restriction a parameter at index 0, as the street network's
    // Oneway shows, so the added Limit comes second.
    ASSERT_EQ(parameters->get_Element(1, element.GetAddressOf()), S_OK);
    ComPtr<IAttributeParameter> limit = QueryAs<IAttributeParameter>(element.Get());
    ASSERT_TRUE(limit);

    // Takes the model as an argument, so that the same question can go to an old and a new
    // snapshot. A restriction's value is a number, and anything other than 0 means restricted.
    const auto restricted = [&](const NetworkModel& m, int32_t eid) {
        return m.Value(index, ElementType::Edge, eid, Direction::Along) != 0.0;
    };
    // Height 2 does not exceed the limit of 3 and height 5 does.
    EXPECT_FALSE(restricted(*ModelOf(dataset.Get()), 1));
    EXPECT_TRUE(restricted(*ModelOf(dataset.Get()), 2));

    // A new value waits for Refresh; then readers from now on see it and those before keep theirs.
    ASSERT_EQ(limit->put_Value(HxCore::Variant(10.0)), S_OK);
    // Pointer equality shows that putting a value alone publishes nothing: readers still get the
    // very model the dataset was made with.
    EXPECT_EQ(ModelOf(dataset.Get()), model);
    ASSERT_EQ(tooHigh->Refresh(), S_OK);
    const std::shared_ptr<const NetworkModel> refreshed = ModelOf(dataset.Get());
    // Refresh must publish another model object instead of altering the shared one, since other
    // holders may be reading it.
    ASSERT_NE(refreshed, model);
    // With the limit at 10, height 5 no longer exceeds it in the new model, while the old model
    // still answers with 3.
    EXPECT_FALSE(restricted(*refreshed, 2));
    EXPECT_TRUE(restricted(*model, 2));
    // The hash stands for the build, not for parameter values, so whoever compares hashes does not
    // take a refresh for a rebuild.
    EXPECT_EQ(refreshed->BuildHash(), model->BuildHash());

    // Refresh without a change publishes nothing new.
    ASSERT_EQ(tooHigh->Refresh(), S_OK);
    EXPECT_EQ(ModelOf(dataset.Get()), refreshed);

    // With the limit lowered to 1, height 2 exceeds it too, so edge 1 becomes restricted. This
    // shows that a second change is published as well as the first.
    ASSERT_EQ(limit->put_Value(HxCore::Variant(1.0)), S_OK);
    ASSERT_EQ(tooHigh->Refresh(), S_OK);
    EXPECT_TRUE(restricted(*ModelOf(dataset.Get()), 1));

    LONG kind = 0;
    ComPtr<INetworkEvaluator> evaluator;
    ASSERT_EQ(QueryAs<INetworkEvaluators>(dataset.Get())
                  ->GetEvaluator(tooHigh.Get(), ElementTypeCode::kEdge, nullptr, EdgeDirection::kAlong,
                                 evaluator.GetAddressOf()),
              S_OK);
    ASSERT_EQ(evaluator->get_Kind(&kind), S_OK);
    EXPECT_EQ(kind, EvaluatorKindCode::kParameterThreshold);
}

TEST_F(NetworkDatasetTest, EvaluatorsDefaultJunctionsAndTurnsToConstants) {
    ComPtr<INetworkEvaluators> evaluators = QueryAs<INetworkEvaluators>(dataset_.Get());
    ComPtr<INetworkSource> streets = SourceNamed(u"Streets");
    ComPtr<INetworkSource> turns = SourceNamed(u"Turns");

    // constantType and constant count only in rows of kind kConstant; the others carry VT_EMPTY as
    // a filler that is not compared.
    struct Case {
        const char* name;
        int32_t attribute;
        LONG elementType;
        INetworkSource* source;
        LONG direction;
        LONG kind;
        VARTYPE constantType;
        double constant;
    };

    // Which kind a caller gets depends on attribute, element type and source together. For
    // instance, Minutes on turns is stored for the Turns source, but a constant when no source is
    // given.
    const Case cases[] = {
        // Junction values exist only where the builder stored some (junction 10's Minutes).
        {"stored junction costs", kHandMinutes, ElementTypeCode::kJunction, nullptr, 0,
         EvaluatorKindCode::kStoredValues, VT_EMPTY, 0},
        {"no junction meters", kHandMeters, ElementTypeCode::kJunction, nullptr, 0,
         EvaluatorKindCode::kConstant, VT_R8, 0.0},
        {"no junction restrictions", kHandOneway, ElementTypeCode::kJunction, nullptr, 0,
         EvaluatorKindCode::kConstant, VT_BOOL, 0.0},
        {"no junction levels", kHandRoadClass, ElementTypeCode::kJunction, nullptr, 0,
         EvaluatorKindCode::kConstant, VT_I4, 0.0},
        // Edges read their values; a time profile makes them vary with the time of day.
        {"edge meters along", kHandMeters, ElementTypeCode::kEdge, streets.Get(), EdgeDirection::kAlong,
         EvaluatorKindCode::kStoredValues, VT_EMPTY, 0},
        {"edge oneway against", kHandOneway, ElementTypeCode::kEdge, nullptr, EdgeDirection::kAgainst,
         EvaluatorKindCode::kStoredValues, VT_EMPTY, 0},
        {"profiled edge minutes", kHandMinutes, ElementTypeCode::kEdge, streets.Get(), EdgeDirection::kAlong,
         EvaluatorKindCode::kProfile, VT_EMPTY, 0},
        // Stored turns read their values; the network-wide turn evaluator values implicit turns.
        {"stored turn minutes", kHandMinutes, ElementTypeCode::kTurn, turns.Get(), 0,
         EvaluatorKindCode::kStoredValues, VT_EMPTY, 0},
        {"implicit turn minutes", kHandMinutes, ElementTypeCode::kTurn, nullptr, 0,
         EvaluatorKindCode::kConstant, VT_R8, 0.0},
        {"implicit turn restriction", kHandNoTurn, ElementTypeCode::kTurn, nullptr, 0,
         EvaluatorKindCode::kConstant, VT_BOOL, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<INetworkEvaluator> evaluator;
        ASSERT_EQ(evaluators->GetEvaluator(Attribute(c.attribute).Get(), c.elementType, c.source, c.direction,
                                           evaluator.GetAddressOf()),
                  S_OK);
        LONG kind = 0;
        ASSERT_EQ(evaluator->get_Kind(&kind), S_OK);
        EXPECT_EQ(kind, c.kind);
        HxCore::Variant constant;
        if (c.kind != EvaluatorKindCode::kConstant) {
            // An evaluator that reads its values has no constant to give and must say so with a
            // failure rather than answer 0.
            EXPECT_EQ(evaluator->get_ConstantValue(&constant), E_FAIL);
            continue;
        }
        ASSERT_EQ(evaluator->get_ConstantValue(&constant), S_OK);
        // The constant has the attribute's data type: a double for costs and descriptors, a
        // boolean for restrictions and a 32-bit integer for the hierarchy. The type decides which
        // member of the variant may be read below.
        ASSERT_EQ(constant.vt, c.constantType);
        if (c.constantType == VT_BOOL) {
            EXPECT_EQ(constant.boolVal, VARIANT_FALSE);
        } else if (c.constantType == VT_I4) {
            EXPECT_EQ(constant.lVal, 0);
        } else {
            EXPECT_EQ(constant.dblVal, c.constant);
        }
    }

    ComPtr<INetworkEvaluator> evaluator;
    // Element type 4 does not exist and is a bad argument, while the missing attribute in the next
    // check is a null pointer error; callers can tell the two apart.
    EXPECT_EQ(
        evaluators->GetEvaluator(Attribute(kHandMinutes).Get(), 4, nullptr, 0, evaluator.GetAddressOf()),
        E_INVALIDARG);
    EXPECT_EQ(evaluators->GetEvaluator(nullptr, ElementTypeCode::kEdge, nullptr, 1, evaluator.GetAddressOf()),
              E_POINTER);
}

TEST_F(NetworkDatasetTest, TimeAwarenessFollowsTheProfiles) {
    struct Case {
        int32_t attribute;
        LONG elementType;
        LONG dependent;
    };

    // Only edges under Minutes have a time profile in this network, so the same attribute must
    // answer 0 for junctions and turns, and Meters must answer 0 for edges.
    const Case cases[] = {
        {kHandMinutes, ElementTypeCode::kEdge, 1},
        {kHandMinutes, ElementTypeCode::kJunction, 0},
        {kHandMinutes, ElementTypeCode::kTurn, 0},
        {kHandMeters, ElementTypeCode::kEdge, 0},
    };
    for (const Case& c : cases) {
        // Makes one number of the two keys, so that a failure names its row.
        SCOPED_TRACE(c.attribute * 10 + c.elementType);
        // The expected answers are 0 and 1, so -1 exposes an answer that was not written.
        LONG dependent = -1;
        ASSERT_EQ(QueryAs<ITimeAwareAttribute>(Attribute(c.attribute).Get())
                      ->IsTimeDependent(c.elementType, &dependent),
                  S_OK);
        EXPECT_EQ(dependent, c.dependent);
    }
    LONG dependent = 0;
    EXPECT_EQ(QueryAs<ITimeAwareAttribute>(Attribute(kHandMinutes).Get())->IsTimeDependent(0, &dependent),
              E_INVALIDARG);
}

// The shape of feature oid through IPointCollection as (x, y) pairs.
std::vector<std::pair<double, double>> ShapePoints(IFeatureClass* features, LONG oid) {
    std::vector<std::pair<double, double>> points;
    ComPtr<IFeature> feature;
    EXPECT_EQ(features->GetFeature(oid, feature.GetAddressOf()), S_OK);
    // A missing feature gives an empty list: the failure is already recorded, and the caller's
    // comparison then fails instead of the test crashing on a null pointer.
    if (!feature) {
        return points;
    }
    ComPtr<IGeometry> shape;
    EXPECT_EQ(feature->get_Shape(shape.GetAddressOf()), S_OK);
    // A point is tried first, since it is a single position and gives a list of one pair. Other
    // shapes are read vertex by vertex below.
    if (ComPtr<IPoint> point; shape.As(&point) == S_OK) {
        double x = 0;
        double y = 0;
        EXPECT_EQ(point->QueryCoords(&x, &y), S_OK);
        points.emplace_back(x, y);
        return points;
    }
    ComPtr<IPointCollection> collection = QueryAs<IPointCollection>(shape.Get());
    EXPECT_TRUE(collection);
    LONG count = 0;
    // The expectations above do not stop the function, so the collection is tested again before it
    // is used.
    if (collection && SUCCEEDED(collection->get_PointCount(&count))) {
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IPoint> vertex;
            EXPECT_EQ(collection->get_Point(i, vertex.GetAddressOf()), S_OK);
            double x = 0;
            double y = 0;
            EXPECT_EQ(vertex->QueryCoords(&x, &y), S_OK);
            points.emplace_back(x, y);
        }
    }
    return points;
}

TEST_F(NetworkDatasetTest, SourcesHaveFeatureClassesOfTheirFeatures) {
    using Points = std::vector<std::pair<double, double>>;
    ComPtr<IFeatureClass> streets;
    ASSERT_EQ(SourceNamed(u"Streets")->get_FeatureClass(streets.GetAddressOf()), S_OK);
    ASSERT_TRUE(streets);
    // Made once: the source and the dataset hand out the same class.
    ComPtr<IFeatureClass> again;
    // The dataset's lookup by name must return the class the source made a moment ago. Two
    // separate classes would double the work and break comparisons by pointer.
    ASSERT_EQ(dataset_->get_FeatureClassByName(HxCore::BString(u"Streets"), again.GetAddressOf()), S_OK);
    EXPECT_EQ(again.Get(), streets.Get());
    LONG shapeType = 0;
    ASSERT_EQ(streets->get_ShapeType(&shapeType), S_OK);
    EXPECT_EQ(shapeType, ShapeType::kPolyline);
    LONG count = 0;
    ASSERT_EQ(streets->FeatureCount(nullptr, &count), S_OK);
    // The street cut in three, and one feature for each of the ten other edges.
    EXPECT_EQ(count, 11);
    // Object 1 is the street cut into edges 1 to 3, with lengths 100, 100 and 200. Joining them
    // yields four vertices, not six, because each shared end is listed once.
    EXPECT_EQ(ShapePoints(streets.Get(), 1), (Points{{0, 0}, {100, 0}, {200, 0}, {400, 0}}));
    // The object id is read from the model, so the test does not rely on how the builder numbers
    // its features.
    const int32_t bentOid = model_->EdgeAt(13).featureOid;
    // The middle vertex is no end of the edge, so this shows that an edge's bends survive into the
    // feature's shape.
    EXPECT_EQ(ShapePoints(streets.Get(), bentOid), (Points{{100, 200}, {150, 250}, {200, 200}}));
    const int32_t firstAlone = model_->EdgeAt(4).featureOid;
    EXPECT_EQ(ShapePoints(streets.Get(), firstAlone), (Points{{0, 100}, {100, 100}}));

    ComPtr<IFeatureClass> junctions;
    ASSERT_EQ(SourceNamed(u"SystemJunctions")->get_FeatureClass(junctions.GetAddressOf()), S_OK);
    ASSERT_EQ(junctions->get_ShapeType(&shapeType), S_OK);
    EXPECT_EQ(shapeType, ShapeType::kPoint);
    ASSERT_EQ(junctions->FeatureCount(nullptr, &count), S_OK);
    EXPECT_EQ(count, 10);
    // Element ids start at 1, so the ten junctions are 1 to 10; each must be a feature with the
    // junction's own coordinates.
    for (int32_t eid = 1; eid <= 10; ++eid) {
        SCOPED_TRACE(eid);
        const Junction& j = model_->JunctionAt(eid);
        EXPECT_EQ(ShapePoints(junctions.Get(), j.featureOid), (Points{{j.x, j.y}}));
    }

    // Turns have no shapes: a table, which refuses to be a feature class.
    ComPtr<IFeatureClass> turns;
    // The getter succeeds even though the object is a table, so its IFeatureClass pointer type
    // proves nothing. A query for the interface, as below, tells which kind it is.
    ASSERT_EQ(SourceNamed(u"Turns")->get_FeatureClass(turns.GetAddressOf()), S_OK);
    ASSERT_TRUE(turns);
    ComPtr<IFeatureClass> asFeatureClass;
    EXPECT_EQ(turns.As(&asFeatureClass), E_NOINTERFACE);
    ComPtr<ITable> table = QueryAs<ITable>(turns.Get());
    ASSERT_TRUE(table);
    ASSERT_EQ(table->RowCount(nullptr, &count), S_OK);
    EXPECT_EQ(count, 2);

    // A name that no source has gives S_FALSE and a null pointer, like an unknown source id and
    // unlike an unknown source name.
    EXPECT_EQ(dataset_->get_FeatureClassByName(HxCore::BString(u"Roads"), again.ReleaseAndGetAddressOf()),
              S_FALSE);
    EXPECT_FALSE(again);
}

TEST_F(NetworkDatasetTest, SourceFeatureClassFailsCleanlyAndRetries) {
    // Plans the error for the next creation of a feature class. The fixture's dataset has not made
    // one yet, so the first request below meets it.
    testing::FailAt("IFeatureWorkspace.CreateFeatureClass", 1, E_OUTOFMEMORY);
    ComPtr<INetworkSource> streets = SourceNamed(u"Streets");
    ComPtr<IFeatureClass> features;
    EXPECT_EQ(streets->get_FeatureClass(features.GetAddressOf()), E_OUTOFMEMORY);
    EXPECT_FALSE(features);
    EXPECT_EQ(TakeThreadError().description, u"Out of memory.");
    // The planned failure has passed, so the same source must now succeed: it may not remember the
    // failed attempt as its answer.
    ASSERT_EQ(streets->get_FeatureClass(features.GetAddressOf()), S_OK);
    EXPECT_TRUE(features);
}

// Runs call under a failure of each hooked allocation in turn until it succeeds; every failure must be
// E_OUTOFMEMORY with its error information and leave nothing behind (check).
template <typename Call, typename Check>
void SweepAllocationFailures(Call call, Check check) {
    bool succeeded = false;
    // k is the number of the allocation that fails, counted from 1. A call making three
    // allocations fails for k = 1, 2 and 3; at k = 4 the failure is not reached, the call succeeds
    // and the loop ends. The bound of 2000 stops the sweep if that point does not come.
    for (uint64_t k = 1; k < 2000 && !succeeded; ++k) {
        SCOPED_TRACE(k);
        HRESULT hr = S_OK;
        bool triggered = false;
        {
            // The failure lives in a block of its own because gtest's messages and the check
            // allocate too and must not meet it. Triggered() has to be read before the block ends.
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            hr = call();
            triggered = failure.Triggered();
        }
        if (!triggered) {
            EXPECT_EQ(hr, S_OK);
            succeeded = true;
        } else {
            // An allocation that failed must reach the caller here. A call that met the failure
            // and still returned S_OK is not accepted, unlike in the feature class sweep further
            // down.
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(TakeThreadError().description, u"Out of memory.");
            check();
        }
    }
    // Fails if the bound was reached first, so a call with too many allocations cannot pass
    // without having been tried in full.
    EXPECT_TRUE(succeeded);
}

TEST_F(NetworkDatasetTest, CreationAndFeatureClassesSurviveAllocationFailures) {
    // A first dataset and its feature classes make the host's per-operation entries outside the sweep.
    ComPtr<INetworkDataset> dataset;
    // Runs through creation and all three classes once without failures. Allocations that happen
    // just on first use are then done, and the numbers k in the sweep mean the same allocation
    // from one round to the next.
    ASSERT_EQ(CreateNetworkDataset(model_, nullptr, u"Warm", dataset.GetAddressOf()), S_OK);
    for (LONG i = 0; i < 3; ++i) {
        ComPtr<INetworkSource> source;
        ASSERT_EQ(dataset->get_Source(i, source.GetAddressOf()), S_OK);
        ComPtr<IFeatureClass> features;
        ASSERT_EQ(source->get_FeatureClass(features.GetAddressOf()), S_OK);
    }
    dataset.Reset();
    SweepAllocationFailures(
        [&] { return CreateNetworkDataset(model_, nullptr, u"Sweep", dataset.ReleaseAndGetAddressOf()); },
        [&] {
            // A failed creation must leave neither an object in the output nor an entry in the
            // catalog: were the dataset entered too early, Open would still find u"Sweep" after
            // the failure.
            EXPECT_FALSE(dataset);
            ComPtr<INetworkDataset> left;
            EXPECT_EQ(DatasetCatalog::Open(u"Sweep", u"Sweep", left.GetAddressOf()), E_FAIL);
        });
    ASSERT_TRUE(dataset);

    // Each source's class on a fresh dataset per failing allocation. A failure that a collaborator absorbs
    // must still give the whole class; one that reaches the source fails it and leaves it able to try again.
    const LONG rowCounts[] = {11, 2, 10};
    for (LONG i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        bool succeeded = false;
        for (uint64_t k = 1; k < 2000 && !succeeded; ++k) {
            SCOPED_TRACE(k);
            // A source keeps the class it has made, so a second request would have little left to
            // allocate. Each k therefore starts on a new dataset.
            ComPtr<INetworkDataset> fresh;
            ASSERT_EQ(CreateNetworkDataset(model_, nullptr, u"Fresh", fresh.GetAddressOf()), S_OK);
            ComPtr<INetworkSource> source;
            ASSERT_EQ(fresh->get_Source(i, source.GetAddressOf()), S_OK);
            ComPtr<IFeatureClass> features;
            HRESULT hr = S_OK;
            bool triggered = false;
            {
                // Armed after the dataset and source exist, so k counts just the allocations made
                // while the class is built.
                platform::mem::ScopedAllocationFailure failure({.failAt = k});
                hr = source->get_FeatureClass(features.GetAddressOf());
                triggered = failure.Triggered();
            }
            // The end of the sweep is judged by whether the failure was reached, not by the
            // result: a call can absorb a failed allocation and return S_OK, and the later
            // allocations still have to be tried.
            succeeded = !triggered;
            if (FAILED(hr)) {
                // An error without a triggered failure would have another cause than the sweep, so
                // it must not count as an expected one.
                EXPECT_TRUE(triggered);
                EXPECT_EQ(hr, E_OUTOFMEMORY);
                EXPECT_EQ(TakeThreadError().description, u"Out of memory.");
                EXPECT_FALSE(features);
                // Asks the same source again with no failure armed. Both paths then arrive at the
                // row count below, which would show a class that was left half filled.
                ASSERT_EQ(source->get_FeatureClass(features.GetAddressOf()), S_OK);
            }
            ASSERT_TRUE(features);
            LONG rows = 0;
            ASSERT_EQ(QueryAs<ITable>(features.Get())->RowCount(nullptr, &rows), S_OK);
            EXPECT_EQ(rows, rowCounts[i]);
        }
        EXPECT_TRUE(succeeded);
    }
}

TEST_F(NetworkDatasetTest, NamedExtentsCachesEngineAndDefinition) {
    ComPtr<INamedExtents> named = QueryAs<INamedExtents>(dataset_.Get());
    ComPtr<IEnvelope> extent;
    EXPECT_EQ(named->get_NamedExtent(HxCore::BString(u"North America"), extent.GetAddressOf()), S_FALSE);
    EXPECT_FALSE(extent);
    platform::geom::Envelope box;
    box.PutCoords(-10, -20, 30, 40);
    // The extent is set through the implementing class. The cast relies on dataset_ having come
    // from CreateNetworkDataset; an INetworkDataset from elsewhere could not be cast this way.
    ASSERT_EQ(static_cast<NetworkDataset*>(dataset_.Get())->SetNamedExtent(u"North America", box), S_OK);
    ASSERT_EQ(named->get_NamedExtent(HxCore::BString(u"North America"), extent.GetAddressOf()), S_OK);
    double xmin = 0;
    double ymin = 0;
    double xmax = 0;
    double ymax = 0;
    ASSERT_EQ(extent->QueryCoords(&xmin, &ymin, &xmax, &ymax), S_OK);
    EXPECT_EQ(xmin, -10.0);
    EXPECT_EQ(ymax, 40.0);

    // The first cache update after the build flushes; later ones do not.
    ComPtr<INetworkCache> cache = QueryAs<INetworkCache>(dataset_.Get());
    VARIANT_BOOL flushed = VARIANT_FALSE;
    // The flag is used up by the first call, so the second must answer that nothing was flushed. A
    // rebuild raises it again, as RebuildPublishesANewBuildIntoTheDataset shows.
    ASSERT_EQ(cache->UpdateCaches(VARIANT_TRUE, &flushed), S_OK);
    EXPECT_EQ(flushed, VARIANT_TRUE);
    ASSERT_EQ(cache->UpdateCaches(VARIANT_TRUE, &flushed), S_OK);
    EXPECT_EQ(flushed, VARIANT_FALSE);

    // Every engine object reaches the dataset's one topology.
    ComPtr<INetworkEngine> engine;
    ASSERT_EQ(QueryAs<IInternalNetwork>(dataset_.Get())->get_Engine(engine.GetAddressOf()), S_OK);
    RV::Topology* topology = nullptr;
    ASSERT_EQ(engine->get_EngineData(&topology), S_OK);
    ASSERT_NE(topology, nullptr);
    RV::BlobStatistics statistics;
    // These values serve as a mark: they are written through one engine object and read back
    // through another. The total of 2^40 does not fit in 32 bits and would come back as 0 if it
    // were cut down to them.
    statistics.pagesUsed = 7;
    statistics.totalBytes = 1ull << 40;
    topology->SetBlobStatistics(statistics);
    ComPtr<INetworkEngine> other;
    ASSERT_EQ(QueryAs<IInternalNetwork>(dataset_.Get())->get_Engine(other.GetAddressOf()), S_OK);
    RV::Topology* same = nullptr;
    ASSERT_EQ(other->get_EngineData(&same), S_OK);
    EXPECT_EQ(same, topology);
    uint32_t used = 0;
    uint64_t total = 0;
    // Outputs that are not wanted may be null; just the two marked values are asked for.
    same->QueryBlobStatistics(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, &used, nullptr, nullptr, nullptr, &total);
    EXPECT_EQ(used, 7u);
    EXPECT_EQ(total, 1ull << 40);

    ComPtr<INetworkDefinition> definition = QueryAs<INetworkDefinition>(dataset_.Get());
    // Starts at the opposite of the expected answer, so an output left unwritten fails the test.
    VARIANT_BOOL noUpdates = VARIANT_TRUE;
    LONG type = 0;
    ASSERT_EQ(definition->get_NoUpdates(&noUpdates), S_OK);
    ASSERT_EQ(definition->get_DefinitionType(&type), S_OK);
    EXPECT_EQ(noUpdates, VARIANT_FALSE);
    EXPECT_EQ(type, NetworkDefinitionType::kNetwork);
    ComPtr<IPropertySet> metadata;
    ASSERT_EQ(definition->get_MetadataProperties(metadata.GetAddressOf()), S_OK);
    // Before metadata is given the getter succeeds with a null object, so callers have to test the
    // pointer.
    EXPECT_FALSE(metadata);
    ComPtr<IPropertySet> given = testing::Create<IPropertySet>(CLSID_PropertySet);
    ASSERT_EQ(definition->putref_MetadataProperties(given.Get()), S_OK);
    ASSERT_EQ(definition->get_MetadataProperties(metadata.GetAddressOf()), S_OK);
    // The property set is held by reference: the caller gets back the same object, not a copy.
    EXPECT_EQ(metadata.Get(), given.Get());
    ComPtr<INetworkSource> source;
    ASSERT_EQ(definition->get_SourceByName(HxCore::BString(u"Turns"), source.GetAddressOf()), S_OK);
    EXPECT_TRUE(source);
}

// One street from (0, 0) to (length, 0), a minute per 100 m, with the Oneway restriction (open).
std::shared_ptr<const NetworkModel> StreetModel(double length) {
    NetworkBuilder b("Street");
    // The source and attributes are the same for every length, so two street models count as
    // builds of one network. RebuildNetworkDataset demands this and refuses a model with another
    // schema.
    b.AddSource("Streets", SourceType::EdgeFeatures);
    const int32_t minutes = b.AddCostAttribute("Minutes", Units::Minutes);
    b.AddRestriction("Oneway");
    b.AddJunction(0, 0);
    b.AddJunction(length, 0);
    EdgeSpec edge;
    edge.fromJunction = 1;
    edge.toJunction = 2;
    // Gives 1 minute for a length of 100 and 2 minutes for 200, so the cost read from edge 1 tells
    // which build it came from.
    edge.values = {{minutes, length / 100.0, length / 100.0}};
    b.AddEdge(std::move(edge));
    NetworkResult built = b.Build();
    EXPECT_TRUE(built.ok()) << built.error.message;
    return built.network;
}

// Tools that know only the dataset's workspace open the source classes there by their source names; a
// rebuild makes them again from the new build, and a dataset that has gone lends nothing.
TEST_F(NetworkDatasetTest, ItsWorkspaceOpensTheSourceClassesByName) {
    using Points = std::vector<std::pair<double, double>>;
    ComPtr<IWorkspaceFactory> factory = testing::Create<IWorkspaceFactory>(CLSID_MemoryWorkspaceFactoryB);
    ComPtr<IWorkspace> workspace;
    // The workspace is made apart from the dataset and outlives it, which the last part of the
    // test needs.
    ASSERT_EQ(factory->Create(HxCore::BString(u"Shared"), workspace.GetAddressOf()), S_OK);
    ComPtr<IFeatureWorkspace> features = QueryAs<IFeatureWorkspace>(workspace.Get());
    const auto open = [&](std::u16string_view name, ComPtr<IFeatureClass>* featureClass) {
        // Releases what the pointer held before the call, so a failed open leaves it null rather
        // than pointing at an earlier class.
        return features->OpenFeatureClass(HxCore::BString(name), featureClass->ReleaseAndGetAddressOf());
    };
    const auto exists = [&](LONG type, std::u16string_view name) {
        VARIANT_BOOL answer = VARIANT_FALSE;
        EXPECT_EQ(features->NameExists(type, HxCore::BString(name), &answer), S_OK);
        return answer == VARIANT_TRUE;
    };
    ComPtr<IFeatureClass> streets;
    ComPtr<INetworkDataset> dataset;
    ASSERT_EQ(CreateNetworkDataset(StreetModel(100.0), workspace.Get(), u"Street", dataset.GetAddressOf()),
              S_OK);

    ASSERT_EQ(open(u"Streets", &streets), S_OK);
    ComPtr<IFeatureClass> fromSource;
    ASSERT_EQ(dataset->get_FeatureClassByName(HxCore::BString(u"Streets"), fromSource.GetAddressOf()), S_OK);
    // The workspace must lend the dataset's own class, not make a second one from the same
    // features.
    EXPECT_EQ(streets.Get(), fromSource.Get());
    EXPECT_TRUE(exists(DatasetType::kFeatureClass, u"Streets"));
    // NameExists answers for the exact kind, so a feature class is not reported as a table.
    // OpenTable below still opens it, since a feature class can also be read as a table.
    EXPECT_FALSE(exists(DatasetType::kTable, u"Streets"));
    ComPtr<ITable> asTable;
    ASSERT_EQ(features->OpenTable(HxCore::BString(u"Streets"), asTable.GetAddressOf()), S_OK);
    EXPECT_EQ(IdentityOf(asTable.Get()), IdentityOf(streets.Get()));
    // Opening follows the sources' exact names, so another case is not found. Here that is a
    // failure with error information, while the dataset's own lookup answers S_OK with null.
    EXPECT_EQ(open(u"streets", &streets), E_FAIL);
    EXPECT_EQ(TakeThreadError().description, u"Feature class not found.");
    EXPECT_FALSE(exists(DatasetType::kFeatureClass, u"Roads"));

    ASSERT_EQ(RebuildNetworkDataset(dataset.Get(), StreetModel(200.0)), S_OK);
    ASSERT_EQ(open(u"Streets", &streets), S_OK);
    // fromSource still holds the old class, so a new object cannot have been placed at the same
    // address and the comparison of pointers can be relied on.
    EXPECT_NE(streets.Get(), fromSource.Get());
    EXPECT_EQ(ShapePoints(streets.Get(), 1), (Points{{0, 0}, {200, 0}}));

    streets.Reset();
    fromSource.Reset();
    // The test's last reference to the dataset goes here. Neither the workspace nor asTable, which
    // still holds the first class, keeps the dataset alive, so its names vanish from the
    // workspace.
    dataset.Reset();
    EXPECT_EQ(open(u"Streets", &streets), E_FAIL);
    EXPECT_FALSE(exists(DatasetType::kFeatureClass, u"Streets"));
}

// Every context on a dataset locates through one index over its current model: asked twice, the dataset
// answers the same locator; after a rebuild, one over the new build.
TEST_F(NetworkDatasetTest, TheDatasetKeepsOneLocatorPerBuild) {
    ComPtr<INetworkDataset> dataset;
    ASSERT_EQ(CreateNetworkDataset(StreetModel(100.0), nullptr, u"Street", dataset.GetAddressOf()), S_OK);
    const ComPtr<IHostNetwork> network = QueryAs<IHostNetwork>(dataset.Get());
    std::shared_ptr<const NetworkLocator> first;
    std::shared_ptr<const NetworkLocator> again;
    ASSERT_EQ(network->SharedLocator(&first), S_OK);
    ASSERT_EQ(network->SharedLocator(&again), S_OK);
    ASSERT_TRUE(first);
    // Equal shared pointers mean one index: building it for each context would repeat the work for
    // the same model.
    EXPECT_EQ(first, again);
    EXPECT_EQ(first->Model(), network->Model());

    const std::shared_ptr<const NetworkModel> second = StreetModel(200.0);
    ASSERT_EQ(RebuildNetworkDataset(dataset.Get(), second), S_OK);
    std::shared_ptr<const NetworkLocator> rebuilt;
    ASSERT_EQ(network->SharedLocator(&rebuilt), S_OK);
    ASSERT_TRUE(rebuilt);
    // first is still held, so its address cannot have been reused for the new locator.
    EXPECT_NE(rebuilt, first);
    // The locator is compared by pointer with the model the dataset now publishes, and with the
    // given one just by hash: a rebuild may publish another object than the one it was handed,
    // since parameter values are carried over.
    EXPECT_EQ(rebuilt->Model(), network->Model());
    EXPECT_EQ(rebuilt->Model()->BuildHash(), second->BuildHash());
}

TEST_F(NetworkDatasetTest, RebuildPublishesANewBuildIntoTheDataset) {
    const std::shared_ptr<const NetworkModel> first = StreetModel(100.0);
    ComPtr<INetworkDataset> dataset;
    ASSERT_EQ(CreateNetworkDataset(first, nullptr, u"Street", dataset.GetAddressOf()), S_OK);
    ComPtr<INetworkBuild> build = QueryAs<INetworkBuild>(dataset.Get());
    ComPtr<INetworkCache> cache = QueryAs<INetworkCache>(dataset.Get());
    VARIANT_BOOL flushed = VARIANT_FALSE;
    // The first call uses up the flush due after creation and the second shows the flag is down. A
    // flush reported later can then come from the rebuild alone.
    ASSERT_EQ(cache->UpdateCaches(VARIANT_TRUE, &flushed), S_OK);
    ASSERT_EQ(cache->UpdateCaches(VARIANT_TRUE, &flushed), S_OK);
    ASSERT_EQ(flushed, VARIANT_FALSE);

    // What callers hold from before the rebuild: a forward star, the source's class, a published parameter.
    ComPtr<IForwardStar> before;
    ASSERT_EQ(QueryAs<INetwork>(dataset.Get())->CreateForwardStar(before.GetAddressOf()), S_OK);
    ComPtr<INetworkSource> source;
    ASSERT_EQ(dataset->get_SourceByName(HxCore::BString(u"Streets"), source.GetAddressOf()), S_OK);
    ComPtr<IFeatureClass> oldStreets;
    ASSERT_EQ(source->get_FeatureClass(oldStreets.GetAddressOf()), S_OK);
    ComPtr<INetworkAttribute> oneway;
    ASSERT_EQ(dataset->get_AttributeByName(HxCore::BString(u"Oneway"), oneway.GetAddressOf()), S_OK);
    ComPtr<IAttributeParameterList> parameters;
    ASSERT_EQ(QueryAs<IParameterizedAttribute>(oneway.Get())->get_Parameters(parameters.GetAddressOf()),
              S_OK);
    ComPtr<IUnknown> element;
    ASSERT_EQ(parameters->get_Element(0, element.GetAddressOf()), S_OK);
    ComPtr<IAttributeParameter> usage = QueryAs<IAttributeParameter>(element.Get());
    // Sets and publishes a value other than the declared one, so that a rebuild that fell back to
    // the new model's own values would be noticed.
    ASSERT_EQ(usage->put_Value(HxCore::Variant(2.0)), S_OK);
    ASSERT_EQ(oneway->Refresh(), S_OK);
    // A context whose locator has indexed the first build.
    ComPtr<ISolveContextSetup> setup = testing::Create<ISolveContextSetup>(CLSID_SolveContext);
    ASSERT_EQ(setup->Initialize(HxCore::BString(u"Route"), dataset.Get()), S_OK);
    ComPtr<ILocator> locator;
    ASSERT_EQ(QueryAs<ISolveContext>(setup.Get())->get_Locating(locator.GetAddressOf()), S_OK);
    ComPtr<IPoint> point = testing::Create<IPoint>(CLSID_Point);
    // Lies 50 beyond the end of the 100-long street, so the nearest place is its end, position
    // 1.0. On a street of 200 the same point falls at 150 / 200 = 0.75.
    ASSERT_EQ(point->PutCoords(150.0, 5.0), S_OK);
    const auto position = [&] {
        ComPtr<INetworkLocation> location;
        EXPECT_EQ(locator->LocatePoint(point.Get(), 0, location.GetAddressOf(), nullptr, nullptr), S_OK);
        double along = -1.0;
        EXPECT_EQ(location->get_PosAlong(&along), S_OK);
        return along;
    };
    // This call also makes the locator index the first build. Without it the later check would not
    // show that an index already in use is replaced.
    EXPECT_EQ(position(), 1.0);

    const std::shared_ptr<const NetworkModel> second = StreetModel(200.0);
    // The dataset object stays the same; build, cache, source, locator and the other pointers
    // taken before are used on below without being fetched again.
    ASSERT_EQ(RebuildNetworkDataset(dataset.Get(), second), S_OK);

    ULONG hash = 0;
    ASSERT_EQ(build->get_BuildHash(&hash), S_OK);
    EXPECT_EQ(hash, second->BuildHash());
    EXPECT_NE(hash, first->BuildHash());
    ASSERT_EQ(cache->UpdateCaches(VARIANT_TRUE, &flushed), S_OK);
    // The new build raises the flush flag once, as creation did, and the next call finds it down
    // again.
    EXPECT_EQ(flushed, VARIANT_TRUE);
    ASSERT_EQ(cache->UpdateCaches(VARIANT_TRUE, &flushed), S_OK);
    EXPECT_EQ(flushed, VARIANT_FALSE);
    // The published parameter value carries over into the new build.
    const std::shared_ptr<const NetworkModel> published = ModelOf(dataset.Get());
    EXPECT_EQ(published->BuildHash(), second->BuildHash());
    EXPECT_EQ(published->Attribute(published->FindAttribute("Oneway")).parameters[0].value,
              ParameterValue(2.0));
    // Forward stars made from now on read the new build; the one made before keeps the first.
    ComPtr<IForwardStar> after;
    ASSERT_EQ(QueryAs<INetwork>(dataset.Get())->CreateForwardStar(after.GetAddressOf()), S_OK);
    // Reads the cost of edge 1 through the given star. The id of the first attribute is the
    // model's id base, and Minutes was added first, so the base names Minutes.
    const auto minutes = [&](IForwardStar* star) {
        ComPtr<INetworkElement> made;
        EXPECT_EQ(QueryAs<INetworkQuery>(dataset.Get())
                      ->CreateNetworkElement(ElementTypeCode::kEdge, made.GetAddressOf()),
                  S_OK);
        ComPtr<INetworkEdge> edge = QueryAs<INetworkEdge>(made.Get());
        EXPECT_EQ(star->QueryEdge(1, EdgeDirection::kAlong, edge.Get()), S_OK);
        HxCore::Variant value;
        EXPECT_EQ(edge->AttributeValue(first->AttributeIdBase(), &value), S_OK);
        return value.dblVal;
    };
    // The old star keeps its snapshot with a cost of 1 minute, so a solve under way does not
    // change builds halfway.
    EXPECT_EQ(minutes(before.Get()), 1.0);
    EXPECT_EQ(minutes(after.Get()), 2.0);
    // The source's class is made again from the new build; the caller's old one stays as it was.
    ComPtr<IFeatureClass> newStreets;
    ASSERT_EQ(source->get_FeatureClass(newStreets.GetAddressOf()), S_OK);
    // The source is the one from before the rebuild; it must drop the class it kept. Since
    // oldStreets is still held, unequal pointers do mean two objects.
    EXPECT_NE(newStreets.Get(), oldStreets.Get());
    EXPECT_EQ(ShapePoints(newStreets.Get(), 1), (std::vector<std::pair<double, double>>{{0, 0}, {200, 0}}));
    EXPECT_EQ(ShapePoints(oldStreets.Get(), 1), (std::vector<std::pair<double, double>>{{0, 0}, {100, 0}}));
    // The locator indexes the new build at its next call.
    EXPECT_DOUBLE_EQ(position(), 0.75);

    // Refused, leaving the dataset as it is: the same build again, no model, another schema, another object.
    const auto refused = [&](IUnknown* target, std::shared_ptr<const NetworkModel> model,
                             std::u16string_view text) {
        EXPECT_EQ(RebuildNetworkDataset(target, std::move(model)), E_INVALIDARG);
        EXPECT_EQ(TakeThreadError().description, text);
        EXPECT_EQ(ModelOf(dataset.Get()), published);
    };
    refused(dataset.Get(), published, u"The model is not a new build of the network.");
    refused(dataset.Get(), nullptr, u"No network model.");
    // The hand network has other sources and attributes. Accepting it would leave callers with
    // source and attribute objects that no longer match the model.
    refused(dataset.Get(), HandModel(),
            u"The rebuilt network does not keep the sources and attributes of the network.");
    refused(point.Get(), StreetModel(300.0), u"The object is not a network dataset of the host.");
    // A null target gets the same answer as a foreign object, not E_POINTER.
    refused(nullptr, StreetModel(300.0), u"The object is not a network dataset of the host.");
}

TEST_F(NetworkDatasetTest, ChangedAreaIsEmptyUntilEditsAreMarked) {
    ComPtr<INetworkChangedArea> changed = QueryAs<INetworkChangedArea>(dataset_.Get());
    ComPtr<IGeometry> area;
    // With no edits the call still hands out a geometry, one that is empty, so callers test
    // get_IsEmpty rather than a null pointer.
    ASSERT_EQ(changed->ChangedArea(nullptr, area.GetAddressOf()), S_OK);
    VARIANT_BOOL empty = VARIANT_FALSE;
    ASSERT_EQ(area->get_IsEmpty(&empty), S_OK);
    EXPECT_EQ(empty, VARIANT_TRUE);

    platform::geom::Envelope edited;
    edited.PutCoords(100, 0, 200, 100);
    // Marking goes through the implementing class, by the same cast as for the named extent, and
    // the next question for the area must include it.
    static_cast<NetworkDataset*>(dataset_.Get())->MarkChangedArea(edited);
    ASSERT_EQ(changed->ChangedArea(nullptr, area.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(area->get_IsEmpty(&empty), S_OK);
    EXPECT_EQ(empty, VARIANT_FALSE);
    ComPtr<IEnvelope> bounds;
    ASSERT_EQ(area->get_Envelope(bounds.GetAddressOf()), S_OK);
    double xmin = 0;
    double ymin = 0;
    double xmax = 0;
    double ymax = 0;
    ASSERT_EQ(bounds->QueryCoords(&xmin, &ymin, &xmax, &ymax), S_OK);
    // The area's bounds are those of the marked box, so the mark was neither widened nor cut.
    EXPECT_EQ(xmin, 100.0);
    EXPECT_EQ(xmax, 200.0);
    EXPECT_EQ(ymax, 100.0);
}

TEST_F(NetworkDatasetTest, TravelModesAreLoadedFromTheNetworksTexts) {
    LONG count = 0;
    ASSERT_EQ(dataset_->get_TravelModeCount(&count), S_OK);
    // One travel mode is expected, so index 0 is the last valid one and index 1 is refused at the
    // end.
    ASSERT_EQ(count, 1);
    ComPtr<ITravelMode> mode;
    const HRESULT hr = dataset_->get_TravelMode(0, mode.GetAddressOf());
    ASSERT_EQ(hr, S_OK);
    HxCore::BString name;
    HxCore::BString impedance;
    ASSERT_EQ(mode->get_Name(&name), S_OK);
    ASSERT_EQ(mode->get_ImpedanceAttributeName(&impedance), S_OK);
    EXPECT_EQ(Text(name), u"Driving");
    EXPECT_EQ(Text(impedance), u"Minutes");
    EXPECT_EQ(dataset_->get_TravelMode(1, mode.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

TEST_F(NetworkDatasetTest, QueryCountsElementsAndRefusesUnknownIds) {
    ComPtr<INetworkQuery> query = QueryAs<INetworkQuery>(dataset_.Get());

    struct Case {
        LONG type;
        LONG count;
    };

    // The 13 edges are the three of the cut street and ten others. These counts are also the
    // highest valid element ids used below, since ids start at 1.
    for (const Case c : {Case{ElementTypeCode::kJunction, 10}, Case{ElementTypeCode::kEdge, 13},
                         Case{ElementTypeCode::kTurn, 2}}) {
        LONG count = 0;
        ASSERT_EQ(query->get_ElementCount(c.type, &count), S_OK);
        EXPECT_EQ(count, c.count);
    }
    LONG count = 0;
    EXPECT_EQ(query->get_ElementCount(0, &count), E_INVALIDARG);

    ComPtr<INetworkElement> element;
    // An element is made once as an empty holder and then filled by the Query calls, so one object
    // can serve for many ids.
    const HRESULT made = query->CreateNetworkElement(ElementTypeCode::kEdge, element.GetAddressOf());
    ASSERT_EQ(made, S_OK);
    ComPtr<INetworkEdge> edge = QueryAs<INetworkEdge>(element.Get());
    ASSERT_TRUE(edge);
    // Takes 0 and 14, just outside the valid range of 1 to 13, and a negative id.
    for (const LONG eid : {0, -3, 14}) {
        SCOPED_TRACE(eid);
        // An id that is not there has an error code of its own, apart from E_INVALIDARG, which the
        // next check expects for a direction that does not exist.
        EXPECT_EQ(query->QueryEdge(eid, EdgeDirection::kAlong, edge.Get()), kElementIdDoesNotExist);
        EXPECT_EQ(TakeThreadError().description, u"The element id does not exist.");
    }
    EXPECT_EQ(query->QueryEdge(1, 3, edge.Get()), E_INVALIDARG);
    // The holder must still work after the refusals. Edge 13 is the last valid id, and reading it
    // against its direction shows that the direction is kept with the element.
    ASSERT_EQ(query->QueryEdge(13, EdgeDirection::kAgainst, edge.Get()), S_OK);
    LONG eid = 0;
    LONG direction = 0;
    ASSERT_EQ(edge->get_EID(&eid), S_OK);
    ASSERT_EQ(edge->get_Direction(&direction), S_OK);
    EXPECT_EQ(eid, 13);
    EXPECT_EQ(direction, EdgeDirection::kAgainst);

    ComPtr<INetworkElement> junction;
    ASSERT_EQ(query->CreateNetworkElement(ElementTypeCode::kJunction, junction.GetAddressOf()), S_OK);
    // Junctions end at 10, so 11 is the first id past the end; the turns below end at 2 and are
    // tried with 3.
    EXPECT_EQ(query->QueryJunction(11, QueryAs<INetworkJunction>(junction.Get()).Get()),
              kElementIdDoesNotExist);
    ASSERT_EQ(query->QueryJunction(10, QueryAs<INetworkJunction>(junction.Get()).Get()), S_OK);
    ComPtr<INetworkElement> turn;
    ASSERT_EQ(query->CreateNetworkElement(ElementTypeCode::kTurn, turn.GetAddressOf()), S_OK);
    EXPECT_EQ(query->QueryTurn(3, QueryAs<INetworkTurn>(turn.Get()).Get()), kElementIdDoesNotExist);
    ASSERT_EQ(query->QueryTurn(2, QueryAs<INetworkTurn>(turn.Get()).Get()), S_OK);
    ASSERT_EQ(turn->get_EID(&eid), S_OK);
    EXPECT_EQ(eid, 2);
}

TEST_F(NetworkDatasetTest, ImplicitTurnsComeFromTheTurnQuery) {
    ComPtr<INetworkQuery> query = QueryAs<INetworkQuery>(dataset_.Get());
    ComPtr<INetworkElement> element;
    const HRESULT made = query->CreateNetworkElement(ElementTypeCode::kTurn, element.GetAddressOf());
    ASSERT_EQ(made, S_OK);
    ComPtr<INetworkTurn> turn = QueryAs<INetworkTurn>(element.Get());
    ComPtr<INetworkTurnQuery> turns = QueryAs<INetworkTurnQuery>(dataset_.Get());
    // Along the cut street through junction 2.
    const HRESULT hr =
        turns->GetImplicitTurn(1, 2, 2, EdgeDirection::kAlong, EdgeDirection::kAlong, turn.Get());
    ASSERT_EQ(hr, S_OK);
    LONG kind = 0;
    LONG eid = -1;
    ASSERT_EQ(turn->get_TurnKind(&kind), S_OK);
    ASSERT_EQ(turn->get_EID(&eid), S_OK);
    EXPECT_EQ(kind, TurnKind::kImplicit);
    // An implicit turn is not stored and has no id of its own. It answers 0, which lies outside
    // the ids of stored turns; eid started at -1, so the 0 was really written.
    EXPECT_EQ(eid, 0);
    // 99 is beyond the ids of the hand network and is reported as a missing element, while the
    // direction 0 in the next call is a bad argument.
    EXPECT_EQ(turns->GetImplicitTurn(1, 2, 99, EdgeDirection::kAlong, EdgeDirection::kAlong, turn.Get()),
              kElementIdDoesNotExist);
    EXPECT_EQ(turns->GetImplicitTurn(1, 2, 2, 0, EdgeDirection::kAlong, turn.Get()), E_INVALIDARG);
}

// The EIDs (and for edges, directions) an enumeration gives, in order.
std::vector<std::pair<LONG, LONG>> Enumerated(IEnumNetworkElement* elements) {
    // Reads from wherever the enumeration stands to its end, so a caller who has already taken
    // elements must call Reset first. Elements that are not edges have no direction and are listed
    // with 0.
    std::vector<std::pair<LONG, LONG>> listed;
    ComPtr<INetworkElement> element;
    while (elements->Next(element.ReleaseAndGetAddressOf()) == S_OK) {
        LONG eid = 0;
        LONG direction = 0;
        EXPECT_EQ(element->get_EID(&eid), S_OK);
        if (ComPtr<INetworkEdge> edge; element.As(&edge) == S_OK) {
            EXPECT_EQ(edge->get_Direction(&direction), S_OK);
        }
        listed.emplace_back(eid, direction);
    }
    return listed;
}

TEST_F(NetworkDatasetTest, EnumeratesElementsOfFeaturesInOrder) {
    using Listed = std::vector<std::pair<LONG, LONG>>;
    ComPtr<INetworkQuery> query = QueryAs<INetworkQuery>(dataset_.Get());
    ComPtr<IOidSet> oids = testing::Create<IOidSet>(CLSID_OidSet);
    const int32_t bentOid = model_->EdgeAt(13).featureOid;
    // The larger object id goes in first, so the order of the results cannot simply be the order
    // of adding.
    ASSERT_EQ(oids->Add(bentOid), S_OK);
    ASSERT_EQ(oids->Add(1), S_OK);
    ASSERT_EQ(oids->Add(999), S_OK);
    ComPtr<IEnumNetworkElement> elements;
    ASSERT_EQ(query->EnumerateElements(1, oids.Get(), elements.GetAddressOf()), S_OK);
    LONG count = 0;
    ASSERT_EQ(elements->get_Count(&count), S_OK);
    // Feature 1 first, its edges in position order, then the bent edge; the unknown object id gives nothing.
    EXPECT_EQ(count, 4);
    ComPtr<INetworkElement> probe;
    // Takes one element to move the enumeration on. Without this step the Reset that follows would
    // have nothing to undo, and a Reset without effect would pass unnoticed.
    const HRESULT first = elements->Next(probe.GetAddressOf());
    ASSERT_EQ(first, S_OK);
    ASSERT_EQ(elements->Reset(), S_OK);
    const LONG along = EdgeDirection::kAlong;
    EXPECT_EQ(Enumerated(elements.Get()), (Listed{{1, along}, {2, along}, {3, along}, {13, along}}));
    // The full pass above left the enumeration at its end, so this checks that Reset works from
    // there too.
    ASSERT_EQ(elements->Reset(), S_OK);
    EXPECT_EQ(Enumerated(elements.Get()).size(), 4u);

    ComPtr<IOidSet> points = testing::Create<IOidSet>(CLSID_OidSet);
    ASSERT_EQ(points->Add(model_->JunctionAt(7).featureOid), S_OK);
    ASSERT_EQ(points->Add(model_->JunctionAt(2).featureOid), S_OK);
    // Source 3 is SystemJunctions. The ids were added for junction 7 before 2, and the result must
    // still list 2 first.
    ASSERT_EQ(query->EnumerateElements(3, points.Get(), elements.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Enumerated(elements.Get()), (Listed{{2, 0}, {7, 0}}));

    // A source that does not exist is a bad argument, whereas an object id unknown to a valid
    // source, like 999 above, is passed over.
    EXPECT_EQ(query->EnumerateElements(9, oids.Get(), elements.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

TEST_F(NetworkDatasetTest, FindsElementsAtAPositionOfAFeature) {
    using Listed = std::vector<std::pair<LONG, LONG>>;
    ComPtr<INetworkQuery> query = QueryAs<INetworkQuery>(dataset_.Get());

    struct Case {
        const char* name;
        LONG source;
        LONG oid;
        double position;
        Listed expected;
    };

    const LONG along = EdgeDirection::kAlong;
    // Positions run from 0 to 1 along the whole feature. The cut street is 400 long with edges of
    // 100, 100 and 200, so edge 1 covers 0 to 0.25 and 0.1 lies at x = 40 inside it. At 0.25 edges
    // 1 and 2 meet and both are given. A place or feature that does not exist yields an empty
    // enumeration with S_OK, not an error.
    const Case cases[] = {
        {"inside the first edge", 1, 1, 0.1, {{1, along}}},
        {"a shared end gives both edges", 1, 1, 0.25, {{1, along}, {2, along}}},
        {"the feature's end", 1, 1, 1.0, {{3, along}}},
        {"beyond the feature", 1, 1, 1.5, {}},
        {"an unknown feature", 1, 999, 0.5, {}},
        {"a junction feature", 3, model_->JunctionAt(4).featureOid, 0.0, {{4, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IEnumNetworkElement> elements;
        ASSERT_EQ(query->ElementsAtPosition(c.source, c.oid, c.position, elements.GetAddressOf()), S_OK);
        // Two rows expect no elements, so the count starts at -1 to show that the 0 was written.
        LONG count = -1;
        ASSERT_EQ(elements->get_Count(&count), S_OK);
        EXPECT_EQ(count, static_cast<LONG>(c.expected.size()));
        ASSERT_EQ(elements->Reset(), S_OK);
        EXPECT_EQ(Enumerated(elements.Get()), c.expected);
    }
}

// A line of three junctions: 1 and 2 in zone 1 (five hours behind with daylight saving), 3 in no zone.
std::shared_ptr<const NetworkModel> ZonedModel() {
    NetworkBuilder b("Zoned");
    b.AddCostAttribute("Minutes", Units::Minutes);
    // The zone attribute's values are numbers of the rules in this list counted from 1, and 0
    // stands for no zone; junction 3 is added without a value and so has none.
    const int32_t zone =
        b.AddTimeZones("TimeZoneID", {TimeZoneRule{-300, DaylightRule{3, 2, 0, 120, 11, 1, 0, 120, 60}}});
    b.AddJunction(JunctionSpec{0, 0, platform::geom::kNaN, 0, 0, {{zone, 1}}});
    b.AddJunction(JunctionSpec{100, 0, platform::geom::kNaN, 0, 0, {{zone, 1}}});
    b.AddJunction(200, 0);
    // The edge carries its zone for both directions, so asking for it against its direction, as
    // the test does, gives zone 1 too.
    b.AddEdge(1, 2, {{zone, 1, 1}});
    b.AddEdge(2, 3);
    NetworkResult built = b.Build();
    EXPECT_TRUE(built.ok()) << built.error.message;
    return built.network;
}

TEST_F(NetworkDatasetTest, ConvertsTimesOfTheNetworksZones) {
    ComPtr<INetworkDataset> dataset;
    ASSERT_EQ(CreateNetworkDataset(ZonedModel(), nullptr, u"Zoned", dataset.GetAddressOf()), S_OK);
    ComPtr<INetworkQuery> query = QueryAs<INetworkQuery>(dataset.Get());
    // 2026-07-01 12:00 and 16:00.
    const DATE noon = 46204.5;
    // Zone 1 is 300 minutes behind UTC and 240 in daylight time, so 12:00 local is 16:00 UTC. A
    // DATE counts days, so four hours are 4.0 / 24 of one.
    const DATE four = noon + 4.0 / 24;

    struct Case {
        const char* name;
        LONG zone;
        DATE local;
        HRESULT hr;
        DATE utc;
    };

    // Only zones 0 and 1 exist in this network. The refused rows expect noon again, because a
    // failed conversion must leave the caller's time as it was.
    const Case cases[] = {
        {"no zone is the identity", 0, noon, S_OK, noon},
        {"zone 1 in daylight time", 1, noon, S_OK, four},
        {"an unknown zone", 2, noon, E_INVALIDARG, noon},
        {"a negative zone", -1, noon, E_INVALIDARG, noon},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DATE time = c.local;
        EXPECT_EQ(query->LocalToUTC(c.zone, &time), c.hr);
        // Day fractions are not exact in binary, so times are compared within 1e-9 of a day, which
        // is less than a tenth of a millisecond.
        EXPECT_NEAR(time, c.utc, 1e-9);
        // Converts the result of the first call in place, so the pair has to lead back to the
        // local time it started from.
        EXPECT_EQ(query->UTCToLocal(c.zone, &time), c.hr);
        EXPECT_NEAR(time, c.local, 1e-9);
    }
    EXPECT_EQ(query->LocalToUTC(0, nullptr), E_POINTER);

    ComPtr<INetworkElement> junction;
    const HRESULT made = query->CreateNetworkElement(ElementTypeCode::kJunction, junction.GetAddressOf());
    ASSERT_EQ(made, S_OK);
    // Zones are read from a junction element that is filled anew for each id. Junction 3 must
    // answer 0 and not keep the zone of the one before it.
    for (const auto& [eid, zone] : {std::pair<LONG, LONG>{1, 1}, {2, 1}, {3, 0}}) {
        SCOPED_TRACE(eid);
        ASSERT_EQ(query->QueryJunction(eid, QueryAs<INetworkJunction>(junction.Get()).Get()), S_OK);
        LONG index = -1;
        ASSERT_EQ(query->get_TimeZoneIndex(junction.Get(), &index), S_OK);
        EXPECT_EQ(index, zone);
    }
    ComPtr<INetworkElement> edge;
    ASSERT_EQ(query->CreateNetworkElement(ElementTypeCode::kEdge, edge.GetAddressOf()), S_OK);
    ASSERT_EQ(query->QueryEdge(1, EdgeDirection::kAgainst, QueryAs<INetworkEdge>(edge.Get()).Get()), S_OK);
    LONG index = -1;
    ASSERT_EQ(query->get_TimeZoneIndex(edge.Get(), &index), S_OK);
    EXPECT_EQ(index, 1);
}

TEST_F(NetworkDatasetTest, PrepareTimeSucceedsUnlessMadeToFail) {
    ComPtr<INetworkQuery> query = QueryAs<INetworkQuery>(dataset_.Get());
    DATE from = 0;
    DATE to = 0;
    ASSERT_EQ(query->PrepareTime(46204.5, TimeUsage::kStart, &from, &to), S_OK);
    // The call answers with a span of time rather than one moment, and the span has to contain the
    // time asked for.
    EXPECT_LE(from, 46204.5);
    EXPECT_GE(to, 46204.5);
    const HRESULT planned = MakeHResult(0x8004511Fu);
    // Counts from here on: of the next two calls the first passes and the second returns the
    // planned code. The call made earlier is not part of this count.
    testing::FailAt("INetworkQuery.PrepareTime", 2, planned);
    EXPECT_EQ(query->PrepareTime(46204.5, TimeUsage::kEnd, &from, &to), S_OK);
    EXPECT_EQ(query->PrepareTime(46204.5, TimeUsage::kEnd, &from, &to), planned);
    // The call count, in contrast, includes the call before the plan, so it is 3. It is read
    // before the invalid call below, which might otherwise change it.
    EXPECT_EQ(testing::CallCount("INetworkQuery.PrepareTime"), 3u);
    EXPECT_EQ(query->PrepareTime(46204.5, 3, &from, &to), E_INVALIDARG);
}

TEST_F(NetworkDatasetTest, ForwardStarsAndAdjacenciesComeFromTheNetwork) {
    ComPtr<IForwardStar> star;
    const HRESULT hr = QueryAs<INetwork>(dataset_.Get())->CreateForwardStar(star.GetAddressOf());
    ASSERT_EQ(hr, S_OK);
    ComPtr<INetwork> network;
    ASSERT_EQ(star->get_Network(network.GetAddressOf()), S_OK);
    // The two pointers have different interface types and need not be equal even for one object,
    // so their identities are compared.
    EXPECT_EQ(IdentityOf(network.Get()), IdentityOf(dataset_.Get()));
    ComPtr<IForwardStarAdjacencies> adjacencies;
    ASSERT_EQ(QueryAs<INetworkQuery>(dataset_.Get())->CreateAdjacencies(adjacencies.GetAddressOf()), S_OK);
    LONG count = -1;
    // New adjacencies are an empty holder until a query fills them; starting at -1 shows that the
    // 0 was written.
    ASSERT_EQ(adjacencies->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(NetworkDatasetTest, PublishesAGridWithItsCounts) {
    // Four rows of five junctions give the 20 expected below. The seed is fixed, so each run works
    // on the same grid.
    GridSpec layout;
    layout.rows = 4;
    layout.cols = 5;
    layout.seed = 7;
    NetworkResult grid = GenerateGrid(layout);
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    ComPtr<INetworkDataset> dataset;
    ComPtr<IWorkspace> workspace;
    // Borrows the workspace that the fixture's dataset made for itself, so two datasets share one
    // workspace.
    ASSERT_EQ(QueryAs<IDatasetView>(dataset_.Get())->get_Workspace(workspace.GetAddressOf()), S_OK);
    ASSERT_EQ(CreateNetworkDataset(grid.network, workspace.Get(), u"Grid", dataset.GetAddressOf()), S_OK);
    // A given workspace is kept as given.
    ComPtr<IWorkspace> kept;
    ASSERT_EQ(QueryAs<IDatasetView>(dataset.Get())->get_Workspace(kept.GetAddressOf()), S_OK);
    EXPECT_EQ(kept.Get(), workspace.Get());
    ComPtr<INetworkQuery> query = QueryAs<INetworkQuery>(dataset.Get());
    LONG junctions = 0;
    LONG edges = 0;
    ASSERT_EQ(query->get_ElementCount(ElementTypeCode::kJunction, &junctions), S_OK);
    ASSERT_EQ(query->get_ElementCount(ElementTypeCode::kEdge, &edges), S_OK);
    EXPECT_EQ(junctions, grid.network->JunctionCount());
    EXPECT_EQ(edges, grid.network->EdgeCount());
    EXPECT_EQ(junctions, 20);

    // Each edge feature's shape spans its edges.
    ComPtr<IFeatureClass> features;
    // Points into the source list of the grid's model, so it stays valid while grid holds that
    // model. The first edge source is looked up by its type, without relying on the generator's
    // names or ids.
    const NetworkSource* edgeSource = nullptr;
    for (const NetworkSource& source : grid.network->Sources()) {
        if (source.elementType == ElementType::Edge) {
            edgeSource = &source;
            break;
        }
    }
    ASSERT_NE(edgeSource, nullptr);
    ComPtr<INetworkSource> source;
    ASSERT_EQ(dataset->get_SourceByID(edgeSource->id, source.GetAddressOf()), S_OK);
    ASSERT_EQ(source->get_FeatureClass(features.GetAddressOf()), S_OK);
    LONG count = 0;
    ASSERT_EQ(features->FeatureCount(nullptr, &count), S_OK);
    // The class must hold as many features as the model states for the source, which need not
    // equal the number of edges, since one feature can cover several.
    EXPECT_EQ(count, edgeSource->featureCount);
}

}  // namespace
}  // namespace host
