/*
 * Keeps the process-wide tables behind object creation: class objects found by CLSID and revoked
 * by cookie, and metadata that leads from names to CLSIDs. Creation by XML or JSON type name
 * resolves the name to a CLSID, CoCreateInstance then gets the class factory through
 * CoGetClassObject, and that factory makes the object. The two tables are independent, so a class
 * with metadata but no factory is found by name and still ends in REGDB_E_CLASSNOTREG. Lookups
 * take the mutex shared and changes take it exclusively. ProgID lookups also read
 * HKEY_CLASSES_ROOT.
 */
#include "platform/com/classregistry.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>

#include "platform/com/interfaces.h"
#include "platform/os/memory.h"
#include "platform/os/registry.h"
#include "platform/text/case.h"

namespace {

using platform::com::ClassInfo;

// One registered class object. The entry owns a reference to the factory until it is revoked, and
// its cookie is never 0.
struct FactoryEntry {
    CLSID clsid;
    DWORD cookie;
    ComPtr<IUnknown> factory;
};

// Class objects and class metadata, each in registration order. While the mutex is held a factory is at most
// AddRef'ed; factories and objects are called after it is released, so they may use the registry themselves.
struct ClassRegistry {
    // Not recursive: a thread that holds it must not call another function here that locks it.
    std::shared_mutex mutex;
    std::vector<FactoryEntry> factories;
    std::vector<ClassInfo> infos;
    DWORD nextCookie = 1;
};

// Never destroyed: factories registered by other modules may be revoked, and classes created, while the
// process's static objects are being destroyed.
ClassRegistry& Registry() noexcept {
    // Created on first use, so static initializers in other source files can register classes
    // whatever order they run in. The language makes this initialization thread-safe.
    static ClassRegistry* const registry = new ClassRegistry;
    return *registry;
}

ComPtr<IUnknown> FindFactory(REFCLSID clsid) noexcept {
    ClassRegistry& registry = Registry();
    std::shared_lock lock(registry.mutex);
    for (const FactoryEntry& entry : registry.factories) {
        if (entry.clsid == clsid) {
            // The copy takes its own reference under the lock, so the factory stays alive for the
            // caller even if another thread revokes it right afterwards.
            return entry.factory;
        }
    }
    return nullptr;
}

// Whether another class than clsid already uses a non-empty name of the same kind.
template <typename Same>
bool NameTakenByOther(const ClassRegistry& registry, REFCLSID clsid, Same same) noexcept {
    // The class's own entry is skipped, so registering its metadata again under the same names is
    // no conflict.
    return std::any_of(registry.infos.begin(), registry.infos.end(),
                       [&](const ClassInfo& other) { return other.clsid != clsid && same(other); });
}

template <typename Match>
HRESULT CreateByName(Match match, REFIID iid, void** object) noexcept {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    CLSID clsid{};
    {
        ClassRegistry& registry = Registry();
        std::shared_lock lock(registry.mutex);
        // match runs under the lock and must not use the registry itself. The first match in
        // registration order wins.
        const auto found = std::find_if(registry.infos.begin(), registry.infos.end(), match);
        if (found == registry.infos.end()) {
            return REGDB_E_CLASSNOTREG;
        }
        // Only the CLSID leaves the block. The lock has to be gone before CoCreateInstance, which
        // locks the same mutex again in FindFactory.
        clsid = found->clsid;
    }
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object);
}

}  // namespace

