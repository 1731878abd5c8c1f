#include "tools/OutputFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/os/paths.h"

#include "tools/ToolError.h"

namespace meridane::tools {

namespace {

std::string Describe(const std::error_code& error) {
    return error.message();
}

// A new empty folder "<parent>/.<name><suffix>XXXXXX" beside target; empty when it cannot be made.
std::filesystem::path MakeHiddenSibling(const std::filesystem::path& target, std::string_view suffix) {
    std::string name(".");
    name += target.filename().string();
    name += suffix;
    name += "XXXXXX";
    std::string pattern = (target.parent_path() / name).string();
    return mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
}

}  // namespace

OutputFolder::OutputFolder(std::filesystem::path target) : target_(std::move(target)) {
    std::error_code error;
    if (target_.empty()) {
        ThrowBadInput("--output: no folder named");
    }
    target_ = std::filesystem::absolute(target_, error).lexically_normal();
    if (!target_.has_filename()) {
        target_ = target_.parent_path();
    }
    const std::filesystem::path parent = target_.parent_path();
    if (!std::filesystem::is_directory(parent, error)) {
        ThrowBadInput("--output " + target_.string() + ": the folder " + parent.string() + " does not exist");
    }
    const std::filesystem::file_status status = std::filesystem::symlink_status(target_, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
        ThrowBadInput("--output " + target_.string() + ": exists and is not a folder");
    }
    staging_ = MakeHiddenSibling(target_, ".");
    if (staging_.empty()) {
        ThrowBadInput("--output " + target_.string() +
                      ": cannot make a folder beside it: " + std::strerror(errno));
    }
}

OutputFolder::~OutputFolder() {
    if (!committed_ && !staging_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(staging_, ignored);
    }
}

void OutputFolder::WriteFile(std::string_view fileName, const std::string& text) {
    WriteFile(fileName, [&](const PieceSink& sink) { sink(text); });
}

void OutputFolder::WriteFile(std::string_view fileName,
                             const std::function<void(const PieceSink& sink)>& produce) {
    const std::optional<std::filesystem::path> path = platform::os::JoinUnder(staging_, fileName);
    if (!path) {
        ThrowSolveFailed("cannot write an output file named " + std::string(fileName));
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path->c_str(), "wb"), &std::fclose);
    bool written = file != nullptr;
    const PieceSink sink = [&](std::string_view piece) {
        written = written && std::fwrite(piece.data(), 1, piece.size(), file.get()) == piece.size();
        return written;
    };
    try {
        if (written) {
            produce(sink);
        }
    } catch (...) {
        // A piece that could not be written is the failure to report, not the writer's giving up after it.
        if (!written) {
            ThrowSolveFailed("cannot write " + (target_ / fileName).string());
        }
        throw;
    }
    const bool closed = file && std::fclose(file.release()) == 0;
    if (!written || !closed) {
        ThrowSolveFailed("cannot write " + (target_ / fileName).string());
    }
}

void OutputFolder::Commit() {
    std::error_code error;
    std::filesystem::path previous;
    if (std::filesystem::exists(target_, error)) {
        // The old folder steps aside under a hidden name of its own, then goes.
        previous = MakeHiddenSibling(target_, ".old.");
        if (previous.empty()) {
            ThrowSolveFailed("cannot replace " + target_.string() + ": " + std::strerror(errno));
        }
        std::filesystem::rename(target_, previous, error);
        if (error) {
            const std::string reason = Describe(error);
            std::filesystem::remove(previous, error);
            ThrowSolveFailed("cannot replace " + target_.string() + ": " + reason);
        }
    }
    std::filesystem::rename(staging_, target_, error);
    if (error) {
        const std::string reason = Describe(error);
        if (!previous.empty()) {
            std::filesystem::rename(previous, target_, error);
        }
        ThrowSolveFailed("cannot put the output in place at " + target_.string() + ": " + reason);
    }
    committed_ = true;
    if (!previous.empty()) {
        std::filesystem::remove_all(previous, error);
    }
}

}  // namespace meridane::tools
