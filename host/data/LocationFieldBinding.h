#pragma once

// The location interfaces of rows and buffers, backed by the row's own fields, so a stored row keeps its
// location. Point-location rows keep their network location in SourceID, SourceOID, PosAlong and SideOfEdge
// and their snap in SnapX, SnapY, SnapZ and DistanceToNetworkInMeters; line-and-polygon location rows keep
// their location ranges in the BLOB field "Locations" (written as a byte array, read from a byte array or a
// stream); rows of classes with SourceID, SourceOID and EID answer the traversal-row fields. A backing field
// the class lacks makes the operation fail with E_FAIL. Each operation works on the row's values (the row
// writes them to its table on Store) and raises its failures with the interface's IID.

#include <string_view>

#include "host/data/TableStore.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/traversal.h"

namespace host {

// Which location interfaces rows of a class answer.
bool AnswersNetworkLocation(REFCLSID rowClass) noexcept;
bool AnswersLocationRanges(REFCLSID rowClass) noexcept;
bool AnswersTraversalRow(const TableStore& store) noexcept;

// location written into the four location fields of row (all or none).
HRESULT PutRowNetworkLocation(const TableStore& store,
                              TableStore::Row* row,
                              INetworkLocation* location) noexcept;
// A new network location of the row's location fields; null values read as those of an unlocated location.
HRESULT GetRowNetworkLocation(const TableStore& store,
                              const TableStore::Row& row,
                              INetworkLocation** location) noexcept;

// The snapped point (x, y and z, z 0 when the point has none) and the distance written into those of the
// snap fields the class has; E_FAIL when it has none.
HRESULT SetRowSnap(const TableStore& store, TableStore::Row* row, IPoint* point, double distance) noexcept;
// 0.0 written into those of the snap fields the class has; E_FAIL when it has none.
HRESULT ClearRowSnap(const TableStore& store, TableStore::Row* row) noexcept;

// ranges encoded into the "Locations" field.
HRESULT PutRowRanges(const TableStore& store, TableStore::Row* row, ILocationRanges* ranges) noexcept;
// A new location ranges object of the "Locations" field (empty for a null value). A malformed value is
// E_FAIL with a message saying what is wrong.
HRESULT GetRowRanges(const TableStore& store, const TableStore::Row& row, ILocationRanges** ranges) noexcept;

// The value of an integer or double traversal field (E_FAIL when the class lacks it or it is null).
HRESULT GetRowInteger(const TableStore& store,
                      const TableStore::Row& row,
                      std::u16string_view field,
                      LONG* value) noexcept;
HRESULT GetRowDouble(const TableStore& store,
                     const TableStore::Row& row,
                     std::u16string_view field,
                     double* value) noexcept;

}  // namespace host
