#pragma once

// TinServiceAreaPolygonGenerator: service-area polygons from the records of a service-area network search.
// Each Generate call builds a TIN whose heights are the accumulated impedance (one per facility when polygons
// overlap or are made disjoint, one for all facilities when similar ranges merge), closes it with a ring of
// high points and densifies its long edges, so that contours at the break values follow the network closely.
// One generation runs at a time on the caller's thread; the solve constructs the generator, initializes it
// once and calls Generate once per search.

#include <cstdint>
#include <string>
#include <string_view>

#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/tin.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"

#include "containers/ElementIdHashTable.h"
#include "containers/HeapArray.h"
#include "containers/MinCostHeap.h"
#include "containers/PagedTable.h"
#include "servicearea/ServiceAreaSearchRecord.h"
#include "servicearea/tin/PolygonParts.h"
#include "servicearea/tin/ServiceAreaTinInterfaces.h"

namespace meridane {

// What the records of one facility (or of all facilities, key 0xFFFFFFFF) reach.
struct FacilityPolygonStatistics {
    uint32_t FacilityKey = 0xFFFFFFFFu;
    double MinFromCost = 1.7976931348623157e308;
    // The from-end of the record with the smallest from-cost: where the facility starts.
    double StartX = -1.0;
    double StartY = -1.0;
    double XMin = 1.7976931348623157e308;
    double YMin = 1.7976931348623157e308;
    double XMax = -1.7976931348623157e308;
    double YMax = -1.7976931348623157e308;
    double MaxToCost = 0.0;
    double AvgPlanarLength = 0.0;
    double AvgEdgeLength = 0.0;
    uint32_t RecordCount = 0;
    double SumPlanarLength = 0.0;
    double SumEdgeLength = 0.0;
    double SumCostSpan = 0.0;
    double MinStraightnessRatio = 1.7976931348623157e308;
};

// A facility's break values in ascending order (the caller's storage).
struct FacilityBreakList {
    int32_t count = 0;
    const double* values = nullptr;
};

// The key under which FacilityBreaks holds the breaks of merged polygons, and the merged statistics' key.
inline constexpr uint32_t kAllFacilitiesKey = 0xFFFFFFFFu;

using ServiceAreaRecordList = PagedTable<ServiceAreaSearchRecord>;

// A fresh record of a result list: 0.0 in every double, -1 in the ids, level and Sequence, no exact flag.
ServiceAreaSearchRecord FreshServiceAreaSearchRecord() noexcept;

// Appends a copy of the record, adding a page when the list is full; null when memory runs out.
ServiceAreaSearchRecord* AppendServiceAreaSearchRecord(ServiceAreaRecordList* list,
                                                       const ServiceAreaSearchRecord& record) noexcept;

// One output polygon: the facility (kAllFacilitiesKey for merged polygons), its break range and the
// polygon (an owned reference, or null).
struct ServiceAreaPolygonRecord {
    uint32_t FacilityKey = kAllFacilitiesKey;
    double FromBreak = 0.0;
    double ToBreak = 0.0;
    IPolygon* Polygon = nullptr;
};

using ServiceAreaPolygonList = PagedTable<ServiceAreaPolygonRecord>;

// Releases every record's polygon and empties the list.
void ReleaseServiceAreaPolygons(ServiceAreaPolygonList* list) noexcept;

// A merged-mode contour polygon with the value the TIN tagged it with (-1 once dropped) and that value's
// break index (-1 when no break matches).
struct BreakTaggedPolygon {
    IPolygon* Polygon = nullptr;  // owned reference
    double Value = 0.0;
    int32_t BreakIndex = -1;
};

class TinServiceAreaPolygonGenerator {
public:
    // How the polygons of several facilities relate.
    enum Mode : uint32_t {
        kOverlapping = 0,
        kNonOverlapping = 1,
        kMerged = 2
    };

