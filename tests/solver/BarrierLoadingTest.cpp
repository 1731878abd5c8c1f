/*
 * Checks how the solver turns barrier rows into a forward star that closes edges and junctions and
 * changes costs. The fixture builds a solve context on a hand-made network and takes the two
 * barrier tables from it; tests write rows into them, load the barriers and look at the forward
 * star, the messages or the error. The main test compares the cost of many edge portions with an
 * oracle that gets the same barriers as directed ranges. The others cover refused rows, failed
 * allocations, the interface that hands out forward stars, and companion edges.
 */
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/model/HnetParser.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "resources/messages.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/solver/TestSolver.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/PartialBarrierOracle.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using host::Direction;
using host::testing::ContextFixture;
using host::testing::MessageRecord;
using platform::testing::TakeThreadError;

// A barrier row: a point on an edge (fraction of the edge) or a line's ranges, its type, its FullEdge and
// its Attr_Minutes value (NaN: left at the default).
struct PointBarrier {
    const char16_t* name;
    int32_t edge;
    double fraction;
    // In these tests 0 closes, 1 scales the cost and 2 adds to it. The loader refuses 1 on a point
    // and 2 on a line.
    int32_t type = 0;
    // With 1 a closing point covers its whole edge in both directions, whatever the fraction is.
    // Together with type 2 it is refused.
    int32_t fullEdge = 0;
    double minutes = NAN;
};

struct RangeBarrier {
    const char16_t* name;
    std::vector<int32_t> junctions;
    // Each range belongs to one direction of its edge, so closing a street both ways takes two
    // entries.
    std::vector<host::oracle::EdgeRange> edges;
    int32_t type = 0;
    // Zero is a real scale factor, used by "Free on 12", so it cannot stand for a value that was
    // not given; NaN does that.
    double minutes = NAN;
};

LONG Code(Direction direction) {
    return direction == Direction::Along ? host::EdgeDirection::kAlong : host::EdgeDirection::kAgainst;
}

class BarrierLoadingTest : public SolverNetworkTest {
protected:
    void SetUp() override {
        // The order is fixed: the base class provides the solver, the context needs the network's
        // dataset, and the barrier tables are looked up in the context.
        SolverNetworkTest::SetUp();
        ASSERT_EQ(ContextFixture::Create(host::testing::BuildHandNetwork().network, u"Hand", u"Hand", &hand_),
                  S_OK);
        ASSERT_EQ(static_cast<ITQSolverImpl*>(solver_)->BuildContext(
                      hand_->Dataset(), HxCore::BString(u"Plan"), TQSolver::kCurrentSchemaVersion,
                      VARIANT_FALSE, context_.GetAddressOf()),
                  S_OK);
        ASSERT_EQ(solver_->BeginSolve(context_.Get(), messages_.Get(), nullptr), S_OK);
        // Restrictions are the oracle's business here: none.
        solver_->prohibitedRestrictionIds_.remove(solver_->prohibitedRestrictionIds_.count(), 0);
        points_ = Class(u"Barriers");
        polylines_ = Class(u"PolylineBarriers");
    }

    ComPtr<ITable> Class(std::u16string_view name) {
        ComPtr<ITable> table;
        EXPECT_EQ(solver_->GetContextClass(context_.Get(), name, table.GetAddressOf()), S_OK);
        return table;
    }

    // The index is looked up for each value instead of being kept, because the invalid row test
    // swaps in tables with other fields.
    static LONG Field(ITable* table, const char16_t* name) {
        LONG index = -1;
        EXPECT_EQ(table->FindField(HxCore::BString(name), &index), S_OK);
        return index;
    }

