/*
 * Loads the rows of a parsed table, with or without shapes, into a class of a solve context and
 * places them on the network where the class can hold locations. LoadPoints matches the table's
 * columns to the class's fields, inserts all rows through one cursor, then goes through the class
 * with an update cursor to locate each row and store the result. The list of Targets runs parallel
 * to points.fields and to the values of each row, so one index serves all three and a column that
 * is ignored still keeps its entry. A value that does not fit its field stops the load with the
 * file, line and column in the message.
 */
#include "tools/PointLoader.h"

#include <cmath>
#include <string>
#include <vector>

#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/traversal.h"
#include "host/model/text_file.h"
#include "platform/com/classregistry.h"
#include "platform/geometry/shapebuffer.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/locale/locale.h"
#include "platform/text/numparse.h"
#include "platform/text/utf.h"

#include "tools/InterruptibleCancelTracker.h"
#include "tools/ToolError.h"

namespace meridane::tools {

namespace {

using platform::com::CreateRunning;

// Where one column of the file goes. A negative index makes InsertRows skip the column, and the
// other members are then not used.
struct Target {
    LONG index = -1;
    LONG type = 0;
    // An empty value of a field that takes no null leaves the field's default.
    bool nullable = true;
    HxCore::Variant defaultValue;
};

// Gives the text for string fields and for the error messages. Seventeen significant digits read
// back as the same double, at the price of longer texts: 0.1 becomes 0.10000000000000001. The
// longest such text has 24 characters, so the buffer of 32 holds it. An empty value gives an empty
// text.
std::string ValueText(const PointValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    if (const auto* number = std::get_if<double>(&value)) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", *number);
        return text;
    }
    if (const auto* flag = std::get_if<bool>(&value)) {
        return *flag ? "true" : "false";
    }
    return {};
}

// A date field takes a date and time as text (YYYY-MM-DD HH:MM[:SS], or a time alone for a time of day
// without a date), read as the platform reads date texts under the invariant locale, or an OLE date number.
std::optional<HxCore::Variant> DateOf(const PointValue& value, bool isNumber, double number) {
    // A text the date parser refuses is not yet lost: when Convert could read it as a number, the
    // test below still takes it as a date number.
    if (const auto* text = std::get_if<std::string>(&value)) {
        DATE date = 0.0;
        if (SUCCEEDED(platform::locale::ParseDateText(platform::text::FromUtf8(*text),
                                                      platform::locale::InvariantLocale(), &date))) {
            return HxCore::Variant::Date(date);
        }
    }
    // Convert hands a flag over as the number 1 or 0, which would turn into 1899-12-31 or
    // 1899-12-30, so flags are shut out here. Infinities and NaN are no dates either.
    if (isNumber && !std::holds_alternative<bool>(value) && std::isfinite(number)) {
        return HxCore::Variant::Date(number);
    }
    return std::nullopt;
}

// The value as the field's type; nullopt when the type cannot take it.
std::optional<HxCore::Variant> Convert(const PointValue& value, LONG type) {
    // An empty value becomes null whatever the field type, so this comes before the switch.
    // InsertRows sends it here only for fields that take null.
    if (std::holds_alternative<std::monostate>(value)) {
        return HxCore::Variant::Null();
    }
    double number = 0.0;
    bool isNumber = false;
    if (const auto* d = std::get_if<double>(&value)) {
        number = *d;
        isNumber = true;
    } else if (const auto* b = std::get_if<bool>(&value)) {
        number = *b ? 1.0 : 0.0;
        isNumber = true;
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        // A text that is no number leaves isNumber false, which is an error only for the types
        // that need a number.
        isNumber = platform::text::ParseDouble(*text, number);
    }
    switch (type) {
        case host::FieldType::kSmallInteger:
        case host::FieldType::kInteger: {
            // The lower bound lies one further from zero than the upper: a small integer takes
            // -32768 but not 32768. 2.0 passes as whole and 2.5 does not. NaN fails because it
            // differs from itself, and infinity fails against the limit. The test has to come
            // before the cast, since casting a double outside the integer's range is undefined.
            const double limit = type == host::FieldType::kSmallInteger ? 32767.0 : 2147483647.0;
            if (!isNumber || number != std::trunc(number) || number > limit || number < -limit - 1.0) {
                return std::nullopt;
            }
            return type == host::FieldType::kSmallInteger ? HxCore::Variant(static_cast<int16_t>(number))
                                                          : HxCore::Variant(static_cast<int32_t>(number));
        }
        case host::FieldType::kSingle:
        case host::FieldType::kDouble:
            if (!isNumber || !std::isfinite(number)) {
                return std::nullopt;
            }
            return type == host::FieldType::kSingle ? HxCore::Variant(static_cast<float>(number))
                                                    : HxCore::Variant(number);
        case host::FieldType::kString:
            // A string field takes every kind of value, so this case has no refusal: the number 5
            // is stored as "5" and a flag as "true" or "false".
            return HxCore::Variant(std::u16string_view(platform::text::FromUtf8(ValueText(value))));
        case host::FieldType::kDate:
            return DateOf(value, isNumber, number);
        default:
            return std::nullopt;
    }
}

// Completes the sentence "the value ... is not ..." in the message of InsertRows, so each text has
// to read on from there.
const char* TypeName(LONG type) {
    switch (type) {
        case host::FieldType::kSmallInteger:
        case host::FieldType::kInteger:
            return "a whole number";
        case host::FieldType::kSingle:
        case host::FieldType::kDouble:
            return "a number";
        case host::FieldType::kString:
            return "a text";
        case host::FieldType::kDate:
            return "a date and time YYYY-MM-DD HH:MM[:SS] or a time HH:MM[:SS]";
        default:
            return "a value this tool can write";
    }
}

// The class's field for each field of the file (index -1: not in the class, or filled by the host).
std::vector<Target> MatchFields(ITable* table,
                                const PointTable& points,
                                std::u16string_view className,
                                std::FILE* warnings) {
    ComPtr<IFields> fields;
    CheckCall(table->get_Fields(fields.GetAddressOf()), "read the fields of a class");
    std::vector<Target> targets;
    // Each column adds one Target, ignored or not. Leaving one out would shift the later columns
    // onto the wrong fields.
    for (const std::string& name : points.fields) {
        Target target;
        HxCore::BString text;
        CheckCall(text.Assign(platform::text::FromUtf8(name)), "make a field name");
        CheckCall(table->FindField(text, &target.index), "look up a field");
        if (target.index >= 0) {
            ComPtr<IField> field;
            CheckCall(fields->get_Field(target.index, field.GetAddressOf()), "read a field");
            CheckCall(field->get_Type(&target.type), "read a field's type");
            VARIANT_BOOL nullable = VARIANT_TRUE;
            CheckCall(field->get_IsNullable(&nullable), "read a field");
            target.nullable = nullable != VARIANT_FALSE;
            // Kept for InsertRows, which writes it in place of an empty value when the field takes
            // no null.
            CheckCall(field->get_DefaultValue(&target.defaultValue), "read a field's default");
            if (target.type == host::FieldType::kOID || target.type == host::FieldType::kGeometry ||
                target.type == host::FieldType::kBlob) {
                std::fprintf(warnings, "%s: the column '%s' is a field the host fills; ignored\n",
                             points.path.c_str(), name.c_str());
                // Turns a match that was found into one InsertRows skips, so the file cannot write
                // into the row's ID, shape or blob. The warning appears once for the column, not
                // for each row.
                target.index = -1;
            }
        } else {
            std::fprintf(warnings, "%s: the class %s has no field '%s'; the column is ignored\n",
                         points.path.c_str(), platform::text::ToUtf8(className).c_str(), name.c_str());
        }
        targets.push_back(target);
    }
    return targets;
}

// The row's shape: a point, or a polyline or polygon made from its parts through the host's shape buffer.
ComPtr<IGeometry> MakeShape(ShapeKind kind, const PointRow& row) {
    // The null shape is still passed to putref_Shape, which takes the previous row's shape out of
    // the shared feature buffer.
    if (!row.hasShape) {
        return nullptr;
    }
    if (kind == ShapeKind::Point || kind == ShapeKind::OptionalPoint) {
        ComPtr<IPoint> point;
        CheckCall(CreateRunning(CLSID_Point, &point), "make a point");
        CheckCall(point->put_X(row.x), "set a point");
        CheckCall(point->put_Y(row.y), "set a point");
        return QueryOrNull<IGeometry>(point.Get());
    }
    namespace geom = platform::geom;
    geom::Geometry shape;
    // Every kind that gets this far and is not a polyline is made a polygon. InsertRows calls this
    // function only for tables with shapes, so ShapeKind::None does not arrive here.
    shape.kind = kind == ShapeKind::Polyline ? geom::Kind::Polyline : geom::Kind::Polygon;
    for (const std::vector<double>& part : row.parts) {
        geom::Path& path = shape.parts.emplace_back();
        // A part is a flat list of x and y in turn: 0, 0, 10, 0 gives the vertices (0, 0) and (10,
        // 0). The bound i + 1 keeps the read of y inside the list.
        for (size_t i = 0; i + 1 < part.size(); i += 2) {
            geom::Vertex vertex;
            vertex.x = part[i];
            vertex.y = part[i + 1];
            path.push_back(vertex);
        }
    }
    // The parts are packed into bytes first and the new host object reads them back through
    // Import, so the vertices need not be added one by one.
    geom::ShapeBuffer buffer;
    CheckCall(geom::ExportShapeBuffer(shape, geom::kShapeExport2D, &buffer), "pack a shape");
    ComPtr<IGeometry> made;
    CheckCall(CreateRunning(kind == ShapeKind::Polyline ? CLSID_Polyline : CLSID_Polygon, &made),
              "make a shape");
    ComPtr<IShapeBuffer> unpack = QueryOrNull<IShapeBuffer>(made.Get());
    if (!unpack) {
        ThrowSolveFailed("the host's shapes take no shape buffer");
    }
    CheckCall(unpack->Import(static_cast<LONG>(buffer.size()), buffer.data()), "make a shape");
    return made;
}

// One buffer serves all rows, so every matched column must be set for every row, empty values
// included; a column left out would carry the value of the row before into the next one.
void InsertRows(ITable* table,
                const PointTable& points,
                const std::vector<Target>& targets,
                StderrProgressor* progress) {
    ComPtr<ICursor> cursor;
    CheckCall(table->Insert(VARIANT_TRUE, cursor.GetAddressOf()), "open an insert cursor");
    // A class without a shape field takes plain row buffers.
    const bool shaped = points.kind != ShapeKind::None;
    ComPtr<IRowBuffer> buffer;
    ComPtr<IFeatureBuffer> feature;
    if (shaped) {
        CheckCall(table->CreateFeatureBuffer(feature.GetAddressOf()), "make a feature buffer");
        // Both pointers now lead to the same buffer: the shape is set through feature, the field
        // values through buffer.
        buffer = feature;
    } else {
        CheckCall(table->CreateRowBuffer(buffer.GetAddressOf()), "make a row buffer");
    }
    for (const PointRow& row : points.rows) {
        if (shaped) {
            CheckCall(feature->putref_Shape(MakeShape(points.kind, row).Get()), "set a shape");
        }
        for (size_t i = 0; i < targets.size(); ++i) {
            if (targets[i].index < 0) {
                continue;
            }
            // An empty value becomes null where the field allows it and the field's default where
            // it does not. The default goes in as the field gave it, without Convert.
            const bool empty = std::holds_alternative<std::monostate>(row.values[i]);
            const std::optional<HxCore::Variant> value = empty && !targets[i].nullable
                                                             ? std::optional(targets[i].defaultValue)
                                                             : Convert(row.values[i], targets[i].type);
            if (!value) {
                ThrowBadInput(points.path.string() + " line " + std::to_string(row.line) + ": the value " +
                              host::QuotedToken(ValueText(row.values[i])) + " of '" + points.fields[i] +
                              "' is not " + TypeName(targets[i].type));
            }
            // Convert checks only that the value fits the field's type. The field can still turn
            // it down, and that gets a message of its own.
            if (FAILED(buffer->put_Value(targets[i].index, *value))) {
                ThrowBadInput(points.path.string() + " line " + std::to_string(row.line) + ": the value " +
                              host::QuotedToken(ValueText(row.values[i])) + " of '" + points.fields[i] +
                              "' is refused by the field");
            }
        }
        HxCore::Variant oid;
        CheckCall(cursor->InsertRow(buffer.Get(), &oid), "insert a row");
        InterruptibleCancelTracker::ThrowIfInterrupted();
        if (progress) {
            progress->Step();
        }
    }
    // The flush comes before LocateRows opens its cursor on the same table, and a failure to write
    // shows here, before any row is reported as loaded.
    CheckCall(cursor->Flush(), "write the rows");
}

// Locates one row: its network location and, when found, the snapped point and the distance to it (map
// units).
bool LocateRow(ILocator* locator, IRow* row, bool withSnap) {
    // A row without a shape, as an optional point may be, is counted as not located, and its
    // location and snap are left untouched.
    ComPtr<IFeature> feature = QueryOrNull<IFeature>(row);
    ComPtr<IGeometry> shape;
    if (!feature || FAILED(feature->get_Shape(shape.GetAddressOf())) || !shape) {
        return false;
    }
    ComPtr<IPoint> point = QueryOrNull<IPoint>(shape.Get());
    ComPtr<INetworkLocation> location;
    ComPtr<IPoint> snapped;
    VARIANT_BOOL onClosest = VARIANT_FALSE;
    CheckCall(locator->LocatePoint(point.Get(), host::CurbApproach::kEitherSide, location.GetAddressOf(),
                                   snapped.GetAddressOf(), &onClosest),
              "locate a point");
    VARIANT_BOOL located = VARIANT_FALSE;
    CheckCall(location->get_IsLocated(&located), "read a location");
    ComPtr<INetworkLocationRow> locationRow = QueryOrNull<INetworkLocationRow>(row);
    if (!locationRow) {
        ThrowSolveFailed("the class's rows hold no network locations");
    }
    // The location is stored even when nothing was found, so that the row itself records the miss.
    CheckCall(locationRow->putref_NetworkLocation(location.Get()), "store a location");
    // Point barriers have no snap fields.
    ComPtr<ISnapRow> snapRow = withSnap ? QueryOrNull<ISnapRow>(row) : nullptr;
    // Without snap fields the locator's answer alone decides the result.
    if (!snapRow) {
        return located != VARIANT_FALSE;
    }
    // A miss clears the snap, so the row does not keep a point and distance from an earlier
    // location.
    if (located == VARIANT_FALSE || !snapped) {
        CheckCall(snapRow->ClearSnap(), "clear a snap");
        return false;
    }
    double x = 0.0, y = 0.0, snapX = 0.0, snapY = 0.0;
    CheckCall(point->get_X(&x), "read a point");
    CheckCall(point->get_Y(&y), "read a point");
    CheckCall(snapped->get_X(&snapX), "read a point");
    CheckCall(snapped->get_Y(&snapY), "read a point");
    // The distance is the straight line between the two points: from (3, 0) to a snapped point (0,
    // 4) it is 5.
    CheckCall(snapRow->SetSnap(snapped.Get(), std::hypot(snapX - x, snapY - y)), "store a snap");
    return true;
}

// Locates a line or polygon row: the edge portions and junctions it covers.
bool LocateRanges(ILocator* locator, IRow* row) {
    ComPtr<ILocationRanges> ranges;
    CheckCall(locator->LocateRanges(row, ranges.GetAddressOf()), "locate a line or polygon");
    VARIANT_BOOL located = VARIANT_FALSE;
    CheckCall(ranges->get_IsLocated(&located), "read a location");
    ComPtr<ILocationRangesRow> rangesRow = QueryOrNull<ILocationRangesRow>(row);
    if (!rangesRow) {
        ThrowSolveFailed("the class's rows hold no location ranges");
    }
    // Stored whether or not anything was covered, as for points; the return value only feeds the
    // count.
    CheckCall(rangesRow->putref_Ranges(ranges.Get()), "store the location ranges");
    return located != VARIANT_FALSE;
}

// A missing field is a negative index and not a failed call, so CheckCall stops only on a real
// error.
bool HasField(ITable* table, std::u16string_view name) {
    LONG index = -1;
    CheckCall(table->FindField(HxCore::BString(name), &index), "look up a field");
    return index >= 0;
}

long LocateRows(ISolveContext* context, ITable* table, ShapeKind kind, StderrProgressor* progress) {
    const bool points = kind == ShapeKind::Point || kind == ShapeKind::OptionalPoint;
    // Decided once for the class, so the rows need no field lookup of their own.
    const bool withSnap = points && HasField(table, u"SnapX");
    ComPtr<ILocator> locator;
    CheckCall(context->get_Locating(locator.GetAddressOf()), "reach the locator");
    ComPtr<ICursor> cursor;
    CheckCall(table->Update(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), "open an update cursor");
    long located = 0;
    for (;;) {
        ComPtr<IRow> row;
        const HRESULT hr = cursor->NextRow(row.GetAddressOf());
        CheckCall(hr, "read a row");
        if (hr != S_OK || !row) {
            return located;
        }
        const bool found =
            points ? LocateRow(locator.Get(), row.Get(), withSnap) : LocateRanges(locator.Get(), row.Get());
        located += found ? 1 : 0;
        // LocateRow and LocateRanges change only the row in hand; this call stores it. It runs for
        // rows that were not located too, so their cleared state is kept as well.
        CheckCall(cursor->UpdateRow(row.Get()), "store a row");
        InterruptibleCancelTracker::ThrowIfInterrupted();
        if (progress) {
            progress->Step();
        }
    }
}

}  // namespace

