#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/utility/string_view.hpp>
#include <picohttpparser.h>

#include <picohttp/HttpMessage.hpp>
#include <picohttp/PhrChunkedDecoder.hpp>
#include <picohttp/PhrParse.hpp>
#include <picohttp/TolowerAndSortHeaders.hpp>

#include "MessageStream.hpp"
#include "OuterTypes.hpp"

namespace Kelo::Inspect {
namespace {

namespace PicoHttp = Kelo::Transport::PicoHttp;

// The bytes of the stream that have arrived so far, read by read.
class Arrival {
public:
    Arrival(std::size_t total, std::size_t step) : total_(total), step_(step == 0 ? total : step) {}

    std::size_t Received() const { return received_; }
    bool All() const { return received_ == total_; }
    void Receive() { received_ = std::min(total_, received_ + step_); }
    // Receives until some byte at or after `offset` is there; false when none is coming.
    bool ReceiveBeyond(std::size_t offset) {
        while (received_ <= offset && !All()) {
            Receive();
        }
        return received_ > offset;
    }

private:
    std::size_t total_;
    std::size_t step_;
    std::size_t received_ = 0;
};

// The end of a parse that is fed the bytes from `offset` as they arrive: the parser's last
// result (-2 when the stream ended first) and the number of calls.
struct Fed {
    int result = -2;
    std::size_t calls = 0;
};

template <typename Parse>
Fed Feed(std::string const& stream, std::size_t offset, Arrival& arrival, Parse const& parse) {
    Fed fed;
    std::size_t lastLen = 0;
    if (!arrival.ReceiveBeyond(offset)) {
        return fed;
    }
    for (;;) {
        std::size_t const size = arrival.Received() - offset;
        fed.result = parse(stream.data() + offset, size, lastLen);
        ++fed.calls;
        if (fed.result != -2 || arrival.All()) {
            return fed;
        }
        lastLen = size;
        arrival.Receive();
    }
}

std::string Text(char const* data, std::size_t size) {
    return data == nullptr ? std::string() : std::string(data, size);
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view text) {
    auto const blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The comma-separated elements of every header called `name`, trimmed, empty ones left out.
std::vector<std::string_view> Elements(std::vector<Field> const& headers, std::string_view name) {
    std::vector<std::string_view> out;
    for (auto const& header : headers) {
        if (!SameName(header.name, name)) {
            continue;
        }
        std::string_view rest = header.value;
        for (;;) {
            auto const comma = rest.find(',');
            auto const element = Trim(rest.substr(0, comma));
            if (!element.empty()) {
                out.push_back(element);
            }
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
    }
    return out;
}

std::vector<Field> Walk(Kelo::Transport::Http::HttpMessage const& message) {
    std::vector<Field> out;
    for (auto& range = message.headers(); !range.empty(); range.popFront()) {
        auto const& header = range.front();
        out.push_back({std::string(header.name()), std::string(header.value())});
    }
    return out;
}

void Describe(PicoHttp::PhrRequest const& record, Message& message) {
    message.startLine = Text(record.method, record.methodLen) + ' ' +
                        Text(record.path, record.pathLen) + " HTTP/1." +
                        std::to_string(record.minorVersion);
}

void Describe(PicoHttp::PhrResponse const& record, Message& message) {
    message.status = record.status;
    message.startLine = "HTTP/1." + std::to_string(record.minorVersion) + ' ' +
                        std::to_string(record.status) + ' ' + Text(record.reason, record.reasonLen);
}

// Parses the head at the message's offset into a new `Outer` as the bytes arrive, then
// walks its headers through a `Wrapper` around it.
template <typename Outer, typename Wrapper>
Fed ParseAndWalk(std::string& stream, Arrival& arrival, ReadOptions const& options,
                 Message& message) {
    auto outer = std::make_shared<Outer>();
    auto& record = outer->record;
    Fed const fed =
        Feed(stream, message.offset, arrival,
             [&](char const* data, std::size_t size, std::size_t lastLen) {
                 return PicoHttp::PhrParse(boost::asio::buffer(data, size), record, lastLen);
             });
    if (fed.result > 0) {
        if (options.normalise) {
            // Lower-cases the names where they lie, in the stream's own bytes.
            PicoHttp::TolowerAndSortHeaders(record.headers);
        }
        Describe(record, message);
        message.headers = Walk(Wrapper(outer));
    }
    return fed;
}

// Parses the head at `offset` into `message`; on failure says why in `failure.what`.
bool ReadHead(std::string& stream, Arrival& arrival, ReadOptions const& options, Message& message,
              Failure& failure) {
    Fed const fed = message.kind == Kind::Request
                        ? ParseAndWalk<PicoHttp::ServerDetail::Request, PicoHttp::HttpRequest>(
                              stream, arrival, options, message)
                        : ParseAndWalk<PicoHttp::ClientDetail::Response, PicoHttp::HttpResponse>(
                              stream, arrival, options, message);
    message.headCalls = fed.calls;
    if (fed.result > 0) {
        message.headLength = static_cast<std::size_t>(fed.result);
        return true;
    }
    failure.cutShort = fed.result == -2;
    failure.what = failure.cutShort
                       ? "the head is cut short after " +
                             std::to_string(stream.size() - message.offset) + " bytes"
                       : "the head is malformed (or has more than " +
                             std::to_string(PicoHttp::PhrHeaderCapacity) + " header lines)";
    return false;
}

// The most digits a Content-Length may have here: every such number is below 10^18, under
// the largest signed 64-bit value, so std::stoull converts it without overflow.
constexpr std::size_t MaxContentLengthDigits = 18;

// The framing of the body, from the start line and the headers; false when it is malformed.
bool FindFraming(Message& message, std::size_t& contentLength, Failure& failure) {
    if (message.kind == Kind::Response) {
        int const status = message.status;
        if (status / 100 == 1 || status == 204 || status == 304) {
            message.framing = Framing::None;
            return true;
        }
    }
    auto const codings = Elements(message.headers, "transfer-encoding");
    if (!codings.empty()) {
        if (SameName(codings.back(), "chunked")) {
            message.framing = Framing::Chunked;
            return true;
        }
        if (message.kind == Kind::Request) {
            failure.what = "the request's Transfer-Encoding does not end in chunked";
            return false;
        }
        message.framing = Framing::UntilClose;
        return true;
    }
    auto const lengths = Elements(message.headers, "content-length");
    if (lengths.empty()) {
        message.framing = message.kind == Kind::Request ? Framing::None : Framing::UntilClose;
        return true;
    }
    bool const valid =
        std::all_of(lengths.begin(), lengths.end(),
                    [&](std::string_view length) { return length == lengths.front(); }) &&
        lengths.front().size() <= MaxContentLengthDigits &&
        std::all_of(lengths.front().begin(), lengths.front().end(),
                    [](char c) { return c >= '0' && c <= '9'; });
    if (!valid) {
        failure.what = "the Content-Length is not one decimal number";
        return false;
    }
    contentLength = std::stoull(std::string(lengths.front()));
    message.framing = Framing::ContentLength;
    return true;
}

// Decodes the chunked body that starts at `start`, then parses its trailer section; sets
// `next` to the byte after the message.
bool ReadChunked(std::string const& stream, Arrival& arrival, std::size_t start, Message& message,
                 std::size_t& next, Failure& failure) {
    // The trailer section stays behind the data, for phr_parse_headers to read.
    PicoHttp::PhrChunkedDecoder decoder(false);
    std::size_t position = start;
    std::size_t trailerStart = 0;
    for (;;) {
        if (!arrival.ReceiveBeyond(position)) {
            failure.cutShort = true;
            failure.what = "the chunked body is cut short after " +
                           std::to_string(stream.size() - start) + " bytes";
            return false;
        }
        // Each read lands directly behind the data decoded so far, as in a receive buffer.
        std::size_t const size = arrival.Received() - position;
        std::size_t const decoded = message.body.size();
        message.body.append(stream, position, size);
        auto const [rest, left] =
            decoder.Decode(boost::asio::buffer(message.body.data() + decoded, size));
        ++message.bodyCalls;
        message.body.resize(decoded + left);
        if (rest == -1) {
            failure.what = "the chunked body is malformed within bytes " +
                           std::to_string(position) + " to " + std::to_string(position + size - 1);
            return false;
        }
        position += size;
        if (rest >= 0) {
            trailerStart = position - static_cast<std::size_t>(rest);
            break;
        }
    }
    std::array<phr_header, PicoHttp::PhrHeaderCapacity> trailers{};
    std::size_t count = 0;
    Fed const fed = Feed(stream, trailerStart, arrival,
                         [&](char const* data, std::size_t size, std::size_t lastLen) {
                             count = trailers.size();
                             return phr_parse_headers(data, size, trailers.data(), &count, lastLen);
                         });
    message.bodyCalls += fed.calls;
    if (fed.result <= 0) {
        failure.cutShort = fed.result == -2;
        failure.what = failure.cutShort ? "the trailer section is cut short"
                                        : "the trailer section at byte " +
                                              std::to_string(trailerStart) + " is malformed";
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        message.trailers.push_back({Text(trailers[i].name, trailers[i].name_len),
                                    Text(trailers[i].value, trailers[i].value_len)});
    }
    next = trailerStart + static_cast<std::size_t>(fed.result);
    return true;
}

bool LooksLikeResponse(std::string const& stream, std::size_t offset) {
    std::string_view const prefix = "HTTP/";
    std::string_view const rest = std::string_view(stream).substr(offset, prefix.size());
    return prefix.substr(0, rest.size()) == rest;
}

} // namespace

std::optional<Failure> Inspect(std::string& stream, ReadOptions const& options,
                               std::function<void(Message const&)> const& onMessage) {
    Arrival arrival(stream.size(), options.arrive);
    std::size_t offset = 0;
    for (std::size_t index = 1; offset < stream.size(); ++index) {
        Message message;
        message.index = index;
        message.offset = offset;
        message.kind = options.kind == KindChoice::Request    ? Kind::Request
                       : options.kind == KindChoice::Response ? Kind::Response
                       : LooksLikeResponse(stream, offset)    ? Kind::Response
                                                              : Kind::Request;
        Failure failure{index, offset, message.kind, false, {}};
        if (!ReadHead(stream, arrival, options, message, failure)) {
            return failure;
        }
        std::size_t const bodyStart = offset + message.headLength;
        std::size_t contentLength = 0;
        if (!FindFraming(message, contentLength, failure)) {
            return failure;
        }
        std::size_t next = bodyStart;
        switch (message.framing) {
        case Framing::None:
            break;
        case Framing::ContentLength:
            if (stream.size() - bodyStart < contentLength) {
                failure.cutShort = true;
                failure.what = "the body is cut short: " + std::to_string(contentLength) +
                               " bytes announced, " + std::to_string(stream.size() - bodyStart) +
                               " there";
                return failure;
            }
            message.body = stream.substr(bodyStart, contentLength);
            next = bodyStart + contentLength;
            break;
        case Framing::Chunked:
            if (!ReadChunked(stream, arrival, bodyStart, message, next, failure)) {
                return failure;
            }
            break;
        case Framing::UntilClose:
            message.body = stream.substr(bodyStart);
            next = stream.size();
            break;
        }
        onMessage(message);
        offset = next;
    }
    return std::nullopt;
}

} // namespace Kelo::Inspect
