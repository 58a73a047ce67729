#pragma once

// Reading whole HTTP/1.x messages from a connection's bytes: heads, bodies, trailers, and the
// next pipelined message, sans-I/O.
//
// The caller owns the socket and the buffer. It hands a reader the bytes received and not yet
// used; the reader answers one step: an event and how many of those bytes it used. The caller
// drops the used bytes, keeps the rest in order at the front of what it gives next, appends
// what arrives, and calls again. Between calls the reader holds no pointer into those bytes.
//
//     RequestReader reader;
//     for (;;) {
//         ReadStep const step = reader.Read(boost::asio::buffer(unused, size), record);
//         switch (step.event) { ... }            // Head, Data, End, NeedMore, Error, ...
//         Drop(step.used);                       // the next call starts after them
//     }
//
// The readers parse heads with `PhrParse`, frame them with `FramingOf` and decode chunked
// bodies with `PhrChunkedDecoder`, read strictly, within limits whose verdict does not depend
// on how the bytes arrive, allocate nothing and throw nothing.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <boost/asio/buffer.hpp>
#include <boost/utility/string_view.hpp>

#include <picohttp/Export.hpp>
#include <picohttp/MessageFraming.hpp>
#include <picohttp/PhrChunkedDecoder.hpp>
#include <picohttp/PhrRecords.hpp>

