#pragma once

// The parser as fetched, before our patches (cmake/patches): compiled as the library compiles
// its baseline and SSE4.2 builds, under the names kelo_phr_unpatched_<build>_*, so that the
// benchmarks can show what the patches cost; and the raw parser, compiled -O2 and
// -O2 -msse4.2 as a program that takes it as it is would, under the names kelo_phr_raw_*
// and kelo_phr_raw_sse42_*, the parser beneath the library that PhrParse is measured
// against.

#include "src/parse/ParserBuilds.hpp"

KELO_DECLARE_PARSER_BUILD(kelo_phr_unpatched_baseline)
KELO_DECLARE_PARSER_BUILD(kelo_phr_unpatched_sse42)
KELO_DECLARE_PARSER_BUILD(kelo_phr_raw)
KELO_DECLARE_PARSER_BUILD(kelo_phr_raw_sse42)

namespace Kelo::Bench {

inline constexpr Transport::PicoHttp::Internal::ParserTable UnpatchedBaselineParser{
    &kelo_phr_unpatched_baseline_parse_request, &kelo_phr_unpatched_baseline_parse_response,
    &kelo_phr_unpatched_baseline_parse_headers, &kelo_phr_unpatched_baseline_decode_chunked,
    &kelo_phr_unpatched_baseline_decode_chunked_is_in_data};

inline constexpr Transport::PicoHttp::Internal::ParserTable UnpatchedSse42Parser{
    &kelo_phr_unpatched_sse42_parse_request, &kelo_phr_unpatched_sse42_parse_response,
    &kelo_phr_unpatched_sse42_parse_headers, &kelo_phr_unpatched_sse42_decode_chunked,
    &kelo_phr_unpatched_sse42_decode_chunked_is_in_data};

inline constexpr Transport::PicoHttp::Internal::ParserTable
    RawParser KELO_PARSER_TABLE(kelo_phr_raw);
inline constexpr Transport::PicoHttp::Internal::ParserTable
    RawSse42Parser KELO_PARSER_TABLE(kelo_phr_raw_sse42);

} // namespace Kelo::Bench
