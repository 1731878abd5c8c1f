// The TIN service-area polygon generator's TIN building against the in-memory host: the statistics of the
// search records, the breaks capped at the reach, pieces cut at the breaks, mass points, the choice of
// records for large facilities, the surface of each mode against per-facility Boost.Graph costs on a grid of
// uniform impedance, foreign records, the closing ring, densification, the debug TIN inside LogFolder, the
// refusals, cancellation and an allocation sweep.

#include "servicearea/tin/TinServiceAreaPolygonGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <geos_c.h>
#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/messages/CancelTracker.h"
#include "platform/hxcore/variant.h"
#include "platform/locale/locale.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"

#include "tests/support/BoostGraphOracle.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/GeosShapes.h"
#include "tests/support/GreatCircle.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/MultiSourceDijkstra.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/TempFolder.h"

namespace meridane::testing {
namespace {

using host::testing::CreateObject;
using host::testing::ReadMessages;

// Cost options shared by the two reach helpers and the surface test, so that the costs written
// into the records and the costs a surface is checked against come from the same attribute.
// Changing it in one place only would make the expected heights meaningless.
host::oracle::OracleOptions MinutesOracle() {
    host::oracle::OracleOptions options;
    options.costAttribute = "Minutes";
    return options;
}

// Builds a straight record by hand, on hierarchy level 1 and source 1. By default it spans the
// whole edge, positions 0 to 1. Passing the same value for both positions makes a piece without
// extent along its edge, which the refusal test uses as an unusable record.
ServiceAreaSearchRecord Piece(uint32_t facility,
                              double x1,
                              double y1,
                              double c1,
                              double x2,
                              double y2,
                              double c2,
                              double p1 = 0.0,
                              double p2 = 1.0) {
    ServiceAreaSearchRecord r = FreshServiceAreaSearchRecord();
    r.FacilityObjectID = facility;
    r.FromX = x1;
    r.FromY = y1;
    r.FromCost = c1;
    r.ToX = x2;
    r.ToY = y2;
    r.ToCost = c2;
    r.FromPosition = p1;
    r.ToPosition = p2;
    // The edge length equals the straight distance here, so the piece counts as perfectly
    // straight. For Piece(7, 0, 0, 0.5, 30, 40, 1.5) it is 50; a test that wants a curved piece
    // overwrites Length afterwards.
    r.Length = std::hypot(x2 - x1, y2 - y1);
    r.HierarchyValue = 1;
    r.SourceID = 1;
    r.SourceOID = 1;
    return r;
}

// Copies into a vector so that gtest can compare and print the whole content at once.
std::vector<double> Values(const HeapArray<double>& a) {
    return std::vector<double>(a.begin(), a.end());
}

// An 11 x 11 grid of 100 m with every edge 0.2 minutes: the reach of a junction is an L1 ball.
class TinServiceAreaPolygonGeneratorTest : public ::testing::Test {
protected:
    // Builds the network, the parallel source arrays, the message list and an empty polygon class.
    // A failed ASSERT in here keeps gtest from running the test body, so the bodies may use these
    // members without checking them again.
    void SetUp() override {
        host::GridOptions options;
        // Uniform costs are a precondition of the whole fixture: AppendNearestReach has the edge
        // cost 0.2 written into it, both reach helpers use 100 m as the edge length, and the
        // polygon test derives 500 m per cost unit from the two.
        options.randomCosts = false;
        ASSERT_EQ(
            host::testing::ContextFixture::CreateOnGrid({.rows = 11, .cols = 11, .spacing = 100.0, .seed = 1},
                                                        options, u"ServiceArea", &fixture_),
            S_OK);
        ASSERT_EQ(CreateObject(CLSID_ObjectArray, &sourceClasses_), S_OK);
        ASSERT_EQ(CreateObject(CLSID_LongArray, &sourceIds_), S_OK);
        LONG count = 0;
        ASSERT_EQ(fixture_->Dataset()->get_SourceCount(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<INetworkSource> source;
            ASSERT_EQ(fixture_->Dataset()->get_Source(i, source.GetAddressOf()), S_OK);
            LONG type = 0;
            LONG id = 0;
            source->get_ElementType(&type);
            source->get_ID(&id);
            // Sources of another element type are passed over before their feature class is asked
            // for, so both arrays hold edge sources only.
            if (type != host::ElementTypeCode::kEdge) {
                continue;
            }
            ComPtr<IFeatureClass> featureClass;
            ASSERT_EQ(source->get_FeatureClass(featureClass.GetAddressOf()), S_OK);
            // The class and its id are added in the same step and nowhere else, which keeps
            // position i in one array matching position i in the other. Anything that filters
            // sources has to skip both.
            sourceClasses_->Add(featureClass.Get());
            sourceIds_->Add(id);
            // Ends up as the last edge source found. It serves only to prove, after the loop, that
            // the network has an edge source at all.
            edgeClass_ = featureClass;
        }
        ASSERT_TRUE(edgeClass_);
        ComPtr<IGeoDataset> geo;
        ASSERT_EQ(fixture_->Dataset()->QueryInterface(IID_PPV_ARGS(geo.GetAddressOf())), S_OK);
        ASSERT_EQ(geo->get_SpatialReference(reference_.GetAddressOf()), S_OK);
        messages_ = host::testing::NewMessageList();
        ComPtr<ITable> table;
        // The generator writes its rows into this class, so the columns must cover the four fields
        // whose indexes MakeInputs hands over.
        ASSERT_EQ(fixture_->AddClass(
                      host::testing::MakeDefinition(u"SAPolygons", CLSID_Feature, host::ShapeType::kPolygon,
                                                    {{u"FacilityID", host::FieldType::kInteger},
                                                     {u"Name", host::FieldType::kString},
                                                     {u"FromBreak", host::FieldType::kDouble},
                                                     {u"ToBreak", host::FieldType::kDouble}})
                          .Get(),
                      table.GetAddressOf()),
                  S_OK);
        ASSERT_EQ(table->QueryInterface(IID_PPV_ARGS(polygonClass_.GetAddressOf())), S_OK);
        // The indexes are looked up by name after the class exists, so the order of the columns in
        // the definition does not matter. An index left at -1 would send the generator's values to
        // no column.
        for (auto [name, index] : {std::pair{u"FacilityID", &facilityField_},
                                   {u"Name", &nameField_},
                                   {u"FromBreak", &fromField_},
                                   {u"ToBreak", &toField_}}) {
            ASSERT_EQ(polygonClass_->FindField(HxCore::BString(name), index), S_OK);
        }
    }

    // The rows written to SAPolygons, in object-id order.
    struct Row {
        // Kept apart from the number, because facility also becomes -1 when the value is of some
        // other type than a long integer. Rows of the merged mode are recognised by this flag, not
        // by -1.
        VARIANT_BOOL nullFacility = VARIANT_FALSE;
        LONG facility = 0;
        double from = 0.0;
        double to = 0.0;
        std::u16string name;
        ComPtr<IGeometry> shape;
    };

    // Reads the class back through an unfiltered search, so it returns rows left over from earlier
    // generations as well. Tests that generate more than once into the same class call DeleteRows
    // first.
    std::vector<Row> Rows() {
        std::vector<Row> rows;
        ComPtr<ICursor> cursor;
        EXPECT_EQ(polygonClass_->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        ComPtr<IRow> row;
        // ReleaseAndGetAddressOf drops the previous row before the next one is fetched. Any answer
        // but S_OK, or a null row, ends the loop; the test on cursor covers a search that failed,
        // since EXPECT_EQ does not leave the method.
        while (cursor && cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row) {
            Row r;
            HxCore::Variant v;
            row->get_Value(facilityField_, &v);
            r.nullFacility = v.vt == VT_NULL ? VARIANT_TRUE : VARIANT_FALSE;
            r.facility = v.vt == VT_I4 ? v.lVal : -1;
            // The one variant is reused for four fields, so it is cleared after each read.
            // Otherwise a string or other owned value would still be in it when the next get_Value
            // writes over it.
            VariantClear(&v);
            row->get_Value(fromField_, &v);
            r.from = v.dblVal;
            VariantClear(&v);
            row->get_Value(toField_, &v);
            r.to = v.dblVal;
            VariantClear(&v);
            row->get_Value(nameField_, &v);
            // A name that is not a string leaves r.name empty, so a comparison with the expected
            // name fails visibly instead of reading a wrong member of the variant.
            if (v.vt == VT_BSTR) {
                r.name = std::u16string(platform::com::BstrView(v.bstrVal));
            }
            VariantClear(&v);
            ComPtr<IFeature> feature;
            EXPECT_EQ(row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf())), S_OK);
            feature->get_Shape(r.shape.GetAddressOf());
            rows.push_back(std::move(r));
        }
        return rows;
    }

