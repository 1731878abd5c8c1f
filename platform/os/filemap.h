#pragma once

// Read-only file mapping with the size checks that make a view past the end of a file fail cleanly instead of
// raising SIGBUS at the first read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/types.h"

// The two fields of the system information that callers read; on this platform both are the page size.
struct SYSTEM_INFO {
    DWORD dwPageSize;
    DWORD dwAllocationGranularity;
};

void GetNativeSystemInfo(SYSTEM_INFO* info) noexcept;

namespace platform::os {

// Offsets of a view are rounded down to a multiple of this (the page size).
uint64_t AllocationGranularity() noexcept;

enum class MapStatus {
    Ok,
    // The file cannot be opened, or the path does not name a regular file.
    OpenFailed,
    // The file's size cannot be read, or the file is empty.
    MappingFailed,
    // The window lies outside the file, or the kernel refuses the mapping.
    ViewFailed,
};

// Owner of a file descriptor; the destructor closes it. Move-only.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;

    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}

    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    // -1 when empty.
    int Get() const noexcept { return fd_; }

private:
    int fd_ = -1;
};

enum class OpenStatus {
    Ok,
    // The path cannot be opened (missing, not permitted, an embedded NUL).
    OpenFailed,
    // The file's size cannot be read.
    StatFailed,
    // A directory, FIFO, device or socket.
    NotRegularFile,
};

struct OpenedFile {
    OpenStatus status = OpenStatus::OpenFailed;
    // Open only when status is Ok.
    FileDescriptor file;
    uint64_t size = 0;
};

// Opens a regular file read-only, the one way readers of files open them: a FIFO or device cannot block the
// open (O_NONBLOCK) and is refused afterwards, as is a directory.
[[nodiscard]] OpenedFile OpenRegularFile(const std::string& path) noexcept;

struct MapResult;

// Owner of one read-only view of a file. The view starts at the requested offset rounded down to the
// granularity; Data() points at the requested offset inside it. The file descriptor is closed as soon as the
// mapping exists, so any number of views can stay mapped. Move-only; the destructor unmaps. A file that
// another process truncates while it is mapped can still fault on a read; mapped files are read-only data.
class MappedView {
public:
    MappedView() noexcept = default;
    ~MappedView();
    MappedView(MappedView&& other) noexcept;
    MappedView& operator=(MappedView&& other) noexcept;
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;

    // Maps bytes [offset, offset + length) of the file; length 0 maps from offset to the end of the file. An
    // empty window (length 0 with offset at the end) is refused, as is any window not inside the file.
    [[nodiscard]] static MapResult Map(std::u16string_view path, uint64_t offset, uint64_t length) noexcept;
    // The same for a UTF-8 path.
    [[nodiscard]] static MapResult Map(std::string_view path, uint64_t offset, uint64_t length) noexcept;

    bool IsMapped() const noexcept { return base_ != nullptr; }

    // The byte at the requested offset; null when empty.
    const std::byte* Data() const noexcept { return base_ ? base_ + lead_ : nullptr; }

    // Bytes available from Data() on: the requested length, or the rest of the file for length 0.
    size_t Size() const noexcept { return base_ ? span_ - lead_ : 0; }

    // Unmaps the view; does nothing when empty.
    void Reset() noexcept;

private:
    static MapResult MapNarrow(const std::string& path, uint64_t offset, uint64_t length) noexcept;

    MappedView(const std::byte* base, size_t span, size_t lead) noexcept
        : base_(base),
          span_(span),
          lead_(lead) {}

    // Start and length of the whole mapping, and the distance from its start to the requested offset.
    const std::byte* base_ = nullptr;
    size_t span_ = 0;
    size_t lead_ = 0;
};

struct MapResult {
    MapStatus status = MapStatus::OpenFailed;
    // Mapped only when status is Ok.
    MappedView view;

    explicit operator bool() const noexcept { return status == MapStatus::Ok; }
};

}  // namespace platform::os
