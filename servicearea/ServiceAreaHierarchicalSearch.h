#pragma once

// ServiceAreaHierarchicalSearch: every stretch of network edge that one facility, or a group of facilities
// searched together, reaches within their cutoffs, handed to the polygon paths as ServiceAreaSearchRecords.
// A label-setting search over directed edge traversals on the host's forward star: labels come from a block
// pool, the queue is a 4-ary heap whose hash finds a second label of the same traversal, and settlement is
// kept in paged bit maps over element ids. Edges that carry facility locations are cut into pieces at the
// locations and swept after the expansion; an edge reached from both ends is cut where the two costs cross.
//
// Constructed in the caller's frame and run once, on the caller's thread.

#include <cstdint>
#include <vector>

#include "host/interfaces/messages.h"
#include "host/interfaces/traversal.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

#include "containers/BarrierEdgeSet.h"
#include "containers/BlockPool.h"
#include "containers/HeapArray.h"
#include "containers/LabelQueue.h"
#include "containers/PagedBitMap.h"
#include "containers/PagedTable.h"
#include "containers/SkipList.h"
#include "servicearea/ServiceAreaSearchRecord.h"
#include "solver/SearchLocation.h"

struct IDoubleArray;
struct ILongArray;
struct INetworkAttribute;
struct IPoint;

namespace meridane {

class ServiceAreaHierarchicalSearch {
public:
    static constexpr uint32_t kCancelInterval = 1024;
    static constexpr int32_t kNoHierarchy = 0x7FFFFFFF;

    ServiceAreaHierarchicalSearch();
    ~ServiceAreaHierarchicalSearch();

    ServiceAreaHierarchicalSearch(const ServiceAreaHierarchicalSearch&) = delete;
    ServiceAreaHierarchicalSearch& operator=(const ServiceAreaHierarchicalSearch&) = delete;

    // Expands the facilities and fills results (emptied first). E_INVALIDARG for a negative impedance id or
    // a null forward star or result list; E_INVALIDARG with 1052 for a top hierarchy value not above 1 with
    // a hierarchy attribute, or a restriction that is time-aware for no element type; E_ABORT when
    // cancelled; E_OUTOFMEMORY with 1042 when a label, piece or record cannot be stored (results keep what
    // was appended); host failures as the host gives them.
    //
    // With a hierarchy attribute, level values grow toward the local roads and the top value is the
    // largest. Once a facility has climbed from the top level numTransitions times and scanned
    // minScannedEdgesFactor labels, its expansions keep to levels below the top. Network kind 3 never
    // enters edges below top - 1 and records the stretches of edges below the current level for nobody;
    // network kind 1 follows edges above the top level through the chains that continue them.
    [[nodiscard]] HRESULT Search(const HeapArray<solver::SearchLocation>& facilities,
                                 int32_t impedanceAttributeId,
                                 int32_t lengthAttributeId,
                                 int32_t hierarchyAttributeId,
                                 const HeapArray<uint32_t>* restrictionAttributeIds,
                                 uint32_t networkKind,
                                 double costLimit,
                                 const std::vector<double>& breaks,
                                 const std::vector<uint32_t>& excludedSourceIds,
                                 IForwardStar* forwardStar,
                                 uint8_t costBarriers,
                                 int32_t topHierarchyValue,
                                 int32_t numTransitions,
                                 int32_t minScannedEdgesFactor,
                                 ITrackCancel* cancelTracker,
                                 IStepProgressor* progressor,
                                 int32_t progressFacilityCount,
                                 PagedTable<ServiceAreaSearchRecord>* results) noexcept;

    // An OLE date, set before Search by a caller that uses a time of day; 0 = none.
    double startTime = 0.0;
    // The network has time zones: start times are UTC.
    bool hasTimeZones = false;

    // Labels taken from the queue in the last run.
    uint32_t IterationCount() const noexcept { return iterations_; }

    // A search label: the traversal of an edge, or of a stretch of it, in one direction.
    struct Label {
        uint64_t edgeId;
        // The junction at the stretch's end; -1 when the stretch does not reach it or it is barred.
        int64_t endJunction;
        // The edge before a stored turn of three or more edges; below 1 none.
        int64_t previousEdgeKey;
        int32_t facility;
        int32_t hierarchyValue;
        int32_t entryHierarchyValue;
        int32_t reportedHierarchyValue;
        int32_t sequence;
        int32_t direction;
        int32_t previousDirection;
        uint8_t preferred;
        uint8_t settle;
        // The edge's source; 0 unless some source is excluded.
        int32_t sourceId;
        double startCost;
        double cost;
        double endPosition;
    };

