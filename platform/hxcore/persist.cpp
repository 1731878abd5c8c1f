/*
 * Writes and reads binary records of numbers, texts, VARIANTs, arrays and COM objects on an
 * IStream, in little-endian order. Single values and texts go through the raw HxStreamRead and
 * HxStreamWrite, which turn a short transfer into an error. Variant and object records call one
 * another, since a VARIANT may hold an object whose Load reads more VARIANTs, so a count per
 * thread bounds the nesting on reading. Counts taken from a stream are compared with the bytes
 * that remain before memory is allocated for them.
 */
#include "platform/hxcore/persist.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/hxcore/variant.h"

// Texts are copied as UTF-16 unit arrays; that is their little-endian byte form only on a little-endian host.
static_assert(std::endian::native == std::endian::little);

namespace {

// The unsigned type of the same width, through which values are split into bytes.
template <typename T>
using Bits = std::conditional_t<
    sizeof(T) == 1,
    uint8_t,
    std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;

// Splits the value by shifting, lowest byte first, so an int32_t of -2 goes out as FE FF FF FF.
// The bit_cast lets float and double take the same path as the integers.
template <typename T>
HRESULT WriteValue(IStream* stream, T value) noexcept {
    const Bits<T> bits = std::bit_cast<Bits<T>>(value);
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    return HxStreamWrite(stream, bytes, sizeof(T), nullptr);
}

// Mirror of WriteValue. *value is assigned only after all its bytes have arrived, so a failed read
// leaves the caller's variable as it was.
template <typename T>
HRESULT ReadValue(IStream* stream, T* value) noexcept {
    if (!value) {
        return E_POINTER;
    }
    uint8_t bytes[sizeof(T)];
    const HRESULT hr = HxStreamRead(stream, bytes, sizeof(T), nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    Bits<T> bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        // Narrow types are promoted to int by the shift and the OR, hence the cast back to
        // Bits<T>.
        bits = static_cast<Bits<T>>(bits | (Bits<T>{bytes[i]} << (8 * i)));
    }
    *value = std::bit_cast<T>(bits);
    return S_OK;
}

// A text's count is its number of UTF-16 units; a BSTR of odd byte length b, which units cannot describe,
// has the count -2 - b (from -3 down, below the -1 of null) and its b bytes.
int32_t OddByteCount(int64_t bytes) noexcept {
    // 3 bytes become -5, and ReadTextBytes gets the 3 back as -2 - (-5).
    return static_cast<int32_t>(-2 - bytes);
}

// The byte count of a text that follows in the stream: -1 for null, else a count whose bytes are all there.
HRESULT ReadTextBytes(IStream* stream, int64_t* bytes) noexcept {
    int32_t n = 0;
    HRESULT hr = HxStreamRead(stream, &n);
    if (FAILED(hr)) {
        return hr;
    }
    // A count of 4 means 4 units, so 8 bytes; -5 means 3 raw bytes; the -1 of null gives a
    // meaningless -2 here, which the last assignment replaces. The arithmetic is done in 64 bits
    // because doubling a large n would overflow int32_t.
    const int64_t count = n < -1 ? -2 - int64_t{n} : int64_t{n} * int64_t{sizeof(char16_t)};
    // WriteString stores even byte lengths as unit counts, so a negative count that decodes to an
    // even length, such as -4 for 2 bytes, is not a valid record.
    if (n < -1 && count % 2 == 0) {
        return E_FAIL;
    }
    // Checked here so that both ReadString overloads can allocate by this count without asking for
    // more than the stream holds. Null and empty texts need no such query.
    if (count > 0) {
        uint64_t remaining = 0;
        hr = platform::stream::Remaining(stream, &remaining);
        if (FAILED(hr)) {
            return hr;
        }
        if (static_cast<uint64_t>(count) > remaining) {
            return E_FAIL;
        }
    }
    *bytes = n == -1 ? -1 : count;
    return S_OK;
}

// Writes the unit count and then the units without a terminator. An empty text is the count 0
// alone, and units is not looked at, so it may be null then.
HRESULT WriteUnits(IStream* stream, const char16_t* units, size_t count) noexcept {
    if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return E_INVALIDARG;
    }
    HRESULT hr = HxStreamWrite(stream, static_cast<int32_t>(count));
    if (FAILED(hr) || count == 0) {
        return hr;
    }
    // Written in pieces: a count of units may exceed the byte count of one call.
    constexpr size_t kPieceUnits = 1u << 30;
    // A full piece of 2^30 units is 2^31 bytes, which still fits a ULONG; the largest count
    // allowed above, 2^31 - 1 units, takes two pieces.
    for (size_t done = 0; done < count && SUCCEEDED(hr); done += kPieceUnits) {
        const size_t piece = std::min(kPieceUnits, count - done);
        hr = HxStreamWrite(stream, units + done, static_cast<ULONG>(piece * sizeof(char16_t)), nullptr);
    }
    return hr;
}

