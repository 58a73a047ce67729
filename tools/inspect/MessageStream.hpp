#pragma once

// Walks a stream of HTTP/1.x messages, one connection's bytes in a row, through the library
// as a transport would: the bytes a portion at a time, each message through a
// `RequestReader` or a `ResponseReader` (heads, framing, bodies, trailers, all their limits
// and checks), optionally `TolowerAndSortHeaders`, the headers through the framework's
// message interface. Memory stays within the longest head and a portion or two: bodies are
// counted and previewed, not kept.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <picohttp/MessageFraming.hpp>
#include <picohttp/MessageReader.hpp>

#include "Input.hpp"

namespace Kelo::Inspect {

enum class Kind { Request, Response };

// What to take a message for: decided per message from its first bytes, or fixed.
enum class KindChoice { Detect, Request, Response };

// How the messages are read.
struct StreamOptions {
    KindChoice kind = KindChoice::Detect;
    // Bytes asked for per read.
    std::size_t portion = std::size_t{64} << 10;
    // The most bytes read from one input; 0 for no limit.
    std::uint64_t maxBytes = 0;
    bool normalise = false;
    // The method of the request a response answers, when the input before gave none.
    std::string method = "GET";
    // The readers' limits and checks, their defaults unless the command line changes them.
    Transport::PicoHttp::ReadOptions reader{};
};

struct Field {
    std::string_view name;
    std::string_view value;
};

// Header lines copied out of the receive buffer, which moves on: one block of bytes, kept
// from message to message so that its size follows the longest head.
class Fields {
public:
    void Clear() noexcept;
    void Add(std::string_view name, std::string_view value);
    std::size_t Size() const noexcept { return spans_.size(); }
    // Valid until the next Add or Clear.
    Field operator[](std::size_t i) const noexcept;

private:
    struct Span {
        std::size_t offset;
        std::size_t nameLength;
        std::size_t valueLength;
    };
    std::string bytes_;
    std::vector<Span> spans_;
};

// One message as the library presents it.
struct Message {
    std::uint64_t index = 0;  // 1 for the first message of the stream
    std::uint64_t offset = 0; // byte of the stream where the message starts
    Kind kind = Kind::Request;
    std::string startLine;
    std::size_t headLength = 0;
    std::size_t headCalls = 0; // calls of the reader until the head was complete
    Fields headers;            // in the order of the walk, pseudo-headers first
    Transport::PicoHttp::MessageFraming framing{};
    // Why a message whose framing is None has no body, in words ("answers HEAD"); null
    // otherwise.
    char const* noBody = nullptr;
    std::uint64_t bodyLength = 0; // decoded
    std::string bodyPreview;      // its first bytes, at most PreviewBytes of them
    std::size_t bodyCalls = 0;    // calls of the reader from the head to the message's end
    Fields trailers;
};

// Number of body bytes a message keeps for its preview.
inline constexpr std::size_t PreviewBytes = 16;

enum class Problem {
    Malformed,  // the bytes are not a message, or its framing is Invalid
    CutShort,   // the input ends inside the message
    Limit,      // the message or the input goes beyond a limit
    CannotOpen, // the input could not be opened (`what` is strerror's text)
    CannotRead, // reading the input failed (`what` is strerror's text)
};

// Why the stream could not be read on.
struct Failure {
    std::uint64_t index = 0;
    std::uint64_t offset = 0; // where the failing message starts
    // Unknown before its first bytes have come, and for a failure of the input itself.
    std::optional<Kind> kind;
    Problem problem = Problem::Malformed;
    std::string what; // the part that failed and how, in words
    // The reader's verdict, when it is a reader that stopped.
    Transport::PicoHttp::ReadError error = Transport::PicoHttp::ReadError::None;
    // The fault FramingOf found, when that is what failed.
    Transport::PicoHttp::FramingFault fault = Transport::PicoHttp::FramingFault::None;
    // The input itself failed (cannot open, cannot read), not a message of it.
    bool ofInput = false;
};

// The methods of the requests of one input, so that the responses of the input after it
// can be framed by the requests they answer. Only HEAD and CONNECT change a response's
// framing, so one bit per request is kept: a long input of requests costs a bit each.
class RequestMethods {
public:
    void Clear() noexcept;
    void Add(std::string_view method);
    // The method of the `i`-th request (0 for the first) as far as framing goes: "HEAD",
    // "CONNECT", or "" for any other method; nothing when fewer requests were read.
    std::optional<std::string_view> Method(std::size_t i) const noexcept;

private:
    std::vector<bool> head_;
    // A CONNECT request is the last one read: a tunnel follows it.
    std::optional<std::size_t> connect_;
};

// What the stream does with each message and when it waits.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void OnMessage(Message const& message) = 0;
    // Called before each read of the input, which may wait: what is shown should be out.
    virtual void BeforeRead() = 0;
};

// How the stream ended: at the end of the input, with a failure, or after a message that
// leaves HTTP/1.x, with bytes left unread behind it.
struct StreamEnd {
    std::optional<Failure> failure;
    std::string note; // why bytes were left unread, or empty
};

// Takes each message of `input` in turn and hands it to `sink`, until the input ends, a
// message cannot be read, or a message leaves HTTP/1.x. Responses are framed by the methods
// of `answered`; the methods of the requests read are added to `asked`.
StreamEnd Inspect(Input& input, StreamOptions const& options, RequestMethods const& answered,
                  RequestMethods& asked, MessageSink& sink);

} // namespace Kelo::Inspect
