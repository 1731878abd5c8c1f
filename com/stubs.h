#pragma once

// The shared bodies of interface slots that a class answers without work of its own. A class points such a
// slot here instead of writing its own empty body.

#include "platform/com/hresult.h"

namespace meridane {

// Slots that only have to succeed.
HRESULT OkStub() noexcept;
// Slots that only have to exist.
void NoOpStub() noexcept;
// Every interface slot a class does not implement: E_NOTIMPL.
HRESULT NotImplementedStub() noexcept;

}  // namespace meridane
