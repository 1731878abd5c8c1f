/*
 * Keeps tables in an inner memory workspace and saves each as a CSV and a GeoJSON file in one
 * folder. Both writers walk the fields once to fix the column order, then walk the rows, appending
 * to one string that is either kept whole or handed to a sink in pieces. Creating a class runs in
 * three steps: PrepareName reserves room, the inner workspace makes the class, and Remember
 * records its name and starts observing it. From then on, the end of the last insert cursor, a
 * direct call or the destructor leads to WriteClass, which builds both texts before it opens
 * either file.
 */
#include "host/data/FolderWorkspace.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/data/MemoryWorkspace.h"
#include "host/data/WorkspaceName.h"
#include "host/geometry/ShapeValue.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/variant.h"
#include "platform/geometry/ops.h"
#include "platform/hxcore/string.h"
#include "platform/json/json.h"
#include "platform/os/file.h"
#include "platform/os/paths.h"
#include "platform/text/numparse.h"
#include "platform/text/utf.h"

namespace host {

namespace {

// Owns a VARIANT for the length of a scope.
struct ScopedVariant {
    ScopedVariant() noexcept { VariantInit(&value); }

    ~ScopedVariant() { VariantClear(&value); }

    // A member-wise copy would leave two owners of the same BSTR or interface pointer, and both
    // destructors would then release it.
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;
    VARIANT value;
};

// Appends text as one CSV cell: quoted when always is set or the text holds a comma, a quote or a line
// break, with each quote doubled.
void AppendCell(std::string& out, std::string_view text, bool always) {
    // For example, the text a,"b" becomes "a,""b""", while a plain name such as ROAD goes out
    // unchanged unless always is set.
    const bool quote = always || text.find_first_of(",\"\r\n") != std::string_view::npos;
    if (!quote) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

// Appends a text value as a quoted CSV cell, converted straight into out: AppendCell's cell of its UTF-8
// text.
void AppendQuotedText(std::string& out, std::u16string_view text) {
    out += '"';
    // The search and the rewrite begin at start, because out already holds earlier cells whose
    // quotes must not be doubled again. Text without a quote, the common case, needs no second
    // copy.
    const size_t start = out.size();
    platform::text::AppendToUtf8(out, text);
    if (out.find('"', start) != std::string::npos) {
        // The converted text is copied aside and cut from out, then put back character by
        // character. Scanning bytes is enough, since in UTF-8 the quote byte never occurs inside a
        // longer character.
        const std::string cell = out.substr(start);
        out.resize(start);
        for (const char c : cell) {
            if (c == '"') {
                out += '"';
            }
            out += c;
        }
    }
    out += '"';
}

template <typename Integer>
void AppendInteger(std::string& out, Integer value) {
    // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20 characters
    // each, so the conversion always fits and its error code needs no check. to_chars writes no
    // terminator, hence the append up to result.ptr.
    char digits[24];
    const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// The cell of a non-shape value; empty, null and values of other types give an empty cell.
void AppendValue(std::string& out, const VARIANT& value) {
    switch (value.vt) {
        case VT_I1:
            AppendInteger(out, static_cast<int>(value.cVal));
            break;
        case VT_UI1:
            AppendInteger(out, static_cast<unsigned>(value.bVal));
            break;
        case VT_I2:
            AppendInteger(out, value.iVal);
            break;
        case VT_UI2:
            AppendInteger(out, value.uiVal);
            break;
        case VT_I4:
            AppendInteger(out, value.lVal);
            break;
        case VT_UI4:
            AppendInteger(out, value.ulVal);
            break;
        case VT_INT:
            AppendInteger(out, value.intVal);
            break;
        case VT_UINT:
            AppendInteger(out, value.uintVal);
            break;
        case VT_I8:
            AppendInteger(out, value.llVal);
            break;
        case VT_UI8:
            AppendInteger(out, value.ullVal);
            break;
        case VT_R4:
            platform::text::AppendValueText(out, value.fltVal);
            break;
        case VT_R8:
            platform::text::AppendValueText(out, value.dblVal);
            break;
        case VT_DATE:
            platform::text::AppendValueText(out, value.date);
            break;
        case VT_BOOL:
            // VARIANT_TRUE is -1, so the test is against VARIANT_FALSE and every other value gives
            // 1.
            out += value.boolVal != VARIANT_FALSE ? '1' : '0';
            break;
        case VT_BSTR:
            // The quotes are written even around an empty text, so an empty string gives "" and
            // stays distinct from a null value, whose cell has nothing in it.
            AppendQuotedText(out, platform::com::BstrView(value.bstrVal));
            break;
        default:
            break;
    }
}

// The X and Y cells of a shape value: a non-empty point's coordinates, else two empty cells.
void AppendShape(std::string& out, const VARIANT& value) {
    ComPtr<IPoint> point;
    VARIANT_BOOL empty = VARIANT_TRUE;
    double x = 0.0;
    double y = 0.0;
    // Each test guards the next, and nothing is appended until both coordinates have been read, so
    // a failure halfway cannot leave a lone X in the row. VT_DISPATCH may be read through punkVal
    // because IDispatch derives from IUnknown and shares the same union slot.
    if ((value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) && value.punkVal &&
        SUCCEEDED(
            value.punkVal->QueryInterface(IPoint::kIid, reinterpret_cast<void**>(point.GetAddressOf()))) &&
        SUCCEEDED(point->get_IsEmpty(&empty)) && empty == VARIANT_FALSE && SUCCEEDED(point->get_X(&x)) &&
        SUCCEEDED(point->get_Y(&y))) {
        platform::text::AppendValueText(out, x);
        out += ',';
        platform::text::AppendValueText(out, y);
        return;
    }
    // The comma alone makes two empty cells, which keeps the row aligned with the X,Y pair in the
    // header.
    out += ',';
}

// Calls visit(index, name, type) for each field of table in order; the first failure ends the walk.
template <typename Visit>
HRESULT ForEachField(ITable* table, Visit&& visit) {
    ComPtr<IFields> fields;
    if (const HRESULT hr = table->get_Fields(fields.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    LONG count = 0;
    if (const HRESULT hr = fields->get_FieldCount(&count); FAILED(hr)) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        // The field and its name are declared inside the loop, so each turn starts with empty
        // holders and the previous field is released before the next one is fetched.
        ComPtr<IField> field;
        HxCore::BString name;
        LONG type = 0;
        if (const HRESULT hr = fields->get_Field(i, field.GetAddressOf()); FAILED(hr)) {
            return hr;
        }
        if (FAILED(field->get_Name(&name)) || FAILED(field->get_Type(&type))) {
            return E_FAIL;
        }
        visit(i, name, type);
    }
    return S_OK;
}

// The values of the row a walk is on: read in place from the store of an in-memory table, else copied out
// of the row object. A value read stays valid until the next read.
class RowValues {
public:
    // Exactly one of the two sources is set by the constructors, and Read tells them apart by
    // stored_. Both are plain pointers, so the stored row or the row object must outlive this
    // reader.
    explicit RowValues(const TableStore::Row* stored) noexcept : stored_(stored) {}

    explicit RowValues(IRow* row) noexcept : row_(row) {}

    // The value of field index into *value; a failure of the row is returned.
    HRESULT Read(LONG index, const VARIANT** value) noexcept {
        if (stored_) {
            // The negative test comes first, since casting -1 to size_t would give a huge number
            // rather than a recognisable bad index.
            if (index < 0 || static_cast<size_t>(index) >= stored_->size()) {
                return E_INVALIDARG;
            }
            *value = &(*stored_)[static_cast<size_t>(index)];
            return S_OK;
        }
        // One variant is reused for every read from a row object. Clearing it releases the last
        // BSTR or object before get_Value fills it again, which is why an earlier pointer from
        // Read stops being valid.
        VariantClear(&copy_.value);
        *value = &copy_.value;
        return row_->get_Value(index, &copy_.value);
    }

private:
    const TableStore::Row* stored_ = nullptr;
    IRow* row_ = nullptr;
    ScopedVariant copy_;
};

// Calls visit(values) for each row of table in ascending object id; the first failure ends the walk. The
// rows of an in-memory table are read where they are stored, without a cursor or copies; visit must leave
// the table alone.
template <typename Visit>
HRESULT ForEachRow(ITable* table, Visit&& visit) {
    // Tables of any other implementation fail this cast and take the cursor path below. Both paths
    // hand visit the same RowValues type, so the writers need not know which one is in use.
    if (const auto* own = dynamic_cast<const InMemoryTable*>(table)) {
        for (const auto& [oid, row] : own->Store().AllRows()) {
            RowValues values(&row);
            if (const HRESULT visited = visit(values); FAILED(visited)) {
                return visited;
            }
        }
        return S_OK;
    }
    ComPtr<ICursor> cursor;
    if (const HRESULT hr = table->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    for (;;) {
        ComPtr<IRow> row;
        const HRESULT hr = cursor->NextRow(row.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        // A success code other than S_OK, or a missing row, marks the end of the rows and not an
        // error, so the walk reports S_OK.
        if (hr != S_OK || !row) {
            return S_OK;
        }
        // values borrows the row pointer. It is declared after row and therefore destroyed first,
        // before the row is released at the end of the turn.
        RowValues values(row.Get());
        if (const HRESULT visited = visit(values); FAILED(visited)) {
            return visited;
        }
    }
}

// Hands out's text to sink (when there is one) once it holds a piece's worth, or at the end; E_FAIL when the
// sink stops.
HRESULT HandOut(std::string& out, const TextSink* sink, bool end) {
    // A piece is handed out at 1,048,576 bytes or more. The writers check only after a complete
    // row, so a piece may run over by part of a row but never splits one. Without a sink, out
    // simply keeps growing.
    constexpr size_t kPiece = size_t{1} << 20;
    if (!sink || out.empty() || (!end && out.size() < kPiece)) {
        return S_OK;
    }
    // The sink gets a view of out, which is cleared straight afterwards, so it must copy whatever
    // it wants to keep.
    if (!(*sink)(out)) {
        return E_FAIL;
    }
    out.clear();
    return S_OK;
}

// One entry per table field, built while the header is written. A shape entry stands for two CSV
// cells, any other entry for one.
struct Column {
    LONG index;
    bool shape;
};

// The CSV text of table appended to out, handed to sink as it fills when there is one.
HRESULT WriteCsv(ITable* table, std::string& out, const TextSink* sink) {
    // Rows are written from this list, so their cells follow the header. With fields OID, SHAPE
    // and NAME the header is OID,X,Y,NAME, and a row holding 7, the point (1.5, 2.5) and the text
    // a becomes 7,1.5,2.5,"a".
    Vector<Column> columns;
    HRESULT hr = ForEachField(table, [&](LONG i, const HxCore::BString& name, LONG type) {
        const bool shape = type == FieldType::kGeometry;
        if (i > 0) {
            out += ',';
        }
        if (shape) {
            out += "X,Y";
        } else {
            AppendCell(out, platform::text::ToUtf8(name.View()), false);
        }
        columns.push_back({i, shape});
    });
    if (FAILED(hr)) {
        return hr;
    }
    out += "\r\n";

    hr = ForEachRow(table, [&](RowValues& values) {
        bool first = true;
        for (const Column& column : columns) {
            if (!first) {
                out += ',';
            }
            first = false;
            // The value may point into the reader's single copy, so it is written out before the
            // next column is read.
            const VARIANT* value = nullptr;
            if (const HRESULT valueHr = values.Read(column.index, &value); FAILED(valueHr)) {
                return valueHr;
            }
            if (column.shape) {
                AppendShape(out, *value);
            } else {
                AppendValue(out, *value);
            }
        }
        out += "\r\n";
        return HandOut(out, sink, false);
    });
    // The last call sends whatever is below the piece size, including the bare header of a table
    // without rows. After a failure the remainder is not sent, though pieces already taken stay
    // with the sink.
    return SUCCEEDED(hr) ? HandOut(out, sink, true) : hr;
}

// A coordinate as a JSON number; null when it is not finite, which JSON cannot hold.
void AppendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    platform::text::AppendValueText(out, value);
}

void AppendPosition(std::string& out, const platform::geom::Vertex& vertex) {
    out += '[';
    AppendNumber(out, vertex.x);
    out += ',';
    AppendNumber(out, vertex.y);
    out += ']';
}

// The positions of a path, reversed when asked (polygon rings: GeoJSON wants exterior rings
// counter-clockwise, the host clockwise).
void AppendPositions(std::string& out, const platform::geom::Path& path, bool reversed) {
    out += '[';
    for (size_t i = 0; i < path.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        // For a path of four positions, reversed order reads indexes 3, 2, 1, 0. A closed ring
        // stays closed, since its equal first and last positions just change places.
        AppendPosition(out, path[reversed ? path.size() - 1 - i : i]);
    }
    out += ']';
}

// The GeoJSON geometry of a shape value; null for a null, empty or unreadable shape. Polygon rings run
// clockwise around exteriors and counter-clockwise around holes; a hole belongs to the exterior before it.
void AppendGeometry(std::string& out, const VARIANT& value) {
    namespace geom = platform::geom;
    // The path pointers collected below point into the geometry that ReadGeometry returns, which
    // may be this scratch object, so it has to live until the whole text is written.
    geom::Geometry scratch;
    const geom::Geometry* shape = nullptr;
    if ((value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) && value.punkVal) {
        shape = ReadGeometry(value.punkVal, &scratch);
    }
    Vector<const geom::Path*> paths;
    if (shape) {
        for (const geom::Path& part : shape->parts) {
            // Dropping empty parts lets a shape with no positions at all fall through to null, and
            // guarantees that the first path has a first vertex for the point case.
            if (!part.empty()) {
                paths.push_back(&part);
            }
        }
    }
    if (paths.empty()) {
        out += "null";
        return;
    }
    switch (shape->kind) {
        case geom::Kind::Point:
            out += R"({"type":"Point","coordinates":)";
            AppendPosition(out, paths.front()->front());
            break;
        case geom::Kind::Multipoint:
            out += R"({"type":"MultiPoint","coordinates":)";
            AppendPositions(out, *paths.front(), false);
            break;
        case geom::Kind::Polyline:
            // The count is of non-empty parts, so a polyline with one real part and one empty part
            // is still a LineString.
            if (paths.size() == 1) {
                out += R"({"type":"LineString","coordinates":)";
                AppendPositions(out, *paths.front(), false);
                break;
            }
            out += R"({"type":"MultiLineString","coordinates":[)";
            for (size_t i = 0; i < paths.size(); ++i) {
                out += i > 0 ? "," : "";
                AppendPositions(out, *paths[i], false);
            }
            out += ']';
            break;
        case geom::Kind::Polygon: {
            // Groups of rings: each exterior starts one; a hole before any exterior stands alone.
            Vector<Vector<const geom::Path*>> polygons;
            for (const geom::Path* ring : paths) {
                // The ring is copied into a polygon of its own so that the sign of its area gives
                // its direction without the other rings cancelling it. The groups keep pointers to
                // the original rings.
                geom::Geometry single;
                single.kind = geom::Kind::Polygon;
                single.parts.push_back(*ring);
                // Rings with areas 100, -4 and 25 form two groups, 100 with its hole -4, and 25
                // alone, and so give a MultiPolygon. A ring of zero area counts as an exterior and
                // starts a group.
                const bool exterior = geom::Area(single) >= 0.0;
                if (exterior || polygons.empty()) {
                    polygons.emplace_back();
                }
                polygons.back().push_back(ring);
            }
            const auto appendPolygon = [&](const Vector<const geom::Path*>& rings) {
                out += '[';
                for (size_t i = 0; i < rings.size(); ++i) {
                    out += i > 0 ? "," : "";
                    // Every ring is reversed, holes included: exteriors turn counter-clockwise and
                    // holes clockwise, so the two keep opposite directions.
                    AppendPositions(out, *rings[i], true);
                }
                out += ']';
            };
            if (polygons.size() == 1) {
                out += R"({"type":"Polygon","coordinates":)";
                appendPolygon(polygons.front());
                break;
            }
            out += R"({"type":"MultiPolygon","coordinates":[)";
            for (size_t i = 0; i < polygons.size(); ++i) {
                out += i > 0 ? "," : "";
                appendPolygon(polygons[i]);
            }
            out += ']';
            break;
        }
    }
    // The cases close only their coordinates; this brace ends the geometry object that each of
    // them opened.
    out += '}';
}

// A property value: numbers (dates as the OLE date number), booleans and texts; null for anything else.
void AppendProperty(std::string& out, const VARIANT& value) {
    switch (value.vt) {
        case VT_R4:
            AppendNumber(out, value.fltVal);
            return;
        case VT_R8:
            AppendNumber(out, value.dblVal);
            return;
        case VT_DATE:
            AppendNumber(out, value.date);
            return;
        case VT_BOOL:
            out += value.boolVal != VARIANT_FALSE ? "true" : "false";
            return;
        case VT_BSTR:
            out +=
                platform::json::QuoteString(platform::text::ToUtf8(platform::com::BstrView(value.bstrVal)));
            return;
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_I8:
        case VT_UI8: {
            // Integers share the CSV text. The size check covers a value for which AppendValue
            // adds nothing, since a property name with no value after its colon would break the
            // JSON.
            const size_t before = out.size();
            AppendValue(out, value);
            if (out.size() == before) {
                out += "null";
            }
            return;
        }
        default:
            out += "null";
            return;
    }
}

// The GeoJSON text of table appended to out, handed to sink as it fills when there is one.
HRESULT WriteGeoJson(ITable* table, std::string& out, const TextSink* sink) {
    // The name is converted, escaped and quoted once here, because it is repeated in every
    // feature.
    struct Property {
        LONG index;
        std::string quotedName;
    };

    Vector<Property> properties;
    LONG shapeIndex = -1;
    HRESULT hr = ForEachField(table, [&](LONG i, const HxCore::BString& name, LONG type) {
        // The first geometry field becomes the geometry of each feature. Any further one is listed
        // as a property, where an object value comes out as null.
        if (type == FieldType::kGeometry && shapeIndex < 0) {
            shapeIndex = i;
        } else {
            properties.push_back({i, platform::json::QuoteString(platform::text::ToUtf8(name.View()))});
        }
    });
    if (FAILED(hr)) {
        return hr;
    }
    out += R"({"type":"FeatureCollection","features":[)";
    bool first = true;
    hr = ForEachRow(table, [&](RowValues& values) {
        // The comma goes before each feature but the first, so no trailing comma is left when the
        // rows end, however the text was cut into pieces.
        out += first ? "" : ",";
        first = false;
        out += R"({"type":"Feature","geometry":)";
        if (shapeIndex >= 0) {
            const VARIANT* value = nullptr;
            if (const HRESULT valueHr = values.Read(shapeIndex, &value); FAILED(valueHr)) {
                return valueHr;
            }
            // The geometry is written before any property is read, as the next Read may overwrite
            // the value it points to.
            AppendGeometry(out, *value);
        } else {
            out += "null";
        }
        out += R"(,"properties":{)";
        for (size_t i = 0; i < properties.size(); ++i) {
            const VARIANT* value = nullptr;
            if (const HRESULT valueHr = values.Read(properties[i].index, &value); FAILED(valueHr)) {
                return valueHr;
            }
            out += i > 0 ? "," : "";
            out += properties[i].quotedName;
            out += ':';
            AppendProperty(out, *value);
        }
        out += "}}";
        return HandOut(out, sink, false);
    });
    if (FAILED(hr)) {
        return hr;
    }
    // A table without rows still gives a complete document, with an empty features array. The
    // closing text is added after the last row's hand-out, so the final call always has something
    // to send.
    out += "]}\n";
    return HandOut(out, sink, true);
}

}  // namespace

HRESULT TableToCsv(ITable* table, std::string& out) {
    return WriteCsv(table, out, nullptr);
}

HRESULT TableToCsv(ITable* table, const TextSink& sink) {
    // This string is only the buffer between hand-outs; the caller receives the text through the
    // sink alone.
    std::string out;
    return WriteCsv(table, out, &sink);
}

HRESULT TableToGeoJson(ITable* table, std::string& out) {
    return WriteGeoJson(table, out, nullptr);
}

HRESULT TableToGeoJson(ITable* table, const TextSink& sink) {
    std::string out;
    return WriteGeoJson(table, out, &sink);
}

namespace {

// Writes text as the whole file at path; false when the file cannot be written.
bool WriteFile(const std::filesystem::path& path, const std::string& text) noexcept {
    // Mode "wb" replaces an existing file, and binary mode keeps the CRLF row ends from being
    // translated a second time on Windows.
    platform::os::File file = platform::os::File::Open(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file.Get()) == text.size();
    // Buffered bytes may reach the disk only on closing, so a failed Close counts as a failed
    // write. The file is closed even when fwrite fell short.
    const bool closed = file.Close();
    return written && closed;
}

}  // namespace

FolderWorkspace::~FolderWorkspace() {
    // Writing comes first, while the inner workspace is still alive. The tables are then detached,
    // because a caller's reference can keep one alive longer than this object, and its next
    // finished cursor would otherwise report to a destroyed observer.
    WriteAll();
    for (const ComPtr<InMemoryTable>& table : observed_) {
        table->SetInsertObserver(nullptr);
    }
}

void FolderWorkspace::InsertsWritten(InMemoryTable* table, bool lastCursor) noexcept {
    // While other insert cursors are open, the write waits, so several cursors finishing in turn
    // cause one write at the end.
    if (!lastCursor) {
        return;
    }
    // The cursor's caller sees its own call succeed; the thread's error information stays as it was.
    ComPtr<IErrorInfo> saved;
    // GetErrorInfo takes the error object away from the thread. Putting it back at the end, even
    // when it is null, replaces any error that WriteClass raised in between.
    GetErrorInfo(0, saved.GetAddressOf());
    HxCore::BString name;
    if (SUCCEEDED(static_cast<IFeatureClass*>(table)->get_Name(&name))) {
        (void)WriteClass(name.View());
    }
    SetErrorInfo(0, saved.Get());
}

void FolderWorkspace::Remember(String& name, IUnknown* made) noexcept {
    // Both push_back calls use room reserved by PrepareName, so neither needs to allocate in this
    // noexcept method.
    names_.push_back(std::move(name));
    // A null pointer or a class of another type fails the cast. Its name is still remembered, so
    // WriteAll covers it, but finished cursors do not trigger a write.
    if (auto* table = dynamic_cast<InMemoryTable*>(made)) {
        table->SetInsertObserver(this);
        observed_.push_back(ComPtr<InMemoryTable>(table));
    }
}

ComPtr<FolderWorkspace> FolderWorkspace::Create(const std::filesystem::path& folder) noexcept {
    ComPtr<FolderWorkspace> made = Make();
    if (!made) {
        return made;
    }
    ComPtr<MemoryWorkspace> classes = MemoryWorkspace::Create(u"", false);
    if (!classes) {
        made.Reset();
        return made;
    }
    try {
        // Copying a path allocates and can throw, which must not escape a noexcept function. The
        // workspace dropped on failure has no names yet, so its destructor's WriteAll never
        // touches the unset classes_.
        made->folder_ = folder;
    } catch (...) {
        made.Reset();
        return made;
    }
    made->classes_ = static_cast<IFeatureWorkspace*>(classes.Get());
    return made;
}

HRESULT FolderWorkspace::WriteClass(std::u16string_view name) noexcept {
    ComPtr<ITable> table;
    const HxCore::BString bstrName(name);
    // A null BSTR for a non-empty name can only mean that the allocation failed; for an empty name
    // it is not treated as an error.
    if (!bstrName.Get() && !name.empty()) {
        return RaiseOutOfMemory(IFeatureWorkspace::kIid);
    }
    if (FAILED(classes_->OpenTable(bstrName.Get(), table.GetAddressOf()))) {
        return Fail<IFeatureWorkspace>(E_FAIL, u"The workspace has no class of that name.");
    }
    // Building the paths and texts can throw std::bad_alloc, so the work runs inside Guarded
    // rather than directly in this noexcept method.
    return Guarded(IFeatureWorkspace::kIid, [&] {
        const std::string safeName = platform::os::SafeFileName(name);
        const std::optional<std::filesystem::path> csvPath =
            platform::os::JoinUnder(folder_, safeName + ".csv");
        const std::optional<std::filesystem::path> jsonPath =
            platform::os::JoinUnder(folder_, safeName + ".geojson");
        // Both paths are checked before any text is built, so a name refused for one file writes
        // neither.
        if (!csvPath || !jsonPath) {
            return Fail<IFeatureWorkspace>(E_FAIL, u"The class name gives no file inside the folder.");
        }
        std::string csv;
        if (const HRESULT hr = TableToCsv(table.Get(), csv); FAILED(hr)) {
            return hr;
        }
        std::string json;
        if (const HRESULT hr = TableToGeoJson(table.Get(), json); FAILED(hr)) {
            return hr;
        }
        // Both texts are complete by now, so a table that fails to read leaves earlier files as
        // they were. If the CSV cannot be written, the GeoJSON file is not opened.
        if (!WriteFile(*csvPath, csv) || !WriteFile(*jsonPath, json)) {
            return Fail<IFeatureWorkspace>(E_FAIL, u"The class file could not be written.");
        }
        return S_OK;
    });
}

HRESULT FolderWorkspace::WriteAll() noexcept {
    HRESULT first = S_OK;
    for (const String& name : names_) {
        VARIANT_BOOL table = VARIANT_FALSE;
        VARIANT_BOOL feature = VARIANT_FALSE;
        const HxCore::BString bstrName(View(name));
        // A name that is neither a table nor a feature class any more, or that cannot be looked
        // up, is passed over. Calling WriteClass for it would turn a deleted class into a reported
        // failure.
        if (FAILED(classes_->NameExists(DatasetType::kTable, bstrName.Get(), &table)) ||
            FAILED(classes_->NameExists(DatasetType::kFeatureClass, bstrName.Get(), &feature)) ||
            (table == VARIANT_FALSE && feature == VARIANT_FALSE)) {
            continue;
        }
        const HRESULT hr = WriteClass(View(name));
        if (FAILED(hr) && SUCCEEDED(first)) {
            first = hr;
        }
    }
    return first;
}

HRESULT FolderWorkspace::PrepareName(BSTR name, String& remembered) noexcept {
    return Guarded(IFeatureWorkspace::kIid, [&] {
        // Everything that can run out of memory happens here, before the class exists. Otherwise a
        // class could be made and then missed by WriteAll because its name could not be stored.
        // With three names held, room for at least four is reserved.
        remembered.assign(platform::com::BstrView(name));
        names_.reserve(names_.size() + 1);
        observed_.reserve(observed_.size() + 1);
        return S_OK;
    });
}

HRESULT FolderWorkspace::get_PathName(BSTR* path) noexcept {
    if (const HRESULT hr = EnterChecked<"IWorkspace.get_PathName", IWorkspace>(path); FAILED(hr)) {
        return hr;
    }
    *path = nullptr;
    return Guarded(IWorkspace::kIid, [&] { return platform::com::BstrFromUtf8(folder_.string(), path); });
}

HRESULT FolderWorkspace::get_IsFolderLike(VARIANT_BOOL* folderLike) noexcept {
    return AnswerValue<"IWorkspace.get_IsFolderLike", IWorkspace>(folderLike, VARIANT_TRUE);
}

HRESULT FolderWorkspace::get_WorkspaceName(IWorkspaceName** name) noexcept {
    if (const HRESULT hr = EnterOperation<"IWorkspace.get_WorkspaceName">(); FAILED(hr)) {
        return hr;
    }
    return Guarded(IWorkspace::kIid, [&] {
        const std::u16string path = platform::text::FromUtf8(folder_.string());
        return MakeWorkspaceName(CLSID_FolderWorkspaceFactory, path, true, name);
    });
}

HRESULT FolderWorkspace::get_IsScratch(VARIANT_BOOL* scratch) noexcept {
    return AnswerValue<"IWorkspace.get_IsScratch", IWorkspace>(scratch, VARIANT_FALSE);
}

HRESULT FolderWorkspace::CreateFeatureClass(BSTR name,
                                            IFields* fields,
                                            IUID* rowClass,
                                            IUID* extensionClass,
                                            LONG featureType,
                                            BSTR shapeField,
                                            BSTR keyword,
                                            IFeatureClass** featureClass) noexcept {
    String remembered;
    // The order matters: prepare, create, remember. A failure in either of the first two steps
    // returns with names_ and observed_ holding the same entries as before.
    if (const HRESULT hr = PrepareName(name, remembered); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = classes_->CreateFeatureClass(name, fields, rowClass, extensionClass, featureType,
                                                        shapeField, keyword, featureClass);
        FAILED(hr)) {
        return hr;
    }
    // A caller may pass no out pointer; the class is then remembered by name only.
    Remember(remembered, featureClass ? *featureClass : nullptr);
    return S_OK;
}

HRESULT FolderWorkspace::CreateTable(BSTR name, IFields* fields, ITable** table) noexcept {
    String remembered;
    if (const HRESULT hr = PrepareName(name, remembered); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = classes_->CreateTable(name, fields, table); FAILED(hr)) {
        return hr;
    }
    Remember(remembered, table ? *table : nullptr);
    return S_OK;
}

HRESULT FolderWorkspace::OpenFeatureClass(BSTR name, IFeatureClass** featureClass) noexcept {
    // Opening needs no bookkeeping, since classes are recorded when they are made. Files already
    // in the folder are not read back.
    return classes_->OpenFeatureClass(name, featureClass);
}

HRESULT FolderWorkspace::OpenTable(BSTR name, ITable** table) noexcept {
    return classes_->OpenTable(name, table);
}

HRESULT FolderWorkspace::NameExists(LONG datasetType, BSTR name, VARIANT_BOOL* exists) noexcept {
    // The answer comes from the classes in memory; a CSV or GeoJSON file on disk does not make a
    // name exist.
    return classes_->NameExists(datasetType, name, exists);
}

}  // namespace host
