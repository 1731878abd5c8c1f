#pragma once

// AllocationPolygonGenerator: service-area polygons from a service-area traversal result, and the division
// of every traversed edge among the facilities that reach it. One generation (GeneratePolygons) or one
// preparation of edge pieces (PrepareEdgePieces) runs at a time on the caller's thread; the set-up of each
// call starts its per-result state afresh. The cached pieces live until the next call, or, after
// PrepareEdgePieces, for the piece lookups, which find them by binary search over the EdgeOID order.

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "host/interfaces/result.h"
#include "host/interfaces/tin.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"

#include "com/Unknown.h"
#include "containers/ElementIdHashTable.h"
#include "containers/HeapArray.h"
#include "containers/MinCostHeap.h"
#include "containers/PagedArray.h"
#include "servicearea/tin/PolygonParts.h"
#include "servicearea/tin/ServiceAreaTinInterfaces.h"
#include "servicearea/tin/TraversedPiece.h"

namespace meridane {

class AllocationPolygonGenerator final
    : public Unknown,
      public DelegatingInterface<AllocationPolygonGenerator, IAllocationPolygonGenerator>,
      public DelegatingInterface<AllocationPolygonGenerator, IAllocationPolygonGeneratorImpl> {
public:
    // The HRESULT of message 220, the generator's out-of-memory failure.
    static constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x80045014u);
    static constexpr HRESULT kNoRangeSets = static_cast<HRESULT>(0x80045012u);
    static constexpr HRESULT kPartitionNotInteger = static_cast<HRESULT>(0x80045013u);

    // Throws std::bad_alloc when the first blocks of its arrays cannot be allocated.
    explicit AllocationPolygonGenerator(IUnknown* outer);
    ~AllocationPolygonGenerator() override;

    // IZANTInternalUnknown
    const OLECHAR* ClassName() const noexcept override { return u"AllocationPolygonGenerator"; }

    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // IAllocationPolygonGenerator
    HRESULT GeneratePolygons(ITraversalResult* traversalResult,
                             BSTR attrFieldName,
                             BSTR cumulFieldName,
                             VARIANT_BOOL overlapPolygons,
                             VARIANT_BOOL mergeSimilarRanges,
                             BSTR partitionFieldName,
                             double trimMeters,
                             IStringArray* facilityNames,
                             ILongArray* facilityIds,
                             IObjectArray* rangeSets,
                             VARIANT_BOOL splitPolygonsAtBreaks,
                             VARIANT_BOOL detailedPolygons,
                             ILongArray* excludedSources,
                             ITrackCancel* tracker,
                             IGPMessages* messages,
                             BSTR outputClassName,
                             BSTR facilityClassName,
                             double outputGeneralization,
                             VARIANT_BOOL* partialSolution,
                             IEnumAllocationPolygon** polygons) noexcept override;

    // IAllocationPolygonGeneratorImpl
    HRESULT GetTin(ITin** tin) noexcept override;
    HRESULT PrepareEdgePieces(ITraversalResult* traversalResult,
                              BSTR attrFieldName,
                              BSTR cumulFieldName,
                              BSTR partitionFieldName,
                              VARIANT_BOOL unused,
                              VARIANT_BOOL* partialSolution,
                              IGPMessages* messages,
                              IEnvelope** extent) noexcept override;
    HRESULT GetFirstEdgePiece(uint32_t edgeOid,
                              VARIANT_BOOL* missing,
                              double* fromPosition,
                              double* toPosition,
                              double* fromCost,
                              double* toCost) noexcept override;
    HRESULT GetEdgePieceCount(uint32_t edgeOid, LONG* count) noexcept override;
    HRESULT GetEdgePiece(uint32_t edgeOid,
                         LONG index,
                         double* fromPosition,
                         double* toPosition,
                         double* fromCost,
                         double* toCost) noexcept override;

    // What the last call left, for tests.
    const PagedArray<TraversedPiece>& EdgePieces() const noexcept { return edgePieces_; }

    bool TravelFromFacility() const noexcept { return travelFromFacility_; }

