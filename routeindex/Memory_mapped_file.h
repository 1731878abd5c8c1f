#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/os/filemap.h"

namespace meridane {

// One read-only window of a route-index file. The window starts at the requested offset rounded down to the
// allocation granularity, and open hands back the byte at the requested offset, so arrays may start at any
// byte. A window that does not lie inside the file is refused before anything is mapped, so no read can run
// past the end of the file. Failures throw std::runtime_error with the texts below. Move-only.
class Memory_mapped_file {
public:
    static constexpr const char* kAlreadyMapped =
        "Memory_mapped_file::open(): is already mapped to another file";
    static constexpr const char* kCannotOpen = "Memory_mapped_file::open(): cannot open file";
    static constexpr const char* kCannotCreateMapping =
        "Memory_mapped_file::open(): cannot create file mapping";
    static constexpr const char* kCannotMapView = "Memory_mapped_file::open(): cannot map view of file";

    Memory_mapped_file() noexcept = default;

    // Maps bytes [offset, offset + length) of the file; length 0 maps from offset to the end of the file.
    const std::byte* open(std::u16string_view path, uint64_t offset, uint64_t length);
    // Unmaps the window; does nothing when closed.
    void close() noexcept;
    const std::byte* reopen(std::u16string_view path, uint64_t offset, uint64_t length);

    bool is_open() const noexcept { return view_.IsMapped(); }

    // The start of the mapped view (a multiple of the granularity into the file); null when closed.
    const std::byte* view() const noexcept { return view_.IsMapped() ? view_.Data() - lead_ : nullptr; }

    // The byte at the requested offset; null when closed.
    const std::byte* data() const noexcept { return view_.Data(); }

    // Bytes available from data() on.
    size_t size() const noexcept { return view_.Size(); }

private:
    platform::os::MappedView view_;
    uint64_t lead_ = 0;
};

}  // namespace meridane
