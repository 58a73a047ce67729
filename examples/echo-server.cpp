// An HTTP/1.1 echo server on loopback, built on the library, that trusts its clients with
// nothing. It reads requests from any number of connections, parses each head incrementally
// as bytes arrive, frames the body by FramingOf, normalises the headers, walks them through the
// message interface, reads the body (chunked, decoded in place piece by piece, or of a
// Content-Length) into a SHA-256 without holding it, and answers with a JSON echo of what it
// understood:
//
//   {"method": ..., "path": ..., "headers": [[name, value], ...] (the walk, pseudo-headers
//    first), "bodyLength": N, "bodySha256": "<hex>"}
//
// sent chunked to HTTP/1.1 clients and with a Content-Length to HTTP/1.0 ones. Connections
// stay open while FramingOf says they persist, and pipelined requests are answered in order.
//
// Every fault ends the connection after one answer: 400 for a malformed head, a framing that
// FramingOf finds invalid (its fault is named in the answer) or a malformed chunked body; 431
// for a head or trailer section over --max-head; 413 for a body over --max-body; 408 when a
// head or a body stops arriving; 501 for CONNECT, since the server does not tunnel. A request
// that asks to upgrade is answered like any other, with Connection: close, and the connection
// then closes: the server does not switch, and what the client may send after the request is
// not HTTP/1.1 that the server could read. The limits and timeouts (see --help) bound the
// memory and the time each connection can take; a connection whose answers are not read
// stops being read itself, and out of connections or descriptors the server stops accepting
// for a while instead of spinning.
//
// It binds 127.0.0.1 (or ::1 with --ipv6) on a port chosen by the system, prints "port N" on
// standard output, and stops by itself once no connection has shown any activity for
// --idle-seconds.

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <arpa/inet.h>
#include <boost/algorithm/string/predicate.hpp>
#include <netinet/in.h>
#include <picohttpparser.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <picohttp/Hex.hpp>
#include <picohttp/HttpMessage.hpp>
#include <picohttp/MessageFraming.hpp>
#include <picohttp/PhrParse.hpp>
#include <picohttp/TolowerAndSortHeaders.hpp>

#include "BodyReader.hpp"
#include "Run.hpp"
#include "Sha256.hpp"
#include "common/CommandLine.hpp"
#include "common/JsonText.hpp"
#include "common/OuterTypes.hpp"

namespace {

using namespace Kelo::Transport::PicoHttp;
using Kelo::Examples::BodyReader;
using Kelo::Examples::Json;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// Bytes taken from a socket at a time.
constexpr std::size_t ReadSize = std::size_t{64} * 1024;
// The buffer capacity an idle connection keeps; more is given back.
constexpr std::size_t KeptCapacity = std::size_t{16} * 1024;
// After its last answer the server stops sending and reads what the client still sends, for
// at most this long and this many bytes, so that closing with unread bytes does not reset the
// connection before the client has read the answer.
constexpr Milliseconds LingerTime{1000};
constexpr std::size_t LingerBytes = std::size_t{1024} * 1024;
// How long accepting pauses when the process is out of descriptors.
constexpr Milliseconds AcceptPause{100};

struct Settings {
    bool ipv6 = false;
    Milliseconds idleStop{30000};
    std::size_t maxHead = std::size_t{16} * 1024;
    std::uint64_t maxBody = std::uint64_t{64} * 1024 * 1024;
    std::size_t maxChunkLine = 4096;
    std::size_t maxOutput = std::size_t{64} * 1024;
    std::size_t maxConnections = 512;
    Milliseconds headerTimeout{10000};
    Milliseconds bodyTimeout{10000};
    Milliseconds keepAliveTimeout{5000};
    Milliseconds sendTimeout{10000};
};

struct Connection {
    Connection(int socket, Clock::time_point now) : fd(socket), waitStart(now), lastSent(now) {}

    enum class Phase {
        Head,     // waiting for a request's head, or reading it
        Body,     // reading a request's body
        Closing,  // the last answer is queued; nothing more is read as requests
        Lingering // the answers are sent and the sending side shut down
    };