    // The row gets the network location of the edge straight from the model, so no geometry has to
    // be located. ASSERT in a helper ends only the helper; the calling test goes on with the
    // failure recorded.
    void Add(const PointBarrier& barrier) {
        const host::Edge& edge = hand_->Model()->EdgeAt(barrier.edge);
        ComPtr<IRow> row;
        ITable* table = points_.Get();
        ASSERT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
        // Positions are those of the source feature, of which the edge may be just a part. For an
        // edge from 0.5 to 1.0, a fraction of 0.25 gives 0.5 + 0.25 * 0.5 = 0.625.
        const double position = edge.fromPosition + barrier.fraction * (edge.toPosition - edge.fromPosition);
        ASSERT_EQ(row->put_Value(Field(table, u"Name"), HxCore::Variant(barrier.name)), S_OK);
        ASSERT_EQ(row->put_Value(Field(table, u"SourceID"), HxCore::Variant(int32_t{edge.sourceId})), S_OK);
        ASSERT_EQ(row->put_Value(Field(table, u"SourceOID"), HxCore::Variant(int32_t{edge.featureOid})),
                  S_OK);
        ASSERT_EQ(row->put_Value(Field(table, u"PosAlong"), HxCore::Variant(position)), S_OK);
        ASSERT_EQ(row->put_Value(Field(table, u"SideOfEdge"), HxCore::Variant(int32_t{1})), S_OK);
        ASSERT_EQ(row->put_Value(Field(table, u"BarrierType"), HxCore::Variant(barrier.type)), S_OK);
        ASSERT_EQ(row->put_Value(Field(table, u"FullEdge"), HxCore::Variant(barrier.fullEdge)), S_OK);
        if (!std::isnan(barrier.minutes)) {
            ASSERT_EQ(row->put_Value(Field(table, u"Attr_Minutes"), HxCore::Variant(barrier.minutes)), S_OK);
        }
        ASSERT_EQ(row->Store(), S_OK);
    }

    // Works like the overload for points, but the location is a set of junctions and directed edge
    // ranges instead of a position. The ids are passed on unchecked, which lets a test store an
    // edge that does not exist.
    void Add(const RangeBarrier& barrier) {
        ITable* table = polylines_.Get();
        ComPtr<IRow> row;
        ASSERT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
        ASSERT_EQ(row->put_Value(Field(table, u"Name"), HxCore::Variant(barrier.name)), S_OK);
        ASSERT_EQ(row->put_Value(Field(table, u"BarrierType"), HxCore::Variant(barrier.type)), S_OK);
        if (!std::isnan(barrier.minutes)) {
            ASSERT_EQ(row->put_Value(Field(table, u"Attr_Minutes"), HxCore::Variant(barrier.minutes)), S_OK);
        }
        // The object is made and attached even when the barrier has no junctions and no edges.
        // That is how "Nowhere" becomes a row without a location.
        ComPtr<ILocationRanges> ranges;
        ASSERT_EQ(host::testing::CreateObject(CLSID_LocationRanges, &ranges), S_OK);
        for (const int32_t junction : barrier.junctions) {
            ASSERT_EQ(ranges->AddJunction(junction), S_OK);
        }
        for (const host::oracle::EdgeRange& range : barrier.edges) {
            ASSERT_EQ(ranges->AddEdgeRange(range.edge.eid, Code(range.edge.direction), range.from, range.to),
                      S_OK);
        }
        ComPtr<ILocationRangesRow> rangesRow;
        ASSERT_EQ(row->QueryInterface(IID_PPV_ARGS(rangesRow.GetAddressOf())), S_OK);
        // The ranges have to be attached before Store, which writes the row.
        ASSERT_EQ(rangesRow->putref_Ranges(ranges.Get()), S_OK);
        ASSERT_EQ(row->Store(), S_OK);
    }

    // Returns the result unchecked, since some tests expect a failure. A forward star left from an
    // earlier call is released first. The tests read cost as 1 when a barrier changes costs and
    // skipped as 1 when a row was left out; both pointers may be null.
    HRESULT Load(ComPtr<IForwardStar>* forwardStar, uint8_t* cost, uint8_t* skipped) {
        return solver_->LoadBarriers(context_.Get(), 1, forwardStar->ReleaseAndGetAddressOf(), cost, skipped);
    }

