/*
 * Turns points and row shapes into network locations, junctions and edge ranges on the network of
 * the bound solve context. A public call checks its arguments, then takes the model, the locator
 * and the tolerance from the helpers that read the context, and hands out a newly made result
 * object. The last model, locator and settings seen are remembered, so they still serve when the
 * context has none to give. Locating a point or a line needs a model, which Bind normally supplies
 * first; tolerances put on this object come before those of the settings.
 */
#include "host/network/LocatingObject.h"

#include <cmath>
#include <utility>

#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/core/storage.h"
#include "host/geometry/ShapeBufferCodec.h"
#include "host/geometry/geometry_support.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/network/NetworkHandle.h"
#include "platform/com/classregistry.h"

namespace host {

namespace {

// The location answered when nothing is found or an existing location does not hold.
constexpr LONG kUnlocatedId = -1;
// Lies outside the 0 to 1 that LocateFromLocation accepts, so an unlocated location read back from
// a row comes out unlocated again.
constexpr double kUnlocatedPosition = -1.0;

// Fills the new location completely before handing it over. On failure *location is untouched and
// the half-filled object is released; on success the caller owns the reference.
HRESULT MakeLocation(
    LONG sourceId, LONG oid, double position, LONG side, INetworkLocation** location) noexcept {
    ComPtr<INetworkLocation> made;
    HRESULT hr = HxCreateInstance(CLSID_NetworkLocation, nullptr, CLSCTX_INPROC_SERVER,
                                  INetworkLocation::kIid, reinterpret_cast<void**>(made.GetAddressOf()));
    // Success without an object becomes a failure here, since the setters below are called through
    // the pointer unchecked.
    if (SUCCEEDED(hr) && !made) {
        hr = E_FAIL;
    }
    if (hr == E_OUTOFMEMORY) {
        return hr;
    }
    if (FAILED(hr)) {
        return RaiseError(hr, ILocator::kIid, u"The network location cannot be made.");
    }
    if (FAILED(hr = made->put_SourceID(sourceId)) || FAILED(hr = made->put_SourceOID(oid)) ||
        FAILED(hr = made->put_PosAlong(position)) || FAILED(hr = made->put_SideOfEdge(side))) {
        return hr;
    }
    *location = made.Detach();
    return S_OK;
}

// Being unlocated is an answer, not an error: the call returns S_OK, and the caller tells the case
// by the ids of -1.
HRESULT MakeUnlocated(INetworkLocation** location) noexcept {
    return MakeLocation(kUnlocatedId, kUnlocatedId, kUnlocatedPosition, SideOfEdge::kRight, location);
}

// The row's shape, or null for a row without one (or without a shape field).
HRESULT RowShape(IRow* row, ComPtr<IGeometry>* shape) noexcept {
    // A row that is no feature leaves *shape null and still succeeds. Callers therefore have to
    // test the shape itself and not just the result.
    ComPtr<IFeature> feature;
    if (FAILED(row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf()))) || !feature) {
        return S_OK;
    }
    return feature->get_Shape(shape->GetAddressOf());
}

// Starts from true and counts a failed call as empty, so a shape that cannot tell is handled like
// a missing one: LocateRow answers unlocated and LocateRanges answers no ranges.
bool IsEmptyShape(IGeometry* shape) noexcept {
    VARIANT_BOOL empty = VARIANT_TRUE;
    return FAILED(shape->get_IsEmpty(&empty)) || empty != VARIANT_FALSE;
}

