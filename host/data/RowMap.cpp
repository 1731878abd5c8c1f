#include "host/data/RowMap.h"

#include <algorithm>

namespace host {

namespace {

constexpr size_t kDenseSlack = 64;

}  // namespace

bool RowMap::DenseCandidate(LONG oid) const noexcept {
    return oid >= 1 && static_cast<size_t>(oid) <= std::max(dense_.size(), 2 * count_ + kDenseSlack);
}

LONG RowMap::LastOid() const noexcept {
    for (size_t i = dense_.size(); i > 0; --i) {
        if (dense_[i - 1].present) {
            return sparse_.empty() ? static_cast<LONG>(i)
                                   : std::max(static_cast<LONG>(i), sparse_.rbegin()->first);
        }
    }
    return sparse_.empty() ? 0 : sparse_.rbegin()->first;
}

const RowMap::Row* RowMap::Find(LONG oid) const noexcept {
    if (oid >= 1 && static_cast<size_t>(oid) <= dense_.size() &&
        dense_[static_cast<size_t>(oid) - 1].present) {
        return &dense_[static_cast<size_t>(oid) - 1].row;
    }
    if (sparse_.empty()) {
        return nullptr;
    }
    const auto it = sparse_.find(oid);
    return it == sparse_.end() ? nullptr : &it->second;
}

RowMap::Row& RowMap::SlotFor(LONG oid) {
    if (!sparse_.empty()) {
        // An id kept in the map before the vector reached it stays there.
        if (const auto it = sparse_.find(oid); it != sparse_.end()) {
            return it->second;
        }
    }
    if (!DenseCandidate(oid)) {
        const auto [it, added] = sparse_.try_emplace(oid);
        count_ += added ? 1 : 0;
        return it->second;
    }
    const size_t index = static_cast<size_t>(oid) - 1;
    if (index >= dense_.size()) {
        // Grows by doubling within the bound, so that adding rows in id order costs constant time each.
        const size_t bound = std::max(dense_.size(), 2 * count_ + kDenseSlack);
        dense_.resize(std::max(index + 1, std::min(2 * dense_.size(), bound)));
    }
    DenseSlot& slot = dense_[index];
    if (!slot.present) {
        slot.present = true;
        ++count_;
    }
    return slot.row;
}

bool RowMap::Erase(LONG oid) noexcept {
    if (oid >= 1 && static_cast<size_t>(oid) <= dense_.size() &&
        dense_[static_cast<size_t>(oid) - 1].present) {
        DenseSlot& slot = dense_[static_cast<size_t>(oid) - 1];
        slot.present = false;
        Row().swap(slot.row);
        --count_;
        return true;
    }
    if (sparse_.erase(oid) == 0) {
        return false;
    }
    --count_;
    return true;
}

void RowMap::Clear() noexcept {
    // The room goes too: an emptied table holds no memory for the rows it had.
    Dense().swap(dense_);
    sparse_.clear();
    count_ = 0;
}

}  // namespace host
