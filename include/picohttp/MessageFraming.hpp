#pragma once

#include <cstdint>
#include <type_traits>

#include <boost/utility/string_view.hpp>

#include <picohttp/Export.hpp>
#include <picohttp/PhrRecords.hpp>

namespace Kelo::Transport::PicoHttp {

/// How the body that follows a message's head is delimited.
enum class BodyFraming : std::uint8_t {
    /// The message has no body: the next message, or the tunnel, starts right after the head.
    None,
    /// The body is exactly `MessageFraming::length` bytes (possibly 0).
    Length,
    /// The body is in the chunked transfer coding: decode it with `PhrChunkedDecoder`.
    Chunked,
    /// The body runs until the connection closes (responses only).
    UntilClose,
    /// The framing headers contradict each other or are malformed; `MessageFraming::fault`
    /// says how. The message's end cannot be known: answer 400 (a server) or give the
    /// response up (a client), and close the connection.
    Invalid,
};

/// Why the framing of a message is `BodyFraming::Invalid`.
enum class FramingFault : std::uint8_t {
    /// The framing is not Invalid.
    None,
    /// A `Content-Length` list is empty, or an element is not 1 or more decimal digits of a
    /// value up to 2^63 - 1.
    BadContentLength,
    /// The `Content-Length` elements do not all have the same value.
    ConflictingContentLength,
    /// Both `Content-Length` and `Transfer-Encoding` are present.
    ContentLengthWithTransferEncoding,
    /// The `Transfer-Encoding` list is empty, names `chunked` more than once or with
    /// parameters (`chunked;q=1`: the chunked coding defines none) or, in a request, does not
    /// end in `chunked`.
    BadTransferEncoding,
    /// `Transfer-Encoding` in an HTTP/1.0 message, whose recipients may not understand it.
    TransferEncodingInHttp10,
    /// A folded line (one that begins with a space or a tab): in a request any, in a response
    /// one that continues a `Content-Length`, `Transfer-Encoding`, `Connection` or `Upgrade`
    /// header.
    FoldedHeader,
};

/// The answers a connection needs once a head is parsed: how the body is delimited, whether
/// the connection persists and whether it switches protocols.
struct MessageFraming {
    /// How the body after the head is delimited.
    BodyFraming body;
    /// Why `body` is Invalid; None otherwise.
    FramingFault fault;
    /// The body's length when `body` is Length, else 0.
    std::uint64_t length;
    /// Another message may follow on this connection. Always false when `body` is Invalid
    /// or UntilClose, and for a response whose `upgrade` is true.
    bool keepAlive;
    /// The connection leaves HTTP/1.x after this exchange (or, for a request, asks to): a
    /// `CONNECT` request or a request with an `upgrade` connection option and an `Upgrade`
    /// header; a 101 response, or a 2xx response to `CONNECT`.
    bool upgrade;
};

/// The enumerator's name as it is spelled in this header ("Chunked", "UntilClose"), for
/// logs and tools; "?" for a value that is not an enumerator. Throws nothing.
constexpr char const* NameOf(BodyFraming body) noexcept {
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

/// The enumerator's name as it is spelled in this header ("BadContentLength"), for logs and
/// tools; "?" for a value that is not an enumerator. Throws nothing.
constexpr char const* NameOf(FramingFault fault) noexcept {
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

static_assert(std::is_trivially_copyable_v<MessageFraming>);
static_assert(std::is_standard_layout_v<MessageFraming>);

/// The framing of a request, from its parsed head (RFC 9112 sections 6 and 9.3).
///
/// `request` is a record that `PhrParse` filled with a result above 0, normalised by
/// `TolowerAndSortHeaders` or not: both give the same answer. Header names match without
/// regard to case; the lines of `Content-Length`, `Transfer-Encoding`, `Connection` and
/// `Upgrade` each make one comma-separated list, elements trimmed of spaces and tabs, empty
/// elements skipped, tokens compared without regard to case; a coding's token ends at its
/// first `;`, trimmed. A folded line (obs-fold) is an entry without a name as parsed, or,
/// normalised, a named entry whose value begins with a blank or that has the very name bytes
/// of the entry before it. In this order:
/// - any folded line, whatever header it continues: Invalid, FoldedHeader (since 2.2.1; a
///   hop that unfolds it and one that does not read different headers);
/// - method `CONNECT` (compared exactly): None, whatever the framing headers say;
/// - `Transfer-Encoding` present: Invalid with TransferEncodingInHttp10 on HTTP/1.0, with
///   ContentLengthWithTransferEncoding beside a `Content-Length`, with BadTransferEncoding
///   when the list is empty, names `chunked` twice, has a `chunked` with a `;` after it
///   (parameters, even empty ones), or does not end in `chunked`; otherwise Chunked;
/// - `Content-Length` present: Invalid with BadContentLength unless the list has elements,
///   each 1 or more digits (leading zeros allowed) of a value up to 2^63 - 1; Invalid with
///   ConflictingContentLength unless they all have one value; otherwise Length of it;
/// - otherwise None.
///
/// `keepAlive` is false when the framing is Invalid; otherwise it is true on HTTP/1.1 and
/// later unless `Connection` has `close`, and on HTTP/1.0 only when `Connection` has
/// `keep-alive` and no `close`. `upgrade` is true for `CONNECT`, or when `Connection` has
/// `upgrade` and an `Upgrade` list with an element is present, whatever the framing.
///
/// Reads only the record and the bytes it points to, and no more than `PhrHeaderCapacity`
/// entries whatever `request.headers.count` says. Allocates nothing, throws nothing and
/// keeps nothing: the result holds no view into the buffer.
KELO_PICOHTTP_API MessageFraming FramingOf(PhrRequest const& request) noexcept;

/// The framing of a response to a request with method `requestMethod`, from its parsed head
/// (RFC 9112 sections 6 and 9.3).
///
/// `response` is a record that `PhrParse` filled with a result above 0, normalised or not;
/// `requestMethod` is compared exactly with `HEAD` and `CONNECT`. Lists and folded lines are
/// read as for requests, but a user agent must unfold (RFC 9112 section 5.2), so only the fold
/// of a framing header is fatal. In this order:
/// - a folded line continuing a `Content-Length`, `Transfer-Encoding`, `Connection` or
///   `Upgrade` header: Invalid, FoldedHeader; the folds of other headers are taken as they are;
/// - status 100 to 199, 204 or 304, or method `HEAD`: None, whatever the headers say and
///   even when they are malformed;
/// - method `CONNECT` and status 200 to 299: None (the connection becomes a tunnel);
/// - `Transfer-Encoding` present: Invalid with TransferEncodingInHttp10 on HTTP/1.0, with
///   ContentLengthWithTransferEncoding beside a `Content-Length`, with BadTransferEncoding
///   when the list is empty, names `chunked` twice or has a `chunked` with parameters;
///   Chunked when it ends in `chunked`, otherwise UntilClose;
/// - `Content-Length` present: Length, or Invalid, as for requests;
/// - otherwise UntilClose.
///
/// `upgrade` is true for status 101, and for status 200 to 299 when the method is `CONNECT`.
/// `keepAlive` is false when the framing is Invalid or UntilClose, or `upgrade` is true;
/// otherwise as for requests.
///
/// Reads only the record, the bytes it points to and `requestMethod`; allocates nothing,
/// throws nothing and keeps nothing.
KELO_PICOHTTP_API MessageFraming FramingOf(PhrResponse const& response,
                                           boost::string_view requestMethod) noexcept;

} // namespace Kelo::Transport::PicoHttp
