#pragma once

// libmeridane.so as the command-line host loads it: with dlopen, reached only through its exports, as any COM
// host reaches an in-process server. Objects are made through DllGetClassObject and the class factory. The
// library is found at MERIDANE_LIBRARY, else beside the command (../lib/libmeridane.so when installed,
// ../server/libmeridane.so in the build tree). It stays loaded while the object lives, and is unloaded then
// when DllCanUnloadNow allows it.

#include <filesystem>
#include <string>

#include "platform/com/types.h"
#include "platform/com/unknown.h"

namespace meridane::tools {

class SolverLibrary {
public:
    // Loads the library; exit code 1 when it cannot be loaded or lacks its exports.
    SolverLibrary();
    explicit SolverLibrary(const std::filesystem::path& path);
    ~SolverLibrary();

    SolverLibrary(const SolverLibrary&) = delete;
    SolverLibrary& operator=(const SolverLibrary&) = delete;

    static std::filesystem::path DefaultPath();

    const std::filesystem::path& Path() const noexcept { return path_; }

    // A new object of the class through its class factory.
    HRESULT CreateInstance(REFCLSID clsid, REFIID iid, void** object) const noexcept;

private:
    using GetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, void**);
    using CanUnloadNowFunction = HRESULT (*)();

    std::filesystem::path path_;
    void* handle_ = nullptr;
    GetClassObjectFunction getClassObject_ = nullptr;
    CanUnloadNowFunction canUnloadNow_ = nullptr;
};

}  // namespace meridane::tools
