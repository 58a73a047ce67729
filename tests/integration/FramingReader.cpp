// Reads a stream of requests from standard input as a server on the library does: through a
// RequestReader with its default options, the bytes handed over whole or, with `--arrive N`,
// N at a time as a connection would deliver them (the unused bytes kept at the front, the new
// ones appended), until the stream ends, a request fails, one asks to close, or the
// connection becomes a tunnel. The framing of each head must be the same on the record
// normalised by TolowerAndSortHeaders. With `--responses METHODS`, reads responses as a
// client does, through a ResponseReader: the n-th final response answers the n-th of the
// comma-separated METHODS (the last one repeating), and interim responses count as messages
// of their own. Prints one JSON object:
//
//   {"messages": [{"method": HEX, "target": HEX,        (requests)
//                  "status": N, "reason": HEX,          (responses)
//                  "headers": [[NAME, VALUE], ...], "trailers": [[NAME, VALUE], ...],
//                  "headEnd": N, "bodyEnd": N, "framing": NAME, "body": HEX}, ...],
//    "end": "complete" | "closed" | "tunnel" | "incomplete head" | "incomplete body" |
//           "malformed head" | "invalid framing: FAULT" | "malformed chunked body" |
//           "error: READ-ERROR"}
//
// where names and values are HEX, offsets count from the start of the stream, and "closed"
// and "tunnel" say that bytes may follow which are not HTTP/1.x of this connection ("closed"
// also when the reader refused bytes after such a message). Exits 0; 1 when the normalised
// record's framing differs or a reader breaks its contract; 2 on a bad argument.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/utility/string_view.hpp>

#include <picohttp/Hex.hpp>
#include <picohttp/MessageFraming.hpp>
#include <picohttp/MessageReader.hpp>
#include <picohttp/PhrParse.hpp>
#include <picohttp/TolowerAndSortHeaders.hpp>

namespace {

using namespace Kelo::Transport::PicoHttp;

bool Same(MessageFraming const& a, MessageFraming const& b) {
    return std::tie(a.body, a.fault, a.length, a.keepAlive, a.upgrade) ==
           std::tie(b.body, b.fault, b.length, b.keepAlive, b.upgrade);
}

std::string Hex(char const* data, std::size_t size) {
    return HexOf(boost::string_view(size == 0 ? "" : data, size));
}

std::string FieldsJson(PhrHeaders const& fields) {
    std::string json = "[";
    for (std::size_t i = 0; i < fields.count; ++i) {
        PhrHeader const& field = fields.entries[i];
        json += i == 0 ? "" : ",";
        json += "[\"" + Hex(field.name, field.nameLen) + "\",\"" +
                Hex(field.value, field.valueLen) + "\"]";
    }
    return json + "]";
}

std::string StartJson(PhrRequest const& request) {
    return "\"method\":\"" + Hex(request.method, request.methodLen) + "\",\"target\":\"" +
           Hex(request.path, request.pathLen) + "\",\"headers\":" + FieldsJson(request.headers);
}

std::string StartJson(PhrResponse const& response) {
    return "\"status\":" + std::to_string(response.status) + ",\"reason\":\"" +
           Hex(response.reason, response.reasonLen) +
           "\",\"headers\":" + FieldsJson(response.headers);
}

// The framing of a head after normalisation, on a copy of its bytes (the empty lines the
// reader skipped before it dropped).
template <typename Record, typename... Method>
MessageFraming NormalisedFraming(std::string copy, Method... method) {
    copy.erase(0, copy.find_first_not_of("\r\n"));
    auto record = std::make_unique<Record>();
    PhrParse(boost::asio::buffer(copy), *record, 0);
    TolowerAndSortHeaders(record->headers);
    return FramingOf(*record, method...);
}

// The end of the stream as the peer tests word it.
std::string EndOf(ReadError error, MessageFraming const& framing, bool inBody) {
    switch (error) {
    case ReadError::MalformedHead:
        return "malformed head";
    case ReadError::InvalidFraming:
        return std::string("invalid framing: ") + NameOf(framing.fault);
    case ReadError::MalformedBody:
        return "malformed chunked body";
    case ReadError::CutShort:
        return inBody ? "incomplete body" : "incomplete head";
    case ReadError::DataAfterClose:
        return "closed";
    default:
        return std::string("error: ") + NameOf(error);
    }
}

// The requests' side: the reader and its record.
class RequestSide {
public:
    ReadStep Read(std::string& bytes, PhrHeaders* trailers) {
        return reader_.Read(boost::asio::buffer(bytes), *record_, trailers);
    }
    ReadStep Finish(std::string& bytes) {
        return reader_.Finish(boost::asio::buffer(bytes), *record_);
    }
    MessageFraming const& framing() const { return reader_.framing(); }
    ReadError error() const { return reader_.error(); }
    PhrRequest const& record() const { return *record_; }
    MessageFraming Normalised(std::string head) const {
        return NormalisedFraming<PhrRequest>(std::move(head));
    }
    void Ended() {}

private:
    RequestReader reader_;
    std::unique_ptr<PhrRequest> record_ = std::make_unique<PhrRequest>();
};

// The responses' side: the reader, its record, and the methods the responses answer.
class ResponseSide {
public:
    explicit ResponseSide(std::vector<std::string> methods) : methods_(std::move(methods)) {}

