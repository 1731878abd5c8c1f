/*
 * Stores a message's type, code and text and hands them back through IGPMessage. The property
 * setters change one value each, while Set fills all three for host code that builds a message in
 * one step. Storing the text is the only part that can run out of memory.
 */
#include "host/messages/Message.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/core/storage.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_GPMessage, &CreateInstance<Message>});

}  // namespace

// No range check: any number is accepted as a type.
HRESULT Message::put_Type(LONG type) noexcept {
    return AssignValue<"IGPMessage.put_Type">(&type_, type);
}

HRESULT Message::get_Type(LONG* type) noexcept {
    return AnswerValue<"IGPMessage.get_Type", IGPMessage>(type, type_);
}

HRESULT Message::put_ErrorCode(LONG code) noexcept {
    return AssignValue<"IGPMessage.put_ErrorCode">(&code_, code);
}

HRESULT Message::get_ErrorCode(LONG* code) noexcept {
    return AnswerValue<"IGPMessage.get_ErrorCode", IGPMessage>(code, code_);
}

HRESULT Message::put_Description(BSTR description) noexcept {
    if (const HRESULT hr = EnterOperation<"IGPMessage.put_Description">(); FAILED(hr)) {
        return hr;
    }
    if (FAILED(description_.Assign(platform::com::BstrView(description)))) {
        return RaiseOutOfMemory(IGPMessage::kIid);
    }
    return S_OK;
}

HRESULT Message::get_Description(BSTR* description) noexcept {
    return AnswerText<"IGPMessage.get_Description", IGPMessage>(description, description_.View());
}

// The text goes first because only it can fail; type and code follow once it is stored, so the
// three never end up mixed from two messages.
HRESULT Message::Set(LONG type, LONG code, std::u16string_view description) noexcept {
    if (FAILED(description_.Assign(description))) {
        return RaiseOutOfMemory(IGPMessage::kIid);
    }
    type_ = type;
    code_ = code;
    return S_OK;
}

}  // namespace host
