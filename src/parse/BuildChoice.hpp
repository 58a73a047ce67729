#pragma once

// Which build of the parser a process uses: a fixed rule on the CPU's features, read once
// when the library is loaded, and on the size of the head.
//
// - A CPU with AVX2, BMI1 and BMI2 gets the AVX2 build, which runs under valgrind too.
// - A CPU with SSE4.2 and not those gets the SSE4.2 build, unless the process runs under
//   valgrind, which reports SSE4.2 but cannot decode the string instruction that build scans
//   with (the program would stop with SIGILL).
// - Every other CPU, and every short head on any CPU, gets the baseline build.
//
// The rule never measures anything, so every process on every machine of one kind parses
// alike. Every build gives the same result on the same bytes; the choice changes only the
// speed.

#include <cstddef>

#include "parse/ParserBuilds.hpp"

namespace Kelo::Transport::PicoHttp::Internal {

enum class ParserBuild { Baseline, Sse42, Avx2 };

// What the rule looks at.
struct CpuFeatures {
    bool sse42 = false;
    bool avx2 = false; // with the operating system saving the AVX registers
    bool bmi1 = false;
    bool bmi2 = false;
    bool underValgrind = false;
};

// The features of this CPU and process.
CpuFeatures DetectCpuFeatures() noexcept;

// Whether `build` runs with `features`.
constexpr bool CanRun(ParserBuild build, CpuFeatures features) noexcept {
    switch (build) {
    case ParserBuild::Avx2:
        return features.avx2 && features.bmi1 && features.bmi2;
    case ParserBuild::Sse42:
        return features.sse42 && !features.underValgrind;
    case ParserBuild::Baseline:
        break;
    }
    return true;
}

// The build for heads of ShortHeadBytes bytes and more.
constexpr ParserBuild ChooseParserBuild(CpuFeatures features) noexcept {
    if (CanRun(ParserBuild::Avx2, features)) {
        return ParserBuild::Avx2;
    }
    if (CanRun(ParserBuild::Sse42, features)) {
        return ParserBuild::Sse42;
    }
    return ParserBuild::Baseline;
}

// Heads shorter than this go to the baseline build whatever the CPU: one block of the AVX2
// build's scan. A header block shorter than that is read by the parser's own code in the
// AVX2 build too, a little more slowly than in the baseline build, and the SSE4.2 build loses
// to the baseline on such short lines as well. Chunked bodies go to the baseline build too:
// the decoder has no wider path in any build.
inline constexpr std::size_t ShortHeadBytes = 64;

constexpr ParserTable const& TableOf(ParserBuild build) noexcept {
    switch (build) {
    case ParserBuild::Avx2:
        return Avx2Build;
    case ParserBuild::Sse42:
        return Sse42Build;
    case ParserBuild::Baseline:
        break;
    }
    return BaselineBuild;
}

} // namespace Kelo::Transport::PicoHttp::Internal
