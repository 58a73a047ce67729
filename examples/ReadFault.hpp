#pragma once

// What the examples say when a message reader stops with an error: the error's name, as
// NameOf spells it, then what was wrong in words, with the limit it passed.

#include <cstdint>
#include <string>

#include <picohttp/MessageFraming.hpp>
#include <picohttp/MessageReader.hpp>
#include <picohttp/PhrRecords.hpp>

namespace Kelo::Examples {

// Where a reader stood when it stopped, as far as the words for its error need.
struct ReadFault {
    Transport::PicoHttp::ReadError error;
    Transport::PicoHttp::MessageFraming framing; // of the message under way, once its head is read
    std::uint64_t bodyReceived;                  // its body's data bytes so far
    bool headRead;                               // whether its head was complete
};

// "HeadTooLarge: the head is over 16384 bytes", "InvalidFraming: ConflictingContentLength".
inline std::string Describe(ReadFault const& fault, Transport::PicoHttp::ReadLimits const& limits) {
    namespace PicoHttp = Transport::PicoHttp;
    using PicoHttp::ReadError;
    std::string const received = std::to_string(fault.bodyReceived);
    std::string words;
    switch (fault.error) {
    case ReadError::None:
        break;
    case ReadError::MalformedHead:
        words = "malformed head";
        break;
    case ReadError::TooManyHeaderLines:
        words = "more than " + std::to_string(PicoHttp::PhrHeaderCapacity) + " header lines";
        break;
    case ReadError::HeadTooLarge:
        words = "head over " + std::to_string(limits.headBytes) + " bytes";
        break;
    case ReadError::InvalidFraming:
        words = PicoHttp::NameOf(fault.framing.fault);
        break;
    case ReadError::BadHost:
        words = "Host missing, given twice or not a host";
        break;
    case ReadError::BodyTooLarge:
        words = fault.framing.body == PicoHttp::BodyFraming::Length
                    ? "Content-Length " + std::to_string(fault.framing.length) +
                          " is over the body limit of "
                    : std::string("body over the limit of ");
        words += std::to_string(limits.bodyBytes) + " bytes";
        break;
    case ReadError::MalformedBody:
        words = "malformed chunked body after " + received + " data bytes";
        break;
    case ReadError::ChunkLineTooLong:
        words = "chunk line over " + std::to_string(limits.chunkLineBytes) + " bytes";
        break;
    case ReadError::TrailerTooLarge:
        words = "trailer section over " + std::to_string(limits.trailerBytes) + " bytes or " +
                std::to_string(PicoHttp::PhrHeaderCapacity) + " lines";
        break;
    case ReadError::MalformedTrailer:
        words = "malformed trailer section, or one with framing or Host fields";
        break;
    case ReadError::CutShort:
        if (!fault.headRead) {
            words = "connection closed inside the head";
        } else if (fault.framing.body == PicoHttp::BodyFraming::Length) {
            words = "connection closed after " + received + " of " +
                    std::to_string(fault.framing.length) + " body bytes";
        } else {
            words = "connection closed inside the chunked body, after " + received + " data bytes";
        }
        break;
    case ReadError::DataAfterClose:
        words = "bytes after a message that closes the connection";
        break;
    }
    return std::string(PicoHttp::NameOf(fault.error)) + ": " + words;
}

} // namespace Kelo::Examples
