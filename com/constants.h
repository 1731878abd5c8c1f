#pragma once

// Program-wide constant values, created before any other static initialiser of the library runs and kept
// until process exit: the defaults and bounds of field definitions and range domains. Callers copy them
// (VariantCopy) and never change or free them.

#include "platform/com/types.h"
#include "platform/com/variant.h"

namespace meridane {

const VARIANT& NullVariant() noexcept;            // VT_NULL
const VARIANT& LongMinusOneVariant() noexcept;    // VT_I4 -1
const VARIANT& LongZeroVariant() noexcept;        // VT_I4 0
const VARIANT& LongOneVariant() noexcept;         // VT_I4 1
const VARIANT& LongMaxVariant() noexcept;         // VT_I4 2147483647
const VARIANT& DoubleMinusOneVariant() noexcept;  // VT_R8 -1.0
const VARIANT& DoubleZeroVariant() noexcept;      // VT_R8 0.0
const VARIANT& DoubleOneVariant() noexcept;       // VT_R8 1.0
const VARIANT& ZeroDateVariant() noexcept;        // VT_DATE 0.0

// A BSTR of length 0 (not a null pointer).
BSTR EmptyBstr() noexcept;

}  // namespace meridane
