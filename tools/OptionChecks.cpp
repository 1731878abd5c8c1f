/*
 * Builds validators that the command-line parser runs on the text of an option before converting
 * it. Each returns an empty string to accept the value, or the message to show; the wording of the
 * limit is made once, when the validator is built.
 */
#include "tools/OptionChecks.h"

#include <cmath>
#include <string>

namespace meridane::tools {

namespace {

std::string Limit(double value) {
    std::string text = std::to_string(value);
    // "5.000000" reads as "5", "0.500000" as "0.5".
    text.erase(text.find_last_not_of('0') + 1);
    // The point stops the trimming of zeros, so "10.000000" becomes "10." and then "10", not "1".
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

}  // namespace

CLI::Validator NumberAtLeast(double minimum, bool strictly) {
    const std::string wanted =
        strictly ? "a number greater than " + Limit(minimum) : "a number of at least " + Limit(minimum);
    return CLI::Validator(
        [minimum, strictly, wanted](std::string& input) -> std::string {
            double value = 0.0;
            const bool read = CLI::detail::lexical_cast(input, value);
            // NaN compares false with every number and would pass the range tests, hence the
            // separate test for finite values.
            if (!read || !std::isfinite(value) || value < minimum || (strictly && value == minimum)) {
                return input + " is not " + wanted;
            }
            return {};
        },
        "");
}

CLI::Validator WholeNumberAtLeast(long long minimum) {
    const std::string wanted = "a whole number of at least " + std::to_string(minimum);
    return CLI::Validator(
        [minimum, wanted](std::string& input) -> std::string {
            long long value = 0;
            if (!CLI::detail::lexical_cast(input, value) || value < minimum) {
                return input + " is not " + wanted;
            }
            return {};
        },
        "");
}

}  // namespace meridane::tools
