/*
 * Moves location values between COM objects and the named fields of a table row. The row functions
 * find their fields by name in the TableStore and check each index against the length of the row
 * before touching it. The writers convert into temporaries with the store's own conversion and
 * swap the results into the row only after the last step that can fail, so a failed call leaves
 * the row unchanged. The readers build a new object or number from the row and leave the row
 * alone. No state is kept between calls, and the store is only read.
 */
#include "host/data/LocationFieldBinding.h"

#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "host/core/errors.h"
#include "host/interfaces/host_guids.h"
#include "host/location/LocationRanges.h"
#include "host/location/NetworkLocation.h"
#include "platform/com/interfaces.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/safearray_holder.h"
#include "platform/hxcore/variant.h"

namespace host {

namespace {

constexpr std::u16string_view kSourceId = u"SourceID";
constexpr std::u16string_view kSourceOid = u"SourceOID";
constexpr std::u16string_view kPosAlong = u"PosAlong";
constexpr std::u16string_view kSideOfEdge = u"SideOfEdge";
constexpr std::u16string_view kEid = u"EID";
constexpr std::u16string_view kLocations = u"Locations";
// The order must match the value array given to PutSnapValues, which pairs names and values by
// position: x, y, z, distance.
constexpr std::array<std::u16string_view, 4> kSnapFields = {u"SnapX", u"SnapY", u"SnapZ",
                                                            u"DistanceToNetworkInMeters"};

// Larger "Locations" streams are refused before anything is read.
constexpr uint64_t kMaxLocationsBytes = 64u << 20;

// value converted to the type of field index; failures raised with iid.
HRESULT ConvertInto(const TableStore& store,
                    LONG index,
                    const HxCore::Variant& value,
                    REFIID iid,
                    HxCore::Variant* out) noexcept {
    // The store decides whether the value fits the field. Running out of memory is raised
    // separately, so that it is not reported as a value that does not fit.
    const HRESULT hr = store.Convert(static_cast<size_t>(index), value, out);
    if (hr == E_OUTOFMEMORY) {
        return RaiseOutOfMemory(iid);
    }
    if (FAILED(hr)) {
        return RaiseError(hr, iid, u"A location value does not fit its field.");
    }
    return S_OK;
}

// The value as an integer (LONG) or double; null gives fallback. False for a value that is no number.
template <typename T>
bool ReadNumber(const HxCore::Variant& value, std::type_identity_t<T> fallback, T* out) noexcept {
    // T is deduced from out alone, because type_identity_t keeps fallback out of deduction. That
    // lets GetRowNumber pass a plain 0 for both the LONG and the double form.
    static_assert(std::is_same_v<T, LONG> || std::is_same_v<T, double>);
    if (value.IsEmptyOrNull()) {
        *out = fallback;
        return true;
    }
    // ChangeType converts in place, so it works on a copy and the row's value keeps its type. Text
    // such as "12" is read as 12, while "abc" fails the conversion and gives false.
    HxCore::Variant copy(value);
    if (FAILED(copy.ChangeType(std::is_same_v<T, LONG> ? VT_I4 : VT_R8))) {
        return false;
    }
    if constexpr (std::is_same_v<T, LONG>) {
        *out = copy.lVal;
    } else {
        *out = copy.dblVal;
    }
    return true;
}

// The number in the named traversal field of row; null or no number is an error.
template <typename T>
HRESULT GetRowNumber(const TableStore& store,
                     const TableStore::Row& row,
                     std::u16string_view field,
                     T* value) noexcept {
    const LONG index = store.FindField(field);
    // FindField gives a negative index for a name the class lacks. The second test covers a row
    // holding fewer values than the store has fields, which would otherwise be read past its end.
    if (index < 0 || static_cast<size_t>(index) >= row.size()) {
        return RaiseError(E_FAIL, ITraversalRow::kIid, u"The class lacks that traversal field.");
    }
    const HxCore::Variant& held = row[static_cast<size_t>(index)];
    // Null is refused before ReadNumber sees it, so the fallback 0 is never handed out as if it
    // were a stored number.
    if (held.IsEmptyOrNull() || !ReadNumber(held, 0, value)) {
        return RaiseError(E_FAIL, ITraversalRow::kIid, u"The traversal field holds no number.");
    }
    return S_OK;
}

// The snap values (x, y, z, distance) into those of the snap fields the class has; all converted before
// any is stored, so a failure leaves the row as it was.
HRESULT PutSnapValues(const TableStore& store,
                      TableStore::Row* row,
                      const std::array<double, 4>& given) noexcept {
    // Works in two passes: the first finds the fields and converts, the second stores. With only
    // SnapX and SnapY in the class, at indexes 4 and 5, indexes becomes {4, 5, -1, -1}; x and y
    // are stored, z and the distance are dropped, and the result is S_OK.
    std::array<HxCore::Variant, 4> converted;
    std::array<LONG, 4> indexes{};
    bool any = false;
    for (size_t i = 0; i < kSnapFields.size(); ++i) {
        indexes[i] = store.FindField(kSnapFields[i]);
        if (indexes[i] < 0 || static_cast<size_t>(indexes[i]) >= row->size()) {
            // -1 marks a field to skip and also replaces an index beyond the row's end, so the
            // storing pass needs to test only the sign.
            indexes[i] = -1;
            continue;
        }
        any = true;
        if (const HRESULT hr =
                ConvertInto(store, indexes[i], HxCore::Variant(given[i]), ISnapRow::kIid, &converted[i]);
            FAILED(hr)) {
            return hr;
        }
    }
    if (!any) {
        return RaiseError(E_FAIL, ISnapRow::kIid, u"The class has no snap fields.");
    }
    // Nothing in this pass can fail. Swap leaves the old field values in converted, which releases
    // them on return.
    for (size_t i = 0; i < indexes.size(); ++i) {
        if (indexes[i] >= 0) {
            (*row)[static_cast<size_t>(indexes[i])].Swap(converted[i]);
        }
    }
    return S_OK;
}

// The bytes of a BLOB value: a byte array, or a stream read from its start (throws std::bad_alloc).
HRESULT BlobBytes(const HxCore::Variant& value, Vector<uint8_t>* bytes) {
    bytes->clear();
    if (value.vt == (VT_ARRAY | VT_UI1)) {
        const HxCore::SafeArray array(value);
        // Only a one-dimensional array can be copied as a single run of Count() bytes. A variant
        // typed as a byte array but holding no array is refused here too.
        if (!array.Array() || SafeArrayGetDim(array.Array()) != 1) {
            return RaiseError(E_FAIL, ILocationRangesRow::kIid, u"The Locations value is not a byte array.");
        }
        const uint8_t* data = static_cast<const uint8_t*>(array.Data());
        bytes->assign(data, data + array.Count());
        return S_OK;
    }
    ComPtr<IStream> stream;
    if ((value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) || !value.punkVal ||
        FAILED(value.punkVal->QueryInterface(IID_PPV_ARGS(stream.GetAddressOf())))) {
        return RaiseError(E_FAIL, ILocationRangesRow::kIid,
                          u"The Locations value is neither bytes nor a stream.");
    }
    // The stream may have been read before and its position is shared by its users, so it is
    // rewound first; otherwise Remaining would count only the bytes after the current position.
    LARGE_INTEGER start{};
    uint64_t size = 0;
    if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr)) ||
        FAILED(platform::stream::Remaining(stream.Get(), &size))) {
        return RaiseError(E_FAIL, ILocationRangesRow::kIid, u"The Locations stream cannot be read.");
    }
    // The limit is tested before the resize, so an oversized stream costs no allocation. It also
    // keeps the size, at most 67,108,864 bytes, within the ULONG that Read takes.
    if (size > kMaxLocationsBytes) {
        return RaiseError(E_FAIL, ILocationRangesRow::kIid, u"The Locations stream is too large.");
    }
    bytes->resize(static_cast<size_t>(size));
    ULONG read = 0;
    // A read that succeeds but delivers fewer bytes than announced counts as a failure, so the
    // decoder never gets a buffer with an unfilled tail. An empty stream skips the read and gives
    // no bytes.
    if (size > 0 && (FAILED(stream->Read(bytes->data(), static_cast<ULONG>(size), &read)) || read != size)) {
        return RaiseError(E_FAIL, ILocationRangesRow::kIid, u"The Locations stream cannot be read.");
    }
    return S_OK;
}

}  // namespace

