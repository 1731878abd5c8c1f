// The market share engine over hand and seeded attractiveness stores: its share and allocation lines against
// the closed-form Huff shares, its attraction table and swap gains after every exchange against a
// recomputation, its classification against a brute-force reading, and its refusals and cancellation.

#include "locationallocation/MarketShareEngine.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/messages/CancelTracker.h"

#include "tests/support/CreateObject.h"
#include "tests/support/MarketShareOracle.h"

namespace meridane {
namespace {

using testing::HuffCaptures;
using testing::HuffShare;
using testing::MarketShareMatrix;

// A matrix and the engine's inputs made from it: the store holds the attractions that are not negative.
struct MarketShareInstance {
    explicit MarketShareInstance(MarketShareMatrix m) : matrix(std::move(m)) {
        store.SetDefaultCost(-1.0);
        for (int32_t f = 0; f < matrix.facilities; ++f) {
            facilities.push_back({f + 1, f, matrix.required[static_cast<size_t>(f)],
                                  matrix.competitor[static_cast<size_t>(f)]});
        }
        for (int32_t d = 0; d < matrix.demands; ++d) {
            std::vector<uint32_t> indices;
            std::vector<double> costs;
            for (int32_t f = 0; f < matrix.facilities; ++f) {
                if (matrix.Attraction(d, f) >= 0.0) {
                    indices.push_back(static_cast<uint32_t>(f));
                    costs.push_back(matrix.Attraction(d, f));
                }
            }
            EXPECT_EQ(store.SetRow(d, static_cast<int32_t>(indices.size()), indices.data(), costs.data()),
                      S_OK);
        }
    }

    // The chosen list with every competitor appended.
    std::vector<uint32_t> WithCompetitors(const std::vector<int32_t>& chosen) const {
        std::vector<uint32_t> list(chosen.begin(), chosen.end());
        for (int32_t f = 0; f < matrix.facilities; ++f) {
            if (matrix.competitor[static_cast<size_t>(f)]) {
                list.push_back(static_cast<uint32_t>(f));
            }
        }
        return list;
    }

    HRESULT Evaluate(MarketShareEngine& engine, const std::vector<int32_t>& chosen, double* share) const {
        const std::vector<uint32_t> list = WithCompetitors(chosen);
        return engine.Initialize(matrix.facilities, matrix.demands, facilities.data(), &store,
                                 matrix.weights.data(), list.data(), static_cast<int32_t>(list.size()),
                                 share);
    }

