/*
 * Wraps one platform memory stream in a host object and builds such wrappers in three ways: empty,
 * from a byte span, or as a copy of another stream. The two static builders fill a raw stream
 * first, rewind it and wrap it last, so a failure leaves the caller's pointer null. The IStream
 * methods pass through EnterOperation and then forward to raw_, which must be set by then, either
 * by the constructor or by FinalConstruct. Forwarded results go back unchanged, while the builders
 * and get_Size report their failures with a description.
 */
#include "host/collections/MemoryBlobStream.h"

#include <algorithm>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/memstream.h"

namespace host {

namespace {

// Being at namespace scope, this object is constructed when the module loads; its constructor
// receives the class id together with the factory function for it.
const ClassRegistrar kRegistrar({CLSID_MemoryBlobStream, &CreateInstance<MemoryBlobStream>});

// Running out of memory takes the shared out-of-memory path, which drops the description; other
// codes keep theirs. The builders call this, the forwarding methods do not.
HRESULT RaiseStreamFailure(HRESULT hr, std::u16string_view description) noexcept {
    return hr == E_OUTOFMEMORY ? RaiseOutOfMemory(IMemoryBlobStream::kIid)
                               : RaiseError(hr, IMemoryBlobStream::kIid, description);
}

// Seek takes a signed offset, so position must not exceed INT64_MAX. CopyOf tests this before it
// restores a position that came from a foreign stream.
HRESULT SeekTo(IStream* stream, uint64_t position) noexcept {
    LARGE_INTEGER move{};
    move.QuadPart = static_cast<int64_t>(position);
    return stream->Seek(move, STREAM_SEEK_SET, nullptr);
}

// Copies the bytes of source from its start into raw, which is empty; at most size bytes, fewer when source
// ends first.
HRESULT CopyBytes(IStream* source, uint64_t size, IStream* raw) noexcept {
    // The copy goes through a fixed buffer on the stack, so beyond the raw stream itself its
    // memory use does not grow with size.
    ULARGE_INTEGER wanted{};
    wanted.QuadPart = size;
    // One allocation for the whole copy; the size is cut back below when source holds less.
    if (const HRESULT hr = raw->SetSize(wanted); FAILED(hr)) {
        return hr;
    }
    // The caller may have left source anywhere, so it is rewound here; CopyOf noted the old
    // position beforehand.
    if (const HRESULT hr = SeekTo(source, 0); FAILED(hr)) {
        return hr;
    }
    uint8_t chunk[4096];
    uint64_t copied = 0;
    while (copied < size) {
        // The last chunk is cut to what remains: for a size of 10000 the requests are 4096, 4096
        // and 1808. The result is at most 4096, so it fits a ULONG.
        const ULONG want = static_cast<ULONG>(std::min<uint64_t>(sizeof(chunk), size - copied));
        ULONG got = 0;
        if (const HRESULT hr = source->Read(chunk, want, &got); FAILED(hr)) {
            return hr;
        }
        // A successful read of no bytes means source ended before the size it reported. Without
        // this exit the loop would not finish, because copied would stop growing.
        if (got == 0) {
            break;
        }
        ULONG put = 0;
        if (const HRESULT hr = raw->Write(chunk, got, &put); FAILED(hr)) {
            return hr;
        }
        // Counts what was really read, not what was asked for, so a short read simply leads to
        // another round.
        copied += got;
    }
    // If source reported 10000 bytes but gave 6000, raw was sized to 10000 above and is cut to
    // 6000 here. Otherwise the copy would end in bytes that source did not supply.
    wanted.QuadPart = copied;
    if (const HRESULT hr = raw->SetSize(wanted); FAILED(hr)) {
        return hr;
    }
    // Writing left raw at its end; without the rewind the first read of the new stream would find
    // nothing.
    return SeekTo(raw, 0);
}

}  // namespace

// A stream constructed over an existing raw stream keeps it, with its bytes and position. A new
// empty one is made when raw_ is null, and the other methods rely on that because they use raw_
// without a test.
HRESULT MemoryBlobStream::FinalConstruct() noexcept {
    if (raw_) {
        return S_OK;
    }
    if (const HRESULT hr = platform::stream::CreateStream(raw_.ReleaseAndGetAddressOf()); FAILED(hr)) {
        return RaiseStreamFailure(hr, u"The stream cannot be made.");
    }
    return S_OK;
}

// The result is cleared first and set last, so after a failure it is null and not a half-filled
// stream.
HRESULT MemoryBlobStream::FromBytes(std::span<const uint8_t> bytes,
                                    ComPtr<MemoryBlobStream>* stream) noexcept {
    stream->Reset();
    if (bytes.size() > platform::stream::kMaxMemoryStreamSize) {
        return RaiseError(STG_E_MEDIUMFULL, IMemoryBlobStream::kIid, u"The bytes are too many for a stream.");
    }
    ComPtr<IStream> raw;
    HRESULT hr = platform::stream::CreateStream(raw.GetAddressOf());
    // An empty span skips the write, since its data pointer may be null; the result is then a
    // valid stream of size 0.
    if (SUCCEEDED(hr) && !bytes.empty()) {
        ULONG written = 0;
        hr = raw->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    }
    if (SUCCEEDED(hr)) {
        hr = SeekTo(raw.Get(), 0);
    }
    if (FAILED(hr)) {
        return RaiseStreamFailure(hr, u"The stream cannot be written.");
    }
    // The new object takes its own reference to raw, so the local one can go when this method
    // returns.
    ComPtr<MemoryBlobStream> made = Make(raw.Get());
    if (!made) {
        return RaiseOutOfMemory(IMemoryBlobStream::kIid);
    }
    *stream = std::move(made);
    return S_OK;
}

// The result pointer is released before source is touched, so it must not hold the last reference
// to source. Source's position is noted, the bytes are copied from the start, and the position is
// put back before the outcome of the copy is looked at.
HRESULT MemoryBlobStream::CopyOf(IStream* source, ComPtr<MemoryBlobStream>* stream) noexcept {
    stream->Reset();
    if (!source) {
        return RaiseError(E_POINTER, IMemoryBlobStream::kIid, u"Null pointer.");
    }
    LARGE_INTEGER zero{};
    // Moving by zero from the current position changes nothing and reports where the stream
    // stands.
    ULARGE_INTEGER position{};
    if (const HRESULT hr = source->Seek(zero, STREAM_SEEK_CUR, &position); FAILED(hr)) {
        return RaiseStreamFailure(hr, u"The stream cannot be read.");
    }
    STATSTG stat{};
    // Without the name flag, Stat could allocate a name string that this method would have to
    // free.
    if (const HRESULT hr = source->Stat(&stat, STATFLAG_NONAME); FAILED(hr)) {
        return RaiseStreamFailure(hr, u"The stream cannot be read.");
    }
    // A size beyond what a memory stream holds is refused before anything is allocated.
    if (stat.cbSize.QuadPart > platform::stream::kMaxMemoryStreamSize) {
        return RaiseError(STG_E_MEDIUMFULL, IMemoryBlobStream::kIid, u"The stream is too large to copy.");
    }
    ComPtr<IStream> raw;
    HRESULT hr = platform::stream::CreateStream(raw.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = CopyBytes(source, stat.cbSize.QuadPart, raw.Get());
    }
    // The source's position is restored even when the copy failed.
    if (position.QuadPart <= static_cast<uint64_t>(INT64_MAX)) {
        (void)SeekTo(source, position.QuadPart);
    }
    // This reports the outcome of the copy itself; a failure to restore the position was dropped
    // above and does not spoil a good copy.
    if (FAILED(hr)) {
        return RaiseStreamFailure(hr, u"The stream cannot be copied.");
    }
    ComPtr<MemoryBlobStream> made = Make(raw.Get());
    if (!made) {
        return RaiseOutOfMemory(IMemoryBlobStream::kIid);
    }
    *stream = std::move(made);
    return S_OK;
}

// A short read near the end of the bytes is the raw stream's answer and is passed on with its
// code, so callers should look at the count as well as the result.
HRESULT MemoryBlobStream::Read(void* buffer, ULONG size, ULONG* read) noexcept {
    if (const HRESULT hr = EnterOperation<"IMemoryBlobStream.Read">(); FAILED(hr)) {
        return hr;
    }
    return raw_->Read(buffer, size, read);
}

HRESULT MemoryBlobStream::Write(const void* buffer, ULONG size, ULONG* written) noexcept {
    if (const HRESULT hr = EnterOperation<"IMemoryBlobStream.Write">(); FAILED(hr)) {
        return hr;
    }
    return raw_->Write(buffer, size, written);
}

HRESULT MemoryBlobStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) noexcept {
    if (const HRESULT hr = EnterOperation<"IMemoryBlobStream.Seek">(); FAILED(hr)) {
        return hr;
    }
    return raw_->Seek(move, origin, newPosition);
}

