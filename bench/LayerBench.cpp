// Benchmarks of the layers above the parse: header normalisation against a plain reference,
// chunked decoding against memmove, the hexadecimal helpers, and walks of a message's
// headers.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <picohttp/Hex.hpp>
#include <picohttp/HttpMessage.hpp>
#include <picohttp/PhrChunkedDecoder.hpp>
#include <picohttp/PhrParse.hpp>
#include <picohttp/PhrRecords.hpp>
#include <picohttp/TolowerAndSortHeaders.hpp>

#include "Paired.hpp"
#include "ReferenceNormalise.hpp"
#include "Unpatched.hpp"
#include "support/HeaderBlock.hpp"
#include "support/OuterTypes.hpp"

namespace {

using Kelo::Bench::RunPaired;

using Kelo::Transport::PicoHttp::PhrHeader;
using Kelo::Transport::PicoHttp::PhrHeaders;

// Header names as they arrive, mixed case, not in order, some repeated, and a continuation
// line behind the seventh. Beyond the common ones, numbered extension headers.
std::vector<std::string> ArrivingNames(std::size_t count) {
    static char const* const common[] = {"Host",
                                         "User-Agent",
                                         "Accept",
                                         "Accept-Language",
                                         "Accept-Encoding",
                                         "Referer",
                                         "Cookie",
                                         "",
                                         "Connection",
                                         "Cache-Control",
                                         "Cookie",
                                         "Sec-Fetch-Dest",
                                         "Sec-Fetch-Mode",
                                         "If-Modified-Since",
                                         "Content-Type",
                                         "Content-Length",
                                         "Authorization",
                                         "X-Forwarded-For",
                                         "Pragma",
                                         "DNT"};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        names.emplace_back(i < std::size(common) ? common[i]
                                                 : "X-Extension-" + std::to_string(count - i));
    }
    return names;
}

// A record over a name buffer, restored before every call, since normalisation rewrites both.
class NormaliseInput {
public:
    explicit NormaliseInput(std::size_t count) {
        std::vector<std::string> const names = ArrivingNames(count);
        for (std::string const& name : names) {
            pristineBytes_ += name;
        }
        bytes_ = pristineBytes_;
        std::size_t at = 0;
        pristine_.count = count;
        for (std::size_t i = 0; i < count; ++i) {
            PhrHeader& entry = pristine_.entries[i];
            entry.name = names[i].empty() ? nullptr : bytes_.data() + at;
            entry.nameLen = names[i].size();
            entry.value = bytes_.data();
            entry.valueLen = 1;
            at += names[i].size();
        }
    }

    PhrHeaders& Restored() {
        std::memcpy(bytes_.data(), pristineBytes_.data(), bytes_.size());
        std::memcpy(record_.entries.data(), pristine_.entries.data(),
                    pristine_.count * sizeof(PhrHeader));
        record_.count = pristine_.count;
        return record_;
    }

private:
    std::string pristineBytes_;
    std::string bytes_;
    PhrHeaders pristine_{};
    PhrHeaders record_{};
};

// Both cases restore the input first; the third case is the restore alone, so that the
// report can take it out of both.
void Normalise(benchmark::State& state) {
    NormaliseInput input(static_cast<std::size_t>(state.range(0)));
    RunPaired(
        state, [&] { Kelo::Transport::PicoHttp::TolowerAndSortHeaders(input.Restored()); },
        [&] { Kelo::Bench::ReferenceNormalise(input.Restored()); });
}

void NormaliseRestoreOnly(benchmark::State& state) {
    NormaliseInput input(static_cast<std::size_t>(state.range(0)));
    RunPaired(
        state, [&] { Kelo::Transport::PicoHttp::TolowerAndSortHeaders(input.Restored()); },
        [&] { benchmark::DoNotOptimize(input.Restored()); });
}

BENCHMARK(Normalise)->Arg(0)->Arg(1)->Arg(8)->Arg(16)->Arg(20)->Arg(32)->Arg(64)->Iterations(1);
BENCHMARK(NormaliseRestoreOnly)
    ->Arg(0)
    ->Arg(1)
    ->Arg(8)
    ->Arg(16)
    ->Arg(20)
    ->Arg(32)
    ->Arg(64)
    ->Iterations(1);

// A chunked body of `chunks` chunks of `size` bytes each, and the decoder's working copy.
class ChunkedInput {
public:
    ChunkedInput(std::size_t size, std::size_t chunks)
        : size_(size), chunks_(chunks), dataBytes_(size * chunks) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "%zx\r\n", size);
        sizeLine_ = std::strlen(hex);
        for (std::size_t i = 0; i < chunks; ++i) {
            encoded_ += hex;
            encoded_.append(size, static_cast<char>('a' + i % 26));
            encoded_ += "\r\n";
        }
        encoded_ += "0\r\n\r\n";
        work_ = encoded_;
    }

    char* Restored() {
        std::memcpy(work_.data(), encoded_.data(), encoded_.size());
        return work_.data();
    }

    // Moves each chunk's data to where decoding puts it, one memmove per chunk: the data
    // moves that any decoder working in place must make, and nothing else.
    void MoveChunkByChunk(char* bytes) const {
        for (std::size_t i = 0; i < chunks_; ++i) {
            std::memmove(bytes + i * size_, bytes + i * (sizeLine_ + size_ + 2) + sizeLine_, size_);
        }
    }

    std::size_t EncodedBytes() const { return encoded_.size(); }
    std::size_t DataBytes() const { return dataBytes_; }

private:
    std::size_t size_;
    std::size_t chunks_;
    std::size_t dataBytes_;
    std::size_t sizeLine_ = 0;
    std::string encoded_;
    std::string work_;
};

