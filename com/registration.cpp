/*
 * Writes and removes the registry entries and component categories that make the library's classes
 * creatable. RegisterClassObjects walks a class-object map and, for each class, writes its CLSID
 * and ProgID keys, then its categories, then its extended-errors key; UnregisterClassObjects
 * withdraws the categories first and deletes the keys after. Registering a class begins by
 * removing its earlier registration, so the steps that add to the keys must follow it. The first
 * failure ends a walk, and entries already handled stay as they are.
 */
#include "com/registration.h"

#include <algorithm>
#include <new>

#include "platform/com/catregister.h"
#include "platform/com/classregistry.h"
#include "platform/com/interfaces.h"
#include "platform/com/unknown.h"
#include "platform/os/module.h"

#include "com/Module.h"
#include "com/clsids.h"

namespace meridane {

namespace {

constexpr REGSAM kCreateAccess = KEY_READ | KEY_WRITE;
constexpr DWORD kMaxPath = 260;
constexpr DWORD kMaxKeyName = 260;
// 32 hexadecimal digits, 4 hyphens and 2 braces; the terminating null is not counted.
constexpr int kGuidTextLength = 38;

// An open registry key, closed when the owner ends.
class RegistryKey {
public:
    RegistryKey() noexcept = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    ~RegistryKey() {
        if (key_) {
            RegCloseKey(key_);
        }
    }

    // Opens the key if it already exists, keeping its contents. Use one Create or Open per object:
    // a second would overwrite the handle that the destructor has to close.
    bool Create(HKEY parent, const OLECHAR* path) noexcept {
        return RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, kCreateAccess, nullptr,
                               &key_, nullptr) == ERROR_SUCCESS;
    }

    bool Open(HKEY parent, const OLECHAR* path, REGSAM access) noexcept {
        return RegOpenKeyExW(parent, path, 0, access, &key_) == ERROR_SUCCESS;
    }

    // A REG_SZ value; a null name is the default value.
    bool SetText(const OLECHAR* name, std::u16string_view text) noexcept {
        // The registry counts a REG_SZ in bytes including the terminator: "Both" takes (4 + 1) * 2
        // = 10.
        const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(OLECHAR));
        // The view may be part of a longer buffer, so a copy provides the terminator that is
        // counted above.
        std::u16string terminated;
        try {
            terminated.assign(text);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(terminated.c_str()),
                              bytes) == ERROR_SUCCESS;
    }

    HKEY Get() const noexcept { return key_; }

private:
    HKEY key_ = nullptr;
};

// Creates parent\path with its default value text.
bool CreateKeyWithDefault(HKEY parent, const OLECHAR* path, std::u16string_view text) noexcept {
    RegistryKey key;
    return key.Create(parent, path) && key.SetText(nullptr, text);
}

// Allocates and may throw std::bad_alloc, so the noexcept callers use it inside their try blocks.
std::u16string GuidText(REFGUID guid) {
    OLECHAR buffer[kGuidTextLength + 1];
    GuidToString(guid, buffer, kGuidTextLength + 1);
    return std::u16string(buffer, kGuidTextLength);
}

// "CLSID\{clsid}".
std::u16string ClsidKeyPath(REFCLSID clsid) {
    return u"CLSID\\" + GuidText(clsid);
}

// Null marks a model with no registry text, which RegisterClsidKey answers with FALSE.
const OLECHAR* ThreadingModelText(uint32_t model) noexcept {
    switch (model) {
        case kThreadingApartment:
            return u"Apartment";
        case kThreadingFree:
            return u"Free";
        case kThreadingBoth:
            return u"Both";
        default:
            return nullptr;
    }
}

// The component categories manager, asked directly for ICatRegister and not run.
HRESULT CreateCategoryRegister(ComPtr<ICatRegister>* categories) noexcept {
    return HxCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatRegister,
                            reinterpret_cast<void**>(categories->ReleaseAndGetAddressOf()));
}

// Registers the category itself, not a class's membership in it. A null description is stored as
// empty.
HRESULT RegisterCategory(REFCATID catid, const OLECHAR* description) noexcept {
    ComPtr<ICatRegister> categories;
    HRESULT hr = CreateCategoryRegister(&categories);
    if (FAILED(hr)) {
        return hr;
    }
    CATEGORYINFO info{};
    info.catid = catid;
    info.lcid = kCategoryDescriptionLcid;
    const std::u16string_view text = description ? std::u16string_view(description) : std::u16string_view();
    // A longer description is cut to kMaxCategoryDescription units, and the terminator goes right
    // behind the copied text.
    const size_t length = std::min(text.size(), kMaxCategoryDescription);
    std::copy_n(text.data(), length, info.szDescription);
    info.szDescription[length] = u'\0';
    return categories->RegisterCategories(1, &info);
}

