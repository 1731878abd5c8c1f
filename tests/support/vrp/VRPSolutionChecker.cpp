/*
 * Reads the classes of a solve context into plain tables and checks a solved set of them against
 * the input, returning one text per contradiction. SolutionCheck first handles each output route:
 * CollectVisits() merges its depot visits, orders and breaks into one list by Sequence, and the
 * checks then recompute times, loads, costs and limits from that list. Routes with visits are
 * stored in usedRoutes_, on which the later checks of orders, pairs, breaks and renewals depend,
 * so those must come afterwards. Dates are in days while durations are in the time field unit, and
 * units_.timeUnitsPerDay converts between them.
 */
#include "tests/support/vrp/VRPSolutionChecker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

namespace vrptest {

namespace {

// ReadVRPTables() reads these classes and uses the names as keys of VRPTables::classes. Rows()
// looks them up by exactly this spelling; unlike field names, they are not folded to upper case.
constexpr const char* kClasses[] = {"Orders",      "Depots",     "Routes",          "DepotVisits",
                                    "Breaks",      "RouteZones", "RouteSeedPoints", "RouteRenewals",
                                    "Specialties", "OrderPairs"};

// Stands for a bound that is not set, so that comparisons with it need no case of their own.
constexpr double kOpen = std::numeric_limits<double>::infinity();

// Field() and Rows() return references, so what they give for a missing field or class must
// outlive the call; these two constants serve for that.
const VRPValue kNullValue{};
const std::vector<VRPRow> kNoRows{};

// Folds only a to z. Multi-byte UTF-8 characters pass unchanged, so two names that differ in the
// case of an accented letter stay different.
std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        }
    }
    return text;
}

// Splits at white space and yields no empty token, so a blank text gives an empty list.
std::vector<std::string> Tokens(const std::string& text) {
    std::vector<std::string> tokens;
    std::istringstream in(text);
    for (std::string token; in >> token;) {
        tokens.push_back(token);
    }
    return tokens;
}

// The numbers of a blank-separated list; nullopt when an item is not a number.
std::optional<std::vector<double>> Numbers(const std::string& text) {
    std::vector<double> numbers;
    for (const std::string& token : Tokens(text)) {
        char* end = nullptr;
        const double value = std::strtod(token.c_str(), &end);
        // strtod must consume the whole token: "12" passes, "12x" and "x" do not. An empty text
        // never gets here and yields an empty list, which is not the same as nullopt.
        if (end == token.c_str() || *end != '\0') {
            return std::nullopt;
        }
        numbers.push_back(value);
    }
    return numbers;
}

// Nine significant digits are coarse for a date: day 45000.123456 prints as 45000.1235, in steps
// of more than eight seconds. ExpectDate() therefore also prints the difference in time units.
std::string Format(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Only failure codes throw. S_FALSE passes, which ReadClass() relies on to see the end of a
// cursor.
void Require(HRESULT hr, const char* what) {
    if (FAILED(hr)) {
        throw std::runtime_error(std::string("ReadVRPTables: ") + what + " failed");
    }
}

// Reduces a VARIANT to a number, a UTF-8 text or the default value. Dates become plain day counts,
// so later code can add and compare them like other numbers.
VRPValue ToValue(const VARIANT& value) {
    VRPValue result;
    switch (value.vt) {
        case VT_I2:
            result.kind = VRPValue::Kind::Number;
            result.number = value.iVal;
            break;
        case VT_I4:
            result.kind = VRPValue::Kind::Number;
            result.number = value.lVal;
            break;
        case VT_R4:
            result.kind = VRPValue::Kind::Number;
            result.number = value.fltVal;
            break;
        case VT_R8:
            result.kind = VRPValue::Kind::Number;
            result.number = value.dblVal;
            break;
        case VT_DATE:
            result.kind = VRPValue::Kind::Number;
            result.number = value.date;
            break;
        case VT_BOOL:
            result.kind = VRPValue::Kind::Number;
            // VARIANT_TRUE is -1, so the value is mapped to 1.0 instead of being converted; flags
            // such as IsHardZone can then be compared with 0 and 1.
            result.number = value.boolVal ? 1.0 : 0.0;
            break;
        case VT_BSTR:
            result.kind = VRPValue::Kind::Text;
            result.text = platform::text::ToUtf8(platform::com::BstrView(value.bstrVal));
            break;
        // Other types, VT_EMPTY and VT_NULL among them, leave the default value, the same one that
        // Field() gives for a field the row does not have.
        default:
            break;
    }
    return result;
}

// Reads all rows of one class, with field names folded to upper case as keys. Rows stay in cursor
// order, and Find() needs them ascending by ObjectID. A failing call throws, so a table is never
// returned half read.
std::vector<VRPRow> ReadClass(IClassContainer* classes,
                              const char* name,
                              std::map<std::string, std::string>& fieldNames) {
    std::vector<VRPRow> rows;
    ComPtr<IUnknown> found;
    const std::string className(name);
    Require(classes->get_ClassByName(HxCore::BString(std::u16string(className.begin(), className.end())),
                                     found.GetAddressOf()),
            "get_ClassByName");
    ComPtr<ITable> table;
    // A class that is absent or is no table counts as empty and is no error, so that contexts
    // without optional classes can be read.
    if (!found ||
        FAILED(found->QueryInterface(ITable::kIid, reinterpret_cast<void**>(table.GetAddressOf())))) {
        return rows;
    }
    ComPtr<IFields> fields;
    Require(table->get_Fields(fields.GetAddressOf()), "get_Fields");
    LONG count = 0;
    Require(fields->get_FieldCount(&count), "get_FieldCount");
    std::vector<std::string> names;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> field;
        Require(fields->get_Field(i, field.GetAddressOf()), "get_Field");
        HxCore::BString fieldName;
        Require(field->get_Name(&fieldName), "get_Name");
        names.push_back(Upper(platform::text::ToUtf8(fieldName.View())));
        // The map is shared by the classes and serves only for messages; when two classes spell a
        // field differently, the one read last wins.
        fieldNames[names.back()] = platform::text::ToUtf8(fieldName.View());
    }
    ComPtr<ICursor> cursor;
    Require(table->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), "Search");
    for (;;) {
        ComPtr<IRow> row;
        const HRESULT hr = cursor->NextRow(row.GetAddressOf());
        Require(hr, "NextRow");
        // The end of the cursor shows as S_FALSE or as a null row; both must be tested after
        // Require(), which lets S_FALSE through.
        if (hr == S_FALSE || !row) {
            break;
        }
        VRPRow read;
        LONG oid = -1;
        Require(row->get_OID(&oid), "get_OID");
        read.oid = oid;
        ComPtr<IFeature> feature;
        // Only rows of feature classes have a shape. For plain table rows the query fails and
        // shape stays null, which the zone and seed point checks test for.
        if (SUCCEEDED(
                row->QueryInterface(IFeature::kIid, reinterpret_cast<void**>(feature.GetAddressOf())))) {
            ComPtr<IGeometry> shape;
            Require(feature->get_ShapeCopy(shape.GetAddressOf()), "get_ShapeCopy");
            read.shape = shape;
        }
        for (LONG i = 0; i < count; ++i) {
            HxCore::Variant value;
            Require(row->get_Value(i, &value), "get_Value");
            read.fields[names[size_t(i)]] = ToValue(value);
        }
        rows.push_back(std::move(read));
    }
    return rows;
}

// Which break rule the route's breaks follow: a window, a travel time between breaks or a work time.
enum class BreakKind {
    Window,
    TravelTime,
    WorkTime
};

// A travel time limit takes precedence over a work time limit when a row has both. A row with
// neither counts as a window break even if it has no window fields, and so must be taken whenever
// its route runs.
BreakKind KindOf(const VRPRow& row) {
    if (row.Number("MAXTRAVELTIMEBETWEENBREAKS")) {
        return BreakKind::TravelTime;
    }
    if (row.Number("MAXCUMULWORKTIME")) {
        return BreakKind::WorkTime;
    }
    return BreakKind::Window;
}

// One stop of a route as the output wrote it, together with the input it came from. Filled by
// CollectVisits() and AddVisit(), then only read.
struct Visit {
    enum class Kind {
        Start,
        End,
        Renewal,
        Order,
        Break
    };
    Kind kind = Kind::Order;
    int32_t sequence = 0;
    // out, in and depot point into the rows of the two VRPTables, which must stay alive and
    // unchanged as long as a Visit or a copy of it in usedRoutes_ is used.
    const VRPRow* out = nullptr;
    // The Orders or Breaks input row; null for depot visits.
    const VRPRow* in = nullptr;
    // The depot row of a depot visit; null for a virtual depot.
    const VRPRow* depot = nullptr;
    std::string label;
    // The service time the input asks for, in TimeFieldUnits.
    double service = 0.0;
    // The schedule as written.
    double arrive = 0.0;
    double depart = 0.0;
    // The same in UTC; the local times where the row has none.
    double arriveUtc = 0.0;
    double departUtc = 0.0;
    // wait, travel and service are durations in time units, while the arrive and depart values
    // above are dates in days; adding one to the other needs a division by timeUnitsPerDay.
    double wait = 0.0;
    double travel = 0.0;
    double distance = 0.0;

    bool IsDepotVisit() const { return kind == Kind::Start || kind == Kind::End || kind == Kind::Renewal; }

    // With minutes as the unit, 1440 to the day, an arrival at day 100.25 and a wait of 36 give a
    // service start at 100.275.
    double ServiceStart(double unitsPerDay) const { return arrive + wait / unitsPerDay; }

    // Where the visit lies for the cost table. Breaks and virtual depots have no place;
    // CheckSchedule() joins the drives around a break before it asks for a leg, and LegCost()
    // charges nothing for a virtual depot.
    std::optional<VRPPlace> Place() const {
        if (kind == Kind::Order) {
            return VRPPlace{VRPPlace::Kind::Order, out->oid};
        }
        if (depot) {
            return VRPPlace{VRPPlace::Kind::Depot, depot->oid};
        }
        return std::nullopt;
    }
};

