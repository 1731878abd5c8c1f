// The shapes of the CFRoutes rows of one chunk, made by the dissolve-path agent: a straight line between the
// two locations of each row, or the dissolved path of the row's traversed edges, matched by its key.

#include <algorithm>
#include <new>
#include <string>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "closestfacility/TQClosestFacilityOutput.h"
#include "closestfacility/TQClosestFacilitySolver.h"
#include "com/ConstantBstr.h"
#include "com/clsids.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/LocationUtilities.h"
#include "solver/interfaces/dissolve_path_agent.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

// Names handed to the agent as in-parameters, which need no allocation that could fail.
constexpr ConstantBstr kIncidentsClass(u"Incidents");
constexpr ConstantBstr kFacilitiesClass(u"Facilities");
constexpr ConstantBstr kRoutesClass(u"CFRoutes");
constexpr ConstantBstr kObjectIdField(u"ObjectID");
constexpr ConstantBstr kIncidentIdField(u"IncidentID");
constexpr ConstantBstr kFacilityIdField(u"FacilityID");
constexpr ConstantBstr kRouteIdField(u"RouteID");

}  // namespace

// Serves both branches of WriteRouteShapes and stores one shape in the row with the given
// ObjectID. The measure check comes before the shape is set, so a failed check leaves the row as
// it was. A null shape is allowed: it skips the check and is handed on as it is.
HRESULT TQClosestFacilitySolver::StoreRouteShape(ITable* routes,
                                                 const RouteShapeContext& shapes,
                                                 LONG objectId,
                                                 IGeometry* shape) noexcept {
    ComPtr<IFeature> feature;
    ComPtr<IRow> row;
    HRESULT hr = S_OK;
    if (FAILED(hr = routes->GetRow(objectId, row.GetAddressOf())) || FAILED(hr = row.As(&feature))) {
        return hr;
    }
    if (shape && shapes.measures && shapes.checkMeasures) {
        HxCore::Variant name;
        if (FAILED(hr = row->get_Value(shapes.nameField, &name))) {
            return hr;
        }
        std::string text;
        try {
            // A name that is not a string, for example a null one, leaves the text empty and does
            // not stop the row. The text is used for the measure check alone.
            if (name.vt == VT_BSTR) {
                text = platform::text::ToUtf8(platform::com::BstrView(name.bstrVal));
            }
        } catch (const std::bad_alloc&) {
            // The method is noexcept, so a bad_alloc escaping from the conversion would end the
            // process. It is turned into an HRESULT here.
            return E_OUTOFMEMORY;
        }
        if (FAILED(hr = CheckMDomainPrecision(messages_.Get(), shapes.mMin, shapes.mMax, shape, text,
                                              shapes.tableName.View()))) {
            return hr;
        }
    }
    if (FAILED(hr = feature->putref_Shape(shape))) {
        return hr;
    }
    return feature->Store();
}

