/*
 * Keeps the classes as a flat list of name and object pairs and serves them over COM. Lookups by
 * name go through Find, a linear scan that respects case, and Add uses it too, so a name occurs at
 * most once. An index is a position in that list and holds until a Remove shifts the entries
 * behind it. A missing name is answered with S_FALSE, a bad index with E_INVALIDARG.
 */
#include "host/solve/ClassContainer.h"

#include <utility>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_ClassContainer, &CreateInstance<ClassContainer>});

// The largest LONG. Add stops here, so the cast in get_Count cannot overflow.
constexpr size_t kMaxCount = 0x7FFFFFFF;

}  // namespace

HRESULT ClassContainer::get_Count(LONG* count) noexcept {
    return AnswerValue<"IClassContainer.get_Count", IClassContainer>(count,
                                                                     static_cast<LONG>(entries_.size()));
}

HRESULT ClassContainer::get_Name(LONG index, BSTR* name) noexcept {
    if (const HRESULT hr = EnterChecked<"IClassContainer.get_Name", IClassContainer>(name); FAILED(hr)) {
        return hr;
    }
    *name = nullptr;
    if (index < 0 || size_t(index) >= entries_.size()) {
        return Fail(E_INVALIDARG, u"Index out of range.");
    }
    if (FAILED(CopyToBstr(View(entries_[size_t(index)].name), name))) {
        return RaiseOutOfMemory(IClassContainer::kIid);
    }
    return S_OK;
}

HRESULT ClassContainer::get_Class(LONG index, IUnknown** table) noexcept {
    if (const HRESULT hr = EnterChecked<"IClassContainer.get_Class", IClassContainer>(table); FAILED(hr)) {
        return hr;
    }
    *table = nullptr;
    if (index < 0 || size_t(index) >= entries_.size()) {
        return Fail(E_INVALIDARG, u"Index out of range.");
    }
    return entries_[size_t(index)].table.CopyTo(table);
}

HRESULT ClassContainer::get_ClassByName(BSTR name, IUnknown** table) noexcept {
    if (const HRESULT hr = EnterChecked<"IClassContainer.get_ClassByName", IClassContainer>(table);
        FAILED(hr)) {
        return hr;
    }
    *table = nullptr;
    const ptrdiff_t at = Find(platform::com::BstrView(name));
    if (at < 0) {
        // The caller gets a null class along with S_FALSE, which SUCCEEDED accepts, so it has to
        // test the pointer or the exact code.
        return S_FALSE;
    }
    return entries_[size_t(at)].table.CopyTo(table);
}

HRESULT ClassContainer::Add(BSTR name, IUnknown* table) noexcept {
    if (const HRESULT hr = EnterChecked<"IClassContainer.Add", IClassContainer>(table); FAILED(hr)) {
        return hr;
    }
    const std::u16string_view text = platform::com::BstrView(name);
    if (text.empty()) {
        return Fail(E_INVALIDARG, u"A class needs a name.");
    }
    const ptrdiff_t at = Find(text);
    if (at >= 0) {
        // The replaced class is released after it has left the container.
        ComPtr<IUnknown> replaced(table);
        replaced.Swap(entries_[size_t(at)].table);
        return S_OK;
    }
    if (entries_.size() >= kMaxCount) {
        return Fail(E_INVALIDARG, u"The class container is full.");
    }
    // Copying the name and growing the list can throw, which must not leave a noexcept method.
    return Guarded(IClassContainer::kIid, [&] {
        entries_.push_back(Entry{String(text.begin(), text.end()), ComPtr<IUnknown>(table)});
        return S_OK;
    });
}

HRESULT ClassContainer::Remove(BSTR name) noexcept {
    if (const HRESULT hr = EnterOperation<"IClassContainer.Remove">(); FAILED(hr)) {
        return hr;
    }
    const ptrdiff_t at = Find(platform::com::BstrView(name));
    if (at < 0) {
        return S_FALSE;
    }
    // Taken out before the erase, so the release at return, which may run the object's destructor,
    // happens when the list is already consistent.
    ComPtr<IUnknown> removed(std::move(entries_[size_t(at)].table));
    entries_.erase(entries_.begin() + at);
    return S_OK;
}

ptrdiff_t ClassContainer::Find(std::u16string_view name) const noexcept {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (View(entries_[i].name) == name) {
            return ptrdiff_t(i);
        }
    }
    return -1;
}

}  // namespace host
