#pragma once

// Writes route indexes: the file set of an index description, and the flat index of a network model and a
// travel mode. Nothing in the library writes route indexes; these stand in for the tool that builds them.

#include <cstdint>
#include <memory>
#include <string>

#include "host/interfaces/network.h"
#include "host/model/NetworkModel.h"
#include "host/routeindex/RouteIndexDescription.h"

namespace host::routeindex {

// Writes every file of the description to basePath followed by each extension (".tix", ".iix", ".eix",
// ".wix", ".aix.0", ".aix.1", ".lix", ".pix", ".graph.iperm"). Throws std::runtime_error when a file
// cannot be written, std::invalid_argument for a description whose arrays disagree with its counts.
void WriteRouteIndexFiles(const RouteIndexDescription& description, const std::string& basePath);

// The flat index of the network under the travel mode: every transition the forward star of the mode
// (its restrictions and U-turn policy) lists is an arc of set 0, with direction flag 1 at the edge element
// it leaves and flag 2 at the one it enters, through the stored turn it passes or else the junction; set 1
// and the bypass paths are empty. Every other transition at a junction (a prohibited turn or U-turn) is an
// arc through a turn connector of cost kImpassable, so that a search starting from a junction reaches every
// edge element there through the one its junction data names: the restricted turn of that pair, or a turn
// past the network's turns that maps to no network turn. Edge element 2 (eid - 1) is network edge eid along,
// 2 (eid - 1) + 1 against; junction and turn j - 1 are network junction and turn j. Weights 0, 1 and 2 are
// the mode's impedance, time and distance values of every junction, edge element and turn, kImpassable where
// an element is restricted or its value negative (a weight whose attribute the network lacks is kImpassable
// throughout). Implicit turn values have no element here and are left out. Each junction's data is the first
// edge element that ends there, each edge's data 0x10, labels are one column of 0, the order is the edge
// element id. One travel-mode record: the mode's JSON text with weight lists {0, 1, 2} and {0, 1, 2}.
RouteIndexDescription BuildFlatRouteIndex(std::shared_ptr<const NetworkModel> model,
                                          ITravelMode* mode,
                                          uint64_t buildTime);

}  // namespace host::routeindex
