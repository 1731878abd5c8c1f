// The string tables. nlohmann-json stays inside this file.

#include "platform/hxcore/resources.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os/file.h"
#include "platform/text/numparse.h"
#include "platform/text/utf.h"

namespace platform::resources {

namespace {

// A string table is a few thousand short texts; a file near this size is not one.
constexpr size_t kMaxTableFileBytes = 16u << 20;

using Entry = std::pair<uint32_t, std::u16string_view>;

// Compares a stored pair with a bare id, so the binary search in Lookup needs no dummy Entry built
// around the id.
struct ByFirst {
    bool operator()(const Entry& entry, uint32_t id) const noexcept { return entry.first < id; }
};

// Entries sorted by id.
std::u16string_view Lookup(const std::vector<Entry>& entries, uint32_t id) noexcept {
    // The search stops at the first id not below the wanted one. With ids 1, 4 and 9, a search for
    // 5 stops at 9, and the equality test turns that into a miss. A miss is a view whose data() is
    // null, which a stored text never gives, even an empty one.
    const auto it = std::lower_bound(entries.begin(), entries.end(), id, ByFirst());
    return it != entries.end() && it->first == id ? it->second : std::u16string_view();
}

// A table loaded from a file. The address of this object is the HMODULE handed out, so it must
// never move or be freed. path and bytes are kept so that loading the same file again can be
// recognised.
struct LocalizedModule {
    // The module whose built-in table answers for ids that entries lacks.
    HMODULE base = nullptr;
    std::string path;
    std::string bytes;
    // The texts that entries view; filled completely before entries is built, and never changed after.
    std::vector<std::u16string> texts;
    std::vector<Entry> entries;
};

// mutex guards the two tables and localizedFile. languageId is atomic and is read and written
// without the lock.
struct State {
    std::shared_mutex mutex;
    // Only the vectors are owned here; the views in them point at the registrant's own texts.
    std::map<HMODULE, std::vector<Entry>> builtIn;
    // Never freed: LoadStringW hands out pointers into these texts.
    std::vector<std::unique_ptr<LocalizedModule>> localized;
    std::string localizedFile;
    std::atomic<LANGID> languageId{0};
};

// Never destroyed, so that a module detaching during static destruction still finds its tables.
State& Tables() noexcept {
    static State* const state = new State();
    return *state;
}

// The caller holds the mutex. A handle may just as well belong to a built-in module, so it is only
// compared as an address and never dereferenced before it matches.
const LocalizedModule* FindLocalized(const State& state, HMODULE module) noexcept {
    for (const auto& localized : state.localized) {
        if (reinterpret_cast<HMODULE>(localized.get()) == module) {
            return localized.get();
        }
    }
    return nullptr;
}

// The caller holds the mutex. A localised handle is tried first in its own table and then in its
// base's built-in one; another handle goes straight to the built-in tables.
std::u16string_view FindLocked(const State& state, HMODULE module, uint32_t id) noexcept {
    if (!module) {
        return {};
    }
    HMODULE base = module;
    if (const LocalizedModule* localized = FindLocalized(state, module)) {
        const std::u16string_view text = Lookup(localized->entries, id);
        // Testing data() and not empty() lets a file blank out a text: {"7": ""} gives an empty
        // text for 7, while an absent 7 falls back to the base module.
        if (text.data()) {
            return text;
        }
        base = localized->base;
    }
    const auto it = state.builtIn.find(base);
    return it != state.builtIn.end() ? Lookup(it->second, id) : std::u16string_view();
}

// Appends to bytes, which may hold part of the file when the result is false.
bool ReadFile(const std::string& path, std::string& bytes) {
    const platform::os::File file = platform::os::File::Open(path.c_str(), "rb");
    if (!file) {
        return false;
    }
    char chunk[64 * 1024];
    bool ok = true;
    for (;;) {
        const size_t read = std::fread(chunk, 1, sizeof chunk, file.Get());
        // A short read is not taken as the end; only a read of nothing is, and ferror then tells
        // the end of the file from a failure.
        if (read == 0) {
            ok = std::ferror(file.Get()) == 0;
            break;
        }
        // Checked before appending, so bytes never grows past the limit; a file of exactly
        // 16777216 bytes is still accepted.
        if (bytes.size() + read > kMaxTableFileBytes) {
            ok = false;
            break;
        }
        bytes.append(chunk, read);
    }
    return ok;
}

// Reads a table's members from parser events: no document is built, so nothing has to be freed (nlohmann's
// tree allocates while it is destroyed) and no exception of the parser is thrown. Anything but an object
// of texts is refused; a key that comes again takes its last text.
class TableReader {
public:
    explicit TableReader(LocalizedModule& module) noexcept : module_(module) {}

    // Returning false from a parser event stops the parse and makes sax_parse return false, which
    // is how the unwanted value kinds are refused.
    bool null() { return false; }

    bool boolean(bool) { return false; }

    bool number_integer(nlohmann::json::number_integer_t) { return false; }

