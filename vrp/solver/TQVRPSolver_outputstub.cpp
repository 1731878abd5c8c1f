// Stand-ins for the output writer until it lands: the routed and unrouted orders counted from the engine,
// nothing written, and the engine's violation bits mapped to ViolatedConstraints values.

#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane {

HRESULT TQVRPSolver::InitializeOutput(bool, bool* someOrderRouted, bool* someOrderUnrouted) noexcept {
    *someOrderRouted = false;
    *someOrderUnrouted = false;
    for (const auto& [oid, record] : orderRecords_) {
        if (record.assignmentRule == 0) {
            continue;
        }
        if (record.order && record.order->is_routed()) {
            *someOrderRouted = true;
        } else {
            *someOrderUnrouted = true;
        }
    }
    return S_OK;
}

HRESULT TQVRPSolver::CopyVRPOutput(ISolveContext*) noexcept {
    return S_OK;
}

int32_t TQVRPSolver::ViolatedConstraintsFromEngineBits(uint32_t bits) noexcept {
    static constexpr struct {
        uint32_t engine;
        int32_t output;
    } kTable[] = {
        {0x1, 0x1},        {0x4, 0x2},         {0x18, 0x4},        {0x20, 0x8},
        {0x40, 0x10},      {0x180, 0x20},      {0x1000, 0x40},     {0x2000, 0x80},
        {0x10000, 0x100},  {0x3000000, 0x400}, {0x4000000, 0x800}, {0x8000000, 0x1000},
        {0x40000, 0x2000}, {0x80000, 0x4000},  {0x200, 0x8000},    {0x800, 0x10000},
    };

    int32_t output = 0;
    for (const auto& entry : kTable) {
        if ((bits & entry.engine) != 0) {
            output |= entry.output;
        }
    }
    return output;
}

}  // namespace meridane
