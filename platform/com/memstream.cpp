/*
 * Implements COM streams held in memory, in three layers: a reference-counted byte buffer, a
 * stream that adds a position, and a wrapper that adds a document version and forwards its stream
 * calls. Data written through the wrapper goes to the raw stream, which grows the buffer when the
 * write ends past its size and then copies. Clones of a memory stream share the buffer and its
 * size but move independently. The creating functions hold the first reference on a new buffer and
 * must either pass it on through AdoptStorage or release it on failure. Only the reference count
 * is atomic; bytes, sizes and positions have no locking.
 */
#include "platform/com/memstream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "platform/com/comobject.h"
#include "platform/com/unknown.h"
#include "platform/os/memory.h"

namespace {

using platform::stream::kMaxMemoryStreamSize;

// The bytes of a memory stream, shared by the stream and its clones and freed with the last of them.
class Storage {
public:
    explicit Storage(bool readOnly) noexcept : readOnly_(readOnly) {}

    ~Storage() { platform::mem::Free(data_); }

    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Relaxed order is enough because the caller already holds a reference, so the count cannot
    // drop to zero meanwhile.
    void AddRef() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }

    void Release() noexcept {
        // fetch_sub returns the count before the decrement, so 1 marks the last owner. The
        // acquire-release order makes the other owners' earlier writes visible before the buffer
        // is destroyed.
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            platform::mem::Delete(this);
        }
    }

    bool ReadOnly() const noexcept { return readOnly_; }

    uint64_t Size() const noexcept { return size_; }

    uint8_t* Data() noexcept { return data_; }

    // Makes room for at least capacity bytes, growing by half again so that appends are amortised.
    HRESULT Reserve(uint64_t capacity) noexcept {
        if (capacity <= capacity_) {
            return S_OK;
        }
        // Tested before the target is computed, so the largest of the three candidates below can
        // never exceed the limit.
        if (capacity > kMaxMemoryStreamSize) {
            return STG_E_MEDIUMFULL;
        }
        const uint64_t grown = std::min<uint64_t>(kMaxMemoryStreamSize, capacity_ + capacity_ / 2);
        // A first request for 10 bytes gives 256. With a capacity of 256, asking for 257 gives
        // 384, while asking for 5000 gives exactly 5000.
        const uint64_t target = std::max<uint64_t>({capacity, grown, 256});
        void* block = platform::mem::Reallocate(data_, static_cast<size_t>(target));
        // The members change only after the reallocation succeeded, so on failure they still
        // describe the old block.
        if (!block) {
            return E_OUTOFMEMORY;
        }
        data_ = static_cast<uint8_t*>(block);
        capacity_ = target;
        return S_OK;
    }

    // Grows with zero bytes or cuts; the buffer is kept when cutting.
    HRESULT Resize(uint64_t size) noexcept {
        if (size > size_) {
            const HRESULT hr = Reserve(size);
            if (FAILED(hr)) {
                return hr;
            }
            // New memory is not the only reason to clear: after a cut from 10 bytes to 4 the old
            // bytes remain in the buffer, and growing back to 10 must show zeros at 4 to 9.
            std::memset(data_ + size_, 0, static_cast<size_t>(size - size_));
        }
        size_ = size;
        return S_OK;
    }

private:
    // Starts at 1 for the creator, who has to call Release once even after a stream has taken its
    // own reference.
    std::atomic<ULONG> refs_{1};
    // Enforced by the stream's Write and SetSize, not by Resize, so the creating functions can
    // still fill a read-only storage.
    bool readOnly_;
    uint8_t* data_ = nullptr;
    // Never larger than capacity_. Bytes between the two may be left over from before a cut.
    uint64_t size_ = 0;
    uint64_t capacity_ = 0;
};

// A position over a shared Storage. The size is asked of the storage on each call, so growth or a
// cut made through one clone is seen by the others.
class MemoryStream final : public platform::com::ComObject<MemoryStream, IStream> {
public:
    // Takes one reference on storage.
    MemoryStream(Storage* storage, uint64_t position) noexcept : storage_(storage), position_(position) {
        storage_->AddRef();
    }

    ~MemoryStream() { storage_->Release(); }