HRESULT UnregisterCategory(REFCATID catid) noexcept {
    ComPtr<ICatRegister> categories;
    HRESULT hr = CreateCategoryRegister(&categories);
    if (FAILED(hr)) {
        return hr;
    }
    CATID copy = catid;
    return categories->UnRegisterCategories(1, &copy);
}

// The category fields of an entry in registration order: the four, then the further one.
template <typename Visit>
bool ForEachCategory(const ClassObjectMapEntry& entry, Visit visit) noexcept {
    // A null slot is skipped and does not end the list, so later slots still count. The first
    // visit that returns false stops the walk, and the categories after it are not visited.
    for (const CATID* catid : entry.categories) {
        if (catid && !visit(*catid)) {
            return false;
        }
    }
    return !entry.furtherCategory || visit(*entry.furtherCategory);
}

}  // namespace

std::u16string VersionIndependentProgId(std::u16string_view className) {
    std::u16string text(kProgIdPrefix);
    text += u'.';
    text += className;
    return text;
}

// The class name "TQRouteSolver" gives the prefix followed by ".TQRouteSolver.1". UnregisterClass
// appends the same ".1" itself, so the two must change together.
std::u16string VersionDependentProgId(std::u16string_view className) {
    return VersionIndependentProgId(className) + u".1";
}

// Writes the braced upper-case form and returns its 38 characters without the terminator. A null
// buffer or a capacity below 39 returns 0 and writes nothing.
int GuidToString(REFGUID guid, OLECHAR* buffer, int capacity) noexcept {
    if (!buffer || capacity < kGuidTextLength + 1) {
        return 0;
    }
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    int pos = 0;
    auto put = [&](uint64_t value, int digits) {
        // Emits the highest digit first and keeps leading zeros: for 0x2D with 4 digits the shifts
        // 12, 8, 4 and 0 give "002D".
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
            buffer[pos++] = kDigits[(value >> shift) & 0xF];
        }
    };
    buffer[pos++] = u'{';
    put(guid.Data1, 8);
    buffer[pos++] = u'-';
    put(guid.Data2, 4);
    buffer[pos++] = u'-';
    put(guid.Data3, 4);
    buffer[pos++] = u'-';
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    buffer[pos++] = u'-';
    // The first two bytes of Data4 form the fourth group; these six form the last group of 12
    // digits.
    for (int i = 2; i < 8; ++i) {
        put(guid.Data4[i], 2);
    }
    buffer[pos++] = u'}';
    buffer[pos] = u'\0';
    return pos;
}

HRESULT RegisterClassCategory(REFCLSID clsid, REFCATID catid) noexcept {
    ComPtr<ICatRegister> categories;
    HRESULT hr = CreateCategoryRegister(&categories);
    if (FAILED(hr)) {
        return hr;
    }
    // The category manager takes a pointer to a modifiable array, so a local copy serves as an
    // array of one.
    CATID copy = catid;
    return categories->RegisterClassImplCategories(clsid, 1, &copy);
}

HRESULT UnregisterClassCategory(REFCLSID clsid, REFCATID catid) noexcept {
    ComPtr<ICatRegister> categories;
    HRESULT hr = CreateCategoryRegister(&categories);
    if (FAILED(hr)) {
        return hr;
    }
    CATID copy = catid;
    return categories->UnRegisterClassImplCategories(clsid, 1, &copy);
}

