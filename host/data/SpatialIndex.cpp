#include "host/data/SpatialIndex.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace host {

namespace {

namespace geom = platform::geom;

// A centre for ordering only; an unbounded envelope (centre NaN) sorts as 0, so the order stays strict.
double Centre(double low, double high) noexcept {
    const double centre = 0.5 * low + 0.5 * high;
    return std::isnan(centre) ? 0.0 : centre;
}

double CentreX(const geom::Envelope& bounds) noexcept {
    return Centre(bounds.xmin, bounds.xmax);
}

double CentreY(const geom::Envelope& bounds) noexcept {
    return Centre(bounds.ymin, bounds.ymax);
}

// Orders items of [first, last) into runs of fanOut, each run close together: slices by x centre, each
// slice sorted by y centre (sort-tile-recursive). Ties break by position, so the order is deterministic.
template <typename Item, typename BoundsOf>
void TileSort(Item* first, Item* last, size_t fanOut, BoundsOf boundsOf) {
    const size_t count = static_cast<size_t>(last - first);
    const auto byX = [&](const Item& a, const Item& b) {
        return CentreX(boundsOf(a)) < CentreX(boundsOf(b));
    };
    const auto byY = [&](const Item& a, const Item& b) {
        return CentreY(boundsOf(a)) < CentreY(boundsOf(b));
    };
    std::stable_sort(first, last, byX);
    const size_t runs = (count + fanOut - 1) / fanOut;
    const size_t slices = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(runs))));
    const size_t perSlice = std::max<size_t>(1, slices) * fanOut;
    for (size_t start = 0; start < count; start += perSlice) {
        std::stable_sort(first + start, first + std::min(count, start + perSlice), byY);
    }
}

}  // namespace

void SpatialIndex::Build(Vector<Entry> entries) {
    entries_.clear();
    levels_.clear();
    entries_.swap(entries);
    try {
        TileSort(entries_.data(), entries_.data() + entries_.size(), kFanOut,
                 [](const Entry& entry) -> const geom::Envelope& { return entry.bounds; });
        // The leaves over the entries, then each level over the one below until one node is left.
        Vector<Node> level;
        for (size_t start = 0; start < entries_.size(); start += kFanOut) {
            Node node;
            node.first = static_cast<uint32_t>(start);
            node.count = static_cast<uint32_t>(std::min(kFanOut, entries_.size() - start));
            for (uint32_t i = 0; i < node.count; ++i) {
                node.bounds.Merge(entries_[start + i].bounds);
            }
            level.push_back(node);
        }
        while (!level.empty()) {
            const bool root = level.size() == 1;
            if (!root) {
                TileSort(level.data(), level.data() + level.size(), kFanOut,
                         [](const Node& node) -> const geom::Envelope& { return node.bounds; });
            }
            levels_.push_back(std::move(level));
            if (root) {
                break;
            }
            const Vector<Node>& below = levels_.back();
            Vector<Node> above;
            for (size_t start = 0; start < below.size(); start += kFanOut) {
                Node node;
                node.first = static_cast<uint32_t>(start);
                node.count = static_cast<uint32_t>(std::min(kFanOut, below.size() - start));
                for (uint32_t i = 0; i < node.count; ++i) {
                    node.bounds.Merge(below[start + i].bounds);
                }
                above.push_back(node);
            }
            level = std::move(above);
        }
    } catch (...) {
        entries_.clear();
        levels_.clear();
        throw;
    }
}

void SpatialIndex::Query(const geom::Envelope& bounds, Vector<LONG>* oids) const {
    if (levels_.empty() || bounds.IsEmpty()) {
        return;
    }
    // Pending nodes as (level, index); a level's nodes are only reached from the level above.
    Vector<std::pair<uint32_t, uint32_t>> stack;
    stack.emplace_back(static_cast<uint32_t>(levels_.size() - 1), 0);
    while (!stack.empty()) {
        const auto [levelIndex, nodeIndex] = stack.back();
        stack.pop_back();
        const Node& node = levels_[levelIndex][nodeIndex];
        if (!node.bounds.IsIntersecting(bounds)) {
            continue;
        }
        for (uint32_t i = node.first; i < node.first + node.count; ++i) {
            if (levelIndex == 0) {
                if (entries_[i].bounds.IsIntersecting(bounds)) {
                    oids->push_back(entries_[i].oid);
                }
            } else if (levels_[levelIndex - 1][i].bounds.IsIntersecting(bounds)) {
                stack.emplace_back(levelIndex - 1, i);
            }
        }
    }
}

}  // namespace host
