// A solver's use of the data store, end to end through COM on a context bound to the hand network: a class
// made from a point-location definition, rows inserted through a buffered cursor and read back by id, in
// object-id order, through where clauses and sub-fields, updated through an update cursor, a coded-value
// domain refusing a value, network locations kept across Store, points located and snapped by the
// context's locator, ClearRows restarting object ids, and a traversal result attached to the context and
// cleared by ClearTraversalResult.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/result.h"
#include "host/interfaces/schema.h"
#include "host/interfaces/traversal.h"
#include "host/model/GridGenerator.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using platform::testing::ThreadError;
using testing::ContextFixture;
using testing::Create;
using testing::NamedPoint;

// The order matters, because rows inserted from this table into a fresh class get object ids 1 to
// 4, and the tests name rows by those ids. A, B and C lie 10, 40 and 20 units from their nearest
// edges, while D is so far out that locating it has to fail.
constexpr NamedPoint kStops[] = {
    {u"A", 50.0, -10.0},
    {u"B", 150.0, 140.0},
    {u"C", 300.0, 20.0},
    {u"D", 100000.0, 100000.0},
};

// Googletest builds a new fixture object for each test, so each starts with a new context. That is
// why tests can expect literal object ids counted from 1.
class SolveScenarioTest : public testing::HostTest {
protected:
    // Googletest's fatal assertions return from the enclosing function and cannot be used in a
    // constructor, so a failure here is recorded with EXPECT and the test body still runs.
    SolveScenarioTest() {
        EXPECT_EQ(ContextFixture::Create(testing::BuildHandNetwork().network, u"Internal Route", u"Hand",
                                         &fixture_),
                  S_OK);
    }

    // The helper returns a value, which rules out ASSERT, so a failure is recorded and the pointer
    // is returned as the call left it. A test that must stop on failure has to check the result
    // itself.
    ComPtr<ITable> AddStops() {
        ComPtr<ITable> stops;
        EXPECT_EQ(fixture_->AddPointLocationClass(u"Stops", stops.GetAddressOf()), S_OK);
        return stops;
    }

    // The index starts at -1 and is checked apart from the HRESULT, so a lookup that reports
    // success without yielding a field still fails, with the field's name in the message.
    static LONG Field(IClass* table, const char16_t* name) {
        LONG index = -1;
        EXPECT_EQ(table->FindField(HxCore::BString(name), &index), S_OK);
        EXPECT_GE(index, 0) << platform::text::ToUtf8(name);
        return index;
    }

    // The field is looked up in the given class on each call, so the class must be the one whose
    // fields the row carries. With another class the index could point at a different field.
    static HxCore::Variant Value(IRowBuffer* row, IClass* table, const char16_t* name) {
        HxCore::Variant value;
        EXPECT_EQ(row->get_Value(Field(table, name), &value), S_OK) << platform::text::ToUtf8(name);
        return value;
    }

    // The variant's type is checked before its text is read, since bstrVal is meaningful only for
    // VT_BSTR. Another type yields a marker that matches no expected name, so the comparison fails
    // with a readable message.
    static std::u16string Name(IRowBuffer* row, IClass* table) {
        const HxCore::Variant value = Value(row, table, u"Name");
        return value.vt == VT_BSTR ? std::u16string(platform::com::BstrView(value.bstrVal)) : u"<not a text>";
    }

    // The null filter counts the whole table. The start value of -1 cannot be mistaken for an
    // empty table if the call fails to write a count.
    static LONG Count(ITable* table) {
        LONG count = -1;
        EXPECT_EQ(table->RowCount(nullptr, &count), S_OK);
        return count;
    }

    // Callers often pass Filter(...).Get() straight into a call. The temporary keeps the filter
    // alive to the end of that full expression and no longer, so a cursor that outlives the
    // statement cannot count on the caller for the filter's lifetime.
    static ComPtr<IQueryFilter> Filter(const char16_t* where, const char16_t* subFields = u"") {
        ComPtr<IQueryFilter> filter = Create<IQueryFilter>(CLSID_QueryFilter);
        EXPECT_EQ(filter->put_WhereClause(HxCore::BString(where)), S_OK);
        EXPECT_EQ(filter->put_SubFields(HxCore::BString(subFields)), S_OK);
        return filter;
    }

    // The object ids and names a search delivers, in order.
    struct Found {
        // This list and the names run in parallel: entry i of both comes from the same row.
        std::vector<LONG> oids;
        std::vector<std::u16string> names;
    };

    // Runs the search to its end and copies out what the tests compare. When a failure code is
    // expected, it checks that no cursor was handed out and returns an empty result, so refused
    // clauses go through the same helper as accepted ones.
    static Found Search(ITable* table, IQueryFilter* filter, HRESULT expected = S_OK) {
        Found found;
        ComPtr<ICursor> cursor;
        // VARIANT_TRUE asks for a recycling cursor, which may reuse one row object. The id and
        // name are therefore copied out before the next call to NextRow.
        EXPECT_EQ(table->Search(filter, VARIANT_TRUE, cursor.GetAddressOf()), expected);
        if (FAILED(expected)) {
            EXPECT_FALSE(cursor);
            return found;
        }
        ComPtr<IRow> row;
        HRESULT hr = S_OK;
        // The row pointer is released before each fetch, and the last result is kept in hr for the
        // check after the loop.
        while ((hr = cursor->NextRow(row.ReleaseAndGetAddressOf())) == S_OK) {
            LONG oid = 0;
            EXPECT_EQ(row->get_OID(&oid), S_OK);
            found.oids.push_back(oid);
            found.names.push_back(Name(row.Get(), table));
        }
        // The loop stops on any result but S_OK. S_FALSE is the normal end of the rows, so this
        // check keeps an error halfway through from passing as a short result.
        EXPECT_EQ(hr, S_FALSE);
        return found;
    }

