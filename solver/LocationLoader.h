#pragma once

// Reads the network locations of one input class into SearchLocation records for the searches: the network
// element each row lies on (the smaller EID where two edges share the row's position), where along the edge,
// the sides it may be reached from and the optional per-location values (start cost, cutoff, target count).
// Rows that cannot be used get their Status written and a message; their record index, or -1 for a row that
// got no record, goes into the invalid list so that the caller can drop them or fail. A second pass checks
// loaded records against a forward star and narrows sides to the traversable ones.
//
// One loader serves one Load or one CheckOnForwardStar, built on the caller's stack. One thread.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/interfaces/data.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/traversal.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"

#include "containers/ElementIdHashTable.h"
#include "containers/HeapArray.h"
#include "solver/SearchLocation.h"

namespace meridane {

// Status values the loader writes into an input class's Status field.
struct LocationStatus {
    static constexpr int32_t kOk = 0;
    static constexpr int32_t kNotLocated = 1;
    static constexpr int32_t kElementNotLocated = 2;
    static constexpr int32_t kElementNotTraversable = 3;
    static constexpr int32_t kInvalidFieldValues = 4;
};

// One optional per-location value: the caller gives the field index (negative: the class has no such
// field), the loader fills in the field and its domain (null when it has none).
struct LocationValueField {
    LONG index = -1;
    ComPtr<IField> field;
    ComPtr<IDomain> domain;
};

// The optional values in their order: start cost, cutoff, target count.
struct LocationValueFields {
    static constexpr size_t kStartCost = 0;
    static constexpr size_t kCutoff = 1;
    static constexpr size_t kTargetCount = 2;
    std::array<LocationValueField, 3> fields;
};

// What a record holds where its row has no value of its own.
struct LocationDefaults {
    double startCost = 0.0;
    double cutoff = DBL_MAX;
    int32_t targetCount = 0;
};

// The largest number of a value: a text is trimmed, "[a, b, c]" is read as the numbers a b c, the rest is
// split at blanks and the largest token (from 0.0) is the result; other types are converted to a double.
// A text holding the locale's list separator, or a token that is no number, raises 0x8004502E (message
// 1058); a text without tokens raises 0x8004502F (message 1062).
HRESULT ParseNumberList(const VARIANT& value, double* number) noexcept;

class LocationLoader {
public:
    LocationLoader();
    ~LocationLoader();
    LocationLoader(const LocationLoader&) = delete;
    LocationLoader& operator=(const LocationLoader&) = delete;

    // Reads every row of inputClass into records (emptied first), in object-id order; invalid receives
    // the invalid record indexes and -1 per unlocated row. messages may be null. A null query or class is
    // E_INVALIDARG (1052); a row without a network location ends the load with E_UNEXPECTED (1054); an
    // allocation failure is E_OUTOFMEMORY; a failing host call ends the load with its HRESULT.
    HRESULT Load(INetworkQuery* query,
                 IGPMessages* messages,
                 bool ignoreInvalidLocations,
                 std::u16string_view className,
                 ITable* inputClass,
                 LocationValueFields* valueFields,
                 const LocationDefaults& defaults,
                 HeapArray<solver::SearchLocation>* records,
                 HeapArray<int32_t>* invalid) noexcept;

    // Checks every record with a positive ElementEID against the forward star: a record on a position
    // that cannot be traversed by impedanceAttributeId gets Status 3, message 207 and its index appended
    // to invalid; a record traversable in one direction only is narrowed to it (sides and curb approach).
    HRESULT CheckOnForwardStar(IForwardStar* forwardStar,
                               LONG impedanceAttributeId,
                               IGPMessages* messages,
                               bool ignoreInvalidLocations,
                               std::u16string_view className,
                               ITable* inputClass,
                               HeapArray<solver::SearchLocation>* records,
                               HeapArray<int32_t>* invalid) noexcept;

private:
    // A record located on a feature, chained per feature: the index of the next node, -1 at the end.
    struct ChainNode {
        int32_t record;
        int32_t next;
    };

    // The features met on one network source: feature object id to the first chain node, and the ids to
    // ask the network for.
    struct SourceFeatures {
        LONG sourceId = 0;
        ElementIdHashTable<int32_t>* chains = nullptr;
        ComPtr<IOidSet> oids;
    };

    HRESULT FindFields(LocationValueFields* valueFields) noexcept;
    HRESULT CollectUnlocatableSources() noexcept;
    HRESULT ReadRows(const LocationValueFields& valueFields,
                     const LocationDefaults& defaults,
                     HeapArray<solver::SearchLocation>* records,
                     HeapArray<int32_t>* invalid) noexcept;
    HRESULT ReadLocation(IRow* row,
                         INetworkLocation* location,
                         const LocationValueFields& valueFields,
                         const LocationDefaults& defaults,
                         solver::SearchLocation* record,
                         bool* valid) noexcept;
    HRESULT AddToChain(LONG sourceId, LONG sourceOid, int32_t record) noexcept;
    HRESULT AssignElements(HeapArray<solver::SearchLocation>* records) noexcept;
    HRESULT AssignElement(INetworkElement* element,
                          const SourceFeatures& source,
                          HeapArray<solver::SearchLocation>* records) noexcept;
    HRESULT ReportUnassigned(HeapArray<solver::SearchLocation>* records,
                             HeapArray<int32_t>* invalid) noexcept;
    HRESULT IsTraversable(solver::SearchLocation* record, bool* traversable) noexcept;
    HRESULT IsDirectionUsable(LONG eid, LONG direction, double position, bool* usable) noexcept;
    HRESULT SetStatus(IRow* row, int32_t status) noexcept;
    HRESULT SetStatusByOid(LONG oid, int32_t status) noexcept;
    HRESULT ReportInvalidValue(IRow* row, LONG fieldIndex, LONG oid) noexcept;
    HRESULT LocationName(IRow* row, LONG oid, HxCore::String* name) noexcept;
    HRESULT AddLocationMessage(uint16_t id, uint32_t code, IRow* row, LONG oid) noexcept;
    HRESULT AddMessage(uint32_t code, std::u16string_view text) noexcept;
    bool IsUnlocatable(LONG sourceId) const noexcept;
    void ReleaseSources() noexcept;

    ComPtr<INetworkQuery> query_;
    ComPtr<IGPMessages> messages_;
    HxCore::String className_;
    ComPtr<IForwardStar> forwardStar_;
    ComPtr<INetworkEdge> edge_;
    ComPtr<INetworkJunction> junction_;
    ComPtr<ITable> inputClass_;
    LONG impedanceAttributeId_ = -1;
    HeapArray<int32_t> unlocatableSources_;
    bool bisectPositions_ = false;
    LONG statusField_ = -1;
    LONG curbApproachField_ = -1;
    LONG nameField_ = -1;
    std::vector<SourceFeatures> sources_;
    std::vector<ChainNode> chainNodes_;
};

// The records of a location class read by a loader with the network query: no messages, invalid
// locations left out, the target count taken from the field at targetCountField. The reader that
// LoadLocationsByObjectId takes.
HRESULT LoadLocationRecords(INetworkQuery* query,
                            ITable* table,
                            LONG targetCountField,
                            std::vector<solver::SearchLocation>* records) noexcept;

}  // namespace meridane
