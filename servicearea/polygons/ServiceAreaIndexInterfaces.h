#pragma once

// The interface through which the host's tools create, name, load and maintain the service-area index
// tables of a network dataset.

#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/network.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

// No method raises COM error information.
struct IServiceAreaIndex : IUnknown {
    MERIDANE_INTERFACE(IServiceAreaIndex, "{72F8228A-76D7-4360-8E05-7D659BB69B80}");
    // Creates the index table of every edge source of the list (each INetworkSource) in the dataset's
    // workspace and lists their names, those that existed already included; an empty list when the
    // workspace holds no index.
    virtual HRESULT CreateIndexTables(INetworkDataset* dataset,
                                      IObjectArray* sources,
                                      IStringArray** names) noexcept = 0;  // slot 3
    // The index table names of the edge sources of the list in a dataset of that id.
    virtual HRESULT GetIndexTableNames(ULONG datasetId,
                                       IObjectArray* sources,
                                       IStringArray** names) noexcept = 0;  // slot 4
    // The metadata property set the caller stores on the definition (S_FALSE for a type without index).
    virtual HRESULT CreateMetadata(INetworkDefinition* definition,
                                   IWorkspace* workspace,
                                   IPropertySet** properties) noexcept = 0;                  // slot 5
    virtual HRESULT Load(INetworkDataset* dataset, VARIANT_BOOL* tablesFound) noexcept = 0;  // slot 6
    // Whether the loaded dataset reports an area changed since its build.
    virtual HRESULT get_NetworkChanged(VARIANT_BOOL* changed) noexcept = 0;  // slot 7
    virtual HRESULT Update(IGeometry* region) noexcept = 0;                  // slot 8
    virtual HRESULT Rebuild() noexcept = 0;                                  // slot 9
    // Whether index rows are written through an insert cursor in the loaded dataset's workspace.
    virtual HRESULT get_UsesInsertCursor(VARIANT_BOOL* usesInsertCursor) noexcept = 0;  // slot 10
};
