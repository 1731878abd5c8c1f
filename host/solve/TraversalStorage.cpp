#include "host/solve/TraversalStorage.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_TraversalStorage, &CreateInstance<TraversalStorage>});

}  // namespace

HRESULT TraversalStorage::putref_Context(ISolveContext* context) noexcept {
    if (const HRESULT hr = EnterOperation<"ITraversalStorage.putref_Context">(); FAILED(hr)) {
        return hr;
    }
    context_ = context;
    return S_OK;
}

HRESULT TraversalStorage::get_Context(ISolveContext** context) noexcept {
    if (const HRESULT hr = EnterOperation<"ITraversalStorage.get_Context">(); FAILED(hr)) {
        return hr;
    }
    if (!context) {
        return NullPointer();
    }
    *context = context_;
    if (*context) {
        (*context)->AddRef();
    }
    return S_OK;
}

}  // namespace host
