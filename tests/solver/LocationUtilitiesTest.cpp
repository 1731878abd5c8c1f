/*
 * Exercises the helpers that measure distances, name locations, index them by object id and copy
 * statuses between two classes. The distance tests need only points and references. The class
 * tests run on LocationClassTest, whose SetUp must open a context on the hand network before
 * AddTable can create classes in it. Rows are addressed by object ids that count up from 1 in
 * creation order, so entry i of a literal list is object i + 1. Failure cases arm a named host
 * call with FailAt, then check the returned HRESULT and what the outputs or rows still hold.
 */
#include "solver/LocationUtilities.h"

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/GreatCircle.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/ThreadError.h"

namespace meridane {
namespace {

using host::testing::ContextFixture;
using host::testing::MessageRecord;
using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using solver::SearchLocation;

// ---- distances

ComPtr<ISpatialReference> Reference(REFCLSID clsid, LONG unit = 0) {
    ComPtr<ISpatialReference> reference;
    EXPECT_EQ(host::testing::CreateObject(clsid, &reference), S_OK);
    // A nonzero unit is written through IProjectedCoordinateSystem, so it goes only with a
    // projected class. The default 0 leaves the unit alone, as the geographic and unknown
    // references need.
    if (unit != 0) {
        EXPECT_EQ(QueryAs<IProjectedCoordinateSystem>(reference.Get())->put_LinearUnitCode(unit), S_OK);
    }
    return reference;
}

// The reference may be null, which gives a point without a spatial reference.
ComPtr<IPoint> Point(double x, double y, ISpatialReference* reference) {
    ComPtr<IPoint> point;
    EXPECT_EQ(host::testing::CreateObject(CLSID_Point, &point), S_OK);
    EXPECT_EQ(point->PutCoords(x, y), S_OK);
    EXPECT_EQ(point->putref_SpatialReference(reference), S_OK);
    return point;
}

TEST(DistanceInMeters, AgreesWithTheGreatCircleOnTheSphere) {
    const ComPtr<ISpatialReference> geographic = Reference(CLSID_GeographicCoordinateSystem);
    // The fixed seed yields the same pairs on each run, so a failure can be repeated; the trace
    // below prints the coordinates of the failing pair.
    std::mt19937 random(17);
    std::uniform_real_distribution<double> longitude(-180.0, 180.0);
    // Stopping at 89 degrees leaves room for the step: a near pair reaches at most 89.05, still
    // short of the pole. Longitude has no such margin, so a near pair may run slightly past 180
    // and has to wrap.
    std::uniform_real_distribution<double> latitude(-89.0, 89.0);
    std::uniform_real_distribution<double> step(-0.05, 0.05);
    for (int i = 0; i < 200; ++i) {
        const double x1 = longitude(random);
        const double y1 = latitude(random);
        // Half the pairs anywhere on the globe, half within a few kilometres.
        const bool near = i % 2 == 0;
        const double x2 = near ? x1 + step(random) : longitude(random);
        const double y2 = near ? y1 + step(random) : latitude(random);
        SCOPED_TRACE(::testing::Message() << x1 << ", " << y1 << " to " << x2 << ", " << y2);
        const double expected = host::oracle::GreatCircleMeters(x1, y1, x2, y2);
        // The tolerance is relative plus one millimetre. For a pair 10,000 km apart it is about 11
        // mm; for a pair a few kilometres apart the relative part nearly vanishes and the fixed
        // millimetre absorbs the rounding.
        EXPECT_NEAR(
            DistanceInMeters(Point(x1, y1, geographic.Get()).Get(), Point(x2, y2, geographic.Get()).Get()),
            expected, 1e-9 * expected + 1e-3);
    }
    // The ends of the cosine: the same place, antipodes on the equator and the poles.
    const auto distance = [&](double x1, double y1, double x2, double y2) {
        return DistanceInMeters(Point(x1, y1, geographic.Get()).Get(), Point(x2, y2, geographic.Get()).Get());
    };
    // The comparison is exact on purpose. If rounding carries a cosine just past 1 or -1,
    // std::acos returns NaN, which fails these checks.
    EXPECT_EQ(distance(7.4, 43.7, 7.4, 43.7), 0.0);
    // Antipodes lie half a circumference apart, and on a sphere that is the same length along the
    // equator as from pole to pole, so both lines expect one value.
    EXPECT_EQ(distance(0.0, 0.0, 180.0, 0.0), 20037508.342789244);
    EXPECT_EQ(distance(0.0, 90.0, 0.0, -90.0), 20037508.342789244);
}

TEST(DistanceInMeters, ProjectedUnitsConvertAndAnythingElseIsZero) {
    const ComPtr<ISpatialReference> feet = Reference(CLSID_ProjectedCoordinateSystem, 3);
    const ComPtr<ISpatialReference> meters = Reference(CLSID_ProjectedCoordinateSystem, 9);
    const ComPtr<ISpatialReference> unknown = Reference(CLSID_UnknownCoordinateSystem);
    // The offsets 3 and 4 give a length of 5 units. In feet that is 5 * 0.3048 = 1.524 metres; in
    // metres it stays 5.
    EXPECT_DOUBLE_EQ(DistanceInMeters(Point(0, 0, feet.Get()).Get(), Point(3, 4, feet.Get()).Get()), 1.524);
    EXPECT_DOUBLE_EQ(DistanceInMeters(Point(0, 0, meters.Get()).Get(), Point(3, 4, meters.Get()).Get()), 5.0);
    // Without a known unit the result is 0.0 rather than an error, so a caller cannot tell this
    // case from two points at the same place.
    EXPECT_EQ(DistanceInMeters(Point(0, 0, unknown.Get()).Get(), Point(3, 4, unknown.Get()).Get()), 0.0);
    EXPECT_EQ(DistanceInMeters(Point(0, 0, nullptr).Get(), Point(3, 4, nullptr).Get()), 0.0);
    // The second point cannot be projected into the first's reference.
    EXPECT_EQ(DistanceInMeters(Point(0, 0, meters.Get()).Get(), Point(3, 4, feet.Get()).Get()), 0.0);
    EXPECT_EQ(DistanceInMeters(nullptr, Point(3, 4, meters.Get()).Get()), 0.0);
    EXPECT_EQ(DistanceInMeters(Point(0, 0, meters.Get()).Get(), nullptr), 0.0);
}

// ---- names and fields

TEST(LocationUtilities, NetworkLocationFieldsAreKnownInAnyCase) {
    // The false cases include near misses: SnapM differs from a known name in its last letter and
    // PosAlong2 merely begins with one, so a prefix match would fail here.
    const struct {
        const char16_t* name;
        bool expected;
    } cases[] = {
        {u"posalong", true},
        {u"POSALONG", true},
        {u"SourceID", true},
        {u"sourceoid", true},
        {u"SideOfEdge", true},
        {u"CurbApproach", true},
        {u"Status", true},
        {u"SnapX", true},
        {u"snapy", true},
        {u"SNAPZ", true},
        {u"distancetonetworkinmeters", true},
        {u"Name", false},
        {u"", false},
        {u"SnapM", false},
        {u"PosAlong2", false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.name));
        EXPECT_EQ(IsNetworkLocationField(c.name), c.expected);
    }
}

TEST(LocationUtilities, ObjectIdsHashWithFnv1aOverTheirFourBytes) {
    const ObjectIdHash hash;
    // The expected values are fixed so that a change of algorithm, width or byte order shows. 1
    // and 0x01020304 depend on the order in which the bytes are fed, and -1 covers a negative id.
    EXPECT_EQ(hash(0), 0x4d25767f9dce13f5u);
    EXPECT_EQ(hash(1), 0xad2aca7747985764u);
    EXPECT_EQ(hash(-1), 0x994f76653e2a3951u);
    EXPECT_EQ(hash(0x01020304), 0xb345225e3644edb5u);
}

// A context on the hand network with tables of Name and Status rows.
class LocationClassTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(
            ContextFixture::Create(host::testing::BuildHandNetwork().network, u"Route", u"Hand", &fixture_),
            S_OK);
    }

    ComPtr<ITable> AddTable(std::u16string_view name, bool withStatus = true) {
        ComPtr<IClassDefinition> definition =
            withStatus ? host::testing::MakeDefinition(
                             name, CLSID_Row, host::ShapeType::kNull,
                             {{u"Name", host::FieldType::kString}, {u"Status", host::FieldType::kInteger}})
                       : host::testing::MakeDefinition(name, CLSID_Row, host::ShapeType::kNull,
                                                       {{u"Name", host::FieldType::kString}});
        ComPtr<ITable> table;
        EXPECT_EQ(fixture_->AddClass(definition.Get(), table.GetAddressOf()), S_OK);
        return table;
    }

    // The index starts at -1, and AddRows takes a negative index to mean that the table has no
    // Status field.
    static LONG Field(ITable* table, const char16_t* name) {
        LONG index = -1;
        EXPECT_EQ(table->FindField(HxCore::BString(name), &index), S_OK);
        return index;
    }

    // One row per entry: its Name (null when given null) and its Status (null when negative).
    static void AddRows(ITable* table,
                        const std::vector<const char16_t*>& names,
                        const std::vector<int32_t>& statuses) {
        const LONG name = Field(table, u"Name");
        const LONG status = Field(table, u"Status");
        for (size_t i = 0; i < names.size(); ++i) {
            ComPtr<IRow> row;
            ASSERT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
            if (names[i]) {
                ASSERT_EQ(row->put_Value(name, HxCore::Variant(names[i])), S_OK);
            }
            // A statuses list shorter than names leaves the remaining rows without a written
            // Status, so {} writes none at all.
            if (status >= 0 && i < statuses.size() && statuses[i] >= 0) {
                ASSERT_EQ(row->put_Value(status, HxCore::Variant(statuses[i])), S_OK);
            }
            ASSERT_EQ(row->Store(), S_OK);
        }
    }

    static ComPtr<IRow> Row(ITable* table, LONG oid) {
        ComPtr<IRow> row;
        EXPECT_EQ(table->GetRow(oid, row.GetAddressOf()), S_OK);
        return row;
    }

    // Reads objects 1 to the row count, which holds only while no row has been deleted. A null
    // Status comes back as -1, mirroring the negative entries AddRows accepts.
    static std::vector<int32_t> Statuses(ITable* table) {
        std::vector<int32_t> statuses;
        LONG count = 0;
        EXPECT_EQ(table->RowCount(nullptr, &count), S_OK);
        for (LONG oid = 1; oid <= count; ++oid) {
            HxCore::Variant value;
            EXPECT_EQ(Row(table, oid)->get_Value(Field(table, u"Status"), &value), S_OK);
            statuses.push_back(value.IsEmptyOrNull() ? -1 : value.ToLong());
        }
        return statuses;
    }

    host::testing::ScopedHooks hooks_;
    // Members are destroyed in reverse order of declaration, so the context is released before
    // hooks_.
    std::unique_ptr<ContextFixture> fixture_;
};

