#pragma once

// Stand-ins for the objects a solve context stores: a result and a traversal result that count the calls
// they receive and report their destruction, so tests can tell that the context kept, released or called
// them, a network dataset that is its own data element and answers a given spatial reference, and a solve
// context that is not the host's.

#include <gtest/gtest.h>

#include "host/core/HostObject.h"
#include "host/interfaces/context.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/network.h"
#include "host/interfaces/result.h"
#include "host/interfaces/solver_contract.h"

#include "tests/host/StubObjects.h"

namespace host::testing {

// A result that answers every call with E_NOTIMPL and counts it. It may hold a context reference, as
// library results do, to build the cycle context -> result -> reference -> context.
class FakeResult final : public HostObject<FakeResult, ITQResult> {
public:
    explicit FakeResult(bool* destroyed = nullptr) noexcept : destroyed_(destroyed) {}

    ~FakeResult() {
        if (reference_) {
            // The context empties its references before it releases its members.
            ComPtr<ISolveContext> context;
            EXPECT_EQ(reference_->get_Context(context.GetAddressOf()), S_FALSE);
        }
        if (destroyed_) {
            *destroyed_ = true;
        }
    }

    void Hold(IContextReference* reference) noexcept { reference_ = ComPtr<IContextReference>(reference); }

    int calls = 0;

    HRESULT Initialize(IUnknown*) noexcept override { return Called(); }

    HRESULT CreateEmptyObject(IPropertySet**) noexcept override { return Called(); }

    HRESULT get_IsValid(VARIANT_BOOL*) noexcept override { return Called(); }

    HRESULT put_IsValid(VARIANT_BOOL) noexcept override { return Called(); }

    HRESULT Clear() noexcept override { return Called(); }

    HRESULT get_ContextName(BSTR*) noexcept override { return Called(); }

    HRESULT get_Context(ISolveContext**) noexcept override { return Called(); }

private:
    HRESULT Called() noexcept {
        ++calls;
        return E_NOTIMPL;
    }

    bool* destroyed_;
    ComPtr<IContextReference> reference_;
};

// A traversal result whose Clear is counted; every other call is E_NOTIMPL.
class FakeTraversalResult final : public HostObject<FakeTraversalResult, ITraversalResult> {
public:
    explicit FakeTraversalResult(bool* destroyed = nullptr) noexcept : destroyed_(destroyed) {}

    ~FakeTraversalResult() {
        if (destroyed_) {
            *destroyed_ = true;
        }
    }

    int clears = 0;
    HRESULT clearResult = S_OK;

    HRESULT Clear() noexcept override {
        ++clears;
        return clearResult;
    }

    HRESULT Initialize(BSTR, ITraversalStorage*, VARIANT_BOOL) noexcept override { return E_NOTIMPL; }

    HRESULT AddClass(ITraversalClass*, LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT ClassByName(BSTR, ITraversalClass**) noexcept override { return E_NOTIMPL; }

    HRESULT SetExtraFields(IFields*, IFields*, IFields*) noexcept override { return E_NOTIMPL; }

    HRESULT get_ElementClass(LONG, IFeatureClass**) noexcept override { return E_NOTIMPL; }

    HRESULT put_State(VARIANT_BOOL) noexcept override { return E_NOTIMPL; }

    HRESULT get_State(VARIANT_BOOL*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Properties(IPropertySet**) noexcept override { return E_NOTIMPL; }

    HRESULT get_SourceCount(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Source(LONG, ITraversalSource**) noexcept override { return E_NOTIMPL; }

    HRESULT get_SourceByName(BSTR, ITraversalSource**) noexcept override { return E_NOTIMPL; }

    HRESULT get_FieldName(LONG, BSTR*) noexcept override { return E_NOTIMPL; }

    HRESULT InferGeometry(BSTR, IEnvelope*, ITrackCancel*) noexcept override { return E_NOTIMPL; }

    HRESULT Update(IQueryFilter*, IUnknown*, ITrackCancel*) noexcept override { return E_NOTIMPL; }

private:
    bool* destroyed_;
};

// A network dataset that answers nothing but its spatial reference and its data element (itself).
class FakeDataset final
    : public NetworkDatasetStub<FakeDataset, IGeoDataset, IDatasetComponent, IDataElement> {
public:
    explicit FakeDataset(ISpatialReference* reference) noexcept : reference_(reference) {}

    // IGeoDataset
    HRESULT get_SpatialReference(ISpatialReference** reference) noexcept override {
        return reference_.CopyTo(reference);
    }

    HRESULT get_Extent(IEnvelope**) noexcept override { return E_NOTIMPL; }

    // IDatasetComponent
    HRESULT get_DataElement(IDataElement** element) noexcept override {
        *element = this;
        AddRef();
        return S_OK;
    }

    // INetworkDataset: every call E_NOTIMPL (NetworkDatasetStub).

    // IDataElement
    HRESULT get_Sources(IObjectArray**) noexcept override { return E_NOTIMPL; }

    HRESULT get_HierarchyAttributeName(BSTR*) noexcept override { return E_NOTIMPL; }

    HRESULT get_ElevationModel(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_TimeZoneAttributeName(BSTR*) noexcept override { return E_NOTIMPL; }

    HRESULT get_HierarchyLevelCount(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_HierarchyMaxValue(LONG, LONG*) noexcept override { return E_NOTIMPL; }

    // get_AttributeCount and get_Attribute are shared with INetworkDataset (E_NOTIMPL in the stub).

private:
    ComPtr<ISpatialReference> reference_;
};

// A solve context that is not the host's: every call is E_NOTIMPL.
class ForeignContext final : public SolveContextStub<ForeignContext> {};

}  // namespace host::testing
