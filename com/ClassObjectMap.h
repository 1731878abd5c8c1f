#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/interfaces.h"
#include "platform/com/types.h"
#include "platform/hxcore/sync.h"

#include "com/ClassFactory.h"

namespace meridane {

// Threading models written under InprocServer32.
inline constexpr uint32_t kThreadingApartment = 0;
inline constexpr uint32_t kThreadingFree = 1;
inline constexpr uint32_t kThreadingBoth = 2;

// One creatable class (or one component category) of a class-object map. The entry owns one reference on its
// factory and gives it back when it is destroyed. The terminating entry has a null CLSID and class name.
struct ClassObjectMapEntry {
    const CLSID* clsid = nullptr;
    // The class's name without prefix; it forms the ProgIDs. A category-only entry holds the category's
    // description here.
    const OLECHAR* className = nullptr;
    IClassFactory* factory = nullptr;
    // Registered as implemented by the class; a category-only entry registers its first one as a category.
    const CATID* categories[4] = {};
    const CATID* furtherCategory = nullptr;
    // Non-zero: DllCanUnloadNow offers the factory the host's unload notification.
    uint32_t unloadNotification = 0;
    // Registered under the class's ExtendedErrors key when set.
    const GUID* extendedErrors = nullptr;
    uint32_t threadingModel = kThreadingApartment;
    // Non-zero: the entry describes a component category; look-ups skip it.
    uint32_t categoryOnly = 0;
    // The type name through which XML readers create the class; null: not creatable from XML.
    const OLECHAR* xmlTypeName = nullptr;

    ClassObjectMapEntry() noexcept = default;
    // Moves the factory reference along with the fields.
    ClassObjectMapEntry(ClassObjectMapEntry&& other) noexcept;
    ClassObjectMapEntry& operator=(ClassObjectMapEntry&&) = delete;
    ~ClassObjectMapEntry();
};

// The entry of class T with its new factory (a reference the entry owns) and at most one implemented
// category. Throws std::bad_alloc.
template <typename T>
ClassObjectMapEntry ClassEntry(const CLSID& clsid,
                               const OLECHAR* className,
                               const CATID* category = nullptr) {
    ClassObjectMapEntry entry;
    entry.clsid = &clsid;
    entry.className = className;
    entry.factory = ClassFactory<T>::Create();
    entry.categories[0] = category;
    return entry;
}

// entry, made creatable from XML under typeName.
ClassObjectMapEntry WithXmlTypeName(ClassObjectMapEntry entry, const OLECHAR* typeName) noexcept;

// The entry of a class that is not part of this build: found, locked and registered like the others, its
// factory answers CLASS_E_CLASSNOTAVAILABLE. Throws std::bad_alloc.
ClassObjectMapEntry UnavailableClassEntry(const CLSID& clsid,
                                          const OLECHAR* className,
                                          const CATID* category = nullptr);

// A category-only entry: registration writes the category with this description.
ClassObjectMapEntry CategoryEntry(const CATID& catid, const OLECHAR* description) noexcept;

// Look-up over a null-terminated array of entries. The map is completed once, on the first look-up or unload
// query, under its lock: with more than five entries it builds a hash index keyed by the first 32-bit word of
// the CLSID, probed linearly, with at least twice as many slots as entries; smaller maps are walked in order.
// After completion look-ups take no lock and only read, so any thread may call them.
class ClassObjectMap {
public:
    // entries: a null-terminated array that outlives the map.
    explicit ClassObjectMap(const ClassObjectMapEntry* entries) noexcept;
    ~ClassObjectMap();
    ClassObjectMap(const ClassObjectMap&) = delete;
    ClassObjectMap& operator=(const ClassObjectMap&) = delete;

    // The body of DllGetClassObject: the factory's answer for iid, or CLASS_E_CLASSNOTAVAILABLE (the out
    // pointer then untouched).
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) noexcept;

    // The body of DllCanUnloadNow: S_FALSE while the module's lock count is above 0, otherwise S_OK.
    HRESULT CanUnloadNow() noexcept;

    // Completes the map once; later calls return at once.
    void Initialize() noexcept;

    // A class that Publish could not make creatable through the process class registry; it stays reachable
    // through GetClassObject.
    struct PublishFailure {
        CLSID clsid;
        const OLECHAR* className;
        HRESULT hr;
    };

    // Makes the available classes creatable through the process class registry (HxCreateInstance and the
    // category look-up), with their version-dependent ProgIDs and categories; Revoke takes them back. Called
    // at module attach and detach, so no factory stays registered once the module is gone. A class that
    // cannot be published is recorded in PublishFailures() and in the server log, and the others are
    // published all the same; the answer is the first failure, or S_OK.
    HRESULT Publish() noexcept;
    void Revoke() noexcept;

    const std::vector<PublishFailure>& PublishFailures() const noexcept { return publishFailures_; }

    const ClassObjectMapEntry* Entries() const noexcept { return entries_; }

    // Observations of the one-time completion.
    bool IsComplete() const noexcept { return complete_.load(std::memory_order_acquire) != 0; }

    bool IsIndexed() const noexcept { return indexed_; }

    size_t SlotCount() const noexcept { return slotCount_; }

    // How many times the completion ran its body; 1 once complete.
    uint32_t CompletionCount() const noexcept { return completions_.load(); }

private:
    HRESULT PublishEntry(const ClassObjectMapEntry& entry) noexcept;
    void RecordPublishFailure(const ClassObjectMapEntry& entry, HRESULT hr) noexcept;
    size_t HomeSlot(REFCLSID clsid) const noexcept;
    const ClassObjectMapEntry* FindIndexed(REFCLSID clsid) const noexcept;
    const ClassObjectMapEntry* FindWalked(REFCLSID clsid) const noexcept;

    const ClassObjectMapEntry* entries_;
    HxCore::HxCriticalSection lock_;
    std::atomic<int32_t> complete_{0};
    std::atomic<uint32_t> completions_{0};
    bool indexed_ = true;
    const ClassObjectMapEntry** slots_ = nullptr;
    size_t slotCount_ = 0;
    size_t placed_ = 0;
    std::vector<const ClassObjectMapEntry*> notifications_;
    std::vector<DWORD> cookies_;
    std::vector<CLSID> published_;
    std::vector<PublishFailure> publishFailures_;
};

// Whether the entry's class can be created (its factory is not the unavailable one).
bool IsAvailable(const ClassObjectMapEntry& entry) noexcept;

}  // namespace meridane
