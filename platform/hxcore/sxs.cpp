/*
 * Gives the installation and temporary folders, tests whether a file exists, and joins paths one
 * component at a time. Callers work in UTF-16, while the platform::os functions and
 * std::filesystem are used with UTF-8, so text is converted at each crossing. The functions are
 * static and share no state.
 */
#include "platform/hxcore/sxs.h"

#include <filesystem>
#include <new>
#include <system_error>

#include "platform/os/paths.h"
#include "platform/text/utf.h"

namespace HxCore {

std::u16string ZANTSxS::GetCurrentInstallDir() {
    return platform::text::FromUtf8(platform::os::InstallFolder());
}

std::u16string ZantOSDir::GetTempPathW() {
    return platform::text::FromUtf8(platform::os::TempFolder());
}

bool File::Exists(std::u16string_view path) {
    // A NUL inside the path would end it early at the system call, so the test would answer for a
    // shorter name.
    if (path.empty() || path.find(u'\0') != std::u16string_view::npos) {
        return false;
    }
    std::error_code code;
    return std::filesystem::is_regular_file(std::filesystem::path(platform::text::ToUtf8(path)), code);
}

bool FileSystemPath::AppendFile(std::u16string& path, std::u16string_view component) {
    if (component.empty() || component == u"." || component == u".." ||
        component.find_first_of(std::u16string_view(u"/\0", 2)) != std::u16string_view::npos) {
        return false;
    }
    // Built aside, so an allocation failure leaves path as it was.
    std::u16string joined;
    joined.reserve(path.size() + 1 + component.size());
    joined.append(path);
    if (!joined.empty() && joined.back() != u'/') {
        joined.push_back(u'/');
    }
    joined.append(component);
    path.swap(joined);
    return true;
}

}  // namespace HxCore
