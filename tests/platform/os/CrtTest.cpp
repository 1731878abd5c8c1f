/*
 * Exercises C runtime replacements: conversion between UTF-8 and UTF-16, opening files by a UTF-16
 * path, time formatting and the floating-point status flags. The conversion tests fill their
 * buffers with '#' first, so an untouched position shows where writing stopped. The file tests
 * share a fixture that supplies one path in both encodings and deletes the file afterwards. Time
 * formatting runs under a fixed clock to keep its text constant.
 */
#include "platform/os/crt.h"

#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/clock.h"
#include "platform/text/utf.h"

namespace {

// The conversion functions return this in place of a length when they fail.
constexpr size_t kFailed = static_cast<size_t>(-1);

TEST(Crt, MbstowcsConvertsUtf8WithTheLengthQuery) {
    const char* text = "h\xC3\xA9llo \xF0\x9F\x98\x80";
    // With a null target the limit is ignored and the full length is returned without the
    // terminator: six units up to the space, plus two for the surrogate pair.
    EXPECT_EQ(platform::crt::mbstowcs(nullptr, text, 0), 8u);

    char16_t buffer[16];
    std::char_traits<char16_t>::assign(buffer, 16, u'#');
    EXPECT_EQ(platform::crt::mbstowcs(buffer, text, 16), 8u);
    EXPECT_EQ(std::u16string(buffer), u"h\u00E9llo \U0001F600");

    // Without room for the terminator none is written; a pair that does not fit is left out whole.
    std::char_traits<char16_t>::assign(buffer, 16, u'#');
    EXPECT_EQ(platform::crt::mbstowcs(buffer, text, 3), 3u);
    EXPECT_EQ(std::u16string(buffer, 4), u"h\u00E9l#");
    // Six units fit, and the one slot left is too small for the pair. It takes the terminator
    // instead, which the next check relies on.
    EXPECT_EQ(platform::crt::mbstowcs(buffer, text, 7), 6u);
    EXPECT_EQ(std::u16string(buffer), u"h\u00E9llo ");

    // The literal is split because a hex escape would otherwise swallow the b as another digit.
    // The invalid byte turns into U+FFFD and does not fail the call.
    EXPECT_EQ(platform::crt::mbstowcs(buffer,
                                      "a\xFF"
                                      "b",
                                      16),
              3u);
    EXPECT_EQ(std::u16string(buffer), u"a\uFFFDb");
    EXPECT_EQ(platform::crt::mbstowcs(buffer, nullptr, 16), kFailed);
}

TEST(Crt, WcstombsConvertsWholeCharactersAndStopsAtALoneSurrogate) {
    const char16_t* text = u"h\u00E9\u20AC\U0001F600";
    // The characters take 1, 2, 3 and 4 bytes, 10 in all.
    EXPECT_EQ(platform::crt::wcstombs(nullptr, text, 0), 10u);

    char buffer[16];
    EXPECT_EQ(platform::crt::wcstombs(buffer, text, sizeof buffer), 10u);
    EXPECT_STREQ(buffer, "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");

    struct Case {
        const char* name;
        size_t count;
        size_t stored;
    };

    // Only whole characters are stored. With a limit of 5, the first two take 3 bytes and the next
    // would end at 6, so 3 is returned.
    const Case cuts[] = {
        {"inside the two-byte character", 2, 1},
        {"inside the three-byte character", 5, 3},
        {"inside the four-byte character", 9, 6},
        {"exactly the whole text, no terminator", 10, 10},
    };
    for (const Case& c : cuts) {
        SCOPED_TRACE(c.name);
        std::string out(16, '#');
        EXPECT_EQ(platform::crt::wcstombs(out.data(), text, c.count), c.stored);
        EXPECT_EQ(out.substr(0, c.stored), std::string("h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", c.stored));
        // A terminator follows only if the limit leaves room. At a limit of 10 all of it is used,
        // and byte 10 keeps its '#'.
        EXPECT_EQ(out[c.stored], c.stored < c.count ? '\0' : '#');
    }

    // The unpaired surrogate is built from a number because a universal character name may not
    // denote one in a literal.
    const char16_t lone[] = {u'a', u'b', char16_t(0xDC00), u'c', 0};
    EXPECT_EQ(platform::crt::wcstombs(nullptr, lone, 0), kFailed);
    std::string out(8, '#');
    EXPECT_EQ(platform::crt::wcstombs(out.data(), lone, out.size()), kFailed);
    // The call fails, yet the text before the surrogate has been written and terminated. The
    // explicit length 3 makes the comparison include that NUL.
    EXPECT_EQ(out.substr(0, 3), std::string("ab\0", 3));
    EXPECT_EQ(platform::crt::wcstombs(out.data(), nullptr, out.size()), kFailed);
}

class CrtFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The accented letter forces a real encoding conversion of the path, and the process id
        // keeps test processes running side by side apart.
        path_ = ::testing::TempDir() + "crt-\xC3\xA9-" + std::to_string(getpid()) + ".txt";
        widePath_ = platform::text::FromUtf8(path_);
    }

    // The result is ignored because the test for refused modes leaves no file to delete.
    void TearDown() override { std::remove(path_.c_str()); }

    std::string path_;
    std::u16string widePath_;
};

