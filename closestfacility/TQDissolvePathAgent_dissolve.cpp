/*
 * Joins the edge rows of a solved traversal into route polylines, one route per call.
 * PrepareDissolve must run first: it collects the stop junctions, looks up the edge fields and
 * hands them to BindEdgeRows. GetNextDissolvedPath then pulls rows through ReadEdgeRow while the
 * key stays equal, gathers their vertices in piecePoints_ and passes a finished piece to the
 * accumulator at each stop junction. The end of a route shows only when the next route's first row
 * has been read, so that row waits in pending_ for the following call.
 */
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/interfaces/result.h"
#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"

#include "closestfacility/TQDissolvePathAgent.h"
#include "com/ConstantBstr.h"
#include "com/error_helpers.h"
#include "resources/messages.h"
#include "solver/LocationUtilities.h"
#include "solver/interfaces/closest_facility_solver.h"
#include "solver/interfaces/route_solver.h"
#include "solver/interfaces/solver.h"

namespace meridane {

namespace {

constexpr HRESULT kRouteShapeOutOfMemory = MakeHResult(0x80045030u);
constexpr LONG kJunctionElement = 1;
constexpr LONG kEdgeElement = 2;
// Constant BSTRs let GetRoutesSpatialReference choose a class name without an allocation that
// could fail.
constexpr ConstantBstr kRoutesClassName(u"Routes");
constexpr ConstantBstr kCFRoutesClassName(u"CFRoutes");

// Converts whatever numeric type the field holds to a double. A null value cannot be converted, so
// it comes back as a failure, and ReadEdgeRow passes that on. The output is written only on
// success.
HRESULT ReadDouble(IRow* row, LONG field, double* value) noexcept {
    HxCore::Variant raw;
    HRESULT hr = row->get_Value(field, &raw);
    if (FAILED(hr)) {
        return hr;
    }
    HxCore::Variant converted;
    hr = VariantChangeType(&converted, &raw, 0, VT_R8);
    if (FAILED(hr)) {
        return hr;
    }
    *value = converted.dblVal;
    return S_OK;
}

}  // namespace

// Unlike ReadDouble, this folds an unreadable, null or unconvertible value into false, because its
// callers treat such a value as no match rather than as an error. The output keeps its previous
// content then.
bool TQDissolvePathAgent::ReadLong(IRow* row, LONG field, LONG* value) noexcept {
    HxCore::Variant raw;
    HxCore::Variant converted;
    if (FAILED(row->get_Value(field, &raw)) || FAILED(VariantChangeType(&converted, &raw, 0, VT_I4))) {
        return false;
    }
    *value = converted.lVal;
    return true;
}

// PrepareDissolve calls this as its last step, once every lookup has succeeded, so a failed
// preparation leaves the previously bound rows, fields and position as they were.
void TQDissolvePathAgent::BindEdgeRows(const EdgeRowBinding& binding) noexcept {
    edgeRows_ = binding.rows;
    keyField_ = binding.keyField;
    cumulField_ = binding.cumulField;
    attrField_ = binding.attrField;
    toJunctionField_ = binding.toJunctionField;
    sourceIdField_ = binding.sourceIdField;
    spatialReference_ = binding.spatialReference;
    tolerances_ = binding.tolerances;
    hasZ_ = binding.hasZ;
    measures_ = binding.measures;
    forward_ = binding.forward;
    nextRow_ = binding.firstRow;
    networkKind3_ = binding.networkKind3;
}

bool TQDissolvePathAgent::AddStopJunction(int32_t objectId) noexcept {
    // The list can report failed growth by throwing a string. An exception leaving a noexcept
    // method would end the process, so it becomes false here and E_OUTOFMEMORY in
    // CollectStopJunctions.
    try {
        return stopJunctions_.append(objectId);
    } catch (const char*) {
        return false;
    }
}

// A linear scan, run once for each edge row that has a readable end junction; the cost of a walk
// therefore grows with edges times stops.
bool TQDissolvePathAgent::IsStopJunction(int32_t objectId) const noexcept {
    for (int32_t i = 0; i < stopJunctions_.count(); ++i) {
        if (stopJunctions_[i] == objectId) {
            return true;
        }
    }
    return false;
}

// Reads the row at nextRow_ and moves the position on. S_OK means the edge is filled, S_FALSE ends
// the walk, and a failure goes to the caller of GetNextDissolvedPath.
HRESULT TQDissolvePathAgent::ReadEdgeRow(EdgeRow* edge) noexcept {
    ComPtr<IRow> row;
    HRESULT hr = edgeRows_->GetRow(nextRow_, row.GetAddressOf());
    // Only "no such row" ends the walk; any other failure is the caller's.
    if (hr == S_FALSE || !row) {
        return FAILED(hr) ? hr : S_FALSE;
    }
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IFeature> feature;
    // A row that is no feature ends the walk as well. The position has not moved yet, so a later
    // call stops at the same row again.
    if (FAILED(row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf())))) {
        return S_FALSE;
    }
    // The position moves before the values are read, so a row whose values fail is not read again
    // by the next call. The edge is then reset, which drops the shape and flags of the previous
    // row.
    nextRow_ += forward_ ? 1 : -1;
    *edge = EdgeRow{};
    hr = row->get_Value(keyField_, &edge->key);
    if (SUCCEEDED(hr)) {
        hr = ReadDouble(row.Get(), cumulField_, &edge->cumul);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadDouble(row.Get(), attrField_, &edge->attr);
    }
    if (FAILED(hr)) {
        return hr;
    }
    LONG junction = -1;
    // The ToJunctionID field is optional: without it, or with an unreadable value, the edge closes
    // no piece.
    edge->endsPiece = toJunctionField_ >= 0 && ReadLong(row.Get(), toJunctionField_, &junction) &&
                      IsStopJunction(static_cast<int32_t>(junction));
    LONG sourceId = 0;
    // Tells whether this row may lack a shape without spoiling its route. It may when
    // networkKind3_ is set, or when its SourceID reads as -1; without a SourceID field the first
    // condition alone decides.
    edge->missingAllowed =
        networkKind3_ ||
        (sourceIdField_ >= 0 && ReadLong(row.Get(), sourceIdField_, &sourceId) && sourceId == -1);
    ComPtr<IGeometry> shape;
    hr = feature->get_ShapeCopy(shape.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // Starting from true makes a failed emptiness test count as empty. Empty and absent shapes
    // both leave edge->shape null, so callers have a single case to test.
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (shape && SUCCEEDED(shape->get_IsEmpty(&empty)) && empty == VARIANT_FALSE) {
        edge->shape = std::move(shape);
    }
    return S_OK;
}

