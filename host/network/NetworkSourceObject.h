#pragma once

// A network source as the dataset hands it out: name, element type, id, source type, its property set
// ("Locatable" as VARIANT_BOOL) and its feature class. The feature class is made on the first request,
// once, in the dataset's private memory workspace: an edge source has one polyline feature per source
// feature (its edges' shapes joined in position order), junction and system-junction sources one point per
// junction feature, and a turn source a table of one row per turn feature (no shape field, so it does not
// answer IFeatureClass through QueryInterface). Object ids are the source's feature OIDs. Only edge sources
// answer IEdgeSource. One thread at a time.

#include <memory>

#include "host/core/HostObject.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/network.h"
#include "host/network/DatasetState.h"

namespace host {

class InMemoryTable;

class NetworkSourceObject final : public HostObject<NetworkSourceObject, INetworkSource, IEdgeSource> {
public:
    NetworkSourceObject(std::shared_ptr<DatasetState> state, int32_t index) noexcept
        : state_(std::move(state)),
          index_(index) {}

    ~NetworkSourceObject() = default;

    // The object of the model's source index with its property set; empty when it cannot be made.
    static ComPtr<NetworkSourceObject> Create(const std::shared_ptr<DatasetState>& state,
                                              int32_t index) noexcept;

    bool OffersInterface(REFIID iid) const noexcept;

    const NetworkSource& Declared() const noexcept {
        return state_->model->Sources()[static_cast<size_t>(index_)];
    }

    // Drops the feature class made so far (callers keep theirs), so that the next request makes it from the
    // dataset's current model.
    void ForgetFeatureClass() noexcept { featureClass_.Reset(); }

    // INetworkSource
    HRESULT get_Name(BSTR* name) noexcept override;
    HRESULT get_ElementType(LONG* type) noexcept override;
    HRESULT get_ID(LONG* id) noexcept override;
    HRESULT get_SourceType(LONG* type) noexcept override;
    HRESULT get_PropertySet(IPropertySet** properties) noexcept override;
    HRESULT get_FeatureClass(IFeatureClass** featureClass) noexcept override;

private:
    HRESULT MakeFeatureClass() noexcept;

    // One row per feature of the source, object ids from 1.
    static HRESULT FillRows(const NetworkModel& model,
                            const NetworkSource& source,
                            ISpatialReference* reference,
                            InMemoryTable* table) noexcept;

    std::shared_ptr<DatasetState> state_;
    int32_t index_;
    ComPtr<IPropertySet> properties_;
    ComPtr<IFeatureClass> featureClass_;
};

}  // namespace host
