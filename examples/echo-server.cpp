// An HTTP/1.1 echo server on loopback, built on the library. It reads requests from any
// number of connections, parses each head incrementally as bytes arrive, normalises the
// headers, walks them through the message interface, reads the body (chunked, decoded in
// place portion by portion, or of a Content-Length), and answers with a JSON echo of what it
// understood, itself sent chunked:
//
//   {"method": ..., "path": ..., "headers": [[name, value], ...] (the walk, pseudo-headers
//    first), "bodyLength": N, "bodySha256": "<hex>"}
//
// Connections stay open (keep-alive) and pipelined requests are answered in order. It binds
// 127.0.0.1 (or ::1 with --ipv6) on a port chosen by the system, prints "port N" on stdout,
// and stops by itself once no connection has shown any activity for --idle-seconds (default
// 30).
//
// Usage: echo-server [--ipv6] [--idle-seconds N]

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <boost/algorithm/string/predicate.hpp>
#include <netinet/in.h>
#include <poll.h>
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
#include "Sha256.hpp"

namespace {

using namespace Kelo::Transport::PicoHttp;

constexpr std::size_t MaxHead = std::size_t{64} * 1024;
constexpr std::size_t MaxBody = std::size_t{64} * 1024 * 1024;

struct Connection {
    explicit Connection(int socket) : fd(socket) {}

    int fd;
    std::string input; // received bytes not used up yet
    std::string output;
    bool closeAfterOutput = false;

    // The request under way.
    enum class Phase { Head, ChunkedBody, LengthBody } phase = Phase::Head;
    std::size_t lastLen = 0;
    Kelo::Examples::Json echo; // the echo without the body's fields
    bool keepAlive = true;
    std::string body;
    std::size_t bodyLeft = 0;
    std::optional<PhrChunkedDecoder> decoder;
};

void Respond(Connection& connection, int status, std::string const& reason,
             std::string const& json) {
    std::string& out = connection.output;
    out += "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    out += "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n";
    if (!connection.keepAlive) {
        out += "Connection: close\r\n";
    }
    out += "\r\n";
    // Several chunks, so that clients reassemble a body from more than one.
    for (std::size_t at = 0; at < json.size(); at += 200) {
        std::string const chunk = json.substr(at, 200);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        out += size + chunk + "\r\n";
    }
    out += "0\r\n\r\n";
    if (!connection.keepAlive) {
        connection.closeAfterOutput = true;
    }
}

void Fail(Connection& connection, int status, std::string const& reason) {
    connection.keepAlive = false;
    Kelo::Examples::Json const json{{"error", Kelo::Examples::Latin1String(reason)}};
    Respond(connection, status, reason, Kelo::Examples::AsciiText(json));
    connection.input.clear();
}

void FinishRequest(Connection& connection) {
    Kelo::Examples::Json json = std::move(connection.echo);
    json["bodyLength"] = connection.body.size();
    json["bodySha256"] = HexOf(Kelo::Examples::Sha256(connection.body));
    Respond(connection, 200, "OK", Kelo::Examples::AsciiText(json));
    connection.phase = Connection::Phase::Head;
    connection.lastLen = 0;
    connection.body.clear();
    connection.decoder.reset();
}

// Parses the head at the start of the input; false when more bytes are needed.
bool ReadHead(Connection& connection) {
    auto outer = std::make_shared<ServerDetail::Request>();
    PhrRequest& record = outer->record;
    int const result = PhrParse(boost::asio::buffer(connection.input), record, connection.lastLen);
    if (result == -2) {
        if (connection.input.size() > MaxHead) {
            Fail(connection, 431, "Request Header Fields Too Large");
        }
        connection.lastLen = connection.input.size();
        return false;
    }
    if (result == -1) {
        Fail(connection, 400, "Bad Request");
        return false;
    }

    TolowerAndSortHeaders(record.headers);
    HttpRequest const message(outer);
    Kelo::Examples::Json json{
        {"method",
         Kelo::Examples::Latin1String(boost::string_view(record.method, record.methodLen))},
        {"path", Kelo::Examples::Latin1String(boost::string_view(record.path, record.pathLen))}};
    Kelo::Examples::Json pairs = Kelo::Examples::Json::array();

    bool chunked = false;
    bool expectContinue = false;
    std::optional<std::size_t> contentLength;
    connection.keepAlive = record.minorVersion >= 1;
    auto& headers = message.headers();
    for (; !headers.empty(); headers.popFront()) {
        auto const& header = headers.front();
        pairs.push_back({Kelo::Examples::Latin1String(header.name()),
                         Kelo::Examples::Latin1String(header.value())});
        // Names are lower case after normalisation.
        if (header.name() == "transfer-encoding") {
            chunked = boost::algorithm::iends_with(header.value(), "chunked");
        } else if (header.name() == "content-length") {
            contentLength = std::strtoull(std::string(header.value()).c_str(), nullptr, 10);
        } else if (header.name() == "connection") {
            if (boost::algorithm::iequals(header.value(), "close")) {
                connection.keepAlive = false;
            } else if (boost::algorithm::iequals(header.value(), "keep-alive")) {
                connection.keepAlive = true;
            }
        } else if (header.name() == "expect") {
            expectContinue = boost::algorithm::iequals(header.value(), "100-continue");
        }
    }
    json["headers"] = std::move(pairs);
    connection.echo = std::move(json);
    // The views into the input are no longer needed: the head's bytes can go.
    connection.input.erase(0, static_cast<std::size_t>(result));

    if (chunked) {
        connection.phase = Connection::Phase::ChunkedBody;
        connection.decoder.emplace(true);
    } else if (contentLength && *contentLength > 0) {
        if (*contentLength > MaxBody) {
            Fail(connection, 413, "Payload Too Large");
            return false;
        }
        connection.phase = Connection::Phase::LengthBody;
        connection.bodyLeft = *contentLength;
    } else {
        FinishRequest(connection);
        return true;
    }
    if (expectContinue && connection.input.empty()) {
        connection.output += "HTTP/1.1 100 Continue\r\n\r\n";
    }
    return true;
}

// Decodes the chunked bytes received so far; false when more bytes are needed.
bool ReadChunkedBody(Connection& connection) {
    if (connection.input.empty()) {
        return false;
    }
    auto const [result, decoded] =
        connection.decoder->Decode(boost::asio::buffer(connection.input));
    connection.body.append(connection.input, 0, decoded);
    if (result == -1) {
        Fail(connection, 400, "Bad Request");
        return false;
    }
    if (connection.body.size() > MaxBody) {
        Fail(connection, 413, "Payload Too Large");
        return false;
    }
    if (result == -2) {
        // Every byte given was used up.
        connection.input.clear();
        return false;
    }
    // What follows the body (the next pipelined request) stands behind the decoded data.
    connection.input = connection.input.substr(decoded, static_cast<std::size_t>(result));
    FinishRequest(connection);
    return true;
}

bool ReadLengthBody(Connection& connection) {
    std::size_t const take = std::min(connection.bodyLeft, connection.input.size());
    connection.body.append(connection.input, 0, take);
    connection.input.erase(0, take);
    connection.bodyLeft -= take;
    if (connection.bodyLeft > 0) {
        return false;
    }
    FinishRequest(connection);
    return true;
}

// Handles every complete request in the input, in order.
void Process(Connection& connection) {
    bool progress = true;
    while (progress && !connection.closeAfterOutput) {
        switch (connection.phase) {
        case Connection::Phase::Head:
            progress = !connection.input.empty() && ReadHead(connection);
            break;
        case Connection::Phase::ChunkedBody:
            progress = ReadChunkedBody(connection);
            break;
        case Connection::Phase::LengthBody:
            progress = ReadLengthBody(connection);
            break;
        }
    }
}

int Listen(bool ipv6) {
    int const fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        std::perror("socket");
        std::exit(1);
    }
    int const on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in4;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    unsigned const port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    std::printf("port %u\n", port);
    std::fflush(stdout);
    return fd;
}

