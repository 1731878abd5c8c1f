#pragma once

// The locale model: three fixed locale records (invariant, en-US, de-DE), the user locale chosen among them
// with optionally overridden separators, the resolution of an LCID to a record and its separators, the number
// and date texts of a locale, and the Win32 calls over them.
//
// The user locale is process-wide: en-US unless MERIDANE_LOCALE ("en-US", "de-DE", "invariant") names
// another, read once at first use. Tests change it only through ScopedUserLocale and ScopedUserOverrides.
// Nothing here depends on the C library's locale.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/com/types.h"
#include "platform/com/variant.h"

namespace platform::locale {

inline constexpr LCID kLcidGermanGermany = 1031;
inline constexpr LCID kLcidEnglishUnitedStates = 1033;

enum class DateOrder {
    MonthDayYear,
    DayMonthYear,
};

// One locale. The pictures use the elements of GetDateFormatEx and GetTimeFormatEx (d, dd, M, MM, yyyy, h,
// hh, H, HH, mm, ss, tt).
struct LocaleRecord {
    LCID lcid;
    std::u16string_view name;
    char16_t decimalSeparator;
    char16_t groupSeparator;
    char16_t listSeparator;
    std::u16string_view shortDatePicture;
    std::u16string_view timePicture;
    // The order and separator of the numeric short date that date texts are read in.
    DateOrder dateOrder;
    char16_t dateSeparator;
    // Empty where the locale has no AM/PM designators.
    std::u16string_view amDesignator;
    std::u16string_view pmDesignator;
};

const LocaleRecord& InvariantLocale() noexcept;
const LocaleRecord& EnglishUnitedStatesLocale() noexcept;
const LocaleRecord& GermanGermanyLocale() noexcept;

// The record of 127, 1031 or 1033; null for any other identifier (the defaults 0, 1024, 2048 included).
const LocaleRecord* FindLocale(LCID lcid) noexcept;
// "" (invariant), "en-US", "de-DE", in any case; null for any other name.
const LocaleRecord* FindLocaleByName(std::u16string_view name) noexcept;

struct Separators {
    char16_t decimal;
    char16_t group;
    char16_t list;
};

// A record and the separators in effect for it.
struct ResolvedLocale {
    const LocaleRecord* record;
    Separators separators;
};

// LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT and LOCALE_NEUTRAL are the user locale; 127, 1031 and 1033 their
// record. The user's overrides apply when the record is the user locale, unless ignoreOverrides
// (VARIANT_NOUSEROVERRIDE, LOCALE_NOUSEROVERRIDE) is set. Any other LCID is E_INVALIDARG.
HRESULT ResolveLocale(LCID lcid, bool ignoreOverrides, ResolvedLocale* resolved) noexcept;

// The user's overridden separators; an empty member keeps the record's own.
struct UserOverrides {
    std::optional<char16_t> decimal = std::nullopt;
    std::optional<char16_t> group = std::nullopt;
    std::optional<char16_t> list = std::nullopt;
};

const LocaleRecord& UserLocale() noexcept;
UserOverrides CurrentUserOverrides() noexcept;

// Test hook: makes the record of lcid (127, 1031 or 1033; anything else changes nothing) the user locale,
// without overrides, while the guard lives.
class ScopedUserLocale {
public:
    explicit ScopedUserLocale(LCID lcid) noexcept;
    ~ScopedUserLocale();
    ScopedUserLocale(const ScopedUserLocale&) = delete;
    ScopedUserLocale& operator=(const ScopedUserLocale&) = delete;

private:
    uint64_t previous_;
};

// Test hook: gives the user locale overridden separators while the guard lives.
class ScopedUserOverrides {
public:
    explicit ScopedUserOverrides(const UserOverrides& overrides) noexcept;
    ~ScopedUserOverrides();
    ScopedUserOverrides(const ScopedUserOverrides&) = delete;
    ScopedUserOverrides& operator=(const ScopedUserOverrides&) = delete;

private:
    uint64_t previous_;
};

// A short text built without allocation: numbers, dates and times.
class ShortText {
public:
    static constexpr size_t kCapacity = 64;

    std::u16string_view View() const noexcept { return {units_, length_}; }

