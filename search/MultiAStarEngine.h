#pragma once

// The multi-source search engine: shortest-path costs from many origins to many destinations over a host
// forward star, with cutoffs, start costs and target counts on both sides. A solver builds one engine as a
// local object for one solve, calls Initialize, sets FullMatrix, TravelFromOrigins, StartTime and
// StartTimeFlag, calls Solve one or more times, reads the results through GetResult or the matrix result it
// gave Solve, and destroys the engine. A plain object used by one thread: records, pools and bit maps live on
// its two private heaps, which go as a whole when the engine is destroyed.
//
// The fields keep their documented names; the callers set only the four named above.

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/variant.h"
#include "platform/os/file.h"
#include "platform/os/memory.h"

#include "com/ExtentAccumulator.h"
#include "containers/BarrierEdgeSet.h"
#include "containers/ElementIdHashTable.h"
#include "containers/LabelQueue.h"
#include "containers/PagedBitMap.h"
#include "containers/PagedTable.h"
#include "containers/RecordPool.h"
#include "containers/SkipList.h"
#include "containers/SparsePagedArray.h"
#include "containers/Stopwatch.h"
#include "search/BarrierRecord.h"
#include "search/DestinationLocation.h"
#include "search/EngineStats.h"
#include "search/InvariantRecords.h"
#include "search/PartialEdgeRecord.h"
#include "search/SearchRecords.h"
#include "solver/SearchLocation.h"
#include "solver/interfaces/od_cost_matrix.h"

namespace meridane {

template <typename T>
using EngineVector = std::vector<T, platform::mem::Allocator<T>>;

// The adjacency-query statistics of one forward-star user (origin side, destination side, barrier search).
struct FStarStats {
    int32_t EjectCacheCount = -1;
    int32_t LastCacheMemUsageInMB = -1;
    int32_t Count = -1;  // adjacency queries made
    EngineVector<int32_t> CountByMaxTraversableHierLevels;
    int32_t HasTurnRestCount = -1;
    int32_t SetScannedCount = -1;
    int32_t ReuseCount = -1;
    int32_t ReuseBareJunctionCount = -1;
    int32_t RawCount = -1;
    int32_t RawJunctionCount = -1;
    int32_t RawJunctionEdgeCount = -1;
    int32_t RawSameLastFromEdgeCount = -1;
    int32_t LastCacheBucketCount = -1;
    double LastCacheMeanChainLength = -1.0;
    // Probes per cache lookup, the last slot counting 9 or more.
    int32_t ProbeHistogram[10] = {};

    void Reset(int32_t levelCount);
};

// The counters of the origin searches.
struct OriginStats : SearchStats {
    int32_t FullOriginSearchCount = -1;
    int32_t DeriveSolnCount = -1;
    int32_t SearchFromLoopCount = -1;
    int32_t MatchEdgeDestCalls = -1;
    int32_t UsefulMatchEdgeDestCalls = -1;
    int32_t UpdateMaxDestBoundCount = -1;
    EngineVector<int32_t> HeapExcludeCountByHierLevels;

    void Reset(int32_t levelCount);
};

class MultiAStarEngine {
    // The suites' access to single steps that no solve on this host's networks reaches.
    friend struct MultiAStarEngineProbe;

public:
    using RowTable = ElementIdHashTable<int32_t>;
    using EidList = PagedTable<int32_t>;

    static constexpr int32_t kNoLimit = 0x7FFFFFFF;
    // The block of a pool's memory as the cache limit and the statistics count it.
    static constexpr int32_t kPoolBlockBytes = 8176;
    static constexpr int32_t kPopsPerCancelPoll = 1024;
    static constexpr int32_t kScansPerStopCheck = 512;

    // Creates the host point and row objects by CLSID (a failed creation leaves them null). Throws
    // std::bad_alloc when a first block cannot be had.
    MultiAStarEngine();
    ~MultiAStarEngine();

    MultiAStarEngine(const MultiAStarEngine&) = delete;
    MultiAStarEngine& operator=(const MultiAStarEngine&) = delete;

    // Binds the engine to the forward star and its cost attributes (impedance first), scaled restrictions
    // (two arrays of one length) and hierarchy settings. Once, before any Solve; after a failure the engine
    // is only fit for destruction.
    [[nodiscard]] HRESULT Initialize(IForwardStar* forwardStar,
                                     std::span<const int32_t> attributeIDs,
                                     std::span<const int32_t> scaledRestrictionIDs,
                                     std::span<const double> scaledRestrictionFactors,
                                     int32_t hierMaxAttrValHint,
                                     double hierScaleFactor,
                                     int32_t hierMinToTransitions,
                                     int32_t hierMinScannedEdges,
                                     double hierMinCostsFactor,
                                     int32_t barrierMinScannedEdgeCount) noexcept;

    // Costs from every origin to every destination (or back, with TravelFromOrigins 0). matrixResult and the
    // two tables (input index to matrix position) are given together or not at all; names, the progressor and
    // the cancel tracker may be null.
    [[nodiscard]] HRESULT Solve(std::span<const solver::SearchLocation> origins,
                                RowTable* originRowTable,
                                std::span<const solver::SearchLocation> destinations,
                                RowTable* destinationColumnTable,
                                const EidList* junctionBarriers,
                                const EidList* edgeBarriers,
                                int32_t topHierarchyLevel,
                                uint8_t inputInvariantSearch,
                                ITrackCancel* cancelTracker,
                                IStepProgressor* stepProgressor,
                                IStringArray* originNames,
                                IStringArray* destinationNames,
                                ITQODCostMatrixResult2Impl* matrixResult) noexcept;

    // The path record list and cost of a pair after a full-matrix Solve; (0, DBL_MAX) out of range or
    // without matrices.
    void GetResult(int32_t originIndex,
                   int32_t destinationIndex,
                   uint64_t* recordHandle,
                   double* cost) const noexcept;

    // The hierarchy level of a junction, edge or turn element.
    [[nodiscard]] HRESULT GetElementHierLevel(INetworkElement* element, int32_t* level) noexcept;

    // The adjacency list of a junction, reached over the record's edge (null: the bare junction), limited to
    // edges of at most the level; counted in stats. The list stays valid until the next query.
    [[nodiscard]] HRESULT QueryAdjacencies(const SearchRecord* record,
                                           int64_t junctionEID,
                                           int32_t level,
                                           const double* baseValues,
                                           AdjacencyEntry** list,
                                           uint16_t* restricted,
                                           FStarStats* stats) noexcept;

    // Sets the forward star's direction for a phase and the engine's view of it: TRUE traverses forward.
    [[nodiscard]] HRESULT SetTraversalDirection(VARIANT_BOOL forward) noexcept;