// The value of a polyline or polygon through its shape buffer.
HRESULT ReadShape(IGeometry* shape, platform::geom::Geometry* value) noexcept {
    // The shape goes through bytes: ask for the export size, export into a buffer of that size,
    // then import the bytes into value.
    ComPtr<IShapeBuffer> buffer;
    HRESULT hr = shape->QueryInterface(IID_PPV_ARGS(buffer.GetAddressOf()));
    if (FAILED(hr) || !buffer) {
        return RaiseError(E_INVALIDARG, ILocator::kIid, u"The row's shape cannot be read.");
    }
    LONG size = 0;
    if (FAILED(hr = buffer->get_ExportSize(ShapeExport::kPlain, &size))) {
        return hr;
    }
    // Nothing to read leaves value as the caller set it. The test also keeps a negative size from
    // turning into a huge size_t in the allocation below.
    if (size <= 0) {
        return S_OK;
    }
    // The allocation can throw, and an exception that left this noexcept function would end the
    // process, so the work runs inside Guarded.
    return Guarded(ILocator::kIid, [&] {
        Vector<BYTE> bytes(static_cast<size_t>(size));
        HRESULT result = buffer->Export(ShapeExport::kPlain, size, bytes.data());
        if (FAILED(result)) {
            return result;
        }
        result = ShapeBufferCodec::Import(size, bytes.data(), value);
        if (result == E_OUTOFMEMORY) {
            return RaiseOutOfMemory(ILocator::kIid);
        }
        if (FAILED(result)) {
            return RaiseError(result, ILocator::kIid, u"The row's shape cannot be read.");
        }
        return S_OK;
    });
}

HRESULT CheckTolerance(double tolerance) noexcept {
    // The finite test is needed beside the comparison: NaN < 0.0 is false, so NaN would pass the
    // second test alone. Zero is accepted.
    if (!std::isfinite(tolerance) || tolerance < 0.0) {
        return RaiseError(E_INVALIDARG, ILocator::kIid, u"A tolerance must be a finite value of at least 0.");
    }
    return S_OK;
}

}  // namespace