    // Declared first, so the configuration is in place before SetUp builds the context, and is
    // still there while the members below are destroyed.
    ScopedInstallFolder install_{kTestSolverConfiguration};
    std::unique_ptr<ContextFixture> hand_;
    ComPtr<ISolveContext> context_;
    ComPtr<ITable> points_;
    ComPtr<ITable> polylines_;
};

// What the forward star charges for the portion [from, to] of a directed edge: unreachable when it is
// restricted or a barrier lies in the portion.
double ForwardStarPortionCost(IForwardStar* forwardStar,
                              INetworkEdge* edge,
                              LONG cost,
                              host::oracle::EdgeRange r) {
    // The caller's edge object is filled in again by each query, so one object serves all
    // portions, and a result must be used before the next query.
    EXPECT_EQ(forwardStar->QueryEdge(r.edge.eid, Code(r.edge.direction), edge), S_OK);
    VARIANT_BOOL restricted = VARIANT_TRUE;
    EXPECT_EQ(forwardStar->IsRestricted(edge, &restricted), S_OK);
    double low = 0.0;
    double high = 0.0;
    VARIANT_BOOL lowEnd = VARIANT_FALSE;
    VARIANT_BOOL highEnd = VARIANT_FALSE;
    EXPECT_EQ(forwardStar->QueryTraversableRange(edge, r.from, &low, &high, &lowEnd, &highEnd), S_OK);
    // The range is the stretch around r.from that can be travelled without meeting a barrier, and
    // the portion is open only if the stretch covers it. With a barrier at 0.5, a start at 0.3 has
    // a stretch that ends at 0.5, so the portion [0.3, 0.8] is closed. An empty stretch means that
    // the start itself lies in a barrier.
    if (restricted != VARIANT_FALSE || low > r.from || high < r.to || low == high) {
        return host::oracle::kUnreachable;
    }
    HxCore::Variant value;
    EXPECT_EQ(edge->AttributeValueOverPortion(cost, r.from, r.to, &value), S_OK);
    // A negative cost stands for an edge that cannot be travelled, so it becomes the oracle's
    // infinite value instead of being compared as a number.
    return value.dblVal < 0.0 ? host::oracle::kUnreachable : value.dblVal;
}

