// The geometry cache and the geometry loader: shapes of chosen features loaded by object id, handed out as
// copies, S_FALSE for ids not loaded, cancellation of a load through the tracker, and the errors of bad
// input.

#include "host/geometry/GeometryCache.h"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/data/InMemoryTable.h"
#include "host/geometry/GeometryLoader.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/messages/CancelTracker.h"
#include "platform/hxcore/string.h"
#include "platform/os/memory.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using testing::Create;
using testing::ExpectPlannedFailures;
using testing::MakeFields;
using testing::OperationCall;

ComPtr<IGeometryDef> Definition(LONG geometryType) {
    ComPtr<IGeometryDef> definition = Create<IGeometryDef>(CLSID_GeometryDef);
    EXPECT_EQ(definition->put_GeometryType(geometryType), S_OK);
    return definition;
}

// A feature class of OID and Shape (points): feature i is at (i, 10 i), except feature 3, which has no shape.
ComPtr<IFeatureClass> MakePoints(const char16_t* name, int features) {
    // The third entry of the Shape field is its geometry type. The cache compares it with its
    // definition when it loads.
    ComPtr<IFields> fields =
        MakeFields({{u"OID", FieldType::kOID}, {u"Shape", FieldType::kGeometry, ShapeType::kPoint}});
    ComPtr<InMemoryTable> table;
    EXPECT_EQ(InMemoryTable::Create(name, fields.Get(), CLSID_Feature, &table), S_OK);
    ComPtr<IFeatureClass> featureClass = QueryAs<IFeatureClass>(static_cast<ITable*>(table.Get()));
    // Counting from 1 makes i equal to the object id the new feature gets, so a test can recognize
    // a shape by its x: id 5 has x 5.0.
    for (int i = 1; i <= features; ++i) {
        ComPtr<IFeature> feature;
        EXPECT_EQ(featureClass->CreateFeature(feature.GetAddressOf()), S_OK);
        // Feature 3 is stored all the same, so its id has a row but no shape. That is a different
        // case from an id that has no row.
        if (i != 3) {
            ComPtr<IPoint> point = Create<IPoint>(CLSID_Point);
            EXPECT_EQ(point->PutCoords(i, 10.0 * i), S_OK);
            EXPECT_EQ(feature->putref_Shape(point.Get()), S_OK);
        }
        EXPECT_EQ(feature->Store(), S_OK);
    }
    return featureClass;
}

// Callers pass Oids({...}).Get() straight into a call. The temporary pointer lives until the end
// of that full expression, so the set stays alive for the whole call. An empty list gives an empty
// set.
ComPtr<IOidSet> Oids(std::initializer_list<LONG> oids) {
    ComPtr<IOidSet> set = Create<IOidSet>(CLSID_OidSet);
    for (const LONG oid : oids) {
        EXPECT_EQ(set->Add(oid), S_OK);
    }
    return set;
}

// The x of a loaded point, or NaN when the id answers S_FALSE.
template <typename Source>
double XOf(Source* source, LONG oid) {
    // Works for the cache and the loader alike, as both offer GetGeometry with the same signature.
    // S_FALSE must come with a null geometry, and a non-null one is reported as a failure.
    ComPtr<IGeometry> geometry;
    const HRESULT hr = source->GetGeometry(oid, geometry.GetAddressOf());
    if (hr == S_FALSE) {
        EXPECT_FALSE(geometry);
        return std::numeric_limits<double>::quiet_NaN();
    }
    EXPECT_EQ(hr, S_OK);
    double x = 0.0;
    EXPECT_EQ(QueryAs<IPoint>(geometry.Get())->get_X(&x), S_OK);
    return x;
}

class GeometryCacheTest : public testing::HostTest {
protected:
    GeometryCacheTest() {
        // The members points_ and cache_ have initializers that run before this body, so the cache
        // already exists here.
        EXPECT_EQ(cache_->Initialize(Definition(ShapeType::kPoint).Get(), GeometryCache::kReserved), S_OK);
    }

