/*
 * Runs a service area lines solve and then feeds its traversal result to the library's polygon
 * generator, keeping the resulting enumerator until output is written. Context creation, settings
 * and the solve itself are delegated to an inner lines session. The impedance name must be stored
 * by ApplySettings before Solve, because the generator step builds its field names from it.
 * WriteOwnOutput comes last and copies the enumerated polygons into a feature class made in the
 * context's workspace.
 */
#include "tools/AllocationPolygonsSession.h"

#include <cmath>
#include <string>

#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/result.h"
#include "host/interfaces/tin.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "com/clsids.h"
#include "tools/ToolError.h"

namespace meridane::tools {

namespace {

// Given to the generator as a name and also used to create and write the feature class, so both
// agree.
constexpr char16_t kOutputClass[] = u"AllocationPolygons";
constexpr char16_t kFacilitiesClass[] = u"Facilities";
// The range set of all facilities together.
constexpr uint32_t kAllFacilities = 0xFFFFFFFFu;

// Finds a class of the context by exact, case-sensitive name. The result is null when the
// container cannot be read, when no name matches, or when the matching object is not a table.
ComPtr<ITable> ContextClass(ISolveContext* context, std::u16string_view name) {
    ComPtr<IClassContainer> classes;
    LONG count = 0;
    if (FAILED(context->get_Classes(classes.GetAddressOf())) || !classes ||
        FAILED(classes->get_Count(&count))) {
        return nullptr;
    }
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString found;
        ComPtr<IUnknown> item;
        if (SUCCEEDED(classes->get_Name(i, &found)) && found.View() == name &&
            SUCCEEDED(classes->get_Class(i, item.GetAddressOf()))) {
            return QueryOrNull<ITable>(item.Get());
        }
    }
    return nullptr;
}

// The breaks a facility row holds: numbers separated by blanks or commas, or one number; empty when none.
std::vector<double> RowBreaks(const VARIANT& value) {
    std::vector<double> breaks;
    // A numeric field holds a single break. A value that is not finite gives an empty list, which
    // makes the caller fall back to the default breaks.
    if (value.vt == VT_R8 || value.vt == VT_I4 || value.vt == VT_R4 || value.vt == VT_I2) {
        const double v = value.vt == VT_R8   ? value.dblVal
                         : value.vt == VT_R4 ? value.fltVal
                         : value.vt == VT_I4 ? value.lVal
                                             : value.iVal;
        if (std::isfinite(v)) {
            breaks.push_back(v);
        }
        return breaks;
    }
    if (value.vt != VT_BSTR || !value.bstrVal) {
        return breaks;
    }
    const std::string text =
        platform::text::ToUtf8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)));
    size_t start = 0;
    while (start < text.size()) {
        // After the last separator find_first_of returns npos, which min turns into the end of the
        // text. In "5, 10" the tokens are 0 to 1, an empty one at 2 between comma and blank, which
        // is skipped, and 3 to 5, giving 5 and 10.
        const size_t end = std::min(text.find_first_of(", ", start), text.size());
        if (end > start) {
            try {
                size_t used = 0;
                const double v = std::stod(text.substr(start, end - start), &used);
                // stod stops at the first character it cannot use, so the whole token must have
                // been consumed: "10min" is dropped rather than read as 10.
                if (used == end - start && std::isfinite(v)) {
                    breaks.push_back(v);
                }
            } catch (const std::exception&) {
                // Not a number: the solver refuses the row's breaks the same way.
            }
        }
        start = end + 1;
    }
    return breaks;
}

// A range set made by the library, with the facility's index and breaks.
HRESULT AddRangeSet(const SolverLibrary& library,
                    IObjectArray* sets,
                    uint32_t index,
                    const std::vector<double>& breaks) {
    // The range set comes from the solver library, while the array of doubles is created through
    // the platform's class registry. Each later step runs only while hr is a success, so the first
    // failure is returned and a half-filled set is not added to sets.
    ComPtr<IPartitionAccumulationRanges> ranges;
    ComPtr<IDoubleArray> values;
    HRESULT hr = library.CreateInstance(CLSID_PartitionAccumulationRanges, IPartitionAccumulationRanges::kIid,
                                        reinterpret_cast<void**>(ranges.GetAddressOf()));
    if (SUCCEEDED(hr)) {
        hr = platform::com::CreateRunning(CLSID_DoubleArray, &values);
    }
    for (size_t i = 0; SUCCEEDED(hr) && i < breaks.size(); ++i) {
        hr = values->Add(breaks[i]);
    }
    if (SUCCEEDED(hr)) {
        hr = ranges->SetIndex(index);
    }
    if (SUCCEEDED(hr)) {
        hr = ranges->SetRanges(values.Get());
    }
    return SUCCEEDED(hr) ? sets->Add(ranges.Get()) : hr;
}

