#pragma once

// TQClosestFacilityOutput: writes the routes of one closest facility solve into CFRoutes, one row per kept
// incident-facility pair (names, identifiers, rank, curb sides, the attribute totals and, with a time of day,
// the start and end times), and the junction, edge and turn rows of each route's path into the traversal
// result, each stamped with the route's CFRoutes ObjectID in "RouteID".
//
// A chunked solve writes each chunk into the scratch class ScratchCFRoutes; FlushChunk moves the chunk's rows
// into FlushedCFRoutes and starts a new traversal result, and FinishChunkedOutput sorts the flushed rows by
// incident and impedance total, ranks them again per incident, drops those beyond each incident's target
// count and copies the rest into CFRoutes. Both scratch classes live in a scratch workspace and are deleted
// at the end, or by the destructor after a failure.
//
// Order of use: construct; Bind; per chunk WriteRoutesFromMatrix (or WriteRoute per pair) and, chunked,
// FlushChunk; FinishChunkedOutput once. One writer serves one solve on one thread.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/traversal.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "containers/ElementIdHashTable.h"
#include "solver/TQSolverOutput.h"

namespace meridane {

struct PathRecord;
class MultiAStarEngine;

class TQClosestFacilityOutput final : public TQSolverOutput {
public:
    static constexpr const OLECHAR* kScratchWorkspaceName = u"TQScratchCFWKS";
    static constexpr const OLECHAR* kScratchClassName = u"ScratchCFRoutes";
    static constexpr const OLECHAR* kFlushedClassName = u"FlushedCFRoutes";
    // A traversal result for more incident-facility pairs than this may live in scratch storage.
    static constexpr int64_t kInMemoryPairLimit = 100;

    // Incident ObjectID -> the number of facilities to keep for it.
    using TargetCounts = ElementIdHashTable<int32_t>;

    TQClosestFacilityOutput() = default;
    ~TQClosestFacilityOutput() override;

    // Binds the writer to the context, its Incidents, Facilities and CFRoutes classes, the engine whose full
    // result matrix WriteRoutesFromMatrix reads (null only with allowNoEngine) and the forward star, and
    // prepares the traversal result. routesStartAtIncidents: the solve travels to the facilities. chunked:
    // rows go to ScratchCFRoutes. E_INVALIDARG without error information for a missing engine, context or
    // forward star; host and base failures are returned as they come.
    [[nodiscard]] HRESULT Bind(MultiAStarEngine* engine,
                               ISolveContext* context,
                               IForwardStar* forwardStar,
                               bool routesStartAtIncidents,
                               bool writeTimes,
                               bool chunked,
                               bool allowNoEngine) noexcept;

    // The routes of the engine's full result matrix: per incident its facilities by cost (ties by facility
    // order), within both cutoffs (an equal cost kept), up to its target count.
    [[nodiscard]] HRESULT WriteRoutesFromMatrix(std::span<const SearchLocation> incidents,
                                                std::span<const SearchLocation> facilities,
                                                bool incidentsAreSearchOrigins) noexcept;

    // One route: its CFRoutes row and its traversal rows. path is the engine's record list from the search
    // destination's end back to the search origin's end (null: the two locations share a junction).
    [[nodiscard]] HRESULT WriteRoute(const SearchLocation& incident,
                                     const SearchLocation& facility,
                                     int32_t rank,
                                     const PathRecord* path,
                                     bool incidentsAreSearchOrigins,
                                     bool pathRunsWithRoute) noexcept;

    // The class the rows go to (ScratchCFRoutes when chunked, else CFRoutes), with a reference added.
    HRESULT GetOutputClass(ITable** table) noexcept;

    // Chunked: moves the chunk's rows into FlushedCFRoutes and starts a new traversal result. A failing read
    // or insert is returned before any row of the chunk is deleted.
    [[nodiscard]] HRESULT FlushChunk() noexcept;

    // Closes the traversal result; chunked, ranks the flushed rows per incident into CFRoutes (cut to each
    // incident's count in counts) and deletes the scratch classes.
    [[nodiscard]] HRESULT FinishChunkedOutput(const TargetCounts& counts) noexcept;

    // The ObjectIDs of the rows written since the last WriteRoutesFromMatrix, in creation order.
    const std::vector<LONG>& WrittenObjectIds() const noexcept { return written_; }

    // Whether the written row at that position is a route of no length (its two ends at one point), whose
    // traversal holds no edge of the network.
    bool WrittenWithoutLength(size_t position) const noexcept {
        return position < zeroLength_.size() && zeroLength_[position] != 0;
    }

