#pragma once

// ServiceAreaPolygonBuilder: turns the edge pieces a service-area search reached into polygons on the raster
// of the index state's selected sampling level. The solve builds one on its stack per polygon job, over its
// loaded index state (not owned), calls one build entry and destroys it. The raster routines below trace the
// outlines of cell sets, widen them by the trim disc and turn rings of cell corners into polygons, with
// thinning decisions shared by every ring of one build so that neighbouring rings keep a common boundary.
//
// Cells are local indexes of the state's current window; a traced bit set's row width is its column count.
// Nothing reports a status: allocation failures throw std::bad_alloc, and a trace that does not close within
// its step bound throws std::runtime_error.

#include <array>
#include <climits>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/vertexa.h"

#include "containers/HybridBitSet.h"
#include "servicearea/polygons/FourAryHeap.h"
#include "servicearea/polygons/ServiceAreaIndexState.h"
#include "servicearea/polygons/ServiceAreaPolygonParts.h"
#include "servicearea/polygons/ServiceAreaTraversalRecord.h"
#include "servicearea/polygons/SpatialHashGrid.h"
#include "servicearea/polygons/cell_outlines.h"

namespace meridane {

// One boundary pair of a trace: the side (0 north, 1 east, 2 west, 3 south) at a cell.
struct TracePair {
    int32_t direction = 0;
    uint64_t cell = 0;

    friend bool operator==(const TracePair&, const TracePair&) = default;
};

// A span (first, last) of cells of one row.
using CellSpan = std::pair<uint64_t, uint64_t>;

using TraversalRecords = std::vector<ServiceAreaTraversalRecord>;

// The records of one facility (or key group) after preparation: a run of the sorted record vector. The
// non-overlapping build keeps its cells here: per break and key group the packed (column, row) cells of
// the outline reached within the break, and per key group the outline of its share of the last break.
struct FacilityGroup {
    ZANT::Vertexa::Envelope envelope;
    uint64_t first = 0;
    uint64_t last = 0;
    std::vector<std::vector<std::vector<uint64_t>>> cellsPerBreak;
    std::vector<double> reachedPerBreak;
    std::vector<std::vector<uint64_t>> partitionCells;
};

// A host envelope of the coordinates. Throws std::bad_alloc, or std::runtime_error when none can be made.
ComPtr<IEnvelope> HostEnvelope(const ZANT::Vertexa::Envelope& e);

class ServiceAreaPolygonBuilder {
public:
    // Trace directions.
    static constexpr int32_t kNorth = 0;
    static constexpr int32_t kEast = 1;
    static constexpr int32_t kWest = 2;
    static constexpr int32_t kSouth = 3;

    // TraceStep's flags.
    static constexpr uint32_t kTraceVertices = 1;
    static constexpr uint32_t kTraceTurns = 2;
    static constexpr uint32_t kTraceGaps = 4;

    // The cell heap's empty entry, which ends an expansion.
    static constexpr CellHeapEntry kNoCellEntry{-1.0F, -1, ~uint64_t{0}};

    // Thinning runs reach at most this many points beyond their first.
    static constexpr int32_t kThinRunLength = 128;

    // The state has its sampling level selected. The trim distance is in metres, off when not above 0; the
    // generalization tolerance is in coordinate units, 0 for none. Throws std::bad_alloc, and
    // std::invalid_argument for a trim distance of 2^31 cells or more (or not finite).
    ServiceAreaPolygonBuilder(ServiceAreaIndexState* state,
                              std::vector<int32_t> excludedSourceIds,
                              double trimDistanceMeters,
                              double generalizationTolerance);

    ServiceAreaPolygonBuilder(const ServiceAreaPolygonBuilder&) = delete;
    ServiceAreaPolygonBuilder& operator=(const ServiceAreaPolygonBuilder&) = delete;
    ~ServiceAreaPolygonBuilder() = default;

    // The index's coarsest cell size in map units: the largest native level size of the first source, or
    // the selected cell size when the index has no level.
    double LargestIndexValue() const noexcept;

    double TrimDistance() const noexcept { return trimDistance_; }

