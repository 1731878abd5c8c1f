/*
 * Holds a kind and, for a constant evaluator, its own copy of the constant; Create fills both
 * before anyone else sees the object, and the getters only read them.
 */
#include "host/network/EvaluatorObject.h"

#include "host/core/answers.h"
#include "host/core/errors.h"

namespace host {

ComPtr<EvaluatorObject> EvaluatorObject::Create(LONG kind, const VARIANT& constant) noexcept {
    ComPtr<EvaluatorObject> made = Make();
    if (!made) {
        return made;
    }
    made->kind_ = kind;
    // For other kinds the constant is not even looked at. A failed copy drops the object, so the
    // caller gets an empty pointer instead of a constant evaluator without its value.
    if (kind == EvaluatorKindCode::kConstant && FAILED(VariantCopy(&made->constant_, &constant))) {
        made.Reset();
    }
    return made;
}

HRESULT EvaluatorObject::get_Kind(LONG* kind) noexcept {
    return AnswerValue<"INetworkEvaluator.get_Kind", INetworkEvaluator>(kind, kind_);
}

HRESULT EvaluatorObject::get_ConstantValue(VARIANT* value) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkEvaluator.get_ConstantValue", INetworkEvaluator>(value);
        FAILED(hr)) {
        return hr;
    }
    if (kind_ != EvaluatorKindCode::kConstant) {
        return Fail(E_FAIL, u"The evaluator is not a constant.");
    }
    VariantClear(value);
    if (FAILED(VariantCopy(value, &constant_))) {
        return RaiseOutOfMemory(INetworkEvaluator::kIid);
    }
    return S_OK;
}

}  // namespace host
