/*
 * Publishes a network model as a dataset, binds a solve context to it, fills the context's classes
 * with rows and places those rows on the network. The order is a Create function, then AddClass,
 * then an insert, then a locating pass that stores each row back through an update cursor. Steps
 * chain through one HRESULT and run only while the earlier ones succeeded, so the caller gets the
 * first failure. The fixture shares its model, dataset and context among these steps; the model
 * has to match what the dataset publishes, since distances are measured in its spatial reference.
 */
#include "tests/support/ContextFixture.h"

#include <new>
#include <utility>

#include "host/interfaces/collections.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/model/DimacsParser.h"
#include "host/network/NetworkHandle.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "tests/support/CreateObject.h"
#include "tests/support/GreatCircle.h"
#include "tests/support/SchemaBuilder.h"

namespace host::testing {
namespace {

// Asks the object for interface T by T::kIid. ReleaseAndGetAddressOf drops whatever out held
// first, so a reused pointer does not leak its old reference. A null object answers E_POINTER
// instead of being dereferenced.
template <typename T>
HRESULT As(IUnknown* object, ComPtr<T>* out) noexcept {
    if (!object) {
        return E_POINTER;
    }
    return object->QueryInterface(T::kIid, reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
}

// Looks a field up by name and turns a negative index, which the lookup can give while still
// succeeding, into E_INVALIDARG. Callers may therefore use the index directly once this succeeds.
HRESULT FieldIndex(IClass* table, std::u16string_view name, LONG* index) noexcept {
    HxCore::BString text;
    HRESULT hr = text.Assign(name);
    if (SUCCEEDED(hr)) {
        hr = table->FindField(text, index);
    }
    if (SUCCEEDED(hr) && *index < 0) {
        hr = E_INVALIDARG;
    }
    return hr;
}

// Creates a point and sets both coordinates before handing it out. Detach passes the single
// reference to the caller; on failure *point is not written and the half-set point is released
// here.
HRESULT MakePoint(double x, double y, IPoint** point) noexcept {
    ComPtr<IPoint> made;
    HRESULT hr = CreateObject(CLSID_Point, &made);
    if (SUCCEEDED(hr)) {
        hr = made->put_X(x);
    }
    if (SUCCEEDED(hr)) {
        hr = made->put_Y(y);
    }
    if (SUCCEEDED(hr)) {
        *point = made.Detach();
    }
    return hr;
}

// Locates one row and writes what was found into it (not stored); the distance to the network in metres
// through the network's spatial reference.
HRESULT LocateOne(ILocator* locator,
                  IRow* row,
                  const SpatialReferenceSpec& reference,
                  LocatedRow* found) noexcept {
    HRESULT hr = row->get_OID(&found->oid);
    ComPtr<IFeature> feature;
    if (SUCCEEDED(hr)) {
        hr = As(row, &feature);
    }
    ComPtr<IGeometry> shape;
    if (SUCCEEDED(hr)) {
        hr = feature->get_Shape(shape.GetAddressOf());
    }
    ComPtr<INetworkLocation> location;
    ComPtr<IPoint> snapped;
    ComPtr<IPoint> point;
    // The interface query sits inside the condition, so hr is assigned there. If a shape is
    // present but is no point, this branch is skipped with hr failed, and the next test, which
    // needs success, is skipped too; the failure then falls through to the return below.
    if (SUCCEEDED(hr) && shape && SUCCEEDED(hr = As(shape.Get(), &point))) {
        VARIANT_BOOL onClosest = VARIANT_FALSE;
        hr = locator->LocatePoint(point.Get(), CurbApproach::kEitherSide, location.GetAddressOf(),
                                  snapped.GetAddressOf(), &onClosest);
    } else if (SUCCEEDED(hr) && !shape) {
        // A row without a shape is written unlocated.
        hr = CreateObject(CLSID_NetworkLocation, &location);
    }
    VARIANT_BOOL located = VARIANT_FALSE;
    if (SUCCEEDED(hr)) {
        hr = location->get_IsLocated(&located);
    }
    ComPtr<INetworkLocationRow> locationRow;
    if (SUCCEEDED(hr)) {
        hr = As(row, &locationRow);
    }
    if (SUCCEEDED(hr)) {
        // The location goes into the row before the located test, so an unlocated row also gets an
        // unlocated location in place of one from an earlier pass.
        hr = locationRow->putref_NetworkLocation(location.Get());
    }
    ComPtr<ISnapRow> snapRow;
    if (SUCCEEDED(hr)) {
        hr = As(row, &snapRow);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Both signs are required because the code below dereferences the snapped point. It is set
    // only by LocatePoint, so a located row also has a non-null point to read x and y from.
    found->located = located != VARIANT_FALSE && snapped;
    if (!found->located) {
        // Clears the snap fields so that a row located earlier and now out of reach does not keep
        // its old snap point and distance. Apart from oid, found keeps its defaults, such as
        // sourceId -1 and distance 0.
        return snapRow->ClearSnap();
    }
    double x = 0.0;
    double y = 0.0;
    hr = location->get_SourceID(&found->sourceId);
    if (SUCCEEDED(hr)) {
        hr = location->get_SourceOID(&found->sourceOid);
    }
    if (SUCCEEDED(hr)) {
        hr = location->get_PosAlong(&found->position);
    }
    if (SUCCEEDED(hr)) {
        hr = location->get_SideOfEdge(&found->side);
    }
    if (SUCCEEDED(hr)) {
        hr = point->get_X(&x);
    }
    if (SUCCEEDED(hr)) {
        hr = point->get_Y(&y);
    }
    if (SUCCEEDED(hr)) {
        hr = snapped->get_X(&found->snapX);
    }
    if (SUCCEEDED(hr)) {
        hr = snapped->get_Y(&found->snapY);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Measured from the row's own point, not from the previous snap, so locating the same row
    // again gives the same distance.
    found->distance = oracle::MetersBetween(reference, x, y, found->snapX, found->snapY);
    return snapRow->SetSnap(snapped.Get(), found->distance);
}

// Inserts one row per item (its Name and the shape makeShape gives it) through a buffered insert cursor,
// flushed at the end; oids (may be null) receives their object ids in order.
template <typename Item, typename MakeShape>
HRESULT InsertNamedRows(ITable* table,
                        std::span<const Item> items,
                        std::vector<LONG>* oids,
                        MakeShape makeShape) noexcept {
    if (!table) {
        return E_POINTER;
    }
    LONG nameField = -1;
    // The Name field is resolved once, before any row is written, so a table without it fails with
    // nothing inserted.
    HRESULT hr = FieldIndex(table, u"Name", &nameField);
    ComPtr<ICursor> cursor;
    if (SUCCEEDED(hr)) {
        hr = table->Insert(VARIANT_TRUE, cursor.GetAddressOf());
    }
    ComPtr<IFeatureBuffer> buffer;
    if (SUCCEEDED(hr)) {
        // One buffer serves all the rows. That works because each pass overwrites both Shape and
        // Name before inserting, leaving nothing of the previous row.
        hr = table->CreateFeatureBuffer(buffer.GetAddressOf());
    }
    // The function is noexcept, so a bad_alloc from growing oids would otherwise end the process.
    try {
        // After a failure the remaining items are still stepped through, but every step is guarded
        // by hr, so nothing more is inserted and the first error is kept.
        for (const Item& item : items) {
            ComPtr<IGeometry> shape;
            if (SUCCEEDED(hr)) {
                hr = makeShape(item, &shape);
            }
            if (SUCCEEDED(hr)) {
                hr = buffer->putref_Shape(shape.Get());
            }
            if (SUCCEEDED(hr)) {
                hr = buffer->put_Value(nameField, HxCore::Variant(item.name));
            }
            HxCore::Variant oid;
            if (SUCCEEDED(hr)) {
                hr = cursor->InsertRow(buffer.Get(), &oid);
            }
            // Ids are appended, never cleared first: inserting 2 points into a vector that already
            // holds 3 ids leaves 5, the new ones last.
            if (SUCCEEDED(hr) && oids) {
                oids->push_back(oid.ToLong());
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The cursor is buffered, so rows are flushed once after the last item; an earlier failure
    // returns without flushing. With no items the cursor is still opened and flushed.
    return SUCCEEDED(hr) ? cursor->Flush() : hr;
}

}  // namespace

HRESULT ContextFixture::Create(std::shared_ptr<const NetworkModel> model,
                               std::u16string_view contextName,
                               std::u16string_view datasetName,
                               std::unique_ptr<ContextFixture>* fixture) noexcept {
    if (!fixture) {
        return E_POINTER;
    }
    // Emptied before the model is checked, so a failed call never leaves the caller holding a
    // previous fixture.
    fixture->reset();
    if (!model) {
        return E_INVALIDARG;
    }
    // The constructor is private, which rules out make_unique, and the nothrow form reports lack
    // of memory as a null pointer that this noexcept function can turn into a result.
    std::unique_ptr<ContextFixture> made(new (std::nothrow) ContextFixture());
    if (!made) {
        return E_OUTOFMEMORY;
    }
    made->model_ = std::move(model);
    // The dataset must exist before Initialize below, which binds the context to it. The model is
    // read from model_ because the parameter has just been moved from.
    HRESULT hr = CreateNetworkDataset(made->model_, nullptr, datasetName, made->dataset_.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = CreateObject(CLSID_SolveContext, &made->context_);
    }
    ComPtr<ISolveContextSetup> setup;
    if (SUCCEEDED(hr)) {
        hr = As(made->context_.Get(), &setup);
    }
    HxCore::BString name;
    if (SUCCEEDED(hr)) {
        hr = name.Assign(contextName);
    }
    if (SUCCEEDED(hr)) {
        hr = setup->Initialize(name, made->dataset_.Get());
    }
    // Ownership passes to the caller only when every step succeeded; otherwise made destroys the
    // partly built fixture on return.
    if (SUCCEEDED(hr)) {
        *fixture = std::move(made);
    }
    return hr;
}

HRESULT ContextFixture::Rebuild(std::shared_ptr<const NetworkModel> rebuilt) noexcept {
    const HRESULT hr = RebuildNetworkDataset(dataset_.Get(), rebuilt);
    if (SUCCEEDED(hr)) {
        // The model is read back from the dataset, so Model() and the spatial reference used by
        // LocateRows follow what is now published. It is touched only on success, keeping the old
        // model paired with the old dataset.
        model_ = ModelOf(dataset_.Get());
    }
    return hr;
}

HRESULT ContextFixture::CreateOnGrid(const GridSpec& layout,
                                     const GridOptions& options,
                                     std::u16string_view contextName,
                                     std::unique_ptr<ContextFixture>* fixture) noexcept {
    try {
        NetworkResult grid = GenerateGrid(layout, options);
        if (!grid.ok()) {
            // Any reason the grid could not be generated becomes this one code; the details in the
            // result are not passed on.
            return E_INVALIDARG;
        }
        return Create(std::move(grid.network), contextName, u"Grid", fixture);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ContextFixture::CreateOnDimacs(const std::filesystem::path& graph,
                                       const std::filesystem::path& coordinates,
                                       std::u16string_view contextName,
                                       std::unique_ptr<ContextFixture>* fixture) noexcept {
    try {
        NetworkResult roads = LoadDimacsFiles(graph, coordinates);
        if (!roads.ok()) {
            return E_INVALIDARG;
        }
        return Create(std::move(roads.network), contextName, u"Roads", fixture);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ContextFixture::MakePointLocationDefinition(std::u16string_view name,
                                                    IClassDefinition** definition) noexcept {
    return CreateClassDefinition(name, CLSID_PointLocationFeature, ShapeType::kPoint, kPointLocationFields,
                                 true, definition);
}

HRESULT ContextFixture::MakeLineAndPolygonDefinition(std::u16string_view name,
                                                     LONG geometryType,
                                                     IClassDefinition** definition) noexcept {
    return CreateClassDefinition(name, CLSID_LineAndPolygonLocationFeature, geometryType,
                                 kLineAndPolygonFields, true, definition);
}

HRESULT ContextFixture::AddClass(IClassDefinition* definition, ITable** table) noexcept {
    if (!table) {
        return E_POINTER;
    }
    *table = nullptr;
    if (!definition) {
        return E_POINTER;
    }
    ComPtr<ISolveContextSetup> setup;
    HRESULT hr = As(context_.Get(), &setup);
    ComPtr<ITable> made;
    if (SUCCEEDED(hr)) {
        // Creating the class does not put it in the container; the Add below does. The name is
        // taken from the definition, so the container key and the class name agree.
        hr = setup->CreateInMemoryClass(definition, made.GetAddressOf());
    }
    HxCore::BString name;
    if (SUCCEEDED(hr)) {
        hr = definition->get_Name(&name);
    }
    ComPtr<IClassContainer> classes;
    if (SUCCEEDED(hr)) {
        hr = context_->get_Classes(classes.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = classes->Add(name, made.Get());
    }
    // The table is handed out only after Add succeeded, so a caller never receives a class that
    // the context's container does not hold.
    if (SUCCEEDED(hr)) {
        *table = made.Detach();
    }
    return hr;
}

HRESULT ContextFixture::AddPointLocationClass(std::u16string_view name, ITable** table) noexcept {
    ComPtr<IClassDefinition> definition;
    const HRESULT hr = MakePointLocationDefinition(name, definition.GetAddressOf());
    return SUCCEEDED(hr) ? AddClass(definition.Get(), table) : hr;
}

HRESULT ContextFixture::AddLineAndPolygonClass(std::u16string_view name,
                                               LONG geometryType,
                                               ITable** table) noexcept {
    ComPtr<IClassDefinition> definition;
    const HRESULT hr = MakeLineAndPolygonDefinition(name, geometryType, definition.GetAddressOf());
    return SUCCEEDED(hr) ? AddClass(definition.Get(), table) : hr;
}

HRESULT ContextFixture::InsertPoints(ITable* table,
                                     std::span<const NamedPoint> points,
                                     std::vector<LONG>* oids) noexcept {
    // Only the shape differs between points and lines, so this supplies that step and
    // InsertNamedRows does the rest.
    return InsertNamedRows(table, points, oids, [](const NamedPoint& p, ComPtr<IGeometry>* shape) noexcept {
        ComPtr<IPoint> point;
        const HRESULT hr = MakePoint(p.x, p.y, point.GetAddressOf());
        *shape = point;
        return hr;
    });
}

HRESULT ContextFixture::LocateRows(ITable* table, std::vector<LocatedRow>* rows) noexcept {
    if (!table) {
        return E_POINTER;
    }
    ComPtr<ILocator> locator;
    HRESULT hr = context_->get_Locating(locator.GetAddressOf());
    ComPtr<ICursor> cursor;
    if (SUCCEEDED(hr)) {
        // The null filter selects all rows, and the update cursor lets each one be stored back
        // while walking.
        hr = table->Update(nullptr, VARIANT_FALSE, cursor.GetAddressOf());
    }
    try {
        while (SUCCEEDED(hr)) {
            ComPtr<IRow> row;
            hr = cursor->NextRow(row.GetAddressOf());
            // NextRow gives something other than S_OK both at the end, S_FALSE, and on failure.
            // Either leaves the loop with hr intact, and the return below tells them apart.
            if (hr != S_OK) {
                break;
            }
            LocatedRow found;
            hr = LocateOne(locator.Get(), row.Get(), model_->SpatialReference(), &found);
            if (SUCCEEDED(hr)) {
                // LocateOne only changes the row in memory; this stores it. If a later row fails,
                // the rows already updated stay stored.
                hr = cursor->UpdateRow(row.Get());
            }
            // Recorded after the store, so rows lists only what was written. Entries are appended
            // to what the vector already held.
            if (SUCCEEDED(hr) && rows) {
                rows->push_back(found);
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Reaching the end of the table is the normal finish, so S_FALSE becomes S_OK, also for an
    // empty table; real failures pass through.
    return hr == S_FALSE ? S_OK : hr;
}

HRESULT ContextFixture::InsertLines(ITable* table,
                                    std::span<const NamedLine> lines,
                                    std::vector<LONG>* oids) noexcept {
    return InsertNamedRows(table, lines, oids, [](const NamedLine& line, ComPtr<IGeometry>* shape) noexcept {
        // An odd count would make the loop read one value past the end: with 5 values, i = 4 would
        // ask for xy[5].
        if (line.xy.size() % 2 != 0) {
            return E_INVALIDARG;
        }
        ComPtr<IPolyline> polyline;
        HRESULT hr = CreateObject(CLSID_Polyline, &polyline);
        ComPtr<IPointCollection> vertices;
        if (SUCCEEDED(hr)) {
            hr = As(polyline.Get(), &vertices);
        }
        // Each pass takes one x, y pair, so 6 values give i = 0, 2, 4 and three vertices in order.
        // An empty span gives a polyline without vertices.
        for (size_t i = 0; SUCCEEDED(hr) && i < line.xy.size(); i += 2) {
            ComPtr<IPoint> point;
            hr = MakePoint(line.xy[i], line.xy[i + 1], point.GetAddressOf());
            if (SUCCEEDED(hr)) {
                hr = vertices->AddPoint(point.Get());
            }
        }
        *shape = polyline;
        return hr;
    });
}

HRESULT ContextFixture::LocateRangeRows(ITable* table, LONG* located) noexcept {
    if (!table) {
        return E_POINTER;
    }
    if (located) {
        *located = 0;
    }
    ComPtr<ILocator> locator;
    HRESULT hr = context_->get_Locating(locator.GetAddressOf());
    ComPtr<ICursor> cursor;
    if (SUCCEEDED(hr)) {
        hr = table->Update(nullptr, VARIANT_FALSE, cursor.GetAddressOf());
    }
    while (SUCCEEDED(hr)) {
        ComPtr<IRow> row;
        hr = cursor->NextRow(row.GetAddressOf());
        if (hr != S_OK) {
            break;
        }
        ComPtr<ILocationRanges> ranges;
        // The whole row is passed, not its shape as in LocateRows, and the answer is a set of
        // ranges rather than one location.
        hr = locator->LocateRanges(row.Get(), ranges.GetAddressOf());
        VARIANT_BOOL isLocated = VARIANT_FALSE;
        if (SUCCEEDED(hr)) {
            hr = ranges->get_IsLocated(&isLocated);
        }
        ComPtr<ILocationRangesRow> rangesRow;
        if (SUCCEEDED(hr)) {
            hr = As(row.Get(), &rangesRow);
        }
        if (SUCCEEDED(hr)) {
            // Written whether or not the ranges are located, so the result of an earlier pass is
            // replaced either way.
            hr = rangesRow->putref_Ranges(ranges.Get());
        }
        if (SUCCEEDED(hr)) {
            hr = cursor->UpdateRow(row.Get());
        }
        // Counted only after the row is stored: three rows of which two are located give 2. On
        // failure the count covers the rows stored up to then.
        if (SUCCEEDED(hr) && located && isLocated != VARIANT_FALSE) {
            ++*located;
        }
    }
    return hr == S_FALSE ? S_OK : hr;
}

HRESULT ContextFixture::Attribute(std::u16string_view name, INetworkAttribute** attribute) const noexcept {
    HxCore::BString text;
    const HRESULT hr = text.Assign(name);
    return SUCCEEDED(hr) ? dataset_->get_AttributeByName(text, attribute) : hr;
}

HRESULT ContextFixture::CreateForwardStar(IForwardStar** forwardStar) const noexcept {
    ComPtr<INetwork> network;
    // Forward stars come from the network interface, so the dataset object is queried for it
    // first; a failed query is returned and no star is made.
    const HRESULT hr = As(dataset_.Get(), &network);
    return SUCCEEDED(hr) ? network->CreateForwardStar(forwardStar) : hr;
}

}  // namespace host::testing