// Gives the edge measures that run from the cost at its start to the cost at its end. With cumul
// 12.5 and attr 2.5 they go from 10 to 12.5, so the next edge, with attr 4 and cumul 16.5, starts
// where this one stops. The row must have a shape.
HRESULT TQDissolvePathAgent::MeasureShape(EdgeRow* row) noexcept {
    ComPtr<IMAware> aware;
    HRESULT hr = row->shape->QueryInterface(IID_PPV_ARGS(aware.GetAddressOf()));
    VARIANT_BOOL isAware = VARIANT_FALSE;
    if (SUCCEEDED(hr)) {
        hr = aware->get_MAware(&isAware);
    }
    // Measures the shape already carries are dropped first, so that none of them mix with the
    // interpolated ones.
    if (SUCCEEDED(hr) && isAware != VARIANT_FALSE) {
        hr = aware->DropMs();
    }
    if (SUCCEEDED(hr)) {
        hr = aware->put_MAware(VARIANT_TRUE);
    }
    ComPtr<IMRange> range;
    if (SUCCEEDED(hr)) {
        hr = row->shape->QueryInterface(IID_PPV_ARGS(range.GetAddressOf()));
    }
    if (SUCCEEDED(hr)) {
        hr = range->InterpolateMs(row->cumul - row->attr, row->cumul);
    }
    return hr;
}

