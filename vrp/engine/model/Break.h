#pragma once

#include <cstdint>

#include "route/types/TimeWindowPair.h"
#include "vrp/engine/Status.h"
#include "vrp/engine/model/Window.h"

namespace meridane::VRP {

class Break_stop;
class Folder;

// A driver break of a route, from the folder's break-record pool.
class Break {
public:
    enum Kind : int32_t {
        kTimeWindow = 1,
        kMaxTravelTimeBetweenBreaks = 2,
        kMaxCumulWorkTime = 3,
    };

    Break(Folder& folder, uint32_t id, int32_t kind) noexcept : folder_(&folder), id_(id), kind_(kind) {}

    uint32_t id() const noexcept { return id_; }

    int32_t kind() const noexcept { return kind_; }

    Folder* folder() const noexcept { return folder_; }

    // 9 unless the duration is above 0; the stop's service time follows.
    int32_t set_break_time(double duration) noexcept;
    // At most one window; 9 when it fails the pair's rules.
    int32_t SetTW(uint32_t count, const Window* windows) noexcept;
    // 9 unless above 0 and the break is not a time-window break.
    int32_t SetMaxTimeBetweenBreaks(double value) noexcept;

    void set_max_time_to_end_depot(double value) noexcept { max_time_to_end_depot = value; }

    Break_stop* stop = nullptr;
    double duration = 0.0;
    TimeWindowPair window;
    double max_value = kOpen;
    double max_time_to_end_depot = kOpen;
    uint8_t paid = 1;

private:
    Folder* folder_;
    uint32_t id_;
    int32_t kind_;
};

}  // namespace meridane::VRP