TEST_F(LocationClassTest, TheTableNameOfAClass) {
    const ComPtr<ITable> stops = AddTable(u"Stops");
    HxCore::String name;
    ASSERT_EQ(GetClassTableName(stops.Get(), &name), S_OK);
    EXPECT_EQ(name, u"Stops");

    EXPECT_EQ(GetClassTableName(nullptr, &name), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
    // Makes the first get_Name call from here on fail. The preset text in kept then proves that a
    // failure leaves the caller's string untouched.
    host::testing::FailAt("IObjectClass.get_Name", 1, E_ACCESSDENIED);
    HxCore::String kept(u"kept");
    EXPECT_EQ(GetClassTableName(stops.Get(), &kept), E_ACCESSDENIED);
    EXPECT_EQ(kept, u"kept");
}

TEST_F(LocationClassTest, TheDisplayNameIsTheNameOrTheObjectId) {
    const ComPtr<ITable> stops = AddTable(u"Stops");
    // Seventeen rows give a two-digit object id. With row 17's name empty, the expected "OID 17"
    // proves that the id is written in decimal; hexadecimal would show 11.
    std::vector<const char16_t*> names(17, u"Stop");
    names[0] = u"Alpha";
    names[1] = u"";
    names[2] = nullptr;
    names[16] = u"";
    AddRows(stops.Get(), names, std::vector<int32_t>(17, 5));
    const LONG nameField = Field(stops.Get(), u"Name");

    const struct {
        const char* name;
        LONG oid;
        LONG field;
        const char16_t* expected;
    } cases[] = {
        {"a name", 1, nameField, u"Alpha"},
        {"an empty name", 2, nameField, u"OID 2"},
        {"a null name", 3, nameField, u"OID 3"},
        {"no name field", 1, -1, u"OID 1"},
        {"object id 17", 17, nameField, u"OID 17"},
        // A field of another type shows as its text.
        {"a number", 4, Field(stops.Get(), u"Status"), u"5"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HxCore::String name;
        LONG oid = 0;
        // The object id is returned even when a real name was found, so each case checks it as
        // well as the text.
        ASSERT_EQ(GetLocationDisplayName(Row(stops.Get(), c.oid).Get(), c.field, &name, &oid), S_OK);
        EXPECT_EQ(name, c.expected);
        EXPECT_EQ(oid, c.oid);
    }
}

// The name messages and progress texts show: the Name, else the unnamed text with the object id filled in.
TEST_F(LocationClassTest, TheLocationNameIsTheNameOrTheUnnamedText) {
    const ComPtr<ITable> facilities = AddTable(u"Facilities");
    AddRows(facilities.Get(), {u"Store 1", u"", nullptr}, {});

    const struct {
        LONG oid;
        const char16_t* expected;
    } cases[] = {{1, u"Store 1"}, {2, u"Unnamed (ObjectID = 2)"}, {3, u"Unnamed (ObjectID = 3)"}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.oid);
        HxCore::String name;
        ASSERT_EQ(GetLocationName(facilities.Get(), c.oid, &name), S_OK);
        EXPECT_EQ(name, c.expected);
    }
    HxCore::String name;
    // Object ids start at 1, so 0 is rejected as an argument instead of being turned into an
    // unnamed text.
    EXPECT_EQ(GetLocationName(facilities.Get(), 0, &name), E_INVALIDARG);
}

TEST_F(LocationClassTest, LocationsByObjectIdKeepTheLastRecordOfEachKey) {
    const ComPtr<ITable> stops = AddTable(u"Stops");
    AddRows(stops.Get(), {u"A", u"B"}, {});
    // Starts at -2, a value that is neither a field index nor the -1 of a missing field, so the
    // check for 0 below passes only if the reader was really called with it.
    LONG passedField = -2;
    // Stands in for the location reader. It delivers the object id in TargetCount, which the
    // loader uses as the key. Object 1 comes twice, with elements 10 and then 30, so the map ends
    // with two entries and 30 under key 1.
    const auto read = [&](ITable* table, LONG field, std::vector<SearchLocation>* records) {
        EXPECT_EQ(table, stops.Get());
        passedField = field;
        for (const auto& [oid, eid] : std::vector<std::pair<int32_t, int64_t>>{{1, 10}, {2, 20}, {1, 30}}) {
            SearchLocation record;
            record.TargetCount = oid;
            record.ElementEID = eid;
            records->push_back(record);
        }
        return S_OK;
    };
    const LocationsByObjectId locations = LoadLocationsByObjectId(stops.Get(), read);
    // The object-id field is the first field of every class made from a definition.
    EXPECT_EQ(passedField, 0);
    ASSERT_EQ(locations.size(), 2u);
    EXPECT_EQ(locations.at(1).ElementEID, 30);
    EXPECT_EQ(locations.at(2).ElementEID, 20);
    EXPECT_LE(locations.max_load_factor(), 1.0f);

    // The reader expects the stops table, so this line would also fail if a null class were passed
    // on to it.
    EXPECT_TRUE(LoadLocationsByObjectId(nullptr, read).empty());
    const auto failing = [](ITable*, LONG, std::vector<SearchLocation>* records) {
        // Adds a record before failing, so the empty result shows that records from a failed read
        // are dropped and not partly indexed.
        records->push_back(SearchLocation{});
        return E_FAIL;
    };
    EXPECT_TRUE(LoadLocationsByObjectId(stops.Get(), failing).empty());
    // A read that ran out of memory is no class without locations.
    const auto outOfMemory = [](ITable*, LONG, std::vector<SearchLocation>*) {
        return E_OUTOFMEMORY;
    };
    EXPECT_THROW(LoadLocationsByObjectId(stops.Get(), outOfMemory), std::bad_alloc);
}

class CopyLocationStatusTest : public LocationClassTest {
protected:
    void SetUp() override {
        // The base SetUp has to come first, because AddTable works through the context it creates.
        LocationClassTest::SetUp();
        input_ = AddTable(u"Stops");
        internal_ = AddTable(u"Origins");
        // Input rows 1 to 7, all at status 9.
        AddRows(input_.Get(), {u"Alpha", u"Bravo", u"", u"Delta", u"Echo", u"Foxtrot", u"Golf"},
                std::vector<int32_t>(7, 9));
        // Internal rows 1 to 7: 6 stands for an input row that does not take part, 7 for none.
        AddRows(internal_.Get(), {u"", u"", u"", u"", u"", u"", u""}, {1, 5, 3, 2, 4, 1, 3});
        // Pairs run from internal to input object id. 1 and 2 are crossed, so a copy that matched
        // rows by equal ids would swap the first two statuses and fail.
        const int32_t pairs[][2] = {{1, 2}, {2, 1}, {3, 3}, {4, 4}, {5, 5}, {6, 6}};
        for (const auto& [internal, input] : pairs) {
            internalToInput_.set(static_cast<uint32_t>(internal), input);
        }
        for (const int32_t oid : {1, 2, 3, 4, 5, 7}) {
            selection_.set(static_cast<uint32_t>(oid), true);
        }
        // Object 6 is stored with false rather than left out, so the copy must look at the value
        // and not just at whether the key exists.
        selection_.set(6, false);
        messages_ = host::testing::NewMessageList();
    }

    HRESULT Copy(LONG nameField, IGPMessages* messages) {
        return CopyLocationStatus(input_.Get(), internal_.Get(), u"Stops", nameField, messages,
                                  internalToInput_, selection_);
    }

    ComPtr<ITable> input_;
    ComPtr<ITable> internal_;
    ElementIdHashTable<int32_t> internalToInput_;
    ElementIdHashTable<bool> selection_;
    ComPtr<IGPMessages> messages_;
};

TEST_F(CopyLocationStatusTest, SelectedRowsTakeTheirInternalStatusWithItsMessage) {
    // Messages follow the order of the input rows. Statuses 5, 1, 3 and 2 each produce one, while
    // 4 on row 5 and 0 on row 7 produce none. Row 3 has an empty name and is therefore reported as
    // "OID 3".
    ASSERT_EQ(Copy(Field(input_.Get(), u"Name"), messages_.Get()), S_OK);
    // Row 1 takes internal row 2's status and row 2 internal row 1's; row 6 does not take part; row 7 has
    // no internal row.
    EXPECT_EQ(Statuses(input_.Get()), (std::vector<int32_t>{5, 1, 3, 2, 4, 9, 0}));
    const std::vector<MessageRecord> expected = {
        {0, 0, u"Location \"Alpha\" in \"Stops\" could not be reached on the network."},
        {0, 0, u"Location \"Bravo\" in \"Stops\" is unlocated."},
        {0, 0, u"Location \"OID 3\" in \"Stops\" is on a non-traversable network element position."},
        {0, 0,
         u"Location \"Delta\" in \"Stops\" does not have a corresponding network element. The network "
         u"dataset "
         u"needs to be rebuilt."},
    };
    EXPECT_EQ(host::testing::ReadMessages(messages_.Get()), expected);
}

TEST_F(CopyLocationStatusTest, WithoutANameFieldOrAMessageListOnlyTheStatusIsCopied) {
    // A name field of -1 silences the messages even though a list is supplied, while the statuses
    // are copied as usual.
    ASSERT_EQ(Copy(-1, messages_.Get()), S_OK);
    EXPECT_EQ(Statuses(input_.Get()), (std::vector<int32_t>{5, 1, 3, 2, 4, 9, 0}));
    EXPECT_TRUE(host::testing::ReadMessages(messages_.Get()).empty());
    ASSERT_EQ(Copy(Field(input_.Get(), u"Name"), nullptr), S_OK);
}

TEST_F(CopyLocationStatusTest, ClassesWithoutStatusAndHostFailuresAreErrors) {
    const ComPtr<ITable> plain = AddTable(u"Plain", false);

    const struct {
        const char* name;
        ITable* input;
        ITable* internal;
    } refused[] = {
        {"no input class", nullptr, internal_.Get()},
        {"no internal class", input_.Get(), nullptr},
        {"an input class without Status", plain.Get(), internal_.Get()},
        {"an internal class without Status", input_.Get(), plain.Get()},
    };

    // A null class and a class without a Status field are refused in the same way, and the check
    // after the loop shows that no input row was written.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            CopyLocationStatus(c.input, c.internal, u"Stops", -1, nullptr, internalToInput_, selection_),
            E_POINTER);
        EXPECT_EQ(TakeThreadError().description, u"Invalid pointer.");
    }
    EXPECT_EQ(Statuses(input_.Get()), std::vector<int32_t>(7, 9));

    // A failing write ends the copy; the rows written before it stay written.
    host::testing::FailAt("ICursor.UpdateRow", 2, E_ACCESSDENIED);
    // Row 1 is updated to 5 and reported, then the update of row 2 fails. The single message shows
    // that a row is reported only after its write succeeded; otherwise there would be two.
    EXPECT_EQ(Copy(Field(input_.Get(), u"Name"), messages_.Get()), E_ACCESSDENIED);
    EXPECT_EQ(Statuses(input_.Get()), (std::vector<int32_t>{5, 9, 9, 9, 9, 9, 9}));
    EXPECT_EQ(host::testing::ReadMessages(messages_.Get()).size(), 1u);
    host::testing::Reset();
    // A failure to add a message is returned to the caller too. Row 1 has status 5, which needs a
    // message, so the first AddText call already ends the copy.
    host::testing::FailAt("IGPMessages.AddText", 1, E_OUTOFMEMORY);
    EXPECT_EQ(Copy(Field(input_.Get(), u"Name"), messages_.Get()), E_OUTOFMEMORY);
}

}  // namespace
}  // namespace meridane
