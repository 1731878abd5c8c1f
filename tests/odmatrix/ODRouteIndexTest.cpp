// OD cost matrix solves over a route index built beside the network, against the same solves with
// IgnoreRouteIndex (the search engine): ODLines, their ranks and the totals of every attribute, within the
// rounding of the index's single-precision costs; and the notes and failures of the decision itself.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/traversal.h"
#include "host/messages/CancelTracker.h"
#include "host/model/GridGenerator.h"
#include "host/model/HnetParser.h"
#include "host/model/HnetWriter.h"
#include "host/routeindex/ContractedRouteIndex.h"
#include "host/routeindex/RouteIndexWriter.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"

#include "com/clsids.h"
#include "solver/SolverSettingsLookup.h"
#include "solver/TQNavigator.h"
#include "solver/TransactionInSnapshotIsolationMode.h"
#include "tests/odmatrix/ODSolverFixture.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/QueryAs.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

// The notes are compared as whole texts and in order, so a change of wording in the solver has to
// be repeated here.
constexpr const char16_t* kUsed = u"The route index was used.";
constexpr const char16_t* kNotUsed = u"The route index was not used.";
constexpr const char16_t* kDisabled = u"Route Index was available but is disabled for this analysis.";

// AddBarrier passes from and to on unchanged, with the direction given by along. The ranges used
// here lie between 0 and 1, and equal ends, as in 0.5 to 0.5, make a single position.
struct EdgeRange {
    LONG eid;
    bool along;
    double from;
    double to;
};

// A PolylineBarriers row: its junctions and edge ranges, its type and, for a cost barrier, its Minutes value.
struct Barrier {
    // Type 0 is a restriction, for which AddBarrier writes no Minutes value. Any other type also
    // stores minutes, so the default of 1.0 matters only for cost barriers.
    std::vector<LONG> junctions;
    std::vector<EdgeRange> edges;
    int32_t type = 0;
    double minutes = 1.0;
};

// One ODLines row with the totals of every attribute asked for.
struct Line {
    // The first total is Minutes. The others follow in the order in which the accumulated
    // attributes were given to Prepare.
    LONG origin = 0;
    LONG destination = 0;
    LONG rank = 0;
    std::vector<double> totals;
};

// A 9 x 9 grid with asymmetric Minutes and a Meters cost attribute, published as "Grid" in the folder the
// test runs in, with its contracted route index for Minutes (time Minutes, distance Meters) in Grid.rix.
class ODRouteIndexTest : public ODSolverTest {
protected:
    // The solve skeleton also creates a snapshot transaction and a navigator.
    ODRouteIndexTest()
        : transaction_(CLSID_TransactionInSnapshotIsolationMode,
                       CreateLibraryObject<TransactionInSnapshotIsolationMode>),
          navigator_(CLSID_TQNavigator, CreateLibraryObject<TQNavigator>) {}

    void SetUp() override {
        ODSolverTest::SetUp();
        ASSERT_EQ(transaction_.Result(), S_OK);
        ASSERT_EQ(navigator_.Result(), S_OK);
        previous_ = std::filesystem::current_path();
        // The index is written under the relative path Grid.rix, so the working directory has to
        // be the temporary folder before any index is built.
        std::filesystem::current_path(folder_.Path());
        host::GridOptions options;
        // With costs that depend on the direction of travel, a search that takes an edge the wrong
        // way round gives different totals.
        options.asymmetry = 0.3;
        options.jitter = 0.2;
        const host::NetworkResult generated =
            host::GenerateGrid({.rows = 9, .cols = 9, .spacing = 100.0, .seed = 11}, options);
        ASSERT_TRUE(generated.ok());
        // The generated network has Meters only as a descriptor, but the tests accumulate it as a
        // cost. The network is therefore written out as text, that one declaration is changed, and
        // the text is parsed back into the model.
        std::string text = host::WriteHnet(*generated.network);
        const std::string descriptor = "attribute Meters descriptor";
        const size_t at = text.find(descriptor);
        // Stops here if the writer's wording changes, because replace would throw on a position of
        // npos.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, descriptor.size(), "attribute Meters cost");
        const host::NetworkResult parsed = host::ParseHnet(text);
        ASSERT_TRUE(parsed.ok()) << parsed.error.message;
        model_ = parsed.network;
        // The name "Grid" has to agree with the Grid.rix/Grid prefix that BuildIndex writes to.
        ASSERT_EQ(host::testing::ContextFixture::Create(model_, u"OD", u"Grid", &network_), S_OK);
    }

    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time its object goes away.
    void TearDown() override { std::filesystem::current_path(previous_); }

