#pragma once

// The folder a command writes its output classes into, written whole or not at all: the files go into a
// hidden temporary sibling (".<name>.XXXXXX"), which Commit renames to the folder's name, replacing a
// folder of that name that was there before. Until then nothing under the name changes, and a folder that
// is never committed is removed when the object goes.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace meridane::tools {

class OutputFolder {
public:
    // Exit code 2 when the parent folder does not exist or target is something other than a folder.
    explicit OutputFolder(std::filesystem::path target);
    ~OutputFolder();

    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    const std::filesystem::path& Target() const noexcept { return target_; }

    // Writes the whole file fileName (one safe file-name component) into the temporary folder.
    void WriteFile(std::string_view fileName, const std::string& text);

    // Writes the file fileName from the pieces produce hands to the sink it is given, in order (the sink
    // answers false once a piece cannot be written); produce throws to give up.
    using PieceSink = std::function<bool(std::string_view piece)>;
    void WriteFile(std::string_view fileName, const std::function<void(const PieceSink& sink)>& produce);

    // Puts the temporary folder in place of the target.
    void Commit();

private:
    std::filesystem::path target_;
    std::filesystem::path staging_;
    bool committed_ = false;
};

}  // namespace meridane::tools
