// Read benchmarks: the request reader on streams of pipelined requests in one buffer, as a
// server finds them after a receive, against the loop a transport would write by hand on the
// layers below it, against llhttp (two builds) and against Beast's basic_parser, each
// collecting the same views (method, target, every header name and value) and body spans;
// against itself with the Host and line-end checks off, and against the least a reader of one
// step a call can do, which tell what the reader's time over the loop by hand is made of; and
// the cost of a stream of chunked requests against its length, the reader beside a loop that
// hands the decoder all the bytes it has.
//
//   kelo-picohttp-read-bench [benchmark options]
//   kelo-picohttp-read-bench --count CASE N    reads the stream N times with one case
//                                              (stream/reader), for an instruction counter
//
// Streams whose chunked bodies are decoded in place are restored before every read, by every
// case alike (it stands for the receive); the restore alone is measured too, so that the report
// can take it out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>

#include <picohttp/MessageFraming.hpp>
#include <picohttp/MessageReader.hpp>
#include <picohttp/PhrChunkedDecoder.hpp>
#include <picohttp/PhrParse.hpp>

#include "Paired.hpp"
#include "StepFloor.hpp"
#include "support/Heads.hpp"
#include "support/LlhttpBuild.hpp"

namespace {

using namespace Kelo::Transport::PicoHttp;
using Kelo::Bench::RunPaired;

// What every case counts while it reads a stream; all must count the same.
struct Tally {
    std::size_t messages = 0;
    std::size_t fields = 0;
    std::size_t targetBytes = 0;
    std::uint64_t bodyBytes = 0;

    bool operator==(Tally const& other) const {
        return messages == other.messages && fields == other.fields &&
               targetBytes == other.targetBytes && bodyBytes == other.bodyBytes;
    }
};

constexpr std::size_t Failed = std::numeric_limits<std::size_t>::max();

// A stream of pipelined requests and the offset where each ends.
class Stream {
public:
    Stream(char const* name, bool rewritten) : name_(name), rewritten_(rewritten) {}

    void Add(std::string const& message) {
        pristine_ += message;
        ends_.push_back(pristine_.size());
    }

    // The bytes to read: restored first when reading rewrites them.
    char* Bytes() {
        if (rewritten_) {
            std::memcpy(work_.data(), pristine_.data(), pristine_.size());
        }
        return work_.data();
    }
    void Ready() { work_ = pristine_; }