// Marker that follows the CLSID in an object record. LoadObject accepts only two pairings: a real
// CLSID with the present marker, or CLSID_NULL with the absent one.
constexpr uint32_t kObjectPresent = 1;
constexpr uint32_t kObjectAbsent = 0;

// Arrays of VARIANTs nest; a record deeper than this is refused, so a hostile stream cannot exhaust the
// stack.
constexpr int kMaxVariantDepth = 32;

// Reading, records nest through one another too: a VARIANT holds an object record, whose object reads
// VARIANTs and object records of its own. One count per thread covers every level of either kind, so no
// kind starts a count of its own inside another. A VARIANT record as deep as a writer makes it is read
// when it stands alone.
constexpr int kMaxReadNesting = kMaxVariantDepth + 1;

// Number of ReadNesting scopes alive on this thread. It changes only through that class, so it is
// back at 0 once the outermost read has returned, on failure paths too.
thread_local int tReadNesting = 0;

// One level of nested reading on this thread, for the scope it lives in.
class ReadNesting {
public:
    // The count goes up even past the limit, because the destructor lowers it in either case.
    // Creating the object does not stop anything by itself: the caller must test Within() before
    // it reads on.
    ReadNesting() noexcept : within_(++tReadNesting <= kMaxReadNesting) {}

    ~ReadNesting() { --tReadNesting; }

    // A copy would lower the count twice for a single increment.
    ReadNesting(const ReadNesting&) = delete;
    ReadNesting& operator=(const ReadNesting&) = delete;

    bool Within() const noexcept { return within_; }

private:
    bool within_;
};

using platform::com::ScalarSize;

// An array record can hold fixed-size scalars, copied as raw bytes, and three kinds of variable
// length that are written one element at a time.
bool IsArrayElementType(VARTYPE vt) noexcept {
    return ScalarSize(vt) > 0 || vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_VARIANT;
}

// The fewest bytes one element takes in a record: an empty text is its count, an absent object its CLSID
// and marker, a VARIANT at least its type.
uint64_t MinimumElementBytes(VARTYPE vt) noexcept {
    // ReadArrayBody divides by this result, so it must not be 0. Its callers have passed vt
    // through IsArrayElementType first, which leaves only scalars with a positive size for the
    // default case.
    switch (vt) {
        case VT_BSTR:
            return 4;
        case VT_UNKNOWN:
            // 16 bytes of CLSID and 4 bytes of marker.
            return 20;
        case VT_VARIANT:
            return 2;
        default:
            return ScalarSize(vt);
    }
}

// Scalars are kept in the low bytes of the VARIANT's value, which on a little-endian host is their stream
// form.
HRESULT WriteScalar(IStream* stream, const void* value, ULONG size) noexcept {
    // Only size bytes are copied, so the rest must be 0 before the value is narrowed to its own
    // width.
    uint64_t bits = 0;
    std::memcpy(&bits, value, size);
    switch (size) {
        case 1:
            return HxStreamWrite(stream, static_cast<uint8_t>(bits));
        case 2:
            return HxStreamWrite(stream, static_cast<uint16_t>(bits));
        case 4:
            return HxStreamWrite(stream, static_cast<uint32_t>(bits));
        default:
            return HxStreamWrite(stream, bits);
    }
}

// Unlocks an array taken with SafeArrayAccessData when the scope ends.
class ArrayAccess {
public:
    // The result goes out through hr because a constructor cannot return one. On failure array_
    // becomes null, which keeps the destructor from unlocking an array that was never locked.
    ArrayAccess(SAFEARRAY* array, HRESULT* hr) noexcept : array_(array) {
        *hr = SafeArrayAccessData(array, &data_);
        if (FAILED(*hr)) {
            array_ = nullptr;
        }
    }

    ~ArrayAccess() {
        if (array_) {
            (void)SafeArrayUnaccessData(array_);
        }
    }

    // A copy would unlock the same array a second time.
    ArrayAccess(const ArrayAccess&) = delete;
    ArrayAccess& operator=(const ArrayAccess&) = delete;

    uint8_t* Data() const noexcept { return static_cast<uint8_t*>(data_); }

private:
    SAFEARRAY* array_;
    void* data_ = nullptr;
};

// Declared ahead because VARIANTs contain arrays and arrays contain VARIANTs.
HRESULT WriteVariant(IStream* stream, const VARIANT& value, int depth) noexcept;
HRESULT ReadVariant(IStream* stream, VARIANT* value) noexcept;

