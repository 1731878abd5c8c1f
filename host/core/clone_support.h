#pragma once

// What every host object's IClone shares.

#include "platform/com/interfaces.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

namespace host {

// IClone::IsIdentical: other is the object self when both have the same COM identity (self is the object's
// IUnknown). Counts and fails as the operation "IClone.IsIdentical".
HRESULT IsIdenticalObject(IUnknown* self, IClone* other, VARIANT_BOOL* same) noexcept;

}  // namespace host