namespace Kelo::Transport::PicoHttp {

/// The most bytes a reader takes for each part of a message. A limit's verdict depends only
/// on the bytes, never on how they arrive: a part of exactly the limit is read, one byte more
/// is an error, whatever the portions.
struct ReadLimits {
    /// A head: the empty lines skipped before it, its start line, its header lines and the
    /// empty line that ends it. For a response, the interim (1xx) heads before a final one
    /// count into the final one's. Over it: `ReadError::HeadTooLarge`.
    std::size_t headBytes = std::size_t{16} * 1024;
    /// The body's data, after chunked decoding. A `Content-Length` or a chunk size that alone
    /// goes beyond it is refused as soon as it is read. Over it: `ReadError::BodyTooLarge`.
    std::uint64_t bodyBytes = std::uint64_t{8} * 1024 * 1024;
    /// One line of the chunked coding before the data: a size line with its extensions, CRLF
    /// included. Over it: `ReadError::ChunkLineTooLong`.
    std::size_t chunkLineBytes = 4096;
    /// The trailer section after the last chunk's size line, up to and including the empty
    /// line that ends the body. Over it: `ReadError::TrailerTooLarge`.
    std::size_t trailerBytes = std::size_t{16} * 1024;
};

/// How a reader reads: its limits and the two checks a proxy or an old peer may need off.
struct ReadOptions {
    /// The most bytes of each part of a message.
    ReadLimits limits{};
    /// Request reader only: refuse, as RFC 9112 3.2 says a server must, an HTTP/1.1 request
    /// without `Host`, and any request with more than one `Host` line or a `Host` value that
    /// is not `uri-host [ ":" port ]` (`ReadError::BadHost`). An empty value is allowed only
    /// with an absolute-form target. A proxy that must pass such requests on turns it off.
    bool checkHost = true;
    /// Accept a lone LF as a line end in a head, as the parser does and RFC 9112 2.2 allows
    /// (MAY). Off, a head line that ends in LF without CR is `ReadError::MalformedHead`: a
    /// front server that reads such a line differently lets a request past it. Trailer
    /// sections and the chunked coding take CRLF only, whatever this says.
    bool acceptLoneLineFeed = false;
};

/// What one call of a reader found.
enum class ReadEvent : std::uint8_t {
    /// Every byte given was looked at and no event is complete: receive more and call again
    /// with the unused bytes followed by the new ones.
    NeedMore,
    /// A head is complete: the caller's record is filled, and `framing()` says how its body
    /// is delimited. The used bytes are the head: the record points into them.
    Head,
    /// Response reader only: an interim (1xx) response head other than 101, in the caller's
    /// record. The reader then reads on towards the final response's head.
    Interim,
    /// Body data: `ReadStep::data`, a view into the given bytes (decoded in place for a
    /// chunked body), never copied. It stays valid as long as the caller keeps those bytes.
    Data,
    /// The message is complete. For a chunked body its trailers are in the caller's
    /// `PhrHeaders`, when one was given, pointing into the used bytes. The next call reads the
    /// next message, unless the message ended the connection or left HTTP/1.x.
    End,
    /// The peer closed the connection between messages (from `Finish` only).
    Closed,
    /// The message before switched protocols (`framing().upgrade`): the bytes that follow are
    /// not HTTP/1.x and the reader uses none of them. The request reader reads on after
    /// `DeclineUpgrade()`.
    Paused,
    /// The bytes cannot be read as HTTP/1.x messages; `error()` says why. Every later call
    /// gives `Error` again, using no bytes, until `Reset()`.
    Error,
};

/// Why a reader stopped with `ReadEvent::Error`.
enum class ReadError : std::uint8_t {
    /// No error.
    None,
    /// The head is not an HTTP/1.x head (a lone LF in it, unless accepted, among others).
    MalformedHead,
    /// The head has more than `PhrHeaderCapacity` header lines, whatever the later lines hold.
    TooManyHeaderLines,
    /// The head goes beyond `ReadLimits::headBytes`.
    HeadTooLarge,
    /// `FramingOf` found the framing Invalid; `framing().fault` says how. The record holds
    /// the head.
    InvalidFraming,
    /// Request reader: `Host` missing from an HTTP/1.1 request, given twice or not a host (see
    /// `ReadOptions::checkHost`). The record holds the head.
    BadHost,
    /// The body goes beyond `ReadLimits::bodyBytes`. A `Content-Length` above it is refused
    /// in place of the head's event (the record holds the head), a chunk as soon as its size
    /// line is read.
    BodyTooLarge,
    /// The chunked coding of the body is malformed.
    MalformedBody,
    /// A line of the chunked coding goes beyond `ReadLimits::chunkLineBytes`.
    ChunkLineTooLong,
    /// The trailer section goes beyond `ReadLimits::trailerBytes`, or has more than
    /// `PhrHeaderCapacity` lines.
    TrailerTooLarge,
    /// The trailer section is malformed (a lone LF, a control byte in a value, a line that
    /// is no field), or holds `Content-Length`, `Transfer-Encoding` or `Host`, which cannot be
    /// processed after the content (RFC 9110 6.5.1).
    MalformedTrailer,
    /// The peer closed the connection inside a message.
    CutShort,
    /// A byte other than an empty line followed a message after which the connection
    /// closes (`framing().keepAlive` false).
    DataAfterClose,
};

/// One step of a reader.
struct ReadStep {
    /// What the call found.
    ReadEvent event;
    /// How many of the given bytes, from the first, this step used: the next call's bytes
    /// begin right after them. The used bytes of a chunked body may have been rewritten in
    /// place; the bytes after them never are.
    std::size_t used;
    /// For `ReadEvent::Data`, the body bytes, within the used bytes; empty otherwise.
    boost::string_view data;
};

/// The enumerator's name as it is spelled in this header ("NeedMore"), for logs and tools; "?"
/// for a value that is not an enumerator. Throws nothing.
constexpr char const* NameOf(ReadEvent event) noexcept {
    switch (event) {
    case ReadEvent::NeedMore:
        return "NeedMore";
    case ReadEvent::Head:
        return "Head";
    case ReadEvent::Interim:
        return "Interim";
    case ReadEvent::Data:
        return "Data";
    case ReadEvent::End:
        return "End";
    case ReadEvent::Closed:
        return "Closed";
    case ReadEvent::Paused:
        return "Paused";
    case ReadEvent::Error:
        return "Error";
    }
    return "?";
}

/// The enumerator's name as it is spelled in this header ("HeadTooLarge"), for logs and
/// tools; "?" for a value that is not an enumerator. Throws nothing.
constexpr char const* NameOf(ReadError error) noexcept {
    switch (error) {
    case ReadError::None:
        return "None";
    case ReadError::MalformedHead:
        return "MalformedHead";
    case ReadError::TooManyHeaderLines:
        return "TooManyHeaderLines";
    case ReadError::HeadTooLarge:
        return "HeadTooLarge";
    case ReadError::InvalidFraming:
        return "InvalidFraming";
    case ReadError::BadHost:
        return "BadHost";
    case ReadError::BodyTooLarge:
        return "BodyTooLarge";
    case ReadError::MalformedBody:
        return "MalformedBody";
    case ReadError::ChunkLineTooLong:
        return "ChunkLineTooLong";
    case ReadError::TrailerTooLarge:
        return "TrailerTooLarge";
    case ReadError::MalformedTrailer:
        return "MalformedTrailer";
    case ReadError::CutShort:
        return "CutShort";
    case ReadError::DataAfterClose:
        return "DataAfterClose";
    }
    return "?";
}

namespace Internal {

/// The state the two readers share. Internal: its members may change in any release, and
/// only the readers' functions touch them.
class MessageReaderState {
public:
    explicit MessageReaderState(ReadOptions const& options) noexcept;

