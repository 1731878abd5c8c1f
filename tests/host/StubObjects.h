/*
 * Supplies default bodies for the calls of a network dataset and of a solve context, so that a
 * fake becomes usable by naming itself as Derived and overriding what it needs. The default bodies
 * read no argument and write no output, so a caller's variables keep the values they had before
 * the call. The two templates hold no state and do not refer to each other; a test that needs a
 * context with a dataset overrides get_NetworkDataset to hand out its own fake.
 */
#pragma once

// Bases of the tests' fakes that answer every call of an interface with E_NOTIMPL, so that a fake overrides
// only the calls its test reads. Derived and the further entries are passed on to HostObject; the first
// entry stays the stubbed interface.

#include "host/core/HostObject.h"
#include "host/interfaces/context.h"
#include "host/interfaces/network.h"

namespace host::testing {

// A network dataset that answers nothing.
template <typename Derived, typename... Entries>
class NetworkDatasetStub : public HostObject<Derived, INetworkDataset, Entries...> {
public:
    HRESULT get_AttributeByName(BSTR, INetworkAttribute**) noexcept override { return E_NOTIMPL; }

    // A fake with attributes overrides this together with get_Attribute: with the count alone, a
    // loop over the indexes gets E_NOTIMPL at index 0.
    HRESULT get_AttributeCount(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Attribute(LONG, INetworkAttribute**) noexcept override { return E_NOTIMPL; }

    HRESULT get_Name(BSTR*) noexcept override { return E_NOTIMPL; }

    HRESULT get_DatasetID(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_DatasetType(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_FullName(IDatasetName**) noexcept override { return E_NOTIMPL; }

    HRESULT get_NetworkKind(ULONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_SupportsTurns(VARIANT_BOOL*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Dimensionality(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_BuildState(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_BuildTime(ULONG*) noexcept override { return E_NOTIMPL; }

    // The count and the three source lookups are independent of each other here. Overriding
    // get_Source does not make get_SourceByID or get_SourceByName find the same source.
    HRESULT get_SourceCount(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Source(LONG, INetworkSource**) noexcept override { return E_NOTIMPL; }

    HRESULT get_SourceByID(LONG, INetworkSource**) noexcept override { return E_NOTIMPL; }

    HRESULT get_SourceByName(BSTR, INetworkSource**) noexcept override { return E_NOTIMPL; }

    HRESULT get_FeatureClassByName(BSTR, IFeatureClass**) noexcept override { return E_NOTIMPL; }

    HRESULT get_TravelModeCount(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_TravelMode(LONG, ITravelMode**) noexcept override { return E_NOTIMPL; }

protected:
    NetworkDatasetStub() noexcept = default;
    // Protected like the constructor, so a stub is created and destroyed only as the base of a
    // fake; deleting through a pointer to the stub does not compile.
    ~NetworkDatasetStub() = default;
};

// A solve context that answers nothing.
template <typename Derived, typename... Entries>
class SolveContextStub : public HostObject<Derived, ISolveContext, Entries...> {
public:
    HRESULT get_Name(BSTR*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Solver(IUnknown**) noexcept override { return E_NOTIMPL; }

    // The setter refuses as well, so a solver passed in is not kept. A fake that must give its
    // solver back overrides both this and get_Solver.
    HRESULT putref_Solver(IUnknown*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Agents(INamedSet**) noexcept override { return E_NOTIMPL; }

    HRESULT get_Result(ITQResult**) noexcept override { return E_NOTIMPL; }

    HRESULT get_Classes(IClassContainer**) noexcept override { return E_NOTIMPL; }

    HRESULT get_Locating(ILocator**) noexcept override { return E_NOTIMPL; }

    HRESULT get_NetworkDataset(INetworkDataset**) noexcept override { return E_NOTIMPL; }

    HRESULT get_TraversalResult(ITraversalResult**) noexcept override { return E_NOTIMPL; }

    HRESULT get_SpatialReference(ISpatialReference**) noexcept override { return E_NOTIMPL; }

    HRESULT get_Workspace(IWorkspace**) noexcept override { return E_NOTIMPL; }

    HRESULT get_ClassStore(IPerClassStore**) noexcept override { return E_NOTIMPL; }

    HRESULT get_LocationSettings(ILocationSettings**) noexcept override { return E_NOTIMPL; }

protected:
    SolveContextStub() noexcept = default;
    ~SolveContextStub() = default;
};

}  // namespace host::testing
