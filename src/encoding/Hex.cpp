#include <iterator>

#include <picohttp/Hex.hpp>

namespace Kelo::Transport::PicoHttp {

// Both results grow as Boost appends to them; no capacity is reserved, so an exception leaves
// nothing behind but a destroyed partial string.

std::string HexOf(boost::string_view bytes) {
    std::string text;
    boost::algorithm::hex(bytes.begin(), bytes.end(), std::back_inserter(text));
    return text;
}

std::string UnhexOf(boost::string_view text) {
    std::string bytes;
    boost::algorithm::unhex(text.begin(), text.end(), std::back_inserter(bytes));
    return bytes;
}

} // namespace Kelo::Transport::PicoHttp