    // Brings the class back to zero rows between the rounds of a test, so that row counts and row
    // order depend on the latest generation alone. The ASSERTs leave only this method; callers
    // that depend on the result wrap it in ASSERT_NO_FATAL_FAILURE.
    void DeleteRows() {
        ComPtr<ICursor> cursor;
        ASSERT_EQ(polygonClass_->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        ComPtr<IRow> row;
        while (cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row) {
            ASSERT_EQ(row->Delete(), S_OK);
        }
    }

    // gtest runs this even when a body stopped at a failed ASSERT, so the reset is reached also by
    // tests that left early with host hooks or a cancellation still set.
    void TearDown() override { host::testing::Reset(); }

    // The table stores only a count and a pointer, so the numbers need an owner. Each vector sits
    // behind its own unique_ptr: growth of breakStore_ moves the pointers, not the vectors, and
    // lists replaced under the same key stay alive for a generator that may still point at them.
    void SetBreaks(uint32_t key, std::vector<double> values) {
        breakStore_.push_back(std::make_unique<std::vector<double>>(std::move(values)));
        breaks_.set(key, FacilityBreakList{static_cast<int32_t>(breakStore_.back()->size()),
                                           breakStore_.back()->data()});
    }

    // The table keeps a view into the string. A short string holds its characters inside the
    // object itself, so storing strings directly in nameStore_ would leave views dangling when the
    // vector grows; behind a unique_ptr they stay where they are.
    void SetName(uint32_t key, std::u16string name) {
        nameStore_.push_back(std::make_unique<std::u16string>(std::move(name)));
        names_.set(key, std::u16string_view(*nameStore_.back()));
    }

    // Everything is handed over as a plain pointer to something the fixture owns. The name and
    // break tables are passed by address, so SetBreaks and SetName still take effect on a
    // generator that was initialized earlier. splitAtBreaks and excludedSourceIds stay at their
    // defaults; tests that need others set them on the result.
    TinServiceAreaPolygonGenerator::Inputs MakeInputs(uint32_t mode) {
        TinServiceAreaPolygonGenerator::Inputs in;
        in.spatialReference = reference_.Get();
        in.edgeSourceClasses = sourceClasses_.Get();
        in.edgeSourceIds = sourceIds_.Get();
        in.mode = mode;
        in.polygonClass = polygonClass_.Get();
        in.facilityIdField = facilityField_;
        in.fromBreakField = fromField_;
        in.toBreakField = toField_;
        in.nameField = nameField_;
        // The surface is closed above the reach by this factor. With a reach of 0.96 the closing
        // nodes stand at 1.2 x 0.96 = 1.152, the height the surface test looks for.
        in.breakFactor = 1.2;
        in.polygonClassName = HxCore::String(std::u16string_view(u"SAPolygons"));
        in.facilityNames = &names_;
        in.facilityBreaks = &breaks_;
        in.messages = messages_.Get();
        // Null unless a test has created the tracker before this call. The pointer is taken now,
        // so a tracker created after Make would never reach the generator.
        in.trackCancel = tracker_.Get();
        return in;
    }

    // Initialize is expected to succeed for an unknown mode too; the mode is judged only by
    // Generate. The EXPECT does not stop the caller, so after a failure here a generator that is
    // not set up is still returned.
    std::unique_ptr<TinServiceAreaPolygonGenerator> Make(uint32_t mode) {
        auto generator = std::make_unique<TinServiceAreaPolygonGenerator>();
        EXPECT_EQ(generator->Initialize(MakeInputs(mode)), S_OK);
        return generator;
    }

    const host::NetworkModel& Model() const { return *fixture_->Model(); }

    // The junction in row r, column c (1-based EIDs in row-major order of the grid generator).
    int32_t JunctionNear(double x, double y) const {
        // A scan over all junctions for the one nearest to the point. EIDs start at 1, and the
        // strict comparison below keeps the lowest EID on a tie. The huge starting distance makes
        // the first junction win against nothing.
        int32_t best = 1;
        double bestDistance = 1e300;
        for (int32_t j = 1; j <= Model().JunctionCount(); ++j) {
            const host::Junction& junction = Model().JunctionAt(j);
            const double d = std::hypot(junction.x - x, junction.y - y);
            if (d < bestDistance) {
                bestDistance = d;
                best = j;
            }
        }
        return best;
    }

    // Each facility's own reach within the cutoff as the search writes it: every reached stretch of an edge
    // from its cheaper end, cut where the cost reaches the cutoff. Costs come from Boost.Graph.
    void AppendReach(uint32_t facility, int32_t junction, double cutoff, ServiceAreaRecordList* list) {
        // The graph is solved afresh for this one facility with a start cost of 0, so calls for
        // several facilities give overlapping reaches that ignore each other. AppendNearestReach
        // is the helper for facilities that share out the network.
        host::oracle::NodeGraph graph(Model(), MinutesOracle());
        const host::oracle::MultiSourceResult reach =
            host::oracle::SolveMultiSource(graph, {{junction, 0.0}});
        for (int32_t eid = 1; eid <= Model().EdgeCount(); ++eid) {
            const host::Edge& edge = Model().EdgeAt(eid);
            const host::Junction& a = Model().JunctionAt(edge.fromJunction);
            const host::Junction& b = Model().JunctionAt(edge.toJunction);
            // Costs are stored from index 0 while junction EIDs start at 1, hence the subtraction.
            double ca = reach.cost[edge.fromJunction - 1];
            double cb = reach.cost[edge.toJunction - 1];
            ServiceAreaSearchRecord r = FreshServiceAreaSearchRecord();
            r.FacilityObjectID = facility;
            r.SourceID = edge.sourceId;
            r.SourceOID = edge.featureOid;
            r.HierarchyValue = 1;
            // The record must run uphill in cost, so the cheaper end becomes its start. On equal
            // costs the edge's own direction is taken.
            const bool along = ca <= cb;
            const host::Junction& low = along ? a : b;
            const host::Junction& high = along ? b : a;
            const double lowCost = std::min(ca, cb);
            const double highCost = std::max(ca, cb);
            // Written as a negation so that a cost that is not a number is skipped as well. An
            // edge whose cheaper end costs exactly the cutoff is skipped too, because it would
            // give a piece of length zero.
            if (!(lowCost < cutoff)) {
                continue;
            }
            // The share of the edge within the cutoff. With cutoff 0.96 and ends at 0.8 and 1.0 it
            // is 0.16 / 0.2 = 0.8, so the piece is 80 m long and ends at cost 0.96. The division
            // cannot be by zero: it is reached only when lowCost < cutoff < highCost.
            const double f = highCost > cutoff ? (cutoff - lowCost) / (highCost - lowCost) : 1.0;
            // For an edge walked against its direction the positions are swapped together with the
            // ends, so FromPosition is larger than ToPosition. The cut position below then moves
            // backwards along the edge, in step with the coordinates.
            const double p0 = along ? edge.fromPosition : edge.toPosition;
            const double p1 = along ? edge.toPosition : edge.fromPosition;
            r.FromPosition = p0;
            r.ToPosition = p0 + f * (p1 - p0);
            r.FromX = low.x;
            r.FromY = low.y;
            r.ToX = low.x + f * (high.x - low.x);
            r.ToY = low.y + f * (high.y - low.y);
            r.FromCost = lowCost;
            r.ToCost = lowCost + f * (highCost - lowCost);
            r.Length = f * 100.0;
            // A failed ASSERT leaves only this helper, with the list half filled. Callers
            // therefore wrap the call in ASSERT_NO_FATAL_FAILURE.
            ASSERT_TRUE(AppendServiceAreaSearchRecord(list, r));
        }
    }

    // Several facilities searched together, as the search cuts them: each stretch goes to its nearest
    // facility, an edge reached from both ends meeting where the two costs cross.
    void AppendNearestReach(const std::vector<std::pair<uint32_t, int32_t>>& facilities,
                            double cutoff,
                            ServiceAreaRecordList* list) {
        host::oracle::NodeGraph graph(Model(), MinutesOracle());
        std::vector<host::oracle::Seed> seeds;
        // The seeds are added in the order of facilities. The solver's answer is later used as an
        // index into facilities, so this order must not change.
        for (const auto& [key, junction] : facilities) {
            seeds.push_back({junction, 0.0});
        }
        const host::oracle::MultiSourceResult reach = host::oracle::SolveMultiSource(graph, seeds);
        for (int32_t eid = 1; eid <= Model().EdgeCount(); ++eid) {
            const host::Edge& edge = Model().EdgeAt(eid);
            const int32_t ends[2] = {edge.fromJunction, edge.toJunction};
            const double positions[2] = {edge.fromPosition, edge.toPosition};
            // The uniform edge cost of the grid, repeated here instead of being read from the
            // edge. The split below and the Length of 100 m hold only for the grid made in SetUp.
            const double cost = 0.2;
            const double ca = reach.cost[ends[0] - 1];
            const double cb = reach.cost[ends[1] - 1];
            // The fraction from the from-end where the stretch of each end stops.
            const double meet = std::clamp((cb - ca + cost) / (2.0 * cost), 0.0, 1.0);
            // Each end may contribute one piece running away from it. With end costs 0.2 and 0.4
            // the meeting fraction is (0.4 - 0.2 + 0.2) / 0.4 = 1, so the cheaper end takes the
            // whole edge and the other side has no span. Equal end costs would give 0.5, half the
            // edge to each.
            for (int side = 0; side < 2; ++side) {
                const double c0 = side == 0 ? ca : cb;
                const double span = side == 0 ? meet : 1.0 - meet;
                if (!(c0 < cutoff) || span <= 0.0) {
                    continue;
                }
                // The piece stops at the meeting point or at the cutoff, whichever comes first.
                // With cutoff 0.72 and a start cost of 0.6 it covers 0.12 / 0.2 = 0.6 of the edge,
                // 60 m, and ends at cost 0.72.
                const double reachable = std::min(span, (cutoff - c0) / cost);
                const host::Junction& start = Model().JunctionAt(ends[side]);
                const host::Junction& other = Model().JunctionAt(ends[1 - side]);
                ServiceAreaSearchRecord r = FreshServiceAreaSearchRecord();
                // The solver names the seed that reached this junction, as an index into the seed
                // list. Taking it per end lets the two halves of one edge belong to different
                // facilities.
                r.FacilityObjectID = facilities[reach.seed[ends[side] - 1]].first;
                r.SourceID = edge.sourceId;
                r.SourceOID = edge.featureOid;
                r.HierarchyValue = 1;
                r.FromPosition = positions[side];
                r.ToPosition = positions[side] + reachable * (positions[1 - side] - positions[side]);
                r.FromX = start.x;
                r.FromY = start.y;
                r.ToX = start.x + reachable * (other.x - start.x);
                r.ToY = start.y + reachable * (other.y - start.y);
                r.FromCost = c0;
                r.ToCost = c0 + reachable * cost;
                r.Length = reachable * 100.0;
                ASSERT_TRUE(AppendServiceAreaSearchRecord(list, r));
            }
        }
    }

    // Height of the surface at a point, used by the tests as the cost the TIN holds there. It
    // starts as not-a-number, so a height that was never written cannot pass for a cost of 0.
    static double Height(ITin* tin, double x, double y) {
        ComPtr<ITinSurface> surface;
        EXPECT_EQ(tin->QueryInterface(IID_PPV_ARGS(surface.GetAddressOf())), S_OK);
        double z = std::nan("");
        EXPECT_EQ(surface->GetHeight(x, y, &z), S_OK);
        return z;
    }

    // The TIN's nodes at height z.
    static std::vector<std::pair<double, double>> NodesAt(ITin* tin, double z) {
        std::vector<std::pair<double, double>> nodes;
        LONG count = 0;
        EXPECT_EQ(tin->get_NodeCount(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<ITinNode> node;
            double x = 0.0, y = 0.0, h = 0.0;
            // Nodes that cannot be read are passed over. The tolerance is 1e-12 up to height 1 and
            // grows with z above it: wide enough for rounding in a product such as 1.2 x reach,
            // far too narrow to take in neighbouring costs.
            if (tin->GetNode(i, node.GetAddressOf()) == S_OK && SUCCEEDED(node->QueryCoords(&x, &y, &h)) &&
                std::fabs(h - z) <= 1e-12 * std::max(1.0, z)) {
                nodes.emplace_back(x, y);
            }
        }
        return nodes;
    }

    static LONG NodeCount(ITin* tin) {
        LONG count = 0;
        EXPECT_EQ(tin->get_NodeCount(&count), S_OK);
        return count;
    }

    std::unique_ptr<host::testing::ContextFixture> fixture_;
    // Filled in step with sourceIds_; the two are read by the same index.
    ComPtr<IObjectArray> sourceClasses_;
    ComPtr<ILongArray> sourceIds_;
    ComPtr<IFeatureClass> edgeClass_;
    ComPtr<IFeatureClass> polygonClass_;
    LONG facilityField_ = -1;
    LONG nameField_ = -1;
    LONG fromField_ = -1;
    LONG toField_ = -1;
    ComPtr<ISpatialReference> reference_;
    ComPtr<IGPMessages> messages_;
    // Stays null except in the cancellation test, so the other tests generate without a tracker.
    ComPtr<ITrackCancel> tracker_;
    // This table and breaks_ hold views and pointers only. The characters and numbers are owned by
    // nameStore_ and breakStore_, which are never emptied during a test.
    ElementIdHashTable<std::u16string_view> names_;
    ElementIdHashTable<FacilityBreakList> breaks_;
    std::vector<std::unique_ptr<std::vector<double>>> breakStore_;
    std::vector<std::unique_ptr<std::u16string>> nameStore_;
};

// The statistics have to be gathered per facility key wherever its records stand in the list. An
// implementation that closed a facility when the key changes would count one record for facility 7
// instead of two.
TEST_F(TinServiceAreaPolygonGeneratorTest, StatisticsFollowEachFacilityAcrossAnUngroupedList) {
    auto generator = Make(TinServiceAreaPolygonGenerator::kNonOverlapping);
    ServiceAreaRecordList list(FreshServiceAreaSearchRecord());
    // Facility 7's records come in two runs with facility 9's between them.
    ServiceAreaSearchRecord bent = Piece(7, 0, 0, 0.5, 30, 40, 1.5);
    // Only the edge length changes; the ends stay 50 m apart. This separates the planar sums from
    // the edge sums and gives a straightness of 50 / 100 = 0.5.
    bent.Length = 100.0;  // a curved piece: 50 m straight, 100 m along the edge
    ASSERT_TRUE(AppendServiceAreaSearchRecord(&list, Piece(7, 10, 0, 1.0, 10, 20, 2.0)));
    ASSERT_TRUE(AppendServiceAreaSearchRecord(&list, Piece(9, -5, -5, 0.0, -5, 5, 3.0)));
    ASSERT_TRUE(AppendServiceAreaSearchRecord(&list, bent));
    ASSERT_EQ(generator->ComputeFacilityStatistics(list), S_OK);

    FacilityPolygonStatistics s7;
    FacilityPolygonStatistics s9;
    ASSERT_TRUE(generator->FacilityStatistics().find(7, &s7));
    ASSERT_TRUE(generator->FacilityStatistics().find(9, &s9));
    EXPECT_EQ(generator->FacilityStatistics().count(), 2);
    EXPECT_EQ(s7.RecordCount, 2u);
    EXPECT_DOUBLE_EQ(s7.MinFromCost, 0.5);
    // The start is the from-end of the record with the lowest from-cost, not of the first record.
    // The bent piece starts at cost 0.5 in (0, 0) and is added last, while the first record starts
    // at cost 1.0 in (10, 0).
    EXPECT_DOUBLE_EQ(s7.StartX, 0.0);
    EXPECT_DOUBLE_EQ(s7.StartY, 0.0);
    EXPECT_DOUBLE_EQ(s7.XMin, 0.0);
    EXPECT_DOUBLE_EQ(s7.YMin, 0.0);
    EXPECT_DOUBLE_EQ(s7.XMax, 30.0);
    EXPECT_DOUBLE_EQ(s7.YMax, 40.0);
    EXPECT_DOUBLE_EQ(s7.MaxToCost, 2.0);
    // The two pieces measure 20 m and 50 m in a straight line, so the sum is 70 and the average
    // 35. Along the edges they are 20 m and 100 m, hence 120 and 60. Each spans one unit of cost,
    // which gives the cost span of 2.
    EXPECT_DOUBLE_EQ(s7.SumPlanarLength, 70.0);
    EXPECT_DOUBLE_EQ(s7.SumEdgeLength, 120.0);
    EXPECT_DOUBLE_EQ(s7.SumCostSpan, 2.0);
    EXPECT_DOUBLE_EQ(s7.AvgPlanarLength, 35.0);
    EXPECT_DOUBLE_EQ(s7.AvgEdgeLength, 60.0);
    EXPECT_DOUBLE_EQ(s7.MinStraightnessRatio, 0.5);
    EXPECT_EQ(s9.RecordCount, 1u);
    EXPECT_DOUBLE_EQ(s9.StartX, -5.0);
    EXPECT_DOUBLE_EQ(s9.AvgPlanarLength, 10.0);
}

// Breaks up to the reach are kept, and the first one beyond it is replaced by the reach itself:
// {5, 10, 15} with a reach of 12 becomes {5, 10, 12}. A reach beyond the last break adds nothing,
// as {1, 2} with 7 shows.
TEST_F(TinServiceAreaPolygonGeneratorTest, BreaksCloseAtTheReachOnceEvenWhenABreakEqualsIt) {
    struct Case {
        std::vector<double> breaks;
        double maxToCost;
        std::vector<double> expected;
    };

    const Case cases[] = {
        {{5, 10, 15}, 12, {5, 10, 12}},
        {{1, 2, 5}, 3.5, {1, 2, 3.5}},
        {{1, 2}, 7, {1, 2}},
        // A break at the reach closes it: MaxToCost is not added a second time.
        {{5, 10, 15}, 10, {5, 10}},
        {{5}, 5, {5}},
    };
    auto generator = Make(TinServiceAreaPolygonGenerator::kOverlapping);
    for (const Case& c : cases) {
        // Replaces the list of the same key in each round. The generator was initialized before
        // and reads the table at the call, so it sees the new list.
        SetBreaks(3, c.breaks);
        FacilityPolygonStatistics statistics;
        statistics.FacilityKey = 3;
        statistics.MaxToCost = c.maxToCost;
        HeapArray<double> breaks;
        EXPECT_EQ(generator->CollectFacilityBreaks(statistics, &breaks), S_OK);
        EXPECT_EQ(Values(breaks), c.expected) << "max " << c.maxToCost;
    }
    // Facility 4 has no entry in the break table at first and an empty list afterwards. Both count
    // as missing breaks and are refused in the same way.
    FacilityPolygonStatistics missing;
    missing.FacilityKey = 4;
    HeapArray<double> breaks;
    EXPECT_EQ(generator->CollectFacilityBreaks(missing, &breaks), E_UNEXPECTED);
    SetBreaks(4, {});
    EXPECT_EQ(generator->CollectFacilityBreaks(missing, &breaks), E_UNEXPECTED);
}

// Follows one record through two cuts. Cost 5 lies (5 - 3) / 9 of the way along 90 m, at 20 m. The
// remainder starts 0.9 m later, at 20.9 m, and covers costs 5 to 12 over 69.1 m, so cost 10 lies
// 5/7 further on, at about 70.26 m.
TEST_F(TinServiceAreaPolygonGeneratorTest, PiecesAreCutAtEveryBreakWithTheRemainderPastTheCut) {
    auto generator = Make(TinServiceAreaPolygonGenerator::kOverlapping);
    HeapArray<double> breaks;
    ASSERT_TRUE(breaks.append(5.0) && breaks.append(10.0));
    // The backward piece runs from x = 90 to x = 0 with falling positions. It catches a cut that
    // adds the gap along the edge's direction instead of the piece's own, which would make the
    // remainder overlap the part before it.
    for (const bool backward : {false, true}) {
        SCOPED_TRACE(backward ? "backward" : "forward");
        ServiceAreaRecordList list(FreshServiceAreaSearchRecord());
        // Costs 3 to 12 over 90 m: cost 1 per 10 m.
        ServiceAreaSearchRecord r =
            backward ? Piece(1, 90, 0, 3, 0, 0, 12, 0.9, 0.0) : Piece(1, 0, 0, 3, 90, 0, 12, 0.0, 0.9);
        ASSERT_TRUE(AppendServiceAreaSearchRecord(&list, r));
        // Its to-cost equals a break: not cut there.
        ASSERT_TRUE(AppendServiceAreaSearchRecord(&list, Piece(1, 0, 10, 3, 20, 10, 5)));
        ASSERT_EQ(generator->SplitEdgeRecordsAtBreaks(&list, breaks), S_OK);
        // One record became three and the other stayed whole. The first part keeps its place at
        // index 0 and the remainders are appended at the end, so the untouched record is still at
        // index 1. Code that walks the list by index relies on this.
        ASSERT_EQ(list.count(), 4u);
        const ServiceAreaSearchRecord& first = list[0];
        const ServiceAreaSearchRecord& untouched = list[1];
        const ServiceAreaSearchRecord& middle = list[2];
        const ServiceAreaSearchRecord& last = list[3];
        EXPECT_DOUBLE_EQ(untouched.ToCost, 5.0);
        EXPECT_DOUBLE_EQ(untouched.ToX, 20.0);
        const double sign = backward ? -1.0 : 1.0;
        const double origin = backward ? 90.0 : 0.0;
        const double p0 = backward ? 0.9 : 0.0;
        // x along the piece for a cost, and the edge position for an x.
        auto xAt = [&](double cost) {
            // The untrimmed line the cuts are measured against. Going backward, cost 5 lies at 90
            // - 2 x 10 = 70.
            return origin + sign * (cost - 3.0) * 10.0;
        };
        auto positionAt = [&](double x) {
            // Position 0.9 belongs to x = 90 in both directions, so a position is x / 100
            // whichever way the piece runs.
            return x / 100.0;
        };
        EXPECT_DOUBLE_EQ(first.FromCost, 3.0);
        EXPECT_DOUBLE_EQ(first.ToCost, 5.0);
        EXPECT_NEAR(first.ToX, xAt(5.0), 1e-9);
        EXPECT_NEAR(first.ToPosition, positionAt(xAt(5.0)), 1e-12);
        EXPECT_NEAR(first.Length, 20.0, 1e-9);
        // Each remainder starts 1 % of its parent past the cut, in the piece's own direction.
        EXPECT_DOUBLE_EQ(middle.FromCost, 5.0);
        EXPECT_DOUBLE_EQ(middle.ToCost, 10.0);
        EXPECT_NEAR(middle.FromX, xAt(5.0) + sign * 0.9, 1e-9);
        EXPECT_NEAR(middle.FromPosition, positionAt(middle.FromX), 1e-12);
        EXPECT_NEAR(middle.ToX, xAt(5.0) + sign * 0.9 + sign * (90.0 - 20.9) * (5.0 / 7.0), 1e-9);
        EXPECT_DOUBLE_EQ(last.FromCost, 10.0);
        EXPECT_DOUBLE_EQ(last.ToCost, 12.0);
        EXPECT_DOUBLE_EQ(last.ToX, backward ? 0.0 : 90.0);
        EXPECT_DOUBLE_EQ(last.ToPosition, backward ? 0.0 : 0.9);
        // No piece runs back over the one before it.
        EXPECT_GT(sign * (middle.FromX - first.ToX), 0.0);
        // The last piece has to begin past the end of the middle one, in the direction of travel.
        // Two pieces meeting or crossing at a break would give the TIN two heights for almost the
        // same spot.
        EXPECT_GT(sign * (last.FromX - middle.ToX), 0.0);
        EXPECT_EQ(p0, first.FromPosition);
    }
}

// Points are flat triples of x, y and z. An empty input gives S_FALSE. The filled one holds (5, 1)
// with costs 3, 0.5 and 7 and (0, 0) with 2 and 1, so what remains is (0, 0) at 1 followed by (5,
// 1) at 0.5.
TEST_F(TinServiceAreaPolygonGeneratorTest, MassPointsAreSortedWithTheCheapestPerLocation) {
    auto generator = Make(TinServiceAreaPolygonGenerator::kOverlapping);
    HeapArray<double> in;
    HeapArray<double> out;
    EXPECT_EQ(generator->SortAndDeduplicatePoints(in, &out), S_FALSE);
    for (const double v : {5.0, 1.0, 3.0, 0.0, 0.0, 2.0, 5.0, 1.0, 0.5, 0.0, 0.0, 1.0, 5.0, 1.0, 7.0}) {
        ASSERT_TRUE(in.append(v));
    }
    EXPECT_EQ(generator->SortAndDeduplicatePoints(in, &out), S_OK);
    EXPECT_EQ(Values(out), (std::vector<double>{0.0, 0.0, 1.0, 5.0, 1.0, 0.5}));
}

// A facility with more than 2048 records is thinned before it goes into the TIN. A record of a
// higher level stays only if a break falls inside it or lies close enough ahead, compared with the
// distance from the break before; at or beyond the last break records are dropped.
TEST_F(TinServiceAreaPolygonGeneratorTest, LargeFacilitiesKeepTheRecordsThatShapeTheBreaks) {
    auto generator = Make(TinServiceAreaPolygonGenerator::kOverlapping);
    HeapArray<double> breaks;
    ASSERT_TRUE(breaks.append(5.0) && breaks.append(10.0));
    ServiceAreaRecordList list(FreshServiceAreaSearchRecord());
    // A generation of level-1 records sets the level up to which records are always kept: 1.
    ServiceAreaRecordList levels(FreshServiceAreaSearchRecord());
    ASSERT_TRUE(AppendServiceAreaSearchRecord(&levels, Piece(1, 0, 0, 0, 1, 0, 1, 0.5, 0.5)));
    // Called only because it sets the densify level; its answer is ignored. The piece has no
    // extent along its edge and the facility has no breaks, so no polygon is expected from it.
    generator->Generate(&levels);
    ASSERT_EQ(generator->DensifyLevel(), 1);
    // These records cost 20 to 21, beyond the last break, and would be dropped by cost alone. They
    // fill indexes 0 to 63, so the cases below are judged from index 64 on.
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(AppendServiceAreaSearchRecord(&list, Piece(1, 0, 0, 20, 1, 0, 21)));
    }

    struct Case {
        double from;
        double to;
        int32_t level;
        bool kept;
    };

    // A level-3 record is judged by the breaks.
    const Case cases[] = {
        {1.0, 2.0, 1, true},     // the lowest level stays
        {11.0, 12.0, 1, false},  // beyond the last break
        {10.0, 12.0, 1, false},  // starting at it
        {4.0, 6.0, 3, true},     // a break inside
        {4.0, 4.5, 3, true},     // near the break it leads to: 4 - 0 >= 1.5 x (5 - 4)
        {1.0, 2.0, 3, false},    // far below the first break
        {7.0, 8.0, 3, false},    // 7 - 5 < 1.5 x (10 - 7)
        {8.5, 9.0, 3, true},     // 8.5 - 5 >= 1.5 x 1.5
    };
    // The record count in the statistics decides, not the length of the list: 2049 is thinned,
    // 2048 is not. The list built here is far shorter than either number.
    FacilityPolygonStatistics large;
    large.RecordCount = 2049;
    FacilityPolygonStatistics small;
    small.RecordCount = 2048;
    for (const Case& c : cases) {
        ServiceAreaSearchRecord r = Piece(1, 0, 0, c.from, 1, 0, c.to);
        r.HierarchyValue = c.level;
        ASSERT_TRUE(AppendServiceAreaSearchRecord(&list, r));
        const uint32_t index = list.count() - 1;
        EXPECT_EQ(generator->KeepEdgeRecordForTin(large, list, index, breaks), c.kept)
            << c.from << "-" << c.to;
        // Below the limit even the records beyond the last break are kept. The next check takes
        // index 63 of the large facility: its cost speaks against it, yet it is kept for standing
        // near the front of the list.
        EXPECT_TRUE(generator->KeepEdgeRecordForTin(small, list, index, breaks));
        EXPECT_TRUE(generator->KeepEdgeRecordForTin(large, list, 63, breaks));
    }
}

// The TIN of each mode carries the oracle's cost at every reached junction and along every reached edge,
// and is closed by points at 1.2 times the reach.
TEST_F(TinServiceAreaPolygonGeneratorTest, TheSurfaceOfEveryModeHoldsTheOracleCosts) {
    // Junction costs are multiples of 0.2, so 0.96 falls inside the edges between 0.8 and 1.0. The
    // outermost pieces are therefore cut at 96 % of the step's cost scale, and no junction lies on
    // the cutoff, where rounding would decide whether it is reached.
    const double cutoff = 0.96;
    const int32_t centre = JunctionNear(500.0, 500.0);
    const int32_t corner = JunctionNear(200.0, 300.0);
    for (const uint32_t mode : {0u, 1u, 2u}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        SetBreaks(1, {0.4, 0.8});
        SetBreaks(2, {0.4, 0.8});
        // The merged mode takes its breaks from this key, the other two from the facility's own.
        // All are set so that one loop can serve the three modes.
        SetBreaks(kAllFacilitiesKey, {0.4, 0.8});
        auto generator = Make(mode);
        ServiceAreaRecordList list(FreshServiceAreaSearchRecord());
        ASSERT_NO_FATAL_FAILURE(AppendReach(1, centre, cutoff, &list));
        if (mode != 0) {
            ASSERT_NO_FATAL_FAILURE(AppendReach(2, corner, cutoff, &list));
        }
        EXPECT_EQ(generator->Generate(&list), S_OK);
        ITin* tin = generator->LastTin();
        ASSERT_TRUE(tin);
        host::oracle::NodeGraph graph(Model(), MinutesOracle());
        // Mode 1 builds one TIN per facility and LastTin is that of the last one, facility 2 at
        // the corner junction. The other modes build a single TIN, which is compared with the
        // centre's costs.
        const int32_t facility = mode == 1 ? corner : centre;
        const std::vector<double> costs = graph.DistancesFrom(facility);
        int checked = 0;
        for (int32_t j = 1; j <= Model().JunctionCount(); ++j) {
            const double c = costs[j - 1];
            // In the merged TIN a junction nearer to the corner carries the corner's lower cost,
            // so it cannot be compared with the centre's and is left out.
            if (!(c < cutoff) || (mode == 2 && graph.DistancesFrom(corner)[j - 1] < c)) {
                continue;
            }
            const host::Junction& junction = Model().JunctionAt(j);
            EXPECT_NEAR(Height(tin, junction.x, junction.y), c, 1e-9) << "junction " << j;
            ++checked;
        }
        // Guards against a loop that skips almost everything and still passes. Around an inner
        // junction 41 junctions lie within four edges, so more than 20 must remain even where the
        // other facility takes some.
        EXPECT_GT(checked, 20);
        FacilityPolygonStatistics statistics;
        uint32_t key = mode == 2 ? 1u : (mode == 1 ? 2u : 1u);
        ASSERT_TRUE(generator->FacilityStatistics().find(key, &statistics));
        const std::vector<std::pair<double, double>> ring =
            NodesAt(tin, 1.2 * std::max(cutoff, statistics.MaxToCost));
        if (mode == 1) {
            // The eight-point rectangle 4 average lengths beyond the TIN's extent.
            EXPECT_EQ(ring.size(), 8u);
        } else {
            EXPECT_GE(ring.size(), 8u);
        }
        double x = 0.0;
        double y = 0.0;
        // The start point is the place from which DensifyTin looks into the TIN. It must be one of
        // the closing nodes, and the comparison is exact because the coordinates are expected to
        // be taken over unchanged.
        generator->StartPoint()->QueryCoords(&x, &y);
        EXPECT_TRUE(
            std::any_of(ring.begin(), ring.end(), [&](auto& p) { return p.first == x && p.second == y; }));
    }
}

// In mode 1 another facility's pieces inside a facility's TIN go in shortened by a third of that
// facility's average length at each end and raised above this facility's reach; short ones stay out.
TEST_F(TinServiceAreaPolygonGeneratorTest, ForeignRecordsAreTrimmedAndLifted) {
    // Only facility 1's TIN is built, by hand and step by step: statistics, empty TIN, editing on,
    // records, editing finished. The statistics have to come first, because the trimming uses the
    // other facility's average length and the lifting uses this one's reach.
    auto generator = Make(TinServiceAreaPolygonGenerator::kNonOverlapping);
    ServiceAreaRecordList list(FreshServiceAreaSearchRecord());
    // Facility 1 reaches 2.0 over pieces of 30 m; facility 2 has an average planar length of 30 m too.
    ASSERT_TRUE(AppendServiceAreaSearchRecord(&list, Piece(1, 0, 0, 0.0, 30, 0, 1.0)));
    ASSERT_TRUE(AppendServiceAreaSearchRecord(&list, Piece(1, 30, 0, 1.0, 30, 30, 2.0)));
    ASSERT_TRUE(AppendServiceAreaSearchRecord(&list, Piece(2, 0, 10, 0.0, 0, 40, 0.5)));
    ASSERT_TRUE(AppendServiceAreaSearchRecord(&list, Piece(2, 10, 10, 0.5, 10, 35, 0.7)));
    ASSERT_TRUE(AppendServiceAreaSearchRecord(&list, Piece(2, 10, 5, 0.0, 45, 5, 0.9)));
    ASSERT_EQ(generator->ComputeFacilityStatistics(list), S_OK);
    FacilityPolygonStatistics own;
    ASSERT_TRUE(generator->FacilityStatistics().find(1, &own));
    ComPtr<ITin> tin;
    ASSERT_EQ(generator->CreateServiceAreaTin(own, &tin), S_OK);
    ComPtr<ITinEdit> edit;
    ASSERT_EQ(tin->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())), S_OK);
    ASSERT_EQ(edit->put_IsEditing(VARIANT_TRUE), S_OK);
    HeapArray<double> breaks;
    ASSERT_EQ(generator->AddRecordsToTin(tin.Get(), list, own, breaks, 1), S_OK);
    ASSERT_EQ(edit->FinishEdits(0, -1), S_OK);

