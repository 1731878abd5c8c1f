#pragma once

// TQDissolvePathAgent: makes the route geometries of the route and closest-facility solvers. In straight-line
// mode it builds, in one call, a list of lines each with a key, which the caller fetches by index; in
// true-shape mode it walks the traversal result's edge rows in ObjectID order and dissolves each route's
// edges into one polyline with measures, one route per call. A solver creates a fresh agent by CLSID for each
// solve that writes shapes. It is also registered as a solver agent, so every solve context holds one; in
// that role it answers the agent interfaces without doing any work. It raises no error information of its own
// source. One caller at a time.

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/result.h"
#include "host/interfaces/solver_contract.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/hxcore/variant.h"

#include "closestfacility/RouteShapeAccumulator.h"
#include "com/Unknown.h"
#include "containers/HeapArray.h"
#include "containers/PagedTable.h"
#include "solver/interfaces/dissolve_path_agent.h"

namespace meridane {

class TQDissolvePathAgent final : public Unknown,
                                  public DelegatingInterface<TQDissolvePathAgent, ITQDissolvePathAgent>,
                                  public DelegatingInterface<TQDissolvePathAgent, ITQAgentDefinition>,
                                  public DelegatingInterface<TQDissolvePathAgent, ITQAgent> {
public:
    explicit TQDissolvePathAgent(IUnknown* outer);
    ~TQDissolvePathAgent() override;

    // IZANTInternalUnknown
    const OLECHAR* ClassName() const noexcept override { return u"TQDissolvePathAgent"; }

    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // UnknownErrorBase: no error source, so no ISupportErrorInfo.
    const OLECHAR* GetErrorSource() const noexcept override { return nullptr; }

    // ITQDissolvePathAgent
    HRESULT Reserved() noexcept override;
    HRESULT BuildStopSequenceLines(ISolveContext* context,
                                   BSTR stopsClassName,
                                   BSTR sequenceFieldName,
                                   LONG unused,
                                   IUnknown* unusedObject,
                                   VARIANT_BOOL* emptyPoint) noexcept override;
    HRESULT BuildStraightLines(ISolveContext* context,
                               IFeatureClass* routesClass,
                               BSTR fromClassName,
                               BSTR toClassName,
                               BSTR routesClassName,
                               BSTR unusedName1,
                               BSTR unusedName2,
                               BSTR fromIdFieldName,
                               BSTR toIdFieldName,
                               IUnknown* unusedObject,
                               VARIANT_BOOL* fromMissing,
                               VARIANT_BOOL* toMissing) noexcept override;
    HRESULT GetLineCount(LONG* count) noexcept override;
    HRESULT GetLine(LONG index, VARIANT* key, IGeometry** geometry) noexcept override;
    HRESULT PrepareDissolve(ISolveContext* context,
                            BSTR keyFieldName,
                            VARIANT_BOOL measures,
                            VARIANT_BOOL forward,
                            ITrackCancel* cancel) noexcept override;
    HRESULT GetNextDissolvedPath(ITrackCancel* cancel, VARIANT* key, IGeometry** geometry) noexcept override;

    // ITQAgentDefinition
    HRESULT get_Name(BSTR* name) noexcept override;

    // ITQAgent: the agent role does no work.
    HRESULT AppliesTo(IUnknown* solver, INetworkDataset* dataset, VARIANT_BOOL* applies) noexcept override;
    HRESULT Bind(INetworkDataset* dataset, IContextReference* reference) noexcept override;
    HRESULT Initialize(IUnknown* solver) noexcept override;
    HRESULT Detach() noexcept override;

    // What PrepareDissolve binds for the true-shape mode: the edge rows, their field indexes (-1: absent) and
    // the routes' spatial reference and tolerances.
    struct EdgeRowBinding {
        IRowReader* rows = nullptr;
        LONG keyField = -1;
        LONG cumulField = -1;
        LONG attrField = -1;
        LONG toJunctionField = -1;
        LONG sourceIdField = -1;
        ISpatialReference* spatialReference = nullptr;
        ShapeTolerances tolerances;
        bool hasZ = false;
        bool measures = true;
        bool forward = true;
        LONG firstRow = 1;
        bool networkKind3 = false;
    };

    void BindEdgeRows(const EdgeRowBinding& binding) noexcept;
    // The stop-sequence lines of a stops class (what BuildStopSequenceLines does once it has found the
    // class): one line per route through its stops in sequence order, keyed by the route's normalised name; a
    // route holding a stop with Status 1 to 5 gets no line.
    HRESULT BuildLinesFromStops(IFeatureClass* stops,
                                BSTR sequenceFieldName,
                                VARIANT_BOOL* emptyPoint) noexcept;
    // The straight lines of a routes class (what BuildStraightLines does once it has found the classes): one
    // two-point line per routes row, from the shape of the from-class row its from-id names to that of the
    // to-class row its to-id names; a missing stop leaves the line empty and sets its flag.
    HRESULT BuildLinesBetweenStops(IFeatureClass* fromClass,
                                   IFeatureClass* toClass,
                                   IFeatureClass* routes,
                                   BSTR fromIdFieldName,
                                   BSTR toIdFieldName,
                                   VARIANT_BOOL* fromMissing,
                                   VARIANT_BOOL* toMissing) noexcept;
    // Marks a junction traversal row as a stop; false when the list cannot grow.
    [[nodiscard]] bool AddStopJunction(int32_t objectId) noexcept;

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

private:
    // Appends a line with its key (copied) and the geometry (one reference added); E_OUTOFMEMORY when either
    // table cannot grow, and then neither holds the line.
    HRESULT AppendLine(const VARIANT& key, IGeometry* geometry) noexcept;

    PagedTable<VARIANT> lineKeys_;
    PagedTable<IGeometry*> lineGeometries_;
    HeapArray<int32_t> stopJunctions_;
    PagedTable<PiecePoint> piecePoints_;
    PagedTable<PiecePoint> keptPoints_;

    // One edge row of the walk: its values and its shape (null when it has none).
    struct EdgeRow {
        HxCore::Variant key;
        double cumul = 0.0;
        double attr = 0.0;
        bool endsPiece = false;
        bool missingAllowed = false;
        ComPtr<IGeometry> shape;
    };

    // Appends the route's line (fewer than 2 points: made empty; simplify: simplified) keyed by its name.
    HRESULT CloseLine(std::u16string_view routeName, IPointCollection* line, bool simplify) noexcept;
    // A row's value as a 32-bit integer; false when it has none.
    static bool ReadLong(IRow* row, LONG field, LONG* value) noexcept;
    using StopShapes = std::unordered_map<LONG, ComPtr<IGeometry>>;
    // The non-empty shapes of a stop class by ObjectID (a repeated ObjectID keeps the later shape).
    static HRESULT IndexStopShapes(IFeatureClass* stops, StopShapes* shapes) noexcept;
    HRESULT CollectStopJunctions(IUnknown* solver, ITraversalResult* result) noexcept;
    static HRESULT ClassHasZ(IFeatureClass* featureClass, bool* hasZ) noexcept;
    // The routes class's spatial reference and tolerances; a NaN M tolerance becomes 2^-41.
    static HRESULT GetRoutesSpatialReference(ISolveContext* context,
                                             IUnknown* solver,
                                             ISpatialReference** reference,
                                             ShapeTolerances* tolerances) noexcept;
    // Reads the edge row at nextRow_: S_FALSE when there is none (the walk ends), a failure as it is.
    HRESULT ReadEdgeRow(EdgeRow* row) noexcept;
    bool IsStopJunction(int32_t objectId) const noexcept;
    // The row's shape made M-aware with measures from cumul - attr to cumul.
    HRESULT MeasureShape(EdgeRow* row) noexcept;
    HRESULT AppendVertices(IGeometry* shape) noexcept;
    // The route's polyline from the accumulated pieces.
    HRESULT MakeRoutePolyline(const RouteShapeAccumulator& shape, IGeometry** geometry) noexcept;
    HRESULT NewEmptyPolyline(IGeometry** geometry) noexcept;

    ComPtr<IRowReader> edgeRows_;
    EdgeRow pending_;
    bool hasPending_ = false;
    int32_t nextRow_ = -1;
    int32_t keyField_ = -1;
    int32_t cumulField_ = -1;
    int32_t attrField_ = -1;
    int32_t toJunctionField_ = -1;
    int32_t sourceIdField_ = -1;
    ComPtr<ISpatialReference> spatialReference_;
    ShapeTolerances tolerances_;
    bool measures_ = true;
    bool networkKind3_ = false;
    bool hasZ_ = false;
    bool forward_ = true;
};

}  // namespace meridane
