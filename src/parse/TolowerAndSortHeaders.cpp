#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <core/InplaceLower.hpp>
#include <picohttp/TolowerAndSortHeaders.hpp>

namespace Kelo::Transport::PicoHttp {

namespace {

// Name order as a three-way comparison: bytes compared as unsigned values over the shorter
// length, then the shorter name first. An empty name reads no bytes, so a null pointer is
// never read.
int NameOrder(PhrHeader const& a, PhrHeader const& b) noexcept {
    std::size_t const common = std::min(a.nameLen, b.nameLen);
    if (common != 0) {
        int const order = std::memcmp(a.name, b.name, common);
        if (order != 0) {
            return order;
        }
    }
    return a.nameLen < b.nameLen ? -1 : a.nameLen > b.nameLen ? 1 : 0;
}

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
// first byte most significant. Reads only those bytes, with at most three loads. Inline, so
// that building the keys of a record costs no call per entry.
inline std::uint64_t LeadingWord(char const* bytes, std::size_t size) noexcept {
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

// What the sort moves: one number per entry. Seven bytes of its name from some offset on, first
// byte most significant and zero bytes past the name's end, then the entry's index in the
// lowest byte. Keys whose name bytes differ order those bytes as NameOrder does (a zero byte
// past the end sorts below every byte); keys with the same name bytes order by arrival. So
// the keys of distinct entries always differ, and one comparison of two numbers orders most
// names.
using Key = std::uint64_t;
constexpr std::size_t KeyNameBytes = 7;
constexpr Key IndexBits = 0xff;
static_assert(PhrHeaderCapacity <= IndexBits, "an entry's index must fit below its name bytes");

Key KeyAt(PhrHeader const& entry, std::size_t offset, std::size_t index) noexcept {
    std::uint64_t const bytes =
        entry.nameLen > offset ? LeadingWord(entry.name + offset, entry.nameLen - offset) : 0;
    return (bytes & ~IndexBits) | index;
}

std::size_t IndexOf(Key key) noexcept { return static_cast<std::size_t>(key & IndexBits); }

bool SameNameBytes(Key a, Key b) noexcept { return (a ^ b) <= IndexBits; }

struct KeyOrder {
    bool operator()(Key a, Key b) const noexcept { return a < b; }
};

// Stable: a key moves left only past keys that `less` puts after it.
template <typename Less>
void InsertionSort(Key* first, Key* last, Less const& less) noexcept {
    for (Key* next = first + 1; next < last; ++next) {
        Key const moving = *next;
        Key* hole = next;
        while (hole != first && less(moving, hole[-1])) {
            *hole = hole[-1];
            --hole;
        }
        *hole = moving;
    }
}

// Ranges of at most this many keys are sorted by insertion, which beats merging there.
constexpr std::size_t InsertionSortLimit = 16;

// Stable merge sort of [first, last). `buffer` holds the left half of any range it merges,
// at most (last - first + 1) / 2 keys.
template <typename Less>
void MergeSort(Key* first, Key* last, Key* buffer, Less const& less) noexcept {
    auto const size = static_cast<std::size_t>(last - first);
    if (size <= InsertionSortLimit) {
        InsertionSort(first, last, less);
        return;
    }
    Key* const middle = first + (size + 1) / 2;
    MergeSort(first, middle, buffer, less);
    MergeSort(middle, last, buffer, less);
    if (!less(*middle, middle[-1])) {
        return; // the halves are already in order
    }
    Key* const bufferEnd = std::copy(first, middle, buffer);
    Key* left = buffer;
    Key* right = middle;
    Key* out = first;
    while (left != bufferEnd && right != last) {
        // On equal keys the left one goes first, which keeps the sort stable.
        *out++ = less(*right, *left) ? *right++ : *left++;
    }
    // What is left of the right half already stands in place.
    std::copy(left, bufferEnd, out);
}

void CompareExchange(Key& a, Key& b) noexcept {
    Key const low = a < b ? a : b;
    Key const high = a < b ? b : a;
    a = low;
    b = high;
}

// Sorts eight keys with a sorting network of 19 comparisons, which the compiler keeps in
// registers and without branches: faster than insertion from about six keys on.
void SortEight(Key* keys) noexcept {
    Key k0 = keys[0], k1 = keys[1], k2 = keys[2], k3 = keys[3];
    Key k4 = keys[4], k5 = keys[5], k6 = keys[6], k7 = keys[7];
    CompareExchange(k0, k2);
    CompareExchange(k1, k3);
    CompareExchange(k4, k6);
    CompareExchange(k5, k7);
    CompareExchange(k0, k4);
    CompareExchange(k1, k5);
    CompareExchange(k2, k6);
    CompareExchange(k3, k7);
    CompareExchange(k0, k1);
    CompareExchange(k2, k3);
    CompareExchange(k4, k5);
    CompareExchange(k6, k7);
    CompareExchange(k2, k4);
    CompareExchange(k3, k5);
    CompareExchange(k1, k4);
    CompareExchange(k3, k6);
    CompareExchange(k1, k2);
    CompareExchange(k3, k4);
    CompareExchange(k5, k6);
    keys[0] = k0;
    keys[1] = k1;
    keys[2] = k2;
    keys[3] = k3;
    keys[4] = k4;
    keys[5] = k5;
    keys[6] = k6;
    keys[7] = k7;
}

// Keys are distinct, so any sort of them is stable by name.
constexpr std::size_t SortedByNetwork = 16;

// Greater than the key of any entry: its index bits are all ones.
constexpr Key Greatest = ~Key{0};

// Sorts the `count` keys at `keys`, which has room for SortedByNetwork + 1 of them: the keys
// beyond `count` are overwritten. `buffer` holds half of `count`, rounded up, and at least
// nine keys.
void SortKeys(Key* keys, std::size_t count, Key* buffer) noexcept {
    if (count < 6 || count > SortedByNetwork) {
        MergeSort(keys, keys + count, buffer, KeyOrder());
        return;
    }
    // Padded to eight or sixteen keys, and one more that ends the right half of the merge
    // below.
    std::size_t const padded = count <= 8 ? 8 : 16;
    for (Key* pad = keys + count; pad != keys + padded; ++pad) {
        *pad = Greatest;
    }
    SortEight(keys);
    if (padded == 8) {
        return;
    }
    keys[16] = Greatest;
    SortEight(keys + 8);
    std::copy(keys, keys + 8, buffer);
    buffer[8] = Greatest;
    Key const* left = buffer;
    Key const* right = keys + 8;
    // Both halves end with a greatest key, so neither runs out before `count` keys are out.
    for (Key* out = keys; out != keys + count; ++out) {
        *out = *right < *left ? *right++ : *left++;
    }
}

// Whether the entry of `a` comes before the entry of `b`, for keys whose names agree before
// `offset`.
bool RestLess(PhrHeader const* entries, Key a, Key b, std::size_t offset) noexcept {
    PhrHeader const& x = entries[IndexOf(a)];
    PhrHeader const& y = entries[IndexOf(b)];
    if (x.nameLen <= offset && y.nameLen <= offset) {
        return x.nameLen < y.nameLen; // both names end within the bytes that agree
    }
    Key const xNext = KeyAt(x, offset, 0);
    Key const yNext = KeyAt(y, offset, 0);
    if (xNext != yNext) {
        return xNext < yNext;
    }
    return NameOrder(x, y) < 0;
}

// Runs of keys that agree on their names before `offset` and on the key's name bytes are
// sorted by keys of the next bytes this deep; deeper, by comparing the whole names, which
// bounds the recursion.
constexpr std::size_t KeyedTiesBefore = 2 * KeyNameBytes;

// Puts the run [first, last) of two or more sorted keys with the same name bytes, whose names
// agree on every byte before `offset` and which stands in arrival order, in name order.
void OrderTie(PhrHeader const* entries, Key* first, Key* last, std::size_t offset,
              Key* buffer) noexcept;

// The keys [first, last) are sorted and hold their names' bytes from `offset` - KeyNameBytes
// on; the names agree on every byte before those. Puts each run of keys with the same name
// bytes in name order. `buffer` holds half of the keys, rounded up.
void OrderTies(PhrHeader const* entries, Key* first, Key* last, std::size_t offset,
               Key* buffer) noexcept {
    for (Key* key = first; last - key > 1; ++key) {
        if (!SameNameBytes(key[0], key[1])) {
            continue;
        }
        Key* end = key + 2;
        while (end != last && SameNameBytes(*end, *key)) {
            ++end;
        }
        OrderTie(entries, key, end, offset, buffer);
        key = end - 1;
    }
}

void OrderTie(PhrHeader const* entries, Key* first, Key* last, std::size_t offset,
              Key* buffer) noexcept {
    if (last - first == 2) {
        // Most ties are two entries: a repeated header, or names such as content-type and
        // content-length.
        if (RestLess(entries, first[1], first[0], offset)) {
            std::swap(first[0], first[1]);
        }
        return;
    }
    bool const anyLonger =
        std::any_of(first, last, [&](Key key) { return entries[IndexOf(key)].nameLen > offset; });
    if (!anyLonger) {
        // Every name ends within the bytes that agree: only the lengths can differ.
        InsertionSort(first, last, [entries](Key a, Key b) {
            return entries[IndexOf(a)].nameLen < entries[IndexOf(b)].nameLen;
        });
    } else if (offset < KeyedTiesBefore) {
        for (Key* key = first; key != last; ++key) {
            *key = KeyAt(entries[IndexOf(*key)], offset, IndexOf(*key));
        }
        MergeSort(first, last, buffer, KeyOrder());
        OrderTies(entries, first, last, offset + KeyNameBytes, buffer);
    } else {
        MergeSort(first, last, buffer, [entries](Key a, Key b) {
            int const order = NameOrder(entries[IndexOf(a)], entries[IndexOf(b)]);
            return order < 0 || (order == 0 && a < b);
        });
    }
}

// Sorts [first, last) stably by name: the keys are sorted, then the entries put in their
// order. Keys are smaller than entries, and most compare without reading a name.
void SortByName(PhrHeader* first, PhrHeader* last) noexcept {
    auto const count = static_cast<std::size_t>(last - first);
    // The entries as they arrived, from which they are put in order; copied first, so that
    // the last pass only reads what was written long before.
    std::array<PhrHeader, PhrHeaderCapacity> arrived;
    std::copy(first, last, arrived.data());
    std::array<Key, PhrHeaderCapacity> keys;
    for (std::size_t i = 0; i < count; ++i) {
        keys[i] = KeyAt(first[i], 0, i);
    }
    std::array<Key, (PhrHeaderCapacity + 1) / 2> buffer;
    SortKeys(keys.data(), count, buffer.data());
    OrderTies(arrived.data(), keys.data(), keys.data() + count, KeyNameBytes, buffer.data());
    for (std::size_t i = 0; i < count; ++i) {
        first[i] = arrived[IndexOf(keys[i])];
    }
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
