#pragma once

#include "com/ClassObjectMap.h"

namespace meridane {

// The product class table: the library's class-object map of its 22 creatable classes in registration
// order. A subsystem that builds a class replaces its unavailable entry by ClassEntry<T> with the same
// category, which is why this table lives above every subsystem.
ClassObjectMap& ProductClassObjectMap() noexcept;

}  // namespace meridane
