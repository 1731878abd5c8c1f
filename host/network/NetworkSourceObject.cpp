/*
 * Presents one source of the network model as a COM object. Create makes the object together with
 * its property set; the getters read the source's declaration through the shared dataset state at
 * each call, so they follow that state's model when it is replaced. The feature class comes later:
 * get_FeatureClass calls MakeFeatureClass, which describes the fields, creates a table in a
 * workspace shared through the state and lets FillRows load one row per feature. The result is
 * cached once all rows are in, so a failed build is tried again at the next request.
 */
#include "host/network/NetworkSourceObject.h"

#include <vector>

#include "host/collections/PropertySet.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/data/Field.h"
#include "host/data/FieldCollection.h"
#include "host/data/GeometryDef.h"
#include "host/data/InMemoryTable.h"
#include "host/data/MemoryWorkspace.h"
#include "host/geometry/PointObject.h"
#include "host/geometry/PolylineObject.h"
#include "host/geometry/ShapeBufferCodec.h"
#include "platform/com/boundary.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

namespace host {

namespace {

namespace geom = platform::geom;

// Makes one column description. The field is handed back even when a property could not be set, so
// callers must go by the HRESULT and not by whether the pointer is filled.
HRESULT MakeField(std::u16string_view name, LONG type, IGeometryDef* definition, ComPtr<IField>* field) {
    ComPtr<Field> made = Field::Make();
    if (!made) {
        return E_OUTOFMEMORY;
    }
    // The BString constructor cannot return an error; a failed allocation shows as a null string
    // and has to be asked for.
    HxCore::BString text(name);
    if (text.IsNull()) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = made->put_Name(text);
    if (SUCCEEDED(hr)) {
        hr = made->put_Type(type);
    }
    // The object id column passes null here and skips this step; the shape column brings its
    // geometry type, Z flag and spatial reference along.
    if (SUCCEEDED(hr) && definition) {
        hr = made->putref_GeometryDef(definition);
    }
    *field = made;
    return hr;
}

// The shape of one edge feature: its edges' shapes joined in position order, a vertex shared by two
// consecutive edges written once.
geom::Geometry JoinedShape(const NetworkModel& model, std::span<const int32_t> edges) {
    // Everything goes into a single path, even when an edge has several parts. Edges (0,0)-(1,0)
    // and (1,0)-(2,0) give the three vertices (0,0), (1,0), (2,0) instead of four. The test
    // compares x and y alone, so a repeated vertex with another z is dropped too, and so is a
    // repeat within one edge.
    geom::Geometry joined;
    joined.kind = geom::Kind::Polyline;
    joined.zAware = model.HasZ();
    geom::Path path;
    for (const int32_t eid : edges) {
        for (const geom::Path& part : model.EdgeAt(eid).geometry.parts) {
            for (const geom::Vertex& v : part) {
                if (!path.empty() && path.back().x == v.x && path.back().y == v.y) {
                    continue;
                }
                path.push_back(v);
            }
        }
    }
    // Without vertices no part is added, so the geometry stays empty and MakePolyline leaves out
    // the import.
    if (!path.empty()) {
        joined.parts.push_back(std::move(path));
    }
    return joined;
}

// Turns the plain geometry into a polyline object by way of a shape buffer: measure, export,
// import. An empty geometry still yields a polyline object, with its Z flag and spatial reference
// but no vertices.
HRESULT MakePolyline(const geom::Geometry& value, ISpatialReference* reference, ComPtr<IUnknown>* shape) {
    ComPtr<PolylineObject> polyline = PolylineObject::Make();
    if (!polyline) {
        return E_OUTOFMEMORY;
    }
    // Set outside the import branch so that an empty polyline carries the flag as well.
    HRESULT hr = polyline->put_ZAware(value.zAware ? VARIANT_TRUE : VARIANT_FALSE);
    if (SUCCEEDED(hr) && !geom::IsEmpty(value)) {
        LONG size = 0;
        hr = ShapeBufferCodec::ExportSize(value, false, ShapeExport::kDefault, &size);
        std::vector<BYTE> bytes;
        if (SUCCEEDED(hr)) {
            // The buffer must have its full size before data() is taken, because Export writes
            // straight into it.
            bytes.resize(static_cast<size_t>(size));
            hr = ShapeBufferCodec::Export(value, false, ShapeExport::kDefault, size, bytes.data());
        }
        if (SUCCEEDED(hr)) {
            hr = polyline->Import(size, bytes.data());
        }
    }
    if (SUCCEEDED(hr)) {
        hr = polyline->putref_SpatialReference(reference);
    }
    *shape = ComPtr<IUnknown>(polyline->Identity());
    return hr;
}

// The point counterpart of MakePolyline; a single vertex is set directly and needs no shape
// buffer. Here too the shape is filled even on failure, which is why FillRows checks the HRESULT
// before it looks at the shape.
HRESULT MakePointShape(const Junction& junction, ISpatialReference* reference, ComPtr<IUnknown>* shape) {
    ComPtr<PointObject> point = PointObject::Make();
    if (!point) {
        return E_OUTOFMEMORY;
    }
    geom::Vertex vertex;
    vertex.x = junction.x;
    vertex.y = junction.y;
    vertex.z = junction.z;
    const HRESULT hr = point->SetValue(vertex, reference);
    *shape = ComPtr<IUnknown>(point->Identity());
    return hr;
}

}  // namespace

// Works in two steps because the property value comes from Declared(), which needs the object to
// exist. A failure at any step gives an empty pointer without a reason, and the half-made object
// is released.
ComPtr<NetworkSourceObject> NetworkSourceObject::Create(const std::shared_ptr<DatasetState>& state,
                                                        int32_t index) noexcept {
    ComPtr<NetworkSourceObject> made = Make(state, index);
    if (!made) {
        return made;
    }
    ComPtr<PropertySet> properties = PropertySet::Make();
    HxCore::BString key(u"Locatable");
    if (!properties || key.IsNull()) {
        made.Reset();
        return made;
    }
    // A VT_BOOL variant owns no memory, so this one needs no VariantClear on any way out.
    VARIANT locatable;
    VariantInit(&locatable);
    locatable.vt = VT_BOOL;
    locatable.boolVal = made->Declared().locatable ? VARIANT_TRUE : VARIANT_FALSE;
    if (FAILED(properties->SetProperty(key, locatable))) {
        made.Reset();
        return made;
    }
    made->properties_ = properties;
    return made;
}

// The object's class implements IEdgeSource for every source, so the refusal for junction and turn
// sources has to be made here, per object. Other interface ids are not restricted.
bool NetworkSourceObject::OffersInterface(REFIID iid) const noexcept {
    return iid != IEdgeSource::kIid || Declared().elementType == ElementType::Edge;
}

HRESULT NetworkSourceObject::get_Name(BSTR* name) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkSource.get_Name", INetworkSource>(name); FAILED(hr)) {
        return hr;
    }
    return Guarded(INetworkSource::kIid,
                   [&] { return HandOutUtf8Text(Declared().name, name, INetworkSource::kIid); });
}

