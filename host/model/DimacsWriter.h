#pragma once

// Writes a network as 9th DIMACS challenge files, so that generated networks go through the DIMACS reader:
// a ".gr" with one arc per traversable direction of each edge (in EID order, along before against; its
// weight the cost attribute's value, written as the shortest text that reads back exactly), and for
// geographic networks a ".co" with every junction in millionths of a degree, rounded.
//
// A direction is traversable when its cost is >= 0 and none of the restriction attributes is TRUE for it.

#include <string>
#include <vector>

#include "host/model/NetworkModel.h"

namespace host {

struct DimacsWriteOptions {
    std::string costAttribute = "Weight";
    // Names of the restrictions that bar a direction; empty: every restriction used by default.
    std::vector<std::string> restrictions;
};

// coordinates may be null; false with a message for an unknown attribute, or coordinates asked of a network
// that is not geographic.
bool WriteDimacs(const NetworkModel& network,
                 const DimacsWriteOptions& options,
                 std::string* graph,
                 std::string* coordinates,
                 std::string* error);

}  // namespace host
