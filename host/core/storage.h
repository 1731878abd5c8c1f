#pragma once

// Containers of host objects over the hooked allocator, so that an injected allocation failure reaches
// them (as std::bad_alloc, which the methods turn into E_OUTOFMEMORY through Guarded), and the BSTR
// hand-out every getter uses.

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/errors.h"
#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/hxcore/string.h"
#include "platform/os/memory.h"

namespace host {

using String = std::basic_string<char16_t, std::char_traits<char16_t>, platform::mem::Allocator<char16_t>>;

template <typename T>
using Vector = std::vector<T, platform::mem::Allocator<T>>;

// A new BSTR holding text into *out; E_OUTOFMEMORY (with *out null) when it cannot be allocated.
inline HRESULT CopyToBstr(std::u16string_view text, BSTR* out) noexcept {
    *out = platform::com::AllocBstr(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// CopyToBstr for a COM method: E_OUTOFMEMORY is raised with iid.
inline HRESULT HandOutText(std::u16string_view text, BSTR* out, REFIID iid) noexcept {
    return CopyToBstr(text, out) == S_OK ? S_OK : RaiseOutOfMemory(iid);
}

// The same for UTF-8 text, as the network model keeps its names.
inline HRESULT HandOutUtf8Text(std::string_view text, BSTR* out, REFIID iid) noexcept {
    return platform::com::BstrFromUtf8(text, out) == S_OK ? S_OK : RaiseOutOfMemory(iid);
}

// text as a BSTR; throws std::bad_alloc when it cannot be made, as a null BSTR would pass for an empty text
// (a look-up by it would find nothing).
inline HxCore::BString TextOrThrow(std::u16string_view text) {
    HxCore::BString made(text);
    if (made.IsNull()) {
        throw std::bad_alloc();
    }
    return made;
}

inline std::u16string_view View(const String& text) noexcept {
    return std::u16string_view(text.data(), text.size());
}

}  // namespace host