    struct Inputs {
        ISpatialReference* spatialReference = nullptr;
        IObjectArray* edgeSourceClasses = nullptr;
        ILongArray* edgeSourceIds = nullptr;
        ILongArray* excludedSourceIds = nullptr;  // may be null
        uint32_t mode = kOverlapping;
        bool splitAtBreaks = true;
        IFeatureClass* polygonClass = nullptr;
        LONG facilityIdField = -1;
        LONG fromBreakField = -1;
        LONG toBreakField = -1;
        LONG nameField = -1;
        // The generalization tolerance; 0 when not set.
        double outputPrecision = 0.0;
        // How far beyond the last break the search reached: 1.0 or 1.2.
        double breakFactor = 1.0;
        HxCore::String polygonClassName;
        // The caller's tables by facility ObjectID; they outlive the generator.
        const ElementIdHashTable<std::u16string_view>* facilityNames = nullptr;
        const ElementIdHashTable<FacilityBreakList>* facilityBreaks = nullptr;
        IGPMessages* messages = nullptr;        // may be null
        IStepProgressor* progressor = nullptr;  // may be null
        ITrackCancel* trackCancel = nullptr;    // may be null
    };

    // The HRESULT a TIN may answer to additions it did not need; it counts as success.
    static constexpr HRESULT kTinAdditionIgnored = static_cast<HRESULT>(0x80040833u);
    static constexpr int32_t kMassPointBatch = 32000;
    static constexpr int32_t kMassPointReserve = 32128;
    // Exact edge geometries are loaded only for lists of at most this many records.
    static constexpr uint32_t kExactGeometryRecords = 64;

    // Throws std::bad_alloc when its first blocks or its host objects cannot be had.
    TinServiceAreaPolygonGenerator();
    ~TinServiceAreaPolygonGenerator();

    TinServiceAreaPolygonGenerator(const TinServiceAreaPolygonGenerator&) = delete;
    TinServiceAreaPolygonGenerator& operator=(const TinServiceAreaPolygonGenerator&) = delete;

    // Binds the generator once: E_INVALIDARG for a missing required input, the spatial reference's failure,
    // or E_OUTOFMEMORY.
    HRESULT Initialize(const Inputs& inputs) noexcept;

    // S_OK; S_FALSE when there was nothing to do; E_FAIL with "No edges were traversed." the first time a
    // list holds no usable record; E_UNEXPECTED before Initialize; or the failure of a step.
    HRESULT Generate(ServiceAreaRecordList* results) noexcept;

