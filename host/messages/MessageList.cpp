/*
 * Keeps an ordered list of messages by reference, not by copy. Text is first wrapped in a new
 * message, and single additions then go through Append, while AddMessages gathers another list's
 * items and inserts them together. Both routes hold the size to what a LONG count can report,
 * which the getters rely on.
 */
#include "host/messages/MessageList.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"
#include "host/messages/Message.h"
#include "platform/com/bstr.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_GPMessages, &CreateInstance<MessageList>});

// The largest LONG. get_Count casts the size to LONG, so a longer list would report a wrong count.
constexpr size_t kMaxCount = 0x7FFFFFFF;

}  // namespace

HRESULT MessageList::RemoveAll() noexcept {
    if (const HRESULT hr = EnterOperation<"IGPMessages.RemoveAll">(); FAILED(hr)) {
        return hr;
    }
    // The messages move to a local and are released when it goes out of scope, by which time the
    // list is already empty and consistent.
    Vector<ComPtr<IGPMessage>> removed;
    removed.swap(messages_);
    return S_OK;
}

HRESULT MessageList::AddText(BSTR text) noexcept {
    if (const HRESULT hr = EnterOperation<"IGPMessages.AddText">(); FAILED(hr)) {
        return hr;
    }
    ComPtr<Message> message = Message::Make();
    if (!message) {
        return RaiseOutOfMemory(IGPMessages::kIid);
    }
    // Set has already raised its own error, so a failure is passed on as it is and nothing is
    // added.
    const HRESULT hr = message->Set(MessageType::kInformative, 0, platform::com::BstrView(text));
    if (FAILED(hr)) {
        return hr;
    }
    return Append(message.Get());
}

HRESULT MessageList::Add(IGPMessage* message) noexcept {
    if (const HRESULT hr = EnterChecked<"IGPMessages.Add", IGPMessages>(message); FAILED(hr)) {
        return hr;
    }
    // The list shares the caller's object: later changes to it show in the list, and adding it
    // twice gives two entries.
    return Append(message);
}

HRESULT MessageList::AddMessages(IGPMessages* messages) noexcept {
    if (const HRESULT hr = EnterChecked<"IGPMessages.AddMessages", IGPMessages>(messages); FAILED(hr)) {
        return hr;
    }
    // The other list is read in full first, so adding a list to itself doubles it once.
    return Guarded(IGPMessages::kIid, [&] {
        LONG count = 0;
        HRESULT hr = messages->get_Count(&count);
        if (FAILED(hr)) {
            return hr;
        }
        // Items collect here, so a failure partway through the other list leaves this one
        // unchanged.
        Vector<ComPtr<IGPMessage>> added;
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IGPMessage> message;
            hr = messages->get_Message(i, message.GetAddressOf());
            if (FAILED(hr)) {
                return hr;
            }
            if (!message) {
                return Fail(E_FAIL, u"The other list gave no message.");
            }
            added.push_back(std::move(message));
        }
        // Subtracting avoids overflow in a sum, and cannot wrap because the size never exceeds the
        // limit. With room for 2 more, a list of 3 is refused whole.
        if (added.size() > kMaxCount - messages_.size()) {
            return Fail(E_INVALIDARG, u"The message list is full.");
        }
        messages_.insert(messages_.end(), added.begin(), added.end());
        return S_OK;
    });
}

HRESULT MessageList::get_Count(LONG* count) noexcept {
    return AnswerValue<"IGPMessages.get_Count", IGPMessages>(count, static_cast<LONG>(messages_.size()));
}

HRESULT MessageList::get_Message(LONG index, IGPMessage** message) noexcept {
    if (const HRESULT hr = EnterChecked<"IGPMessages.get_Message", IGPMessages>(message); FAILED(hr)) {
        return hr;
    }
    *message = nullptr;
    // The negative test must come before the cast, which would turn -1 into a huge size_t.
    if (index < 0 || size_t(index) >= messages_.size()) {
        return Fail(E_INVALIDARG, u"Index out of range.");
    }
    return messages_[size_t(index)].CopyTo(message);
}

HRESULT MessageList::Append(IGPMessage* message) noexcept {
    if (messages_.size() >= kMaxCount) {
        return Fail(E_INVALIDARG, u"The message list is full.");
    }
    // Growing the vector can throw, which must not leave a noexcept method, hence the guard.
    return Guarded(IGPMessages::kIid, [&] {
        messages_.push_back(ComPtr<IGPMessage>(message));
        return S_OK;
    });
}

}  // namespace host
