// OD cost matrix solves on a generated grid against the Boost.Graph Dijkstra oracle: the ODLines costs,
// ranks and target counts from either search direction, the preparation's refusals, and Update mode
// reusing the stored matrix.

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/host_guids.h"
#include "host/model/GridGenerator.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"

#include "odmatrix/TQODCostMatrixResult.h"
#include "odmatrix/TQODCostMatrixSolver.h"
#include "solver/SolverSettingsLookup.h"
#include "tests/odmatrix/ODSolverFixture.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/DocumentText.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SolveSweep.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

// The tests call this with the fixture's impedance_ converted to UTF-8, so oracle and solver add
// up the same cost attribute; the default only serves a caller that names none.
host::oracle::OracleOptions OracleOn(const std::string& costAttribute = "Minutes") {
    host::oracle::OracleOptions options;
    options.costAttribute = costAttribute;
    return options;
}

using Line = ODLine;

// A test places origins and destinations on junctions of a generated grid, changes settings
// through Settings(), runs Solve() and compares Lines() or the stored matrix with the costs a
// NodeGraph gives for the same junctions. Junction ids start at 1 and the oracle's cost vectors at
// 0, hence the "- 1" at each lookup. Grid, context, solver and messages are shared state that
// SetUp builds anew, so a test that loops over cases calls SetUp again to keep the rows and
// settings of one case out of the next.
class TQODCostMatrixSolveTest : public ODSolverTest {
protected:
    // Safe to repeat within a test: each call puts a new grid and message list in place. The
    // fatal-failure wrapper around BuildOn is needed because an ASSERT inside it returns from
    // BuildOn alone, and SetUp would otherwise go on with a half-built context.
    void SetUp() override {
        ODSolverTest::SetUp();
        host::GridOptions options;
        // With asymmetric costs a search from the destinations that returned the way back instead
        // of the way there would miss the oracle's totals.
        options.asymmetry = 0.3;
        ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid(
                      {.rows = 7, .cols = 7, .spacing = 100.0, .seed = 3}, options, u"Grid", &grid_),
                  S_OK);
        ASSERT_NO_FATAL_FAILURE(BuildOn(grid_->Dataset()));
        messages_ = host::testing::NewMessageList();
    }

    // Rows on the given junctions, located; their object ids.
    std::vector<LONG> Place(std::u16string_view className, const std::vector<int32_t>& junctions) {
        // The name is "J" and a letter taken from the junction id modulo 26: 3 gives "JD", 25 "JZ"
        // and 47 "JV", which the progressor test expects in its messages. Junctions 26 apart, such
        // as 23 and 49, share a name, so rows are told apart by object id and not by name.
        std::vector<std::u16string> names;
        std::vector<host::testing::NamedPoint> points;
        names.reserve(junctions.size());
        for (const int32_t j : junctions) {
            names.push_back(u"J" + std::u16string(1, static_cast<char16_t>(u'A' + j % 26)));
        }
        for (size_t i = 0; i < junctions.size(); ++i) {
            // The point takes the junction's exact coordinates, which is what lets a test treat
            // the located row as standing on that junction when it asks the oracle.
            const auto& junction = grid_->Model()->JunctionAt(junctions[i]);
            points.push_back({names[i], junction.x, junction.y});
        }
        const ComPtr<ITable> table = Class(className);
        std::vector<LONG> oids;
        // EXPECT and not ASSERT, here and in the other helpers that return a value: an ASSERT
        // needs a function returning void. The ids come back in the order of the junctions, so
        // position i of the result belongs to junctions[i].
        EXPECT_EQ(host::testing::ContextFixture::InsertPoints(table.Get(), points, &oids), S_OK);
        EXPECT_EQ(grid_->LocateRows(table.Get(), nullptr), S_OK);
        return oids;
    }

    // The solve skeleton's part around the body: the context's classes are reset first.
    HRESULT Solve(VARIANT_BOOL* partial = nullptr, ITrackCancel* cancel = nullptr) {
        VARIANT_BOOL ignored = VARIANT_FALSE;
        TQODCostMatrixSolver* solver = TQODCostMatrixSolver::From(solver_.Get());
        // A failed reset is returned as the result, and the body does not run on classes that may
        // still hold the rows of an earlier solve. Tests that must leave this reset out call
        // SolveBody themselves.
        const HRESULT reset = solver->ResetContextClasses(context_.Get(), true);
        if (FAILED(reset)) {
            return reset;
        }
        // A caller that does not care about the partial flag passes null; the body still gets a
        // valid place to write it.
        return solver->SolveBody(context_.Get(), messages_.Get(), cancel, partial ? partial : &ignored);
    }

    // The oracle's lines: per origin the destinations in cost order (ties by destination order), up to the
    // target count and within the cutoff.
    std::vector<Line> Expected(const std::vector<int32_t>& originJunctions,
                               const std::vector<LONG>& originIds,
                               const std::vector<int32_t>& destinationJunctions,
                               const std::vector<LONG>& destinationIds,
                               size_t targetCount = SIZE_MAX,
                               double cutoff = DBL_MAX) const {
        // The graph is built from the grid model and not from the solver's network, so the
        // expected costs owe nothing to the code under test. Costs run from origin to destination,
        // whichever side the solver searches from.
        host::oracle::NodeGraph graph(*grid_->Model(), OracleOn(platform::text::ToUtf8(impedance_)));
        std::vector<Line> lines;
        for (size_t o = 0; o < originJunctions.size(); ++o) {
            const std::vector<double> costs = graph.DistancesFrom(originJunctions[o]);
            // Positions into the destination list are sorted, not the junctions, so that the
            // junction and the object id of a destination stay paired through order[k].
            std::vector<size_t> order(destinationJunctions.size());
            std::iota(order.begin(), order.end(), 0);
            // Stability is what settles ties: of two destinations with equal cost the one placed
            // first keeps the lower rank. With costs 4, 2, 4 the order becomes positions 1, 0, 2.
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return costs[destinationJunctions[a] - 1] < costs[destinationJunctions[b] - 1];
            });
            // The target count stops the ranks and the cutoff stops the costs, whichever comes
            // first. SIZE_MAX and DBL_MAX, the defaults, limit nothing.
            for (size_t k = 0; k < order.size() && k < targetCount; ++k) {
                const double cost = costs[destinationJunctions[order[k]] - 1];
                // Costs ascend along the order, so the first one past the cutoff ends this
                // origin's lines: no later destination can be nearer. A cost equal to the cutoff
                // is still inside.
                if (cost == host::oracle::kUnreachable || cost > cutoff) {
                    break;
                }
                // Ranks start at 1 and start over for each origin. The empty name and the false at
                // the end only fill the record; the comparisons in these tests do not read them.
                lines.push_back(
                    {u"", originIds[o], destinationIds[order[k]], static_cast<LONG>(k + 1), cost, false});
            }
        }
        return lines;
    }

    static void ExpectSameLines(const std::vector<Line>& actual, const std::vector<Line>& expected) {
        // Different sizes end the comparison here, since the loop indexes both lists by the same
        // position. The return leaves only this helper, and the calling test goes on.
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(actual[i].originId, expected[i].originId);
            EXPECT_EQ(actual[i].rank, expected[i].rank);
            // The tolerance is relative for totals above 1 and absolute below: 1e-9 for a total of
            // 0.5, 5e-8 for a total of 50. A purely relative one would shrink to nothing for an
            // origin on its destination's junction, where the total is 0.
            EXPECT_NEAR(actual[i].total, expected[i].total, 1e-9 * std::max(1.0, expected[i].total));
            // Equal costs may rank either destination first.
            if (actual[i].destinationId != expected[i].destinationId) {
                EXPECT_NEAR(actual[i].total, expected[i].total, 1e-9);
            }
        }
    }

    // A cancel tracker with a new step progressor attached.
    static ComPtr<ITrackCancel> TrackerWithProgressor(ComPtr<IStepProgressor>* progressor) {
        ComPtr<ITrackCancel> cancel;
        EXPECT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
        EXPECT_EQ(host::testing::CreateObject(CLSID_StepProgressor, progressor), S_OK);
        EXPECT_EQ(cancel->putref_Progressor(progressor->Get()), S_OK);
        return cancel;
    }

    ITQODCostMatrixSolver2* Settings() const {
        // The interface is kept in a member so that the raw pointer returned outlives the call. It
        // is borrowed: the next Settings() call replaces the reference, so after a new SetUp the
        // settings must be fetched again and not taken from a saved pointer.
        settings_ = QueryAs<ITQODCostMatrixSolver2>(solver_.Get());
        return settings_.Get();
    }

    // Owns the network the context is built on. A test that puts another grid here must call
    // BuildOn again, or the context would still belong to the old dataset.
    std::unique_ptr<host::testing::ContextFixture> grid_;
    // Collects the messages of each solve made in a test. Tests that expect an exact list empty it
    // first or know that nothing was posted before.
    ComPtr<IGPMessages> messages_;
    // Mutable because Settings() is const and still has to store the reference it hands out.
    mutable ComPtr<ITQODCostMatrixSolver2> settings_;
    VARIANT_BOOL partial_ = VARIANT_FALSE;
};

