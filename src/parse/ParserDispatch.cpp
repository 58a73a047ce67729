#include <picohttp/Export.hpp>

#include "parse/ParserDispatch.hpp"

namespace Kelo::Transport::PicoHttp::Internal {

// Constant-initialised: in place before any code of the program runs.
ParserChoice ActiveChoice = BaselineEverywhere;

void HoldParserBuild(ParserTable const& build) noexcept { ActiveChoice = Everywhere(build); }

namespace {

// Measures the builds when the library is loaded, which costs well under 100 microseconds of
// one core, so that parses need nothing but a plain read of the choice: no lock, no
// once-flag on every call, and no stall of the first parse. The choice is left to ordinary
// code rather than an ifunc resolver, which runs before the sanitizers' runtimes are ready and
// could not time anything. The priority runs it before the default-priority constructors of a
// program that links the parse layer statically, so that theirs find it made (a test that holds
// one build, for one).
__attribute__((constructor(101))) void ChooseActiveBuilds() noexcept {
    ActiveChoice = MeasureParserChoice();
}

} // namespace
} // namespace Kelo::Transport::PicoHttp::Internal

// The parser's functions under their own names and signatures, exported for the library's
// users and forwarded to the build chosen for the bytes at hand.
using Kelo::Transport::PicoHttp::Internal::CallActiveBuild;
using Kelo::Transport::PicoHttp::Internal::CallShortHeadsBuild;
using Kelo::Transport::PicoHttp::Internal::ParserTable;

extern "C" {

KELO_PICOHTTP_API int phr_parse_request(char const* buf, size_t len, char const** method,
                                        size_t* method_len, char const** path, size_t* path_len,
                                        int* minor_version, struct phr_header* headers,
                                        size_t* num_headers, size_t last_len) {
    return CallActiveBuild<&ParserTable::parseRequest>(buf, len, buf, len, method, method_len, path,
                                                       path_len, minor_version, headers,
                                                       num_headers, last_len);
}

KELO_PICOHTTP_API int phr_parse_response(char const* buf, size_t len, int* minor_version,
                                         int* status, char const** msg, size_t* msg_len,
                                         struct phr_header* headers, size_t* num_headers,
                                         size_t last_len) {
    return CallActiveBuild<&ParserTable::parseResponse>(
        buf, len, buf, len, minor_version, status, msg, msg_len, headers, num_headers, last_len);
}

KELO_PICOHTTP_API int phr_parse_headers(char const* buf, size_t len, struct phr_header* headers,
                                        size_t* num_headers, size_t last_len) {
    return CallActiveBuild<&ParserTable::parseHeaders>(buf, len, buf, len, headers, num_headers,
                                                       last_len);
}

KELO_PICOHTTP_API ssize_t phr_decode_chunked(struct phr_chunked_decoder* decoder, char* buf,
                                             size_t* bufsz) {
    return CallShortHeadsBuild<&ParserTable::decodeChunked>(decoder, buf, bufsz);
}

KELO_PICOHTTP_API int phr_decode_chunked_is_in_data(struct phr_chunked_decoder* decoder) {
    return CallShortHeadsBuild<&ParserTable::decodeChunkedIsInData>(decoder);
}

} // extern "C"
