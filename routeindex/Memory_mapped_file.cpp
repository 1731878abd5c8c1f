/*
 * Opens and closes one mapped window of a file, turning each mapping failure into its exception
 * text; the members change only once the mapping has succeeded.
 */
#include "routeindex/Memory_mapped_file.h"

#include <stdexcept>

namespace meridane {

const std::byte* Memory_mapped_file::open(std::u16string_view path, uint64_t offset, uint64_t length) {
    // With a granularity of 65536, offset 70000 gives a lead of 4464, which view() subtracts from
    // the data pointer.
    const uint64_t lead = offset % platform::os::AllocationGranularity();
    if (view_.IsMapped()) {
        throw std::runtime_error(kAlreadyMapped);
    }
    platform::os::MapResult mapped = platform::os::MappedView::Map(path, offset, length);
    switch (mapped.status) {
        case platform::os::MapStatus::Ok:
            break;
        case platform::os::MapStatus::OpenFailed:
            throw std::runtime_error(kCannotOpen);
        case platform::os::MapStatus::MappingFailed:
            throw std::runtime_error(kCannotCreateMapping);
        case platform::os::MapStatus::ViewFailed:
            throw std::runtime_error(kCannotMapView);
    }
    view_ = std::move(mapped.view);
    lead_ = lead;
    return view_.Data();
}

void Memory_mapped_file::close() noexcept {
    view_.Reset();
    lead_ = 0;
}

// The old window goes first because open refuses a mapped object; if open then throws, the object
// stays closed.
const std::byte* Memory_mapped_file::reopen(std::u16string_view path, uint64_t offset, uint64_t length) {
    close();
    return open(path, offset, length);
}

}  // namespace meridane