    // The polygons of one facility's records, one per break of parts (in ascending order) up to the first
    // break the network ends before; each covers everything up to its break, or with split only what lies
    // beyond the break before it. The records are prepared in place. Detailed polygons follow the reached
    // pieces on the raster and keep off the unreached network beside them.
    void BuildPerFacility(TraversalRecords& records,
                          bool split,
                          bool detailed,
                          ServiceAreaPolygonParts& parts);

    // The polygons of every facility in its map entry, one per break as BuildPerFacility gives them, with
    // no area shared by two facilities: the cells of each facility's last break are shared out among
    // neighbouring facilities by nearness, and earlier breaks are cut to the facility's share. Entries of
    // keys without records, and records of keys without an entry, are left alone.
    void Build(TraversalRecords& records, bool split, ServiceAreaPolygonPartsMap& partsMap);

    // The polygons of all facilities' records merged, in the map's single entry (key -1).
    void BuildMergedRanges(TraversalRecords& records,
                           bool split,
                           bool detailed,
                           ServiceAreaPolygonPartsMap& partsMap);

    // Cuts every record at the first break strictly inside its cost range, appending the rest as a new
    // record that is cut in turn; a record beyond the last break keeps its part up to it.
    static void CutRecordsAtBreaks(TraversalRecords& records, std::span<const double> breaks);

    // Records beyond this many within a break are collected in the grid mode.
    static constexpr size_t kSingleWalkRecords = 4096;

    uint32_t TrimCells() const noexcept { return trimCells_; }

    std::span<const int32_t> ExcludedSourceIds() const noexcept { return excludedSourceIds_; }

    // The raster and ring routines of the build entries; protected so that each can be driven on its own.
protected:
    // One move along the boundary of the set cells from cell in direction, clockwise with the set on the
    // right. With kTraceVertices the corners of the move are appended to the ring points, with kTraceTurns
    // the boundary pairs to traceSteps_ and traceTurns_, with kTraceGaps the cells bordering the outline from
    // outside to gaps. A direction outside 0 to 3 changes nothing.
    void TraceStep(
        const HybridBitSet& bits, uint64_t& cell, int32_t& direction, uint32_t flags, GapMarks* gaps);

    // Traces the outline from start (a cell whose north neighbour is unset) into outline, clearing the ring
    // points, both pair lists and gapMarks_ first. kTraceVertices also starts the ring with the start's top
    // corners; kTraceTurns also records the start's own pairs.
    void TraceOutline(const HybridBitSet& bits,
                      uint64_t start,
                      uint32_t flags,
                      std::vector<uint64_t>& outline);

    // Sets the index grid's packed cells in bits, traces them from the largest and, when the outline is not
    // empty, replaces bits by the region it encloses. The largest outline cell; 0 without cells.
    uint64_t FillCellList(HybridBitSet& bits, std::span<const uint64_t> packedCells);

    // Replaces the content of bits by the cells and the region that the largest of them outlines; cells then
    // holds the traced outline, sorted. No cells clear bits.
    void FillCellRegion(HybridBitSet& bits, std::vector<uint64_t>& cells);

    // The lowest top of a run of set cells (a set cell under an unset one) in startCell_'s column, from
    // startCell_ upwards, that is not on the outline; startCell_ when there is none.
    uint64_t FindOuterStart(const HybridBitSet& bits, std::span<const uint64_t> outline) const;

    // Traces the outer outline of the region from start (retracing when the first outline is short for the
    // region's size, as when it follows a hole or an island), widens the region by the trim disc when trim
    // is on, then fills the region (fill set, spans null) or lists its spans in trace order. The outline
    // comes back sorted. Returns the start of the outline kept.
    uint64_t TraceOuterOutline(HybridBitSet& bits,
                               uint64_t start,
                               bool fill,
                               std::vector<uint64_t>& outline,
                               std::vector<CellSpan>* spans);

    // Fills the eight offset lists of the disc of radius trimCells_ for bits' row width; empty when trim is
    // off. Throws std::length_error when an offset does not fit 32 bits.
    void BuildTrimDisc(const HybridBitSet& bits);