// Junction ids on the 7 x 7 grid. The two lists have no junction in common, so between them no
// cost is zero; tests that place kThree on both sides do get zero-cost pairs.
const std::vector<int32_t> kTen = {1, 5, 9, 14, 20, 23, 30, 36, 42, 49};
const std::vector<int32_t> kThree = {3, 25, 47};

// The side with fewer points is the one searched: 3 origins against 10 destinations start at the
// origins, 10 against 3 at the destinations. Both must give lines grouped and ranked per origin,
// so for the second case the solver has to turn the results of its searches round.
TEST_F(TQODCostMatrixSolveTest, LinesEqualTheOracleFromEitherDirection) {
    struct Case {
        const char* what;
        std::vector<int32_t> origins;
        std::vector<int32_t> destinations;
        bool fromOrigins;
    };

    const Case cases[] = {
        {"3 x 10 from the origins", kThree, kTen, true},
        {"10 x 3 from the destinations", kTen, kThree, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(SetUp());
        const std::vector<LONG> o = Place(u"Origins", c.origins);
        const std::vector<LONG> d = Place(u"Destinations", c.destinations);
        // The error text is taken only if the assertion fails, since gtest evaluates the streamed
        // part on failure alone.
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        EXPECT_EQ(TQODCostMatrixSolver::From(solver_.Get())->SearchedFromOrigins(), c.fromOrigins);
        ExpectSameLines(Lines(), Expected(c.origins, o, c.destinations, d));
        // A second solve replaces the lines.
        ASSERT_EQ(Solve(), S_OK);
        // The count stays at 3 x 10 = 30; lines added to the old ones would make it 60.
        EXPECT_EQ(Lines().size(), c.origins.size() * c.destinations.size());
    }
}

TEST_F(TQODCostMatrixSolveTest, TargetCountsAndCutoffsLimitTheLinesAndForceTheOriginsDirection) {
    const std::vector<LONG> o = Place(u"Origins", kTen);
    const std::vector<LONG> d = Place(u"Destinations", kThree);
    // With 3 destinations against 10 origins the counts alone would favour the destinations. A
    // target count is a limit per origin, though, so the searches must start at the origins; two
    // lines each give 20 in all.
    ASSERT_EQ(Settings()->put_DefaultTargetDestinationCount(HxCore::Variant(int32_t{2})), S_OK);
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_TRUE(TQODCostMatrixSolver::From(solver_.Get())->SearchedFromOrigins());
    ExpectSameLines(Lines(), Expected(kTen, o, kThree, d, 2));

    // An empty variant takes the target count away again. The default cutoff that follows is the
    // same for every origin, so it holds from either side and the searches go back to the
    // destinations.
    ASSERT_EQ(Settings()->put_DefaultTargetDestinationCount(HxCore::Variant()), S_OK);
    ASSERT_EQ(Settings()->put_DefaultCutoff(HxCore::Variant(6.0)), S_OK);
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_FALSE(TQODCostMatrixSolver::From(solver_.Get())->SearchedFromOrigins());
    ExpectSameLines(Lines(), Expected(kTen, o, kThree, d, SIZE_MAX, 6.0));
    // The same settings read from a JSON document that writes the cutoff as the integer 6.
    std::string json = testsupport::JsonOf(solver_.Get());
    // The key is looked for with its colon, so the value starts right behind the match.
    const size_t at = json.find(R"("defaultCutoff":)");
    ASSERT_NE(at, std::string::npos) << json;
    const size_t value = at + std::string_view(R"("defaultCutoff":)").size();
    // The value is taken to run up to the next comma, so the cutoff must not be the last member of
    // its object; otherwise the replacement would swallow the text after it. The integer has to
    // work as the cutoff 6.0 did, and the lines expected below are the same.
    json.replace(value, json.find(',', value) - value, "6");
    ASSERT_EQ(testsupport::ReadJson(solver_.Get(), json), S_OK);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    ExpectSameLines(Lines(), Expected(kTen, o, kThree, d, SIZE_MAX, 6.0));

    // One origin's own cutoff, even one that limits nothing, keeps the searches at the origins.
    const ComPtr<ITable> origins = Class(u"Origins");
    LONG cutoffField = -1;
    // The field name joins "Cutoff_" and the impedance attribute, here Minutes; the fixture's
    // origins carry one for it.
    ASSERT_EQ(origins->FindField(HxCore::BString(u"Cutoff_Minutes"), &cutoffField), S_OK);
    ComPtr<IRow> row;
    ASSERT_EQ(origins->GetRow(o[4], row.GetAddressOf()), S_OK);
    ASSERT_EQ(row->put_Value(cutoffField, HxCore::Variant(1000.0)), S_OK);
    ASSERT_EQ(row->Store(), S_OK);
    // With the default cutoff cleared, the value stored on the origin at junction 20 is the only
    // limit left. It is far above the costs on this grid, so the full set of lines is expected
    // while the direction still changes.
    ASSERT_EQ(Settings()->put_DefaultCutoff(HxCore::Variant()), S_OK);
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_TRUE(TQODCostMatrixSolver::From(solver_.Get())->SearchedFromOrigins());
    ExpectSameLines(Lines(), Expected(kTen, o, kThree, d));
}

// On a grid of equal edges the destinations around an origin cost the same: a target count that cuts through
// equal costs keeps the destinations that come first, ranked in their order.
TEST_F(TQODCostMatrixSolveTest, ATargetCountThroughEqualCostsKeepsTheFirstDestinations) {
    // This replaces the asymmetric grid of SetUp, where ties would hardly occur. The context has
    // to be rebuilt on the new dataset before rows are placed.
    ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid({.rows = 7, .cols = 7, .spacing = 100.0, .seed = 3},
                                                          host::GridOptions::Manhattan(), u"Grid", &grid_),
              S_OK);
    ASSERT_NO_FATAL_FAILURE(BuildOn(grid_->Dataset()));
    // The centre and a corner; the centre's four neighbours out of id order, the corner's two among them.
    const std::vector<int32_t> originJunctions = {25, 1};
    const std::vector<int32_t> destinationJunctions = {32, 8, 26, 18, 2, 24};
    const std::vector<LONG> o = Place(u"Origins", originJunctions);
    const std::vector<LONG> d = Place(u"Destinations", destinationJunctions);
    // Each count cuts through a tie for both origins. In edges, the centre is 1 from 32, 26, 18
    // and 24 and 5 from 8 and 2; the corner is 1 from 8 and 2, 5 from 18 and 24 and 7 from 32 and
    // 26. A count of 3 therefore keeps 32, 26, 18 for the centre and 8, 2, 18 for the corner,
    // leaving out 24, which costs as much as 18.
    for (const int32_t count : {1, 3, 5}) {
        SCOPED_TRACE(count);
        ASSERT_EQ(Settings()->put_DefaultTargetDestinationCount(HxCore::Variant(count)), S_OK);
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        const std::vector<Line> lines = Lines();
        const std::vector<Line> expected =
            Expected(originJunctions, o, destinationJunctions, d, static_cast<size_t>(count));
        ASSERT_EQ(lines.size(), expected.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(lines[i].originId, expected[i].originId);
            // The destination is compared exactly here, unlike in ExpectSameLines: which of the
            // equal ones is kept is the point of the test.
            EXPECT_EQ(lines[i].destinationId, expected[i].destinationId);
            EXPECT_EQ(lines[i].rank, expected[i].rank);
            EXPECT_NEAR(lines[i].total, expected[i].total, 1e-9);
        }
    }
}

