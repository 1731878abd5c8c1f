#pragma once

// Self-registration: the registry entries through which a host finds the classes of a class-object map, all
// under HKEY_CLASSES_ROOT. For one class, with V its version-independent and P its version-dependent ProgID:
//     CLSID\{clsid} = V, with InprocServer32 = the library's path (value ThreadingModel),
//         VersionIndependentProgID = V, ProgID = P, TypeLib = the type library
//     V = V, with CLSID = {clsid} and CurVer = P
//     P = V, with CLSID = {clsid}
// plus the categories the class implements, through the component categories manager. Registration first
// removes whatever registration the CLSID had, under any ProgID prefix. Runs on the caller's thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/os/registry.h"

#include "com/ClassObjectMap.h"

namespace meridane {

inline constexpr const OLECHAR* kProgIdPrefix = u"zantMeridane";
inline constexpr LONG kProgIdVersion = 1;

// Category descriptions are registered for this locale, at most this many characters.
inline constexpr LCID kCategoryDescriptionLcid = 1033;
inline constexpr size_t kMaxCategoryDescription = 127;

// "zantMeridane.<className>" and "zantMeridane.<className>.1". Throw std::bad_alloc only.
std::u16string VersionIndependentProgId(std::u16string_view className);
std::u16string VersionDependentProgId(std::u16string_view className);

// The registry text of a GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, terminated; the number
// of characters written without the terminator (38), or 0 when capacity is below 39.
int GuidToString(REFGUID guid, OLECHAR* buffer, int capacity) noexcept;

// The bodies of zantDllRegisterServer and zantDllUnregisterServer over a null-terminated map. Each walks the
// map in order and stops at the first entry that fails: SELFREG_E_CLASS when a class's keys cannot be
// written or removed, E_FAIL when a category cannot.
HRESULT RegisterClassObjects(const ClassObjectMapEntry* entries) noexcept;
HRESULT UnregisterClassObjects(const ClassObjectMapEntry* entries) noexcept;

// Writes the whole layout of one class.
BOOL RegisterClass(const OLECHAR* className, REFCLSID clsid, uint32_t threadingModel) noexcept;
// The CLSID key with InprocServer32 and ThreadingModel, after removing the CLSID's earlier registration.
BOOL RegisterClsidKey(const OLECHAR* versionIndependentProgId,
                      REFCLSID clsid,
                      uint32_t threadingModel) noexcept;
// Removes the CLSID key and both ProgID keys of the registration the CLSID has now, whatever its prefix; text
// is the class name or any ProgID of it. A CLSID without a registered ProgID is already removed (TRUE).
BOOL UnregisterClass(const OLECHAR* text, REFCLSID clsid) noexcept;
// Deletes parent\name with all its subkeys; FALSE when the key cannot be opened or deleted.
BOOL DeleteKeyTree(HKEY parent, const OLECHAR* name) noexcept;
BOOL RegisterExtendedErrors(REFCLSID clsid, REFGUID errorGuid) noexcept;

HRESULT RegisterClassCategory(REFCLSID clsid, REFCATID catid) noexcept;
HRESULT UnregisterClassCategory(REFCLSID clsid, REFCATID catid) noexcept;

}  // namespace meridane
