// The geometries of the Routes rows, made by the dissolve-path agent once the routes are written: straight
// lines through each route's stops in sequence, or the dissolved path of each route's traversed edges. Lines
// are paired with the rows by the grouped route name, paths by the RouteID, never by position.

#include <new>
#include <string>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "com/clsids.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "route/RouteShapePairing.h"
#include "route/TQRouteSolver.h"
#include "solver/LocationUtilities.h"
#include "solver/interfaces/dissolve_path_agent.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

constexpr std::u16string_view kRoutesClass = u"Routes";
constexpr std::u16string_view kStopsClass = u"Stops";

// The M domain of the routes class, when its spatial reference has one.
bool ReadMDomain(ITable* routes, double* mMin, double* mMax) noexcept {
    // A failed call or a null reference gives false, which only switches the measure check off;
    // the shapes are still written. The two bounds mean something only when this returns true.
    ComPtr<ISpatialReference> reference;
    return SUCCEEDED(routes->get_SpatialReference(reference.GetAddressOf())) && reference &&
           SUCCEEDED(reference->GetMDomain(mMin, mMax));
}

HRESULT NewEmptyPolyline(ComPtr<IGeometry>* line) noexcept {
    return HxCreateInstance(CLSID_Polyline, nullptr, CLSCTX_ALL,
                            IID_PPV_ARGS(line->ReleaseAndGetAddressOf()));
}

