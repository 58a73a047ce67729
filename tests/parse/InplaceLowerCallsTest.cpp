// This executable defines its own Kelo::InplaceLower and exports it, so that the library's
// calls, bound at load time, reach this definition instead of the core library's. It records
// every call and can throw on a chosen one.

#include <array>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <core/InplaceLower.hpp>
#include <picohttp/TolowerAndSortHeaders.hpp>

#include "support/HeaderBlock.hpp"
#include "support/ReferenceNormalise.hpp"

namespace {

struct Call {
    char const* data;
    std::size_t size;
    bool operator==(Call const& other) const { return data == other.data && size == other.size; }
};

struct LowerFailed {};

// Fixed storage: recording allocates nothing and needs no construction order.
std::array<Call, 256> recorded;
std::size_t calls = 0;
std::size_t throwOnCall = 0; // 1-based; 0 never throws

std::vector<Call> Recorded() {
    return {recorded.begin(), recorded.begin() + static_cast<std::ptrdiff_t>(calls)};
}

} // namespace

namespace Kelo {

void InplaceLower(boost::string_view text) {
    if (calls < recorded.size()) {
        recorded.at(calls) = {text.data(), text.size()};
    }
    if (++calls == throwOnCall) {
        throw LowerFailed{};
    }
    char* const bytes = const_cast<char*>(text.data());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (bytes[i] >= 'A' && bytes[i] <= 'Z') {
            bytes[i] = static_cast<char>(bytes[i] - 'A' + 'a');
        }
    }
}

} // namespace Kelo

namespace {

using Kelo::Test::HeaderBlock;
using Kelo::Transport::PicoHttp::PhrHeaderCapacity;
using Kelo::Transport::PicoHttp::TolowerAndSortHeaders;

class InplaceLowerCalls : public ::testing::Test {
protected:
    void SetUp() override {
        calls = 0;
        throwOnCall = 0;
    }

    // The block's names as they arrived, one call each, for the first `count` entries.
    static std::vector<Call> NamesOf(HeaderBlock const& block, std::size_t count) {
        std::vector<Call> names;
        for (std::size_t i = 0; i < count; ++i) {
            auto const& entry = block.headers().entries.at(i);
            names.push_back({entry.name, entry.nameLen});
        }
        return names;
    }
};

// Continuation lines from the parser (null, 0), a non-null empty name, and a repeated name.
const std::vector<Kelo::Test::HeaderLine> Lines = {
    {"X-Trace", "1"}, {nullptr, "2"}, {"Accept", "3"}, {"", "4"},
    {"x-trace", "5"}, {nullptr, "6"}, {"HOST", "7"},
};

TEST_F(InplaceLowerCalls, OncePerEntryInOrderWithTheNameAsItArrived) {
    HeaderBlock block(Lines);
    std::vector<Call> const expected = NamesOf(block, Lines.size());
    TolowerAndSortHeaders(block.headers());
    EXPECT_EQ(Recorded(), expected);
}

TEST_F(InplaceLowerCalls, NoneForCountZero) {
    HeaderBlock block(Lines, 0);
    TolowerAndSortHeaders(block.headers());
    EXPECT_EQ(calls, 0u);
}

TEST_F(InplaceLowerCalls, NoMoreThanTheCapacityForALargerCount) {
    std::mt19937 random(3);
    HeaderBlock block(Kelo::Test::RandomHeaderLines(PhrHeaderCapacity, random));
    std::vector<Call> const expected = NamesOf(block, PhrHeaderCapacity);
    block.headers().count = PhrHeaderCapacity + 1;
    TolowerAndSortHeaders(block.headers());
    EXPECT_EQ(Recorded(), expected);
}

// Whichever call throws, the exception reaches the caller, the entries before that one are
// lowered and named, the rest are as they arrived, and no entry has moved.
TEST_F(InplaceLowerCalls, ExceptionLeavesEarlierEntriesDoneAndNoneMoved) {
    for (std::size_t failing = 1; failing <= Lines.size(); ++failing) {
        SCOPED_TRACE("throwing on call " + std::to_string(failing));
        HeaderBlock block(Lines);
        HeaderBlock expected(block);
        Kelo::Test::ReferenceLowerAndName(expected.headers(), failing - 1);

        calls = 0;
        throwOnCall = failing;
        EXPECT_THROW(TolowerAndSortHeaders(block.headers()), LowerFailed);
        EXPECT_EQ(calls, failing);
        EXPECT_EQ(Kelo::Test::DifferenceBetween(block, expected), "");
    }
}

} // namespace
