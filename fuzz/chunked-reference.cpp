// Chunked bodies against the reference reading of the tests (tests/support/ChunkedReference.hpp),
// which is written from the grammar and not from the decoder. The stream is either the fuzzer's
// bytes as they are or one put together from the grammar's pieces, right and wrong ones, so
// that most inputs reach deep into a body. It is decoded in portions cut where the fuzzer says,
// each in an allocation of its own size, and after every portion the decoder must answer as
// the reference does for the bytes given so far: the same verdict, the same decoded bytes and,
// at the end of the body, the same bytes left over.

#include <array>
#include <string_view>

#include <FuzzSupport.hpp>
#include <support/ChunkedReference.hpp>

#include <picohttp/PhrChunkedDecoder.hpp>

namespace {

using Kelo::Fuzz::Check;
using Kelo::Test::ChunkedVerdict;
using Kelo::Transport::PicoHttp::PhrChunkedDecoder;

// One of `pieces`; the first is the well-formed one, and the fuzzer picks it more often.
template <std::size_t N>
std::string_view Pick(FuzzedDataProvider& input, std::array<std::string_view, N> const& pieces) {
    std::size_t const pick = input.ConsumeIntegralInRange<std::size_t>(0, 2 * N - 1);
    return pieces[pick < N ? pick : 0];
}

std::array<std::string_view, 6> const LineEnds = {"\r\n", "\n", "\r", "\r\r\n", " \r\n", ""};

std::array<std::string_view, 16> const Extensions = {
    "",    ";a",        ";a=b", " ;a",    "; a = \"q\\\"x\"", ";a=\"\"", ";a=\"x\" ;b", ";",
    ";a=", ";a=\"open", " ",    ";a=b c", ";a\x01",           "junk",    ";\xc3\xa9",   "\t;x"};

std::array<std::string_view, 10> const TrailerLines = {
    "Expires: 0", "X-Sum:\t 1 ", "A:",      ": b",   "A b",
    " folded",    "A: \x01",     "A: \x7f", "A : b", "A: caf\xc3\xa9"};

std::array<std::string_view, 6> const SizePrefixes = {"", "0", "000", "+", "0x", " "};

// A body put together from the fuzzer's choices: chunks of up to 40 bytes with their size
// lines, the last chunk, trailer lines, the end and what follows it; then a few bytes changed.
std::string Stream(FuzzedDataProvider& input) {
    std::string stream;
    std::size_t const chunks = input.ConsumeIntegralInRange<std::size_t>(0, 4);
    for (std::size_t i = 0; i <= chunks; ++i) {
        std::size_t const size = i == chunks ? 0 : input.ConsumeIntegralInRange<std::size_t>(1, 40);
        char hex[24];
        std::snprintf(hex, sizeof hex, input.ConsumeBool() ? "%zx" : "%zX", size);
        stream.append(Pick(input, SizePrefixes)).append(hex);
        stream.append(Pick(input, Extensions)).append(Pick(input, LineEnds));
        if (size != 0) {
            stream.append(size, static_cast<char>('a' + i));
            stream.append(Pick(input, LineEnds));
        }
    }
    std::size_t const trailers = input.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t i = 0; i < trailers; ++i) {
        stream.append(Pick(input, TrailerLines)).append(Pick(input, LineEnds));
    }
    stream.append(Pick(input, LineEnds)).append("NEXT");
    std::size_t const changes = input.ConsumeIntegralInRange<std::size_t>(0, 2);
    for (std::size_t i = 0; i < changes && !stream.empty(); ++i) {
        std::size_t const at = input.ConsumeIntegralInRange<std::size_t>(0, stream.size() - 1);
        stream[at] = static_cast<char>(input.ConsumeIntegral<unsigned char>());
    }
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    bool const consumeTrailer = input.ConsumeBool();
    auto const raw = Kelo::Fuzz::RawCuts(input, 8);
    std::string const bytes =
        input.ConsumeBool() ? input.ConsumeRemainingBytesAsString() : Stream(input);
    auto const cuts = Kelo::Fuzz::CutPoints(raw, bytes.size());

    PhrChunkedDecoder decoder(consumeTrailer);
    std::string decoded;
    Kelo::Fuzz::DecodeInPortions(
        decoder, bytes, cuts,
        [&](ssize_t result, std::string_view portion, std::size_t portionDecoded, std::size_t end) {
            decoded.append(portion.data(), portionDecoded);
            ChunkedVerdict const expected = Kelo::Test::ReadChunkedReference(
                std::string_view(bytes).substr(0, end), consumeTrailer);
            switch (expected.kind) {
            case ChunkedVerdict::Kind::Malformed:
                Check(result == -1, "the reference finds the body malformed, the decoder does not");
                break;
            case ChunkedVerdict::Kind::Incomplete:
                Check(result == -2, "the reference waits for more bytes, the decoder does not");
                Check(decoded == expected.data, "the decoded data differ from the reference's");
                break;
            case ChunkedVerdict::Kind::Complete:
                Check(result >= 0, "the reference finds the body complete, the decoder does not");
                Check(decoded == expected.data, "the decoded data differ from the reference's");
                Check(static_cast<std::size_t>(result) == end - expected.end,
                      "a different number of bytes after the body");
                Check(portion.substr(portionDecoded, static_cast<std::size_t>(result)) ==
                          std::string_view(bytes).substr(expected.end, end - expected.end),
                      "different bytes after the body");
                break;
            }
        });
    return 0;
}