// The two unnamed arguments, context and flags in COM, have no effect here.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD, DWORD, DWORD* cookie) noexcept {
    if (!cookie) {
        return E_POINTER;
    }
    *cookie = 0;
    if (!factory) {
        return E_INVALIDARG;
    }
    // Taken before the lock and, when registration fails, released after it.
    ComPtr<IUnknown> held(factory);
    ClassRegistry& registry = Registry();
    std::unique_lock lock(registry.mutex);
    // A CLSID has at most one class object; a second registration is refused until the first is
    // revoked, even for the same factory.
    for (const FactoryEntry& entry : registry.factories) {
        if (entry.clsid == clsid) {
            return CO_E_OBJISREG;
        }
    }
    try {
        // Growth happens inside the try, so the push_back below has room and cannot throw out of
        // this noexcept function. Capacity goes from 0 to 16, then doubles to 32 when 16 entries
        // are in use.
        if (registry.factories.size() == registry.factories.capacity()) {
            registry.factories.reserve(std::max<size_t>(16, 2 * registry.factories.capacity()));
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    registry.factories.push_back({clsid, registry.nextCookie, std::move(held)});
    *cookie = registry.nextCookie++;
    if (registry.nextCookie == 0) {
        // Cookie 0 means "none" to callers; skip it when the counter wraps.
        registry.nextCookie = 1;
    }
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) noexcept {
    ComPtr<IUnknown> released;
    {
        ClassRegistry& registry = Registry();
        std::unique_lock lock(registry.mutex);
        const auto found = std::find_if(registry.factories.begin(), registry.factories.end(),
                                        [cookie](const FactoryEntry& e) { return e.cookie == cookie; });
        if (cookie == 0 || found == registry.factories.end()) {
            return CO_E_OBJNOTREG;
        }
        released = std::move(found->factory);
        registry.factories.erase(found);
    }
    // The factory's last reference goes here, outside the lock, since its destructor may call back.
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD, void*, REFIID iid, void** object) noexcept {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    const ComPtr<IUnknown> factory = FindFactory(clsid);
    if (!factory) {
        return REGDB_E_CLASSNOTREG;
    }
    // iid names an interface of the factory, not of the objects it makes.
    return factory->QueryInterface(iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID iid, void** object) noexcept {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    ComPtr<IClassFactory> factory;
    const HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IID_PPV_ARGS(factory.GetAddressOf()));
    if (FAILED(hr)) {
        return hr;
    }
    // The factory applies the aggregation rules (CLASS_E_NOAGGREGATION for an outer unknown with another IID
    // than IUnknown, or for a class that cannot be aggregated).
    return factory->CreateInstance(outer, iid, object);
}

HRESULT HxCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID iid, void** object) noexcept {
    return CoCreateInstance(clsid, outer, clsctx, iid, object);
}

