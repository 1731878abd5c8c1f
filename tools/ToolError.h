#pragma once

// The error that ends a command of the command-line host: the message it prints on stderr and the exit code
// it ends with (1 when the solve fails, 2 for usage errors and bad input).

#include <stdexcept>
#include <string>

namespace meridane::tools {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitSolveFailed = 1;
inline constexpr int kExitBadInput = 2;

class ToolError : public std::runtime_error {
public:
    ToolError(int exitCode, const std::string& message) : std::runtime_error(message), exitCode_(exitCode) {}

    int ExitCode() const noexcept { return exitCode_; }

private:
    int exitCode_;
};

// Ends the command with exit code 2.
[[noreturn]] inline void ThrowBadInput(const std::string& message) {
    throw ToolError(kExitBadInput, message);
}

// Ends the command with exit code 1.
[[noreturn]] inline void ThrowSolveFailed(const std::string& message) {
    throw ToolError(kExitSolveFailed, message);
}

}  // namespace meridane::tools
