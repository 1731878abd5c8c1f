/*
 * Keeps finished lines in two parallel tables, keys and geometries, where one index names one
 * line. AppendLine fills both together, GetLineCount and GetLine read them back, and the
 * destructor gives up what they own. The agent methods check their pointers at most and keep no
 * state.
 */
#include "closestfacility/TQDissolvePathAgent.h"

#include "platform/com/bstr.h"

#include "com/clsids.h"
#include "com/stubs.h"
#include "solver/class_definitions.h"

namespace meridane {

namespace {

constexpr int32_t kStopJunctionRoom = 16;

}  // namespace

TQDissolvePathAgent::TQDissolvePathAgent(IUnknown* outer)
    : Unknown(outer),
      lineKeys_(VARIANT{}),
      lineGeometries_(nullptr),
      stopJunctions_(kStopJunctionRoom) {}

TQDissolvePathAgent::~TQDissolvePathAgent() {
    for (uint32_t i = 0; i < lineKeys_.count(); ++i) {
        VariantClear(&lineKeys_[i]);
    }
    // Null entries are legal here, because AppendLine stores a line without geometry as null.
    for (uint32_t i = 0; i < lineGeometries_.count(); ++i) {
        if (lineGeometries_[i] != nullptr) {
            lineGeometries_[i]->Release();
        }
    }
}

HRESULT TQDissolvePathAgent::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = CLSID_TQDissolvePathAgent;
    return S_OK;
}

HRESULT TQDissolvePathAgent::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == ITQDissolvePathAgent::kIid) {
        return ReturnInterface(static_cast<ITQDissolvePathAgent*>(this), object);
    }
    if (iid == ITQAgentDefinition::kIid) {
        return ReturnInterface(static_cast<ITQAgentDefinition*>(this), object);
    }
    if (iid == ITQAgent::kIid) {
        return ReturnInterface(static_cast<ITQAgent*>(this), object);
    }
    return Unknown::InternalQueryInterface(iid, object);
}

HRESULT TQDissolvePathAgent::AppendLine(const VARIANT& key, IGeometry* geometry) noexcept {
    // Room is secured in both tables before either changes, so the indexes stay paired: with 3
    // lines held, each must have room for 4 or the call fails with both still at 3.
    if (!lineKeys_.reserve(lineKeys_.count() + 1) || !lineGeometries_.reserve(lineGeometries_.count() + 1)) {
        return E_OUTOFMEMORY;
    }
    // VariantCopy clears its destination first, so the local must start as VT_EMPTY. The table
    // then takes over the copied contents, which is why the local is not cleared here.
    VARIANT copy{};
    if (FAILED(VariantCopy(&copy, &key))) {
        return E_OUTOFMEMORY;
    }
    lineKeys_.append(copy);
    if (geometry != nullptr) {
        geometry->AddRef();
    }
    lineGeometries_.append(geometry);
    return S_OK;
}

// ---- ITQDissolvePathAgent: the line list

HRESULT TQDissolvePathAgent::Reserved() noexcept {
    return NotImplementedStub();
}

HRESULT TQDissolvePathAgent::GetLineCount(LONG* count) noexcept {
    if (!count) {
        return E_POINTER;
    }
    *count = static_cast<LONG>(lineGeometries_.count());
    return S_OK;
}

HRESULT TQDissolvePathAgent::GetLine(LONG index, VARIANT* key, IGeometry** geometry) noexcept {
    if (!key || !geometry) {
        return E_POINTER;
    }
    // The caller's pointer is in/out: it must be null or hold a reference, which is released even
    // when the index turns out to be invalid.
    if (*geometry != nullptr) {
        (*geometry)->Release();
        *geometry = nullptr;
    }
    if (index < 0 || static_cast<uint32_t>(index) >= lineGeometries_.count()) {
        return E_INVALIDARG;
    }
    // The key must arrive initialised, since VariantCopy frees its old value. Copying it before
    // the geometry is handed out means a failure leaves the geometry null.
    const HRESULT hr = VariantCopy(key, &lineKeys_[static_cast<uint32_t>(index)]);
    if (FAILED(hr)) {
        return hr;
    }
    *geometry = lineGeometries_[static_cast<uint32_t>(index)];
    // A line stored without geometry still succeeds, so callers must test the pointer as well as
    // the result.
    if (*geometry != nullptr) {
        (*geometry)->AddRef();
    }
    return S_OK;
}

// ---- ITQAgentDefinition

HRESULT TQDissolvePathAgent::get_Name(BSTR* name) noexcept {
    if (!name) {
        return E_POINTER;
    }
    *name = platform::com::AllocBstr(kDissolvePathAgentName);
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

// ---- ITQAgent

HRESULT TQDissolvePathAgent::AppliesTo(IUnknown* solver,
                                       INetworkDataset* dataset,
                                       VARIANT_BOOL* applies) noexcept {
    if (!solver || !dataset || !applies) {
        return E_POINTER;
    }
    *applies = VARIANT_FALSE;
    return S_OK;
}

// Neither pointer is kept, so Detach has nothing to release.
HRESULT TQDissolvePathAgent::Bind(INetworkDataset* dataset, IContextReference* reference) noexcept {
    return dataset != nullptr && reference != nullptr ? S_OK : E_POINTER;
}

HRESULT TQDissolvePathAgent::Initialize(IUnknown*) noexcept {
    return S_OK;
}

HRESULT TQDissolvePathAgent::Detach() noexcept {
    return S_OK;
}

}  // namespace meridane
