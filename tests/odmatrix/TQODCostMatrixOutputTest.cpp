// The ODLines writer over a real OD context and result: ranks, target counts, cutoffs, destinations that
// share a matrix column, names, straight lines and the empty-geometry flags.

#include "odmatrix/TQODCostMatrixOutput.h"

#include <cfloat>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/solve/ContextReference.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "odmatrix/TQODCostMatrixResult.h"
#include "odmatrix/TQODCostMatrixSolver.h"
#include "tests/odmatrix/ODSolverFixture.h"
#include "tests/support/QueryAs.h"

namespace meridane::testing {
namespace {

using host::testing::CreateObject;
using platform::testing::QueryAs;
using solver::SearchLocation;

// One input row: its shape (none, an empty point or a point) and its name.
struct InputRow {
    // kNone leaves the feature's shape unset, while kEmpty stores a point that never receives
    // coordinates. The writer meets the two as different inputs, and both must end in a line
    // without a shape.
    enum Shape {
        kNone,
        kEmpty,
        kPoint
    } shape = kPoint;

    // Read for kPoint alone; the zeros given with the other two shapes are placeholders and do not
    // put the row at the origin.
    double x = 0.0;
    double y = 0.0;
    std::u16string name;
};

using Line = ODLine;

// Supplies the two halves the writer joins: feature rows in a context over the roads dataset, and
// a result filled by hand through SetPair. No solve runs, so the expected ranks and totals follow
// directly from the costs written in the test.
class TQODCostMatrixOutputTest : public ODSolverTest {
protected:
    // An ASSERT inside BuildOn would return from BuildOn alone, so the call is wrapped to stop
    // SetUp as well. The dataset has to exist before the context is built over it.
    void SetUp() override {
        ODSolverTest::SetUp();
        roads_ = PublishRoads();
        ASSERT_TRUE(roads_);
        ASSERT_NO_FATAL_FAILURE(BuildOn(roads_->Dataset()));
    }

    // Inserts the rows and answers their object ids.
    std::vector<LONG> Insert(std::u16string_view className, const std::vector<InputRow>& rows) const {
        // The ids come back in the order of the rows, so ids[i] belongs to rows[i]. The tests rely
        // on this when they pair ids with matrix indexes.
        const ComPtr<ITable> table = Class(className);
        LONG nameField = -1;
        EXPECT_EQ(table->FindField(HxCore::BString(u"Name"), &nameField), S_OK);
        std::vector<LONG> ids;
        for (const InputRow& row : rows) {
            ComPtr<IFeature> feature;
            EXPECT_EQ(table->CreateFeature(feature.GetAddressOf()), S_OK);
            if (row.shape != InputRow::kNone) {
                ComPtr<IPoint> point;
                EXPECT_EQ(CreateObject(CLSID_Point, &point), S_OK);
                if (row.shape == InputRow::kPoint) {
                    EXPECT_EQ(point->PutCoords(row.x, row.y), S_OK);
                }
                EXPECT_EQ(feature->putref_Shape(point.Get()), S_OK);
            }
            EXPECT_EQ(feature->put_Value(nameField, HxCore::Variant(std::u16string_view(row.name))), S_OK);
            EXPECT_EQ(feature->Store(), S_OK);
            LONG id = -1;
            EXPECT_EQ(feature->get_OID(&id), S_OK);
            ids.push_back(id);
        }
        return ids;
    }