void DecodeOnce(ChunkedInput& input) {
    Kelo::Transport::PicoHttp::PhrChunkedDecoder decoder(true);
    benchmark::DoNotOptimize(
        decoder.Decode(boost::asio::buffer(input.Restored(), input.EncodedBytes())));
}

// What Decode is set against: one memmove of as many bytes as the body holds, the same data
// moved chunk by chunk, or the restore alone. Every case restores the input first, and the
// report takes the restore out with the last.
enum class ChunkedReference { OneMemmove, ChunkByChunk, RestoreOnly };

void Chunked(benchmark::State& state, std::size_t size, std::size_t chunks,
             ChunkedReference reference) {
    ChunkedInput input(size, chunks);
    auto const decode = [&] { DecodeOnce(input); };
    switch (reference) {
    case ChunkedReference::OneMemmove:
        RunPaired(state, decode, [&] {
            char* const bytes = input.Restored();
            std::memmove(bytes, bytes + 8, input.DataBytes());
        });
        break;
    case ChunkedReference::ChunkByChunk:
        RunPaired(state, decode, [&] { input.MoveChunkByChunk(input.Restored()); });
        break;
    case ChunkedReference::RestoreOnly:
        RunPaired(state, decode, [&] { benchmark::DoNotOptimize(input.Restored()); });
        break;
    }
    state.counters["data_bytes"] = static_cast<double>(input.DataBytes());
}

BENCHMARK_CAPTURE(Chunked, 64KiB, 65536, 16, ChunkedReference::OneMemmove)->Iterations(1);
BENCHMARK_CAPTURE(Chunked, 64KiB_by_chunk, 65536, 16, ChunkedReference::ChunkByChunk)
    ->Iterations(1);
BENCHMARK_CAPTURE(Chunked, 64KiB_restore_only, 65536, 16, ChunkedReference::RestoreOnly)
    ->Iterations(1);
BENCHMARK_CAPTURE(Chunked, 16B, 16, 4096, ChunkedReference::OneMemmove)->Iterations(1);
BENCHMARK_CAPTURE(Chunked, 16B_by_chunk, 16, 4096, ChunkedReference::ChunkByChunk)->Iterations(1);
BENCHMARK_CAPTURE(Chunked, 16B_restore_only, 16, 4096, ChunkedReference::RestoreOnly)
    ->Iterations(1);

// Decode against the parser's decoder as fetched, before our patches, on the same body: what
// the strict reading of the framing costs. Both restore the input first, as above.
void ChunkedPatch(benchmark::State& state, std::size_t size, std::size_t chunks) {
    ChunkedInput input(size, chunks);
    RunPaired(
        state, [&] { DecodeOnce(input); },
        [&] {
            phr_chunked_decoder decoder{};
            decoder.consume_trailer = 1;
            std::size_t decoded = input.EncodedBytes();
            benchmark::DoNotOptimize(Kelo::Bench::UnpatchedSse42Parser.decodeChunked(
                &decoder, input.Restored(), &decoded));
        });
}

BENCHMARK_CAPTURE(ChunkedPatch, 64KiB, 65536, 16)->Iterations(1);
BENCHMARK_CAPTURE(ChunkedPatch, 16B, 16, 4096)->Iterations(1);

std::string SomeBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 167 + 13) & 0xff);
    }
    return bytes;
}

void HexOf(benchmark::State& state) {
    std::string const bytes = SomeBytes(1024);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Kelo::Transport::PicoHttp::HexOf(bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void UnhexOf(benchmark::State& state) {
    std::string const text = Kelo::Transport::PicoHttp::HexOf(SomeBytes(1024));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Kelo::Transport::PicoHttp::UnhexOf(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() / 2));
}

BENCHMARK(HexOf);
BENCHMARK(UnhexOf);

namespace PicoHttp = Kelo::Transport::PicoHttp;

// A normalised request of 20 headers in a message; the walk yields 22 headers, the two
// pseudo-headers first.
class WalkInput {
public:
    WalkInput() : record_(std::make_shared<PicoHttp::ServerDetail::Request>()) {
        bytes_ = "GET /articles/index.html HTTP/1.1\r\n";
        for (std::string const& name : ArrivingNames(20)) {
            bytes_ += (name.empty() ? std::string(" continued") : name + ": some value") + "\r\n";
        }
        bytes_ += "\r\n";
        PicoHttp::PhrRequest& request = PicoHttp::RecordOf(*record_);
        if (PicoHttp::PhrParse(boost::asio::buffer(bytes_), request, 0) <= 0) {
            std::abort();
        }
        PicoHttp::TolowerAndSortHeaders(request.headers);
        message_ = std::make_unique<PicoHttp::HttpRequest>(record_);
    }

    PicoHttp::HttpRequest const& Message() const { return *message_; }

private:
    std::string bytes_;
    std::shared_ptr<PicoHttp::ServerDetail::Request> record_;
    std::unique_ptr<PicoHttp::HttpRequest> message_;
};

std::size_t Walk(Kelo::Transport::HeaderRange& range) {
    std::size_t sizes = 0;
    for (; !range.empty(); range.popFront()) {
        Kelo::Transport::Header const& header = range.front();
        sizes += header.name().size() + header.value().size();
    }
    return sizes;
}

void WalkHeaders(benchmark::State& state) {
    WalkInput const input;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Walk(input.Message().headers()));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 22));
}

void WalkHeadersPtr(benchmark::State& state) {
    WalkInput const input;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Walk(*input.Message().headersPtr()));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 22));
}

BENCHMARK(WalkHeaders);
BENCHMARK(WalkHeadersPtr);

} // namespace

BENCHMARK_MAIN();
