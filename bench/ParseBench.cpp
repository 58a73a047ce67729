// Parse benchmarks: the library's PhrParse against a direct call of the parser, against each
// build of the parser called directly, and against the peers a user might pick instead, each
// on the same heads and each collecting every header name and value as views; PhrParse
// against the raw parser (as fetched, compiled -O2 and -O2 -msse4.2, without our patches);
// and FramingOf on the record of a head against PhrParse of the same head.
//
//   kelo-picohttp-bench [benchmark options]   runs the benchmarks
//   kelo-picohttp-bench --count CASE N        parses N times with one case (input/parser) and
//                                             nothing else, for an instruction counter; the
//                                             case input/FramingOf frames the parsed head N
//                                             times

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <sched.h>

#include <picohttp/MessageFraming.hpp>

#include "Inputs.hpp"
#include "Paired.hpp"
#include "Parsers.hpp"
#include "Unpatched.hpp"

namespace {

using namespace Kelo::Bench;
using Kelo::Transport::PicoHttp::PhrRequest;
using Kelo::Transport::PicoHttp::PhrResponse;

// Parses one head and returns a value that depends on the whole parse.
using ParseOnce = std::function<std::size_t(Head const&)>;

struct Parser {
    char const* name;
    ParseOnce parse;
};

// Records and views per thread, so that every parse writes memory of its own thread.
thread_local PhrRequest request;
thread_local PhrResponse response;
thread_local Views views;

std::vector<Parser> const& Parsers() {
    using Kelo::Transport::PicoHttp::Internal::Avx2Build;
    using Kelo::Transport::PicoHttp::Internal::BaselineBuild;
    using Kelo::Transport::PicoHttp::Internal::Sse42Build;
    static std::vector<Parser> const parsers = {
        {"PhrParse",
         [](Head const& in) {
             return static_cast<std::size_t>(
                 PhrParseOnce(in.bytes, in.isRequest, request, response));
         }},
        {"phr_direct",
         [](Head const& in) {
             return static_cast<std::size_t>(
                 TableParseOnce(ExportedParser, in.bytes, in.isRequest, request, response));
         }},
        {"phr_baseline",
         [](Head const& in) {
             return static_cast<std::size_t>(
                 TableParseOnce(BaselineBuild, in.bytes, in.isRequest, request, response));
         }},
        {"phr_sse42",
         [](Head const& in) {
             return static_cast<std::size_t>(
                 TableParseOnce(Sse42Build, in.bytes, in.isRequest, request, response));
         }},
        {"phr_avx2",
         [](Head const& in) {
             return static_cast<std::size_t>(
                 TableParseOnce(Avx2Build, in.bytes, in.isRequest, request, response));
         }},
        {"phr_raw",
         [](Head const& in) {
             return static_cast<std::size_t>(
                 TableParseOnce(RawParser, in.bytes, in.isRequest, request, response));
         }},
        {"phr_raw_sse42",
         [](Head const& in) {
             return static_cast<std::size_t>(
                 TableParseOnce(RawSse42Parser, in.bytes, in.isRequest, request, response));
         }},
        {"phr_unpatched_baseline",
         [](Head const& in) {
             return static_cast<std::size_t>(TableParseOnce(UnpatchedBaselineParser, in.bytes,
                                                            in.isRequest, request, response));
         }},
        {"phr_unpatched_sse42",
         [](Head const& in) {
             return static_cast<std::size_t>(
                 TableParseOnce(UnpatchedSse42Parser, in.bytes, in.isRequest, request, response));
         }},
        {"http_parser",
         [](Head const& in) { return NodeParser::ParseOnce(in.bytes, in.isRequest, views); }},
        {"beast_parser",
         [](Head const& in) {
             return in.isRequest ? BeastMessageParseOnce<true>(in.bytes, views)
                                 : BeastMessageParseOnce<false>(in.bytes, views);
         }},
        {"beast_basic_parser",
         [](Head const& in) {
             return in.isRequest ? BeastCallbackParser<true>::ParseOnce(in.bytes, views)
                                 : BeastCallbackParser<false>::ParseOnce(in.bytes, views);
         }},
    };
    return parsers;
}

// The number of headers that a parser found in its last parse.
std::size_t HeadersFound(char const* parser, Head const& in) {
    if (std::strncmp(parser, "phr", 3) == 0 || std::strcmp(parser, "PhrParse") == 0) {
        return in.isRequest ? request.headers.count : response.headers.count;
    }
    return views.count;
}

// Every parser must have read the whole head and found the same headers, or the comparison
// would not be one of the same work.
bool AllParsersAgree() {
    bool agree = true;
    for (Input const& input : Inputs()) {
        for (Head const& in : input.heads) {
            std::size_t expected = 0;
            for (Parser const& parser : Parsers()) {
                parser.parse(in);
                std::size_t const found = HeadersFound(parser.name, in);
                if (expected == 0) {
                    expected = found;
                }
                if (found != expected || found == 0) {
                    std::fprintf(stderr, "%s on %s: %zu headers, expected %zu\n", parser.name,
                                 input.name, found, expected);
                    agree = false;
                }
            }
        }
    }
    return agree;
}

// Parses every head of the input once; returns a value that depends on every parse.
std::size_t ParseInput(ParseOnce const& parse, Input const& in) {
    std::size_t sum = 0;
    for (Head const& head : in.heads) {
        sum += parse(head);
    }
    return sum;
}

std::size_t BytesOf(Input const& in) {
    std::size_t bytes = 0;
    for (Head const& head : in.heads) {
        bytes += head.bytes.size();
    }
    return bytes;
}

// Items are heads, so that the time per item of the mix is its mean time per head.
void RunParse(benchmark::State& state, ParseOnce const& parse, Input const& in) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ParseInput(parse, in));
        benchmark::ClobberMemory();
    }
    auto const heads = static_cast<std::int64_t>(in.heads.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * heads);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BytesOf(in)));
}

