// Date and time texts under a locale: the picture formatter behind GetDateFormatEx and GetTimeFormatEx, the
// date text of VariantChangeTypeEx, and the reader of date texts.

#include <cstdint>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/com/oledate.h"
#include "platform/locale/locale.h"
#include "platform/text/case.h"

namespace platform::locale {

namespace {

// Writes into a caller's buffer of capacity units, counting what does not fit; a null buffer only counts.
class CountingWriter {
public:
    CountingWriter(char16_t* buffer, size_t capacity) noexcept : buffer_(buffer), capacity_(capacity) {}

    // length_ also grows for units that are not stored, so a single pass tells FormatToBuffer the
    // full size whether or not the text fits.
    void Put(char16_t unit) noexcept {
        if (buffer_ && length_ < capacity_) {
            buffer_[length_] = unit;
        }
        ++length_;
    }

    size_t Length() const noexcept { return length_; }

private:
    char16_t* buffer_;
    size_t capacity_;
    size_t length_ = 0;
};

// Appends to a ShortText and remembers failure: once an Append fails, ok_ stays false.
// WritePicture can therefore write without checking each unit, and FormatPicture asks Ok once at
// the end.
class ShortTextWriter {
public:
    explicit ShortTextWriter(ShortText* text) noexcept : text_(text) {}

    void Put(char16_t unit) noexcept { ok_ = text_->Append(unit) && ok_; }