    // A result over the context with `columns` destination columns and one origin row per cost row
    // (DBL_MAX: no cost), the impedance "Minutes" the only attribute.
    ComPtr<ITQODCostMatrixResult2Impl> Result(const std::vector<std::vector<double>>& costs,
                                              LONG columns) const {
        // Locations are added before costs because SetPair addresses them by index. Origins get
        // source 1 and destinations source 2, with OIDs counting from 1, so no two locations of a
        // result are the same. The attribute's default is DBL_MAX as well, which makes a skipped
        // pair read as having no cost.
        ComPtr<ITQODCostMatrixResult2Impl> result;
        EXPECT_EQ(TQODCostMatrixResult::Create(result.GetAddressOf()), S_OK);
        ComPtr<IContextReference> holder;
        EXPECT_EQ(host::CreateContextReference(context_.Get(), holder.GetAddressOf()), S_OK);
        ComPtr<IStringArray> names;
        EXPECT_EQ(CreateObject(CLSID_StringArray, &names), S_OK);
        EXPECT_EQ(names->Add(HxCore::BString(u"Minutes")), S_OK);
        EXPECT_EQ(result->InitMatrix(HxCore::BString(u"OD"), holder.Get(), names.Get(), 0,
                                     Doubles({DBL_MAX}).Get()),
                  S_OK);
        for (size_t o = 0; o < costs.size(); ++o) {
            LONG index = -1;
            EXPECT_EQ(result->AddOrigin(Location(1, static_cast<LONG>(o) + 1).Get(), 0, &index), S_OK);
        }
        for (LONG d = 0; d < columns; ++d) {
            LONG index = -1;
            EXPECT_EQ(result->AddDestination(Location(2, d + 1).Get(), 0, &index), S_OK);
        }
        for (size_t o = 0; o < costs.size(); ++o) {
            for (size_t d = 0; d < costs[o].size(); ++d) {
                // A DBL_MAX cell is left out, not stored: the row {1.0, DBL_MAX, 9.0} sets columns
                // 0 and 2 only.
                if (costs[o][d] != DBL_MAX) {
                    EXPECT_EQ(result->SetPair(static_cast<LONG>(o), static_cast<LONG>(d),
                                              Doubles({costs[o][d]}).Get()),
                              S_OK);
                }
            }
        }
        return result;
    }

    // Position and side are the same for all callers, so source and OID alone tell two locations
    // apart.
    static ComPtr<INetworkLocation> Location(LONG source, LONG oid) {
        ComPtr<INetworkLocation> location;
        EXPECT_EQ(CreateObject(CLSID_NetworkLocation, &location), S_OK);
        EXPECT_EQ(location->put_SourceID(source), S_OK);
        EXPECT_EQ(location->put_SourceOID(oid), S_OK);
        EXPECT_EQ(location->put_PosAlong(0.5), S_OK);
        EXPECT_EQ(location->put_SideOfEdge(1), S_OK);
        return location;
    }

    static ComPtr<IDoubleArray> Doubles(const std::vector<double>& values) {
        ComPtr<IDoubleArray> array;
        EXPECT_EQ(CreateObject(CLSID_DoubleArray, &array), S_OK);
        for (const double value : values) {
            EXPECT_EQ(array->Add(value), S_OK);
        }
        return array;
    }

    // Index carries the feature's object id, not its place in the matrix; WriteLines gets from one
    // to the other through the location tables. The defaults set no limit, so a test names only
    // the limit it is about.
    static SearchLocation At(LONG objectId,
                             int32_t targetCount = SearchLocation::kAllTargets,
                             double cutoff = DBL_MAX) {
        SearchLocation location;
        location.Index = objectId;
        location.TargetCount = targetCount;
        location.Cutoff = cutoff;
        return location;
    }