// Each refusal is provoked by one setting or field, and the setting is put right before the next
// one so that its code and text cannot come from the earlier cause.
TEST_F(TQODCostMatrixSolveTest, ThePreparationRefusesWhatCannotBeSolved) {
    Place(u"Origins", kThree);
    Place(u"Destinations", kThree);
    // With MatrixResultType not yet set and the lines switched off, the solve would produce
    // nothing at all, which is refused.
    ASSERT_EQ(Settings()->put_PopulateODLines(VARIANT_FALSE), S_OK);
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x80045075));
    EXPECT_NE(TakeThreadError().description.find(u"PopulateODLines is False"), std::u16string::npos);
    ASSERT_EQ(Settings()->put_PopulateODLines(VARIANT_TRUE), S_OK);
    // The opposite clash: result type 1 is refused while lines are asked for. Other tests use
    // types 1 and 2 with PopulateODLines off.
    ASSERT_EQ(Settings()->put_MatrixResultType(1), S_OK);
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x80045074));
    EXPECT_NE(TakeThreadError().description.find(u"PopulateODLines is True"), std::u16string::npos);
    // A refused solve leaves no lines behind.
    EXPECT_TRUE(Lines().empty());
    ASSERT_EQ(Settings()->put_MatrixResultType(0), S_OK);

    // Origins without the cutoff field of the impedance or without TargetDestinationCount: each missing
    // field is named, and the context is refused.
    const ComPtr<ITable> origins = Class(u"Origins");
    // Grows by one text per pass, because the fields deleted earlier stay deleted: the first solve
    // reports the cutoff field alone, the second reports both, in this order.
    std::vector<std::u16string> missing;
    for (const std::u16string field : {u"Cutoff_Minutes", u"TargetDestinationCount"}) {
        LONG index = -1;
        ComPtr<IFields> fields;
        ComPtr<IField> found;
        ASSERT_EQ(origins->FindField(HxCore::BString(field), &index), S_OK);
        ASSERT_EQ(origins->get_Fields(fields.GetAddressOf()), S_OK);
        // DeleteField takes the field object and not its name or index, so the index found above
        // is first turned into the object.
        ASSERT_EQ(fields->get_Field(index, found.GetAddressOf()), S_OK);
        ASSERT_EQ(origins->DeleteField(found.Get()), S_OK);
        missing.push_back(u"Field " + field + u" missing in Origins.");
        (void)messages_->RemoveAll();
        EXPECT_EQ(Solve(), static_cast<HRESULT>(0x80045023));
        EXPECT_EQ(TakeThreadError().description, u"Invalid context.");
        std::vector<std::u16string> texts;
        for (const host::testing::MessageRecord& message : host::testing::ReadMessages(messages_.Get())) {
            // The code is stored as a signed LONG and is negative for failure codes; the cast lets
            // it be compared with the unsigned constant.
            EXPECT_EQ(static_cast<uint32_t>(message.code), 0x8004500Du);
            texts.push_back(message.text);
        }
        EXPECT_EQ(texts, missing);
    }
}

