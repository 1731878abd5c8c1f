#pragma once

// TourSequencer: the best visiting order of one route's stops, found by the vehicle-routing engine. The stops
// that may move become orders, the tour's start and end become depots (a preserved first or last stop, or an
// open depot that costs nothing to leave or reach), and the travel costs come from the route's cost matrix
// through the given travel-cost provider, whose node ids are the stops' matrix indices. Windows and a start
// time become engine time windows, shifted so that the earliest time lies eleven days after the engine's
// time 0. The engine runs insertion and one tabu step over relocation and 2-opt. A sequencer serves one call
// on the solving thread and owns its engine problem until Release (its destructor releases too); the engine
// is given no interrupt object.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

#include "containers/HeapArray.h"
#include "route/types/TimeWindowPair.h"
#include "solver/SearchLocation.h"

struct ISpatialReference;

namespace meridane {

namespace VRP {
class Depot;
class Folder;
class Impedance_calc;
class Route;
class Routes;
}  // namespace VRP

// A stop's window in the impedance's time units: a start of 0 or less has no earliest time, an end of
// kOpenTime no latest.
struct TourWindow {
    double start = 0.0;
    double end = kOpenTime;
};

class TourSequencer {
public:
    // What one ordering is given. stops, windows (empty: none) and matrixIndices are parallel.
    struct Request {
        ISpatialReference* spatialReference = nullptr;  // may be null
        std::span<const solver::SearchLocation> stops;  // their object ids and service times
        bool useStartTime = false;
        double startTime = 0.0;  // in time units, used with useStartTime
        std::span<const TourWindow> windows;
        LONG timeUnits = 0;  // the impedance's units: 20 seconds, 21 minutes, 22 hours, 23 days
        bool preserveFirst = false;
        bool preserveLast = false;
        VRP::Impedance_calc* travelCosts = nullptr;
        std::span<const int32_t> matrixIndices;
    };

    TourSequencer() noexcept;
    ~TourSequencer();
    TourSequencer(const TourSequencer&) = delete;
    TourSequencer& operator=(const TourSequencer&) = delete;

    // The stops' object ids in visiting order into *order. Fewer than two stops is E_INVALIDARG (1052); two
    // stops with a preserved end keep their order without an engine problem. After a failure *order must
    // not be used.
    [[nodiscard]] HRESULT Sequence(const Request& request, HeapArray<uint32_t>* order) noexcept;
    // Frees the engine problem; safe on an empty sequencer.
    HRESULT Release() noexcept;

    // The engine time of time 0 of the request: its earliest window bound or start time less eleven days, or
    // 0 without any; -1.0 for units that are not time units.
    [[nodiscard]] static double TimeOffset(const Request& request) noexcept;

    // Builds the engine problem of a request (for two stops or more) without solving it; Sequence's first
    // step. A failure leaves a problem that must only be released.
    [[nodiscard]] HRESULT BuildProblem(const Request& request) noexcept;

    // The engine problem while one is built, and its one route.
    const VRP::Folder* Problem() const noexcept { return folder_.get(); }

    const VRP::Route* ProblemRoute() const noexcept { return route_; }

private:
    struct FolderDeleter {
        void operator()(VRP::Folder* folder) const noexcept;
    };

    [[nodiscard]] HRESULT AddStopDepot(const solver::SearchLocation& stop,
                                       TourWindow window,
                                       int32_t matrixIndex,
                                       VRP::Depot** depot) noexcept;
    [[nodiscard]] HRESULT AddOpenDepot(VRP::Depot** depot) noexcept;
    [[nodiscard]] HRESULT AddOrders(const Request& request,
                                    double offset,
                                    int32_t first,
                                    int32_t last) noexcept;

    struct RouteEnds {
        VRP::Depot* start = nullptr;
        double startServiceTime = 0.0;
        VRP::Depot* end = nullptr;
        double endServiceTime = 0.0;
    };

    [[nodiscard]] HRESULT AddRoute(const Request& request,
                                   double startTime,
                                   const RouteEnds& ends,
                                   int32_t orderCount) noexcept;
    [[nodiscard]] HRESULT ExtractSequence(bool preserveFirst,
                                          bool preserveLast,
                                          HeapArray<uint32_t>* order) noexcept;

    std::unique_ptr<VRP::Folder, FolderDeleter> folder_;
    VRP::Routes* routes_ = nullptr;
    VRP::Route* route_ = nullptr;
};

}  // namespace meridane
