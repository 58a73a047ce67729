#pragma once

// The two builds of the parser compiled into the library, and the table through which the
// library's callers reach the one chosen for this machine.
//
// Both builds come from the same parser source; the second is compiled with SSE4.2, which
// lets the parser scan header lines sixteen bytes at a time. Their functions carry internal
// names (the build renames them) and stay hidden; the library exports the parser's own
// names and forwards each call through the active table.

#include <cstring>

#include <picohttpparser.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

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

namespace Kelo::Transport::PicoHttp {

struct ParserTable {
    decltype(&::phr_parse_request) parseRequest;
    decltype(&::phr_parse_response) parseResponse;
    decltype(&::phr_parse_headers) parseHeaders;
    decltype(&::phr_decode_chunked) decodeChunked;
    decltype(&::phr_decode_chunked_is_in_data) decodeChunkedIsInData;
};

inline constexpr ParserTable BaselineParser{
    &kelo_phr_baseline_parse_request, &kelo_phr_baseline_parse_response,
    &kelo_phr_baseline_parse_headers, &kelo_phr_baseline_decode_chunked,
    &kelo_phr_baseline_decode_chunked_is_in_data};

inline constexpr ParserTable Sse42Parser{
    &kelo_phr_sse42_parse_request, &kelo_phr_sse42_parse_response, &kelo_phr_sse42_parse_headers,
    &kelo_phr_sse42_decode_chunked, &kelo_phr_sse42_decode_chunked_is_in_data};

// The environment variable that, set to anything but "" or "0" when the library is loaded,
// keeps the baseline build even on a machine with SSE4.2, so that tests can run both.
inline constexpr char const* BaselineVariable = "KELO_PICOHTTP_BASELINE";

// Which build to use, given whether the CPU has SSE4.2 and the value of BaselineVariable
// (null when it is not set).
inline ParserTable const& ChooseParser(bool cpuHasSse42, char const* baselineSetting) noexcept {
    bool const forced = baselineSetting != nullptr && std::strcmp(baselineSetting, "") != 0 &&
                        std::strcmp(baselineSetting, "0") != 0;
    return cpuHasSse42 && !forced ? Sse42Parser : BaselineParser;
}

// Whether this process can run the SSE4.2 build. valgrind reports SSE4.2 to the programs it
// runs but cannot decode the string instruction that build scans with, so under valgrind
// the answer is no.
inline bool CanRunSse42Build() noexcept {
    __builtin_cpu_init();
#ifdef RUNNING_ON_VALGRIND
    if (RUNNING_ON_VALGRIND != 0) {
        return false;
    }
#endif
    return __builtin_cpu_supports("sse4.2") != 0;
}

// The build in use: the baseline until the library's load-time initialisation has looked at
// the CPU, which happens before any caller can reach the library, then the chosen one.
extern ParserTable const* ActiveParser;

} // namespace Kelo::Transport::PicoHttp
