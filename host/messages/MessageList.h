#pragma once

// The host's message list: messages kept by reference, in the order they were added. One thread at a time.

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/messages.h"
#include "platform/com/unknown.h"

namespace host {

class MessageList final : public HostObject<MessageList, IGPMessages> {
public:
    MessageList() noexcept = default;
    ~MessageList() = default;

    // IGPMessages
    HRESULT RemoveAll() noexcept override;
    HRESULT AddText(BSTR text) noexcept override;
    HRESULT Add(IGPMessage* message) noexcept override;
    HRESULT AddMessages(IGPMessages* messages) noexcept override;
    HRESULT get_Count(LONG* count) noexcept override;
    HRESULT get_Message(LONG index, IGPMessage** message) noexcept override;

private:
    HRESULT Append(IGPMessage* message) noexcept;

    Vector<ComPtr<IGPMessage>> messages_;
};

}  // namespace host
