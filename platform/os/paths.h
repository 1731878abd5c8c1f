#pragma once

// Folders of the process and file names built from outside texts. Paths are UTF-8 with "/".
//
// A name that comes from outside (a facility name, a row value) goes through SafeFileName before it becomes
// part of a path, and the path is built with JoinUnder, so no input can reach a file outside the folder it
// was meant for.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::os {

// TMPDIR when it is set to an absolute path, else "/tmp"; always ending with one "/". Throws std::bad_alloc
// only.
std::string TempFolder();

// MERIDANE_HOME when it is set and not empty; else the folder of the registered product module, or of the
// executable when none is registered; empty when that is unknown. Throws std::bad_alloc only.
std::string InstallFolder();

// One file-name component made from text: "/", "\", NUL and control characters become "_", the result is cut
// to at most 200 bytes of UTF-8 at a character boundary, and an empty result, "." or ".." becomes "_".
// Invalid UTF-8 and lone surrogates become U+FFFD. Throws std::bad_alloc only.
std::string SafeFileName(std::u16string_view text);
std::string SafeFileName(std::string_view text);

inline constexpr size_t kMaxSafeFileNameBytes = 200;

// folder joined with the relative path component, when the result lies strictly inside folder once both are
// normalised; nullopt for an empty or absolute component, one holding NUL, or one whose ".." steps leave the
// folder. The check is lexical: it does not follow symbolic links. Throws std::bad_alloc only.
std::optional<std::filesystem::path> JoinUnder(const std::filesystem::path& folder,
                                               std::string_view component);

}  // namespace platform::os
