// An HTTP/1.1 echo server on loopback, built on the library, that trusts its clients with
// nothing. It reads the requests of any number of connections through a RequestReader each
// (heads parsed incrementally, framed by FramingOf, bodies of a Content-Length or chunked and
// decoded in place, trailers checked), normalises the headers, walks them through the message
// interface, hashes the body into a SHA-256 without holding it, and answers with a JSON echo
// of what it understood:
//
//   {"method": ..., "path": ..., "headers": [[name, value], ...] (the walk, pseudo-headers
//    first), "bodyLength": N, "bodySha256": "<hex>"}
//
// sent chunked to HTTP/1.1 clients and with a Content-Length to HTTP/1.0 ones, every answer
// with a Date. Strings in the JSON hold the request's bytes: valid UTF-8 as it is, any other
// byte 0xHH as the escape \udcHH. Connections stay open while FramingOf says they persist,
// and pipelined requests are answered in order.
//
// It implements GET, HEAD, POST and PUT; any other method is read whole and answered 501.
// Every fault the reader finds ends the connection after one answer that names it (NameOf):
// 400 for a malformed head, a framing that FramingOf finds invalid (with its fault), a bad
// Host, a malformed chunked body or trailer section, or a request cut short; 431 for too many
// header lines, a head or a trailer section over --max-head; 413 for a body over --max-body,
// as soon as its Content-Length or a chunk's size says so; 408 when a head or a body stops
// arriving; 501 for CONNECT, since the server does not tunnel.
//
// A request that asks to upgrade is answered like any other, with Connection: close, and the
// connection then closes: the server does not switch, and what the client may send after the
// request is not HTTP/1.1 that the server could read (so the reader's Paused is never
// declined here).
//
// The limits and timeouts (see --help) bound the memory and the time each connection can
// take. A connection that has sent nothing is closed after --first-byte-timeout, and when the
// server is full (--max-connections, or out of descriptors) it closes the connection idle
// longest, between requests, to take a new one. A connection whose answers are not read
// stops being read itself, and is dropped once neither its queue nor the kernel's send queue
// has moved for --send-timeout.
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
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <arpa/inet.h>
#include <boost/algorithm/string/predicate.hpp>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <picohttp/Hex.hpp>
#include <picohttp/HttpMessage.hpp>
#include <picohttp/MessageReader.hpp>
#include <picohttp/TolowerAndSortHeaders.hpp>

#include "ReadFault.hpp"
#include "Run.hpp"
#include "Sha256.hpp"
#include "common/CommandLine.hpp"
#include "common/JsonText.hpp"
#include "common/OuterTypes.hpp"

namespace {

using namespace Kelo::Transport::PicoHttp;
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
// How long accepting pauses when the process is out of descriptors and no connection is idle.
constexpr Milliseconds AcceptPause{100};
// Descriptors the connections leave to the rest of the process: the listener, the standard
// streams, and what the C++ runtime or a sanitizer may open.
constexpr std::size_t SpareDescriptors = 16;

// The connections served at once: `wanted`, or fewer when the limit on open files would run
// out first, so that at the cap the server closes an idle connection for a new one rather
// than run out of descriptors.
std::size_t ConnectionCap(std::size_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return wanted;
    }
    std::size_t const room =
        limit.rlim_cur > SpareDescriptors + 1 ? limit.rlim_cur - SpareDescriptors : 1;
    if (room < wanted) {
        std::fprintf(stderr,
                     "echo-server: serving at most %zu connections at once: the limit of open "
                     "files is %llu\n",
                     room, static_cast<unsigned long long>(limit.rlim_cur));
        return room;
    }
    return wanted;
}

struct Settings {
    bool ipv6 = false;
    Milliseconds idleStop{30000};
    std::size_t maxHead = std::size_t{16} * 1024;
    std::uint64_t maxBody = std::uint64_t{64} * 1024 * 1024;
    std::size_t maxChunkLine = 4096;
    std::size_t maxOutput = std::size_t{64} * 1024;
    std::size_t maxConnections = 512;
    Milliseconds firstByteTimeout{2000};
    Milliseconds headerTimeout{10000};
    Milliseconds bodyTimeout{10000};
    Milliseconds keepAliveTimeout{5000};
    Milliseconds sendTimeout{10000};

    ReadLimits Limits() const {
        ReadLimits limits;
        limits.headBytes = maxHead;
        limits.bodyBytes = maxBody;
        limits.chunkLineBytes = maxChunkLine;
        limits.trailerBytes = maxHead;
        return limits;
    }
};

