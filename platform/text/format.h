#pragma once

// printf-style formatting over typed arguments, narrow (UTF-8) and wide (UTF-16), independent of the process
// locale. Each argument carries its kind, so a conversion never reads memory the caller did not pass:
//   d i u x X o c   integers, booleans and characters ("c" also takes an integer code point)
//   f F e E g G     doubles and integers; infinities and NaN print as inf, -inf and nan
//   s S             texts of either width; a number prints plainly
// Flags "-+ 0#", a width and a precision (each capped at 128) and the length prefixes h hh l ll L j z t I I32
// I64 are accepted; the prefixes change nothing. "%%" is "%". A sequence that is not a conversion ("%n", a
// "*" width, an unknown letter) is copied literally and uses no argument; a conversion whose argument is
// missing or of another kind is copied literally, and a present argument still counts as used.
//
// Format texts come from the string table or from literals in code; outside texts enter only as arguments.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/com/types.h"

namespace platform::text {

template <typename T>
concept FormatArgType = (std::is_arithmetic_v<T> && !std::is_same_v<T, wchar_t>) || std::is_enum_v<T> ||
                        (!std::is_null_pointer_v<T> &&
                         (std::is_convertible_v<const T&, std::u16string_view> ||
                          std::is_convertible_v<const T&, std::string_view>));

// One typed argument. Texts are viewed, not copied: an argument lives only as long as the call it is built
// for.
class FormatArg {
public:
    enum class Kind : uint8_t {
        Text8,
        Text16,
        Signed,
        Unsigned,
        Double,
        Bool,
        Char,
    };

    // Implicit, so that each variadic argument converts on its own.
    template <FormatArgType T>
    FormatArg(const T& value) noexcept {
        using U = std::remove_cvref_t<T>;
        if constexpr (std::is_same_v<U, bool>) {
            kind_ = Kind::Bool;
            unsigned_ = value ? 1 : 0;
        } else if constexpr (std::is_same_v<U, char> || std::is_same_v<U, char8_t> ||
                             std::is_same_v<U, char16_t> || std::is_same_v<U, char32_t>) {
            kind_ = Kind::Char;
            // A narrow char is one byte of UTF-8; only its ASCII range is a character by itself.
            if constexpr (std::is_same_v<U, char>) {
                unsigned_ =
                    static_cast<unsigned char>(value) < 0x80 ? static_cast<unsigned char>(value) : 0xFFFD;
            } else {
                unsigned_ = static_cast<uint64_t>(value);
            }
        } else if constexpr (std::is_enum_v<U>) {
            SetInteger(static_cast<std::underlying_type_t<U>>(value));
        } else if constexpr (std::is_integral_v<U>) {
            SetInteger(value);
        } else if constexpr (std::is_floating_point_v<U>) {
            kind_ = Kind::Double;
            double_ = static_cast<double>(value);
        } else if constexpr (std::is_convertible_v<const T&, const char16_t*>) {
            SetText16(static_cast<const char16_t*>(value));
        } else if constexpr (std::is_convertible_v<const T&, const char*>) {
            SetText8(static_cast<const char*>(value));
        } else if constexpr (std::is_convertible_v<const T&, std::u16string_view>) {
            const std::u16string_view text = value;
            kind_ = Kind::Text16;
            text16_ = text.data();
            length_ = text.size();
        } else {
            const std::string_view text = value;
            kind_ = Kind::Text8;
            text8_ = text.data();
            length_ = text.size();
        }
    }

    Kind kind() const noexcept { return kind_; }

    // Width in bits of an integer argument, so that "%x" of a negative 32-bit value prints eight digits.
    int bits() const noexcept { return bits_; }

    int64_t signedValue() const noexcept { return signed_; }

    // Unsigned integers, booleans (0 or 1) and characters (the code point).
    uint64_t unsignedValue() const noexcept { return unsigned_; }

    double doubleValue() const noexcept { return double_; }

    std::string_view text8() const noexcept { return {text8_, length_}; }

