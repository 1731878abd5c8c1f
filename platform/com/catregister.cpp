/*
 * Writes and removes the registry keys that record component categories and the classes tied to
 * them. The public methods check their array and then run a loop inside Guarded, which turns the
 * first Win32 error or a failed allocation into an HRESULT; entries handled before the failure
 * keep their new state, as nothing is rolled back. The implemented and required variants share one
 * pair of helpers and differ only in the key name passed as kind. The definitions at the end pass
 * a static factory for the class to RegisterPlatformClass during static initialization.
 */
#include "platform/com/catregister.h"

#include <new>
#include <string>

#include "platform/com/comobject.h"
#include "platform/com/staticfactory.h"
#include "platform/os/registry.h"

namespace {

constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;

// The path has no trailing backslash: UnRegisterClassCategories needs it bare for DeleteIfEmpty,
// and callers add the separator before a category.
std::u16string ClassKey(REFCLSID clsid, std::u16string_view kind) {
    return u"CLSID\\" + platform::com::GuidToWideString(clsid) + u"\\" + std::u16string(kind);
}

// The value name of a description: the LCID in lower-case hexadecimal ("409" for 1033).
std::u16string LcidName(LCID lcid) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string name;
    // Digits come out lowest first, so each is put in front: 1033 is 0x409 and grows as "9", "09",
    // "409". The body runs once even for LCID 0, which gives "0" and not an empty name.
    do {
        name.insert(name.begin(), kDigits[lcid & 0xF]);
        lcid >>= 4;
    } while (lcid != 0);
    return name;
}

// The existence of the key is the whole record, so the handle is closed at once and no value is
// written.
LONG CreateKey(const std::u16string& path) noexcept {
    HKEY key = nullptr;
    const LONG error = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       kReadWrite, nullptr, &key, nullptr);
    if (error == ERROR_SUCCESS) {
        RegCloseKey(key);
    }
    return error;
}

LONG SetText(const std::u16string& path, const std::u16string& name, std::u16string_view text) noexcept {
    HKEY key = nullptr;
    LONG error = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 kReadWrite, nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    error = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                           static_cast<DWORD>(text.size() * sizeof(OLECHAR)));
    RegCloseKey(key);
    return error;
}

// Deletes a key and what is below it; a key that is already gone counts as deleted.
LONG DeleteTree(const std::u16string& path) noexcept {
    const LONG error = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

// Deletes the key at path when it has no subkeys left.
LONG DeleteIfEmpty(const std::u16string& path) noexcept {
    HKEY key = nullptr;
    LONG error = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key);
    if (error != ERROR_SUCCESS) {
        // A missing parent counts as success, so unregistering categories of a class that has none
        // recorded does not fail here.
        return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
    }
    OLECHAR name[kMaxRegistryKeyNameLength + 1];
    DWORD length = kMaxRegistryKeyNameLength + 1;
    // Asking for subkey 0 is enough: ERROR_NO_MORE_ITEMS means nothing is left, while success
    // means another category is still recorded and the key has to stay.
    error = RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (error == ERROR_NO_MORE_ITEMS) {
        return RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    }
    return error == ERROR_SUCCESS ? ERROR_SUCCESS : error;
}

// The component categories manager. It holds no state: every call goes to the registry.
class CategoryRegister final : public platform::com::ComObject<CategoryRegister, ICatRegister> {
public:
    // ICatRegister
    HRESULT RegisterCategories(ULONG count, CATEGORYINFO* infos) noexcept override {
        // A null array is accepted when count is 0; the loop then does nothing and the result is
        // S_OK.
        if (count != 0 && !infos) {
            return E_POINTER;
        }
        return Guarded([&]() -> LONG {
            for (ULONG i = 0; i < count; ++i) {
                const CATEGORYINFO& info = infos[i];
                // The description ends at its terminator or at the end of its array.
                const OLECHAR* text = info.szDescription;
                size_t length = 0;
                while (length < std::size(info.szDescription) && text[length] != 0) {
                    ++length;
                }
                // Each LCID has its own value name under the category key, so one category can
                // carry descriptions in several languages.
                const LONG error =
                    SetText(u"Component Categories\\" + platform::com::GuidToWideString(info.catid),
                            LcidName(info.lcid), std::u16string_view(text, length));
                if (error != ERROR_SUCCESS) {
                    return error;
                }
            }
            return ERROR_SUCCESS;
        });
    }

