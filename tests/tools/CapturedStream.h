/*
 * Gives a test a FILE* to hand to code that writes to one, backed by a temporary file, and returns
 * the written text as a string.
 */
#pragma once

#include <cstdio>
#include <string>

namespace meridane::tools::testing {

// A stream whose text a test reads back.
class CapturedStream {
public:
    CapturedStream() : file_(std::tmpfile()) {}

    ~CapturedStream() { std::fclose(file_); }

    std::FILE* Get() const noexcept { return file_; }

    std::string Text() const {
        std::fflush(file_);
        // Reading runs to the end again, so later writes are appended and a later call returns the
        // whole text.
        std::rewind(file_);
        std::string text;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
            text.append(buffer, n);
        }
        return text;
    }

private:
    std::FILE* file_;
};

}  // namespace meridane::tools::testing
