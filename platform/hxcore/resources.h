#pragma once

// The string tables that stand in for resource modules. A module's built-in table is compiled in and
// registered at attach. A localised table is a JSON file of {"id": "text"} (ids as decimal texts, UTF-8)
// loaded as a module of its own; it serves its texts and falls back to its base module's built-in text for
// the ids it lacks, so every id in use keeps a text. Tables never change once registered or loaded, and every
// text they serve stays valid until the process ends.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

namespace platform::resources {

struct StringEntry {
    uint32_t id;
    const char16_t* text;
};

// Registers module's built-in table in place of any earlier one. The texts are not copied: they must live as
// long as the process, as compiled-in literals do. E_INVALIDARG for a null module, a null text or an id given
// twice (nothing is registered then); E_OUTOFMEMORY.
HRESULT RegisterModuleTable(HMODULE module, std::span<const StringEntry> entries) noexcept;
void UnregisterModuleTable(HMODULE module) noexcept;

// The text of id in module (a built-in or a localised one); empty when there is none.
std::u16string_view FindText(HMODULE module, uint32_t id) noexcept;
std::u16string LoadText(HMODULE module, uint32_t id);

// Test hooks. The localised table file named here wins over MERIDANE_STRINGS; an empty path gives the choice
// back to the environment. A language id of 0 does the same for MERIDANE_LANGID.
void SetLocalizedTableFile(std::string_view path);
void SetLanguageId(LANGID id) noexcept;

inline constexpr LANGID kDefaultLanguageId = 9;

class ScopedLocalizedTableFile {
public:
    explicit ScopedLocalizedTableFile(std::string_view path);
    ~ScopedLocalizedTableFile();
    ScopedLocalizedTableFile(const ScopedLocalizedTableFile&) = delete;
    ScopedLocalizedTableFile& operator=(const ScopedLocalizedTableFile&) = delete;

private:
    std::string previous_;
};

class ScopedLanguageId {
public:
    explicit ScopedLanguageId(LANGID id) noexcept;
    ~ScopedLanguageId();
    ScopedLanguageId(const ScopedLanguageId&) = delete;
    ScopedLanguageId& operator=(const ScopedLanguageId&) = delete;

private:
    LANGID previous_;
};

}  // namespace platform::resources

// Copies the text of id into buffer (size units with the terminator, cut at a whole character) and returns
// the units copied without the terminator; 0 with an empty buffer when the module has no such text. With size
// 0 the buffer receives a read-only pointer to the text itself (as a const WCHAR*) and the result is its
// length.
INT LoadStringW(HMODULE module, UINT id, LPWSTR buffer, INT size) noexcept;

namespace HxCore {

class ZANTLocale {
public:
    // The localised resource module of module: the table file named by SetLocalizedTableFile or
    // MERIDANE_STRINGS, falling back to module's built-in texts. Null when no file is named or it is not such
    // a table (unreadable, malformed, an id that is not a decimal number, a text that is not a string), so
    // that the caller uses module itself. Loading the same unchanged file again gives the same handle.
    static HMODULE LoadLocalizedRes(HMODULE module) noexcept;

    // The user interface language: SetLanguageId, else MERIDANE_LANGID (a decimal 1 to 65535), else 9.
    static LANGID GetLangID() noexcept;
};

}  // namespace HxCore