    // Sets the disc's axis offsets around every traced step and its quadrant offsets around every turn, then
    // scans start's column upwards: the highest set cell is returned, and the top cell of every lower run of
    // set cells goes to extraStarts. Does nothing (returns start) when trim is off.
    uint64_t ApplyTrimDisc(HybridBitSet& bits, uint64_t start, std::vector<uint64_t>& extraStarts);

    // Thins the ring of cell corners within max(generalizationTolerance_, 1.333 cells), taking over the
    // decisions other rings made at shared corners and keeping junction corners, and makes a polygon of it
    // (simplified with simplify). With points and simplify off, the thinned points go there instead and no
    // polygon is made. Null for fewer than three points left.
    VertexaPolygonRef RingToPolygon(std::span<const ZANT::Vertexa::Point> ring,
                                    bool simplify,
                                    std::vector<ZANT::Vertexa::Point>* points);

    // Drops the records of excluded sources (taking groupKey as facilityKey first with keyCopy), cuts them
    // at the breaks, sorts them by facilityKey with sort, and fills groups_, groupEnvelopes_, groupGrid_
    // (with groupGrid) and workingExtent_. Leaves the list empty, and nothing else built, when every record
    // is excluded.
    void PrepareRecords(
        TraversalRecords& records, bool sort, bool groupGrid, bool keyCopy, std::span<const double> breaks);

    // Marks the cells of the records within break b in bits (on a window set around them), traces the
    // outer outline and fills it (unless noFill) or lists its spans (spans not null). reachedValue is the
    // largest toCost within b (0 when none); outline gets the outline cells sorted, empty when no cell was
    // marked.
    void CollectReachedCells(HybridBitSet& bits,
                             std::span<const ServiceAreaTraversalRecord> records,
                             bool noFill,
                             double b,
                             double& reachedValue,
                             std::vector<uint64_t>& outline,
                             std::vector<CellSpan>* spans);

    // Sets the index state's query extent to extent, first reading the cell paths around it into the
    // caches when the index is sampled on the fly or its tables may be stale. Whether the paths are read
    // row by row from stored tables, which the grid mode needs.
    bool PrepareCellQueries(const ZANT::Vertexa::Envelope& extent);

    // Reads the cell paths around all of a job's records at once where the index reads them by area.
    void PreloadCells(std::span<const ServiceAreaTraversalRecord> records);

    // The first and last column and row of the cells one marking set.
    struct CellBox {
        int64_t firstColumn = INT64_MAX;
        int64_t lastColumn = -1;
        int64_t firstRow = INT64_MAX;
        int64_t lastRow = -1;

        bool contains(int64_t column, int64_t row) const noexcept {
            return column >= firstColumn && column <= lastColumn && row >= firstRow && row <= lastRow;
        }
    };

    // A cell the walk reached, with its number of steps from the walk's start and the node it came from
    // (-1 for the start).
    struct WalkNode {
        uint64_t cell = 0;
        int32_t depth = 0;
        int64_t parent = -1;
    };

    // Marks the cells of the listed records not done yet (break ends trimmed above 10 records of the job)
    // in bits; the first cell marked, or -1. With box, also widens box over the cells and sets the brush
    // around them in bitsA_.
    int64_t MarkRecordCells(HybridBitSet& bits,
                            std::span<const ServiceAreaTraversalRecord> records,
                            std::span<const uint32_t> ids,
                            double b,
                            CellBox* box);

    // Marks only the records that can shape the outer outline: those reached from the empty outside of the
    // records' extent, then those that walks from the window's border toward startCell_ run into. Returns
    // the first cell marked, or -1.
    int64_t MarkGridRecords(HybridBitSet& bits,
                            std::span<const ServiceAreaTraversalRecord> records,
                            std::span<const uint32_t> listed,
                            double b);

    // A best-first walk over cells toward target from start (or from the border, nearest with mode 0 and
    // farthest with mode 1, when start is negative) that stops at the first hash-grid cell holding records
    // not marked yet, whose ids go to found. The node reached, or -1.
    int64_t WalkToRecords(
        const HybridBitSet& bits, uint64_t target, int64_t start, int mode, std::vector<uint32_t>& found);

