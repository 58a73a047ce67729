#pragma once

// The parser as fetched, before our patches (cmake/patches), compiled in the library's two
// builds under the names kelo_phr_unpatched_<build>_*, so that the benchmarks can show what
// the patches cost.

#include "src/parse/ParserBuilds.hpp"

KELO_DECLARE_PARSER_BUILD(kelo_phr_unpatched_baseline)
KELO_DECLARE_PARSER_BUILD(kelo_phr_unpatched_sse42)

namespace Kelo::Bench {

inline constexpr Transport::PicoHttp::Internal::ParserTable UnpatchedBaselineParser{
    &kelo_phr_unpatched_baseline_parse_request, &kelo_phr_unpatched_baseline_parse_response,
    &kelo_phr_unpatched_baseline_parse_headers, &kelo_phr_unpatched_baseline_decode_chunked,
    &kelo_phr_unpatched_baseline_decode_chunked_is_in_data};

inline constexpr Transport::PicoHttp::Internal::ParserTable UnpatchedSse42Parser{
    &kelo_phr_unpatched_sse42_parse_request, &kelo_phr_unpatched_sse42_parse_response,
    &kelo_phr_unpatched_sse42_parse_headers, &kelo_phr_unpatched_sse42_decode_chunked,
    &kelo_phr_unpatched_sse42_decode_chunked_is_in_data};

} // namespace Kelo::Bench
