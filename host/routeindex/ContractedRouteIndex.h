#pragma once

// The contracted route index of a network model and a travel mode: the flat index's search graph (edge
// elements joined by the junction and turn connectors of the mode's forward star) with every edge element
// eliminated in turn, lowest rank first, and a bypass path added between each remaining pair of its
// neighbours.
//
// What it writes and why the searches hold over it:
// - The order (".graph.iperm", the rank of each edge element) is a greedy minimum-degree elimination order.
//   Eliminating an element adds a bypass path from every remaining element that reaches it to every
//   remaining element it reaches, whatever a witness path would cost (a fill-in, not a witness-pruned
//   contraction), so each bypass path is the cheapest of the triangles below it and a barrier that closes
//   one of them is corrected by re-evaluating those triangles bottom-up.
// - Every arc u -> v (connector or bypass path) is written twice: with direction flag 1 in u's run and flag
//   2 in v's run, in set 0 in the run of the lower-ranked end and in set 1 in the run of the higher one. So
//   set 0 holds the upward arcs of both searches and set 1 the downward arcs that unpacking and
//   customization walk.
// - A bypass path's weight is a plain cost per weight (connector, middle element and connector, the three
//   weights taken from the triangle cheapest for weight 0); it is entered with connector type 3, without
//   the bypass mark, so a search starting from a junction expands only the real connectors there.
// - Every transition at a junction that the forward star does not allow (a prohibited turn or U-turn) is a
//   turn connector of cost kImpassable: a junction start expands the element its junction data names, and
//   through it reaches every edge element at that junction. Such a turn is a restricted turn of the
//   network when one exists, else a turn added past the network's turns that maps to no network turn.
// - Labels are one column of 0 (no turn categories), every edge element's role is 0x10 and none has bit
//   0x40; junction data, identifier map, weights and travel-mode record are the flat index's.
// Turns of three or more edges have no connector here and are refused with std::invalid_argument.

#include <cstdint>
#include <memory>

#include "host/interfaces/network.h"
#include "host/model/NetworkModel.h"
#include "host/routeindex/RouteIndexDescription.h"

namespace host::routeindex {

inline constexpr const char* kLongTurnRefused =
    "The route index cannot represent turns of three or more edges";

// Progress of a build: called with the number of edge elements eliminated so far and their count.
using BuildProgress = void (*)(void* context, uint64_t done, uint64_t total);

RouteIndexDescription BuildContractedRouteIndex(std::shared_ptr<const NetworkModel> model,
                                                ITravelMode* mode,
                                                uint64_t buildTime,
                                                BuildProgress progress = nullptr,
                                                void* progressContext = nullptr);

}  // namespace host::routeindex
