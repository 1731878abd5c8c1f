#pragma once

// Small operations on location classes that the solve steps share: the table name of a class and the display
// name of a location row for messages, the test for network-location fields, the locations of a class keyed
// by object id, the copying of location status from an internal class back to an input class with its
// messages, and the distance in metres between two points. They take what they need as parameters, so that
// the solver base and the solvers call them alike. One thread at a time.

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/hxcore/string.h"

#include "containers/ElementIdHashTable.h"
#include "solver/SearchLocation.h"

struct IClassContainer;
struct IGPMessages;
struct IUnknown;
struct INetworkQuery;
struct IObjectClass;
struct IPoint;
struct IRow;
struct ITable;

namespace meridane {

// Object ids hashed with 64-bit FNV-1a over their four bytes, least significant first.
struct ObjectIdHash {
    size_t operator()(int32_t oid) const noexcept;
};

// The records of a class by object id; std::unordered_map's own buckets and a maximum load factor of 1.0.
using LocationsByObjectId = std::unordered_map<int32_t, solver::SearchLocation, ObjectIdHash>;

// Reads every row of a location class into records, each record's TargetCount taken from the field at
// targetCountField (the object-id field here); no messages, invalid locations kept like the others.
// LoadLocationRecords (a location loader) is the library's reader.
using LocationRowReader = std::function<HRESULT(
    ITable* table, LONG targetCountField, std::vector<solver::SearchLocation>* records)>;

// The index of the named field of the table into *index (-1 when it has none); a failure of the table is
// returned.
HRESULT FindFieldIndex(ITable* table, std::u16string_view name, LONG* index) noexcept;

// The class of that name in the container into *found (null when there is none); E_OUTOFMEMORY when the
// name cannot be made, so that out of memory is not taken for a missing class.
HRESULT FindClassByName(IClassContainer* classes, std::u16string_view name, IUnknown** found) noexcept;

// The class's table name into *name. A null class is E_INVALIDARG with message 1052 (raised against
// ITQSolver); a failure of the class is returned and leaves *name as it was.
HRESULT GetClassTableName(IObjectClass* locationClass, HxCore::String* name) noexcept;

// The row's object id into *oid, and into *name the text of the field at nameField (from 0; -1: none) when
// it is not empty, else message 1390 ("OID 17"). Raises nothing; E_OUTOFMEMORY when the text cannot be had.
HRESULT GetLocationDisplayName(IRow* row, LONG nameField, HxCore::String* name, LONG* oid) noexcept;

// The row's "Name" as text, or message 1102 ("Unnamed (ObjectID = 17)") when it is not a non-empty text.
// E_INVALIDARG for a null class or name or an ObjectID below 1; a failure of the class is returned.
[[nodiscard]] HRESULT GetLocationName(ITable* locationClass, LONG objectId, HxCore::String* name) noexcept;

// Whether the name is one of the ten network-location fields (SourceID, SourceOID, PosAlong, SideOfEdge,
// CurbApproach, Status, SnapX, SnapY, SnapZ, DistanceToNetworkInMeters), ignoring case.
bool IsNetworkLocationField(std::u16string_view name) noexcept;

// The records read keyed by their TargetCount (the row's object id); a later record of the same key
// replaces the earlier one. A null class, or a read failing otherwise than for memory, gives an empty map.
// Throws std::bad_alloc, also when the class or the read answers E_OUTOFMEMORY.
LocationsByObjectId LoadLocationsByObjectId(ITable* locationClass, const LocationRowReader& read);

// The same with a location loader reading the rows on the network query (LoadLocationRecords).
LocationsByObjectId LoadLocationsByObjectId(ITable* locationClass, INetworkQuery* query);

// Copies the Status of the rows of an internal class back to the input rows they stand for:
// internalToInput maps an internal row's object id to its input row's, selection holds the input rows that
// take part (true). Each selected input row gets the status of its internal row (0 when it has none, or an
// empty one) and is written back; for a status other than 0, with a name field other than -1 and a message
// list, a text-only message names the row (GetLocationDisplayName) and className: 206 for status 1, 1394
// for 5, 207 for 3, 1133 for 2, none for others. A null class, or one without a "Status" field, is
// E_POINTER with message 1473 (raised against ITQSolver); a failure of a cursor, row or message list is
// returned, the rows written before it staying written.
HRESULT CopyLocationStatus(ITable* inputClass,
                           ITable* internalClass,
                           std::u16string_view className,
                           LONG nameField,
                           IGPMessages* messages,
                           const ElementIdHashTable<int32_t>& internalToInput,
                           const ElementIdHashTable<bool>& selection) noexcept;

// The distance in metres between two points, the second projected into the first's spatial reference:
// planar times the metres per unit on a projected reference, the great circle on a sphere of radius
// 6378137 m on a geographic one (antipodes 20037508.342789244). 0.0 for a null point, another kind of
// reference, a projection or unit that cannot be had, or a negative unit factor.
double DistanceInMeters(IPoint* from, IPoint* to) noexcept;

// The great-circle distance in metres between two points given in radians (longitude, latitude) on the
// sphere of radius 6378137 m, through the cosine of the central angle: 0.0 where rounding puts it at 1 or
// above, the antipodal 20037508.342789244 at -1 or below. The order of the points is part of the result's
// last bits.
double GreatCircleMeters(double lambda1, double phi1, double lambda2, double phi2) noexcept;

}  // namespace meridane
