#pragma once

// The foundation pseudo-random generator. Kind 0 is std::minstd_rand, 1 std::mt19937, 2 std::mt19937_64 (any
// other kind as 1), seeded with the 32-bit seed; draws are mapped by rejection, so sequences repeat on every
// machine and standard library.

#include <cstdint>
#include <random>
#include <span>
#include <variant>

namespace HxCore {

class RandomGenerator {
public:
    RandomGenerator(uint32_t seed = 1, int32_t kind = 1) noexcept;

    // Uniform integer in [lo, hi] inclusive; hi < lo gives lo.
    int32_t Integer(int32_t lo, int32_t hi) noexcept;
    int64_t Integer64(int64_t lo, int64_t hi) noexcept;
    // Uniform double in [0, 1).
    double Uniform() noexcept;
    // Index of the first entry of a cumulative probability table greater than a uniform draw; the last index
    // when none is.
    int32_t RandomIndex(std::span<const double> cumulative) noexcept;

    void Reseed(uint32_t seed) noexcept;

private:
    // The engine's next output minus its minimum, uniform in [0, range()).
    uint64_t Next() noexcept;
    uint64_t Range() const noexcept;

    std::variant<std::minstd_rand, std::mt19937, std::mt19937_64> engine_;
};

}  // namespace HxCore
