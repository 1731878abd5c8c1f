#pragma once

// What GetEvaluator answers: the kind of evaluator that values an attribute on one element type (and
// source and direction), with the constant of a constant evaluator. A snapshot: it does not follow later
// changes of the dataset. One thread at a time.

#include "host/core/HostObject.h"
#include "host/interfaces/network.h"
#include "platform/hxcore/variant.h"

namespace host {

class EvaluatorObject final : public HostObject<EvaluatorObject, INetworkEvaluator> {
public:
    EvaluatorObject() noexcept = default;
    ~EvaluatorObject() = default;

    // kind is a host::EvaluatorKindCode value; constant is used by constant evaluators only.
    static ComPtr<EvaluatorObject> Create(LONG kind, const VARIANT& constant) noexcept;

    // INetworkEvaluator
    HRESULT get_Kind(LONG* kind) noexcept override;
    HRESULT get_ConstantValue(VARIANT* value) noexcept override;

private:
    LONG kind_ = EvaluatorKindCode::kStoredValues;
    HxCore::Variant constant_;
};

}  // namespace host
