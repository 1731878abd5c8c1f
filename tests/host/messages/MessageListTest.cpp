/*
 * Builds message objects, puts them into lists and reads the lists back as plain records, so that
 * a whole list can be compared in one check. The cases cover the order of messages, the sharing of
 * message objects between lists, and bounds and null arguments. Failures are injected both into a
 * named interface call and into the allocator, to show that a failed addition leaves a list as it
 * was.
 */
#include "host/messages/MessageList.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "platform/hxcore/string.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::TakeThreadError;
using testing::Create;

struct Record {
    LONG type;
    LONG code;
    std::u16string text;

    // Compares type, code and text in turn, which is what lets two vectors of records be compared
    // directly.
    bool operator==(const Record&) const = default;
};

class MessageListTest : public testing::HostTest {
protected:
    static ComPtr<IGPMessage> Make(LONG type, LONG code, std::u16string_view text) {
        ComPtr<IGPMessage> message = Create<IGPMessage>(CLSID_GPMessage);
        HxCore::BString description(text);
        EXPECT_EQ(message->put_Type(type), S_OK);
        EXPECT_EQ(message->put_ErrorCode(code), S_OK);
        EXPECT_EQ(message->put_Description(description), S_OK);
        return message;
    }

    static std::vector<Record> Records(IGPMessages* list) {
        LONG count = 0;
        EXPECT_EQ(list->get_Count(&count), S_OK);
        std::vector<Record> records;
        for (LONG i = 0; i < count; ++i) {
            // The pointer and the string are new on each round, so no getter writes over a value
            // still held from the message before.
            ComPtr<IGPMessage> message;
            EXPECT_EQ(list->get_Message(i, message.GetAddressOf()), S_OK);
            // Zeroed so that a getter that fails without writing leaves 0 and not an indeterminate
            // value.
            Record record{};
            HxCore::BString text;
            EXPECT_EQ(message->get_Type(&record.type), S_OK);
            EXPECT_EQ(message->get_ErrorCode(&record.code), S_OK);
            EXPECT_EQ(message->get_Description(&text), S_OK);
            record.text = text.View();
            records.push_back(record);
        }
        return records;
    }
};

TEST_F(MessageListTest, KeepsMessagesInTheOrderAddedAndStoresValuesAsGiven) {
    ComPtr<IGPMessages> list = Create<IGPMessages>(CLSID_GPMessages);
    // The temporary from Make gives up its reference at the end of the statement, so the list has
    // to hold its own for the message to be readable later.
    ASSERT_EQ(list->Add(Make(host::MessageType::kWarning, 0x45002, u"first").Get()), S_OK);
    HxCore::BString text(u"plain text");
    ASSERT_EQ(list->AddText(text), S_OK);
    // Types and codes are stored as given, never interpreted.
    ASSERT_EQ(list->Add(Make(7, -30210, u"").Get()), S_OK);
    EXPECT_EQ(Records(list.Get()), (std::vector<Record>{
                                       {50, 0x45002, u"first"},
                                       {0, 0, u"plain text"},
                                       {7, -30210, u""},
                                   }));
    EXPECT_EQ(list->Add(nullptr), E_POINTER);
    ComPtr<IGPMessage> missing;
    // Three messages make 0 to 2 the valid indexes; 3 and -1 are refused, and the output stays
    // null.
    EXPECT_EQ(list->get_Message(3, missing.GetAddressOf()), E_INVALIDARG);
    EXPECT_FALSE(missing);
    EXPECT_EQ(list->get_Message(-1, missing.GetAddressOf()), E_INVALIDARG);
}

TEST_F(MessageListTest, AddMessagesAppendsTheOtherListInItsOrder) {
    ComPtr<IGPMessages> inner = Create<IGPMessages>(CLSID_GPMessages);
    ComPtr<IGPMessages> outer = Create<IGPMessages>(CLSID_GPMessages);
    ComPtr<IGPMessage> shared = Make(0, 1, u"one");
    ASSERT_EQ(inner->Add(shared.Get()), S_OK);
    ASSERT_EQ(inner->Add(Make(100, 2, u"two").Get()), S_OK);
    ASSERT_EQ(outer->Add(Make(50, 0, u"zero").Get()), S_OK);
    ASSERT_EQ(outer->AddMessages(inner.Get()), S_OK);
    EXPECT_EQ(Records(outer.Get()),
              (std::vector<Record>{{50, 0, u"zero"}, {0, 1, u"one"}, {100, 2, u"two"}}));
    // The message objects are shared, not copied.
    ComPtr<IGPMessage> second;
    ASSERT_EQ(outer->get_Message(1, second.GetAddressOf()), S_OK);
    EXPECT_EQ(second.Get(), shared.Get());

    // A list added to itself doubles once.
    ASSERT_EQ(inner->AddMessages(inner.Get()), S_OK);
    EXPECT_EQ(Records(inner.Get()).size(), 4u);

    ASSERT_EQ(outer->RemoveAll(), S_OK);
    EXPECT_TRUE(Records(outer.Get()).empty());
}

TEST_F(MessageListTest, AFailingOtherListLeavesTheListUnchanged) {
    ComPtr<IGPMessages> inner = Create<IGPMessages>(CLSID_GPMessages);
    ComPtr<IGPMessages> outer = Create<IGPMessages>(CLSID_GPMessages);
    ASSERT_EQ(inner->Add(Make(0, 1, u"one").Get()), S_OK);
    ASSERT_EQ(inner->Add(Make(0, 2, u"two").Get()), S_OK);
    // The first message is fetched successfully and the second fetch fails. That outer is still
    // empty shows that all messages are collected before any is appended, and the caller gets the
    // original error code.
    testing::FailAt("IGPMessages.get_Message", 2, E_ACCESSDENIED);
    EXPECT_EQ(outer->AddMessages(inner.Get()), E_ACCESSDENIED);
    EXPECT_TRUE(Records(outer.Get()).empty());
}

TEST_F(MessageListTest, AddTextReportsAnAllocationFailure) {
    ComPtr<IGPMessages> list = Create<IGPMessages>(CLSID_GPMessages);
    // Created before the failing scope, so that the allocation that fails is one made by AddText
    // and not the one for this string.
    HxCore::BString text(u"a text");
    {
        platform::mem::ScopedAllocationFailure failure({.failAt = 1});
        EXPECT_EQ(list->AddText(text), E_OUTOFMEMORY);
        // Confirms that the injected failure was really reached. The scope then closes, so the
        // checks below can allocate again.
        EXPECT_TRUE(failure.Triggered());
    }
    EXPECT_EQ(TakeThreadError().description, u"Out of memory.");
    EXPECT_TRUE(Records(list.Get()).empty());
}

}  // namespace
}  // namespace host
