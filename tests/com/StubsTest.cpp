/*
 * Calls both stubs directly and checks the fixed HRESULT each returns.
 */
#include "com/stubs.h"

#include <gtest/gtest.h>

namespace meridane {
namespace {

TEST(Stubs, AnswerAsSharedBodies) {
    EXPECT_EQ(OkStub(), S_OK);
    EXPECT_EQ(NotImplementedStub(), E_NOTIMPL);
}

}  // namespace
}  // namespace meridane
