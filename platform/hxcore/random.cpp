#include "platform/hxcore/random.h"

#include <limits>
#include <type_traits>

namespace HxCore {

namespace {

using Wide = unsigned __int128;

// Number of distinct outputs of each engine: 2147483646 for minstd_rand (outputs 1 .. 2147483646), 2^32 and
// 2^64 for the two Mersenne twisters.
template <typename Engine>
constexpr Wide EngineRange() noexcept {
    return static_cast<Wide>(Engine::max() - Engine::min()) + 1;
}

static_assert(EngineRange<std::minstd_rand>() == 2147483646);
static_assert(EngineRange<std::mt19937>() == (Wide{1} << 32));
static_assert(EngineRange<std::mt19937_64>() == (Wide{1} << 64));

}  // namespace

RandomGenerator::RandomGenerator(uint32_t seed, int32_t kind) noexcept {
    switch (kind) {
        case 0:
            engine_.emplace<std::minstd_rand>(seed);
            break;
        case 2:
            engine_.emplace<std::mt19937_64>(seed);
            break;
        default:
            engine_.emplace<std::mt19937>(seed);
            break;
    }
}

void RandomGenerator::Reseed(uint32_t seed) noexcept {
    std::visit([seed](auto& engine) { engine.seed(seed); }, engine_);
}

uint64_t RandomGenerator::Next() noexcept {
    return std::visit(
        [](auto& engine) -> uint64_t {
            using Engine = std::decay_t<decltype(engine)>;
            return static_cast<uint64_t>(engine() - Engine::min());
        },
        engine_);
}

// The full 64-bit range does not fit the result type; 0 stands for 2^64.
uint64_t RandomGenerator::Range() const noexcept {
    return std::visit(
        [](const auto& engine) -> uint64_t {
            using Engine = std::decay_t<decltype(engine)>;
            return static_cast<uint64_t>(EngineRange<Engine>());
        },
        engine_);
}

int64_t RandomGenerator::Integer64(int64_t lo, int64_t hi) noexcept {
    if (hi <= lo) {
        return lo;
    }
    // Count of values in [lo, hi], at most 2^64.
    const Wide n = static_cast<Wide>(static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo)) + 1;
    const uint64_t range = Range();
    const Wide r = range == 0 ? Wide{1} << 64 : Wide{range};
    // One draw serves whenever the engine covers n (every 32-bit interval on the Mersenne twisters). Wider
    // intervals combine draws into one number in [0, r^k), so the rejection limit below is never zero and the
    // loop ends.
    Wide span = r;
    int draws = 1;
    while (span < n) {
        span *= r;
        ++draws;
    }
    const Wide limit = span - span % n;
    Wide x = 0;
    do {
        x = 0;
        for (int i = 0; i < draws; ++i) {
            x = x * r + Next();
        }
    } while (x >= limit);
    // Adding in unsigned arithmetic wraps as intended: the sum lies in [lo, hi].
    return static_cast<int64_t>(static_cast<uint64_t>(lo) + static_cast<uint64_t>(x % n));
}

int32_t RandomGenerator::Integer(int32_t lo, int32_t hi) noexcept {
    return static_cast<int32_t>(Integer64(lo, hi));
}

double RandomGenerator::Uniform() noexcept {
    const uint64_t range = Range();
    const uint64_t x = Next();
    if (range == 0) {
        // The top 53 bits: x / 2^64 in double could round up to 1.0.
        return static_cast<double>(x >> 11) * 0x1p-53;
    }
    return static_cast<double>(x) / static_cast<double>(range);
}

int32_t RandomGenerator::RandomIndex(std::span<const double> cumulative) noexcept {
    if (cumulative.empty()) {
        return -1;
    }
    const double u = Uniform();
    for (size_t i = 0; i < cumulative.size(); ++i) {
        if (cumulative[i] > u) {
            return static_cast<int32_t>(i);
        }
    }
    return static_cast<int32_t>(cumulative.size() - 1);
}

}  // namespace HxCore