bool AnswersNetworkLocation(REFCLSID rowClass) noexcept {
    return rowClass == CLSID_PointLocationFeature;
}

bool AnswersLocationRanges(REFCLSID rowClass) noexcept {
    return rowClass == CLSID_LineAndPolygonLocationFeature;
}

// Decided by the fields present, not by the row class as in the two tests above, so a table of any
// row class can qualify. PosAlong and SideOfEdge are not required.
bool AnswersTraversalRow(const TableStore& store) noexcept {
    return store.FindField(kSourceId) >= 0 && store.FindField(kSourceOid) >= 0 && store.FindField(kEid) >= 0;
}

HRESULT PutRowNetworkLocation(const TableStore& store,
                              TableStore::Row* row,
                              INetworkLocation* location) noexcept {
    // The order SourceID, SourceOID, PosAlong, SideOfEdge is repeated in given below; the loops
    // pair the two arrays by position, so both must change together.
    const std::array<LONG, 4> indexes = {store.FindField(kSourceId), store.FindField(kSourceOid),
                                         store.FindField(kPosAlong), store.FindField(kSideOfEdge)};
    // All four fields are required, unlike the snap fields, where missing ones are skipped. This
    // runs before the null test, so a class without the fields gives E_FAIL even when location is
    // null.
    for (const LONG index : indexes) {
        if (index < 0 || static_cast<size_t>(index) >= row->size()) {
            return RaiseError(E_FAIL, INetworkLocationRow::kIid,
                              u"The class lacks a network location field (SourceID, SourceOID, PosAlong or "
                              u"SideOfEdge).");
        }
    }
    if (!location) {
        return RaiseError(E_INVALIDARG, INetworkLocationRow::kIid, u"No network location given.");
    }
    NetworkLocationValues values;
    if (const HRESULT hr = ReadNetworkLocation(location, &values); FAILED(hr)) {
        return hr;
    }
    const std::array<HxCore::Variant, 4> given = {HxCore::Variant(static_cast<int32_t>(values.sourceId)),
                                                  HxCore::Variant(static_cast<int32_t>(values.sourceOid)),
                                                  HxCore::Variant(values.posAlong),
                                                  HxCore::Variant(static_cast<int32_t>(values.side))};
    // Every value is converted before any is written, so a refused value leaves the row as it was.
    std::array<HxCore::Variant, 4> converted;
    for (size_t i = 0; i < indexes.size(); ++i) {
        if (const HRESULT hr =
                ConvertInto(store, indexes[i], given[i], INetworkLocationRow::kIid, &converted[i]);
            FAILED(hr)) {
            return hr;
        }
    }
    // Past this point nothing can fail, so the four fields change together or not at all.
    for (size_t i = 0; i < indexes.size(); ++i) {
        (*row)[static_cast<size_t>(indexes[i])].Swap(converted[i]);
    }
    return S_OK;
}

