#pragma once

#include "com/ClassObjectMap.h"

namespace meridane {

// The library's class-object map: its 22 creatable classes in registration order.
ClassObjectMap& ProductClassObjectMap() noexcept;

}  // namespace meridane
