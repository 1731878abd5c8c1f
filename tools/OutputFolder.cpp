/*
 * Collects a command's output in a hidden staging folder beside the target and swaps it into place
 * only when all of it is written. The constructor checks the target, makes the staging folder and
 * registers it for removal on an abrupt end; WriteFile then fills it, and Commit renames it to the
 * target. Without a successful Commit the destructor deletes the staging folder, so the target is
 * left as it was. Files must be written before Commit, because the staging path is gone
 * afterwards. Staging lies in the target's own parent so that a rename can do the swap.
 */
#include "tools/OutputFolder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/os/file.h"
#include "platform/os/paths.h"

#include "tools/InterruptibleCancelTracker.h"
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
    if (!mkdtemp(pattern.data())) {
        return {};
    }
    // mkdtemp makes the folder 0700; the output gets the mode any new folder of the user's would.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so the old one is put back at once. With a mask of
    // 022 the folder gets mode 0755.
    umask(mask);
    chmod(pattern.c_str(), 0777 & ~mask);
    return pattern;
}

// The path with every link resolved as far as it exists.
std::filesystem::path Resolved(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? std::filesystem::absolute(path, error).lexically_normal() : resolved;
}

// inner is folder or lies below it.
bool IsWithin(const std::filesystem::path& inner, const std::filesystem::path& folder) {
    const std::filesystem::path relative = inner.lexically_relative(folder);
    // For the folder itself the relative path is ".", for something below it a path such as "a/b".
    // The sibling /w/out2 seen from /w/out gives "../out2" and is rightly outside, where comparing
    // the leading text would take it as inside.
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

OutputFolder::OutputFolder(std::filesystem::path target, const OutputFolderOptions& options)
    : target_(std::move(target)) {
    std::error_code error;
    if (target_.empty()) {
        ThrowBadInput(options.label + ": no folder named");
    }
    target_ = std::filesystem::absolute(target_, error).lexically_normal();
    // A target typed as "out/" has an empty last part. Dropping the trailing slash gives the
    // staging folder its name and puts it beside the target, not inside it.
    if (!target_.has_filename()) {
        target_ = target_.parent_path();
    }
    const std::filesystem::path parent = target_.parent_path();
    if (!std::filesystem::is_directory(parent, error)) {
        ThrowBadInput(options.label + " " + target_.string() + ": the folder " + parent.string() +
                      " does not exist");
    }
    // The status is that of the path itself, links not followed, so a link to a folder is refused
    // here; Commit would rename the link, not the folder behind it.
    const std::filesystem::file_status status = std::filesystem::symlink_status(target_, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
        ThrowBadInput(options.label + " " + target_.string() + ": exists and is not a folder");
    }
    CheckReplaceable(options);
    staging_ = MakeHiddenSibling(target_, ".");
    if (staging_.empty()) {
        ThrowBadInput(options.label + " " + target_.string() +
                      ": cannot make a folder beside it: " + std::strerror(errno));
    }
    InterruptibleCancelTracker::RemoveOnAbort(staging_.string());
    // The marker goes into every staging folder, so after Commit a later run finds it in the
    // target and may replace the folder without --overwrite.
    WriteFile(kMarkerFileName, "This folder was written by meridane, which may replace it.\n");
}

void OutputFolder::CheckReplaceable(const OutputFolderOptions& options) const {
    const std::string option = options.label + " " + target_.string() + ": ";
    const std::filesystem::path target = Resolved(target_);
    std::error_code error;
    const std::filesystem::path working = Resolved(std::filesystem::current_path(error));
    // This test and the one for inputs come before the overwrite test, so --overwrite does not
    // lift them: replacing the folder would delete the command's own input or the folder it runs
    // in.
    if (!error && IsWithin(working, target)) {
        ThrowBadInput(option + "the folder is the working folder or holds it; name a folder of its own");
    }
    for (const std::filesystem::path& input : options.inputs) {
        if (!input.empty() && IsWithin(Resolved(input), target)) {
            ThrowBadInput(option + "the folder holds the input " + input.string() +
                          "; name a folder of its own");
        }
    }
    if (!std::filesystem::is_directory(target_, error) || options.overwrite) {
        return;
    }
    const bool ours = std::filesystem::is_regular_file(target_ / kMarkerFileName, error);
    if (!ours && !std::filesystem::is_empty(target_, error)) {
        ThrowBadInput(option +
                      "the folder is not empty and was not written by meridane; name a new folder, or "
                      "add --overwrite to replace it with all it holds");
    }
}

OutputFolder::~OutputFolder() {
    if (!committed_ && !staging_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(staging_, ignored);
        InterruptibleCancelTracker::RemoveOnAbort({});
    }
}

void OutputFolder::WriteFile(std::string_view fileName, const std::string& text) {
    // The sink's result can be ignored here, since the other overload remembers a failed write
    // itself.
    WriteFile(fileName, [&](const PieceSink& sink) { sink(text); });
}

void OutputFolder::WriteFile(std::string_view fileName,
                             const std::function<void(const PieceSink& sink)>& produce) {
    const std::optional<std::filesystem::path> path = platform::os::JoinUnder(staging_, fileName);
    if (!path) {
        ThrowSolveFailed("cannot write an output file named " + std::string(fileName));
    }
    platform::os::File file = platform::os::File::Open(path->c_str(), "wb");
    bool written = static_cast<bool>(file);
    // An interrupt stops the writer at its next piece.
    const PieceSink sink = [&](std::string_view piece) {
        // Once false, written stays false and later pieces are not written, even if the writer
        // ignores the sink's answer.
        written = written && !InterruptibleCancelTracker::Interrupted() &&
                  std::fwrite(piece.data(), 1, piece.size(), file.Get()) == piece.size();
        return written;
    };
    try {
        if (written) {
            produce(sink);
        }
    } catch (...) {
        // An interrupt also makes written false, so it is tested first; otherwise it would be
        // reported as a write failure.
        InterruptibleCancelTracker::ThrowIfInterrupted();
        // A piece that could not be written is the failure to report, not the writer's giving up after it.
        if (!written) {
            ThrowSolveFailed("cannot write " + (target_ / fileName).string());
        }
        throw;
    }
    // Buffered text may reach the disk only on closing, so a failed close counts as a failed
    // write.
    const bool closed = file.Close();
    InterruptibleCancelTracker::ThrowIfInterrupted();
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
        // The rename replaces the empty folder just made, which served to reserve an unused name.
        // If it fails, that empty folder is removed again and the target stays untouched.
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
        // Moves the old folder back, so that a failed swap does not cost the user the earlier
        // output.
        if (!previous.empty()) {
            std::filesystem::rename(previous, target_, error);
        }
        ThrowSolveFailed("cannot put the output in place at " + target_.string() + ": " + reason);
    }
    committed_ = true;
    InterruptibleCancelTracker::RemoveOnAbort({});
    // The old output is deleted only once the new one is in place. Errors are ignored here, as the
    // command's result already stands.
    if (!previous.empty()) {
        std::filesystem::remove_all(previous, error);
    }
}

}  // namespace meridane::tools
