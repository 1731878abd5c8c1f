/*
 * Fills time window pairs from plain arrays and makes depot stops from the folder's pool.
 */
#include "vrp/engine/Depot.h"

#include "vrp/engine/Folder.h"
#include "vrp/engine/Status.h"
#include "vrp/engine/Stop.h"

namespace meridane::VRP {

// Builds and validates a local copy first, so pair is unchanged on failure. A null array is
// accepted when count is 0.
bool MakeWindows(uint32_t count, const TimeWindowPair::Window* windows, TimeWindowPair& pair) noexcept {
    TimeWindowPair made;
    if (count > 2 || (count > 0 && !windows)) {
        return false;
    }
    made.count = count;
    for (uint32_t i = 0; i < count; ++i) {
        made.windows[i] = windows[i];
    }
    if (!made.Validate()) {
        return false;
    }
    pair = made;
    return true;
}

Depot_stop* Depot::make_stop(double serviceTime) noexcept {
    return folder_->make_stop<Depot_stop>(Folder::kDepotStopPool, *folder_, *this, serviceTime);
}

int32_t Depot::SetTW(uint32_t count, const TimeWindowPair::Window* windows) noexcept {
    // The parameter hides the member of the same name, hence this->windows.
    return MakeWindows(count, windows, this->windows) ? kOk : kBadArgument;
}

}  // namespace meridane::VRP