    // Empties the adjacency cache and its entry pool (the end of a phase).
    void DropAdjacencyCache(FStarStats* stats) noexcept;

    // Costs of the pieces the evaluators see; values has n entries. untraversable is set when the element
    // cannot be passed, scaledCost is -1.0 then.
    [[nodiscard]] HRESULT EvaluateEdge(INetworkEdge* edge,
                                       double from,
                                       double to,
                                       const double* incoming,
                                       double* values,
                                       bool* untraversable,
                                       double* scaledCost) noexcept;
    [[nodiscard]] HRESULT EvaluateJunction(INetworkJunction* junction,
                                           const double* incoming,
                                           double* values,
                                           bool* untraversable,
                                           double* scaledCost) noexcept;
    [[nodiscard]] HRESULT EvaluateTurn(INetworkTurn* turn,
                                       const double* incoming,
                                       double* values,
                                       bool* untraversable,
                                       double* scaledCost) noexcept;

    // 1. Log settings (written by the engine logs, read here only).
    std::u16string LogFolder;
    std::u16string SummaryLogPath;
    std::u16string DetailsLogPath;
    uint8_t WriteLogs = 0;
    uint8_t DumpShapefiles = 0;
    uint8_t KeepRecordLists = 0;
    // Open only during a Solve that writes logs.
    platform::os::File DetailsLog;
    char LogLine[400] = {};

    // 2. Modes.
    uint8_t ExactSearch = 1;
    uint8_t FullMatrix = 0;         // set by the caller
    uint8_t TravelFromOrigins = 1;  // set by the caller
    int32_t BarrierMinScannedEdgeCount = 1;
    int32_t BarrierMaxDepth = 15;

    // 3. Host network.
    ComPtr<IForwardStar> ForwardStar;
    ComPtr<INetwork> Network;
    ComPtr<INetworkQuery> NetworkQuery;
    uint8_t IsProjectedCoordSystem = 0;
    double CoordUnitFactor = -1.0;
    uint8_t CanSkipImplicitTurns = 0;

    // 4. Cost attributes.
    int32_t AttributeCount = -1;
    EngineVector<int32_t> AttributeIDs;
    EngineVector<uint8_t> AttrJunctionTimeDep;
    EngineVector<uint8_t> AttrEdgeTimeDep;
    EngineVector<uint8_t> AttrTurnTimeDep;
    EngineVector<double> AttrDaysPerUnit;

    // 5. Start time, set by the caller: a date in days, 0.0 or less for none.
    double StartTime = 0.0;
    uint8_t StartTimeFlag = 0;

    // 6. Time and constant-cost flags.
    uint8_t EdgeTimeDep = 0;
    uint8_t JunctionTimeDep = 0;
    uint8_t TurnTimeDep = 0;
    uint8_t NoJunctionCosts = 1;
    uint8_t NoTurnCosts = 1;

    // 7. Scaled restrictions.
    uint8_t HasScaledRestrictions = 0;
    int32_t ScaledRestrictionCount = -1;
    EngineVector<int32_t> ScaledRestrictionIDs;
    EngineVector<double> ScaledRestrictionFactors;
    EngineVector<uint8_t> RestrJunctionTimeDep;
    EngineVector<uint8_t> RestrEdgeTimeDep;
    EngineVector<uint8_t> RestrTurnTimeDep;
    uint8_t NoJunctionRestrictions = 1;
    uint8_t NoEdgeRestrictions = 1;
    uint8_t NoTurnRestrictions = 1;

    // 8. Hierarchy.
    int32_t HierAttributeID = -1;
    int32_t HierLevelCount = -1;
    int32_t TopHierarchyLevel = -1;
    int32_t HierMaxAttrValHint = -1;
    double HierScaleFactor = 10.0;
    int32_t HierMinToTransitions = -1;
    int32_t HierMinScannedEdges = -1;
    double HierMinCostsFactor = 0.0;

    // 9. Per-level arrays, HierLevelCount + 1 entries during a solve.
    EngineVector<double> LevelScales;
    EngineVector<double> OriginMinCosts;
    EngineVector<double> DestMinCosts;
    int32_t CurrentLevel = -1;
    int32_t ScannedEdges = -1;
    int32_t Transitions = -1;
    int32_t OriginLevelWatermark = -1;
    EngineVector<int32_t> QueuedPerLevel;
    EngineVector<double> FirstCostPerLevel;

    // 10.
    uint8_t TimeDependent = 0;

    // 11. Origins.
    EngineVector<solver::SearchLocation> Origins;
    double MaxOriginCutoff = 0.0;
    double MaxOriginStartCost = 0.0;
    ExtentAccumulator OriginExtent{0.0, 0.0};

    // 12. Destinations.
    EngineVector<DestinationLocation> Destinations;
    EngineVector<DestinationEntry> DestinationEntries;
    uint8_t HasDestCutoff = 0;
    double MaxDestCutoff = 0.0;
    double TargetSlack = 0.0;
    uint64_t* ResultRecords = nullptr;
    double* ResultCosts = nullptr;
    int32_t MinDestSearchHierLevel = kNoLimit;
    EngineVector<double> DestAttrValues;

    // 13. Input-invariant matrix: per origin the lowest cost offset of its edge records (at most 0), the
    // slots of every (destination entry, origin) row by row, and their values.
    EngineVector<double> OriginSeedCost;
    EngineVector<InvariantSlot> InvariantSlots;
    EngineVector<double> InvariantValues;

    // 14. The two private heaps.
    HANDLE RecordHeap = nullptr;
    HANDLE BitMapHeap = nullptr;

    // 16. Target counting.
    uint8_t DestTargetCounting = 0;
    int32_t OpenDestTargetLists = kNoLimit;
    int32_t PendingDestCount = kNoLimit;
    double MaxPendingBound = DBL_MAX;
    int32_t PendingOriginCount = kNoLimit;

    // 17. Timers.
    Stopwatch SolveTimer;
    Stopwatch RawQueryAdjacenciesTimer;
    Stopwatch BarrierSearchTimer;
    Stopwatch SearchFromDestinationsTimer;
    Stopwatch SearchFromOriginsTimer;
    Stopwatch FullOriginSearchTimer;
    Stopwatch SearchFromOriginTimer;
    Stopwatch DeriveDestinationSolutionTimer;
    Stopwatch DeriveOriginSolutionTimer;

    // 18. Statistics.
    OriginStats OriginStatistics;
    FStarStats OriginFStarStats;
    FStarStats DestFStarStats;
    FStarStats BarrierFStarStats;
    DestStats DestStatistics;

    // 19. Searches.
    int32_t PopCounter = 0;

