#pragma once

// A scope guard: runs a callback when the scope ends, on every path out of it, unless cancelled first. For
// the single exit step that must follow every failure (restoring a setting, re-raising an error):
//
//     platform::ScopeGuard restore([&]() noexcept { settings = saved; });
//     if (FAILED(hr = Step())) {
//         return hr;  // restore runs
//     }
//     restore.Cancel();  // success keeps the new settings
//
// The callback runs inside a destructor, so it must not throw.

#include <type_traits>
#include <utility>

namespace platform {

template <typename Callback>
class [[nodiscard]] ScopeGuard {
public:
    static_assert(std::is_nothrow_invocable_v<Callback&>, "a scope guard's callback must be noexcept");

    explicit ScopeGuard(Callback callback) noexcept(std::is_nothrow_move_constructible_v<Callback>)
        : callback_(std::move(callback)) {}

    // The moved-from guard no longer runs the callback.
    ScopeGuard(ScopeGuard&& other) noexcept(std::is_nothrow_move_constructible_v<Callback>)
        : callback_(std::move(other.callback_)),
          armed_(std::exchange(other.armed_, false)) {}

    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ScopeGuard& operator=(ScopeGuard&&) = delete;

    ~ScopeGuard() {
        if (armed_) {
            callback_();
        }
    }

    // The callback will not run.
    void Cancel() noexcept { armed_ = false; }

    // Runs the callback now instead of at the end of the scope; later calls and the destructor do nothing.
    void Invoke() noexcept {
        if (std::exchange(armed_, false)) {
            callback_();
        }
    }

    bool IsArmed() const noexcept { return armed_; }

private:
    Callback callback_;
    bool armed_ = true;
};

template <typename Callback>
ScopeGuard(Callback) -> ScopeGuard<Callback>;

}  // namespace platform