// Holds the state of one check. The inputs are kept by reference, and Run() is meant to be called
// once, as it fills the indexes and then gives the fault list away.
class SolutionCheck {
public:
    SolutionCheck(const VRPTables& input,
                  const VRPTables& output,
                  const VRPCostTable& costs,
                  const VRPCheckUnits& units)
        : in_(input),
          out_(output),
          costs_(costs),
          units_(units) {}

    // IndexRows() must come first because CollectVisits() looks depots up by name. The route loop
    // must precede the five checks after it, which read the usedRoutes_ it fills.
    std::vector<std::string> Run() {
        IndexRows();
        for (const VRPRow& route : out_.Rows("Routes")) {
            if (!route.Field("VIOLATEDCONSTRAINTS").IsNull()) {
                markedRoutes_.insert(Upper(route.Text("NAME")));
            }
        }
        for (const VRPRow& route : out_.Rows("Routes")) {
            CheckRoute(route);
        }
        CheckDepotVisitRoutes();
        CheckOrders();
        CheckPairs();
        CheckBreakRows();
        CheckRenewalRows();
        // A member is not moved implicitly on return, so without std::move the list would be
        // copied.
        return std::move(faults_);
    }

private:
    void Fault(std::string text) { faults_.push_back(std::move(text)); }

    // A field as its class spells it, for the texts.
    std::string Name(const std::string& upperName) const {
        const auto it = out_.fieldNames.find(upperName);
        return it == out_.fieldNames.end() ? upperName : it->second;
    }

    static std::string Label(const std::string& className, const VRPRow& row) {
        const std::string name = row.Text("NAME");
        if (!name.empty()) {
            return className + " \"" + name + "\"";
        }
        return className + " ObjectID " + std::to_string(row.oid);
    }

    // A binary search, so rows must be in ascending order of oid. The pointer it returns leads
    // into rows; null means that there is no such ObjectID.
    static const VRPRow* Find(const std::vector<VRPRow>& rows, int32_t oid) {
        const auto it = std::lower_bound(rows.begin(), rows.end(), oid,
                                         [](const VRPRow& row, int32_t id) { return row.oid < id; });
        return it != rows.end() && it->oid == oid ? &*it : nullptr;
    }

    void IndexRows() {
        for (const VRPRow& depot : in_.Rows("Depots")) {
            // Depots are referred to by name without regard to case; of two with the same name the
            // later row is kept.
            depotsByName_[Upper(depot.Text("NAME"))] = &depot;
        }
    }

    // An input date; a time of day (below 1) lies on the default date.
    std::optional<double> InputDate(const VRPRow& row, const std::string& field) const {
        const std::optional<double> value = row.Number(field);
        // With default date 45000, a time of day of 0.375 (nine o'clock) becomes 45000.375, while
        // 45001.375 is left as it is.
        if (value && *value < 1.0) {
            return *value + units_.defaultDate;
        }
        return value;
    }

    // Rounds up to a multiple of 2 to the power -gridExponent. With exponent 3 the grid is 0.125:
    // 1.3 becomes 10.4 eighths, rounded up to 11, which is 1.375. A value already on the grid does
    // not change.
    double GridUp(double time) const {
        return std::ldexp(std::ceil(std::ldexp(time, units_.gridExponent)), -units_.gridExponent);
    }

    // A NaN on either side makes the comparison false, so it counts as a difference and gets
    // reported.
    bool Near(double a, double b, double tolerance) const { return std::fabs(a - b) <= tolerance; }

    bool NearTime(double a, double b) const { return Near(a, b, units_.timeTolerance); }

    // Converts days to time units first, so that timeTolerance means the same for dates as for
    // durations.
    bool NearDate(double a, double b) const {
        return NearTime(a * units_.timeUnitsPerDay, b * units_.timeUnitsPerDay);
    }

    // b is the expected value. The tolerance grows with it but never falls below that of a cost of
    // 1, so that costs near zero are not held to an impossible precision.
    bool NearCost(double a, double b) const {
        return Near(a, b, units_.costTolerance * std::max(1.0, std::fabs(b)) + units_.timeTolerance);
    }

    // The leg as the route's travel-cost calculator prices it: the table's time rounded up to the grid plus
    // the route's delay between different places; nothing to or from a virtual depot.
    std::optional<VRPLeg> LegCost(const std::optional<VRPPlace>& from,
                                  const std::optional<VRPPlace>& to,
                                  double delay) const {
        // A virtual depot has no location, so the leg is the default one and the cost table is not
        // asked.
        if (!from || !to) {
            return VRPLeg{};
        }
        const std::optional<VRPLeg> leg = costs_(*from, *to);
        if (!leg) {
            return std::nullopt;
        }
        VRPLeg priced;
        // Rounding is done in the table's units, before the conversion to field units. With table
        // minutes, field seconds (factor 60) and a grid of 0.5, a leg of 10.3 becomes 10.5; a
        // delay of 90 seconds adds 1.5, and the total of 12 gives 720 seconds. Rounding after the
        // conversion would give a different time.
        priced.time = GridUp(leg->time);
        // No delay is charged between two places on the same node, even when they are different
        // places. The delay comes in field units and is divided back into table units to be
        // rounded on the same grid.
        if (*from != *to && !leg->sameNode) {
            priced.time += GridUp(delay / units_.tableTimeToField);
        }
        priced.time *= units_.tableTimeToField;
        priced.distance = leg->distance * units_.tableDistanceToField;
        return priced;
    }

    // An empty field is a fault of its own here, unlike in AddVisit(), where missing values are
    // replaced so that the check can go on.
    void ExpectNumber(const std::string& label,
                      const VRPRow& row,
                      const std::string& field,
                      double expected,
                      double tolerance) {
        const std::optional<double> value = row.Number(field);
        if (!value) {
            Fault(label + ": " + Name(field) + " is empty, expected " + Format(expected));
        } else if (!Near(*value, expected, tolerance)) {
            Fault(label + ": " + Name(field) + " is " + Format(*value) + ", expected " + Format(expected));
        }
    }

    void ExpectDate(const std::string& label, const VRPRow& row, const std::string& field, double expected) {
        const std::optional<double> value = row.Number(field);
        if (!value) {
            Fault(label + ": " + Name(field) + " is empty");
        } else if (!NearDate(*value, expected)) {
            Fault(label + ": " + Name(field) + " is " + Format(*value) + ", expected " + Format(expected) +
                  " (off by " + Format((*value - expected) * units_.timeUnitsPerDay) + " time units)");
        }
    }

    // Gathers the stops of one route from three output classes. Rows that cannot be used, such as
    // an order unknown to the input, are reported and left out, so the checks that follow can rely
    // on in being set for orders and breaks.
    std::vector<Visit> CollectVisits(const std::string& routeKey, const VRPRow& routeIn) {
        std::vector<Visit> visits;
        for (const VRPRow& row : out_.Rows("DepotVisits")) {
            if (Upper(row.Text("ROUTENAME")) != routeKey) {
                continue;
            }
            Visit visit;
            visit.out = &row;
            visit.label = "DepotVisits ObjectID " + std::to_string(row.oid);
            const std::optional<double> type = row.Number("VISITTYPE");
            const std::string depotName = Upper(row.Text("DEPOTNAME"));
            // An empty DepotName means a virtual depot and leaves depot null. An unknown name is
            // reported and then treated the same way, so its legs cost nothing in LegCost() and
            // add no further faults there.
            if (!depotName.empty()) {
                const auto it = depotsByName_.find(depotName);
                if (it == depotsByName_.end()) {
                    Fault(visit.label + ": DepotName \"" + row.Text("DEPOTNAME") + "\" is no depot");
                } else {
                    visit.depot = it->second;
                }
            }
            // Comparing an optional with a number is false when it is empty, so a missing
            // VisitType falls through to the fault below.
            if (type == 1.0) {
                visit.kind = Visit::Kind::Start;
                visit.service = routeIn.Number("STARTDEPOTSERVICETIME").value_or(0.0);
            } else if (type == 2.0) {
                visit.kind = Visit::Kind::End;
                visit.service = routeIn.Number("ENDDEPOTSERVICETIME").value_or(0.0);
            } else if (type == 3.0) {
                visit.kind = Visit::Kind::Renewal;
                visit.service = RenewalServiceTime(routeKey, depotName);
            } else {
                Fault(visit.label + ": VisitType is not 1, 2 or 3");
                continue;
            }
            AddVisit(visits, visit, row);
        }
        for (const VRPRow& row : out_.Rows("Orders")) {
            // Status 5 marks an order no route reached, whatever RouteName it kept.
            if (Upper(row.Text("ROUTENAME")) != routeKey || row.Number("STATUS") == 5.0) {
                continue;
            }
            Visit visit;
            visit.kind = Visit::Kind::Order;
            visit.out = &row;
            visit.in = Find(in_.Rows("Orders"), row.oid);
            visit.label = Label("Orders", row);
            if (!visit.in) {
                Fault(visit.label + ": not among the input orders");
                continue;
            }
            visit.service = visit.in->Number("SERVICETIME").value_or(0.0);
            // Called only once in is known to be set, since it reads the order's CurbApproach from
            // there.
            CheckCurbApproach(visit);
            AddVisit(visits, visit, row);
        }
        for (const VRPRow& row : out_.Rows("Breaks")) {
            // A break without a Sequence was not taken. It is no visit, and CheckBreakRows()
            // decides whether it had to be taken.
            if (Upper(row.Text("ROUTENAME")) != routeKey || row.Field("SEQUENCE").IsNull()) {
                continue;
            }
            Visit visit;
            visit.kind = Visit::Kind::Break;
            visit.out = &row;
            visit.in = Find(in_.Rows("Breaks"), row.oid);
            visit.label = "Breaks ObjectID " + std::to_string(row.oid);
            if (!visit.in) {
                Fault(visit.label + ": not among the input breaks");
                continue;
            }
            visit.service = visit.in->Number("SERVICETIME").value_or(0.0);
            AddVisit(visits, visit, row);
        }
        // The sort is stable, so visits that share a Sequence keep the order depot visit, order,
        // break. CheckSequences() then finds them side by side and names both.
        std::stable_sort(visits.begin(), visits.end(),
                         [](const Visit& a, const Visit& b) { return a.sequence < b.sequence; });
        return visits;
    }

