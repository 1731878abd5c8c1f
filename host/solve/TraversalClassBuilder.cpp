/*
 * Builds the field collections that the feature classes of a traversal result are created with.
 * One table, kStandardFields, drives everything: BuildTraversalFields walks it, makes the fields
 * that suit the element type and appends the caller's extra fields. Build runs that once for each
 * of the three element types with the spatial reference of one context. TraversalResult calls
 * BuildTraversalFields directly for its own tables and later finds the fields by name, so the
 * names here must match its kFieldNames.
 */
#include "host/solve/TraversalClassBuilder.h"

#include <string_view>

#include "host/collections/PropertySet.h"
#include "host/core/ClassRegistrar.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/data/Field.h"
#include "host/data/FieldCollection.h"
#include "host/data/GeometryDef.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/string.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_TraversalClassBuilder, &CreateInstance<TraversalClassBuilder>});

constexpr LONG kJunction = 1;
constexpr LONG kEdge = 2;
constexpr LONG kTurn = 3;

struct StandardField {
    const char16_t* name;
    LONG type;
    // Only for these element types (0: every type).
    LONG elementType;
};

// The table order is the field order in the collection. A junction class takes the 5 common
// entries, an edge class those and its own 4 (9), a turn class those and its own 2 (7).
constexpr StandardField kStandardFields[] = {
    {kObjectIdFieldName, FieldType::kOID, 0},
    {kShapeFieldName, FieldType::kGeometry, 0},
    {u"SourceID", FieldType::kInteger, 0},
    {u"SourceOID", FieldType::kInteger, 0},
    {u"EID", FieldType::kInteger, 0},
    {u"FromPosition", FieldType::kDouble, kEdge},
    {u"ToPosition", FieldType::kDouble, kEdge},
    {u"FromJunctionID", FieldType::kInteger, kEdge},
    {u"ToJunctionID", FieldType::kInteger, kEdge},
    {u"FromEdgeID", FieldType::kInteger, kTurn},
    {u"ToEdgeID", FieldType::kInteger, kTurn},
};

// A null reference is passed on as it is, which gives a geometry definition without a spatial
// reference.
HRESULT MakeGeometryDef(LONG elementType, ISpatialReference* reference, ComPtr<IGeometryDef>* out) noexcept {
    ComPtr<GeometryDef> definition = GeometryDef::Make();
    if (!definition) {
        return RaiseOutOfMemory(ITraversalClassBuilder::kIid);
    }
    const LONG geometryType = elementType == kJunction ? ShapeType::kPoint : ShapeType::kPolyline;
    if (const HRESULT hr = definition->put_GeometryType(geometryType); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = definition->putref_SpatialReference(reference); FAILED(hr)) {
        return hr;
    }
    *out = ComPtr<IGeometryDef>(definition.Get());
    return S_OK;
}

