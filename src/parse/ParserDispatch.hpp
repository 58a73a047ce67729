#pragma once

// The choice of parser build in use, through which PhrParse and the exported phr_* functions
// reach the parser.
//
// When the choice is made: once, by a constructor of the library that runs when it is loaded
// (ParserDispatch.cpp), which measures the builds (ParserChoice.hpp). Until then the choice is
// the baseline build everywhere, which runs on every x86-64 machine. So a call that arrives
// first, from another library's constructor say, is answered correctly, only perhaps more
// slowly. The choice is written only there (and by HoldParserBuild), never while the
// library's functions can run on another thread: the program's threads and anything that
// loads the library later see it written.

#include <cstddef>

#include "parse/ParserChoice.hpp"

namespace Kelo::Transport::PicoHttp::Internal {

extern ParserChoice ActiveChoice;

// The build in use for the head of `size` bytes at `bytes`.
inline ParserTable const& ActiveBuildFor(char const* bytes, std::size_t size) noexcept {
    return BuildFor(ActiveChoice, bytes, size);
}

// Calls the parser function `Function` (a member of ParserTable) of the build in use for short
// heads, and so for chunked bodies too. A direct call of one of the two builds' functions,
// not one through a table: on a short head the call's own cost is a tenth of the parse.
template <auto Function, typename... Arguments>
auto CallShortHeadsBuild(Arguments... arguments) noexcept {
    ParserTable const* const build = ActiveChoice.shortHeads;
    if (build == &BaselineBuild) {
        return (BaselineBuild.*Function)(arguments...);
    }
    if (build == &Sse42Build) {
        return (Sse42Build.*Function)(arguments...);
    }
    return (build->*Function)(arguments...);
}

// Calls the parser function `Function` of the build in use for the head of `size` bytes at
// `bytes`, with `arguments`.
template <auto Function, typename... Arguments>
auto CallActiveBuild(char const* bytes, std::size_t size, Arguments... arguments) noexcept {
    if (size < SampledBytes) {
        return CallShortHeadsBuild<Function>(arguments...);
    }
    return (ActiveBuildFor(bytes, size).*Function)(arguments...);
}

// Holds the parse to `build` for every head and body from now on. For tests and benchmarks,
// which reach it through the static library of the parse layer; the shared library keeps it
// hidden. Call it before any parse runs on another thread.
void HoldParserBuild(ParserTable const& build) noexcept;

} // namespace Kelo::Transport::PicoHttp::Internal
