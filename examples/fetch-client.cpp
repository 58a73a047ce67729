// An HTTP/1.1 client on loopback, built on the library, that trusts the server with nothing.
// It fetches the given paths from 127.0.0.1:PORT one after the other, over one kept-alive
// connection for as long as the server keeps it (a new one after a response that ends it),
// parses each response head incrementally, reads its body as FramingOf says it is delimited,
// and prints one JSON line per response:
//
//   {"status": N, "reason": ..., "headers": [[name, value], ...], "framing": "Chunked",
//    "bodyLength": N, "bodySha256": "<hex>", "trailers": [[name, value], ...]}
//
// The body is never held: each piece goes to the SHA-256, and to the file of --output when
// one is given, as it arrives. Interim responses (1xx) are skipped, and shown on standard
// error with --verbose. A response to HEAD, a 1xx, 204 or 304 has no body whatever its
// headers say; a body delimited by the connection's close is read to the close. Heads,
// bodies, chunked lines and trailer sections have limits, and a server that sends nothing has
// --timeout. Every fault (a malformed head or body, framing that FramingOf finds invalid, a
// limit passed, a connection closed early, an output that cannot be written) ends the client
// with one line on standard error and exit status 1; the lines printed before it stay valid.
//
// With --keep-trailer the trailer section is parsed with phr_parse_headers and shown in
// "trailers"; without it the decoder reads and drops it.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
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
using Kelo::Examples::Json;

constexpr std::size_t ReadSize = std::size_t{64} * 1024;

struct Settings {
    std::string method = "GET";
    bool keepTrailer = false;
    bool verbose = false;
    std::string output;
    std::size_t maxHead = std::size_t{64} * 1024;
    std::uint64_t maxBody = std::uint64_t{1} << 30;
    std::size_t maxChunkLine = 4096;
    std::chrono::milliseconds timeout{30000};
};

std::runtime_error SystemError(std::string const& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// The file that receives the bodies, written as they arrive.
class Output {
public:
    explicit Output(std::string path) : path_(std::move(path)) {
        if (!path_.empty()) {
            fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd_ < 0) {
                throw SystemError("cannot open " + path_);
            }
        }
    }
    ~Output() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Output(Output const&) = delete;
    Output& operator=(Output const&) = delete;

    void Write(char const* bytes, std::size_t size) const {
        while (fd_ >= 0 && size > 0) {
            ssize_t const written = write(fd_, bytes, size);
            if (written < 0 && errno != EINTR) {
                throw SystemError("writing " + path_);
            }
            if (written > 0) {
                bytes += written;
                size -= static_cast<std::size_t>(written);
            }
        }
    }

private:
    std::string path_;
    int fd_ = -1;
};

class Connection {
public:
    Connection(unsigned port, std::chrono::milliseconds timeout)
        : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), timeout_(timeout) {
        if (fd_ < 0) {
            throw SystemError("socket");
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            int const error = errno;
            close(fd_);
            errno = error;
            throw SystemError("cannot connect to 127.0.0.1:" + std::to_string(port));
        }
    }
    ~Connection() { close(fd_); }
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    void Send(std::string const& bytes) const {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t const done = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (done < 0 && errno != EINTR) {
                throw SystemError("sending the request");
            }
            sent += done > 0 ? static_cast<std::size_t>(done) : 0;
        }
    }

    // Appends at most `most` bytes that arrive next to `input`; false once the server has
    // closed the connection. Throws when nothing arrives within the timeout.
    bool Receive(std::string& input, std::size_t most) const {
        char bytes[ReadSize];
        while (true) {
            pollfd polled{fd_, POLLIN, 0};
            int const ready = poll(&polled, 1, static_cast<int>(timeout_.count()));
            if (ready == 0) {
                throw std::runtime_error("no bytes from the server for " +
                                         std::to_string(timeout_.count()) + " ms (--timeout)");
            }
            ssize_t const received =
                ready < 0 ? -1 : recv(fd_, bytes, std::min(sizeof bytes, most), 0);
            if (received >= 0) {
                input.append(bytes, static_cast<std::size_t>(received));
                return received > 0;
            }
            if (errno != EINTR && errno != EAGAIN) {
                throw SystemError("receiving");
            }
        }
    }

private:
    int fd_;
    std::chrono::milliseconds timeout_;
};

Json Pair(boost::string_view name, boost::string_view value) {
    return {std::string(name), std::string(value)};
}

class Client {
public:
    Client(unsigned port, Settings settings)
        : port_(port), settings_(std::move(settings)), output_(settings_.output) {}

