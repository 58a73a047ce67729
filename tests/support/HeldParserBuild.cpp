// Linked into a test program together with the static library of the parse layer (in place of
// the shared library), holds every parse to the build of the parser that
// KELO_HELD_PARSER_BUILD names: BaselineBuild or Sse42Build. Where the SSE4.2 build cannot run
// (no SSE4.2, or under valgrind), the program says so and is held to the baseline build.

#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>

#include "src/parse/ParserDispatch.hpp"

namespace {

using namespace Kelo::Transport::PicoHttp::Internal;

// Whether both functions lie in the same loaded object.
bool SameObject(void const* a, void const* b) {
    Dl_info aInfo{};
    Dl_info bInfo{};
    return dladdr(a, &aInfo) != 0 && dladdr(b, &bInfo) != 0 && aInfo.dli_fbase == bInfo.dli_fbase;
}

// After the library's own choice, which runs first (ParserDispatch.cpp).
__attribute__((constructor)) void HoldTheBuild() {
    // A program that loads the shared library too could call its functions, which no hold
    // reaches.
    if (!SameObject(reinterpret_cast<void const*>(&phr_parse_request),
                    reinterpret_cast<void const*>(&HoldParserBuild))) {
        std::fputs("the parser functions are not those of the held parse layer\n", stderr);
        std::abort();
    }
    ParserTable const& wanted = KELO_HELD_PARSER_BUILD;
    if (&wanted == &Sse42Build && !CanRunSse42Build()) {
        std::fputs("the SSE4.2 build of the parser cannot run here: held to the baseline build\n",
                   stderr);
        HoldParserBuild(BaselineBuild);
        return;
    }
    HoldParserBuild(wanted);
}

} // namespace