    std::unique_ptr<ContextFixture> fixture_;
};

// Follows one set of rows from a buffered insert to the flush, then reads them back by id, by full
// search and by filter. The filter cases depend on ids 1 to 4 belonging to A to D, which is
// established first.
TEST_F(SolveScenarioTest, BufferedRowsAppearAtFlushAndReadBackByIdInOrderAndThroughClauses) {
    ComPtr<ITable> stops = AddStops();
    ASSERT_TRUE(stops);
    // The class is the container's, under its definition's name.
    ComPtr<IClassContainer> classes;
    ASSERT_EQ(fixture_->Context()->get_Classes(classes.GetAddressOf()), S_OK);
    ComPtr<IUnknown> held;
    ASSERT_EQ(classes->get_ClassByName(HxCore::BString(u"Stops"), held.GetAddressOf()), S_OK);
    // Identity is compared, not content: the container has to hand back the very object that
    // AddStops returned.
    EXPECT_EQ(held.Get(), static_cast<IUnknown*>(stops.Get()));

    ComPtr<ICursor> insert;
    // VARIANT_TRUE asks for buffering, which is what makes the Flush below necessary. Other tests
    // here pass VARIANT_FALSE and read their rows back without flushing.
    ASSERT_EQ(stops->Insert(VARIANT_TRUE, insert.GetAddressOf()), S_OK);
    ComPtr<IFeatureBuffer> buffer;
    ASSERT_EQ(stops->CreateFeatureBuffer(buffer.GetAddressOf()), S_OK);
    std::vector<LONG> oids;
    // One buffer serves all four stops and is overwritten on each pass. InsertRow must therefore
    // take the values at the time of the call; if it kept a link to the buffer, the flushed rows
    // would all read D.
    for (const NamedPoint& p : kStops) {
        // putref_Shape hands over a reference, so each stop gets its own point. Changing one
        // shared point could also move the geometry given for earlier rows.
        ComPtr<IPoint> point = Create<IPoint>(CLSID_Point);
        ASSERT_EQ(point->put_X(p.x), S_OK);
        ASSERT_EQ(point->put_Y(p.y), S_OK);
        ASSERT_EQ(buffer->putref_Shape(point.Get()), S_OK);
        ASSERT_EQ(buffer->put_Value(Field(stops.Get(), u"Name"), HxCore::Variant(p.name)), S_OK);
        HxCore::Variant oid;
        ASSERT_EQ(insert->InsertRow(buffer.Get(), &oid), S_OK);
        ASSERT_EQ(oid.vt, VT_I4);
        oids.push_back(oid.lVal);
    }
    // Object ids are given at once; the rows wait for the flush.
    EXPECT_EQ(oids, (std::vector<LONG>{1, 2, 3, 4}));
    EXPECT_EQ(Count(stops.Get()), 0);
    // The search must agree with the count: a waiting row is hidden from both.
    EXPECT_TRUE(Search(stops.Get(), nullptr).oids.empty());
    ASSERT_EQ(insert->Flush(), S_OK);
    EXPECT_EQ(Count(stops.Get()), 4);

    ComPtr<IRow> row;
    ASSERT_EQ(stops->GetRow(3, row.GetAddressOf()), S_OK);
    EXPECT_EQ(Name(row.Get(), stops.Get()), u"C");
    ComPtr<IGeometry> shape;
    ASSERT_EQ(QueryAs<IFeature>(row.Get())->get_Shape(shape.GetAddressOf()), S_OK);
    ASSERT_TRUE(shape);
    double x = 0.0;
    ASSERT_EQ(QueryAs<IPoint>(shape.Get())->get_X(&x), S_OK);
    EXPECT_EQ(x, 300.0);
    // Id 5 is one past the last row. The pointer still holding row C is released first, so the
    // null check that follows shows that the failed call handed out nothing.
    EXPECT_EQ(stops->GetRow(5, row.ReleaseAndGetAddressOf()), E_FAIL);
    EXPECT_FALSE(row);

    const Found all = Search(stops.Get(), nullptr);
    EXPECT_EQ(all.oids, (std::vector<LONG>{1, 2, 3, 4}));
    EXPECT_EQ(all.names, (std::vector<std::u16string>{u"A", u"B", u"C", u"D"}));

    // The expected ids follow from A=1, B=2, C=3, D=4. The IN list names D before A yet gives 1,
    // 4, because rows come in id order. In the OR case, A passes through ObjectID < 2; B and C
    // pass the name test but fail ObjectID > 3, which leaves D.
    const struct {
        const char16_t* where;
        const char16_t* subFields;
        std::vector<LONG> oids;
    } kCases[] = {
        {u"Name = 'B'", u"", {2}},
        {u"Name IN ('D', 'A')", u"", {1, 4}},
        {u"ObjectID >= 2 AND NOT Name = 'C'", u"", {2, 4}},
        {u"ObjectID < 2 OR (Name <> 'A' AND ObjectID > 3)", u"", {1, 4}},
        // Location fields are null until the rows are located.
        {u"SourceID IS NULL", u"", {1, 2, 3, 4}},
        {u"SourceID IS NOT NULL", u"", {}},
        // Sub-fields are validated, and every field is delivered all the same (Name is read).
        {u"", u"ObjectID, SourceID", {1, 2, 3, 4}},
        {u"Name = 'C'", u"Shape,Name", {3}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.where) + " / " + platform::text::ToUtf8(c.subFields));
        EXPECT_EQ(Search(stops.Get(), Filter(c.where, c.subFields).Get()).oids, c.oids);
        LONG count = -1;
        // RowCount takes an equal filter, built anew, and must give the size of the search result,
        // so the two ways of applying a clause cannot drift apart.
        EXPECT_EQ(stops->RowCount(Filter(c.where, c.subFields).Get(), &count), S_OK);
        EXPECT_EQ(count, static_cast<LONG>(c.oids.size()));
    }

    // Unknown names and malformed clauses fail the search with error information.
    const struct {
        const char16_t* where;
        const char16_t* subFields;
    } kRefused[] = {
        {u"Nowhere = 1", u""},
        {u"Name = ", u""},
        {u"Name = 'A' AND", u""},
        {u"", u"Name, Nowhere"},
    };

    for (const auto& c : kRefused) {
        SCOPED_TRACE(platform::text::ToUtf8(c.where) + " / " + platform::text::ToUtf8(c.subFields));
        Search(stops.Get(), Filter(c.where, c.subFields).Get(), E_INVALIDARG);
        // The error information is fetched straight after the failing search, before another COM
        // call on this thread could replace it.
        const ThreadError error = TakeThreadError();
        EXPECT_TRUE(error.present);
        EXPECT_EQ(error.source, u"MeridaneHost");
    }
}

