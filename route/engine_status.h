#pragma once

#include <cstdint>

#include "platform/com/hresult.h"

namespace meridane {

// The HRESULT of a status code of the vehicle-routing engine. Out of memory, bad arguments, cancellation and
// unknown codes also raise their message (against ITQSolver); 0 is S_OK, 2 E_FAIL, 6 E_POINTER and 12
// E_NOTIMPL without one.
HRESULT EngineStatusToHResult(int32_t status) noexcept;

}  // namespace meridane
