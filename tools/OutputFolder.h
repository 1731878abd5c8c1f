#pragma once

// The folder a command writes its output classes into, written whole or not at all: the files go into a
// hidden temporary sibling (".<name>.XXXXXX"), which Commit renames to the folder's name, replacing a
// folder of that name that was there before. Until then nothing under the name changes, and a folder that
// is never committed is removed when the object goes, or by the interrupt handler when a second interrupt
// ends the process at once.
//
// Only the command's own output is ever replaced: a folder it wrote carries the marker file kMarkerFileName.
// The working folder and its ancestors, a folder that holds one of the command's inputs, and a folder with
// other content (unless overwrite is asked for) are refused before anything is written.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace meridane::tools {

struct OutputFolderOptions {
    // The files the command reads; a target that holds one of them is refused.
    std::vector<std::filesystem::path> inputs;
    // A folder with content the command did not write may be replaced.
    bool overwrite = false;
    // What messages call the folder: the option that names it, or what the command writes there.
    std::string label = "--output";
};

class OutputFolder {
public:
    // The hidden file that marks a folder as written by the command.
    static constexpr char kMarkerFileName[] = ".meridane-output";

    // Exit code 2 when the parent folder does not exist, target is something other than a folder, or the
    // folder may not be replaced (see above).
    explicit OutputFolder(std::filesystem::path target, const OutputFolderOptions& options = {});
    ~OutputFolder();

    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    const std::filesystem::path& Target() const noexcept { return target_; }

    // The hidden folder the files go into until Commit, for writers that make their own files.
    const std::filesystem::path& Staging() const noexcept { return staging_; }

    // Writes the whole file fileName (one safe file-name component) into the temporary folder.
    void WriteFile(std::string_view fileName, const std::string& text);

    // Writes the file fileName from the pieces produce hands to the sink it is given, in order (the sink
    // answers false once a piece cannot be written, or once the command is interrupted); produce throws to
    // give up. Exit code 1 when the command is interrupted while the file is written.
    using PieceSink = std::function<bool(std::string_view piece)>;
    void WriteFile(std::string_view fileName, const std::function<void(const PieceSink& sink)>& produce);

    // Puts the temporary folder in place of the target.
    void Commit();

private:
    void CheckReplaceable(const OutputFolderOptions& options) const;

    std::filesystem::path target_;
    std::filesystem::path staging_;
    bool committed_ = false;
};

}  // namespace meridane::tools