// SearchedSources() counts on over the solves of one solver, so each expected value is the one
// before plus the new searches: 3, then 3, 4, 7, 9, 10 and 14. The steps build on each other, and
// the rows and columns expected at one step come from the changes of all steps before it.
TEST_F(TQODCostMatrixSolveTest, UpdateModeSearchesOnlyWhatIsNew) {
    std::vector<LONG> o = Place(u"Origins", kThree);
    const std::vector<LONG> d = Place(u"Destinations", kTen);
    // Result type 2 keeps the matrix on the context and updates it; as a matrix result it needs
    // the lines switched off.
    ASSERT_EQ(Settings()->put_PopulateODLines(VARIANT_FALSE), S_OK);
    ASSERT_EQ(Settings()->put_MatrixResultType(2), S_OK);
    TQODCostMatrixSolver* solver = TQODCostMatrixSolver::From(solver_.Get());
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_EQ(solver->SearchedSources(), 3U);
    ComPtr<ITQResult> stored;
    ASSERT_EQ(context_->get_Result(stored.GetAddressOf()), S_OK);
    ASSERT_TRUE(stored);

    // The same inputs: nothing is searched and the stored result stays, valid.
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_EQ(solver->SearchedSources(), 3U);
    ComPtr<ITQResult> again;
    ASSERT_EQ(context_->get_Result(again.GetAddressOf()), S_OK);
    // The same object, not an equal one: the matrix is updated in place. The later steps rely on
    // this, since they read through an interface obtained once from this result.
    EXPECT_EQ(again.Get(), stored.Get());
    VARIANT_BOOL valid = VARIANT_FALSE;
    ASSERT_EQ(again->get_IsValid(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_TRUE);

    // One origin removed and one added: only the new origin is searched.
    ASSERT_EQ(Class(u"Origins")->DeleteSearchedRows(nullptr), S_OK);
    o = Place(u"Origins", {kThree[0], kThree[1], 40});
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_EQ(solver->SearchedSources(), 4U);
    const ComPtr<ITQODCostMatrix> matrix = QueryAs<ITQODCostMatrix>(again.Get());
    LONG origins = 0;
    ASSERT_EQ(matrix->get_OriginCount(&origins), S_OK);
    EXPECT_EQ(origins, 3);
    // The matrix holds the oracle's costs of the new origin.
    host::oracle::NodeGraph graph(*grid_->Model(), OracleOn(platform::text::ToUtf8(impedance_)));
    const std::vector<double> costs = graph.DistancesFrom(40);
    LONG reachable = 0;
    // Junctions 3 and 25 keep rows 0 and 1, so the new origin at junction 40 is on row 2.
    ASSERT_EQ(matrix->GetReachableCount(2, &reachable), S_OK);
    EXPECT_EQ(reachable, 10);
    std::vector<double> got;
    for (LONG dest = 0; dest < 10; ++dest) {
        double cost = 0.0;
        ASSERT_EQ(matrix->GetCost(2, dest, 0, &cost), S_OK);
        got.push_back(cost);
    }
    std::vector<double> want;
    for (const int32_t j : kTen) {
        want.push_back(costs[j - 1]);
    }
    // Both lists are sorted, so the costs are compared as a set and the check does not depend on
    // which column belongs to which destination.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i], want[i], 1e-9 * std::max(1.0, want[i]));
    }

    // One destination added: the three known origins are searched for the new column only, and every row
    // holds the oracle's cost of it.
    Place(u"Destinations", {44});
    ASSERT_EQ(Solve(), S_OK);
    // Four searches before and one for each of the three rows make 7. The new destination needs a
    // cost from each origin, although all the origins are known.
    EXPECT_EQ(solver->SearchedSources(), 7U);
    LONG columns = 0;
    ASSERT_EQ(matrix->get_DestinationCount(&columns), S_OK);
    ASSERT_EQ(columns, 11);
    for (LONG origin = 0; origin < 3; ++origin) {
        SCOPED_TRACE(origin);
        // Rows 0 and 1 still stand for junctions 3 and 25, row 2 for 40. The new destination takes
        // column 10, after the ten old ones, and index 43 of the oracle's costs is its junction
        // 44.
        const int32_t junction = origin == 2 ? 40 : kThree[static_cast<size_t>(origin)];
        double cost = 0.0;
        ASSERT_EQ(matrix->GetCost(origin, 10, 0, &cost), S_OK);
        EXPECT_NEAR(cost, graph.DistancesFrom(junction)[43], 1e-9 * std::max(1.0, cost));
        // The count of reachable destinations has to grow with the new column, from 10 to 11.
        ASSERT_EQ(matrix->GetReachableCount(origin, &reachable), S_OK);
        EXPECT_EQ(reachable, 11);
    }

    // Stale origins on the first row and in the middle are removed; the known ones keep their order on the
    // rows left and the new ones follow (in no set order). Each row holds the oracle's costs of its origin.
    std::vector<int32_t> columnJunctions = {1, 5, 9, 14, 20, 23, 30, 36, 42, 49, 44};
    // Reads one matrix row with as many columns as columnJunctions has entries. The list is
    // captured by reference, so when it is reassigned for the destination step this reads the new
    // width. Sorting leaves a row recognisable by its costs without fixing the column order.
    auto sortedCosts = [&](LONG row) {
        std::vector<double> costs;
        for (size_t c = 0; c < columnJunctions.size(); ++c) {
            double cost = 0.0;
            EXPECT_EQ(matrix->GetCost(row, static_cast<LONG>(c), 0, &cost), S_OK);
            costs.push_back(cost);
        }
        std::sort(costs.begin(), costs.end());
        return costs;
    };
    // The counterpart of sortedCosts for a junction, sorted the same way, since the two are
    // compared place by place.
    auto oracleCosts = [&](int32_t junction) {
        const std::vector<double> all = graph.DistancesFrom(junction);
        std::vector<double> costs;
        for (const int32_t j : columnJunctions) {
            costs.push_back(all[static_cast<size_t>(j - 1)]);
        }
        std::sort(costs.begin(), costs.end());
        return costs;
    };
    auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
        // With both ends given, std::equal is false for lists of different length instead of
        // reading past the shorter one. The tolerance follows the second argument, so the oracle's
        // costs go there.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](double x, double y) { return std::abs(x - y) <= 1e-9 * std::max(1.0, y); });
    };
    // The junctions of the rows, in row order: the known ones as they were, then the added ones.
    auto expectRows = [&](const std::vector<int32_t>& known, std::vector<int32_t> added) {
        std::vector<int32_t> rows;
        LONG count = 0;
        EXPECT_EQ(matrix->get_OriginCount(&count), S_OK);
        EXPECT_EQ(count, static_cast<LONG>(known.size() + added.size()));
        for (LONG r = 0; r < count; ++r) {
            SCOPED_TRACE("row " + std::to_string(r));
            const std::vector<double> row = sortedCosts(r);
            // std::cmp_less compares the signed row with the unsigned size by value. Rows below
            // this bound must hold the known origins in their old order, so each is checked
            // against one junction only.
            if (std::cmp_less(r, known.size())) {
                EXPECT_TRUE(same(row, oracleCosts(known[static_cast<size_t>(r)])));
                rows.push_back(known[static_cast<size_t>(r)]);
                continue;
            }
            // A row after the known ones may hold any added junction not yet matched. Erasing the
            // match keeps two rows from claiming the same junction; this is why the list is taken
            // by value.
            const auto match = std::find_if(added.begin(), added.end(), [&](int32_t junction) {
                return same(row, oracleCosts(junction));
            });
            EXPECT_NE(match, added.end());
            if (match != added.end()) {
                rows.push_back(*match);
                added.erase(match);
            }
        }
        return rows;
    };
    ASSERT_EQ(Class(u"Origins")->DeleteSearchedRows(nullptr), S_OK);
    Place(u"Origins", {kThree[0], kThree[1], 40, 8, 16});
    ASSERT_EQ(Solve(), S_OK);
    // Junctions 3, 25 and 40 are known, so only 8 and 16 are searched: 7 + 2 = 9.
    EXPECT_EQ(solver->SearchedSources(), 9U);
    std::vector<int32_t> rows = expectRows({kThree[0], kThree[1], 40}, {8, 16});
    // A row that matches no junction is left out of the list, so its length is settled before the
    // next step indexes it up to 4.
    ASSERT_EQ(rows.size(), 5U);
    // Rows 0 and 2 go; junction 12 is new.
    ASSERT_EQ(Class(u"Origins")->DeleteSearchedRows(nullptr), S_OK);
    Place(u"Origins", {kThree[1], 8, 16, 12});
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_EQ(solver->SearchedSources(), 10U);
    // The rows left move up: 1, 3 and 4 become 0, 1 and 2, and junction 12 takes row 3. Indexing
    // the list returned before keeps the expectation right whichever way round 8 and 16 were
    // stored.
    rows = expectRows({rows[1], rows[3], rows[4]}, {12});

    // The same for destinations: the first column and one in the middle go, and a new one is searched from
    // the four known origins.
    ASSERT_EQ(Class(u"Destinations")->DeleteSearchedRows(nullptr), S_OK);
    // Junctions 1 and 23, once columns 0 and 5, are gone and 10 is new, so 11 columns become 10.
    // The four origins are each searched for the new column: 10 + 4 = 14.
    columnJunctions = {5, 9, 14, 20, 30, 36, 42, 49, 44, 10};
    Place(u"Destinations", columnJunctions);
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_EQ(solver->SearchedSources(), 14U);
    ASSERT_EQ(matrix->get_DestinationCount(&columns), S_OK);
    EXPECT_EQ(columns, 10);
    // With nothing added, all four rows have to be the ones found before, in the same order,
    // against the new set of columns.
    expectRows(rows, {});
}

