#pragma once

// The host's message: a type, a code and a text, each stored as given and never interpreted. One thread at
// a time.

#include <string_view>

#include "host/core/HostObject.h"
#include "host/interfaces/messages.h"
#include "platform/hxcore/string.h"

namespace host {

class Message final : public HostObject<Message, IGPMessage> {
public:
    Message() noexcept = default;
    ~Message() = default;

    // IGPMessage
    HRESULT put_Type(LONG type) noexcept override;
    HRESULT get_Type(LONG* type) noexcept override;
    HRESULT put_ErrorCode(LONG code) noexcept override;
    HRESULT get_ErrorCode(LONG* code) noexcept override;
    HRESULT put_Description(BSTR description) noexcept override;
    HRESULT get_Description(BSTR* description) noexcept override;

    // Sets all three at once (the list's text-only add); E_OUTOFMEMORY keeps the old values.
    HRESULT Set(LONG type, LONG code, std::u16string_view description) noexcept;

private:
    LONG type_ = MessageType::kInformative;
    LONG code_ = 0;
    HxCore::BString description_;
};

}  // namespace host
