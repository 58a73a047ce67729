// Reads a stream of requests from standard input as a server on the library would: each head
// through PhrParse, its framing through FramingOf (which must answer the same on the record
// normalised by TolowerAndSortHeaders), a Length body by its length and a Chunked body through
// PhrChunkedDecoder, trailer section included; then the next request, until the stream ends,
// a request fails, one asks to close, or the connection becomes a tunnel. Prints one JSON
// object:
//
//   {"messages": [{"method": HEX, "target": HEX, "headEnd": N, "bodyEnd": N,
//                  "framing": NAME, "body": HEX}, ...],
//    "end": "complete" | "closed" | "tunnel" | "incomplete head" | "malformed head" |
//           "invalid framing: FAULT" | "incomplete body" | "malformed chunked body"}
//
// where offsets count from the start of the stream, and "closed" and "tunnel" say that bytes
// may follow which are not HTTP/1.x of this connection. Exits 0, or 1 when the normalised
// record's framing differs.

#include <cstddef>
#include <cstdio>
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
#include <picohttp/PhrChunkedDecoder.hpp>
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

class Reader {
public:
    explicit Reader(std::string stream) : stream_(std::move(stream)) {}

    // Reads every request; false when the normalised framing differed from the parsed one.
    bool Run() {
        std::size_t offset = 0;
        while (offset < stream_.size()) {
            auto request = std::make_unique<PhrRequest>();
            boost::asio::const_buffer const rest(stream_.data() + offset, stream_.size() - offset);
            int const head = PhrParse(rest, *request, 0);
            if (head <= 0) {
                return Finish(head == -2 ? "incomplete head" : "malformed head");
            }
            MessageFraming const framing = FramingOf(*request);
            if (!Same(framing, NormalisedFraming(offset, static_cast<std::size_t>(head)))) {
                std::fprintf(stderr,
                             "message at byte %zu: the normalised record's framing "
                             "differs\n",
                             offset);
                return false;
            }
            if (framing.body == BodyFraming::Invalid) {
                return Finish(std::string("invalid framing: ") + NameOf(framing.fault));
            }
            std::size_t const headEnd = offset + static_cast<std::size_t>(head);
            std::size_t bodyEnd = headEnd;
            std::string body;
            if (framing.body == BodyFraming::Length) {
                if (stream_.size() - headEnd < framing.length) {
                    return Finish("incomplete body");
                }
                bodyEnd = headEnd + static_cast<std::size_t>(framing.length);
                body = stream_.substr(headEnd, bodyEnd - headEnd);
            } else if (framing.body == BodyFraming::Chunked) {
                body = stream_.substr(headEnd);
                PhrChunkedDecoder decoder(true);
                auto const [after, decoded] = decoder.Decode(boost::asio::buffer(body));
                if (after == -1) {
                    return Finish("malformed chunked body");
                }
                if (after == -2) {
                    return Finish("incomplete body");
                }
                bodyEnd = stream_.size() - static_cast<std::size_t>(after);
                body.resize(decoded);
            }
            AddMessage(*request, headEnd, bodyEnd, framing, body);
            if (framing.upgrade) {
                return Finish("tunnel");
            }
            if (!framing.keepAlive) {
                return Finish("closed");
            }
            offset = bodyEnd;
        }
        return Finish("complete");
    }

private:
    // The framing of the same head after normalisation, on a copy of its bytes.
    MessageFraming NormalisedFraming(std::size_t offset, std::size_t head) const {
        std::string copy = stream_.substr(offset, head);
        auto request = std::make_unique<PhrRequest>();
        PhrParse(boost::asio::buffer(copy), *request, 0);
        TolowerAndSortHeaders(request->headers);
        return FramingOf(*request);
    }

    void AddMessage(PhrRequest const& request, std::size_t headEnd, std::size_t bodyEnd,
                    MessageFraming const& framing, std::string const& body) {
        messages_ += messages_.empty() ? "" : ",";
        messages_ +=
            "{\"method\":\"" + Hex(request.method, request.methodLen) + "\",\"target\":\"" +
            Hex(request.path, request.pathLen) + "\",\"headEnd\":" + std::to_string(headEnd) +
            ",\"bodyEnd\":" + std::to_string(bodyEnd) + ",\"framing\":\"" + NameOf(framing.body) +
            "\",\"body\":\"" + Hex(body.data(), body.size()) + "\"}";
    }

    bool Finish(std::string const& end) const {
        std::cout << "{\"messages\":[" << messages_ << "],\"end\":\"" << end << "\"}\n";
        return true;
    }

    std::string stream_;
    std::string messages_;
};

} // namespace

int main() {
    std::string stream(std::istreambuf_iterator<char>(std::cin), {});
    return Reader(std::move(stream)).Run() ? 0 : 1;
}
