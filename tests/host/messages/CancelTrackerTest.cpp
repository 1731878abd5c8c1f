/*
 * Polls cancel trackers through their interface and compares the sequence of answers with what is
 * expected. Two kinds of state are involved: each tracker's own cancelled state, which lasts until
 * that tracker is reset, and a static hook, armed by StopAfter, that counts polls across trackers
 * and cancels the one it runs out on. A hook outlives the tracker it was meant for, so it has to
 * be armed after the test-wide Reset, which ends it.
 */
#include "host/messages/CancelTracker.h"

#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"

#include "tests/host/HostTestSupport.h"

namespace host {
namespace {

using testing::Create;

class CancelTrackerTest : public testing::HostTest {
protected:
    // The answers of n polls.
    static std::vector<bool> Poll(ITrackCancel* tracker, int n) {
        std::vector<bool> answers;
        for (int i = 0; i < n; ++i) {
            VARIANT_BOOL keepGoing = VARIANT_FALSE;
            EXPECT_EQ(tracker->Continue(&keepGoing), S_OK);
            // Only VARIANT_TRUE counts as going on; any other value is recorded as a stop.
            answers.push_back(keepGoing == VARIANT_TRUE);
        }
        return answers;
    }
};

TEST_F(CancelTrackerTest, StopAfterLetsNPollsThroughAndThenStaysStopped) {
    struct Case {
        const char* name;
        LONG polls;
        std::vector<bool> answers;
    };

    const Case cases[] = {
        {"at the first poll", 0, {false, false, false}},
        {"after two polls", 2, {true, true, false, false, false}},
        {"never within the run", 10, {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears whatever the previous row left of the hook, such as the unused polls of a large
        // count. It must come before StopAfter, or it would end the hook just armed.
        testing::Reset();
        ComPtr<ITrackCancel> tracker = Create<ITrackCancel>(CLSID_CancelTracker);
        CancelTracker::StopAfter(c.polls);
        EXPECT_EQ(Poll(tracker.Get(), int(c.answers.size())), c.answers);
    }
}

TEST_F(CancelTrackerTest, TheHookCancelsOnlyTheTrackerPolledAndEndsThere) {
    ComPtr<ITrackCancel> first = Create<ITrackCancel>(CLSID_CancelTracker);
    ComPtr<ITrackCancel> second = Create<ITrackCancel>(CLSID_CancelTracker);
    // The one poll let through is used up by the first tracker, so the hook fires on the second
    // tracker's first poll. The first then goes on, since it was not itself cancelled.
    CancelTracker::StopAfter(1);
    EXPECT_EQ(Poll(first.Get(), 1), std::vector<bool>{true});
    EXPECT_EQ(Poll(second.Get(), 1), std::vector<bool>{false});
    EXPECT_EQ(Poll(first.Get(), 2), (std::vector<bool>{true, true}));
    EXPECT_EQ(Poll(second.Get(), 1), std::vector<bool>{false});
    // Reset lets it go on; the hook has ended.
    ASSERT_EQ(second->Reset(), S_OK);
    EXPECT_EQ(Poll(second.Get(), 2), (std::vector<bool>{true, true}));
}

TEST_F(CancelTrackerTest, CancelIsStickyAndTheFixtureResetEndsTheHook) {
    ComPtr<ITrackCancel> tracker = Create<ITrackCancel>(CLSID_CancelTracker);
    ASSERT_EQ(tracker->Cancel(), S_OK);
    EXPECT_EQ(Poll(tracker.Get(), 3), (std::vector<bool>{false, false, false}));
    ASSERT_EQ(tracker->Reset(), S_OK);
    // Armed to stop the very next poll, so the two true answers below prove that the test-wide
    // Reset ended it; the tracker's own Reset came earlier.
    CancelTracker::StopAfter(0);
    testing::Reset();
    EXPECT_EQ(Poll(tracker.Get(), 2), (std::vector<bool>{true, true}));
    EXPECT_EQ(tracker->Continue(nullptr), E_POINTER);
}

TEST_F(CancelTrackerTest, TheOriginalProgressorComesBackAfterADetach) {
    ComPtr<ITrackCancel> tracker = Create<ITrackCancel>(CLSID_CancelTracker);
    ComPtr<IStepProgressor> original;
    // This reference keeps the progressor alive while the tracker is detached from it, which also
    // makes the pointer comparison at the end meaningful.
    ASSERT_EQ(tracker->get_Progressor(original.GetAddressOf()), S_OK);
    ASSERT_TRUE(original);
    ASSERT_EQ(tracker->putref_Progressor(nullptr), S_OK);
    ComPtr<IStepProgressor> none;
    // Having no progressor is a normal state: the getter succeeds and hands back null.
    ASSERT_EQ(tracker->get_Progressor(none.GetAddressOf()), S_OK);
    EXPECT_FALSE(none);
    ASSERT_EQ(tracker->putref_Progressor(original.Get()), S_OK);
    ComPtr<IStepProgressor> back;
    ASSERT_EQ(tracker->get_Progressor(back.GetAddressOf()), S_OK);
    EXPECT_EQ(back.Get(), original.Get());
}

}  // namespace
}  // namespace host
