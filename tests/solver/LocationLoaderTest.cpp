/*
 * Loads rows of a point class into search locations and checks the records, the list of invalid
 * indices, the Status values written back and the messages. The fixture builds a four-junction
 * network and a Stops class, AddRows writes rows with given network locations, and Load runs a new
 * loader with fixed defaults. A second step, CheckOnForwardStar, takes the loaded records and
 * narrows or rejects them by restrictions and barriers, so it must come after Load. The last tests
 * cover the map by object id and the number list parser behind the Cutoff field.
 */
#include "solver/LocationLoader.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "host/model/HnetParser.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "solver/LocationUtilities.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/ThreadError.h"

namespace meridane {
namespace {

using host::testing::ContextFixture;
using host::testing::MessageRecord;
using platform::testing::TakeThreadError;
using solver::SearchLocation;

// Street feature 1 is cut at its middle into edge 2 (first half) and edge 1 (second half), so that the
// element of the shared position comes second in feature order but has the smaller EID. Feature 2 (edge 4)
// is one-way against its direction; the ferry source is not locatable; junction 4 is a junction feature.
constexpr char kLoaderNetwork[] = R"(network name=Loader kind=2 sr=projected:9 resolution=0.001
source 1 Streets edge
source 2 Ferries edge locatable=0
source 3 Points junction
attribute Minutes cost units=21 default=1
attribute Oneway restriction default=1
junction 1 0 0
junction 2 100 0
junction 3 200 0
junction 4 200 100 source=3 feature=1
edge 1 2 3 source=1 feature=1 from=0.5 to=1 Minutes=1
edge 2 1 2 source=1 feature=1 from=0 to=0.5 Minutes=1
edge 3 3 4 source=2 feature=1 Minutes=1
edge 4 1 4 source=1 feature=2 Minutes=2 Oneway=true/false
)";

// A row of the test class: its network location (source 0 = unlocated) and optional values (empty when
// not given).
struct StopRow {
    const char16_t* name;
    LONG source = 0;
    LONG feature = 0;
    double position = 0.0;
    LONG side = 1;
    // Below 0 the field is not written. 0 is a value of its own, so it cannot stand for "not
    // given".
    LONG curb = -1;
    double startCost = 0.0;
    // A separate flag is needed because negative start costs are tested too, so no number is free
    // to mean "not given".
    bool hasStartCost = false;
    const char16_t* cutoff = nullptr;
};

// Each test gets its own network, class and message list, so object ids start at 1 in each.
class LocationLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const host::NetworkResult network = host::ParseHnet(kLoaderNetwork);
        ASSERT_TRUE(network.ok()) << network.error.message;
        ASSERT_EQ(ContextFixture::Create(network.network, u"Route", u"Loader", &fixture_), S_OK);
        ComPtr<IClassDefinition> definition;
        static constexpr host::testing::FieldDescription kFields[] = {
            {u"Name", host::FieldType::kString},        {u"SourceID", host::FieldType::kInteger},
            {u"SourceOID", host::FieldType::kInteger},  {u"PosAlong", host::FieldType::kDouble},
            {u"SideOfEdge", host::FieldType::kInteger}, {u"CurbApproach", host::FieldType::kInteger},
            {u"Status", host::FieldType::kInteger},     {u"StartCost", host::FieldType::kDouble},
            {u"Cutoff", host::FieldType::kString},
        };
        ASSERT_EQ(host::testing::CreateClassDefinition(u"Stops", CLSID_PointLocationFeature,
                                                       host::ShapeType::kPoint, kFields, true,
                                                       definition.GetAddressOf()),
                  S_OK);
        ASSERT_EQ(fixture_->AddClass(definition.Get(), stops_.GetAddressOf()), S_OK);
        ASSERT_EQ(fixture_->Dataset()->QueryInterface(IID_PPV_ARGS(query_.GetAddressOf())), S_OK);
        messages_ = host::testing::NewMessageList();
    }

    LONG Field(const char16_t* name) const {
        LONG index = -1;
        EXPECT_EQ(stops_->FindField(HxCore::BString(name), &index), S_OK);
        return index;
    }

    // Works in two passes: the points are inserted with their names to get object ids, and then
    // each row is fetched to fill in its fields. All points are at (10, 10), far from the
    // positions given, so the element found must come from the location fields and not from the
    // shape.
    void AddRows(const std::vector<StopRow>& rows) {
        std::vector<host::testing::NamedPoint> points;
        for (const StopRow& row : rows) {
            points.push_back({row.name, 10.0, 10.0});
        }
        std::vector<LONG> oids;
        ASSERT_EQ(ContextFixture::InsertPoints(stops_.Get(), points, &oids), S_OK);
        for (size_t i = 0; i < rows.size(); ++i) {
            const StopRow& r = rows[i];
            ComPtr<IRow> row;
            ASSERT_EQ(stops_->GetRow(oids[i], row.GetAddressOf()), S_OK);
            // With source 0 the four location fields stay as they were inserted, which makes the
            // row unlocated.
            if (r.source > 0) {
                ASSERT_EQ(row->put_Value(Field(u"SourceID"), HxCore::Variant(int32_t{r.source})), S_OK);
                ASSERT_EQ(row->put_Value(Field(u"SourceOID"), HxCore::Variant(int32_t{r.feature})), S_OK);
                ASSERT_EQ(row->put_Value(Field(u"PosAlong"), HxCore::Variant(r.position)), S_OK);
                ASSERT_EQ(row->put_Value(Field(u"SideOfEdge"), HxCore::Variant(int32_t{r.side})), S_OK);
            }
            if (r.curb >= 0) {
                ASSERT_EQ(row->put_Value(Field(u"CurbApproach"), HxCore::Variant(int32_t{r.curb})), S_OK);
            }
            if (r.hasStartCost) {
                ASSERT_EQ(row->put_Value(Field(u"StartCost"), HxCore::Variant(r.startCost)), S_OK);
            }
            if (r.cutoff) {
                ASSERT_EQ(row->put_Value(Field(u"Cutoff"), HxCore::Variant(r.cutoff)), S_OK);
            }
            // The values written above reach the table only with this call.
            ASSERT_EQ(row->Store(), S_OK);
        }
    }

    // Walks the ids from 1 to the row count, so it works only while no row has been deleted. An
    // empty Status gives -1, which here means that the loader wrote nothing.
    std::vector<int32_t> Statuses() const {
        std::vector<int32_t> statuses;
        LONG count = 0;
        EXPECT_EQ(stops_->RowCount(nullptr, &count), S_OK);
        for (LONG oid = 1; oid <= count; ++oid) {
            ComPtr<IRow> row;
            HxCore::Variant value;
            EXPECT_EQ(stops_->GetRow(oid, row.GetAddressOf()), S_OK);
            EXPECT_EQ(row->get_Value(Field(u"Status"), &value), S_OK);
            statuses.push_back(value.IsEmptyOrNull() ? -1 : value.ToLong());
        }
        return statuses;
    }

    LocationValueFields ValueFields() const {
        LocationValueFields fields;
        // Only these two fields are connected to columns; the others keep their default index.
        fields.fields[LocationValueFields::kStartCost].index = Field(u"StartCost");
        fields.fields[LocationValueFields::kCutoff].index = Field(u"Cutoff");
        return fields;
    }

    // The defaults are chosen to be recognizable: a row without a start cost must come out with
    // 1.5.
    HRESULT Load(HeapArray<SearchLocation>* records, HeapArray<int32_t>* invalid) {
        LocationLoader loader;
        LocationValueFields fields = ValueFields();
        LocationDefaults defaults;
        defaults.startCost = 1.5;
        defaults.targetCount = SearchLocation::kAllTargets;
        return loader.Load(query_.Get(), messages_.Get(), false, u"Stops", stops_.Get(), &fields, defaults,
                           records, invalid);
    }

    static std::vector<int32_t> Values(const HeapArray<int32_t>& array) {
        return {array.begin(), array.end()};
    }

    host::testing::ScopedHooks hooks_;
    std::unique_ptr<ContextFixture> fixture_;
    ComPtr<ITable> stops_;
    ComPtr<INetworkQuery> query_;
    ComPtr<IGPMessages> messages_;
};