    char const* name() const { return name_; }
    bool rewritten() const { return rewritten_; }
    std::size_t size() const { return pristine_.size(); }
    std::vector<std::size_t> const& ends() const { return ends_; }

private:
    char const* name_;
    bool rewritten_;
    std::string pristine_;
    std::string work_;
    std::vector<std::size_t> ends_;
};

std::string Post(std::string const& framing, std::string const& body) {
    return "POST /api/v2/upload?part=3 HTTP/1.1\r\n"
           "Host: api.example.org\r\n"
           "User-Agent: kelo-client/2.0\r\n"
           "Accept: application/json\r\n"
           "Content-Type: application/octet-stream\r\n"
           "X-Request-Id: 7c9e6679-7425-40de-944b-e07fc1f90ae7\r\n" +
           framing + "\r\n\r\n" + body;
}

std::string LengthPost(std::size_t size) {
    return Post("Content-Length: " + std::to_string(size), std::string(size, 'x'));
}

// Four chunks of 960 data bytes in all, the first with an extension, and an empty trailer
// section.
std::string ChunkedPost() {
    return Post("Transfer-Encoding: chunked",
                "100;name=value\r\n" + std::string(256, 'a') + "\r\n200\r\n" +
                    std::string(512, 'b') + "\r\n80\r\n" + std::string(128, 'c') + "\r\n40\r\n" +
                    std::string(64, 'd') + "\r\n0\r\n\r\n");
}

// Three chunks of 8 KiB and an empty trailer section: chunks the reader hands out where they
// arrived rather than join.
std::string LargeChunkedPost() {
    std::string body;
    for (char const fill : {'a', 'b', 'c'}) {
        body += "2000\r\n" + std::string(8192, fill) + "\r\n";
    }
    return Post("Transfer-Encoding: chunked", body + "0\r\n\r\n");
}

std::string CurlGet() {
    return "GET /downloads/kelo-2.0.tar.gz HTTP/1.1\r\nHost: files.example.org\r\n"
           "User-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n";
}

constexpr std::size_t StreamMessages = 16;

std::vector<Stream>& Streams() {
    static std::vector<Stream> streams = [] {
        std::vector<Stream> all;
        auto const make = [&](char const* name, bool rewritten, auto const& message) {
            Stream stream(name, rewritten);
            for (std::size_t n = 0; n < StreamMessages; ++n) {
                stream.Add(message(n));
            }
            stream.Ready();
            all.push_back(stream);
        };
        make("heads", false,
             [](std::size_t n) { return n % 2 == 0 ? Kelo::Test::BrowserRequest() : CurlGet(); });
        make("length64", false, [](std::size_t) { return LengthPost(64); });
        make("length1k", false, [](std::size_t) { return LengthPost(1024); });
        make("length16k", false, [](std::size_t) { return LengthPost(16384); });
        make("chunked", true, [](std::size_t) { return ChunkedPost(); });
        make("chunked8k", true, [](std::size_t) { return LargeChunkedPost(); });
        make("mix", true, [](std::size_t n) {
            switch (n % 6) {
            case 0:
                return Kelo::Test::BrowserRequest();
            case 1:
                return LengthPost(64);
            case 2:
                return ChunkedPost();
            case 3:
                return LengthPost(1024);
            case 4:
                return CurlGet();
            default:
                return LengthPost(16384);
            }
        });
        return all;
    }();
    return streams;
}

// Reads the stream with `reader`, one step a call, as a server's loop does.
template <typename Reader>
Tally ReadSteps(Reader& reader, Stream& stream) {
    static PhrRequest request;
    static PhrHeaders trailers;
    reader.Reset();
    char* const bytes = stream.Bytes();
    std::size_t const size = stream.size();
    std::size_t offset = 0;
    Tally tally;
    for (;;) {
        ReadStep const step =
            reader.Read(boost::asio::buffer(bytes + offset, size - offset), request, &trailers);
        offset += step.used;
        switch (step.event) {
        case ReadEvent::Head:
            tally.fields += request.headers.count;
            tally.targetBytes += request.pathLen;
            break;
        case ReadEvent::Data:
            tally.bodyBytes += step.data.size();
            break;
        case ReadEvent::End:
            ++tally.messages;
            break;
        case ReadEvent::NeedMore:
            return offset == size ? tally : Tally{Failed};
        default:
            return Tally{Failed};
        }
    }
}

// The request reader, as a server uses it.
Tally ReadWithReader(Stream& stream) {
    static RequestReader reader;
    return ReadSteps(reader, stream);
}

// The reader with the checks a proxy may turn off turned off: the Host rule, and a lone LF
// in a head refused.
Tally ReadUnchecked(Stream& stream) {
    static RequestReader reader([] {
        ReadOptions options;
        options.checkHost = false;
        options.acceptLoneLineFeed = true;
        return options;
    }());
    return ReadSteps(reader, stream);
}

// The least that a reader giving one step a call can do (StepFloor.hpp): heads and
// Content-Length bodies only.
Tally ReadStepFloor(Stream& stream) {
    static Kelo::Bench::StepFloorReader reader;
    return ReadSteps(reader, stream);
}

// The loops' head: parses the head at `offset`, before `end`, counts it into `tally`, and
// gives its framing, with `body` where the body starts; Invalid when the head does not parse.
MessageFraming TakeHead(char const* bytes, std::size_t offset, std::size_t end, Tally& tally,
                        std::size_t& body) {
    static PhrRequest request;
    int const head = PhrParse(boost::asio::buffer(bytes + offset, end - offset), request, 0);
    if (head <= 0) {
        return MessageFraming{BodyFraming::Invalid, FramingFault::None, 0, false, false};
    }
    tally.fields += request.headers.count;
    tally.targetBytes += request.pathLen;
    body = offset + static_cast<std::size_t>(head);
    return FramingOf(request);
}

// The loop by hand: PhrParse, FramingOf, and PhrChunkedDecoder::Decode bounded to the body,
// whose end the loop is told.
Tally ReadByHand(Stream& stream) {
    char* const bytes = stream.Bytes();
    std::size_t offset = 0;
    Tally tally;
    for (std::size_t const end : stream.ends()) {
        std::size_t body = 0;
        MessageFraming const framing = TakeHead(bytes, offset, end, tally, body);
        if (framing.body == BodyFraming::Length) {
            benchmark::DoNotOptimize(bytes + body);
            tally.bodyBytes += framing.length;
        } else if (framing.body == BodyFraming::Chunked) {
            PhrChunkedDecoder decoder(true);
            auto const [after, decoded] =
                decoder.Decode(boost::asio::buffer(bytes + body, end - body));
            if (after != 0) {
                return Tally{Failed};
            }
            tally.bodyBytes += decoded;
        } else if (framing.body != BodyFraming::None) {
            return Tally{Failed};
        }
        ++tally.messages;
        offset = end;
    }
    return tally;
}

// A loop that hands Decode every byte after the head: the decoder moves all of them up
// behind the data, so each chunked body moves the rest of the stream.
Tally ReadNaively(Stream& stream) {
    char* const bytes = stream.Bytes();
    std::size_t size = stream.size();
    std::size_t offset = 0;
    Tally tally;
    while (offset < size) {
        std::size_t body = 0;
        MessageFraming const framing = TakeHead(bytes, offset, size, tally, body);
        if (framing.body != BodyFraming::Chunked) {
            return Tally{Failed};
        }
        PhrChunkedDecoder decoder(true);
        auto const [after, decoded] =
            decoder.Decode(boost::asio::buffer(bytes + body, size - body));
        if (after < 0) {
            return Tally{Failed};
        }
        tally.bodyBytes += decoded;
        ++tally.messages;
        offset = body + decoded;
        size = offset + static_cast<std::size_t>(after);
    }
    return tally;
}

// The views the peers collect, as the reader's record holds them.
struct View {
    char const* data;
    std::size_t size;
};

struct Collected {
    Tally tally;
    View method{};
    View target{};
    View body{};
    std::array<View, PhrHeaderCapacity> names{};
    std::array<View, PhrHeaderCapacity> values{};
    std::size_t count = 0;
};

Collected& Of(llhttp_t* parser) { return *static_cast<Collected*>(parser->data); }

llhttp_settings_t LlhttpSettings(Kelo::Test::LlhttpBuild const& build) {
    llhttp_settings_t settings;
    build.settingsInit(&settings);
    settings.on_method = [](llhttp_t* parser, char const* at, std::size_t size) {
        Of(parser).method = {at, size};
        return 0;
    };
    settings.on_url = [](llhttp_t* parser, char const* at, std::size_t size) {
        Of(parser).target = {at, size};
        return 0;
    };
    settings.on_header_field = [](llhttp_t* parser, char const* at, std::size_t size) {
        Collected& collected = Of(parser);
        if (collected.count == collected.names.size()) {
            return -1;
        }
        collected.names[collected.count] = {at, size};
        return 0;
    };
    settings.on_header_value = [](llhttp_t* parser, char const* at, std::size_t size) {
        Collected& collected = Of(parser);
        collected.values[collected.count++] = {at, size};
        return 0;
    };
    settings.on_headers_complete = [](llhttp_t* parser) {
        Collected& collected = Of(parser);
        collected.tally.fields += collected.count;
        collected.tally.targetBytes += collected.target.size;
        collected.count = 0;
        return 0;
    };
    settings.on_body = [](llhttp_t* parser, char const* at, std::size_t size) {
        Collected& collected = Of(parser);
        collected.body = {at, size};
        collected.tally.bodyBytes += size;
        return 0;
    };
    settings.on_message_complete = [](llhttp_t* parser) {
        ++Of(parser).tally.messages;
        return 0;
    };
    return settings;
}

// llhttp reads the whole stream in one call, as its callers do.
std::function<Tally(Stream&)> LlhttpReader(Kelo::Test::LlhttpBuild const& build) {
    return [&build, settings = LlhttpSettings(build)](Stream& stream) {
        llhttp_t parser;
        build.init(&parser, HTTP_REQUEST, &settings);
        Collected collected;
        parser.data = &collected;
        char const* const bytes = stream.Bytes();
        if (build.execute(&parser, bytes, stream.size()) != HPE_OK) {
            return Tally{Failed};
        }
        benchmark::DoNotOptimize(collected);
        return collected.tally;
    };
}

// Beast's basic_parser collecting views through its callbacks, without a message or an
// allocation; a parser reads one message, so each message gets a new one.
class BeastReader final : public boost::beast::http::basic_parser<true> {
public:
    explicit BeastReader(Collected& collected) : collected_(collected) {
        eager(true);
        header_limit(16 * 1024);
        body_limit(std::uint64_t{8} * 1024 * 1024);
    }

