#pragma once

namespace meridane::VRP {

// One time window as the front ends hand it in: a start, b end, c latest allowed time (end plus the allowed
// violation; the largest float value for none).
struct Window {
    double a;
    double b;
    double c;
};

}  // namespace meridane::VRP