    FacilityPolygonStatistics other;
    ASSERT_TRUE(generator->FacilityStatistics().find(2, &other));
    // Facility 2's pieces measure 30, 25 and 35 m, 30 on average, so the trim is 10 m. The piece
    // from (0, 10) to (0, 40) goes in from (0, 20) to (0, 30), and the one from (10, 5) to (45, 5)
    // from (20, 5) to (35, 5).
    const double trim = other.AvgPlanarLength / 3.0;
    // Facility 1 reaches 2.0 and foreign pieces are raised to 1.025 times that, 2.05. At that
    // height they form a wall that no contour at or below the reach can cross.
    const std::vector<std::pair<double, double>> lifted = NodesAt(tin.Get(), 2.0 * 1.025);
    const std::vector<std::pair<double, double>> expected = {
        {0.0, 10.0 + trim}, {0.0, 40.0 - trim}, {10.0 + trim, 5.0}, {45.0 - trim, 5.0}};
    // Four nodes are two pieces with two ends each. The count also proves that the third piece, 25
    // m long, added no node at this height.
    ASSERT_EQ(lifted.size(), expected.size());
    for (const auto& e : expected) {
        EXPECT_TRUE(
            std::any_of(lifted.begin(), lifted.end(),
                        [&](auto& p) { return std::hypot(p.first - e.first, p.second - e.second) < 1e-6; }))
            << e.first << ", " << e.second;
    }
    // The 25 m piece is not longer than 2.5 thirds of 30 m: left out.
    EXPECT_TRUE(std::isnan(Height(tin.Get(), 10.0, 20.0)) || Height(tin.Get(), 10.0, 20.0) < 2.0 * 1.025);
}

// Both pieces cost nothing along their whole length, so the reach is 0 and a factor on it would
// leave the closing nodes level with the pieces. They are expected at a small fixed height
// instead, otherwise the surface would be flat and have no contour.
TEST_F(TinServiceAreaPolygonGeneratorTest, AReachOfZeroClosesTheTinJustAboveIt) {
    for (const uint32_t mode : {0u, 1u}) {
        auto generator = Make(mode);
        ServiceAreaRecordList list(FreshServiceAreaSearchRecord());
        ASSERT_TRUE(AppendServiceAreaSearchRecord(&list, Piece(1, 0, 0, 0.0, 100, 0, 0.0)));
        ASSERT_TRUE(AppendServiceAreaSearchRecord(&list, Piece(1, 0, 0, 0.0, 0, 100, 0.0)));
        ASSERT_EQ(generator->ComputeFacilityStatistics(list), S_OK);
        FacilityPolygonStatistics statistics;
        ASSERT_TRUE(generator->FacilityStatistics().find(1, &statistics));
        ComPtr<ITin> tin;
        ASSERT_EQ(generator->CreateServiceAreaTin(statistics, &tin), S_OK);
        ComPtr<ITinEdit> edit;
        ASSERT_EQ(tin->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())), S_OK);
        ASSERT_EQ(edit->put_IsEditing(VARIANT_TRUE), S_OK);
        // Lines first and the boundary second, both within one editing session. The empty break
        // list is enough, since nothing is cut in this test.
        ASSERT_EQ(generator->AddRecordsAsLines(tin.Get(), list, statistics, HeapArray<double>(), -1), S_OK);
        ASSERT_EQ(generator->CloseTinBoundary(tin.Get(), statistics), S_OK);
        ASSERT_EQ(edit->FinishEdits(0, -1), S_OK);
        const size_t ring = NodesAt(tin.Get(), 0.0001).size();
        // Mode 1 closes with the plain rectangle of eight points. Mode 0 uses a finer ring, so
        // only a lower bound is checked.
        if (mode == 1) {
            EXPECT_EQ(ring, 8u);
        } else {
            EXPECT_GT(ring, 8u);
        }
    }
}

