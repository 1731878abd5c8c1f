/*
 * Holds one text, the directions attribute text, and carries it through three formats: a versioned
 * binary stream, XML and JSON. The property setter and both Deserialize methods end in SetText,
 * which marks the object dirty, while Load stores the text itself and leaves the object clean.
 * Separately, Bind and Initialize keep references to the dataset, the context reference and the
 * solver until they are replaced or Detach drops them; none of these is written by the save paths.
 */
#include "host/solve/StreetDirectionsAgent.h"

#include <string>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/clone_support.h"
#include "host/core/collection_stream.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_StreetDirectionsAgent, &CreateInstance<StreetDirectionsAgent>, nullptr,
                                 &CATID_SolverAgents, StreetDirectionsAgent::kTypeName,
                                 StreetDirectionsAgent::kTypeName});

// The int16_t type is part of the stream layout: Save writes the constant as it is and GetSizeMax
// counts its two bytes, so changing the type changes both.
constexpr int16_t kStreamVersion = 0;
// The XML and JSON keys differ in the case of their first letter, so they can't be merged without
// changing one of the formats.
constexpr std::u16string_view kXmlTextKey = u"DirectionsAttributeText";
constexpr std::u16string_view kJsonTextKey = u"directionsAttributeText";
constexpr std::u16string_view kJsonTypeKey = u"type";

}  // namespace

// The copy is built before the swap, so if building it throws, text_ and dirty_ keep their old
// values. Setting an equal text still marks the object dirty, as nothing is compared.
HRESULT StreetDirectionsAgent::SetText(std::u16string_view text, REFIID iid) noexcept {
    return Guarded(iid, [&] {
        String copy(text.begin(), text.end());
        text_.swap(copy);
        dirty_ = true;
        return S_OK;
    });
}

// ITQAgent

HRESULT StreetDirectionsAgent::AppliesTo(IUnknown*, INetworkDataset*, VARIANT_BOOL* applies) noexcept {
    // Both inputs are ignored: the answer is VARIANT_TRUE whatever the solver or dataset.
    return AnswerValue<"ITQAgent.AppliesTo", ITQAgent>(applies, VARIANT_TRUE);
}

HRESULT StreetDirectionsAgent::Bind(INetworkDataset* dataset, IContextReference* reference) noexcept {
    if (const HRESULT hr = EnterOperation<"ITQAgent.Bind">(); FAILED(hr)) {
        return hr;
    }
    // After the swaps these locals hold the previous dataset and reference, which are released on
    // return, when both members already have their new values. Null arguments are accepted and
    // clear the members.
    ComPtr<INetworkDataset> keptDataset(dataset);
    ComPtr<IContextReference> keptReference(reference);
    dataset_.Swap(keptDataset);
    reference_.Swap(keptReference);
    return S_OK;
}

HRESULT StreetDirectionsAgent::Initialize(IUnknown* solver) noexcept {
    if (const HRESULT hr = EnterOperation<"ITQAgent.Initialize">(); FAILED(hr)) {
        return hr;
    }
    // Same pattern as in Bind: the previous solver is released only after solver_ holds the new
    // one.
    ComPtr<IUnknown> kept(solver);
    solver_.Swap(kept);
    return S_OK;
}

HRESULT StreetDirectionsAgent::Detach() noexcept {
    if (const HRESULT hr = EnterOperation<"ITQAgent.Detach">(); FAILED(hr)) {
        return hr;
    }
    // Emptied before anything is released, so a release that calls back finds the agent detached.
    ComPtr<INetworkDataset> dataset(std::move(dataset_));
    ComPtr<IContextReference> reference(std::move(reference_));
    // The locals are released in reverse order of declaration: solver, reference, then dataset.
    // The text and the dirty flag are not touched, and a second Detach finds nothing to release.
    ComPtr<IUnknown> solver(std::move(solver_));
    return S_OK;
}

// ITQAgentDefinition

