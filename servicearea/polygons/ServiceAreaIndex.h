#pragma once

// ServiceAreaIndex: the creatable class behind IServiceAreaIndex. It holds one ServiceAreaIndexState,
// loaded by Load; the table operations work on the arguments alone. Rebuild and Update write the tables of
// the loaded dataset. Its methods return HRESULTs without COM error information.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

#include "com/Unknown.h"
#include "servicearea/polygons/ServiceAreaIndexInterfaces.h"
#include "servicearea/polygons/ServiceAreaIndexState.h"

namespace meridane {

class ServiceAreaIndex final : public Unknown,
                               public DelegatingInterface<ServiceAreaIndex, IServiceAreaIndex> {
public:
    explicit ServiceAreaIndex(IUnknown* outer) noexcept : Unknown(outer) {}

    ~ServiceAreaIndex() override = default;

    // IZANTInternalUnknown
    const OLECHAR* ClassName() const noexcept override { return u"ServiceAreaIndex"; }

    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // UnknownErrorBase: no error source, so no ISupportErrorInfo.
    const OLECHAR* GetErrorSource() const noexcept override { return nullptr; }

    // IServiceAreaIndex
    HRESULT CreateIndexTables(INetworkDataset* dataset,
                              IObjectArray* sources,
                              IStringArray** names) noexcept override;
    HRESULT GetIndexTableNames(ULONG datasetId,
                               IObjectArray* sources,
                               IStringArray** names) noexcept override;
    HRESULT CreateMetadata(INetworkDefinition* definition,
                           IWorkspace* workspace,
                           IPropertySet** properties) noexcept override;
    HRESULT Load(INetworkDataset* dataset, VARIANT_BOOL* tablesFound) noexcept override;
    HRESULT get_NetworkChanged(VARIANT_BOOL* changed) noexcept override;
    HRESULT Update(IGeometry* region) noexcept override;
    HRESULT Rebuild() noexcept override;
    HRESULT get_UsesInsertCursor(VARIANT_BOOL* usesInsertCursor) noexcept override;

    const ServiceAreaIndexState& State() const noexcept { return state_; }

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

private:
    ServiceAreaIndexState state_;
};

}  // namespace meridane