// Creates a field and appends it to fields, so the order of calls sets the order of the columns.
// The reference is used only for a geometry field, and other types can pass null.
HRESULT NewField(std::u16string_view name, LONG type, ISpatialReference* reference, IFields* fields) {
    ComPtr<IField> field;
    HRESULT hr = platform::com::CreateRunning(CLSID_Field, &field);
    if (SUCCEEDED(hr)) {
        hr = field->put_Name(HxCore::BString(name));
    }
    if (SUCCEEDED(hr)) {
        hr = field->put_Type(type);
    }
    // A shape column also needs a geometry definition, which fixes polygons as its shape type and
    // carries the spatial reference.
    if (SUCCEEDED(hr) && type == host::FieldType::kGeometry) {
        ComPtr<IGeometryDef> geometry;
        hr = platform::com::CreateRunning(CLSID_GeometryDef, &geometry);
        if (SUCCEEDED(hr)) {
            hr = geometry->put_GeometryType(host::ShapeType::kPolygon);
        }
        if (SUCCEEDED(hr)) {
            hr = geometry->putref_SpatialReference(reference);
        }
        if (SUCCEEDED(hr)) {
            hr = field->putref_GeometryDef(geometry.Get());
        }
    }
    return SUCCEEDED(hr) ? fields->AddField(field.Get()) : hr;
}

// A null geometry or a failed query counts as empty, so the caller writes no shape unless the
// geometry is known to have content.
bool IsEmptyGeometry(IGeometry* geometry) {
    VARIANT_BOOL empty = VARIANT_TRUE;
    return !geometry || FAILED(geometry->get_IsEmpty(&empty)) || empty != VARIANT_FALSE;
}

}  // namespace

// The constructor is private, so make_unique cannot be used here. The settings go to the new
// session, and an adjusted copy of the service area settings goes to the inner one.
std::unique_ptr<AllocationPolygonsSession> AllocationPolygonsSession::Create(
    IUnknown* solver, const ServiceAreaSettings& serviceArea, const AllocationPolygonsSettings& settings) {
    std::unique_ptr<AllocationPolygonsSession> session(new AllocationPolygonsSession(settings));
    ServiceAreaSettings lines = serviceArea;
    // The generator reads the traversal result of a lines solve.
    lines.traversal = true;
    // These replace whatever the caller chose: the solve has to produce lines, and polygons from
    // the solver itself would go unused because the generator draws them.
    lines.outputLines = zantTQOutputLineTrueShape;
    lines.outputPolygons = zantTQOutputPolygonNone;
    session->lines_ = ServiceAreaSession::Create(solver, lines);
    const HRESULT hr =
        session->library_.CreateInstance(CLSID_AllocationPolygonGenerator, IAllocationPolygonGenerator::kIid,
                                         reinterpret_cast<void**>(session->generator_.GetAddressOf()));
    // Both parts are checked together, so a session is handed out only with a working lines solver
    // and a generator.
    if (!session->lines_ || FAILED(hr) || !session->generator_) {
        return nullptr;
    }
    return session;
}

HRESULT AllocationPolygonsSession::CreateContext(INetworkDataset* dataset, ISolveContext** context) {
    return lines_->CreateContext(dataset, context);
}

// Kept in UTF-16 because the field names built from it later are BSTRs.
HRESULT AllocationPolygonsSession::ApplySettings(const ResolvedSettings& settings) {
    impedance_ = platform::text::FromUtf8(settings.impedance);
    return lines_->ApplySettings(settings);
}

HRESULT AllocationPolygonsSession::Solve(ISolveContext* context,
                                         IGPMessages* messages,
                                         ITrackCancel* cancel,
                                         VARIANT_BOOL* partial) {
    // Only failure codes stop here. Other success codes, such as S_FALSE, still go on to the
    // generator, which is given the same partial flag.
    if (const HRESULT hr = lines_->Solve(context, messages, cancel, partial); FAILED(hr)) {
        return hr;
    }
    return Generate(context, messages, cancel, partial);
}