    // Where a reader stands.
    enum class Phase : std::uint8_t {
        BeforeHead, // skipping empty lines before a head, or reading the head
        Body,       // the body's data or its chunked framing
        Trailer,    // the trailer section of a chunked body
        BodyEnd,    // the body has ended: End comes next
        Closing,    // the message ended the connection
        Paused,     // the message switched protocols
        Failed,     // an error was given
    };

    ReadOptions options_;
    MessageFraming framing_{};
    PhrChunkedDecoder decoder_;
    // The body's data bytes so far (Length, UntilClose and Chunked).
    std::uint64_t bodyReceived_ = 0;
    // Bytes of the unused ones already looked at: the head's bytes given before (lastLen),
    // or the trailer section's bytes the decoder has read.
    std::size_t scanned_ = 0;
    // Head bytes counted before the head under way: empty lines skipped, interim heads.
    std::size_t headSpent_ = 0;
    // Bytes of the chunked line under way (a size line with its extensions).
    std::size_t chunkLine_ = 0;
    Phase phase_ = Phase::BeforeHead;
    ReadError error_ = ReadError::None;
    // An error found behind data that this call gives first: the next call gives it.
    ReadError pending_ = ReadError::None;
    // An interim head of the response under way has been read (response reader).
    bool interimRead_ = false;
};

} // namespace Internal

/// Reads the requests of one connection, as a server does: any number of pipelined requests,
/// each head into a `PhrRequest` the caller owns, bodies as they arrive.
///
/// Events, per request: `Head` (or `Error` in its place for a malformed head, an invalid
/// framing, a bad `Host` or a `Content-Length` over the limit), then `Data` for each piece of
/// the body, then `End`; `NeedMore` wherever more bytes are needed. After the `End` of a
/// request whose `framing().keepAlive` is false, only empty lines may follow
/// (`ReadError::DataAfterClose` otherwise). After a request whose `framing().upgrade` is true
/// (`CONNECT`, or `Upgrade` asked for), the reader is `Paused` until `DeclineUpgrade()`.
///
/// Allocates nothing, throws nothing, keeps no pointer into the caller's bytes or records
/// between calls. One object per connection, used by one thread at a time.
class RequestReader {
public:
    /// A reader before the first request of a connection.
    KELO_PICOHTTP_API explicit RequestReader(ReadOptions const& options = {}) noexcept;

    /// Reads the next step from `bytes`: the bytes received and not yet used, in writable
    /// memory (a chunked body is decoded in place within the used bytes). `head` is the record
    /// a head is parsed into; it means something only after `Head` (or an `Error` in its
    /// place) and points into the used bytes. `trailers`, when not null, receives the trailer
    /// section of a chunked body at `End` (count 0 for none), pointing into the used bytes;
    /// it means something only after `End`.
    KELO_PICOHTTP_API ReadStep Read(boost::asio::mutable_buffer bytes, PhrRequest& head,
                                    PhrHeaders* trailers = nullptr) noexcept;

    /// The peer has closed its sending side after `bytes`, the unused bytes of the last call
    /// that gave `NeedMore` (possibly none). Gives `Closed` between requests, and
    /// `Error` otherwise: `CutShort` inside a request, or the fault its head already shows.
    KELO_PICOHTTP_API ReadStep Finish(boost::asio::mutable_buffer bytes, PhrRequest& head) noexcept;

