// The builds of the parser compiled into the library, called directly: they give the same
// results on the same bytes, so that the choice between them changes only the speed.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Heads.hpp"

#include "src/parse/ParserChoice.hpp"

namespace {

using Kelo::Transport::PicoHttp::Internal::BaselineBuild;
using Kelo::Transport::PicoHttp::Internal::ParserTable;
using Kelo::Transport::PicoHttp::Internal::Sse42Build;

// Everything one parse reports, with pointers turned into offsets into the buffer (-1 for
// null), so that results of parses of the same bytes can be compared.
struct Outcome {
    // What the parser returned: picohttpparser gives the number of bytes consumed, -1 for a
    // malformed head and -2 for an incomplete one.
    int result = 0;
    int minorVersion = 0;
    int status = 0;
    // The numbers in the order the parse functions push them: first the start line's offsets and
    // lengths, if it has any, then the header count, then four numbers for each header. Both
    // builds fill it in the same order, so comparing two vectors compares every field.
    std::vector<long> fields;

    bool operator==(Outcome const& other) const {
        return result == other.result && minorVersion == other.minorVersion &&
               status == other.status && fields == other.fields;
    }
};

// picohttpparser reports a folded header line with a null name, which has no offset. Offsets into
// the buffer start at 0, so -1 cannot be mistaken for one.
long OffsetOf(std::string const& bytes, char const* p) {
    return p == nullptr ? -1 : static_cast<long>(p - bytes.data());
}

// Pushes the count as the parser left it, while the loop also stops at the end of the array, so an
// odd count shows up as a difference and is not used as an index beyond the 64 entries.
void AddHeaders(Outcome& outcome, std::string const& bytes,
                std::array<phr_header, 64> const& headers, std::size_t count) {
    outcome.fields.push_back(static_cast<long>(count));
    for (std::size_t i = 0; i < count && i < headers.size(); ++i) {
        outcome.fields.push_back(OffsetOf(bytes, headers[i].name));
        outcome.fields.push_back(static_cast<long>(headers[i].name_len));
        outcome.fields.push_back(OffsetOf(bytes, headers[i].value));
        outcome.fields.push_back(static_cast<long>(headers[i].value_len));
    }
}

// Only the first `size` bytes are given to the parser, so a caller can test a prefix without
// copying. `lastLen` is the length an earlier call had already seen, or 0 for a first call.
Outcome ParseRequest(ParserTable const& parser, std::string const& bytes, std::size_t size,
                     std::size_t lastLen) {
    Outcome outcome;
    char const* method = nullptr;
    char const* path = nullptr;
    std::size_t methodLen = 0;
    std::size_t pathLen = 0;
    std::array<phr_header, 64> headers{};
    // The count goes in as the capacity of the array and comes back as the number of headers
    // found.
    std::size_t count = headers.size();
    outcome.result = parser.parseRequest(bytes.data(), size, &method, &methodLen, &path, &pathLen,
                                         &outcome.minorVersion, headers.data(), &count, lastLen);
    // The outputs are recorded after a failed parse too, so the builds must also agree on what
    // they leave behind then. An output that was not written shows as -1 or 0. This assignment
    // replaces the vector, so it has to come before AddHeaders.
    outcome.fields = {OffsetOf(bytes, method), static_cast<long>(methodLen), OffsetOf(bytes, path),
                      static_cast<long>(pathLen)};
    AddHeaders(outcome, bytes, headers, count);
    return outcome;
}

// The reason's offset and length take the first two entries, which puts the header count at index
// 2.
Outcome ParseResponse(ParserTable const& parser, std::string const& bytes, std::size_t size) {
    Outcome outcome;
    char const* reason = nullptr;
    std::size_t reasonLen = 0;
    std::array<phr_header, 64> headers{};
    std::size_t count = headers.size();
    outcome.result =
        parser.parseResponse(bytes.data(), size, &outcome.minorVersion, &outcome.status, &reason,
                             &reasonLen, headers.data(), &count, 0);
    outcome.fields = {OffsetOf(bytes, reason), static_cast<long>(reasonLen)};
    AddHeaders(outcome, bytes, headers, count);
    return outcome;
}

Outcome ParseHeaders(ParserTable const& parser, std::string const& bytes) {
    Outcome outcome;
    std::array<phr_header, 64> headers{};
    std::size_t count = headers.size();
    outcome.result = parser.parseHeaders(bytes.data(), bytes.size(), headers.data(), &count, 0);
    AddHeaders(outcome, bytes, headers, count);
    return outcome;
}

std::string ResponseWithLongHeaders() {
    std::string head = "HTTP/1.1 200 OK with a reason phrase longer than sixteen bytes\r\n";
    // The values are 7 * i + 6 bytes long: 6, 13, 20 and so on up to 139. As 7 and 16 have no
    // common factor, the 20 lengths cover every remainder modulo 16, the width of an SSE register.
    for (int i = 0; i < 20; ++i) {
        head += "X-Response-Header-Number-" + std::to_string(i) + ": " +
                std::string(static_cast<std::size_t>(i) * 7, 'v') + ";q=0.5\r\n";
    }
    return head + "\r\n";
}

// The bytes at which the SSE4.2 scan and the byte-by-byte scan must agree: those that end a
// token, a value or a line, and those that make it malformed.
constexpr std::array<char, 12> Disruptors{'\0',   '\t',   '\n',   '\r',   ' ', ':',
                                          '\x1f', '\x7f', '\x80', '\xff', 'A', '"'};

class ParserBuilds : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so no SSE4.2 instruction is executed on a
    // processor that lacks it.
    void SetUp() override {
        if (!Kelo::Transport::PicoHttp::Internal::CanRunSse42Build()) {
            GTEST_SKIP() << "the SSE4.2 build cannot run here (no SSE4.2, or under valgrind)";
        }
    }
};

