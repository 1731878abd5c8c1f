#pragma once

// Settings read from the registry with a default for anything missing.

#include <string>
#include <string_view>

#include "platform/com/types.h"
#include "platform/os/registry.h"

// The server log's source for values that are there but cannot be used, each logged with what is used
// instead (level kRegistryWarningLevel).
inline constexpr char16_t kRegistryLogSource[] = u"Registry";
inline constexpr int32_t kRegistryWarningLevel = 2;

// Logs "The registry value <key>\<name> <what>; <def> is used instead." under kRegistryLogSource.
void LogRegistryValueRefused(const OLECHAR* key,
                             const OLECHAR* name,
                             std::u16string_view what,
                             int32_t def) noexcept;

// REG_DWORD as a signed 32-bit value; REG_SZ holding a decimal integer (white space trimmed) as that integer;
// a missing key or value, another type or an unparsable text: def (an unparsable text is logged). A null key
// reads the root itself, a null name the default value.
int32_t GetRegInt(const OLECHAR* key,
                  const OLECHAR* name,
                  int32_t def,
                  HKEY root = HKEY_CURRENT_USER) noexcept;

// REG_SZ as is; REG_DWORD as the decimal text of its signed 32-bit value; missing: def (null def: empty).
// Throws std::bad_alloc only.
std::u16string GetRegString(const OLECHAR* key,
                            const OLECHAR* name,
                            const OLECHAR* def,
                            HKEY root = HKEY_CURRENT_USER);
