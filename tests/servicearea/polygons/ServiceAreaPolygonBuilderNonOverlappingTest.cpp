/*
 * Builds service area polygons for several facilities searched together and judges them by
 * geometry computed in GEOS: shared area, containment, validity and matching vertices. A seed list
 * and a parallel key list give traversal records. BuildShares turns these into one set of polygons
 * per key, BuildMerged into one set for all, and both are converted to GEOS geometries for the
 * checks. The index state behind a job is shared by the builds of a test, while breaks are entered
 * in the result map before a build starts. Tolerances are given in index cells, so they follow the
 * sampling level, and areas in cells squared.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <geos_c.h>
#include <gtest/gtest.h>

#include "host/model/DimacsParser.h"

#include "servicearea/polygons/ServiceAreaPolygonBuilder.h"
#include "tests/servicearea/polygons/GeosPolygons.h"
#include "tests/servicearea/polygons/IndexNetwork.h"
#include "tests/servicearea/polygons/ManhattanJob.h"
#include "tests/support/SharedData.h"

namespace meridane {
namespace {

using testing::Geos;
using testing::kCellMeters;
using testing::ManhattanJob;
using ZANT::Vertexa::Point;

// An index past the end throws, but a null entry comes through the cast as a null pointer, so an
// entry must be known to be set before the result is dereferenced.
const ZANT::Vertexa::Polygon* PolygonAt(const ServiceAreaPolygonParts& parts, size_t i) {
    return static_cast<const ZANT::Vertexa::Polygon*>(parts.polygons.at(i));
}

// Runs Build over a copy of the records with one map entry per key.
ServiceAreaPolygonPartsMap BuildShares(ServiceAreaIndexState& state,
                                       TraversalRecords records,
                                       const std::vector<uint32_t>& keys,
                                       const std::vector<double>& breaks,
                                       bool split,
                                       double trimMeters,
                                       std::vector<int32_t> excluded = {}) {
    // The builder keeps to one index state for the whole call; a trimMeters of -1.0 is how the
    // tests ask for no trimming, and the last argument stays 0.0 here.
    ServiceAreaPolygonBuilder builder(&state, std::move(excluded), trimMeters, 0.0);
    ServiceAreaPolygonPartsMap map;
    for (const uint32_t key : keys) {
        // The subscript creates the entry, and the entries tell Build which facilities to serve
        // and at which breaks, so they have to be in place before the call. A repeated key would
        // just set the same entry again.
        map[static_cast<int32_t>(key)].breakValues = breaks;
    }
    builder.Build(records, split, map);
    return map;
}

// The counterpart of BuildShares: the breaks go under the single key -1 instead of one entry per
// facility, so the result holds one polygon per break for all facilities together.
ServiceAreaPolygonParts BuildMerged(ServiceAreaIndexState& state,
                                    TraversalRecords records,
                                    const std::vector<double>& breaks,
                                    double trimMeters) {
    ServiceAreaPolygonBuilder builder(&state, {}, trimMeters, 0.0);
    ServiceAreaPolygonPartsMap map;
    map[-1].breakValues = breaks;
    builder.BuildMergedRanges(records, false, false, map);
    // The map is local and was given one entry, so its first entry is the merged result and can be
    // moved out.
    return std::move(map.begin()->second);
}

Geos::Ref Union(const Geos& geos, const std::vector<const GEOSGeometry*>& parts) {
    std::vector<GEOSGeometry*> clones;
    for (const GEOSGeometry* g : parts) {
        // A GEOS collection takes ownership of its members. Without the clones, the geometries
        // that the callers still own would be freed twice.
        clones.push_back(GEOSGeom_clone_r(geos.get(), g));
    }
    Geos::Ref all = geos.own(GEOSGeom_createCollection_r(geos.get(), GEOS_GEOMETRYCOLLECTION, clones.data(),
                                                         static_cast<unsigned>(clones.size())));
    // A collection may hold overlapping or touching members; the unary union dissolves them into
    // one region, so shared boundaries between facilities vanish.
    return geos.own(GEOSUnaryUnion_r(geos.get(), all.get()));
}

// The polygons' outer rings as polygons: holes filled.
Geos::Ref Shells(const Geos& geos, const GEOSGeometry* g) {
    std::vector<GEOSGeometry*> shells;
    // A single polygon counts as one geometry and is its own member 0, so polygons and
    // multipolygons go through the same loop.
    for (int i = 0; i < GEOSGetNumGeometries_r(geos.get(), g); ++i) {
        // The ring is still part of its polygon, so it is cloned before a new polygon takes it
        // over.
        const GEOSGeometry* ring = GEOSGetExteriorRing_r(geos.get(), GEOSGetGeometryN_r(geos.get(), g, i));
        shells.push_back(
            GEOSGeom_createPolygon_r(geos.get(), GEOSGeom_clone_r(geos.get(), ring), nullptr, 0));
    }
    Geos::Ref all = geos.own(GEOSGeom_createCollection_r(geos.get(), GEOS_MULTIPOLYGON, shells.data(),
                                                         static_cast<unsigned>(shells.size())));
    // Once holes are filled, a part that lay inside another part's hole overlaps that part, which
    // a multipolygon must not have. The union dissolves such overlaps.
    return geos.own(GEOSUnaryUnion_r(geos.get(), all.get()));
}

// The largest distance of a vertex of from to the region of to.
double FarthestVertex(const Geos& geos, const GEOSGeometry* from, const GEOSGeometry* to) {
    // Works in one direction only: a vertex of from inside to has distance 0, so parts of to that
    // from fails to cover do not show here. The caller checks those by area.
    Geos::Ref points = geos.own(GEOSGeom_extractUniquePoints_r(geos.get(), from));
    double farthest = 0.0;
    for (int i = 0; i < GEOSGetNumGeometries_r(geos.get(), points.get()); ++i) {
        double distance = 0.0;
        GEOSDistance_r(geos.get(), GEOSGetGeometryN_r(geos.get(), points.get(), i), to, &distance);
        farthest = std::max(farthest, distance);
    }
    return farthest;
}

// Coordinates are copied unrounded, as the caller uses them as exact map keys to find vertices
// common to several polygons.
std::vector<Point> Vertices(const ZANT::Vertexa::Polygon& polygon) {
    std::vector<Point> points;
    for (int32_t i = 0; i < polygon.get_point_count(); ++i) {
        points.push_back(polygon.get_point(i));
    }
    return points;
}

struct Layout {
    const char* name;
    // Passed to the grid job; it must leave room for the facilities' rows and columns.
    int32_t side;
    double jitter;
    // Facility junctions as (row, column).
    std::vector<std::pair<int32_t, int32_t>> facilities;
    // In ascending order: the last value limits the search and its polygon is the one the earlier
    // breaks must stay within.
    std::vector<double> breaks;
    // Zero or less selects the two-sided comparison with the merged polygon, a positive distance
    // the looser one for trimmed shares.
    double trimMeters;
};

// Facilities searched together on one grid: their polygons never share area, meet along common vertices,
// keep each earlier break within the facility's last one, and unite into the merged polygon of the same
// pieces within two cells.
TEST(ServiceAreaPolygonBuilderNonOverlapping, FacilitiesGetDisjointSharesThatUniteIntoTheMergedPolygon) {
    const std::vector<std::pair<int32_t, int32_t>> three = {{12, 12}, {12, 28}, {26, 20}};
    std::vector<std::pair<int32_t, int32_t>> ten;
    for (int32_t i = 0; i < 10; ++i) {
        // Four facilities to a row of the layout, every second one set 3 junctions lower. For
        // example i = 7 gives row 10 + 12 + 3 = 25 and column 8 + 39 = 47, and i = 9 gives row 37
        // and column 21, all within a side of 51.
        ten.emplace_back(10 + 12 * (i / 4) + (i % 2) * 3, 8 + 13 * (i % 4));
    }
    const Layout layouts[] = {
        {"three, Manhattan", 41, 0.0, three, {1.5, 3.0}, -1.0},
        {"three, jittered, trimmed", 41, 0.1, three, {1.5, 3.0}, 100.0},
        {"ten, Manhattan, trimmed", 51, 0.0, ten, {1.0, 2.5}, 100.0},
        {"ten, jittered", 51, 0.1, ten, {1.0, 2.5}, -1.0},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        ManhattanJob job(layout.side, false, layout.jitter);
        std::vector<host::oracle::Seed> seeds;
        std::vector<uint32_t> keys;
        for (size_t i = 0; i < layout.facilities.size(); ++i) {
            seeds.push_back({job.Junction(layout.facilities[i].first, layout.facilities[i].second), 0.0});
            // Seeds and keys are parallel, so facility i is searched from seeds[i] and known as 10
            // + i. Keys that differ from the positions expose any mix-up of the two.
            keys.push_back(static_cast<uint32_t>(10 + i));
        }
        // One search up to the last break serves all breaks, so shares and merged polygon are
        // built from the same pieces.
        const TraversalRecords records = job.Reach(seeds, keys, layout.breaks.back());
        const ServiceAreaPolygonPartsMap shares =
            BuildShares(job.State(), records, keys, layout.breaks, false, layout.trimMeters);
        // Trimmed shares reach the trim distance beyond the pieces that end at a break, as the cells of each
        // break are collected untrimmed: they are held to the untrimmed merged polygon widened by it.
        const ServiceAreaPolygonParts merged = BuildMerged(job.State(), records, layout.breaks, -1.0);
        ASSERT_EQ(merged.polygons.size(), layout.breaks.size());

        Geos geos;
        const double cell = job.Units(kCellMeters);
        // Indexed by break, then by facility in the order of keys, so that polygons[k][i] belongs
        // to keys[i].
        std::vector<std::vector<Geos::Ref>> polygons(layout.breaks.size());
        for (const uint32_t key : keys) {
            const ServiceAreaPolygonParts& parts = shares.at(static_cast<int32_t>(key));
            EXPECT_EQ(parts.key, static_cast<int32_t>(key));
            ASSERT_EQ(parts.polygons.size(), layout.breaks.size()) << key;
            EXPECT_EQ(parts.reachedValues, layout.breaks);
            for (size_t k = 0; k < layout.breaks.size(); ++k) {
                if (parts.polygons[k] == nullptr) {
                    ADD_FAILURE() << "no polygon for " << key << " at break " << k;
                    // An empty polygon holds the facility's place. Without it the later facilities
                    // would move up by one and be reported under the wrong key, and back() would
                    // return another facility's polygon.
                    polygons[k].push_back(geos.own(GEOSGeom_createEmptyPolygon_r(geos.get())));
                    continue;
                }
                polygons[k].push_back(geos.PolygonOf(*PolygonAt(parts, k)));
                EXPECT_EQ(GEOSisValid_r(geos.get(), polygons[k].back().get()), 1) << key << " break " << k;
            }
            // Earlier breaks within the last one, up to the thinning tolerance (1.333 cells).
            Geos::Ref last = geos.own(GEOSBuffer_r(geos.get(), polygons.back().back().get(), 1.5 * cell, 8));
            // At this point back() of each break is the polygon just added for this key. The last
            // polygon was grown by 1.5 cells, a little more than the tolerance, so an earlier
            // break that sticks out further leaves area behind.
            for (size_t k = 0; k + 1 < layout.breaks.size(); ++k) {
                Geos::Ref beyond =
                    geos.own(GEOSDifference_r(geos.get(), polygons[k].back().get(), last.get()));
                EXPECT_LT(geos.Area(beyond.get()), 1e-6 * cell * cell) << key << " break " << k;
            }
        }

        for (size_t k = 0; k < layout.breaks.size(); ++k) {
            SCOPED_TRACE(layout.breaks[k]);
            std::vector<const GEOSGeometry*> all;
            for (size_t i = 0; i < polygons[k].size(); ++i) {
                all.push_back(polygons[k][i].get());
                for (size_t j = i + 1; j < polygons[k].size(); ++j) {
                    Geos::Ref common =
                        geos.own(GEOSIntersection_r(geos.get(), polygons[k][i].get(), polygons[k][j].get()));
                    // Polygons that only touch intersect in lines or points, whose area is exactly
                    // 0. Neighbours with the same boundary vertices leave no slivers, so no
                    // tolerance is needed.
                    EXPECT_EQ(geos.Area(common.get()), 0.0) << keys[i] << " and " << keys[j];
                }
            }
            // The merged polygon keeps pinched holes where facilities meet, which the shares fill: the outer
            // rings are compared.
            Geos::Ref united = Shells(geos, Union(geos, all).get());
            Geos::Ref whole = Shells(geos, geos.PolygonOf(*PolygonAt(merged, k)).get());
            if (layout.trimMeters <= 0.0) {
                double hausdorff = 0.0;
                // The Hausdorff distance counts deviations both ways, so it catches gaps in the
                // union as well as parts that reach too far. The call returns 1 on success and
                // hands the distance back through its last argument.
                ASSERT_EQ(GEOSHausdorffDistance_r(geos.get(), united.get(), whole.get(), &hausdorff), 1);
                EXPECT_LE(hausdorff, 2.0 * cell);
            } else {
                // Trimmed: the merged polygon lies within the union, which reaches at most the trim distance
                // and two cells beyond it.
                Geos::Ref missing = geos.own(GEOSDifference_r(geos.get(), whole.get(), united.get()));
                // Up to one cell of area may be missing, which leaves room for slivers along the
                // outline where the two were thinned differently.
                EXPECT_LT(geos.Area(missing.get()), cell * cell);
                EXPECT_LE(FarthestVertex(geos, united.get(), whole.get()),
                          job.Units(layout.trimMeters) + 2.0 * cell);
            }
        }

        // Touching last-break polygons share their boundary vertex for vertex, and a corner where three
        // meet is a vertex of all three.
        std::map<std::pair<double, double>, std::set<uint32_t>> owners;
        std::vector<std::vector<Point>> vertices;
        for (const uint32_t key : keys) {
            vertices.push_back(
                Vertices(*PolygonAt(shares.at(static_cast<int32_t>(key)), layout.breaks.size() - 1)));
            for (const Point& p : vertices.back()) {
                // Keyed by exact coordinates, so two polygons share an entry only if their
                // vertices are identical. The set counts a key once even if its polygon repeats a
                // point.
                owners[{p.x, p.y}].insert(key);
            }
        }
        const std::vector<Geos::Ref>& last = polygons.back();
        size_t touching = 0;
        for (size_t i = 0; i < keys.size(); ++i) {
            for (size_t j = 0; j < keys.size(); ++j) {
                if (i == j) {
                    continue;
                }
                // The distance is taken to the boundary, not to the polygon, as a point anywhere
                // inside the polygon would have distance 0 as well.
                Geos::Ref boundary = geos.own(GEOSBoundary_r(geos.get(), last[j].get()));
                size_t shared = 0;
                for (const Point& p : vertices[i]) {
                    Geos::Ref point = geos.own(GEOSGeom_createPointFromXY_r(geos.get(), p.x, p.y));
                    double distance = 0.0;
                    GEOSDistance_r(geos.get(), point.get(), boundary.get(), &distance);
                    // The small tolerance absorbs rounding in the distance to a segment. A vertex
                    // that lies in the middle of a neighbour's edge passes this test but is
                    // missing from the neighbour's vertices, and so fails the exact lookup below.
                    if (distance < 1e-9 * cell) {
                        ++shared;
                        EXPECT_TRUE(owners[std::make_pair(p.x, p.y)].contains(keys[j]))
                            << "a vertex of " << keys[i] << " on the boundary of " << keys[j] << " at " << p.x
                            << ", " << p.y;
                    }
                }
                // One or two common vertices may be a mere corner contact, so a pair counts as
                // touching from three on.
                touching += shared > 2 ? 1 : 0;
            }
        }
        // Both orders of a pair are visited, so a touching pair normally adds 2. Linking n
        // facilities takes at least n - 1 pairs: 4 for three facilities, 18 for ten.
        EXPECT_GE(touching, 2 * (keys.size() - 1));
        // Counts the points that are a vertex of three or more facilities' polygons.
        const size_t junctions = static_cast<size_t>(std::count_if(
            owners.begin(), owners.end(), [](const auto& entry) { return entry.second.size() >= 3; }));
        EXPECT_GE(junctions, 1u);
    }
}

}  // namespace
}  // namespace meridane

namespace meridane {
namespace {

// Three facilities searched together on a Manhattan grid, and their polygons without excluded sources.
class ThreeFacilities : public ::testing::Test {
protected:
    // The keys and breaks have their initial values before this body runs, so the search can use
    // them. The seeds are added in the order of keys_: the facility at row 12, column 12 is 10,
    // and the one at row 26, column 20 is 12.
    ThreeFacilities() : job_(41, false) {
        const std::vector<std::pair<int32_t, int32_t>> at = {{12, 12}, {12, 28}, {26, 20}};
        std::vector<host::oracle::Seed> seeds;
        for (size_t i = 0; i < at.size(); ++i) {
            seeds.push_back({job_.Junction(at[i].first, at[i].second), 0.0});
        }
        records_ = job_.Reach(seeds, keys_, breaks_.back());
    }

    // Converts afresh on each call, so the caller owns the result. The key must be in the map and
    // its entry for break k must not be null.
    Geos::Ref Polygon(const ServiceAreaPolygonPartsMap& map, uint32_t key, size_t k) const {
        return geos_.PolygonOf(*PolygonAt(map.at(static_cast<int32_t>(key)), k));
    }

    double Area(const GEOSGeometry* g) const { return geos_.Area(g); }

    ManhattanJob job_;
    const std::vector<uint32_t> keys_ = {10, 11, 12};
    const std::vector<double> breaks_ = {1.5, 3.0};
    TraversalRecords records_;
    // The tests' own geometry handles are locals and are gone before this context is.
    Geos geos_;
};

// With excluded sources each facility's pieces form key groups (here the pieces west and east of an
// excluded street), whose polygons come from the index cells: pieces of the excluded source change nothing,
// the polygons cover the kept pieces, stay apart and within those of the same pieces without exclusion.
TEST_F(ThreeFacilities, ExcludedSourcesGiveKeyGroupPolygonsThatStayApart) {
    const ServiceAreaPolygonPartsMap plain = BuildShares(job_.State(), records_, keys_, breaks_, false, -1.0);
    // The x of column 20, which lies between the facilities in columns 12 and 28 and runs through
    // the third one.
    const double street = job_.At(job_.Junction(0, 20)).x;
    TraversalRecords kept;
    TraversalRecords withExcluded;
    for (ServiceAreaTraversalRecord r : records_) {
        // One end west of the street is enough for group 1, so a piece that arrives at the street
        // from the west belongs there, and one that leaves it eastwards to group 2. Pieces along
        // the street fall into 2 as well, but are excluded by their source.
        r.groupKey = r.fromX < street || r.toX < street ? 1 : 2;
        const bool onStreet = r.fromX == street && r.toX == street;
        if (onStreet) {
            r.sourceId = 9;
        } else {
            // Stored before r is turned into the excluded copy below, so kept holds the piece with
            // its own source and place.
            kept.push_back(r);
        }
        withExcluded.push_back(r);
        if (!onStreet) {
            // A far copy on the excluded source would change every polygon if kept.
            r.sourceId = 9;
            r.fromX += 8000.0;
            r.toX += 8000.0;
            withExcluded.push_back(r);
        }
    }
    // Both builds name source 9 as excluded, so they differ only in whether records of that source
    // are present. Any difference in the polygons then comes from excluded pieces having an
    // effect.
    const ServiceAreaPolygonPartsMap keyed =
        BuildShares(job_.State(), withExcluded, keys_, breaks_, false, -1.0, {9});
    const ServiceAreaPolygonPartsMap keptOnly =
        BuildShares(job_.State(), kept, keys_, breaks_, false, -1.0, {9});
    const double cell = job_.Units(kCellMeters);
    for (size_t k = 0; k < breaks_.size(); ++k) {
        SCOPED_TRACE(breaks_[k]);
        for (size_t i = 0; i < keys_.size(); ++i) {
            const ServiceAreaPolygonParts& parts = keyed.at(static_cast<int32_t>(keys_[i]));
            ASSERT_EQ(parts.polygons.size(), breaks_.size());
            EXPECT_EQ(parts.reachedValues, breaks_);
            Geos::Ref polygon = Polygon(keyed, keys_[i], k);
            EXPECT_EQ(GEOSisValid_r(geos_.get(), polygon.get()), 1);
            // The symmetric difference holds what either polygon has alone, so an area of 0 means
            // that they cover the same region.
            Geos::Ref same = geos_.own(
                GEOSSymDifference_r(geos_.get(), polygon.get(), Polygon(keptOnly, keys_[i], k).get()));
            EXPECT_EQ(Area(same.get()), 0.0) << keys_[i];
            // The plain polygons are built without exclusion and their outlines need not match to
            // the vertex, hence the margin of two cells.
            Geos::Ref plainGrown =
                geos_.own(GEOSBuffer_r(geos_.get(), Polygon(plain, keys_[i], k).get(), 2.0 * cell, 8));
            Geos::Ref beyond = geos_.own(GEOSDifference_r(geos_.get(), polygon.get(), plainGrown.get()));
            EXPECT_EQ(Area(beyond.get()), 0.0) << keys_[i];
            for (size_t j = i + 1; j < keys_.size(); ++j) {
                Geos::Ref other = Polygon(keyed, keys_[j], k);
                Geos::Ref common = geos_.own(GEOSIntersection_r(geos_.get(), polygon.get(), other.get()));
                // Unlike in the plain shares, a sliver of up to a millionth of a cell's area is
                // accepted here.
                EXPECT_LT(Area(common.get()), 1e-6 * cell * cell) << keys_[i] << " and " << keys_[j];
            }
        }
    }
}

// Split polygons: a disc for the first break and a ring beyond it, apart and together the whole.
TEST_F(ThreeFacilities, SplitGivesDisjointRingsThatMakeUpTheWhole) {
    const ServiceAreaPolygonPartsMap whole = BuildShares(job_.State(), records_, keys_, breaks_, false, -1.0);
    const ServiceAreaPolygonPartsMap split = BuildShares(job_.State(), records_, keys_, breaks_, true, -1.0);
    const double cell = job_.Units(kCellMeters);
    for (const uint32_t key : keys_) {
        ASSERT_EQ(split.at(static_cast<int32_t>(key)).polygons.size(), 2u);
        Geos::Ref disc = Polygon(split, key, 0);
        Geos::Ref ring = Polygon(split, key, 1);
        // Compares the covered regions, so another starting vertex or direction of the ring makes
        // no difference. Splitting must not change the first break.
        EXPECT_EQ(GEOSEquals_r(geos_.get(), disc.get(), Polygon(whole, key, 0).get()), 1);
        Geos::Ref common = geos_.own(GEOSIntersection_r(geos_.get(), disc.get(), ring.get()));
        EXPECT_LT(Area(common.get()), 1e-6 * cell * cell);
        Geos::Ref both = Union(geos_, {disc.get(), ring.get()});
        // Together with the overlap check this pins the ring down: an overlap with the disc shows
        // in common, while a gap between the two or an excess outside shows in this difference.
        Geos::Ref difference =
            geos_.own(GEOSSymDifference_r(geos_.get(), both.get(), Polygon(whole, key, 1).get()));
        EXPECT_LT(Area(difference.get()), 1e-6 * cell * cell);
    }
}

// A facility without a break above its lowest cost takes part with no cells and gets no polygon; the others
// keep theirs. Jobs without records to show leave the map as it was.
TEST_F(ThreeFacilities, FacilitiesWithoutBreaksAndEmptyJobs) {
    ServiceAreaPolygonBuilder builder(&job_.State(), {}, -1.0, 0.0);
    ServiceAreaPolygonPartsMap map;
    map[10].breakValues = breaks_;
    map[11].breakValues = breaks_;
    // The search starts at cost 0, and neither -1 nor 0 lies above that, so no break is left for
    // this facility and its list is expected to come back empty.
    map[12].breakValues = {-1.0, 0.0};
    // Build works on a copy, so the fixture's records stay as they were for the cases below.
    TraversalRecords records = records_;
    builder.Build(records, false, map);
    EXPECT_TRUE(map.at(12).polygons.empty());
    EXPECT_TRUE(map.at(12).breakValues.empty());
    for (const uint32_t key : {10u, 11u}) {
        ASSERT_EQ(map.at(static_cast<int32_t>(key)).polygons.size(), 2u) << key;
        EXPECT_NE(map.at(static_cast<int32_t>(key)).polygons[1], nullptr) << key;
    }

    TraversalRecords allExcluded = records_;
    for (ServiceAreaTraversalRecord& r : allExcluded) {
        r.sourceId = 9;
    }
    // Two ways to have nothing to show: records that are all excluded, and no records at all.
    for (TraversalRecords* nothing : {&allExcluded, new TraversalRecords()}) {
        // Only the second list is on the heap and must be deleted; the first is a local, and
        // owning it here would free stack memory.
        std::unique_ptr<TraversalRecords> owned(nothing == &allExcluded ? nullptr : nothing);
        const ServiceAreaPolygonPartsMap untouched =
            BuildShares(job_.State(), *nothing, keys_, breaks_, false, -1.0, {9});
        for (const uint32_t key : keys_) {
            EXPECT_TRUE(untouched.at(static_cast<int32_t>(key)).polygons.empty());
            // The breaks stay in place, in contrast to facility 12 above, whose list is emptied by
            // a build that does run.
            EXPECT_EQ(untouched.at(static_cast<int32_t>(key)).breakValues, breaks_);
        }
    }
}

// Pieces without length give the record grid of the unreached-edge test no size to go by: it takes the
// index's coarsest cell instead of failing.
TEST_F(ThreeFacilities, PiecesWithoutLengthUnderExcludedSources) {
    TraversalRecords records;
    for (ServiceAreaTraversalRecord r : records_) {
        // Each piece shrinks to its start point, in position along the edge as well as in
        // coordinates, while its other values are kept.
        r.toX = r.fromX;
        r.toY = r.fromY;
        r.toPosition = r.fromPosition;
        records.push_back(r);
    }
    // One record of the excluded source is added, so that there is something to exclude and the
    // kept pieces are all without length.
    records.push_back(records.front());
    records.back().sourceId = 9;
    ServiceAreaPolygonPartsMap map;
    // The map is declared outside the macro so that its polygons can be checked after the call.
    EXPECT_NO_THROW(map = BuildShares(job_.State(), records, keys_, breaks_, false, -1.0, {9}));
    for (const uint32_t key : keys_) {
        for (const ZANT::Vertexa::Geometry* polygon : map.at(static_cast<int32_t>(key)).polygons) {
            // Pieces without length may yield no polygon, so null is accepted and only existing
            // polygons must be valid.
            if (polygon != nullptr) {
                EXPECT_EQ(GEOSisValid_r(
                              geos_.get(),
                              geos_.PolygonOf(*static_cast<const ZANT::Vertexa::Polygon*>(polygon)).get()),
                          1);
            }
        }
    }
}

}  // namespace
}  // namespace meridane

namespace meridane {
namespace {

// Ten facilities searched together to 3 km on porto's roads (geographic), breaks of 1, 2 and 3 km trimmed by
// 100 m, with the index sampled on the fly and read from stored tables: every facility gets its three
// polygons, valid, apart from the others' and each earlier one within the last.
TEST(ServiceAreaPolygonBuilderNonOverlappingRoads, PortoFacilitiesGetDisjointPolygons) {
    const std::filesystem::path base = testsupport::SharedDataFolder() / "roads" / "porto";
    // The road data is optional: without the graph file the test is skipped, not failed.
    if (!std::filesystem::exists(base.string() + ".gr")) {
        GTEST_SKIP() << testsupport::MissingSharedData(base.string() + ".gr");
    }
    const host::NetworkResult loaded = host::LoadDimacsFiles(base.string() + ".gr", base.string() + ".co");
    ASSERT_TRUE(loaded.ok()) << loaded.error.message;
    const std::shared_ptr<const host::NetworkModel> network = loaded.network;
    ComPtr<IWorkspaceFactory> factory;
    ASSERT_EQ(host::testing::CreateObject(CLSID_MemoryWorkspaceFactoryA, &factory), S_OK);
    ComPtr<IWorkspace> workspace;
    ASSERT_EQ(factory->Create(HxCore::BString(u"Porto"), workspace.GetAddressOf()), S_OK);
    ComPtr<INetworkDataset> dataset;
    ASSERT_EQ(host::CreateNetworkDataset(network, workspace.Get(), u"Porto", dataset.GetAddressOf()), S_OK);

    // The fixed seed repeats the same facilities on each run with one standard library. The
    // distribution's algorithm is left to the implementation, so another library may draw other
    // junctions.
    std::mt19937 draw(3);
    // Both bounds are included, as junctions are numbered from 1 here.
    std::uniform_int_distribution<int32_t> junction(1, network->JunctionCount());
    std::vector<host::oracle::Seed> seeds;
    std::vector<uint32_t> keys;
    for (uint32_t i = 1; i <= 10; ++i) {
        seeds.push_back({junction(draw), 0.0});
        keys.push_back(i);
    }
    host::oracle::OracleOptions options;
    options.costAttribute = "Weight";
    host::oracle::NodeGraph graph(*network, options);
    const std::vector<double> breaks = {1000.0, 2000.0, 3000.0};
    // The records do not depend on the index, so they are computed once and both passes work on
    // the same pieces.
    const TraversalRecords records = host::oracle::ReachedPieces(
        *network, graph, host::oracle::SolveMultiSource(graph, seeds), keys, breaks.back());

    // The order matters: Rebuild stores tables for the dataset, so the pass that expects none has
    // to come first.
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored tables" : "sampled on the fly");
        ComPtr<IServiceAreaIndex> index;
        if (stored) {
            index = testing::CreateIndex(dataset.Get());
            ASSERT_TRUE(index);
            ASSERT_EQ(index->Rebuild(), S_OK);
        }
        ServiceAreaIndexState state;
        VARIANT_BOOL found = VARIANT_FALSE;
        ASSERT_EQ(state.Load(dataset.Get(), &found), S_OK);
        // Makes sure that the pass really runs on the source it is named after; otherwise both
        // could test the same one unnoticed.
        ASSERT_EQ(found == VARIANT_TRUE, stored);
        // The level has to be chosen before the build and before CellSize is read, as the
        // tolerances below are multiples of that cell.
        state.SelectSamplingLevel(kCellMeters);
        const ServiceAreaPolygonPartsMap shares = BuildShares(state, records, keys, breaks, false, 100.0);
        Geos geos;
        const double cell = state.CellSize();
        std::vector<Geos::Ref> last;
        for (const uint32_t key : keys) {
            const ServiceAreaPolygonParts& parts = shares.at(static_cast<int32_t>(key));
            ASSERT_EQ(parts.polygons.size(), breaks.size()) << key;
            std::vector<Geos::Ref> polygons;
            for (size_t k = 0; k < breaks.size(); ++k) {
                // Stops the test at a missing polygon, as the next line dereferences it.
                ASSERT_NE(parts.polygons[k], nullptr) << key << " break " << k;
                polygons.push_back(geos.PolygonOf(*PolygonAt(parts, k)));
                EXPECT_EQ(GEOSisValid_r(geos.get(), polygons.back().get()), 1) << key << " break " << k;
            }
            Geos::Ref grown = geos.own(GEOSBuffer_r(geos.get(), polygons.back().get(), 1.5 * cell, 8));
            for (size_t k = 0; k + 1 < breaks.size(); ++k) {
                Geos::Ref beyond = geos.own(GEOSDifference_r(geos.get(), polygons[k].get(), grown.get()));
                EXPECT_LT(geos.Area(beyond.get()), 1e-6 * cell * cell) << key << " break " << k;
            }
            // Moved only after the last use of the list; grown is a geometry of its own and is not
            // affected.
            last.push_back(std::move(polygons.back()));
        }
        for (size_t i = 0; i < last.size(); ++i) {
            for (size_t j = i + 1; j < last.size(); ++j) {
                // Only the last breaks are compared between facilities. Earlier ones are bound
                // indirectly, by lying within 1.5 cells of their own facility's last polygon.
                Geos::Ref common = geos.own(GEOSIntersection_r(geos.get(), last[i].get(), last[j].get()));
                EXPECT_LT(geos.Area(common.get()), 1e-6 * cell * cell) << keys[i] << " and " << keys[j];
            }
        }
    }
}

}  // namespace
}  // namespace meridane