HRESULT OleRun(IUnknown* object) noexcept {
    // Nothing is started: any non-null object counts as running.
    return object ? S_OK : E_INVALIDARG;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) noexcept {
    if (!progId) {
        return E_POINTER;
    }
    *progId = nullptr;
    std::u16string text;
    try {
        // Only the registry is asked. A ProgID known solely through RegisterClassInfo is not found
        // here, although CLSIDFromProgID would resolve it.
        const std::optional<platform::registry::Value> value = platform::registry::ReadValue(
            HKEY_CLASSES_ROOT, u"CLSID\\" + platform::com::GuidToWideString(clsid) + u"\\ProgID", u"");
        if (!value || !std::holds_alternative<std::u16string>(*value)) {
            return REGDB_E_CLASSNOTREG;
        }
        text = std::get<std::u16string>(*value);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // An empty ProgID names nothing; it is treated as no ProgID.
    if (text.empty()) {
        return REGDB_E_CLASSNOTREG;
    }
    // One unit more than the text for the terminator: a 7-unit ProgID takes 16 bytes. The caller
    // owns the block and releases it with CoTaskMemFree.
    auto* copy = static_cast<OLECHAR*>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (!copy) {
        return E_OUTOFMEMORY;
    }
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = 0;
    *progId = copy;
    return S_OK;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) noexcept {
    if (!progId || !clsid) {
        return E_INVALIDARG;
    }
    *clsid = CLSID_NULL;
    const std::u16string_view name(progId);
    // A ProgID is one key name; a path would reach other keys of HKEY_CLASSES_ROOT.
    if (name.empty() || name.find(u'\\') != std::u16string_view::npos) {
        return CO_E_CLASSSTRING;
    }
    {
        // Registered metadata comes first and hides a registry entry of the same name. The block
        // ends the lock before the slower registry read.
        ClassRegistry& registry = Registry();
        std::shared_lock lock(registry.mutex);
        for (const ClassInfo& info : registry.infos) {
            if (!info.progId.empty() && platform::text::EqualsNoCase(info.progId, name)) {
                *clsid = info.clsid;
                return S_OK;
            }
        }
    }
    try {
        const std::optional<platform::registry::Value> value =
            platform::registry::ReadValue(HKEY_CLASSES_ROOT, std::u16string(name) + u"\\CLSID", u"");
        if (value && std::holds_alternative<std::u16string>(*value)) {
            // Text that is not a valid GUID is treated like a missing value: the result is
            // CO_E_CLASSSTRING and *clsid stays CLSID_NULL.
            if (const std::optional<GUID> parsed =
                    platform::com::GuidFromString(std::u16string_view(std::get<std::u16string>(*value)))) {
                *clsid = *parsed;
                return S_OK;
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return CO_E_CLASSSTRING;
}

void* CoTaskMemAlloc(SIZE_T size) noexcept {
    return platform::mem::Allocate(size);
}

void* CoTaskMemRealloc(void* block, SIZE_T size) noexcept {
    // A null block makes this a plain allocation, as COM callers expect.
    return block ? platform::mem::Reallocate(block, size) : platform::mem::Allocate(size);
}

void CoTaskMemFree(void* block) noexcept {
    platform::mem::Free(block);
}

namespace platform::com {

HRESULT RegisterClassInfo(const ClassInfo& info) noexcept {
    if (info.clsid == CLSID_NULL) {
        return E_INVALIDARG;
    }
    ClassRegistry& registry = Registry();
    std::unique_lock lock(registry.mutex);
    // A name that creates objects must lead to one class only.
    if ((!info.progId.empty() && NameTakenByOther(registry, info.clsid,
                                                  [&](const ClassInfo& other) {
                                                      // Case is ignored as in CLSIDFromProgID; otherwise
                                                      // "App.Doc" and "app.doc" could belong to two
                                                      // classes and the lookup would depend on their
                                                      // order.
                                                      return text::EqualsNoCase(other.progId, info.progId);
                                                  })) ||
        (!info.xmlTypeName.empty() &&
         NameTakenByOther(registry, info.clsid,
                          [&](const ClassInfo& other) { return other.xmlTypeName == info.xmlTypeName; })) ||
        (!info.jsonTypeName.empty() && NameTakenByOther(registry, info.clsid, [&](const ClassInfo& other) {
            // XML and JSON names are compared exactly, like the lookups that use them. Each kind
            // is checked on its own, so one class's XML name may equal another's JSON name.
            return other.jsonTypeName == info.jsonTypeName;
        }))) {
        return CO_E_OBJISREG;
    }
    try {
        const auto found = std::find_if(registry.infos.begin(), registry.infos.end(),
                                        [&](const ClassInfo& other) { return other.clsid == info.clsid; });
        // The copy is made before the old entry is touched, so a failed allocation there leaves
        // the previous metadata whole.
        if (found != registry.infos.end()) {
            // Replacing keeps the class's place in the registration order.
            ClassInfo copy = info;
            *found = std::move(copy);
        } else {
            registry.infos.push_back(info);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void RevokeClassInfo(REFCLSID clsid) noexcept {
    ClassRegistry& registry = Registry();
    std::unique_lock lock(registry.mutex);
    // An unknown CLSID is ignored. A class object registered for the CLSID stays and can still
    // create instances.
    std::erase_if(registry.infos, [&](const ClassInfo& info) { return info.clsid == clsid; });
}

// Tells of class objects only; metadata alone does not make a class registered in this sense.
bool IsClassRegistered(REFCLSID clsid) noexcept {
    return FindFactory(clsid) != nullptr;
}

std::optional<ClassInfo> FindClassInfo(REFCLSID clsid) {
    ClassRegistry& registry = Registry();
    std::shared_lock lock(registry.mutex);
    for (const ClassInfo& info : registry.infos) {
        if (info.clsid == clsid) {
            // Returned by value, since a reference into the vector could dangle once the lock is
            // released. Copying may throw std::bad_alloc, which reaches the caller.
            return info;
        }
    }
    return std::nullopt;
}

std::vector<CLSID> ClassesImplementingCategory(REFCATID catid) {
    ClassRegistry& registry = Registry();
    std::shared_lock lock(registry.mutex);
    std::vector<CLSID> classes;
    for (const ClassInfo& info : registry.infos) {
        // Looks only at the categories listed in the metadata, not at category keys in
        // HKEY_CLASSES_ROOT. The result follows registration order.
        if (std::find(info.categories.begin(), info.categories.end(), catid) != info.categories.end()) {
            classes.push_back(info.clsid);
        }
    }
    return classes;
}

HRESULT CreateInstanceByXmlTypeName(std::u16string_view typeName, REFIID iid, void** object) noexcept {
    return CreateByName(
        [typeName](const ClassInfo& info) {
            // The empty check keeps an empty typeName from matching the first class that has no
            // XML name; such a request ends in REGDB_E_CLASSNOTREG.
            return !info.xmlTypeName.empty() && info.xmlTypeName == typeName;
        },
        iid, object);
}

HRESULT CreateInstanceByJsonTypeName(std::u16string_view typeName, REFIID iid, void** object) noexcept {
    return CreateByName(
        [typeName](const ClassInfo& info) {
            // Classes without a JSON name are passed over in the same way, even if they have an
            // XML name.
            return !info.jsonTypeName.empty() && info.jsonTypeName == typeName;
        },
        iid, object);
}

}  // namespace platform::com