    // A stretch of one edge in one direction, positions in that direction.
    struct Piece {
        int64_t edgeId;
        double startCost;
        double cost;
        double from;
        double to;
        int32_t facilityOid;
        int32_t hierarchyValue;
        int32_t sequence;
        int32_t direction;
    };

private:
    struct LabelTraits {
        static int64_t key(const Label* label) noexcept;
        static bool same_state(const Label* a, const Label* b) noexcept;
        static bool before(const Label* a, const Label* b) noexcept;

        static double order_key(const Label* label) noexcept { return label->cost; }
    };

    // A stretch of an edge that may still be reached from its other end.
    struct HalfReached {
        int64_t edgeId;
        double startCost;
        double cost;
        double endPosition;
        int32_t piece;
        int32_t direction;
    };

    using Queue = LabelQueue<Label, LabelTraits>;
    using HalfReachedList = SkipList<HalfReached>;

    static int CompareHalfReached(const HalfReached* key,
                                  const HalfReached* nodeKey,
                                  const HalfReachedList::CursorRecord* cursor);

    // Set-up.
    [[nodiscard]] HRESULT Prepare(const HeapArray<uint32_t>* restrictions) noexcept;
    [[nodiscard]] HRESULT ReadRestrictionTimeAwareness(const HeapArray<uint32_t>* restrictions) noexcept;
    [[nodiscard]] HRESULT CreateWorkingElements() noexcept;
    [[nodiscard]] HRESULT ReadTurnFreedom() noexcept;
    [[nodiscard]] HRESULT CreateMaps() noexcept;
    void ClearRun() noexcept;

    // Costs; cost -1 and restricted when the element cannot be passed.
    [[nodiscard]] HRESULT EvaluateEdge(
        INetworkEdge* edge, double from, double to, double c, double* cost, bool* restricted) noexcept;
    [[nodiscard]] HRESULT EvaluateElement(INetworkElement* element,
                                          double c,
                                          double* cost,
                                          bool* restricted) noexcept;
    [[nodiscard]] HRESULT IsBarrier(INetworkElement* element, bool* barrier) noexcept;
    // The cost of [from, to] of the piece's edge in its direction, at start cost c.
    [[nodiscard]] HRESULT PartialCost(
        int64_t edgeId, int32_t direction, double from, double to, double c, double* cost) noexcept;

    // Seeding.
    [[nodiscard]] HRESULT Seed() noexcept;
    [[nodiscard]] HRESULT SeedJunction(int32_t facility) noexcept;
    [[nodiscard]] HRESULT CreateLocationPieces(const std::vector<int32_t>& edgeLocations) noexcept;
    [[nodiscard]] HRESULT SeedEdgeLocation(int32_t facility) noexcept;
    [[nodiscard]] HRESULT BuildSeedLabel(int32_t facility,
                                         int32_t direction,
                                         Label* label,
                                         bool* restricted) noexcept;
    [[nodiscard]] HRESULT FileLabel(Label* label) noexcept;
    // The location piece of the edge in the direction at fraction q (in that direction); -1 when none.
    int32_t LocationPiece(int64_t edgeId, int32_t direction, double q) const noexcept;
    // The first piece of the edge's run of location pieces; -1 when none.
    int32_t FirstLocationPiece(int64_t edgeId) const noexcept;

    // The expansion.
    [[nodiscard]] HRESULT Expand() noexcept;
    [[nodiscard]] HRESULT PollCancel() noexcept;
    void StepProgress(double cost) noexcept;
    [[nodiscard]] HRESULT ExpandAdjacencies(
        int32_t facility, double c, int32_t level, const Label* entry, bool* settleable) noexcept;
    // Files the labels an expansion of a chained network collected, settling those the chains continue.
    [[nodiscard]] HRESULT FilePending() noexcept;
    // The hierarchy value of a positioned element; values below 1 count as 1, as the level limit counts
    // them.
    [[nodiscard]] HRESULT ReadHierarchyValue(INetworkElement* element, int32_t* value) noexcept;
    // The reported value of an edge above the top level in a chained network: the value of the last edge
    // of the chain continuing it, whose first edge is noted for the expansion.
    [[nodiscard]] HRESULT FollowChain(int32_t ownValue, int32_t* reported) noexcept;
    // Raises the top value to the largest value of the edges that leave a seed junction.
    [[nodiscard]] HRESULT RaiseTopAtJunction() noexcept;
    [[nodiscard]] HRESULT SetLevelLimit(int32_t level) noexcept;
    // The level a facility's expansions keep to.
    int32_t LevelOf(int32_t facility) const noexcept;
    void CountScanned(const Label* label) noexcept;
    [[nodiscard]] HRESULT ProcessLabel(Label* label) noexcept;
    Label* NewLabel() noexcept;
    void Release(Label* label) noexcept;

