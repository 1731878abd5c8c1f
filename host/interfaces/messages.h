#pragma once

// The host's messages, message lists, cancel trackers and step progressors. Slot numbers count from 0,
// IUnknown being 0 to 2; a number in parentheses is our own placement between fixed ones, methods without a
// number come after the numbered ones. Slots are not padded, so a number names the method's place, not its
// vtable index.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

namespace host {

// Message types. The host stores them as given and never interprets them.
struct MessageType {
    static constexpr LONG kInformative = 0;
    static constexpr LONG kWarning = 50;
    static constexpr LONG kError = 100;
};

}  // namespace host

// One message: type, code and text, each stored as given.
struct IGPMessage : IUnknown {
    MERIDANE_INTERFACE(IGPMessage, "{9F2881DB-3A40-4E87-8522-7BF1D08F4FA4}");
    virtual HRESULT put_Type(LONG type) noexcept = 0;                 // slot 3
    virtual HRESULT get_Type(LONG* type) noexcept = 0;                // slot (4)
    virtual HRESULT put_ErrorCode(LONG code) noexcept = 0;            // slot 5
    virtual HRESULT get_ErrorCode(LONG* code) noexcept = 0;           // slot (6)
    virtual HRESULT put_Description(BSTR description) noexcept = 0;   // slot 7
    virtual HRESULT get_Description(BSTR* description) noexcept = 0;  // slot (8)
};

// An ordered list of messages; each message is kept by reference, in the order added.
struct IGPMessages : IUnknown {
    MERIDANE_INTERFACE(IGPMessages, "{C4F24C8E-14B0-4100-978E-463585B3756B}");
    virtual HRESULT RemoveAll() noexcept = 0;  // slot (3)
    // Appends a new informative message with code 0 and that text.
    virtual HRESULT AddText(BSTR text) noexcept = 0;  // slot (4)
    // Appends the message (one reference kept).
    virtual HRESULT Add(IGPMessage* message) noexcept = 0;  // slot 6
    // Appends every message of the other list, in its order (the message objects are shared).
    virtual HRESULT AddMessages(IGPMessages* messages) noexcept = 0;  // slot 11
    virtual HRESULT get_Count(LONG* count) noexcept = 0;              // slot 18
    // E_INVALIDARG for an index outside 0 .. count - 1.
    virtual HRESULT get_Message(LONG index, IGPMessage** message) noexcept = 0;  // slot (19)
};

// Progress of a long operation: a range, a position that steps through it and a message. Position stays
// within [MinRange, MaxRange]. The getters and the records after them let a caller read what was shown.
struct IStepProgressor : IUnknown {
    MERIDANE_INTERFACE(IStepProgressor, "{CF1C042C-6405-4363-90BC-CF38D186F051}");
    virtual HRESULT put_MinRange(LONG value) noexcept = 0;
    virtual HRESULT get_MinRange(LONG* value) noexcept = 0;
    virtual HRESULT put_MaxRange(LONG value) noexcept = 0;
    virtual HRESULT get_MaxRange(LONG* value) noexcept = 0;
    virtual HRESULT put_StepValue(LONG value) noexcept = 0;
    virtual HRESULT get_StepValue(LONG* value) noexcept = 0;
    virtual HRESULT put_Position(LONG value) noexcept = 0;
    virtual HRESULT get_Position(LONG* value) noexcept = 0;
    virtual HRESULT put_Message(BSTR message) noexcept = 0;
    virtual HRESULT get_Message(BSTR* message) noexcept = 0;
    // Moves the position on by the step value, stopping at MaxRange.
    virtual HRESULT Step() noexcept = 0;
    virtual HRESULT Show() noexcept = 0;
    virtual HRESULT Hide() noexcept = 0;
    virtual HRESULT get_IsVisible(VARIANT_BOOL* visible) noexcept = 0;
    // Number of Step calls so far.
    virtual HRESULT get_StepCount(LONG* count) noexcept = 0;
    // Every message put so far, in order.
    virtual HRESULT get_MessageCount(LONG* count) noexcept = 0;
    virtual HRESULT GetMessageAt(LONG index, BSTR* message) noexcept = 0;
};

// The caller's cancellation object. Continue answers whether the work may go on; once it has answered FALSE
// it keeps answering FALSE until Reset, so a search that polls twice cannot pass a cancelled run as complete.
struct ITrackCancel : IUnknown {
    MERIDANE_INTERFACE(ITrackCancel, "{84AB1242-CB43-4C2F-8CC6-2E152522CE56}");
    virtual HRESULT Continue(VARIANT_BOOL* keepGoing) noexcept = 0;
    // The attached progressor (S_OK with null when none).
    virtual HRESULT get_Progressor(IStepProgressor** progressor) noexcept = 0;
    // Attaches a progressor (null detaches it); the tracker keeps one reference.
    virtual HRESULT putref_Progressor(IStepProgressor* progressor) noexcept = 0;
    // Makes every later Continue answer FALSE.
    virtual HRESULT Cancel() noexcept = 0;
    // Lets Continue answer TRUE again.
    virtual HRESULT Reset() noexcept = 0;
};