    static Tally Read(Stream& stream) {
        Collected collected;
        char* const bytes = stream.Bytes();
        std::size_t offset = 0;
        while (offset < stream.size()) {
            BeastReader parser(collected);
            boost::beast::error_code error;
            offset +=
                parser.put(boost::asio::buffer(bytes + offset, stream.size() - offset), error);
            if (error || !parser.is_done()) {
                return Tally{Failed};
            }
        }
        benchmark::DoNotOptimize(collected);
        return collected.tally;
    }

private:
    using string_view = boost::beast::string_view;

    void on_request_impl(boost::beast::http::verb /*verb*/, string_view method, string_view target,
                         int /*version*/, boost::beast::error_code& /*ec*/) override {
        collected_.method = {method.data(), method.size()};
        collected_.target = {target.data(), target.size()};
    }
    void on_response_impl(int /*code*/, string_view /*reason*/, int /*version*/,
                          boost::beast::error_code& ec) override {
        ec = boost::beast::http::error::bad_version;
    }
    void on_field_impl(boost::beast::http::field /*name*/, string_view name, string_view value,
                       boost::beast::error_code& ec) override {
        if (collected_.count == collected_.names.size()) {
            ec = boost::beast::http::error::header_limit;
            return;
        }
        collected_.names[collected_.count] = {name.data(), name.size()};
        collected_.values[collected_.count++] = {value.data(), value.size()};
    }
    void on_header_impl(boost::beast::error_code& /*ec*/) override {
        collected_.tally.fields += collected_.count;
        collected_.tally.targetBytes += collected_.target.size;
        collected_.count = 0;
    }
    void on_body_init_impl(boost::optional<std::uint64_t> const& /*length*/,
                           boost::beast::error_code& /*ec*/) override {}
    std::size_t on_body_impl(string_view body, boost::beast::error_code& /*ec*/) override {
        collected_.body = {body.data(), body.size()};
        collected_.tally.bodyBytes += body.size();
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t /*size*/, string_view /*extensions*/,
                              boost::beast::error_code& /*ec*/) override {}
    std::size_t on_chunk_body_impl(std::uint64_t /*remain*/, string_view body,
                                   boost::beast::error_code& ec) override {
        return on_body_impl(body, ec);
    }
    void on_finish_impl(boost::beast::error_code& /*ec*/) override { ++collected_.tally.messages; }