// SolveCore calls this after the rows of a chunk are written and before they are flushed, because
// it reads the writer's ObjectIDs and edge row count. Straight lines are matched to rows by
// position, dissolved paths by key. Only the straight-line branch passes on fromEmpty and toEmpty;
// with true shapes they keep the caller's values.
HRESULT TQClosestFacilitySolver::WriteRouteShapes(ISolveContext* context,
                                                  TQClosestFacilityOutput& writer,
                                                  bool trueShapes,
                                                  bool measures,
                                                  VARIANT_BOOL* fromEmpty,
                                                  VARIANT_BOOL* toEmpty) noexcept {
    ComPtr<ITable> routes;
    HRESULT hr = writer.GetOutputClass(routes.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    RouteShapeContext shapes;
    shapes.measures = measures;
    if (!routes) {
        return E_UNEXPECTED;
    }
    if (FAILED(hr = FindFieldIndex(routes.Get(), u"Name", &shapes.nameField))) {
        // Running out of memory keeps its own code. Any other lookup failure, like the negative
        // index of an absent field below, comes out as E_UNEXPECTED.
        return hr == E_OUTOFMEMORY ? hr : E_UNEXPECTED;
    }
    if (shapes.nameField < 0) {
        return E_UNEXPECTED;
    }
    if (FAILED(hr = GetClassTableName(routes.Get(), &shapes.tableName))) {
        return hr;
    }
    ComPtr<ISpatialReference> reference;
    // A class without a spatial reference or without an M domain is no error: the measure check is
    // simply not switched on, and the shapes are stored without it.
    if (SUCCEEDED(routes->get_SpatialReference(reference.GetAddressOf())) && reference &&
        SUCCEEDED(reference->GetMDomain(&shapes.mMin, &shapes.mMax))) {
        shapes.checkMeasures = true;
    }
    ComPtr<ITQDissolvePathAgent> agent;
    if (FAILED(hr = CreateRunningInstance(CLSID_TQDissolvePathAgent, &agent))) {
        return hr;
    }
    const std::vector<LONG>& rows = writer.WrittenObjectIds();
    bool unmade = false;
    if (!trueShapes) {
        // The lines follow the direction of travel. Towards the facility they start at Incidents,
        // found through the IncidentID of each route row, and end at Facilities through
        // FacilityID. Classes and id fields must swap together, or ids of one class would be
        // looked up in the other.
        const bool toFacility = travelDirection_ == zantTQTravelDirectionToFacility;
        ComPtr<IFeatureClass> routeFeatures;
        if (FAILED(hr = routes.As(&routeFeatures)) ||
            FAILED(hr = agent->BuildStraightLines(
                       context, routeFeatures.Get(), toFacility ? kIncidentsClass : kFacilitiesClass,
                       toFacility ? kFacilitiesClass : kIncidentsClass, kRoutesClass, kObjectIdField,
                       kObjectIdField, toFacility ? kIncidentIdField : kFacilityIdField,
                       toFacility ? kFacilityIdField : kIncidentIdField, cancelTracker_.Get(), fromEmpty,
                       toEmpty))) {
            return hr;
        }
        // One line per row of the class, in ObjectID order: the rows of this chunk.
        LONG count = 0;
        if (FAILED(hr = agent->GetLineCount(&count))) {
            return hr;
        }
        // Line i goes to rows[i], and the returned key is not looked at. The loop ends at the
        // shorter of the two: with 5 rows and 4 lines, i runs from 0 to 3.
        for (size_t i = 0; i < rows.size() && static_cast<LONG>(i) < count; ++i) {
            HxCore::Variant key;
            ComPtr<IGeometry> line;
            if (FAILED(hr = agent->GetLine(static_cast<LONG>(i), &key, line.GetAddressOf())) ||
                FAILED(hr = StoreRouteShape(routes.Get(), shapes, rows[i], line.Get()))) {
                return hr;
            }
        }
    } else {
        if (FAILED(hr =
                       agent->PrepareDissolve(context, kRouteIdField, measures ? VARIANT_TRUE : VARIANT_FALSE,
                                              forwardStarDirection_, cancelTracker_.Get()))) {
            return hr;
        }
        // Each dissolved path goes to the row its key names, the RouteID being the row's ObjectID: a route
        // without edge rows has no path and keeps an empty shape. Every call moves on by at least one edge
        // row.
        const int64_t bound = static_cast<int64_t>(writer.EdgeRowCount()) + 2;
        // The bound ends the loop even if the agent never reports its end. With 3 edge rows there
        // are at most 5 calls: up to 3 that move over the rows, one that finds the end and one to
        // spare.
        for (int64_t call = 0; call < bound; ++call) {
            HxCore::Variant key;
            ComPtr<IGeometry> path;
            const HRESULT next = agent->GetNextDissolvedPath(cancelTracker_.Get(), &key, path.GetAddressOf());
            if (FAILED(next)) {
                return next;
            }
            // An empty key with S_OK marks the end of the paths. With another success code it
            // names no row, so the loop goes on to the next call.
            if (key.vt == VT_EMPTY || key.vt == VT_NULL) {
                if (next == S_OK) {
                    break;
                }
                continue;
            }
            HxCore::Variant id;
            // The key is brought to the 32-bit form of the ObjectIDs before it is compared. One
            // that cannot be converted matches no row and is passed over.
            if (FAILED(VariantChangeType(&id, &key, 0, VT_I4))) {
                continue;
            }
            // The binary search needs the writer's ObjectIDs in ascending order. With rows 501,
            // 502 and 504, key 504 gives position 2; key 503 lands there too and is dropped by the
            // comparison. The position is also the index for WrittenWithoutLength below.
            const auto row = std::lower_bound(rows.begin(), rows.end(), id.lVal);
            if (row == rows.end() || *row != id.lVal) {
                continue;
            }
            // A route of no length has nothing to draw; any other path without geometry is a fault.
            if (next != S_OK) {
                unmade = unmade || !writer.WrittenWithoutLength(static_cast<size_t>(row - rows.begin()));
                path.Reset();
            }
            if (FAILED(hr = StoreRouteShape(routes.Get(), shapes, id.lVal, path.Get()))) {
                return hr;
            }
        }
    }
    // SolveCore clears geometryWarningGiven_ once per solve, so a solve of many chunks tries to
    // add this warning no more than once, at the first chunk that needs it.
    if (unmade && !geometryWarningGiven_) {
        geometryWarningGiven_ = true;
        HxCore::String text;
        HxCore::BString description;
        if (!text.Format(LoadMessageText(kMsgRouteGeometryNotGenerated), shapes.tableName.View()) ||
            FAILED(description.Assign(text.View()))) {
            return E_OUTOFMEMORY;
        }
        return AddSolverMessage(messages_.Get(), 0, description,
                                static_cast<uint32_t>(host::MessageType::kWarning));
    }
    return S_OK;
}

}  // namespace meridane
