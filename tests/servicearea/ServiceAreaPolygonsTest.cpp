// The polygon solve end to end on the real host: facilities on a Manhattan grid of uniform impedance, whose
// reach within a break b is the L1 ball of radius b x 500 m, the SAPolygons features read back and compared
// with those balls by GEOS; their fields and order, the modes, the barriers detailed polygons keep out of,
// and the failures that end the solve or only lose one run's polygons.

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <geos_c.h>
#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/messages/CancelTracker.h"
#include "host/model/NetworkBuilder.h"
#include "platform/geometry/shapebuffer.h"

#include "servicearea/polygons/ServiceAreaIndex.h"
#include "tests/servicearea/LineTraversalFixture.h"
#include "tests/servicearea/polygons/GeosPolygons.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;
using ZANT::Vertexa::Point;

// One block is 100 m and, at 500 m a minute, costs 0.2 minutes, the cost FerryGrid writes out by
// hand for its streets. A break of 2 minutes therefore reaches 10 blocks.
constexpr double kSpacing = 100.0;
constexpr double kMetersPerMinute = 500.0;
// Part of the tolerance on untrimmed outlines: a polygon may stray from its ball by one spacing
// plus one of these cells, 125 m in all.
constexpr double kCoarseCell = 25.0;
// An odd side gives the grid a middle junction, Junction(20, 20), with 20 blocks or 2000 m to each
// edge. The largest break used from there, 3 minutes, reaches 1500 m, so the edge does not clip
// the ball.
constexpr int32_t kSide = 41;

// One SAPolygons feature.
struct PolygonRow {
    // Empty when FacilityID is Null, as it is for merged polygons, which belong to no single
    // facility.
    std::optional<LONG> facility;
    double fromBreak = 0.0;
    double toBreak = 0.0;
    std::u16string name;
    ComPtr<IGeometry> shape;
};

// Deleter that gives the polygon up through its own release() instead of delete, so a plain
// unique_ptr must not own one.
struct ReleasePolygon {
    void operator()(ZANT::Vertexa::Polygon* p) const { p->release(); }
};

// The host polygon as a geometry-library polygon, through its shape buffer.
std::unique_ptr<ZANT::Vertexa::Polygon, ReleasePolygon> LibraryPolygon(IGeometry* shape) {
    // The export takes two calls, the first for the size and the second to fill a buffer of that
    // size, and both must ask for the same format. The checks are EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    const ComPtr<IShapeBuffer> buffer = QueryAs<IShapeBuffer>(shape);
    LONG size = 0;
    EXPECT_EQ(buffer->get_ExportSize(host::ShapeExport::kPlain, &size), S_OK);
    std::vector<BYTE> bytes(static_cast<size_t>(size));
    EXPECT_EQ(buffer->Export(host::ShapeExport::kPlain, size, bytes.data()), S_OK);
    platform::geom::Geometry g;
    EXPECT_EQ(platform::geom::ImportShapeBuffer(bytes, &g), S_OK);
    return std::unique_ptr<ZANT::Vertexa::Polygon, ReleasePolygon>(new ZANT::Vertexa::Polygon(std::move(g)));
}

// The diamond of L1 radius r around c.
Geos::Ref Diamond(const Geos& geos, Point c, double r) {
    // The corners run clockwise from the top. The area of the diamond is 2 r², which the tests
    // divide by: 2,000,000 m² for r = 1000.
    const std::vector<Point> ring = {{c.x, c.y + r}, {c.x + r, c.y}, {c.x, c.y - r}, {c.x - r, c.y}};
    // GEOS hands ownership of the ring to the polygon it creates, so only the polygon is wrapped
    // for release; wrapping the ring too would free it twice.
    return geos.own(GEOSGeom_createPolygon_r(geos.get(), geos.RingOf(ring), nullptr, 0));
}

Geos::Ref Rectangle(const Geos& geos, double xmin, double ymin, double xmax, double ymax) {
    const std::vector<Point> ring = {{xmin, ymin}, {xmin, ymax}, {xmax, ymax}, {xmax, ymin}};
    return geos.own(GEOSGeom_createPolygon_r(geos.get(), geos.RingOf(ring), nullptr, 0));
}

// Shapes that only touch meet in lines or points, whose area is zero. Callers still compare with 1
// m² rather than zero, since rounding can leave slivers along a shared border.
double OverlapArea(const Geos& geos, const GEOSGeometry* a, const GEOSGeometry* b) {
    const Geos::Ref common = geos.own(GEOSIntersection_r(geos.get(), a, b));
    return geos.Area(common.get());
}

