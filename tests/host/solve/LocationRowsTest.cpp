// The location interfaces of rows of classes made from class definitions: which rows answer them, network
// locations and snaps kept in the location fields across Store and reread, location ranges kept in the
// "Locations" BLOB, traversal-row fields, and the failures of missing or malformed backing fields.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/traversal.h"
#include "host/location/LocationRanges.h"
#include "host/location/NetworkLocation.h"
#include "host/solve/ClassFromDefinition.h"
#include "platform/com/memstream.h"
#include "platform/com/variant.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using testing::Create;
using testing::MakeDefinition;

// Checks how rows expose location data through COM interfaces that are backed by ordinary table
// fields. The tests build a table from a class definition, create a row or row buffer, and write
// through an interface such as INetworkLocationRow. They then read the result back through the
// same interface, through the raw field values, or both. The static helpers hold no state, so each
// test makes its own table. Where persistence matters, Store or a cursor insert has to come before
// GetRow, which fetches the row again by object ID.
class LocationRowsTest : public testing::HostTest {
protected:
    // Returns a null table if creation fails. EXPECT_EQ records the failure without returning, and
    // ASSERT_EQ cannot be used here because it needs a function that returns void.
    static ComPtr<ITable> MakeClass(IClassDefinition* definition) {
        ComPtr<ITable> table;
        EXPECT_EQ(CreateClassFromDefinition(definition, nullptr, table.GetAddressOf()), S_OK);
        return table;
    }

    // Builds a separate location object for each call, so a test can pass one to a row without
    // sharing it with another row. A setter that fails is reported, but the partly filled object
    // is still returned.
    static ComPtr<INetworkLocation> MakeLocation(LONG sourceId, LONG oid, double position, LONG side) {
        ComPtr<INetworkLocation> location = Create<INetworkLocation>(CLSID_NetworkLocation);
        EXPECT_EQ(location->put_SourceID(sourceId), S_OK);
        EXPECT_EQ(location->put_SourceOID(oid), S_OK);
        EXPECT_EQ(location->put_PosAlong(position), S_OK);
        EXPECT_EQ(location->put_SideOfEdge(side), S_OK);
        return location;
    }

    // Copies the row's location into a plain struct that tests can compare with one EXPECT_EQ. The
    // row must answer INetworkLocationRow.
    static NetworkLocationValues LocationOf(IUnknown* row) {
        ComPtr<INetworkLocation> location;
        EXPECT_EQ(QueryAs<INetworkLocationRow>(row)->get_NetworkLocation(location.GetAddressOf()), S_OK);
        NetworkLocationValues values;
        // A failed get_NetworkLocation can leave the pointer null. The failure is already recorded
        // by then, and the caller gets default values instead of a null dereference.
        if (location) {
            EXPECT_EQ(ReadNetworkLocation(location.Get(), &values), S_OK);
        }
        return values;
    }

    // Reads a field by name, bypassing the location interfaces. The table is needed because it
    // maps names to indexes, while the row takes only an index.
    static HxCore::Variant ValueOf(IRowBuffer* row, IClass* table, const char16_t* field) {
        LONG index = -1;
        EXPECT_EQ(table->FindField(HxCore::BString(field), &index), S_OK);
        HxCore::Variant value;
        EXPECT_EQ(row->get_Value(index, &value), S_OK);
        return value;
    }
};