    // Recording.
    void FileOnLocationEdge(const Label* label) noexcept;
    [[nodiscard]] HRESULT RecordReached(const Label* label) noexcept;
    [[nodiscard]] HRESULT AppendReachedPiece(const Label* label,
                                             double end,
                                             double cost,
                                             int32_t* index) noexcept;
    int32_t BreakBand(double cost) const noexcept;
    // Cuts two facing stretches of one edge where their costs cross.
    [[nodiscard]] HRESULT CutFacing(Piece* a, Piece* b) noexcept;
    [[nodiscard]] HRESULT CostAlong(const Piece& piece, double x, double* cost) noexcept;
    [[nodiscard]] HRESULT SweepLocationPieces() noexcept;
    [[nodiscard]] HRESULT SweepDirection(int32_t direction) noexcept;
    [[nodiscard]] HRESULT EmitPieces() noexcept;
    [[nodiscard]] HRESULT EmitPiece(const Piece& piece) noexcept;
    [[nodiscard]] HRESULT AppendRecord(const ServiceAreaSearchRecord& record) noexcept;
    // The point at fraction f of the straight segment between the piece edge's junctions.
    void InterpolatePoint(double f, double* x, double* y) const noexcept;

    [[nodiscard]] static HRESULT OutOfMemory() noexcept;

    // Bindings of the run.
    const solver::SearchLocation* facilities_ = nullptr;
    int32_t facilityCount_ = 0;
    int32_t impedanceId_ = -1;
    int32_t lengthId_ = -1;
    int32_t hierarchyId_ = -1;
    uint32_t networkKind_ = 3;
    int32_t topHierarchy_ = kNoHierarchy;
    int32_t numTransitions_ = 0;
    int32_t minScannedEdges_ = 0;
    // Per facility: labels scanned and climbs from the top level.
    std::vector<int64_t> scanned_;
    std::vector<int64_t> transitions_;
    // A chained network's expansion: its labels and the first edges of the chains it followed.
    std::vector<Label*> pending_;
    std::vector<int64_t> continuing_;
    double costLimit_ = 0.0;
    uint8_t costBarriers_ = 0;
    std::vector<double> breaks_;
    std::vector<uint32_t> excludedSources_;
    ComPtr<IForwardStar> forwardStar_;
    ComPtr<INetworkQuery> query_;
    ComPtr<INetworkAttribute> impedance_;
    ComPtr<ITrackCancel> cancelTracker_;
    ComPtr<IStepProgressor> progressor_;
    PagedTable<ServiceAreaSearchRecord>* results_ = nullptr;
    bool turnFree_ = false;

    // Time.
    double unitFactor_ = -1.0;
    bool timeDependent_ = false;
    bool timeAware_[3] = {false, false, false};
    std::vector<int32_t> timeRestrictions_[3];

    // Progress.
    int32_t progressSteps_ = 0;
    int32_t progressTaken_ = 0;
    double progressThreshold_ = 0.0;

    // Working elements.
    ComPtr<INetworkJunction> junction_;
    ComPtr<INetworkJunction> farJunction_;
    ComPtr<INetworkEdge> edge_;
    ComPtr<INetworkEdge> arrivalEdge_;
    ComPtr<INetworkEdge> turnFromEdge_;
    ComPtr<INetworkEdge> pieceEdge_;
    ComPtr<INetworkEdge> costEdge_;
    ComPtr<INetworkTurn> turn_;
    ComPtr<IForwardStarAdjacencies> adjacencies_;
    ComPtr<IPoint> point_;
    ComPtr<IDoubleArray> intervals_;
    // The portion an edge evaluation covers.
    double edgeFrom_ = 0.0;
    double edgeTo_ = 1.0;
    double nearX_ = 0.0;
    double nearY_ = 0.0;
    double farX_ = 0.0;
    double farY_ = 0.0;

    // Labels and settlement.
    BlockPool labels_{sizeof(Label)};
    Queue queue_;
    BarrierEdgeSet settledTraversals_;
    PagedBitMap* locationEdges_ = nullptr;
    PagedBitMap* settledJunctions_ = nullptr;
    PagedBitMap* queuedEdges_[2] = {nullptr, nullptr};
    PagedBitMap* settledEdges_[2] = {nullptr, nullptr};
    int32_t sequence_ = 0;
    uint32_t iterations_ = 0;

    // Pieces.
    PagedTable<Piece> locationPieces_;
    PagedTable<Piece> reachedPieces_;
    HalfReachedList halfReached_;
};

}  // namespace meridane
