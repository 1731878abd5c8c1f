#pragma once

#include <cstdint>

#include "route/types/TimeWindowPair.h"
#include "vrp/engine/model/Window.h"

namespace meridane::VRP {

class Depot_stop;
class Folder;

// A depot of the problem; the folder's default depot has id -1.
class Depot {
public:
    Depot(Folder& folder, int32_t id) noexcept : folder_(&folder), id_(id) {}

    int32_t id() const noexcept { return id_; }

    Folder* folder() const noexcept { return folder_; }

    // A new stop at this depot with that service time; null when the pool is exhausted.
    Depot_stop* make_stop(double serviceTime) noexcept;

    // 9 when the windows fail the pair's rules; else stores them.
    int32_t SetTW(uint32_t count, const Window* windows) noexcept;

    int32_t node = -1;
    double x = 0.0;
    double y = 0.0;
    TimeWindowPair windows;

private:
    Folder* folder_;
    int32_t id_;
};

// Builds a pair from count windows (the rest unset); false when it fails the pair's rules.
bool MakeWindows(uint32_t count, const Window* windows, TimeWindowPair& pair) noexcept;

}  // namespace meridane::VRP