    ReadStep Read(std::string& bytes, PhrHeaders* trailers) {
        return reader_.Read(boost::asio::buffer(bytes), *record_, Method(), trailers);
    }
    ReadStep Finish(std::string& bytes) {
        return reader_.Finish(boost::asio::buffer(bytes), *record_, Method());
    }
    MessageFraming const& framing() const { return reader_.framing(); }
    ReadError error() const { return reader_.error(); }
    PhrResponse const& record() const { return *record_; }
    MessageFraming Normalised(std::string head) const {
        return NormalisedFraming<PhrResponse>(std::move(head), Method());
    }
    void Ended() { ++ended_; }

private:
    boost::string_view Method() const { return methods_[std::min(ended_, methods_.size() - 1)]; }

    std::vector<std::string> methods_;
    ResponseReader reader_;
    std::unique_ptr<PhrResponse> record_ = std::make_unique<PhrResponse>();
    std::size_t ended_ = 0;
};

template <typename Side>
class Reader {
public:
    Reader(Side side, std::string stream, std::size_t arrive)
        : side_(std::move(side)), stream_(std::move(stream)), arrive_(arrive) {}

    // Reads every message; false when the normalised framing differed from the reader's, or
    // the reader broke its contract.
    bool Run() {
        // What the connection has delivered and the reader not used, at the front.
        std::string unused;
        std::size_t delivered = 0;
        bool inBody = false;
        for (;;) {
            bool const closed = delivered == stream_.size() && pendingNeedMore_;
            ReadStep const step =
                closed ? side_.Finish(unused) : side_.Read(unused, trailers_.get());
            switch (step.event) {
            case ReadEvent::NeedMore:
                if (closed) {
                    std::fprintf(stderr, "Finish gave NeedMore\n");
                    return false;
                }
                pendingNeedMore_ = delivered == stream_.size();
                break;
            case ReadEvent::Interim:
                // An interim response has no body: a message of its own.
                StartMessage(offset_ + step.used, BodyFraming::None);
                EndMessage(offset_ + step.used, false);
                break;
            case ReadEvent::Head:
                if (!Same(side_.framing(), side_.Normalised(unused.substr(0, step.used)))) {
                    std::fprintf(stderr,
                                 "message at byte %zu: the normalised record's framing "
                                 "differs\n",
                                 offset_);
                    return false;
                }
                StartMessage(offset_ + step.used, side_.framing().body);
                inBody = true;
                break;
            case ReadEvent::Data:
                body_.append(step.data.data(), step.data.size());
                break;
            case ReadEvent::End:
                EndMessage(offset_ + step.used, side_.framing().body == BodyFraming::Chunked);
                side_.Ended();
                inBody = false;
                break;
            case ReadEvent::Paused:
                return Print("tunnel");
            case ReadEvent::Closed:
                return Print(side_.framing().keepAlive || messages_.empty() ? "complete"
                                                                            : "closed");
            case ReadEvent::Error:
                return Print(EndOf(side_.error(), side_.framing(), inBody));
            }
            unused.erase(0, step.used);
            offset_ += step.used;
            if (step.event == ReadEvent::NeedMore && delivered < stream_.size()) {
                std::size_t const portion = std::min(arrive_, stream_.size() - delivered);
                unused.append(stream_, delivered, portion);
                delivered += portion;
                pendingNeedMore_ = false;
            }
        }
    }

private:
    void StartMessage(std::size_t headEnd, BodyFraming body) {
        message_ = "{" + StartJson(side_.record()) + ",\"headEnd\":" + std::to_string(headEnd) +
                   ",\"framing\":\"" + NameOf(body) + "\"";
        body_.clear();
    }

