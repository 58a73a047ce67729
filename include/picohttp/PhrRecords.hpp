#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <picohttpparser.h>

#include <picohttp/Export.hpp> // below C++17, one sentence and a stop

namespace Kelo::Transport::PicoHttp {

/// Number of header lines a record holds; a head with more is malformed to the parser.
inline constexpr std::size_t PhrHeaderCapacity = 64;

/// One header line, as views into the receive buffer. None of the strings is zero-terminated.
///
/// It has the layout of the parser's `phr_header`, so that an array of them is handed to the
/// parser as its header array.
struct PhrHeader {
    /// First byte of the name; null for a continuation line.
    char const* name;
    /// Length of the name, colon not included; 0 for a continuation line.
    std::size_t nameLen;
    /// First byte of the value.
    char const* value;
    /// Length of the value, line end not included.
    std::size_t valueLen;
};

static_assert(std::is_trivially_copyable_v<PhrHeader>);
static_assert(std::is_standard_layout_v<PhrHeader>);
static_assert(sizeof(PhrHeader) == sizeof(phr_header));
static_assert(alignof(PhrHeader) == alignof(phr_header));
static_assert(std::is_same_v<decltype(PhrHeader::name), decltype(phr_header::name)>);
static_assert(std::is_same_v<decltype(PhrHeader::nameLen), decltype(phr_header::name_len)>);
static_assert(std::is_same_v<decltype(PhrHeader::value), decltype(phr_header::value)>);
static_assert(std::is_same_v<decltype(PhrHeader::valueLen), decltype(phr_header::value_len)>);
static_assert(offsetof(PhrHeader, name) == offsetof(phr_header, name));
static_assert(offsetof(PhrHeader, nameLen) == offsetof(phr_header, name_len));
static_assert(offsetof(PhrHeader, value) == offsetof(phr_header, value));
static_assert(offsetof(PhrHeader, valueLen) == offsetof(phr_header, value_len));

/// The header block of one message.
struct PhrHeaders {
    /// The header lines in order of arrival; entries at and after `count` mean nothing.
    std::array<PhrHeader, PhrHeaderCapacity> entries;
    /// After a successful parse, the number of valid entries (at most 64).
    std::size_t count;
};

static_assert(std::tuple_size_v<decltype(PhrHeaders::entries)> == 64);
static_assert(sizeof(PhrHeaders::entries) == 64 * sizeof(PhrHeader));
static_assert(std::is_trivially_copyable_v<PhrHeaders>);
static_assert(std::is_standard_layout_v<PhrHeaders>);

/// The parse target for a request head. Every string points into the buffer last parsed.
struct PhrRequest {
    /// The method, the first token of the request line.
    char const* method;
    /// Its length in bytes.
    std::size_t methodLen;
    /// The request target, the second token of the request line.
    char const* path;
    /// Its length in bytes.
    std::size_t pathLen;
    /// The HTTP minor version, 0 to 9; -1 until the parse gets to it.
    int minorVersion;
    /// The header lines.
    PhrHeaders headers;
};

/// The parse target for a response head. Every string points into the buffer last parsed.
///
/// `status` comes first, although the parser takes the minor version before it.
struct PhrResponse {
    /// The status code, 0 to 999; 0 until the parse gets to it.
    int status;
    /// The HTTP minor version, 0 to 9; -1 until the parse gets to it.
    int minorVersion;
    /// The reason phrase: the rest of the status line after the space behind the code.
    char const* reason;
    /// Its length, line end not included.
    std::size_t reasonLen;
    /// The header lines.
    PhrHeaders headers;
};

static_assert(std::is_trivially_copyable_v<PhrRequest> && std::is_standard_layout_v<PhrRequest>);
static_assert(std::is_trivially_copyable_v<PhrResponse> && std::is_standard_layout_v<PhrResponse>);
static_assert(offsetof(PhrResponse, status) == 0);
static_assert(std::is_same_v<decltype(PhrRequest::minorVersion), std::int32_t>);
static_assert(std::is_same_v<decltype(PhrResponse::status), std::int32_t>);

namespace ServerDetail {
/// The transport's server-side request. Defined by the transport, not by this library.
///
/// The library reads it only through a pointer and never completes the type, so a pointer to
/// it must also be a pointer to its `PhrRequest`. Either layout serves:
/// - the `PhrRequest` as its first data member;
/// - the `PhrRequest` as its first base class, public and not virtual;
/// and in both, no virtual function and no virtual base, whose table pointer would take the
/// start of the object. Check the layout beside the definition with
/// `KELO_PICOHTTP_OUTER_RECORD_MEMBER(ServerDetail::Request, record)` or
/// `KELO_PICOHTTP_OUTER_RECORD_BASE(ServerDetail::Request)` (picohttp/OuterRecord.hpp), which
/// turn a wrong layout into a compile error that names it.
struct Request;
} // namespace ServerDetail

namespace ClientDetail {
/// The transport's client-side response. Defined by the transport, not by this library.
///
/// The same requirements as for `ServerDetail::Request` hold, with a `PhrResponse` first;
/// the same checks serve.
struct Response;
} // namespace ClientDetail

} // namespace Kelo::Transport::PicoHttp
