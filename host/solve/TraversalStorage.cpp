/*
 * Keeps a solve context for later callers, through a context reference where one can be made and
 * as the plain pointer in foreign_ otherwise.
 */
#include "host/solve/TraversalStorage.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"
#include "host/solve/ContextReference.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_TraversalStorage, &CreateInstance<TraversalStorage>});

}  // namespace

HRESULT TraversalStorage::putref_Context(ISolveContext* context) noexcept {
    if (const HRESULT hr = EnterOperation<"ITraversalStorage.putref_Context">(); FAILED(hr)) {
        return hr;
    }
    ComPtr<IContextReference> reference;
    if (context) {
        const HRESULT hr = CreateContextReference(context, reference.GetAddressOf());
        // E_INVALIDARG selects the foreign_ path; other failures return before either field
        // changes.
        if (FAILED(hr) && hr != E_INVALIDARG) {
            return hr;
        }
    }
    // Tests reference before the move below empties it. At most one of the two fields is set, and
    // a null context clears both.
    foreign_ = reference ? nullptr : context;
    reference_ = std::move(reference);
    return S_OK;
}

HRESULT TraversalStorage::get_Context(ISolveContext** context) noexcept {
    if (const HRESULT hr = EnterChecked<"ITraversalStorage.get_Context", ITraversalStorage>(context);
        FAILED(hr)) {
        return hr;
    }
    *context = nullptr;
    if (reference_) {
        const HRESULT hr = reference_->get_Context(context);
        // Success codes such as S_FALSE become S_OK.
        return FAILED(hr) ? hr : S_OK;
    }
    *context = foreign_;
    // The caller owns the reference added here.
    if (*context) {
        (*context)->AddRef();
    }
    return S_OK;
}

}  // namespace host
