#pragma once

// The locating object of a solve context: it answers ILocator and ILocatingSwitch and locates points and
// rows on the locatable sources of the network of the context it is bound to.

#include "platform/com/hresult.h"

struct ILocator;

namespace host {

// A new, unbound locating object with the default tolerances and CheckExisting TRUE.
HRESULT CreateLocatingObject(ILocator** locator) noexcept;

}  // namespace host
