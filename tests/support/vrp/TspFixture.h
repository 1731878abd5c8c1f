#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "vrp/engine/model/Folder.h"

namespace vrptest {

// The path of a TSPLIB file (such as "ch150.tsp") of the shared data beside the project, or of the folder
// that MERIDANE_DATA_DIR names; empty when the file is not there.
std::string SharedTsplibFile(const std::string& name);

// TSPLIB's rounded Euclidean distances as times and distances, node i for city i.
MatrixImpedance TsplibMatrix(const TspInstance& instance);

// A folder with one route between two depots (at the given nodes) over a provider, with the folder's
// settings: what the travelling-salesman solver is set up with.
class TspFixture {
public:
    TspFixture(meridane::VRP::Impedance_calc& calc,
               int32_t maxOrders,
               const meridane::VRP::Algo_params& settings = {},
               int32_t startNode = 0,
               int32_t endNode = 0);

    meridane::VRP::Folder& folder() { return *folder_; }

    meridane::VRP::Route& route() { return *route_; }

private:
    std::unique_ptr<meridane::VRP::Folder> folder_;
    meridane::VRP::Route* route_ = nullptr;
};

// Whether a path of cities starts at s, ends at e and visits each of the other cities exactly once.
bool VisitsEveryCityOnce(const std::vector<uint32_t>& path, int32_t cities, uint32_t s, uint32_t e);

// A segment insertion on a path: the cities at positions i + 1 .. j move, in their order, between the cities
// at positions c and c + 1. When j < i the segment runs around the closing leg from the end to the start
// (j < c < i): the blocks j + 1 .. c and c + 1 .. i trade places, and neither depot moves.
struct SegmentInsertion {
    int32_t i, j, c;
    int64_t before, after;
};

// The first segment insertion that makes the path strictly shorter under the instance's distances, among
// those whose two new edges (from the city at i to the one at j + 1, and from the one at j to the one at
// c + 1) lead to the end or to one of the k nearest other cities of the path for certain: nearer than the
// k-th nearest, so that no order among equal distances matters. The start city may reach every city. Each
// candidate's length is recomputed in full from the instance.
std::optional<SegmentInsertion> ShorteningSegmentInsertion(const TspInstance& instance,
                                                           const std::vector<uint32_t>& path,
                                                           int32_t k);

}  // namespace vrptest