    // Puts the current route's ObjectID into the row's "RouteID".
    HRESULT StampTraversalRow(LONG elementType, IRowBuffer* row) noexcept override;

private:
    // One location class: its table, Name field and "Attr_" field per output attribute.
    struct LocationClass {
        ComPtr<ITable> table;
        LONG nameField = -1;
        std::vector<LONG> attrFields;
        LONG traversalClassId = -1;
    };

    // What a route needs of one location row.
    struct LocationRow {
        HxCore::String name;
        bool named = false;
        std::vector<double> added;
    };

    // CFRoutes field indexes, in this order.
    enum RouteField {
        kName,
        kIncidentId,
        kFacilityId,
        kFacilityRank,
        kIncidentCurbApproach,
        kFacilityCurbApproach,
        kStartTime,
        kEndTime,
        kStartTimeUtc,
        kEndTimeUtc,
        kRouteFieldCount
    };

    [[nodiscard]] HRESULT BindLocationClass(IClassContainer* classes,
                                            std::u16string_view name,
                                            LocationClass* bound) noexcept;
    [[nodiscard]] HRESULT BindRoutesClass(IClassContainer* classes) noexcept;
    [[nodiscard]] HRESULT CreateScratchClasses(ITable* routes) noexcept;
    [[nodiscard]] HRESULT FindRouteFields() noexcept;
    [[nodiscard]] HRESULT PrepareTraversalResult() noexcept;
    // The Name and "Attr_" values of a row; facilities are read once per solve, incidents once in a row.
    [[nodiscard]] HRESULT ReadLocationRow(bool incident, LONG objectId, const LocationRow** row) noexcept;

    // One end of a route: its location record, its row's values and its traversal class.
    struct RouteEnd {
        const SearchLocation* location;
        const LocationRow* row;
        LONG traversalClass;
    };

    // The traversal rows of the route along pieces_, walked from the search origin; cumulative receives the
    // route's totals.
    [[nodiscard]] HRESULT WriteTraversal(const RouteEnd& origin,
                                         const RouteEnd& destination,
                                         const PathRecord* path,
                                         bool forward,
                                         std::span<double> cumulative) noexcept;
    [[nodiscard]] HRESULT WriteZeroLengthTraversal(const RouteEnd& origin,
                                                   const RouteEnd& destination,
                                                   const PathRecord* path,
                                                   bool forward,
                                                   std::span<double> cumulative) noexcept;
    // Cumul_ := Total_ - Cumul_ + Attr_ over the current route's rows of each traversal class.
    [[nodiscard]] HRESULT ReverseCumulativeValues(const std::vector<double>& totals) noexcept;
    [[nodiscard]] HRESULT PutRouteValues(IRow* row,
                                         const LocationRow& incidentRow,
                                         const LocationRow& facilityRow,
                                         const SearchLocation& incident,
                                         const SearchLocation& facility,
                                         int32_t rank,
                                         const PathRecord* incidentEnd,
                                         const PathRecord* facilityEnd,
                                         bool pathRunsWithRoute,
                                         const std::vector<double>& totals) noexcept;
    [[nodiscard]] HRESULT CopyRows(ITable* from, ITable* to, const TargetCounts* counts) noexcept;
    void DeleteScratchClasses() noexcept;

    MultiAStarEngine* engine_ = nullptr;
    bool routesStartAtIncidents_ = true;
    bool writeTimes_ = false;
    bool chunked_ = false;
    bool bound_ = false;

    LocationClass incidents_;
    LocationClass facilities_;
    ComPtr<ITable> output_;
    ComPtr<ITable> flushed_;
    ComPtr<ITable> final_;
    ComPtr<IWorkspace> scratchWorkspace_;
    LONG routeFields_[kRouteFieldCount] = {};
    std::vector<LONG> totalFields_;

    // The junction, edge and turn traversal classes' "RouteID" and their "Attr_" and "Cumul_" fields.
    struct TraversalFields {
        LONG routeId = -1;
        std::vector<LONG> attr;
        std::vector<LONG> cumul;
    };

    TraversalFields traversalFields_[3];

    HxCore::Variant currentRouteId_;
    std::vector<LONG> written_;
    std::vector<uint8_t> zeroLength_;
    // The edge pieces of the route being written.
    std::vector<const PathRecord*> pieces_;

    std::unordered_map<LONG, LocationRow> facilityRows_;
    LONG incidentRowId_ = -1;
    LocationRow incidentRow_;
};

}  // namespace meridane
