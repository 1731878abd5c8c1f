// SAFEARRAY: a descriptor with its bounds, preceded by the element type, and a separate zeroed data block,
// both through the allocation hook.

#include <cstring>
#include <limits>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/os/memory.h"

namespace {

// The descriptor starts this far into its block; the element type sits in the four bytes just before it.
constexpr size_t kPrefix = 16;
// SafeArrayLock refuses to go past this count, and each accepted lock needs one SafeArrayUnlock
// before SafeArrayDestroy will free the array.
constexpr ULONG kMaxLocks = 65535;
// No array may pass this size, so a count read from outside cannot ask for a huge block.
constexpr uint64_t kMaxDataBytes = 0x7FFFFFFF;

// Goes by byte offset instead of through the member, so the result can be indexed over all cDims
// entries; CreateStored allocates them in one run behind the fixed fields.
SAFEARRAYBOUND* Bounds(SAFEARRAY* array) noexcept {
    return reinterpret_cast<SAFEARRAYBOUND*>(reinterpret_cast<char*>(array) + offsetof(SAFEARRAY, rgsabound));
}

const SAFEARRAYBOUND* Bounds(const SAFEARRAY* array) noexcept {
    return reinterpret_cast<const SAFEARRAYBOUND*>(reinterpret_cast<const char*>(array) +
                                                   offsetof(SAFEARRAY, rgsabound));
}

// Reads back the DWORD that CreateStored wrote just before the descriptor. The pointer must
// therefore come from CreateStored: a descriptor built elsewhere need not have those four bytes in
// front of it.
VARTYPE StoredType(const SAFEARRAY* array) noexcept {
    DWORD stored = 0;
    std::memcpy(&stored, reinterpret_cast<const char*>(array) - sizeof(DWORD), sizeof(DWORD));
    return static_cast<VARTYPE>(stored);
}

// Zero means the type cannot be an array element, and the creating functions rely on that to
// reject it. A new type that owns memory or a reference needs more than a size here: FeaturesOf,
// ClearElements, CopyElement and SafeArrayPutElement each branch on the owning types and would
// otherwise treat it as plain bytes.
ULONG ElementSize(VARTYPE vt) noexcept {
    if (const ULONG scalar = platform::com::ScalarSize(vt)) {
        return scalar;
    }
    switch (vt) {
        case VT_BSTR:
            return sizeof(BSTR);
        case VT_UNKNOWN:
            return sizeof(IUnknown*);
        case VT_VARIANT:
            return sizeof(VARIANT);
        default:
            return 0;
    }
}

// The flags describe the array to outside readers; the functions here never test them and go by
// the stored type instead. FADF_HAVEVARTYPE holds for every array because CreateStored always
// fills the type in front of the descriptor.
USHORT FeaturesOf(VARTYPE vt) noexcept {
    switch (vt) {
        case VT_BSTR:
            return FADF_HAVEVARTYPE | FADF_BSTR;
        case VT_UNKNOWN:
            return FADF_HAVEVARTYPE | FADF_UNKNOWN;
        case VT_VARIANT:
            return FADF_HAVEVARTYPE | FADF_VARIANT;
        default:
            return FADF_HAVEVARTYPE;
    }
}

// The allocation began kPrefix bytes before the descriptor, so that is the address the allocator
// must get back. The data block is separate and has to be freed by the caller.
void FreeDescriptor(SAFEARRAY* array) noexcept {
    platform::mem::Free(reinterpret_cast<char*>(array) - kPrefix);
}

// Releases what the elements own and zeroes them.
void ClearElements(SAFEARRAY* array, VARTYPE vt, ULONG count) noexcept {
    // An array without elements has no data block at all.
    if (!array->pvData) {
        return;
    }
    if (vt == VT_BSTR) {
        auto* elements = static_cast<BSTR*>(array->pvData);
        for (ULONG i = 0; i < count; ++i) {
            SysFreeString(elements[i]);
            elements[i] = nullptr;
        }
    } else if (vt == VT_UNKNOWN) {
        auto* elements = static_cast<IUnknown**>(array->pvData);
        for (ULONG i = 0; i < count; ++i) {
            // Slots may be null, either never filled or left over from a copy that stopped
            // halfway. SysFreeString accepts null, so the BSTR branch needs no such test.
            if (elements[i]) {
                elements[i]->Release();
                elements[i] = nullptr;
            }
        }
    } else if (vt == VT_VARIANT) {
        auto* elements = static_cast<VARIANT*>(array->pvData);
        for (ULONG i = 0; i < count; ++i) {
            (void)VariantClear(&elements[i]);
        }
    }
}

// Copies one element of type vt from source to target, which holds nothing.
HRESULT CopyElement(VARTYPE vt, const void* source, void* target, ULONG size) noexcept {
    // The copy goes by byte length, not up to a terminator, so embedded zero characters and odd
    // byte counts survive. A null BSTR stays null and is not turned into an allocated empty
    // string.
    if (vt == VT_BSTR) {
        BSTR text = *static_cast<const BSTR*>(source);
        BSTR copy = nullptr;
        if (text) {
            copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
            if (!copy) {
                return E_OUTOFMEMORY;
            }
        }
        *static_cast<BSTR*>(target) = copy;
        return S_OK;
    }
    if (vt == VT_UNKNOWN) {
        IUnknown* object = *static_cast<IUnknown* const*>(source);
        if (object) {
            object->AddRef();
        }
        *static_cast<IUnknown**>(target) = object;
        return S_OK;
    }
    if (vt == VT_VARIANT) {
        // VariantCopy clears its destination first, and target may be raw memory, so the copy is
        // made in an initialised local. The memcpy then hands its contents over to target;
        // clearing the local afterwards would free what target now owns. On failure target is left
        // untouched.
        VARIANT copy;
        VariantInit(&copy);
        const HRESULT hr = VariantCopy(&copy, static_cast<const VARIANT*>(source));
        if (FAILED(hr)) {
            return hr;
        }
        std::memcpy(target, &copy, sizeof(VARIANT));
        return S_OK;
    }
    std::memcpy(target, source, size);
    return S_OK;
}

// The address of the element at indices (stored order: indices[0] for rgsabound[0], the fastest dimension).
HRESULT ElementAddress(SAFEARRAY* array, const LONG* indices, void** address) noexcept {
    const SAFEARRAYBOUND* bounds = Bounds(array);
    uint64_t offset = 0;
    uint64_t stride = 1;
    for (USHORT i = 0; i < array->cDims; ++i) {
        // Widened to 64 bits before subtracting, since an index and a lower bound far apart would
        // overflow a LONG.
        const int64_t index = static_cast<int64_t>(indices[i]) - bounds[i].lLbound;
        if (index < 0 || index >= static_cast<int64_t>(bounds[i].cElements)) {
            return DISP_E_BADINDEX;
        }
        offset += static_cast<uint64_t>(index) * stride;
        stride *= bounds[i].cElements;
    }
    *address = static_cast<char*>(array->pvData) + offset * array->cbElements;
    return S_OK;
}

// A new array with the given bounds in stored order; the data is zeroed (empty elements).
SAFEARRAY* CreateStored(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* storedBounds) noexcept {
    const ULONG size = ElementSize(vt);
    if (size == 0 || dims == 0 || dims > std::numeric_limits<USHORT>::max() || !storedBounds) {
        return nullptr;
    }
    uint64_t count = 1;
    for (UINT i = 0; i < dims; ++i) {
        // The last index must fit a LONG, because SafeArrayGetUBound returns it as one. A lower
        // bound of 1 with 2147483647 elements just fits; a lower bound of 2 does not. The lower
        // limit matters for an empty dimension starting at the smallest LONG, whose upper bound
        // would be one below it.
        const int64_t upper = static_cast<int64_t>(storedBounds[i].lLbound) + storedBounds[i].cElements - 1;
        if (upper > std::numeric_limits<LONG>::max() || upper < std::numeric_limits<LONG>::min()) {
            return nullptr;
        }
        count *= storedBounds[i].cElements;
        // Checked after each factor, so the running product stays below 2^31 and the next
        // multiplication by a 32-bit count cannot overflow 64 bits. It also lets
        // SafeArrayElementCount multiply in a ULONG.
        if (count > kMaxDataBytes) {
            return nullptr;
        }
    }
    const uint64_t bytes = count * size;
    if (bytes > kMaxDataBytes) {
        return nullptr;
    }
    const size_t descriptorSize = offsetof(SAFEARRAY, rgsabound) + size_t{dims} * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<char*>(platform::mem::AllocateZeroed(kPrefix + descriptorSize));
    if (!block) {
        return nullptr;
    }
    void* data = nullptr;
    // With a zero count no block is allocated and pvData stays null, which is a valid empty array
    // and not a failure.
    if (bytes > 0) {
        data = platform::mem::AllocateZeroed(static_cast<size_t>(bytes));
        if (!data) {
            platform::mem::Free(block);
            return nullptr;
        }
    }
    // Written as a full DWORD at kPrefix - 4, the spot that StoredType reads.
    const DWORD stored = vt;
    std::memcpy(block + kPrefix - sizeof(DWORD), &stored, sizeof(DWORD));
    auto* array = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
    array->cDims = static_cast<USHORT>(dims);
    array->fFeatures = FeaturesOf(vt);
    array->cbElements = size;
    array->cLocks = 0;
    array->pvData = data;
    std::memcpy(Bounds(array), storedBounds, size_t{dims} * sizeof(SAFEARRAYBOUND));
    return array;
}

}  // namespace

