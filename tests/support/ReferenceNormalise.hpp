#pragma once

// The reference normalisation that the tests, the fuzz targets and the benchmarks hold
// TolowerAndSortHeaders against: what it does, written the plain way, with a lower-casing
// loop and std::stable_sort.

#include <algorithm>
#include <cstddef>
#include <string_view>

#include <picohttp/PhrRecords.hpp>

namespace Kelo::Test {

// A name as the sort compares it; an entry of length 0 reads no byte, so a null pointer is
// never read.
inline std::string_view NameOf(Transport::PicoHttp::PhrHeader const& entry) {
    return entry.nameLen == 0 ? std::string_view() : std::string_view(entry.name, entry.nameLen);
}

// Pass 1 over the first `count` entries: lower-case ASCII letters in place, and give every
// empty name the last non-empty name before it.
inline void ReferenceLowerAndName(Transport::PicoHttp::PhrHeaders& headers, std::size_t count) {
    Transport::PicoHttp::PhrHeader last{};
    for (std::size_t i = 0; i < count; ++i) {
        Transport::PicoHttp::PhrHeader& entry = headers.entries.at(i);
        char* bytes = const_cast<char*>(entry.name);
        for (std::size_t j = 0; j < entry.nameLen; ++j) {
            if (bytes[j] >= 'A' && bytes[j] <= 'Z') {
                bytes[j] = static_cast<char>(bytes[j] - 'A' + 'a');
            }
        }
        if (entry.nameLen == 0) {
            entry.name = last.name;
            entry.nameLen = last.nameLen;
        }
        last = entry;
    }
}

// The whole normalisation, over at most PhrHeaderCapacity entries. std::string_view compares
// as unsigned bytes, shorter prefix first.
inline void ReferenceNormalise(Transport::PicoHttp::PhrHeaders& headers) {
    std::size_t const count = std::min(headers.count, Transport::PicoHttp::PhrHeaderCapacity);
    ReferenceLowerAndName(headers, count);
    std::stable_sort(headers.entries.begin(), headers.entries.begin() + count,
                     [](auto const& a, auto const& b) { return NameOf(a) < NameOf(b); });
}

} // namespace Kelo::Test
