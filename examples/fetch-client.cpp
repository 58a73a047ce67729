// An HTTP/1.1 client on loopback, built on the library. It fetches the given paths from
// 127.0.0.1:PORT one after the other over one kept-alive connection, parses each response
// head incrementally, normalises it, walks its headers through the message interface, decodes
// a chunked body in place portion by portion (a Content-Length body is read as it is), and
// prints one JSON line per response:
//
//   {"status": N, "reason": ..., "headers": [[name, value], ...], "body": "<hex>",
//    "trailers": [[name, value], ...]}
//
// With --keep-trailer the decoder leaves the trailer section behind the data, and the client
// parses it with phr_parse_headers; without it the decoder drops the trailers and "trailers"
// is empty.
//
// Usage: fetch-client PORT [--keep-trailer] PATH...

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <boost/algorithm/string/predicate.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <picohttp/Hex.hpp>
#include <picohttp/HttpMessage.hpp>
#include <picohttp/PhrChunkedDecoder.hpp>
#include <picohttp/PhrParse.hpp>
#include <picohttp/TolowerAndSortHeaders.hpp>

#include "Json.hpp"
#include "OuterTypes.hpp"
#include "Run.hpp"

namespace {

using namespace Kelo::Transport::PicoHttp;

[[noreturn]] void Die(char const* what) {
    std::fprintf(stderr, "fetch-client: %s\n", what);
    std::exit(1);
}

class Connection {
public:
    explicit Connection(unsigned port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            Die("cannot connect");
        }
    }
    ~Connection() { close(fd_); }
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    void Send(std::string const& bytes) const {
        if (send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(bytes.size())) {
            Die("cannot send");
        }
    }

    // Appends what arrives next to `input`.
    void Receive(std::string& input) const {
        char bytes[16384];
        ssize_t const received = recv(fd_, bytes, sizeof bytes, 0);
        if (received <= 0) {
            Die("connection closed before the response was complete");
        }
        input.append(bytes, static_cast<std::size_t>(received));
    }

private:
    int fd_;
};

Kelo::Examples::Json Pair(boost::string_view name, boost::string_view value) {
    return {Kelo::Examples::Latin1String(name), Kelo::Examples::Latin1String(value)};
}

// Reads one response from `connection`; `input` holds bytes received and not used up yet.
std::string Fetch(Connection const& connection, std::string& input, bool keepTrailer) {
    auto outer = std::make_shared<ClientDetail::Response>();
    PhrResponse& record = outer->record;
    std::size_t lastLen = 0;
    int headLength = 0;
    while ((headLength = PhrParse(boost::asio::buffer(input), record, lastLen)) == -2) {
        lastLen = input.size();
        connection.Receive(input);
    }
    if (headLength < 0) {
        Die("malformed response head");
    }
    TolowerAndSortHeaders(record.headers);

    Kelo::Examples::Json json{{"status", record.status},
                              {"reason", Kelo::Examples::Latin1String(
                                             boost::string_view(record.reason, record.reasonLen))}};
    Kelo::Examples::Json headerPairs = Kelo::Examples::Json::array();
    bool chunked = false;
    std::optional<std::size_t> contentLength;
    HttpResponse const message(outer);
    auto& headers = message.headers();
    for (; !headers.empty(); headers.popFront()) {
        auto const& header = headers.front();
        headerPairs.push_back(Pair(header.name(), header.value()));
        if (header.name() == "transfer-encoding") {
            chunked = boost::algorithm::iends_with(header.value(), "chunked");
        } else if (header.name() == "content-length") {
            contentLength = std::strtoull(std::string(header.value()).c_str(), nullptr, 10);
        }
    }
    json["headers"] = std::move(headerPairs);
    input.erase(0, static_cast<std::size_t>(headLength));

    std::string body;
    Kelo::Examples::Json trailers = Kelo::Examples::Json::array();
    if (chunked) {
        PhrChunkedDecoder decoder(!keepTrailer);
        while (true) {
            auto const [result, decoded] = decoder.Decode(boost::asio::buffer(input));
            body.append(input, 0, decoded);
            if (result == -1) {
                Die("malformed chunked body");
            }
            if (result >= 0) {
                input = input.substr(decoded, static_cast<std::size_t>(result));
                break;
            }
            input.clear();
            connection.Receive(input);
        }
        if (keepTrailer) {
            // The trailer section, in the form of header lines and an empty line.
            std::vector<phr_header> lines(64);
            std::size_t count = 0;
            std::size_t seen = 0;
            int length = 0;
            while (true) {
                count = lines.size();
                length = phr_parse_headers(input.data(), input.size(), lines.data(), &count, seen);
                if (length != -2) {
                    break;
                }
                seen = input.size();
                connection.Receive(input);
            }
            if (length < 0) {
                Die("malformed trailer section");
            }
            for (std::size_t i = 0; i < count; ++i) {
                trailers.push_back(Pair(boost::string_view(lines[i].name, lines[i].name_len),
                                        boost::string_view(lines[i].value, lines[i].value_len)));
            }
            input.erase(0, static_cast<std::size_t>(length));
        }
    } else {
        std::size_t const length = contentLength.value_or(0);
        while (input.size() < length) {
            connection.Receive(input);
        }
        body = input.substr(0, length);
        input.erase(0, length);
    }
    json["body"] = HexOf(body);
    json["trailers"] = std::move(trailers);
    return Kelo::Examples::AsciiText(json);
}

int FetchAll(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fetch-client PORT [--keep-trailer] PATH...\n");
        return 2;
    }
    unsigned const port = static_cast<unsigned>(std::atoi(argv[1]));
    int first = 2;
    bool const keepTrailer = std::string(argv[2]) == "--keep-trailer";
    if (keepTrailer) {
        ++first;
    }
    Connection const connection(port);
    std::string input;
    for (int i = first; i < argc; ++i) {
        connection.Send(std::string("GET ") + argv[i] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::printf("%s\n", Fetch(connection, input, keepTrailer).c_str());
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return Kelo::Examples::RunReportingErrors("fetch-client", [&] { return FetchAll(argc, argv); });
}