    // A routed order is reached and left on one side: a No U-turn order (3) on the right (1) or the left
    // (2) side, any other on the side its CurbApproach names.
    void CheckCurbApproach(const Visit& visit) {
        // The output has no such field at all, so there is nothing to compare.
        if (out_.fieldNames.count("ARRIVECURBAPPROACH") == 0) {
            return;
        }
        const double curb = visit.in->Number("CURBAPPROACH").value_or(0.0);
        const std::optional<double> arrive = visit.out->Number("ARRIVECURBAPPROACH");
        const std::optional<double> depart = visit.out->Number("DEPARTCURBAPPROACH");
        // Rows written without the sides say nothing of them, unless a side had to be chosen.
        if (!arrive && !depart && curb != 3.0) {
            return;
        }
        // Both sides must be written and equal. After that, CurbApproach 3 accepts 1 or 2, while
        // 0, 1 and 2 accept only themselves: an order with CurbApproach 1 reported at side 2 is a
        // fault.
        if (!arrive || !depart || *arrive != *depart) {
            Fault(visit.label + ": ArriveCurbApproach and DepartCurbApproach are not one side");
        } else if (curb == 3.0 ? *arrive != 1.0 && *arrive != 2.0 : *arrive != curb) {
            Fault(visit.label + ": served from side " + Format(*arrive) + " with CurbApproach " +
                  Format(curb));
        }
    }

    // Copies the written schedule into the visit and appends it. A visit without a usable Sequence
    // is dropped after the fault, because it has no position among the others.
    void AddVisit(std::vector<Visit>& visits, Visit visit, const VRPRow& row) {
        const std::optional<double> sequence = row.Number("SEQUENCE");
        if (!sequence) {
            Fault(visit.label + ": on route \"" + row.Text("ROUTENAME") + "\" without a Sequence");
            return;
        }
        // Written as a negated range so that NaN fails too. The upper bound keeps the conversion
        // to int32_t below within range.
        if (!(*sequence >= 1.0 && *sequence <= 2147483647.0)) {
            Fault(visit.label + ": Sequence " + Format(*sequence) + " is not a positive integer");
            return;
        }
        visit.sequence = int32_t(*sequence);
        // Missing values become 0 so that the later arithmetic can run; the loop below reports the
        // empty fields.
        visit.arrive = row.Number("ARRIVETIME").value_or(0.0);
        visit.depart = row.Number("DEPARTTIME").value_or(0.0);
        // The fallback to local time lets later code use arriveUtc and departUtc without asking
        // whether the output wrote them.
        visit.arriveUtc = row.Number("ARRIVETIMEUTC").value_or(visit.arrive);
        visit.departUtc = row.Number("DEPARTTIMEUTC").value_or(visit.depart);
        visit.wait = row.Number("WAITTIME").value_or(0.0);
        visit.travel = row.Number("FROMPREVTRAVELTIME").value_or(0.0);
        visit.distance = row.Number("FROMPREVDISTANCE").value_or(0.0);
        for (const char* field :
             {"ARRIVETIME", "DEPARTTIME", "WAITTIME", "FROMPREVTRAVELTIME", "FROMPREVDISTANCE"}) {
            if (row.Field(field).IsNull()) {
                Fault(visit.label + ": " + Name(field) + " is empty");
            }
        }
        visits.push_back(std::move(visit));
    }

    // The first RouteRenewals row for this route and depot decides. Without one the service time
    // is 0; CheckRenewals() reports such a depot when the output's own rows lack it too.
    double RenewalServiceTime(const std::string& routeKey, const std::string& depotKey) const {
        for (const VRPRow& renewal : in_.Rows("RouteRenewals")) {
            if (Upper(renewal.Text("ROUTENAME")) == routeKey &&
                Upper(renewal.Text("DEPOTNAME")) == depotKey) {
                return renewal.Number("SERVICETIME").value_or(0.0);
            }
        }
        return 0.0;
    }

    // Expects visits sorted by Sequence. Sequences 1, 2, 2, 4 give one fault, for the shared 2.
    // Sequences 1, 3, 4 give two, since after a gap the later visits are out of step as well.
    void CheckSequences(const std::string& routeLabel, const std::vector<Visit>& visits) {
        for (size_t i = 0; i < visits.size(); ++i) {
            if (i > 0 && visits[i].sequence == visits[i - 1].sequence) {
                Fault(routeLabel + ": Sequence " + std::to_string(visits[i].sequence) + " is taken by both " +
                      visits[i - 1].label + " and " + visits[i].label);
            } else if (visits[i].sequence != int32_t(i + 1) &&
                       (i == 0 || visits[i].sequence != visits[i - 1].sequence)) {
                Fault(routeLabel + ": visit " + std::to_string(i + 1) + " (" + visits[i].label +
                      ") has Sequence " + std::to_string(visits[i].sequence) +
                      "; the sequences must run 1, 2, ... without gaps");
            }
        }
    }

    // Needs at least one visit, as it reads the front and the back; CheckRoute() returns before
    // this when there is none.
    void CheckEnds(const std::string& routeLabel, const VRPRow& routeIn, const std::vector<Visit>& visits) {
        const auto count = [&](Visit::Kind kind) {
            return std::count_if(visits.begin(), visits.end(),
                                 [&](const Visit& v) { return v.kind == kind; });
        };
        if (count(Visit::Kind::Start) != 1 || visits.front().kind != Visit::Kind::Start) {
            Fault(routeLabel + ": the route must begin with its one Start depot visit");
        }
        if (count(Visit::Kind::End) != 1 || visits.back().kind != Visit::Kind::End) {
            Fault(routeLabel + ": the route must finish with its one End depot visit");
        }
        const auto expectDepot = [&](const Visit& visit, const char* field) {
            const std::string want = Upper(routeIn.Text(field));
            // A virtual depot gives an empty name, which must match an empty depot name in the
            // Routes row.
            const std::string have = visit.depot ? Upper(visit.depot->Text("NAME")) : std::string();
            if (want != have) {
                Fault(routeLabel + ": " + visit.label + " is at depot \"" + have + "\", the route's " +
                      Name(field) + " is \"" + routeIn.Text(field) + "\"");
            }
        };
        if (visits.front().kind == Visit::Kind::Start) {
            expectDepot(visits.front(), "STARTDEPOTNAME");
        }
        if (visits.back().kind == Visit::Kind::End) {
            expectDepot(visits.back(), "ENDDEPOTNAME");
        }
    }

    // The service start must lie in the window, a wait may last only until the window opens, and the
    // violation written is the lateness; a hard window (MaxViolationTime set) bounds that lateness.
    void CheckWindow(const Visit& visit,
                     std::optional<double> start,
                     std::optional<double> end,
                     std::optional<double> maxViolation,
                     double writtenViolation) {
        const double upd = units_.timeUnitsPerDay;
        const double serviceStart = visit.ServiceStart(upd);
        // Differences of dates are multiplied by upd so that they are compared and printed in time
        // units.
        if (start && (*start - serviceStart) * upd > units_.timeTolerance) {
            Fault(visit.label + ": service starts " + Format((*start - serviceStart) * upd) +
                  " time units before its window opens");
        }
        // Together with the test above, this pins the service start of a visit that waits to the
        // opening of its window, within the tolerance: starting earlier fails above, starting
        // later fails here.
        if (visit.wait > units_.timeTolerance &&
            (!start || (serviceStart - *start) * upd > units_.timeTolerance)) {
            Fault(visit.label + ": waits " + Format(visit.wait) +
                  " time units without a window opening after it");
        }
        // Without an end there is no lateness. With minutes as the unit, a window that ends at day
        // 100.5 and a service start at 100.51 give a violation of 14.4.
        const double violation = end ? std::max(0.0, (serviceStart - *end) * upd) : 0.0;
        if (!NearTime(writtenViolation, violation)) {
            Fault(visit.label + ": ViolationTime is " + Format(writtenViolation) + ", the lateness is " +
                  Format(violation));
        }
        // The bound is tested against the recomputed lateness, not the written one, so a wrong
        // ViolationTime cannot hide a missed window.
        if (maxViolation && violation > *maxViolation + units_.timeTolerance) {
            Fault(visit.label + ": misses its hard time window by " + Format(violation - *maxViolation) +
                  " time units");
        }
    }

    // Picks the window that applies to the service start and checks against it alone. With windows
    // from 8 to 10 and from 14 to 16, a start at 15 belongs to the second; a start at 12 has not
    // reached the second and counts as two hours late for the first.
    void CheckOrderWindow(const Visit& visit) {
        const VRPRow& in = *visit.in;
        const std::optional<double> start2 = InputDate(in, "TIMEWINDOWSTART2");
        const bool two = start2 || in.Number("TIMEWINDOWEND2");
        // The tolerance lets a start that rounding has put just before the second window still
        // count as inside it.
        const bool second =
            start2 && (visit.ServiceStart(units_.timeUnitsPerDay) - *start2) * units_.timeUnitsPerDay >=
                          -units_.timeTolerance;
        const double written = visit.out->Number("VIOLATIONTIME").value_or(0.0);
        if (second) {
            CheckWindow(visit, start2, InputDate(in, "TIMEWINDOWEND2"), in.Number("MAXVIOLATIONTIME2"),
                        written);
        } else {
            // With two windows the first is hard even without a MaxViolationTime1.
            std::optional<double> maxViolation = in.Number("MAXVIOLATIONTIME1");
            if (two && !maxViolation) {
                maxViolation = 0.0;
            }
            CheckWindow(visit, InputDate(in, "TIMEWINDOWSTART1"), InputDate(in, "TIMEWINDOWEND1"),
                        maxViolation, written);
        }
        // Status follows the violation as written: 6 above the tolerance, 0 otherwise. Whether the
        // written violation is right has been tested in CheckWindow().
        const double expectedStatus = written > units_.timeTolerance ? 6.0 : 0.0;
        if (visit.out->Number("STATUS") != expectedStatus) {
            Fault(visit.label + ": Status is " + Format(visit.out->Number("STATUS").value_or(-1)) +
                  ", expected " + Format(expectedStatus));
        }
    }