    void EndMessage(std::size_t bodyEnd, bool chunked) {
        messages_ += messages_.empty() ? "" : ",";
        messages_ += message_ + ",\"trailers\":" + (chunked ? FieldsJson(*trailers_) : "[]") +
                     ",\"bodyEnd\":" + std::to_string(bodyEnd) + ",\"body\":\"" +
                     Hex(body_.data(), body_.size()) + "\"}";
    }

    bool Print(std::string const& end) const {
        std::cout << "{\"messages\":[" << messages_ << "],\"end\":\"" << end << "\"}\n";
        return true;
    }

    Side side_;
    std::string stream_;
    std::size_t arrive_;
    std::unique_ptr<PhrHeaders> trailers_ = std::make_unique<PhrHeaders>();
    // Bytes of the stream the reader has used.
    std::size_t offset_ = 0;
    // The reader asked for more after the whole stream was delivered: the peer has closed.
    bool pendingNeedMore_ = false;
    std::string message_;
    std::string body_;
    std::string messages_;
};

int Usage(char const* problem) {
    std::fprintf(stderr,
                 "framing-reader: %s\nusage: framing-reader [--arrive BYTES] "
                 "[--responses METHOD[,METHOD...]] < STREAM\n",
                 problem);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t arrive = 0;
    std::vector<std::string> methods;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 == argc) {
            return Usage("an option without its value");
        }
        char const* const value = argv[i + 1];
        if (std::strcmp(argv[i], "--arrive") == 0) {
            char* end = nullptr;
            unsigned long long const parsed = std::strtoull(value, &end, 10);
            if (*value < '1' || *value > '9' || *end != '\0' || parsed > (1ULL << 30)) {
                return Usage("--arrive takes a byte count from 1 to 2^30");
            }
            arrive = static_cast<std::size_t>(parsed);
        } else if (std::strcmp(argv[i], "--responses") == 0) {
            std::string const list = value;
            for (std::size_t start = 0; start <= list.size();) {
                std::size_t const comma = std::min(list.find(',', start), list.size());
                methods.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
            if (std::any_of(methods.begin(), methods.end(),
                            [](std::string const& method) { return method.empty(); })) {
                return Usage("--responses takes methods separated by commas, none empty");
            }
        } else {
            return Usage("an unknown option");
        }
    }
    std::string stream(std::istreambuf_iterator<char>(std::cin), {});
    if (arrive == 0) {
        arrive = stream.size() + 1;
    }
    if (methods.empty()) {
        return Reader(RequestSide{}, std::move(stream), arrive).Run() ? 0 : 1;
    }
    return Reader(ResponseSide(std::move(methods)), std::move(stream), arrive).Run() ? 0 : 1;
}
