// The examples' reader of framed bodies: the same data, end and verdict however the bytes
// are cut into portions, and each limit exact to the byte.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <picohttp/MessageFraming.hpp>

#include "BodyReader.hpp"

namespace {

using namespace std::string_literals;
using Kelo::Examples::BodyFault;
using Kelo::Examples::BodyLimits;
using Kelo::Examples::BodyReader;
using Kelo::Transport::PicoHttp::BodyFraming;
using Kelo::Transport::PicoHttp::FramingFault;
using Kelo::Transport::PicoHttp::MessageFraming;
using Status = BodyReader::Status;

MessageFraming Chunked() { return {BodyFraming::Chunked, FramingFault::None, 0, true, false}; }
MessageFraming Length(std::uint64_t length) {
    return {BodyFraming::Length, FramingFault::None, length, true, false};
}
MessageFraming UntilClose() {
    return {BodyFraming::UntilClose, FramingFault::None, 0, false, false};
}

struct Outcome {
    Status status = Status::More;
    BodyFault fault = BodyFault::None;
    std::string data;  // what the sink got, in order
    std::string after; // the bytes after the body's end, when it ended
};

// Reads `bytes` in portions of `portion` bytes (the last may be shorter), as bytes would
// arrive, until the reader is done or fails.
Outcome ReadInPortions(MessageFraming const& framing, BodyLimits const& limits, bool consumeTrailer,
                       std::string bytes, std::size_t portion) {
    BodyReader reader(framing, limits, consumeTrailer);
    Outcome outcome;
    auto const sink = [&](char const* data, std::size_t size) { outcome.data.append(data, size); };
    for (std::size_t at = 0; at < bytes.size() || at == 0; at += portion) {
        std::size_t const size = std::min(portion, bytes.size() - at);
        auto const step = reader.Read(&bytes[at], size, sink);
        outcome.status = step.status;
        outcome.fault = reader.fault();
        if (step.status == Status::Done) {
            outcome.after = bytes.substr(at + step.used);
            return outcome;
        }
        if (step.status == Status::Failed) {
            return outcome;
        }
        EXPECT_EQ(step.used, size) << "More must use every byte given";
    }
    return outcome;
}

constexpr BodyLimits Roomy{1 << 20, 64, 256};

struct Agreement {
    char const* name;
    MessageFraming framing;
    bool consumeTrailer;
    std::string bytes;
    std::string data;  // the body's data
    std::string after; // what follows the body
};

void PrintTo(Agreement const& c, std::ostream* out) { *out << c.name; }

class Agreements : public testing::TestWithParam<Agreement> {};

// Every portion size from one byte to all of them: the data, where the body ends and what
// follows it never depend on where the bytes were cut.
TEST_P(Agreements, SameDataAndEndForEveryPortionSize) {
    Agreement const& c = GetParam();
    for (std::size_t portion = 1; portion <= c.bytes.size(); ++portion) {
        Outcome const outcome =
            ReadInPortions(c.framing, Roomy, c.consumeTrailer, c.bytes, portion);
        ASSERT_EQ(outcome.status, Status::Done) << "portion " << portion;
        EXPECT_EQ(outcome.data, c.data) << "portion " << portion;
        EXPECT_EQ(outcome.after, c.after) << "portion " << portion;
    }
}

INSTANTIATE_TEST_SUITE_P(
    BodyReader, Agreements,
    testing::Values(
        Agreement{"tiny_chunks", Chunked(), true, "1\r\na\r\n2\r\nbc\r\n3\r\ndef\r\n0\r\n\r\nNEXT",
                  "abcdef", "NEXT"},
        Agreement{"extensions_and_trailers", Chunked(), true,
                  "5;name=value;x=\"q;\\\"\"\r\nhello\r\n6 ; a\r\n world\r\n0;end\r\nX-A: 1\r\n"
                  "X-B: two words\r\n\r\nGET / HTTP/1.1\r\n",
                  "hello world", "GET / HTTP/1.1\r\n"},
        Agreement{"trailer_section_left_behind", Chunked(), false,
                  "4\r\nwiki\r\n0\r\nX-A: 1\r\n\r\n", "wiki", "X-A: 1\r\n\r\n"},
        Agreement{"upper_case_hex_and_leading_zeros", Chunked(), true,
                  "000A\r\n0123456789\r\n0\r\n\r\n", "0123456789", ""},
        Agreement{"length", Length(5), true, "helloNEXT", "hello", "NEXT"},
        Agreement{"length_zero", Length(0), true, "NEXT", "", "NEXT"}),
    [](testing::TestParamInfo<Agreement> const& info) { return info.param.name; });

struct Refusal {
    char const* name;
    MessageFraming framing;
    bool consumeTrailer;
    std::string bytes;
    BodyFault fault;
};

void PrintTo(Refusal const& c, std::ostream* out) { *out << c.name; }

class Refusals : public testing::TestWithParam<Refusal> {};

constexpr BodyLimits Tight{10, 16, 24};

// Each limit refuses one byte past it, however the bytes arrive; one byte less passes.
TEST_P(Refusals, RefusedForEveryPortionSize) {
    Refusal const& c = GetParam();
    for (std::size_t portion : {std::size_t{1}, std::size_t{2}, std::size_t{7}, c.bytes.size()}) {
        Outcome const outcome =
            ReadInPortions(c.framing, Tight, c.consumeTrailer, c.bytes, portion);
        EXPECT_EQ(outcome.status, Status::Failed) << "portion " << portion;
        EXPECT_EQ(outcome.fault, c.fault) << "portion " << portion;
    }
}

INSTANTIATE_TEST_SUITE_P(
    BodyReader, Refusals,
    testing::Values(
        // A size line of 17 bytes with its CRLF, the limit being 16.
        Refusal{"size_line_over_limit", Chunked(), true, "1;abcdefghijklm\r\nx\r\n0\r\n\r\n",
                BodyFault::LineTooLong},
        // The same after a chunk, where the size line comes along with the data.
        Refusal{"size_line_after_data_over_limit", Chunked(), true,
                "1\r\nx\r\n1;abcdefghijklm\r\nx\r\n0\r\n\r\n", BodyFault::LineTooLong},
        Refusal{"endless_extension", Chunked(), true, "1;" + std::string(100, 'a'),
                BodyFault::LineTooLong},
        Refusal{"trailer_line_over_limit", Chunked(), true, "0\r\nX-Long: abcdefghi\r\n\r\n",
                BodyFault::LineTooLong},
        // The last size line and three lines of 15 bytes: 48 bytes of framing after the last
        // data, over 24 + 16 + 2.
        Refusal{"trailer_section_over_limit", Chunked(), true,
                "0\r\n" + "X-A: 12345678\r\n"s + "X-B: 12345678\r\n" + "X-C: 12345678\r\n\r\n",
                BodyFault::TrailerTooLarge},
        Refusal{"chunked_data_over_limit", Chunked(), true,
                "6\r\nabcdef\r\n5\r\nghijk\r\n0\r\n\r\n", BodyFault::TooLarge},
        Refusal{"length_over_limit", Length(11), true, "", BodyFault::TooLarge},
        Refusal{"until_close_over_limit", UntilClose(), true, "abcdefghijk", BodyFault::TooLarge},
        Refusal{"data_without_crlf", Chunked(), true, "3\r\nabcX\r\n0\r\n\r\n",
                BodyFault::Malformed},
        Refusal{"lone_lf", Chunked(), true, "3\nabc\r\n0\r\n\r\n", BodyFault::Malformed}),
    [](testing::TestParamInfo<Refusal> const& info) { return info.param.name; });

TEST(BodyReader, AtEachLimitExactlyPasses) {
    // A 16-byte size line, 10 data bytes, a 16-byte trailer line.
    std::string const bytes = "a;abcdefghijkl\r\n0123456789\r\n0\r\nX-A: 123456789\r\n\r\n";
    for (std::size_t portion = 1; portion <= bytes.size(); ++portion) {
        Outcome const outcome = ReadInPortions(Chunked(), Tight, true, bytes, portion);
        EXPECT_EQ(outcome.status, Status::Done) << "portion " << portion;
        EXPECT_EQ(outcome.data, "0123456789") << "portion " << portion;
    }
    EXPECT_EQ(ReadInPortions(Length(10), Tight, true, "0123456789", 3).status, Status::Done);
}

TEST(BodyReader, CloseEndsOnlyABodyUntilClose) {
    auto const sink = [](char const*, std::size_t) {};
    std::string bytes = "hello";

    BodyReader untilClose(UntilClose(), Roomy, true);
    EXPECT_EQ(untilClose.Read(&bytes[0], bytes.size(), sink).status, Status::More);
    EXPECT_EQ(untilClose.Close(), Status::Done);
    EXPECT_EQ(untilClose.received(), 5U);

    BodyReader length(Length(10), Roomy, true);
    EXPECT_EQ(length.Read(&bytes[0], bytes.size(), sink).status, Status::More);
    EXPECT_EQ(length.Close(), Status::Failed);
    EXPECT_EQ(length.fault(), BodyFault::CutShort);
    EXPECT_EQ(length.Describe(), "connection closed after 5 of 10 body bytes");

    BodyReader chunked(Chunked(), Roomy, true);
    std::string chunk = "a\r\nhello";
    EXPECT_EQ(chunked.Read(&chunk[0], chunk.size(), sink).status, Status::More);
    EXPECT_EQ(chunked.Close(), Status::Failed);
    EXPECT_EQ(chunked.Describe(), "connection closed inside the chunked body, after 5 data bytes");
}

TEST(BodyReader, ALengthOverTheLimitFailsBeforeAnyByte) {
    BodyReader reader(Length(1000000000000), Roomy, true);
    char none = 0;
    auto const step = reader.Read(&none, 0, [](char const*, std::size_t) {});
    EXPECT_EQ(step.status, Status::Failed);
    EXPECT_EQ(reader.Describe(),
              "Content-Length 1000000000000 is over the body limit of 1048576 bytes");
}

} // namespace
