#pragma once

// The body that follows a parsed head, read as FramingOf says it is delimited and within
// limits, as bytes arrive: the one reading of bodies that the echo server and the fetch client
// share. The body's data goes to the caller piece by piece and is never held here, so memory
// does not grow with the body; the limits bound what a peer can make it read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <boost/asio/buffer.hpp>
#include <picohttpparser.h>

#include <picohttp/MessageFraming.hpp>
#include <picohttp/PhrChunkedDecoder.hpp>

namespace Kelo::Examples {

namespace PicoHttp = Kelo::Transport::PicoHttp;

struct BodyLimits {
    // The most data bytes of one body (after chunked decoding).
    std::uint64_t maxBody;
    // The longest line of the chunked coding, CRLF included: a size line with its
    // extensions, or a trailer line.
    std::size_t maxChunkLine;
    // The longest trailer section, the empty line that ends it included. (What is counted is
    // the framing since the last data byte, so the CRLF after that data and the last size line
    // come on top: up to maxChunkLine + 2 bytes more.)
    std::size_t maxTrailer;
};

// Why a body could not be read.
enum class BodyFault {
    None,
    TooLarge,        // more data than maxBody, or a Content-Length above it
    Malformed,       // the chunked coding is broken
    LineTooLong,     // a chunked line longer than maxChunkLine
    TrailerTooLarge, // a trailer section longer than maxTrailer
    CutShort,        // the connection closed before the body's end
};

class BodyReader {
public:
    enum class Status { More, Done, Failed };
    struct Step {
        Status status;
        std::size_t used; // bytes of the given ones that belong to the body
    };

    // A reader of the body that `framing` announces, whose body must be None, Length, Chunked
    // or UntilClose (an Invalid framing has no body to read). With `consumeTrailer` false a
    // chunked body ends after its last chunk and the trailer section follows it unread.
    BodyReader(PicoHttp::MessageFraming const& framing, BodyLimits const& limits,
               bool consumeTrailer) noexcept
        : framing_(framing), limits_(limits), decoder_(consumeTrailer) {}

    // Reads the body's next bytes from the front of `bytes` (writable: chunked data is decoded
    // in place) and hands each piece of data to `sink(char const*, std::size_t)`, in order.
    // More: every byte given was used and the body goes on. Done: the body ended after `used`
    // bytes; what follows is the next message (or the trailer section, see above). Failed:
    // fault() and Describe() say why; nothing more may be read. A Content-Length above maxBody
    // fails on the first call, before any byte is read.
    template <typename Sink>
    Step Read(char* bytes, std::size_t size, Sink&& sink) {
        switch (framing_.body) {
        case PicoHttp::BodyFraming::Length:
            return ReadLength(bytes, size, sink);
        case PicoHttp::BodyFraming::Chunked:
            return ReadChunked(bytes, size, sink);
        case PicoHttp::BodyFraming::UntilClose:
            if (!Admit(size)) {
                return {Status::Failed, 0};
            }
            sink(static_cast<char const*>(bytes), size);
            return {Status::More, size};
        case PicoHttp::BodyFraming::None:
        case PicoHttp::BodyFraming::Invalid:
            break;
        }
        return {Status::Done, 0};
    }

    // The connection closed after every byte received was given to Read: Done for a body
    // that runs until the close, Failed with CutShort for one that had not ended.
    Status Close() noexcept {
        if (framing_.body == PicoHttp::BodyFraming::UntilClose) {
            return Status::Done;
        }
        fault_ = BodyFault::CutShort;
        return Status::Failed;
    }

    // The data bytes read so far.
    std::uint64_t received() const noexcept { return received_; }
    BodyFault fault() const noexcept { return fault_; }

    // What fault() means for this body, in words: "chunk line over 4096 bytes".
    std::string Describe() const {
        switch (fault_) {
        case BodyFault::TooLarge:
            if (framing_.body == PicoHttp::BodyFraming::Length) {
                return "Content-Length " + std::to_string(framing_.length) +
                       " is over the body limit of " + std::to_string(limits_.maxBody) + " bytes";
            }
            return "body over the limit of " + std::to_string(limits_.maxBody) + " bytes";
        case BodyFault::Malformed:
            return "malformed chunked body after " + std::to_string(received_) + " data bytes";
        case BodyFault::LineTooLong:
            return "chunk line over " + std::to_string(limits_.maxChunkLine) + " bytes";
        case BodyFault::TrailerTooLarge:
            return "trailer section over " + std::to_string(limits_.maxTrailer) + " bytes";
        case BodyFault::CutShort:
            if (framing_.body == PicoHttp::BodyFraming::Length) {
                return "connection closed after " + std::to_string(received_) + " of " +
                       std::to_string(framing_.length) + " body bytes";
            }
            return "connection closed inside the chunked body, after " + std::to_string(received_) +
                   " data bytes";
        case BodyFault::None:
            break;
        }
        return "no fault";
    }

private:
    bool Admit(std::uint64_t size) noexcept {
        if (size > limits_.maxBody - received_) {
            fault_ = BodyFault::TooLarge;
            return false;
        }
        received_ += size;
        return true;
    }

