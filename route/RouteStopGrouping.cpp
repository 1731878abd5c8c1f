// The route solver's stops: the check that the Stops class can be used, the grouping of the stop rows into
// routes in route order with their renumbering, and the reading of a stop's time window.

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "host/interfaces/data.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/case.h"

#include "com/error_helpers.h"
#include "containers/ElementIdHashTable.h"
#include "resources/messages.h"
#include "route/TQRouteSolver.h"
#include "solver/LocationUtilities.h"
#include "solver/date_time.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

constexpr std::u16string_view kStopsClass = u"Stops";
constexpr std::u16string_view kAttrPrefix = u"Attr_";
constexpr uint32_t kFieldMissingCode = 0x8004500D;
constexpr uint32_t kTimeImpedanceCode = 0x80045019;
constexpr uint32_t kInvalidTimeWindowCode = 0x8004501A;
constexpr uint32_t kTooFewStopsCode = 0x8004501D;
constexpr uint32_t kMixedDatesCode = 0x80045032;
constexpr uint32_t kNoStartDateCode = 0x80045033;
constexpr uint32_t kFirstStopInvalidCode = 0x80045040;
constexpr uint32_t kLastStopInvalidCode = 0x80045041;
constexpr uint32_t kNoRouteNameCode = 0x800450F0;
constexpr uint32_t kOtherTimeZoneCode = 0x800450F2;
// Written to the stop row's status by ReadStopTimeWindows when its window cannot be used.
constexpr int32_t kInvalidTimeWindowStatus = 4;
constexpr double kMapLoadFactor = 0.667;
// OLE dates of Jan. 1, 1970 and the end of Dec. 31, 9999; below 1.0 a value is a time of day.
constexpr double kFirstDate = 25569.0;
constexpr double kLastDate = 2958465.99999;
// Seconds, minutes, hours and days.
constexpr LONG kFirstTimeUnit = 20;
constexpr LONG kLastTimeUnit = 23;

bool IsEmptyOrNull(const VARIANT& value) noexcept {
    return value.vt == VT_EMPTY || value.vt == VT_NULL;
}

// A stop row with its sort keys.
struct SortedStop {
    // The row itself is kept because the grouping writes Sequence back through it after sorting.
    ComPtr<IRow> row;
    std::u16string routeName;  // empty: unnamed
    bool hasSequence = false;
    double sequence = 0.0;
    LONG oid = 0;
};

// Named routes by name ignoring case, unnamed rows last; then Sequence ascending with null values at the end
// of their route; then ObjectID.
bool StopsInRouteOrder(const SortedStop& a, const SortedStop& b) noexcept {
    // When just one of the two is unnamed, a goes first exactly if b is the unnamed one.
    // GroupStopsIntoRoutes relies on this: once it meets an unnamed row, no named row can follow.
    if (a.routeName.empty() != b.routeName.empty()) {
        return b.routeName.empty();
    }
    if (const int names = platform::text::CompareNoCase(a.routeName, b.routeName); names != 0) {
        return names < 0;
    }
    if (a.hasSequence != b.hasSequence) {
        return a.hasSequence;
    }
    if (a.hasSequence && a.sequence != b.sequence) {
        return a.sequence < b.sequence;
    }
    // The ObjectID settles equal or null Sequence values, so the renumbering gives the same result
    // however the cursor delivered the rows.
    return a.oid < b.oid;
}

}  // namespace

// The route being read: its rows and located stops so far.
struct TQRouteSolver::RouteInProgress {
    std::u16string name;
    std::u16string className;
    double startDate = 0.0;
    // Counts the rows handed to AddStopRow, including those that yield no stop; EndRoute compares
    // it with the number of stops to see whether some were left out.
    int32_t rowCount = 0;
    int32_t nextSequence = 1;
    // ObjectIDs of the same rows in route order. Its ends are the first and last stops the user
    // asked for, against which CheckPreservedEnds holds the ends of the usable list.
    std::vector<LONG> rowIds;
    RouteStops stops;
    // ObjectID of the latest stop whose window carries a date, and below it the latest whose
    // window is a bare time of day; -1 means none. One example of each is enough to name in a
    // message.
    LONG datedStop = -1;
    LONG undatedStop = -1;
    // Set by the checks when the route must not be solved; EndRoute then drops it although the
    // calls themselves succeeded.
    bool failed = false;
};