// Reads the facility rows into parallel arrays of names and ObjectIDs plus the range sets, then
// makes one generator call. Nothing is written to the context here; the result stays in polygons_.
HRESULT AllocationPolygonsSession::Generate(ISolveContext* context,
                                            IGPMessages* messages,
                                            ITrackCancel* cancel,
                                            VARIANT_BOOL* partial) {
    ComPtr<ITraversalResult> traversal;
    HRESULT hr = context->get_TraversalResult(traversal.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    const ComPtr<ITable> facilities = ContextClass(context, kFacilitiesClass);
    ComPtr<IObjectArray> rangeSets;
    ComPtr<IStringArray> names;
    ComPtr<ILongArray> ids;
    // When the class is missing, hr still holds the success of the traversal call, so E_FAIL is
    // returned in its place. Otherwise the failed creation gives the code.
    if (!facilities || FAILED(hr = platform::com::CreateRunning(CLSID_ObjectArray, &rangeSets)) ||
        FAILED(hr = platform::com::CreateRunning(CLSID_StringArray, &names)) ||
        FAILED(hr = platform::com::CreateRunning(CLSID_LongArray, &ids))) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    // A negative index means the column is absent. Its reads are then skipped, leaving an empty
    // name or no breaks of the facility's own.
    LONG nameField = -1;
    LONG breaksField = -1;
    facilities->FindField(HxCore::BString(u"Name"), &nameField);
    facilities->FindField(HxCore::BString(u"Breaks_" + impedance_), &breaksField);
    ComPtr<ICursor> rows;
    if (FAILED(hr = facilities->Search(nullptr, VARIANT_FALSE, rows.GetAddressOf()))) {
        return hr;
    }
    for (;;) {
        ComPtr<IRow> row;
        if (rows->NextRow(row.GetAddressOf()) != S_OK || !row) {
            break;
        }
        LONG oid = 0;
        HxCore::Variant name;
        HxCore::Variant breaks;
        row->get_OID(&oid);
        if (nameField >= 0) {
            row->get_Value(nameField, &name);
        }
        if (breaksField >= 0) {
            row->get_Value(breaksField, &breaks);
        }
        // Every row adds a name, blank if the value is not text, so that names and ids stay
        // aligned by position.
        hr = names->Add(HxCore::BString(name.vt == VT_BSTR && name.bstrVal
                                            ? std::u16string_view(name.bstrVal, SysStringLen(name.bstrVal))
                                            : std::u16string_view()));
        if (SUCCEEDED(hr)) {
            hr = ids->Add(oid);
        }
        // Unmerged, each facility gets its own range set, indexed by ObjectID. With default breaks
        // 1, 2, 3, a row holding "5 10" gets 5 and 10, and a row without usable numbers gets 1, 2,
        // 3.
        if (SUCCEEDED(hr) && !settings_.merge) {
            std::vector<double> own = RowBreaks(breaks);
            hr = AddRangeSet(library_, rangeSets.Get(), static_cast<uint32_t>(oid),
                             own.empty() ? settings_.defaultBreaks : own);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Merged polygons share one range set under a reserved index, so breaks held by single
    // facilities play no part.
    if (settings_.merge &&
        FAILED(hr = AddRangeSet(library_, rangeSets.Get(), kAllFacilities, settings_.defaultBreaks))) {
        return hr;
    }
    // For an impedance named Minutes these are Attr_Minutes and Cumul_Minutes, the same naming
    // pattern as Breaks_Minutes above.
    const HxCore::BString attr(u"Attr_" + impedance_);
    const HxCore::BString cumul(u"Cumul_" + impedance_);
    const HxCore::BString partition(settings_.merge ? u"" : u"FacilityID");
    // VARIANT_TRUE is -1, not 1, so a bool cannot simply be cast.
    const auto flag = [](bool on) {
        return on ? VARIANT_TRUE : VARIANT_FALSE;
    };
    // The enumerator of an earlier solve is released before the new one is stored, so a repeated
    // solve does not leak it.
    return generator_->GeneratePolygons(
        traversal.Get(), attr, cumul, flag(settings_.overlap), flag(settings_.merge), partition,
        settings_.trimMeters, names.Get(), ids.Get(), rangeSets.Get(), flag(settings_.split),
        flag(settings_.detailed), nullptr, cancel, messages, HxCore::BString(kOutputClass),
        HxCore::BString(kFacilitiesClass), settings_.generalization, partial,
        polygons_.ReleaseAndGetAddressOf());
}

// Creates the output class, copies the polygons into it and exports it as a table. CheckCall wraps
// the COM calls, with a text naming the step for its error.
std::vector<WrittenClass> AllocationPolygonsSession::WriteOwnOutput(ISolveContext* context,
                                                                    OutputFormat format,
                                                                    OutputFolder& folder) {
    ComPtr<IWorkspace> workspace;
    ComPtr<ISpatialReference> reference;
    ComPtr<IFields> fields;
    CheckCall(context->get_Workspace(workspace.GetAddressOf()), "reach the context's workspace");
    CheckCall(context->get_SpatialReference(reference.GetAddressOf()),
              "reach the network's spatial reference");
    // Feature classes are made through a separate interface, which a workspace need not support.
    const ComPtr<IFeatureWorkspace> features = QueryOrNull<IFeatureWorkspace>(workspace.Get());
    if (!features) {
        ThrowSolveFailed("the context's workspace cannot hold feature classes");
    }
    CheckCall(platform::com::CreateRunning(CLSID_Fields, &fields), "make the fields of AllocationPolygons");
    CheckCall(NewField(u"ObjectID", host::FieldType::kOID, nullptr, fields.Get()), "add the ObjectID field");
    CheckCall(NewField(u"Shape", host::FieldType::kGeometry, reference.Get(), fields.Get()),
              "add the shape field");
    CheckCall(NewField(u"FacilityID", host::FieldType::kInteger, nullptr, fields.Get()), "add FacilityID");
    CheckCall(NewField(u"Break", host::FieldType::kDouble, nullptr, fields.Get()), "add Break");
    ComPtr<IFeatureClass> output;
    CheckCall(features->CreateFeatureClass(HxCore::BString(kOutputClass), fields.Get(), nullptr, nullptr,
                                           host::FeatureType::kSimple, HxCore::BString(u"Shape"),
                                           HxCore::BString(u""), output.GetAddressOf()),
              "make the class AllocationPolygons");
    // The positions are asked of the finished class rather than assumed from the order in which
    // the fields were added.
    LONG facilityField = -1;
    LONG breakField = -1;
    CheckCall(output->FindField(HxCore::BString(u"FacilityID"), &facilityField), "find FacilityID");
    CheckCall(output->FindField(HxCore::BString(u"Break"), &breakField), "find Break");
    ComPtr<ICursor> insert;
    ComPtr<IFeatureBuffer> buffer;
    CheckCall(output->Insert(VARIANT_TRUE, insert.GetAddressOf()), "open an insert cursor");
    // One buffer serves all rows, so each pass must set all three values, or a polygon would
    // inherit those of the one before it.
    CheckCall(output->CreateFeatureBuffer(buffer.GetAddressOf()), "make a feature buffer");
    // Without a generator result the loop is skipped, and the class is still created and exported
    // with no rows.
    if (polygons_) {
        // Rewinds the enumerator so that reading starts at the first polygon, wherever an earlier
        // read left it.
        CheckCall(polygons_->Reset(), "read the polygons");
        for (;;) {
            ComPtr<IAllocationPolygon> polygon;
            if (polygons_->Next(polygon.GetAddressOf()) != S_OK || !polygon) {
                break;
            }
            ComPtr<IGeometry> shape;
            double value = 0.0;
            HxCore::Variant facility;
            CheckCall(polygon->GetGeometry(shape.GetAddressOf()), "read a polygon");
            CheckCall(polygon->GetBreakValue(&value), "read a polygon's break");
            CheckCall(polygon->GetFacility(&facility), "read a polygon's facility");
            CheckCall(buffer->put_Value(facilityField, facility), "write FacilityID");
            CheckCall(buffer->put_Value(breakField, HxCore::Variant(value)), "write Break");
            // An entry that ended empty keeps its row, without a shape.
            CheckCall(buffer->putref_Shape(IsEmptyGeometry(shape.Get()) ? nullptr : shape.Get()),
                      "write a shape");
            HxCore::Variant oid;
            CheckCall(insert->InsertRow(buffer.Get(), &oid), "write a polygon");
        }
    }
    // Pending inserts have to reach the class before WriteTable reads it.
    CheckCall(insert->Flush(), "write the polygons");
    return {WriteTable(output.Get(), kOutputClass, format, folder)};
}

}  // namespace meridane::tools
