// The six entry points of libmeridane.so and the module's attach and detach. Everything else in the library
// is hidden.

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/os/module.h"

#include "com/Module.h"
#include "com/registration.h"
#include "com/stubs.h"
#include "server/product_classes.h"

#define MERIDANE_EXPORT __attribute__((visibility("default")))

extern "C" {

MERIDANE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) noexcept {
    return meridane::ProductClassObjectMap().GetClassObject(clsid, iid, object);
}

MERIDANE_EXPORT HRESULT DllCanUnloadNow() noexcept {
    return meridane::ProductClassObjectMap().CanUnloadNow();
}

// Registration through the standard names does nothing; the prefixed exports register.
MERIDANE_EXPORT HRESULT DllRegisterServer() noexcept {
    return meridane::OkStub();
}

MERIDANE_EXPORT HRESULT DllUnregisterServer() noexcept {
    return meridane::OkStub();
}

MERIDANE_EXPORT HRESULT zantDllRegisterServer() noexcept {
    return meridane::RegisterClassObjects(meridane::ProductClassObjectMap().Entries());
}

MERIDANE_EXPORT HRESULT zantDllUnregisterServer() noexcept {
    return meridane::UnregisterClassObjects(meridane::ProductClassObjectMap().Entries());
}

}  // extern "C"

namespace meridane {

namespace {

BOOL DllMain(HMODULE module, DWORD reason, void*) noexcept {
    if (reason == DLL_PROCESS_ATTACH) {
        ModuleMain(module, reason);
        (void)ProductClassObjectMap().Publish();
    } else if (reason == DLL_PROCESS_DETACH) {
        ProductClassObjectMap().Revoke();
        ModuleMain(module, reason);
    }
    return TRUE;
}

// Plays the loader's part: attach runs after every other static initialiser of the library (those that
// matter, the constants and the class-object map, carry an earlier priority), and detach runs before any
// static destructor, so the map is published only once built and revoked before its factories go.
class ModuleLifetime {
public:
    ModuleLifetime() noexcept
        : module_(platform::os::RegisterProductModule(reinterpret_cast<const void*>(&DllGetClassObject))) {
        DllMain(module_, DLL_PROCESS_ATTACH, nullptr);
    }

    ~ModuleLifetime() {
        DllMain(module_, DLL_PROCESS_DETACH, nullptr);
        platform::os::RegisterProductModule(nullptr);
    }

    ModuleLifetime(const ModuleLifetime&) = delete;
    ModuleLifetime& operator=(const ModuleLifetime&) = delete;

private:
    HMODULE module_;
};

const ModuleLifetime gLifetime;

}  // namespace

}  // namespace meridane