// Each test calls SetUpManhattan or SetUpNetwork first, then changes single solver options, places
// facilities and barriers, calls Solve and reads the result with PolygonRows. Options set before
// SetUpManhattan would be overwritten by its defaults.
class ServiceAreaPolygonsTest : public LineTraversalTest {
protected:
    // Callers wrap this in ASSERT_NO_FATAL_FAILURE, because a failed ASSERT in here returns from
    // this function only and the test would carry on with a half-made set-up.
    void SetUpManhattan(const std::vector<double>& breaks, bool rushHour = false) {
        host::GridOptions options = host::GridOptions::Manhattan();
        options.rushHour = rushHour;
        ASSERT_NO_FATAL_FAILURE(
            SetUpGrid({.rows = kSide, .cols = kSide, .spacing = kSpacing, .seed = 1}, options));
        ASSERT_EQ(solver_->put_DefaultBreaks(Doubles(breaks).Get()), S_OK);
        // Lines are off so that a solve does polygon work only, unless a test turns them on again.
        // Simplified and untrimmed is the baseline that the ball comparisons assume.
        ASSERT_EQ(solver_->put_OutputLines(zantTQOutputLineNone), S_OK);
        ASSERT_EQ(solver_->put_OutputPolygons(zantTQOutputPolygonSimplified), S_OK);
        ASSERT_EQ(solver_->put_TrimOuterPolygon(VARIANT_FALSE), S_OK);
        messages_ = host::testing::NewMessageList();
    }

    // Junction ids start at 1 and run along the rows: Junction(20, 20) is 20 x 41 + 20 + 1 = 841,
    // the middle one of 1681. This holds only for grids of kSide columns, not for the ferry
    // network.
    int32_t Junction(int32_t row, int32_t column) const { return row * kSide + column + 1; }

    // Positions are read from the model, so no test depends on where the grid has its origin.
    Point At(int32_t junction) const {
        const auto& j = grid_->Model()->JunctionAt(junction);
        return {j.x, j.y};
    }

    // Takes one name for each junction, as names[i] is read without a check. The ObjectIDs
    // returned are matched by position with the junctions passed in, which the tests of FacilityID
    // rely on.
    std::vector<LONG> PlaceFacilities(const std::vector<int32_t>& junctions,
                                      const std::vector<std::u16string>& names) {
        std::vector<host::testing::NamedPoint> points;
        for (size_t i = 0; i < junctions.size(); ++i) {
            const Point p = At(junctions[i]);
            points.push_back({names[i], p.x, p.y});
        }
        const ComPtr<ITable> table = Class(u"Facilities");
        std::vector<LONG> oids;
        EXPECT_EQ(host::testing::ContextFixture::InsertPoints(table.Get(), points, &oids), S_OK);
        EXPECT_EQ(grid_->LocateRows(table.Get(), nullptr), S_OK);
        return oids;
    }

    // A polygon barrier of the type given (0 restriction, 1 scaled cost).
    void AddPolygonBarrier(double xmin, double ymin, double xmax, double ymax, int32_t type) {
        const ComPtr<ITable> barriers = Class(u"PolygonBarriers");
        ComPtr<IPointCollection> points;
        ASSERT_EQ(host::testing::CreateObject(CLSID_Polygon, &points), S_OK);
        // Four corners with the first repeated to close the ring, hence five points of x, y and z.
        const double xyz[] = {xmin, ymin, 0, xmin, ymax, 0, xmax, ymax, 0, xmax, ymin, 0, xmin, ymin, 0};
        ASSERT_EQ(points->SetPointsZ(5, xyz), S_OK);
        ComPtr<IFeature> feature;
        ASSERT_EQ(barriers->CreateFeature(feature.GetAddressOf()), S_OK);
        ASSERT_EQ(feature->putref_Shape(QueryAs<IGeometry>(points.Get()).Get()), S_OK);
        LONG field = -1;
        ASSERT_EQ(barriers->FindField(HxCore::BString(u"BarrierType"), &field), S_OK);
        ASSERT_EQ(feature->put_Value(field, HxCore::Variant(type)), S_OK);
        // A scaled-cost barrier gets the factor 2 for Minutes. A negative index means the class
        // has no such field, and the barrier is then stored without a factor.
        if (type == 1) {
            ASSERT_EQ(barriers->FindField(HxCore::BString(u"Attr_Minutes"), &field), S_OK);
            if (field >= 0) {
                ASSERT_EQ(feature->put_Value(field, HxCore::Variant(2.0)), S_OK);
            }
        }
        // The shape and values reach the table only with Store, so the row has to be stored before
        // the barriers are located on the network.
        ASSERT_EQ(feature->Store(), S_OK);
        ASSERT_EQ(grid_->LocateRangeRows(barriers.Get(), nullptr), S_OK);
    }

    // Goes from the interface to the object behind it and calls its SolveBody directly, so the
    // tests see the body's own HRESULT. A caller that does not care about the partial flag still
    // has a local one passed for it.
    HRESULT Solve(VARIANT_BOOL* partial = nullptr, ITrackCancel* cancel = nullptr) {
        VARIANT_BOOL ignored = VARIANT_FALSE;
        return TQServiceAreaSolver::From(QueryAs<ITQSolver>(solver_.Get()).Get())
            ->SolveBody(context_.Get(), messages_.Get(), cancel, partial ? partial : &ignored);
    }

