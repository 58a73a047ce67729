#pragma once

// The reference normalisation that the tests, the fuzz targets and the benchmarks hold
// TolowerAndSortHeaders against: what it does, written the plain way, with a lower-casing
// loop and std::stable_sort.

#include <algorithm>
#include <cstddef>
#include <string_view>

#include <boost/utility/string_view.hpp>

#include <picohttp/PhrRecords.hpp>

namespace Kelo::Test {

// A name as the sort compares it; an entry of length 0 reads no byte, so a null pointer is
// never read.
inline std::string_view NameOf(Transport::PicoHttp::PhrHeader const& entry) {
    return entry.nameLen == 0 ? std::string_view() : std::string_view(entry.name, entry.nameLen);
}

// Lower-cases the ASCII letters of `name` in place, the plain way.
inline void PlainLower(boost::string_view name) {
    char* const bytes = const_cast<char*>(name.data());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (bytes[i] >= 'A' && bytes[i] <= 'Z') {
            bytes[i] = static_cast<char>(bytes[i] - 'A' + 'a');
        }
    }
}

// Pass 1 over the first `count` entries: lower-case each name in place with `lower` (a view
// of the name as it arrived), and give every empty name the last non-empty name before it.
template <typename Lower>
void ReferenceLowerAndName(Transport::PicoHttp::PhrHeaders& headers, std::size_t count,
                           Lower const& lower) {
    Transport::PicoHttp::PhrHeader last{};
    for (std::size_t i = 0; i < count; ++i) {
        Transport::PicoHttp::PhrHeader& entry = headers.entries.at(i);
        lower(boost::string_view(entry.name, entry.nameLen));
        if (entry.nameLen == 0) {
            entry.name = last.name;
            entry.nameLen = last.nameLen;
        }
        last = entry;
    }
}

inline void ReferenceLowerAndName(Transport::PicoHttp::PhrHeaders& headers, std::size_t count) {
    ReferenceLowerAndName(headers, count, PlainLower);
}

// The whole normalisation, over at most PhrHeaderCapacity entries, names lower-cased by
// `lower`. std::string_view compares as unsigned bytes, shorter prefix first.
template <typename Lower>
void ReferenceNormalise(Transport::PicoHttp::PhrHeaders& headers, Lower const& lower) {
    std::size_t const count = std::min(headers.count, Transport::PicoHttp::PhrHeaderCapacity);
    ReferenceLowerAndName(headers, count, lower);
    std::stable_sort(headers.entries.begin(), headers.entries.begin() + count,
                     [](auto const& a, auto const& b) { return NameOf(a) < NameOf(b); });
}

inline void ReferenceNormalise(Transport::PicoHttp::PhrHeaders& headers) {
    ReferenceNormalise(headers, PlainLower);
}

} // namespace Kelo::Test
