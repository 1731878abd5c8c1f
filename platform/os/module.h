#pragma once

// Module handles. A module handle is the load address of a shared object; the product library registers its
// own at attach so that its file path can be found (the path of its registration and its install folder).

#include <string>

#include "platform/com/types.h"

namespace platform::os {

// Records the module holding addressInModule as the product module and returns its handle; null clears the
// record. Null when the address is in no loaded module.
HMODULE RegisterProductModule(const void* addressInModule) noexcept;

// The registered product module, or null.
HMODULE ProductModule() noexcept;

// The module holding an address, or null.
HMODULE ModuleOfAddress(const void* address) noexcept;

// Absolute UTF-8 path of a module's file (null: the executable); empty when unknown. Throws std::bad_alloc
// only.
std::string ModuleFilePath(HMODULE module);

}  // namespace platform::os

// The module's full path, truncated to size - 1 units and terminated. The units written without the
// terminator; size when the path was truncated; 0 when the module is unknown or size is 0.
DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD size) noexcept;

// Thread notifications do not exist here: TRUE.
BOOL DisableThreadLibraryCalls(HMODULE module) noexcept;

// Modules are never unloaded through this call (resource modules are the product module itself): TRUE.
BOOL FreeLibrary(HMODULE module) noexcept;