    // Whether the walk grid's cell under the cell's top-right corner is new and holds records not done yet
    // (their ids in found).
    bool ProbeCell(uint64_t cell, std::vector<uint32_t>& found);

    // The outline of the first traced cell group of more than two ring points, as a simplified polygon;
    // null without one.
    VertexaPolygonRef PolygonFromCells(HybridBitSet& bits, std::span<const uint64_t> cells);

    // The outer rings of the cells of grid's window, with the holes of more than 80 outline cells that an
    // unreached edge crosses; null without a ring.
    VertexaPolygonRef PolygonFromIndexCells(HybridBitSet& bits,
                                            ServiceAreaIndexState& grid,
                                            double b,
                                            std::span<const ServiceAreaTraversalRecord> records,
                                            std::span<const uint64_t> cells);

    // Whether a record unreached at b at both ends passes through the interior of the ring, whose outline
    // cells of grid's window are given as packed (column, row) cells.
    bool CrossesUnreachedEdge(ServiceAreaIndexState& grid,
                              HybridBitSet& scratch,
                              std::span<const ZANT::Vertexa::Point> ring,
                              std::span<const uint64_t> ringCells,
                              double b,
                              std::span<const ServiceAreaTraversalRecord> records);

    // Detailed polygons of one facility's records, one per break above the lowest fromCost, each on a
    // window set around the records within its break; polygon barriers are cut out after the split.
    void BuildDetailedPerFacility(TraversalRecords& records, bool split, ServiceAreaPolygonParts& parts);

    // Detailed polygons of all records merged, in the map's single entry (key -1), on one window for all
    // breaks. A job whose records are all on excluded sources leaves the parts as they were.
    void BuildDetailedMerged(TraversalRecords& records, bool split, ServiceAreaPolygonPartsMap& partsMap);

    // Sets in reached the window cells of the records' pieces (cut at the first barrier cell) and in
    // unreached the indexed cells near them, on a coarse grid of side 2 spacing over extent, that no piece
    // reached; largestToCost gets the largest toCost of the records used, -1.0 for none. A spacing that is
    // not positive (trimming off) is replaced by the coarsest index cell. Throws std::length_error when
    // the coarse grid's cell count does not fit 62 bits.
    void MarkEdgeCells(std::span<const ServiceAreaTraversalRecord> records,
                       const ZANT::Vertexa::Envelope& extent,
                       double spacing,
                       HybridBitSet& reached,
                       HybridBitSet& unreached,
                       double& largestToCost);

    // Grows a chamfer front from the reached cells and one from the unreached ones, the reached front
    // slightly faster, up to trimCells_ cells (barrier cells join neither), and outlines the reached
    // front's area. reached and unreached are left holding the two fronts' areas. Null without a ring.
    VertexaPolygonRef PolygonFromCellFronts(HybridBitSet& reached, HybridBitSet& unreached);

    // The records' envelope widened by the reach of the detailed fronts; empty without records.
    ZANT::Vertexa::Envelope DetailedExtent(std::span<const ServiceAreaTraversalRecord> records) const;

    // The split at breaks when asked for, then the polygon barriers cut out of every polygon.
    void FinishDetailed(ServiceAreaPolygonParts& parts, bool split);

    // The groups whose envelopes meet the key's envelope inflated by the mean envelope side, the key's own
    // among them, ascending.
    void NeighbourGroups(uint32_t key, std::vector<uint32_t>& neighbours) const;

    // Rebuilds junctionCorners_ with the lattice corners of the neighbour groups' share cells that three or
    // more of those groups have, the outside of every share counting as one group.
    void MarkJunctionCorners(uint32_t key);

    // The outline of the share of key's cells among the neighbours (key among them), as packed cells of
    // the index grid in outline order: its own filled region, the gap cells between the groups nearer to it
    // than to the others and, with trim, the free cells within the trim distance nearer to it. The
    // envelope gets the extent of the window used. Cells of the filled regions of two groups are shared out
    // as gap cells, and single cells one owner encloses go to it, so that no cell goes to two groups.
    void PartitionGroupRegion(uint32_t key,
                              std::vector<uint32_t> neighbours,
                              std::span<const uint64_t> ownCells,
                              std::vector<uint64_t>& out,
                              ZANT::Vertexa::Envelope& envelope);

