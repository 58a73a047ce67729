// Chunked bodies. The same bytes are decoded in one portion and in portions cut where the
// fuzzer says, each portion in an allocation of its own size, with the trailer consumed or
// not. Both must end alike (complete, incomplete or malformed); a complete body must give the
// same data and the same bytes behind it; and the decoded data never outgrows what was given.

#include <picohttp/PhrChunkedDecoder.hpp>

#include "FuzzSupport.hpp"

namespace {

using Kelo::Fuzz::Check;
using Kelo::Transport::PicoHttp::PhrChunkedDecoder;

struct Outcome {
    ssize_t result = -2;
    std::string data;   // the decoded data
    std::string behind; // for a complete body, the bytes after its end
};

Outcome Decode(bool consumeTrailer, std::string const& bytes,
               std::vector<std::size_t> const& cuts) {
    PhrChunkedDecoder decoder(consumeTrailer);
    Outcome outcome;
    Kelo::Fuzz::DecodeInPortions(
        decoder, bytes, cuts,
        [&](ssize_t result, std::string_view portion, std::size_t decoded, std::size_t end) {
            outcome.result = result;
            outcome.data.append(portion.data(), decoded);
            if (result >= 0) {
                Check(static_cast<std::size_t>(result) <= portion.size() - decoded,
                      "more bytes behind the body than the portion had left");
                outcome.behind.assign(portion.data() + decoded, static_cast<std::size_t>(result));
                outcome.behind.append(bytes, end, std::string::npos);
            }
        });
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    auto const raw = Kelo::Fuzz::RawCuts(input, 8);
    std::string const bytes = input.ConsumeRemainingBytesAsString();
    auto const cuts = Kelo::Fuzz::CutPoints(raw, bytes.size());
    std::vector<std::size_t> const onePortion{bytes.size()};

    for (bool const consumeTrailer : {false, true}) {
        Outcome const whole = Decode(consumeTrailer, bytes, onePortion);
        Outcome const split = Decode(consumeTrailer, bytes, cuts);
        Check(whole.result >= -2, "result out of range");
        Check(whole.data.size() + whole.behind.size() <= bytes.size(), "the body grew");
        // A complete body counts only the bytes behind it in its last portion.
        Check((split.result >= 0 && whole.result >= 0) || split.result == whole.result,
              "portions and one portion end differently");
        if (whole.result != -1) {
            Check(split.data == whole.data, "portions and one portion decode differently");
            Check(split.behind == whole.behind, "different bytes behind the body");
        }
    }
    return 0;
}
