/*
 * Builds the library's shared constant values once, as members of one static object, and hands
 * them out through small accessors. The VARIANT accessors return references into that object and
 * the BSTR accessor a pointer held by it, so a call creates nothing and has no failure to report.
 * The object keeps ownership, and what an accessor returns is valid only until the object is
 * destroyed.
 */
#include "com/constants.h"

#include <cstdint>
#include <string_view>

#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

namespace meridane {

namespace {

struct ProgramConstants {
    const HxCore::Variant nullValue = HxCore::Variant::Null();
    const HxCore::Variant longMinusOne{LONG{-1}};
    const HxCore::Variant longZero{LONG{0}};
    const HxCore::Variant longOne{LONG{1}};
    const HxCore::Variant longMax{LONG{INT32_MAX}};
    const HxCore::Variant doubleMinusOne{-1.0};
    const HxCore::Variant doubleZero{0.0};
    const HxCore::Variant doubleOne{1.0};
    const HxCore::Variant zeroDate = HxCore::Variant::Date(0.0);
    const HxCore::BString emptyText{std::u16string_view()};
};

// Constructed ahead of the library's other static initialisers (the field tables built from these values and
// the module attach), destroyed after them.
__attribute__((init_priority(200))) const ProgramConstants gConstants;

}  // namespace

const VARIANT& NullVariant() noexcept {
    return gConstants.nullValue;
}

const VARIANT& LongMinusOneVariant() noexcept {
    return gConstants.longMinusOne;
}

const VARIANT& LongZeroVariant() noexcept {
    return gConstants.longZero;
}

const VARIANT& LongOneVariant() noexcept {
    return gConstants.longOne;
}

const VARIANT& LongMaxVariant() noexcept {
    return gConstants.longMax;
}

const VARIANT& DoubleMinusOneVariant() noexcept {
    return gConstants.doubleMinusOne;
}

const VARIANT& DoubleZeroVariant() noexcept {
    return gConstants.doubleZero;
}

const VARIANT& DoubleOneVariant() noexcept {
    return gConstants.doubleOne;
}

const VARIANT& ZeroDateVariant() noexcept {
    return gConstants.zeroDate;
}

// The string belongs to gConstants: a caller that must own or free a BSTR makes its own copy
// first.
BSTR EmptyBstr() noexcept {
    return gConstants.emptyText.Get();
}

}  // namespace meridane