    // 20. Adjacency access.
    VARIANT_BOOL TraversalDirection = 1;  // neither VARIANT_TRUE nor VARIANT_FALSE until first set
    uint8_t WholeEdgesOnly = 1;
    uint8_t AdjacencyCacheOn = 1;
    uint8_t TimeDependentEval = 0;
    int32_t MaxAdjacenciesCacheSizeInMB = 256;

    // 21. What the barrier search leaves for the searches: the edges they neither scale nor drop ([0] along,
    // [1] against), the same for the barrier searches alone, and the levels the junctions are queried at.
    std::unique_ptr<PagedBitMap> UnscaledEdges[2];
    std::unique_ptr<PagedBitMap> BarrierUnscaledEdges[2];
    std::unique_ptr<SparsePagedArray<int32_t>> DestJunctionQueryLevel;
    std::unique_ptr<SparsePagedArray<int32_t>> OriginJunctionQueryLevel;

    // 24.
    uint8_t InputInvariant = 0;
    uint8_t InvariantMatrix = 0;

    // Element ids of the network, read by Initialize.
    int32_t MaxJunctionEID = 0;
    int32_t MaxEdgeEID = 0;

private:
    using SearchQueue = LabelQueue<SearchRecord, SearchRecordTraits>;

    // A list of a bare-junction query filed by the junction's EID.
    struct JunctionListSlot {
        AdjacencyEntry* List;
        int32_t Level;
        uint16_t RestrictedTurn;
        uint16_t Filled;
    };

    static constexpr uint32_t kJunctionListPageShift = 12;

    // Per canonical destination, what matching a record at a junction and the stop checks read, in one
    // compact line: an origin search meets every destination once, at a random place in memory.
    struct alignas(32) DestinationGate {
        double BestCost;  // the entry's BestCost; -DBL_MAX once settled
        double Cutoff;
        double SeedCost;
        // The next entry standing on the same junction, or -1.
        int32_t NextAtJunction;
    };

    // A target of a cost row: (input destination index, value 0).
    struct IndexCost {
        int32_t index;
        double cost;
    };

    // Initialisation.
    [[nodiscard]] HRESULT InitializeBody(IForwardStar* forwardStar,
                                         std::span<const int32_t> attributeIDs,
                                         std::span<const int32_t> scaledRestrictionIDs,
                                         std::span<const double> scaledRestrictionFactors);
    [[nodiscard]] HRESULT ReadAttributeTimes(int32_t attributeId,
                                             uint8_t* junctionDep,
                                             uint8_t* edgeDep,
                                             uint8_t* turnDep,
                                             double* daysPerUnit) noexcept;
    [[nodiscard]] HRESULT CreateElementObjects() noexcept;
    [[nodiscard]] HRESULT ReadCoordinateSystem() noexcept;
    [[nodiscard]] HRESULT CheckImplicitTurns() noexcept;
    [[nodiscard]] HRESULT CreatePools();
    [[nodiscard]] HRESULT AttributeIsConstant(int32_t attributeId,
                                              LONG elementType,
                                              bool defaultOnly,
                                              const VARIANT& value,
                                              bool* constant) noexcept;

    // Adjacencies and evaluation.
    [[nodiscard]] HRESULT BuildAdjacencyList(const double* incoming,
                                             AdjacencyEntry** list,
                                             uint16_t* restricted);
    [[nodiscard]] HRESULT RehashAdjacencyCache() noexcept;
    [[nodiscard]] HRESULT EvaluateElement(INetworkElement* element,
                                          LONG elementType,
                                          INetworkEdge* edge,
                                          double from,
                                          double to,
                                          const double* incoming,
                                          double* values,
                                          bool* untraversable,
                                          double* scaledCost) noexcept;
    [[nodiscard]] HRESULT ElementTime(INetworkElement* element,
                                      bool typeTimeDependent,
                                      const double* incoming,
                                      int32_t attribute,
                                      DATE* time,
                                      bool* timed) noexcept;
    [[nodiscard]] HRESULT RestrictionScaleFactor(INetworkElement* element,
                                                 LONG elementType,
                                                 double* factor) noexcept;
    [[nodiscard]] HRESULT LocationPoint(solver::SearchLocation* location) noexcept;
    [[nodiscard]] HRESULT MarkSettledEdge(const SearchRecord* record) noexcept;

    // Inline: every adjacency of an expansion asks it, mostly for a whole edge.
    bool IsEdgeSettled(int64_t edgeEID,
                       int32_t direction,
                       int64_t lastExtEID,
                       int32_t lastExtDirection) noexcept {
        const bool distinct = lastExtEID >= 1 && (lastExtEID != edgeEID || lastExtDirection != direction);
        if (distinct) {
            return SettledEdgeSet->find(static_cast<uint32_t>(edgeEID), static_cast<uint32_t>(lastExtEID),
                                        static_cast<uint32_t>(direction));
        }
        return SettledEdgeSet->test(static_cast<uint32_t>(edgeEID), static_cast<uint32_t>(direction));
    }

    void ReleaseUncachedList() noexcept;

    // The filed list slot of a junction (null when its page was never made), and the slot to file one in
    // (null when the page cannot be had); emptying every slot, and freeing the pages.
    // Inline: every expansion asks it for its junction and its queued records' junctions.
    JunctionListSlot* JunctionListOf(int64_t junctionEID) const noexcept {
        const auto page = static_cast<uint64_t>(junctionEID) >> kJunctionListPageShift;
        if (page >= junctionListPageCount_ || !junctionListPages_[page]) {
            return nullptr;
        }
        return &junctionListPages_[page]
                                  [static_cast<uint64_t>(junctionEID) & ((1u << kJunctionListPageShift) - 1)];
    }

    JunctionListSlot* JunctionListToFile(int64_t junctionEID) noexcept;
    void ClearJunctionLists() noexcept;
    void FreeJunctionLists() noexcept;
    // The cache bucket a record's query looks in, and the prefetch that overlaps its misses with other work:
    // the chain head and the list a record's query will use.
    uint32_t CacheBucketOf(const SearchRecord* record, int64_t junctionEID) const noexcept;
    // Whether a query from the record is made as for the bare junction.
    bool QueriesBareJunction(const SearchRecord* record) const noexcept;
    void PrefetchAdjacencies(const SearchRecord* record) const noexcept;
    // For a record just queued from an adjacency entry: its filed bare-junction list towards the outer
    // caches, so that the list is near when the record is popped; found through the entry's hint, which is
    // learnt from the junction's slot when missing, and kept as the record's hint.
    void PrefetchFiledList(SearchRecord* record, AdjacencyEntry* entry) const noexcept;
    // For a bare-junction list just filed: the hints of its entries to the far junctions' filed lists, and
    // of those lists' entries back to this junction.
    void LinkFarLists(int64_t junctionEID, AdjacencyEntry* list) noexcept;

