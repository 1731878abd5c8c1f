/*
 * Tests SimpleArray, which keeps its first page inside the object and adds further pages through a
 * table of page pointers that grows by 64 slots. Integer arrays check the paging and that elements
 * keep their addresses. Arrays of IUnknown pointers, filled with LoggingUnknown objects, check
 * that references are taken on append and given back on clear or destruction. Refused allocations
 * surface as thrown text, which ThrownText turns into a string for comparison.
 */
#include "containers/SimpleArray.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/unknown.h"
#include "platform/os/memory.h"

namespace meridane {
namespace {

// Returns an empty string when the append succeeds. Only a thrown const char* is caught, so an
// exception of another type would escape and fail the test.
template <typename Array, typename T>
std::string ThrownText(Array& array, const T& value) {
    try {
        array.append(value);
    } catch (const char* text) {
        return text;
    }
    return "";
}

TEST(SimpleArray, FirstPageLivesInsideTheObject) {
    SimpleArray<int64_t> array;
    for (int64_t i = 0; i < 256; ++i) {
        ASSERT_EQ(*array.append(i), i);
    }
    // The default page holds 256 elements, and while they fit no table exists at all, hence
    // capacity 0 with last page 0.
    EXPECT_EQ(array.table_capacity(), 0);
    EXPECT_EQ(array.last_page(), 0);
    EXPECT_TRUE(array.inline_element(255));

    // The 257th element allocates a 64-slot table whose slot 0 is the inline page, and the second page.
    const int64_t* element0 = array.at(0);
    ASSERT_EQ(*array.append(256), 256);
    EXPECT_EQ(array.table_capacity(), 64);
    EXPECT_EQ(array.last_page(), 1);
    EXPECT_EQ(array.at(0), element0);
    EXPECT_FALSE(array.inline_element(256));
    for (int64_t i = 257; i < 400; ++i) {
        ASSERT_EQ(*array.append(i), i);
    }
    // Element 300 is element 44 of the second page.
    EXPECT_EQ(array.at(300), array.at(256) + 44);
    EXPECT_EQ(*array.at(300), 300);
}

TEST(SimpleArray, PageTableGrowsBySixtyFourSlots) {
    SimpleArray<int32_t, 16> array;

    struct Step {
        int32_t count;
        int32_t lastPage;
        int32_t tableCapacity;
    };

    // After this many appends: the last page and the table's slots.
    const Step steps[] = {{16, 0, 0}, {17, 1, 64}, {1024, 63, 64}, {1025, 64, 128}, {2049, 128, 192}};
    size_t next = 0;
    std::vector<const int32_t*> addresses;
    for (int32_t i = 0; i < 3000; ++i) {
        addresses.push_back(array.append(i));
        if (next < std::size(steps) && steps[next].count == i + 1) {
            SCOPED_TRACE(i + 1);
            EXPECT_EQ(array.last_page(), steps[next].lastPage);
            EXPECT_EQ(array.table_capacity(), steps[next].tableCapacity);
            ++next;
        }
    }
    EXPECT_EQ(next, std::size(steps));
    for (int32_t i = 0; i < 3000; ++i) {
        // Compares against the address append returned, so growing the table may move page
        // pointers but not elements.
        ASSERT_EQ(array.at(i), addresses[static_cast<size_t>(i)]);
        ASSERT_EQ(*array.at(i), i);
    }
    array.clear();
    EXPECT_EQ(array.count(), 0);
    EXPECT_EQ(array.table_capacity(), 0);
    EXPECT_EQ(*array.append(5), 5);
    EXPECT_TRUE(array.inline_element(0));
}

// Starts with one reference, which stands for the test's own. Release only logs and counts and
// does not delete, because the objects belong to a unique_ptr or to the stack.
struct LoggingUnknown : IUnknown {
    LoggingUnknown(int id, std::vector<int>* log) : id(id), log(log) {}

    HRESULT QueryInterface(REFIID, void** object) noexcept override {
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG AddRef() noexcept override { return ++references; }

    ULONG Release() noexcept override {
        log->push_back(id);
        return --references;
    }

    int id;
    std::vector<int>* log;
    ULONG references = 1;
};

TEST(SimpleArray, HoldsAReferenceToEachInterfacePointerAndReleasesFromTheLast) {
    std::vector<int> log;
    std::vector<std::unique_ptr<LoggingUnknown>> objects;
    for (int i = 0; i < 20; ++i) {
        objects.push_back(std::make_unique<LoggingUnknown>(i, &log));
    }
    {
        SimpleArray<IUnknown*, 16> array;
        for (const auto& object : objects) {
            array.append(object.get());
        }
        // A null pointer is a valid element. It takes no reference and leaves no entry in the log.
        array.append(nullptr);
        EXPECT_EQ(objects[0]->references, 2u);
        EXPECT_TRUE(log.empty());
    }
    // The 20 objects span two pages of 16, so the descending order must also hold across the page
    // boundary. The releases come from the array's destructor at the end of the block above.
    std::vector<int> expected;
    for (int i = 19; i >= 0; --i) {
        expected.push_back(i);
    }
    EXPECT_EQ(log, expected);
    EXPECT_EQ(objects[7]->references, 1u);
}

// Each allocation of the append that opens a new page is refused in turn: the matching text is thrown, the
// array keeps its elements, no reference is taken, and a retry succeeds.
TEST(SimpleArray, FailedAppendThrowsItsTextAndLeavesTheArrayAsItWas) {
    struct Case {
        const char* name;
        int32_t filled;
        uint64_t failAt;
        const char* text;
    };

    // 16 elements fill the inline page and 1024 fill all 64 slots, so the next append needs a
    // table first and a page second. failAt picks which of the two is refused.
    const Case cases[] = {
        {"first table", 16, 1, "SimpleArray: page pointers alloc error"},
        {"second page", 16, 2, "SimpleArray: page alloc error"},
        {"larger table", 1024, 1, "SimpleArray: page pointers realloc error"},
        {"page after a larger table", 1024, 2, "SimpleArray: page alloc error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> log;
        LoggingUnknown object(0, &log);
        SimpleArray<IUnknown*, 16> array;
        for (int32_t i = 0; i < c.filled; ++i) {
            // Filling with null leaves the object under test as the only one whose count can
            // change.
            array.append(nullptr);
        }
        const int32_t lastPage = array.last_page();
        {
            platform::mem::ScopedAllocationFailure fail({.failAt = c.failAt});
            EXPECT_EQ(ThrownText(array, static_cast<IUnknown*>(&object)), c.text);
            EXPECT_TRUE(fail.Triggered());
        }
        EXPECT_EQ(array.count(), c.filled);
        EXPECT_EQ(array.last_page(), lastPage);
        EXPECT_EQ(object.references, 1u);
        array.append(&object);
        EXPECT_EQ(array.count(), c.filled + 1);
        EXPECT_EQ(*array.at(c.filled), &object);
        EXPECT_EQ(object.references, 2u);
        array.clear();
        EXPECT_EQ(object.references, 1u);
    }
}

}  // namespace
}  // namespace meridane
