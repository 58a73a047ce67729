/*
 * Turns framing enumerators into fixed strings through two overloads of NameOf, picked by the
 * argument's type.
 */
#pragma once

// The names of the framing enumerators, as the tests and their helper programs print them.

#include <picohttp/MessageFraming.hpp>

namespace Kelo::Test {

inline char const* NameOf(Transport::PicoHttp::BodyFraming body) {
    using Transport::PicoHttp::BodyFraming;
    // There is no default label, so compilers that warn about unhandled enumerators can point out
    // a new one; a value that matches no case reaches the "?" below.
    switch (body) {
    case BodyFraming::None:
        return "None";
    case BodyFraming::Length:
        return "Length";
    case BodyFraming::Chunked:
        return "Chunked";
    case BodyFraming::UntilClose:
        return "UntilClose";
    case BodyFraming::Invalid:
        return "Invalid";
    }
    return "?";
}

// Both overloads print "None" for their own None, so output that shows both needs a label. The
// result is a string literal: valid for the whole program, not to be freed.
inline char const* NameOf(Transport::PicoHttp::FramingFault fault) {
    using Transport::PicoHttp::FramingFault;
    switch (fault) {
    case FramingFault::None:
        return "None";
    case FramingFault::BadContentLength:
        return "BadContentLength";
    case FramingFault::ConflictingContentLength:
        return "ConflictingContentLength";
    case FramingFault::ContentLengthWithTransferEncoding:
        return "ContentLengthWithTransferEncoding";
    case FramingFault::BadTransferEncoding:
        return "BadTransferEncoding";
    case FramingFault::TransferEncodingInHttp10:
        return "TransferEncodingInHttp10";
    case FramingFault::FoldedHeader:
        return "FoldedHeader";
    }
    return "?";
}

} // namespace Kelo::Test
