#pragma once

// The foundation library's folders, file test and path builder, over wide (UTF-16) paths with "/".

#include <string>
#include <string_view>

namespace HxCore {

class ZANTSxS {
public:
    // The installation folder (platform::os::InstallFolder); empty when unknown. Throws std::bad_alloc only.
    static std::u16string GetCurrentInstallDir();
};

class ZantOSDir {
public:
    // The temporary folder, always ending with "/", so a file name can be glued straight onto it. Throws
    // std::bad_alloc only.
    static std::u16string GetTempPathW();
};

class File {
public:
    // Whether a regular file (or a link to one) exists at path; false for an empty path or any failure of the
    // file system. Throws std::bad_alloc only: a file that could not be looked for is not a missing one.
    static bool Exists(std::u16string_view path);
};

class FileSystemPath {
public:
    // Appends one component with "/" (to an empty path, the component alone). A component that is empty,
    // holds "/" or NUL, or is "." or "..", is refused: false with path unchanged. Throws std::bad_alloc only.
    static bool AppendFile(std::u16string& path, std::u16string_view component);
};

}  // namespace HxCore
