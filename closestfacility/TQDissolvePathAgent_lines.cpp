/*
 * Builds straight lines that do not follow the network, in two ways: BuildStopSequenceLines draws
 * a polyline through the stops of each route in sequence, and BuildStraightLines draws a line from
 * one stop to another for each row of a routes class. Both first turn class names into feature
 * classes and then leave the work to a helper that reads the rows and hands its lines to
 * AppendLine. Both refuse to run while lineGeometries_ already holds lines, and both use hasZ_ for
 * the polylines they create.
 */
#include <new>
#include <string>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/result.h"
#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/com/comobject.h"
#include "platform/hxcore/string.h"

#include "closestfacility/TQDissolvePathAgent.h"
#include "route/RouteShapePairing.h"
#include "solver/LocationUtilities.h"

namespace meridane {

namespace {

// A new polyline, Z-aware with hasZ.
HRESULT NewPolyline(bool hasZ, ComPtr<IPointCollection>* line) noexcept {
    ComPtr<IPointCollection> created;
    HRESULT hr = HxCreateInstance(CLSID_Polyline, nullptr, CLSCTX_ALL, IID_PPV_ARGS(created.GetAddressOf()));
    // Z awareness is switched on before the caller adds any points, so that their heights count.
    // The output is replaced only when this has succeeded too.
    if (SUCCEEDED(hr) && hasZ) {
        ComPtr<IZAware> aware;
        hr = created->QueryInterface(IID_PPV_ARGS(aware.GetAddressOf()));
        if (SUCCEEDED(hr)) {
            hr = aware->put_ZAware(VARIANT_TRUE);
        }
    }
    if (SUCCEEDED(hr)) {
        *line = std::move(created);
    }
    return hr;
}

// Every row of the class through a recycling cursor; E_FAIL when the search gives no cursor.
HRESULT SearchAll(ITable* table, ComPtr<ICursor>* cursor) noexcept {
    // Any cursor the caller still holds is released first. The cursor reuses its row object, so
    // callers must take what they need from a row before asking for the next.
    const HRESULT hr = table->Search(nullptr, VARIANT_TRUE, cursor->ReleaseAndGetAddressOf());
    return SUCCEEDED(hr) && !*cursor ? E_FAIL : hr;
}

// Orders the route names of the sort by their normalised form, as the stop grouping does ignoring case, so
// that the stops of one route stay together whatever their letter case; other fields sort as the host sorts.
class RouteNameComparer final : public platform::com::ComObject<RouteNameComparer, ITableSortComparer> {
public:
    HRESULT Compare(VARIANT a, VARIANT b, LONG, LONG sortFieldPosition, LONG* result) noexcept override {
        if (!result) {
            return E_POINTER;
        }
        // Position 0 is RouteName, the first name in the sort's field list. S_FALSE leaves the
        // pair to the host's own order; that covers the sequence field and route names that are
        // null.
        if (sortFieldPosition != 0 || a.vt != VT_BSTR || b.vt != VT_BSTR) {
            return S_FALSE;
        }
        try {
            // Compares in the same normalised form that BuildLinesFromStops uses to detect a new
            // route. If the two differed, stops of one route could be sorted apart and give
            // several lines.
            const int sign = NormalizedRouteName(platform::com::BstrView(a.bstrVal))
                                 .compare(NormalizedRouteName(platform::com::BstrView(b.bstrVal)));
            *result = sign < 0 ? -1 : (sign > 0 ? 1 : 0);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
};

// Status values of stops that a line passes over: not located, network element not located, element not
// traversable, invalid field values, not reached.
bool IsSkippedStatus(const VARIANT& status) noexcept {
    // Values 1 to 5 count, so 0 and 6 are drawn. A status of another type, such as null, is not
    // skipped either.
    return status.vt == VT_I4 && status.lVal >= 1 && status.lVal <= 5;
}

}  // namespace

// Hands over the finished line of one route. The caller must start a new polyline for the next
// route, or its points would be added to the one just handed over.
HRESULT TQDissolvePathAgent::CloseLine(std::u16string_view routeName,
                                       IPointCollection* line,
                                       bool simplify) noexcept {
    LONG count = 0;
    HRESULT hr = line->get_PointCount(&count);
    ComPtr<IGeometry> geometry;
    if (SUCCEEDED(hr)) {
        hr = line->QueryInterface(IID_PPV_ARGS(geometry.GetAddressOf()));
    }
    // Fewer than two points make no line. The geometry is emptied but still appended, so a route
    // with a single stop keeps an entry under its name.
    if (SUCCEEDED(hr) && count < 2) {
        hr = geometry->SetEmpty();
    } else if (SUCCEEDED(hr) && simplify) {
        ComPtr<ITopologicalOperator> topology;
        hr = line->QueryInterface(IID_PPV_ARGS(topology.GetAddressOf()));
        if (SUCCEEDED(hr)) {
            hr = topology->Simplify();
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Keyed by the route's normalised name, so that the caller finds a route's line by its name.
    HxCore::Variant key(routeName);
    // The variant has to copy the name. If it does not hold a string afterwards, the copy failed
    // for lack of memory.
    if (key.vt != VT_BSTR) {
        return E_OUTOFMEMORY;
    }
    return AppendLine(key, geometry.Get());
}

// Reads the stops route by route and closes a line whenever the name changes. A skipped stop
// discards its whole route: with A1 and A2 located, A3 not located, then B1 and B2 located, the
// points of A are thrown away at A3 and only B gets a line.
HRESULT TQDissolvePathAgent::BuildLinesFromStops(IFeatureClass* stops,
                                                 BSTR sequenceFieldName,
                                                 VARIANT_BOOL* emptyPoint) noexcept {
    LONG sequenceField = -1;
    LONG routeNameField = -1;
    LONG statusField = -1;
    HRESULT hr = stops->FindField(sequenceFieldName, &sequenceField);
    if (SUCCEEDED(hr)) {
        hr = FindFieldIndex(stops, u"RouteName", &routeNameField);
    }
    if (SUCCEEDED(hr)) {
        hr = FindFieldIndex(stops, u"Status", &statusField);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Without a status no unusable stop could be recognised, so this field is required. The other
    // two may be absent.
    if (statusField < 0) {
        return E_INVALIDARG;
    }
    ComPtr<ICursor> cursor;
    // Sorting needs both fields. If one is missing, the rows come in cursor order, and without
    // RouteName they all count as one route with an empty name.
    if (sequenceField >= 0 && routeNameField >= 0) {
        ComPtr<ITableSort> sort;
        hr = HxCreateInstance(CLSID_TableSort, nullptr, CLSCTX_ALL, IID_PPV_ARGS(sort.GetAddressOf()));
        const std::u16string fields =
            u"RouteName, " + std::u16string(platform::com::BstrView(sequenceFieldName));
        if (SUCCEEDED(hr)) {
            hr = sort->putref_Table(stops);
        }
        HxCore::BString fieldList;
        if (SUCCEEDED(hr)) {
            hr = fieldList.Assign(fields);
        }
        if (SUCCEEDED(hr)) {
            hr = sort->put_Fields(fieldList);
        }
        if (SUCCEEDED(hr)) {
            hr = sort->put_Ascending(sequenceFieldName, VARIANT_TRUE);
        }
        if (SUCCEEDED(hr)) {
            // The comparer has to be in place before Sort runs, because the loop below relies on
            // the stops of a route being adjacent.
            const ComPtr<RouteNameComparer> comparer = RouteNameComparer::Make();
            hr = comparer ? sort->putref_Comparer(comparer.Get()) : E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) {
            hr = sort->Sort(nullptr);
        }
        if (SUCCEEDED(hr)) {
            hr = sort->get_Rows(cursor.GetAddressOf());
        }
    } else {
        hr = SearchAll(stops, &cursor);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (!cursor) {
        return E_FAIL;
    }
    hr = ClassHasZ(stops, &hasZ_);
    ComPtr<IPointCollection> line;
    if (SUCCEEDED(hr)) {
        hr = NewPolyline(hasZ_, &line);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The empty string is a valid route name, so current alone cannot show that no stop has been
    // seen yet. Without this flag, a first stop of route B would look like a change of route and
    // close an empty line with an empty name.
    bool first = true;
    bool skipping = false;
    std::u16string current;
    for (;;) {
        ComPtr<IRow> row;
        hr = cursor->NextRow(row.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        if (hr != S_OK || !row) {
            break;
        }
        ComPtr<IFeature> feature;
        ComPtr<IGeometry> shape;
        ComPtr<IPoint> point;
        // Each row must be a feature with a point shape. One that is not ends the build, and the
        // lines appended before it stay.
        if (FAILED(row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf()))) ||
            FAILED(feature->get_ShapeCopy(shape.GetAddressOf())) || !shape ||
            FAILED(shape->QueryInterface(IID_PPV_ARGS(point.GetAddressOf())))) {
            return E_INVALIDARG;
        }
        HxCore::Variant status;
        // An unreadable status passes over this stop alone; unlike a skipped status, it does not
        // discard the route.
        if (FAILED(row->get_Value(statusField, &status))) {
            continue;
        }
        std::u16string name;
        HxCore::Variant rawName;
        // A failing read gives the empty name; a name that could not be copied is no empty name.
        const HRESULT read = routeNameField >= 0 ? row->get_Value(routeNameField, &rawName) : S_OK;
        if (read == E_OUTOFMEMORY) {
            return read;
        }
        try {
            if (SUCCEEDED(read) && rawName.vt == VT_BSTR) {
                name = NormalizedRouteName(platform::com::BstrView(rawName.bstrVal));
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (IsSkippedStatus(status)) {
            if (first) {
                first = false;
            } else if (name != current) {
                // The current route ends; one that held a skipped stop gets no line.
                if (!skipping && FAILED(hr = CloseLine(current, line.Get(), false))) {
                    return hr;
                }
                if (FAILED(hr = NewPolyline(hasZ_, &line))) {
                    return hr;
                }
            } else {
                // The skipped stop belongs to the route being collected, so the points gathered so
                // far are dropped. This polyline has not been handed over, so it can be emptied
                // and used again.
                ComPtr<IGeometry> geometry;
                if (FAILED(hr = line->QueryInterface(IID_PPV_ARGS(geometry.GetAddressOf()))) ||
                    FAILED(hr = geometry->SetEmpty())) {
                    return hr;
                }
            }
            skipping = true;
            current = std::move(name);
            continue;
        }
        // The route has already been discarded, so its remaining stops are ignored, located or
        // not.
        if (skipping && name == current) {
            continue;
        }
        if (skipping) {
            // The polyline holds no point: it collects the new route.
            skipping = false;
            current = name;
        } else if (first) {
            first = false;
            current = name;
        } else if (name != current) {
            if (FAILED(hr = CloseLine(current, line.Get(), false)) ||
                FAILED(hr = NewPolyline(hasZ_, &line))) {
                return hr;
            }
            current = name;
        }
        first = false;
        VARIANT_BOOL empty = VARIANT_FALSE;
        // An empty point is reported and still added. The flag is only ever set to true here, so
        // the caller has to clear it beforehand.
        if (SUCCEEDED(point->get_IsEmpty(&empty)) && empty != VARIANT_FALSE) {
            *emptyPoint = VARIANT_TRUE;
        }
        if (FAILED(hr = line->AddPoint(point.Get()))) {
            return hr;
        }
    }
    // No later row closes the last route, so it is closed here unless it was discarded. A class
    // without rows also comes this way and gives one empty line with an empty name.
    return skipping ? S_OK : CloseLine(current, line.Get(), true);
}

// Finds the stops class and passes it to BuildLinesFromStops. The two unnamed parameters have no
// influence on the result.
HRESULT TQDissolvePathAgent::BuildStopSequenceLines(ISolveContext* context,
                                                    BSTR stopsClassName,
                                                    BSTR sequenceFieldName,
                                                    LONG,
                                                    IUnknown*,
                                                    VARIANT_BOOL* emptyPoint) noexcept {
    if (!context) {
        return E_INVALIDARG;
    }
    if (!emptyPoint) {
        return E_POINTER;
    }
    // Lines from an earlier build would mix with the new ones, so the agent must hold none.
    if (lineGeometries_.count() != 0) {
        return E_UNEXPECTED;
    }
    ComPtr<ITraversalResult> result;
    // A context without a traversal result is no error: the call succeeds and adds no lines.
    if (FAILED(context->get_TraversalResult(result.GetAddressOf())) || !result) {
        return S_OK;
    }
    // The stops class: a traversal source of that name, or else the context's input class of that name (the
    // traversal result holds only the network's sources, and the class its writer adds for the stops'
    // junction rows has none of the stops' fields).
    ComPtr<ITraversalSource> source;
    HRESULT hr = result->get_SourceByName(stopsClassName, source.GetAddressOf());
    ComPtr<IFeatureClass> stops;
    // The source's own class is used when there is one, and it must be a feature class, since the
    // shapes of its rows are read.
    if (SUCCEEDED(hr) && source) {
        ComPtr<ITraversalClass> traversalClass;
        hr = source->get_Class(traversalClass.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = traversalClass->QueryInterface(IID_PPV_ARGS(stops.GetAddressOf()));
        }
    } else if (SUCCEEDED(hr)) {
        ComPtr<IClassContainer> classes;
        ComPtr<IUnknown> found;
        hr = context->get_Classes(classes.GetAddressOf());
        if (SUCCEEDED(hr) && classes) {
            hr = classes->get_ClassByName(stopsClassName, found.GetAddressOf());
        }
        // This also catches a context that gives no class container, because found is still null
        // then.
        if (SUCCEEDED(hr) && (!found || FAILED(found->QueryInterface(IID_PPV_ARGS(stops.GetAddressOf()))))) {
            hr = E_INVALIDARG;
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    return BuildLinesFromStops(stops.Get(), sequenceFieldName, emptyPoint);
}

// Maps object ids to point shapes, so that each routes row can find its ends without a search of
// its own. The shapes are copies, which stay valid when the cursor reuses its row for the next
// stop.
HRESULT TQDissolvePathAgent::IndexStopShapes(IFeatureClass* stops, StopShapes* shapes) noexcept {
    ComPtr<ICursor> cursor;
    HRESULT hr = SearchAll(stops, &cursor);
    if (FAILED(hr)) {
        return hr;
    }
    for (;;) {
        ComPtr<IRow> row;
        hr = cursor->NextRow(row.GetAddressOf());
        if (hr != S_OK || !row) {
            return FAILED(hr) ? hr : S_OK;
        }
        ComPtr<IFeature> feature;
        ComPtr<IGeometry> shape;
        LONG objectId = -1;
        VARIANT_BOOL empty = VARIANT_TRUE;
        // A stop without a usable shape or id is left out of the map. Later it looks just like a
        // stop that does not exist, and the missing flags report it.
        if (FAILED(row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf()))) ||
            FAILED(feature->get_ShapeCopy(shape.GetAddressOf())) || !shape ||
            FAILED(shape->get_IsEmpty(&empty)) || empty != VARIANT_FALSE || FAILED(row->get_OID(&objectId))) {
            continue;
        }
        try {
            (*shapes)[objectId] = std::move(shape);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
}

// Draws one line per routes row from the stops its two id fields refer to. With from ids 1 and 2
// and to id 7, the row 1 to 7 gets a line, 1 to 9 sets toMissing, and 3 to 9 sets only
// fromMissing, because the to stop is not looked up after that.
HRESULT TQDissolvePathAgent::BuildLinesBetweenStops(IFeatureClass* fromClass,
                                                    IFeatureClass* toClass,
                                                    IFeatureClass* routes,
                                                    BSTR fromIdFieldName,
                                                    BSTR toIdFieldName,
                                                    VARIANT_BOOL* fromMissing,
                                                    VARIANT_BOOL* toMissing) noexcept {
    // Here the routes class decides about Z, not the stop classes.
    HRESULT hr = ClassHasZ(routes, &hasZ_);
    StopShapes from;
    StopShapes to;
    if (SUCCEEDED(hr)) {
        hr = IndexStopShapes(fromClass, &from);
    }
    if (SUCCEEDED(hr)) {
        hr = IndexStopShapes(toClass, &to);
    }
    LONG fromField = -1;
    LONG toField = -1;
    if (SUCCEEDED(hr)) {
        hr = routes->FindField(fromIdFieldName, &fromField);
    }
    if (SUCCEEDED(hr)) {
        hr = routes->FindField(toIdFieldName, &toField);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (fromField < 0 || toField < 0) {
        return E_INVALIDARG;
    }
    ComPtr<ICursor> cursor;
    hr = SearchAll(routes, &cursor);
    if (FAILED(hr)) {
        return hr;
    }
    // Every routes row gets exactly one line, at its position in the cursor order.
    for (;;) {
        ComPtr<IRow> row;
        hr = cursor->NextRow(row.GetAddressOf());
        if (hr != S_OK || !row) {
            return FAILED(hr) ? hr : S_OK;
        }
        ComPtr<IPointCollection> points;
        ComPtr<IPolyline> line;
        // The line is appended while it is still empty, before its ends are looked up. Every
        // continue below therefore leaves an empty line in its place, and the positions keep
        // matching the rows.
        if (FAILED(hr = NewPolyline(hasZ_, &points)) ||
            FAILED(hr = points->QueryInterface(IID_PPV_ARGS(line.GetAddressOf()))) ||
            FAILED(hr = AppendLine(HxCore::Variant(), line.Get()))) {
            return hr;
        }
        LONG fromId = -1;
        LONG toId = -1;
        const bool hasFrom = ReadLong(row.Get(), fromField, &fromId);
        const bool hasTo = ReadLong(row.Get(), toField, &toId);
        // An id that cannot be read is treated like one that is not in the map.
        const auto fromShape = hasFrom ? from.find(fromId) : from.end();
        if (fromShape == from.end()) {
            *fromMissing = VARIANT_TRUE;
            continue;
        }
        const auto toShape = hasTo ? to.find(toId) : to.end();
        if (toShape == to.end()) {
            *toMissing = VARIANT_TRUE;
            continue;
        }
        ComPtr<IPoint> fromPoint;
        ComPtr<IPoint> toPoint;
        // If either shape is not a point, the line stays empty and neither flag is set.
        if (SUCCEEDED(fromShape->second->QueryInterface(IID_PPV_ARGS(fromPoint.GetAddressOf()))) &&
            SUCCEEDED(toShape->second->QueryInterface(IID_PPV_ARGS(toPoint.GetAddressOf())))) {
            // A point that cannot be set leaves the line as far as it came.
            line->put_FromPoint(fromPoint.Get());
            line->put_ToPoint(toPoint.Get());
        }
    }
}

// Turns the class names into feature classes and passes them to BuildLinesBetweenStops. The
// unnamed parameters are ignored. The two flags are only ever set to true, so the caller clears
// them first.
HRESULT TQDissolvePathAgent::BuildStraightLines(ISolveContext* context,
                                                IFeatureClass* routesClass,
                                                BSTR fromClassName,
                                                BSTR toClassName,
                                                BSTR routesClassName,
                                                BSTR,
                                                BSTR,
                                                BSTR fromIdFieldName,
                                                BSTR toIdFieldName,
                                                IUnknown*,
                                                VARIANT_BOOL* fromMissing,
                                                VARIANT_BOOL* toMissing) noexcept {
    if (!context) {
        return E_INVALIDARG;
    }
    if (!fromMissing || !toMissing) {
        return E_POINTER;
    }
    if (lineGeometries_.count() != 0) {
        return E_UNEXPECTED;
    }
    ComPtr<IClassContainer> classes;
    if (FAILED(context->get_Classes(classes.GetAddressOf())) || !classes) {
        return E_INVALIDARG;
    }
    // Failures are not reported here: the pointer simply stays null, and the check after the
    // lookups answers for all three classes at once.
    const auto featureClass = [&](BSTR name, ComPtr<IFeatureClass>* found) noexcept {
        ComPtr<IUnknown> table;
        if (SUCCEEDED(classes->get_ClassByName(name, table.GetAddressOf())) && table) {
            table->QueryInterface(IID_PPV_ARGS(found->GetAddressOf()));
        }
    };
    ComPtr<IFeatureClass> from;
    ComPtr<IFeatureClass> to;
    ComPtr<IFeatureClass> routes(routesClass);
    featureClass(fromClassName, &from);
    featureClass(toClassName, &to);
    // A routes class passed in directly takes precedence; its name is used only when there is
    // none.
    if (!routes) {
        featureClass(routesClassName, &routes);
    }
    if (!from || !to || !routes) {
        return E_INVALIDARG;
    }
    return BuildLinesBetweenStops(from.Get(), to.Get(), routes.Get(), fromIdFieldName, toIdFieldName,
                                  fromMissing, toMissing);
}

}  // namespace meridane
