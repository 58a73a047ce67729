#pragma once

// The builds of the parser compiled into the library, one table of five functions each.
//
// All three come from the same parser source. The baseline build runs on every x86-64
// machine and scans bytes one at a time; the SSE4.2 build scans sixteen bytes at a time with
// the string instruction pcmpestri; the AVX2 build (with BMI1 and BMI2) classifies the header
// lines 64 bytes at a time into bitmaps and has no string instruction
// (cmake/patches/0009-scan-header-blocks-with-avx2.patch). Their functions carry internal
// names (the build renames them) and stay hidden. Which one parses a head is decided in
// BuildChoice.hpp.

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

// The table of the five functions declared under `prefix`.
#define KELO_PARSER_TABLE(prefix)                                                                  \
    {                                                                                              \
        &prefix##_parse_request, &prefix##_parse_response, &prefix##_parse_headers,                \
            &prefix##_decode_chunked, &prefix##_decode_chunked_is_in_data                          \
    }

KELO_DECLARE_PARSER_BUILD(kelo_phr_baseline)
KELO_DECLARE_PARSER_BUILD(kelo_phr_sse42)
KELO_DECLARE_PARSER_BUILD(kelo_phr_avx2)

namespace Kelo::Transport::PicoHttp::Internal {

// The parser's five functions in one build.
struct ParserTable {
    decltype(&::phr_parse_request) parseRequest;
    decltype(&::phr_parse_response) parseResponse;
    decltype(&::phr_parse_headers) parseHeaders;
    decltype(&::phr_decode_chunked) decodeChunked;
    decltype(&::phr_decode_chunked_is_in_data) decodeChunkedIsInData;
};

inline constexpr ParserTable BaselineBuild KELO_PARSER_TABLE(kelo_phr_baseline);
inline constexpr ParserTable Sse42Build KELO_PARSER_TABLE(kelo_phr_sse42);
inline constexpr ParserTable Avx2Build KELO_PARSER_TABLE(kelo_phr_avx2);

} // namespace Kelo::Transport::PicoHttp::Internal
