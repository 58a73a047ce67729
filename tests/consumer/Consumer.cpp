// Uses the installed library the way the transport does: parses a request head, normalises
// it, walks it through the framework's message interface, frames messages, decodes a chunked
// body, and converts hexadecimal text. Exits non-zero, naming each failed check, when a
// result is wrong.

#include <cstddef>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/algorithm/hex.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/exception/get_error_info.hpp>
#include <picohttpparser.h>

#include <picohttp/Hex.hpp>
#include <picohttp/HttpMessage.hpp>
#include <picohttp/MessageFraming.hpp>
#include <picohttp/OuterRecord.hpp>
#include <picohttp/PhrChunkedDecoder.hpp>
#include <picohttp/PhrParse.hpp>
#include <picohttp/TolowerAndSortHeaders.hpp>
#include <picohttp/Version.hpp>

// Runs a handful of independent scenarios over literal texts and compares what the library returns
// with values worked out by hand. A mismatch is printed and added to a shared tally instead of
// ending the run, so one run can name several failures; main turns the tally into the exit status.
// The parsed records point into the text they were read from, so each scenario keeps its string
// alive beside its record. Where a message is walked the order matters: parse, sort, wrap in a
// message, then walk.
static_assert(__cplusplus >= 201703L, "the library's usage requirements ask for C++17");

// The transport's request, its parse record first as the library requires, checked where it
// is defined.
namespace Kelo::Transport::PicoHttp {
namespace ServerDetail {
struct Request {
    // Must stay the first member: RecordOf reinterprets the address of the outer object as that of
    // a PhrRequest. Further fields may follow it, as connectionId does.
    PhrRequest record;
    std::string connectionId;
};
} // namespace ServerDetail
KELO_PICOHTTP_OUTER_RECORD_MEMBER(ServerDetail::Request, record);
} // namespace Kelo::Transport::PicoHttp

namespace {

namespace PicoHttp = Kelo::Transport::PicoHttp;

int failures = 0;

void Check(bool ok, char const* what) {
    if (!ok) {
        std::cerr << "consumer: failed: " << what << '\n';
        ++failures;
    }
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Starts from the first element on every call, because headers() rewinds the range that the
// message owns. The range is used by reference, so walking it moves the message's own cursor.
Pairs Walk(Kelo::Transport::Http::HttpMessage const& message) {
    Pairs out;
    auto& range = message.headers();
    for (; !range.empty(); range.popFront()) {
        auto const& header = range.front();
        // Copies both texts at once, since front() returns a reference to one header object that
        // the next front() overwrites.
        out.emplace_back(std::string(header.name()), std::string(header.value()));
    }
    return out;
}

void ParseNormaliseAndWalk() {
    std::string bytes = "GET /index.html HTTP/1.1\r\nHost: example.org\r\nX-Trace: 1\r\n"
                        "Accept: */*\r\n\r\nbody";
    auto request = std::make_shared<PicoHttp::ServerDetail::Request>();
    int const head = PicoHttp::PhrParse(boost::asio::buffer(bytes), request->record, 0);
    // The text is 76 bytes and the last 4 are "body", so the head, with its closing blank line, is
    // 72.
    Check(head == static_cast<int>(bytes.size() - 4), "PhrParse gives the length of the head");
    Check(request->record.headers.count == 3, "PhrParse finds three headers");

    PicoHttp::TolowerAndSortHeaders(request->record.headers);
    // A header range takes its end from the entry count when it is built, and a rewind leaves that
    // end alone, so the message is made only after the parse has filled in the count.
    PicoHttp::HttpRequest const message(request);
    Pairs const expected = {{":method", "GET"},
                            {":path", "/index.html"},
                            {"accept", "*/*"},
                            {"host", "example.org"},
                            {"x-trace", "1"}};
    Check(Walk(message) == expected, "the walk gives the pseudo-headers, then sorted headers");
    // The first walk left the range at its end; without the rewind this one would give no pairs.
    Check(Walk(message) == expected, "headers() rewinds the walk");
}

void FrameMessages() {
    std::string request = "POST /upload HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nbody";
    PicoHttp::PhrRequest requestRecord;
    Check(PicoHttp::PhrParse(boost::asio::buffer(request), requestRecord, 0) > 0,
          "PhrParse reads the request head");
    // HTTP/1.1 connections persist unless a header says otherwise, so keepAlive is expected
    // although the request has no Connection header.
    PicoHttp::MessageFraming const framing = PicoHttp::FramingOf(requestRecord);
    Check(framing.body == PicoHttp::BodyFraming::Length && framing.length == 4 &&
              framing.keepAlive && !framing.upgrade,
          "FramingOf gives a request body of 4 bytes on a persistent connection");

    std::string response = "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n";
    PicoHttp::PhrResponse responseRecord;
    Check(PicoHttp::PhrParse(boost::asio::buffer(response), responseRecord, 0) > 0,
          "PhrParse reads the response head");
    // A 304 response never has a body, so its Content-Length of 9 must not be taken as one to
    // read.
    Check(PicoHttp::FramingOf(responseRecord, "GET").body == PicoHttp::BodyFraming::None,
          "FramingOf gives a 304 response no body");
}

void DecodeChunked() {
    std::string body = "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nExpires: 0\r\n\r\nNEXT";
    PicoHttp::PhrChunkedDecoder decoder(true);
    auto const result = decoder.Decode(boost::asio::buffer(body));
    // Only "NEXT" is left over: the "Expires: 0" trailer and the blank line after it count as part
    // of the chunked body.
    Check(result.first == 4, "Decode reports the bytes after the body");
    // The chunks of 5 and 6 bytes give "hello world", 11 bytes; sizes, the ";ext=1" extension and
    // line ends are not counted.
    Check(result.second == 11, "Decode reports the decoded size");
    // Decoding works in place: the 11 decoded bytes move to the front and the 4 that follow the
    // body close up behind them, which makes the 15 compared here.
    Check(body.compare(0, 15, "hello worldNEXT") == 0, "the data and what follows are in place");
}

void ConvertHex() {
    // The explicit length of 3 is needed because the text starts with a zero byte, which would
    // otherwise end it at once.
    Check(PicoHttp::HexOf(std::string("\x00\x7f\xff", 3)) == "007FFF", "HexOf");
    Check(PicoHttp::UnhexOf("4b656C6f") == "Kelo", "UnhexOf");
    bool caught = false;
    try {
        PicoHttp::UnhexOf("4G");
    } catch (boost::algorithm::hex_decode_error const& error) {
        caught = true;
        char const* bad = boost::get_error_info<boost::algorithm::bad_char>(error);
        Check(bad != nullptr && *bad == 'G', "the offending character travels with the error");
    }
    Check(caught, "UnhexOf throws a hex_decode_error");
}

void CompareVersions() {
    // The function returns the number built into the library, while the macro is expanded here
    // from the headers, so the two differ when library and headers come from different versions.
    Check(PicoHttp::LibraryVersion() == KELO_PICOHTTP_VERSION,
          "the loaded library is the version of the installed headers");
}

} // namespace

int main() {
    CompareVersions();
    ParseNormaliseAndWalk();
    FrameMessages();
    DecodeChunked();
    ConvertHex();
    if (failures == 0) {
        std::cout << "consumer: every check passed, libkelo-picohttp " KELO_PICOHTTP_VERSION_STRING
                     "\n";
    }
    // Returns 1 however many checks failed, since a raw count could be cut to its low 8 bits and
    // 256 failures would then look like success.
    return failures == 0 ? 0 : 1;
}
