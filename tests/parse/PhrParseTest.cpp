/*
 * Checks the head parser for requests and responses, and the exported parser of header sections,
 * on complete, cut and malformed input. Most tests first parse the bytes whole, then feed them
 * again as they might arrive, each call seeing all bytes so far and the size of the call before,
 * and expect the same verdict. Records are compared by address and length, so both parses must
 * read the same buffer. Records filled with garbage show which fields a parse really writes.
 */
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <picohttpparser.h>

#include <picohttp/PhrParse.hpp>

#include "support/Arrival.hpp"
#include "support/Heads.hpp"

namespace {

using Kelo::Transport::PicoHttp::PhrHeader;
using Kelo::Transport::PicoHttp::PhrHeaders;
using Kelo::Transport::PicoHttp::PhrParse;
using Kelo::Transport::PicoHttp::PhrRequest;
using Kelo::Transport::PicoHttp::PhrResponse;

// Keeps a null pointer apart from an empty text, and avoids building a string from null, which is
// undefined for a non-zero size.
std::string Text(char const* data, std::size_t size) {
    return data == nullptr ? std::string("<null>") : std::string(data, size);
}

// The record's pointers lead into `bytes`, so the string must outlive any look at them. Tests that
// pass a temporary read nothing but the result and the header count afterwards.
int Parse(std::string const& bytes, PhrRequest& request, unsigned long lastLen = 0) {
    return PhrParse(boost::asio::buffer(bytes), request, lastLen);
}

int Parse(std::string const& bytes, PhrResponse& response, unsigned long lastLen = 0) {
    return PhrParse(boost::asio::buffer(bytes), response, lastLen);
}

// A record filled with garbage, so that tests see what the parse writes.
template <typename Record>
Record Dirty() {
    Record record;
    // Every byte becomes non-zero, so pointers are not null and lengths and counts not 0; a field
    // that the parse forgets to set then fails its check. Overwriting the bytes like this needs a
    // trivially copyable record.
    std::memset(&record, 0x5a, sizeof record);
    return record;
}

::testing::AssertionResult SameHeaders(PhrHeaders const& a, PhrHeaders const& b) {
    // Equal counts come first, because the loop below reads both arrays up to the count of one.
    // Entries beyond it may still hold garbage and are not compared.
    if (a.count != b.count) {
        return ::testing::AssertionFailure() << "count " << a.count << " != " << b.count;
    }
    for (std::size_t i = 0; i < a.count; ++i) {
        PhrHeader const& x = a.entries[i];
        PhrHeader const& y = b.entries[i];
        // Compares addresses, not text: equal headers in two different buffers would count as
        // different. A view that is off by a byte but reads alike is noticed too.
        if (x.name != y.name || x.nameLen != y.nameLen || x.value != y.value ||
            x.valueLen != y.valueLen) {
            return ::testing::AssertionFailure() << "entry " << i << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameRecord(PhrRequest const& a, PhrRequest const& b) {
    if (a.method != b.method || a.methodLen != b.methodLen || a.path != b.path ||
        a.pathLen != b.pathLen || a.minorVersion != b.minorVersion) {
        return ::testing::AssertionFailure() << "request line differs";
    }
    return SameHeaders(a.headers, b.headers);
}

::testing::AssertionResult SameRecord(PhrResponse const& a, PhrResponse const& b) {
    if (a.status != b.status || a.minorVersion != b.minorVersion || a.reason != b.reason ||
        a.reasonLen != b.reasonLen) {
        return ::testing::AssertionFailure() << "status line differs";
    }
    return SameHeaders(a.headers, b.headers);
}

// However `bytes` arrive, the parse ends with `expected`.
template <typename Record>
void ExpectTheSameVerdictInPieces(std::string const& bytes, Record& record, int expected,
                                  char const* what) {
    // One record serves all arrivals without being cleared, so each parse begins with what the one
    // before left in it, a stale header count included.
    for (Kelo::Test::Arrival const& arrival : Kelo::Test::ArrivalsOf(bytes.size())) {
        int const verdict =
            Kelo::Test::VerdictOf(arrival, [&](std::size_t size, std::size_t lastLen) {
                // Each call sees the head from its first byte, only longer than before; the parser
                // keeps nothing between calls but what `lastLen` tells it.
                return PhrParse(boost::asio::buffer(bytes.data(), size), record, lastLen);
            });
        EXPECT_EQ(verdict, expected) << what << ", " << Kelo::Test::DescribeArrival(arrival);
    }
}

TEST(PhrParseRequest, EmptyBufferIsIncompleteAndClearsTheRecord) {
    // Starting from garbage proves that the call itself clears the fields, although there is no
    // byte to parse.
    auto request = Dirty<PhrRequest>();
    EXPECT_EQ(PhrParse(boost::asio::const_buffer(), request, 0), -2);
    EXPECT_EQ(request.headers.count, 0u);
    // -1 means that no version was read; 0 would not do, as it is the minor version of HTTP/1.0.
    EXPECT_EQ(request.minorVersion, -1);
    EXPECT_EQ(request.method, nullptr);
    EXPECT_EQ(request.methodLen, 0u);
    EXPECT_EQ(request.path, nullptr);
    EXPECT_EQ(request.pathLen, 0u);
}

TEST(PhrParseRequest, CompleteHeadGivesItsLengthAndViewsIntoTheBuffer) {
    std::string const head = "POST /submit?x=1 HTTP/1.0\r\nHost: example.org\r\n"
                             "Content-Length:    5\r\n\r\n";
    std::string const bytes = head + "hello";
    auto request = Dirty<PhrRequest>();
    // The result is the length of the head alone, which makes it the offset of the body's first
    // byte.
    ASSERT_EQ(Parse(bytes, request), static_cast<int>(head.size()));
    EXPECT_EQ(bytes[head.size()], 'h');
    EXPECT_EQ(Text(request.method, request.methodLen), "POST");
    // The same address, not just the same text: the record points into the caller's buffer and
    // copies nothing.
    EXPECT_EQ(request.method, bytes.data());
    EXPECT_EQ(Text(request.path, request.pathLen), "/submit?x=1");
    EXPECT_EQ(request.minorVersion, 0);
    ASSERT_EQ(request.headers.count, 2u);
    PhrHeader const& host = request.headers.entries[0];
    EXPECT_EQ(Text(host.name, host.nameLen), "Host");
    EXPECT_EQ(Text(host.value, host.valueLen), "example.org");
    // Blanks between the colon and the value are not part of the value.
    PhrHeader const& length = request.headers.entries[1];
    EXPECT_EQ(Text(length.value, length.valueLen), "5");
    // The first '5' in these bytes is the header's value, so the address shows that the four
    // blanks before it were skipped.
    EXPECT_EQ(length.value, bytes.data() + bytes.find('5'));
}

TEST(PhrParseRequest, ResultsFollowTheParser) {
    // `expected` is the head's length when it is complete, -2 when more bytes are needed and -1
    // when no further byte could make it valid.
    struct Case {
        char const* what;
        std::string bytes;
        int expected;
    };
    // The lengths count every byte up to the end of the empty line. "GET / HTTP/1.1\r\n\r\n" has
    // 14 + 2 + 2 = 18, and the skipped line in front adds its two, giving 20. With bare LFs, 14 +
    // 1 + 7 + 1 + 1 makes 24.
    std::vector<Case> const cases = {
        {"LF-only line ends", "GET / HTTP/1.1\nHost: a\n\n", 24},
        {"one empty line before the request line is skipped", "\r\nGET / HTTP/1.1\r\n\r\n", 20},
        {"request line only", "GET / HTTP/1.1\r\n\r\n", 18},
        {"cut in the request line", "GET / HT", -2},
        {"cut before the empty line", "GET / HTTP/1.1\r\nHost: a\r\n", -2},
        {"cut between CR and LF of the empty line", "GET / HTTP/1.1\r\n\r", -2},
        {"tab in the method", "GE\tT / HTTP/1.1\r\n\r\n", -1},
        {"control character in the path", "GET /\x01 HTTP/1.1\r\n\r\n", -1},
        {"not HTTP/1.x", "GET / HTTP/2.0\r\n\r\n", -1},
        {"CR not followed by LF in a value", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", -1},
        {"control character in a value", "GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", -1},
        {"blank before the colon", "GET / HTTP/1.1\r\nA : b\r\n\r\n", -1},
        {"empty header name", "GET / HTTP/1.1\r\n: b\r\n\r\n", -1},
    };
    for (Case const& c : cases) {
        PhrRequest request{};
        EXPECT_EQ(Parse(c.bytes, request), c.expected) << c.what;
        ExpectTheSameVerdictInPieces(c.bytes, request, c.expected, c.what);
    }
}

// The method is a token and the target in a form that the method allows: for CONNECT the
// authority-form alone, with a port from 1 to 65535; for every other method origin-form or
// absolute-form, and "*" too for OPTIONS. Beyond the form's beginning (and the authority of
// CONNECT) the target's bytes are not looked at.
TEST(PhrParseRequest, RequestLineNeedsATokenMethodAndATargetFormItAllows) {
    struct Case {
        char const* method;
        // May be empty, which leaves two blanks in a row between the method and the version.
        std::string target;
        bool accepted;
    };
    std::vector<Case> const cases = {
        // Methods, each with an origin-form target.
        {"GET", "/", true},
        {"M-SEARCH", "/", true},
        {"get", "/", true},
        {"!#$%&'*+-.^_`|~09AZaz", "/", true},
        {"", "/", false},
        {"G(E)T", "/", false},
        {"GET,POST", "/", false},
        {"GE\"T", "/", false},
        {"G/T", "/", false},
        {"GET:", "/", false},
        {"G{T}", "/", false},
        {"G@T", "/", false},
        {"G[T]", "/", false},
        {"G\xc3\x89T", "/", false},
        // Origin-form: whatever follows the slash, raw UTF-8 included.
        {"GET", "/a/b?c=d#e", true},
        {"GET", "//double", true},
        {"GET", "/%zz", true},
        {"GET", "/caf\xc3\xa9/\xe2\x82\xac", true},
        // Absolute-form: a scheme and a colon, then anything.
        {"GET", "http://example.org/x", true},
        {"POST", "HTTPS://h", true},
        {"GET", "a+b-c.d:rest", true},
        {"GET", "urn:isbn:0451450523", true},
        {"GET", "http:", true},
        {"GET", "example.org:443", true},
        {"GET", "http://caf\xc3\xa9.example/", true},
        // In none of the forms for an ordinary method.
        {"GET", "", false},
        {"GET", "*", false},
        {"GET", "!", false},
        {"GET", "?q", false},
        {"GET", "http", false},
        {"GET", ":x", false},
        {"GET", "1http://x", false},
        {"GET", "+http://x", false},
        {"GET", "h_t://x", false},
        {"GET", "caf\xc3\xa9", false},
        {"GET", "127.0.0.1:80", false},
        {"GET", "[::1]:80", false},
        // Asterisk-form, for OPTIONS alone.
        {"OPTIONS", "*", true},
        {"OPTIONS", "/", true},
        {"OPTIONS", "http://h/", true},
        {"OPTIONS", "**", false},
        {"OPTIONS", "*/", false},
        {"OPTIONS", "", false},
        {"options", "*", false},
        // Authority-form, for CONNECT alone: uri-host ":" port.
        {"CONNECT", "example.org:443", true},
        {"CONNECT", "127.0.0.1:443", true},
        {"CONNECT", "my_host:8080", true},
        {"CONNECT", "%41~b:1", true},
        {"CONNECT", "a:1", true},
        {"CONNECT", "a:65535", true},
        {"CONNECT", "a:00080", true},
        {"CONNECT", "[::1]:443", true},
        {"CONNECT", "[::]:1", true},
        {"CONNECT", "[2001:db8::8a2e:370:7334]:443", true},
        {"CONNECT", "[1:2:3:4:5:6:7:8]:1", true},
        {"CONNECT", "[1:2:3:4:5:6:7::]:1", true},
        {"CONNECT", "[::1:2:3:4:5:6:7]:1", true},
        {"CONNECT", "[1:2:3:4:5:6:1.2.3.4]:1", true},
        {"CONNECT", "[::ffff:192.0.2.255]:443", true},
        {"CONNECT", "[v1.fe80::a+en1]:443", true},
        // A reg-name takes every sub-delim, the comma too (a Host value takes no comma); names
        // of 16 bytes and more are looked at 16 bytes at a time.
        {"CONNECT", "a,b:1", true},
        {"CONNECT", "abcdefghijklmnopqrstuvwxyz.example:443", true},
        {"CONNECT", "abcdefghijklmnop,q.example:443", true},
        {"CONNECT", "abcdefghijklmnopqrstuvwxy@z:443", false},
        {"CONNECT", "abcdefghijklmnop:", false},
        {"CONNECT", "127.0.0.1", false},
        // Nothing but authority-form for CONNECT: no origin-form, no absolute-form, no
        // userinfo, path or second port after the authority, and a port that is a port.
        {"CONNECT", "/", false},
        {"CONNECT", "/x:80", false},
        {"CONNECT", "http://a/", false},
        {"CONNECT", "http://a:80", false},
        {"CONNECT", "a:b@c:80", false},
        {"CONNECT", "a:80/x", false},
        {"CONNECT", "a:80:80", false},
        {"CONNECT", "a:80?x", false},
        {"CONNECT", "a:", false},
        {"CONNECT", "1.2.3.4:", false},
        {"CONNECT", "[::1]:", false},
        {"CONNECT", "a:0", false},
        {"CONNECT", "a:00000", false},
        {"CONNECT", "a:65536", false},
        {"CONNECT", "a:99999", false},
        {"CONNECT", "a:000080", false},
        {"CONNECT", "a:+80", false},
        {"CONNECT", ":443", false},
        {"CONNECT", "[]:443", false},
        {"CONNECT", "[::1:443", false},
        {"CONNECT", "[::1]443", false},
        {"CONNECT", "[:::1]:1", false},
        {"CONNECT", "[:1::]:1", false},
        {"CONNECT", "[1:]:1", false},
        {"CONNECT", "[1::2::3]:1", false},
        {"CONNECT", "[12345::]:1", false},
        {"CONNECT", "[1:2:3:4:5:6:7:8:9]:1", false},
        {"CONNECT", "[1:2:3:4:5:6:7:8::]:1", false},
        {"CONNECT", "[1.2.3.4]:1", false},
        {"CONNECT", "[::256.1.1.1]:1", false},
        {"CONNECT", "[::01.2.3.4]:1", false},
        {"CONNECT", "[::1.2.3]:1", false},
        {"CONNECT", "[v1]:1", false},
        {"CONNECT", "[vx.a]:1", false},
        {"CONNECT", "127.0.0.1:44x", false},
        {"CONNECT", "127.0.0.1:443/x", false},
        {"CONNECT", "%4:1", false},
        {"CONNECT", "h\xc3\xa9:1", false},
        {"CONNECT", "*", false},
        {"connect", "127.0.0.1:443", false},
    };
    for (Case const& c : cases) {
        std::string const line = std::string(c.method) + " " + c.target + " HTTP/1.1\r\n";
        // The header line and the empty line are valid, so the verdict hangs on the request line
        // alone. For "GET" and "/" the head has 16 + 11 = 27 bytes.
        std::string const head = line + "Host: a\r\n\r\n";
        SCOPED_TRACE(line);
        PhrRequest request{};
        ASSERT_EQ(Parse(head, request), c.accepted ? static_cast<int>(head.size()) : -1);
        if (c.accepted) {
            EXPECT_EQ(Text(request.method, request.methodLen), c.method);
            EXPECT_EQ(Text(request.path, request.pathLen), c.target);
        }
        // The answer comes as soon as the request line is complete, and it is the same
        // however the head arrives.
        EXPECT_EQ(Parse(line, request), c.accepted ? -2 : -1);
        ExpectTheSameVerdictInPieces(head, request, c.accepted ? static_cast<int>(head.size()) : -1,
                                     "the head");
    }
}

// A line that begins with a blank is not joined to the value above it but takes an entry between
// its neighbours, so three lines give three entries.
TEST(PhrParseRequest, ContinuationLineIsAnEntryOfItsOwn) {
    std::string const bytes = "GET / HTTP/1.1\r\nX-A: one\r\n \t two\r\nX-B: three\r\n\r\n";
    PhrRequest request{};
    ASSERT_GT(Parse(bytes, request), 0);
    ASSERT_EQ(request.headers.count, 3u);
    PhrHeader const& continuation = request.headers.entries[1];
    // The null name is how a reader tells a continuation from a header.
    EXPECT_EQ(continuation.name, nullptr);
    EXPECT_EQ(continuation.nameLen, 0u);
    // The leading blanks stay in the value here, unlike those behind a colon.
    EXPECT_EQ(Text(continuation.value, continuation.valueLen), " \t two");
}

TEST(PhrParseRequest, HoldsExactlySixtyFourHeaderLines) {
    PhrRequest request{};
    // Fills the record to its last entry; the header names count from 0, so the last one is
    // "X-Header-63".
    std::string const full = Kelo::Test::RequestWithHeaderLines(64);
    EXPECT_EQ(Parse(full, request), static_cast<int>(full.size()));
    EXPECT_EQ(request.headers.count, 64u);
    PhrHeader const& last = request.headers.entries[63];
    EXPECT_EQ(Text(last.name, last.nameLen), "X-Header-63");

    // One line too many fails the whole parse; the record is not handed over with the last header
    // silently missing.
    EXPECT_EQ(Parse(Kelo::Test::RequestWithHeaderLines(65), request), -1);

    // Continuation lines count towards the 64.
    std::string withContinuations = "GET / HTTP/1.1\r\n";
    // Each round adds a header and its continuation, so 32 rounds make 64 entries.
    for (int i = 0; i < 32; ++i) {
        withContinuations += "X: a\r\n b\r\n";
    }
    // The joined string is gone after this statement and the record's pointers with it; only the
    // count is read afterwards.
    EXPECT_GT(Parse(withContinuations + "\r\n", request), 0);
    EXPECT_EQ(request.headers.count, 64u);
    // " c" continues the last header but would be entry 65.
    EXPECT_EQ(Parse(withContinuations + " c\r\n\r\n", request), -1);
}

TEST(PhrParseRequest, StaleCountFromAnEarlierMessageIsReplacedByTheCapacity) {
    PhrRequest request{};
    ASSERT_GT(Parse(Kelo::Test::RequestWithHeaderLines(3), request), 0);
    // The parser takes the count as the room available and returns the number of entries in it. If
    // this 3 were passed on as it stands, the ten headers of the next message would not fit and
    // the parse would give -1.
    ASSERT_EQ(request.headers.count, 3u);
    EXPECT_GT(Parse(Kelo::Test::RequestWithHeaderLines(10), request), 0);
    EXPECT_EQ(request.headers.count, 10u);
}

// The same head cut at every byte: the first call gives -2, the call with the rest and
// lastLen set to the first size gives the same result and record as a parse of the whole.
TEST(PhrParseRequest, HeadSplitAtEveryByteGivesTheWholeRecord) {
    // The bytes behind the head show that the result stops at its end and is not simply the
    // buffer's size.
    std::string const bytes = Kelo::Test::BrowserRequest() + "body";
    PhrRequest whole{};
    int const expected = Parse(bytes, whole);
    ASSERT_GT(expected, 0);
    // Starts at 1, as the empty buffer has tests of its own, and stops before the full length,
    // where the first call would already succeed.
    for (std::size_t cut = 1; cut < static_cast<std::size_t>(expected); ++cut) {
        // Fresh garbage for each cut, so a match with `whole` cannot be left over from the cut
        // before.
        PhrRequest split = Dirty<PhrRequest>();
        ASSERT_EQ(PhrParse(boost::asio::buffer(bytes.data(), cut), split, 0), -2) << cut;
        // The same record goes in again after the -2, so whatever the incomplete parse left in it,
        // the count above all, must not affect this one.
        ASSERT_EQ(Parse(bytes, split, cut), expected) << cut;
        ASSERT_TRUE(SameRecord(split, whole)) << "cut at " << cut;
    }
}

TEST(PhrParseRequest, HeadArrivingByteByByteCompletesExactlyAtItsEnd) {
    std::string const bytes = Kelo::Test::BrowserRequest();
    PhrRequest whole{};
    ASSERT_EQ(Parse(bytes, whole), static_cast<int>(bytes.size()));
    // Kept through all calls, as a connection that reads into one buffer would keep it.
    PhrRequest record{};
    unsigned long lastLen = 0;
    for (std::size_t size = 1; size < bytes.size(); ++size) {
        ASSERT_EQ(PhrParse(boost::asio::buffer(bytes.data(), size), record, lastLen), -2) << size;
        // The next call learns how many bytes this one has already seen; the first call passes 0.
        lastLen = size;
    }
    // Only the last byte is new here, with `lastLen` one less than the size, and it must complete
    // the head.
    EXPECT_EQ(Parse(bytes, record, lastLen), static_cast<int>(bytes.size()));
    EXPECT_TRUE(SameRecord(record, whole));
}

// A lastLen beyond the buffer would start the parser's end-of-head scan past the buffer. The
// buffer is allocated to its exact size, so that AddressSanitizer sees any read beyond it.
TEST(PhrParseRequest, LastLenBeyondTheBufferParsesFromTheStart) {
    std::string const text = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";
    // A complete head of 28 bytes and the same one cut to 25, which ends in "Host: a\r"; the
    // second must stay at -2 and not be completed by anything beyond the buffer.
    for (std::string const& bytes : {text, text.substr(0, text.size() - 3)}) {
        auto exact = std::make_unique<char[]>(bytes.size());
        std::memcpy(exact.get(), bytes.data(), bytes.size());
        boost::asio::const_buffer const buffer(exact.get(), bytes.size());
        PhrRequest expected{};
        // The parse with `lastLen` 0 sets the standard for both texts, so the loop below needs no
        // numbers of its own.
        int const result = PhrParse(buffer, expected, 0);
        // One byte beyond the end, a few bytes and a long way: a scan that steps back a little
        // from `lastLen` could land inside the buffer for the first and outside it for the others.
        for (unsigned long lastLen : {bytes.size() + 1, bytes.size() + 4, bytes.size() + 4096}) {
            PhrRequest request = Dirty<PhrRequest>();
            EXPECT_EQ(PhrParse(buffer, request, lastLen), result) << lastLen;
            EXPECT_TRUE(SameRecord(request, expected)) << lastLen;
        }
    }
}

TEST(PhrParseResponse, StatusLineFillsTheRecordInItsOwnFieldOrder) {
    std::string const bytes = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    auto response = Dirty<PhrResponse>();
    ASSERT_EQ(Parse(bytes, response), static_cast<int>(bytes.size()));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.minorVersion, 1);
    EXPECT_EQ(response.reasonLen, 9u);
    // "HTTP/1.1", a blank, three digits and a blank are 8 + 1 + 3 + 1 = 13 bytes before the
    // reason.
    EXPECT_EQ(response.reason, bytes.data() + 13);
    EXPECT_EQ(Text(response.reason, response.reasonLen), "Not Found");
    ASSERT_EQ(response.headers.count, 1u);

    // The status is the record's first field, though it is the parser's fourth argument.
    int first = 0;
    // Copies the record's first bytes instead of naming the field, so the check is on the layout:
    // moving `status` behind another field would fail here.
    std::memcpy(&first, &response, sizeof first);
    EXPECT_EQ(first, 404);
}

TEST(PhrParseResponse, EmptyBufferIsIncompleteAndClearsTheRecord) {
    auto response = Dirty<PhrResponse>();
    EXPECT_EQ(PhrParse(boost::asio::const_buffer(), response, 0), -2);
    // 0 cannot be mistaken for a parsed status, which has three digits; for the minor version,
    // where 0 is a real value, -1 takes that part.
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.minorVersion, -1);
    EXPECT_EQ(response.reason, nullptr);
    EXPECT_EQ(response.reasonLen, 0u);
    EXPECT_EQ(response.headers.count, 0u);
}

TEST(PhrParseResponse, ResultsFollowTheParser) {
    struct Case {
        char const* what;
        std::string bytes;
        int expected;
    };
    // "HTTP/1.1 20" may still get its third digit and is incomplete, but in "20 OK" a blank stands
    // in the digit's place and no further byte can mend that. The first entry has 15 bytes of
    // status line and 4 of line ends, 19 in all.
    std::vector<Case> const cases = {
        {"status 200", "HTTP/1.0 200 OK\r\n\r\n", 19},
        {"cut in the status code", "HTTP/1.1 20", -2},
        {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", -1},
        {"letter in the status", "HTTP/1.1 2x0 OK\r\n\r\n", -1},
        {"control character in the reason", "HTTP/1.1 200 O\x02K\r\n\r\n", -1},
        {"not HTTP/1.x", "HTTP/3.0 200 OK\r\n\r\n", -1},
    };
    for (Case const& c : cases) {
        PhrResponse response{};
        EXPECT_EQ(Parse(c.bytes, response), c.expected) << c.what;
        ExpectTheSameVerdictInPieces(c.bytes, response, c.expected, c.what);
    }
}

TEST(PhrParseResponse, HeadSplitAtEveryByteGivesTheWholeRecord) {
    // Includes a folded line and the start of a chunked body, so the cuts also fall next to a
    // continuation, and the parse must stop before "5\r\nhello".
    std::string const bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-A: 1\r\n"
                              "  folded\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello";
    PhrResponse whole{};
    int const expected = Parse(bytes, whole);
    ASSERT_GT(expected, 0);
    // Three headers and the continuation line, which has its own entry.
    EXPECT_EQ(whole.headers.count, 4u);
    // Every cut short of the full head, from one byte on, must first give -2 and then the whole
    // record.
    for (std::size_t cut = 1; cut < static_cast<std::size_t>(expected); ++cut) {
        PhrResponse split = Dirty<PhrResponse>();
        ASSERT_EQ(PhrParse(boost::asio::buffer(bytes.data(), cut), split, 0), -2) << cut;
        ASSERT_EQ(Parse(bytes, split, cut), expected) << cut;
        ASSERT_TRUE(SameRecord(split, whole)) << "cut at " << cut;
    }
}

TEST(PhrParseResponse, LastLenBeyondTheBufferParsesFromTheStart) {
    std::string const bytes = "HTTP/1.1 204 No Content\r\n\r\n";
    // Exactly as large as the head, without the terminating zero that a string keeps behind its
    // bytes, so a read past the end leaves the allocation.
    auto exact = std::make_unique<char[]>(bytes.size());
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    boost::asio::const_buffer const buffer(exact.get(), bytes.size());
    PhrResponse expected{};
    ASSERT_EQ(PhrParse(buffer, expected, 0), static_cast<int>(bytes.size()));
    PhrResponse response = Dirty<PhrResponse>();
    // The size given is far too large, yet the result and the record must be those of a parse from
    // the start.
    EXPECT_EQ(PhrParse(buffer, response, bytes.size() + 100), static_cast<int>(bytes.size()));
    EXPECT_TRUE(SameRecord(response, expected));
}

// The exported phr_parse_headers, as readers of trailer sections call it: fed in pieces, each
// call with lastLen the size of the call before, it ends with the result and the entries of a
// parse of the whole section. An empty section too, whose one line end may arrive apart.
TEST(PhrParseHeaders, SectionInPiecesEndsAsTheWholeSection) {
    // `expected` counts the section with its closing empty line, or is -2 or -1 as for a whole
    // head.
    struct Case {
        char const* what;
        std::string bytes;
        int expected;
    };
    // "A: 1\r\n  more\r\n\r\n" gives 6 + 8 + 2 = 16. An empty section is its line end alone, so
    // the result is 2 even with a request behind it, which is not read. A folded line needs a
    // header above it, so as the first line it is malformed.
    std::vector<Case> const cases = {
        {"empty", "\r\n", 2},
        {"empty, a lone LF", "\n", 1},
        {"empty, then a body", "\r\nGET / HTTP/1.1\r\n", 2},
        {"one field", "Expires: 0\r\n\r\n", 14},
        {"several fields, one empty", "A: 1\r\nB:\r\nC-D: x y\r\n\r\n", 22},
        {"lone LFs", "A: 1\nB: 2\n\n", 11},
        {"a lone LF, then CRLF", "A: 1\n\r\n", 7},
        {"CRLF, then a lone LF", "A: 1\r\n\n", 7},
        {"a folded line", "A: 1\r\n  more\r\n\r\n", 16},
        {"cut before the empty line", "A: 1\r\n", -2},
        {"cut in the empty line", "A: 1\r\n\r", -2},
        {"only a CR", "\r", -2},
        {"a bare CR", "\rX", -1},
        {"a bare CR in a value", "A: 1\rX\r\n\r\n", -1},
        {"blank before the colon", "A : 1\r\n\r\n", -1},
        {"empty name", ": 1\r\n\r\n", -1},
        {"folded first line", " A: 1\r\n\r\n", -1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<phr_header, 8> whole{};
        // Goes in as the room in the array and comes back as the number of entries.
        std::size_t wholeCount = whole.size();
        ASSERT_EQ(phr_parse_headers(c.bytes.data(), c.bytes.size(), whole.data(), &wholeCount, 0),
                  c.expected);
        for (Kelo::Test::Arrival const& arrival : Kelo::Test::ArrivalsOf(c.bytes.size())) {
            std::array<phr_header, 8> entries{};
            // Lives outside the lambda so that the count of the last call is still there when the
            // entries are compared.
            std::size_t count = 0;
            int const verdict =
                Kelo::Test::VerdictOf(arrival, [&](std::size_t size, std::size_t lastLen) {
                    // Set back before every call, because the parser writes its entry count here;
                    // an earlier incomplete call would otherwise shrink the room for this one.
                    count = entries.size();
                    return phr_parse_headers(c.bytes.data(), size, entries.data(), &count, lastLen);
                });
            ASSERT_EQ(verdict, c.expected) << Kelo::Test::DescribeArrival(arrival);
            // Only a complete section has entries to compare; after -2 or -1 the array's content
            // means nothing.
            if (verdict > 0) {
                ASSERT_EQ(count, wholeCount) << Kelo::Test::DescribeArrival(arrival);
                for (std::size_t i = 0; i < count; ++i) {
                    // Both parses read `c.bytes`, so addresses can be compared directly; for a
                    // folded line both names are null.
                    EXPECT_EQ(entries[i].name, whole[i].name);
                    EXPECT_EQ(entries[i].name_len, whole[i].name_len);
                    EXPECT_EQ(entries[i].value, whole[i].value);
                    EXPECT_EQ(entries[i].value_len, whole[i].value_len);
                }
            }
        }
    }
}

} // namespace
