#pragma once

// TQRouteOutput: the route solver's writer. It gathers the legs of one route (the stops in route order and
// the path of every leg), schedules the stops against their time windows, and writes the route: the output
// fields of its Stops rows (curb approaches, Cumul_ values, arrival and departure times, waits, violations),
// one Routes row with the totals, and, when asked for, the traversal rows of its path, each stamped with the
// RouteID (the object id of the Routes row). Order of use: Bind once; per route AppendLeg for each leg, then
// DiscardRoute, or ScheduleRoute (with a schedule) and WriteRoute, which leaves the writer empty for the next
// route. One writer serves one solve on one thread.

#include <cstdint>
#include <span>
#include <string_view>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "containers/HeapArray.h"
#include "route/RouteShapePairing.h"
#include "search/SearchRecords.h"
#include "solver/PathEdge.h"
#include "solver/TQSolverOutput.h"

namespace meridane {

// The schedule of one stop of a route. Window, leg cost, arrival, service start, wait and violation are in
// the impedance's units; the four dates are OLE dates (local at the stop, and solve time).
struct StopSchedule {
    double windowStart = 0.0;
    double windowEnd = 3.4028234663852886e38;  // open
    double legCost = 0.0;                      // of the leg into the stop; 0 for the first
    double arrival = 0.0;
    double serviceStart = 0.0;
    double wait = 0.0;
    double violation = 0.0;
    double localArrival = 0.0;
    double localDeparture = 0.0;
    double arrivalDate = 0.0;
    double departureDate = 0.0;
};

class TQRouteOutput final : public TQSolverOutput {
public:
    // Throws std::bad_alloc, as the base does.
    TQRouteOutput() = default;
    ~TQRouteOutput() override = default;

    // The base's binding (the scaled-or-additive-barrier flag splits edges at their cost intervals; soft
    // restrictions are reported), then the fields of Stops and Routes; with traversal the context's traversal
    // result is made ready for the routes, else it is released.
    [[nodiscard]] HRESULT Bind(ISolveContext* context,
                               IForwardStar* forwardStar,
                               bool traversal,
                               bool startTime,
                               bool timeWindows,
                               uint8_t scaledOrAdditiveBarriers) noexcept;

    // The base's binding alone, for the field collections of the traversal classes.
    [[nodiscard]] HRESULT BindForFields(ISolveContext* context, IForwardStar* forwardStar) noexcept;

    // Adds a leg: its from-stop (only for the route's first leg) and to-stop, and the path's elements (the
    // search's records, chained from the to-stop back to the from-stop). E_OUTOFMEMORY when they cannot be
    // kept; the route is then incomplete and must be discarded.
    [[nodiscard]] HRESULT AppendLeg(const solver::SearchLocation& from,
                                    const solver::SearchLocation& to,
                                    const PathRecord* path) noexcept;

    // Fills the arrivals, service starts, waits and violations of the route's stops, one record per stop
    // with its window and leg cost set. start > 0 is the first stop's arrival; otherwise the latest start
    // that keeps the windows is chosen. E_UNEXPECTED without a positive start when the start time is in use,
    // or when the records do not match the stops.
    [[nodiscard]] HRESULT ScheduleRoute(std::span<StopSchedule> schedule, double start) const noexcept;

    // Writes the route gathered (nothing without stops) with the schedule, or without times when it is
    // empty; the writer is empty afterwards. Rows stored before a failure stay.
    [[nodiscard]] HRESULT WriteRoute(std::u16string_view routeName,
                                     std::span<const StopSchedule> schedule) noexcept;

    // Empties the route gathered.
    HRESULT DiscardRoute() noexcept;

    // The stops of the route gathered, in route order.
    std::span<const solver::SearchLocation> RouteStops() const noexcept {
        return {routeStops_.data(), static_cast<size_t>(routeStops_.count())};
    }

    HRESULT StampTraversalRow(LONG elementType, IRowBuffer* row) noexcept override;

    // The grouped route name of every Routes row written, by its ObjectID, for pairing the rows with their
    // shapes.
    RouteShapePairing& ShapePairing() noexcept { return shapePairing_; }

private:
    // The first and past-the-last index of leg i's path edges (legs from 1), in travel order.
    int32_t LegBegin(int32_t leg) const noexcept { return leg == 1 ? 0 : legEnds_[leg - 2]; }

    int32_t LegEnd(int32_t leg) const noexcept { return legEnds_[leg - 1]; }

