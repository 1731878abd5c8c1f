// The location-allocation solve: the settings checked, the preparation, then the inputs and the matrix as
// one step (the rows loaded and checked, the internal OD solved, its status copied back, the matrix indices
// taken, the row texts reported and the OD part of the log written), then the matrix edited into the stores
// of the problem type, the optimisation of the problem type run (with its statistics log) and the stores
// released, and finally the output written and the internal matrix released.

#include <cfloat>
#include <cmath>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/solver_contract.h"
#include "platform/os/clock.h"

#include "com/error_helpers.h"
#include "locationallocation/TQLocationAllocationSolver.h"
#include "resources/messages.h"
#include "solver/date_time.h"
#include "solver/solver_messages.h"

namespace meridane {

HRESULT TQLocationAllocationSolver::SolveBody(ISolveContext* context,
                                              IGPMessages* messages,
                                              ITrackCancel* cancelTracker,
                                              VARIANT_BOOL* isPartialSolution) noexcept {
    *isPartialSolution = VARIANT_FALSE;
    // Loading keeps what a stream or a document holds; a value no setter accepts never reaches the rows.
    if (!SettingsInRange()) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    HRESULT hr = PrepareLocationAllocationSolve(context, messages, cancelTracker);
    if (FAILED(hr)) {
        return hr;
    }
    const int64_t start = platform::crt::clock();
    matrix_.Reset();
    matrixRows_.Reset();
    if (FAILED(hr = InitializeSolveState(context)) ||
        FAILED(hr = LoadClassRecords(facilities_.Get(), true)) ||
        FAILED(hr = LoadClassRecords(demandPoints_.Get(), false)) ||
        FAILED(hr = ValidateLocationAllocationInputs(messages)) ||
        FAILED(hr = CreateInternalODContext(context)) || FAILED(hr = CopyLocationsToInternalOD()) ||
        FAILED(hr = SolveInternalOD(messages, cancelTracker, isPartialSolution)) ||
        FAILED(hr = CopyInternalODStatus()) || FAILED(hr = MapMatrixIndices(messages))) {
        return hr;
    }
    int32_t reported = 0;
    if (FAILED(hr = ReportRowMessages(messages, &reported))) {
        return hr;
    }
    if (reported > 0 && ignoreInvalidLocations_ == VARIANT_FALSE) {
        return RaiseSolverErrorById(E_FAIL, kMsgGeneralFunctionFailure, &IID_ITQSolver);
    }
    LONG rows = 0;
    if (FAILED(hr = facilities_->RowCount(nullptr, &rows)) ||
        FAILED(hr = demandPoints_->RowCount(nullptr, &rows))) {
        return hr;
    }
    odTime_ = static_cast<double>(platform::crt::clock() - start) / 1000.0;
    WriteODLog(odTime_);
    if (FAILED(hr = EditODMatrixForLocationAllocation(messages, cancelTracker))) {
        return hr;
    }
    objective_ = DBL_MAX;
    chosenFacilities_.release();
    bestAllocation_.release();
    secondAllocation_.release();
    // The progressor goes back and the stores are freed whether the optimisation succeeded or not.
    allocationList_.release();
    hr = LocationAllocationDriver(cancelTracker, messages);
    // The log holds the statistics of a driver that succeeded; after a failure the file stays open until
    // the next solve or the destructor closes it.
    if (SUCCEEDED(hr) && logFile_) {
        WriteLocationAllocationLog(context);
    }
    ReturnStepProgressor(cancelTracker);
    ReleaseSolveMatrices();
    if (FAILED(hr) || FAILED(hr = WriteLocationAllocationOutput())) {
        return hr;
    }
    if (!keepMatrix_) {
        matrix_.Reset();
        matrixRows_.Reset();
    }
    LONG noteCount = 0;
    if (messages && routeIndexMessages_ && SUCCEEDED(routeIndexMessages_->get_Count(&noteCount)) &&
        noteCount > 0) {
        return AppendMessages(messages, routeIndexMessages_.Get());
    }
    return S_OK;
}

}  // namespace meridane
