/*
 * Turns raw window triples into a checked TimeWindowPair, for depots and breaks alike, and makes
 * depot stops from the folder's pool.
 */
#include "vrp/engine/model/Depot.h"

#include "vrp/engine/Status.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Stop.h"

namespace meridane::VRP {

bool MakeWindows(uint32_t count, const Window* windows, TimeWindowPair& pair) noexcept {
    if (count > 2 || (count > 0 && !windows)) {
        return false;
    }
    // Built in a local pair, so a failure at any step leaves the caller's windows unchanged. A
    // count of 0 replaces them with an unset pair.
    TimeWindowPair made;
    if (count > 0 && !made.SetTW1(windows[0].a, windows[0].b, windows[0].c)) {
        return false;
    }
    if (count > 1 && !made.SetTW2(windows[1].a, windows[1].b, windows[1].c)) {
        return false;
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

int32_t Depot::SetTW(uint32_t count, const Window* windows) noexcept {
    return MakeWindows(count, windows, this->windows) ? kOk : kBadArgument;
}

}  // namespace meridane::VRP