    // For the surface tests: a generation then ends with S_FALSE once its edges are prepared, before any
    // surface, and leaves them for BuildFacilitySurface.
    void StopBeforeSurfaces(bool stop) noexcept { stopBeforeSurfaces_ = stop; }

    // The extent of the last facility surface (null when there was none).
    IEnvelope* Extent() const noexcept { return extent_.Get(); }

    double CurveGeneralizeDistance() const noexcept { return curveGeneralizeDistance_; }

    double TrimDistanceMeters() const noexcept { return trimDistanceMeters_; }

    // The facility's edge-row ranges of object ids, {first, last} each, in the order the rows gave them.
    int32_t FacilityOidRangeCount(int32_t facilityId) const noexcept;

    // How many facilities reach a feature after an exclusive caching: 1 for one, 2 for several, 0 when the
    // feature has no count.
    uint32_t SourceFeatureFacilityCount(uint32_t sourceId, uint32_t oid) const noexcept;

    // 1e-14 at 0, 1e-13 up to 10 in magnitude, else 10^(floor(log10 |x|) - 13).
    static double CoordinateTolerance(double x) noexcept;

    // One facility's cost surface as the driver builds it after the edges are prepared: in the exclusive
    // mode the facility's extent first, then the TIN (read through GetTin). S_FALSE when there is nothing to
    // draw for the facility.
    HRESULT BuildFacilitySurface(int32_t facilityId) noexcept;

    // A stretch of a feature, as positions from 0 to 1.
    struct CostInterval {
        double lo;
        double hi;
    };

    // The stretches of [0, 1] that none of the pieces covers, into intervals (emptied first). Throws
    // std::bad_alloc when memory runs out.
    static void ComputeUncoveredIntervals(const HeapArray<TraversedPiece>& pieces,
                                          HeapArray<CostInterval>& intervals);

    // The contour stage's delivery: appends a polygon (one reference taken) with its facility (-1 for
    // all) and break value. False when memory runs out.
    [[nodiscard]] bool AddResult(IGeometry* polygon, uint32_t facilityId, double breakValue) noexcept;

    // Hands the results to the enumerator, largest break first, ends the generation's work state, and
    // raises E_FAIL "No edges were traversed." when no cached piece has a length; the first failing Add is
    // returned instead.
    HRESULT FillPolygonEnumerator(IEnumAllocationPolygon* enumerator) noexcept;

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

private:
    struct Request;

    struct FacilityRange {
        int32_t facilityId;
        uint32_t first;
        uint32_t last;
    };

    struct PolygonResult {
        IGeometry* polygon;  // owned reference
        uint32_t facilityId;
        double breakValue;
    };

    // A contour polygon of the current facility: the break value it belongs to (-1 when it is to be
    // dropped) and that value's index in the break values (-1 when it matches none).
    struct WorkPolygon {
        IPolygon* polygon;  // owned reference, null once dropped
        double value;
        int32_t breakIndex;
    };

    struct PointXY {
        double x;
        double y;
    };

    struct SourceFacilityCounts {
        uint32_t sourceId;
        ElementIdHashTable<uint32_t>* table;  // owned
    };

    HRESULT Generate(const Request& request);
    HRESULT SetUp(const Request& request);
    HRESULT ReadExcludedSources(ILongArray* sources);
    // Binds the integer partition field, or notes that the generation has none.
    HRESULT CheckPartitionField(bool withoutPartition);
    HRESULT TakeTrackerProgressor(ITrackCancel* tracker);
    HRESULT BindTraversalResult();
    HRESULT ReadTravelDirection();
    HRESULT ConvertMetersToMapUnits(double meters, double* mapUnits) const noexcept;
    // Adds a warning to the message list (when there is one) and marks the caller's result partial (when
    // a flag was given); returns 1.
    int32_t AddWarning(std::u16string_view text) noexcept;
    void GetFacilityName(uint32_t facilityId, HxCore::String* name) const noexcept;
    int32_t ReportAllEdgesExcluded(int32_t facilityId) noexcept;
    HRESULT SelectRangeSet(int32_t index, uint32_t* facilityId) const noexcept;
    HRESULT RaiseGeneratorError(HRESULT hr, uint16_t messageId) const noexcept;
    void ClearWorkState() noexcept;
    void ClearFacilityCounts() noexcept;
    void HandBackProgressor() noexcept;