    // Depot windows are hard: the service start lies in one of them.
    void CheckDepotWindow(const Visit& visit) {
        // A virtual depot has no row and thus no windows.
        if (!visit.depot) {
            return;
        }
        const VRPRow& depot = *visit.depot;
        const double at = visit.ServiceStart(units_.timeUnitsPerDay);
        bool anyWindow = false;
        bool inside = false;
        for (const auto& [startField, endField] : {std::pair{"TIMEWINDOWSTART1", "TIMEWINDOWEND1"},
                                                   std::pair{"TIMEWINDOWSTART2", "TIMEWINDOWEND2"}}) {
            const std::optional<double> start = InputDate(depot, startField);
            const std::optional<double> end = InputDate(depot, endField);
            if (!start && !end) {
                continue;
            }
            anyWindow = true;
            // Here the tolerance is turned into days, because the comparison is made on dates.
            const double tol = units_.timeTolerance / units_.timeUnitsPerDay;
            // A side that is not set is open. One matching window is enough, so inside is kept
            // once it is true.
            inside = inside || (at >= start.value_or(-kOpen) - tol && at <= end.value_or(kOpen) + tol);
        }
        if (anyWindow && !inside) {
            Fault(visit.label + ": depot \"" + depot.Text("NAME") + "\" is visited outside its time windows");
        }
    }

    // Walks the route once and recomputes what the output reports per visit: running totals,
    // arrival and departure dates, and the cost of each leg. Arrivals are derived from the
    // previous visit's written departure, so an error in one visit does not spread along the
    // route.
    void CheckSchedule(const std::string& routeLabel,
                       const VRPRow& routeIn,
                       const std::vector<Visit>& visits) {
        const double upd = units_.timeUnitsPerDay;
        const double delay = routeIn.Number("ARRIVEDEPARTDELAY").value_or(0.0);
        double cumulTravel = 0.0, cumulDistance = 0.0, cumulTime = 0.0, cumulWait = 0.0, cumulViolation = 0.0;
        // Travel since the last stop that is not a break. A break splits a drive: 10 units to the
        // break and 15 from there to the next order add up to 25, which is compared with the
        // direct leg between the two orders.
        double legTravel = 0.0, legDistance = 0.0;
        std::optional<VRPPlace> previousPlace;
        const Visit* previous = nullptr;
        for (const Visit& visit : visits) {
            const VRPRow& row = *visit.out;
            const double violation = row.Number("VIOLATIONTIME").value_or(0.0);
            // The totals include the current visit, so its own travel, wait, service and violation
            // must be added before they are compared.
            cumulTravel += visit.travel;
            cumulDistance += visit.distance;
            cumulTime += visit.service + visit.wait + visit.travel;
            cumulWait += visit.wait;
            cumulViolation += violation;
            ExpectNumber(visit.label, row, "CUMULTRAVELTIME", cumulTravel, units_.timeTolerance);
            ExpectNumber(visit.label, row, "CUMULDISTANCE", cumulDistance, units_.distanceTolerance);
            ExpectNumber(visit.label, row, "CUMULTIME", cumulTime, units_.timeTolerance);
            ExpectNumber(visit.label, row, "CUMULWAITTIME", cumulWait, units_.timeTolerance);
            ExpectNumber(visit.label, row, "CUMULVIOLATIONTIME", cumulViolation, units_.timeTolerance);
            if (visit.wait < -units_.timeTolerance) {
                Fault(visit.label + ": negative WaitTime " + Format(visit.wait));
            }
            // The output's depot visits report a service time of their own, which must match what
            // the Routes or RouteRenewals row asks for.
            if (visit.IsDepotVisit()) {
                ExpectNumber(visit.label, row, "SERVICETIME", visit.service, units_.timeTolerance);
            }
            // Times run on in UTC from stop to stop; local times may change zone between stops.
            const bool utc = !row.Field("ARRIVETIMEUTC").IsNull() && !row.Field("DEPARTTIMEUTC").IsNull();
            // departUtc falls back to local time, so the comparison also works for an output
            // without UTC fields.
            if (previous) {
                ExpectDate(visit.label, row, utc ? "ARRIVETIMEUTC" : "ARRIVETIME",
                           previous->departUtc + visit.travel / upd);
            } else if (!Near(visit.travel, 0.0, units_.timeTolerance) ||
                       !Near(visit.distance, 0.0, units_.distanceTolerance)) {
                Fault(visit.label + ": the first visit has travel from a previous stop");
            }
            // A visit departs after its wait and service, in that order; its travel already lies
            // before the arrival.
            ExpectDate(visit.label, row, "DEPARTTIME", visit.arrive + (visit.wait + visit.service) / upd);
            if (utc) {
                ExpectDate(visit.label, row, "DEPARTTIMEUTC",
                           visit.arriveUtc + (visit.wait + visit.service) / upd);
            }
            // Without time zones the local and UTC times agree.
            for (const auto& [local, utcField] :
                 {std::pair{"ARRIVETIME", "ARRIVETIMEUTC"}, std::pair{"DEPARTTIME", "DEPARTTIMEUTC"}}) {
                if (row.Number(utcField) && row.Number(local) && !units_.localTimesDiffer &&
                    !NearDate(*row.Number(utcField), *row.Number(local))) {
                    Fault(visit.label + ": " + Name(utcField) + " differs from " + Name(local));
                }
            }

            legTravel += visit.travel;
            legDistance += visit.distance;
            // For a break neither the place nor the sums are reset, so the drive goes on to the
            // next stop with a location.
            if (visit.kind != Visit::Kind::Break) {
                // The start visit begins the route and has no leg leading to it.
                if (visit.kind != Visit::Kind::Start) {
                    CheckLeg(visit, previousPlace, legTravel, legDistance, delay);
                }
                previousPlace = visit.Place();
                legTravel = 0.0;
                legDistance = 0.0;
            }

            switch (visit.kind) {
                case Visit::Kind::Order:
                    CheckOrderWindow(visit);
                    break;
                case Visit::Kind::Break:
                    // Breaks bound by travel or work time have no window; CheckRouteBreaks() tests
                    // their limits.
                    if (KindOf(*visit.in) == BreakKind::Window) {
                        CheckWindow(visit, InputDate(*visit.in, "TIMEWINDOWSTART"),
                                    InputDate(*visit.in, "TIMEWINDOWEND"),
                                    visit.in->Number("MAXVIOLATIONTIME"), violation);
                    }
                    break;
                default:
                    // Start, end and renewal visits get here.
                    CheckDepotWindow(visit);
                    break;
            }
            // Points into visits, which does not change during the loop.
            previous = &visit;
        }
        (void)routeLabel;
    }

    void CheckLeg(const Visit& visit,
                  const std::optional<VRPPlace>& from,
                  double travel,
                  double distance,
                  double delay) {
        // No value means that the table knows no way between the two places, which differs from a
        // leg of cost 0 such as one at a virtual depot.
        const std::optional<VRPLeg> leg = LegCost(from, visit.Place(), delay);
        if (!leg) {
            Fault(visit.label + ": the cost table has no leg to it from the previous stop");
            return;
        }
        if (!NearTime(travel, leg->time)) {
            Fault(visit.label + ": travel time from the previous stop is " + Format(travel) +
                  ", the leg costs " + Format(leg->time));
        }
        if (!Near(distance, leg->distance, units_.distanceTolerance)) {
            Fault(visit.label + ": distance from the previous stop is " + Format(distance) + ", the leg is " +
                  Format(leg->distance));
        }
    }

