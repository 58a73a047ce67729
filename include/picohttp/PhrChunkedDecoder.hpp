#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <picohttpparser.h>
#include <sys/types.h>

#include <picohttp/Export.hpp>

namespace Kelo::Transport::PicoHttp {

/// The state of decoding one body sent in the chunked transfer coding, in place.
///
/// It is the parser's `phr_chunked_decoder`, so the parser's own functions (such as
/// `phr_decode_chunked_is_in_data`) take it directly. The owner may read
/// `bytes_left_in_chunk` and changes no field. One decoder decodes one body; after a result
/// of 0 or more, or of -1, it is finished.
class PhrChunkedDecoder : public phr_chunked_decoder {
public:
    /// A decoder in the starting state. With `consumeTrailer`, the decoder also reads and
    /// drops the trailer section and the empty line that ends the body; without it, the body
    /// ends right after the size line of the last chunk and the trailer section is left
    /// behind the data, in the form `phr_parse_headers` reads.
    explicit PhrChunkedDecoder(bool consumeTrailer) noexcept : phr_chunked_decoder{} {
        consume_trailer = consumeTrailer ? 1 : 0;
    }

    /// Decodes the next portion of the body, in place.
    ///
    /// `buffer` is the newly received body bytes, in writable memory. The data bytes move to
    /// its front; the framing is dropped. Returns (`first`, `second`):
    /// - `first` >= 0: the body is complete. `second` decoded bytes stand at the front,
    ///   directly followed by the `first` bytes that came after the body, not decoded.
    /// - `first` == -2: the body goes on. `second` decoded bytes stand at the front; every
    ///   byte given was used. Call again with the next bytes only.
    /// - `first` == -1: the framing is malformed; the buffer is of no use.
    ///
    /// The framing is read by the grammar of RFC 9112 (7.1, 7.1.1, 7.1.2): a size of 1 to 16
    /// hexadecimal digits, extensions `;name` or `;name=value` (a token or a quoted-string)
    /// with blanks only around `;` and `=`, CRLF, the data, CRLF; after the last chunk, trailer
    /// lines `name: value` (a token, and no control byte but HTAB in the value) and the empty
    /// line. Every line end is CRLF exactly: a lone LF or a CR without its LF is malformed
    /// here, unlike in a head. The verdict does not depend on where the portions break.
    ///
    /// Throws nothing, allocates nothing.
    KELO_PICOHTTP_API std::pair<ssize_t, std::size_t>
    Decode(boost::asio::mutable_buffer buffer) noexcept;
};

static_assert(std::is_standard_layout_v<PhrChunkedDecoder>);
static_assert(sizeof(PhrChunkedDecoder) == sizeof(phr_chunked_decoder));

} // namespace Kelo::Transport::PicoHttp