// The barriers sit on different edges so that their effects do not mix. The rows go through the
// loader, while the oracle receives the same barriers written out by hand, so an error in the
// loader's conversion shows up as a cost difference.
TEST_F(BarrierLoadingTest, BarriersRestrictAndChangeCostsAsTheOracleSays) {
    Add(PointBarrier{u"Middle of 2", 2, 0.5});
    Add(PointBarrier{u"All of 7", 7, 0.3, 0, 1});
    Add(PointBarrier{u"Toll on 5", 5, 0.25, 2, 0, 2.5});
    Add(RangeBarrier{u"Slow on 6", {}, {{{6, Direction::Along}, 0.2, 0.6}}, 1, 2.0});
    Add(RangeBarrier{u"Closed", {9}, {{{11, Direction::Against}, 0.0, 1.0}}, 0});
    Add(RangeBarrier{u"Free on 12", {}, {{{12, Direction::Along}, 0.0, 1.0}}, 1, 0.0});
    Add(RangeBarrier{u"Nowhere", {}, {}, 0});

    ComPtr<IForwardStar> forwardStar;
    uint8_t cost = 0;
    uint8_t skipped = 0;
    ASSERT_EQ(Load(&forwardStar, &cost, &skipped), S_OK);
    ASSERT_TRUE(forwardStar);
    // The three cost rows are enough to set the first flag. The second comes from "Nowhere", which
    // has no location to apply.
    EXPECT_EQ(cost, 1);
    EXPECT_EQ(skipped, 1);

    host::oracle::OracleOptions options;
    options.costAttribute = "Minutes";
    options.restrictions = std::vector<std::string>{};
    options.junctionBarriers = {9};
    host::oracle::CostChanges changes;
    // A point closes both directions at an empty range; seen from the other end, 0.5 lies at 1 -
    // 0.5 = 0.5 again. The full-edge point on 7 becomes [0, 1] both ways and its fraction of 0.3
    // plays no part. The line on 11 closes only the direction it names.
    changes.barriers = {{{2, Direction::Along}, 0.5, 0.5},
                        {{2, Direction::Against}, 0.5, 0.5},
                        {{7, Direction::Along}, 0.0, 1.0},
                        {{7, Direction::Against}, 0.0, 1.0},
                        {{11, Direction::Against}, 0.0, 1.0}};
    // A factor of 2.0 doubles the cost inside [0.2, 0.6] of edge 6 and leaves the rest as it was.
    // A factor of 0.0 makes edge 12 free along its direction, not closed.
    changes.scaled = {{{{6, Direction::Along}, 0.2, 0.6}, 2.0}, {{{12, Direction::Along}, 0.0, 1.0}, 0.0}};
    // The added 2.5 sits at one point of the edge and counts in both directions. A point at 0.25
    // along the edge lies at 1 - 0.25 = 0.75 against it.
    changes.added = {{{{5, Direction::Along}, 0.25, 0.25}, 2.5},
                     {{{5, Direction::Against}, 0.75, 0.75}, 2.5}};
    const host::oracle::PartialBarrierGraph oracle(*hand_->Model(), options, changes);

    ComPtr<INetworkQuery> query;
    ASSERT_EQ(hand_->Dataset()->QueryInterface(IID_PPV_ARGS(query.GetAddressOf())), S_OK);
    ComPtr<INetworkElement> element;
    ASSERT_EQ(query->CreateNetworkElement(host::ElementTypeCode::kEdge, element.GetAddressOf()), S_OK);
    const ComPtr<INetworkEdge> edge = platform::testing::QueryAs<INetworkEdge>(element.Get());
    const LONG minutes = AttributeId(*hand_, u"Minutes");
    int compared = 0;
    for (int32_t eid = 1; eid <= 13; ++eid) {
        for (const Direction direction : {Direction::Along, Direction::Against}) {
            // The portions start and end on both sides of the barriers and also on one: along edge
            // 5, [0, 0.25] ends exactly at the added cost, [0.1, 0.4] runs across it and [0.3,
            // 0.8] misses it.
            for (const auto& [from, to] :
                 {std::pair{0.0, 1.0}, {0.0, 0.25}, {0.1, 0.4}, {0.3, 0.8}, {0.6, 1.0}}) {
                const host::oracle::EdgeRange portion{{eid, direction}, from, to};
                SCOPED_TRACE(::testing::Message()
                             << "edge " << eid << (direction == Direction::Along ? " along " : " against ")
                             << from << " to " << to);
                const double expected = oracle.PortionCost(portion.edge, from, to);
                const double actual = ForwardStarPortionCost(forwardStar.Get(), edge.Get(), minutes, portion);
                if (std::isinf(expected)) {
                    // Closed portions are checked apart, because the difference of two infinite
                    // values is not a number and would fail a comparison by tolerance.
                    EXPECT_TRUE(std::isinf(actual)) << actual;
                } else {
                    EXPECT_NEAR(actual, expected, 1e-9);
                    ++compared;
                }
            }
        }
    }
    // There are 13 * 2 * 5 = 130 portions. Requiring more than 100 finite ones keeps the test from
    // passing when both sides call nearly everything unreachable.
    EXPECT_GT(compared, 100);
    ComPtr<INetworkElement> junctionElement;
    ASSERT_EQ(query->CreateNetworkElement(host::ElementTypeCode::kJunction, junctionElement.GetAddressOf()),
              S_OK);
    const ComPtr<INetworkJunction> junction =
        platform::testing::QueryAs<INetworkJunction>(junctionElement.Get());
    for (int32_t j = 1; j <= 10; ++j) {
        SCOPED_TRACE(j);
        ASSERT_EQ(forwardStar->QueryJunction(j, junction.Get()), S_OK);
        VARIANT_BOOL restricted = VARIANT_FALSE;
        ASSERT_EQ(forwardStar->IsRestricted(junction.Get(), &restricted), S_OK);
        // The only junction given to the oracle as a barrier is 9, which comes from the row
        // "Closed". The comparison therefore also checks that the other barriers leave junctions
        // open.
        EXPECT_EQ(restricted != VARIANT_FALSE, std::isinf(oracle.JunctionCost(j)));
    }

    const std::vector<MessageRecord> messages = Messages();
    // Neither row fails the load; each leaves a message, in the order in which the rows were
    // added. The row with the zero factor still takes effect, whereas "Nowhere" is left out.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(
        messages[0],
        (MessageRecord{50, static_cast<LONG>(0x80045101u),
                       u"Barrier \"Free on 12\" in \"PolylineBarriers\" has a scale value of zero for cost "
                       u"attribute \"Minutes\". Scaling cost attribute values by zero can lead to "
                       u"unexpected results."}));
    EXPECT_EQ(messages[1],
              (MessageRecord{50, static_cast<LONG>(0x80045108u),
                             u"Barrier \"Nowhere\" in \"PolylineBarriers\" has no associated network "
                             u"location information."}));
}

