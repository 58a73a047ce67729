#pragma once

// The parser build in use, through which PhrParse and the exported phr_* functions reach the
// parser.
//
// In the shared library the build is chosen once, by a constructor of the library that runs
// when it is loaded and reads the CPU's features (BuildChoice.hpp); until then it is the
// baseline build, which runs on every x86-64 machine, so that a call that arrives first (from
// another library's constructor, say) is answered correctly, only perhaps more slowly. Heads
// shorter than ShortHeadBytes, and chunked bodies, always go to the baseline build.
//
// The static libraries kelo_picohttp_parse_<build> compile this layer again with
// KELO_FIXED_PARSER_BUILD naming one table (BaselineBuild, Sse42Build or Avx2Build): every
// head and body of a program linked with one of them goes to that build, whatever its size,
// so that tests and benchmarks reach each build through the same functions. Where that build
// cannot run, the program says so once and parses with the baseline build.

#include <cstddef>

#include "parse/BuildChoice.hpp"

namespace Kelo::Transport::PicoHttp::Internal {

#ifdef KELO_FIXED_PARSER_BUILD

// Whether this program's fixed build runs here; false only where it would stop with SIGILL.
extern bool const FixedBuildRuns;

template <auto Function, typename... Arguments>
auto CallBuildFor(std::size_t /*size*/, Arguments... arguments) noexcept {
    if (FixedBuildRuns) {
        return (KELO_FIXED_PARSER_BUILD.*Function)(arguments...);
    }
    return (BaselineBuild.*Function)(arguments...);
}

#else

// Written once, at load (ParserDispatch.cpp).
extern ParserBuild ActiveBuild;

// Calls the parser function `Function` (a member of ParserTable) of the build for a head of
// `size` bytes, with `arguments`. Direct calls of each build's function, not calls through a
// table: on a short head the call's own cost is a tenth of the parse.
template <auto Function, typename... Arguments>
auto CallBuildFor(std::size_t size, Arguments... arguments) noexcept {
    if (size >= ShortHeadBytes) {
        if (ActiveBuild == ParserBuild::Avx2) {
            return (Avx2Build.*Function)(arguments...);
        }
        if (ActiveBuild == ParserBuild::Sse42) {
            return (Sse42Build.*Function)(arguments...);
        }
    }
    return (BaselineBuild.*Function)(arguments...);
}

#endif

// Calls the parser function `Function` of the build for chunked bodies.
template <auto Function, typename... Arguments>
auto CallChunkedBuild(Arguments... arguments) noexcept {
    return CallBuildFor<Function>(0, arguments...);
}

} // namespace Kelo::Transport::PicoHttp::Internal
