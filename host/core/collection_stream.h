#pragma once

// The stream form of every host collection: an i16 format version (0), an i32 element count, then the
// elements. The count is checked against the bytes left before any element is read, so a hostile count
// cannot make the reader allocate. LoadCollection and SaveCollection are the collections' IPersistStream
// Load and Save; each collection gives only how one element is read and written.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/core/answers.h"
#include "host/core/errors.h"
#include "platform/com/interfaces.h"
#include "platform/com/types.h"

namespace host {

// What a collection's stream checks: the fewest bytes an element takes, and the texts of its two refusals.
struct CollectionForm {
    uint64_t minElementBytes;
    std::u16string_view versionError;
    std::u16string_view countError;
};

// Reads the i16 format version a host object's stream starts with. Another version than expected raises
// error (E_FAIL against IPersistStream); a failed read is returned as it failed.
HRESULT ReadFormatVersion(IStream* stream, int16_t expected, std::u16string_view error) noexcept;

HRESULT WriteCollectionHeader(IStream* stream, size_t count) noexcept;

// Reads the header into *count. An unknown version raises form.versionError, a negative count or one that
// cannot fit in the bytes left at form.minElementBytes each raises form.countError (both E_FAIL against
// IPersistStream); a failed read is returned as it failed.
HRESULT ReadCollectionHeader(IStream* stream, const CollectionForm& form, LONG* count) noexcept;

// IPersistStream::Load as the operation "IPersistStream.Load": the header, then each element through
// readElement(stream, &elements), which appends one element or fails (it may throw std::bad_alloc). Only
// when every element was read do the new elements replace *elements and *dirty become false, so a failed
// load leaves the collection as it was.
template <typename Elements, typename ReadElement>
HRESULT LoadCollection(IStream* stream,
                       const CollectionForm& form,
                       Elements* elements,
                       bool* dirty,
                       ReadElement&& readElement) noexcept {
    if (const HRESULT hr = EnterChecked<"IPersistStream.Load", IPersistStream>(stream); FAILED(hr)) {
        return hr;
    }
    return Guarded(IPersistStream::kIid, [&] {
        LONG count = -1;
        HRESULT hr = ReadCollectionHeader(stream, form, &count);
        if (FAILED(hr)) {
            return hr;
        }
        Elements loaded;
        for (LONG i = 0; i < count; ++i) {
            hr = readElement(stream, &loaded);
            if (FAILED(hr)) {
                return hr;
            }
        }
        elements->swap(loaded);
        *dirty = false;
        return S_OK;
    });
}

// IPersistStream::Save as the operation "IPersistStream.Save": the header, then each element through
// writeElement(stream, element); with clearDirty, *dirty becomes false once everything is written.
template <typename Elements, typename WriteElement>
HRESULT SaveCollection(IStream* stream,
                       BOOL clearDirty,
                       const Elements& elements,
                       bool* dirty,
                       WriteElement&& writeElement) noexcept {
    if (const HRESULT hr = EnterChecked<"IPersistStream.Save", IPersistStream>(stream); FAILED(hr)) {
        return hr;
    }
    HRESULT hr = WriteCollectionHeader(stream, elements.size());
    for (size_t i = 0; SUCCEEDED(hr) && i < elements.size(); ++i) {
        hr = writeElement(stream, elements[i]);
    }
    if (SUCCEEDED(hr) && clearDirty) {
        *dirty = false;
    }
    return hr;
}

}  // namespace host
