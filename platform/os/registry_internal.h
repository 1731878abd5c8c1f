#pragma once

// Between the registry tree and its JSON seed reader; not for use outside platform/os.

#include <optional>
#include <string>
#include <vector>

#include "platform/os/registry.h"

namespace platform::registry::detail {

struct SeedValue {
    HKEY root;
    std::u16string key;
    std::u16string name;
    std::optional<Value> value;  // none: the key alone
};

// Checks every key path and value name first, then stores all values under one lock, so a seed with a bad
// path changes nothing; a store that runs out of memory takes back every key and value the seed had made.
// False with a message in *error (empty when memory ran out).
bool ApplySeed(const std::vector<SeedValue>& seeds, std::string* error) noexcept;

}  // namespace platform::registry::detail