Parser const& Named(char const* name) {
    for (Parser const& parser : Parsers()) {
        if (std::strcmp(parser.name, name) == 0) {
            return parser;
        }
    }
    std::abort();
}

// `own` and `other` in alternating batches.
void RunPairedParse(benchmark::State& state, ParseOnce const& own, ParseOnce const& other,
                    Input const& in) {
    RunPaired(
        state, [&] { benchmark::DoNotOptimize(ParseInput(own, in)); },
        [&] { benchmark::DoNotOptimize(ParseInput(other, in)); });
    state.counters["heads"] = static_cast<double>(in.heads.size());
}

// FramingOf on the record of `in`'s one head, which PhrParse fills once beforehand, into
// records of its own. Each call returns a value that depends on the whole answer.
ParseOnce FramingOfParsed(Input const& in) {
    Head const& parsed = in.heads.front();
    auto const records = std::make_shared<std::pair<PhrRequest, PhrResponse>>();
    PhrParseOnce(parsed.bytes, parsed.isRequest, records->first, records->second);
    return [records](Head const& head) {
        using Kelo::Transport::PicoHttp::FramingOf;
        auto const framing =
            head.isRequest ? FramingOf(records->first) : FramingOf(records->second, "GET");
        return static_cast<std::size_t>(framing.body) + framing.length +
               (framing.keepAlive ? 2 : 0);
    };
}

// The heads of the framing row: the browser request and the 20-header response.
bool Framed(Input const& in) {
    return std::strcmp(in.name, "browser") == 0 || std::strcmp(in.name, "response20") == 0;
}

