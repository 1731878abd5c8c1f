#pragma once

#include <cstdint>

#include "vrp/engine/Interrupt.h"

namespace vrptest {

// Answers true from the n-th poll on (n = 1: the first poll cancels), so a test reaches each poll site.
class CountdownInterrupt final : public meridane::VRP::Interrupt {
public:
    explicit CountdownInterrupt(int64_t n) : remaining_(n) {}

    bool poll() override {
        ++polls_;
        return --remaining_ <= 0;
    }

    int64_t polls() const { return polls_; }

private:
    int64_t remaining_;
    int64_t polls_ = 0;
};

}  // namespace vrptest