// Writes the dimension count, the lower bound, the element count and then the elements;
// WriteVariant has already written the type. A vector of three 4-byte scalars takes 12 bytes of
// header and 12 of data. The checks on the array all come before its header, so a refused array
// adds nothing after the type.
HRESULT WriteArrayBody(IStream* stream, SAFEARRAY* array, VARTYPE element, int depth) noexcept {
    if (!array) {
        // A null array keeps its type and holds nothing: dimension count 0.
        return HxStreamWrite(stream, uint32_t{0});
    }
    // The record has room for one lower bound and one count, so only one-dimensional arrays can be
    // written.
    if (SafeArrayGetDim(array) != 1) {
        return E_INVALIDARG;
    }
    // The elements are cast according to the VARIANT's type, so the array's own type must agree
    // with it. An array that cannot tell its type passes here, and for scalars the element size is
    // compared next.
    VARTYPE stored = VT_EMPTY;
    if (SUCCEEDED(SafeArrayGetVartype(array, &stored)) && stored != element) {
        return DISP_E_BADVARTYPE;
    }
    const ULONG size = ScalarSize(element);
    if (size > 0 && SafeArrayGetElemsize(array) != size) {
        return DISP_E_BADVARTYPE;
    }
    LONG lowerBound = 0;
    HRESULT hr = SafeArrayGetLBound(array, 1, &lowerBound);
    if (FAILED(hr)) {
        return hr;
    }
    const ULONG count = platform::com::SafeArrayElementCount(array);
    // Holds the data locked until the function returns, after the last element has been written.
    ArrayAccess access(array, &hr);
    if (FAILED(hr)) {
        return hr;
    }
    hr = HxStreamWrite(stream, uint32_t{1});
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, lowerBound);
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, count);
    }
    const uint8_t* data = access.Data();
    if (size > 0) {
        // Plain elements are their stream form already; written in pieces that fit one call.
        const uint64_t total = uint64_t{count} * size;
        constexpr uint64_t kPiece = 1u << 30;
        for (uint64_t done = 0; done < total && SUCCEEDED(hr); done += kPiece) {
            const uint64_t piece = std::min(kPiece, total - done);
            hr = HxStreamWrite(stream, data + done, static_cast<ULONG>(piece), nullptr);
        }
        return hr;
    }
    // These elements vary in length, so each goes through its own record function; the first
    // failure ends the loop.
    for (ULONG i = 0; i < count && SUCCEEDED(hr); ++i) {
        switch (element) {
            case VT_BSTR:
                hr = WriteString(stream, reinterpret_cast<const BSTR*>(data)[i]);
                break;
            case VT_UNKNOWN:
                hr = SaveObject(reinterpret_cast<IUnknown* const*>(data)[i], stream, FALSE);
                break;
            default:
                // Only a VARIANT inside an array adds a level here, which is how the recursion
                // reaches the limit in WriteVariant.
                hr = WriteVariant(stream, reinterpret_cast<const VARIANT*>(data)[i], depth + 1);
                break;
        }
    }
    return hr;
}

// Writes the type and then the value. The outermost record has depth 0 and depth 32 is the last
// one accepted, so a writer can nest 33 VARIANTs, the number that kMaxReadNesting admits on
// reading.
HRESULT WriteVariant(IStream* stream, const VARIANT& value, int depth) noexcept {
    if (depth > kMaxVariantDepth) {
        return E_INVALIDARG;
    }
    VARTYPE vt = value.vt;
    if (vt & VT_ARRAY) {
        // A reference to an array is written as the array it refers to.
        SAFEARRAY* array = value.parray;
        if (vt & VT_BYREF) {
            // A null reference counts as a null array: it keeps its element type and is written
            // with dimension count 0.
            array = value.pparray ? *value.pparray : nullptr;
            vt = static_cast<VARTYPE>(vt & ~VT_BYREF);
        }
        const VARTYPE element = static_cast<VARTYPE>(vt & ~VT_ARRAY);
        if (!IsArrayElementType(element)) {
            return DISP_E_BADVARTYPE;
        }
        const HRESULT hr = HxStreamWrite(stream, vt);
        return FAILED(hr) ? hr : WriteArrayBody(stream, array, element, depth);
    }
    const ULONG size = ScalarSize(vt);
    // Types that have neither a scalar size nor a branch below are refused before the type is
    // written, so they leave nothing in the stream.
    if (size == 0 && vt != VT_EMPTY && vt != VT_NULL && vt != VT_BSTR && vt != VT_UNKNOWN) {
        return DISP_E_BADVARTYPE;
    }
    HRESULT hr = HxStreamWrite(stream, vt);
    if (FAILED(hr)) {
        return hr;
    }
    if (size > 0) {
        // The members of a VARIANT's value share one address, so the address of llVal serves for a
        // scalar of each width.
        return WriteScalar(stream, &value.llVal, size);
    }
    if (vt == VT_BSTR) {
        return WriteString(stream, value.bstrVal);
    }
    if (vt == VT_UNKNOWN) {
        return SaveObject(value.punkVal, stream, FALSE);
    }
    // VT_EMPTY and VT_NULL are complete with their type alone.
    return S_OK;
}

