#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <core/InplaceLower.hpp>
#include <picohttp/TolowerAndSortHeaders.hpp>

namespace Kelo::Transport::PicoHttp {

namespace {

// Name order: bytes compared as unsigned values over the shorter length, then the shorter
// name first. An empty name reads no bytes, so a null pointer is never read.
bool NameLess(PhrHeader const& a, PhrHeader const& b) noexcept {
    std::size_t const common = std::min(a.nameLen, b.nameLen);
    if (common != 0) {
        int const order = std::memcmp(a.name, b.name, common);
        if (order != 0) {
            return order < 0;
        }
    }
    return a.nameLen < b.nameLen;
}

// What the sort moves: two numbers that order most names by themselves, and the entry's
// place. `high` holds the name's bytes 0 to 7 and `low` its bytes 8 to 15, first byte most
// significant, a shorter name padded with zero bytes. Padding sorts below every byte, so
// keys whose numbers differ order their names as NameLess does; equal numbers leave the
// order to NameLess.
struct SortKey {
    std::uint64_t high;
    std::uint64_t low;
    std::size_t index;
};

template <typename Word>
Word BigEndianAt(char const* bytes) noexcept {
    Word word = 0;
    std::memcpy(&word, bytes, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if constexpr (sizeof(Word) == 8) {
        word = __builtin_bswap64(word);
    } else {
        word = __builtin_bswap32(word);
    }
#endif
    return word;
}

// The first eight of `size` bytes (all of them when there are fewer, followed by zero bytes),
// first byte most significant. Reads only those bytes, with at most three loads.
std::uint64_t LeadingWord(char const* bytes, std::size_t size) noexcept {
    if (size >= 8) {
        return BigEndianAt<std::uint64_t>(bytes);
    }
    if (size >= 4) {
        // Two loads of four bytes, which overlap: there are fewer than eight.
        std::uint64_t const head = BigEndianAt<std::uint32_t>(bytes);
        std::uint64_t const tail = BigEndianAt<std::uint32_t>(bytes + size - 4);
        return head << 32 | tail << (8 * (8 - size));
    }
    if (size > 0) {
        // Bytes 0, size / 2 and size - 1 are all the bytes there are.
        auto const at = [bytes](std::size_t i) {
            return std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * (7 - i));
        };
        return at(0) | at(size / 2) | at(size - 1);
    }
    return 0;
}

// Orders keys by the names of their entries.
class KeyLess {
public:
    explicit KeyLess(PhrHeader const* entries) noexcept : entries_(entries) {}

    bool operator()(SortKey const& a, SortKey const& b) const noexcept {
        if (a.high != b.high) {
            return a.high < b.high;
        }
        if (a.low != b.low) {
            return a.low < b.low;
        }
        return NameLess(entries_[a.index], entries_[b.index]);
    }

private:
    PhrHeader const* entries_;
};

// Ranges of at most this many keys are sorted by insertion, which beats merging there.
constexpr std::size_t InsertionSortLimit = 12;

// Stable: a key moves left only past keys whose names are greater.
void InsertionSort(SortKey* first, SortKey* last, KeyLess const& less) noexcept {
    if (first == last) {
        return;
    }
    for (SortKey* next = first + 1; next != last; ++next) {
        if (!less(*next, next[-1])) {
            continue;
        }
        SortKey const moving = *next;
        SortKey* hole = next;
        do {
            *hole = hole[-1];
            --hole;
        } while (hole != first && less(moving, hole[-1]));
        *hole = moving;
    }
}

// Stable merge sort of [first, last). `buffer` holds the left half of any range it merges,
// at most (last - first + 1) / 2 keys.
void MergeSort(SortKey* first, SortKey* last, SortKey* buffer, KeyLess const& less) noexcept {
    auto const size = static_cast<std::size_t>(last - first);
    if (size <= InsertionSortLimit) {
        InsertionSort(first, last, less);
        return;
    }
    SortKey* const middle = first + (size + 1) / 2;
    MergeSort(first, middle, buffer, less);
    MergeSort(middle, last, buffer, less);
    if (!less(*middle, middle[-1])) {
        return; // the halves are already in order
    }
    SortKey* const bufferEnd = std::copy(first, middle, buffer);
    SortKey* left = buffer;
    SortKey* right = middle;
    SortKey* out = first;
    while (left != bufferEnd && right != last) {
        // On equal names the left key goes first, which keeps the sort stable.
        *out++ = less(*right, *left) ? *right++ : *left++;
    }
    // What is left of the right half already stands in place.
    std::copy(left, bufferEnd, out);
}

// Sorts [first, last) stably by name: the keys are sorted, then the entries put in their
// order. Keys are smaller than entries, and most compare without reading a name.
void SortByName(PhrHeader* first, PhrHeader* last) noexcept {
    auto const count = static_cast<std::size_t>(last - first);
    std::array<SortKey, PhrHeaderCapacity> keys;
    for (std::size_t i = 0; i < count; ++i) {
        PhrHeader const& entry = first[i];
        std::uint64_t const low =
            entry.nameLen > 8 ? LeadingWord(entry.name + 8, entry.nameLen - 8) : 0;
        keys[i] = SortKey{LeadingWord(entry.name, entry.nameLen), low, i};
    }
    // Half of the capacity, rounded up, is the most that the merge sort keeps aside.
    std::array<SortKey, (PhrHeaderCapacity + 1) / 2> buffer;
    MergeSort(keys.data(), keys.data() + count, buffer.data(), KeyLess(first));

    std::array<PhrHeader, PhrHeaderCapacity> sorted;
    for (std::size_t i = 0; i < count; ++i) {
        sorted[i] = first[keys[i].index];
    }
    std::copy(sorted.data(), sorted.data() + count, first);
}

} // namespace

void TolowerAndSortHeaders(PhrHeaders& headers) {
    // The parser never counts more than the capacity; a larger count must still not take the
    // passes past the array.
    std::size_t const count = std::min(headers.count, PhrHeaderCapacity);
    if (count == 0) {
        return;
    }
    PhrHeader* const first = headers.entries.data();
    PhrHeader* const last = first + count;

    // Pass 1: lower-case every name as it arrived, and give continuation lines the name of
    // the header they continue. An exception from InplaceLower leaves the entries before the
    // current one done and nothing moved.
    char const* name = nullptr;
    std::size_t nameLen = 0;
    for (PhrHeader* entry = first; entry != last; ++entry) {
        Kelo::InplaceLower(boost::string_view(entry->name, entry->nameLen));
        if (entry->nameLen == 0) {
            entry->name = name;
            entry->nameLen = nameLen;
        }
        name = entry->name;
        nameLen = entry->nameLen;
    }

    // Pass 2: a stable sort that needs no heap.
    if (count > 1) {
        SortByName(first, last);
    }
}

} // namespace Kelo::Transport::PicoHttp