// Long edges get three points each when more than 32 come together; with no length scale, or a start
// outside the TIN, nothing is added.
TEST_F(TinServiceAreaPolygonGeneratorTest, DensificationAddsPointsOnLongEdgesOnly) {
    auto generator = Make(TinServiceAreaPolygonGenerator::kNonOverlapping);

    struct Case {
        int32_t side;      // nodes per side of a square lattice of 1 km
        double avgPlanar;  // the statistics' average planar length
        bool startInside;
        HRESULT expected;
        bool adds;
    };

    const Case cases[] = {
        {6, 10.0, true, S_OK, true},   // every edge of 1 km is long
        {2, 10.0, true, S_OK, false},  // five edges: 15 points are not worth inserting
        {6, 0.0, true, S_OK, false},   // no length scale
        {6, 10.0, false, S_FALSE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.side << " " << c.avgPlanar << " " << c.startInside);
        // Filled by hand instead of being computed from records: 10 pieces of the average length
        // over a cost span of 5. With an average of 10 m this makes 100 m for 5 units, the 20 m
        // per unit of cost that is passed to DensifyTin.
        FacilityPolygonStatistics statistics;
        statistics.XMin = statistics.YMin = 0.0;
        statistics.XMax = statistics.YMax = 1000.0 * (c.side - 1);
        statistics.AvgPlanarLength = c.avgPlanar;
        statistics.SumPlanarLength = c.avgPlanar * 10.0;
        statistics.SumCostSpan = 5.0;
        ComPtr<ITin> tin;
        ASSERT_EQ(generator->CreateServiceAreaTin(statistics, &tin), S_OK);
        ComPtr<ITinEdit> edit;
        ASSERT_EQ(tin->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())), S_OK);
        ASSERT_EQ(edit->put_IsEditing(VARIANT_TRUE), S_OK);
        std::vector<double> xyz;
        for (int32_t i = 0; i < c.side; ++i) {
            for (int32_t j = 0; j < c.side; ++j) {
                // A lattice jittered so that no three nodes line up.
                xyz.insert(xyz.end(),
                           {1000.0 * i + 37.0 * ((7 * i + 3 * j) % 5) + 0.5 * j * j,
                            1000.0 * j + 29.0 * ((3 * i + 5 * j) % 7) + 0.25 * i * i, 1.0 + i + j});
            }
        }
        // The points form a complete TIN before densification starts, as DensifyTin works on the
        // edges that already exist.
        ASSERT_EQ(edit->AddPointsZ(static_cast<LONG>(xyz.size() / 3), xyz.data()), S_OK);
        ASSERT_EQ(edit->FinishEdits(0, -1), S_OK);
        // The start point decides whether densification finds its way into the TIN. (301, 401)
        // lies inside the first lattice cell; with 1e7 it is far outside, and the expected answer
        // is S_FALSE without a new node.
        const double far = c.startInside ? 1.0 : 1e7;
        generator->StartPoint()->PutCoords(far + 300.0, far + 400.0);
        const LONG before = NodeCount(tin.Get());
        ASSERT_EQ(generator->DensifyTin(tin.Get(), statistics, 20.0, 0.5), c.expected);
        const HeapArray<double>& points = generator->DensificationPoints();
        if (c.adds) {
            ASSERT_GT(points.count() / 3, 32);
            // The node count must grow by exactly the number of points, so none of them may fall
            // on an existing node or on each other.
            EXPECT_EQ(NodeCount(tin.Get()), before + points.count() / 3);
            // Every third point is an edge's midpoint, lifted by the cost per length over half the edge.
            for (int32_t k = 0; k + 8 < points.count(); k += 9) {
                // The first two points lie the average length inside the edge's ends.
                const double length =
                    std::hypot(points[k + 3] - points[k], points[k + 4] - points[k + 1]) + 2.0 * c.avgPlanar;
                // The two outer points lie equally far from the middle of the edge, so the mean of
                // their heights is the edge's own height there. What the third point has above it
                // is the lift.
                const double mean = (points[k + 2] + points[k + 5]) / 2.0;
                EXPECT_NEAR(points[k + 8], mean + 0.5 * length / 20.0, 1e-6 * length);
            }
        } else {
            // In the other cases the TIN must stay as it was, whether the answer is S_OK or
            // S_FALSE.
            EXPECT_EQ(NodeCount(tin.Get()), before);
        }
    }
    ComPtr<ITin> tin;
    FacilityPolygonStatistics statistics;
    statistics.XMin = statistics.YMin = 0.0;
    statistics.XMax = statistics.YMax = 1.0;
    ASSERT_EQ(generator->CreateServiceAreaTin(statistics, &tin), S_OK);
    EXPECT_EQ(generator->DensifyTin(tin.Get(), statistics, 0.0, 1.0), E_UNEXPECTED);
}