    // Keeps the rows in the order in which the table yields them; the tests take that order as
    // part of the result, with rows[0] the largest range.
    std::vector<PolygonRow> PolygonRows() const {
        std::vector<PolygonRow> rows;
        const ComPtr<ITable> polygons = Class(u"SAPolygons");
        // The indexes in f follow the order of the names in this list, so f[0] is FacilityID and
        // f[3] is Name.
        const std::vector<LONG> f =
            Fields(polygons.Get(), {u"FacilityID", u"FromBreak", u"ToBreak", u"Name"});
        ForEachRow(polygons.Get(), [&](IRow* row) {
            PolygonRow r;
            HxCore::Variant facility;
            EXPECT_EQ(row->get_Value(f[0], &facility), S_OK);
            // Only a long or Null is accepted here; a value of another type is reported as a
            // failure instead of passing for a merged polygon.
            if (facility.vt == VT_I4) {
                r.facility = facility.lVal;
            } else {
                EXPECT_EQ(facility.vt, VT_NULL);
            }
            r.fromBreak = AsDouble(row, f[1]);
            r.toBreak = AsDouble(row, f[2]);
            HxCore::Variant name;
            EXPECT_EQ(row->get_Value(f[3], &name), S_OK);
            // A Null name leaves the string empty.
            if (name.vt == VT_BSTR && name.bstrVal) {
                r.name = name.bstrVal;
            }
            // A copy of the shape is taken because the PolygonRow outlives the row it was read
            // from.
            EXPECT_EQ(QueryAs<IFeature>(row)->get_ShapeCopy(r.shape.GetAddressOf()), S_OK);
            rows.push_back(std::move(r));
        });
        return rows;
    }

    // The library polygon is only a step on the way and is released on return. The result belongs
    // to the GEOS context passed in and must be gone before that context is.
    Geos::Ref GeosOf(const Geos& geos, const PolygonRow& row) const {
        const auto polygon = LibraryPolygon(row.shape.Get());
        return geos.PolygonOf(*polygon);
    }

    ComPtr<IGPMessages> messages_;
};

// One facility's polygons, per facility and merged, split into rings and not: the largest range first, the
// fields and names as written, each valid and within one spacing and one cell of its L1 ball.
TEST_F(ServiceAreaPolygonsTest, PolygonsFollowTheL1BallsOfAManhattanGrid) {
    struct Case {
        const char* name;
        VARIANT_BOOL merge;
        VARIANT_BOOL split;
        std::vector<std::u16string> names;
    };

    // The names stand in the expected row order. Splitting makes the outer range start at the
    // inner break, 2 - 3 instead of 0 - 3, and merging drops the facility's name from the front.
    const Case kCases[] = {
        {"rings", VARIANT_FALSE, VARIANT_TRUE, {u"Store 1 : 2 - 3", u"Store 1 : 0 - 2"}},
        {"disks", VARIANT_FALSE, VARIANT_FALSE, {u"Store 1 : 0 - 3", u"Store 1 : 0 - 2"}},
        {"merged rings", VARIANT_TRUE, VARIANT_TRUE, {u"2 - 3", u"0 - 2"}},
        {"merged disks", VARIANT_TRUE, VARIANT_FALSE, {u"0 - 3", u"0 - 2"}},
    };
    const std::vector<double> breaks = {2.0, 3.0};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The set-up is repeated for each case, so a case starts from the default options and
        // finds only its own facility and polygons.
        ASSERT_NO_FATAL_FAILURE(SetUpManhattan(breaks));
        ASSERT_EQ(solver_->put_MergeSimilarPolygonRanges(c.merge), S_OK);
        ASSERT_EQ(solver_->put_SplitPolygonsAtBreaks(c.split), S_OK);
        const int32_t center = Junction(20, 20);
        const std::vector<LONG> oids = PlaceFacilities({center}, {u"Store 1"});
        VARIANT_BOOL partial = VARIANT_FALSE;
        ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        EXPECT_EQ(partial, VARIANT_FALSE);
        const std::vector<PolygonRow> rows = PolygonRows();
        ASSERT_EQ(rows.size(), 2u);
        // Declared ahead of the shapes so that it is destroyed after them, as GEOS geometries are
        // freed through their context.
        Geos geos;
        std::vector<Geos::Ref> shapes;
        for (size_t i = 0; i < rows.size(); ++i) {
            const PolygonRow& row = rows[i];
            // The breaks ascend while the rows descend: row 0 is checked against breaks[1] = 3 and
            // row 1 against breaks[0] = 2.
            const double to = breaks[breaks.size() - 1 - i];
            // Only the outer polygon of a split pair starts above zero, at 2; the innermost range
            // and unsplit disks start at 0.
            const double from = c.split != VARIANT_FALSE && i == 0 ? breaks[0] : 0.0;
            EXPECT_EQ(row.facility, c.merge != VARIANT_FALSE ? std::nullopt : std::optional<LONG>(oids[0]));
            EXPECT_NEAR(row.toBreak, to, 1e-9);
            EXPECT_EQ(row.fromBreak, from);
            EXPECT_EQ(platform::text::ToUtf8(row.name), platform::text::ToUtf8(c.names[i]));
            shapes.push_back(GeosOf(geos, row));
            // GEOS answers 1 for valid, 0 for invalid and 2 for an error, so the comparison with 1
            // also catches a failed check.
            EXPECT_EQ(GEOSisValid_r(geos.get(), shapes.back().get()), 1);
        }
        // Rings joined with the disk inside them give the ball of the outer break.
        Geos::Ref outer = c.split != VARIANT_FALSE
                              ? geos.own(GEOSUnion_r(geos.get(), shapes[0].get(), shapes[1].get()))
                              : geos.own(GEOSGeom_clone_r(geos.get(), shapes[0].get()));
        // A ring must have the inner disk cut out of it. The union above would hide an overlap, so
        // it is measured separately.
        if (c.split != VARIANT_FALSE) {
            EXPECT_LT(OverlapArea(geos, shapes[0].get(), shapes[1].get()), 1.0);
        }
        // The second polygon covers 0 to 2 in both modes and needs no union before it is compared.
        for (const auto& [polygon, b] :
             {std::pair{outer.get(), breaks[1]}, std::pair{shapes[1].get(), breaks[0]}}) {
            SCOPED_TRACE(b);
            const double r = b * kMetersPerMinute;
            Geos::Ref ball = Diamond(geos, At(center), r);
            double hausdorff = 0.0;
            // The distance bounds the error in both directions, but GEOS measures it from the
            // vertices only. The area ratio below backs it up: for 3 minutes r is 1500 m and the
            // area must lie within a tenth of 4,500,000 m².
            ASSERT_EQ(GEOSHausdorffDistance_r(geos.get(), polygon, ball.get(), &hausdorff), 1);
            EXPECT_LE(hausdorff, kSpacing + kCoarseCell);
            EXPECT_NEAR(geos.Area(polygon) / (2.0 * r * r), 1.0, 0.1);
        }
    }
}