    // Writes the index of the travel mode into Grid.rix, built for the network's build time plus skew.
    void BuildIndex(int64_t skew = 0) {
        // The travel mode has to agree with what Prepare sets on the solver: Minutes as impedance
        // and a U-turn policy of 0. If one side changes alone, the index no longer matches and the
        // solves fall back to the engine.
        ComPtr<ITravelMode> mode;
        ASSERT_EQ(platform::com::CreateRunning(CLSID_TravelMode, &mode), S_OK);
        ASSERT_EQ(mode->LoadFromJSON(HxCore::BString(
                      u"{\"name\":\"Drive\",\"impedanceAttributeName\":\"Minutes\",\"timeAttributeName\":"
                      u"\"Minutes\",\"distanceAttributeName\":\"Meters\",\"restrictionAttributeNames\":["
                      u"\"Oneway\"],"
                      u"\"attributeParameterValues\":[{\"attributeName\":\"Oneway\",\"parameterName\":"
                      u"\"RestrictionUsage\",\"value\":-1}],\"uTurnPolicy\":0}")),
                  S_OK);
        std::filesystem::create_directories("Grid.rix");
        // The sum is made in signed arithmetic so that a negative skew subtracts. A build time of
        // 1000 with a skew of -60 gives 940.
        const host::routeindex::RouteIndexDescription index = host::routeindex::BuildContractedRouteIndex(
            model_, mode.Get(), static_cast<uint64_t>(static_cast<int64_t>(model_->BuildTime()) + skew));
        host::routeindex::WriteRouteIndexFiles(index, "Grid.rix/Grid");
    }

    // A new solver and context with the impedance and accumulated attributes, origins at junctions and
    // destinations partway along edges.
    void Prepare(const std::vector<std::u16string>& accumulated,
                 LONG targetCount = -1,
                 double cutoff = -1.0,
                 const Barrier& barrier = {}) {
        // A new solver for each call, so no target count, cutoff or U-turn setting is carried over
        // from an earlier case.
        solver_ = NewSolver();
        const ComPtr<ITQSolverDefinition> definition = QueryAs<ITQSolverDefinition>(solver_.Get());
        ASSERT_EQ(definition->put_ImpedanceAttributeName(HxCore::BString(u"Minutes")), S_OK);
        ComPtr<IStringArray> names;
        ASSERT_EQ(host::testing::CreateObject(CLSID_StringArray, &names), S_OK);
        for (const std::u16string& name : accumulated) {
            ASSERT_EQ(names->Add(HxCore::BString(name)), S_OK);
        }
        ASSERT_EQ(definition->put_AccumulateAttributeNames(names.Get()), S_OK);
        ASSERT_EQ(definition->put_RestrictUTurns(0), S_OK);
        const ComPtr<ITQODCostMatrixSolver> od = QueryAs<ITQODCostMatrixSolver>(solver_.Get());
        // A negative count leaves the solver's own default in place, and the cutoff below follows
        // the same rule. Zero is passed on as a real value.
        if (targetCount >= 0) {
            HxCore::Variant count;
            count.vt = VT_I4;
            count.lVal = targetCount;
            ASSERT_EQ(od->put_DefaultTargetDestinationCount(count), S_OK);
        }
        if (cutoff >= 0.0) {
            HxCore::Variant value;
            value.vt = VT_R8;
            value.dblVal = cutoff;
            ASSERT_EQ(od->put_DefaultCutoff(value), S_OK);
        }
        // Kept for ReadLines, which has to look for the same Total_ fields that this solver was
        // asked to accumulate.
        accumulated_ = accumulated;
        // Lets go of the context of an earlier call, since GetAddressOf below hands out the
        // pointer's slot without releasing what it holds.
        context_.Reset();
        ASSERT_EQ(QueryAs<ITQSolverImpl>(solver_.Get())
                      ->BuildContext(network_->Dataset(), HxCore::BString(u"OD"),
                                     TQSolver::kCurrentSchemaVersion, VARIANT_TRUE, context_.GetAddressOf()),
                  S_OK);
        std::vector<host::testing::NamedPoint> origins;
        std::vector<host::testing::NamedPoint> destinations;
        for (int32_t i = 0; i < 7; ++i) {
            // Identifiers start at 1, so the remainder is taken first and 1 added after. With 81
            // junctions the seven origins fall on 1, 12, 23, 34, 45, 56 and 67, all distinct. Each
            // point is then moved half a unit in x, so it has to be located rather than matched
            // exactly.
            const auto& junction = model_->JunctionAt(1 + (i * 11) % model_->JunctionCount());
            origins.push_back({u"O", junction.x + 0.5, junction.y});
        }
        for (int32_t i = 0; i < 9; ++i) {
            // The same scheme spreads the destinations over the edges: i = 0 gives edge 6 and i =
            // 1 edge 23, and the remainder keeps larger values in range.
            const host::Edge& edge = model_->EdgeAt(1 + (i * 17 + 5) % model_->EdgeCount());
            const auto& from = model_->JunctionAt(edge.fromJunction);
            const auto& to = model_->JunctionAt(edge.toJunction);
            // The fraction runs from 0.2 to 0.76, so each destination lies strictly between the
            // two ends of its edge and the costs include partial edges.
            const double f = 0.2 + 0.07 * i;
            destinations.push_back({u"D", from.x + f * (to.x - from.x), from.y + f * (to.y - from.y)});
        }
        Place(u"Origins", origins);
        Place(u"Destinations", destinations);
        // The default barrier is empty and adds no row, so cases without barriers solve with an
        // empty PolylineBarriers class.
        if (!barrier.junctions.empty() || !barrier.edges.empty()) {
            ASSERT_NO_FATAL_FAILURE(AddBarrier(barrier));
        }
    }

