// TolowerAndSortHeaders against the plain way of doing the same (a lower-case loop and
// std::stable_sort with the same name order), on the same inputs, one count after another.
// Compare the two lines of each count.

#include "support/HeaderBlock.hpp"

#include <benchmark/benchmark.h>
#include <cstddef>
#include <cstring>
#include <deque>
#include <picohttp/TolowerAndSortHeaders.hpp>
#include <random>
#include <string>

namespace {

using Kelo::Test::HeaderBlock;
using Kelo::Transport::PicoHttp::PhrHeader;
using Kelo::Transport::PicoHttp::PhrHeaders;

// One arrival order, restored before every run: the entries and the name bytes. It keeps
// views into its own block, so it stays where it was built.
class Input {
public:
    explicit Input(HeaderBlock const& block)
        : block_(block), entries_(block_.headers()), bytes_(block_.buffer()) {}
    Input(Input const&) = delete;
    Input& operator=(Input const&) = delete;

    PhrHeaders& Restore() noexcept {
        std::memcpy(block_.headers().entries.data(), entries_.entries.data(),
                    entries_.count * sizeof(PhrHeader));
        std::memcpy(const_cast<char*>(block_.buffer().data()), bytes_.data(), bytes_.size());
        return block_.headers();
    }

private:
    HeaderBlock block_;
    PhrHeaders entries_; // views into block_'s buffer
    std::string bytes_;
};

// Distinct arrival orders of one count, so that no single input is learnt.
std::deque<Input> Inputs(std::size_t count) {
    std::mt19937 random(static_cast<std::mt19937::result_type>(count));
    std::deque<Input> inputs;
    for (int i = 0; i < 16; ++i) {
        inputs.emplace_back(HeaderBlock(Kelo::Test::RandomHeaderLines(count, random)));
    }
    return inputs;
}

template <void (*Normalise)(PhrHeaders&)>
void Run(benchmark::State& state) {
    std::deque<Input> inputs = Inputs(static_cast<std::size_t>(state.range(0)));
    std::size_t next = 0;
    for (auto _ : state) {
        PhrHeaders& headers = inputs[next].Restore();
        Normalise(headers);
        benchmark::DoNotOptimize(headers);
        benchmark::ClobberMemory();
        next = (next + 1) % inputs.size();
    }
}

void Library(benchmark::State& state) {
    Run<Kelo::Transport::PicoHttp::TolowerAndSortHeaders>(state);
}
// Called, not inlined, as the library's function is.
[[gnu::noinline]] void ReferenceCall(PhrHeaders& headers) {
    Kelo::Test::ReferenceNormalise(headers);
}
void Reference(benchmark::State& state) { Run<ReferenceCall>(state); }

} // namespace

int main(int argc, char** argv) {
    for (long count : {0, 1, 8, 16, 20, 32, 64}) {
        benchmark::RegisterBenchmark("TolowerAndSortHeaders", Library)->Arg(count);
        benchmark::RegisterBenchmark("Reference", Reference)->Arg(count);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