// A trim distance below the coarse cells selects the fine ones: the trimmed outline keeps within the trim
// distance and two fine cells of the ball, closer than a coarse cell would allow, and still covers it.
TEST_F(ServiceAreaPolygonsTest, ANarrowTrimDistanceKeepsTheOutlineCloseOnFineCells) {
    constexpr double kTrim = 10.0;
    constexpr double kFineCell = 5.0;
    const double b = 2.0;
    // The set-up turns trimming off, so it is turned on again afterwards.
    ASSERT_NO_FATAL_FAILURE(SetUpManhattan({b}));
    ASSERT_EQ(solver_->put_TrimOuterPolygon(VARIANT_TRUE), S_OK);
    ASSERT_EQ(solver_->put_TrimPolygonDistance(kTrim), S_OK);
    const int32_t center = Junction(20, 20);
    PlaceFacilities({center}, {u"F"});
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const std::vector<PolygonRow> rows = PolygonRows();
    ASSERT_EQ(rows.size(), 1u);
    Geos geos;
    Geos::Ref polygon = GeosOf(geos, rows[0]);
    EXPECT_EQ(GEOSisValid_r(geos.get(), polygon.get()), 1);
    const double r = b * kMetersPerMinute;
    // The test against the widened ball below only finds what sticks out, and a polygon far too
    // small would pass it. The area ratio rules that out.
    EXPECT_NEAR(geos.Area(polygon.get()) / (2.0 * r * r), 1.0, 0.1);
    Geos::Ref ball = Diamond(geos, At(center), r);
    // The allowance is 10 + 2 x 5 = 20 m, less than one coarse cell of 25 m. The last argument is
    // the number of segments GEOS uses for a quarter circle at the corners.
    Geos::Ref widened = geos.own(GEOSBuffer_r(geos.get(), ball.get(), kTrim + 2.0 * kFineCell, 8));
    Geos::Ref outside = geos.own(GEOSDifference_r(geos.get(), polygon.get(), widened.get()));
    EXPECT_LT(geos.Area(outside.get()), 1.0);
}

// With a time of day the search costs the streets at that time: in the rush hour they cost half as much
// again, and the ball shrinks to two thirds.
TEST_F(ServiceAreaPolygonsTest, TheTimeOfDayCostsTheStreetsAtThatTime) {
    // Wednesday 15 March 2023.
    constexpr double kDay = 45000.0;

    // The fractions are hours of the day, 03:00 and 08:00, and the factor is what the streets'
    // cost is multiplied by at that time.
    const struct {
        const char* name;
        double time;
        double factor;
    } kCases[] = {{"at night", kDay + 3.0 / 24.0, 1.0}, {"in the rush hour", kDay + 8.0 / 24.0, 1.5}};

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SetUpManhattan({3.0}, true));
        const auto time = QueryAs<ITQTimeAwareSolverSettings2>(solver_.Get());
        ASSERT_EQ(time->put_TimeOfDay(c.time), S_OK);
        ASSERT_EQ(time->put_TimeOfDayUsage(zantTQTimeOfDayUseAsStartTime), S_OK);
        const int32_t center = Junction(20, 20);
        PlaceFacilities({center}, {u"F"});
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        const std::vector<PolygonRow> rows = PolygonRows();
        ASSERT_EQ(rows.size(), 1u);
        Geos geos;
        Geos::Ref polygon = GeosOf(geos, rows[0]);
        // A higher cost shortens the reach: 3 x 500 / 1.5 = 1000 m in the rush hour against 1500 m
        // at night. The gap of 500 m is far above the tolerance of 125 m, so a solve that ignored
        // the time would fail one case.
        const double r = 3.0 * kMetersPerMinute / c.factor;
        Geos::Ref ball = Diamond(geos, At(center), r);
        double hausdorff = 0.0;
        ASSERT_EQ(GEOSHausdorffDistance_r(geos.get(), polygon.get(), ball.get(), &hausdorff), 1);
        EXPECT_LE(hausdorff, kSpacing + kCoarseCell);
        EXPECT_NEAR(geos.Area(polygon.get()) / (2.0 * r * r), 1.0, 0.1);
    }
}

