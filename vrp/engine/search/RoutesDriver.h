#pragma once

#include <cstdint>
#include <span>

#include "vrp/engine/Status.h"

namespace meridane::VRP {

class Folder;
class Route;
class Search_heuristic;

// Registers an improvement step over a clone of the heuristic with a neighbourhood of the move kinds: 0, 9
// without kinds, 3 when memory fails (nothing registered).
Status AddImproveStep(Folder& folder,
                      uint8_t perRoute,
                      const Search_heuristic& heuristic,
                      int32_t kindCount,
                      const uint32_t* kinds,
                      uint8_t balance) noexcept;

// Runs the registered steps over the active routes, merging routes after each round until no merge saves
// cost (single-tour mode runs the steps once and merges nothing); unused routes are reset at the end. The
// status of the last step or merge that ran: 0, 2, 3, 11 or a step's own.
Status ImproveActive(Folder& folder) noexcept;

// The average travel time of the legs between consecutive orders of the routes (a break between two orders
// counts the leg it splits); false when no such leg exists.
bool AverageOrderLeg(std::span<Route* const> routes, double& average) noexcept;

}  // namespace meridane::VRP
