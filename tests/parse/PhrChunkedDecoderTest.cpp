#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <picohttp/PhrChunkedDecoder.hpp>

#include "support/AllocationCounter.hpp"
#include "support/TestName.hpp"

namespace {

using Kelo::Transport::PicoHttp::PhrChunkedDecoder;

struct Outcome {
    ssize_t result;
    std::string data; // the decoded bytes of all portions
    std::string rest; // on success: the bytes after the body, those not given yet included
};

// Decodes `body` as a caller does: portions of the given sizes, then one of all that remains.
// Each portion is laid directly behind the data decoded so far, and only it is given.
Outcome DecodeInPortions(std::string const& body, bool consumeTrailer,
                         std::vector<std::size_t> const& sizes = {}) {
    std::string buffer(body.size(), '\0');
    PhrChunkedDecoder decoder(consumeTrailer);
    std::size_t decoded = 0;
    std::size_t given = 0;
    for (std::size_t i = 0; i <= sizes.size(); ++i) {
        std::size_t const size = i < sizes.size() ? sizes[i] : body.size() - given;
        std::memcpy(buffer.data() + decoded, body.data() + given, size);
        given += size;
        auto const [result, size_after] =
            decoder.Decode(boost::asio::buffer(buffer.data() + decoded, size));
        decoded += size_after;
        if (result >= 0) {
            return {result, buffer.substr(0, decoded),
                    buffer.substr(decoded, static_cast<std::size_t>(result)) + body.substr(given)};
        }
        if (result == -1) {
            return {result, {}, {}};
        }
    }
    return {-2, buffer.substr(0, decoded), {}};
}

struct Case {
    char const* title;
    std::string body;
    bool consumeTrailer;
    ssize_t result;
    std::string data;
    std::string rest;
};

// GoogleTest prints each parameter as it registers the tests; the title says all.
void PrintTo(Case const& c, std::ostream* out) { *out << c.title; }

const std::string Hello = "5\r\nhello\r\n0\r\n\r\n";
const std::string Next = "GET /next HTTP/1.1\r\n";
const std::string Bytes26 = "abcdefghijklmnopqrstuvwxyz";

const std::vector<Case> Cases = {
    {"one chunk, trailer consumed", Hello, true, 0, "hello", ""},
    {"one chunk, trailer left", Hello, false, 2, "hello", "\r\n"},
    {"next message behind", Hello + Next, true, static_cast<ssize_t>(Next.size()), "hello", Next},
    {"several chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", true, 0, "abcde", ""},
    {"empty buffer", "", true, -2, "", ""},
    {"incomplete chunk", "5\r\nhel", true, -2, "hel", ""},
    {"sixteen digits", "0000000000000005\r\nhello\r\n0\r\n\r\n", true, 0, "hello", ""},
    {"seventeen digits", "00000000000000005\r\nhello\r\n0\r\n\r\n", true, -1, "", ""},
    {"empty size line", "\r\nhello\r\n0\r\n\r\n", true, -1, "", ""},
    {"blank before size", " 5\r\nhello\r\n0\r\n\r\n", true, -1, "", ""},
    {"upper-case hex size", "1A\r\n" + Bytes26 + "\r\n0\r\n\r\n", true, 0, Bytes26, ""},
    {"lower-case hex size", "1a\r\n" + Bytes26 + "\r\n0\r\n\r\n", true, 0, Bytes26, ""},
    {"chunk extension skipped", "5;name=value\r\nhello\r\n0;last\r\n\r\n", true, 0, "hello", ""},
    {"data without line end", "5\r\nhelloX\r\n0\r\n\r\n", true, -1, "", ""},
    {"several CRs before LF", "5\r\nhello\r\r\r\n0\r\n\r\n", true, 0, "hello", ""},
    {"trailer dropped", "5\r\nhello\r\n0\r\nExpires: 0\r\n\r\nNEXT", true, 4, "hello", "NEXT"},
    {"trailer left", "5\r\nhello\r\n0\r\nExpires: 0\r\n\r\nNEXT", false, 18, "hello",
     "Expires: 0\r\n\r\nNEXT"},
    {"LF line ends, trailer consumed", "5\nhello\n0\nExpires: 0\n\n", true, 0, "hello", ""},
    {"LF line ends, trailer left", "5\nhello\n0\n\nNEXT", false, 5, "hello", "\nNEXT"},
};

class ChunkedCases : public ::testing::TestWithParam<Case> {};

TEST_P(ChunkedCases, DecodeInOnePortion) {
    Case const& c = GetParam();
    Outcome const outcome = DecodeInPortions(c.body, c.consumeTrailer);
    ASSERT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.data, c.data);
    EXPECT_EQ(outcome.rest, c.rest);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkedCases, ::testing::ValuesIn(Cases),
                         [](auto const& info) { return Kelo::Test::TestName(info.param.title); });

