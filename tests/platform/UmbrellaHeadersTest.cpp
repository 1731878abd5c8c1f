// Each umbrella header compiles on its own and together with the others.
#include <gtest/gtest.h>

#include "platform/com.h"
#include "platform/hxcore.h"
#include "platform/libs.h"
#include "platform/locale.h"
#include "platform/os.h"
#include "platform/text.h"
#include "platform/vertexa.h"

namespace {

TEST(UmbrellaHeaders, KeepTheWindowsLayouts) {
    static_assert(sizeof(VARIANT) == 24);
    static_assert(sizeof(GUID) == 16);
    EXPECT_EQ(platform::text::ToUtf8(u"ok"), "ok");
}

}  // namespace