    // The ids 1 to 6 that answer a shape, as the x of each (NaN for S_FALSE).
    std::vector<double> Loaded() {
        // Asks one id more than the five features of the class, so the last entry stands for an id
        // that has no row.
        std::vector<double> xs;
        for (LONG oid = 1; oid <= 6; ++oid) {
            xs.push_back(XOf(cache_.Get(), oid));
        }
        return xs;
    }

    static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

    ComPtr<IFeatureClass> points_ = MakePoints(u"Stops", 5);
    ComPtr<IGeometryCache> cache_ = Create<IGeometryCache>(CLSID_GeometryCache);
};

// NaN compares unequal to itself, so a plain comparison of the lists would fail at each id without
// a shape. Pointwise hands over one actual and one expected value as a tuple.
MATCHER(SameOrBothNaN, "") {
    const double a = std::get<0>(arg);
    const double b = std::get<1>(arg);
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

TEST_F(GeometryCacheTest, LoadsTheChosenFeaturesAndAnswersSFalseForOthers) {
    // 3 has no shape, 9 no row, 2 and 4 were not chosen.
    ASSERT_EQ(cache_->Load(points_.Get(), Oids({5, 1, 3, 9}).Get()), S_OK);
    // Loading ids without a shape or without a row is no error: Load answers S_OK, and those ids
    // then answer S_FALSE.
    EXPECT_THAT(Loaded(),
                ::testing::Pointwise(SameOrBothNaN(), std::vector<double>{1, kNone, kNone, kNone, 5, kNone}));

    // Each answer is a new copy: changing one changes neither the cache nor the class.
    ComPtr<IGeometry> first;
    ComPtr<IGeometry> second;
    ASSERT_EQ(cache_->GetGeometry(1, first.GetAddressOf()), S_OK);
    ASSERT_EQ(cache_->GetGeometry(1, second.GetAddressOf()), S_OK);
    EXPECT_NE(first.Get(), second.Get());
    // Changes the first copy to x -7. The cache is then asked again and must still answer 1.0, and
    // so must the feature read from the class.
    ASSERT_EQ(QueryAs<IPoint>(first.Get())->put_X(-7.0), S_OK);
    EXPECT_EQ(XOf(cache_.Get(), 1), 1.0);
    ComPtr<IFeature> feature;
    ASSERT_EQ(points_->GetFeature(1, feature.GetAddressOf()), S_OK);
    ComPtr<IGeometry> stored;
    ASSERT_EQ(feature->get_Shape(stored.GetAddressOf()), S_OK);
    double x = 0.0;
    ASSERT_EQ(QueryAs<IPoint>(stored.Get())->get_X(&x), S_OK);
    EXPECT_EQ(x, 1.0);

    // What was loaded was copied: a later change of the feature does not reach the cache.
    ComPtr<IPoint> moved = Create<IPoint>(CLSID_Point);
    ASSERT_EQ(moved->PutCoords(50.0, 0.0), S_OK);
    // The feature is moved to x 50 and stored, so the class now holds 50 while the cache keeps the
    // 1.0 it copied when it loaded.
    ASSERT_EQ(feature->putref_Shape(moved.Get()), S_OK);
    ASSERT_EQ(feature->Store(), S_OK);
    EXPECT_EQ(XOf(cache_.Get(), 1), 1.0);

    // A second load replaces the first.
    ASSERT_EQ(cache_->Load(points_.Get(), Oids({2}).Get()), S_OK);
    EXPECT_THAT(Loaded(), ::testing::Pointwise(SameOrBothNaN(),
                                               std::vector<double>{kNone, 2, kNone, kNone, kNone, kNone}));
    // Loading an empty set succeeds and leaves the cache empty, where a cancelled or failed load
    // would have kept feature 2.
    ASSERT_EQ(cache_->Load(points_.Get(), Oids({}).Get()), S_OK);
    EXPECT_TRUE(std::isnan(XOf(cache_.Get(), 2)));
}

TEST_F(GeometryCacheTest, TheTrackerStopsALoadAndLeavesTheCacheAsItWas) {
    // Feature 4 marks the old contents. It is in none of the cancelled sets below, so finding it
    // afterwards shows that the cache was not touched.
    ASSERT_EQ(cache_->Load(points_.Get(), Oids({4}).Get()), S_OK);
    ComPtr<ITrackCancel> tracker = Create<ITrackCancel>(CLSID_CancelTracker);
    ASSERT_EQ(cache_->putref_TrackCancel(tracker.Get()), S_OK);
    // The tracker is polled once per feature read: every stop before the last feature cancels the load.
    for (LONG polls = 0; polls < 4; ++polls) {
        SCOPED_TRACE(polls);
        // The stop of the pass before leaves the tracker cancelled, so it is reset before the next
        // stop is planned.
        ASSERT_EQ(tracker->Reset(), S_OK);
        CancelTracker::StopAfter(polls);
        // The set has four features, and feature 3 counts as one although it has no shape. With
        // polls 0 the load stops at the first, with polls 3 at the fourth, when three have already
        // been read. Even then feature 1 must not show up in the cache.
        EXPECT_EQ(cache_->Load(points_.Get(), Oids({1, 2, 3, 5}).Get()), E_ABORT);
        EXPECT_EQ(TakeThreadError().description, u"The load was cancelled.");
        EXPECT_EQ(XOf(cache_.Get(), 4), 4.0);
        EXPECT_TRUE(std::isnan(XOf(cache_.Get(), 1)));
    }
    ASSERT_EQ(tracker->Reset(), S_OK);
    // Four polls are allowed and the load makes four, so it runs to its end.
    CancelTracker::StopAfter(4);
    EXPECT_EQ(cache_->Load(points_.Get(), Oids({1, 2, 3, 5}).Get()), S_OK);
    EXPECT_EQ(XOf(cache_.Get(), 5), 5.0);

    // A tracker cancelled beforehand stops it at once; detaching the tracker lets it run.
    CancelTracker::StopAfter(-1);
    ASSERT_EQ(tracker->Cancel(), S_OK);
    EXPECT_EQ(cache_->Load(points_.Get(), Oids({2}).Get()), E_ABORT);
    // The tracker is not reset here and is still cancelled. The next load succeeds because the
    // cache no longer asks it.
    ASSERT_EQ(cache_->putref_TrackCancel(nullptr), S_OK);
    EXPECT_EQ(cache_->Load(points_.Get(), Oids({2}).Get()), S_OK);
    EXPECT_EQ(XOf(cache_.Get(), 2), 2.0);
}

TEST_F(GeometryCacheTest, BadInputIsRefused) {
    ComPtr<IGeometryCache> fresh = Create<IGeometryCache>(CLSID_GeometryCache);
    // The class and the ids are valid, so the missing Initialize is the one reason for the
    // refusal.
    EXPECT_EQ(fresh->Load(points_.Get(), Oids({1}).Get()), E_FAIL);
    EXPECT_EQ(TakeThreadError().description, u"The geometry cache is not initialized.");

    struct Case {
        const char* name;
        // The calls are held in std::function because the lambdas capture the fixture and local
        // variables by reference.
        std::function<HRESULT()> call;
        HRESULT expected;
        const char16_t* error;
    };

    ComPtr<IGeometry> geometry;
    const Case cases[] = {
        {"null definition", [&] { return fresh->Initialize(nullptr, -1); }, E_POINTER, u"Null pointer."},
        {"reserved 0", [&] { return fresh->Initialize(Definition(ShapeType::kPoint).Get(), 0); },
         E_INVALIDARG, u"The reserved argument must be -1."},
        {"no geometry type", [&] { return fresh->Initialize(Definition(ShapeType::kNull).Get(), -1); },
         E_INVALIDARG, u"The geometry definition has no geometry type."},
        {"null class", [&] { return cache_->Load(nullptr, Oids({1}).Get()); }, E_POINTER, u"Null pointer."},
        {"null ids", [&] { return cache_->Load(points_.Get(), nullptr); }, E_POINTER, u"Null pointer."},
        {"null out", [&] { return cache_->GetGeometry(1, nullptr); }, E_POINTER, u"Null pointer."},
    };
    // The thread error is taken right after its call, so each row is checked against its own
    // message. The Load rows use cache_, which is initialized, so the answer cannot be the one for
    // an uninitialized cache.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), row.expected);
        EXPECT_EQ(TakeThreadError().description, row.error);
    }

    // A class of another geometry type than the definition's.
    ComPtr<IGeometryCache> lines = Create<IGeometryCache>(CLSID_GeometryCache);
    // The definition asks for polylines while the class holds points. Load refuses the class as a
    // whole, before it matters which ids were chosen.
    ASSERT_EQ(lines->Initialize(Definition(ShapeType::kPolyline).Get(), -1), S_OK);
    EXPECT_EQ(lines->Load(points_.Get(), Oids({1}).Get()), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"The class's shapes are not of the cache's geometry type.");

    // Initializing again empties the cache.
    ASSERT_EQ(cache_->Load(points_.Get(), Oids({1}).Get()), S_OK);
    ASSERT_EQ(cache_->Initialize(Definition(ShapeType::kPoint).Get(), -1), S_OK);
    EXPECT_TRUE(std::isnan(XOf(cache_.Get(), 1)));
}