TEST_F(BarrierLoadingTest, RestrictionsOnlyChangeNoCosts) {
    Add(PointBarrier{u"Middle of 2", 2, 0.5});
    ComPtr<IForwardStar> forwardStar;
    // Both outputs start at 9, so a load that did not write them would be noticed.
    uint8_t cost = 9;
    uint8_t skipped = 9;
    ASSERT_EQ(Load(&forwardStar, &cost, &skipped), S_OK);
    EXPECT_EQ(cost, 0);
    EXPECT_EQ(skipped, 0);
    LONG backtrack = -1;
    ASSERT_EQ(forwardStar->get_Backtrack(&backtrack), S_OK);
    // The forward star also carries the solver's default for U-turns, although the test never sets
    // one.
    EXPECT_EQ(backtrack, TQSolver::kDefaultRestrictUTurns);
}

// Each case stores one bad row and expects its own code, its own text and no forward star. The
// standard tables would not accept such values, so the rows go into tables built here.
TEST_F(BarrierLoadingTest, InvalidBarrierRowsFailTheLoad) {
    struct Case {
        const char* name;
        std::vector<PointBarrier> points;
        std::vector<RangeBarrier> ranges;
        HRESULT expected;
        std::u16string text;
    };

    // A point lists its name, edge, fraction, type, full edge and minutes in that order, so {P, 2,
    // 0.5, 2, 1, 3.0} is an added cost on a full edge. The unknown edge has to be a line, because
    // adding a point reads the edge from the model and needs one that exists.
    const Case cases[] = {
        {"scaled point",
         {{u"P", 2, 0.5, 1}},
         {},
         static_cast<HRESULT>(0x800450EE),
         u"Point barriers cannot have a field value of BarrierType = \"ScaledCost\"."},
        {"added full edge",
         {{u"P", 2, 0.5, 2, 1, 3.0}},
         {},
         static_cast<HRESULT>(0x800450ED),
         u"Point barriers cannot have the field value combination of BarrierType = \"AddedCost\" and "
         u"FullEdge = "
         u"\"True\"."},
        {"added line",
         {},
         {{u"L", {}, {{{2, Direction::Along}, 0.0, 1.0}}, 2}},
         static_cast<HRESULT>(0x800450EF),
         u"Polyline/polygon barriers cannot have a field value of BarrierType = \"AddedCost\"."},
        {"unknown edge",
         {},
         {{u"Far", {}, {{{99, Direction::Along}, 0.0, 1.0}}, 0}},
         static_cast<HRESULT>(0x8004511C),
         u"Barrier \"Far\" in \"RawLines\" references an invalid network element id."},
    };
    // The library's barrier classes hold these values out by their domains; classes without domains let
    // them through to the loader.
    static constexpr host::testing::FieldDescription kRawPointFields[] = {
        {u"Name", host::FieldType::kString},        {u"SourceID", host::FieldType::kInteger},
        {u"SourceOID", host::FieldType::kInteger},  {u"PosAlong", host::FieldType::kDouble},
        {u"SideOfEdge", host::FieldType::kInteger}, {u"BarrierType", host::FieldType::kInteger},
        {u"FullEdge", host::FieldType::kInteger},   {u"Attr_Minutes", host::FieldType::kDouble},
    };
    // There is no Attr_Minutes field here, so line cases must leave minutes at NaN; otherwise the
    // helper would look for a field that is missing.
    static constexpr host::testing::FieldDescription kRawLineFields[] = {
        {u"Name", host::FieldType::kString},
        {u"Locations", host::FieldType::kBlob},
        {u"BarrierType", host::FieldType::kInteger},
    };
    ComPtr<IClassDefinition> definition;
    ASSERT_EQ(host::testing::CreateClassDefinition(u"RawPoints", CLSID_PointLocationFeature,
                                                   host::ShapeType::kPoint, kRawPointFields, true,
                                                   definition.GetAddressOf()),
              S_OK);
    // The new table takes the place of the fixture's own, so the Add helpers write into it from
    // here on.
    ASSERT_EQ(hand_->AddClass(definition.Get(), points_.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(host::testing::CreateClassDefinition(u"RawLines", CLSID_LineAndPolygonLocationFeature,
                                                   host::ShapeType::kPolyline, kRawLineFields, true,
                                                   definition.ReleaseAndGetAddressOf()),
              S_OK);
    ASSERT_EQ(hand_->AddClass(definition.Get(), polylines_.ReleaseAndGetAddressOf()), S_OK);
    // Makes the solver read its barriers from the raw tables; without this the load would look at
    // the context's classes, which hold no rows in this test.
    ASSERT_EQ(solver_->SetBarrierClasses(points_.Get(), polylines_.Get(), nullptr), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows of the case before must go first, or the load could fail on them and report the
        // wrong error.
        ASSERT_EQ(points_->DeleteSearchedRows(nullptr), S_OK);
        ASSERT_EQ(polylines_->DeleteSearchedRows(nullptr), S_OK);
        for (const PointBarrier& p : c.points) {
            Add(p);
        }
        for (const RangeBarrier& r : c.ranges) {
            Add(r);
        }
        ComPtr<IForwardStar> forwardStar;
        EXPECT_EQ(Load(&forwardStar, nullptr, nullptr), c.expected);
        EXPECT_EQ(TakeThreadError().description, c.text);
        EXPECT_FALSE(forwardStar);
    }

    // A point class without BarrierType.
    ComPtr<ITable> bare;
    ASSERT_EQ(hand_->AddPointLocationClass(u"Bare", bare.GetAddressOf()), S_OK);
    ASSERT_EQ(solver_->SetBarrierClasses(bare.Get(), nullptr, nullptr), S_OK);
    ComPtr<IForwardStar> forwardStar;
    EXPECT_EQ(Load(&forwardStar, nullptr, nullptr), static_cast<HRESULT>(0x8004500D));
    // The text names the role of the class, Barriers, and not the table's own name, Bare.
    EXPECT_EQ(TakeThreadError().description, u"Field BarrierType missing in Barriers.");
}

// Loading runs in functions that may not throw: a failed allocation anywhere gives E_OUTOFMEMORY (or an
// error the failure led to), never an escaping exception.
TEST_F(BarrierLoadingTest, AFailedAllocationFailsTheLoad) {
    // The rows close, add and scale on points as well as on lines, so the allocations of these
    // different paths are all part of the sweep.
    Add(PointBarrier{u"Middle of 2", 2, 0.5});
    Add(PointBarrier{u"Toll on 5", 5, 0.25, 2, 0, 2.5});
    Add(RangeBarrier{u"Slow on 6", {}, {{{6, Direction::Along}, 0.2, 0.6}}, 1, 2.0});
    Add(RangeBarrier{u"Closed", {9}, {{{11, Direction::Against}, 0.0, 1.0}}, 0});
    HRESULT hr = S_OK;
    ComPtr<IForwardStar> forwardStar;
    const uint64_t reached = testsupport::SweepAllocations([&] { forwardStar.Reset(); },
                                                           [&] {
                                                               uint8_t cost = 0;
                                                               uint8_t skipped = 0;
                                                               hr = Load(&forwardStar, &cost, &skipped);
                                                           },
                                                           [&](bool triggered) {
                                                               // The check runs for loads with and without a
                                                               // triggered failure. Expecting S_OK in the second
                                                               // case shows that the rows themselves are valid and
                                                               // that failures come from the allocations alone.
                                                               if (triggered) {
                                                                   EXPECT_TRUE(FAILED(hr));
                                                               } else {
                                                                   EXPECT_EQ(hr, S_OK);
                                                               }
                                                           });
    // A sweep that reached no allocation would prove nothing, so it does not count as a pass.
    EXPECT_GT(reached, 0u);
}

TEST_F(BarrierLoadingTest, TheForwardStarInterfaceMakesOneWithTheBarriers) {
    Add(PointBarrier{u"All of 7", 7, 0.3, 0, 1});
    ComPtr<IForwardStar> forwardStar;
    ComPtr<ITQSolverForwardStar> maker;
    ASSERT_EQ(solverObject_->QueryInterface(IID_PPV_ARGS(maker.GetAddressOf())), S_OK);
    // Reaches the barriers through the interface clients use instead of calling LoadBarriers.
    // VARIANT_TRUE asks for a forward star that includes them.
    ASSERT_EQ(maker->CreateForwardStar(context_.Get(), VARIANT_TRUE, forwardStar.GetAddressOf()), S_OK);
    ASSERT_TRUE(forwardStar);
    ComPtr<INetworkQuery> query;
    ASSERT_EQ(hand_->Dataset()->QueryInterface(IID_PPV_ARGS(query.GetAddressOf())), S_OK);
    ComPtr<INetworkElement> element;
    ASSERT_EQ(query->CreateNetworkElement(host::ElementTypeCode::kEdge, element.GetAddressOf()), S_OK);
    ASSERT_EQ(forwardStar->QueryEdge(7, host::EdgeDirection::kAlong,
                                     platform::testing::QueryAs<INetworkEdge>(element.Get()).Get()),
              S_OK);
    VARIANT_BOOL barrier = VARIANT_FALSE;
    // The edge queried above and this element are two interfaces of one object, so what QueryEdge
    // filled in is seen here.
    ASSERT_EQ(forwardStar->IsBarrier(element.Get(), &barrier), S_OK);
    EXPECT_EQ(barrier, VARIANT_TRUE);

    EXPECT_EQ(maker->CreateForwardStar(nullptr, VARIANT_TRUE, forwardStar.ReleaseAndGetAddressOf()),
              E_INVALIDARG);
    EXPECT_EQ(maker->CreateForwardStar(context_.Get(), VARIANT_TRUE, nullptr), E_POINTER);
}

// Two edges of a kind-3 network that name each other as companions; edge 1's companion range on edge 2 is
// [0.5, 1].
constexpr char kCompanionNetwork[] = R"(network name=Pairs kind=3 sr=projected:9 resolution=0.001
source 1 Streets edge
attribute Minutes cost units=21 default=1
junction 1 0 0
junction 2 100 0
junction 3 200 0
edge 1 1 3 feature=1 Minutes=2 companion=2:0.5:1
edge 2 2 3 feature=2 Minutes=1 companion=1:0:1
)";

// Uses the base fixture, since the test needs a network of its own; the configuration, the context
// and the start of the solve that BarrierLoadingTest would provide are therefore set up in the
// body.
TEST_F(SolverNetworkTest, ALineBarrierReachesTheCompanionEdgeOnce) {
    const ScopedInstallFolder install(kTestSolverConfiguration);
    const host::NetworkResult network = host::ParseHnet(kCompanionNetwork);
    ASSERT_TRUE(network.ok()) << network.error.message;
    std::unique_ptr<ContextFixture> pairs;
    ASSERT_EQ(ContextFixture::Create(network.network, u"Pairs", u"Pairs", &pairs), S_OK);
    ComPtr<ISolveContext> context;
    ASSERT_EQ(static_cast<ITQSolverImpl*>(solver_)->BuildContext(pairs->Dataset(), HxCore::BString(u"Plan"),
                                                                 TQSolver::kCurrentSchemaVersion,
                                                                 VARIANT_FALSE, context.GetAddressOf()),
              S_OK);
    ASSERT_EQ(solver_->BeginSolve(context.Get(), messages_.Get(), nullptr), S_OK);
    ComPtr<ITable> lines;
    ASSERT_EQ(solver_->GetContextClass(context.Get(), u"PolylineBarriers", lines.GetAddressOf()), S_OK);
    ComPtr<IRow> row;
    ASSERT_EQ(lines->CreateRow(row.GetAddressOf()), S_OK);
    ComPtr<ILocationRanges> ranges;
    ASSERT_EQ(host::testing::CreateObject(CLSID_LocationRanges, &ranges), S_OK);
    // Edge 1 maps onto [0.5, 1] of edge 2, which is half as long. The bounds become 0.5 + 0.6 *
    // 0.5 = 0.8 and 0.5 + 0.8 * 0.5 = 0.9.
    ASSERT_EQ(ranges->AddEdgeRange(1, host::EdgeDirection::kAlong, 0.6, 0.8), S_OK);
    ASSERT_EQ(platform::testing::QueryAs<ILocationRangesRow>(row.Get())->putref_Ranges(ranges.Get()), S_OK);
    ASSERT_EQ(row->Store(), S_OK);

    ComPtr<IForwardStar> forwardStar;
    // The two edges name each other, so following the links back from edge 2 would add further
    // entries and push the count checked below above 2.
    ASSERT_EQ(solver_->LoadBarriers(context.Get(), 1, forwardStar.GetAddressOf(), nullptr, nullptr), S_OK);
    // The barrier on edge 1 and, mapped into its companion range, on edge 2 over [0.8, 0.9]: once each.
    EXPECT_EQ(solver_->barrierEdges_.count(), 2u);
    ComPtr<INetworkQuery> query;
    ASSERT_EQ(pairs->Dataset()->QueryInterface(IID_PPV_ARGS(query.GetAddressOf())), S_OK);
    ComPtr<INetworkElement> element;
    ASSERT_EQ(query->CreateNetworkElement(host::ElementTypeCode::kEdge, element.GetAddressOf()), S_OK);
    const ComPtr<INetworkEdge> edge = platform::testing::QueryAs<INetworkEdge>(element.Get());
    // Tells whether position p lies in a barrier: the traversable range around it is then empty.
    // It refills the shared edge object on each call.
    const auto barred = [&](LONG eid, double p) {
        EXPECT_EQ(forwardStar->QueryEdge(eid, host::EdgeDirection::kAlong, edge.Get()), S_OK);
        double low = 0.0;
        double high = 0.0;
        VARIANT_BOOL lowEnd = VARIANT_FALSE;
        VARIANT_BOOL highEnd = VARIANT_FALSE;
        EXPECT_EQ(forwardStar->QueryTraversableRange(edge.Get(), p, &low, &high, &lowEnd, &highEnd), S_OK);
        return low == high;
    };
    EXPECT_TRUE(barred(1, 0.7));
    EXPECT_FALSE(barred(1, 0.3));
    // These two positions show that the range was mapped and not copied: 0.85 lies outside [0.6,
    // 0.8] but inside [0.8, 0.9], and 0.6 belongs to the unmapped range only.
    EXPECT_TRUE(barred(2, 0.85));
    EXPECT_FALSE(barred(2, 0.6));
}

}  // namespace
}  // namespace meridane::testing