namespace platform::com {

// Multiplies the counts of all dimensions; one empty dimension makes the result 0, and so does a
// null array.
ULONG SafeArrayElementCount(const SAFEARRAY* array) noexcept {
    if (!array) {
        return 0;
    }
    const SAFEARRAYBOUND* bounds = Bounds(array);
    ULONG count = 1;
    for (USHORT i = 0; i < array->cDims; ++i) {
        count *= bounds[i].cElements;
    }
    return count;
}

// Builds a zero-based vector by deep copy: strings are duplicated and interfaces get their own
// reference, so the caller keeps ownership of elements. The input must be packed at the element
// size of vt. On failure *array stays null.
HRESULT SafeArrayFromElements(VARTYPE vt, const void* elements, ULONG count, SAFEARRAY** array) noexcept {
    if (!array) {
        return E_POINTER;
    }
    *array = nullptr;
    if (!elements && count > 0) {
        return E_INVALIDARG;
    }
    // Tested before creating, because SafeArrayCreateVector answers null for a bad type as well as
    // for a failed allocation.
    if (ElementSize(vt) == 0) {
        return DISP_E_BADVARTYPE;
    }
    SAFEARRAY* result = SafeArrayCreateVector(vt, 0, count);
    if (!result) {
        return E_OUTOFMEMORY;
    }
    const ULONG size = result->cbElements;
    for (ULONG i = 0; i < count; ++i) {
        const HRESULT hr = CopyElement(vt, static_cast<const char*>(elements) + size_t{i} * size,
                                       static_cast<char*>(result->pvData) + size_t{i} * size, size);
        // The slots not reached yet are still zero, so destroying the partial array releases just
        // the elements already copied.
        if (FAILED(hr)) {
            (void)SafeArrayDestroy(result);
            return hr;
        }
    }
    *array = result;
    return S_OK;
}

}  // namespace platform::com

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) noexcept {
    if (!bounds || dims == 0 || dims > std::numeric_limits<USHORT>::max()) {
        return nullptr;
    }
    // Callers pass the first dimension first; the descriptor keeps the last one first.
    SAFEARRAYBOUND local[8];
    // Up to 8 dimensions are reversed on the stack; more need a temporary heap block, which is
    // freed again below whether or not the creation succeeds.
    SAFEARRAYBOUND* stored = local;
    if (dims > 8) {
        stored = static_cast<SAFEARRAYBOUND*>(platform::mem::Allocate(size_t{dims} * sizeof(SAFEARRAYBOUND)));
        if (!stored) {
            return nullptr;
        }
    }
    // For two dimensions given as {rows, columns} the descriptor holds {columns, rows}, which
    // makes the columns vary fastest in memory.
    for (UINT i = 0; i < dims; ++i) {
        stored[i] = bounds[dims - 1 - i];
    }
    SAFEARRAY* array = CreateStored(vt, dims, stored);
    if (stored != local) {
        platform::mem::Free(stored);
    }
    return array;
}

