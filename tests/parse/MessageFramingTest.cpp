/*
 * Checks how FramingOf decides where a message's body ends, whether the connection persists and
 * whether it leaves HTTP. A table pairs the lines of a head with the expected framing; each row is
 * joined into a head, parsed by PhrParse, passed through TolowerAndSortHeaders or left as parsed,
 * framed, and compared as text. The rows run once with the head whole and again with it arriving
 * in pieces. Parsing fills the record that normalising then rewrites in place, so the steps keep
 * that order. The remaining tests alter records by hand to reach shared name pointers and counts
 * above the capacity.
 */
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <picohttp/MessageFraming.hpp>
#include <picohttp/PhrParse.hpp>
#include <picohttp/TolowerAndSortHeaders.hpp>

#include "support/AllocationCounter.hpp"
#include "support/Arrival.hpp"
#include "support/HeaderBlock.hpp"
#include "support/Heads.hpp"
#include "support/TestName.hpp"

namespace {

using Kelo::Transport::PicoHttp::BodyFraming;
using Kelo::Transport::PicoHttp::FramingFault;
using Kelo::Transport::PicoHttp::FramingOf;
using Kelo::Transport::PicoHttp::MessageFraming;
using Kelo::Transport::PicoHttp::PhrHeaderCapacity;
using Kelo::Transport::PicoHttp::PhrParse;
using Kelo::Transport::PicoHttp::PhrRequest;
using Kelo::Transport::PicoHttp::PhrResponse;
using Kelo::Transport::PicoHttp::TolowerAndSortHeaders;

using Kelo::Transport::PicoHttp::NameOf;

// Every field as text, so that a failure shows all of them side by side.
std::string Describe(MessageFraming const& framing) {
    // The expected and the actual framing both pass through here, so a difference in one field,
    // such as keepAlive alone, is enough to fail a row.
    return std::string(NameOf(framing.body)) + " fault=" + NameOf(framing.fault) +
           " length=" + std::to_string(framing.length) +
           " keepAlive=" + (framing.keepAlive ? "yes" : "no") +
           " upgrade=" + (framing.upgrade ? "yes" : "no");
}

// An expected framing without a fault. The values follow the field order of MessageFraming, and
// keepAlive and upgrade are both bool, so swapping them would still compile and quietly change
// what the rows expect.
MessageFraming Body(BodyFraming body, std::uint64_t length, bool keepAlive, bool upgrade = false) {
    return {body, FramingFault::None, length, keepAlive, upgrade};
}

// With a fault the length is 0 and keepAlive is false, even on HTTP/1.1 without a close option,
// since the start of a next message cannot be known. Only upgrade still varies: a CONNECT with a
// folded line expects FoldedHeader and upgrade together.
MessageFraming Fault(FramingFault fault, bool upgrade = false) {
    return {BodyFraming::Invalid, fault, 0, false, upgrade};
}

// No body and a connection that stays open, as for a plain HTTP/1.1 GET, a 204, or an answer to
// HEAD whatever length it states.
MessageFraming const None = Body(BodyFraming::None, 0, true);
// The length stays 0 here, because a chunked body carries its sizes in the chunks and the head
// does not tell the total.
MessageFraming const Chunked = Body(BodyFraming::Chunked, 0, true);
// keepAlive has to be false: the close is what ends the body, so no further message can follow on
// the connection.
MessageFraming const UntilClose = Body(BodyFraming::UntilClose, 0, false);
// Length(0) differs from None: a stated "content-length: 0" expects BodyFraming::Length with 0,
// while a request that states nothing expects BodyFraming::None.
MessageFraming Length(std::uint64_t length) { return Body(BodyFraming::Length, length, true); }

// The start line and header lines of a head, each ended by CR LF, and the empty line.
std::string Head(std::vector<std::string> const& lines) {
    std::string head;
    for (std::string const& line : lines) {
        // A line that begins with a space or a tab becomes a continuation of the line before it,
        // which is how the rows write folds: "Content-Length: 5" and " 5" give "Content-Length:
        // 5\r\n 5\r\n".
        head += line + "\r\n";
    }
    // The lines "GET / HTTP/1.1" and "Host: a" end up as "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    // without the final CR LF the parser would still be waiting for more headers.
    return head + "\r\n";
}

// One row of the table. The method decides which record the head is parsed into as well as which
// FramingOf overload is called.
struct Case {
    // Becomes part of the test's name through TestName, so it must stay distinct from the other
    // titles: GoogleTest refuses two parameters of one suite with the same name.
    char const* title;
    // Null for a request; for a response, the method of the request it answers.
    char const* method;
    // The start line comes first, then the header lines without their CR LF, which Head adds.
    // Blanks at either end are kept, since several rows are about them.
    std::vector<std::string> lines;
    // One value serves the head as parsed, normalised and in pieces, so it must not depend on the
    // order in which different headers stand: sorting changes that order before the second
    // comparison.
    MessageFraming expected;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// Case. Without it a failing row would be printed as a dump of the struct's bytes.
void PrintTo(Case const& c, std::ostream* out) { *out << c.title; }

// Parses `head` into `record` as its bytes arrive (whole when `arrival` is empty), each call
// with the bytes so far and lastLen the size of the call before; the final result.
template <typename Record>
int ParseArriving(std::string const& head, Record& record, Kelo::Test::Arrival const& arrival) {
    // An empty arrival means one call with the whole head, and lastLen is 0 because no earlier
    // call has seen any of it.
    if (arrival.empty()) {
        return PhrParse(boost::asio::buffer(head), record, 0);
    }
    // The record and head are the same through all the calls, so pointers that the parser stores
    // into head stay valid. The buffer is cut to `size` bytes although head already holds the
    // rest, so that the parser sees just what has arrived.
    return Kelo::Test::VerdictOf(arrival, [&](std::size_t size, std::size_t lastLen) {
        return PhrParse(boost::asio::buffer(head.data(), size), record, lastLen);
    });
}

// Parses `head` (a request when `method` is null) into a fresh record as `arrival` says,
// normalises it when asked, and gives its framing; fails the test when the head does not
// parse. The framing call alone must allocate nothing.
std::string FramingOfHead(std::string head, char const* method, bool normalise,
                          Kelo::Test::Arrival const& arrival = {}) {
    // Declared outside the branches because each scope ends with its branch, while the check on
    // the count is common to both.
    std::size_t allocations = 0;
    MessageFraming framing{};
    if (method == nullptr) {
        auto const record = std::make_unique<PhrRequest>();
        // This has to be EXPECT: GoogleTest's ASSERT macros return without a value, which does not
        // compile in a function that returns a string. After a failed parse the test is marked
        // failed but the framing is still computed.
        EXPECT_GT(ParseArriving(head, *record, arrival), 0) << head;
        if (normalise) {
            // Normalising lowers the names in the bytes that the entries point to, which are those
            // of head. Head is therefore taken by value: the caller parses the same string again
            // for the next arrival and must find "TRANSFER-encoding" in its first spelling.
            TolowerAndSortHeaders(record->headers);
        }
        // Opened only now so that the record, the parse and the normalisation are not counted,
        // just the framing call.
        Kelo::Test::AllocationScope const scope;
        framing = FramingOf(*record);
        // Read before anything else runs: Describe and the expectation macros may build strings,
        // and their allocations must not be charged to FramingOf.
        allocations = scope.count();
    } else {
        // A response needs the method it answers, because the same head can frame differently: 200
        // with "Content-Length: 5" has a body of 5 bytes for GET, none for HEAD, and opens a
        // tunnel for CONNECT.
        auto const record = std::make_unique<PhrResponse>();
        EXPECT_GT(ParseArriving(head, *record, arrival), 0) << head;
        if (normalise) {
            TolowerAndSortHeaders(record->headers);
        }
        // As for a request, the scope covers the framing call alone and ends with this branch.
        Kelo::Test::AllocationScope const scope;
        framing = FramingOf(*record, method);
        allocations = scope.count();
    }
    // Being EXPECT, an allocation fails the row but the framing is still returned, so one run can
    // report both kinds of failure.
    EXPECT_EQ(allocations, 0u);
    return Describe(framing);
}

// 9223372036854775807, the largest length the rows accept; the next row has the value one higher
// and expects BadContentLength. It must be defined before Cases, which builds a header line from
// it: objects of one source file are initialised in order of definition.
std::string const MaxLength = std::to_string(std::numeric_limits<std::int64_t>::max());

// Rows with several faults fix which is reported. In a request a fold goes first, even in a
// CONNECT; then Transfer-Encoding on HTTP/1.0; then both framing headers together, even if each is
// bad; then the faults of a single header. There a bad element outranks a conflict: "5, 6"
// followed by "x" is BadContentLength. Responses differ: a last coding other than chunked gives
// UntilClose where a request gets a fault, and a 304 or an answer to HEAD ignores a bad length,
// though a folded length in a 304 is still refused.
std::vector<Case> const Cases = {
    // Requests without framing headers, and persistence.
    {"GET", nullptr, {"GET / HTTP/1.1", "Host: a"}, None},
    {"HTTP/1.0", nullptr, {"GET / HTTP/1.0"}, Body(BodyFraming::None, 0, false)},
    {"HTTP/1.0 keep-alive", nullptr, {"GET / HTTP/1.0", "Connection: Keep-Alive"}, None},
    {"HTTP/1.0 keep-alive and close",
     nullptr,
     {"GET / HTTP/1.0", "Connection: keep-alive", "Connection: close"},
     Body(BodyFraming::None, 0, false)},
    {"close", nullptr, {"GET / HTTP/1.1", "Connection: CLOSE"}, Body(BodyFraming::None, 0, false)},
    {"close among options",
     nullptr,
     {"GET / HTTP/1.1", "Connection: x-option,\t close ,"},
     Body(BodyFraming::None, 0, false)},
    {"closed is no close", nullptr, {"GET / HTTP/1.1", "Connection: closed, clos"}, None},
    {"HTTP/1.9", nullptr, {"GET / HTTP/1.9"}, None},

    // Transfer-Encoding in requests.
    {"chunked", nullptr, {"POST / HTTP/1.1", "Transfer-Encoding: chunked"}, Chunked},
    {"chunked in upper case", nullptr, {"POST / HTTP/1.1", "TRANSFER-encoding: CHUNKED"}, Chunked},
    {"gzip, chunked", nullptr, {"POST / HTTP/1.1", "Transfer-Encoding: gzip, chunked"}, Chunked},
    {"codings across lines",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: gzip", "Transfer-Encoding: chunked"},
     Chunked},
    {"empty elements skipped",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: , gzip,,\tchunked , "},
     Chunked},
    {"parameters of a coding before chunked",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: gzip;level=1, x ; q=0.5 ,chunked"},
     Chunked},
    {"blanks after chunked",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: chunked \t"},
     Chunked},
    // The chunked coding defines no parameters: anything after a ";" is refused.
    {"parameters after the last coding",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: gzip;level=1, chunked ;x=y"},
     Fault(FramingFault::BadTransferEncoding)},
    {"chunked;q=1",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: chunked;q=1"},
     Fault(FramingFault::BadTransferEncoding)},
    {"chunked ;x",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: chunked ;x"},
     Fault(FramingFault::BadTransferEncoding)},
    {"chunked with an empty parameter",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: chunked;="},
     Fault(FramingFault::BadTransferEncoding)},
    {"chunked with a lone semicolon",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: chunked;"},
     Fault(FramingFault::BadTransferEncoding)},
    {"chunked with blanks around its semicolon",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: gzip, chunked \t; \t"},
     Fault(FramingFault::BadTransferEncoding)},
    {"chunked with bytes from 0x80 up",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: chunked;\x80\xff"},
     Fault(FramingFault::BadTransferEncoding)},
    {"chunked with parameters on its own line",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: gzip", "Transfer-Encoding: CHUNKED;a=b"},
     Fault(FramingFault::BadTransferEncoding)},
    {"chunked, gzip",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: chunked, gzip"},
     Fault(FramingFault::BadTransferEncoding)},
    {"chunked before gzip across lines",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: chunked", "Transfer-Encoding: gzip"},
     Fault(FramingFault::BadTransferEncoding)},
    {"chunked, chunked",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: chunked, chunked"},
     Fault(FramingFault::BadTransferEncoding)},
    {"chunked twice across lines",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: chunked", "transfer-encoding: Chunked"},
     Fault(FramingFault::BadTransferEncoding)},
    {"gzip only",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: gzip"},
     Fault(FramingFault::BadTransferEncoding)},
    {"empty Transfer-Encoding",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding:"},
     Fault(FramingFault::BadTransferEncoding)},
    {"Transfer-Encoding of commas",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: , ,"},
     Fault(FramingFault::BadTransferEncoding)},
    {"look-alikes of chunked",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: chunked, xchunked, chunkedx, chunk ed"},
     Fault(FramingFault::BadTransferEncoding)},
    {"Transfer-Encoding in HTTP/1.0",
     nullptr,
     {"POST / HTTP/1.0", "Transfer-Encoding: chunked"},
     Fault(FramingFault::TransferEncodingInHttp10)},
    {"HTTP/1.0 goes before Content-Length",
     nullptr,
     {"POST / HTTP/1.0", "Content-Length: 5", "Transfer-Encoding: chunked"},
     Fault(FramingFault::TransferEncodingInHttp10)},
    {"both framing headers",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: 5", "Transfer-Encoding: chunked"},
     Fault(FramingFault::ContentLengthWithTransferEncoding)},
    {"both, with a bad coding and a bad length",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: gzip", "Content-Length: x"},
     Fault(FramingFault::ContentLengthWithTransferEncoding)},
    {"both, the length empty",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: chunked", "Content-Length:"},
     Fault(FramingFault::ContentLengthWithTransferEncoding)},
    {"look-alike names are other headers",
     nullptr,
     {"POST / HTTP/1.1", "Transfer_Encoding: chunked", "Transfer-Encodings: chunked",
      "Content-Lengtx: 5", "Content_Length: 5", "Connectio: close", "Upgradf: h2c"},
     None},

    // Content-Length in requests.
    {"length", nullptr, {"POST / HTTP/1.1", "Content-Length: 5"}, Length(5)},
    {"length 0 is Length", nullptr, {"POST / HTTP/1.1", "content-length: 0"}, Length(0)},
    {"leading zeros",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: 000000000000000000000000012"},
     Length(12)},
    {"blanks around the value", nullptr, {"POST / HTTP/1.1", "Content-Length: \t7 \t"}, Length(7)},
    {"2^63 - 1",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: " + MaxLength},
     Length(std::numeric_limits<std::int64_t>::max())},
    {"2^63",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: 9223372036854775808"},
     Fault(FramingFault::BadContentLength)},
    {"2^64",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: 18446744073709551616"},
     Fault(FramingFault::BadContentLength)},
    {"far beyond 2^64",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: 99999999999999999999999999999999"},
     Fault(FramingFault::BadContentLength)},
    {"5, 5", nullptr, {"POST / HTTP/1.1", "Content-Length: 5, 5"}, Length(5)},
    {"5, 005", nullptr, {"POST / HTTP/1.1", "Content-Length: 5,,005"}, Length(5)},
    {"5 and 5 across lines",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: 5", "X-Other: 6", "CONTENT-LENGTH: 5"},
     Length(5)},
    {"5, 6",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: 5, 6"},
     Fault(FramingFault::ConflictingContentLength)},
    {"5 and 6 across lines",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: 5", "Content-Length: 6"},
     Fault(FramingFault::ConflictingContentLength)},
    {"a bad element goes before a conflict",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: 5, 6", "Content-Length: x"},
     Fault(FramingFault::BadContentLength)},
    {"empty length",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length:"},
     Fault(FramingFault::BadContentLength)},
    {"length of commas",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: ,\t,"},
     Fault(FramingFault::BadContentLength)},
    {"signed length",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: +5"},
     Fault(FramingFault::BadContentLength)},
    {"negative length",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: -1"},
     Fault(FramingFault::BadContentLength)},
    {"hexadecimal length",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: 0x10"},
     Fault(FramingFault::BadContentLength)},
    {"blank inside the length",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: 1 0"},
     Fault(FramingFault::BadContentLength)},
    {"length with a fraction",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: 5.0"},
     Fault(FramingFault::BadContentLength)},
    {"length on HTTP/1.0",
     nullptr,
     {"POST / HTTP/1.0", "Content-Length: 5"},
     Body(BodyFraming::Length, 5, false)},

    // Folded lines: FoldedHeader goes before every other rule.
    {"folded Content-Length",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: 5", " 5"},
     Fault(FramingFault::FoldedHeader)},
    {"folded Transfer-Encoding",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: gzip,", "\tchunked"},
     Fault(FramingFault::FoldedHeader)},
    {"folded Connection",
     nullptr,
     {"GET / HTTP/1.1", "Connection: keep-alive,", " close"},
     Fault(FramingFault::FoldedHeader)},
    {"folded Upgrade",
     nullptr,
     {"GET / HTTP/1.1", "Connection: upgrade", "Upgrade: websocket,", " h2c"},
     Fault(FramingFault::FoldedHeader, true)},
    {"second fold of a Content-Length",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: 5", "Content-Length: 5", "  ", "X-A: b"},
     Fault(FramingFault::FoldedHeader)},
    {"fold continued by another fold",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: chunked", " a", "\t b", "Accept: */*"},
     Fault(FramingFault::FoldedHeader)},
    {"folded line that sorts before others",
     nullptr,
     {"POST / HTTP/1.1", "Zz: 1", "Upgrade: a", " b", "Accept: x"},
     Fault(FramingFault::FoldedHeader)},
    {"folded length in a CONNECT",
     nullptr,
     {"CONNECT a.example:443 HTTP/1.1", "Content-Length: 0", " 0"},
     Fault(FramingFault::FoldedHeader, true)},
    // In a request, the fold of any header: hops that unfold and hops that do not see
    // different headers, and a fold that reads like a framing header smuggles a request.
    {"fold that reads like a Content-Length",
     nullptr,
     {"POST / HTTP/1.1", "Host: a", " Content-Length: 34"},
     Fault(FramingFault::FoldedHeader)},
    {"fold of another header before a framing one",
     nullptr,
     {"POST / HTTP/1.1", "X-Note: a", " b", "Content-Length: 3"},
     Fault(FramingFault::FoldedHeader)},
    {"fold of another header before a framing one, a tab",
     nullptr,
     {"POST / HTTP/1.1", "X-Note: a", "\tb", "Transfer-Encoding: chunked"},
     Fault(FramingFault::FoldedHeader)},
    {"fold of another header after a framing one",
     nullptr,
     {"POST / HTTP/1.1", "Content-Length: 3", "X-Note: a", " b"},
     Fault(FramingFault::FoldedHeader)},
    {"fold of another header after a framing one, a tab",
     nullptr,
     {"POST / HTTP/1.1", "Transfer-Encoding: chunked", "X-Note: a", "\t\tb"},
     Fault(FramingFault::FoldedHeader)},
    {"fold in a request without framing headers",
     nullptr,
     {"GET / HTTP/1.1", "Host: a", "User-Agent: x", " y"},
     Fault(FramingFault::FoldedHeader)},
    {"fold of another header in a CONNECT",
     nullptr,
     {"CONNECT a.example:443 HTTP/1.1", "Host: a.example", "\t:443"},
     Fault(FramingFault::FoldedHeader, true)},

    // CONNECT and upgrades.
    {"CONNECT",
     nullptr,
     {"CONNECT a.example:443 HTTP/1.1", "Host: a.example:443"},
     Body(BodyFraming::None, 0, true, true)},
    {"CONNECT with framing headers",
     nullptr,
     {"CONNECT a.example:443 HTTP/1.1", "Content-Length: x", "Transfer-Encoding: gzip"},
     Body(BodyFraming::None, 0, true, true)},
    {"connect in lower case is another method",
     nullptr,
     {"connect a.example:443 HTTP/1.1", "Content-Length: 4"},
     Length(4)},
    {"upgrade",
     nullptr,
     {"GET /chat HTTP/1.1", "Connection: Upgrade", "Upgrade: websocket"},
     Body(BodyFraming::None, 0, true, true)},
    {"upgrade among options across lines",
     nullptr,
     {"GET / HTTP/1.1", "Connection: keep-alive", "Upgrade: ,h2c", "connection: x, UPGRADE"},
     Body(BodyFraming::None, 0, true, true)},
    {"upgrade option without Upgrade", nullptr, {"GET / HTTP/1.1", "Connection: upgrade"}, None},
    {"Upgrade without the option", nullptr, {"GET / HTTP/1.1", "Upgrade: websocket"}, None},
    {"Upgrade of no element",
     nullptr,
     {"GET / HTTP/1.1", "Connection: upgrade", "Upgrade: , "},
     None},
    {"upgrade with an invalid body",
     nullptr,
     {"POST / HTTP/1.1", "Connection: upgrade", "Upgrade: h2c", "Content-Length: 1, 2"},
     Fault(FramingFault::ConflictingContentLength, true)},

    // Responses.
    {"200 with a length", "GET", {"HTTP/1.1 200 OK", "Content-Length: 5"}, Length(5)},
    {"200 without framing", "GET", {"HTTP/1.1 200 OK"}, UntilClose},
    {"200 chunked", "POST", {"HTTP/1.1 200 OK", "Transfer-Encoding: gzip, chunked"}, Chunked},
    {"200 chunked, gzip",
     "GET",
     {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked, gzip"},
     UntilClose},
    {"200 gzip", "GET", {"HTTP/1.1 200 OK", "Transfer-Encoding: gzip"}, UntilClose},
    {"200 chunked, chunked",
     "GET",
     {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked, chunked"},
     Fault(FramingFault::BadTransferEncoding)},
    {"200 empty Transfer-Encoding",
     "GET",
     {"HTTP/1.1 200 OK", "Transfer-Encoding: ,"},
     Fault(FramingFault::BadTransferEncoding)},
    {"200 chunked;q=1",
     "GET",
     {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked;q=1"},
     Fault(FramingFault::BadTransferEncoding)},
    {"200 chunked with parameters before gzip",
     "GET",
     {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked;\x80, gzip"},
     Fault(FramingFault::BadTransferEncoding)},
    {"200 gzip with parameters, chunked",
     "GET",
     {"HTTP/1.1 200 OK", "Transfer-Encoding: gzip;q=1, chunked"},
     Chunked},
    {"200 Transfer-Encoding in HTTP/1.0",
     "GET",
     {"HTTP/1.0 200 OK", "Transfer-Encoding: chunked"},
     Fault(FramingFault::TransferEncodingInHttp10)},
    {"200 both framing headers",
     "GET",
     {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", "Content-Length: 5"},
     Fault(FramingFault::ContentLengthWithTransferEncoding)},
    {"200 5, 6",
     "GET",
     {"HTTP/1.1 200 OK", "Content-Length: 5", "Content-Length: 6"},
     Fault(FramingFault::ConflictingContentLength)},
    {"200 bad length",
     "GET",
     {"HTTP/1.1 200 OK", "Content-Length: 5x"},
     Fault(FramingFault::BadContentLength)},
    {"200 folded length",
     "GET",
     {"HTTP/1.1 200 OK", "Content-Length: 5", "\t5"},
     Fault(FramingFault::FoldedHeader)},
    {"200 close",
     "GET",
     {"HTTP/1.1 200 OK", "Connection: close", "Content-Length: 5"},
     Body(BodyFraming::Length, 5, false)},
    {"200 HTTP/1.0",
     "GET",
     {"HTTP/1.0 200 OK", "Content-Length: 5"},
     Body(BodyFraming::Length, 5, false)},
    {"200 HTTP/1.0 keep-alive",
     "GET",
     {"HTTP/1.0 200 OK", "Content-Length: 5", "Connection: keep-alive"},
     Length(5)},
    {"200 upgrade headers are no upgrade",
     "GET",
     {"HTTP/1.1 200 OK", "Connection: upgrade", "Upgrade: h2c", "Content-Length: 0"},
     Length(0)},
    {"101",
     "GET",
     {"HTTP/1.1 101 Switching Protocols", "Connection: Upgrade", "Upgrade: h2c"},
     Body(BodyFraming::None, 0, false, true)},
    {"100", "POST", {"HTTP/1.1 100 Continue"}, None},
    {"103 with a length", "GET", {"HTTP/1.1 103 Early Hints", "Content-Length: 5"}, None},
    {"199 with both framing headers",
     "GET",
     {"HTTP/1.1 199 Whatever", "Content-Length: 5", "Transfer-Encoding: chunked"},
     None},
    {"204 with a length", "DELETE", {"HTTP/1.1 204 No Content", "Content-Length: 5"}, None},
    {"304 with a bad length",
     "GET",
     {"HTTP/1.1 304 Not Modified", "Content-Length: 5, 6, x"},
     None},
    // In a response, only the fold of a framing header: a user agent must unfold.
    {"200 fold that reads like a Content-Length",
     "GET",
     {"HTTP/1.1 200 OK", "Server: a", " Content-Length: 34", "Content-Length: 0"},
     Length(0)},
    {"200 fold of another header before a framing one",
     "GET",
     {"HTTP/1.1 200 OK", "X-Note: a", " b", "Content-Length: 3"},
     Length(3)},
    {"200 fold of another header before a framing one, a tab",
     "GET",
     {"HTTP/1.1 200 OK", "X-Note: a", "\tb", "Transfer-Encoding: chunked"},
     Chunked},
    {"200 fold of a Host line, which is no framing header",
     "GET",
     {"HTTP/1.1 200 OK", "Host: a", " b", "Content-Length: 3"},
     Length(3)},
    {"200 fold of another header after a framing one",
     "GET",
     {"HTTP/1.1 200 OK", "Content-Length: 3", "X-Note: a", " b"},
     Length(3)},
    {"200 fold of another header after a framing one, a tab",
     "GET",
     {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", "X-Note: a", "\t\tb"},
     Chunked},
    {"200 folded Transfer-Encoding, a space",
     "GET",
     {"HTTP/1.1 200 OK", "Transfer-Encoding: gzip,", " chunked"},
     Fault(FramingFault::FoldedHeader)},
    {"200 folded Connection, a tab",
     "GET",
     {"HTTP/1.1 200 OK", "Content-Length: 0", "Connection: keep-alive,", "\tclose"},
     Fault(FramingFault::FoldedHeader)},
    {"304 with a folded length",
     "GET",
     {"HTTP/1.1 304 Not Modified", "Content-Length: 5", " 6"},
     Fault(FramingFault::FoldedHeader)},
    {"304 closing",
     "GET",
     {"HTTP/1.1 304 Not Modified", "Connection: close"},
     Body(BodyFraming::None, 0, false)},
    {"205 with a length", "GET", {"HTTP/1.1 205 Reset Content", "Content-Length: 0"}, Length(0)},
    {"HEAD with a length", "HEAD", {"HTTP/1.1 200 OK", "Content-Length: 5000"}, None},
    {"HEAD with chunked", "HEAD", {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked"}, None},
    {"HEAD with a bad length", "HEAD", {"HTTP/1.1 200 OK", "Content-Length: -1"}, None},
    {"HEAD on HTTP/1.0", "HEAD", {"HTTP/1.0 200 OK"}, Body(BodyFraming::None, 0, false)},
    {"head in lower case is another method",
     "head",
     {"HTTP/1.1 200 OK", "Content-Length: 5"},
     Length(5)},
    {"CONNECT 200",
     "CONNECT",
     {"HTTP/1.1 200 Connection Established"},
     Body(BodyFraming::None, 0, false, true)},
    {"CONNECT 200 with framing headers",
     "CONNECT",
     {"HTTP/1.1 200 OK", "Content-Length: 5", "Transfer-Encoding: chunked"},
     Body(BodyFraming::None, 0, false, true)},
    {"CONNECT 299", "CONNECT", {"HTTP/1.1 299 Fine"}, Body(BodyFraming::None, 0, false, true)},
    {"CONNECT 407 with a length",
     "CONNECT",
     {"HTTP/1.1 407 Proxy Authentication Required", "Content-Length: 5"},
     Length(5)},
    {"CONNECT 300 without framing", "CONNECT", {"HTTP/1.1 300 Choices"}, UntilClose},
    {"status 99 is no informational status", "GET", {"HTTP/1.1 099 Odd"}, UntilClose},
};

// The fixture holds no state, so rows cannot affect each other. The plain TEST(Framing, ...) cases
// further down share just the name and do not derive from this class.
class Framing : public ::testing::TestWithParam<Case> {};

// Runs each row with the names as sent and in arrival order, then lowered and sorted, because
// FramingOf must give one answer for both. The row with "Zz", a folded "Upgrade" and "Accept"
// shows why: sorting moves the fold among the entries, and it must still be recognised.
TEST_P(Framing, AsParsedAndNormalised) {
    Case const& c = GetParam();
    std::string const head = Head(c.lines);
    std::string const expected = Describe(c.expected);
    // Given without an arrival, so the head is parsed in a single call.
    EXPECT_EQ(FramingOfHead(head, c.method, false), expected) << "as parsed";
    EXPECT_EQ(FramingOfHead(head, c.method, true), expected) << "normalised";
}

// The head parsed as its bytes arrive, each call with lastLen, gives the same framing.
TEST_P(Framing, HeadArrivingInPieces) {
    Case const& c = GetParam();
    std::string const head = Head(c.lines);
    std::string const expected = Describe(c.expected);
    // The arrivals depend on the size of the head alone, so they are made anew for each row.
    for (Kelo::Test::Arrival const& arrival : Kelo::Test::ArrivalsOf(head.size())) {
        // ASSERT ends the row at the first arrival that differs; otherwise one fault could be
        // reported again for each arrival left. The message names the arrival, which is needed to
        // repeat the failure.
        ASSERT_EQ(FramingOfHead(head, c.method, false, arrival), expected)
            << Kelo::Test::DescribeArrival(arrival);
        // Starts again from the untouched head with a fresh record, so what the call above parsed
        // cannot help this one.
        ASSERT_EQ(FramingOfHead(head, c.method, true, arrival), expected)
            << Kelo::Test::DescribeArrival(arrival) << ", normalised";
    }
}

// Creates both parameterised tests for each row. The first Cases is only the prefix of the test
// names, the one in ValuesIn is the table. Titles such as "2^63 - 1" hold characters that
// GoogleTest does not allow in a name, so they go through TestName first.
INSTANTIATE_TEST_SUITE_P(Cases, Framing, ::testing::ValuesIn(Cases),
                         [](auto const& info) { return Kelo::Test::TestName(info.param.title); });

// Normalisation may name a continuation line without leaving a blank at the start of its
// value (a parser that trims it); the shared name bytes alone still mark it.
TEST(Framing, NormalisedContinuationKnownByItsNameBytes) {
    // Both entries have the same name text but each its own name bytes, which makes them two
    // separate header lines. Neither value starts with a blank, so the values give no hint of a
    // fold.
    Kelo::Test::HeaderBlock block({{"content-length", "5"}, {"content-length", "6"}});
    PhrRequest request{};
    request.method = "POST";
    // The record is filled by hand instead of by the parser, so the length must be kept equal to
    // that of the text in method.
    request.methodLen = 4;
    request.minorVersion = 1;
    // This copies the entries but not the bytes they point to, so block must outlive the uses of
    // request. Changing a pointer in request later leaves block as it was.
    request.headers = block.headers();
    // As separate lines the values 5 and 6 are compared and conflict. This is the starting point
    // that the next check is measured against.
    EXPECT_EQ(Describe(FramingOf(request)),
              Describe(Fault(FramingFault::ConflictingContentLength)));

    // Only the pointer changes; the text, the name length of 14 and the values stay the same. The
    // result must still turn from a conflict into a fold, which shows that the identity of the
    // name bytes decides, not their content.
    request.headers.entries[1].name = request.headers.entries[0].name;
    EXPECT_EQ(Describe(FramingOf(request)), Describe(Fault(FramingFault::FoldedHeader)));

    // The continuation of another header: the request is folded, the response is not.
    Kelo::Test::HeaderBlock other({{"x-note", "a"}, {"x-note", "b"}, {"content-length", "5"}});
    // Replaces the headers while the method and version set above stay in force.
    request.headers = other.headers();
    // Makes the value "b" a continuation of "x-note: a". The content-length entry keeps its own
    // name bytes and remains a line of its own.
    request.headers.entries[1].name = request.headers.entries[0].name;
    // The length of 5 is valid and the fold belongs to a header without any part in framing, yet a
    // request is refused for it.
    EXPECT_EQ(Describe(FramingOf(request)), Describe(Fault(FramingFault::FoldedHeader)));
    PhrResponse response{};
    // A status that may carry a body; with 204 or 304 the expected framing would be None and would
    // not show that the length was read.
    response.status = 200;
    // Needed for the keepAlive that Length(5) expects: with minor version 0 and no keep-alive
    // option the connection would not persist.
    response.minorVersion = 1;
    // Takes over the altered entries, shared name pointer included, so the two results differ
    // through the kind of message and not through the headers.
    response.headers = request.headers;
    // The fold of x-note is passed over and the length behind it is still found. GET matters here,
    // as HEAD would give no body.
    EXPECT_EQ(Describe(FramingOf(response, "GET")), Describe(Length(5)));
}

// The 64th entry is read; a count above the capacity reads no entry beyond it. The record is
// alone on the heap, so that a read past its end is a sanitizer's finding, and the bytes
// behind the entries (the count, then nothing) would make no sense as an entry.
TEST(Framing, CountAboveCapacityReadsOnlyTheEntries) {
    // One line fewer than the capacity leaves exactly one entry free for the Content-Length added
    // next.
    std::string head = Kelo::Test::RequestWithHeaderLines(PhrHeaderCapacity - 1);
    // The head ends with the CR LF of its last header and that of the empty line. Two bytes before
    // the end lies between them, so the new line becomes the last header instead of falling after
    // the head.
    head.insert(head.size() - 2, "Content-Length: 9\r\n");
    auto const request = std::make_unique<PhrRequest>();
    // ASSERT, because the checks below say nothing about FramingOf if the record was not filled by
    // a successful parse.
    ASSERT_GT(PhrParse(boost::asio::buffer(head), *request, 0), 0);
    // Confirms that the record is full and the Content-Length thus sits in the last entry; with a
    // free entry left, the loop below would not test the edge.
    ASSERT_EQ(request->headers.count, PhrHeaderCapacity);
    // The exact capacity is the ordinary case, one more catches a bound that is off by one, and
    // the largest size_t catches arithmetic on the count: adding 1 to it wraps to 0.
    for (std::size_t count :
         {PhrHeaderCapacity, PhrHeaderCapacity + 1, std::numeric_limits<std::size_t>::max()}) {
        request->headers.count = count;
        // The 9 stands in the last entry, so a limit set one too low would lose it and report no
        // length, while reading past the entries is what the larger counts provoke.
        EXPECT_EQ(Describe(FramingOf(*request)), Describe(Length(9))) << "count " << count;
    }
}

} // namespace
