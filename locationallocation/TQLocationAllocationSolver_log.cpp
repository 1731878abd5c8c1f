// The location-allocation part of the statistics log: the problem size, the matrix editing, the settings,
// the objective and the search statistics, appended to the file the OD part opened, which it then closes.
// Write errors are not checked: the log never changes a solve's result.

#include <cfloat>
#include <cstdio>
#include <string>

#include "host/interfaces/context.h"
#include "host/interfaces/network.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "locationallocation/TQLocationAllocationSolver.h"

namespace meridane {

// Appends the location-allocation results to the open log file, from members the solve has already
// filled. WriteLocationAllocationLog writes the sections in a fixed order, calls
// WriteCutoffLogLine for the one line that needs the network, and closes the file at the end. Both
// do nothing when logFile_ is not open, which is how logging stays off. The cutoff line is
// optional: if its unit name cannot be found, it is left out and the rest of the log continues.
void TQLocationAllocationSolver::WriteCutoffLogLine(ISolveContext* context) noexcept {
    std::FILE* const log = logFile_.Get();
    if (!log || !context) {
        return;
    }
    ComPtr<INetworkDataset> network;
    ComPtr<INetworkAttribute> attribute;
    ComPtr<ISolveContextNetwork> contextNetwork;
    ComPtr<IDataElement> element;
    LONG units = 0;
    HxCore::BString name;
    // Goes from the impedance attribute to its units, and from the units to a cost attribute name
    // in the network's data element. The last call is compared with S_OK, so a success code such
    // as S_FALSE also drops the line instead of printing an empty name.
    if (FAILED(context->get_NetworkDataset(network.GetAddressOf())) || !network ||
        FAILED(network->get_AttributeByName(impedanceAttributeName_, attribute.GetAddressOf())) ||
        !attribute || FAILED(attribute->get_Units(&units)) ||
        FAILED(context->QueryInterface(IID_PPV_ARGS(contextNetwork.GetAddressOf()))) ||
        FAILED(contextNetwork->get_DataElement(element.GetAddressOf())) || !element ||
        FindCostAttributeByUnits(element.Get(), units, &name) != S_OK) {
        return;
    }
    // The name is UTF-16 and the log is written with narrow formats, so it is converted first. The
    // conversion allocates and may throw, which must not leave a noexcept method.
    std::string text;
    try {
        text = platform::text::ToUtf8(name.View());
    } catch (const std::bad_alloc&) {
        return;
    }
    std::fprintf(log, "\tCutoff units: %s, Default cutoff: %lf, largest demand cutoff: %lf\n", text.c_str(),
                 defaultCutoff_, largestDemandCutoff_);
}

void TQLocationAllocationSolver::WriteLocationAllocationLog(ISolveContext* context) noexcept {
    std::FILE* const log = logFile_.Get();
    if (!log) {
        return;
    }
    const LocationAllocationStatistics& s = statistics_;
    // These count the rows that got an index in the matrix, so a valid row the matrix does not
    // hold is not included. Their product is widened before multiplying further down: 50,000 by
    // 50,000 is 2,500,000,000, above the 32-bit limit of 2,147,483,647.
    const int n = matrixFacilities_.count();
    const int m = matrixDemandPoints_.count();
    int required = 0;
    int competitors = 0;
    for (const MatrixFacility& facility : matrixFacilities_) {
        required += facility.required != 0 ? 1 : 0;
        // Competitors are counted here for every problem type, unlike in MapMatrixIndices, where
        // they matter only for the market share problems.
        competitors += facility.competitor != 0 ? 1 : 0;
    }
    std::fprintf(log, "\tValid facility count: %d, valid demand count: %d\n", n, m);
    std::fprintf(log, "\t\tRequired facility count: %d, Competitor facility count: %d\n", required,
                 competitors);
    std::fprintf(log, "\tDemand group count: %d\n", static_cast<int>(demandGroupCount_));
    std::fprintf(log, "\tPenaltyFactor: %f\n", unreachableMultiplier_);
    WriteCutoffLogLine(context);
    std::fprintf(log, "\tTime to edit OD Matrix values (s): %f\n", editTime_);
    // A value outside these three writes no type line, but the parameter line below is still
    // written.
    switch (impedanceTransformation_) {
        case zantTQITTLinear:
            std::fputs("\t\tDefault OD Matrix impedance transformation type: linear\n", log);
            break;
        case zantTQITTPower:
            std::fputs("\t\tDefault OD Matrix impedance transformation type: power\n", log);
            break;
        case zantTQITTExponential:
            std::fputs("\t\tDefault OD Matrix impedance transformation type: exponential\n", log);
            break;
        default:
            break;
    }
    std::fprintf(log, "\t\tDefault OD Matrix impedance transformation parameter: %f\n",
                 absoluteTransformationParameter_);
    // Both formats take the same two numbers, the facilities in the matrix and those located. With
    // 50 and 7 the log reads "50 choose fewest possible to cover (7 were located)" or "50 choose
    // 7".
    std::fprintf(log,
                 problemType_ == zantTQLAPTMaximizeCoverageMinimizeFacilities
                     ? "%d choose fewest possible to cover (%d were located)\n"
                     : "%d choose %d\n",
                 n, static_cast<int>(s.facilitiesLocated));
    std::fprintf(log, "\tObjective Value: %lf\n", objective_);
    std::fprintf(log, "\tHeuristic iterations: %d\n", static_cast<int>(iterationCount_));
    std::fprintf(log, "\t\tTotal heuristic swaps made: %d\n", static_cast<int>(s.swaps));
    std::fprintf(log, "\tTotal metaheuristic time (s): %lf\n", s.totalTime);
    std::fprintf(log, "\t\tTotal structure updating time (s): \t%lf\n", s.updateStructureTime);
    std::fprintf(log, "\t\tTotal pool creation time (s): \t%lf\n", s.runTime);
    // The two labels differ only in how the starting solutions were built. The time comes from the
    // same field, so either format must keep exactly one %lf.
    std::fprintf(log,
                 s.graspUsed != 0
                     ? "\t\t\tTotal time to construct GRASP starting solutions (s): \t\t%lf\n"
                     : "\t\t\tTotal time to construct randomized starting solutions (s): \t%lf\n",
                 s.constructionTime);
    std::fprintf(log, "\t\t\tTotal pool candidate heuristic initialization time (s): \t%lf\n", s.setUpTime);
    std::fprintf(log, "\t\t\tTotal pool candidate heuristic optimization time (s): \t\t%lf\n",
                 s.localSearchTime);
    std::fprintf(log, "\t\tPool size: \t%d\n", static_cast<int>(s.elitePoolSize));
    std::fprintf(log, "\t\tNumber of improvements made to pooled solutions: \t\t\t%d\n",
                 static_cast<int>(s.eliteReplacements));
    std::fprintf(log, "\t\t\tTotal time spent initializing pool solutions (s): \t\t%lf\n",
                 s.partnerSetUpTime);
    std::fprintf(log, "\t\t\tTotal time spent relinking with pool solutions (s): \t\t%lf\n", s.relinkingTime);
    std::fprintf(log, "\t\tTotal pool enhancement time (s): \t%lf\n", s.poolEnhancementTime);
    std::fprintf(log, "\t\t\tTotal pool enhancements: %d\n", static_cast<int>(s.poolEnhancements));
    std::fprintf(log, "\t\t\tMaximum pool enhancement generation: %d\n",
                 static_cast<int>(s.largestPoolEnhancementGeneration));
    // The possible entries in 64 bits: n times m overflows 32 bits on large problems.
    std::fprintf(
        log,
        "\t\tMaximum interaction array load %lf (percent)  (%d out of %lld possible entries in 2D array "
        "used)\n",
        s.largestExtraDensity * 100.0, static_cast<int>(s.largestExtraNodeCount),
        static_cast<long long>(n) * static_cast<long long>(m));
    std::fflush(log);
    // This is the last section, so the file is closed here. WriteODLog has to open it again before
    // another solve can be logged.
    CloseLogFile();
}

}  // namespace meridane