    // The generation steps, each a part of Generate, open for tests.
    HRESULT ComputeFacilityStatistics(const ServiceAreaRecordList& results) noexcept;
    HRESULT CollectFacilityBreaks(const FacilityPolygonStatistics& statistics,
                                  HeapArray<double>* breaks) noexcept;
    HRESULT CreateServiceAreaTin(const FacilityPolygonStatistics& statistics, ComPtr<ITin>* tin) noexcept;
    HRESULT LoadEdgeGeometries(bool nonOverlapping, ServiceAreaRecordList* results) noexcept;
    HRESULT AddRecordsToTin(ITin* tin,
                            const ServiceAreaRecordList& results,
                            const FacilityPolygonStatistics& statistics,
                            const HeapArray<double>& breaks,
                            int32_t facilityKey) noexcept;
    HRESULT AddRecordsAsPoints(ITin* tin,
                               const ServiceAreaRecordList& results,
                               const FacilityPolygonStatistics& statistics,
                               const HeapArray<double>& breaks) noexcept;
    HRESULT AddRecordsAsLines(ITin* tin,
                              const ServiceAreaRecordList& results,
                              const FacilityPolygonStatistics& statistics,
                              const HeapArray<double>& breaks,
                              int32_t facilityKey) noexcept;
    HRESULT AddStraightRecordLine(ITinEdit* tin,
                                  ITinSurface* surface,
                                  const ServiceAreaSearchRecord& record,
                                  const FacilityPolygonStatistics& statistics,
                                  int32_t facilityKey) noexcept;
    HRESULT AddExactRecordLine(ITinEdit* tin,
                               const ServiceAreaSearchRecord& record,
                               const FacilityPolygonStatistics& statistics,
                               int32_t facilityKey) noexcept;
    HRESULT CloseTinBoundary(ITin* tin, const FacilityPolygonStatistics& statistics) noexcept;
    HRESULT SplitEdgeRecordsAtBreaks(ServiceAreaRecordList* results,
                                     const HeapArray<double>& breaks) noexcept;
    // Sorts by x, y and z and keeps the first point of every location: the cheapest.
    HRESULT SortAndDeduplicatePoints(const HeapArray<double>& input, HeapArray<double>* output) noexcept;
    bool KeepEdgeRecordForTin(const FacilityPolygonStatistics& statistics,
                              const ServiceAreaRecordList& results,
                              uint32_t index,
                              const HeapArray<double>& breaks) const noexcept;
    HRESULT DensifyTin(ITin* tin,
                       const FacilityPolygonStatistics& statistics,
                       double shortEdgeFactor,
                       double largestBreak) noexcept;
    // The extraction and output of the contours.
    HRESULT ExtractFacilityPolygons(ITin* tin,
                                    const FacilityPolygonStatistics& statistics,
                                    const HeapArray<double>& breaks,
                                    ServiceAreaPolygonList* list) noexcept;
    HRESULT ExtractMergedPolygons(ITin* tin,
                                  const FacilityPolygonStatistics& statistics,
                                  const HeapArray<double>& breaks,
                                  HeapArray<BreakTaggedPolygon>* work,
                                  ServiceAreaPolygonList* list) noexcept;
    HRESULT CopySimplifiedPolygon(IPolygon* polygon, ComPtr<IPolygon>* copy) noexcept;
    HRESULT WeedPolygonVertices(IPolygon* polygon, double tolerance, ComPtr<IPolygon>* weeded) noexcept;
    HRESULT RemovePolygonSpikes(IPolygon* polygon, double distance, ComPtr<IPolygon>* cleaned) noexcept;
    bool ContainsFacilityLocation(IGeometry* geometry) noexcept;
    static int32_t FindBreakIndex(const HeapArray<double>& breaks, double value) noexcept;
    static void ReversePolygonList(ServiceAreaPolygonList* list) noexcept;
    HRESULT MakeBreakRings(ServiceAreaPolygonList* list) noexcept;
    HRESULT ResolveFacilityOverlaps(ServiceAreaPolygonList* list) noexcept;
    HRESULT WriteServiceAreaPolygons(ServiceAreaPolygonList* list) noexcept;
    HRESULT BuildPolygonName(uint32_t facilityKey,
                             double fromBreak,
                             double toBreak,
                             std::u16string* name) noexcept;
    // The distance between two vertices: planar, or on the sphere in metres for geographic coordinates.
    double VertexDistance(double x1, double y1, double x2, double y2) const noexcept;

    // Adds a message of type 0, 50 or 100 (by the code's sign) when there is a message list; returns code.
    HRESULT AddGeneratorMessage(std::u16string_view text, HRESULT code) noexcept;

    // Where a debug TIN named after the facility goes: the name made one safe file-name component, inside
    // the registry's LogFolder (the temporary folder by default). Throws std::bad_alloc only.
    std::u16string DebugTinPath(const FacilityPolygonStatistics& statistics) const;

    // What the last steps left, for tests.
    const ElementIdHashTable<FacilityPolygonStatistics>& FacilityStatistics() const noexcept {
        return facilityStatistics_;
    }

    int32_t DensifyLevel() const noexcept { return densifyLevel_; }

    double SnapTolerance() const noexcept { return snapTolerance_; }

    bool IsGeographic() const noexcept { return isGeographic_; }

    IPoint* StartPoint() const noexcept { return startPoint_.Get(); }

    // The last TIN a driver built and densified.
    ITin* LastTin() const noexcept { return lastTin_.Get(); }

