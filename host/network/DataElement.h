#pragma once

// The data element of a network dataset: its sources and attributes (the dataset's own objects, in
// declaration order), the hierarchy and time-zone attribute names, the hierarchy levels and the elevation
// model. The dataset makes it once; it keeps the dataset's source and attribute objects, never the
// dataset. One thread at a time.

#include <memory>

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/network.h"
#include "host/network/DatasetState.h"
#include "host/network/NetworkAttributeObject.h"
#include "host/network/NetworkSourceObject.h"

namespace host {

class DataElement final : public HostObject<DataElement, IDataElement> {
public:
    DataElement() noexcept = default;
    ~DataElement() = default;

    // Empty when it cannot be made.
    static ComPtr<DataElement> Create(std::shared_ptr<DatasetState> state,
                                      const Vector<ComPtr<NetworkSourceObject>>& sources,
                                      const Vector<ComPtr<NetworkAttributeObject>>& attributes) noexcept;

    // IDataElement
    HRESULT get_Sources(IObjectArray** sources) noexcept override;
    HRESULT get_HierarchyAttributeName(BSTR* name) noexcept override;
    HRESULT get_ElevationModel(LONG* model) noexcept override;
    HRESULT get_TimeZoneAttributeName(BSTR* name) noexcept override;
    HRESULT get_HierarchyLevelCount(LONG* count) noexcept override;
    HRESULT get_HierarchyMaxValue(LONG level, LONG* value) noexcept override;
    HRESULT get_AttributeCount(LONG* count) noexcept override;
    HRESULT get_Attribute(LONG index, INetworkAttribute** attribute) noexcept override;

private:
    // The attribute's name, or empty for -1.
    static HRESULT AttributeName(const NetworkModel& model, int32_t index, BSTR* name) noexcept;

    std::shared_ptr<DatasetState> state_;
    Vector<ComPtr<NetworkSourceObject>> sources_;
    Vector<ComPtr<NetworkAttributeObject>> attributes_;
};

// attributes[index] as a new reference in *attribute (null first); an index out of range is E_INVALIDARG
// raised with iid. The get_Attribute of the data element and of the dataset.
HRESULT AttributeAt(const Vector<ComPtr<NetworkAttributeObject>>& attributes,
                    LONG index,
                    REFIID iid,
                    INetworkAttribute** attribute) noexcept;

}  // namespace host