// A 21 x 21 street grid of 100 m and 0.2 minutes per block, with a ferry of 0.5 minutes from its centre to a
// quay north-east of it and a 100 m street on from the quay.
host::NetworkResult FerryGrid() {
    host::NetworkBuilder b("Ferry");
    const int32_t streets = b.AddSource("Streets", host::SourceType::EdgeFeatures);
    const int32_t ferries = b.AddSource("Ferries", host::SourceType::EdgeFeatures);
    b.AddSource("SystemJunctions", host::SourceType::SystemJunctions);
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    constexpr int32_t kGrid = 21;
    // The junctions are added row by row before any other, which the ids row x 21 + column + 1
    // used below depend on.
    for (int32_t row = 0; row < kGrid; ++row) {
        for (int32_t column = 0; column < kGrid; ++column) {
            b.AddJunction(column * kSpacing, row * kSpacing);
        }
    }
    const auto street = [&](int32_t from, int32_t to, double cost) {
        host::EdgeSpec edge;
        edge.fromJunction = from;
        edge.toJunction = to;
        edge.sourceId = streets;
        // The cost is given twice, once for each direction, so every edge can be travelled both
        // ways at the same cost.
        edge.values = {{minutes, cost, cost}};
        b.AddEdge(std::move(edge));
    };
    // Each junction adds only the streets to its right and above it, so no street is added twice;
    // the last column and row have no such neighbour.
    for (int32_t row = 0; row < kGrid; ++row) {
        for (int32_t column = 0; column < kGrid; ++column) {
            const int32_t j = row * kGrid + column + 1;
            if (column + 1 < kGrid) {
                street(j, j + 1, 0.2);
            }
            if (row + 1 < kGrid) {
                street(j, j + kGrid, 0.2);
            }
        }
    }
    // The streets end at 2000 m, so the quay at 2500 m is reached by the ferry alone.
    const int32_t quay = b.AddJunction(2500.0, 2500.0);
    const int32_t beyond = b.AddJunction(2600.0, 2500.0);
    host::EdgeSpec ferry;
    // Junction 221, in the middle of the grid at (1000, 1000). The ferry and the street beyond the
    // quay take 0.5 + 0.2 = 0.7 minutes, well within the break of 2.
    ferry.fromJunction = 10 * kGrid + 10 + 1;
    ferry.toJunction = quay;
    ferry.sourceId = ferries;
    ferry.values = {{minutes, 0.5, 0.5}};
    b.AddEdge(std::move(ferry));
    street(quay, beyond, 0.2);
    return b.Build();
}