    bool number_unsigned(nlohmann::json::number_unsigned_t) { return false; }

    bool number_float(nlohmann::json::number_float_t, const nlohmann::json::string_t&) { return false; }

    bool binary(nlohmann::json::binary_t&) { return false; }

    bool start_array(std::size_t) { return false; }

    bool end_array() { return false; }

    // Only the table itself is an object.
    bool start_object(std::size_t) { return !std::exchange(opened_, true); }

    bool end_object() { return true; }

    bool key(nlohmann::json::string_t& name) {
        // The slot proposed for a new key is the index its text will get. Keys "5", "7", "5" give
        // slots 0, 1 and 0: the repeat finds its old slot and adds no text.
        const auto [slot, inserted] = keys_.try_emplace(name, module_.texts.size());
        if (inserted) {
            uint32_t id = 0;
            if (!platform::text::ParseUInt32(std::string_view(name), id)) {
                return false;
            }
            // An index is kept instead of a view because texts is still growing. Reallocation
            // moves the strings, and a short text stored inside its string object would leave a
            // view dangling.
            order_.emplace_back(id, module_.texts.size());
            module_.texts.emplace_back();
        }
        target_ = slot->second;
        return true;
    }

    bool string(nlohmann::json::string_t& text) {
        // A file that is just a string arrives here with no key seen, when texts is still empty
        // and target_ would index past its end.
        if (!opened_) {
            return false;
        }
        module_.texts[target_] = platform::text::FromUtf8(text);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }

    // (id, index of its text) in key order.
    std::vector<std::pair<uint32_t, size_t>>& Order() noexcept { return order_; }

private:
    LocalizedModule& module_;
    bool opened_ = false;
    std::map<std::string, size_t> keys_;  // key text -> index of its text
    size_t target_ = 0;                   // the text the next string fills
    std::vector<std::pair<uint32_t, size_t>> order_;
};

// Builds a localised table from the file's bytes; false when they are not a table.
bool ParseTable(const std::string& bytes, LocalizedModule& module) {
    TableReader reader(module);
    // On failure the module may be partly filled, so the caller must discard it.
    if (!nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader)) {
        return false;
    }
    std::vector<std::pair<uint32_t, size_t>>& order = reader.Order();
    // Keys may come in any order in the file. Sorting serves Lookup's binary search and also puts
    // equal ids side by side for the check below.
    std::sort(order.begin(), order.end());
    for (size_t i = 1; i < order.size(); ++i) {
        // "1" and "01" name the same id.
        if (order[i].first == order[i - 1].first) {
            return false;
        }
    }
    module.entries.reserve(order.size());
    for (const auto& [id, index] : order) {
        module.entries.emplace_back(id, module.texts[index]);
    }
    return true;
}

// Returns a copy, so that the file is read without holding the lock. The environment is asked on
// each call that finds no path set; empty means no file is configured.
std::string ConfiguredTableFile() {
    State& state = Tables();
    {
        std::shared_lock lock(state.mutex);
        if (!state.localizedFile.empty()) {
            return state.localizedFile;
        }
    }
    const char* path = std::getenv("MERIDANE_STRINGS");
    return path ? std::string(path) : std::string();
}

// Reading and parsing happen outside the lock, so lookups are not held up by file access. An
// unusable file gives null, while a failed allocation leaves as an exception for LoadLocalizedRes
// to catch.
HMODULE LoadLocalized(HMODULE base) {
    const std::string path = ConfiguredTableFile();
    if (path.empty()) {
        return nullptr;
    }
    std::string bytes;
    if (!ReadFile(path, bytes)) {
        return nullptr;
    }
    State& state = Tables();
    {
        std::shared_lock lock(state.mutex);
        for (const auto& localized : state.localized) {
            // The contents count as well as the path: an edited file becomes a new module, and
            // handles to the earlier one go on serving the earlier texts.
            if (localized->base == base && localized->path == path && localized->bytes == bytes) {
                return reinterpret_cast<HMODULE>(localized.get());
            }
        }
    }
    auto module = std::make_unique<LocalizedModule>();
    if (!ParseTable(bytes, *module)) {
        return nullptr;
    }
    module->base = base;
    module->path = path;
    // Moved only after parsing has read it. The parsed texts are converted copies, so nothing
    // views these bytes.
    module->bytes = std::move(bytes);
    std::unique_lock lock(state.mutex);
    // Growing the vector moves the owning pointers and not the modules, so handles given out
    // earlier stay valid.
    state.localized.push_back(std::move(module));
    return reinterpret_cast<HMODULE>(state.localized.back().get());
}

}  // namespace

