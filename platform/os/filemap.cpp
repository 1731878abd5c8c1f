/*
 * Maps a byte range of a regular file into memory for reading. Both Map overloads turn the path
 * into a std::string for MapNarrow, which opens the file through OpenRegularFile, checks the range
 * against the size found there and moves the start back to a page boundary. The resulting
 * MappedView owns the mapping, while the descriptor is closed on return, since a mapping outlives
 * it. Failures come back as a status, not as an exception.
 */
#include "platform/os/filemap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <new>
#include <string>
#include <utility>

#include "platform/text/utf.h"

void GetNativeSystemInfo(SYSTEM_INFO* info) noexcept {
    if (!info) {
        return;
    }
    // Both fields carry the page size, because mmap needs offsets aligned to a page and no more.
    const auto granularity = static_cast<DWORD>(platform::os::AllocationGranularity());
    info->dwPageSize = granularity;
    info->dwAllocationGranularity = granularity;
}

namespace platform::os {

namespace {

MapResult Failure(MapStatus status) noexcept {
    MapResult result;
    result.status = status;
    return result;
}

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        // A close interrupted by a signal has still released the descriptor on Linux; retrying could close a
        // descriptor that another thread has opened since.
        ::close(fd_);
    }
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        // The temporary takes the old descriptor and closes it at the end of this block.
        FileDescriptor closing(std::exchange(fd_, std::exchange(other.fd_, -1)));
    }
    return *this;
}

OpenedFile OpenRegularFile(const std::string& path) noexcept {
    OpenedFile result;
    // An embedded NUL would silently name another file.
    if (path.find('\0') != std::string::npos) {
        return result;
    }
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below as not a regular file.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.Get() < 0) {
        return result;
    }

    struct stat info {};

    // Asking the descriptor rather than the path describes the file that was opened, even if the
    // name has since been given to another.
    if (::fstat(file.Get(), &info) != 0) {
        result.status = OpenStatus::StatFailed;
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.status = OpenStatus::NotRegularFile;
        return result;
    }
    result.status = OpenStatus::Ok;
    result.file = std::move(file);
    // A negative size would turn into a huge unsigned one, so it counts as 0.
    result.size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    return result;
}

uint64_t AllocationGranularity() noexcept {
    static const uint64_t granularity = [] {
        const auto pageSize = ::sysconf(_SC_PAGESIZE);
        // sysconf returns -1 on failure; the fallback also keeps the remainder in MapNarrow from
        // dividing by zero.
        return pageSize > 0 ? static_cast<uint64_t>(pageSize) : uint64_t{4096};
    }();
    return granularity;
}

MappedView::~MappedView() {
    Reset();
}

MappedView::MappedView(MappedView&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      span_(std::exchange(other.span_, 0)),
      lead_(std::exchange(other.lead_, 0)) {}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
    if (this != &other) {
        // Releases the current mapping before its address is overwritten. The self-assignment test
        // matters here, since Reset would otherwise discard the view being assigned.
        Reset();
        base_ = std::exchange(other.base_, nullptr);
        span_ = std::exchange(other.span_, 0);
        lead_ = std::exchange(other.lead_, 0);
    }
    return *this;
}

void MappedView::Reset() noexcept {
    // base_ and span_ are the address and length mmap was given, with the lead included, so munmap
    // removes the whole mapping. Clearing them makes a second call do nothing.
    if (base_) {
        ::munmap(const_cast<std::byte*>(base_), span_);
        base_ = nullptr;
        span_ = 0;
        lead_ = 0;
    }
}

MapResult MappedView::Map(std::u16string_view path, uint64_t offset, uint64_t length) noexcept {
    try {
        std::string narrow;
        // A lone surrogate names no file that can exist here.
        if (!platform::text::ToUtf8Strict(path, narrow)) {
            return Failure(MapStatus::OpenFailed);
        }
        return MapNarrow(narrow, offset, length);
    } catch (const std::bad_alloc&) {
        return Failure(MapStatus::OpenFailed);
    }
}

MapResult MappedView::Map(std::string_view path, uint64_t offset, uint64_t length) noexcept {
    try {
        // The copy supplies the terminating NUL that open needs and a string_view need not have.
        return MapNarrow(std::string(path), offset, length);
    } catch (const std::bad_alloc&) {
        return Failure(MapStatus::OpenFailed);
    }
}

MapResult MappedView::MapNarrow(const std::string& path, uint64_t offset, uint64_t length) noexcept {
    const OpenedFile opened = OpenRegularFile(path);
    if (opened.status != OpenStatus::Ok) {
        return Failure(opened.status == OpenStatus::StatFailed ? MapStatus::MappingFailed
                                                               : MapStatus::OpenFailed);
    }
    if (opened.size == 0) {
        // mmap refuses a length of 0, so an empty file fails here whatever range was asked for.
        return Failure(MapStatus::MappingFailed);
    }
    const FileDescriptor& file = opened.file;
    const uint64_t fileSize = opened.size;

    // Checked without forming offset + length, which may wrap.
    if (offset > fileSize || length > fileSize - offset || (length == 0 && offset == fileSize)) {
        return Failure(MapStatus::ViewFailed);
    }
    // With 4096-byte pages, offset 5000 and length 100 give lead 904, start 4096 and span 1004;
    // the requested bytes begin 904 bytes into the mapping.
    const uint64_t lead = offset % AllocationGranularity();
    const uint64_t start = offset - lead;
    // A length of 0 means up to the end of the file; the check above leaves at least one byte in
    // that case.
    const uint64_t span = lead + (length != 0 ? length : fileSize - offset);
    // Matters where size_t is narrower than 64 bits: the cast below would shorten the mapping.
    if (span > std::numeric_limits<size_t>::max()) {
        return Failure(MapStatus::ViewFailed);
    }
    void* base = ::mmap(nullptr, static_cast<size_t>(span), PROT_READ, MAP_PRIVATE, file.Get(),
                        static_cast<off_t>(start));
    // mmap signals failure with MAP_FAILED, which is not null.
    if (base == MAP_FAILED) {
        return Failure(MapStatus::ViewFailed);
    }
    MapResult result;
    result.status = MapStatus::Ok;
    result.view =
        MappedView(static_cast<const std::byte*>(base), static_cast<size_t>(span), static_cast<size_t>(lead));
    return result;
}

}  // namespace platform::os
