#pragma once

// The registry: an in-memory tree per root (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE; no
// merged view), behind the Win32 calls. Key and value names compare case-insensitively and keep the spelling
// of their first creation; subkeys and values enumerate in case-insensitive name order. Values are REG_SZ
// (UTF-16, stored without the terminator) and REG_DWORD. One mutex guards the tree; nothing is written to
// disk.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

using REGSAM = DWORD;
using PHKEY = HKEY*;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;
struct SECURITY_ATTRIBUTES;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_DWORD = 4;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// An operation on a handle whose key was deleted after it was opened.
inline constexpr LONG ERROR_KEY_DELETED = 1018;
inline constexpr LONG ERROR_BAD_PATHNAME = 161;

// Longest key name component and value name, in UTF-16 units.
inline constexpr size_t kMaxRegistryKeyNameLength = 255;
inline constexpr size_t kMaxRegistryValueNameLength = 16383;

// subKey is a path of non-empty components separated by "\"; every missing component is created. A null or
// empty subKey opens hKey itself again. Access is checked on each later call: values need KEY_SET_VALUE to be
// written and KEY_QUERY_VALUE to be read, subkeys KEY_CREATE_SUB_KEY and KEY_ENUMERATE_SUB_KEYS.
LONG RegCreateKeyExW(HKEY hKey,
                     LPCWSTR subKey,
                     DWORD reserved,
                     LPWSTR keyClass,
                     DWORD options,
                     REGSAM desired,
                     const SECURITY_ATTRIBUTES* security,
                     PHKEY result,
                     LPDWORD disposition) noexcept;
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result) noexcept;
LONG RegCloseKey(HKEY hKey) noexcept;

// REG_SZ data is cbData bytes of UTF-16 up to the first zero unit; REG_DWORD data is exactly 4 bytes. Other
// types: ERROR_INVALID_PARAMETER. A null or empty name is the key's default value.
LONG RegSetValueExW(
    HKEY hKey, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD cbData) noexcept;
// REG_SZ comes back with its terminator. A null data asks for the size; a buffer too small gives
// ERROR_MORE_DATA with *cbData set to the size needed.
LONG RegQueryValueExW(
    HKEY hKey, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData) noexcept;

// *cchName holds the buffer size in units (terminator included) and receives the length written (without
// it); ERROR_MORE_DATA when the name does not fit, ERROR_NO_MORE_ITEMS past the last subkey. keyClass, when
// given, receives an empty text; lastWriteTime, when given, zero.
LONG RegEnumKeyExW(HKEY hKey,
                   DWORD index,
                   LPWSTR name,
                   LPDWORD cchName,
                   LPDWORD reserved,
                   LPWSTR keyClass,
                   LPDWORD cchClass,
                   FILETIME* lastWriteTime) noexcept;
LONG RegEnumValueW(HKEY hKey,
                   DWORD index,
                   LPWSTR valueName,
                   LPDWORD cchValueName,
                   LPDWORD reserved,
                   LPDWORD type,
                   LPBYTE data,
                   LPDWORD cbData) noexcept;

// Deletes the key at the path subKey below hKey; ERROR_ACCESS_DENIED when it still has subkeys.
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR subKey) noexcept;
LONG RegDeleteValueW(HKEY hKey, LPCWSTR valueName) noexcept;
// Deletes the key at the path subKey with all its subkeys and values; a null or empty subKey deletes only the
// subkeys and values of hKey.
LONG RegDeleteTreeW(HKEY hKey, LPCWSTR subKey) noexcept;

namespace platform::registry {

// A stored value: REG_DWORD or REG_SZ.
using Value = std::variant<DWORD, std::u16string>;

// Keys opened and not yet closed, over the whole process.
size_t OpenHandleCount() noexcept;

// Removes every key and value of every root. Handles still open then answer ERROR_KEY_DELETED.
void Clear() noexcept;

// Reads a value directly (no handle); nullopt when the key or the value is missing.
std::optional<Value> ReadValue(HKEY root, std::u16string_view key, std::u16string_view name);

// Whether the key at the path exists.
bool KeyExists(HKEY root, std::u16string_view key) noexcept;

// Seeds the tree from a JSON file:
//     {"HKEY_CURRENT_USER": {"Software\\ZANT\\Meridane": {"WriteStats": 1, "LogFolder": "/tmp/"}}}
// Root names may be abbreviated HKCU, HKLM and HKCR; integers that fit 32 bits and booleans become
// REG_DWORD, strings REG_SZ. Anything else fails the whole load with a message in *error (empty when memory
// ran out) and changes nothing. The path is UTF-8.
bool LoadFromJsonFile(std::string_view path, std::string* error) noexcept;
bool LoadFromJsonText(std::string_view text, std::string* error) noexcept;

// Test hook: sets a value (creating its key) and restores the previous state when it ends: the old value, or
// its absence, and the keys it created when they are still empty. Bypasses ScopedDenyWrites.
class ScopedValue {
public:
    ScopedValue(HKEY root, std::u16string_view key, std::u16string_view name, int32_t value);
    ScopedValue(HKEY root, std::u16string_view key, std::u16string_view name, std::u16string_view text);
    ~ScopedValue();
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

private:
    void Set(Value value);

    HKEY root_;
    std::u16string key_;
    std::u16string name_;
    std::optional<Value> previous_;
    // Number of trailing path components this guard created.
    size_t createdComponents_ = 0;
};

// Test hook: while it lives, key creation, key deletion and value writes and deletions under root fail with
// ERROR_ACCESS_DENIED.
class ScopedDenyWrites {
public:
    explicit ScopedDenyWrites(HKEY root) noexcept;
    ~ScopedDenyWrites();
    ScopedDenyWrites(const ScopedDenyWrites&) = delete;
    ScopedDenyWrites& operator=(const ScopedDenyWrites&) = delete;

private:
    HKEY root_;
};

}  // namespace platform::registry