    // The points the last DensifyTin added ((x, y, z) triples).
    const HeapArray<double>& DensificationPoints() const noexcept { return densifyPoints_; }

private:
    HRESULT GenerateOverlapping(ServiceAreaRecordList* results) noexcept;
    HRESULT GenerateNonOverlapping(ServiceAreaRecordList* results) noexcept;
    HRESULT GenerateMerged(ServiceAreaRecordList* results) noexcept;
    HRESULT ReadTinPolygons(ITin* tin,
                            const HeapArray<double>& values,
                            ComPtr<IFeatureClass>* target,
                            ComPtr<ITinInMemoryFeatureClass>* reader) noexcept;

    HRESULT NewPolygon(ComPtr<IPolygon>* polygon) noexcept {
        return polygonparts::NewPolygon(spatialReference_.Get(), polygon);
    }

    HRESULT AppendPartsOf(IPolygon* polygon, IPolygon* other) noexcept {
        return polygonparts::AppendPartsOf(spatialReference_.Get(), polygon, other);
    }

    HRESULT SubtractInto(IPolygon* polygon, IPolygon* removed) noexcept {
        return polygonparts::SubtractInto(spatialReference_.Get(), polygon, removed);
    }

    HRESULT ReadVertices(IPolygon* polygon, LONG count) noexcept;
    HRESULT ReplaceVertices(const HeapArray<double>& xy, ComPtr<IPolygon>* polygon) noexcept;
    HRESULT BuildFacilityTin(ServiceAreaRecordList* results,
                             const FacilityPolygonStatistics& statistics,
                             ComPtr<ITin>* tin) noexcept;
    HRESULT FlushMassPoints(ITinEdit* edit) noexcept;
    bool IsExcludedSource(int32_t sourceId) const noexcept;
    bool Cancelled() const noexcept;
    void SetProgressMessage(const FacilityPolygonStatistics& statistics) noexcept;
    std::u16string_view FacilityName(uint32_t key, bool* found) const noexcept;
    void SaveDebugTin(ITin* tin, const FacilityPolygonStatistics& statistics) noexcept;
    void ReleaseGeometryCaches() noexcept;

    HxCore::String polygonClassName_;
    ComPtr<ISpatialReference> spatialReference_;
    bool initialized_ = false;
    uint32_t mode_ = kOverlapping;
    bool splitAtBreaks_ = true;
    ComPtr<IFeatureClass> polygonClass_;
    ComPtr<IPolyline> scratchCurve_;
    ComPtr<IPoint> startPoint_;
    MinCostHeap triangleHeap_;
    LONG facilityIdField_ = -1;
    LONG fromBreakField_ = -1;
    LONG toBreakField_ = -1;
    LONG nameField_ = -1;
    int32_t densifyLevel_ = -1;
    bool isGeographic_ = false;
    bool noEdgesReported_ = false;
    ComPtr<ITrackCancel> trackCancel_;
    ComPtr<IStepProgressor> stepProgressor_;
    ComPtr<IGPMessages> messages_;
    double snapTolerance_ = 0.0;
    double outputPrecision_ = 0.0;
    double breakFactor_ = 1.0;
    // Radians per angular unit of a geographic spatial reference.
    double radiansPerUnit_ = 0.0;
    // (x, y, z) triples.
    HeapArray<double> vertexBuffer_;
    // (x, y) pairs of output vertices.
    HeapArray<double> outputVertices_;
    HeapArray<double> massPoints_;
    HeapArray<double> uniqueMassPoints_;
    HeapArray<double> densifyPoints_;
    HeapArray<double> breaks_;
    HeapArray<int32_t> excludedSourceIds_;
    ElementIdHashTable<FacilityPolygonStatistics> facilityStatistics_;
    const ElementIdHashTable<FacilityBreakList>* facilityBreaks_ = nullptr;
    const ElementIdHashTable<std::u16string_view>* facilityNames_ = nullptr;
    ComPtr<IObjectArray> edgeSourceClasses_;
    ComPtr<ILongArray> edgeSourceIds_;
    HeapArray<IGeometryCache*> geometryCaches_;  // owned references
    ComPtr<IPolyline> linePolyline_;
    ComPtr<IPointCollection> linePoints_;
    ComPtr<ITin> lastTin_;
};

}  // namespace meridane