HRESULT MemoryBlobStream::SetSize(ULARGE_INTEGER size) noexcept {
    if (const HRESULT hr = EnterOperation<"IMemoryBlobStream.SetSize">(); FAILED(hr)) {
        return hr;
    }
    return raw_->SetSize(size);
}

HRESULT MemoryBlobStream::CopyTo(IStream* target,
                                 ULARGE_INTEGER size,
                                 ULARGE_INTEGER* read,
                                 ULARGE_INTEGER* written) noexcept {
    if (const HRESULT hr = EnterOperation<"IMemoryBlobStream.CopyTo">(); FAILED(hr)) {
        return hr;
    }
    return raw_->CopyTo(target, size, read, written);
}

HRESULT MemoryBlobStream::Commit(DWORD flags) noexcept {
    if (const HRESULT hr = EnterOperation<"IMemoryBlobStream.Commit">(); FAILED(hr)) {
        return hr;
    }
    return raw_->Commit(flags);
}

HRESULT MemoryBlobStream::Revert() noexcept {
    if (const HRESULT hr = EnterOperation<"IMemoryBlobStream.Revert">(); FAILED(hr)) {
        return hr;
    }
    return raw_->Revert();
}

HRESULT MemoryBlobStream::LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) noexcept {
    if (const HRESULT hr = EnterOperation<"IMemoryBlobStream.LockRegion">(); FAILED(hr)) {
        return hr;
    }
    return raw_->LockRegion(offset, size, type);
}

