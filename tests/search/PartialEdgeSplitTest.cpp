// The split of an origin-side record at a piece of an edge where a destination search turned off part-way.
// The host's forward star starts every piece at a junction, so no solve files such a piece: the suite files
// one itself on a chain of edges, after a hierarchical solve has set the engine up, and hands the split a
// record. The costs expected come from the network's own values: the record cut at the piece's start plus
// the rest of its edge must give the record's cost over its whole edge, and the continuation carries on
// from there.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/model/NetworkBuilder.h"

#include "search/MultiAStarEngine.h"
#include "tests/search/EngineNetwork.h"

namespace meridane {

// The steps of the split, driven one at a time on an engine a solve has set up.
struct MultiAStarEngineProbe {
    static constexpr int32_t kMaxSplitDepth = MultiAStarEngine::kMaxSplitDepth;

    // An empty queue, no partial pieces, no edge kept unscaled, the climb at the level given, the forward
    // star in the origin searches' direction.
    static void Reset(MultiAStarEngine& engine, int32_t currentLevel) {
        engine.queue_->clear();
        for (auto& map : engine.UnscaledEdges) {
            map->clear();
        }
        engine.PartialEdgeRecords =
            std::make_unique<SparsePagedArray<PartialEdgeRecord*>>(engine.MaxEdgeEID + 1, 2048, nullptr);
        engine.CurrentLevel = currentLevel;
        ASSERT_EQ(engine.SetTraversalDirection(engine.TravelFromOrigins ? VARIANT_TRUE : VARIANT_FALSE),
                  S_OK);
    }

    // Files a piece as the destination searches do; the record stays the caller's.
    static void File(MultiAStarEngine& engine, PartialEdgeRecord* piece) {
        const auto eid = static_cast<int32_t>(piece->EdgeEID);
        piece->Next = engine.PartialEdgeRecords->get(eid);
        engine.PartialEdgeRecords->set(eid, piece);
    }

    static SearchRecord* NewRecord(MultiAStarEngine& engine) {
        auto* record = static_cast<SearchRecord*>(engine.originRecordPool_->allocate());
        EXPECT_NE(record, nullptr);
        return record;
    }

    // Gives back records filled with a pattern, so that the next records made reuse that memory.
    static void SoilPool(MultiAStarEngine& engine, int32_t count) {
        std::vector<void*> records;
        for (int32_t i = 0; i < count; ++i) {
            void* record = engine.originRecordPool_->allocate();
            ASSERT_NE(record, nullptr);
            std::memset(record, 0xA5, SearchRecord::SizeFor(engine.AttributeCount));
            records.push_back(record);
        }
        for (void* record : records) {
            engine.originRecordPool_->release(record);
        }
    }

    static HRESULT Split(MultiAStarEngine& engine, SearchRecord* record, int32_t depth = 0) {
        return engine.SplitAtPartialEdges(record, depth);
    }

    // The queue's records, cheapest first; the queue is left empty.
    static std::vector<SearchRecord*> Drain(MultiAStarEngine& engine) {
        std::vector<SearchRecord*> records;
        SearchRecord* record = nullptr;
        while (engine.queue_->count() > 0 && SUCCEEDED(engine.queue_->pop(&record))) {
            records.push_back(record);
        }
        return records;
    }
};

namespace testing {
namespace {

constexpr int32_t kEdges = 80;
constexpr double kScaleFactor = 10.0;
constexpr double kStartCost = 2.0;

// Junction j costs 0.01 j; edge k runs from junction k to k + 1, costs 1 + 0.1 k along and half as much
// again against, and has level 1 + k mod 3.
std::unique_ptr<EngineNetwork> Chain() {
    host::NetworkBuilder b("Chain");
    const int32_t streets = b.AddSource("Streets", host::SourceType::EdgeFeatures);
    b.AddSource("SystemJunctions", host::SourceType::SystemJunctions);
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    const int32_t level = b.AddHierarchy("Level", 3, {1, 2});
    for (int32_t j = 1; j <= kEdges + 1; ++j) {
        b.AddJunction(100.0 * j, 0.0);
        b.SetJunctionValue(j, minutes, 0.01 * j);
    }
    for (int32_t k = 1; k <= kEdges; ++k) {
        host::EdgeSpec edge;
        edge.fromJunction = k;
        edge.toJunction = k + 1;
        edge.sourceId = streets;
        const double cost = 1.0 + 0.1 * k;
        const double levelValue = 1.0 + k % 3;
        edge.values = {{minutes, cost, 1.5 * cost}, {level, levelValue, levelValue}};
        b.AddEdge(std::move(edge));
    }
    host::NetworkResult chain = b.Build();
    EXPECT_TRUE(chain.ok()) << chain.error.message;
    return std::make_unique<EngineNetwork>(chain.network, "Minutes", std::vector<std::string>{});
}

class PartialEdgeSplitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { network_ = Chain().release(); }

