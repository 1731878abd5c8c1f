#pragma once

#include <cstdio>
#include <cstdlib>

namespace meridane::bench {

// A benchmark's set-up step that only fails when memory does: without it there is nothing to time.
inline void Require(bool done, const char* what = "set-up") {
    if (!done) {
        std::fprintf(stderr, "benchmark %s failed\n", what);
        std::abort();
    }
}

}  // namespace meridane::bench