int Serve(int argc, char** argv) {
    bool ipv6 = false;
    int idleSeconds = 30;
    for (int i = 1; i < argc; ++i) {
        std::string const argument = argv[i];
        if (argument == "--ipv6") {
            ipv6 = true;
        } else if (argument == "--idle-seconds" && i + 1 < argc) {
            idleSeconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: echo-server [--ipv6] [--idle-seconds N]\n");
            return 2;
        }
    }
    int const listener = Listen(ipv6);
    std::list<Connection> connections;
    auto lastActivity = std::chrono::steady_clock::now();

    while (std::chrono::steady_clock::now() - lastActivity < std::chrono::seconds(idleSeconds)) {
        std::vector<pollfd> polled{{listener, POLLIN, 0}};
        for (auto const& connection : connections) {
            short const events = connection.output.empty() ? POLLIN : POLLIN | POLLOUT;
            polled.push_back({connection.fd, events, 0});
        }
        if (poll(polled.data(), polled.size(), 200) <= 0) {
            continue;
        }
        lastActivity = std::chrono::steady_clock::now();
        if ((polled[0].revents & POLLIN) != 0) {
            int const fd = accept(listener, nullptr, nullptr);
            if (fd >= 0) {
                connections.emplace_back(fd);
            }
        }
        auto connection = connections.begin();
        for (std::size_t i = 1; i < polled.size(); ++i) {
            bool closed = false;
            if ((polled[i].revents & POLLOUT) != 0) {
                ssize_t const sent = send(connection->fd, connection->output.data(),
                                          connection->output.size(), MSG_NOSIGNAL);
                if (sent > 0) {
                    connection->output.erase(0, static_cast<std::size_t>(sent));
                } else if (errno != EAGAIN && errno != EINTR) {
                    closed = true;
                }
                closed = closed || (connection->output.empty() && connection->closeAfterOutput);
            }
            if (!closed && (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char bytes[16384];
                ssize_t const received = recv(connection->fd, bytes, sizeof bytes, 0);
                if (received > 0) {
                    connection->input.append(bytes, static_cast<std::size_t>(received));
                    Process(*connection);
                } else if (received == 0 || (errno != EAGAIN && errno != EINTR)) {
                    closed = true;
                }
            }
            if (closed) {
                close(connection->fd);
                connection = connections.erase(connection);
            } else {
                ++connection;
            }
        }
    }
    for (auto const& connection : connections) {
        close(connection.fd);
    }
    close(listener);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return Kelo::Examples::RunReportingErrors("echo-server", [&] { return Serve(argc, argv); });
}
