#include <algorithm>
#include <array>
#include <core/InplaceLower.hpp>
#include <cstddef>
#include <cstring>
#include <picohttp/TolowerAndSortHeaders.hpp>

namespace Kelo::Transport::PicoHttp {

namespace {

// Name order: bytes compared as unsigned values over the shorter length, then the shorter
// name first. An empty name reads no bytes, so a null pointer is never read. Most names
// differ in their first byte, which is compared here before memcmp is called for the rest.
bool NameLess(PhrHeader const& a, PhrHeader const& b) noexcept {
    std::size_t const common = std::min(a.nameLen, b.nameLen);
    if (common != 0) {
        auto const x = static_cast<unsigned char>(a.name[0]);
        auto const y = static_cast<unsigned char>(b.name[0]);
        if (x != y) {
            return x < y;
        }
        int const order = std::memcmp(a.name + 1, b.name + 1, common - 1);
        if (order != 0) {
            return order < 0;
        }
    }
    return a.nameLen < b.nameLen;
}

// Ranges of at most this many entries are sorted by insertion, which beats merging there.
constexpr std::size_t InsertionSortLimit = 12;

// Stable: an entry moves left only past entries whose names are greater.
void InsertionSort(PhrHeader* first, PhrHeader* last) noexcept {
    if (first == last) {
        return;
    }
    for (PhrHeader* next = first + 1; next != last; ++next) {
        if (!NameLess(*next, next[-1])) {
            continue;
        }
        PhrHeader const moving = *next;
        PhrHeader* hole = next;
        do {
            *hole = hole[-1];
            --hole;
        } while (hole != first && NameLess(moving, hole[-1]));
        *hole = moving;
    }
}

// Stable merge sort of [first, last). `buffer` holds the left half of any range it merges,
// at most (last - first + 1) / 2 entries.
void MergeSort(PhrHeader* first, PhrHeader* last, PhrHeader* buffer) noexcept {
    auto const size = static_cast<std::size_t>(last - first);
    if (size <= InsertionSortLimit) {
        InsertionSort(first, last);
        return;
    }
    PhrHeader* const middle = first + (size + 1) / 2;
    MergeSort(first, middle, buffer);
    MergeSort(middle, last, buffer);
    if (!NameLess(*middle, middle[-1])) {
        return; // the halves are already in order
    }
    PhrHeader* const bufferEnd = std::copy(first, middle, buffer);
    PhrHeader* left = buffer;
    PhrHeader* right = middle;
    PhrHeader* out = first;
    while (left != bufferEnd && right != last) {
        // On equal names the left entry goes first, which keeps the sort stable.
        *out++ = NameLess(*right, *left) ? *right++ : *left++;
    }
    // What is left of the right half already stands in place.
    std::copy(left, bufferEnd, out);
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
    const char* name = nullptr;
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

    // Pass 2: a stable sort that needs no heap. Half of the capacity, rounded up, is the most
    // that the merge sort keeps aside.
    if (count > 1) {
        std::array<PhrHeader, (PhrHeaderCapacity + 1) / 2> buffer;
        MergeSort(first, last, buffer.data());
    }
}

} // namespace Kelo::Transport::PicoHttp