    // Build's steps: the cells per break and key group of every facility, and the polygons of one.
    void CollectGroupCells(TraversalRecords& records, ServiceAreaPolygonPartsMap& partsMap);
    void BuildSharePolygons(FacilityGroup& group, ServiceAreaPolygonParts& parts);
    void BuildKeyGroupPolygons(FacilityGroup& group,
                               std::span<const ServiceAreaTraversalRecord> records,
                               ServiceAreaPolygonParts& parts);

    // Sizes bits to a window of count cells and columns columns, all clear, sparse for large windows.
    static void SizeToWindow(HybridBitSet& bits, uint64_t count, uint64_t columns);

    // polygon[i] becomes polygon[i] minus polygon[i - 1] from the last down to the second.
    static void SplitAtBreaks(ServiceAreaPolygonParts& parts);

    // polygon becomes the simplified difference polygon - other; nothing when either is null.
    static void SubtractPolygon(VertexaPolygonRef& polygon, const ZANT::Vertexa::Polygon* other);

    // The union of the polygon's region as a simple polygon.
    static VertexaPolygonRef SimplifyPolygon(const ZANT::Vertexa::Polygon& polygon);

    // The steps of the tracing loop from start: appends each cell before its step, until back on start
    // heading north or east after at least three steps. Throws std::runtime_error past four steps per cell
    // of bits, which only a start off the region's boundary can reach.
    void RunTrace(const HybridBitSet& bits,
                  uint64_t start,
                  uint32_t flags,
                  uint64_t firstCount,
                  GapMarks* gaps,
                  std::vector<uint64_t>& outline);

    ServiceAreaIndexState* state_;
    std::vector<int32_t> excludedSourceIds_;
    std::vector<ZANT::Vertexa::Point> ringPoints_;
    std::vector<uint64_t> outlineCells_;
    std::vector<uint64_t> outlineCells2_;
    HybridBitSet bitsA_;
    HybridBitSet bitsB_;
    HybridBitSet bitsC_;
    HybridBitSet bitsD_;
    std::unique_ptr<HybridBitSet> recordDone_;
    double trimDistance_ = -1.0;
    double generalizationTolerance_ = 0.0;
    uint32_t trimCells_ = 0;
    uint64_t startCell_ = 0;
    uint64_t windowCellCount_ = 0;
    uint32_t longestPieceCells_ = 0;
    FourAryHeap<DistanceHeapEntry> openHeap_;
    FourAryHeap<DistanceHeapEntry> brushHeap_;
    ZANT::Vertexa::Envelope recordsExtent_;
    // The area the index state's caches hold (or, for stored rows, will hold) the paths of; empty for none.
    ZANT::Vertexa::Envelope cachedArea_;
    ZANT::Vertexa::Envelope workingExtent_;
    std::deque<WalkNode> walkNodes_;
    std::vector<uint64_t> pathCells_;
    std::vector<int32_t> queryIds_;
    IndexVector<uint64_t> pieceCells_;
    GapMarks gapMarks_;
    std::vector<TracePair> traceSteps_;
    std::vector<TracePair> traceTurns_;
    // Quadrants (-x,+y), (+x,+y), (-x,-y), (+x,-y), then the axes -x, +x, +y, -y.
    std::array<std::vector<int32_t>, 8> trimOffsets_;
    SpatialHashGrid groupGrid_;
    SpatialHashGrid recordGrid_;
    // The records of one grid-mode collection; kept apart from recordGrid_, whose ids are the job's.
    SpatialHashGrid walkGrid_;
    std::unordered_map<uint32_t, ZANT::Vertexa::Envelope> groupEnvelopes_;
    // Kept (1) or dropped (0) per cell corner, by lattice index in workingExtent_.
    std::unordered_map<uint64_t, uint8_t> thinDecisions_;
    std::map<uint32_t, FacilityGroup> groups_;
    // Corners shared by three or more cell groups, which thinning keeps.
    std::unordered_map<uint64_t, bool> junctionCorners_;
    FourAryHeap<CellHeapEntry> cellHeap_;
};

}  // namespace meridane