void RegisterAll() {
    for (Input const& in : Inputs()) {
        for (Parser const& parser : Parsers()) {
            std::string const name = std::string("parse/") + in.name + "/" + parser.name;
            benchmark::RegisterBenchmark(name.c_str(), RunParse, parser.parse, in);
        }
    }
    // PhrParse against every other parser but the unpatched builds, which the pairs below
    // compare with the patched build of the same kind.
    for (Input const& in : Inputs()) {
        for (Parser const& parser : Parsers()) {
            if (&parser != &Parsers()[0] && std::strstr(parser.name, "unpatched") == nullptr &&
                std::strstr(parser.name, "raw") == nullptr) {
                std::string const name = std::string("paired/") + in.name + "/" + parser.name;
                benchmark::RegisterBenchmark(name.c_str(), RunPairedParse, Parsers()[0].parse,
                                             parser.parse, in)
                    ->Iterations(1);
            }
        }
    }
    // What our patches to the parser cost: each build against the same build as fetched.
    for (Input const& in : Inputs()) {
        for (char const* build : {"baseline", "sse42"}) {
            std::string const patched = std::string("phr_") + build;
            std::string const unpatched = std::string("phr_unpatched_") + build;
            std::string const name = std::string("patch/") + in.name + "/" + build;
            benchmark::RegisterBenchmark(name.c_str(), RunPairedParse, Named(patched.c_str()).parse,
                                         Named(unpatched.c_str()).parse, in)
                ->Iterations(1);
        }
    }
    // PhrParse against the raw parser beneath it: the ratios are PhrParse's time over the raw
    // build's, and the raw SSE4.2 build's over the raw -O2 build's.
    for (Input const& in : Inputs()) {
        struct RawPair {
            char const* name;
            char const* own;
            char const* other;
        };
        for (RawPair const pair : {RawPair{"O2", "phr_raw", "PhrParse"},
                                   RawPair{"O2_sse42", "phr_raw_sse42", "PhrParse"},
                                   RawPair{"sse42_over_O2", "phr_raw", "phr_raw_sse42"}}) {
            std::string const name = std::string("raw/") + in.name + "/" + pair.name;
            benchmark::RegisterBenchmark(name.c_str(), RunPairedParse, Named(pair.own).parse,
                                         Named(pair.other).parse, in)
                ->Iterations(1);
        }
    }
    // FramingOf of a parsed head against PhrParse of the same head: the ratio is FramingOf's
    // time over PhrParse's.
    for (Input const& in : Inputs()) {
        if (Framed(in)) {
            std::string const name = std::string("framing/") + in.name + "/FramingOf";
            benchmark::RegisterBenchmark(name.c_str(), RunPairedParse, Parsers()[0].parse,
                                         FramingOfParsed(in), in)
                ->Iterations(1);
        }
    }
    // Thread scaling: every thread parses the browser request into its own record, up to one
    // thread for each core this process may run on (all of them unless it is pinned).
    cpu_set_t allowed;
    int const cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : static_cast<int>(std::thread::hardware_concurrency());
    auto* scaling = benchmark::RegisterBenchmark("threads/browser/PhrParse", RunParse,
                                                 Parsers()[0].parse, Inputs()[1]);
    scaling->Threads(1)->Threads(2);
    if (cores > 2) {
        scaling->Threads(cores);
    }
    scaling->UseRealTime();
}

// Runs `once` on every head of `in` N times and prints a sum of its results, so that none is
// optimised away.
int Repeat(ParseOnce const& once, Input const& in, long times) {
    std::size_t sum = 0;
    for (long n = 0; n < times; ++n) {
        sum += ParseInput(once, in);
    }
    std::printf("%zu\n", sum);
    return 0;
}

// Runs one case N times, for valgrind's instruction counter.
int Count(char const* wanted, long times) {
    for (Input const& in : Inputs()) {
        if (std::string(in.name) + "/FramingOf" == wanted) {
            return Repeat(FramingOfParsed(in), in, times);
        }
        for (Parser const& parser : Parsers()) {
            if (std::string(in.name) + "/" + parser.name == wanted) {
                return Repeat(parser.parse, in, times);
            }
        }
    }
    std::fprintf(stderr, "no case %s\n", wanted);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Counting runs under valgrind, which cannot run the SSE4.2 builds that the check calls.
    if (argc == 4 && std::strcmp(argv[1], "--count") == 0) {
        return Count(argv[2], std::strtol(argv[3], nullptr, 10));
    }
    if (!AllParsersAgree()) {
        return 1;
    }
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
