#include "platform/os/file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/OpenDescriptors.h"
#include "tests/support/TempFolder.h"

namespace {

using platform::os::File;

using platform::testing::OpenDescriptorCount;

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every stream taken is closed exactly once: by the destructor, by a move assignment over it, or by Close.
TEST(FileOwner, EachStreamIsClosedOnceWhateverWayItsOwnerGoes) {
    host::testing::TempFolder folder;
    const std::string first = (folder.Path() / "first.txt").string();
    const std::string second = (folder.Path() / "second.txt").string();
    const size_t before = OpenDescriptorCount();
    {
        File a = File::Open(first.c_str(), "w");
        ASSERT_TRUE(a);
        File b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(a.Get(), nullptr);
        ASSERT_TRUE(b);
        EXPECT_EQ(OpenDescriptorCount(), before + 1);

        // Assigning over an open owner closes its stream first.
        b = File::Open(second.c_str(), "w");
        ASSERT_TRUE(b);
        EXPECT_EQ(OpenDescriptorCount(), before + 1);
        EXPECT_EQ(std::fputs("kept", b.Get()), 1);
    }
    EXPECT_EQ(OpenDescriptorCount(), before);
    // The destructor flushed what was written.
    EXPECT_EQ(ReadAll(second), "kept");
}

TEST(FileOwner, CloseTellsWhetherTheWritesReachedTheFile) {
    host::testing::TempFolder folder;
    const std::filesystem::path path = folder.Path() / "written.txt";
    File written = File::Open(path.u16string().c_str(), u"w");
    ASSERT_TRUE(written);
    ASSERT_EQ(std::fputs("line\n", written.Get()), 1);
    EXPECT_TRUE(written.Close());
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadAll(path), "line\n");
    // A second close has nothing to close.
    EXPECT_FALSE(written.Close());

    // A device without room takes the buffered bytes only when they are flushed at the close.
    File full = File::Open("/dev/full", "w");
    ASSERT_TRUE(full);
    ASSERT_EQ(std::fputs("lost", full.Get()), 1);
    EXPECT_FALSE(full.Close());
    EXPECT_FALSE(full);
}

TEST(FileOwner, AStreamThatCannotBeOpenedLeavesTheOwnerEmpty) {
    host::testing::TempFolder folder;
    const std::string missing = (folder.Path() / "missing" / "file.txt").string();
    EXPECT_FALSE(File::Open(missing.c_str(), "w"));
    EXPECT_FALSE(File::Open((folder.Path() / "absent.txt").string().c_str(), "r"));
    // crt::wfopen refuses modes outside its set and lone surrogates in the path.
    EXPECT_FALSE(File::Open((folder.Path() / "mode.txt").u16string().c_str(), u"x"));
    const std::u16string surrogate = (folder.Path() / "bad").u16string() + u'\xD800';
    EXPECT_FALSE(File::Open(surrogate.c_str(), u"w"));
    EXPECT_FALSE(File(nullptr));
}

}  // namespace