// Update mode after deletions alone: nothing is new, so nothing is searched, but the stored matrix must lose
// the deleted rows and columns and hold, for the locations left, what a fresh solve of them gives: the
// oracle's cost in every cell, every column reachable. Two destinations share junction 20 and so one
// column, which stays while either of them does.
TEST_F(TQODCostMatrixSolveTest, UpdateModeAfterDeletionsAloneLeavesWhatAFreshSolveOfTheRestGives) {
    const std::vector<int32_t> originJunctions = {3, 25, 40, 47};
    // Eleven rows but ten columns: junction 20 stands at positions 4 and 10.
    const std::vector<int32_t> destinationJunctions = {1, 5, 9, 14, 20, 23, 30, 36, 42, 49, 20};

    struct Case {
        const char* what;
        std::vector<size_t> origins;  // positions of the deleted ones
        std::vector<size_t> destinations;
    };

    const Case cases[] = {
        {"the first origin", {0}, {}},
        {"a middle origin", {2}, {}},
        {"the last origin", {3}, {}},
        {"all origins but one", {0, 1, 3}, {}},
        {"the first destination", {}, {0}},
        {"a middle destination", {}, {5}},
        {"the last two destinations", {}, {9, 10}},
        {"the first of two destinations on one junction", {}, {4}},
        {"the second of two destinations on one junction", {}, {10}},
        {"origins and destinations at both ends and in the middle", {0, 3}, {0, 5, 10}},
    };
    // What is left of the junctions and object ids after the deletions.
    auto keep = [](const auto& all, const std::vector<size_t>& deleted) {
        // The parameter deduces to a const reference, which has to be stripped to get a vector
        // that can be filled.
        std::remove_cvref_t<decltype(all)> left;
        for (size_t i = 0; i < all.size(); ++i) {
            if (std::find(deleted.begin(), deleted.end(), i) == deleted.end()) {
                left.push_back(all[i]);
            }
        }
        return left;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs the full matrix to delete from, so context and solver are built anew.
        ASSERT_NO_FATAL_FAILURE(SetUp());
        host::oracle::NodeGraph graph(*grid_->Model(), OracleOn(platform::text::ToUtf8(impedance_)));
        const std::vector<LONG> o = Place(u"Origins", originJunctions);
        const std::vector<LONG> d = Place(u"Destinations", destinationJunctions);
        ASSERT_EQ(Settings()->put_PopulateODLines(VARIANT_FALSE), S_OK);
        ASSERT_EQ(Settings()->put_MatrixResultType(2), S_OK);
        TQODCostMatrixSolver* solver = TQODCostMatrixSolver::From(solver_.Get());
        ASSERT_EQ(Solve(), S_OK);
        // The baseline: no later solve of this case may raise it.
        const size_t searched = solver->SearchedSources();
        ComPtr<ITQResult> stored;
        ASSERT_EQ(context_->get_Result(stored.GetAddressOf()), S_OK);
        ASSERT_TRUE(stored);

        for (const auto& [className, ids, deleted] :
             {std::tuple{u"Origins", &o, &c.origins}, std::tuple{u"Destinations", &d, &c.destinations}}) {
            // The ids were noted before the first deletion, so a position still means the same row
            // after others are gone. Rows are deleted singly, not replaced, and the remaining ones
            // keep their object ids.
            for (const size_t at : *deleted) {
                ComPtr<IRow> row;
                ASSERT_EQ(Class(className)->GetRow((*ids)[at], row.GetAddressOf()), S_OK);
                ASSERT_EQ(row->Delete(), S_OK);
            }
        }
        const std::vector<int32_t> originsLeft = keep(originJunctions, c.origins);
        const std::vector<int32_t> destinationsLeft = keep(destinationJunctions, c.destinations);
        // The columns left: the junctions in the order they first stood, of those still held.
        std::vector<int32_t> columns;
        // Built from the original list, not from what is left, because a column keeps the place of
        // its first destination. With position 4 deleted, junction 20 is only held by the last
        // row, yet its column stays between those of 14 and 23. With positions 9 and 10 deleted,
        // 49 loses its column and 20 does not, leaving nine.
        for (const int32_t j : destinationJunctions) {
            if (std::find(columns.begin(), columns.end(), j) == columns.end() &&
                std::find(destinationsLeft.begin(), destinationsLeft.end(), j) != destinationsLeft.end()) {
                columns.push_back(j);
            }
        }
        // Solved twice: the first drops the deleted ones, the second finds nothing new nor stale.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "after the deletions" : "once more unchanged");
            ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
            EXPECT_EQ(solver->SearchedSources(), searched);
            ComPtr<ITQResult> current;
            ASSERT_EQ(context_->get_Result(current.GetAddressOf()), S_OK);
            // Dropping rows and columns happens in the stored object too; it is not replaced.
            EXPECT_EQ(current.Get(), stored.Get());
            const ComPtr<ITQODCostMatrix> matrix = QueryAs<ITQODCostMatrix>(stored.Get());
            LONG rowCount = 0;
            LONG columnCount = 0;
            ASSERT_EQ(matrix->get_OriginCount(&rowCount), S_OK);
            ASSERT_EQ(matrix->get_DestinationCount(&columnCount), S_OK);
            ASSERT_EQ(rowCount, static_cast<LONG>(originsLeft.size()));
            ASSERT_EQ(columnCount, static_cast<LONG>(columns.size()));
            // The rows and columns left keep their order.
            for (LONG r = 0; r < rowCount; ++r) {
                LONG reachable = 0;
                ASSERT_EQ(matrix->GetReachableCount(r, &reachable), S_OK);
                // Catches a count that still includes deleted columns.
                EXPECT_EQ(reachable, columnCount) << "row " << r;
                const std::vector<double> costs = graph.DistancesFrom(originsLeft[static_cast<size_t>(r)]);
                for (LONG col = 0; col < columnCount; ++col) {
                    SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(col));
                    // Two steps lead to the expected cost: the matrix column gives a junction, and
                    // that junction less one gives the index in the oracle's costs.
                    const double want = costs[static_cast<size_t>(columns[static_cast<size_t>(col)] - 1)];
                    double cost = 0.0;
                    ASSERT_EQ(matrix->GetCost(r, col, 0, &cost), S_OK);
                    EXPECT_NEAR(cost, want, 1e-9 * std::max(1.0, want));
                }
            }
        }
    }
}

// The same unlocated point is met under both values of IgnoreInvalidLocations, then as the only
// origin, where ignoring it leaves nothing to solve from.
TEST_F(TQODCostMatrixSolveTest, UnlocatedPointsAreDroppedOrRefusedAndTooFewValidOnesFail) {
    Place(u"Origins", kThree);
    Place(u"Destinations", kThree);
    // A point far from every edge is not located.
    const host::testing::NamedPoint far[] = {{u"Far", 1.0e6, 1.0e6}};
    std::vector<LONG> farIds;
    ASSERT_EQ(host::testing::ContextFixture::InsertPoints(Class(u"Destinations").Get(), far, &farIds), S_OK);
    ASSERT_EQ(grid_->LocateRows(Class(u"Destinations").Get(), nullptr), S_OK);

    VARIANT_BOOL partial = VARIANT_FALSE;
    ASSERT_EQ(Solve(&partial), S_OK);
    // The point is left out and the solve still succeeds, but the partial flag tells the caller.
    // The nine lines are the 3 x 3 located pairs.
    EXPECT_EQ(partial, VARIANT_TRUE);
    EXPECT_EQ(Lines().size(), 9U);

    // Now the same data is refused as a whole instead of solved in part.
    ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())->put_IgnoreInvalidLocations(VARIANT_FALSE), S_OK);
    EXPECT_EQ(Solve(&partial), static_cast<HRESULT>(0x8004502C));
    EXPECT_EQ(TakeThreadError().description, u"Invalid locations detected.");

    // Without one valid origin nothing can be solved.
    ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())->put_IgnoreInvalidLocations(VARIANT_TRUE), S_OK);
    ASSERT_EQ(Class(u"Origins")->DeleteSearchedRows(nullptr), S_OK);
    // The far point becomes the only origin. Invalid locations are ignored again, so the failure
    // comes from the number of valid ones and not from the refusal above.
    ASSERT_EQ(host::testing::ContextFixture::InsertPoints(Class(u"Origins").Get(), far, nullptr), S_OK);
    ASSERT_EQ(grid_->LocateRows(Class(u"Origins").Get(), nullptr), S_OK);
    EXPECT_EQ(Solve(&partial), static_cast<HRESULT>(0x8004501D));
    EXPECT_EQ(TakeThreadError().description,
              u"Insufficient number of valid locations in \"Origins\" or \"Destinations\".");
}

