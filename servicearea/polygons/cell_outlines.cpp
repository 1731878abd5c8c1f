/*
 * Fills a region from its outline alone: the ids are sorted, and the span between neighbouring ids
 * is closed unless a gap mark follows the lower one.
 */
#include "servicearea/polygons/cell_outlines.h"

#include <algorithm>

namespace meridane {

void FillOutlineSpans(HybridBitSet& cells,
                      std::vector<uint64_t>& outline,
                      const GapMarks& gapMarks,
                      bool reset) {
    if (reset) {
        cells.clear_bits();
    }
    for (const uint64_t cell : outline) {
        cells.set(static_cast<int64_t>(cell));
    }
    std::sort(outline.begin(), outline.end());
    for (size_t i = 0; i + 1 < outline.size(); ++i) {
        const uint64_t a = outline[i];
        const uint64_t b = outline[i + 1];
        // For ids 3 and 7 only cell 4 is looked up.
        if (a + 1 != b && !gapMarks.contains(a + 1)) {
            cells.set_range(static_cast<int64_t>(a), static_cast<int64_t>(b));
        }
    }
}

}  // namespace meridane
