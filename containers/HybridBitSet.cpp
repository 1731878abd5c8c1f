/*
 * Stores a set of ids from 0 to size_ - 1 as bits, in one dense word array or, in sparse mode, in
 * pages made on first use and found through a map. A change of mode empties the set and its size,
 * so set_sparse comes before reset. Pages leaving the map go to a spare list for reuse, and a
 * one-page cache shortens repeated lookups. Set operations run on whole words when both sets share
 * mode and size, else id by id. A non-empty range list answers test in place of the bits. The
 * iterator walks a page list made by its reset.
 */
#include "containers/HybridBitSet.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

namespace meridane {

namespace {

constexpr uint32_t kAllOnes = ~0u;
constexpr size_t kPageBytes = HybridBitSet::kPageWords * sizeof(uint32_t);
// Splits an id together with kPageShift: id >> kPageShift is the page number and id & kInPageMask
// the bit within that page. This works only while kPageBits is a power of two.
constexpr int64_t kInPageMask = HybridBitSet::kPageBits - 1;

// Sets bits from to last (inclusive) of a word array.
void set_bits(uint32_t* words, uint64_t from, uint64_t last) noexcept {
    const uint64_t firstWord = from >> 5;
    const uint64_t lastWord = last >> 5;
    // Both masks shift by 0 to 31, since a shift by 32 would be undefined. For bits 5 to 40,
    // firstMask is 0xFFFFFFE0 in word 0 and lastMask is 0xFFFFFFFF >> 23 = 0x1FF in word 1, which
    // covers bits 32 to 40.
    const uint32_t firstMask = kAllOnes << (from & 31);
    const uint32_t lastMask = kAllOnes >> (31 - (last & 31));
    if (firstWord == lastWord) {
        words[firstWord] |= firstMask & lastMask;
        return;
    }
    words[firstWord] |= firstMask;
    for (uint64_t w = firstWord + 1; w < lastWord; ++w) {
        words[w] = kAllOnes;
    }
    words[lastWord] |= lastMask;
}

// The first set bit at or after from in words 0 to wordCount - 1; -1 when none.
int64_t first_set_from(const uint32_t* words, uint64_t wordCount, uint64_t from) noexcept {
    uint64_t w = from >> 5;
    if (w >= wordCount) {
        return -1;
    }
    // Bits below from are masked off in the first word only; later words count in full. With from
    // = 37 the search starts in word 1 with its bits 0 to 4 cleared.
    uint32_t word = words[w] & (kAllOnes << (from & 31));
    while (word == 0) {
        if (++w >= wordCount) {
            return -1;
        }
        word = words[w];
    }
    return static_cast<int64_t>(w * 32 + std::countr_zero(word));
}

// The last set bit at or before from; -1 when none.
int64_t last_set_at_or_before(const uint32_t* words, uint64_t from) noexcept {
    // There is no upper bound check here, so from must lie inside the array.
    uint64_t w = from >> 5;
    uint32_t word = words[w] & (kAllOnes >> (31 - (from & 31)));
    while (word == 0) {
        if (w == 0) {
            return -1;
        }
        word = words[--w];
    }
    // The word is not zero here, so countl_zero is at most 31. A word holding just bit 3 has 28
    // leading zeros, and 31 - 28 gives back 3.
    return static_cast<int64_t>(w * 32 + 31 - std::countl_zero(word));
}

}  // namespace

HybridBitSet::~HybridBitSet() {
    clear();
}

// Changing the mode drops the bits, the ranges, the size and row_width_, so ids are ignored until
// reset gives a size again. Passing the current mode keeps the contents.
void HybridBitSet::set_sparse(bool sparse) noexcept {
    if (sparse != sparse_) {
        clear();
        sparse_ = sparse;
    }
}

void HybridBitSet::forget_cached_page() const noexcept {
    cached_page_ = nullptr;
    cached_page_number_ = -1;
}

// Only hits are cached. A miss is looked up again next time, so adding a page cannot leave a stale
// "absent" answer behind. The map holds pointers, so a rehash does not move the page the cache
// points to. Const queries such as test_bit write the cache too, so sharing a set between threads
// needs a lock outside.
uint32_t* HybridBitSet::find_page(uint64_t number) const noexcept {
    if (cached_page_ && cached_page_number_ == static_cast<int64_t>(number)) {
        return cached_page_;
    }
    const auto it = pages_.find(number);
    if (it == pages_.end()) {
        return nullptr;
    }
    cached_page_ = it->second;
    cached_page_number_ = static_cast<int64_t>(number);
    return it->second;
}

// Spare pages still hold the bits of their former use. Pass zeroed = false only when the caller
// overwrites the whole page at once.
uint32_t* HybridBitSet::take_page(bool zeroed) {
    if (!spare_pages_.empty()) {
        uint32_t* page = spare_pages_.back();
        spare_pages_.pop_back();
        if (zeroed) {
            std::memset(page, 0, kPageBytes);
        }
        return page;
    }
    void* block = zeroed ? platform::mem::AllocateZeroed(kPageBytes) : platform::mem::Allocate(kPageBytes);
    if (!block) {
        // Reported rather than written through: the owners map the exception to their out-of-memory result.
        throw std::bad_alloc();
    }
    return static_cast<uint32_t*>(block);
}

// The number must not be in the map yet: emplace would keep the old page and the returned one
// would belong to no one. Callers look it up first or fill an emptied map.
uint32_t* HybridBitSet::add_page(uint64_t number, bool zeroed) {
    uint32_t* page = take_page(zeroed);
    try {
        pages_.emplace(number, page);
    } catch (...) {
        // The page is not in the map yet, so without this it would be lost when emplace throws.
        keep_spare(page);
        throw;
    }
    return page;
}

uint32_t* HybridBitSet::page_for_write(uint64_t number) {
    uint32_t* page = find_page(number);
    // An absent page stands for zero bits, so a page made for a partial write has to start zeroed.
    return page ? page : add_page(number, true);
}

// Takes ownership of the page. When the list cannot grow the page is freed instead, which lets the
// noexcept callers drop pages without handling a failure.
void HybridBitSet::keep_spare(uint32_t* page) noexcept {
    try {
        spare_pages_.push_back(page);
    } catch (const std::bad_alloc&) {
        platform::mem::Free(page);
    }
}

void HybridBitSet::release_all_pages() noexcept {
    for (const auto& [number, page] : pages_) {
        keep_spare(page);
    }
    pages_.clear();
    // A page on the spare list may come back under another number. A cache entry left in place
    // would then answer for the old number with the new page's bits.
    forget_cached_page();
}

void HybridBitSet::free_spare_pages() noexcept {
    for (uint32_t* page : spare_pages_) {
        platform::mem::Free(page);
    }
    spare_pages_.clear();
}

void HybridBitSet::free_words() noexcept {
    platform::mem::Free(words_);
    words_ = nullptr;
    word_count_ = 0;
}

void HybridBitSet::reset(int64_t n) {
    n = std::max<int64_t>(n, 0);
    ranges_.clear();
    if (sparse_) {
        // Sparse mode allocates nothing for the new size. The old pages become spares, so
        // refilling the set can do without new allocations.
        free_words();
        release_all_pages();
        size_ = n;
        return;
    }
    // This order matters: the first call moves the pages to the spare list and the second frees
    // that list.
    release_all_pages();
    free_spare_pages();
    // Rounds up without computing n + 31, which could overflow for a very large n. For n = 70 this
    // is 2 + 1 = 3 words.
    const auto wordCount = static_cast<uint64_t>(n / 32 + (n % 32 != 0));
    // The array has room for at least size_ bits, so a size no larger than that reuses it and
    // clears just the words now needed.
    if (words_ && n <= size_) {
        std::memset(words_, 0, wordCount * sizeof(uint32_t));
    } else {
        free_words();
        // Set before the allocation, so that a throw leaves an empty set: no words, word_count_ 0
        // and size_ 0. Otherwise test_bit would accept ids and read through a null pointer.
        size_ = 0;
        if (wordCount > 0) {
            // Guards the byte count below against wrapping where size_t has 32 bits.
            if (wordCount > std::numeric_limits<size_t>::max() / sizeof(uint32_t)) {
                throw std::bad_alloc();
            }
            words_ = static_cast<uint32_t*>(platform::mem::AllocateZeroed(wordCount * sizeof(uint32_t)));
            if (!words_) {
                throw std::bad_alloc();
            }
        }
    }
    word_count_ = wordCount;
    size_ = n;
}

void HybridBitSet::clear() noexcept {
    free_words();
    release_all_pages();
    free_spare_pages();
    ranges_.clear();
    size_ = 0;
    row_width_ = 0;
}

// Unlike clear, this keeps the size, the mode and row_width_, so ids can be set again without a
// reset. Sparse pages become spares.
void HybridBitSet::clear_bits() noexcept {
    ranges_.clear();
    if (sparse_) {
        release_all_pages();
    } else if (words_) {
        std::memset(words_, 0, word_count_ * sizeof(uint32_t));
    }
}

void HybridBitSet::assign(const HybridBitSet& other) {
    if (&other == this) {
        return;
    }
    // The self-check above has to come first, because this would wipe the source as well. It also
    // zeroes row_width_, which both branches copy afterwards.
    clear();
    if (other.sparse_) {
        sparse_ = true;
        word_count_ = other.word_count_;
        size_ = other.size_;
        row_width_ = other.row_width_;
        pages_.reserve(other.pages_.size());
        for (const auto& [number, page] : other.pages_) {
            // The copy fills the whole page, so it need not be zeroed first.
            std::memcpy(add_page(number, false), page, kPageBytes);
        }
        return;
    }
    sparse_ = false;
    reset(other.size_);
    if (word_count_ > 0) {
        std::memcpy(words_, other.words_, word_count_ * sizeof(uint32_t));
    }
    row_width_ = other.row_width_;
}

// Sorts the ranges by start and joins them in place, leaving them ascending and disjoint, as the
// binary search in test requires. For example (5,7), (1,2), (3,4), (10,12) becomes (1,7), (10,12).
void HybridBitSet::merge_ranges() noexcept {
    std::sort(ranges_.begin(), ranges_.end(),
              [](const Range& a, const Range& b) { return a.first < b.first; });
    size_t stored = 0;
    for (size_t i = 0; i < ranges_.size();) {
        Range merged = ranges_[i++];
        // The next pair joins when it overlaps or touches (first <= last + 1, kept clear of overflow).
        while (i < ranges_.size() &&
               (ranges_[i].first <= merged.second || (merged.second < std::numeric_limits<int64_t>::max() &&
                                                      ranges_[i].first == merged.second + 1))) {
            merged.second = std::max(merged.second, ranges_[i].second);
            ++i;
        }
        // stored stays below i, so this write never hits a range that is still unread. The resize
        // afterwards can only shrink the list.
        ranges_[stored++] = merged;
    }
    ranges_.resize(stored);
}

// Looks at the bits alone and ignores ranges_. Ids outside 0 to size_ - 1 count as not set, which
// lets the set operations probe a smaller set without checking first.
bool HybridBitSet::test_bit(int64_t id) const noexcept {
    if (id < 0 || id >= size_) {
        return false;
    }
    const auto u = static_cast<uint64_t>(id);
    if (!sparse_) {
        return (words_[u >> 5] >> (u & 31)) & 1u;
    }
    const uint32_t* page = find_page(u >> kPageShift);
    if (!page) {
        return false;
    }
    const uint64_t bit = u & kInPageMask;
    return (page[bit >> 5] >> (bit & 31)) & 1u;
}

bool HybridBitSet::test(int64_t id) const noexcept {
    if (!ranges_.empty()) {
        // The range holding id, if any, is the first one starting at id or the one before it.
        const auto it =
            std::lower_bound(ranges_.begin(), ranges_.end(), id,
                             [](const Range& range, int64_t value) { return range.first < value; });
        if (it != ranges_.end() && it->first == id) {
            return true;
        }
        // With ranges (1,7) and (10,12), id 11 finds no range starting at or after it, so (10,12)
        // is checked and holds it. Id 8 finds (10,12), steps back to (1,7) and fails, as 8 > 7.
        return it != ranges_.begin() && id <= std::prev(it)->second;
    }
    return test_bit(id);
}

// Ids outside the size are ignored, not reported. In sparse mode the first id in a page allocates
// it, so this can throw std::bad_alloc.
void HybridBitSet::set(int64_t id) {
    if (id < 0 || id >= size_) {
        return;
    }
    const auto u = static_cast<uint64_t>(id);
    if (!sparse_) {
        words_[u >> 5] |= 1u << (u & 31);
        return;
    }
    uint32_t* page = page_for_write(u >> kPageShift);
    const uint64_t bit = u & kInPageMask;
    page[bit >> 5] |= 1u << (bit & 31);
}

// Never creates a page, since an absent one is already zero. A page whose last bit goes stays in
// the map, so a mapped page may be entirely zero.
void HybridBitSet::reset_bit(int64_t id) noexcept {
    if (id < 0 || id >= size_) {
        return;
    }
    const auto u = static_cast<uint64_t>(id);
    if (!sparse_) {
        words_[u >> 5] &= ~(1u << (u & 31));
        return;
    }
    uint32_t* page = find_page(u >> kPageShift);
    if (page) {
        const uint64_t bit = u & kInPageMask;
        page[bit >> 5] &= ~(1u << (bit & 31));
    }
}

void HybridBitSet::flip_bit(int64_t id) {
    if (test_bit(id)) {
        reset_bit(id);
    } else {
        set(id);
    }
}

void HybridBitSet::set_many(std::span<const int64_t> ids) {
    for (const int64_t id : ids) {
        set(id);
    }
}

void HybridBitSet::set_many_offset(int64_t offset, std::span<const int32_t> ids) {
    for (const int32_t id : ids) {
        int64_t cell;
        // A sum that overflows is skipped, just as set skips ids outside the size.
        if (!__builtin_add_overflow(offset, int64_t{id}, &cell)) {
            set(cell);
        }
    }
}

void HybridBitSet::reset_many(std::span<const int64_t> ids) noexcept {
    for (const int64_t id : ids) {
        reset_bit(id);
    }
}

// A range that is not wholly inside the set is ignored as a whole, not clipped. In sparse mode the
// two end pages are set in part and the pages between them are filled.
void HybridBitSet::set_range(int64_t first, int64_t last) {
    if (first < 0 || first > last || last >= size_) {
        return;
    }
    const auto from = static_cast<uint64_t>(first);
    const auto to = static_cast<uint64_t>(last);
    if (!sparse_) {
        set_bits(words_, from, to);
        return;
    }
    const uint64_t firstPage = from >> kPageShift;
    const uint64_t lastPage = to >> kPageShift;
    if (firstPage == lastPage) {
        set_bits(page_for_write(firstPage), from & kInPageMask, to & kInPageMask);
        return;
    }
    set_bits(page_for_write(firstPage), from & kInPageMask, kPageBits - 1);
    for (uint64_t number = firstPage + 1; number < lastPage; ++number) {
        uint32_t* page = find_page(number);
        if (!page) {
            // The fill below writes every word, so the page need not be zeroed.
            page = add_page(number, false);
        }
        std::fill_n(page, kPageWords, kAllOnes);
    }
    set_bits(page_for_write(lastPage), 0, to & kInPageMask);
}

// Whole words can be counted because the methods here keep the bits at or past size_ clear. Ids
// held in ranges_ are not included.
int64_t HybridBitSet::count() const noexcept {
    int64_t bits = 0;
    if (!sparse_) {
        for (uint64_t w = 0; w < word_count_; ++w) {
            bits += std::popcount(words_[w]);
        }
        return bits;
    }
    for (const auto& [number, page] : pages_) {
        for (size_t w = 0; w < kPageWords; ++w) {
            bits += std::popcount(page[w]);
        }
    }
    return bits;
}

// Returns the first set id after position, so a walk starts with -1 and passes each result back
// in. The first check also keeps position + 1 from overflowing.
int64_t HybridBitSet::next_set(int64_t position) const noexcept {
    if (position >= size_ - 1) {
        return -1;
    }
    int64_t p = position < 0 ? 0 : position + 1;
    // Reached with size 0 and a position below -1: for -5 the first check passes, p becomes 0 and
    // there is no id 0.
    if (p >= size_) {
        return -1;
    }
    if (!sparse_) {
        return first_set_from(words_, word_count_, static_cast<uint64_t>(p));
    }
    while (p < size_ && !pages_.empty()) {
        const auto number = static_cast<uint64_t>(p) >> kPageShift;
        if (const uint32_t* page = find_page(number)) {
            const int64_t bit = first_set_from(page, kPageWords, static_cast<uint64_t>(p) & kInPageMask);
            if (bit >= 0) {
                return static_cast<int64_t>(number << kPageShift) + bit;
            }
        }
        // Steps one page number at a time, so a wide gap costs a lookup per absent page. The
        // iterator goes through listed pages instead.
        p = static_cast<int64_t>((number + 1) << kPageShift);
    }
    return -1;
}

bool HybridBitSet::same_layout(const HybridBitSet& other) const noexcept {
    return sparse_ == other.sparse_ && size_ == other.size_;
}

// With differing mode or size, other's ids are added one by one. They come in ascending order, so
// the walk can stop at the first id that does not fit this set.
void HybridBitSet::unite(const HybridBitSet& other) {
    if (!same_layout(other)) {
        for (int64_t id = other.next_set(-1); id >= 0 && id < size_; id = other.next_set(id)) {
            set(id);
        }
        return;
    }
    if (!sparse_) {
        for (uint64_t w = 0; w < word_count_; ++w) {
            if (other.words_[w] != 0) {
                words_[w] |= other.words_[w];
            }
        }
        return;
    }
    // When other is this same set every page is found, so the map does not grow while it is being
    // iterated.
    for (const auto& [number, source] : other.pages_) {
        if (uint32_t* page = find_page(number)) {
            for (size_t w = 0; w < kPageWords; ++w) {
                page[w] |= source[w];
            }
        } else {
            std::memcpy(add_page(number, false), source, kPageBytes);
        }
    }
}

void HybridBitSet::intersect(const HybridBitSet& other) noexcept {
    if (!same_layout(other)) {
        // Walks this set's own ids, and those past other's size fail test_bit and are removed.
        // Clearing bits during the walk is fine because reset_bit leaves the pages in the map.
        for (int64_t id = next_set(-1); id >= 0; id = next_set(id)) {
            if (!other.test_bit(id)) {
                reset_bit(id);
            }
        }
        return;
    }
    if (!sparse_) {
        for (uint64_t w = 0; w < word_count_; ++w) {
            if (other.words_[w] != kAllOnes) {
                words_[w] &= other.words_[w];
            }
        }
        return;
    }
    if (&other == this) {
        return;
    }
    // The loop may move the cached page to the spare list, so the cache is dropped before it
    // starts.
    forget_cached_page();
    for (auto it = pages_.begin(); it != pages_.end();) {
        const auto source = other.pages_.find(it->first);
        if (source == other.pages_.end()) {
            // A page that other lacks is zero there, so the intersection of the two is empty.
            keep_spare(it->second);
            it = pages_.erase(it);
            continue;
        }
        for (size_t w = 0; w < kPageWords; ++w) {
            it->second[w] &= source->second[w];
        }
        ++it;
    }
}

void HybridBitSet::subtract(const HybridBitSet& other) noexcept {
    if (!same_layout(other)) {
        for (int64_t id = other.next_set(-1); id >= 0 && id < size_; id = other.next_set(id)) {
            reset_bit(id);
        }
        return;
    }
    if (!sparse_) {
        for (uint64_t w = 0; w < word_count_; ++w) {
            if (other.words_[w] != 0) {
                words_[w] &= ~other.words_[w];
            }
        }
        return;
    }
    // Pages found only in other are skipped: there is nothing here to remove.
    for (const auto& [number, source] : other.pages_) {
        if (uint32_t* page = find_page(number)) {
            for (size_t w = 0; w < kPageWords; ++w) {
                page[w] &= ~source[w];
            }
        }
    }
}

void HybridBitSet::exclusive_or(const HybridBitSet& other) {
    if (!same_layout(other)) {
        for (int64_t id = other.next_set(-1); id >= 0 && id < size_; id = other.next_set(id)) {
            flip_bit(id);
        }
        return;
    }
    if (!sparse_) {
        for (uint64_t w = 0; w < word_count_; ++w) {
            if (other.words_[w] != 0) {
                words_[w] ^= other.words_[w];
            }
        }
        return;
    }
    if (&other == this) {
        clear_bits();
        return;
    }
    for (const auto& [number, source] : other.pages_) {
        if (uint32_t* page = find_page(number)) {
            for (size_t w = 0; w < kPageWords; ++w) {
                page[w] ^= source[w];
            }
        } else {
            // The absent page counts as zeros, and zero XOR source is source, so a copy is enough.
            std::memcpy(add_page(number, false), source, kPageBytes);
        }
    }
}

void HybridBitSet::invert() {
    if (size_ == 0) {
        return;
    }
    const auto tailBits = static_cast<uint64_t>(size_) & 31;
    if (!sparse_) {
        for (uint64_t w = 0; w < word_count_; ++w) {
            words_[w] = ~words_[w];
        }
        if (tailBits != 0) {
            // Clears the bits past the size that the inversion has just set. With size 70,
            // tailBits is 6 and the mask 0xFFFFFFFF >> 26 = 0x3F keeps ids 64 to 69.
            words_[word_count_ - 1] &= kAllOnes >> (32 - tailBits);
        }
        return;
    }
    // Only the pages that can hold ids below the size; the last one is cut back to the size afterwards.
    const uint64_t lastPage = static_cast<uint64_t>(size_ - 1) >> kPageShift;
    // Absent pages become full ones, so afterwards a sparse set holds a page for every number up
    // to lastPage.
    for (uint64_t number = 0; number <= lastPage; ++number) {
        if (uint32_t* page = find_page(number)) {
            for (size_t w = 0; w < kPageWords; ++w) {
                page[w] = ~page[w];
            }
        } else {
            std::fill_n(add_page(number, false), kPageWords, kAllOnes);
        }
    }
    const uint64_t lastBit = static_cast<uint64_t>(size_ - 1) & kInPageMask;
    uint32_t* page = find_page(lastPage);
    const uint64_t lastWord = lastBit >> 5;
    // The loop has put lastPage in the map, so page is not null. With lastBit 69 the shift is 26
    // and bits 0 to 5 of word 2 stay; the words after it are zeroed below.
    page[lastWord] &= kAllOnes >> (31 - (lastBit & 31));
    std::fill(page + lastWord + 1, page + kPageWords, 0u);
}

// Keeps a pointer to the set, which must outlive the iteration, and lists the page numbers as they
// are now. Pages added later are not visited. As next holds on to a page pointer between calls,
// reset again after a change that takes pages out of the set.
void HybridBitSetIterator::reset(const HybridBitSet& set) {
    set_ = &set;
    page_numbers_.clear();
    list_index_ = -1;
    cached_list_index_ = -1;
    cached_page_ = nullptr;
    // position_ is the id last returned, so it starts one step outside the set: -1 forward, or the
    // size backward, from which next first tries size - 1.
    position_ = forward_ ? -1 : set.size_;
    if (!set.sparse_ || set.size_ == 0) {
        return;
    }
    const uint64_t lastPage = static_cast<uint64_t>(set.size_ - 1) >> HybridBitSet::kPageShift;
    try {
        for (const auto& entry : set.pages_) {
            if (entry.first <= lastPage) {
                page_numbers_.push_back(entry.first);
            }
        }
    } catch (...) {
        // No half-listed iteration: next answers -1 until a reset succeeds.
        set_ = nullptr;
        page_numbers_.clear();
        list_index_ = -1;
        throw;
    }
    if (forward_) {
        std::sort(page_numbers_.begin(), page_numbers_.end());
    } else {
        std::sort(page_numbers_.begin(), page_numbers_.end(), std::greater<>());
    }
    if (page_numbers_.empty()) {
        return;
    }
    list_index_ = 0;
    const auto first = static_cast<int64_t>(page_numbers_[0]);
    // Backward, the start is clamped to the size: the page's end may lie beyond the last id.
    position_ = forward_ ? (first << HybridBitSet::kPageShift) - 1
                         : std::min((first + 1) << HybridBitSet::kPageShift, set.size_);
}

int64_t HybridBitSetIterator::end_position() const noexcept {
    // The next step from here leaves the set; size - 1 forward keeps position + 1 from overflowing.
    return forward_ ? set_->size_ - 1 : 0;
}

int64_t HybridBitSetIterator::next() noexcept {
    if (!set_) {
        return -1;
    }
    const int64_t p = forward_ ? position_ + 1 : position_ - 1;
    if (p < 0 || p >= set_->size_) {
        return -1;
    }
    const int64_t id = set_->sparse_ ? next_sparse(p) : next_dense(p);
    // Parking at the end makes further calls return -1 without searching again.
    position_ = id >= 0 ? id : end_position();
    return id;
}

int64_t HybridBitSetIterator::next_dense(int64_t p) noexcept {
    const auto u = static_cast<uint64_t>(p);
    return forward_ ? first_set_from(set_->words_, set_->word_count_, u)
                    : last_set_at_or_before(set_->words_, u);
}

// The list is sorted in the walking direction and list_index_ only advances, so p jumps straight
// over page numbers that have no page. With no listed pages list_index_ is -1 and the loop does
// not run.
int64_t HybridBitSetIterator::next_sparse(int64_t p) noexcept {
    constexpr int32_t shift = HybridBitSet::kPageShift;
    const auto listed = static_cast<int64_t>(page_numbers_.size());
    while (list_index_ >= 0 && list_index_ < listed) {
        const auto number = static_cast<int64_t>(page_numbers_[list_index_]);
        const int64_t pageFirst = number << shift;
        const int64_t pageLast = std::min(pageFirst + kInPageMask, set_->size_ - 1);
        if (p < pageFirst || p > pageLast) {
            // p has left this page: start the next listed one at its first (or last) id.
            if (++list_index_ >= listed) {
                break;
            }
            const auto nextNumber = static_cast<int64_t>(page_numbers_[list_index_]);
            p = forward_ ? nextNumber << shift
                         : std::min((nextNumber << shift) + kInPageMask, set_->size_ - 1);
            continue;
        }
        // Looks the page up once per list entry; later calls that stay in the same page reuse the
        // pointer.
        if (cached_list_index_ != list_index_) {
            cached_page_ = set_->find_page(static_cast<uint64_t>(number));
            cached_list_index_ = list_index_;
        }
        if (cached_page_) {
            const auto bit = static_cast<uint64_t>(p - pageFirst);
            const int64_t found = forward_ ? first_set_from(cached_page_, HybridBitSet::kPageWords, bit)
                                           : last_set_at_or_before(cached_page_, bit);
            // The limit matters going forward, where the search may run to the end of a page that
            // reaches past the size. Going backward, the result is never above p.
            if (found >= 0 && pageFirst + found <= pageLast) {
                return pageFirst + found;
            }
        }
        // Nothing left in this page: move p out of it.
        p = forward_ ? pageLast + 1 : pageFirst - 1;
    }
    return -1;
}

}  // namespace meridane