    Collected& collected_;
};

// Only the restore, which the cases of a rewritten stream include.
Tally RestoreOnly(Stream& stream) {
    benchmark::DoNotOptimize(stream.Bytes());
    return Tally{};
}

using ReadOnce = std::function<Tally(Stream&)>;

struct Case {
    char const* name;
    ReadOnce read;
};

std::vector<Case> const& Others() {
    static std::vector<Case> const others{
        {"by_hand", ReadByHand},
        {"llhttp_o2", LlhttpReader(*KeloLlhttpO2())},
        {"llhttp_sse42", LlhttpReader(*KeloLlhttpSse42())},
        {"beast_basic_parser", BeastReader::Read},
        {"restore", RestoreOnly},
        {"unchecked", ReadUnchecked},
        {"step_floor", ReadStepFloor},
    };
    return others;
}

// The stream of `messages` chunked requests in one buffer.
Stream ChunkedStream(std::size_t messages) {
    Stream stream("chunked_stream", true);
    for (std::size_t n = 0; n < messages; ++n) {
        stream.Add(ChunkedPost());
    }
    stream.Ready();
    return stream;
}

constexpr std::array<std::size_t, 4> QuadraticCounts{25, 50, 100, 200};

// The reader and `other` on `stream`, in alternating batches.
void RunPairedRead(benchmark::State& state, Stream& stream, ReadOnce const& other) {
    Tally const expected = ReadWithReader(stream);
    Tally const theirs = other(stream);
    bool const restoreOnly = theirs == Tally{};
    if (expected.messages == Failed || (!restoreOnly && !(theirs == expected))) {
        state.SkipWithError("the readers do not read the stream alike");
        return;
    }
    RunPaired(
        state, [&] { benchmark::DoNotOptimize(ReadWithReader(stream)); },
        [&] { benchmark::DoNotOptimize(other(stream)); });
    state.counters["stream_bytes"] = static_cast<double>(stream.size());
    state.counters["messages"] = static_cast<double>(expected.messages);
    state.counters["rewritten"] = stream.rewritten() ? 1 : 0;
}

void RegisterAll() {
    for (Stream& stream : Streams()) {
        for (Case const& other : Others()) {
            // A stream is restored only when it has chunked bodies, which the floor does not read.
            bool const restoreOnly = std::strcmp(other.name, "restore") == 0;
            bool const floorOnly = std::strcmp(other.name, "step_floor") == 0;
            if ((restoreOnly && !stream.rewritten()) || (floorOnly && stream.rewritten())) {
                continue;
            }
            std::string const name = std::string("read/") + stream.name() + "/" + other.name;
            benchmark::RegisterBenchmark(name.c_str(), [&stream, &other](benchmark::State& state) {
                RunPairedRead(state, stream, other.read);
            })->Iterations(1);
        }
    }
    static std::vector<Stream> chunkedStreams;
    chunkedStreams.reserve(QuadraticCounts.size());
    for (std::size_t const count : QuadraticCounts) {
        chunkedStreams.push_back(ChunkedStream(count));
    }
    for (Stream& stream : chunkedStreams) {
        std::string const count = std::to_string(stream.ends().size());
        for (Case const& other : {Case{"naive", ReadNaively}, Case{"restore", RestoreOnly}}) {
            std::string const name = "quadratic/" + count + "/" + other.name;
            benchmark::RegisterBenchmark(name.c_str(), [&stream, read = other.read](
                                                           benchmark::State& state) {
                RunPairedRead(state, stream, read);
            })->Iterations(1);
        }
    }
}

// Reads one stream N times with one case and prints a sum of the tallies, for valgrind's
// instruction counter.
int Count(char const* wanted, long times) {
    std::vector<Case> cases = Others();
    cases.push_back({"reader", ReadWithReader});
    for (Stream& stream : Streams()) {
        for (Case const& one : cases) {
            if (std::string(stream.name()) + "/" + one.name == wanted) {
                std::size_t sum = 0;
                for (long n = 0; n < times; ++n) {
                    sum += one.read(stream).fields;
                }
                std::printf("%zu\n", sum);
                return 0;
            }
        }
    }
    std::fprintf(stderr, "no case %s\n", wanted);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--count") == 0) {
        return Count(argv[2], std::strtol(argv[3], nullptr, 10));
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
