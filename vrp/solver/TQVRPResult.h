#pragma once

// TQVRPResult: the result a vehicle-routing solve sets on its context. The solution itself is in the
// context's output classes; the result keeps the two inner contexts the solver builds for the context (the
// internal OD context, whose own result is the solve's cost matrix, and the internal route context), so a
// later solve reuses the matrix and callers reach both. It also holds the context's name, a reference to
// the owning context (not persisted: the host attaches a loaded result again) and the valid flag, which it
// passes on to the inner contexts' results.
//
// Stream: i16 version 0, the name, the i16 valid flag, then the two contexts as object records. Documents
// before version 3 cannot hold it. Operations answer HRESULTs without error information, except Initialize
// (deprecated). Apartment-threaded, one thread at a time.

#include "host/interfaces/context.h"
#include "host/interfaces/solver_contract.h"
#include "platform/com/hresult.h"
#include "platform/com/interfaces.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"

#include "com/Unknown.h"
#include "vrp/solver/VRPSolverInterfaces.h"

namespace meridane {

class TQVRPResult final : public Unknown,
                          public DelegatingInterface<TQVRPResult, ITQResult2>,
                          public DelegatingInterface<TQVRPResult, ITQVRPResult>,
                          public DelegatingInterface<TQVRPResult, ITQVRPResultImpl>,
                          public DelegatingInterface<TQVRPResult, IPersistStream>,
                          public DelegatingInterface<TQVRPResult, IDocumentVersionSupport> {
public:
    // The stream version Save writes and the highest Load reads.
    static constexpr int16_t kStreamVersion = 0;
    // The first document version that can hold the result.
    static constexpr LONG kMinDocumentVersion = 3;

    // Throws std::bad_alloc.
    explicit TQVRPResult(IUnknown* outer);
    ~TQVRPResult() override;

    // IZANTInternalUnknown
    const OLECHAR* ClassName() const noexcept override { return u"TQVRPResult"; }

    // IZANTInternalUnknown and IPersist
    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // UnknownErrorBase
    const OLECHAR* GetErrorSource() const noexcept override { return u"\"zantMeridane.TQVRPResult\""; }

    // ITQResult. Initialize is deprecated: E_NOTIMPL with its message.
    HRESULT Initialize(IUnknown* context) noexcept override;
    HRESULT CreateEmptyObject(IPropertySet** properties) noexcept override;
    HRESULT get_IsValid(VARIANT_BOOL* valid) noexcept override;
    // Stores the flag, then puts it on the results of the internal OD and route contexts; the first
    // failure ends it.
    HRESULT put_IsValid(VARIANT_BOOL valid) noexcept override;
    // Empties the rows and the traversal result of each inner context; the first failure ends it.
    HRESULT Clear() noexcept override;
    HRESULT get_ContextName(BSTR* name) noexcept override;
    HRESULT get_Context(ISolveContext** context) noexcept override;

    // ITQResult2
    // Names the result and takes the reference; both inner contexts are dropped. The valid flag stays.
    HRESULT Create(BSTR name, IContextReference* reference) noexcept override;
    // Takes the reference and binds both inner contexts to its context's network dataset. A reference
    // without a context binds nothing.
    HRESULT SetContextHolder(IContextReference* holder) noexcept override;
    // Re-points the held reference (its answer is not used) and sets the valid flag: always S_OK.
    HRESULT SetContext(ISolveContext* context) noexcept override;

    // ITQVRPResult
    HRESULT get_InternalODCostMatrix(ITQODCostMatrix** matrix) noexcept override;
    HRESULT get_InternalRouteContext(ISolveContext** context) noexcept override;

    // ITQVRPResultImpl
    HRESULT putref_InternalODContext(ISolveContext* context) noexcept override;
    HRESULT putref_InternalRouteContext(ISolveContext* context) noexcept override;

    // IDocumentVersionSupport: documents from version 3.
    HRESULT IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept override;
    HRESULT ConvertToSupportedObject(LONG version, IUnknown** object) noexcept override;

    // IPersistStream. The result always counts as changed. Load keeps what it read before a failure.
    HRESULT IsDirty() noexcept override;
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

private:
    HxCore::BString name_;
    ComPtr<IContextReference> reference_;
    VARIANT_BOOL valid_ = VARIANT_FALSE;
    ComPtr<ISolveContext> internalOD_;
    ComPtr<ISolveContext> internalRoute_;
};

// The edit interface of a context, as the VRP solver and its result edit the inner contexts through it.
[[nodiscard]] inline HRESULT EditOf(ISolveContext* context, ComPtr<ISolveContextEdit>* edit) noexcept {
    return context->QueryInterface(IID_PPV_ARGS(edit->ReleaseAndGetAddressOf()));
}

}  // namespace meridane
