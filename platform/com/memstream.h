#pragma once

// Memory streams. A memory stream is a growable IStream over a buffer taken through the allocation hook, so
// a write that cannot grow the buffer fails with E_OUTOFMEMORY and leaves the stream as it was. Clones share
// the bytes and keep their own position, as stream clones do. An object stream is an IStream that forwards
// to a raw stream (its slot 15 gives that stream, sharing its position) and carries the document version of
// what is written into it. Streams serve one thread at a time.

#include <cstdint>
#include <span>

#include "platform/com/hresult.h"
#include "platform/com/interfaces.h"
#include "platform/com/types.h"

// The document version of new object streams and of every stream that is not an object stream.
inline constexpr LONG kCurrentDocumentVersion = 11;

// A new, empty, growable memory stream inside an object stream of the current document version. reserved
// and kind are accepted for the callers' sake and ignored: every kind is the memory stream.
HRESULT CreateMemoryStream(IUnknown* reserved, IObjectStream** stream, int32_t kind) noexcept;

namespace platform::stream {

// Largest size of a memory stream (the 32-bit range of stream counts); a write or SetSize beyond it fails
// with STG_E_MEDIUMFULL.
inline constexpr uint64_t kMaxMemoryStreamSize = 0xFFFFFFFFu;

// A new, empty, growable raw memory stream.
HRESULT CreateStream(IStream** stream) noexcept;

// A read-only memory stream holding a copy of bytes, positioned at its start. Write and SetSize fail with
// STG_E_ACCESSDENIED; reads stop at the end of the bytes.
HRESULT CreateReadOnlyStream(std::span<const uint8_t> bytes, IStream** stream) noexcept;

// Reads exactly size bytes of source into a new read-only memory stream (STG_E_READFAULT when source ends
// first). The caller checks size against what source holds before calling.
HRESULT ReadIntoReadOnlyStream(IStream* source, ULONG size, IStream** stream) noexcept;

// An object stream over raw with the given document version.
HRESULT CreateObjectStream(IStream* raw, LONG documentVersion, IObjectStream** stream) noexcept;

// Bytes between the position and the end (0 when the position is past the end), from Seek and Stat.
HRESULT Remaining(IStream* stream, uint64_t* remaining) noexcept;

}  // namespace platform::stream