    std::u16string_view text16() const noexcept { return {text16_, length_}; }

private:
    template <typename I>
    void SetInteger(I value) noexcept {
        bits_ = static_cast<uint8_t>(sizeof(I) * 8);
        if constexpr (std::is_signed_v<I>) {
            kind_ = Kind::Signed;
            signed_ = value;
        } else {
            kind_ = Kind::Unsigned;
            unsigned_ = value;
        }
    }

    void SetText16(const char16_t* text) noexcept {
        kind_ = Kind::Text16;
        text16_ = text ? text : u"(null)";
        length_ = std::char_traits<char16_t>::length(text16_);
    }

    void SetText8(const char* text) noexcept {
        kind_ = Kind::Text8;
        text8_ = text ? text : "(null)";
        length_ = std::char_traits<char>::length(text8_);
    }

    Kind kind_ = Kind::Signed;
    uint8_t bits_ = 64;

    union {
        int64_t signed_ = 0;
        uint64_t unsigned_;
        double double_;
        const char* text8_;
        const char16_t* text16_;
    };

    size_t length_ = 0;
};

// The engines behind Format. They allocate with the standard allocator (std::bad_alloc on failure).
std::string FormatList(std::string_view pattern, std::span<const FormatArg> args);
std::u16string FormatList(std::u16string_view pattern, std::span<const FormatArg> args);

template <FormatArgType... Args>
std::string Format(std::string_view pattern, const Args&... args) {
    const FormatArg list[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(0)};
    return FormatList(pattern, std::span<const FormatArg>(list, sizeof...(Args)));
}

template <FormatArgType... Args>
std::u16string Format(std::u16string_view pattern, const Args&... args) {
    const FormatArg list[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(0)};
    return FormatList(pattern, std::span<const FormatArg>(list, sizeof...(Args)));
}

// Appends one argument formatted by a conversion written without its "%" ("d", "08.3f", "ls"); false, with
// out unchanged, when directive is not exactly one conversion or the argument's kind does not fit it.
bool AppendConversion(std::string& out, std::string_view directive, const FormatArg& arg);
bool AppendConversion(std::u16string& out, std::u16string_view directive, const FormatArg& arg);

// Whether directive is exactly one conversion written without its "%".
bool IsConversion(std::string_view directive) noexcept;
bool IsConversion(std::u16string_view directive) noexcept;

// Formats into a caller's buffer of capacity units, always terminated when capacity > 0; output that does not
// fit is cut at a whole character. Returns the length of the whole output, as snprintf does (so a result >=
// capacity means the text was cut), or -1 when it cannot be formatted (no memory). written receives the units
// stored without the terminator.
int32_t FormatToBuffer(char16_t* buffer,
                       size_t capacity,
                       std::u16string_view pattern,
                       std::span<const FormatArg> args,
                       size_t* written = nullptr) noexcept;

// wsprintfW writes at most this many units with the terminator, as on Windows.
inline constexpr size_t kWsprintfMaxUnits = 1024;

}  // namespace platform::text

namespace platform::crt {

// C swprintf over UTF-16: the units written without the terminator, or -1 when the output does not fit in
// count units (the buffer then holds the cut, terminated text) or the arguments are null.
template <text::FormatArgType... Args>
int32_t swprintf(char16_t* buffer, size_t count, const char16_t* format, const Args&... args) noexcept {
    if (!buffer || !format || count == 0) {
        return -1;
    }
    const text::FormatArg list[sizeof...(Args) + 1] = {text::FormatArg(args)..., text::FormatArg(0)};
    const int32_t length =
        text::FormatToBuffer(buffer, count, format, std::span<const text::FormatArg>(list, sizeof...(Args)));
    return length >= 0 && static_cast<size_t>(length) < count ? length : -1;
}

}  // namespace platform::crt

// The units written without the terminator; the output is cut to fit kWsprintfMaxUnits.
template <platform::text::FormatArgType... Args>
INT wsprintfW(LPWSTR buffer, LPCWSTR format, const Args&... args) noexcept {
    using platform::text::FormatArg;
    if (!buffer || !format) {
        return 0;
    }
    const FormatArg list[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(0)};
    size_t written = 0;
    platform::text::FormatToBuffer(buffer, platform::text::kWsprintfMaxUnits, format,
                                   std::span<const FormatArg>(list, sizeof...(Args)), &written);
    return static_cast<INT>(written);
}
