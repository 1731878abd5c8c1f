/*
 * Checks how dates and times become text under a locale and how such text is read back. The
 * Win32-style format calls are tested for their output, pictures, buffer sizes and refusals.
 * ParseDateText is run over tables of accepted and refused texts for three locales. The last test
 * joins both directions: it formats a DATE, parses the text and compares the calendar fields.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/com/hresult.h"
#include "platform/com/oledate.h"
#include "platform/locale/locale.h"

namespace {

using platform::locale::EnglishUnitedStatesLocale;
using platform::locale::GermanGermanyLocale;
using platform::locale::InvariantLocale;
using platform::locale::LocaleRecord;
using platform::locale::ParseDateText;

// Fields are stored without any check, which the refusal tests rely on for month 13 and hour 24.
// The day of the week stays 0 and is not worked out from the date.
SYSTEMTIME Time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    t.wSecond = static_cast<WORD>(second);
    return t;
}

// A null picture selects the short date of the locale. The returned count includes the terminator,
// hence written - 1; a count of 0 means failure and becomes a marker that no expected date equals,
// so a failed call cannot pass for an empty text.
std::u16string DateText(LPCWSTR locale, const SYSTEMTIME& t, LPCWSTR picture = nullptr) {
    char16_t buffer[100] = {};
    const int written = GetDateFormatEx(locale, 0, &t, picture, buffer, 100, nullptr);
    return written > 0 ? std::u16string(buffer, static_cast<size_t>(written - 1)) : u"<failed>";
}

// Counts work as in DateText. An empty but successful result has a count of 1 and gives an empty
// string, not the marker.
std::u16string TimeText(LPCWSTR locale, const SYSTEMTIME& t, LPCWSTR picture = nullptr) {
    char16_t buffer[100] = {};
    const int written = GetTimeFormatEx(locale, 0, &t, picture, buffer, 100);
    return written > 0 ? std::u16string(buffer, static_cast<size_t>(written - 1)) : u"<failed>";
}

TEST(DateText, LocalesFormatTheirShortDateAndTime) {
    // The one-digit fields of the morning show which locales pad with zeros, as in 3/5/2023
    // against 05.03.2023. The evening shows the clock: 18:30 stays as it is in German and becomes
    // 18 - 12 = 6:30 PM in English.
    const SYSTEMTIME morning = Time(2023, 3, 5, 6, 7, 8);
    const SYSTEMTIME evening = Time(2023, 11, 15, 18, 30, 0);
    const SYSTEMTIME midnight = Time(1900, 1, 1, 0, 0, 0);
    const SYSTEMTIME noon = Time(1900, 1, 1, 12, 0, 0);

    struct Case {
        const char* name;
        LPCWSTR locale;
        SYSTEMTIME time;
        std::u16string_view date;
        std::u16string_view clock;
    };

    const Case cases[] = {
        {"en-US morning", u"en-US", morning, u"3/5/2023", u"6:07:08 AM"},
        {"en-US evening", u"en-US", evening, u"11/15/2023", u"6:30:00 PM"},
        {"en-US midnight is 12 AM", u"en-US", midnight, u"1/1/1900", u"12:00:00 AM"},
        {"en-US noon is 12 PM", u"en-US", noon, u"1/1/1900", u"12:00:00 PM"},
        {"de-DE morning", u"de-DE", morning, u"05.03.2023", u"06:07:08"},
        {"de-DE evening", u"de-DE", evening, u"15.11.2023", u"18:30:00"},
        {"invariant morning", u"", morning, u"03/05/2023", u"06:07:08"},
        {"names ignore case", u"DE-de", evening, u"15.11.2023", u"18:30:00"},
        {"a year below 1000 keeps four digits", u"de-DE", Time(100, 1, 1), u"01.01.0100", u"00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DateText(c.locale, c.time), c.date);
        EXPECT_EQ(TimeText(c.locale, c.time), c.clock);
    }
    // A null name is the user locale.
    platform::locale::ScopedUserLocale german(1031);
    EXPECT_EQ(DateText(LOCALE_NAME_USER_DEFAULT, morning), u"05.03.2023");
}

TEST(DateText, PicturesFormatTheirElements) {
    const SYSTEMTIME t = Time(2023, 3, 5, 18, 7, 8);
    // Doubling a letter pads the field: MM turns 3 into 03, while M leaves it. yy keeps the last
    // two digits of the year, 23 for 2023.
    EXPECT_EQ(DateText(u"en-US", t, u"yyyy-MM-dd"), u"2023-03-05");
    EXPECT_EQ(DateText(u"en-US", t, u"d/M/yy"), u"5/3/23");
    // Text between single quotes is copied as it stands, and a doubled quote inside it yields one
    // quote. Without the quotes, the d and y of Day would be read as picture elements.
    EXPECT_EQ(DateText(u"en-US", t, u"'Day' d, 'it''s' y"), u"Day 5, it's 23");
    EXPECT_EQ(TimeText(u"en-US", t, u"hh:mm tt"), u"06:07 PM");
    // A single t gives only the first letter of the designator, and h brings 18 down to 6.
    EXPECT_EQ(TimeText(u"en-US", t, u"h t"), u"6 P");
    EXPECT_EQ(TimeText(u"de-DE", t, u"H 'Uhr' m"), u"18 Uhr 7");
    // German has no designators, so tt adds nothing, but the blank before it is still copied.
    EXPECT_EQ(TimeText(u"de-DE", t, u"H tt"), u"18 ");
    // Names of months, days and eras are not formatted.
    EXPECT_EQ(DateText(u"en-US", t, u"MMM d"), u"<failed>");
    EXPECT_EQ(DateText(u"en-US", t, u"dddd"), u"<failed>");
    EXPECT_EQ(DateText(u"en-US", t, u"gg yyyy"), u"<failed>");
}

TEST(DateText, FormatCallsFollowTheWin32BufferRules) {
    const SYSTEMTIME t = Time(2023, 3, 15, 12, 0, 0);
    char16_t buffer[16] = {};
    // A null buffer of size 0 asks for the size needed: nine characters of 3/15/2023 plus the
    // terminator make 10. The next two calls sit on both sides of that limit, where 9 fails and 10
    // just fits.
    EXPECT_EQ(GetDateFormatEx(u"en-US", 0, &t, nullptr, nullptr, 0, nullptr), 10);
    EXPECT_EQ(GetDateFormatEx(u"en-US", 0, &t, nullptr, buffer, 9, nullptr), 0);
    EXPECT_EQ(GetDateFormatEx(u"en-US", 0, &t, nullptr, buffer, 10, nullptr), 10);
    EXPECT_EQ(std::u16string(buffer), u"3/15/2023");
    EXPECT_EQ(
        GetDateFormatEx(u"en-US", DATE_SHORTDATE | LOCALE_NOUSEROVERRIDE, &t, nullptr, buffer, 16, nullptr),
        10);
    // 12:00:00 PM has eleven characters, and the terminator makes 12.
    EXPECT_EQ(GetTimeFormatEx(u"en-US", 0, &t, nullptr, nullptr, 0), 12);
    // Refusals: unknown locale, flags we do not model, a calendar, impossible fields, no time.
    const SYSTEMTIME badMonth = Time(2023, 13, 1);
    const SYSTEMTIME badHour = Time(2023, 1, 1, 24);
    // Each call below departs from a valid one in a single argument, so a result of 0 points to
    // that argument.
    EXPECT_EQ(GetDateFormatEx(u"fr-FR", 0, &t, nullptr, buffer, 16, nullptr), 0);
    EXPECT_EQ(GetDateFormatEx(u"en-US", 0x2, &t, nullptr, buffer, 16, nullptr), 0);
    EXPECT_EQ(GetDateFormatEx(u"en-US", 0, &t, nullptr, buffer, 16, u"Gregorian"), 0);
    EXPECT_EQ(GetDateFormatEx(u"en-US", 0, &badMonth, nullptr, buffer, 16, nullptr), 0);
    EXPECT_EQ(GetDateFormatEx(u"en-US", 0, nullptr, nullptr, buffer, 16, nullptr), 0);
    EXPECT_EQ(GetTimeFormatEx(u"en-US", 0, &badHour, nullptr, buffer, 16), 0);
    EXPECT_EQ(GetTimeFormatEx(u"en-US", 0x8, &t, nullptr, buffer, 16), 0);
    EXPECT_EQ(GetTimeFormatEx(u"en-US", 0, &t, nullptr, buffer, -1), 0);
}

// One text with the result expected for it. The value counts only when hr is S_OK; refused rows
// carry a 0 that is not compared.
struct ParseCase {
    const char* name;
    std::u16string_view text;
    HRESULT hr;
    DATE value;
};

// Must return void because ASSERT_EQ leaves the function with a plain return. A wrong HRESULT thus
// ends the current table, but the calling test goes on with its next one.
void ExpectParses(const LocaleRecord& locale, const ParseCase* begin, const ParseCase* end) {
    for (const ParseCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        // No accepted row expects -99, so a value that was never written shows up, and a refused
        // text must leave it in place.
        DATE value = -99.0;
        ASSERT_EQ(ParseDateText(c->text, locale, &value), c->hr);
        if (c->hr == S_OK) {
            EXPECT_DOUBLE_EQ(value, c->value);
        } else {
            EXPECT_EQ(value, -99.0);
        }
    }
}

// Refusals share this one code, whether the text has the wrong shape, like abc, or names an
// impossible time, like hour 25.
constexpr HRESULT kMismatch = DISP_E_TYPEMISMATCH;

// A DATE counts days from 12/30/1899, with the time of day as the fraction: 3/15/2023 is 45000,
// and 6:00 PM adds 18 / 24 = 0.75. Before day 0 the fraction still counts forward in time, only
// written with the sign of the day. So 6:00 AM on 12/29/1899, which is day -1, gives -1.25 and not
// -0.75.
TEST(DateText, EnglishTextsRead) {
    // clang-format off
    const ParseCase cases[] = {
        {"date", u"3/15/2023", S_OK, 45000.0},
        {"padded date", u"03/05/2023", S_OK, 44990.0},
        {"date and time", u"3/15/2023 12:00:00 PM", S_OK, 45000.5},
        {"designator in lower case", u"3/15/2023 6:00 am", S_OK, 45000.25},
        {"designator without blank", u"3/15/2023 6:00PM", S_OK, 45000.75},
        {"twenty-four hours without designator", u"3/15/2023 18:00", S_OK, 45000.75},
        {"midnight as 12 AM", u"3/15/2023 12:00:00 AM", S_OK, 45000.0},
        {"trimmed", u"  3/15/2023  ", S_OK, 45000.0},
        {"iso date", u"2023-03-15", S_OK, 45000.0},
        {"iso date and T", u"2023-03-15T06:00:00", S_OK, 45000.25},
        {"iso date and blank", u"2023-03-15 18:00", S_OK, 45000.75},
        {"time alone is day 0", u"6:00:00 AM", S_OK, 0.25},
        {"midnight alone", u"12:00:00 AM", S_OK, 0.0},
        {"a negative date", u"12/29/1899 6:00:00 AM", S_OK, -1.25},
        {"first valid year", u"1/1/0100", S_OK, -657434.0},
        // Refused.
        {"day and month swapped", u"15/3/2023", kMismatch, 0},
        {"february 30", u"2/30/2023", kMismatch, 0},
        {"two-digit year", u"3/15/23", kMismatch, 0},
        {"year 99", u"1/1/0099", kMismatch, 0},
        {"dashes in the locale date", u"3-15-2023", kMismatch, 0},
        {"T after a locale date", u"3/15/2023T12:00", kMismatch, 0},
        {"hour 13 with a designator", u"13:00 PM", kMismatch, 0},
        {"hour 0 with a designator", u"0:30 AM", kMismatch, 0},
        {"hour 25", u"3/15/2023 25:00", kMismatch, 0},
        {"minute 60", u"3/15/2023 12:60", kMismatch, 0},
        {"one-digit minute", u"3/15/2023 12:5", kMismatch, 0},
        {"trailing text", u"3/15/2023 noon", kMismatch, 0},
        {"a number", u"45000.5", kMismatch, 0},
        {"empty", u"", kMismatch, 0},
        {"letters", u"abc", kMismatch, 0},
    };
    // clang-format on
    ExpectParses(EnglishUnitedStatesLocale(), std::begin(cases), std::end(cases));
}

// The locale decides the order of the fields, the separator and the designators, while the ISO
// form also reads under German. The same day must come out as 45000 from 15.03.2023 and from
// 03/15/2023.
TEST(DateText, GermanAndInvariantTextsRead) {
    // clang-format off
    const ParseCase german[] = {
        {"date", u"15.03.2023", S_OK, 45000.0},
        {"short fields", u"5.3.2023", S_OK, 44990.0},
        {"date and time", u"15.03.2023 12:00:00", S_OK, 45000.5},
        {"iso date", u"2023-03-15", S_OK, 45000.0},
        {"no designators here", u"15.03.2023 6:00 AM", kMismatch, 0},
        {"english date", u"3/15/2023", kMismatch, 0},
    };
    // The invariant locale writes a 24-hour clock, as the format test above shows, yet it accepts
    // AM and PM when reading.
    const ParseCase invariant[] = {
        {"date", u"03/15/2023", S_OK, 45000.0},
        {"date and time", u"03/15/2023 18:00:00", S_OK, 45000.75},
        {"designators", u"03/15/2023 6:00:00 PM", S_OK, 45000.75},
        {"german date", u"15.03.2023", kMismatch, 0},
    };
    // clang-format on
    {
        SCOPED_TRACE("de-DE");
        ExpectParses(GermanGermanyLocale(), std::begin(german), std::end(german));
    }
    {
        SCOPED_TRACE("invariant");
        ExpectParses(InvariantLocale(), std::begin(invariant), std::end(invariant));
    }
}

// Every date text written under a locale reads back under it to the same second.
TEST(DateText, TextsReadBackToTheSameSecond) {
    // The values sit at awkward spots: both ends of the range, negative days with a time, and
    // fractions next to midnight. 45000.99999 is 86399.136 seconds into its day, so it must stay
    // 23:59:59. The same fraction on day 2958465, the last of year 9999, would leave the valid
    // range if it were rounded up to the next day.
    const DATE dates[] = {0.0,      0.25,        -0.25,      1.0,           2.0,        2.5,
                          45000.5,  45000.99999, -1.25,      -109205.5,     -657434.99, 2958465.99999,
                          36526.75, 12345.6789,  100000.123, 45000.0000001, -36522.5};
    for (const LocaleRecord* locale :
         {&InvariantLocale(), &EnglishUnitedStatesLocale(), &GermanGermanyLocale()}) {
        SCOPED_TRACE(locale->lcid);
        for (const DATE date : dates) {
            SCOPED_TRACE(date);
            platform::locale::ShortText text;
            ASSERT_EQ(platform::locale::FormatDateText(date, *locale, &text), S_OK);
            DATE back = 0.0;
            ASSERT_EQ(ParseDateText(text.View(), *locale, &back), S_OK)
                << std::string(text.View().begin(), text.View().end());
            // The two DATE values are not compared directly, because the same second can have
            // different numbers. -0.25 and 0.25 both mean 6:00 on day 0, and the text drops the
            // part of a second that 45000.0000001 carries. Turning both into calendar fields
            // removes these differences.
            SYSTEMTIME expected{};
            SYSTEMTIME actual{};
            ASSERT_EQ(VariantTimeToSystemTime(date, &expected), TRUE);
            ASSERT_EQ(VariantTimeToSystemTime(back, &actual), TRUE);
            EXPECT_EQ(actual.wYear, expected.wYear);
            EXPECT_EQ(actual.wMonth, expected.wMonth);
            EXPECT_EQ(actual.wDay, expected.wDay);
            EXPECT_EQ(actual.wHour, expected.wHour);
            EXPECT_EQ(actual.wMinute, expected.wMinute);
            EXPECT_EQ(actual.wSecond, expected.wSecond);
        }
    }
}

}  // namespace
