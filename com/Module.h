#pragma once

#include <cstdint>

#include "platform/com/types.h"

namespace meridane {

// Module-wide state of the library, valid from process attach until process detach: the module's own handle,
// the module every message text is loaded from, and the count of live objects plus server locks that decides
// whether the library may be unloaded.

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

// Null before attach.
HMODULE ModuleInstance() noexcept;
// The localised resource module when one was found, otherwise ModuleInstance().
HMODULE ResourceModule() noexcept;

// Live library objects plus server locks not yet given back. Read without a lock: the answer is a snapshot.
int32_t ModuleLockCount() noexcept;
void IncrementModuleLockCount() noexcept;
void DecrementModuleLockCount() noexcept;

// Process attach: keeps the handle, registers the library's string table under it and picks the localised
// resource module. Process detach frees that module. Any other reason does nothing. Always TRUE.
BOOL ModuleMain(HMODULE module, DWORD reason) noexcept;

}  // namespace meridane