// Reads what WriteArrayBody writes. A dimension count of 0 succeeds with *out null, and *out is
// set to an array only when all its elements have been read.
HRESULT ReadArrayBody(IStream* stream, VARTYPE element, SAFEARRAY** out) noexcept {
    *out = nullptr;
    uint32_t dims = 0;
    HRESULT hr = HxStreamRead(stream, &dims);
    if (FAILED(hr) || dims == 0) {
        return hr;
    }
    if (dims != 1) {
        return E_FAIL;
    }
    int32_t lowerBound = 0;
    uint32_t count = 0;
    hr = HxStreamRead(stream, &lowerBound);
    if (SUCCEEDED(hr)) {
        hr = HxStreamRead(stream, &count);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The last index must fit int32_t: a lower bound of 2147483647 allows one element but not two.
    // The sum is formed in 64 bits so that it cannot wrap.
    if (count > 0 && int64_t{lowerBound} + (int64_t{count} - 1) > std::numeric_limits<int32_t>::max()) {
        return E_FAIL;
    }
    uint64_t remaining = 0;
    hr = platform::stream::Remaining(stream, &remaining);
    if (FAILED(hr)) {
        return hr;
    }
    // With 100 bytes left, at most 25 texts of 4 bytes or more can follow, so a count of 26 is
    // refused before the array is allocated.
    if (count > remaining / MinimumElementBytes(element)) {
        return E_FAIL;
    }
    SAFEARRAY* array = SafeArrayCreateVector(element, lowerBound, count);
    if (!array) {
        return E_OUTOFMEMORY;
    }
    {
        // The enclosing block ends this access before SafeArrayDestroy runs below, because an
        // array that is still locked cannot be destroyed.
        ArrayAccess access(array, &hr);
        uint8_t* data = access.Data();
        const ULONG size = ScalarSize(element);
        // The raw reads fill the data as one packed block, so the array's real element size must
        // match the size used in the stream.
        if (SUCCEEDED(hr) && size > 0 && SafeArrayGetElemsize(array) != size) {
            hr = DISP_E_BADVARTYPE;
        }
        if (SUCCEEDED(hr) && size > 0) {
            // count * size is at most what remains in the stream, so it fits the count of one read when the
            // stream is a memory stream; pieces keep larger streams correct too.
            const uint64_t total = uint64_t{count} * size;
            constexpr uint64_t kPiece = 1u << 30;
            for (uint64_t done = 0; done < total && SUCCEEDED(hr); done += kPiece) {
                const uint64_t piece = std::min(kPiece, total - done);
                hr = HxStreamRead(stream, data + done, static_cast<ULONG>(piece), nullptr);
            }
        }
        // The test of hr also covers a failed lock, in which case data must not be used; size == 0
        // leaves this loop to texts, objects and VARIANTs.
        for (ULONG i = 0; SUCCEEDED(hr) && size == 0 && i < count; ++i) {
            switch (element) {
                case VT_BSTR:
                    hr = ReadString(stream, reinterpret_cast<BSTR*>(data) + i);
                    break;
                case VT_UNKNOWN:
                    // A null object in the record succeeds and leaves a null element.
                    hr = LoadObject(reinterpret_cast<IUnknown**>(data) + i, IID_IUnknown, stream, nullptr);
                    break;
                default:
                    hr = ReadVariant(stream, reinterpret_cast<VARIANT*>(data) + i);
                    break;
            }
        }
    }
    // Destroying the array also releases the texts, objects and VARIANTs read into it before the
    // failure.
    if (FAILED(hr)) {
        (void)SafeArrayDestroy(array);
        return hr;
    }
    *out = array;
    return S_OK;
}

// Reads one record into value, which holds nothing; on failure value still holds nothing.
HRESULT ReadVariant(IStream* stream, VARIANT* value) noexcept {
    // Lives until this record is finished, so the arrays and objects inside it count on top of
    // this level. Past the limit the call fails before it reads a byte.
    const ReadNesting level;
    if (!level.Within()) {
        return E_FAIL;
    }
    VARTYPE vt = VT_EMPTY;
    HRESULT hr = HxStreamRead(stream, &vt);
    if (FAILED(hr)) {
        return hr;
    }
    if (vt & VT_ARRAY) {
        const VARTYPE element = static_cast<VARTYPE>(vt & ~VT_ARRAY);
        if (!IsArrayElementType(element)) {
            return E_FAIL;
        }
        SAFEARRAY* array = nullptr;
        hr = ReadArrayBody(stream, element, &array);
        if (FAILED(hr)) {
            return hr;
        }
        // Type and pointer are set only after the body has been read, so value does not claim an
        // array it lacks when the read fails.
        value->vt = vt;
        value->parray = array;
        return S_OK;
    }
    const ULONG size = ScalarSize(vt);
    if (size > 0) {
        uint8_t bytes[8] = {};
        hr = HxStreamRead(stream, bytes, size, nullptr);
        if (FAILED(hr)) {
            return hr;
        }
        // Clears the whole 8 bytes first, so a narrow scalar leaves no stale bytes above it.
        value->llVal = 0;
        std::memcpy(&value->llVal, bytes, size);
        value->vt = vt;
        return S_OK;
    }
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
            value->vt = vt;
            return S_OK;
        case VT_BSTR: {
            // Read into a local so that value still holds nothing if the text is cut short.
            BSTR text = nullptr;
            hr = ReadString(stream, &text);
            if (FAILED(hr)) {
                return hr;
            }
            value->vt = VT_BSTR;
            value->bstrVal = text;
            return S_OK;
        }
        case VT_UNKNOWN: {
            IUnknown* object = nullptr;
            // This may succeed with a null object, and value then becomes a VT_UNKNOWN holding
            // null, just as WriteVariant was given it.
            hr = LoadObject(&object, IID_IUnknown, stream, nullptr);
            if (FAILED(hr)) {
                return hr;
            }
            value->vt = VT_UNKNOWN;
            value->punkVal = object;
            return S_OK;
        }
        // The length of an unknown type's data is unknown too, so it cannot be skipped and the
        // record has to fail.
        default:
            return E_FAIL;
    }
}

}  // namespace