// The row's Name as UTF-8 (empty when it has none), for the M-domain warning.
HRESULT ReadRouteName(IRow* row, LONG field, std::string* name) noexcept {
    HxCore::Variant value;
    const HRESULT hr = row->get_Value(field, &value);
    if (FAILED(hr)) {
        return hr;
    }
    // Both the conversion and the assignment can allocate, and an exception leaving a noexcept
    // function would end the process, so running out of memory is turned into an HRESULT here.
    try {
        name->clear();
        if (value.vt == VT_BSTR) {
            *name = platform::text::ToUtf8(platform::com::BstrView(value.bstrVal));
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace

// Decides whether shapes are written at all, then wraps WriteRouteShapes in the timers and the
// progress report. With outputGeometry_ at 0 it succeeds at once, without touching the rows or the
// pairing. Only true shapes are announced: straight lines give neither a message nor a step.
HRESULT TQRouteSolver::WriteShapesOfSolve(ISolveContext* context,
                                          IStepProgressor* progressor,
                                          RouteShapePairing* pairing) noexcept {
    if (outputGeometry_ == 0) {
        return S_OK;
    }
    HRESULT hr = S_OK;
    const bool announce = trueShape_ != 0 && progressor != nullptr;
    if (announce) {
        ComPtr<ITable> routes;
        HxCore::String routesName;
        HxCore::String text;
        HxCore::BString message;
        // The message is built before the timers start, so these early returns leave neither of
        // them running.
        if (FAILED(hr = GetContextClass(context, kRoutesClass, routes.GetAddressOf())) ||
            FAILED(hr = GetClassTableName(routes.Get(), &routesName))) {
            return hr;
        }
        if (!text.Format(LoadMessageText(kMsgWritingRouteShapes), routesName.View()) ||
            FAILED(message.Assign(text.View()))) {
            return E_OUTOFMEMORY;
        }
        (void)progressor->put_Message(message);
    }
    // The shape timer runs inside the results timer, so the same time counts in both.
    // WriteRouteShapes reports failure by its result, so both are stopped whether or not it
    // succeeds.
    timers_[kWriteResultsTimer].Start();
    timers_[kWriteShapesTimer].Start();
    hr = WriteRouteShapes(context, pairing);
    timers_[kWriteShapesTimer].Stop();
    timers_[kWriteResultsTimer].Stop();
    // A failing Step becomes the result of the method, although the shapes are already written; a
    // failing put_Message is ignored.
    if (SUCCEEDED(hr) && announce) {
        hr = progressor->Step();
    }
    return hr;
}

// Walks the Routes rows with one update cursor and gives each row a non-null shape, taken from the
// agent or newly made and empty. Rows updated before a failure are not undone here. Problems with
// single routes are gathered in two flags and reported once after the loop.
HRESULT TQRouteSolver::WriteRouteShapes(ISolveContext* context, RouteShapePairing* pairing) noexcept {
    if (!context || !pairing) {
        return E_POINTER;
    }
    ComPtr<ITable> routes;
    HxCore::String routesName;
    HRESULT hr = GetContextClass(context, kRoutesClass, routes.GetAddressOf());
    if (SUCCEEDED(hr) && !routes) {
        hr = E_UNEXPECTED;
    }
    if (FAILED(hr) || FAILED(hr = GetClassTableName(routes.Get(), &routesName))) {
        return hr;
    }
    double mMin = 0.0;
    double mMax = 0.0;
    const bool checkMeasures = ReadMDomain(routes.Get(), &mMin, &mMax);
    LONG nameField = -1;
    if (FAILED(hr = FindFieldIndex(routes.Get(), u"Name", &nameField))) {
        return hr;
    }
    if (nameField < 0) {
        return E_UNEXPECTED;
    }
    ComPtr<ITQDissolvePathAgent> agent;
    if (FAILED(hr = CreateRunningInstance(CLSID_TQDissolvePathAgent, &agent))) {
        return hr;
    }
    const bool trueShapes = trueShape_ != 0;
    // The agent reads a null name as no name: names that cannot be made fail here.
    HxCore::BString stopsClass;
    HxCore::BString sequenceField;
    HxCore::BString keyField;
    if (FAILED(hr = stopsClass.Assign(kStopsClass)) || FAILED(hr = sequenceField.Assign(u"Sequence")) ||
        FAILED(hr = keyField.Assign(u"RouteID"))) {
        return hr;
    }
    // This flag is raised only for straight lines and the later one, unmade, only for true shapes,
    // so at most one of the two closing messages applies to a solve.
    bool emptyGeometry = false;
    // Straight lines are all built here and must exist before the pairing can index them. For true
    // shapes the agent is only prepared, and each path is asked for when its row comes up.
    if (!trueShapes) {
        VARIANT_BOOL emptyPoint = VARIANT_FALSE;
        if (FAILED(hr = agent->BuildStopSequenceLines(context, stopsClass, sequenceField, 1,
                                                      cancelTracker_.Get(), &emptyPoint)) ||
            FAILED(hr = pairing->IndexLines(agent.Get()))) {
            return hr;
        }
        emptyGeometry = emptyPoint != VARIANT_FALSE;
    } else if (FAILED(hr = agent->PrepareDissolve(context, keyField, outputMeasures_, VARIANT_TRUE,
                                                  cancelTracker_.Get()))) {
        return hr;
    }
    // This takes a raw pointer to the agent, which is declared earlier in the method and so is
    // released after it. It is made in both modes but used only for true shapes.
    DissolvedPathPairing paths(agent.Get());
    ComPtr<ICursor> cursor;
    if (FAILED(hr = routes->Update(nullptr, VARIANT_FALSE, cursor.GetAddressOf()))) {
        return hr;
    }
    if (!cursor) {
        return E_FAIL;
    }
    bool unmade = false;
    for (;;) {
        // Declared inside the loop, so each round starts with a null row and drops its reference
        // at the end.
        ComPtr<IRow> row;
        if (FAILED(hr = cursor->NextRow(row.GetAddressOf()))) {
            return hr;
        }
        // The cursor ends with a success code other than S_OK or with a null row; real failures
        // have already returned above.
        if (hr != S_OK || !row) {
            break;
        }
        LONG objectId = -1;
        if (FAILED(hr = row->get_OID(&objectId))) {
            return hr;
        }
        ComPtr<IGeometry> shape;
        if (!trueShapes) {
            // A negative index means that no line was paired with this row. The shape then stays
            // null and is replaced by an empty polyline below.
            const LONG line = pairing->LineOf(objectId);
            HxCore::Variant key;
            if (line >= 0 && FAILED(hr = agent->GetLine(line, &key, shape.GetAddressOf()))) {
                return hr;
            }
        } else {
            bool undrawn = false;
            if (FAILED(hr = paths.ShapeFor(objectId, cancelTracker_.Get(), &shape, &undrawn))) {
                return hr;
            }
            unmade = unmade || undrawn;
        }
        // Starting at true makes a null shape count as empty without a call on it.
        VARIANT_BOOL empty = VARIANT_TRUE;
        if (shape && FAILED(hr = shape->get_IsEmpty(&empty))) {
            return hr;
        }
        if (empty != VARIANT_FALSE) {
            // A route of a line that could not be drawn, or without a line at all.
            emptyGeometry = emptyGeometry || !trueShapes;
            // Only a missing shape is replaced; one that exists but is empty is stored as it is.
            if (!shape && FAILED(hr = NewEmptyPolyline(&shape))) {
                return hr;
            }
        } else if (checkMeasures) {
            // Reached only for a shape that is not empty, in a class whose M domain could be read.
            // A failure here ends the whole write.
            std::string name;
            if (FAILED(hr = ReadRouteName(row.Get(), nameField, &name)) ||
                FAILED(hr = CheckMDomainPrecision(messages_.Get(), mMin, mMax, shape.Get(), name,
                                                  routesName.View()))) {
                return hr;
            }
        }
        // The feature is another interface of the same row, so the shape has to be set through it
        // before UpdateRow hands the row back to the cursor.
        ComPtr<IFeature> feature;
        if (FAILED(hr = row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf()))) ||
            FAILED(hr = feature->putref_Shape(shape.Get())) || FAILED(hr = cursor->UpdateRow(row.Get()))) {
            return hr;
        }
    }
    if (emptyGeometry) {
        ComPtr<ITable> stops;
        HxCore::String stopsName;
        if (FAILED(hr = GetContextClass(context, kStopsClass, stops.GetAddressOf())) ||
            FAILED(hr = GetClassTableName(stops.Get(), &stopsName))) {
            return hr;
        }
        return AddStopMessage(0, kMsgEmptyGeometryInOutput, false, routesName.View(), stopsName.View());
    }
    return unmade ? AddStopMessage(0, kMsgRouteGeometryNotGenerated, true, routesName.View()) : S_OK;
}

}  // namespace meridane