LoadedPoints LoadPoints(ISolveContext* context,
                        std::u16string_view className,
                        const PointTable& points,
                        StderrProgressor* progress,
                        std::FILE* warnings) {
    ComPtr<IClassContainer> classes;
    CheckCall(context->get_Classes(classes.GetAddressOf()), "reach the context's classes");
    HxCore::BString name;
    CheckCall(name.Assign(className), "make a class name");
    ComPtr<IUnknown> found;
    CheckCall(classes->get_ClassByName(name, found.GetAddressOf()), "look up a class");
    ComPtr<ITable> table = QueryOrNull<ITable>(found.Get());
    if (!table) {
        ThrowSolveFailed("the solve context has no class " + platform::text::ToUtf8(className));
    }
    // The columns are matched before the progress begins, so the warnings about ignored columns
    // come out ahead of it.
    const std::vector<Target> targets = MatchFields(table.Get(), points, className, warnings);
    // A table without shapes, or a class without network location fields (zones, seed points), is
    // inserted, not located.
    const bool point = points.kind == ShapeKind::Point || points.kind == ShapeKind::OptionalPoint;
    // The field that shows a class can hold locations depends on the shape: SourceID for points,
    // Locations for lines and polygons.
    const bool locate =
        points.kind != ShapeKind::None && HasField(table.Get(), point ? u"SourceID" : u"Locations");
    // A row counts once for inserting and once more for locating, so 500 located rows make 1000
    // steps. The cap is the largest LONG and keeps the cast from turning negative.
    const LONG steps = static_cast<LONG>(std::min<size_t>(points.rows.size() * (locate ? 2 : 1), 0x7fffffff));
    if (progress) {
        progress->Begin("Loading " + platform::text::ToUtf8(className), steps);
    }
    InsertRows(table.Get(), points, targets, progress);
    LoadedPoints loaded;
    loaded.rows = static_cast<long>(points.rows.size());
    // Where nothing is to be located, all rows count as located: 40 rows without shapes give 40
    // and 40, so a caller comparing the two numbers sees no misses.
    loaded.located = locate ? LocateRows(context, table.Get(), points.kind, progress) : loaded.rows;
    if (progress) {
        progress->End();
    }
    return loaded;
}

}  // namespace meridane::tools
