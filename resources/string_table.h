#pragma once

#include <span>

#include "platform/hxcore/resources.h"

namespace meridane {

// The library's built-in string table, registered under the library's module at attach. A localised table
// carries the same ids.
std::span<const platform::resources::StringEntry> StringTable() noexcept;

}  // namespace meridane
