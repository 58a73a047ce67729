#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>

#include <valgrind/valgrind.h>

#include "parse/ParserChoice.hpp"

namespace Kelo::Transport::PicoHttp::Internal {

bool CanRunSse42Build() noexcept {
    if (RUNNING_ON_VALGRIND != 0) {
        return false;
    }
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") != 0;
}

void BuildTimes::Add(std::size_t kind, std::size_t build, std::int64_t nanoseconds) noexcept {
    Samples& samples = samples_[kind][build];
    if (samples.count < MostSamples) {
        samples.nanoseconds[samples.count++] = nanoseconds;
    }
}

ParserChoice BuildTimes::Choice() const noexcept {
    // The sum of the fastest samples, or nothing when there are too few.
    auto const fastestSum = [](Samples samples) -> std::int64_t {
        if (samples.count < FastestCounted) {
            return -1;
        }
        auto const first = samples.nanoseconds.begin();
        std::partial_sort(first, first + FastestCounted,
                          first + static_cast<std::ptrdiff_t>(samples.count));
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < FastestCounted; ++i) {
            sum += samples.nanoseconds[i];
        }
        return sum;
    };
    auto const fasterBuild = [&](std::size_t kind) {
        std::size_t best = 0;
        std::int64_t bestSum = 0;
        for (std::size_t build = 0; build < CandidateCount; ++build) {
            std::int64_t const sum = fastestSum(samples_[kind][build]);
            if (sum < 0) {
                return Candidates[0];
            }
            // The baseline is measured first; another build must beat it clearly.
            if (build == 0 || sum < bestSum - bestSum / BuildTimes::ClearWinDivisor) {
                best = build;
                bestSum = sum;
            }
        }
        return Candidates[best];
    };
    ParserChoice choice = BaselineEverywhere;
    choice.shortHeads = fasterBuild(0);
    for (std::size_t ends = 0; ends < LineEndKinds; ++ends) {
        choice.byLineEnds[ends] = fasterBuild(1 + ends);
        choice.lineEndsMatter =
            choice.lineEndsMatter || choice.byLineEnds[ends] != choice.byLineEnds[0];
    }
    return choice;
}

namespace {

// Short heads as clients and servers send them.
constexpr std::array<std::string_view, SampleHeads::ShortHeads> ShortHeadTexts{
    "GET / HTTP/1.1\r\nHost: www.example.org\r\n\r\n",
    "GET /api/items?page=2 HTTP/1.1\r\nHost: api.example.org\r\nAccept: */*\r\n\r\n",
    "HTTP/1.1 304 Not Modified\r\nETag: \"5f2b9c1e\"\r\n\r\n",
    "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"};

// The longer head of each kind: a request whose lines (request line and header lines) are all
// `lineLength` bytes long with their line end, so that the first SampledBytes bytes hold as
// many line ends as the kind says.
struct LongerShape {
    std::size_t lineLength;
    std::size_t lines;
};
constexpr std::array<LongerShape, LineEndKinds> LongerShapes{
    {{160, 4}, {96, 6}, {56, 10}, {40, 12}, {30, 14}, {20, 18}}};

constexpr std::string_view RequestLineStart = "GET /";
constexpr std::string_view RequestLineEnd = " HTTP/1.1\r\n";
constexpr std::string_view HeaderNameStart = "X-Sample-";
constexpr std::string_view LineEnd = "\r\n";

// Room for the header lines of any sample head: a longer head has all its lines but the
// request line, a short head two at most.
constexpr std::size_t SampleHeaderRoom = 32;
constexpr bool SampleHeadersFit() {
    for (LongerShape shape : LongerShapes) {
        if (shape.lines - 1 > SampleHeaderRoom) {
            return false;
        }
    }
    return true;
}
static_assert(SampleHeadersFit());

constexpr std::size_t SampleBytesNeeded() {
    std::size_t bytes = 0;
    for (std::string_view text : ShortHeadTexts) {
        bytes += text.size();
    }
    for (LongerShape shape : LongerShapes) {
        bytes += shape.lineLength * shape.lines + LineEnd.size();
    }
    return bytes;
}

// Appends to a buffer that SampleBytesNeeded() has been checked against.
class Writer {
public:
    explicit Writer(char* at) noexcept : at_(at) {}

    char const* At() const noexcept { return at_; }

    void Append(std::string_view text) noexcept {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }

    // `count` letters and digits, as in paths and header values.
    void AppendFiller(std::size_t count) noexcept {
        constexpr std::string_view filler = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (std::size_t i = 0; i < count; ++i) {
            *at_++ = filler[i % filler.size()];
        }
    }

private:
    char* at_;
};

} // namespace