    // ISequentialStream
    HRESULT Read(void* buffer, ULONG size, ULONG* read) noexcept override {
        if (read) {
            *read = 0;
        }
        if (!buffer && size > 0) {
            return STG_E_INVALIDPOINTER;
        }
        const uint64_t end = storage_->Size();
        // Comparing first avoids unsigned wraparound: with 10 bytes and position 12 the plain
        // difference would be a huge count.
        const uint64_t available = position_ < end ? end - position_ : 0;
        const ULONG count = static_cast<ULONG>(std::min<uint64_t>(size, available));
        // An empty read skips memcpy, since both the caller's buffer and the storage's data may be
        // null then.
        if (count > 0) {
            std::memcpy(buffer, storage_->Data() + position_, count);
            position_ += count;
        }
        if (read) {
            *read = count;
        }
        // A read cut short by the end of the data still succeeds, so callers must look at the
        // count; CopyTo takes a count of 0 as the end.
        return S_OK;
    }

    HRESULT Write(const void* buffer, ULONG size, ULONG* written) noexcept override {
        if (written) {
            *written = 0;
        }
        if (!buffer && size > 0) {
            return STG_E_INVALIDPOINTER;
        }
        // Comes before the test for an empty write, so even writing zero bytes to a read-only
        // stream is refused.
        if (storage_->ReadOnly()) {
            return STG_E_ACCESSDENIED;
        }
        // An empty write does not extend the storage, even when the position lies past the end.
        if (size == 0) {
            return S_OK;
        }
        // The position may lie anywhere after a Seek; the sum is checked before any growth.
        if (position_ > kMaxMemoryStreamSize || size > kMaxMemoryStreamSize - position_) {
            return STG_E_MEDIUMFULL;
        }
        const uint64_t end = position_ + size;
        // Resize also fills the gap left by a seek past the end: with 10 bytes and position 20,
        // writing 5 makes the size 25 and leaves zeros at 10 to 19.
        if (end > storage_->Size()) {
            const HRESULT hr = storage_->Resize(end);
            if (FAILED(hr)) {
                return hr;
            }
        }
        // Data() must be fetched after Resize, which may have moved the buffer.
        std::memcpy(storage_->Data() + position_, buffer, size);
        position_ = end;
        if (written) {
            *written = size;
        }
        return S_OK;
    }

    // IStream
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) noexcept override {
        int64_t base = 0;
        switch (origin) {
            case STREAM_SEEK_SET:
                break;
            case STREAM_SEEK_CUR:
                // The cast keeps the value: Seek refuses negative targets and Write stops at the
                // size limit, so a position always fits a signed 64-bit integer.
                base = static_cast<int64_t>(position_);
                break;
            case STREAM_SEEK_END:
                base = static_cast<int64_t>(storage_->Size());
                break;
            default:
                return STG_E_INVALIDFUNCTION;
        }
        int64_t target = 0;
        // With 100 bytes, moving by -30 from the end gives 70, while -101 gives -1 and is refused.
        // A refused seek leaves the position unchanged.
        if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) {
            return STG_E_INVALIDFUNCTION;
        }
        // There is no upper check against the size: a position past the end is legal, reads there
        // return nothing and a later write grows the storage.
        position_ = static_cast<uint64_t>(target);
        if (newPosition) {
            newPosition->QuadPart = position_;
        }
        return S_OK;
    }

    // Changes the size for all clones but moves no position, so after a cut any of them may stand
    // past the end.
    HRESULT SetSize(ULARGE_INTEGER size) noexcept override {
        if (storage_->ReadOnly()) {
            return STG_E_ACCESSDENIED;
        }
        if (size.QuadPart > kMaxMemoryStreamSize) {
            return STG_E_MEDIUMFULL;
        }
        return storage_->Resize(size.QuadPart);
    }

    // Copies from the current position and advances it by what was read. A request for 10000
    // bytes, if available, runs as chunks of 4096, 4096 and 1808.
    HRESULT CopyTo(IStream* target,
                   ULARGE_INTEGER size,
                   ULARGE_INTEGER* read,
                   ULARGE_INTEGER* written) noexcept override {
        if (read) {
            read->QuadPart = 0;
        }
        if (written) {
            written->QuadPart = 0;
        }
        if (!target) {
            return STG_E_INVALIDPOINTER;
        }
        // Copied through a local chunk: the target may be this stream or a clone sharing its bytes, whose
        // write can move them.
        uint8_t chunk[4096];
        uint64_t totalRead = 0;
        uint64_t totalWritten = 0;
        HRESULT hr = S_OK;
        while (totalRead < size.QuadPart) {
            const ULONG want =
                static_cast<ULONG>(std::min<uint64_t>(sizeof(chunk), size.QuadPart - totalRead));
            ULONG got = 0;
            hr = Read(chunk, want, &got);
            // Reaching the end before size bytes leaves hr at S_OK; the caller learns of the
            // shorter copy from the read count.
            if (FAILED(hr) || got == 0) {
                break;
            }
            totalRead += got;
            ULONG put = 0;
            hr = target->Write(chunk, got, &put);
            // Added before hr is tested, so bytes the target reports along with a failure are
            // counted too.
            totalWritten += put;
            if (FAILED(hr)) {
                break;
            }
            // A target that succeeds but takes fewer bytes would otherwise lose data silently. The
            // whole chunk is already in totalRead, so the two counts differ in this case.
            if (put < got) {
                hr = STG_E_MEDIUMFULL;
                break;
            }
        }
        // Both totals are reported on failure as well, showing how far the copy came.
        if (read) {
            read->QuadPart = totalRead;
        }
        if (written) {
            written->QuadPart = totalWritten;
        }
        return hr;
    }

    // A memory stream has no transactions: both succeed and change nothing.
    HRESULT Commit(DWORD) noexcept override { return S_OK; }

    HRESULT Revert() noexcept override { return S_OK; }

    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept override {
        return STG_E_INVALIDFUNCTION;
    }

    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept override {
        return STG_E_INVALIDFUNCTION;
    }

    // The flag is ignored because no name is ever supplied: the name pointer stays null and the
    // caller has nothing to free.
    HRESULT Stat(STATSTG* stat, DWORD) noexcept override {
        if (!stat) {
            return STG_E_INVALIDPOINTER;
        }
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = storage_->Size();
        return S_OK;
    }

    // The new stream takes its own reference on the storage and starts at this stream's current
    // position. The read-only state goes with it, since it belongs to the storage.
    HRESULT Clone(IStream** clone) noexcept override {
        if (!clone) {
            return STG_E_INVALIDPOINTER;
        }
        *clone = MemoryStream::Make(storage_, position_).Detach();
        return *clone ? S_OK : E_OUTOFMEMORY;
    }

