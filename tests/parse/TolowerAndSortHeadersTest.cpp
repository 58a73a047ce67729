#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <picohttp/TolowerAndSortHeaders.hpp>

#include "support/AllocationCounter.hpp"
#include "support/HeaderBlock.hpp"
#include "support/ReferenceNormalise.hpp"
#include "support/TestName.hpp"

namespace {

using Kelo::Test::HeaderBlock;
using Kelo::Test::HeaderLine;
using Kelo::Transport::PicoHttp::PhrHeaderCapacity;
using Kelo::Transport::PicoHttp::PhrHeaders;
using Kelo::Transport::PicoHttp::TolowerAndSortHeaders;

// The counted entries as "name:value", in record order.
std::vector<std::string> Lines(PhrHeaders const& headers) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < headers.count && i < PhrHeaderCapacity; ++i) {
        auto const& entry = headers.entries.at(i);
        lines.push_back(std::string(Kelo::Test::NameOf(entry)) + ":" +
                        std::string(entry.value, entry.valueLen));
    }
    return lines;
}

// Normalises `block` and checks it against the reference run on a copy: same bytes in the
// buffer, and every view at the same place, so a continuation line must point at the very
// bytes of the header it continues.
void ExpectSameAsReference(HeaderBlock& block) {
    HeaderBlock expected(block);
    Kelo::Test::ReferenceNormalise(expected.headers());
    TolowerAndSortHeaders(block.headers());
    EXPECT_EQ(Kelo::Test::DifferenceBetween(block, expected), "");
}

struct Case {
    char const* title;
    std::vector<HeaderLine> lines;
    std::size_t count;
    std::vector<std::string> expected;
};

// GoogleTest prints each parameter as it registers the tests; the title says all.
void PrintTo(Case const& c, std::ostream* out) { *out << c.title; }

constexpr std::size_t All = std::numeric_limits<std::size_t>::max();

const std::vector<Case> Cases = {
    {"count zero", {{"Host", "h"}}, 0, {}},
    {"one entry", {{"Content-Length", "5"}}, All, {"content-length:5"}},
    {"mixed case compared lowered", {{"Zeta", "1"}, {"alpha", "2"}}, All, {"alpha:2", "zeta:1"}},
    {"prefix first",
     {{"Accept-Encoding", "1"}, {"Accept", "2"}},
     All,
     {"accept:2", "accept-encoding:1"}},
    {"hyphen, underscore, letter",
     {{"xa", "1"}, {"x_a", "2"}, {"X-A", "3"}},
     All,
     {"x-a:3", "x_a:2", "xa:1"}},
    {"tilde after z", {{"a~", "1"}, {"aZ", "2"}}, All, {"az:2", "a~:1"}},
    {"high bytes after ASCII",
     {{"a\xff", "1"}, {"a\x80", "2"}, {"A~", "3"}},
     All,
     {"a~:3", "a\x80:2", "a\xff:1"}},
    {"repeated names keep arrival order",
     {{"Via", "1"}, {"Accept", "a"}, {"Host", "h"}, {"via", "2"}},
     All,
     {"accept:a", "host:h", "via:1", "via:2"}},
    {"continuation lines named",
     {{"Host", "h"}, {nullptr, " c1"}, {nullptr, "\tc2"}, {"Accept", "a"}},
     All,
     {"accept:a", "host:h", "host: c1", "host:\tc2"}},
    {"continuation blocks of one name",
     {{"X-Trace", "1"}, {nullptr, "2"}, {"Accept", "3"}, {"x-trace", "4"}, {nullptr, "5"}},
     All,
     {"accept:3", "x-trace:1", "x-trace:2", "x-trace:4", "x-trace:5"}},
    {"non-null empty names",
     {{"", "1"}, {"B", "2"}, {"", "3"}, {"A", "4"}},
     All,
     {":1", "a:4", "b:2", "b:3"}},
    {"continuation of a later name",
     {{"Zeta", "1"}, {nullptr, "2"}, {"Alpha", "3"}},
     All,
     {"alpha:3", "zeta:1", "zeta:2"}},
    {"null first name", {{nullptr, "1"}, {"B", "2"}, {"A", "3"}}, All, {":1", "a:3", "b:2"}},
    {"entries behind the count untouched",
     {{"B", "1"}, {"A", "2"}, {"Upper-Case", "3"}, {nullptr, "4"}},
     2,
     {"a:2", "b:1"}},
    {"values untouched", {{"X-Case", "MiXeD"}, {"A", "Z"}}, All, {"a:Z", "x-case:MiXeD"}},
};

class Normalisation : public ::testing::TestWithParam<Case> {};

