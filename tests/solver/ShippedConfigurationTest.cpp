// The configuration file the library ships, read from the installation folder as the solvers read it: every
// solver finds its section, and the section gives the editable input fields of that solver's classes the
// defaults of its class tables. The file is what SaveConfiguration writes for those classes.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/schema.h"
#include "platform/com/variant.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/locale/locale.h"
#include "platform/text/utf.h"

#include "solver/SchemaFactory.h"
#include "solver/SchemaTables.h"
#include "solver/TQSolverConfiguration.h"
#include "tests/solver/SolverConfigurationObject.h"
#include "tests/support/CreateObject.h"
#include "tests/support/SchemaBuilder.h"

namespace meridane {
namespace {

using host::FieldType;
using HxCore::BString;
using HxCore::Variant;

// ---- The editable input fields of every solver's classes (input usage, editable), with their defaults and
// coded-value domains. Output fields, and the per-attribute fields a network adds, are not configured.

struct Value {
    // Tells how the number is to be read. A null default and an empty text are separate kinds:
    // null makes the field nullable in MakeClassDefinitions, while an empty text is a real value
    // and does not.
    enum class Kind {
        kNull,
        kInteger,
        kDouble,
        kDate,
        kEmptyText
    };

    Kind kind = Kind::kNull;
    // Holds integers, doubles and dates alike and stays 0.0 for null and empty text. OtherDefault
    // counts on that zero when it derives a different value for a null row.
    double number = 0.0;
};

constexpr Value kNull{};
constexpr Value kEmptyText{Value::Kind::kEmptyText};

// A double represents each 32-bit integer exactly, so the cast back in ToVariant loses nothing.
constexpr Value Integer(int32_t value) {
    return {Value::Kind::kInteger, double(value)};
}

constexpr Value Double(double value) {
    return {Value::Kind::kDouble, value};
}

// Dates count in days, the fraction being the time of day, so 8.0 / 24.0 is eight in the morning.
constexpr Value Date(double value) {
    return {Value::Kind::kDate, value};
}

struct Code {
    int32_t value;
    const char16_t* name;
};

// Either one of the coded-value domains every solver shares (built from the schema tables, so its names are
// the string table's) or the codes of a solver's own domain.
struct Domain {
    // When set, MakeDomain looks this name up in the schema tables and ignores the codes. With
    // neither a name nor codes, the field gets no domain at all.
    const char16_t* shared = nullptr;
    // Only refers to its codes and does not own them, so it must point to arrays that live as long
    // as the tables, as the constants below do.
    std::span<const Code> codes;
};

// One configured field. Most rows need just the first three members; usage then is plain input and
// the domain stays empty. A row that needs a domain has to state its usage as well, because the
// members are given by position.
struct Row {
    const char16_t* name;
    LONG type;
    Value defaultValue;
    LONG usage = host::FieldUsage::kInput;
    Domain domain = {};
};

// The rows of one class. An empty list is valid: the class still goes into the set, but it has no
// field to configure or check.
struct ClassRows {
    const char16_t* name;
    std::span<const Row> rows;
};

// The classes go into the set in the order given here. Keep that order, and the order of the rows,
// because the save test compares the written file byte for byte.
struct SolverRows {
    const char16_t* name;
    std::span<const ClassRows> classes;
};

constexpr Code kLocationTypeCodes[] = {{0, u"Stop"}, {1, u"Waypoint"}, {2, u"Break"}};
// Orders default to 3, "Override". The names are part of the expected configuration along with the
// values, so changing a text here changes what a save is given.
constexpr Code kOrderAssignmentRuleCodes[] = {
    {0, u"Exclude"},        {1, u"Preserve route and relative sequence"},
    {2, u"Preserve route"}, {3, u"Override"},
    {4, u"Anchor first"},   {5, u"Anchor last"},
};
constexpr Code kRouteAssignmentRuleCodes[] = {{0, u"Exclude"}, {1, u"Include"}};
constexpr Code kRouteSeedPointTypeCodes[] = {{0, u"Static"}, {1, u"Dynamic"}};
constexpr Code kFacilityTypeCodes[] = {
    {0, u"Candidate"}, {1, u"Required"}, {2, u"Competitor"}, {3, u"Chosen"}};
constexpr Code kImpedanceTransformationCodes[] = {{0, u"Linear"}, {1, u"Power"}, {2, u"Exponential"}};

// Stores the name alone. A misspelt name is not noticed here but fails in MakeDomain, when no
// definition in the tables matches.
constexpr Domain Shared(const char16_t* name) {
    return {name, {}};
}

constexpr Row kName{u"Name", FieldType::kString, kNull};
// No domain is given for the source, because its domain lists the sources of a particular network
// and no network is involved here.
constexpr Row kSourceId{u"SourceID", FieldType::kInteger, Integer(-1)};
constexpr Row kSourceOid{u"SourceOID", FieldType::kInteger, Integer(-1)};
constexpr Row kPosAlong{u"PosAlong", FieldType::kDouble, Double(0.0)};
constexpr Row kSideOfEdge{u"SideOfEdge", FieldType::kInteger, Integer(2), host::FieldUsage::kInput,
                          Shared(u"TQSideOfEdge")};
constexpr Row kCurbApproach{u"CurbApproach", FieldType::kInteger, Integer(0), host::FieldUsage::kInput,
                            Shared(u"TQCurbApproach")};
// Same field name and default as the row above, but with the domain that leaves out U-turn choices
// by name. Barriers and depots use this one, the other located classes use kCurbApproach; a class
// must take just one of the two, as both define CurbApproach.
constexpr Row kCurbApproachNoUTurn{u"CurbApproach", FieldType::kInteger, Integer(0), host::FieldUsage::kInput,
                                   Shared(u"TQCurbApproachNoUTurn")};

// The point barriers and the line and polygon barriers are the same in every solver.
constexpr Row kBarriers[] = {
    kName,
    kSourceId,
    kSourceOid,
    kPosAlong,
    kSideOfEdge,
    kCurbApproachNoUTurn,
    {u"FullEdge", FieldType::kInteger, Integer(0), host::FieldUsage::kInput, Shared(u"TQBoolean")},
    {u"BarrierType", FieldType::kInteger, Integer(0), 33, Shared(u"TQLocationBarrierType")},
};
constexpr Row kRangeBarriers[] = {
    kName,
    {u"Locations", FieldType::kBlob, kNull},
    {u"BarrierType", FieldType::kInteger, Integer(0), 33, Shared(u"TQLocationRangesBarrierType")},
};
// A network location of an input class, after its own fields.
#define NETWORK_LOCATION(curbApproach) kSourceId, kSourceOid, kPosAlong, kSideOfEdge, curbApproach

// The one configured field of the classes Routes, SAPolygons, CFRoutes and ODLines. It differs
// from kName in its usage value, so the two rows are not interchangeable.
constexpr Row kOutputName[] = {{u"Name", FieldType::kString, kNull, 3}};

// Six rows of its own and five from the location macro, eleven in all. Sequence has a null default
// and so becomes nullable, while LocationType starts at 0, "Stop", and does not.
constexpr Row kRouteStops[] = {
    kName,
    {u"RouteName", FieldType::kString, kNull, 33},
    {u"Sequence", FieldType::kInteger, kNull, 19},
    {u"TimeWindowStart", FieldType::kDate, kNull},
    {u"TimeWindowEnd", FieldType::kDate, kNull},
    {u"LocationType",
     FieldType::kInteger,
     Integer(0),
     host::FieldUsage::kInput,
     {nullptr, kLocationTypeCodes}},
    NETWORK_LOCATION(kCurbApproach),
};
// As for every solver here, the three barrier classes close the list; the polyline and polygon
// barriers share one set of rows.
constexpr ClassRows kRouteClasses[] = {
    {u"Stops", kRouteStops},
    {u"Routes", kOutputName},
    {u"Barriers", kBarriers},
    {u"PolylineBarriers", kRangeBarriers},
    {u"PolygonBarriers", kRangeBarriers},
};

// Also serves as the facilities of the closest facility solver and the destinations of the OD cost
// matrix, so a change here alters three solvers. Location-allocation has facility rows of its own.
constexpr Row kServiceAreaFacilities[] = {kName, NETWORK_LOCATION(kCurbApproach)};
// SALines is listed without rows: it belongs to the solver's classes but has no field to
// configure.
constexpr ClassRows kServiceAreaClasses[] = {
    {u"Facilities", kServiceAreaFacilities},
    {u"SAPolygons", kOutputName},
    {u"SALines", {}},
    {u"Barriers", kBarriers},
    {u"PolylineBarriers", kRangeBarriers},
    {u"PolygonBarriers", kRangeBarriers},
};

constexpr Row kClosestFacilityIncidents[] = {
    kName,
    {u"TargetFacilityCount", FieldType::kInteger, kNull},
    NETWORK_LOCATION(kCurbApproach),
};
constexpr ClassRows kClosestFacilityClasses[] = {
    {u"Facilities", kServiceAreaFacilities},
    {u"Incidents", kClosestFacilityIncidents},
    {u"CFRoutes", kOutputName},
    {u"Barriers", kBarriers},
    {u"PolylineBarriers", kRangeBarriers},
    {u"PolygonBarriers", kRangeBarriers},
};

constexpr Row kOrigins[] = {
    kName,
    {u"TargetDestinationCount", FieldType::kInteger, kNull},
    NETWORK_LOCATION(kCurbApproach),
};
constexpr ClassRows kODCostMatrixClasses[] = {
    {u"Origins", kOrigins},   {u"Destinations", kServiceAreaFacilities}, {u"ODLines", kOutputName},
    {u"Barriers", kBarriers}, {u"PolylineBarriers", kRangeBarriers},     {u"PolygonBarriers", kRangeBarriers},
};

// Name defaults to an empty text, unlike the plain name row with its null, so the field is not
// nullable. As the file cannot carry that value, the apply test leaves such a default alone and
// checks that it survives.
constexpr Row kVrpOrders[] = {
    {u"Name", FieldType::kString, kEmptyText},
    {u"Description", FieldType::kString, kNull},
    {u"ServiceTime", FieldType::kDouble, kNull},
    {u"TimeWindowStart1", FieldType::kDate, kNull},
    {u"TimeWindowEnd1", FieldType::kDate, kNull},
    {u"TimeWindowStart2", FieldType::kDate, kNull},
    {u"TimeWindowEnd2", FieldType::kDate, kNull},
    {u"MaxViolationTime1", FieldType::kDouble, kNull},
    {u"MaxViolationTime2", FieldType::kDouble, kNull},
    {u"InboundArriveTime", FieldType::kDate, kNull},
    {u"OutboundDepartTime", FieldType::kDate, kNull},
    {u"DeliveryQuantities", FieldType::kString, kNull},
    {u"PickupQuantities", FieldType::kString, kNull},
    {u"Revenue", FieldType::kDouble, kNull},
    {u"SpecialtyNames", FieldType::kString, kNull},
    {u"AssignmentRule",
     FieldType::kInteger,
     Integer(3),
     host::FieldUsage::kInput,
     {nullptr, kOrderAssignmentRuleCodes}},
    {u"RouteName", FieldType::kString, kNull, 35},
    {u"Sequence", FieldType::kInteger, kNull, 3},
    NETWORK_LOCATION(kCurbApproach),
};
// Depots take the curb approach without U-turns, whereas orders take the full one.
constexpr Row kVrpDepots[] = {
    {u"Name", FieldType::kString, kEmptyText},      {u"Description", FieldType::kString, kNull},
    {u"TimeWindowStart1", FieldType::kDate, kNull}, {u"TimeWindowEnd1", FieldType::kDate, kNull},
    {u"TimeWindowStart2", FieldType::kDate, kNull}, {u"TimeWindowEnd2", FieldType::kDate, kNull},
    NETWORK_LOCATION(kCurbApproachNoUTurn),
};
// Most defaults are null, meaning no limit or cost is preset. The exceptions are the two start
// times, a cost of 1.0 per unit of time, at most 30 orders, and the assignment rule 1, "Include".
constexpr Row kVrpRoutes[] = {
    {u"Name", FieldType::kString, kEmptyText},
    {u"Description", FieldType::kString, kNull},
    {u"StartDepotName", FieldType::kString, kNull},
    {u"EndDepotName", FieldType::kString, kNull},
    {u"StartDepotServiceTime", FieldType::kDouble, kNull},
    {u"EndDepotServiceTime", FieldType::kDouble, kNull},
    // 08:00 and 10:00 of no particular day.
    {u"EarliestStartTime", FieldType::kDate, Date(8.0 / 24.0)},
    {u"LatestStartTime", FieldType::kDate, Date(10.0 / 24.0)},
    {u"ArriveDepartDelay", FieldType::kDouble, kNull},
    {u"Capacities", FieldType::kString, kNull},
    {u"FixedCost", FieldType::kDouble, kNull},
    {u"CostPerUnitTime", FieldType::kDouble, Double(1.0)},
    {u"CostPerUnitDistance", FieldType::kDouble, kNull},
    {u"OvertimeStartTime", FieldType::kDouble, kNull},
    {u"CostPerUnitOvertime", FieldType::kDouble, kNull},
    {u"MaxOrderCount", FieldType::kInteger, Integer(30)},
    {u"MaxTotalTime", FieldType::kDouble, kNull},
    {u"MaxTotalTravelTime", FieldType::kDouble, kNull},
    {u"MaxTotalDistance", FieldType::kDouble, kNull},
    {u"SpecialtyNames", FieldType::kString, kNull},
    {u"AssignmentRule",
     FieldType::kInteger,
     Integer(1),
     host::FieldUsage::kInput,
     {nullptr, kRouteAssignmentRuleCodes}},
};
// The parent route name is an empty text and not null, so it cannot be left out. Precedence and
// IsPaid start at 1 and ServiceTime at 60, and these are written as integers or doubles according
// to the row's type.
constexpr Row kVrpBreaks[] = {
    {u"RouteName", FieldType::kString, kEmptyText, 33},
    {u"Precedence", FieldType::kInteger, Integer(1), 17},
    {u"ServiceTime", FieldType::kDouble, Double(60.0)},
    {u"TimeWindowStart", FieldType::kDate, kNull},
    {u"TimeWindowEnd", FieldType::kDate, kNull},
    {u"MaxViolationTime", FieldType::kDouble, kNull},
    {u"MaxTravelTimeBetweenBreaks", FieldType::kDouble, kNull},
    {u"MaxCumulWorkTime", FieldType::kDouble, kNull},
    {u"IsPaid", FieldType::kInteger, Integer(1), host::FieldUsage::kInput, Shared(u"TQBoolean")},
    {u"Sequence", FieldType::kInteger, kNull, 3},
};
constexpr Row kVrpRouteZones[] = {
    {u"RouteName", FieldType::kString, kEmptyText},
    {u"IsHardZone", FieldType::kInteger, Integer(1), host::FieldUsage::kInput, Shared(u"TQBoolean")},
};
constexpr Row kVrpRouteSeedPoints[] = {
    {u"RouteName", FieldType::kString, kEmptyText},
    {u"SeedPointType",
     FieldType::kInteger,
     Integer(0),
     host::FieldUsage::kInput,
     {nullptr, kRouteSeedPointTypeCodes}},
};
// Both names are empty texts and hence not nullable, yet only RouteName has the special usage
// value; DepotName keeps the ordinary input usage.
constexpr Row kVrpRouteRenewals[] = {
    {u"RouteName", FieldType::kString, kEmptyText, 33},
    {u"DepotName", FieldType::kString, kEmptyText},
    {u"ServiceTime", FieldType::kDouble, kNull},
    {u"Sequences", FieldType::kString, kNull, 3},
};
constexpr Row kVrpSpecialties[] = {
    {u"Name", FieldType::kString, kEmptyText},
    {u"Description", FieldType::kString, kNull},
};
constexpr Row kVrpOrderPairs[] = {
    {u"FirstOrderName", FieldType::kString, kEmptyText},
    {u"SecondOrderName", FieldType::kString, kEmptyText},
    {u"MaxTransitTime", FieldType::kDouble, kNull},
};
// The longest list, thirteen classes, with DepotVisits as the one without rows. RouteName occurs
// in several classes with different usage values, so rows are always looked up within their class.
constexpr ClassRows kVrpClasses[] = {
    {u"Orders", kVrpOrders},
    {u"Depots", kVrpDepots},
    {u"Routes", kVrpRoutes},
    {u"DepotVisits", {}},
    {u"Breaks", kVrpBreaks},
    {u"RouteZones", kVrpRouteZones},
    {u"RouteSeedPoints", kVrpRouteSeedPoints},
    {u"RouteRenewals", kVrpRouteRenewals},
    {u"Specialties", kVrpSpecialties},
    {u"OrderPairs", kVrpOrderPairs},
    {u"Barriers", kBarriers},
    {u"PolylineBarriers", kRangeBarriers},
    {u"PolygonBarriers", kRangeBarriers},
};

// Only FacilityType, Weight and the location fields carry a default value; Capacity stays null and
// therefore nullable.
constexpr Row kLocationAllocationFacilities[] = {
    kName,
    {u"FacilityType",
     FieldType::kInteger,
     Integer(0),
     host::FieldUsage::kInput,
     {nullptr, kFacilityTypeCodes}},
    {u"Weight", FieldType::kDouble, Double(1.0)},
    {u"Capacity", FieldType::kDouble, kNull},
    NETWORK_LOCATION(kCurbApproach),
};
// ImpedanceTransformation has a domain of three codes but a null default, so the field is nullable
// and starts with none of them chosen.
constexpr Row kLocationAllocationDemandPoints[] = {
    kName,
    {u"Weight", FieldType::kDouble, Double(1.0)},
    {u"GroupName", FieldType::kString, kNull, 33},
    {u"ImpedanceTransformation",
     FieldType::kInteger,
     kNull,
     host::FieldUsage::kInput,
     {nullptr, kImpedanceTransformationCodes}},
    {u"ImpedanceParameter", FieldType::kDouble, kNull},
    NETWORK_LOCATION(kCurbApproach),
};
constexpr ClassRows kLocationAllocationClasses[] = {
    {u"Facilities", kLocationAllocationFacilities},
    {u"DemandPoints", kLocationAllocationDemandPoints},
    {u"LALines", {}},
    {u"Barriers", kBarriers},
    {u"PolylineBarriers", kRangeBarriers},
    {u"PolygonBarriers", kRangeBarriers},
};

#undef NETWORK_LOCATION

// In the order of the product's class table.
constexpr SolverRows kSolvers[] = {
    {u"Route Solver", kRouteClasses},
    {u"Service Area Solver", kServiceAreaClasses},
    {u"Closest Facility Solver", kClosestFacilityClasses},
    {u"OD Cost Matrix Solver", kODCostMatrixClasses},
    {u"Vehicle Routing Problem Solver", kVrpClasses},
    {u"Location-Allocation Solver", kLocationAllocationClasses},
};

// ---- Class-definition sets made from the rows.

Variant ToVariant(const Value& value) {
    // Each kind maps to its own variant type, since the later comparison with the field's default
    // is made on whole variants. For example, Integer(1) becomes an integer and Double(1.0) a
    // double.
    switch (value.kind) {
        case Value::Kind::kNull:
            return Variant::Null();
        case Value::Kind::kInteger:
            return Variant(static_cast<int32_t>(value.number));
        case Value::Kind::kDouble:
            return Variant(value.number);
        case Value::Kind::kDate:
            return Variant::Date(value.number);
        case Value::Kind::kEmptyText:
            return Variant(u"");
    }
    // Reached only by a kind outside the enumeration; an empty variant is not the same as the null
    // variant made above.
    return Variant();
}

// Two sources: a shared name is built from the schema tables at the current version, so its code
// names come from there, and anything else is built from the row's own codes. The caller receives
// a reference of its own.
ComPtr<IDomain> MakeDomain(const Domain& domain) {
    ComPtr<IDomain> made;
    if (domain.shared) {
        for (const CodedValueDomainDefinition& definition : schema::kSharedCodedValueDomains) {
            if (std::u16string_view(definition.name) == domain.shared) {
                EXPECT_EQ(CreateCodedValueDomain(definition, kCurrentSchemaVersion, made.GetAddressOf()),
                          S_OK);
            }
        }
        // A shared name that matches no definition is reported here with its text, instead of
        // showing up later as a field without a domain.
        EXPECT_TRUE(made) << platform::text::ToUtf8(domain.shared);
        return made;
    }
    ComPtr<ICodedValueDomain> codes;
    EXPECT_EQ(host::testing::CreateObject(CLSID_CodedValueDomain, &codes), S_OK);
    for (const Code& code : domain.codes) {
        EXPECT_EQ(codes->AddCode(Variant(code.value), BString(code.name)), S_OK);
    }
    EXPECT_EQ(codes.As(&made), S_OK);
    // A domain created directly has to be told its type; 32-bit codes go with integer fields.
    EXPECT_EQ(made->put_FieldType(FieldType::kInteger), S_OK);
    return made;
}

// The classes of a solver, each with its rows as fields (nullable where the default is null), their usage,
// domains and defaults.
ComPtr<INamedSet> MakeClassDefinitions(const SolverRows& solver) {
    ComPtr<INamedSet> set;
    EXPECT_EQ(host::testing::CreateObject(CLSID_NamedSet, &set), S_OK);
    // Each class is built in two passes: all fields are created first, then usage, domain and
    // default are set by field name, which needs the fields to exist.
    for (const ClassRows& rows : solver.classes) {
        std::vector<host::testing::FieldDescription> fields;
        for (const Row& row : rows.rows) {
            fields.push_back(
                {row.name, row.type, host::ShapeType::kPoint, row.defaultValue.kind == Value::Kind::kNull});
        }
        ComPtr<IClassDefinition> definition;
        EXPECT_EQ(host::testing::CreateClassDefinition(rows.name, CLSID_Row, host::ShapeType::kNull, fields,
                                                       true, definition.GetAddressOf()),
                  S_OK);
        for (const Row& row : rows.rows) {
            EXPECT_EQ(definition->put_FieldUsage(BString(row.name), row.usage), S_OK);
            const ComPtr<IField> field = host::testing::DefinitionField(definition.Get(), row.name);
            // Without this test MakeDomain would give a row with no domain an empty coded-value
            // domain, and the field would no longer match its table.
            if (row.domain.shared || !row.domain.codes.empty()) {
                EXPECT_EQ(field->putref_Domain(MakeDomain(row.domain).Get()), S_OK);
            }
            EXPECT_EQ(field->put_DefaultValue(ToVariant(row.defaultValue)), S_OK);
        }
        // The key is the class name, and DefinitionOf finds the class again by the same name.
        EXPECT_EQ(set->Add(BString(rows.name), definition.Get()), S_OK);
    }
    return set;
}

// Returns a borrowed pointer: the local reference ends with this function, so the result is valid
// only while the set holds the definition. Callers must keep the set alive and must not release
// the pointer.
IClassDefinition* DefinitionOf(INamedSet* set, const char16_t* name) {
    ComPtr<IUnknown> item;
    EXPECT_EQ(set->get_ItemByName(BString(name), item.GetAddressOf()), S_OK);
    ComPtr<IClassDefinition> definition;
    EXPECT_EQ(item.As(&definition), S_OK);
    return definition.Get();  // the set keeps it
}

// Another default than the row's, so that an apply shows it writes the row's. A row whose default the file
// cannot carry (an empty text) and a blob keep theirs.
std::optional<Variant> OtherDefault(const Row& row) {
    if (row.defaultValue.kind == Value::Kind::kEmptyText || row.type == FieldType::kBlob) {
        return std::nullopt;
    }
    // Adding 7 always gives a different number: a null row yields 7, Integer(3) yields 10 and
    // Double(1.0) yields 8. The result need not be one of the codes of the field's domain.
    const double other = row.defaultValue.number + 7.0;
    switch (row.type) {
        case FieldType::kString:
            // Text rows that get here have a null default, because empty texts have already left
            // above, so any text is different.
            return Variant(u"other");
        case FieldType::kInteger:
            return Variant(static_cast<int32_t>(other));
        case FieldType::kDate:
            return Variant::Date(other);
        default:
            return Variant(other);
    }
}

// Keeps two cases apart: no value means the field has no candidate list, 0 means that it has an
// empty one. A comparison with 0 therefore fails when the list is absent.
std::optional<LONG> CandidateCount(IClassDefinition* definition, const char16_t* field) {
    ComPtr<IStringArray> candidates;
    EXPECT_EQ(definition->get_MatchCandidates(BString(field), candidates.GetAddressOf()), S_OK);
    if (!candidates) {
        return std::nullopt;
    }
    LONG count = -1;
    EXPECT_EQ(candidates->get_Count(&count), S_OK);
    return count;
}

// Puts one entry in the list, so that a count of 0 after applying shows the list was really
// replaced or emptied and not just never set.
void SetCandidate(IClassDefinition* definition, const char16_t* field) {
    ComPtr<IStringArray> candidates;
    ASSERT_EQ(host::testing::CreateObject(CLSID_StringArray, &candidates), S_OK);
    ASSERT_EQ(candidates->Add(BString(u"Before")), S_OK);
    ASSERT_EQ(definition->putref_MatchCandidates(BString(field), candidates.Get()), S_OK);
}

// The environment is read at each call. Without the variable the path becomes relative to the
// current folder, which is why SetUp insists on the variable before testing the file.
std::filesystem::path ShippedFile() {
    const char* home = std::getenv("MERIDANE_HOME");
    return std::filesystem::path(home ? home : "") / "Resources" / "Meridane" / "TQSolverConfiguration.xml";
}

std::string ReadText(const std::filesystem::path& path) {
    // Binary mode keeps line endings as they are, which the byte comparison depends on. A file
    // that cannot be opened reads as an empty text and raises no error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using meridane::testing::NewSolverConfiguration;

class ShippedConfiguration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(host::RegisterClasses(), S_OK);
        // ctest points the installation folder at the build tree, where the build stages the file.
        ASSERT_NE(std::getenv("MERIDANE_HOME"), nullptr) << "run through ctest, which sets MERIDANE_HOME";
        // Stops the test with the full path when the file was not staged, rather than letting each
        // solver fail for a reason that is harder to read.
        ASSERT_TRUE(std::filesystem::is_regular_file(ShippedFile())) << ShippedFile();
    }
};

// Through the default path, as context creation applies it: every solver finds its section, every editable
// input field of its classes gets the default of its row, and an empty candidate list.
TEST_F(ShippedConfiguration, EverySolverFindsItsSectionWithTheDefaultsOfItsClasses) {
    for (const SolverRows& solver : kSolvers) {
        SCOPED_TRACE(platform::text::ToUtf8(solver.name));
        // A new set for each solver, so nothing applied for one solver can satisfy the checks of
        // the next.
        const ComPtr<INamedSet> set = MakeClassDefinitions(solver);
        for (const ClassRows& rows : solver.classes) {
            IClassDefinition* definition = DefinitionOf(set.Get(), rows.name);
            for (const Row& row : rows.rows) {
                // Changes the default first wherever the file can restore it. Otherwise an apply
                // that did nothing would pass, since the set was built with the expected values.
                // For MaxOrderCount, 30 becomes 37 and has to come back as 30.
                if (const std::optional<Variant> other = OtherDefault(row)) {
                    ASSERT_EQ(host::testing::DefinitionField(definition, row.name)->put_DefaultValue(*other),
                              S_OK);
                }
                SetCandidate(definition, row.name);
            }
        }
        // The empty variant stands for no path, which selects the installed file. Success alone
        // would not prove much, so each field is read back below.
        ASSERT_EQ(NewSolverConfiguration()->ApplyConfiguration(BString(solver.name), set.Get(), Variant()),
                  S_OK);
        for (const ClassRows& rows : solver.classes) {
            IClassDefinition* definition = DefinitionOf(set.Get(), rows.name);
            for (const Row& row : rows.rows) {
                SCOPED_TRACE(platform::text::ToUtf8(std::u16string(rows.name) + u"." + row.name));
                Variant value;
                ASSERT_EQ(host::testing::DefinitionField(definition, row.name)->get_DefaultValue(&value),
                          S_OK);
                // Holds for the unchanged rows too: empty texts and blobs kept their original
                // default, so here the check is that applying did not disturb them.
                EXPECT_TRUE(value == ToVariant(row.defaultValue));
                EXPECT_EQ(CandidateCount(definition, row.name), 0);
            }
        }
    }
}

// The file's texts are the English user's; for another user they either read to the same value (integers,
// whole numbers, code names) or do not read at all (dates), so applying the file changes no default.
TEST_F(ShippedConfiguration, AnotherUsersLocaleChangesNoDefault) {
    // Locale 1031 is German, where the comma is the decimal sign and dates are written with dots.
    // The object restores the previous locale when the test ends, so it must outlive all the
    // applies.
    const platform::locale::ScopedUserLocale german(1031);
    for (const SolverRows& solver : kSolvers) {
        SCOPED_TRACE(platform::text::ToUtf8(solver.name));
        // The defaults are not altered beforehand, unlike in the test above. Dates may fail to
        // read in this locale and would then keep a changed value; starting from the rows' own
        // values, an unread date still compares equal.
        const ComPtr<INamedSet> set = MakeClassDefinitions(solver);
        ASSERT_EQ(NewSolverConfiguration()->ApplyConfiguration(BString(solver.name), set.Get(), Variant()),
                  S_OK);
        for (const ClassRows& rows : solver.classes) {
            IClassDefinition* definition = DefinitionOf(set.Get(), rows.name);
            for (const Row& row : rows.rows) {
                SCOPED_TRACE(platform::text::ToUtf8(std::u16string(rows.name) + u"." + row.name));
                Variant value;
                ASSERT_EQ(host::testing::DefinitionField(definition, row.name)->get_DefaultValue(&value),
                          S_OK);
                EXPECT_TRUE(value == ToVariant(row.defaultValue));
            }
        }
    }
}

// The shipped file is the library's own written form: saving the solvers' classes, in order, into a new file
// writes it byte for byte. Another parser reads it too.
TEST_F(ShippedConfiguration, IsWhatSavingTheSolversClassesWrites) {
    // The test name and the process ID go into the folder name, so that test processes running
    // side by side do not write to the same file.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        (std::string("meridane-shipped-") + info->name() + "-" + std::to_string(::getpid()));
    // All the saves below go to one file and together must equal the shipped one, so anything left
    // from an earlier run with the same process ID has to go first.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path saved = folder / "TQSolverConfiguration.xml";
    const Variant path(std::u16string_view(platform::text::FromUtf8(saved.string())));
    for (const SolverRows& solver : kSolvers) {
        // Each solver is saved by a new configuration object, so the sections written before can
        // reach the next save only through the file itself. The order of kSolvers thus determines
        // how the file grows.
        EXPECT_EQ(NewSolverConfiguration()->SaveConfiguration(BString(solver.name),
                                                              MakeClassDefinitions(solver).Get(), path),
                  S_OK);
    }
    EXPECT_EQ(ReadText(saved), ReadText(ShippedFile()));
    std::filesystem::remove_all(folder);

    // The shell returns 0 only if the tool is installed; elsewhere this last check is skipped and
    // the test rests on the byte comparison. The tool parses the shipped file, since the saved
    // copy has been deleted by now.
    if (std::system("command -v xmllint > /dev/null 2>&1") == 0) {
        // The quotes keep a path with spaces together as one argument. With --noout nothing is
        // printed for a well-formed file, and an exit status other than 0 reports a parse error.
        const std::string check = "xmllint --noout '" + ShippedFile().string() + "'";
        EXPECT_EQ(std::system(check.c_str()), 0);
    }
}

}  // namespace
}  // namespace meridane