// Adds every vertex of one edge to the open piece. Two neighbouring edges both bring their common
// vertex, so it is appended twice; nothing is joined here. A failure may leave part of the edge in
// piecePoints_, which the next GetNextDissolvedPath call clears.
HRESULT TQDissolvePathAgent::AppendVertices(IGeometry* shape) noexcept {
    ComPtr<IPointCollection> points;
    HRESULT hr = shape->QueryInterface(IID_PPV_ARGS(points.GetAddressOf()));
    LONG count = 0;
    if (SUCCEEDED(hr)) {
        hr = points->get_PointCount(&count);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<IPoint> vertex;
        hr = points->get_Point(i, vertex.GetAddressOf());
        PiecePoint p;
        if (SUCCEEDED(hr)) {
            hr = vertex->QueryCoords(&p.x, &p.y);
        }
        // Z and M are read only when the output carries them; otherwise the point keeps its
        // initial values.
        if (SUCCEEDED(hr) && hasZ_) {
            hr = vertex->get_Z(&p.z);
        }
        if (SUCCEEDED(hr) && measures_) {
            hr = vertex->get_M(&p.m);
        }
        if (SUCCEEDED(hr) && piecePoints_.append(p) == nullptr) {
            return RaiseErrorById(*this, kRouteShapeOutOfMemory, kMsgRouteShapeOutOfMemory,
                                  &ITQDissolvePathAgent::kIid);
        }
    }
    return hr;
}

// Creates the polyline for both outcomes: the container that MakeRoutePolyline imports into, and
// the empty result for a route without usable geometry. The caller owns the returned reference.
HRESULT TQDissolvePathAgent::NewEmptyPolyline(IGeometry** geometry) noexcept {
    ComPtr<IGeometry> line;
    HRESULT hr = HxCreateInstance(CLSID_Polyline, nullptr, CLSCTX_ALL, IID_PPV_ARGS(line.GetAddressOf()));
    // The routes class may have no spatial reference; the polyline then stays without one.
    if (SUCCEEDED(hr) && spatialReference_) {
        hr = line->putref_SpatialReference(spatialReference_.Get());
    }
    if (SUCCEEDED(hr)) {
        *geometry = line.Detach();
    }
    return hr;
}

// Goes through a shape buffer, so that all points arrive in one import instead of one call per
// vertex. The output is set only when every step has succeeded.
HRESULT TQDissolvePathAgent::MakeRoutePolyline(const RouteShapeAccumulator& shape,
                                               IGeometry** geometry) noexcept {
    std::vector<uint8_t> buffer;
    if (!shape.BuildShapeBuffer(&buffer)) {
        return RaiseErrorById(*this, kRouteShapeOutOfMemory, kMsgRouteShapeOutOfMemory,
                              &ITQDissolvePathAgent::kIid);
    }
    ComPtr<IGeometry> line;
    HRESULT hr = NewEmptyPolyline(line.GetAddressOf());
    ComPtr<IShapeBuffer> import;
    if (SUCCEEDED(hr)) {
        hr = line->QueryInterface(IID_PPV_ARGS(import.GetAddressOf()));
    }
    if (SUCCEEDED(hr)) {
        hr = import->Import(static_cast<LONG>(buffer.size()), buffer.data());
    }
    if (SUCCEEDED(hr) && !measures_) {
        // Without measures every piece was a part of its own; simplifying joins them again.
        ComPtr<ITopologicalOperator> topology;
        ComPtr<IMAware> aware;
        hr = line->QueryInterface(IID_PPV_ARGS(topology.GetAddressOf()));
        if (SUCCEEDED(hr)) {
            // The geometry must not count as simple already, or Simplify could leave the separate
            // parts as they are.
            hr = topology->put_IsKnownSimple(VARIANT_FALSE);
        }
        if (SUCCEEDED(hr)) {
            hr = topology->Simplify();
        }
        if (SUCCEEDED(hr)) {
            hr = line->QueryInterface(IID_PPV_ARGS(aware.GetAddressOf()));
        }
        if (SUCCEEDED(hr)) {
            // The order matters: the line is made measure-aware first and its measures are dropped
            // afterwards.
            hr = aware->put_MAware(VARIANT_TRUE);
        }
        if (SUCCEEDED(hr)) {
            hr = aware->DropMs();
        }
    }
    if (SUCCEEDED(hr)) {
        *geometry = line.Detach();
    }
    return hr;
}