TEST_F(GeometryCacheTest, FailuresOfTheClassAndOfTheCacheAreReturned) {
    // Feature 1 is the mark of the old contents, and the failing loads below ask for 2 and 4.
    ASSERT_EQ(cache_->Load(points_.Get(), Oids({1}).Get()), S_OK);
    // A failing read of the class ends the load and keeps what was loaded before.
    for (const char* operation :
         {"ITable.GetRows", "ICursor.NextRow", "IFeature.get_ShapeCopy", "IOidSet.Next"}) {
        SCOPED_TRACE(operation);
        // Plans a failure for the first call of the named operation. These are calls that Load
        // makes on its class, cursor, feature and id set, so the error code has to travel out
        // through Load unchanged.
        host::testing::FailAt(operation, 1, E_UNEXPECTED);
        EXPECT_EQ(cache_->Load(points_.Get(), Oids({2, 4}).Get()), E_UNEXPECTED);
        // The plan is overwritten with a count of 0 before the cache is read, so it cannot carry
        // over into the checks or the next operation.
        host::testing::FailAt(operation, 0, S_OK);
        EXPECT_EQ(XOf(cache_.Get(), 1), 1.0);
        EXPECT_TRUE(std::isnan(XOf(cache_.Get(), 2)));
    }
    ComPtr<IGeometry> geometry;

    const OperationCall cases[] = {
        {"IGeometryCache.Initialize",
         [&] {
             return cache_->Initialize(Definition(ShapeType::kPoint).Get(), -1);
         }},
        {"IGeometryCache.putref_TrackCancel",
         [&] {
             return cache_->putref_TrackCancel(nullptr);
         }},
        {"IGeometryCache.Load",
         [&] {
             return cache_->Load(points_.Get(), Oids({2}).Get());
         }},
        {"IGeometryCache.GetGeometry",
         [&] {
             return cache_->GetGeometry(1, geometry.ReleaseAndGetAddressOf());
         }},
    };
    ExpectPlannedFailures(cases);
    // Feature 1 survives only if none of the calls took effect: a completed Initialize would have
    // emptied the cache and a completed Load would have left feature 2 in it.
    EXPECT_EQ(XOf(cache_.Get(), 1), 1.0) << "a failed Initialize does not empty the cache";
}