    int fd;
    Phase phase = Phase::Head;
    std::string input;           // received bytes not used up yet
    std::string output;          // answers queued, from outputSent on
    std::size_t outputSent = 0;  //
    bool receiveClosed = false;  // the client has shut down its sending side
    std::size_t served = 0;      // requests answered
    Clock::time_point waitStart; // since when the head (or the first byte of it) is awaited
    Clock::time_point lastReceived = waitStart;
    Clock::time_point lastSent;      // the last time output moved, or was queued onto none
    std::size_t lingerDiscarded = 0; //

    // The request under way.
    std::size_t lastLen = 0;
    Json echo; // the echo, without the body's fields
    bool keepAlive = false;
    bool headRequest = false;
    int minorVersion = 1;
    std::optional<BodyReader> body;
    Kelo::Examples::Sha256 digest;

    std::size_t Queued() const { return output.size() - outputSent; }
};

class Server {
public:
    explicit Server(Settings const& settings) : settings_(settings) {}

    int Run() {
        listener_ = Listen();
        auto lastActivity = Clock::now();
        while (Clock::now() - lastActivity < settings_.idleStop) {
            Poll();
            auto const now = Clock::now();
            if (!polled_.empty() && std::any_of(polled_.begin(), polled_.end(),
                                                [](pollfd const& p) { return p.revents != 0; })) {
                lastActivity = now;
            }
            if (polled_[0].revents != 0) {
                Accept(now);
            }
            for (std::size_t i = 1; i < polled_.size(); ++i) {
                if (polled_[i].revents != 0) {
                    Serve(*polledConnections_[i - 1], polled_[i].revents, now);
                }
            }
            for (auto& connection : connections_) {
                CheckTime(connection, now);
            }
            connections_.remove_if([](Connection const& connection) { return connection.fd < 0; });
        }
        for (auto const& connection : connections_) {
            close(connection.fd);
        }
        close(listener_);
        return 0;
    }

private:
    int Listen() const {
        int const fd = socket(settings_.ipv6 ? AF_INET6 : AF_INET,
                              SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        }
        int const on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (settings_.ipv6) {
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
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(fd, SOMAXCONN) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
        }
        unsigned const port =
            ntohs(settings_.ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                 : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        if (std::printf("port %u\n", port) < 0 || std::fflush(stdout) != 0) {
            throw std::runtime_error(std::string("writing the port: ") + std::strerror(errno));
        }
        return fd;
    }

    // Waits for the next event or deadline, with polled_ telling which happened.
    void Poll() {
        auto const now = Clock::now();
        auto wake = now + std::min<Milliseconds>(settings_.idleStop, Milliseconds(1000));
        bool const accepting = connections_.size() < settings_.maxConnections && now >= acceptAt_;
        if (!accepting && now < acceptAt_) {
            wake = std::min(wake, acceptAt_);
        }
        // A negative descriptor is not polled: the listener rests while the server is full.
        polled_.assign(1, pollfd{accepting ? listener_ : -1, POLLIN, 0});
        polledConnections_.clear();
        for (auto& connection : connections_) {
            short events = 0;
            if (WantsInput(connection)) {
                events |= POLLIN;
            }
            if (connection.Queued() > 0) {
                events |= POLLOUT;
            }
            polled_.push_back({connection.fd, events, 0});
            polledConnections_.push_back(&connection);
            wake = std::min(wake, Deadline(connection));
        }
        auto const wait = std::chrono::ceil<Milliseconds>(std::max(wake - now, Clock::duration{}));
        if (poll(polled_.data(), polled_.size(), static_cast<int>(wait.count())) < 0) {
            for (auto& p : polled_) {
                p.revents = 0; // EINTR: nothing happened
            }
        }
    }

    bool WantsInput(Connection const& connection) const {
        if (connection.receiveClosed) {
            return false;
        }
        switch (connection.phase) {
        case Connection::Phase::Head:
        case Connection::Phase::Body:
            // A client that does not read its answers is not read either.
            return connection.Queued() < settings_.maxOutput;
        case Connection::Phase::Closing:
            return false;
        case Connection::Phase::Lingering:
            return true;
        }
        return false;
    }

    // When the connection's current wait runs out.
    Clock::time_point Deadline(Connection const& connection) const {
        auto deadline = Clock::time_point::max();
        if (connection.Queued() > 0) {
            deadline = connection.lastSent + settings_.sendTimeout;
        }
        if (!WantsInput(connection) || connection.phase == Connection::Phase::Closing) {
            return deadline;
        }
        switch (connection.phase) {
        case Connection::Phase::Head:
            if (connection.input.empty() && connection.served > 0) {
                if (connection.Queued() == 0) {
                    deadline = connection.lastSent + settings_.keepAliveTimeout;
                }
            } else {
                deadline = std::min(deadline, connection.waitStart + settings_.headerTimeout);
            }
            break;
        case Connection::Phase::Body:
            deadline = std::min(deadline, connection.lastReceived + settings_.bodyTimeout);
            break;
        case Connection::Phase::Lingering:
            deadline = connection.waitStart + LingerTime;
            break;
        case Connection::Phase::Closing:
            break;
        }
        return deadline;
    }

    void CheckTime(Connection& connection, Clock::time_point now) {
        if (connection.fd < 0 || now < Deadline(connection)) {
            return;
        }
        // A client that does not take its answers gets no more of them.
        bool const answerable =
            connection.Queued() == 0 || now < connection.lastSent + settings_.sendTimeout;
        if (answerable && connection.phase == Connection::Phase::Body) {
            Fail(connection, 408, "Request Timeout",
                 "no body bytes for " + Kelo::Examples::SecondsText(settings_.bodyTimeout) + " s");
        } else if (answerable && connection.phase == Connection::Phase::Head &&
                   !connection.input.empty()) {
            Fail(connection, 408, "Request Timeout",
                 "no complete head within " + Kelo::Examples::SecondsText(settings_.headerTimeout) +
                     " s");
        } else {
            Close(connection); // idle, lingering over, no byte of a request ever came, or no
                               // answer taken
        }
        Flush(connection, now);
    }

    void Accept(Clock::time_point now) {
        while (connections_.size() < settings_.maxConnections) {
            int const fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                connections_.emplace_back(fd, now);
                outOfDescriptors_ = false;
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The pending connections wait in the backlog until a descriptor is free;
                // polling the listener meanwhile would report it ready at once, again and
                // again.
                acceptAt_ = now + AcceptPause;
                if (!outOfDescriptors_) {
                    std::fprintf(stderr, "echo-server: accept: %s; accepting again in %lld ms\n",
                                 std::strerror(errno), static_cast<long long>(AcceptPause.count()));
                    outOfDescriptors_ = true;
                }
            }
            return; // EAGAIN, or a connection that went away before it was taken
        }
    }