    // The traversal-edge cache.
    HRESULT CacheTraversalEdges(ICursor* cursor);
    HRESULT ReadEdgeRow(IRow* row, TraversedPiece* piece, bool* keep, bool* excluded) noexcept;
    HRESULT ReadEndPointsFromJunctionRows(IRow* row,
                                          LONG fromJunction,
                                          LONG toJunction,
                                          TraversedPiece* piece) noexcept;
    HRESULT PrepareFacilityEdges(int32_t facilityId);
    HRESULT IndexFacilityOidRanges();
    HRESULT OpenFacilityEdgeCursor(uint32_t facilityId, ICursor** cursor);
    HRESULT CollectFacilityPoints();
    HRESULT FetchJunctionCoordinates() noexcept;
    HRESULT PopulateEdgeEndpoints(PagedArray<TraversedPiece>& pieces);
    HRESULT FetchEndPointsFromEdgeRows(PagedArray<TraversedPiece*>& requests) noexcept;
    static bool InterpolateMissingEnds(PagedArray<TraversedPiece*>& group) noexcept;
    void CountFacilitiesPerSourceFeature();
    void SetSourceFeatureFacilityCount(uint32_t sourceId, uint32_t oid, uint32_t count) noexcept;
    HRESULT CollectBreakValues() noexcept;
    // Appends the value unless an equal one is present (S_FALSE then); running out of memory is raised.
    HRESULT AddUniqueBreakValue(double value) noexcept;
    HRESULT ComputePolygonExtent(PagedArray<TraversedPiece>& pieces, int32_t facilityId);

    // The cost surface.
    class EditScope;
    HRESULT BuildFacilityTin(int32_t facilityId);
    HRESULT CreatePolygonTin();
    HRESULT SetProjectedTolerances(IEnvelope* tinExtent, double largerSide);
    HRESULT SetUnknownSystemTolerances();
    void ShowBuildingProgress(int32_t facilityId) noexcept;
    // The facility's pieces (all for -1); for one facility the extent is theirs, and outside the exclusive
    // mode only the least-impedance pieces are kept.
    HRESULT CollectFacilityPieces(int32_t facilityId, PagedArray<TraversedPiece>& pieces);
    HRESULT CreateZAwareLine(ComPtr<IPolyline>* line);
    HRESULT AddLineZ(IPolyline* line, const double* xyz, LONG count, LONG code, LONG tag);
    HRESULT AddPointZ(IPoint* point, double x, double y, double z, LONG code, LONG tag);
    HRESULT PopulatePolygonTinFromPieces(int32_t facilityId);
    HRESULT PopulatePolygonTinFromShapes(int32_t facilityId);
    // The features of every edge source inside the extent, along their own shapes (pieces in the
    // (SourceOID, SourceID) order).
    HRESULT AddSourceFeatures(PagedArray<TraversedPiece>& pieces);
    HRESULT OpenSourceFeatureCursor(INetworkSource* source, ICursor** cursor);
    HRESULT CollectFeaturePieces(uint32_t sourceId,
                                 uint32_t oid,
                                 PagedArray<TraversedPiece>& pieces,
                                 HeapArray<TraversedPiece>& featurePieces,
                                 HeapArray<CostInterval>& intervals);
    HRESULT AddSourceFeature(uint32_t sourceId,
                             IRow* row,
                             PagedArray<TraversedPiece>& pieces,
                             HeapArray<TraversedPiece>& featurePieces,
                             HeapArray<CostInterval>& intervals,
                             IPolyline* line);
    // A copy of the feature's shape as a polyline, generalised; S_FALSE when the feature is to be skipped.
    HRESULT FeatureShape(IRow* row, ComPtr<IPolyline>* shape);
    HRESULT RebuildFromSegments(ComPtr<IPolyline>* curve);
    HRESULT AddPieceAlongShape(IPolyline* shape, const TraversedPiece& piece, IPolyline* line);
    HRESULT AddConstantCurve(
        IPolyline* curve, double from, double to, VARIANT_BOOL asRatio, double z, IPolyline* line);
    HRESULT AddOtherFacilityWalls(IPolyline* line);
    HRESULT FinishSurface(int32_t facilityId);
    HRESULT AddBufferFence();
    HRESULT AddExtentFence();