// A source left out of the polygons is not covered along its way, but what it leads to still is.
TEST_F(ServiceAreaPolygonsTest, ExcludedSourcesAreLeftOutButNotWhatTheyReach) {
    // Halfway along the ferry and 1500 m from the facility by L1 distance. The streets reach only
    // 1000 m in 2 minutes, so nothing but the ferry itself can cover this point.
    const Point ferryMiddle{1750.0, 1750.0};
    const Point beyondQuay{2550.0, 2500.0};
    // The run without the exclusion shows that the ferry's way is covered by default; without it,
    // the missing cover in the second run would prove nothing.
    for (const bool excluded : {false, true}) {
        SCOPED_TRACE(excluded);
        ASSERT_NO_FATAL_FAILURE(SetUpNetwork(FerryGrid()));
        ASSERT_EQ(solver_->put_DefaultBreaks(Doubles({2.0}).Get()), S_OK);
        ASSERT_EQ(solver_->put_OutputLines(zantTQOutputLineNone), S_OK);
        ASSERT_EQ(solver_->put_TrimOuterPolygon(VARIANT_TRUE), S_OK);
        ASSERT_EQ(solver_->put_TrimPolygonDistance(50.0), S_OK);
        if (excluded) {
            ASSERT_EQ(solver_->put_ExcludeSourcesFromPolygons(Strings({u"Ferries"}).Get()), S_OK);
        }
        // SetUpManhattan is not used here, so the message list has to be made by the test.
        messages_ = host::testing::NewMessageList();
        // The id is worked out for 21 columns, as Junction() counts 41 and would name another
        // place.
        const auto& centre = grid_->Model()->JunctionAt(10 * 21 + 10 + 1);
        const std::vector<host::testing::NamedPoint> points = {{u"F", centre.x, centre.y}};
        const ComPtr<ITable> facilities = Class(u"Facilities");
        ASSERT_EQ(host::testing::ContextFixture::InsertPoints(facilities.Get(), points, nullptr), S_OK);
        ASSERT_EQ(grid_->LocateRows(facilities.Get(), nullptr), S_OK);
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        const std::vector<PolygonRow> rows = PolygonRows();
        ASSERT_EQ(rows.size(), 1u);
        Geos geos;
        Geos::Ref polygon = GeosOf(geos, rows[0]);
        EXPECT_EQ(GEOSisValid_r(geos.get(), polygon.get()), 1);
        // An error in GEOS, returned as 2, counts as not contained, and so does a point on the
        // boundary.
        const auto contains = [&](Point p) {
            Geos::Ref point = geos.own(GEOSGeom_createPointFromXY_r(geos.get(), p.x, p.y));
            return GEOSContains_r(geos.get(), polygon.get(), point.get()) == 1;
        };
        EXPECT_EQ(contains(ferryMiddle), !excluded);
        EXPECT_TRUE(contains(beyondQuay));
        // 900 m away by L1 distance, within the reach of 1000 m, and in the middle of a block: the
        // area between the streets must be filled too.
        EXPECT_TRUE(contains({centre.x + 450.0, centre.y + 450.0}));
    }
}

// Without overlap every facility gets its own polygons, sharing no area, which together cover about what the
// merged polygon covers.
TEST_F(ServiceAreaPolygonsTest, NonOverlappingPolygonsShareNoArea) {
    const std::vector<double> breaks = {1.0, 2.0};
    // Each pair is ten blocks or 1000 m apart, while each ball has a radius of 1000 m at the outer
    // break, so all three would overlap if they were allowed to.
    const std::vector<int32_t> junctions = {Junction(20, 15), Junction(20, 25), Junction(25, 20)};
    const std::vector<std::u16string> names = {u"A", u"B", u"C"};
    Geos geos;
    double mergedArea = 0.0;
    {
        ASSERT_NO_FATAL_FAILURE(SetUpManhattan(breaks));
        ASSERT_EQ(solver_->put_MergeSimilarPolygonRanges(VARIANT_TRUE), S_OK);
        ASSERT_EQ(solver_->put_SplitPolygonsAtBreaks(VARIANT_FALSE), S_OK);
        PlaceFacilities(junctions, names);
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        const std::vector<PolygonRow> rows = PolygonRows();
        ASSERT_EQ(rows.size(), 2u);
        // Row 0 is the merged 0 - 2 disk, which already contains the smaller range.
        mergedArea = geos.Area(GeosOf(geos, rows[0]).get());
    }
    ASSERT_NO_FATAL_FAILURE(SetUpManhattan(breaks));
    ASSERT_EQ(solver_->put_OverlapPolygons(VARIANT_FALSE), S_OK);
    ASSERT_EQ(solver_->put_SplitPolygonsAtBreaks(VARIANT_FALSE), S_OK);
    const std::vector<LONG> oids = PlaceFacilities(junctions, names);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const std::vector<PolygonRow> rows = PolygonRows();
    // Three facilities with two breaks each.
    ASSERT_EQ(rows.size(), 6u);
    std::vector<Geos::Ref> outer;
    double outerArea = 0.0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const PolygonRow& row = rows[i];
        // Facilities in ObjectID order, each from its largest range.
        ASSERT_EQ(row.facility, std::optional<LONG>(oids[i / 2]));
        // Rows come in pairs, i / 2 choosing the facility and i % 2 the range: row 3 is the second
        // of B, "B : 0 - 1".
        EXPECT_EQ(platform::text::ToUtf8(row.name),
                  platform::text::ToUtf8(names[i / 2]) + (i % 2 == 0 ? " : 0 - 2" : " : 0 - 1"));
        Geos::Ref shape = GeosOf(geos, row);
        EXPECT_EQ(GEOSisValid_r(geos.get(), shape.get()), 1);
        // Only the outer disks are summed. The disks are not split here, so the inner ones lie
        // within them and would be counted twice.
        if (i % 2 == 0) {
            outerArea += geos.Area(shape.get());
            outer.push_back(std::move(shape));
        }
    }
    for (size_t i = 0; i < outer.size(); ++i) {
        for (size_t j = i + 1; j < outer.size(); ++j) {
            EXPECT_LT(OverlapArea(geos, outer[i].get(), outer[j].get()), 1.0) << i << " and " << j;
        }
    }
    // The sum of the areas stands for the area of the union only because the loop above has shown
    // that the disks do not overlap.
    EXPECT_NEAR(outerArea / mergedArea, 1.0, 0.05);
}

