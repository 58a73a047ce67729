// Reads a stream of requests from standard input as a server on the library does: through a
// RequestReader with its default options, the bytes handed over whole or, with `--arrive N`,
// N at a time as a connection would deliver them (the unused bytes kept at the front, the new
// ones appended), until the stream ends, a request fails, one asks to close, or the
// connection becomes a tunnel. The framing of each head must be the same on the record
// normalised by TolowerAndSortHeaders. Prints one JSON object:
//
//   {"messages": [{"method": HEX, "target": HEX, "headers": [[NAME, VALUE], ...],
//                  "trailers": [[NAME, VALUE], ...], "headEnd": N, "bodyEnd": N,
//                  "framing": NAME, "body": HEX}, ...],
//    "end": "complete" | "closed" | "tunnel" | "incomplete head" | "incomplete body" |
//           "malformed head" | "invalid framing: FAULT" | "malformed chunked body" |
//           "error: READ-ERROR"}
//
// where names and values are HEX, offsets count from the start of the stream, and "closed"
// and "tunnel" say that bytes may follow which are not HTTP/1.x of this connection ("closed"
// also when the reader refused bytes after such a request). Exits 0; 1 when the normalised
// record's framing differs; 2 on a bad argument.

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

// The framing of a head after normalisation, on a copy of its bytes (the empty lines the
// reader skipped before it dropped).
MessageFraming NormalisedFraming(std::string copy) {
    copy.erase(0, copy.find_first_not_of("\r\n"));
    auto request = std::make_unique<PhrRequest>();
    PhrParse(boost::asio::buffer(copy), *request, 0);
    TolowerAndSortHeaders(request->headers);
    return FramingOf(*request);
}

// The end of the stream as the framing-peer test words it.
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

class Reader {
public:
    Reader(std::string stream, std::size_t arrive) : stream_(std::move(stream)), arrive_(arrive) {}

    // Reads every request; false when the normalised framing differed from the reader's.
    bool Run() {
        // What the connection has delivered and the reader not used, at the front.
        std::string unused;
        std::size_t delivered = 0;
        bool inBody = false;
        for (;;) {
            ReadStep step{ReadEvent::NeedMore, 0, {}};
            bool const closed = delivered == stream_.size() && pendingNeedMore_;
            if (closed) {
                step = reader_.Finish(boost::asio::buffer(unused), *request_);
            } else {
                step = reader_.Read(boost::asio::buffer(unused), *request_, trailers_.get());
            }
            if (closed && step.event != ReadEvent::Closed && step.event != ReadEvent::Error) {
                std::fprintf(stderr, "Finish gave %s\n", NameOf(step.event));
                return false;
            }
            switch (step.event) {
            case ReadEvent::NeedMore:
                pendingNeedMore_ = delivered == stream_.size();
                break;
            case ReadEvent::Head:
                if (!Same(reader_.framing(), NormalisedFraming(unused.substr(0, step.used)))) {
                    std::fprintf(stderr,
                                 "request at byte %zu: the normalised record's framing "
                                 "differs\n",
                                 offset_);
                    return false;
                }
                StartMessage(offset_ + step.used);
                inBody = true;
                break;
            case ReadEvent::Data:
                body_.append(step.data.data(), step.data.size());
                break;
            case ReadEvent::End:
                EndMessage(offset_ + step.used);
                inBody = false;
                break;
            case ReadEvent::Paused:
                return Print("tunnel");
            case ReadEvent::Closed:
                return Print(reader_.framing().keepAlive || messages_.empty() ? "complete"
                                                                              : "closed");
            case ReadEvent::Error:
                return Print(EndOf(reader_.error(), reader_.framing(), inBody));
            case ReadEvent::Interim:
                std::fprintf(stderr, "a request reader gave Interim\n");
                return false;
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
    void StartMessage(std::size_t headEnd) {
        PhrRequest const& request = *request_;
        message_ = "{\"method\":\"" + Hex(request.method, request.methodLen) + "\",\"target\":\"" +
                   Hex(request.path, request.pathLen) +
                   "\",\"headers\":" + FieldsJson(request.headers) +
                   ",\"headEnd\":" + std::to_string(headEnd) + ",\"framing\":\"" +
                   NameOf(reader_.framing().body) + "\"";
        body_.clear();
    }

    void EndMessage(std::size_t bodyEnd) {
        bool const chunked = reader_.framing().body == BodyFraming::Chunked;
        messages_ += messages_.empty() ? "" : ",";
        messages_ += message_ + ",\"trailers\":" + (chunked ? FieldsJson(*trailers_) : "[]") +
                     ",\"bodyEnd\":" + std::to_string(bodyEnd) + ",\"body\":\"" +
                     Hex(body_.data(), body_.size()) + "\"}";
    }

    bool Print(std::string const& end) const {
        std::cout << "{\"messages\":[" << messages_ << "],\"end\":\"" << end << "\"}\n";
        return true;
    }

    std::string stream_;
    std::size_t arrive_;
    RequestReader reader_;
    std::unique_ptr<PhrRequest> request_ = std::make_unique<PhrRequest>();
    std::unique_ptr<PhrHeaders> trailers_ = std::make_unique<PhrHeaders>();
    // Bytes of the stream the reader has used.
    std::size_t offset_ = 0;
    // The reader asked for more after the whole stream was delivered: the peer has closed.
    bool pendingNeedMore_ = false;
    std::string message_;
    std::string body_;
    std::string messages_;
};

} // namespace

int main(int argc, char** argv) {
    std::size_t arrive = 0;
    if (argc == 3 && std::strcmp(argv[1], "--arrive") == 0) {
        char* end = nullptr;
        unsigned long long const parsed = std::strtoull(argv[2], &end, 10);
        if (*argv[2] < '1' || *argv[2] > '9' || *end != '\0' || parsed > (1ULL << 30)) {
            std::fprintf(stderr,
                         "framing-reader: --arrive takes a byte count from 1 to 2^30, "
                         "not '%s'\n",
                         argv[2]);
            return 2;
        }
        arrive = static_cast<std::size_t>(parsed);
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: framing-reader [--arrive BYTES] < STREAM\n");
        return 2;
    }
    std::string stream(std::istreambuf_iterator<char>(std::cin), {});
    if (arrive == 0) {
        arrive = stream.size() + 1;
    }
    return Reader(std::move(stream), arrive).Run() ? 0 : 1;
}
