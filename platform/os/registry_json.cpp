// The JSON seed of the registry. nlohmann-json stays inside this file.

#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os/registry.h"
#include "platform/os/registry_internal.h"
#include "platform/text/utf.h"

namespace platform::registry {

namespace {

// A seed is a few settings; anything near this size is not one.
constexpr uintmax_t kMaxSeedBytes = 16u << 20;

using detail::SeedValue;

bool Fail(std::string* error, std::string message) {
    if (error) {
        *error = std::move(message);
    }
    return false;
}

HKEY RootNamed(const std::string& name) noexcept {
    if (name == "HKEY_CURRENT_USER" || name == "HKCU") {
        return HKEY_CURRENT_USER;
    }
    if (name == "HKEY_LOCAL_MACHINE" || name == "HKLM") {
        return HKEY_LOCAL_MACHINE;
    }
    if (name == "HKEY_CLASSES_ROOT" || name == "HKCR") {
        return HKEY_CLASSES_ROOT;
    }
    return nullptr;
}

// Reads the seed from parser events straight into the values it sets: no document is built, so nothing
// has to be freed (nlohmann's tree allocates while it is destroyed) and no exception of the parser is
// thrown (its errors arrive as events). Levels: 1 the object of roots, 2 a root's object of keys, 3 a key's
// object of values. The first mistake is kept and the rest of the text still parsed, so a text that is not
// JSON at all is reported as such.
class SeedReader {
public:
    explicit SeedReader(std::vector<SeedValue>& seeds) noexcept : seeds_(seeds) {}

    bool null() { return Scalar(std::nullopt); }

    bool boolean(bool value) { return Scalar(Value{DWORD{value ? 1u : 0u}}); }

    // Integers that fit 32 bits, signed or unsigned.
    bool number_integer(nlohmann::json::number_integer_t number) {
        const bool fits =
            number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<uint32_t>::max();
        return Scalar(fits ? std::optional<Value>(static_cast<DWORD>(static_cast<uint32_t>(number)))
                           : std::nullopt);
    }

    bool number_unsigned(nlohmann::json::number_unsigned_t number) {
        return Scalar(number <= std::numeric_limits<uint32_t>::max()
                          ? std::optional<Value>(static_cast<DWORD>(number))
                          : std::nullopt);
    }

    bool number_float(nlohmann::json::number_float_t, const nlohmann::json::string_t&) {
        return Scalar(std::nullopt);
    }

    bool string(nlohmann::json::string_t& text) { return Scalar(Value{platform::text::FromUtf8(text)}); }

    bool binary(nlohmann::json::binary_t&) { return Scalar(std::nullopt); }

    bool start_object(std::size_t) {
        if (Checking() && depth_ == 2) {
            // A key without values is created all the same.
            seeds_.push_back(SeedValue{root_, platform::text::FromUtf8(keyName_), u"", std::nullopt});
        } else if (depth_ == 3) {
            Scalar(std::nullopt);
        }
        return Open();
    }

    bool start_array(std::size_t) {
        // Anything at the level of values is a scalar; an array elsewhere is not the object asked for.
        if (Checking() && depth_ <= 2) {
            NotAnObject();
        } else {
            Scalar(std::nullopt);
        }
        return Open();
    }

    bool end_object() { return Close(); }

    bool end_array() { return Close(); }

    bool key(nlohmann::json::string_t& name) {
        if (!Checking()) {
            return true;
        }
        if (depth_ == 1) {
            rootName_ = name;
            root_ = RootNamed(rootName_);
            if (!root_) {
                Mistake("unknown registry root \"" + rootName_ + "\"");
            }
        } else if (depth_ == 2) {
            keyName_ = name;
        } else if (depth_ == 3) {
            valueName_ = name;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
        parseError_ = std::string("registry seed is not valid JSON: ") + error.what();
        return false;
    }

    // The message of the first mistake: a parse error first, since the text is then not a seed at all.
    const std::string& Message() const noexcept { return parseError_.empty() ? mistake_ : parseError_; }

private:
    bool Checking() const noexcept { return mistake_.empty(); }

    void Mistake(std::string message) {
        if (Checking()) {
            mistake_ = std::move(message);
        }
    }

    // The mistake of a scalar or an array where the level asks for an object.
    void NotAnObject() {
        if (depth_ == 0) {
            Mistake("registry seed must be an object of roots");
        } else if (depth_ == 1) {
            Mistake("registry root \"" + rootName_ + "\" must be an object of keys");
        } else {
            Mistake("registry key \"" + keyName_ + "\" must be an object of values");
        }
    }

    // A scalar where the parser stands; value is none for one that cannot be a registry value.
    bool Scalar(std::optional<Value> value) {
        if (!Checking() || depth_ > 3) {
            return true;
        }
        if (depth_ < 3) {
            NotAnObject();
        } else if (!value) {
            Mistake("registry value \"" + valueName_ + "\" of key \"" + keyName_ +
                    "\" must be an integer of 32 bits, a boolean or a string");
        } else {
            seeds_.push_back(SeedValue{root_, platform::text::FromUtf8(keyName_),
                                       platform::text::FromUtf8(valueName_), std::move(value)});
        }
        return true;
    }

    bool Open() noexcept {
        ++depth_;
        return true;
    }

    bool Close() noexcept {
        --depth_;
        return true;
    }

    std::vector<SeedValue>& seeds_;
    size_t depth_ = 0;  // containers open where the parser stands
    HKEY root_ = nullptr;
    std::string rootName_;
    std::string keyName_;
    std::string valueName_;
    std::string mistake_;
    std::string parseError_;
};

bool Load(std::string_view text, std::string* error) {
    std::vector<SeedValue> seeds;
    SeedReader reader(seeds);
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader) || !reader.Message().empty()) {
        return Fail(error, reader.Message());
    }
    return detail::ApplySeed(seeds, error);
}

}  // namespace

bool LoadFromJsonText(std::string_view text, std::string* error) noexcept {
    try {
        if (text.size() > kMaxSeedBytes) {
            return Fail(error, "registry seed is larger than 16 MiB");
        }
        if (!Load(text, error)) {
            if (error && error->empty()) {
                *error = "out of memory";
            }
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        if (error) {
            error->clear();
        }
        return false;
    }
}

bool LoadFromJsonFile(std::string_view path, std::string* error) noexcept {
    try {
        const std::filesystem::path file(path);
        std::error_code code;
        const uintmax_t size = std::filesystem::file_size(file, code);
        if (code) {
            return Fail(error, "cannot read registry seed \"" + std::string(path) + "\": " + code.message());
        }
        if (size > kMaxSeedBytes) {
            return Fail(error, "registry seed \"" + std::string(path) + "\" is larger than 16 MiB");
        }
        std::ifstream in(file, std::ios::binary);
        std::string text(static_cast<size_t>(size), '\0');
        if (!in || !in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
            return Fail(error, "cannot read registry seed \"" + std::string(path) + "\"");
        }
        return LoadFromJsonText(text, error);
    } catch (const std::bad_alloc&) {
        if (error) {
            error->clear();
        }
        return false;
    }
}

}  // namespace platform::registry