TEST_P(Normalisation, GivesTheExpectedOrderAndAgreesWithTheReference) {
    Case const& c = GetParam();
    HeaderBlock block(c.lines, c.count == All ? c.lines.size() : c.count);
    ExpectSameAsReference(block);
    EXPECT_EQ(Lines(block.headers()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Normalisation, ::testing::ValuesIn(Cases),
                         [](auto const& info) { return Kelo::Test::TestName(info.param.title); });

TEST(Normalisation, FirstEmptyNameBecomesNull) {
    HeaderBlock block({{"", "1"}, {"A", "2"}});
    TolowerAndSortHeaders(block.headers());
    EXPECT_EQ(block.headers().entries[0].name, nullptr);
    EXPECT_EQ(block.headers().entries[0].nameLen, 0u);
}

// Every count up to the capacity, in random arrival orders with repeated names and
// continuation lines: covers both the short and the merging paths of the sort.
TEST(Normalisation, AgreesWithTheReferenceOnRandomBlocksOfEveryCount) {
    std::mt19937 random(20261221);
    for (std::size_t count = 0; count <= PhrHeaderCapacity; ++count) {
        for (int round = 0; round < 20; ++round) {
            HeaderBlock block(Kelo::Test::RandomHeaderLines(count, random));
            SCOPED_TRACE("count " + std::to_string(count) + ", round " + std::to_string(round));
            ExpectSameAsReference(block);
        }
    }
}

// Names that agree on long stretches and differ only in their last bytes, in bytes below
// every letter, or by zero bytes at their ends, at every length from 0 to 24: a name must
// still sort before the same name with a zero byte appended, whatever the lengths. Blocks of
// several sizes, since the sort takes other paths for few headers than for many.
TEST(Normalisation, AgreesWithTheReferenceOnNamesThatDifferOnlyLateOrInZeroBytes) {
    std::string const letters = "AbCdEfGhIjKlMnOpQrStUvWxYz";
    std::vector<std::string> names;
    for (std::size_t length = 0; length <= 24; ++length) {
        std::string const stem = letters.substr(0, length);
        for (char const* tail : {"", "#", "##", "\x01", "#\x01", "A"}) {
            names.push_back(stem + tail);
        }
        if (length > 0) {
            names.push_back(stem.substr(0, length - 1) + "#");
        }
    }
    std::mt19937 random(20261222);
    for (std::size_t count : {2, 3, 6, 8, 9, 16, 17, 40, 64}) {
        for (int round = 0; round < 20; ++round) {
            // From a window of names of nearly the same length, so that small blocks hold
            // near-equal names too, short or long.
            std::uniform_int_distribution<std::size_t> pickStart(0, names.size() - count - 8);
            auto const start = names.begin() + static_cast<long>(pickStart(random));
            std::vector<std::string> window(start, start + static_cast<long>(count + 8));
            std::shuffle(window.begin(), window.end(), random);
            std::vector<HeaderLine> lines;
            for (std::size_t i = 0; i < count; ++i) {
                lines.push_back({window[i].c_str(), "v"});
            }
            HeaderBlock block(lines);
            // '#' stands for a zero byte, which a C string cannot hold.
            for (std::size_t i = 0; i < count; ++i) {
                auto& entry = block.headers().entries.at(i);
                char* const name = const_cast<char*>(entry.name);
                std::replace(name, name + entry.nameLen, '#', '\0');
            }
            SCOPED_TRACE("count " + std::to_string(count) + ", round " + std::to_string(round));
            ExpectSameAsReference(block);
        }
    }
}

// A record inside a larger object, with guard bytes on both sides: a count above the capacity
// is taken as the capacity, and nothing outside the 64 entries is read or written. The guards
// are zeros, so entries read past the end would look like continuation lines and be written.
TEST(Normalisation, CountAboveCapacityStaysWithinTheEntries) {
    struct Guarded {
        std::array<unsigned char, 256> before;
        PhrHeaders headers;
        std::array<unsigned char, 4096> after;
    };
    std::mt19937 random(7);
    for (std::size_t count : {PhrHeaderCapacity + 1, std::size_t{1000}, All}) {
        HeaderBlock block(Kelo::Test::RandomHeaderLines(PhrHeaderCapacity, random));
        HeaderBlock expected(block);
        Kelo::Test::ReferenceNormalise(expected.headers());

        auto guarded = std::make_unique<Guarded>();
        std::memset(guarded.get(), 0, sizeof(Guarded));
        guarded->headers = block.headers();
        guarded->headers.count = count;
        TolowerAndSortHeaders(guarded->headers);

        EXPECT_EQ(guarded->headers.count, count);
        EXPECT_EQ(guarded->before, decltype(Guarded::before){});
        EXPECT_EQ(guarded->after, decltype(Guarded::after){});
        block.headers() = guarded->headers;
        block.headers().count = PhrHeaderCapacity;
        EXPECT_EQ(Kelo::Test::DifferenceBetween(block, expected), "") << "count " << count;
    }
}

TEST(Normalisation, AllocatesNothingAndNeedsNoMemory) {
    std::mt19937 random(99);
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{13}, PhrHeaderCapacity}) {
        HeaderBlock block(Kelo::Test::RandomHeaderLines(count, random));
        HeaderBlock expected(block);
        Kelo::Test::ReferenceNormalise(expected.headers());
        HeaderBlock starved(block);

        Kelo::Test::AllocationScope allocations;
        TolowerAndSortHeaders(block.headers());
        EXPECT_EQ(allocations.count(), 0u) << "count " << count;
        {
            Kelo::Test::FailingAllocations noMemory;
            TolowerAndSortHeaders(starved.headers());
        }
        EXPECT_EQ(Kelo::Test::DifferenceBetween(block, expected), "");
        EXPECT_EQ(Kelo::Test::DifferenceBetween(starved, expected), "");
    }
}

} // namespace