    // Fetches `path` and returns its JSON line. Throws on every fault.
    std::string Fetch(std::string const& path) {
        if (!connection_) {
            connection_ = std::make_unique<Connection>(port_, settings_.timeout);
        }
        connection_->Send(settings_.method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

        auto outer = std::make_shared<ClientDetail::Response>();
        PhrResponse& record = outer->record;
        std::size_t const headLength = ReadFinalHead(record);
        MessageFraming const framing = FramingOf(record, settings_.method);
        if (framing.upgrade) {
            throw std::runtime_error("status " + std::to_string(record.status) +
                                     " switches protocols, which this client did not ask for");
        }
        if (framing.body == BodyFraming::Invalid) {
            throw std::runtime_error(std::string("the response's framing is invalid: ") +
                                     NameOf(framing.fault));
        }
        TolowerAndSortHeaders(record.headers);
        Json json{{"status", record.status},
                  {"reason", std::string(boost::string_view(record.reason, record.reasonLen))}};
        Json headers = Json::array();
        HttpResponse const message(outer);
        for (auto& range = message.headers(); !range.empty(); range.popFront()) {
            headers.push_back(Pair(range.front().name(), range.front().value()));
        }
        json["headers"] = std::move(headers);
        json["framing"] = NameOf(framing.body);
        // The views into the head are used up: its bytes can go.
        pending_.erase(0, headLength);

        Kelo::Examples::Sha256 digest;
        std::uint64_t const length = ReadBody(framing, digest);
        json["bodyLength"] = length;
        json["bodySha256"] = HexOf(digest.Finish());
        json["trailers"] = framing.body == BodyFraming::Chunked && settings_.keepTrailer
                               ? ReadTrailerSection()
                               : Json::array();
        if (!framing.keepAlive) {
            // The next path goes over a new connection; what this one still holds is not ours.
            connection_.reset();
            pending_.clear();
        }
        return Kelo::Examples::JsonText(json);
    }

private:
    // Receives at most `most` more bytes; false once the connection has closed.
    bool Receive(std::size_t most) { return connection_->Receive(pending_, most); }

    // Parses heads at the front of the bytes received until one is final (not 1xx),
    // receiving as needed, and returns its length. The heads of one response, its interim
    // ones included, have maxHead bytes between them.
    std::size_t ReadFinalHead(PhrResponse& record) {
        std::size_t budget = settings_.maxHead;
        std::size_t lastLen = 0;
        while (true) {
            int const result =
                PhrParse(boost::asio::buffer(pending_.data(), std::min(pending_.size(), budget)),
                         record, lastLen);
            if (result == -1) {
                throw std::runtime_error("malformed response head (or more than " +
                                         std::to_string(PhrHeaderCapacity) + " header lines)");
            }
            if (result == -2) {
                if (pending_.size() >= budget) {
                    throw std::runtime_error("response head over " +
                                             std::to_string(settings_.maxHead) +
                                             " bytes (--max-head)");
                }
                lastLen = pending_.size();
                if (!Receive(budget - pending_.size() + 1)) {
                    throw std::runtime_error(
                        pending_.empty() ? "the server closed the connection without a response"
                                         : "connection closed inside the response head");
                }
                continue;
            }
            if (record.status < 100 || record.status > 199 || record.status == 101) {
                return static_cast<std::size_t>(result);
            }
            if (settings_.verbose) {
                std::fprintf(stderr, "fetch-client: interim response %d %.*s\n", record.status,
                             static_cast<int>(record.reasonLen), record.reason);
            }
            pending_.erase(0, static_cast<std::size_t>(result));
            budget -= static_cast<std::size_t>(result);
            lastLen = 0;
        }
    }

    // Reads the body into `digest` and the output, and returns its length.
    std::uint64_t ReadBody(MessageFraming const& framing, Kelo::Examples::Sha256& digest) {
        Kelo::Examples::BodyReader reader(
            framing, {settings_.maxBody, settings_.maxChunkLine, settings_.maxHead},
            !settings_.keepTrailer);
        auto const sink = [&](char const* bytes, std::size_t size) {
            digest.Update(bytes, size);
            output_.Write(bytes, size);
        };
        while (true) {
            auto const step = reader.Read(pending_.data(), pending_.size(), sink);
            pending_.erase(0, step.used);
            if (step.status == Kelo::Examples::BodyReader::Status::Failed) {
                throw std::runtime_error(reader.Describe());
            }
            if (step.status == Kelo::Examples::BodyReader::Status::Done) {
                return reader.received();
            }
            if (!Receive(ReadSize)) {
                if (reader.Close() == Kelo::Examples::BodyReader::Status::Failed) {
                    throw std::runtime_error(reader.Describe());
                }
                return reader.received(); // a body that runs to the close
            }
        }
    }

    // The trailer section that follows a chunked body, as name and value pairs.
    Json ReadTrailerSection() {
        std::vector<phr_header> lines(PhrHeaderCapacity);
        std::size_t lastLen = 0;
        while (true) {
            std::size_t count = lines.size();
            std::size_t const size = std::min(pending_.size(), settings_.maxHead);
            int const length =
                phr_parse_headers(pending_.data(), size, lines.data(), &count, lastLen);
            if (length == -1) {
                throw std::runtime_error("malformed trailer section (or more than " +
                                         std::to_string(lines.size()) + " lines)");
            }
            if (length >= 0) {
                Json trailers = Json::array();
                for (std::size_t i = 0; i < count; ++i) {
                    trailers.push_back(
                        Pair(boost::string_view(lines[i].name, lines[i].name_len),
                             boost::string_view(lines[i].value, lines[i].value_len)));
                }
                pending_.erase(0, static_cast<std::size_t>(length));
                return trailers;
            }
            if (pending_.size() >= settings_.maxHead) {
                throw std::runtime_error("trailer section over " +
                                         std::to_string(settings_.maxHead) + " bytes (--max-head)");
            }
            lastLen = pending_.size();
            if (!Receive(settings_.maxHead - pending_.size() + 1)) {
                throw std::runtime_error("connection closed inside the trailer section");
            }
        }
    }

    unsigned port_;
    Settings settings_;
    Output output_;
    std::unique_ptr<Connection> connection_;
    std::string pending_; // bytes received and not used up yet
};

void WriteLine(std::string const& line) {
    if (std::fputs(line.c_str(), stdout) == EOF || std::fputc('\n', stdout) == EOF ||
        std::fflush(stdout) != 0) {
        throw SystemError("writing standard output");
    }
}

int FetchAll(int argc, char** argv) {
    using namespace Kelo::Examples;
    Settings settings;
    unsigned port = 0;
    std::vector<Option> options{
        {"--method", "METHOD", "GET or HEAD (default GET)",
         [&](std::string const& value) {
             if (value != "GET" && value != "HEAD") {
                 throw UsageError("--method: '" + value + "' is neither GET nor HEAD");
             }
             settings.method = value;
         }},
        {"--output", "FILE", "write each body to FILE as it arrives, one after the other",
         [&](std::string const& value) { settings.output = value; }},
        Flag("--keep-trailer", "parse the trailer sections and show them", settings.keepTrailer),
        CountOption("--max-head",
                    "longest response head, its interim responses included, and longest "
                    "trailer section",
                    settings.maxHead, 1 << 30),
        CountOption("--max-body", "longest body", settings.maxBody, INT64_MAX),
        CountOption("--max-chunk-line", "longest chunk size line or trailer line",
                    settings.maxChunkLine, 1 << 30),
        SecondsOption("--timeout", "longest wait for the server's next bytes", settings.timeout),
        Flag("--verbose", "show interim (1xx) responses on standard error", settings.verbose),
    };
    auto const read = ReadCommandLineOrExit(
        argc, argv,
        {"fetch-client", "fetch-client [OPTION]... PORT PATH...",
         "Fetches each PATH from 127.0.0.1:PORT and prints one JSON line per response."},
        std::move(options), [&](std::vector<std::string> const& operands) {
            if (operands.size() < 2) {
                throw UsageError("a port and at least one path are needed");
            }
            port = static_cast<unsigned>(CountOf("PORT", operands[0], 65535));
        });
    if (auto const* status = std::get_if<int>(&read)) {
        return *status;
    }
    auto const& operands = std::get<std::vector<std::string>>(read);
    // A server that closes early makes a send fail with EPIPE, which is handled there.
    std::signal(SIGPIPE, SIG_IGN);

    Client client(port, settings);
    for (std::size_t i = 1; i < operands.size(); ++i) {
        std::string line;
        try {
            line = client.Fetch(operands[i]);
        } catch (std::runtime_error const& error) {
            throw std::runtime_error(settings.method + " " + operands[i] + ": " + error.what());
        }
        WriteLine(line);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return Kelo::Examples::RunReportingErrors("fetch-client", [&] { return FetchAll(argc, argv); });
}
