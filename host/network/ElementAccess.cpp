/*
 * Makes adjacencies objects and forward stars and passes their one reference to the caller; once
 * the output pointer has passed its check, it is null whenever a call fails.
 */
#include "host/network/ElementAccess.h"

#include <utility>

#include "host/core/errors.h"
#include "host/interfaces/traversal.h"
#include "host/network/Adjacencies.h"
#include "host/network/ForwardStar.h"

namespace host {

HRESULT CreateAdjacenciesObject(IForwardStarAdjacencies** adjacencies) noexcept {
    if (!adjacencies) {
        return RaiseError(E_POINTER, IForwardStarAdjacencies::kIid, u"Null pointer.");
    }
    *adjacencies = nullptr;
    ComPtr<Adjacencies> made = Adjacencies::Make();
    if (!made) {
        return RaiseOutOfMemory(IForwardStarAdjacencies::kIid);
    }
    *adjacencies = made.Detach();
    return S_OK;
}

HRESULT CreateForwardStarObject(std::shared_ptr<const NetworkModel> model,
                                INetwork* network,
                                IForwardStar** forwardStar) noexcept {
    if (!forwardStar) {
        return RaiseError(E_POINTER, IForwardStar::kIid, u"Null pointer.");
    }
    *forwardStar = nullptr;
    // A forward star reads its model without testing it again, so a null one is stopped here. A
    // null network is let through: the star is still made, and its get_Network answers E_FAIL.
    if (!model) {
        return RaiseError(E_INVALIDARG, IForwardStar::kIid, u"The forward star has no network model.");
    }
    ComPtr<ForwardStar> made = ForwardStar::Make(std::move(model), network);
    if (!made) {
        return RaiseOutOfMemory(IForwardStar::kIid);
    }
    *forwardStar = made.Detach();
    return S_OK;
}

}  // namespace host
