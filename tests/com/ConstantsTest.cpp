/*
 * Walks a table of shared VARIANT constants and compares each one's type tag, then the union
 * member that the tag selects, with expected values; the shared empty BSTR is checked on its own.
 */
#include "com/constants.h"

#include <gtest/gtest.h>

#include "platform/com/bstr.h"

namespace meridane {
namespace {

TEST(ProgramConstants, HoldTheirTypesAndValues) {
    struct Case {
        const char* name;
        const VARIANT& value;
        VARTYPE type;
        double number;
    };

    const Case kCases[] = {
        {"null", NullVariant(), VT_NULL, 0},
        {"long minus one", LongMinusOneVariant(), VT_I4, -1},
        {"long zero", LongZeroVariant(), VT_I4, 0},
        {"long one", LongOneVariant(), VT_I4, 1},
        {"largest long", LongMaxVariant(), VT_I4, 2147483647.0},
        {"double minus one", DoubleMinusOneVariant(), VT_R8, -1.0},
        {"double zero", DoubleZeroVariant(), VT_R8, 0.0},
        {"double one", DoubleOneVariant(), VT_R8, 1.0},
        {"zero date", ZeroDateVariant(), VT_DATE, 0.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.vt, c.type);
        // A VT_NULL row matches no branch, since its tag is all there is to compare.
        if (c.type == VT_I4) {
            EXPECT_EQ(c.value.lVal, c.number);
        } else if (c.type == VT_R8) {
            EXPECT_EQ(c.value.dblVal, c.number);
        } else if (c.type == VT_DATE) {
            EXPECT_EQ(c.value.date, c.number);
        }
    }
    // An empty text, not a null pointer.
    ASSERT_NE(EmptyBstr(), nullptr);
    // SysStringLen gives 0 for a null pointer too, so only the assertion above tells the two
    // apart.
    EXPECT_EQ(SysStringLen(EmptyBstr()), 0u);
}

}  // namespace
}  // namespace meridane
