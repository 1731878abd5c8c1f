/*
 * Finds the solver library, loads it and makes COM objects through its class factory. The
 * constructor either ends with both exports resolved or throws, so CreateInstance and the
 * destructor call the function pointers without testing for a failed load.
 */
#include "tools/SolverLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/com/hresult.h"
#include "platform/com/interfaces.h"

#include "tools/ToolError.h"

namespace meridane::tools {

namespace {

std::filesystem::path ExecutableFolder() {
    // The link names the running executable whatever the working directory is. If it cannot be
    // read, the folder is empty and DefaultPath's candidates become relative paths.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}

}  // namespace

// A command at /opt/tool/bin/run tries /opt/tool/lib first, then /opt/tool/server. An empty
// MERIDANE_LIBRARY counts as unset.
std::filesystem::path SolverLibrary::DefaultPath() {
    if (const char* named = std::getenv("MERIDANE_LIBRARY"); named && named[0] != '\0') {
        return named;
    }
    const std::filesystem::path folder = ExecutableFolder();
    std::error_code error;
    for (const char* relative : {"../lib/libmeridane.so", "../server/libmeridane.so"}) {
        const std::filesystem::path candidate = (folder / relative).lexically_normal();
        if (std::filesystem::exists(candidate, error)) {
            return candidate;
        }
    }
    // A bare name has no slash, so dlopen looks for it along the loader's own search path.
    return "libmeridane.so";
}

SolverLibrary::SolverLibrary() : SolverLibrary(DefaultPath()) {}

SolverLibrary::SolverLibrary(const std::filesystem::path& path) : path_(path) {
    // Never unmapped: the library keeps process-wide state for the process's life (the route indexes it
    // opened, with their mapped files and the host's travel-mode objects).
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle_) {
        const char* reason = dlerror();
        ThrowSolveFailed("cannot load the library " + path_.string() + ": " +
                         (reason ? reason : "unknown error") + " (set MERIDANE_LIBRARY to its path)");
    }
    getClassObject_ = reinterpret_cast<GetClassObjectFunction>(dlsym(handle_, "DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<CanUnloadNowFunction>(dlsym(handle_, "DllCanUnloadNow"));
    if (!getClassObject_ || !canUnloadNow_) {
        // The destructor does not run for an object whose constructor throws, so the handle is
        // closed here.
        dlclose(handle_);
        handle_ = nullptr;
        ThrowSolveFailed(path_.string() + " lacks the exports DllGetClassObject and DllCanUnloadNow");
    }
}

SolverLibrary::~SolverLibrary() {
    if (handle_ && canUnloadNow_() == S_OK) {
        dlclose(handle_);
    }
}

// The result is cleared first, so a caller finds null there when no factory can be had.
HRESULT SolverLibrary::CreateInstance(REFCLSID clsid, REFIID iid, void** object) const noexcept {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    ComPtr<IClassFactory> factory;
    const HRESULT hr =
        getClassObject_(clsid, IClassFactory::kIid, reinterpret_cast<void**>(factory.GetAddressOf()));
    if (FAILED(hr)) {
        return hr;
    }
    return factory->CreateInstance(nullptr, iid, object);
}

}  // namespace meridane::tools
