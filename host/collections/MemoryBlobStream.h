#pragma once

// The host's memory-blob stream: the value a BLOB field holds. It is a face over one platform memory stream
// (growable, allocation through the hook, clones share the bytes) that also answers its size. A table keeps
// its own copy of every stream stored into a BLOB field and hands out a new copy on each read, so writing to
// a stream read from a row never changes the row. One thread at a time.

#include <cstdint>
#include <span>

#include "host/core/HostObject.h"
#include "host/interfaces/data.h"
#include "platform/com/interfaces.h"
#include "platform/com/unknown.h"

namespace host {

class MemoryBlobStream final : public HostObject<MemoryBlobStream, IMemoryBlobStream> {
public:
    // Over raw, a platform memory stream (null: a new empty one is made by FinalConstruct).
    explicit MemoryBlobStream(IStream* raw = nullptr) noexcept : raw_(raw) {}

    ~MemoryBlobStream() = default;

    // Makes the empty memory stream of a stream created by class id.
    HRESULT FinalConstruct() noexcept;

    // A new stream holding a copy of bytes, positioned at its start.
    [[nodiscard]] static HRESULT FromBytes(std::span<const uint8_t> bytes,
                                           ComPtr<MemoryBlobStream>* stream) noexcept;

    // A new stream holding a copy of the whole of source (from its first byte, whatever its position),
    // positioned at its start. source's position is left where it was. Failures are raised with
    // IMemoryBlobStream's IID.
    [[nodiscard]] static HRESULT CopyOf(IStream* source, ComPtr<MemoryBlobStream>* stream) noexcept;

    // ISequentialStream
    HRESULT Read(void* buffer, ULONG size, ULONG* read) noexcept override;
    HRESULT Write(const void* buffer, ULONG size, ULONG* written) noexcept override;

    // IStream
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) noexcept override;
    HRESULT SetSize(ULARGE_INTEGER size) noexcept override;
    HRESULT CopyTo(IStream* target,
                   ULARGE_INTEGER size,
                   ULARGE_INTEGER* read,
                   ULARGE_INTEGER* written) noexcept override;
    HRESULT Commit(DWORD flags) noexcept override;
    HRESULT Revert() noexcept override;
    HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) noexcept override;
    HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) noexcept override;
    HRESULT Stat(STATSTG* stat, DWORD flags) noexcept override;
    // The clone shares the bytes and keeps its own position.
    HRESULT Clone(IStream** clone) noexcept override;

    // IMemoryBlobStream: the number of bytes held.
    HRESULT get_Size(ULONG* size) noexcept override;

private:
    ComPtr<IStream> raw_;
};

}  // namespace host
