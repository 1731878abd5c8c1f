/*
 * Checks through one static live count that owning holders destroy their objects exactly once,
 * across moves, replacement and a failed allocation. Both tests expect the count to start at zero,
 * so a leak in one also stops the other if it runs later in the same process.
 */
#include "vrp/engine/Owned.h"

#include <utility>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace {

using meridane::VRP::Engine_handle;
using meridane::VRP::Engine_objects;
using meridane::VRP::Engine_ptr;

// Counts the live instances: a holder that destroys twice or never shows in the count.
struct Counted {
    static inline int live = 0;

    Counted() noexcept { ++live; }

    ~Counted() { --live; }

    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
};

// Without a virtual destructor: deleting it through its base would skip the member.
struct Base {
    int value = 0;
};

struct Derived : Base {
    Counted member;
};

TEST(Owned, ObjectsAreConstructedOnceAndDestroyedOnceThroughMoves) {
    ASSERT_EQ(Counted::live, 0);
    {
        auto objects = Engine_objects<Counted>::make(4);
        ASSERT_TRUE(objects);
        EXPECT_EQ(objects.size(), 4u);
        EXPECT_EQ(Counted::live, 4);
        Engine_objects<Counted> moved = std::move(objects);
        EXPECT_FALSE(objects);
        EXPECT_EQ(Counted::live, 4);
        // Assigning over a full holder must destroy its four objects and keep the two new ones; a
        // count of 6 would mean the old ones leaked.
        moved = Engine_objects<Counted>::make(2);
        EXPECT_EQ(Counted::live, 2);
    }
    EXPECT_EQ(Counted::live, 0);
    {
        const platform::mem::ScopedAllocationFailure failure({1});
        const auto objects = Engine_objects<Counted>::make(3);
        // Proves the empty holder below comes from the forced failure.
        EXPECT_TRUE(failure.Triggered());
        EXPECT_FALSE(objects);
        EXPECT_EQ(objects.size(), 0u);
        EXPECT_EQ(Counted::live, 0);
    }
}

TEST(Owned, AHandleDeletesItsObjectAsTheTypeItWasHandedOverAs) {
    ASSERT_EQ(Counted::live, 0);
    {
        // Derived is last known here, so the handle must keep how to delete it.
        Engine_handle<Base> handle(Engine_ptr<Derived>(platform::mem::New<Derived>()));
        ASSERT_NE(handle.get(), nullptr);
        EXPECT_EQ(Counted::live, 1);
        Engine_handle<Base> moved = std::move(handle);
        EXPECT_EQ(handle.get(), nullptr);
        // A moved-from handle must accept an object again.
        handle = std::move(moved);
        EXPECT_EQ(Counted::live, 1);
    }
    EXPECT_EQ(Counted::live, 0);
    Engine_handle<Base> empty;
    empty.reset();
    EXPECT_EQ(empty.get(), nullptr);
}

}  // namespace