// Reads all of size or fails. IStream::Read may report success with fewer bytes, which becomes
// STG_E_READFAULT here; *read, when asked for, tells how many arrived even then. A size of 0 does
// not touch the stream and permits a null buffer.
HRESULT HxStreamRead(IStream* stream, void* buffer, ULONG size, ULONG* read) noexcept {
    if (read) {
        *read = 0;
    }
    if (!stream || (!buffer && size > 0)) {
        return E_POINTER;
    }
    ULONG got = 0;
    const HRESULT hr = size > 0 ? stream->Read(buffer, size, &got) : S_OK;
    if (read) {
        *read = got;
    }
    if (FAILED(hr)) {
        return hr;
    }
    return got == size ? S_OK : STG_E_READFAULT;
}

// Follows the same contract as the raw read: a partial write becomes STG_E_WRITEFAULT, and
// *written tells how much went out even on failure. Callers that pass null for written need only
// look at the HRESULT.
HRESULT HxStreamWrite(IStream* stream, const void* buffer, ULONG size, ULONG* written) noexcept {
    if (written) {
        *written = 0;
    }
    if (!stream || (!buffer && size > 0)) {
        return E_POINTER;
    }
    ULONG put = 0;
    const HRESULT hr = size > 0 ? stream->Write(buffer, size, &put) : S_OK;
    if (written) {
        *written = put;
    }
    if (FAILED(hr)) {
        return hr;
    }
    return put == size ? S_OK : STG_E_WRITEFAULT;
}

// In this and the following overloads the type of the caller's variable decides how many bytes are
// consumed, so changing that type changes the stream format.
HRESULT HxStreamRead(IStream* stream, int8_t* value) noexcept {
    return ReadValue(stream, value);
}

HRESULT HxStreamRead(IStream* stream, uint8_t* value) noexcept {
    return ReadValue(stream, value);
}

HRESULT HxStreamRead(IStream* stream, int16_t* value) noexcept {
    return ReadValue(stream, value);
}

HRESULT HxStreamRead(IStream* stream, uint16_t* value) noexcept {
    return ReadValue(stream, value);
}

HRESULT HxStreamRead(IStream* stream, int32_t* value) noexcept {
    return ReadValue(stream, value);
}

HRESULT HxStreamRead(IStream* stream, uint32_t* value) noexcept {
    return ReadValue(stream, value);
}

HRESULT HxStreamRead(IStream* stream, int64_t* value) noexcept {
    return ReadValue(stream, value);
}

HRESULT HxStreamRead(IStream* stream, uint64_t* value) noexcept {
    return ReadValue(stream, value);
}

HRESULT HxStreamRead(IStream* stream, float* value) noexcept {
    return ReadValue(stream, value);
}

HRESULT HxStreamRead(IStream* stream, double* value) noexcept {
    return ReadValue(stream, value);
}

