/*
 * Drives a step progressor through its interface and reads back its position, step count, messages
 * and visibility. Positions are held within the range whether they come from a put or from
 * stepping, while steps and messages are recorded even when they change nothing visible.
 */
#include "host/messages/StepProgressor.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "platform/hxcore/string.h"

#include "tests/host/HostTestSupport.h"

namespace host {
namespace {

using testing::Create;

class StepProgressorTest : public testing::HostTest {};

TEST_F(StepProgressorTest, PositionStaysWithinTheRange) {
    struct Case {
        const char* name;
        LONG min;
        LONG max;
        LONG step;
        LONG position;  // put before stepping
        int steps;
        LONG expected;
    };

    // Some rows traced: from 0 by 2 with maximum 3 the position goes 2, 3 and stays; from 4 by -3
    // it goes 1, 0, 0; with the bounds swapped, from 2 by 4 it goes 6, 10, 10. In the last row the
    // sum exceeds a 32-bit LONG, so it has to be limited without being formed in that type.
    const Case cases[] = {
        {"inside", 0, 10, 1, 3, 2, 5},
        {"stops at the maximum", 0, 3, 2, 0, 5, 3},
        {"put below the minimum", 5, 9, 1, -4, 0, 5},
        {"put above the maximum", 5, 9, 1, 40, 0, 9},
        {"negative steps stop at the minimum", 0, 10, -3, 4, 3, 0},
        {"bounds given the other way round", 10, 0, 4, 2, 3, 10},
        {"huge steps do not overflow", 0, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 1, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IStepProgressor> progressor = Create<IStepProgressor>(CLSID_StepProgressor);
        // Both bounds are put before the position so that it is held to the final range: within 5
        // to 9, -4 reads back as 5 and 40 as 9 without a step.
        ASSERT_EQ(progressor->put_MinRange(c.min), S_OK);
        ASSERT_EQ(progressor->put_MaxRange(c.max), S_OK);
        ASSERT_EQ(progressor->put_StepValue(c.step), S_OK);
        ASSERT_EQ(progressor->put_Position(c.position), S_OK);
        for (int i = 0; i < c.steps; ++i) {
            ASSERT_EQ(progressor->Step(), S_OK);
        }
        LONG position = -1;
        ASSERT_EQ(progressor->get_Position(&position), S_OK);
        EXPECT_EQ(position, c.expected);
        LONG steps = -1;
        ASSERT_EQ(progressor->get_StepCount(&steps), S_OK);
        // Every call to Step counts, including those that can't move the position: five steps are
        // reported although 3 was reached on the second.
        EXPECT_EQ(steps, c.steps);
    }
}

TEST_F(StepProgressorTest, RecordsEveryMessageAndTheVisibility) {
    ComPtr<IStepProgressor> progressor = Create<IStepProgressor>(CLSID_StepProgressor);
    VARIANT_BOOL visible = VARIANT_TRUE;
    ASSERT_EQ(progressor->get_IsVisible(&visible), S_OK);
    EXPECT_FALSE(visible);
    for (const char16_t* text : {u"Origin 1", u"Origin 2", u""}) {
        // Each string is gone after its round, so the messages read back further down must be the
        // progressor's own copies.
        HxCore::BString message(text);
        ASSERT_EQ(progressor->put_Message(message), S_OK);
    }
    ASSERT_EQ(progressor->Show(), S_OK);
    ASSERT_EQ(progressor->get_IsVisible(&visible), S_OK);
    EXPECT_TRUE(visible);
    ASSERT_EQ(progressor->Hide(), S_OK);
    ASSERT_EQ(progressor->get_IsVisible(&visible), S_OK);
    EXPECT_FALSE(visible);

    LONG count = 0;
    ASSERT_EQ(progressor->get_MessageCount(&count), S_OK);
    std::vector<std::u16string> messages;
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString message;
        ASSERT_EQ(progressor->GetMessageAt(i, &message), S_OK);
        messages.emplace_back(message.View());
    }
    EXPECT_EQ(messages, (std::vector<std::u16string>{u"Origin 1", u"Origin 2", u""}));
    HxCore::BString last;
    // The current message is the last one put, here the empty text, which also takes up an entry
    // of its own in the record.
    ASSERT_EQ(progressor->get_Message(&last), S_OK);
    EXPECT_EQ(last.View(), u"");
    EXPECT_EQ(progressor->GetMessageAt(3, &last), E_INVALIDARG);
}

}  // namespace
}  // namespace host