TEST_F(ParserBuilds, RequestsGiveTheSameRecordAtEveryLengthAndWithEveryByteDisrupted) {
    for (std::string const& head :
         {Kelo::Test::BrowserRequest(), Kelo::Test::RequestWithHeaderLines(64),
          Kelo::Test::RequestWithHeaderLines(65)}) {
        for (std::size_t size = 0; size <= head.size(); ++size) {
            ASSERT_EQ(ParseRequest(BaselineBuild, head, size, 0),
                      ParseRequest(Sse42Build, head, size, 0))
                << "prefix of " << size << " bytes of\n"
                << head;
            // Here the whole head is given and only `lastLen` varies, from 0 to half the head.
            // Sizes 40 and 41 both give 20.
            ASSERT_EQ(ParseRequest(BaselineBuild, head, head.size(), size / 2),
                      ParseRequest(Sse42Build, head, head.size(), size / 2))
                << "lastLen " << size / 2 << " of\n"
                << head;
        }
        // One byte at a time is replaced in a fresh copy, so each difference traces back to a
        // single position and byte.
        for (std::size_t at = 0; at < head.size(); ++at) {
            for (char byte : Disruptors) {
                std::string disrupted = head;
                disrupted[at] = byte;
                ASSERT_EQ(ParseRequest(BaselineBuild, disrupted, disrupted.size(), 0),
                          ParseRequest(Sse42Build, disrupted, disrupted.size(), 0))
                    << "byte " << static_cast<int>(byte) << " at " << at << " of\n"
                    << head;
            }
        }
    }
}

TEST_F(ParserBuilds, ResponsesAndHeaderBlocksGiveTheSameRecordWithEveryByteDisrupted) {
    std::string const head = ResponseWithLongHeaders();
    // Skips the status line and its CRLF, since parseHeaders expects to start at the first
    // header's name.
    std::string const block = head.substr(head.find("\r\n") + 2);
    for (std::size_t at = 0; at < head.size(); ++at) {
        for (char byte : Disruptors) {
            std::string disrupted = head;
            disrupted[at] = byte;
            ASSERT_EQ(ParseResponse(BaselineBuild, disrupted, disrupted.size()),
                      ParseResponse(Sse42Build, disrupted, disrupted.size()))
                << "byte " << static_cast<int>(byte) << " at " << at;
        }
    }
    for (std::size_t at = 0; at < block.size(); ++at) {
        for (char byte : Disruptors) {
            std::string disrupted = block;
            disrupted[at] = byte;
            ASSERT_EQ(ParseHeaders(BaselineBuild, disrupted), ParseHeaders(Sse42Build, disrupted))
                << "byte " << static_cast<int>(byte) << " at " << at;
        }
    }
    // Two builds that both rejected everything would agree as well, so the undisturbed head is
    // also checked against known values.
    Outcome const whole = ParseResponse(Sse42Build, head, head.size());
    EXPECT_EQ(whole.result, static_cast<int>(head.size()));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.fields[2], 20); // the header count
}

// The heads the choice measures on must parse whole, and alike, with both builds: a build that
// failed on them would be timed on less work.
TEST_F(ParserBuilds, SampleHeadsOfTheChoiceParseWholeAndAlike) {
    using Kelo::Transport::PicoHttp::Internal::HeadKinds;
    Kelo::Transport::PicoHttp::Internal::SampleHeads const samples;
    for (std::size_t kind = 0; kind < HeadKinds; ++kind) {
        for (auto const* head = samples.begin(kind); head != samples.end(kind); ++head) {
            // Both builds parse this one copy, and the offsets in both outcomes count from its
            // start.
            std::string const bytes(head->bytes, head->size);
            Outcome const baseline = head->isRequest
                                         ? ParseRequest(BaselineBuild, bytes, bytes.size(), 0)
                                         : ParseResponse(BaselineBuild, bytes, bytes.size());
            Outcome const sse42 = head->isRequest ? ParseRequest(Sse42Build, bytes, bytes.size(), 0)
                                                  : ParseResponse(Sse42Build, bytes, bytes.size());
            // This checks the baseline alone; the comparison below then carries it over to the
            // SSE4.2 build.
            EXPECT_EQ(baseline.result, static_cast<int>(bytes.size())) << bytes;
            EXPECT_EQ(baseline, sse42) << bytes;
        }
    }
}

} // namespace
