/*
 * Holds object references in a vector and gives access to them by zero-based position. Add and
 * Insert both end in InsertAt, which checks the capacity and grows the vector, while CheckIndex
 * does the range test for the indexed methods. The methods that change the array set dirty_, which
 * Load and Save share with the collection stream helpers. Removed objects are released after the
 * array has reached its new state, because a release can run foreign code that calls back in.
 */
#include "host/collections/ObjectArray.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/clone_support.h"
#include "host/core/collection_stream.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "platform/hxcore/persist.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_ObjectArray, &CreateInstance<ObjectArray>});

// An array's count must stay a LONG.
constexpr size_t kMaxCount = 0x7FFFFFFF;

// An object record is at least its CLSID and marker.
constexpr CollectionForm kStreamForm{20, u"Unknown array version.", u"Invalid array count."};

}  // namespace

HRESULT ObjectArray::get_Count(LONG* count) noexcept {
    return AnswerValue<"IObjectArray.get_Count", IObjectArray>(count, static_cast<LONG>(elements_.size()));
}

// The output is cleared before the range test, so a bad index yields null. The caller receives a
// reference of its own and must release it.
HRESULT ObjectArray::get_Element(LONG index, IUnknown** element) noexcept {
    if (const HRESULT hr = EnterChecked<"IObjectArray.get_Element", IObjectArray>(element); FAILED(hr)) {
        return hr;
    }
    *element = nullptr;
    if (const HRESULT hr = CheckIndex(index, elements_.size()); FAILED(hr)) {
        return hr;
    }
    return elements_[size_t(index)].CopyTo(element);
}

// The end position is valid by definition, so no range test is needed before InsertAt.
HRESULT ObjectArray::Add(IUnknown* element) noexcept {
    if (const HRESULT hr = EnterOperation<"IObjectArray.Add">(); FAILED(hr)) {
        return hr;
    }
    return InsertAt(elements_.size(), element);
}

HRESULT ObjectArray::Insert(LONG index, IUnknown* element) noexcept {
    if (const HRESULT hr = EnterOperation<"IObjectArray.Insert">(); FAILED(hr)) {
        return hr;
    }
    // The limit is one more than the count because inserting at the end is allowed: with three
    // elements, 0 to 3 pass and 3 appends.
    if (const HRESULT hr = CheckIndex(index, elements_.size() + 1); FAILED(hr)) {
        return hr;
    }
    return InsertAt(size_t(index), element);
}

HRESULT ObjectArray::Remove(LONG index) noexcept {
    if (const HRESULT hr = EnterOperation<"IObjectArray.Remove">(); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = CheckIndex(index, elements_.size()); FAILED(hr)) {
        return hr;
    }
    // The element is released after it has left the array, so its destruction sees a consistent array.
    ComPtr<IUnknown> removed = std::move(elements_[size_t(index)]);
    // Later elements move down by one, so a caller that removes while looping upwards must not
    // advance after a removal.
    elements_.erase(elements_.begin() + index);
    dirty_ = true;
    return S_OK;
}

HRESULT ObjectArray::RemoveAll() noexcept {
    if (const HRESULT hr = EnterOperation<"IObjectArray.RemoveAll">(); FAILED(hr)) {
        return hr;
    }
    // The elements are swapped into a local and released when it goes out of scope. By then the
    // array is empty and marked as changed. An array that was already empty is marked too.
    Vector<ComPtr<IUnknown>> removed;
    removed.swap(elements_);
    dirty_ = true;
    return S_OK;
}

HRESULT ObjectArray::GetClassID(CLSID* clsid) noexcept {
    return AnswerClassId(CLSID_ObjectArray, clsid);
}

HRESULT ObjectArray::IsDirty() noexcept {
    return AnswerDirty(dirty_);
}

// The lambda reads one object record and appends it after success, so a failed record adds
// nothing. No interface beyond IUnknown is asked of the elements.
HRESULT ObjectArray::Load(IStream* stream) noexcept {
    return LoadCollection(stream, kStreamForm, &elements_, &dirty_,
                          [](IStream* from, Vector<ComPtr<IUnknown>>* elements) -> HRESULT {
                              ComPtr<IUnknown> element;
                              const HRESULT hr =
                                  LoadObject(element.GetAddressOf(), IID_IUnknown, from, nullptr);
                              if (SUCCEEDED(hr)) {
                                  elements->push_back(std::move(element));
                              }
                              return hr;
                          });
}

HRESULT ObjectArray::Save(IStream* stream, BOOL clearDirty) noexcept {
    return SaveCollection(stream, clearDirty, elements_, &dirty_,
                          [&](IStream* to, const ComPtr<IUnknown>& element) -> HRESULT {
                              // The elements receive the caller's clearDirty choice too, so their
                              // own changed state is treated like that of the array.
                              return SaveObject(element.Get(), to, clearDirty);
                          });
}

// The elements decide how much they write, so no upper bound is given and the output is left as it
// was.
HRESULT ObjectArray::GetSizeMax(ULARGE_INTEGER*) noexcept {
    if (const HRESULT hr = EnterOperation<"IPersistStream.GetSizeMax">(); FAILED(hr)) {
        return hr;
    }
    return Fail<IPersistStream>(E_NOTIMPL, u"The size of the elements is not known.");
}

// The index must be at most the count; this is not tested here, so a new caller has to check it
// first, as Insert does.
HRESULT ObjectArray::InsertAt(size_t index, IUnknown* element) noexcept {
    if (elements_.size() >= kMaxCount) {
        return Fail(E_INVALIDARG, u"The array is full.");
    }
    // Growing the vector can throw, which must not leave a noexcept method. The flag follows the
    // insertion, so a failed one does not mark a change.
    return Guarded(IObjectArray::kIid, [&] {
        elements_.insert(elements_.begin() + ptrdiff_t(index), ComPtr<IUnknown>(element));
        dirty_ = true;
        return S_OK;
    });
}

// The limit is exclusive, which lets callers choose whether the end position counts. The failure
// is already reported through Fail, so callers just return it.
HRESULT ObjectArray::CheckIndex(LONG index, size_t limit) const noexcept {
    if (index < 0 || size_t(index) >= limit) {
        return Fail(E_INVALIDARG, u"Index out of range.");
    }
    return S_OK;
}

}  // namespace host