    HRESULT UnRegisterCategories(ULONG count, CATID* catids) noexcept override {
        if (count != 0 && !catids) {
            return E_POINTER;
        }
        return Guarded([&]() -> LONG {
            for (ULONG i = 0; i < count; ++i) {
                // The whole category key goes, with its descriptions for every LCID. The entries
                // below CLSID that refer to the category are not touched.
                const LONG error =
                    DeleteTree(u"Component Categories\\" + platform::com::GuidToWideString(catids[i]));
                if (error != ERROR_SUCCESS) {
                    return error;
                }
            }
            return ERROR_SUCCESS;
        });
    }

    HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* catids) noexcept override {
        return RegisterClassCategories(clsid, u"Implemented Categories", count, catids);
    }

    HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* catids) noexcept override {
        return UnRegisterClassCategories(clsid, u"Implemented Categories", count, catids);
    }

    HRESULT RegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* catids) noexcept override {
        return RegisterClassCategories(clsid, u"Required Categories", count, catids);
    }

    HRESULT UnRegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* catids) noexcept override {
        return UnRegisterClassCategories(clsid, u"Required Categories", count, catids);
    }

private:
    // Runs a registry walk; a Win32 error becomes its HRESULT, a failed text allocation E_OUTOFMEMORY.
    template <typename Walk>
    static HRESULT Guarded(Walk walk) noexcept {
        // Only std::bad_alloc is translated. The function is noexcept, so any other exception
        // leaving the walk would end the process.
        try {
            return HRESULT_FROM_WIN32(walk());
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    // Writes only below the class's own key; it does not check that the category itself has been
    // registered.
    static HRESULT RegisterClassCategories(REFCLSID clsid,
                                           std::u16string_view kind,
                                           ULONG count,
                                           const CATID* catids) noexcept {
        if (count != 0 && !catids) {
            return E_POINTER;
        }
        return Guarded([&]() -> LONG {
            // The path is built inside the walk because the concatenation allocates; outside
            // Guarded, a std::bad_alloc would escape a noexcept function.
            const std::u16string parent = ClassKey(clsid, kind) + u"\\";
            for (ULONG i = 0; i < count; ++i) {
                const LONG error = CreateKey(parent + platform::com::GuidToWideString(catids[i]));
                if (error != ERROR_SUCCESS) {
                    return error;
                }
            }
            return ERROR_SUCCESS;
        });
    }

    // Removes the category keys, then their parent key when no category is left in it.
    static HRESULT UnRegisterClassCategories(REFCLSID clsid,
                                             std::u16string_view kind,
                                             ULONG count,
                                             const CATID* catids) noexcept {
        if (count != 0 && !catids) {
            return E_POINTER;
        }
        return Guarded([&]() -> LONG {
            const std::u16string parent = ClassKey(clsid, kind);
            for (ULONG i = 0; i < count; ++i) {
                const LONG error = DeleteTree(parent + u"\\" + platform::com::GuidToWideString(catids[i]));
                if (error != ERROR_SUCCESS) {
                    return error;
                }
            }
            // Reached only when every deletion succeeded, and also for a count of 0. A class that
            // drops one of two categories keeps the parent key; dropping the second removes it.
            return DeleteIfEmpty(parent);
        });
    }
};

// Must stay above registered: dynamic initialization within a source file follows definition
// order, so the factory is complete when it is handed over.
platform::com::detail::StaticClassFactory factory{
    &platform::com::detail::CreateUnaggregated<CategoryRegister>};

// The comma expression makes the registration call a side effect of initializing a bool; the value
// itself carries no result.
[[maybe_unused]] const bool registered =
    (platform::com::detail::RegisterPlatformClass(CLSID_StdComponentCategoriesMgr, factory), true);

}  // namespace