// Rebuilds the GUID field by field: Data1, Data2 and Data3 are little-endian numbers, while Data4
// is 8 plain bytes in order. *value is left alone on failure.
HRESULT HxStreamRead(IStream* stream, GUID* value) noexcept {
    if (!value) {
        return E_POINTER;
    }
    uint8_t bytes[16];
    const HRESULT hr = HxStreamRead(stream, bytes, sizeof(bytes), nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    GUID g{};
    g.Data1 = uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
              (uint32_t{bytes[3]} << 24);
    g.Data2 = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
    g.Data3 = static_cast<uint16_t>(bytes[6] | (bytes[7] << 8));
    std::memcpy(g.Data4, bytes + 8, 8);
    *value = g;
    return S_OK;
}

// For the writing overloads the static type of the argument sets the width. Callers therefore
// spell it out, as in uint32_t{0} or a cast to int32_t, and those casts are part of the format.
HRESULT HxStreamWrite(IStream* stream, int8_t value) noexcept {
    return WriteValue(stream, value);
}

HRESULT HxStreamWrite(IStream* stream, uint8_t value) noexcept {
    return WriteValue(stream, value);
}

HRESULT HxStreamWrite(IStream* stream, int16_t value) noexcept {
    return WriteValue(stream, value);
}

HRESULT HxStreamWrite(IStream* stream, uint16_t value) noexcept {
    return WriteValue(stream, value);
}

HRESULT HxStreamWrite(IStream* stream, int32_t value) noexcept {
    return WriteValue(stream, value);
}

HRESULT HxStreamWrite(IStream* stream, uint32_t value) noexcept {
    return WriteValue(stream, value);
}

HRESULT HxStreamWrite(IStream* stream, int64_t value) noexcept {
    return WriteValue(stream, value);
}

HRESULT HxStreamWrite(IStream* stream, uint64_t value) noexcept {
    return WriteValue(stream, value);
}

HRESULT HxStreamWrite(IStream* stream, float value) noexcept {
    return WriteValue(stream, value);
}

HRESULT HxStreamWrite(IStream* stream, double value) noexcept {
    return WriteValue(stream, value);
}

// A Data1 of 0x11223344 goes out as 44 33 22 11. The 16 bytes are gathered first and sent in one
// write.
HRESULT HxStreamWrite(IStream* stream, REFGUID value) noexcept {
    uint8_t bytes[16];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value.Data1 >> (8 * i));
    }
    bytes[4] = static_cast<uint8_t>(value.Data2);
    bytes[5] = static_cast<uint8_t>(value.Data2 >> 8);
    bytes[6] = static_cast<uint8_t>(value.Data3);
    bytes[7] = static_cast<uint8_t>(value.Data3 >> 8);
    std::memcpy(bytes + 8, value.Data4, 8);
    return HxStreamWrite(stream, bytes, sizeof(bytes), nullptr);
}

// Null is written as -1 and an empty text as 0, so the two come back as different values through
// the BSTR form of ReadString.
HRESULT WriteString(IStream* stream, BSTR text) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    if (!text) {
        return HxStreamWrite(stream, int32_t{-1});
    }
    // The length is taken in bytes because a BSTR may hold an odd number of them, which a length
    // in units would round away.
    const UINT bytes = SysStringByteLen(text);
    if (bytes % sizeof(char16_t) == 0) {
        return WriteUnits(stream, text, bytes / sizeof(char16_t));
    }
    // -2 - bytes must not drop below the int32_t minimum, which puts the limit at 2147483646 and
    // the longest odd text at 2147483645 bytes.
    if (int64_t{bytes} > -2 - int64_t{std::numeric_limits<int32_t>::min()}) {
        return E_INVALIDARG;
    }
    const HRESULT hr = HxStreamWrite(stream, OddByteCount(bytes));
    return FAILED(hr) ? hr : HxStreamWrite(stream, text, bytes, nullptr);
}

// A view has no null form here: an empty one is written as count 0, whatever its pointer.
HRESULT WriteString(IStream* stream, std::u16string_view text) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    return WriteUnits(stream, text.data(), text.size());
}

// S_OK with *text null means that a null was stored; an empty text comes back as an allocated BSTR
// of length 0. The caller frees the result with SysFreeString.
HRESULT ReadString(IStream* stream, BSTR* text) noexcept {
    if (!text) {
        return E_POINTER;
    }
    *text = nullptr;
    int64_t bytes = 0;
    HRESULT hr = ReadTextBytes(stream, &bytes);
    if (FAILED(hr) || bytes < 0) {
        return hr;
    }
    // One function counts in units and the other in bytes, and only the second can make an odd
    // length. Null as the source leaves the content to be filled by the read below.
    BSTR result = bytes % 2 == 0 ? SysAllocStringLen(nullptr, static_cast<UINT>(bytes / 2))
                                 : SysAllocStringByteLen(nullptr, static_cast<UINT>(bytes));
    if (!result) {
        return E_OUTOFMEMORY;
    }
    hr = HxStreamRead(stream, result, static_cast<ULONG>(bytes), nullptr);
    if (FAILED(hr)) {
        SysFreeString(result);
        return hr;
    }
    *text = result;
    return S_OK;
}

