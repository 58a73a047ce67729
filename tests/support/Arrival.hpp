#pragma once

// Bytes arriving at a parser in pieces, as a transport receives them.

#include <cstddef>
#include <string>
#include <vector>

namespace Kelo::Test {

// The ends of the pieces of one arrival of `size` bytes, the last one `size`.
using Arrival = std::vector<std::size_t>;

// Every way that the tests let `size` bytes arrive: in two pieces cut at each byte, and one
// byte at a time. The whole, in one piece, is not among them.
inline std::vector<Arrival> ArrivalsOf(std::size_t size) {
    std::vector<Arrival> arrivals;
    for (std::size_t cut = 1; cut < size; ++cut) {
        arrivals.push_back({cut, size});
    }
    if (size > 2) {
        Arrival bytewise;
        for (std::size_t end = 1; end <= size; ++end) {
            bytewise.push_back(end);
        }
        arrivals.push_back(bytewise);
    }
    return arrivals;
}

// The verdict of a parse that sees the bytes of `arrival` as they come: `parse(size, lastLen)`
// is called with the bytes so far and the size of the call before (0 on the first), until it
// gives something other than -2 or the bytes are all there.
template <typename Parse>
int VerdictOf(Arrival const& arrival, Parse const& parse) {
    int result = -2;
    std::size_t lastLen = 0;
    for (std::size_t const size : arrival) {
        result = parse(size, lastLen);
        if (result != -2) {
            return result;
        }
        lastLen = size;
    }
    return result;
}

// A description of an arrival for failure messages: "cut at 7" or "byte by byte".
inline std::string DescribeArrival(Arrival const& arrival) {
    return arrival.size() == 2 ? "cut at " + std::to_string(arrival.front()) : "byte by byte";
}

} // namespace Kelo::Test
