/*
 * Keeps the two inner contexts of a routing solve beside a name, a validity flag and a reference
 * to the owning context, and streams everything except that reference. Work on the inner contexts
 * goes through one visitor, which takes the OD context before the route context. Create empties
 * both slots, so it has to run before the putref methods fill them. Load leaves the reference
 * alone; SetContextHolder then attaches the owner and binds the loaded contexts to its dataset.
 */
#include "vrp/solver/TQVRPResult.h"

#include <iterator>
#include <utility>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/persist.h"

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "resources/messages.h"
#include "solver/DocumentVersionSupport.h"

namespace meridane {

namespace {

// Stream version by document version: none before 3, 0 from 3 on.
constexpr LONG kSaveVersions[] = {-1, -1, -1, 0};

// The inner contexts in the order every operation visits them.
template <typename Visit>
HRESULT ForEachInnerContext(ISolveContext* od, ISolveContext* route, Visit visit) noexcept {
    // An empty slot is normal, for instance after construction or Create, and counts as success. A
    // result without inner contexts therefore answers S_OK to a visit.
    for (ISolveContext* context : {od, route}) {
        if (!context) {
            continue;
        }
        const HRESULT hr = visit(context);
        // A failure on the OD context leaves the route context unvisited. Other success codes,
        // such as S_FALSE, do not stop the walk and end as S_OK.
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

}  // namespace

TQVRPResult::TQVRPResult(IUnknown* outer) : Unknown(outer) {}

TQVRPResult::~TQVRPResult() = default;

HRESULT TQVRPResult::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = CLSID_TQVRPResult;
    return S_OK;
}

HRESULT TQVRPResult::InternalQueryInterface(REFIID iid, void** object) noexcept {
    // Each cast selects the base subobject whose method table matches the requested interface.
    // ITQResult2 also answers for ITQResult, and IPersistStream for IPersist.
    if (iid == ITQResult2::kIid || iid == ITQResult::kIid) {
        return ReturnInterface(static_cast<ITQResult2*>(this), object);
    }
    if (iid == IID_ITQVRPResult) {
        return ReturnInterface(static_cast<ITQVRPResult*>(this), object);
    }
    if (iid == IID_ITQVRPResultImpl) {
        return ReturnInterface(static_cast<ITQVRPResultImpl*>(this), object);
    }
    if (iid == IPersistStream::kIid || iid == IPersist::kIid) {
        return ReturnInterface(static_cast<IPersistStream*>(this), object);
    }
    if (iid == IDocumentVersionSupport::kIid) {
        return ReturnInterface(static_cast<IDocumentVersionSupport*>(this), object);
    }
    return Unknown::InternalQueryInterface(iid, object);
}

// ---- ITQResult

HRESULT TQVRPResult::Initialize(IUnknown*) noexcept {
    return RaiseErrorById(*this, E_NOTIMPL, kMsgResultInitializeDeprecated, &ITQResult::kIid);
}

HRESULT TQVRPResult::CreateEmptyObject(IPropertySet** properties) noexcept {
    // A null out pointer gives E_INVALIDARG here, while the getters answer E_POINTER.
    if (!properties) {
        return E_INVALIDARG;
    }
    *properties = nullptr;
    return HxCreateInstance(CLSID_PropertySet, nullptr, CLSCTX_ALL, IID_PPV_ARGS(properties));
}

HRESULT TQVRPResult::get_IsValid(VARIANT_BOOL* valid) noexcept {
    if (!valid) {
        return E_POINTER;
    }
    *valid = valid_;
    return S_OK;
}

HRESULT TQVRPResult::put_IsValid(VARIANT_BOOL valid) noexcept {
    // The flag is stored before the inner results are reached, so it stays changed even when one
    // of them fails.
    valid_ = valid;
    return ForEachInnerContext(internalOD_.Get(), internalRoute_.Get(), [valid](ISolveContext* context) {
        ComPtr<ITQResult> inner;
        const HRESULT hr = context->get_Result(inner.GetAddressOf());
        // A context that has no result yet hands back its success code, and the walk goes on to
        // the next context.
        if (FAILED(hr) || !inner) {
            return hr;
        }
        return inner->put_IsValid(valid);
    });
}

HRESULT TQVRPResult::Clear() noexcept {
    return ForEachInnerContext(internalOD_.Get(), internalRoute_.Get(), [](ISolveContext* context) {
        ComPtr<ISolveContextEdit> edit;
        HRESULT hr = EditOf(context, &edit);
        // When the rows cannot be cleared, the traversal result of that context is kept. The name,
        // the reference and the valid flag are not touched by Clear.
        if (SUCCEEDED(hr)) {
            hr = edit->ClearRows();
        }
        if (SUCCEEDED(hr)) {
            hr = edit->ClearTraversalResult();
        }
        return hr;
    });
}

HRESULT TQVRPResult::get_ContextName(BSTR* name) noexcept {
    if (!name) {
        return E_POINTER;
    }
    return name_.CopyTo(name);
}

HRESULT TQVRPResult::get_Context(ISolveContext** context) noexcept {
    if (!context) {
        return E_POINTER;
    }
    *context = nullptr;
    // Without a reference the answer is S_OK with a null context, so callers must test the pointer
    // as well as the HRESULT.
    return reference_ ? reference_->get_Context(context) : S_OK;
}

// ---- ITQResult2

HRESULT TQVRPResult::Create(BSTR name, IContextReference* reference) noexcept {
    if (!reference) {
        return E_INVALIDARG;
    }
    // The name comes first because its assignment is the one step here that reports failure; the
    // old reference and contexts then remain.
    const HRESULT hr = name_.Assign(platform::com::BstrView(name));
    if (FAILED(hr)) {
        return hr;
    }
    reference_ = reference;
    internalOD_.Reset();
    internalRoute_.Reset();
    return S_OK;
}

HRESULT TQVRPResult::SetContextHolder(IContextReference* holder) noexcept {
    if (!holder) {
        return E_INVALIDARG;
    }
    // The reference is held before anything can fail, so the result stays attached to the holder
    // even when binding fails below.
    reference_ = holder;
    ComPtr<ISolveContext> context;
    HRESULT hr = holder->get_Context(context.GetAddressOf());
    if (FAILED(hr) || !context) {
        return FAILED(hr) ? hr : S_OK;
    }
    ComPtr<INetworkDataset> dataset;
    hr = context->get_NetworkDataset(dataset.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IGPMessages> messages;
    // One message object serves the binding of both contexts.
    hr = HxCreateInstance(CLSID_GPMessages, nullptr, CLSCTX_ALL, IID_PPV_ARGS(messages.GetAddressOf()));
    if (FAILED(hr)) {
        return hr;
    }
    return ForEachInnerContext(internalOD_.Get(), internalRoute_.Get(), [&](ISolveContext* inner) {
        ComPtr<ISolveContextEdit> edit;
        HRESULT bound = EditOf(inner, &edit);
        if (SUCCEEDED(bound)) {
            bound = edit->Bind(dataset.Get(), messages.Get());
        }
        return bound;
    });
}

HRESULT TQVRPResult::SetContext(ISolveContext* context) noexcept {
    if (reference_) {
        ComPtr<IContextReferenceEdit> edit;
        if (SUCCEEDED(reference_->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())))) {
            (void)edit->putref_Context(context);
        }
    }
    // The flag is set directly and not through put_IsValid, so the inner results do not receive
    // it.
    valid_ = VARIANT_TRUE;
    return S_OK;
}

// ---- ITQVRPResult

HRESULT TQVRPResult::get_InternalODCostMatrix(ITQODCostMatrix** matrix) noexcept {
    if (!matrix) {
        return E_POINTER;
    }
    *matrix = nullptr;
    // A missing OD context is an error here, whereas get_InternalRouteContext answers S_OK with
    // null for a missing route context.
    if (!internalOD_) {
        return E_UNEXPECTED;
    }
    ComPtr<ITQResult> result;
    const HRESULT hr = internalOD_->get_Result(result.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!result) {
        return E_UNEXPECTED;
    }
    return result->QueryInterface(IID_PPV_ARGS(matrix));
}

HRESULT TQVRPResult::get_InternalRouteContext(ISolveContext** context) noexcept {
    if (!context) {
        return E_POINTER;
    }
    *context = nullptr;
    return internalRoute_ ? internalRoute_->QueryInterface(IID_PPV_ARGS(context)) : S_OK;
}

// ---- ITQVRPResultImpl

HRESULT TQVRPResult::putref_InternalODContext(ISolveContext* context) noexcept {
    // The context must already carry a result, because get_InternalODCostMatrix reads the matrix
    // from it. A refused context leaves the previous one in place; null skips the check and
    // empties the slot.
    if (context) {
        ComPtr<ITQResult> result;
        const HRESULT hr = context->get_Result(result.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        if (!result) {
            return E_UNEXPECTED;
        }
    }
    internalOD_ = context;
    return S_OK;
}

HRESULT TQVRPResult::putref_InternalRouteContext(ISolveContext* context) noexcept {
    internalRoute_ = context;
    return S_OK;
}

// ---- IDocumentVersionSupport

HRESULT TQVRPResult::IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept {
    return IsSupportedFromVersion(kMinDocumentVersion, version, supported);
}

HRESULT TQVRPResult::ConvertToSupportedObject(LONG, IUnknown** object) noexcept {
    return NoSupportedStandIn(object);
}

// ---- IPersistStream

HRESULT TQVRPResult::IsDirty() noexcept {
    // In the COM contract S_OK means changed, and S_FALSE would mean unchanged.
    return S_OK;
}

HRESULT TQVRPResult::GetSizeMax(ULARGE_INTEGER*) noexcept {
    return E_NOTIMPL;
}

HRESULT TQVRPResult::Save(IStream* stream, BOOL clearDirty) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    const LONG version = HxStreamGetSaveVersion(HxStreamGetDocumentVersion(stream),
                                                static_cast<LONG>(std::size(kSaveVersions)), kSaveVersions);
    // A document of version 2, for example, maps to -1: nothing is written and the call still
    // succeeds, so saving the document can go on.
    if (platform::stream::CannotHoldObject(version)) {
        return S_OK;
    }
    // Load reads these values back in exactly this order, so both methods have to change together.
    HRESULT hr = HxStreamWrite(stream, static_cast<int16_t>(version));
    if (SUCCEEDED(hr)) {
        hr = WriteString(stream, name_.Get());
    }
    if (SUCCEEDED(hr)) {
        // VARIANT_BOOL has 16 bits, so VARIANT_TRUE goes out as -1 and comes back as -1.
        hr = HxStreamWrite(stream, static_cast<int16_t>(valid_));
    }
    if (SUCCEEDED(hr)) {
        // The call is made for an empty slot too, since Load reads two object records in any case.
        hr = SaveObject(internalOD_.Get(), stream, clearDirty);
    }
    if (SUCCEEDED(hr)) {
        hr = SaveObject(internalRoute_.Get(), stream, clearDirty);
    }
    return hr;
}

HRESULT TQVRPResult::Load(IStream* stream) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    int16_t version = 0;
    // With kStreamVersion at 0, version 0 alone passes. A failed read also becomes E_FAIL, and its
    // own HRESULT is dropped.
    if (FAILED(HxStreamRead(stream, &version)) || version < 0 || version > kStreamVersion) {
        return E_FAIL;
    }
    // Reading into a local keeps the old name when the string cannot be read.
    HxCore::BString name;
    HRESULT hr = ReadString(stream, &name);
    if (FAILED(hr)) {
        return hr;
    }
    name_ = std::move(name);
    int16_t valid = 0;
    hr = HxStreamRead(stream, &valid);
    if (FAILED(hr)) {
        return hr;
    }
    valid_ = valid;
    // Each context moves into its slot after its own record was read. If the second record fails,
    // the OD context is already the new one and the route context is still the old one.
    for (ComPtr<ISolveContext>* inner : {&internalOD_, &internalRoute_}) {
        ComPtr<ISolveContext> context;
        hr = LoadObject(context.GetAddressOf(), stream);
        if (FAILED(hr)) {
            return hr;
        }
        *inner = std::move(context);
    }
    return S_OK;
}

}  // namespace meridane