// A std::u16string cannot express null, so null and empty texts both give an empty string. The
// text is cleared first and swapped in last, so a failed read leaves it empty and not half filled.
HRESULT ReadString(IStream* stream, std::u16string* text) noexcept {
    if (!text) {
        return E_POINTER;
    }
    text->clear();
    int64_t bytes = 0;
    HRESULT hr = ReadTextBytes(stream, &bytes);
    if (FAILED(hr) || bytes <= 0) {
        return hr;
    }
    // Bytes that are not whole units are no text.
    if (bytes % 2 != 0) {
        return E_FAIL;
    }
    std::u16string result;
    try {
        result.resize(static_cast<size_t>(bytes / 2));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    hr = HxStreamRead(stream, result.data(), static_cast<ULONG>(bytes), nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    text->swap(result);
    return S_OK;
}

// The record is the CLSID, the marker and then whatever the object's Save writes; a null object
// takes 20 bytes, CLSID_NULL and marker 0. No length is stored, so a reader finds the next record
// only if Load consumes exactly what Save wrote.
HRESULT SaveObject(IUnknown* object, IStream* stream, BOOL clearDirty) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    if (!object) {
        HRESULT hr = HxStreamWrite(stream, CLSID_NULL);
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, kObjectAbsent);
        }
        return hr;
    }
    ComPtr<IPersistStream> persist;
    // The interface and the CLSID are obtained before the first write, so an object that lacks
    // either leaves the stream untouched.
    HRESULT hr = object->QueryInterface(IID_PPV_ARGS(persist.GetAddressOf()));
    if (FAILED(hr) || !persist) {
        return E_NOINTERFACE;
    }
    CLSID clsid{};
    hr = persist->GetClassID(&clsid);
    if (FAILED(hr)) {
        return hr;
    }
    hr = HxStreamWrite(stream, clsid);
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, kObjectPresent);
    }
    if (SUCCEEDED(hr)) {
        hr = persist->Save(stream, clearDirty);
    }
    return hr;
}

// Creates the object named by the CLSID, lets it load itself and then asks it for iid. S_OK with
// *object null means that a null was saved, so callers must test the pointer as well as the
// HRESULT.
HRESULT LoadObject(void** object, REFIID iid, IStream* stream, IUnknown* outer) noexcept {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (!stream) {
        return E_POINTER;
    }
    CLSID clsid{};
    HRESULT hr = HxStreamRead(stream, &clsid);
    if (FAILED(hr)) {
        return hr;
    }
    uint32_t marker = 0;
    hr = HxStreamRead(stream, &marker);
    if (FAILED(hr)) {
        return hr;
    }
    if (clsid == CLSID_NULL) {
        return marker == kObjectAbsent ? S_OK : E_FAIL;
    }
    if (marker != kObjectPresent) {
        return E_FAIL;
    }
    // Only a class already in the registry can be created: the stream picks among known classes and
    // never names code of its own.
    if (!platform::com::IsClassRegistered(clsid)) {
        return REGDB_E_CLASSNOTREG;
    }
    // Entered before the object is created because its Load may come back into this function or
    // into ReadVariant. Null records have returned already and use no level.
    const ReadNesting level;
    if (!level.Within()) {
        return E_FAIL;
    }
    ComPtr<IUnknown> created;
    // COM lets an aggregated object be created only through IUnknown, so iid is requested
    // separately at the end. The object belongs to created, which releases it on each failure
    // path.
    hr = HxCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                          reinterpret_cast<void**>(created.GetAddressOf()));
    if (FAILED(hr)) {
        return hr;
    }
    if (!created) {
        return E_FAIL;
    }
    ComPtr<IPersistStream> persist;
    if (FAILED(created->QueryInterface(IID_PPV_ARGS(persist.GetAddressOf()))) || !persist) {
        return E_NOINTERFACE;
    }
    hr = persist->Load(stream);
    if (FAILED(hr)) {
        return hr;
    }
    // Done last, so the caller receives an object only after its state has been loaded. The
    // reference obtained here keeps it alive when created lets go.
    hr = created->QueryInterface(iid, object);
    if (FAILED(hr)) {
        *object = nullptr;
    }
    return hr;
}

