/*
 * Feeds one table of chunked bodies to the decoder, through the class and through the parser's
 * exported function, and compares the result, the decoded data and the bytes left behind the body.
 * DecodeInPortions plays the caller: it builds one decoder per body, hands it portion after
 * portion and gathers an Outcome. The parameterized tests run each table entry whole and then cut
 * up, and a further test holds the reference reader to the same table. The last tests drive the
 * decoder directly and look at its state, its position queries and its allocations.
 */
#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <picohttp/PhrChunkedDecoder.hpp>

#include "support/AllocationCounter.hpp"
#include "support/ChunkedReference.hpp"
#include "support/TestName.hpp"

namespace {

using namespace std::string_literals;
using Kelo::Test::ChunkedVerdict;
using Kelo::Transport::PicoHttp::PhrChunkedDecoder;
using Kind = ChunkedVerdict::Kind;

// The two ways in: the library's class, and the parser's exported function on a plain record
// as a C caller fills it.
enum class Way { Decode, Exported };

// Hides behind one call operator which way is under test. Both decoders are built whatever the
// way, but only the chosen one is fed. The position in the body is kept between calls, so an
// object serves a single body from its first portion to its last.
class BodyDecoder {
public:
    BodyDecoder(Way way, bool consumeTrailer) : way_(way), object_(consumeTrailer) {
        // The record's other fields keep the zeros of its member initializer, which has run before
        // this body; the trailer setting is the one thing a C caller adds.
        record_.consume_trailer = consumeTrailer ? 1 : 0;
    }

