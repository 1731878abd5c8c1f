#pragma once

// HxCore::ServerLogger, the server log of the host process. Entries go to one process-wide sink, which
// discards them until somebody installs one: tests capture entries, the command-line host may print them.
// Logging never fails the caller: an entry that cannot be built is dropped.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/com/types.h"

namespace platform {

struct ServerLogEntry {
    int32_t level = 0;
    std::u16string source;
    int32_t code = 0;
    // Seconds the logged operation took.
    double elapsed = 0.0;
    std::u16string text;
};

// Called for every entry, possibly from several threads at once; it must not throw.
using ServerLogSink = std::function<void(const ServerLogEntry& entry)>;

// Installs sink (an empty one discards) and returns the previous one. An entry being delivered while the
// sink changes still reaches the sink it started with.
ServerLogSink SetServerLogSink(ServerLogSink sink);

// Test hook: installs a sink for its lifetime and then restores the previous one.
class ScopedServerLogSink {
public:
    explicit ScopedServerLogSink(ServerLogSink sink) : previous_(SetServerLogSink(std::move(sink))) {}

    ~ScopedServerLogSink() { SetServerLogSink(std::move(previous_)); }

    ScopedServerLogSink(const ScopedServerLogSink&) = delete;
    ScopedServerLogSink& operator=(const ScopedServerLogSink&) = delete;

private:
    ServerLogSink previous_;
};

}  // namespace platform

namespace HxCore {

class ServerLogger {
public:
    // Null texts are empty.
    static void LogMessage(
        int32_t level, const OLECHAR* source, int32_t code, double elapsed, const OLECHAR* text) noexcept;
    static void LogMessage(int32_t level,
                           std::u16string_view source,
                           int32_t code,
                           double elapsed,
                           std::u16string_view text) noexcept;
};

}  // namespace HxCore
