#pragma once

// A host message list made by CLSID, as a caller hands it to a solve, and its messages read back as plain
// values, so a test asserts what a step added whole.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "tests/support/CreateObject.h"

namespace host::testing {

struct MessageRecord {
    LONG type = 0;
    LONG code = 0;
    std::u16string text;

    bool operator==(const MessageRecord&) const = default;

    friend std::ostream& operator<<(std::ostream& out, const MessageRecord& record) {
        return out << "{type " << record.type << ", code " << record.code << ", \""
                   << platform::text::ToUtf8(record.text) << "\"}";
    }
};

// A new, empty message list of the host; a test failure and null when it cannot be made.
inline ComPtr<IGPMessages> NewMessageList() {
    ComPtr<IGPMessages> list;
    EXPECT_EQ(RegisterClasses(), S_OK);
    EXPECT_EQ(CreateObject(CLSID_GPMessages, &list), S_OK);
    return list;
}

// Every message of the list, in order.
inline std::vector<MessageRecord> ReadMessages(IGPMessages* list) {
    std::vector<MessageRecord> records;
    LONG count = 0;
    EXPECT_EQ(list->get_Count(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IGPMessage> message;
        EXPECT_EQ(list->get_Message(i, message.GetAddressOf()), S_OK);
        if (!message) {
            continue;
        }
        MessageRecord record;
        HxCore::BString text;
        EXPECT_EQ(message->get_Type(&record.type), S_OK);
        EXPECT_EQ(message->get_ErrorCode(&record.code), S_OK);
        EXPECT_EQ(message->get_Description(&text), S_OK);
        record.text = text.View();
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace host::testing
