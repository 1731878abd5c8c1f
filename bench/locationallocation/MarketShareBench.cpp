// The market-share problems on the largest shared road network (porto), solved in this process so that the
// solver's results and timings can be read. First 40 facilities (the last 4 competitors) by 2,000 demand
// points with p = 3: maximize market share and target market share, each against an exhaustive enumeration
// over the solver's own attractiveness store in the same run (the best share of every choice of p
// candidates, and the least count reaching the target). Then 400 facilities (the last 40 competitors) by
// 10,000 demand points: the share and time of both types and, per start of maximize market share, the time
// of the swaps and of the coverage re-location.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/interfaces/host_guids.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "bench/host/RoadData.h"
#include "bench/locationallocation/LibraryInProcess.h"
#include "locationallocation/TQLocationAllocationSolver.h"
#include "tests/support/MarketShareOracle.h"
#include "tools/CommandOptions.h"
#include "tools/PointLoader.h"
#include "tools/PointTable.h"
#include "tools/SolverSettings.h"

namespace {

using meridane::bench::CreateLibraryObject;
using meridane::bench::ModuleAttachment;
using meridane::bench::ThreadErrorText;

// About a tenth of the network's span: each demand point is attracted by the facilities of its region.
constexpr double kCutoff = 20000.0;

// Competitors are counted within facilities, not added to them: {40, 4, 2000} means 36 candidates
// and 4 competitors.
struct Problem {
    int facilities;
    int competitors;
    int demandPoints;
};

// Solve fills this only at its end. Each earlier return leaves solved false, with the captured
// weight and share at zero, so callers test solved before reading anything else.
struct Outcome {
    bool solved = false;
    double seconds = 0.0;
    // Captured is the solver's objective in units of demand weight; share is the same amount as a
    // percentage of the total weight.
    double captured = 0.0;
    double share = 0.0;
    int32_t located = 0;
    meridane::LocationAllocationStatistics statistics;
    uint32_t iterations = 0;
};

// The facilities' CSV with a FacilityType column: 2 (competitor) on the last rows, 0 elsewhere.
std::filesystem::path WithCompetitors(const std::filesystem::path& file, int competitors, int count) {
    // The whole file is held in memory before it is opened again, because the output goes to the
    // same path and truncation would destroy rows not yet read.
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Closed first, so that the reader no longer has the file open when it is truncated.
    in.close();
    std::ofstream out(file, std::ios::trunc);
    for (size_t k = 0; k < lines.size(); ++k) {
        const bool header = k == 0;
        const bool competitor = static_cast<int>(k) > count - competitors;
        // The new field goes at the end of the line, which leaves the positions of the existing
        // columns unchanged.
        out << lines[k] << (header ? ",FacilityType" : competitor ? ",2" : ",0") << '\n';
    }
    return file;
}

// Keeps one network, its published dataset and the two point tables across several solves. Open
// must succeed before Solve, and OracleMatrix reads whichever solver the last Solve left behind,
// so it has to be called before the next one.
class MarketShareRun {
public:
    bool Open(const Problem& problem, std::string* error) {
        using namespace meridane;
        using namespace meridane::tools;
        network_ = host::bench::SolverBenchmarkNetwork(MERIDANE_BUILD_DIR, error);
        if (!network_) {
            return false;
        }
        StartHost();
        // Set only once the network is there; a failed Open before this line leaves the path
        // empty, which the destructor reads as nothing to remove.
        folder_ = host::bench::BenchmarkFolder("ms");
        // The calls nest from the inside out: the junction points are written, WithCompetitors
        // rewrites that same file with the extra column, and only then is the table read.
        facilities_ = ReadPointTable(
            WithCompetitors(host::bench::WriteJunctionPoints(folder_ / "facilities.csv", *network_,
                                                             problem.facilities, 5, 'F'),
                            problem.competitors, problem.facilities),
            {});
        demand_ = ReadPointTable(
            host::bench::WriteJunctionPoints(folder_ / "demand.csv", *network_, problem.demandPoints, 6, 'D'),
            {});
        settings_ = ResolveSettings(SolverSettings{}, *network_);
        dataset_ = PublishNetwork(network_, "porto.gr");
        return true;
    }

    ~MarketShareRun() {
        // The test keeps remove_all away from an empty path when Open failed early or was never
        // called.
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }

    // One solve of the type; the solver is kept for the oracle.
    Outcome Solve(LONG type, LONG p, double target, std::string* error) {
        using namespace meridane;
        Outcome outcome;
        ComPtr<ISolveContext> context;
        ComPtr<IGPMessages> messages;
        // Drops the previous solve's solver before its pointer is filled again. Anything still
        // wanted from the previous solve must have been copied out by now.
        solver_.Reset();
        HRESULT hr = CreateLibraryObject<TQLocationAllocationSolver>(
            nullptr, ITQSolver::kIid, reinterpret_cast<void**>(solver_.GetAddressOf()));
        // A plain pointer to the object that solver_ holds. It is not released here and is usable
        // only while solver_ keeps that object.
        TQLocationAllocationSolver* const la =
            SUCCEEDED(hr) ? TQLocationAllocationSolver::From(solver_.Get()) : nullptr;
        if (la) {
            hr = la->put_ImpedanceAttributeName(
                HxCore::BString(platform::text::FromUtf8(settings_.impedance)));
        }
        // From here each step runs only while hr is a success, so the first failure skips the
        // later ones and reaches the single check below unchanged.
        if (SUCCEEDED(hr)) {
            hr = la->put_IgnoreInvalidLocations(VARIANT_TRUE);
        }
        if (SUCCEEDED(hr)) {
            hr = la->put_ProblemType(type);
        }
        if (SUCCEEDED(hr)) {
            // Both p and the target are set whatever the problem type. The callers pass p = 1 with
            // the target type and read the number of facilities from the statistics afterwards.
            hr = la->put_NumberFacilitiesToLocate(p);
        }
        if (SUCCEEDED(hr)) {
            hr = la->put_TargetMarketSharePercentage(target);
        }
        if (SUCCEEDED(hr)) {
            // The same cutoff applies to both problem types, so the maximize and target solves
            // work on the same reach of each facility.
            hr = la->put_DefaultCutoff(HxCore::Variant(kCutoff));
        }
        if (SUCCEEDED(hr)) {
            hr = la->BuildContext(dataset_.Get(), HxCore::BString(u"LA"), TQSolver::kCurrentSchemaVersion,
                                  VARIANT_FALSE, context.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = platform::com::CreateRunning(CLSID_GPMessages, &messages);
        }
        if (FAILED(hr) || !la) {
            *error = "the solver or its context cannot be made: " + ThreadErrorText();
            return outcome;
        }
        // Whatever the loader writes to the stream it is given is discarded, which keeps the
        // printed figures readable.
        std::FILE* quiet = std::fopen("/dev/null", "w");
        tools::LoadPoints(context.Get(), u"Facilities", facilities_, nullptr, quiet);
        tools::LoadPoints(context.Get(), u"DemandPoints", demand_, nullptr, quiet);
        std::fclose(quiet);
        VARIANT_BOOL partial = VARIANT_FALSE;
        // The clock encloses the Solve call alone; making the solver, building the context and
        // loading the points are outside the reported seconds.
        const auto start = std::chrono::steady_clock::now();
        hr = solver_->Solve(context.Get(), messages.Get(), nullptr, &partial);
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Until the output is built a solve that chose its facilities ends with E_NOTIMPL.
        if (hr != E_NOTIMPL) {
            *error = "the solve failed: " + ThreadErrorText();
            return outcome;
        }
        // The denominator of the share is the weight of the demand points in the matrix. A point
        // without a record counts as 1, the same rule OracleMatrix uses, so the solver's and the
        // enumeration's percentages can be compared.
        double total = 0.0;
        for (const MatrixDemandPoint& d : la->MatrixDemandPoints()) {
            DemandPointRecord record;
            total +=
                la->DemandPoints().find(static_cast<uint32_t>(d.objectId), &record) ? record.weight : 1.0;
        }
        outcome.solved = true;
        outcome.captured = la->Objective();
        // A captured weight of 30 out of 120 gives 25. With no demand weight the share is 0
        // instead of a division by zero.
        outcome.share = total > 0.0 ? la->Objective() * 100.0 / total : 0.0;
        outcome.statistics = la->Statistics();
        outcome.located = la->Statistics().facilitiesLocated;
        outcome.iterations = la->IterationCount();
        return outcome;
    }

    // The last solve's attractiveness store, rebuilt from its kept matrix, as the enumeration's table.
    bool OracleMatrix(meridane::testing::MarketShareMatrix* matrix) {
        using namespace meridane;
        TQLocationAllocationSolver* const la = TQLocationAllocationSolver::From(solver_.Get());
        // EditStores has to run before the attractiveness is read below, since it is what rebuilds
        // that store. Without a solver, or when the rebuild fails, the table is left untouched.
        if (!la || FAILED(la->EditStores(nullptr))) {
            return false;
        }
        matrix->facilities = la->MatrixFacilities().count();
        matrix->demands = la->MatrixDemandPoints().count();
        // Cells are appended row by row, one row per demand point, so the pair (d, f) is at d *
        // facilities + f: with 40 facilities, d = 2 and f = 5 is cell 85. As everything is
        // appended, the caller must pass an empty matrix.
        for (int32_t d = 0; d < matrix->demands; ++d) {
            for (int32_t f = 0; f < matrix->facilities; ++f) {
                double cost = -1.0;
                // Starts as 1 because the call's result is ignored: a lookup that writes nothing
                // then counts as a pair without a stored value, and such pairs become -1 in the
                // table.
                uint8_t isDefault = 1;
                (void)la->Attractiveness().GetCost(static_cast<uint32_t>(d), f, &cost, &isDefault);
                matrix->cells.push_back(isDefault ? -1.0 : cost);
            }
            DemandPointRecord record;
            // One weight per row, pushed after that row's cells, so weights[d] belongs to row d.
            matrix->weights.push_back(
                la->DemandPoints().find(static_cast<uint32_t>(la->MatrixDemandPoints()[d].objectId), &record)
                    ? record.weight
                    : 1.0);
        }
        // Both flags are pushed for each facility, which keeps the two lists the same length and
        // in the order of the matrix facilities.
        for (const MatrixFacility& f : la->MatrixFacilities()) {
            matrix->competitor.push_back(f.competitor);
            matrix->required.push_back(f.required);
        }
        return true;
    }

private:
    std::shared_ptr<const host::NetworkModel> network_;
    std::filesystem::path folder_;
    meridane::tools::PointTable facilities_;
    meridane::tools::PointTable demand_;
    meridane::tools::ResolvedSettings settings_;
    ComPtr<INetworkDataset> dataset_;
    // Declared last, so it is released first, before the dataset and the network it solved on. It
    // outlives Solve for the sake of OracleMatrix.
    ComPtr<ITQSolver> solver_;
};

// The two statics are made on the first call, in this order, and stay until the process ends, so
// both benchmarks share one registration. On false the benchmark is already marked as skipped and
// the caller must return.
bool SetUpLibrary(benchmark::State& state) {
    static const ModuleAttachment attachment;
    static const meridane::bench::LibraryClassRegistrations classes;
    if (!classes.Registered()) {
        state.SkipWithError("the library classes cannot be registered");
        return false;
    }
    return true;
}

// The steady clock never goes backwards, so a change of the system time during a long enumeration
// cannot distort the result.
double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The network, the points and the dataset are prepared before the loop and stay out of the
// measured time. A MISSED in the output is only printed; it does not fail the benchmark.
void BM_MarketSharePorto40(benchmark::State& state) {
    using namespace meridane;
    if (!SetUpLibrary(state)) {
        return;
    }
    MarketShareRun run;
    std::string error;
    if (!run.Open({40, 4, 2000}, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        // The 10.0 is the target percentage, which Solve sets for this type as well.
        const Outcome maximize = run.Solve(zantTQLAPTMaximizeMarketShare, 3, 10.0, &error);
        // New in each iteration, because OracleMatrix appends. It is filled before the second
        // Solve below replaces the solver.
        testing::MarketShareMatrix matrix;
        if (!maximize.solved || !run.OracleMatrix(&matrix)) {
            state.SkipWithError(error.c_str());
            return;
        }
        auto start = std::chrono::steady_clock::now();
        // 36 candidates taken 3 at a time make 36 * 35 * 34 / 6 = 7,140 choices, few enough to try
        // them all.
        const testing::MarketShareBest best = testing::BestMarketShare(matrix, 3);
        const double enumeration = Seconds(start);
        double total = 0.0;
        for (const double w : matrix.weights) {
            total += w;
        }
        // The solver's share counts as equal within a relative 1e-12, because sums of the same
        // weights in another order can differ in their last bits. A solver result above the
        // enumeration's also passes.
        std::printf(
            "maximize market share, 40 facilities (4 competitors) x %d demand points, p = 3: share "
            "%.6f%% in %.3f s (%u starts, %d swaps); enumeration of every choice %.6f%% in %.3f s; %s\n",
            matrix.demands, maximize.share, maximize.seconds, maximize.iterations, maximize.statistics.swaps,
            best.captured * 100.0 / total, enumeration,
            maximize.captured >= best.captured * (1.0 - 1e-12) ? "equal" : "MISSED");
        // A target between the best shares of 2 and of 3 facilities: 3 is the least count reaching it.
        start = std::chrono::steady_clock::now();
        const double two = testing::BestMarketShare(matrix, 2).captured;
        // For example, with best captures of 300 and 360 out of a total weight of 2,000, the
        // target is 330, or 16.5 percent. The next line turns the percentage back into weight for
        // the enumeration.
        const double target = (two + best.captured) * 0.5 * 100.0 / total;
        const int32_t least = testing::LeastCountReaching(matrix, target * total / 100.0);
        // Covers both the enumeration for 2 facilities and the search for the least count.
        const double leastSeconds = Seconds(start);
        const Outcome reach = run.Solve(zantTQLAPTTargetMarketShare, 1, target, &error);
        if (!reach.solved) {
            state.SkipWithError(error.c_str());
            return;
        }
        // Equal needs both the enumeration's count and a share at or above the target, here
        // without any tolerance.
        std::printf(
            "target market share %.6f%%: %d facilities, share %.6f%% in %.3f s; enumeration: least "
            "count %d in %.3f s; %s\n",
            target, reach.located, reach.share, reach.seconds, least, leastSeconds,
            reach.located == least && reach.share >= target ? "equal" : "MISSED");
        // The benchmark's own time covers the whole loop body, enumerations included, so the
        // separate times are given as counters.
        state.counters["maximize_s"] = maximize.seconds;
        state.counters["target_s"] = reach.seconds;
        state.counters["enumeration_s"] = enumeration;
    }
}

// No enumeration here: 360 candidates taken 3 at a time make 7,711,320 choices, each to be scored
// over 10,000 demand points. The figures are the solver's alone.
void BM_MarketSharePorto400(benchmark::State& state) {
    using namespace meridane;
    if (!SetUpLibrary(state)) {
        return;
    }
    MarketShareRun run;
    std::string error;
    if (!run.Open({400, 40, 10000}, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        const Outcome maximize = run.Solve(zantTQLAPTMaximizeMarketShare, 3, 10.0, &error);
        if (!maximize.solved) {
            state.SkipWithError(error.c_str());
            return;
        }
        const LocationAllocationStatistics& s = maximize.statistics;
        // At least 1, so that a solve which counted no start does not divide by zero. Being a
        // double, it gives fractional averages: 1.2 s of swaps over 8 starts prints as 0.150.
        const double starts = std::max(1, s.marketShareStarts);
        std::printf(
            "maximize market share, 400 facilities (40 competitors) x 10000 demand points, p = 3: "
            "share %.6f%% in %.3f s; %d starts, per start %.3f s swaps (%d swaps in all) and %.3f s "
            "coverage re-location\n",
            maximize.share, maximize.seconds, s.marketShareStarts, s.marketShareSwapTime / starts, s.swaps,
            s.marketShareRelocationTime / starts);
        const Outcome reach = run.Solve(zantTQLAPTTargetMarketShare, 1, 10.0, &error);
        if (!reach.solved) {
            state.SkipWithError(error.c_str());
            return;
        }
        // These times are totals over all starts, not averages as in the line printed for the
        // maximize solve.
        const LocationAllocationStatistics& t = reach.statistics;
        std::printf(
            "target market share 10%%: %d facilities, share %.6f%% in %.3f s; %d starts, %.3f s swaps "
            "and %.3f s re-location in all\n",
            reach.located, reach.share, reach.seconds, t.marketShareStarts, t.marketShareSwapTime,
            t.marketShareRelocationTime);
        state.counters["maximize_s"] = maximize.seconds;
        state.counters["target_s"] = reach.seconds;
    }
}

// One fixed iteration: the library would otherwise choose the repeat count itself, and each pass
// already holds two complete solves.
BENCHMARK(BM_MarketSharePorto40)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_MarketSharePorto400)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