    // One row of PolylineBarriers over the junctions and edge ranges.
    void AddBarrier(const Barrier& barrier) {
        const ComPtr<ITable> table = Class(u"PolylineBarriers");
        ComPtr<IRow> row;
        ASSERT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
        LONG type = -1;
        LONG minutes = -1;
        // Fields are found by name because their positions depend on the schema that BuildContext
        // made.
        ASSERT_EQ(table->FindField(HxCore::BString(u"BarrierType"), &type), S_OK);
        ASSERT_EQ(table->FindField(HxCore::BString(u"Attr_Minutes"), &minutes), S_OK);
        ASSERT_EQ(row->put_Value(type, HxCore::Variant(barrier.type)), S_OK);
        if (barrier.type != 0) {
            ASSERT_EQ(row->put_Value(minutes, HxCore::Variant(barrier.minutes)), S_OK);
        }
        // The locations are given directly as junctions and edge ranges, so this row needs no
        // geometry and no locating step, unlike the points in Place.
        ComPtr<ILocationRanges> ranges;
        ASSERT_EQ(host::testing::CreateObject(CLSID_LocationRanges, &ranges), S_OK);
        for (const LONG junction : barrier.junctions) {
            ASSERT_EQ(ranges->AddJunction(junction), S_OK);
        }
        for (const EdgeRange& range : barrier.edges) {
            ASSERT_EQ(
                ranges->AddEdgeRange(
                    range.eid, range.along ? host::EdgeDirection::kAlong : host::EdgeDirection::kAgainst,
                    range.from, range.to),
                S_OK);
        }
        // The ranges have to be on the row before Store, which is the call that writes it.
        ASSERT_EQ(QueryAs<ILocationRangesRow>(row.Get())->putref_Ranges(ranges.Get()), S_OK);
        ASSERT_EQ(row->Store(), S_OK);
    }

    // Points only become usable to a solve once they are located, so inserting and locating are
    // kept together. An empty list returns early and leaves the class untouched.
    void Place(std::u16string_view className, const std::vector<host::testing::NamedPoint>& points) {
        if (points.empty()) {
            return;
        }
        const ComPtr<ITable> table = Class(className);
        ASSERT_EQ(host::testing::ContextFixture::InsertPoints(table.Get(), points, nullptr), S_OK);
        std::vector<host::testing::LocatedRow> rows;
        ASSERT_EQ(network_->LocateRows(table.Get(), &rows), S_OK);
    }

