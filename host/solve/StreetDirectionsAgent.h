#pragma once

// The host's street-directions agent: a solver agent (registered under the solver-agent category) that
// applies to every solver and holds one setting, the directions attribute text. Bind keeps the dataset and
// the context reference, Initialize the solver; Detach lets go of all three, which is what breaks the
// cycle when a solver keeps the agent too.
//
// Forms of its state (the text):
//   - stream: i16 version 0, then the text;
//   - XML: an element of type "TQStreetDirectionsAgent" with the child "DirectionsAttributeText" (absent:
//     empty);
//   - JSON: {"type": "TQStreetDirectionsAgent", "directionsAttributeText": text}.
// One thread at a time.

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/agents.h"
#include "host/interfaces/context.h"
#include "host/interfaces/network.h"
#include "host/interfaces/solver_contract.h"
#include "platform/com/interfaces.h"
#include "platform/com/serialize_interfaces.h"

namespace host {

class StreetDirectionsAgent final : public HostObject<StreetDirectionsAgent,
                                                      ITQAgent,
                                                      ITQAgentDefinition,
                                                      IStreetDirectionsAgent,
                                                      IPersistStream,
                                                      IXMLSerialize,
                                                      IJSONObjectSerialize> {
public:
    // The type name it is registered, written and read under; its agent name (the key contexts hold it under)
    // stays kStreetDirectionsAgentName.
    static constexpr const char16_t* kTypeName = u"TQStreetDirectionsAgent";

    StreetDirectionsAgent() noexcept = default;
    ~StreetDirectionsAgent() = default;

    // What Bind and Initialize kept (null when nothing or after Detach), for the host's tests.
    INetworkDataset* BoundDataset() const noexcept { return dataset_.Get(); }

    IContextReference* BoundReference() const noexcept { return reference_.Get(); }

    IUnknown* Solver() const noexcept { return solver_.Get(); }

    // ITQAgent
    HRESULT AppliesTo(IUnknown* solver, INetworkDataset* dataset, VARIANT_BOOL* applies) noexcept override;
    HRESULT Bind(INetworkDataset* dataset, IContextReference* reference) noexcept override;
    HRESULT Initialize(IUnknown* solver) noexcept override;
    HRESULT Detach() noexcept override;

    // ITQAgentDefinition
    HRESULT get_Name(BSTR* name) noexcept override;

    // IStreetDirectionsAgent
    HRESULT put_DirectionsAttributeText(BSTR text) noexcept override;
    HRESULT get_DirectionsAttributeText(BSTR* text) noexcept override;

    // IPersist
    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // IPersistStream
    HRESULT IsDirty() noexcept override;
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

    // IXMLSerialize
    HRESULT Serialize(IXMLSerializeData* data) noexcept override;
    HRESULT Deserialize(IXMLSerializeData* data) noexcept override;

    // IJSONObjectSerialize
    HRESULT Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept override;
    HRESULT Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept override;

private:
    // Replaces the text; E_OUTOFMEMORY (raised with iid) keeps the old one.
    HRESULT SetText(std::u16string_view text, REFIID iid) noexcept;

    String text_;
    bool dirty_ = false;
    ComPtr<INetworkDataset> dataset_;
    ComPtr<IContextReference> reference_;
    ComPtr<IUnknown> solver_;
};

}  // namespace host
