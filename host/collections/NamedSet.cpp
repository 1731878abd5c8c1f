/*
 * Keeps name and object pairs in one vector and finds names by walking it through Find, so a
 * lookup takes longer as the set grows. Names stay unique because Add searches before it appends
 * and Load checks the names it reads. Add and Remove set dirty_ on a real change, and Load and
 * Save hand the same flag to the shared collection stream helpers. An absent name is answered with
 * S_FALSE, which counts as success, so callers that care must test for it.
 */
#include "host/collections/NamedSet.h"

#include <set>
#include <string>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/clone_support.h"
#include "host/core/collection_stream.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/persist.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_NamedSet, &CreateInstance<NamedSet>});

// The largest positive LONG, 2147483647; a larger count would turn negative in the cast of
// get_Count.
constexpr size_t kMaxCount = 0x7FFFFFFF;

// An entry is at least a text count and an object record's CLSID and marker.
constexpr CollectionForm kStreamForm{4 + 20, u"Unknown named set version.", u"Invalid named set count."};

}  // namespace

HRESULT NamedSet::get_Count(LONG* count) noexcept {
    return AnswerValue<"INamedSet.get_Count", INamedSet>(count, static_cast<LONG>(entries_.size()));
}

// Either output may be null when the caller does not want it. Both are cleared before the index is
// checked, so a bad index leaves no stale pointers behind.
HRESULT NamedSet::GetItem(LONG index, BSTR* name, IUnknown** object) noexcept {
    if (const HRESULT hr = EnterOperation<"INamedSet.GetItem">(); FAILED(hr)) {
        return hr;
    }
    if (name) {
        *name = nullptr;
    }
    if (object) {
        *object = nullptr;
    }
    // With three entries, 0 to 2 pass, while -1 and 3 are refused.
    if (index < 0 || size_t(index) >= entries_.size()) {
        return Fail(E_INVALIDARG, u"Index out of range.");
    }
    const Entry& entry = entries_[size_t(index)];
    // The name is copied first because it can fail; at that point no object reference has been
    // handed out that the caller would have to release.
    if (name && FAILED(CopyToBstr(View(entry.name), name))) {
        return RaiseOutOfMemory(INamedSet::kIid);
    }
    if (object) {
        entry.object.CopyTo(object);
    }
    return S_OK;
}

HRESULT NamedSet::get_ItemByName(BSTR name, IUnknown** object) noexcept {
    if (const HRESULT hr = EnterChecked<"INamedSet.get_ItemByName", INamedSet>(object); FAILED(hr)) {
        return hr;
    }
    *object = nullptr;
    // The output is already null here, so an absent name gives null along with S_FALSE.
    const ptrdiff_t at = Find(platform::com::BstrView(name));
    if (at < 0) {
        return S_FALSE;
    }
    return entries_[size_t(at)].object.CopyTo(object);
}

// A known name keeps its position: after adding A, B and C, a second B replaces the object at
// index 1 and the count stays 3. A null object is stored like any other.
HRESULT NamedSet::Add(BSTR name, IUnknown* object) noexcept {
    if (const HRESULT hr = EnterOperation<"INamedSet.Add">(); FAILED(hr)) {
        return hr;
    }
    const std::u16string_view text = platform::com::BstrView(name);
    const ptrdiff_t at = Find(text);
    if (at >= 0) {
        // The replaced object is released after the set holds its successor.
        ComPtr<IUnknown> replaced(object);
        entries_[size_t(at)].object.Swap(replaced);
        dirty_ = true;
        return S_OK;
    }
    // This test comes after the replacement branch, so a full set still accepts a new object for a
    // name it holds.
    if (entries_.size() >= kMaxCount) {
        return Fail(E_INVALIDARG, u"The set is full.");
    }
    // Building the string and growing the vector can throw, and this method is noexcept, hence the
    // guard. The flag is set after the append, so a failed one does not mark the set as changed.
    return Guarded(INamedSet::kIid, [&] {
        entries_.push_back(Entry{String(text.begin(), text.end()), ComPtr<IUnknown>(object)});
        dirty_ = true;
        return S_OK;
    });
}

HRESULT NamedSet::Remove(BSTR name) noexcept {
    if (const HRESULT hr = EnterOperation<"INamedSet.Remove">(); FAILED(hr)) {
        return hr;
    }
    const ptrdiff_t at = Find(platform::com::BstrView(name));
    if (at < 0) {
        return S_FALSE;
    }
    // The object is moved out first and released on return, when the entry is gone and the flag is
    // set. Code run by its destruction that calls back into the set then sees the finished state.
    ComPtr<IUnknown> removed = std::move(entries_[size_t(at)].object);
    entries_.erase(entries_.begin() + at);
    dirty_ = true;
    return S_OK;
}

HRESULT NamedSet::GetClassID(CLSID* clsid) noexcept {
    return AnswerClassId(CLSID_NamedSet, clsid);
}

HRESULT NamedSet::IsDirty() noexcept {
    return AnswerDirty(dirty_);
}

HRESULT NamedSet::Load(IStream* stream) noexcept {
    // Holds the names read so far across the calls of the lambda below, so a duplicate is found
    // without walking the entries again.
    std::set<std::u16string> names;
    return LoadCollection(
        stream, kStreamForm, &entries_, &dirty_, [&](IStream* from, Vector<Entry>* entries) -> HRESULT {
            std::u16string name;
            // The name precedes its object, in the order Save writes them.
            HRESULT hr = ReadString(from, &name);
            ComPtr<IUnknown> object;
            if (SUCCEEDED(hr)) {
                hr = LoadObject(object.GetAddressOf(), IID_IUnknown, from, nullptr);
            }
            if (FAILED(hr)) {
                return hr;
            }
            // A repeated name makes the load fail; it does not replace the earlier object as Add
            // would.
            if (!names.insert(name).second) {
                return Fail<IPersistStream>(E_FAIL, u"A name occurs twice in the named set.");
            }
            entries->push_back(Entry{String(name.begin(), name.end()), std::move(object)});
            return S_OK;
        });
}

HRESULT NamedSet::Save(IStream* stream, BOOL clearDirty) noexcept {
    return SaveCollection(stream, clearDirty, entries_, &dirty_,
                          [&](IStream* to, const Entry& entry) -> HRESULT {
                              const HRESULT hr = WriteString(to, View(entry.name));
                              // The clearDirty choice is passed on to the contained object as
                              // well, and a name that could not be written stops the entry before
                              // its object.
                              return SUCCEEDED(hr) ? SaveObject(entry.object.Get(), to, clearDirty) : hr;
                          });
}

// The size depends on the contained objects, so none is offered; the output parameter is left
// untouched.
HRESULT NamedSet::GetSizeMax(ULARGE_INTEGER*) noexcept {
    if (const HRESULT hr = EnterOperation<"IPersistStream.GetSizeMax">(); FAILED(hr)) {
        return hr;
    }
    return Fail<IPersistStream>(E_NOTIMPL, u"The size of the objects is not known.");
}

// The comparison is exact, so "Road" and "road" are two entries. Names are unique, so the first
// match is the sole one.
ptrdiff_t NamedSet::Find(std::u16string_view name) const noexcept {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (View(entries_[i].name) == name) {
            return ptrdiff_t(i);
        }
    }
    return -1;
}

}  // namespace host
