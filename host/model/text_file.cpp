#include "host/model/text_file.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace host {
namespace {

constexpr int64_t kMaxTextFileBytes = int64_t{1} << 31;

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

}  // namespace

bool ReadTextFile(const std::filesystem::path& path, std::string* content, std::string* error) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *error = "cannot open " + path.string();
        return false;
    }
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
        *error = "cannot read " + path.string();
        return false;
    }
    const int64_t size = std::ftell(file.get());
    if (size < 0 || size >= kMaxTextFileBytes || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        *error = size >= kMaxTextFileBytes ? path.string() + " is larger than 2 GiB"
                                           : "cannot read " + path.string();
        return false;
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        *error = "cannot read " + path.string();
        return false;
    }
    *content = std::move(bytes);
    return true;
}

}  // namespace host