// Makes a new field object on each call, so the classes share no standard field. elementType
// matters only for the shape field, where it selects point or polyline. out is written only after
// every step has succeeded.
HRESULT MakeStandardField(const StandardField& standardField,
                          LONG elementType,
                          ISpatialReference* reference,
                          ComPtr<IField>* out) noexcept {
    ComPtr<Field> field = Field::Make();
    const HxCore::BString name(standardField.name);
    if (!field || name.IsNull()) {
        return RaiseOutOfMemory(ITraversalClassBuilder::kIid);
    }
    HRESULT hr = field->put_Name(name);
    if (SUCCEEDED(hr)) {
        hr = field->put_Type(standardField.type);
    }
    // Every standard field is required: a writer that replaces a reopened class's fields deletes the ones
    // that are not, and the row building needs all of them.
    if (SUCCEEDED(hr)) {
        hr = field->put_Required(VARIANT_TRUE);
    }
    // The object id may be neither null nor edited by a client, unlike the other standard fields,
    // which keep the field's own defaults for both.
    if (SUCCEEDED(hr) && standardField.type == FieldType::kOID) {
        hr = field->put_IsNullable(VARIANT_FALSE);
        if (SUCCEEDED(hr)) {
            hr = field->put_Editable(VARIANT_FALSE);
        }
    }
    if (SUCCEEDED(hr) && standardField.type == FieldType::kGeometry) {
        ComPtr<IGeometryDef> definition;
        hr = MakeGeometryDef(elementType, reference, &definition);
        if (SUCCEEDED(hr)) {
            hr = field->putref_GeometryDef(definition.Get());
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    *out = ComPtr<IField>(field.Get());
    return S_OK;
}

}  // namespace

// The collection grows in a local and is handed over at the end, so on failure the caller holds
// null and owns nothing. On success the caller owns the one reference that Detach gives up. The
// standard fields go in first, so an extra field called "EID", for example, is the one refused as
// a duplicate.
HRESULT BuildTraversalFields(LONG elementType,
                             ISpatialReference* reference,
                             IFields* extra,
                             IFields** fields) noexcept {
    if (!fields) {
        return RaiseError(E_POINTER, ITraversalClassBuilder::kIid, u"Null pointer.");
    }
    *fields = nullptr;
    if (elementType != kJunction && elementType != kEdge && elementType != kTurn) {
        return RaiseError(E_INVALIDARG, ITraversalClassBuilder::kIid,
                          u"The element type is not junction, edge or turn.");
    }
    ComPtr<FieldCollection> made = FieldCollection::Make();
    if (!made) {
        return RaiseOutOfMemory(ITraversalClassBuilder::kIid);
    }
    for (const StandardField& standardField : kStandardFields) {
        if (standardField.elementType != 0 && standardField.elementType != elementType) {
            continue;
        }
        ComPtr<IField> field;
        if (const HRESULT hr = MakeStandardField(standardField, elementType, reference, &field); FAILED(hr)) {
            return hr;
        }
        if (const HRESULT hr = made->AddField(field.Get()); FAILED(hr)) {
            return hr;
        }
    }
    // Extra fields are added as given, with no filter by element type. The first failure becomes
    // the result, and the collection made so far is released.
    const HRESULT hr = ForEachField(extra, [&](IField* field) {
        if (!field) {
            return RaiseError(E_INVALIDARG, ITraversalClassBuilder::kIid,
                              u"The extra fields hold a null field.");
        }
        return made->AddField(field);
    });
    if (FAILED(hr)) {
        return hr;
    }
    *fields = static_cast<IFields*>(made.Detach());
    return S_OK;
}

// Either all three collections are handed over or none: they stay in locals until the last step
// that can fail is past. The unnamed second argument is the reserved one and has no effect. The
// three class outputs are mandatory, while discarded is filled only when asked for.
HRESULT TraversalClassBuilder::Build(ISolveContext* context,
                                     LONG,
                                     IFields* junctionFields,
                                     IFields* edgeFields,
                                     IFields* turnFields,
                                     IFields** junctionClassFields,
                                     IFields** edgeClassFields,
                                     IFields** turnClassFields,
                                     IPropertySet** discarded) noexcept {
    if (const HRESULT hr = EnterOperation<"ITraversalClassBuilder.Build">(); FAILED(hr)) {
        return hr;
    }
    if (!junctionClassFields || !edgeClassFields || !turnClassFields) {
        return NullPointer();
    }
    *junctionClassFields = nullptr;
    *edgeClassFields = nullptr;
    *turnClassFields = nullptr;
    if (discarded) {
        *discarded = nullptr;
    }
    // One reference serves all three classes, so their shapes share a coordinate system.
    ComPtr<ISpatialReference> reference;
    if (context) {
        if (const HRESULT hr = context->get_SpatialReference(reference.GetAddressOf()); FAILED(hr)) {
            return hr;
        }
    }
    ComPtr<IFields> junctions;
    ComPtr<IFields> edges;
    ComPtr<IFields> turns;
    HRESULT hr = BuildTraversalFields(kJunction, reference.Get(), junctionFields, junctions.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = BuildTraversalFields(kEdge, reference.Get(), edgeFields, edges.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = BuildTraversalFields(kTurn, reference.Get(), turnFields, turns.GetAddressOf());
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The set is always empty, because a refused extra field fails the whole call and is never
    // dropped quietly. It is made before any output is assigned, since this allocation can still
    // fail.
    ComPtr<PropertySet> empty;
    if (discarded) {
        empty = PropertySet::Make();
        if (!empty) {
            return RaiseOutOfMemory(ITraversalClassBuilder::kIid);
        }
        *discarded = static_cast<IPropertySet*>(empty.Detach());
    }
    *junctionClassFields = junctions.Detach();
    *edgeClassFields = edges.Detach();
    *turnClassFields = turns.Detach();
    return S_OK;
}

}  // namespace host