// "Sun, 06 Nov 1994 08:49:37 GMT": the IMF-fixdate of RFC 9110 5.6.7, in UTC.
std::string HttpDate(std::chrono::system_clock::time_point when) {
    static constexpr std::array<char const*, 7> Days{"Sun", "Mon", "Tue", "Wed",
                                                     "Thu", "Fri", "Sat"};
    static constexpr std::array<char const*, 12> Months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t const seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  Days.at(static_cast<std::size_t>(utc.tm_wday)), utc.tm_mday,
                  Months.at(static_cast<std::size_t>(utc.tm_mon)), utc.tm_year + 1900, utc.tm_hour,
                  utc.tm_min, utc.tm_sec);
    return text.data();
}

bool Implemented(boost::string_view method) {
    return method == "GET" || method == "HEAD" || method == "POST" || method == "PUT";
}

struct Connection {
    Connection(int socket, ReadOptions const& options, Clock::time_point now)
        : fd(socket), reader(options), waitStart(now), lastReceived(now), lastSent(now) {}

    enum class Phase {
        Reading,  // reading requests through the reader
        Closing,  // the last answer is queued; nothing more is read as requests
        Lingering // the answers are sent and the sending side shut down
    };

    int fd;
    RequestReader reader;
    // The head of the request under way, which the reader fills; its views point into input.
    std::shared_ptr<ServerDetail::Request> request = std::make_shared<ServerDetail::Request>();
    Phase phase = Phase::Reading;
    std::string input;           // received bytes, the reader's unused ones from `used` on
    std::size_t used = 0;        //
    std::string output;          // answers queued, from outputSent on
    std::size_t outputSent = 0;  //
    int kernelQueued = 0;        // bytes in the kernel's send queue at the last look
    bool receiveClosed = false;  // the client has shut down its sending side
    std::uint64_t received = 0;  // bytes received in all
    std::size_t served = 0;      // requests answered
    Clock::time_point waitStart; // since when the head (or the first byte of it) is awaited
    Clock::time_point lastReceived;
    Clock::time_point lastSent;      // the last time output moved, or was queued onto none
    std::size_t lingerDiscarded = 0; //

    // The request under way, from its head to its end.
    bool inBody = false;
    Json echo; // the echo, without the body's fields
    bool implemented = true;
    bool keepAlive = false;
    bool headRequest = false;
    int minorVersion = 1;
    Kelo::Examples::Sha256 digest;

    std::size_t Queued() const { return output.size() - outputSent; }
    std::size_t Unused() const { return input.size() - used; }
    // Between requests, with nothing of the next one received and nothing to send: closing
    // it loses nothing.
    bool Idle() const {
        return fd >= 0 && phase == Phase::Reading && !inBody && Unused() == 0 && Queued() == 0;
    }
};

class Server {
public:
    explicit Server(Settings const& settings)
        : settings_(settings), cap_(ConnectionCap(settings.maxConnections)) {
        options_.limits = settings.Limits();
    }