// With OutputDebugTIN set the TIN is dumped in LogFolder under the facility's name, made one file name, or
// "Merged_SA_Layer"; a name cannot lead the file out of the folder.
TEST_F(TinServiceAreaPolygonGeneratorTest, DebugTinsStayInsideLogFolder) {
    // The log folder is made one level below the temporary folder, so that a file that escaped
    // through "../" would land in a place the test can look at.
    host::testing::TempFolder temp;
    const std::filesystem::path folder = temp.Path() / "logs";
    std::filesystem::create_directories(folder);
    const std::u16string folderText = platform::text::FromUtf8(folder.string());
    const platform::registry::ScopedValue debug(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane\\ServiceArea",
                                                u"OutputDebugTIN", 1);
    const platform::registry::ScopedValue log(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane", u"LogFolder",
                                              folderText);

    struct Case {
        uint32_t mode;
        std::u16string name;
        std::string file;
    };

    const Case cases[] = {
        {0, u"Store 1", "Store 1.tin.txt"},
        {1, u"../x", ".._x.tin.txt"},
        {0, u"..", "_.tin.txt"},
        {2, u"Store 1", "Merged_SA_Layer.tin.txt"},
    };
    // The answer of Generate is not looked at, because the dump is what counts. A slash in the
    // name becomes an underscore, so "../x" gives ".._x", and the name ".." is replaced as a whole
    // by "_".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SetName(1, c.name);
        SetBreaks(1, {0.4});
        SetBreaks(kAllFacilitiesKey, {0.4});
        auto generator = Make(c.mode);
        ServiceAreaRecordList list(FreshServiceAreaSearchRecord());
        ASSERT_NO_FATAL_FAILURE(AppendReach(1, JunctionNear(500.0, 500.0), 0.5, &list));
        generator->Generate(&list);
        EXPECT_TRUE(std::filesystem::exists(folder / c.file));
        // Each round removes the one file it expects. Whatever is left at the end is a file under
        // another name, and the check for an empty folder finds it.
        std::filesystem::remove(folder / c.file);
    }
    // Nothing was written beside the folder.
    for (const auto& entry : std::filesystem::directory_iterator(temp.Path())) {
        EXPECT_EQ(entry.path().filename(), "logs");
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(TinServiceAreaPolygonGeneratorTest, RefusalsAndNoEdgesReportedOnce) {
    // Used before any Initialize and again after six failed ones. A refused Initialize must not
    // leave the generator half set up, so Generate has to answer E_UNEXPECTED both times.
    TinServiceAreaPolygonGenerator fresh;
    ServiceAreaRecordList list(FreshServiceAreaSearchRecord());
    ASSERT_TRUE(AppendServiceAreaSearchRecord(&list, Piece(1, 0, 0, 0, 100, 0, 1)));
    EXPECT_EQ(fresh.Generate(&list), E_UNEXPECTED);
    // Takes away one required input per round and leaves the other five in place, so each refusal
    // can come only from the missing one. The message list and the cancel tracker are not among
    // them; both may be null.
    for (int missing = 0; missing < 6; ++missing) {
        TinServiceAreaPolygonGenerator::Inputs in = MakeInputs(0);
        ISpatialReference* none = nullptr;
        switch (missing) {
            case 0:
                in.spatialReference = none;
                break;
            case 1:
                in.edgeSourceClasses = nullptr;
                break;
            case 2:
                in.edgeSourceIds = nullptr;
                break;
            case 3:
                in.polygonClass = nullptr;
                break;
            case 4:
                in.facilityNames = nullptr;
                break;
            default:
                in.facilityBreaks = nullptr;
                break;
        }
        EXPECT_EQ(fresh.Initialize(in), E_INVALIDARG) << missing;
    }
    EXPECT_EQ(fresh.Generate(&list), E_UNEXPECTED);

    ComPtr<ILongArray> excluded;
    ASSERT_EQ(CreateObject(CLSID_LongArray, &excluded), S_OK);
    excluded->Add(7);
    for (const bool withMessages : {true, false}) {
        TinServiceAreaPolygonGenerator generator;
        TinServiceAreaPolygonGenerator::Inputs in = MakeInputs(1);
        in.excludedSourceIds = excluded.Get();
        ComPtr<IGPMessages> messages = host::testing::NewMessageList();
        in.messages = withMessages ? messages.Get() : nullptr;
        ASSERT_EQ(generator.Initialize(in), S_OK);
        ServiceAreaRecordList empty(FreshServiceAreaSearchRecord());
        // An empty list is not an error and gives no message. It also must not use up the single
        // report that the unusable list gets next.
        EXPECT_EQ(generator.Generate(&empty), S_FALSE);
        // One piece without extent along its edge, one of an excluded source.
        ServiceAreaRecordList unusable(FreshServiceAreaSearchRecord());
        ASSERT_TRUE(AppendServiceAreaSearchRecord(&unusable, Piece(1, 0, 0, 0, 100, 0, 1, 0.5, 0.5)));
        ServiceAreaSearchRecord excludedPiece = Piece(1, 0, 0, 0, 100, 0, 1);
        excludedPiece.SourceID = 7;
        ASSERT_TRUE(AppendServiceAreaSearchRecord(&unusable, excludedPiece));
        // With records present but none usable the first call fails and reports it; the second
        // finds it already reported and answers S_FALSE. The expected list below holds one message
        // after both calls, and without a message list the answers stay the same.
        EXPECT_EQ(generator.Generate(&unusable), E_FAIL);
        EXPECT_EQ(generator.Generate(&unusable), S_FALSE);
        const std::vector<host::testing::MessageRecord> expected =
            withMessages ? std::vector<host::testing::MessageRecord>{{100, static_cast<LONG>(E_FAIL),
                                                                      u"No edges were traversed."}}
                         : std::vector<host::testing::MessageRecord>{};
        EXPECT_EQ(ReadMessages(messages.Get()), expected);
    }
    auto overlapping = Make(0);
    ServiceAreaRecordList two(FreshServiceAreaSearchRecord());
    ASSERT_TRUE(AppendServiceAreaSearchRecord(&two, Piece(1, 0, 0, 0, 100, 0, 1)));
    ASSERT_TRUE(AppendServiceAreaSearchRecord(&two, Piece(2, 0, 0, 0, 100, 0, 1)));
    // Mode 0 builds one facility at a time, so a list holding two facilities breaks its
    // precondition and is refused.
    EXPECT_EQ(overlapping->Generate(&two), E_UNEXPECTED);
    auto unknown = Make(5);
    EXPECT_EQ(unknown->Generate(&two), E_INVALIDARG);
}

// A facility that fails in mode 1 is reported when it fails, the last one too, and the others go on;
// a facility without breaks is skipped silently.
TEST_F(TinServiceAreaPolygonGeneratorTest, EveryFailedFacilityIsReported) {
    SetName(1, u"Store 1");
    SetName(2, u"Store 2");
    SetName(3, u"Store 3");
    SetBreaks(1, {0.4});
    SetBreaks(2, {0.4});
    // Facility 3 has a name and records but no breaks, and it is added last. This tells a silent
    // skip apart from a failure: its name must not appear in the messages.
    auto generator = Make(TinServiceAreaPolygonGenerator::kNonOverlapping);
    ServiceAreaRecordList list(FreshServiceAreaSearchRecord());
    ASSERT_NO_FATAL_FAILURE(AppendReach(1, JunctionNear(300.0, 300.0), 0.5, &list));
    ASSERT_NO_FATAL_FAILURE(AppendReach(2, JunctionNear(700.0, 700.0), 0.5, &list));
    ASSERT_NO_FATAL_FAILURE(AppendReach(3, JunctionNear(500.0, 500.0), 0.5, &list));
    ASSERT_EQ(generator->ComputeFacilityStatistics(list), S_OK);
    const host::testing::ScopedHooks hooks;
    // The TIN of the last facility with breaks cannot be made.
    host::testing::FailAt("ITinEdit.InitNew", 2, E_FAIL);
    // The generation as a whole still succeeds. The failure of one facility is told by the message
    // only, so a caller cannot learn of it from the returned code.
    EXPECT_EQ(generator->Generate(&list), S_OK);
    std::vector<std::u16string> reported;
    for (const host::testing::MessageRecord& m : ReadMessages(messages_.Get())) {
        EXPECT_EQ(m.type, 50);
        EXPECT_EQ(m.code, 1);
        reported.push_back(m.text);
    }
    EXPECT_NE(std::find(reported.begin(), reported.end(),
                        u"Unable to create service area polygon(s) for Location \"Store 2\"."),
              reported.end());
    EXPECT_EQ(std::find(reported.begin(), reported.end(),
                        u"Unable to create service area polygon(s) for Location \"Store 3\"."),
              reported.end());
    // The facility that did not fail still gets its polygon.
    const std::vector<Row> rows = Rows();
    // One break at 0.4, below the reach of 0.5, gives one row per facility. Facility 2 failed and
    // facility 3 has no breaks, so only facility 1's row remains.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].facility, 1);
    EXPECT_EQ(rows[0].name, u"Store 1 : 0 - 0.4");
}

TEST_F(TinServiceAreaPolygonGeneratorTest, CancellationEndsTheGeneration) {
    SetBreaks(1, {0.4});
    SetBreaks(2, {0.4});
    SetBreaks(kAllFacilitiesKey, {0.4});
    for (const uint32_t mode : {0u, 1u, 2u}) {
        // Created before Make, which copies the pointer into the inputs. A fresh tracker per mode
        // keeps a stop requested in one round out of the next.
        ASSERT_EQ(CreateObject(CLSID_CancelTracker, &tracker_), S_OK);
        auto generator = Make(mode);
        ServiceAreaRecordList list(FreshServiceAreaSearchRecord());
        ASSERT_NO_FATAL_FAILURE(AppendReach(1, JunctionNear(300.0, 300.0), 0.5, &list));
        if (mode != 0) {
            ASSERT_NO_FATAL_FAILURE(AppendReach(2, JunctionNear(700.0, 700.0), 0.5, &list));
        }
        // Set after the list is complete, so that the generation is what gets stopped. The Reset
        // at the end of the round clears it before the next mode begins.
        host::CancelTracker::StopAfter(0);
        EXPECT_EQ(generator->Generate(&list), E_ABORT) << mode;
        host::testing::Reset();
    }
}

// Short lists load the edges' own geometry and build from it; longer ones use straight pieces.
TEST_F(TinServiceAreaPolygonGeneratorTest, ExactGeometryOnlyForShortLists) {
    // The two cutoffs give 16 and 100 records around the centre junction. The limit itself is
    // taken from the generator's constant, so the test follows if it is changed, as long as it
    // stays between the two.
    for (const double cutoff : {0.3, 0.96}) {
        auto generator = Make(TinServiceAreaPolygonGenerator::kNonOverlapping);
        ServiceAreaRecordList list(FreshServiceAreaSearchRecord());
        ASSERT_NO_FATAL_FAILURE(AppendReach(1, JunctionNear(500.0, 500.0), cutoff, &list));
        const bool exact = list.count() <= TinServiceAreaPolygonGenerator::kExactGeometryRecords;
        EXPECT_EQ(generator->LoadEdgeGeometries(true, &list), exact ? S_OK : S_FALSE);
        for (uint32_t i = 0; i < list.count(); ++i) {
            // Only the low byte says whether the record has its own geometry, so the mask leaves
            // out whatever else the field may hold. A list over the limit must leave the mark at 0
            // on all records, not only on those past the limit.
            EXPECT_EQ(list[i].ExactGeometry & 0xFFu, exact ? 1u : 0u);
        }
        ASSERT_EQ(generator->ComputeFacilityStatistics(list), S_OK);
        FacilityPolygonStatistics statistics;
        ASSERT_TRUE(generator->FacilityStatistics().find(1, &statistics));
        ComPtr<ITin> tin;
        ASSERT_EQ(generator->CreateServiceAreaTin(statistics, &tin), S_OK);
        ComPtr<ITinEdit> edit;
        ASSERT_EQ(tin->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())), S_OK);
        ASSERT_EQ(edit->put_IsEditing(VARIANT_TRUE), S_OK);
        ASSERT_EQ(generator->AddRecordsAsLines(tin.Get(), list, statistics, HeapArray<double>(), 1), S_OK);
        ASSERT_EQ(edit->FinishEdits(0, -1), S_OK);
        // Along every piece the height runs linearly from its from-cost to its to-cost.
        for (uint32_t i = 0; i < list.count(); ++i) {
            const ServiceAreaSearchRecord& r = list[i];
            // Both ends and one point between them. The inner point fails if a piece was inserted
            // as two loose nodes and a triangle edge of another piece crosses it.
            for (const double f : {0.0, 0.3, 1.0}) {
                EXPECT_NEAR(
                    Height(tin.Get(), r.FromX + f * (r.ToX - r.FromX), r.FromY + f * (r.ToY - r.FromY)),
                    r.FromCost + f * (r.ToCost - r.FromCost), 1e-9);
            }
        }
    }
}

