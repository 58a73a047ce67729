// FramingOf over request and response heads: raw bytes, or heads built of header lines that
// the framing rules read (framing names in mixed case, continuation lines, lists, lengths and
// codings), with the fuzzer choosing the pieces. For every head that parses, checks that
// - the framing of the record as parsed equals that of the record after
//   TolowerAndSortHeaders;
// - `length` is 0 unless `body` is Length, and at most 2^63 - 1; `fault` is None exactly when
//   `body` is not Invalid;
// - `keepAlive` is false when `body` is Invalid or UntilClose, and for a response whose
//   `upgrade` is true; a request is never UntilClose; a request with a continuation line is
//   FoldedHeader; a CONNECT request is an upgrade and has no body (or a folded line);
// - on HTTP/1.0 nothing is Chunked;
// and, with a count above the capacity, that FramingOf reads no entry past the array (the
// record sits alone on the heap) and answers as with the count at the capacity.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

#include <FuzzSupport.hpp>
#include <boost/asio/buffer.hpp>

#include <picohttp/MessageFraming.hpp>
#include <picohttp/PhrParse.hpp>
#include <picohttp/TolowerAndSortHeaders.hpp>

namespace {

using namespace Kelo::Transport::PicoHttp;
using Kelo::Fuzz::Check;

bool Same(MessageFraming const& a, MessageFraming const& b) {
    return a.body == b.body && a.fault == b.fault && a.length == b.length &&
           a.keepAlive == b.keepAlive && a.upgrade == b.upgrade;
}

void CheckInvariants(MessageFraming const& framing, int minorVersion) {
    Check(framing.body == BodyFraming::Length || framing.length == 0,
          "a length without Length framing");
    Check(framing.length <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
          "a length above 2^63 - 1");
    Check((framing.body == BodyFraming::Invalid) == (framing.fault != FramingFault::None),
          "a fault without Invalid framing, or Invalid framing without a fault");
    Check(!framing.keepAlive ||
              (framing.body != BodyFraming::Invalid && framing.body != BodyFraming::UntilClose),
          "keepAlive with Invalid or UntilClose framing");
    Check(minorVersion >= 1 || framing.body != BodyFraming::Chunked, "Chunked on HTTP/1.0");
}

// The framing of `head` parsed from `bytes`, a copy of exactly its size that lives as long
// as the record; normalised first when asked. False when the head does not parse.
template <typename Record, typename... Method>
bool FramingOfHead(std::string const& head, std::unique_ptr<char[]>& bytes, bool normalise,
                   Record& record, MessageFraming& framing, Method... method) {
    bytes = Kelo::Fuzz::ExactCopy(head.data(), head.size());
    if (PhrParse(boost::asio::const_buffer(bytes.get(), head.size()), record, 0) <= 0) {
        return false;
    }
    if (normalise) {
        TolowerAndSortHeaders(record.headers);
    }
    framing = FramingOf(record, method...);
    return true;
}

// What holds for requests alone, and for responses alone.
void CheckKind(PhrRequest const& request, MessageFraming const& framing) {
    Check(framing.body != BodyFraming::UntilClose, "a request runs until the connection closes");
    bool const connect = request.methodLen == 7 && std::memcmp(request.method, "CONNECT", 7) == 0;
    Check(!connect || (framing.upgrade && (framing.body == BodyFraming::None ||
                                           framing.fault == FramingFault::FoldedHeader)),
          "a CONNECT request with a body, or no upgrade");
    std::size_t const count = std::min(request.headers.count, PhrHeaderCapacity);
    for (std::size_t i = 0; i < count; ++i) {
        Check(request.headers.entries[i].nameLen != 0 ||
                  framing.fault == FramingFault::FoldedHeader,
              "a request with a continuation line is not FoldedHeader");
    }
}

void CheckKind(PhrResponse const&, MessageFraming const& framing) {
    Check(!framing.upgrade || !framing.keepAlive, "a response upgrades and keeps alive");
}

// Every check on one head, parsed into `Record` (with the request's method for a response).
template <typename Record, typename... Method>
void CheckHead(std::string const& head, Method... method) {
    std::unique_ptr<char[]> parsedBytes;
    std::unique_ptr<char[]> normalisedBytes;
    // Alone on the heap, so that a read past the entries is a sanitizer's finding.
    auto parsed = std::make_unique<Record>();
    auto normalised = std::make_unique<Record>();
    MessageFraming asParsed{};
    MessageFraming afterNormalising{};
    if (!FramingOfHead(head, parsedBytes, false, *parsed, asParsed, method...)) {
        return;
    }
    Check(FramingOfHead(head, normalisedBytes, true, *normalised, afterNormalising, method...),
          "a head parses once only");
    Check(Same(asParsed, afterNormalising), "normalising changes the framing");
    CheckInvariants(asParsed, parsed->minorVersion);
    CheckKind(*parsed, asParsed);

    // Counts above the capacity must read no further than the entries.
    if (parsed->headers.count == PhrHeaderCapacity) {
        for (std::size_t count : {PhrHeaderCapacity + 1, std::numeric_limits<std::size_t>::max()}) {
            parsed->headers.count = count;
            Check(Same(FramingOf(*parsed, method...), asParsed),
                  "a count above the capacity counts");
        }
    }
}

// Pieces the built heads are made of: what the framing rules read, in several spellings.
char const* const Names[] = {"Content-Length",
                             "content-length",
                             "CONTENT-LENGTH",
                             "Transfer-Encoding",
                             "transfer-encoding",
                             "Connection",
                             "CONNECTION",
                             "Upgrade",
                             "upgrade",
                             "Content-Lengthx",
                             "Transfer-Encodin",
                             "X-Other",
                             "Host"};
char const* const Values[] = {"chunked",
                              "CHUNKED",
                              "gzip",
                              "identity",
                              "chunked;q=1",
                              "chunked ;",
                              "chunked;=",
                              "chunked;\x80\xff",
                              "gzip;q=1",
                              "0",
                              "5",
                              "005",
                              "9223372036854775807",
                              "9223372036854775808",
                              "18446744073709551621",
                              "-1",
                              "+5",
                              "close",
                              "keep-alive",
                              "upgrade",
                              "Upgrade",
                              "websocket",
                              ",",
                              ", ",
                              " ",
                              "\t",
                              ""};
char const* const Methods[] = {"GET", "POST", "HEAD", "CONNECT", "connect", "PUT", "OPTIONS"};
int const Statuses[] = {100, 101, 103, 199, 200, 204, 205, 299, 300, 304, 404, 99};

template <std::size_t N>
char const* Pick(FuzzedDataProvider& input, char const* const (&choices)[N]) {
    return choices[input.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

// A value of up to four pieces, joined by what the fuzzer picks: a comma, nothing or a blank.
std::string BuiltValue(FuzzedDataProvider& input) {
    std::string value;
    std::size_t const pieces = input.ConsumeIntegralInRange<std::size_t>(0, 4);
    for (std::size_t i = 0; i < pieces; ++i) {
        if (i > 0) {
            value += Pick(input, {",", ", ", "", " ", "\t,"});
        }
        value += input.ConsumeBool() ? std::string(Pick(input, Values))
                                     : input.ConsumeRandomLengthString(8);
    }
    return value;
}

std::string BuiltHeaderLines(FuzzedDataProvider& input) {
    std::string lines;
    std::size_t const count = input.ConsumeIntegralInRange<std::size_t>(0, 70);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0 && input.ConsumeIntegralInRange(0, 5) == 0) {
            lines += Pick(input, {" ", "\t", "  "}); // a continuation line
        } else {
            lines += Pick(input, Names);
            lines += Pick(input, {": ", ":", ":\t"});
        }
        lines += BuiltValue(input) + "\r\n";
    }
    return lines + "\r\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    bool const isRequest = input.ConsumeBool();
    bool const built = input.ConsumeBool();
    std::string const method = input.ConsumeBool() ? std::string(Pick(input, Methods))
                                                   : input.ConsumeRandomLengthString(8);
    std::string head;
    if (built) {
        std::string const version = input.ConsumeBool() ? "1" : "0";
        if (isRequest) {
            // The target in a form the method allows, so that CONNECT heads parse too.
            head = method + (method == "CONNECT" ? " a.example:443" : " /") + " HTTP/1." + version +
                   "\r\n";
        } else {
            int const status = input.ConsumeBool()
                                   ? Statuses[input.ConsumeIntegralInRange<std::size_t>(
                                         0, std::size(Statuses) - 1)]
                                   : input.ConsumeIntegralInRange(0, 999);
            char line[32];
            std::snprintf(line, sizeof line, "HTTP/1.%s %03d R\r\n", version.c_str(), status);
            head = line;
        }
        head += BuiltHeaderLines(input);
    } else {
        head = input.ConsumeRemainingBytesAsString();
    }
    if (isRequest) {
        CheckHead<PhrRequest>(head);
    } else {
        CheckHead<PhrResponse>(head, boost::string_view(method));
    }
    return 0;
}
