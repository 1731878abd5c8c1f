/*
 * Sets up travelling-salesman tests: it finds TSPLIB files, turns an instance into an impedance
 * matrix and builds a folder with one route between two depots. It also judges paths:
 * VisitsEveryCityOnce() tests that a path is complete, and ShorteningSegmentInsertion() searches
 * by brute force for a segment move that still shortens it. That search measures candidates with
 * PathLength() and lets SureNeighbours rule out edges whose place in a neighbour list is not
 * certain.
 */
#include "tests/support/vrp/TspFixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/SharedDataFolder.h"
#include "vrp/engine/model/Depot.h"

namespace vrptest {

using namespace meridane::VRP;

std::string SharedTsplibFile(const std::string& name) {
    const std::filesystem::path file = testsupport::SharedDataFolder() / "tsp" / name;
    return std::filesystem::exists(file) ? file.string() : std::string();
}

MatrixImpedance TsplibMatrix(const TspInstance& instance) {
    MatrixImpedance m(instance.size());
    for (int32_t i = 0; i < instance.size(); ++i) {
        for (int32_t j = 0; j < instance.size(); ++j) {
            const double d = static_cast<double>(instance.distance(i, j));
            m.set(uint32_t(i), uint32_t(j), d, d);
        }
    }
    return m;
}

TspFixture::TspFixture(
    Impedance_calc& calc, int32_t maxOrders, const Algo_params& settings, int32_t startNode, int32_t endNode)
    : folder_(std::make_unique<Folder>(Folder::kPlanar, 0, 0, nullptr)) {
    // A failed expectation is recorded and construction goes on, since gtest's ASSERT_ macros
    // cannot be used in a constructor.
    EXPECT_TRUE(folder_->usable());
    EXPECT_EQ(folder_->SetAlgoParams(settings), kOk);
    Depot* start = folder_->add_depot(0);
    Depot* end = folder_->add_depot(1);
    start->node = startNode;
    end->node = endNode;
    route_ = folder_->add_route(1, &calc);
    route_->start_depot = start;
    route_->end_depot = end;
    route_->MaxOrderCount = maxOrders;
    EXPECT_TRUE(route_->update_depot_stops());
}

bool VisitsEveryCityOnce(const std::vector<uint32_t>& path, int32_t cities, uint32_t s, uint32_t e) {
    if (path.size() < 2 || path.front() != s || path.back() != e) {
        return false;
    }
    std::vector<int32_t> seen(size_t(cities), 0);
    for (size_t k = 1; k + 1 < path.size(); ++k) {
        if (path[k] >= uint32_t(cities) || path[k] == s || path[k] == e || seen[path[k]]++ > 0) {
            return false;
        }
    }
    // The inner cities are distinct and none is a depot, so the right count means that none is
    // missing: with 5 cities a tour from 0 to 0 needs 4 inner cities, a path from 0 to 4 needs 3.
    const size_t depots = s == e ? 1 : 2;
    return path.size() - 2 == size_t(cities) - depots;
}

namespace {

int64_t PathLength(const TspInstance& instance, const std::vector<uint32_t>& path) {
    int64_t length = 0;
    for (size_t k = 0; k + 1 < path.size(); ++k) {
        length += instance.distance(int32_t(path[k]), int32_t(path[k + 1]));
    }
    return length;
}

// Whether city to is one of the k nearest interior cities of from for certain, or the path's end.
class SureNeighbours {
public:
    SureNeighbours(const TspInstance& instance, const std::vector<uint32_t>& path, int32_t k)
        : instance_(instance),
          path_(path) {
        const size_t n = path.size() - 2;
        // INT64_MAX marks a city without a bound: when k is at least n - 1, the list of each inner
        // city holds all the others.
        bound_.assign(size_t(instance.size()), INT64_MAX);
        if (size_t(k) >= n - 1) {
            return;
        }
        for (size_t a = 1; a <= n; ++a) {
            std::vector<int64_t> d;
            for (size_t b = 1; b <= n; ++b) {
                if (b != a) {
                    d.push_back(instance.distance(int32_t(path[a]), int32_t(path[b])));
                }
            }
            // k must be at least 1 here. With distances 3, 5, 5, 9 and k = 2 the bound is 5, and
            // contains() accepts only the 3, since either 5 could take the second place.
            std::nth_element(d.begin(), d.begin() + (k - 1), d.end());
            bound_[path[a]] = d[size_t(k - 1)];
        }
    }

    bool contains(size_t fromPosition, size_t toPosition) const {
        if (fromPosition == 0 || toPosition == path_.size() - 1) {
            return true;
        }
        const uint32_t from = path_[fromPosition];
        return bound_[from] == INT64_MAX ||
               instance_.distance(int32_t(from), int32_t(path_[toPosition])) < bound_[from];
    }

private:
    const TspInstance& instance_;
    const std::vector<uint32_t>& path_;
    std::vector<int64_t> bound_;
};

}  // namespace

std::optional<SegmentInsertion> ShorteningSegmentInsertion(const TspInstance& instance,
                                                           const std::vector<uint32_t>& path,
                                                           int32_t k) {
    const int32_t n = static_cast<int32_t>(path.size()) - 2;
    const int64_t length = PathLength(instance, path);
    const SureNeighbours lists(instance, path, k);
    std::vector<uint32_t> moved;
    for (int32_t i = 0; i <= n; ++i) {
        for (int32_t j = 0; j <= n; ++j) {
            // j = i gives an empty segment, and j = i - 1 one that wraps round the whole cycle and
            // leaves out only position i.
            if (j == i - 1 || j == i || !lists.contains(size_t(i), size_t(j) + 1)) {
                continue;
            }
            for (int32_t c = 0; c <= n; ++c) {
                // For a wrapped segment this leaves j < c < i. At c = i or c = j the segment would
                // land where it already is.
                const bool inSegment = i < j ? c >= i && c <= j : c >= i || c <= j;
                if (inSegment || !lists.contains(size_t(j), size_t(c) + 1)) {
                    continue;
                }
                moved.clear();
                // With i = 1, j = 3 and c = 5, positions 0 1 2 3 4 5 6 7 become 0 1 4 5 2 3 6 7.
                if (i < j) {
                    for (int32_t p = 0; p <= n + 1; ++p) {
                        if (p > i && p <= j) {
                            continue;
                        }
                        moved.push_back(path[size_t(p)]);
                        if (p == c) {
                            moved.insert(moved.end(), path.begin() + i + 1, path.begin() + j + 1);
                        }
                    }
                } else {
                    // The segment runs from i + 1 through e and s to j: on the closed cycle the blocks
                    // j + 1 .. c and c + 1 .. i trade places.
                    moved.insert(moved.end(), path.begin(), path.begin() + j + 1);
                    // With i = 5, j = 2 and c = 3, positions 4 5 go before 3, giving 0 1 2 4 5 3 6
                    // 7.
                    moved.insert(moved.end(), path.begin() + c + 1, path.begin() + i + 1);
                    moved.insert(moved.end(), path.begin() + j + 1, path.begin() + c + 1);
                    moved.insert(moved.end(), path.begin() + i + 1, path.end());
                }
                const int64_t after = PathLength(instance, moved);
                if (after < length) {
                    return SegmentInsertion{i, j, c, length, after};
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace vrptest
