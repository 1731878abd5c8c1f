/*
 * Keeps a solve context together with the name it had when it was set. putref_Context stores both,
 * and the getters answer from the members without asking the context again, so a later rename of
 * the context does not show in get_Name.
 */
#include "host/solve/ContextLayer.h"

#include <utility>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/string.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_ContextLayer, &CreateInstance<ContextLayer>});

}  // namespace

HRESULT ContextLayer::get_Name(BSTR* name) noexcept {
    return AnswerText<"IContextLayer.get_Name", IContextLayer>(name, View(name_));
}

HRESULT ContextLayer::get_Context(ISolveContext** context) noexcept {
    return AnswerHeldObject<"IContextLayer.get_Context", IContextLayer>(context, context_);
}

HRESULT ContextLayer::putref_Context(ISolveContext* context) noexcept {
    if (const HRESULT hr = EnterOperation<"IContextLayer.putref_Context">(); FAILED(hr)) {
        return hr;
    }
    HxCore::BString name;
    if (context) {
        // Read before either member changes, so a failure keeps the old pair. A null context skips
        // this and leaves the name empty.
        if (const HRESULT hr = context->get_Name(&name); FAILED(hr)) {
            return hr;
        }
    }
    return Guarded(IContextLayer::kIid, [&] {
        // Copying the text can throw, so it comes before the swaps.
        String copy(name.View().begin(), name.View().end());
        name_.swap(copy);
        ComPtr<ISolveContext> kept(context);
        context_.Swap(kept);
        return S_OK;
    });
}

}  // namespace host