    // The end points of every ODLines shape, in object-id order: {from x, from y, to x, to y}, or nothing for
    // a line without a shape.
    std::vector<std::vector<double>> LineEnds() const {
        ComPtr<ICursor> cursor;
        EXPECT_EQ(Class(u"ODLines")->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        std::vector<std::vector<double>> ends;
        ComPtr<IRow> row;
        while (cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row) {
            ComPtr<IGeometry> shape;
            EXPECT_EQ(QueryAs<IFeature>(row.Get())->get_Shape(shape.GetAddressOf()), S_OK);
            // The entry is added before the shape is looked at, so a line without a shape leaves
            // an empty vector in its place and later lines keep their positions.
            std::vector<double>& end = ends.emplace_back();
            if (!shape) {
                continue;
            }
            const ComPtr<IPolyline> line = QueryAs<IPolyline>(shape.Get());
            // The from point goes first, so the four numbers always read origin end, then
            // destination end.
            for (const bool from : {true, false}) {
                ComPtr<IPoint> point;
                EXPECT_EQ(from ? line->get_FromPoint(point.GetAddressOf())
                               : line->get_ToPoint(point.GetAddressOf()),
                          S_OK);
                double x = 0.0;
                double y = 0.0;
                EXPECT_EQ(point->QueryCoords(&x, &y), S_OK);
                end.push_back(x);
                end.push_back(y);
            }
        }
        return ends;
    }

    // Owns the dataset under the context and is kept as a member so that it lasts for the whole
    // test body, not just for SetUp.
    std::unique_ptr<host::testing::ContextFixture> roads_;
};

// Each of the three origins exercises a different limit: a target count, a cutoff met exactly, and
// a cutoff that falls between two costs. The costs are out of column order, so the writer has to
// sort by cost to get the ranks right.
TEST_F(TQODCostMatrixOutputTest, LinesFollowRanksTargetCountsCutoffsAndSharedColumns) {
    const std::vector<LONG> o = Insert(
        u"Origins",
        {{InputRow::kPoint, 0, 0, u"A"}, {InputRow::kPoint, 10, 0, u""}, {InputRow::kEmpty, 0, 0, u""}});
    const std::vector<LONG> d = Insert(u"Destinations", {{InputRow::kPoint, 0, 5, u"P"},
                                                         {InputRow::kPoint, 0, 6, u"Q"},
                                                         {InputRow::kPoint, 0, 7, u"R"},
                                                         {InputRow::kNone, 0, 0, u"S"}});
    // Columns: d0, d1, and d2 shared by the last two destinations (one network location).
    const ComPtr<ITQODCostMatrixResult2Impl> result =
        Result({{5.0, 3.0, 9.0}, {1.0, DBL_MAX, 9.0}, {2.0, 6.0, DBL_MAX}}, 3);
    // The first origin stops after two targets. The second admits costs up to 9.0 and the third up
    // to 4.0, which leaves out its 6.0.
    const SearchLocation origins[] = {At(o[0], 2), At(o[1], SearchLocation::kAllTargets, 9.0),
                                      At(o[2], SearchLocation::kAllTargets, 4.0)};
    const SearchLocation destinations[] = {At(d[0]), At(d[1]), At(d[2]), At(d[3])};
    TQODCostMatrixOutput::LocationTable rows;
    TQODCostMatrixOutput::LocationTable columns;
    for (int32_t i = 0; i < 3; ++i) {
        // The tables are keyed by object id, since that is what SearchLocation::Index holds; the
        // value is the matrix row.
        rows.set(static_cast<uint32_t>(o[i]), i);
    }
    // Destinations R and S both map to column 2, so a single stored cost has to yield a line for
    // each of them.
    const int32_t columnOf[] = {0, 1, 2, 2};
    for (int32_t i = 0; i < 4; ++i) {
        columns.set(static_cast<uint32_t>(d[i]), columnOf[i]);
    }

    TQODCostMatrixOutput writer;
    // VARIANT_TRUE asks for lines. Bind comes first and Close last, and the rows are read back
    // only after Close has succeeded.
    ASSERT_EQ(writer.Bind(result.Get(), VARIANT_TRUE), S_OK);
    uint8_t originEmpty = 0;
    uint8_t destinationEmpty = 0;
    double total = 0.0;
    // The true argument asks for straight-line shapes. Only then are the two empty flags raised,
    // here by the third origin's empty point and by destination S.
    ASSERT_EQ(writer.WriteLines(origins, rows, destinations, columns, true, &originEmpty, &destinationEmpty,
                                &total),
              S_OK);
    ASSERT_EQ(writer.Close(), S_OK);

    // Traced for origin A with costs 5, 3 and 9: Q at 3 takes rank 1, P at 5 takes rank 2, and the
    // count of 2 is used up before R and S at 9. Ranks start again at 1 for the next origin.
    const std::vector<Line> expected = {
        // Target count 2: the two cheapest.
        {u"A - Q", o[0], d[1], 1, 3.0, true},
        {u"A - P", o[0], d[0], 2, 5.0, true},
        // A cost equal to the cutoff is written, for both destinations of the shared column; an unnamed
        // origin gives no names; the destination without a shape gives no line shape.
        {u"", o[1], d[0], 1, 1.0, true},
        {u"", o[1], d[2], 2, 9.0, true},
        {u"", o[1], d[3], 3, 9.0, false},
        // Cutoff 4 ends the origin after its first destination; its empty shape gives no line shape.
        {u"", o[2], d[0], 1, 2.0, false},
    };
    EXPECT_EQ(Lines(), expected);
    // Each shape runs from its origin's point to its destination's, whichever lines came before it.
    EXPECT_EQ(LineEnds(), (std::vector<std::vector<double>>{
                              {0, 0, 0, 6}, {0, 0, 0, 5}, {10, 0, 0, 5}, {10, 0, 0, 7}, {}, {}}));
    // The sum is 29. Both lines of the shared column add their 9.0, and lines without a shape
    // count too.
    EXPECT_EQ(total, 3.0 + 5.0 + 1.0 + 9.0 + 9.0 + 2.0);
    EXPECT_EQ(originEmpty, 1);
    EXPECT_EQ(destinationEmpty, 1);

    // A shared column counts towards the target count: two lines, the second of rank 2.
    ASSERT_EQ(Class(u"ODLines")->Truncate(), S_OK);
    TQODCostMatrixOutput limited;
    ASSERT_EQ(limited.Bind(result.Get(), VARIANT_TRUE), S_OK);
    // The same origin now has a count of 2 and no cutoff. Its candidates cost 1, 9 and 9, so the
    // count runs out between the two destinations of column 2 and S gets no line.
    const SearchLocation second[] = {At(o[1], 2)};
    total = 0.0;
    ASSERT_EQ(limited.WriteLines(second, rows, destinations, columns, false, &originEmpty, &destinationEmpty,
                                 &total),
              S_OK);
    ASSERT_EQ(limited.Close(), S_OK);
    EXPECT_EQ(Lines(),
              (std::vector<Line>{{u"", o[1], d[0], 1, 1.0, false}, {u"", o[1], d[2], 2, 9.0, false}}));
    EXPECT_EQ(total, 10.0);
}

// Both rows lack a usable shape, so a flag raised here could only come from a writer that looks at
// geometry although no lines were asked for.
TEST_F(TQODCostMatrixOutputTest,
       WithoutLinesShapesStayEmptyAndTheFlagsUnsetAndAMatrixOnlyCloseMarksTheResult) {
    const std::vector<LONG> o = Insert(u"Origins", {{InputRow::kEmpty, 0, 0, u"A"}});
    const std::vector<LONG> d = Insert(u"Destinations", {{InputRow::kNone, 0, 0, u"P"}});
    const ComPtr<ITQODCostMatrixResult2Impl> result = Result({{4.0}}, 1);
    TQODCostMatrixOutput::LocationTable rows;
    TQODCostMatrixOutput::LocationTable columns;
    rows.set(static_cast<uint32_t>(o[0]), 0);
    columns.set(static_cast<uint32_t>(d[0]), 0);
    const SearchLocation origins[] = {At(o[0])};
    const SearchLocation destinations[] = {At(d[0])};

    TQODCostMatrixOutput writer;
    ASSERT_EQ(writer.Bind(result.Get(), VARIANT_TRUE), S_OK);
    uint8_t originEmpty = 0;
    uint8_t destinationEmpty = 0;
    double total = 0.0;
    ASSERT_EQ(writer.WriteLines(origins, rows, destinations, columns, false, &originEmpty, &destinationEmpty,
                                &total),
              S_OK);
    ASSERT_EQ(writer.Close(), S_OK);
    EXPECT_EQ(Lines(), (std::vector<Line>{{u"A - P", o[0], d[0], 1, 4.0, false}}));
    EXPECT_EQ(originEmpty, 0);
    EXPECT_EQ(destinationEmpty, 0);

    // A location missing from its table is an internal inconsistency.
    TQODCostMatrixOutput::LocationTable none;
    TQODCostMatrixOutput broken;
    ASSERT_EQ(broken.Bind(result.Get(), VARIANT_TRUE), S_OK);
    // Each call replaces one table with an empty one and leaves the other whole, so the origin
    // look-up and the destination look-up are shown to fail separately.
    EXPECT_EQ(broken.WriteLines(origins, none, destinations, columns, false, &originEmpty, &destinationEmpty,
                                &total),
              E_UNEXPECTED);
    EXPECT_EQ(
        broken.WriteLines(origins, rows, destinations, none, false, &originEmpty, &destinationEmpty, &total),
        E_UNEXPECTED);

    VARIANT_BOOL valid = VARIANT_TRUE;
    // The result is marked invalid first, so the VARIANT_TRUE read at the end can only have been
    // set by the writer. No WriteLines call is made in between: with VARIANT_FALSE, Bind and Close
    // are enough.
    ASSERT_EQ(QueryAs<ITQResult>(result.Get())->put_IsValid(VARIANT_FALSE), S_OK);
    TQODCostMatrixOutput matrixOnly;
    ASSERT_EQ(matrixOnly.Bind(result.Get(), VARIANT_FALSE), S_OK);
    ASSERT_EQ(matrixOnly.Close(), S_OK);
    ASSERT_EQ(QueryAs<ITQResult>(result.Get())->get_IsValid(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_TRUE);
}

}  // namespace
}  // namespace meridane::testing