    // Solves with the two registry values; the route-index notes it gave.
    HRESULT Solve(bool ignore, std::vector<std::u16string>* notes, ITrackCancel* cancel = nullptr) {
        // Both values last until this function returns, so they cover the whole solve. The notes
        // are only given with LogIndexUsage set.
        const platform::registry::ScopedValue log(HKEY_CURRENT_USER, kRouteIndexSettingsKey, u"LogIndexUsage",
                                                  1);
        // Written as 0 too, not only as 1, so a value already present in the user's registry
        // cannot decide which search runs.
        const platform::registry::ScopedValue off(HKEY_CURRENT_USER, kRouteIndexSettingsKey,
                                                  u"IgnoreRouteIndex", ignore ? 1 : 0);
        const ComPtr<IGPMessages> messages = host::testing::NewMessageList();
        VARIANT_BOOL partial = VARIANT_FALSE;
        const HRESULT hr = solver_->Solve(context_.Get(), messages.Get(), cancel, &partial);
        // Callers that only need the result code pass null. Otherwise the list is cleared first,
        // so it can be reused from one solve to the next.
        if (notes) {
            notes->clear();
            for (const host::testing::MessageRecord& message : host::testing::ReadMessages(messages.Get())) {
                // Keeps only the messages with the code of the route-index notes, so other
                // messages of the solve do not disturb the exact comparisons.
                if (message.code == 0x45002) {
                    notes->push_back(message.text);
                }
            }
        }
        return hr;
    }

