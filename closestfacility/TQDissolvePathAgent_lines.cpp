#include "closestfacility/TQDissolvePathAgent.h"

namespace meridane {

HRESULT TQDissolvePathAgent::BuildStopSequenceLines(
    ISolveContext*, BSTR, BSTR, LONG, IUnknown*, VARIANT_BOOL*) noexcept {
    return E_NOTIMPL;
}

HRESULT TQDissolvePathAgent::BuildStraightLines(ISolveContext*,
                                                IFeatureClass*,
                                                BSTR,
                                                BSTR,
                                                BSTR,
                                                BSTR,
                                                BSTR,
                                                BSTR,
                                                BSTR,
                                                IUnknown*,
                                                VARIANT_BOOL*,
                                                VARIANT_BOOL*) noexcept {
    return E_NOTIMPL;
}

}  // namespace meridane
