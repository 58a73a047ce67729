#pragma once

// The builds of the parser compiled into the library, one table of five functions each.
//
// Both builds come from the same parser source. The baseline build runs on every x86-64
// machine and scans bytes one at a time; the SSE4.2 build scans sixteen bytes at a time with
// the string instruction pcmpestri. Their functions carry internal names (the build renames
// them) and stay hidden. Which one parses a head is decided in ParserChoice.hpp.

#include <picohttpparser.h>

// Declares the five parser functions of one build under the given prefix, with the parser's
// own signatures.
#define KELO_DECLARE_PARSER_BUILD(prefix)                                                          \
    extern "C" {                                                                                   \
    decltype(::phr_parse_request) prefix##_parse_request;                                          \
    decltype(::phr_parse_response) prefix##_parse_response;                                        \
    decltype(::phr_parse_headers) prefix##_parse_headers;                                          \
    decltype(::phr_decode_chunked) prefix##_decode_chunked;                                        \
    decltype(::phr_decode_chunked_is_in_data) prefix##_decode_chunked_is_in_data;                  \
    }

KELO_DECLARE_PARSER_BUILD(kelo_phr_baseline)
KELO_DECLARE_PARSER_BUILD(kelo_phr_sse42)

namespace Kelo::Transport::PicoHttp::Internal {

// The parser's five functions in one build.
struct ParserTable {
    decltype(&::phr_parse_request) parseRequest;
    decltype(&::phr_parse_response) parseResponse;
    decltype(&::phr_parse_headers) parseHeaders;
    decltype(&::phr_decode_chunked) decodeChunked;
    decltype(&::phr_decode_chunked_is_in_data) decodeChunkedIsInData;
};

inline constexpr ParserTable BaselineBuild{
    &kelo_phr_baseline_parse_request, &kelo_phr_baseline_parse_response,
    &kelo_phr_baseline_parse_headers, &kelo_phr_baseline_decode_chunked,
    &kelo_phr_baseline_decode_chunked_is_in_data};

inline constexpr ParserTable Sse42Build{
    &kelo_phr_sse42_parse_request, &kelo_phr_sse42_parse_response, &kelo_phr_sse42_parse_headers,
    &kelo_phr_sse42_decode_chunked, &kelo_phr_sse42_decode_chunked_is_in_data};

// Whether this process can run the SSE4.2 build: the CPU has SSE4.2 and the process does not
// run under valgrind, which reports SSE4.2 to the programs it runs but cannot decode the
// string instruction that build scans with (the program would stop with SIGILL).
bool CanRunSse42Build() noexcept;

} // namespace Kelo::Transport::PicoHttp::Internal