// A single dimension has no order to reverse, so this goes straight to CreateStored.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) noexcept {
    const SAFEARRAYBOUND bound{count, lowerBound};
    return CreateStored(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) noexcept {
    if (!array) {
        return E_INVALIDARG;
    }
    // A locked array may still have its data pointer in use, so it is left whole and the caller
    // can retry after unlocking.
    if (array->cLocks > 0) {
        return DISP_E_ARRAYISLOCKED;
    }
    // Elements go first, while the data block and the descriptor with its type and bounds are
    // still there to read.
    ClearElements(array, StoredType(array), platform::com::SafeArrayElementCount(array));
    platform::mem::Free(array->pvData);
    FreeDescriptor(array);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) noexcept {
    return array ? array->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* array) noexcept {
    return array ? array->cbElements : 0;
}

// dim counts from 1 in the order given to SafeArrayCreate, while storage is reversed: of 3
// dimensions, dim 1 is at stored position 2 and dim 3 at position 0.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound) noexcept {
    if (!array || !lowerBound) {
        return E_INVALIDARG;
    }
    if (dim < 1 || dim > array->cDims) {
        return DISP_E_BADINDEX;
    }
    *lowerBound = Bounds(array)[array->cDims - dim].lLbound;
    return S_OK;
}

// An empty dimension gives an upper bound one below its lower bound, such as -1 for a lower bound
// of 0, so a loop from lower to upper runs zero times.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound) noexcept {
    if (!array || !upperBound) {
        return E_INVALIDARG;
    }
    if (dim < 1 || dim > array->cDims) {
        return DISP_E_BADINDEX;
    }
    const SAFEARRAYBOUND& bound = Bounds(array)[array->cDims - dim];
    // In range by construction: lower bound plus count minus one was checked to fit.
    *upperBound = static_cast<LONG>(static_cast<int64_t>(bound.lLbound) + bound.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) noexcept {
    if (!array || !vt) {
        return E_INVALIDARG;
    }
    *vt = StoredType(array);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) noexcept {
    if (!array) {
        return E_INVALIDARG;
    }
    if (array->cLocks >= kMaxLocks) {
        return E_UNEXPECTED;
    }
    ++array->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) noexcept {
    if (!array) {
        return E_INVALIDARG;
    }
    if (array->cLocks == 0) {
        return E_UNEXPECTED;
    }
    --array->cLocks;
    return S_OK;
}

