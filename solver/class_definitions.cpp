/*
 * Builds the host class definitions that a solver's schema describes and maintains what surrounds
 * them in a solve context. CreateClassDefinitionSet is the outer path: it reads the network's
 * dimensionality and grid sizes and collects the domains once, then passes them to
 * CreateClassDefinition for every record selected by the schema version. HRESULTs are chained, so
 * the first failure skips the remaining steps, and a finished object is detached to the caller
 * only after all of them succeeded. The later functions work on existing workspaces, tables and
 * contexts: they add domains, set display names, gather definitions, register agents and look for
 * Z values.
 */
#include "solver/class_definitions.h"

#include <cfloat>
#include <cmath>
#include <new>
#include <string>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/solver_contract.h"
#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/categorymgr.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/numparse.h"

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "com/utilities.h"
#include "resources/messages.h"

namespace meridane {

namespace {

// Geographic grid sizes are turned into meters with this many degrees per meter.
constexpr double kDegreesPerMeter = 8.98311174991017e-6;
// The grid a network's extent is divided into, and the smallest grid cell in meters.
constexpr double kGridDivisions = 89.0;
constexpr double kMinimumGridMeters = 4000.0;
// Used as it stands, in the extent's own units: without a known linear unit no conversion to
// meters is possible, so the minimum cell size is not applied to it.
constexpr double kUnknownSystemGridSize = 1000.0;
// How much a polygon class's XY domain is enlarged.
constexpr double kPolygonDomainExpansion = 1.25;

// Goes to put_FieldUsage unchanged; the object ID field has no row in the record, so RowUsage
// never sees it.
constexpr LONG kObjectIdUsage = 9;
// Combined by OR with the record's shapeUsage: a shapeUsage of 1 becomes 13, one of 8 becomes 12
// because that bit is already in the mask.
constexpr LONG kShapeExtraUsage = 12;

// The one polyline class that gets no Z values on a three-dimensional network;
// CreateClassDefinition compares the record's name with it.
constexpr const char16_t* kPolylineBarriersName = u"PolylineBarriers";
constexpr const char16_t* kRouteMDomainPrecisionKey = u"Software\\ZANT\\Meridane";
constexpr const char16_t* kRouteMDomainPrecisionValue = u"RouteMDomainPrecision";

HRESULT Fail(HRESULT hr, uint16_t id) noexcept {
    return RaiseSolverErrorById(hr, id, &IID_ITQSolver);
}

// The usage flags of a field row: input fields keep theirs, every other field is not editable.
LONG RowUsage(uint32_t usage) noexcept {
    const LONG flags = static_cast<LONG>(usage);
    return (usage & FieldUsage::kInput) == 0 ? flags | host::FieldUsage::kNotEditable : flags;
}

// The class IDs a record with a shape may carry; CreateClassDefinition refuses any other. A new
// kind of feature class has to be added here before its record can be built.
bool IsFeatureClassId(const CLSID& classId) noexcept {
    return classId == CLSID_Feature || classId == CLSID_PointLocationFeature ||
           classId == CLSID_LineAndPolygonLocationFeature;
}

// The definition takes its class ID as a UID object, so the GUID is turned into text, put into a
// new UID and handed over by reference.
HRESULT SetUid(IClassDefinition* definition, const CLSID& classId) noexcept {
    ComPtr<IUID> uid;
    HRESULT hr = CreateRunningInstance(CLSID_UID, &uid);
    if (FAILED(hr)) {
        return hr;
    }
    HxCore::BString text;
    // The conversion to text allocates and may throw, and an exception leaving this noexcept
    // function would end the process. It is therefore turned into E_OUTOFMEMORY here.
    try {
        text = HxCore::BString(platform::com::GuidToWideString(classId));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (text.IsNull()) {
        return E_OUTOFMEMORY;
    }
    hr = uid->put_Value(text);
    return FAILED(hr) ? hr : definition->putref_ClassID(uid.Get());
}

// Writes what identifies the class and limits its row count. Each setter runs only if the one
// before succeeded, so after a failure the definition is partly filled and the caller has to drop
// it.
HRESULT SetIdentity(IClassDefinition* definition, const ClassDefinitionRecord& record) noexcept {
    const HxCore::BString name(std::u16string_view(record.name));
    if (name.IsNull()) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = definition->put_Name(name);
    if (SUCCEEDED(hr)) {
        hr = SetUid(definition, *record.classId);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_IsInput(record.isInput ? VARIANT_TRUE : VARIANT_FALSE);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_IsOutput(record.isOutput ? VARIANT_TRUE : VARIANT_FALSE);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_MinCount(record.minimumCount);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_MaxCount(record.maximumCount);
    }
    return hr;
}

// Carries an existing class's fields over: those the new collection lacks are added, the others take the
// existing field's default value.
HRESULT CarryOverFields(IFields* fields, IUnknown* existingClass) noexcept {
    // existingClass must not be null; CreateClassDefinition calls this only when there is an old
    // class. The new collection has to hold the schema's fields already, because the look-up by
    // name decides between adding and updating.
    ComPtr<IClass> existing;
    HRESULT hr = existingClass->QueryInterface(IID_PPV_ARGS(existing.GetAddressOf()));
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IFields> existingFields;
    hr = existing->get_Fields(existingFields.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    LONG count = 0;
    hr = existingFields->get_FieldCount(&count);
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<IField> field;
        HxCore::BString name;
        hr = existingFields->get_Field(i, field.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = field->get_Name(&name);
        }
        LONG index = -1;
        if (SUCCEEDED(hr)) {
            hr = fields->FindField(name, &index);
        }
        if (FAILED(hr)) {
            break;
        }
        // A negative index means the new schema has no such field. With an old class of fields
        // Name and Extra and a schema holding only Name, Extra is added whole, while the new Name
        // field keeps its new definition and takes over just the old default value.
        if (index < 0) {
            hr = fields->AddField(field.Get());
            // A failed AddField is not lost by continuing: the loop condition tests hr before the
            // next round.
            continue;
        }
        ComPtr<IField> created;
        HxCore::Variant value;
        hr = fields->get_Field(index, created.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = field->get_DefaultValue(&value);
        }
        if (SUCCEEDED(hr)) {
            hr = created->put_DefaultValue(value);
        }
    }
    return hr;
}

// Sets on the new definition the per-field objects the existing class's definition holds.
HRESULT CarryOverFieldObjects(IClassDefinition* definition, IUnknown* existingClass) noexcept {
    ComPtr<IPerClassStore> store;
    HRESULT hr = CreateRunningInstance(CLSID_PerClassStore, &store);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IClassDefinition> existingDefinition;
    hr = store->get_ClassDefinition(existingClass, existingDefinition.GetAddressOf());
    // An old class without a stored definition has no field objects to pass on, which counts as
    // success.
    if (FAILED(hr) || !existingDefinition) {
        return FAILED(hr) ? hr : S_OK;
    }
    ComPtr<IClass> existing;
    ComPtr<IFields> fields;
    hr = existingClass->QueryInterface(IID_PPV_ARGS(existing.GetAddressOf()));
    if (SUCCEEDED(hr)) {
        hr = existing->get_Fields(fields.GetAddressOf());
    }
    LONG count = 0;
    if (SUCCEEDED(hr)) {
        hr = fields->get_FieldCount(&count);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<IField> field;
        HxCore::BString name;
        ComPtr<IUnknown> object;
        hr = fields->get_Field(i, field.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = field->get_Name(&name);
        }
        if (SUCCEEDED(hr)) {
            hr = existingDefinition->get_FieldObject(name, object.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            // Each name used here also exists in the new definition, since CarryOverFields has
            // already added the old fields the schema lacked. Running this before the fields are
            // set would break that.
            hr = definition->putref_FieldObject(name, object.Get());
        }
    }
    return hr;
}

HRESULT SetUsage(IClassDefinition* definition, const OLECHAR* fieldName, LONG usage) noexcept {
    const HxCore::BString name{std::u16string_view(fieldName)};
    return name.IsNull() ? E_OUTOFMEMORY : definition->put_FieldUsage(name, usage);
}

// The shape field's geometry definition over the copied reference: measure domain, polygon domain, grids.
HRESULT SetUpGeometryDefinition(IGeometryDef* definition,
                                LONG geometryType,
                                bool zAware,
                                bool measureAware,
                                ISpatialReference* copy,
                                const GridSizes& gridSizes) noexcept {
    // Works on the copy of the spatial reference, never on the caller's, because the measure and
    // polygon steps below change it.
    HRESULT hr = definition->put_GeometryType(geometryType);
    if (SUCCEEDED(hr)) {
        hr = definition->put_HasZ(zAware ? VARIANT_TRUE : VARIANT_FALSE);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->putref_SpatialReference(copy);
    }
    LONG gridCount = 0;
    // The count covers the nonzero sizes, while the loop below uses the array position as grid
    // index, so nonzero sizes must come first. ComputeGridSize fills at most the first entry:
    // {10000, 0, 0} gives a count of 1 and sets grid 0; all zeros give a count of 0 and set none.
    for (const double size : gridSizes) {
        gridCount += size != 0.0 ? 1 : 0;
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_GridCount(gridCount);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < static_cast<LONG>(gridSizes.size()); ++i) {
        if (gridSizes[static_cast<size_t>(i)] != 0.0) {
            hr = definition->put_GridSize(i, gridSizes[static_cast<size_t>(i)]);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Only a polyline class whose record asks for measures gets M values; a measure flag on any
    // other geometry type is ignored and HasM is set to false.
    if (geometryType == host::ShapeType::kPolyline && measureAware) {
        const double precision = ReadRouteMDomainPrecision();
        hr = definition->put_HasM(VARIANT_TRUE);
        // The measure range follows from origin and precision: 0 to 2^31 units of the precision.
        if (SUCCEEDED(hr)) {
            hr = copy->SetMFalseOriginAndUnits(0.0, precision);
        }
        ComPtr<ISpatialReferenceTolerance> tolerance;
        if (SUCCEEDED(hr)) {
            hr = copy->QueryInterface(IID_PPV_ARGS(tolerance.GetAddressOf()));
        }
        if (SUCCEEDED(hr)) {
            hr = tolerance->SetDefaultTolerances();
        }
    } else {
        hr = definition->put_HasM(VARIANT_FALSE);
    }
    // What follows adjusts the XY domain and concerns polygon classes only.
    if (FAILED(hr) || geometryType != host::ShapeType::kPolygon) {
        return hr;
    }
    VARIANT_BOOL highPrecision = VARIANT_FALSE;
    hr = copy->get_IsHighPrecision(&highPrecision);
    // A high-precision reference keeps its domain; only a low-precision one is enlarged.
    if (FAILED(hr) || highPrecision != VARIANT_FALSE) {
        return hr;
    }
    double xMin = 0.0;
    double xMax = 0.0;
    double yMin = 0.0;
    double yMax = 0.0;
    hr = copy->GetDomain(&xMin, &xMax, &yMin, &yMax);
    if (FAILED(hr)) {
        return hr;
    }
    // The domain grows around its centre, so half of the added width goes to each side. For x from
    // 0 to 400 the half width is 400 * 1.25 / 2 = 250 and the centre 200, which gives -50 to 450.
    const double halfWidth = (xMax - xMin) * kPolygonDomainExpansion / 2.0;
    const double halfHeight = (yMax - yMin) * kPolygonDomainExpansion / 2.0;
    const double centreX = (xMin + xMax) / 2.0;
    const double centreY = (yMin + yMax) / 2.0;
    return copy->SetDomain(centreX - halfWidth, centreX + halfWidth, centreY - halfHeight,
                           centreY + halfHeight);
}

// Cloning goes through IClone, whose result is queried back for ISpatialReference. The copy lets
// each shape field change domains and tolerances without touching the reference that all classes
// of a set share.
HRESULT CloneReference(ISpatialReference* reference, ComPtr<ISpatialReference>* copy) noexcept {
    ComPtr<IClone> source;
    HRESULT hr = reference->QueryInterface(IID_PPV_ARGS(source.GetAddressOf()));
    ComPtr<IClone> cloned;
    if (SUCCEEDED(hr)) {
        hr = source->Clone(cloned.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = cloned->QueryInterface(IID_PPV_ARGS(copy->ReleaseAndGetAddressOf()));
    }
    return hr;
}

// The display-name table: a solver's name, a class name and the message of its display name.
struct DisplayName {
    // A null solver matches whatever solver name is asked for, which suits the barrier classes
    // that several solvers have in common.
    const char16_t* solver;  // null: any solver
    const char16_t* className;
    uint16_t messageId;
};

// clang-format off
constexpr DisplayName kDisplayNames[] = {
    // Any solver.
    {nullptr, u"Barriers", kMsgClassPointBarriers},
    {nullptr, u"PolylineBarriers", kMsgClassLineBarriers},
    {nullptr, u"PolygonBarriers", kMsgClassPolygonBarriers},
    {u"Route Solver", u"Stops", kMsgClassStops},
    {u"Route Solver", u"Routes", kMsgClassRoutes},
    {u"Service Area Solver", u"Facilities", kMsgClassServiceAreaFacilities},
    {u"Service Area Solver", u"SALines", kMsgClassServiceAreaLines},
    {u"Service Area Solver", u"SAPolygons", kMsgClassServiceAreaPolygons},
    {u"Closest Facility Solver", u"Facilities", kMsgClassClosestFacilityFacilities},
    {u"Closest Facility Solver", u"Incidents", kMsgClassIncidents},
    {u"Closest Facility Solver", u"CFRoutes", kMsgClassClosestFacilityRoutes},
    {u"OD Cost Matrix Solver", u"Origins", kMsgClassOrigins},
    {u"OD Cost Matrix Solver", u"Destinations", kMsgClassDestinations},
    {u"OD Cost Matrix Solver", u"ODLines", kMsgClassODLines},
    {u"Vehicle Routing Problem Solver", u"Orders", kMsgClassOrders},
    {u"Vehicle Routing Problem Solver", u"Depots", kMsgClassDepots},
    {u"Vehicle Routing Problem Solver", u"DepotVisits", kMsgClassDepotVisits},
    {u"Vehicle Routing Problem Solver", u"Routes", kMsgClassVRPRoutes},
    {u"Vehicle Routing Problem Solver", u"RouteZones", kMsgClassRouteZones},
    {u"Vehicle Routing Problem Solver", u"RouteSeedPoints", kMsgClassRouteSeedPoints},
    {u"Vehicle Routing Problem Solver", u"Breaks", kMsgClassBreaks},
    {u"Vehicle Routing Problem Solver", u"OrderPairs", kMsgClassOrderPairs},
    {u"Vehicle Routing Problem Solver", u"RouteRenewals", kMsgClassRouteRenewals},
    {u"Vehicle Routing Problem Solver", u"Specialties", kMsgClassSpecialties},
    {u"Location-Allocation Solver", u"Facilities", kMsgClassLocationAllocationFacilities},
    {u"Location-Allocation Solver", u"DemandPoints", kMsgClassDemandPoints},
    {u"Location-Allocation Solver", u"LALines", kMsgClassLALines},
};

// clang-format on

// Reads the dimensionality of the network (a failed query counts as 0) and its grid sizes: from its extent,
// else from its "North America" extent, else none.
HRESULT ReadNetworkGeometry(INetworkDataset* network, LONG* dimensionality, GridSizes* gridSizes) noexcept {
    // The dimensionality only decides about Z values, so a failed query is not passed on; the zero
    // is written explicitly because the failed call may have left something else there.
    if (FAILED(network->get_Dimensionality(dimensionality))) {
        *dimensionality = 0;
    }
    ComPtr<IEnvelope> extent;
    ComPtr<IGeoDataset> geoDataset;
    if (SUCCEEDED(network->QueryInterface(IID_PPV_ARGS(geoDataset.GetAddressOf())))) {
        // After a failure the pointer is reset, so that the test of extent below reliably tells
        // whether the fallback is needed.
        if (FAILED(geoDataset->get_Extent(extent.GetAddressOf()))) {
            extent.Reset();
        }
    }
    ComPtr<INamedExtents> named;
    // The named extent is tried only when the network yielded no extent object at all. An extent
    // that exists but is empty is kept, and ComputeGridSize then leaves all sizes at zero.
    if (!extent && SUCCEEDED(network->QueryInterface(IID_PPV_ARGS(named.GetAddressOf())))) {
        const HxCore::BString name{std::u16string_view(u"North America")};
        if (FAILED(named->get_NamedExtent(name, extent.GetAddressOf()))) {
            extent.Reset();
        }
    }
    // Having no extent is not an error: gridSizes keeps the zeros the caller put in, and the shape
    // fields are created without grids.
    return extent ? ComputeGridSize(extent.Get(), gridSizes) : S_OK;
}

}  // namespace

// Derives one spatial grid size, in the units of the extent's own reference: the larger side
// divided by 89, raised where needed so that a cell measures at least 4000 meters. Only the first
// entry is ever set. All three are zeroed beforehand, so an empty or flat extent and a failure
// leave no grid.
HRESULT ComputeGridSize(IEnvelope* extent, GridSizes* sizes) noexcept {
    if (extent == nullptr || sizes == nullptr) {
        return E_POINTER;
    }
    *sizes = {0.0, 0.0, 0.0};
    VARIANT_BOOL empty = VARIANT_TRUE;
    HRESULT hr = extent->get_IsEmpty(&empty);
    if (FAILED(hr) || empty != VARIANT_FALSE) {
        return hr;
    }
    double width = 0.0;
    double height = 0.0;
    hr = extent->get_Width(&width);
    if (SUCCEEDED(hr)) {
        hr = extent->get_Height(&height);
    }
    if (FAILED(hr)) {
        return hr;
    }
    const double larger = std::max(width, height);
    ComPtr<ISpatialReference> reference;
    LONG unit = host::LinearUnit::kUnknown;
    // This test comes before the one for flat extents, so a nonempty extent in an unknown system
    // gets the fixed size even when its width or height is zero.
    if (FAILED(extent->get_SpatialReference(reference.GetAddressOf())) || !reference ||
        FAILED(reference->get_LinearUnitCode(&unit)) || unit == host::LinearUnit::kUnknown) {
        (*sizes)[0] = kUnknownSystemGridSize;
        return S_OK;
    }
    // Both sides must exceed DBL_EPSILON. The negated form also catches NaN, for which every
    // comparison is false. It keeps the grid above zero, which the division by meters below relies
    // on.
    if (!(width > DBL_EPSILON && height > DBL_EPSILON)) {
        return S_OK;
    }
    double grid = larger / kGridDivisions;
    // meters serves only the comparison with the minimum; the result stays in grid. A reference
    // that is neither geographic nor projected is treated as if its unit were the meter.
    double meters = grid;
    ComPtr<IGeographicCoordinateSystem> geographic;
    ComPtr<IProjectedCoordinateSystem> projected;
    if (SUCCEEDED(reference->QueryInterface(IID_PPV_ARGS(geographic.GetAddressOf())))) {
        // For an extent 8.9 degrees wide the cell is 0.1 degrees, about 11132 meters, and is kept.
        // At 1.78 degrees it is 0.02 degrees, about 2226 meters, and is raised below to about
        // 0.0359 degrees.
        meters = grid / kDegreesPerMeter;
    } else if (SUCCEEDED(reference->QueryInterface(IID_PPV_ARGS(projected.GetAddressOf())))) {
        double metersPerUnit = 1.0;
        hr = projected->get_MetersPerUnit(&metersPerUnit);
        if (FAILED(hr)) {
            return hr;
        }
        meters = grid * metersPerUnit;
    }
    // Scaling by the ratio enlarges the cell in its own units without converting back. With one
    // meter per unit, a larger side of 178000 gives a cell of 2000, which is multiplied by 4000 /
    // 2000 to reach 4000; a side of 890000 gives 10000 and stays.
    if (meters < kMinimumGridMeters) {
        grid *= kMinimumGridMeters / meters;
    }
    (*sizes)[0] = grid;
    return S_OK;
}

// Reads the M precision from the registry on each call, so a changed value applies to the next
// shape field created. It never fails: anything unusable yields kDefaultRouteMDomainPrecision.
double ReadRouteMDomainPrecision() noexcept {
    std::u16string text;
    try {
        text = GetRegString(kRouteMDomainPrecisionKey, kRouteMDomainPrecisionValue, u"10000");
    } catch (const std::bad_alloc&) {
        return kDefaultRouteMDomainPrecision;
    }
    const char16_t* end = nullptr;
    const double value = platform::crt::wcstod(text.c_str(), &end);
    // The whole text has to be a number. For "5000" the end pointer reaches the end of the text
    // and the value counts; for "5000x" it stops at the x, and for an empty text it does not move,
    // so both fall back to the default.
    const bool whole = end != text.c_str() && end == text.c_str() + text.size();
    // wcstod also accepts "inf", "nan" and negative numbers; these are refused because the value
    // is used as the number of units per measure.
    return whole && std::isfinite(value) && value > 0.0 ? value : kDefaultRouteMDomainPrecision;
}

// Creates the shape field in two stages: a geometry definition over a private copy of the
// reference, then a nullable, editable field of geometry type that refers to it. *field is null
// after any failure past the argument check, and on success the caller owns one reference.
HRESULT CreateShapeField(LONG geometryType,
                         bool zAware,
                         bool measureAware,
                         ISpatialReference* reference,
                         const GridSizes& gridSizes,
                         IField** field) noexcept {
    if (field == nullptr || reference == nullptr) {
        return Fail(E_POINTER, kMsgInvalidPointer);
    }
    *field = nullptr;
    ComPtr<ISpatialReference> copy;
    HRESULT hr = CloneReference(reference, &copy);
    ComPtr<IGeometryDef> definition;
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_GeometryDef, &definition);
    }
    if (SUCCEEDED(hr)) {
        hr = SetUpGeometryDefinition(definition.Get(), geometryType, zAware, measureAware, copy.Get(),
                                     gridSizes);
    }
    ComPtr<IField> shape;
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_Field, &shape);
    }
    const HxCore::BString name{std::u16string_view(host::kShapeFieldName)};
    if (SUCCEEDED(hr)) {
        hr = name.IsNull() ? E_OUTOFMEMORY : shape->put_Name(name);
    }
    if (SUCCEEDED(hr)) {
        hr = shape->put_IsNullable(VARIANT_TRUE);
    }
    if (SUCCEEDED(hr)) {
        hr = shape->put_Type(host::FieldType::kGeometry);
    }
    if (SUCCEEDED(hr)) {
        hr = shape->put_Editable(VARIANT_TRUE);
    }
    if (SUCCEEDED(hr)) {
        hr = shape->putref_GeometryDef(definition.Get());
    }
    if (FAILED(hr)) {
        return hr;
    }
    *field = shape.Detach();
    return S_OK;
}

// The order matters: identity, object ID field, shape, the record's fields, the old class's
// fields, and only then the collection is set, followed by usages and field objects, which are
// addressed by field name. The caller filters records by version first; one that is not selected
// is refused with E_UNEXPECTED before *definition is cleared.
HRESULT CreateClassDefinition(const ClassDefinitionRecord& record,
                              int32_t version,
                              LONG networkDimensionality,
                              const GridSizes& gridSizes,
                              ISpatialReference* reference,
                              const DomainList& domains,
                              IUnknown* existingClass,
                              IClassDefinition** definition) noexcept {
    if (!IsSelected(record.minimumVersion, version)) {
        return Fail(E_UNEXPECTED, kMsgUnexpectedError);
    }
    if (definition == nullptr) {
        return Fail(E_POINTER, kMsgInvalidPointer);
    }
    *definition = nullptr;
    ComPtr<IClassDefinition> created;
    HRESULT hr = CreateRunningInstance(CLSID_ClassDefinition, &created);
    if (SUCCEEDED(hr)) {
        hr = SetIdentity(created.Get(), record);
    }
    ComPtr<IFields> fields;
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_Fields, &fields);
    }
    ComPtr<IField> field;
    if (SUCCEEDED(hr)) {
        HxCore::Variant minusOne(int32_t{-1});
        hr = CreateField(host::kObjectIdFieldName, host::FieldType::kOID, minusOne, 4, nullptr,
                         field.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = fields->AddField(field.Get());
    }
    if (FAILED(hr)) {
        return hr;
    }
    const bool hasShape = record.geometryType != host::ShapeType::kNull;
    // The class ID has to match the geometry: a record without a shape must use CLSID_Row, one
    // with a shape must use a feature class ID. A mismatch is an error in the schema table, not in
    // the caller's data.
    if (!hasShape ? *record.classId != CLSID_Row : !IsFeatureClassId(*record.classId)) {
        return Fail(E_UNEXPECTED, kMsgUnexpectedError);
    }
    if (hasShape) {
        const bool pointOrLine = record.geometryType == host::ShapeType::kPoint ||
                                 record.geometryType == host::ShapeType::kPolyline;
        // Z values need a three-dimensional network and a point or polyline class other than
        // PolylineBarriers. Polygon classes stay without Z on every network.
        const bool zAware = networkDimensionality == host::NetworkDimensionality::kThreeDimensional &&
                            std::u16string_view(record.name) != kPolylineBarriersName && pointOrLine;
        hr = CreateShapeField(record.geometryType, zAware, record.routeMeasure, reference, gridSizes,
                              field.ReleaseAndGetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = fields->AddField(field.Get());
        }
    }
    // Starts by testing hr because a failure of the shape step above arrives here unhandled.
    for (const FieldDefinition* row : record.fields) {
        if (FAILED(hr)) {
            break;
        }
        if (!IsSelected(row->minimumVersion, version)) {
            continue;
        }
        hr = CreateFieldFromDefinition(*row, domains, field.ReleaseAndGetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = fields->AddField(field.Get());
        }
    }
    // Comes after the schema's own fields so that their definitions win over the old ones, and
    // before the collection is handed to the definition so that the added fields are included.
    if (SUCCEEDED(hr) && existingClass != nullptr) {
        hr = CarryOverFields(fields.Get(), existingClass);
    }
    if (SUCCEEDED(hr)) {
        hr = created->putref_Fields(fields.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = SetUsage(created.Get(), host::kObjectIdFieldName, kObjectIdUsage);
    }
    if (SUCCEEDED(hr) && hasShape) {
        hr = SetUsage(created.Get(), host::kShapeFieldName,
                      static_cast<LONG>(record.shapeUsage) | kShapeExtraUsage);
    }
    // Applies the same version filter as the loop that created the fields; otherwise a usage would
    // be set for a field the class does not have. Fields carried over from an old class that the
    // record lacks get no usage here.
    for (const FieldDefinition* row : record.fields) {
        if (FAILED(hr)) {
            break;
        }
        if (IsSelected(row->minimumVersion, version)) {
            hr = SetUsage(created.Get(), row->name, RowUsage(row->usage));
        }
    }
    if (SUCCEEDED(hr) && existingClass != nullptr) {
        hr = CarryOverFieldObjects(created.Get(), existingClass);
    }
    if (FAILED(hr)) {
        return hr;
    }
    *definition = created.Detach();
    return S_OK;
}

// Builds one definition per selected record and returns them in a set keyed by class name. network
// and existingClasses may be null, reference may not. One failing class fails the whole call, and
// the partly filled set is released.
HRESULT CreateClassDefinitionSet(const SchemaDescriptor& descriptor,
                                 int32_t version,
                                 ISpatialReference* reference,
                                 INetworkDataset* network,
                                 IClassContainer* existingClasses,
                                 INamedSet** definitions) noexcept {
    if (!IsSelected(descriptor.minimumVersion, version)) {
        return Fail(E_UNEXPECTED, kMsgUnexpectedError);
    }
    if (reference == nullptr || definitions == nullptr) {
        return Fail(E_POINTER, kMsgInvalidPointer);
    }
    *definitions = nullptr;
    LONG dimensionality = 0;
    GridSizes gridSizes{0.0, 0.0, 0.0};
    // Without a network the dimensionality stays 0 and the grid sizes stay zero, so the shape
    // fields are created without spatial grids.
    HRESULT hr = network != nullptr ? ReadNetworkGeometry(network, &dimensionality, &gridSizes) : S_OK;
    DomainList domains;
    if (SUCCEEDED(hr)) {
        hr = CollectSchemaDomains(descriptor, version, network, &domains);
    }
    ComPtr<INamedSet> set;
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_NamedSet, &set);
    }
    for (const ClassDefinitionRecord& record : descriptor.classes) {
        if (FAILED(hr)) {
            break;
        }
        if (!IsSelected(record.minimumVersion, version)) {
            continue;
        }
        const HxCore::BString name{std::u16string_view(record.name)};
        if (name.IsNull()) {
            hr = E_OUTOFMEMORY;
            break;
        }
        ComPtr<IUnknown> existing;
        if (existingClasses != nullptr) {
            // A failed look-up ends the build. A successful one that returns null means there is
            // no old class, and the definition is then made from the schema alone.
            hr = existingClasses->get_ClassByName(name, existing.GetAddressOf());
        }
        ComPtr<IClassDefinition> definition;
        if (SUCCEEDED(hr)) {
            hr = CreateClassDefinition(record, version, dimensionality, gridSizes, reference, domains,
                                       existing.Get(), definition.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = set->Add(name, definition.Get());
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    *definitions = set.Detach();
    return S_OK;
}

// Definitions for a context that has neither network nor classes yet. CreateClassDefinitionSet
// insists on a spatial reference, so an unknown coordinate system takes its place; the version is
// always the current one.
HRESULT CreateContextDefinitions(const SchemaDescriptor& descriptor, INamedSet** definitions) noexcept {
    if (definitions == nullptr) {
        return Fail(E_POINTER, kMsgInvalidPointer);
    }
    *definitions = nullptr;
    ComPtr<ISpatialReference> reference;
    const HRESULT hr = CreateRunningInstance(CLSID_UnknownCoordinateSystem, &reference);
    return FAILED(hr) ? hr
                      : CreateClassDefinitionSet(descriptor, kCurrentSchemaVersion, reference.Get(), nullptr,
                                                 nullptr, definitions);
}

// Adds the domains for which the workspace has no equal one. S_FALSE is returned only when the
// workspace is null, cannot be asked or does not support domains; other success codes are turned
// into S_OK at the end.
HRESULT AddDomainsToWorkspace(const DomainList& domains,
                              IWorkspaceDomains* workspace,
                              bool refreshOnce) noexcept {
    VARIANT_BOOL supported = VARIANT_FALSE;
    if (workspace == nullptr || FAILED(workspace->get_SupportsDomains(&supported)) ||
        supported == VARIANT_FALSE) {
        return S_FALSE;
    }
    HRESULT hr = S_OK;
    // Starting as true suppresses the refresh altogether. With refreshOnce set, the first missing
    // domain triggers it and any later missing one goes straight to being added, so there is at
    // most one refresh per call.
    bool refreshed = !refreshOnce;
    for (int32_t i = 0; SUCCEEDED(hr) && i < domains.count(); ++i) {
        IDomain* const domain = *domains.at(i);
        ComPtr<IDomain> equal;
        hr = FindEqualWorkspaceDomain(workspace, domain, equal.GetAddressOf());
        if (SUCCEEDED(hr) && !equal && !refreshed) {
            // The workspace may hold domains it has not listed yet: look once more after a refresh.
            refreshed = true;
            hr = workspace->RefreshDomains();
            if (SUCCEEDED(hr)) {
                hr = FindEqualWorkspaceDomain(workspace, domain, equal.GetAddressOf());
            }
        }
        // An equal domain is reused and needs nothing more; a failure also continues, and the loop
        // condition then ends the loop.
        if (FAILED(hr) || equal) {
            continue;
        }
        // No equal domain exists, but a different one may already have this name, so the name is
        // settled before the domain is added.
        hr = MakeDomainNameUnique(workspace, domain);
        LONG id = 0;
        if (SUCCEEDED(hr)) {
            hr = workspace->AddDomain(domain, &id);
        }
    }
    return FAILED(hr) ? hr : S_OK;
}

// Compares both names exactly, including case, and returns 0 without a match. The scan does not
// stop at a hit, so the last matching row wins: a solver's own row placed after the general ones
// would override them. "Routes" gives different messages for "Route Solver" and "Vehicle Routing
// Problem Solver".
uint16_t ClassDisplayNameId(std::u16string_view solverName, std::u16string_view className) noexcept {
    uint16_t found = 0;
    for (const DisplayName& row : kDisplayNames) {
        if (row.className == className && (row.solver == nullptr || row.solver == solverName)) {
            found = row.messageId;
        }
    }
    return found;
}

// Sets the table's alias to the display name. An empty class name is an error and an empty solver
// name gives S_FALSE, while an unlisted class, an empty message or a null table gives S_OK and
// leaves the alias as it was.
HRESULT SetClassDisplayName(IUnknown* table,
                            std::u16string_view className,
                            std::u16string_view solverName) noexcept {
    if (className.empty()) {
        return E_INVALIDARG;
    }
    if (solverName.empty()) {
        return S_FALSE;
    }
    const uint16_t id = ClassDisplayNameId(solverName, className);
    const std::u16string_view text = id != 0 ? LoadMessageText(id) : std::u16string_view();
    if (text.empty() || table == nullptr) {
        return S_OK;
    }
    ComPtr<IObjectClass> objectClass;
    HRESULT hr = table->QueryInterface(IID_PPV_ARGS(objectClass.GetAddressOf()));
    if (FAILED(hr)) {
        return hr;
    }
    const HxCore::BString alias(text);
    if (alias.IsNull()) {
        return E_OUTOFMEMORY;
    }
    hr = objectClass->put_AliasName(alias);
    return FAILED(hr) ? hr : S_OK;
}

// Collects the stored definition of each class in the context under the name the context uses for
// it. Nothing is created but the set, and a failure for one class discards it.
HRESULT GetContextClassDefinitions(ISolveContext* context,
                                   IPerClassStore* store,
                                   INamedSet** definitions) noexcept {
    if (context == nullptr || store == nullptr || definitions == nullptr) {
        return Fail(E_POINTER, kMsgInvalidPointer);
    }
    *definitions = nullptr;
    ComPtr<INamedSet> set;
    HRESULT hr = CreateRunningInstance(CLSID_NamedSet, &set);
    ComPtr<IClassContainer> classes;
    if (SUCCEEDED(hr)) {
        hr = context->get_Classes(classes.GetAddressOf());
    }
    LONG count = 0;
    if (SUCCEEDED(hr)) {
        hr = classes->get_Count(&count);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        HxCore::BString name;
        ComPtr<IUnknown> table;
        ComPtr<IClassDefinition> definition;
        hr = classes->get_Name(i, &name);
        if (SUCCEEDED(hr)) {
            hr = classes->get_Class(i, table.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = store->get_ClassDefinition(table.Get(), definition.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = set->Add(name, definition.Get());
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    *definitions = set.Detach();
    return S_OK;
}

// Creates every registered solver agent and adds those that suit the solver and the network to the
// context's agent set. The agents set and the dataset are fetched once and used by the callback
// for each agent.
HRESULT AddContextAgents(IUnknown* solver, ISolveContext* context) noexcept {
    if (solver == nullptr || context == nullptr) {
        return Fail(E_INVALIDARG, kMsgInvalidArgument);
    }
    ComPtr<INamedSet> agents;
    HRESULT hr = context->get_Agents(agents.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<INetworkDataset> dataset;
    hr = context->get_NetworkDataset(dataset.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    return HxCore::CategoryMgr::CreateEach<ITQAgent>(
        CATID_SolverAgents, [&](const CLSID& clsid, ITQAgent* agent) noexcept {
            // The dissolve path agent is added without being asked whether it applies.
            if (clsid != CLSID_TQDissolvePathAgent) {
                VARIANT_BOOL applies = VARIANT_FALSE;
                const HRESULT appliesHr = agent->AppliesTo(solver, dataset.Get(), &applies);
                if (FAILED(appliesHr) || applies == VARIANT_FALSE) {
                    // An agent that does not apply is passed over with S_OK, so it does not count
                    // as a failure.
                    return FAILED(appliesHr) ? appliesHr : S_OK;
                }
            }
            ComPtr<ITQAgentDefinition> definition;
            HxCore::BString name;
            HRESULT agentHr = agent->QueryInterface(IID_PPV_ARGS(definition.GetAddressOf()));
            if (SUCCEEDED(agentHr)) {
                agentHr = definition->get_Name(&name);
            }
            // The agent is initialized before it is added, so one whose initialization fails never
            // gets into the context's set.
            if (SUCCEEDED(agentHr)) {
                agentHr = agent->Initialize(solver);
            }
            if (SUCCEEDED(agentHr)) {
                agentHr = agents->Add(name, agent);
            }
            return agentHr;
        });
}

// Reports true as soon as one feature class of the context has a shape field with Z values. Plain
// tables, classes without a shape field and fields without a geometry definition are passed over.
HRESULT IsThreeDimensionalContext(ISolveContext* context, bool* threeDimensional) noexcept {
    if (context == nullptr) {
        return Fail(E_INVALIDARG, kMsgInvalidArgument);
    }
    if (threeDimensional == nullptr) {
        return Fail(E_POINTER, kMsgInvalidPointer);
    }
    *threeDimensional = false;
    ComPtr<IClassContainer> classes;
    HRESULT hr = context->get_Classes(classes.GetAddressOf());
    LONG count = 0;
    if (SUCCEEDED(hr)) {
        hr = classes->get_Count(&count);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<IUnknown> table;
        hr = classes->get_Class(i, table.GetAddressOf());
        ComPtr<IFeatureClass> featureClass;
        // Two cases share this continue: a failed get_Class leaves hr failed and so ends the loop,
        // while a table that is no feature class leaves hr successful and the next class is
        // examined.
        if (FAILED(hr) || FAILED(table->QueryInterface(IID_PPV_ARGS(featureClass.GetAddressOf())))) {
            continue;
        }
        HxCore::BString shapeName;
        LONG index = -1;
        ComPtr<IFields> fields;
        ComPtr<IField> shape;
        ComPtr<IGeometryDef> geometry;
        VARIANT_BOOL hasZ = VARIANT_FALSE;
        hr = featureClass->get_ShapeFieldName(&shapeName);
        if (SUCCEEDED(hr)) {
            hr = featureClass->FindField(shapeName, &index);
        }
        // A missing shape field skips just this class; a failed call ends the loop through its
        // condition and is returned below.
        if (FAILED(hr) || index < 0) {
            continue;
        }
        hr = featureClass->get_Fields(fields.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = fields->get_Field(index, shape.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = shape->get_GeometryDef(geometry.GetAddressOf());
        }
        if (SUCCEEDED(hr) && geometry) {
            hr = geometry->get_HasZ(&hasZ);
        }
        if (SUCCEEDED(hr) && hasZ != VARIANT_FALSE) {
            *threeDimensional = true;
            return S_OK;
        }
    }
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace meridane