    int Run() {
        listener_ = Listen();
        auto lastActivity = Clock::now();
        while (Clock::now() - lastActivity < settings_.idleStop) {
            Poll();
            auto const now = Clock::now();
            if (std::any_of(polled_.begin(), polled_.end(),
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

    // Whether a new connection could be taken now: below the cap, or an idle one to close
    // for it.
    bool CanAccept() const {
        return live_ < cap_ ||
               std::any_of(connections_.begin(), connections_.end(),
                           [](Connection const& connection) { return connection.Idle(); });
    }

    // Waits for the next event or deadline, with polled_ telling which happened.
    void Poll() {
        auto const now = Clock::now();
        auto wake = now + std::min<Milliseconds>(settings_.idleStop, Milliseconds(1000));
        bool const accepting = now >= acceptAt_ && CanAccept();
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
        if (connection.fd < 0 || connection.receiveClosed) {
            return false;
        }
        switch (connection.phase) {
        case Connection::Phase::Reading:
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
        if (!WantsInput(connection)) {
            return deadline;
        }
        if (connection.phase == Connection::Phase::Lingering) {
            return connection.waitStart + LingerTime;
        }
        if (connection.inBody) {
            return std::min(deadline, connection.lastReceived + settings_.bodyTimeout);
        }
        if (connection.received == 0) {
            return std::min(deadline, connection.waitStart + settings_.firstByteTimeout);
        }
        if (connection.Unused() == 0 && connection.served > 0) {
            return connection.Queued() == 0 ? connection.lastSent + settings_.keepAliveTimeout
                                            : deadline;
        }
        return std::min(deadline, connection.waitStart + settings_.headerTimeout);
    }

    // The kernel's send queue shrinking is progress too: a slow client that reads drains it
    // while the server's own queue waits for room.
    static void NoteKernelProgress(Connection& connection, Clock::time_point now) {
        int queued = 0;
        if (ioctl(connection.fd, SIOCOUTQ, &queued) != 0) {
            return;
        }
        if (queued < connection.kernelQueued) {
            connection.lastSent = now;
        }
        connection.kernelQueued = queued;
    }

    void CheckTime(Connection& connection, Clock::time_point now) {
        if (connection.fd < 0 || now < Deadline(connection)) {
            return;
        }
        if (connection.Queued() > 0) {
            NoteKernelProgress(connection, now);
            if (now < Deadline(connection)) {
                return;
            }
        }
        // A client that does not take its answers gets no more of them.
        bool const answerable =
            connection.Queued() == 0 || now < connection.lastSent + settings_.sendTimeout;
        using Kelo::Examples::SecondsText;
        if (answerable && connection.inBody) {
            Fail(connection, 408, "Request Timeout",
                 "no body bytes for " + SecondsText(settings_.bodyTimeout) + " s");
        } else if (answerable && connection.phase == Connection::Phase::Reading &&
                   connection.Unused() > 0) {
            Fail(connection, 408, "Request Timeout",
                 "no complete head within " + SecondsText(settings_.headerTimeout) + " s");
        } else {
            // Idle, lingering over, no byte of a request ever came, or no answer taken.
            Close(connection);
        }
        Flush(connection, now);
    }

    // Closes the connection idle longest, if one is; false when none is.
    bool CloseIdlest() {
        auto const idleSince = [](Connection const& connection) {
            return std::max(connection.lastReceived, connection.lastSent);
        };
        Connection* idlest = nullptr;
        for (auto& connection : connections_) {
            if (connection.Idle() &&
                (idlest == nullptr || idleSince(connection) < idleSince(*idlest))) {
                idlest = &connection;
            }
        }
        if (idlest == nullptr) {
            return false;
        }
        Close(*idlest);
        return true;
    }

    // Whether a connection waits in the listener's backlog.
    bool Pending() const {
        pollfd listener{listener_, POLLIN, 0};
        return poll(&listener, 1, 0) > 0;
    }

    void Accept(Clock::time_point now) {
        bool pending = true;   // the poll said so
        bool fullOnce = false; // out of descriptors at least once in this call
        while (pending || Pending()) {
            pending = false;
            if (live_ >= cap_ && !CloseIdlest()) {
                return; // the next ones wait in the backlog
            }
            int const fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                connections_.emplace_back(fd, options_, now);
                ++live_;
                if (!fullOnce) {
                    saidMakingRoom_ = saidPausing_ = false;
                }
                // A request already sent is read at once, so that the connection is not
                // taken for an idle one.
                Receive(connections_.back(), now);
                continue;
            }
            if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) {
                return; // EAGAIN, or a connection that went away before it was taken
            }
            int const error = errno;
            fullOnce = true;
            // Out of descriptors: an idle connection makes room for one that waits; without
            // one, the pending connections wait in the backlog until a descriptor is free
            // (polling the listener meanwhile would report it ready at once, again and again).
            bool const madeRoom = Pending() && CloseIdlest();
            // Each way out is said once while the descriptors stay short.
            bool& said = madeRoom ? saidMakingRoom_ : saidPausing_;
            if (!said) {
                std::string const then =
                    madeRoom ? "closing the connections idle longest for new ones"
                             : "accepting again in " + std::to_string(AcceptPause.count()) + " ms";
                std::fprintf(stderr, "echo-server: accept: %s; %s\n", std::strerror(error),
                             then.c_str());
                said = true;
            }
            if (!madeRoom) {
                acceptAt_ = now + AcceptPause;
                return;
            }
        }
    }

    void Serve(Connection& connection, short events, Clock::time_point now) {
        if (connection.fd < 0) {
            return; // closed to make room for a new one
        }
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
            // The client sends no more: the requests it sent are answered, then the
            // connection closes.
            connection.receiveClosed = true;
            Process(connection, now);
            Flush(connection, now);
            return;
        }
        if (!connection.inBody && connection.Unused() == 0 && connection.served > 0) {
            connection.waitStart = now; // the first byte of the next head
        }
        connection.received += static_cast<std::size_t>(received);
        connection.lastReceived = now;
        connection.input.append(buffer_.data(), static_cast<std::size_t>(received));
        Process(connection, now);
        Flush(connection, now);
    }

    // Answers every complete request in the input, in order, until the queued answers reach
    // the output limit.
    void Process(Connection& connection, Clock::time_point now) {
        while (connection.phase == Connection::Phase::Reading &&
               connection.Queued() < settings_.maxOutput && Step(connection, now)) {
        }
        if (connection.used > 0) {
            connection.input.erase(0, connection.used);
            connection.used = 0;
        }
        if (connection.input.empty()) {
            GiveBack(connection.input);
        }
    }

    // Takes one step of the reader over the unused input; false when more bytes are needed
    // or the connection is done.
    bool Step(Connection& connection, Clock::time_point now) {
        PhrRequest& record = connection.request->record;
        auto const bytes =
            boost::asio::buffer(connection.input.data() + connection.used, connection.Unused());
        ReadStep step = connection.reader.Read(bytes, record);
        if (step.event == ReadEvent::NeedMore && connection.receiveClosed) {
            connection.used += step.used;
            step = connection.reader.Finish(
                boost::asio::buffer(connection.input.data() + connection.used, connection.Unused()),
                record);
        }
        // The record, the data and the trailers point into the used bytes, which stay until
        // Process ends.
        connection.used += step.used;
        switch (step.event) {
        case ReadEvent::NeedMore:
            return false;
        case ReadEvent::Head:
            return OnHead(connection, record, now);
        case ReadEvent::Data:
            connection.digest.Update(step.data.data(), step.data.size());
            return true;
        case ReadEvent::End:
            return OnEnd(connection, now);
        case ReadEvent::Closed:
            connection.phase = Connection::Phase::Closing; // closes once the answers are out
            return false;
        case ReadEvent::Error:
            FailOn(connection);
            return false;
        case ReadEvent::Interim: // a response reader's event only
        case ReadEvent::Paused:  // an upgrade request ends the connection at its End
            break;
        }
        Close(connection);
        return false;
    }

    bool OnHead(Connection& connection, PhrRequest& record, Clock::time_point now) {
        MessageFraming const& framing = connection.reader.framing();
        boost::string_view const method(record.method, record.methodLen);
        connection.minorVersion = record.minorVersion;
        if (method == "CONNECT") {
            Fail(connection, 501, "Not Implemented", "CONNECT: this server does not tunnel");
            return false;
        }
        // The server does not switch protocols: an upgrade request is answered as it is, and
        // what may follow it is not read.
        connection.keepAlive = framing.keepAlive && !framing.upgrade;
        connection.headRequest = method == "HEAD";
        connection.implemented = Implemented(method);

        bool expectContinue = false;
        TolowerAndSortHeaders(record.headers);
        HttpRequest const message(connection.request);
        Json pairs = Json::array();
        for (auto& headers = message.headers(); !headers.empty(); headers.popFront()) {
            auto const& header = headers.front();
            pairs.push_back({std::string(header.name()), std::string(header.value())});
            // Names are lower case after normalisation.
            expectContinue = expectContinue || (header.name() == "expect" &&
                                                boost::iequals(header.value(), "100-continue"));
        }
        connection.echo = Json{{"method", std::string(method)},
                               {"path", std::string(record.path, record.pathLen)},
                               {"headers", std::move(pairs)}};
        connection.inBody = true;
        bool const hasBody = framing.body == BodyFraming::Chunked ||
                             (framing.body == BodyFraming::Length && framing.length > 0);
        // A body over the limit was refused in place of the head, so this one may come.
        if (expectContinue && hasBody && connection.Unused() == 0 && record.minorVersion >= 1) {
            Queue(connection, "HTTP/1.1 100 Continue\r\n\r\n", now);
        }
        return true;
    }

    bool OnEnd(Connection& connection, Clock::time_point now) {
        connection.inBody = false;
        ++connection.served;
        if (connection.implemented) {
            Json json = std::move(connection.echo);
            json["bodyLength"] = connection.reader.bodyReceived();
            json["bodySha256"] = HexOf(connection.digest.Finish());
            Respond(connection, 200, "OK", Kelo::Examples::JsonText(json), now);
        } else {
            connection.digest.Finish();
            Json const json{{"error", "Not Implemented"},
                            {"detail", connection.echo["method"].get<std::string>() +
                                           ": this server implements GET, HEAD, POST and PUT"}};
            Respond(connection, 501, "Not Implemented", Kelo::Examples::JsonText(json), now);
        }
        if (!connection.keepAlive) {
            connection.phase = Connection::Phase::Closing;
            return false;
        }
        connection.waitStart = now;
        return true;
    }

    // Answers the reader's error with the status it deserves, naming it.
    void FailOn(Connection& connection) {
        RequestReader const& reader = connection.reader;
        Kelo::Examples::ReadFault const fault{reader.error(), reader.framing(),
                                              reader.bodyReceived(), connection.inBody};
        std::string const detail = Kelo::Examples::Describe(fault, options_.limits);
        switch (fault.error) {
        case ReadError::TooManyHeaderLines:
        case ReadError::HeadTooLarge:
        case ReadError::TrailerTooLarge:
            Fail(connection, 431, "Request Header Fields Too Large", detail);
            break;
        case ReadError::BodyTooLarge:
            Fail(connection, 413, "Content Too Large", detail);
            break;
        default:
            Fail(connection, 400, "Bad Request", detail);
            break;
        }
    }

    // Queues an answer of `json`: chunked to an HTTP/1.1 client for a 200 (in several chunks,
    // so that clients reassemble a body from more than one), with a Content-Length otherwise,
    // and with no body at all for HEAD.
    void Respond(Connection& connection, int status, std::string const& reason,
                 std::string const& json, Clock::time_point now) {
        bool const chunked = connection.minorVersion >= 1 && status == 200;
        std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
        out += "Date: " + HttpDate(std::chrono::system_clock::now()) + "\r\n";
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
                std::array<char, 32> line{};
                std::snprintf(line.data(), line.size(), "%zx\r\n", size);
                out.append(line.data()).append(json, at, size).append("\r\n");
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
        connection.inBody = false;
        Json const json{{"error", reason}, {"detail", detail}};
        Respond(connection, status, reason, Kelo::Examples::JsonText(json), now);
        connection.phase = Connection::Phase::Closing;
        connection.input.clear();
        connection.used = 0;
        GiveBack(connection.input);
    }

    static void Queue(Connection& connection, std::string const& bytes, Clock::time_point now) {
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
                NoteKernelProgress(connection, now);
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

    void Close(Connection& connection) {
        if (connection.fd >= 0) {
            close(connection.fd);
            connection.fd = -1;
            --live_;
        }
    }

    Settings settings_;
    std::size_t cap_; // connections served at once
    ReadOptions options_;
    int listener_ = -1;
    std::list<Connection> connections_;
    std::size_t live_ = 0; // connections not closed yet
    std::vector<pollfd> polled_;
    std::vector<Connection*> polledConnections_;
    Clock::time_point acceptAt_{};
    bool saidMakingRoom_ = false;
    bool saidPausing_ = false;
    std::array<char, ReadSize> buffer_{};
};

int Serve(int argc, char** argv) {
    using namespace Kelo::Examples;
    Settings settings;
    std::vector<Option> options{
        Flag("--ipv6", "listen on ::1 instead of 127.0.0.1", settings.ipv6),
        SecondsOption("--idle-seconds", "stop once no connection has shown activity for so long",
                      settings.idleStop),
        CountOption("--max-head",
                    "longest request head (and the empty lines before it) and longest trailer "
                    "section; longer, or more than 64 header lines: 431",
                    settings.maxHead, 1 << 30),
        CountOption("--max-body", "longest request body; longer: 413", settings.maxBody, INT64_MAX),
        CountOption("--max-chunk-line", "longest chunk size line with its extensions; longer: 400",
                    settings.maxChunkLine, 1 << 30),
        SecondsOption("--first-byte-timeout",
                      "longest wait for the first byte of a new connection; then it is closed",
                      settings.firstByteTimeout),
        SecondsOption("--header-timeout",
                      "longest time from a head's first byte (or the connection's first byte) to "
                      "its end; then 408",
                      settings.headerTimeout),
        SecondsOption("--body-timeout", "longest wait for the next bytes of a body; then 408",
                      settings.bodyTimeout),
        SecondsOption("--keep-alive-timeout",
                      "longest wait for the next request on an idle connection",
                      settings.keepAliveTimeout),
        SecondsOption("--send-timeout",
                      "longest wait for a client to take any of its answers, counted in the "
                      "server's queue and the kernel's",
                      settings.sendTimeout),
        CountOption("--max-output",
                    "answers queued for one connection beyond which it is not read until the "
                    "client reads",
                    settings.maxOutput, 1 << 30),
        CountOption("--max-connections",
                    "connections served at once; a new one closes the one idle longest, or waits "
                    "to be accepted",
                    settings.maxConnections, 1 << 20, "COUNT"),
    };
    auto const read = ReadCommandLineOrExit(
        argc, argv,
        {"echo-server", "echo-server [OPTION]...",
         "Answers each HTTP/1.1 request on loopback with a JSON echo of it.\n"
         "Implements GET, HEAD, POST and PUT; other methods get 501."},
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