    void Serve(Connection& connection, short events, Clock::time_point now) {
        if ((events & (POLLERR | POLLHUP)) != 0 && !WantsInput(connection)) {
            Close(connection); // reset, or shut down both ways: nothing more can be done
            return;
        }
        if ((events & POLLOUT) != 0) {
            Flush(connection, now);
        }
        if (connection.fd >= 0 && (events & POLLIN) != 0 && WantsInput(connection)) {
            Receive(connection, now);
        }
    }

    void Receive(Connection& connection, Clock::time_point now) {
        ssize_t const received = recv(connection.fd, buffer_.data(), buffer_.size(), 0);
        if (received < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                Close(connection);
            }
            return;
        }
        if (connection.phase == Connection::Phase::Lingering) {
            connection.lingerDiscarded += static_cast<std::size_t>(received);
            if (received == 0 || connection.lingerDiscarded > LingerBytes) {
                Close(connection);
            }
            return;
        }
        if (received == 0) {
            // The client sends no more: the requests it sent complete are answered, then the
            // connection closes. A request cut short gets no answer.
            connection.receiveClosed = true;
            Flush(connection, now);
            return;
        }
        if (connection.phase == Connection::Phase::Head && connection.input.empty() &&
            connection.served > 0) {
            connection.waitStart = now; // the first byte of the next head
        }
        connection.lastReceived = now;
        connection.input.append(buffer_.data(), static_cast<std::size_t>(received));
        Process(connection, now);
        Flush(connection, now);
    }

