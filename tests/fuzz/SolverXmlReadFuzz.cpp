// libFuzzer target: the settings of the OD cost matrix, route and closest facility solvers read from outside
// XML. The first byte picks the solver. Whatever a solver's reader accepts must serialise, and what it
// serialises must read back and serialise to the same text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/com/interfaces.h"

#include "closestfacility/TQClosestFacilitySolver.h"
#include "odmatrix/TQODCostMatrixSolver.h"
#include "route/TQRouteSolver.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

template <typename T>
ComPtr<IUnknown> NewSolver() {
    ComPtr<IUnknown> solver;
    (void)fuzzsupport::Create<T>(nullptr, IID_IUnknown, reinterpret_cast<void**>(solver.GetAddressOf()));
    return solver;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::AttributeParameterRegistrations registrations;
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0:
            fuzzsupport::CheckXmlRoundTrip(NewSolver<meridane::TQODCostMatrixSolver>, text);
            break;
        case 1:
            fuzzsupport::CheckXmlRoundTrip(NewSolver<meridane::TQRouteSolver>, text);
            break;
        default:
            fuzzsupport::CheckXmlRoundTrip(NewSolver<meridane::TQClosestFacilitySolver>, text);
            break;
    }
    return 0;
}