    template <typename Sink>
    Step ReadLength(char const* bytes, std::size_t size, Sink& sink) {
        if (framing_.length > limits_.maxBody) {
            fault_ = BodyFault::TooLarge;
            return {Status::Failed, 0};
        }
        std::size_t const take =
            static_cast<std::size_t>(std::min<std::uint64_t>(framing_.length - received_, size));
        received_ += take;
        sink(bytes, take);
        return {received_ == framing_.length ? Status::Done : Status::More, take};
    }

    // The decoder gets a chunk's data with at most the CRLF after it and the next size line,
    // and any other framing one line at a time (up to and including its LF), so that the
    // length of every line and of the framing between two pieces of data is known exactly
    // while the decoder alone decides what the bytes mean. A chunk then costs one call.
    template <typename Sink>
    Step ReadChunked(char* bytes, std::size_t size, Sink& sink) {
        std::size_t used = 0;
        while (used < size) {
            char* const at = bytes + used;
            std::size_t const left = size - used;
            std::size_t const data = phr_decode_chunked_is_in_data(&decoder_) == 0
                                         ? 0
                                         : static_cast<std::size_t>(std::min<std::uint64_t>(
                                               decoder_.bytes_left_in_chunk, left));
            std::size_t const lineStart = data == 0 ? 0 : data + 2; // after the data's CRLF
            // A LF further away than this ends a line over the limit: no need to look there.
            std::size_t const reach =
                data == 0 ? limits_.maxChunkLine - line_ + 1 : limits_.maxChunkLine;
            std::size_t const searched = std::min(left, lineStart + reach);
            std::size_t const lineFeed = FindLineFeed(at, searched, lineStart);
            bool const found = lineFeed < searched;
            std::size_t take = 0;
            if (data == 0) {
                take = found ? lineFeed + 1 : left;
                if (line_ + take > limits_.maxChunkLine) {
                    fault_ = BodyFault::LineTooLong;
                    return {Status::Failed, used};
                }
            } else {
                // The next size line comes along only when it ends within the limit; else
                // it is read line by line after the data.
                bool const withLine = data == decoder_.bytes_left_in_chunk && found;
                take = withLine ? lineFeed + 1 : data;
                if (!Admit(data)) {
                    return {Status::Failed, used};
                }
                framingBytes_ = 0;
                line_ = 0;
            }
            // Between two pieces of data stand the CRLF after a chunk and the next size line;
            // after the last chunk, its size line and the trailer section.
            std::size_t const framing = take - data;
            if (framingBytes_ + framing > limits_.maxTrailer + limits_.maxChunkLine + 2) {
                fault_ = BodyFault::TrailerTooLarge;
                return {Status::Failed, used};
            }
            auto const [result, decoded] = decoder_.Decode(boost::asio::buffer(at, take));
            if (result == -1) {
                fault_ = BodyFault::Malformed;
                return {Status::Failed, used};
            }
            // The data stays where it was, at the front of what the decoder was given.
            sink(static_cast<char const*>(at), decoded);
            used += take;
            framingBytes_ += framing;
            line_ = data == 0 && !found ? line_ + take : 0;
            if (result >= 0) {
                return {Status::Done, used - static_cast<std::size_t>(result)};
            }
        }
        return {Status::More, used};
    }

    // The offset of the first LF in `bytes` at `from` or after, `size` when there is none.
    static std::size_t FindLineFeed(char const* bytes, std::size_t size, std::size_t from) {
        char const* const end = bytes + size;
        for (char const* at = bytes + std::min(from, size); at != end; ++at) {
            if (*at == '\n') {
                return static_cast<std::size_t>(at - bytes);
            }
        }
        return size;
    }

    PicoHttp::MessageFraming framing_;
    BodyLimits limits_;
    PicoHttp::PhrChunkedDecoder decoder_;
    std::uint64_t received_ = 0;
    std::size_t line_ = 0;         // bytes of the chunked line under way
    std::size_t framingBytes_ = 0; // framing bytes since the last data byte
    BodyFault fault_ = BodyFault::None;
};

} // namespace Kelo::Examples