// Changing a row and writing it are separate steps: put_Value alters the row object, and UpdateRow
// carries it into the table. Skipping UpdateRow for row 3 shows the difference, as its name stays
// C while its neighbours become B2 and D2.
TEST_F(SolveScenarioTest, AnUpdateCursorWritesTheRowsItIsGiven) {
    ComPtr<ITable> stops = AddStops();
    ASSERT_EQ(ContextFixture::InsertPoints(stops.Get(), kStops, nullptr), S_OK);
    ComPtr<ICursor> update;
    // The filter is a temporary released at the end of this statement, yet the cursor goes on to
    // deliver just ids 2 to 4.
    ASSERT_EQ(stops->Update(Filter(u"ObjectID >= 2").Get(), VARIANT_TRUE, update.GetAddressOf()), S_OK);
    const LONG name = Field(stops.Get(), u"Name");
    ComPtr<IRow> row;
    std::vector<LONG> visited;
    while (update->NextRow(row.ReleaseAndGetAddressOf()) == S_OK) {
        LONG oid = 0;
        ASSERT_EQ(row->get_OID(&oid), S_OK);
        visited.push_back(oid);
        // The new name is built from the one read, so B becomes B2. A recycled row still carrying
        // the previous row's text would show up as a wrong name.
        ASSERT_EQ(row->put_Value(name, HxCore::Variant(Name(row.Get(), stops.Get()) + u"2")), S_OK);
        // Row 3 is changed on the recycled row but never written.
        if (oid != 3) {
            ASSERT_EQ(update->UpdateRow(row.Get()), S_OK);
        }
    }
    // The cursor is released before the table is read, so the checks see what remains once the
    // update is over.
    update.Reset();
    EXPECT_EQ(visited, (std::vector<LONG>{2, 3, 4}));
    EXPECT_EQ(Search(stops.Get(), nullptr).names, (std::vector<std::u16string>{u"A", u"B2", u"C", u"D2"}));
    // Searching by the new name shows that where clauses see the updated value, not the one first
    // inserted.
    EXPECT_EQ(Search(stops.Get(), Filter(u"Name = 'D2'").Get()).oids, (std::vector<LONG>{4}));
}