// Detailed polygons keep out of restriction polygon barriers; cost barriers, and simplified polygons, do not.
TEST_F(ServiceAreaPolygonsTest, DetailedPolygonsKeepOutOfRestrictionBarriers) {
    struct Case {
        const char* name;
        LONG output;
        int32_t barrierType;
        bool cut;
    };

    // Only the first case cuts the polygon; each of the others changes one condition, the barrier
    // type or the polygon type.
    const Case kCases[] = {
        {"detailed, restriction", zantTQOutputPolygonDetailed, 0, true},
        {"detailed, scaled cost", zantTQOutputPolygonDetailed, 1, false},
        {"simplified, restriction", zantTQOutputPolygonSimplified, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SetUpManhattan({1.0}));
        ASSERT_EQ(solver_->put_OutputPolygons(c.output), S_OK);
        ASSERT_EQ(solver_->put_TrimOuterPolygon(VARIANT_TRUE), S_OK);
        const Point center = At(Junction(20, 20));
        PlaceFacilities({Junction(20, 20)}, {u"F"});
        // Inside the block north-east of the facility, off its streets.
        const double x0 = center.x + 20.0;
        // The barrier covers 20 to 80 m of a 100 m block each way, so it touches no street and the
        // search is unaffected. Its far corner is 160 m from the facility by L1 distance, well
        // inside the 500 m ball, so it would be covered if nothing cut it out.
        const double y0 = center.y + 20.0;
        ASSERT_NO_FATAL_FAILURE(AddPolygonBarrier(x0, y0, x0 + 60.0, y0 + 60.0, c.barrierType));
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        const std::vector<PolygonRow> rows = PolygonRows();
        ASSERT_EQ(rows.size(), 1u);
        Geos geos;
        Geos::Ref polygon = GeosOf(geos, rows[0]);
        EXPECT_EQ(GEOSisValid_r(geos.get(), polygon.get()), 1);
        Geos::Ref barrier = Rectangle(geos, x0, y0, x0 + 60.0, y0 + 60.0);
        const double covered = OverlapArea(geos, polygon.get(), barrier.get());
        if (c.cut) {
            EXPECT_LT(covered, 1.0);
        } else {
            // The barrier measures 60 x 60 = 3600 m², of which at least 3240 must be covered.
            EXPECT_GT(covered, 0.9 * 3600.0);
        }
    }
}

// A failed insertion does not stop the other polygons but fails the solve, as does a failed flush; out of
// memory and a stop end it.
TEST_F(ServiceAreaPolygonsTest, WriteFailuresAreReportedAfterTheOtherPolygons) {
    ASSERT_NO_FATAL_FAILURE(SetUpManhattan({1.0, 3.0}));
    PlaceFacilities({Junction(15, 15), Junction(25, 25)}, {u"A", u"B"});
    uint64_t inserts = 0;
    uint64_t flushes = 0;
    {
        // A first solve without failures counts the calls, so that later ones can fail a chosen
        // call by its number.
        host::testing::ScopedHooks hooks;
        ASSERT_EQ(Solve(), S_OK);
        inserts = host::testing::CallCount("ICursor.InsertRow");
        flushes = host::testing::CallCount("ICursor.Flush");
    }
    ASSERT_EQ(PolygonRows().size(), 4u);
    // The count may include insertions other than the four polygons. It must be at least four, as
    // inserts - 3 is unsigned and would wrap around below that.
    ASSERT_GE(inserts, 4u);
    // Every polygon is still offered to the cursor.
    for (const uint64_t k : {inserts - 3, inserts}) {
        SCOPED_TRACE(k);
        host::testing::ScopedHooks hooks;
        host::testing::FailAt("ICursor.InsertRow", k, E_FAIL);
        EXPECT_EQ(Solve(), E_FAIL);
        (void)TakeThreadError();
        // The same count as in the undisturbed solve shows that the failed insertion did not keep
        // later ones from being tried.
        EXPECT_EQ(host::testing::CallCount("ICursor.InsertRow"), inserts);
    }
    {
        host::testing::ScopedHooks hooks;
        host::testing::FailAt("ICursor.Flush", flushes, E_FAIL);
        EXPECT_EQ(Solve(), E_FAIL);
        (void)TakeThreadError();
    }
    {
        host::testing::ScopedHooks hooks;
        // The same insertion as in the first round above, but with a code that must come back as
        // it is and not as E_FAIL.
        host::testing::FailAt("ICursor.InsertRow", inserts - 3, E_OUTOFMEMORY);
        EXPECT_EQ(Solve(), E_OUTOFMEMORY);
        (void)TakeThreadError();
    }
    // Stops the solve at the very start and after a few polls, when it is already under way.
    for (const LONG polls : {0, 2}) {
        SCOPED_TRACE(polls);
        ComPtr<ITrackCancel> cancel;
        ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
        host::CancelTracker::StopAfter(polls);
        EXPECT_EQ(Solve(nullptr, cancel.Get()), E_ABORT);
        // The setting is static and outlives the tracker, so it is reset here to keep it from
        // stopping later solves.
        host::CancelTracker::StopAfter(-1);
        (void)TakeThreadError();
    }
}