    // Answers every complete request in the input, in order, until the queued answers reach
    // the output limit.
    void Process(Connection& connection, Clock::time_point now) {
        while (connection.Queued() < settings_.maxOutput) {
            if (connection.phase == Connection::Phase::Head) {
                if (connection.input.empty() || !ReadHead(connection, now)) {
                    return;
                }
            } else if (connection.phase == Connection::Phase::Body) {
                if (!ReadBody(connection, now)) {
                    return;
                }
            } else {
                return;
            }
        }
    }

    // Parses the head at the start of the input; false when more bytes are needed or the
    // connection is done.
    bool ReadHead(Connection& connection, Clock::time_point now) {
        auto outer = std::make_shared<ServerDetail::Request>();
        PhrRequest& record = outer->record;
        std::size_t const size = std::min(connection.input.size(), settings_.maxHead);
        int const result = PhrParse(boost::asio::buffer(connection.input.data(), size), record,
                                    std::min(connection.lastLen, size));
        if (result == -2) {
            if (connection.input.size() >= settings_.maxHead) {
                Fail(connection, 431, "Request Header Fields Too Large",
                     "head over " + std::to_string(settings_.maxHead) + " bytes");
                return false;
            }
            connection.lastLen = connection.input.size();
            return false;
        }
        if (result == -1) {
            if (HasTooManyLines(connection.input.data(), size)) {
                Fail(connection, 431, "Request Header Fields Too Large",
                     "more than " + std::to_string(PhrHeaderCapacity) + " header lines");
            } else {
                Fail(connection, 400, "Bad Request", "malformed head");
            }
            return false;
        }
        connection.minorVersion = record.minorVersion;
        boost::string_view const method(record.method, record.methodLen);
        MessageFraming const framing = FramingOf(record);
        if (framing.body == BodyFraming::Invalid) {
            Fail(connection, 400, "Bad Request", NameOf(framing.fault));
            return false;
        }
        if (method == "CONNECT") {
            Fail(connection, 501, "Not Implemented", "this server does not tunnel");
            return false;
        }
        // The server does not switch protocols: an upgrade request is answered as it is, and
        // what may follow it is not read.
        connection.keepAlive = framing.keepAlive && !framing.upgrade;
        connection.headRequest = method == "HEAD";

        bool expectContinue = false;
        TolowerAndSortHeaders(record.headers);
        HttpRequest const message(outer);
        Json pairs = Json::array();
        for (auto& headers = message.headers(); !headers.empty(); headers.popFront()) {
            auto const& header = headers.front();
            pairs.push_back({std::string(header.name()), std::string(header.value())});
            // Names are lower case after normalisation.
            expectContinue = expectContinue || (header.name() == "expect" &&
                                                boost::iequals(header.value(), "100-continue"));
        }
        connection.echo =
            Json{{"method", std::string(method)},
                 {"path", std::string(boost::string_view(record.path, record.pathLen))},
                 {"headers", std::move(pairs)}};
        // The views into the input are no longer needed: the head's bytes can go.
        connection.input.erase(0, static_cast<std::size_t>(result));
        connection.lastLen = 0;
        connection.body.emplace(framing,
                                Kelo::Examples::BodyLimits{
                                    settings_.maxBody, settings_.maxChunkLine, settings_.maxHead},
                                true);
        connection.phase = Connection::Phase::Body;
        bool const hasBody = framing.body == BodyFraming::Chunked ||
                             (framing.body == BodyFraming::Length && framing.length > 0);
        if (expectContinue && hasBody && connection.input.empty() && record.minorVersion >= 1 &&
            framing.length <= settings_.maxBody) {
            Queue(connection, "HTTP/1.1 100 Continue\r\n\r\n", now);
        }
        return true;
    }

    // Whether a head that PhrParse refused is well formed but has more header lines than a
    // record holds, which deserves 431 rather than 400: the parser itself, given room for
    // every line the head could have, tells. Only refused heads pay for this.
    static bool HasTooManyLines(char const* head, std::size_t size) {
        std::vector<phr_header> lines(size / 3 + 1); // a line takes 3 bytes at least
        char const* method = nullptr;
        char const* path = nullptr;
        std::size_t methodLength = 0;
        std::size_t pathLength = 0;
        int minorVersion = 0;
        std::size_t count = lines.size();
        int const result = phr_parse_request(head, size, &method, &methodLength, &path, &pathLength,
                                             &minorVersion, lines.data(), &count, 0);
        return result != -1 && count > PhrHeaderCapacity;
    }