// The domain is attached to a field, the field to the definition, and the class is then made from
// the definition. The checks act on put_Value itself: the row is not stored, so a refusal cannot
// come from Store.
TEST_F(SolveScenarioTest, ACodedValueDomainRefusesAValueOnPut) {
    ComPtr<IClassDefinition> definition;
    ASSERT_EQ(ContextFixture::MakePointLocationDefinition(u"Facilities", definition.GetAddressOf()), S_OK);
    ComPtr<ICodedValueDomain> codes = Create<ICodedValueDomain>(CLSID_CodedValueDomain);
    const char16_t* const kNames[] = {u"Either side", u"Right side", u"Left side", u"No U-turn"};
    // The loop index is both the code and the position of its name, so the valid codes are 0 to 3.
    for (int32_t code = 0; code < 4; ++code) {
        ASSERT_EQ(codes->AddCode(HxCore::Variant(code), HxCore::BString(kNames[code])), S_OK);
    }
    ComPtr<IDomain> domain = QueryAs<IDomain>(codes.Get());
    ASSERT_EQ(domain->put_Name(HxCore::BString(u"CurbApproach")), S_OK);
    ASSERT_EQ(domain->put_FieldType(FieldType::kInteger), S_OK);
    ComPtr<IField> curb = Create<IField>(CLSID_Field);
    ASSERT_EQ(curb->put_Name(HxCore::BString(u"CurbApproach")), S_OK);
    ASSERT_EQ(curb->put_Type(FieldType::kInteger), S_OK);
    ASSERT_EQ(curb->putref_Domain(domain.Get()), S_OK);
    ComPtr<IFields> fields;
    ASSERT_EQ(definition->get_Fields(fields.GetAddressOf()), S_OK);
    // The field goes into the collection obtained from the definition, and nothing is set back
    // afterwards. This has to happen before AddClass, which makes the table from the definition.
    ASSERT_EQ(fields->AddField(curb.Get()), S_OK);
    ComPtr<ITable> facilities;
    ASSERT_EQ(fixture_->AddClass(definition.Get(), facilities.GetAddressOf()), S_OK);

    const LONG index = Field(facilities.Get(), u"CurbApproach");
    ComPtr<IRow> row;
    ASSERT_EQ(facilities->CreateRow(row.GetAddressOf()), S_OK);

    // With codes 0 to 3, the number 2 is accepted, the text 3 is converted and matches a code, and
    // null passes though it is no code. 7 and -1 fall outside on either side.
    const struct {
        const char* name;
        HxCore::Variant value;
        HRESULT expected;
    } kCases[] = {
        {"a code", HxCore::Variant(int32_t{2}), S_OK},
        {"a code given as text", HxCore::Variant(u"3"), S_OK},
        {"null", HxCore::Variant::Null(), S_OK},
        {"no code", HxCore::Variant(int32_t{7}), E_INVALIDARG},
        {"a negative number", HxCore::Variant(int32_t{-1}), E_INVALIDARG},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the valid code 1, which none of the cases uses, so the later check
        // can tell a kept value from one that was overwritten.
        ASSERT_EQ(row->put_Value(index, HxCore::Variant(int32_t{1})), S_OK);
        EXPECT_EQ(row->put_Value(index, c.value), c.expected);
        const ThreadError error = TakeThreadError();
        EXPECT_EQ(error.present, FAILED(c.expected));
        if (FAILED(c.expected)) {
            // A refused value leaves the one before.
            EXPECT_EQ(error.source, u"MeridaneHost");
            EXPECT_EQ(Value(row.Get(), facilities.Get(), u"CurbApproach").ToLong(), 1);
        }
    }
    // The refusal holds for stored rows and buffers alike.
    ComPtr<IRowBuffer> buffer;
    ASSERT_EQ(facilities->CreateRowBuffer(buffer.GetAddressOf()), S_OK);
    // 4 is the first number past the last code, and 0 is the lowest code, so these two calls test
    // both ends of the range.
    EXPECT_EQ(buffer->put_Value(index, HxCore::Variant(int32_t{4})), E_INVALIDARG);
    EXPECT_EQ(buffer->put_Value(index, HxCore::Variant(int32_t{0})), S_OK);
}

// Each case writes the same location twice, through a stored row and through an inserted buffer,
// and both are reread from the table. Two rows per case give ids 1 and 2, then 3 and 4, then 5 and
// 6.
TEST_F(SolveScenarioTest, NetworkLocationsWrittenThroughTheRowSurviveStoreAndReread) {
    ComPtr<ITable> stops = AddStops();

    // The positions 0.125, 0.5 and 1.0 are exact in binary floating point, so they can be compared
    // with EXPECT_EQ after the round trip instead of with a tolerance.
    const struct {
        const char* name;
        LONG sourceId;
        LONG oid;
        double position;
        LONG side;
    } kCases[] = {
        {"on the street", 1, 1, 0.125, SideOfEdge::kRight},
        {"on an edge's own feature", 1, 4, 0.5, SideOfEdge::kLeft},
        {"at the end of a feature", 1, 2, 1.0, SideOfEdge::kRight},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ComPtr<INetworkLocation> location = Create<INetworkLocation>(CLSID_NetworkLocation);
        ASSERT_EQ(location->put_SourceID(c.sourceId), S_OK);
        ASSERT_EQ(location->put_SourceOID(c.oid), S_OK);
        ASSERT_EQ(location->put_PosAlong(c.position), S_OK);
        ASSERT_EQ(location->put_SideOfEdge(c.side), S_OK);
        // Once on a stored row, once on a buffer inserted through a cursor.
        ComPtr<IRow> row;
        ASSERT_EQ(stops->CreateRow(row.GetAddressOf()), S_OK);
        ASSERT_EQ(QueryAs<INetworkLocationRow>(row.Get())->putref_NetworkLocation(location.Get()), S_OK);
        ASSERT_EQ(row->Store(), S_OK);
        LONG storedOid = 0;
        ASSERT_EQ(row->get_OID(&storedOid), S_OK);
        // The row object is dropped here, so the reread below relies on what Store left in the
        // table.
        row.Reset();
        ComPtr<IFeatureBuffer> buffer;
        ASSERT_EQ(stops->CreateFeatureBuffer(buffer.GetAddressOf()), S_OK);
        ASSERT_EQ(QueryAs<INetworkLocationRow>(buffer.Get())->putref_NetworkLocation(location.Get()), S_OK);
        ComPtr<ICursor> insert;
        ASSERT_EQ(stops->Insert(VARIANT_FALSE, insert.GetAddressOf()), S_OK);
        HxCore::Variant inserted;
        ASSERT_EQ(insert->InsertRow(buffer.Get(), &inserted), S_OK);
        // A change of the location object after the put reaches neither.
        ASSERT_EQ(location->put_PosAlong(0.75), S_OK);

        for (const LONG oid : {storedOid, inserted.ToLong()}) {
            SCOPED_TRACE(oid);
            ComPtr<IRow> reread;
            ASSERT_EQ(stops->GetRow(oid, reread.GetAddressOf()), S_OK);
            ComPtr<INetworkLocation> stored;
            ASSERT_EQ(QueryAs<INetworkLocationRow>(reread.Get())->get_NetworkLocation(stored.GetAddressOf()),
                      S_OK);
            ASSERT_TRUE(stored);
            // The source, object id, position and located flag start with values that no case
            // expects, so an output the getter leaves untouched fails its comparison.
            LONG sourceId = 0;
            LONG sourceOid = 0;
            double position = -1.0;
            LONG side = 0;
            VARIANT_BOOL located = VARIANT_FALSE;
            ASSERT_EQ(stored->get_SourceID(&sourceId), S_OK);
            ASSERT_EQ(stored->get_SourceOID(&sourceOid), S_OK);
            ASSERT_EQ(stored->get_PosAlong(&position), S_OK);
            ASSERT_EQ(stored->get_SideOfEdge(&side), S_OK);
            ASSERT_EQ(stored->get_IsLocated(&located), S_OK);
            EXPECT_EQ(sourceId, c.sourceId);
            EXPECT_EQ(sourceOid, c.oid);
            EXPECT_EQ(position, c.position);
            EXPECT_EQ(side, c.side);
            EXPECT_EQ(located, VARIANT_TRUE);
            // The location lives in the fields a where clause can read.
            EXPECT_EQ(Value(reread.Get(), stops.Get(), u"SourceOID").ToLong(), c.oid);
            EXPECT_EQ(Value(reread.Get(), stops.Get(), u"PosAlong").dblVal, c.position);
            EXPECT_EQ(Value(reread.Get(), stops.Get(), u"SideOfEdge").ToLong(), c.side);
        }
    }
    // The second case alone has SourceOID 4 and PosAlong 0.5, and its two rows are the third and
    // fourth created. The match shows that both ways of writing fill the same searchable fields.
    EXPECT_EQ(Search(stops.Get(), Filter(u"SourceOID = 4 AND PosAlong = 0.5").Get()).oids,
              (std::vector<LONG>{3, 4}));
}

