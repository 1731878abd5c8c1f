/*
 * Starts a program with posix_spawn, waits for it to end and hands back its exit code with
 * everything it printed. Output goes to two files in a temporary folder rather than through pipes,
 * so a child that prints a lot cannot block on a full pipe while the parent sits in waitpid. The
 * call is synchronous, and the files are read only after the wait. A separate helper searches PATH
 * for one external tool.
 */
#pragma once

// Runs the built command as a user would, with its own environment additions, and keeps its exit code and
// what it printed.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TempFolder.h"

extern char** environ;

namespace meridane::tools::testing {

struct CommandResult {
    // Stays -1 when the program could not be started, a value no normal exit gives.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs program with arguments; environment holds "NAME=value" entries added to (or replacing) this
// process's; workingFolder, when given, is the folder it runs in. The output goes through files in the
// scratch folder.
inline CommandResult RunCommand(const std::filesystem::path& program,
                                const std::vector<std::string>& arguments,
                                const std::vector<std::string>& environment = {},
                                const std::filesystem::path& workingFolder = {}) {
    host::testing::TempFolder scratch;
    const std::string outPath = scratch.File("out").string();
    const std::string errPath = scratch.File("err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (!workingFolder.empty()) {
        // File actions run in order, so this comes after both files are opened. The program is
        // started after it, so a relative program path is resolved from workingFolder.
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    }
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argPointers;
    for (std::string& argument : argv) {
        // Points into the strings of argv, which must not change or grow from here until the
        // spawn.
        argPointers.push_back(argument.data());
    }
    argPointers.push_back(nullptr);
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const std::string& added : environment) {
            // Compares names up to and including the '=', so an added "PATH=/x" replaces
            // "PATH=/bin" but leaves "PATHEXT=y" alone.
            replaced = replaced || text.substr(0, text.find('=') + 1) == added.substr(0, added.find('=') + 1);
        }
        if (!replaced) {
            env.push_back(text);
        }
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envPointers;
    for (std::string& entry : env) {
        envPointers.push_back(entry.data());
    }
    envPointers.push_back(nullptr);
    CommandResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argPointers.data(), envPointers.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // Death by a signal is reported as a shell does: signal 11 gives 139.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = host::testing::TempFolder::Read(outPath);
    result.err = host::testing::TempFolder::Read(errPath);
    return result;
}

// ogrinfo on the PATH, or empty.
inline std::filesystem::path FindOgrinfo() {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        // For "/usr/bin:/bin" this tries /usr/bin first, then /bin; without a colon substr takes
        // the whole rest, and the loop then ends.
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "ogrinfo";
        if (std::filesystem::exists(candidate)) {
            return candidate;
        }
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    return {};
}

}  // namespace meridane::tools::testing