// Writes a 4-byte length and then a SaveObject record; null is the length 0 alone. The object is
// saved into a separate stream first, since the length must come before data whose size is known
// only afterwards. If that save fails, the target stream has received nothing.
HRESULT ExtraSafeWriteObject(IUnknown* object, IStream* stream, BOOL clearDirty) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    if (!object) {
        return HxStreamWrite(stream, uint32_t{0});
    }
    ComPtr<IStream> raw;
    HRESULT hr = platform::stream::CreateStream(raw.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IObjectStream> record;
    // Passes the target's document version on to the inner stream, on which the object's Save will
    // run.
    hr = platform::stream::CreateObjectStream(raw.Get(), HxStreamGetDocumentVersion(stream),
                                              record.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    hr = SaveObject(object, record.Get(), clearDirty);
    if (FAILED(hr)) {
        return hr;
    }
    STATSTG stat{};
    hr = raw->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) {
        return hr;
    }
    const uint64_t length = stat.cbSize.QuadPart;
    // The length field is 32 bits wide, so a longer record cannot be described.
    if (length > std::numeric_limits<uint32_t>::max()) {
        return E_FAIL;
    }
    hr = HxStreamWrite(stream, static_cast<uint32_t>(length));
    if (FAILED(hr)) {
        return hr;
    }
    LARGE_INTEGER start{};
    // Saving left the position at the end, and CopyTo starts from the current position.
    hr = raw->Seek(start, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    ULARGE_INTEGER copied{};
    ULARGE_INTEGER size{};
    size.QuadPart = length;
    hr = raw->CopyTo(stream, size, nullptr, &copied);
    if (FAILED(hr)) {
        return hr;
    }
    // CopyTo may succeed after copying less than asked, which would leave a record shorter than
    // its stated length.
    return copied.QuadPart == length ? S_OK : STG_E_WRITEFAULT;
}

// Reads the length, takes that many bytes out as a stream of their own and loads the object from
// there. S_FALSE with *object null reports a class that is not registered; the caller can read on,
// as the record has been consumed.
HRESULT ExtraSafeReadObject(void** object, REFIID iid, IStream* stream, IUnknown* outer) noexcept {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (!stream) {
        return E_POINTER;
    }
    uint32_t length = 0;
    HRESULT hr = HxStreamRead(stream, &length);
    // Length 0 is how a null object was written, so this returns S_OK with *object null.
    if (FAILED(hr) || length == 0) {
        return hr;
    }
    uint64_t remaining = 0;
    hr = platform::stream::Remaining(stream, &remaining);
    if (FAILED(hr)) {
        return hr;
    }
    if (length > remaining) {
        return E_FAIL;
    }
    ULARGE_INTEGER start{};
    // Moving by 0 from the current position only reports it. The value marks the first byte after
    // the length field and is needed if taking the record out fails.
    hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &start);
    if (FAILED(hr)) {
        return hr;
    }
    // The record is taken out whole before the object sees it: whatever the object reads, the outer
    // stream ends up just after the record, and a class that reads too far meets the record's end.
    ComPtr<IStream> bounded;
    hr = platform::stream::ReadIntoReadOnlyStream(stream, length, bounded.GetAddressOf());
    if (FAILED(hr)) {
        // Puts the stream just after the record in spite of the failure: a start of 100 and a
        // length of 40 give 140.
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<int64_t>(start.QuadPart + length);
        (void)stream->Seek(end, STREAM_SEEK_SET, nullptr);
        return hr;
    }
    ComPtr<IObjectStream> record;
    hr = platform::stream::CreateObjectStream(bounded.Get(), HxStreamGetDocumentVersion(stream),
                                              record.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    hr = LoadObject(object, iid, record.Get(), outer);
    return hr == REGDB_E_CLASSNOTREG ? S_FALSE : hr;
}

// Answers kCurrentDocumentVersion whenever the stream cannot tell: when it is null, does not offer
// IObjectStream, or fails the query. Callers therefore have no error to handle.
LONG HxStreamGetDocumentVersion(IStream* stream) noexcept {
    if (!stream) {
        return kCurrentDocumentVersion;
    }
    ComPtr<IObjectStream> objectStream;
    if (FAILED(stream->QueryInterface(IID_PPV_ARGS(objectStream.GetAddressOf()))) || !objectStream) {
        return kCurrentDocumentVersion;
    }
    LONG version = kCurrentDocumentVersion;
    if (FAILED(objectStream->get_DocumentVersion(&version))) {
        return kCurrentDocumentVersion;
    }
    return version;
}

// The table is indexed by document version, and versions outside it use the nearest end: with 3
// entries, version -1 gives table[0] and version 7 gives table[2]. -1 is returned when there is no
// table.
LONG HxStreamGetSaveVersion(LONG documentVersion, LONG count, const LONG* table) noexcept {
    if (count <= 0 || !table) {
        return -1;
    }
    return table[std::clamp(documentVersion, LONG{0}, count - 1)];
}

// The older table covers versions 0 to olderCount - 1 and the current table continues from
// olderCount. With 3 older and 2 current entries, version 1 gives older[1], version 3 gives
// current[0] and version 9 gives current[1].
LONG HxStreamGetVornSaveVersion(LONG documentVersion,
                                LONG currentCount,
                                const LONG* current,
                                LONG olderCount,
                                const LONG* older) noexcept {
    const LONG version = std::max(documentVersion, LONG{0});
    if (olderCount > 0 && older && version < olderCount) {
        return older[version];
    }
    if (currentCount <= 0 || !current) {
        return -1;
    }
    // If older is null while olderCount is positive, versions below olderCount give a negative
    // difference, which the clamp turns into current[0]. A negative olderCount is taken as 0 so
    // that it does not shift the index.
    const LONG index = std::clamp(version - std::max(olderCount, LONG{0}), LONG{0}, currentCount - 1);
    return current[index];
}

namespace HxCore {

// Starts the nesting count at 0. A failure part way through leaves the bytes already written in
// the stream.
HRESULT Variant::Write(IStream* stream) const noexcept {
    if (!stream) {
        return E_POINTER;
    }
    return WriteVariant(stream, *this, 0);
}

// Reads into a fresh Variant, since ReadVariant needs a target that holds nothing, and swaps only
// on success. A failed read therefore keeps the present value, although the stream position has
// moved.
HRESULT Variant::Read(IStream* stream) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    Variant read;
    const HRESULT hr = ReadVariant(stream, &read);
    if (FAILED(hr)) {
        return hr;
    }
    Swap(read);
    return S_OK;
}

}  // namespace HxCore
