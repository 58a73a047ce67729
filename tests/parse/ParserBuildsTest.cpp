// The builds of the parser compiled into the library, called directly: they give the same
// results on the same bytes, on every prefix and with every byte disrupted, so that the choice
// between them changes only the speed. And no build reads a byte past the end of its buffer.

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "support/Heads.hpp"

#include "src/parse/BuildChoice.hpp"

namespace {

using Kelo::Transport::PicoHttp::Internal::BaselineBuild;
using Kelo::Transport::PicoHttp::Internal::CanRun;
using Kelo::Transport::PicoHttp::Internal::DetectCpuFeatures;
using Kelo::Transport::PicoHttp::Internal::ParserBuild;
using Kelo::Transport::PicoHttp::Internal::ParserTable;
using Kelo::Transport::PicoHttp::Internal::TableOf;

// Everything one parse reports, with pointers turned into offsets into the buffer (-1 for
// null), so that results of parses of the same bytes at different places can be compared.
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

long OffsetOf(char const* base, char const* p) {
    return p == nullptr ? -1 : static_cast<long>(p - base);
}

void AddHeaders(Outcome& outcome, char const* base, std::array<phr_header, 64> const& headers,
                std::size_t count) {
    outcome.fields.push_back(static_cast<long>(count));
    for (std::size_t i = 0; i < count && i < headers.size(); ++i) {
        outcome.fields.push_back(OffsetOf(base, headers[i].name));
        outcome.fields.push_back(static_cast<long>(headers[i].name_len));
        outcome.fields.push_back(OffsetOf(base, headers[i].value));
        outcome.fields.push_back(static_cast<long>(headers[i].value_len));
    }
}

enum class Kind { Request, Response, Headers };

Outcome Parse(ParserTable const& parser, Kind kind, char const* bytes, std::size_t size,
              std::size_t lastLen = 0) {
    Outcome outcome;
    char const* text = nullptr;
    std::size_t textLen = 0;
    char const* path = nullptr;
    std::size_t pathLen = 0;
    std::array<phr_header, 64> headers{};
    std::size_t count = headers.size();
    switch (kind) {
    case Kind::Request:
        outcome.result =
            parser.parseRequest(bytes, size, &text, &textLen, &path, &pathLen,
                                &outcome.minorVersion, headers.data(), &count, lastLen);
        break;
    case Kind::Response:
        outcome.result = parser.parseResponse(bytes, size, &outcome.minorVersion, &outcome.status,
                                              &text, &textLen, headers.data(), &count, lastLen);
        break;
    case Kind::Headers:
        outcome.result = parser.parseHeaders(bytes, size, headers.data(), &count, lastLen);
        break;
    }
    outcome.fields = {OffsetOf(bytes, text), static_cast<long>(textLen), OffsetOf(bytes, path),
                      static_cast<long>(pathLen)};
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

// Lines of every shape the block walk treats apart: values longer than one and two blocks,
// a folded line, blanks before a value and inside it, an empty value, bytes from 0x80 up,
// every token character in a name, bare LF line ends and a long name.
std::string RequestWithOddLines() {
    return "POST /upload?part=1 HTTP/1.1\r\n"
           "Host: files.example.org\r\n"
           "X-Long: " +
           std::string(150, 'l') +
           "\r\n"
           "X-Folded: first\r\n"
           " \t second part\r\n"
           "X-Blanks:  \t a value\twith a tab \r\n"
           "X-Empty:\r\n"
           "X-Raw: caf\xc3\xa9 \xff\x80\r\n"
           "!#$%&'*+-.^_`|~09AZaz: tokens\n"
           "X-A-Name-Longer-Than-Sixty-Four-Bytes-To-Cross-A-Block-Boundary-Alone: x\n"
           "Accept: */*\r\n"
           "\r\n";
}

// The bytes at which the builds must agree: those that end a token, a value or a line, and
// those that make it malformed.
constexpr std::array<char, 12> Disruptors{'\0',   '\t',   '\n',   '\r',   ' ', ':',
                                          '\x1f', '\x7f', '\x80', '\xff', 'A', '"'};

struct Sample {
    Kind kind;
    std::string bytes;
    bool fits; // whether its header lines fit the 64 entries a parse is given
};

std::vector<Sample> Samples() {
    std::string const response = ResponseWithLongHeaders();
    return {{Kind::Request, Kelo::Test::BrowserRequest(), true},
            {Kind::Request, Kelo::Test::RequestWithHeaderLines(64), true},
            {Kind::Request, Kelo::Test::RequestWithHeaderLines(65), false},
            {Kind::Request, RequestWithOddLines(), true},
            {Kind::Response, response, true},
            {Kind::Headers, response.substr(response.find("\r\n") + 2), true}};
}

// The builds other than the baseline that run here, each compared with the baseline.
std::vector<ParserBuild> WiderBuildsThatRun() {
    std::vector<ParserBuild> builds;
    for (ParserBuild build : {ParserBuild::Sse42, ParserBuild::Avx2}) {
        if (CanRun(build, DetectCpuFeatures())) {
            builds.push_back(build);
        }
    }
    return builds;
}

char const* NameOf(ParserBuild build) { return build == ParserBuild::Avx2 ? "avx2" : "sse42"; }

class ParserBuilds : public ::testing::Test {
protected:
    void SetUp() override {
        builds_ = WiderBuildsThatRun();
        if (builds_.empty()) {
            GTEST_SKIP() << "no build but the baseline runs here";
        }
    }
    std::vector<ParserBuild> builds_;
};

TEST_F(ParserBuilds, GiveTheSameRecordAtEveryLengthAndWithEveryByteDisrupted) {
    for (Sample const& sample : Samples()) {
        std::string const& head = sample.bytes;
        for (ParserBuild build : builds_) {
            ParserTable const& wider = TableOf(build);
            for (std::size_t size = 0; size <= head.size(); ++size) {
                ASSERT_EQ(Parse(BaselineBuild, sample.kind, head.data(), size),
                          Parse(wider, sample.kind, head.data(), size))
                    << NameOf(build) << ", prefix of " << size << " bytes of\n"
                    << head;
                ASSERT_EQ(Parse(BaselineBuild, sample.kind, head.data(), head.size(), size / 2),
                          Parse(wider, sample.kind, head.data(), head.size(), size / 2))
                    << NameOf(build) << ", lastLen " << size / 2 << " of\n"
                    << head;
            }
            for (std::size_t at = 0; at < head.size(); ++at) {
                for (char byte : Disruptors) {
                    std::string disrupted = head;
                    disrupted[at] = byte;
                    ASSERT_EQ(Parse(BaselineBuild, sample.kind, disrupted.data(), head.size()),
                              Parse(wider, sample.kind, disrupted.data(), head.size()))
                        << NameOf(build) << ", byte " << static_cast<int>(byte) << " at " << at
                        << " of\n"
                        << head;
                }
            }
        }
        Outcome const whole = Parse(BaselineBuild, sample.kind, head.data(), head.size());
        EXPECT_EQ(whole.result, sample.fits ? static_cast<int>(head.size()) : -1) << head;
    }
}

// Two pages, the second unreadable: a buffer placed to end where the first one ends faults on
// any read past its end.
class GuardedPage {
public:
    GuardedPage() {
        void* const mapped =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped != MAP_FAILED) {
            bytes_ = static_cast<char*>(mapped);
            if (mprotect(bytes_ + page_, page_, PROT_NONE) != 0) {
                munmap(bytes_, 2 * page_);
                bytes_ = nullptr;
            }
        }
    }
    ~GuardedPage() {
        if (bytes_ != nullptr) {
            munmap(bytes_, 2 * page_);
        }
    }
    GuardedPage(GuardedPage const&) = delete;
    GuardedPage& operator=(GuardedPage const&) = delete;

    bool Mapped() const { return bytes_ != nullptr; }
    std::size_t Size() const { return page_; }
    // The first byte of the readable page; it ends at the unreadable one.
    char* Start() const { return bytes_; }

private:
    std::size_t page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    char* bytes_ = nullptr;
};

// Every prefix of every sample, placed so that it ends `gap` bytes before unreadable memory
// (and so at a 64-byte boundary, or one byte before it), with the bytes of the gap set to
// line ends that would end the head if they were read.
TEST_F(ParserBuilds, ReadNothingPastTheEndOfTheBuffer) {
    GuardedPage const page;
    ASSERT_TRUE(page.Mapped());
    for (std::size_t gap : {0, 1}) {
        for (Sample const& sample : Samples()) {
            std::string const& head = sample.bytes;
            ASSERT_LE(head.size() + gap, page.Size());
            for (std::size_t size = 0; size <= head.size(); ++size) {
                char* const end = page.Start() + page.Size() - gap;
                std::memset(end, '\n', gap);
                std::memcpy(end - size, head.data(), size);
                Outcome const expected = Parse(BaselineBuild, sample.kind, head.data(), size);
                for (ParserBuild build : builds_) {
                    ASSERT_EQ(Parse(TableOf(build), sample.kind, end - size, size), expected)
                        << NameOf(build) << ", prefix of " << size << " bytes, " << gap
                        << " before the guard page, of\n"
                        << head;
                }
                ASSERT_EQ(Parse(BaselineBuild, sample.kind, end - size, size), expected);
            }
        }
    }
}

} // namespace