// Success leaves the array locked until SafeArrayUnaccessData. An empty array succeeds too and
// gives a null pointer, so callers must go by the count.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) noexcept {
    if (!array || !data) {
        return E_INVALIDARG;
    }
    const HRESULT hr = SafeArrayLock(array);
    if (FAILED(hr)) {
        return hr;
    }
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) noexcept {
    return SafeArrayUnlock(array);
}

// Gives a pointer into the array's own data, without a copy or a lock. As in the other element
// functions, indices[0] belongs to the last dimension passed to SafeArrayCreate.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, const LONG* indices, void** element) noexcept {
    if (!array || !indices || !element) {
        return E_INVALIDARG;
    }
    return ElementAddress(array, indices, element);
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* element) noexcept {
    if (!array || !indices || !element) {
        return E_INVALIDARG;
    }
    void* address = nullptr;
    const HRESULT hr = ElementAddress(array, indices, &address);
    if (FAILED(hr)) {
        return hr;
    }
    // The caller owns the copy and must free, release or clear it. Whatever element held before is
    // overwritten, not released.
    return CopyElement(StoredType(array), address, element, array->cbElements);
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, void* element) noexcept {
    if (!array || !indices) {
        return E_INVALIDARG;
    }
    const VARTYPE vt = StoredType(array);
    // For these two types the argument is the value itself, so null is a real value that empties
    // the slot. Other types pass a pointer to the value, which has to exist.
    if (!element && vt != VT_BSTR && vt != VT_UNKNOWN) {
        return E_INVALIDARG;
    }
    void* address = nullptr;
    const HRESULT hr = ElementAddress(array, indices, &address);
    if (FAILED(hr)) {
        return hr;
    }
    if (vt == VT_BSTR) {
        // A BSTR element is passed as the BSTR itself.
        const auto text = static_cast<BSTR>(element);
        // The copy is made before the old string is freed, so a failed allocation keeps the old
        // element, and passing the slot's own string works.
        BSTR copy = nullptr;
        if (text) {
            copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
            if (!copy) {
                return E_OUTOFMEMORY;
            }
        }
        auto* slot = static_cast<BSTR*>(address);
        SysFreeString(*slot);
        *slot = copy;
        return S_OK;
    }
    if (vt == VT_UNKNOWN) {
        // As is an interface element.
        auto* object = static_cast<IUnknown*>(element);
        // The new reference is taken before the old one is dropped; otherwise storing the object
        // the slot already holds could destroy it in between.
        if (object) {
            object->AddRef();
        }
        auto* slot = static_cast<IUnknown**>(address);
        if (*slot) {
            (*slot)->Release();
        }
        *slot = object;
        return S_OK;
    }
    if (vt == VT_VARIANT) {
        return VariantCopy(static_cast<VARIANT*>(address), static_cast<const VARIANT*>(element));
    }
    std::memcpy(address, element, array->cbElements);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) noexcept {
    if (!copy) {
        return E_INVALIDARG;
    }
    *copy = nullptr;
    // Copying a null array succeeds and gives a null copy.
    if (!array) {
        return S_OK;
    }
    const VARTYPE vt = StoredType(array);
    // These bounds are already in stored order, so SafeArrayCreate, which reverses them, would be
    // wrong here. The copy starts with no locks, whatever the source holds.
    SAFEARRAY* result = CreateStored(vt, array->cDims, Bounds(array));
    if (!result) {
        return E_OUTOFMEMORY;
    }
    const ULONG count = platform::com::SafeArrayElementCount(array);
    const ULONG size = array->cbElements;
    for (ULONG i = 0; i < count; ++i) {
        const HRESULT hr = CopyElement(vt, static_cast<const char*>(array->pvData) + size_t{i} * size,
                                       static_cast<char*>(result->pvData) + size_t{i} * size, size);
        if (FAILED(hr)) {
            (void)SafeArrayDestroy(result);
            return hr;
        }
    }
    *copy = result;
    return S_OK;
}
