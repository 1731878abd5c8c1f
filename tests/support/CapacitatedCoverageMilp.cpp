/*
 * Finds the exact optimum of a coverage instance with two integer programs run one after the
 * other. SolveCapacitatedMilp lists the facility and demand pairs within reach, and SolveStage
 * turns them into binary variables under the same constraints each time. The first run finds the
 * largest covered weight; the second takes that weight as a floor and looks for the least cost, so
 * the order cannot be swapped. Each run builds and frees its own GLPK problem.
 */
#include "tests/support/CapacitatedCoverageMilp.h"

#include <glpk.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace meridane::testing {
namespace {

// Both indexes count from 0, and pair k owns column n + 1 + k. A pair out of reach gets no column,
// so the program cannot assign it.
struct Pair {
    int32_t facility;
    int32_t demand;
};

// Solves the program with the given objective direction and coefficients; the column values in *values.
bool SolveStage(const CapacitatedInstance& instance,
                int32_t p,
                const std::vector<Pair>& pairs,
                bool maximiseWeight,
                double coveredAtLeast,
                double* objective) {
    glp_prob* lp = glp_create_prob();
    const int32_t n = instance.facilities;
    const int32_t m = instance.demands;
    const int32_t pairCount = static_cast<int32_t>(pairs.size());
    // Columns: y_f (1..n), then x_fj (n+1 ..).
    glp_add_cols(lp, n + pairCount);
    for (int32_t f = 0; f < n; ++f) {
        glp_set_col_kind(lp, f + 1, GLP_BV);
        // Fixing has to follow the kind, because GLP_BV resets the column's bounds to 0 and 1.
        if (instance.required[static_cast<size_t>(f)]) {
            glp_set_col_bnds(lp, f + 1, GLP_FX, 1.0, 1.0);
        }
    }
    for (int32_t k = 0; k < pairCount; ++k) {
        const Pair& pair = pairs[static_cast<size_t>(k)];
        const double w = instance.weights[static_cast<size_t>(pair.demand)];
        glp_set_col_kind(lp, n + 1 + k, GLP_BV);
        glp_set_obj_coef(lp, n + 1 + k, maximiseWeight ? w : w * instance.Cost(pair.facility, pair.demand));
    }
    glp_set_obj_dir(lp, maximiseWeight ? GLP_MAX : GLP_MIN);
    // GLPK reads these arrays from index 1, so each starts with an unused entry and the count
    // given to glp_load_matrix is one below their size.
    std::vector<int> rows{0};
    std::vector<int> cols{0};
    std::vector<double> values{0.0};
    auto add = [&](int row, int col, double value) {
        rows.push_back(row);
        cols.push_back(col);
        values.push_back(value);
    };
    // p facilities.
    int row = glp_add_rows(lp, 1);
    // Exactly p: if more than p facilities are required, there is no solution and the stage fails.
    glp_set_row_bnds(lp, row, GLP_FX, p, p);
    for (int32_t f = 0; f < n; ++f) {
        add(row, f + 1, 1.0);
    }
    // Each demand point at most once.
    const int firstDemandRow = glp_add_rows(lp, m);
    for (int32_t j = 0; j < m; ++j) {
        glp_set_row_bnds(lp, firstDemandRow + j, GLP_UP, 0.0, 1.0);
    }
    // Capacity of a chosen facility, nothing at an unchosen one.
    const int firstCapacityRow = glp_add_rows(lp, n);
    for (int32_t f = 0; f < n; ++f) {
        glp_set_row_bnds(lp, firstCapacityRow + f, GLP_UP, 0.0, 0.0);
        // The row reads used weight - capacity * y_f <= 0. With capacity 10, weights 4 and 5 give
        // 9 - 10 = -1 and fit; 4 and 7 give 1 and do not.
        add(firstCapacityRow + f, f + 1, -instance.capacities[static_cast<size_t>(f)]);
    }
    // x_fj <= y_f tightens the relaxation.
    const int firstLinkRow = glp_add_rows(lp, pairCount);
    // GLPK numbers rows from 1, so 0 can stand for having no such row.
    int coveredRow = 0;
    if (!maximiseWeight) {
        coveredRow = glp_add_rows(lp, 1);
        glp_set_row_bnds(lp, coveredRow, GLP_LO, coveredAtLeast, 0.0);
    }
    for (int32_t k = 0; k < pairCount; ++k) {
        const Pair& pair = pairs[static_cast<size_t>(k)];
        const int col = n + 1 + k;
        const double w = instance.weights[static_cast<size_t>(pair.demand)];
        add(firstDemandRow + pair.demand, col, 1.0);
        add(firstCapacityRow + pair.facility, col, w);
        glp_set_row_bnds(lp, firstLinkRow + k, GLP_UP, 0.0, 0.0);
        // With capacity 10 and weight 4, the capacity row alone would let the relaxation serve the
        // point with y_f at 0.4; this row demands 1.
        add(firstLinkRow + k, col, 1.0);
        add(firstLinkRow + k, pair.facility + 1, -1.0);
        if (coveredRow) {
            add(coveredRow, col, w);
        }
    }
    glp_load_matrix(lp, static_cast<int>(rows.size()) - 1, rows.data(), cols.data(), values.data());
    glp_iocp parameters;
    glp_init_iocp(&parameters);
    // Without the presolver, glp_intopt expects the relaxation to have been solved beforehand,
    // which is not done here.
    parameters.presolve = GLP_ON;
    parameters.msg_lev = GLP_MSG_OFF;
    const bool solved = glp_intopt(lp, &parameters) == 0 && glp_mip_status(lp) == GLP_OPT;
    if (solved) {
        *objective = glp_mip_obj_val(lp);
    }
    glp_delete_prob(lp);
    return solved;
}

}  // namespace

bool SolveCapacitatedMilp(const CapacitatedInstance& instance, int32_t p, CoverageOptimum* optimum) {
    std::vector<Pair> pairs;
    for (int32_t f = 0; f < instance.facilities; ++f) {
        for (int32_t j = 0; j < instance.demands; ++j) {
            if (instance.Reaches(f, j)) {
                pairs.push_back({f, j});
            }
        }
    }
    double covered = 0.0;
    if (!SolveStage(instance, p, pairs, true, 0.0, &covered)) {
        return false;
    }
    // The weights are read back as a sum of doubles: allow for its rounding when the cost stage keeps it.
    double cost = 0.0;
    // A covered weight of 2500 gives a floor of 2499.99975; for weights below 1 the slack stays at
    // 1e-7.
    if (!SolveStage(instance, p, pairs, false, covered - 1e-7 * std::max(1.0, std::fabs(covered)), &cost)) {
        return false;
    }
    *optimum = {covered, cost};
    return true;
}

}  // namespace meridane::testing