    // Deliveries ride from the depot visit before an order, pickups to the depot visit after it; each
    // stretch between depot visits must fit the capacities all along, and the depot visits report what they
    // load and unload.
    void CheckLoads(const std::string& routeLabel, const VRPRow& routeIn, const std::vector<Visit>& visits) {
        const std::vector<double> capacity =
            Numbers(routeIn.Text("CAPACITIES")).value_or(std::vector<double>{});
        // Reads the quantities an order asks for in the input. A list that cannot be read is
        // reported and then counts as empty, so the load is still followed for the other orders.
        const auto quantities = [&](const Visit& visit, const char* field) {
            std::optional<std::vector<double>> values = Numbers(visit.in->Text(field));
            if (!values) {
                Fault(visit.label + ": " + Name(field) + " is not a list of numbers");
                values.emplace();
            }
            return *values;
        };
        // Lists may differ in length: sum grows to the longer one, and a dimension that is not
        // given counts as 0.
        const auto add = [](std::vector<double>& sum, const std::vector<double>& values) {
            if (sum.size() < values.size()) {
                sum.resize(values.size(), 0.0);
            }
            for (size_t d = 0; d < values.size(); ++d) {
                sum[d] += values[d];
            }
        };
        // Both are indexed by visit. loaded is set for the depot visit that opens a stretch and
        // unloaded for the one that closes it, so a renewal in the middle of the route gets both.
        std::vector<std::vector<double>> loaded(visits.size()), unloaded(visits.size());
        // The first visit opens the first stretch, whatever its kind; CheckEnds() reports it when
        // it is no start depot.
        size_t segmentStart = 0;
        for (size_t i = 1; i < visits.size(); ++i) {
            if (!visits[i].IsDepotVisit()) {
                continue;
            }
            // Goods picked up at the first order of a pair go to the second, never through a depot.
            std::vector<double> deliveries, pickups;
            for (size_t j = segmentStart + 1; j < i; ++j) {
                if (visits[j].kind == Visit::Kind::Order) {
                    const std::string name = Upper(visits[j].in->Text("NAME"));
                    // PairOrders(false) holds the second orders. What they receive was picked up
                    // at the first order, so it was never loaded at a depot.
                    if (!PairOrders(false).count(name)) {
                        add(deliveries, quantities(visits[j], "DELIVERYQUANTITIES"));
                    }
                    // In the same way, what a first order hands over leaves the vehicle at the
                    // second order and is not unloaded at a depot.
                    if (!PairOrders(true).count(name)) {
                        add(pickups, quantities(visits[j], "PICKUPQUANTITIES"));
                    }
                }
            }
            loaded[segmentStart] = deliveries;
            unloaded[i] = pickups;
            // The load leaving the depot is what will be delivered from it. With capacity 10 and
            // deliveries of 4 and 5 the vehicle leaves with 9; if the first order also hands over
            // 6, the load after it is 9 - 4 + 6 = 11 and exceeds the capacity.
            std::vector<double> load = deliveries;
            const auto checkLoad = [&](const std::string& where) {
                for (size_t d = 0; d < load.size(); ++d) {
                    // A dimension missing from Capacities has capacity 0, so a load in it is a
                    // fault.
                    const double cap = d < capacity.size() ? capacity[d] : 0.0;
                    if (load[d] > cap + units_.distanceTolerance) {
                        Fault(routeLabel + ": load " + Format(load[d]) + " exceeds capacity " + Format(cap) +
                              " of dimension " + std::to_string(d + 1) + " " + where);
                    }
                }
            };
            checkLoad("leaving " + visits[segmentStart].label);
            for (size_t j = segmentStart + 1; j < i; ++j) {
                if (visits[j].kind == Visit::Kind::Order) {
                    // Paired orders are not left out here: their goods ride in the vehicle from
                    // the first order to the second and take up capacity on the way.
                    std::vector<double> change = quantities(visits[j], "PICKUPQUANTITIES");
                    std::vector<double> delivered = quantities(visits[j], "DELIVERYQUANTITIES");
                    for (double& value : delivered) {
                        value = -value;
                    }
                    add(load, change);
                    add(load, delivered);
                    checkLoad("after " + visits[j].label);
                }
            }
            segmentStart = i;
        }
        for (size_t i = 0; i < visits.size(); ++i) {
            if (!visits[i].IsDepotVisit()) {
                continue;
            }
            for (const auto& [field, expected] : {std::pair{"TOTALLOADEDQUANTITIES", &loaded[i]},
                                                  std::pair{"TOTALUNLOADEDQUANTITIES", &unloaded[i]}}) {
                const std::optional<std::vector<double>> written = Numbers(visits[i].out->Text(field));
                bool same = written.has_value();
                // same is tested first, so written is not read when the text was no list. Missing
                // dimensions count as 0, which makes an empty text equal to "0 0".
                for (size_t d = 0; same && d < std::max(written->size(), expected->size()); ++d) {
                    const double a = d < written->size() ? (*written)[d] : 0.0;
                    const double b = d < expected->size() ? (*expected)[d] : 0.0;
                    same = Near(a, b, units_.distanceTolerance);
                }
                if (!same) {
                    Fault(visits[i].label + ": " + Name(field) + " is \"" + visits[i].out->Text(field) +
                          "\", the orders it serves make it " +
                          Format(expected->empty() ? 0.0 : (*expected)[0]) +
                          (expected->size() > 1 ? " ..." : ""));
                }
            }
        }
    }

    void CheckRenewals(const std::string& routeKey, const std::vector<Visit>& visits) {
        // A set, so that a depot at which the route renews several times is reported once.
        std::set<std::string> visited;
        for (const Visit& visit : visits) {
            if (visit.kind == Visit::Kind::Renewal) {
                visited.insert(visit.depot ? Upper(visit.depot->Text("NAME")) : std::string());
            }
        }
        for (const std::string& depot : visited) {
            const VRPRow* renewal = nullptr;
            for (const VRPRow& row : out_.Rows("RouteRenewals")) {
                if (Upper(row.Text("ROUTENAME")) == routeKey && Upper(row.Text("DEPOTNAME")) == depot) {
                    renewal = &row;
                }
            }
            if (!renewal) {
                Fault("Routes \"" + routeKey + "\": renews at depot \"" + depot +
                      "\", which is none of its RouteRenewals");
            }
        }
    }

    // Runs the checks that need only one route and its visits. The order of the calls matters in
    // that the visits are collected and stored first; the checks after that do not depend on one
    // another.
    void CheckRoute(const VRPRow& routeOut) {
        const std::string routeKey = Upper(routeOut.Text("NAME"));
        const std::string routeLabel = Label("Routes", routeOut);
        const VRPRow* routeIn = Find(in_.Rows("Routes"), routeOut.oid);
        if (!routeIn) {
            Fault(routeLabel + ": not among the input routes");
            return;
        }
        // A route the solve marked unusable keeps its rows as they were: the output passes it over.
        if (markedRoutes_.count(routeKey)) {
            for (const VRPRow& row : out_.Rows("DepotVisits")) {
                if (Upper(row.Text("ROUTENAME")) == routeKey) {
                    Fault(routeLabel +
                          ": has depot visits although its ViolatedConstraints marks it unusable");
                    break;
                }
            }
            return;
        }
        std::vector<Visit> visits = CollectVisits(routeKey, *routeIn);
        // A route without visits is not used. Its OrderCount may be empty or 0, and its other
        // totals are not looked at.
        if (visits.empty()) {
            if (!routeOut.Field("ORDERCOUNT").IsNull() && routeOut.Number("ORDERCOUNT") != 0.0) {
                Fault(routeLabel + ": OrderCount " + Format(*routeOut.Number("ORDERCOUNT")) +
                      " without any visit");
            }
            return;
        }
        // Stored before the checks, so a route with faults still counts as running for
        // CheckOrders(), CheckPairs() and the others.
        usedRoutes_[routeKey] = visits;
        if (routeIn->Number("ASSIGNMENTRULE") == 0.0) {
            Fault(routeLabel + ": is used although its AssignmentRule excludes it");
        }
        CheckSequences(routeLabel, visits);
        CheckEnds(routeLabel, *routeIn, visits);
        CheckSchedule(routeLabel, *routeIn, visits);
        CheckLoads(routeLabel, *routeIn, visits);
        CheckRenewals(routeKey, visits);
        CheckSpecialties(routeLabel, *routeIn, visits);
        CheckHardZone(routeLabel, routeKey, visits);
        CheckInboundOutbound(visits);
        CheckDynamicSeedPoint(routeLabel, routeKey, visits);
        CheckRouteBreaks(routeLabel, visits);
        CheckTotals(routeLabel, routeKey, *routeIn, routeOut, visits);
    }

    void CheckSpecialties(const std::string& routeLabel,
                          const VRPRow& routeIn,
                          const std::vector<Visit>& visits) {
        // Both lists are separated by blanks and compared in upper case. The route may offer more
        // than its orders need, but each name an order asks for must be among those offered.
        std::set<std::string> offered;
        for (const std::string& name : Tokens(Upper(routeIn.Text("SPECIALTYNAMES")))) {
            offered.insert(name);
        }
        for (const Visit& visit : visits) {
            if (visit.kind != Visit::Kind::Order) {
                continue;
            }
            for (const std::string& name : Tokens(Upper(visit.in->Text("SPECIALTYNAMES")))) {
                if (!offered.count(name)) {
                    Fault(visit.label + ": needs specialty " + name + ", which " + routeLabel + " lacks");
                }
            }
        }
    }

    // A hard zone of the route admits only the orders its polygon contains.
    void CheckHardZone(const std::string& routeLabel,
                       const std::string& routeKey,
                       const std::vector<Visit>& visits) {
        for (const VRPRow& zone : in_.Rows("RouteZones")) {
            // Soft zones are passed over here; they show only in the cost, through
            // HasZoneOrSeedPoint(). If a route has several hard zones, its orders must lie in each
            // of them.
            if (Upper(zone.Text("ROUTENAME")) != routeKey || zone.Number("ISHARDZONE").value_or(0.0) == 0.0) {
                continue;
            }
            ComPtr<IRelationalOperator> polygon;
            if (!zone.shape ||
                FAILED(zone.shape->QueryInterface(IRelationalOperator::kIid,
                                                  reinterpret_cast<void**>(polygon.GetAddressOf())))) {
                Fault("RouteZones ObjectID " + std::to_string(zone.oid) + ": the hard zone has no polygon");
                continue;
            }
            for (const Visit& visit : visits) {
                ComPtr<IGeometry> point;
                // An order without a shape cannot be tested and is passed over.
                if (visit.kind != Visit::Kind::Order || !visit.in->shape ||
                    FAILED(visit.in->shape->QueryInterface(IGeometry::kIid,
                                                           reinterpret_cast<void**>(point.GetAddressOf())))) {
                    continue;
                }
                VARIANT_BOOL inside = VARIANT_FALSE;
                // A call that fails counts as outside, so it is reported and not taken for a pass.
                if (FAILED(polygon->Contains(point.Get(), &inside)) || !inside) {
                    Fault(visit.label + ": lies outside the hard zone of " + routeLabel);
                }
            }
        }
    }

