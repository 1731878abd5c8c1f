/*
 * Checks how a window on a mapped file is opened, measured, refused and closed. Each test takes
 * the three-granule file that the fixture writes for it, opens windows on it and compares single
 * bytes, sizes or error texts, so a wrong offset shows as a wrong value. The view begins on a
 * granule while the data pointer begins at the requested offset, and the size counts from that
 * offset. A failed first open must leave the object closed, while a refused second open must leave
 * the first window as it was.
 */
#include "routeindex/Memory_mapped_file.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/filemap.h"
#include "platform/text/utf.h"

#include "tests/support/TempFolder.h"

namespace meridane {
namespace {

using host::testing::TempFolder;

// A file of three granules whose byte i holds i mod 251, so that every offset shows in the value read.
class MappedFile : public ::testing::Test {
protected:
    void SetUp() override {
        granule_ = platform::os::AllocationGranularity();
        std::string bytes(3 * granule_, '\0');
        // 251 is prime and so shares no factor with a power-of-two granule. With a granule of
        // 65536, byte 65536 holds 25 and not the 0 of byte 0, so a window that is one granule off
        // is noticed.
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(i % 251);
        }
        path_ = platform::text::FromUtf8(folder_.Write("data.bin", bytes).string());
    }

    TempFolder folder_;
    uint64_t granule_ = 0;
    std::u16string path_;
};

TEST_F(MappedFile, OffsetsAreRoundedDownToTheGranularity) {
    struct Case {
        const char* name;
        uint64_t offset;
        uint64_t lead;
    };

    const uint64_t g = platform::os::AllocationGranularity();
    // Offset 2g - 1 is the extreme case: the view starts at g and the data g - 1 bytes into it,
    // the longest lead there can be.
    const Case cases[] = {
        {"at a multiple", g, 0},
        {"one past a multiple", g + 1, 1},
        {"one before a multiple", 2 * g - 1, g - 1},
        {"file start", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Memory_mapped_file file;
        const std::byte* data = file.open(path_, c.offset, 1);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data - file.view(), static_cast<ptrdiff_t>(c.lead));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(file.view()) % g, 0u);
        EXPECT_EQ(static_cast<uint8_t>(*data), c.offset % 251);
        // The size is the one byte asked for; the lead in front of it is not counted.
        EXPECT_EQ(file.size(), 1u);
    }
}

TEST_F(MappedFile, LengthZeroMapsToTheEnd) {
    Memory_mapped_file file;
    file.open(path_, granule_ + 5, 0);
    // The file has 3g bytes and the window starts at g + 5, which leaves 3g - (g + 5) = 2g - 5.
    EXPECT_EQ(file.size(), 2 * granule_ - 5);
}

TEST_F(MappedFile, RefusalsCarryTheirTexts) {
    const std::u16string empty = platform::text::FromUtf8(folder_.Write("empty.bin", "").string());
    const std::u16string missing = platform::text::FromUtf8(folder_.File("missing.bin").string());

    struct Case {
        const char* name;
        std::u16string path;
        uint64_t offset;
        uint64_t length;
        const char* text;
    };

    // In the wrapping case 8 + (2^64 - 5) comes to 3 in 64 bits, which would pass a plain test of
    // offset plus length against the file size.
    const Case cases[] = {
        {"missing file", missing, 0, 0, Memory_mapped_file::kCannotOpen},
        {"folder", platform::text::FromUtf8(folder_.Path().string()), 0, 0, Memory_mapped_file::kCannotOpen},
        {"empty file", empty, 0, 0, Memory_mapped_file::kCannotCreateMapping},
        {"window one past the end", path_, 3 * granule_ - 4, 5, Memory_mapped_file::kCannotMapView},
        {"offset past the end", path_, 3 * granule_ + 1, 0, Memory_mapped_file::kCannotMapView},
        {"length that wraps", path_, 8, UINT64_MAX - 4, Memory_mapped_file::kCannotMapView},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Memory_mapped_file file;
        try {
            file.open(c.path, c.offset, c.length);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.text);
        }
        EXPECT_FALSE(file.is_open());
    }
}

TEST_F(MappedFile, OpenTwiceThrowsAndReopenMovesTheWindow) {
    Memory_mapped_file file;
    file.close();  // never opened: nothing to do
    file.open(path_, 10, 4);
    try {
        file.open(path_, 20, 4);
        ADD_FAILURE() << "opened twice";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), Memory_mapped_file::kAlreadyMapped);
    }
    // The refused second open must not disturb the first window: its first byte is still that of
    // offset 10.
    EXPECT_EQ(static_cast<uint8_t>(*file.data()), 10);
    EXPECT_EQ(static_cast<uint8_t>(*file.reopen(path_, 20, 4)), 20);
    file.close();
    file.close();
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.data(), nullptr);
}

}  // namespace
}  // namespace meridane
