/*
 * Exposes the platform's unit conversion as a host object, reporting each failure of the platform
 * call as an invalid argument with error text.
 */
#include "host/geometry/UnitConverter.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/units.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_UnitConverter, &CreateInstance<UnitConverter>});

}  // namespace

HRESULT UnitConverter::ConvertUnits(double value, LONG from, LONG to, double* converted) noexcept {
    if (const HRESULT hr = EnterChecked<"IUnitConverter.ConvertUnits", IUnitConverter>(converted);
        FAILED(hr)) {
        return hr;
    }
    // The leading :: selects the platform function; without it the name would resolve to this
    // method and call itself.
    if (FAILED(::ConvertUnits(value, from, to, converted))) {
        return Fail(E_INVALIDARG, u"Unknown unit code.");
    }
    return S_OK;
}

}  // namespace host