TEST_F(LocationLoaderTest, RowsBecomeRecordsAndUnusableRowsAreReported) {
    // Row n gets object id n. The record numbers fall behind because the third and fourth rows
    // give no record.
    AddRows({
        {u"Joint", 1, 1, 0.5, 1},                                  // record 0: edge 1, its start
        {u"Middle", 1, 1, 0.25, 1, 1},                             // record 1: edge 2, along only
        {u"", 0},                                                  // unlocated: -1
        {u"Ferry", 2, 1, 0.5},                                     // unlocatable source: -1, Status 2
        {u"Corner", 3, 1, 0.0, 2, 2},                              // record 2: junction 4
        {u"List", 1, 2, 0.5, 2, 1, 0.0, false, u" [10, 20, 5] "},  // record 3: cutoff 20
        {u"Zero", 1, 2, 0.5, 1, -1, 0.0, false, u"0"},             // record 4: invalid, Status 4
        {u"Negative", 1, 2, 0.5, 1, -1, -1.0, true},               // record 5: invalid, Status 4
        {u"Lost", 1, 99, 0.5},                                     // record 6: no element, Status 2
    });
    HeapArray<SearchLocation> records;
    HeapArray<int32_t> invalid;
    ASSERT_EQ(Load(&records, &invalid), S_OK);

    // Nine rows less the unlocated one and the one on the ferry source. A row that has no network
    // element still gets a record.
    ASSERT_EQ(records.count(), 7);
    // A row without a record is listed as -1, one with a record by its index in the array and not
    // by its object id. Zero, Negative and Lost are therefore 4, 5 and 6.
    EXPECT_EQ(Values(invalid), (std::vector<int32_t>{-1, -1, 4, 5, 6}));

    const SearchLocation& joint = records[0];
    // Index holds the object id of the row, not the place in the array.
    EXPECT_EQ(joint.Index, 1);
    EXPECT_EQ(joint.ElementType, SearchLocation::kEdge);
    // Position 0.5 on feature 1 is both the end of edge 2 and the start of edge 1. The smaller EID
    // wins, so the record sits at the start of edge 1, at 0.0.
    EXPECT_EQ(joint.ElementEID, 1);
    EXPECT_DOUBLE_EQ(joint.Position, 0.0);
    EXPECT_EQ(joint.HasPoint, 1);
    EXPECT_DOUBLE_EQ(joint.X, 10.0);
    // Without a curb approach both directions stay open.
    EXPECT_EQ(joint.SideAlong + joint.SideAgainst, 2);
    EXPECT_DOUBLE_EQ(joint.StartCost, 1.5);
    // An empty cutoff means no limit, written as the largest double.
    EXPECT_EQ(joint.Cutoff, DBL_MAX);
    EXPECT_EQ(joint.TargetCount, SearchLocation::kAllTargets);

    const SearchLocation& middle = records[1];
    EXPECT_EQ(middle.ElementEID, 2);
    // Edge 2 covers the feature from 0 to 0.5, so 0.25 on the feature is 0.25 / 0.5 = 0.5 on the
    // edge. SourcePosition keeps the value as given.
    EXPECT_DOUBLE_EQ(middle.Position, 0.5);
    EXPECT_DOUBLE_EQ(middle.SourcePosition, 0.25);
    // Right side only, located on the right: reached along the edge only.
    EXPECT_EQ(middle.CurbApproach, 1);
    EXPECT_EQ(middle.SideAlong, 1);
    EXPECT_EQ(middle.SideAgainst, 0);

    const SearchLocation& corner = records[2];
    EXPECT_EQ(corner.Index, 5);
    EXPECT_EQ(corner.ElementType, SearchLocation::kJunction);
    EXPECT_EQ(corner.ElementEID, 4);
    // Left side only, located on the left: along only as well.
    EXPECT_EQ(corner.SideAlong, 1);
    EXPECT_EQ(corner.SideAgainst, 0);

    const SearchLocation& list = records[3];
    EXPECT_EQ(list.ElementEID, 4);
    // The largest number in the list counts, and the spaces around the brackets do no harm.
    EXPECT_DOUBLE_EQ(list.Cutoff, 20.0);
    // Right side only, located on the left: against only.
    EXPECT_EQ(list.SideAlong, 0);
    EXPECT_EQ(list.SideAgainst, 1);

    // An EID of -1 marks a record for which no element was found, so it must not be used to look
    // one up.
    EXPECT_EQ(records[6].ElementEID, -1);
    // The unlocated third row is reported but its Status is not written. An unlocatable source and
    // a lacking element give 2, a bad value gives 4.
    EXPECT_EQ(Statuses(), (std::vector<int32_t>{-1, -1, -1, 2, -1, -1, 4, 4, 2}));

    const auto warning = [](uint32_t code, std::u16string text) {
        // The codes do not fit a signed LONG as positive numbers; the cast keeps their bits, which
        // turns them negative.
        return MessageRecord{50, static_cast<LONG>(code), std::move(text)};
    };
    // The messages come in row order. The third row has no name, so its object id takes the place
    // of one.
    EXPECT_EQ(
        host::testing::ReadMessages(messages_.Get()),
        (std::vector<MessageRecord>{
            warning(0x80045006u, u"Location \"Unnamed (ObjectID = 3)\" in \"Stops\" is unlocated."),
            warning(0x800450E9u,
                    u"Location \"Ferry\" in \"Stops\" is located on an unlocatable network source."),
            warning(0x80045022u, u"Invalid value in field Cutoff while loading Stops (ObjectID 7)."),
            warning(0x80045022u, u"Invalid value in field StartCost while loading Stops (ObjectID 8)."),
            warning(0x80045006u,
                    u"Location \"Lost\" in \"Stops\" does not have a corresponding network element. The "
                    u"network dataset needs to be rebuilt."),
        }));
}

