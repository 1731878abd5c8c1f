#pragma once

// An independent checker of a VRP solve's output, written from the meaning of the VRP classes and from the
// instance alone: it reads the input rows (taken before the solve, since the solve overwrites RouteName and
// Sequence), the output rows and a table of travel costs between the depots and orders, recomputes every
// schedule, load and total, and lists each disagreement as a text naming the row and the fault.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/interfaces/context.h"

namespace vrptest {

// One field value of a row: null, a number (integers, doubles and dates) or a text.
struct VRPValue {
    enum class Kind {
        Null,
        Number,
        Text
    };
    Kind kind = Kind::Null;
    double number = 0.0;
    std::string text;

    bool IsNull() const { return kind == Kind::Null; }
};

struct VRPRow {
    int32_t oid = -1;
    // By upper-case field name; output-only fields of an input snapshot are simply null.
    std::map<std::string, VRPValue> fields;
    // A copy of the row's geometry; null without one.
    ComPtr<IUnknown> shape;

    const VRPValue& Field(const std::string& upperName) const;
    std::optional<double> Number(const std::string& upperName) const;
    // The text, or empty for null and blank values.
    std::string Text(const std::string& upperName) const;
};

// The rows of the VRP classes the checker reads, by class name, each class in ObjectID order.
struct VRPTables {
    std::map<std::string, std::vector<VRPRow>> classes;
    // The fields' names as the classes spell them, by upper-case name.
    std::map<std::string, std::string> fieldNames;

    const std::vector<VRPRow>& Rows(const std::string& className) const;
};

// Every row of Orders, Depots, Routes, DepotVisits, Breaks, RouteZones, RouteSeedPoints, RouteRenewals,
// Specialties and OrderPairs of the context (a class the context lacks reads as empty). Raises
// std::runtime_error when a host call fails.
VRPTables ReadVRPTables(ISolveContext* context);

// The end of a leg: a Depots row or an Orders row by ObjectID.
struct VRPPlace {
    enum class Kind {
        Depot,
        Order
    };
    Kind kind = Kind::Depot;
    int32_t oid = -1;

    auto operator<=>(const VRPPlace&) const = default;
};

struct VRPLeg {
    // In the cost table's time and distance units.
    double time = 0.0;
    double distance = 0.0;
    // The two places share one node of the table (one matrix location), so the leg pays no route delay.
    bool sameNode = false;
};

// The travel cost from one place to another; nullopt when the table has no value for the pair. The tables
// of VRPCostTables.h build one from a matrix, coordinates, a network or an OD cost matrix.
using VRPCostTable = std::function<std::optional<VRPLeg>(VRPPlace from, VRPPlace to)>;

struct VRPCheckUnits {
    // TimeFieldUnits per day (1440 for minutes).
    double timeUnitsPerDay = 1440.0;
    // The cost table's time units in TimeFieldUnits, and its distance units in DistanceFieldUnits.
    double tableTimeToField = 1.0;
    double tableDistanceToField = 1.0;
    // Table times are rounded up to multiples of 2^-k table time units before the route's ArriveDepartDelay
    // (in TimeFieldUnits, rounded up to the same grid) is added to every leg between different places.
    int32_t gridExponent = 29;
    // The solver's TimeWindowViolationPenaltyFactor: a route's cost adds its violation time at this
    // multiple of the routes' mean time rate.
    double violationPenaltyFactor = 1.0;
    // The day on which input times of day (dates below 1) lie.
    double defaultDate = 0.0;
    // Absolute tolerances in TimeFieldUnits and DistanceFieldUnits; costs get a relative one.
    double timeTolerance = 1e-6;
    double distanceTolerance = 1e-6;
    double costTolerance = 1e-9;
    // The network has time zones, so local times may differ from UTC times.
    bool localTimesDiffer = false;
};

// The faults of the solution in the output tables, judged against the input tables and the costs; empty
// when the solution is consistent. Each text names the class and row (by Name where there is one).
std::vector<std::string> CheckVRPSolution(const VRPTables& input,
                                          const VRPTables& output,
                                          const VRPCostTable& costs,
                                          const VRPCheckUnits& units = {});

// The same, reading the output from the solved context.
std::vector<std::string> CheckVRPSolution(const VRPTables& input,
                                          ISolveContext* solved,
                                          const VRPCostTable& costs,
                                          const VRPCheckUnits& units = {});

}  // namespace vrptest
