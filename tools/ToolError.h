#pragma once

// The error that ends a command of the command-line host: the message it prints on stderr and the exit code
// it ends with (1 when the solve fails, 2 for usage errors and bad input).

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/com/types.h"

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

// "the class is not available in this build of the library (CLASS_E_CLASSNOTAVAILABLE, 0x80040111)" and the
// like: the HRESULT for a message.
std::string DescribeHResult(HRESULT hr);

// A failed call of the host or the library, not the input's fault: exit code 1, "cannot <what>: ...".
void CheckCall(HRESULT hr, std::string_view what);

}  // namespace meridane::tools