TEST_F(LocationRowsTest, RowsAnswerTheInterfacesTheirClassCallsFor) {
    // One class definition with the interfaces its rows should answer. The networkLocation flag
    // also covers ISnapRow, since the loop expects both or neither.
    struct Case {
        const char* name;
        ComPtr<IClassDefinition> definition;
        bool networkLocation;
        bool ranges;
        bool traversal;
    };

    // The first case has a SourceID field yet expects no interface, so that name alone must not
    // turn a plain row into a location or traversal row. The last case adds SourceOID and EID to a
    // plain feature and expects ITraversalRow.
    const Case cases[] = {
        {"plain rows",
         MakeDefinition(u"A", CLSID_Row, ShapeType::kNull, {{u"SourceID", FieldType::kInteger}}), false,
         false, false},
        {"plain features", MakeDefinition(u"B", CLSID_Feature, ShapeType::kPoint, {}), false, false, false},
        {"point locations", testing::MakePointLocationDefinition(), true, false, false},
        {"line and polygon locations", testing::MakeLineAndPolygonDefinition(), false, true, false},
        // The traversal fields make a traversal row whatever the row class.
        {"traversal rows",
         MakeDefinition(u"C", CLSID_Feature, ShapeType::kPolyline,
                        {{u"SourceID", FieldType::kInteger},
                         {u"SourceOID", FieldType::kInteger},
                         {u"EID", FieldType::kInteger}}),
         false, false, true},
    };
    for (const Case& row : cases) {
        // The checks are shared by all cases, so the trace is what tells which definition a
        // failure belongs to.
        SCOPED_TRACE(row.name);
        ComPtr<ITable> table = MakeClass(row.definition.Get());
        ComPtr<IRow> stored;
        ComPtr<IRowBuffer> buffer;
        ASSERT_EQ(table->CreateRow(stored.GetAddressOf()), S_OK);
        ASSERT_EQ(table->CreateRowBuffer(buffer.GetAddressOf()), S_OK);
        // Stored rows and row buffers are created by different calls, so both are held to the same
        // expectations. The casts give the braced list a single element type, which the range-for
        // needs to deduce it.
        for (IUnknown* object :
             {static_cast<IUnknown*>(stored.Get()), static_cast<IUnknown*>(buffer.Get())}) {
            // Reused for the four queries. ReleaseAndGetAddressOf drops the reference from the
            // previous successful query before the next one writes the pointer.
            ComPtr<IUnknown> answer;
            EXPECT_EQ(
                SUCCEEDED(object->QueryInterface(INetworkLocationRow::kIid,
                                                 reinterpret_cast<void**>(answer.ReleaseAndGetAddressOf()))),
                row.networkLocation);
            EXPECT_EQ(SUCCEEDED(object->QueryInterface(
                          ISnapRow::kIid, reinterpret_cast<void**>(answer.ReleaseAndGetAddressOf()))),
                      row.networkLocation);
            EXPECT_EQ(
                SUCCEEDED(object->QueryInterface(ILocationRangesRow::kIid,
                                                 reinterpret_cast<void**>(answer.ReleaseAndGetAddressOf()))),
                row.ranges);
            EXPECT_EQ(SUCCEEDED(object->QueryInterface(
                          ITraversalRow::kIid, reinterpret_cast<void**>(answer.ReleaseAndGetAddressOf()))),
                      row.traversal);
        }
    }
}

TEST_F(LocationRowsTest, APointLocationRowKeepsItsLocationAfterStoreAndReread) {
    ComPtr<ITable> table = MakeClass(testing::MakePointLocationDefinition().Get());
    ComPtr<IRow> row;
    ASSERT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
    // A new row reads as unlocated.
    EXPECT_FALSE(LocationOf(row.Get()).IsLocated());
    // The temporary location lives until the end of this full expression, so the raw pointer is
    // valid during the call. The later checks then depend on the values the row kept, not on this
    // object.
    ASSERT_EQ(QueryAs<INetworkLocationRow>(row.Get())->putref_NetworkLocation(
                  MakeLocation(2, 17, 0.375, SideOfEdge::kLeft).Get()),
              S_OK);
    ASSERT_EQ(row->Store(), S_OK);
    LONG oid = 0;
    ASSERT_EQ(row->get_OID(&oid), S_OK);

    ComPtr<IRow> reread;
    ASSERT_EQ(table->GetRow(oid, reread.GetAddressOf()), S_OK);
    // The position 0.375 is 3/8, which a double holds exactly, so exact equality is a fair check
    // after the round trip.
    const NetworkLocationValues expected{2, 17, 0.375, SideOfEdge::kLeft};
    EXPECT_EQ(LocationOf(reread.Get()), expected);
    // The location lives in the ordinary fields.
    EXPECT_EQ(ValueOf(reread.Get(), table.Get(), u"SourceOID").lVal, 17);
    EXPECT_EQ(ValueOf(reread.Get(), table.Get(), u"PosAlong").dblVal, 0.375);

    // A feature buffer given a location before it is inserted writes it into the new row.
    ComPtr<IFeatureBuffer> buffer;
    // The buffer is made through IFeatureClass but inserted through a table cursor, which is why
    // it is queried for IRowBuffer below.
    ASSERT_EQ(QueryAs<IFeatureClass>(table.Get())->CreateFeatureBuffer(buffer.GetAddressOf()), S_OK);
    ASSERT_EQ(QueryAs<INetworkLocationRow>(buffer.Get())
                  ->putref_NetworkLocation(MakeLocation(1, 3, 1.0, SideOfEdge::kRight).Get()),
              S_OK);
    ComPtr<ICursor> cursor;
    ASSERT_EQ(table->Insert(VARIANT_TRUE, cursor.GetAddressOf()), S_OK);
    HxCore::Variant inserted;
    // The new row's object ID comes back in the variant and is the key for GetRow. Flush runs
    // first, so that the read does not depend on an insert still pending in the cursor.
    ASSERT_EQ(cursor->InsertRow(QueryAs<IRowBuffer>(buffer.Get()).Get(), &inserted), S_OK);
    ASSERT_EQ(cursor->Flush(), S_OK);
    ASSERT_EQ(table->GetRow(inserted.lVal, reread.ReleaseAndGetAddressOf()), S_OK);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into more macro arguments.
    EXPECT_EQ(LocationOf(reread.Get()), (NetworkLocationValues{1, 3, 1.0, SideOfEdge::kRight}));

    // The location handed out is a new object each time: changing it leaves the row alone.
    ComPtr<INetworkLocation> handed;
    ASSERT_EQ(QueryAs<INetworkLocationRow>(reread.Get())->get_NetworkLocation(handed.GetAddressOf()), S_OK);
    ASSERT_EQ(handed->put_SourceOID(99), S_OK);
    // The row still gives 3, the value inserted through the buffer, although the object handed out
    // now holds 99.
    EXPECT_EQ(LocationOf(reread.Get()).sourceOid, 3);
    EXPECT_EQ(QueryAs<INetworkLocationRow>(reread.Get())->putref_NetworkLocation(nullptr), E_INVALIDARG);
}

