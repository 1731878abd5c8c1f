/*
 * Keeps a process-wide table of named operations, each with a call counter and at most one planned
 * failure. FailAt stores a plan as an absolute call number, and CountCall raises the counter and
 * compares it with that number. The registry's mutex guards the map, the reset list and the arming
 * state, while counters and plans are atomics, so counting takes no lock. Reset zeroes the entries
 * but keeps them, because call sites hold pointers to them.
 */
#include "host/core/operations.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/core/errors.h"
#include "host/core/testing.h"
#include "platform/text/utf.h"

namespace host {

namespace {

// Entries by name; entries live as long as the process, so call sites may keep pointers to them.
struct OperationRegistry {
    std::mutex mutex;
    // std::less<> lets a string_view be looked up without first building a std::string.
    std::map<std::string, std::unique_ptr<detail::OperationEntry>, std::less<>> entries;
    std::vector<void (*)() noexcept> resets;
    // What arms counting: live ScopedHooks guards, and a plan made since the last Reset.
    uint64_t watchers = 0;
    bool planned = false;
};

OperationRegistry& Registry() noexcept {
    static OperationRegistry registry;
    return registry;
}

// Called with the registry's mutex held.
void UpdateArmed(const OperationRegistry& registry) noexcept {
    detail::operationsArmed.store(registry.watchers > 0 || registry.planned, std::memory_order_relaxed);
}

}  // namespace

namespace detail {

OperationEntry* FindOperation(std::string_view name) noexcept {
    OperationRegistry& registry = Registry();
    // Locking, copying the name and allocating the entry can all throw. The null returned then
    // makes CountCall let the call through uncounted.
    try {
        std::lock_guard lock(registry.mutex);
        auto it = registry.entries.find(name);
        if (it == registry.entries.end()) {
            it = registry.entries.emplace(std::string(name), std::make_unique<OperationEntry>()).first;
        }
        return it->second.get();
    } catch (...) {
        return nullptr;
    }
}

HRESULT CountCall(OperationEntry* entry, std::string_view name) noexcept {
    if (!entry) {
        return S_OK;
    }
    // fetch_add returns the value before the increment, so the first call is number 1 and 0 stays
    // free to mean no plan.
    const uint64_t call = entry->calls.fetch_add(1, std::memory_order_relaxed) + 1;
    uint64_t planned = entry->failAt.load(std::memory_order_acquire);
    // The exchange clears the plan only if it is still the one just read, so a plan fires once and
    // one replaced in the meantime is kept.
    if (planned == 0 || planned != call ||
        !entry->failAt.compare_exchange_strong(planned, 0, std::memory_order_acq_rel)) {
        return S_OK;
    }
    // The acquire load of failAt pairs with the release store in FailAt, which makes the code
    // stored before it visible here.
    const HRESULT failure = entry->failure.load(std::memory_order_relaxed);
    std::u16string text;
    try {
        text = u"Injected failure of " + platform::text::FromUtf8(name) + u".";
    } catch (...) {
        text.clear();
    }
    return RaiseError(failure, GUID_NULL, text);
}

}  // namespace detail

namespace testing {

void FailAt(std::string_view operation, uint64_t k, HRESULT hr) noexcept {
    detail::OperationEntry* entry = detail::FindOperation(operation);
    if (!entry) {
        return;
    }
    OperationRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    entry->failure.store(hr, std::memory_order_relaxed);
    // With 5 calls counted so far and k = 2, the plan lands on call 7.
    const uint64_t at = k == 0 ? 0 : entry->calls.load(std::memory_order_relaxed) + k;
    entry->failAt.store(at, std::memory_order_release);
    // Counting from now on, so that the k-th call is found; it stays armed until the next Reset.
    registry.planned = registry.planned || at != 0;
    UpdateArmed(registry);
}

uint64_t CallCount(std::string_view operation) noexcept {
    OperationRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.entries.find(operation);
    return it == registry.entries.end() ? 0 : it->second->calls.load(std::memory_order_relaxed);
}

void Reset() noexcept {
    OperationRegistry& registry = Registry();
    // The list is copied under the lock and run after its release, so a registered reset may
    // itself call functions that take the mutex.
    std::vector<void (*)() noexcept> resets;
    {
        std::lock_guard lock(registry.mutex);
        for (auto& [name, entry] : registry.entries) {
            entry->failAt.store(0, std::memory_order_relaxed);
            entry->calls.store(0, std::memory_order_relaxed);
            entry->failure.store(S_OK, std::memory_order_relaxed);
        }
        registry.planned = false;
        UpdateArmed(registry);
        try {
            resets = registry.resets;
        } catch (...) {
            resets.clear();
        }
    }
    for (void (*reset)() noexcept : resets) {
        reset();
    }
}

void Watch() noexcept {
    OperationRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    ++registry.watchers;
    UpdateArmed(registry);
}

void Unwatch() noexcept {
    OperationRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    if (registry.watchers > 0) {
        --registry.watchers;
    }
    UpdateArmed(registry);
}

void RegisterReset(void (*reset)() noexcept) noexcept {
    OperationRegistry& registry = Registry();
    try {
        std::lock_guard lock(registry.mutex);
        registry.resets.push_back(reset);
    } catch (...) {
        // Registration happens at load; without memory for it the reset is simply not run.
    }
}

}  // namespace testing

}  // namespace host
