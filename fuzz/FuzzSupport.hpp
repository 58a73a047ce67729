#pragma once

// What the fuzz targets share besides the tests' outer record types (the record as first
// member): a check that stops the run with a message, cut points chosen by the fuzzer, and
// buffers of exactly the size in use, so that AddressSanitizer sees every read past their end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <picohttp/PhrChunkedDecoder.hpp>

#include "support/OuterTypes.hpp"

namespace Kelo::Fuzz {

// Stops the run, so that libFuzzer keeps the input, when `holds` is false.
inline void Check(bool holds, char const* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// Up to `most` raw cut points, taken from the fuzzer's input before the data they cut.
inline std::vector<std::uint16_t> RawCuts(FuzzedDataProvider& input, std::size_t most) {
    std::vector<std::uint16_t> raw(input.ConsumeIntegralInRange<std::size_t>(0, most));
    for (auto& cut : raw) {
        cut = input.ConsumeIntegral<std::uint16_t>();
    }
    return raw;
}

// The raw cut points as offsets into `size` bytes: ascending, repeats allowed (an empty
// portion is a case of its own), always ending with `size`.
inline std::vector<std::size_t> CutPoints(std::vector<std::uint16_t> const& raw, std::size_t size) {
    std::vector<std::size_t> cuts;
    for (auto cut : raw) {
        cuts.push_back(cut % (size + 1));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(size);
    return cuts;
}

// A heap copy of exactly `size` bytes; an empty input still gets a (zero-sized) allocation so
// that its pointer is a real one.
inline std::unique_ptr<char[]> ExactCopy(char const* data, std::size_t size) {
    std::unique_ptr<char[]> copy(new char[size]);
    std::copy_n(data, size, copy.get());
    return copy;
}

// Decodes `bytes` with `decoder` in the portions that `cuts` marks, each in an allocation of
// exactly its size, and after each calls `after(result, portion, decoded, end)`: the portion
// as the decoder left it, with `decoded` data bytes at its front, and the offset in `bytes`
// where it ended. Stops after the first result other than -2.
template <typename After>
void DecodeInPortions(Transport::PicoHttp::PhrChunkedDecoder& decoder, std::string const& bytes,
                      std::vector<std::size_t> const& cuts, After const& after) {
    std::size_t begin = 0;
    for (std::size_t const end : cuts) {
        std::size_t const size = end - begin;
        auto const portion = ExactCopy(bytes.data() + begin, size);
        auto const [result, decoded] =
            decoder.Decode(boost::asio::mutable_buffer(portion.get(), size));
        Check(decoded <= size, "a portion decoded into more bytes than it had");
        after(result, std::string_view(portion.get(), size), decoded, end);
        if (result != -2) {
            return;
        }
        begin = end;
    }
}

// True when [text, text + length) lies inside [begin, end).
inline bool Inside(char const* text, std::size_t length, char const* begin, char const* end) {
    return text >= begin && text <= end && length <= static_cast<std::size_t>(end - text);
}

} // namespace Kelo::Fuzz