// Deletes the subkeys depth first, because RegDeleteKeyW refuses a key that still has any. A key
// that cannot be opened, a missing one included, gives FALSE.
BOOL DeleteKeyTree(HKEY parent, const OLECHAR* name) noexcept {
    {
        // The inner scope closes this handle before the key itself is deleted.
        RegistryKey key;
        if (!key.Open(parent, name, KEY_ALL_ACCESS)) {
            return FALSE;
        }
        OLECHAR child[kMaxKeyName];
        for (;;) {
            // Reset on each round, since the call replaces the buffer size with the length of the
            // name it found.
            DWORD length = kMaxKeyName;
            // The index stays 0 because each deleted child moves the next one into first place;
            // counting up would skip children.
            if (RegEnumKeyExW(key.Get(), 0, child, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            // Stopping here avoids an endless loop, as index 0 would return the same child again.
            // The remaining child then makes the final delete fail, which reports FALSE.
            if (!DeleteKeyTree(key.Get(), child)) {
                break;
            }
        }
    }
    return RegDeleteKeyW(parent, name) == ERROR_SUCCESS ? TRUE : FALSE;
}

// Accepts a bare class name or one with a prefix: "TQRouteSolver" and "Prefix.TQRouteSolver" both
// reduce to "TQRouteSolver".
BOOL UnregisterClass(const OLECHAR* text, REFCLSID clsid) noexcept {
    try {
        const std::u16string_view given = text ? std::u16string_view(text) : std::u16string_view();
        const size_t dot = given.find(u'.');
        const std::u16string_view name = dot == std::u16string_view::npos ? given : given.substr(dot + 1);

        // The ProgID is found through the CLSID key, so it must be read before that key is
        // deleted. A class without a registered ProgID counts as already unregistered.
        LPOLESTR registered = nullptr;
        if (FAILED(ProgIDFromCLSID(clsid, &registered))) {
            return TRUE;
        }
        std::u16string prefix(registered ? registered : u"");
        CoTaskMemFree(registered);
        const size_t prefixEnd = prefix.find(u'.');
        if (prefixEnd == std::u16string::npos) {
            return TRUE;
        }
        // The prefix comes from the registry, not from kProgIdPrefix, so keys written under
        // another prefix are found: a registered "Old.TQRouteSolver.1" leads to
        // "Old.TQRouteSolver" and "Old.TQRouteSolver.1".
        prefix.resize(prefixEnd);

        {
            RegistryKey classes;
            if (!classes.Open(HKEY_CLASSES_ROOT, u"CLSID", KEY_ALL_ACCESS)) {
                return FALSE;
            }
            if (!DeleteKeyTree(classes.Get(), GuidText(clsid).c_str())) {
                return FALSE;
            }
        }
        std::u16string progId = prefix + u'.';
        progId += name;
        if (!DeleteKeyTree(HKEY_CLASSES_ROOT, progId.c_str())) {
            return FALSE;
        }
        progId += u".1";
        return DeleteKeyTree(HKEY_CLASSES_ROOT, progId.c_str());
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
}

// Clears any earlier registration of the class first and ignores the outcome, since Create also
// accepts keys that are still there.
BOOL RegisterClsidKey(const OLECHAR* versionIndependentProgId,
                      REFCLSID clsid,
                      uint32_t threadingModel) noexcept {
    try {
        (void)UnregisterClass(versionIndependentProgId, clsid);

        const OLECHAR* model = ThreadingModelText(threadingModel);
        if (!model) {
            return FALSE;
        }
        RegistryKey clsidKey;
        if (!clsidKey.Create(HKEY_CLASSES_ROOT, ClsidKeyPath(clsid).c_str()) ||
            !clsidKey.SetText(nullptr, versionIndependentProgId)) {
            return FALSE;
        }
        // With a buffer of 260 units, a path that does not fit is answered with 260 and used as
        // 259 units. A length of 0 means the call failed.
        OLECHAR path[kMaxPath];
        // A path cut at the buffer's end is answered with the buffer's size; its text ends one unit earlier.
        const DWORD length = std::min(GetModuleFileNameW(ModuleInstance(), path, kMaxPath), kMaxPath - 1);
        if (length == 0) {
            return FALSE;
        }
        RegistryKey server;
        if (!server.Create(clsidKey.Get(), u"InprocServer32") ||
            !server.SetText(nullptr, std::u16string_view(path, length)) ||
            !server.SetText(u"ThreadingModel", model)) {
            return FALSE;
        }
        return TRUE;
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
}

BOOL RegisterClass(const OLECHAR* className, REFCLSID clsid, uint32_t threadingModel) noexcept {
    try {
        const std::u16string v = VersionIndependentProgId(className);
        const std::u16string p = VersionDependentProgId(className);
        const std::u16string clsidText = GuidText(clsid);

        // Has to come first: it deletes the class's CLSID tree and ProgID keys, and would take the
        // entries written below with them.
        if (!RegisterClsidKey(v.c_str(), clsid, threadingModel)) {
            return FALSE;
        }
        {
            // The version-independent ProgID leads to the class through CLSID and to the versioned
            // ProgID through CurVer.
            RegistryKey independent;
            if (!independent.Create(HKEY_CLASSES_ROOT, v.c_str()) || !independent.SetText(nullptr, v) ||
                !CreateKeyWithDefault(independent.Get(), u"CLSID", clsidText) ||
                !CreateKeyWithDefault(independent.Get(), u"CurVer", p)) {
                return FALSE;
            }
        }
        {
            // The versioned key also has the version-independent ProgID as its default value, and
            // it carries no CurVer.
            RegistryKey dependent;
            if (!dependent.Create(HKEY_CLASSES_ROOT, p.c_str()) || !dependent.SetText(nullptr, v) ||
                !CreateKeyWithDefault(dependent.Get(), u"CLSID", clsidText)) {
                return FALSE;
            }
        }
        {
            // RegisterClsidKey has already made this key; Create opens it again to add the links
            // back to both ProgIDs and the type library.
            RegistryKey clsidKey;
            if (!clsidKey.Create(HKEY_CLASSES_ROOT, ClsidKeyPath(clsid).c_str()) ||
                !CreateKeyWithDefault(clsidKey.Get(), u"VersionIndependentProgID", v) ||
                !CreateKeyWithDefault(clsidKey.Get(), u"ProgID", p) ||
                !CreateKeyWithDefault(clsidKey.Get(), u"TypeLib", GuidText(LIBID_Meridane))) {
                return FALSE;
            }
        }
        return SUCCEEDED(RegisterClassCategory(clsid, CATID_Programmable)) ? TRUE : FALSE;
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
}

// Adds a subkey named after errorGuid below the class's ExtendedErrors key. Its default value is
// the ProgID registered for errorGuid, or a fixed description when the lookup fails.
BOOL RegisterExtendedErrors(REFCLSID clsid, REFGUID errorGuid) noexcept {
    try {
        const std::u16string path = ClsidKeyPath(clsid) + u"\\ExtendedErrors";
        RegistryKey errors;
        if (!errors.Create(HKEY_CLASSES_ROOT, path.c_str())) {
            return FALSE;
        }
        std::u16string description = u"Error Lookup Service";
        LPOLESTR progId = nullptr;
        if (SUCCEEDED(ProgIDFromCLSID(errorGuid, &progId))) {
            description = progId ? progId : u"";
            CoTaskMemFree(progId);
        }
        return CreateKeyWithDefault(errors.Get(), GuidText(errorGuid).c_str(), description) ? TRUE : FALSE;
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
}

// The map ends at the entry with a null className. After a failure, continue returns to the loop
// condition, which sees the failed hr and ends the walk.
HRESULT RegisterClassObjects(const ClassObjectMapEntry* entries) noexcept {
    HRESULT hr = S_OK;
    for (const ClassObjectMapEntry* e = entries; e->className && SUCCEEDED(hr); ++e) {
        // Such an entry declares a category, with className as its description; its clsid is not
        // read. Without a first category it fails.
        if (e->categoryOnly) {
            hr = e->categories[0] ? RegisterCategory(*e->categories[0], e->className) : E_FAIL;
            continue;
        }
        if (!RegisterClass(e->className, *e->clsid, e->threadingModel)) {
            hr = SELFREG_E_CLASS;
            continue;
        }
        // Follows RegisterClass because the standard category manager records memberships below
        // the CLSID key, which RegisterClass deletes and rebuilds.
        if (!ForEachCategory(
                *e, [e](REFCATID catid) { return SUCCEEDED(RegisterClassCategory(*e->clsid, catid)); })) {
            hr = E_FAIL;
            continue;
        }
        if (e->extendedErrors && !RegisterExtendedErrors(*e->clsid, *e->extendedErrors)) {
            hr = E_FAIL;
        }
    }
    return hr;
}

// CATID_Programmable is not withdrawn by name here unless the entry lists it; its record lies
// below the CLSID key and goes when UnregisterClass deletes that tree.
HRESULT UnregisterClassObjects(const ClassObjectMapEntry* entries) noexcept {
    HRESULT hr = S_OK;
    for (const ClassObjectMapEntry* e = entries; e->className && SUCCEEDED(hr); ++e) {
        if (e->categoryOnly) {
            hr = e->categories[0] ? UnregisterCategory(*e->categories[0]) : E_FAIL;
            continue;
        }
        // Memberships are withdrawn while the CLSID key that holds them still exists.
        if (!ForEachCategory(
                *e, [e](REFCATID catid) { return SUCCEEDED(UnregisterClassCategory(*e->clsid, catid)); })) {
            hr = E_FAIL;
            continue;
        }
        if (!UnregisterClass(e->className, *e->clsid)) {
            hr = SELFREG_E_CLASS;
        }
    }
    return hr;
}

}  // namespace meridane