// One origin that reaches nothing makes a partial result with a message; all origins reaching
// nothing makes a failure. Cutoffs of 0.001 bring both about, which works because no origin shares
// a junction with a destination and so none has a zero cost.
TEST_F(TQODCostMatrixSolveTest, OriginsWithoutLinesAreReportedAndNoLineAtAllFails) {
    const std::vector<LONG> o = Place(u"Origins", {kThree[0], kThree[1]});
    Place(u"Destinations", kTen);
    // The first origin's own cutoff lets it reach nothing (no destination stands on its junction).
    const ComPtr<ITable> origins = Class(u"Origins");
    LONG cutoffField = -1;
    ASSERT_EQ(origins->FindField(HxCore::BString(u"Cutoff_Minutes"), &cutoffField), S_OK);
    ASSERT_GE(cutoffField, 0);
    ComPtr<IRow> row;
    ASSERT_EQ(origins->GetRow(o[0], row.GetAddressOf()), S_OK);
    ASSERT_EQ(row->put_Value(cutoffField, HxCore::Variant(0.001)), S_OK);
    ASSERT_EQ(row->Store(), S_OK);

    VARIANT_BOOL partial = VARIANT_FALSE;
    ASSERT_EQ(Solve(&partial), S_OK);
    EXPECT_EQ(partial, VARIANT_TRUE);
    const std::vector<host::testing::MessageRecord> messages = host::testing::ReadMessages(messages_.Get());
    ASSERT_FALSE(messages.empty());
    // The note about the origin is the last message of the solve.
    EXPECT_EQ(messages.back().code, static_cast<LONG>(0x80045044));
    EXPECT_NE(messages.back().text.find(u"No \"ODLines\" found for \""), std::u16string::npos);
    for (const Line& line : Lines()) {
        // The limit belongs to the first origin alone, so the lines left are those of the second.
        EXPECT_EQ(line.originId, o[1]);
    }

    // The tiny cutoff now applies to all. The first origin's own value is cleared as well, so it
    // falls back on the default like the second.
    ASSERT_EQ(Settings()->put_DefaultCutoff(HxCore::Variant(0.001)), S_OK);
    ASSERT_EQ(row->put_Value(cutoffField, HxCore::Variant()), S_OK);
    ASSERT_EQ(row->Store(), S_OK);
    EXPECT_EQ(Solve(&partial), static_cast<HRESULT>(0x80045035));
    EXPECT_EQ(TakeThreadError().description, u"No solution found.");
}

// PrepareSolve reads the origins and destinations into the solver, where the per-origin getters
// and the following SolveBody find them. That preparation is used up by one solve.
TEST_F(TQODCostMatrixSolveTest, AnInnerUserPreparesFirstAndTheSolveSkipsThePreparation) {
    const std::vector<LONG> o = Place(u"Origins", kThree);
    Place(u"Destinations", kThree);
    const ComPtr<ITQODCostMatrixSolverImpl> inner = QueryAs<ITQODCostMatrixSolverImpl>(solver_.Get());
    LONG curb = -1;
    // Before the preparation even an existing origin's id is unknown to the getter.
    EXPECT_EQ(inner->GetOriginCurbApproach(o[0], &curb), E_INVALIDARG);
    (void)TakeThreadError();
    // The lines are emptied by hand because the solve below goes straight to SolveBody, without
    // the reset in the Solve helper.
    ASSERT_EQ(Class(u"ODLines")->Truncate(), S_OK);
    // Starts as true so that the false expected afterwards shows the call wrote it.
    VARIANT_BOOL partial = VARIANT_TRUE;
    ASSERT_EQ(inner->PrepareSolve(context_.Get(), messages_.Get(), nullptr, &partial), S_OK);
    EXPECT_EQ(partial, VARIANT_FALSE);
    ASSERT_EQ(inner->GetOriginCurbApproach(o[0], &curb), S_OK);
    EXPECT_EQ(curb, 0);
    LONG zone = -1;
    ASSERT_EQ(inner->GetOriginTimeZone(o[1], &zone), S_OK);
    EXPECT_EQ(zone, 0);
    // An id that is not among the prepared origins is refused after the preparation as well.
    EXPECT_EQ(inner->GetOriginTimeZone(9999, &zone), E_INVALIDARG);
    (void)TakeThreadError();

    // An origin added after the preparation is not solved: the solve takes what was prepared.
    Place(u"Origins", {40});
    ASSERT_EQ(TQODCostMatrixSolver::From(solver_.Get())
                  ->SolveBody(context_.Get(), messages_.Get(), nullptr, &partial),
              S_OK);
    // Three prepared origins by three destinations give 9; had the added origin been read, there
    // would be 12.
    EXPECT_EQ(Lines().size(), 9U);
    // The next solve prepares again.
    ASSERT_EQ(Solve(&partial), S_OK);
    // Four origins by three destinations: the new preparation picks up the origin at junction 40.
    EXPECT_EQ(Lines().size(), 12U);
}

// The tracker is cancelled before the solve starts, so the outcome does not depend on timing.
TEST_F(TQODCostMatrixSolveTest, ACancelledSearchFailsTheSolve) {
    Place(u"Origins", kThree);
    Place(u"Destinations", kTen);
    ComPtr<ITrackCancel> cancel;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
    ASSERT_EQ(cancel->Cancel(), S_OK);
    EXPECT_EQ(Solve(nullptr, cancel.Get()), E_ABORT);
    EXPECT_EQ(TakeThreadError().description, u"Solve operation cancelled by user.");
}

// The record is asked for through the solver overrides, and the caller's name set beforehand has
// to appear in it.
TEST_F(TQODCostMatrixSolveTest, PerformanceMetricsPostTheDiagnosticsRecord) {
    Place(u"Origins", kThree);
    Place(u"Destinations", kThree);
    ComPtr<IPropertySet> overrides;
    ASSERT_EQ(host::testing::CreateObject(CLSID_PropertySet, &overrides), S_OK);
    ASSERT_EQ(
        overrides->SetProperty(HxCore::BString(u"ReturnPerformanceMetrics"), HxCore::Variant(int32_t{1})),
        S_OK);
    ASSERT_EQ(QueryAs<ITQSolverOverrides>(solver_.Get())->put_SolverOverrides(overrides.Get()), S_OK);
    ASSERT_EQ(QueryAs<ITQSolverImpl>(solver_.Get())->put_Caller(HxCore::BString(u"Tests")), S_OK);
    ASSERT_EQ(Solve(), S_OK);
    const std::vector<host::testing::MessageRecord> messages = host::testing::ReadMessages(messages_.Get());
    ASSERT_FALSE(messages.empty());
    const host::testing::MessageRecord& last = messages.back();
    EXPECT_EQ(last.code, 30210);
    // Position 0 means the text starts with these members, in this order; the elapsed time varies
    // and is only looked for by its name.
    EXPECT_EQ(last.text.find(u"{\"Component\": \"TQODCostMatrixSolver\", \"Caller\": \"Tests\""), 0U)
        << platform::text::ToUtf8(last.text);
    EXPECT_NE(last.text.find(u"\"ElapsedTimeInSeconds\""), std::u16string::npos);
}

