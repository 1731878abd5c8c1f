/*
 * Keeps one GUID and moves it between text for IUID callers, bytes in a stream and freshly
 * generated random values. New values are built or parsed in a local and reach value_ only after
 * success, so a failing call leaves the object as it was. The dirty flag is set by put_Value,
 * Generate and Assign, and cleared by Load and, on request, by Save. Assign and IsEqual see the
 * other object only through its IUID text, by way of ReadOther.
 */
#include "host/collections/Uid.h"

#include <random>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/clone_support.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_UID, &CreateInstance<Uid>});

}  // namespace

HRESULT Uid::put_Value(BSTR text) noexcept {
    if (const HRESULT hr = EnterOperation<"IUID.put_Value">(); FAILED(hr)) {
        return hr;
    }
    const std::optional<GUID> parsed = platform::com::GuidFromString(platform::com::BstrView(text));
    if (!parsed) {
        return Fail(E_INVALIDARG, u"Not a GUID text.");
    }
    // Setting the value already held still marks the object dirty, as the two are not compared.
    value_ = *parsed;
    dirty_ = true;
    return S_OK;
}

HRESULT Uid::get_Value(BSTR* text) noexcept {
    if (const HRESULT hr = EnterChecked<"IUID.get_Value", IUID>(text); FAILED(hr)) {
        return hr;
    }
    *text = nullptr;
    // GuidToString builds a string, which can throw when memory runs out, so the body runs guarded
    // inside this noexcept method.
    return Guarded(IUID::kIid, [&] {
        if (FAILED(platform::com::BstrFromUtf8(platform::com::GuidToString(value_), text))) {
            return RaiseOutOfMemory(IUID::kIid);
        }
        return S_OK;
    });
}

HRESULT Uid::Generate() noexcept {
    if (const HRESULT hr = EnterOperation<"IUID.Generate">(); FAILED(hr)) {
        return hr;
    }
    return Guarded(IUID::kIid, [&] {
        std::random_device device;
        // Two 32-bit draws make one 64-bit seed. The first is widened before the shift, since
        // shifting a 32-bit value by 32 is undefined.
        std::mt19937_64 generator((uint64_t{device()} << 32) ^ device());
        uint8_t bytes[16];
        for (int i = 0; i < 16; i += 8) {
            const uint64_t word = generator();
            for (int k = 0; k < 8; ++k) {
                // The lowest byte goes first whatever the machine's byte order: a word of
                // 0x0807060504030201 gives 01, 02 and so on up to 08.
                bytes[i + k] = uint8_t(word >> (8 * k));
            }
        }
        // A version-4 (random) GUID: version nibble 4, variant bits 10.
        GUID value{};
        // Bytes 78 56 34 12 become 0x12345678. The casts keep the shift by 24 out of signed int.
        value.Data1 = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                      uint32_t(bytes[3]) << 24;
        value.Data2 = uint16_t(bytes[4] | bytes[5] << 8);
        // The mask clears the top nibble before the version is set: 0xABCD becomes 0x0BCD, then
        // 0x4BCD.
        value.Data3 = uint16_t(((bytes[6] | bytes[7] << 8) & 0x0FFF) | 0x4000);
        for (int k = 0; k < 8; ++k) {
            value.Data4[k] = bytes[8 + k];
        }
        // The low six bits stay random: 0xFF becomes 0xBF and 0x00 becomes 0x80.
        value.Data4[0] = uint8_t((value.Data4[0] & 0x3F) | 0x80);
        value_ = value;
        dirty_ = true;
        return S_OK;
    });
}

HRESULT Uid::Clone(IClone** clone) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.Clone", IClone>(clone); FAILED(hr)) {
        return hr;
    }
    *clone = nullptr;
    ComPtr<Uid> copy = Make();
    if (!copy) {
        return RaiseOutOfMemory(IClone::kIid);
    }
    // Only the value is copied; the dirty flag of this object is not carried over.
    copy->value_ = value_;
    *clone = static_cast<IClone*>(copy.Detach());
    return S_OK;
}

HRESULT Uid::Assign(IClone* source) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.Assign", IClone>(source); FAILED(hr)) {
        return hr;
    }
    GUID value{};
    const HRESULT hr = ReadOther(source, &value);
    // ReadOther answers E_NOINTERFACE for an object of another kind, which to the caller of Assign
    // is a bad argument. Other failures pass through as they are.
    if (hr == E_NOINTERFACE) {
        return Fail<IClone>(E_INVALIDARG, u"The source is not a unique id.");
    }
    if (FAILED(hr)) {
        return hr;
    }
    value_ = value;
    dirty_ = true;
    return S_OK;
}

HRESULT Uid::IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept {
    if (const HRESULT hr = EnterOperation<"IClone.IsEqual">(); FAILED(hr)) {
        return hr;
    }
    if (!other || !equal) {
        return NullPointer<IClone>();
    }
    *equal = VARIANT_FALSE;
    GUID value{};
    const HRESULT hr = ReadOther(other, &value);
    // An object of another kind is simply unequal, not an error; the answer is already
    // VARIANT_FALSE.
    if (hr == E_NOINTERFACE) {
        return S_OK;
    }
    if (FAILED(hr)) {
        return hr;
    }
    *equal = value == value_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT Uid::IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept {
    return IsIdenticalObject(Identity(), other, same);
}

HRESULT Uid::GetClassID(CLSID* clsid) noexcept {
    return AnswerClassId(CLSID_UID, clsid);
}

HRESULT Uid::IsDirty() noexcept {
    return AnswerDirty(dirty_);
}

HRESULT Uid::Load(IStream* stream) noexcept {
    if (const HRESULT hr = EnterChecked<"IPersistStream.Load", IPersistStream>(stream); FAILED(hr)) {
        return hr;
    }
    GUID value{};
    const HRESULT hr = HxStreamRead(stream, &value);
    if (FAILED(hr)) {
        return hr;
    }
    value_ = value;
    dirty_ = false;
    return S_OK;
}

HRESULT Uid::Save(IStream* stream, BOOL clearDirty) noexcept {
    if (const HRESULT hr = EnterChecked<"IPersistStream.Save", IPersistStream>(stream); FAILED(hr)) {
        return hr;
    }
    const HRESULT hr = HxStreamWrite(stream, value_);
    // A failed write leaves the flag set, so the unsaved change is still reported.
    if (SUCCEEDED(hr) && clearDirty) {
        dirty_ = false;
    }
    return hr;
}

HRESULT Uid::GetSizeMax(ULARGE_INTEGER* size) noexcept {
    if (const HRESULT hr = EnterChecked<"IPersistStream.GetSizeMax", IPersistStream>(size); FAILED(hr)) {
        return hr;
    }
    // Must stay in step with Save, which writes the GUID and nothing else.
    size->QuadPart = sizeof(GUID);
    return S_OK;
}

// Requires a non-null object, which both callers check first. A text that does not parse gives
// E_FAIL, and the output is written only on success.
HRESULT Uid::ReadOther(IUnknown* other, GUID* value) noexcept {
    ComPtr<IUID> uid;
    if (FAILED(other->QueryInterface(IID_PPV_ARGS(uid.GetAddressOf())))) {
        return E_NOINTERFACE;
    }
    HxCore::BString text;
    HRESULT hr = uid->get_Value(&text);
    if (FAILED(hr)) {
        return hr;
    }
    const std::optional<GUID> parsed = platform::com::GuidFromString(text.View());
    if (!parsed) {
        return E_FAIL;
    }
    *value = *parsed;
    return S_OK;
}

}  // namespace host