// A cutoff field with a domain: a value the domain admits is still read as a number list that must be
// positive.
TEST_F(LocationLoaderTest, ACutoffTheDomainAdmitsMustStillBeAPositiveNumberList) {
    ComPtr<ICodedValueDomain> codes;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CodedValueDomain, &codes), S_OK);
    ComPtr<IDomain> domain;
    ASSERT_EQ(codes.As(&domain), S_OK);
    ASSERT_EQ(domain->put_FieldType(host::FieldType::kString), S_OK);
    // All five texts are made members of the domain, so the domain lets each of them pass. Any row
    // rejected below is rejected by the number check alone.
    for (const char16_t* code : {u"0", u"-5", u"[10, 20, 5]", u"abc", u"7"}) {
        ASSERT_EQ(codes->AddCode(HxCore::Variant(code), HxCore::BString(code)), S_OK);
    }
    ComPtr<IFields> fields;
    ComPtr<IField> cutoff;
    ASSERT_EQ(stops_->get_Fields(fields.GetAddressOf()), S_OK);
    ASSERT_EQ(fields->get_Field(Field(u"Cutoff"), cutoff.GetAddressOf()), S_OK);
    ASSERT_EQ(cutoff->putref_Domain(domain.Get()), S_OK);

    AddRows({
        {u"Zero", 1, 2, 0.5, 1, -1, 0.0, false, u"0"},            // a member, not positive: invalid
        {u"Negative", 1, 2, 0.5, 1, -1, 0.0, false, u"-5"},       // a member, not positive: invalid
        {u"List", 1, 2, 0.5, 1, -1, 0.0, false, u"[10, 20, 5]"},  // record 2: cutoff 20
        {u"Text", 1, 2, 0.5, 1, -1, 0.0, false, u"abc"},          // a member, not a number: invalid
        {u"Seven", 1, 2, 0.5, 1, -1, 0.0, false, u"7"},           // record 4: cutoff 7
    });
    HeapArray<SearchLocation> records;
    HeapArray<int32_t> invalid;
    ASSERT_EQ(Load(&records, &invalid), S_OK);
    ASSERT_EQ(records.count(), 5);
    // Each row has a location and so gets a record. The invalid ones are listed by index, with no
    // -1 among them.
    EXPECT_EQ(Values(invalid), (std::vector<int32_t>{0, 1, 3}));
    EXPECT_DOUBLE_EQ(records[2].Cutoff, 20.0);
    EXPECT_DOUBLE_EQ(records[4].Cutoff, 7.0);
    EXPECT_EQ(Statuses(), (std::vector<int32_t>{4, 4, -1, 4, -1}));
}

