#pragma once

// Checks of numeric option values with messages in the user's terms ("--default-cutoff: nan is not a number
// of at least 0"), where the command-line library's own ranges print their limits in full.

#include <CLI/CLI.hpp>

namespace meridane::tools {

// A finite number of at least minimum, or above it when strictly.
CLI::Validator NumberAtLeast(double minimum, bool strictly = false);

// A whole number of at least minimum.
CLI::Validator WholeNumberAtLeast(long long minimum);

}  // namespace meridane::tools