HRESULT StreetDirectionsAgent::get_Name(BSTR* name) noexcept {
    return AnswerText<"ITQAgentDefinition.get_Name", ITQAgentDefinition>(name, kStreetDirectionsAgentName);
}

// IStreetDirectionsAgent

HRESULT StreetDirectionsAgent::put_DirectionsAttributeText(BSTR text) noexcept {
    if (const HRESULT hr = EnterOperation<"IStreetDirectionsAgent.put_DirectionsAttributeText">();
        FAILED(hr)) {
        return hr;
    }
    return SetText(platform::com::BstrView(text), IStreetDirectionsAgent::kIid);
}

HRESULT StreetDirectionsAgent::get_DirectionsAttributeText(BSTR* text) noexcept {
    return AnswerText<"IStreetDirectionsAgent.get_DirectionsAttributeText", IStreetDirectionsAgent>(
        text, View(text_));
}

// IPersist

HRESULT StreetDirectionsAgent::GetClassID(CLSID* clsid) noexcept {
    return AnswerClassId(CLSID_StreetDirectionsAgent, clsid);
}

// IPersistStream

HRESULT StreetDirectionsAgent::IsDirty() noexcept {
    return AnswerDirty(dirty_);
}

HRESULT StreetDirectionsAgent::Load(IStream* stream) noexcept {
    if (const HRESULT hr = EnterChecked<"IPersistStream.Load", IPersistStream>(stream); FAILED(hr)) {
        return hr;
    }
    return Guarded(IPersistStream::kIid, [&] {
        HRESULT hr = ReadFormatVersion(stream, kStreamVersion, u"Unknown street-directions agent version.");
        if (FAILED(hr)) {
            return hr;
        }
        // Read into a local first, so a failed version check or a truncated stream leaves the
        // current text in place, though the stream position may have moved.
        std::u16string text;
        hr = ReadString(stream, &text);
        if (FAILED(hr)) {
            return hr;
        }
        // SetText is not used here because it would set dirty_, and a freshly loaded object has to
        // match its stream.
        String copy(text.begin(), text.end());
        text_.swap(copy);
        dirty_ = false;
        return S_OK;
    });
}

HRESULT StreetDirectionsAgent::Save(IStream* stream, BOOL clearDirty) noexcept {
    if (const HRESULT hr = EnterChecked<"IPersistStream.Save", IPersistStream>(stream); FAILED(hr)) {
        return hr;
    }
    // Version first, then text: Load reads them in this order.
    HRESULT hr = HxStreamWrite(stream, kStreamVersion);
    if (SUCCEEDED(hr)) {
        hr = WriteString(stream, View(text_));
    }
    // The flag is cleared only if both writes succeeded and the caller asked for it, so a failed
    // save still counts as unsaved.
    if (SUCCEEDED(hr) && clearDirty) {
        dirty_ = false;
    }
    return hr;
}

HRESULT StreetDirectionsAgent::GetSizeMax(ULARGE_INTEGER* size) noexcept {
    if (const HRESULT hr = EnterChecked<"IPersistStream.GetSizeMax", IPersistStream>(size); FAILED(hr)) {
        return hr;
    }
    // Two bytes for the version, four more, and two per UTF-16 unit: a text of 10 units gives 2 +
    // 4 + 20 = 26, an empty one 6.
    size->QuadPart = sizeof(int16_t) + sizeof(int32_t) + text_.size() * sizeof(char16_t);
    return S_OK;
}

// IXMLSerialize

HRESULT StreetDirectionsAgent::Serialize(IXMLSerializeData* data) noexcept {
    if (const HRESULT hr = EnterChecked<"IXMLSerialize.Serialize", IXMLSerialize>(data); FAILED(hr)) {
        return hr;
    }
    HxCore::BString typeName(kTypeName);
    HxCore::BString key(kXmlTextKey);
    HxCore::BString text(View(text_));
    // The strings are made and checked before the first write, so running out of memory here adds
    // nothing to data.
    if (typeName.IsNull() || key.IsNull() || text.IsNull()) {
        return RaiseOutOfMemory(IXMLSerialize::kIid);
    }
    HRESULT hr = data->put_TypeName(typeName.Get());
    if (SUCCEEDED(hr)) {
        hr = data->AddString(key.Get(), text.Get());
    }
    return hr;
}