TEST_F(SolveScenarioTest, TheContextsLocatorLocatesAndSnapsStops) {
    ComPtr<ITable> stops = AddStops();
    ASSERT_EQ(ContextFixture::InsertPoints(stops.Get(), kStops, nullptr), S_OK);
    std::vector<testing::LocatedRow> found;
    ASSERT_EQ(fixture_->LocateRows(stops.Get(), &found), S_OK);
    // D counts here too: the result has an entry for each row, located or not, which lets the
    // tests index it in insertion order.
    ASSERT_EQ(found.size(), 4u);

    const NetworkModel& model = *fixture_->Model();
    // Turns a fraction along an edge into a position along its feature, since an edge may cover
    // just part of one. If an edge covered 0.2 to 0.6, halfway would be 0.2 + 0.5 * 0.4 = 0.4. The
    // signed difference also handles an edge running against its feature.
    const auto onEdge = [&](int32_t eid, double fraction) {
        const Edge& edge = model.EdgeAt(eid);
        return std::pair<LONG, double>(edge.featureOid,
                                       edge.fromPosition + fraction * (edge.toPosition - edge.fromPosition));
    };

    // Each distance is the vertical gap from the stop to its edge: A from y = -10 to 0 gives 10, B
    // from 140 to 100 gives 40, C from 20 to 0 gives 20. The snap point keeps the stop's x because
    // these edges run horizontally there. D is checked after the loop.
    const struct {
        const char* name;
        int32_t eid;
        double fraction;
        LONG side;
        double snapX;
        double snapY;
        double distance;
    } kCases[] = {
        // Below the street of edges 1 to 3, halfway along edge 1.
        {"A", 1, 0.5, SideOfEdge::kRight, 50.0, 0.0, 10.0},
        // Above edge 5 (RoadClass 1, its own feature), halfway.
        {"B", 5, 0.5, SideOfEdge::kLeft, 150.0, 100.0, 40.0},
        // Above edge 3, halfway.
        {"C", 3, 0.5, SideOfEdge::kLeft, 300.0, 0.0, 20.0},
    };

    const LONG streets = model.FindSourceByName("Streets")->id;
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const auto& c = kCases[i];
        SCOPED_TRACE(c.name);
        const testing::LocatedRow& row = found[i];
        const auto [featureOid, position] = onEdge(c.eid, c.fraction);
        EXPECT_EQ(row.oid, static_cast<LONG>(i + 1));
        ASSERT_TRUE(row.located);
        EXPECT_EQ(row.sourceId, streets);
        EXPECT_EQ(row.sourceOid, featureOid);
        EXPECT_NEAR(row.position, position, 1e-12);
        EXPECT_EQ(row.side, c.side);
        EXPECT_NEAR(row.distance, c.distance, 1e-9);

        // What the fixture saw is what the rows keep.
        ComPtr<IRow> stored;
        ASSERT_EQ(stops->GetRow(row.oid, stored.GetAddressOf()), S_OK);

        const struct {
            const char16_t* field;
            double value;
        } kFields[] = {
            {u"SourceID", static_cast<double>(streets)},
            {u"SourceOID", static_cast<double>(featureOid)},
            {u"PosAlong", position},
            {u"SideOfEdge", static_cast<double>(c.side)},
            {u"SnapX", c.snapX},
            {u"SnapY", c.snapY},
            {u"DistanceToNetworkInMeters", c.distance},
        };

        for (const auto& f : kFields) {
            SCOPED_TRACE(platform::text::ToUtf8(f.field));
            HxCore::Variant value = Value(stored.Get(), stops.Get(), f.field);
            // The fields hold whole numbers and doubles. Converting each to VT_R8 allows one
            // comparison for them all.
            ASSERT_EQ(value.ChangeType(VT_R8), S_OK);
            EXPECT_NEAR(value.dblVal, f.value, 1e-9);
        }
    }
    // Far beyond the search tolerance: unlocated, snap fields cleared.
    EXPECT_FALSE(found[3].located);
    ComPtr<IRow> distant;
    ASSERT_EQ(stops->GetRow(4, distant.GetAddressOf()), S_OK);
    ComPtr<INetworkLocation> location;
    ASSERT_EQ(QueryAs<INetworkLocationRow>(distant.Get())->get_NetworkLocation(location.GetAddressOf()),
              S_OK);
    VARIANT_BOOL located = VARIANT_TRUE;
    if (location) {
        ASSERT_EQ(location->get_IsLocated(&located), S_OK);
    }
    EXPECT_EQ(located, VARIANT_FALSE);
    EXPECT_EQ(Value(distant.Get(), stops.Get(), u"SnapX").dblVal, 0.0);
    EXPECT_EQ(Value(distant.Get(), stops.Get(), u"DistanceToNetworkInMeters").dblVal, 0.0);
}