// Sets a snap point and distance, checks the four fields behind them after a reread, then clears
// them.
TEST_F(LocationRowsTest, SnapFieldsAreWrittenAndCleared) {
    ComPtr<ITable> table = MakeClass(testing::MakePointLocationDefinition().Get());
    ComPtr<IRow> row;
    ASSERT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
    ComPtr<IPoint> point = Create<IPoint>(CLSID_Point);
    ASSERT_EQ(point->PutCoords(10.5, -3.25), S_OK);
    ComPtr<ISnapRow> snap = QueryAs<ISnapRow>(row.Get());
    ASSERT_EQ(snap->SetSnap(point.Get(), 42.0), S_OK);
    ASSERT_EQ(row->Store(), S_OK);
    ComPtr<IRow> reread;
    // Relies on the first row stored in a new table getting object ID 1.
    ASSERT_EQ(table->GetRow(1, reread.GetAddressOf()), S_OK);
    EXPECT_EQ(ValueOf(reread.Get(), table.Get(), u"SnapX").dblVal, 10.5);
    EXPECT_EQ(ValueOf(reread.Get(), table.Get(), u"SnapY").dblVal, -3.25);
    // A point without z gives z 0.
    EXPECT_EQ(ValueOf(reread.Get(), table.Get(), u"SnapZ").dblVal, 0.0);
    EXPECT_EQ(ValueOf(reread.Get(), table.Get(), u"DistanceToNetworkInMeters").dblVal, 42.0);

    // Clearing writes zeros of type double, not nulls, so the loop checks the variant type as well
    // as the value. The row is not stored again, so these reads show the change in the row object
    // itself.
    ASSERT_EQ(QueryAs<ISnapRow>(reread.Get())->ClearSnap(), S_OK);
    for (const char16_t* field : {u"SnapX", u"SnapY", u"SnapZ", u"DistanceToNetworkInMeters"}) {
        const HxCore::Variant value = ValueOf(reread.Get(), table.Get(), field);
        EXPECT_EQ(value.vt, VT_R8);
        EXPECT_EQ(value.dblVal, 0.0);
    }
    EXPECT_EQ(snap->SetSnap(nullptr, 1.0), E_INVALIDARG);
}