HRESULT StreetDirectionsAgent::Deserialize(IXMLSerializeData* data) noexcept {
    if (const HRESULT hr = EnterChecked<"IXMLSerialize.Deserialize", IXMLSerialize>(data); FAILED(hr)) {
        return hr;
    }
    HxCore::BString key(kXmlTextKey);
    if (key.IsNull()) {
        return RaiseOutOfMemory(IXMLSerialize::kIid);
    }
    // Starts at -1 so that the test below treats an index Find never set as not found.
    LONG index = -1;
    HRESULT hr = data->Find(key.Get(), &index);
    if (FAILED(hr)) {
        return hr;
    }
    HxCore::BString text;
    if (hr == S_OK && index >= 0) {
        hr = data->GetString(index, &text);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Also reached when the key is missing: the unfilled text is then stored, so the old text is
    // replaced rather than kept. Unlike Load, this leaves the object dirty.
    return SetText(text.View(), IXMLSerialize::kIid);
}

// IJSONObjectSerialize

HRESULT StreetDirectionsAgent::Serialize(IUnknown*, IJSONObjectWriter* writer) noexcept {
    if (const HRESULT hr = EnterChecked<"IJSONObjectSerialize.Serialize", IJSONObjectSerialize>(writer);
        FAILED(hr)) {
        return hr;
    }
    HxCore::BString typeKey(kJsonTypeKey);
    HxCore::BString typeName(kTypeName);
    HxCore::BString key(kJsonTextKey);
    HxCore::BString text(View(text_));
    if (typeKey.IsNull() || typeName.IsNull() || key.IsNull() || text.IsNull()) {
        return RaiseOutOfMemory(IJSONObjectSerialize::kIid);
    }
    // The type name goes in beside the text so that Deserialize can reject an object of another
    // type.
    HRESULT hr = writer->WriteString(typeKey.Get(), typeName.Get());
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(key.Get(), text.Get());
    }
    return hr;
}

HRESULT StreetDirectionsAgent::Deserialize(IUnknown*, IJSONObjectReader* reader) noexcept {
    if (const HRESULT hr = EnterChecked<"IJSONObjectSerialize.Deserialize", IJSONObjectSerialize>(reader);
        FAILED(hr)) {
        return hr;
    }
    HxCore::BString typeKey(kJsonTypeKey);
    HxCore::BString key(kJsonTextKey);
    if (typeKey.IsNull() || key.IsNull()) {
        return RaiseOutOfMemory(IJSONObjectSerialize::kIid);
    }
    HxCore::BString type;
    VARIANT_BOOL found = VARIANT_FALSE;
    HRESULT hr = reader->ReadString(typeKey.Get(), &type, &found);
    if (FAILED(hr)) {
        return hr;
    }
    // A missing type is accepted; one that is present must match exactly, including case. The
    // check comes before the text is read, so a rejected object changes nothing.
    if (found && type.View() != std::u16string_view(kTypeName)) {
        return Fail<IJSONObjectSerialize>(E_INVALIDARG, u"The JSON object is another type.");
    }
    HxCore::BString text;
    hr = reader->ReadString(key.Get(), &text, &found);
    // The reader's own error code is kept and only the message is added.
    if (FAILED(hr)) {
        return Fail<IJSONObjectSerialize>(hr, u"The directions attribute text is not a text.");
    }
    // An absent key stores an empty text, so no value from before the call survives.
    return SetText(found ? text.View() : std::u16string_view(), IJSONObjectSerialize::kIid);
}

}  // namespace host
