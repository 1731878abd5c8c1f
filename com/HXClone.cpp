/*
 * Clones, assigns and compares persistent objects by way of their saved form, so a derived class
 * has to supply only its persistence methods. Work on content goes through SaveIntoNewStream,
 * which leaves a rewound memory stream: a clone is loaded from it whole, a copy checks the class
 * id at its head before loading, and a comparison reads two such streams side by side.
 * IsSameObject saves nothing and compares IUnknown pointers. Queries made on this object go
 * through a delegating table, so an aggregating outer object answers them.
 */
#include "com/HXClone.h"

#include <cstdint>

#include "platform/com/memstream.h"
#include "platform/hxcore/persist.h"

namespace meridane {

namespace {

constexpr ULONG kSavedClsidSize = sizeof(CLSID);

// A new object stream and the raw stream under it.
struct SavedForm {
    ComPtr<IObjectStream> stream;
    // Null until a caller fetches it with get_Stream; CloneByStream needs only the object stream.
    ComPtr<IStream> raw;
};

// Writing leaves the position behind the last byte, so a reader that skipped this step would start
// at the end of the data.
HRESULT SeekToStart(IStream* stream) noexcept {
    LARGE_INTEGER origin{};
    return stream->Seek(origin, STREAM_SEEK_SET, nullptr);
}

// Saves object into a new memory stream and rewinds it.
HRESULT SaveIntoNewStream(IUnknown* object, SavedForm* form) noexcept {
    HRESULT hr = CreateMemoryStream(nullptr, form->stream.GetAddressOf(), 1);
    if (FAILED(hr)) {
        return hr;
    }
    hr = SaveObject(object, form->stream.Get(), FALSE);
    if (FAILED(hr)) {
        return hr;
    }
    return SeekToStart(form->stream.Get());
}

}  // namespace

// S_FALSE is a success code too, so a caller must compare the answer with S_OK; SUCCEEDED holds in
// both cases.
HRESULT HXCloneBase::IsDirty() noexcept {
    return dirty_ ? S_OK : S_FALSE;
}

HXClone::HXClone(IUnknown* outer) noexcept : Unknown(outer) {}

HXClone::~HXClone() = default;

const OLECHAR* HXClone::ClassName() const noexcept {
    return u"HXClone";
}

HRESULT HXClone::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == IPersistStream::kIid || iid == IPersist::kIid) {
        return ReturnInterface(static_cast<IPersistStream*>(this), object);
    }
    if (iid == IClone::kIid) {
        return ReturnInterface(static_cast<IClone*>(this), object);
    }
    return Unknown::InternalQueryInterface(iid, object);
}

HRESULT HXClone::CloneByStream(IClone** clone) noexcept {
    if (!clone) {
        return E_INVALIDARG;
    }
    *clone = nullptr;
    ComPtr<IPersistStream> persist;
    if (FAILED(static_cast<IPersistStream*>(this)->QueryInterface(IID_PPV_ARGS(persist.GetAddressOf())))) {
        return E_FAIL;
    }
    SavedForm form;
    // A failed save or load is returned, never reported as a successful clone with a null pointer.
    HRESULT hr = SaveIntoNewStream(static_cast<IClone*>(this), &form);
    if (FAILED(hr)) {
        return hr;
    }
    // Owns the loaded object's reference until Detach passes it to the caller.
    ComPtr<IClone> loaded;
    hr = LoadObject(loaded.GetAddressOf(), form.stream.Get());
    if (FAILED(hr)) {
        return hr;
    }
    if (!loaded) {
        return E_FAIL;
    }
    *clone = loaded.Detach();
    return S_OK;
}

