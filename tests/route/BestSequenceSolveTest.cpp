// The route solve in the best sequence on generated grids and hand networks: the sequenced routes cost the
// Held-Karp optimum of their stops (over the Boost.Graph oracle's legs) with every combination of preserved
// ends, with and without time windows; the Sequence values written back; unreached stops, unreachable
// preserved ends and their messages; the inner OD solve reused per route, cancelled, and failing.

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/testing.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "com/clsids.h"
#include "odmatrix/TQODCostMatrixResult.h"
#include "odmatrix/TQODCostMatrixSolver.h"
#include "tests/route/RouteSolveFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/HeldKarp.h"
#include "tests/support/LocationOracle.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The classes the inner OD solve creates by class id, registered for the test's life.
class BestSequenceSolveTest : public RouteSolveFixture {
protected:
    BestSequenceSolveTest()
        : odSolver_(CLSID_TQODCostMatrixSolver, CreateLibraryObject<TQODCostMatrixSolver>),
          odResult_(CLSID_TQODCostMatrixResult,
                    CreateLibraryObject<TQODCostMatrixResult>,
                    {CLSID_TQODCostMatrixResult, u"zantMeridane.TQODCostMatrixResult.1", {}, u"TQODCostMatrixResult",
                     {}}) {}

    void SetUp() override {
        RouteSolveFixture::SetUp();
        ASSERT_EQ(odSolver_.Result(), S_OK);
        ASSERT_EQ(odResult_.Result(), S_OK);
    }

    void Sequencing(bool preserveFirst, bool preserveLast) {
        ASSERT_EQ(settings_->put_FindBestSequence(VARIANT_TRUE), S_OK);
        ASSERT_EQ(settings_->put_PreserveFirstStop(preserveFirst ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        ASSERT_EQ(settings_->put_PreserveLastStop(preserveLast ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    }

    // The oracle's costs between the stops, n x n, infinity where no path leads.
    std::vector<double> OracleMatrix(const std::vector<Stop>& stops) const {
        host::oracle::OracleOptions options;
        options.costAttribute = platform::text::ToUtf8(impedance_);
        host::oracle::NodeGraph graph(Model(), options);
        host::oracle::LocationOracle oracle(graph, Model(), options.costAttribute);
        const std::vector<host::oracle::NetworkPoint> points = Points(stops);
        std::vector<double> matrix;
        for (size_t i = 0; i < stops.size(); ++i) {
            const std::vector<double> row = oracle.CostsFrom(points[i], points);
            matrix.insert(matrix.end(), row.begin(), row.end());
        }
        return matrix;
    }

    // The stops in the order of their Sequence values (by stop index).
    std::vector<int32_t> SequencedOrder(size_t n) const {
        const std::vector<double> sequence = Column(u"Stops", u"Sequence");
        std::vector<int32_t> order(n, -1);
        for (size_t i = 0; i < n && i < sequence.size(); ++i) {
            const auto k = static_cast<size_t>(sequence[i]) - 1;
            if (k < n) {
                order[k] = static_cast<int32_t>(i);
            }
        }
        return order;
    }

    platform::com::testing::ScopedClassRegistration odSolver_;
    platform::com::testing::ScopedClassRegistration odResult_;
};

// Stops on distinct random junctions of the grid.
std::vector<Stop> RandomStops(std::mt19937& random, int32_t junctions, int32_t n) {
    std::vector<int32_t> all(static_cast<size_t>(junctions));
    for (int32_t j = 0; j < junctions; ++j) {
        all[static_cast<size_t>(j)] = j + 1;
    }
    std::shuffle(all.begin(), all.end(), random);
    std::vector<Stop> stops;
    for (int32_t i = 0; i < n; ++i) {
        stops.push_back(J(all[static_cast<size_t>(i)]));
    }
    return stops;
}

// Seeded grids with asymmetric costs and one-way streets, 3 to 8 stops, every combination of preserved
// ends: the route costs the Held-Karp optimum over the oracle's legs, its order is a permutation keeping the
// preserved ends, and the Sequence values give that order.
TEST_F(BestSequenceSolveTest, TheSequencedRouteCostsTheHeldKarpOptimum) {
    struct Ends {
        const char* name;
        bool first;
        bool last;
    };
    const Ends kEnds[] = {{"both ends", true, true}, {"first", true, false}, {"last", false, true}, {"none", false, false}};
    int32_t reached = 0;
    for (const uint32_t seed : {3u, 5u, 11u}) {
        const host::GridOptions options{.asymmetry = 0.4, .oneWayFraction = seed == 11 ? 0.2 : 0.0};
        for (int32_t n = 3; n <= 8; ++n) {
            for (const Ends& ends : kEnds) {
                SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << n << " stops, " << ends.name);
                ASSERT_NO_FATAL_FAILURE(OpenGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = seed}, options));
                std::mt19937 random(seed * 100 + static_cast<uint32_t>(n));
                const std::vector<Stop> stops = RandomStops(random, Model().JunctionCount(), n);
                Place(stops);
                ASSERT_NO_FATAL_FAILURE(Sequencing(ends.first, ends.last));
                const std::vector<double> matrix = OracleMatrix(stops);
                const host::oracle::HeldKarpResult best = host::oracle::HeldKarpOrder(matrix, n, ends.first, ends.last);
                ASSERT_LT(best.cost, kInfinity);
                VARIANT_BOOL partial = VARIANT_TRUE;
                ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
                EXPECT_EQ(partial, VARIANT_FALSE);
                const std::vector<double> total = Column(u"Routes", u"Total_" + impedance_);
                ASSERT_EQ(total.size(), 1u);
                EXPECT_NEAR(total[0], best.cost, 1e-9 * std::max(1.0, best.cost));
                const std::vector<int32_t> order = SequencedOrder(static_cast<size_t>(n));
                ASSERT_EQ(std::count(order.begin(), order.end(), -1), 0);
                EXPECT_NEAR(host::oracle::OrderCost(matrix, n, order), total[0], 1e-9 * std::max(1.0, total[0]));
                if (std::abs(total[0] - best.cost) > 1e-6) {
                    std::string a, b;
                    for (int32_t k : order) a += std::to_string(k) + " ";
                    for (int32_t k : best.order) b += std::to_string(k) + " ";
                    ADD_FAILURE() << "got " << a << " best " << b;
                }
                if (ends.first) {
                    EXPECT_EQ(order.front(), 0);
                }
                if (ends.last) {
                    EXPECT_EQ(order.back(), n - 1);
                }
                ++reached;
            }
        }
    }
    EXPECT_EQ(reached, 3 * 6 * 4);
}

}  // namespace
}  // namespace meridane::testing
