#pragma once

// VARIANT and SAFEARRAY with the Windows layouts, the Automation constants, and the functions that create,
// copy, convert, compare and destroy them.
//
// A VARIANT owns what it holds: a BSTR, a reference on an IUnknown, a SAFEARRAY (VT_ARRAY). With VT_BYREF
// (only together with VT_ARRAY) it points at a SAFEARRAY pointer that somebody else owns. Supported types:
// EMPTY, NULL, I1, I2, I4, I8, UI1, UI2, UI4, UI8, INT, UINT, R4, R8, DATE, BSTR, BOOL, ERROR, UNKNOWN, and
// arrays; any other type code is DISP_E_BADVARTYPE.

#include <cstddef>

#include "platform/com/types.h"

struct IUnknown;
struct SAFEARRAY;

using FLOAT = float;
using DOUBLE = double;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_SAFEARRAY = 27,
    VT_CARRAY = 28,
    VT_USERDEFINED = 29,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_RECORD = 36,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;

    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        SAFEARRAY* parray;
        SAFEARRAY** pparray;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        PVOID byref;
        // Where Windows keeps a record's two pointers; unused (VT_RECORD is refused), it fixes the union at
        // 16 bytes so that a VARIANT is the 24 bytes that are copied and persisted as such.
        PVOID pvRecordPair[2];
    };
};

using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
using LPVARIANTARG = VARIANT*;

static_assert(sizeof(VARIANT) == 24);
static_assert(offsetof(VARIANT, vt) == 0 && offsetof(VARIANT, wReserved3) == 6);
static_assert(offsetof(VARIANT, llVal) == 8 && offsetof(VARIANT, bstrVal) == 8);

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

// The bounds are stored last dimension first, as on Windows: rgsabound[0] is the dimension whose index varies
// fastest in memory. The descriptor is allocated with room for cDims bounds.
struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
};

using LPSAFEARRAY = SAFEARRAY*;

static_assert(sizeof(SAFEARRAYBOUND) == 8);
static_assert(offsetof(SAFEARRAY, pvData) == 16 && offsetof(SAFEARRAY, rgsabound) == 24);

// SAFEARRAY features.
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_VARIANT = 0x0800;

// VariantChangeTypeEx flags. NOVALUEPROP and LOCALBOOL are accepted and have no effect.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
// Booleans become "True" and "False" instead of "-1" and "0".
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;
// The locale's own separators, never the user's overrides.
inline constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
inline constexpr USHORT VARIANT_LOCALBOOL = 0x10;

// VarBstrCmp and VarCmp flags.
inline constexpr ULONG NORM_IGNORECASE = 0x00000001;

// VarCmp and VarBstrCmp results.
inline constexpr HRESULT VARCMP_LT = 0;
inline constexpr HRESULT VARCMP_EQ = 1;
inline constexpr HRESULT VARCMP_GT = 2;
inline constexpr HRESULT VARCMP_NULL = 3;

// Locale identifiers. User default, system default and neutral all mean the user locale with its overrides;
// any identifier other than these, 1031 and 1033 is E_INVALIDARG.
inline constexpr LCID LOCALE_NEUTRAL = 0x0000;
inline constexpr LCID LOCALE_INVARIANT = 0x007F;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

// VARIANT life cycle.
void VariantInit(VARIANTARG* value) noexcept;
// Frees what the value owns and leaves VT_EMPTY; a locked array is DISP_E_ARRAYISLOCKED and stays.
HRESULT VariantClear(VARIANTARG* value) noexcept;
// Deep copy: BSTR duplicated, array copied, IUnknown AddRef'd. On failure the destination is unchanged.
HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source) noexcept;

// Conversion under the user locale (VariantChangeType) or the given one. destination may equal source; on
// failure the destination is unchanged.
HRESULT VariantChangeType(VARIANTARG* destination,
                          const VARIANTARG* source,
                          USHORT flags,
                          VARTYPE vt) noexcept;
HRESULT VariantChangeTypeEx(
    VARIANTARG* destination, const VARIANTARG* source, LCID lcid, USHORT flags, VARTYPE vt) noexcept;

// VARCMP_LT, VARCMP_EQ, VARCMP_GT or VARCMP_NULL, else a failure code. flags: NORM_IGNORECASE.
HRESULT VarCmp(const VARIANT* left, const VARIANT* right, LCID lcid, ULONG flags) noexcept;
HRESULT VarBstrCmp(BSTR left, BSTR right, LCID lcid, ULONG flags) noexcept;

// SAFEARRAY. bounds passes the dimensions first to last; indices passes them in the stored order (indices[0]
// for the last dimension). Element types: the scalar VARIANT types (not EMPTY or NULL) and VT_VARIANT.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) noexcept;
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) noexcept;
HRESULT SafeArrayDestroy(SAFEARRAY* array) noexcept;
UINT SafeArrayGetDim(SAFEARRAY* array) noexcept;
UINT SafeArrayGetElemsize(SAFEARRAY* array) noexcept;
// dim counts from 1 (the first dimension).
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound) noexcept;
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound) noexcept;
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) noexcept;
HRESULT SafeArrayLock(SAFEARRAY* array) noexcept;
HRESULT SafeArrayUnlock(SAFEARRAY* array) noexcept;
// Locks the array and gives its data; SafeArrayUnaccessData unlocks it.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) noexcept;
HRESULT SafeArrayUnaccessData(SAFEARRAY* array) noexcept;
// element: the address of a value of the element type. A BSTR, IUnknown or VARIANT element is copied out
// (the caller frees it); PutElement takes a BSTR or IUnknown* itself, not its address, and copies it in.
HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* element) noexcept;
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, void* element) noexcept;
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, const LONG* indices, void** element) noexcept;
// Deep copy; a null array gives a null copy.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) noexcept;

namespace platform::com {

// Whether vt (without VT_ARRAY or VT_BYREF) is a scalar type that a VARIANT can hold.
bool IsSupportedScalarType(VARTYPE vt) noexcept;

// Whether a VARIANT of type vt is supported at all.
bool IsSupportedVariantType(VARTYPE vt) noexcept;

// Bytes of a value of a fixed-size type (VT_I1 to VT_UI8, VT_INT, VT_UINT, VT_R4, VT_R8, VT_DATE, VT_BOOL,
// VT_ERROR); 0 for every other type.
ULONG ScalarSize(VARTYPE vt) noexcept;

// A new one-dimensional array, lower bound 0, holding copies of count plain elements of type vt.
HRESULT SafeArrayFromElements(VARTYPE vt, const void* elements, ULONG count, SAFEARRAY** array) noexcept;

// Total number of elements over all dimensions.
ULONG SafeArrayElementCount(const SAFEARRAY* array) noexcept;

// Value equality of the foundation Variant: both NULL, both EMPTY, both numeric with equal values (BOOL as
// -1/0, DATE as its number), or both texts with equal units (null equals empty). Anything else is unequal.
bool VariantValuesEqual(const VARIANT& a, const VARIANT& b) noexcept;

}  // namespace platform::com
