#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "vrp/engine/Interrupt.h"

namespace vrptest {

// The cancellation poll of a test's folder: forwards to the test's own poll (when given) and counts. The
// engine polls before every move candidate, so a search that never ends (a loop over moves of equal value)
// passes the bound, which fails the test and cancels the search instead of hanging the suite.
class PollBound final : public meridane::VRP::Interrupt {
public:
    // Ten times what the suite's longest search polls.
    static constexpr int64_t kDefaultBound = 500'000;

    explicit PollBound(meridane::VRP::Interrupt* inner = nullptr, int64_t bound = kDefaultBound)
        : inner_(inner),
          bound_(bound) {}

    bool poll() override {
        if (++polls_ > bound_) {
            if (polls_ == bound_ + 1) {
                ADD_FAILURE() << "the engine polled " << bound_
                              << " times without finishing: a search that never ends";
            }
            return true;
        }
        return inner_ && inner_->poll();
    }

    int64_t polls() const { return polls_; }

private:
    meridane::VRP::Interrupt* inner_;
    int64_t bound_;
    int64_t polls_ = 0;
};

}  // namespace vrptest
