#pragma once

// What the host objects' IClone, IPersist and IPersistStream share.

#include "platform/com/interfaces.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

namespace host {

// IClone::IsIdentical: other is the object self when both have the same COM identity (self is the object's
// IUnknown). Counts and fails as the operation "IClone.IsIdentical".
HRESULT IsIdenticalObject(IUnknown* self, IClone* other, VARIANT_BOOL* same) noexcept;

// IPersist::GetClassID: answers the object's own class identity. Counts and fails as the operation
// "IPersist.GetClassID".
HRESULT AnswerClassId(REFCLSID own, CLSID* clsid) noexcept;

// IPersistStream::IsDirty: S_OK when changed since the last load or clearing save, else S_FALSE. Counts and
// fails as the operation "IPersistStream.IsDirty".
HRESULT AnswerDirty(bool dirty) noexcept;

}  // namespace host