// The progressor of the cancel tracker serves the core: one step per search source and one for the output,
// each source named as it is searched, then the writing of ODLines; it goes back to the tracker hidden.
TEST_F(TQODCostMatrixSolveTest, TheProgressorNamesEachSearchAndTheOutput) {
    struct Case {
        const char* what;
        std::vector<int32_t> origins;
        std::vector<int32_t> destinations;
        LONG outputLines;
        // The full list in order, so a message too many or out of turn fails as well.
        std::vector<std::u16string> messages;
    };

    const Case cases[] = {
        {"from the origins",
         kThree,
         kTen,
         1,
         {u"Computing \"ODLines\" for \"JD\"", u"Computing \"ODLines\" for \"JZ\"",
          u"Computing \"ODLines\" for \"JV\"", u"Writing \"ODLines\""}},
        {"from the destinations, without line shapes",
         kTen,
         {3, 25},
         0,
         {u"Computing \"ODLines\" for \"JD\"", u"Computing \"ODLines\" for \"JZ\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(SetUp());
        Place(u"Origins", c.origins);
        Place(u"Destinations", c.destinations);
        ASSERT_EQ(Settings()->put_OutputLines(c.outputLines), S_OK);
        ComPtr<IStepProgressor> progressor;
        const ComPtr<ITrackCancel> cancel = TrackerWithProgressor(&progressor);
        ASSERT_EQ(Solve(nullptr, cancel.Get()), S_OK)
            << platform::text::ToUtf8(TakeThreadError().description);

        LONG count = 0;
        ASSERT_EQ(progressor->get_MessageCount(&count), S_OK);
        std::vector<std::u16string> messages;
        for (LONG i = 0; i < count; ++i) {
            HxCore::BString text;
            ASSERT_EQ(progressor->GetMessageAt(i, &text), S_OK);
            messages.emplace_back(text.View());
        }
        EXPECT_EQ(messages, c.messages);
        // One search per point on the smaller side: min(3, 10) = 3 in the first case, min(10, 2) =
        // 2 in the second.
        const LONG sources = static_cast<LONG>(std::min(c.origins.size(), c.destinations.size()));
        LONG value = -1;
        ASSERT_EQ(progressor->get_MaxRange(&value), S_OK);
        // Gives 4 and 3. The output step is part of the range even in the second case, where no
        // writing message is expected.
        EXPECT_EQ(value, sources + 1);
        ASSERT_EQ(progressor->get_StepCount(&value), S_OK);
        // The steps taken reach the end of the range, so the progressor is not left short when the
        // solve ends.
        EXPECT_EQ(value, sources + 1);
        ComPtr<IStepProgressor> after;
        ASSERT_EQ(cancel->get_Progressor(after.GetAddressOf()), S_OK);
        EXPECT_EQ(after.Get(), progressor.Get());
        // Starts as true so that the false expected below must come from the progressor.
        VARIANT_BOOL visible = VARIANT_TRUE;
        ASSERT_EQ(progressor->get_IsVisible(&visible), S_OK);
        EXPECT_EQ(visible, VARIANT_FALSE);
    }

    // A matrix-only solve on a context without ODLines names the class as the solver does.
    ComPtr<IClassContainer> classes;
    ASSERT_EQ(context_->get_Classes(classes.GetAddressOf()), S_OK);
    // The class goes away altogether, while the message checked at the end still has to carry its
    // name. The rows are those of the last case, whose first search starts at the destination
    // "JD".
    ASSERT_EQ(classes->Remove(HxCore::BString(u"ODLines")), S_OK);
    ASSERT_EQ(Settings()->put_PopulateODLines(VARIANT_FALSE), S_OK);
    ASSERT_EQ(Settings()->put_MatrixResultType(1), S_OK);
    ComPtr<IStepProgressor> progressor;
    const ComPtr<ITrackCancel> cancel = TrackerWithProgressor(&progressor);
    ASSERT_EQ(Solve(nullptr, cancel.Get()), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    HxCore::BString first;
    ASSERT_EQ(progressor->GetMessageAt(0, &first), S_OK);
    EXPECT_EQ(first.View(), u"Computing \"ODLines\" for \"JD\"");
}

// With the hierarchy the range also has a step per search target.
TEST_F(TQODCostMatrixSolveTest, WithTheHierarchyTheProgressorCountsTheTargetsToo) {
    // A grid with two hierarchy levels takes the place of the one from SetUp, and the solver is
    // told to use them.
    host::GridOptions options;
    options.hierarchyLevels = 2;
    ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid({.rows = 7, .cols = 7, .spacing = 100.0, .seed = 3},
                                                          options, u"Grid", &grid_),
              S_OK);
    ASSERT_NO_FATAL_FAILURE(BuildOn(grid_->Dataset()));
    ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())->put_UseHierarchy(VARIANT_TRUE), S_OK);

    struct Case {
        const char* what;
        std::vector<int32_t> origins;
        std::vector<int32_t> destinations;
        LONG steps;
    };

    // Three searches, one output step and ten targets make 14 in either direction, as the smaller
    // side is always searched and the larger one is the target.
    const Case cases[] = {
        {"from the origins", kThree, kTen, 3 + 1 + 10},
        {"from the destinations", kTen, kThree, 3 + 1 + 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows are cleared by hand: calling SetUp for the next case would bring back the grid
        // without a hierarchy.
        ASSERT_EQ(Class(u"Origins")->DeleteSearchedRows(nullptr), S_OK);
        ASSERT_EQ(Class(u"Destinations")->DeleteSearchedRows(nullptr), S_OK);
        Place(u"Origins", c.origins);
        Place(u"Destinations", c.destinations);
        ComPtr<IStepProgressor> progressor;
        const ComPtr<ITrackCancel> cancel = TrackerWithProgressor(&progressor);
        ASSERT_EQ(Solve(nullptr, cancel.Get()), S_OK)
            << platform::text::ToUtf8(TakeThreadError().description);
        LONG value = -1;
        ASSERT_EQ(progressor->get_MaxRange(&value), S_OK);
        EXPECT_EQ(value, c.steps);
    }
}

// With WriteLog on, each solve appends one line to LogFile: the time stamp, the matrix size, the times, the
// total cost of the ODLines and the adjacency queries of the searches. Without a LogFile, or with WriteLog
// off, nothing is written.
TEST_F(TQODCostMatrixSolveTest, WriteLogAppendsOneLinePerSolveToTheLogFile) {
    const std::vector<LONG> o = Place(u"Origins", kThree);
    const std::vector<LONG> d = Place(u"Destinations", kTen);
    // The process id in the name keeps test runs at the same time from writing to one file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("od-log-" + std::to_string(::getpid()) + ".txt");
    // Solves append, so lines left by an earlier run with the same id would spoil the count.
    std::filesystem::remove(file);
    const std::u16string name = platform::text::FromUtf8(file.string());
    constexpr const char16_t* kKey = u"Software\\ZANT\\Meridane\\ODCostMatrix";
    {
        // A log file is named here, so it is the switch alone that keeps the solve from writing.
        const platform::registry::ScopedValue off(HKEY_CURRENT_USER, kKey, u"WriteLog", 0);
        const platform::registry::ScopedValue logFile(HKEY_CURRENT_USER, kKey, u"LogFile", name);
        ASSERT_EQ(Solve(), S_OK);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    {
        const platform::registry::ScopedValue on(HKEY_CURRENT_USER, kKey, u"WriteLog", 1);
        // The switch is on but the log file's name went with the scope above, so this solve adds
        // no line.
        ASSERT_EQ(Solve(), S_OK);
        // From here on two finished solves and a cancelled one are logged, three lines in all.
        const platform::registry::ScopedValue logFile(HKEY_CURRENT_USER, kKey, u"LogFile", name);
        ASSERT_EQ(Solve(), S_OK);
        ASSERT_EQ(Solve(), S_OK);
        // A cancelled solve logs its line too.
        ComPtr<ITrackCancel> cancel;
        ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
        ASSERT_EQ(cancel->Cancel(), S_OK);
        EXPECT_EQ(Solve(nullptr, cancel.Get()), E_ABORT);
        (void)TakeThreadError();
    }
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Removed before the first assertion that could end the test, so a failure leaves no file
    // behind.
    std::filesystem::remove(file);
    ASSERT_EQ(lines.size(), 3U);
    double total = 0.0;
    // The last solve was cancelled, so the lines are made again to get the total the finished
    // solves must have logged.
    ASSERT_EQ(Solve(), S_OK);
    for (const Line& line : Lines()) {
        total += line.total;
    }
    // The groups are, in order, the total, algorithm, input and output times, the total cost and
    // the adjacency queries; the checks below use 1, 2, 5 and 6. The size reads origins by
    // destinations, 3x10.
    const std::regex format(
        R"(.+  {2}3x10  TotalTime (\d+\.\d{3})  AlgoTime (\d+\.\d{3})  InputTime (\d+\.\d{3})  )"
        R"(OutputTime (-?\d+\.\d{3})  TotalCost (\d+\.\d{6})  QueryAdjCount (\d+)  BytesMaterialized 0)");
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, format));
        EXPECT_GE(std::stod(match[1].str()), std::stod(match[2].str()));
        // Only the two finished solves have a cost to compare; the third line is the cancelled
        // one, held to the format and the times. The logged cost has six decimals, so rounding can
        // take it up to 5e-7 from the sum, well within 1e-5.
        if (i < 2) {
            EXPECT_NEAR(std::stod(match[5].str()), total, 1e-5);
            EXPECT_GT(std::stol(match[6].str()), 0);
        }
    }
}