TEST(ChunkedDecoder, EmptyBufferChangesNoState) {
    PhrChunkedDecoder decoder(true);
    std::string partial = "1";
    ASSERT_EQ(decoder.Decode(boost::asio::buffer(partial)).first, -2);
    PhrChunkedDecoder const before = decoder;
    auto const [result, size] = decoder.Decode(boost::asio::mutable_buffer());
    EXPECT_EQ(result, -2);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(std::memcmp(&before, &decoder, sizeof decoder), 0);
}

// Bodies whose decoding must not depend on where the portions break.
const std::vector<std::string> SplitBodies = {
    Hello,
    Hello + Next,
    "1A;ext=1\r\n" + Bytes26 + "\r\n3\r\nabc\r\n0\r\nExpires: 0\r\nX-Sum: 1\r\n\r\n" + Next,
    "0000000000000003\r\nabc\r\r\n10\r\n" + Bytes26.substr(0, 16) + "\r\n0\r\n\r\n",
    "5\nhello\n2\nde\n0\nExpires: 0\n\n" + Next,
};

TEST(ChunkedDecoder, SplitAtEveryByteGivesTheWholeResult) {
    for (std::string const& body : SplitBodies) {
        for (bool consumeTrailer : {true, false}) {
            Outcome const whole = DecodeInPortions(body, consumeTrailer);
            ASSERT_GE(whole.result, 0) << body;
            for (std::size_t at = 0; at <= body.size(); ++at) {
                Outcome const split = DecodeInPortions(body, consumeTrailer, {at});
                SCOPED_TRACE("split at " + std::to_string(at) + " of " + body);
                EXPECT_GE(split.result, 0);
                EXPECT_EQ(split.data, whole.data);
                EXPECT_EQ(split.rest, whole.rest);
            }
        }
    }
}

TEST(ChunkedDecoder, RandomPortionsGiveTheWholeResult) {
    std::mt19937 random(4711);
    for (std::string const& body : SplitBodies) {
        for (bool consumeTrailer : {true, false}) {
            Outcome const whole = DecodeInPortions(body, consumeTrailer);
            for (std::size_t largest : {1, 2, 3, 7, 16}) {
                std::uniform_int_distribution<std::size_t> portion(0, largest);
                for (int round = 0; round < 20; ++round) {
                    std::vector<std::size_t> sizes;
                    for (std::size_t left = body.size(); left > 0;) {
                        sizes.push_back(std::min(left, portion(random)));
                        left -= sizes.back();
                    }
                    Outcome const split = DecodeInPortions(body, consumeTrailer, sizes);
                    EXPECT_GE(split.result, 0);
                    EXPECT_EQ(split.data, whole.data);
                    EXPECT_EQ(split.rest, whole.rest);
                }
            }
        }
    }
}

TEST(ChunkedDecoder, AllocatesNothing) {
    for (Case const& c : Cases) {
        std::string buffer = c.body;
        std::size_t const head = std::min<std::size_t>(3, buffer.size());
        PhrChunkedDecoder decoder(c.consumeTrailer);
        Kelo::Test::AllocationScope allocations;
        if (decoder.Decode(boost::asio::buffer(buffer.data(), head)).first == -2) {
            decoder.Decode(boost::asio::buffer(buffer.data() + head, buffer.size() - head));
        }
        EXPECT_EQ(allocations.count(), 0u) << c.title;
    }
}

} // namespace