// The row class decides that these rows answer the interfaces, even when the fields behind them
// are absent. QueryAs is therefore expected to work, and the failure comes from the method call
// with a message naming what is missing.
TEST_F(LocationRowsTest, MissingBackingFieldsMakeTheInterfacesFail) {
    // Has SourceID and SourceOID but not PosAlong or SideOfEdge, so the location is only half
    // backed. It has no snap fields either.
    ComPtr<ITable> points =
        MakeClass(MakeDefinition(u"Bare", CLSID_PointLocationFeature, ShapeType::kPoint,
                                 {{u"SourceID", FieldType::kInteger}, {u"SourceOID", FieldType::kInteger}})
                      .Get());
    ComPtr<IRow> row;
    ASSERT_EQ(points->CreateRow(row.GetAddressOf()), S_OK);
    ComPtr<INetworkLocation> location;
    EXPECT_EQ(QueryAs<INetworkLocationRow>(row.Get())->get_NetworkLocation(location.GetAddressOf()), E_FAIL);
    EXPECT_EQ(TakeThreadError().description,
              u"The class lacks a network location field (SourceID, SourceOID, PosAlong or SideOfEdge).");
    EXPECT_FALSE(location);
    EXPECT_EQ(QueryAs<INetworkLocationRow>(row.Get())->putref_NetworkLocation(
                  MakeLocation(1, 1, 0.5, SideOfEdge::kRight).Get()),
              E_FAIL);
    EXPECT_EQ(QueryAs<ISnapRow>(row.Get())->ClearSnap(), E_FAIL);
    // This message must come from ClearSnap, not from the failed putref_NetworkLocation just
    // before it, whose own message is not read.
    EXPECT_EQ(TakeThreadError().description, u"The class has no snap fields.");

    ComPtr<ITable> lines = MakeClass(
        MakeDefinition(u"NoBlob", CLSID_LineAndPolygonLocationFeature, ShapeType::kPolygon, {}).Get());
    ASSERT_EQ(lines->CreateRow(row.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<ILocationRanges> ranges;
    // A missing Locations field is an error, unlike a field that exists but holds null, which
    // reads as empty, unlocated ranges.
    EXPECT_EQ(QueryAs<ILocationRangesRow>(row.Get())->get_Ranges(ranges.GetAddressOf()), E_FAIL);
    EXPECT_EQ(TakeThreadError().description, u"The class has no Locations field.");

    // A traversal class without positions (junction rows) answers the ids but not the positions.
    ComPtr<ITable> junctions = MakeClass(MakeDefinition(u"Junctions", CLSID_Feature, ShapeType::kPoint,
                                                        {{u"SourceID", FieldType::kInteger},
                                                         {u"SourceOID", FieldType::kInteger},
                                                         {u"EID", FieldType::kInteger}})
                                             .Get());
    ComPtr<IRowBuffer> buffer;
    ASSERT_EQ(junctions->CreateRowBuffer(buffer.GetAddressOf()), S_OK);
    // The definition's own fields start at index 2, after two that come before them. Each gets ten
    // times its index, so SourceID reads 20, SourceOID 30 and EID 40, and a mixed-up mapping would
    // show.
    for (LONG i = 2; i <= 4; ++i) {
        ASSERT_EQ(buffer->put_Value(i, HxCore::Variant(static_cast<int32_t>(10 * i))), S_OK);
    }
    ComPtr<ITraversalRow> traversal = QueryAs<ITraversalRow>(buffer.Get());
    LONG sourceId = 0;
    LONG sourceOid = 0;
    LONG eid = 0;
    double position = 0.0;
    ASSERT_EQ(traversal->get_SourceID(&sourceId), S_OK);
    ASSERT_EQ(traversal->get_SourceOID(&sourceOid), S_OK);
    ASSERT_EQ(traversal->get_EID(&eid), S_OK);
    EXPECT_EQ(sourceId, 20);
    EXPECT_EQ(sourceOid, 30);
    EXPECT_EQ(eid, 40);
    EXPECT_EQ(traversal->get_FromPosition(&position), E_FAIL);
    EXPECT_EQ(TakeThreadError().description, u"The class lacks that traversal field.");
    EXPECT_EQ(traversal->get_ToPosition(&position), E_FAIL);
}

TEST_F(LocationRowsTest, LocationRangesRoundTripThroughTheLocationsBlob) {
    ComPtr<ITable> table = MakeClass(testing::MakeLineAndPolygonDefinition().Get());
    ComPtr<IRow> row;
    ASSERT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
    ComPtr<ILocationRanges> empty;
    ASSERT_EQ(QueryAs<ILocationRangesRow>(row.Get())->get_Ranges(empty.GetAddressOf()), S_OK);
    // Starts as true so that the expected false can only come from the call. The equal flag below
    // starts as false for the same reason.
    VARIANT_BOOL located = VARIANT_TRUE;
    ASSERT_EQ(empty->get_IsLocated(&located), S_OK);
    EXPECT_EQ(located, VARIANT_FALSE) << "a null Locations value";

    ComPtr<ILocationRanges> ranges = Create<ILocationRanges>(CLSID_LocationRanges);
    ASSERT_EQ(ranges->AddJunction(8), S_OK);
    // Both ranges lie on edge 3 and meet at 0.5 but run in opposite directions, so the blob has to
    // carry more than one range for the same edge.
    ASSERT_EQ(ranges->AddEdgeRange(3, EdgeDirection::kAgainst, 0.25, 0.5), S_OK);
    ASSERT_EQ(ranges->AddEdgeRange(3, EdgeDirection::kAlong, 0.5, 0.75), S_OK);
    ASSERT_EQ(QueryAs<ILocationRangesRow>(row.Get())->putref_Ranges(ranges.Get()), S_OK);
    ASSERT_EQ(row->Store(), S_OK);
    ComPtr<IRow> reread;
    ASSERT_EQ(table->GetRow(1, reread.GetAddressOf()), S_OK);
    ComPtr<ILocationRanges> read;
    ASSERT_EQ(QueryAs<ILocationRangesRow>(reread.Get())->get_Ranges(read.GetAddressOf()), S_OK);
    VARIANT_BOOL equal = VARIANT_FALSE;
    // The two objects are distinct, one filled by hand and one decoded from the reread row, so
    // they are compared by content through IClone and not by pointer.
    ASSERT_EQ(QueryAs<IClone>(read.Get())->IsEqual(QueryAs<IClone>(ranges.Get()).Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);

    // The value is kept as bytes; a stream holding the same bytes reads the same.
    const HxCore::Variant stored = ValueOf(reread.Get(), table.Get(), u"Locations");
    ASSERT_EQ(stored.vt, VT_ARRAY | VT_UI1);
    LocationRangesValues values;
    ASSERT_EQ(ReadLocationRanges(ranges.Get(), &values), S_OK);
    // Encodes the original ranges afresh instead of copying the stored array, so the stream's
    // bytes come from the encoder directly.
    const Vector<uint8_t> bytes = EncodeLocationRanges(values);
    ComPtr<IStream> stream;
    ASSERT_EQ(platform::stream::CreateReadOnlyStream(bytes, stream.GetAddressOf()), S_OK);
    LONG index = -1;
    ASSERT_EQ(table->FindField(HxCore::BString(u"Locations"), &index), S_OK);
    // The cast selects IUnknown as the type the variant holds. The row is not stored afterwards,
    // so get_Ranges has to decode the stream from the value held in the row.
    ASSERT_EQ(reread->put_Value(index, HxCore::Variant(static_cast<IUnknown*>(stream.Get()))), S_OK);
    ASSERT_EQ(QueryAs<ILocationRangesRow>(reread.Get())->get_Ranges(read.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(QueryAs<IClone>(read.Get())->IsEqual(QueryAs<IClone>(ranges.Get()).Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);
}

TEST_F(LocationRowsTest, AMalformedLocationsValueIsAFailureNotACrash) {
    ComPtr<ITable> table = MakeClass(testing::MakeLineAndPolygonDefinition().Get());
    ComPtr<IRow> row;
    ASSERT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
    LONG index = -1;
    ASSERT_EQ(table->FindField(HxCore::BString(u"Locations"), &index), S_OK);
    // Starts from a valid encoding of one junction and drops its last three bytes, so the data
    // begins correctly and ends too early.
    LocationRangesValues values;
    values.AddJunction(1);
    const Vector<uint8_t> bytes = EncodeLocationRanges(values);
    SAFEARRAY* truncated = nullptr;
    ASSERT_EQ(platform::com::SafeArrayFromElements(VT_UI1, bytes.data(), static_cast<ULONG>(bytes.size() - 3),
                                                   &truncated),
              S_OK);
    HxCore::Variant value;
    VARIANT raw;
    VariantInit(&raw);
    raw.vt = VT_ARRAY | VT_UI1;
    raw.parray = truncated;
    // The array passes to value here, and raw is not cleared afterwards. Clearing both would free
    // the same array twice.
    ASSERT_EQ(value.Attach(&raw), S_OK);
    // Setting the field succeeds because the bytes are not decoded at this point. The damage is
    // reported only when get_Ranges reads them, and the output pointer then stays null.
    ASSERT_EQ(row->put_Value(index, value), S_OK);
    ComPtr<ILocationRanges> ranges;
    EXPECT_EQ(QueryAs<ILocationRangesRow>(row.Get())->get_Ranges(ranges.GetAddressOf()), E_FAIL);
    EXPECT_EQ(TakeThreadError().description, u"The Locations value is truncated.");
    EXPECT_FALSE(ranges);
}

}  // namespace
}  // namespace host