// The new table is built and checked in full before the lock is taken, so a refused one leaves the
// module's earlier table in place.
HRESULT RegisterModuleTable(HMODULE module, std::span<const StringEntry> entries) noexcept {
    if (!module) {
        return E_INVALIDARG;
    }
    try {
        std::vector<Entry> table;
        table.reserve(entries.size());
        for (const StringEntry& entry : entries) {
            if (!entry.text) {
                return E_INVALIDARG;
            }
            table.emplace_back(entry.id, std::u16string_view(entry.text));
        }
        std::stable_sort(table.begin(), table.end(),
                         [](const Entry& a, const Entry& b) { return a.first < b.first; });
        // Ids 3, 1, 3 are now 1, 3, 3, so comparing neighbours is enough to find the repeat.
        for (size_t i = 1; i < table.size(); ++i) {
            if (table[i].first == table[i - 1].first) {
                return E_INVALIDARG;
            }
        }
        State& state = Tables();
        std::unique_lock lock(state.mutex);
        state.builtIn[module] = std::move(table);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// An unknown module is ignored. Localised modules based on this one stay loaded, but ids they lack
// then find no text.
void UnregisterModuleTable(HMODULE module) noexcept {
    State& state = Tables();
    std::unique_lock lock(state.mutex);
    state.builtIn.erase(module);
}

// The view outlives the lock because the characters are not in the table vectors: they belong to
// the registrant or to a localised module that is never freed.
std::u16string_view FindText(HMODULE module, uint32_t id) noexcept {
    State& state = Tables();
    std::shared_lock lock(state.mutex);
    return FindLocked(state, module, id);
}

std::u16string LoadText(HMODULE module, uint32_t id) {
    return std::u16string(FindText(module, id));
}

void SetLocalizedTableFile(std::string_view path) {
    State& state = Tables();
    std::unique_lock lock(state.mutex);
    // Affects later loads only; modules already loaded keep their texts.
    state.localizedFile.assign(path);
}

void SetLanguageId(LANGID id) noexcept {
    Tables().languageId.store(id);
}

ScopedLocalizedTableFile::ScopedLocalizedTableFile(std::string_view path) {
    State& state = Tables();
    std::unique_lock lock(state.mutex);
    // Saved and replaced under one lock, so no other setter can come between. Nested scopes must
    // end in reverse order to restore the right path.
    previous_ = state.localizedFile;
    state.localizedFile.assign(path);
}

ScopedLocalizedTableFile::~ScopedLocalizedTableFile() {
    State& state = Tables();
    std::unique_lock lock(state.mutex);
    // swap does not allocate, so restoring cannot throw from the destructor.
    state.localizedFile.swap(previous_);
}

ScopedLanguageId::ScopedLanguageId(LANGID id) noexcept : previous_(Tables().languageId.exchange(id)) {}

ScopedLanguageId::~ScopedLanguageId() {
    Tables().languageId.store(previous_);
}

}  // namespace platform::resources

INT LoadStringW(HMODULE module, UINT id, LPWSTR buffer, INT size) noexcept {
    if (!buffer || size < 0) {
        return 0;
    }
    const std::u16string_view text = platform::resources::FindText(module, id);
    if (size == 0) {
        // The read-only form: the buffer argument is where the text's address goes.
        const WCHAR* address = text.empty() ? nullptr : text.data();
        // A whole pointer is written, so the buffer must have room for one even though size is 0.
        // Copying bytes avoids assuming that a WCHAR buffer is aligned for a pointer.
        std::memcpy(buffer, &address, sizeof address);
        return static_cast<INT>(text.size());
    }
    // size is at least 1 here, so the subtraction cannot wrap; size 1 leaves room for the
    // terminator only.
    size_t count = std::min(text.size(), static_cast<size_t>(size) - 1);
    // A cut just after a high surrogate would leave half a character. For the units 0041 D83D DE00
    // and size 3, count starts at 2, text[1] is a high surrogate, and only one unit is copied.
    if (count < text.size() && count > 0 && text[count - 1] >= 0xD800 && text[count - 1] <= 0xDBFF) {
        --count;
    }
    std::char_traits<char16_t>::copy(buffer, text.data(), count);
    buffer[count] = u'\0';
    return static_cast<INT>(count);
}

namespace HxCore {

HMODULE ZANTLocale::LoadLocalizedRes(HMODULE module) noexcept {
    try {
        // Allocation and file reading can throw, and an exception leaving this noexcept function
        // would end the process, so it becomes null.
        return platform::resources::LoadLocalized(module);
    } catch (const std::exception&) {
        return nullptr;
    }
}

LANGID ZANTLocale::GetLangID() noexcept {
    const LANGID chosen = platform::resources::Tables().languageId.load();
    if (chosen != 0) {
        return chosen;
    }
    if (const char* text = std::getenv("MERIDANE_LANGID")) {
        uint32_t id = 0;
        // The range is checked before narrowing: 70000 would otherwise turn into 4464. Zero is
        // refused because it stands for no choice, and a refused text falls through to the
        // default.
        if (platform::text::ParseUInt32(std::string_view(text), id) && id >= 1 && id <= 0xFFFF) {
            return static_cast<LANGID>(id);
        }
    }
    return platform::resources::kDefaultLanguageId;
}

}  // namespace HxCore
