#pragma once

// The rows of a table by object id, in ascending object id. Ids from 1 up to a bound that the row count
// justifies live in a vector indexed by id, so that finding, adding and walking rows costs no tree; any other
// id (zero, negative, or far beyond the rows there are) lives in an ordered map beside it, so that no id read
// from outside sizes an allocation beyond what the rows justify. A walk merges both in id order.
//
// Adding, replacing and removing rows may move the rows of the vector: a pointer or iterator into the map is
// good only until the next change.

#include <cstddef>
#include <map>
#include <type_traits>
#include <utility>

#include "host/core/storage.h"
#include "platform/com/types.h"
#include "platform/hxcore/variant.h"

namespace host {

class RowMap {
public:
    using Row = Vector<HxCore::Variant>;

private:
    struct DenseSlot {
        bool present = false;
        Row row;
    };

    using Dense = Vector<DenseSlot>;
    using Sparse = std::map<LONG, Row, std::less<>, platform::mem::Allocator<std::pair<const LONG, Row>>>;

public:
    template <bool Const>
    class Iterator {
    public:
        using RowRef = std::conditional_t<Const, const Row&, Row&>;
        using Owner = std::conditional_t<Const, const RowMap, RowMap>;
        using SparseIterator = std::conditional_t<Const, Sparse::const_iterator, Sparse::iterator>;

        struct Item {
            LONG first;
            RowRef second;
        };

        struct Arrow {
            Item item;

            const Item* operator->() const noexcept { return &item; }
        };

        Iterator(Owner* owner, size_t dense, SparseIterator sparse) noexcept
            : owner_(owner),
              dense_(dense),
              sparse_(sparse) {
            SkipAbsent();
        }

        Item operator*() const noexcept {
            if (FromDense()) {
                return Item{static_cast<LONG>(dense_ + 1), owner_->dense_[dense_].row};
            }
            return Item{sparse_->first, sparse_->second};
        }

        Arrow operator->() const noexcept { return Arrow{**this}; }

        Iterator& operator++() noexcept {
            if (FromDense()) {
                ++dense_;
                SkipAbsent();
            } else {
                ++sparse_;
            }
            return *this;
        }

        bool operator==(const Iterator& other) const noexcept {
            return dense_ == other.dense_ && sparse_ == other.sparse_;
        }

    private:
        // Whether the current row is the vector's: its id is below the map's next one.
        bool FromDense() const noexcept {
            return dense_ < owner_->dense_.size() &&
                   (sparse_ == owner_->sparse_.end() || static_cast<LONG>(dense_ + 1) < sparse_->first);
        }

        void SkipAbsent() noexcept {
            while (dense_ < owner_->dense_.size() && !owner_->dense_[dense_].present) {
                ++dense_;
            }
        }

        Owner* owner_;
        size_t dense_;
        SparseIterator sparse_;
    };

    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    iterator begin() noexcept { return iterator(this, 0, sparse_.begin()); }

    iterator end() noexcept { return iterator(this, dense_.size(), sparse_.end()); }

    const_iterator begin() const noexcept { return const_iterator(this, 0, sparse_.begin()); }

    const_iterator end() const noexcept { return const_iterator(this, dense_.size(), sparse_.end()); }

    // The first row whose id is above oid.
    const_iterator upper_bound(LONG oid) const noexcept {
        const size_t first = oid <= 0 ? 0 : std::min(dense_.size(), static_cast<size_t>(oid));
        return const_iterator(this, first, sparse_.upper_bound(oid));
    }

    size_t size() const noexcept { return count_; }

    bool empty() const noexcept { return count_ == 0; }

    // The largest id of a row; 0 when there is none.
    LONG LastOid() const noexcept;

    const Row* Find(LONG oid) const noexcept;

    // The row of oid, added empty when there is none; an existing row is left as it is. Throws
    // std::bad_alloc, leaving the map as it was.
    Row& SlotFor(LONG oid);

    bool Erase(LONG oid) noexcept;

    void Clear() noexcept;

    // The slots of the vector, for tests of its bound.
    size_t DenseSlots() const noexcept { return dense_.size(); }

private:
    // Whether oid is kept in the vector once it has room for it: ids up to twice the rows (and a few more),
    // so the vector never outgrows what the rows justify.
    bool DenseCandidate(LONG oid) const noexcept;

    Dense dense_;
    Sparse sparse_;
    size_t count_ = 0;
};

}  // namespace host