    // Solve preparation.
    [[nodiscard]] HRESULT SolveBody(std::span<const solver::SearchLocation> origins,
                                    std::span<const solver::SearchLocation> destinations,
                                    const EidList* junctionBarriers,
                                    const EidList* edgeBarriers,
                                    int32_t topHierarchyLevel,
                                    uint8_t inputInvariantSearch,
                                    ITrackCancel* cancelTracker,
                                    IStepProgressor* stepProgressor,
                                    IStringArray* originNames,
                                    IStringArray* destinationNames);
    [[nodiscard]] HRESULT PrepareForwardStar(VARIANT_BOOL forward) noexcept;
    [[nodiscard]] HRESULT PrepareOrigins(std::span<const solver::SearchLocation> origins);
    [[nodiscard]] HRESULT PrepareDestinations(std::span<const solver::SearchLocation> destinations);
    [[nodiscard]] HRESULT SeedDestinations();
    [[nodiscard]] HRESULT SeedJunctionEntry(LONG junctionEID, int32_t entryIndex);
    [[nodiscard]] HRESULT MakeDestEdgeRecord(DestinationEntry* entry, int32_t entryIndex, int32_t side);
    [[nodiscard]] HRESULT AllocateResultMatrices() noexcept;
    void PrepareLevelArrays();
    void ResetStatistics();
    void ResetSolveResults() noexcept;
    void ClearDestinationSeeds() noexcept;

    // Origin phase.
    [[nodiscard]] HRESULT SearchFromOrigins(ITrackCancel* cancelTracker,
                                            IStepProgressor* stepProgressor,
                                            IStringArray* originNames);
    [[nodiscard]] HRESULT OrderOrigins(EngineVector<const solver::SearchLocation*>* order);
    [[nodiscard]] HRESULT RunGroup(const EngineVector<const solver::SearchLocation*>& order,
                                   size_t begin,
                                   size_t end,
                                   bool mixed,
                                   ITrackCancel* cancelTracker,
                                   IStepProgressor* stepProgressor,
                                   IStringArray* originNames);
    [[nodiscard]] HRESULT FullOriginSearch(const solver::SearchLocation& origin,
                                           double cutoff,
                                           int32_t targetCount,
                                           ITrackCancel* cancelTracker);
    void ApplyCutoffAndTargetCount(uint64_t* records, double* values, double cutoff, int32_t targetCount);
    [[nodiscard]] HRESULT WriteOriginRow(int32_t originIndex, const double* values) noexcept;
    // The row into the full-matrix arrays, and into the matrix result; then the progressor's step.
    [[nodiscard]] HRESULT FinishOriginRow(const solver::SearchLocation* origin,
                                          const uint64_t* records,
                                          const double* values,
                                          IStepProgressor* stepProgressor,
                                          IStringArray* originNames,
                                          bool step) noexcept;
    void Announce(const solver::SearchLocation* origin,
                  IStepProgressor* stepProgressor,
                  IStringArray* originNames) noexcept;
    void ResetDestinationsForOrigin() noexcept;

    // Origin searches.
    [[nodiscard]] HRESULT SeedOriginSearch(const solver::SearchLocation& origin);
    [[nodiscard]] HRESULT SeedOriginJunction(LONG eid, double startCost);
    [[nodiscard]] HRESULT SeedOriginEdgeEnd(const solver::SearchLocation& origin);
    [[nodiscard]] HRESULT EdgeEndJunction(const solver::SearchLocation& location, LONG* eid);
    [[nodiscard]] HRESULT SeedOriginEdge(const solver::SearchLocation& origin, int32_t direction);
    [[nodiscard]] HRESULT SeedEdgeRecord(const solver::SearchLocation& location,
                                         int32_t direction,
                                         SearchRecord* record) noexcept;
    [[nodiscard]] HRESULT ExactSearchFromOrigin(const solver::SearchLocation& origin,
                                                int32_t targetCount,
                                                double cutoff,
                                                ITrackCancel* cancelTracker);
    [[nodiscard]] HRESULT ExpandOriginRecord(SearchRecord* record,
                                             int64_t junctionEID,
                                             bool* arrivalIndependent,
                                             const double* baseValues,
                                             double baseCost);
    // distinct: the caller knows that no record of the same state is or will be queued while this one is
    // (see ExpandOriginRecord), so the queue skips its same-state look-up.
    [[nodiscard]] HRESULT QueueRecord(SearchRecord* record, bool* queued, bool distinct = false);
    // Files a record in the queue and counts the outcome in one side's statistics; the record the queue
    // keeps out, or the one the new record replaces, goes back to the side's pool. queuedPerLevel, when
    // given, also counts the queued records that reach a junction, by level.
    [[nodiscard]] HRESULT InsertSearchRecord(SearchRecord* record,
                                             RecordPool& pool,
                                             SearchStats& stats,
                                             EngineVector<int32_t>* queuedPerLevel,
                                             bool* queued,
                                             bool distinct = false);
    [[nodiscard]] HRESULT PairedDestinationBound(int32_t destinationIndex, double* bound) noexcept;
    [[nodiscard]] HRESULT StopCheck(double popCost, int32_t targetCount, bool* finished);
    [[nodiscard]] HRESULT PollCancel(ITrackCancel* cancelTracker) noexcept;
    void ReleaseSearchRecords() noexcept;

    // Matching, settling and target counts.
    [[nodiscard]] HRESULT MatchEdgeDest(SearchRecord* record,
                                        double cutoff,
                                        int32_t targetCount,
                                        bool* improved);
    bool MatchJunctionDest(SearchRecord* record);
    // What matching a record at its end junction will read and write, towards the cache.
    void PrefetchDestinationAt(const SearchRecord* record) const noexcept;
    bool MatchJunctionEntry(SearchRecord* record, int32_t entryIndex);
    [[nodiscard]] HRESULT FoundDestination(DestinationEntry* destination, int32_t targetCount);
    double TargetCountCutoff(int32_t targetCount) noexcept;
    double DestinationTargetCutoff() noexcept;
    void FreeDestinationTargetLists() noexcept;
    void NoteCandidate(int32_t destinationIndex);