    // Every ODLines row in object-id order with its Total_ of the impedance and each accumulated attribute.
    std::vector<Line> ReadLines() const {
        const ComPtr<ITable> table = Class(u"ODLines");
        // The order matters: the loop below takes the first three columns as identifiers and rank,
        // and everything from the fourth on as a total.
        std::vector<std::u16string> fields = {u"OriginID", u"DestinationID", u"DestinationRank",
                                              u"Total_Minutes"};
        for (const std::u16string& name : accumulated_) {
            fields.push_back(u"Total_" + name);
        }
        std::vector<LONG> indexes;
        for (const std::u16string& name : fields) {
            LONG index = -1;
            EXPECT_EQ(table->FindField(HxCore::BString(name), &index), S_OK);
            EXPECT_GE(index, 0) << platform::text::ToUtf8(name);
            indexes.push_back(index);
        }
        ComPtr<ICursor> cursor;
        EXPECT_EQ(table->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        std::vector<Line> lines;
        ComPtr<IRow> row;
        // ReleaseAndGetAddressOf drops the previous row before the slot is filled again. Any
        // answer but S_OK, or a null row, ends the reading.
        while (cursor && cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row) {
            Line line;
            for (size_t k = 0; k < indexes.size(); ++k) {
                HxCore::Variant value;
                EXPECT_EQ(row->get_Value(indexes[k], &value), S_OK);
                // With Meters accumulated, column 3 becomes totals[0], the Minutes, and column 4
                // becomes totals[1], the Meters.
                if (k < 3) {
                    (k == 0 ? line.origin : k == 1 ? line.destination : line.rank) = value.lVal;
                } else {
                    line.totals.push_back(value.dblVal);
                }
            }
            lines.push_back(line);
        }
        return lines;
    }

    // The lines with the index equal the lines without it, up to the index's float rounding.
    static void ExpectSameLines(const std::vector<Line>& indexed, const std::vector<Line>& engine) {
        // Rows are compared by position, so both searches have to write them in the same order.
        // The size check is fatal because the loop indexes both lists with one counter.
        ASSERT_EQ(indexed.size(), engine.size());
        for (size_t i = 0; i < indexed.size(); ++i) {
            SCOPED_TRACE(::testing::Message()
                         << "line " << i << " " << engine[i].origin << "->" << engine[i].destination);
            EXPECT_EQ(indexed[i].origin, engine[i].origin);
            EXPECT_EQ(indexed[i].rank, engine[i].rank);
            ASSERT_EQ(indexed[i].totals.size(), engine[i].totals.size());
            for (size_t k = 0; k < engine[i].totals.size(); ++k) {
                // The tolerance is relative for totals above 1 and absolute below: a total of 300
                // may differ by 0.003, one of 0.4 by 0.00001.
                EXPECT_NEAR(indexed[i].totals[k], engine[i].totals[k],
                            1e-5 * std::max(1.0, engine[i].totals[k]))
                    << "attribute " << k;
            }
            // Ties may order destinations of equal cost differently.
            if (std::abs(indexed[i].totals[0] - engine[i].totals[0]) == 0.0 && i + 1 < indexed.size() &&
                indexed[i + 1].totals[0] != indexed[i].totals[0] &&
                (i == 0 || indexed[i - 1].totals[0] != indexed[i].totals[0])) {
                // Reached only when both Minutes totals are equal and the lines before and after
                // have other totals. With Minutes of 2, 3.5, 3.5 and 4 the first line is compared,
                // the tied pair is not, and the last line is left out because it has no successor.
                EXPECT_EQ(indexed[i].destination, engine[i].destination);
            }
        }
    }

    host::testing::ScopedHooks hooks_;
    // Declared before network_, so it is destroyed after it.
    host::testing::TempFolder folder_;
    std::filesystem::path previous_;
    std::shared_ptr<const host::NetworkModel> model_;
    std::unique_ptr<host::testing::ContextFixture> network_;
    std::vector<std::u16string> accumulated_;

private:
    // These registrations last as long as the fixture. A constructor cannot stop a test with
    // ASSERT, so SetUp checks their results.
    platform::com::testing::ScopedClassRegistration transaction_;
    platform::com::testing::ScopedClassRegistration navigator_;
};

// With the index the lines are those of the engine, for every attribute in any order, with target counts,
// cutoffs and restriction barriers; the notes say which search ran.
TEST_F(ODRouteIndexTest, TheIndexGivesTheEnginesLines) {
    // One index serves all the cases, since only the solver's settings, inputs and barriers change
    // between them and the network and travel mode stay the same.
    ASSERT_NO_FATAL_FAILURE(BuildIndex());

    // A targetCount or cutoff of -1 leaves that limit unset, as Prepare ignores negative values.
    struct Case {
        const char* what;
        std::vector<std::u16string> accumulated;
        LONG targetCount;
        double cutoff;
        Barrier barrier;
    };

    // The barriers have type 0, so they restrict and do not scale costs. The edge case mixes part
    // of an edge, a whole edge in the against direction, and a range of no length at 0.5.
    const Case cases[] = {
        {"impedance alone", {}, -1, -1.0, {}},
        {"distance accumulated", {u"Meters"}, -1, -1.0, {}},
        {"both, distance first", {u"Meters", u"Minutes"}, -1, -1.0, {}},
        {"target count 3", {u"Meters"}, 3, -1.0, {}},
        {"cutoff", {u"Meters"}, -1, 6.0, {}},
        {"cutoff and target count", {}, 2, 4.0, {}},
        {"junction barriers", {u"Meters"}, -1, -1.0, {{12, 41, 50}, {}}},
        {"edge barriers",
         {u"Meters"},
         -1,
         -1.0,
         {{}, {{20, true, 0.3, 0.6}, {33, false, 0.0, 1.0}, {47, true, 0.5, 0.5}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Prepare(c.accumulated, c.targetCount, c.cutoff, c.barrier));
        std::vector<std::u16string> notes;
        ASSERT_EQ(Solve(false, &notes), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        EXPECT_EQ(notes, std::vector<std::u16string>{kUsed});
        // Read before the second solve, which runs on the same context and writes its own ODLines.
        const std::vector<Line> indexed = ReadLines();
        ASSERT_EQ(Solve(true, &notes), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        // The same index is still present, so the note says that it was disabled and not that it
        // is absent.
        EXPECT_EQ(notes, std::vector<std::u16string>{kDisabled});
        const std::vector<Line> engine = ReadLines();
        // Two empty lists would compare as equal, so at least one line is required.
        EXPECT_FALSE(engine.empty());
        ASSERT_NO_FATAL_FAILURE(ExpectSameLines(indexed, engine));
    }
}

// The solves the index cannot serve run the engine and say why under LogIndexUsage.
TEST_F(ODRouteIndexTest, SolvesTheIndexCannotServeUseTheEngineAndSayWhy) {
    const std::u16string stale =
        u"The build time for current network does not match the build time for route index.";
    const std::u16string costs =
        u"Scaled or additive barriers are not supported for use with the route index.";

    // The notes are the full expected list in order: first the reason, then the decision.
    struct Case {
        const char* what;
        bool index;
        int64_t skew;
        Barrier barrier;
        std::vector<std::u16string> notes;
    };

    // The skew of -60 gives the index a build time below the network's. The last two cases have
    // type 1, a cost barrier, with factors of 2.0 on an edge and 1.5 on a junction, and both are
    // refused for the same reason.
    const Case cases[] = {
        {"no index", false, 0, {}, {u"This network does not have any route index files.", kNotUsed}},
        {"an index of an older build", true, -60, {}, {stale, kNotUsed}},
        {"a scaled cost barrier", true, 0, {{}, {{20, true, 0.0, 1.0}}, 1, 2.0}, {costs, kNotUsed}},
        {"a scaled cost barrier on a junction", true, 0, {{30}, {}, 1, 1.5}, {costs, kNotUsed}},
    };
    int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder per case: the process keeps an index it has opened for as long as it runs.
        const std::filesystem::path own = folder_.Path() / std::to_string(++folder);
        std::filesystem::create_directory(own);
        // Must come before BuildIndex, whose relative path then leads into this case's folder. In
        // the first case no index is built and the folder stays empty.
        std::filesystem::current_path(own);
        if (c.index) {
            ASSERT_NO_FATAL_FAILURE(BuildIndex(c.skew));
        }
        ASSERT_NO_FATAL_FAILURE(Prepare({u"Meters"}, -1, -1.0, c.barrier));
        std::vector<std::u16string> notes;
        ASSERT_EQ(Solve(false, &notes), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        EXPECT_EQ(notes, c.notes);
        const std::vector<Line> first = ReadLines();
        // The engine is now asked for explicitly. Its lines have to match those of the first
        // solve, which shows that falling back changes nothing in the result.
        ASSERT_EQ(Solve(true, &notes), S_OK);
        ASSERT_NO_FATAL_FAILURE(ExpectSameLines(first, ReadLines()));
    }
}

// A solve whose travel mode the index was not built for lists, after the header, each indexed travel mode
// with its quoted name, its reasons and a rule of 72 hyphens, before the decision.
TEST_F(ODRouteIndexTest, AnotherTravelModeIsExplainedModeByMode) {
    ASSERT_NO_FATAL_FAILURE(BuildIndex());
    ASSERT_NO_FATAL_FAILURE(Prepare({u"Meters"}));
    // Changed after Prepare, so the U-turn policy, 3 against the index's 0, is the only setting
    // that differs from the other tests.
    ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())->put_RestrictUTurns(3), S_OK);
    std::vector<std::u16string> notes;
    ASSERT_EQ(Solve(false, &notes), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    // The five notes are the header, the mode's name, one reason, the rule and the decision. The
    // check is fatal because each note is then read by its index.
    ASSERT_EQ(notes.size(), 5u) << platform::text::ToUtf8(notes.size() > 2 ? notes[2] : u"");
    EXPECT_EQ(notes[0],
              u"There is no indexed travel mode matching the current travel mode, mismatches "
              u"include the following: ");
    EXPECT_EQ(notes[1], u"  Indexed travel mode 0: \"Drive\"");
    // Only the name of the mismatched setting is looked for, so the rest of that sentence can
    // change without failing the test.
    EXPECT_NE(notes[2].find(u"U-Turn policy"), std::u16string::npos);
    EXPECT_EQ(notes[3], std::u16string(72, u'-'));
    EXPECT_EQ(notes[4], kNotUsed);
    EXPECT_FALSE(ReadLines().empty());
}

// An index search that sees a cancel, before or after any of the index's steps, fails the solve with
// E_ABORT and "Solve operation cancelled by user." and leaves no ODLines.
TEST_F(ODRouteIndexTest, ACancelAtAnyIndexPollAbortsTheSolveAndWritesNothing) {
    ASSERT_NO_FATAL_FAILURE(BuildIndex());
    // The restriction barriers are there to give the index search more to do than a plain query,
    // on both a junction and part of an edge.
    ASSERT_NO_FATAL_FAILURE(Prepare({u"Meters"}, -1, -1.0, {{12}, {{20, true, 0.3, 0.6}}}));
    bool finished = false;
    // Each pass allows one more poll before the cancel, so it arrives at each poll in turn until a
    // solve gets through. The limit of 10000 ends the loop if none ever does.
    for (LONG polls = 0; polls < 10000 && !finished; ++polls) {
        SCOPED_TRACE(polls);
        // A new tracker for each pass, so that a cancel already seen by an earlier one is not
        // carried over.
        ComPtr<ITrackCancel> cancel;
        ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
        host::CancelTracker::StopAfter(polls);
        const HRESULT hr = Solve(false, nullptr, cancel.Get());
        // StopAfter is static and outlives the tracker, so it is reset straight after the solve,
        // before anything else can be affected by it.
        host::CancelTracker::StopAfter(-1);
        if (hr == S_OK) {
            finished = true;
            // The customization, the bound's search and the matrix search all poll.
            EXPECT_GT(polls, 10);
            EXPECT_FALSE(ReadLines().empty());
            break;
        }
        ASSERT_EQ(hr, E_ABORT);
        EXPECT_EQ(platform::text::ToUtf8(TakeThreadError().description),
                  "Solve operation cancelled by user.");
        // No earlier pass has succeeded, since the loop ends at the first success, so any row
        // found here would come from a cancelled solve.
        EXPECT_TRUE(ReadLines().empty());
    }
    // Fails if the loop ran into its limit, which would mean that no solve was ever allowed to
    // complete.
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace meridane::testing
