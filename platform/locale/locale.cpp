/*
 * Answers locale queries from a fixed table of constant records and one 64-bit atomic word that
 * holds the user's choice of record and separators. A query takes its record by LCID, by name or
 * from that word, lays the overriding separators over the record's own where they apply, and the
 * Win32 calls copy the chosen text into the caller's buffer. The word is filled from the
 * environment at its first use. The scoped guards save the whole word when built and store it back
 * when destroyed, in separate loads and stores, so they must nest and belong to one thread at a
 * time.
 */
#include "platform/locale/locale.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <string_view>

#include "platform/com/hresult.h"

namespace platform::locale {

namespace {

// The designators are filled in although timePicture has no tt element, so they show only through
// a direct query or a caller's own picture.
constexpr LocaleRecord kInvariant = {
    .lcid = LOCALE_INVARIANT,
    .name = u"",
    .decimalSeparator = u'.',
    .groupSeparator = u',',
    .listSeparator = u',',
    .shortDatePicture = u"MM/dd/yyyy",
    .timePicture = u"HH:mm:ss",
    .dateOrder = DateOrder::MonthDayYear,
    .dateSeparator = u'/',
    .amDesignator = u"AM",
    .pmDesignator = u"PM",
};

constexpr LocaleRecord kEnglishUnitedStates = {
    .lcid = kLcidEnglishUnitedStates,
    .name = u"en-US",
    .decimalSeparator = u'.',
    .groupSeparator = u',',
    .listSeparator = u',',
    .shortDatePicture = u"M/d/yyyy",
    .timePicture = u"h:mm:ss tt",
    .dateOrder = DateOrder::MonthDayYear,
    .dateSeparator = u'/',
    .amDesignator = u"AM",
    .pmDesignator = u"PM",
};

// The comma is the decimal separator here, so the list separator is a semicolon and the two stay
// distinct.
constexpr LocaleRecord kGermanGermany = {
    .lcid = kLcidGermanGermany,
    .name = u"de-DE",
    .decimalSeparator = u',',
    .groupSeparator = u'.',
    .listSeparator = u';',
    .shortDatePicture = u"dd.MM.yyyy",
    .timePicture = u"HH:mm:ss",
    .dateOrder = DateOrder::DayMonthYear,
    .dateSeparator = u'.',
    .amDesignator = u"",
    .pmDesignator = u"",
};

// Indexed by the record number kept in the user state.
constexpr std::array<const LocaleRecord*, 3> kRecords = {&kInvariant, &kEnglishUnitedStates, &kGermanGermany};
// The fallback record number wherever a record cannot be determined. It must follow the position
// of the en-US record in kRecords.
constexpr uint64_t kEnglishIndex = 1;

// The user state in one word, so readers never see half of a change: bits 0-1 the record number, bits 2-4
// which separators are overridden (decimal, group, list), bits 16-63 the three overriding units.
constexpr uint64_t kRecordMask = 0x3;
// The flags stand apart from the units so that an override with unit 0 still differs from no
// override.
constexpr uint64_t kHasDecimal = 0x4;
constexpr uint64_t kHasGroup = 0x8;
constexpr uint64_t kHasList = 0x10;
// The shifts lie 16 bits apart, the width of one char16_t, so the three units cannot overlap.
constexpr int kDecimalShift = 16;
constexpr int kGroupShift = 32;
constexpr int kListShift = 48;

// Compares addresses, not contents: a copy of a record is not found and falls back to en-US.
uint64_t IndexOf(const LocaleRecord* record) noexcept {
    for (uint64_t i = 0; i < kRecords.size(); ++i) {
        if (kRecords[i] == record) {
            return i;
        }
    }
    return kEnglishIndex;
}

// Locale names are ASCII, so ASCII case folding is enough.
template <typename Char>
bool EqualsAsciiNoCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    // Changes A to Z only; units outside ASCII must match exactly.
    auto lower = [](Char c) {
        return c >= Char{'A'} && c <= Char{'Z'} ? static_cast<Char>(c - 'A' + 'a') : c;
    };
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// MERIDANE_LOCALE names the user locale; anything else (or nothing) is en-US.
uint64_t InitialState() noexcept {
    const char* value = std::getenv("MERIDANE_LOCALE");
    if (!value) {
        return kEnglishIndex;
    }
    const std::string_view name(value);
    if (EqualsAsciiNoCase(name, std::string_view("de-DE"))) {
        return IndexOf(&kGermanGermany);
    }
    // This word is known only here; FindLocaleByName compares against the records' own names.
    if (EqualsAsciiNoCase(name, std::string_view("invariant"))) {
        return IndexOf(&kInvariant);
    }
    return kEnglishIndex;
}

// A function-local static is initialized once, even when threads race to the first call, and is
// ready for callers that run during static initialization. Later changes to the environment
// variable have no effect.
std::atomic<uint64_t>& State() noexcept {
    static std::atomic<uint64_t> state{InitialState()};
    return state;
}

// Two bits can hold 3, one past the last record; the range check turns that into en-US instead of
// reading beyond the table.
const LocaleRecord& RecordOf(uint64_t state) noexcept {
    const uint64_t index = state & kRecordMask;
    return *kRecords[index < kRecords.size() ? index : kEnglishIndex];
}

// Leaves the record bits zero so the caller can OR in a record number. A decimal override of ','
// (0x2C) alone gives 0x2C0004. The units are widened to 64 bits before the shift, since int is too
// narrow for shifts of 32 and 48.
uint64_t PackOverrides(const UserOverrides& overrides) noexcept {
    uint64_t state = 0;
    if (overrides.decimal) {
        state |= kHasDecimal | (uint64_t{*overrides.decimal} << kDecimalShift);
    }
    if (overrides.group) {
        state |= kHasGroup | (uint64_t{*overrides.group} << kGroupShift);
    }
    if (overrides.list) {
        state |= kHasList | (uint64_t{*overrides.list} << kListShift);
    }
    return state;
}

// The cast keeps the low 16 bits after each shift and so drops the fields above: 0x2C0004 shifted
// by 16 gives 0x2C, the comma.
UserOverrides UnpackOverrides(uint64_t state) noexcept {
    UserOverrides overrides;
    if (state & kHasDecimal) {
        overrides.decimal = static_cast<char16_t>(state >> kDecimalShift);
    }
    if (state & kHasGroup) {
        overrides.group = static_cast<char16_t>(state >> kGroupShift);
    }
    if (state & kHasList) {
        overrides.list = static_cast<char16_t>(state >> kListShift);
    }
    return overrides;
}

bool IsUserDefault(LCID lcid) noexcept {
    return lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == LOCALE_NEUTRAL;
}

// The Win32 text-result convention: units including the terminator, the size alone for a zero capacity,
// 0 when the buffer is too small.
int CopyOut(std::u16string_view value, LPWSTR data, int capacity) noexcept {
    const auto needed = static_cast<int>(value.size() + 1);
    // Tested before the data pointer, so a size query may pass a null buffer.
    if (capacity == 0) {
        return needed;
    }
    if (capacity < needed || !data) {
        return 0;
    }
    value.copy(data, value.size());
    // The copy writes no terminator, and the view need not be followed by one in memory.
    data[value.size()] = 0;
    return needed;
}

}  // namespace

const LocaleRecord& InvariantLocale() noexcept {
    return kInvariant;
}

const LocaleRecord& EnglishUnitedStatesLocale() noexcept {
    return kEnglishUnitedStates;
}

const LocaleRecord& GermanGermanyLocale() noexcept {
    return kGermanGermany;
}

const LocaleRecord* FindLocale(LCID lcid) noexcept {
    for (const LocaleRecord* record : kRecords) {
        if (record->lcid == lcid) {
            return record;
        }
    }
    return nullptr;
}

const LocaleRecord* FindLocaleByName(std::u16string_view name) noexcept {
    for (const LocaleRecord* record : kRecords) {
        if (EqualsAsciiNoCase(record->name, name)) {
            return record;
        }
    }
    return nullptr;
}

HRESULT ResolveLocale(LCID lcid, bool ignoreOverrides, ResolvedLocale* resolved) noexcept {
    if (!resolved) {
        return E_POINTER;
    }
    // Loaded once, so the record and the overrides come from the same state even if a guard stores
    // a new one meanwhile.
    const uint64_t state = State().load(std::memory_order_acquire);
    const LocaleRecord& user = RecordOf(state);
    const LocaleRecord* record = IsUserDefault(lcid) ? &user : FindLocale(lcid);
    if (!record) {
        return E_INVALIDARG;
    }
    Separators separators{record->decimalSeparator, record->groupSeparator, record->listSeparator};
    // Both sides point into kRecords, so an explicit 1031 gets the overrides too while de-DE is
    // the user locale.
    if (record == &user && !ignoreOverrides) {
        const UserOverrides overrides = UnpackOverrides(state);
        separators.decimal = overrides.decimal.value_or(separators.decimal);
        separators.group = overrides.group.value_or(separators.group);
        separators.list = overrides.list.value_or(separators.list);
    }
    // Written only on success; on failure the caller's structure keeps its contents.
    resolved->record = record;
    resolved->separators = separators;
    return S_OK;
}

const LocaleRecord& UserLocale() noexcept {
    return RecordOf(State().load(std::memory_order_acquire));
}

UserOverrides CurrentUserOverrides() noexcept {
    return UnpackOverrides(State().load(std::memory_order_acquire));
}

ScopedUserLocale::ScopedUserLocale(LCID lcid) noexcept : previous_(State().load(std::memory_order_acquire)) {
    const LocaleRecord* record = FindLocale(lcid);
    if (record) {
        // IndexOf gives a bare record number, so the override bits become zero. For an LCID
        // without a record nothing is stored, and the destructor puts back what was saved.
        State().store(IndexOf(record), std::memory_order_release);
    }
}

ScopedUserLocale::~ScopedUserLocale() {
    State().store(previous_, std::memory_order_release);
}

ScopedUserOverrides::ScopedUserOverrides(const UserOverrides& overrides) noexcept
    : previous_(State().load(std::memory_order_acquire)) {
    // Keeps the record but replaces all override bits: an earlier override absent from the new set
    // is gone until the destructor runs.
    State().store((previous_ & kRecordMask) | PackOverrides(overrides), std::memory_order_release);
}

ScopedUserOverrides::~ScopedUserOverrides() {
    State().store(previous_, std::memory_order_release);
}

bool ShortText::Append(std::u16string_view text) noexcept {
    // Since length_ never exceeds kCapacity, the subtraction cannot wrap, whereas adding the sizes
    // could. With 60 units held, a text of 5 is refused whole.
    if (text.size() > kCapacity - length_) {
        return false;
    }
    text.copy(units_ + length_, text.size());
    length_ += text.size();
    return true;
}

bool ShortText::Append(char16_t unit) noexcept {
    return Append(std::u16string_view(&unit, 1));
}

}  // namespace platform::locale

