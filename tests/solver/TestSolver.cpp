/*
 * Implements a minimal concrete solver whose solving step is a callback given by the test and
 * whose own state in persistence is one integer, testValue_. Each Load, Save, Serialize and
 * Deserialize hands the shared settings to the TQSolver base and carries testValue_ beside them.
 * The readers keep the current testValue_ when the input has none, so a caller that wants the
 * default calls ResetSettings first.
 */
#include "tests/solver/TestSolver.h"

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/boundary.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/ConstantBstr.h"
#include "com/utilities.h"
#include "solver/DocumentVersionSupport.h"

namespace meridane::testing {

namespace {

constexpr ConstantBstr kTestValueProperty(u"TestValue");
constexpr ConstantBstr kTestValueKey(u"testValue");
constexpr ConstantBstr kClassNameText(u"TestSolver");

}  // namespace

HRESULT TestSolver::Create(REFIID iid, void** object) noexcept {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    TestSolver* created = nullptr;
    // The constructor runs inside CallAtBoundary because this function is noexcept: an exception
    // leaving it would end the process.
    const HRESULT hr = platform::com::CallAtBoundary([&] {
        created = new TestSolver(nullptr);
        return S_OK;
    });
    if (FAILED(hr)) {
        return hr;
    }
    const HRESULT query = created->QueryInterface(iid, object);
    // The creation reference is dropped whatever QueryInterface answered. On success the caller's
    // reference keeps the solver alive; on failure this release lets it go.
    created->Release();
    return query;
}

HRESULT TestSolver::SolveBody(ISolveContext* context,
                              IGPMessages* messages,
                              ITrackCancel* cancelTracker,
                              VARIANT_BOOL* isPartialSolution) noexcept {
    // Without a body isPartialSolution is not written, so the caller must initialize it.
    return body_ ? body_(context, messages, cancelTracker, isPartialSolution) : S_OK;
}

void TestSolver::ResetSettings() noexcept {
    TQSolver::ResetSettings();
    // This override puts back the setting alone; the test hooks name_, saveVersion_,
    // usesTimeOfDay_ and body_ keep what the test gave them.
    testValue_ = kDefaultTestValue;
}

HRESULT TestSolver::get_Name(BSTR* name) noexcept {
    return AnswerName(name_, name);
}

HRESULT TestSolver::IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept {
    return IsSupportedFromVersion(0, version, supported);
}

HRESULT TestSolver::ConvertToSupportedObject(LONG /*version*/, IUnknown** object) noexcept {
    return NoSupportedStandIn(object);
}

HRESULT TestSolver::Load(IStream* stream) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    uint16_t version = 0;
    HRESULT hr = HxStreamRead(stream, &version);
    if (FAILED(hr)) {
        return hr;
    }
    // Checked before the base reads its part: a stream marked 5 fails here with testValue_
    // unchanged, while 0 to 4 go on.
    if (version > kStreamVersion) {
        return E_FAIL;
    }
    ComPtr<IPropertySet> own;
    hr = LoadSolverSettings(version, stream, own.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (own) {
        HxCore::Variant value;
        hr = own->GetProperty(kTestValueProperty, &value);
        if (FAILED(hr)) {
            return hr;
        }
        // A value of another variant type is passed over without an error, and testValue_ stays as
        // it was.
        if (value.vt == VT_I4) {
            testValue_ = value.lVal;
        }
    }
    return S_OK;
}

HRESULT TestSolver::Save(IStream* stream, BOOL clearDirty) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    ComPtr<IPropertySet> own;
    // The property set is filled before the first write, so a failure to create or fill it leaves
    // the stream untouched.
    HRESULT hr = CreateRunningInstance(CLSID_PropertySet, &own);
    if (SUCCEEDED(hr)) {
        hr = own->SetProperty(kTestValueProperty, HxCore::Variant(testValue_));
    }
    if (SUCCEEDED(hr)) {
        // The version goes first because Load needs it to choose how to read the rest; the same
        // number then selects the layout the base writes.
        hr = HxStreamWrite(stream, saveVersion_);
    }
    if (SUCCEEDED(hr)) {
        hr = SaveSolverSettings(saveVersion_, stream, clearDirty, own.Get());
    }
    return hr;
}

HRESULT TestSolver::GetSizeMax(ULARGE_INTEGER* /*size*/) noexcept {
    return E_NOTIMPL;
}

HRESULT TestSolver::Serialize(IXMLSerializeData* data) noexcept {
    HRESULT hr = TQSolver::Serialize(data);
    if (SUCCEEDED(hr)) {
        hr = data->AddInteger(kTestValueProperty, testValue_);
    }
    return hr;
}

HRESULT TestSolver::Deserialize(IXMLSerializeData* data) noexcept {
    HRESULT hr = TQSolver::Deserialize(data);
    if (FAILED(hr)) {
        return hr;
    }
    LONG index = -1;
    // Compared with S_OK rather than tested with SUCCEEDED, so an S_FALSE answer also counts as
    // absent.
    if (data->Find(kTestValueProperty, &index) == S_OK) {
        LONG value = 0;
        hr = data->GetInteger(index, &value);
        if (FAILED(hr)) {
            return hr;
        }
        testValue_ = value;
    }
    return S_OK;
}

HRESULT TestSolver::Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept {
    // The first callback has nothing to add; the second writes the setting.
    return SerializeDerivedJSON(
        context, writer, kClassNameText, [] { return S_OK; },
        [&] { return writer->WriteInteger(kTestValueKey, testValue_); });
}

HRESULT TestSolver::Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept {
    return DeserializeDerivedJSON(context, reader, kClassNameText, [&] {
        LONG value = 0;
        VARIANT_BOOL found = VARIANT_FALSE;
        const HRESULT hr = reader->ReadInteger(kTestValueKey, &value, &found);
        // A missing key is no error: the read's success is returned and testValue_ keeps its
        // value.
        if (SUCCEEDED(hr) && found == VARIANT_TRUE) {
            testValue_ = value;
        }
        return hr;
    });
}

}  // namespace meridane::testing