    // Reads the body bytes received so far; false when more bytes are needed or the
    // connection is done.
    bool ReadBody(Connection& connection, Clock::time_point now) {
        auto& digest = connection.digest;
        auto const step = connection.body->Read(
            connection.input.data(), connection.input.size(),
            [&](char const* bytes, std::size_t size) { digest.Update(bytes, size); });
        connection.input.erase(0, step.used);
        switch (step.status) {
        case BodyReader::Status::More:
            return false;
        case BodyReader::Status::Failed:
            switch (connection.body->fault()) {
            case Kelo::Examples::BodyFault::TooLarge:
                Fail(connection, 413, "Content Too Large", connection.body->Describe());
                break;
            case Kelo::Examples::BodyFault::TrailerTooLarge:
                Fail(connection, 431, "Request Header Fields Too Large",
                     connection.body->Describe());
                break;
            default:
                Fail(connection, 400, "Bad Request", connection.body->Describe());
                break;
            }
            return false;
        case BodyReader::Status::Done:
            break;
        }
        Json json = std::move(connection.echo);
        json["bodyLength"] = connection.body->received();
        json["bodySha256"] = HexOf(digest.Finish());
        connection.body.reset();
        ++connection.served;
        Respond(connection, 200, "OK", Kelo::Examples::JsonText(json), now);
        if (!connection.keepAlive) {
            connection.phase = Connection::Phase::Closing;
            return false;
        }
        connection.phase = Connection::Phase::Head;
        connection.waitStart = now;
        if (connection.input.empty()) {
            GiveBack(connection.input);
        }
        return true;
    }

    // Queues an answer of `json`: chunked to an HTTP/1.1 client (in several chunks, so that
    // clients reassemble a body from more than one), with a Content-Length otherwise, and
    // with no body at all for HEAD.
    void Respond(Connection& connection, int status, std::string const& reason,
                 std::string const& json, Clock::time_point now) {
        bool const chunked = connection.minorVersion >= 1 && status == 200;
        std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
        out += "Content-Type: application/json\r\n";
        out += chunked ? "Transfer-Encoding: chunked\r\n"
                       : "Content-Length: " + std::to_string(json.size()) + "\r\n";
        if (!connection.keepAlive) {
            out += "Connection: close\r\n";
        } else if (connection.minorVersion == 0) {
            out += "Connection: keep-alive\r\n";
        }
        out += "\r\n";
        if (connection.headRequest) {
            // The answer to HEAD has no body, whatever its head announces.
        } else if (chunked) {
            for (std::size_t at = 0; at < json.size(); at += 200) {
                std::size_t const size = std::min<std::size_t>(200, json.size() - at);
                char line[32];
                std::snprintf(line, sizeof line, "%zx\r\n", size);
                out.append(line).append(json, at, size).append("\r\n");
            }
            out += "0\r\n\r\n";
        } else {
            out += json;
        }
        Queue(connection, out, now);
    }

    // Answers with an error and closes the connection once the answer is sent; nothing more
    // the client sent is read as a request.
    void Fail(Connection& connection, int status, char const* reason, std::string const& detail) {
        auto const now = Clock::now();
        connection.keepAlive = false;
        connection.headRequest = false;
        connection.body.reset();
        Json const json{{"error", reason}, {"detail", std::string(detail)}};
        Respond(connection, status, reason, Kelo::Examples::JsonText(json), now);
        connection.phase = Connection::Phase::Closing;
        connection.input.clear();
        GiveBack(connection.input);
    }

    void Queue(Connection& connection, std::string const& bytes, Clock::time_point now) {
        if (connection.Queued() == 0) {
            connection.lastSent = now; // the send timeout counts from here
        }
        connection.output += bytes;
    }