    // Result derivation.
    [[nodiscard]] HRESULT BuildPathLists();
    // Input-invariant search: the part of a destination's path that its own search found.
    [[nodiscard]] HRESULT PrependDestinationSide(const DestinationEntry& destination,
                                                 PathRecord** head) noexcept;
    [[nodiscard]] HRESULT NewPathRecord(PathRecord** record) noexcept;
    [[nodiscard]] HRESULT DirectPathRecord(
        int64_t edgeEID, int32_t direction, double from, double to, PathRecord** record) noexcept;
    // A copy of the path whose first piece (at its end) ends at another position on the same edge, or whose
    // last piece (at its start) starts there.
    [[nodiscard]] HRESULT ExtendPathEnd(PathRecord* path, double position, PathRecord** extended) noexcept;
    [[nodiscard]] HRESULT MovePathStart(PathRecord* path, double position, PathRecord** moved) noexcept;
    // Every value of the row unreachable, every record none.
    void ClearRow(uint64_t* records, double* values) const noexcept;
    [[nodiscard]] HRESULT DeriveDestinationSolution(const solver::SearchLocation& origin,
                                                    uint64_t* records,
                                                    double* values);
    [[nodiscard]] HRESULT DeriveSolution(const solver::SearchLocation* alongOrigin,
                                         const uint64_t* alongRecords,
                                         const double* alongValues,
                                         const solver::SearchLocation* againstOrigin,
                                         const uint64_t* againstRecords,
                                         const double* againstValues,
                                         const solver::SearchLocation& origin,
                                         uint64_t* records,
                                         double* values);
    [[nodiscard]] HRESULT PieceAt(
        int64_t edgeEID, int32_t side, double q, double* low, double* high) noexcept;
    [[nodiscard]] HRESULT DirectCandidate(const solver::SearchLocation& origin,
                                          int64_t edgeEID,
                                          int32_t side,
                                          double from,
                                          double to,
                                          double* values,
                                          bool* found) noexcept;
    [[nodiscard]] HRESULT ShiftAlongEdge(int64_t edgeEID,
                                         int32_t side,
                                         double anchor,
                                         double point,
                                         const double* anchorValues,
                                         double* values,
                                         bool* found) noexcept;

    [[nodiscard]] HRESULT OutOfMemory() noexcept;

