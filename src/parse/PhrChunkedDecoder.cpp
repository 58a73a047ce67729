#include <picohttp/PhrChunkedDecoder.hpp>

namespace Kelo::Transport::PicoHttp {

std::pair<ssize_t, std::size_t>
PhrChunkedDecoder::Decode(boost::asio::mutable_buffer buffer) noexcept {
    // The parser takes the size in and gives the decoded size back through the same variable;
    // the caller's buffer object stays as it was.
    std::size_t size = buffer.size();
    ssize_t const result = phr_decode_chunked(this, static_cast<char*>(buffer.data()), &size);
    return {result, size};
}

} // namespace Kelo::Transport::PicoHttp