    static void TearDownTestSuite() {
        delete network_;
        network_ = nullptr;
    }

    // A hierarchical solve from junction 1 to junction 3 leaves the engine's tables, pools and evaluators
    // ready for single steps.
    std::unique_ptr<MultiAStarEngine> SolvedEngine(bool travelFromOrigins) {
        star_ = network_->ForwardStar();
        EXPECT_EQ(star_->putref_HierarchyAttribute(network_->Attribute("Level").Get()), S_OK);
        auto engine = std::make_unique<MultiAStarEngine>();
        const std::vector<int32_t> attributes = {network_->CostId()};
        EXPECT_EQ(engine->Initialize(star_.Get(), attributes, {}, {}, 3, kScaleFactor, 2, 30, 0.0, 100),
                  S_OK);
        engine->TravelFromOrigins = travelFromOrigins ? 1 : 0;
        const std::vector<solver::SearchLocation> origins = {JunctionLocation(1, 1)};
        const std::vector<solver::SearchLocation> destinations = {JunctionLocation(3, 1)};
        MultiAStarEngine::EidList none;
        EXPECT_EQ(engine->Solve(origins, nullptr, destinations, nullptr, &none, &none, 1, 0, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(engine->ExactSearch, 0);
        return engine;
    }

    static double EdgeCost(int32_t eid, int32_t direction) {
        const host::NetworkModel& model = network_->Model();
        return model.Value(model.FindAttribute("Minutes"), host::ElementType::Edge, eid,
                           direction == 1 ? host::Direction::Along : host::Direction::Against);
    }

    static double JunctionCost(int32_t eid) {
        const host::NetworkModel& model = network_->Model();
        return model.Value(model.FindAttribute("Minutes"), host::ElementType::Junction, eid,
                           host::Direction::Along);
    }

    static int32_t EdgeLevel(int32_t eid) { return 1 + eid % 3; }

    static double Scale(int32_t level, int32_t currentLevel) {
        return level > currentLevel ? std::pow(kScaleFactor, level - 1) : 1.0;
    }

    // The junction the search leaves edge eid by, in its own direction and the search's.
    static int32_t FarJunction(int32_t eid, int32_t direction, bool forward) {
        return (direction == 1) == forward ? eid + 1 : eid;
    }

    // The record an expansion would make on edge eid from position at to its far end, with the end junction.
    SearchRecord* RecordOn(MultiAStarEngine& engine,
                           int32_t eid,
                           int32_t direction,
                           double at,
                           bool forward,
                           int32_t currentLevel) {
        SearchRecord* r = MultiAStarEngineProbe::NewRecord(engine);
        const double rest = forward ? 1.0 - at : at;
        const int32_t far = FarJunction(eid, direction, forward);
        const double edge = EdgeCost(eid, direction) * rest;
        r->Prev = nullptr;
        r->EdgeEID = eid;
        r->Direction = direction;
        r->LastExtEdgeEID = -1;
        r->LastExtEdgeDirection = 0;
        r->HierLevel = EdgeLevel(eid);
        r->SearchLevel = currentLevel;
        r->Position = at;
        r->ToJuncEID = far;
        r->TurnEID = 0;
        r->LastExtRecord = nullptr;
        r->AllocID = 1;
        r->MatchFlag = 0;
        r->TransCount = 0;
        r->ToList = nullptr;
        r->StartCost = kStartCost;
        r->Cost = kStartCost + Scale(r->HierLevel, currentLevel) * edge + JunctionCost(far);
        r->StartValues()[0] = kStartCost;
        r->EndValues(1)[0] = kStartCost + edge + JunctionCost(far);
        return r;
    }

    static PartialEdgeRecord Piece(int32_t eid,
                                   int32_t direction,
                                   double start,
                                   bool forward,
                                   int32_t continuation,
                                   int32_t continuationDirection) {
        return {eid,     start,        forward ? 0.0 : 1.0,  direction, 0, 0,
                nullptr, continuation, continuationDirection};
    }

    // The edge that carries on past the junction the search leaves eid by.
    static int32_t Continuation(int32_t eid, int32_t direction, bool forward) {
        return (direction == 1) == forward ? eid + 1 : eid - 1;
    }

    static EngineNetwork* network_;
    ComPtr<IForwardStar> star_;
};

EngineNetwork* PartialEdgeSplitTest::network_ = nullptr;

// A record inside the piece becomes A, cut at the piece's start and ending at the junction shared with the
// continuation, and B, the whole continuation edge after it; B alone is queued, with A as its parent.
TEST_F(PartialEdgeSplitTest, SplitKeepsTheUnsplitCostAndChainsTheContinuation) {
    struct Case {
        bool forward;
        int32_t direction;
        int32_t currentLevel;  // 1 scales the edges of levels 2 and 3, 3 scales none
        int32_t eid;
        double at;     // the record's position
        double start;  // the piece's start
    };

    const Case cases[] = {
        {true, 1, 3, 10, 0.2, 0.7},
        {true, 2, 3, 10, 0.2, 0.7},
        {false, 1, 3, 10, 0.8, 0.3},
        {false, 2, 3, 10, 0.8, 0.3},
        {true, 1, 1, 11, 0.25, 0.6},
        {true, 2, 1, 12, 0.1, 0.5},
        {false, 1, 1, 11, 0.9, 0.4},
        {false, 2, 1, 12, 0.75, 0.2},
        // A record at the piece's far end, where the destination search's piece ends, is inside it.
        {true, 1, 1, 13, 0.0, 0.5},
        {false, 2, 1, 13, 1.0, 0.5},
    };
    for (bool forward : {true, false}) {
        std::unique_ptr<MultiAStarEngine> engine = SolvedEngine(forward);
        for (const Case& c : cases) {
            if (c.forward != forward) {
                continue;
            }
            SCOPED_TRACE(::testing::Message() << "forward " << forward << " direction " << c.direction
                                              << " level " << c.currentLevel << " edge " << c.eid);
            MultiAStarEngineProbe::Reset(*engine, c.currentLevel);
            const int32_t next = Continuation(c.eid, c.direction, forward);
            PartialEdgeRecord piece = Piece(c.eid, c.direction, c.start, forward, next, c.direction);
            MultiAStarEngineProbe::File(*engine, &piece);
            SearchRecord* r = RecordOn(*engine, c.eid, c.direction, c.at, forward, c.currentLevel);
            MultiAStarEngineProbe::SoilPool(*engine, 2);
            ASSERT_EQ(MultiAStarEngineProbe::Split(*engine, r), S_OK);

            const std::vector<SearchRecord*> queued = MultiAStarEngineProbe::Drain(*engine);
            ASSERT_EQ(queued.size(), 1u);
            const SearchRecord* b = queued[0];
            const SearchRecord* a = b->Prev;
            ASSERT_NE(a, nullptr);
            ASSERT_NE(a, r);

            const int32_t shared = FarJunction(c.eid, c.direction, forward);
            const double scaleA = Scale(EdgeLevel(c.eid), c.currentLevel);
            const double restOfEdge = EdgeCost(c.eid, c.direction) * (forward ? 1.0 - c.start : c.start);
            EXPECT_EQ(a->EdgeEID, c.eid);
            EXPECT_EQ(a->Direction, c.direction);
            EXPECT_EQ(a->Position, c.at);
            EXPECT_EQ(a->ToJuncEID, shared);
            EXPECT_EQ(a->StartCost, r->StartCost);
            EXPECT_NEAR(a->Cost + scaleA * restOfEdge, r->Cost, 1e-9);
            EXPECT_NEAR(a->EndValues(1)[0] + restOfEdge, r->EndValues(1)[0], 1e-9);

            const int32_t far = FarJunction(next, c.direction, forward);
            const double nextEdge = EdgeCost(next, c.direction);
            EXPECT_EQ(b->EdgeEID, next);
            EXPECT_EQ(b->Direction, c.direction);
            EXPECT_EQ(b->Position, forward ? 0.0 : 1.0);
            EXPECT_EQ(b->HierLevel, EdgeLevel(next));
            EXPECT_EQ(b->SearchLevel, c.currentLevel);
            EXPECT_EQ(b->LastExtRecord, a);
            // Every field of the new record is set: its prefetch hint too.
            EXPECT_EQ(b->ToList, nullptr);
            EXPECT_EQ(b->ToJuncEID, far);
            EXPECT_EQ(b->StartCost, a->Cost);
            EXPECT_NEAR(b->Cost,
                        a->Cost + Scale(EdgeLevel(next), c.currentLevel) * nextEdge + JunctionCost(far),
                        1e-9);
            EXPECT_EQ(b->StartValues()[0], a->EndValues(1)[0]);
            EXPECT_NEAR(b->EndValues(1)[0], a->EndValues(1)[0] + nextEdge + JunctionCost(far), 1e-9);
        }
    }
}

// Only a record of the piece's edge and direction, strictly past the piece's start in the search's sense,
// is split: at the start itself the record already begins where the destination search did.
TEST_F(PartialEdgeSplitTest, RecordsOutsideThePieceAreNotSplit) {
    struct Case {
        bool forward;
        int32_t pieceEid;
        int32_t pieceDirection;
        double at;
    };

    const double start = 0.5;
    const Case cases[] = {
        {true, 20, 1, 0.6},  {true, 20, 1, 0.5},  {true, 20, 2, 0.2},  {true, 21, 1, 0.2},
        {false, 20, 1, 0.4}, {false, 20, 1, 0.5}, {false, 20, 2, 0.8}, {false, 21, 1, 0.8},
    };
    for (bool forward : {true, false}) {
        std::unique_ptr<MultiAStarEngine> engine = SolvedEngine(forward);
        for (const Case& c : cases) {
            if (c.forward != forward) {
                continue;
            }
            SCOPED_TRACE(::testing::Message() << "forward " << forward << " piece " << c.pieceEid << "/"
                                              << c.pieceDirection << " at " << c.at);
            MultiAStarEngineProbe::Reset(*engine, 3);
            PartialEdgeRecord piece =
                Piece(c.pieceEid, c.pieceDirection, start, forward,
                      Continuation(c.pieceEid, c.pieceDirection, forward), c.pieceDirection);
            MultiAStarEngineProbe::File(*engine, &piece);
            SearchRecord* r = RecordOn(*engine, 20, 1, c.at, forward, 3);
            ASSERT_EQ(MultiAStarEngineProbe::Split(*engine, r), S_OK);
            EXPECT_TRUE(MultiAStarEngineProbe::Drain(*engine).empty());
        }
    }
}

// Pieces on every edge, each continuing onto the next, make every continuation split again: the splits stop
// at the depth bound, each B chained through the A records to the first record's parent.
TEST_F(PartialEdgeSplitTest, ChainedPiecesStopAtTheDepthBound) {
    static_assert(MultiAStarEngineProbe::kMaxSplitDepth + 2 < kEdges);
    std::unique_ptr<MultiAStarEngine> engine = SolvedEngine(true);
    MultiAStarEngineProbe::Reset(*engine, 3);
    std::vector<PartialEdgeRecord> pieces;
    pieces.reserve(kEdges);
    for (int32_t k = 1; k < kEdges; ++k) {
        pieces.push_back(Piece(k, 1, 0.5, true, k + 1, 1));
    }
    for (PartialEdgeRecord& piece : pieces) {
        MultiAStarEngineProbe::File(*engine, &piece);
    }
    SearchRecord* parent = RecordOn(*engine, 2, 1, 0.0, true, 3);
    SearchRecord* r = RecordOn(*engine, 1, 1, 0.0, true, 3);
    r->Prev = parent;
    ASSERT_EQ(MultiAStarEngineProbe::Split(*engine, r), S_OK);

    const std::vector<SearchRecord*> queued = MultiAStarEngineProbe::Drain(*engine);
    ASSERT_EQ(queued.size(), static_cast<size_t>(MultiAStarEngineProbe::kMaxSplitDepth));
    // Each edge before the last B is followed to its piece's start, then its junction, then the next edge.
    double cost = kStartCost;
    for (int32_t k = 1; k <= MultiAStarEngineProbe::kMaxSplitDepth; ++k) {
        cost += EdgeCost(k, 1) * 0.5 + JunctionCost(k + 1);
    }
    const SearchRecord* last = queued.back();
    EXPECT_EQ(last->EdgeEID, MultiAStarEngineProbe::kMaxSplitDepth + 1);
    EXPECT_NEAR(last->StartCost, cost, 1e-9);
    int32_t links = 0;
    const SearchRecord* link = last->Prev;
    for (; link && link != parent; link = link->Prev) {
        EXPECT_EQ(link->EdgeEID, MultiAStarEngineProbe::kMaxSplitDepth - links);
        ++links;
    }
    EXPECT_EQ(link, parent);
    EXPECT_EQ(links, MultiAStarEngineProbe::kMaxSplitDepth);
}

}  // namespace
}  // namespace testing
}  // namespace meridane