TEST_F(CrtFile, WfopenWritesAppendsAndReadsAUtf16Path) {
    FILE* file = platform::crt::wfopen(widePath_.c_str(), u"w");
    ASSERT_NE(file, nullptr);
    std::fputs("first\n", file);
    std::fclose(file);
    file = platform::crt::wfopen(widePath_.c_str(), u"a");
    ASSERT_NE(file, nullptr);
    std::fputs("second\n", file);
    std::fclose(file);

    // The t flag is not part of standard C modes, but it must be accepted here as reading text.
    file = platform::crt::wfopen(widePath_.c_str(), u"rt");
    ASSERT_NE(file, nullptr);
    char line[32];
    std::string content;
    while (std::fgets(line, sizeof line, file)) {
        content += line;
    }
    std::fclose(file);
    EXPECT_EQ(content, "first\nsecond\n");

    // The file is found under its UTF-8 name.
    file = std::fopen(path_.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
}

TEST_F(CrtFile, WfopenRefusesBadModesAndPaths) {
    // In turn: no mode, an unknown letter, two base letters, a repeated plus, an x after valid
    // flags, and a capital letter.
    for (const char16_t* mode : {u"", u"x", u"rw", u"r+b+", u"wbx", u"R"}) {
        SCOPED_TRACE(platform::text::ToUtf8(mode));
        // Cleared in each round, so an EINVAL left by the previous mode cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(platform::crt::wfopen(widePath_.c_str(), mode), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
    // A lone surrogate has no UTF-8 form, so the path cannot be converted and must be refused, not
    // altered.
    const std::u16string lone = widePath_ + char16_t(0xD800);
    errno = 0;
    EXPECT_EQ(platform::crt::wfopen(lone.c_str(), u"w"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(platform::crt::wfopen(nullptr, u"r"), nullptr);
    EXPECT_EQ(platform::crt::wfopen(widePath_.c_str(), nullptr), nullptr);
    EXPECT_EQ(platform::crt::wfopen((widePath_ + u".missing").c_str(), u"r"), nullptr);
}

TEST(Crt, StrftimeUsesTheCLocale) {
    platform::clock::ScopedFixedTime fixed(1709249415, 3600);
    std::tm tm{};
    ASSERT_TRUE(platform::crt::localtime(platform::crt::time(nullptr), &tm));
    char buffer[64];
    // The 24 characters include the space that pads the one-digit day.
    EXPECT_EQ(platform::crt::strftime(buffer, sizeof buffer, "%c", &tm), 24u);
    EXPECT_STREQ(buffer, "Fri Mar  1 00:30:15 2024");
    platform::crt::strftime(buffer, sizeof buffer, "%FT%T%z", &tm);
    EXPECT_STREQ(buffer, "2024-03-01T00:30:15+0100");
    // The date needs 10 characters and a terminator, more than 5 bytes, so 0 is returned. The
    // buffer is not examined afterwards because its contents are then unspecified.
    EXPECT_EQ(platform::crt::strftime(buffer, 5, "%Y-%m-%d", &tm), 0u);
    EXPECT_EQ(platform::crt::strftime(buffer, sizeof buffer, nullptr, &tm), 0u);
}

TEST(Crt, FpresetClearsRaisedExceptions) {
    std::feraiseexcept(FE_DIVBYZERO | FE_INEXACT);
    // Makes sure the flags were really raised; otherwise the final check would pass without
    // _fpreset doing anything.
    ASSERT_NE(std::fetestexcept(FE_ALL_EXCEPT), 0);
    platform::crt::_fpreset();
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
}

}  // namespace