    // The contours of the facility's surface at its break values, into the results.
    HRESULT BuildContourPolygons(int32_t facilityId);
    void ShowWritingProgress(int32_t facilityId) noexcept;
    // Drops the breaks beyond the reach (closing with the reach itself) and those not above 0.
    HRESULT ClampBreakValuesToReach();
    HRESULT FetchRawPolygons(IDoubleArray* values);
    HRESULT CopyAsSimplePolygon(IPolygon* raw, ComPtr<IPolygon>* copy) noexcept;

    HRESULT NewPolygon(ComPtr<IPolygon>* polygon) noexcept {
        return polygonparts::NewPolygon(spatialReference_.Get(), polygon);
    }

    HRESULT AppendPartsOf(IPolygon* polygon, IPolygon* other) noexcept {
        return polygonparts::AppendPartsOf(spatialReference_.Get(), polygon, other);
    }

    HRESULT RemoveTrivialPolygons();
    HRESULT ContainsFacilityPoint(IPolygon* polygon, bool* contains);
    HRESULT GeneralizeWorkPolygons();
    // Larger areas first; equal areas keep their order, so that runs repeat.
    void SortWorkPolygonsByArea() noexcept;
    HRESULT SubtractPolygons();

    HRESULT SubtractInto(IPolygon* polygon, IPolygon* removed) noexcept {
        return polygonparts::SubtractInto(spatialReference_.Get(), polygon, removed);
    }

    HRESULT UnionPolygons();
    HRESULT IsBeyondLargestBreak(IPolygon* polygon, double value, VARIANT_BOOL* beyond);
    void ReleaseWorkPolygons() noexcept;
    // Removes the overlaps between the results of different facilities.
    HRESULT ClipExclusivePolygons();
    HRESULT GenerateExclusive();
    HRESULT GenerateOverlapping();
    HRESULT GenerateMerged();

    // Trimming, and the triangle walks it shares with the exclusive preparation.
    struct TinEdgeView {
        LONG index;
        double length;
        LONG type;
        double ax, ay, za;
        double bx, by, zb;
        LONG across;  // -1 on the border
        LONG twin;    // -1 on the border
    };

    struct PendingPoint {
        double x, y, z;
    };

    struct PendingLine {
        LONG count;
        double* xyz;  // owned, count triples
    };

    HRESULT ReadTinEdge(ITinTriangle* triangle, LONG which, TinEdgeView* view);
    HRESULT ReadEdge(ITinEdge* edge, TinEdgeView* view);
    // Gap closing on an exclusive surface.
    HRESULT PrepareExclusivePolygons();
    HRESULT VisitExclusiveTriangle(LONG index);
    // The region behind a gap edge of triangle owner: whether it holds a short edge from a wall to a reached
    // node (partner), with the region's line edges.
    bool FindGapPartner(LONG owner,
                        const TinEdgeView& gap,
                        TinEdgeView* partner,
                        std::vector<TinEdgeView>* lines);
    HRESULT CloseGapAtWall(LONG owner, const TinEdgeView& gap);
    HRESULT FillGapBeforeWalls(const PendingPoint& a,
                               const PendingPoint& b,
                               double d,
                               const std::vector<TinEdgeView>& lines);
    // The first of probes points from (x0, y0) in +x by step that lies in a triangle with data, -1 if none.
    HRESULT FindStartTriangle(double x0, double y0, double step, LONG probes, LONG* start);
    HRESULT ResetTriangleSets(bool reached);
    HRESULT PushTriangle(LONG triangle);
    bool IsUnknownCoordinateSystemReference() const noexcept;
    HRESULT TrimPolygonSurface(int32_t facilityId);
    HRESULT VisitTrimTriangle(LONG index, bool first);
    double RaisedCost(double z) const noexcept;
    HRESULT AddTrimPointsAlongEdge(ITinTriangle* triangle, const TinEdgeView& edge);
    bool IsTrimPointFree(
        double cx, double cy, double r, LONG edgeIndex, LONG twinIndex, const double* normal);
    // Adds the pending lines, then the pending points (tags 0, -1, -2 ... for trimming, else -1), and
    // empties both lists.
    HRESULT AddPendingToTin(bool trimTags);
    void ClearPending() noexcept;
    [[nodiscard]] bool IsExcludedSource(uint32_t sourceId) const noexcept;
    HRESULT PollCancel() noexcept;
    // The run of pieces of a traversal row in the EdgeOID order: its first index and length (0 when the row
    // has none), by binary search, without copying.
    void FindEdgePieces(uint32_t edgeOid, int32_t* first, int32_t* count) const noexcept;

