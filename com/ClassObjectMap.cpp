/*
 * Answers class-object requests from a table of entries and mirrors the creatable ones into the
 * process class registry. Requests and unload queries first complete the map through Initialize,
 * which picks the hash index or the plain walk and gathers the factories to notify. Publishing
 * runs separately: Publish passes over the entries itself and keeps in cookies_ and published_
 * what Revoke needs to undo it. The lock covers completion only, so Publish and Revoke must not
 * run at the same time as each other.
 */
#include "com/ClassObjectMap.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "host/interfaces/unload.h"
#include "platform/com/classregistry.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/serverlog.h"
#include "platform/os/memory.h"
#include "platform/text/utf.h"

#include "com/Module.h"
#include "com/registration.h"

namespace meridane {

namespace {

constexpr size_t kMaxWalkedEntries = 5;
constexpr size_t kMinSlotCount = 16;

// The server-log entry of a class that could not be published: an error, its code the failure.
constexpr int32_t kPublishLogLevel = 1;
constexpr const OLECHAR* kPublishLogSource = u"Meridane.Load";

// 2 to the ceiling of log2(2n), computed in double precision, and at least 16: twice as many slots as
// entries.
size_t IndexSlotCount(size_t entryCount) noexcept {
    // The result must be a power of two because HomeSlot masks with it. Six entries give log2(12)
    // = 3.58, rounded up to 4, so 16 slots; nine give log2(18) = 4.17, rounded up to 5, so 32.
    const double exponent = std::ceil(std::log(2.0 * static_cast<double>(entryCount)) / std::log(2.0));
    const auto slots = static_cast<size_t>(std::lround(std::pow(2.0, exponent)));
    return slots < kMinSlotCount ? kMinSlotCount : slots;
}

}  // namespace

// Emptying other.factory is what keeps the reference single: the source's destructor then finds
// null and releases nothing. The source's clsid becomes null too, so a moved-from entry left in an
// array would read as its terminator.
ClassObjectMapEntry::ClassObjectMapEntry(ClassObjectMapEntry&& other) noexcept
    : clsid(std::exchange(other.clsid, nullptr)),
      className(std::exchange(other.className, nullptr)),
      factory(std::exchange(other.factory, nullptr)),
      furtherCategory(std::exchange(other.furtherCategory, nullptr)),
      unloadNotification(other.unloadNotification),
      extendedErrors(other.extendedErrors),
      threadingModel(other.threadingModel),
      categoryOnly(other.categoryOnly),
      xmlTypeName(std::exchange(other.xmlTypeName, nullptr)) {
    for (size_t i = 0; i < 4; ++i) {
        categories[i] = std::exchange(other.categories[i], nullptr);
    }
}

// The entry travels by value, so the factory reference moves in and out again without an AddRef.
// Only the pointer to typeName is kept, so the string must outlive the entry.
ClassObjectMapEntry WithXmlTypeName(ClassObjectMapEntry entry, const OLECHAR* typeName) noexcept {
    entry.xmlTypeName = typeName;
    return entry;
}

ClassObjectMapEntry::~ClassObjectMapEntry() {
    // Category-only, terminating and moved-from entries have no factory.
    if (factory) {
        factory->Release();
    }
    clsid = nullptr;
    className = nullptr;
    factory = nullptr;
    for (const CATID*& category : categories) {
        category = nullptr;
    }
    furtherCategory = nullptr;
}

ClassObjectMapEntry UnavailableClassEntry(const CLSID& clsid,
                                          const OLECHAR* className,
                                          const CATID* category) {
    ClassObjectMapEntry entry;
    entry.clsid = &clsid;
    entry.className = className;
    // The factory is born with count 1 and the entry adopts that reference, so no AddRef follows.
    // If Create throws, entry.factory is still null and unwinding releases nothing.
    entry.factory = UnavailableClassFactory::Create();
    entry.categories[0] = category;
    return entry;
}

ClassObjectMapEntry CategoryEntry(const CATID& catid, const OLECHAR* description) noexcept {
    ClassObjectMapEntry entry;
    // The category's id stands in the clsid field because a null there would end every walk over
    // the array at this entry.
    entry.clsid = &catid;
    entry.className = description;
    entry.categories[0] = &catid;
    entry.categoryOnly = 1;
    return entry;
}

bool IsAvailable(const ClassObjectMapEntry& entry) noexcept {
    // Tells the two kinds of factory apart by their dynamic type; an entry without a factory
    // counts as unavailable.
    return entry.factory && !dynamic_cast<const UnavailableClassFactory*>(entry.factory);
}

ClassObjectMap::ClassObjectMap(const ClassObjectMapEntry* entries) noexcept : entries_(entries) {}

ClassObjectMap::~ClassObjectMap() {
    // Needs cookies_ and published_, so it runs here, before the members are destroyed. After an
    // earlier Revoke both lists are empty and this does nothing. The entries themselves are not
    // owned and stay untouched.
    Revoke();
    platform::mem::Free(slots_);
}

HRESULT ClassObjectMap::PublishEntry(const ClassObjectMapEntry& e) noexcept {
    try {
        platform::com::ClassInfo info;
        info.clsid = *e.clsid;
        info.progId = VersionDependentProgId(e.className);
        for (const CATID* catid : e.categories) {
            if (catid) {
                info.categories.push_back(*catid);
            }
        }
        if (e.furtherCategory) {
            info.categories.push_back(*e.furtherCategory);
        }
        if (e.xmlTypeName) {
            info.xmlTypeName = e.xmlTypeName;
        }
        // Room for both records is made before anything is registered. The push_back calls at the
        // end then cannot throw, which would otherwise leave a registration that Revoke knows
        // nothing about.
        cookies_.reserve(cookies_.size() + 1);
        published_.reserve(published_.size() + 1);
        DWORD cookie = 0;
        HRESULT hr =
            CoRegisterClassObject(*e.clsid, e.factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        if (FAILED(hr)) {
            return hr;
        }
        hr = platform::com::RegisterClassInfo(info);
        if (FAILED(hr)) {
            // Half a publication would be creatable by CLSID but not by ProgID or category.
            CoRevokeClassObject(cookie);
            return hr;
        }
        cookies_.push_back(cookie);
        published_.push_back(*e.clsid);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Recording and logging have separate try blocks, so running out of memory in the first does not
// cost the second. The record keeps the className pointer, not a copy of the text.
void ClassObjectMap::RecordPublishFailure(const ClassObjectMapEntry& e, HRESULT hr) noexcept {
    try {
        publishFailures_.push_back({*e.clsid, e.className, hr});
    } catch (const std::bad_alloc&) {
        // The log entry below still tells of it.
    }
    try {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        const std::u16string text = u"The class " + std::u16string(e.className) +
                                    u" could not be published in the process class registry (" +
                                    platform::text::FromUtf8(code) + u").";
        HxCore::ServerLogger::LogMessage(kPublishLogLevel, kPublishLogSource, static_cast<int32_t>(hr), 0.0,
                                         text);
    } catch (const std::bad_alloc&) {
        // Nothing more can be told.
    }
}

HRESULT ClassObjectMap::Publish() noexcept {
    HRESULT first = S_OK;
    for (const ClassObjectMapEntry* e = entries_; e->clsid; ++e) {
        if (e->categoryOnly || !IsAvailable(*e)) {
            continue;
        }
        // A class that cannot be published stays reachable through the map only; the others are published
        // all the same.
        const HRESULT hr = PublishEntry(*e);
        if (FAILED(hr)) {
            RecordPublishFailure(*e, hr);
            // Later failures are recorded but do not replace the first: if one class fails with
            // E_OUTOFMEMORY and a later one with E_FAIL, the answer is E_OUTOFMEMORY.
            if (SUCCEEDED(first)) {
                first = hr;
            }
        }
    }
    return first;
}

// Undoes the two registrations in the reverse of PublishEntry's order. Clearing the lists makes a
// second call harmless, so an explicit Revoke may be followed by the destructor's.
void ClassObjectMap::Revoke() noexcept {
    for (const CLSID& clsid : published_) {
        platform::com::RevokeClassInfo(clsid);
    }
    for (DWORD cookie : cookies_) {
        CoRevokeClassObject(cookie);
    }
    published_.clear();
    cookies_.clear();
}

void ClassObjectMap::Initialize() noexcept {
    HxCore::HxAutoLock guard(lock_);
    // Checked again under the lock: several threads may have seen 0 before calling, and those that
    // waited here must not build the index a second time.
    if (complete_.load(std::memory_order_acquire) != 0) {
        return;
    }
    completions_.fetch_add(1);

    size_t count = 0;
    size_t flagged = 0;
    for (const ClassObjectMapEntry* e = entries_; e->clsid; ++e) {
        ++count;
        if (e->unloadNotification) {
            ++flagged;
        }
    }
    try {
        notifications_.reserve(flagged);
    } catch (const std::bad_alloc&) {
        // Without room the notifications are not offered; look-ups are unaffected.
        flagged = 0;
    }

    // The count includes category-only entries, although they take no slot. Four classes and two
    // categories make 6, so an index of 16 slots is built with 4 of them filled.
    if (count > kMaxWalkedEntries) {
        slotCount_ = IndexSlotCount(count);
        slots_ = static_cast<const ClassObjectMapEntry**>(
            platform::mem::AllocateZeroed(slotCount_ * sizeof(const ClassObjectMapEntry*)));
        // Without an index the walk gives the same answers, only slower.
        indexed_ = slots_ != nullptr;
        if (!indexed_) {
            slotCount_ = 0;
        }
    } else {
        indexed_ = false;
    }

    for (const ClassObjectMapEntry* e = entries_; e->clsid; ++e) {
        // The size test keeps push_back within the reserved room, so it cannot throw out of this
        // noexcept method. After a failed reserve flagged is 0 and nothing is added.
        if (e->unloadNotification && notifications_.size() < flagged) {
            notifications_.push_back(e);
        }
        if (!indexed_ || e->categoryOnly) {
            continue;
        }
        // Probing runs from the home slot to the end and then from 0 up to the home slot; with 16
        // slots and home 14 the order is 14, 15, 0, 1 and so on. There are more slots than
        // entries, so a free one is found. FindIndexed must probe in this same order.
        const size_t home = HomeSlot(*e->clsid);
        size_t slot = home;
        while (slot < slotCount_ && slots_[slot]) {
            ++slot;
        }
        if (slot == slotCount_) {
            slot = 0;
            while (slot < home && slots_[slot]) {
                ++slot;
            }
        }
        slots_[slot] = e;
        ++placed_;
    }

    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Stored last, after the index and the notification list are finished. The release store pairs
    // with the acquire loads in the look-ups, so a thread that reads 1 also sees all of that data.
    complete_.store(1, std::memory_order_release);
}

size_t ClassObjectMap::HomeSlot(REFCLSID clsid) const noexcept {
    // Keeps the low bits of Data1: with 16 slots, 0x1234ABCD gives 0xD, slot 13.
    return clsid.Data1 & (slotCount_ - 1);
}

const ClassObjectMapEntry* ClassObjectMap::FindIndexed(REFCLSID clsid) const noexcept {
    const size_t home = HomeSlot(clsid);
    for (size_t slot = home; slot < slotCount_; ++slot) {
        const ClassObjectMapEntry* e = slots_[slot];
        // An empty slot proves the CLSID absent, because insertion would have used it and entries
        // are never removed from the index. For a duplicate CLSID the earlier entry sits first in
        // probe order, so it wins, as it does in FindWalked.
        if (!e) {
            return nullptr;
        }
        if (*e->clsid == clsid) {
            return e;
        }
    }
    for (size_t slot = 0; slot < home; ++slot) {
        const ClassObjectMapEntry* e = slots_[slot];
        if (!e) {
            return nullptr;
        }
        if (*e->clsid == clsid) {
            return e;
        }
    }
    return nullptr;
}

const ClassObjectMapEntry* ClassObjectMap::FindWalked(REFCLSID clsid) const noexcept {
    for (const ClassObjectMapEntry* e = entries_; e->clsid; ++e) {
        if (!e->categoryOnly && *e->clsid == clsid) {
            return e;
        }
    }
    return nullptr;
}

HRESULT ClassObjectMap::GetClassObject(REFCLSID clsid, REFIID iid, void** object) noexcept {
    // indexed_ starts as true while slots_ is still null, so it may be read only once completion
    // is known.
    if (complete_.load(std::memory_order_acquire) == 0) {
        Initialize();
    }
    const ClassObjectMapEntry* e = indexed_ ? FindIndexed(clsid) : FindWalked(clsid);
    if (!e) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return e->factory->QueryInterface(iid, object);
}

HRESULT ClassObjectMap::CanUnloadNow() noexcept {
    if (complete_.load(std::memory_order_acquire) == 0) {
        Initialize();
    }
    // The notifications go out on each query, before the lock count is read and whatever it is. A
    // factory without IUnloadNotification is passed over, and NotifyUnload has no say in the
    // answer.
    for (const ClassObjectMapEntry* e : notifications_) {
        ComPtr<IUnloadNotification> notification;
        if (SUCCEEDED(e->factory->QueryInterface(IID_PPV_ARGS(notification.GetAddressOf())))) {
            notification->NotifyUnload();
        }
    }
    return ModuleLockCount() > 0 ? S_FALSE : S_OK;
}

}  // namespace meridane
