#pragma once

// Settings read from the registry with a default for anything missing.

#include <string>

#include "platform/com/types.h"
#include "platform/os/registry.h"

// REG_DWORD as a signed 32-bit value; REG_SZ holding a decimal integer (white space trimmed) as that integer;
// a missing key or value, another type or an unparsable text: def. A null key reads the root itself, a null
// name the default value.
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
