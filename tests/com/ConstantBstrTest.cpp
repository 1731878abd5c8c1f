#include "com/ConstantBstr.h"

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"

namespace meridane {
namespace {

constexpr ConstantBstr kKey(u"impedanceAttributeName");
constexpr ConstantBstr kEmpty(u"");

TEST(ConstantBstr, ReadsAsTheBstrOfItsText) {
    // The length prefix is where the BSTR functions read it.
    EXPECT_EQ(SysStringLen(kKey), 22u);
    EXPECT_EQ(SysStringByteLen(kKey), 44u);
    EXPECT_EQ(platform::com::BstrView(kKey), u"impedanceAttributeName");
    EXPECT_EQ(kKey.View(), u"impedanceAttributeName");
    // The units end with a terminator, as every BSTR does.
    EXPECT_EQ(static_cast<BSTR>(kKey)[22], u'\0');
    EXPECT_EQ(SysStringLen(kEmpty), 0u);
    // A copy is an ordinary BSTR of the same text.
    const HxCore::BString copy(platform::com::BstrView(kKey));
    EXPECT_EQ(copy.View(), kKey.View());
}

}  // namespace
}  // namespace meridane