HRESULT NetworkSourceObject::get_ElementType(LONG* type) noexcept {
    return AnswerValue<"INetworkSource.get_ElementType", INetworkSource>(
        type, static_cast<LONG>(Declared().elementType));
}

HRESULT NetworkSourceObject::get_ID(LONG* id) noexcept {
    return AnswerValue<"INetworkSource.get_ID", INetworkSource>(id, Declared().id);
}

HRESULT NetworkSourceObject::get_SourceType(LONG* type) noexcept {
    return AnswerValue<"INetworkSource.get_SourceType", INetworkSource>(
        type, static_cast<LONG>(Declared().sourceType));
}

// Every call hands out the same set, the one Create filled; a change a caller makes to it is seen
// by later callers.
HRESULT NetworkSourceObject::get_PropertySet(IPropertySet** properties) noexcept {
    return AnswerHeldObject<"INetworkSource.get_PropertySet", INetworkSource>(properties, properties_);
}

// A failed build leaves featureClass_ empty, so the next call starts over. On success the caller
// gets a reference of its own, detached from a temporary copy, while the member keeps the cached
// one.
HRESULT NetworkSourceObject::get_FeatureClass(IFeatureClass** featureClass) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkSource.get_FeatureClass", INetworkSource>(featureClass);
        FAILED(hr)) {
        return hr;
    }
    *featureClass = nullptr;
    if (!featureClass_) {
        if (const HRESULT hr = MakeFeatureClass(); FAILED(hr)) {
            return hr == E_OUTOFMEMORY ? RaiseOutOfMemory(INetworkSource::kIid)
                                       : Fail(hr, u"The source's feature class cannot be made.");
        }
    }
    *featureClass = ComPtr<IFeatureClass>(featureClass_).Detach();
    return S_OK;
}

