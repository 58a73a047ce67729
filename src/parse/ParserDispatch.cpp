#include <cstdlib>

#include <picohttp/Export.hpp>

#include "parse/ParserVariants.hpp"

namespace Kelo::Transport::PicoHttp {

// Constant-initialised, so that a call made before the choice below (from another
// library's initialisation, say) still runs a build that works on every x86-64 machine.
ParserTable const* ActiveParser = &BaselineParser;

namespace {

// Runs once when the library is loaded. A function pointer set here, rather than an ifunc
// resolver, keeps the choice out of the dynamic linker's relocation pass: the environment
// can be read with getenv, and sanitizer runtimes, which are not initialised when
// resolvers run, see ordinary code. The pointer costs one indirect jump per call, which
// the branch predictor hides.
__attribute__((constructor)) void ChooseActiveParser() noexcept {
    ActiveParser = &ChooseParser(CanRunSse42Build(), std::getenv(BaselineVariable));
}

} // namespace
} // namespace Kelo::Transport::PicoHttp

// The parser's functions under their own names and signatures, exported for the library's
// users and forwarded to the active build.
using Kelo::Transport::PicoHttp::ActiveParser;

extern "C" {

KELO_PICOHTTP_API int phr_parse_request(char const* buf, size_t len, char const** method,
                                        size_t* method_len, char const** path, size_t* path_len,
                                        int* minor_version, struct phr_header* headers,
                                        size_t* num_headers, size_t last_len) {
    return ActiveParser->parseRequest(buf, len, method, method_len, path, path_len, minor_version,
                                      headers, num_headers, last_len);
}

KELO_PICOHTTP_API int phr_parse_response(char const* buf, size_t len, int* minor_version,
                                         int* status, char const** msg, size_t* msg_len,
                                         struct phr_header* headers, size_t* num_headers,
                                         size_t last_len) {
    return ActiveParser->parseResponse(buf, len, minor_version, status, msg, msg_len, headers,
                                       num_headers, last_len);
}

KELO_PICOHTTP_API int phr_parse_headers(char const* buf, size_t len, struct phr_header* headers,
                                        size_t* num_headers, size_t last_len) {
    return ActiveParser->parseHeaders(buf, len, headers, num_headers, last_len);
}

KELO_PICOHTTP_API ssize_t phr_decode_chunked(struct phr_chunked_decoder* decoder, char* buf,
                                             size_t* bufsz) {
    return ActiveParser->decodeChunked(decoder, buf, bufsz);
}

KELO_PICOHTTP_API int phr_decode_chunked_is_in_data(struct phr_chunked_decoder* decoder) {
    return ActiveParser->decodeChunkedIsInData(decoder);
}

} // extern "C"