// A search that fails (other than out of memory) loses that run's polygons only, wherever it stands: the
// solve succeeds as a partial solution.
TEST_F(ServiceAreaPolygonsTest, AFailedSearchLeavesAPartialSolution) {
    struct Case {
        const char* name;
        VARIANT_BOOL overlap;
        bool last;
        size_t rows;
        bool lines;
    };

    // With overlap each facility has its own search, so one failure leaves the other's two
    // polygons. Without overlap a single search serves both, and its failure touches them all.
    const Case kCases[] = {
        {"first of two facilities", VARIANT_TRUE, false, 2, false},
        {"last of two facilities", VARIANT_TRUE, true, 2, false},
        {"first of two facilities, lines after", VARIANT_TRUE, false, 2, true},
        {"one search for both", VARIANT_FALSE, true, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SetUpManhattan({1.0, 2.0}));
        ASSERT_EQ(solver_->put_OverlapPolygons(c.overlap), S_OK);
        if (c.lines) {
            ASSERT_EQ(solver_->put_OutputLines(zantTQOutputLineTrueShape), S_OK);
        }
        PlaceFacilities({Junction(10, 10), Junction(20, 20)}, {u"A", u"B"});
        // The number of adjacency queries in a full solve gives the number of the last one, so a
        // failure can be placed in the last search without knowing how many queries each search
        // makes.
        uint64_t queries = 0;
        {
            host::testing::ScopedHooks hooks;
            ASSERT_EQ(Solve(), S_OK);
            queries = host::testing::CallCount("IForwardStar.QueryAdjacencies");
        }
        const size_t complete = PolygonRows().size();
        ASSERT_EQ(complete, 4u);
        host::testing::ScopedHooks hooks;
        // Failing call 1 hits the search of A, the first facility; failing the last call hits that
        // of B.
        host::testing::FailAt("IForwardStar.QueryAdjacencies", c.last ? queries : 1, E_FAIL);
        VARIANT_BOOL partial = VARIANT_FALSE;
        EXPECT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        EXPECT_EQ(partial, VARIANT_TRUE);
        const std::vector<PolygonRow> rows = PolygonRows();
        if (c.overlap != VARIANT_FALSE) {
            ASSERT_EQ(rows.size(), c.rows);
            for (const PolygonRow& row : rows) {
                // The surviving polygons carry the name of the other facility: A when the last
                // search failed, B when the first did.
                EXPECT_EQ(platform::text::ToUtf8(row.name).substr(0, 1), c.last ? "A" : "B");
            }
        } else {
            // Built from what the search reached before it failed.
            EXPECT_LE(rows.size(), complete);
        }
    }
}

// An index whose tables exist without their description fails to load, and the solve with it; without
// stored tables the edges are sampled on the fly.
TEST_F(ServiceAreaPolygonsTest, AnIndexThatFailsToLoadEndsTheSolve) {
    ASSERT_NO_FATAL_FAILURE(SetUpManhattan({1.0}));
    PlaceFacilities({Junction(20, 20)}, {u"F"});
    // Loading first with no tables stored sets the baseline: a missing index is no error, only not
    // found.
    ServiceAreaIndexState state;
    VARIANT_BOOL found = VARIANT_TRUE;
    ASSERT_EQ(state.Load(grid_->Dataset(), &found), S_OK);
    EXPECT_EQ(found, VARIANT_FALSE);

    ComPtr<IServiceAreaIndex> index;
    ASSERT_EQ(CreateThroughFactory<ServiceAreaIndex>(nullptr, IServiceAreaIndex::kIid,
                                                     reinterpret_cast<void**>(index.GetAddressOf())),
              S_OK);
    ComPtr<IObjectArray> sources;
    ASSERT_EQ(host::testing::CreateObject(CLSID_ObjectArray, &sources), S_OK);
    LONG count = 0;
    ASSERT_EQ(grid_->Dataset()->get_SourceCount(&count), S_OK);
    // The index is made over all of the dataset's sources.
    for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkSource> source;
        ASSERT_EQ(grid_->Dataset()->get_Source(i, source.GetAddressOf()), S_OK);
        ASSERT_EQ(sources->Add(source.Get()), S_OK);
    }
    ComPtr<IStringArray> names;
    // This call makes the tables only. The dataset is not told of them, which gives the
    // half-finished state the test needs.
    ASSERT_EQ(index->CreateIndexTables(grid_->Dataset(), sources.Get(), names.GetAddressOf()), S_OK);
    // The failure code is kept rather than spelled out, so the test asks only that the solve
    // passes on the same one.
    const HRESULT loaded = state.Load(grid_->Dataset(), &found);
    ASSERT_TRUE(FAILED(loaded));
    EXPECT_EQ(Solve(), loaded);
    (void)TakeThreadError();
    // The failed load must end the solve before a polygon is written, unlike a failed search,
    // which costs only its own run.
    EXPECT_TRUE(PolygonRows().empty());
}

}  // namespace
}  // namespace meridane::testing
