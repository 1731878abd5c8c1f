/*
 * Turns solved legs into rows of the Stops and Routes classes and, when asked, into a traversal
 * result. Bind comes first: it stores the mode flags and the field indexes that the writers use
 * later. For each route, AppendLeg collects stops and path edges in travel order, ScheduleRoute
 * fills in arrivals, waits and violations from them, and WriteRoute stores the rows and then
 * clears the route. The legs live in three parallel members, routeStops_, pathEdges_ and legEnds_,
 * where leg i joins stops i - 1 and i. Attribute sums run through added_ (one stop's own values)
 * and cumulative_ (the route so far).
 */
#include "route/TQRouteOutput.h"

#include <algorithm>
#include <cfloat>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/schema.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"

#include "com/ConstantBstr.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/LocationUtilities.h"

namespace meridane {

namespace {

using solver::SearchLocation;

constexpr std::u16string_view kStopsClass = u"Stops";
// The class names as in-parameters, which need no allocation that could fail.
constexpr ConstantBstr kStopsClassName(u"Stops");
constexpr ConstantBstr kRoutesClassName(u"Routes");
// The same value as StopTimeWindow::kNoEnd. ScheduleRoute takes a computed start at or above it as
// the sign that no window end limits the route.
constexpr double kOpenEnd = static_cast<double>(FLT_MAX);
// The Status bits of a stop whose window was violated.
constexpr int32_t kViolationStatus = 6;

// A sum kept as a value and the rounding error its additions dropped.
struct TwoPartSum {
    double value = 0.0;
    double error = 0.0;

    // Recovers exactly what rounding dropped from value + x, whichever of the two is larger. With
    // value 1e16 and x 1, sum stays 1e16 and error becomes 1; a second 1 makes error 2, and
    // Total() gives 1e16 + 2, where plain addition would still stand at 1e16. The order of the
    // operations matters: compiler options that let floating-point terms be regrouped would reduce
    // the error term to zero.
    TwoPartSum& operator+=(double x) noexcept {
        const double sum = value + x;
        const double back = sum - value;
        error += (value - (sum - back)) + (x - back);
        value = sum;
        return *this;
    }

