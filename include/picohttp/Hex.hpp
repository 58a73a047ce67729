#pragma once

#include <string>

#include <boost/algorithm/hex.hpp>
#include <boost/utility/string_view.hpp>

#include <picohttp/Export.hpp>

namespace Kelo::Transport::PicoHttp {

/// Upper-case hexadecimal text of `bytes`: two digits per byte, high four bits first.
///
/// Every byte value is accepted, zero included. The result has exactly twice the input's
/// length. Throws only `std::bad_alloc`.
KELO_PICOHTTP_API std::string HexOf(boost::string_view bytes);

/// The bytes of the hexadecimal text `text`, whose digits may be in either case.
///
/// Throws `boost::algorithm::non_hex_input`, carrying the offending character as
/// `boost::algorithm::bad_char`, at the first character that is not a digit, and
/// `boost::algorithm::not_enough_input` when the text ends after the first digit of a pair
/// (a last unpaired character that is not a digit gives `non_hex_input`). Both derive from
/// `boost::algorithm::hex_decode_error` and `std::exception`. On an exception, no partly
/// decoded result is returned. Also throws `std::bad_alloc`.
KELO_PICOHTTP_API std::string UnhexOf(boost::string_view text);

} // namespace Kelo::Transport::PicoHttp