// Fills stopJunctions_ with the object ids of the junction rows that come from the solver's stops.
// ReadEdgeRow compares each edge's end junction with this list to find where a piece ends.
HRESULT TQDissolvePathAgent::CollectStopJunctions(IUnknown* solver, ITraversalResult* result) noexcept {
    const char16_t* stopClass = nullptr;
    ComPtr<ITQRouteSolver> route;
    ComPtr<ITQClosestFacilitySolver> closestFacility;
    if (SUCCEEDED(solver->QueryInterface(IID_PPV_ARGS(route.GetAddressOf())))) {
        stopClass = u"Stops";
    } else if (SUCCEEDED(solver->QueryInterface(IID_PPV_ARGS(closestFacility.GetAddressOf())))) {
        LONG direction = zantTQTravelDirectionFromFacility;
        const HRESULT hr = closestFacility->get_TravelDirection(&direction);
        if (FAILED(hr)) {
            return hr;
        }
        // The class taken is the one at which the routes end: travelling to the facilities they
        // end at Facilities, in the other direction at Incidents.
        stopClass = direction == zantTQTravelDirectionToFacility ? u"Facilities" : u"Incidents";
    } else {
        return E_UNEXPECTED;
    }
    // The stops' junction class: a traversal source of that name, or the class the solve's writer added for
    // its location class.
    HxCore::BString stopClassName;
    HRESULT hr = stopClassName.Assign(stopClass);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<ITraversalSource> source;
    hr = result->get_SourceByName(stopClassName, source.GetAddressOf());
    LONG stopSourceId = -1;
    // A call that succeeds but gives no source is not an error; the id then comes from the
    // traversal class of the same name. Only when that is absent too does the method fail.
    if (SUCCEEDED(hr) && source) {
        hr = source->get_ClassID(&stopSourceId);
    } else if (SUCCEEDED(hr)) {
        ComPtr<ITraversalClass> added;
        hr = result->ClassByName(stopClassName, added.GetAddressOf());
        if (SUCCEEDED(hr) && !added) {
            hr = E_UNEXPECTED;
        }
        if (SUCCEEDED(hr)) {
            hr = added->get_ClassID(&stopSourceId);
        }
    }
    ComPtr<IFeatureClass> junctions;
    if (SUCCEEDED(hr)) {
        hr = result->get_ElementClass(kJunctionElement, junctions.GetAddressOf());
    }
    LONG sourceIdField = -1;
    if (SUCCEEDED(hr)) {
        hr = FindFieldIndex(junctions.Get(), u"SourceID", &sourceIdField);
    }
    ComPtr<ICursor> cursor;
    if (SUCCEEDED(hr)) {
        hr = junctions->Search(nullptr, VARIANT_TRUE, cursor.GetAddressOf());
    }
    // Without a SourceID field no junction can be assigned to the stops. This returns the
    // successful lookup result with the list unchanged.
    if (FAILED(hr) || sourceIdField < 0) {
        return hr;
    }
    for (;;) {
        ComPtr<IRow> row;
        hr = cursor->NextRow(row.GetAddressOf());
        if (hr != S_OK || !row) {
            return FAILED(hr) ? hr : S_OK;
        }
        LONG sourceId = -1;
        LONG objectId = -1;
        // A row whose source or object id cannot be read is passed over. Only a failed append
        // stops the scan.
        if (ReadLong(row.Get(), sourceIdField, &sourceId) && sourceId == stopSourceId &&
            SUCCEEDED(row->get_OID(&objectId)) && !AddStopJunction(objectId)) {
            return E_OUTOFMEMORY;
        }
    }
}