    // An order's goods reach the depot at InboundArriveTime, so the depot visit it is loaded at departs no
    // earlier; what it picks up must leave by OutboundDepartTime, so the depot visit it is unloaded at is
    // reached no later.
    void CheckInboundOutbound(const std::vector<Visit>& visits) {
        const double upd = units_.timeUnitsPerDay;
        for (size_t i = 0; i < visits.size(); ++i) {
            if (visits[i].kind != Visit::Kind::Order) {
                continue;
            }
            const VRPRow& in = *visits[i].in;
            if (const std::optional<double> inbound = InputDate(in, "INBOUNDARRIVETIME")) {
                size_t j = i;
                // Walks back to the nearest depot visit before the order, which may be a renewal,
                // since that is where its goods were loaded.
                while (j > 0 && !visits[j].IsDepotVisit()) {
                    --j;
                }
                if ((*inbound - visits[j].depart) * upd > units_.timeTolerance) {
                    Fault(visits[i].label + ": loaded at " + visits[j].label +
                          ", which departs before its "
                          "InboundArriveTime");
                }
            }
            if (const std::optional<double> outbound = InputDate(in, "OUTBOUNDDEPARTTIME")) {
                size_t j = i;
                // Walks on to the next depot visit, or to the last visit if there is none, where
                // the goods picked up leave the vehicle.
                while (j + 1 < visits.size() && !visits[j].IsDepotVisit()) {
                    ++j;
                }
                if ((visits[j].arrive - *outbound) * upd > units_.timeTolerance) {
                    Fault(visits[i].label + ": unloaded at " + visits[j].label +
                          ", which is reached after its "
                          "OutboundDepartTime");
                }
            }
        }
    }

    // The coordinates of a shape, or nullopt when it is null, is not a point or cannot be read.
    static std::optional<std::pair<double, double>> PointOf(const ComPtr<IUnknown>& shape) {
        ComPtr<IPoint> point;
        double x = 0.0, y = 0.0;
        if (!shape ||
            FAILED(shape->QueryInterface(IPoint::kIid, reinterpret_cast<void**>(point.GetAddressOf()))) ||
            FAILED(point->get_X(&x)) || FAILED(point->get_Y(&y))) {
            return std::nullopt;
        }
        return std::pair{x, y};
    }

    // A dynamic seed point moves to the centre of its route's orders.
    void CheckDynamicSeedPoint(const std::string& routeLabel,
                               const std::string& routeKey,
                               const std::vector<Visit>& visits) {
        double sx = 0.0, sy = 0.0;
        int32_t n = 0;
        for (const Visit& visit : visits) {
            // The centre is the mean of the input points. Orders without a point do not count
            // towards n, so they do not pull the mean towards 0.
            if (const auto xy = visit.kind == Visit::Kind::Order ? PointOf(visit.in->shape) : std::nullopt) {
                sx += xy->first;
                sy += xy->second;
                ++n;
            }
        }
        for (const VRPRow& seed : out_.Rows("RouteSeedPoints")) {
            // A route without located orders has no centre, so its seed point is not tested; the
            // test also keeps the division below from dividing by 0. For orders at (0, 0) and (4,
            // 2) the centre is (2, 1).
            if (Upper(seed.Text("ROUTENAME")) != routeKey || seed.Number("SEEDPOINTTYPE") != 1.0 || n == 0) {
                continue;
            }
            const auto xy = PointOf(seed.shape);
            if (!xy || !Near(xy->first, sx / n, units_.distanceTolerance) ||
                !Near(xy->second, sy / n, units_.distanceTolerance)) {
                Fault("RouteSeedPoints ObjectID " + std::to_string(seed.oid) +
                      ": the dynamic seed point of " + routeLabel + " is not at the centre (" +
                      Format(sx / n) + ", " + Format(sy / n) + ") of its orders");
            }
        }
    }

    // Breaks of one route in Precedence order; a window break is always taken, the others may be left out
    // when no drive remains, but the travel and work times they bound must hold.
    void CheckRouteBreaks(const std::string& routeLabel, const std::vector<Visit>& visits) {
        const double upd = units_.timeUnitsPerDay;
        double lastPrecedence = 0.0;
        double travelAtLastBreak = 0.0;
        double breakServiceSoFar = 0.0;
        std::optional<double> maxTravelAfterLast;
        double cumulTravel = 0.0;
        // Taken in UTC, so a change of time zone on the way does not count as work.
        const double routeStart = visits.front().arriveUtc;
        for (const Visit& visit : visits) {
            cumulTravel += visit.travel;
            if (visit.kind != Visit::Kind::Break) {
                continue;
            }
            const VRPRow& in = *visit.in;
            const double precedence = in.Number("PRECEDENCE").value_or(1.0);
            // Precedence must rise strictly. It starts from 0 and a missing value counts as 1, so
            // a first break without Precedence passes and a second one after it does not.
            if (precedence <= lastPrecedence) {
                Fault(visit.label + ": Precedence " + Format(precedence) + " is taken after Precedence " +
                      Format(lastPrecedence) + " on " + routeLabel);
            }
            lastPrecedence = precedence;
            if (const std::optional<double> maxTravel = in.Number("MAXTRAVELTIMEBETWEENBREAKS")) {
                // cumulTravel already includes the drive to this break, so the difference is the
                // travel since the previous break, or since the start for the first one.
                if (cumulTravel - travelAtLastBreak > *maxTravel + units_.timeTolerance) {
                    Fault(visit.label + ": comes after " + Format(cumulTravel - travelAtLastBreak) +
                          " time units of travel, more than its MaxTravelTimeBetweenBreaks " +
                          Format(*maxTravel));
                }
                // Kept for the test after the loop: the limit of the last such break also bounds
                // the drive from the last break to the end.
                maxTravelAfterLast = maxTravel;
            }
            if (const std::optional<double> maxWork = in.Number("MAXCUMULWORKTIME")) {
                // Work is the time since the route started, including the wait at this break but
                // without the service of earlier breaks. Arriving 300 minutes after the start,
                // with no wait and one earlier break of 30, gives 270.
                const double work = (visit.arriveUtc - routeStart) * upd + visit.wait - breakServiceSoFar;
                if (work > *maxWork + units_.timeTolerance) {
                    Fault(visit.label + ": starts after " + Format(work) +
                          " time units of work, more than its "
                          "MaxCumulWorkTime " +
                          Format(*maxWork));
                }
            }
            // Done for breaks of each kind, so a window break also ends a stretch of travel.
            travelAtLastBreak = cumulTravel;
            breakServiceSoFar += visit.service;
        }
        // Without a break that has a travel limit there is nothing to hold the last stretch to.
        if (maxTravelAfterLast &&
            cumulTravel - travelAtLastBreak > *maxTravelAfterLast + units_.timeTolerance) {
            Fault(routeLabel + ": drives " + Format(cumulTravel - travelAtLastBreak) +
                  " time units after its last break, more than MaxTravelTimeBetweenBreaks " +
                  Format(*maxTravelAfterLast));
        }
    }

    // A zone or seed point of the route, or an order pair on it: the engine's route cost adds the zone
    // penalty and the pair's transit penalty to the route's plain cost.
    bool HasZoneOrSeedPoint(const std::string& routeKey) const {
        for (const char* className : {"RouteZones", "RouteSeedPoints"}) {
            for (const VRPRow& row : in_.Rows(className)) {
                if (Upper(row.Text("ROUTENAME")) == routeKey) {
                    return true;
                }
            }
        }
        // Routed orders are collected by name because OrderPairs rows refer to orders by name. One
        // order of a pair is enough to count.
        std::set<std::string> served;
        for (const VRPRow& order : out_.Rows("Orders")) {
            if (Upper(order.Text("ROUTENAME")) == routeKey) {
                served.insert(Upper(order.Text("NAME")));
            }
        }
        for (const VRPRow& pair : in_.Rows("OrderPairs")) {
            if (served.count(Upper(pair.Text("FIRSTORDERNAME"))) ||
                served.count(Upper(pair.Text("SECONDORDERNAME")))) {
                return true;
            }
        }
        return false;
    }

    // The upper-case names of the first (or second) orders of the OrderPairs rows.
    const std::set<std::string>& PairOrders(bool first) {
        std::set<std::string>& names = first ? firstOfPair_ : secondOfPair_;
        // The sets are filled at the first call, for both halves of the pairs at once. A flag is
        // used because empty sets are a valid result when the input has no pairs.
        if (!pairsRead_) {
            pairsRead_ = true;
            for (const VRPRow& pair : in_.Rows("OrderPairs")) {
                firstOfPair_.insert(Upper(pair.Text("FIRSTORDERNAME")));
                secondOfPair_.insert(Upper(pair.Text("SECONDORDERNAME")));
            }
        }
        return names;
    }

    // The mean CostPerUnitTime over the Routes rows, the time-cost rate of the routes' penalties.
    double MeanTimeRate() const {
        const std::vector<VRPRow>& routes = in_.Rows("Routes");
        double sum = 0.0;
        for (const VRPRow& route : routes) {
            // A route without a rate counts with 1, the same default that CheckTotals() uses. The
            // mean covers the input routes, used or not.
            sum += route.Number("COSTPERUNITTIME").value_or(1.0);
        }
        return routes.empty() ? 0.0 : sum / static_cast<double>(routes.size());
    }