int GetLocaleInfoW(LCID lcid, LCTYPE type, LPWSTR data, int capacity) noexcept {
    using namespace platform::locale;
    if (capacity < 0) {
        return 0;
    }
    ResolvedLocale resolved{};
    if (FAILED(ResolveLocale(lcid, (type & LOCALE_NOUSEROVERRIDE) != 0, &resolved))) {
        return 0;
    }
    const LocaleRecord& record = *resolved.record;
    const Separators& separators = resolved.separators;
    // The flag is the top bit of the type and has to be masked off before the comparison:
    // 0x8000000E selects LOCALE_SDECIMAL.
    switch (type & ~LOCALE_NOUSEROVERRIDE) {
        case LOCALE_SLIST:
            // Separators are read from the resolved set, where overrides are already applied; the
            // texts below come from the record, which overrides never change.
            return CopyOut(std::u16string_view(&separators.list, 1), data, capacity);
        case LOCALE_SDECIMAL:
            return CopyOut(std::u16string_view(&separators.decimal, 1), data, capacity);
        case LOCALE_STHOUSAND:
            return CopyOut(std::u16string_view(&separators.group, 1), data, capacity);
        case LOCALE_SSHORTDATE:
            return CopyOut(record.shortDatePicture, data, capacity);
        case LOCALE_STIMEFORMAT:
            return CopyOut(record.timePicture, data, capacity);
        case LOCALE_S1159:
            return CopyOut(record.amDesignator, data, capacity);
        case LOCALE_S2359:
            return CopyOut(record.pmDesignator, data, capacity);
        case LOCALE_SNAME:
            return CopyOut(record.name, data, capacity);
        default:
            return 0;
    }
}

int LCIDToLocaleName(LCID lcid, LPWSTR name, int capacity, DWORD) noexcept {
    using namespace platform::locale;
    if (capacity < 0) {
        return 0;
    }
    ResolvedLocale resolved{};
    // Overrides touch separators only, so the name does not depend on them. A default LCID gives
    // the name of the user's record.
    if (FAILED(ResolveLocale(lcid, true, &resolved))) {
        return 0;
    }
    return CopyOut(resolved.record->name, name, capacity);
}

LCID LocaleNameToLCID(LPCWSTR name, DWORD) noexcept {
    using namespace platform::locale;
    // Must come before the lookup, because building a string view from a null pointer is
    // undefined.
    if (!name) {
        return UserLocale().lcid;
    }
    const LocaleRecord* record = FindLocaleByName(name);
    return record ? record->lcid : 0;
}
