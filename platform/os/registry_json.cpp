// The JSON seed of the registry. nlohmann-json stays inside this file.

#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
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

// A JSON value as a registry value: integers that fit 32 bits (signed or unsigned) and booleans are
// REG_DWORD, strings REG_SZ.
bool ToValue(const nlohmann::json& json, Value& value) {
    if (json.is_boolean()) {
        value = DWORD{json.get<bool>() ? 1u : 0u};
        return true;
    }
    if (json.is_number_unsigned()) {
        const auto number = json.get<uint64_t>();
        if (number > std::numeric_limits<uint32_t>::max()) {
            return false;
        }
        value = static_cast<DWORD>(number);
        return true;
    }
    if (json.is_number_integer()) {
        const auto number = json.get<int64_t>();
        if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<uint32_t>::max()) {
            return false;
        }
        value = static_cast<DWORD>(static_cast<uint32_t>(number));
        return true;
    }
    if (json.is_string()) {
        value = platform::text::FromUtf8(json.get_ref<const std::string&>());
        return true;
    }
    return false;
}

bool Load(std::string_view text, std::string* error) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& e) {
        return Fail(error, std::string("registry seed is not valid JSON: ") + e.what());
    }
    if (!document.is_object()) {
        return Fail(error, "registry seed must be an object of roots");
    }
    std::vector<SeedValue> seeds;
    for (const auto& [rootName, keys] : document.items()) {
        const HKEY root = RootNamed(rootName);
        if (!root) {
            return Fail(error, "unknown registry root \"" + rootName + "\"");
        }
        if (!keys.is_object()) {
            return Fail(error, "registry root \"" + rootName + "\" must be an object of keys");
        }
        for (const auto& [keyName, values] : keys.items()) {
            if (!values.is_object()) {
                return Fail(error, "registry key \"" + keyName + "\" must be an object of values");
            }
            // A key without values is created all the same.
            seeds.push_back(SeedValue{root, platform::text::FromUtf8(keyName), u"", std::nullopt});
            for (const auto& [valueName, json] : values.items()) {
                Value value;
                if (!ToValue(json, value)) {
                    return Fail(error, "registry value \"" + valueName + "\" of key \"" + keyName +
                                           "\" must be an integer of 32 bits, a boolean or a string");
                }
                seeds.push_back(SeedValue{root, platform::text::FromUtf8(keyName),
                                          platform::text::FromUtf8(valueName), std::move(value)});
            }
        }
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