HRESULT MemoryBlobStream::UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) noexcept {
    if (const HRESULT hr = EnterOperation<"IMemoryBlobStream.UnlockRegion">(); FAILED(hr)) {
        return hr;
    }
    return raw_->UnlockRegion(offset, size, type);
}

HRESULT MemoryBlobStream::Stat(STATSTG* stat, DWORD flags) noexcept {
    if (const HRESULT hr = EnterOperation<"IMemoryBlobStream.Stat">(); FAILED(hr)) {
        return hr;
    }
    return raw_->Stat(stat, flags);
}

// The raw stream is cloned and the clone gets a wrapper of its own, so the caller receives a host
// object like this one. Failures here are returned as plain codes, as in the other IStream
// methods.
HRESULT MemoryBlobStream::Clone(IStream** clone) noexcept {
    if (const HRESULT hr = EnterOperation<"IMemoryBlobStream.Clone">(); FAILED(hr)) {
        return hr;
    }
    if (!clone) {
        return STG_E_INVALIDPOINTER;
    }
    *clone = nullptr;
    ComPtr<IStream> rawClone;
    if (const HRESULT hr = raw_->Clone(rawClone.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    // The wrapper is built over a non-null raw stream, so FinalConstruct has nothing to create for
    // it.
    ComPtr<MemoryBlobStream> made = Make(rawClone.Get());
    if (!made) {
        return E_OUTOFMEMORY;
    }
    *clone = static_cast<IStream*>(made.Detach());
    return S_OK;
}

// The size comes from Stat and not from seeking to the end, so the read position stays where it
// is. The output is zero if Stat fails.
HRESULT MemoryBlobStream::get_Size(ULONG* size) noexcept {
    if (const HRESULT hr = EnterChecked<"IMemoryBlobStream.get_Size", IMemoryBlobStream>(size); FAILED(hr)) {
        return hr;
    }
    *size = 0;
    STATSTG stat{};
    if (const HRESULT hr = raw_->Stat(&stat, STATFLAG_NONAME); FAILED(hr)) {
        return Fail(hr, u"The stream's size cannot be read.");
    }
    // A memory stream never holds more than the 32-bit range.
    *size = static_cast<ULONG>(stat.cbSize.QuadPart);
    return S_OK;
}

}  // namespace host
