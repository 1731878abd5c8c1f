/*
 * Holds the library's process-wide state. ModuleMain alone writes the two handles, at process
 * attach and detach, and the accessors read them without a lock. The lock count is atomic because
 * objects raise and lower it as they are built and destroyed, on whichever thread that happens.
 */
#include "com/Module.h"

#include <atomic>

#include "platform/hxcore/resources.h"
#include "platform/os/module.h"

#include "resources/string_table.h"

namespace meridane {

namespace {

std::atomic<int32_t> gModuleLockCount{0};
HMODULE gModuleInstance = nullptr;
HMODULE gResourceModule = nullptr;

}  // namespace

HMODULE ModuleInstance() noexcept {
    return gModuleInstance;
}

HMODULE ResourceModule() noexcept {
    return gResourceModule;
}

int32_t ModuleLockCount() noexcept {
    return gModuleLockCount.load();
}

void IncrementModuleLockCount() noexcept {
    gModuleLockCount.fetch_add(1);
}

void DecrementModuleLockCount() noexcept {
    gModuleLockCount.fetch_sub(1);
}

BOOL ModuleMain(HMODULE module, DWORD reason) noexcept {
    if (reason == DLL_PROCESS_ATTACH) {
        // ModuleMain ignores the thread reasons, so the loader need not send them.
        DisableThreadLibraryCalls(module);
        gModuleInstance = module;
        // Without its own table every message of the library would come out empty.
        (void)platform::resources::RegisterModuleTable(module, StringTable());
        HMODULE localized = HxCore::ZANTLocale::LoadLocalizedRes(module);
        gResourceModule = localized ? localized : module;
    } else if (reason == DLL_PROCESS_DETACH) {
        // When no localised module was found both handles are equal, and freeing would drop a
        // reference on the library that was not taken here.
        if (gResourceModule && gResourceModule != gModuleInstance) {
            FreeLibrary(gResourceModule);
        }
        // The table's texts live in this module, which may be unloaded next.
        if (gModuleInstance) {
            platform::resources::UnregisterModuleTable(gModuleInstance);
        }
        gResourceModule = nullptr;
        gModuleInstance = nullptr;
    }
    return TRUE;
}

}  // namespace meridane
