// The header ranges: the walk over parsed heads, the remembered name, the status text, and
// how reset() and the fixed end behave.

#include <climits>
#include <cstdint>
#include <ostream>

#include <gtest/gtest.h>

#include "support/AllocationCounter.hpp"
#include "support/ReferenceNormalise.hpp"
#include "views/ViewFixtures.hpp"

namespace Kelo::Test {
namespace {

// Walks a parsed head with a fresh range of its kind and checks that every header value is a
// view of the parsed bytes, not a copy.
template <typename Kind>
Pairs WalkParsed(std::string const& head, bool normalise) {
    auto parsed = Parse<typename Kind::Outer>(head);
    if (normalise) {
        ReferenceNormalise(RecordOf(*parsed.outer).headers);
    }
    typename Kind::Range range(parsed.outer);
    range.popFront();
    range.popFront();
    for (; !range.empty(); range.popFront()) {
        auto const& header = range.front();
        EXPECT_TRUE(parsed.viewsInto(header.name())) << Text(header.name());
        EXPECT_TRUE(parsed.viewsInto(header.value())) << Text(header.value());
    }
    range.reset();
    return Walk(range);
}

struct WalkCase {
    char const* label;
    std::string head;
    bool normalise;
    Pairs expected;
};

// GoogleTest prints each parameter as it registers the tests; the label says all.
void PrintTo(WalkCase const& c, std::ostream* out) { *out << c.label; }

class HeaderWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(HeaderWalk, YieldsThePseudoHeadersThenTheRecordsHeadersInOrder) {
    auto const& c = GetParam();
    bool const response = c.head.rfind("HTTP/", 0) == 0;
    auto const pairs = response ? WalkParsed<ResponseKind>(c.head, c.normalise)
                                : WalkParsed<RequestKind>(c.head, c.normalise);
    EXPECT_EQ(pairs, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, HeaderWalk,
    testing::Values(
        WalkCase{"RequestWithoutHeaders",
                 "GET /a HTTP/1.1\r\n\r\n",
                 false,
                 {{":method", "GET"}, {":path", "/a"}}},
        WalkCase{"RequestWithHeaders",
                 "POST /submit?x=1 HTTP/1.0\r\nHost: example.org\r\nContent-Length:  5\r\n\r\n",
                 false,
                 {{":method", "POST"},
                  {":path", "/submit?x=1"},
                  {"Host", "example.org"},
                  {"Content-Length", "5"}}},
        WalkCase{"RequestWithContinuationLines",
                 "GET / HTTP/1.1\r\nX-A: one\r\n  two\r\n\tthree\r\nX-B: b\r\n \r\n\r\n",
                 false,
                 {{":method", "GET"},
                  {":path", "/"},
                  {"X-A", "one"},
                  {"X-A", "  two"},
                  {"X-A", "\tthree"},
                  {"X-B", "b"},
                  {"X-B", " "}}},
        WalkCase{"RequestNormalised",
                 "GET / HTTP/1.1\r\nX-B: b\r\nX-A: one\r\n two\r\nHost: h\r\n\r\n",
                 true,
                 {{":method", "GET"},
                  {":path", "/"},
                  {"host", "h"},
                  {"x-a", "one"},
                  {"x-a", " two"},
                  {"x-b", "b"}}},
        WalkCase{"ResponseWithoutHeaders",
                 "HTTP/1.1 200 OK\r\n\r\n",
                 false,
                 {{":status", "200"}, {":reason", "OK"}}},
        WalkCase{"ResponseWithHeaders",
                 "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n",
                 false,
                 {{":status", "404"},
                  {":reason", "Not Found"},
                  {"Content-Type", "text/plain"},
                  {"Content-Length", "0"}}},
        WalkCase{"ResponseWithContinuationLine",
                 "HTTP/1.1 999 Odd\r\nLink: <a>,\r\n <b>\r\n\r\n",
                 false,
                 {{":status", "999"}, {":reason", "Odd"}, {"Link", "<a>,"}, {"Link", " <b>"}}},
        WalkCase{"ResponseNormalised",
                 "HTTP/1.1 000 Zero\r\nVary: x\r\nAge: 1\r\n\r\n",
                 true,
                 {{":status", "0"}, {":reason", "Zero"}, {"age", "1"}, {"vary", "x"}}}),
    [](auto const& info) { return std::string(info.param.label); });

// What both ranges do alike, once for each.
template <typename Kind>
class HeaderRanges : public testing::Test {};
TYPED_TEST_SUITE(HeaderRanges, Kinds, KindNames);

// Names of the elements of a walk over a hand-built record; a null entry in `names` means
// front() is not called on that element. "first" and "second" stand for the kind's
// pseudo-header names.
struct RememberCase {
    char const* label;
    std::vector<Entry> entries;
    std::vector<char const*> names;
};

std::vector<RememberCase> const RememberCases{
    {"AfterANamedHeader",
     {{"A", "1"}, {nullptr, " 2"}, {nullptr, " 3"}, {"B", "4"}},
     {"first", "second", "A", "A", "A", "B"}},
    {"FirstHeaderAfterTheSecondPseudo", {{nullptr, " 1"}}, {"first", "second", "second"}},
    {"FirstHeaderOnAFreshRange", {{nullptr, " 1"}, {"A", "2"}}, {nullptr, nullptr, "", "A"}},
    {"EmptyNameIsAName",
     {{"A", "1"}, {"", "2"}, {nullptr, " 3"}},
     {"first", "second", "A", "", ""}},
    {"SkippedElementIsNotRemembered",
     {{"A", "1"}, {"B", "2"}, {nullptr, " 3"}},
     {"first", "second", "A", nullptr, "A"}},
};

TYPED_TEST(HeaderRanges, NullNamesComeOutUnderTheNameFrontReportedLast) {
    for (auto const& c : RememberCases) {
        SCOPED_TRACE(c.label);
        auto const outer = TypeParam::Record(c.entries);
        typename TypeParam::Range range(outer);
        std::size_t element = 0;
        for (; !range.empty(); range.popFront(), ++element) {
            ASSERT_LT(element, c.names.size());
            if (c.names[element] == nullptr) {
                continue;
            }
            std::string expected = c.names[element];
            if (expected == "first" || expected == "second") {
                expected = expected == "first" ? TypeParam::FirstName : TypeParam::SecondName;
            }
            EXPECT_EQ(Text(range.front().name()), expected) << "element " << element;
        }
        EXPECT_EQ(element, c.names.size());
    }
}

TEST(HeaderRange, FirstElementNamesTheStartLine) {
    HeaderRequestRange request(RequestKind::Record({}));
    HeaderResponseRange response(ResponseKind::Record({}));
    EXPECT_EQ(Walk(request), (Pairs{{":method", "PUT"}, {":path", "/x"}}));
    EXPECT_EQ(Walk(response), (Pairs{{":status", "201"}, {":reason", "Created"}}));
}

TEST(HeaderResponseRange, FormatsTheStatusAsDecimalTextWithoutAllocating) {
    struct Case {
        int status;
        char const* text;
    };
    for (auto const& [status, text] :
         {Case{-1, "-1"}, Case{0, "0"}, Case{200, "200"}, Case{404, "404"}, Case{999, "999"},
          Case{INT_MIN, "-2147483648"}, Case{INT_MAX, "2147483647"}}) {
        auto const outer = ResponseKind::Record({});
        RecordOf(*outer).status = status;
        HeaderResponseRange range(outer);
        AllocationScope scope;
        boost::string_view const value = range.front().value();
        EXPECT_EQ(scope.count(), 0u) << status;
        EXPECT_EQ(Text(value), text);
    }
}

TEST(HeaderResponseRange, FormatsTheStatusAgainOnEachFront) {
    auto const outer = ResponseKind::Record({});
    HeaderResponseRange range(outer);
    auto const& header = range.front();
    char const* const storage = header.value().data();
    RecordOf(*outer).status = -12345;
    EXPECT_EQ(Text(range.front().value()), "-12345");
    RecordOf(*outer).status = 7;
    range.reset();
    EXPECT_EQ(Text(range.front().value()), "7");
    // Rewritten in the same storage, so earlier views of it stay valid.
    EXPECT_EQ(range.front().value().data(), storage);
}

TYPED_TEST(HeaderRanges, ResetWalksTheSameElementsUpToTheEndFixedAtConstruction) {
    auto const outer = TypeParam::Record({{"A", "1"}});
    typename TypeParam::Range range(outer);
    auto const first = Walk(range);
    ASSERT_EQ(first.size(), 3u);
    range.reset();
    EXPECT_EQ(Walk(range), first);

    // Headers the record gains later are not walked, not even after reset(); a new range
    // takes the count anew.
    RecordOf(*outer).headers.entries[1] = {"B", 1, "2", 1};
    RecordOf(*outer).headers.count = 2;
    range.reset();
    EXPECT_EQ(Walk(range), first);
    typename TypeParam::Range later(outer);
    EXPECT_EQ(Walk(later).size(), 4u);
}

TYPED_TEST(HeaderRanges, ResetKeepsTheRememberedName) {
    typename TypeParam::Range range(TypeParam::Record({{nullptr, " 1"}}));
    Walk(range);
    range.reset();
    range.popFront();
    range.popFront();
    EXPECT_EQ(Text(range.front().name()), TypeParam::SecondName);
}

TYPED_TEST(HeaderRanges, EmptyOnlyPastTheLastElementAndFrontOverwritesOneHeader) {
    typename TypeParam::Range range(TypeParam::Record({}));
    EXPECT_FALSE(range.empty());
    auto const& header = range.front();
    EXPECT_EQ(Text(header.name()), TypeParam::FirstName);
    range.popFront();
    EXPECT_FALSE(range.empty());
    // The reference shows the previous element until front() is called again.
    EXPECT_EQ(Text(header.name()), TypeParam::FirstName);
    EXPECT_EQ(&range.front(), &header);
    EXPECT_EQ(Text(header.name()), TypeParam::SecondName);
    range.popFront();
    EXPECT_TRUE(range.empty());
    range.reset();
    EXPECT_FALSE(range.empty());
}

TYPED_TEST(HeaderRanges, RangesOverOneRecordWalkIndependently) {
    auto const outer = TypeParam::Record({{"A", "1"}, {nullptr, " 2"}});
    typename TypeParam::Range one(outer);
    typename TypeParam::Range two(outer);
    one.front();
    one.popFront();
    one.front();
    one.popFront();
    // `two` has reported no name yet, so the continuation line would come out unnamed in it
    // if the two shared anything.
    two.popFront();
    two.popFront();
    two.popFront();
    EXPECT_EQ(Text(two.front().name()), "");
    EXPECT_EQ(Walk(one), (Pairs{{"A", "1"}, {"A", " 2"}}));
}

TYPED_TEST(HeaderRanges, WalkNoMoreEntriesThanTheRecordHoldsWhateverItsCountSays) {
    // Every entry of the array filled, and a count past the array's end, as a record filled
    // by hand (or overwritten) may say; the walk reads nothing behind the array.
    std::vector<Entry> entries(PhrHeaderCapacity, Entry{"A", "1"});
    for (std::size_t const count : {PhrHeaderCapacity + 1, std::size_t{1000}, SIZE_MAX}) {
        SCOPED_TRACE(count);
        auto const outer = TypeParam::Record(entries);
        RecordOf(*outer).headers.count = count;
        typename TypeParam::Range range(outer);
        auto const pairs = Walk(range);
        ASSERT_EQ(pairs.size(), 2 + PhrHeaderCapacity);
        EXPECT_EQ(pairs.back(), (std::pair<std::string, std::string>("A", "1")));
    }
}

#ifndef NDEBUG
// The library checks the ranges' preconditions in builds without NDEBUG, as this test is.
TYPED_TEST(HeaderRanges, FrontAndPopFrontOnAnEmptyRangeAreCaughtInDebugBuilds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto const outer = TypeParam::Record({});
    typename TypeParam::Range range(outer);
    range.popFront();
    range.popFront();
    ASSERT_TRUE(range.empty());
    EXPECT_DEATH(range.front(), "front\\(\\) on an empty header range");
    EXPECT_DEATH(range.popFront(), "popFront\\(\\) on an empty header range");
}
#endif

TEST(Header, DefaultIsEmptyAndViewsAreKept) {
    Header const empty;
    EXPECT_EQ(empty.name().data(), nullptr);
    EXPECT_EQ(empty.name().size(), 0u);
    EXPECT_EQ(empty.value().data(), nullptr);
    EXPECT_EQ(empty.value().size(), 0u);
    char const text[] = "name value";
    Header const header(boost::string_view(text, 4), boost::string_view(text + 5, 5));
    EXPECT_EQ(header.name().data(), text);
    EXPECT_EQ(header.value().data(), text + 5);
    EXPECT_EQ(header.value().size(), 5u);
}

} // namespace
} // namespace Kelo::Test