    // Decodes in place: the decoded bytes replace the framing at the front of `data`. The pair
    // holds the decoder's result and the number of decoded bytes now standing there.
    std::pair<ssize_t, std::size_t> operator()(char* data, std::size_t size) {
        if (way_ == Way::Decode) {
            return object_.Decode(boost::asio::buffer(data, size));
        }
        // The exported function uses this variable both ways: it goes in as the number of bytes
        // given and comes back as the number of decoded bytes.
        std::size_t decoded = size;
        ssize_t const result = phr_decode_chunked(&record_, data, &decoded);
        return {result, decoded};
    }

private:
    Way way_;
    PhrChunkedDecoder object_;
    // The parser expects a zeroed record before the first portion, hence the braces; without them
    // the decode would start from an indeterminate position.
    phr_chunked_decoder record_{};
};

struct Outcome {
    ssize_t result;   // of the last call
    std::string data; // the decoded bytes of all portions
    std::string rest; // on success: the bytes after the body, those not given yet included
};

Kind KindOf(ssize_t result) {
    // Zero and above mean that the body has ended and tell how many bytes of the portion lie
    // behind it. -2 asks for more bytes, and whatever else is negative counts as malformed.
    return result >= 0 ? Kind::Complete : result == -2 ? Kind::Incomplete : Kind::Malformed;
}

// Decodes `body` as a caller does: portions of the given sizes, then one of all that remains.
// Each portion is laid directly behind the data decoded so far, and only it is given.
Outcome DecodeInPortions(Way way, std::string const& body, bool consumeTrailer,
                         std::vector<std::size_t> const& sizes = {}) {
    // The body's size is enough room: decoding only takes framing away, so `decoded` never passes
    // `given` and each portion still fits behind the data.
    std::string buffer(body.size(), '\0');
    BodyDecoder decoder(way, consumeTrailer);
    std::size_t decoded = 0;
    std::size_t given = 0;
    // One round more than there are sizes: the extra one takes what is left, which may be nothing,
    // and then the decoder gets an empty portion. Without sizes it is the only round and gives the
    // whole body. The sizes must not add up to more than the body, or the subtraction would wrap
    // round.
    for (std::size_t i = 0; i <= sizes.size(); ++i) {
        std::size_t const size = i < sizes.size() ? sizes[i] : body.size() - given;
        // Overwrites the framing that the previous call left behind its decoded data, so the data
        // of all portions ends up in one unbroken run.
        std::memcpy(buffer.data() + decoded, body.data() + given, size);
        given += size;
        auto const [result, sizeAfter] = decoder(buffer.data() + decoded, size);
        decoded += sizeAfter;
        if (result >= 0) {
            // The result counts only the undecoded bytes of the last portion, so what was not
            // given yet is added from the body. Example: "5\r\nhello\r\n0\r\n\r\n" with the
            // trailer left and a cut at 14 ends in the first portion with result 1; the rest is
            // "\r" from the buffer plus "\n" from the body.
            return {result, buffer.substr(0, decoded),
                    buffer.substr(decoded, static_cast<std::size_t>(result)) + body.substr(given)};
        }
        if (result == -1) {
            return {result, {}, {}};
        }
    }
    // Every byte was given and the decoder still asks for more; the data decoded up to here is
    // kept, since the table lists it for incomplete bodies.
    return {-2, buffer.substr(0, decoded), {}};
}

// One body with the outcome it must have. For a body that completes, `result` equals the length of
// `rest`, because a single portion holds everything behind the body.
struct Case {
    char const* title;
    std::string body;
    ssize_t result; // decoded in one portion
    std::string data;
    std::string rest;
    bool consumeTrailer = true;
};

// GoogleTest prints each parameter as it registers the tests; the title says all.
void PrintTo(Case const& c, std::ostream* out) { *out << c.title; }

// These strings must stay above Cases: its initializer reads them, and objects of one file are
// initialized in the order of their definitions.
std::string const Hello = "\r\nhello\r\n0\r\n\r\n"; // after the "5" and its extensions
std::string const Next = "GET /next HTTP/1.1\r\n";
// Twenty-six bytes are 0x1A, so the size line needs a hex letter and can be tried in both cases.
std::string const Bytes26 = "abcdefghijklmnopqrstuvwxyz";

// Bodies as the grammar of the chunked coding has them, and each of the ways a byte can stand
// out of place: in a size line, after the data and in the trailer section. A malformed body
// lists no data, which the decoder leaves of no use.
std::vector<Case> const Cases = {
    // Well-formed framing.
    {"one chunk, trailer consumed", "5" + Hello, 0, "hello", ""},
    {"one chunk, trailer left", "5" + Hello, 2, "hello", "\r\n", false},
    {"next message behind", "5" + Hello + Next, static_cast<ssize_t>(Next.size()), "hello", Next},
    {"several chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 0, "abcde", ""},
    {"empty buffer", "", -2, "", ""},
    {"incomplete chunk", "5\r\nhel", -2, "hel", ""},
    {"sixteen digits", std::string(15, '0') + "5" + Hello, 0, "hello", ""},
    {"upper-case hex size", "1A\r\n" + Bytes26 + "\r\n0\r\n\r\n", 0, Bytes26, ""},
    {"lower-case hex size", "1a\r\n" + Bytes26 + "\r\n0\r\n\r\n", 0, Bytes26, ""},
    {"last chunk of several zeros", "5\r\nhello\r\n000\r\n\r\n", 0, "hello", ""},
    {"extension with a token value", "5;name=value" + Hello, 0, "hello", ""},
    {"extension without a value", "5;last" + Hello, 0, "hello", ""},
    {"several extensions", "5;a;b=1;c=x" + Hello, 0, "hello", ""},
    {"blanks before the semicolon", "5 \t;a" + Hello, 0, "hello", ""},
    {"blanks after the semicolon and around the equals sign", "5; a \t= \tb ;c" + Hello, 0, "hello",
     ""},
    {"quoted value", "5;a=\"two words; and = signs\"" + Hello, 0, "hello", ""},
    {"quoted value with escapes", "5;a=\"q\\\"uo\\\\te\\\t\"" + Hello, 0, "hello", ""},
    {"empty quoted value", "5;a=\"\"" + Hello, 0, "hello", ""},
    {"quoted value then another extension", "5;a=\"x\" ;b" + Hello, 0, "hello", ""},
    {"raw UTF-8 in a quoted value", "5;a=\"caf\xc3\xa9\"" + Hello, 0, "hello", ""},
    {"extension on the last chunk", "5\r\nhello\r\n0;final=yes\r\n\r\n", 0, "hello", ""},
    {"blanks around the last chunk's extension", "5\r\nhello\r\n0 \t; a = \"b\"\r\n\r\n", 0,
     "hello", ""},
    {"trailer dropped", "5\r\nhello\r\n0\r\nExpires: 0\r\n\r\nNEXT", 4, "hello", "NEXT"},
    {"trailer left", "5\r\nhello\r\n0\r\nExpires: 0\r\n\r\nNEXT", 18, "hello",
     "Expires: 0\r\n\r\nNEXT", false},
    {"trailer with blanks, tab and UTF-8", "5\r\nhello\r\n0\r\nA: \t b\tc caf\xc3\xa9 \t\r\n\r\n",
     0, "hello", ""},
    {"trailer with an empty value", "5\r\nhello\r\n0\r\nA:\r\nB-2:\r\n\r\n", 0, "hello", ""},
    {"bytes from 0x80 up in a trailer value", "5\r\nhello\r\n0\r\nA: \x80\xff\r\n\r\n", 0, "hello",
     ""},
    {"malformed trailer left to the caller", "5\r\nhello\r\n0\r\nA b\n\n", 5, "hello", "A b\n\n",
     false},

    // The size line.
    {"seventeen digits", std::string(16, '0') + "5" + Hello, -1, "", ""},
    {"empty size line", Hello, -1, "", ""},
    {"blank before the size", " 5" + Hello, -1, "", ""},
    {"junk after the size", "5 junk" + Hello, -1, "", ""},
    {"underscore in the size", "5_0" + Hello, -1, "", ""},
    {"0x prefix", "0x5" + Hello, -1, "", ""},
    {"plus sign", "+5" + Hello, -1, "", ""},
    {"minus sign", "-5" + Hello, -1, "", ""},
    {"blank before the CRLF", "5 " + Hello, -1, "", ""},
    {"tab before the CRLF", "5\t" + Hello, -1, "", ""},
    {"blank after an extension name", "5;a " + Hello, -1, "", ""},
    {"blank after an extension value", "5;a=b " + Hello, -1, "", ""},
    {"blank after a quoted value", "5;a=\"b\" " + Hello, -1, "", ""},
    {"semicolon without a name", "5;" + Hello, -1, "", ""},
    {"name missing before the equals sign", "5;=b" + Hello, -1, "", ""},
    {"empty extension", "5;=" + Hello, -1, "", ""},
    {"bytes from 0x80 up as an extension", "5;\x80\xff" + Hello, -1, "", ""},
    {"bytes from 0x80 up in a token value", "5;a=\x80" + Hello, -1, "", ""},
    {"bytes from 0x80 up after the size", "5\xff" + Hello, -1, "", ""},
    {"equals sign without a value", "5;a=" + Hello, -1, "", ""},
    {"two words as a value", "5;a=b c" + Hello, -1, "", ""},
    {"equals sign after a value", "5;a=b=c" + Hello, -1, "", ""},
    {"equals sign after a value, then another extension", "5;a=b;c=d=e" + Hello, -1, "", ""},
    {"name that is not a token", "5;a(b)=c" + Hello, -1, "", ""},
    {"value that is not a token", "5;a=b/c" + Hello, -1, "", ""},
    {"unterminated quote", "5;a=\"open" + Hello, -1, "", ""},
    {"byte after a closing quote", "5;a=\"x\"y" + Hello, -1, "", ""},
    {"quote inside a token value", "5;a=b\"c\"" + Hello, -1, "", ""},
    {"control character in a quoted value", "5;a=\"\x01\"" + Hello, -1, "", ""},
    {"escaped control character", "5;a=\"\\\x01\"" + Hello, -1, "", ""},
    {"NUL after the size", "5\0"s + Hello, -1, "", ""},
    {"NUL in an extension", "5;a\0b"s + Hello, -1, "", ""},
    {"bare CR in the size line", "5\rX" + Hello, -1, "", ""},
    {"bare CR in an extension", "5;a\rb" + Hello, -1, "", ""},
    {"lone LF ends the size line", "5\nhello\r\n0\r\n\r\n", -1, "", ""},
    {"lone LF ends an extension", "5;a=b\nhello\r\n0\r\n\r\n", -1, "", ""},
    {"lone LF ends the last chunk's line", "5\r\nhello\r\n0\n\r\n", -1, "", ""},
    {"lone LF ends the last chunk's line, trailer left", "5\r\nhello\r\n0\n\r\n", -1, "", "",
     false},
    {"CR CR LF ends the size line", "5\r\r\nhello\r\n0\r\n\r\n", -1, "", ""},

    // After the data.
    {"data without line end", "5\r\nhelloX\r\n0\r\n\r\n", -1, "", ""},
    {"lone LF after the data", "5\r\nhello\n0\r\n\r\n", -1, "", ""},
    {"bare CR after the data", "5\r\nhello\r0\r\n\r\n", -1, "", ""},
    {"several CRs before LF", "5\r\nhello\r\r\n0\r\n\r\n", -1, "", ""},
    {"LF line ends, trailer consumed", "5\nhello\n0\nExpires: 0\n\n", -1, "", ""},
    {"LF line ends, trailer left", "5\nhello\n0\n\nNEXT", -1, "", "", false},

    // The trailer section.
    {"lone LF ends the body", "5\r\nhello\r\n0\r\n\n", -1, "", ""},
    {"lone LF ends a trailer line", "5\r\nhello\r\n0\r\nA: b\n\r\n", -1, "", ""},
    {"lone LF after a trailer line", "5\r\nhello\r\n0\r\nA: b\r\n\n", -1, "", ""},
    {"bare CR in a trailer value", "5\r\nhello\r\n0\r\nA: b\rc\r\n\r\n", -1, "", ""},
    {"bare CR ends the body", "5\r\nhello\r\n0\r\n\rX", -1, "", ""},
    {"NUL in a trailer value", "5\r\nhello\r\n0\r\nA: b\0c\r\n\r\n"s, -1, "", ""},
    {"DEL in a trailer value", "5\r\nhello\r\n0\r\nA: b\x7f\r\n\r\n", -1, "", ""},
    {"control character in a trailer value", "5\r\nhello\r\n0\r\nA: \x1b\r\n\r\n", -1, "", ""},
    {"empty trailer name", "5\r\nhello\r\n0\r\n: b\r\n\r\n", -1, "", ""},
    {"trailer without a colon", "5\r\nhello\r\n0\r\nNoColon\r\n\r\n", -1, "", ""},
    {"blank before a trailer's colon", "5\r\nhello\r\n0\r\nA : b\r\n\r\n", -1, "", ""},
    {"trailer name that is not a token", "5\r\nhello\r\n0\r\nA/B: c\r\n\r\n", -1, "", ""},
    {"bytes from 0x80 up in a trailer name", "5\r\nhello\r\n0\r\nA\xc3\xa9: c\r\n\r\n", -1, "", ""},
    {"folded trailer line", "5\r\nhello\r\n0\r\nA: b\r\n c\r\n\r\n", -1, "", ""},
};

// Runs each test once per table entry. The helper compares a split decode with the entry by its
// kind of ending, its data and its rest, not by the bare number.
class ChunkedCases : public ::testing::TestWithParam<Case> {
protected:
    // Whether `split` ends as the one-portion decode of the case does.
    static ::testing::AssertionResult EndsAsExpected(Outcome const& split) {
        Case const& c = GetParam();
        // The number depends on the cut, so only the kind is compared. With the next message
        // behind the body, one portion gives 20; cut exactly at the body's end, the same bytes
        // give 0, and the 20 bytes appear in `rest` only.
        if (KindOf(split.result) != KindOf(c.result)) {
            return ::testing::AssertionFailure()
                   << "result " << split.result << ", expected " << c.result;
        }
        // A malformed body has no data worth comparing: bytes decoded before the error depend on
        // where the cuts fall. An incomplete one is compared, with an empty rest on both sides.
        if (c.result != -1 && (split.data != c.data || split.rest != c.rest)) {
            return ::testing::AssertionFailure()
                   << "data \"" << split.data << "\" rest \"" << split.rest << "\"";
        }
        return ::testing::AssertionSuccess();
    }
};

std::vector<Way> const Ways = {Way::Decode, Way::Exported};

char const* NameOf(Way way) { return way == Way::Decode ? "Decode" : "phr_decode_chunked"; }

// Here the exact result is compared, since one portion contains all the bytes behind the body. A
// wrong result ends the test at once, before data and rest are looked at and before the other way
// is tried.
TEST_P(ChunkedCases, DecodeInOnePortion) {
    Case const& c = GetParam();
    for (Way const way : Ways) {
        SCOPED_TRACE(NameOf(way));
        Outcome const outcome = DecodeInPortions(way, c.body, c.consumeTrailer);
        ASSERT_EQ(outcome.result, c.result);
        if (c.result != -1) {
            EXPECT_EQ(outcome.data, c.data);
            EXPECT_EQ(outcome.rest, c.rest);
        }
    }
}

// Split once at every byte, byte by byte, and in random portions (empty ones among them).
TEST_P(ChunkedCases, SplitAnywhereEndsAlike) {
    Case const& c = GetParam();
    // The fixed seed, set anew for each table entry, makes a failing set of portions come back on
    // the next run, even when that entry is run alone.
    std::mt19937 random(4711);
    for (Way const way : Ways) {
        SCOPED_TRACE(NameOf(way));
        // Both ends are included: a cut at 0 starts with an empty portion, and a cut at the full
        // size ends with one if the body has not ended by then.
        for (std::size_t at = 0; at <= c.body.size(); ++at) {
            EXPECT_TRUE(EndsAsExpected(DecodeInPortions(way, c.body, c.consumeTrailer, {at})))
                << "split at " << at;
        }
        // Round brackets matter here: in braces this would be a list of two sizes, the body's
        // length and 1.
        std::vector<std::size_t> const ones(c.body.size(), 1);
        EXPECT_TRUE(EndsAsExpected(DecodeInPortions(way, c.body, c.consumeTrailer, ones)))
            << "byte by byte";
        for (std::size_t largest : {2, 3, 7, 16}) {
            // The lower bound of 0 brings in empty portions, which must leave the decode where it
            // was.
            std::uniform_int_distribution<std::size_t> portion(0, largest);
            for (int round = 0; round < 20; ++round) {
                std::vector<std::size_t> sizes;
                for (std::size_t left = c.body.size(); left > 0;) {
                    // Capped by what is left, so the sizes add up to exactly the body's length, as
                    // DecodeInPortions needs. A draw of 0 leaves `left` unchanged and the loop
                    // simply draws again.
                    sizes.push_back(std::min(left, portion(random)));
                    left -= sizes.back();
                }
                EXPECT_TRUE(EndsAsExpected(DecodeInPortions(way, c.body, c.consumeTrailer, sizes)))
                    << "portions of up to " << largest << " bytes";
            }
        }
    }
}

// The titles contain blanks and punctuation, which GoogleTest does not take in a test name. They
// must also stay distinct once converted, as it refuses duplicate names.
INSTANTIATE_TEST_SUITE_P(Cases, ChunkedCases, ::testing::ValuesIn(Cases),
                         [](auto const& info) { return Kelo::Test::TestName(info.param.title); });

// The fuzz target holds the decoder against the reference reading, so the reference must read
// the table as the decoder does.
TEST(ChunkedReference, ReadsEveryCaseAsTheTableSays) {
    for (Case const& c : Cases) {
        // The verdict carries a kind and an end position instead of the decoder's number, so the
        // table's result is first turned into a kind.
        ChunkedVerdict const verdict = Kelo::Test::ReadChunkedReference(c.body, c.consumeTrailer);
        EXPECT_EQ(verdict.kind, KindOf(c.result)) << c.title;
        if (verdict.kind == Kind::Complete) {
            EXPECT_EQ(verdict.data, c.data) << c.title;
            // `end` is an offset into the whole body: for "5\r\nhello\r\n0\r\n\r\n" with the
            // trailer left it has to be 13, which leaves "\r\n".
            EXPECT_EQ(c.body.substr(verdict.end), c.rest) << c.title;
        } else if (verdict.kind == Kind::Incomplete) {
            EXPECT_EQ(verdict.data, c.data) << c.title;
        }
    }
}

TEST(ChunkedDecoder, EmptyBufferChangesNoState) {
    PhrChunkedDecoder decoder(true);
    // A single digit stops the decoder in the middle of a size line, so that it holds something an
    // empty call could spoil.
    std::string partial = "1";
    ASSERT_EQ(decoder.Decode(boost::asio::buffer(partial)).first, -2);
    PhrChunkedDecoder const before = decoder;
    auto const [result, size] = decoder.Decode(boost::asio::mutable_buffer());
    EXPECT_EQ(result, -2);
    EXPECT_EQ(size, 0u);
    // Compares the objects byte for byte, so a change in any field shows, including those that no
    // result reveals.
    EXPECT_EQ(std::memcmp(&before, &decoder, sizeof decoder), 0);
}

// The decoder's positions were extended; "in data" must still mean the chunk data alone.
TEST(ChunkedDecoder, IsInDataOnlyInsideChunkData) {
    // Some bytes, and whether the decoder must be in chunk data once it has taken them.
    struct Step {
        char const* bytes;
        bool inData;
    };
    // The size 5 takes effect with the LF, "hel" leaves two bytes to come, and "lo" uses them up,
    // so the answer turns false before the CRLF behind the data arrives. The steps stop short of
    // the trailer's closing empty line, hence -2 throughout.
    std::vector<Step> const steps = {
        {"5", false},  {";a=\"x\"", false}, {"\r", false},        {"\n", true},    {"hel", true},
        {"lo", false}, {"\r\n", false},     {"0\r\nA: b", false}, {"\r\n", false},
    };
    PhrChunkedDecoder decoder(true);
    for (Step const& step : steps) {
        // A copy, because the decoder writes into the buffer it is given and a literal must not be
        // written to.
        std::string bytes = step.bytes;
        ASSERT_EQ(decoder.Decode(boost::asio::buffer(bytes)).first, -2) << step.bytes;
        EXPECT_EQ(phr_decode_chunked_is_in_data(&decoder) != 0, step.inData) << step.bytes;
    }
}

// The parser as fetched spun for ever on a position it does not know (its assertion is
// compiled out in release builds); a record that its owner overwrote now gives -1.
TEST(ChunkedDecoder, UnknownPositionIsMalformed) {
    // Where char is signed, '\xff' is -1, so a negative position is tried besides the positive
    // ones.
    for (char const position : {'\x13', '\x40', '\x7f', '\xff'}) {
        PhrChunkedDecoder decoder(true);
        decoder._state = position;
        // The body itself is well formed, so a -1 can only come from the position.
        std::string bytes = "5\r\nhello\r\n0\r\n\r\n";
        EXPECT_EQ(decoder.Decode(boost::asio::buffer(bytes)).first, -1) << int{position};
    }
}

TEST(ChunkedDecoder, AllocatesNothing) {
    for (Case const& c : Cases) {
        std::string buffer = c.body;
        std::size_t const head = std::min<std::size_t>(3, buffer.size());
        PhrChunkedDecoder decoder(c.consumeTrailer);
        // Stands below the copy of the body and the decoder, so that the string's own allocation
        // is not counted.
        Kelo::Test::AllocationScope allocations;
        // The first three bytes usually end inside or just behind the size line, so the second
        // call resumes from a stored position. It is made only after -2, as a body that ended or
        // failed must not be fed further.
        if (decoder.Decode(boost::asio::buffer(buffer.data(), head)).first == -2) {
            decoder.Decode(boost::asio::buffer(buffer.data() + head, buffer.size() - head));
        }
        EXPECT_EQ(allocations.count(), 0u) << c.title;
    }
}

} // namespace