SampleHeads::SampleHeads() noexcept {
    static_assert(SampleBytesNeeded() <= sizeof buffer_);
    Writer writer(buffer_.data());
    for (std::size_t i = 0; i < ShortHeads; ++i) {
        char const* const start = writer.At();
        writer.Append(ShortHeadTexts[i]);
        heads_[0][i] = Head{start, ShortHeadTexts[i].size(), ShortHeadTexts[i][0] != 'H'};
    }
    counts_[0] = ShortHeads;
    for (std::size_t ends = 0; ends < LineEndKinds; ++ends) {
        LongerShape const shape = LongerShapes[ends];
        char const* const start = writer.At();
        writer.Append(RequestLineStart);
        writer.AppendFiller(shape.lineLength - RequestLineStart.size() - RequestLineEnd.size());
        writer.Append(RequestLineEnd);
        for (std::size_t line = 1; line < shape.lines; ++line) {
            writer.Append(HeaderNameStart);
            writer.Append(std::string_view(&"abcdefghijklmnopqrstuvwxyz"[line % 26], 1));
            writer.Append(": ");
            writer.AppendFiller(shape.lineLength - HeaderNameStart.size() - 3 - LineEnd.size());
            writer.Append(LineEnd);
        }
        writer.Append(LineEnd);
        heads_[1 + ends][0] = Head{start, static_cast<std::size_t>(writer.At() - start), true};
        counts_[1 + ends] = 1;
    }
}

namespace {

// Parses every head of one kind `repeats` times with one build; returns the sum of the
// results, which is `repeats` times the sum of the heads' sizes when every parse succeeds.
std::size_t ParseAll(ParserTable const& build, SampleHeads::Head const* first,
                     SampleHeads::Head const* last, int repeats) noexcept {
    std::size_t sum = 0;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        for (SampleHeads::Head const* head = first; head != last; ++head) {
            char const* method = nullptr;
            char const* path = nullptr;
            std::size_t methodLen = 0;
            std::size_t pathLen = 0;
            int minorVersion = 0;
            int status = 0;
            phr_header headers[SampleHeaderRoom];
            std::size_t count = SampleHeaderRoom;
            int const result =
                head->isRequest
                    ? build.parseRequest(head->bytes, head->size, &method, &methodLen, &path,
                                         &pathLen, &minorVersion, headers, &count, 0)
                    : build.parseResponse(head->bytes, head->size, &minorVersion, &status, &method,
                                          &methodLen, headers, &count, 0);
            sum += result > 0 ? static_cast<std::size_t>(result) : 0;
        }
    }
    return sum;
}

// Timed rounds for each kind of head; a machine too slow or too busy to measure them all in
// the time allowed keeps the baseline.
constexpr int RoundsPerKind = 5;
constexpr std::chrono::microseconds TimeAllowed{80};

} // namespace

ParserChoice MeasureParserChoice() noexcept {
    if (!CanRunSse42Build()) {
        return BaselineEverywhere;
    }
    using Clock = std::chrono::steady_clock;
    Clock::time_point const start = Clock::now();
    SampleHeads const samples;
    BuildTimes times;
    // The short heads are parsed three times per sample, so that a sample takes about as long
    // as one of a longer head: some 200 nanoseconds, or twenty steps of the coarsest clock a
    // virtual machine gives.
    auto const repeats = [](std::size_t kind) { return kind == 0 ? 3 : 1; };
    // One kind after the other: its rounds follow each other, so that each build's branches
    // are trained on these heads as a server's steady stream of heads trains them. Round 0 is
    // not timed: it brings the builds' code and the heads into the caches.
    for (std::size_t kind = 0; kind < HeadKinds; ++kind) {
        std::size_t expected = 0;
        for (SampleHeads::Head const* head = samples.begin(kind); head != samples.end(kind);
             ++head) {
            expected += head->size * static_cast<std::size_t>(repeats(kind));
        }
        Clock::time_point before = Clock::now();
        for (int round = 0; round <= RoundsPerKind; ++round) {
            // Each build right after the other, the order turned every round, so that both
            // see the same state of the machine.
            for (std::size_t turn = 0; turn < CandidateCount; ++turn) {
                std::size_t const build = round % 2 == 0 ? turn : CandidateCount - 1 - turn;
                std::size_t const parsed = ParseAll(*Candidates[build], samples.begin(kind),
                                                    samples.end(kind), repeats(kind));
                Clock::time_point const after = Clock::now();
                if (parsed != expected) {
                    return BaselineEverywhere; // cannot happen: the builds parse every sample
                }
                if (round > 0) {
                    times.Add(kind, build, std::chrono::nanoseconds(after - before).count());
                }
                before = after;
            }
        }
        if (before - start > TimeAllowed) {
            break;
        }
    }
    return times.Choice();
}

} // namespace Kelo::Transport::PicoHttp::Internal