// A missing field is not an error code: once its message is stored, the HRESULT is that of storing
// it and usable is cleared. Callers can therefore go on and report further missing fields in the
// same run, but must test usable as well as the result.
HRESULT TQRouteSolver::FindStopsField(std::u16string_view name, LONG* index, VARIANT_BOOL* usable) noexcept {
    HRESULT hr = FindFieldIndex(stops_.Get(), name, index);
    if (SUCCEEDED(hr) && *index < 0) {
        *usable = VARIANT_FALSE;
        hr = AddStopMessage(kFieldMissingCode, kMsgFieldMissing, false, name, kStopsClass);
    }
    return hr;
}

// Looks up and stores the field indexes that the grouping and window methods below read rows with,
// so it has to run, and leave usable true, before them. Problems with fields and units are
// gathered rather than stopping at the first one.
HRESULT TQRouteSolver::CheckStopsClass(ISolveContext* context, VARIANT_BOOL* usable) noexcept {
    *usable = VARIANT_TRUE;
    HRESULT hr = ValidateNetworkAttributes(context, usable);
    if (FAILED(hr) || *usable == VARIANT_FALSE) {
        return hr;
    }
    // Name and RouteName are optional and just leave a negative index, which the readers test for;
    // without RouteName every stop counts as unnamed. Sequence is required, as the grouping reads
    // and rewrites it on its rows.
    if (FAILED(hr = FindFieldIndex(stops_.Get(), u"Name", &stopNameField_)) ||
        FAILED(hr = FindFieldIndex(stops_.Get(), u"RouteName", &stopRouteNameField_)) ||
        FAILED(hr = FindStopsField(u"Sequence", &stopSequenceField_, usable))) {
        return hr;
    }
    // The stops' start cost field is named after the impedance: an impedance called Minutes is
    // looked up as Attr_Minutes.
    std::u16string attrField;
    try {
        attrField = std::u16string(kAttrPrefix) + std::u16string(impedanceAttributeName_.View());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    LONG attrIndex = -1;
    if (FAILED(hr = FindStopsField(attrField, &attrIndex, usable))) {
        return hr;
    }
    // Starting from a fresh record clears indexes left by an earlier check, so that the start cost
    // is the one field set here.
    stopFields_ = LocationValueFields{};
    stopFields_.fields[LocationValueFields::kStartCost].index = attrIndex;
    stopDefaults_ = LocationDefaults{0.0, DBL_MAX, INT32_MAX};
    if (impedanceAttribute_ && FAILED(hr = impedanceAttribute_->get_Units(&impedanceUnits_))) {
        return hr;
    }
    if (useTimeWindows_ == VARIANT_FALSE) {
        return S_OK;
    }
    // Windows are points in time, so travel cost must be measured in time units to be compared
    // with them; a distance impedance makes the class unusable as soon as windows are on.
    if (impedanceUnits_ < kFirstTimeUnit || impedanceUnits_ > kLastTimeUnit) {
        *usable = VARIANT_FALSE;
        if (FAILED(hr = AddStopMessage(kTimeImpedanceCode, kMsgTimeWindowsNeedTimeImpedance, false))) {
            return hr;
        }
    }
    if (FAILED(hr = FindStopsField(u"TimeWindowStart", &stopWindowStartField_, usable))) {
        return hr;
    }
    return FindStopsField(u"TimeWindowEnd", &stopWindowEndField_, usable);
}

// Gives the text by which messages name a stop: its Name value, or the unnamed-location text
// formatted with the ObjectID when the field is missing, the value is not text or is empty, or no
// row comes back.
HRESULT TQRouteSolver::GetStopDisplayName(LONG objectId, HxCore::String* name) noexcept {
    ComPtr<IRow> row;
    HRESULT hr = stops_->GetRow(objectId, row.GetAddressOf());
    HxCore::Variant value;
    if (SUCCEEDED(hr) && row && stopNameField_ >= 0) {
        hr = row->get_Value(stopNameField_, &value);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (value.vt == VT_BSTR && SysStringLen(value.bstrVal) > 0) {
        return name->Assign(platform::com::BstrView(value.bstrVal)) ? S_OK : E_OUTOFMEMORY;
    }
    return name->Format(LoadMessageText(kMsgUnnamedLocation), static_cast<int32_t>(objectId)) ? S_OK
                                                                                              : E_OUTOFMEMORY;
}

// Turns one window value into a date. A bad value is reported through error as a message id while
// the result stays S_OK, so the caller must test both. Error is left untouched for a good value
// and has to be 0 on entry.
HRESULT TQRouteSolver::ReadWindowValue(double routeStartDate,
                                       const VARIANT& value,
                                       bool isStart,
                                       double* time,
                                       bool* dated,
                                       uint16_t* error) const noexcept {
    HxCore::Variant converted(value);
    if (FAILED(converted.ChangeType(VT_R8))) {
        *error = isStart ? kMsgTimeWindowStartBefore1970 : kMsgTimeWindowEndBefore1970;
        return S_OK;
    }
    // The whole part of an OLE date is the day, so a value below 1.0 is a bare time of day and is
    // placed on the route's start date. With start date 45000, 0.375 (9:00) becomes 45000.375,
    // while 45001.375 is taken as it is.
    const double t = converted.dblVal;
    *dated = t >= 1.0;
    if (t < 0.0 || (t >= 1.0 && t < kFirstDate)) {
        *error = isStart ? kMsgTimeWindowStartBefore1970 : kMsgTimeWindowEndBefore1970;
    } else if (t < 1.0 && inputDateTimeFieldsAreUTC_ == VARIANT_FALSE && timeOfDayIsUTC_ != VARIANT_FALSE) {
        *error = isStart ? kMsgLocalTimeWindowStartWithoutDate : kMsgLocalTimeWindowEndWithoutDate;
    } else if (t > kLastDate) {
        *error = isStart ? kMsgTimeWindowStartAfter9999 : kMsgTimeWindowEndAfter9999;
    }
    *time = t < 1.0 ? t + routeStartDate : t;
    return S_OK;
}

// Reads both window fields of a row. An unusable window is an S_OK result with invalid set, the
// status stored on the row and a message added; a failing result means that a call failed. At most
// one of dated and undated is set for a valid window, because mixing them within one window is an
// error.
HRESULT TQRouteSolver::ReadStopTimeWindows(double routeStartDate,
                                           IRow* row,
                                           const solver::SearchLocation& location,
                                           std::u16string_view className,
                                           StopTimeWindow* window,
                                           VARIANT_BOOL* dated,
                                           VARIANT_BOOL* undated,
                                           VARIANT_BOOL* invalid) noexcept {
    *window = StopTimeWindow{};
    *dated = VARIANT_FALSE;
    *undated = VARIANT_FALSE;
    *invalid = VARIANT_FALSE;
    HxCore::Variant values[2];
    HRESULT hr = row->get_Value(stopWindowStartField_, &values[0]);
    if (SUCCEEDED(hr)) {
        hr = row->get_Value(stopWindowEndField_, &values[1]);
    }
    if (FAILED(hr)) {
        return hr;
    }
    HxCore::String stopName;
    double* times[2] = {&window->start, &window->end};
    bool valueDated[2] = {false, false};
    uint16_t error = 0;
    // Stops at the first bad value, so a stop gets one message, about its start if both values are
    // bad. A null value is skipped and leaves that side of the window at its default, giving a
    // window that is open on that side or on both.
    for (int i = 0; i < 2 && error == 0; ++i) {
        if (IsEmptyOrNull(values[i])) {
            continue;
        }
        if (FAILED(
                hr = ReadWindowValue(routeStartDate, values[i], i == 0, times[i], &valueDated[i], &error))) {
            return hr;
        }
        if (error != 0) {
            break;
        }
        *(valueDated[i] ? dated : undated) = VARIANT_TRUE;
        // Values not stored in UTC are converted with the time zone at the stop's location. This
        // comes after the start date has been added, since the conversion works on a full date and
        // time.
        if (inputDateTimeFieldsAreUTC_ == VARIANT_FALSE && timeZoneAttributeId_ >= 0) {
            if (FAILED(hr = GetStopDisplayName(location.Index, &stopName)) ||
                FAILED(hr = ConvertTimeAtLocation(stopName.View(), location, times[i]))) {
                return hr;
            }
        }
    }
    // Start and end are compared only when both are given. They must both have a date or both lack
    // one; equal times are accepted. A bare 22:00 to 2:00 lands on a single day as .917 and .083,
    // so its end precedes its start and it is refused.
    if (error == 0 && !IsEmptyOrNull(values[0]) && !IsEmptyOrNull(values[1])) {
        if (valueDated[0] != valueDated[1]) {
            error = valueDated[0] ? kMsgTimeWindowEndWithoutDate : kMsgTimeWindowStartWithoutDate;
        } else if (window->end < window->start) {
            error = kMsgTimeWindowStartAfterEnd;
        }
    }
    if (error == 0) {
        return S_OK;
    }
    *invalid = VARIANT_TRUE;
    if (FAILED(hr = StoreLocationStatus(row, kInvalidTimeWindowStatus)) ||
        FAILED(hr = GetStopDisplayName(location.Index, &stopName))) {
        return hr;
    }
    return AddStopMessage(kInvalidTimeWindowCode, error, false, stopName.View(), className);
}

// Resets every per-route field, as one RouteInProgress object is reused for all routes and its
// stops are moved out at the end of each good one.
HRESULT TQRouteSolver::StartRoute(RouteInProgress* route, std::u16string_view name) noexcept {
    try {
        route->name.assign(name);
        route->rowIds.clear();
        // The fresh lists allocate their first blocks.
        route->stops = RouteStops{};
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    route->datedStop = -1;
    route->undatedStop = -1;
    route->failed = false;
    route->rowCount = 0;
    route->nextSequence = 1;
    // The day that bare window times are added to. With a start time in use, its whole part is
    // taken and resolved against the reference date; the time of day is dropped here because the
    // window values bring their own.
    route->startDate = referenceDate_;
    if (useStartTime_ != VARIANT_FALSE) {
        DATE start = 0.0;
        const HRESULT hr = GetRouteStartTime(HxCore::BString(name), &start);
        if (FAILED(hr)) {
            return hr;
        }
        route->startDate = ResolveGenericWeekday(referenceDate_, std::floor(start));
    }
    return S_OK;
}

// Adds one row to the route, in sorted order. The row is counted and numbered first, then either
// becomes a stop or is left out, so rowCount and rowIds cover rows that stops does not.
HRESULT TQRouteSolver::AddStopRow(RouteInProgress* route,
                                  IRow* row,
                                  const ElementIdHashTable<int32_t>& located,
                                  const HeapArray<solver::SearchLocation>& locations,
                                  VARIANT_BOOL* stopsLeftOut) noexcept {
    ++route->rowCount;
    LONG oid = 0;
    HxCore::Variant sequence;
    HRESULT hr = row->get_OID(&oid);
    if (SUCCEEDED(hr)) {
        hr = row->get_Value(stopSequenceField_, &sequence);
    }
    if (FAILED(hr)) {
        return hr;
    }
    try {
        route->rowIds.push_back(oid);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Sequence becomes 1, 2, 3 and so on within the route: rows with 2, 7 and null end up as 1, 2
    // and 3. A row that already has its number is not written again. The number is used up even if
    // the row yields no stop below.
    const int32_t number = route->nextSequence++;
    if (IsEmptyOrNull(sequence) || sequence.ToLong() != number) {
        if (FAILED(hr = StoreStopSequence(row, number))) {
            return hr;
        }
    }
    int32_t position = -1;
    // A row without an entry among the loaded locations keeps its number but gives no stop; the
    // gap between rowCount and the stop count records it.
    if (!located.find(static_cast<uint32_t>(oid), &position)) {
        return S_OK;
    }
    const solver::SearchLocation& location = locations[position];
    if (useTimeWindows_ != VARIANT_FALSE) {
        StopTimeWindow window;
        VARIANT_BOOL dated = VARIANT_FALSE;
        VARIANT_BOOL undated = VARIANT_FALSE;
        VARIANT_BOOL invalid = VARIANT_FALSE;
        if (FAILED(hr = ReadStopTimeWindows(route->startDate, row, location, route->className, &window,
                                            &dated, &undated, &invalid))) {
            return hr;
        }
        if (invalid != VARIANT_FALSE) {
            *stopsLeftOut = VARIANT_TRUE;
            return S_OK;
        }
        // A window is appended just before its stop, and a stop with an invalid window appends
        // neither, which keeps timeWindows and stops parallel: entry i of both belongs to the same
        // stop.
        if (!route->stops.timeWindows.append(window)) {
            return E_OUTOFMEMORY;
        }
        if (dated != VARIANT_FALSE) {
            route->datedStop = oid;
        } else if (undated != VARIANT_FALSE) {
            route->undatedStop = oid;
        }
    }
    return route->stops.stops.append(location) ? S_OK : E_OUTOFMEMORY;
}

// For best-sequence routes with a fixed first or last stop: the fixed stop must be the one the
// user placed there. If the outer row was left out, the next usable stop would silently take its
// place, so the route fails with a message naming the row.
HRESULT TQRouteSolver::CheckPreservedEnds(RouteInProgress* route, VARIANT_BOOL* stopsLeftOut) noexcept {
    const HeapArray<solver::SearchLocation>& stops = route->stops.stops;
    if (stops.count() == 0) {
        return S_OK;
    }
    const bool named = !route->name.empty();

    // Taking front and back is valid here because AddStopRow records a row id before it appends a
    // stop, so a non-empty stop list implies a non-empty rowIds.
    const struct {
        bool preserved;
        LONG stop;
        LONG row;
        uint16_t id;
        uint16_t namedId;
        uint32_t code;
    } ends[] = {
        {preserveFirstStop_ != VARIANT_FALSE, stops[0].Index, route->rowIds.front(),
         kMsgCannotPreserveFirstStop, kMsgCannotPreserveFirstStopOfRoute, kFirstStopInvalidCode},
        {preserveLastStop_ != VARIANT_FALSE, stops[stops.count() - 1].Index, route->rowIds.back(),
         kMsgCannotPreserveLastStop, kMsgCannotPreserveLastStopOfRoute, kLastStopInvalidCode},
    };

    // Both ends are examined even after the first has failed. With rows 4, 5, 6 and stops 5, 6,
    // the first end fails (5 against 4) and the last passes.
    for (const auto& end : ends) {
        if (!end.preserved || end.stop == end.row) {
            continue;
        }
        *stopsLeftOut = VARIANT_TRUE;
        route->failed = true;
        HxCore::String rowName;
        HRESULT hr = GetStopDisplayName(end.row, &rowName);
        if (SUCCEEDED(hr)) {
            hr = named ? AddStopMessage(end.code, end.namedId, false, route->name, rowName.View(),
                                        route->className)
                       : AddStopMessage(end.code, end.id, false, rowName.View(), route->className);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// When the order is free, any stop may come first, and a start time given in local time means one
// moment only if all stops lie in one time zone. With a preserved first stop or a UTC time of day
// the question does not arise.
HRESULT TQRouteSolver::CheckStartTimeZones(RouteInProgress* route, VARIANT_BOOL* stopsLeftOut) noexcept {
    const HeapArray<solver::SearchLocation>& stops = route->stops.stops;
    if (preserveFirstStop_ != VARIANT_FALSE || useStartTime_ == VARIANT_FALSE ||
        timeOfDayIsUTC_ != VARIANT_FALSE || stops.count() == 0 || timeZoneAttributeId_ < 0) {
        return S_OK;
    }
    LONG first = 0;
    HRESULT hr = GetLocationTimeZone(stops[0], &first);
    for (int32_t i = 1; SUCCEEDED(hr) && i < stops.count(); ++i) {
        LONG zone = 0;
        // A stop in the first stop's zone is passed over; the first one that differs fails the
        // route and ends the check, so a route gets one such message.
        if (FAILED(hr = GetLocationTimeZone(stops[i], &zone)) || zone == first) {
            continue;
        }
        *stopsLeftOut = VARIANT_TRUE;
        route->failed = true;
        HxCore::String firstName;
        HxCore::String otherName;
        if (SUCCEEDED(hr = GetStopDisplayName(stops[0].Index, &firstName)) &&
            SUCCEEDED(hr = GetStopDisplayName(stops[i].Index, &otherName))) {
            hr = route->name.empty()
                     ? AddStopMessage(kOtherTimeZoneCode, kMsgStopInOtherTimeZone, false, firstName.View(),
                                      route->className, otherName.View())
                     : AddStopMessage(kOtherTimeZoneCode, kMsgStopInOtherTimeZoneOfRoute, false, route->name,
                                      firstName.View(), route->className, otherName.View());
        }
        return hr;
    }
    return hr;
}

// Checks that dated windows fit the rest of the route: they cannot be mixed with undated ones, nor
// used with a start time that has no date. Both problems can be reported for one route.
HRESULT TQRouteSolver::CheckWindowDates(RouteInProgress* route, VARIANT_BOOL* stopsLeftOut) noexcept {
    const bool named = !route->name.empty();
    HRESULT hr = S_OK;
    HxCore::String datedName;
    if (route->datedStop >= 0 && FAILED(hr = GetStopDisplayName(route->datedStop, &datedName))) {
        return hr;
    }
    if (route->datedStop >= 0 && route->undatedStop >= 0) {
        *stopsLeftOut = VARIANT_TRUE;
        route->failed = true;
        HxCore::String undatedName;
        if (FAILED(hr = GetStopDisplayName(route->undatedStop, &undatedName))) {
            return hr;
        }
        hr = named ? AddStopMessage(kMixedDatesCode, kMsgMixedDatedTimeWindowsOfRoute, false, route->name,
                                    datedName.View(), route->className, undatedName.View())
                   : AddStopMessage(kMixedDatesCode, kMsgMixedDatedTimeWindows, false, datedName.View(),
                                    route->className, undatedName.View());
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (useStartTime_ == VARIANT_FALSE || route->datedStop < 0) {
        return S_OK;
    }
    DATE start = 0.0;
    if (FAILED(hr = GetRouteStartTime(HxCore::BString(route->name), &start))) {
        return hr;
    }
    // A start from 0 up to, but not including, 8 counts as having no calendar date: 0.375 or 2.375
    // fails a route with dated windows, 45000.375 passes.
    if (start < 0.0 || start >= 8.0) {
        return S_OK;
    }
    *stopsLeftOut = VARIANT_TRUE;
    route->failed = true;
    return named ? AddStopMessage(kNoStartDateCode, kMsgRouteWithoutStartDateOfRoute, false, route->name,
                                  datedName.View(), route->className)
                 : AddStopMessage(kNoStartDateCode, kMsgRouteWithoutStartDate, false, datedName.View(),
                                  route->className);
}

// Checks a finished route and moves its stops into the result. A route refused by a check is
// dropped with its message and without a failing HRESULT of its own, so the grouping goes on with
// the next one.
HRESULT TQRouteSolver::EndRoute(RouteInProgress* route,
                                RouteStopLists* routes,
                                VARIANT_BOOL* stopsLeftOut) noexcept {
    HRESULT hr = S_OK;
    if (findBestSequence_ != VARIANT_FALSE && (FAILED(hr = CheckPreservedEnds(route, stopsLeftOut)) ||
                                               FAILED(hr = CheckStartTimeZones(route, stopsLeftOut)))) {
        return hr;
    }
    // Runs for every route, whereas the two checks above matter only if stops can be reordered.
    // Leaving on failed keeps a refused route from also being reported for too few stops.
    if (FAILED(hr = CheckWindowDates(route, stopsLeftOut)) || route->failed) {
        return hr;
    }
    const HeapArray<solver::SearchLocation>& stops = route->stops.stops;
    const bool named = !route->name.empty();
    // With invalid locations not ignored, a route that has already lost rows skips the two-stop
    // test: 3 rows with 1 stop pass on, but 1 row with 1 stop is refused. With them ignored, the
    // test always applies. Only stops with a positive ElementEID count.
    const bool unchecked = ignoreInvalidLocations_ == VARIANT_FALSE && stops.count() < route->rowCount;
    if (!unchecked && std::count_if(stops.begin(), stops.end(), [](const solver::SearchLocation& stop) {
                          return stop.ElementEID > 0;
                      }) < 2) {
        return named ? AddStopMessage(kTooFewStopsCode, kMsgNeedTwoValidStopsForRoute, true, route->name)
                     : AddStopMessage(kTooFewStopsCode, kMsgNeedTwoValidStops, true);
    }
    // Unlike the checks above, this message does not drop the route; its undated windows have
    // already been placed on the start date.
    if (useStartTime_ != VARIANT_FALSE && route->undatedStop >= 0) {
        hr = named ? AddStopMessage(0, kMsgUndatedTimeWindowsOfRoute, false, route->name, route->className)
                   : AddStopMessage(0, kMsgUndatedTimeWindows, true, route->className);
        if (FAILED(hr)) {
            return hr;
        }
    }
    route->stops.dated = route->datedStop >= 0 ? 1 : 0;
    try {
        // The name is set before the move, as the stops record carries it into the result.
        // StartRoute gives the emptied record fresh lists before it is used again.
        route->stops.name = route->name;
        routes->push_back(std::move(route->stops));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Works in three passes: map the locations by ObjectID, read and sort all rows, then walk them
// once, starting a route at each new name and ending the one before. It writes Sequence on the
// rows as it goes, and needs the field indexes set by CheckStopsClass.
HRESULT TQRouteSolver::GroupStopsIntoRoutes(const HeapArray<solver::SearchLocation>& locations,
                                            RouteStopLists* routes,
                                            VARIANT_BOOL* stopsLeftOut) noexcept {
    *stopsLeftOut = VARIANT_FALSE;
    // Building the record allocates and may throw, which would end the process in a noexcept
    // method; the optional lets it happen inside the try block.
    std::optional<RouteInProgress> made;
    try {
        made.emplace();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    RouteInProgress& route = *made;
    HxCore::String className;
    HRESULT hr = GetClassTableName(stops_.Get(), &className);
    if (FAILED(hr)) {
        return hr;
    }
    std::unique_ptr<ElementIdHashTable<int32_t>> located;
    std::vector<SortedStop> rows;
    try {
        // Maps a stop's ObjectID to its position in locations, so AddStopRow finds its location
        // without a search through the array.
        located = std::make_unique<ElementIdHashTable<int32_t>>(locations.count(), kMapLoadFactor);
        for (int32_t i = 0; i < locations.count(); ++i) {
            located->set(static_cast<uint32_t>(locations[i].Index), i, &hr);
            if (FAILED(hr)) {
                return hr;
            }
        }
        route.className.assign(className.View());
        ComPtr<ICursor> cursor;
        if (FAILED(hr = stops_->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()))) {
            return hr;
        }
        for (;;) {
            SortedStop stop;
            // A result other than S_OK or a null row ends the reading; the test after the loop
            // separates a failure from the plain end of the rows.
            if ((hr = cursor->NextRow(stop.row.GetAddressOf())) != S_OK || !stop.row) {
                break;
            }
            HxCore::Variant name;
            HxCore::Variant sequence;
            if (FAILED(hr = stop.row->get_OID(&stop.oid)) ||
                (stopRouteNameField_ >= 0 && FAILED(hr = stop.row->get_Value(stopRouteNameField_, &name))) ||
                FAILED(hr = stop.row->get_Value(stopSequenceField_, &sequence))) {
                return hr;
            }
            // Trimmed, as the route's shape line takes the name: "B" and " b " are one route.
            if (name.vt == VT_BSTR) {
                stop.routeName.assign(platform::text::Trim(platform::com::BstrView(name.bstrVal)));
            }
            // A Sequence that cannot be read as a number is treated like a null one and sorts to
            // the end of its route.
            stop.hasSequence = !IsEmptyOrNull(sequence) && SUCCEEDED(sequence.ChangeType(VT_R8));
            stop.sequence = stop.hasSequence ? sequence.dblVal : 0.0;
            rows.push_back(std::move(stop));
        }
        if (FAILED(hr)) {
            return hr;
        }
        std::stable_sort(rows.begin(), rows.end(), StopsInRouteOrder);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    bool sawNamed = false;
    bool sawUnnamed = false;
    bool started = false;
    for (const SortedStop& stop : rows) {
        ComPtr<INetworkLocationRow> locationRow;
        ComPtr<INetworkLocation> location;
        VARIANT_BOOL isLocated = VARIANT_FALSE;
        if (FAILED(hr = stop.row->QueryInterface(INetworkLocationRow::kIid,
                                                 reinterpret_cast<void**>(locationRow.GetAddressOf()))) ||
            FAILED(hr = locationRow->get_NetworkLocation(location.GetAddressOf())) ||
            (location && FAILED(hr = location->get_IsLocated(&isLocated)))) {
            return hr;
        }
        // An unlocated row loses its Sequence and never reaches AddStopRow. It takes no number and
        // is not in rowCount, so of three rows with the middle one unlocated, the others become 1
        // and 2.
        if (isLocated == VARIANT_FALSE) {
            HxCore::Variant null = HxCore::Variant::Null();
            if (FAILED(hr = stop.row->put_Value(stopSequenceField_, null)) ||
                FAILED(hr = stop.row->Store())) {
                return hr;
            }
            continue;
        }
        (stop.routeName.empty() ? sawUnnamed : sawNamed) = true;
        if (!started) {
            started = true;
            if (FAILED(hr = StartRoute(&route, stop.routeName))) {
                return hr;
            }
        } else if (!platform::text::EqualsNoCase(stop.routeName, route.name)) {
            // The sort has put equal names side by side, so a changed name means that the previous
            // route is complete.
            if (FAILED(hr = EndRoute(&route, routes, stopsLeftOut)) ||
                FAILED(hr = StartRoute(&route, stop.routeName))) {
                return hr;
            }
            // Unnamed rows sort last, so an unnamed row after a named route means that all the
            // remaining rows are unnamed. They form no route, and clearing started keeps the
            // closing EndRoute from judging the empty one. If no located stop has a name, this is
            // not reached and they make up a single route.
            if (stop.routeName.empty()) {
                started = false;
                break;
            }
        }
        if (FAILED(hr = AddStopRow(&route, stop.row.Get(), *located, locations, stopsLeftOut))) {
            return hr;
        }
    }
    // The last route has no following name to end it, so it is ended here.
    if (started && FAILED(hr = EndRoute(&route, routes, stopsLeftOut))) {
        return hr;
    }
    return sawNamed && sawUnnamed ? AddStopMessage(kNoRouteNameCode, kMsgStopsWithoutRouteName, false) : S_OK;
}

}  // namespace meridane