TEST_F(LocationLoaderTest, AnEmptyClassAndBadArguments) {
    HeapArray<SearchLocation> records;
    HeapArray<int32_t> invalid;
    // No rows is not an error: the load succeeds and both arrays stay empty.
    ASSERT_EQ(Load(&records, &invalid), S_OK);
    EXPECT_EQ(records.count(), 0);
    EXPECT_EQ(invalid.count(), 0);

    LocationLoader loader;
    LocationValueFields fields;
    // The query and the table are both required. Each is left out in turn, with the other one
    // given.
    EXPECT_EQ(loader.Load(nullptr, nullptr, false, u"Stops", stops_.Get(), &fields, {}, &records, &invalid),
              E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
    EXPECT_EQ(loader.Load(query_.Get(), nullptr, false, u"Stops", nullptr, &fields, {}, &records, &invalid),
              E_INVALIDARG);
}

TEST_F(LocationLoaderTest, AHostFailureEndsTheLoad) {
    AddRows({{u"A", 1, 1, 0.25}, {u"B", 1, 2, 0.5}});
    HeapArray<SearchLocation> records;
    HeapArray<int32_t> invalid;
    // The very first step through the network elements fails. The loader has to pass that code on
    // unchanged and not turn it into unlocated rows.
    host::testing::FailAt("IEnumNetworkElement.Next", 1, E_ACCESSDENIED);
    EXPECT_EQ(Load(&records, &invalid), E_ACCESSDENIED);
}

TEST_F(LocationLoaderTest, TheForwardStarCheckNarrowsAndRejects) {
    AddRows({
        {u"Joint", 1, 1, 0.5, 1},       // edge 1: both directions
        {u"OneWay", 1, 2, 0.5, 1},      // edge 4: against only
        {u"OneWayLeft", 1, 2, 0.5, 2},  // edge 4, left side: against only
        {u"Corner", 3, 1, 0.0},         // junction 4, a barrier below
        {u"Blocked", 1, 1, 0.25},       // edge 2, blocked both ways below
    });
    HeapArray<SearchLocation> records;
    HeapArray<int32_t> invalid;
    // The load alone finds nothing wrong. One-way rules and barriers are unknown to it, so all
    // changes below come from the second step.
    ASSERT_EQ(Load(&records, &invalid), S_OK);
    ASSERT_EQ(records.count(), 5);
    ASSERT_EQ(invalid.count(), 0);

    ComPtr<IForwardStar> forwardStar;
    ComPtr<INetworkAttribute> oneway;
    ComPtr<INetworkAttribute> minutes;
    ASSERT_EQ(fixture_->CreateForwardStar(forwardStar.GetAddressOf()), S_OK);
    ASSERT_EQ(fixture_->Attribute(u"Oneway", oneway.GetAddressOf()), S_OK);
    ASSERT_EQ(fixture_->Attribute(u"Minutes", minutes.GetAddressOf()), S_OK);
    // The one-way rule takes effect only once the attribute is added. Edge 4 is then closed along
    // its direction and open against it.
    ASSERT_EQ(forwardStar->AddRestrictionAttribute(oneway.Get()), S_OK);
    ASSERT_EQ(forwardStar->AddJunctionBarrier(4), S_OK);
    // A barrier covers one direction only, so it takes two, each over the full length, to close
    // edge 2.
    ASSERT_EQ(forwardStar->AddEdgeBarrier(2, 1, 0.0, 1.0), S_OK);
    ASSERT_EQ(forwardStar->AddEdgeBarrier(2, 2, 0.0, 1.0), S_OK);
    LONG minutesId = 0;
    ASSERT_EQ(minutes->get_ID(&minutesId), S_OK);

    LocationLoader loader;
    ASSERT_EQ(loader.CheckOnForwardStar(forwardStar.Get(), minutesId, messages_.Get(), false, u"Stops",
                                        stops_.Get(), &records, &invalid),
              S_OK);
    // The barred junction and the edge closed both ways are added to the invalid list by index.
    EXPECT_EQ(Values(invalid), (std::vector<int32_t>{3, 4}));
    // Edge 1 has no restriction, so its record stays open both ways and its curb approach is left
    // at 0.
    EXPECT_EQ(records[0].SideAlong + records[0].SideAgainst, 2);
    EXPECT_EQ(records[0].CurbApproach, 0);
    for (const int32_t i : {1, 2}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].SideAlong, 0);
        EXPECT_EQ(records[i].SideAgainst, 1);
    }
    // The curb approach is rewritten to fit the one direction left. A curb approach that differs
    // from the side of the edge means against only, so side 1 gives 2 and side 2 gives 1.
    EXPECT_EQ(records[1].CurbApproach, 2);
    EXPECT_EQ(records[2].CurbApproach, 1);
    // Status 3 marks the rejected rows. Narrowed rows are not written.
    EXPECT_EQ(Statuses(), (std::vector<int32_t>{-1, -1, -1, 3, 3}));
    const std::vector<MessageRecord> messages = host::testing::ReadMessages(messages_.Get());
    // The list is shared with the load above, so two messages in all also means that the load and
    // the narrowing added none.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0],
              (MessageRecord{
                  50, static_cast<LONG>(0x80045007u),
                  u"Location \"Corner\" in \"Stops\" is on a non-traversable network element position."}));

    // Without a forward star nothing can be decided.
    EXPECT_EQ(loader.CheckOnForwardStar(nullptr, minutesId, nullptr, false, u"Stops", stops_.Get(), &records,
                                        &invalid),
              E_UNEXPECTED);
}

