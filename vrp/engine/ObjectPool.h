#pragma once

#include <cstddef>
#include <cstdint>

#include "containers/BlockPool.h"

namespace meridane::VRP {

// A block pool of one kind of engine object with its live and created counts. Slots go back on the free
// list when an object is given back; memory returns to the heap only with the pool.
class Object_pool {
public:
    explicit Object_pool(size_t slotSize) noexcept : pool_(slotSize) {}

    void* take() noexcept {
        void* slot = pool_.allocate();
        if (slot) {
            ++live_;
            ++created_;
        }
        return slot;
    }

    void give(void* slot) noexcept {
        pool_.release(slot);
        --live_;
    }

    // Frees every block; the caller has torn down what lived in them.
    void free_all() noexcept {
        pool_.free_all();
        live_ = 0;
    }

    int32_t live() const noexcept { return live_; }

    int32_t created() const noexcept { return created_; }

private:
    BlockPool pool_;
    int32_t live_ = 0;
    int32_t created_ = 0;
};

}  // namespace meridane::VRP