// S_OK does not promise a model: *model is null when none has been seen yet, and callers must
// check. A context whose dataset yields no model leaves the remembered one in place, while a
// failing context ends the call.
HRESULT LocatingObject::CurrentModel(std::shared_ptr<const NetworkModel>* model) noexcept {
    if (context_) {
        ComPtr<INetworkDataset> dataset;
        const HRESULT hr = context_->get_NetworkDataset(dataset.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        if (std::shared_ptr<const NetworkModel> bound = ModelOf(dataset.Get())) {
            lastModel_ = std::move(bound);
        }
    }
    *model = lastModel_;
    return S_OK;
}

// Tries three sources in order: the locator kept from an earlier call, the one shared by the
// dataset, and a new one. Each counts only if it was built on the current model, compared by
// pointer, so a change of model replaces the locator on the next call.
HRESULT LocatingObject::CurrentLocator(std::shared_ptr<const NetworkLocator>* locator) noexcept {
    std::shared_ptr<const NetworkModel> model;
    const HRESULT hr = CurrentModel(&model);
    if (FAILED(hr)) {
        return hr;
    }
    if (!model) {
        return Fail(E_FAIL, u"The locator is not bound to a network.");
    }
    // The dataset's own locator serves every context on the network; a network that keeps none gets one
    // of this object's.
    if ((!locator_ || locator_->Model() != model) && context_) {
        ComPtr<INetworkDataset> dataset;
        ComPtr<IHostNetwork> network;
        std::shared_ptr<const NetworkLocator> shared;
        HRESULT found = context_->get_NetworkDataset(dataset.GetAddressOf());
        // A dataset without IHostNetwork is no error: found keeps its success and the code goes on
        // to build a locator. A failure of get_NetworkDataset or SharedLocator ends the call.
        if (SUCCEEDED(found) && dataset &&
            SUCCEEDED(dataset->QueryInterface(IID_PPV_ARGS(network.GetAddressOf()))) && network) {
            found = network->SharedLocator(&shared);
        }
        if (FAILED(found)) {
            return found;
        }
        // The dataset is asked a second time here and may by now stand on another model than the
        // one fetched above, so a shared locator is taken only when the models match.
        if (shared && shared->Model() == model) {
            locator_ = std::move(shared);
        }
    }
    // If construction throws, the assignment does not happen. locator_ then keeps its old value,
    // which still fails the model test, so the next call tries again.
    if (!locator_ || locator_->Model() != model) {
        const HRESULT built = Guarded(ILocator::kIid, [&] {
            locator_ = std::make_shared<const NetworkLocator>(model);
            return S_OK;
        });
        if (FAILED(built)) {
            return built;
        }
    }
    *locator = locator_;
    return S_OK;
}

// Works like CurrentModel: settings from the context replace the remembered ones, and a context
// without settings leaves them. The answer may be null, in which case Tolerance falls back to its
// defaults.
HRESULT LocatingObject::CurrentSettings(ComPtr<ILocationSettings>* settings) noexcept {
    if (context_) {
        ComPtr<ILocationSettings> bound;
        const HRESULT hr = context_->get_LocationSettings(bound.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        if (bound) {
            lastSettings_ = std::move(bound);
        }
    }
    *settings = lastSettings_;
    return S_OK;
}

// A value put on this object wins, then the one in the settings, then the built-in default. A put
// value is returned as it is, so 25 comes back as 25 whatever the map unit; the other two are in
// meters and are converted with the model's spatial reference, or stay in meters when model is
// null.
HRESULT LocatingObject::Tolerance(ToleranceKind kind, const NetworkModel* model, double* tolerance) noexcept {
    const std::optional<double>& put = kind == ToleranceKind::kSearch         ? searchTolerance_
                                       : kind == ToleranceKind::kJunctionSnap ? junctionSnapTolerance_
                                                                              : rangesTolerance_;
    // Tests whether a value was put, not whether it is nonzero, so a put tolerance of 0 is honored
    // and does not fall through to the settings.
    if (put) {
        *tolerance = *put;
        return S_OK;
    }
    // Holds the default from the start, so missing settings need no branch of their own.
    double meters = kind == ToleranceKind::kSearch         ? kDefaultSearchToleranceMeters
                    : kind == ToleranceKind::kJunctionSnap ? kDefaultJunctionSnapToleranceMeters
                                                           : kDefaultRangesToleranceMeters;
    ComPtr<ILocationSettings> settings;
    HRESULT hr = CurrentSettings(&settings);
    if (SUCCEEDED(hr) && settings) {
        hr = kind == ToleranceKind::kSearch         ? settings->get_SearchTolerance(&meters)
             : kind == ToleranceKind::kJunctionSnap ? settings->get_JunctionSnapTolerance(&meters)
                                                    : settings->get_RangesTolerance(&meters);
    }
    if (FAILED(hr)) {
        return hr;
    }
    *tolerance = model ? MetersToMapUnits(meters, model->SpatialReference()) : meters;
    return S_OK;
}

HRESULT LocatingObject::AnswerTolerance(ToleranceKind kind, double* tolerance) noexcept {
    std::shared_ptr<const NetworkModel> model;
    // Reading a tolerance does not require a network. Without a model the answer is still given,
    // in meters unless a value was put.
    if (FAILED(CurrentModel(&model))) {
        model.reset();
    }
    double value = 0.0;
    const HRESULT hr = Tolerance(kind, model.get(), &value);
    if (SUCCEEDED(hr)) {
        *tolerance = value;
    }
    return hr;
}

// The common work of LocateRow and LocatePoint. snapped and onClosest may be null. The outputs are
// written only after the last step that can fail, so on failure they keep what the caller set
// beforehand.
HRESULT LocatingObject::Locate(IPoint* point,
                               INetworkLocation** location,
                               IPoint** snapped,
                               VARIANT_BOOL* onClosest) noexcept {
    std::shared_ptr<const NetworkLocator> locator;
    HRESULT hr = CurrentLocator(&locator);
    if (FAILED(hr)) {
        return hr;
    }
    // An empty point is located nowhere.
    VARIANT_BOOL empty = VARIANT_FALSE;
    if (FAILED(hr = point->get_IsEmpty(&empty))) {
        return hr;
    }
    platform::geom::Vertex vertex;
    if (empty == VARIANT_FALSE && FAILED(hr = ReadVertex(point, &vertex))) {
        return hr;
    }
    ComPtr<ISpatialReference> reference;
    if (FAILED(hr = point->get_SpatialReference(reference.GetAddressOf()))) {
        return hr;
    }
    const NetworkModel* model = locator->Model().get();
    double search = 0.0;
    double snap = 0.0;
    if (FAILED(hr = Tolerance(ToleranceKind::kSearch, model, &search)) ||
        FAILED(hr = Tolerance(ToleranceKind::kJunctionSnap, model, &snap))) {
        return hr;
    }
    LocatedPoint found;
    hr = Guarded(ILocator::kIid, [&] {
        found = locator->LocatePoint(vertex.x, vertex.y, search, snap);
        return S_OK;
    });
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<INetworkLocation> made;
    // Finding nothing within the tolerance is a success with an unlocated location, not an error.
    hr = found.found
             ? MakeLocation(found.sourceId, found.oid, found.position, found.side, made.GetAddressOf())
             : MakeUnlocated(made.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // Made before the location is detached, so that a failure here releases both objects and no
    // half answer gets out. It carries the input point's spatial reference. When nothing was found
    // it stays null, and *snapped is then set to null.
    ComPtr<IPoint> snappedPoint;
    if (found.found && snapped &&
        FAILED(hr = MakePoint(found.snapped, reference.Get(), snappedPoint.GetAddressOf()))) {
        return hr;
    }
    *location = made.Detach();
    if (snapped) {
        *snapped = snappedPoint.Detach();
    }
    if (onClosest) {
        *onClosest = found.found && found.onClosest ? VARIANT_TRUE : VARIANT_FALSE;
    }
    return S_OK;
}

// ILocator

HRESULT LocatingObject::LocateRow(IRow* row, INetworkLocation** location) noexcept {
    if (const HRESULT hr = EnterChecked<"ILocator.LocateRow", ILocator>(location); FAILED(hr)) {
        return hr;
    }
    *location = nullptr;
    if (!row) {
        return NullPointer();
    }
    ComPtr<IGeometry> shape;
    HRESULT hr = RowShape(row, &shape);
    if (FAILED(hr)) {
        return hr;
    }
    // Answered before a locator is asked for, so a row without a shape gets an unlocated location
    // even when no network is bound. LocateRanges differs: it gets the locator first and fails in
    // that case.
    if (!shape || IsEmptyShape(shape.Get())) {
        return MakeUnlocated(location);
    }
    ComPtr<IPoint> point;
    if (FAILED(shape->QueryInterface(IID_PPV_ARGS(point.GetAddressOf()))) || !point) {
        return Fail(E_INVALIDARG, u"The row's shape is not a point.");
    }
    return Locate(point.Get(), location, nullptr, nullptr);
}

HRESULT LocatingObject::LocateRanges(IRow* row, ILocationRanges** ranges) noexcept {
    if (const HRESULT hr = EnterChecked<"ILocator.LocateRanges", ILocator>(ranges); FAILED(hr)) {
        return hr;
    }
    *ranges = nullptr;
    if (!row) {
        return NullPointer();
    }
    std::shared_ptr<const NetworkLocator> locator;
    HRESULT hr = CurrentLocator(&locator);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IGeometry> shape;
    if (FAILED(hr = RowShape(row, &shape))) {
        return hr;
    }
    platform::geom::Geometry value;
    // Stays kNull for a missing or empty shape. Neither locating branch below then runs, and the
    // caller gets an empty ranges object instead of an error.
    LONG type = ShapeType::kNull;
    if (shape && !IsEmptyShape(shape.Get())) {
        if (FAILED(hr = shape->get_GeometryType(&type))) {
            return hr;
        }
        if (type != ShapeType::kPolyline && type != ShapeType::kPolygon) {
            return Fail(E_INVALIDARG, u"The row's shape is not a polyline or a polygon.");
        }
        // Set before reading because ReadShape leaves value alone when the export size is 0; the
        // geometry then still has the right kind.
        value.kind =
            type == ShapeType::kPolygon ? platform::geom::Kind::Polygon : platform::geom::Kind::Polyline;
        if (FAILED(hr = ReadShape(shape.Get(), &value))) {
            return hr;
        }
    }
    double tolerance = 0.0;
    if (FAILED(hr = Tolerance(ToleranceKind::kRanges, locator->Model().get(), &tolerance))) {
        return hr;
    }
    LocatedRanges found;
    // The tolerance matters for lines alone; an area is located without one. It is fetched for
    // both, though, so a failure to get it also fails a polygon.
    hr = Guarded(ILocator::kIid, [&] {
        if (type == ShapeType::kPolygon) {
            found = locator->LocateArea(value);
        } else if (type == ShapeType::kPolyline) {
            found = locator->LocateLine(value, tolerance);
        }
        return S_OK;
    });
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<ILocationRanges> made;
    hr = HxCreateInstance(CLSID_LocationRanges, nullptr, CLSCTX_INPROC_SERVER, ILocationRanges::kIid,
                          reinterpret_cast<void**>(made.GetAddressOf()));
    if (SUCCEEDED(hr) && !made) {
        hr = E_FAIL;
    }
    if (hr == E_OUTOFMEMORY) {
        return hr;
    }
    if (FAILED(hr)) {
        return Fail(hr, u"The location ranges cannot be made.");
    }
    // The object is handed over after the last range is in. If one add fails, *ranges stays null
    // and the partly filled object is released.
    for (const int32_t junction : found.junctions) {
        if (FAILED(hr = made->AddJunction(junction))) {
            return hr;
        }
    }
    for (const LocatedEdgeRange& range : found.edges) {
        if (FAILED(hr = made->AddEdgeRange(range.eid, static_cast<LONG>(range.direction), range.from,
                                           range.to))) {
            return hr;
        }
    }
    *ranges = made.Detach();
    return S_OK;
}

// Binding null drops the context but keeps the last model and settings, so locating goes on with
// them. Failures of the two reads are ignored and Bind still succeeds; a later call reads the
// context again and reports them. The locator is not built here but by the first call that needs
// it.
HRESULT LocatingObject::Bind(ISolveContext* context) noexcept {
    if (const HRESULT hr = EnterOperation<"ILocator.Bind">(); FAILED(hr)) {
        return hr;
    }
    context_ = context;
    if (context_) {
        // Read at once, so the model and the settings stay known while the library unbinds for a moment.
        std::shared_ptr<const NetworkModel> model;
        (void)CurrentModel(&model);
        ComPtr<ILocationSettings> settings;
        (void)CurrentSettings(&settings);
    }
    return S_OK;
}

// curbApproach has no effect on the result. location and point are required, snapped and onClosest
// are optional, and the outputs given are cleared first so that a failure in Locate leaves no
// stale values.
HRESULT LocatingObject::LocatePoint(IPoint* point,
                                    LONG curbApproach,
                                    INetworkLocation** location,
                                    IPoint** snapped,
                                    VARIANT_BOOL* onClosest) noexcept {
    if (const HRESULT hr = EnterOperation<"ILocator.LocatePoint">(); FAILED(hr)) {
        return hr;
    }
    (void)curbApproach;
    if (!location || !point) {
        return NullPointer();
    }
    *location = nullptr;
    if (snapped) {
        *snapped = nullptr;
    }
    if (onClosest) {
        *onClosest = VARIANT_FALSE;
    }
    return Locate(point, location, snapped, onClosest);
}

// Checks the location stored on the row against the current model instead of searching by
// geometry, so neither tolerances nor a locator are involved. A stored location that no longer
// fits the network gives an unlocated answer, not an error.
HRESULT LocatingObject::LocateFromLocation(IRow* row, INetworkLocation** location) noexcept {
    if (const HRESULT hr = EnterOperation<"ILocator.LocateFromLocation">(); FAILED(hr)) {
        return hr;
    }
    if (!location || !row) {
        return NullPointer();
    }
    *location = nullptr;
    std::shared_ptr<const NetworkModel> model;
    HRESULT hr = CurrentModel(&model);
    if (FAILED(hr)) {
        return hr;
    }
    if (!model) {
        return Fail(E_FAIL, u"The locator is not bound to a network.");
    }
    ComPtr<INetworkLocationRow> locationRow;
    // A row that cannot carry a location is an invalid argument, whereas one that can but has none
    // is answered as unlocated below.
    if (FAILED(row->QueryInterface(IID_PPV_ARGS(locationRow.GetAddressOf()))) || !locationRow) {
        return Fail(E_INVALIDARG, u"The row has no network location.");
    }
    ComPtr<INetworkLocation> existing;
    if (FAILED(hr = locationRow->get_NetworkLocation(existing.GetAddressOf()))) {
        return hr;
    }
    if (!existing) {
        return MakeUnlocated(location);
    }
    LONG sourceId = 0;
    LONG oid = 0;
    double position = 0.0;
    LONG side = SideOfEdge::kRight;
    if (FAILED(hr = existing->get_SourceID(&sourceId)) || FAILED(hr = existing->get_SourceOID(&oid)) ||
        FAILED(hr = existing->get_PosAlong(&position)) || FAILED(hr = existing->get_SideOfEdge(&side))) {
        return hr;
    }
    const NetworkSource* source = model->FindSource(sourceId);
    // The order matters: source is tested before it is used, and the oid is checked against the
    // feature count before the elements are looked up. With a featureCount of 100, oids 1 and 100
    // pass while 0 and 101 fail. Both ends of the position range are allowed, and a NaN position
    // fails the comparisons.
    const bool holds =
        source &&
        (source->elementType == ElementType::Edge || source->elementType == ElementType::Junction) &&
        oid >= 1 && oid <= source->featureCount && !model->FeatureElements(sourceId, oid).empty() &&
        position >= 0.0 && position <= 1.0;
    if (!holds) {
        return MakeUnlocated(location);
    }
    // Sides other than left are read as right, so an unknown stored value is not passed on.
    if (side != SideOfEdge::kLeft) {
        side = SideOfEdge::kRight;
    }
    // The caller gets a new object, not the row's own, so changing the answer does not change the
    // row.
    return MakeLocation(sourceId, oid, position, side, location);
}

HRESULT LocatingObject::put_SearchTolerance(double tolerance) noexcept {
    if (const HRESULT hr = EnterOperation<"ILocator.put_SearchTolerance">(); FAILED(hr)) {
        return hr;
    }
    // A rejected value leaves the earlier tolerance in force. An accepted one is in map units and
    // from then on hides the search tolerance of the settings.
    if (const HRESULT hr = CheckTolerance(tolerance); FAILED(hr)) {
        return hr;
    }
    searchTolerance_ = tolerance;
    return S_OK;
}

HRESULT LocatingObject::get_SearchTolerance(double* tolerance) noexcept {
    if (const HRESULT hr = EnterChecked<"ILocator.get_SearchTolerance", ILocator>(tolerance); FAILED(hr)) {
        return hr;
    }
    // Unless a value was put, the answer follows the context: it can change with the bound
    // settings or with the map unit of the network.
    return AnswerTolerance(ToleranceKind::kSearch, tolerance);
}

HRESULT LocatingObject::put_JunctionSnapTolerance(double tolerance) noexcept {
    if (const HRESULT hr = EnterOperation<"ILocator.put_JunctionSnapTolerance">(); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = CheckTolerance(tolerance); FAILED(hr)) {
        return hr;
    }
    // Locate passes this to the locator together with the search tolerance. It is stored without
    // being compared with that one.
    junctionSnapTolerance_ = tolerance;
    return S_OK;
}

HRESULT LocatingObject::get_JunctionSnapTolerance(double* tolerance) noexcept {
    if (const HRESULT hr = EnterChecked<"ILocator.get_JunctionSnapTolerance", ILocator>(tolerance);
        FAILED(hr)) {
        return hr;
    }
    return AnswerTolerance(ToleranceKind::kJunctionSnap, tolerance);
}

HRESULT LocatingObject::put_RangesTolerance(double tolerance) noexcept {
    if (const HRESULT hr = EnterOperation<"ILocator.put_RangesTolerance">(); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = CheckTolerance(tolerance); FAILED(hr)) {
        return hr;
    }
    // Used by LocateRanges, where it affects polylines.
    rangesTolerance_ = tolerance;
    return S_OK;
}

HRESULT LocatingObject::get_RangesTolerance(double* tolerance) noexcept {
    if (const HRESULT hr = EnterChecked<"ILocator.get_RangesTolerance", ILocator>(tolerance); FAILED(hr)) {
        return hr;
    }
    return AnswerTolerance(ToleranceKind::kRanges, tolerance);
}

// ILocatingSwitch

HRESULT LocatingObject::put_CheckExisting(VARIANT_BOOL check) noexcept {
    if (const HRESULT hr = EnterOperation<"ILocatingSwitch.put_CheckExisting">(); FAILED(hr)) {
        return hr;
    }
    // Stores one of the two standard values, so a caller passing 1 reads back VARIANT_TRUE, which
    // is -1, and comparisons with VARIANT_TRUE hold.
    checkExisting_ = check != VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT LocatingObject::get_CheckExisting(VARIANT_BOOL* check) noexcept {
    return AnswerValue<"ILocatingSwitch.get_CheckExisting", ILocatingSwitch>(check, checkExisting_);
}

}  // namespace host
