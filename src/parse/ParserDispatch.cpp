#include <cstdio>

#include <picohttp/Export.hpp>

#include "parse/ParserDispatch.hpp"

namespace Kelo::Transport::PicoHttp::Internal {

#ifdef KELO_FIXED_PARSER_BUILD

namespace {

bool FixedBuildRunsHere() noexcept {
    ParserTable const& fixed = KELO_FIXED_PARSER_BUILD;
    ParserBuild const build = &fixed == &Avx2Build    ? ParserBuild::Avx2
                              : &fixed == &Sse42Build ? ParserBuild::Sse42
                                                      : ParserBuild::Baseline;
    if (CanRun(build, DetectCpuFeatures())) {
        return true;
    }
    std::fputs("this parser build cannot run here (the CPU lacks it, or valgrind cannot run "
               "it): parsing with the baseline build\n",
               stderr);
    return false;
}

} // namespace

bool const FixedBuildRuns = FixedBuildRunsHere();

#else

// Constant-initialised: in place before any code of the program runs.
ParserBuild ActiveBuild = ParserBuild::Baseline;

namespace {

// Reads the CPU's features when the library is loaded, a few CPUID instructions, so that
// parses need nothing but a plain read of the choice: no lock and no once-flag on every call.
// Left to ordinary code rather than an ifunc resolver, which runs before the sanitizers'
// runtimes are ready.
__attribute__((constructor(101))) void ChooseActiveBuild() noexcept {
    ActiveBuild = ChooseParserBuild(DetectCpuFeatures());
}

} // namespace

#endif

} // namespace Kelo::Transport::PicoHttp::Internal

// The parser's functions under their own names and signatures, exported for the library's
// users and forwarded to the build for the bytes at hand.
using Kelo::Transport::PicoHttp::Internal::CallBuildFor;
using Kelo::Transport::PicoHttp::Internal::CallChunkedBuild;
using Kelo::Transport::PicoHttp::Internal::ParserTable;

extern "C" {

KELO_PICOHTTP_API int phr_parse_request(char const* buf, size_t len, char const** method,
                                        size_t* method_len, char const** path, size_t* path_len,
                                        int* minor_version, struct phr_header* headers,
                                        size_t* num_headers, size_t last_len) {
    return CallBuildFor<&ParserTable::parseRequest>(len, buf, len, method, method_len, path,
                                                    path_len, minor_version, headers, num_headers,
                                                    last_len);
}

KELO_PICOHTTP_API int phr_parse_response(char const* buf, size_t len, int* minor_version,
                                         int* status, char const** msg, size_t* msg_len,
                                         struct phr_header* headers, size_t* num_headers,
                                         size_t last_len) {
    return CallBuildFor<&ParserTable::parseResponse>(len, buf, len, minor_version, status, msg,
                                                     msg_len, headers, num_headers, last_len);
}

KELO_PICOHTTP_API int phr_parse_headers(char const* buf, size_t len, struct phr_header* headers,
                                        size_t* num_headers, size_t last_len) {
    return CallBuildFor<&ParserTable::parseHeaders>(len, buf, len, headers, num_headers, last_len);
}

KELO_PICOHTTP_API ssize_t phr_decode_chunked(struct phr_chunked_decoder* decoder, char* buf,
                                             size_t* bufsz) {
    return CallChunkedBuild<&ParserTable::decodeChunked>(decoder, buf, bufsz);
}

KELO_PICOHTTP_API int phr_decode_chunked_is_in_data(struct phr_chunked_decoder* decoder) {
    return CallChunkedBuild<&ParserTable::decodeChunkedIsInData>(decoder);
}

} // extern "C"