    // Sums the visits and compares the sums with the Routes row, then tests the route's limits and
    // rebuilds its cost. The sums start from the visits' own fields, which CheckSchedule() has
    // compared with the cost table.
    void CheckTotals(const std::string& routeLabel,
                     const std::string& routeKey,
                     const VRPRow& routeIn,
                     const VRPRow& routeOut,
                     const std::vector<Visit>& visits) {
        const double upd = units_.timeUnitsPerDay;
        double travel = 0.0, distance = 0.0, wait = 0.0, violation = 0.0;
        double orderService = 0.0, breakService = 0.0, renewalService = 0.0, unpaid = 0.0;
        int32_t orders = 0, renewals = 0;
        for (const Visit& visit : visits) {
            travel += visit.travel;
            distance += visit.distance;
            wait += visit.wait;
            violation += visit.out->Number("VIOLATIONTIME").value_or(0.0);
            switch (visit.kind) {
                case Visit::Kind::Order:
                    ++orders;
                    orderService += visit.service;
                    break;
                case Visit::Kind::Break:
                    breakService += visit.service;
                    // Only an IsPaid of 0 makes a break unpaid; a missing value counts as paid.
                    if (visit.in->Number("ISPAID") == 0.0) {
                        unpaid += visit.service;
                    }
                    break;
                case Visit::Kind::Renewal:
                    ++renewals;
                    renewalService += visit.service;
                    break;
                default:
                    break;
            }
        }
        const double start = visits.front().arrive;
        const double end = visits.back().depart;
        // The span is taken in UTC, so a route that ends in another time zone is not made longer
        // or shorter by the shift.
        const double totalTime = (visits.back().departUtc - visits.front().arriveUtc) * upd;
        const double t = units_.timeTolerance;
        // Counts must match exactly, hence the tolerance of 0.
        ExpectNumber(routeLabel, routeOut, "ORDERCOUNT", orders, 0.0);
        ExpectNumber(routeLabel, routeOut, "RENEWALCOUNT", renewals, 0.0);
        ExpectDate(routeLabel, routeOut, "STARTTIME", start);
        ExpectDate(routeLabel, routeOut, "ENDTIME", end);
        // If either UTC field is written, both are expected; when both are empty they are not
        // tested.
        if (!routeOut.Field("STARTTIMEUTC").IsNull() || !routeOut.Field("ENDTIMEUTC").IsNull()) {
            ExpectDate(routeLabel, routeOut, "STARTTIMEUTC", visits.front().arriveUtc);
            ExpectDate(routeLabel, routeOut, "ENDTIMEUTC", visits.back().departUtc);
        }
        ExpectNumber(routeLabel, routeOut, "TOTALTIME", totalTime, t);
        ExpectNumber(routeLabel, routeOut, "TOTALTRAVELTIME", travel, t);
        ExpectNumber(routeLabel, routeOut, "TOTALDISTANCE", distance, units_.distanceTolerance);
        ExpectNumber(routeLabel, routeOut, "TOTALWAITTIME", wait, t);
        ExpectNumber(routeLabel, routeOut, "TOTALVIOLATIONTIME", violation, t);
        ExpectNumber(routeLabel, routeOut, "TOTALORDERSERVICETIME", orderService, t);
        ExpectNumber(routeLabel, routeOut, "TOTALBREAKSERVICETIME", breakService, t);
        ExpectNumber(routeLabel, routeOut, "TOTALRENEWALSERVICETIME", renewalService, t);

        // A limit that is not set bounds nothing. The time tolerance is used for each of the
        // limits, the order count and the distance included.
        const auto limit = [&](const char* field, double value, const char* what) {
            if (const std::optional<double> max = routeIn.Number(field); max && value > *max + t) {
                Fault(routeLabel + ": " + what + " " + Format(value) + " exceeds " + Name(field) + " " +
                      Format(*max));
            }
        };
        limit("MAXORDERCOUNT", orders, "serves");
        limit("MAXTOTALTIME", totalTime, "takes");
        limit("MAXTOTALTRAVELTIME", travel, "travels");
        limit("MAXTOTALDISTANCE", distance, "drives");
        if (const std::optional<double> earliest = InputDate(routeIn, "EARLIESTSTARTTIME");
            earliest && (*earliest - start) * upd > t) {
            Fault(routeLabel + ": starts before its EarliestStartTime");
        }
        if (const std::optional<double> latest = InputDate(routeIn, "LATESTSTARTTIME");
            latest && (start - *latest) * upd > t) {
            Fault(routeLabel + ": starts after its LatestStartTime");
        }

        // With a rate of 1, an overtime rate of 1.5, overtime after 480 and a paid time of 540,
        // the regular cost is 480 and the overtime cost 60 * 1.5 = 90. Without an
        // OvertimeStartTime the limit is infinite, so all paid time is regular and overtime is 0.
        // A missing overtime rate falls back to the regular one.
        const double rate = routeIn.Number("COSTPERUNITTIME").value_or(1.0);
        const double overtimeRate = routeIn.Number("COSTPERUNITOVERTIME").value_or(rate);
        const double overtimeStart = routeIn.Number("OVERTIMESTARTTIME").value_or(kOpen);
        const double paid = totalTime - unpaid;
        const double regular = std::min(paid, overtimeStart) * rate;
        const double overtime = std::max(paid - overtimeStart, 0.0) * overtimeRate;
        const double distanceCost = distance * routeIn.Number("COSTPERUNITDISTANCE").value_or(0.0);
        // The route's cost also prices its window violations at the routes' mean time rate.
        const double total = routeIn.Number("FIXEDCOST").value_or(0.0) + regular + overtime + distanceCost +
                             violation * MeanTimeRate() * units_.violationPenaltyFactor;
        for (const auto& [field, expected] :
             {std::pair{"REGULARTIMECOST", regular}, std::pair{"OVERTIMECOST", overtime},
              std::pair{"DISTANCECOST", distanceCost}, std::pair{"TOTALCOST", total}}) {
            const std::optional<double> written = routeOut.Number(field);
            // The route's cost also carries the penalty of a zone or seed point, which only adds to it.
            const bool penalised = std::string(field) == "TOTALCOST" && HasZoneOrSeedPoint(routeKey) &&
                                   written && *written > expected;
            // For a route with a zone, a seed point or a pair, a TotalCost above the expected
            // value is accepted, whatever its size, because the penalty is not recomputed. One
            // below it must still match within the tolerance.
            if (!written || (!penalised && !NearCost(*written, expected))) {
                Fault(routeLabel + ": " + Name(field) + " is " +
                      (written ? Format(*written) : std::string("empty")) + ", expected " + Format(expected));
            }
        }
    }

    // Every depot visit belongs to a route that the output reports.
    void CheckDepotVisitRoutes() {
        for (const VRPRow& row : out_.Rows("DepotVisits")) {
            // A marked route is passed over because CheckRoute() has already reported its depot
            // visits.
            if (!usedRoutes_.count(Upper(row.Text("ROUTENAME"))) &&
                !markedRoutes_.count(Upper(row.Text("ROUTENAME")))) {
                Fault("DepotVisits ObjectID " + std::to_string(row.oid) + ": RouteName \"" +
                      row.Text("ROUTENAME") + "\" is no route of the output");
            }
        }
    }

    // Compares each output order with its input row and with the routes that run. As treated here,
    // AssignmentRule 0 excludes an order, 1 and 2 keep it on its input route, 4 and 5 anchor it
    // first or last, and a missing rule counts as 3, which sets no condition.
    void CheckOrders() {
        std::map<std::string, std::string> servedBy;
        for (const VRPRow& out : out_.Rows("Orders")) {
            const VRPRow* in = Find(in_.Rows("Orders"), out.oid);
            // An order unknown to the input has no rule to test; CollectVisits() reports it when
            // its route is examined.
            if (!in) {
                continue;
            }
            const std::string label = Label("Orders", out);
            const std::string routeKey = Upper(out.Text("ROUTENAME"));
            const double rule = in->Number("ASSIGNMENTRULE").value_or(3.0);
            // With Status 5 a RouteName may remain, as long as that route does not run. The order
            // is then not counted as served.
            if (out.Number("STATUS") == 5.0 && !routeKey.empty()) {
                // Left as loaded when the pre-assigned stops of its route could not be loaded.
                if (usedRoutes_.count(routeKey)) {
                    Fault(label + ": has Status 5 (not reached) but names route \"" + out.Text("ROUTENAME") +
                          "\", which runs");
                }
                continue;
            }
            if (routeKey.empty()) {
                // An excluded order never reaches the engine: it keeps the Status its loading gave it.
                if (rule != 0.0 && out.Number("STATUS") != 5.0) {
                    Fault(label + ": unrouted but its Status is not 5 (not reached)");
                }
                if (!out.Field("SEQUENCE").IsNull()) {
                    Fault(label + ": unrouted but keeps a Sequence");
                }
                continue;
            }
            if (!usedRoutes_.count(routeKey)) {
                Fault(label + ": names route \"" + out.Text("ROUTENAME") + "\", which serves nothing");
                continue;
            }
            const std::string name = Upper(out.Text("NAME"));
            // emplace() does not replace an entry, so on a repeat it->second is still the first
            // route and the message can name both.
            if (const auto [it, added] = servedBy.emplace(name, routeKey); !added) {
                Fault(label + ": served twice, on \"" + it->second + "\" and on \"" + routeKey + "\"");
            }
            if (rule == 0.0) {
                Fault(label + ": routed although its AssignmentRule excludes it");
            }
            // Rules 1 and 2 both fix the route; only rule 1 also fixes the relative sequence,
            // which CheckPreservedOrder() tests.
            if ((rule == 1.0 || rule == 2.0) && Upper(in->Text("ROUTENAME")) != routeKey) {
                Fault(label + ": moved from its preserved route \"" + in->Text("ROUTENAME") + "\" to \"" +
                      out.Text("ROUTENAME") + "\"");
            }
        }
        for (const auto& [routeKey, visits] : usedRoutes_) {
            CheckPreservedOrder(routeKey, visits);
        }
    }

