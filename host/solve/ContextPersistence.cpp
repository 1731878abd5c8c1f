/*
 * Saves a solve context to a COM stream and builds one back from it. WriteContext and ReadContext
 * mirror each other step by step: version, name, network dataset name, class count, the classes,
 * solver, result. A class record holds names, row class, an optional definition, the fields and
 * then the rows, so the reader can make the table before it fills it. Reading works on local
 * objects and hands them to the caller's PersistedContext at the end. ReattachResult is a separate
 * step for the caller, once there is a context object to bind the loaded result to.
 */
#include "host/solve/ContextPersistence.h"

#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "host/core/collection_stream.h"
#include "host/core/errors.h"
#include "host/data/InMemoryTable.h"
#include "host/data/MemoryWorkspace.h"
#include "host/data/TableStore.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/interfaces/schema.h"
#include "host/interfaces/solver_contract.h"
#include "host/solve/ClassDefinition.h"
#include "host/solve/ClassFromDefinition.h"
#include "host/solve/ContextReference.h"
#include "host/solve/PerClassStore.h"
#include "platform/com/classregistry.h"
#include "platform/com/errorinfo.h"
#include "platform/com/guid.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/safearray_holder.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

namespace host {

namespace {

// The build stops on a big-endian target, because nothing below swaps bytes when it writes or
// reads a number.
static_assert(std::endian::native == std::endian::little);

// Written first by WriteContext and handed to ReadFormatVersion by ReadContext. The records carry
// no tags or field names, so a change to the order or width of a value makes earlier streams
// unreadable unless this number and the reader change with it.
constexpr int16_t kStreamVersion = 0;

// The smallest stream form of each repeated element, so that every count is checked against the bytes
// left before anything is allocated for it.
// Field: name and alias texts, type, precision, length, an empty default, editable, nullable, required.
constexpr uint64_t kMinFieldBytes = 4 + 4 + 4 + 4 + 4 + 2 + 2 + 2 + 2;
// Definition field: the field, its usage flags and an absent candidates record.
constexpr uint64_t kMinDefinitionFieldBytes = kMinFieldBytes + 4 + 16 + 4;
// Class: container name, class name and alias texts, row class, definition flag, field count, next
// object id, row count.
constexpr uint64_t kMinClassBytes = 4 + 4 + 4 + 16 + 2 + 4 + 4 + 4;
// Row: its object id (a class of nothing but its object-id field has no values).
constexpr uint64_t kMinRowBytes = 4;
// Also the length of the fixed arrays of grid sizes in WriteField and ReadField, so both compare
// the count with it before they fill the array.
constexpr LONG kMaxGrids = 3;
// Shapes and BLOB values are written with an i32 byte count.
constexpr uint64_t kMaxValueBytes = 0x7FFFFFFF;

// The answer of the reading side to a stream whose content breaks a rule of the format. Failures
// of the stream calls themselves are passed on with their own code instead.
HRESULT Corrupt() noexcept {
    return RaiseError(E_FAIL, IPersistStream::kIid, u"The solve context stream is corrupt.");
}

// The counterpart for saving: the context holds something the format has no form for. The caller
// chooses the code, so WriteContext can keep E_NOINTERFACE and add only a description.
HRESULT Refuse(HRESULT hr, std::u16string_view description) noexcept {
    return RaiseError(hr, IPersistStream::kIid, description);
}

// A flag takes two bytes in the stream, -1 for true and 0 for false. The minimum sizes above count
// 2 for each flag.
HRESULT WriteFlag(IStream* stream, bool value) noexcept {
    return HxStreamWrite(stream, static_cast<int16_t>(value ? VARIANT_TRUE : VARIANT_FALSE));
}

HRESULT ReadFlag(IStream* stream, bool* value) noexcept {
    int16_t raw = 0;
    if (const HRESULT hr = HxStreamRead(stream, &raw); FAILED(hr)) {
        return hr;
    }
    // Just the two values WriteFlag produces are accepted. A raw 1, which C++ would take as true,
    // is refused, so a reader that has lost its place in the stream tends to stop here.
    if (raw != VARIANT_TRUE && raw != VARIANT_FALSE) {
        return Corrupt();
    }
    *value = raw == VARIANT_TRUE;
    return S_OK;
}

// The stream forms of the values a record is made of: texts, flags, i32 numbers, GUIDs and Variant
// records.
HRESULT WriteValue(IStream* stream, std::u16string_view text) noexcept {
    return WriteString(stream, text);
}

HRESULT WriteValue(IStream* stream, bool value) noexcept {
    return WriteFlag(stream, value);
}

// LONG values handed to WriteValues arrive here as well, so the types, counts and usage flags each
// take four bytes.
HRESULT WriteValue(IStream* stream, int32_t value) noexcept {
    return HxStreamWrite(stream, value);
}

HRESULT WriteValue(IStream* stream, REFGUID value) noexcept {
    return HxStreamWrite(stream, value);
}

// The record must describe its own type, since the matching Read gets the stream and nothing else.
HRESULT WriteValue(IStream* stream, const HxCore::Variant& value) noexcept {
    return value.Write(stream);
}

// A VARIANT_BOOL goes as a flag (compared with VARIANT_FALSE), never promoted to an i32 number.
HRESULT WriteValue(IStream* stream, int16_t value) = delete;

// A text read into a BString through its out-parameter address (HxCore::BString::operator&).
HRESULT ReadValue(IStream* stream, BSTR* text) noexcept {
    return ReadString(stream, text);
}

HRESULT ReadValue(IStream* stream, bool* value) noexcept {
    return ReadFlag(stream, value);
}

HRESULT ReadValue(IStream* stream, int32_t* value) noexcept {
    return HxStreamRead(stream, value);
}

HRESULT ReadValue(IStream* stream, GUID* value) noexcept {
    return HxStreamRead(stream, value);
}

HRESULT ReadValue(IStream* stream, HxCore::Variant* value) noexcept {
    return value->Read(stream);
}

// Writes the values in order; the first failure ends the record.
template <typename... Values>
HRESULT WriteValues(IStream* stream, const Values&... values) noexcept {
    // The fold over the comma operator runs from left to right, so the argument list is the layout
    // of the record. After a failure the conditional keeps hr and makes no further call; the bytes
    // written before it stay in the stream.
    HRESULT hr = S_OK;
    ((hr = SUCCEEDED(hr) ? WriteValue(stream, values) : hr), ...);
    return hr;
}

// Reads the values in order; the first failure ends the record.
template <typename... Values>
HRESULT ReadValues(IStream* stream, Values*... values) noexcept {
    // The pointer types choose the ReadValue overloads, so a list given here must match, in order
    // and type, the WriteValues list that made the record. Targets after the one that failed keep
    // the values they were initialised with.
    HRESULT hr = S_OK;
    ((hr = SUCCEEDED(hr) ? ReadValue(stream, values) : hr), ...);
    return hr;
}

// An i32 count and the bytes left in the stream after it.
HRESULT ReadSizedCount(IStream* stream, int32_t* value, uint64_t* left) noexcept {
    if (const HRESULT hr = HxStreamRead(stream, value); FAILED(hr)) {
        return hr;
    }
    // Measured after the count has been consumed, so the four bytes of the count itself are not
    // taken for element data.
    return platform::stream::Remaining(stream, left);
}

// A count of elements of at least minBytes each: non-negative and within the bytes left.
HRESULT ReadCount(IStream* stream, uint64_t minBytes, LONG* count) noexcept {
    int32_t value = 0;
    uint64_t left = 0;
    if (const HRESULT hr = ReadSizedCount(stream, &value, &left); FAILED(hr)) {
        return hr;
    }
    // Dividing the bytes left, instead of multiplying the count, cannot overflow. With 100 bytes
    // left and kMinFieldBytes at 28, 100 / 28 is 3: a count of 3 passes and 4 is refused. Zero
    // passes. The negative test comes first so that the cast sees no negative number. minBytes
    // must not be zero.
    if (value < 0 || static_cast<uint64_t>(value) > left / minBytes) {
        return Corrupt();
    }
    *count = value;
    return S_OK;
}

// A byte count (-1 allowed when nullable) within the bytes left.
HRESULT ReadByteCount(IStream* stream, bool nullable, LONG* count) noexcept {
    int32_t value = 0;
    uint64_t left = 0;
    if (const HRESULT hr = ReadSizedCount(stream, &value, &left); FAILED(hr)) {
        return hr;
    }
    // With 10 bytes left, 0 to 10 pass and 11 is refused. -1 passes for a nullable value alone,
    // and -2 is refused in either case. Callers allocate by this count, so it has to be checked
    // before they do.
    if ((value < 0 && !(nullable && value == -1)) || (value > 0 && static_cast<uint64_t>(value) > left)) {
        return Corrupt();
    }
    *count = value;
    return S_OK;
}

// The interface asked for is taken from the type of the pointer that receives it, which is what
// makes the reinterpret_cast valid. A pointer already held in object is released first.
template <typename T>
HRESULT CreateHostObject(REFCLSID clsid, ComPtr<T>* object) noexcept {
    return HxCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, T::kIid,
                            reinterpret_cast<void**>(object->ReleaseAndGetAddressOf()));
}

// Any failure to assign is reported as out of memory, with error information set for the caller.
HRESULT MakeText(std::u16string_view text, HxCore::BString& out) noexcept {
    if (FAILED(out.Assign(text))) {
        return RaiseOutOfMemory(IPersistStream::kIid);
    }
    return S_OK;
}

HRESULT MakeUid(REFGUID value, ComPtr<IUID>* uid) noexcept {
    if (const HRESULT hr = CreateHostObject(CLSID_UID, uid); FAILED(hr)) {
        return hr;
    }
    HxCore::BString text;
    // GuidToWideString builds a string and may throw, while this function is noexcept; without
    // Guarded such an exception would end the process.
    if (const HRESULT hr = Guarded(IPersistStream::kIid,
                                   [&] { return MakeText(platform::com::GuidToWideString(value), text); });
        FAILED(hr)) {
        return hr;
    }
    return (*uid)->put_Value(text);
}

// A null uid and a text that does not parse as a GUID both give GUID_NULL with S_OK, and
// WriteDefinition then records that there is no row class. Only a failing get_Value is an error.
HRESULT ReadUid(IUID* uid, GUID* value) noexcept {
    *value = GUID_NULL;
    if (!uid) {
        return S_OK;
    }
    HxCore::BString text;
    if (const HRESULT hr = uid->get_Value(&text); FAILED(hr)) {
        return hr;
    }
    if (const std::optional<GUID> parsed = platform::com::GuidFromString(text.View())) {
        *value = *parsed;
    }
    return S_OK;
}

// ---- Fields

// name, alias, i32 type, precision, length, default (Variant record), editable, nullable, required; a
// geometry field then has i32 geometry type (0 without a geometry definition), hasZ, hasM, i32 grid count
// and that many f64 grid sizes.
HRESULT WriteField(IStream* stream, IField* field) noexcept {
    // All the properties are fetched before the first byte goes out, so a field that cannot be
    // queried adds nothing to the stream.
    FieldProperties properties;
    HRESULT hr = GetFieldProperties(field, &properties);
    if (SUCCEEDED(hr)) {
        hr = WriteValues(stream, properties.name.View(), properties.alias.View(), properties.type,
                         properties.precision, properties.length, properties.defaultValue,
                         properties.editable != VARIANT_FALSE, properties.nullable != VARIANT_FALSE,
                         properties.required != VARIANT_FALSE);
    }
    // No marker is written to say that the geometry part is absent. ReadField decides by the type
    // it has just read, so both sides must test for the same type.
    if (FAILED(hr) || properties.type != FieldType::kGeometry) {
        return hr;
    }
    ComPtr<IGeometryDef> geometry;
    if (hr = field->get_GeometryDef(geometry.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    // These initial values are what is written for a geometry field without a geometry definition:
    // type 0, two false flags and no grids. The record keeps its shape, and ReadField recognises
    // the missing definition by the zero type.
    LONG geometryType = ShapeType::kNull;
    VARIANT_BOOL hasZ = VARIANT_FALSE;
    VARIANT_BOOL hasM = VARIANT_FALSE;
    LONG grids = 0;
    double sizes[kMaxGrids] = {};
    if (geometry) {
        hr = geometry->get_GeometryType(&geometryType);
        if (SUCCEEDED(hr)) {
            hr = geometry->get_HasZ(&hasZ);
        }
        if (SUCCEEDED(hr)) {
            hr = geometry->get_HasM(&hasM);
        }
        if (SUCCEEDED(hr)) {
            hr = geometry->get_GridCount(&grids);
        }
        // Has to come before the loop, since sizes has room for three values and a larger count
        // would write past its end.
        if (SUCCEEDED(hr) && (grids < 0 || grids > kMaxGrids)) {
            hr = Refuse(E_FAIL, u"A geometry definition has too many grids.");
        }
        for (LONG i = 0; SUCCEEDED(hr) && i < grids; ++i) {
            hr = geometry->get_GridSize(i, &sizes[i]);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    // The comparisons with VARIANT_FALSE turn the flags into bool and so select the flag overload.
    // A bare VARIANT_BOOL would pick the deleted int16_t overload and not compile.
    hr = WriteValues(stream, geometryType, hasZ != VARIANT_FALSE, hasM != VARIANT_FALSE, grids);
    for (LONG i = 0; SUCCEEDED(hr) && i < grids; ++i) {
        hr = HxStreamWrite(stream, sizes[i]);
    }
    return hr;
}

// A new field object of the stream form; geometry definitions take reference (may be null).
HRESULT ReadField(IStream* stream, ISpatialReference* reference, ComPtr<IField>* made) noexcept {
    // The properties go through bool locals because the stream reader works with bool, while
    // FieldProperties holds VARIANT_BOOL.
    FieldProperties properties;
    bool editable = true;
    bool nullable = true;
    bool required = false;
    HRESULT hr =
        ReadValues(stream, &properties.name, &properties.alias, &properties.type, &properties.precision,
                   &properties.length, &properties.defaultValue, &editable, &nullable, &required);
    if (FAILED(hr)) {
        return hr;
    }
    properties.editable = editable ? VARIANT_TRUE : VARIANT_FALSE;
    properties.nullable = nullable ? VARIANT_TRUE : VARIANT_FALSE;
    properties.required = required ? VARIANT_TRUE : VARIANT_FALSE;
    ComPtr<IField> field;
    if (hr = CreateHostObject(CLSID_Field, &field); FAILED(hr)) {
        return hr;
    }
    // The field object checks each value, so a corrupt type or length is refused here.
    if (hr = PutFieldProperties(field.Get(), properties); FAILED(hr)) {
        return hr;
    }
    if (properties.type == FieldType::kGeometry) {
        int32_t geometryType = 0;
        bool hasZ = false;
        bool hasM = false;
        LONG grids = 0;
        // The count is read apart from the other values because it needs a bound. ReadCount
        // compares it with the bytes left at 8 per size, and the next test compares it with the
        // length of the array.
        hr = ReadValues(stream, &geometryType, &hasZ, &hasM);
        if (SUCCEEDED(hr)) {
            hr = ReadCount(stream, sizeof(double), &grids);
        }
        if (SUCCEEDED(hr) && grids > kMaxGrids) {
            hr = Corrupt();
        }
        double sizes[kMaxGrids] = {};
        // The sizes are read even if the geometry type turns out to be 0. Leaving them in the
        // stream would make the next record start in the wrong place.
        for (LONG i = 0; SUCCEEDED(hr) && i < grids; ++i) {
            hr = HxStreamRead(stream, &sizes[i]);
        }
        if (FAILED(hr)) {
            return hr;
        }
        // Type 0 stands for a field saved without a geometry definition, so none is made and the
        // field stays as PutFieldProperties left it.
        if (geometryType != ShapeType::kNull) {
            ComPtr<IGeometryDef> geometry;
            hr = CreateHostObject(CLSID_GeometryDef, &geometry);
            if (SUCCEEDED(hr)) {
                hr = geometry->put_GeometryType(geometryType);
            }
            if (SUCCEEDED(hr)) {
                hr = geometry->put_HasZ(hasZ ? VARIANT_TRUE : VARIANT_FALSE);
            }
            if (SUCCEEDED(hr)) {
                hr = geometry->put_HasM(hasM ? VARIANT_TRUE : VARIANT_FALSE);
            }
            if (SUCCEEDED(hr)) {
                // The grid count is set before the sizes so that each index passed to put_GridSize
                // lies within it.
                hr = geometry->put_GridCount(grids);
            }
            for (LONG i = 0; SUCCEEDED(hr) && i < grids; ++i) {
                hr = geometry->put_GridSize(i, sizes[i]);
            }
            // WriteField stores no spatial reference. The one used here belongs to the dataset
            // opened by ReadContext, and without such a dataset the definition is left with none.
            if (SUCCEEDED(hr) && reference) {
                hr = geometry->putref_SpatialReference(reference);
            }
            if (SUCCEEDED(hr)) {
                hr = field->putref_GeometryDef(geometry.Get());
            }
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    *made = std::move(field);
    return S_OK;
}

// ---- Values

HRESULT WriteBytes(IStream* stream, const void* bytes, uint64_t size) noexcept {
    // The size is narrowed to int32_t for the stream, so 2147483647 is the largest that fits; one
    // more would be read back as a negative count.
    if (size > kMaxValueBytes) {
        return Refuse(E_FAIL, u"A value is too large to be saved.");
    }
    HRESULT hr = HxStreamWrite(stream, static_cast<int32_t>(size));
    // An empty value is the count 0 alone. The pointer is not used then, which matters because
    // data() of an empty vector may be null.
    if (SUCCEEDED(hr) && size > 0) {
        hr = HxStreamWrite(stream, bytes, static_cast<ULONG>(size), nullptr);
    }
    return hr;
}

// i32 geometry type (0: no shape), then i32 n and the n bytes of the shape buffer (0: an empty geometry).
HRESULT WriteShape(IStream* stream, const HxCore::Variant& value) noexcept {
    // A missing shape is the type 0 and nothing more, with no byte count after it. ReadShape
    // returns at the same point.
    if (value.IsEmptyOrNull()) {
        return HxStreamWrite(stream, static_cast<int32_t>(ShapeType::kNull));
    }
    ComPtr<IGeometry> geometry;
    ComPtr<IShapeBuffer> buffer;
    // Two interfaces are needed: IGeometry tells the type to record, IShapeBuffer delivers the
    // bytes. The vt test comes first because punkVal has a meaning for these two variant types
    // only.
    if ((value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) || !value.punkVal ||
        FAILED(value.punkVal->QueryInterface(IID_PPV_ARGS(geometry.GetAddressOf()))) ||
        FAILED(value.punkVal->QueryInterface(IID_PPV_ARGS(buffer.GetAddressOf())))) {
        return Refuse(E_FAIL, u"A shape cannot be saved.");
    }
    LONG type = ShapeType::kNull;
    LONG size = 0;
    HRESULT hr = geometry->get_GeometryType(&type);
    if (SUCCEEDED(hr)) {
        hr = buffer->get_ExportSize(ShapeExport::kDefault, &size);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // These are the three types GeometryClass can turn back into an object. Another type would be
    // saved and then refused on loading, so it is refused here; a new type has to be added in both
    // places.
    if ((type != ShapeType::kPoint && type != ShapeType::kPolyline && type != ShapeType::kPolygon) ||
        size < 0) {
        return Refuse(E_FAIL, u"A shape cannot be saved.");
    }
    return Guarded(IPersistStream::kIid, [&] {
        // The shape is exported into memory before its type is written, so a failing Export puts
        // no half record into the stream. The vector may throw, hence the Guarded call around it.
        Vector<BYTE> bytes(static_cast<size_t>(size));
        if (size > 0) {
            if (const HRESULT exported = buffer->Export(ShapeExport::kDefault, size, bytes.data());
                FAILED(exported)) {
                return exported;
            }
        }
        HRESULT written = HxStreamWrite(stream, static_cast<int32_t>(type));
        if (SUCCEEDED(written)) {
            written = WriteBytes(stream, bytes.data(), bytes.size());
        }
        return written;
    });
}

// Maps a saved type to the class to create. GUID_NULL means that the type is not one WriteShape
// writes, and ReadShape treats the stream as corrupt.
CLSID GeometryClass(LONG type) noexcept {
    switch (type) {
        case ShapeType::kPoint:
            return CLSID_Point;
        case ShapeType::kPolyline:
            return CLSID_Polyline;
        case ShapeType::kPolygon:
            return CLSID_Polygon;
        default:
            return GUID_NULL;
    }
}

// Not noexcept, since the vector below may throw. The exception passes through ReadRows and
// ReadClass, which are not noexcept either, and is caught by the Guarded call in ReadContext.
HRESULT ReadShape(IStream* stream, ISpatialReference* reference, HxCore::Variant* value) {
    int32_t type = 0;
    if (const HRESULT hr = HxStreamRead(stream, &type); FAILED(hr)) {
        return hr;
    }
    if (type == ShapeType::kNull) {
        *value = HxCore::Variant::Null();
        return S_OK;
    }
    const CLSID geometryClass = GeometryClass(type);
    if (geometryClass == GUID_NULL) {
        return Corrupt();
    }
    LONG size = 0;
    // A null count is not accepted here, because a missing shape has already been dealt with
    // through its type.
    if (const HRESULT hr = ReadByteCount(stream, false, &size); FAILED(hr)) {
        return hr;
    }
    Vector<BYTE> bytes(static_cast<size_t>(size));
    if (size > 0) {
        if (const HRESULT hr = HxStreamRead(stream, bytes.data(), static_cast<ULONG>(size), nullptr);
            FAILED(hr)) {
            return hr;
        }
    }
    ComPtr<IGeometry> geometry;
    if (const HRESULT hr = CreateHostObject(geometryClass, &geometry); FAILED(hr)) {
        return hr;
    }
    // A size of 0 gives a newly created, empty geometry with no Import call. It stays distinct
    // from a missing shape, which became a Null value above.
    if (size > 0) {
        ComPtr<IShapeBuffer> buffer;
        if (FAILED(geometry.As(&buffer))) {
            return Corrupt();
        }
        if (const HRESULT hr = buffer->Import(size, bytes.data()); FAILED(hr)) {
            // Running out of memory says nothing about the stream, so it keeps its own code; any
            // other failure to import means the bytes are not a shape.
            return hr == E_OUTOFMEMORY ? RaiseOutOfMemory(IPersistStream::kIid) : Corrupt();
        }
    }
    if (reference) {
        if (const HRESULT hr = geometry->putref_SpatialReference(reference); FAILED(hr)) {
            return hr;
        }
    }
    // Detach gives the reference up without releasing it, and the Variant takes it over. Passing
    // geometry.Get() instead would leave two owners for one reference.
    HxCore::Variant shape;
    shape.vt = VT_UNKNOWN;
    shape.punkVal = geometry.Detach();
    *value = std::move(shape);
    return S_OK;
}

// i32 n (-1: null) and the n bytes of a BLOB value, which is a byte array or a stream.
HRESULT WriteBlob(IStream* stream, const HxCore::Variant& value) noexcept {
    // Both an empty and a Null value are saved as -1 and come back as Null. A BLOB of no bytes is
    // saved as 0 and comes back as an empty array.
    if (value.IsEmptyOrNull()) {
        return HxStreamWrite(stream, static_cast<int32_t>(-1));
    }
    if (value.vt == (VT_ARRAY | VT_UI1)) {
        const HxCore::SafeArray array(value);
        // The format has room for one length, so an array of several dimensions could not be
        // restored and is refused, as is a variant with no array in it.
        if (!array.Array() || SafeArrayGetDim(array.Array()) != 1) {
            return Refuse(E_FAIL, u"A BLOB value cannot be saved.");
        }
        return WriteBytes(stream, array.Data(), array.Count());
    }
    ComPtr<IStream> source;
    if ((value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) || !value.punkVal ||
        FAILED(value.punkVal->QueryInterface(IID_PPV_ARGS(source.GetAddressOf())))) {
        return Refuse(E_FAIL, u"A BLOB value cannot be saved.");
    }
    // The source is rewound first, so the whole stream is saved wherever its position was, and the
    // size is then the number of bytes from its start. The old position is not restored: after a
    // successful save the source stands at its end.
    uint64_t size = 0;
    if (FAILED(source->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr)) ||
        FAILED(platform::stream::Remaining(source.Get(), &size)) || size > kMaxValueBytes) {
        return Refuse(E_FAIL, u"A BLOB value cannot be saved.");
    }
    return Guarded(IPersistStream::kIid, [&] {
        // The bytes are read in full before the count is written, so a source that fails halfway
        // leaves no partial value in the target stream.
        Vector<BYTE> bytes(static_cast<size_t>(size));
        if (size > 0) {
            if (const HRESULT hr =
                    HxStreamRead(source.Get(), bytes.data(), static_cast<ULONG>(size), nullptr);
                FAILED(hr)) {
                return hr;
            }
        }
        return WriteBytes(stream, bytes.data(), bytes.size());
    });
}

// Whatever form the value had when it was saved, a byte array or a stream, it comes back as a byte
// array.
HRESULT ReadBlob(IStream* stream, HxCore::Variant* value) noexcept {
    LONG size = 0;
    if (const HRESULT hr = ReadByteCount(stream, true, &size); FAILED(hr)) {
        return hr;
    }
    if (size < 0) {
        *value = HxCore::Variant::Null();
        return S_OK;
    }
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
    if (!array) {
        return RaiseOutOfMemory(IPersistStream::kIid);
    }
    // The array is handed to bytes before anything is read into it, so the early returns below
    // leave its release to the Variant.
    VARIANT raw;
    VariantInit(&raw);
    raw.vt = VT_ARRAY | VT_UI1;
    raw.parray = array;
    HxCore::Variant bytes;
    (void)bytes.Attach(&raw);
    if (size > 0) {
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(array, &data))) {
            return Corrupt();
        }
        // The result is checked after SafeArrayUnaccessData and not before. A return with the data
        // still locked would keep the array from being destroyed.
        const HRESULT hr = HxStreamRead(stream, data, static_cast<ULONG>(size), nullptr);
        (void)SafeArrayUnaccessData(array);
        if (FAILED(hr)) {
            return hr;
        }
    }
    *value = std::move(bytes);
    return S_OK;
}

// ---- Class definitions

// name, row class (GUID_NULL: none), input, output, min and max count, i32 field count and per field: the
// field, its i32 usage flags and its match candidates (object record, absent when none).
HRESULT WriteDefinition(IStream* stream, IClassDefinition* definition) noexcept {
    // The properties are collected first and then written in one go, so a getter that fails leaves
    // no part of the definition in the stream.
    HxCore::BString name;
    ComPtr<IUID> classId;
    GUID rowClass = GUID_NULL;
    VARIANT_BOOL input = VARIANT_FALSE;
    VARIANT_BOOL output = VARIANT_FALSE;
    LONG minCount = 0;
    LONG maxCount = 0;
    ComPtr<IFields> fields;
    LONG count = 0;
    HRESULT hr = definition->get_Name(&name);
    if (SUCCEEDED(hr)) {
        hr = definition->get_ClassID(classId.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = ReadUid(classId.Get(), &rowClass);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->get_IsInput(&input);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->get_IsOutput(&output);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->get_MinCount(&minCount);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->get_MaxCount(&maxCount);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->get_Fields(fields.GetAddressOf());
    }
    // A definition without a field collection is saved with a count of 0, and the loop below then
    // does not touch the null pointer.
    if (SUCCEEDED(hr) && fields) {
        hr = fields->get_FieldCount(&count);
    }
    if (SUCCEEDED(hr)) {
        hr = WriteValues(stream, name.View(), rowClass, input != VARIANT_FALSE, output != VARIANT_FALSE,
                         minCount, maxCount, count);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<IField> field;
        // Usage and candidates are looked up by field name and not by position, so the name is
        // fetched first. Both are read before the field is written.
        HxCore::BString fieldName;
        LONG usage = 0;
        ComPtr<IStringArray> candidates;
        hr = fields->get_Field(i, field.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = field->get_Name(&fieldName);
        }
        if (SUCCEEDED(hr)) {
            hr = definition->get_FieldUsage(fieldName, &usage);
        }
        if (SUCCEEDED(hr)) {
            hr = definition->get_MatchCandidates(fieldName, candidates.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = WriteField(stream, field.Get());
        }
        if (SUCCEEDED(hr)) {
            hr = WriteValue(stream, usage);
        }
        if (SUCCEEDED(hr)) {
            // FALSE is passed whatever the caller of WriteContext asked for, so candidates are not
            // told to clear their dirty state. A null pointer gives the absent record that
            // kMinDefinitionFieldBytes allows for.
            hr = SaveObject(candidates.Get(), stream, FALSE);
        }
    }
    return hr;
}

HRESULT ReadDefinition(IStream* stream,
                       ISpatialReference* reference,
                       ComPtr<IClassDefinition>* made) noexcept {
    HxCore::BString name;
    GUID rowClass = GUID_NULL;
    bool input = false;
    bool output = false;
    int32_t minCount = 0;
    int32_t maxCount = 0;
    LONG count = 0;
    HRESULT hr = ReadValues(stream, &name, &rowClass, &input, &output, &minCount, &maxCount);
    if (SUCCEEDED(hr)) {
        // At least 52 bytes per field: 28 for the field, 4 for the usage flags and 20 for an
        // absent candidates record. With 120 bytes left, at most 2 fields are accepted.
        hr = ReadCount(stream, kMinDefinitionFieldBytes, &count);
    }
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IClassDefinition> definition;
    ComPtr<IFields> fields;
    hr = CreateHostObject(CLSID_ClassDefinition, &definition);
    if (SUCCEEDED(hr)) {
        hr = CreateHostObject(CLSID_Fields, &fields);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_Name(name);
    }
    // GUID_NULL was written for a definition without a row class, so ClassID is left unset instead
    // of being given a UID of zeros.
    if (SUCCEEDED(hr) && rowClass != GUID_NULL) {
        ComPtr<IUID> classId;
        hr = MakeUid(rowClass, &classId);
        if (SUCCEEDED(hr)) {
            hr = definition->putref_ClassID(classId.Get());
        }
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_IsInput(input ? VARIANT_TRUE : VARIANT_FALSE);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_IsOutput(output ? VARIANT_TRUE : VARIANT_FALSE);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_MinCount(minCount);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_MaxCount(maxCount);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->putref_Fields(fields.Get());
    }
    // The three parts of each entry are read from the stream before any of them is applied. The
    // field is then added ahead of its usage and candidates, which the definition files under the
    // field's name.
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<IField> field;
        int32_t usage = 0;
        ComPtr<IStringArray> candidates;
        HxCore::BString fieldName;
        hr = ReadField(stream, reference, &field);
        if (SUCCEEDED(hr)) {
            hr = HxStreamRead(stream, &usage);
        }
        if (SUCCEEDED(hr)) {
            hr = LoadObject(candidates.GetAddressOf(), stream);
        }
        if (SUCCEEDED(hr)) {
            hr = fields->AddField(field.Get());
        }
        if (SUCCEEDED(hr)) {
            // The name is asked of the field object, because ReadField returns the object and not
            // the text it read.
            hr = field->get_Name(&fieldName);
        }
        // Usage 0 and absent candidates are not put, so the definition keeps its initial state for
        // such a field.
        if (SUCCEEDED(hr) && usage != 0) {
            hr = definition->put_FieldUsage(fieldName, usage);
        }
        if (SUCCEEDED(hr) && candidates) {
            hr = definition->putref_MatchCandidates(fieldName, candidates.Get());
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    *made = std::move(definition);
    return S_OK;
}

// ---- Classes

HRESULT WriteClass(IStream* stream, const PersistedContext::Class& entry) noexcept {
    // The rows are read straight from the TableStore, which only the concrete InMemoryTable gives
    // access to, so a table of another implementation cannot be saved.
    InMemoryTable* table = dynamic_cast<InMemoryTable*>(entry.table.Get());
    if (!table) {
        return Refuse(E_FAIL, u"Only the host's in-memory classes can be saved.");
    }
    const TableStore& store = table->Store();
    HxCore::BString name;
    HxCore::BString alias;
    HRESULT hr = table->get_Name(&name);
    if (SUCCEEDED(hr)) {
        hr = table->get_AliasName(&alias);
    }
    // A borrowed pointer with no reference of its own; the table's definition record keeps the
    // object alive while it is being written. Null means the class was not made from a definition.
    IClassDefinition* definition = table->DefinitionRecordOf()->definition.Get();
    if (SUCCEEDED(hr)) {
        // Two names are saved: the one the context files the class under and the table's own.
        // ReadClass gives the first to the entry and the second to the new table.
        hr = WriteValues(stream, View(entry.name), name.View(), alias.View(), table->RowClass(),
                         definition != nullptr);
    }
    if (SUCCEEDED(hr) && definition) {
        hr = WriteDefinition(stream, definition);
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, static_cast<int32_t>(store.FieldCount()));
    }
    // The fields come from the store even when a definition was written, so fields the table
    // gained later are saved too. Their order here is also the order of the values in each row.
    for (size_t i = 0; SUCCEEDED(hr) && i < store.FieldCount(); ++i) {
        hr = WriteField(stream, store.Field(i).field.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = WriteValues(stream, static_cast<int32_t>(store.NextOid()),
                         static_cast<int32_t>(store.RowCount()));
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Rows have to come out in ascending object id, because ReadRows refuses an id that is not
    // greater than the one before.
    for (const auto& [oid, row] : store.AllRows()) {
        if (hr = HxStreamWrite(stream, static_cast<int32_t>(oid)); FAILED(hr)) {
            return hr;
        }
        for (size_t i = 0; i < store.FieldCount(); ++i) {
            const LONG type = store.Field(i).type;
            // The object id stands in front of the row, so its column would only repeat it.
            // ReadRows skips the column in the same way; skipping on one side alone would shift
            // the values after it.
            if (type == FieldType::kOID) {
                continue;
            }
            hr = type == FieldType::kGeometry ? WriteShape(stream, row[i])
                 : type == FieldType::kBlob   ? WriteBlob(stream, row[i])
                                              : row[i].Write(stream);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

// The class of the saved fields in workspace, made from definition when there is one.
HRESULT MakeClass(MemoryWorkspace* workspace,
                  const HxCore::BString& name,
                  REFGUID rowClass,
                  IClassDefinition* definition,
                  const Vector<ComPtr<IField>>& fields,
                  ComPtr<ITable>* table) {
    // The definition decides the class here, while name and rowClass serve the other path below.
    // With a definition of 4 fields and 5 saved ones, FindField reports the first 4 as present and
    // only the fifth is added.
    if (definition) {
        HRESULT hr = CreateClassFromDefinition(definition, static_cast<IWorkspace*>(workspace),
                                               table->ReleaseAndGetAddressOf());
        // Fields added to the class after it was made (template fields) are not in its definition.
        for (size_t i = 0; SUCCEEDED(hr) && i < fields.size(); ++i) {
            HxCore::BString fieldName;
            LONG index = -1;
            hr = fields[i]->get_Name(&fieldName);
            if (SUCCEEDED(hr)) {
                hr = (*table)->FindField(fieldName, &index);
            }
            if (SUCCEEDED(hr) && index < 0) {
                hr = (*table)->AddField(fields[i].Get());
            }
        }
        return hr;
    }
    ComPtr<IFields> collection;
    HRESULT hr = CreateHostObject(CLSID_Fields, &collection);
    // Stays null unless a geometry field turns up, so it both names the shape field and tells a
    // feature class from a plain table.
    HxCore::BString shapeName;
    for (size_t i = 0; SUCCEEDED(hr) && i < fields.size(); ++i) {
        LONG type = 0;
        hr = fields[i]->get_Type(&type);
        if (SUCCEEDED(hr) && type == FieldType::kGeometry) {
            hr = fields[i]->get_Name(&shapeName);
        }
        if (SUCCEEDED(hr)) {
            hr = collection->AddField(fields[i].Get());
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    // A plain table is made without a row class, so the GUID that was read is not used on this
    // path.
    if (shapeName.IsNull()) {
        return workspace->CreateTable(name, collection.Get(), table->ReleaseAndGetAddressOf());
    }
    ComPtr<IUID> rowClassId;
    HxCore::BString keyword;
    if (hr = MakeUid(rowClass, &rowClassId); FAILED(hr)) {
        return hr;
    }
    if (hr = MakeText(u"", keyword); FAILED(hr)) {
        return hr;
    }
    ComPtr<IFeatureClass> featureClass;
    // The feature type is fixed because a class record does not store one.
    hr = workspace->CreateFeatureClass(name, collection.Get(), rowClassId.Get(), nullptr,
                                       FeatureType::kSimple, shapeName, keyword, featureClass.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    *table = ComPtr<ITable>(static_cast<ITable*>(featureClass.Get()));
    return S_OK;
}

HRESULT ReadRows(IStream* stream,
                 ISpatialReference* reference,
                 const Vector<ComPtr<IField>>& fields,
                 InMemoryTable* table) {
    // Rows are put into the store directly, without going through the table's interfaces, so the
    // checks below are what keeps ids and values consistent.
    TableStore& store = table->Store();
    // Where each saved field's values go, and how they were written.
    Vector<LONG> index(fields.size(), -1);
    Vector<LONG> type(fields.size(), 0);
    for (size_t i = 0; i < fields.size(); ++i) {
        HxCore::BString fieldName;
        HRESULT hr = fields[i]->get_Name(&fieldName);
        if (SUCCEEDED(hr)) {
            hr = fields[i]->get_Type(&type[i]);
        }
        if (FAILED(hr)) {
            return hr;
        }
        // The store may hold the columns in another order than the stream. If the fields were
        // saved as A, B, C and the store has A, C, B, index becomes 0, 2, 1, and the second value
        // of a row goes to column 2.
        index[i] = store.FindField(fieldName.View());
        // The test for a negative index has to stand first, since -1 cast to size_t would reach
        // far outside the fields. A column of another type is refused because the saved type
        // decides how the values are read.
        if (index[i] < 0 || store.Field(static_cast<size_t>(index[i])).type != type[i]) {
            return Corrupt();
        }
    }
    int32_t nextOid = 0;
    LONG rowCount = 0;
    HRESULT hr = HxStreamRead(stream, &nextOid);
    if (SUCCEEDED(hr)) {
        hr = ReadCount(stream, kMinRowBytes, &rowCount);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Ids start at 1 and stay below nextOid, so there can be at most nextOid - 1 rows. With
    // nextOid 4, three rows pass and four do not; an empty table with nextOid 1 passes.
    if (nextOid < 1 || rowCount >= nextOid) {
        return Corrupt();
    }
    // Starting at 0 makes the test below refuse ids of 0 and less for the first row too. Gaps are
    // accepted: with nextOid 6, the ids 1, 3, 4 pass, while 1, 3, 3 and 1, 6 are refused.
    int32_t previous = 0;
    for (LONG r = 0; r < rowCount; ++r) {
        int32_t oid = 0;
        if (hr = HxStreamRead(stream, &oid); FAILED(hr)) {
            return hr;
        }
        // Ascending and below the counter, as a table hands them out.
        if (oid <= previous || oid >= nextOid) {
            return Corrupt();
        }
        previous = oid;
        // Columns the stream has no values for, such as the object id, keep what NewRow gave them.
        TableStore::Row row = store.NewRow();
        for (size_t i = 0; i < fields.size(); ++i) {
            if (type[i] == FieldType::kOID) {
                continue;
            }
            HxCore::Variant value;
            hr = type[i] == FieldType::kGeometry ? ReadShape(stream, reference, &value)
                 : type[i] == FieldType::kBlob   ? ReadBlob(stream, &value)
                                                 : value.Read(stream);
            if (FAILED(hr)) {
                return hr;
            }
            HxCore::Variant converted;
            // The value is converted to the column's type before it is stored. One that does not
            // fit marks the stream as corrupt, while a lack of memory keeps its own code.
            if (hr = store.Convert(static_cast<size_t>(index[i]), value, &converted); FAILED(hr)) {
                return hr == E_OUTOFMEMORY ? RaiseOutOfMemory(IPersistStream::kIid) : Corrupt();
            }
            row[static_cast<size_t>(index[i])] = std::move(converted);
        }
        store.Put(oid, std::move(row));
    }
    // Done after the rows and with the saved counter, not the highest id. If row 5 was deleted
    // before saving, the rows end at 4 and nextOid is 6, so id 5 is not given out again.
    store.AdvanceOid(nextOid);
    return S_OK;
}

HRESULT ReadClass(IStream* stream,
                  ISpatialReference* reference,
                  MemoryWorkspace* workspace,
                  PersistedContext::Class* entry) {
    HxCore::BString containerName;
    HxCore::BString name;
    HxCore::BString alias;
    GUID rowClass = GUID_NULL;
    bool defined = false;
    HRESULT hr = ReadValues(stream, &containerName, &name, &alias, &rowClass, &defined);
    ComPtr<IClassDefinition> definition;
    if (SUCCEEDED(hr) && defined) {
        hr = ReadDefinition(stream, reference, &definition);
    }
    LONG count = 0;
    if (SUCCEEDED(hr)) {
        // At least 28 bytes per field, which also keeps the reserve below in proportion to the
        // size of the stream.
        hr = ReadCount(stream, kMinFieldBytes, &count);
    }
    if (FAILED(hr)) {
        return hr;
    }
    Vector<ComPtr<IField>> fields;
    fields.reserve(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> field;
        if (hr = ReadField(stream, reference, &field); FAILED(hr)) {
            return hr;
        }
        fields.push_back(std::move(field));
    }
    ComPtr<ITable> table;
    // The same field list serves twice: MakeClass builds the columns from it, and ReadRows uses it
    // to know the order and types of the saved values.
    if (hr = MakeClass(workspace, name, rowClass, definition.Get(), fields, &table); FAILED(hr)) {
        return hr;
    }
    // An empty alias is not put, so the table keeps the one it was created with.
    if (!alias.View().empty()) {
        if (hr = table->put_AliasName(alias); FAILED(hr)) {
            return hr;
        }
    }
    // The workspace made the class, so it is one of the host's in-memory tables.
    InMemoryTable* own = dynamic_cast<InMemoryTable*>(table.Get());
    if (!own) {
        return Corrupt();
    }
    // Rows come last, because ReadRows looks up each saved field among the columns of the finished
    // table.
    if (hr = ReadRows(stream, reference, fields, own); FAILED(hr)) {
        return hr;
    }
    // The entry is filled after everything else has worked, so a class that fails to load leaves
    // it untouched.
    entry->name.assign(containerName.View());
    entry->table = ComPtr<IUnknown>(static_cast<IUnknown*>(table.Get()));
    return S_OK;
}

// ---- The dataset

HRESULT WriteDataset(IStream* stream, INetworkDataset* dataset, BOOL clearDirty) noexcept {
    // Only the name of the dataset is saved, not its content; a context without a dataset gets an
    // absent object record, which ReadDataset turns back into null.
    if (!dataset) {
        return SaveObject(nullptr, stream, clearDirty);
    }
    ComPtr<IDatasetName> name;
    if (const HRESULT hr = dataset->get_FullName(name.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    // Writing an absent record here would make the context load as if it had never been bound, so
    // saving fails instead.
    if (!name) {
        return Refuse(E_FAIL, u"The network dataset has no name to be saved.");
    }
    return SaveObject(name.Get(), stream, clearDirty);
}

HRESULT ReadDataset(IStream* stream, ComPtr<INetworkDataset>* dataset) noexcept {
    ComPtr<IDatasetName> name;
    if (const HRESULT hr = LoadObject(name.GetAddressOf(), stream); FAILED(hr)) {
        return hr;
    }
    // The context was saved without a dataset, so the caller's pointer stays as it was passed,
    // which is null in ReadContext.
    if (!name) {
        return S_OK;
    }
    const HRESULT hr = name->Open(dataset->ReleaseAndGetAddressOf());
    // E_FAIL alone is taken as a dataset that cannot be reached; other failures, such as lack of
    // memory, end the load. The error information left by Open is cleared so that it does not
    // accompany a success.
    if (hr == E_FAIL) {
        // The dataset is no longer open: the context loads unbound and can be bound again.
        SetErrorInfo(0, nullptr);
        dataset->Reset();
        return S_OK;
    }
    return hr;
}

}  // namespace

// Each step runs only if the ones before it succeeded. A failure leaves the part already written
// in the stream, so the caller must discard it.
HRESULT WriteContext(const PersistedContext& context, IStream* stream, BOOL clearDirty) noexcept {
    HRESULT hr = HxStreamWrite(stream, kStreamVersion);
    if (SUCCEEDED(hr)) {
        hr = WriteString(stream, View(context.name));
    }
    if (SUCCEEDED(hr)) {
        hr = WriteDataset(stream, context.dataset.Get(), clearDirty);
    }
    if (SUCCEEDED(hr)) {
        // The count is written even when it is 0, because ReadContext expects it before it looks
        // for the solver.
        hr = HxStreamWrite(stream, static_cast<int32_t>(context.classes.size()));
    }
    for (size_t i = 0; SUCCEEDED(hr) && i < context.classes.size(); ++i) {
        hr = WriteClass(stream, context.classes[i]);
    }
    if (SUCCEEDED(hr)) {
        hr = SaveObject(context.solver.Get(), stream, clearDirty);
        // The solver is an object of any kind, and this code means it has no interface for saving
        // itself. The code is kept and a readable description is added; other failures pass
        // through unchanged.
        if (hr == E_NOINTERFACE) {
            hr = Refuse(hr, u"The solver cannot be saved.");
        }
    }
    if (SUCCEEDED(hr)) {
        hr = SaveObject(context.result.Get(), stream, clearDirty);
        if (hr == E_NOINTERFACE) {
            hr = Refuse(hr, u"The result cannot be saved.");
        }
    }
    return hr;
}

// The functions called from here allocate vectors and may throw, so the whole body runs inside
// Guarded. The caller's context is not touched before the last block, and the local smart pointers
// release what was loaded when a step fails.
HRESULT ReadContext(IStream* stream, PersistedContext* context) noexcept {
    return Guarded(IPersistStream::kIid, [&] {
        HRESULT hr = ReadFormatVersion(stream, kStreamVersion, u"Unknown solve context format.");
        if (FAILED(hr)) {
            return hr;
        }
        HxCore::BString name;
        if (hr = ReadString(stream, &name); FAILED(hr)) {
            return hr;
        }
        ComPtr<INetworkDataset> dataset;
        if (hr = ReadDataset(stream, &dataset); FAILED(hr)) {
            return hr;
        }
        // Shape fields take the spatial reference of the dataset the context is bound to again.
        ComPtr<ISpatialReference> reference;
        ComPtr<IGeoDataset> geoDataset;
        // A dataset that does not offer IGeoDataset is no error. The reference stays null, and
        // fields and shapes are then loaded without one.
        if (dataset && SUCCEEDED(dataset.As(&geoDataset)) && geoDataset) {
            if (hr = geoDataset->get_SpatialReference(reference.GetAddressOf()); FAILED(hr)) {
                return hr;
            }
        }
        LONG count = 0;
        // The smallest class record takes 42 bytes, so with 100 bytes left at most 2 classes are
        // accepted.
        if (hr = ReadCount(stream, kMinClassBytes, &count); FAILED(hr)) {
            return hr;
        }
        // One workspace, named after the context, holds all the classes. It has to exist before
        // the first ReadClass, which creates its table in it.
        ComPtr<MemoryWorkspace> workspace = MemoryWorkspace::Create(name.View(), false);
        if (!workspace) {
            return RaiseOutOfMemory(IPersistStream::kIid);
        }
        Vector<PersistedContext::Class> classes;
        classes.reserve(static_cast<size_t>(count));
        for (LONG i = 0; i < count; ++i) {
            PersistedContext::Class entry;
            if (hr = ReadClass(stream, reference.Get(), workspace.Get(), &entry); FAILED(hr)) {
                return hr;
            }
            classes.push_back(std::move(entry));
        }
        ComPtr<IUnknown> solver;
        // The solver is loaded as plain IUnknown, since nothing here depends on its kind, while
        // the result must offer ITQResult.
        if (hr = LoadObject(solver.GetAddressOf(), IID_IUnknown, stream, nullptr); FAILED(hr)) {
            return hr;
        }
        ComPtr<ITQResult> result;
        if (hr = LoadObject(result.GetAddressOf(), stream); FAILED(hr)) {
            return hr;
        }
        // Copying the name can run out of memory, so it stands before the moves: if it throws, the
        // caller's dataset, classes, solver, result and workspace are still the old ones.
        context->name.assign(name.View());
        context->dataset = std::move(dataset);
        context->classes = std::move(classes);
        context->solver = std::move(solver);
        context->result = std::move(result);
        // The caller gets a reference to the workspace next to the tables made in it, as the local
        // pointer lets go of its own when this function ends.
        context->workspace = ComPtr<IWorkspace>(static_cast<IWorkspace*>(workspace.Get()));
        return S_OK;
    });
}

// ReadContext does not call this; it needs a live context, which exists only after loading. A null
// result, or one without ITQResult2, has nothing to attach and counts as success.
HRESULT ReattachResult(ITQResult* result, ISolveContext* context) noexcept {
    if (!result) {
        return S_OK;
    }
    ComPtr<ITQResult2> attachable;
    if (FAILED(result->QueryInterface(IID_PPV_ARGS(attachable.GetAddressOf()))) || !attachable) {
        return S_OK;
    }
    // Has to be read before SetContext, which changes the flag.
    VARIANT_BOOL before = VARIANT_FALSE;
    if (const HRESULT hr = attachable->get_IsValid(&before); FAILED(hr)) {
        return hr;
    }
    // The result gets a holder made for this context first and the context itself after that. If a
    // call fails in between, the steps already done are not undone.
    ComPtr<IContextReference> holder;
    if (const HRESULT hr = CreateContextReference(context, holder.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = attachable->SetContextHolder(holder.Get()); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = attachable->SetContext(context); FAILED(hr)) {
        return hr;
    }
    // Re-pointing marks a result valid; a result saved not valid stays so.
    VARIANT_BOOL after = before;
    if (const HRESULT hr = attachable->get_IsValid(&after); FAILED(hr)) {
        return hr;
    }
    // A result saved as not valid reads false before and true after SetContext, so false is put
    // back. If both readings agree, nothing is written.
    if (after != before) {
        return attachable->put_IsValid(before);
    }
    return S_OK;
}

}  // namespace host
