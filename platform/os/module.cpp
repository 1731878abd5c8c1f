/*
 * Finds which loaded module an address belongs to and which file that module came from, using the
 * dynamic linker's own records. RegisterProductModule stores one handle in an atomic that
 * ProductModule reads from any thread. GetModuleFileNameW wraps ModuleFilePath, converting its
 * UTF-8 result to UTF-16 and fitting it to the caller's buffer.
 */
#include "platform/os/module.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <new>
#include <system_error>

#include "platform/text/utf.h"

namespace {

std::atomic<HMODULE> productModule{nullptr};

std::string ExecutablePath() {
    std::error_code code;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", code);
    return code ? std::string() : path.string();
}

}  // namespace

namespace platform::os {

HMODULE ModuleOfAddress(const void* address) noexcept {
    Dl_info info{};
    // dladdr returns 0 when no loaded object contains the address.
    if (!address || dladdr(address, &info) == 0 || !info.dli_fbase) {
        return nullptr;
    }
    return static_cast<HMODULE>(info.dli_fbase);
}

HMODULE RegisterProductModule(const void* addressInModule) noexcept {
    const HMODULE module = ModuleOfAddress(addressInModule);
    productModule.store(module);
    return module;
}

HMODULE ProductModule() noexcept {
    return productModule.load();
}

std::string ModuleFilePath(HMODULE module) {
    if (!module) {
        return ExecutablePath();
    }
    // A module handle is its load address, which lies inside the module's mapping.
    Dl_info info{};
    link_map* map = nullptr;
    // The base must equal the handle itself, so an address that merely lies somewhere inside a
    // module is refused as a handle.
    if (dladdr1(module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        info.dli_fbase != module || !map || !map->l_name) {
        return std::string();
    }
    const std::string_view name(map->l_name);
    if (name.empty()) {
        // The main program has no name in its link map.
        return ExecutablePath();
    }
    // The linker may record a relative name; it is resolved against the current directory at the
    // time of this call.
    std::error_code code;
    const std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(name), code);
    return code ? std::string() : path.lexically_normal().string();
}

}  // namespace platform::os

DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD size) noexcept {
    if (!buffer || size == 0) {
        return 0;
    }
    try {
        const std::u16string path = platform::text::FromUtf8(platform::os::ModuleFilePath(module));
        if (path.empty()) {
            buffer[0] = 0;
            return 0;
        }
        // As on Windows: a path that does not fit is cut to size - 1 units, terminated, and size is returned.
        const size_t copied = std::min<size_t>(path.size(), size - 1);
        std::copy_n(path.begin(), copied, buffer);
        buffer[copied] = 0;
        // A path of 10 units with size 11 is copied whole and returns 10; with size 10, 9 units
        // are copied and 10 is returned, so a result equal to size means truncation.
        return path.size() < size ? static_cast<DWORD>(copied) : size;
    } catch (const std::bad_alloc&) {
        buffer[0] = 0;
        return 0;
    }
}

BOOL DisableThreadLibraryCalls(HMODULE) noexcept {
    return TRUE;
}

BOOL FreeLibrary(HMODULE) noexcept {
    return TRUE;
}