    // Preserved relative sequences and first and last anchors, on one route.
    void CheckPreservedOrder(const std::string& routeKey, const std::vector<Visit>& visits) {
        std::vector<const Visit*> orders;
        for (const Visit& visit : visits) {
            if (visit.kind == Visit::Kind::Order) {
                orders.push_back(&visit);
            }
        }
        // Starts below any sequence, so the first preserved order passes. That also guarantees
        // that lastPreserved is set when the message below reads it.
        double lastInputSequence = -kOpen;
        const Visit* lastPreserved = nullptr;
        for (size_t i = 0; i < orders.size(); ++i) {
            const VRPRow& in = *orders[i]->in;
            const double rule = in.Number("ASSIGNMENTRULE").value_or(3.0);
            if (rule == 1.0 && in.Number("SEQUENCE")) {
                // Only the relative order counts. Input sequences 2 and 5 with other orders
                // between them pass, equal sequences pass, and 5 before 2 is a fault.
                if (*in.Number("SEQUENCE") < lastInputSequence) {
                    Fault(orders[i]->label + ": comes after " + lastPreserved->label + " on \"" + routeKey +
                          "\" against their preserved sequence");
                }
                lastInputSequence = *in.Number("SEQUENCE");
                lastPreserved = orders[i];
            }
            // i counts orders only, so breaks and depot visits before the first order do not
            // matter. Of two orders anchored first on one route, the second is a fault.
            if (rule == 4.0 && i != 0) {
                Fault(orders[i]->label + ": anchored first but follows " + orders[0]->label);
            }
            if (rule == 5.0 && i + 1 != orders.size()) {
                Fault(orders[i]->label + ": anchored last but " + orders.back()->label + " follows it");
            }
        }
    }

    // Expects the name in upper case and searches the routes that run. routeKey is written only
    // when the order is found, so it stays empty for an unrouted one. The pointer leads into
    // usedRoutes_, which no longer changes once the routes are checked.
    const Visit* VisitOfOrder(const std::string& name, std::string* routeKey) const {
        for (const auto& [key, visits] : usedRoutes_) {
            for (const Visit& visit : visits) {
                if (visit.kind == Visit::Kind::Order && Upper(visit.out->Text("NAME")) == name) {
                    *routeKey = key;
                    return &visit;
                }
            }
        }
        return nullptr;
    }

    void CheckPairs() {
        for (const VRPRow& pair : in_.Rows("OrderPairs")) {
            const std::string first = Upper(pair.Text("FIRSTORDERNAME"));
            const std::string second = Upper(pair.Text("SECONDORDERNAME"));
            const std::string label = "OrderPairs \"" + pair.Text("FIRSTORDERNAME") + "\" - \"" +
                                      pair.Text("SECONDORDERNAME") + "\"";
            std::string firstRoute, secondRoute;
            const Visit* a = VisitOfOrder(first, &firstRoute);
            const Visit* b = VisitOfOrder(second, &secondRoute);
            // A pair left out as a whole breaks no rule; only serving one half of it does.
            if (!a && !b) {
                continue;
            }
            if (!a || !b || firstRoute != secondRoute) {
                Fault(label + ": the pair is split (" +
                      (a ? "\"" + firstRoute + "\"" : std::string("unrouted")) + " and " +
                      (b ? "\"" + secondRoute + "\"" : std::string("unrouted")) + ")");
                continue;
            }
            // Sequences are comparable only within one route, so this must follow the test for a
            // split pair.
            if (a->sequence >= b->sequence) {
                Fault(label + ": the second order is served before the first");
                continue;
            }
            if (const std::optional<double> max = pair.Number("MAXTRANSITTIME")) {
                // Transit runs from leaving the first order to reaching the second. Stops and
                // breaks between them count, while the wait and service at the second order do
                // not.
                const double transit = (b->arrive - a->depart) * units_.timeUnitsPerDay;
                if (transit > *max + units_.timeTolerance) {
                    Fault(label + ": transit time " + Format(transit) + " exceeds MaxTransitTime " +
                          Format(*max));
                }
            }
        }
    }

    // Goes through the input breaks, so one that is missing from the output is noticed as well and
    // counts as not taken.
    void CheckBreakRows() {
        for (const VRPRow& in : in_.Rows("Breaks")) {
            const VRPRow* out = Find(out_.Rows("Breaks"), in.oid);
            const std::string routeKey = Upper(in.Text("ROUTENAME"));
            const std::string label = "Breaks ObjectID " + std::to_string(in.oid);
            if (markedRoutes_.count(routeKey)) {
                continue;
            }
            const bool taken = out && !out->Field("SEQUENCE").IsNull();
            const bool used = usedRoutes_.count(routeKey) > 0;
            if (taken && !used) {
                Fault(label + ": has a Sequence on route \"" + in.Text("ROUTENAME") +
                      "\", which serves nothing");
            }
            // Only a window break is required on a route that runs. Breaks bound by travel or work
            // time may be left out, as CheckRouteBreaks() tests those taken.
            if (!taken && used && KindOf(in) == BreakKind::Window) {
                Fault(label + ": route \"" + in.Text("ROUTENAME") + "\" runs without taking this break");
            }
        }
    }

    // Every renewal visit sequence of a RouteRenewals row is a renewal visit of its route at its depot, and
    // every such visit is listed.
    void CheckRenewalRows() {
        for (const VRPRow& row : out_.Rows("RouteRenewals")) {
            const std::string routeKey = Upper(row.Text("ROUTENAME"));
            const std::string depotKey = Upper(row.Text("DEPOTNAME"));
            const std::string label = "RouteRenewals ObjectID " + std::to_string(row.oid);
            if (markedRoutes_.count(routeKey)) {
                continue;
            }
            std::set<int32_t> listed;
            for (const std::string& token : Tokens(row.Text("SEQUENCES"))) {
                char* end = nullptr;
                const long sequence = std::strtol(token.c_str(), &end, 10);
                // Tokens are never empty, so testing the end pointer is enough to refuse text such
                // as "3a"; visit sequences start at 1.
                if (*end != '\0' || sequence < 1 || sequence > 2147483647L) {
                    Fault(label + ": Sequences holds \"" + token + "\", which is no visit sequence");
                    continue;
                }
                listed.insert(int32_t(sequence));
            }
            // Stays empty for a route that does not run, so its row must then list no sequences.
            std::set<int32_t> visited;
            if (const auto it = usedRoutes_.find(routeKey); it != usedRoutes_.end()) {
                for (const Visit& visit : it->second) {
                    if (visit.kind == Visit::Kind::Renewal && visit.depot &&
                        Upper(visit.depot->Text("NAME")) == depotKey) {
                        visited.insert(visit.sequence);
                    }
                }
            }
            // Compared as sets: the order of the sequences in the text and repeated ones make no
            // difference, but a missing or an extra one does.
            if (listed != visited) {
                std::string have, want;
                for (int32_t s : listed) {
                    have += (have.empty() ? "" : " ") + std::to_string(s);
                }
                for (int32_t s : visited) {
                    want += (want.empty() ? "" : " ") + std::to_string(s);
                }
                Fault(label + ": Sequences \"" + have + "\" but the route renews at depot \"" +
                      row.Text("DEPOTNAME") + "\" at visits \"" + want + "\"");
            }
        }
    }

    // Held by reference, so the tables, costs and units passed to the constructor must outlive
    // this object.
    const VRPTables& in_;
    const VRPTables& out_;
    const VRPCostTable& costs_;
    const VRPCheckUnits& units_;
    // Keyed by upper-case name; the values point into the Depots rows of in_.
    std::map<std::string, const VRPRow*> depotsByName_;
    // The visits of each route that runs, keyed by upper-case route name. Being in this map is
    // what the later checks mean by a route that is used.
    std::map<std::string, std::vector<Visit>> usedRoutes_;
    // Filled by PairOrders() at its first call, under the guard of pairsRead_.
    std::set<std::string> firstOfPair_, secondOfPair_;
    bool pairsRead_ = false;
    // Routes whose ViolatedConstraints the solve set: their rows stay as the input had them.
    std::set<std::string> markedRoutes_;
    std::vector<std::string> faults_;
};

}  // namespace

// The name must be given in upper case, as ReadClass() stores the keys. A missing field and one
// with the default value look the same to the caller.
const VRPValue& VRPRow::Field(const std::string& upperName) const {
    const auto it = fields.find(upperName);
    return it == fields.end() ? kNullValue : it->second;
}

// Text is not converted, so a number held in a text field gives no value.
std::optional<double> VRPRow::Number(const std::string& upperName) const {
    const VRPValue& value = Field(upperName);
    if (value.kind != VRPValue::Kind::Number) {
        return std::nullopt;
    }
    return value.number;
}

// A text of blanks only reads as empty, so a name filled with spaces counts as not given. Other
// text is returned untrimmed.
std::string VRPRow::Text(const std::string& upperName) const {
    const VRPValue& value = Field(upperName);
    if (value.kind != VRPValue::Kind::Text || Tokens(value.text).empty()) {
        return {};
    }
    return value.text;
}

// A class that was not read gives no rows, so callers can loop without testing for it.
const std::vector<VRPRow>& VRPTables::Rows(const std::string& className) const {
    const auto it = classes.find(className);
    return it == classes.end() ? kNoRows : it->second;
}

VRPTables ReadVRPTables(ISolveContext* context) {
    if (!context) {
        throw std::runtime_error("ReadVRPTables: no context");
    }
    ComPtr<IClassContainer> classes;
    Require(context->get_Classes(classes.GetAddressOf()), "get_Classes");
    VRPTables tables;
    for (const char* name : kClasses) {
        // A class absent from the context still gets an entry with no rows. fieldNames is passed
        // along and collects the spellings over the classes.
        tables.classes[name] = ReadClass(classes.Get(), name, tables.fieldNames);
    }
    return tables;
}

// Builds a fresh SolutionCheck for each call, so no state carries over from one check to the next.
// An empty result means that no contradiction was found.
std::vector<std::string> CheckVRPSolution(const VRPTables& input,
                                          const VRPTables& output,
                                          const VRPCostTable& costs,
                                          const VRPCheckUnits& units) {
    return SolutionCheck(input, output, costs, units).Run();
}

std::vector<std::string> CheckVRPSolution(const VRPTables& input,
                                          ISolveContext* solved,
                                          const VRPCostTable& costs,
                                          const VRPCheckUnits& units) {
    // The tables read here are a temporary that lives until the call returns. That is long enough,
    // since the faults are strings of their own and do not point into the tables.
    return CheckVRPSolution(input, ReadVRPTables(solved), costs, units);
}

}  // namespace vrptest