TEST_F(GeometryCacheTest, LoadSurvivesEveryAllocationFailure) {
    // Built before the loop, so its allocations are not among those that are made to fail.
    ComPtr<IOidSet> oids = Oids({1, 2, 4, 5});
    // Pass k lets the k-th allocation of the load fail. The first pass in which no failure is
    // triggered has seen the load finish with fewer than k allocations, which means each of them
    // has had its turn, and the loop ends there.
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        HRESULT hr = S_OK;
        bool triggered = false;
        {
            // The block keeps the failure to the load itself, since the expectations after it
            // allocate as well. Triggered has to be read before the object goes out of scope.
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            hr = cache_->Load(points_.Get(), oids.Get());
            triggered = failure.Triggered();
        }
        if (!triggered) {
            ASSERT_EQ(hr, S_OK);
            EXPECT_THAT(Loaded(),
                        ::testing::Pointwise(SameOrBothNaN(), std::vector<double>{1, 2, kNone, 4, 5, kNone}));
            break;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        // Nothing was loaded before the loop, so after a failed load the cache must still be
        // empty.
        EXPECT_THAT(Loaded(), ::testing::Each(::testing::IsNan()));
        // Ends the test if the load never gets through, where the loop would otherwise run on for
        // good.
        ASSERT_LT(k, 500u);
    }
}