// Coordinates here are degrees while the stored distance is in metres, so a locator that returned
// the planar offset would give 0.0003 instead of tens of metres. The test builds its own grid
// context and leaves the fixture's hand network aside.
TEST_F(SolveScenarioTest, TheDistanceToTheNetworkIsInMetresOnAGeographicGrid) {
    GridOptions options;
    options.geographic = true;
    std::unique_ptr<ContextFixture> geographic;
    ASSERT_EQ(ContextFixture::CreateOnGrid({3, 3, 100.0, 1}, options, u"Geographic", &geographic), S_OK);
    const NetworkModel& model = *geographic->Model();
    // Junction 1 at the grid's origin, 2 to its right, 4 above it.
    const Junction& origin = model.JunctionAt(1);
    // Using the middle of each edge puts the nearest point inside the edge, away from its end
    // junctions, so the distance is purely north-south or east-west.
    const double midX = (origin.x + model.JunctionAt(2).x) / 2.0;
    const double midY = (origin.y + model.JunctionAt(4).y) / 2.0;
    // The offset is in degrees. To the north it is 6378137 * 0.0003 * pi / 180, about 33.4 m; to
    // the east it is that length shortened by the cosine of the latitude.
    constexpr double kOffset = 0.0003;
    const NamedPoint points[] = {
        {u"north of edge 1", midX, origin.y + kOffset},
        {u"east of the upward edge", origin.x + kOffset, midY},
    };
    // On the sphere of radius 6378137 m: along a meridian R dphi, along a parallel
    // 2 R asin(cos(phi) sin(dlambda / 2)).
    constexpr double kRadius = 6378137.0;
    constexpr double kRadians = 3.14159265358979323846 / 180.0;
    // The entries match the points by index: the first is an offset along a meridian, the second
    // along the parallel at midY.
    const double expected[] = {
        kRadius * kOffset * kRadians,
        2.0 * kRadius * std::asin(std::cos(midY * kRadians) * std::sin(kOffset * kRadians / 2.0)),
    };
    ComPtr<ITable> stops;
    ASSERT_EQ(geographic->AddPointLocationClass(u"Stops", stops.GetAddressOf()), S_OK);
    ASSERT_EQ(ContextFixture::InsertPoints(stops.Get(), points, nullptr), S_OK);
    std::vector<testing::LocatedRow> found;
    ASSERT_EQ(geographic->LocateRows(stops.Get(), &found), S_OK);
    ASSERT_EQ(found.size(), 2u);
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(platform::text::ToUtf8(points[i].name));
        ASSERT_TRUE(found[i].located);
        EXPECT_NEAR(found[i].distance, expected[i], 1e-6);
        ComPtr<IRow> stored;
        ASSERT_EQ(stops->GetRow(found[i].oid, stored.GetAddressOf()), S_OK);
        EXPECT_NEAR(Value(stored.Get(), stops.Get(), u"DistanceToNetworkInMeters").dblVal, expected[i], 1e-6);
    }
}