private:
    Storage* storage_;
    // Byte offset of the next read or write; it may exceed the storage's size.
    uint64_t position_;
};

// Wraps a new storage in a stream; the storage's own reference passes to the stream.
HRESULT AdoptStorage(Storage* storage, IStream** stream) noexcept {
    *stream = MemoryStream::Make(storage, 0).Detach();
    // Needed on both paths: after success it leaves the stream as sole owner, and after a failed
    // Make it drops the last reference and frees the bytes.
    storage->Release();
    return *stream ? S_OK : E_OUTOFMEMORY;
}

// Keeps no position or size of its own, so argument checks, counts and errors of the forwarded
// calls are those of the raw stream. The calls use raw_ without a null test, which is why
// CreateObjectStream and putref_Stream refuse null.
class ObjectStream final : public platform::com::ComObject<ObjectStream, IObjectStream> {
public:
    ObjectStream(IStream* raw, LONG documentVersion) noexcept
        : raw_(raw),
          documentVersion_(documentVersion) {}

    // ISequentialStream
    HRESULT Read(void* buffer, ULONG size, ULONG* read) noexcept override {
        return raw_->Read(buffer, size, read);
    }

    HRESULT Write(const void* buffer, ULONG size, ULONG* written) noexcept override {
        return raw_->Write(buffer, size, written);
    }

    // IStream
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) noexcept override {
        return raw_->Seek(move, origin, newPosition);
    }

    HRESULT SetSize(ULARGE_INTEGER size) noexcept override { return raw_->SetSize(size); }

    HRESULT CopyTo(IStream* target,
                   ULARGE_INTEGER size,
                   ULARGE_INTEGER* read,
                   ULARGE_INTEGER* written) noexcept override {
        return raw_->CopyTo(target, size, read, written);
    }

    HRESULT Commit(DWORD flags) noexcept override { return raw_->Commit(flags); }

    HRESULT Revert() noexcept override { return raw_->Revert(); }

    HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) noexcept override {
        return raw_->LockRegion(offset, size, type);
    }

    HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) noexcept override {
        return raw_->UnlockRegion(offset, size, type);
    }

    HRESULT Stat(STATSTG* stat, DWORD flags) noexcept override { return raw_->Stat(stat, flags); }

    // The clone is an object stream of the same version over a clone of the raw stream.
    HRESULT Clone(IStream** clone) noexcept override {
        if (!clone) {
            return STG_E_INVALIDPOINTER;
        }
        *clone = nullptr;
        // Holds the raw clone only until return; the new object stream keeps its own reference,
        // and if Make fails the clone is released here.
        ComPtr<IStream> rawClone;
        const HRESULT hr = raw_->Clone(rawClone.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        *clone = ObjectStream::Make(rawClone.Get(), documentVersion_).Detach();
        return *clone ? S_OK : E_OUTOFMEMORY;
    }

    // IObjectStream
    HRESULT putref_Stream(IStream* stream) noexcept override {
        if (!stream) {
            return E_POINTER;
        }
        // Later calls work at the new stream's position. The document version is not touched and
        // must be set separately if it differs.
        raw_ = stream;
        return S_OK;
    }

    HRESULT get_Stream(IStream** stream) noexcept override {
        if (!stream) {
            return E_POINTER;
        }
        return raw_.CopyTo(stream);
    }

    HRESULT get_DocumentVersion(LONG* version) noexcept override {
        if (!version) {
            return E_POINTER;
        }
        *version = documentVersion_;
        return S_OK;
    }

    HRESULT put_DocumentVersion(LONG version) noexcept override {
        // Any value is accepted and no stored bytes are converted. Clones made earlier keep the
        // version they were created with.
        documentVersion_ = version;
        return S_OK;
    }

private:
    ComPtr<IStream> raw_;
    LONG documentVersion_;
};

}  // namespace