class GeometryLoaderTest : public testing::HostTest {};

TEST_F(GeometryLoaderTest, EachLoadReplacesTheShapesByObjectId) {
    // Unlike the cache, the loader needs no Initialize and no geometry definition before its first
    // load.
    ComPtr<IGeometryLoader> loader = Create<IGeometryLoader>(CLSID_GeometryLoader);
    ComPtr<IFeatureClass> streets = MakePoints(u"Streets", 3);
    ComPtr<IFeatureClass> ramps = MakePoints(u"Ramps", 5);
    ASSERT_EQ(loader->Load(streets.Get(), Oids({1, 2}).Get()), S_OK);
    EXPECT_EQ(XOf(loader.Get(), 2), 2.0);
    EXPECT_TRUE(std::isnan(XOf(loader.Get(), 5)));

    // One loader serves one class after another: ids of the earlier class are gone.
    ASSERT_EQ(loader->Load(ramps.Get(), Oids({5, 3}).Get()), S_OK);
    // Both classes have a feature 2, but the second load asked for 5 and 3. Id 2 must therefore be
    // gone, even though the new class could answer it.
    EXPECT_EQ(XOf(loader.Get(), 5), 5.0);
    EXPECT_TRUE(std::isnan(XOf(loader.Get(), 2)));
    EXPECT_TRUE(std::isnan(XOf(loader.Get(), 3))) << "a feature without a shape";

    ComPtr<IGeometry> first;
    ComPtr<IGeometry> second;
    ASSERT_EQ(loader->GetGeometry(5, first.GetAddressOf()), S_OK);
    ASSERT_EQ(loader->GetGeometry(5, second.GetAddressOf()), S_OK);
    EXPECT_NE(first.Get(), second.Get());

    EXPECT_EQ(loader->Load(nullptr, Oids({1}).Get()), E_POINTER);
    EXPECT_EQ(loader->Load(streets.Get(), nullptr), E_POINTER);
    EXPECT_EQ(loader->GetGeometry(5, nullptr), E_POINTER);
    EXPECT_EQ(TakeThreadError().description, u"Null pointer.");

    // The planned failure applies to one call. The loader still answers the shape of feature 5 at
    // the end, so the failed load left the earlier shapes in place and the failed GetGeometry did
    // not repeat.
    host::testing::FailAt("IGeometryLoader.Load", 1, E_UNEXPECTED);
    EXPECT_EQ(loader->Load(streets.Get(), Oids({1}).Get()), E_UNEXPECTED);
    host::testing::FailAt("IGeometryLoader.GetGeometry", 1, E_UNEXPECTED);
    EXPECT_EQ(loader->GetGeometry(5, first.ReleaseAndGetAddressOf()), E_UNEXPECTED);
    EXPECT_EQ(XOf(loader.Get(), 5), 5.0);
}

}  // namespace
}  // namespace host