    // Field indexes in the edge class.
    LONG objectIdField_ = -1;
    LONG fromJunctionField_ = -1;
    LONG toJunctionField_ = -1;
    ComPtr<ITraversalResult> traversalResult_;
    ComPtr<IFeatureClass> edgeClass_;
    ComPtr<IFeatureClass> junctionClass_;
    ComPtr<IFields> edgeFields_;
    HxCore::String outputClassName_;
    HxCore::String facilityClassName_;
    HxCore::String partitionFieldName_;
    HxCore::String attrFieldName_;
    HxCore::String cumulFieldName_;
    LONG attrField_ = -1;
    LONG cumulField_ = -1;
    LONG partitionField_ = -1;
    ComPtr<ITin> tin_;
    ComPtr<ITinEdit> tinEdit_;
    ComPtr<ITinSurface> tinSurface_;
    std::vector<uint8_t> visitedTriangles_;
    std::vector<uint8_t> reachedTriangles_;
    std::vector<uint8_t> regionTriangles_;
    MinCostHeap triangleQueue_;
    int64_t triangleSequence_ = 0;
    HeapArray<PendingPoint> pendingPoints_;
    HeapArray<PendingLine> pendingLines_;
    HeapArray<PolygonResult> results_;
    PagedArray<TraversedPiece> edgePieces_;
    ComPtr<IEnvelope> extent_;
    HeapArray<double> breakValues_;
    HeapArray<WorkPolygon> workPolygons_;
    HeapArray<uint32_t> excludedSourceIds_;
    double maxCost_ = 0.0;
    VARIANT_BOOL detailedPolygons_ = VARIANT_FALSE;
    VARIANT_BOOL exclusivePolygons_ = VARIANT_TRUE;
    VARIANT_BOOL continue_ = VARIANT_TRUE;
    VARIANT_BOOL* partialSolutionFlag_ = nullptr;  // the caller's
    ComPtr<IGPMessages> messageList_;
    ComPtr<ISpatialReference> spatialReference_;
    HeapArray<SourceFacilityCounts> facilityCounts_;
    ElementIdHashTable<PointXY>* junctionCoordinates_ = nullptr;  // owned
    HeapArray<FacilityRange> facilityOidRanges_;
    ElementIdHashTable<PointXY> facilityPoints_;
    bool usePartition_ = false;
    bool travelFromFacility_ = true;
    bool setUpDone_ = false;
    int32_t currentFacilityId_ = -1;
    int32_t rangeSetCount_ = 0;
    bool splitPolygonsAtBreaks_ = true;
    ComPtr<IObjectArray> rangeSets_;
    ComPtr<IStringArray> facilityNames_;
    ComPtr<ILongArray> facilityIds_;
    ComPtr<ITrackCancel> cancelTracker_;
    ComPtr<IStepProgressor> stepProgressor_;
    // The caller's tracker whose progressor the set-up took, until it is handed back.
    ComPtr<ITrackCancel> progressorTracker_;
    double xyUnits_ = 0.0;
    double tolerance_ = 0.0;
    // The spatial reference's own tolerance, from which every TIN's tolerance starts.
    double referenceTolerance_ = 0.0;
    double featureTolerance_ = 0.0;
    double outputGeneralization_ = 0.0;
    bool noEdgesTraversed_ = false;
    bool allEdgesExcluded_ = false;
    double trimDistanceMeters_ = 100.0;
    double trimDistance_ = 0.0;
    double curveGeneralizeDistance_ = 0.0;
    bool stopBeforeSurfaces_ = false;
};

}  // namespace meridane
