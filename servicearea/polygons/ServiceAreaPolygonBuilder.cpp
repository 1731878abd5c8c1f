#include "servicearea/polygons/ServiceAreaPolygonBuilder.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace meridane {

namespace {

// The two walk heaps start with room for this many entries, so that small jobs do not reallocate.
constexpr uint64_t kWalkHeapEntries = 4096;

// Trim discs of this many cells or more would not fit the 32-bit cell offsets.
constexpr double kTrimCellLimit = 2147483648.0;

}  // namespace

ServiceAreaPolygonBuilder::ServiceAreaPolygonBuilder(ServiceAreaIndexState* state,
                                                     std::vector<int32_t> excludedSourceIds,
                                                     double trimDistanceMeters,
                                                     double generalizationTolerance)
    : state_(state),
      excludedSourceIds_(std::move(excludedSourceIds)),
      generalizationTolerance_(generalizationTolerance) {
    std::sort(excludedSourceIds_.begin(), excludedSourceIds_.end());
    openHeap_.reset(DistanceHeapEntry{DBL_MAX, 0}, kWalkHeapEntries);
    brushHeap_.reset(DistanceHeapEntry{DBL_MAX, 0}, kWalkHeapEntries);
    const double cellSize = state_->CellSize();
    trimDistance_ = cellSize * (trimDistanceMeters / state_->LevelMeters());
    if (trimDistance_ > 0.0) {
        const double cells = std::ceil(trimDistance_ / cellSize);
        // A trim distance beyond every window (or infinite) is refused rather than converted with overflow.
        if (!(cells < kTrimCellLimit)) {
            throw std::invalid_argument("the trim distance is too large for the cell size");
        }
        trimCells_ = static_cast<uint32_t>(cells);
    }
}

double ServiceAreaPolygonBuilder::LargestIndexValue() const noexcept {
    const std::span<const ServiceAreaIndexRecord> records = state_->Records();
    if (records.empty() || records.front().levelNative.empty()) {
        return state_->CellSize();
    }
    const auto& levels = records.front().levelNative;
    return *std::max_element(levels.begin(), levels.end());
}

}  // namespace meridane
