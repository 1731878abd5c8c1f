#include "com/NarrowWideString.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/hxcore/resources.h"
#include "platform/os/memory.h"
#include "platform/text/utf.h"

namespace meridane {

namespace {

// Primary language ids (Chinese, Japanese, Korean) whose narrow texts take up to two bytes per character.
constexpr LANGID kLangChinese = 4;
constexpr LANGID kLangJapanese = 17;
constexpr LANGID kLangKorean = 18;

template <typename T>
T* AllocateText(size_t count) {
    void* block = platform::mem::Allocate(count * sizeof(T));
    if (!block) {
        throw std::bad_alloc();
    }
    return static_cast<T*>(block);
}

bool IsDoubleByteLanguage(LANGID language) noexcept {
    const auto primary = static_cast<LANGID>(language & 0x3FF);
    return primary == kLangChinese || primary == kLangJapanese || primary == kLangKorean;
}

// The length of the longest prefix of text, at most limit bytes, that ends on a character boundary.
size_t WholeCharacterPrefix(std::string_view text, size_t limit) noexcept {
    if (text.size() <= limit) {
        return text.size();
    }
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return end;
}

}  // namespace

NarrowWideString::~NarrowWideString() {
    if (wideGiven_) {
        platform::mem::Free(const_cast<char*>(narrow_));
    } else {
        platform::mem::Free(const_cast<OLECHAR*>(wide_));
    }
}

const OLECHAR* NarrowWideString::wide() {
    if (wide_ || wideGiven_ || !narrow_) {
        return wide_;
    }
    // A byte sequence that is not UTF-8 ends the conversion: the result holds what converted before it.
    std::u16string converted;
    (void)platform::text::FromUtf8Strict(narrow_, converted);
    // A UTF-8 text never has more UTF-16 units than bytes, so the length plus one always suffices.
    const size_t capacity = std::strlen(narrow_) + 1;
    OLECHAR* buffer = AllocateText<OLECHAR>(capacity);
    const size_t length = std::min(converted.size(), capacity - 1);
    std::copy_n(converted.data(), length, buffer);
    buffer[length] = u'\0';
    wide_ = buffer;
    return wide_;
}

const char* NarrowWideString::narrow() {
    if (narrow_ || !wideGiven_ || !wide_) {
        return narrow_;
    }
    const std::u16string_view source(wide_);
    std::string converted;
    size_t capacity = 0;
    if (platform::text::ToUtf8Strict(source, converted)) {
        capacity = converted.size() + 1;
    } else {
        // The size the conversion could not tell: a guess by the user's language.
        const size_t units = source.size();
        capacity = IsDoubleByteLanguage(HxCore::ZANTLocale::GetLangID()) ? 2 * units + 1 : units + 1;
    }
    char* buffer = AllocateText<char>(capacity);
    const size_t length = WholeCharacterPrefix(converted, capacity - 1);
    std::copy_n(converted.data(), length, buffer);
    buffer[length] = '\0';
    narrow_ = buffer;
    return narrow_;
}

}  // namespace meridane