// Looks up everything the row walk needs and stores it in a local binding first. The key field
// name decides which rows belong together; measures and forward choose the kind of output and the
// reading direction.
HRESULT TQDissolvePathAgent::PrepareDissolve(ISolveContext* context,
                                             BSTR keyFieldName,
                                             VARIANT_BOOL measures,
                                             VARIANT_BOOL forward,
                                             ITrackCancel* cancel) noexcept {
    if (!context || !keyFieldName) {
        return E_INVALIDARG;
    }
    ComPtr<ITraversalResult> result;
    HRESULT hr = context->get_TraversalResult(result.GetAddressOf());
    if (FAILED(hr) || !result) {
        return E_INVALIDARG;
    }
    EdgeRowBinding binding;
    ComPtr<INetworkDataset> dataset;
    ULONG kind = 0;
    // The network kind is optional information: if the dataset or its kind cannot be read, the
    // binding keeps its initial value and preparation goes on.
    if (SUCCEEDED(context->get_NetworkDataset(dataset.GetAddressOf())) && dataset &&
        SUCCEEDED(dataset->get_NetworkKind(&kind))) {
        binding.networkKind3 = kind == host::NetworkKind::kCompanions;
    }
    ComPtr<IUnknown> solver;
    hr = context->get_Solver(solver.GetAddressOf());
    if (SUCCEEDED(hr) && !solver) {
        hr = E_UNEXPECTED;
    }
    if (SUCCEEDED(hr)) {
        hr = CollectStopJunctions(solver.Get(), result.Get());
    }
    binding.measures = measures != VARIANT_FALSE;
    ComPtr<ITQSolverDefinition> definition;
    HxCore::BString impedance;
    if (SUCCEEDED(hr)) {
        hr = solver->QueryInterface(IID_PPV_ARGS(definition.GetAddressOf()));
    }
    if (SUCCEEDED(hr)) {
        hr = definition->get_ImpedanceAttributeName(&impedance);
    }
    if (SUCCEEDED(hr)) {
        hr = result->Update(nullptr, nullptr, cancel);
    }
    ComPtr<IFeatureClass> edges;
    if (SUCCEEDED(hr)) {
        hr = result->get_ElementClass(kEdgeElement, edges.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = ClassHasZ(edges.Get(), &binding.hasZ);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The field names are built texts; building them may run out of memory.
    try {
        const std::u16string name(impedance.View());

        // The cost fields are named after the solver's impedance attribute. An attribute called
        // Minutes, for example, leads to Cumul_Minutes and Attr_Minutes.
        const struct {
            std::u16string field;
            LONG* index;
        } lookups[] = {
            {std::u16string(platform::com::BstrView(keyFieldName)), &binding.keyField},
            {u"Cumul_" + name, &binding.cumulField},
            {u"Attr_" + name, &binding.attrField},
            {u"ToJunctionID", &binding.toJunctionField},
            {u"SourceID", &binding.sourceIdField},
        };

        for (const auto& lookup : lookups) {
            if (FAILED(hr = FindFieldIndex(edges.Get(), lookup.field, lookup.index))) {
                return hr;
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Grouping needs the key, and the other two give the measures, so these three must exist.
    // ToJunctionID and SourceID may stay negative, which ReadEdgeRow checks before each use.
    if (binding.keyField < 0 || binding.cumulField < 0 || binding.attrField < 0) {
        return E_INVALIDARG;
    }
    binding.forward = forward != VARIANT_FALSE;
    // A backward walk starts at the row count and counts down: with five rows it asks for 5, 4, 3,
    // 2 and 1, until the reader has no row to give.
    if (!binding.forward) {
        hr = edges->RowCount(nullptr, &binding.firstRow);
        if (FAILED(hr)) {
            return hr;
        }
    }
    ComPtr<IRowReaderFactory> factory;
    ComPtr<IRowReader> rows;
    if (FAILED(edges->QueryInterface(IID_PPV_ARGS(factory.GetAddressOf())))) {
        return E_UNEXPECTED;
    }
    HxCore::BString allFields;
    hr = allFields.Assign(u"*");
    if (SUCCEEDED(hr)) {
        hr = factory->CreateRowReader(allFields, rows.GetAddressOf());
    }
    ComPtr<ISpatialReference> reference;
    if (SUCCEEDED(hr)) {
        hr = GetRoutesSpatialReference(context, solver.Get(), reference.GetAddressOf(), &binding.tolerances);
    }
    if (FAILED(hr)) {
        return hr;
    }
    binding.rows = rows.Get();
    binding.spatialReference = reference.Get();
    BindEdgeRows(binding);
    return S_OK;
}

// Looks for the Z flag in the geometry definition of the shape field. A class without a shape
// field is reported as success with false, and so is one whose flag cannot be read.
HRESULT TQDissolvePathAgent::ClassHasZ(IFeatureClass* featureClass, bool* hasZ) noexcept {
    *hasZ = false;
    HxCore::BString shapeName;
    HRESULT hr = featureClass->get_ShapeFieldName(&shapeName);
    LONG index = -1;
    if (SUCCEEDED(hr)) {
        hr = featureClass->FindField(shapeName, &index);
    }
    if (FAILED(hr) || index < 0) {
        return hr;
    }
    ComPtr<IFields> fields;
    ComPtr<IField> field;
    ComPtr<IGeometryDef> geometry;
    hr = featureClass->get_Fields(fields.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = fields->get_Field(index, field.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = field->get_GeometryDef(geometry.GetAddressOf());
    }
    VARIANT_BOOL z = VARIANT_FALSE;
    if (SUCCEEDED(hr) && geometry && SUCCEEDED(geometry->get_HasZ(&z))) {
        *hasZ = z != VARIANT_FALSE;
    }
    return hr;
}

// Takes the reference from the solver's output routes class, so that the dissolved lines match the
// class they belong to. Success with a null reference is possible. The caller owns the returned
// reference.
HRESULT TQDissolvePathAgent::GetRoutesSpatialReference(ISolveContext* context,
                                                       IUnknown* solver,
                                                       ISpatialReference** reference,
                                                       ShapeTolerances* tolerances) noexcept {
    ComPtr<ITQRouteSolver> route;
    ComPtr<ITQClosestFacilitySolver> closestFacility;
    BSTR routesClass = nullptr;
    if (SUCCEEDED(solver->QueryInterface(IID_PPV_ARGS(route.GetAddressOf())))) {
        routesClass = kRoutesClassName;
    } else if (SUCCEEDED(solver->QueryInterface(IID_PPV_ARGS(closestFacility.GetAddressOf())))) {
        routesClass = kCFRoutesClassName;
    } else {
        return E_UNEXPECTED;
    }
    ComPtr<IClassContainer> classes;
    HRESULT hr = context->get_Classes(classes.GetAddressOf());
    ComPtr<IUnknown> routes;
    if (SUCCEEDED(hr)) {
        hr = classes->get_ClassByName(routesClass, routes.GetAddressOf());
    }
    ComPtr<IObjectClass> table;
    if (SUCCEEDED(hr) && (!routes || FAILED(routes->QueryInterface(IID_PPV_ARGS(table.GetAddressOf()))))) {
        hr = E_UNEXPECTED;
    }
    ComPtr<ISpatialReference> kept;
    if (SUCCEEDED(hr)) {
        hr = table->get_SpatialReference(kept.GetAddressOf());
    }
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<ISpatialReferenceTolerance> tolerance;
    // Tolerances are optional. A getter that fails is ignored, and its entry keeps what the caller
    // passed in.
    if (kept && SUCCEEDED(kept->QueryInterface(IID_PPV_ARGS(tolerance.GetAddressOf())))) {
        tolerance->get_XYTolerance(&tolerances->xy);
        tolerance->get_ZTolerance(&tolerances->z);
        tolerance->get_MTolerance(&tolerances->m);
    }
    // NaN makes every comparison false, so an undefined M tolerance would defeat any test against
    // it. The substitute is 2 to the power of -41, about 4.5e-13.
    if (std::isnan(tolerances->m)) {
        tolerances->m = std::ldexp(1.0, -41);
    }
    *reference = kept.Detach();
    return S_OK;
}

// Returns the next route's key and polyline. S_FALSE marks a route with a shape missing that was
// not allowed to be; its polyline is empty. When no rows are left the call still succeeds, with an
// empty polyline and the key not written.
HRESULT TQDissolvePathAgent::GetNextDissolvedPath(ITrackCancel* cancel,
                                                  VARIANT* key,
                                                  IGeometry** geometry) noexcept {
    if (!edgeRows_) {
        return E_UNEXPECTED;
    }
    if (!key || !geometry) {
        return E_POINTER;
    }
    RouteShapeAccumulator shape(hasZ_, measures_, tolerances_);
    // An earlier call may have stopped in the middle of a piece. Its vertices must not run into
    // this route.
    piecePoints_.truncate(0);
    HxCore::Variant routeKey;
    bool haveKey = false;
    bool missing = false;
    EdgeRow row;
    bool haveRow = false;
    // The row that ended the previous route opens this one. It has already been taken from the
    // reader, so skipping it would lose the route's first edge.
    if (hasPending_) {
        row = std::move(pending_);
        hasPending_ = false;
        haveRow = true;
    }
    for (;;) {
        if (!haveRow) {
            const HRESULT hr = ReadEdgeRow(&row);
            if (FAILED(hr)) {
                return hr;
            }
            if (hr == S_FALSE) {
                break;
            }
        }
        haveRow = false;
        if (cancel) {
            VARIANT_BOOL keepGoing = VARIANT_TRUE;
            if (SUCCEEDED(cancel->Continue(&keepGoing)) && keepGoing == VARIANT_FALSE) {
                return E_ABORT;
            }
        }
        // The key decides first, so that a shapeless first row of the next route marks that route.
        if (haveKey && VarCmp(&row.key, &routeKey, 0, 0) != VARCMP_EQ) {
            // Any result other than equal ends the route, including a comparison that could not be
            // made. The row is parked because the reader has already moved past it.
            pending_ = std::move(row);
            hasPending_ = true;
            break;
        }
        if (!haveKey) {
            routeKey = row.key;
            haveKey = true;
        }
        if (!row.shape) {
            // One disallowed gap spoils the whole route, yet the loop goes on to the route's last
            // row, so that the next call starts at the next key.
            missing = missing || !row.missingAllowed;
        } else {
            HRESULT hr = measures_ ? MeasureShape(&row) : S_OK;
            if (SUCCEEDED(hr)) {
                hr = AppendVertices(row.shape.Get());
            }
            if (FAILED(hr)) {
                return hr;
            }
        }
        // Vertices enter the route only here, when their piece reaches a stop. An edge without a
        // shape can close a piece too, with the vertices gathered before it.
        if (row.endsPiece) {
            if (!shape.AddPiece(piecePoints_, &keptPoints_)) {
                return RaiseErrorById(*this, kRouteShapeOutOfMemory, kMsgRouteShapeOutOfMemory,
                                      &ITQDissolvePathAgent::kIid);
            }
            piecePoints_.truncate(0);
        }
    }
    // The key goes out for every route, also one without geometry, so that the caller can pair it with its
    // row.
    if (haveKey) {
        const HRESULT hr = VariantCopy(key, &routeKey);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // The output parameter is also an input: it must hold null or a reference the caller owns,
    // which is released before the new one is stored. Earlier returns leave it untouched.
    if (*geometry != nullptr) {
        (*geometry)->Release();
        *geometry = nullptr;
    }
    if (shape.PointCount() == 0 || missing) {
        const HRESULT hr = NewEmptyPolyline(geometry);
        return FAILED(hr) ? hr : (missing ? S_FALSE : S_OK);
    }
    return MakeRoutePolyline(shape, geometry);
}

}  // namespace meridane