// Insertion order fixes the ids used below: 1 is the line that crosses edge 5, and 2 is the
// distant one. The first must keep ranges, the second must keep an empty set.
TEST_F(SolveScenarioTest, LineBarriersKeepTheRangesTheLocatorFoundInTheirBlob) {
    ComPtr<ITable> barriers;
    ASSERT_EQ(
        fixture_->AddLineAndPolygonClass(u"PolylineBarriers", ShapeType::kPolyline, barriers.GetAddressOf()),
        S_OK);
    // Across edge 5 (from junction 6 at x = 100 to junction 7 at x = 200) at its middle, and far from all.
    const double across[] = {150.0, 50.0, 150.0, 150.0};
    const double away[] = {1e5, 1e5, 1e5 + 10.0, 1e5};
    const testing::NamedLine lines[] = {{u"Across", across}, {u"Far", away}};
    ASSERT_EQ(ContextFixture::InsertLines(barriers.Get(), lines, nullptr), S_OK);
    LONG located = -1;
    ASSERT_EQ(fixture_->LocateRangeRows(barriers.Get(), &located), S_OK);
    EXPECT_EQ(located, 1);

    // The lambda returns a value, so it records failures with EXPECT and guards the null row
    // itself. The returned pointer holds its own reference and stays valid after the row is
    // released.
    const auto rangesOf = [&](LONG oid) {
        ComPtr<IRow> row;
        EXPECT_EQ(barriers->GetRow(oid, row.GetAddressOf()), S_OK);
        ComPtr<ILocationRanges> ranges;
        if (row) {
            EXPECT_EQ(QueryAs<ILocationRangesRow>(row.Get())->get_Ranges(ranges.GetAddressOf()), S_OK);
        }
        return ranges;
    };
    ComPtr<ILocationRanges> crossing = rangesOf(1);
    ASSERT_TRUE(crossing);
    LONG count = -1;
    ASSERT_EQ(crossing->get_JunctionCount(&count), S_OK);
    // The line crosses the edge at its middle, away from both end junctions, so no junction is
    // affected.
    EXPECT_EQ(count, 0);
    ASSERT_EQ(crossing->get_EdgeRangeCount(&count), S_OK);
    ASSERT_EQ(count, 2);
    // A short range around the crossing, once per direction (the middle is 0.5 in both).
    for (LONG i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        LONG eid = 0;
        LONG direction = 0;
        double from = -1.0;
        double to = -1.0;
        ASSERT_EQ(crossing->get_EdgeRange(i, &eid, &direction, &from, &to), S_OK);
        EXPECT_EQ(eid, 5);
        // The two entries come in a fixed order, direction 1 and then direction 2.
        EXPECT_EQ(direction, i + 1);
        EXPECT_LT(from, 0.5);
        EXPECT_GT(to, 0.5);
        // On an edge from x = 100 to x = 200, a fraction below 0.01 is less than one unit, so the
        // range marks the crossing and not the edge as a whole.
        EXPECT_LT(to - from, 0.01);
    }
    ComPtr<ILocationRanges> nothing = rangesOf(2);
    // A line that meets nothing still yields a ranges object, one that is unlocated and has no
    // entries, not a null pointer.
    ASSERT_TRUE(nothing);
    VARIANT_BOOL isLocated = VARIANT_TRUE;
    ASSERT_EQ(nothing->get_IsLocated(&isLocated), S_OK);
    EXPECT_EQ(isLocated, VARIANT_FALSE);
    ASSERT_EQ(nothing->get_EdgeRangeCount(&count), S_OK);
    EXPECT_EQ(count, 0);
}

// Contrasts two ways of removing rows: deleting one leaves the id counter running, while ClearRows
// resets it. Two classes are filled so that the effect is seen beyond the stops.
TEST_F(SolveScenarioTest, ClearRowsEmptiesEveryClassAndRestartsObjectIds) {
    ComPtr<ITable> stops = AddStops();
    ComPtr<ITable> barriers;
    ASSERT_EQ(
        fixture_->AddLineAndPolygonClass(u"PolylineBarriers", ShapeType::kPolyline, barriers.GetAddressOf()),
        S_OK);
    ASSERT_EQ(ContextFixture::InsertPoints(stops.Get(), kStops, nullptr), S_OK);
    for (int i = 0; i < 2; ++i) {
        ComPtr<IRow> row;
        ASSERT_EQ(barriers->CreateRow(row.GetAddressOf()), S_OK);
        ASSERT_EQ(row->Store(), S_OK);
    }
    // A single delete leaves a gap; object ids are not reused.
    ComPtr<IRow> last;
    // The highest id is the one deleted, which is the telling case: a counter taken from the
    // largest remaining id would give 4 again, not 5.
    ASSERT_EQ(stops->GetRow(4, last.GetAddressOf()), S_OK);
    ASSERT_EQ(last->Delete(), S_OK);
    std::vector<LONG> oids;
    ASSERT_EQ(ContextFixture::InsertPoints(stops.Get(), std::span(kStops, 1), &oids), S_OK);
    EXPECT_EQ(oids, (std::vector<LONG>{5}));

    ASSERT_EQ(QueryAs<ISolveContextEdit>(fixture_->Context())->ClearRows(), S_OK);
    EXPECT_EQ(Count(stops.Get()), 0);
    EXPECT_EQ(Count(barriers.Get()), 0);
    // Emptied so that the comparison below sees the ids of the next insertion alone.
    oids.clear();
    ASSERT_EQ(ContextFixture::InsertPoints(stops.Get(), std::span(kStops, 2), &oids), S_OK);
    EXPECT_EQ(oids, (std::vector<LONG>{1, 2}));
    ComPtr<IRow> row;
    // The id can be read from a row that has been created but not stored. The barriers had used 1
    // and 2, so getting 1 shows that their counter was reset as well.
    ASSERT_EQ(barriers->CreateRow(row.GetAddressOf()), S_OK);
    LONG oid = 0;
    ASSERT_EQ(row->get_OID(&oid), S_OK);
    EXPECT_EQ(oid, 1);
}