    bool Ok() const noexcept { return ok_; }

private:
    ShortText* text_;
    bool ok_ = true;
};

// Writes value in decimal, padded with zeros on the left to minimumDigits; a longer number is not
// cut. 7 with two digits gives "07", 2024 with two would give "2024".
template <typename Writer>
void PutNumber(Writer& writer, uint32_t value, int minimumDigits) noexcept {
    // Ten digits hold the largest 32-bit value, 4294967295.
    char16_t digits[10];
    int count = 0;
    // The digits come out lowest first and are written back in reverse below. The do loop runs at
    // least once, so zero yields one "0".
    do {
        digits[count++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0 && count < 10);
    for (int k = count; k < minimumDigits; ++k) {
        writer.Put(u'0');
    }
    while (count > 0) {
        writer.Put(digits[--count]);
    }
}

template <typename Writer>
void PutText(Writer& writer, std::u16string_view text) noexcept {
    for (const char16_t unit : text) {
        writer.Put(unit);
    }
}

// One pass over a picture; false for an element we do not format (names of days, months and eras).
template <typename Writer>
bool WritePicture(Writer& writer,
                  const SYSTEMTIME& time,
                  std::u16string_view picture,
                  const LocaleRecord& locale) noexcept {
    size_t i = 0;
    while (i < picture.size()) {
        const char16_t unit = picture[i];
        if (unit == u'\'') {
            // Quoted text; '' inside (or outside) quotes is one quote.
            ++i;
            while (i < picture.size()) {
                // A doubled quote inside quoted text stands for one quote and does not close it: h
                // 'o''clock' at 15:00 gives "3 o'clock". Without a closing quote, the rest of the
                // picture is taken as text.
                if (picture[i] == u'\'') {
                    if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
                        writer.Put(u'\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                writer.Put(picture[i++]);
            }
            continue;
        }
        // A picture element is a run of one repeated unit, and its length selects the form. For 5
        // March 2024, "d/MM/yyyy" splits into the runs d, /, MM, / and yyyy and gives "5/03/2024".
        size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == unit) {
            ++run;
        }
        // Hours, minutes and seconds know two forms, unpadded and two digits; a run longer than
        // two, such as HHH, is formatted like HH.
        const int width = run >= 2 ? 2 : 1;
        const bool pm = time.wHour >= 12;
        // The 12-hour clock has no hour 0: hours 0 and 12 both show as 12, and 13 shows as 1.
        const uint32_t hour12 = time.wHour % 12 == 0 ? 12 : time.wHour % 12;
        switch (unit) {
            case u'd':
                // Three or more would ask for a day name. Returning false fails the whole format,
                // though the units before this element have already been written.
                if (run > 2) {
                    return false;
                }
                PutNumber(writer, time.wDay, width);
                break;
            case u'M':
                if (run > 2) {
                    return false;
                }
                PutNumber(writer, time.wMonth, width);
                break;
            case u'y':
                // One or two give the year within its century, so 2005 is "5" for y and "05" for
                // yy; three or more give at least four digits.
                if (run <= 2) {
                    PutNumber(writer, time.wYear % 100u, width);
                } else {
                    PutNumber(writer, time.wYear, 4);
                }
                break;
            case u'g':
                return false;
            case u'h':
                PutNumber(writer, hour12, width);
                break;
            case u'H':
                PutNumber(writer, time.wHour, width);
                break;
            case u'm':
                PutNumber(writer, time.wMinute, width);
                break;
            case u's':
                PutNumber(writer, time.wSecond, width);
                break;
            case u't': {
                const std::u16string_view designator = pm ? locale.pmDesignator : locale.amDesignator;
                // A single t gives the first unit of the designator, a longer run all of it.
                // substr at 0 is valid on an empty designator too, so a locale without designators
                // writes nothing here.
                PutText(writer, run == 1 ? designator.substr(0, 1) : designator);
                break;
            }
            // Any other unit is copied as it stands. Separators such as / and : thus come from the
            // picture and are not replaced by the locale's.
            default:
                for (size_t k = 0; k < run; ++k) {
                    writer.Put(unit);
                }
                break;
        }
        i += run;
    }
    return true;
}

// The month is checked before DaysInMonth is called, so that function sees only months 1 to 12.
// The day of the week is not looked at.
bool IsValidDateFields(const SYSTEMTIME& time) noexcept {
    return time.wYear >= 100 && time.wYear <= 9999 && time.wMonth >= 1 && time.wMonth <= 12 &&
           time.wDay >= 1 && time.wDay <= platform::oledate::DaysInMonth(time.wYear, time.wMonth);
}

bool IsValidTimeFields(const SYSTEMTIME& time) noexcept {
    return time.wHour <= 23 && time.wMinute <= 59 && time.wSecond <= 59 && time.wMilliseconds <= 999;
}

// The record of a locale name; null is the user locale, as is the system default name.
const LocaleRecord* RecordOfName(LPCWSTR name) noexcept {
    if (!name) {
        return &UserLocale();
    }
    const std::u16string_view view(name);
    if (view == u"!x-sys-default-locale") {
        return &UserLocale();
    }
    // An unknown name is expected to surface as a null record, which both public functions test
    // before using it.
    return FindLocaleByName(view);
}

// The Win32 text-result convention over a picture.
int FormatToBuffer(const SYSTEMTIME& time,
                   std::u16string_view picture,
                   const LocaleRecord& locale,
                   LPWSTR text,
                   int capacity) noexcept {
    // Returns the units written including the terminator, or with capacity 0 the units needed, and
    // 0 for failure. A nine-unit text needs 10: capacity 0 returns 10, capacity 10 stores it and
    // returns 10, capacity 9 returns 0.
    if (capacity < 0 || (capacity > 0 && !text)) {
        return 0;
    }
    // Units are stored as they are produced, so when 0 is returned the buffer may hold the start
    // of a text without a terminator.
    CountingWriter writer(text, static_cast<size_t>(capacity));
    if (!WritePicture(writer, time, picture, locale)) {
        return 0;
    }
    const size_t needed = writer.Length() + 1;
    // The result is an int, so a longer text cannot be reported.
    if (needed > static_cast<size_t>(INT32_MAX)) {
        return 0;
    }
    if (capacity == 0) {
        return static_cast<int>(needed);
    }
    if (needed > static_cast<size_t>(capacity)) {
        return 0;
    }
    // The terminator bypasses the writer, which counted the text alone; the check above guarantees
    // that this index is inside the buffer.
    text[needed - 1] = 0;
    return static_cast<int>(needed);
}

// A cursor over a date text being read.
class Reader {
public:
    explicit Reader(std::u16string_view text) noexcept : text_(text) {}

    bool AtEnd() const noexcept { return position_ == text_.size(); }

    size_t Position() const noexcept { return position_; }

    // position must come from Position() or be 0, because the other methods rely on position_ not
    // exceeding the text size.
    void Rewind(size_t position) noexcept { position_ = position; }

    // minDigits to maxDigits decimal digits, no more following.
    bool Number(size_t minDigits, size_t maxDigits, uint32_t* value) noexcept {
        size_t count = 0;
        uint32_t result = 0;
        while (position_ + count < text_.size() && text_[position_ + count] >= u'0' &&
               text_[position_ + count] <= u'9') {
            // One digit too many fails the read instead of splitting the number: with at most two
            // digits, "2024" is refused rather than read as 20. Callers here ask for at most four
            // digits, so result cannot overflow.
            if (count == maxDigits) {
                return false;
            }
            result = result * 10 + static_cast<uint32_t>(text_[position_ + count] - u'0');
            ++count;
        }
        if (count < minDigits) {
            return false;
        }
        // The position and value change on success alone, so a failed Number consumes nothing.
        position_ += count;
        *value = result;
        return true;
    }

    // Consumes the unit if it is next and otherwise leaves the position alone, so alternatives can
    // be tried one after another.
    bool Unit(char16_t unit) noexcept {
        if (position_ < text_.size() && text_[position_] == unit) {
            ++position_;
            return true;
        }
        return false;
    }

    // One or more white space units.
    bool Blanks() noexcept {
        const size_t start = position_;
        while (position_ < text_.size() && platform::text::IsWhiteSpace(text_[position_])) {
            ++position_;
        }
        return position_ > start;
    }

    // The designator in any case; an empty designator never matches.
    bool Designator(std::u16string_view designator) noexcept {
        // The subtraction cannot wrap, since position_ is at most the text size. The length check
        // also ensures that the comparison sees a full-length piece.
        if (designator.empty() || text_.size() - position_ < designator.size()) {
            return false;
        }
        if (!platform::text::EqualsNoCase(text_.substr(position_, designator.size()), designator)) {
            return false;
        }
        position_ += designator.size();
        return true;
    }

private:
    std::u16string_view text_;
    size_t position_ = 0;
};

// Values as read, with no range check; ParseDateText leaves the judgement of month and day to
// SystemTimeToVariantTime.
struct DateFields {
    uint32_t year = 0;
    uint32_t month = 0;
    uint32_t day = 0;
};

struct TimeFields {
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;
};

// Reads yyyy-MM-dd with exactly those digit counts. A failure part way leaves the reader advanced
// and some fields set, so the caller must rewind and reset both before another attempt.
bool ReadIsoDate(Reader& reader, DateFields* date) noexcept {
    return reader.Number(4, 4, &date->year) && reader.Unit(u'-') && reader.Number(2, 2, &date->month) &&
           reader.Unit(u'-') && reader.Number(2, 2, &date->day);
}

// Reads two numbers of one or two digits and a four-digit year, separated by the locale's date
// separator. Two-digit years are refused, so no century has to be assumed.
bool ReadLocaleDate(Reader& reader, const LocaleRecord& locale, DateFields* date) noexcept {
    uint32_t first = 0;
    uint32_t second = 0;
    if (!reader.Number(1, 2, &first) || !reader.Unit(locale.dateSeparator) || !reader.Number(1, 2, &second) ||
        !reader.Unit(locale.dateSeparator) || !reader.Number(4, 4, &date->year)) {
        return false;
    }
    // The same text depends on the locale: 03/04/2024 is 4 March when the month comes first,
    // otherwise 3 April.
    const bool monthFirst = locale.dateOrder == DateOrder::MonthDayYear;
    date->month = monthFirst ? first : second;
    date->day = monthFirst ? second : first;
    return true;
}

// H:mm or H:mm:ss, then the locale's AM or PM designator when it has them (hours 1 to 12 then).
bool ReadTime(Reader& reader, const LocaleRecord& locale, TimeFields* time) noexcept {
    if (!reader.Number(1, 2, &time->hour) || !reader.Unit(u':') || !reader.Number(2, 2, &time->minute)) {
        return false;
    }
    // Seconds may be absent, but a second colon commits to them: "9:30" is accepted and "9:30:" is
    // not.
    if (reader.Unit(u':') && !reader.Number(2, 2, &time->second)) {
        return false;
    }
    // Blanks may stand before a designator. If none follows, they are given back, so the reader
    // ends right after the digits.
    const size_t beforeDesignator = reader.Position();
    reader.Blanks();
    const bool am = reader.Designator(locale.amDesignator);
    const bool pm = !am && reader.Designator(locale.pmDesignator);
    if (am || pm) {
        if (time->hour < 1 || time->hour > 12) {
            return false;
        }
        // The remainder turns 12 into 0 before the PM half day is added: 12 AM becomes 0, 12 PM
        // becomes 12 and 3 PM becomes 15.
        time->hour = time->hour % 12 + (pm ? 12 : 0);
    } else {
        reader.Rewind(beforeDesignator);
    }
    return time->hour <= 23 && time->minute <= 59 && time->second <= 59;
}

}  // namespace

// Appends to what text already holds, which lets FormatDateText join date and time in one
// ShortText. On false, text may hold part of the output.
bool FormatPicture(const SYSTEMTIME& time,
                   std::u16string_view picture,
                   const LocaleRecord& locale,
                   ShortText* text) noexcept {
    ShortTextWriter writer(text);
    return WritePicture(writer, time, picture, locale) && writer.Ok();
}

HRESULT FormatDateText(DATE value, const LocaleRecord& locale, ShortText* text) noexcept {
    if (!text) {
        return E_POINTER;
    }
    SYSTEMTIME time{};
    if (!VariantTimeToSystemTime(value, &time)) {
        return DISP_E_OVERFLOW;
    }
    // Day 0 after rounding: the time of day alone, as a time value has no date.
    const bool dayZero = time.wYear == 1899 && time.wMonth == 12 && time.wDay == 30;
    // A date at midnight is shown without a time. Day 0 shows its time even at midnight, as the
    // result would otherwise be empty.
    const bool midnight = time.wHour == 0 && time.wMinute == 0 && time.wSecond == 0;
    // The text is built in a local, so the caller's text is unchanged on failure.
    ShortText result;
    bool ok = true;
    if (!dayZero) {
        ok = FormatPicture(time, locale.shortDatePicture, locale, &result);
    }
    if (ok && dayZero) {
        // By example, 0.5 falls on day 0 at noon and gives the time alone; 2.0 is 1 January 1900
        // at midnight and gives the date alone; 2.5 gives both with a space between.
        ok = FormatPicture(time, locale.timePicture, locale, &result);
    } else if (ok && !midnight) {
        ok = result.Append(u' ') && FormatPicture(time, locale.timePicture, locale, &result);
    }
    if (!ok) {
        return E_FAIL;
    }
    *text = result;
    return S_OK;
}

// Tries the ISO date, then the locale's date, then a time alone, and accepts the text only if it
// is used up to its end. value is written on success alone.
HRESULT ParseDateText(std::u16string_view text, const LocaleRecord& locale, DATE* value) noexcept {
    if (!value) {
        return E_POINTER;
    }
    Reader reader(platform::text::Trim(text));
    // 30 December 1899 is day 0 of a DATE, so a time without a date becomes a pure fraction:
    // "6:00" gives 0.25.
    DateFields date{1899, 12, 30};
    TimeFields time;
    bool haveDate = false;
    bool iso = false;
    if (ReadIsoDate(reader, &date)) {
        haveDate = true;
        iso = true;
    } else {
        reader.Rewind(0);
        // The failed ISO attempt may have stored a year already, which must not leak into the
        // result.
        date = DateFields{1899, 12, 30};
        if (ReadLocaleDate(reader, locale, &date)) {
            haveDate = true;
        } else {
            reader.Rewind(0);
            date = DateFields{1899, 12, 30};
        }
    }
    if (haveDate && !reader.AtEnd()) {
        // A date and a time need something between them: blanks after either form, or a single T
        // or t after an ISO date.
        const bool separated = reader.Blanks() || (iso && (reader.Unit(u'T') || reader.Unit(u't')));
        if (!separated) {
            return DISP_E_TYPEMISMATCH;
        }
    }
    // A time is required when there is no date, so an empty text ends up here and fails in
    // ReadTime with DISP_E_TYPEMISMATCH.
    if (!reader.AtEnd() || !haveDate) {
        if (!ReadTime(reader, locale, &time) || !reader.AtEnd()) {
            return DISP_E_TYPEMISMATCH;
        }
    }
    SYSTEMTIME fields{};
    fields.wYear = static_cast<WORD>(date.year);
    fields.wMonth = static_cast<WORD>(date.month);
    fields.wDay = static_cast<WORD>(date.day);
    fields.wHour = static_cast<WORD>(time.hour);
    fields.wMinute = static_cast<WORD>(time.minute);
    fields.wSecond = static_cast<WORD>(time.second);
    DATE result = 0.0;
    // This is where impossible dates such as 2024-02-30 are turned away, since the readers above
    // checked digits and not the calendar.
    if (!SystemTimeToVariantTime(&fields, &result)) {
        return DISP_E_TYPEMISMATCH;
    }
    *value = result;
    return S_OK;
}

}  // namespace platform::locale

// A null picture means the locale's short date, and any result of 0 is a failure. A calendar must
// not be given, and flags beyond the two listed are refused rather than ignored.
int GetDateFormatEx(LPCWSTR localeName,
                    DWORD flags,
                    const SYSTEMTIME* date,
                    LPCWSTR picture,
                    LPWSTR text,
                    int capacity,
                    LPCWSTR calendar) noexcept {
    using namespace platform::locale;
    const LocaleRecord* locale = RecordOfName(localeName);
    if (!locale || !date || calendar || (flags & ~(DATE_SHORTDATE | LOCALE_NOUSEROVERRIDE)) != 0 ||
        !IsValidDateFields(*date)) {
        return 0;
    }
    return FormatToBuffer(*date, picture ? std::u16string_view(picture) : locale->shortDatePicture, *locale,
                          text, capacity);
}

// Works like GetDateFormatEx with the locale's time picture as the default. LOCALE_NOUSEROVERRIDE
// is accepted but changes nothing, and any other flag gives 0. The time fields alone are
// validated, so the date part of time may be left unset for a picture without date elements.
int GetTimeFormatEx(LPCWSTR localeName,
                    DWORD flags,
                    const SYSTEMTIME* time,
                    LPCWSTR picture,
                    LPWSTR text,
                    int capacity) noexcept {
    using namespace platform::locale;
    const LocaleRecord* locale = RecordOfName(localeName);
    if (!locale || !time || (flags & ~LOCALE_NOUSEROVERRIDE) != 0 || !IsValidTimeFields(*time)) {
        return 0;
    }
    return FormatToBuffer(*time, picture ? std::u16string_view(picture) : locale->timePicture, *locale, text,
                          capacity);
}
