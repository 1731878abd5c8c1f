#pragma once

namespace meridane::VRP {

// Cancellation poll of a solve; the engine stops with status 11 when it answers true.
class Interrupt {
public:
    virtual ~Interrupt() = default;

    virtual bool poll() = 0;
};

}  // namespace meridane::VRP