// Builds a traversal result by hand, attaches it to the context, clears it, then detaches it and
// clears again. Counting edge rows after each clear shows that the call reaches the result through
// the attachment.
TEST_F(SolveScenarioTest, ClearTraversalResultEmptiesTheAttachedResultOnly) {
    ComPtr<ITable> stops = AddStops();
    ASSERT_EQ(ContextFixture::InsertPoints(stops.Get(), kStops, nullptr), S_OK);
    ISolveContext* context = fixture_->Context();
    ComPtr<ISolveContextEdit> edit = QueryAs<ISolveContextEdit>(context);

    ComPtr<ITraversalStorage> storage = Create<ITraversalStorage>(CLSID_TraversalStorage);
    // The storage is given its context before Initialize passes it to the result. The last
    // statement of the test takes the context away again.
    ASSERT_EQ(storage->putref_Context(context), S_OK);
    ComPtr<ITraversalResult> result = Create<ITraversalResult>(CLSID_TraversalResult);
    ASSERT_EQ(result->Initialize(HxCore::BString(u"Internal Route"), storage.Get(), VARIANT_FALSE), S_OK);
    ComPtr<ITraversalClass> streetsClass = Create<ITraversalClass>(CLSID_TraversalClass);
    ASSERT_EQ(streetsClass->put_Name(HxCore::BString(u"ND_Streets")), S_OK);
    ASSERT_EQ(streetsClass->put_ElementType(ElementTypeCode::kEdge), S_OK);
    LONG classId = -1;
    ASSERT_EQ(result->AddClass(streetsClass.Get(), &classId), S_OK);
    // Named after the network source, the class takes the source's id.
    EXPECT_EQ(classId, fixture_->Model()->FindSourceByName("Streets")->id);

    ComPtr<IFeatureClass> edges;
    ASSERT_EQ(result->get_ElementClass(ElementTypeCode::kEdge, edges.GetAddressOf()), S_OK);
    ComPtr<ICursor> insert;
    ASSERT_EQ(edges->Insert(VARIANT_FALSE, insert.GetAddressOf()), S_OK);
    ComPtr<IFeatureBuffer> buffer;
    ASSERT_EQ(edges->CreateFeatureBuffer(buffer.GetAddressOf()), S_OK);
    // The row builder is another interface of the result itself. It fills the buffer, and the
    // cursor then inserts it, so each edge takes both calls.
    ComPtr<ITraversalRowBuilder> rows = QueryAs<ITraversalRowBuilder>(result.Get());
    ASSERT_EQ(rows->Start(), S_OK);
    // Edge 1 gets the range 0 to 0.25 and edge 2 gets 0.25 to 0.5, two stretches that join end to
    // end.
    for (const LONG eid : {1, 2}) {
        ASSERT_EQ(rows->FillEdge(buffer.Get(), classId, 1, eid, 0.25 * (eid - 1), 0.25 * eid, 0, 0, 0), S_OK);
        HxCore::Variant oid;
        ASSERT_EQ(insert->InsertRow(buffer.Get(), &oid), S_OK);
    }
    ASSERT_EQ(rows->Finish(), S_OK);
    // Releasing the cursor also empties the pointer, which is filled again through GetAddressOf
    // after the clear.
    insert.Reset();
    EXPECT_EQ(Count(edges.Get()), 2);

    ASSERT_EQ(edit->putref_TraversalResult(result.Get()), S_OK);
    ComPtr<ITraversalResult> attached;
    ASSERT_EQ(context->get_TraversalResult(attached.GetAddressOf()), S_OK);
    EXPECT_EQ(attached.Get(), result.Get());

    ASSERT_EQ(edit->ClearTraversalResult(), S_OK);
    EXPECT_EQ(Count(edges.Get()), 0);
    // The classes and their fields stay, the context's own rows too, and object ids restart.
    ComPtr<ITraversalClass> kept;
    ASSERT_EQ(result->ClassByName(HxCore::BString(u"ND_Streets"), kept.GetAddressOf()), S_OK);
    EXPECT_EQ(kept.Get(), streetsClass.Get());
    EXPECT_GE(Field(edges.Get(), u"FromPosition"), 0);
    EXPECT_EQ(Count(stops.Get()), 4);
    ASSERT_EQ(edges->Insert(VARIANT_FALSE, insert.GetAddressOf()), S_OK);
    ASSERT_EQ(rows->FillEdge(buffer.Get(), classId, 1, 3, 0.5, 1.0, 0, 0, 0), S_OK);
    HxCore::Variant oid;
    ASSERT_EQ(insert->InsertRow(buffer.Get(), &oid), S_OK);
    // Ids 1 and 2 were used before the clear, so a counter that kept running would give 3 here.
    EXPECT_EQ(oid.ToLong(), 1);

    // Detached, the result is no longer the context's to clear.
    ASSERT_EQ(edit->putref_TraversalResult(nullptr), S_OK);
    // The earlier reference is released first, so the null seen next comes from this call. Having
    // no result attached is reported as S_OK with a null pointer, not as an error.
    ASSERT_EQ(context->get_TraversalResult(attached.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(attached);
    // Clearing with nothing attached succeeds and does nothing. The one row inserted after the
    // first clear is still there to prove it.
    ASSERT_EQ(edit->ClearTraversalResult(), S_OK);
    EXPECT_EQ(Count(edges.Get()), 1);
    ASSERT_EQ(storage->putref_Context(nullptr), S_OK);
}

}  // namespace
}  // namespace host
