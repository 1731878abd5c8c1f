// libFuzzer target: stored cell paths of the service-area index through the decoder, which must stay within
// the bytes and give at most 255 cells per byte after the first cell.

#include <cstddef>
#include <cstdint>
#include <span>

#include "servicearea/polygons/cell_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    meridane::CellList cells;
    if (meridane::ExpandCellPath(std::span(data, size), cells) && cells.size() > 1 + 255 * size) {
        __builtin_trap();
    }
    return 0;
}
