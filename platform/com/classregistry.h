#pragma once

// The process class registry: creation by CLSID of library and host classes alike, the ProgID and category
// metadata of each class, and the XML and JSON type names through which readers create objects. Entries keep
// registration order. Only registered CLSIDs can ever be instantiated, by any path.

#include <optional>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_SERVER = 0x15;
inline constexpr DWORD CLSCTX_ALL = 0x17;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// Registers a class factory (an IClassFactory) for clsid; a second registration of a CLSID fails with
// CO_E_OBJISREG and keeps the first.
HRESULT CoRegisterClassObject(
    REFCLSID clsid, IUnknown* factory, DWORD clsctx, DWORD flags, DWORD* cookie) noexcept;
HRESULT CoRevokeClassObject(DWORD cookie) noexcept;
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* reserved, REFIID iid, void** object) noexcept;
// The class context is ignored; REGDB_E_CLASSNOTREG for a CLSID that is not registered.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID iid, void** object) noexcept;
HRESULT HxCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID iid, void** object) noexcept;
// Objects are always running here: S_OK, E_INVALIDARG for null.
HRESULT OleRun(IUnknown* object) noexcept;

namespace platform::com {

// A new object of a registered class as the interface T, started with OleRun. On failure the HRESULT of the
// failing step; *object is then empty unless OleRun failed.
template <typename T>
HRESULT CreateRunning(REFCLSID clsid, ComPtr<T>* object, DWORD clsctx = CLSCTX_ALL) noexcept {
    const HRESULT hr = HxCreateInstance(clsid, nullptr, clsctx, T::kIid,
                                        reinterpret_cast<void**>(object->ReleaseAndGetAddressOf()));
    if (FAILED(hr)) {
        return hr;
    }
    return *object ? OleRun(object->Get()) : E_POINTER;
}

}  // namespace platform::com

// The ProgID registered under HKCR\CLSID\{clsid}\ProgID, freed with CoTaskMemFree.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) noexcept;
// The class registry's ProgIDs first, then HKCR\<ProgID>\CLSID.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) noexcept;

void* CoTaskMemAlloc(SIZE_T size) noexcept;
void* CoTaskMemRealloc(void* block, SIZE_T size) noexcept;
void CoTaskMemFree(void* block) noexcept;

namespace platform::com {

// Metadata of a registered class.
struct ClassInfo {
    CLSID clsid{};
    std::u16string progId;
    std::vector<CATID> categories;
    std::u16string xmlTypeName;   // empty: not creatable from XML
    std::u16string jsonTypeName;  // empty: not creatable from JSON
};

// Adds or replaces the metadata of a class (its factory is registered separately).
HRESULT RegisterClassInfo(const ClassInfo& info) noexcept;
void RevokeClassInfo(REFCLSID clsid) noexcept;

// Whether a class object is registered for clsid.
bool IsClassRegistered(REFCLSID clsid) noexcept;

// The metadata of a class, or nullopt. Throws std::bad_alloc only.
std::optional<ClassInfo> FindClassInfo(REFCLSID clsid);

// The classes whose categories hold catid, in registration order.
std::vector<CLSID> ClassesImplementingCategory(REFCATID catid);

// Creation through the XML or JSON type name (REGDB_E_CLASSNOTREG for an unknown name).
HRESULT CreateInstanceByXmlTypeName(std::u16string_view typeName, REFIID iid, void** object) noexcept;
HRESULT CreateInstanceByJsonTypeName(std::u16string_view typeName, REFIID iid, void** object) noexcept;

}  // namespace platform::com
