#include "platform/hxcore/serverlog.h"

#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace {

using SinkPointer = std::shared_ptr<const platform::ServerLogSink>;

struct SinkSlot {
    std::mutex mutex;
    SinkPointer sink;
};

// Never destroyed: entries may be logged while static objects are being destroyed.
SinkSlot& Slot() noexcept {
    static SinkSlot* const slot = new SinkSlot;
    return *slot;
}

// The sink is taken under the lock and called outside it, so a sink may log or swap sinks itself.
SinkPointer CurrentSink() noexcept {
    SinkSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    return slot.sink;
}

}  // namespace

namespace platform {

ServerLogSink SetServerLogSink(ServerLogSink sink) {
    SinkPointer next = sink ? std::make_shared<const ServerLogSink>(std::move(sink)) : nullptr;
    SinkPointer previous;
    {
        SinkSlot& slot = Slot();
        std::lock_guard lock(slot.mutex);
        previous = std::exchange(slot.sink, std::move(next));
    }
    return previous ? *previous : ServerLogSink();
}

}  // namespace platform

namespace HxCore {

void ServerLogger::LogMessage(
    int32_t level, const OLECHAR* source, int32_t code, double elapsed, const OLECHAR* text) noexcept {
    LogMessage(level, source ? std::u16string_view(source) : std::u16string_view(), code, elapsed,
               text ? std::u16string_view(text) : std::u16string_view());
}

void ServerLogger::LogMessage(int32_t level,
                              std::u16string_view source,
                              int32_t code,
                              double elapsed,
                              std::u16string_view text) noexcept {
    const SinkPointer sink = CurrentSink();
    if (!sink) {
        return;
    }
    try {
        const platform::ServerLogEntry entry{level, std::u16string(source), code, elapsed,
                                             std::u16string(text)};
        (*sink)(entry);
    } catch (...) {
        // A log entry is never worth failing the caller's operation for.
    }
}

}  // namespace HxCore