HRESULT GetRowNetworkLocation(const TableStore& store,
                              const TableStore::Row& row,
                              INetworkLocation** location) noexcept {
    *location = nullptr;
    const std::array<LONG, 4> indexes = {store.FindField(kSourceId), store.FindField(kSourceOid),
                                         store.FindField(kPosAlong), store.FindField(kSideOfEdge)};
    for (const LONG index : indexes) {
        if (index < 0 || static_cast<size_t>(index) >= row.size()) {
            return RaiseError(E_FAIL, INetworkLocationRow::kIid,
                              u"The class lacks a network location field (SourceID, SourceOID, PosAlong or "
                              u"SideOfEdge).");
        }
    }
    // A default-constructed value supplies the fallback for each null field separately. A row with
    // SourceID 3 and a null PosAlong gives source id 3 with the default position, not an error.
    const NetworkLocationValues unlocated;
    NetworkLocationValues values;
    if (!ReadNumber(row[static_cast<size_t>(indexes[0])], unlocated.sourceId, &values.sourceId) ||
        !ReadNumber(row[static_cast<size_t>(indexes[1])], unlocated.sourceOid, &values.sourceOid) ||
        !ReadNumber(row[static_cast<size_t>(indexes[2])], unlocated.posAlong, &values.posAlong) ||
        !ReadNumber(row[static_cast<size_t>(indexes[3])], unlocated.side, &values.side)) {
        return RaiseError(E_FAIL, INetworkLocationRow::kIid, u"A network location field holds no number.");
    }
    return MakeNetworkLocation(values, location);
}

HRESULT SetRowSnap(const TableStore& store, TableStore::Row* row, IPoint* point, double distance) noexcept {
    if (!point) {
        return RaiseError(E_INVALIDARG, ISnapRow::kIid, u"No snapped point given.");
    }
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    if (FAILED(point->get_X(&x)) || FAILED(point->get_Y(&y))) {
        return RaiseError(E_INVALIDARG, ISnapRow::kIid, u"The snapped point has no coordinates.");
    }
    // Z is optional: a point that fails to give one, or gives NaN, is stored with z 0. A failure
    // to read x or y refuses the whole call.
    if (FAILED(point->get_Z(&z)) || std::isnan(z)) {
        z = 0.0;
    }
    return PutSnapValues(store, row, {x, y, z, distance});
}

