#pragma once

// The header every host collection's stream starts with: an i16 format version (0) and an i32 element count.
// The count is checked against the bytes left before any element is read, so a hostile count cannot make the
// reader allocate.

#include <cstdint>
#include <string_view>

#include "platform/com/interfaces.h"
#include "platform/com/types.h"

namespace host {

HRESULT WriteCollectionHeader(IStream* stream, size_t count) noexcept;

// Reads the header into *count. An unknown version raises versionError, a negative count or one that cannot
// fit in the bytes left at minElementBytes each raises countError (both E_FAIL against IPersistStream); a
// failed read is returned as it failed.
HRESULT ReadCollectionHeader(IStream* stream,
                             uint64_t minElementBytes,
                             std::u16string_view versionError,
                             std::u16string_view countError,
                             LONG* count) noexcept;

}  // namespace host