    // False (and nothing appended) when the text would pass the capacity.
    bool Append(std::u16string_view text) noexcept;
    bool Append(char16_t unit) noexcept;

private:
    char16_t units_[kCapacity] = {};
    size_t length_ = 0;
};

// Number texts.

// A number text read under a locale.
struct ParsedNumber {
    // The correctly rounded double of the text.
    double value = 0.0;
    // The text has neither a fraction nor an exponent, and its magnitude fits in 64 bits: the value is then
    // exactly negative ? -magnitude : magnitude.
    bool exactInteger = false;
    bool negative = false;
    uint64_t magnitude = 0;
};

// Trims white space, then accepts exactly: an optional sign; digits, either ungrouped or grouped as 1 to 3
// digits followed by groups of a group separator and 3 digits; an optional decimal separator with optional
// digits; at least one digit; an optional exponent (E or e, optional sign, digits). Anything else is
// DISP_E_TYPEMISMATCH; a value beyond the double range is DISP_E_OVERFLOW; a value below it becomes zero.
HRESULT ParseNumber(std::u16string_view text, const Separators& separators, ParsedNumber* parsed) noexcept;

// At most significantDigits (1 to 17) significant digits, trailing zeros dropped, scientific ("1E+15",
// "1.5E-05") when the decimal exponent is below -4 or at least significantDigits, as printf's %G does;
// "INF", "-INF", "NaN" for the non-finite values; negative zero is "0".
ShortText FormatDouble(double value, int significantDigits, char16_t decimalSeparator) noexcept;
ShortText FormatInteger(int64_t value) noexcept;
ShortText FormatUnsigned(uint64_t value) noexcept;

// Date texts.

// Formats time with a GetDateFormatEx / GetTimeFormatEx picture. Elements: d, dd, M, MM, y, yy, yyyy, h, hh,
// H, HH, m, mm, s, ss, t, tt; text in single quotes ('' is a quote) is copied; any other letter makes the
// picture invalid (false). Characters that are not letters are copied. Fields are not validated here.
bool FormatPicture(const SYSTEMTIME& time,
                   std::u16string_view picture,
                   const LocaleRecord& locale,
                   ShortText* text) noexcept;

// The text of a DATE under a locale, as VariantChangeTypeEx gives it: the time alone when the day is 0
// (-1 < value < 1), the date alone at midnight, else the date, one blank and the time. DISP_E_OVERFLOW
// outside the valid date range.
HRESULT FormatDateText(DATE value, const LocaleRecord& locale, ShortText* text) noexcept;

// Reads a date text under a locale: the locale's numeric date (month and day of one or two digits, a
// four-digit year) or an ISO date yyyy-MM-dd; optionally followed by blanks (or "T" after an ISO date) and a
// time H:mm or H:mm:ss with the locale's AM/PM designator in any case where it has them; or a time alone (day
// 0). DISP_E_TYPEMISMATCH for any other text or an impossible date or time.
HRESULT ParseDateText(std::u16string_view text, const LocaleRecord& locale, DATE* value) noexcept;

}  // namespace platform::locale

// Win32 locale calls over the records.

using LCTYPE = DWORD;

inline constexpr LCTYPE LOCALE_SLIST = 0x0000000C;
inline constexpr LCTYPE LOCALE_SDECIMAL = 0x0000000E;
inline constexpr LCTYPE LOCALE_STHOUSAND = 0x0000000F;
inline constexpr LCTYPE LOCALE_SSHORTDATE = 0x0000001F;
inline constexpr LCTYPE LOCALE_S1159 = 0x00000028;
inline constexpr LCTYPE LOCALE_S2359 = 0x00000029;
inline constexpr LCTYPE LOCALE_SNAME = 0x0000005C;
inline constexpr LCTYPE LOCALE_STIMEFORMAT = 0x00001003;
// Added to an LCTYPE, or given as a formatting flag: the record's own values, never the user's overrides.
inline constexpr DWORD LOCALE_NOUSEROVERRIDE = 0x80000000;

// GetDateFormatEx flag; the short date is also what flags 0 give.
inline constexpr DWORD DATE_SHORTDATE = 0x00000001;

inline constexpr int LOCALE_NAME_MAX_LENGTH = 85;
inline constexpr const WCHAR* LOCALE_NAME_INVARIANT = u"";
inline constexpr const WCHAR* LOCALE_NAME_USER_DEFAULT = nullptr;

// The Win32 convention for the text calls: the result is the number of units written including the
// terminator; with a zero capacity, the number that would be written; 0 on failure (unknown locale, bad flags
// or fields, a buffer that is too small).
int GetLocaleInfoW(LCID lcid, LCTYPE type, LPWSTR data, int capacity) noexcept;
int LCIDToLocaleName(LCID lcid, LPWSTR name, int capacity, DWORD flags) noexcept;
// 0 for an unknown name; a null name is the user locale.
LCID LocaleNameToLCID(LPCWSTR name, DWORD flags) noexcept;
// Flags: 0, DATE_SHORTDATE, LOCALE_NOUSEROVERRIDE. A null picture uses the locale's short date. The calendar
// must be null. Years 100 to 9999.
int GetDateFormatEx(LPCWSTR localeName,
                    DWORD flags,
                    const SYSTEMTIME* date,
                    LPCWSTR picture,
                    LPWSTR text,
                    int capacity,
                    LPCWSTR calendar) noexcept;
// Flags: 0, LOCALE_NOUSEROVERRIDE. A null picture uses the locale's time picture.
int GetTimeFormatEx(LPCWSTR localeName,
                    DWORD flags,
                    const SYSTEMTIME* time,
                    LPCWSTR picture,
                    LPWSTR text,
                    int capacity) noexcept;
