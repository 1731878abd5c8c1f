/*
 * Checks the search for the fraction along an edge at which a target position lies. A fake edge
 * computes its position from a function given by the test and counts how often it is asked, so a
 * case can bound the work as well as the result. One test runs a table through plain interpolation
 * and bisection; the other covers targets that are refused and a query that fails.
 */
#include "com/FractionAlongByBisection.h"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "host/interfaces/traversal.h"

#include "tests/support/ForeignElement.h"

namespace meridane {
namespace {

// An edge whose position at a fraction is a function of it; counts its queries and can fail them.
class FakeEdge final : public host::testing::UnimplementedElement<INetworkEdge> {
public:
    explicit FakeEdge(std::function<double(double)> position, HRESULT failure = S_OK)
        : position_(std::move(position)),
          failure_(failure) {}

    HRESULT QueryInterface(REFIID, void** object) noexcept override {
        *object = nullptr;
        return E_NOINTERFACE;
    }

    // The edge lives on the test's stack, so the count is a fixed number and Release never
    // deletes.
    ULONG AddRef() noexcept override { return 2; }

    ULONG Release() noexcept override { return 1; }

    HRESULT SourcePositionAtFraction(double fraction, double* position) noexcept override {
        // Counted before the failure check, so a failing query counts too.
        ++queries;
        if (FAILED(failure_)) {
            return failure_;
        }
        *position = position_(fraction);
        return S_OK;
    }

    // Not used by these tests.
    HRESULT get_Direction(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT QueryJunctions(INetworkJunction*, INetworkJunction*) noexcept override { return E_NOTIMPL; }

    HRESULT get_FromPosition(double*) noexcept override { return E_NOTIMPL; }

    HRESULT get_ToPosition(double*) noexcept override { return E_NOTIMPL; }

    HRESULT FractionAtSourcePosition(double, double*) noexcept override { return E_NOTIMPL; }

    HRESULT AttributeValueOverPortion(LONG, double, double, VARIANT*) noexcept override { return E_NOTIMPL; }

    HRESULT AttributeValueOverPortionByTime(LONG, double, double, DATE, LONG, VARIANT*) noexcept override {
        return E_NOTIMPL;
    }

    HRESULT get_TurnParticipation(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Skip(VARIANT_BOOL*) noexcept override { return E_NOTIMPL; }

    HRESULT QueryCompanion(INetworkEdge**, double*, double*) noexcept override { return E_NOTIMPL; }

    HRESULT get_AngleAtStart(double*) noexcept override { return E_NOTIMPL; }

    HRESULT get_AngleAtEnd(double*) noexcept override { return E_NOTIMPL; }

    HRESULT QueryStretch(double, double*, VARIANT_BOOL*) noexcept override { return E_NOTIMPL; }

    HRESULT get_ContinuingChain(ILongArray**) noexcept override { return E_NOTIMPL; }

    int queries = 0;

private:
    std::function<double(double)> position_;
    HRESULT failure_;
};

TEST(FractionAlongByBisection, FindsTheFractionOfATarget) {
    const auto linear = [](double f) {
        return 10.0 * f;
    };
    const auto square = [](double f) {
        return 10.0 * f * f;
    };

    struct Case {
        const char* name;
        // False interpolates between from and to without asking the edge; true searches with
        // queries.
        bool bisect;
        std::function<double(double)> position;
        double from;
        double to;
        double target;
        double fraction;
        // An upper bound, not an exact count; 0 means the edge must not be asked.
        int maxQueries;
    };

    // The reversed row is (2.5 - 10) / (0 - 10) = 0.75; the curve gives 10 * 0.6 * 0.6 = 3.6, so
    // its answer is 0.6.
    const Case kCases[] = {
        // Linear interpolation, in both directions.
        {"linear", false, linear, 0.0, 10.0, 2.5, 0.25, 0},
        {"linear reversed", false, linear, 10.0, 0.0, 2.5, 0.75, 0},
        // Equal ends: the only target is the start, fraction 0 instead of 0/0.
        {"linear empty range", false, linear, 5.0, 5.0, 5.0, 0.0, 0},
        // Targets within 2^-22 of an end snap to it and need no query.
        {"snap to the end", true, linear, 0.0, 10.0, 10.0 - 1e-8, 1.0, 0},
        {"snap to the start", true, linear, 0.0, 10.0, 1e-8, 0.0, 0},
        // Bisection: 0.5, then 0.25 hits the target exactly.
        {"bisect exact", true, linear, 0.0, 10.0, 2.5, 0.25, 2},
        {"bisect curve", true, square, 0.0, 10.0, 3.6, std::sqrt(0.36), 51},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeEdge edge(c.position);
        // Starts outside 0 to 1, so an output left unwritten fails the comparison.
        double fraction = -1.0;
        ASSERT_EQ(FractionAlongByBisection(c.bisect, &edge, c.from, c.to, c.target, &fraction), S_OK);
        EXPECT_NEAR(fraction, c.fraction, 1e-15);
        EXPECT_LE(edge.queries, c.maxQueries);
    }
}

TEST(FractionAlongByBisection, RefusesTargetsOutsideTheRangeAndStopsAtAFailedQuery) {
    FakeEdge edge([](double f) { return 10.0 * f; });
    double fraction = -1.0;
    EXPECT_EQ(FractionAlongByBisection(true, &edge, 0.0, 10.0, 11.0, &fraction), E_INVALIDARG);
    // The range runs downwards here, so 0 is its lower limit and -0.5 lies outside.
    EXPECT_EQ(FractionAlongByBisection(false, &edge, 10.0, 0.0, -0.5, &fraction), E_INVALIDARG);
    // Comparisons with NaN are false, so a range check that only looks for too small or too large
    // would let it pass.
    EXPECT_EQ(FractionAlongByBisection(false, &edge, 0.0, 10.0, std::nan(""), &fraction), E_INVALIDARG);
    // Refused targets leave the output as it was and cost no query.
    EXPECT_EQ(fraction, -1.0);
    EXPECT_EQ(edge.queries, 0);

    FakeEdge failing([](double) { return 0.0; }, E_UNEXPECTED);
    EXPECT_EQ(FractionAlongByBisection(true, &failing, 0.0, 10.0, 4.0, &fraction), E_UNEXPECTED);
    // The first midpoint has already been written when its query fails, and no second query
    // follows.
    EXPECT_EQ(fraction, 0.5);
    EXPECT_EQ(failing.queries, 1);
}

}  // namespace
}  // namespace meridane