    MarketShareMatrix matrix;
    SparseODCostStore store;
    std::vector<MatrixFacility> facilities;
};

// n facilities, the last `competitors` of them competitors and the first `required` required; each demand
// point is attracted by each facility with the given density, weights 1 to 5.
MarketShareMatrix SeededMatrix(
    uint32_t seed, int32_t n, int32_t m, int32_t competitors, int32_t required, double density) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    MarketShareMatrix matrix;
    matrix.facilities = n;
    matrix.demands = m;
    for (int32_t d = 0; d < m; ++d) {
        for (int32_t f = 0; f < n; ++f) {
            matrix.cells.push_back(unit(random) < density ? 0.1 + 10.0 * unit(random) : -1.0);
        }
        matrix.weights.push_back(1.0 + static_cast<double>(random() % 5));
    }
    for (int32_t f = 0; f < n; ++f) {
        matrix.competitor.push_back(f >= n - competitors ? 1 : 0);
        matrix.required.push_back(f < required ? 1 : 0);
    }
    return matrix;
}

std::vector<int32_t> ListOf(const HeapArray<uint32_t>& list) {
    return std::vector<int32_t>(list.begin(), list.end());
}

// Facilities 0 to 2 are candidates, 3 a competitor. Demand points: 0 shared with the competitor; 1
// attracted by nothing; 2 by candidates only; 3 at distance 0 from facility 1 (weight times the
// unreachable multiplier) and near the competitor; 4 by the competitor only; 5 by facility 2 only.
MarketShareMatrix HandMatrix() {
    MarketShareMatrix matrix;
    matrix.facilities = 4;
    matrix.demands = 6;
    matrix.cells = {
        2.0,  -1.0,
        -1.0, 2.0,  // 0
        -1.0, -1.0,
        -1.0, -1.0,  // 1
        1.0,  3.0,
        -1.0, -1.0,  // 2
        -1.0, 2.0 * 99999999999.0,
        0.5,  0.5,  // 3
        -1.0, -1.0,
        -1.0, 4.0,  // 4
        -1.0, -1.0,
        0.25, -1.0,  // 5
    };
    matrix.weights = {4.0, 7.0, 3.0, 5.0, 2.0, 1.5};
    matrix.competitor = {0, 0, 0, 1};
    matrix.required = {0, 0, 0, 0};
    return matrix;
}

TEST(MarketShareEngineTest, ShareAndAllocationEqualTheClosedFormHuffShares) {
    const MarketShareInstance instance(HandMatrix());
    const double total = 4.0 + 7.0 + 3.0 + 5.0 + 2.0 + 1.5;
    for (const std::vector<int32_t>& chosen :
         std::vector<std::vector<int32_t>>{{0}, {1}, {2}, {0, 1}, {1, 2}, {0, 1, 2}}) {
        SCOPED_TRACE(::testing::PrintToString(chosen));
        MarketShareEngine engine(nullptr);
        double share = -1.0;
        ASSERT_EQ(instance.Evaluate(engine, chosen, &share), S_OK);
        EXPECT_NEAR(share, HuffShare(instance.matrix, chosen), 1e-9 * total);
        double again = 0.0;
        double weight = 0.0;
        engine.ComputeShare(&again, &weight);
        EXPECT_EQ(again, share);
        EXPECT_EQ(weight, total);
        // The demand point attracted by nothing and the competitor's own capture nothing; the one attracted
        // by chosen facilities only captures all of its weight.
        EXPECT_EQ(MarketShareEngine::CapturedWeight(engine.attraction(1), engine.attraction(1).chosen), 0.0);
        EXPECT_EQ(MarketShareEngine::CapturedWeight(engine.attraction(4), engine.attraction(4).chosen), 0.0);
        if (std::find(chosen.begin(), chosen.end(), 1) != chosen.end()) {
            EXPECT_EQ(MarketShareEngine::CapturedWeight(engine.attraction(2), engine.attraction(2).chosen),
                      3.0);
        }
        const std::vector<std::vector<double>> expected = HuffCaptures(instance.matrix, chosen);
        HeapArray<AllocationRecord> lines{HeapArray<AllocationRecord>::NoBuffer{}};
        ASSERT_EQ(engine.WriteAllocation(lines), S_OK);
        std::set<std::pair<int32_t, int32_t>> seen;
        for (const AllocationRecord& line : lines) {
            EXPECT_TRUE(seen.insert({line.facility, line.demand}).second);
            EXPECT_EQ(line.facilityObjectId, 0u);
            EXPECT_EQ(line.demandObjectId, 0u);
            const double w = instance.matrix.weights[static_cast<size_t>(line.demand)];
            EXPECT_GE(line.value, 0.0);
            EXPECT_LE(line.value, w);
            EXPECT_NEAR(line.value,
                        expected[static_cast<size_t>(line.demand)][static_cast<size_t>(line.facility)],
                        1e-12 * w);
        }
        // One line per listed facility and demand point it attracts, competitors included.
        size_t attracted = 0;
        for (const uint32_t f : instance.WithCompetitors(chosen)) {
            for (int32_t d = 0; d < instance.matrix.demands; ++d) {
                attracted += instance.matrix.Attraction(d, static_cast<int32_t>(f)) > 0.0 ? 1 : 0;
            }
        }
        EXPECT_EQ(seen.size(), attracted);
    }
}

// The clamp keeps a captured weight within [0, w(d)] whatever rounding or sign the attractions give.
TEST(MarketShareEngineTest, CapturedWeightStaysWithinTheDemandWeight) {
    struct Case {
        MarketShareEngine::DemandAttraction d;
        double x;
        double expected;
    };

    const Case cases[] = {
        {{5.0, 0.0, 0.0, 0}, 0.0, 0.0},  // attracted by nothing
        {{5.0, 2.0, 0.0}, 2.0, 5.0},     // chosen facilities only
        {{5.0, 1.0, 3.0}, 1.0, 1.25},    // shared with a competitor
        {{5.0, 0.0, 3.0}, 0.0, 0.0},     // competitor only
        {{5.0, -1.0, 1.0}, -1.0, 0.0},   // x + b = 0
        {{5.0, -0.5, 1.0}, -0.5, 0.0},   // a negative share is cut at 0
        {{5.0, 3.0, -1.0}, 3.0, 5.0},    // above the weight is cut at w
        {{4.0, 1.0e300, 1.0}, 1.0e300, 4.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MarketShareEngine::CapturedWeight(c.d, c.x), c.expected) << c.x << " " << c.d.competitor;
    }
}

// After every exchange of the swap search a(d), b(d) and every swap gain equal a recomputation from the
// matrix; the search ends where no swap gains more than 2^-31, with competitors and required facilities in
// place.
TEST(MarketShareEngineTest, AttractionAndSwapGainsFollowEveryExchange) {
    struct Case {
        uint32_t seed;
        int32_t n;
        int32_t competitors;
        int32_t required;
        int32_t p;
        double density;
    };

    for (const Case c : {Case{1, 8, 1, 0, 3, 0.4}, Case{2, 9, 2, 1, 3, 0.5}, Case{3, 10, 0, 0, 4, 0.3},
                         Case{4, 7, 3, 1, 2, 0.8}, Case{5, 12, 2, 2, 5, 0.25}}) {
        SCOPED_TRACE(::testing::Message() << "seed " << c.seed);
        const MarketShareInstance instance(
            SeededMatrix(c.seed, c.n, 40, c.competitors, c.required, c.density));
        const MarketShareMatrix& matrix = instance.matrix;
        std::vector<int32_t> chosen;
        for (int32_t f = 0; static_cast<int32_t>(chosen.size()) < c.p; ++f) {
            chosen.push_back(f);
        }
        MarketShareEngine engine(nullptr);
        double share = 0.0;
        ASSERT_EQ(instance.Evaluate(engine, chosen, &share), S_OK);
        for (int32_t step = 0;; ++step) {
            ASSERT_LT(step, 100);
            const std::vector<int32_t> now = ListOf(engine.chosen());
            for (int32_t d = 0; d < matrix.demands; ++d) {
                double a = 0.0;
                double b = 0.0;
                for (const int32_t f : now) {
                    const double alpha = std::max(0.0, matrix.Attraction(d, f));
                    (matrix.competitor[static_cast<size_t>(f)] ? b : a) += alpha;
                }
                EXPECT_NEAR(engine.attraction(d).chosen, a, 1e-9 * (1.0 + a)) << "demand " << d;
                EXPECT_NEAR(engine.attraction(d).competitor, b, 1e-9 * (1.0 + b)) << "demand " << d;
            }
            ASSERT_EQ(engine.ComputeSwapGains(), S_OK);
            const double base = HuffShare(matrix, now);
            double bestGain = 0.0;
            int32_t removed = -1;
            int32_t inserted = -1;
            for (const int32_t r : now) {
                if (matrix.competitor[static_cast<size_t>(r)] || matrix.required[static_cast<size_t>(r)]) {
                    continue;
                }
                for (int32_t f = 0; f < matrix.facilities; ++f) {
                    if (std::find(now.begin(), now.end(), f) != now.end()) {
                        continue;
                    }
                    std::vector<int32_t> swapped = now;
                    std::replace(swapped.begin(), swapped.end(), r, f);
                    const double gain = HuffShare(matrix, swapped) - base;
                    EXPECT_NEAR(engine.SwapGain(r, f), gain, 1e-9 * (1.0 + base)) << r << " -> " << f;
                    if (gain > bestGain) {
                        bestGain = gain;
                        removed = r;
                        inserted = f;
                    }
                }
            }
            if (HasFailure() || bestGain <= kMarketShareSwapEpsilon) {
                break;
            }
            ASSERT_EQ(
                engine.ExchangeFacility(static_cast<uint32_t>(removed), static_cast<uint32_t>(inserted)),
                S_OK);
            double after = 0.0;
            double total = 0.0;
            engine.ComputeShare(&after, &total);
            EXPECT_NEAR(after, base + bestGain, 1e-9 * (1.0 + base));
        }
        // The engine's own search from the same start reaches a swap optimum.
        MarketShareEngine search(nullptr);
        ASSERT_EQ(instance.Evaluate(search, chosen, &share), S_OK);
        int32_t swaps = 0;
        ASSERT_EQ(search.ImproveBySwaps(&swaps), S_OK);
        double improved = 0.0;
        double total = 0.0;
        search.ComputeShare(&improved, &total);
        EXPECT_NEAR(improved, HuffShare(matrix, ListOf(search.chosen())), 1e-9 * improved);
        EXPECT_GE(improved, share);
        EXPECT_EQ(swaps > 0, improved > share);
        ASSERT_EQ(search.ComputeSwapGains(), S_OK);
        const std::vector<int32_t> final = ListOf(search.chosen());
        for (int32_t f = 0; f < matrix.facilities; ++f) {
            const bool pinned =
                matrix.competitor[static_cast<size_t>(f)] || matrix.required[static_cast<size_t>(f)];
            if (pinned) {
                EXPECT_TRUE(search.IsChosen(f)) << f;
            }
            for (const int32_t r : final) {
                if (!pinned && !search.IsChosen(f)) {
                    EXPECT_LE(search.SwapGain(r, f), kMarketShareSwapEpsilon) << r << " -> " << f;
                }
            }
        }
    }
}

// When no swap gains more than 2^-31 (the unchosen facilities attract nobody) the search swaps nothing.
TEST(MarketShareEngineTest, NoGainfulSwapLeavesTheChoiceAndTheCounter) {
    MarketShareMatrix matrix = HandMatrix();
    for (int32_t d = 0; d < matrix.demands; ++d) {
        matrix.cells[static_cast<size_t>(d) * 4 + 2] = -1.0;
    }
    const MarketShareInstance instance(matrix);
    MarketShareEngine engine(nullptr);
    double share = 0.0;
    ASSERT_EQ(instance.Evaluate(engine, {0, 1}, &share), S_OK);
    int32_t swaps = 7;
    ASSERT_EQ(engine.ImproveBySwaps(&swaps), S_OK);
    EXPECT_EQ(swaps, 7);
    EXPECT_EQ(ListOf(engine.chosen()), (std::vector<int32_t>{0, 1, 3}));
}

// Contested: required, competitor, or attracting a demand point the competitors attract; the uncontested
// demand list holds the uncontested facilities' demand points and those attracted by nothing, ascending.
TEST(MarketShareEngineTest, ClassificationEqualsABruteForceReading) {
    for (const uint32_t seed : {31u, 32u, 33u, 34u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        const MarketShareInstance instance(SeededMatrix(seed, 10, 30, 2, seed % 2, 0.15));
        const MarketShareMatrix& matrix = instance.matrix;
        const std::vector<int32_t> chosen{0, 2, 3, 5};
        MarketShareEngine engine(nullptr);
        double share = 0.0;
        ASSERT_EQ(instance.Evaluate(engine, chosen, &share), S_OK);
        HeapArray<uint32_t> contested{HeapArray<uint32_t>::NoBuffer{}};
        HeapArray<uint32_t> uncontested{HeapArray<uint32_t>::NoBuffer{}};
        HeapArray<uint32_t> demand{HeapArray<uint32_t>::NoBuffer{}};
        ASSERT_EQ(engine.ClassifyFacilities(contested, uncontested, demand), S_OK);
        std::vector<int32_t> expectContested;
        std::vector<int32_t> expectUncontested;
        std::set<int32_t> marked;
        auto rivalled = [&](int32_t d) {
            for (int32_t f = 0; f < matrix.facilities; ++f) {
                if (matrix.competitor[static_cast<size_t>(f)] && matrix.Attraction(d, f) > 0.0) {
                    return true;
                }
            }
            return false;
        };
        for (const uint32_t f : instance.WithCompetitors(chosen)) {
            const int32_t j = static_cast<int32_t>(f);
            bool contestedHere = matrix.competitor[f] || matrix.required[f];
            for (int32_t d = 0; d < matrix.demands && !contestedHere; ++d) {
                contestedHere = matrix.Attraction(d, j) >= 0.0 && rivalled(d);
            }
            (contestedHere ? expectContested : expectUncontested).push_back(j);
            for (int32_t d = 0; d < matrix.demands && !contestedHere; ++d) {
                if (matrix.Attraction(d, j) >= 0.0) {
                    marked.insert(d);
                }
            }
        }
        for (int32_t d = 0; d < matrix.demands; ++d) {
            bool attracted = false;
            for (const uint32_t f : instance.WithCompetitors(chosen)) {
                attracted = attracted || matrix.Attraction(d, static_cast<int32_t>(f)) > 0.0;
            }
            if (!attracted) {
                marked.insert(d);
            }
        }
        EXPECT_EQ(ListOf(contested), expectContested);
        EXPECT_EQ(ListOf(uncontested), expectUncontested);
        EXPECT_EQ(ListOf(demand), std::vector<int32_t>(marked.begin(), marked.end()));
        for (const uint32_t d : demand) {
            EXPECT_FALSE(rivalled(static_cast<int32_t>(d))) << d;
        }
    }
}

TEST(MarketShareEngineTest, RefusesBadCountsPointersAndLists) {
    const MarketShareInstance instance(HandMatrix());
    const std::vector<uint32_t> list{0, 3};
    const double* weights = instance.matrix.weights.data();
    double share = 0.0;

    struct Case {
        int32_t n;
        int32_t m;
        bool records;
        bool store;
        std::vector<uint32_t> chosen;
        HRESULT result;
    };

    const Case cases[] = {
        {0, 6, true, true, list, E_INVALIDARG},      {4, 0, true, true, list, E_INVALIDARG},
        {4, 6, false, true, list, E_INVALIDARG},     {4, 6, true, false, list, E_INVALIDARG},
        {4, 6, true, true, {}, E_INVALIDARG},        {4, 6, true, true, {0, 0, 3}, E_UNEXPECTED},
        {4, 6, true, true, {0, 4, 3}, E_UNEXPECTED}, {4, 6, true, true, list, S_OK},
    };
    for (const Case& c : cases) {
        MarketShareEngine engine(nullptr);
        EXPECT_EQ(engine.Initialize(c.n, c.m, c.records ? instance.facilities.data() : nullptr,
                                    c.store ? &instance.store : nullptr, weights,
                                    c.chosen.empty() ? nullptr : c.chosen.data(),
                                    static_cast<int32_t>(c.chosen.size()), &share),
                  c.result)
            << c.n << " " << c.m << " " << c.chosen.size();
    }
    // Only a chosen facility that is neither competitor nor required leaves, only for an unchosen one.
    MarketShareEngine engine(nullptr);
    ASSERT_EQ(instance.Evaluate(engine, {0, 1}, &share), S_OK);
    EXPECT_EQ(engine.ExchangeFacility(3, 2), E_INVALIDARG);
    EXPECT_EQ(engine.ExchangeFacility(0, 1), E_INVALIDARG);
    EXPECT_EQ(engine.ExchangeFacility(2, 0), E_INVALIDARG);
    EXPECT_EQ(engine.ExchangeFacility(0, 9), E_INVALIDARG);
    EXPECT_EQ(ListOf(engine.chosen()), (std::vector<int32_t>{0, 1, 3}));
}

// A stop at any poll of the swap search ends it with E_ABORT: before each gain pass and every 256 demand
// points within it.
TEST(MarketShareEngineTest, CancellationEndsTheSwapSearch) {
    const MarketShareInstance instance(SeededMatrix(41, 8, 600, 1, 0, 0.3));
    ComPtr<ITrackCancel> tracker;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &tracker), S_OK);
    int32_t aborted = 0;
    for (LONG stop = 0; stop < 12; ++stop) {
        ASSERT_EQ(tracker->Reset(), S_OK);
        MarketShareEngine engine(tracker.Get());
        double share = 0.0;
        ASSERT_EQ(instance.Evaluate(engine, {0, 1}, &share), S_OK);
        int32_t swaps = 0;
        host::CancelTracker::StopAfter(stop);
        const HRESULT hr = engine.ImproveBySwaps(&swaps);
        host::CancelTracker::StopAfter(-1);
        if (hr == E_ABORT) {
            ++aborted;
        } else {
            EXPECT_EQ(hr, S_OK) << stop;
        }
    }
    // One poll before the pass and three inside it (demand points 0, 256 and 512) per swap attempt.
    EXPECT_GE(aborted, 8);
}

}  // namespace
}  // namespace meridane
