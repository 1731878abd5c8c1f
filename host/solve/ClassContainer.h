#pragma once

// The classes of a solve context by exact name, in insertion order. Classes are kept as given (any object,
// normally a table or feature class) and handed back as given; adding a name again replaces its class in
// place, so the order callers walk stays the order the classes were first added. One thread at a time.

#include <string_view>

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/context.h"
#include "platform/com/unknown.h"

namespace host {

class ClassContainer final : public HostObject<ClassContainer, IClassContainer> {
public:
    ClassContainer() noexcept = default;
    ~ClassContainer() = default;

    // The number of classes and the class at index (no operation counted), for the context's own walks.
    size_t Size() const noexcept { return entries_.size(); }

    IUnknown* ClassAt(size_t index) const noexcept { return entries_[index].table.Get(); }

    std::u16string_view NameAt(size_t index) const noexcept { return View(entries_[index].name); }

    // IClassContainer
    HRESULT get_Count(LONG* count) noexcept override;
    HRESULT get_Name(LONG index, BSTR* name) noexcept override;
    HRESULT get_Class(LONG index, IUnknown** table) noexcept override;
    HRESULT get_ClassByName(BSTR name, IUnknown** table) noexcept override;
    HRESULT Add(BSTR name, IUnknown* table) noexcept override;
    HRESULT Remove(BSTR name) noexcept override;

private:
    struct Entry {
        String name;
        ComPtr<IUnknown> table;
    };

    // The index of the class of that name, or -1.
    ptrdiff_t Find(std::u16string_view name) const noexcept;

    Vector<Entry> entries_;
};

}  // namespace host