    [[nodiscard]] HRESULT BindStopsFields() noexcept;
    [[nodiscard]] HRESULT BindRoutesFields() noexcept;
    [[nodiscard]] HRESULT PrepareTraversalResult() noexcept;
    [[nodiscard]] HRESULT FindPrefixedFields(ITable* table,
                                             std::u16string_view prefix,
                                             HeapArray<LONG>* indexes) noexcept;
    [[nodiscard]] HRESULT FindSuffixedField(ITable* table, std::u16string_view prefix, LONG* index) noexcept;

    // The stop's "Attr_" values (null or missing: 0), with wait added to the impedance.
    [[nodiscard]] HRESULT ReadStopAttrValues(IRow* row, double wait, std::span<double> values) noexcept;
    // Adds leg i's path to cumulative, writing its traversal rows when the writer has a traversal result;
    // *endRow carries the stop's junction row from leg to leg.
    [[nodiscard]] HRESULT AccumulateLeg(int32_t leg,
                                        std::span<const double> added,
                                        std::span<double> cumulative,
                                        LONG* endRow) noexcept;
    // The portion of path edge k of leg i, the stops' positions taking the place of the element's own at
    // the leg's ends.
    void EdgePortion(int32_t leg, int32_t k, double* from, double* to) const noexcept;
    // 1 (right side) or 2 (left side) for a stop on the edge of the element that meets it; 0 on a junction,
    // or at the end of another edge.
    static LONG CurbApproachOf(const solver::SearchLocation& stop, const PathEdge* element) noexcept;
    [[nodiscard]] HRESULT WriteStopAttributes(IRow* row, std::span<const double> cumulative) noexcept;
    [[nodiscard]] HRESULT WriteStopTimes(IRow* row,
                                         const StopSchedule& schedule,
                                         double runningWait,
                                         double runningViolation) noexcept;
    [[nodiscard]] HRESULT WriteRouteRow(IRow* row,
                                        std::u16string_view routeName,
                                        std::span<const double> totals) noexcept;
    [[nodiscard]] HRESULT WriteRouteTimes(IRow* row,
                                          std::span<const StopSchedule> schedule,
                                          double totalWait,
                                          double totalViolation) noexcept;
    [[nodiscard]] HRESULT ReadStopName(IRow* row, HxCore::String* name) noexcept;
    [[nodiscard]] HRESULT WriteStops(std::span<const StopSchedule> schedule,
                                     std::span<double> cumulative,
                                     double* totalWait,
                                     double* totalViolation,
                                     HxCore::String* firstName,
                                     HxCore::String* lastName) noexcept;

    uint8_t traversal_ = 0;
    uint8_t startTime_ = 0;
    uint8_t timeWindows_ = 0;

    ComPtr<ITable> stops_;
    LONG stopName_ = -1;
    LONG stopSideOfEdge_ = -1;
    LONG stopStatus_ = -1;
    LONG stopSequence_ = -1;
    HeapArray<LONG> stopAttr_;
    LONG arriveCurbApproach_ = -1;
    LONG departCurbApproach_ = -1;
    HeapArray<LONG> stopCumul_;
    LONG arriveTime_ = -1;
    LONG departTime_ = -1;
    LONG arriveTimeUtc_ = -1;
    LONG departTimeUtc_ = -1;
    LONG wait_ = -1;
    LONG violation_ = -1;
    LONG cumulWait_ = -1;
    LONG cumulViolation_ = -1;

    ComPtr<ITable> routes_;
    LONG routeName_ = -1;
    LONG firstStopId_ = -1;
    LONG lastStopId_ = -1;
    LONG stopCount_ = -1;
    HeapArray<LONG> total_;
    LONG startTimeField_ = -1;
    LONG endTimeField_ = -1;
    LONG startTimeUtc_ = -1;
    LONG endTimeUtc_ = -1;
    LONG totalWait_ = -1;
    LONG totalViolation_ = -1;

    LONG stopsSourceId_ = -1;
    LONG junctionRouteId_ = -1;
    LONG edgeRouteId_ = -1;
    LONG turnRouteId_ = -1;

    HxCore::Variant routeId_;
    HeapArray<solver::SearchLocation> routeStops_;
    // Every leg's path edges in travel order, one leg after another; legEnds_ holds past-the-last of each.
    HeapArray<PathEdge> pathEdges_;
    HeapArray<int32_t> legEnds_;
    // Scratch values, one per output attribute.
    HeapArray<double> added_;
    HeapArray<double> cumulative_;
    RouteShapePairing shapePairing_;
};

}  // namespace meridane
