#pragma once

#include "vrp/engine/model/Stop.h"

namespace meridane::VRP {

// Trial clones of an order stop and, for the second order of a pair, of its first order's stop, linked to
// each other and held by no sequence, so that evaluations may place them anywhere. Released with the object.
class Pair_clone {
public:
    Pair_clone() noexcept = default;

    ~Pair_clone() { reset(); }

    Pair_clone(const Pair_clone&) = delete;
    Pair_clone& operator=(const Pair_clone&) = delete;

    // False (nothing held) when a pool is exhausted.
    bool make(const Order_stop& source) noexcept {
        reset();
        stop = Unheld(source);
        if (!stop) {
            return false;
        }
        if (source.related_before_stop) {
            first = Unheld(*source.related_before_stop);
            if (!first) {
                reset();
                return false;
            }
            stop->related_before_stop = first;
            first->related_after_stop = stop;
        }
        return true;
    }

    void reset() noexcept {
        for (Order_stop** held : {&stop, &first}) {
            if (*held) {
                (*held)->drop_ref();
                *held = nullptr;
            }
        }
    }

    Order_stop* stop = nullptr;
    Order_stop* first = nullptr;

private:
    static Order_stop* Unheld(const Order_stop& source) noexcept {
        auto* copy = static_cast<Order_stop*>(source.clone(nullptr));
        if (copy) {
            copy->owner_ = nullptr;
            copy->position = kNoIndex;
        }
        return copy;
    }
};

}  // namespace meridane::VRP
