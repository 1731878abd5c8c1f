/*
 * Lets SIGINT and SIGTERM stop a running solve through a cancel tracker. The first signal only
 * sets a flag, which Continue passes to the wrapped tracker at the solver's next poll; a second
 * one removes the registered folder and ends the process. The flag and the folder belong to the
 * whole process, so all trackers share them.
 */
#include "tools/InterruptibleCancelTracker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "host/interfaces/host_guids.h"
#include "platform/com/classregistry.h"

#include "tools/ToolError.h"

namespace meridane::tools {

namespace {

std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// The folder the second interrupt removes, readable from the handler: written only while gAbortFolderSet is
// false.
char gAbortFolder[4096];
std::atomic<bool> gAbortFolderSet{false};

// Removes the files of a folder and then the folder, with calls that are safe in a signal handler.
void RemoveFlatFolder(const char* folder) noexcept {
    const int directory = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        alignas(8) char entries[4096];
        for (;;) {
            // The raw system call is used because opendir may allocate memory, which a signal
            // handler must not do.
            const long read = ::syscall(SYS_getdents64, directory, entries, sizeof entries);
            if (read <= 0) {
                break;
            }
            for (long at = 0; at < read;) {
                // struct linux_dirent64: inode, offset, record length, type, name.
                unsigned short length = 0;
                // The inode and offset take 8 bytes each, so the length is at 16; it takes 2 bytes
                // and the type 1, so the name starts at 19.
                std::memcpy(&length, entries + at + 16, sizeof length);
                const char* name = entries + at + 19;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
                    ::unlinkat(directory, name, 0);
                }
                at += length;
            }
        }
        ::close(directory);
    }
    ::rmdir(folder);
}

extern "C" void OnInterrupt(int signal) {
    // RequestInterrupt sets the same flag, so a signal after it already counts as the second. The
    // raised signal stays blocked until this handler returns, and then the default action ends the
    // process.
    if (gInterrupted.exchange(true)) {
        // The second interrupt: the default action, at once, leaving no half-written output behind.
        if (gAbortFolderSet) {
            RemoveFlatFolder(gAbortFolder);
        }
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
}

}  // namespace

// Gives null if either object cannot be made, so the forwarding methods can use inner_ unchecked.
ComPtr<InterruptibleCancelTracker> InterruptibleCancelTracker::Create() noexcept {
    ComPtr<InterruptibleCancelTracker> made = Make();
    if (made && FAILED(platform::com::CreateRunning(CLSID_CancelTracker, &made->inner_))) {
        made.Reset();
    }
    return made;
}

void InterruptibleCancelTracker::InstallHandler() noexcept {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void InterruptibleCancelTracker::RemoveOnAbort(const std::string& folder) noexcept {
    // The flag is cleared before the copy and set after it, so the handler cannot read a
    // half-written path. Paths of 4096 bytes or more are not registered.
    gAbortFolderSet = false;
    if (!folder.empty() && folder.size() < sizeof gAbortFolder) {
        std::memcpy(gAbortFolder, folder.c_str(), folder.size() + 1);
        gAbortFolderSet = true;
    }
}

void InterruptibleCancelTracker::RequestInterrupt() noexcept {
    gInterrupted = true;
}

void InterruptibleCancelTracker::ClearInterrupt() noexcept {
    gInterrupted = false;
}

bool InterruptibleCancelTracker::Interrupted() noexcept {
    return gInterrupted;
}

// Must run before any output is put in place, as its message promises.
void InterruptibleCancelTracker::ThrowIfInterrupted() {
    if (Interrupted()) {
        ThrowSolveFailed("interrupted; nothing was written");
    }
}

HRESULT InterruptibleCancelTracker::Continue(VARIANT_BOOL* keepGoing) noexcept {
    // Cancelling first makes the answer below reflect the interrupt.
    if (Interrupted()) {
        inner_->Cancel();
    }
    return inner_->Continue(keepGoing);
}

HRESULT InterruptibleCancelTracker::get_Progressor(IStepProgressor** progressor) noexcept {
    return inner_->get_Progressor(progressor);
}

HRESULT InterruptibleCancelTracker::putref_Progressor(IStepProgressor* progressor) noexcept {
    return inner_->putref_Progressor(progressor);
}

HRESULT InterruptibleCancelTracker::Cancel() noexcept {
    return inner_->Cancel();
}

// Leaves the interrupt flag set; without ClearInterrupt, the next Continue cancels again.
HRESULT InterruptibleCancelTracker::Reset() noexcept {
    return inner_->Reset();
}

}  // namespace meridane::tools