HRESULT ClearRowSnap(const TableStore& store, TableStore::Row* row) noexcept {
    // Clearing writes zeros, not nulls, so a cleared snap reads the same as a snap at 0, 0, 0 with
    // distance 0.
    return PutSnapValues(store, row, {0.0, 0.0, 0.0, 0.0});
}

HRESULT PutRowRanges(const TableStore& store, TableStore::Row* row, ILocationRanges* ranges) noexcept {
    const LONG index = store.FindField(kLocations);
    if (index < 0 || static_cast<size_t>(index) >= row->size()) {
        return RaiseError(E_FAIL, ILocationRangesRow::kIid, u"The class has no Locations field.");
    }
    if (!ranges) {
        return RaiseError(E_INVALIDARG, ILocationRangesRow::kIid, u"No location ranges given.");
    }
    // Encoding allocates memory and this function is noexcept, so the work runs inside Guarded,
    // which is given the IID for raising failures.
    return Guarded(ILocationRangesRow::kIid, [&] {
        LocationRangesValues values;
        if (const HRESULT hr = ReadLocationRanges(ranges, &values); FAILED(hr)) {
            return hr;
        }
        const Vector<uint8_t> bytes = EncodeLocationRanges(values);
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        if (!array) {
            return RaiseOutOfMemory(ILocationRangesRow::kIid);
        }
        HxCore::Variant value;
        VARIANT raw;
        VariantInit(&raw);
        raw.vt = VT_ARRAY | VT_UI1;
        raw.parray = array;
        // From here value owns the array, so the early returns below need no cleanup of their own.
        // The pointer array is still used, but only while value lives.
        value.Attach(&raw);
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(array, &data))) {
            return RaiseError(E_FAIL, ILocationRangesRow::kIid, u"The Locations value cannot be written.");
        }
        // Access locks the array, and a locked array cannot be destroyed, so the unlock has to
        // come before value is released.
        std::memcpy(data, bytes.data(), bytes.size());
        (void)SafeArrayUnaccessData(array);
        HxCore::Variant converted;
        if (const HRESULT hr = ConvertInto(store, index, value, ILocationRangesRow::kIid, &converted);
            FAILED(hr)) {
            return hr;
        }
        (*row)[static_cast<size_t>(index)].Swap(converted);
        return S_OK;
    });
}

HRESULT GetRowRanges(const TableStore& store, const TableStore::Row& row, ILocationRanges** ranges) noexcept {
    *ranges = nullptr;
    const LONG index = store.FindField(kLocations);
    if (index < 0 || static_cast<size_t>(index) >= row.size()) {
        return RaiseError(E_FAIL, ILocationRangesRow::kIid, u"The class has no Locations field.");
    }
    return Guarded(ILocationRangesRow::kIid, [&] {
        const HxCore::Variant& value = row[static_cast<size_t>(index)];
        LocationRangesValues values;
        // A null field skips decoding and leaves values as constructed, so the caller gets an
        // empty ranges object, not an error.
        if (!value.IsEmptyOrNull()) {
            Vector<uint8_t> bytes;
            if (const HRESULT hr = BlobBytes(value, &bytes); FAILED(hr)) {
                return hr;
            }
            // The decoder may set a message naming the fault; the general text is used when it
            // leaves error null.
            const char16_t* error = nullptr;
            const HRESULT hr = DecodeLocationRanges(bytes, &values, &error);
            if (hr == E_OUTOFMEMORY) {
                return RaiseOutOfMemory(ILocationRangesRow::kIid);
            }
            if (FAILED(hr)) {
                return RaiseError(hr, ILocationRangesRow::kIid,
                                  error ? error : u"The Locations value is malformed.");
            }
        }
        return MakeLocationRanges(std::move(values), ranges);
    });
}

HRESULT GetRowInteger(const TableStore& store,
                      const TableStore::Row& row,
                      std::u16string_view field,
                      LONG* value) noexcept {
    // The type of value selects the LONG form of GetRowNumber; GetRowDouble selects the double
    // form the same way.
    return GetRowNumber(store, row, field, value);
}

HRESULT GetRowDouble(const TableStore& store,
                     const TableStore::Row& row,
                     std::u16string_view field,
                     double* value) noexcept {
    return GetRowNumber(store, row, field, value);
}

}  // namespace host
