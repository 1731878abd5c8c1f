/*
 * Closes a held stream exactly once, by putting null in the owner whenever the stream leaves it
 * through a move or Close.
 */
#include "platform/os/file.h"

#include <utility>

#include "platform/os/crt.h"

namespace platform::os {

File::~File() {
    if (file_) {
        std::fclose(file_);
    }
}

File::File(File&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The temporary takes the old stream and closes it at the end of this block.
        File closing(std::exchange(file_, std::exchange(other.file_, nullptr)));
    }
    return *this;
}

File File::Open(const char* path, const char* mode) noexcept {
    return File(std::fopen(path, mode));
}

File File::Open(const char16_t* path, const char16_t* mode) noexcept {
    return File(crt::wfopen(path, mode));
}

bool File::Close() noexcept {
    // Emptied first, because fclose ends the stream even when it fails and the destructor must not
    // close it again.
    std::FILE* const file = std::exchange(file_, nullptr);
    return file && std::fclose(file) == 0;
}

}  // namespace platform::os
