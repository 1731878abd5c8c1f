/*
 * Builds a VRP context's rows from a Solomon instance through the host's table interfaces and
 * later fills in the result fields of those same rows. Writes go through Put, reached by Add for
 * new rows and Update for existing ones, and a failing host call surfaces as a std::runtime_error.
 * AddSolomonRows has to run first: the ObjectIDs it returns are how WriteSolomonSolution and
 * SolomonCostTable find the rows again. The three share the instance's numbering, in which index 0
 * is the depot and c is customer c.
 */
#include "tests/support/vrp/SolomonRows.h"

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/interfaces/data.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "tests/support/vrp/VRPCostTables.h"

namespace vrptest {

namespace {

using HxCore::Variant;
using Values = std::initializer_list<std::pair<std::u16string_view, Variant>>;

// FAILED is true for negative codes only, so a success code such as S_FALSE passes.
void Require(HRESULT hr, const char* what) {
    if (FAILED(hr)) {
        throw std::runtime_error(std::string("SolomonRows: ") + what + " failed");
    }
}

// Widens char by char without decoding, which is right for the ASCII names and digits built here.
std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The table is looked up by name on each call. A lookup that succeeds but yields no object is
// turned into E_FAIL, so it throws rather than being dereferenced.
ComPtr<ITable> Table(ISolveContext* context, std::u16string_view name) {
    ComPtr<IClassContainer> classes;
    Require(context->get_Classes(classes.GetAddressOf()), "get_Classes");
    ComPtr<IUnknown> found;
    Require(classes->get_ClassByName(HxCore::BString(name), found.GetAddressOf()), "get_ClassByName");
    ComPtr<ITable> table;
    Require(
        found ? found->QueryInterface(ITable::kIid, reinterpret_cast<void**>(table.GetAddressOf())) : E_FAIL,
        "ITable");
    return table;
}

// Values are set by field name and stored once at the end; a field that cannot be written throws
// before Store is reached.
void Put(ITable* table, IRow* row, Values values) {
    for (const auto& [field, value] : values) {
        LONG index = -1;
        Require(table->FindField(HxCore::BString(field), &index), "FindField");
        // The index is tested first, so put_Value is not called with the -1 that stands for a
        // field not found.
        if (index < 0 || FAILED(row->put_Value(index, value))) {
            throw std::runtime_error("SolomonRows: cannot write " + std::string(field.begin(), field.end()));
        }
    }
    Require(row->Store(), "Store");
}

// The ObjectID is read after Put has stored the new row, and it is the only handle callers keep to
// it.
int32_t Add(ISolveContext* context, std::u16string_view className, Values values) {
    const ComPtr<ITable> table = Table(context, className);
    ComPtr<IRow> row;
    Require(table->CreateRow(row.GetAddressOf()), "CreateRow");
    Put(table.Get(), row.Get(), values);
    LONG oid = -1;
    Require(row->get_OID(&oid), "get_OID");
    return oid;
}

// Writes just the given fields of an existing row, so one row can be filled over several calls.
void Update(ISolveContext* context, std::u16string_view className, int32_t oid, Values values) {
    const ComPtr<ITable> table = Table(context, className);
    ComPtr<IRow> row;
    Require(table->GetRow(oid, row.GetAddressOf()), "GetRow");
    Put(table.Get(), row.Get(), values);
}

// An OLE date counts days, hence the division by the 1440 minutes of a day: minute 720 becomes
// 46000.5, noon of the fixed day.
Variant At(double minutes) {
    return Variant::Date(SolomonRows::kDay + minutes / 1440.0);
}

// Quantities are passed as text; std::to_string prints six decimals, so 200 becomes "200.000000".
std::u16string Number(double value) {
    return Wide(std::to_string(value));
}

}  // namespace

// The instance must hold at least the depot, since customers[0] is read unconditionally. Routes
// refer to the depot by its name, so the "Depot" strings here and in the depot visits must stay
// equal.
SolomonRows AddSolomonRows(ISolveContext* context, const SolomonInstance& instance, double fixedCost) {
    SolomonRows rows;
    const SolomonCustomer& depot = instance.customers[0];
    rows.depot = Add(context, u"Depots",
                     {{u"Name", Variant(u"Depot")},
                      {u"TimeWindowStart1", At(depot.ready)},
                      {u"TimeWindowEnd1", At(depot.due)}});
    for (int32_t v = 0; v < instance.vehicles; ++v) {
        // WriteSolomonSolution builds the same "Vehicle N" name for RouteName, so both places must
        // change together.
        rows.routes.push_back(Add(context, u"Routes",
                                  {{u"Name", Variant(Wide("Vehicle " + std::to_string(v + 1)))},
                                   {u"StartDepotName", Variant(u"Depot")},
                                   {u"EndDepotName", Variant(u"Depot")},
                                   {u"EarliestStartTime", At(depot.ready)},
                                   {u"LatestStartTime", At(depot.due)},
                                   {u"Capacities", Variant(Number(instance.capacity))},
                                   {u"FixedCost", Variant(fixedCost)},
                                   {u"CostPerUnitDistance", Variant(1.0)},
                                   {u"MaxOrderCount", Variant(int32_t(instance.customer_count()))}}));
    }
    // Sized with the depot included so that a customer number indexes it directly; entry 0 keeps
    // -1.
    rows.orders.assign(instance.customers.size(), -1);
    for (size_t c = 1; c < instance.customers.size(); ++c) {
        const SolomonCustomer& customer = instance.customers[c];
        rows.orders[c] = Add(context, u"Orders",
                             {{u"Name", Variant(Wide(std::to_string(customer.id)))},
                              {u"ServiceTime", Variant(customer.service)},
                              {u"TimeWindowStart1", At(customer.ready)},
                              {u"TimeWindowEnd1", At(customer.due)},
                              {u"MaxViolationTime1", Variant(0.0)},
                              {u"DeliveryQuantities", Variant(Number(customer.demand))}});
    }
    return rows;
}

// Replays each route from time 0 with a running clock. Violation times are written as 0 without
// being computed, so the routes passed in are expected to keep their windows.
void WriteSolomonSolution(ISolveContext* context,
                          const SolomonInstance& instance,
                          const SolomonRows& rows,
                          const std::vector<std::vector<int32_t>>& routes,
                          double fixedCost) {
    // Route r is written on vehicle r, so a longer list would index past rows.routes.
    if (routes.size() > rows.routes.size()) {
        throw std::runtime_error("SolomonRows: more routes than vehicles");
    }
    std::vector<bool> routed(instance.customers.size(), false);
    for (size_t r = 0; r < routes.size(); ++r) {
        const Variant routeName(Wide("Vehicle " + std::to_string(r + 1)));
        // The clock holds the arrival time at a stop while its figures are written, and the
        // departure time afterwards.
        double clock = 0.0, travel = 0.0, distance = 0.0, cumulTime = 0.0, wait = 0.0, service = 0.0,
               load = 0.0;
        int32_t sequence = 0, previous = 0;
        // Captures by reference and reads the totals at the moment of the call: the leg must
        // already be added to the clock, the wait and service not yet. Arriving at 20 for a window
        // opening at 30 with service 10 gives ArriveTime 20, WaitTime 10 and DepartTime 40.
        const auto figures = [&](double leg, double waited,
                                 double served) -> std::vector<std::pair<std::u16string_view, Variant>> {
            return {{u"RouteName", routeName},
                    {u"Sequence", Variant(int32_t(sequence))},
                    {u"FromPrevTravelTime", Variant(leg)},
                    {u"FromPrevDistance", Variant(leg)},
                    {u"CumulTravelTime", Variant(travel)},
                    {u"CumulDistance", Variant(distance)},
                    {u"CumulTime", Variant(cumulTime)},
                    {u"ArriveTime", At(clock)},
                    {u"DepartTime", At(clock + waited + served)},
                    {u"ArriveTimeUTC", At(clock)},
                    {u"DepartTimeUTC", At(clock + waited + served)},
                    {u"WaitTime", Variant(waited)},
                    {u"CumulWaitTime", Variant(wait)},
                    {u"CumulViolationTime", Variant(0.0)}};
        };
        // Type 1 is the visit that starts the route and carries its whole load; type 2 ends it and
        // loads nothing.
        const auto depotVisit = [&](int32_t type, double leg, double loaded) {
            const int32_t oid = Add(context, u"DepotVisits",
                                    {{u"DepotName", Variant(u"Depot")},
                                     {u"VisitType", Variant(type)},
                                     {u"ServiceTime", Variant(0.0)},
                                     {u"TotalLoadedQuantities", Variant(Number(type == 1 ? loaded : 0.0))},
                                     {u"TotalUnloadedQuantities", Variant(Number(0.0))}});
            const auto values = figures(leg, 0.0, 0.0);
            // An initializer_list cannot be made from a vector filled at run time, so each figure
            // is stored by an Update of its own.
            for (const auto& [field, value] : values) {
                Update(context, u"DepotVisits", oid, {{field, value}});
            }
        };
        // The load is summed ahead of the replay because the starting depot visit, written first,
        // needs the total.
        for (int32_t c : routes[r]) {
            load += instance.customers[size_t(c)].demand;
        }
        // The starting depot takes sequence 1, so three orders get 2 to 4 and the closing depot 5.
        ++sequence;
        depotVisit(1, 0.0, load);
        for (int32_t c : routes[r]) {
            const SolomonCustomer& customer = instance.customers[size_t(c)];
            const double leg = instance.distance(previous, c);
            clock += leg;
            travel += leg;
            distance += leg;
            const double waited = std::max(0.0, customer.ready - clock);
            // Includes this stop's own wait and service, so it equals the departure time, while
            // the clock still shows the arrival.
            cumulTime += leg + waited + customer.service;
            wait += waited;
            service += customer.service;
            ++sequence;
            const auto values = figures(leg, waited, customer.service);
            for (const auto& [field, value] : values) {
                Update(context, u"Orders", rows.orders[size_t(c)], {{field, value}});
            }
            Update(context, u"Orders", rows.orders[size_t(c)],
                   {{u"Status", Variant(int32_t(0))}, {u"ViolationTime", Variant(0.0)}});
            // Moves on to the departure only now that the figures are written; the next leg starts
            // from here.
            clock += waited + customer.service;
            routed[size_t(c)] = true;
            previous = c;
        }
        // For a route without customers, previous is still 0 and the leg runs from the depot to
        // itself.
        const double leg = instance.distance(previous, 0);
        clock += leg;
        travel += leg;
        distance += leg;
        cumulTime += leg;
        ++sequence;
        depotVisit(2, leg, 0.0);
        const int32_t orderCount = int32_t(routes[r].size());
        // The clock now equals travel plus wait plus service, and time and distance both cost 1
        // per unit. With fixed cost 100, travel 50, wait 5 and service 30, the clock is 85 and
        // TotalCost is 100 + 85 + 50 = 235.
        Update(context, u"Routes", rows.routes[r],
               {{u"OrderCount", Variant(orderCount)},
                {u"TotalCost", Variant(fixedCost + clock + distance)},
                {u"RegularTimeCost", Variant(clock)},
                {u"OvertimeCost", Variant(0.0)},
                {u"DistanceCost", Variant(distance)},
                {u"TotalTime", Variant(clock)},
                {u"TotalOrderServiceTime", Variant(service)},
                {u"TotalBreakServiceTime", Variant(0.0)},
                {u"TotalTravelTime", Variant(travel)},
                {u"TotalDistance", Variant(distance)},
                {u"StartTime", At(0.0)},
                {u"EndTime", At(clock)},
                {u"StartTimeUTC", At(0.0)},
                {u"EndTimeUTC", At(clock)},
                {u"TotalWaitTime", Variant(wait)},
                {u"TotalViolationTime", Variant(0.0)},
                {u"RenewalCount", Variant(int32_t(0))},
                {u"TotalRenewalServiceTime", Variant(0.0)}});
    }
    // Starts at 1 because the depot has no order row. The nulls remove a route and sequence that
    // an earlier solution may have left on the order.
    for (size_t c = 1; c < instance.customers.size(); ++c) {
        if (!routed[c]) {
            Update(context, u"Orders", rows.orders[c],
                   {{u"Status", Variant(int32_t(5))},
                    {u"RouteName", Variant::Null()},
                    {u"Sequence", Variant::Null()}});
        }
    }
}

// Places are keyed by the ObjectIDs in rows, so these must come from AddSolomonRows for this same
// instance.
VRPCostTable SolomonCostTable(const SolomonInstance& instance, const SolomonRows& rows) {
    std::vector<PlacePoint> points;
    points.push_back(
        {VRPPlace{VRPPlace::Kind::Depot, rows.depot}, instance.customers[0].x, instance.customers[0].y});
    for (size_t c = 1; c < instance.customers.size(); ++c) {
        points.push_back({VRPPlace{VRPPlace::Kind::Order, rows.orders[c]}, instance.customers[c].x,
                          instance.customers[c].y});
    }
    return EuclideanCostTable(points, 1.0, 1.0);
}

// Uses the same day as At, so that dates and the checker's default date agree.
VRPCheckUnits SolomonUnits() {
    VRPCheckUnits units;
    units.defaultDate = SolomonRows::kDay;
    return units;
}

}  // namespace vrptest
