#pragma once

#include "host/interfaces/context.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

namespace meridane {

// Keeps one output class of a solve context in its bulk-writing mode while a writer fills it, and switches
// the mode off again when the guard ends, without losing an error its owner raised before that. Optionally
// deletes the class's rows first. Holds one reference on the class. One thread.
class OutputClassLoadGuard {
public:
    // Nothing attached yet; Attach gives the class.
    explicit OutputClassLoadGuard(bool clear) noexcept : clear_(clear) {}

    // Looks the class of that name up in the context's classes and attaches it when found. The guard takes
    // the name and frees it.
    OutputClassLoadGuard(ISolveContext* context, BSTR name, bool clear) noexcept;

    ~OutputClassLoadGuard();
    OutputClassLoadGuard(const OutputClassLoadGuard&) = delete;
    OutputClassLoadGuard& operator=(const OutputClassLoadGuard&) = delete;

    // Clears the class's rows when asked and switches its load mode on; the class is kept only when that
    // succeeded. A null class does nothing. A class attached before is released first, its mode switched off.
    void Attach(IUnknown* outputClass) noexcept;

    // The kept class, or null.
    IUnknown* Class() const noexcept { return class_.Get(); }

private:
    void Release() noexcept;

    ComPtr<IUnknown> class_;
    bool clear_;
};

}  // namespace meridane