// The written polygons of each mode against the L1 balls of the facilities on a grid of uniform cost:
// GEOS-valid, areas within a few per cent, outlines within a grid spacing; split rows are the differences of
// consecutive discs, mode 1 rows of different facilities do not overlap, merged rows have no facility.
TEST_F(TinServiceAreaPolygonGeneratorTest, PolygonsOfEveryModeFollowTheL1Balls) {
    // The reach lies beyond the last break of 0.6, so no row is closed at the reach and each
    // facility gives exactly two rows. At 500 m per unit of cost the outer ball has a radius of
    // 300 m and the inner one 150 m.
    const double cutoff = 0.72;
    const double metresPerCost = 500.0;

    struct Facility {
        uint32_t key;
        double x;
        double y;
    };

    const Facility centre{1, 500.0, 500.0};
    const Facility lower{1, 300.0, 300.0};
    const Facility upper{2, 700.0, 700.0};
    SetName(1, u"Store 1");
    SetName(2, u"Store 2");
    for (const uint32_t mode : {0u, 1u, 2u}) {
        for (const bool split : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << (split ? " split" : " discs"));
            ASSERT_NO_FATAL_FAILURE(DeleteRows());
            SetBreaks(1, {0.3, 0.6});
            SetBreaks(2, {0.3, 0.6});
            SetBreaks(kAllFacilitiesKey, {0.3, 0.6});
            TinServiceAreaPolygonGenerator generator;
            TinServiceAreaPolygonGenerator::Inputs in = MakeInputs(mode);
            in.splitAtBreaks = split;
            ASSERT_EQ(generator.Initialize(in), S_OK);
            // The two facilities are 800 m apart in L1 distance and reach 360 m each, so their
            // balls do not touch. The expected shapes can then be built from whole diamonds,
            // without a border between the facilities.
            const std::vector<Facility> facilities =
                mode == 0 ? std::vector<Facility>{centre} : std::vector<Facility>{lower, upper};
            ServiceAreaRecordList list(FreshServiceAreaSearchRecord());
            std::vector<std::pair<uint32_t, int32_t>> seeds;
            for (const Facility& f : facilities) {
                seeds.emplace_back(f.key, JunctionNear(f.x, f.y));
            }
            ASSERT_NO_FATAL_FAILURE(AppendNearestReach(seeds, cutoff, &list));
            ASSERT_EQ(generator.Generate(&list), S_OK);
            const std::vector<Row> rows = Rows();
            // Two breaks give two rows per facility in mode 1, four in all. The single facility of
            // mode 0 and the merged rows of mode 2 give two.
            ASSERT_EQ(rows.size(), mode == 0 ? 2u : (mode == 1 ? 4u : 2u));
            Geos geos;
            for (const Row& row : rows) {
                SCOPED_TRACE(platform::text::ToUtf8(row.name));
                ASSERT_TRUE(row.shape);
                EXPECT_TRUE(geos.Valid(row.shape.Get()));
                EXPECT_EQ(row.nullFacility == VARIANT_TRUE, mode == 2);
                // The break value is passed through to the row unchanged, so comparing with 0.6
                // exactly is sound. Split rows start at the break before; discs start at 0
                // whatever their break.
                EXPECT_DOUBLE_EQ(row.from, split && row.to == 0.6 ? 0.3 : 0.0);
                const std::u16string range =
                    split && row.to == 0.6 ? u"0.3 - 0.6" : (row.to == 0.6 ? u"0 - 0.6" : u"0 - 0.3");
                EXPECT_EQ(
                    row.name,
                    mode == 2 ? range : u"Store " + std::u16string(1, u'0' + row.facility) + u" : " + range);
                // The expected region: the union of the facilities' balls (mode 1: the own facility's part).
                GEOSGeometry* expected = nullptr;
                // Two diamonds are joined for the merged rows. In the split case each one is first
                // reduced to a ring: for the break 0.6 that is 2 x (300² - 150²) = 135000 square
                // metres per facility.
                for (const Facility& f : facilities) {
                    if (mode == 1 && f.key != static_cast<uint32_t>(row.facility)) {
                        continue;
                    }
                    GEOSGeometry* ball = geos.Diamond(f.x, f.y, row.to * metresPerCost);
                    if (split && row.to == 0.6) {
                        ball = geos.Difference(ball, geos.Diamond(f.x, f.y, 0.3 * metresPerCost));
                    }
                    expected = expected ? geos.Union(expected, ball) : ball;
                }
                GEOSGeometry* actual = geos.FromShape(row.shape.Get());
                // Single rows of mode 1 are not compared with their ball here, since foreign
                // pieces influence the border. Their union is checked after the loop instead.
                if (mode != 1) {
                    EXPECT_NEAR(geos.Area(actual), geos.Area(expected), 0.05 * geos.Area(expected));
                    EXPECT_LT(geos.Hausdorff(actual, expected), 100.0);
                }
            }
            if (mode == 1) {
                // The facilities' rows do not overlap; together they cover the union of the balls.
                for (size_t a = 0; a < rows.size(); ++a) {
                    for (size_t b = a + 1; b < rows.size(); ++b) {
                        // Only rows of different facilities are compared, as the discs of one
                        // facility lie inside each other on purpose. Less than one square metre is
                        // allowed for rounding along a shared border.
                        if (rows[a].facility != rows[b].facility) {
                            EXPECT_LT(geos.Area(geos.Intersection(geos.FromShape(rows[a].shape.Get()),
                                                                  geos.FromShape(rows[b].shape.Get()))),
                                      1.0);
                        }
                    }
                }
                GEOSGeometry* covered = nullptr;
                for (const Row& row : rows) {
                    // Split rows are rings, so all of them are needed to cover the area. Among
                    // discs the outer one already contains the inner one.
                    if (split || row.to == 0.6) {
                        GEOSGeometry* shape = geos.FromShape(row.shape.Get());
                        covered = covered ? geos.Union(covered, shape) : shape;
                    }
                }
                GEOSGeometry* balls = geos.Union(geos.Diamond(lower.x, lower.y, 0.6 * metresPerCost),
                                                 geos.Diamond(upper.x, upper.y, 0.6 * metresPerCost));
                ASSERT_TRUE(covered);
                EXPECT_NEAR(geos.Area(covered), geos.Area(balls), 0.05 * geos.Area(balls));
                EXPECT_LT(geos.Hausdorff(covered, balls), 100.0);
            }
        }
    }
}

