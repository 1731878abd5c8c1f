#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/os/memory.h"

namespace meridane::VRP {

// One reference to a reference-counted engine object (add_ref / drop_ref), dropped with the holder. Moves,
// never copies: a second reference is taken on purpose with share. Reads as the plain pointer.
template <typename T>
class Ref {
public:
    Ref() noexcept = default;

    // Takes over a reference the caller already holds (such as a new object's first one).
    static Ref adopt(T* object) noexcept {
        Ref ref;
        ref.object_ = object;
        return ref;
    }

    // Takes a reference of its own.
    static Ref share(T* object) noexcept {
        if (object) {
            object->add_ref();
        }
        return adopt(object);
    }

    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }

    ~Ref() { reset(); }

    void reset() noexcept {
        if (T* object = std::exchange(object_, nullptr)) {
            object->drop_ref();
        }
    }

    T* get() const noexcept { return object_; }

    T* operator->() const noexcept { return object_; }

    operator T*() const noexcept { return object_; }

private:
    T* object_ = nullptr;
};

// An array of plain values from the engine's allocator, freed with its holder. Moves, never copies;
// allocation failure gives an empty holder, never an exception. Reads as the plain pointer.
template <typename T>
class Engine_array {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    Engine_array() noexcept = default;

    // n entries, zero-filled when asked; empty when memory fails.
    [[nodiscard]] static Engine_array allocate(size_t n, bool zeroed = false) noexcept {
        Engine_array array;
        array.data_ = static_cast<T*>(zeroed ? platform::mem::AllocateZeroed(sizeof(T) * n)
                                             : platform::mem::Allocate(sizeof(T) * n));
        return array;
    }

    Engine_array(const Engine_array&) = delete;
    Engine_array& operator=(const Engine_array&) = delete;

    Engine_array(Engine_array&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}

    Engine_array& operator=(Engine_array&& other) noexcept {
        if (this != &other) {
            platform::mem::Free(data_);
            data_ = std::exchange(other.data_, nullptr);
        }
        return *this;
    }

    ~Engine_array() { platform::mem::Free(data_); }

    T* get() const noexcept { return data_; }

    operator T*() const noexcept { return data_; }

private:
    T* data_ = nullptr;
};

// n objects value-initialised in one zero-filled block from the engine's allocator, destroyed in order and
// freed with their holder. Moves, never copies; allocation failure gives an empty holder.
template <typename T>
class Engine_objects {
public:
    Engine_objects() noexcept = default;

    [[nodiscard]] static Engine_objects make(size_t n) noexcept {
        static_assert(std::is_nothrow_default_constructible_v<T>);
        Engine_objects objects;
        objects.data_ = static_cast<T*>(platform::mem::AllocateZeroed(sizeof(T) * n));
        if (objects.data_) {
            for (size_t i = 0; i < n; ++i) {
                new (objects.data_ + i) T();
            }
            objects.count_ = n;
        }
        return objects;
    }

    Engine_objects(const Engine_objects&) = delete;
    Engine_objects& operator=(const Engine_objects&) = delete;

    Engine_objects(Engine_objects&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          count_(std::exchange(other.count_, 0)) {}

    Engine_objects& operator=(Engine_objects&& other) noexcept {
        if (this != &other) {
            reset();
            data_ = std::exchange(other.data_, nullptr);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }

    ~Engine_objects() { reset(); }

    void reset() noexcept {
        for (size_t i = 0; i < count_; ++i) {
            data_[i].~T();
        }
        platform::mem::Free(data_);
        data_ = nullptr;
        count_ = 0;
    }

    explicit operator bool() const noexcept { return data_ != nullptr; }

    size_t size() const noexcept { return count_; }

    T& operator[](size_t i) const noexcept { return data_[i]; }

private:
    T* data_ = nullptr;
    size_t count_ = 0;
};

// Deletes an engine object made by platform::mem::New (or placed in a block from its allocator).
struct Engine_delete {
    template <typename T>
    void operator()(T* object) const noexcept {
        platform::mem::Delete(object);
    }
};

// Sole owner of one engine object from the engine's allocator.
template <typename T>
using Engine_ptr = std::unique_ptr<T, Engine_delete>;

// Sole owner of one engine object whose deletion is fixed where the object is handed over, so that the
// holder and whatever holds it need not see the object's class (the route set in the model holds the
// search's heuristics this way). Moves, never copies; reads as the plain pointer.
template <typename T>
class Engine_handle {
public:
    Engine_handle() noexcept = default;

    template <typename U>
    explicit Engine_handle(Engine_ptr<U> object) noexcept
        : object_(object.release()),
          delete_([](T* held) noexcept { Engine_delete{}(static_cast<U*>(held)); }) {}

    Engine_handle(const Engine_handle&) = delete;
    Engine_handle& operator=(const Engine_handle&) = delete;

    Engine_handle(Engine_handle&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)),
          delete_(std::exchange(other.delete_, nullptr)) {}

    Engine_handle& operator=(Engine_handle&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
            delete_ = std::exchange(other.delete_, nullptr);
        }
        return *this;
    }

    ~Engine_handle() { reset(); }

    void reset() noexcept {
        if (T* object = std::exchange(object_, nullptr)) {
            delete_(object);
        }
    }

    T* get() const noexcept { return object_; }

    T* operator->() const noexcept { return object_; }

    operator T*() const noexcept { return object_; }

private:
    T* object_ = nullptr;
    void (*delete_)(T*) noexcept = nullptr;
};

}  // namespace meridane::VRP
