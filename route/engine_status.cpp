/*
 * Translates the engine's status codes into HRESULTs, so that the sequencing code can return an
 * engine failure directly to its own caller.
 */
#include "route/engine_status.h"

#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "resources/messages.h"

namespace meridane {

HRESULT EngineStatusToHResult(int32_t status) noexcept {
    switch (status) {
        case 0:
            return S_OK;
        case 2:
            return E_FAIL;
        case 3:
        case 10:
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        case 4:
        case 5:
        case 7:
        case 8:
        case 9:
            return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
        case 6:
            return E_POINTER;
        case 11:
            return RaiseSolverErrorById(E_ABORT, kMsgSolveCancelled, &IID_ITQSolver);
        case 12:
            return E_NOTIMPL;
        default:
            // A code without a case of its own becomes a failure, so an unfamiliar engine status
            // never passes as success.
            return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
}

}  // namespace meridane