TEST_F(LocationLoaderTest, LocationsByObjectIdReadThroughTheLoader) {
    AddRows({{u"A", 1, 1, 0.5}, {u"B", 0}, {u"C", 1, 2, 0.5}});
    const LocationsByObjectId locations = LoadLocationsByObjectId(stops_.Get(), query_.Get());
    // B is unlocated and so has no entry. The keys are object ids, which is why C is found under 3
    // and not under 2.
    ASSERT_EQ(locations.size(), 2u);
    EXPECT_EQ(locations.at(1).ElementEID, 1);
    EXPECT_EQ(locations.at(3).ElementEID, 4);
    EXPECT_EQ(locations.at(3).Index, 3);
    // A null query gives an empty map and no error. The cast gives the null its pointer type.
    EXPECT_TRUE(LoadLocationsByObjectId(stops_.Get(), static_cast<INetworkQuery*>(nullptr)).empty());
}

TEST(ParseNumberList, ReadsTheLargestNumber) {
    struct Case {
        const char16_t* text;
        HRESULT expected;
        double value;
    };

    // Spaces separate numbers outside brackets and commas inside them. The search for the largest
    // starts from 0, so a list with only negative numbers gives 0, which a caller that needs a
    // positive value can then refuse.
    const Case cases[] = {
        {u"[10, 20, 5]", S_OK, 20.0},
        {u"  7 3.5  ", S_OK, 7.0},
        {u"-4", S_OK, 0.0},  // the largest, starting from 0
        {u"12", S_OK, 12.0},
        {u"10,20", MakeHResult(0x8004502Eu), 0.0},  // the list separator outside brackets
        {u"ten", MakeHResult(0x8004502Eu), 0.0},
        {u"   ", MakeHResult(0x8004502Fu), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.text));
        // Starts at a value that no row expects, so the failing rows can show that the result is
        // left untouched.
        double value = -1.0;
        const HRESULT hr = ParseNumberList(HxCore::Variant(std::u16string_view(c.text)), &value);
        EXPECT_EQ(hr, c.expected);
        if (SUCCEEDED(c.expected)) {
            EXPECT_DOUBLE_EQ(value, c.value);
        } else {
            EXPECT_EQ(value, -1.0);
            // A failure must also leave an error text on the thread. Taking it here keeps it from
            // being read in the next case.
            EXPECT_FALSE(TakeThreadError().description.empty());
        }
    }
    double value = 0.0;
    // A value that is already a number is accepted as it is, without being written as text.
    EXPECT_EQ(ParseNumberList(HxCore::Variant(2.5), &value), S_OK);
    EXPECT_DOUBLE_EQ(value, 2.5);
}

}  // namespace
}  // namespace meridane
