#pragma once

#include <cfloat>
#include <climits>
#include <cstdint>

namespace meridane::VRP {

// Statuses of the engine's operations: the one result type of an operation that can fail, never to be
// dropped unread.
enum [[nodiscard]] Status : int32_t{
    kOk = 0,           kNothingToSearch = 1, kFailure = 2,       kOutOfMemory = 3, kIdAbsent = 5,
    kNullArgument = 6, kIdPresent = 7,       kUnknownObject = 8, kBadArgument = 9, kCancelled = 11,
};

// A status code of an operation that still returns it as a plain integer.
constexpr Status AsStatus(int32_t code) noexcept {
    return static_cast<Status>(code);
}

// An open limit or a value not yet known (a float's maximum, kept as a double).
inline constexpr double kOpen = static_cast<double>(FLT_MAX);
// A time not yet set.
inline constexpr double kUnset = -static_cast<double>(FLT_MAX);
inline constexpr int32_t kNoIndex = INT_MIN;
inline constexpr uint32_t kNoNode = 0xFFFFFFFFu;

// Violation bits set by the route's checks on an order.
namespace violation {
inline constexpr uint32_t kMaxOrderCount = 0x1;
inline constexpr uint32_t kCapacity = 0x4;
inline constexpr uint32_t kInboundOutbound = 0x200;
inline constexpr uint32_t kSpecialty = 0x1000;
inline constexpr uint32_t kHardZone = 0x2000;
inline constexpr uint32_t kInternal = 0x40000000;
}  // namespace violation

}  // namespace meridane::VRP