// On geographic coordinates the vertex distances are great circles of the coordinates taken in their
// angular unit, and the weeding tolerance (in that unit) is compared in metres: a ring weeds as the same
// ring does in metres on a projected reference.
TEST_F(TinServiceAreaPolygonGeneratorTest, GeographicWeedingMeasuresInMetres) {
    ComPtr<ISpatialReference> geographic;
    ASSERT_EQ(CreateObject(CLSID_GeographicCoordinateSystem, &geographic), S_OK);
    TinServiceAreaPolygonGenerator onSphere;
    TinServiceAreaPolygonGenerator::Inputs in = MakeInputs(0);
    in.spatialReference = geographic.Get();
    ASSERT_EQ(onSphere.Initialize(in), S_OK);
    ASSERT_TRUE(onSphere.IsGeographic());
    auto projected = Make(0);
    ASSERT_FALSE(projected->IsGeographic());
    // A short distance on the equator, one at a middle latitude, and two points exactly opposite
    // each other on the globe, where a formula that loses precision near half the circumference
    // would show it.
    const double pairs[][4] = {{0.0, 0.0, 0.001, 0.0}, {10.0, 45.0, 10.5, 45.3}, {-120.0, -30.0, 60.0, 30.0}};
    for (const auto& p : pairs) {
        const double expected = host::oracle::GreatCircleMeters(p[0], p[1], p[2], p[3]);
        EXPECT_NEAR(onSphere.VertexDistance(p[0], p[1], p[2], p[3]), expected, 1e-6 * expected + 1e-6);
    }
    // A ring of 60 vertices of about 55 m radius near the equator, in degrees and in metres.
    const double metresPerDegree = host::oracle::kEarthRadiusMeters * 3.14159265358979323846 / 180.0;
    // The same ring is built in degrees with scale 1 and in metres with metresPerDegree. Near the
    // equator a degree is equally long in both directions, so the two have the same shape. The
    // index modulo 60 makes the last point repeat the first exactly, which closes the ring.
    auto ring = [&](double scale) {
        std::vector<double> xyz;
        for (int i = 0; i <= 60; ++i) {
            const double a = 2.0 * 3.14159265358979323846 * (i % 60) / 60.0;
            xyz.insert(xyz.end(), {0.0005 * scale * std::cos(a), 0.0005 * scale * std::sin(a), 0.0});
        }
        ComPtr<IPolygon> polygon;
        EXPECT_EQ(CreateObject(CLSID_Polygon, &polygon), S_OK);
        ComPtr<IPointCollection> points;
        EXPECT_EQ(polygon->QueryInterface(IID_PPV_ARGS(points.GetAddressOf())), S_OK);
        EXPECT_EQ(points->SetPointsZ(static_cast<LONG>(xyz.size() / 3), xyz.data()), S_OK);
        return polygon;
    };
    auto count = [](IPolygon* polygon) {
        ComPtr<IPointCollection> points;
        LONG n = 0;
        polygon->QueryInterface(IID_PPV_ARGS(points.GetAddressOf()));
        points->get_PointCount(&n);
        return n;
    };
    ComPtr<IPolygon> inDegrees;
    ComPtr<IPolygon> inMetres;
    // The tolerance is given in the unit of the coordinates, 0.0004 degrees or about 44 m, and
    // scaled like the ring in the second call. If it were compared with metres unconverted, the
    // ring in degrees would keep nearly all its vertices.
    ASSERT_EQ(onSphere.WeedPolygonVertices(ring(1.0).Get(), 0.0004, &inDegrees), S_OK);
    ASSERT_EQ(
        projected->WeedPolygonVertices(ring(metresPerDegree).Get(), 0.0004 * metresPerDegree, &inMetres),
        S_OK);
    EXPECT_LT(count(inDegrees.Get()), 20);
    // One vertex of difference is allowed, because great circle and plane distances differ
    // slightly and can tip a vertex that lies near the tolerance.
    EXPECT_NEAR(count(inDegrees.Get()), count(inMetres.Get()), 1);
    // Fewer than 20 vertices, or a tolerance within the snapping distance: the polygon itself.
    ComPtr<IPolygon> same;
    ASSERT_EQ(projected->WeedPolygonVertices(inMetres.Get(), 1.0, &same), S_FALSE);
    EXPECT_EQ(same.Get(), inMetres.Get());
    EXPECT_EQ(projected->WeedPolygonVertices(nullptr, 1.0, &same), E_INVALIDARG);
    EXPECT_EQ(projected->WeedPolygonVertices(inMetres.Get(), 1.0, nullptr), E_POINTER);
}

