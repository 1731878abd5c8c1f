#pragma once

// HxCore::String, the foundation library's UTF-16 text, and HxCore::BString, the owner of one BSTR.

#include <compare>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/text/format.h"

namespace HxCore {

// A UTF-16 text owning its buffer. The buffer pointer is the first member and always points at a terminated
// text (a shared empty one while nothing is held), so a structure that stores a String can be read through
// that first word. The buffer comes from the allocation hook: the members that return bool or HRESULT report
// a failed allocation and leave the text unchanged; constructors and operators, which cannot report, throw
// std::bad_alloc as std::u16string would. Comparison is ordinal unless the name says otherwise. One thread at
// a time.
class String {
public:
    String() noexcept = default;
    String(const char16_t* text);  // null is empty
    String(std::u16string_view text);
    String(const String& other);
    String(String&& other) noexcept;
    ~String();

    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(std::u16string_view text);
    String& operator+=(std::u16string_view text);

    bool Assign(std::u16string_view text) noexcept;
    bool Append(std::u16string_view text) noexcept;
    void Clear() noexcept;

    const char16_t* c_str() const noexcept { return data_; }

    size_t Length() const noexcept { return length_; }

    bool IsEmpty() const noexcept { return length_ == 0; }

    std::u16string_view View() const noexcept { return {data_, length_}; }

    operator std::u16string_view() const noexcept { return View(); }

    // The unit at index, or 0 past the end.
    char16_t operator[](size_t index) const noexcept { return index < length_ ? data_[index] : u'\0'; }

    // printf-style formatting replacing the text (platform::text::Format rules); false when out of memory.
    template <platform::text::FormatArgType... Args>
    bool Format(std::u16string_view pattern, const Args&... args) noexcept {
        const platform::text::FormatArg list[sizeof...(Args) + 1] = {platform::text::FormatArg(args)...,
                                                                     platform::text::FormatArg(0)};
        return FormatList(pattern, std::span<const platform::text::FormatArg>(list, sizeof...(Args)));
    }

    // FormatMessage-style formatting replacing the text ("%1", "%2!d!"); false when out of memory.
    template <platform::text::FormatArgType... Args>
    bool FormatMessage(std::u16string_view pattern, const Args&... inserts) noexcept {
        const platform::text::FormatArg list[sizeof...(Args) + 1] = {platform::text::FormatArg(inserts)...,
                                                                     platform::text::FormatArg(0)};
        return FormatMessageList(pattern, std::span<const platform::text::FormatArg>(list, sizeof...(Args)));
    }

    bool FormatList(std::u16string_view pattern, std::span<const platform::text::FormatArg> args) noexcept;
    bool FormatMessageList(std::u16string_view pattern,
                           std::span<const platform::text::FormatArg> inserts) noexcept;

    // The number the text starts with ("." decimal point), 0.0 when there is none.
    double AsDouble() const noexcept;

    // Simple one-to-one case mapping in place; surrogates stay as they are.
    void ToUpper() noexcept;
    void ToLower() noexcept;

    int CompareNoCase(std::u16string_view other) const noexcept;
    bool EqualsNoCase(std::u16string_view other) const noexcept;

    // A new BSTR holding the text; null when out of memory. The caller frees it.
    BSTR AllocSysString() const noexcept;
    std::string ToUtf8() const;

    friend bool operator==(const String& a, std::u16string_view b) noexcept { return a.View() == b; }

    friend std::strong_ordering operator<=>(const String& a, std::u16string_view b) noexcept {
        return a.View() <=> b;
    }

private:
    // Makes room for capacity units and a terminator, keeping the text; false when out of memory.
    bool Reserve(size_t capacity) noexcept;
    void Release() noexcept;

    char16_t* data_ = EmptyBuffer();
    size_t length_ = 0;
    // Units the buffer holds before its terminator; 0 while data_ is the shared empty text.
    size_t capacity_ = 0;

    static char16_t* EmptyBuffer() noexcept;
};

// The owner of one BSTR: frees it when it ends. Move-only. A BString may hold null, which reads as empty.
class BString {
public:
    BString() noexcept = default;
    // Null when the copy cannot be allocated.
    explicit BString(std::u16string_view text) noexcept;
    BString(BString&& other) noexcept;
    BString& operator=(BString&& other) noexcept;
    BString(const BString&) = delete;
    BString& operator=(const BString&) = delete;
    ~BString();

    // Takes ownership of text, freeing the BSTR held so far.
    void Attach(BSTR text) noexcept;
    // Gives up ownership; the BString is null afterwards.
    BSTR Detach() noexcept;

    // For out-parameters: frees the BSTR held so far and gives the address to store a new one in.
    BSTR* operator&() noexcept;

    // A new copy the caller frees; null when this is null or the copy cannot be allocated.
    BSTR Copy() const noexcept;
    // Stores a copy in *out (null when this is null): E_POINTER for a null out, E_OUTOFMEMORY.
    HRESULT CopyTo(BSTR* out) const noexcept;
    // Replaces the text; E_OUTOFMEMORY keeps the old one.
    HRESULT Assign(std::u16string_view text) noexcept;
    void Clear() noexcept;

    BSTR Get() const noexcept { return bstr_; }

    operator BSTR() const noexcept { return bstr_; }

    bool IsNull() const noexcept { return bstr_ == nullptr; }

    UINT Length() const noexcept { return SysStringLen(bstr_); }

    std::u16string_view View() const noexcept { return platform::com::BstrView(bstr_); }

private:
    BSTR bstr_ = nullptr;
};

}  // namespace HxCore

// The shortest text that reads back to the same double, with "." as decimal point.
HxCore::String ValueToUSString(double value);