HRESULT NetworkSourceObject::MakeFeatureClass() noexcept {
    return platform::com::CallAtBoundary([&] {
        DatasetState& state = *state_;
        const NetworkModel& model = *state.model;
        const NetworkSource& source = Declared();
        // The workspace belongs to the dataset state, not to this object: whichever source is
        // asked first creates it and the others add their classes to it.
        if (!state.featureWorkspace) {
            ComPtr<MemoryWorkspace> workspace = MemoryWorkspace::Create(u"NetworkSources", false);
            if (!workspace) {
                return E_OUTOFMEMORY;
            }
            state.featureWorkspace = ComPtr<IFeatureWorkspace>(workspace.Get());
        }
        ComPtr<FieldCollection> fields = FieldCollection::Make();
        if (!fields) {
            return E_OUTOFMEMORY;
        }
        ComPtr<IField> oidField;
        HRESULT hr = MakeField(kObjectIdFieldName, FieldType::kOID, nullptr, &oidField);
        if (SUCCEEDED(hr)) {
            hr = fields->AddField(oidField.Get());
        }
        // Turns have no shape. That one fact decides three later steps: no shape field,
        // CreateTable instead of CreateFeatureClass, and a negative shape index in FillRows.
        const bool turns = source.elementType == ElementType::Turn;
        if (SUCCEEDED(hr) && !turns) {
            ComPtr<GeometryDef> definition = GeometryDef::Make();
            if (!definition) {
                return E_OUTOFMEMORY;
            }
            // Whatever is neither an edge nor a turn source is made of points, which covers system
            // junctions.
            const bool edges = source.elementType == ElementType::Edge;
            hr = definition->put_GeometryType(edges ? ShapeType::kPolyline : ShapeType::kPoint);
            if (SUCCEEDED(hr)) {
                hr = definition->put_HasZ(model.HasZ() ? VARIANT_TRUE : VARIANT_FALSE);
            }
            if (SUCCEEDED(hr)) {
                hr = definition->putref_SpatialReference(state.spatialReference.Get());
            }
            ComPtr<IField> shapeField;
            if (SUCCEEDED(hr)) {
                hr = MakeField(kShapeFieldName, FieldType::kGeometry, definition.Get(), &shapeField);
            }
            if (SUCCEEDED(hr)) {
                hr = fields->AddField(shapeField.Get());
            }
        }
        if (FAILED(hr)) {
            return hr;
        }
        HxCore::BString name;
        const HRESULT named = platform::com::BstrFromUtf8(source.name, &name);
        HxCore::BString shapeName(kShapeFieldName);
        HxCore::BString keyword(u"");
        if (FAILED(named) || shapeName.IsNull() || keyword.IsNull()) {
            return E_OUTOFMEMORY;
        }
        // The workspace made the class, so it is an in-memory table and its rows go straight to its store.
        InMemoryTable* table = nullptr;
        ComPtr<IFeatureClass> made;
        // A table without a shape field does not answer IFeatureClass through QueryInterface, so
        // the pointer for a turn source is taken by a direct cast from the concrete table.
        if (turns) {
            ComPtr<ITable> plain;
            hr = state.featureWorkspace->CreateTable(name, fields.Get(), plain.GetAddressOf());
            if (SUCCEEDED(hr)) {
                table = static_cast<InMemoryTable*>(plain.Get());
                made = ComPtr<IFeatureClass>(static_cast<IFeatureClass*>(table));
            }
        } else {
            hr = state.featureWorkspace->CreateFeatureClass(name, fields.Get(), nullptr, nullptr,
                                                            FeatureType::kSimple, shapeName, keyword,
                                                            made.GetAddressOf());
            if (SUCCEEDED(hr)) {
                table = static_cast<InMemoryTable*>(made.Get());
            }
        }
        if (FAILED(hr)) {
            return hr;
        }
        // A class left half-filled would keep its name taken in the workspace and block the next try.
        hr = FillRows(model, source, state.spatialReference.Get(), table);
        if (FAILED(hr)) {
            (void)table->Delete();
            return hr;
        }
        // Assigned last, so that a class still lacking rows is not handed out.
        featureClass_ = made;
        return S_OK;
    });
}

HRESULT NetworkSourceObject::FillRows(const NetworkModel& model,
                                      const NetworkSource& source,
                                      ISpatialReference* reference,
                                      InMemoryTable* table) noexcept {
    return platform::com::CallAtBoundary([&] {
        HRESULT hr = S_OK;
        TableStore& store = table->Store();
        // Negative for a table without a shape field; the loop then stores rows with nothing but
        // their object id.
        const LONG shapeIndex = store.ShapeField();
        // Runs through featureCount inclusive, because feature OIDs start at 1. No feature may be
        // skipped: the row's id comes from ReserveOid and not from oid, so a left-out row would
        // shift every id after it.
        for (int32_t oid = 1; oid <= source.featureCount; ++oid) {
            TableStore::Row row = store.NewRow();
            if (shapeIndex >= 0) {
                ComPtr<IUnknown> shape;
                const std::span<const int32_t> elements = model.FeatureElements(source.id, oid);
                // A feature without elements still gets its row. For an edge source it holds an
                // empty polyline; for a junction source the shape stays null and the column keeps
                // what NewRow gave it. A junction feature's point is taken from its first element.
                if (source.elementType == ElementType::Edge) {
                    hr = MakePolyline(JoinedShape(model, elements), reference, &shape);
                } else if (!elements.empty()) {
                    hr = MakePointShape(model.JunctionAt(elements.front()), reference, &shape);
                }
                if (FAILED(hr)) {
                    return hr;
                }
                if (shape) {
                    row[static_cast<size_t>(shapeIndex)] = HxCore::Variant(shape.Get());
                }
            }
            store.Put(store.ReserveOid(), std::move(row));
        }
        return S_OK;
    });
}

}  // namespace host