// The last row closes at the reach when a break lies beyond it, and a break at the reach gives one row, not a
// second, empty ring.
TEST_F(TinServiceAreaPolygonGeneratorTest, TheLastRowClosesAtTheReachOnce) {
    SetName(1, u"Store 1");

    struct Case {
        std::vector<double> breaks;
        std::vector<std::pair<double, double>> rows;  // largest first
    };

    const Case cases[] = {
        {{0.3, 0.6, 0.9}, {{0.6, 0.72}, {0.3, 0.6}, {0.0, 0.3}}},
        {{0.3, 0.72, 0.9}, {{0.3, 0.72}, {0.0, 0.3}}},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(DeleteRows());
        SetBreaks(1, c.breaks);
        // The inputs leave splitAtBreaks at its default, and the expected rows show that this
        // gives rings: each from-value is the to-value of the next smaller row.
        auto generator = Make(TinServiceAreaPolygonGenerator::kOverlapping);
        ServiceAreaRecordList list(FreshServiceAreaSearchRecord());
        ASSERT_NO_FATAL_FAILURE(AppendReach(1, JunctionNear(500.0, 500.0), 0.72, &list));
        ASSERT_EQ(generator->Generate(&list), S_OK);
        const std::vector<Row> rows = Rows();
        // For the breaks {0.3, 0.72, 0.9} with a reach of 0.72 a second close at the reach would
        // add a row from 0.72 to 0.72, and the count would be three instead of two.
        ASSERT_EQ(rows.size(), c.rows.size());
        Geos geos;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_NEAR(rows[i].from, c.rows[i].first, 1e-12);
            EXPECT_NEAR(rows[i].to, c.rows[i].second, 1e-12);
            // The row count alone would accept a degenerate shape. The narrowest expected ring,
            // 0.6 to 0.72, measures about 79200 square metres, so the bound is far from any real
            // row.
            EXPECT_GT(geos.Area(geos.FromShape(rows[i].shape.Get())), 1000.0);
        }
    }
}

// Names carry the facility and the range in the user's locale; rows of all facilities only the range.
TEST_F(TinServiceAreaPolygonGeneratorTest, NamesFollowTheFacilityAndTheLocale) {
    SetName(1, u"Store 1");
    auto generator = Make(TinServiceAreaPolygonGenerator::kOverlapping);

    struct Case {
        uint32_t key;
        double from;
        double to;
        LCID locale;
        std::u16string expected;
    };

    const Case cases[] = {
        {1, 0.0, 5.0, 1033, u"Store 1 : 0 - 5"},
        {1, 2.5, 7.5, 1031, u"Store 1 : 2,5 - 7,5"},
        {9, 0.0, 5.0, 1033, u" : 0 - 5"},
        {kAllFacilitiesKey, 5.0, 10.0, 1033, u"5 - 10"},
    };
    for (const Case& c : cases) {
        // Set for one case at a time, after the generator was made. The name must therefore use
        // the locale in force at the call and not one remembered from Initialize.
        const platform::locale::ScopedUserLocale locale(c.locale);
        std::u16string name;
        EXPECT_EQ(generator->BuildPolygonName(c.key, c.from, c.to, &name), S_OK);
        // A facility without a name keeps the separator in front of its range, while the key for
        // all facilities drops both name and separator. With locale 1031 the decimal sign is a
        // comma.
        EXPECT_EQ(name, c.expected);
    }
}

// A row whose shape or insert fails is left out and the others are written; the first failure is the
// answer, and a failed flush is reported too.
TEST_F(TinServiceAreaPolygonGeneratorTest, WritingGoesOnPastAFailedRowAndReportsIt) {
    SetName(1, u"Store 1");
    // Three breaks below the reach of 0.96 mean three rows when nothing fails. One failed row
    // leaves two. A failed flush leaves all three but is still the answer of Generate. Running out
    // of memory on the first shape ends the writing at once, so no row is left.
    SetBreaks(1, {0.2, 0.4, 0.8});

    struct Case {
        const char* operation;
        HRESULT failure;
        size_t rows;
    };

    const Case cases[] = {
        {"IFeature.putref_Shape", E_FAIL, 2},
        {"ICursor.InsertRow", E_FAIL, 2},
        {"ICursor.Flush", E_FAIL, 3},
        {"IFeature.putref_Shape", E_OUTOFMEMORY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        ASSERT_NO_FATAL_FAILURE(DeleteRows());
        auto generator = Make(TinServiceAreaPolygonGenerator::kOverlapping);
        ServiceAreaRecordList list(FreshServiceAreaSearchRecord());
        ASSERT_NO_FATAL_FAILURE(AppendReach(1, JunctionNear(500.0, 500.0), 0.96, &list));
        {
            const host::testing::ScopedHooks hooks;
            // Fails the first call of the named operation only, so the later rows show whether
            // writing went on. The hooks go out of scope before the rows are read back, which
            // keeps them from disturbing the check.
            host::testing::FailAt(c.operation, 1, c.failure);
            EXPECT_EQ(generator->Generate(&list), c.failure);
        }
        const std::vector<Row> rows = Rows();
        EXPECT_EQ(rows.size(), c.rows);
        for (const Row& row : rows) {
            EXPECT_TRUE(row.shape);
        }
    }
}

// One mode per case, so that each sweep has its own time.
class TinServiceAreaPolygonGeneratorSweep : public TinServiceAreaPolygonGeneratorTest,
                                            public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TinServiceAreaPolygonGeneratorSweep, AllocationFailuresEndTheGenerationCleanly) {
    SetBreaks(1, {0.4, 0.8});
    SetBreaks(2, {0.4, 0.8});
    SetBreaks(kAllFacilitiesKey, {0.4, 0.8});
    const uint32_t mode = GetParam();
    // One generator for every run, as the solve keeps one for all its searches.
    std::unique_ptr<TinServiceAreaPolygonGenerator> generator = Make(mode);
    // A small fan of pieces per facility keeps every failing run short.
    ServiceAreaRecordList source(FreshServiceAreaSearchRecord());
    // Mode 0 accepts a single facility, so it gets one; the other modes get two, at (300, 300) and
    // (600, 600). Each has one piece to the right and one upwards, costs 0 to 1, so both breaks
    // fall inside the pieces.
    for (uint32_t facility = 1; facility <= (mode == 0 ? 1u : 2u); ++facility) {
        const double x = 300.0 * facility;
        for (const auto& [dx, dy] : {std::pair{100.0, 0.0}, {0.0, 100.0}}) {
            ASSERT_TRUE(
                AppendServiceAreaSearchRecord(&source, Piece(facility, x, x, 0.0, x + dx, x + dy, 1.0)));
        }
    }
    std::unique_ptr<ServiceAreaRecordList> list;
    HRESULT hr = S_OK;
    // The first callback prepares a run, the second is the step under test and the third judges
    // it. The list is copied afresh from source for each run, because generating cuts records in
    // place and appends to the list.
    const uint64_t reached = testsupport::SweepAllocations(
        [&] {
            DeleteRows();
            list = std::make_unique<ServiceAreaRecordList>(FreshServiceAreaSearchRecord());
            for (uint32_t i = 0; i < source.count(); ++i) {
                ASSERT_TRUE(AppendServiceAreaSearchRecord(list.get(), source[i]));
            }
        },
        [&] { hr = generator->Generate(list.get()); },
        [&](bool) {
            // Some steps go on without what they could not get (a contour not read back, a point not
            // added); a generation that succeeds wrote no row without its shape.
            if (SUCCEEDED(hr)) {
                for (const Row& row : Rows()) {
                    EXPECT_TRUE(row.shape);
                }
            }
        });
    EXPECT_GT(reached, 0u);
}

// The parameters are the three modes: 0 for one facility, 1 for facilities kept apart, 2 for all
// merged.
INSTANTIATE_TEST_SUITE_P(Modes, TinServiceAreaPolygonGeneratorSweep, ::testing::Values(0u, 1u, 2u));

}  // namespace
}  // namespace meridane::testing