HRESULT CreateMemoryStream(IUnknown*, IObjectStream** stream, int32_t) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    *stream = nullptr;
    // A local reference, dropped on return: the object stream holds its own, and if creating that
    // fails the raw stream goes away with this one.
    ComPtr<IStream> raw;
    const HRESULT hr = platform::stream::CreateStream(raw.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    return platform::stream::CreateObjectStream(raw.Get(), kCurrentDocumentVersion, stream);
}

namespace platform::stream {

HRESULT CreateStream(IStream** stream) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    *stream = nullptr;
    // No buffer is allocated yet; that happens when the stream first grows.
    Storage* storage = platform::mem::New<Storage>(false);
    if (!storage) {
        return E_OUTOFMEMORY;
    }
    return AdoptStorage(storage, stream);
}

HRESULT CreateReadOnlyStream(std::span<const uint8_t> bytes, IStream** stream) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    *stream = nullptr;
    if (bytes.size() > kMaxMemoryStreamSize) {
        return STG_E_MEDIUMFULL;
    }
    Storage* storage = platform::mem::New<Storage>(true);
    if (!storage) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = storage->Resize(bytes.size());
    if (FAILED(hr)) {
        // No stream owns the storage yet, so the creator's reference has to be dropped here or the
        // storage would leak.
        storage->Release();
        return hr;
    }
    // For an empty span both pointers may be null, which memcpy does not allow even for zero
    // bytes.
    if (!bytes.empty()) {
        std::memcpy(storage->Data(), bytes.data(), bytes.size());
    }
    return AdoptStorage(storage, stream);
}

HRESULT ReadIntoReadOnlyStream(IStream* source, ULONG size, IStream** stream) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    *stream = nullptr;
    if (!source) {
        return E_POINTER;
    }
    Storage* storage = platform::mem::New<Storage>(true);
    if (!storage) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = storage->Resize(size);
    ULONG read = 0;
    // With size 0 the source is not read at all and the result is an empty stream.
    if (SUCCEEDED(hr) && size > 0) {
        hr = source->Read(storage->Data(), size, &read);
        // The single Read has to deliver everything; a successful but shorter count becomes an
        // error, so no stream with a zero-filled tail is handed out.
        if (SUCCEEDED(hr) && read != size) {
            hr = STG_E_READFAULT;
        }
    }
    if (FAILED(hr)) {
        storage->Release();
        return hr;
    }
    return AdoptStorage(storage, stream);
}

HRESULT CreateObjectStream(IStream* raw, LONG documentVersion, IObjectStream** stream) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    *stream = nullptr;
    if (!raw) {
        return E_POINTER;
    }
    *stream = ObjectStream::Make(raw, documentVersion).Detach();
    return *stream ? S_OK : E_OUTOFMEMORY;
}

HRESULT Remaining(IStream* stream, uint64_t* remaining) noexcept {
    if (!remaining) {
        return E_POINTER;
    }
    *remaining = 0;
    if (!stream) {
        return E_POINTER;
    }
    ULARGE_INTEGER position{};
    LARGE_INTEGER zero{};
    // Moving by zero from the current position reports the position without changing it.
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &position);
    if (FAILED(hr)) {
        return hr;
    }
    STATSTG stat{};
    // Asking for no name spares the stream from allocating one that would have to be freed here.
    hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) {
        return hr;
    }
    *remaining = stat.cbSize.QuadPart > position.QuadPart ? stat.cbSize.QuadPart - position.QuadPart : 0;
    return S_OK;
}

}  // namespace platform::stream
