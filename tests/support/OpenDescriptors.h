#pragma once

// The number of file descriptors the process holds open, for tests that show an owner closes what it took.

#include <dirent.h>

#include <cstddef>

namespace platform::testing {

// The entries of /proc/self/fd, the directory's own descriptor and "." and ".." included, so only
// differences between two counts mean anything; 0 when the directory cannot be read.
inline size_t OpenDescriptorCount() {
    size_t count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) {
        return 0;
    }
    while (::readdir(dir) != nullptr) {
        ++count;
    }
    ::closedir(dir);
    return count;
}

}  // namespace platform::testing
