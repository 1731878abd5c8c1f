/*
 * Exercises mapping windows of a file into memory. Each fixture test writes files into its own
 * temporary directory, with bytes computed from their offsets, so the contents of a view reveal
 * whether it starts at the right place. Map returns a status together with a view that owns the
 * mapping; the tests follow that view through success, refusal, moves and release. The last test
 * ties the granularity to the page size that the system reports.
 */
#include "platform/os/filemap.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/OpenDescriptors.h"

namespace {

using platform::os::AllocationGranularity;
using platform::os::MappedView;
using platform::os::MapStatus;

// Byte i of every test file, so a view shows which file offset it starts at.
uint8_t PatternByte(uint64_t offset) {
    // Since 251 is prime and does not divide 31, any 251 neighbouring offsets give different
    // bytes. A page size is a power of two and no multiple of 251, so a view shifted by one page
    // shows up as well. Offset 9 gives 279 % 251 = 28.
    return static_cast<uint8_t>(offset * 31 % 251);
}

using platform::testing::OpenDescriptorCount;

class FileMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, which is why the string must be writable
        // and is assigned to dir_ only afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "filemap-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }

    void TearDown() override {
        // With an error code argument remove_all reports failure without throwing, so cleanup
        // cannot disturb the test's result.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // The stream closes on return, so the full contents are in the file before a test maps it.
    // Size 0 still creates the file.
    std::string WriteFile(const std::string& name, uint64_t size) const {
        const std::string path = (dir_ / name).string();
        std::ofstream out(path, std::ios::binary);
        for (uint64_t i = 0; i < size; ++i) {
            out.put(static_cast<char>(PatternByte(i)));
        }
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(FileMapTest, MapsAnyWindowOfTheFile) {
    const uint64_t g = AllocationGranularity();
    // Three full pages and a partly filled fourth, so windows can end both on and off a page
    // boundary.
    const uint64_t fileSize = 3 * g + 100;
    const std::string path = WriteFile("data.bin", fileSize);

    struct Case {
        const char* name;
        uint64_t offset;
        // Zero asks for everything from the offset to the end of the file.
        uint64_t length;
        uint64_t expectedSize;
    };

    const Case cases[] = {
        // At a multiple of the granularity the view starts exactly there.
        {"whole file", 0, 0, fileSize},
        {"at the granularity", g, 16, 16},
        // One byte past it the view starts at the multiple and the pointer lies one byte in.
        {"one byte past the granularity", g + 1, 16, 16},
        {"one byte past, to the end", g + 1, 0, fileSize - g - 1},
        {"across a page boundary", 2 * g - 1, 2, 2},
        {"last byte", fileSize - 1, 1, 1},
        {"last byte to the end", fileSize - 1, 0, 1},
        {"exactly to the end", 2 * g, g + 100, g + 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::os::MapResult result = MappedView::Map(path, c.offset, c.length);
        ASSERT_EQ(result.status, MapStatus::Ok);
        ASSERT_TRUE(result.view.IsMapped());
        ASSERT_EQ(result.view.Size(), c.expectedSize);
        // Mappings start on a page, so the pointer's distance into its page is the offset's remainder.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(result.view.Data()) % g, c.offset % g);
        const auto* bytes = reinterpret_cast<const uint8_t*>(result.view.Data());
        for (uint64_t i = 0; i < c.expectedSize; ++i) {
            if (bytes[i] != PatternByte(c.offset + i)) {
                // Stops at the first wrong byte, since a shifted view would otherwise report
                // thousands.
                ADD_FAILURE() << "byte " << i << " of the view differs";
                break;
            }
        }
    }
}

TEST_F(FileMapTest, RefusesEachFailureKind) {
    const uint64_t g = AllocationGranularity();
    // Leaves 10 bytes after offset g, so a length of 11 from there is too long by exactly one.
    const uint64_t fileSize = g + 10;
    const std::string file = WriteFile("data.bin", fileSize);
    const std::string empty = WriteFile("empty.bin", 0);
    const std::string fifo = (dir_ / "pipe").string();
    // Opening a pipe for reading normally blocks until a writer appears, so its row also shows
    // that Map returns without waiting.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Cut at the NUL, this names the existing data.bin. It must be refused, not opened under the
    // shortened name.
    const std::string withNul = file + std::string(1, '\0') + "tail";
    // In the wrapping row 16 + (kMax - 8) comes out as 7 in 64 bits, which is less than the file
    // size. Comparing that sum with the size would therefore accept the window.
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

    struct Case {
        const char* name;
        std::string path;
        uint64_t offset;
        uint64_t length;
        MapStatus expected;
    };

    const Case cases[] = {
        // Not a regular file that can be opened.
        {"missing file", (dir_ / "missing.bin").string(), 0, 0, MapStatus::OpenFailed},
        {"empty path", "", 0, 0, MapStatus::OpenFailed},
        {"directory", dir_.string(), 0, 0, MapStatus::OpenFailed},
        {"fifo without a writer", fifo, 0, 0, MapStatus::OpenFailed},
        {"embedded NUL naming an existing prefix", withNul, 0, 0, MapStatus::OpenFailed},
        // Nothing to map.
        {"empty file", empty, 0, 0, MapStatus::MappingFailed},
        // Views reaching outside the file, which would otherwise fault on the first read.
        {"offset beyond the end", file, fileSize + 1, 0, MapStatus::ViewFailed},
        {"offset at the end, to the end", file, fileSize, 0, MapStatus::ViewFailed},
        {"offset at the end, one byte", file, fileSize, 1, MapStatus::ViewFailed},
        {"length one byte too long", file, g, 11, MapStatus::ViewFailed},
        {"whole pages past the end", file, 0, fileSize + 2 * g, MapStatus::ViewFailed},
        {"offset plus length wraps", file, 16, kMax - 8, MapStatus::ViewFailed},
        {"largest offset and length", file, kMax, kMax, MapStatus::ViewFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::os::MapResult result = MappedView::Map(c.path, c.offset, c.length);
        EXPECT_EQ(result.status, c.expected);
        // A refused result also converts to false and carries an empty view, so a caller may test
        // either.
        EXPECT_FALSE(result);
        EXPECT_FALSE(result.view.IsMapped());
        EXPECT_EQ(result.view.Data(), nullptr);
        EXPECT_EQ(result.view.Size(), 0u);
    }
}

TEST_F(FileMapTest, WidePathsAreUtf16AndLoneSurrogatesAreRefused) {
    WriteFile("caf\xC3\xA9.bin", 64);
    const std::u16string dir16 = dir_.u16string();
    platform::os::MapResult result = MappedView::Map(dir16 + u"/caf\u00E9.bin", 8, 4);
    ASSERT_EQ(result.status, MapStatus::Ok);
    // The view starts 8 bytes into the file, so its first byte is the pattern at 8, not at 0.
    EXPECT_EQ(static_cast<uint8_t>(result.view.Data()[0]), PatternByte(8));

    const std::u16string lone = dir16 + u"/caf" + std::u16string(1, char16_t{0xD800}) + u".bin";
    EXPECT_EQ(MappedView::Map(lone, 0, 0).status, MapStatus::OpenFailed);
}

TEST_F(FileMapTest, ViewsOutliveTheirDescriptors) {
    const std::string path = WriteFile("data.bin", 100);
    // Taken after WriteFile has closed its stream, so that only descriptors kept by the views
    // could raise the count.
    const size_t before = OpenDescriptorCount();
    std::vector<MappedView> views;
    for (uint64_t offset = 0; offset < 50; ++offset) {
        platform::os::MapResult result = MappedView::Map(path, offset, 10);
        ASSERT_EQ(result.status, MapStatus::Ok);
        views.push_back(std::move(result.view));
    }
    // Checked while all 50 views are alive: a mapping stays valid after its descriptor is closed,
    // so none needs to remain open.
    EXPECT_EQ(OpenDescriptorCount(), before);
    for (uint64_t offset = 0; offset < 50; ++offset) {
        // Index 9 is the last byte of each 10-byte view, and reading it shows that the mapping
        // still works.
        EXPECT_EQ(static_cast<uint8_t>(views[offset].Data()[9]), PatternByte(offset + 9));
    }
}

TEST_F(FileMapTest, OwnershipMovesAndResetUnmaps) {
    const uint64_t g = AllocationGranularity();
    const std::string path = WriteFile("data.bin", 2 * g);
    MappedView first = MappedView::Map(path, 0, 0).view;
    ASSERT_TRUE(first.IsMapped());
    const std::byte* data = first.Data();

    MappedView moved(std::move(first));
    // Reading the moved-from view is deliberate: it must be empty, so that the mapping has a
    // single owner.
    EXPECT_FALSE(first.IsMapped());
    EXPECT_EQ(first.Size(), 0u);
    EXPECT_EQ(moved.Data(), data);

    // Assigning over a mapped view releases the old mapping; mincore reports an unmapped range as ENOMEM.
    MappedView other = MappedView::Map(path, g, 0).view;
    // Saved before the assignment, because afterwards other no longer knows its old address.
    const std::byte* otherData = other.Data();
    other = std::move(moved);
    EXPECT_EQ(other.Data(), data);
    // mincore fills one byte per page, and the range of g bytes is one page. The addresses queried
    // are page-aligned because both views start at multiples of g.
    std::vector<unsigned char> residency(1);
    EXPECT_EQ(::mincore(const_cast<std::byte*>(otherData), g, residency.data()), -1);
    EXPECT_EQ(errno, ENOMEM);

    other.Reset();
    EXPECT_FALSE(other.IsMapped());
    EXPECT_EQ(::mincore(const_cast<std::byte*>(data), g, residency.data()), -1);
    // A second Reset finds nothing mapped and must do nothing.
    other.Reset();
}

TEST(AllocationGranularity, IsThePageSizeAndMatchesTheSystemInformation) {
    const uint64_t g = AllocationGranularity();
    EXPECT_EQ(g, static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)));
    // True only for a power of two, as with 4096 & 4095 == 0; remainder arithmetic on offsets can
    // rely on it.
    EXPECT_EQ(g & (g - 1), 0u);
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    EXPECT_EQ(info.dwAllocationGranularity, g);
    EXPECT_EQ(info.dwPageSize, g);
    // Only needs to return, since a null pointer leaves nothing to fill in.
    GetNativeSystemInfo(nullptr);
}

}  // namespace
