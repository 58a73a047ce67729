#pragma once

#include <boost/asio/buffer.hpp>

#include <picohttp/Export.hpp>
#include <picohttp/PhrRecords.hpp>

namespace Kelo::Transport::PicoHttp {

/// Parses the request head at the start of `buffer` into `request`.
///
/// `buffer` holds the head's bytes received so far, from its first byte; a body or the next
/// message may follow. `lastLen` is 0 on the first call for a head and, on each later call
/// for the same head, the size of the buffer of the call before (which returned -2). A
/// `lastLen` beyond the buffer's size is taken as 0: a full parse from the start.
///
/// Returns the length of the head (greater than 0) when it is complete, -1 when it is
/// malformed or has more than `PhrHeaderCapacity` header lines, -2 when it is not complete
/// yet. With a non-zero `lastLen` the parser first scans the bytes from `lastLen` - 3 on for
/// the end of the head and answers -1 at once at a CR followed by anything but LF, where a
/// parse of the same bytes from the start may still answer -2 until more bytes arrive.
///
/// The request line is read strictly: the method must be a token (RFC 9110 9.1, so not
/// empty) and the target in a form its method allows (RFC 9112 3.2): for `CONNECT` only
/// `host:port` (authority-form, RFC 9110 9.3.6), its port 1 to 5 digits of a value from 1 to
/// 65535; for every other method beginning with `/` (origin-form) or with a scheme and `:`
/// (absolute-form), and `*` alone also for `OPTIONS`. Beyond that beginning, and the
/// authority of `CONNECT`, the target may hold any byte but controls and the space, bytes
/// from 0x80 up included. Otherwise the result is -1: with `lastLen` 0 as
/// soon as the request line has arrived as far as the fault (for the target, up to the space
/// after it), and with a non-zero `lastLen` once the head is complete, since the parser
/// answers -2 until then without reading the head. The exported `phr_parse_request` reads
/// request lines in the same way.
///
/// Whatever `request` held before does not matter; after a negative result it is fit only
/// for another call. Throws nothing, allocates nothing.
///
/// Every string in `request` points into `buffer`: its bytes must stay in place and
/// unchanged for as long as the record, or anything built on it, is used.
KELO_PICOHTTP_API int PhrParse(boost::asio::const_buffer buffer, PhrRequest& request,
                               unsigned long lastLen) noexcept;

/// Parses the response head at the start of `buffer` into `response`.
///
/// The same contract as the request overload, with the status line in place of the request
/// line.
KELO_PICOHTTP_API int PhrParse(boost::asio::const_buffer buffer, PhrResponse& response,
                               unsigned long lastLen) noexcept;

} // namespace Kelo::Transport::PicoHttp
