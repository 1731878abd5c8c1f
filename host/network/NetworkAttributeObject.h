#pragma once

// A network attribute as the dataset hands it out: name, id, usage, units, data type, its parameters and
// whether it has time profiles. The dataset makes one per attribute and hands out that same object, so
// identity tests hold. Refresh publishes the parameter values set since (DatasetState) as a new model,
// which every element and forward star made afterwards reads; those made before keep their model. One
// thread at a time.

#include <memory>

#include "host/core/HostObject.h"
#include "host/interfaces/network.h"
#include "host/network/AttributeParameterObject.h"
#include "host/network/DatasetState.h"

namespace host {

// The interface's data-type code of a model attribute.
LONG DataTypeCode(AttributeDataType type) noexcept;

class NetworkAttributeObject final : public HostObject<NetworkAttributeObject,
                                                       INetworkAttribute,
                                                       ITimeAwareAttribute,
                                                       IParameterizedAttribute> {
public:
    NetworkAttributeObject(std::shared_ptr<DatasetState> state, int32_t index) noexcept
        : state_(std::move(state)),
          index_(index) {}

    ~NetworkAttributeObject() = default;

    // The attribute object of the model's attribute index, with its parameter list; empty when it cannot
    // be made.
    static ComPtr<NetworkAttributeObject> Create(const std::shared_ptr<DatasetState>& state,
                                                 int32_t index) noexcept;

    int32_t Index() const noexcept { return index_; }

    // INetworkAttribute
    HRESULT Refresh() noexcept override;
    HRESULT get_Name(BSTR* name) noexcept override;
    HRESULT get_ID(LONG* id) noexcept override;
    HRESULT get_UsageType(LONG* usage) noexcept override;
    HRESULT get_Units(LONG* units) noexcept override;
    HRESULT get_DataType(LONG* type) noexcept override;
    HRESULT get_UseByDefault(VARIANT_BOOL* useByDefault) noexcept override;

    // ITimeAwareAttribute
    HRESULT IsTimeDependent(LONG elementType, LONG* dependent) noexcept override;

    // IParameterizedAttribute
    HRESULT get_Parameters(IAttributeParameterList** parameters) noexcept override;

private:
    const NetworkAttribute& Declared() const noexcept { return state_->model->Attribute(index_); }

    std::shared_ptr<DatasetState> state_;
    int32_t index_;
    ComPtr<AttributeParameterList> parameters_;
};

}  // namespace host