// Each solve first resets the Status values a solve sets (here a stale "Not reached"), writing only the rows
// that change; a core that fails after writing lines leaves no ODLines rows, and one that fails with a matrix
// result leaves no result on the context.
TEST_F(TQODCostMatrixSolveTest, ASolveResetsStaleStatusValuesAndAFailedCoreItsOutputs) {
    Place(u"Origins", kThree);
    const std::vector<LONG> d = Place(u"Destinations", kTen);
    const ComPtr<ITable> destinations = Class(u"Destinations");
    LONG statusField = -1;
    ASSERT_EQ(destinations->FindField(HxCore::BString(u"Status"), &statusField), S_OK);
    ComPtr<IRow> row;
    ASSERT_EQ(destinations->GetRow(d[4], row.GetAddressOf()), S_OK);
    ASSERT_EQ(row->put_Value(statusField, HxCore::Variant(int32_t{5})), S_OK);
    ASSERT_EQ(row->Store(), S_OK);
    // Runs one solve and returns how many rows it updated, by cursor or by Store. The hooks are
    // set up inside, so the test's own Store above is not counted, and their scope ends any
    // injected failure with the call. SolveBody is called directly to leave the helper's reset out
    // of the count.
    const auto updatesOfSolve = [this](HRESULT expected, std::string_view failing, ITrackCancel* cancel) {
        const host::testing::ScopedHooks hooks;
        if (!failing.empty()) {
            // Makes the first call of the named method fail.
            host::testing::FailAt(failing, 1, E_FAIL);
        }
        EXPECT_EQ(TQODCostMatrixSolver::From(solver_.Get())
                      ->SolveBody(context_.Get(), messages_.Get(), cancel, &partial_),
                  expected);
        (void)TakeThreadError();
        return host::testing::CallCount("ICursor.UpdateRow") + host::testing::CallCount("IRow.Store");
    };
    // Ten destinations were placed but one holds a stale status, so one write is expected, not
    // ten.
    EXPECT_EQ(updatesOfSolve(S_OK, "", nullptr), 1U);
    // The row is fetched again, because the object held from before has the value written by the
    // test.
    ASSERT_EQ(destinations->GetRow(d[4], row.ReleaseAndGetAddressOf()), S_OK);
    HxCore::Variant status;
    ASSERT_EQ(row->get_Value(statusField, &status), S_OK);
    EXPECT_EQ(status.lVal, 0);
    EXPECT_EQ(Lines().size(), 30U);
    // Nothing is stale any more, so the solve writes no row of the inputs at all.
    EXPECT_EQ(updatesOfSolve(S_OK, "", nullptr), 0U);

    // The lines were inserted when the cursor's flush failed.
    EXPECT_EQ(updatesOfSolve(E_FAIL, "ICursor.Flush", nullptr), 0U);
    // Lines of the earlier, successful solves are gone too, so a failed solve cannot be mistaken
    // for its predecessor.
    EXPECT_TRUE(Lines().empty());

    // Switches to a matrix result, with the cancelled tracker as the cause of failure in the core.
    ASSERT_EQ(Settings()->put_PopulateODLines(VARIANT_FALSE), S_OK);
    ASSERT_EQ(Settings()->put_MatrixResultType(1), S_OK);
    ComPtr<ITrackCancel> cancel;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
    ASSERT_EQ(cancel->Cancel(), S_OK);
    EXPECT_EQ(updatesOfSolve(E_ABORT, "", cancel.Get()), 0U);
    ComPtr<ITQResult> current;
    ASSERT_EQ(context_->get_Result(current.GetAddressOf()), S_OK);
    // No result object stays on the context, not even an empty or invalid one.
    EXPECT_EQ(current, nullptr);
}

// The notes depend on the LogIndexUsage value alone: the first solve posts nothing, the second, on
// the same data, exactly two messages.
TEST_F(TQODCostMatrixSolveTest, WithoutARouteIndexTheLoggedNoteSaysNoneWasUsed) {
    Place(u"Origins", kThree);
    Place(u"Destinations", kThree);
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_TRUE(host::testing::ReadMessages(messages_.Get()).empty());
    // Stays set to the end of the test, so the cancelled solve below is covered by it as well.
    const platform::registry::ScopedValue log(HKEY_CURRENT_USER, kRouteIndexSettingsKey, u"LogIndexUsage", 1);
    ASSERT_EQ(Solve(), S_OK);
    // The whole list is compared, which works because the solve before it left the list empty.
    EXPECT_EQ(host::testing::ReadMessages(messages_.Get()),
              (std::vector<host::testing::MessageRecord>{
                  {50, 0x45002, u"This network does not have any route index files."},
                  {50, 0x45002, u"The route index was not used."}}));

    // A solve whose core fails (here: cancelled) notes it too.
    ComPtr<ITrackCancel> cancel;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
    ASSERT_EQ(cancel->Cancel(), S_OK);
    (void)messages_->RemoveAll();
    EXPECT_EQ(Solve(nullptr, cancel.Get()), E_ABORT);
    (void)TakeThreadError();
    const std::vector<host::testing::MessageRecord> failed = host::testing::ReadMessages(messages_.Get());
    ASSERT_FALSE(failed.empty());
    // The note comes last, after whatever the failure itself posted.
    EXPECT_EQ(failed.back().text, u"The route index was not used.");
}

// Every allocation of a whole solve fails once in turn: the solve fails with E_OUTOFMEMORY or gives the
// lines of a clean solve, and the next solve gives them again.
TEST_F(TQODCostMatrixSolveTest, EveryAllocationOfASolveCanFail) {
    // Two origins and three destinations keep one solve small, since the sweep repeats it for each
    // allocation it makes.
    Place(u"Origins", {3, 25});
    Place(u"Destinations", {1, 14, 47});
    const auto outputs = [&] {
        std::ostringstream text;
        // Seventeen significant digits are enough to tell any two doubles apart, so equal texts
        // mean equal totals and not merely close ones.
        text.precision(17);
        for (const Line& line : Lines()) {
            text << line << '\n';
        }
        return text.str();
    };
    const testsupport::SolveSweepResult sweep =
        testsupport::SweepSolveAllocations([&] { return Solve(); }, outputs);
    // At least one injected failure must have reached the solve's result; otherwise a sweep that
    // injected nothing would pass as well.
    EXPECT_GT(sweep.failed, 0u);
}

}  // namespace
}  // namespace meridane::testing
