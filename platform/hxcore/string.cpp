/*
 * Implements two owners of UTF-16 text: String, a growable buffer with a known length, and
 * BString, which owns a BSTR. String's changes go through Assign, Append and Reserve, which report
 * failure as false and then leave the old text alone; its constructors and operators turn that
 * into std::bad_alloc. A capacity_ of 0 means that data_ is the shared empty buffer, which must be
 * neither freed nor written. BString may be null, and Attach, Detach and operator& pass ownership
 * in and out.
 */
#include "platform/hxcore/string.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "platform/os/memory.h"
#include "platform/text/case.h"
#include "platform/text/message.h"
#include "platform/text/numparse.h"
#include "platform/text/utf.h"

namespace HxCore {

namespace {

// The most units a String holds: a BSTR must be able to take the text (its byte length is 32-bit).
constexpr size_t kMaxLength = std::numeric_limits<uint32_t>::max() / sizeof(char16_t) - 1;

}  // namespace

// Gives strings without a buffer a readable, terminated data_ at no allocation.
char16_t* String::EmptyBuffer() noexcept {
    // Never written: every write first reserves a buffer of its own.
    static char16_t empty[1] = {u'\0'};
    return empty;
}

String::String(const char16_t* text) : String(text ? std::u16string_view(text) : std::u16string_view()) {}

String::String(std::u16string_view text) {
    // A failed Assign has allocated nothing, so throwing here leaks nothing although the
    // destructor will not run.
    if (!Assign(text)) {
        throw std::bad_alloc();
    }
}

String::String(const String& other) : String(other.View()) {}

// The source is left as a valid empty string, with capacity_ 0 so that its destructor does not
// free the buffer taken over.
String::String(String&& other) noexcept
    : data_(std::exchange(other.data_, EmptyBuffer())),
      length_(std::exchange(other.length_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

String::~String() {
    Release();
}

String& String::operator=(const String& other) {
    if (this != &other && !Assign(other.View())) {
        throw std::bad_alloc();
    }
    return *this;
}

String& String::operator=(String&& other) noexcept {
    // Without this test a self-move would free the very buffer it is about to take.
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, EmptyBuffer());
        length_ = std::exchange(other.length_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

String& String::operator=(std::u16string_view text) {
    if (!Assign(text)) {
        throw std::bad_alloc();
    }
    return *this;
}

String& String::operator+=(std::u16string_view text) {
    if (!Append(text)) {
        throw std::bad_alloc();
    }
    return *this;
}

void String::Release() noexcept {
    if (capacity_ != 0) {
        platform::mem::Free(data_);
    }
    data_ = EmptyBuffer();
    length_ = 0;
    capacity_ = 0;
}

// Capacity counts units without the terminator. The text is kept, and on failure the string is
// unchanged.
bool String::Reserve(size_t capacity) noexcept {
    if (capacity <= capacity_) {
        return true;
    }
    if (capacity > kMaxLength) {
        return false;
    }
    // Growth by half again keeps repeated appends linear.
    const size_t grown = std::min(kMaxLength, std::max(capacity, capacity_ + capacity_ / 2));
    // The extra unit is for the terminator. At capacity 10, a request for 11 grows to 15 and
    // allocates 16 units, while a request for 40 gets exactly 40.
    auto* buffer = static_cast<char16_t*>(platform::mem::Allocate((grown + 1) * sizeof(char16_t)));
    if (!buffer) {
        return false;
    }
    std::char_traits<char16_t>::copy(buffer, data_, length_);
    buffer[length_] = u'\0';
    if (capacity_ != 0) {
        platform::mem::Free(data_);
    }
    data_ = buffer;
    capacity_ = grown;
    return true;
}

bool String::Assign(std::u16string_view text) noexcept {
    if (text.empty()) {
        Clear();
        return true;
    }
    if (text.size() > kMaxLength) {
        return false;
    }
    // A text that views this string's own buffer stays valid: a new buffer is filled before the old is freed.
    if (text.size() > capacity_) {
        // Sized exactly, with no spare room; Reserve is not used because it would copy the old
        // text only for it to be overwritten.
        auto* buffer = static_cast<char16_t*>(platform::mem::Allocate((text.size() + 1) * sizeof(char16_t)));
        if (!buffer) {
            return false;
        }
        std::char_traits<char16_t>::copy(buffer, text.data(), text.size());
        Release();
        data_ = buffer;
        capacity_ = text.size();
    } else {
        // move and not copy, because the text may overlap this buffer: assigning the tail "cdef"
        // of "abcdef" to the string itself shifts it to the front.
        std::char_traits<char16_t>::move(data_, text.data(), text.size());
    }
    length_ = text.size();
    data_[length_] = u'\0';
    return true;
}

bool String::Append(std::u16string_view text) noexcept {
    if (text.empty()) {
        return true;
    }
    // Written as a subtraction so that the sum of the lengths cannot overflow; length_ never
    // exceeds kMaxLength.
    if (text.size() > kMaxLength - length_) {
        return false;
    }
    const size_t length = length_ + text.size();
    if (length > capacity_) {
        // The text may view this string's own buffer, which growing frees.
        const bool own = text.data() >= data_ && text.data() < data_ + length_;
        // The position is remembered across the growth. Appending the "bc" of "abc" to itself has
        // offset 1, and the view is rebuilt at data_ + 1 in the new buffer.
        const size_t offset = own ? static_cast<size_t>(text.data() - data_) : 0;
        if (!Reserve(length)) {
            return false;
        }
        if (own) {
            text = std::u16string_view(data_ + offset, text.size());
        }
    }
    std::char_traits<char16_t>::move(data_ + length_, text.data(), text.size());
    length_ = length;
    data_[length_] = u'\0';
    return true;
}

// Keeps the buffer for reuse; Release is what gives it back.
void String::Clear() noexcept {
    length_ = 0;
    if (capacity_ != 0) {
        data_[0] = u'\0';
    }
}

bool String::FormatList(std::u16string_view pattern,
                        std::span<const platform::text::FormatArg> args) noexcept {
    try {
        // The result is complete before Assign touches this string, so pattern and arguments may
        // view it, and a failure leaves the old text.
        return Assign(platform::text::FormatList(pattern, args));
    } catch (const std::exception&) {
        return false;
    }
}

bool String::FormatMessageList(std::u16string_view pattern,
                               std::span<const platform::text::FormatArg> inserts) noexcept {
    try {
        // Exceptions become false here as in FormatList, and the old text survives.
        return Assign(platform::text::FormatMessageText(pattern, inserts));
    } catch (const std::exception&) {
        return false;
    }
}

double String::AsDouble() const noexcept {
    return platform::text::AsDouble(View());
}

void String::ToUpper() noexcept {
    platform::text::ToUpperInPlace(data_, length_);
}

void String::ToLower() noexcept {
    platform::text::ToLowerInPlace(data_, length_);
}

int String::CompareNoCase(std::u16string_view other) const noexcept {
    return platform::text::CompareNoCase(View(), other);
}

bool String::EqualsNoCase(std::u16string_view other) const noexcept {
    return platform::text::EqualsNoCase(View(), other);
}

// The caller owns the result and frees it with SysFreeString.
BSTR String::AllocSysString() const noexcept {
    return platform::com::AllocBstr(View());
}

std::string String::ToUtf8() const {
    return platform::text::ToUtf8(View());
}

// Being noexcept, it cannot report a failed allocation other than by leaving bstr_ null.
BString::BString(std::u16string_view text) noexcept : bstr_(platform::com::AllocBstr(text)) {}

BString::BString(BString&& other) noexcept : bstr_(std::exchange(other.bstr_, nullptr)) {}

BString& BString::operator=(BString&& other) noexcept {
    // operator& is the out-parameter form, so the address is taken with addressof.
    if (this != std::addressof(other)) {
        Attach(std::exchange(other.bstr_, nullptr));
    }
    return *this;
}

BString::~BString() {
    SysFreeString(bstr_);
}

// Takes ownership of text. Attaching the pointer already held does nothing, since freeing it would
// leave bstr_ dangling.
void BString::Attach(BSTR text) noexcept {
    if (text != bstr_) {
        SysFreeString(bstr_);
        bstr_ = text;
    }
}

// The caller must free the result; this object is left null.
BSTR BString::Detach() noexcept {
    return std::exchange(bstr_, nullptr);
}

// The old text is freed first because a callee overwrites the pointer without freeing it. Taking
// the address therefore always loses the current text.
BSTR* BString::operator&() noexcept {
    Clear();
    return &bstr_;
}

// Copies by stored length, so embedded null characters survive; a null string stays null instead
// of becoming an empty BSTR.
BSTR BString::Copy() const noexcept {
    return bstr_ ? SysAllocStringLen(bstr_, SysStringLen(bstr_)) : nullptr;
}

HRESULT BString::CopyTo(BSTR* out) const noexcept {
    if (!out) {
        return E_POINTER;
    }
    *out = Copy();
    // A null source is a success with a null result; only a missing copy of an existing text means
    // memory ran out.
    return bstr_ && !*out ? E_OUTOFMEMORY : S_OK;
}

HRESULT BString::Assign(std::u16string_view text) noexcept {
    // Copied before the old text is freed, so text may view this string and a failure keeps the
    // old value.
    BSTR copy = platform::com::AllocBstr(text);
    if (!copy) {
        return E_OUTOFMEMORY;
    }
    Attach(copy);
    return S_OK;
}

void BString::Clear() noexcept {
    SysFreeString(std::exchange(bstr_, nullptr));
}

}  // namespace HxCore

HxCore::String ValueToUSString(double value) {
    return HxCore::String(platform::text::ValueToUSString(value));
}