    // Logs and debug dumps (MultiAStarEngine_log.cpp). Nothing here fails: a file or class that cannot be had
    // is skipped.
    void FormatLogLine(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
    void WriteLogLine(bool withStamp) noexcept;
    // A blank line, then the section's name with the time stamp.
    void WriteLogSection(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
    void WriteInitializeLog() noexcept;
    void OpenDetailsLog() noexcept;
    void CloseDetailsLog() noexcept;
    void WriteSolveSummary() noexcept;
    void CreateSearchRecordClass(const char16_t* name) noexcept;
    void CreateBarrierRecordClass(const char16_t* name) noexcept;
    // The records taken from the queue (Scanned 1), then those still in it (Scanned 0).
    void WriteSearchRecords(const char16_t* name, int32_t flagId) noexcept;
    void WriteBarrierRecords(const char16_t* name) noexcept;
    void KeepSearchRecord(SearchRecord* record) noexcept;
    // Negates the AllocID of every record on a destination's best path, so that the dump shows the paths.
    void MarkBestPaths() noexcept;
    // The workspace on the log folder, opened at the first dump class of a solve (null when it cannot be);
    // releasing it at the end of the solve writes the classes out.
    IFeatureWorkspace* DumpWorkspace() noexcept;
    void ReleaseDumpWorkspace() noexcept;

    // Input-invariant matrix (MultiAStarEngine_invariant.cpp).
    [[nodiscard]] HRESULT PrepareInvariantMatrix();
    [[nodiscard]] HRESULT MakeOriginEdgeRecord(int32_t originIndex, int32_t side);
    [[nodiscard]] HRESULT FileOriginJunction(LONG junctionEID, int32_t originIndex);
    // The cost offset of an edge location's seed on one side, with the far end of its piece: turned round
    // for origins. S_FALSE when the location's side has no piece.
    [[nodiscard]] HRESULT EdgeSeedOffset(const solver::SearchLocation& location,
                                         int32_t side,
                                         bool origin,
                                         double* position,
                                         double* farEnd,
                                         double* cost,
                                         double* values);
    void ResetInvariantRow(int32_t destinationIndex) noexcept;
    // The origins at a junction destination's own junction, found at its cost.
    void SettleOriginsAtJunction(int64_t junctionEID, double cost, const double* values) noexcept;
    [[nodiscard]] HRESULT MatchEdgeOrigin(const SearchRecord* record, double cutoff, bool* found);
    bool MatchJunctionOrigin(const SearchRecord* record, double cutoff);
    // After a find that left no origin pending: the largest bound of the unsettled slots from the record's
    // cost; the slots below it are settled.
    double UpdateMaxOriginBound(const SearchRecord* record) noexcept;
    // Settles the current row's slots whose best cost is below the cost (all of them with DBL_MAX).
    void SettleInvariantRow(double cost) noexcept;
    // Lists a destination's own records (its edge sides, its junction) for the origin searches, which then
    // meet it where it stands; LevelMinCost follows them from their own level when its search ran, from
    // level 1 when it did not.
    [[nodiscard]] HRESULT FileOwnSeeds(int32_t destinationIndex, bool searched);
    [[nodiscard]] HRESULT FileOwnSeed(int32_t destinationIndex, int32_t direction, double* remainingCost);
    // Before an origin search: what the destination searches found for the origin.
    void LoadInvariantSlots(const solver::SearchLocation& origin) noexcept;
    bool OriginEdgeMarked(int64_t edgeEID, int32_t direction) const noexcept;

    // The origin searches' input-invariant rules: every destination holds a lower bound on any better cost
    // than its best, and the search ends once the cost popped passes every open destination's bound.
    // PendingDestCount counts the open destinations still without a bound.
    void StartPendingDestinations() noexcept;
    // A better cost for a destination, whose bound is that cost less the offset; notes when it was the last
    // one without a bound or held the largest bound.
    void NoteInvariantFind(DestinationEntry* destination, double total, double offset) noexcept;
    // A record that may still meet a destination's record, counted in QueuedPerLevel while queued.
    bool QueuedForMatch(const SearchRecord* record) const noexcept;
    [[nodiscard]] HRESULT BoundExhaustedDestinations(const SearchRecord* record, int32_t targetCount);
    [[nodiscard]] HRESULT LowerOriginWatermark(const SearchRecord* record, int32_t targetCount);
    [[nodiscard]] HRESULT UpdateMaxDestBound(const SearchRecord* record, int32_t targetCount);
    // Settles the open destinations whose bound is below the cost (every one with an infinite cost), those
    // with a cost through FoundDestination; MaxPendingBound becomes the largest bound of the others.
    [[nodiscard]] HRESULT SettleDestinationsBelow(double cost, int32_t targetCount);
    // After the climbing search: the destinations it left without cost, searched again at full detail.
    [[nodiscard]] HRESULT SearchLeftDestinations(const solver::SearchLocation& origin,
                                                 int32_t targetCount,
                                                 double cutoff,
                                                 ITrackCancel* cancelTracker);
    // The destination's own search found no path from the origin: its slot was settled without cost.
    bool ProvenOutOfReach(size_t entryIndex, const solver::SearchLocation& origin) const noexcept;

    // Barrier search (MultiAStarEngine_barriers.cpp).
    [[nodiscard]] HRESULT CreateBarrierTables() noexcept;
    [[nodiscard]] HRESULT LocationHierarchyValue(const solver::SearchLocation& location,
                                                 int32_t* value) noexcept;
    // Raises HierMaxAttrValHint to the location's hierarchy value.
    [[nodiscard]] HRESULT RaiseLevelHint(const solver::SearchLocation& location) noexcept;
    [[nodiscard]] HRESULT PrepareBarriers(const EidList* junctionBarriers,
                                          const EidList* edgeBarriers) noexcept;
    [[nodiscard]] HRESULT BarrierSearch(const EidList* junctionBarriers,
                                        const EidList* edgeBarriers,
                                        int32_t minScannedCount,
                                        int32_t maxDepth,
                                        ITrackCancel* cancelTracker) noexcept;
    [[nodiscard]] HRESULT SearchBarriers(const EidList* junctionBarriers,
                                         const EidList* edgeBarriers,
                                         int32_t minScannedCount,
                                         int32_t maxDepth,
                                         ITrackCancel* cancelTracker) noexcept;
    [[nodiscard]] HRESULT SearchFromBarrier(const solver::SearchLocation& barrier,
                                            int32_t minScannedCount,
                                            int32_t maxDepth,
                                            ITrackCancel* cancelTracker) noexcept;
    [[nodiscard]] HRESULT SeedBarrierElement(const solver::SearchLocation& barrier) noexcept;
    [[nodiscard]] HRESULT SeedBarrierJunctions(std::span<const LONG> junctionEIDs) noexcept;
    [[nodiscard]] HRESULT SeedBarrierJunction(INetworkJunction* junction) noexcept;
    [[nodiscard]] HRESULT ExpandBarrierRecord(BarrierRecord* parent, int64_t junctionEID) noexcept;
    [[nodiscard]] HRESULT MarkBarrierRecord(const BarrierRecord* record) noexcept;
    void ClearBarrierSearch() noexcept;

    // Destination searches of the hierarchical mode (MultiAStarEngine_destinations.cpp).
    [[nodiscard]] HRESULT CreateHierarchyTables() noexcept;
    // Empties what the destination searches leave for the origin searches, and what a previous solve's
    // searches marked.
    [[nodiscard]] HRESULT ClearHierarchyRecords() noexcept;
    [[nodiscard]] HRESULT SearchFromDestinations(ITrackCancel* cancelTracker,
                                                 IStepProgressor* stepProgressor,
                                                 IStringArray* destinationNames);
    [[nodiscard]] HRESULT SeedDestinationSearch(int32_t destinationIndex);
    [[nodiscard]] HRESULT SeedDestinationJunction(DestinationEntry* destination, LONG eid);
    [[nodiscard]] HRESULT CreateSeedRecord(int32_t destinationIndex, int32_t direction, SearchRecord** seed);
    [[nodiscard]] HRESULT SearchFromDestination(int32_t destinationIndex,
                                                double cutoff,
                                                ITrackCancel* cancelTracker);
    [[nodiscard]] HRESULT ExpandDestinationRecord(SearchRecord* record,
                                                  int64_t junctionEID,
                                                  bool* arrivalIndependent,
                                                  int32_t* leastQueuedLevel,
                                                  const double* baseValues,
                                                  double baseCost);
    [[nodiscard]] HRESULT QueueDestinationRecord(SearchRecord* record, bool* queued);
    [[nodiscard]] HRESULT RecordTransition(SearchRecord* record, bool chainOnly, int32_t destinationIndex);
    [[nodiscard]] HRESULT FileDestEdgeRecord(SearchRecord* record,
                                             int32_t destinationIndex,
                                             double* remainingCost);
    [[nodiscard]] HRESULT FilePartialEdgeRecord(const SearchRecord* record, int32_t destinationIndex);
    [[nodiscard]] HRESULT MarkChainEdge(const SearchRecord* record);
    // Files the records left in the queue once the search stops at a level.
    [[nodiscard]] HRESULT UnrollDestinationSearch(int32_t level, int32_t destinationIndex, bool chainOnly);
    // Widens the search's extent by the record's end junction; true when it then covers the origins'.
    [[nodiscard]] HRESULT ExtentCovers(const SearchRecord* record, bool* covered);
    // The record's piece starts inside its edge, in the search's sense.
    bool IsPartialRecord(const SearchRecord* record) const noexcept;
    void LowerLevelMinCost(DestinationEntry* destination, int32_t fromLevel, double cost) noexcept;
    void LogRecordLine(const char* what, const SearchRecord* record) noexcept;

    // The steps both origin searches take: the next record (null once the queue is empty; the cancel
    // tracker polled, the record kept for the dumps and what its handling and the next one's read
    // prefetched), the match on an edge carrying destination records, and the completion line and stopwatch.
    [[nodiscard]] HRESULT NextOriginRecord(ITrackCancel* cancelTracker, SearchRecord** record);
    [[nodiscard]] HRESULT MatchAtEdge(SearchRecord* record, double cutoff, int32_t targetCount);
    HRESULT FinishOriginSearch(const char* search, const solver::SearchLocation& origin, HRESULT hr) noexcept;

    // The hierarchical origin search (MultiAStarEngine_hierarchy.cpp).
    [[nodiscard]] HRESULT SearchFromOrigin(const solver::SearchLocation& origin,
                                           int32_t targetCount,
                                           double cutoff,
                                           ITrackCancel* cancelTracker);
    [[nodiscard]] HRESULT ExpandHierarchicalRecord(SearchRecord* record,
                                                   int64_t junctionEID,
                                                   bool* arrivalIndependent,
                                                   const double* baseValues,
                                                   double baseCost);
    [[nodiscard]] HRESULT SplitAtPartialEdges(SearchRecord* record, int32_t depth);
    // How many partial edge records one split may follow in a row.
    static constexpr int32_t kMaxSplitDepth = 64;

    // The start of every expansion: the adjacency list at the level, the arrival-independent flag (true
    // when no turn of the list is restricted) and the last external record that the new records carry.
    [[nodiscard]] HRESULT BeginExpansion(SearchRecord* record,
                                         int64_t junctionEID,
                                         int32_t level,
                                         const double* baseValues,
                                         FStarStats* stats,
                                         AdjacencyEntry** list,
                                         bool* arrivalIndependent,
                                         SearchRecord** lastExtRecord) noexcept;

    // Where a step from a record (null at a seed junction) over an adjacency entry leads, as every expansion
    // reads it: the far junction when it can be passed (else -1), the new record's last external edge by
    // the entry's turn chain (-1 and 0 when none), and the turn's scaled cost. StepOver clears
    // *arrivalIndependent when the step depends on the edge the record arrived by.
    struct AdjacencyStep {
        int64_t EndJunction;
        int64_t LastExtEdgeEID;
        int32_t LastExtEdgeDirection;
        double ScaledTurnCost;
    };

    AdjacencyStep StepOver(const AdjacencyEntry* entry,
                           const SearchRecord* record,
                           bool scaledRestrictions,
                           bool* arrivalIndependent) const noexcept;
    // A new record on an adjacency's edge from its parent (null at a seed junction): everything but its
    // costs and match flag, its values from the parent's (or the base) values.
    void FillFromAdjacency(SearchRecord* next,
                           const AdjacencyEntry* entry,
                           SearchRecord* parent,
                           SearchRecord* lastExtRecord,
                           const AdjacencyStep& step,
                           const double* base) noexcept;
    // The ascent rule of both sides: lowers CurrentLevel once enough transitions and scans were seen.
    void AscendWhenDue(const SearchRecord* record, const EngineVector<double>& minCosts) noexcept;
    [[nodiscard]] HRESULT HierarchicalStopCheck(double popCost, int32_t targetCount, bool* finished);
    void SettleDestination(int32_t destinationIndex) noexcept;
    // The origin searches' copy of OriginJunctionQueryLevel, made once the earlier phases have written it.
    [[nodiscard]] HRESULT CopyOriginQueryLevels() noexcept;

    size_t N() const noexcept { return static_cast<size_t>(AttributeCount); }

    bool Forward() const noexcept { return TraversalDirection == VARIANT_TRUE; }

    // Network element objects: [0] the adjacency's edge and far junction, [1] the queried junction and the
    // arrival edge, [2] the last external edge and a junction of queries, [3] edge and junction of single
    // queries.
    ComPtr<IForwardStarAdjacencies> adjacencies_;
    ComPtr<INetworkJunction> junctions_[4];
    ComPtr<INetworkEdge> edges_[4];
    ComPtr<INetworkTurn> turn_;
    ComPtr<IPoint> point_;
    ComPtr<IDoubleArray> MatrixRow;
    ComPtr<ITQODCostMatrixResult2Impl> MatrixResult;
    RowTable* originRowTable_ = nullptr;
    RowTable* destinationColumnTable_ = nullptr;
    int32_t inputOriginCount_ = 0;

    // The barrier search's pool and queue, and the records kept for the dumps.
    using BarrierQueue = LabelQueue<BarrierRecord, BarrierRecordTraits>;
    std::unique_ptr<RecordPool> barrierRecordPool_;
    std::unique_ptr<BarrierQueue> barrierQueue_;
    EngineVector<BarrierRecord*> keptBarrierRecords_;
    EngineVector<SearchRecord*> keptSearchRecords_;
    ComPtr<IFeatureWorkspace> dumpWorkspace_;

    // The destination searches' records (one search at a time), the partial edge records they file, and the
    // edges carrying those ([0] along, [1] against).
    std::unique_ptr<RecordPool> destRecordPool_;
    std::unique_ptr<RecordPool> partialEdgePool_;
    std::unique_ptr<SparsePagedArray<PartialEdgeRecord*>> PartialEdgeRecords;
    std::unique_ptr<PagedBitMap> partialEdges_[2];
    // OriginJunctionQueryLevel by junction EID, read on every expansion of the origin searches: one byte
    // each, without the paged table's index arithmetic.
    EngineVector<uint8_t> originQueryLevels_;
    // The extent of the current destination search and the records scanned since it was last widened.
    ExtentAccumulator destExtent_{0.0, 0.0};
    int32_t extentCounter_ = 0;

    // The input-invariant matrix's origin records, the tables listing them and the maps of the edges ([0]
    // along, [1] against) and junctions carrying them; the row of slots of the current destination.
    std::unique_ptr<RecordPool> originEdgePool_;
    std::unique_ptr<RecordPool> originJunctionPool_;
    std::unique_ptr<SparsePagedArray<OriginEdgeRecord*>> OriginEdgeRecords;
    std::unique_ptr<SparsePagedArray<OriginJunctionRecord*>> OriginJunctionRecords;
    std::unique_ptr<PagedBitMap> originEdges_[2];
    std::unique_ptr<PagedBitMap> originJunctions_;
    InvariantSlot* currentSlots_ = nullptr;

    // Pools on RecordHeap.
    std::unique_ptr<RecordPool> destEdgePool_;
    std::unique_ptr<RecordPool> originRecordPool_;
    std::unique_ptr<RecordPool> pathRecordPool_;
    std::unique_ptr<RecordPool> adjacencyEntryPool_;
    std::unique_ptr<RecordPool> cacheEntryPool_;
    // Tables and bit maps over element ids.
    std::unique_ptr<SparsePagedArray<DestEdgeRecord*>> DestEdgeRecords;
    std::unique_ptr<SparsePagedArray<int32_t>> DestJunctionEntries;
    std::unique_ptr<PagedBitMap> destEdgeAlong_;
    std::unique_ptr<PagedBitMap> destEdgeAgainst_;
    std::unique_ptr<PagedBitMap> destJunctions_;
    std::unique_ptr<PagedBitMap> ScannedJunctions;
    std::unique_ptr<BarrierEdgeSet> SettledEdgeSet;
    std::unique_ptr<SearchQueue> queue_;
    std::unique_ptr<SkipList<DestinationEntry>> OriginTargetList;  // keys held in DestinationEntries

    // The adjacency cache: buckets on RecordHeap. The lists of bare-junction queries are filed apart, by
    // junction EID in pages of slots, so that their look-up is one load instead of a bucket and a chain;
    // a second list for a junction (another level) goes to the buckets.
    JunctionListSlot** junctionListPages_ = nullptr;
    uint32_t junctionListPageCount_ = 0;
    int32_t junctionListCount_ = 0;
    AdjacencyCacheEntry** cacheBuckets_ = nullptr;
    int32_t cacheBucketCount_ = 0;
    int32_t cacheEntryCount_ = 0;
    int32_t cacheThreshold_ = 0;
    AdjacencyEntry* uncachedList_ = nullptr;
    // The timing of the forward star's queries (see QueryAdjacencies): the queries made in the phase (up to
    // kRawQueriesTimedInFull), and those since the last timed one.
    static constexpr int32_t kRawQueriesTimedInFull = 64;
    static constexpr int32_t kRawQueryTimingStride = 16;
    int32_t rawQueriesInPhase_ = 0;
    int32_t rawQueriesUntimed_ = 0;

    // Scratch values, n each.
    EngineVector<double> junctionValues_;
    EngineVector<double> edgeValues_;
    EngineVector<double> turnValues_;
    EngineVector<double> accumulator1_;
    EngineVector<double> accumulator2_;
    HxCore::Variant scratch_[3];

    // Work rows of the origin phase.
    EngineVector<double> rowA_;
    EngineVector<double> rowB_;
    EngineVector<double> rowC_;
    EngineVector<uint64_t> records1_;
    EngineVector<uint64_t> records2_;
    EngineVector<uint64_t> memberRecords_;
    EngineVector<IndexCost> targets_;
    // Destinations that have a cost but are not settled, and those without a cost that a partner may bound:
    // the only ones a stop check can settle.
    EngineVector<int32_t> candidates_;
    EngineVector<uint8_t> isCandidate_;
    EngineVector<DestinationGate> destinationGates_;
    // The next entry standing on the same junction (a junction entry or edge entries at an end of their
    // edge), or -1; DestJunctionEntries holds the first.
    EngineVector<int32_t> junctionNext_;
    // Without turns and with implicit turns skipped, a junction's adjacencies never depend on the arrival, so
    // a record to a junction that a cheaper queued record already reaches can never expand it: the least
    // cost queued towards each junction, per origin search.
    bool arrivalFree_ = false;
    EngineVector<double> junctionBest_;
    int32_t unsettledCount_ = 0;
    int32_t scannedSinceCheck_ = 0;
    // Input-invariant search: the last find left no destination without a bound, or lowered the largest.
    bool boundsToUpdate_ = false;
    // The origin search stays at full detail (the search of the destinations left without cost).
    bool fullDetailSearch_ = false;
    uint32_t nextAllocID_ = 0;
    bool keepSearchRecords_ = false;
    // Whether path records mark implicit turns: the forward star reports turns and keeps U-turns other than
    // at dead ends and intersections.
    bool reportImplicitTurns_ = false;
};

// Inline: every expansion runs these once per adjacency entry.
inline MultiAStarEngine::AdjacencyStep MultiAStarEngine::StepOver(const AdjacencyEntry* e,
                                                                  const SearchRecord* record,
                                                                  bool scaledRestrictions,
                                                                  bool* arrivalIndependent) const noexcept {
    const auto ni = static_cast<int32_t>(N());
    AdjacencyStep step{-1, -1, 0, e->ScaledTurnCost(ni, scaledRestrictions)};
    if (e->JunctionEID >= 0 && e->JunctionValues(ni)[0] >= 0.0) {
        step.EndJunction = e->JunctionEID;
    }
    if (e->TurnChainKind == 1 && record) {
        step.LastExtEdgeEID = record->LastExtEdgeEID;
        step.LastExtEdgeDirection = record->LastExtEdgeDirection;
    } else if (e->TurnChainKind == 2) {
        step.LastExtEdgeEID = e->EdgeEID;
        step.LastExtEdgeDirection = e->Direction;
    }
    const bool distinct = step.LastExtEdgeEID >= 1 &&
                          (step.LastExtEdgeEID != e->EdgeEID || step.LastExtEdgeDirection != e->Direction);
    if (e->TurnValues()[0] > 0.0 || step.ScaledTurnCost > 0.0 || distinct) {
        *arrivalIndependent = false;
    }
    return step;
}

inline void MultiAStarEngine::FillFromAdjacency(SearchRecord* next,
                                                const AdjacencyEntry* e,
                                                SearchRecord* parent,
                                                SearchRecord* lastExtRecord,
                                                const AdjacencyStep& step,
                                                const double* base) noexcept {
    const size_t n = N();
    const auto ni = static_cast<int32_t>(n);
    next->EdgeEID = e->EdgeEID;
    next->LastExtEdgeEID = step.LastExtEdgeEID;
    next->Direction = e->Direction;
    next->LastExtEdgeDirection = step.LastExtEdgeDirection;
    next->Position = e->Position;
    next->ToJuncEID = step.EndJunction;
    next->TurnEID = e->TurnEID;
    next->HierLevel = e->Level;
    next->SearchLevel = CurrentLevel;
    next->Prev = parent;
    next->LastExtRecord = lastExtRecord;
    next->AllocID = ++nextAllocID_;
    next->MatchFlag = 0;
    next->TransCount = 0;
    next->ToList = nullptr;
    double* start = next->StartValues();
    double* end = next->EndValues(ni);
    const double* turnValues = e->TurnValues();
    const double* edgeValues = e->EdgeValues(ni);
    const double* junctionValues = e->JunctionValues(ni);
    const bool throughJunction = step.EndJunction >= 0;
    for (size_t j = 0; j < n; ++j) {
        start[j] = base[j] + turnValues[j];
        end[j] = start[j] + edgeValues[j] + (throughJunction ? junctionValues[j] : 0.0);
    }
}

// Inline too: the origin searches take these once per record popped.
inline HRESULT MultiAStarEngine::NextOriginRecord(ITrackCancel* cancelTracker, SearchRecord** record) {
    *record = nullptr;
    const HRESULT hr = PollCancel(cancelTracker);
    if (FAILED(hr)) {
        return hr;
    }
    SearchRecord* p = nullptr;
    queue_->pop(&p);
    if (!p) {
        if (WriteLogs) {
            FormatLogLine("  ********** HEAP EXHAUSTED **********");
            WriteLogLine(false);
        }
        return S_OK;
    }
    if (KeepRecordLists) {
        KeepSearchRecord(p);
    }
    PrefetchAdjacencies(p);
    if (queue_->count() > 0) {
        // The record on top is mostly the one popped next: what its handling reads is loaded while this one
        // is handled.
        PrefetchAdjacencies(queue_->slot(0));
        PrefetchDestinationAt(queue_->slot(0));
    }
    ++OriginStatistics.SearchFromLoopCount;
    *record = p;
    return S_OK;
}

inline HRESULT MultiAStarEngine::MatchAtEdge(SearchRecord* p, double cutoff, int32_t targetCount) {
    bool improved = false;
    ++OriginStatistics.MatchEdgeDestCalls;
    const HRESULT hr = MatchEdgeDest(p, cutoff, targetCount, &improved);
    if (SUCCEEDED(hr) && improved) {
        ++OriginStatistics.UsefulMatchEdgeDestCalls;
    }
    return hr;
}

// "Along" for direction 1, else "Against": the direction of an edge in the logs.
const char* EdgeDirectionText(int32_t direction) noexcept;

// 64-bit size of a buffer of count1 x count2 elements of elementSize bytes; false when it cannot be held.
bool BufferBytes(uint64_t count1, uint64_t count2, size_t elementSize, size_t* bytes) noexcept;

}  // namespace meridane
