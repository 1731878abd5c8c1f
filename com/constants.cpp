#include "com/constants.h"

#include <cstdint>

#include "platform/com/bstr.h"

namespace meridane {

namespace {

VARIANT MakeVariant(VARTYPE type) noexcept {
    VARIANT value;
    VariantInit(&value);
    value.vt = type;
    return value;
}

VARIANT MakeLong(LONG number) noexcept {
    VARIANT value = MakeVariant(VT_I4);
    value.lVal = number;
    return value;
}

VARIANT MakeDouble(double number) noexcept {
    VARIANT value = MakeVariant(VT_R8);
    value.dblVal = number;
    return value;
}

struct ProgramConstants {
    VARIANT nullValue = MakeVariant(VT_NULL);
    VARIANT longMinusOne = MakeLong(-1);
    VARIANT longZero = MakeLong(0);
    VARIANT longOne = MakeLong(1);
    VARIANT longMax = MakeLong(INT32_MAX);
    VARIANT doubleMinusOne = MakeDouble(-1.0);
    VARIANT doubleZero = MakeDouble(0.0);
    VARIANT doubleOne = MakeDouble(1.0);
    VARIANT zeroDate = [] {
        VARIANT value = MakeVariant(VT_DATE);
        value.date = 0.0;
        return value;
    }();
    BSTR emptyText = SysAllocStringLen(u"", 0);

    ProgramConstants() noexcept = default;
    ProgramConstants(const ProgramConstants&) = delete;
    ProgramConstants& operator=(const ProgramConstants&) = delete;

    ~ProgramConstants() { SysFreeString(emptyText); }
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

BSTR EmptyBstr() noexcept {
    return gConstants.emptyText;
}

}  // namespace meridane