HRESULT HXClone::CopyFrom(IClone* source) noexcept {
    if (!source) {
        return E_INVALIDARG;
    }
    // The controlling unknown answers this query, so when the object is aggregated it is the outer
    // object's IPersistStream whose class id is compared and whose Load runs.
    ComPtr<IPersistStream> persist;
    if (FAILED(static_cast<IPersistStream*>(this)->QueryInterface(IID_PPV_ARGS(persist.GetAddressOf())))) {
        return E_FAIL;
    }
    SavedForm form;
    HRESULT hr = SaveIntoNewStream(source, &form);
    if (FAILED(hr)) {
        return hr;
    }
    hr = form.stream->get_Stream(form.raw.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // The saved form begins with the class id, 16 bytes, and a four-byte marker. Both are read
    // through raw, 20 bytes in all, before Load gets the object stream.
    CLSID saved = CLSID_NULL;
    hr = HxStreamRead(form.raw.Get(), &saved, kSavedClsidSize, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    CLSID own = CLSID_NULL;
    // Load is the first call that changes this object, so a source of another class, like a
    // failure in an earlier step, leaves it as it was.
    if (FAILED(persist->GetClassID(&own)) || own != saved) {
        return E_FAIL;
    }
    uint32_t marker = 0;
    hr = HxStreamRead(form.raw.Get(), &marker);
    if (FAILED(hr)) {
        return hr;
    }
    // A failed load is returned instead of being reported as a completed copy.
    return persist->Load(form.stream.Get());
}

HRESULT HXClone::EqualsByStream(IClone* other, VARIANT_BOOL* equal) noexcept {
    if (!equal) {
        return E_POINTER;
    }
    *equal = VARIANT_FALSE;
    if (!other) {
        return S_OK;
    }
    SavedForm mine;
    SavedForm theirs;
    // An object that cannot be saved counts as unequal and gives S_OK; from here on only a failing
    // get_Stream returns an error code.
    if (FAILED(SaveIntoNewStream(static_cast<IClone*>(this), &mine)) ||
        FAILED(SaveIntoNewStream(other, &theirs))) {
        return S_OK;
    }
    STATSTG myStat{};
    STATSTG theirStat{};
    // Forms of different length are settled here without reading them, and one size can then bound
    // both loops.
    if (FAILED(mine.stream->Stat(&myStat, STATFLAG_NONAME)) ||
        FAILED(theirs.stream->Stat(&theirStat, STATFLAG_NONAME)) ||
        myStat.cbSize.QuadPart != theirStat.cbSize.QuadPart) {
        return S_OK;
    }
    HRESULT hr = mine.stream->get_Stream(mine.raw.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    hr = theirs.stream->get_Stream(theirs.raw.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // Four bytes at a time, then the last few one by one.
    const uint64_t size = myStat.cbSize.QuadPart;
    // A form of 10 bytes takes 10 / 4 = 2 word reads for bytes 0 to 7 and 10 % 4 = 2 single reads
    // for bytes 8 and 9.
    for (uint64_t word = 0; word < size / 4; ++word) {
        uint32_t a = 0;
        uint32_t b = 0;
        if (FAILED(HxStreamRead(mine.raw.Get(), &a)) || FAILED(HxStreamRead(theirs.raw.Get(), &b)) ||
            a != b) {
            return S_OK;
        }
    }
    for (uint64_t byte = 0; byte < size % 4; ++byte) {
        uint8_t a = 0;
        uint8_t b = 0;
        if (FAILED(HxStreamRead(mine.raw.Get(), &a)) || FAILED(HxStreamRead(theirs.raw.Get(), &b)) ||
            a != b) {
            return S_OK;
        }
    }
    *equal = VARIANT_TRUE;
    return S_OK;
}

HRESULT HXClone::IsSameObject(IClone* other, VARIANT_BOOL* identical) noexcept {
    if (!identical) {
        return E_POINTER;
    }
    *identical = VARIANT_FALSE;
    if (!other) {
        return E_POINTER;
    }
    // COM promises one fixed pointer per object only for IUnknown. Other interface pointers of the
    // same object may differ, so this and other cannot be compared directly.
    ComPtr<IUnknown> mine;
    ComPtr<IUnknown> theirs;
    if (FAILED(static_cast<IPersistStream*>(this)->QueryInterface(IID_PPV_ARGS(mine.GetAddressOf()))) ||
        FAILED(other->QueryInterface(IID_PPV_ARGS(theirs.GetAddressOf())))) {
        return S_FALSE;
    }
    if (mine.Get() != theirs.Get()) {
        return S_FALSE;
    }
    *identical = VARIANT_TRUE;
    return S_OK;
}

}  // namespace meridane
