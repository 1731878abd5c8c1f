/*
 * Reads and writes the header in front of a collection's elements, version first and count second,
 * so both directions must keep the same order and widths. The reader stops at the first failure
 * and hands out a count only after both checks have passed.
 */
#include "host/core/collection_stream.h"

#include "host/core/errors.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/persist.h"

namespace host {

namespace {

constexpr int16_t kFormatVersion = 0;

}  // namespace

HRESULT ReadFormatVersion(IStream* stream, int16_t expected, std::u16string_view error) noexcept {
    int16_t version = -1;
    const HRESULT hr = HxStreamRead(stream, &version);
    if (FAILED(hr)) {
        return hr;
    }
    return version == expected ? S_OK : RaiseError(E_FAIL, IPersistStream::kIid, error);
}

HRESULT WriteCollectionHeader(IStream* stream, size_t count) noexcept {
    const HRESULT hr = HxStreamWrite(stream, kFormatVersion);
    if (FAILED(hr)) {
        return hr;
    }
    return HxStreamWrite(stream, static_cast<LONG>(count));
}

HRESULT ReadCollectionHeader(IStream* stream, const CollectionForm& form, LONG* count) noexcept {
    HRESULT hr = ReadFormatVersion(stream, kFormatVersion, form.versionError);
    if (FAILED(hr)) {
        return hr;
    }
    LONG read = -1;
    hr = HxStreamRead(stream, &read);
    if (FAILED(hr)) {
        return hr;
    }
    uint64_t remaining = 0;
    hr = platform::stream::Remaining(stream, &remaining);
    if (FAILED(hr)) {
        return hr;
    }
    // Dividing avoids the overflow that multiplying the count could cause. With 100 bytes left and
    // a minimum of 8, a count of 12 passes and 13 is refused.
    if (read < 0 || uint64_t(read) > remaining / form.minElementBytes) {
        return RaiseError(E_FAIL, IPersistStream::kIid, form.countError);
    }
    *count = read;
    return S_OK;
}

}  // namespace host
