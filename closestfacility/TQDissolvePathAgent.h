#pragma once

// TQDissolvePathAgent: makes the route geometries of the route and closest-facility solvers. In straight-line
// mode it builds, in one call, a list of lines each with a key, which the caller fetches by index; in
// true-shape mode it walks the traversal result's edge rows in ObjectID order and dissolves each route's
// edges into one polyline with measures, one route per call. A solver creates a fresh agent by CLSID for each
// solve that writes shapes. It is also registered as a solver agent, so every solve context holds one; in
// that role it answers the agent interfaces without doing any work. It raises no error information of its own
// source. One caller at a time.

#include <cmath>
#include <cstdint>
#include <limits>

#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/solver_contract.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

#include "com/Unknown.h"
#include "containers/HeapArray.h"
#include "containers/PagedTable.h"
#include "solver/DissolvePathAgentInterfaces.h"

namespace meridane {

// One vertex of a route piece: x, y, z, m. A vertex never written reads as (0, 0, NaN, 0).
struct PiecePoint {
    double x = 0.0;
    double y = 0.0;
    double z = std::numeric_limits<double>::quiet_NaN();
    double m = 0.0;
};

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
    ComPtr<ITable> edgeRows_;
    ComPtr<IRow> pendingRow_;
    int32_t nextRow_ = -1;
    int32_t keyField_ = -1;
    int32_t cumulField_ = -1;
    int32_t attrField_ = -1;
    int32_t toJunctionField_ = -1;
    int32_t sourceIdField_ = -1;
    ComPtr<ISpatialReference> spatialReference_;
    double xyTolerance_ = 0.0;
    double zTolerance_ = 0.0;
    double mTolerance_ = 0.0;
    bool measures_ = true;
    bool networkKind3_ = false;
    bool hasZ_ = false;
    bool forward_ = true;
};

}  // namespace meridane
