#pragma once

// Owner of a C stream (FILE*), the one way the library, the host and the tools hold a file they write with
// stdio: the destructor closes it, so every path out of a function closes what it opened.

#include <cstdio>

namespace platform::os {

// Move-only; a move empties the source. An empty owner holds no stream.
class File {
public:
    File() noexcept = default;

    // Takes ownership of file (may be null).
    explicit File(std::FILE* file) noexcept : file_(file) {}

    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The stream of a UTF-8 path opened in fopen's mode; empty when it cannot be opened.
    [[nodiscard]] static File Open(const char* path, const char* mode) noexcept;
    // The same with a UTF-16 path and mode, as crt::wfopen takes them.
    [[nodiscard]] static File Open(const char16_t* path, const char16_t* mode) noexcept;

    // Null when empty.
    std::FILE* Get() const noexcept { return file_; }

    explicit operator bool() const noexcept { return file_ != nullptr; }

    // Closes the stream now and leaves the owner empty. False when it was empty or the close failed, that
    // is when buffered writes may not have reached the file.
    [[nodiscard]] bool Close() noexcept;

private:
    std::FILE* file_ = nullptr;
};

}  // namespace platform::os