    /// After `End` of a request whose `framing().upgrade` is true, the server answered without
    /// switching protocols (or without opening a tunnel): the reader reads the next request.
    /// Does nothing otherwise.
    KELO_PICOHTTP_API void DeclineUpgrade() noexcept;

    /// Back to the state of a new reader with the same options, for a new connection.
    KELO_PICOHTTP_API void Reset() noexcept;

    /// The framing of the request under way or last read, from its `Head` on (or from the
    /// `Error` given in its place).
    MessageFraming const& framing() const noexcept { return state_.framing_; }
    /// Why the reader stopped; `ReadError::None` unless the last step was `Error`.
    ReadError error() const noexcept { return state_.error_; }
    /// The body's data bytes read so far, of the request under way or last read.
    std::uint64_t bodyReceived() const noexcept { return state_.bodyReceived_; }

private:
    Internal::MessageReaderState state_;
};

/// Reads the responses of one connection, as a client does: any number of pipelined
/// responses, interim ones included, each head into a `PhrResponse` the caller owns.
///
/// Events, per response: any number of `Interim`, then `Head` (or `Error` in its place), then
/// `Data` pieces and `End`. A response without a length runs until `Finish()`, which then
/// gives `End`. After the `End` of a 101 response or of a 2xx answer to `CONNECT`, the reader
/// is `Paused` for good: the bytes after it belong to the protocol that follows.
///
/// Allocates nothing, throws nothing, keeps no pointer into the caller's bytes or records
/// between calls. One object per connection, used by one thread at a time.
class ResponseReader {
public:
    /// A reader before the first response of a connection.
    KELO_PICOHTTP_API explicit ResponseReader(ReadOptions const& options = {}) noexcept;

    /// Reads the next step from `bytes`, as `RequestReader::Read` does. `requestMethod` is the
    /// method of the request the response under way answers: `HEAD` has a response without a
    /// body, `CONNECT` one that opens a tunnel on 2xx (compared exactly). It is read only when
    /// the final head is complete and not kept.
    KELO_PICOHTTP_API ReadStep Read(boost::asio::mutable_buffer bytes, PhrResponse& head,
                                    boost::string_view requestMethod,
                                    PhrHeaders* trailers = nullptr) noexcept;

    /// The peer has closed after `bytes`, as `RequestReader::Finish`: `End` for a body that
    /// runs until the close, `Closed` between responses, `Error` otherwise.
    KELO_PICOHTTP_API ReadStep Finish(boost::asio::mutable_buffer bytes, PhrResponse& head,
                                      boost::string_view requestMethod) noexcept;

    /// Back to the state of a new reader with the same options, for a new connection.
    KELO_PICOHTTP_API void Reset() noexcept;

    /// The framing of the response under way or last read, from its `Head` on; after
    /// `Interim`, the interim head's.
    MessageFraming const& framing() const noexcept { return state_.framing_; }
    /// Why the reader stopped; `ReadError::None` unless the last step was `Error`.
    ReadError error() const noexcept { return state_.error_; }
    /// The body's data bytes read so far, of the response under way or last read.
    std::uint64_t bodyReceived() const noexcept { return state_.bodyReceived_; }

private:
    Internal::MessageReaderState state_;
};

static_assert(std::is_trivially_copyable_v<ReadLimits> && std::is_standard_layout_v<ReadLimits>);
static_assert(std::is_trivially_copyable_v<ReadOptions> && std::is_standard_layout_v<ReadOptions>);
static_assert(std::is_trivially_copyable_v<ReadStep> && std::is_standard_layout_v<ReadStep>);
// The readers live in the caller's connection objects: their size is part of the binary
// interface.
static_assert(sizeof(ReadLimits) == 32 && sizeof(ReadOptions) == 40);
static_assert(sizeof(ReadStep) == 32);
static_assert(sizeof(Internal::MessageReaderState) == 120);
static_assert(sizeof(RequestReader) == sizeof(Internal::MessageReaderState));
static_assert(sizeof(ResponseReader) == sizeof(Internal::MessageReaderState));

} // namespace Kelo::Transport::PicoHttp