    double Total() const noexcept { return value + error; }
};

// A negative index marks a field that is not bound; it counts as success, so the writers can pass
// their indexes without checking them first.
HRESULT PutValue(IRow* row, LONG index, const HxCore::Variant& value) noexcept {
    if (index < 0) {
        return S_OK;
    }
    // A text whose copy could not be allocated is out of memory, not a bad value for the field.
    if (value.vt == VT_ERROR && value.scode == E_OUTOFMEMORY) {
        return E_OUTOFMEMORY;
    }
    return row->put_Value(index, value);
}

bool StopIsOnEdge(const SearchLocation& location) noexcept {
    return location.ElementType == SearchLocation::kEdge;
}

// Whether the stop's position applies to the element: a stop on a junction, or on the element's edge. A stop
// at the end of another edge meets the element only at its end junction.
bool StopLiesOn(const SearchLocation& stop, const PathEdge& element) noexcept {
    return !StopIsOnEdge(stop) || stop.ElementEID == element.EdgeEID;
}

// A stop's position as a fraction along the element in its traversal direction.
double StopPositionAlong(const SearchLocation& stop, const PathEdge& element) noexcept {
    // A stop at 0.25 on an edge travelled against its direction is met at 0.75 of the way.
    return element.Direction == PathEdge::kAgainst ? 1.0 - stop.Position : stop.Position;
}

// Empties values and fills it with count zeros; false when out of memory.
bool Zeros(HeapArray<double>* values, int32_t count) noexcept {
    // WriteRoute calls this for each route, so no sums carry over from the one before, and the
    // arrays get the length that the spans over them rely on.
    values->release();
    for (int32_t i = 0; i < count; ++i) {
        if (!values->append(0.0)) {
            return false;
        }
    }
    return true;
}

// The span points into the array's own buffer, so it must be taken after Zeros has sized the array
// and not be used once the array is released or grown.
std::span<double> Span(HeapArray<double>& values) noexcept {
    return {values.data(), static_cast<size_t>(values.count())};
}

}  // namespace

// ---- Binding

HRESULT TQRouteOutput::BindForFields(ISolveContext* context, IForwardStar* forwardStar) noexcept {
    // The traversal classes report the soft restrictions the routes pass.
    return TQSolverOutput::Bind(context, forwardStar, 0, 1);
}

// The order matters. The base binding comes first because the field lookups go through Context(),
// the flags are set before the lookups because they decide which fields are looked up, and the
// traversal result comes last because it needs both stops_ and routes_. Whether TraversalResult()
// is null later decides if legs append rows or only add up values.
HRESULT TQRouteOutput::Bind(ISolveContext* context,
                            IForwardStar* forwardStar,
                            bool traversal,
                            bool startTime,
                            bool timeWindows,
                            uint8_t scaledOrAdditiveBarriers) noexcept {
    HRESULT hr = TQSolverOutput::Bind(context, forwardStar, scaledOrAdditiveBarriers, 1);
    if (FAILED(hr)) {
        return hr;
    }
    traversal_ = traversal ? 1 : 0;
    startTime_ = startTime ? 1 : 0;
    timeWindows_ = timeWindows ? 1 : 0;
    if (FAILED(hr = BindStopsFields()) || FAILED(hr = BindRoutesFields())) {
        return hr;
    }
    return traversal_ ? PrepareTraversalResult() : ReleaseTraversalResult();
}

// Builds one index per attribute, in the order of the attribute names, so that entry i of the
// result goes with value i of the attribute sums.
HRESULT TQRouteOutput::FindPrefixedFields(ITable* table,
                                          std::u16string_view prefix,
                                          HeapArray<LONG>* indexes) noexcept {
    HxCore::StringArray names;
    HRESULT hr = GetPrefixedAttributeNames(prefix, &names);
    if (FAILED(hr)) {
        return hr;
    }
    indexes->release();
    for (int32_t i = 0; i < names.Count(); ++i) {
        LONG index = -1;
        if (FAILED(hr = FindFieldIndex(table, names[i], &index))) {
            return hr;
        }
        // The index is kept even when it is still negative; dropping it would shift the later
        // attributes onto the wrong fields.
        if (!indexes->append(index)) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// Looks for the prefix followed by the name of attribute 0, so an attribute called Minutes gives
// Wait_Minutes. Attribute 0 is also the one to which ReadStopAttrValues adds the wait.
HRESULT TQRouteOutput::FindSuffixedField(ITable* table, std::u16string_view prefix, LONG* index) noexcept {
    HxCore::String name;
    if (!name.Assign(prefix) || !name.Append(AttributeName(0))) {
        return E_OUTOFMEMORY;
    }
    return FindFieldIndex(table, name.View(), index);
}

HRESULT TQRouteOutput::BindStopsFields() noexcept {
    ComPtr<IClassContainer> classes;
    ComPtr<IUnknown> table;
    HRESULT hr = Context()->get_Classes(classes.GetAddressOf());
    if (SUCCEEDED(hr) && classes) {
        hr = classes->get_ClassByName(kStopsClassName, table.GetAddressOf());
    }
    if (SUCCEEDED(hr) && table) {
        hr = table.As(&stops_);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // A lookup can succeed and still yield no table; that is reported as a bad argument, since the
    // later writers use stops_ without testing it.
    if (!stops_) {
        return E_INVALIDARG;
    }
    ITable* stops = stops_.Get();
    const std::pair<std::u16string_view, LONG*> fields[] = {
        {u"Name", &stopName_},
        {u"SideOfEdge", &stopSideOfEdge_},
        {u"Status", &stopStatus_},
        {u"Sequence", &stopSequence_},
        {u"ArriveCurbApproach", &arriveCurbApproach_},
        {u"DepartCurbApproach", &departCurbApproach_},
    };
    for (const auto& [name, index] : fields) {
        if (FAILED(hr = FindFieldIndex(stops, name, index))) {
            return hr;
        }
    }
    // Either flag is enough here: with time windows alone, ScheduleRoute works out a start itself,
    // so there are dates to write even when no start time was given.
    if (startTime_ || timeWindows_) {
        const std::pair<std::u16string_view, LONG*> times[] = {
            {u"ArriveTime", &arriveTime_},
            {u"DepartTime", &departTime_},
            {u"ArriveTimeUTC", &arriveTimeUtc_},
            {u"DepartTimeUTC", &departTimeUtc_},
        };
        for (const auto& [name, index] : times) {
            if (FAILED(hr = FindFieldIndex(stops, name, index))) {
                return hr;
            }
        }
    }
    // These fields hold waits and violations, which need windows to measure against, so a start
    // time alone does not bind them.
    if (timeWindows_) {
        const std::pair<std::u16string_view, LONG*> schedule[] = {
            {u"Wait_", &wait_},
            {u"Violation_", &violation_},
            {u"CumulWait_", &cumulWait_},
            {u"CumulViolation_", &cumulViolation_},
        };
        for (const auto& [prefix, index] : schedule) {
            if (FAILED(hr = FindSuffixedField(stops, prefix, index))) {
                return hr;
            }
        }
    }
    if (FAILED(hr = FindPrefixedFields(stops, u"Attr_", &stopAttr_))) {
        return hr;
    }
    return FindPrefixedFields(stops, u"Cumul_", &stopCumul_);
}

// Follows the same pattern as BindStopsFields. Total_ fields line up with the attributes by
// position, while TotalWait_ and TotalViolation_ belong to attribute 0 alone.
HRESULT TQRouteOutput::BindRoutesFields() noexcept {
    ComPtr<IClassContainer> classes;
    ComPtr<IUnknown> table;
    HRESULT hr = Context()->get_Classes(classes.GetAddressOf());
    if (SUCCEEDED(hr) && classes) {
        hr = classes->get_ClassByName(kRoutesClassName, table.GetAddressOf());
    }
    if (SUCCEEDED(hr) && table) {
        hr = table.As(&routes_);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (!routes_) {
        return E_INVALIDARG;
    }
    ITable* routes = routes_.Get();
    const std::pair<std::u16string_view, LONG*> fields[] = {
        {u"Name", &routeName_},
        {u"FirstStopID", &firstStopId_},
        {u"LastStopID", &lastStopId_},
        {u"StopCount", &stopCount_},
    };
    for (const auto& [name, index] : fields) {
        if (FAILED(hr = FindFieldIndex(routes, name, index))) {
            return hr;
        }
    }
    if (startTime_ || timeWindows_) {
        const std::pair<std::u16string_view, LONG*> times[] = {
            {u"StartTime", &startTimeField_},
            {u"EndTime", &endTimeField_},
            {u"StartTimeUTC", &startTimeUtc_},
            {u"EndTimeUTC", &endTimeUtc_},
        };
        for (const auto& [name, index] : times) {
            if (FAILED(hr = FindFieldIndex(routes, name, index))) {
                return hr;
            }
        }
    }
    if (timeWindows_ && (FAILED(hr = FindSuffixedField(routes, u"TotalWait_", &totalWait_)) ||
                         FAILED(hr = FindSuffixedField(routes, u"TotalViolation_", &totalViolation_)))) {
        return hr;
    }
    return FindPrefixedFields(routes, u"Total_", &total_);
}

HRESULT TQRouteOutput::PrepareTraversalResult() noexcept {
    // The Routes class tells where the traversal result may keep its rows.
    ComPtr<IStorageSwitches> storage;
    // Stays false when the Routes class does not offer IStorageSwitches. Lacking the interface is
    // no error, but a failing read of the switch is.
    VARIANT_BOOL useScratch = VARIANT_FALSE;
    HRESULT hr = S_OK;
    if (SUCCEEDED(routes_.As(&storage)) && storage && FAILED(hr = storage->get_UseScratch(&useScratch))) {
        return hr;
    }
    ComPtr<IFields> fields;
    // The chain stops at the first failure. The source id it stores in stopsSourceId_ is later
    // passed along with each stop that is written to the traversal result.
    if (FAILED(hr = CreateTraversalResult(useScratch != VARIANT_FALSE ? -1 : 0)) ||
        FAILED(hr = CreateTraversalResultClass(kStopsClass, stops_.Get(), &stopsSourceId_)) ||
        FAILED(hr = CreateRouteIdFields(fields.GetAddressOf())) ||
        FAILED(hr = AddTraversalAttributeFields(fields.Get()))) {
        return hr;
    }
    const HxCore::BString name(kRouteIdField);
    if (name.IsNull()) {
        return E_OUTOFMEMORY;
    }
    // The route id field is looked up in each of the three classes separately, as its index may
    // differ between them; StampTraversalRow picks the matching index.
    if (FAILED(hr = JunctionClass()->FindField(name, &junctionRouteId_)) ||
        FAILED(hr = EdgeClass()->FindField(name, &edgeRouteId_))) {
        return hr;
    }
    return TurnClass()->FindField(name, &turnRouteId_);
}

// Element type 1 is a junction, 2 an edge, and anything else is taken as a turn. routeId_ is the
// OID of the Routes row, which WriteRoute sets before the first traversal row of the route is
// appended.
HRESULT TQRouteOutput::StampTraversalRow(LONG elementType, IRowBuffer* row) noexcept {
    const LONG index = elementType == 1 ? junctionRouteId_ : elementType == 2 ? edgeRouteId_ : turnRouteId_;
    return index < 0 ? S_OK : row->put_Value(index, routeId_);
}

// ---- The legs of a route

HRESULT TQRouteOutput::AppendLeg(const SearchLocation& from,
                                 const SearchLocation& to,
                                 const PathRecord* path) noexcept {
    // Only the first leg stores its from-stop; later legs rely on it being the to-stop of the leg
    // before and do not look at it. Legs A to B and B to C thus give the three stops A, B, C and
    // two leg ends, the n - 1 relation that WriteRoute checks.
    if (routeStops_.count() == 0 && !routeStops_.append(from)) {
        return E_OUTOFMEMORY;
    }
    if (!routeStops_.append(to)) {
        return E_OUTOFMEMORY;
    }
    // The records run from the to-stop back to the from-stop; they are kept in travel order.
    int32_t count = 0;
    // The list links one way only, so it is counted first to know where the leg's last edge
    // belongs.
    for (const PathRecord* record = path; record; record = record->Next) {
        ++count;
    }
    const int32_t begin = pathEdges_.count();
    // Room for the whole leg is made up front, so the loop below can fill it from the back and has
    // no allocation left that could fail.
    for (int32_t i = 0; i < count; ++i) {
        if (!pathEdges_.append(PathEdge{})) {
            return E_OUTOFMEMORY;
        }
    }
    // Starts one past the leg's last slot and is lowered before each use. With begin 4 and 3
    // records, the slots are filled in the order 6, 5, 4.
    int32_t k = begin + count;
    for (const PathRecord* record = path; record; record = record->Next) {
        PathEdge& edge = pathEdges_[--k];
        edge.EdgeEID = record->EdgeEID;
        edge.EndJunctionEID = record->EndJunctionEID;
        edge.TurnEID = record->TurnEID;
        edge.Direction = record->Direction == 2 ? PathEdge::kAgainst : PathEdge::kAlong;
        edge.FromPosition = record->FromPosition;
        edge.ToPosition = record->ToPosition;
    }
    // The end is exclusive and counts over the whole route: legs of 3 and 2 edges store 3 and 5,
    // and the second leg starts where the first one ends.
    return legEnds_.append(pathEdges_.count()) ? S_OK : E_OUTOFMEMORY;
}

// Must run before the legs of another route are appended, since AppendLeg adds to whatever is
// held. WriteRoute does so itself on success, but not when it fails.
HRESULT TQRouteOutput::DiscardRoute() noexcept {
    routeStops_.release();
    pathEdges_.release();
    legEnds_.release();
    return S_OK;
}

// ---- The schedule

HRESULT TQRouteOutput::ScheduleRoute(std::span<StopSchedule> schedule, double start) const noexcept {
    const size_t n = schedule.size();
    // A start of zero or less means that none is given, which is allowed only when no start time
    // was bound. The schedule needs one entry per stop, and at least one, because the passes below
    // index both lists together.
    if ((startTime_ && start <= 0.0) || n != static_cast<size_t>(routeStops_.count()) || n == 0) {
        return E_UNEXPECTED;
    }
    // StartCost of a stop serves as its service time: it is the gap between the start of service
    // there and departure on the next leg.
    const auto serviceOf = [&](size_t i) noexcept {
        return routeStops_[static_cast<int32_t>(i)].StartCost;
    };
    double first = start;
    if (start <= 0.0) {
        // The latest start that keeps every window that can be kept: the earliest times E forward, the
        // latest L they allow, then back from the last stop.
        HeapArray<TwoPartSum> earliest{HeapArray<TwoPartSum>::NoBuffer{}};
        HeapArray<double> latest{HeapArray<double>::NoBuffer{}};
        for (size_t i = 0; i < n; ++i) {
            TwoPartSum e{schedule[0].windowStart, 0.0};
            if (i > 0) {
                e = earliest[static_cast<int32_t>(i - 1)];
                // Kept as a two-part sum, so that small leg costs added to large times do not
                // build up rounding error along a long route.
                e += serviceOf(i - 1);
                e += schedule[i].legCost;
                // Arriving before the window opens means waiting, so the earliest time moves up to
                // the opening, and the rounding error is dropped with the sum it belonged to.
                if (e.Total() < schedule[i].windowStart) {
                    e = {schedule[i].windowStart, 0.0};
                }
            }
            // When even the earliest arrival misses the window, that arrival becomes the limit
            // instead of the window's end. Otherwise a window that cannot be kept would pull the
            // start back earlier than the route can use.
            const double l = e.Total() <= schedule[i].windowEnd ? schedule[i].windowEnd : e.Total();
            if (!earliest.append(e) || !latest.append(l)) {
                return E_OUTOFMEMORY;
            }
        }
        // Takes the last stop's limit back to the first, capped by each stop's own limit. Say stop
        // 0 has window 0 to 100 and service 5, the leg costs 20 and stop 1 has window 40 to 60:
        // the limits are 100 and 60, and the start is min(100, 60 - 25) = 35. If stop 1 closed at
        // 15 instead, its limit would be its earliest arrival, 25, the start 0, and the violation
        // 10.
        double s = latest[static_cast<int32_t>(n - 1)];
        for (size_t i = n - 1; i-- > 0;) {
            s = std::min(latest[static_cast<int32_t>(i)], s - (serviceOf(i) + schedule[i + 1].legCost));
        }
        // With no window end on the route, the limits are so large that subtracting ordinary costs
        // leaves them unchanged. The route then aims to reach the last stop at its earliest time
        // and to leave as late as that allows. With service 5, a leg of 20 and a last window
        // opening at 40, the start is 40 - 25 = 15, with no wait. The max keeps each stop from
        // being set before its own earliest time.
        if (s >= kOpenEnd) {
            s = earliest[static_cast<int32_t>(n - 1)].Total();
            for (size_t i = n - 1; i-- > 0;) {
                s = std::max(earliest[static_cast<int32_t>(i)].Total(),
                             s - (serviceOf(i) + schedule[i + 1].legCost));
            }
        }
        first = s;
    }
    // Forward, with c carrying the rounding error of the arrival sums.
    double c = 0.0;
    for (size_t i = 0; i < n; ++i) {
        StopSchedule& stop = schedule[i];
        if (i == 0) {
            stop.arrival = first;
        } else {
            // Travel resumes from the start of service at the previous stop, not from the arrival
            // there, so a wait delays all later stops.
            TwoPartSum arrival{schedule[i - 1].serviceStart, c};
            arrival += serviceOf(i - 1);
            arrival += stop.legCost;
            stop.arrival = arrival.value;
            c = arrival.error;
        }
        // This asks whether windowStart <= arrival + c, but compares c with the difference, since
        // adding so small a value to a large arrival could round it away again.
        if (stop.windowStart - stop.arrival <= c) {
            stop.serviceStart = stop.arrival;
            stop.wait = 0.0;
            // Service starts on arrival even when the window has closed. For a window of 40 to 60,
            // an arrival at 70 gives violation 10 and wait 0, while an arrival at 30 takes the
            // other branch, with wait 10 and service at 40.
            stop.violation = std::max(0.0, stop.arrival - stop.windowEnd + c);
        } else {
            stop.serviceStart = stop.windowStart;
            stop.wait = stop.windowStart - stop.arrival - c;
            stop.violation = 0.0;
            // Service now starts exactly at the window's opening, so the error gathered in earlier
            // arrivals no longer applies.
            c = 0.0;
        }
    }
    return S_OK;
}

// ---- Writing a route

HRESULT TQRouteOutput::ReadStopAttrValues(IRow* row, double wait, std::span<double> values) noexcept {
    // Fills one value per attribute with what the stop itself adds to the route, so values needs
    // AttributeCount() entries. A missing field, an empty value and a null all count as 0; the
    // null test comes before ChangeType because a null does not convert to a number.
    for (int32_t i = 0; i < AttributeCount(); ++i) {
        double value = 0.0;
        const LONG field = i < stopAttr_.count() ? stopAttr_[i] : -1;
        if (field >= 0) {
            HxCore::Variant read;
            HRESULT hr = row->get_Value(field, &read);
            if (FAILED(hr)) {
                return hr;
            }
            if (read.vt != VT_EMPTY && read.vt != VT_NULL) {
                if (FAILED(hr = read.ChangeType(VT_R8))) {
                    return hr;
                }
                value = read.dblVal;
            }
        }
        values[static_cast<size_t>(i)] = value;
    }
    if (AttributeCount() > 0) {
        // Because the wait joins attribute 0 here, the Cumul_ and Total_ values of that attribute
        // contain the waiting time as well as the travel.
        values[0] += wait;
    }
    return S_OK;
}

// Gives the part of the leg's k-th edge that is travelled, as fractions in travel direction. The
// stored positions hold unless a stop lies on the leg's first or last edge; then the stop's own
// position replaces that end. In a leg of one edge, k is both first and last, so both ends may be
// replaced.
void TQRouteOutput::EdgePortion(int32_t leg, int32_t k, double* from, double* to) const noexcept {
    const int32_t begin = LegBegin(leg);
    const int32_t last = LegEnd(leg) - begin - 1;
    const PathEdge& edge = pathEdges_[begin + k];
    *from = edge.FromPosition;
    *to = edge.ToPosition;
    const SearchLocation& fromStop = routeStops_[leg - 1];
    const SearchLocation& toStop = routeStops_[leg];
    if (k == 0 && StopIsOnEdge(fromStop) && fromStop.ElementEID == edge.EdgeEID) {
        *from = StopPositionAlong(fromStop, edge);
    }
    if (k == last && StopIsOnEdge(toStop) && toStop.ElementEID == edge.EdgeEID) {
        *to = StopPositionAlong(toStop, edge);
    }
}

namespace {

// A stop as standing on the junction a leg stays on.
SearchLocation AtJunction(const SearchLocation& stop, int64_t junctionEid) noexcept {
    // Works on a copy, so the stop keeps its real location for the curb approaches, and the copy
    // keeps its Index and other members.
    SearchLocation at = stop;
    at.ElementType = SearchLocation::kJunction;
    at.ElementEID = junctionEid;
    at.Position = 0.0;
    return at;
}

}  // namespace

HRESULT TQRouteOutput::AccumulateLeg(int32_t leg,
                                     std::span<const double> added,
                                     std::span<double> cumulative,
                                     LONG* endRow) noexcept {
    // Adds one leg to cumulative, ending with the values of the stop at its end. endRow goes in as
    // the junction row where the leg starts and comes out as the one where it ends, which chains
    // the legs of a route; without a traversal result it is not used.
    const int32_t begin = LegBegin(leg);
    const int32_t count = LegEnd(leg) - begin;
    const SearchLocation& from = routeStops_[leg - 1];
    const SearchLocation& to = routeStops_[leg];
    const bool rows = TraversalResult() != nullptr;
    // Even a leg that goes nowhere must have one entry, with EdgeEID 0, since WriteStops reads the
    // first and last edge of each leg.
    if (count <= 0) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    // A leg that stays on one junction: the search meets stops at an edge's end at its junction, so both
    // stops are written as standing on it (the leg has no edge to read).
    if (count == 1 && pathEdges_[begin].EdgeEID == 0) {
        const PathEdge& edge = pathEdges_[begin];
        const SearchLocation atFrom = AtJunction(from, edge.EndJunctionEID);
        const SearchLocation atTo = AtJunction(to, edge.EndJunctionEID);
        return rows ? AppendSingleEdgeTraversal(atFrom, *endRow, atTo, stopsSourceId_, nullptr, added, endRow,
                                                edge, cumulative, true)
                    : AccumulateStepValues(atFrom, atTo, added, edge, cumulative, true);
    }
    // A leg on one element whose stops both lie on it is one step.
    if (count == 1 && StopLiesOn(from, pathEdges_[begin]) && StopLiesOn(to, pathEdges_[begin])) {
        const PathEdge& edge = pathEdges_[begin];
        return rows ? AppendSingleEdgeTraversal(from, *endRow, to, stopsSourceId_, nullptr, added, endRow,
                                                edge, cumulative, true)
                    : AccumulateStepValues(from, to, added, edge, cumulative, true);
    }
    // Both row numbers carry over from edge to edge within the leg and start afresh with each leg.
    LONG lastEdgeRow = -1;
    LONG lastTurnEdgeRow = -1;
    for (int32_t k = 0; k < count; ++k) {
        const PathEdge& edge = pathEdges_[begin + k];
        // Null on the leg's first edge, so the step there is not tied to the last edge of the leg
        // before.
        const PathEdge* previous = k == 0 ? nullptr : &pathEdges_[begin + k - 1];
        const bool first = k == 0;
        const bool last = k == count - 1;
        double fromPosition = 0.0;
        double toPosition = 1.0;
        EdgePortion(leg, k, &fromPosition, &toPosition);
        // The from-stop is passed only with the first edge and the to-stop only with the last; the
        // edges between get null for both. In a leg of one edge, the same call gets both stops.
        const HRESULT hr =
            rows ? AppendPathEdgeTraversal(first ? &from : nullptr, last ? stopsSourceId_ : 0, nullptr,
                                           last ? &to : nullptr, added, fromPosition, *endRow, toPosition,
                                           endRow, edge, previous, &lastEdgeRow, &lastTurnEdgeRow, cumulative,
                                           true, true)
                 : AccumulateEdgeValues(first ? &from : nullptr, fromPosition, toPosition,
                                        last ? &to : nullptr, added, edge, previous, cumulative, true);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Returns 0 when there is nothing to compare: no element (arriving at the first stop, leaving the
// last), a stop on a junction, or a stop on another edge. Otherwise 1 means that the stop's side
// matches the travel direction, SideOfEdge 1 going along or 2 going against, and 2 covers the
// rest. A stop with SideOfEdge 1 passed against the edge's direction gives 2.
LONG TQRouteOutput::CurbApproachOf(const SearchLocation& stop, const PathEdge* element) noexcept {
    if (!StopIsOnEdge(stop) || !element || stop.ElementEID != element->EdgeEID) {
        return 0;
    }
    const bool along = element->Direction == PathEdge::kAlong;
    return (along && stop.SideOfEdge == 1) || (!along && stop.SideOfEdge == 2) ? 1 : 2;
}

HRESULT TQRouteOutput::WriteStopAttributes(IRow* row, std::span<const double> cumulative) noexcept {
    for (int32_t i = 0; i < AttributeCount() && i < stopCumul_.count(); ++i) {
        if (const HRESULT hr =
                PutValue(row, stopCumul_[i], HxCore::Variant(cumulative[static_cast<size_t>(i)]));
            FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT TQRouteOutput::WriteStopTimes(IRow* row,
                                      const StopSchedule& schedule,
                                      double runningWait,
                                      double runningViolation) noexcept {
    HRESULT hr = PutValue(row, arriveTime_, HxCore::Variant::Date(schedule.localArrival));
    if (SUCCEEDED(hr)) {
        hr = PutValue(row, departTime_, HxCore::Variant::Date(schedule.localDeparture));
    }
    if (SUCCEEDED(hr)) {
        hr = PutValue(row, arriveTimeUtc_, HxCore::Variant::Date(schedule.arrivalDate));
    }
    if (SUCCEEDED(hr)) {
        hr = PutValue(row, departTimeUtc_, HxCore::Variant::Date(schedule.departureDate));
    }
    // wait_ stands in for all the time window fields: when it is not bound, only the dates are
    // written and Status is left alone.
    if (FAILED(hr) || wait_ < 0) {
        return hr;
    }
    if (FAILED(hr = PutValue(row, wait_, HxCore::Variant(schedule.wait))) ||
        FAILED(hr = PutValue(row, violation_, HxCore::Variant(schedule.violation))) ||
        FAILED(hr = PutValue(row, cumulWait_, HxCore::Variant(runningWait))) ||
        FAILED(hr = PutValue(row, cumulViolation_, HxCore::Variant(runningViolation)))) {
        return hr;
    }
    if (schedule.violation > 0.0 && stopStatus_ >= 0) {
        // The violation bits join whatever the Status says already.
        HxCore::Variant status;
        if (FAILED(hr = row->get_Value(stopStatus_, &status))) {
            return hr;
        }
        int32_t value = 0;
        if (status.vt != VT_EMPTY && status.vt != VT_NULL) {
            if (FAILED(hr = status.ChangeType(VT_I4))) {
                return hr;
            }
            value = status.lVal;
        }
        // A Status of 1 becomes 7, and an empty one becomes 6.
        hr = row->put_Value(stopStatus_, HxCore::Variant(int32_t{value | kViolationStatus}));
    }
    return hr;
}

// Leaves name as it was when the field is not bound or holds no text. WriteRoute passes empty
// strings, so such a stop counts as unnamed there.
HRESULT TQRouteOutput::ReadStopName(IRow* row, HxCore::String* name) noexcept {
    if (stopName_ < 0) {
        return S_OK;
    }
    HxCore::Variant value;
    const HRESULT hr = row->get_Value(stopName_, &value);
    if (FAILED(hr)) {
        return hr;
    }
    if (value.vt == VT_BSTR && !name->Assign(platform::com::BstrView(value.bstrVal))) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT TQRouteOutput::WriteStops(std::span<const StopSchedule> schedule,
                                  std::span<double> cumulative,
                                  double* totalWait,
                                  double* totalViolation,
                                  HxCore::String* firstName,
                                  HxCore::String* lastName) noexcept {
    const int32_t n = routeStops_.count();
    const bool timed = !schedule.empty();
    const std::span<double> added = Span(added_);
    double runningWait = 0.0;
    double runningViolation = 0.0;
    LONG junctionRow = -1;
    HRESULT hr = S_OK;
    for (int32_t i = 0; i < n && SUCCEEDED(hr); ++i) {
        const SearchLocation& stop = routeStops_[i];
        const double wait = timed ? schedule[static_cast<size_t>(i)].wait : 0.0;
        ComPtr<IRow> row;
        // added must hold this stop's values before the leg that ends here is accumulated, because
        // AccumulateLeg passes them on to the sums.
        if (FAILED(hr = stops_->GetRow(stop.Index, row.GetAddressOf())) ||
            FAILED(hr = ReadStopAttrValues(row.Get(), wait, added))) {
            return hr;
        }
        if (i == 0) {
            if (FAILED(hr = ReadStopName(row.Get(), firstName))) {
                return hr;
            }
            if (TraversalResult()) {
                // Cursors are opened once per route, at its first stop; WriteRoute calls
                // CloseTraversalResult after the last stop is written.
                if (FAILED(hr = OpenTraversalRowCursors()) ||
                    FAILED(hr = AppendTraversedJunction(stop, stopsSourceId_, nullptr, added, cumulative,
                                                        &junctionRow))) {
                    return hr;
                }
            } else {
                // No leg leads to the first stop, so its own values are the starting sums.
                std::copy(added.begin(), added.end(), cumulative.begin());
            }
        } else if (FAILED(hr = AccumulateLeg(i, added, cumulative, &junctionRow))) {
            return hr;
        }
        // The last edge of the leg that ends here and the first edge of the leg that starts here;
        // the ends of the route lack one of them.
        const PathEdge* arriving = i == 0 ? nullptr : &pathEdges_[LegEnd(i) - 1];
        const PathEdge* leaving = i == n - 1 ? nullptr : &pathEdges_[LegBegin(i + 1)];
        if (timed) {
            // Added before the row is written, so the CumulWait_ and CumulViolation_ values of a
            // stop include its own.
            runningWait += schedule[static_cast<size_t>(i)].wait;
            runningViolation += schedule[static_cast<size_t>(i)].violation;
        }
        if (FAILED(hr = PutValue(row.Get(), arriveCurbApproach_,
                                 HxCore::Variant(int32_t{CurbApproachOf(stop, arriving)}))) ||
            FAILED(hr = PutValue(row.Get(), departCurbApproach_,
                                 HxCore::Variant(int32_t{CurbApproachOf(stop, leaving)}))) ||
            FAILED(hr = WriteStopAttributes(row.Get(), cumulative)) ||
            (timed && FAILED(hr = WriteStopTimes(row.Get(), schedule[static_cast<size_t>(i)], runningWait,
                                                 runningViolation))) ||
            FAILED(hr = row->Store())) {
            return hr;
        }
        if (i == n - 1) {
            hr = ReadStopName(row.Get(), lastName);
        }
    }
    *totalWait = runningWait;
    *totalViolation = runningViolation;
    return hr;
}

HRESULT TQRouteOutput::WriteRouteRow(IRow* row,
                                     std::u16string_view routeName,
                                     std::span<const double> totals) noexcept {
    const int32_t n = routeStops_.count();
    HRESULT hr = PutValue(row, firstStopId_, HxCore::Variant(int32_t{routeStops_[0].Index}));
    if (SUCCEEDED(hr)) {
        hr = PutValue(row, lastStopId_, HxCore::Variant(int32_t{routeStops_[n - 1].Index}));
    }
    if (SUCCEEDED(hr)) {
        hr = PutValue(row, stopCount_, HxCore::Variant(int32_t{n}));
    }
    // The totals are the cumulative values as they stand after the last stop, so this must run
    // after WriteStops.
    for (int32_t i = 0; SUCCEEDED(hr) && i < total_.count() && i < AttributeCount(); ++i) {
        hr = PutValue(row, total_[i], HxCore::Variant(totals[static_cast<size_t>(i)]));
    }
    // Without a name of its own or of both end stops, Name is left as it is.
    if (SUCCEEDED(hr) && !routeName.empty()) {
        hr = PutValue(row, routeName_, HxCore::Variant(routeName));
    }
    return hr;
}

HRESULT TQRouteOutput::WriteRouteTimes(IRow* row,
                                       std::span<const StopSchedule> schedule,
                                       double totalWait,
                                       double totalViolation) noexcept {
    // The route starts with the arrival at its first stop and ends with the departure from its
    // last, so service time at both ends lies within it. The schedule must not be empty;
    // WriteRoute tests that before calling.
    const StopSchedule& first = schedule.front();
    const StopSchedule& last = schedule.back();
    HRESULT hr = PutValue(row, startTimeField_, HxCore::Variant::Date(first.localArrival));
    if (SUCCEEDED(hr)) {
        hr = PutValue(row, endTimeField_, HxCore::Variant::Date(last.localDeparture));
    }
    if (SUCCEEDED(hr)) {
        hr = PutValue(row, startTimeUtc_, HxCore::Variant::Date(first.arrivalDate));
    }
    if (SUCCEEDED(hr)) {
        hr = PutValue(row, endTimeUtc_, HxCore::Variant::Date(last.departureDate));
    }
    if (SUCCEEDED(hr) && totalWait_ >= 0) {
        hr = PutValue(row, totalWait_, HxCore::Variant(totalWait));
        if (SUCCEEDED(hr)) {
            hr = PutValue(row, totalViolation_, HxCore::Variant(totalViolation));
        }
    }
    return hr;
}

HRESULT TQRouteOutput::WriteRoute(std::u16string_view routeName,
                                  std::span<const StopSchedule> schedule) noexcept {
    const int32_t n = routeStops_.count();
    if (n == 0) {
        return S_OK;
    }
    // An empty schedule is valid and means that no times are written. A schedule of another
    // length, or legs that do not fit the stops, would make the loops below read past the end.
    if ((!schedule.empty() && schedule.size() != static_cast<size_t>(n)) || legEnds_.count() != n - 1) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    if (!Zeros(&added_, AttributeCount()) || !Zeros(&cumulative_, AttributeCount())) {
        return E_OUTOFMEMORY;
    }
    ComPtr<IRow> row;
    LONG oid = -1;
    // The Routes row is created before anything else is written because its OID is the route id
    // that the traversal rows carry; its values are put and stored only at the end.
    HRESULT hr = routes_->CreateRow(row.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = row->get_OID(&oid);
    }
    if (FAILED(hr)) {
        return hr;
    }
    routeId_ = HxCore::Variant(int32_t{oid});
    HxCore::String firstName;
    HxCore::String lastName;
    double totalWait = 0.0;
    double totalViolation = 0.0;
    const std::span<double> totals = Span(cumulative_);
    if (FAILED(hr = WriteStops(schedule, totals, &totalWait, &totalViolation, &firstName, &lastName)) ||
        FAILED(hr = CloseTraversalResult())) {
        return hr;
    }
    HxCore::String name;
    // The given name wins. Otherwise two named end stops, such as Depot and Harbor, give "Depot -
    // Harbor", and if either is unnamed the name stays empty.
    if (!routeName.empty()) {
        if (!name.Assign(routeName)) {
            return E_OUTOFMEMORY;
        }
    } else if (!firstName.IsEmpty() && !lastName.IsEmpty() &&
               (!name.Assign(firstName.View()) || !name.Append(u" - ") || !name.Append(lastName.View()))) {
        return E_OUTOFMEMORY;
    }
    // RecordRoute gets the name as it was passed in, which may be empty, not the one put together
    // from the stops.
    if (FAILED(hr = WriteRouteRow(row.Get(), name.View(), totals)) ||
        (!schedule.empty() && FAILED(hr = WriteRouteTimes(row.Get(), schedule, totalWait, totalViolation))) ||
        FAILED(hr = row->Store()) || FAILED(hr = shapePairing_.RecordRoute(oid, routeName))) {
        return hr;
    }
    return DiscardRoute();
}

}  // namespace meridane
