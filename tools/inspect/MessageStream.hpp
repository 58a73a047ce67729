#pragma once

// Walks a stream of HTTP/1.x messages, one connection's bytes in a row, through the library
// as a transport would: each head through PhrParse as the bytes arrive, optionally
// TolowerAndSortHeaders, the headers through the framework's message interface, and the body
// by its framing (chunked through PhrChunkedDecoder, trailers through phr_parse_headers).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Kelo::Inspect {

enum class Kind { Request, Response };

// What to take a message for: decided per message from its first line, or fixed.
enum class KindChoice { Detect, Request, Response };

// How the messages are read.
struct ReadOptions {
    KindChoice kind = KindChoice::Detect;
    // Bytes delivered per read; 0 delivers the whole stream at once.
    std::size_t arrive = 0;
    bool normalise = false;
};

struct Field {
    std::string name;
    std::string value;
};

// How the body's end is found.
enum class Framing { None, ContentLength, Chunked, UntilClose };

// One message as the library presents it.
struct Message {
    std::size_t index = 0;  // 1 for the first message of the stream
    std::size_t offset = 0; // byte of the stream where the message starts
    Kind kind = Kind::Request;
    std::string startLine;
    int status = 0; // of a response
    std::size_t headLength = 0;
    std::size_t headCalls = 0;  // calls of PhrParse until the head was complete
    std::vector<Field> headers; // in the order of the walk, pseudo-headers first
    Framing framing = Framing::None;
    std::string body;          // decoded
    std::size_t bodyCalls = 0; // calls of PhrChunkedDecoder::Decode and phr_parse_headers
    std::vector<Field> trailers;
};

// Why the stream could not be read on.
struct Failure {
    std::size_t index = 0;
    std::size_t offset = 0; // where the failing message starts
    Kind kind = Kind::Request;
    bool cutShort = false; // the stream ends inside the message; else it is malformed
    std::string what;      // the part that failed and how, in words
};

// Takes each message of `stream` in turn and hands it to `onMessage`, until the stream ends
// (no result) or a message cannot be read (the result says why; the messages before it have
// been handed over). Header names are lower-cased in `stream` itself with `normalise`.
std::optional<Failure> Inspect(std::string& stream, ReadOptions const& options,
                               std::function<void(Message const&)> const& onMessage);

} // namespace Kelo::Inspect
