#pragma once

// Which build of the parser parses which head, and how the library finds that out.
//
// Which build is faster depends on the CPU and on the head: the SSE4.2 build's string
// instruction costs a lot more on some CPUs than on others, and it pays only on lines long
// enough for a sixteen-byte scan to skip work. So the library measures both builds on this
// machine when it is loaded (ParserDispatch.cpp), on a few built-in heads of each kind, and
// keeps the faster build for each kind:
//
// - a head shorter than SampledBytes is a short head, of which there is one kind;
// - a longer head is of the kind given by the number of line ends among its first
//   SampledBytes bytes (0 to 4, or 5 and more), which tells how long its lines are. Heads of
//   one size can have a few long lines or many short ones, so the size alone says little.
//
// Every build gives the same result on the same bytes; the choice changes only the speed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "parse/ParserBuilds.hpp"

namespace Kelo::Transport::PicoHttp::Internal {

// How many of a head's first bytes are looked at to tell its kind; also the size below which a
// head is short.
inline constexpr std::size_t SampledBytes = 128;

// The kinds of heads at least SampledBytes long: 0 to 4 line ends among the first
// SampledBytes bytes (lines of 26 bytes and more on average), and 5 or more.
inline constexpr std::size_t LineEndKinds = 6;

// The number of line ends among the first SampledBytes bytes at `bytes`, at most
// LineEndKinds - 1. Reads exactly those bytes.
inline std::size_t LineEndKindOf(char const* bytes) noexcept {
    // Byte-sized counts (at most SampledBytes each) let the compiler count sixteen bytes at a
    // time.
    std::uint8_t ends = 0;
    for (std::size_t i = 0; i < SampledBytes; ++i) {
        ends = static_cast<std::uint8_t>(ends + (bytes[i] == '\n' ? 1 : 0));
    }
    return ends < LineEndKinds ? ends : LineEndKinds - 1;
}

// The build for each kind of head.
struct ParserChoice {
    // Heads shorter than SampledBytes, and chunked bodies: the decoder has no SSE4.2 path, so
    // any build serves them equally.
    ParserTable const* shortHeads;
    ParserTable const* byLineEnds[LineEndKinds];
    // False when every kind of longer head has the same build, which then needs no look at
    // the head.
    bool lineEndsMatter;
};

// Every kind of head, and chunked bodies, parsed by `build`.
constexpr ParserChoice Everywhere(ParserTable const& build) noexcept {
    ParserChoice choice{&build, {}, false};
    for (ParserTable const*& forKind : choice.byLineEnds) {
        forKind = &build;
    }
    return choice;
}

inline constexpr ParserChoice BaselineEverywhere = Everywhere(BaselineBuild);

// The build that `choice` gives the head of `size` bytes at `bytes`.
inline ParserTable const& BuildFor(ParserChoice const& choice, char const* bytes,
                                   std::size_t size) noexcept {
    if (size < SampledBytes) {
        return *choice.shortHeads;
    }
    if (!choice.lineEndsMatter) {
        return *choice.byLineEnds[0];
    }
    return *choice.byLineEnds[LineEndKindOf(bytes)];
}

// The builds a choice picks from, the baseline first.
inline constexpr std::size_t CandidateCount = 2;
inline constexpr std::array<ParserTable const*, CandidateCount> Candidates{&BaselineBuild,
                                                                           &Sse42Build};

// The kinds of heads a choice tells apart: the short heads, then the LineEndKinds kinds of
// longer heads.
inline constexpr std::size_t HeadKinds = 1 + LineEndKinds;

// The samples of each build on each kind of head, and the choice they make. A build's time on
// a kind is the mean of its FastestCounted fastest samples: a sample can only be slowed down by
// what else runs on the machine, never sped up, so disturbed samples (up to all but
// FastestCounted of them) cannot decide; and a mean of several evens out a clock that
// counts in coarse steps.
class BuildTimes {
public:
    static constexpr std::size_t MostSamples = 8;
    static constexpr std::size_t FastestCounted = 3;
    // The SSE4.2 build replaces the baseline on a kind only when it is faster by more than
    // 1 / ClearWinDivisor (12.5 %). A few microseconds of measuring at load cannot tell a
    // near-tie from a win of either build: samples taken before the branch predictor has
    // learned the heads, or while the host runs other work on the same core, make the
    // baseline's byte-by-byte scan look as fast as the SSE4.2 build's where, on a steady
    // stream of heads, it is clearly faster (lines of 20 bytes here: 0.66 of the SSE4.2
    // build's time in a steady run, a tie in one of three measurements at load). The
    // baseline is also the build whose speed depends least on the CPU generation. Where the
    // SSE4.2 build wins, it wins by far more than the margin (long lines: 1.4 to 3 times).
    static constexpr std::int64_t ClearWinDivisor = 8;

    // Records that one sample of the heads of kind `kind` (0 for the short heads, 1 + line
    // ends for the others) took `nanoseconds` with the candidate `build`. Samples beyond
    // MostSamples are ignored.
    void Add(std::size_t kind, std::size_t build, std::int64_t nanoseconds) noexcept;

    // For each kind, the candidate with the smallest time, the SSE4.2 build only when it wins
    // clearly (see ClearWinDivisor), and the baseline where a build has fewer than
    // FastestCounted samples.
    ParserChoice Choice() const noexcept;

private:
    struct Samples {
        std::array<std::int64_t, MostSamples> nanoseconds{};
        std::size_t count = 0;
    };
    std::array<std::array<Samples, CandidateCount>, HeadKinds> samples_{};
};

// The built-in heads that the choice measures on: several short ones, and one of each kind
// of longer head. Written into a buffer of its own, so that loading the library allocates
// nothing.
class SampleHeads {
public:
    SampleHeads() noexcept;

    struct Head {
        char const* bytes;
        std::size_t size;
        bool isRequest;
    };

    // The heads of kind `kind` (0 for the short heads, 1 + line ends for the others).
    Head const* begin(std::size_t kind) const noexcept { return heads_[kind].data(); }
    Head const* end(std::size_t kind) const noexcept { return heads_[kind].data() + counts_[kind]; }

    // How many of the short heads there are, the most of any kind.
    static constexpr std::size_t ShortHeads = 4;

private:
    std::array<char, 4096> buffer_{};
    std::array<std::array<Head, ShortHeads>, HeadKinds> heads_{};
    std::array<std::size_t, HeadKinds> counts_{};
};

// Times every candidate on the sample heads of every kind, in alternating rounds, and returns
// the choice they make. Measuring stops after about 80 microseconds of real time; kinds not
// measured by then keep the baseline. The baseline everywhere when the SSE4.2 build cannot run
// here.
ParserChoice MeasureParserChoice() noexcept;

} // namespace Kelo::Transport::PicoHttp::Internal