    // Sends what the connection can take now, and goes on with the requests that waited while
    // the answers were not read.
    void Flush(Connection& connection, Clock::time_point now) {
        while (connection.fd >= 0) {
            while (connection.Queued() > 0) {
                ssize_t const sent =
                    send(connection.fd, connection.output.data() + connection.outputSent,
                         connection.Queued(), MSG_NOSIGNAL);
                if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    break;
                }
                if (sent < 0 && errno != EINTR) {
                    Close(connection); // EPIPE, ECONNRESET: the client is gone
                    return;
                }
                if (sent > 0) {
                    connection.outputSent += static_cast<std::size_t>(sent);
                    connection.lastSent = now;
                }
            }
            if (connection.Queued() > 0) {
                if (connection.outputSent > KeptCapacity) {
                    connection.output.erase(0, connection.outputSent);
                    connection.outputSent = 0;
                }
                return;
            }
            connection.output.clear();
            connection.outputSent = 0;
            GiveBack(connection.output);
            if (connection.phase == Connection::Phase::Closing) {
                if (connection.receiveClosed) {
                    Close(connection);
                    return;
                }
                shutdown(connection.fd, SHUT_WR);
                connection.phase = Connection::Phase::Lingering;
                connection.waitStart = now;
                return;
            }
            if (connection.phase == Connection::Phase::Lingering) {
                return;
            }
            Process(connection, now);
            if (connection.Queued() == 0) {
                if (connection.receiveClosed) {
                    Close(connection); // what the client sent before it stopped is answered
                }
                return;
            }
        }
    }

    static void GiveBack(std::string& buffer) {
        if (buffer.empty() && buffer.capacity() > KeptCapacity) {
            std::string().swap(buffer);
        }
    }

    static void Close(Connection& connection) {
        if (connection.fd >= 0) {
            close(connection.fd);
            connection.fd = -1;
        }
    }

    Settings settings_;
    int listener_ = -1;
    std::list<Connection> connections_;
    std::vector<pollfd> polled_;
    std::vector<Connection*> polledConnections_;
    Clock::time_point acceptAt_{};
    bool outOfDescriptors_ = false;
    std::array<char, ReadSize> buffer_{};
};

int Serve(int argc, char** argv) {
    using namespace Kelo::Examples;
    Settings settings;
    std::vector<Option> options{
        Flag("--ipv6", "listen on ::1 instead of 127.0.0.1", settings.ipv6),
        SecondsOption("--idle-seconds", "stop once no connection has shown activity for so long",
                      settings.idleStop),
        CountOption("--max-head", "longest request head and trailer section; longer: 431",
                    settings.maxHead, 1 << 30),
        CountOption("--max-body", "longest request body; longer: 413", settings.maxBody, INT64_MAX),
        CountOption("--max-chunk-line", "longest chunk size line or trailer line; longer: 400",
                    settings.maxChunkLine, 1 << 30),
        SecondsOption("--header-timeout",
                      "longest time from a head's first byte (or the connection's start) to "
                      "its end; then 408",
                      settings.headerTimeout),
        SecondsOption("--body-timeout", "longest wait for the next bytes of a body; then 408",
                      settings.bodyTimeout),
        SecondsOption("--keep-alive-timeout",
                      "longest wait for the next request on an idle connection",
                      settings.keepAliveTimeout),
        SecondsOption("--send-timeout",
                      "longest wait for a client to take any of its queued answers",
                      settings.sendTimeout),
        CountOption("--max-output",
                    "answers queued for one connection beyond which it is not read until the "
                    "client reads",
                    settings.maxOutput, 1 << 30),
        CountOption("--max-connections", "connections served at once; more wait to be accepted",
                    settings.maxConnections, 1 << 20, "COUNT"),
    };
    auto const read = ReadCommandLineOrExit(
        argc, argv,
        {"echo-server", "echo-server [OPTION]...",
         "Answers each HTTP/1.1 request on loopback with a JSON echo of it."},
        std::move(options), [&](std::vector<std::string> const& operands) {
            if (!operands.empty()) {
                throw UsageError("the server takes no operands, only options");
            }
            if (settings.maxConnections == 0 || settings.maxOutput == 0 || settings.maxHead == 0) {
                throw UsageError("--max-connections, --max-output and --max-head must be above 0");
            }
        });
    if (auto const* status = std::get_if<int>(&read)) {
        return *status;
    }
    // A client that goes away makes a send fail with EPIPE, which is handled there.
    std::signal(SIGPIPE, SIG_IGN);
    return Server(settings).Run();
}

} // namespace

int main(int argc, char** argv) {
    return Kelo::Examples::RunReportingErrors("echo-server", [&] { return Serve(argc, argv); });
}
